#!/usr/bin/python3
"""Fixtures for the server client's and updater's tests, made independently of
the program: keys and signed envelopes with Python's `cryptography` (OpenSSL's
Ed25519 underneath), update packages with Python's `zipfile`.

  fixtures.py keygen DIR NAME       DIR/NAME.key (PKCS#8), DIR/NAME.pem (SPKI); prints the key id
  fixtures.py ec-key FILE           an EC P-256 public key (PEM), not usable as a root key
  fixtures.py envelopes SPEC OUT    SPEC: a JSON list of envelope orders (see make_envelope);
                                   OUT: a JSON object, order name -> envelope text
  fixtures.py e2e-fixture DIR       what the browser test's program build embeds and its
                                   servers use: DIR/keys/root.pem (+ DIR/root.key), a test
                                   CA (DIR/ca.pem) and its certificate for the update site,
                                   localhost and 127.0.0.1 (DIR/server.pem, DIR/server.key)
  fixtures.py zip OUT SPEC         OUT: a zip archive of SPEC's entries, a JSON list of
                                   [name, text] in archive order (names kept exactly as given;
                                   a name ending in "/" is a folder entry)

Key ids are SHA-256 of the raw 32-byte public key, first 6 bytes in hex.
"""
import base64
import datetime
import hashlib
import json
import pathlib
import sys

import ipaddress

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519
from cryptography.x509.oid import NameOID


def raw_public(key):
    return key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def key_id(raw):
    return hashlib.sha256(raw).digest()[:6].hex()


def load_private(path):
    return serialization.load_pem_private_key(pathlib.Path(path).read_bytes(), password=None)


def keygen(folder, name):
    key = ed25519.Ed25519PrivateKey.generate()
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    (folder / f"{name}.key").write_bytes(key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
    (folder / f"{name}.pem").write_bytes(key.public_key().public_bytes(
        serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo))
    print(key_id(raw_public(key)))


def ec_key(path):
    key = ec.generate_private_key(ec.SECP256R1())
    pathlib.Path(path).write_bytes(key.public_key().public_bytes(
        serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo))


def b64(data, unpadded=False):
    text = base64.b64encode(data).decode()
    return text.rstrip("=") if unpadded else text


def respaced(raw):
    """The same JSON value written with other spacing."""
    return json.dumps(json.loads(raw), indent=1)


def make_envelope(order):
    """One envelope. Order members (all optional but root_key):
    root_key: PKCS#8 file of the root; k: key id to name (default: the root's);
    payload: the payload's exact text; iexp, ikid: intermediate record;
    ipub_len: cut or pad the intermediate public key to this many bytes;
    f: format number (default 2); omit: members to leave out ("p", "ic");
    respace: "p" or "ic", re-spaced after signing; unpadded: base64 without
    "=" everywhere; wrap: break the envelope text into lines;
    duplicate: a member of the envelope ("k") or of ic ("iexp") given twice;
    inter_key: PKCS#8 file of the intermediate key (default: a new one)."""
    root = load_private(order["root_key"])
    inter = load_private(order["inter_key"]) if "inter_key" in order else ed25519.Ed25519PrivateKey.generate()
    unpadded = order.get("unpadded", False)
    ipub = raw_public(inter)
    if "ipub_len" in order:
        ipub = (ipub + b"\x00" * 8)[: order["ipub_len"]]
    ic = '{"ipub":%s,"ikid":%s,"iexp":%d' % (json.dumps(b64(ipub, unpadded)), json.dumps(order.get("ikid", "i1")),
                                             order.get("iexp", 0))
    if order.get("duplicate") == "iexp":
        ic += ',"iexp":0'
    ic += "}"
    payload = order.get("payload", '{"latest":"1","iat":1}')
    s = b64(inter.sign(payload.encode()), unpadded)
    is_ = b64(root.sign(ic.encode()), unpadded)
    k = order.get("k", key_id(raw_public(root)))
    if order.get("respace") == "p":
        payload = respaced(payload)
    if order.get("respace") == "ic":
        ic = respaced(ic)
    members = []
    omit = order.get("omit", [])
    if "p" not in omit:
        members.append('"p":' + payload)
    members += ['"s":' + json.dumps(s), '"k":' + json.dumps(k), '"f":%d' % order.get("f", 2)]
    if order.get("duplicate") == "k":
        members.append('"k":' + json.dumps(k))
    if "ic" not in omit:
        members.append('"ic":' + ic)
    members.append('"is":' + json.dumps(is_))
    text = b64(("{" + ",".join(members) + "}").encode(), unpadded)
    if order.get("wrap"):
        text = "\r\n".join(text[i:i + 60] for i in range(0, len(text), 60)) + "\n\t "
    return text


def certificate(subject, issuer_name, public_key, signing_key, ca, names=()):
    now = datetime.datetime.now(datetime.timezone.utc)
    builder = (x509.CertificateBuilder()
               .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, subject)]))
               .issuer_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, issuer_name)]))
               .public_key(public_key)
               .serial_number(x509.random_serial_number())
               .not_valid_before(now - datetime.timedelta(hours=1))
               .not_valid_after(now + datetime.timedelta(days=3650))
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if names:
        alt = [x509.IPAddress(ipaddress.ip_address(n)) if n[0].isdigit() else x509.DNSName(n) for n in names]
        builder = builder.add_extension(x509.SubjectAlternativeName(alt), critical=False)
    return builder.sign(signing_key, hashes.SHA256())


def e2e_fixture(folder):
    folder = pathlib.Path(folder)
    keygen(folder / "keys", "root")
    (folder / "keys" / "root.key").rename(folder / "root.key")
    pem = serialization.Encoding.PEM
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca = certificate("tobrin e2e CA", "tobrin e2e CA", ca_key.public_key(), ca_key, True)
    (folder / "ca.pem").write_bytes(ca.public_bytes(pem))
    key = ec.generate_private_key(ec.SECP256R1())
    cert = certificate("updates.tobrin.test", "tobrin e2e CA", key.public_key(), ca_key, False,
                       ("updates.tobrin.test", "localhost", "127.0.0.1"))
    (folder / "server.pem").write_bytes(cert.public_bytes(pem))
    (folder / "server.key").write_bytes(key.private_bytes(pem, serialization.PrivateFormat.PKCS8,
                                                          serialization.NoEncryption()))


def make_zip(out_path, spec_path):
    import zipfile
    entries = json.loads(pathlib.Path(spec_path).read_text())
    with zipfile.ZipFile(out_path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in entries:
            info = zipfile.ZipInfo(name)  # no normalising: "..", "/" and "\\" stay as given
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = (0o40755 << 16) | 0x10 if name.endswith("/") else 0o644 << 16
            z.writestr(info, text)


def envelopes(spec_path, out_path):
    orders = json.loads(pathlib.Path(spec_path).read_text())
    out = {o["name"]: make_envelope(o) for o in orders}
    pathlib.Path(out_path).write_text(json.dumps(out))


def main(argv):
    if len(argv) == 4 and argv[1] == "keygen":
        keygen(argv[2], argv[3])
    elif len(argv) == 3 and argv[1] == "ec-key":
        ec_key(argv[2])
    elif len(argv) == 4 and argv[1] == "envelopes":
        envelopes(argv[2], argv[3])
    elif len(argv) == 4 and argv[1] == "zip":
        make_zip(argv[2], argv[3])
    elif len(argv) == 3 and argv[1] == "e2e-fixture":
        e2e_fixture(argv[2])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
