#!/usr/bin/env python3
"""Writes the files of the device-tools e2e into a folder: a simulator
scenario (user files, crash reports in the device's JSON form with the
header a real report carries, with a marker and a link, the Wi-Fi setting,
screenshots), files to import, three screenshots in the device's folder and a
picture outside it."""
import json
import struct
import sys
import zlib
from pathlib import Path

UDID = "00008110-000A1C2E3F40801E"


def png(rgb):
    w, h = 40, 80
    raw = b"".join(b"\x00" + bytes(rgb) * w for _ in range(h))
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


# A line longer than any window, without a space to break at.
LONG_REASON = "abort() called: " + "unexpected-state/" * 40


def report():
    header = {"app_name": "Chatter", "timestamp": "2026-12-30 10:15:00.00 +0100", "app_version": "4.2",
              "build_version": "420", "bundleID": "com.example.chat", "bug_type": "309",
              "os_version": "iPhone OS 16.5 (20F66)", "name": "Chatter", "incident_id": "INC-1"}
    body = {"crashReporterKey": "k1", "procName": "Chatter", "pid": 77, "cpuType": "ARM-64",
            "exception": {"type": "EXC_CRASH", "signal": "SIGABRT"}, "faultingThread": 0,
            "asi": {"libsystem_c.dylib": [LONG_REASON]},
            "usedImages": [{"base": 4096, "size": 4096, "name": "Chatter", "arch": "arm64",
                            "uuid": "AA-BB", "path": "/app/Chatter"}],
            "threads": [{"triggered": True, "frames": [{"imageIndex": 0, "imageOffset": 16, "symbol": "main"}]}]}
    return json.dumps(header) + "\n" + json.dumps(body)


def jetsam():
    return json.dumps({"bug_type": "298", "timestamp": "2026-12-29 08:00:00.00 +0100", "os_version": "iPhone OS 16.5 (20F66)",
                       "incident_id": "INC-2"}) + "\n" + json.dumps({"largestProcess": "Chatter"})


def main(out, data):
    out = Path(out)
    out.mkdir(parents=True, exist_ok=True)
    q = json.dumps
    lines = ["devices:", f"  - udid: {UDID}", "    connection: USB", "    device_id: 3", "    values:",
             '      "": {DeviceName: Test iPhone, ProductVersion: "16.5", ProductType: "iPhone15,2"}',
             "      com.apple.mobile.wireless_lockdown: {EnableWifiConnections: false}",
             "    services:",
             "      com.apple.afc:",
             "        folders: [/DCIM, /Downloads, /Downloads/Empty, /Books, /Loop]",
             "        files:",
             f"          /Downloads/readme.txt: {q('hello from the device')}",
             f"          /DCIM/IMG_0001.JPG: {q('jpeg bytes')}",
             "        links:",
             "          /Photos: DCIM",
             "          /Loop/back: ..",
             "      com.apple.crashreportcopymobile:",
             "        folders: [/Retired]",
             "        files:",
             f"          /Chatter-2026-12-30.ips: {q(report())}",
             '          /Chatter-2026-12-30.ips.synced: ""',
             f"          /Retired/old.crash: {q('Incident Identifier: OLD')}",
             f"          /Retired/JetsamEvent-2026-12-29.ips: {q(jetsam())}",
             f"          /system.log: {q('log line one')}",
             "        links:",
             "          /abs.ips: /private/var/x.ips",
             "      com.apple.crashreportmover: {}",
             "      com.apple.mobile.diagnostics_relay: {}",
             "      com.apple.dt.simulatelocation: {}",
             "      com.apple.amfi.lockdown: {}",
             # Screenshots are answered; the system-file listing's channel is refused.
             "      com.apple.instruments.remoteserver.DVTSecureSocketProxy:",
             "        refused_channels: [com.apple.instruments.server.services.deviceinfo]"]
    (out / "scenario.yaml").write_text("\n".join(lines) + "\n")
    (out / "import").mkdir(exist_ok=True)
    (out / "import" / "notes.txt").write_text("notes from the computer")
    shots = Path(data) / "screenshots" / UDID
    shots.mkdir(parents=True, exist_ok=True)
    for i, rgb in enumerate([(220, 60, 60), (60, 200, 90), (60, 90, 220)]):
        (shots / f"2026123012000{i}.00000000{i}.png").write_bytes(png(rgb))
    (out / "outside.png").write_bytes(png((200, 200, 40)))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
