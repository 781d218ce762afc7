#!/usr/bin/python3
"""Reads a workbook with openpyxl (an independent reader) and prints JSON:
{"sheets": [{"name", "rows": [[cell text or null, ...], ...],
"heights": {"<row>": points}, "images": [{"col", "row", "size", "sha256", "format"}]}]}.
Image "col"/"row" are the 0-based anchor cell; "format" is what PIL reads.

Usage: read_workbook.py WORKBOOK
"""
import hashlib
import io
import json
import sys
import warnings

import openpyxl
from PIL import Image

warnings.simplefilter("ignore")


def image_bytes(img):
    ref = img.ref
    if hasattr(ref, "getvalue"):
        return ref.getvalue()
    ref.seek(0)
    return ref.read()


def main(path):
    wb = openpyxl.load_workbook(path)
    out = []
    for ws in wb.worksheets:
        rows = [[c.value for c in row] for row in ws.iter_rows()]
        heights = {str(r): d.height for r, d in ws.row_dimensions.items() if d.height}
        images = []
        for img in ws._images:
            data = image_bytes(img)
            anchor = img.anchor._from
            images.append({"col": anchor.col, "row": anchor.row, "size": len(data),
                           "sha256": hashlib.sha256(data).hexdigest(),
                           "format": Image.open(io.BytesIO(data)).format})
        out.append({"name": ws.title, "rows": rows, "heights": heights, "images": images})
    json.dump({"sheets": out}, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])
