#!/usr/bin/python3
"""Writes the XML corpus of the cross-checks with xmllint and lxml.

Usage: make_xml_corpus.py [OUT_DIR]   (default tests/data/xml/corpus)

Sixty documents shaped like the XML that ships with desktop systems (MIME
databases, font and bus configuration, policies, settings schemas, software
metadata, catalogs, DocBook, SVG, XHTML, SOAP) and seeded random trees,
with what those files carry: namespaces declared, redeclared and undeclared,
xml:lang/xml:space/xml:base, internal DTD subsets with entities and default
attributes, character references, CDATA, comments and processing
instructions, indented and unindented layout, text in many scripts and the
UTF-16, ISO-8859-1 and windows-1251 encodings. No document names an
external DTD or entity, so every reader sees the same document anywhere.

The output depends on nothing but this file: the same bytes on every run.
"""
import os
import sys

OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "xml", "corpus")


class Rng:
    """A small linear congruential generator: its sequence is fixed here,
    not by the Python version."""

    def __init__(self, seed):
        self.s = (seed * 6364136223846793005 + 1442695040888963407) & (2**64 - 1)

    def next(self):
        self.s = (self.s * 6364136223846793005 + 1442695040888963407) & (2**64 - 1)
        return self.s >> 33

    def int(self, lo, hi):  # lo..hi inclusive
        return lo + self.next() % (hi - lo + 1)

    def pick(self, seq):
        return seq[self.next() % len(seq)]

    def chance(self, percent):
        return self.next() % 100 < percent


WORDS = ("data file name value list group user system font display image text audio video archive "
         "document policy action default allow deny session service bus key schema summary description "
         "release version package component license program network device printer color size style "
         "window panel theme icon locale zone time date path mount drive volume share").split()
# Translations in the scripts system files carry.
LANGS = [
    ("de", "Datei für Über­prüfung – „Größe“"),
    ("fr", "Fichier d’état : « élément » œuvre"),
    ("ru", "Файл настроек — «Ёлка» и щука"),
    ("el", "Αρχείο ρυθμίσεων · Ωμέγα"),
    ("ja", "設定ファイル「テスト」です"),
    ("zh_CN", "配置文件：测试（简体）"),
    ("ko", "설정 파일 테스트"),
    ("ar", "ملف الإعدادات «اختبار»"),
    ("he", "קובץ הגדרות ״בדיקה״"),
    ("hi", "सेटिंग फ़ाइल परीक्षण"),
    ("th", "ไฟล์การตั้งค่า ทดสอบ"),
    ("pl", "Plik żółwia — ąęśćź"),
    ("tr", "Ayar dosyası ığüşöç İ"),
    ("vi", "Tệp cấu hình thử nghiệm"),
    ("sr@latin", "Datoteka podešavanja đžć"),
    ("x-emoji", "Files 📁 and 🔑 keys 𝄞"),
]


