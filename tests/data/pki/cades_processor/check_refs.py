#!/usr/bin/python3
"""Reads the complete certificate and revocation references of a CAdES
signature's first signer with asn1crypto and compares them with the
certificates, CRLs and OCSP answers given.

usage: check_refs.py SIGNED.der [--cert F.pem]... [--crl F.pem]... [--ocsp F.der]...
Prints one line per reference and "refs ok" when every reference matches
a given object; exits 1 otherwise.
"""
import hashlib
import sys

from asn1crypto import cms, core, crl, ocsp, pem, x509

CERT_REFS = "1.2.840.113549.1.9.16.2.21"
REV_REFS = "1.2.840.113549.1.9.16.2.22"


class OtherHashAlgAndValue(core.Sequence):
    _fields = [("hash_algorithm", cms.DigestAlgorithm), ("hash_value", core.OctetString)]


class OtherHash(core.Choice):
    _alternatives = [("sha1", core.OctetString), ("other", OtherHashAlgAndValue)]


class OtherCertID(core.Sequence):
    _fields = [("hash", OtherHash), ("issuer_serial", cms.IssuerSerial, {"optional": True})]


class CompleteCertificateRefs(core.SequenceOf):
    _child_spec = OtherCertID


class CrlIdentifier(core.Sequence):
    _fields = [("issuer", x509.Name), ("issued_time", core.UTCTime),
               ("crl_number", core.Integer, {"optional": True})]


class CrlValidatedID(core.Sequence):
    _fields = [("hash", OtherHash), ("identifier", CrlIdentifier, {"optional": True})]


class CRLListID(core.Sequence):
    _fields = [("crls", core.SequenceOf, {"spec": CrlValidatedID})]


class OcspIdentifier(core.Sequence):
    _fields = [("responder_id", ocsp.ResponderId), ("produced_at", core.GeneralizedTime)]


class OcspResponsesID(core.Sequence):
    _fields = [("identifier", OcspIdentifier), ("hash", OtherHash, {"optional": True})]


class OcspListID(core.Sequence):
    _fields = [("responses", core.SequenceOf, {"spec": OcspResponsesID})]


class CrlOcspRef(core.Sequence):
    _fields = [
        ("crlids", CRLListID, {"explicit": 0, "optional": True}),
        ("ocspids", OcspListID, {"explicit": 1, "optional": True}),
        ("other", core.Any, {"explicit": 2, "optional": True}),
    ]


class CompleteRevocationRefs(core.SequenceOf):
    _child_spec = CrlOcspRef


def der(path):
    data = open(path, "rb").read()
    if pem.detect(data):
        data = pem.unarmor(data)[2]
    return data


def hash_matches(h, data):
    if h.name == "sha1":
        return h.chosen.native == hashlib.sha1(data).digest()
    name = h.chosen["hash_algorithm"]["algorithm"].native
    return h.chosen["hash_value"].native == hashlib.new(name, data).digest()


def main(argv):
    certs, crls, answers = [], [], []
    args = argv[2:]
    for flag, value in zip(args[::2], args[1::2]):
        {"--cert": certs, "--crl": crls, "--ocsp": answers}[flag].append(der(value))
    info = cms.ContentInfo.load(open(argv[1], "rb").read())
    signer = info["content"]["signer_infos"][0]
    attrs = {a["type"].dotted: a["values"][0] for a in signer["unsigned_attrs"]} if signer["unsigned_attrs"] else {}
    ok = True
    if CERT_REFS in attrs:
        for ref in CompleteCertificateRefs.load(attrs[CERT_REFS].dump()):
            hit = any(hash_matches(ref["hash"], c) for c in certs)
            print("cert-ref", "ok" if hit else "unmatched")
            ok = ok and hit
    if REV_REFS not in attrs:
        print("no revocation references")
        return 1
    for ref in CompleteRevocationRefs.load(attrs[REV_REFS].dump()):
        if ref["crlids"].native is not None:
            for c in ref["crlids"]["crls"]:
                hit = any(hash_matches(c["hash"], x) for x in crls)
                print("crl-ref", "ok" if hit else "unmatched")
                ok = ok and hit
        if ref["ocspids"].native is not None:
            for o in ref["ocspids"]["responses"]:
                ident = o["identifier"]
                hit = False
                for a in answers:
                    basic = ocsp.OCSPResponse.load(a).basic_ocsp_response["tbs_response_data"]
                    same_id = basic["responder_id"].dump() == ident["responder_id"].dump()
                    same_time = basic["produced_at"].native == ident["produced_at"].native
                    same_hash = o["hash"].native is None or hash_matches(o["hash"], a)
                    hit = hit or (same_id and same_time and same_hash)
                print("ocsp-ref", ident["responder_id"].name, ident["produced_at"].native.isoformat(),
                      "ok" if hit else "unmatched")
                ok = ok and hit
    print("refs ok" if ok else "refs differ")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
