"""Keyed archives and DTX messages in Python, written from the protocol's
rules alone, to cross-check the C++ code (oracle_test.py) and to time it
against (bench/dtx_bench.cpp). Runs under /usr/bin/python3 with Debian's
plistlib and python3-lz4.

Values are "tagged": {"t": kind, ...} dictionaries that keep every kind and
width, the same form dtx_oracle_tool speaks:
  {"t": "u64", "v": "7"}  {"t": "f32", "v": 1.5}  {"t": "str", "v": "x"}
  {"t": "bytes", "v": "<hex>"}  {"t": "list", "v": [...]}
  {"t": "dict", "v": [[key, value], ...]}  {"t": "NSDate", "ms": "..."} ...
"""
import datetime
import plistlib
import struct
import uuid

import lz4.block

ARCHIVER = "NSKeyedArchiver"
VERSION = 100000
BASE = "NSObject"
XCTEST_TRUE_KEYS = ["reportResultsToIDE", "testsMustRunOnMainThread", "reportActivities"]
XCTEST_FALSE_KEYS = ["testsDrivenByIDE", "disablePerformanceMetrics", "treatMissingBaselinesAsFailures",
                     "testTimeoutsEnabled", "gatherLocalizableStringsData", "emitOSLogs"]
XCTEST_NUMBER_KEYS = [("testExecutionOrdering", 0), ("systemAttachmentLifetime", 2), ("userAttachmentLifetime", 0)]
XCTEST_NULL_KEYS = ["baselineFileRelativePath", "baselineFileURL", "defaultTestExecutionTimeAllowance",
                    "maximumTestExecutionTimeAllowance", "randomExecutionOrderingSeed",
                    "testApplicationDependencies", "testApplicationUserOverrides"]
XCTEST_CAPABILITIES = ["expected failure test capability", "test case run configurations",
                       "test timeout capability", "test iterations", "request diagnostics for specific devices",
                       "delayed attachment transfer", "skipped test capability",
                       "daemon container sandbox extension", "ubiquitous test identifiers", "XCTIssue capability"]
TAP_CLASSES = ["DTTapMessage", "DTTapHeartbeatMessage", "DTTapStatusMessage", "DTSysmonTapMessage",
               "DTKTraceTapMessage", "DTActivityTraceTapMessage"]


class NoEncoder(Exception):
    pass


class Unarchivable(Exception):
    pass


# ---------------------------------------------------------------- archiving

