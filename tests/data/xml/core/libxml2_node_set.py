#!/usr/bin/python3
# libxml2_node_set.py FILE MODE EXPR: what libxml2 (python3-libxml2) makes of
# the document read with its DTD attribute defaults (XML_PARSE_DTDATTR):
#   MODE c14n10 / exc  the canonical form of the node set EXPR selects
#   MODE string        the string value of EXPR
# The binding takes no Canonical XML 1.1 (its mode argument is a flag).
import sys
import libxml2

path, mode, expr = sys.argv[1], sys.argv[2], sys.argv[3]
doc = libxml2.readFile(path, None, libxml2.XML_PARSE_DTDATTR)
ctx = doc.xpathNewContext()
if mode == "string":
    sys.stdout.write(ctx.xpathEval("string(" + expr + ")"))
else:
    nodes = ctx.xpathEval(expr)
    sys.stdout.write(doc.c14nMemory(nodes, 1 if mode == "exc" else 0, None, 0))
ctx.xpathFreeContext()
doc.freeDoc()
