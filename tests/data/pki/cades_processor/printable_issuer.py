#!/usr/bin/env python3
"""Rewrites the issuer name of the signing-certificate attribute of a CMS
file's first signer info with PrintableString values (the certificates say
UTF8String: the same name, another string type) and signs the signer info
again: printable_issuer.py IN KEY OUT. Needs python3-asn1crypto and
python3-cryptography."""
import os
import sys
from asn1crypto import cms, tsp, x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'support'))
from der_tlv import tlv  # noqa: E402

source, key_path, out = sys.argv[1:4]
ci = cms.ContentInfo.load(open(source, 'rb').read())
si = ci['content']['signer_infos'][0]
attrs = si['signed_attrs']
changed = False
kinds = {'1.2.840.113549.1.9.16.2.12': tsp.SigningCertificate, '1.2.840.113549.1.9.16.2.47': tsp.SigningCertificateV2,
         'signing_certificate': tsp.SigningCertificate, 'signing_certificate_v2': tsp.SigningCertificateV2}
encoded = []
for attr in attrs:
    encoded.append(attr.dump())
    spec = kinds.get(attr['type'].native) or kinds.get(attr['type'].dotted)
    if not spec:
        continue
    values = []
    for raw in attr['values']:
        value = spec.load(raw.dump())
        for cert_id in value['certs']:
            serial = cert_id['issuer_serial']
            if serial.native is None:
                continue
            names = []
            for general in serial['issuer']:
                if general.name != 'directory_name':
                    names.append(general)
                    continue
                rdns = x509.RDNSequence([x509.RelativeDistinguishedName([x509.NameTypeAndValue({
                    'type': atv['type'],
                    'value': x509.DirectoryString(name='printable_string', value=atv['value'].native)})
                    for atv in rdn]) for rdn in general.chosen.chosen])
                names.append(x509.GeneralName(name='directory_name', value=x509.Name(name='', value=rdns)))
                changed = True
            serial['issuer'] = x509.GeneralNames(names)
        values.append(value.dump(force=True))
    encoded[-1] = tlv(0x30, attr['type'].dump() + tlv(0x31, b''.join(values)))
if not changed:
    sys.exit('no issuerSerial name in the signing-certificate attribute')
# DER orders the SET OF by encoding.
to_sign = tlv(0x31, b''.join(sorted(encoded)))
si['signed_attrs'] = cms.CMSAttributes.load(to_sign)
digest = {'sha256': hashes.SHA256(), 'sha384': hashes.SHA384(), 'sha512': hashes.SHA512()}[
    si['digest_algorithm']['algorithm'].native]
key = serialization.load_pem_private_key(open(key_path, 'rb').read(), None)
if isinstance(key, ec.EllipticCurvePrivateKey):
    value = key.sign(to_sign, ec.ECDSA(digest))
elif isinstance(key, rsa.RSAPrivateKey):
    value = key.sign(to_sign, padding.PKCS1v15(), digest)
else:
    sys.exit('unsupported key')
si['signature'] = value
open(out, 'wb').write(ci.dump(force=True))