class _Archiver:
    def __init__(self):
        self.table = ["$null"]

    def append(self, entry):
        self.table.append(entry)
        return len(self.table) - 1

    def begin(self, chain):
        n = self.append({})
        self.append({"$classes": list(chain), "$classname": chain[0]})
        return n, {"$class": plistlib.UID(n + 1)}

    def list_object(self, items, chain):
        n, obj = self.begin(chain)
        obj["NS.objects"] = [plistlib.UID(self.encode(i)) for i in items]
        self.table[n] = obj
        return n

    def dict_object(self, pairs, chain):
        n, obj = self.begin(chain)
        keys = [plistlib.UID(self.append(k)) for k, _ in pairs]
        values = [plistlib.UID(self.encode(v)) for _, v in pairs]
        obj["NS.keys"] = keys
        obj["NS.objects"] = values
        self.table[n] = obj
        return n

    def encode(self, v):
        t = v["t"]
        if t == "bool":
            return self.append(bool(v["v"]))
        if t in ("i32", "i64", "u64"):
            return self.append(int(v["v"]))
        if t in ("f32", "f64"):
            return self.append(float(v["v"]))
        if t == "str":
            return self.append(v["v"])
        if t == "bytes":
            return self.append(bytes.fromhex(v["v"]))
        if t in ("list", "ArchiveArray"):
            return self.list_object(v["v"], ["NSArray", BASE])
        if t == "StringList":
            return self.list_object([{"t": "str", "v": s} for s in v["v"]], ["NSArray", BASE])
        if t == "ArchiveValueList":
            return self.list_object(v["v"], ["NSMutableArray", "NSArray", BASE])
        if t == "ArchiveObjectList":
            return self.list_object(v["v"], ["NSSet", BASE])
        if t == "dict":
            return self.dict_object(v["v"], ["NSDictionary", BASE])
        if t == "ArchiveDictionary":
            return self.dict_object(v["v"], ["NSMutableDictionary", "NSDictionary", BASE])
        if t == "NSNull":
            n, obj = self.begin(["NSNull", BASE])
            self.table[n] = obj
            return n
        if t == "NSUUID":
            n, obj = self.begin(["NSUUID", BASE])
            obj["NS.uuidbytes"] = bytes.fromhex(v["v"])
            self.table[n] = obj
            return n
        if t == "NSURL":
            n, obj = self.begin(["NSURL", BASE])
            obj["NS.base"] = plistlib.UID(0)
            obj["NS.relative"] = plistlib.UID(self.append("file://" + v["v"]))
            self.table[n] = obj
            return n
        if t == "XCTCapabilities":
            n, obj = self.begin(["XCTCapabilities", BASE])
            obj["capabilities-dictionary"] = plistlib.UID(self.encode({"t": "dict", "v": v["v"]}))
            self.table[n] = obj
            return n
        if t == "XCTTestIdentifier":
            options = int(v["o"])
            n, obj = self.begin(["XCTTestIdentifier", BASE])
            obj["o"] = options
            obj["a"] = plistlib.UID(0)
            for bit, key in ((1, "oc"), (2, "ocm"), (4, "os")):
                if options & bit:
                    obj[key] = True
            obj["c"] = plistlib.UID(self.list_object([{"t": "str", "v": c} for c in v["c"]], ["NSArray", BASE]))
            self.table[n] = obj
            return n
        if t == "XCTTestIdentifierSet":
            n, obj = self.begin(["XCTTestIdentifierSet", BASE])
            ids = [dict(i, t="XCTTestIdentifier") for i in v["v"]]
            obj["identifiers"] = plistlib.UID(self.list_object(ids, ["NSMutableArray", "NSArray", BASE]))
            self.table[n] = obj
            return n
        if t == "TestIdentifierSelection":
            n, obj = self.begin(["XCTTestIdentifierSelection", BASE])
            obj["tagsToRun"] = plistlib.UID(0)
            obj["tagsToSkip"] = plistlib.UID(0)
            for key, part in (("identifiersToRun", v["run"]), ("identifiersToSkip", v["skip"])):
                obj[key] = plistlib.UID(0) if part is None else plistlib.UID(
                    self.encode({"t": "XCTTestIdentifierSet", "v": part}))
            self.table[n] = obj
            return n
        if t == "XCTestConfiguration":
            return self.configuration(v)
        # Records only the device writes; the host's archiver refuses them.
        if t == "NSError" and self.device:
            n, obj = self.begin(["NSError", BASE])
            obj["NSCode"] = int(v["code"])
            obj["NSDomain"] = plistlib.UID(self.append(v["domain"]))
            obj["NSUserInfo"] = plistlib.UID(self.dict_object(v["info"], ["NSDictionary", BASE]))
            self.table[n] = obj
            return n
        if t == "NSDate" and self.device:
            n, obj = self.begin(["NSDate", BASE])
            obj["NS.time"] = float(v["time"])
            self.table[n] = obj
            return n
        if t == "TapMessage" and self.device:
            n, obj = self.begin([v.get("class", "DTTapMessage"), BASE])
            obj["DTTapMessagePlist"] = plistlib.UID(self.dict_object(v["v"], ["NSDictionary", BASE]))
            self.table[n] = obj
            return n
        if t == "NSMutableString" and self.device:
            n, obj = self.begin(["NSMutableString", "NSString", BASE])
            obj["NS.string"] = v["v"]
            self.table[n] = obj
            return n
        if t == "set" and self.device:
            return self.list_object(v["v"], ["NSMutableSet", "NSSet", BASE])
        raise NoEncoder(t)

    device = False

    def configuration(self, c):
        n, obj = self.begin(["XCTestConfiguration", BASE])
        obj["sessionIdentifier"] = plistlib.UID(self.encode({"t": "NSUUID", "v": c["session"]}))
        obj["testBundleURL"] = plistlib.UID(self.encode({"t": "NSURL", "v": c["bundle"]}))
        obj["initializeForUITesting"] = bool(c["ui"])
        if c["ui"]:
            obj["automationFrameworkPath"] = plistlib.UID(self.append(
                "/Developer/Library/PrivateFrameworks/XCTAutomationSupport.framework"))
        if c["module"]:
            obj["productModuleName"] = plistlib.UID(self.append(c["module"]))
        if c["target_id"] and c["target_path"]:
            obj["targetApplicationBundleID"] = plistlib.UID(self.append(c["target_id"]))
            obj["targetApplicationPath"] = plistlib.UID(self.append(c["target_path"]))
        obj["IDECapabilities"] = plistlib.UID(self.encode(
            {"t": "XCTCapabilities", "v": [[name, {"t": "bool", "v": True}] for name in XCTEST_CAPABILITIES]}))
        obj["aggregateStatisticsBeforeCrash"] = plistlib.UID(self.encode(
            {"t": "dict", "v": [["XCSuiteRecordsKey", {"t": "dict", "v": []}]]}))
        obj["formatVersion"] = 2
        strs = lambda names: [{"t": "str", "v": s} for s in names]
        if c["run"]:
            obj["testsToRun"] = plistlib.UID(self.encode({"t": "ArchiveObjectList", "v": strs(c["run"])}))
            obj["testIdentifiersToRun"] = plistlib.UID(self.encode(
                {"t": "XCTTestIdentifierSet", "v": parse_test_identifiers(c["run"], skip=False)}))
        if c["skip"]:
            obj["testsToSkip"] = plistlib.UID(self.encode({"t": "ArchiveObjectList", "v": strs(c["skip"])}))
            obj["testIdentifiersToSkip"] = plistlib.UID(self.encode(
                {"t": "XCTTestIdentifierSet", "v": parse_test_identifiers(c["skip"], skip=True)}))
        if c["run"] or c["skip"]:
            obj["testIdentifierSelection"] = plistlib.UID(self.encode({
                "t": "TestIdentifierSelection",
                "run": parse_test_identifiers(c["run"], skip=False) if c["run"] else None,
                "skip": parse_test_identifiers(c["skip"], skip=True) if c["skip"] else None}))
        for k in XCTEST_TRUE_KEYS:
            obj[k] = True
        for k in XCTEST_FALSE_KEYS:
            obj[k] = False
        for k, value in XCTEST_NUMBER_KEYS:
            obj[k] = value
        for k in XCTEST_NULL_KEYS:
            obj[k] = plistlib.UID(0)
        self.table[n] = obj
        return n


