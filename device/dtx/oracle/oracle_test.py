#!/usr/bin/python3
"""Cross-checks our keyed archiver, unarchiver and DTX message reader
(through dtx_oracle_tool) against dtx_reference.py on Debian's plistlib and
python3-lz4, both ways:
  - our archives, read by Python: the object table entry by entry (order,
    class records, keys before values) and the integer and real widths;
  - Python's archives ("$0"/"$1" tops, sets, nested errors, dates, UUIDs,
    tap messages), read by ours;
  - Python's messages (five auxiliary types, fragments in and out of order,
    compressed payloads with and without prefix, a block referring back),
    read by ours; our method call, read by Python.
  usage: oracle_test.py TOOL
"""
import json
import os
import plistlib
import random
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dtx_reference as ref  # noqa: E402

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


class Tool:
    def __init__(self, path):
        env = dict(os.environ, TZ="UTC")
        self.p = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)

    def ask(self, **req):
        self.p.stdin.write(json.dumps(req) + "\n")
        self.p.stdin.flush()
        return json.loads(self.p.stdout.readline())

    def close(self):
        self.p.stdin.close()
        self.p.wait()


def s(text):
    return {"t": "str", "v": text}


def u(n):
    return {"t": "u64", "v": str(n)}


def i64(n):
    return {"t": "i64", "v": str(n)}


def d(*pairs):
    return {"t": "dict", "v": [[k, v] for k, v in pairs]}


def lst(*items):
    return {"t": "list", "v": list(items)}


# Values our archiver writes.
HOST_VALUES = {
    "text": s("hello"),
    "widths": lst({"t": "i32", "v": "7"}, i64(300), u(70000), u(1 << 40), i64(-1), u((1 << 64) - 1),
                  {"t": "f32", "v": 1.5}, {"t": "f64", "v": 0.1}, {"t": "bool", "v": True}),
    "nested": lst(d(("k", u(1)), ("z", lst(s("a"), s("a")))), s("z"), {"t": "bytes", "v": "00ff10"}),
    "dictionary order": d(("zeta", s("1")), ("alpha", s("2")), ("mid", d())),
    "records": lst({"t": "NSNull"}, {"t": "NSUUID", "v": "000102030405060708090a0b0c0d0e0f"},
                   {"t": "NSURL", "v": "/tmp/Runner.xctest"}, {"t": "ArchiveValueList", "v": [s("v")]},
                   {"t": "ArchiveObjectList", "v": [s("o")]},
                   {"t": "ArchiveDictionary", "v": [["m", u(2)]]}, {"t": "StringList", "v": ["x", "y"]},
                   {"t": "XCTCapabilities", "v": [["test iterations", {"t": "bool", "v": True}]]}),
    "identifiers": {"t": "TestIdentifierSelection",
                    "run": [{"c": ["A", "b"], "o": "2"}, {"c": ["A"], "o": "7"}], "skip": None},
    "configuration": {"t": "XCTestConfiguration", "session": "11" * 16, "module": "AppUITests",
                      "bundle": "/private/var/Runner.app/PlugIns/AppUITests.xctest", "target_id": "com.example.app",
                      "target_path": "/private/var/App.app", "ui": True,
                      "run": ["AppUITests/testLogin", "Suite", "S/t()"], "skip": ["AppUITests/testSlow()"]},
    "minimal configuration": {"t": "XCTestConfiguration", "session": "00" * 16, "module": "", "bundle": "",
                              "target_id": "", "target_path": "", "ui": False, "run": [], "skip": []},
}


def expected_width(value):
    if value < 0:
        return 8
    for width in (1, 2, 4):
        if value < 1 << (8 * width):
            return width
    return 8 if value < 1 << 63 else 16


