#!/usr/bin/python3
"""Generates the East Asian code tables of charsets: every pair of
every table is probed through glibc iconv(3) (Python's codecs where glibc
has no usable table), forced into the lead-byte ranges the table is declared
with, and written in a packed form that the library unpacks on first use.
Each table's source and every deviation from it go to
tests/data/xml/core/charset_cjk_deviations.txt, which the tests read.
Run from the repository root:

    /usr/bin/python3 scripts/gen_cjk_tables.py

The generated .cpp files are committed; the build does not run this script.

Packed form, one byte string per table: segments "S first last" (single
bytes of the first level) or "L lead first last" (the pairs of one lead
byte), each followed by one entry per byte first..last. An entry is a code
point in UTF-8, or 0xFF n (n undefined entries), or 0xFE n (n entries that
continue from the previous code point upwards).
"""
import codecs
import ctypes
import ctypes.util
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "charsets")
LOG = os.path.join(ROOT, "tests", "data", "xml", "core", "charset_cjk_deviations.txt")

_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
_libc.iconv_open.restype = ctypes.c_void_p
_libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
_libc.iconv.restype = ctypes.c_size_t
_libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t),
                        ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t)]
_libc.iconv_close.argtypes = [ctypes.c_void_p]
_FAIL = ctypes.c_size_t(-1).value


class Glibc:
    """One iconv descriptor, reset before each byte string it decodes."""

    def __init__(self, name):
        self.name = name
        self.cd = _libc.iconv_open(b"UTF-32LE", name.encode())
        if self.cd in (None, ctypes.c_void_p(-1).value):
            raise SystemExit(f"glibc has no {name}")
        self.out = ctypes.create_string_buffer(64)

    def decode(self, data):
        """The one code point `data` decodes to, or None."""
        _libc.iconv(self.cd, None, None, None, None)
        inbuf = ctypes.create_string_buffer(data, len(data))
        inp = ctypes.c_char_p(ctypes.addressof(inbuf))
        inleft = ctypes.c_size_t(len(data))
        outp = ctypes.c_char_p(ctypes.addressof(self.out))
        outleft = ctypes.c_size_t(64)
        if _libc.iconv(self.cd, ctypes.byref(inp), ctypes.byref(inleft), ctypes.byref(outp),
                       ctypes.byref(outleft)) == _FAIL or inleft.value != 0:
            return None
        if _libc.iconv(self.cd, None, None, ctypes.byref(outp), ctypes.byref(outleft)) == _FAIL:
            return None
        raw = self.out.raw[:64 - outleft.value]
        if len(raw) != 4:
            return None  # nothing, or a pair that stands for two code points
        return int.from_bytes(raw, "little")


def python_decode(codec):
    def dec(data):
        try:
            s = data.decode(codec)
        except UnicodeDecodeError:
            return None
        return ord(s) if len(s) == 1 else None
    return dec


ROWCELL = range(0x21, 0x7F)
SJIS_TRAILS = [t for t in range(0x40, 0xFD) if t != 0x7F]
GBK_TRAILS = [t for t in range(0x40, 0xFF) if t != 0x7F]
BIG5_TRAILS = list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF))


def probe(dec, leads, trails, make):
    """{(lead, trail): code point} for the pairs the source decodes."""
    res = {}
    for lead in leads:
        for trail in trails:
            u = dec(make(lead, trail))
            if u is not None and u != 0xFFFD:
                res[(lead, trail)] = u
    return res


def gb2312_pairs(log):
    return probe(Glibc("EUC-CN").decode, range(0x21, 0x78), ROWCELL, lambda r, c: bytes([r | 0x80, c | 0x80]))


def big5_pairs():
    return probe(python_decode("big5"), range(0xA1, 0xFA), BIG5_TRAILS, lambda l, t: bytes([l, t]))


