#!/usr/bin/python3
"""Cross-checks our property-list codec against Python's plistlib.

For every document: plistlib writes it (binary or XML), plist_roundtrip reads
it and writes it again (binary and XML), and plistlib reads that back; the
result must equal the original exactly (types included, so True is not 1).

Documents: a few hundred seeded random trees plus hand-made ones (deep
nesting, non-ASCII text, big data blobs, extreme numbers), and documents we
must refuse cleanly.

Where plistlib's behaviour differs from ours, ours is the one we keep:
- plistlib shares booleans in the binary form; we give every boolean its own
  object. Only the decoded content is compared, never the bytes.
- plistlib's XML form has no UIDs. Our XML writer writes a UID as a one-entry
  "CF$UID" dictionary, which plistlib reads as that dictionary and our reader
  reads back as a UID; trees with UIDs are checked through that mapping.
- plistlib accepts any date; our dates are nanosecond instants, so documents
  before 1678 or after 2262 are refused (checked below) instead of misread.
- plistlib has no nesting limit of its own; we refuse nesting deeper than 512
  containers with a clear error (checked below).
"""
import datetime
import math
import os
import plistlib
import random
import subprocess
import sys
import tempfile

SEEDS = range(1, 301)
MAX_DEPTH_OK = 512

FORMS = {"binary": plistlib.FMT_BINARY, "xml": plistlib.FMT_XML}

TEXT_POOL = [
    "", "a", "key", "Hello, World", "caf\u00e9", "\u65e5\u672c\u8a9e", "\U0001f600 grin",
    "tab\tand\nnewline", "<&>\"'", "CF$UID", "\u00ff\u0100", "z" * 40, "\u0639\u0631\u0628\u064a",
    "e\u0301", "\ufffd", "\U00010348 gothic",
]


def rand_text(rng):
    if rng.random() < 0.5:
        return rng.choice(TEXT_POOL)
    n = rng.randrange(0, 30)
    alphabet = "abcxyzABC019 _-./" if rng.random() < 0.6 else "a\u00e9\u4e2d\U0001f680\u0416z"
    return "".join(rng.choice(alphabet) for _ in range(n))


def rand_int(rng):
    choice = rng.randrange(8)
    if choice == 0:
        return rng.choice([0, 1, -1, 255, 256, 65535, 65536, 2**31, 2**32 - 1, 2**32, 2**63 - 1,
                           -(2**63), 2**63, 2**64 - 1, -128, -129])
    if choice == 1:
        return rng.randrange(2**63, 2**64)
    if choice == 2:
        return rng.randrange(-(2**63), 0)
    return rng.randrange(0, 2 ** rng.choice([8, 16, 32, 63]))


def rand_real(rng):
    choice = rng.randrange(6)
    if choice == 0:
        return rng.choice([0.0, -0.0, 1.5, -2.25, 1e300, -1e-300, 5e-324, sys.float_info.max,
                           math.inf, -math.inf, 0.1, 1e6, 123456789.125])
    if choice == 1:
        return math.nan
    return rng.uniform(-1e9, 1e9) * (10.0 ** rng.randrange(-20, 20))


def rand_date(rng):
    start = datetime.datetime(1901, 1, 1)
    return start + datetime.timedelta(seconds=rng.randrange(0, 300 * 365 * 86400))


def rand_value(rng, depth, uids):
    kinds = ["str", "int", "real", "bool", "data", "date"]
    if uids:
        kinds.append("uid")
    if depth < 6:
        kinds += ["dict", "list"] * 2
    kind = rng.choice(kinds)
    if kind == "str":
        return rand_text(rng)
    if kind == "int":
        return rand_int(rng)
    if kind == "real":
        return rand_real(rng)
    if kind == "bool":
        return rng.random() < 0.5
    if kind == "data":
        n = rng.choice([0, 1, 3, 14, 15, 16, 100, rng.randrange(0, 3000)])
        return bytes(rng.randrange(256) for _ in range(n))
    if kind == "date":
        return rand_date(rng)
    if kind == "uid":
        return plistlib.UID(rng.choice([0, 1, 255, 256, 65535, 65536, 2**32, 2**64 - 1, rng.randrange(2**40)]))
    if kind == "dict":
        return {rand_text(rng): rand_value(rng, depth + 1, uids) for _ in range(rng.randrange(0, 9))}
    return [rand_value(rng, depth + 1, uids) for _ in range(rng.randrange(0, 9))]


