# A one-page PDF carrying a stream of MIB MiB of random bytes, with an empty
# form: the input of the PDF signing and validation benchmarks.
# Usage: make_big_pdf.py OUT MIB
import os, sys
path, mib = sys.argv[1], int(sys.argv[2])
with open(path, "wb") as f:
    offsets = []
    def obj(body):
        offsets.append(f.tell())
        f.write(b"%d 0 obj\n" % len(offsets) + body + b"\nendobj\n")
    f.write(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    obj(b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] >> >>")
    obj(b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    obj(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /B 4 0 R >> >> >>")
    offsets.append(f.tell())
    f.write(b"4 0 obj\n<< /Length %d >>\nstream\n" % (mib << 20))
    for _ in range(mib):
        f.write(os.urandom(1 << 20))
    f.write(b"\nendstream\nendobj\n")
    xref = f.tell()
    f.write(b"xref\n0 %d\n0000000000 65535 f\r\n" % (len(offsets) + 1))
    for o in offsets:
        f.write(b"%010d 00000 n\r\n" % o)
    f.write(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(offsets) + 1, xref))
