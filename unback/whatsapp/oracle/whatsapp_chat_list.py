"""Chat databases for the chat list, written with Python's sqlite3 as a device
lays them out, without an index on ZWAMESSAGE:
  whatsapp_chat_list.py cases TREE          chats whose last message is decided
      by equal dates, NULL, text and blob dates, and a chat without messages;
      prints one line per chat in list order: its JID and its last message's type
  whatsapp_chat_list.py bulk TREE CHATS N   CHATS chats sharing N plain messages,
      each with a profile picture
The expected last message of a chat is the one SQLite orders first by date
and key, both descending."""
import json
import os
import sqlite3
import sys

import chat_storage

kind, tree = sys.argv[1], sys.argv[2]
container = os.path.join(tree, "Apps", "group.net.whatsapp.WhatsApp.shared")
os.makedirs(container)
con = sqlite3.connect(os.path.join(container, "ChatStorage.sqlite"))
con.executescript(chat_storage.SCHEMA)
subject = json.dumps({"subject": "Trip"})


def session(pk, jid, date):
    con.execute("INSERT INTO ZWACHATSESSION VALUES (?, ?, ?, ?, 3, ?, 0, 0)", (pk, jid, "Chat %d" % pk, date, subject))


def message(pk, chat, date, mtype, event=None):
    con.execute("INSERT INTO ZWAMESSAGE (Z_PK, ZCHATSESSION, ZMESSAGEDATE, ZTEXT, ZMESSAGETYPE, ZGROUPEVENTTYPE) "
                "VALUES (?, ?, ?, 't', ?, ?)", (pk, chat, date, mtype, event))


if kind == "cases":
    chats = [(1, "ties@s.whatsapp.net"), (2, "nulls@s.whatsapp.net"), (3, "text@s.whatsapp.net"),
             (4, "blob@s.whatsapp.net"), (5, "empty@s.whatsapp.net"), (6, "1203-1@g.us"), (7, "later@s.whatsapp.net")]
    for pk, jid in chats:
        session(pk, jid, 700000000 - pk)
    # Keys out of order and other chats' rows in between, as a device's table has them.
    rows = [
        (40, 1, 500.0, 1), (12, 1, 500.0, 2), (41, 1, 499.0, 3),  # equal dates: the greater key
        (13, 2, None, 1), (42, 2, 10.0, 3), (14, 2, None, 2),  # NULL sorts below every number
        (15, 3, 900.0, 1), (43, 3, "x", 15), (16, 3, 1e9, 2),  # a text sorts above every number
        (17, 4, "zzz", 1), (44, 4, b"\x00", 11), (18, 4, 5.0, 2),  # a blob above texts
        (19, 6, 100.0, 0), (45, 6, 200.0, 6, 12), (20, 6, 150.0, 1),  # a group's subject event
        (21, 7, 5.0, 1), (46, 7, 5, 3),  # an integer date equal to a real one: the key decides
    ]
    for r in rows:
        message(*r)
    con.commit()
    for pk, jid in con.execute("SELECT Z_PK, ZCONTACTJID FROM ZWACHATSESSION ORDER BY ZLASTMESSAGEDATE DESC, Z_PK"):
        last = con.execute("SELECT ZMESSAGETYPE FROM ZWAMESSAGE WHERE ZCHATSESSION = ? "
                           "ORDER BY ZMESSAGEDATE DESC, Z_PK DESC LIMIT 1", (pk,)).fetchone()
        print(jid, last[0] if last else 0)
elif kind == "bulk":
    chats, n = int(sys.argv[3]), int(sys.argv[4])
    for pk in range(1, chats + 1):
        session(pk, "49155%05d@s.whatsapp.net" % pk, 700000000 + pk)
    con.executemany("INSERT INTO ZWAMESSAGE (Z_PK, ZCHATSESSION, ZISFROMME, ZMESSAGEDATE, ZTEXT, ZMESSAGETYPE) "
                    "VALUES (?, ?, ?, ?, 'hello', 0)", [(k, 1 + k % chats, k % 2, 600000000.0 + k) for k in range(1, n + 1)])
    con.commit()
    profile = os.path.join(container, "Media", "Profile")
    os.makedirs(profile)
    for pk in range(1, chats + 1):
        with open(os.path.join(profile, "49155%05d-1.jpg" % pk), "wb") as f:
            f.write(b"\xff\xd8\xff\xe0\x00\x10JFIF\x00" + bytes(200) + b"\xff\xd9")
con.close()
