#!/usr/bin/python3
"""Writes PIL-made pictures and prints {"<path>": sha256 of its bytes}.

Usage: make_pictures.py PATH:FORMAT:WIDTH ...   (FORMAT PNG or JPEG)
"""
import hashlib
import io
import json
import os
import sys

from PIL import Image

out = {}
for n, spec in enumerate(sys.argv[1:]):
    path, fmt, width = spec.rsplit(":", 2)
    buf = io.BytesIO()
    Image.new("RGB", (int(width), 10), (30 * n % 256, 120, 90)).save(buf, format=fmt)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(buf.getvalue())
    out[path] = hashlib.sha256(buf.getvalue()).hexdigest()
json.dump(out, sys.stdout)