def parse_test_identifiers(names, skip):
    out = []
    for name in names:
        parts = name.strip("/").split("/")
        last = parts[-1]
        ident = lambda comps, o: {"c": comps, "o": str(o)}
        if last.endswith(")"):
            out.append(ident(parts, 0))
            if last.endswith("()") and len(parts) == 2 and len(last) > 2:
                short = [parts[0], last[:-2]]
                if skip:
                    out.append(ident(short, 6))
                out.append(ident(short, 2))
        elif len(parts) == 1:
            out += [ident(parts, 3), ident(parts, 1)]
        else:
            if skip:
                out.append(ident(parts, 6))
            out += [ident(parts, 2), ident(parts, 1)]
    return out


def archive_dict(value, device=False, tops=None):
    """The archive dictionary of one value, or (tops) of several under "$0", "$1", ..."""
    a = _Archiver()
    a.device = device
    if tops is None:
        top = {"root": plistlib.UID(a.encode(value))}
    else:
        top = {"$%d" % i: plistlib.UID(a.encode(v)) for i, v in enumerate(tops)}
    return {"$archiver": ARCHIVER, "$version": VERSION, "$top": top, "$objects": a.table}


def archive(value, device=False, tops=None, fmt=plistlib.FMT_BINARY):
    return plistlib.dumps(archive_dict(value, device, tops), fmt=fmt, sort_keys=True)


# -------------------------------------------------------------- unarchiving

def _default_text(v):
    t = v["t"]
    if t == "str":
        return v["v"]
    if t in ("i32", "i64", "u32", "u64"):
        return v["v"]
    if t == "bool":
        return "true" if v["v"] else "false"
    if t in ("NSError", "NSDate", "NSUUID"):
        return v["text"]
    raise Unarchivable("no default text for " + t)


