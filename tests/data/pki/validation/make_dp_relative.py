#!/usr/bin/python3
# make_dp_relative.py OUTDIR: certificates whose CRL distribution point is a
# name relative to the CRL issuer ("CN=Part1"), and CRLs of their issuer that
# name their point in other ways, dated from the time the script runs
# (python3-cryptography).
#   root.pem                  "O=Ovik Org, CN=Ovik Rel Root", trust anchor and
#                             CRL issuer
#   arev.pem (serial 0x1001), agood.pem (serial 0x1002)
#   empty_dn_clean.crl        point: an empty directory name; lists nothing
#   empty_dn_revokes.crl      point: an empty directory name; lists arev
#   rel_part1.crl             point: the relative name "CN=Part1"; lists arev
#   full_part1.crl            point: the full name of Part1; lists arev
import datetime, os, sys
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
day = datetime.timedelta(days=1)


def name(*parts):
    return x509.Name([x509.NameAttribute(oid, value) for oid, value in parts])


def save(file, data):
    with open(os.path.join(out, file), "wb") as f:
        f.write(data)


root_key = ec.generate_private_key(ec.SECP256R1())
root_name = name((NameOID.ORGANIZATION_NAME, "Ovik Org"), (NameOID.COMMON_NAME, "Ovik Rel Root"))
root = (x509.CertificateBuilder().subject_name(root_name).issuer_name(root_name)
        .public_key(root_key.public_key()).serial_number(1)
        .not_valid_before(now - day).not_valid_after(now + 30 * day)
        .add_extension(x509.BasicConstraints(ca=True, path_length=None), True)
        .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False), True)
        .sign(root_key, hashes.SHA256()))
save("root.pem", root.public_bytes(serialization.Encoding.PEM))
leaf_key = ec.generate_private_key(ec.SECP256R1())
part1 = x509.RelativeDistinguishedName([x509.NameAttribute(NameOID.COMMON_NAME, "Part1")])
for file, serial in (("arev.pem", 0x1001), ("agood.pem", 0x1002)):
    leaf = (x509.CertificateBuilder().subject_name(name((NameOID.COMMON_NAME, file[:-4])))
            .issuer_name(root_name).public_key(leaf_key.public_key()).serial_number(serial)
            .not_valid_before(now - day).not_valid_after(now + 30 * day)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), True)
            .add_extension(x509.KeyUsage(True, False, False, False, False, False, False, False, False), True)
            .add_extension(x509.CRLDistributionPoints([x509.DistributionPoint(None, part1, None, None)]), False)
            .sign(root_key, hashes.SHA256()))
    save(file, leaf.public_bytes(serialization.Encoding.PEM))


def crl(file, full, relative, revokes):
    b = (x509.CertificateRevocationListBuilder().issuer_name(root_name)
         .last_update(now - datetime.timedelta(hours=1)).next_update(now + 10 * day)
         .add_extension(x509.CRLNumber(5), False)
         .add_extension(x509.IssuingDistributionPoint(full, relative, False, False, None, False, False), True))
    if revokes:
        b = b.add_revoked_certificate(x509.RevokedCertificateBuilder().serial_number(0x1001)
                                      .revocation_date(now - day).build())
    save(file, b.sign(root_key, hashes.SHA256()).public_bytes(serialization.Encoding.DER))


empty = [x509.DirectoryName(x509.Name([]))]
crl("empty_dn_clean.crl", empty, None, False)
crl("empty_dn_revokes.crl", empty, None, True)
crl("rel_part1.crl", None, part1, True)
crl("full_part1.crl", [x509.DirectoryName(name((NameOID.ORGANIZATION_NAME, "Ovik Org"),
                                               (NameOID.COMMON_NAME, "Ovik Rel Root"),
                                               (NameOID.COMMON_NAME, "Part1")))], None, True)
