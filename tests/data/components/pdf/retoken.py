# retoken.py IN OUT MODE [CERT KEY]: rewrites the signature time-stamp token
# of the last signature of IN. MODE flip: one byte of the token's own
# signature value flipped; MODE resign: the token signed again, unchanged
# otherwise, by the certificate and key in CERT and KEY (PEM), its signing
# certificate attribute pointing at CERT. The PDF signature covers only the
# signed attributes, so its value stays valid; the window keeps its size.
import hashlib
import re
import sys
from asn1crypto import cms, pem, tsp, x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding

src, out, mode = sys.argv[1], sys.argv[2], sys.argv[3]
d = bytearray(open(src, 'rb').read())
r = [int(x) for x in re.findall(rb'/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)', d)[-1]]
start, end = r[0] + r[1] + 1, r[2] - 1
raw = bytes.fromhex(d[start:end].decode())
n = len(cms.ContentInfo.load(raw, strict=False).dump())
info = cms.ContentInfo.load(raw[:n])
si = info['content']['signer_infos'][0]
attrs = si['unsigned_attrs']
for a in attrs:
    if a['type'].dotted != '1.2.840.113549.1.9.16.2.14':
        continue
    tok = cms.ContentInfo.load(a['values'][0].dump())
    tsi = tok['content']['signer_infos'][0]
    if mode == 'flip':
        sig = bytearray(tsi['signature'].native)
        sig[len(sig) // 2] ^= 0x01
        tsi['signature'] = bytes(sig)
    else:
        der = pem.unarmor(open(sys.argv[4], 'rb').read())[2]
        cert = x509.Certificate.load(der)
        key = serialization.load_pem_private_key(open(sys.argv[5], 'rb').read(), None)
        tok['content']['certificates'] = [cms.CertificateChoices.load(der)]
        tsi['sid'] = cms.SignerIdentifier({'issuer_and_serial_number': cms.IssuerAndSerialNumber(
            {'issuer': cert.issuer, 'serial_number': cert.serial_number})})
        for sa in tsi['signed_attrs']:
            if sa['type'].dotted == '1.2.840.113549.1.9.16.2.47':
                sa['values'] = [tsp.SigningCertificateV2({'certs': [{'cert_hash': hashlib.sha256(der).digest()}]})]
        # Signed as a SET, not under the [0] tag it travels with.
        signed = b'\x31' + tsi['signed_attrs'].dump(force=True)[1:]
        tsi['signature'] = key.sign(signed, padding.PKCS1v15(), hashes.SHA256())
    tsi = cms.SignerInfo.load(tsi.dump(force=True))
    tok['content']['signer_infos'] = [tsi]
    a['values'] = [cms.ContentInfo.load(tok.dump())]
# Only the changed branch is encoded again: certificates and CRLs keep
# their bytes.
si['unsigned_attrs'] = cms.CMSAttributes.load(b'\x31' + attrs.dump()[1:])
info['content']['signer_infos'] = [cms.SignerInfo.load(si.dump())]
body = info.dump().hex().upper().encode()
if len(body) > end - start:
    sys.exit('window too small')
d[start:end] = body + b'0' * (end - start - len(body))
open(out, 'wb').write(bytes(d))
