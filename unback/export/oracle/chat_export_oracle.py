#!/usr/bin/python3
"""Reads our chat documents back with independent readers: Python's json
(members, their order, what is left out, the raw escapes), PostgreSQL 15
(a private server, as for the table exports) and sqlite3 (rows, NULLs,
booleans, insert batches of 200).

Usage: chat_export_oracle.py CHAT_EXPORT_JOBS
"""
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import table_export_oracle as base  # noqa: E402

check = base.check

COLUMNS = ["app", "account", "chat_id", "chat_title", "message_id", "sent_at", "from_me", "direction",
           "message_type", "sender", "sender_id", "content", "media_path", "video_path", "motion_path"]


def message(i, **over):
    m = {"id": i, "time": "2024-01-02 03:04:05", "timestamp": 1704164645 + i, "fromMe": i % 2 == 0,
         "direction": "Sent" if i % 2 == 0 else "Received", "type": "Text", "sender": "Me" if i % 2 == 0 else "Bo",
         "senderId": "" if i % 2 == 0 else "wxid_bo", "content": "line %d\nit's <b>&amp;</b> \u2028 \u4e2d" % i,
         "mediaPath": "", "videoPath": "", "motionPath": ""}
    m.update(over)
    return m


def chats():
    return [
        {"name": "empty", "app": "wechat", "account": "", "chatId": "c0", "title": "Nobody", "exportedAt": "now",
         "messages": []},
        {"name": "one", "app": "whatsapp", "account": "", "chatId": "1@s.whatsapp.net", "title": "O'Neil",
         "exportedAt": "2024-01-02 03:04:05",
         "messages": [message(1, timestamp=0, time="", mediaPath="media/a.jpg", videoPath="media/v.mp4",
                              motionPath="media/m.mov")]},
        {"name": "batch200", "app": "wechat", "account": "wxid_me", "chatId": "room@chatroom", "title": "Group",
         "exportedAt": "x", "messages": [message(i) for i in range(200)]},
        {"name": "batch201", "app": "wechat", "account": "wxid_me", "chatId": "room", "title": "G2",
         "exportedAt": "x", "messages": [message(i) for i in range(201)]},
    ]


def expected_json(c):
    want = {"app": c["app"]}
    if c["account"]:
        want["account"] = c["account"]
    want.update({"chatId": c["chatId"], "title": c["title"], "exportedAt": c["exportedAt"],
                 "messageCount": len(c["messages"]), "messages": []})
    for m in c["messages"]:
        o = {}
        for k in ["id", "time", "timestamp", "fromMe", "direction", "type", "sender", "senderId", "content",
                  "mediaPath", "videoPath", "motionPath"]:
            if k in ("senderId", "mediaPath", "videoPath", "motionPath") and not m[k]:
                continue
            o[k] = m[k]
        want["messages"].append(o)
    return want


def check_json(c, path):
    raw = open(path, "rb").read()
    text = raw.decode("utf-8")
    got = json.loads(text)
    want = expected_json(c)
    check(got == want, path + ": members")
    check(list(got.keys()) == list(want.keys()), path + ": member order %r" % list(got.keys()))
    for g, w in zip(got["messages"], want["messages"]):
        check(list(g.keys()) == list(w.keys()), path + ": message member order")
    check(text.endswith("}\n") and not text.endswith("\n\n"), path + ": one final line feed")
    check("\\u003c" not in text and "\\u0026" not in text, path + ": no HTML escapes")
    check("\u2028" not in text and (not c["messages"] or "\\u2028" in text), path + ": U+2028 escaped")
    check(text.startswith('{\n  "app": '), path + ": two-space indentation")


def expected_rows(c):
    rows = []
    for m in c["messages"]:
        ts = m["timestamp"]
        rows.append((c["app"], c["account"], c["chatId"], c["title"] or None, m["id"],
                     "SET" if ts > 0 else None, m["fromMe"], m["direction"] or None, m["type"] or None,
                     m["sender"] or None, m["senderId"] or None, m["content"] or None, m["mediaPath"] or None,
                     m["videoPath"] or None, m["motionPath"] or None))
    return rows


def normalise(rows):
    # Times are local-time literals; checked for presence here, not value.
    return [tuple("SET" if i == 5 and v is not None else v for i, v in enumerate(r)) for r in rows]


def check_postgres(pg, c, path):
    pg.psql("-c", "DROP TABLE IF EXISTS chat_messages")
    ran = pg.psql("-f", path)
    check(ran.returncode == 0, path + ": psql: " + ran.stderr.decode(errors="replace"))
    got = pg.psql("-At", "-c", "SELECT coalesce(json_agg(json_build_array(%s) ORDER BY ctid), '[]') FROM chat_messages"
                  % ", ".join(COLUMNS))
    check(got.returncode == 0, path + ": query: " + got.stderr.decode(errors="replace"))
    if got.returncode == 0:
        rows = normalise([tuple(r) for r in json.loads(got.stdout.decode("utf-8"))])
        check(rows == expected_rows(c), path + ": postgres rows %r" % rows[:2])


def check_sqlite(c, path):
    script = open(path, encoding="utf-8", newline="").read()
    db = sqlite3.connect(":memory:")
    db.executescript(script)
    rows = db.execute("SELECT %s FROM chat_messages ORDER BY rowid" % ", ".join(COLUMNS)).fetchall()
    rows = normalise([tuple(bool(v) if i == 6 else v for i, v in enumerate(r)) for r in rows])
    check(rows == expected_rows(c), path + ": sqlite rows %r" % rows[:2])
    inserts = script.count("INSERT INTO")
    check(inserts == (len(c["messages"]) + 199) // 200, path + ": %d insert statements" % inserts)


def main():
    jobs = sys.argv[1]
    work = tempfile.mkdtemp(prefix="tobrin-chat-oracle-")
    pg = None
    try:
        out = os.path.join(work, "out")
        os.makedirs(out)
        spec = os.path.join(work, "spec.json")
        cs = chats()
        with open(spec, "w") as f:
            json.dump({"chats": cs}, f)
        subprocess.run([jobs, spec, out], check=True)
        pg = base.Postgres(os.path.join(work, "pg"))
        for c in cs:
            b = os.path.join(out, c["name"])
            check_json(c, b + ".json")
            check_postgres(pg, c, b + ".sql")
            check_sqlite(c, b + ".sql")
    finally:
        if pg:
            pg.stop()
        shutil.rmtree(work, ignore_errors=True)
    if base.failures:
        print("%d failures" % len(base.failures), file=sys.stderr)
        sys.exit(1)
    print("all chat documents read back")


if __name__ == "__main__":
    main()
