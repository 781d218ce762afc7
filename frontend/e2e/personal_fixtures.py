#!/usr/bin/python3
"""Writes the files of the keychain, health, accounts, privacy, calls and
Safari browser test into ROOT: a simulator scenario whose device names and
draws two apps, an encrypted record "rec" (its keybag and keychain made by
the keychain tests' writer with python3-cryptography) and its extracted tree
"rec_unback" with the health, account, permission, call and Safari databases
by sqlite3. Prints the expected daily step sums as JSON.

Usage: personal_fixtures.py ROOT SOURCE_DIR PASSWORD
"""
import calendar
import json
import os
import struct
import subprocess
import sys

from tree_fixtures import db, scenario

K2001 = 978307200
APPS = [("com.example.mail", "Mail Pro", None, "User", (200, 80, 40)),
        ("com.example.cam", "Snap Cam", None, "User", (40, 120, 200))]
ECG_TYPE = 4000  # any code: its rows in the ECG table make it the electrocardiograms


def keychain(root, source, password):
    item = lambda attrs: {"protection": 7, "attrs": attrs}
    spec = {"record": os.path.join(root, "rec"), "tree": os.path.join(root, "rec_unback"), "password": password,
            "iterations": 10, "items": {
                "genp": [item({"svce": "AirPort", "acct": "Home Net", "v_Data": "wifi-secret-1"}),
                         item({"svce": "AirPort", "acct": "_appleNoise", "v_Data": "x"}),
                         item({"svce": "AirPort", "acct": "Cafe 5G", "v_Data": "latte-42"}),
                         item({"svce": "Mail", "acct": "not shown", "v_Data": "hidden"})],
                "inet": [item({"srvr": "www.shop.example", "acct": "ann@example.com", "agrp": "com.apple.cfnetwork",
                               "v_Data": "hunter2"}),
                         item({"srvr": "forum.example", "acct": "ann", "agrp": "com.apple.cfnetwork",
                               "v_Data": "pa55word"})]}}
    path = os.path.join(root, "keychain.json")
    with open(path, "w") as f:
        json.dump(spec, f)
    subprocess.run(["/usr/bin/python3", os.path.join(source, "unback/readers/personal/oracle/make_keychain.py"), path],
                   check=True)


def utc2001(y, mo, d, h=0, mi=0):
    return calendar.timegm((y, mo, d, h, mi, 0)) - K2001


def voltages(n):
    return b"".join(b"\x1d" + struct.pack("<f", 400 * ((i % 50) == 0) + (i % 7) * 3.0) for i in range(n))


