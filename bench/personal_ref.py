#!/usr/bin/python3
"""The Python references of the keychain and health benchmarks. Each reads
one line per round from stdin and answers with its seconds for that round.
  personal_ref.py keychain RECORD TREE PASSWORD
      the keybag unlocked once (python3-cryptography, hashlib); per round every
      genp item's key unwrapped, its body decrypted (AES-CTR from 00..01) and
      its DER attributes read into a dictionary
  personal_ref.py health DB_FOLDER TYPE
      per round the type's samples read with sqlite3, ranked by source, the
      300-second slot de-duplication, then count, sum and duration per local
      day (TZ), newest first, dumped as JSON
  personal_ref.py make-health DB_FOLDER N
      writes both health databases: N step samples (type 7) of two sources,
      one a minute, every other one overlapping its neighbour's slot"""
import json
import math
import os
import plistlib
import sqlite3
import struct
import sys
import time

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.keywrap import aes_key_unwrap
import hashlib


def tlv(data):
    i = 0
    while i + 8 <= len(data):
        tag, n = data[i:i + 4].decode("latin-1"), struct.unpack(">I", data[i + 4:i + 8])[0]
        yield tag, data[i + 8:i + 8 + n]
        i += 8 + n


def class_keys(record, password):
    manifest = plistlib.load(open(os.path.join(record, "Manifest.plist"), "rb"))
    fields, classes, current = {}, {}, None
    for tag, value in tlv(manifest["BackupKeyBag"]):
        if tag == "UUID" and "SALT" in fields:
            current = {}
        if current is None:
            fields[tag] = value
        else:
            current[tag] = value
            if "CLAS" in current and "WPKY" in current:
                classes[struct.unpack(">I", current["CLAS"])[0]] = current["WPKY"]
    dpic = struct.unpack(">I", fields["DPIC"])[0]
    it = struct.unpack(">I", fields["ITER"])[0]
    first = hashlib.pbkdf2_hmac("sha256", password.encode(), fields["DPSL"], dpic, 32)
    key = hashlib.pbkdf2_hmac("sha1", first, fields["SALT"], it, 32)
    return {c: aes_key_unwrap(key, w) for c, w in classes.items()}


def der(data, i):
    tag, n = data[i], data[i + 1]
    i += 2
    if n & 0x80:
        k = n & 0x7F
        n = int.from_bytes(data[i:i + k], "big")
        i += k
    return tag, data[i:i + n], i + n


def attributes(plain):
    _, body, _ = der(plain, 0)
    out, i = {}, 0
    while i < len(body):
        _, pair, i = der(body, i)
        _, key, j = der(pair, 0)
        _, value, _ = der(pair, j)
        out[key.decode()] = value
    return out


def keychain(record, tree, password):
    keys = class_keys(record, password)
    root = plistlib.load(open(os.path.join(tree, "var/Keychains/keychain-backup.plist"), "rb"))
    items = root["genp"]
    for _ in sys.stdin:
        t = time.perf_counter()
        out = []
        for item in items:
            data = item["v_Data"]
            _, cls, wl = struct.unpack("<III", data[:12])
            item_key = aes_key_unwrap(keys[cls], data[12:12 + wl])
            dec = Cipher(algorithms.AES(item_key), modes.CTR(b"\0" * 15 + b"\x01")).decryptor()
            attrs = attributes(dec.update(data[12 + wl:-16]) + dec.finalize())
            out.append({k: attrs.get(k, b"").decode("utf-8", "replace") for k in ("svce", "acct", "labl", "agrp", "v_Data")})
        assert len(out) == len(items)
        print(time.perf_counter() - t, flush=True)


SLOT = 300.0
UNRANKED = 1048576


