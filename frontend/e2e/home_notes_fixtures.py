#!/usr/bin/python3
"""Writes the files of the installed-apps, home-screen and notes browser test
into ROOT: a simulator scenario whose device has the apps and their icons
(PNG by PIL), an iPhone record and an iPad record, each with its extracted
tree "<record>_unback" (the app list and the icon state by plistlib, a
wallpaper by PIL; the iPad's app list in the older form that files the apps
under User and System; a web clip and a built-in app on the iPhone's second
page), and on the iPhone tree a note store by sqlite3 with a note holding a
checklist, bulleted and dashed items, a table, a web link (its address in
ZURLSTRING) and a picture whose original lies in its media folder beside a
small PNG preview named .jpeg (bodies encoded by the notes tests' protobuf
encoder, gzipped by Python).

Usage: home_notes_fixtures.py ROOT SOURCE_DIR
"""
import json
import os
import plistlib
import subprocess
import sys

from tree_fixtures import db, picture, scenario, write

K2001 = 978307200
APPS = [("com.example.notes", "Notes Plus", "3.1", "User", (230, 160, 40)),
        ("com.example.chat", "Chatter", "1.0.4", "User", (40, 170, 90)),
        ("com.example.maps", "Trail Maps", "12.0", "User", (60, 110, 220)),
        ("com.apple.mobilesafari", "Safari", None, "System", (90, 160, 230))]


def plist(path, value, binary=True):
    write(path, plistlib.dumps(value, fmt=plistlib.FMT_BINARY if binary else plistlib.FMT_XML))


def icon_state(tree, pages):
    plist(os.path.join(tree, "var/mobile/Library/SpringBoard/IconState.plist"),
          {"buttonBar": ["com.apple.mobilesafari", "com.example.notes"], "iconLists": pages})


WEB_CLIP = "6A3F01C2B7D94E5F8A1B2C3D4E5F6071"


def record(root, name, product_type, pages, wallpaper, grouped=False):
    rec = os.path.join(root, name)
    tree = rec + "_unback"
    plist(os.path.join(rec, "Info.plist"), {"Product Type": product_type})
    apps = {bid: {"CFBundleDisplayName": n, "CFBundleShortVersionString": v, "ApplicationType": kind}
            for bid, n, v, kind, _ in APPS if v}
    if grouped:
        apps = {"User": apps, "System": {"com.apple.mobilesafari": {"CFBundleDisplayName": "Safari",
                                                                   "ApplicationType": "System"}}}
    plist(os.path.join(tree, "var/mobile/Library/Caches/com.apple.mobile.installation.plist"), apps, binary=False)
    plist(os.path.join(tree, "var/mobile/Library/WebClips/%s.webclip/Info.plist" % WEB_CLIP),
          {"Title": "Trail Report", "URL": "https://trails.example/report"})
    icon_state(tree, pages)
    # The backup's own names of two apps; the third is named by the device.
    plist(os.path.join(tree, "var/mobile/Library/MobileInstallation/LastLaunchServicesMap.plist"),
          {"com.example.chat": {"CFBundleName": "Chatter"}, "com.example.maps": {"CFBundleDisplayName": "Trail Maps"}})
    if wallpaper:
        write(os.path.join(tree, "Apps/com.apple.PosterBoard/wallpaper/home.jpg"),
              picture("JPEG", (360, 640), (200, 60, 40)))
    return tree


def note_blob(encoder, kind, message):
    out = subprocess.run(["/usr/bin/python3", encoder, kind, "gzip", json.dumps(message)],
                         check=True, capture_output=True, text=True).stdout.strip()
    return bytes.fromhex(out)


def table_graph():
    # A two-by-two table: the table object, its column dictionary, two column
    # identities, two column dictionaries of row key to cell, two row identities, four cells.
    ref = lambda o: {"object": o}
    element = lambda k, v: {"key": ref(k), "value": ref(v)}
    cell = lambda text: {"note": {"text": text}}
    identity = lambda i: {"map": {"type": 1, "entries": [{"key": 1, "value": {"unsigned": i}}]}}
    return {"wrapper": {"graph": {
        "keys": ["cellColumns", "identity", "crRows"],
        "types": ["com.apple.notes.ICTable", "com.apple.CRDT.NSUUID"],
        "objects": [
            {"map": {"type": 0, "entries": [{"key": 2, "value": ref(0)}, {"key": 0, "value": ref(1)}]}},
            {"dict": {"elements": [element(2, 4), element(3, 5)]}},
            identity(1), identity(2),
            {"dict": {"elements": [element(6, 8), element(7, 9)]}},
            {"dict": {"elements": [element(7, 11), element(6, 10)]}},
            identity(100), identity(200),
            cell("Tent"), cell("Stove"), cell("2 kg"), cell("1 kg"),
        ]}}}


