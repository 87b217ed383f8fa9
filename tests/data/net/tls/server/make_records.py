#!/usr/bin/python3
# Makes records.txt: records protected by python3-cryptography from fixed
# secrets, independent of the library. Run with Debian's /usr/bin/python3.
# "make_records.py open-cbc SEQ HEX" instead prints the plaintext (hex) of a
# record the server protected with RSA_AES128_SHA under the same secrets,
# or "bad" when its MAC or padding does not check; its IV is random, so
# the test hands each record over.
import hashlib, hmac, sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305

MASTER = bytes(range(0x30, 0x60))
CRAND = bytes(range(0x00, 0x20))
SRAND = bytes(range(0x80, 0xa0))
PLAIN = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
REPLY = b"HTTP/1.1 200 OK\r\n\r\n"

def p_hash(h, secret, seed, n):
    out, a = b"", seed
    while len(out) < n:
        a = hmac.new(secret, a, h).digest()
        out += hmac.new(secret, a + seed, h).digest()
    return out[:n]

def prf(secret, label, seed, n):
    return p_hash(hashlib.sha256, secret, label + seed, n)

def key_block(mac, key, iv):
    kb = prf(MASTER, b"key expansion", SRAND + CRAND, 2 * (mac + key + iv))
    parts, o = [], 0
    for n in (mac, mac, key, key, iv, iv):
        parts.append(kb[o:o + n]); o += n
    return parts  # client MAC, server MAC, client key, server key, client IV, server IV

def hdr(t, n):
    return bytes([t, 3, 3, n >> 8, n & 255])

def aad(seq, t, n):
    return seq.to_bytes(8, "big") + bytes([t, 3, 3, n >> 8, n & 255])

lines = []

# RSA_AES128_SHA, TLS 1.2: MAC then encrypt, explicit IV.
cm, sm, ck, sk, _, _ = key_block(20, 16, 16)
mac = hmac.new(cm, aad(0, 23, len(PLAIN)) + PLAIN, hashlib.sha1).digest()
body = PLAIN + mac
pad = 16 - (len(body) + 1) % 16
body += bytes([pad]) * (pad + 1)
iv = bytes([0x11]) * 16
ct = Cipher(algorithms.AES(ck), modes.CBC(iv)).encryptor()
body = iv + ct.update(body) + ct.finalize()
lines.append(("RSA_AES128_SHA", hdr(23, len(body)) + body, None))

# RSA_AES128_GCM_SHA256: 4-byte fixed IV and an 8-byte explicit nonce.
_, _, ck, sk, civ, siv = key_block(0, 16, 4)
explicit = bytes([0x22]) * 8
ct = AESGCM(ck).encrypt(civ + explicit, PLAIN, aad(0, 23, len(PLAIN)))
# The server's explicit nonce is its sequence number.
rct = AESGCM(sk).encrypt(siv + bytes(8), REPLY, aad(0, 23, len(REPLY)))
lines.append(("RSA_AES128_GCM_SHA256", hdr(23, 8 + len(ct)) + explicit + ct, hdr(23, 8 + len(rct)) + bytes(8) + rct))

# ECDHE_RSA_CHACHA20_POLY1305_SHA256: nonce is the IV XOR the sequence.
def xor_nonce(iv, seq):
    s = seq.to_bytes(12, "big")
    return bytes(a ^ b for a, b in zip(iv, s))
_, _, ck, sk, civ, siv = key_block(0, 32, 12)
ct = ChaCha20Poly1305(ck).encrypt(xor_nonce(civ, 0), PLAIN, aad(0, 23, len(PLAIN)))
rct = ChaCha20Poly1305(sk).encrypt(xor_nonce(siv, 0), REPLY, aad(0, 23, len(REPLY)))
lines.append(("ECDHE_RSA_CHACHA20_POLY1305_SHA256", hdr(23, len(ct)) + ct, hdr(23, len(rct)) + rct))

