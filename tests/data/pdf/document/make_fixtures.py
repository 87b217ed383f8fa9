# Builds the PDF fixtures of the document layer with pikepdf (qpdf), writing
# each page tree as given: nothing is flattened or pushed down.
import pikepdf
from pikepdf import Array, Dictionary, Name, Stream


def content(pdf):
    return pdf.make_indirect(Stream(pdf, b"0 0 m 10 10 l S\n"))


def page(pdf, parent, **entries):
    d = Dictionary(Type=Name.Page, Parent=parent, Contents=content(pdf), Resources=Dictionary())
    for k, v in entries.items():
        d[Name("/" + k)] = v
    return pdf.make_indirect(d)


def save(pdf, name):
    pdf.save(name, static_id=True, compress_streams=False, object_stream_mode=pikepdf.ObjectStreamMode.disable)


def pages_fixture():
    pdf = pikepdf.new()
    root = pdf.make_indirect(Dictionary(Type=Name.Pages, MediaBox=Array([0, 0, 200, 300])))
    inner = pdf.make_indirect(Dictionary(Type=Name.Pages, Parent=root, MediaBox=Array([0, 0, 300, 400]),
                                         CropBox=Array([5, 5, 295, 395])))
    kids = [
        page(pdf, root, MediaBox=Array([0, 0, 595.3, 841.9]), Rotate=-90),
        page(pdf, root, MediaBox=Array([0, 0, 612, 792]), Rotate=450),
        page(pdf, inner),
        page(pdf, root, MediaBox=Array([612, 792, 0, 0])),
        page(pdf, root, MediaBox=Array([0, 0, 500, 700]), CropBox=Array([10, 20, 400, 600]), UserUnit=2),
        page(pdf, root),
        page(pdf, root, Rotate=-90, CropBox=Array([10, 10, 100, 100])),
    ]
    inner.Kids = Array([kids[2]])
    root.Kids = Array([kids[0], kids[1], inner, kids[3], kids[4], kids[5], kids[6]])
    root.Count = len(kids)
    pdf.Root.Pages = root
    pdf.Root.Requirements = Array([
        Dictionary(Type=Name.Requirement, S=Name.EnableJavaScripts,
                   RH=Array([Dictionary(Type=Name.ReqHandler, S=Name.JS, Script="check()")])),
        Dictionary(Type=Name.Requirement),
    ])
    save(pdf, "pages.pdf")


def loop_fixture():
    # /Kids of the root lists the root again; the second page inherits its
    # box through a /Parent chain that comes back to itself.
    pdf = pikepdf.new()
    root = pdf.make_indirect(Dictionary(Type=Name.Pages, MediaBox=Array([0, 0, 100, 100])))
    first = page(pdf, root, MediaBox=Array([0, 0, 50, 60]))
    middle = pdf.make_indirect(Dictionary(Type=Name.Pages))
    second = page(pdf, middle)
    middle.Parent = second
    middle.Kids = Array([second])
    root.Kids = Array([first, root, middle, first])
    root.Count = 2
    pdf.Root.Pages = root
    save(pdf, "loop.pdf")


def dss_fixture():
    pdf = pikepdf.new()
    pdf.add_blank_page(page_size=(100, 100))
    raw = lambda name: pdf.make_indirect(Stream(pdf, open(name, "rb").read()))
    garbage = pdf.make_indirect(Stream(pdf, b"\x30\x03\x02\x01"))
    pdf.Root.DSS = Dictionary(
        Certs=Array([garbage, raw("dss_cert.der")]),
        CRLs=Array([raw("dss_crl.der")]),
        OCSPs=Array([raw("dss_ocsp.der")]),
    )
    save(pdf, "dss.pdf")


pages_fixture()
loop_fixture()
dss_fixture()