def check_host_archives(tool):
    for name, value in HOST_VALUES.items():
        got = tool.ask(op="archive", value=value)
        check(got["ok"], "archive %s: %s" % (name, got.get("error")))
        if not got["ok"]:
            continue
        data = bytes.fromhex(got["hex"])
        ours = plistlib.loads(data)
        want = ref.archive_dict(value)
        check(set(ours) == {"$archiver", "$version", "$top", "$objects"}, "archive %s: top keys" % name)
        check(ours["$top"] == want["$top"] and ours["$archiver"] == ref.ARCHIVER and ours["$version"] == ref.VERSION,
              "archive %s: header" % name)
        check(len(ours["$objects"]) == len(want["$objects"]),
              "archive %s: %d entries, want %d" % (name, len(ours["$objects"]), len(want["$objects"])))
        for i, (o, w) in enumerate(zip(ours["$objects"], want["$objects"])):
            check(o == w, "archive %s: entry %d is %r, want %r" % (name, i, o, w))
        for kind, width, v in ref.bplist_numbers(data):
            if kind == "int":
                check(width == expected_width(v), "archive %s: integer %d in %d bytes" % (name, v, width))
        if name == "widths":
            numbers = ref.bplist_numbers(data)
            for want_width, v in ((1, 7), (2, 300), (4, 70000), (4, 100000), (8, 1 << 40), (8, -1), (16, (1 << 64) - 1)):
                check(("int", want_width, v) in numbers, "archive widths: %d in %d bytes" % (v, want_width))
            check(("real", 4, 1.5) in numbers, "archive widths: 1.5 as a 4-byte real")
            check(("real", 8, 0.1) in numbers, "archive widths: 0.1 as an 8-byte real")
        # And ours reads back what it wrote (records that have decoders).
        if name in ("text", "widths", "nested", "dictionary order"):
            back = tool.ask(op="unarchive", hex=got["hex"])
            check(back["ok"], "archive %s: read back: %s" % (name, back.get("error")))
            if name != "widths":  # 4-byte reals stay 4 bytes wide in ours
                check(back.get("values") == [ref.plain(value)], "archive %s: read back %r" % (name, back))
    for refused in ({"t": "u32", "v": "1"}, {"t": "uid", "v": 1}, {"t": "NSDate"}, {"t": "absent"}):
        got = tool.ask(op="archive", value=refused)
        check(not got["ok"] and "no archive encoder for type" in got["error"], "archive refuses %s" % refused["t"])


def tap(cls, *pairs):
    return {"t": "TapMessage", "class": cls, "v": [[k, v] for k, v in pairs]}


def error(code, domain, *pairs):
    return {"t": "NSError", "code": str(code), "domain": domain, "info": [[k, v] for k, v in pairs]}


DEVICE_VALUES = {
    "tops": None,
    "set": {"t": "set", "v": [s("b"), s("a"), s("b")]},
    "nested errors": error(3, "DTXMessage", ("NSLocalizedDescription", s("Could not launch")),
                           ("NSLocalizedFailureReason", s("denied")),
                           ("NSUnderlyingError", error(1, "NSPOSIXErrorDomain",
                                                       ("NSLocalizedRecoverySuggestion", s("Unlock it"))))),
    "dates": lst({"t": "NSDate", "time": 0.0}, {"t": "NSDate", "time": 0.25}, {"t": "NSDate", "time": 1.0005},
                 {"t": "NSDate", "time": -0.0005}, {"t": "NSDate", "time": 700000000.5}),
    "uuids": lst({"t": "NSUUID", "v": "000102030405060708090a0b0c0d0e0f"}, {"t": "NSUUID", "v": "abcdef"}),
    "taps": lst(tap("DTSysmonTapMessage", ("Type", u(41)), ("Processes", d(("812", lst(u(812), {"t": "f64", "v": 1.5}))))),
                tap("DTTapHeartbeatMessage", ("Status", s("alive")))),
    "mutable string": {"t": "NSMutableString", "v": "text"},
    "integer keys": None,
}


def integer_key_archive():
    # A dictionary whose keys are numbers: keys come back as their text.
    table = ["$null", {"$class": plistlib.UID(2), "NS.keys": [plistlib.UID(3), plistlib.UID(4)],
                       "NS.objects": [plistlib.UID(5), plistlib.UID(5)]},
             {"$classes": ["NSDictionary", "NSObject"], "$classname": "NSDictionary"}, 17, -2, "v"]
    return plistlib.dumps({"$archiver": ref.ARCHIVER, "$version": ref.VERSION, "$top": {"root": plistlib.UID(1)},
                           "$objects": table}, fmt=plistlib.FMT_BINARY)


def check_device_archives(tool):
    for name, value in DEVICE_VALUES.items():
        for fmt in (plistlib.FMT_BINARY,):  # plistlib writes UIDs in the binary form only
            if name == "tops":
                data = ref.archive(None, device=True, tops=[s("first"), u(2), d(("k", s("v")))], fmt=fmt)
            elif name == "integer keys":
                data = integer_key_archive()
            else:
                data = ref.archive(value, device=True, fmt=fmt)
            want = ref.unarchive(data)
            got = tool.ask(op="unarchive", hex=data.hex())
            check(got["ok"], "unarchive %s: %s" % (name, got.get("error")))
            if got["ok"]:
                check(got["values"] == want, "unarchive %s:\n ours %s\n want %s" % (name, got["values"], want))
    # The dates to the millisecond and their texts.
    dates = tool.ask(op="unarchive", hex=ref.archive(DEVICE_VALUES["dates"], device=True).hex())["values"][0]["v"]
    check([x["ms"] for x in dates] == ["978307200000", "978307200250", "978307201000", "978307199999",
                                       "1678307200500"], "dates to the millisecond: %s" % [x["ms"] for x in dates])
    check(dates[4]["text"] == "2023-03-08 20:26:40.5 +0000 UTC", "date text: %s" % dates[4]["text"])


