#!/usr/bin/python3
# Prints, for each element of FILE in document order, the line that
# "ovik-probe xmldoc dom ns FILE" prints: path of qualified names, namespace
# URI ("-" for none) and the in-scope prefixes sorted, "prefix=URI" each.
import sys
from lxml import etree

parser = etree.XMLParser(resolve_entities=True, no_network=True, load_dtd=False, huge_tree=True)
tree = etree.parse(sys.argv[1], parser)


def qname(el):
    q = etree.QName(el)
    return (el.prefix + ":" if el.prefix else "") + q.localname


def path(el):
    steps = []
    while el is not None:
        steps.append(qname(el))
        el = el.getparent()
    return "/" + "/".join(reversed(steps))


out = sys.stdout.buffer
for el in tree.getroot().iter(tag=etree.Element):
    uri = etree.QName(el).namespace or "-"
    scope = sorted(("" if p is None else p, u) for p, u in el.nsmap.items())
    line = path(el) + "\t" + uri + "\t" + " ".join(p + "=" + u for p, u in scope if not (p == "" and u == ""))
    out.write(line.encode("utf-8") + b"\n")