# TLS 1.3, TLS_AES_128_GCM_SHA256, keys from two traffic secrets.
def hkdf_expand_label(secret, label, n, context=b""):
    info = n.to_bytes(2, "big") + bytes([6 + len(label)]) + b"tls13 " + label + bytes([len(context)]) + context
    out, t, i = b"", b"", 1
    while len(out) < n:
        t = hmac.new(secret, t + info + bytes([i]), hashlib.sha256).digest()
        out += t; i += 1
    return out[:n]
cts = bytes(range(0x40, 0x60))  # client application traffic secret
sts = bytes(range(0x60, 0x80))  # server application traffic secret
def tls13(secret, plain, pad):
    key, iv = hkdf_expand_label(secret, b"key", 16), hkdf_expand_label(secret, b"iv", 12)
    inner = plain + b"\x17" + b"\x00" * pad
    n = len(inner) + 16
    return hdr(23, n) + AESGCM(key).encrypt(xor_nonce(iv, 0), inner, hdr(23, n))
lines.append(("TLS13_AES128_GCM_SHA256", tls13(cts, PLAIN, 5), tls13(sts, REPLY, 0)))

# Keying-material exporters (RFC 5705 over the TLS 1.2 PRF, RFC 8446 7.5).
LABEL = b"EXPERIMENTAL ovik"
ekm12 = prf(MASTER, LABEL, CRAND + SRAND, 20)
ekm12ctx = prf(MASTER, LABEL, CRAND + SRAND + b"\x00\x01\x07", 20)
ems = bytes(range(0xa0, 0xc0))
sha = lambda m: hashlib.sha256(m).digest()
derived = hkdf_expand_label(ems, LABEL, 32, sha(b""))
ekm13 = hkdf_expand_label(derived, b"exporter", 20, sha(b"\x07"))

def open_cbc(seq, record):
    _, sm, _, sk, _, _ = key_block(20, 16, 16)
    if record[:3] != b"\x17\x03\x03" or int.from_bytes(record[3:5], "big") != len(record) - 5:
        return None
    body = record[5:]
    if len(body) < 16 + 32 or len(body) % 16:
        return None
    dec = Cipher(algorithms.AES(sk), modes.CBC(body[:16])).decryptor()
    text = dec.update(body[16:]) + dec.finalize()
    pad = text[-1]
    if pad + 1 + 20 > len(text) or text[-pad - 1:] != bytes([pad]) * (pad + 1):
        return None
    plain, mac = text[:-pad - 1 - 20], text[-pad - 1 - 20:-pad - 1]
    want = hmac.new(sm, aad(seq, 23, len(plain)) + plain, hashlib.sha1).digest()
    return plain if hmac.compare_digest(mac, want) else None

if len(sys.argv) == 4 and sys.argv[1] == "open-cbc":
    plain = open_cbc(int(sys.argv[2]), bytes.fromhex(sys.argv[3]))
    print(plain.hex() if plain is not None else "bad")
    sys.exit(0)

with open("records.txt", "w") as f:
    f.write("# made by make_records.py; master, randoms and traffic secrets are fixed there\n")
    f.write("Master = %s\nClientRandom = %s\nServerRandom = %s\n" % (MASTER.hex(), CRAND.hex(), SRAND.hex()))
    f.write("ClientTraffic = %s\nServerTraffic = %s\n" % (cts.hex(), sts.hex()))
    f.write("Plain = %s\nReply = %s\n" % (PLAIN.hex(), REPLY.hex()))
    f.write("ExporterLabel = %s\nExporter12 = %s\nExporter12Context07 = %s\n" % (LABEL.hex(), ekm12.hex(), ekm12ctx.hex()))
    f.write("ExporterMaster13 = %s\nExporter13Context07 = %s\n" % (ems.hex(), ekm13.hex()))
    for name, rec, reply in lines:
        f.write("\n[%s]\nClientRecord = %s\n" % (name, rec.hex()))
        if reply: f.write("ServerRecord = %s\n" % reply.hex())
