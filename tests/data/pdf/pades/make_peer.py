#!/usr/bin/python3
# make_peer.py DIR: PAdES files made by other tools, in the PKI folder that
# make_pki.sh made. pikepdf writes a one-page PDF with a signature field,
# the value over the byte ranges comes from openssl (cms -sign -cades,
# ts -reply) or, where openssl would not make the variant, from DER put
# together here and signed with the signer key:
#   peer_cades.pdf       ETSI.CAdES.detached by openssl cms -cades
#   peer_flipped.pdf     the same with one signed byte changed afterwards
#   peer_no_digest.pdf   signed attributes without a messageDigest
#   peer_other_cert.pdf  a signing-certificate-v2 naming the CA certificate
#   peer_ess_serial.pdf  one naming the signer by hash, issuer and serial
#   peer_wrong_serial.pdf  the signer's hash with another serial
#   peer_dts.pdf         ETSI.RFC3161 by openssl ts over the ranges
#   peer_dts_other.pdf   ETSI.RFC3161 over other bytes
#   peer_dts_forged.pdf  ETSI.RFC3161 by a key without critical timeStamping
#   peer_vri_forged.pdf  peer_cades.pdf with a VRI entry whose TS token is
#                        signed without critical timeStamping
#   peer_vri_tsa.pdf     the same with a token of the real TSA
#   peer_lookalike_first.pdf  hand-made CMS whose certificates hold, before
#                        the signer's, a look-alike of it (the same issuer
#                        name and serial, another key, "CN=Planted")
#   peer_dss_lookalike.pdf    hand-made CMS with the signer's certificate;
#                        an incremental update adds a DSS whose Certs hold
#                        the look-alike, then the signer's certificate
import hashlib, os, re, subprocess, sys, tempfile
import pikepdf
from pikepdf import Array, Dictionary, Name, String

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../signatures"))
from make_signed import der, integer, oid, seq, set_of
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding

WINDOW = 8192
PLACE = 9999999999


def cert_der(path):
    return x509.load_pem_x509_certificate(open(path, "rb").read()).public_bytes(serialization.Encoding.DER)


def lookalike_der():
    """The signer's issuer name and serial on another key, certified by a
    key of the attacker's."""
    import datetime
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID
    cert = x509.load_pem_x509_certificate(open("signer.pem", "rb").read())
    attacker = ec.generate_private_key(ec.SECP256R1())
    return (x509.CertificateBuilder().subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Planted")]))
            .issuer_name(cert.issuer).public_key(ec.generate_private_key(ec.SECP256R1()).public_key())
            .serial_number(cert.serial_number).not_valid_before(cert.not_valid_before)
            .not_valid_after(cert.not_valid_after).sign(attacker, hashes.SHA256())
            .public_bytes(serialization.Encoding.DER))


def hand_cms(covered, with_digest, ess_cert, ess_serial=None, certs=None):
    """SignedData with contentType, signing-certificate-v2 of ess_cert (with
    an issuerSerial of the CA and ess_serial when given) and, when asked,
    the messageDigest; signed with the signer key."""
    key = serialization.load_pem_private_key(open("signer.key", "rb").read(), None)
    cert = x509.load_pem_x509_certificate(open("signer.pem", "rb").read())
    attrs = [seq(oid("1.2.840.113549.1.9.3"), set_of(oid("1.2.840.113549.1.7.1")))]
    if with_digest:
        attrs.append(seq(oid("1.2.840.113549.1.9.4"), set_of(der(0x04, hashlib.sha256(covered).digest()))))
    issuer_serial = b""
    if ess_serial is not None:
        name = der(0xA4, cert.issuer.public_bytes())
        issuer_serial = seq(seq(name), integer(ess_serial))
    ess = seq(seq(seq(der(0x04, hashlib.sha256(cert_der(ess_cert)).digest()), issuer_serial)))
    attrs.append(seq(oid("1.2.840.113549.1.9.16.2.47"), set_of(ess)))
    signed = set_of(*attrs)
    sig = key.sign(signed, padding.PKCS1v15(), hashes.SHA256())
    sha256 = seq(oid("2.16.840.1.101.3.4.2.1"))
    sid = seq(cert.issuer.public_bytes(), integer(cert.serial_number))
    signer_info = seq(integer(1), sid, sha256, b"\xa0" + signed[1:], seq(oid("1.2.840.113549.1.1.11"), der(0x05, b"")),
                      der(0x04, sig))
    carried = der(0xA0, b"".join(certs if certs is not None else [cert_der("signer.pem")]))
    sd = seq(integer(1), set_of(sha256), seq(oid("1.2.840.113549.1.7.1")), carried if carried != b"\xa0\x00" else b"",
             set_of(signer_info))
    return seq(oid("1.2.840.113549.1.7.2"), der(0xA0, sd))


