#!/usr/bin/python3
"""Writes a contacts image database with one PIL-made picture per
"key:format" argument and prints {"<key>": sha256 of its bytes}.

Usage: make_avatars.py DB KEY:FORMAT ...   (FORMAT png or jpeg)
"""
import hashlib
import io
import json
import sqlite3
import sys

from PIL import Image

db, specs = sys.argv[1], sys.argv[2:]
con = sqlite3.connect(db)
con.execute("CREATE TABLE ABFullSizeImage(record_id INTEGER, data BLOB)")
out = {}
for n, spec in enumerate(specs):
    key, fmt = spec.split(":")
    buf = io.BytesIO()
    Image.new("RGB", (12 + n, 10), (40 * n % 256, 90, 160)).save(buf, format=fmt.upper())
    data = buf.getvalue()
    con.execute("INSERT INTO ABFullSizeImage VALUES (?, ?)", (int(key), data))
    out[key] = hashlib.sha256(data).hexdigest()
con.commit()
json.dump(out, sys.stdout)
