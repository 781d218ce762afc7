"""Writes a fixture database with Python's own sqlite3: make_db.py PATH SQL."""
import os
import sqlite3
import sys

path, script = sys.argv[1], sys.argv[2]
os.makedirs(os.path.dirname(path), exist_ok=True)
con = sqlite3.connect(path)
con.executescript(script)
con.commit()
con.close()
