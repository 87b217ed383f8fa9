#!/usr/bin/env python3
# One SRP-6a exchange as RFC 5054 2.6 defines it, computed with Python's own
# integers and hashlib: N is the ffdhe2048 prime of RFC 7919, g = 2, and
# the client's exponent a and the server's b are fixed. Writes srp.vec.
import hashlib

N = int(
    "FFFFFFFFFFFFFFFFADF85458A2BB4A9AAFDC5620273D3CF1D8B9C583CE2D3695A9E13641146433FBCC939DCE249B3EF9"
    "7D2FE363630C75D8F681B202AEC4617AD3DF1ED5D5FD65612433F51F5F066ED0856365553DED1AF3B557135E7F57C935"
    "984F0C70E0E68B77E2A689DAF3EFE8721DF158A136ADE73530ACCA4F483A797ABC0AB182B324FB61D108A94BB2C8E3FB"
    "B96ADAB760D7F4681D4F42A3DE394DF4AE56EDE76372BB190B07A7C8EE0A6D709E02FCE1CDF7E2ECC03404CD28342F61"
    "9172FE9CE98583FF8E4F1232EEF28183C3FE3B1B4C6FAD733BB5FCBC2EC22005C58EF1837D1683B2C6F34A26C1B2EFFA"
    "886B423861285C97FFFFFFFFFFFFFFFF", 16)
g = 2
size = (N.bit_length() + 7) // 8
user, password = b"alice", b"password123"
salt = bytes.fromhex("BEB25379D1A8581EB5A727673A2441EE")
a = int("60975527035CF2AD1989806F0407210BC81EDC04E2762A56AFD529DDDA2D4393", 16)
b = int("E487CB59D31AC550471E81F00F6928E01DDA08E974A004F49E61F5D105284D20", 16)


def h(*parts):
    return int.from_bytes(hashlib.sha1(b"".join(parts)).digest(), "big")


def pad(v):
    return v.to_bytes(size, "big")


x = h(salt, hashlib.sha1(user + b":" + password).digest())
k = h(pad(N), pad(g))
v = pow(g, x, N)
A = pow(g, a, N)
B = (k * v + pow(g, b, N)) % N
u = h(pad(A), pad(B))
S = pow((B - k * pow(g, x, N)) % N, a + u * x, N)
assert S == pow(A * pow(v, u, N), b, N)
with open("srp.vec", "w") as f:
    f.write("# written by make_srp_vector.py\n")
    for name, value in (("N", N.to_bytes(size, "big")), ("g", bytes([g])), ("User", user), ("Password", password),
                        ("Salt", salt), ("a", a.to_bytes(32, "big")), ("b", b.to_bytes(32, "big")),
                        ("Verifier", pad(v)), ("B", B.to_bytes(size, "big")),
                        ("A", pad(A)), ("Premaster", S.to_bytes((S.bit_length() + 7) // 8, "big"))):
        f.write(f"{name} = {value.hex().upper()}\n")
