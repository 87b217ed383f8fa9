"""Writes pubsec.pdf: one page whose content stream and /Info /Producer are
AES-256 encrypted under SHA-256(seed + Recipients), and pubsec_key.txt."""
import hashlib
import os
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

content = open(sys.argv[1], "rb").read()
recipient = open(sys.argv[2], "rb").read()
key = hashlib.sha256(content[:20] + recipient).digest()


def aes(plain):
    iv = os.urandom(16)
    pad = 16 - len(plain) % 16
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return iv + enc.update(plain + bytes([pad]) * pad) + enc.finalize()


page = b"BT /F1 24 Tf 72 700 Td (Hello recipient) Tj ET\n"
body = aes(page)
objects = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
    b"<< /Length %d >>\nstream\n" % len(body) + body + b"\nendstream",
    b"<< /Producer <" + aes(b"python").hex().encode() + b"> >>",
    b"<< /Filter /Adobe.PubSec /SubFilter /adbe.pkcs7.s5 /V 5 /Length 256 /CF << /DefaultCryptFilter "
    b"<< /CFM /AESV3 /AuthEvent /DocOpen /Length 256 /Recipients [<" + recipient.hex().encode() + b">] >> >> "
    b"/StmF /DefaultCryptFilter /StrF /DefaultCryptFilter >>",
]
out = b"%PDF-1.7\n"
offsets = []
for i, o in enumerate(objects):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % (i + 1) + o + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f\r\n" % (len(objects) + 1)
for o in offsets:
    out += b"%010d 00000 n\r\n" % o
out += (b"trailer\n<< /Size %d /Root 1 0 R /Info 5 0 R /Encrypt 6 0 R /ID [<00112233445566778899aabbccddeeff> "
        b"<00112233445566778899aabbccddeeff>] >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref))
open("pubsec.pdf", "wb").write(out)
open("pubsec_key.txt", "w").write(key.hex() + "\n")
