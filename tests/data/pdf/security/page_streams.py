"""Prints, page by page, the SHA-256 of each decoded content stream, then
the /Info strings, of a PDF opened with pikepdf (qpdf underneath)."""
import hashlib
import sys

import pikepdf

pdf = pikepdf.open(sys.argv[1], password=sys.argv[2] if len(sys.argv) > 2 else "")
for n, page in enumerate(pdf.pages):
    contents = page.obj.get("/Contents")
    streams = contents if isinstance(contents, pikepdf.Array) else [contents]
    for s in streams:
        print(n, hashlib.sha256(s.read_bytes()).hexdigest())
info = pdf.trailer.get("/Info")
if info is not None:
    for k in sorted(info.keys()):
        print(k, str(info[k]))
