#!/usr/bin/python3
# AES-GCM for the AuthEnvelopedData tests, independent of the code under test.
#   seal KEY.pem ENCKEY_HEX NONCE_HEX CONTENT_FILE AAD_HEX  -> ciphertext||tag in hex
#   open KEY.pem MESSAGE.der                                -> the content
# "open" reads the message with its own DER walker and authenticates the
# authAttrs element as written (RFC 5083: its DER with a SET tag).
import sys
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def key_of(path, enc):
    key = serialization.load_pem_private_key(open(path, "rb").read(), None)
    return key.decrypt(enc, padding.PKCS1v15())


def children(buf):
    out, i = [], 0
    while i < len(buf):
        tag, n = buf[i], buf[i + 1]
        j = i + 2
        if n & 0x80:
            k = n & 0x7F
            n = int.from_bytes(buf[j:j + k], "big")
            j += k
        out.append((tag, buf[j:j + n], buf[i:j + n]))
        i = j + n
    return out


if sys.argv[1] == "seal":
    cek = key_of(sys.argv[2], bytes.fromhex(sys.argv[3]))
    out = AESGCM(cek).encrypt(bytes.fromhex(sys.argv[4]), open(sys.argv[5], "rb").read(), bytes.fromhex(sys.argv[6]))
    print(out.hex())
else:
    ci = children(open(sys.argv[3], "rb").read())[0][1]
    aed = children(children(children(ci)[1][1])[0][1])
    ktri = children(children(aed[1][1])[0][1])
    eci = children(aed[2][1])
    nonce = children(children(eci[1][1])[1][1])[0][1]
    auth = [c for c in aed if c[0] == 0xA1]
    aad = b"\x31" + auth[0][2][1:] if auth else b""
    mac = [c for c in aed if c[0] == 0x04][0][1]
    cek = key_of(sys.argv[2], ktri[3][1])
    sys.stdout.buffer.write(AESGCM(cek).decrypt(nonce, eci[2][1] + mac, aad))
