#!/usr/bin/python3
"""Reads the table exports back with independent readers: Python's csv and
json modules, PostgreSQL 15 (a private server on a temporary data folder,
run as an unprivileged user) and SQLite. Each value must come back as the
table held it (NULL for an empty cell in the scripts).

    table_export_oracle.py <table_export_jobs>
"""
import base64
import csv
import json
import os
import pwd
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

PG_BIN = "/usr/lib/postgresql/15/bin"
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def b64(value):
    if isinstance(value, str):
        value = value.encode("utf-8")
    return base64.b64encode(value).decode("ascii")


def tables():
    tricky_cells = [
        "it's", "back\\slash", 'say "hi"', "a,b", "line\nbreak", "cr\r\nlf", " lead", "\tlead",
        "\u0085next", "\u00a0nbsp", "\u2028sep", "\\.", "", "<b>&amp;</b>", "in\u2028side",
        "\U0001F600 emoji", "\u5f20\u4e09", "trailing ", "NULL", "--", "'; DROP TABLE x; --",
    ]
    rows = []
    for i in range(0, len(tricky_cells), 3):
        part = tricky_cells[i:i + 3]
        rows.append(part + [""] * (3 - len(part)) + [str(i)])
    out = [{
        "name": "tricky", "dataType": "safari-history",
        "headerKeys": ["export_name", "select", "export_name", "Order"],
        "headers": ["Name", "Select\r\nit", "Name again", "\u987a\u5e8f"],
        "rows": rows,
    }, {
        "name": "bytes", "dataType": "contacts",
        "headerKeys": ["export_a", "export_b", "user"],
        "headers": ["A", b"B\xff", "User"],
        "rows": [[b"\x00\x00", b"bad\xc3(utf8", b"nul\x00inside"], [b"\xe4\xb8", "ok", b"\x00"]],
    }]
    for n in (200, 201):
        out.append({
            "name": "rows%d" % n, "dataType": "rows-%d" % n,
            "headerKeys": ["export_n", "export_v"], "headers": ["N", "V"],
            "rows": [[str(i), "v%d'" % i] for i in range(n)],
        })
    out.append({"name": "empty", "dataType": "installed-apps", "headerKeys": ["export_x"], "headers": ["X"],
                "rows": []})
    return out


def encode(t):
    return {
        "name": t["name"], "dataType": t["dataType"],
        "headerKeys": [b64(k) for k in t["headerKeys"]],
        "headers": [b64(h) for h in t["headers"]],
        "rows": [[b64(c) for c in row] for row in t["rows"]],
    }


def as_bytes(v):
    return v if isinstance(v, bytes) else v.encode("utf-8")


def json_text(v):
    return as_bytes(v).decode("utf-8", errors="replace")


def sql_value(v):
    text = as_bytes(v).replace(b"\x00", b"").decode("utf-8", errors="replace")
    return None if text == "" else text


def is_utf8(t):
    try:
        for row in [t["headers"]] + t["rows"]:
            for c in row:
                as_bytes(c).decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def check_csv(t, path):
    with open(path, newline="", encoding="utf-8-sig") as f:
        got = list(csv.reader(f))
    want = [list(t["headers"])] + [list(r) for r in t["rows"]]
    check(got == want, "%s: csv reads back %r, want %r" % (path, got[:3], want[:3]))


def check_txt(t, path):
    data = open(path, "rb").read()
    check(data.startswith(b"\xef\xbb\xbf"), path + ": byte-order mark")
    lines = data[3:].decode("utf-8").split("\r\n")
    want = ["\t".join(c.replace("\t", " ").replace("\r", " ").replace("\n", " ") for c in r)
            for r in [t["headers"]] + t["rows"]]
    check(lines[:-1] == want and lines[-1] == "", path + ": txt lines")


def check_json(t, keys, path):
    raw = open(path, "rb").read()
    check(raw.endswith(b"}\n"), path + ": ends with a line feed")
    doc = json.loads(raw.decode("utf-8"))
    check(list(doc.keys()) == ["dataType", "exportedAt", "count", "columns", "rows"], path + ": member order")
    check(doc["dataType"] == t["dataType"], path + ": dataType")
    check(doc["count"] == len(t["rows"]), path + ": count")
    check([c["key"] for c in doc["columns"]] == keys, path + ": column keys %r" % [c["key"] for c in doc["columns"]])
    check([c["label"] for c in doc["columns"]] == [json_text(h) for h in t["headers"]], path + ": labels")
    check(isinstance(doc["rows"], list) and len(doc["rows"]) == len(t["rows"]), path + ": rows")
    for row, want in zip(doc["rows"], t["rows"]):
        check(list(row.keys()) == sorted(keys, key=lambda k: k.encode()), path + ": row keys in byte order")
        expect = {k: json_text(want[i]) if i < len(want) else "" for i, k in enumerate(keys)}
        check(row == expect, path + ": row %r want %r" % (row, expect))
    for ch in (b"<", b">", b"&", "\u2028".encode(), "\u2029".encode()):
        check(ch not in raw, path + ": %r written unescaped" % ch)


