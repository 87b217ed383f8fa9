#!/usr/bin/python3
# make_expired_responder.py OUTDIR: a CA with a delegated OCSP responder
# whose certificate has expired, and answers dated from the time the script
# runs (python3-cryptography); days are counted from then.
#   root.pem              the trust anchor (-100 .. +3000)
#   ca.pem                the CA under root.pem (-100 .. +3000)
#   leaf.pem              its certificate (-60 .. +3000), OCSP responder
#                         http://ocsp.ovik.test/leaf.der named, no CRL
#   responder_old.pem     the CA's responder (id-kp-OCSPSigning, ocsp-nocheck),
#                         valid from -40 to -10
#   responder_new.pem     the same key certified again (-1 .. +30)
#   old_good.der          responder_old's answer "good" for leaf.pem, produced
#                         and thisUpdate at -20, nextUpdate +10: the back-dated
#                         answer anyone holding the expired key can make
#   new_revoked.der       responder_new's answer: leaf.pem revoked at -5
#                         (keyCompromise), thisUpdate and producedAt now
# Each answer carries its responder's certificate.
import datetime
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509 import ocsp
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
day = datetime.timedelta(days=1)


def key():
    return ec.generate_private_key(ec.SECP256R1())


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Ovik Org"),
                      x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def certificate(subject, subject_key, issuer, issuer_key, serial, start, end, kind):
    b = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer)
         .public_key(subject_key.public_key()).serial_number(serial)
         .not_valid_before(now + start * day).not_valid_after(now + end * day)
         .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(issuer_key.public_key()), False))
    if kind == "ca":
        b = b.add_extension(x509.BasicConstraints(ca=True, path_length=None), True)
        b = b.add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False), True)
    else:
        b = b.add_extension(x509.BasicConstraints(ca=False, path_length=None), True)
        b = b.add_extension(x509.KeyUsage(True, kind == "leaf", False, False, False, False, False, False, False), True)
    if kind == "leaf":
        b = b.add_extension(x509.AuthorityInformationAccess([x509.AccessDescription(
            x509.oid.AuthorityInformationAccessOID.OCSP,
            x509.UniformResourceIdentifier("http://ocsp.ovik.test/leaf.der"))]), False)
    if kind == "responder":
        b = b.add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.OCSP_SIGNING]), False)
        b = b.add_extension(x509.OCSPNoCheck(), False)
    cert = b.sign(issuer_key, hashes.SHA256())
    with open(os.path.join(out, base_of[serial] + ".pem"), "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    return cert


base_of = {1: "root", 2: "ca", 3: "leaf", 4: "responder_old", 5: "responder_new"}
root_key, ca_key, leaf_key, responder_key = key(), key(), key(), key()
root = certificate(name("Ovik Root"), root_key, name("Ovik Root"), root_key, 1, -100, 3000, "ca")
ca = certificate(name("Ovik CA"), ca_key, root.subject, root_key, 2, -100, 3000, "ca")
leaf = certificate(name("Ovik Signer"), leaf_key, ca.subject, ca_key, 3, -60, 3000, "leaf")
old = certificate(name("Ovik Responder"), responder_key, ca.subject, ca_key, 4, -40, -10, "responder")
new = certificate(name("Ovik Responder"), responder_key, ca.subject, ca_key, 5, -1, 30, "responder")


# DER pieces: a TLV's tag, the start of its contents and its end.
def tlv(data, at):
    size = data[at + 1]
    start = at + 2
    if size & 0x80:
        count = size & 0x7F
        size = int.from_bytes(data[start:start + count], "big")
        start += count
    return data[at], start, start + size


def items(data):
    found, at = [], 0
    while at < len(data):
        _, _, end = tlv(data, at)
        found.append(data[at:end])
        at = end
    return found


def wrap(tag, contents):
    n = len(contents)
    size = bytes([n]) if n < 0x80 else bytes([0x80 | ((n.bit_length() + 7) // 8)]) + n.to_bytes(
        (n.bit_length() + 7) // 8, "big")
    return bytes([tag]) + size + contents


def contents(item):
    _, start, end = tlv(item, 0)
    return item[start:end]


def answer(base, signer, status, this_update, produced_at, revoked_at=None):
    builder = ocsp.OCSPResponseBuilder().add_response(
        cert=leaf, issuer=ca, algorithm=hashes.SHA1(), cert_status=status, this_update=this_update,
        next_update=now + 10 * day, revocation_time=revoked_at,
        revocation_reason=x509.ReasonFlags.key_compromise if revoked_at else None)
    builder = builder.responder_id(ocsp.OCSPResponderEncoding.HASH, signer).certificates([signer])
    der = builder.sign(responder_key, hashes.SHA256()).public_bytes(serialization.Encoding.DER)
    # The builder dates producedAt now: the answer is signed again with the
    # date given.
    status_item, response_bytes = items(contents(der))
    kind, octets = items(contents(contents(response_bytes)))
    tbs, algorithm, _, certs = items(contents(contents(octets)))
    fields = items(contents(tbs))
    fields[1] = wrap(0x18, produced_at.strftime("%Y%m%d%H%M%SZ").encode())
    tbs = wrap(0x30, b"".join(fields))
    signature = responder_key.sign(tbs, ec.ECDSA(hashes.SHA256()))
    basic = wrap(0x30, tbs + algorithm + wrap(0x03, b"\x00" + signature) + certs)
    der = wrap(0x30, status_item + wrap(0xA0, wrap(0x30, kind + wrap(0x04, basic))))
    with open(os.path.join(out, base), "wb") as f:
        f.write(der)


answer("old_good.der", old, ocsp.OCSPCertStatus.GOOD, now - 20 * day, now - 20 * day)
answer("new_revoked.der", new, ocsp.OCSPCertStatus.REVOKED, now, now, now - 5 * day)
