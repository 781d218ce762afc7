"""What the WeChat fixture writers share: the hashes that name accounts and
chat tables, the protobuf fields of contact blobs, a group's member blob,
and a database written by Python's sqlite3."""
import hashlib
import os
import sqlite3


def md5(s):
    return hashlib.md5(s.encode()).hexdigest()


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def text_field(num, s):
    b = s.encode() if isinstance(s, str) else s
    return varint(num << 3 | 2) + varint(len(b)) + b


def int_field(num, v):
    return varint(num << 3) + varint(v)


def room(members):
    xml = "<RoomData>" + "".join(
        '<Member UserName="%s"><DisplayName>%s</DisplayName></Member>' % (u, n) for u, n in members) + "</RoomData>"
    return text_field(1, ";".join(u for u, _ in members)) + text_field(4, xml)


def db(path, script, rows=()):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    con = sqlite3.connect(path)
    con.executescript(script)
    for sql, values in rows:
        con.execute(sql, values)
    con.commit()
    con.close()
