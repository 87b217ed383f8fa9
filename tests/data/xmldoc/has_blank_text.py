#!/usr/bin/python3
# Exit status 0 when FILE holds a text node of white space only inside its
# document element (one that white-space removal drops), 1 when it holds
# none, 2 when lxml cannot read it. A file with CDATA sections counts as
# holding one: lxml joins them with the text around them.
import sys
from lxml import etree

if b"<![CDATA[" in open(sys.argv[1], "rb").read():
    sys.exit(0)
try:
    parser = etree.XMLParser(resolve_entities=True, no_network=True, huge_tree=True, strip_cdata=False)
    root = etree.parse(sys.argv[1], parser).getroot()
except Exception:
    sys.exit(2)
for el in root.iter():
    texts = [el.text] if isinstance(el.tag, str) else []
    for t in texts + ([el.tail] if el is not root else []):
        if t is not None and t != "" and t.strip(" \t\r\n") == "":
            sys.exit(0)
sys.exit(1)