def esc_text(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def esc_attr(s, q='"'):
    s = s.replace("&", "&amp;").replace("<", "&lt;")
    return s.replace('"', "&quot;") if q == '"' else s.replace("'", "&apos;")


def words(r, lo, hi):
    return " ".join(r.pick(WORDS) for _ in range(r.int(lo, hi)))


def sentence(r):
    s = words(r, 4, 14)
    return s[0].upper() + s[1:] + r.pick([".", ".", "!", "?", ";", " (see below)."])


class W:
    """Indented or unindented writer."""

    def __init__(self, indent):
        self.parts = []
        self.indent = indent
        self.depth = 0

    def nl(self):
        if self.indent is not None:
            self.parts.append("\n" + self.indent * self.depth)

    def open(self, tag, attrs="", empty=False):
        self.nl()
        self.parts.append("<%s%s%s>" % (tag, attrs, "/" if empty else ""))
        if not empty:
            self.depth += 1

    def close(self, tag):
        self.depth -= 1
        self.nl()
        self.parts.append("</%s>" % tag)

    def leaf(self, tag, text, attrs=""):
        self.nl()
        self.parts.append("<%s%s>%s</%s>" % (tag, attrs, text, tag))

    def raw(self, s):
        self.nl()
        self.parts.append(s)

    def text(self):
        return "".join(self.parts).lstrip("\n")


def decl(r, enc=None):
    v = r.pick(['<?xml version="1.0"?>', '<?xml version="1.0" encoding="UTF-8"?>',
                "<?xml version='1.0' encoding='utf-8'?>", '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'])
    if enc:
        v = '<?xml version="1.0" encoding="%s"?>' % enc
    return v + "\n"


def layout(r):
    return r.pick(["  ", "\t", "    ", None, "  "])


# --- document families ------------------------------------------------------

def mime(r, big):
    w = W(layout(r))
    w.open("mime-info", ' xmlns="http://www.freedesktop.org/standards/shared-mime-info"')
    for i in range(r.int(60, 90) if big else r.int(5, 12)):
        major = r.pick(["application", "text", "image", "audio", "video", "font", "x-content"])
        name = "%s/x-%s-%d" % (major, r.pick(WORDS), i)
        w.open("mime-type", ' type="%s"' % name)
        w.leaf("comment", esc_text(words(r, 2, 5)))
        for lang, t in LANGS[: r.int(2, len(LANGS))]:
            w.leaf("comment", esc_text(t + " " + str(i)), ' xml:lang="%s"' % lang)
        if r.chance(40):
            w.open("sub-class-of", ' type="text/plain"', empty=True)
        if r.chance(50):
            w.leaf("acronym", r.pick(WORDS).upper())
            w.leaf("expanded-acronym", esc_text(words(r, 2, 4)))
        if r.chance(60):
            w.open("magic", ' priority="%d"' % r.int(10, 90))
            w.open("match", ' type="string" value="%s" offset="0:%d"' % (
                esc_attr(r.pick(["\\x89PNG", "<?xml", "PK\\003\\004", "%PDF-", "\\0\\0\\1\\0", "a&b<c>\"d\""])),
                r.int(0, 256)))
            w.open("match", ' type="big32" value="0x%08x" offset="%d" mask="0xffff0000"' % (r.next(), r.int(0, 64)),
                   empty=True)
            w.close("match")
            w.close("magic")
        for _ in range(r.int(1, 3)):
            w.open("glob", ' pattern="*.%s%s"' % (r.pick(WORDS)[:4], r.pick(["", "[0-9]", "~", "*"])) +
                   (' case-sensitive="true"' if r.chance(20) else ""), empty=True)
        if r.chance(30):
            w.open("root-XML", ' namespaceURI="urn:x-%s" localName="%s"' % (r.pick(WORDS), r.pick(WORDS)), empty=True)
        w.close("mime-type")
    w.close("mime-info")
    return decl(r) + w.text() + "\n"


def fontconfig(r):
    w = W(layout(r))
    w.open("fontconfig")
    w.raw("<!-- %s -->" % words(r, 5, 12))
    for i in range(r.int(4, 14)):
        if r.chance(20):
            w.raw("<!--\n  %s\n  %s\n-->" % (sentence(r), sentence(r)))
        w.open("match", ' target="%s"' % r.pick(["pattern", "font", "scan"]))
        w.open("test", ' qual="any" name="family"%s' % (' compare="contains"' if r.chance(30) else ""))
        w.leaf("string", esc_text(r.pick(["DejaVu Sans", "Noto Sans CJK JP", "Liberation Mono", "Ünïcödé Serif",
                                          "Font & Co", "Times <New> Roman"])))
        w.close("test")
        w.open("edit", ' name="%s" mode="%s" binding="%s"' % (
            r.pick(["family", "hinting", "antialias", "rgba", "lcdfilter"]),
            r.pick(["assign", "prepend", "append_last"]), r.pick(["strong", "weak", "same"])))
        kind = r.int(0, 3)
        if kind == 0:
            w.leaf("bool", r.pick(["true", "false"]))
        elif kind == 1:
            w.leaf("const", r.pick(["hintslight", "rgb", "lcddefault"]))
        elif kind == 2:
            w.open("matrix")
            for c in ("xx", "xy", "yx", "yy"):
                w.leaf("double", "%d.%d" % (r.int(0, 2), r.int(0, 99)))
            w.close("matrix")
        else:
            w.leaf("string", esc_text(r.pick(LANGS)[1]))
        w.close("edit")
        w.close("match")
    w.open("alias", ' binding="same"')
    w.leaf("family", "sans-serif")
    w.open("prefer")
    for _ in range(r.int(1, 4)):
        w.leaf("family", esc_text(r.pick(["Noto Sans", "Cantarell", "Ubuntu", "Droid Sans Fallback"])))
    w.close("prefer")
    w.close("alias")
    w.close("fontconfig")
    return decl(r) + w.text() + "\n"


def busconfig(r):
    w = W(layout(r))
    w.open("busconfig")
    for i in range(r.int(2, 6)):
        who = r.pick(['user="root"', 'context="default"', 'group="netdev"', 'at_console="true"'])
        w.open("policy", " " + who)
        for _ in range(r.int(1, 6)):
            verb = r.pick(["allow", "deny"])
            attr = r.pick(['own="org.ovik.%s"', 'send_destination="org.ovik.%s"', 'send_interface="org.ovik.%s.Properties"',
                           'receive_sender="org.ovik.%s"'])
            w.open(verb, " " + attr % r.pick(WORDS).capitalize() +
                   (' send_type="method_call"' if r.chance(30) else ""), empty=True)
        w.close("policy")
    w.leaf("limit", str(r.int(1000, 100000)), ' name="max_incoming_bytes"')
    w.close("busconfig")
    return decl(r) + w.text() + "\n"


def polkit(r):
    w = W(layout(r))
    w.open("policyconfig")
    w.leaf("vendor", "The Ovik Project")
    w.leaf("vendor_url", "https://ovik.dev/?a=1&amp;b=2")
    for i in range(r.int(2, 6)):
        w.open("action", ' id="dev.ovik.%s.%s"' % (r.pick(WORDS), r.pick(WORDS)))
        w.leaf("description", esc_text(sentence(r)))
        for lang, t in LANGS[r.int(0, 8): r.int(9, len(LANGS))]:
            w.leaf("description", esc_text(t), ' xml:lang="%s"' % lang)
        w.leaf("message", esc_text("Authentication is required to " + words(r, 3, 8) + " <%s>" % r.pick(WORDS)))
        w.open("defaults")
        for k in ("allow_any", "allow_inactive", "allow_active"):
            w.leaf(k, r.pick(["no", "yes", "auth_admin", "auth_admin_keep", "auth_self"]))
        w.close("defaults")
        w.leaf("annotate", "/usr/libexec/ovik-%s" % r.pick(WORDS), ' key="org.freedesktop.policykit.exec.path"')
        w.close("action")
    w.close("policyconfig")
    return decl(r) + w.text() + "\n"


def gschema(r):
    w = W(layout(r))
    w.open("schemalist", ' gettext-domain="ovik"')
    w.open("enum", ' id="dev.ovik.Mode"')
    for i, n in enumerate(["none", "fast", "full", "paranoid"]):
        w.open("value", ' nick="%s" value="%d"' % (n, i), empty=True)
    w.close("enum")
    for s in range(r.int(1, 3)):
        w.open("schema", ' id="dev.ovik.%s" path="/dev/ovik/%s/"' % (r.pick(WORDS), r.pick(WORDS)))
        for k in range(r.int(3, 10)):
            t = r.pick(["b", "s", "as", "i", "(ii)", "a{ss}", "enum"])
            name = "%s-%s-%d" % (r.pick(WORDS), r.pick(WORDS), k)
            attrs = ' name="%s" ' % name + ('enum="dev.ovik.Mode"' if t == "enum" else 'type="%s"' % t)
            w.open("key", attrs)
            default = {"b": r.pick(["true", "false"]), "s": "'%s'" % r.pick(WORDS), "as": "['a', 'b &amp; c']",
                       "i": str(r.int(-5, 500)), "(ii)": "(%d, %d)" % (r.int(0, 9), r.int(0, 9)),
                       "a{ss}": "{'k': 'v'}", "enum": "'fast'"}[t]
            w.leaf("default", default, ' l10n="messages"' if t == "s" and r.chance(30) else "")
            if t == "i":
                w.open("range", ' min="-5" max="500"', empty=True)
            w.leaf("summary", esc_text(words(r, 2, 6)))
            w.leaf("description", esc_text(sentence(r) + " " + sentence(r)))
            w.close("key")
        w.close("schema")
    w.close("schemalist")
    return decl(r) + w.text() + "\n"


def appstream(r):
    w = W(layout(r))
    w.raw("<!-- Copyright 2024 The Ovik Project -->")
    w.open("component", ' type="desktop-application"')
    w.leaf("id", "dev.ovik.%s" % r.pick(WORDS).capitalize())
    w.leaf("metadata_license", "CC0-1.0")
    w.leaf("name", "Ovik %s" % r.pick(WORDS).capitalize())
    for lang, t in LANGS[: r.int(3, 10)]:
        w.leaf("summary", esc_text(t), ' xml:lang="%s"' % lang)
    w.open("description")
    for _ in range(r.int(1, 3)):
        w.leaf("p", esc_text(sentence(r)) + " <em>%s</em> %s" % (r.pick(WORDS), esc_text(sentence(r))))
    w.open("ul")
    for _ in range(r.int(2, 5)):
        w.leaf("li", esc_text(words(r, 2, 7)))
    w.close("ul")
    w.leaf("p", esc_text(r.pick(LANGS)[1]), ' xml:lang="%s"' % r.pick(LANGS)[0])
    w.close("description")
    w.leaf("url", "https://ovik.dev/help?page=%d&amp;lang=en" % r.int(1, 99), ' type="homepage"')
    w.open("releases")
    for i in range(r.int(1, 5)):
        w.open("release", ' version="1.%d.%d" date="2024-%02d-%02d"' % (i, r.int(0, 9), r.int(1, 12), r.int(1, 28)))
        w.open("description")
        w.leaf("p", esc_text(sentence(r)))
        w.close("description")
        w.close("release")
    w.close("releases")
    w.open("content_rating", ' type="oars-1.1"', empty=True)
    w.close("component")
    return decl(r) + w.text() + "\n"


def catalog(r):
    w = W(layout(r))
    w.open("catalog", ' xmlns="urn:oasis:names:tc:entity:xmlns:xml:catalog" prefer="%s"' % r.pick(["public", "system"]))
    for i in range(r.int(3, 10)):
        k = r.int(0, 3)
        if k == 0:
            w.open("public", ' publicId="-//OVIK//DTD %s V%d.%d//EN" uri="%s.dtd"' % (
                r.pick(WORDS).capitalize(), r.int(1, 5), r.int(0, 9), r.pick(WORDS)), empty=True)
        elif k == 1:
            w.open("rewriteSystem", ' systemIdStartString="http://ovik.dev/xml/%s/" rewritePrefix="./"' % r.pick(WORDS),
                   empty=True)
        elif k == 2:
            w.open("group", ' xml:base="file:///usr/share/xml/%s/"' % r.pick(WORDS))
            w.open("uri", ' name="urn:ovik:%s" uri="%s.xsd"' % (r.pick(WORDS), r.pick(WORDS)), empty=True)
            w.close("group")
        else:
            w.open("delegatePublic", ' publicIdStartString="-//OVIK//" catalog="sub/catalog.xml"', empty=True)
    w.close("catalog")
    return decl(r) + w.text() + "\n"


def docbook(r):
    # Internal subset only: entities in text and attributes, defaults.
    dtd = ('<!DOCTYPE article [\n'
           '  <!ENTITY product "Ovik">\n'
           '  <!ENTITY vendor "The &product; Project">\n'
           '  <!ENTITY copy "&#169;">\n'
           '  <!ENTITY markup "<emphasis role=\'strong\'>marked</emphasis> up">\n'
           '  <!ATTLIST para role CDATA "normal">\n'
           '  <!ATTLIST article lang CDATA #IMPLIED status (draft|final) "draft">\n'
           ']>\n')
    w = W(layout(r))
    w.open("article", ' lang="en"')
    w.leaf("title", "&product; %s" % esc_text(words(r, 1, 3)))
    w.open("articleinfo")
    w.leaf("copyright", "&copy; 2024 &vendor;")
    w.close("articleinfo")
    for s in range(r.int(1, 4)):
        w.open("section", ' id="s%d"' % s)
        w.leaf("title", esc_text(words(r, 1, 4)))
        for _ in range(r.int(1, 4)):
            p = esc_text(sentence(r))
            if r.chance(40):
                p += " &markup; &#x263A; &#128512;"
            w.leaf("para", p, r.pick(["", ' role="note"']))
        if r.chance(60):
            w.raw("<programlisting><![CDATA[if (a < b && c > d) {\n  puts(\"<x>\"); // ]]]]><![CDATA[>\n}]]></programlisting>")
        w.close("section")
    w.close("article")
    return decl(r) + dtd + w.text() + "\n"


def svg(r):
    w = W(layout(r))
    w.open("svg", ' xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"'
           ' xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:cc="http://creativecommons.org/ns#"'
           ' xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"'
           ' xmlns:sodipodi="http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd"'
           ' width="%d" height="%d" viewBox="0 0 %d %d" version="1.1"' % ((r.int(16, 512),) * 2 + (r.int(16, 64),) * 2))
    w.open("metadata")
    w.open("rdf:RDF")
    w.open("cc:Work", ' rdf:about=""')
    w.leaf("dc:format", "image/svg+xml")
    w.open("dc:type", ' rdf:resource="http://purl.org/dc/dcmitype/StillImage"', empty=True)
    w.leaf("dc:title", esc_text(r.pick(LANGS)[1]))
    w.close("cc:Work")
    w.close("rdf:RDF")
    w.close("metadata")
    w.open("sodipodi:namedview", ' pagecolor="#ffffff" sodipodi:docname="%s.svg"' % r.pick(WORDS), empty=True)
    w.open("defs")
    w.open("linearGradient", ' id="g1"')
    for i in range(r.int(2, 4)):
        w.open("stop", ' offset="%d%%" style="stop-color:#%06x;stop-opacity:1"' % (i * 30, r.next() & 0xFFFFFF), empty=True)
    w.close("linearGradient")
    w.leaf("style", "<![CDATA[ .a > .b { fill: url(#g1); } ]]>", ' type="text/css"')
    w.close("defs")
    for i in range(r.int(3, 15)):
        k = r.int(0, 2)
        if k == 0:
            w.open("path", ' d="M %d,%d L %d,%d C %d %d, %d %d, %d %d Z" fill="#%06x"' % tuple(
                [r.int(0, 64) for _ in range(10)] + [r.next() & 0xFFFFFF]), empty=True)
        elif k == 1:
            w.open("use", ' xlink:href="#p%d" x="%d" y="%d"' % (r.int(0, 9), r.int(0, 64), r.int(0, 64)), empty=True)
        else:
            w.leaf("text", esc_text(r.pick(LANGS)[1]), ' x="%d" y="%d" xml:space="preserve"' % (r.int(0, 64), r.int(0, 64)))
    w.close("svg")
    return decl(r) + w.text() + "\n"


def xhtml(r):
    w = W(layout(r))
    w.open("html", ' xmlns="http://www.w3.org/1999/xhtml" xml:lang="en" lang="en"')
    w.open("head")
    w.leaf("title", esc_text(words(r, 2, 5)))
    w.open("meta", ' http-equiv="Content-Type" content="text/html; charset=UTF-8"', empty=True)
    w.close("head")
    w.open("body")
    for _ in range(r.int(2, 6)):
        w.leaf("p", "%s <a href=\"?q=%s&amp;n=%d\">%s</a> <b>%s</b>" % (
            esc_text(sentence(r)), r.pick(WORDS), r.int(0, 99), r.pick(WORDS), esc_text(r.pick(LANGS)[1])))
    w.open("math", ' xmlns="http://www.w3.org/1998/Math/MathML"')
    w.open("mrow")
    w.leaf("mi", "x")
    w.leaf("mo", "&lt;")
    w.leaf("mn", str(r.int(1, 99)))
    w.close("mrow")
    w.close("math")
    w.open("div", ' xmlns:o="urn:ovik:ext" o:kind="%s"' % r.pick(WORDS))
    w.leaf("o:note", esc_text(sentence(r)))
    w.leaf("span", "plain", ' xmlns=""')
    w.close("div")
    w.close("body")
    w.close("html")
    return decl(r) + w.text() + "\n"


def soap(r):
    w = W(layout(r))
    w.open("soap:Envelope", ' xmlns:soap="http://www.w3.org/2003/05/soap-envelope"'
           ' xmlns:wsu="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"'
           ' xmlns:ds="http://www.w3.org/2000/09/xmldsig#" xmlns:unused="urn:unused"')
    w.open("soap:Header")
    w.open("ds:Signature")
    w.open("ds:SignedInfo")
    w.open("ds:CanonicalizationMethod", ' Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"', empty=True)
    w.open("ds:Reference", ' URI="#body"')
    w.leaf("ds:DigestValue", "%032x=" % (r.next() * r.next()))
    w.close("ds:Reference")
    w.close("ds:SignedInfo")
    w.close("ds:Signature")
    w.close("soap:Header")
    w.open("soap:Body", ' wsu:Id="body"')
    w.open("m:Request", ' xmlns:m="urn:ovik:m" xmlns:ds="urn:not-dsig"')
    for i in range(r.int(2, 8)):
        w.leaf("m:Item", esc_text(words(r, 1, 4)), ' m:n="%d" ds:x="%s"' % (i, esc_attr(r.pick(WORDS) + "&<\t\n"))
               if r.chance(50) else ' n="%d"' % i)
    w.open("Plain", ' xmlns="urn:ovik:default"')
    w.leaf("Inner", "x", ' xmlns=""')
    w.close("Plain")
    w.close("m:Request")
    w.close("soap:Body")
    w.close("soap:Envelope")
    return decl(r) + w.text() + "\n"


def random_tree(r, blank_free):
    """A seeded random tree of everything a document body may hold."""
    prefixes = ["a", "b", "ns1", "x"]
    # Distinct per prefix, so that no two prefixes name one namespace (two
    # attributes of one name in it would not be well-formed).
    uris = ["urn:ovik:a", "urn:ovik:b", "http://ovik.dev/ns/%d" % r.int(0, 9), "urn:ovik:x"]
    out = []
    count = [0]
    target = r.int(20, 150)

    def attr_value():
        return esc_attr(r.pick(["plain", "tab\there", "line\nbreak", "cr&#13;ref", "lt<gt>", "quote\"s", "amp&co",
                                r.pick(LANGS)[1], "  spaced  out  ", "", "&#x1F511;", "&#9;&#10;"])).replace(
                                    "&amp;#", "&#")

    def el(depth, inscope):
        count[0] += 1
        name = r.pick(WORDS)
        attrs = ""
        scope = dict(inscope)
        if r.chance(25):
            i = r.int(0, len(prefixes) - 1)
            attrs += ' xmlns:%s="%s%s"' % (prefixes[i], uris[i], r.pick(["", "/v2"]))
            scope[prefixes[i]] = True
        if r.chance(10):
            attrs += ' xmlns="%s"' % r.pick(["", "urn:ovik:default", "urn:ovik:other"])
        declared = [p for p in scope if p]
        if declared and r.chance(40):
            name = r.pick(declared) + ":" + name
        used = set()
        for _ in range(r.int(0, 3)):
            an = r.pick(WORDS)
            if declared and r.chance(30):
                an = r.pick(declared) + ":" + an
            if r.chance(10):
                an = "xml:" + r.pick(["lang", "space", "base"])
            if an in used:
                continue
            used.add(an)
            v = {"xml:lang": r.pick(LANGS)[0], "xml:space": r.pick(["preserve", "default"]),
                 "xml:base": r.pick(["sub/", "http://ovik.dev/base/", "../up/"])}.get(an) or attr_value()
            attrs += ' %s="%s"' % (an, v)
        pad = "" if blank_free else "\n" + "  " * depth
        out.append(pad + "<%s%s" % (name, attrs))
        if depth > 0 and (depth > 6 or count[0] > 400 or r.chance(20)):
            out.append("/>")
            return
        out.append(">")
        n = 0
        while n < r.int(1, 5) or (depth == 0 and count[0] < target):
            n += 1
            k = r.int(0, 9)
            if k <= 3:
                el(depth + 1, scope)
            elif k <= 5:
                out.append(esc_text(r.pick([sentence(r), r.pick(LANGS)[1], "a]]>b", "x > y & z"])))
            elif k == 6:
                out.append(r.pick(["&#xD;", "&#169;", "&amp;&lt;&gt;", "&#x10000;", "&quot;&apos;"]))
            elif k == 7:
                out.append("<!--%s-->" % r.pick([words(r, 1, 5), " - ", "", r.pick(LANGS)[1]]))
            elif k == 8:
                out.append("<?%s %s?>" % (r.pick(["pi", "xml-stylesheet", "ovik-note"]), r.pick(["", "data", "a=\"1\" ?"])))
            else:
                out.append("<![CDATA[%s]]>" % r.pick(["<raw & text>", "", "]]", "a]b]]c", sentence(r)]))
        if not blank_free:
            out.append("\n" + "  " * depth)
        out.append("</%s>" % name)

    el(0, {})
    head = decl(r)
    if r.chance(40):
        head += "<!-- before -->" + ("" if blank_free else "\n")
    if r.chance(30):
        head += '<?xml-stylesheet type="text/xsl" href="style.xsl"?>' + ("" if blank_free else "\n")
    return head + "".join(out).lstrip("\n") + ("" if blank_free else "\n") + (
        "<!-- after -->\n" if r.chance(40) else "")


def encoded(r, enc):
    sample = {"ISO-8859-1": "Größe Übermaß Ça élève naïve ½ © ÿ",
              "windows-1251": "Ёлка щука съешь ещё этих мягких булок",
              "UTF-16": LANGS[r.int(0, len(LANGS) - 1)][1] + " " + LANGS[r.int(0, len(LANGS) - 1)][1]}[enc]
    w = W(layout(r))
    w.open("records", ' xmlns="urn:ovik:records" source="%s"' % esc_attr(sample))
    for i in range(r.int(3, 10)):
        w.leaf("record", esc_text(sample + " " + words(r, 1, 4)), ' n="%d" note="%s"' % (i, esc_attr(sample[: i + 3])))
    w.raw("<!-- %s -->" % sample)
    w.close("records")
    text = decl(r, enc) + w.text() + "\n"
    if enc == "UTF-16":
        return b"\xff\xfe" + text.encode("utf-16-le")
    return text.encode(enc.lower().replace("windows-", "cp"))


def main():
    os.makedirs(OUT, exist_ok=True)
    for f in os.listdir(OUT):
        if f.endswith(".xml"):
            os.remove(os.path.join(OUT, f))
    plan = ([("mime", lambda r: mime(r, False))] * 3 + [("mime-big", lambda r: mime(r, True))] +
            [("fontconfig", fontconfig)] * 5 + [("busconfig", busconfig)] * 3 + [("polkit", polkit)] * 4 +
            [("gschema", gschema)] * 4 + [("appstream", appstream)] * 5 + [("catalog", catalog)] * 3 +
            [("docbook", docbook)] * 4 + [("svg", svg)] * 4 + [("xhtml", xhtml)] * 3 + [("soap", soap)] * 3 +
            [("tree", lambda r: random_tree(r, False))] * 6 + [("tree-flat", lambda r: random_tree(r, True))] * 6 +
            [("latin1", lambda r: encoded(r, "ISO-8859-1")), ("cp1251", lambda r: encoded(r, "windows-1251")),
             ("utf16", lambda r: encoded(r, "UTF-16"))])
    for i, (kind, make) in enumerate(plan):
        data = make(Rng(i + 1))
        if isinstance(data, str):
            data = data.encode("utf-8")
        with open(os.path.join(OUT, "%02d-%s.xml" % (i + 1, kind)), "wb") as f:
            f.write(data)


main()
