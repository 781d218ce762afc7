#!/usr/bin/python3
"""Cross-checks our workbook writer against independent readers.

xlsx_write_jobs (our writer) writes the workbooks described here; Python
reads them back with zipfile (zip_check.py: the archive's form), xml.etree
(every part parses; the worksheet markup; every entry stamped with the
time of writing), openpyxl (names, cells, widths,
heights, pictures, whose bytes PIL opens) and, once, LibreOffice (each sheet
converted to CSV holds the same texts). The expected values are computed
here, from the rules, not taken from our code.

Usage: xlsx_oracle.py XLSX_WRITE_JOBS [--no-libreoffice]
"""
import csv
import datetime
import io
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unicodedata
import warnings
import xml.etree.ElementTree as ET
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zip_check  # noqa: E402

import openpyxl  # noqa: E402
from PIL import Image  # noqa: E402

NS = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}
FAILURES = []
SEEN = {"cells": 0, "images": 0, "csv sheets": 0}


def fail(msg):
    FAILURES.append(msg)


def expect(cond, msg):
    if not cond:
        fail(msg)


# ---- the rules, stated again in Python -------------------------------------

XML_INVALID = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]")


def text_of(b):
    return b.decode("utf-8", "replace")


def stripped(b):
    return XML_INVALID.sub("", text_of(b))


def as_read(b):
    # XML parsers turn CR LF and a lone CR into LF.
    return stripped(b).replace("\r\n", "\n").replace("\r", "\n")


def letters(k):
    out = ""
    while k > 0:
        k, d = divmod(k - 1, 26)
        out = chr(ord("A") + d) + out
    return out


def display_width(b):
    return sum(1 if ord(c) < 0x2E80 else 2 for c in text_of(b))


def widths(sheet):
    count = max([len(sheet["header"])] + [len(r) for r in sheet["rows"]])
    w = [0] * count
    for row in [sheet["header"]] + sheet["rows"]:
        for j, t in enumerate(row):
            w[j] = max(w[j], display_width(t))
    w = [min(max(x + 2, 8), 60) for x in w]
    for p in sheet["pictures"]:
        if 0 <= p["col"] < count:
            w[p["col"]] = max(w[p["col"]], 18)
    return w


def sheet_name(s):
    for c in '*/:?[\\]':
        s = s.replace(c, "_")
    s = s[:31]
    if s.startswith("'"):
        s = "_" + s[1:]
    if s.endswith("'"):
        s = s[:-1] + "_"
    return s or "Sheet"


def workbook_names(sheets):
    names, taken = [], set()
    for i, sh in enumerate(sheets):
        raw = f"Sheet{i + 1}" if not sh["name"] else re.sub("[\t\n\r]", " ", stripped(sh["name"]))
        name = sheet_name(raw)
        k = 1
        candidate = name
        while candidate.casefold() in taken:
            k += 1
            suffix = f" ({k})"
            candidate = name[:31 - len(suffix)] + suffix
        taken.add(candidate.casefold())
        names.append(candidate)
    return names


def picture_ext(e):
    e = text_of(e).strip().lower()
    if e.startswith("."):
        e = e[1:]
    return {"png": "png", "jpg": "jpg", "jpeg": "jpg", "gif": "gif"}.get(e, "png")


def part_order(sheets):
    if not sheets:
        sheets = [None]
    parts = ["[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/styles.xml"]
    m = 1
    for n, sh in enumerate(sheets, 1):
        parts.append(f"xl/worksheets/sheet{n}.xml")
        if sh and sh["pictures"]:
            for p in sh["pictures"]:
                parts.append(f"xl/media/image{m}.{picture_ext(p['ext'])}")
                m += 1
            parts += [f"xl/worksheets/_rels/sheet{n}.xml.rels", f"xl/drawings/drawing{n}.xml",
                      f"xl/drawings/_rels/drawing{n}.xml.rels"]
    return parts


def numbered_rows(sheet):
    """(row number, texts, is header) for every row of the sheet."""
    out = []
    r = 1
    if sheet["header"]:
        out.append((1, sheet["header"], True))
        r = 2
    for i, row in enumerate(sheet["rows"]):
        out.append((r + i, row, False))
    return out


# ---- building cases --------------------------------------------------------

def image_bytes(fmt, color):
    buf = io.BytesIO()
    Image.new("RGB", (6, 4), color).save(buf, format=fmt)
    return buf.getvalue()


PNG = image_bytes("PNG", (200, 10, 10))
JPEG = image_bytes("JPEG", (10, 200, 10))
GIF = image_bytes("GIF", (10, 10, 200))


