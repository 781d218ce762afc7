"""Writes a WhatsApp tree for the call list and business profiles with
Python's own sqlite3: whatsapp_calls.py TREE. Times are seconds since 2001;
NULLs stand where real databases have them."""
import os
import sqlite3
import sys

tree = sys.argv[1]
container = os.path.join(tree, "Apps", "group.net.whatsapp.WhatsApp.shared")
os.makedirs(os.path.join(container, "Biz"), exist_ok=True)
PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                    "1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082")

chat = sqlite3.connect(os.path.join(container, "ChatStorage.sqlite"))
chat.executescript("""
CREATE TABLE ZWACHATSESSION (Z_PK INTEGER PRIMARY KEY, ZCONTACTJID TEXT, ZPARTNERNAME TEXT, ZLASTMESSAGEDATE REAL,
  ZMESSAGECOUNTER INTEGER, ZLASTMESSAGETEXT TEXT, ZSESSIONTYPE INTEGER, ZUNREADCOUNT INTEGER);
CREATE TABLE ZWAMESSAGE (Z_PK INTEGER PRIMARY KEY, ZCHATSESSION INTEGER, ZISFROMME INTEGER, ZMESSAGEDATE REAL,
  ZTEXT TEXT, ZMESSAGETYPE INTEGER, ZGROUPEVENTTYPE INTEGER, ZFROMJID TEXT, ZTOJID TEXT, ZSTANZAID TEXT,
  ZGROUPMEMBER INTEGER, ZMEDIAITEM INTEGER);
CREATE TABLE ZWAGROUPMEMBER (Z_PK INTEGER PRIMARY KEY, ZMEMBERJID TEXT, ZCONTACTNAME TEXT, ZCHATSESSION INTEGER);
CREATE TABLE ZWAPROFILEPUSHNAME (Z_PK INTEGER PRIMARY KEY, ZJID TEXT, ZPUSHNAME TEXT);
""")
chat.executemany("INSERT INTO ZWACHATSESSION (Z_PK, ZCONTACTJID, ZPARTNERNAME) VALUES (?, ?, ?)",
                 [(1, "111@s.whatsapp.net", " Anna\u00a0 A "), (2, "222@s.whatsapp.net", None),
                  (3, "333@s.whatsapp.net", "   "), (4, "g1@g.us", "Team"), (5, "111@s.whatsapp.net", "Anna Later"),
                  (6, "555@s.whatsapp.net", "\u200e")])
chat.executemany("INSERT INTO ZWAPROFILEPUSHNAME (ZJID, ZPUSHNAME) VALUES (?, ?)",
                 [("222@s.whatsapp.net", "Bert\u00a0Push"), ("111@s.whatsapp.net", "Anna Push"),
                  ("333@s.whatsapp.net", "Cleo")])
# Call messages: the call-chat map (from me: 1 -> outgoing).
chat.executemany("INSERT INTO ZWAMESSAGE (Z_PK, ZCHATSESSION, ZISFROMME, ZMESSAGETYPE, ZSTANZAID) VALUES (?, ?, ?, 59, ?)",
                 [(1, 2, 0, "c-5"), (2, 3, 0, "c-10b"), (3, 1, 1, "c-10b"), (4, 1, 1, None), (5, 1, 1, "")])
chat.commit()
chat.close()

calls = sqlite3.connect(os.path.join(container, "CallHistory.sqlite"))
calls.executescript("""
CREATE TABLE ZWAAGGREGATECALLEVENT (Z_PK INTEGER PRIMARY KEY, ZGROUPJID TEXT, ZPEERJID TEXT, ZCALLERJID TEXT,
  ZINCOMING INTEGER, ZMISSED INTEGER, ZVIDEO INTEGER);
CREATE TABLE ZWACDCALLEVENT (Z_PK INTEGER PRIMARY KEY, ZAGGREGATECALLEVENT INTEGER, ZCALLIDSTRING TEXT, ZDATE REAL,
  ZDURATION REAL);
""")
calls.executemany("INSERT INTO ZWAAGGREGATECALLEVENT VALUES (?, ?, ?, ?, ?, ?, ?)",
                  [(7, None, "111@s.whatsapp.net", None, 1, 1, 0),
                   (8, None, None, "444@s.whatsapp.net", 0, 0, 1),
                   (9, None, None, "444@s.whatsapp.net", 1, 0, 0),
                   (10, None, None, None, 0, 0, 0),
                   (11, "g1@g.us", "111@s.whatsapp.net", None, 1, 0, 1),
                   (12, None, "999@s.whatsapp.net", None, 0, 0, 0)])
calls.executemany("INSERT INTO ZWACDCALLEVENT VALUES (?, ?, ?, ?, ?)",
                  [(1, 7, "c-1", 100.0, 10.9), (2, 7, "c-2", 300.0, 20.0), (3, 7, "c-3", 200.0, 0.0),
                   (5, None, "c-5", 50.0, 0.0), (6, 0, "c-6", 50.0, 12.0),
                   (20, 8, "c-8", 40.0, 5.0), (21, 9, "c-9", 40.0, 5.0),
                   (30, 10, "c-10a", 30.0, 1.0), (31, 10, "c-10b", 35.0, 2.0),
                   (40, 11, "c-11", -5.0, 0.0), (41, 12, "c-12", 50.0, 3.0)])
calls.commit()
calls.close()

biz = sqlite3.connect(os.path.join(container, "Biz", "BusinessProfiles.sqlite"))
biz.executescript("""
CREATE TABLE ZWABIZPROFILE (Z_PK INTEGER PRIMARY KEY, ZJID TEXT, ZNAME TEXT, ZBUSINESSDESCRIPTION TEXT,
  ZADDRESS TEXT, ZPROFILEDATA BLOB, ZWEBSITE TEXT, ZEMAIL TEXT, ZMEMBERSINCE);
CREATE TABLE ZWABIZCATEGORY (Z_PK INTEGER PRIMARY KEY, ZPROFILE INTEGER, ZDISPLAYNAME TEXT);
""")
biz.executemany("INSERT INTO ZWABIZPROFILE VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                [(1, "111@s.whatsapp.net", "Anna's Bakery", "\x00 Fresh bread\x00\x00", "Main St 1",
                  b"\x08\x01\x12\x1fvisit https://bakery.example/menu?x=1\"tail", None, "a@b.example", "2019"),
                 (2, "222@s.whatsapp.net", None, None, None, b"see http://other.example", "https://own.example",
                  None, 1546300800),
                 (3, "333@s.whatsapp.net", "Cleo", "plain", "", None, "", "", None)])
biz.executemany("INSERT INTO ZWABIZCATEGORY (ZPROFILE, ZDISPLAYNAME) VALUES (?, ?)",
                [(1, "Bakery"), (1, ""), (1, None), (1, "Caf\u00e9"), (2, "Shop")])
biz.commit()
biz.close()

prof = os.path.join(container, "Media", "Profile")
os.makedirs(prof, exist_ok=True)
for user in ("111", "444"):
    with open(os.path.join(prof, user + ".jpg"), "wb") as f:
        f.write(PNG)