def build_tables(log):
    T = {}  # class -> (direct max, singles {byte: cp}, pairs {(lead, trail): cp}, source text)

    # JIS X 0201: the definition itself; glibc's JIS_C6220-1969-RO gives the Roman half only.
    roman = Glibc("JIS_C6220-1969-RO").decode
    singles = {}
    for b in range(0x5C, 0x7F):
        singles[b] = roman(bytes([b]))
    for b in range(0xA1, 0xE0):
        singles[b] = 0xFF61 + b - 0xA1
    T["TPlJIS_0201"] = (0x5B, singles, {}, "glibc JIS_C6220-1969-RO (0x5C-0x7E), katakana 0xA1-0xDF U+FF61 upwards")

    eucjp = Glibc("EUC-JP").decode
    p = probe(eucjp, range(0x21, 0x75), ROWCELL, lambda r, c: bytes([r | 0x80, c | 0x80]))
    p[(0x21, 0x40)] = 0xFF3C
    T["TPlJIS_0208"] = (None, {}, p, "glibc EUC-JP code set 1")
    p = probe(eucjp, range(0x22, 0x6E), ROWCELL, lambda r, c: bytes([0x8F, r | 0x80, c | 0x80]))
    if p.get((0x22, 0x37)) != 0x7E:
        log.append(f"TPlJIS_0212: 0x2237 U+{p.get((0x22, 0x37), 0):04X} in glibc, U+007E here")
    p[(0x22, 0x37)] = 0x7E
    T["TPlJIS_0212"] = (None, {}, p, "glibc EUC-JP code set 3")

    cp932 = Glibc("CP932").decode
    singles = {b: cp932(bytes([b])) for b in range(0xA1, 0xE0)}
    leads = [0x87, 0xED, 0xEE] + list(range(0xF0, 0xFD))
    p = probe(cp932, leads, SJIS_TRAILS, lambda l, t: bytes([l, t]))
    T["TPlShiftJISData"] = (None, singles, p, "glibc CP932 (single bytes 0xA1-0xDF, lead bytes 0x87, 0xED, 0xEE, 0xF0-0xFC)")

    gb = gb2312_pairs(log)
    T["TPlGB_2312"] = (None, {}, gb, "glibc EUC-CN")

    gbk = probe(Glibc("GBK").decode, range(0x81, 0xFF), GBK_TRAILS, lambda l, t: bytes([l, t]))
    gbkdata = {k: v for k, v in gbk.items()
               if not (k[0] >= 0xA1 and k[1] >= 0xA1 and gb.get((k[0] - 0x80, k[1] - 0x80)) == v)}
    T["TPlGBKData"] = (None, {}, gbkdata, "glibc GBK, less the pairs that GB 2312 (EUC form) maps the same way")

    # GB 18030: the two-byte differences of the 2005 mapping (Python's
    # gb18030); glibc follows the 2022 revision, which moved some of them
    # above U+FFFF.
    g18 = python_decode("gb18030")
    wanted = [(0xA2, 0xE3), (0xA8, 0xBF)] + [(0xA9, t) for t in range(0x89, 0x96)] + \
             [(0xFE, t) for t in range(0x50, 0xA0) if t != 0x7F]
    p = {}
    for k in wanted:
        u = g18(bytes(k))
        if u is not None and u != gbk.get(k) and u <= 0xFFFF:
            p[k] = u
    glibc18 = Glibc("GB18030").decode
    for k, v in sorted(p.items()):
        g = glibc18(bytes(k))
        if g != v:
            log.append(f"TPlGB_18030Data: 0x{k[0]:02X}{k[1]:02X} U+{v:04X} here, glibc GB18030 " +
                       (f"U+{g:04X}" if g is not None else "undefined"))
    T["TPlGB_18030Data"] = (None, {}, p, "Python gb18030 (the 2005 mapping), pairs 0xA2E3, 0xA8BF, 0xA989-0xA995, 0xFE50-0xFE9F that differ from GBK")

    big5 = big5_pairs()
    hk = Glibc("BIG5-HKSCS").decode
    leads = list(range(0x87, 0xA1)) + [0xC6, 0xC7, 0xC8] + list(range(0xF9, 0xFF))
    p = {k: v for k, v in probe(hk, leads, BIG5_TRAILS, lambda l, t: bytes([l, t])).items() if k not in big5}
    T["TPlHKSCSData"] = (None, {}, p, "glibc BIG5-HKSCS, the pairs that Big5 (Python big5) lacks")
    for k, v in sorted(probe(hk, range(0xA1, 0xFA), BIG5_TRAILS, lambda l, t: bytes([l, t])).items()):
        if k in big5 and big5[k] != v:
            log.append(f"Big5-HKSCS: 0x{k[0]:02X}{k[1]:02X} Big5 U+{big5[k]:04X} wins, glibc BIG5-HKSCS U+{v:04X}")

    cp950 = Glibc("CP950").decode
    leads = list(range(0x81, 0xA4)) + [0xC6, 0xC7, 0xC8] + list(range(0xF9, 0xFF))
    p = {k: v for k, v in probe(cp950, leads, BIG5_TRAILS, lambda l, t: bytes([l, t])).items()
         if big5.get(k) != v}
    # The user-defined areas, which glibc leaves out: Microsoft's rows of 157
    # cells, each area from its first private-use code point.
    uda = 0
    for first_lead, last_lead, base in ((0xFA, 0xFE, 0xE000), (0x8E, 0xA0, 0xE311), (0x81, 0x8D, 0xEEB8)):
        for i, lead in enumerate(range(first_lead, last_lead + 1)):
            for j, trail in enumerate(BIG5_TRAILS):
                if (lead, trail) not in p and (lead, trail) not in big5:
                    p[(lead, trail)] = base + i * 157 + j
                    uda += 1
    cells = [(l, t) for l in (0xC6, 0xC7, 0xC8) for t in BIG5_TRAILS if not (l == 0xC6 and t < 0xA1)]
    for j, k in enumerate(cells):
        if k not in p and k not in big5:
            p[k] = 0xF6B1 + j
            uda += 1
    for k, v in ((0x81, 0x40), 0xEEB8), ((0xA1, 0x45), 0x2027), ((0xA3, 0xE1), 0x20AC), ((0xF9, 0xD6), 0x7881):
        if p.get(k) != v:
            log.append(f"TPlCP950Data: 0x{k[0]:02X}{k[1]:02X} U+{v:04X} required, source gives {p.get(k)}")
            p[k] = v
    T["TPlCP950Data"] = (None, {}, p, f"glibc CP950, the pairs Big5 (Python big5) lacks or maps otherwise, "
                                       f"plus {uda} user-defined pairs (Microsoft's private-use rows)")

    ks = probe(Glibc("EUC-KR").decode, range(0x21, 0x7E), ROWCELL, lambda r, c: bytes([r | 0x80, c | 0x80]))
    T["TPlKS_X_1001"] = (None, {}, ks, "glibc EUC-KR")
    uhc_trails = [t for t in range(0x41, 0xFF) if not (0x5B <= t <= 0x60 or 0x7B <= t <= 0x80)]
    p = probe(Glibc("CP949").decode, range(0x81, 0xC7), uhc_trails, lambda l, t: bytes([l, t]))
    p = {k: v for k, v in p.items() if not (k[0] >= 0xA1 and k[1] >= 0xA1)}
    T["TPlUHC"] = (None, {}, p, "glibc CP949, the pairs outside KS X 1001's EUC form")

    euctw = Glibc("EUC-TW").decode
    plane_leads = {1: 0x7D, 2: 0x72, 3: 0x67, 4: 0x6E, 5: 0x7C, 6: 0x64, 7: 0x66, 15: 0x6D}
    for plane, last in plane_leads.items():
        cls = f"TPlCNS_11643_{plane if plane < 15 else 'F'}"
        if plane == 1:
            p = probe(euctw, range(0x21, last + 1), ROWCELL, lambda r, c: bytes([r | 0x80, c | 0x80]))
        else:
            p = probe(euctw, range(0x21, last + 1), ROWCELL,
                      lambda r, c, pl=plane: bytes([0x8E, 0xA0 + pl, r | 0x80, c | 0x80]))
        T[cls] = (None, {}, p, f"glibc EUC-TW plane {plane}")
    return T


