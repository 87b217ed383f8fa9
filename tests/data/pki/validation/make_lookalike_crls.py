#!/usr/bin/python3
# make_lookalike_crls.py OUTDIR: a CA under a root and CAs that look like it,
# with CRLs dated from the time the script runs (python3-cryptography).
#   root.pem, root2.pem       two trust anchors
#   inta.pem                  "O=Ovik Org, CN=Ovik Int" under root.pem: the CA
#   arev.pem                  its signer, serial 0x1001, revoked
#   agood.pem                 its signer, serial 0x1002, never revoked
#     (both name the distribution point http://crl.ovik.test/int.crl and
#     hold the key signer.key)
#   la_reversed.pem           "CN=Ovik Int, O=Ovik Org" under root.pem
#   la_multi.pem              "O=Ovik Org + CN=Ovik Int" (one RDN) under root.pem
#   la_samename.pem           "O=Ovik Org, CN=Ovik Int", another key, under root.pem
#   la_otherroot.pem          "O=Ovik Org, CN=Ovik Int", another key, under root2.pem
#   la_printable.pem          "O=Ovik Org, CN=Ovik Int" in PrintableString, another
#                             key, under root.pem; its CRLs name their issuer in
#                             UTF8String
# CRLs, nextUpdate in 10 days; T is an hour ago:
#   inta.crl                  the CA's, lastUpdate T, lists arev (keyCompromise)
#   <la>_newer.crl            the look-alike's, lastUpdate T + 2 minutes, lists nothing
#   <la>_equal.crl            the look-alike's, lastUpdate T, lists nothing
#   <la>_condemns.crl         the look-alike's, lastUpdate T, lists arev and agood
#   inta_upper.crl            the CA's key, issuer "O=OVIK ORG, CN=OVIK INT", lists arev
#   inta_spaces.crl           the CA's key, issuer "O=Ovik  Org , CN= ovik int", lists arev
#   inta_printable.crl        the CA's key, issuer in PrintableString, lists arev
#   inta_critentry.crl        the CA's, lists only serial 0x9999 with a critical
#                             entry extension 1.2.3.4 nobody reads
#   inta_indirect.crl         the CA's indirect CRL: agood's serial under
#                             certificateIssuer "O=Ovik Org, CN=Ovik Other", then
#                             arev's serial with no extension (the same issuer)
#   inta_indirect_back.crl    the same, but arev's entry names the CA again
#   inta_forged.crl           inta.crl with its signature kept and its body edited
#                             in place: lastUpdate T + 2 minutes, arev's serial
#                             0x1001 turned into 0x1003 (the same length)
#   inta_uri_issuer.crl       the CA's (not indirect): serial 0x9999 under a
#                             certificateIssuer naming only a URI, then arev's
#                             serial with no extension
#   inta_empty_issuer.crl     the same, but the certificateIssuer names nothing
#                             (an empty GeneralNames)
#   inta_dir_uri_issuer.crl   the CA's: arev's serial under a certificateIssuer
#                             naming a URI and the CA's directory name
# Certificates planted to join the two hierarchies: subject "O=Ovik Org,
# CN=Ovik Root" with root.pem's key, a CA allowed to sign certificates:
#   planted_byca.pem          issued by la_otherroot.pem
#   planted_byroot.pem        issued by root2.pem
#   planted_byee.pem          issued by ee2.pem, an end entity under
#                             la_otherroot.pem
# Every certificate is also written as DER (.der) for ovik-probe.
import datetime
import os
import sys

sys.dont_write_bytecode = True  # nothing of the helper is left in the tree

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.x509.oid import NameOID, ObjectIdentifier
from cryptography.x509.name import _ASN1Type

import fixture_pki
from fixture_pki import NOW as now, key

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
T = now - datetime.timedelta(hours=1)


def name(*rdns):
    return x509.Name([x509.RelativeDistinguishedName(r) for r in rdns])


def attr(oid, value, kind=_ASN1Type.UTF8String):
    return x509.NameAttribute(oid, value, _type=kind)


O = lambda v="Ovik Org", k=_ASN1Type.UTF8String: attr(NameOID.ORGANIZATION_NAME, v, k)
CN = lambda v="Ovik Int", k=_ASN1Type.UTF8String: attr(NameOID.COMMON_NAME, v, k)
INT_NAME = name([O()], [CN()])


def save(cert, base):
    fixture_pki.save(out, cert, base)


# An end entity names the CA's distribution point; the key identifier of
# the issuer is given where its certificate is.
def certificate(subject, subject_key, issuer_name, issuer_key, serial, ca, issuer_cert=None):
    return fixture_pki.certificate(subject, subject_key, issuer_name, issuer_key, serial, ca,
                                   None if ca else "http://crl.ovik.test/int.crl", issuer_cert is not None)


def root(cn):
    k = key()
    n = name([O()], [CN(cn)])
    return certificate(n, k, n, k, 1, True), k


root1, root1_key = root("Ovik Root")
root2, root2_key = root("Ovik Root 2")
save(root1, "root")
save(root2, "root2")

inta_key = key()
inta = certificate(INT_NAME, inta_key, root1.subject, root1_key, 0x10, True, root1)
save(inta, "inta")
signer_key = key()
arev = certificate(name([O()], [CN("Ovik Revoked Signer")]), signer_key, INT_NAME, inta_key, 0x1001, False, inta)
agood = certificate(name([O()], [CN("Ovik Good Signer")]), signer_key, INT_NAME, inta_key, 0x1002, False, inta)
save(arev, "arev")
save(agood, "agood")
fixture_pki.save_key(out, signer_key, "signer.key")

