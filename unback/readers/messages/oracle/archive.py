# Writes a property list from a JSON description as hex on stdout, by
# plistlib: {"$uid": n} becomes a UID, {"$hex": "..."} bytes, {"$real": x}
# a real. argv: "binary" or "xml", the JSON text.
import json
import plistlib
import sys


def build(v):
    if isinstance(v, dict):
        if set(v) == {"$uid"}:
            # The XML writer has no UID type; the XML form spells it as a dictionary.
            return plistlib.UID(v["$uid"]) if binary else {"CF$UID": v["$uid"]}
        if set(v) == {"$hex"}:
            return bytes.fromhex(v["$hex"])
        if set(v) == {"$real"}:
            return float(v["$real"])
        return {k: build(x) for k, x in v.items()}
    if isinstance(v, list):
        return [build(x) for x in v]
    return v


binary = sys.argv[1] == "binary"
fmt = plistlib.FMT_BINARY if binary else plistlib.FMT_XML
sys.stdout.write(plistlib.dumps(build(json.loads(sys.argv[2])), fmt=fmt).hex())
