#!/usr/bin/python3
"""Writes an encrypted backup record, independently of our code, for the tests.

Built from the record format alone: hashlib, python3-cryptography,
plistlib (keyed archives with plistlib.UID) and sqlite3. Small iteration
counts keep it fast.

    write_encrypted_record.py OUT [--big-mib N] [--many N] [--hostile] [--colliding-names] [--damaged]

OUT/record is the record folder (Manifest.plist, encrypted Manifest.db, every
stored file at <2 chars>/<fileID>); OUT/expected holds, under the paths the
extraction of app files writes (Apps/<bundle id>/<path>), the plaintext each
must have. OUT/cases.json lists every row with what must become of it.
With --hostile, rows whose file id is not a device's (a path, upper case,
too short) are added; their bytes lie where the id, taken as a path below the
record, leads (OUT/outside for the two that leave it), and nothing may be
written for them.
--colliding-names adds rows whose host names meet ("a:b.txt" and "a_b.txt",
"trail." and "trail", a file and a folder): the first row in table order
keeps the name, each later one gets "<stem>_2<extension>"; a row whose file
is not written (damaged, not stored) takes no name from the row after it.
--many N adds N files of 1 to 8 KiB spread over twenty apps' folders, as a
real device's record holds them (for the benchmark).
--damaged adds stored files that are not what a device writes: cut to whole
blocks, cut mid-block or to nothing, wrongly padded, or of another length
than the file record's Size; their cases say "damaged" and nothing may be
written for them, while every other row is still extracted. One is a row of
an app domain that a data category names too, and one a category's own.
Password: "fixture-pass".
"""
import hashlib
import json
import os
import plistlib
import random
import sqlite3
import struct
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.keywrap import aes_key_wrap

PASSWORD = "fixture-pass"
rng = random.Random(1402)


def rb(n):
    return bytes(rng.getrandbits(8) for _ in range(n))


def tlv(tag, value):
    return tag.encode() + struct.pack(">I", len(value)) + value


def pkcs7(data):
    p = 16 - len(data) % 16
    return data + bytes([p]) * p


def cbc_encrypt(key, data):
    e = Cipher(algorithms.AES(key), modes.CBC(b"\0" * 16)).encryptor()
    return e.update(data) + e.finalize()


def file_archive(protection_class, wrapped_key, size, relative_path):
    """The keyed archive of a manifest row's file column."""
    objects = ["$null",
               {"$class": plistlib.UID(3), "RelativePath": plistlib.UID(2), "EncryptionKey": plistlib.UID(4),
                "ProtectionClass": protection_class, "Flags": 0, "Mode": 0o100644,
                "LastModified": 1700000000, "Birth": 1700000000, "LastStatusChange": 1700000000,
                "InodeNumber": rng.randrange(1, 1 << 30), "UserID": 501, "GroupID": 501},
               relative_path,
               {"$classname": "MBFile", "$classes": ["MBFile", "NSObject"]},
               {"$class": plistlib.UID(5), "NS.data": struct.pack("<I", protection_class) + wrapped_key},
               {"$classname": "NSMutableData", "$classes": ["NSMutableData", "NSData", "NSObject"]}]
    if size != "absent":
        objects[1]["Size"] = size
    return plistlib.dumps({"$version": 100000, "$archiver": "NSKeyedArchiver", "$top": {"root": plistlib.UID(1)},
                           "$objects": objects}, fmt=plistlib.FMT_BINARY)


