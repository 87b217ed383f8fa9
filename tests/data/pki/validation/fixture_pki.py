# Certificates and keys for the fixture scripts beside this file
# (python3-cryptography): EC P-256 keys, certificates valid from a day ago
# for 3000 days, each saved as PEM and DER.
import datetime
import os

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec

NOW = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)


def key():
    return ec.generate_private_key(ec.SECP256R1())


def save(out, cert, base):
    with open(os.path.join(out, base + ".pem"), "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(os.path.join(out, base + ".der"), "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.DER))


def save_key(out, k, base):
    with open(os.path.join(out, base), "wb") as f:
        f.write(k.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                serialization.NoEncryption()))


# A CA (may sign certificates and CRLs) or an end entity (signs), with the
# distribution point dp where given and an authority key identifier unless
# aki is false.
def certificate(subject, subject_key, issuer_name, issuer_key, serial, ca, dp=None, aki=True):
    b = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer_name)
         .public_key(subject_key.public_key()).serial_number(serial)
         .not_valid_before(NOW - datetime.timedelta(days=1))
         .not_valid_after(NOW + datetime.timedelta(days=3000))
         .add_extension(x509.SubjectKeyIdentifier.from_public_key(subject_key.public_key()), False))
    if aki:
        b = b.add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(issuer_key.public_key()), False)
    if ca:
        b = b.add_extension(x509.BasicConstraints(ca=True, path_length=None), True)
        b = b.add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False), True)
    else:
        b = b.add_extension(x509.BasicConstraints(ca=False, path_length=None), True)
        b = b.add_extension(x509.KeyUsage(True, True, False, False, False, False, False, False, False), True)
    if dp:
        b = b.add_extension(x509.CRLDistributionPoints([x509.DistributionPoint(
            [x509.UniformResourceIdentifier(dp)], None, None, None)]), False)
    return b.sign(issuer_key, hashes.SHA256())
