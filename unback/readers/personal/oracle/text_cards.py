"""Independent reader of the iCalendar and vCard files: text_cards.py ics|vcf FILE.

Checks the bytes (every line ends with CR LF, nothing else breaks a line),
the nesting of BEGIN/END, the form of every date-time (or date, with
VALUE=DATE) and the uniqueness of UIDs, then prints the components as JSON:
[{"type": ..., "props": [[name, params, value], ...]}] with values
unescaped. Exits 1 with a message on the first fault."""
import base64
import json
import re
import sys

STAMP = re.compile(r"^\d{8}T\d{6}Z$")
DATE = re.compile(r"^\d{8}$")
TIME_PROPS = {"DTSTAMP", "DTSTART", "DTEND", "DUE", "CREATED", "COMPLETED"}


def die(msg):
    print(msg, file=sys.stderr)
    sys.exit(1)


def unescape(v):
    out, i = [], 0
    while i < len(v):
        c = v[i]
        if c == "\\":
            if i + 1 >= len(v):
                die("lone backslash at end of %r" % v)
            n = v[i + 1]
            if n in "\\;,":
                out.append(n)
            elif n in "nN":
                out.append("\n")
            else:
                die("bad escape \\%s in %r" % (n, v))
            i += 2
            continue
        if c in ";,":
            die("unescaped %r in text value %r" % (c, v))
        out.append(c)
        i += 1
    return "".join(out)


def split_components(v):
    """Structured values (N, ORG, ADR): split on unescaped ';'."""
    parts, cur, i = [], [], 0
    while i < len(v):
        if v[i] == "\\" and i + 1 < len(v):
            cur.append(v[i:i + 2])
            i += 2
            continue
        if v[i] == ";":
            parts.append(unescape("".join(cur)))
            cur = []
        else:
            cur.append(v[i])
        i += 1
    parts.append(unescape("".join(cur)))
    return parts


def split_outside_quotes(text, sep, limit=-1):
    """Splits on `sep` where it is not inside a double-quoted parameter value."""
    parts, cur, quoted = [], [], False
    for c in text:
        if c == '"':
            quoted = not quoted
        if c == sep and not quoted and limit != 0:
            parts.append("".join(cur))
            cur = []
            limit -= 1
            continue
        cur.append(c)
    parts.append("".join(cur))
    return parts


def main():
    kind, path = sys.argv[1], sys.argv[2]
    data = open(path, "rb").read()
    if data and not data.endswith(b"\r\n"):
        die("file does not end with CR LF")
    body = data[:-2] if data else b""
    physical = body.split(b"\r\n") if data else []
    for p in physical:
        if b"\r" in p or b"\n" in p:
            die("bare CR or LF inside %r" % p)
    lines, lengths = [], []
    for p in physical:
        text = p.decode("utf-8")
        lengths.append(len(p))
        if text.startswith(" "):
            if not lines:
                die("continuation without a line")
            lines[-1] += text[1:]
        else:
            lines.append(text)
    stack, comps, uids = [], [], set()
    for line in lines:
        head_value = split_outside_quotes(line, ":", 1)
        if len(head_value) != 2:
            die("no colon in %r" % line)
        head, value = head_value
        name, *params = split_outside_quotes(head, ";")
        if name == "BEGIN":
            stack.append({"type": value, "props": []})
            continue
        if name == "END":
            if not stack or stack[-1]["type"] != value:
                die("END:%s does not close %r" % (value, stack[-1]["type"] if stack else None))
            c = stack.pop()
            if c["type"] in ("VEVENT", "VTODO", "VCARD"):
                comps.append(c)
            continue
        if not stack:
            die("property outside a component: %r" % line)
        if name in TIME_PROPS and "VALUE=DATE" in params:
            if not DATE.match(value):
                die("%s is not a date: %r" % (name, value))
        elif name in TIME_PROPS and not STAMP.match(value):
            die("%s is not a UTC date-time: %r" % (name, value))
        if name == "UID":
            if value in uids:
                die("UID repeated: %r" % value)
            uids.add(value)
        if name in ("N", "ORG", "ADR"):
            shown = split_components(value)
        elif name == "PHOTO":
            shown = base64.b64encode(base64.b64decode(value, validate=True)).decode()
        elif name in ("VERSION", "PRODID", "CALSCALE", "PRIORITY", "STATUS") or name in TIME_PROPS:
            shown = value
        else:
            shown = unescape(value)
        stack[-1]["props"].append([name, params, shown])
    if stack:
        die("unclosed %r" % stack[-1]["type"])
    if kind == "ics" and not lines[:1] == ["BEGIN:VCALENDAR"]:
        die("not a calendar")
    print(json.dumps({"components": comps, "physical_lengths": lengths}))


main()
