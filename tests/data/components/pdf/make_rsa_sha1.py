# make_rsa_sha1.py OUT KEY CERT [CERT...]: a one-page PDF with one
# adbe.x509.rsa_sha1 signature made with KEY (PEM) over the byte ranges; the
# signature dictionary's /Cert array holds the CERTs (PEM) in the order given.
import re
import sys
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding

out, key_path, cert_paths = sys.argv[1], sys.argv[2], sys.argv[3:]
key = serialization.load_pem_private_key(open(key_path, 'rb').read(), None)
certs = b' '.join(b'<' + x509.load_pem_x509_certificate(open(p, 'rb').read())
                  .public_bytes(serialization.Encoding.DER).hex().upper().encode() + b'>' for p in cert_paths)
window = 1024
bodies = [
    b'<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>',
    b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>',
    b'<< /Type /Annot /Subtype /Widget /FT /Sig /T (Sig1) /Rect [0 0 0 0] /F 132 /P 3 0 R /V 5 0 R >>',
    b'<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.x509.rsa_sha1 /Cert [' + certs +
    b'] /M (D:20261215000000Z) /ByteRange [0 0000000000 0000000000 0000000000] /Contents <' +
    b'0' * (2 * window) + b'> >>',
]
d = bytearray(b'%PDF-1.7\n%\xe2\xe3\xcf\xd3\n')
offsets = []
for i, body in enumerate(bodies, 1):
    offsets.append(len(d))
    d += b'%d 0 obj\n' % i + body + b'\nendobj\n'
xref = len(d)
d += b'xref\n0 %d\n0000000000 65535 f\r\n' % (len(bodies) + 1)
for o in offsets:
    d += b'%010d 00000 n\r\n' % o
d += b'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(bodies) + 1, xref)
start = d.index(b'/Contents <') + len(b'/Contents ')
end = start + 2 + 2 * window
ranges = b'[0 %010d %010d %010d]' % (start, end, len(d) - end)
at = d.index(b'[0 0000000000 0000000000 0000000000]')
d[at:at + len(ranges)] = ranges
value = key.sign(bytes(d[:start] + d[end:]), padding.PKCS1v15(), hashes.SHA1())
octets = b'\x04\x82' + len(value).to_bytes(2, 'big') + value
hexed = octets.hex().upper().encode()
d[start + 1:start + 1 + len(hexed)] = hexed
open(out, 'wb').write(bytes(d))
