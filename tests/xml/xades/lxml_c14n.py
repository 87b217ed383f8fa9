#!/usr/bin/python3
# For each "FILE NAME" line on stdin: the exclusive canonical form (without
# comments) of the first element NAME of a XAdES namespace in FILE, Base64,
# one line each ("-" when there is none).
import base64, sys
from lxml import etree

NS = {'http://uri.etsi.org/01903/v%s#' % v for v in ('1.1.1', '1.2.2', '1.3.2', '1.4.1')}
for line in sys.stdin:
    path, name = line.split()
    out = b''
    for e in etree.parse(path).iter():
        if isinstance(e.tag, str) and etree.QName(e).localname == name and etree.QName(e).namespace in NS:
            out = etree.tostring(e, method='c14n', exclusive=True, with_comments=False)
            break
    print(base64.b64encode(out).decode() if out else '-')
