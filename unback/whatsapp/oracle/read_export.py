"""Reads an exported chat table or document with Python's own modules and
prints JSON: read_export.py csv|txt|json FILE. CSV and TXT must begin with a
byte-order mark; TXT rows end with CR LF and split on tabs."""
import csv
import io
import json
import sys

kind, path = sys.argv[1], sys.argv[2]
raw = open(path, "rb").read()
if kind == "json":
    json.dump(json.loads(raw.decode("utf-8")), sys.stdout)
    sys.exit(0)
if not raw.startswith(b"\xef\xbb\xbf"):
    sys.exit("no byte-order mark")
text = raw[3:].decode("utf-8")
if kind == "csv":
    rows = list(csv.reader(io.StringIO(text, newline="")))
else:
    if text and not text.endswith("\r\n"):
        sys.exit("a text row without CR LF")
    rows = [line.split("\t") for line in text.split("\r\n")[:-1]]
json.dump(rows, sys.stdout)