def notes(tree, encoder):
    obj = "\ufffc"
    title, check1, check2, bullet, dash, tail = ("Packing list\n", "Buy tickets\n", "Book hut\n", "Rope\n", "Map\n",
                                                  "Weights\n")
    text = title + check1 + check2 + bullet + dash + tail + obj + "\n" + obj + "\n" + obj
    runs = [{"length": len(title), "style": {"style": 0}},
            {"length": len(check1), "style": {"style": 103, "checklist": {"uuid": "AQ==", "done": 1}}},
            {"length": len(check2), "style": {"style": 103, "checklist": {"uuid": "Ag==", "done": 0}}},
            {"length": len(bullet), "style": {"style": 100}},
            {"length": len(dash), "style": {"style": 101}},
            {"length": len(tail)},
            {"length": 1, "attachment": {"id": "TBL", "uti": "com.apple.notes.table"}},
            {"length": 1},
            {"length": 1, "attachment": {"id": "LNK", "uti": "public.url"}},
            {"length": 1},
            {"length": 1, "attachment": {"id": "PIC", "uti": "public.jpeg"}}]
    body = note_blob(encoder, "body", {"document": {"note": {"text": text, "runs": runs}}})
    plain = note_blob(encoder, "body", {"document": {"note": {"text": "Call the garage", "runs": [{"length": 15}]}}})
    account = os.path.join(tree, "Apps/group.com.apple.notes/Accounts/ACC")
    write(os.path.join(account, "Media/MPIC/1_9C4E/IMG_0042.jpeg"), picture("JPEG", (160, 120), (30, 140, 200)))
    write(os.path.join(account, "Previews/PIC-1-192x192-0.jpeg"), picture("PNG", (48, 36), (30, 140, 200)))
    sys.path.insert(0, os.path.dirname(encoder))
    from note_store import SCHEMA
    # 2025-03-04 05:06 UTC and 2024-12-30 08:00 UTC.
    db(os.path.join(tree, "Apps/group.com.apple.notes/NoteStore.sqlite"),
       SCHEMA + "ALTER TABLE ZICCLOUDSYNCINGOBJECT ADD COLUMN ZURLSTRING TEXT;", [
        ("INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, ZTITLE1, ZSNIPPET, ZMODIFICATIONDATE1, ZNOTEDATA)"
         " VALUES (1, 'Packing list', 'Buy tickets', ?, 1), (2, '', 'Call the garage', ?, 2)",
         (1741064760 - K2001, 1735545600 - K2001)),
        ("INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, ZIDENTIFIER, ZTYPEUTI, ZMERGEABLEDATA1)"
         " VALUES (20, 'TBL', 'com.apple.notes.table', ?)", (note_blob(encoder, "table", table_graph()),)),
        ("INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, ZIDENTIFIER, ZFILENAME) VALUES (30, 'MPIC', 'IMG_0042.jpeg')", ()),
        ("INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, ZIDENTIFIER, ZTYPEUTI, ZMEDIA) VALUES (21, 'PIC', 'public.jpeg', 30)", ()),
        ("INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, ZIDENTIFIER, ZTYPEUTI, ZURLSTRING)"
         " VALUES (22, 'LNK', 'public.url', 'https://huts.example/booking')", ()),
        ("INSERT INTO ZICNOTEDATA VALUES (1, 1, ?), (2, 2, ?)", (body, plain)),
    ])


def main(root, source):
    os.makedirs(root, exist_ok=True)
    scenario(os.path.join(root, "scenario.yaml"), APPS)
    folder = {"displayName": "Travel", "listType": "folder",
              "iconLists": [["com.example.chat", "com.example.maps"], ["com.example.notes"]]}
    widget = {"iconType": "custom", "gridSize": "medium", "containerBundleIdentifier": "com.apple.weather",
              "widgetIdentifier": "forecast", "uniqueIdentifier": "W-1"}
    phone = record(root, "phone", "iPhone15,2",
                   [[widget, "com.example.chat", folder, "com.example.maps"],
                    ["com.example.notes", "com.apple.camera", WEB_CLIP]], True)
    record(root, "pad", "iPad13,4", [["com.example.notes", "com.example.chat", "com.example.maps", folder]], False,
           grouped=True)
    notes(phone, os.path.join(source, "unback/readers/notes/oracle/make_note.py"))


if __name__ == "__main__":
    main(*sys.argv[1:3])
