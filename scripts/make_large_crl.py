#!/usr/bin/python3
"""Writes a large DER CRL for the ASN.1 benchmark.

Usage: make_large_crl.py OUT.der [ENTRIES]

Every revoked entry has a 16-octet serial number, a revocation date and, for
every third entry, a reason code. The issuer key is made on the spot and
thrown away. Needs Debian's python3-cryptography.
"""
import datetime
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID


def main():
    out = sys.argv[1]
    entries = int(sys.argv[2]) if len(sys.argv) > 2 else 750000
    key = ec.generate_private_key(ec.SECP256R1())
    issuer = x509.Name([x509.NameAttribute(NameOID.COUNTRY_NAME, "SK"),
                        x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Ovik benchmark CA")])
    now = datetime.datetime(2026, 1, 1, tzinfo=datetime.timezone.utc)
    reasons = [x509.ReasonFlags.key_compromise, x509.ReasonFlags.superseded,
               x509.ReasonFlags.cessation_of_operation]
    revoked = []
    for i in range(entries):
        rb = (x509.RevokedCertificateBuilder()
              .serial_number((0x5A << 120) | (i * 2654435761 % (1 << 120)))
              .revocation_date(now - datetime.timedelta(seconds=i)))
        if i % 3 == 0:
            rb = rb.add_extension(x509.CRLReason(reasons[i % 9 // 3]), critical=False)
        revoked.append(rb.build())
    # One builder with the whole list: adding entries one by one copies the list each time.
    builder = x509.CertificateRevocationListBuilder(
        issuer_name=issuer, last_update=now, next_update=now + datetime.timedelta(days=7),
        revoked_certificates=revoked).add_extension(x509.CRLNumber(1), critical=False)
    crl = builder.sign(key, hashes.SHA256())
    from cryptography.hazmat.primitives.serialization import Encoding
    with open(out, "wb") as f:
        f.write(crl.public_bytes(Encoding.DER))


if __name__ == "__main__":
    main()
