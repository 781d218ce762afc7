#!/usr/bin/python3
"""Extracted backup trees whose databases have the tables and columns of a
real device's (not the ones our readers ask for), written with Python's
sqlite3: device_trees.py TREE messages|personal.

messages: a group chat of three members beside one-to-one chats with two of
  them, a picture with its recorded size.
personal: eight calls, three of them from callers the phone had no name for
  (one without a number); all-day events; a deleted bookmark and a closed
  tab; distances and heart rates whose sums are no short decimals; cards
  with built-in and own labels, addresses in components, a card whose only
  picture is a thumbnail and one whose thumbnail is raw pixels."""
import os
import sqlite3
import sys

EPOCH_2001 = 978307200
# 2024-12-31 00:00:00 UTC in seconds since 2001.
DEC31 = 757296000
DAY = 86400
JPEG = bytes.fromhex("ffd8ffe000104a46494600010101004800480000ffd9")


def db(tree, rel, script, rows=()):
    path = os.path.join(tree, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    con = sqlite3.connect(path)
    con.executescript(script)
    for sql, values in rows:
        con.executemany(sql, values)
    con.commit()
    con.close()


def messages(tree):
    ns = 1_000_000_000
    at = lambda minute: (DEC31 + 9 * 3600 + minute * 60) * ns
    script = """
CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, country TEXT,
  service TEXT NOT NULL, uncanonicalized_id TEXT, person_centric_id TEXT, UNIQUE (id, service));
CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, style INTEGER,
  state INTEGER, account_id TEXT, properties BLOB, chat_identifier TEXT, service_name TEXT, room_name TEXT,
  account_login TEXT, is_archived INTEGER DEFAULT 0, last_addressed_handle TEXT, display_name TEXT,
  group_id TEXT, is_filtered INTEGER DEFAULT 0, successful_query INTEGER);
CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER, UNIQUE(chat_id, handle_id));
CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, text TEXT,
  replace INTEGER DEFAULT 0, service_center TEXT, handle_id INTEGER DEFAULT 0, subject TEXT, country TEXT,
  attributedBody BLOB, version INTEGER DEFAULT 0, type INTEGER DEFAULT 0, service TEXT, account TEXT,
  account_guid TEXT, error INTEGER DEFAULT 0, date INTEGER, date_read INTEGER, date_delivered INTEGER,
  is_delivered INTEGER DEFAULT 0, is_finished INTEGER DEFAULT 0, is_emote INTEGER DEFAULT 0,
  is_from_me INTEGER DEFAULT 0, is_empty INTEGER DEFAULT 0, is_read INTEGER DEFAULT 0,
  cache_has_attachments INTEGER DEFAULT 0, cache_roomnames TEXT, destination_caller_id TEXT,
  balloon_bundle_id TEXT, payload_data BLOB, associated_message_guid TEXT,
  associated_message_type INTEGER DEFAULT 0);
CREATE TABLE chat_message_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE,
  message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE, message_date INTEGER DEFAULT 0,
  PRIMARY KEY (chat_id, message_id));
CREATE INDEX chat_message_join_idx_message_id_only ON chat_message_join(message_id);
CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL,
  created_date INTEGER DEFAULT 0, start_date INTEGER DEFAULT 0, filename TEXT, uti TEXT, mime_type TEXT,
  transfer_state INTEGER DEFAULT 0, is_outgoing INTEGER DEFAULT 0, user_info BLOB, transfer_name TEXT,
  total_bytes INTEGER DEFAULT 0, is_sticker INTEGER DEFAULT 0, sticker_user_info BLOB,
  attribution_info BLOB, hide_attachment INTEGER DEFAULT 0);
CREATE TABLE message_attachment_join (message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE,
  attachment_id INTEGER REFERENCES attachment (ROWID) ON DELETE CASCADE, UNIQUE(message_id, attachment_id));
"""
    handles = [(1, "+15550101", "us", "iMessage"), (2, "+15550102", "us", "iMessage"),
               (3, "carol@example.com", None, "iMessage")]
    chats = [(1, "iMessage;+;chat612047918366", 43, "chat612047918366", "iMessage", "Hiking"),
             (2, "iMessage;-;+15550101", 45, "+15550101", "iMessage", ""),
             (3, "iMessage;-;+15550102", 45, "+15550102", "iMessage", None)]
    me = "me@example.com"
    # (ROWID, text, handle_id, minute, is_from_me, chat, has attachment)
    lines = [(1, "Who is in for Saturday?", 0, 0, 1, 1, 0), (2, "Me!", 1, 1, 0, 1, 0),
             (3, "Count me in.\nBringing the map", 2, 2, 0, 1, 1), (4, "Me too", 3, 3, 0, 1, 0),
             (5, "Did you see the group?", 1, 5, 0, 2, 0), (6, "Yes, see you there", 1, 6, 1, 2, 0),
             (7, "Lunch tomorrow?", 2, 7, 0, 3, 0), (8, "Sure", 2, 8, 1, 3, 0)]
    msgs = [(r, "G-%d" % r, t, h, "iMessage", "e:" + me, at(m), fm, a, me, 0) for r, t, h, m, fm, c, a in lines]
    db(tree, "var/mobile/Library/SMS/sms.db", script, [
        ("INSERT INTO handle (ROWID, id, country, service) VALUES (?,?,?,?)", handles),
        ("INSERT INTO chat (ROWID, guid, style, chat_identifier, service_name, display_name) VALUES (?,?,?,?,?,?)",
         chats),
        ("INSERT INTO chat_handle_join VALUES (?,?)", [(1, 1), (1, 2), (1, 3), (2, 1), (3, 2)]),
        ("INSERT INTO message (ROWID, guid, text, handle_id, service, account, date, is_from_me,"
         " cache_has_attachments, destination_caller_id, associated_message_type) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
         msgs),
        ("INSERT INTO chat_message_join VALUES (?,?,?)", [(c, r, at(m)) for r, t, h, m, fm, c, a in lines]),
        ("INSERT INTO attachment (ROWID, guid, filename, uti, mime_type, transfer_name, total_bytes) VALUES"
         " (?,?,?,?,?,?,?)",
         [(1, "A-1", "~/Library/SMS/Attachments/3f/15/A-1/trail.jpg", "public.jpeg", "image/jpeg", "trail.jpg",
           len(JPEG))]),
        ("INSERT INTO message_attachment_join VALUES (?,?)", [(3, 1)]),
    ])
    picture = os.path.join(tree, "var/mobile/Library/SMS/Attachments/3f/15/A-1/trail.jpg")
    os.makedirs(os.path.dirname(picture), exist_ok=True)
    with open(picture, "wb") as f:
        f.write(JPEG)


def calls(tree):
    script = """
CREATE TABLE ZCALLRECORD (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZANSWERED INTEGER,
  ZCALLTYPE INTEGER, ZDISCONNECTED_CAUSE INTEGER, ZFACE_TIME_DATA INTEGER, ZNUMBER_AVAILABILITY INTEGER,
  ZORIGINATED INTEGER, ZREAD INTEGER, ZDATE TIMESTAMP, ZDURATION FLOAT, ZADDRESS BLOB, ZDEVICE_ID VARCHAR,
  ZISO_COUNTRY_CODE VARCHAR, ZLOCATION VARCHAR, ZNAME VARCHAR, ZSERVICE_PROVIDER VARCHAR, ZUNIQUE_ID VARCHAR);
"""
    # (Z_PK, answered, type, originated, minute, duration, address, name)
    rows = [(1, 1, 1, 1, 0, 125.4, b"+15550101", "Alice"), (2, 0, 1, 0, 10, 0.0, b"+15550199", None),
            (3, 1, 8, 0, 20, 600.0, b"bob@example.com", "Bob"), (4, 1, 16, 1, 30, 61.0, b"+15550102", "Bo"),
            (5, 0, 1, 0, 40, 0.0, None, None), (6, 1, 1, 0, 50, 30.0, b"+15550177\x00", None),
            (7, 1, 1, 1, 60, 15.0, b"+15550101", "Alice"), (8, 0, 16, 0, 70, 0.0, b"+15550102", "Bo")]
    db(tree, "var/mobile/Library/CallHistoryDB/CallHistory.storedata", script, [
        ("INSERT INTO ZCALLRECORD (Z_PK, Z_ENT, Z_OPT, ZANSWERED, ZCALLTYPE, ZORIGINATED, ZREAD, ZDATE, ZDURATION,"
         " ZADDRESS, ZNAME, ZSERVICE_PROVIDER, ZUNIQUE_ID) VALUES (?,2,1,?,?,?,1,?,?,?,?,?,?)",
         [(pk, ans, typ, orig, DEC31 + 12 * 3600 + minute * 60, dur, addr, name,
           "com.apple.Telephony" if typ == 1 else "com.apple.FaceTime", "U-%d" % pk)
          for pk, ans, typ, orig, minute, dur, addr, name in rows]),
    ])


def calendar(tree):
    script = """
CREATE TABLE Store (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, default_alarm_offset INTEGER,
  type INTEGER, constraint_path TEXT, disabled INTEGER, external_id TEXT, flags INTEGER);
CREATE TABLE Calendar (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, store_id INTEGER, title TEXT, flags INTEGER,
  color TEXT, type TEXT, UUID TEXT);
CREATE TABLE CalendarItem (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, summary TEXT, location_id INTEGER,
  description TEXT, start_date REAL, start_tz TEXT, end_date REAL, all_day INTEGER, calendar_id INTEGER,
  orig_item_id INTEGER, orig_date REAL, organizer_id INTEGER, self_attendee_id INTEGER, status INTEGER,
  availability INTEGER, privacy_level INTEGER, url TEXT, last_modified REAL, sequence_num INTEGER,
  birthday_id INTEGER, modified_properties INTEGER, external_tracking_status INTEGER, external_id TEXT,
  UUID TEXT, entity_type INTEGER, priority INTEGER, end_tz TEXT, has_recurrences INTEGER);
INSERT INTO Store (ROWID, name, type) VALUES (1, 'Default', 0), (2, 'Holidays', 5);
INSERT INTO Calendar (ROWID, store_id, title) VALUES (1, 1, 'Home'), (2, 2, 'US Holidays');
"""
    # All-day events keep floating midnights; their end is the next midnight
    # or the second before it.
    rows = [(1, "New Year's Eve", "", DEC31, "_float", DEC31 + DAY, 1, 2, "_float"),
            (2, "Ski trip", "Cabin 4", DEC31 + DAY, "_float", DEC31 + 4 * DAY - 1, 1, 1, "_float"),
            (3, "Dentist", "Bring the card", DEC31 + 2 * DAY + 15 * 3600, "America/New_York",
             DEC31 + 2 * DAY + 16 * 3600, 0, 1, "America/New_York")]
    db(tree, "var/mobile/Library/Calendar/Calendar.sqlitedb", script, [
        ("INSERT INTO CalendarItem (ROWID, summary, description, start_date, start_tz, end_date, all_day,"
         " calendar_id, end_tz, entity_type) VALUES (?,?,?,?,?,?,?,?,?,2)", rows),
    ])


def browser(tree):
    script = """
CREATE TABLE bookmarks (id INTEGER PRIMARY KEY AUTOINCREMENT, special_id INTEGER DEFAULT 0,
  parent INTEGER, type INTEGER, title TEXT, url TEXT COLLATE NOCASE, num_children INTEGER DEFAULT 0,
  editable INTEGER DEFAULT 1, deletable INTEGER DEFAULT 1, hidden INTEGER DEFAULT 0, hidden_ancestor_count
  INTEGER DEFAULT 0, order_index INTEGER NOT NULL, external_uuid TEXT UNIQUE, read INTEGER DEFAULT NULL,
  last_modified REAL DEFAULT NULL, server_id TEXT, sync_key TEXT, sync_data BLOB, added INTEGER DEFAULT 1,
  deleted INTEGER DEFAULT 0, extra_attributes BLOB DEFAULT NULL, local_attributes BLOB DEFAULT NULL,
  fetched_icon INTEGER DEFAULT 0, icon BLOB DEFAULT NULL, dav_generation INTEGER DEFAULT 0,
  locally_added INTEGER DEFAULT 0, archive_status INTEGER DEFAULT 0, syncable INTEGER DEFAULT 1,
  web_filter_status INTEGER DEFAULT 0, modified_attributes UNSIGNED BIG INT DEFAULT 0);
"""
    # (id, special_id, parent, type, title, url, order_index, deleted); the
    # tab database keeps each tab as a bookmark in its group's folder.
    bookmarks = [(0, 0, None, 1, "Root", None, 0, 0), (1, 1, 0, 1, "BookmarksBar", None, 0, 0),
                 (2, 0, 1, 0, "News", "https://news.example/", 0, 0),
                 (3, 0, 1, 0, "Old shop", "https://shop.example/", 1, 1),
                 (4, 0, 1, 0, "Docs", "https://docs.example/", 2, 0)]
    tabs = [(0, 0, None, 1, "Root", None, 0, 0), (1, 0, 0, 1, "Trip", None, 0, 0),
            (2, 0, 1, 0, "Trail map", "https://maps.example/trail", 0, 0),
            (3, 0, 1, 0, "Weather", "https://weather.example/", 1, 0),
            (4, 0, 1, 0, "Closed tab", "https://closed.example/", 2, 1)]
    insert = ("INSERT INTO bookmarks (id, special_id, parent, type, title, url, order_index, deleted)"
              " VALUES (?,?,?,?,?,?,?,?)")
    for name, rows in (("Bookmarks.db", bookmarks), ("SafariTabs.db", tabs)):
        db(tree, "var/mobile/Library/Safari/" + name, script, [(insert, rows)])


def health(tree):
    secure = """
CREATE TABLE samples (data_id INTEGER PRIMARY KEY, start_date REAL, end_date REAL, data_type INTEGER);
CREATE TABLE quantity_samples (data_id INTEGER PRIMARY KEY, quantity REAL, original_quantity REAL,
  original_unit INTEGER);
CREATE TABLE category_samples (data_id INTEGER PRIMARY KEY, value INTEGER);
CREATE TABLE objects (data_id INTEGER PRIMARY KEY AUTOINCREMENT, uuid BLOB UNIQUE, provenance INTEGER,
  type INTEGER, creation_date REAL);
CREATE TABLE data_provenances (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, sync_provenance INTEGER,
  origin_product_type TEXT, origin_build TEXT, local_product_type TEXT, local_build TEXT, source_id INTEGER,
  device_id INTEGER, contributor_id INTEGER, source_version TEXT, tz_name TEXT);
INSERT INTO data_provenances (ROWID, source_id, origin_product_type, tz_name) VALUES (1, 1, 'iPhone14,2', 'UTC');
"""
    noon = DEC31 + 12 * 3600
    # Distances in metres (shown in km), heart rates in beats a second (shown a minute).
    samples = [(1, noon, noon + 600, 8, 1000.0), (2, noon + 3600, noon + 4200, 8, 646.65),
               (3, noon, noon, 5, 1.1), (4, noon + 60, noon + 60, 5, 1.3)]
    db(tree, "var/mobile/Library/Health/healthdb_secure.sqlite", secure, [
        ("INSERT INTO samples VALUES (?,?,?,?)", [s[:4] for s in samples]),
        ("INSERT INTO quantity_samples (data_id, quantity) VALUES (?,?)", [(s[0], s[4]) for s in samples]),
        ("INSERT INTO objects (data_id, provenance, type, creation_date) VALUES (?,1,1,?)",
         [(s[0], s[1]) for s in samples]),
    ])
    db(tree, "var/mobile/Library/Health/healthdb.sqlite", """
CREATE TABLE sources (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, uuid BLOB UNIQUE, bundle_id TEXT, name TEXT,
  source_options INTEGER, local_device INTEGER, product_type TEXT, deleted INTEGER, mod_date REAL);
CREATE TABLE source_order (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, data_type INTEGER, source_id INTEGER,
  user_preferred INTEGER, priority INTEGER);
INSERT INTO sources (ROWID, bundle_id, name, local_device, product_type, deleted)
  VALUES (1, 'com.apple.health', 'iPhone', 1, 'iPhone14,2', 0);
""")


def contacts(tree):
    book = "var/mobile/Library/AddressBook/"
    script = """
CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, First TEXT, Last TEXT, Middle TEXT,
  FirstPhonetic TEXT, MiddlePhonetic TEXT, LastPhonetic TEXT, Organization TEXT, Department TEXT, Note TEXT,
  Kind INTEGER, Birthday TEXT, JobTitle TEXT, Nickname TEXT, Prefix TEXT, Suffix TEXT, FirstSort TEXT,
  LastSort TEXT, CreationDate INTEGER, ModificationDate INTEGER, CompositeNameFallback TEXT, ExternalIdentifier
  TEXT, StoreID INTEGER, DisplayName TEXT, ExternalRepresentation BLOB, FirstSortSection TEXT, LastSortSection
  TEXT, FirstSortLanguageIndex INTEGER DEFAULT 2147483647, LastSortLanguageIndex INTEGER DEFAULT 2147483647,
  PersonLink INTEGER DEFAULT -1, ImageURI TEXT, IsPreferredName INTEGER DEFAULT 1, guid TEXT);
CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER, identifier INTEGER,
  label INTEGER, value TEXT, guid TEXT);
CREATE TABLE ABMultiValueLabel (value TEXT, UNIQUE(value));
CREATE TABLE ABMultiValueEntry (parent_id INTEGER, key INTEGER, value TEXT, UNIQUE(parent_id, key));
CREATE TABLE ABMultiValueEntryKey (value TEXT, UNIQUE(value));
"""
    labels = ["_$!<Mobile>!$_", "_$!<Home>!$_", "_$!<Work>!$_", "_$!<HomeFAX>!$_", "iPhone", "Grandma's"]
    keys = ["Street", "City", "State", "ZIP", "Country", "CountryCode", "SubLocality"]
    label = lambda text: labels.index(text) + 1
    key = lambda text: keys.index(text) + 1
    people = [(1, "Mei", "Wang", "Acme", -1), (2, "Tom", "Baker", None, -1), (3, "Raw", "Pixels", None, -1)]
    values = [(10, 1, 3, 0, label("_$!<Mobile>!$_"), "+1 555 0101"), (11, 1, 3, 1, label("_$!<HomeFAX>!$_"), "+1 555 0109"),
              (12, 1, 3, 2, label("Grandma's"), "+1 555 0108"), (13, 1, 4, 0, label("_$!<Work>!$_"), "mei@acme.example"),
              (14, 1, 5, 0, label("_$!<Home>!$_"), None), (15, 2, 3, 0, label("iPhone"), "+1 555 0102")]
    entries = [(14, key("Street"), "Keyuan Rd 1"), (14, key("City"), "Shenzhen"), (14, key("State"), "Guangdong"),
               (14, key("ZIP"), "518000"), (14, key("Country"), "China"), (14, key("CountryCode"), "cn"),
               (14, key("SubLocality"), "Nanshan")]
    db(tree, book + "AddressBook.sqlitedb", script, [
        ("INSERT INTO ABMultiValueLabel (rowid, value) VALUES (?,?)", [(i + 1, v) for i, v in enumerate(labels)]),
        ("INSERT INTO ABMultiValueEntryKey (rowid, value) VALUES (?,?)", [(i + 1, v) for i, v in enumerate(keys)]),
        ("INSERT INTO ABPerson (ROWID, First, Last, Organization, PersonLink) VALUES (?,?,?,?,?)", people),
        ("INSERT INTO ABMultiValue (UID, record_id, property, identifier, label, value) VALUES (?,?,?,?,?,?)", values),
        ("INSERT INTO ABMultiValueEntry VALUES (?,?,?)", entries),
    ])
    db(tree, book + "AddressBookImages.sqlitedb", """
CREATE TABLE ABFullSizeImage (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, record_id INTEGER, crop_x INTEGER,
  crop_y INTEGER, crop_width INTEGER, crop_height INTEGER, data BLOB);
CREATE TABLE ABThumbnailImage (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, record_id INTEGER, format INTEGER,
  derived_from_format INTEGER, data BLOB, UNIQUE(record_id, format));
""", [("INSERT INTO ABThumbnailImage (record_id, format, derived_from_format, data) VALUES (?,?,?,?)",
       [(2, 0, 0, JPEG), (3, 5, 0, bytes(range(48)))])])


def main():
    tree, family = sys.argv[1], sys.argv[2]
    if family == "messages":
        messages(tree)
    else:
        calls(tree)
        calendar(tree)
        browser(tree)
        health(tree)
        contacts(tree)


main()