def run(cmd, data=None):
    return subprocess.run(cmd, input=data, check=True, capture_output=True).stdout


def openssl_cades(covered):
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "in")
        open(src, "wb").write(covered)
        return run(["openssl", "cms", "-sign", "-cades", "-binary", "-in", src, "-signer", "signer.pem", "-inkey",
                    "signer.key", "-certfile", "ca.pem", "-outform", "DER", "-md", "sha256", "-nosmimecap"])


def token(data, forged=False):
    """A token of the TSA over data; forged: its TSTInfo signed again by
    the certificate whose timeStamping usage is not critical (openssl ts
    refuses such a signer)."""
    with tempfile.TemporaryDirectory() as d:
        src, q = os.path.join(d, "in"), os.path.join(d, "q")
        open(src, "wb").write(data)
        run(["openssl", "ts", "-query", "-data", src, "-sha256", "-cert", "-out", q])
        tok = run(["openssl", "ts", "-reply", "-config", "ts.cnf", "-queryfile", q, "-token_out"])
        if not forged:
            return tok
        from asn1crypto import cms as acms
        tst = acms.ContentInfo.load(tok)["content"]["encap_content_info"]["content"].parsed.dump()
        t = os.path.join(d, "tst")
        open(t, "wb").write(tst)
        return run(["openssl", "cms", "-sign", "-binary", "-nodetach", "-cades", "-econtent_type",
                    "1.2.840.113549.1.9.16.1.4", "-in", t, "-signer", "faketsa.pem", "-inkey", "faketsa.key",
                    "-outform", "DER", "-md", "sha256", "-nosmimecap"])


def build(path, subfilter, sign, flip=False):
    pdf = pikepdf.new()
    pdf.add_blank_page(page_size=(612, 792))
    sigdict = Dictionary(Type=Name("/DocTimeStamp" if subfilter == "ETSI.RFC3161" else "/Sig"),
                         Filter=Name("/Adobe.PPKLite"), SubFilter=Name("/" + subfilter),
                         ByteRange=Array([0, PLACE, PLACE, PLACE]), Contents=String(b"\0" * WINDOW),
                         M=String("D:20260101120000Z"), Reason=String("Peer fixture"))
    page = pdf.pages[0]
    field = pdf.make_indirect(Dictionary(FT=Name.Sig, T=String("Sig1"), V=pdf.make_indirect(sigdict),
                                         Type=Name.Annot, Subtype=Name.Widget, Rect=Array([0, 0, 0, 0]), F=132,
                                         P=page.obj))
    page.obj.Annots = Array([field])
    pdf.Root.AcroForm = pdf.make_indirect(Dictionary(Fields=Array([field]), SigFlags=3))
    pdf.save(path, static_id=True, object_stream_mode=pikepdf.ObjectStreamMode.disable, compress_streams=False)
    data = bytearray(open(path, "rb").read())
    s = re.search(rb"/Contents <(00)+>", data).start()
    p = data.index(b"<", s)
    q = data.index(b">", p) + 1
    m = re.compile(rb"/ByteRange \[ 0 %d %d %d \]" % (PLACE, PLACE, PLACE)).search(data)
    text = b"/ByteRange [ 0 %d %d %d" % (p, q, len(data) - q)
    data[m.start():m.end()] = text.ljust(m.end() - m.start() - 2) + b" ]"
    value = sign(bytes(data[:p] + data[q:]))
    assert len(value) <= WINDOW
    data[p + 1:q - 1] = value.hex().upper().ljust(2 * WINDOW, "0").encode()
    if flip:
        at = data.index(b"Peer fixture")
        data[at] ^= 0x20
    open(path, "wb").write(data)


