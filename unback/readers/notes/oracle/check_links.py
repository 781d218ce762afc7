#!/usr/bin/python3
"""Prints every href/src of an HTML document that does not resolve to a file
below the given folder (percent-decoded), one per line; and the number of
links checked last: check_links.py DOC FOLDER. A link with a scheme of the
web (http, https, mailto, tel) points at no file and is not counted."""
import os
import sys
from html.parser import HTMLParser
from urllib.parse import unquote, urlsplit


class Links(HTMLParser):
    def __init__(self):
        super().__init__()
        self.values = []

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if name in ("href", "src") and value is not None and \
                    urlsplit(value).scheme.lower() not in ("http", "https", "mailto", "tel"):
                self.values.append(value)


doc, folder = sys.argv[1:3]
parser = Links()
parser.feed(open(doc, encoding="utf-8").read())
for v in parser.values:
    if not os.path.isfile(os.path.join(folder, unquote(v))):
        print("missing", v)
print(len(parser.values))
