#!/usr/bin/python3
# make_signer_lookalikes.py OUTDIR: CMS signatures and time-stamp tokens whose
# certificate sets hold look-alikes of the signer (python3-cryptography).
#   root.pem                  "O=Ovik Org, CN=Ovik CA", the trust anchor
#   signer.pem                "CN=Ovik Signer" under it, serial 0x1001
#   tsa.pem                   "CN=Ovik TSA" under it, serial 0x2001, timeStamping
#   content.txt               the signed content
# Look-alikes of a certificate (another key unless said, issued by a key of
# the attacker's, subject "CN=Planted"):
#   reversed                  issuer "CN=Ovik CA, O=Ovik Org", the same serial
#   reversed_key              the same, holding the genuine certificate's key
#   multi                     issuer "O=Ovik Org + CN=Ovik CA" (one RDN)
#   samename                  the same issuer and serial
#   samekey                   the same issuer and serial, the genuine key
#   costly                    the same issuer and serial, an RSA key whose check
#                             would cost more than a lookup's budget
#   ski                       another issuer and serial, the genuine key identifier
#   samename_16, samename_1000
#                             16 or 1,000 certificates of the same issuer and
#                             serial, each with a key of its own
# For each ROW below, cms_ROW.der (SignedData over content.txt by the signer)
# and tst_ROW.der (a token over content.txt by the TSA): the certificates in
# the order the row gives, the signer named by issuer and serial unless the
# row says otherwise; rows nocerts and nocerts_ski carry no certificate (by
# issuer and serial, by key identifier), for a caller's store to name it.
#   la_signer_KIND.pem, la_tsa_KIND.pem
#                             a look-alike of each kind samename, ski and
#                             reversed_key, for such a store
#   responder.pem             "CN=Ovik Responder" under root.pem, OCSPSigning
#   ocsp_alone.der, ocsp_samename_first.der, ocsp_samename_after.der
#                             OCSP responses on signer.pem ("good") by the
#                             responder, named by its name, with a look-alike
#                             of the same subject (another key) before or
#                             after it among the response's certificates
#   ocsp_samename_1000_first.der
#                             the same with 1,000 look-alikes (keys of their
#                             own) before it
# make_signer_lookalikes.py --of CERT.pem COUNT OUT.pem: COUNT look-alikes of
# CERT alone (its issuer and serial, a P-256 key of their own, signed by a key
# of the attacker's), in OUT.pem, for a signer to carry in its certificate set.
import datetime
import hashlib
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.x509 import ocsp
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../support"))
from der_tlv import oid, tlv  # noqa: E402

of = sys.argv[2:5] if len(sys.argv) == 5 and sys.argv[1] == "--of" else None
out = os.path.dirname(os.path.abspath(of[2])) if of else sys.argv[1]
os.makedirs(out, exist_ok=True)
now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
CONTENT = b"content signed beside look-alikes\n"


def seq(*parts):
    return tlv(0x30, b"".join(parts))


def der_set(*parts):
    return tlv(0x31, b"".join(sorted(parts)))


def integer(content):
    return tlv(0x02, content)


