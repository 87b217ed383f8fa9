#!/usr/bin/python3
# make_crossed_anchor.py OUTDIR: a CA reached from two trusted roots, where
# the shorter path is revoked (python3-cryptography).
#   roota.pem, rootb.pem      two trust anchors
#   mida.pem                  "CN=Ovik Mid A" under roota.pem
#   bridge_a.pem              "CN=Ovik Bridge" (the bridge key) under mida.pem
#   bridge_b.pem              "CN=Ovik Bridge" (the same key) under rootb.pem,
#                             revoked in rootb.crl; names the distribution
#                             point http://crl.ovik.test/rootb.crl
#   inta.pem                  "O=Ovik Org, CN=Ovik Int" under the bridge key:
#                             its valid path ends at roota.pem, its shortest
#                             at rootb.pem
#   arev.pem, agood.pem       its signers, serials 0x1001 (revoked) and 0x1002,
#                             at http://crl.ovik.test/int.crl, key signer.key
#   intr.pem                  "O=Ovik Org, CN=Ovik Int", another key, under
#                             rootb.pem
# CRLs, nextUpdate in 10 days, lastUpdate an hour ago:
#   rootb.crl                 rootb's, lists bridge_b
#   inta.crl                  inta's, lists arev
#   intr_clean.crl            intr's, lists nothing
#   intr_condemns.crl         intr's, lists arev and agood
# The same the other way round: a CRL signer reached from two roots, where
# the path to the certificate's root is revoked:
#   intc.pem                  "O=Ovik Org, CN=Ovik C" under roota.pem
#   crev.pem, cgood.pem       its signers, serials 0x3001 (revoked) and 0x3002,
#                             at http://crl.ovik.test/c.crl, key signer.key
#   bridge2_b.pem             "CN=Ovik Bridge 2" (a second bridge key) under
#                             rootb.pem
#   bridge2_a.pem             "CN=Ovik Bridge 2" (the same key) under
#                             roota.pem, revoked in roota.crl; names
#                             http://crl.ovik.test/roota.crl
#   intcr.pem                 "O=Ovik Org, CN=Ovik C", another key, under the
#                             second bridge key
#   roota.crl                 roota's, lists bridge2_a
#   intc.crl                  intc's, lists crev
#   intcr_clean.crl           intcr's, lists nothing
#   intcr_condemns.crl        intcr's, lists crev and cgood
# Every certificate is also written as DER (.der); every CRL as PEM (.crl.pem).
import datetime
import os
import sys

sys.dont_write_bytecode = True  # nothing of the helper is left in the tree

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.x509.oid import NameOID

import fixture_pki
from fixture_pki import NOW as now, key

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
T = now - datetime.timedelta(hours=1)


def name(*parts):
    return x509.Name([x509.RelativeDistinguishedName([x509.NameAttribute(o, v)]) for o, v in parts])


def save(cert, base):
    fixture_pki.save(out, cert, base)


certificate = fixture_pki.certificate


def crl(base, issuer_name, issuer_key, serials):
    b = (x509.CertificateRevocationListBuilder().issuer_name(issuer_name).last_update(T)
         .next_update(now + datetime.timedelta(days=10))
         .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(issuer_key.public_key()), False)
         .add_extension(x509.CRLNumber(10), False))
    for s in serials:
        b = b.add_revoked_certificate(
            x509.RevokedCertificateBuilder().serial_number(s).revocation_date(now - datetime.timedelta(days=1))
            .add_extension(x509.CRLReason(x509.ReasonFlags.key_compromise), False).build())
    c = b.sign(issuer_key, hashes.SHA256())
    with open(os.path.join(out, base), "wb") as f:
        f.write(c.public_bytes(serialization.Encoding.DER))
    with open(os.path.join(out, base + ".pem"), "wb") as f:
        f.write(c.public_bytes(serialization.Encoding.PEM))


ORG = (NameOID.ORGANIZATION_NAME, "Ovik Org")
roots = {}
for n, cn in (("roota", "Ovik Root A"), ("rootb", "Ovik Root B")):
    k = key()
    subject = name(ORG, (NameOID.COMMON_NAME, cn))
    roots[n] = (certificate(subject, k, subject, k, 1, True), k)
    save(roots[n][0], n)
roota, roota_key = roots["roota"]
rootb, rootb_key = roots["rootb"]
mida_key = key()
mida = certificate(name(ORG, (NameOID.COMMON_NAME, "Ovik Mid A")), mida_key, roota.subject, roota_key, 2, True)
save(mida, "mida")
bridge_key = key()
BRIDGE = name(ORG, (NameOID.COMMON_NAME, "Ovik Bridge"))
save(certificate(BRIDGE, bridge_key, mida.subject, mida_key, 3, True), "bridge_a")
save(certificate(BRIDGE, bridge_key, rootb.subject, rootb_key, 4, True, "http://crl.ovik.test/rootb.crl"), "bridge_b")
INT = name(ORG, (NameOID.COMMON_NAME, "Ovik Int"))
inta_key = key()
save(certificate(INT, inta_key, BRIDGE, bridge_key, 5, True), "inta")
signer_key = key()
for base, cn, serial in (("arev", "Ovik Revoked Signer", 0x1001), ("agood", "Ovik Good Signer", 0x1002)):
    save(certificate(name(ORG, (NameOID.COMMON_NAME, cn)), signer_key, INT, inta_key, serial, False,
                     "http://crl.ovik.test/int.crl"), base)
fixture_pki.save_key(out, signer_key, "signer.key")
intr_key = key()
save(certificate(INT, intr_key, rootb.subject, rootb_key, 6, True), "intr")
crl("rootb.crl", rootb.subject, rootb_key, [4])
crl("inta.crl", INT, inta_key, [0x1001])
crl("intr_clean.crl", INT, intr_key, [])
crl("intr_condemns.crl", INT, intr_key, [0x1001, 0x1002])

INTC = name(ORG, (NameOID.COMMON_NAME, "Ovik C"))
intc_key = key()
save(certificate(INTC, intc_key, roota.subject, roota_key, 7, True), "intc")
for base, cn, serial in (("crev", "Ovik C Revoked Signer", 0x3001), ("cgood", "Ovik C Good Signer", 0x3002)):
    save(certificate(name(ORG, (NameOID.COMMON_NAME, cn)), signer_key, INTC, intc_key, serial, False,
                     "http://crl.ovik.test/c.crl"), base)
bridge2_key = key()
BRIDGE2 = name(ORG, (NameOID.COMMON_NAME, "Ovik Bridge 2"))
save(certificate(BRIDGE2, bridge2_key, rootb.subject, rootb_key, 8, True), "bridge2_b")
save(certificate(BRIDGE2, bridge2_key, roota.subject, roota_key, 9, True, "http://crl.ovik.test/roota.crl"),
     "bridge2_a")
intcr_key = key()
save(certificate(INTC, intcr_key, BRIDGE2, bridge2_key, 10, True), "intcr")
crl("roota.crl", roota.subject, roota_key, [9])
crl("intc.crl", INTC, intc_key, [0x3001])
crl("intcr_clean.crl", INTC, intcr_key, [])
crl("intcr_condemns.crl", INTC, intcr_key, [0x3001, 0x3002])