def health(tree):
    folder = os.path.join(tree, "var/mobile/Library/Health")
    db(os.path.join(folder, "healthdb.sqlite"), """
CREATE TABLE sources(ROWID INTEGER PRIMARY KEY, uuid BLOB, bundle_id TEXT, name TEXT, product_type TEXT,
  local_device INTEGER, deleted INTEGER);
CREATE TABLE source_order(data_type INTEGER, source_id INTEGER, priority INTEGER);
INSERT INTO sources VALUES(1, NULL, 'com.apple.health', 'Phone', 'iPhone15,2', 1, 0),
  (2, NULL, 'com.apple.health.watch', 'Watch', 'Watch6,1', 0, 0);
INSERT INTO source_order VALUES(7, 2, 0), (7, 1, 1);
""")
    rows, sums, n = [], {}, 0

    def add(start, end, type_, value=None, category=None, provenance=1):
        nonlocal n
        n += 1
        rows.append(("INSERT INTO samples VALUES(?, ?, ?, ?)", (n, start, end, type_)))
        if category is None:
            rows.append(("INSERT INTO quantity_samples VALUES(?, ?, NULL, NULL)", (n, value)))
        else:
            rows.append(("INSERT INTO category_samples VALUES(?, ?)", (n, category)))
        rows.append(("INSERT INTO objects VALUES(?, NULL, ?, 1, 0)", (n, provenance)))
        return n

    # Steps on five days of March 2025, from the phone (provenance 1) and the
    # watch (provenance 2, ranked first); where both cover the same minutes
    # only the watch's count. One more day, a Monday of the year before, in a
    # week that ends in the new year.
    for day in range(1, 6):
        base = utc2001(2025, 3, day, 9)
        add(base, base + 240, 7, 1000 * day, provenance=2)
        add(base + 30, base + 200, 7, 700, provenance=1)  # same slot as the watch: dropped
        add(base + 3600, base + 3900, 7, 250, provenance=1)
        sums[f"2025-03-{day:02d}"] = 1000 * day + 250
    add(utc2001(2024, 12, 30, 9), utc2001(2024, 12, 30, 9, 30), 7, 400, provenance=1)
    sums["2024-12-30"] = 400
    for hour in (8, 12, 18):
        add(utc2001(2025, 3, 2, hour), utc2001(2025, 3, 2, hour, 1), 5, 1.0 + hour / 100)
    # One night: core, deep, awake, REM.
    start = utc2001(2025, 3, 3, 23)
    for i, stage in enumerate((3, 4, 2, 5)):
        add(start + i * 3600, start + (i + 1) * 3600, 63, category=stage)
    ecg = add(utc2001(2025, 3, 4, 10), utc2001(2025, 3, 4, 10) + 30, ECG_TYPE, 0)
    rows.append(("INSERT INTO ecg_samples VALUES(?, ?, ?, ?)", (ecg, 71.6, voltages(3000), 1)))
    db(os.path.join(folder, "healthdb_secure.sqlite"), """
CREATE TABLE samples(data_id INTEGER PRIMARY KEY, start_date REAL, end_date REAL, data_type INTEGER);
CREATE TABLE quantity_samples(data_id INTEGER PRIMARY KEY, quantity REAL, original_quantity REAL, original_unit INTEGER);
CREATE TABLE category_samples(data_id INTEGER PRIMARY KEY, value INTEGER);
CREATE TABLE objects(data_id INTEGER PRIMARY KEY, uuid BLOB, provenance INTEGER, type INTEGER, creation_date REAL);
CREATE TABLE data_provenances(ROWID INTEGER PRIMARY KEY, source_id INTEGER, origin_product_type TEXT,
  source_version TEXT, tz_name TEXT);
CREATE TABLE ecg_samples(data_id INTEGER PRIMARY KEY, average_heart_rate REAL, voltage_payload BLOB,
  private_classification INTEGER);
INSERT INTO data_provenances(ROWID, source_id) VALUES(1, 1), (2, 2);
""", rows)
    return sums


