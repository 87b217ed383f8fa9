# Builds CAdES attribute values by hand as DER, a detached SignedData that
# carries them, and expected.txt with the values the tests check.
import datetime
import hashlib
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.x509 import ocsp

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../support"))
from der_tlv import oid  # noqa: E402


def tlv(tag, *parts):
    body = b"".join(parts)
    n = len(body)
    if n < 0x80:
        ln = bytes([n])
    else:
        b = n.to_bytes((n.bit_length() + 7) // 8, "big")
        ln = bytes([0x80 | len(b)]) + b
    return bytes([tag]) + ln + body


def integer(v):
    return tlv(0x02, v.to_bytes((v.bit_length() + 8) // 8, "big", signed=True))


seq = lambda *p: tlv(0x30, *p)
octets = lambda b: tlv(0x04, b)
utf8 = lambda s: tlv(0x0C, s.encode())
printable = lambda s: tlv(0x13, s.encode())
ia5 = lambda s: tlv(0x16, s.encode())
visible = lambda s: tlv(0x1A, s.encode())
NULL = b"\x05\x00"
SHA256 = "2.16.840.1.101.3.4.2.1"
sha256_alg = seq(oid(SHA256), NULL)
sha256 = lambda b: hashlib.sha256(b).digest()
der = lambda pem: x509.load_pem_x509_certificate(pem).public_bytes(serialization.Encoding.DER)

ca_der = der(open("ca.pem", "rb").read())
signer_der = der(open("signer.pem", "rb").read())
signer = x509.load_der_x509_certificate(signer_der)
crl_der = open("ca.crl", "rb").read()
crl = x509.load_der_x509_crl(crl_der)
ocsp_ders = [open(n, "rb").read() for n in ("ocsp_name.der", "ocsp_key.der")]
ocsps = [ocsp.load_der_ocsp_response(d) for d in ocsp_ders]
expected = []


def put(name, value):
    open(name + ".der", "wb").write(value)
    return value


def issuer_serial(cert):
    name = cert.issuer.public_bytes()
    return seq(seq(tlv(0xA4, name)), integer(cert.serial_number))


# Signed attributes.
hints_text = "Ovik test document"
hints = put("content_hints", seq(utf8(hints_text), oid("1.2.840.113549.1.7.1")))
expected += [("hints.description", hints_text), ("hints.type", "1.2.840.113549.1.7.1")]

origin = put("commitment_origin", seq(oid("1.2.840.113549.1.9.16.6.1")))
custom = put("commitment_custom", seq(oid("1.2.3.4.5"), seq(seq(oid("1.2.3"), utf8("qualifier")))))

country, locality, lines = "AM", "Gyumri \u0161", ["Rustaveli 1", "3101"]
location = put("signer_location", seq(tlv(0xA0, printable(country)), tlv(0xA1, utf8(locality)),
                                      tlv(0xA2, seq(utf8(lines[0]), printable(lines[1])))))
expected += [("location.country", country), ("location.locality", locality),
             ("location.lines", "|".join(lines))]

policy_doc = b"Ovik test signature policy\n"
spuri, org, notice = "https://ovik.dev/policy.txt", "Ovik Test", "Test policy notice"
policy = put("signature_policy", seq(
    oid("1.2.3.4.5.6"), seq(sha256_alg, octets(sha256(policy_doc))),
    seq(seq(oid("1.2.840.113549.1.9.16.5.1"), ia5(spuri)),
        seq(oid("1.2.840.113549.1.9.16.5.2"),
            seq(seq(visible(org), seq(integer(1), integer(2))), visible(notice))))))
expected += [("policy.oid", "1.2.3.4.5.6"), ("policy.hash", sha256(policy_doc).hex()),
             ("policy.spuri", spuri), ("policy.organization", org), ("policy.notice", notice),
             ("policy.numbers", "1,2")]

signing_cert = put("signing_certificate_v2", seq(seq(seq(octets(sha256(signer_der)), issuer_serial(signer)))))

# Unsigned attributes: references to and values of the revocation data.
crl_number = crl.extensions.get_extension_for_class(x509.CRLNumber).value.crl_number
crl_time = crl.last_update.strftime("%y%m%d%H%M%SZ")
crl_id = seq(crl.issuer.public_bytes(), tlv(0x17, crl_time.encode()), integer(crl_number))
crl_ref = seq(seq(sha256_alg, octets(sha256(crl_der))), crl_id)
ocsp_refs = []
for label, d, r in zip(("name", "key"), ocsp_ders, ocsps):
    responder = (tlv(0xA2, octets(r.responder_key_hash)) if r.responder_key_hash
                 else tlv(0xA1, r.responder_name.public_bytes()))
    produced = r.produced_at.strftime("%Y%m%d%H%M%SZ")
    ocsp_refs.append(seq(seq(responder, tlv(0x18, produced.encode())), seq(sha256_alg, octets(sha256(d)))))
    expected.append(("ocsp_%s.produced" % label, produced))
expected += [("crl.issued", crl_time), ("crl.number", str(crl_number)),
             ("ocsp.keyhash", ocsps[1].responder_key_hash.hex())]
refs = put("revocation_refs", seq(seq(tlv(0xA0, seq(seq(crl_ref))), tlv(0xA1, seq(seq(*ocsp_refs))))))
values = put("revocation_values", seq(tlv(0xA0, seq(crl_der)), tlv(0xA1, seq(*ocsp_ders))))
cert_refs = put("certificate_refs", seq(seq(seq(sha256_alg, octets(sha256(ca_der))),
                                            issuer_serial(x509.load_der_x509_certificate(ca_der)))))

# A detached SignedData over content.txt whose signer carries all of them.
content = open("content.txt", "rb").read()
attr = lambda o, *vals: seq(oid(o), tlv(0x31, *vals))
signed = [attr("1.2.840.113549.1.9.3", oid("1.2.840.113549.1.7.1")),
          attr("1.2.840.113549.1.9.4", octets(sha256(content))),
          attr("1.2.840.113549.1.9.16.2.47", signing_cert),
          attr("1.2.840.113549.1.9.16.2.4", hints),
          attr("1.2.840.113549.1.9.16.2.16", origin, custom),
          attr("1.2.840.113549.1.9.16.2.17", location),
          attr("1.2.840.113549.1.9.16.2.15", policy)]
width = max(map(len, signed))
signed.sort(key=lambda a: a + b"\x00" * (width - len(a)))
signed_set = b"".join(signed)
key = serialization.load_pem_private_key(open("signer.key", "rb").read(), None)
signature = key.sign(tlv(0x31, signed_set), padding.PKCS1v15(), hashes.SHA256())
unsigned = [attr("1.2.840.113549.1.9.16.2.21", cert_refs),
            attr("1.2.840.113549.1.9.16.2.22", refs),
            attr("1.2.840.113549.1.9.16.2.24", values)]
signer_info = seq(integer(1), seq(signer.issuer.public_bytes(), integer(signer.serial_number)), sha256_alg,
                  tlv(0xA0, signed_set), seq(oid("1.2.840.113549.1.1.1"), NULL), octets(signature),
                  tlv(0xA1, *unsigned))
signed_data = seq(integer(1), tlv(0x31, sha256_alg), seq(oid("1.2.840.113549.1.7.1")),
                  tlv(0xA0, signer_der, ca_der), tlv(0x31, signer_info))
open("signed_attrs.der", "wb").write(seq(oid("1.2.840.113549.1.7.2"), tlv(0xA0, signed_data)))

with open("expected.txt", "w") as f:
    for k, v in expected:
        f.write("%s=%s\n" % (k, v))
