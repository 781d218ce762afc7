#!/usr/bin/python3
"""Reads table exports back with independent readers and prints them as JSON:
read_exports.py FORMAT FILE... with FORMAT csv (Python's csv module), json
(Python's json module) or sql (each script run by psql into a private
PostgreSQL 15 server on a temporary data folder). Prints one
{"headers": [...], "rows": [[...], ...]} per file, in order: the column
labels (JSON also gives its "keys"), the column names of SQL; a cell that
the SQL script leaves NULL reads as ""."""
import csv
import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../unback/export/oracle"))


def read_csv(path):
    with open(path, newline="", encoding="utf-8-sig") as f:
        rows = list(csv.reader(f))
    return {"headers": rows[0] if rows else [], "rows": rows[1:]}


def read_json(path):
    doc = json.load(open(path, encoding="utf-8"))
    keys = [c["key"] for c in doc["columns"]]
    return {"headers": [c["label"] for c in doc["columns"]], "keys": keys,
            "rows": [[r[k] for k in keys] for r in doc["rows"]]}


def read_sql(paths):
    from table_export_oracle import Postgres
    work = tempfile.mkdtemp(prefix="tobrin-read-exports-")
    pg = None
    out = []
    try:
        pg = Postgres(os.path.join(work, "pg"))
        for path in paths:
            ran = pg.psql("-f", path)
            if ran.returncode != 0:
                sys.exit("%s: psql: %s" % (path, ran.stderr.decode(errors="replace")))
            table = pg.psql("-At", "-c", "SELECT table_name FROM information_schema.tables WHERE table_schema = 'public'")
            name = table.stdout.decode().strip()
            cols = pg.psql("-At", "-c", "SELECT json_agg(column_name::text ORDER BY ordinal_position) FROM "
                           "information_schema.columns WHERE table_name = '%s'" % name)
            keys = json.loads(cols.stdout.decode())
            got = pg.psql("-At", "-c", 'SELECT coalesce(json_agg(json_build_array(%s) ORDER BY ctid), \'[]\') FROM "%s"'
                          % (", ".join('"%s"' % k for k in keys), name))
            rows = [["" if v is None else v for v in r] for r in json.loads(got.stdout.decode("utf-8"))]
            out.append({"headers": keys, "rows": rows})
            pg.psql("-c", 'DROP TABLE "%s"' % name)
    finally:
        if pg:
            pg.stop()
        shutil.rmtree(work, ignore_errors=True)
    return out


def main():
    fmt, paths = sys.argv[1], sys.argv[2:]
    if fmt == "sql":
        out = read_sql(paths)
    else:
        out = [(read_csv if fmt == "csv" else read_json)(p) for p in paths]
    print(json.dumps(out, ensure_ascii=False))


main()