def health(folder, data_type):
    time.tzset()
    rank_of = {}
    src = sqlite3.connect("file:" + os.path.join(folder, "healthdb.sqlite") + "?mode=ro", uri=True)
    for t, s in src.execute("SELECT data_type, source_id FROM source_order ORDER BY data_type, priority"):
        rank_of.setdefault(t, {}).setdefault(s, len(rank_of[t]))
    src.close()
    for _ in sys.stdin:
        t0 = time.perf_counter()
        con = sqlite3.connect("file:" + os.path.join(folder, "healthdb_secure.sqlite") + "?mode=ro", uri=True)
        provenance = dict(con.execute("SELECT ROWID, source_id FROM data_provenances"))
        ranks = rank_of.get(data_type, {})
        rows = con.execute(
            "SELECT s.start_date, s.end_date, q.quantity, IFNULL(o.provenance, 0) FROM samples s"
            " JOIN quantity_samples q ON q.data_id = s.data_id LEFT JOIN objects o ON o.data_id = s.data_id"
            " WHERE s.data_type = ? ORDER BY s.start_date", (data_type,)).fetchall()
        con.close()
        best = {}
        ranked = []
        for start, end, value, prov in rows:
            r = ranks.get(provenance.get(prov), UNRANKED) if prov in provenance else UNRANKED
            first, last = math.floor(start / SLOT), math.floor((end - 1e-6) / SLOT)
            ranked.append((start, end, value, r, first, last))
            for s in range(first, last + 1):
                if best.get(s, UNRANKED + 1) > r:
                    best[s] = r
        days = {}
        for start, end, value, r, first, last in ranked:
            if any(best[s] < r for s in range(first, last + 1)):
                continue
            key = time.strftime("%Y-%m-%d", time.localtime(int(start) + 978307200))
            d = days.setdefault(key, [0, 0.0, 0.0])
            d[0] += 1
            d[1] += value
            d[2] += max(0.0, end - start)
        points = [{"Date": k, "Count": v[0], "Sum": v[1], "DurationSec": v[2]} for k, v in sorted(days.items(), reverse=True)]
        json.dumps({"DataType": data_type, "Points": points})
        print(time.perf_counter() - t0, flush=True)


def make_health(folder, n):
    os.makedirs(folder, exist_ok=True)
    src = sqlite3.connect(os.path.join(folder, "healthdb.sqlite"))
    src.executescript("""
CREATE TABLE sources(ROWID INTEGER PRIMARY KEY, uuid BLOB, bundle_id TEXT, name TEXT, product_type TEXT,
  local_device INTEGER, deleted INTEGER);
CREATE TABLE source_order(data_type INTEGER, source_id INTEGER, priority INTEGER);
INSERT INTO sources VALUES(1, NULL, 'phone', 'Phone', NULL, 1, 0), (2, NULL, 'watch', 'Watch', NULL, 0, 0);
INSERT INTO source_order VALUES(7, 2, 0), (7, 1, 1);
""")
    src.commit()
    src.close()
    con = sqlite3.connect(os.path.join(folder, "healthdb_secure.sqlite"))
    con.executescript("""
CREATE TABLE samples(data_id INTEGER PRIMARY KEY, start_date REAL, end_date REAL, data_type INTEGER);
CREATE TABLE quantity_samples(data_id INTEGER PRIMARY KEY, quantity REAL, original_quantity REAL, original_unit INTEGER);
CREATE TABLE objects(data_id INTEGER PRIMARY KEY, uuid BLOB, provenance INTEGER, type INTEGER, creation_date REAL);
CREATE TABLE data_provenances(ROWID INTEGER PRIMARY KEY, source_id INTEGER, origin_product_type TEXT,
  source_version TEXT, tz_name TEXT);
INSERT INTO data_provenances(ROWID, source_id) VALUES(1, 1), (2, 2);
""")
    start = 700000000.0
    con.executemany("INSERT INTO samples VALUES(?, ?, ?, 7)",
                    ((i, start + i * 45.0, start + i * 45.0 + 50.0) for i in range(1, n + 1)))
    con.executemany("INSERT INTO quantity_samples VALUES(?, ?, NULL, NULL)", ((i, float(i % 90)) for i in range(1, n + 1)))
    con.executemany("INSERT INTO objects VALUES(?, NULL, ?, 1, 0)", ((i, 1 + i % 2) for i in range(1, n + 1)))
    con.commit()
    con.close()


if __name__ == "__main__":
    if sys.argv[1] == "make-health":
        make_health(sys.argv[2], int(sys.argv[3]))
    elif sys.argv[1] == "keychain":
        keychain(*sys.argv[2:5])
    else:
        health(sys.argv[2], int(sys.argv[3]))
