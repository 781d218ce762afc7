# Reads a messages document with html.parser and prints its structure as
# JSON: the threads with their messages and attachment forms (hrefs and
# srcs percent-decoded), and every one that names no file below BASE.
# argv: DOCUMENT BASE
import json
import os
import sys
import urllib.parse
from html.parser import HTMLParser


class Doc(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out = {"lang": "", "title": "", "threads": []}
        self.stack = []
        self.capture = None
        self.links = []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        cls = a.get("class", "")
        if tag not in ("meta", "img", "br", "link"):  # void: no end tag follows
            self.stack.append((tag, cls))
        if tag == "html":
            self.out["lang"] = a.get("lang", "")
        elif tag == "title":
            self.capture = ("title", None)
        elif tag == "section" and cls == "thread":
            self.out["threads"].append({"name": "", "count": "", "messages": []})
        elif tag == "h2":
            self.capture = ("name", None)
        elif cls == "count":
            self.capture = ("count", None)
        elif tag == "div" and cls.startswith("msg "):
            self.thread()["messages"].append({"dir": cls[4:], "time": "", "bubble": "", "text": None, "items": [], "rest": ""})
        elif cls == "time":
            self.capture = ("time", None)
        elif cls in ("bubble", "bubble media"):
            self.msg()["bubble"] = cls
            self.capture = ("rest", None)
        elif cls == "text":
            self.msg()["text"] = ""
            self.capture = ("text", None)
        elif tag == "a":
            item = {"kind": "link", "href": urllib.parse.unquote(a.get("href")), "label": ""}
            self.msg()["items"].append(item)
            self.links.append(a.get("href"))
            self.capture = ("label", item)
        elif tag == "img":
            item = self.msg()["items"][-1]
            item.update(kind="picture", src=urllib.parse.unquote(a.get("src")), alt=a.get("alt"))
            del item["label"]
            self.links.append(a.get("src"))
        elif cls == "missing":
            item = {"kind": "missing", "label": ""}
            self.msg()["items"].append(item)
            self.capture = ("label", item)

    def handle_endtag(self, tag):
        self.stack.pop()
        if tag in ("a", "div", "h2", "title"):
            self.capture = ("rest", None) if self.in_bubble() else None

    def in_bubble(self):
        return any(c in ("bubble", "bubble media") for _, c in self.stack)

    def thread(self):
        return self.out["threads"][-1]

    def msg(self):
        return self.thread()["messages"][-1]

    def handle_data(self, data):
        if not self.capture:
            return
        what, item = self.capture
        if what == "title":
            self.out["title"] += data
        elif what in ("name", "count"):
            self.thread()[what] += data
        elif what in ("time", "text", "rest"):
            self.msg()[what] = (self.msg()[what] or "") + data
        elif what == "label" and "label" in item:
            item["label"] += data


doc = Doc()
with open(sys.argv[1], encoding="utf-8") as f:
    doc.feed(f.read())
base = sys.argv[2]
doc.out["unresolved"] = [u for u in doc.links if not os.path.isfile(os.path.join(base, urllib.parse.unquote(u)))]
print(json.dumps(doc.out, ensure_ascii=False))