def small(n):
    return integer(n.to_bytes(max(1, (n.bit_length() + 8) // 8), "big"))


SHA256 = seq(oid("2.16.840.1.101.3.4.2.1"))
ECDSA_SHA256 = seq(oid("1.2.840.10045.4.3.2"))


def name(*rdns):
    return x509.Name([x509.RelativeDistinguishedName(r) for r in rdns])


O = lambda v="Ovik Org": x509.NameAttribute(NameOID.ORGANIZATION_NAME, v)
CN = lambda v: x509.NameAttribute(NameOID.COMMON_NAME, v)
CA_NAME = name([O()], [CN("Ovik CA")])


def certificate(subject, key, issuer, issuer_key, serial, extensions=(), ski=None):
    b = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer).public_key(key)
         .serial_number(serial).not_valid_before(now - datetime.timedelta(days=1))
         .not_valid_after(now + datetime.timedelta(days=3000)))
    b = b.add_extension(ski or x509.SubjectKeyIdentifier.from_public_key(key), False)
    for ext, critical in extensions:
        b = b.add_extension(ext, critical)
    return b.sign(issuer_key, hashes.SHA256())


def save(cert, base):
    with open(os.path.join(out, base + ".pem"), "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))


if of:
    with open(of[0], "rb") as f:
        genuine = x509.load_pem_x509_certificate(f.read())
    planter = ec.generate_private_key(ec.SECP256R1())
    with open(of[2], "wb") as f:
        for i in range(int(of[1])):
            planted = certificate(name([CN("Planted %d" % i)]), ec.generate_private_key(ec.SECP256R1()).public_key(),
                                  genuine.issuer, planter, genuine.serial_number)
            f.write(planted.public_bytes(serialization.Encoding.PEM))
    sys.exit(0)

root_key = ec.generate_private_key(ec.SECP256R1())
root = certificate(CA_NAME, root_key.public_key(), CA_NAME, root_key, 1,
                   [(x509.BasicConstraints(ca=True, path_length=None), True),
                    (x509.KeyUsage(False, False, False, False, False, True, True, False, False), True)])
save(root, "root")
attacker = ec.generate_private_key(ec.SECP256R1())


def planted_many(count, serial, subject=None):
    return [certificate(subject or name([CN("Planted %d" % i)]), ec.generate_private_key(ec.SECP256R1()).public_key(),
                        CA_NAME, attacker, serial) for i in range(count)]


def costly_key():
    # An RSA key whose check would cost more than the whole lookup may spend:
    # a 16,384-bit modulus and an exponent as wide (a public key alone, no
    # factors behind it).
    n = int.from_bytes(os.urandom(2048), "big") | (1 << 16383) | 1
    return rsa.RSAPublicNumbers(n - 2, n).public_key()


def lookalikes(genuine, genuine_key):
    serial = genuine.serial_number
    planted = name([CN("Planted")])
    other = ec.generate_private_key(ec.SECP256R1()).public_key()
    ski = genuine.extensions.get_extension_for_class(x509.SubjectKeyIdentifier).value
    return {
        "reversed": certificate(planted, other, name([CN("Ovik CA")], [O()]), attacker, serial),
        "reversed_key": certificate(planted, genuine_key.public_key(), name([CN("Ovik CA")], [O()]), attacker,
                                    serial),
        "multi": certificate(planted, other, name([O(), CN("Ovik CA")]), attacker, serial),
        "samekey": certificate(planted, genuine_key.public_key(), CA_NAME, attacker, serial),
        "costly": certificate(planted, costly_key(), CA_NAME, attacker, serial),
        "samename": certificate(planted, other, CA_NAME, attacker, serial),
        "ski": certificate(planted, other, name([CN("Elsewhere")]), attacker, 0x77, ski=ski),
        "samename_16": planted_many(16, serial),
        "samename_1000": planted_many(1000, serial),
    }


def issuer_and_serial(issuer_der, serial_content):
    return seq(issuer_der, integer(serial_content))


def attribute(type_oid, value):
    return seq(oid(type_oid), der_set(value))


def signed_data(content_type, content, signer, signer_key, certs, sid):
    digest = hashlib.sha256(content).digest()
    cert_id = seq(seq(seq(tlv(0x04, hashlib.sha256(signer.public_bytes(serialization.Encoding.DER)).digest()))))
    attrs = [attribute("1.2.840.113549.1.9.3", oid(content_type)),
             attribute("1.2.840.113549.1.9.4", tlv(0x04, digest)),
             attribute("1.2.840.113549.1.9.16.2.47", cert_id)]
    signature = signer_key.sign(der_set(*attrs), ec.ECDSA(hashes.SHA256()))
    version = small(3) if sid[0] == 0x80 else small(1)
    info = seq(version, sid, SHA256, tlv(0xA0, b"".join(sorted(attrs))), ECDSA_SHA256, tlv(0x04, signature))
    body = seq(small(3 if version == small(3) or content_type != "1.2.840.113549.1.7.1" else 1), der_set(SHA256),
               seq(oid(content_type), tlv(0xA0, tlv(0x04, content))),
               tlv(0xA0, b"".join(c.public_bytes(serialization.Encoding.DER) for c in certs)), der_set(info))
    return seq(oid("1.2.840.113549.1.7.2"), tlv(0xA0, body))


def tst_info():
    imprint = seq(SHA256, tlv(0x04, hashlib.sha256(CONTENT).digest()))
    return seq(small(1), oid("1.2.3.4.1"), imprint, small(7), tlv(0x18, now.strftime("%Y%m%d%H%M%SZ").encode()))


def serial_of(cert):
    return cert.serial_number.to_bytes((cert.serial_number.bit_length() + 8) // 8, "big")


def rows(genuine, genuine_key, base):
    la = lookalikes(genuine, genuine_key)
    for kind in ("samename", "ski", "reversed_key"):
        save(la[kind], "la_%s_%s" % (base, kind))
    own = issuer_and_serial(genuine.issuer.public_bytes(), serial_of(genuine))
    variant = name([O("OVIK  ORG ")], [CN("ovik ca")]).public_bytes()
    key_id = genuine.extensions.get_extension_for_class(x509.SubjectKeyIdentifier).value.digest
    return {
        "alone": ([genuine], own),
        "reversed_first": ([la["reversed"], genuine], own),
        "reversed_after": ([genuine, la["reversed"]], own),
        "reversed_key_first": ([la["reversed_key"], genuine], own),
        "multi_first": ([la["multi"], genuine], own),
        "samename_first": ([la["samename"], genuine], own),
        "samename_after": ([genuine, la["samename"]], own),
        "samekey_first": ([la["samekey"], genuine], own),
        "costly_first": ([la["costly"], genuine], own),
        "samename_16_first": (la["samename_16"] + [genuine], own),
        "samename_1000_first": (la["samename_1000"] + [genuine], own),
        "issuer_case_spaces": ([genuine], issuer_and_serial(variant, serial_of(genuine))),
        "ski_first": ([la["ski"], genuine], tlv(0x80, key_id)),
        "serial_zero_padded": ([genuine], issuer_and_serial(genuine.issuer.public_bytes(), b"\x00" + serial_of(genuine))),
        "nocerts": ([], own),
        "nocerts_ski": ([], tlv(0x80, key_id)),
    }


signer_key = ec.generate_private_key(ec.SECP256R1())
signer = certificate(name([CN("Ovik Signer")]), signer_key.public_key(), CA_NAME, root_key, 0x1001)
save(signer, "signer")
tsa_key = ec.generate_private_key(ec.SECP256R1())
tsa = certificate(name([CN("Ovik TSA")]), tsa_key.public_key(), CA_NAME, root_key, 0x2001,
                  [(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.TIME_STAMPING]), True)])
save(tsa, "tsa")
with open(os.path.join(out, "content.txt"), "wb") as f:
    f.write(CONTENT)
for row, (certs, sid) in rows(signer, signer_key, "signer").items():
    with open(os.path.join(out, "cms_" + row + ".der"), "wb") as f:
        f.write(signed_data("1.2.840.113549.1.7.1", CONTENT, signer, signer_key, certs, sid))
for row, (certs, sid) in rows(tsa, tsa_key, "tsa").items():
    with open(os.path.join(out, "tst_" + row + ".der"), "wb") as f:
        f.write(signed_data("1.2.840.113549.1.9.16.1.4", tst_info(), tsa, tsa_key, certs, sid))
responder_key = ec.generate_private_key(ec.SECP256R1())
responder = certificate(name([CN("Ovik Responder")]), responder_key.public_key(), CA_NAME, root_key, 0x3001,
                        [(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.OCSP_SIGNING]), True)])
save(responder, "responder")
planted = certificate(name([CN("Ovik Responder")]), ec.generate_private_key(ec.SECP256R1()).public_key(),
                      CA_NAME, attacker, 0x3001)
for row, certs in {"alone": [responder], "samename_first": [planted, responder],
                   "samename_after": [responder, planted],
                   "samename_1000_first": planted_many(1000, 0x3001, name([CN("Ovik Responder")])) + [responder]
                   }.items():
    response = (ocsp.OCSPResponseBuilder()
                .add_response(cert=signer, issuer=root, algorithm=hashes.SHA1(), cert_status=ocsp.OCSPCertStatus.GOOD,
                              this_update=now - datetime.timedelta(minutes=5),
                              next_update=now + datetime.timedelta(days=1), revocation_time=None,
                              revocation_reason=None)
                .responder_id(ocsp.OCSPResponderEncoding.NAME, responder).certificates(certs)
                .sign(responder_key, hashes.SHA256()))
    with open(os.path.join(out, "ocsp_" + row + ".der"), "wb") as f:
        f.write(response.public_bytes(serialization.Encoding.DER))
