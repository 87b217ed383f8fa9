#!/bin/bash
# Makes the PDF fixtures of tests/data/pdf with qpdf: a file whose objects sit
# in object streams behind a cross-reference stream with PNG predictors, and
# qpdf's view of that cross-reference. Usage: scripts/make_pdf_fixtures.sh
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/tests/data/pdf"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
# A plain file with enough objects that offsets pass 255 and rows differ.
/usr/bin/python3 - "$tmp/plain.pdf" <<'PY'
import sys
objs = [b"<< /Type /Catalog /Pages 2 0 R /Extra [%s] >>" % b" ".join(b"%d 0 R" % i for i in range(3, 40)), b"<< /Type /Pages /Kids [] /Count 0 >>"]
objs += [b"<< /Index %d /Text (object number %d with some padding) >>" % (i, i) for i in range(3, 40)]
out = bytearray(b"%PDF-1.5\n")
offs = []
for i, o in enumerate(objs):
    offs.append(len(out))
    out += b"%d 0 obj\n" % (i + 1) + o + b"\nendobj\n"
x = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
for o in offs:
    out += b"%010d 00000 n \n" % o
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, x)
open(sys.argv[1], "wb").write(out)
PY
qpdf --static-id --object-streams=generate "$tmp/plain.pdf" "$out/xref_stream.pdf"
qpdf --show-xref "$out/xref_stream.pdf" > "$out/xref_stream.txt"
