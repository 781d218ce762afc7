"""Our system-monitor decoders against the Python reference on the
simulator's sample messages (sysmon_capture_tool writes them and prints
our results)."""
import json
import os
import subprocess
import sys
import tempfile

import sysmon_reference

SYSTEM_NAMES = ["vmFreeCount", "vmUsedCount", "vmWireCount", "vmCompressorPageCount", "vmIntPageCount",
                "vmPurgeableCount", "vmExtPageCount", "physMemSize", "diskBytesRead", "diskBytesWritten",
                "__vmSwapUsage"]
PROCESS_NAMES = ["pid", "name", "cpuUsage", "physFootprint", "memResidentSize", "memVirtualSize", "memAnon",
                 "diskBytesRead", "diskBytesWritten", "threadCount", "cpuTotalUser"]


def by_pid(sample):
    if sample is not None:
        sample["Processes"].sort(key=lambda p: p.get("pid", 0))
    return sample


def main():
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        for count, processes in ((4, 0), (3, 100)):
            out = subprocess.run([tool, folder, str(count), str(processes)], check=True, capture_output=True,
                                 text=True).stdout.splitlines()
            if len(out) != count:
                raise SystemExit("expected %d lines, got %d" % (count, len(out)))
            for i, line in enumerate(out):
                ours = json.loads(line)
                with open(os.path.join(folder, "sample-%d.bin" % i), "rb") as f:
                    theirs = sysmon_reference.decode(f.read(), SYSTEM_NAMES, PROCESS_NAMES)
                by_pid(ours["system"])
                by_pid(theirs["system"])
                if ours != theirs:
                    raise SystemExit("sample %d of %d processes differs:\nours   %s\ntheirs %s" %
                                     (i, processes, json.dumps(ours, sort_keys=True)[:2000],
                                      json.dumps(theirs, sort_keys=True)[:2000]))
                if theirs["cpu"] is None or len(theirs["system"]["Processes"]) != (processes or 4):
                    raise SystemExit("sample %d is incomplete" % i)
    print("sysmon oracle: ok")


if __name__ == "__main__":
    main()
