#!/usr/bin/python3
"""Cross-checks the backup cryptography against hashlib and python3-cryptography.

Seeded random PBKDF2 (SHA-1, SHA-256), AES key unwrap (good, damaged and
badly sized inputs), AES-CTR and AES-CBC over random keys and data; keychain
items built here (DER with short and long lengths, version 2, wrong class);
keybags in manifest lists written with plistlib (one and two PBKDF2 stages,
wrong password, unencrypted record with and without a password).
"""
import hashlib
import json
import os
import plistlib
import random
import struct
import subprocess
import sys
import tempfile

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.keywrap import aes_key_wrap, aes_key_unwrap, InvalidUnwrap

rng = random.Random(2121)
tool = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
failures = 0


def ask(job):
    tool.stdin.write(json.dumps(job) + "\n")
    tool.stdin.flush()
    return json.loads(tool.stdout.readline())


def check(name, got, want):
    global failures
    if got != want:
        failures += 1
        print(f"MISMATCH {name}: got {got!r} want {want!r}")


def rb(n):
    return bytes(rng.getrandbits(8) for _ in range(n))


def hx(b):
    return None if b is None else b.hex()


for i in range(60):
    h = rng.choice(["sha1", "sha256"])
    pw, salt = rb(rng.randrange(0, 150)), rb(rng.randrange(0, 40))
    it, n = rng.randrange(1, 300), rng.randrange(1, 90)
    check(f"pbkdf2 {i}", ask({"op": "pbkdf2", "hash": h, "password": hx(pw), "salt": hx(salt), "iterations": it,
                              "length": n}), hashlib.pbkdf2_hmac(h, pw, salt, it, n).hex())

# Counts on and beside the edges of the slices between which an unlock
# checks whether it was stopped.
SLICE = 1 << 16
for i, it in enumerate([SLICE - 1, SLICE, SLICE + 1, 2 * SLICE, 3 * SLICE + 7]):
    h = "sha1" if i % 2 else "sha256"
    pw, salt = rb(rng.randrange(1, 40)), rb(20)
    n = 32 if i < 3 else rng.randrange(33, 70)  # two or more blocks: every block restarts the count
    check(f"pbkdf2 sliced {it}", ask({"op": "pbkdf2", "hash": h, "password": hx(pw), "salt": hx(salt), "iterations": it,
                                      "length": n}), hashlib.pbkdf2_hmac(h, pw, salt, it, n).hex())

for i in range(80):
    kek = rb(rng.choice([16, 24, 32]))
    key = rb(8 * rng.randrange(2, 9))
    wrapped = bytearray(aes_key_wrap(kek, key))
    damage = rng.random() < 0.3
    if damage:
        wrapped[rng.randrange(len(wrapped))] ^= 1 << rng.randrange(8)
    try:
        want = aes_key_unwrap(kek, bytes(wrapped)).hex()
    except InvalidUnwrap:
        want = None
    check(f"unwrap {i}", ask({"op": "unwrap", "kek": hx(kek), "data": hx(bytes(wrapped))}), want)
for n in (0, 8, 16, 25, 31):
    check(f"unwrap length {n}", ask({"op": "unwrap", "kek": "00" * 16, "data": "a6" * n}), None)

for i in range(60):
    key = rb(rng.choice([16, 24, 32]))
    data = rb(rng.randrange(16, 700))
    dec = Cipher(algorithms.AES(key), modes.CTR(b"\0" * 15 + b"\1")).decryptor()
    check(f"ctr {i}", ask({"op": "ctr", "key": hx(key), "data": hx(data)}), dec.update(data[:-16]).hex())
    blocks = rb(16 * rng.randrange(1, 40))
    dec = Cipher(algorithms.AES(key), modes.CBC(b"\0" * 16)).decryptor()
    check(f"cbc {i}", ask({"op": "cbc", "key": hx(key), "data": hx(blocks)}), (dec.update(blocks) + dec.finalize()).hex())
check("ctr short", ask({"op": "ctr", "key": "00" * 16, "data": "00" * 15}), None)
check("cbc odd", ask({"op": "cbc", "key": "00" * 16, "data": "00" * 17}), None)


def der(tag, content, length_bytes=None):
    n = len(content)
    if length_bytes is None:
        length_bytes = 0 if n < 128 else (n.bit_length() + 7) // 8
    head = bytes([n]) if length_bytes == 0 else bytes([0x80 | length_bytes]) + n.to_bytes(length_bytes, "big")
    return bytes([tag]) + head + content