def error_text(code, domain, info):
    lookup = {k: v for k, v in info}
    code = str(code)
    if "NSLocalizedDescription" in lookup:
        text = "%s (%s error %s)" % (_value_text(lookup["NSLocalizedDescription"]), domain, code)
    else:
        text = "%s error %s" % (domain, code)
    detail = _value_text(lookup.get("NSLocalizedFailureReason"))
    if detail:
        text += ": " + detail
    note = _value_text(lookup.get("NSLocalizedRecoverySuggestion"))
    if note:
        text += " (" + note + ")"
    under = lookup.get("NSUnderlyingError")
    if under is not None:
        u = under["text"] if under["t"] == "NSError" else _value_text(under)
        if u:
            text += "; underlying error: " + u
    return text


def _value_text(v):
    if v is None or v["t"] == "absent":
        return ""
    return _default_text(v)


def date_text_utc(ms):
    when = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(milliseconds=ms)
    text = when.strftime("%Y-%m-%d %H:%M:%S")
    frac = ms % 1000
    if frac:
        text += "." + ("%03d" % frac).rstrip("0")
    return text + " +0000 UTC"


def _scalar(e):
    if isinstance(e, bool):
        return {"t": "bool", "v": e}
    if isinstance(e, int):
        return {"t": "u64" if e >= 0 else "i64", "v": str(e)}
    if isinstance(e, float):
        return {"t": "f64", "v": e}
    if isinstance(e, str):
        return {"t": "str", "v": e}
    if isinstance(e, bytes):
        return {"t": "bytes", "v": e.hex()}
    return None


class _Unarchiver:
    ARRAYS = ("NSArray", "NSMutableArray", "NSSet", "NSMutableSet")
    DICTS = ("NSDictionary", "NSMutableDictionary")

    def __init__(self, table):
        self.table = table

    def entry(self, uid):
        if not isinstance(uid, plistlib.UID) or uid.data >= len(self.table):
            raise Unarchivable("bad reference %r" % (uid,))
        return self.table[uid.data]

    def resolve(self, uid):
        e = self.entry(uid)
        s = _scalar(e)
        if s is not None:
            return s
        if not isinstance(e, dict):
            raise Unarchivable("unsupported entry")
        cls = self.entry(e["$class"])["$classname"]
        if cls in self.ARRAYS:
            return {"t": "list", "v": [self.resolve(u) for u in e["NS.objects"]]}
        if cls in self.DICTS:
            return {"t": "dict", "v": self.dictionary(e)}
        if cls == "NSMutableData":
            return _scalar(e["NS.data"]) if "NS.data" in e else {"t": "absent"}
        if cls == "NSMutableString":
            return _scalar(e["NS.string"]) if "NS.string" in e else {"t": "absent"}
        return self.registered(cls, e)

    def dictionary(self, e):
        keys = [self.resolve(u) for u in e["NS.keys"]]
        values = [self.resolve(u) for u in e["NS.objects"]]
        if len(values) < len(keys):
            raise Unarchivable("more keys than values")
        out = []
        index = {}
        for i, k in enumerate(keys):
            name = k["v"] if keys[0]["t"] == "str" else _default_text(k)
            if keys[0]["t"] == "str" and k["t"] != "str":
                raise Unarchivable("mixed keys")
            if name in index:
                out[index[name]][1] = values[i]
            else:
                index[name] = len(out)
                out.append([name, values[i]])
        return out

    def registered(self, cls, e):
        if cls in TAP_CLASSES:
            return {"t": "TapMessage", "v": self.dictionary(self.entry(e["DTTapMessagePlist"]))}
        if cls == "NSError":
            code = e["NSCode"]
            domain = self.entry(e["NSDomain"])
            info = self.dictionary(self.entry(e["NSUserInfo"]))
            return {"t": "NSError", "code": str(code), "domain": domain, "info": info,
                    "text": error_text(code, domain, info)}
        if cls == "NSDate":
            ms = int(e["NS.time"] * 1000 + 978307200000)
            return {"t": "NSDate", "ms": str(ms), "text": date_text_utc(ms)}
        if cls == "NSUUID":
            b = e["NS.uuidbytes"]
            return {"t": "NSUUID", "v": b.hex(), "text": str(uuid.UUID(bytes=b)) if len(b) == 16 else b.hex()}
        if cls == "NSNull":
            return {"t": "NSNull"}
        if cls == "NSData":
            return {"t": "bytes", "v": e.get("NS.data", b"").hex()}
        if cls == "NSValue":
            rect = self.entry(e["NS.rectval"])
            return {"t": "NSValue", "special": str(e["NS.special"]), "rect": rect if isinstance(rect, str) else ""}
        if cls == "DTCPUClusterInfo":
            return {"t": "ClusterInfo", "id": str(e["_clusterID"]), "flags": str(e["_clusterFlags"])}
        if cls == "XCTCapabilities":
            return {"t": "XCTCapabilities", "v": self.dictionary(self.entry(e["capabilities-dictionary"]))}
        raise Unarchivable("no decoder for " + cls)