PRINTABLE = _ASN1Type.PrintableString
# The look-alike's subject, its parent, and the issuer name its CRLs give.
lookalikes = {
    "la_reversed": (name([CN()], [O()]), root1, root1_key, None),
    "la_multi": (name([O(), CN()]), root1, root1_key, None),
    "la_samename": (INT_NAME, root1, root1_key, None),
    "la_otherroot": (INT_NAME, root2, root2_key, None),
    "la_printable": (name([O(k=PRINTABLE)], [CN(k=PRINTABLE)]), root1, root1_key, INT_NAME),
}


def entry(serial, ext=None):
    b = (x509.RevokedCertificateBuilder().serial_number(serial)
         .revocation_date(now - datetime.timedelta(days=1))
         .add_extension(x509.CRLReason(x509.ReasonFlags.key_compromise), False))
    for e, critical in ext or []:
        b = b.add_extension(e, critical)
    return b.build()


def crl(base, issuer_name, issuer_key, last, entries, idp=None):
    b = (x509.CertificateRevocationListBuilder().issuer_name(issuer_name).last_update(last)
         .next_update(now + datetime.timedelta(days=10))
         .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(issuer_key.public_key()), False)
         .add_extension(x509.CRLNumber(10), False))
    if idp is not None:
        b = b.add_extension(idp, True)
    for e in entries:
        b = b.add_revoked_certificate(e)
    der = b.sign(issuer_key, hashes.SHA256()).public_bytes(serialization.Encoding.DER)
    with open(os.path.join(out, base), "wb") as f:
        f.write(der)
    return der


def replace_once(data, old, new):
    assert len(old) == len(new) and data.count(old) == 1, (old, data.count(old))
    return data.replace(old, new)


lookalike_keys = {}
for n, (la, (subject, parent, parent_key, crl_issuer)) in enumerate(lookalikes.items()):
    k = lookalike_keys[la] = key()
    save(certificate(subject, k, parent.subject, parent_key, 0x20 + n, True, parent), la)
    crl_issuer = crl_issuer or subject
    crl(la + "_newer.crl", crl_issuer, k, T + datetime.timedelta(minutes=2), [])
    crl(la + "_equal.crl", crl_issuer, k, T, [])
    crl(la + "_condemns.crl", crl_issuer, k, T, [entry(0x1001), entry(0x1002)])

genuine = crl("inta.crl", INT_NAME, inta_key, T, [entry(0x1001)])
utc = lambda t: t.strftime("%y%m%d%H%M%SZ").encode()
forged = replace_once(genuine, b"\x17\x0d" + utc(T), b"\x17\x0d" + utc(T + datetime.timedelta(minutes=2)))
forged = replace_once(forged, b"\x02\x02\x10\x01", b"\x02\x02\x10\x03")
with open(os.path.join(out, "inta_forged.crl"), "wb") as f:
    f.write(forged)
crl("inta_upper.crl", name([O("OVIK ORG")], [CN("OVIK INT")]), inta_key, T, [entry(0x1001)])
crl("inta_spaces.crl", name([O("Ovik  Org ")], [CN(" ovik int")]), inta_key, T, [entry(0x1001)])
crl("inta_printable.crl", name([O(k=_ASN1Type.PrintableString)], [CN(k=_ASN1Type.PrintableString)]), inta_key, T,
    [entry(0x1001)])
unread = x509.UnrecognizedExtension(ObjectIdentifier("1.2.3.4"), b"\x05\x00")
crl("inta_critentry.crl", INT_NAME, inta_key, T, [entry(0x9999, [(unread, True)])])
indirect = x509.IssuingDistributionPoint(None, None, False, False, None, True, False)
other = x509.CertificateIssuer([x509.DirectoryName(name([O()], [CN("Ovik Other")]))])
back = x509.CertificateIssuer([x509.DirectoryName(INT_NAME)])
crl("inta_indirect.crl", INT_NAME, inta_key, T, [entry(0x1002, [(other, True)]), entry(0x1001)], indirect)
uri = x509.CertificateIssuer([x509.UniformResourceIdentifier("http://other.ovik.test/")])
crl("inta_uri_issuer.crl", INT_NAME, inta_key, T, [entry(0x9999, [(uri, True)]), entry(0x1001)])
crl("inta_empty_issuer.crl", INT_NAME, inta_key, T,
    [entry(0x9999, [(x509.CertificateIssuer([]), True)]), entry(0x1001)])
uri_and_ca = x509.CertificateIssuer([x509.UniformResourceIdentifier("http://other.ovik.test/"),
                                     x509.DirectoryName(INT_NAME)])
crl("inta_dir_uri_issuer.crl", INT_NAME, inta_key, T, [entry(0x1001, [(uri_and_ca, True)])])
crl("inta_indirect_back.crl", INT_NAME, inta_key, T, [entry(0x1002, [(other, True)]), entry(0x1001, [(back, True)])],
    indirect)

other_ca_key = lookalike_keys["la_otherroot"]
ee2_key = key()
ee2 = certificate(name([O()], [CN("Ovik Other Signer")]), ee2_key, INT_NAME, other_ca_key, 0x2001, False, root2)
save(ee2, "ee2")
for base, issuer_name, issuer_key, serial in [("planted_byca", INT_NAME, other_ca_key, 0x30),
                                              ("planted_byroot", root2.subject, root2_key, 0x31),
                                              ("planted_byee", ee2.subject, ee2_key, 0x32)]:
    save(certificate(root1.subject, root1_key, issuer_name, issuer_key, serial, True, root2), base)
