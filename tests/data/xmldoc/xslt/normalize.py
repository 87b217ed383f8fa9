#!/usr/bin/python3
# Brings XSLT results into a comparable form: normalize.py KIND IN OUT ...
#   xml    xmllint --c14n
#   html   parsed as HTML; the Content-Type meta (and a meta naming the
#          encoding) and white-space-only text dropped; C14N
#   xhtml  the same, parsed as XML
#   text   the bytes, without a leading UTF-8 byte-order mark
import subprocess
import sys

from lxml import etree, html


def drop_noise(root):
    for meta in root.xpath("//*[local-name()='meta']"):
        equiv = (meta.get("http-equiv") or "").lower()
        if equiv == "content-type" or meta.get("encoding") is not None:
            meta.getparent().remove(meta)
    for el in root.iter():
        if el.text is not None and el.text.strip(" \t\r\n") == "":
            el.text = None
        if el.tail is not None and el.tail.strip(" \t\r\n") == "":
            el.tail = None


def main(argv):
    for i in range(0, len(argv), 3):
        kind, src, dst = argv[i:i + 3]
        data = open(src, "rb").read()
        if data.startswith(b"\xef\xbb\xbf"):
            data = data[3:]
        if kind == "xml":
            out = subprocess.run(["xmllint", "--c14n", "-"], input=data, capture_output=True).stdout
        elif kind in ("html", "xhtml"):
            if kind == "html":
                root = html.document_fromstring(data.decode("utf-8"))
            else:
                root = etree.fromstring(data)
            drop_noise(root)
            out = etree.tostring(root, method="c14n")
        else:
            out = data
        open(dst, "wb").write(out)


main(sys.argv[1:])