def unarchive(data):
    top = plistlib.loads(data)
    for key in ("$archiver", "$top", "$objects", "$version"):
        if key not in top:
            raise Unarchivable("missing " + key)
    if top["$archiver"] != ARCHIVER or top["$version"] != VERSION:
        raise Unarchivable("wrong header")
    u = _Unarchiver(top["$objects"])
    roots = top["$top"]
    if "root" in roots:
        return [u.resolve(roots["root"])]
    return [u.resolve(roots["$%d" % i]) for i in range(len(roots))]


def plain(v):
    """What the host's archive of v decodes to: integers by sign, reals 8 bytes
    wide after a round through plistlib, the list and dictionary records as
    plain lists and dictionaries."""
    t = v["t"]
    if t in ("i32", "i64", "u64"):
        n = int(v["v"])
        return {"t": "u64" if n >= 0 else "i64", "v": str(n)}
    if t in ("f32", "f64"):
        return {"t": "f64", "v": float(v["v"])}
    if t in ("list", "ArchiveArray", "ArchiveValueList", "ArchiveObjectList"):
        return {"t": "list", "v": [plain(i) for i in v["v"]]}
    if t == "StringList":
        return {"t": "list", "v": [{"t": "str", "v": s} for s in v["v"]]}
    if t in ("dict", "ArchiveDictionary"):
        return {"t": "dict", "v": [[k, plain(x)] for k, x in v["v"]]}
    return v


# ------------------------------------------------------------------ framing

MAGIC = 0x1F3D5B79


def aux_entries(values):
    """values: (type, python value) pairs; types 1 text, 2 bytes, 3 u32, 6 u64, 10 none."""
    out = bytearray()
    for kind, value in values:
        out += struct.pack("<II", 10, kind)
        if kind == 1:
            b = value.encode()
            out += struct.pack("<I", len(b)) + b
        elif kind == 2:
            out += struct.pack("<I", len(value)) + value
        elif kind == 3:
            out += struct.pack("<I", value)
        elif kind == 6:
            out += struct.pack("<Q", value)
    return bytes(out)


def parse_aux(b):
    values = []
    at = 0

    def typed(at):
        if len(b) - at < 4:
            return None
        kind, = struct.unpack_from("<I", b, at)
        if kind in (1, 2):
            if len(b) - at < 8:
                return None
            n, = struct.unpack_from("<I", b, at + 4)
            if len(b) - at - 8 < n:
                return None
            body = b[at + 8:at + 8 + n]
            return kind, (body.decode() if kind == 1 else bytes(body)), at + 8 + n
        if kind == 3:
            return (kind, struct.unpack_from("<I", b, at + 4)[0], at + 8) if len(b) - at >= 8 else None
        if kind == 6:
            return (kind, struct.unpack_from("<Q", b, at + 4)[0], at + 12) if len(b) - at >= 12 else None
        if kind == 10:
            return kind, None, at + 4
        return None

    while len(b) - at >= 4:
        key = typed(at)
        if key is None or len(b) - key[2] < 4:
            break
        value = typed(key[2])
        if value is None:
            break
        values.append((value[0], value[1]))
        at = value[2]
    return values


