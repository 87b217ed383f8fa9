#!/usr/bin/python3
# make_name_pairs.py OUTDIR: for each pair of names below, a self-signed CA
# certificate whose subject is the second name (<pair>_ca.pem) and a
# certificate that names the first as its issuer, signed with the CA's key
# (<pair>_leaf.pem): the chain builds exactly when the two are the same
# name. python3-cryptography.
#   same          O=Ovik Org, CN=Ovik Int            both alike
#   case          O=OVIK ORG, CN=OVIK INT            letter case
#   inner_spaces  CN=Ovik   Int                      inner spaces
#   outer_spaces  CN=" Ovik Int  "                   outer spaces
#   printable     PrintableString against UTF8String
#   bmp           BMPString against UTF8String
#   rdn_order     CN=Ovik Int, O=Ovik Org            RDNs in another order
#   multi_split   one RDN {O, CN} against two RDNs
#   other_value   CN=Ovik Int 2
#   extra_rdn     one RDN more
#   accented      CN=ÉLISE against CN=élise
import datetime
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID
from cryptography.x509.name import _ASN1Type

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
U, P, B = _ASN1Type.UTF8String, _ASN1Type.PrintableString, _ASN1Type.BMPString


def O(v="Ovik Org", k=U):
    return x509.NameAttribute(NameOID.ORGANIZATION_NAME, v, _type=k)


def CN(v="Ovik Int", k=U):
    return x509.NameAttribute(NameOID.COMMON_NAME, v, _type=k)


def name(*rdns):
    return x509.Name([x509.RelativeDistinguishedName(r) for r in rdns])


base = name([O()], [CN()])
pairs = {
    "same": (base, base),
    "case": (name([O("OVIK ORG")], [CN("OVIK INT")]), base),
    "inner_spaces": (name([O()], [CN("Ovik   Int")]), base),
    "outer_spaces": (name([O()], [CN(" Ovik Int  ")]), base),
    "printable": (name([O(k=P)], [CN(k=P)]), base),
    "bmp": (name([O(k=B)], [CN(k=B)]), base),
    "rdn_order": (name([CN()], [O()]), base),
    "multi_split": (name([O(), CN()]), base),
    "other_value": (name([O()], [CN("Ovik Int 2")]), base),
    "extra_rdn": (name([O()], [CN()], [x509.NameAttribute(NameOID.ORGANIZATIONAL_UNIT_NAME, "Unit")]), base),
    "accented": (name([O()], [CN("\u00c9LISE")]), name([O()], [CN("\u00e9lise")])),
}


def write(cert, path):
    with open(path, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))


for pair, (issuer, subject) in pairs.items():
    key = ec.generate_private_key(ec.SECP256R1())
    ski = x509.SubjectKeyIdentifier.from_public_key(key.public_key())
    ca = (x509.CertificateBuilder().subject_name(subject).issuer_name(subject).public_key(key.public_key())
          .serial_number(1).not_valid_before(now - datetime.timedelta(days=1))
          .not_valid_after(now + datetime.timedelta(days=3000))
          .add_extension(x509.BasicConstraints(ca=True, path_length=None), True)
          .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False), True)
          .add_extension(ski, False)
          .sign(key, hashes.SHA256()))
    leaf_key = ec.generate_private_key(ec.SECP256R1())
    leaf = (x509.CertificateBuilder().subject_name(name([CN("Ovik Pair Signer")])).issuer_name(issuer)
            .public_key(leaf_key.public_key()).serial_number(2)
            .not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=3000))
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), True)
            .add_extension(x509.AuthorityKeyIdentifier.from_issuer_subject_key_identifier(ski), False)
            .sign(key, hashes.SHA256()))
    write(ca, os.path.join(out, pair + "_ca.pem"))
    write(leaf, os.path.join(out, pair + "_leaf.pem"))
