#!/usr/bin/env python3
"""What the console shows of a system log relay capture: records end with NUL;
a record's trailing NUL, CR, LF and spaces are dropped, its first line kept
with one LF; a line passes when it holds the keyword (exact case) and
"[pid]" (each only when given).
  console_lines.py CAPTURE PID KEYWORD"""
import sys


def main():
    capture, pid, keyword = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(capture, "rb") as f:
        data = f.read()
    out = []
    for record in data.split(b"\0")[:-1]:
        text = record.decode("utf-8").rstrip("\0\r\n ")
        line = text.split("\n", 1)[0] + "\n"
        if keyword and keyword not in line:
            continue
        if pid and "[" + pid + "]" not in line:
            continue
        out.append(line)
    sys.stdout.write("".join(out))


if __name__ == "__main__":
    main()