def b(s):
    return s.encode("utf-8") if isinstance(s, str) else s


def sheet(name="", header=(), rows=(), pictures=(), heights=None):
    return {"name": b(name), "header": [b(t) for t in header], "rows": [[b(t) for t in r] for r in rows],
            "pictures": [dict(p, ext=b(p["ext"])) for p in pictures], "row_heights": heights or {}}


CJK31 = "中" * 31
CASES = {
    "empty_list": [],
    "unnamed_beside_sheet3": [sheet("Sheet3", rows=[["a"]]), sheet("", rows=[["b"]]), sheet("", rows=[["c"]])],
    "names": [sheet("a/b:c"), sheet("n" * 40), sheet(CJK31), sheet(CJK31 + "文"), sheet("R&D <team>"),
              sheet("'quoted'"), sheet("Data"), sheet("DATA"), sheet("x\x00y\x0bz")],
    "escapes": [sheet("Esc", header=["&<", "it's \"q\""],
                      rows=[["<b>bold</b>", "a & b > c"], ["  lead", "trail  "], ["tab\there", "line\nbreak\r\nx"]])],
    "pictures_1_and_3": [
        sheet("Photos", header=["Name", "Picture"], rows=[["red"], ["green"]],
              pictures=[{"row": 2, "col": 1, "ext": "PNG", "data": PNG},
                        {"row": 3, "col": 1, "ext": ".jpeg ", "data": JPEG}],
              heights={2: 84, 3: 84}),
        sheet("None", rows=[["no pictures"]]),
        sheet("Only", pictures=[{"row": 0, "col": -3, "ext": "GIF", "data": GIF}]),
    ],
    "column_703": [sheet("Wide", header=[f"h{j}" for j in range(703)], rows=[[f"v{j}" for j in range(703)]])],
    "widths": [sheet("Widths", header=["word", "中文字符", "x" * 100, "ｆｕｌｌ", "😀😀", ""],
                     rows=[["a", "b", "c", "d", "e", "f", "beyond the header"]],
                     pictures=[{"row": 1, "col": 5, "ext": "png", "data": PNG}])],
    "controls": [sheet("Ctl", rows=[["nul\x00here", "vt\x0bhere", "keep\ttab", "\x01\x02\x1f", "\ufffe\uffffx"]])],
    "heights": [sheet("H", header=["h"], rows=[["r2"], ["r3"], ["r4"]], heights={1: 30, 2: 12.75, 3: 0, 4: -5, 99: 40})],
    "ragged": [sheet("Ragged", rows=[["a", "b", "c", "d"], [], ["only"], ["", "", ""]])],
}


def hostile_text(rng):
    pieces = [b"<", b">", b"&", b"'", b'"', b"\x00", b"\x0b", b"\t", b"\r\n", b"\xff", b"\xc3", b"\xe4\xb8",
              "中".encode(), b"\xed\xa0\x80", b"\xef\xbf\xbe", "😀".encode(), b"\xf4\x90", b"\xc0\xaf", b"a", b" "]
    out = b""
    for _ in range(rng.randrange(0, 12)):
        out += bytes([rng.randrange(256)]) if rng.random() < 0.3 else rng.choice(pieces)
    return out


def hostile_case(seed):
    rng = random.Random(seed)
    sheets = []
    for _ in range(rng.randrange(1, 5)):
        rows = [[hostile_text(rng) for _ in range(rng.randrange(0, 6))] for _ in range(rng.randrange(0, 8))]
        header = [hostile_text(rng) for _ in range(rng.randrange(0, 4))]
        s = {"name": hostile_text(rng), "header": header, "rows": rows, "pictures": [], "row_heights": {}}
        sheets.append(s)
    return sheets


# ---- checks ----------------------------------------------------------------

def check_parts(label, path, sheets, written):
    result = zip_check.check_zip(path, window=written)
    for p in result["problems"]:
        fail(f"{label}: {p}")
    names = [e["name"] for e in result["entries"]]
    expect(names == part_order(sheets), f"{label}: parts {names}")
    with zipfile.ZipFile(path) as z:
        for n in names:
            if n.endswith((".xml", ".rels")):
                try:
                    ET.fromstring(z.read(n))
                except ET.ParseError as e:
                    fail(f"{label}: {n} does not parse: {e}")
        types = z.read("[Content_Types].xml").decode()
        any_pictures = any(s["pictures"] for s in sheets)
        expect(("image/png" in types) == any_pictures, f"{label}: picture defaults {any_pictures}")
        for n, s in enumerate(sheets, 1):
            expect((f"/xl/drawings/drawing{n}.xml" in types) == bool(s["pictures"]), f"{label}: drawing {n} override")
        for n, s in enumerate(sheets, 1):
            check_sheet_markup(f"{label} sheet {n}", z.read(f"xl/worksheets/sheet{n}.xml"), s)
        m = 1
        for s in sheets:
            for p in s["pictures"]:
                data = z.read(f"xl/media/image{m}.{picture_ext(p['ext'])}")
                expect(data == p["data"], f"{label}: media {m} bytes differ")
                m += 1
        shared = [n for n in names if "sharedStrings" in n or "theme" in n or "docProps" in n]
        expect(not shared, f"{label}: unexpected parts {shared}")


