#!/usr/bin/python3
"""RSASSA-PSS verification (RFC 8017, 8.1.2 and 9.1.2) over any hashlib digest,
as an oracle for the digests openssl does not offer for PSS (BLAKE2).

Usage: rsa_pss_verify.py SPKI.der HASHLIB-NAME SALT-LENGTH DIGEST.bin SIG.bin
Exit status 0 when the signature is valid, 1 otherwise."""
import hashlib
import sys

from cryptography.hazmat.primitives.serialization import load_der_public_key


def main():
    spki, name, salt_len, digest_file, sig_file = sys.argv[1:]
    pub = load_der_public_key(open(spki, "rb").read()).public_numbers()
    n, e = pub.n, pub.e
    m_hash = open(digest_file, "rb").read()
    sig = open(sig_file, "rb").read()
    s_len = int(salt_len)

    def h(data):
        return hashlib.new(name, data).digest()

    def mgf1(seed, length):
        out, counter = b"", 0
        while len(out) < length:
            out += h(seed + counter.to_bytes(4, "big"))
            counter += 1
        return out[:length]

    h_len = len(h(b""))
    mod_bits = n.bit_length()
    k = (mod_bits + 7) // 8
    em_bits = mod_bits - 1
    em_len = (em_bits + 7) // 8
    if len(sig) != k or len(m_hash) != h_len:
        return 1
    s = int.from_bytes(sig, "big")
    if s >= n:
        return 1
    full = pow(s, e, n).to_bytes(k, "big")
    if any(full[: k - em_len]):
        return 1
    em = full[k - em_len :]
    if em_len < h_len + s_len + 2 or em[-1] != 0xBC:
        return 1
    masked_db, hh = em[: em_len - h_len - 1], em[em_len - h_len - 1 : -1]
    top = 8 * em_len - em_bits
    if masked_db[0] >> (8 - top) if top else 0:
        return 1
    db = bytearray(a ^ b for a, b in zip(masked_db, mgf1(hh, em_len - h_len - 1)))
    db[0] &= 0xFF >> top
    zeros = em_len - h_len - s_len - 2
    if any(db[:zeros]) or db[zeros] != 1:
        return 1
    salt = bytes(db[len(db) - s_len :]) if s_len else b""
    return 0 if h(b"\0" * 8 + m_hash + salt) == hh else 1


sys.exit(main())
