#!/usr/bin/python3
"""Writes what the layout browser test needs into ROOT: a simulator scenario
whose device has an app with a long name, a process with a long path, a
system log and a clock, an encrypted record's tree with a keychain
(PASSWORD), health data, accounts, permissions and calls, and a tree whose
message database has a sender with a long address.

Usage: layout_fixtures.py ROOT SOURCE PASSWORD
"""
import base64
import os
import sqlite3
import sys

import messages_fixtures
import personal_fixtures
from tree_fixtures import picture

LONG_APP = "Extraordinarily Long Application Name For Field Notes"
LONG_PATH = ("/private/var/containers/Bundle/Application/6F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D/"
             "FieldNotesWithAVeryLongExecutableName.app/FieldNotesWithAVeryLongExecutableName")
LONG_SENDER = "someone.with.a.really.long.mail.address@correspondence.example.org"


def scenario(path):
    apps = [("com.example.fieldnotes", LONG_APP, (220, 120, 40)), ("com.example.maps", "Maps", (60, 110, 220))]
    lines = ["devices:", "  - udid: 00008110-000A1C2E3F40801E", "    connection: USB", "    device_id: 3",
             "    values:", '      "": {DeviceName: Test iPhone, ProductVersion: "16.5", ProductType: "iPhone15,2", '
             'TimeIntervalSince1970: 1798718400}',
             "    services:", "      com.apple.mobile.installation_proxy:", "        apps:"]
    for bid, name, _ in apps:
        lines.append(f"          - {{CFBundleIdentifier: {bid}, CFBundleDisplayName: \"{name}\", CFBundleName: Notes, "
                     f"CFBundleShortVersionString: \"1.0\", ApplicationType: User, DynamicDiskUsage: 1048576}}")
    lines += ["      com.apple.springboardservices:", "        icons:"]
    for bid, _, rgb in apps:
        lines.append(f"          {bid}: !!binary \"{base64.b64encode(picture('PNG', (32, 32), rgb)).decode()}\"")
    lines += ["      com.apple.instruments.remoteserver.DVTSecureSocketProxy:", "        processes:",
              f"          - {{pid: 301, name: FieldNotes, real_app_name: \"{LONG_PATH}\", is_application: true, "
              "start_unix_ms: 1767171600000}",
              "          - {pid: 1, name: launchd, real_app_name: /sbin/launchd, is_application: false, "
              "start_unix_ms: 1767168000000}",
              "      com.apple.syslog_relay:", "        interval_ms: 200", "        lines:"]
    lines += [f"          - \"Dec 31 10:00:00 iPhone FieldNotes[301] <Notice>: line {i}\"" for i in range(40)]
    # The rest of what the pages ask of the device, as the simulator offers it.
    # Camera serials of known makers, long enough that serial and note share a line only on wide cards.
    lines += ["      com.apple.mobile.diagnostics_relay:", "        registry:", "          AppleH13CamIn:",
              "            FrontCameraModuleSerialNumString: DN823451FRONTCAMERAMODULE0042",
              "            BackCameraModuleSerialNumString: GCF345613REARCAMERAMODULE0042"]
    for name in ["com.apple.afc", "com.apple.mobile.notification_proxy",
                 "com.apple.mobilebackup2", "com.apple.mobile.heartbeat", "com.apple.dt.simulatelocation",
                 "com.apple.mobile.MCInstall", "com.apple.streaming_zip_conduit", "com.apple.amfi.lockdown"]:
        lines.append(f"      {name}: {{}}")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def long_sender(tree):
    messages_fixtures.main(tree)
    con = sqlite3.connect(os.path.join(tree, "var/mobile/Library/SMS/sms.db"))
    con.execute("INSERT INTO handle VALUES (40, ?, 'iMessage')", (LONG_SENDER,))
    con.execute("INSERT INTO message VALUES (60, 'A short note', NULL, ?, 0, 'iMessage', 40, 'me@example.com', NULL, NULL)",
                ((messages_fixtures.BASE + 600) * messages_fixtures.NS,))
    con.commit()
    con.close()


def main(root, source, password):
    os.makedirs(root, exist_ok=True)
    scenario(os.path.join(root, "scenario.yaml"))
    personal_fixtures.keychain(root, source, password)
    personal_fixtures.health(os.path.join(root, "rec_unback"))
    personal_fixtures.records(os.path.join(root, "rec_unback"))
    long_sender(os.path.join(root, "messages"))


if __name__ == "__main__":
    main(*sys.argv[1:4])
