#!/usr/bin/python3
"""Bleichenbacher's exponent-3 signature forgery against lenient PKCS#1 v1.5
checkers, for SHA-256 of a message: a cube root whose cube starts
00 01 FF 00 and then (a) carries the DigestInfo followed by garbage, or
(b) garbage followed by the DigestInfo at the very end. Writes
rsa_forged_msg.bin, rsa_e3_forgery_tail.bin and rsa_e3_forgery_middle.bin."""
import hashlib
import sys

from cryptography.hazmat.primitives.serialization import load_der_private_key

key = load_der_private_key(open(sys.argv[1], 'rb').read(), password=None)
n = key.public_key().public_numbers().n
k = (n.bit_length() + 7) // 8
PREFIX = bytes.fromhex('3031300d060960864801650304020105000420')


def icbrt(x):
    lo, hi = 0, 1 << ((x.bit_length() + 2) // 3 + 1)
    while lo < hi:
        mid = (lo + hi) // 2
        if mid ** 3 < x:
            lo = mid + 1
        else:
            hi = mid
    return lo


# A message whose digest ends in an odd byte, so that a cube root modulo
# 2^(8 len) of the DigestInfo exists.
i = 0
while True:
    msg = b'ovik forged message %d' % i
    digest = hashlib.sha256(msg).digest()
    if digest[-1] & 1:
        break
    i += 1
info = PREFIX + digest
open('rsa_forged_msg.bin', 'wb').write(msg)

# (a) garbage after the DigestInfo.
head = b'\x00\x01\xff\x00' + info
target = int.from_bytes(head + b'\x00' * (k - len(head)), 'big')
s = icbrt(target)
block = (s ** 3).to_bytes(k, 'big')
assert block.startswith(head) and s ** 3 < n
open('rsa_e3_forgery_tail.bin', 'wb').write(s.to_bytes(k, 'big'))

# (b) garbage between 00 01 FF 00 and the DigestInfo at the end.
bits = 8 * len(info)
suffix = int.from_bytes(info, 'big')
low = 1
for b in range(1, bits):  # Hensel lifting of a cube root modulo 2^bits
    if (low ** 3 - suffix) & ((1 << (b + 1)) - 1):
        low |= 1 << b
assert (low ** 3 - suffix) % (1 << bits) == 0
top = icbrt(int.from_bytes(b'\x00\x01\xff\x00' + b'\x00' * (k - 4), 'big') + (1 << (8 * (k - 4) - 1)))
s = ((top >> bits) << bits) | low
block = (s ** 3).to_bytes(k, 'big')
assert block.startswith(b'\x00\x01\xff\x00') and block.endswith(info) and s ** 3 < n
open('rsa_e3_forgery_middle.bin', 'wb').write(s.to_bytes(k, 'big'))
