"""Writes a WhatsApp fixture tree with Python's own sqlite3 and plistlib:
whatsapp_tree.py TREE [binary|xml]. NULLs stand where real databases have
them (the text of media messages, the member of one-to-one chats)."""
import io
import os
import plistlib
import sqlite3
import sys

tree = sys.argv[1]
form = sys.argv[2] if len(sys.argv) > 2 else "binary"
container = os.path.join(tree, "Apps", "group.net.whatsapp.WhatsApp.shared")
os.makedirs(container, exist_ok=True)

PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                    "1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082")
def picture(fmt, colour):
    from PIL import Image
    buf = io.BytesIO()
    Image.new("RGB", (24, 24), colour).save(buf, fmt)
    return buf.getvalue()


JPEG = picture("JPEG", (200, 40, 40))  # pictures every reader opens
WEBP = picture("WEBP", (40, 40, 200))
T0 = 700000000.0  # seconds since 2001

PEER = "4915550001@s.whatsapp.net"
GROUP = "120363-77@g.us"
BULK = "4915550002@s.whatsapp.net"
STAR = "12*@s.whatsapp.net"
OWNER = "4915559999@s.whatsapp.net"


def put(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


con = sqlite3.connect(os.path.join(container, "ChatStorage.sqlite"))
con.executescript("""
CREATE TABLE ZWACHATSESSION (Z_PK INTEGER PRIMARY KEY, ZCONTACTJID TEXT, ZPARTNERNAME TEXT, ZLASTMESSAGEDATE REAL,
  ZMESSAGECOUNTER INTEGER, ZLASTMESSAGETEXT TEXT, ZSESSIONTYPE INTEGER, ZUNREADCOUNT INTEGER);
CREATE TABLE ZWAMESSAGE (Z_PK INTEGER PRIMARY KEY, ZCHATSESSION INTEGER, ZISFROMME INTEGER, ZMESSAGEDATE REAL,
  ZTEXT TEXT, ZMESSAGETYPE, ZGROUPEVENTTYPE INTEGER, ZFROMJID TEXT, ZTOJID TEXT, ZSTANZAID TEXT,
  ZGROUPMEMBER INTEGER, ZMEDIAITEM INTEGER);
CREATE TABLE ZWAMEDIAITEM (Z_PK INTEGER PRIMARY KEY, ZMEDIALOCALPATH TEXT, ZTHUMBNAILLOCALPATH TEXT,
  ZXMPPTHUMBPATH TEXT, ZMOVIEDURATION INTEGER, ZTITLE TEXT, ZFILESIZE INTEGER);
CREATE TABLE ZWAGROUPMEMBER (Z_PK INTEGER PRIMARY KEY, ZMEMBERJID TEXT, ZCONTACTNAME TEXT, ZCHATSESSION INTEGER);
CREATE TABLE ZWAPROFILEPUSHNAME (Z_PK INTEGER PRIMARY KEY, ZJID TEXT, ZPUSHNAME TEXT);
""")
chats = [(1, PEER, "  Anna\u00a0 Peer ", T0 + 100, 12, "\u200flast words\x00", 0),
         (2, GROUP, "Trip \u200e group", T0 + 90, 6, '{"subject":"Alps"}', 1),
         (3, BULK, "   ", T0 + 80, 2101, "bulk 2100", 0),
         (4, STAR, "Star", T0 + 70, 0, None, 0)]
con.executemany("INSERT INTO ZWACHATSESSION (Z_PK, ZCONTACTJID, ZPARTNERNAME, ZLASTMESSAGEDATE, ZMESSAGECOUNTER, "
                "ZLASTMESSAGETEXT, ZSESSIONTYPE) VALUES (?, ?, ?, ?, ?, ?, ?)", chats)
media = [(1, "Media/4915550001@s.whatsapp.net/a/b/IMG_1.jpg", None, None, 0),
         (2, "Media\\4915550001@s.whatsapp.net\\a\\b\\IMG_1.MOV", "Media/thumbs/mov1.jpg", None, 3),
         (3, "Media/x/IMG_2.jpg", None, None, 0),
         (4, "Media/x/IMG_2.mov", None, "Media/thumbs/x2.jpg", 2),
         (5, "Media/x/voice.opus", None, None, 0),
         (6, "Media/x/doc.pdf", None, None, 0),
         (7, "Media/x/IMG_3.jpg", None, None, 0),
         (8, "Media/x/IMG_3.mov", None, None, 4),
         (9, "Media/x/sticker.webp", None, None, 0)]
con.executemany("INSERT INTO ZWAMEDIAITEM (Z_PK, ZMEDIALOCALPATH, ZTHUMBNAILLOCALPATH, ZXMPPTHUMBPATH, ZMOVIEDURATION) "
                "VALUES (?, ?, ?, ?, ?)", media)
con.executemany("INSERT INTO ZWAGROUPMEMBER (Z_PK, ZMEMBERJID, ZCONTACTNAME, ZCHATSESSION) VALUES (?, ?, ?, ?)",
                [(1, "4915550003@s.whatsapp.net", "Contact Carl", 2), (2, "4915550004@s.whatsapp.net", "Dora", 2),
                 (3, "4915550005@s.whatsapp.net", "", 2)])
con.executemany("INSERT INTO ZWAPROFILEPUSHNAME (ZJID, ZPUSHNAME) VALUES (?, ?)",
                [("4915550003@s.whatsapp.net", "Carl Push"), (PEER, "Anna Push"), ("4915550006@s.whatsapp.net", "")])

M = "INSERT INTO ZWAMESSAGE (Z_PK, ZCHATSESSION, ZISFROMME, ZMESSAGEDATE, ZTEXT, ZMESSAGETYPE, ZGROUPEVENTTYPE, " \
    "ZSTANZAID, ZGROUPMEMBER, ZMEDIAITEM) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
rows = [
    # the one-to-one chat, oldest first
    (1, 1, 0, T0 + 1, "hello\x00\x00", 0, None, "s1", None, None),
    (2, 1, 1, T0 + 2, "\u200e\ufeffreply", 0, None, "s2", None, None),
    (3, 1, 0, T0 + 10, None, 1, None, "s3", None, 1),
    (4, 1, 0, T0 + 15, None, 2, None, "s4", None, 2),      # 5 s after the image: a live photo
    (5, 1, 0, T0 + 20, None, 1, None, "s5", None, 3),
    (6, 1, 0, T0 + 26, None, 2, None, "s6", None, 4),      # 6 s: separate
    (7, 1, 0, T0 + 30, None, 3, None, "s7", None, 5),
    (8, 1, 0, T0 + 31, None, 10, None, "s8", None, None),  # never shown
    (9, 1, 0, T0 + 32, None, 76, None, "s9", None, None),
    (10, 1, 1, T0 + 40, None, 59, None, "call-1", None, None),
    (11, 1, 0, T0 + 41, None, 59, None, "call-none", None, None),
    (12, 1, 0, T0 + 42, "bad type", "not a number", None, "s12", None, None),  # unreadable
    (13, 1, 0, T0 + 43, None, 0, None, "s13", None, 6),    # no text, a file
    (14, 1, 0, T0 + 44, None, 0, None, "s14", None, None), # nothing: dropped
    (15, 1, 0, T0 + 45, "sticker text", 15, None, "s15", None, None),
    (16, 1, 0, T0 + 46, None, 15, None, "s16", None, 9),
    (17, 1, 0, T0 + 50, None, 1, None, "s17", None, 7),
    (18, 1, 0, T0 + 52, None, 2, None, "s18", None, 8),    # clip length 4: separate
    # the group
    (101, 2, 0, T0 + 60, "from carl", 0, None, "g1", 1, None),
    (102, 2, 0, T0 + 61, "from dora", 0, None, "g2", 2, None),
    (103, 2, 1, T0 + 62, "mine", 0, None, "g3", None, None),
    (104, 2, 0, T0 + 63, '{"subject": "  Alps  "}', 6, 12, "g4", None, None),
    (105, 2, 0, T0 + 64, "not json", 6, 12, "g5", None, None),
    (106, 2, 0, T0 + 65, None, 6, 15, "g6", 1, None),
    (107, 2, 0, T0 + 66, None, 6, 15, "g7", 3, None),      # no push name, no contact name: the user part
    (108, 2, 0, T0 + 67, None, 6, 15, "g8", None, None),   # no member: dropped
    (109, 2, 0, T0 + 68, None, 6, 2, "g9", None, None),    # another event: dropped
    (110, 2, 0, T0 + 69, "from nobody", 0, None, "g10", 3, None),
    (200, 4, 0, T0 + 70, None, 6, 15, "t1", 1, None),
]
for i in range(2100):
    rows.append((1000 + i, 3, i % 3 == 0, T0 + 1000 + i, "bulk %d" % i, 0, None, "b%d" % i, None, None))
con.executemany(M, rows)
con.commit()
con.close()

calls = sqlite3.connect(os.path.join(container, "CallHistory.sqlite"))
calls.executescript("""
CREATE TABLE ZWAAGGREGATECALLEVENT (Z_PK INTEGER PRIMARY KEY, ZGROUPJID TEXT, ZPEERJID TEXT, ZCALLERJID TEXT,
  ZINCOMING INTEGER, ZMISSED INTEGER, ZVIDEO INTEGER);
CREATE TABLE ZWACDCALLEVENT (Z_PK INTEGER PRIMARY KEY, ZAGGREGATECALLEVENT INTEGER, ZCALLIDSTRING TEXT, ZDATE REAL,
  ZDURATION REAL);
""")
calls.execute("INSERT INTO ZWAAGGREGATECALLEVENT VALUES (1, NULL, ?, ?, 1, 0, 1)", (PEER, PEER))
calls.execute("INSERT INTO ZWACDCALLEVENT VALUES (1, 1, 'call-1', ?, 30.7)", (T0 + 40,))
calls.commit()
calls.close()

# Pictures and media files.
prof = os.path.join(container, "Media", "Profile")
put(os.path.join(prof, "4915550001-200.jpg"), b"not an image")
put(os.path.join(prof, "4915550001-300.jpg"), PNG)
put(os.path.join(prof, "4915550001.jpg"), JPEG)
put(os.path.join(prof, "123-1.jpg"), PNG)  # must not answer for "12*"
put(os.path.join(prof, "4915559999.thumb"), JPEG)
msg = os.path.join(container, "Message")
put(os.path.join(msg, "Media/4915550001@s.whatsapp.net/a/b/IMG_1.jpg"), PNG)
put(os.path.join(msg, "Media/thumbs/x2.jpg"), JPEG)
put(os.path.join(msg, "Media/x/voice.opus"), b"OggS\x00opus")
put(os.path.join(msg, "Media/x/VOICE.M4A"), b"m4a bytes")
put(os.path.join(msg, "Media/x/voice.amr"), b"#!AMR")
put(os.path.join(msg, "Media/4915550001@s.whatsapp.net/a/b/IMG_1.MOV"), b"\x00\x00\x00\x14ftypqt  clip one")
put(os.path.join(msg, "Media/x/IMG_2.mov"), b"\x00\x00\x00\x14ftypqt  clip two")
put(os.path.join(msg, "Media/x/doc.pdf"), b"%PDF-1.4 document")
put(os.path.join(msg, "Media/x/sticker.webp"), WEBP)
put(os.path.join(prof, "4915550003.jpg"), PNG)
put(os.path.join(tree, "Apps", "outside.jpg"), PNG)

prefs = {"OwnJabberID": " " + OWNER + " ", "LastOwnJabberID": OWNER, "Other": 1}
fmt = plistlib.FMT_XML if form == "xml" else plistlib.FMT_BINARY
put(os.path.join(container, "Library", "Preferences", "group.net.whatsapp.WhatsApp.shared.plist"),
    plistlib.dumps(prefs, fmt=fmt))
lid = sqlite3.connect(os.path.join(container, "LID.sqlite"))
lid.executescript("CREATE TABLE ZWALIDMAPPING (ZPHONENUMBER TEXT, ZLID TEXT);"
                  "INSERT INTO ZWALIDMAPPING VALUES ('4915559999', '88001@lid');")
lid.commit()
lid.close()
photos = sqlite3.connect(os.path.join(container, "ProfilePictures.sqlite"))
photos.executescript("CREATE TABLE ZWAPROFILEPICTURE (ZJID TEXT, ZIMAGEDATA BLOB);")
photos.execute("INSERT INTO ZWAPROFILEPICTURE VALUES ('88001@lid', ?)", (PNG,))
photos.commit()
photos.close()