def main():
    out = sys.argv[1]
    big_mib = int(sys.argv[sys.argv.index("--big-mib") + 1]) if "--big-mib" in sys.argv else 0
    colliding = "--colliding-names" in sys.argv
    record = os.path.join(out, "record")
    expected = os.path.join(out, "expected")
    os.makedirs(record)
    os.makedirs(expected)

    salt, dpsl = rb(20), rb(20)
    iterations, dpic = 7, 11
    password_key = hashlib.pbkdf2_hmac("sha1", hashlib.pbkdf2_hmac("sha256", PASSWORD.encode(), dpsl, dpic, 32),
                                       salt, iterations, 32)
    class_keys = {c: rb(32) for c in (1, 2, 3, 4, 11)}
    keybag = tlv("VERS", struct.pack(">I", 4)) + tlv("TYPE", struct.pack(">I", 1)) + tlv("UUID", rb(16))
    keybag += tlv("HMCK", rb(40)) + tlv("WRAP", struct.pack(">I", 0)) + tlv("SALT", salt)
    keybag += tlv("ITER", struct.pack(">I", iterations)) + tlv("DPWT", struct.pack(">I", 1))
    keybag += tlv("DPIC", struct.pack(">I", dpic)) + tlv("DPSL", dpsl)
    for c, k in class_keys.items():
        keybag += tlv("UUID", rb(16)) + tlv("CLAS", struct.pack(">I", c)) + tlv("WRAP", struct.pack(">I", 3))
        keybag += tlv("KTYP", struct.pack(">I", 0)) + tlv("WPKY", aes_key_wrap(password_key, k))

    rows, cases = [], []

    def add(domain, path, plain, *, expect, cls=3, flags=1, size=None, padded=True, store=True, record_blob=None,
            key_class=None, file_id=None, keep=None, damaged=False):
        """expect: the destination under the tree, or None when nothing may be written.
        size: the file record's Size (the plaintext's length when None, no Size at all when "absent");
        keep: how many stored bytes stay (all when None)."""
        file_id = file_id or hashlib.sha1(f"{domain}-{path}".encode()).hexdigest()
        key = rb(32)
        wrapped = aes_key_wrap(class_keys[key_class or cls] if (key_class or cls) in class_keys else rb(32), key)
        blob = record_blob if record_blob is not None else file_archive(cls, wrapped, len(plain) if size is None else size, path)
        rows.append((file_id, domain, path, flags, blob))
        if store and flags == 1:
            stored = os.path.join(record, file_id[:2], file_id)
            os.makedirs(os.path.dirname(stored), exist_ok=True)
            with open(stored, "wb") as f:
                f.write(cbc_encrypt(key, pkcs7(plain) if padded else plain)[:keep])
        cases.append({"domain": domain, "path": path, "fileID": file_id, "expect": expect, "damaged": damaged})
        if expect is not None:
            want = plain
            dest = os.path.join(expected, expect)
            os.makedirs(os.path.dirname(dest), exist_ok=True)
            with open(dest, "wb") as f:
                f.write(want)

    def add_big(mib):
        """A file of `mib` MiB, encrypted and written in pieces (never held whole)."""
        domain, path = "AppDomain-com.example.big", "big.bin"
        file_id = hashlib.sha1(f"{domain}-{path}".encode()).hexdigest()
        key = rb(32)
        size = mib << 20
        rows.append((file_id, domain, path, 1, file_archive(3, aes_key_wrap(class_keys[3], key), size, path)))
        piece = bytes(range(256)) * 4096  # 1 MiB
        enc = Cipher(algorithms.AES(key), modes.CBC(b"\0" * 16)).encryptor()
        os.makedirs(os.path.join(record, file_id[:2]), exist_ok=True)
        dest = os.path.join(expected, "Apps/com.example.big/big.bin")
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        with open(os.path.join(record, file_id[:2], file_id), "wb") as stored, open(dest, "wb") as plain:
            for _ in range(mib):
                stored.write(enc.update(piece))
                plain.write(piece)
            stored.write(enc.update(b"\x10" * 16) + enc.finalize())
        cases.append({"domain": domain, "path": path, "fileID": file_id, "expect": "Apps/com.example.big/big.bin"})

    add("AppDomain-com.example.notes", "Documents/a.txt", b"note one\n", expect="Apps/com.example.notes/Documents/a.txt")
    add("AppDomain-com.example.notes", "Library/Preferences/p.plist", rb(4096),
        expect="Apps/com.example.notes/Library/Preferences/p.plist")
    add("AppDomain-com.example.notes", "Documents", b"", flags=2, expect=None)
    add("AppDomainGroup-group.com.example.shared", "Shared/db.sqlite", rb(1000),
        expect="Apps/group.com.example.shared/Shared/db.sqlite")
    add("AppDomainPlugin-com.example.notes.widget", "Library/w.bin", rb(33), cls=11,
        expect="Apps/com.example.notes.widget/Library/w.bin")
    add("AppDomain-com.example.empty", "exact16.bin", rb(16), expect="Apps/com.example.empty/exact16.bin")
    # Older manifests record no length: the padding alone tells it.
    add("AppDomain-com.example.sizes", "zero-size.bin", b"size 0 recorded", size=0,
        expect="Apps/com.example.sizes/zero-size.bin")
    add("AppDomain-com.example.sizes", "no-size.bin", b"no Size at all", size="absent",
        expect="Apps/com.example.sizes/no-size.bin")
    add("HomeDomain", "Library/SMS/sms.db", b"system file", expect=None)
    add("AppDomain-com.example.missing", "gone.txt", b"never stored", store=False, expect=None)
    add("AppDomain-com.example.bad", "bad-record.txt", b"unreadable record", record_blob=b"not an archive", expect=None)
    add("AppDomain-com.example.bad", "no-class-key.txt", b"class 9", cls=9, expect=None)
    add("AppDomain-com.example.bad", "wrong-class-key.txt", b"wrapped for class 4", cls=2, key_class=4, expect=None)
    add("AppDomain-com.example.dots", "../../escape.txt", b"climbs", expect="Apps/com.example.dots/_/_/escape.txt")
    add("AppDomain-../x", "f.txt", b"domain climbs", expect="Apps/.._x/f.txt")
    if colliding:
        names = "Apps/com.example.names/"
        add("AppDomain-com.example.names", "a:b.txt", b"colon", expect=names + "a_b.txt")
        add("AppDomain-com.example.names", "a_b.txt", b"underscore", expect=names + "a_b_2.txt")
        add("AppDomain-com.example.names", "trail.", b"with a dot", expect=names + "trail")
        add("AppDomain-com.example.names", "trail", b"without", expect=names + "trail_2")
        add("AppDomain-com.example.names", "d:x/f.txt", b"in d:x", expect=names + "d_x/f.txt")
        add("AppDomain-com.example.names", "d_x/f.txt", b"in d_x", expect=names + "d_x/f_2.txt")
        add("AppDomain-com.example.names", "k.", b"a file k", expect=names + "k")
        add("AppDomain-com.example.names", "k/inner.txt", b"below a folder k", expect=names + "k_2/inner.txt")
        # The first of a pair is not written (damaged, not stored): the second keeps the plain name.
        add("AppDomain-com.example.names", "c:d.txt", b"c" * 40, keep=32, expect=None)
        add("AppDomain-com.example.names", "c_d.txt", b"after a damaged one", expect=names + "c_d.txt")
        add("AppDomain-com.example.names", "e:f.txt", b"never stored", store=False, expect=None)
        add("AppDomain-com.example.names", "e_f.txt", b"after a missing one", expect=names + "e_f.txt")
    if "--damaged" in sys.argv:
        bad = "AppDomain-com.example.damaged"
        add(bad, "cut-to-blocks.bin", b"c" * 100, keep=64, expect=None, damaged=True)
        # The last block kept decrypts to sixteen 0x10, a valid padding.
        add(bad, "cut-like-padding.bin", b"0123456789abcdef" + b"\x10" * 16 + b"z" * 16, keep=32, expect=None,
            damaged=True)
        add(bad, "cut-mid-block.bin", b"m" * 50, keep=40, expect=None, damaged=True)
        add(bad, "cut-to-nothing.bin", b"n" * 50, keep=0, expect=None, damaged=True)
        add(bad, "last-byte-0.bin", b"x" * 30 + b"\0\0", padded=False, size=27, expect=None, damaged=True)
        add(bad, "last-byte-17.bin", b"y" * 31 + b"\x11", padded=False, size=0, expect=None, damaged=True)
        add(bad, "shorter-size.bin", b"0123456789", size=4, expect=None, damaged=True)
        add(bad, "longer-size.bin", b"0123456789", size=20, expect=None, damaged=True)
        add(bad, "whole.txt", b"the rest is still extracted", expect="Apps/com.example.damaged/whole.txt")
        # Met by the app files and by the notes category alike: one damaged file.
        add("AppDomainGroup-group.com.apple.notes", "NoteStore.sqlite", b"s" * 70, keep=48, expect=None, damaged=True)
        add("HomeDomain", "Library/SMS/cut.db", b"d" * 90, keep=80, expect=None, damaged=True)
    if big_mib:
        add_big(big_mib)
    if "--many" in sys.argv:
        for i in range(int(sys.argv[sys.argv.index("--many") + 1])):
            app = f"com.example.many{i % 20:02d}"
            path = f"Library/Caches/d{i % 97:02d}/f{i:05d}.bin"
            add(f"AppDomain-{app}", path, rng.randbytes(rng.randrange(1024, 8193)), cls=rng.choice([1, 2, 3, 4]),
                expect=f"Apps/{app}/{path}")
    if "--hostile" in sys.argv:
        outside = os.path.join(out, "outside")
        hostile = "AppDomain-com.example.hostile"
        add(hostile, "absolute.txt", b"outside, absolute", expect=None, file_id=os.path.join(outside, "absolute.bin"))
        add(hostile, "climbing.txt", b"outside, climbing", expect=None, file_id="./../outside/climbing.bin")
        add(hostile, "upper.txt", b"upper-case id", expect=None, file_id=hashlib.sha1(b"upper").hexdigest().upper())
        add(hostile, "short.txt", b"39 digits", expect=None, file_id=hashlib.sha1(b"short").hexdigest()[:39])
        add("HomeDomain", "Library/SMS/outside.db", b"outside, a category's", expect=None,
            file_id=os.path.join(outside, "category.bin"))

    db_path = os.path.join(out, "Manifest.plain.db")
    con = sqlite3.connect(db_path)
    con.execute("CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB)")
    con.execute("CREATE TABLE Properties (key TEXT PRIMARY KEY, value BLOB)")
    con.executemany("INSERT INTO Files VALUES (?,?,?,?,?)", rows)
    con.commit()
    con.close()
    manifest_key = rb(32)
    with open(db_path, "rb") as f:
        plain_db = f.read()
    with open(os.path.join(record, "Manifest.db"), "wb") as f:
        f.write(cbc_encrypt(manifest_key, pkcs7(plain_db)))
    manifest_class = 4
    with open(os.path.join(record, "Manifest.plist"), "wb") as f:
        plistlib.dump({"IsEncrypted": True, "BackupKeyBag": keybag, "Version": "10.0", "WasPasscodeSet": False,
                       "ManifestKey": struct.pack("<I", manifest_class) + aes_key_wrap(class_keys[manifest_class],
                                                                                       manifest_key),
                       "Lockdown": {"ProductVersion": "17.2", "ProductType": "iPhone15,2", "UniqueDeviceID": "sim"}},
                      f, fmt=plistlib.FMT_BINARY)
    with open(os.path.join(record, "Status.plist"), "wb") as f:
        plistlib.dump({"SnapshotState": "finished", "IsFullBackup": True, "Version": "3.3"}, f, fmt=plistlib.FMT_BINARY)
    with open(os.path.join(record, "Info.plist"), "wb") as f:
        plistlib.dump({"Product Version": "17.2", "Product Type": "iPhone15,2"}, f, fmt=plistlib.FMT_BINARY)
    with open(os.path.join(out, "cases.json"), "w") as f:
        json.dump({"password": PASSWORD, "cases": cases}, f, indent=1)


main()