def add_dss_certs(src, dst, certs):
    """An incremental update with a DSS whose Certs are certs, in order."""
    data = open(src, "rb").read()
    pdf = pikepdf.open(src)
    root, size = pdf.Root.objgen[0], int(pdf.trailer.Size)
    dss = size + len(certs)
    catalog = pdf.Root.unparse(resolved=True)[:-2] + b"/DSS %d 0 R >>" % dss
    pdf.close()
    objects = {size + i: b"<< /Length %d >>\nstream\n" % len(c) + c + b"\nendstream" for i, c in enumerate(certs)}
    objects[dss] = b"<< /Certs [%s] >>" % b" ".join(b"%d 0 R" % (size + i) for i in range(len(certs)))
    objects[root] = catalog
    append_update(data, objects, root, dss + 1, dst)


def append_update(data, objects, root, size, dst):
    out = bytearray(data)
    if not out.endswith(b"\n"):
        out += b"\n"
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(out)
        out += b"%d 0 obj\n" % number + objects[number] + b"\nendobj\n"
    prev = int(re.findall(rb"startxref\s+(\d+)", data)[-1])
    xref = len(out)
    out += b"xref\n"
    for number in sorted(objects):
        out += b"%d 1\n%010d 00000 n \n" % (number, offsets[number])
    out += b"trailer\n<< /Size %d /Root %d 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (size, root, prev, xref)
    open(dst, "wb").write(out)


def add_vri_ts(src, dst, forged):
    """An incremental update (written here: pikepdf 6 has none) with a DSS
    whose VRI entry for the signature holds a TS token over the signature
    value."""
    data = open(src, "rb").read()
    contents = bytes.fromhex(re.search(rb"/Contents <([0-9A-F]+)>", data).group(1).decode())
    from asn1crypto import cms as acms
    n = len(acms.ContentInfo.load(contents, strict=False).dump())
    info = acms.ContentInfo.load(contents[:n])
    value = info["content"]["signer_infos"][0]["signature"].native
    tst = token(value, forged)
    key = hashlib.sha1(contents).hexdigest().upper()
    pdf = pikepdf.open(src)
    root, size = pdf.Root.objgen[0], int(pdf.trailer.Size)
    catalog = pdf.Root.unparse(resolved=True)[:-2] + b"/DSS %d 0 R >>" % (size + 2)
    pdf.close()
    ts, vri, dss = size, size + 1, size + 2
    objects = {
        ts: b"<< /Length %d >>\nstream\n" % len(tst) + tst + b"\nendstream",
        vri: b"<< /%s << /TS %d 0 R >> >>" % (key.encode(), ts),
        dss: b"<< /VRI %d 0 R >>" % vri,
        root: catalog,
    }
    append_update(data, objects, root, dss + 1, dst)

def main():
    os.chdir(sys.argv[1])
    build("peer_cades.pdf", "ETSI.CAdES.detached", openssl_cades)
    build("peer_flipped.pdf", "ETSI.CAdES.detached", openssl_cades, flip=True)
    build("peer_no_digest.pdf", "ETSI.CAdES.detached", lambda c: hand_cms(c, False, "signer.pem"))
    build("peer_other_cert.pdf", "ETSI.CAdES.detached", lambda c: hand_cms(c, True, "ca.pem"))
    build("peer_ess_serial.pdf", "ETSI.CAdES.detached", lambda c: hand_cms(c, True, "signer.pem", 7))
    build("peer_wrong_serial.pdf", "ETSI.CAdES.detached", lambda c: hand_cms(c, True, "signer.pem", 8))
    build("peer_dts.pdf", "ETSI.RFC3161", token)
    build("peer_dts_other.pdf", "ETSI.RFC3161", lambda c: token(c + b"x"))
    build("peer_dts_forged.pdf", "ETSI.RFC3161", lambda c: token(c, True))
    add_vri_ts("peer_cades.pdf", "peer_vri_forged.pdf", True)
    add_vri_ts("peer_cades.pdf", "peer_vri_tsa.pdf", False)
    planted = lookalike_der()
    build("peer_lookalike_first.pdf", "ETSI.CAdES.detached",
          lambda c: hand_cms(c, True, "signer.pem", certs=[planted, cert_der("signer.pem")]))
    build("peer_hand.pdf", "ETSI.CAdES.detached", lambda c: hand_cms(c, True, "signer.pem"))
    add_dss_certs("peer_hand.pdf", "peer_dss_lookalike.pdf", [planted, cert_der("signer.pem")])
    os.remove("peer_hand.pdf")


main()
