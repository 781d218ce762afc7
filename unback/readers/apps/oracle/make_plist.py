#!/usr/bin/python3
"""Writes a property list from JSON, with Python's plistlib.

usage: make_plist.py OUT binary|xml JSON
Objects {"$data": base64} become bytes, {"$real": x} a real.
"""
import base64
import json
import plistlib
import sys


def convert(v):
    if isinstance(v, dict):
        if set(v) == {"$data"}:
            return base64.b64decode(v["$data"])
        if set(v) == {"$real"}:
            return float(v["$real"])
        return {k: convert(x) for k, x in v.items()}
    if isinstance(v, list):
        return [convert(x) for x in v]
    return v


out, form, text = sys.argv[1:4]
fmt = plistlib.FMT_BINARY if form == "binary" else plistlib.FMT_XML
with open(out, "wb") as f:
    plistlib.dump(convert(json.loads(text)), f, fmt=fmt, sort_keys=False)
