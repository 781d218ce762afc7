#!/usr/bin/python3
"""Reads a ZIP archive with Python's zipfile and checks the form our writer
promises, from the archive's own bytes:

- every entry deflated, with one valid DOS time and date (the same in its
  local header and in the directory, within WINDOW when given), flag bit 3 with a data
  descriptor after the data (signature, CRC-32, sizes: 8 bytes each when a
  size reaches the ZIP64 limit), bit 11 exactly for non-ASCII names, no other
  flag; version needed and made by 20 on MS-DOS (45 for a ZIP64 entry); no
  extra field but the ZIP64 one, no comments, attributes 0;
- local headers with zero CRC and sizes and the entry's name, one after the
  other without gaps, the central directory right after the last entry;
- no archive comment; ZIP64 end records exactly when a directory field
  passes the classic limits;
- every entry's data inflates to its size and CRC-32 (testzip).

Usage: zip_check.py ARCHIVE [FOUR_BYTE_LIMIT [COUNT_LIMIT]] [--written-within SECONDS]
(every stamp at most SECONDS before now); prints JSON
{"problems": [...], "entries": [...], "zip64_end": bool}; each entry's
"date_time" is its stamp as ISO text (local time, no zone).
"""
import datetime
import json
import struct
import sys
import zipfile

CLASSIC_FOUR = 0xFFFFFFFF
CLASSIC_COUNT = 0xFFFF


def dos_fields(date_time):
    y, mo, d, h, mi, s = date_time
    return (h << 11) | (mi << 5) | (s // 2), ((y - 1980) << 9) | (mo << 5) | d


def check_zip(path, four=CLASSIC_FOUR, count_limit=CLASSIC_COUNT, window=None):
    """window: (earliest, latest) local datetimes every stamp must lie in,
    the earliest taken down to the two-second step the fields hold."""
    problems = []
    raw = open(path, "rb").read()
    zf = zipfile.ZipFile(path)
    infos = zf.infolist()
    entries = []
    expected_offset = 0
    for info in infos:
        where = info.filename
        name_bytes = info.filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")
        big = info.file_size >= four or info.compress_size >= four
        zip64 = big or info.header_offset >= four
        version = 45 if zip64 else 20
        if info.compress_type != zipfile.ZIP_DEFLATED:
            problems.append(f"{where}: method {info.compress_type}")
        ascii_name = all(b < 0x80 for b in name_bytes)
        want_flags = 0x08 | (0 if ascii_name else 0x800)
        if info.flag_bits != want_flags:
            problems.append(f"{where}: flags {info.flag_bits:#x}, want {want_flags:#x}")
        try:
            stamp = datetime.datetime(*info.date_time)
        except ValueError:
            stamp = None
            problems.append(f"{where}: date_time {info.date_time} is not a date")
        if stamp and window:
            earliest = window[0].replace(microsecond=0, second=window[0].second // 2 * 2)
            if not earliest <= stamp <= window[1]:
                problems.append(f"{where}: stamped {stamp}, outside {window[0]} .. {window[1]}")
        tm_want, dt_want = dos_fields(info.date_time)
        if (info.create_version, info.extract_version, info.create_system) != (version, version, 0):
            problems.append(f"{where}: versions {info.create_version}/{info.extract_version} system {info.create_system}")
        if zip64:
            if info.extra[:2] != b"\x01\x00" or len(info.extra) != 4 + struct.unpack("<H", info.extra[2:4])[0]:
                problems.append(f"{where}: extra {info.extra.hex()} is not one ZIP64 field")
        elif info.extra:
            problems.append(f"{where}: extra {info.extra.hex()}")
        if info.comment or info.external_attr or info.internal_attr or info.volume:
            problems.append(f"{where}: comment or attributes set")
        if info.header_offset != expected_offset:
            problems.append(f"{where}: at {info.header_offset}, previous entry ended at {expected_offset}")
        sig, ver, flags, method, tm, dt, crc, csize, usize, nlen, xlen = struct.unpack(
            "<IHHHHHIIIHH", raw[info.header_offset:info.header_offset + 30])
        if (sig, ver, flags, method, tm, dt, crc, csize, usize, xlen) != (0x04034B50, 20, want_flags, 8, tm_want, dt_want,
                                                                          0, 0, 0, 0):
            problems.append(f"{where}: local header {raw[info.header_offset:info.header_offset + 30].hex()}")
        if raw[info.header_offset + 30:info.header_offset + 30 + nlen] != name_bytes:
            problems.append(f"{where}: local header names another entry")
        at = info.header_offset + 30 + nlen + info.compress_size
        if big:
            desc = struct.unpack("<IIQQ", raw[at:at + 24])
            end = at + 24
        else:
            desc = struct.unpack("<IIII", raw[at:at + 16])
            end = at + 16
        if desc != (0x08074B50, info.CRC, info.compress_size, info.file_size):
            problems.append(f"{where}: data descriptor {desc}")
        expected_offset = end
        entries.append({"name": info.filename, "size": info.file_size, "compressed": info.compress_size,
                        "offset": info.header_offset, "crc": info.CRC, "zip64": zip64,
                        "date_time": stamp.isoformat() if stamp else None})
    if zf.start_dir != expected_offset:
        problems.append(f"central directory at {zf.start_dir}, last entry ended at {expected_offset}")
    if zf.comment:
        problems.append("archive comment set")
    end_at = len(raw) - 22
    if raw[end_at:end_at + 4] != b"PK\x05\x06" or raw[end_at + 20:] != b"\x00\x00":
        problems.append("archive does not end with a plain end record")
    zip64_end = raw[end_at - 20:end_at - 16] == b"PK\x06\x07"
    dir_size = end_at - (76 if zip64_end else 0) - zf.start_dir
    need = len(infos) >= count_limit or zf.start_dir >= four or dir_size >= four
    if zip64_end != need:
        problems.append(f"ZIP64 end records present: {zip64_end}, needed: {need}")
    bad = zf.testzip()
    if bad is not None:
        problems.append(f"{bad}: data does not match its CRC-32")
    return {"problems": problems, "entries": entries, "zip64_end": zip64_end}


def main():
    args = sys.argv[1:]
    window = None
    if "--written-within" in args:
        at = args.index("--written-within")
        now = datetime.datetime.now()
        window = (now - datetime.timedelta(seconds=float(args[at + 1])), now)
        del args[at:at + 2]
    four = int(args[1]) if len(args) > 1 else CLASSIC_FOUR
    count = int(args[2]) if len(args) > 2 else CLASSIC_COUNT
    try:
        result = check_zip(args[0], four, count, window)
    except Exception as e:  # an archive zipfile cannot read at all
        result = {"problems": [f"zipfile: {e!r}"], "entries": [], "zip64_end": False}
    print(json.dumps(result))


if __name__ == "__main__":
    main()
