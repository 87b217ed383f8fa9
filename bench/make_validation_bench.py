#!/usr/bin/python3
# The chain of the validation benchmark: a root, an intermediate, 1,000
# leaves (each naming the intermediate's CRL) and that CRL with 200,000
# entries, in PEM, made with python3-cryptography. Usage: make_validation_bench.py DIR
import datetime
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

out = sys.argv[1]
start = datetime.datetime(2020, 1, 1)
end = datetime.datetime(2040, 1, 1)


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Ovik Bench"),
                      x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def cert(subject, key, issuer, issuer_key, serial, ca, cdp=None):
    b = (x509.CertificateBuilder().subject_name(name(subject)).issuer_name(name(issuer))
         .public_key(key.public_key()).serial_number(serial).not_valid_before(start).not_valid_after(end)
         .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True)
         .add_extension(x509.KeyUsage(digital_signature=not ca, content_commitment=False, key_encipherment=False,
                                      data_encipherment=False, key_agreement=False, key_cert_sign=ca,
                                      crl_sign=ca, encipher_only=False, decipher_only=False), critical=True)
         .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
         .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(issuer_key.public_key()), critical=False))
    if cdp:
        b = b.add_extension(x509.CRLDistributionPoints([x509.DistributionPoint(
            [x509.UniformResourceIdentifier(cdp)], None, None, None)]), critical=False)
    return b.sign(issuer_key, hashes.SHA256())


def save(path, c):
    with open(f"{out}/{path}", "wb") as f:
        f.write(c.public_bytes(serialization.Encoding.PEM))


root_key = ec.generate_private_key(ec.SECP256R1())
int_key = ec.generate_private_key(ec.SECP256R1())
root = cert("Bench Root", root_key, "Bench Root", root_key, 1, True)
inter = cert("Bench Int", int_key, "Bench Root", root_key, 2, True)
save("root.pem", root)
save("int.pem", inter)
for i in range(1000):
    leaf_key = ec.generate_private_key(ec.SECP256R1())
    save(f"leaf{i:04d}.pem", cert(f"leaf{i}.bench.test", leaf_key, "Bench Int", int_key, 0x10000 + i, False,
                                  "http://crl.bench.test/int.crl"))
b = (x509.CertificateRevocationListBuilder().issuer_name(name("Bench Int"))
     .last_update(datetime.datetime(2025, 1, 1)).next_update(datetime.datetime(2039, 1, 1))
     .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(int_key.public_key()), critical=False))
# add_revoked_certificate copies the list each time; hand it over whole.
b._revoked_certificates = [x509.RevokedCertificateBuilder().serial_number(0x1000000 + i)
                           .revocation_date(datetime.datetime(2024, 1, 1)).build() for i in range(200000)]
with open(f"{out}/int.crl", "wb") as f:
    f.write(b.sign(int_key, hashes.SHA256()).public_bytes(serialization.Encoding.PEM))