def nested(depth):
    v = "bottom"
    for i in range(depth):
        v = [v] if i % 2 else {"k": v}
    return v


def megabytes():
    """Some megabytes of small objects of every size, in records and in one long
    list, with texts and data above 64 KiB among them (ASCII, non-ASCII, as a
    key): our writer buffers the small ones in blocks and the large ones apart."""
    rng = random.Random(11)
    items = [{"name": rand_text(rng) + str(i), "blob": rng.randbytes(rng.randrange(0, 300)), "n": i,
              "tags": [rand_text(rng) for _ in range(rng.randrange(0, 4))]} for i in range(6000)]
    items.insert(3000, {"k" * 70000: "\u00e9" * 70000, "data": rng.randbytes(70000), "ascii": "y" * 70000})
    flat = [rng.randbytes(rng.randrange(0, 600)) if i % 2 else rand_text(rng) + str(i) for i in range(8000)]
    return {"items": items, "flat": flat}


def hand_made():
    yield "deep", nested(MAX_DEPTH_OK), FORMS
    yield "non-ascii", {"\u65e5\u672c": "\u8a9e", "emoji": "\U0001f600\U0001f601", "mixed": "a\u00e9\u4e2d",
                        "keys-\u00e9": ["\u00e9"] * 20}, FORMS
    yield "big-data", {"blob": bytes(range(256)) * 8192, "small": b"x"}, FORMS
    yield "extreme-numbers", [0, -(2**63), 2**63 - 1, 2**63, 2**64 - 1, 255, 256, -1, 1.0, -0.0,
                              5e-324, sys.float_info.max, -sys.float_info.max, math.inf, -math.inf,
                              math.nan], FORMS
    yield "dates", [datetime.datetime(1970, 1, 1), datetime.datetime(2001, 1, 1),
                    datetime.datetime(1901, 12, 14, 20, 45, 52), datetime.datetime(2200, 6, 1)], FORMS
    yield "shared", {"a": "same", "b": "same", "c": [1, 1, 1, True, True, b"q", b"q"]}, FORMS
    yield "uids", [plistlib.UID(0), plistlib.UID(255), plistlib.UID(2**64 - 1), {"x": plistlib.UID(7)}], ("binary",)
    yield "megabytes", megabytes(), ("binary",)
    yield "empty-dict", {}, FORMS
    yield "empty-list", [], FORMS
    yield "top-string", "just text", FORMS


# Documents we must refuse with a clear error, never crash or misread.
def refused():
    yield "too-deep", nested(MAX_DEPTH_OK + 50), "nests deeper than 512"
    yield "old-date", [datetime.datetime(1500, 1, 1)], "out of the representable range"


def uid_free(v):
    """The tree as plistlib reads it after our XML writer turned UIDs into dictionaries."""
    if isinstance(v, plistlib.UID):
        return {"CF$UID": v.data}
    if isinstance(v, dict):
        return {k: uid_free(x) for k, x in v.items()}
    if isinstance(v, list):
        return [uid_free(x) for x in v]
    return v


def cfuid_as_uid(v):
    """The tree as our XML reader reads it: one-entry "CF$UID" dictionaries holding an integer are UIDs."""
    if isinstance(v, dict):
        if len(v) == 1 and "CF$UID" in v and type(v["CF$UID"]) is int:
            return plistlib.UID(v["CF$UID"] % 2**64)
        return {k: cfuid_as_uid(x) for k, x in v.items()}
    if isinstance(v, list):
        return [cfuid_as_uid(x) for x in v]
    return v


