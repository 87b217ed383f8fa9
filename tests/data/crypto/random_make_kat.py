#!/usr/bin/python3
"""Known answers of the random generator, written to random_kat.vec.

[Fortuna]: a generator re-keyed by Reseed(Seed) (key = SHA-256(Seed), the
counter then stands at 2) serves the requests in order. Each request is
AES-256-ECB over the 128-bit little-endian counters, in chunks of at most
1 MiB, each chunk followed by two more blocks that become the new key.
[FortunaMix]: after Reseed(Seed), MixSeed(Mix) makes the key
SHA-256(old key || Mix) and the counter 3.
[ElRandomSeed]: what 48 bytes would be were TElRandom::Seed with 64 bytes
to key Fortuna with their SHA-256 alone at counter 3; the generator's own
key goes into the new one, so it must not give them.
[Legacy]: the RC4-style engine keyed from the seed by the shifted-byte
expansion.
"""
import hashlib
import os

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


class Fortuna:
    def __init__(self, key, counter):
        self.key, self.counter = key, counter

    def blocks(self, n):
        data = b"".join((self.counter + i).to_bytes(16, "little") for i in range(n))
        self.counter += n
        enc = Cipher(algorithms.AES(self.key), modes.ECB()).encryptor()
        return enc.update(data) + enc.finalize()

    def generate(self, count):
        out = b""
        while count > 0:
            chunk = min(count, 1048576)
            out += self.blocks((chunk + 15) // 16)[:chunk]
            self.key = self.blocks(2)
            count -= chunk
        return out


def legacy(seed, count):
    s = list(range(256))
    k, p, sh = [], 0, 0
    for _ in range(256):
        k.append((seed[p] >> sh) & 0xFF)
        sh += 1
        if sh == 4:
            sh, p = 0, (p + 1) % len(seed)
    j = 0
    for i in range(256):
        j = (j + s[i] + k[i]) % 256
        s[i], s[j] = s[j], s[i]
    i = j = 0
    out = bytearray()
    for _ in range(count):
        i = (i + 1) % 256
        j = (j + s[i]) % 256
        s[i], s[j] = s[j], s[i]
        out.append(s[(s[i] + s[j]) % 256])
    return bytes(out)


def main():
    lines = ["# Made by random_make_kat.py; do not edit.", "", "[Fortuna]"]
    for seed in (b"ovik fortuna known answers", bytes(range(64))):
        f = Fortuna(hashlib.sha256(seed).digest(), 2)
        lines.append("Seed = " + seed.hex())
        for count in (0, 1, 16, 33, 1048577, 5):
            out = f.generate(count)
            if count > 64:
                lines.append("Count = %d" % count)
                lines.append("OutSHA256 = " + hashlib.sha256(out).hexdigest())
            else:
                lines.append("Count = %d" % count)
                lines.append("Out = " + out.hex())
        lines.append("")
    lines.append("[FortunaMix]")
    seed, mix = b"ovik fortuna old key", bytes(range(100, 164))
    lines.append("Seed = " + seed.hex())
    lines.append("Mix = " + mix.hex())
    key = hashlib.sha256(hashlib.sha256(seed).digest() + mix).digest()
    lines.append("Out = " + Fortuna(key, 3).generate(48).hex())
    lines.append("")
    lines.append("[ElRandomSeed]")
    seed = bytes((7 * i + 3) % 256 for i in range(64))
    lines.append("Seed = " + seed.hex())
    lines.append("Out = " + Fortuna(hashlib.sha256(seed).digest(), 3).generate(48).hex())
    lines.append("")
    lines.append("[Legacy]")
    for seed in (b"\x01\x02\x03\x04", b"legacy engine seed text"):
        lines.append("Seed = " + seed.hex())
        lines.append("Out = " + legacy(seed, 40).hex())
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "random_kat.vec")
    with open(path, "w") as fh:
        fh.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
