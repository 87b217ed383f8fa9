#!/usr/bin/python3
# Lists the W3C XML conformance suite's valid XML 1.0 cases that need no
# external entity, one file path a line. Usage: valid_standalone_cases.py SUITE_DIR
import os
import re
import sys

d = sys.argv[1]
text = open(os.path.join(d, "cleaned", "xmlconf-flattened.xml"), encoding="utf-8").read()
bases = [os.path.join(d, "xmlconf") + "/"]
for m in re.finditer(r"<(/?)(TESTCASES|TEST)\b([^>]*?)(/?)>", text):
    closing, tag, attrs, empty = m.groups()
    if closing:
        if tag == "TESTCASES":
            bases.pop()
        continue
    a = dict(re.findall(r'([\w:]+)="([^"]*)"', attrs))
    base = bases[-1] + a.get("xml:base", "")
    if tag == "TESTCASES":
        if not empty:
            bases.append(base)
        continue
    if a.get("TYPE") != "valid" or a.get("ENTITIES", "none") != "none":
        continue
    if a.get("VERSION", "1.0") == "1.1" or a.get("RECOMMENDATION", "") == "XML1.1":
        continue
    path = base + a.get("URI", "")
    if os.path.isfile(path):
        print(path)