def check_sheet_markup(label, xml, sh):
    root = ET.fromstring(xml)
    rows = root.findall("m:sheetData/m:row", NS)
    want = numbered_rows(sh)
    expect(len(rows) == len(want), f"{label}: {len(rows)} rows, want {len(want)}")
    for el, (r, texts, header) in zip(rows, want):
        expect(el.get("r") == str(r), f"{label}: row number {el.get('r')} != {r}")
        cells = el.findall("m:c", NS)
        expect(len(cells) == len(texts), f"{label} row {r}: {len(cells)} cells, want {len(texts)}")
        for j, (c, t) in enumerate(zip(cells, texts)):
            ref = f"{letters(j + 1)}{r}"
            expect(c.get("r") == ref, f"{label}: cell {c.get('r')} != {ref}")
            expect(c.get("t") == "inlineStr", f"{label}: {ref} type {c.get('t')}")
            expect(c.get("s") == ("1" if header else None), f"{label}: {ref} style {c.get('s')}")
            got = c.find("m:is/m:t", NS).text or ""
            expect(got == as_read(t), f"{label}: {ref} = {got!r}, want {as_read(t)!r}")
        h, ht = sh["row_heights"].get(r, 0), el.get("ht")
        expect(ht is not None and float(ht) == h if h > 0 else ht is None, f"{label}: row {r} height {ht}, want {h}")
    cols = root.findall("m:cols/m:col", NS)
    if sh["header"] or sh["rows"]:
        w = widths(sh)
        got = [float(c.get("width")) for c in cols]
        expect(got == w, f"{label}: widths {got}, want {w}")
    else:
        expect(not cols, f"{label}: columns without cells")
    expect((root.find("m:drawing", NS) is not None) == bool(sh["pictures"]), f"{label}: drawing reference")


def check_openpyxl(label, path, sheets):
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a part openpyxl had to skip or repair is a failure
        wb = openpyxl.load_workbook(path)
    if not sheets:
        expect(wb.sheetnames == ["Sheet1"], f"{label}: names {wb.sheetnames}")
        return
    names = workbook_names(sheets)
    expect(wb.sheetnames == names, f"{label}: names {wb.sheetnames}, want {names}")
    for ws, sh in zip(wb.worksheets, sheets):
        for r, texts, header in numbered_rows(sh):
            for j, t in enumerate(texts):
                got = ws.cell(row=r, column=j + 1).value
                got = "" if got is None else got
                SEEN["cells"] += 1
                expect(got == as_read(t), f"{label}/{ws.title}: {letters(j + 1)}{r} = {got!r}, want {as_read(t)!r}")
                if header:
                    expect(ws.cell(row=r, column=j + 1).font.b, f"{label}: header cell not bold")
            h = sh["row_heights"].get(r, 0)
            got_h = ws.row_dimensions[r].height
            expect(got_h == (h if h > 0 else None), f"{label}/{ws.title}: row {r} height {got_h}, want {h}")
        if sh["header"] or sh["rows"]:
            for j, w in enumerate(widths(sh)):
                got_w = ws.column_dimensions[letters(j + 1)].width
                expect(got_w == w, f"{label}/{ws.title}: width of {letters(j + 1)} {got_w}, want {w}")
        images = ws._images
        expect(len(images) == len(sh["pictures"]), f"{label}/{ws.title}: {len(images)} images")
        for img, p in zip(images, sh["pictures"]):
            a = img.anchor
            expect(type(a).__name__ == "OneCellAnchor", f"{label}: anchor {type(a).__name__}")
            expect((a._from.col, a._from.row) == (max(p["col"], 0), max(p["row"] - 1, 0)),
                   f"{label}: anchor at {a._from.col},{a._from.row}")
            expect((a.ext.width, a.ext.height) == (1047750, 1047750), f"{label}: extent {a.ext.width}x{a.ext.height}")
            data = img._data()
            SEEN["images"] += 1
            expect(data == p["data"], f"{label}: image bytes differ")
            want_fmt = {"png": "PNG", "jpg": "JPEG", "gif": "GIF"}[picture_ext(p["ext"])]
            expect(Image.open(io.BytesIO(data)).format == want_fmt, f"{label}: PIL reads another format")


