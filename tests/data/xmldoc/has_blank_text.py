#!/usr/bin/python3
# For each FILE, one line: 0 when it holds a text node of white space only
# inside its document element (one that white-space removal drops), 1 when
# it holds none, 2 when lxml cannot read it. A file with CDATA sections
# counts as holding one: lxml joins them with the text around them.
import sys
from lxml import etree


def status(path):
    if b"<![CDATA[" in open(path, "rb").read():
        return 0
    try:
        parser = etree.XMLParser(resolve_entities=True, no_network=True, huge_tree=True, strip_cdata=False)
        root = etree.parse(path, parser).getroot()
    except Exception:
        return 2
    for el in root.iter():
        texts = [el.text] if isinstance(el.tag, str) else []
        for t in texts + ([el.tail] if el is not root else []):
            if t is not None and t != "" and t.strip(" \t\r\n") == "":
                return 0
    return 1


for path in sys.argv[1:]:
    try:
        print(status(path))
    except OSError:
        print(2)
