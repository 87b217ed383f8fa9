#!/usr/bin/python3
# Makes a DSA key pair on a token with C_GenerateKeyPair from domain values
# of its own (pkcs11-tool cannot make DSA keys), and writes the public key as
# a SubjectPublicKeyInfo for openssl.
# Usage: make_dsa_key.py MODULE PIN ID-HEX OUT.der   (token label "ovik")
import sys

import PyKCS11
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import dsa


def big(n):
    return list(n.to_bytes((n.bit_length() + 7) // 8, "big"))


module, pin, key_id, out = sys.argv[1:5]
lib = PyKCS11.PyKCS11Lib()
lib.load(module)
slot = next(s for s in lib.getSlotList(tokenPresent=True) if lib.getTokenInfo(s).label.strip() == "ovik")
session = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
session.login(pin)
domain = dsa.generate_parameters(key_size=1024).parameter_numbers()
ident = list(bytes.fromhex(key_id))
public_template = [
    (PyKCS11.CKA_TOKEN, True), (PyKCS11.CKA_VERIFY, True), (PyKCS11.CKA_ID, ident),
    (PyKCS11.CKA_PRIME, big(domain.p)), (PyKCS11.CKA_SUBPRIME, big(domain.q)), (PyKCS11.CKA_BASE, big(domain.g)),
]
private_template = [
    (PyKCS11.CKA_TOKEN, True), (PyKCS11.CKA_PRIVATE, True), (PyKCS11.CKA_SIGN, True), (PyKCS11.CKA_ID, ident),
    (PyKCS11.CKA_SENSITIVE, True),
]
public, _ = session.generateKeyPair(public_template, private_template,
                                    PyKCS11.Mechanism(PyKCS11.CKM_DSA_KEY_PAIR_GEN, None))
y = int.from_bytes(bytes(session.getAttributeValue(public, [PyKCS11.CKA_VALUE])[0]), "big")
key = dsa.DSAPublicNumbers(y, domain).public_key()
with open(out, "wb") as f:
    f.write(key.public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo))
session.logout()
session.closeSession()
