#!/usr/bin/python3
"""Writes crash reports in the device's JSON form for the converter tests and
the benchmark: make_reports.py OUT_DIR [bench]."""
import json
import os
import sys


def header():
    return {"bug_type": "309", "timestamp": "2026-12-30 10:15:00.00 +0100", "os_version": "iPhone OS 17.2 (21C62)",
            "incident_id": "6F1D2C3B-0A9E-4E7B-8C21-55AA66BB77CC", "app_name": "Chatter", "app_version": "4.2",
            "build_version": "420", "bundleID": "com.example.chatter", "name": "Chatter",
            "slice_uuid": "0aa1b2c3-d4e5-f607-1829-3a4b5c6d7e8f"}


def image(i):
    return {"base": 4294967296 + i * 65536, "size": 32768, "name": "Lib%d" % i, "arch": "arm64e",
            "uuid": "1234abcd-0000-1111-2222-%012d" % i, "path": "/usr/lib/Lib%d.dylib" % i, "source": "P"}


# Long symbols as Swift's mangled names are, for the benchmark's report.
LONG_SYMBOLS = False


def frame(i, images):
    f = {"imageIndex": i % images, "imageOffset": 1000 + i * 4}
    if LONG_SYMBOLS:
        f["symbol"] = "$s7Chatter21ConversationControllerC13renderMessage_2in7contextySo9UIMessageC_So6UIViewCAA7ContextVtF%d" % i
        f["symbolLocation"] = i * 2
    elif i % 3 == 0:
        f["symbol"] = "function_%d" % i
        f["symbolLocation"] = i * 2
    if i % 5 == 0:
        f["sourceFile"] = "main.swift"
        f["sourceLine"] = 10 + i
    return f


def registers(count):
    state = {"flavor": "ARM_THREAD_STATE64", "x": [{"value": 4096 * (i + 1)} for i in range(count)]}
    for k, name in enumerate(["fp", "lr", "sp", "pc", "cpsr", "far", "esr"]):
        state[name] = {"value": 16 * (k + 1)}
    state["esr"]["description"] = "(Data Abort) byte read Translation fault"
    state["pc"]["matchesCrashFrame"] = 1
    return state


def body(threads, frames, images):
    b = {"incident": "6F1D2C3B-0A9E-4E7B-8C21-55AA66BB77CC", "crashReporterKey": "c0ffee00c0ffee00",
         "modelCode": "iPhone14,2", "procName": "Chatter", "pid": 4321,
         "procPath": "/private/var/containers/Bundle/Application/X/Chatter.app/Chatter",
         "codeSigningID": "com.example.chatter", "cpuType": "ARM-64", "procRole": "Foreground",
         "parentProc": "launchd", "parentPid": 1, "coalitionName": "com.example.chatter", "coalitionID": 812,
         "captureTime": "2026-12-30 10:15:00.1234 +0100", "procLaunch": "2026-12-30 10:10:00.0000 +0100",
         "osVersion": {"train": "iPhone OS 17.2", "build": "21C62", "releaseType": "User"},
         "basebandVersion": "2.20.03",
         "bundleInfo": {"CFBundleIdentifier": "com.example.chatter", "CFBundleShortVersionString": "4.2",
                        "CFBundleVersion": "420"},
         "exception": {"type": "EXC_BAD_ACCESS", "signal": "SIGSEGV", "codes": "0x0000000000000001, 0x0000000000000000",
                       "subtype": "KERN_INVALID_ADDRESS at 0x0000000000000000"},
         "isCorpse": 1, "procExitAbsTime": 123456789,
         "termination": {"namespace": "SIGNAL", "code": 11, "indicator": "Segmentation fault: 11",
                         "details": ["Segmentation fault: 11 by exc handler"], "flags": 0},
         "faultingThread": 0,
         "asi": {"libsystem_c.dylib": ["abort() called", "second line"]},
         "vmRegionInfo": "0 is not in any region.",
         "extMods": {"caller": {"thread_create": 0}, "warnings": 0},
         "usedImages": [image(i) for i in range(images)],
         "lastExceptionBacktrace": [frame(i, images) for i in range(3)],
         "threads": []}
    for t in range(threads):
        th = {"id": 1000 + t, "frames": [frame(t + j, images) for j in range(frames)]}
        if t == 0:
            th["triggered"] = True
            th["name"] = "main"
            th["queue"] = "com.apple.main-thread"
            th["threadState"] = registers(29)
        elif t % 2 == 1:
            th["queue"] = "com.example.worker"
        b["threads"].append(th)
    return b


def write(path, head, bod, indent=2):
    with open(path, "w", encoding="utf-8") as f:
        f.write(json.dumps(head) + "\n" + json.dumps(bod, indent=indent))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    if len(sys.argv) > 2 and sys.argv[2] == "bench":
        global LONG_SYMBOLS
        LONG_SYMBOLS = True
        write(os.path.join(out, "bench.ips"), header(), body(200, 60, 600), indent=4)
        return
    write(os.path.join(out, "full.ips"), header(), body(3, 4, 3))
    # Failure cases: each abandons the rendering, the file comes back raw.
    b = body(2, 2, 2)
    b["asi"] = {"x": "not an array"}
    write(os.path.join(out, "asi_text.ips"), header(), b)
    b = body(2, 2, 2)
    b["usedImages"].append({"base": 1, "size": 1, "name": "a", "arch": "arm64", "uuid": "u", "path": "/p"})
    b["threads"][1]["frames"].append({"imageIndex": 5, "imageOffset": 1})
    write(os.path.join(out, "frame_out_of_range.ips"), header(), b)
    b = body(2, 2, 2)
    del b["threads"][0]["threadState"]["far"]
    write(os.path.join(out, "no_far.ips"), header(), b)
    b = body(2, 2, 2)
    b["threads"].insert(0, 7)
    write(os.path.join(out, "number_before_crashed.ips"), header(), b)
    # Not a report: a body without a marker field.
    b = body(1, 1, 1)
    del b["procName"]
    write(os.path.join(out, "no_marker.ips"), header(), b)


if __name__ == "__main__":
    main()
