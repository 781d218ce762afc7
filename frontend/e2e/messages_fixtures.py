#!/usr/bin/python3
"""Writes an extracted backup tree for the messages tab's browser test: a
message database (sqlite3) with two conversations, one holding a link with
a preview card (a keyed archive by plistlib, its picture a JPEG attachment),
a HEIC photo (heif-enc from a PIL picture) and a WAV recording (wave), and
an older group chat in which both of them and a third member write.

Usage: messages_fixtures.py TREE
"""
import io
import os
import plistlib
import sqlite3
import subprocess
import sys
import wave

from PIL import Image

NS = 1_000_000_000
BASE = 760_000_000  # seconds after 2001-01-01


def archive(objects):
    return plistlib.dumps({"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": plistlib.UID(1)},
                           "$objects": ["$null"] + objects}, fmt=plistlib.FMT_BINARY)


def main(tree):
    att = os.path.join(tree, "var/mobile/Library/SMS/Attachments/e2")
    os.makedirs(att, exist_ok=True)
    icon = io.BytesIO()
    Image.new("RGB", (120, 60), (30, 140, 220)).save(icon, format="JPEG")
    with open(os.path.join(att, "card.jpg"), "wb") as f:
        f.write(icon.getvalue())
    src = os.path.join(att, "photo.png")
    img = Image.new("RGB", (160, 120))
    px = img.load()
    for y in range(120):
        for x in range(160):
            px[x, y] = (x * 255 // 159, y * 255 // 119, 90)
    img.save(src)
    subprocess.run(["/usr/bin/heif-enc", "-q", "80", "-o", os.path.join(att, "IMG_0001.HEIC"), src], check=True,
                   stdout=subprocess.DEVNULL)
    os.remove(src)
    with wave.open(os.path.join(att, "memo.wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(bytes(2 * 8000))  # one second of silence

    card = archive([
        {"richLinkMetadata": plistlib.UID(2)},
        {"title": "Example page", "URL": plistlib.UID(3), "image": plistlib.UID(4)},
        {"NS.relative": "https://www.example.com/page"},
        {"richLinkImageAttachmentSubstituteIndex": 0},
    ])
    path = os.path.join(tree, "var/mobile/Library/SMS/sms.db")
    con = sqlite3.connect(path)
    con.executescript("""
CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT, service TEXT);
CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, chat_identifier TEXT, display_name TEXT);
CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);
CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER);
CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, attributedBody BLOB, date INTEGER, is_from_me INTEGER,
  service TEXT, handle_id INTEGER, destination_caller_id TEXT, balloon_bundle_id TEXT, payload_data BLOB);
CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY, filename TEXT, mime_type TEXT, attribution_info BLOB,
  is_sticker INTEGER);
INSERT INTO handle VALUES (1, '+1 555 0100', 'iMessage'), (2, 'bob@example.com', 'iMessage'),
  (3, 'carol@example.com', 'iMessage');
INSERT INTO chat VALUES (1, 'chat612047918366', 'Hiking');
""")
    rows = [
        (1, "Hello there", BASE, 0, 1, None, None),
        (2, "https://www.example.com/page", BASE + 60, 1, 1, "com.apple.messages.URLBalloonProvider", card),
        (3, None, BASE + 120, 0, 1, None, None),
        (4, None, BASE + 180, 0, 1, None, None),
        (5, "See you <soon> & later", BASE - 3600, 0, 2, None, None),
        (6, "Who is in for Saturday?", BASE - 7200, 1, 0, None, None),
        (7, "Me!", BASE - 7140, 0, 1, None, None),
        (8, "Count me in", BASE - 7080, 0, 2, None, None),
        (9, "Me too", BASE - 7020, 0, 3, None, None),
    ]
    for rowid, text, seconds, from_me, handle, ext, payload in rows:
        con.execute("INSERT INTO message VALUES (?, ?, NULL, ?, ?, 'iMessage', ?, 'me@example.com', ?, ?)",
                    (rowid, text, seconds * NS, from_me, handle, ext, payload))
    con.executemany("INSERT INTO attachment (ROWID, filename, mime_type) VALUES (?, ?, ?)", [
        (10, "~/Library/SMS/Attachments/e2/card.jpg", "image/jpeg"),
        (11, "~/Library/SMS/Attachments/e2/IMG_0001.HEIC", "image/heic"),
        (12, "~/Library/SMS/Attachments/e2/memo.wav", "audio/x-wav"),
    ])
    con.executemany("INSERT INTO message_attachment_join VALUES (?, ?)", [(2, 10), (3, 11), (4, 12)])
    con.executemany("INSERT INTO chat_message_join VALUES (1, ?)", [(6,), (7,), (8,), (9,)])
    con.commit()
    con.close()


if __name__ == "__main__":
    main(sys.argv[1])
