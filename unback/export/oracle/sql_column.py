#!/usr/bin/python3
"""Runs an exported SQL script in a private PostgreSQL 15 server and prints
one column of a table, in row order, as a JSON list:
sql_column.py SCRIPT TABLE COLUMN."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import table_export_oracle as base  # noqa: E402

script, table, column = sys.argv[1:4]
work = tempfile.mkdtemp(prefix="tobrin-sql-column-")
pg = None
try:
    pg = base.Postgres(os.path.join(work, "pg"))
    ran = pg.psql("-f", script)
    if ran.returncode != 0:
        sys.exit("psql: " + ran.stderr.decode(errors="replace"))
    got = pg.psql("-At", "-c", 'SELECT coalesce(json_agg("%s" ORDER BY ctid), \'[]\') FROM "%s"' % (column, table))
    if got.returncode != 0:
        sys.exit("query: " + got.stderr.decode(errors="replace"))
    json.dump(json.loads(got.stdout.decode("utf-8")), sys.stdout)
finally:
    if pg:
        pg.stop()
    shutil.rmtree(work, ignore_errors=True)
