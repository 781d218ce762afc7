"""Runs one query with Python's sqlite3 and prints the rows as JSON:
query.py DB SQL [PARAM...] (integer-looking parameters bound as integers;
blobs as lists of byte values)."""
import json
import sqlite3
import sys

path, sql, params = sys.argv[1], sys.argv[2], sys.argv[3:]
values = [int(p) if p.lstrip("-").isdigit() else p for p in params]
con = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
rows = [[list(v) if isinstance(v, bytes) else v for v in row] for row in con.execute(sql, values)]
print(json.dumps(rows))
