#!/usr/bin/python3
"""Opens a PKCS#7 signed-and-enveloped message with asn1crypto and
cryptography only: recovers the content key with the recipient's private
key (RSAES-PKCS1-v1_5 or RSAES-OAEP), decrypts the content and every
signature value, and verifies each signature over its signed attributes.

usage: se_check.py MESSAGE RECIPCERT RECIPKEY CONTENT
Prints "ok" and exits 0 when the content equals CONTENT and all signatures
verify; prints what failed and exits 1 otherwise."""
import sys

from asn1crypto import cms, parser
from cryptography.hazmat.primitives import hashes, padding, serialization
from cryptography.hazmat.primitives.asymmetric import padding as apad
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.x509 import load_pem_x509_certificate, load_der_x509_certificate

HASHES = {"sha1": hashes.SHA1, "sha256": hashes.SHA256, "sha384": hashes.SHA384, "sha512": hashes.SHA512}


def fail(what):
    print(what)
    sys.exit(1)


def encrypted_content(eci):
    """The [0] encryptedContent, primitive or (BER) constructed of OCTET STRINGs."""
    data = eci.contents
    while data:
        cls, method, tag, header, contents, trailer = parser.parse(data)
        data = data[len(header) + len(contents) + len(trailer):]
        if cls == 2 and tag == 0:
            if method == 0:
                return contents
            out = b""
            while contents:
                c = parser.parse(contents)
                if c[2] == 0 and c[0] == 0:
                    break
                out += c[4]
                contents = contents[len(c[3]) + len(c[4]) + len(c[5]):]
            return out
    fail("no encrypted content")


def main():
    message, cert_path, key_path, content_path = sys.argv[1:5]
    info = cms.ContentInfo.load(open(message, "rb").read(), strict=True)
    if info["content_type"].native != "signed_and_enveloped_data":
        fail("not signed and enveloped")
    sed = info["content"]
    rcert = load_pem_x509_certificate(open(cert_path, "rb").read())
    rkey = serialization.load_pem_private_key(open(key_path, "rb").read(), None)
    key = None
    for ri in sed["recipient_infos"]:
        ktri = ri.chosen
        sid = ktri["rid"].chosen
        if sid["serial_number"].native != rcert.serial_number:
            continue
        alg = ktri["key_encryption_algorithm"]
        if alg["algorithm"].native == "rsaes_oaep":
            params = alg["parameters"]
            h = HASHES[params["hash_algorithm"]["algorithm"].native]()
            mh = HASHES[params["mask_gen_algorithm"]["parameters"]["algorithm"].native]()
            key = rkey.decrypt(ktri["encrypted_key"].native, apad.OAEP(apad.MGF1(mh), h, None))
        else:
            key = rkey.decrypt(ktri["encrypted_key"].native, apad.PKCS1v15())
    if key is None:
        fail("no recipient info for the certificate")
    eci = sed["encrypted_content_info"]
    calg = eci["content_encryption_algorithm"]
    name = calg["algorithm"].native
    if name.startswith("aes"):
        algo = algorithms.AES(key)
    elif name == "tripledes_3key":
        algo = algorithms.TripleDES(key)
        if any(bin(b).count("1") % 2 == 0 for b in key):
            fail("triple-DES key without odd parity")
    else:
        fail("cipher not handled here: " + name)
    iv = calg["parameters"].native

    def decrypt(data):
        d = Cipher(algo, modes.CBC(iv)).decryptor()
        padded = d.update(data) + d.finalize()
        u = padding.PKCS7(algo.block_size).unpadder()
        return u.update(padded) + u.finalize()

    plain = decrypt(encrypted_content(eci))
    if plain != open(content_path, "rb").read():
        fail("content differs")
    certs = [load_der_x509_certificate(c.chosen.dump()) for c in sed["certificates"]]
    for si in sed["signer_infos"]:
        serial = si["sid"].chosen["serial_number"].native
        cert = next((c for c in certs if c.serial_number == serial), None)
        if cert is None:
            fail("no signer certificate")
        value = decrypt(si["signature"].native)
        signed = si["signed_attrs"].untag().dump(force=True)
        h = HASHES[si["digest_algorithm"]["algorithm"].native]()
        cert.public_key().verify(value, signed, apad.PKCS1v15(), h)
    print("ok")


if __name__ == "__main__":
    main()