def same(a, b, path="$"):
    if type(a) is not type(b):
        return f"{path}: {type(a).__name__} {a!r:.80} vs {type(b).__name__} {b!r:.80}"
    if isinstance(a, float):
        if math.isnan(a) and math.isnan(b):
            return None
        if a != b or math.copysign(1, a) != math.copysign(1, b):
            return f"{path}: {a!r} vs {b!r}"
        return None
    if isinstance(a, dict):
        if set(a) != set(b):
            return f"{path}: keys {sorted(a)!r:.200} vs {sorted(b)!r:.200}"
        for k in a:
            d = same(a[k], b[k], f"{path}[{k!r}]")
            if d:
                return d
        return None
    if isinstance(a, list):
        if len(a) != len(b):
            return f"{path}: length {len(a)} vs {len(b)}"
        for i, (x, y) in enumerate(zip(a, b)):
            d = same(x, y, f"{path}[{i}]")
            if d:
                return d
        return None
    if a != b:
        return f"{path}: {a!r:.80} vs {b!r:.80}"
    return None


def main():
    tool = sys.argv[1]
    sys.setrecursionlimit(20000)  # plistlib recurses once or twice per level
    cases = []  # (name, value, input form)
    for seed in SEEDS:
        rng = random.Random(seed)
        with_uids = seed % 3 == 0
        value = rand_value(rng, 0, with_uids)
        for form in (("binary",) if with_uids else FORMS):
            cases.append((f"seed{seed}", value, form))
    for name, value, forms in hand_made():
        for form in forms:
            cases.append((name, value, form))

    failures = []
    with tempfile.TemporaryDirectory(prefix="plist-oracle-") as tmp:
        inputs = []
        references = []
        for i, (name, value, form) in enumerate(cases):
            path = os.path.join(tmp, f"in{i}.{form}")
            data = plistlib.dumps(value, fmt=FORMS[form])
            with open(path, "wb") as f:
                f.write(data)
            inputs.append(path)
            # What the document holds is what plistlib reads from it: its binary
            # writer shares 0.0 and -0.0 (equal in Python), so the document may
            # hold less than the tree it was made from.
            ref = plistlib.loads(data)
            references.append(cfuid_as_uid(ref) if form == "xml" else ref)
        bad = []
        for name, value, want in refused():
            path = os.path.join(tmp, f"bad-{name}")
            with open(path, "wb") as f:
                f.write(plistlib.dumps(value, fmt=plistlib.FMT_BINARY))
            bad.append((name, path, want))

        for out_form in FORMS:
            args = [tool, out_form]
            for i, path in enumerate(inputs):
                args += [path, os.path.join(tmp, f"out{i}.{out_form}")]
            for name, path, _ in bad:
                args += [path, path + f".out.{out_form}"]
            subprocess.run(args, check=True)

            for i, ((name, _, in_form), value) in enumerate(zip(cases, references)):
                out = os.path.join(tmp, f"out{i}.{out_form}")
                label = f"{name} {in_form}->{out_form}"
                if os.path.exists(out + ".err"):
                    with open(out + ".err") as f:
                        failures.append(f"{label}: our codec failed: {f.read()}")
                    continue
                with open(out, "rb") as f:
                    data = f.read()
                want_prefix = b"bplist00" if out_form == "binary" else b"<?xml"
                if not data.startswith(want_prefix):
                    failures.append(f"{label}: output does not start with {want_prefix!r}")
                    continue
                try:
                    back = plistlib.loads(data)
                except Exception as e:  # plistlib rejects what we wrote
                    failures.append(f"{label}: plistlib cannot read our output: {e!r}")
                    continue
                want = uid_free(value) if out_form == "xml" else value
                diff = same(want, back)
                if diff:
                    failures.append(f"{label}: {diff}")

            for name, path, want in bad:
                err = path + f".out.{out_form}.err"
                if not os.path.exists(err):
                    failures.append(f"refused {name}: was accepted")
                    continue
                with open(err) as f:
                    text = f.read()
                if want not in text:
                    failures.append(f"refused {name}: unexpected error {text!r}")

    checked = len(cases) * len(FORMS)
    if failures:
        for f in failures[:40]:
            print("FAIL", f)
        print(f"{len(failures)} of {checked} round trips failed")
        return 1
    print(f"{checked} round trips through plistlib agree; {sum(1 for _ in refused())} bad documents refused")
    return 0


if __name__ == "__main__":
    sys.exit(main())