def trim_empty_rows(rows):
    while rows and not any(rows[-1]):
        rows = rows[:-1]
    return rows


def check_libreoffice(cases, work):
    """Converts the workbooks of `cases` (name -> sheets) in one LibreOffice run."""
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if soffice is None:
        fail("LibreOffice is not installed")
        return
    out = os.path.join(work, "csv")
    os.makedirs(out, exist_ok=True)
    profile = "file://" + os.path.join(work, "lo-profile")
    # Field separator ",", quote '"', UTF-8, every sheet to its own file.
    filt = "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1"
    paths = [os.path.join(work, f"{name}.xlsx") for name in cases]
    proc = subprocess.run([soffice, f"-env:UserInstallation={profile}", "--headless", "--convert-to", filt,
                           "--outdir", out] + paths, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=240,
                          env=dict(os.environ, HOME=work))
    for label, sheets in cases.items():
        for name, sh in zip(workbook_names(sheets), sheets):
            f = os.path.join(out, f"{label}-{name}.csv")
            if not os.path.exists(f):
                fail(f"{label}: LibreOffice wrote no {f}: {proc.stdout.decode(errors='replace')} {os.listdir(out)}")
                continue
            with open(f, newline="", encoding="utf-8") as fh:
                got = list(csv.reader(fh))
            SEEN["csv sheets"] += 1
            want = [[as_read(t) for t in texts] for _, texts, _ in numbered_rows(sh)]
            width = max([len(r) for r in want] + [0])
            # CSV keeps no trailing empty rows, and an empty sheet is one empty line.
            want = trim_empty_rows([r + [""] * (width - len(r)) for r in want])
            got = trim_empty_rows([r + [""] * (width - len(r)) for r in got])
            expect(got == want, f"{label}/{name}: LibreOffice read {got!r}, want {want!r}")


def run_jobs(writer, work, jobs):
    spec = []
    for path, sheets in jobs:
        spec.append({"path": path, "sheets": [
            {"name": s["name"].hex(), "header": [t.hex() for t in s["header"]],
             "rows": [[t.hex() for t in r] for r in s["rows"]],
             "pictures": [{"row": p["row"], "col": p["col"], "ext": p["ext"].hex(), "data": p["data"].hex()}
                          for p in s["pictures"]],
             "row_heights": [[k, v] for k, v in s["row_heights"].items()]} for s in sheets]})
    jobs_file = os.path.join(work, "jobs.json")
    with open(jobs_file, "w") as f:
        json.dump(spec, f)
    proc = subprocess.run([writer, jobs_file], stdout=subprocess.PIPE, check=True)
    return json.loads(proc.stdout)


def main():
    writer = sys.argv[1]
    with_libreoffice = "--no-libreoffice" not in sys.argv
    with tempfile.TemporaryDirectory(prefix="xlsx-oracle-") as work:
        jobs = [(os.path.join(work, f"{name}.xlsx"), sheets) for name, sheets in CASES.items()]
        hostile = [(os.path.join(work, f"hostile{seed}.xlsx"), hostile_case(seed)) for seed in range(60)]
        missing = os.path.join(work, "no", "folder", "x.xlsx")
        before = datetime.datetime.now()
        results = run_jobs(writer, work, jobs + hostile + [(missing, [sheet("a")])])
        written = (before, datetime.datetime.now())
        for (path, sheets), res in zip(jobs + hostile, results):
            label = os.path.basename(path)
            if "ok" not in res:
                fail(f"{label}: {res}")
                continue
            check_parts(label, path, sheets, written)
            check_openpyxl(label, path, sheets)
        expect("error" in results[-1] and "No such file or directory" in results[-1]["error"],
               f"missing folder: {results[-1]}")
        expect(not os.path.exists(os.path.dirname(missing)), "missing folder: something was created")
        if with_libreoffice:
            check_libreoffice({name: CASES[name] for name in
                               ["escapes", "pictures_1_and_3", "names", "controls", "ragged", "widths"]}, work)
        checked = len(jobs) + len(hostile)
    for f in FAILURES:
        print("FAIL", f)
    seen = ", ".join(f"{v} {k}" for k, v in SEEN.items())
    print(f"xlsx oracle: {checked} workbooks read back ({seen}), {len(FAILURES)} failures")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
