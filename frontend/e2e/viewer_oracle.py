#!/usr/bin/python3
"""Reads an exported calendar with python icalendar and a workbook with
openpyxl; prints JSON {"events": [{"uid", "summary", "description",
"dtstart"}], "crlf": bool} or {"sheets": [{"name", "rows"}]}.

Usage: viewer_oracle.py ics FILE | viewer_oracle.py xlsx FILE
"""
import json
import sys
import warnings

warnings.simplefilter("ignore")
kind, path = sys.argv[1], sys.argv[2]
if kind == "ics":
    import icalendar
    raw = open(path, "rb").read()
    cal = icalendar.Calendar.from_ical(raw)
    events = [{"uid": str(e.get("uid")), "summary": str(e.get("summary")),
               "description": str(e.get("description")) if e.get("description") is not None else None,
               "dtstart": e.decoded("dtstart").isoformat() if e.get("dtstart") else None}
              for e in cal.walk("VEVENT")]
    lines = raw.split(b"\n")
    print(json.dumps({"events": events, "crlf": all(l.endswith(b"\r") for l in lines[:-1]) and lines[-1] == b""}))
else:
    import openpyxl
    wb = openpyxl.load_workbook(path)
    print(json.dumps({"sheets": [{"name": ws.title, "rows": [[c.value for c in r] for r in ws.iter_rows()]}
                                 for ws in wb.worksheets]}))
