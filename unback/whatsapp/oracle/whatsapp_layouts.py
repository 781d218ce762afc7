"""Writes a WhatsApp tree in the layouts of real devices that our readers
do not write themselves: whatsapp_layouts.py TREE bare|string.

The call entries' JID columns have their bare names (ZGROUPJID, ZPEERJID,
ZCALLERJID) or the same names ending in STRING, as the call's own
identifier column (ZCALLIDSTRING) has it. A picture and a video carry their
captions in ZWAMEDIAITEM.ZTITLE, their ZTEXT NULL. Python's sqlite3 only."""
import os
import sqlite3
import sys

import chat_storage

tree, form = sys.argv[1], sys.argv[2]
suffix = {"bare": "", "string": "STRING"}[form]
container = os.path.join(tree, "Apps", "group.net.whatsapp.WhatsApp.shared")
os.makedirs(container, exist_ok=True)
T0 = 730000000.0  # seconds since 2001
PEER = "4915550101@s.whatsapp.net"
GROUP = "120363-88@g.us"
CALLER = "4915550102@s.whatsapp.net"

con = sqlite3.connect(os.path.join(container, "ChatStorage.sqlite"))
con.executescript(chat_storage.SCHEMA)
con.executemany("INSERT INTO ZWACHATSESSION (Z_PK, ZCONTACTJID, ZPARTNERNAME, ZLASTMESSAGEDATE, ZMESSAGECOUNTER) "
                "VALUES (?, ?, ?, ?, ?)", [(1, PEER, "Pia", T0 + 50, 4), (2, GROUP, "Hikers", T0 + 40, 0)])
con.executemany("INSERT INTO ZWAPROFILEPUSHNAME (ZJID, ZPUSHNAME) VALUES (?, ?)", [(CALLER, "Carlo")])
con.executemany("INSERT INTO ZWAMEDIAITEM (Z_PK, ZMEDIALOCALPATH, ZTHUMBNAILLOCALPATH, ZMOVIEDURATION, ZTITLE, ZFILESIZE) "
                "VALUES (?, ?, ?, ?, ?, ?)",
                [(1, "Media/%s/1/a/IMG_1.jpg" % PEER, None, 0, "Sunset at the lake", 2048),
                 (2, "Media/%s/2/b/VID_1.mp4" % PEER, "Media/%s/2/b/VID_1.thumb" % PEER, 12, "our hike\x00", 4096),
                 (3, "Media/%s/3/c/IMG_2.jpg" % PEER, None, 0, None, 1024)])
con.executemany("INSERT INTO ZWAMESSAGE (Z_PK, ZCHATSESSION, ZISFROMME, ZMESSAGEDATE, ZTEXT, ZMESSAGETYPE, ZSTANZAID, "
                "ZMEDIAITEM) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                [(1, 1, 0, T0 + 10, None, 1, "m1", 1), (2, 1, 1, T0 + 20, None, 2, "m2", 2),
                 (3, 1, 0, T0 + 30, None, 1, "m3", 3), (4, 1, 0, T0 + 40, "plain words", 0, "m4", None)])
con.commit()
con.close()

calls = sqlite3.connect(os.path.join(container, "CallHistory.sqlite"))
calls.executescript("""
CREATE TABLE ZWAAGGREGATECALLEVENT (Z_PK INTEGER PRIMARY KEY, ZGROUPJID{s} TEXT, ZPEERJID{s} TEXT, ZCALLERJID{s} TEXT,
  ZINCOMING INTEGER, ZMISSED INTEGER, ZVIDEO INTEGER);
CREATE TABLE ZWACDCALLEVENT (Z_PK INTEGER PRIMARY KEY, ZAGGREGATECALLEVENT INTEGER, ZCALLIDSTRING TEXT, ZDATE REAL,
  ZDURATION REAL);
""".format(s=suffix))
calls.executemany("INSERT INTO ZWAAGGREGATECALLEVENT VALUES (?, ?, ?, ?, ?, ?, ?)",
                  [(1, None, PEER, PEER, 0, 0, 0), (2, GROUP, None, CALLER, 1, 0, 1), (3, None, None, CALLER, 1, 1, 0)])
calls.executemany("INSERT INTO ZWACDCALLEVENT VALUES (?, ?, ?, ?, ?)",
                  [(1, 1, "c1", T0 + 100, 61.5), (2, 2, "c2", T0 + 200, 300.0), (3, 3, "c3", T0 + 300, 0.0)])
calls.commit()
calls.close()
