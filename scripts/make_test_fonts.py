#!/usr/bin/python3
"""Writes the small test fonts of tests/data/pdf/fonts with python3-fonttools.

ovik_sans.ttf: TrueType outlines, 2048 units per em, composites nested two
deep, a format-4 cmap with both delta and range-offset segments, fewer long
metrics than glyphs. ovik_restricted.ttf: the same with fsType 2.
ovik_macroman.ttf: only a Macintosh cmap. ovik_cff.otf: CFF outlines.
"""
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables._g_l_y_f import GlyphComponent

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "pdf", "fonts")


def box(pen, x0, y0, x1, y1):
    pen.moveTo((x0, y0))
    pen.lineTo((x0, y1))
    pen.lineTo((x1, y1))
    pen.lineTo((x1, y0))
    pen.closePath()


SHAPES = {
    ".notdef": (100, 0, 1100, 1400),
    "A": (50, 0, 1300, 1450),
    "B": (150, 0, 1200, 1450),
    "a": (80, 0, 1000, 1000),
    "acute": (400, 1500, 800, 1800),
    "dieresis": (300, 1500, 900, 1700),
    "zhe": (60, 0, 1800, 1000),
}
# Glyph order fixes the ids: space is 1, composites come last.
ORDER = [".notdef", "space", "A", "B", "a", "acute", "dieresis", "zhe", "Aacute", "aacute", "Adieresisacute"]
ADVANCE = {".notdef": 1229, "space": 651, "A": 1401, "B": 1405, "a": 1255, "acute": 1229, "dieresis": 1229,
           "zhe": 1890, "Aacute": 1401, "aacute": 1255, "Adieresisacute": 1255}
CMAP = {0x20: "space", 0x41: "A", 0x42: "B", 0x61: "a", 0xB4: "acute", 0xA8: "dieresis", 0xC1: "Aacute",
        0xE1: "aacute", 0x416: "zhe", 0x1EA0: "Adieresisacute",
        # glyphs out of code order: a range-offset segment
        0x30: "B", 0x31: "a", 0x32: "A"}
NAMES = {"familyName": "Ovik Test Sans", "styleName": "Regular", "fullName": "Ovik Test Sans Regular",
         "psName": "OvikTestSans-Regular"}


def composite(parts):
    g = TTGlyphPen(None).glyph()
    g.numberOfContours = -1
    g.components = []
    for name, dx, dy in parts:
        c = GlyphComponent()
        c.glyphName, c.x, c.y, c.flags = name, dx, dy, 0
        g.components.append(c)
    return g


def truetype(path, fs_type=0, mac_only=False):
    fb = FontBuilder(2048, isTTF=True)
    fb.setupGlyphOrder(ORDER)
    if mac_only:
        from fontTools.ttLib.tables._c_m_a_p import cmap_format_0, table__c_m_a_p
        fb.setupCharacterMap({c: g for c, g in CMAP.items() if c < 256})
        sub = cmap_format_0(0)
        sub.platformID, sub.platEncID, sub.language = 1, 0, 0
        sub.cmap = {c: g for c, g in CMAP.items() if c < 256}
        fb.font["cmap"].tables = [sub]
    else:
        fb.setupCharacterMap(CMAP)
    glyphs = {}
    for name in ORDER:
        if name in SHAPES:
            pen = TTGlyphPen(None)
            box(pen, *SHAPES[name])
            glyphs[name] = pen.glyph()
        elif name == "space":
            glyphs[name] = TTGlyphPen(None).glyph()
    glyphs["Aacute"] = composite([("A", 0, 0), ("acute", 200, 0)])
    glyphs["aacute"] = composite([("a", 0, 0), ("acute", 100, -400)])
    glyphs["Adieresisacute"] = composite([("Aacute", 0, 0), ("dieresis", 0, 300)])
    fb.setupGlyf(glyphs)
    metrics = {}
    for name in ORDER:
        g = glyphs[name]
        g.recalcBounds(fb.font["glyf"])
        metrics[name] = (ADVANCE[name], getattr(g, "xMin", 0))
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=1900, descent=-500)
    fb.setupNameTable(NAMES)
    fb.setupOS2(sTypoAscender=1556, sTypoDescender=-492, usWinAscent=1901, usWinDescent=483, fsType=fs_type,
                sxHeight=1120, sCapHeight=1493, usDefaultChar=0)
    fb.setupPost()
    fb.font["head"].created = fb.font["head"].modified = 3786825600
    fb.save(path)


def cff(path):
    fb = FontBuilder(1000, isTTF=False)
    fb.setupGlyphOrder([".notdef", "A"])
    fb.setupCharacterMap({0x41: "A"})
    charstrings = {}
    for name in (".notdef", "A"):
        pen = T2CharStringPen(600, None)
        box(pen, 50, 0, 550, 700)
        charstrings[name] = pen.getCharString()
    fb.setupCFF("OvikTestCFF", {"FullName": "Ovik Test CFF"}, charstrings, {})
    fb.setupHorizontalMetrics({".notdef": (600, 50), "A": (600, 50)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Ovik Test CFF", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    fb.font["head"].created = fb.font["head"].modified = 3786825600
    fb.save(path)


def main():
    os.makedirs(OUT, exist_ok=True)
    truetype(os.path.join(OUT, "ovik_sans.ttf"))
    truetype(os.path.join(OUT, "ovik_restricted.ttf"), fs_type=2)
    truetype(os.path.join(OUT, "ovik_macroman.ttf"), mac_only=True)
    cff(os.path.join(OUT, "ovik_cff.otf"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