def expected_sql_rows(t, keys):
    return [tuple(sql_value(r[i]) if i < len(r) else None for i in range(len(keys))) for r in t["rows"]]


def table_name(t):
    body = "".join(c if (c.isascii() and (c.islower() or c.isdigit() or c == "_")) else
                   (c.lower() if c.isascii() and c.isupper() else "_") for c in t["dataType"]).strip("_")
    return "tobrin_" + (body or "data")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Postgres:
    def __init__(self, root):
        self.root = root
        self.data = os.path.join(root, "data")
        self.sock = os.path.join(root, "sock")
        os.makedirs(self.sock)
        self.port = str(free_port())
        self.prefix = []
        if os.geteuid() == 0:
            user = pwd.getpwnam("nobody")
            # The server's user must pass through the private work folder.
            os.chmod(os.path.dirname(root), 0o711)
            for d in (root, self.sock):
                os.chown(d, user.pw_uid, user.pw_gid)
            self.prefix = ["setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid, "--clear-groups"]
        self.env = dict(os.environ, PGCLIENTENCODING="UTF8", HOME=root, LC_ALL="C.UTF-8")
        subprocess.run(self.prefix + [PG_BIN + "/initdb", "-D", self.data, "-U", "postgres", "-E", "UTF8",
                                      "--locale=C.UTF-8", "--auth=trust", "-N"],
                       check=True, env=self.env, stdout=subprocess.DEVNULL)
        self.proc = subprocess.Popen(self.prefix + [PG_BIN + "/postgres", "-D", self.data, "-p", self.port,
                                                    "-k", self.sock, "-c", "listen_addresses=", "-c", "fsync=off"],
                                     env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while subprocess.run([PG_BIN + "/pg_isready", "-q", "-h", self.sock, "-p", self.port],
                             env=self.env).returncode != 0:
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("postgres did not start")
            time.sleep(0.05)

    def psql(self, *args, stdin=None):
        return subprocess.run(["psql", "-X", "-q", "-h", self.sock, "-p", self.port, "-U", "postgres",
                               "-d", "postgres", "-v", "ON_ERROR_STOP=1"] + list(args),
                              env=self.env, capture_output=True, input=stdin)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=60)


def check_postgres(pg, t, keys, path):
    ran = pg.psql("-f", path)
    check(ran.returncode == 0, path + ": psql: " + ran.stderr.decode(errors="replace"))
    name = table_name(t)
    query = ('SELECT coalesce(json_agg(json_build_array(%s) ORDER BY ctid), \'[]\') FROM "%s"'
             % (", ".join('"%s"' % k for k in keys), name))
    got = pg.psql("-At", "-c", query)
    check(got.returncode == 0, path + ": query: " + got.stderr.decode(errors="replace"))
    if got.returncode == 0:
        rows = [tuple(r) for r in json.loads(got.stdout.decode("utf-8"))]
        want = expected_sql_rows(t, keys)
        check(rows == want, path + ": postgres rows %r want %r" % (rows[:3], want[:3]))
    cols = pg.psql("-At", "-c", "SELECT string_agg(column_name, ',' ORDER BY ordinal_position) FROM "
                   "information_schema.columns WHERE table_name = '%s'" % name)
    check(cols.stdout.decode().strip() == ",".join(keys), path + ": postgres columns")


def check_sqlite(t, keys, path):
    db = sqlite3.connect(":memory:")
    db.executescript(open(path, encoding="utf-8", newline="").read())
    rows = db.execute('SELECT %s FROM "%s" ORDER BY rowid' % (", ".join('"%s"' % k for k in keys),
                                                            table_name(t))).fetchall()
    check(rows == expected_sql_rows(t, keys), path + ": sqlite rows")
    inserts = open(path, encoding="utf-8", newline="").read().count("INSERT INTO")
    check(inserts == (len(t["rows"]) + 199) // 200, path + ": %d insert statements" % inserts)


def main():
    jobs = sys.argv[1]
    work = tempfile.mkdtemp(prefix="tobrin-export-oracle-")
    pg = None
    try:
        out = os.path.join(work, "out")
        os.makedirs(out)
        spec = os.path.join(work, "spec.json")
        ts = tables()
        with open(spec, "w") as f:
            json.dump({"tables": [encode(t) for t in ts]}, f)
        subprocess.run([jobs, spec, out], check=True)
        pg = Postgres(os.path.join(work, "pg"))
        for t in ts:
            base = os.path.join(out, t["name"])
            keys = [c["key"] for c in json.load(open(base + ".json", encoding="utf-8"))["columns"]]
            check(len(set(keys)) == len(keys), base + ": keys unique")
            if is_utf8(t):
                check_csv(t, base + ".csv")
                check_txt(t, base + ".txt")
            check_json(t, keys, base + ".json")
            check_postgres(pg, t, keys, base + ".sql")
            check_sqlite(t, keys, base + ".sql")
    finally:
        if pg:
            pg.stop()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d failures" % len(failures), file=sys.stderr)
        sys.exit(1)
    print("all exports read back")


if __name__ == "__main__":
    main()
