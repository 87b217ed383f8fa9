#!/usr/bin/python3
# Makes the CRL fixtures: a CA, an intermediate, leaves, and CRLs with
# reasons, invalidity dates, an issuing distribution point and a CRL number
# wider than 32 bits, plus hand-edited malformed variants.
# Usage: /usr/bin/python3 make_crl.py OUTDIR [--big N]
import datetime
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

out = sys.argv[1] if len(sys.argv) > 1 else "."
T0 = datetime.datetime(2024, 1, 1)


def key(n):
    # Deterministic keys keep the fixtures stable across runs.
    return ec.derive_private_key(1000 + n, ec.SECP256R1())


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Ovik Test"),
                      x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def cert(subject, skey, issuer, ikey, serial, ca):
    b = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer)
         .public_key(skey.public_key()).serial_number(serial)
         .not_valid_before(T0).not_valid_after(T0 + datetime.timedelta(days=3650)))
    b = b.add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True)
    b = b.add_extension(x509.KeyUsage(digital_signature=not ca, content_commitment=False, key_encipherment=False,
                                      data_encipherment=False, key_agreement=False, key_cert_sign=ca,
                                      crl_sign=ca, encipher_only=False, decipher_only=False), critical=True)
    return b.sign(ikey, hashes.SHA256())


REASONS = [None, x509.ReasonFlags.key_compromise, x509.ReasonFlags.ca_compromise,
           x509.ReasonFlags.affiliation_changed, x509.ReasonFlags.superseded,
           x509.ReasonFlags.cessation_of_operation, x509.ReasonFlags.certificate_hold,
           x509.ReasonFlags.remove_from_crl, x509.ReasonFlags.privilege_withdrawn,
           x509.ReasonFlags.aa_compromise, x509.ReasonFlags.unspecified]


def crl(issuer, ikey, serials, number, idp=None, next_update=True):
    b = x509.CertificateRevocationListBuilder().issuer_name(issuer).last_update(T0)
    if next_update:
        b = b.next_update(T0 + datetime.timedelta(days=30))
    b = b.add_extension(x509.CRLNumber(number), critical=False)
    if idp is not None:
        b = b.add_extension(idp, critical=True)
    revoked = []
    for i, s in enumerate(serials):
        r = x509.RevokedCertificateBuilder().serial_number(s).revocation_date(T0 + datetime.timedelta(minutes=i))
        reason = REASONS[i % len(REASONS)]
        if reason is not None:
            r = r.add_extension(x509.CRLReason(reason), critical=False)
        if i % 3 == 0:
            r = r.add_extension(x509.InvalidityDate(T0 - datetime.timedelta(days=1)), critical=False)
        revoked.append(r.build())
    # add_revoked_certificate copies the list each time; hand it over whole.
    b._revoked_certificates = revoked
    return b.sign(ikey, hashes.SHA256())


def write(fname, data):
    with open(f"{out}/{fname}", "wb") as f:
        f.write(data)


der = serialization.Encoding.DER
if len(sys.argv) > 3 and sys.argv[2] == "--big":
    # Large list for the benchmark and the cross-check with openssl.
    n = int(sys.argv[3])
    ca = name("Ovik Test Root")
    idp = x509.IssuingDistributionPoint(
        full_name=[x509.UniformResourceIdentifier("http://crl.ovik.dev/big.crl")], relative_name=None,
        only_contains_user_certs=True, only_contains_ca_certs=False, only_some_reasons=None,
        indirect_crl=False, only_contains_attribute_certs=False)
    serials = [(i * 7919 + 3) * (1 << 64) + i for i in range(1, n + 1)]
    write("big.der", crl(ca, key(0), serials, (1 << 40) + 12345, idp).public_bytes(der))
    # An issuer name with an organizationIdentifier, as qualified CAs have.
    org = x509.Name([x509.NameAttribute(NameOID.COUNTRY_NAME, "SK"),
                     x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Ovik Test"),
                     x509.NameAttribute(x509.ObjectIdentifier("2.5.4.97"), "NTRSK-12345678"),
                     x509.NameAttribute(NameOID.COMMON_NAME, "Ovik Test QCA")])
    write("org_id.der", crl(org, key(5), [0x42], 7).public_bytes(der))
    sys.exit(0)

root_name, int_name, leaf_name = name("Ovik Test Root"), name("Ovik Test Intermediate"), name("Ovik Test Leaf")
root = cert(root_name, key(0), root_name, key(0), 1, True)
inter = cert(int_name, key(1), root_name, key(0), 2, True)
leaf = cert(leaf_name, key(2), int_name, key(1), 0x81, False)      # encoded 00 81
other = cert(name("Ovik Test Other"), key(3), int_name, key(1), 0x1234, False)
# Same serial as the revoked leaf, another issuer.
stranger = cert(name("Ovik Test Stranger"), key(4), root_name, key(0), 0x81, False)
for fname, c in [("stranger.der", stranger), ("root.der", root), ("int.der", inter), ("leaf.der", leaf), ("other.der", other)]:
    write(fname, c.public_bytes(der))

# The intermediate's CRL: leaf revoked for keyCompromise, CRL number of 20 octets.
big_number = (1 << 159) - 12345
entries = [0x77, 0x81, 0x99]
c = crl(int_name, key(1), entries, big_number)
write("int.crl", c.public_bytes(der))
write("int.crl.pem", c.public_bytes(serialization.Encoding.PEM))
# A CRL meant for attribute certificates only: no use for a leaf.
attr_idp = x509.IssuingDistributionPoint(full_name=None, relative_name=None, only_contains_user_certs=False,
                                         only_contains_ca_certs=False, only_some_reasons=None,
                                         indirect_crl=False, only_contains_attribute_certs=True)
write("int_attr_only.crl", crl(int_name, key(1), [], 5, attr_idp).public_bytes(der))
