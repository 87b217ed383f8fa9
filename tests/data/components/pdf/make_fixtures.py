#!/usr/bin/python3
# fields.pdf: three pages (the second turned by 270 degrees, the third by
# 90) with two empty signature fields, one read-only and not exported on
# page 2, one plain on page 3, and an embedded file whose relationship is
# Data. Made with pikepdf, independently of Ovik.
import pikepdf
from pikepdf import Array, Dictionary, Name

pdf = pikepdf.new()
for size, rot in (((595, 842), 0), ((612, 792), 270), ((300, 400), 90)):
    page = pdf.add_blank_page(page_size=size)
    if rot:
        page.Rotate = rot

def field(name, page, rect, flags):
    f = pdf.make_indirect(Dictionary(
        FT=Name.Sig, T=pikepdf.String(name), Type=Name.Annot, Subtype=Name.Widget,
        Rect=Array(rect), P=page.obj, F=4, Ff=flags))
    page.obj.Annots = Array([f])
    return f

f1 = field("empty1", pdf.pages[1], [10, 20, 130, 60], 5)
f2 = field("empty2", pdf.pages[2], [50, 50, 90, 150], 0)
pdf.Root.AcroForm = Dictionary(Fields=Array([f1, f2]), SigFlags=1)

data = b"field fixture data\n"
stream = pdf.make_stream(data)
stream.Type = Name.EmbeddedFile
stream.Subtype = Name("/application/pdf")
stream.Params = Dictionary(Size=len(data))
spec = pdf.make_indirect(Dictionary(Type=Name.Filespec, F=pikepdf.String("data.pdf"),
                                    UF=pikepdf.String("data.pdf"), EF=Dictionary(F=stream),
                                    AFRelationship=Name.Data, Desc=pikepdf.String("the data")))
pdf.Root.Names = Dictionary(EmbeddedFiles=Dictionary(Names=Array([pikepdf.String("data.pdf"), spec])))
pdf.save("fields.pdf", static_id=True, object_stream_mode=pikepdf.ObjectStreamMode.disable)
