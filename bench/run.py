#!/usr/bin/env python3
"""Runs every benchmark executable of a release build and prints their result lines."""
import argparse
import pathlib
import subprocess
import sys


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("filter", nargs="?", default="")
    args = ap.parse_args()
    bench_dir = pathlib.Path(args.build) / "bench"
    exes = sorted(p for p in bench_dir.glob("*_bench") if p.is_file())
    if not exes:
        print("no benchmarks built", file=sys.stderr)
        return 1
    rc = 0
    for exe in exes:
        cmd = [str(exe)]
        if args.filter:
            cmd.append(f"--filter={args.filter}")
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, text=True)
        for line in proc.stdout.splitlines():
            if line.startswith("bench "):
                print(line, flush=True)
        if proc.returncode != 0:
            print(f"{exe.name} failed with status {proc.returncode}", file=sys.stderr)
            rc = 1
    return rc


if __name__ == "__main__":
    sys.exit(main())
