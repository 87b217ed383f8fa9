#!/usr/bin/python3
# The peer of pkcs11_sign_bench: N signatures with C_SignInit/C_Sign through
# PyKCS11 on the same token and key. Prints the seconds taken.
import hashlib
import sys
import time

import PyKCS11

module, label, pin, key_id, kind, count = sys.argv[1:7]
lib = PyKCS11.PyKCS11Lib()
lib.load(module)
slot = next(s for s in lib.getSlotList(tokenPresent=True) if lib.getTokenInfo(s).label.strip() == label)
session = lib.openSession(slot)
session.login(pin)
key = session.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY), (PyKCS11.CKA_ID, bytes.fromhex(key_id))])[0]
data = b"a document to be signed" * 40
start = time.perf_counter()
for _ in range(int(count)):
    if kind == "rsa":
        session.sign(key, data, PyKCS11.Mechanism(PyKCS11.CKM_SHA256_RSA_PKCS, None))
    else:
        session.sign(key, hashlib.sha256(data).digest(), PyKCS11.Mechanism(PyKCS11.CKM_ECDSA, None))
print(time.perf_counter() - start)
session.logout()
session.closeSession()
