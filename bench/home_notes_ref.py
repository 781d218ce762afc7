#!/usr/bin/python3
"""Fixtures and Python references of the notes and home-screen benchmarks.
The references read one line per round from stdin and answer with seconds.
  home_notes_ref.py make-notes DB N ENCODER   N notes, bodies of 20 kinds encoded
                                              by the notes tests' protobuf encoder
  home_notes_ref.py notes DB                  per round: every note row with its
                                              body read by sqlite3, bodies inflated by zlib
  home_notes_ref.py make-icons PLIST PAGES    a binary icon state of PAGES pages
  home_notes_ref.py plist PLIST               per round: plistlib.load
  home_notes_ref.py make-photo PNG W H        a photo-like picture by PIL"""
import json
import os
import plistlib
import random
import sqlite3
import subprocess
import sys
import time
import zlib

K2001 = 978307200


def make_notes(db, n, encoder):
    rng = random.Random(18)
    words = ["trail", "river", "camp", "ticket", "ferry", "maps", "lunch", "garage", "call", "pack", "boots"]
    bodies = []
    for k in range(20):
        paragraphs = [" ".join(rng.choice(words) for _ in range(rng.randint(4, 18))) + "\n" for _ in range(8 + k)]
        text = "".join(paragraphs)
        runs = []
        for i, p in enumerate(paragraphs):
            style = [0, 1, 100, 103, 4, None][i % 6]
            run = {"length": len(p)}
            if style is not None:
                run["style"] = {"style": style}
                if style == 103:
                    run["style"]["checklist"] = {"uuid": "AQ==", "done": i % 2}
            if i % 4 == 1:
                run["font"] = {"hints": 1}
            runs.append(run)
        message = {"document": {"note": {"text": text, "runs": runs}}}
        out = subprocess.run(["/usr/bin/python3", encoder, "body", "gzip", json.dumps(message)], check=True,
                             capture_output=True, text=True).stdout.strip()
        bodies.append(bytes.fromhex(out))
    sys.path.insert(0, os.path.dirname(encoder))
    from note_store import SCHEMA
    con = sqlite3.connect(db)
    con.executescript(SCHEMA)
    con.executemany("INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, ZTITLE1, ZSNIPPET, ZMODIFICATIONDATE1, ZNOTEDATA)"
                    " VALUES (?, ?, ?, ?, ?)",
                    ((i, f"Note {i}", "snippet", 700000000 + i, i) for i in range(1, n + 1)))
    con.executemany("INSERT INTO ZICNOTEDATA VALUES (?, ?, ?)", ((i, i, bodies[i % 20]) for i in range(1, n + 1)))
    con.commit()
    con.close()


def notes(db):
    for _ in sys.stdin:
        t = time.perf_counter()
        con = sqlite3.connect("file:" + db + "?mode=ro", uri=True)
        out = []
        for pk, title, snippet, modified, data in con.execute(
                "SELECT n.Z_PK, n.ZTITLE1, n.ZSNIPPET, n.ZMODIFICATIONDATE1, d.ZDATA FROM ZICCLOUDSYNCINGOBJECT n"
                " JOIN ZICNOTEDATA d ON d.ZNOTE = n.Z_PK WHERE n.ZTITLE1 IS NOT NULL ORDER BY n.Z_PK"):
            out.append((pk, title, snippet, int(modified) + K2001, zlib.decompress(data, 47)))
        con.close()
        assert out
        print(time.perf_counter() - t, flush=True)


def make_icons(path, pages):
    rng = random.Random(40)
    entry = lambda i: f"com.example.app{i}"
    lists = []
    for p in range(pages):
        page = []
        for k in range(24):
            i = p * 24 + k
            if k == 5:
                page.append({"displayName": f"Folder {p}", "listType": "folder",
                             "iconLists": [[entry(i * 10 + j) for j in range(9)], [entry(i * 10 + 9)]]})
            elif k == 0 and p % 3 == 0:
                page.append({"iconType": "custom", "gridSize": rng.choice(["small", "medium", "large"]),
                             "containerBundleIdentifier": "com.apple.weather", "widgetIdentifier": "forecast",
                             "uniqueIdentifier": f"W-{p}"})
            else:
                page.append(entry(i))
        lists.append(page)
    with open(path, "wb") as f:
        plistlib.dump({"buttonBar": [entry(9000 + j) for j in range(4)], "iconLists": lists}, f, fmt=plistlib.FMT_BINARY)


def load_plist(path):
    for _ in sys.stdin:
        t = time.perf_counter()
        with open(path, "rb") as f:
            assert plistlib.load(f)
        print(time.perf_counter() - t, flush=True)


def make_photo(path, w, h):
    from PIL import Image
    img = Image.linear_gradient("L").resize((w, h)).convert("RGB")
    # Smooth detail, as in a photo: noise drawn small and enlarged.
    noise = Image.effect_noise((w // 8, h // 8), 60).resize((w, h), Image.BICUBIC).convert("RGB")
    Image.blend(img, noise, 0.4).save(path)


if __name__ == "__main__":
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "make-notes":
        make_notes(args[0], int(args[1]), args[2])
    elif cmd == "notes":
        notes(args[0])
    elif cmd == "make-icons":
        make_icons(args[0], int(args[1]))
    elif cmd == "plist":
        load_plist(args[0])
    elif cmd == "make-photo":
        make_photo(args[0], int(args[1]), int(args[2]))
