#!/usr/bin/python3
# UMAC (RFC 4418) written straight from the RFC's pseudo-code with Python
# integers and python3-cryptography's AES, as an independent reference for
# the long-message path (the 128-bit polynomial after 2^17 bytes of L1
# output). It reproduces the RFC's own test vectors in hash_umac.vec.
import struct, sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
def aes(k, b):
    e = Cipher(algorithms.AES(k), modes.ECB()).encryptor(); return e.update(b) + e.finalize()
def kdf(k, idx, n):
    out = b''; i = 1
    while len(out) < n:
        out += aes(k, struct.pack('>QQ', idx, i)); i += 1
    return out[:n]
def nh(key, m):
    t = len(m)//4
    mw = struct.unpack('<%dI' % t, m); kw = struct.unpack('>%dI' % t, key[:4*t])
    y = 0
    for i in range(0, t, 8):
        for j in range(4):
            y += ((mw[i+j]+kw[i+j]) & 0xffffffff) * ((mw[i+j+4]+kw[i+j+4]) & 0xffffffff)
    return y % 2**64
def poly(wb, maxw, k, m):
    p = {64: 2**64-59, 128: 2**128-159}[wb]; off = 2**wb - p; marker = p-1
    y = 1; n = wb//8
    for i in range(0, len(m), n):
        w = int.from_bytes(m[i:i+n], 'big')
        if w >= maxw:
            y = (k*y + marker) % p; y = (k*y + (w - off)) % p
        else:
            y = (k*y + w) % p
    return y
def umac(K, M, N, taglen):
    iters = taglen // 4
    L1 = kdf(K, 1, 1024 + (iters-1)*16); L2 = kdf(K, 2, iters*24); L31 = kdf(K, 3, iters*64); L32 = kdf(K, 4, iters*4)
    Y = b''
    for i in range(iters):
        k1 = L1[16*i:16*i+1024]
        chunks = [M[j:j+1024] for j in range(0, len(M), 1024)] or [b'']
        A = b''
        for c in chunks:
            l = len(c)*8
            if len(c) % 32 or len(c) == 0: c = c + b'\0' * (32 - len(c) % 32)
            A += struct.pack('>Q', (nh(k1, c) + l) % 2**64)
        if len(M) <= 1024:
            B = b'\0'*8 + A
        else:
            k2 = L2[24*i:24*i+24]
            k64 = int.from_bytes(k2[:8], 'big') & 0x01FFFFFF01FFFFFF
            k128 = int.from_bytes(k2[8:], 'big') & 0x01FFFFFF01FFFFFF01FFFFFF01FFFFFF
            if len(A) <= 2**17:
                y = poly(64, 2**64-2**32, k64, A)
            else:
                M2 = A[2**17:] + b'\x80'
                M2 += b'\0' * ((16 - len(M2) % 16) % 16)
                y = poly(64, 2**64-2**32, k64, A[:2**17])
                y = poly(128, 2**128-2**96, k128, y.to_bytes(16, 'big') + M2)
            B = y.to_bytes(16, 'big')
        k31 = L31[64*i:64*i+64]; k32 = L32[4*i:4*i+4]
        y = 0
        for j in range(8):
            y += int.from_bytes(B[2*j:2*j+2], 'big') * (int.from_bytes(k31[8*j:8*j+8], 'big') % (2**36-5))
        y = (y % (2**36-5)) % 2**32
        Y += (y ^ int.from_bytes(k32, 'big')).to_bytes(4, 'big')
    idx = 0
    n = bytearray(N)
    if taglen in (4, 8):
        idx = int.from_bytes(N, 'big') % (16 // taglen); n[-1] ^= idx
    Kp = kdf(K, 0, 16)
    T = aes(Kp, bytes(n) + b'\0'*(16-len(n)))
    pad = T[idx*taglen: idx*taglen+taglen]
    return bytes(a ^ b for a, b in zip(pad, Y)).hex()
if __name__ == "__main__":
    # hash_umac_reference.py KEYHEX NONCEHEX TAGLEN FILE
    key, nonce, taglen, path = bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    print(umac(key, open(path, 'rb').read(), nonce, taglen))