ORDER = ["TPlJIS_0201", "TPlJIS_0208", "TPlJIS_0212", "TPlShiftJISData", "TPlGB_2312", "TPlGBKData",
         "TPlGB_18030Data", "TPlHKSCSData", "TPlCP950Data", "TPlKS_X_1001", "TPlUHC"] + \
        [f"TPlCNS_11643_{i}" for i in range(1, 8)] + ["TPlCNS_11643_F"]
FILES = {
    "cjk_tables_jp.cpp": ORDER[0:4],
    "cjk_tables_cn.cpp": ORDER[4:7],
    "cjk_tables_big5.cpp": ORDER[7:9],
    "cjk_tables_kr.cpp": ORDER[9:11],
    "cjk_tables_cns.cpp": ORDER[11:],
}


def pack_entries(values):
    """Tokens: ("raw", bytes) for control bytes, ("cp", code point)."""
    out = []
    i, prev = 0, None
    while i < len(values):
        v = values[i]
        if v is None:
            n = 1
            while i + n < len(values) and values[i + n] is None and n < 255:
                n += 1
            out.append(("raw", bytes([0xFF, n])))
            i += n
            continue
        if prev is not None and v == prev + 1:
            n = 1
            while i + n < len(values) and values[i + n] == v + n and n < 255:
                n += 1
            if n > 1:
                out.append(("raw", bytes([0xFE, n])))
                i += n
                prev = v + n - 1
                continue
        out.append(("cp", v))
        prev = v
        i += 1
    return out


# Lead bytes whose pairs are stored after the others'. Of two pairs that
# read as one character the first stored is written: Windows-932 writes the
# IBM extensions at FA-FC, not their NEC-selected duplicates at ED-EE.
STORED_LAST = {"TPlShiftJISData": (0xED, 0xEE)}


