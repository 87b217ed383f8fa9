#!/usr/bin/python3
# The dataset cache through "ovik-probe app xdc view" against a small portal
# served by Python on 127.0.0.1: portal_check.py PROBE WORKDIR. Prints one
# line per failed check and "portal check: ok" when all hold.
import base64
import hashlib
import http.server
import os
import subprocess
import sys
import threading
import zipfile

probe, work = sys.argv[1], sys.argv[2]
NS = "http://data.gov.sk/def/container/xmldatacontainer+xml/1.1"
STYLE = ('<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xmlns:f="urn:f" '
         'exclude-result-prefixes="f"><xsl:output method="html"/><xsl:template match="/"><p>'
         '<xsl:value-of select="f:Form/f:Name"/></p></xsl:template></xsl:stylesheet>')
failures = []
log = []


def check(cond, what):
    if not cond:
        failures.append(what)


class Handler(http.server.SimpleHTTPRequestHandler):
    # The manifest is asked for as text/xml; Debian's table says application/xml.
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map, **{".xml": "text/xml"})

    def __init__(self, *a, **k):
        super().__init__(*a, directory=os.path.join(work, "www"), **k)

    def log_message(self, fmt, *args):
        log.append(self.path)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def container(ref, digest=""):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<XMLDataContainer xmlns="%s"><XMLData>'
            '<f:Form xmlns:f="urn:f"><f:Name>Ann</f:Name></f:Form></XMLData><UsedSchemasReferenced>'
            '<UsedXSDReference>%s/schema.xsd</UsedXSDReference>'
            '<UsedPresentationSchemaReference MediaDestinationTypeDescription="HTML"%s>%s</UsedPresentationSchemaReference>'
            '</UsedSchemasReferenced></XMLDataContainer>\n' % (NS, ref, digest, ref))


def view(xdc, online=True):
    out = os.path.join(work, "out", "v.html")
    args = [probe, "app", "xdc", "view", xdc, out, "--ini", os.path.join(work, "set.ini")]
    if online:
        args.append("--online")
    r = subprocess.run(args, capture_output=True, text=True, timeout=60)
    check(r.returncode == 0, "view failed: " + r.stdout + r.stderr)
    return r.stdout.strip(), open(out, "rb").read() if os.path.exists(out) else b""


def files_under(root):
    return {os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs}


dataset = os.path.join(work, "www", "static", "eForm", "dataset", "F42", "1.5")
write(os.path.join(dataset, "META-INF", "manifest.xml"),
      '<Manifest><file-entry full-path="schema.xsd"/><file-entry full-path="Content\\form.html.xslt"/></Manifest>')
write(os.path.join(dataset, "schema.xsd"), '<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"/>')
write(os.path.join(dataset, "Content", "form.html.xslt"), STYLE)
os.makedirs(os.path.join(work, "out"), exist_ok=True)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
base = "http://127.0.0.1:%d/static/eForm/dataset/" % server.server_address[1]
write(os.path.join(work, "set.ini"), "[Ovik]\r\nXDCFDatasetBase=%s\r\n" % base)
xdc = os.path.join(work, "ref.xdcf")
write(xdc, container("http://data.gov.sk/eform/F42/1.5/form.xslt"))
cache = os.path.join(work, "XDCF")
archive = os.path.join(cache, "F42&sid=&vh=1&vl=5.zip")
index = os.path.join(cache, "index.txt")
try:
    shown, html = view(xdc)
    check(shown == "shown: html" and b"<p>Ann</p>" in html, "first view: " + shown + " " + repr(html))
    want = ["/static/eForm/dataset/F42/1.5/META-INF/manifest.xml", "/static/eForm/dataset/F42/1.5/schema.xsd",
            "/static/eForm/dataset/F42/1.5/Content/form.html.xslt"]
    check(log == want, "first view fetched %r" % log)
    names = zipfile.ZipFile(archive).namelist() if os.path.exists(archive) else []
    check(names == ["schema.xsd", "Content/", "Content/form.160.html.xslt"], "archive entries %r" % names)
    # Another key sorts before it.
    write(os.path.join(cache, "A1&sid=&vh=1&vl=0.zip"), "x")
    with open(index, "ab") as f:
        f.write(b"A1&sid=&vh=1&vl=0.zip\r\n")
    for online in (True, False):
        shown, html = view(xdc, online)
        check(shown == "shown: html" and b"<p>Ann</p>" in html, "cached view: " + shown)
    check(len(log) == 3, "cached views fetched %r" % log[3:])
    os.remove(archive)
    shown, _ = view(xdc)
    check(shown == "shown: html" and len(log) == 6, "after deletion: %s %r" % (shown, log[3:]))
    check(open(index, "rb").read() == b"\xef\xbb\xbfA1&sid=&vh=1&vl=0.zip\r\nF42&sid=&vh=1&vl=5.zip\r\n",
          "index %r" % open(index, "rb").read())

    # Identifiers that are no file name: nothing fetched, nothing written.
    before = files_under(work)
    for ident in ("..", "..%5Cx", "..\\x"):
        bad = os.path.join(work, "bad.xdcf")
        write(bad, container("http://data.gov.sk/eform/%s/1.5/form.xslt" % ident))
        n = len(log)
        shown, _ = view(bad)
        check(shown == "shown: data" and len(log) == n, "identifier %s: %s %r" % (ident, shown, log[n:]))
    out_dir = os.path.join(work, "out")
    new = {p for p in files_under(work) - before if not p.startswith(out_dir)}
    check(new == {os.path.join(work, "bad.xdcf")}, "written %r" % sorted(new))

    # A stylesheet changed on the portal is refused and not cached.
    os.remove(archive)
    digest = base64.b64encode(hashlib.sha256(STYLE.encode()).digest()).decode()
    write(os.path.join(dataset, "Content", "form.html.xslt"), STYLE.replace("<p>", "<p>changed "))
    signed = os.path.join(work, "signed.xdcf")
    write(signed, container("http://data.gov.sk/eform/F42/1.5/form.xslt",
                            ' DigestMethod="http://www.w3.org/2001/04/xmlenc#sha256" DigestValue="%s"' % digest))
    shown, html = view(signed)
    check(shown == "shown: data" and not os.path.exists(archive), "changed stylesheet: " + shown)
    write(os.path.join(dataset, "Content", "form.html.xslt"), STYLE)
    shown, html = view(signed)
    check(shown == "shown: html" and os.path.exists(archive), "unchanged stylesheet: " + shown)
finally:
    server.shutdown()
for f in failures:
    print("FAILED: " + f)
if not failures:
    print("portal check: ok")
sys.exit(1 if failures else 0)
