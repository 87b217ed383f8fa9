#!/usr/bin/python3
# Reads `qpdf --json=2 --json-key=qpdf` output on stdin and prints one line
# per object, "N: VALUE", in the canonical form the object-model tests print:
# dictionaries with sorted keys, names as /TEXT, strings as s:HEX of their
# bytes, numbers with %.10g, references as "N G R".
import json
import re
import sys

text = sys.stdin.read()
# qpdf writes numbers such as "12." as they stand in the file; JSON wants a digit.
text = re.sub(r'(\d)\.(?=[\s,\]}])', r'\1.0', text)
doc = json.loads(text)


def canon(v):
    if isinstance(v, dict):
        return "{" + ",".join(k[1:] + ":" + canon(v[k]) for k in sorted(v)) + "}"
    if isinstance(v, list):
        return "[" + ",".join(canon(x) for x in v) + "]"
    if isinstance(v, bool):
        return "true" if v else "false"
    if v is None:
        return "null"
    if isinstance(v, (int, float)):
        return "%.10g" % v
    if v.startswith("/"):
        return v
    if v.startswith("b:"):
        return "s:" + v[2:].lower()
    if v.startswith("u:"):
        return "s:" + v[2:].encode("latin-1").hex()
    return v  # a reference


for key, obj in doc["qpdf"][1].items():
    m = re.match(r"obj:(\d+) 0 R$", key)
    if m and "value" in obj:
        print("%s: %s" % (m.group(1), canon(obj["value"])))
