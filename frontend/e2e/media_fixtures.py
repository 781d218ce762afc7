#!/usr/bin/python3
"""Writes an extracted backup tree for the browser test of the photos and
voice-memo panes: a photo library (the newer schema) with a live photo whose
clip names H.264, one whose clip is HEVC, a picture without thumbnail, a
video, a HEIC still and many small pictures further down; thumbnails and
pictures made by PIL; two recordings, one a WAV written by Python's wave
module, one whose file is missing.

Usage: media_fixtures.py TREE
"""
import io
import math
import os
import sqlite3
import struct
import sys
import wave

from PIL import Image

K2001 = 978307200


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def picture(fmt, colour, size=(120, 90)):
    buf = io.BytesIO()
    Image.new("RGB", size, colour).save(buf, format=fmt)
    return buf.getvalue()


def box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def clip(codec):
    return box(b"ftyp", b"qt  \0\0\0\0qt  ") + box(b"moov", box(b"trak", b"stsd" + codec + b"\0" * 8))


def main(tree):
    media = os.path.join(tree, "var/mobile/Media")
    dcim = os.path.join(media, "DCIM/100APPLE")
    thumbs = os.path.join(media, "PhotoData/Thumbnails/V2/DCIM/100APPLE")
    write(os.path.join(dcim, "IMG_0001.JPG"), picture("JPEG", (200, 40, 40)))
    write(os.path.join(dcim, "IMG_0001.MOV"), clip(b"avc1"))
    write(os.path.join(thumbs, "IMG_0001.JPG/5003.JPG"), picture("JPEG", (10, 10, 10), (8, 8)))
    write(os.path.join(thumbs, "IMG_0001.JPG/5005.JPG"), picture("JPEG", (220, 50, 50)))
    write(os.path.join(dcim, "IMG_0002.JPG"), picture("JPEG", (40, 160, 40)))
    write(os.path.join(dcim, "IMG_0002.MOV"), clip(b"hvc1"))
    write(os.path.join(thumbs, "IMG_0002.JPG/5005.JPG"), picture("JPEG", (40, 160, 40)))
    write(os.path.join(dcim, "IMG_0003.PNG"), picture("PNG", (40, 40, 200)))
    write(os.path.join(dcim, "IMG_0004.MOV"), clip(b"avc1"))
    write(os.path.join(dcim, "IMG_0005.HEIC"), b"not shown")
    rows = [
        (1, "IMG_0001.JPG", 100, 0, 0, "Beach.JPG", 1000),
        # Taken as HEIC, kept by the device as the JPEG beside it.
        (2, "IMG_0002.JPG", 200, 0, 0, "IMG_0002.HEIC", 2000),
        (3, "IMG_0003.PNG", 300, 0, 0, "", 3000),
        (4, "IMG_0004.MOV", 400, 65.4, 1, "Clip.MOV", 4000),
        (5, "IMG_0005.HEIC", 500, 0, 0, "", 5000),
    ]
    for i in range(6, 86):
        name = "IMG_%04d.PNG" % i
        write(os.path.join(dcim, name), picture("PNG", (i * 3 % 255, 120, 160), (16, 12)))
        rows.append((i, name, 100 * i, 0, 0, "", 100))
    lib = os.path.join(media, "PhotoData/Photos.sqlite")
    os.makedirs(os.path.dirname(lib), exist_ok=True)
    con = sqlite3.connect(lib)
    con.executescript("""
CREATE TABLE ZASSET(Z_PK INTEGER PRIMARY KEY, ZFILENAME TEXT, ZDIRECTORY TEXT, ZDATECREATED REAL,
  ZWIDTH INTEGER, ZHEIGHT INTEGER, ZDURATION REAL, ZKIND INTEGER, ZTRASHEDSTATE INTEGER);
CREATE TABLE ZADDITIONALASSETATTRIBUTES(Z_PK INTEGER PRIMARY KEY, ZASSET INTEGER, ZORIGINALFILENAME TEXT,
  ZORIGINALFILESIZE INTEGER);
""")
    for pk, name, date, duration, kind, original, size in rows:
        con.execute("INSERT INTO ZASSET VALUES(?,?,?,?,?,?,?,?,0)", (pk, name, "DCIM/100APPLE", date, 120, 90, duration, kind))
        con.execute("INSERT INTO ZADDITIONALASSETATTRIBUTES VALUES(?,?,?,?)", (pk, pk, original, size))
    con.commit()
    con.close()

    recordings = os.path.join(tree, "Apps/group.com.apple.VoiceMemos.shared/Recordings")
    os.makedirs(recordings, exist_ok=True)
    rate = 8000
    with wave.open(os.path.join(recordings, "20240101 120000.wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", int(9000 * math.sin(2 * math.pi * 330 * i / rate))) for i in range(rate * 3 // 2)))
    con = sqlite3.connect(os.path.join(recordings, "CloudRecordings.db"))
    con.executescript("""
CREATE TABLE ZFOLDER(Z_PK INTEGER PRIMARY KEY, ZENCRYPTEDNAME TEXT);
CREATE TABLE ZCLOUDRECORDING(Z_PK INTEGER PRIMARY KEY, ZCUSTOMLABEL TEXT, ZENCRYPTEDTITLE TEXT, ZDURATION REAL,
  ZDATE REAL, ZPATH TEXT, ZFOLDER INTEGER);
INSERT INTO ZFOLDER VALUES(1, 'Work');
""")
    con.execute("INSERT INTO ZCLOUDRECORDING VALUES(1, NULL, 'Meeting', 1.5, ?, '20240101 120000.wav', 1)", (725_000_000,))
    con.execute("INSERT INTO ZCLOUDRECORDING VALUES(2, NULL, 'Lost take', 9, ?, 'gone.m4a', NULL)", (724_000_000,))
    con.commit()
    con.close()


if __name__ == "__main__":
    main(sys.argv[1])
