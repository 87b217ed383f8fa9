#!/usr/bin/python3
# Makes the trust-list fixtures with python3-cryptography (certificates, the
# list content) and the openssl command line (the signed message). Run from
# any folder with Debian's /usr/bin/python3; it rewrites every fixture here.
#   anchor.pem      root of the list signers
#   signer.pem      list signer, valid 2020-2040
#   old_signer.pem  list signer that expired in 2015
#   listed.pem/.der the root the list names (by SHA-1, key id, name MD5)
#   leaf.pem        a certificate issued by the listed root
#   other.der       another root with the listed root's name
#   content.der     the list; content6.der the same with extensions
#   ctl.p7s         content.der signed by signer (signed attributes)
#   ctl_expired.p7s content.der signed by old_signer (no signed attributes)
import datetime
import hashlib
import os
import subprocess
import sys
import tempfile

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

HERE = os.path.dirname(os.path.abspath(__file__))
os.chdir(HERE)
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(HERE, "../../../../support"))
from der_tlv import oid, tlv  # noqa: E402


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Ovik Test"),
                      x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def cert(subject, key, issuer, issuer_key, serial, start, end, ca, issuer_cert=None):
    b = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer).public_key(key.public_key())
         .serial_number(serial).not_valid_before(start).not_valid_after(end)
         .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True)
         .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False))
    if ca:
        b = b.add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False), critical=True)
    else:
        b = b.add_extension(x509.KeyUsage(True, False, False, False, False, False, False, False, False), critical=True)
    if issuer_cert is not None:
        b = b.add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(issuer_key.public_key()),
                            critical=False)
    return b.sign(issuer_key, hashes.SHA256())


def pem(c, path):
    with open(path, "wb") as f:
        f.write(c.public_bytes(serialization.Encoding.PEM))


def set_of(items):
    return tlv(0x31, b"".join(sorted(items)))


D = datetime.datetime
keys = {n: ec.generate_private_key(ec.SECP256R1()) for n in ("anchor", "signer", "old", "listed", "leaf", "other")}
anchor = cert(name("Ovik CTL Anchor"), keys["anchor"], name("Ovik CTL Anchor"), keys["anchor"], 1,
              D(2000, 1, 1), D(2099, 1, 1), True)
signer = cert(name("Ovik CTL Signer"), keys["signer"], anchor.subject, keys["anchor"], 2,
              D(2020, 1, 1), D(2040, 1, 1), False, anchor)
old = cert(name("Ovik CTL Old Signer"), keys["old"], anchor.subject, keys["anchor"], 3,
           D(2010, 1, 1), D(2015, 1, 1), False, anchor)
listed = cert(name("Ovik CTL Listed Root"), keys["listed"], name("Ovik CTL Listed Root"), keys["listed"], 4,
              D(2000, 1, 1), D(2099, 1, 1), True)
leaf = cert(name("Ovik CTL Leaf"), keys["leaf"], listed.subject, keys["listed"], 5,
            D(2020, 1, 1), D(2040, 1, 1), False, listed)
other = cert(name("Ovik CTL Listed Root"), keys["other"], name("Ovik CTL Listed Root"), keys["other"], 6,
             D(2000, 1, 1), D(2099, 1, 1), True)

for n, c in (("anchor", anchor), ("signer", signer), ("old_signer", old), ("listed", listed), ("leaf", leaf)):
    pem(c, n + ".pem")
with open("listed.der", "wb") as f:
    f.write(listed.public_bytes(serialization.Encoding.DER))
with open("other.der", "wb") as f:
    f.write(other.public_bytes(serialization.Encoding.DER))

listed_der = listed.public_bytes(serialization.Encoding.DER)
ski = listed.extensions.get_extension_for_class(x509.SubjectKeyIdentifier).value.digest
name_md5 = hashlib.md5(listed.subject.public_bytes()).digest()


def attribute(o, value):
    return tlv(0x30, oid(o) + set_of([tlv(0x04, value)]))


item = tlv(0x30, tlv(0x04, hashlib.sha1(listed_der).digest()) +
           set_of([attribute("1.3.6.1.4.1.311.10.11.20", ski),
                   attribute("1.3.6.1.4.1.311.10.11.29", name_md5),
                   attribute("1.3.6.1.4.1.311.10.11.11", b"Ovik")]))
# A subject whose identifier is not the certificate's: never fetched here.
stray = tlv(0x30, tlv(0x04, bytes(20)) + set_of([attribute("1.3.6.1.4.1.311.10.11.29", bytes(16))]))
fields = [tlv(0x30, oid("1.3.6.1.4.1.311.10.3.9")),
          tlv(0x02, bytes([0x01, 0x2C])),
          tlv(0x17, b"260115120000Z"),
          tlv(0x30, oid("1.3.14.3.2.26") + b"\x05\x00"),
          tlv(0x30, item + stray)]
content = tlv(0x30, b"".join(fields))
content6 = tlv(0x30, b"".join(fields) + tlv(0xA0, tlv(0x30, b"")))
with open("content.der", "wb") as f:
    f.write(content)
with open("content6.der", "wb") as f:
    f.write(content6)

with tempfile.TemporaryDirectory() as work:
    for n in ("signer", "old"):
        with open(os.path.join(work, n + ".key"), "wb") as f:
            f.write(keys[n].private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                          serialization.NoEncryption()))
    sign = ["openssl", "cms", "-sign", "-nodetach", "-binary", "-econtent_type", "1.3.6.1.4.1.311.10.1",
            "-in", "content.der", "-outform", "DER", "-md", "sha256", "-nosmimecap"]
    subprocess.run(sign + ["-signer", "signer.pem", "-inkey", os.path.join(work, "signer.key"),
                           "-out", "ctl.p7s"], check=True)
    subprocess.run(sign + ["-noattr", "-signer", "old_signer.pem", "-inkey", os.path.join(work, "old.key"),
                           "-out", "ctl_expired.p7s"], check=True)
