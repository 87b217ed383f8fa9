#!/usr/bin/python3
# Containers through "ovik-probe app xdc extract" and "app xdc view" beside
# xsltproc over the extracted data and stylesheet:
# corpus_check.py PROBE WORKDIR NORMALIZE_PY. Results are compared in the
# normalised form of NORMALIZE_PY (html: parsed as HTML, xml: C14N). Prints
# one line per failed check and "corpus check: ok" when all hold.
import os
import subprocess
import sys

probe, work, normalize = sys.argv[1:4]
NS = "http://data.gov.sk/def/container/xmldatacontainer+xml/1.1"
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def style(method, body):
    return ('<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xmlns:f="urn:f" '
            'exclude-result-prefixes="f"><xsl:output method="%s" encoding="UTF-8"/>'
            '<xsl:template match="/">%s</xsl:template>'
            '<xsl:template match="f:Item"><li class="{@k}"><xsl:value-of select="concat(position(), \'. \', .)"/></li>'
            '</xsl:template></xsl:stylesheet>' % (method, body))


HTML_BODY = ('<html><head><title>F42</title></head><body><h1><xsl:value-of select="f:Form/f:Name"/></h1>'
             '<ul><xsl:for-each select="f:Form/f:Item"><xsl:sort select="@k"/><xsl:apply-templates select="."/>'
             '</xsl:for-each></ul>'
             '<p><xsl:value-of select="format-number(sum(f:Form/f:Item/@n), \'#,##0.00\')"/></p></body></html>')
XML_BODY = ('<r><xsl:for-each select="f:Form/f:Item"><i n="{@n * 2}"><xsl:value-of select="translate(., \'ab\', '
            '\'AB\')"/></i></xsl:for-each><e><xsl:value-of select="f:Form/f:Name"/></e></r>')
DATA = ('<f:Form xmlns:f="urn:f">\n  <f:Name>Žiadosť &amp; príloha</f:Name>\n'
        '  <f:Item k="b" n="1.5">beta</f:Item>\n  <f:Item k="a" n="20">alpha &lt;1&gt;</f:Item>\n</f:Form>')


def container(presentation, media="HTML", ns=NS, head=""):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n%s<XMLDataContainer xmlns="%s">\n<XMLData>%s</XMLData>\n'
            '<UsedSchemasEmbedded><UsedXSDEmbedded><xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" '
            'targetNamespace="urn:f"/></UsedXSDEmbedded>'
            '<UsedPresentationSchemaEmbedded MediaDestinationTypeDescription="%s">%s</UsedPresentationSchemaEmbedded>'
            '</UsedSchemasEmbedded>\n<UsedSchemasReferenced><UsedPresentationSchemaReference '
            'MediaDestinationTypeDescription="HTML">http://data.gov.sk/eform/F42/1.5/form.xslt'
            '</UsedPresentationSchemaReference></UsedSchemasReferenced>\n</XMLDataContainer>\n'
            % (head, ns, DATA, media, presentation))


def run(args):
    r = subprocess.run([probe] + args, capture_output=True, text=True, timeout=60)
    check(r.returncode == 0, " ".join(args) + ": " + r.stdout + r.stderr)
    return r.stdout


def extract(name, text, ini=None):
    path = os.path.join(work, name + ".xdcf")
    open(path, "w", encoding="utf-8").write(text)
    out = os.path.join(work, name)
    os.makedirs(out, exist_ok=True)
    args = ["app", "xdc", "extract", path, out] + (["--ini", ini] if ini else [])
    sizes = dict(line.split() for line in run(args).splitlines())
    return path, out, {k: int(v) for k, v in sizes.items()}


def normalized(kind, path):
    dst = path + ".norm"
    subprocess.run(["/usr/bin/python3", normalize, kind, path, dst], check=True)
    return open(dst, "rb").read()


for name, method, body, kind in (("html", "html", HTML_BODY, "html"), ("xml", "xml", XML_BODY, "xml")):
    path, out, sizes = extract(name, container(style(method, body)))
    check(sizes["data"] > 0 and sizes["stylesheet"] > 0 and sizes["schema"] > 0, name + " sizes %r" % sizes)
    data = open(os.path.join(out, "xdc.xml"), "rb").read()
    check(data.startswith(b"\xef\xbb\xbf<?xml version='1.0' encoding='UTF-8'?><?xml-stylesheet type=\"text/xsl\" "
                          b"href=\"xdc.xsl\"?>\r\n<f:Form"), name + " data starts %r" % data[:120])
    want = os.path.join(work, name + ".xsltproc")
    with open(want, "wb") as f:
        subprocess.run(["xsltproc", "--nonet", "--novalid", os.path.join(out, "xdc.xsl"), os.path.join(out, "xdc.xml")],
                       stdout=f, check=True)
    got = os.path.join(work, name + ".ovik")
    check(run(["app", "xdc", "view", path, got]).strip() == "shown: html", name + " not shown as html")
    a, b = normalized(kind, got), normalized(kind, want)
    check(a == b, "%s: ovik %r, xsltproc %r" % (name, a, b))

# "html" in lower case: no stylesheet, nothing fetched (no dataset base).
_, _, sizes = extract("lower", container(style("html", HTML_BODY), media="html"))
check(sizes == {"data": sizes["data"], "stylesheet": 0, "schema": sizes["schema"]} and sizes["data"] > 0,
      "lower-case html %r" % sizes)
# Another namespace than the configured one: nothing.
ini = os.path.join(work, "ns.ini")
open(ini, "w").write("[Ovik]\r\nXDCNamespace=%s\r\n" % NS)
_, _, sizes = extract("ns", container(style("html", HTML_BODY), ns="urn:other"), ini)
check(sizes == {"data": 0, "stylesheet": 0, "schema": 0}, "other namespace %r" % sizes)
_, _, sizes = extract("nsok", container(style("html", HTML_BODY)), ini)
check(sizes["stylesheet"] > 0, "configured namespace %r" % sizes)
for f in failures:
    print("FAILED: " + f)
if not failures:
    print("corpus check: ok")
sys.exit(1 if failures else 0)
