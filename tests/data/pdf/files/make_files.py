#!/usr/bin/python3
"""Makes the PDF fixtures of the loader and writer tests.

base.pdf is written here by hand; the others come from outside tools
(qpdf, ghostscript's pdfwrite, mutool) or are made here from them: a hybrid
file (classic table plus a cross-reference stream for objects kept in an
object stream) and copies damaged in the ways real files are.
Run from this folder: ./make_files.py (needs qpdf, gs, mutool).
"""
import re
import subprocess
import zlib


def write_classic(path, objects, root=1, info=None, header=b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"):
    out = bytearray(header)
    offsets = {}
    for num in sorted(objects):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + objects[num] + b"\nendobj\n"
    xref = len(out)
    size = max(objects) + 1
    out += b"xref\r\n0 %d\r\n0000000000 65535 f\r\n" % size
    for num in range(1, size):
        out += (b"%010d 00000 n\r\n" % offsets[num]) if num in offsets else b"0000000000 00000 f\r\n"
    trailer = b"<< /Size %d /Root %d 0 R" % (size, root)
    if info:
        trailer += b" /Info %d 0 R" % info
    out += b"trailer\r\n" + trailer + b" >>\r\nstartxref\r\n%d\r\n%%%%EOF\r\n" % xref
    open(path, "wb").write(out)


def stream(data, extra=b"", compress=False):
    if compress:
        data = zlib.compress(data)
        extra += b" /Filter /FlateDecode"
    return b"<< /Length %d%s >>\nstream\n" % (len(data), extra) + data + b"\nendstream"


content1 = b"BT /F1 24 Tf 72 700 Td (Hello \\(world\\)) Tj ET\n"
content2 = b"BT /F1 12 Tf 72 650 Td <48656c6c6f> Tj ET\n" * 3
base = {
    1: b"<< /Type /Catalog /Pages 2 0 R /Extra [1 2.5 -3 true false null (a(b)c) <41> /N#20a 10 0 R] >>",
    2: b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
    3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R"
       b" /Resources << /Font << /F1 7 0 R >> >> >>",
    4: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R"
       b" /Resources << /Font << /F1 7 0 R >> >> >>",
    5: b"<< /Length 11 0 R >>\nstream\n" + content1 + b"endstream",
    6: stream(content2, compress=True),
    7: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    8: b"<< /Producer (hand) /Title <FEFF00480069> /CreationDate (D:20240101120000Z) >>",
    9: b"[ 1 0 R 3.25 (x) ]",
    10: b"42",
    11: b"%d" % len(content1),
}
write_classic("base.pdf", base, info=8)

run = lambda *a: subprocess.run(a, check=True)
run("qpdf", "--qdf", "--static-id", "base.pdf", "qdf.pdf")
run("qpdf", "--object-streams=generate", "--static-id", "base.pdf", "objstm.pdf")
run("gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-o", "gs.pdf", "base.pdf")
run("mutool", "clean", "base.pdf", "mutool.pdf")


# Hybrid: objects 7 and 10 live in an object stream (12) that only the
# cross-reference stream (13) named by XRefStm lists; the table lists the rest.
def hybrid(path):
    objs = dict(base)
    del objs[7], objs[10]
    body7, body10 = base[7], base[10]
    head = b"7 0 10 %d " % (len(body7) + 1)
    objs[12] = stream(head + body7 + b"\n" + body10, b" /Type /ObjStm /N 2 /First %d" % len(head))
    out = bytearray(b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objs):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + objs[num] + b"\nendobj\n"
    rows = b"".join([bytes([2, 0, 12, i]) for i in (0, 1)])
    offsets[13] = len(out)
    out += b"13 0 obj\n" + stream(rows, b" /Type /XRef /Size 14 /Index [7 1 10 1] /W [1 2 1]") + b"\nendobj\n"
    xref = len(out)
    out += b"xref\r\n0 14\r\n0000000000 65535 f\r\n"
    for num in range(1, 14):
        out += (b"%010d 00000 n\r\n" % offsets[num]) if num in objs or num == 13 else b"0000000000 00000 f\r\n"
    out += (b"trailer\r\n<< /Size 14 /Root 1 0 R /Info 8 0 R /XRefStm %d >>\r\nstartxref\r\n%d\r\n%%%%EOF\r\n"
            % (offsets[13], xref))
    open(path, "wb").write(out)


hybrid("hybrid.pdf")

# Damaged copies of the qdf file.
qdf = open("qdf.pdf", "rb").read()
xref_at = qdf.rindex(b"\nxref\n") + 1
start_at = qdf.rindex(b"startxref")
first_obj = qdf.index(b"1 0 obj")
damaged = {
    # Every object moves by 7 bytes; the table still gives the old offsets.
    "damaged_shifted.pdf": qdf[:first_obj] + b"%shift\n" + qdf[first_obj:],
    # The table is gone; the trailer and startxref stay.
    "damaged_noxref.pdf": qdf[:xref_at] + qdf[qdf.index(b"trailer", xref_at):],
    # The file ends right after the trailer dictionary: no startxref, no %%EOF.
    "damaged_trailercut.pdf": qdf[:start_at],
    # One "endobj" misspelt.
    "damaged_endobj.pdf": qdf.replace(b"endobj", b"endobx", 3).replace(b"endobx", b"endobj", 2),
    # The first stream's /Length object says 10 bytes too few.
    "damaged_length.pdf": (lambda n: re.sub(rb"(\n%s 0 obj\n)(\d+)" % n,
                                            lambda m: m.group(1) + b"%d" % (int(m.group(2)) - 10), qdf, count=1))(
        re.search(rb"/Length (\d+) 0 R", qdf).group(1)),
}
for name, data in damaged.items():
    open(name, "wb").write(data)
