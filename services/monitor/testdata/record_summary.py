# Reads a merged monitor record with Python's json module and prints what it
# holds: the top-level keys in file order, and per stream its length and its
# first and last sample.
import json
import sys

with open(sys.argv[1], "rb") as f:
    raw = f.read()
pairs = json.loads(raw.decode("utf-8"), object_pairs_hook=lambda p: p)
keys = [k for k, _ in pairs]
if len(set(keys)) != len(keys):
    sys.exit("a key appears twice")
doc = dict(pairs)
streams = {}
for name in ("system", "gpu", "network", "energy", "core"):
    if name in doc:
        points = doc[name]
        # object_pairs_hook gives lists of pairs: turn them back into objects.
        def obj(v):
            if isinstance(v, list) and all(isinstance(e, tuple) and len(e) == 2 for e in v) and v:
                return {k: obj(x) for k, x in v}
            if isinstance(v, list):
                return [obj(e) for e in v]
            return v
        points = obj(points)
        streams[name] = {"count": len(points), "first": points[0] if points else None,
                         "last": points[-1] if points else None, "all": points}
print(json.dumps({"keys": keys, "streams": streams, "has_cr": b"\r" in raw}))
