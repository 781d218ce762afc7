# Reads JSON lines written by the monitor's encoder and writes each back in
# Python's own canonical form (ASCII, sorted keys), one per line.
import json
import sys

with open(sys.argv[1], encoding="utf-8") as f, open(sys.argv[2], "w", encoding="ascii") as out:
    for line in f:
        if not line.endswith("\n"):
            sys.exit("line without its line feed")
        value = json.loads(line)
        out.write(json.dumps(value, sort_keys=True, ensure_ascii=True, separators=(",", ":")) + "\n")
