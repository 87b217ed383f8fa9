#!/usr/bin/python3
# make_dp_names.py OUTDIR: certificates whose CRL distribution point is a
# directory name, and CRLs whose issuing distribution point names that point
# in other spellings, dated from the time the script runs
# (python3-cryptography).
#   root.pem                  "O=Ovik Org, CN=Ovik DP Root", the trust anchor
#                             and the CRL issuer
#   arev.pem                  serial 0x1001, revoked
#   agood.pem                 serial 0x1002, never revoked
#     (both name the distribution point "O=Ovik Org, CN=Ovik CRL Part" in
#     UTF8String, and hold the key signer.key)
# CRLs by root.pem, nextUpdate in 10 days, each listing arev (keyCompromise)
# unless said; T is an hour ago. Their issuing distribution point names:
#   dp_equal.crl              the point as the certificates give it, lastUpdate T
#   dp_upper.crl              "O=OVIK ORG, CN=OVIK CRL PART", lastUpdate T
#   dp_printable.crl          the point in PrintableString, lastUpdate T
#   dp_reversed.crl           "CN=Ovik CRL Part, O=Ovik Org", lastUpdate T
#   dp_multi.crl              "O=Ovik Org + CN=Ovik CRL Part" (one RDN), lastUpdate T
#   dp_reversed_newer.crl     "CN=Ovik CRL Part, O=Ovik Org", lastUpdate T + 2
#                             minutes, lists nothing
#   dp_base.crl               the point as the certificates give it, CRL number
#                             10, lastUpdate T, lists nothing
#   dp_delta_printable.crl    a delta CRL on dp_base.crl (number 11, base 10),
#                             the point in PrintableString, lastUpdate T + 1 minute
#   dp_delta_reversed.crl     the same, the point "CN=Ovik CRL Part, O=Ovik Org"
# Every certificate is also written as DER (.der) for ovik-probe.
import datetime
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.name import _ASN1Type
from cryptography.x509.oid import NameOID

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
T = now - datetime.timedelta(hours=1)
UTF8, PRINTABLE = _ASN1Type.UTF8String, _ASN1Type.PrintableString


def name(*rdns):
    return x509.Name([x509.RelativeDistinguishedName(r) for r in rdns])


O = lambda v="Ovik Org", k=UTF8: x509.NameAttribute(NameOID.ORGANIZATION_NAME, v, _type=k)
CN = lambda v="Ovik CRL Part", k=UTF8: x509.NameAttribute(NameOID.COMMON_NAME, v, _type=k)
POINT = name([O()], [CN()])


def save(cert, base):
    with open(os.path.join(out, base + ".pem"), "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(os.path.join(out, base + ".der"), "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.DER))


root_key = ec.generate_private_key(ec.SECP256R1())
root_name = name([O()], [CN("Ovik DP Root")])
root = (x509.CertificateBuilder().subject_name(root_name).issuer_name(root_name)
        .public_key(root_key.public_key()).serial_number(1)
        .not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=3000))
        .add_extension(x509.SubjectKeyIdentifier.from_public_key(root_key.public_key()), False)
        .add_extension(x509.BasicConstraints(ca=True, path_length=None), True)
        .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False), True)
        .sign(root_key, hashes.SHA256()))
save(root, "root")

signer_key = ec.generate_private_key(ec.SECP256R1())
with open(os.path.join(out, "signer.key"), "wb") as f:
    f.write(signer_key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                     serialization.NoEncryption()))
for base, cn, serial in (("arev", "Ovik Revoked Signer", 0x1001), ("agood", "Ovik Good Signer", 0x1002)):
    save(x509.CertificateBuilder().subject_name(name([O()], [CN(cn)])).issuer_name(root_name)
         .public_key(signer_key.public_key()).serial_number(serial)
         .not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=3000))
         .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(root_key.public_key()), False)
         .add_extension(x509.BasicConstraints(ca=False, path_length=None), True)
         .add_extension(x509.KeyUsage(True, True, False, False, False, False, False, False, False), True)
         .add_extension(x509.CRLDistributionPoints([x509.DistributionPoint([x509.DirectoryName(POINT)], None, None,
                                                                           None)]), False)
         .sign(root_key, hashes.SHA256()), base)


def crl(base, point, last, revoked, number=10, delta_of=None):
    idp = x509.IssuingDistributionPoint([x509.DirectoryName(point)], None, False, False, None, False, False)
    b = (x509.CertificateRevocationListBuilder().issuer_name(root_name).last_update(last)
         .next_update(now + datetime.timedelta(days=10))
         .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(root_key.public_key()), False)
         .add_extension(x509.CRLNumber(number), False).add_extension(idp, True))
    if delta_of is not None:
        b = b.add_extension(x509.DeltaCRLIndicator(delta_of), True)
    if revoked:
        b = b.add_revoked_certificate(
            x509.RevokedCertificateBuilder().serial_number(0x1001).revocation_date(now - datetime.timedelta(days=1))
            .add_extension(x509.CRLReason(x509.ReasonFlags.key_compromise), False).build())
    with open(os.path.join(out, base), "wb") as f:
        f.write(b.sign(root_key, hashes.SHA256()).public_bytes(serialization.Encoding.DER))


crl("dp_equal.crl", POINT, T, True)
crl("dp_upper.crl", name([O("OVIK ORG")], [CN("OVIK CRL PART")]), T, True)
crl("dp_printable.crl", name([O(k=PRINTABLE)], [CN(k=PRINTABLE)]), T, True)
crl("dp_reversed.crl", name([CN()], [O()]), T, True)
crl("dp_multi.crl", name([O(), CN()]), T, True)
crl("dp_reversed_newer.crl", name([CN()], [O()]), T + datetime.timedelta(minutes=2), False)
crl("dp_base.crl", POINT, T, False)
crl("dp_delta_printable.crl", name([O(k=PRINTABLE)], [CN(k=PRINTABLE)]), T + datetime.timedelta(minutes=1), True,
    11, 10)
crl("dp_delta_reversed.crl", name([CN()], [O()]), T + datetime.timedelta(minutes=1), True, 11, 10)
