#!/usr/bin/python3
# Helper of make_signatures_pgp.sh: OpenPGP packets of gpg's exports.
#   pgp_packets.py first-packet FILE   the first packet, whole, in Base64
#   pgp_packets.py secret-pem          stdin: an unprotected secret key export;
#                                      stdout: its RSA or DSA key as PKCS#8 PEM
import base64
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import dsa, rsa


def first_packet(d):
    """(tag, header length, body length) of the packet at the start of d."""
    if d[0] & 0x40:
        n = d[1]
        if n < 192:
            return d[0] & 0x3F, 2, n
        if n < 224:
            return d[0] & 0x3F, 3, ((n - 192) << 8) + d[2] + 192
        return d[0] & 0x3F, 6, int.from_bytes(d[2:6], "big")
    h = 1 + (1 << (d[0] & 3))
    return (d[0] >> 2) & 0x0F, h, int.from_bytes(d[1:h], "big")


def secret_pem(d):
    tag, h, n = first_packet(d)
    assert tag == 5
    body = d[h:h + n]
    assert body[0] == 4
    pos = [6]

    def mpi():
        bits = int.from_bytes(body[pos[0]:pos[0] + 2], "big")
        size = (bits + 7) // 8
        v = int.from_bytes(body[pos[0] + 2:pos[0] + 2 + size], "big")
        pos[0] += 2 + size
        return v

    if body[5] == 1:
        n_, e = mpi(), mpi()
        assert body[pos[0]] == 0  # not protected
        pos[0] += 1
        d_, p, q, _ = mpi(), mpi(), mpi(), mpi()
        key = rsa.RSAPrivateNumbers(p, q, d_, rsa.rsa_crt_dmp1(d_, p), rsa.rsa_crt_dmq1(d_, q),
                                    rsa.rsa_crt_iqmp(p, q), rsa.RSAPublicNumbers(e, n_)).private_key()
    else:
        assert body[5] == 17
        p, q, g, y = mpi(), mpi(), mpi(), mpi()
        assert body[pos[0]] == 0
        pos[0] += 1
        x = mpi()
        key = dsa.DSAPrivateNumbers(x, dsa.DSAPublicNumbers(y, dsa.DSAParameterNumbers(p, q, g))).private_key()
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


if sys.argv[1] == "first-packet":
    d = open(sys.argv[2], "rb").read()
    _, h, n = first_packet(d)
    print(base64.b64encode(d[:h + n]).decode())
else:
    sys.stdout.buffer.write(secret_pem(sys.stdin.buffer.read()))
