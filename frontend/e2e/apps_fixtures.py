#!/usr/bin/env python3
"""Writes the files of the apps e2e into a folder: a simulator scenario with
real PNG icons, a small app package (Fresh.ipa), a configuration profile and a file
that is none (Broken.mobileconfig)."""
import base64
import plistlib
import struct
import sys
import zipfile
import zlib
from pathlib import Path


def png(rgb):
    w = h = 32
    raw = b"".join(b"\x00" + bytes(rgb) * w for _ in range(h))
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def main(out):
    out = Path(out)
    out.mkdir(parents=True, exist_ok=True)
    apps = [("com.example.notes", "Notes Plus", 52428800, (230, 160, 40), "NotesPlus"),
            ("com.example.chat", "Chatter", 157286400, (40, 170, 90), "Chatter"),
            ("com.example.maps", "Trail Maps", 73400320, (60, 110, 220), "TrailMaps")]
    lines = ["devices:", "  - udid: 00008110-000A1C2E3F40801E", "    connection: USB", "    device_id: 3",
             "    values:", '      "": {DeviceName: Test iPhone, ProductVersion: "16.5", ProductType: "iPhone15,2"}',
             "    services:", "      com.apple.mobile.installation_proxy:", "        apps:"]
    bundles = "/private/var/containers/Bundle/Application"
    for bid, name, size, _, exe in apps:
        lines.append(f"          - {{CFBundleIdentifier: {bid}, CFBundleDisplayName: {name}, CFBundleName: {name}, "
                     f"CFBundleExecutable: {exe}, Path: {bundles}/{exe}.app, "
                     f"CFBundleShortVersionString: \"1.2\", ApplicationType: User, DynamicDiskUsage: {size}}}")
    lines.append("          - {CFBundleIdentifier: com.apple.mobilesafari, CFBundleDisplayName: Safari, "
                 "ApplicationType: System, DynamicDiskUsage: 10485760}")
    lines.append("          - {CFBundleIdentifier: com.apple.Preferences, CFBundleDisplayName: Settings, "
                 "ApplicationType: System, DynamicDiskUsage: 5242880}")
    lines += ["      com.apple.springboardservices:", "        icons:"]
    # Every app has an icon, so no lookup leaves the machine.
    for bid, rgb in [(a[0], a[3]) for a in apps] + [("com.apple.mobilesafari", (90, 160, 230))]:
        lines.append(f"          {bid}: !!binary \"{base64.b64encode(png(rgb)).decode()}\"")
    # Settings' image is cut short: it starts as a PNG and does not decode.
    lines.append(f"          com.apple.Preferences: !!binary \"{base64.b64encode(png((120, 120, 120))[:40]).decode()}\"")
    lines += ["      com.apple.streaming_zip_conduit: {delay_ms: 700, progress: [20, 45, 80]}", "      com.apple.mobile.MCInstall: {}",
              "      com.apple.mobile.diagnostics_relay: {}", "      com.apple.afc: {}",
              # The running processes: Notes Plus by its path, Chatter by its bare name.
              "      com.apple.instruments.remoteserver.DVTSecureSocketProxy:", "        processes:",
              f"          - {{pid: 101, name: NotesPlus, real_app_name: {bundles}/NotesPlus.app/NotesPlus, "
              "is_application: true, start_unix_ms: 1767171600000}",
              "          - {pid: 1, name: launchd, real_app_name: /sbin/launchd, is_application: false, "
              "start_unix_ms: 1767168000000}",
              "          - {pid: 102, name: Chatter, real_app_name: Chatter, is_application: true, "
              "start_unix_ms: 1767173400250}",
              "          - {pid: 240, name: SpringBoard, real_app_name: SpringBoard, is_application: false}"]
    (out / "scenario.yaml").write_text("\n".join(lines) + "\n")

    info = plistlib.dumps({"CFBundleIdentifier": "com.example.fresh", "CFBundleDisplayName": "Fresh App",
                           "CFBundleName": "Fresh", "CFBundleExecutable": "Fresh",
                           "CFBundleShortVersionString": "2.0"})
    with zipfile.ZipFile(out / "Fresh.ipa", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("Payload/", b"")
        z.writestr("Payload/Fresh.app/", b"")
        z.writestr("Payload/Fresh.app/Info.plist", info)
        z.writestr("Payload/Fresh.app/AppIcon.png", png((200, 60, 160)))
        z.writestr("Payload/Fresh.app/Fresh", b"\xcf\xfa\xed\xfe" + bytes(4096))
    (out / "Test.mobileconfig").write_bytes(plistlib.dumps({
        "PayloadIdentifier": "com.example.testprofile", "PayloadDisplayName": "Test Profile",
        "PayloadDescription": "Test Profile Settings", "PayloadUUID": "3D2F8C1E-0000-4000-8000-000000000001",
        "PayloadVersion": 1, "PayloadType": "Configuration"}))
    (out / "Broken.mobileconfig").write_bytes(b"not a property list")


if __name__ == "__main__":
    main(sys.argv[1])
