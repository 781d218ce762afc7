#!/usr/bin/env python3
"""The Python references of the monitor benchmarks; each prints its seconds.
  monitor_ref.py append SAMPLE OUT N   json.dumps + write + flush per line, N lines
  monitor_ref.py load RECORD           json.load, then the loader's slimming of the
                                       system points (no process wanted); also
                                       prints the peak memory in KiB
  monitor_ref.py dumps PAYLOAD         for each line N read: json.dumps of the
                                       payload N times (one line of seconds each)"""
import json
import resource
import sys
import time

GROUPS = {
    "sysCPUInfo": ["timeStamp", "type", "totalLoad"],
    "sysMemInfo": ["timeStamp", "type", "physMemSize", "freeMemory", "usedMemory", "wiredMemory", "compressed",
                   "appMemory", "cachedFiles", "swapUsed"],
    "sysDiskInfo": ["timeStamp", "type", "dataRead", "dataWritten", "readOps", "writeOps"],
}
SUMMARY = ["pid", "Pid", "name", "Name", "CFBundleIdentifier", "CFBundleDisplayName"]
WANTED = ["pid", "Pid", "cpuUsage", "physFootprint", "memResidentSize", "threadCount"]


def append(sample_path, out_path, n):
    with open(sample_path) as f:
        sample = json.load(f)
    with open(out_path, "w") as out:
        t0 = time.perf_counter()
        for _ in range(n):
            out.write(json.dumps(sample, separators=(",", ":")) + "\n")
            out.flush()
        t = time.perf_counter() - t0
    print(t)


def slim(point, wanted, summary):
    out = {}
    if "timeStamp" in point:
        out["timeStamp"] = point["timeStamp"]
    for g, fields in GROUPS.items():
        v = point.get(g)
        if isinstance(v, dict):
            out[g] = {k: v[k] for k in fields if k in v}
    procs = point.get("processes")
    if isinstance(procs, list) and procs:
        summary[0] = [{k: p[k] for k in SUMMARY if k in p} for p in procs if isinstance(p, dict)]
    kept = []
    if isinstance(procs, list) and wanted:
        for p in procs:
            if isinstance(p, dict) and isinstance(p.get("pid"), int) and p["pid"] in wanted:
                kept.append({k: p[k] for k in WANTED if k in p})
    out["processes"] = kept
    return out


def load(path):
    t0 = time.perf_counter()
    with open(path) as f:
        doc = json.load(f)
    summary = [None]
    system = doc.get("system")
    if isinstance(system, list):
        doc["system"] = [slim(p, set(), summary) if isinstance(p, dict) else p for p in system]
    if not doc.get("processList") and summary[0]:
        doc["processList"] = summary[0]
    t = time.perf_counter() - t0
    print(t, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)


def dumps(path):
    with open(path) as f:
        payload = json.load(f)
    for line in sys.stdin:
        n = int(line)
        sink = 0
        t0 = time.perf_counter()
        for _ in range(n):
            sink += len(json.dumps(payload, separators=(",", ":")))
        print(time.perf_counter() - t0, flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "append":
        append(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif sys.argv[1] == "dumps":
        dumps(sys.argv[2])
    else:
        load(sys.argv[2])
