#!/usr/bin/python3
"""A whole-signature ("pkcs7sig") signing service made of asn1crypto and
cryptography only: signs a content digest it is given into a detached CMS
SignedData (content type, signing time, message digest signed) and writes it.

usage: dc_pkcs7_service.py DIGESTHEX CERT KEY OUT"""
import datetime
import sys

from asn1crypto import algos, cms, x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding


def main():
    digest_hex, cert_path, key_path, out_path = sys.argv[1:5]
    pem = open(cert_path, "rb").read()
    from cryptography.x509 import load_pem_x509_certificate
    crypto_cert = load_pem_x509_certificate(pem)
    cert = x509.Certificate.load(crypto_cert.public_bytes(serialization.Encoding.DER))
    key = serialization.load_pem_private_key(open(key_path, "rb").read(), None)
    attrs = cms.CMSAttributes([
        cms.CMSAttribute({"type": "content_type", "values": ["data"]}),
        cms.CMSAttribute({"type": "signing_time",
                          "values": [cms.Time({"utc_time": datetime.datetime.now(datetime.timezone.utc)})]}),
        cms.CMSAttribute({"type": "message_digest", "values": [bytes.fromhex(digest_hex)]}),
    ])
    signature = key.sign(attrs.dump(), padding.PKCS1v15(), hashes.SHA256())
    signer = cms.SignerInfo({
        "version": "v1",
        "sid": cms.SignerIdentifier({"issuer_and_serial_number": cms.IssuerAndSerialNumber({
            "issuer": cert.issuer, "serial_number": cert.serial_number})}),
        "digest_algorithm": algos.DigestAlgorithm({"algorithm": "sha256"}),
        "signed_attrs": attrs,
        "signature_algorithm": algos.SignedDigestAlgorithm({"algorithm": "rsassa_pkcs1v15"}),
        "signature": signature,
    })
    signed = cms.SignedData({
        "version": "v1",
        "digest_algorithms": [algos.DigestAlgorithm({"algorithm": "sha256"})],
        "encap_content_info": {"content_type": "data"},
        "certificates": [cert],
        "signer_infos": [signer],
    })
    open(out_path, "wb").write(cms.ContentInfo({"content_type": "signed_data", "content": signed}).dump())


if __name__ == "__main__":
    main()
