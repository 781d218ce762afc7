#!/usr/bin/python3
"""Reference of decrypt_many_files: an encrypted record's app files decrypted
into a tree with hashlib, python3-cryptography, plistlib and sqlite3.

    decrypt_many_ref.py RECORD PASSWORD TREE

Unlocks the keybag of RECORD/Manifest.plist, decrypts Manifest.db into a
temporary file, and writes every stored file of an app domain, its padding
dropped, to TREE/Apps/<bundle id>/<relative path>; then flushes the file
system of TREE once, as the program does. Prints its own time in seconds."""
import ctypes
import hashlib
import os
import plistlib
import sqlite3
import struct
import sys
import tempfile
import time

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.keywrap import aes_key_unwrap, InvalidUnwrap

APP_PREFIXES = ("AppDomain-", "AppDomainGroup-", "AppDomainPlugin-")


def keybag(data):
    bag, classes, current, at = {}, {}, None, 0
    while len(data) - at >= 8:
        tag, n = data[at:at + 4].decode("latin-1"), struct.unpack(">I", data[at + 4:at + 8])[0]
        value = data[at + 8:at + 8 + n]
        at += 8 + n
        if tag == "CLAS":
            current = struct.unpack(">I", value)[0]
        elif tag == "WPKY" and current is not None:
            classes[current] = value
        elif tag in ("SALT", "DPSL"):
            bag[tag] = value
        elif tag in ("ITER", "DPIC"):
            bag[tag] = struct.unpack(">I", value)[0]
    return bag, classes


def class_keys(manifest, password):
    bag, wrapped = keybag(manifest["BackupKeyBag"])
    key = password.encode()
    if "DPSL" in bag:
        key = hashlib.pbkdf2_hmac("sha256", key, bag["DPSL"], bag["DPIC"], 32)
    key = hashlib.pbkdf2_hmac("sha1", key, bag["SALT"], bag["ITER"], 32)
    keys = {}
    for cls, w in wrapped.items():
        try:
            keys[cls] = aes_key_unwrap(key, w)
        except InvalidUnwrap:
            pass
    return keys


def cbc_decrypt(key, data):
    d = Cipher(algorithms.AES(key), modes.CBC(b"\0" * 16)).decryptor()
    return d.update(data) + d.finalize()


def file_key(blob, keys):
    archive = plistlib.loads(blob)
    objects = archive["$objects"]
    root = objects[archive["$top"]["root"].data]
    wrapped = objects[root["EncryptionKey"].data]["NS.data"][4:]
    cls = root.get("ProtectionClass", 0)
    if cls not in keys:
        return None
    try:
        return aes_key_unwrap(keys[cls], wrapped)
    except InvalidUnwrap:
        return None


def main():
    record, password, tree = sys.argv[1:4]
    t0 = time.perf_counter()
    with open(os.path.join(record, "Manifest.plist"), "rb") as f:
        manifest = plistlib.load(f)
    keys = class_keys(manifest, password)
    entry = manifest["ManifestKey"]
    db_key = aes_key_unwrap(keys[struct.unpack("<I", entry[:4])[0]], entry[4:])
    with open(os.path.join(record, "Manifest.db"), "rb") as f:
        plain_db = cbc_decrypt(db_key, f.read())
    fd, db_path = tempfile.mkstemp(prefix="decrypt-many-ref-")
    with os.fdopen(fd, "wb") as f:
        f.write(plain_db)
    con = sqlite3.connect(db_path)
    made = set()
    for file_id, domain, relative, blob in con.execute("SELECT fileID, domain, relativePath, file FROM Files"):
        if not domain.startswith(APP_PREFIXES) or blob is None:
            continue
        try:
            key = file_key(blob, keys)
        except Exception:
            continue
        if key is None:
            continue
        try:
            with open(os.path.join(record, file_id[:2], file_id), "rb") as f:
                data = f.read()
        except OSError:
            continue
        if not data or len(data) % 16:
            continue
        plain = cbc_decrypt(key, data)
        plain = plain[:-plain[-1]]
        bundle = domain.split("-", 1)[1]
        dest = os.path.join(tree, "Apps", bundle, relative)
        folder = os.path.dirname(dest)
        if folder not in made:
            os.makedirs(folder, exist_ok=True)
            made.add(folder)
        with open(dest, "wb") as f:
            f.write(plain)
    con.close()
    os.unlink(db_path)
    folder = os.open(tree, os.O_RDONLY | os.O_DIRECTORY)
    ctypes.CDLL(None, use_errno=True).syncfs(folder)
    os.close(folder)
    print(time.perf_counter() - t0)


main()
