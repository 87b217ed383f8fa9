#!/usr/bin/env python3
# Makes the RSA fixtures whose primes split the modulus unevenly (PKCS#1
# RSAPrivateKey DER), as genuine signers make them: primes drawn by openssl,
# two-prime keys built by the Python cryptography package, multi-prime keys
# (which it does not make) written here. openssl's key check accepts every
# rsa_unbalanced_* key; it refuses the rsa_overcount_* keys, sound keys with
# more primes than it allows for their size ("invalid multi prime key").
# Run from this folder; rerunning replaces them.
import subprocess
from math import gcd
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

E = 65537


def prime(bits):
    while True:
        p = int(subprocess.check_output(['openssl', 'prime', '-generate', '-bits', str(bits)]))
        if gcd(E, p - 1) == 1:
            return p


def primes(bits):
    while True:
        ps = [prime(b) for b in bits]
        n = 1
        for p in ps:
            n *= p
        if n.bit_length() == sum(bits) and len(set(ps)) == len(ps):
            return ps, n


def two_prime(pb, qb):
    (p, q), n = primes([pb, qb])
    d = pow(E, -1, (p - 1) * (q - 1) // gcd(p - 1, q - 1))
    key = rsa.RSAPrivateNumbers(p, q, d, d % (p - 1), d % (q - 1), pow(q, -1, p),
                                rsa.RSAPublicNumbers(E, n)).private_key()
    return key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.TraditionalOpenSSL,
                             serialization.NoEncryption())


def der_len(n):
    if n < 128:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, 'big')
    return bytes([0x80 | len(b)]) + b


def integer(v):
    b = v.to_bytes(v.bit_length() // 8 + 1, 'big')
    return b'\x02' + der_len(len(b)) + b


def seq(*items):
    body = b''.join(items)
    return b'\x30' + der_len(len(body)) + body


# RSAPrivateKey version 1 with otherPrimeInfos, as openssl writes it.
def multi_prime(bits):
    ps, n = primes(bits)
    lam = 1
    for r in ps:
        lam = lam * (r - 1) // gcd(lam, r - 1)
    d = pow(E, -1, lam)
    p, q = ps[0], ps[1]
    infos, before = [], p * q
    for r in ps[2:]:
        infos.append(seq(integer(r), integer(d % (r - 1)), integer(pow(before, -1, r))))
        before *= r
    return seq(integer(1), integer(n), integer(E), integer(d), integer(p), integer(q), integer(d % (p - 1)),
               integer(d % (q - 1)), integer(pow(q, -1, p)), seq(*infos))


KEYS = {
    # The splits of a 2,048-bit and of a 3,072-bit modulus.
    'rsa_unbalanced_720_1328.der': lambda: two_prime(720, 1328),
    'rsa_unbalanced_683_1365.der': lambda: two_prime(683, 1365),
    'rsa_unbalanced_512_1536.der': lambda: two_prime(512, 1536),
    'rsa_unbalanced_128_1920.der': lambda: two_prime(128, 1920),
    'rsa_unbalanced_1024_2048.der': lambda: two_prime(1024, 2048),
    # Three primes, the most openssl allows at 1,024 bits.
    'rsa_unbalanced_512_256_256.der': lambda: multi_prime([512, 256, 256]),
    # More primes than openssl allows at 768 and 1,024 bits.
    'rsa_overcount_3x256.der': lambda: multi_prime([256, 256, 256]),
    'rsa_overcount_5_primes_1024.der': lambda: multi_prime([512, 128, 128, 128, 128]),
}

for name, make in KEYS.items():
    with open(name, 'wb') as f:
        f.write(make())
