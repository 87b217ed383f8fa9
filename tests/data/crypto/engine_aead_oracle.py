#!/usr/bin/python3
# Oracle of the AEAD engine tests: reads lines "gcm|ccm KEY NONCE AAD TEXT TAGLEN"
# (hex fields, "-" for empty) and prints ciphertext || tag in hex, one line
# per case, computed with python3-cryptography.
import sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM, AESCCM
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def h(s):
    return b"" if s == "-" else bytes.fromhex(s)


for line in sys.stdin:
    f = line.split()
    if not f:
        continue
    mode, key, nonce, aad, text, tag = f[0], h(f[1]), h(f[2]), h(f[3]), h(f[4]), int(f[5])
    if mode == "gcm":
        # AESGCM fixes a 16-byte tag; shorter tags are its prefix.
        enc = Cipher(algorithms.AES(key), modes.GCM(nonce, min_tag_length=4)).encryptor()
        enc.authenticate_additional_data(aad)
        out = enc.update(text) + enc.finalize() + enc.tag[:tag]
    elif mode == "ccm":
        out = AESCCM(key, tag_length=tag).encrypt(nonce, text, aad)
    elif mode == "ecb":
        enc = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
        out = enc.update(text) + enc.finalize()
    else:
        raise SystemExit("unknown mode " + mode)
    print(out.hex())