def check_messages(tool):
    rng = random.Random(14)
    selector = ref.archive(s("outputReceived:fromProcess:atTime:"), device=True)
    sample = ref.archive(tap("DTSysmonTapMessage", ("Processes", d(*[(str(p), lst(*[u(p * 10 + k) for k in range(10)]))
                                                                     for p in range(100)]))), device=True)
    aux = ref.aux_entries([(1, "hi"), (2, ref.archive(s("arg"))), (3, 7), (6, 1 << 40), (10, None)])
    stream = bytearray()
    want = []

    def add(message, expect):
        stream.extend(message)
        want.append(expect)

    plain_call = ref.encode_message(9, 0, 3, True, 2, aux, selector)
    add(plain_call, ref.decode_message(plain_call))
    big = ref.encode_message(10, 0, 3, False, 1, b"", sample)
    for order in ("in order", "reversed", "shuffled"):
        pieces = ref.fragments(big, 1000)
        rest = pieces[1:]
        if order == "reversed":
            rest.reverse()
        elif order == "shuffled":
            rng.shuffle(rest)
        for p in [pieces[0]] + rest:
            stream.extend(p)
        want.append(dict(ref.decode_message(big), joined=True))
    # A piece missing: never joined. A stored block, a prefix, a block referring back.
    pieces = ref.fragments(big, 1000)
    for p in pieces[:2] + pieces[3:]:
        stream.extend(p)
    payload = sample
    for prefix, end in ((False, True), (True, True), (False, False)):
        compressed = ref.compress(payload, prefix=prefix, block=4096, end=end)
        m = ref.encode_message(11, 0, 3, False, 0x707, b"", compressed)
        add(m, ref.decode_message(m))
    # Random bytes twice: the second block can only be small by referring back.
    noise = bytes(rng.getrandbits(8) for _ in range(4096))
    back = ref.compress(noise + noise, block=4096)
    check(len(back) < 4096 + 200, "the second block refers back into the first")
    m = ref.encode_message(13, 0, 3, False, 0x707, b"", back)
    add(m, ref.decode_message(m))
    stored = b"bv4-" + len(selector).to_bytes(4, "little") + selector
    m = ref.encode_message(12, 1, 3, False, 0x707, b"", stored)
    add(m, ref.decode_message(m))
    got = tool.ask(op="read_messages", hex=bytes(stream).hex())
    check(got["ok"], "read messages: %s" % got.get("error"))
    messages = got.get("messages", [])
    check(len(messages) == len(want), "read messages: %d, want %d" % (len(messages), len(want)))
    for i, (o, w) in enumerate(zip(messages, want)):
        for key in ("id", "ci", "code", "expects", "type", "payload"):
            check(o[key] == w[key], "message %d %s: %r, want %r" % (i, key, o[key], w[key]))
        want_aux = [typed_aux(kind, value) for kind, value in w["aux"]]
        check(o["aux"] == want_aux, "message %d aux: %r, want %r" % (i, o["aux"], want_aux))
        check(o["aux_types"] == [kind for kind, _ in w["aux"]], "message %d aux types" % i)
        check(o.get("joined", False) == w.get("joined", False), "message %d joined" % i)
    # Ours, read by Python.
    args = [d(("ur", u(500)), ("procAttrs", lst(s("pid"), s("name")))), lst(i64(-3), {"t": "f64", "v": 0.5}), s("x")]
    call = tool.ask(op="encode_call", id=1, code=3, selector="setConfig:", args=args, expects=True)
    data = bytes.fromhex(call["hex"])
    decoded = ref.decode_message(data)
    check(decoded["id"] == 1 and decoded["ci"] == 0 and decoded["code"] == 3 and decoded["expects"] and
          decoded["type"] == 2, "our call's header: %r" % decoded)
    check(decoded["length"] == len(data) - 32, "our call's length")
    check(decoded["payload"] == [s("setConfig:")], "our call's selector: %r" % decoded["payload"])
    check([kind for kind, _ in decoded["aux"]] == [2, 2, 2], "our call's argument types")
    check([ref.unarchive(v)[0] for _, v in decoded["aux"]] == [ref.plain(a) for a in args], "our call's arguments")
    aux_length = int.from_bytes(data[36:40], "little")
    python_framed = ref.encode_message(1, 0, 3, True, 2, ref.aux_entries([(2, v) for _, v in decoded["aux"]]),
                                       data[48 + aux_length:])
    check(python_framed == data, "our call framed byte for byte as Python frames it")


def typed_aux(kind, value):
    if kind == 1:
        return s(value)
    if kind == 2:
        return {"t": "bytes", "v": value.hex()}
    if kind == 3:
        return {"t": "u32", "v": str(value)}
    if kind == 6:
        return u(value)
    return {"t": "absent"}


def main():
    tool = Tool(sys.argv[1])
    try:
        check_host_archives(tool)
        check_device_archives(tool)
        check_messages(tool)
    finally:
        tool.close()
    if failures:
        print("%d failures" % len(failures), file=sys.stderr)
        return 1
    print("oracle: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