def encode_message(ident, ci, code, expects, mtype, aux, payload):
    aux_len = len(aux) + 16 if aux else 0
    total = aux_len + len(payload)
    out = struct.pack("<IIHHIIIII", MAGIC, 32, 0, 1, 16 + total, ident, ci, code & 0xFFFFFFFF, 1 if expects else 0)
    out += struct.pack("<IIII", mtype, aux_len, total, 0)
    if aux:
        out += struct.pack("<IIII", 0x1F0, 0, len(aux), 0) + aux
    return out + payload


def fragments(whole, piece):
    body = len(whole) - 32
    count = 1 + (body + piece - 1) // piece
    header = bytearray(whole[:32])
    struct.pack_into("<HH", header, 8, 0, count)
    out = [bytes(header)]
    for i in range(1, count):
        at = 32 + (i - 1) * piece
        chunk = whole[at:at + piece]
        h = bytearray(header)
        struct.pack_into("<HHI", h, 8, i, count, len(chunk))
        out.append(bytes(h) + chunk)
    return out


def compress(plain_bytes, prefix=False, block=65536, end=True):
    """bv41 blocks; each after the first may refer back into the one before."""
    out = bytearray(struct.pack("<I", len(plain_bytes)) if prefix else b"")
    previous = b""
    for at in range(0, len(plain_bytes), block):
        chunk = plain_bytes[at:at + block]
        encoded = lz4.block.compress(chunk, store_size=False, dict=previous) if previous else \
            lz4.block.compress(chunk, store_size=False)
        out += b"bv41" + struct.pack("<II", len(chunk), len(encoded)) + encoded
        previous = chunk
    if end:
        out += b"bv4$"
    return bytes(out)


def decompress(data):
    at = 4 if len(data) >= 8 and data[:3] != b"bv4" and data[4:7] == b"bv4" else 0
    out = bytearray()
    while len(data) - at >= 4:
        tag = data[at:at + 4]
        if tag == b"bv4$":
            break
        if tag == b"bv4-":
            n, = struct.unpack_from("<I", data, at + 4)
            out += data[at + 8:at + 8 + n]
            at += 8 + n
        elif tag == b"bv41":
            size, encoded = struct.unpack_from("<II", data, at + 4)
            block = data[at + 12:at + 12 + encoded]
            dictionary = bytes(out[-65536:])
            out += lz4.block.decompress(block, uncompressed_size=size, dict=dictionary)
            at += 12 + encoded
        else:
            raise ValueError("bad block tag")
    return bytes(out)


def decode_message(b):
    """One whole message: its fields, auxiliary values and payload objects."""
    magic, hlen, index, count, length, ident, ci, code, expects = struct.unpack_from("<IIHHIIIII", b, 0)
    if magic != MAGIC:
        raise ValueError("out of sync")
    mtype, aux_len, total, flags = struct.unpack_from("<IIII", b, 32)
    aux = []
    if aux_len:
        _, _, size, _ = struct.unpack_from("<IIII", b, 48)
        aux = parse_aux(b[64:64 + size])
    payload = b[48 + aux_len:48 + total]
    objects = []
    if payload:
        body = decompress(payload) if mtype == 0x707 else payload
        try:
            objects = unarchive(body)
        except Exception:
            objects = [{"t": "bytes", "v": body.hex()}]
    return {"id": ident, "ci": ci, "code": code, "expects": expects == 1, "type": mtype, "aux": aux,
            "payload": objects, "length": length}


def bplist_numbers(data):
    """(kind, width, value) of every integer and real object of a binary plist."""
    offset_size, ref_size, count, top, table = struct.unpack(">6xBBQQQ", data[-32:])
    out = []
    for i in range(count):
        at = int.from_bytes(data[table + i * offset_size:table + (i + 1) * offset_size], "big")
        marker = data[at]
        if marker >> 4 == 1:
            width = 1 << (marker & 0xF)
            raw = data[at + 1:at + 1 + width]
            value = int.from_bytes(raw, "big", signed=(width == 8)) if width <= 8 else int.from_bytes(raw[8:], "big")
            out.append(("int", width, value))
        elif marker >> 4 == 2:
            width = 1 << (marker & 0xF)
            value = struct.unpack(">f" if width == 4 else ">d", data[at + 1:at + 1 + width])[0]
            out.append(("real", width, value))
    return out
