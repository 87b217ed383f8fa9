#!/usr/bin/python3
# Makes the CRL storage fixtures: a CA with an end-entity certificate, a
# sub-CA and a certificate without distribution points, a second CA, and
# CRLs of differing times and issuing distribution point scopes.
# Usage: /usr/bin/python3 make_fixtures.py OUTDIR
import datetime
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

out = sys.argv[1] if len(sys.argv) > 1 else "."
T0 = datetime.datetime(2024, 1, 1)
DAY = datetime.timedelta(days=1)
URI_A = "http://crl.ovik.dev/a.crl"
URI_B = "http://crl.ovik.dev/b.crl"


def key(n):
    return ec.derive_private_key(2000 + n, ec.SECP256R1())


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Ovik Store"),
                      x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def cert(subject, skey, issuer, ikey, serial, ca, dp_uri=None):
    b = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer)
         .public_key(skey.public_key()).serial_number(serial)
         .not_valid_before(T0).not_valid_after(T0 + 3650 * DAY))
    b = b.add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True)
    if dp_uri:
        b = b.add_extension(x509.CRLDistributionPoints([x509.DistributionPoint(
            full_name=[x509.UniformResourceIdentifier(dp_uri)], relative_name=None, reasons=None,
            crl_issuer=None)]), critical=False)
    return b.sign(ikey, hashes.SHA256())


def idp(user=False, ca=False, attr=False, uri=None):
    return x509.IssuingDistributionPoint(
        full_name=[x509.UniformResourceIdentifier(uri)] if uri else None, relative_name=None,
        only_contains_user_certs=user, only_contains_ca_certs=ca, only_some_reasons=None,
        indirect_crl=False, only_contains_attribute_certs=attr)


def crl(issuer, ikey, serials, number, this_update, next_update, scope=None):
    b = x509.CertificateRevocationListBuilder().issuer_name(issuer).last_update(this_update)
    b = b.next_update(next_update or this_update)
    b = b.add_extension(x509.CRLNumber(number), critical=False)
    if scope is not None:
        b = b.add_extension(scope, critical=True)
    for i, s in enumerate(serials):
        r = x509.RevokedCertificateBuilder().serial_number(s).revocation_date(this_update - (i + 1) * DAY)
        r = r.add_extension(x509.CRLReason(x509.ReasonFlags.key_compromise), critical=False)
        b = b.add_revoked_certificate(r.build())
    return b.sign(ikey, hashes.SHA256())


def tlv(tag, content):
    n = len(content)
    if n < 0x80:
        head = bytes([n])
    else:
        b = n.to_bytes((n.bit_length() + 7) // 8, "big")
        head = bytes([0x80 | len(b)]) + b
    return bytes([tag]) + head + content


def elements(data):
    # The elements of a DER content, each as its whole encoding.
    out, i = [], 0
    while i < len(data):
        n, j = data[i + 1], i + 2
        if n & 0x80:
            n, j = int.from_bytes(data[j:j + (n & 0x7F)], "big"), j + (n & 0x7F)
        out.append(data[i:j + n])
        i = j + n
    return out


def content(element):
    n, j = element[1], 2
    if n & 0x80:
        j += n & 0x7F
    return element[j:]


def without_next_update(c, ikey):
    # cryptography insists on nextUpdate: drop it from the TBS and sign again.
    tbs_el, alg, _ = elements(content(c.public_bytes(serialization.Encoding.DER)))
    fields = elements(content(tbs_el))
    assert fields[4][0] in (0x17, 0x18)
    tbs = tlv(0x30, b"".join(fields[:4] + fields[5:]))
    sig = ikey.sign(tbs, ec.ECDSA(hashes.SHA256()))
    return x509.load_der_x509_crl(tlv(0x30, tbs + alg + tlv(0x03, b"\x00" + sig)))


def write(fname, obj):
    with open(f"{out}/{fname}", "wb") as f:
        f.write(obj.public_bytes(serialization.Encoding.DER))


ca_name, other_name = name("Ovik Store CA"), name("Ovik Store Other CA")
write("ca.der", cert(ca_name, key(0), ca_name, key(0), 1, True))
write("other_ca.der", cert(other_name, key(1), other_name, key(1), 2, True))
write("leaf.der", cert(name("Ovik Store Leaf"), key(2), ca_name, key(0), 0x51, False, URI_A))
write("subca.der", cert(name("Ovik Store Sub CA"), key(3), ca_name, key(0), 0x52, True, URI_A))
write("leaf_nodp.der", cert(name("Ovik Store Plain"), key(4), ca_name, key(0), 0x53, False))

LATE = datetime.datetime(2099, 1, 1)
revoked = [0x51, 0x52, 0x53]
# Full CRLs of the CA: two of the same times with different bytes, a newer one.
write("full.crl", crl(ca_name, key(0), revoked, 1, T0, T0 + 30 * DAY))
write("full_same_times.crl", crl(ca_name, key(0), revoked, 2, T0, T0 + 30 * DAY))
write("full_newer.crl", crl(ca_name, key(0), revoked, 3, T0 + 10 * DAY, T0 + 40 * DAY))
write("full_current.crl", crl(ca_name, key(0), revoked, 4, T0 + 20 * DAY, LATE))
write("full_no_next.crl", without_next_update(crl(ca_name, key(0), revoked, 5, T0 + 5 * DAY, None), key(0)))
# Scoped CRLs, newer than the full ones and listing nothing.
newest = T0 + 25 * DAY
write("attr_only.crl", crl(ca_name, key(0), [], 10, newest, LATE, idp(attr=True)))
write("ca_only.crl", crl(ca_name, key(0), [], 11, newest, LATE, idp(ca=True)))
write("user_only.crl", crl(ca_name, key(0), [], 12, newest, LATE, idp(user=True)))
write("dp_a.crl", crl(ca_name, key(0), [], 13, newest, LATE, idp(uri=URI_A)))
write("dp_b.crl", crl(ca_name, key(0), [], 14, newest, LATE, idp(uri=URI_B)))
write("dp_b_newer.crl", crl(ca_name, key(0), [], 15, newest, LATE + DAY, idp(uri=URI_B)))
# The second CA's CRL names the leaf's serial too.
write("other_ca.crl", crl(other_name, key(1), [0x51], 20, T0, LATE))