def records(tree):
    lib = os.path.join(tree, "var/mobile/Library")
    db(os.path.join(lib, "Accounts/Accounts3.sqlite"), """
CREATE TABLE ZACCOUNTTYPE(Z_PK INTEGER PRIMARY KEY, ZACCOUNTTYPEDESCRIPTION TEXT, ZIDENTIFIER TEXT);
CREATE TABLE ZACCOUNT(Z_PK INTEGER PRIMARY KEY, ZACCOUNTDESCRIPTION TEXT, ZUSERNAME TEXT, ZIDENTIFIER TEXT,
  ZOWNINGBUNDLEID TEXT, ZACCOUNTTYPE INTEGER, ZACTIVE INTEGER, ZAUTHENTICATED INTEGER, ZVISIBLE INTEGER,
  ZPARENTACCOUNT INTEGER, ZDATE REAL);
INSERT INTO ZACCOUNTTYPE VALUES(1, 'IMAP', 'com.apple.account.IMAP'), (2, 'iCloud', 'com.apple.account.AppleAccount');
INSERT INTO ZACCOUNT VALUES(1, 'Work mail', 'ann@work.example', 'A-1', 'com.example.mail', 1, 1, 1, 1, NULL, 0);
INSERT INTO ZACCOUNT VALUES(2, 'iCloud', 'ann@icloud.example', 'A-2', 'com.apple.Preferences', 2, 1, 0, 1, NULL, 0);
""")
    db(os.path.join(lib, "TCC/TCC.db"), """
CREATE TABLE access(service TEXT, client TEXT, client_type INTEGER, auth_value INTEGER, auth_reason INTEGER,
  last_modified INTEGER);
INSERT INTO access VALUES('kTCCServiceCamera', 'com.example.cam', 0, 2, 1, 1741000000);
INSERT INTO access VALUES('kTCCServicePhotos', 'com.example.cam', 0, 3, 1, 1741000000);
INSERT INTO access VALUES('kTCCServiceMicrophone', 'com.example.mail', 0, 0, 1, 1741000000);
""")
    db(os.path.join(lib, "CallHistoryDB/CallHistory.storedata"), """
CREATE TABLE ZCALLRECORD(Z_PK INTEGER PRIMARY KEY, ZADDRESS BLOB, ZNAME TEXT, ZDATE REAL, ZDURATION REAL,
  ZORIGINATED INTEGER, ZANSWERED INTEGER, ZCALLTYPE INTEGER, ZSERVICE_PROVIDER TEXT);
""", [("INSERT INTO ZCALLRECORD VALUES(1, ?, 'Ann', ?, 125.9, 1, 0, 1, NULL)", (b"+49123\0\0", utc2001(2025, 3, 1, 10))),
          ("INSERT INTO ZCALLRECORD VALUES(2, ?, '', ?, 0, 0, 0, 8, NULL)", (b"+1 555 0100", utc2001(2025, 3, 2, 11))),
          ("INSERT INTO ZCALLRECORD VALUES(3, ?, 'Bob', ?, 61, 0, 1, 16, NULL)", (b"bob@example", utc2001(2025, 3, 3, 12))),
          # Callers the phone had no name for, one of them without a number.
          ("INSERT INTO ZCALLRECORD VALUES(4, ?, NULL, ?, 0, 0, 0, 1, NULL)", (b"+1 555 0199", utc2001(2025, 3, 4, 9))),
          ("INSERT INTO ZCALLRECORD VALUES(5, NULL, NULL, ?, 0, 0, 0, 1, NULL)", (utc2001(2025, 3, 5, 9),))])
    bookmarks = """
CREATE TABLE bookmarks(id INTEGER PRIMARY KEY, special_id INTEGER, parent INTEGER, type INTEGER, title TEXT,
  url TEXT, num_children INTEGER, hidden INTEGER, order_index INTEGER, external_uuid TEXT, deleted INTEGER);
"""
    db(os.path.join(lib, "Safari/Bookmarks.db"), bookmarks + """
INSERT INTO bookmarks(id, parent, type, title, url) VALUES(1, 0, 1, 'Favorites', NULL);
INSERT INTO bookmarks(id, parent, type, title, url) VALUES(2, 1, 0, 'News', 'https://news.example/');
INSERT INTO bookmarks(id, parent, type, title, url) VALUES(3, 1, 0, 'News', 'https://news.example/');
INSERT INTO bookmarks(id, parent, type, title, url) VALUES(4, 1, 0, 'Docs', 'https://docs.example/');
INSERT INTO bookmarks(id, parent, type, title, url, deleted) VALUES(7, 1, 0, 'Removed', 'https://gone.example/', 1);
""")
    db(os.path.join(lib, "Safari/History.db"), """
CREATE TABLE history_items(id INTEGER PRIMARY KEY, url TEXT, domain_expansion TEXT, visit_count INTEGER);
CREATE TABLE history_visits(id INTEGER PRIMARY KEY, history_item INTEGER, visit_time REAL, title TEXT,
  load_successful INTEGER);
INSERT INTO history_items VALUES(1, 'https://trail.example/map', NULL, 2), (2, 'https://weather.example/', NULL, 1);
""", [("INSERT INTO history_visits VALUES(?, ?, ?, ?, 1)", (10 + i, item, utc2001(2025, 3, 1 + i, 8), title))
          for i, (item, title) in enumerate([(1, "Trail map"), (1, "Trail map"), (2, "Weather")])])
    db(os.path.join(lib, "Safari/SafariTabs.db"), bookmarks + """
INSERT INTO bookmarks(id, parent, type, title, url, hidden, order_index) VALUES(1, 0, 1, 'Holiday', NULL, 0, 0);
INSERT INTO bookmarks(id, parent, type, title, url, hidden, order_index) VALUES(5, 1, 0, 'Ferry times', 'https://ferry.example/', 0, 1);
INSERT INTO bookmarks(id, parent, type, title, url, hidden, order_index) VALUES(6, 1, 0, 'Hotel', 'https://hotel.example/', 0, 0);
INSERT INTO bookmarks(id, parent, type, title, url, hidden, order_index, deleted) VALUES(7, 1, 0, 'Closed', 'https://closed.example/', 0, 2, 1);
""")


def main(root, source, password):
    os.makedirs(root, exist_ok=True)
    # The iCloud account's owner (Settings) has an icon that does not decode.
    scenario(os.path.join(root, "scenario.yaml"), APPS, broken_icons=["com.apple.Preferences"])
    keychain(root, source, password)
    tree = os.path.join(root, "rec_unback")
    sums = health(tree)
    records(tree)
    print(json.dumps(sums))


if __name__ == "__main__":
    main(*sys.argv[1:4])
