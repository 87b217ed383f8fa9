#!/usr/bin/python3
# For each element of a file in document order, the line that
# "ovik-probe xmldoc dom ns FILE" prints: path of qualified names, namespace
# URI ("-" for none) and the in-scope prefixes sorted, "prefix=URI" each.
# Usage: dom_ns_dump.py FILE OUT [FILE OUT ...]: each dump goes to its OUT;
# one line per file on stdout, 1 when lxml read it and 0 when not.
import sys
from lxml import etree

parser = etree.XMLParser(resolve_entities=True, no_network=True, load_dtd=False, huge_tree=True)


def qname(el):
    q = etree.QName(el)
    return (el.prefix + ":" if el.prefix else "") + q.localname


def path(el):
    steps = []
    while el is not None:
        steps.append(qname(el))
        el = el.getparent()
    return "/" + "/".join(reversed(steps))


def dump(src, out):
    tree = etree.parse(src, parser)
    for el in tree.getroot().iter(tag=etree.Element):
        uri = etree.QName(el).namespace or "-"
        scope = sorted(("" if p is None else p, u) for p, u in el.nsmap.items())
        line = path(el) + "\t" + uri + "\t" + " ".join(p + "=" + u for p, u in scope if not (p == "" and u == ""))
        out.write(line.encode("utf-8") + b"\n")


args = sys.argv[1:]
for src, dst in zip(args[0::2], args[1::2]):
    try:
        with open(dst, "wb") as out:
            dump(src, out)
        print(1)
    except Exception:
        print(0)
