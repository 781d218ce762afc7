"""System-monitor sample decoding in Python, written from the protocol's
rules alone, on the DTX framer and unarchiver of device/dtx/oracle
(dtx_reference.py, Debian's plistlib). Cross-checks the C++ decoders
(oracle_test.py) and is timed against them (bench/instruments_bench.cpp).

decode(message bytes, system names, process names) gives the same JSON
objects as our CPUUsageSample/SystemSample to_json: {"cpu": ..., "system": ...}.
"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "dtx", "oracle"))
import dtx_reference as ref  # noqa: E402

U64 = 1 << 64
I64 = 1 << 63


def to_uint64(v):
    t = v["t"]
    if t in ("u64", "u32", "i64", "i32"):
        n = int(v["v"])
        return n if n >= 0 else None
    if t in ("f64", "f32"):
        x = float(v["v"])
        if not math.isfinite(x) or x < 0 or x >= U64:
            return None
        return int(x)
    return None


def to_float64(v):
    t = v["t"]
    if t in ("u64", "u32", "i64", "i32"):
        return float(int(v["v"]))
    if t in ("f64", "f32"):
        return float(v["v"])
    return None


def as_int64(v):
    u = to_uint64(v)
    if u is not None:
        return u - U64 if u >= I64 else u
    f = to_float64(v)
    if f is None or not math.isfinite(f) or f < -I64 or f >= I64:
        return 0
    return int(f)


def entries(d):
    return dict((k, v) for k, v in d["v"])


def plain_json(v):
    """Our JSON form of a decoded value (numbers, texts, lists, dictionaries)."""
    t = v["t"]
    if t in ("u64", "u32", "i64", "i32"):
        return int(v["v"])
    if t in ("f64", "f32"):
        x = float(v["v"])
        return x if math.isfinite(x) else None
    if t in ("str", "bool"):
        return v["v"]
    if t == "bytes":
        return v["v"]
    if t == "list":
        return [plain_json(i) for i in v["v"]]
    if t == "dict":
        return dict((k, plain_json(x)) for k, x in v["v"])
    raise ValueError("unexpected value " + t)


def cpu_usage(payload):
    if not payload or payload[0]["t"] != "list" or not payload[0]["v"] or payload[0]["v"][0]["t"] != "dict":
        return None
    row = entries(payload[0]["v"][0])
    out = {}
    for key in ("CPUCount", "EnabledCPUs", "EndMachAbsTime", "Type"):
        n = to_uint64(row[key]) if key in row else None
        if n is None:
            return None
        out[key] = n
    usage = row.get("SystemCPUUsage")
    if usage is None or usage["t"] != "dict":
        return None
    total = entries(usage).get("CPU_TotalLoad")
    total = to_float64(total) if total is not None else None
    if total is None:
        return None
    out["SystemCPUUsage"] = {"CPU_TotalLoad": total}
    return out


def system_sample(payload, sys_names, proc_names):
    if not payload or payload[0]["t"] != "list" or not payload[0]["v"]:
        return None
    system_row = process_row = None
    for element in payload[0]["v"]:
        if element["t"] != "dict":
            continue
        row = entries(element)
        kind = to_uint64(row["Type"]) if "Type" in row else None
        kind = kind or 0
        if kind == 5:
            process_row = row
        elif kind in (41, 43):
            system_row = row
    loads = {"TotalLoad": 0.0, "UserLoad": 0.0, "SystemLoad": 0.0, "NiceLoad": 0.0, "PerCPU": None}
    system = {}
    processes = []
    if system_row is not None:
        cpu = system_row.get("SystemCPUUsage")
        if cpu is not None and cpu["t"] == "dict":
            c = entries(cpu)
            for field, key in (("TotalLoad", "CPU_TotalLoad"), ("UserLoad", "CPU_UserLoad"),
                               ("SystemLoad", "CPU_SystemLoad"), ("NiceLoad", "CPU_NiceLoad")):
                x = to_float64(c[key]) if key in c else None
                loads[field] = x if x is not None else 0.0
            per = system_row.get("PerCPUUsage")
            if per is not None and per["t"] == "list":
                loads["PerCPU"] = plain_json(per)
        values = system_row.get("System")
        if values is not None and values["t"] == "list":
            for name, value in zip(sys_names, values["v"]):
                system[name] = as_int64(value)
    if process_row is not None:
        table = process_row.get("Processes")
        if table is not None and table["t"] == "dict":
            for _, values in table["v"]:
                if values["t"] != "list":
                    continue
                processes.append(dict((name, plain_json(v)) for name, v in zip(proc_names, values["v"])))
    return {"SystemCPU": loads, "System": system, "Processes": processes}


def decode(message, sys_names, proc_names):
    payload = ref.decode_message(message)["payload"]
    return {"cpu": cpu_usage(payload), "system": system_sample(payload, sys_names, proc_names)}
