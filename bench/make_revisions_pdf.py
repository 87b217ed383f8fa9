#!/usr/bin/env python3
"""make_revisions_pdf.py OUT SIGNATURES UPDATES PKI [MARKERS WHERE]: a
one-page PDF signed SIGNATURES times, each signature in a revision of its
own that adds its field to the form (signed by `openssl cms` with
PKI/signer.pem and PKI/signer.key), then UPDATES small revisions after
them, each writing one object again through a table whose /Prev is the
last one. With MARKERS, that many groups of lines "xref / startxref <the
offset of that xref> / %%EOF" are written in an ordinary stream of the
first revision (WHERE "stream"), or after the file's end ("appended")."""
import re
import subprocess
import sys

out, sigs, updates, pki = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
markers = int(sys.argv[5]) if len(sys.argv) > 5 else 0
where = sys.argv[6] if len(sys.argv) > 6 else "stream"
WINDOW = 8192


def marker_lines(at, count):
    """The marker lines from offset `at` on, each group naming its own xref."""
    lines = b""
    for _ in range(count):
        lines += b"xref\nstartxref\n%010d\n%%%%EOF\n" % (at + len(lines))
    return lines


def section(pdf, objects, prev, size):
    """pdf with the objects appended and a table of them."""
    entries = []
    for number, body in objects:
        entries.append((number, len(pdf)))
        pdf += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(pdf)
    pdf += b"xref\n"
    for number, offset in entries:
        pdf += b"%d 1\n%010d 00000 n\r\n" % (number, offset)
    pdf += b"trailer\n<< /Size %d /Root 1 0 R" % size
    if prev is not None:
        pdf += b" /Prev %d" % prev
    pdf += b" >>\nstartxref\n%d\n%%%%EOF\n" % xref
    return pdf, xref


def sign(pdf, start):
    """Fills the byte range and window written from `start` on."""
    m = re.compile(rb"/ByteRange \[0 (\d{10}) (\d{10}) (\d{10})\]").search(pdf, start)
    open_at = pdf.index(b"/Contents <", start) + 10
    close_at = pdf.index(b">", open_at) + 1
    ranges = b"/ByteRange [0 %010d %010d %010d]" % (open_at, close_at, len(pdf) - close_at)
    pdf = pdf[: m.start()] + ranges + pdf[m.end():]
    data = pdf[:open_at] + pdf[close_at:]
    der = subprocess.run(["openssl", "cms", "-sign", "-binary", "-md", "sha256", "-nosmimecap", "-outform", "DER",
                          "-signer", pki + "/signer.pem", "-inkey", pki + "/signer.key"],
                         input=data, capture_output=True, check=True).stdout
    value = der.hex().encode().ljust(WINDOW, b"0")
    return pdf[: open_at + 1] + value + pdf[close_at - 1:]


pdf = b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"
first = [(1, b"<< /Type /Catalog /Pages 2 0 R >>"), (2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
         (3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>")]
if markers and where == "stream":
    # Object 4, written again as the first signature's field.
    head = b"<< /Length %d >>\nstream\n" % len(marker_lines(0, markers))
    dry, _ = section(pdf, first + [(4, head + marker_lines(0, markers) + b"endstream")], None, 5)
    at = dry.index(b"stream\nxref") + 7
    first.append((4, head + marker_lines(at, markers) + b"endstream"))
pdf, prev = section(pdf, first, None, 4)
pdf = pdf.replace(b"xref\n1 1\n", b"xref\n0 1\n0000000000 65535 f\r\n1 1\n", 1)
prev = pdf.rindex(b"\nxref\n") + 1
pdf = pdf[: pdf.rindex(b"startxref")] + b"startxref\n%d\n%%%%EOF\n" % prev
fields = []
size = 4
for k in range(1, sigs + 1):
    field, value = 2 * k + 2, 2 * k + 3
    fields.append(b"%d 0 R" % field)
    size = value + 1
    start = len(pdf)
    pdf, prev = section(pdf, [
        (1, b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + b" ".join(fields) + b"] /SigFlags 3 >> >>"),
        (field, b"<< /FT /Sig /T (Signature%d) /V %d 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R "
                b"/F 132 >>" % (k, value)),
        (value, b"<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /M (D:20260101120000Z) "
                b"/ByteRange [0 0000000000 0000000000 0000000000] /Contents <" + b"0" * WINDOW + b"> >>"),
    ], prev, size)
    pdf = sign(pdf, start)
for k in range(updates):
    pdf, prev = section(pdf, [(size, b"<< /Update %d >>" % k)], prev, size + 1)
if markers and where == "appended":
    pdf += marker_lines(len(pdf), markers)
open(out, "wb").write(pdf)
