# Reads a cache file with Python's json module, numbers kept as their text,
# and prints the first and last gpu point and the count of every stream.
import json
import sys

with open(sys.argv[1]) as f:
    doc = json.load(f, parse_int=str, parse_float=str)
out = {"keys": sorted(doc.keys()), "counts": {}}
for name in ("system", "gpu", "network", "energy", "core"):
    if name in doc:
        out["counts"][name] = None if doc[name] is None else len(doc[name])
if doc.get("gpu"):
    out["first"] = doc["gpu"][0]
    out["last"] = doc["gpu"][-1]
out["note"] = doc.get("note")
out["system_first"] = doc["system"][0] if doc.get("system") else None
print(json.dumps(out))
