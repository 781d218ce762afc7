#!/usr/bin/env python3
"""Writes the saved monitor records of the monitor e2e into a folder, as text
(independently of the program's writer):
  big/      a record whose gpu stream (in the GPU listener's sample layout) is
            beyond the 60,000-point cap, with its screenshot index and two images
  small/    a small record without screenshots
  list.json a JSON file that is not a record"""
import json
import struct
import sys
import zlib
from pathlib import Path


def png(rgb, w=90, h=160):
    raw = b"".join(b"\x00" + bytes(rgb) * w for _ in range(h))

    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def system_point(i):
    rows = ",".join('{"pid":%d,"cpuUsage":%d.5,"physFootprint":%d}' % (p, i % 9, 1000 * p) for p in (1, 101, 102))
    return ('{"timeStamp":%d,"sysCPUInfo":{"timeStamp":%d,"type":"sys_cpu","totalLoad":%d.25},'
            '"sysMemInfo":{"timeStamp":%d,"type":"sys_mem","usedMemory":%d},"processes":[%s]}'
            % (1714552200 + i, 1714552200 + i, i % 100, 1714552200 + i, 1 << 30, rows))


def gpu_point(i):
    # The GPU listener's sample: both charts' figures in their own maps.
    t = 1714552200 + i
    return ('{"timeStamp":%d,"gpuInfo":{"type":"gpu","deviceUtilization":%d,"rendererUtilization":%d,'
            '"tilerUtilization":%d,"timeStamp":%d},"fpsInfo":{"type":"fps","fps":%d,"timeStamp":%d}}'
            % (t, 30 + i % 7, 25 + i % 5, 10 + i % 3, t, 50 + i % 10, t))


def record(path, gpu_points, system_points):
    with open(path, "w") as f:
        f.write('{"charts":["cpu","mem","fps"]\n,"cpuCount":6\n,"processList":'
                '[{"pid":101,"name":"NotesPlus","CFBundleIdentifier":"com.example.notes","CFBundleDisplayName":"Notes Plus"},'
                '{"pid":102,"name":"Chatter","CFBundleIdentifier":"com.example.chat","CFBundleDisplayName":"Chatter"}]\n')
        f.write(',"system":[' + ",".join(system_point(i) for i in range(system_points)) + "]")
        f.write(',"gpu":[' + ",".join(gpu_point(i) for i in range(gpu_points)) + "]}")


def main(out):
    out = Path(out)
    big = out / "big" / "2024-05-01_08-30-00-p424242"
    big.mkdir(parents=True)
    record(big / "record-1714552300.json", 70000, 100)
    shots = []
    for n, rgb in enumerate([(230, 120, 40), (40, 140, 220)]):
        name = "17145522%02d000.png" % (10 + n)
        (big / name).write_bytes(png(rgb))
        shots.append({"ImagePath": name, "TimeStamp": 1714552210 + n})
    (big / "screenshots.json").write_text(json.dumps(shots) + "\n")
    small = out / "small"
    small.mkdir()
    record(small / "record-small.json", 20, 5)
    (out / "list.json").write_text("[1,2,3]")


if __name__ == "__main__":
    main(sys.argv[1])
