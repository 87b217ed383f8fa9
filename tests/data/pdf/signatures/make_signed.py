#!/usr/bin/python3
# Builds PDFs with signature fields by pikepdf and fills their signature
# windows: CMS made by openssl, or DER put together here where openssl would
# not make the variant (signed attributes without a messageDigest).
# "base": the unsigned file pdfsig signs; "signed": every other fixture.
import hashlib, re, subprocess, sys, tempfile, os
import pikepdf
from pikepdf import Array, Dictionary, Name, String
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding

WINDOW = 8192
PLACE = 9999999999


def page_pdf():
    pdf = pikepdf.new()
    pdf.add_blank_page(page_size=(612, 792))
    return pdf


def der(tag, body):
    n = len(body)
    if n < 0x80:
        head = bytes([n])
    else:
        b = n.to_bytes((n.bit_length() + 7) // 8, "big")
        head = bytes([0x80 | len(b)]) + b
    return bytes([tag]) + head + body


def oid(dotted):
    parts = [int(p) for p in dotted.split(".")]
    out = bytes([parts[0] * 40 + parts[1]])
    for p in parts[2:]:
        chunk = [p & 0x7F]
        p >>= 7
        while p:
            chunk.append(0x80 | (p & 0x7F))
            p >>= 7
        out += bytes(reversed(chunk))
    return der(0x06, out)


def seq(*items):
    return der(0x30, b"".join(items))


def set_of(*items):
    return der(0x31, b"".join(sorted(items)))


def integer(v):
    b = v.to_bytes((v.bit_length() + 8) // 8, "big")
    return der(0x02, b)


def load_signer():
    key = serialization.load_pem_private_key(open("signer.key", "rb").read(), None)
    cert = x509.load_pem_x509_certificate(open("signer.pem", "rb").read())
    return key, cert


def cms_without_digest(digest, empty_value):
    """SignedData whose signed attributes hold contentType and, when asked,
    an empty messageDigest, signed with the signer key over SHA-256."""
    key, cert = load_signer()
    attrs = [seq(oid("1.2.840.113549.1.9.3"), set_of(oid("1.2.840.113549.1.7.1")))]
    if empty_value:
        attrs.append(seq(oid("1.2.840.113549.1.9.4"), set_of(der(0x04, b""))))
    signed = set_of(*attrs)
    sig = key.sign(signed, padding.PKCS1v15(), hashes.SHA256())
    sha256 = seq(oid("2.16.840.1.101.3.4.2.1"), der(0x05, b""))
    cert_der = cert.public_bytes(serialization.Encoding.DER)
    sid = seq(cert.issuer.public_bytes(), integer(cert.serial_number))
    signer_info = seq(integer(1), sid, sha256, b"\xa0" + signed[1:], seq(oid("1.2.840.113549.1.1.1"), der(0x05, b"")),
                      der(0x04, sig))
    sd = seq(integer(1), set_of(sha256), seq(oid("1.2.840.113549.1.7.1")), der(0xA0, cert_der), set_of(signer_info))
    return seq(oid("1.2.840.113549.1.7.2"), der(0xA0, sd))


def openssl_cms(data, md, detached):
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "in")
        open(src, "wb").write(data)
        cmd = ["openssl", "cms", "-sign", "-binary", "-in", src, "-signer", "signer.pem", "-inkey", "signer.key",
               "-certfile", "ca.pem", "-outform", "DER", "-md", md, "-nosmimecap"]
        if not detached:
            cmd.append("-nodetach")
        return subprocess.run(cmd, check=True, capture_output=True).stdout


def raw_rsa_sha1(digest):
    key, _ = load_signer()
    from cryptography.hazmat.primitives.asymmetric import utils
    sig = key.sign(digest, padding.PKCS1v15(), utils.Prehashed(hashes.SHA1()))
    return der(0x04, sig)


def sig_field(pdf, page, name, rect, subfilter, parent=None, extra=None):
    sigdict = Dictionary(Type=Name.Sig, Filter=Name("/Adobe.PPKLite"), SubFilter=Name("/" + subfilter),
                         ByteRange=Array([0, PLACE, PLACE, PLACE]), Contents=String(b"\0" * WINDOW),
                         M=String("D:20260101120000Z"), Reason=String("Fixture " + name))
    for k, v in (extra or {}).items():
        sigdict[k] = v
    ap = pdf.make_stream(b"q 0 0 1 rg 0 0 10 10 re f Q", Type=Name.XObject, Subtype=Name.Form,
                         BBox=Array([0, 0, 10, 10]))
    field = pdf.make_indirect(Dictionary(FT=Name.Sig, T=String(name), V=pdf.make_indirect(sigdict),
                                         Type=Name.Annot, Subtype=Name.Widget, Rect=Array(rect), F=132,
                                         P=page.obj, AP=Dictionary(N=ap)))
    if parent is not None:
        field.Parent = parent
    if "/Annots" not in page.obj:
        page.obj.Annots = Array()
    page.obj.Annots.append(field)
    return field


def object_text(data, at):
    """The indirect object around the offset."""
    start = data.rfind(b" obj", 0, at)
    return data[start:data.find(b"endobj", at)]


def fill(path, sign, edit=None, only=None, shift=0):
    """Writes the byte ranges of every window, lets edit() change the bytes
    (of equal length), then writes the value sign(covered bytes) into each
    window, or only into the one whose object holds the text `only`. A
    shift adds that much to the first range's length as written."""
    data = bytearray(open(path, "rb").read())
    windows = []
    for s in [m.start() for m in re.finditer(rb"/Contents <(00)+>", data)]:
        p = data.index(b"<", s)
        q = data.index(b">", p) + 1
        m = re.compile(rb"/ByteRange \[ 0 %d %d %d \]" % (PLACE, PLACE, PLACE)).search(data)
        text = b"/ByteRange [ 0 %d %d %d" % (p + shift, q, len(data) - q)
        data[m.start():m.end()] = text.ljust(m.end() - m.start() - 2) + b" ]"
        windows.append((p, q))
    if edit:
        before = len(data)
        data = bytearray(edit(bytes(data)))
        assert len(data) == before
    for p, q in windows:
        if only is not None and only not in object_text(bytes(data), p):
            continue
        value = sign(bytes(data[:p] + data[q:]))
        assert len(value) <= WINDOW
        data[p + 1:q - 1] = value.hex().upper().ljust(2 * WINDOW, "0").encode()
    open(path, "wb").write(data)


def save(pdf, path):
    pdf.save(path, static_id=True, object_stream_mode=pikepdf.ObjectStreamMode.disable, compress_streams=False)


def base():
    pdf = page_pdf()
    pdf.Root.AcroForm = pdf.make_indirect(Dictionary(Fields=Array(), SigFlags=3))
    save(pdf, "base.pdf")


def base_field():
    # One empty signature field for pdfsig -sign and mutool sign to fill.
    pdf = page_pdf()
    page = pdf.pages[0]
    field = pdf.make_indirect(Dictionary(FT=Name.Sig, T=String("Approval"), Type=Name.Annot, Subtype=Name.Widget,
                                         Rect=Array([50, 50, 250, 120]), F=4, P=page.obj))
    page.obj.Annots = Array([field])
    pdf.Root.AcroForm = pdf.make_indirect(Dictionary(Fields=Array([field]), SigFlags=3))
    save(pdf, "base_field.pdf")


def single(path, subfilter, sign, rect=(300, 300, 400, 350), shift=0):
    pdf = page_pdf()
    page = pdf.pages[0]
    f = sig_field(pdf, page, "Sig1", list(rect), subfilter,
                  extra={"/Cert": String(open_cert_der())} if subfilter == "adbe.x509.rsa_sha1" else None)
    pdf.Root.AcroForm = pdf.make_indirect(Dictionary(Fields=Array([f]), SigFlags=3))
    save(pdf, path)
    fill(path, sign, shift=shift)


def open_cert_der():
    return subprocess.run(["openssl", "x509", "-in", "signer.pem", "-outform", "DER"], check=True,
                          capture_output=True).stdout


def detached(md):
    return lambda covered: openssl_cms(covered, md, True)


def form():
    # Parent field "form" with the signed kid "sig1" (rectangle given with
    # its corners swapped), an empty field with seed values and a lock, and
    # a second signature whose /ByteRange has five numbers.
    pdf = page_pdf()
    page = pdf.pages[0]
    parent = pdf.make_indirect(Dictionary(T=String("form"), Kids=Array()))
    sig1 = sig_field(pdf, page, "sig1", [200, 200, 100, 100], "adbe.pkcs7.detached", parent=parent)
    parent.Kids.append(sig1)
    sv = Dictionary(Type=Name.SV, Ff=3, Filter=Name("/Adobe.PPKLite"), SubFilter=Array([Name("/adbe.pkcs7.detached")]),
                    DigestMethod=Array([Name.SHA256, Name.MD5, Name.SHA1]), Reasons=Array([String("Approval")]),
                    TimeStamp=Dictionary(URL=String("http://tsa.example/tsr"), Ff=1), AddRevInfo=True,
                    LegalAttestation=Array([Name.JavaScriptActions]))
    lock = Dictionary(Type=Name.SigFieldLock, Action=Name.Include, Fields=Array([String("form.sig1")]), P=2)
    empty = pdf.make_indirect(Dictionary(FT=Name.Sig, T=String("empty1"), TU=String("Sign here"), Ff=2,
                                         Type=Name.Annot, Subtype=Name.Widget, Rect=Array([100, 50, 20, 10]),
                                         P=page.obj, SV=sv, Lock=lock, F=4))
    page.obj.Annots.append(empty)
    bad = sig_field(pdf, page, "broken", [0, 0, 0, 0], "adbe.pkcs7.detached")
    pdf.Root.AcroForm = pdf.make_indirect(Dictionary(Fields=Array([parent, empty, bad]), SigFlags=3))
    save(pdf, "form.pdf")

    def five_numbers(data):
        # The ByteRange of "broken" gets a fifth number.
        for m in re.finditer(rb"/ByteRange \[ 0 (\d+) (\d+) (\d+) *\]", data):
            if b"Fixture broken" in object_text(data, m.start()):
                text = b"/ByteRange [ 0 %s %s %s 1" % (m.group(1), m.group(2), m.group(3))
                return data[:m.start()] + text.ljust(m.end() - m.start() - 1) + b"]" + data[m.end():]
        raise AssertionError("no broken signature")

    fill("form.pdf", detached("sha256"), five_numbers, only=b"Fixture sig1")


def loops():
    # A field whose /Parent chain is a two-cycle and a page tree whose /Kids
    # lead back to the root.
    pdf = page_pdf()
    page = pdf.pages[0]
    a = pdf.make_indirect(Dictionary(FT=Name.Sig, T=String("a"), Type=Name.Annot, Subtype=Name.Widget,
                                     Rect=Array([0, 0, 50, 50]), P=page.obj))
    b = pdf.make_indirect(Dictionary(T=String("b"), Kids=Array([a])))
    a.Parent = b
    b.Parent = a
    page.obj.Annots = Array([a])
    pdf.Root.AcroForm = pdf.make_indirect(Dictionary(Fields=Array([b])))
    pdf.Root.Pages.Kids.append(pdf.Root.Pages)
    save(pdf, "loops.pdf")


def signed():
    form()
    loops()
    single("detached.pdf", "adbe.pkcs7.detached", detached("sha256"))
    single("md5.pdf", "adbe.pkcs7.detached", detached("md5"))
    single("no_message_digest.pdf", "adbe.pkcs7.detached",
           lambda c: cms_without_digest(hashlib.sha256(c).digest(), False))
    single("empty_message_digest.pdf", "adbe.pkcs7.detached",
           lambda c: cms_without_digest(hashlib.sha256(c).digest(), True))
    single("pkcs7_sha1.pdf", "adbe.pkcs7.sha1", lambda c: openssl_cms(hashlib.sha1(c).digest(), "sha256", False))
    # Signed over the true ranges while the first length reads 2^32 more:
    # a reader that keeps 32 bits sees the true ranges.
    single("wrapped_range.pdf", "adbe.pkcs7.detached", detached("sha256"), shift=1 << 32)
    single("rsa_sha1.pdf", "adbe.x509.rsa_sha1", lambda c: raw_rsa_sha1(hashlib.sha1(c).digest()))


if __name__ == "__main__":
    {"base": base, "base_field": base_field, "signed": signed}[sys.argv[1]]()