def pack(direct, singles, pairs, last=()):
    out = []
    s = {b: u for b, u in singles.items() if u is not None}
    if s:
        lo, hi = min(s), max(s)
        out.append(("raw", b"S" + bytes([lo, hi])))
        out += pack_entries([s.get(b) for b in range(lo, hi + 1)])
    for lead in sorted({k[0] for k in pairs}, key=lambda lead: (lead in last, lead)):
        trails = [k[1] for k in pairs if k[0] == lead]
        lo, hi = min(trails), max(trails)
        out.append(("raw", b"L" + bytes([lead, lo, hi])))
        out += pack_entries([pairs.get((lead, t)) for t in range(lo, hi + 1)])
    return out


def printable(cp):
    return (0x3000 <= cp <= 0x9FFF or 0xAC00 <= cp <= 0xD7A3 or 0xF900 <= cp <= 0xFAFF or
            0xFF01 <= cp <= 0xFF5E or 0xFF61 <= cp <= 0xFFDC or 0x20000 <= cp <= 0x2FFFF)


def c_literal(tokens):
    """The tokens as C string literal lines (octal escapes of three digits,
    so that no following character extends them); CJK characters stay readable."""
    lines, cur, size = [], "", 0
    for kind, v in tokens:
        if kind == "cp" and printable(v):
            cur += chr(v)
            size += len(chr(v).encode("utf-8"))
        else:
            data = v if kind == "raw" else chr(v).encode("utf-8")
            cur += "".join("\\%03o" % b for b in data)
            size += len(data)
        if len(cur) >= 100:
            lines.append('    "' + cur + '"')
            cur = ""
    if cur:
        lines.append('    "' + cur + '"')
    return lines, size


def gb18030_ranges(log):
    """The four-byte BMP ranges of GB 18030-2000 as Python's gb18030 gives
    them, less the linear indexes 33469-33549 that later revisions assigned."""
    dec = python_decode("gb18030")
    ranges = []
    for v in range(39420):
        w, b4 = divmod(v, 10)
        w, b3 = divmod(w, 126)
        b1, b2 = divmod(w, 10)
        u = dec(bytes([0x81 + b1, 0x30 + b2, 0x81 + b3, 0x30 + b4]))
        if u is None or u > 0xFFFF or 33469 <= v <= 33549:
            continue
        if ranges and ranges[-1][1] == v - 1 and ranges[-1][3] == u - 1:
            ranges[-1][1], ranges[-1][3] = v, u
        else:
            ranges.append([v, v, u, u])
    assert len(ranges) == 194, len(ranges)
    assert ranges[0] == [0, 35, 0x80, 0xA3] and ranges[1] == [36, 37, 0xA5, 0xA6]
    assert ranges[-1] == [39394, 39419, 0xFFE6, 0xFFFF]
    log.append("GB 18030 four-byte ranges: Python gb18030 less linear 33469-33549: 194 ranges")
    return ranges


HEADER = "// Generated by scripts/gen_cjk_tables.py from glibc iconv and Python's codecs; do not edit."


def main():
    log, sources = [], []
    T = build_tables(log)
    for fname, classes in FILES.items():
        c = [HEADER, '#include "charsets/cjk_code_tables.h"', "", "namespace ovik {", ""]
        for cls in classes:
            direct, singles, pairs, source = T[cls]
            lines, size = c_literal(pack(direct, singles, pairs, STORED_LAST.get(cls, ())))
            sources.append(f"{cls}: from {source}: {len(pairs)} pairs, {sum(1 for v in singles.values() if v is not None)} single bytes")
            c.append(f"// {cls}: {source}")
            c.append(f"TPlPackedCodeTable g{cls[3:]}Packed{{{direct if direct is not None else -1}, {size},")
            c += lines
            c[-1] += "};"
            c.append("")
        if fname == "cjk_tables_cn.cpp":
            r = gb18030_ranges(sources)
            for name, a, b in (("kGB18030UCSRanges", 2, 3), ("kGB18030LinearRanges", 0, 1)):
                c.append(f"extern const uint16_t {name}[{2 * len(r)}] = {{")
                flat = [x for q in r for x in (q[a], q[b])]
                for i in range(0, len(flat), 12):
                    c.append("    " + ", ".join(f"0x{x:04X}" if a == 2 else str(x) for x in flat[i:i + 12]) + ",")
                c.append("};")
            c.append("")
        c += ["}  // namespace ovik", ""]
        with open(os.path.join(OUT, fname), "w", encoding="utf-8") as f:
            f.write("\n".join(c))
    with open(LOG, "w") as f:
        f.write("\n".join(sources + log) + "\n")


if __name__ == "__main__":
    main()
