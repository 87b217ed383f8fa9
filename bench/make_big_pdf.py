# A one-page PDF carrying a stream of MIB MiB of random bytes, with an empty
# form: the input of the PDF signing and validation benchmarks.
# With PAGES, a document of that many pages instead, in a page tree of 50
# kids per node (media box inherited from the nodes), each page with a font
# and its own deflated content stream of text, MIB MiB of streams in all.
# Usage: make_big_pdf.py OUT MIB [PAGES]
import os, random, sys, zlib
path, mib = sys.argv[1], int(sys.argv[2])
pages = int(sys.argv[3]) if len(sys.argv) > 3 else 0


def page_text(rng, size):
    # Text operators with hexadecimal strings of random bytes: deflates to
    # about half, as page text does.
    out, n, y = [], 0, 800
    while n < size:
        y = y - 12 if y > 40 else 800
        line = b"BT /F1 10 Tf 36 %d Td <%s> Tj ET\n" % (y, rng.randbytes(40).hex().encode())
        out.append(line)
        n += len(line) // 2
    return b"".join(out)


with open(path, "wb") as f:
    offsets = []

    def obj(body):
        offsets.append(f.tell())
        f.write(b"%d 0 obj\n" % len(offsets) + body + b"\nendobj\n")

    def stream(dict_entries, data):
        offsets.append(f.tell())
        f.write(b"%d 0 obj\n<< %s/Length %d >>\nstream\n" % (len(offsets), dict_entries, len(data)))
        f.write(data)
        f.write(b"\nendstream\nendobj\n")

    f.write(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    if not pages:
        obj(b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] >> >>")
        obj(b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        obj(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /B 4 0 R >> >> >>")
        offsets.append(f.tell())
        f.write(b"4 0 obj\n<< /Length %d >>\nstream\n" % (mib << 20))
        for _ in range(mib):
            f.write(os.urandom(1 << 20))
        f.write(b"\nendstream\nendobj\n")
    else:
        rng = random.Random(1)
        nodes = (pages + 49) // 50
        # 1 catalog, 2 root node, 3 font, 4.. inner nodes, then per page: page, content.
        first_page = 4 + nodes
        obj(b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] >> >>")
        kids = b" ".join(b"%d 0 R" % (4 + i) for i in range(nodes))
        obj(b"<< /Type /Pages /Kids [%s] /Count %d /MediaBox [0 0 612 792] >>" % (kids, pages))
        obj(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
        for i in range(nodes):
            count = min(50, pages - i * 50)
            kids = b" ".join(b"%d 0 R" % (first_page + 2 * (i * 50 + k)) for k in range(count))
            obj(b"<< /Type /Pages /Parent 2 0 R /Kids [%s] /Count %d >>" % (kids, count))
        per_page = (mib << 20) // pages
        for p in range(pages):
            node = 4 + p // 50
            obj(b"<< /Type /Page /Parent %d 0 R /Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>"
                % (node, len(offsets) + 2))
            data = zlib.compress(page_text(rng, per_page))
            stream(b"/Filter /FlateDecode ", data)
    xref = f.tell()
    f.write(b"xref\n0 %d\n0000000000 65535 f\r\n" % (len(offsets) + 1))
    for o in offsets:
        f.write(b"%010d 00000 n\r\n" % o)
    f.write(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(offsets) + 1, xref))
