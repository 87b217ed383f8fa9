#!/usr/bin/env python3
"""Nests countersignatures DEPTH deep under the signer info of bes_signer.der
(each level a copy of that signer info) and writes nested_DEPTH.der.
Usage: make_nested.py DEPTH"""
import sys


def read(b, i):
    tag = b[i]; i += 1
    n = b[i]; i += 1
    if n & 0x80:
        k = n & 0x7F
        n = int.from_bytes(b[i:i + k], 'big'); i += k
    return tag, i, i + n


def children(b, start, end):
    out = []
    while start < end:
        tag, s, e = read(b, start)
        out.append((tag, b[start:e], b[s:e]))
        start = e
    return out


def enc(tag, body):
    n = len(body)
    if n < 0x80:
        return bytes([tag, n]) + body
    l = n.to_bytes((n.bit_length() + 7) // 8, 'big')
    return bytes([tag, 0x80 | len(l)]) + l + body


COUNTERSIGNATURE = bytes.fromhex('06092a864886f70d010906')

depth = int(sys.argv[1])
der = open('bes_signer.der', 'rb').read()
_, s, e = read(der, 0)
ci = children(der, s, e)
_, s0, e0 = read(ci[1][1], 0)
sd_tag, s1, e1 = read(ci[1][1], s0)
sd = children(ci[1][1], s1, e1)
infos = children(sd[-1][2], 0, len(sd[-1][2]))
base = [c[1] for c in children(infos[0][2], 0, len(infos[0][2])) if c[0] != 0xA1]

info = enc(0x30, b''.join(base))
for _ in range(depth):
    attr = enc(0x30, COUNTERSIGNATURE + enc(0x31, info))
    info = enc(0x30, b''.join(base) + enc(0xA1, attr))
sd_body = b''.join(c[1] for c in sd[:-1]) + enc(0x31, info)
out = enc(0x30, ci[0][1] + enc(0xA0, enc(0x30, sd_body)))
open('nested_%d.der' % depth, 'wb').write(out)
