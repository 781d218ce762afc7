"""Reads an iCalendar or vCard file with Debian's parsers (python3-icalendar,
python3-vobject), not with ours: parsed_cards.py ics|vcf FILE.

Prints JSON. ics: [{"uid", "summary", "start", "end"}], each time
{"date": "YYYY-MM-DD"} for a date or {"utc": "YYYY-MM-DDTHH:MM:SS"} for a
date-time (null when absent). vcf: [{"fn", "tel", "email", "url", "adr",
"photo"}], each list entry {"value", "types"}; an address's value is its
seven components [box, extended, street, city, region, code, country]; the
photos as their sizes in bytes."""
import datetime
import json
import sys


def when(prop):
    if prop is None:
        return None
    t = prop.dt
    if isinstance(t, datetime.datetime):
        return {"utc": t.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S")}
    return {"date": t.isoformat()}


def calendar(data):
    import icalendar
    out = []
    for ev in icalendar.Calendar.from_ical(data).walk("VEVENT"):
        out.append({"uid": str(ev.get("uid")), "summary": str(ev.get("summary", "")),
                    "start": when(ev.get("dtstart")), "end": when(ev.get("dtend"))})
    return out


def cards(text):
    import vobject
    out = []
    for card in vobject.readComponents(text):
        entry = {"fn": card.fn.value if hasattr(card, "fn") else ""}
        for name in ("tel", "email", "url", "adr"):
            values = []
            for line in card.contents.get(name, []):
                types = line.params.get("TYPE", [])
                v = line.value
                if name == "adr":
                    v = [v.box, v.extended, v.street, v.city, v.region, v.code, v.country]
                values.append({"value": v, "types": types})
            entry[name] = values
        entry["photo"] = [len(line.value) for line in card.contents.get("photo", [])]
        out.append(entry)
    return out


def main():
    kind, path = sys.argv[1], sys.argv[2]
    data = open(path, "rb").read()
    print(json.dumps(calendar(data) if kind == "ics" else cards(data.decode("utf-8")), ensure_ascii=False))


main()
