"""Writes an encrypted backup's keychain with python3-cryptography, for the
keychain reader's tests: make_keychain.py SPEC.json

SPEC: {"record": folder, "tree": folder, "password": text, "encrypted": bool,
       "keybag": bool, "iterations": n, "dp_iterations": n (else iterations),
       "items": {"genp": [item, ...], ...}, "plain_items": value (a walked list)}
item: {"protection": n, "version": 3, "attrs": {name: text | {"hex": ...}},
       "wrap_class": n (the class key that wraps the item key, else protection),
       "plain_hex": the whole decrypted body instead of attrs,
       "data_hex": the whole v_Data instead of an encrypted one}
Class keys 6 to 11 are random and wrapped with the password key (PBKDF2-SHA256
over DPSL, then PBKDF2-SHA1 over SALT); item keys are wrapped with their
class key (RFC 3394) and the body is AES-CTR from the block 00..01, followed
by a 16-byte tag that nobody checks."""
import hashlib
import json
import os
import plistlib
import struct
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.keywrap import aes_key_wrap


def tlv(tag, value):
    return tag.encode() + struct.pack(">I", len(value)) + value


def der(tag, content):
    n = len(content)
    if n < 0x80:
        head = bytes([n])
    else:
        body = n.to_bytes((n.bit_length() + 7) // 8, "big")
        head = bytes([0x80 | len(body)]) + body
    return bytes([tag]) + head + content


def value_bytes(v):
    if isinstance(v, dict):
        return bytes.fromhex(v["hex"])
    return v.encode()


def attributes(attrs):
    pairs = b"".join(der(0x30, der(0x0C, k.encode()) + der(0x04, value_bytes(v))) for k, v in attrs.items())
    return der(0x31, pairs)


def item_data(item, class_keys):
    if "data_hex" in item:
        return bytes.fromhex(item["data_hex"])
    protection = item.get("protection", 7)
    wrap_class = item.get("wrap_class", protection)
    item_key = os.urandom(32)
    wrapped = aes_key_wrap(class_keys[wrap_class], item_key)
    plain = bytes.fromhex(item["plain_hex"]) if "plain_hex" in item else attributes(item.get("attrs", {}))
    enc = Cipher(algorithms.AES(item_key), modes.CTR(b"\0" * 15 + b"\x01")).encryptor()
    body = enc.update(plain) + enc.finalize()
    head = struct.pack("<III", item.get("version", 3), protection, len(wrapped))
    return head + wrapped + body + os.urandom(16)


def main():
    spec = json.load(open(sys.argv[1]))
    password = spec.get("password", "").encode()
    iterations = spec.get("iterations", 10)
    dp_iterations = spec.get("dp_iterations", iterations)
    salt, dpsl = os.urandom(20), os.urandom(20)
    first = hashlib.pbkdf2_hmac("sha256", password, dpsl, dp_iterations, 32)
    password_key = hashlib.pbkdf2_hmac("sha1", first, salt, iterations, 32)
    class_keys = {c: os.urandom(32) for c in range(1, 12)}
    bag = tlv("VERS", struct.pack(">I", 4)) + tlv("TYPE", struct.pack(">I", 1)) + tlv("UUID", os.urandom(16))
    bag += tlv("WRAP", struct.pack(">I", 0)) + tlv("SALT", salt) + tlv("ITER", struct.pack(">I", iterations))
    bag += tlv("DPWT", struct.pack(">I", 1)) + tlv("DPIC", struct.pack(">I", dp_iterations)) + tlv("DPSL", dpsl)
    for c in range(6, 12):
        bag += tlv("UUID", os.urandom(16)) + tlv("CLAS", struct.pack(">I", c)) + tlv("WRAP", struct.pack(">I", 2))
        bag += tlv("KTYP", struct.pack(">I", 0)) + tlv("WPKY", aes_key_wrap(password_key, class_keys[c]))
    manifest = {"IsEncrypted": spec.get("encrypted", True), "Version": "10.0"}
    if spec.get("keybag", True):
        manifest["BackupKeyBag"] = bag
    os.makedirs(spec["record"], exist_ok=True)
    with open(os.path.join(spec["record"], "Manifest.plist"), "wb") as f:
        plistlib.dump(manifest, f, fmt=plistlib.FMT_BINARY)
    root = {}
    for cls, items in spec.get("items", {}).items():
        root[cls] = [{"v_Data": item_data(i, class_keys), "v_PersistentRef": os.urandom(8)} for i in items]
    if "plain_items" in spec:
        root["plain"] = spec["plain_items"]
    path = os.path.join(spec["tree"], "var", "Keychains", "keychain-backup.plist")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        plistlib.dump(root, f, fmt=plistlib.FMT_XML if spec.get("xml") else plistlib.FMT_BINARY)


main()
