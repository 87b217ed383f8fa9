#!/usr/bin/python3
# Reads `qpdf --json=2 --json-key=qpdf` output on stdin and prints one line
# per object, "N G KIND", in number order, with the kinds the loader tests
# print: null, boolean, integer, real, string, name, array, dictionary,
# stream, reference. With --values each line ends with the object's value
# in a canonical form (stream dictionaries without /Length).
import json
import re
import sys

text = sys.stdin.read()
text = re.sub(r'(\d)\.(?=[\s,\]}])', r'\1.0', text)
doc = json.loads(text, parse_float=lambda s: ("real", float(s)))
values = "--values" in sys.argv


def kind(v):
    if isinstance(v, dict):
        return "dictionary"
    if isinstance(v, list):
        return "array" if not (len(v) == 2 and v[0] == "real") else "real"
    if isinstance(v, tuple):
        return "real"
    if isinstance(v, bool):
        return "boolean"
    if v is None:
        return "null"
    if isinstance(v, int):
        return "integer"
    if v.startswith("/"):
        return "name"
    if v.startswith("b:") or v.startswith("u:"):
        return "string"
    return "reference"


def canon(v):
    if isinstance(v, dict):
        return "{" + ",".join(k + ":" + canon(v[k]) for k in sorted(v)) + "}"
    if isinstance(v, list):
        return "[" + ",".join(canon(x) for x in v) + "]"
    if isinstance(v, tuple):
        return "%.6g" % v[1]
    if isinstance(v, bool):
        return "true" if v else "false"
    if v is None:
        return "null"
    if isinstance(v, int):
        return str(v)
    return v


rows = []
for key, obj in doc["qpdf"][1].items():
    m = re.match(r"obj:(\d+) (\d+) R$", key)
    if not m:
        continue
    if "stream" in obj:
        k, d = "stream", dict(obj["stream"]["dict"])
        d.pop("/Length", None)
        v = canon(d)
    else:
        k, v = kind(obj["value"]), canon(obj["value"])
    rows.append((int(m.group(1)), int(m.group(2)), k, v))
for n, g, k, v in sorted(rows):
    print("%d %d %s%s" % (n, g, k, " " + v if values else ""))