def item(attributes, version=3, cls=7, class_key=None, long_lengths=False):
    entries = b""
    for name, value in attributes.items():
        lb = rng.choice([2, 3, 4]) if long_lengths else None
        entries += der(0x30, der(0x0C, name.encode(), lb) + der(0x04, value, lb), lb)
    body = der(0x31, entries, 4 if long_lengths else None)
    item_key = rb(32)
    ct = Cipher(algorithms.AES(item_key), modes.CTR(b"\0" * 15 + b"\1")).encryptor().update(body) + rb(16)
    wrapped = aes_key_wrap(class_key, item_key)
    return struct.pack("<III", version, cls, len(wrapped)) + wrapped + ct


class_key = rb(32)
for i in range(30):
    attrs = {f"a{j}": rb(rng.randrange(0, 400)) for j in range(rng.randrange(0, 8))}
    long_lengths = i % 2 == 1
    blob = item(attrs, class_key=class_key, long_lengths=long_lengths)
    check(f"keychain {i}", ask({"op": "keychain", "keys": {"7": hx(class_key)}, "blob": hx(blob)}),
          {k.encode().hex(): v.hex() for k, v in attrs.items()})
check("keychain version 2", ask({"op": "keychain", "keys": {"7": hx(class_key)},
                                 "blob": hx(item({"x": b"y"}, version=2, class_key=class_key))}), None)
check("keychain other class", ask({"op": "keychain", "keys": {"7": hx(class_key)},
                                   "blob": hx(item({"x": b"y"}, cls=8, class_key=class_key))}), None)


def tlv(tag, value):
    return tag.encode() + struct.pack(">I", len(value)) + value


def keybag(password, two_stage, classes):
    salt, dpsl = rb(20), rb(20)
    it, dpic = rng.randrange(1, 50), rng.randrange(1, 50)
    pw = password.encode()
    if two_stage:
        pk = hashlib.pbkdf2_hmac("sha1", hashlib.pbkdf2_hmac("sha256", pw, dpsl, dpic, 32), salt, it, 32)
    else:
        pk = hashlib.pbkdf2_hmac("sha1", pw, salt, it, 32)
    out = tlv("VERS", struct.pack(">I", 4)) + tlv("TYPE", struct.pack(">I", 1)) + tlv("UUID", rb(16))
    out += tlv("HMCK", rb(40)) + tlv("WRAP", struct.pack(">I", 0)) + tlv("SALT", salt) + tlv("ITER", struct.pack(">I", it))
    if two_stage:
        out += tlv("DPWT", struct.pack(">I", 1)) + tlv("DPIC", struct.pack(">I", dpic)) + tlv("DPSL", dpsl)
    for cls, key in classes.items():
        out += tlv("UUID", rb(16)) + tlv("CLAS", struct.pack(">I", cls)) + tlv("WRAP", struct.pack(">I", 3))
        out += tlv("KTYP", struct.pack(">I", 0)) + tlv("WPKY", aes_key_wrap(pk, key))
    return out


with tempfile.TemporaryDirectory() as tmp:
    for i, (two_stage, encrypted, made_for, given, opens) in enumerate([
            (True, True, "h\u00e9llo w\u00f6rld", "h\u00e9llo w\u00f6rld", True),
            (False, True, "secret", "secret", True),
            (True, True, "secret", "Secret", False),
            (False, False, "secret", "secret", False),
            (False, False, "", "", True)]):
        classes = {c: rb(32) for c in rng.sample(range(1, 12), 4)}
        record = os.path.join(tmp, f"r{i}")
        os.mkdir(record)
        with open(os.path.join(record, "Manifest.plist"), "wb") as f:
            plistlib.dump({"IsEncrypted": encrypted, "BackupKeyBag": keybag(made_for, two_stage, classes),
                           "Version": "10.0"}, f, fmt=plistlib.FMT_BINARY)
        want = {str(c): k.hex() for c, k in classes.items()} if opens else None
        check(f"load_keybag {i}", ask({"op": "load_keybag", "record": record, "password": given}), want)

tool.stdin.close()
tool.wait()
if failures or tool.returncode:
    print(f"{failures} mismatches, tool exit {tool.returncode}")
    sys.exit(1)
print("backup crypto: all cases agree")
