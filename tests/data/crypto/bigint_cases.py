#!/usr/bin/python3
"""Random long-integer cases with Python's integers as the oracle.

Usage: bigint_cases.py SEED COUNT
Prints one case per line: OP A B [M] EXPECTED, hexadecimal with a leading
"-" for negative values. Sizes are log-uniform up to 24,576 bits with a
share at the top of the range; every result fits 768 32-bit digits.
"""
import math
import random
import sys

MAX_BITS = 24576
OPS = ["add", "sub", "mul", "div", "mod", "modexp", "gcd", "inv", "shl", "shr"]


def h(v):
    return ("-" + format(-v, "x")) if v < 0 else format(v, "x")


def bits(rng, limit):
    if limit <= 1:
        return limit
    if rng.random() < 0.05:
        return limit - rng.randrange(min(limit, 64))
    return max(1, int(2 ** rng.uniform(0, math.log2(limit))))


def num(rng, nbits, signed=False):
    if nbits <= 0:
        return 0
    # Mix dense random values with sparse ones (runs of zero and one bits).
    if rng.random() < 0.2:
        v = (1 << nbits) - 1 if rng.random() < 0.5 else 1 << (nbits - 1)
        v ^= rng.getrandbits(min(nbits, 8))
        v |= 1 << (nbits - 1)
    else:
        v = rng.getrandbits(nbits) | (1 << (nbits - 1))
    if rng.random() < 0.02:
        v = 0
    if signed and rng.random() < 0.5:
        v = -v
    return v


def case(rng, op):
    if op in ("add", "sub"):
        a = num(rng, bits(rng, MAX_BITS - 1), True)
        b = num(rng, bits(rng, MAX_BITS - 1), True)
        return [a, b], a + b if op == "add" else a - b
    if op == "mul":
        ba = bits(rng, MAX_BITS - 1)
        a = num(rng, ba, True)
        b = num(rng, bits(rng, MAX_BITS - ba), True)
        return [a, b], a * b
    if op in ("div", "mod"):
        a = num(rng, bits(rng, MAX_BITS))
        b = 0
        while b == 0:
            b = num(rng, bits(rng, MAX_BITS))
        return [a, b], a // b if op == "div" else a % b
    if op == "modexp":
        mb = bits(rng, MAX_BITS)
        m = 0
        while m == 0:
            m = num(rng, mb)
        if rng.random() < 0.6:
            m |= 1
        a = num(rng, bits(rng, MAX_BITS))
        # Full exponents up to 2048-bit moduli; short ones above, where
        # Python's pow would take seconds per case.
        e = num(rng, bits(rng, mb if mb <= 2048 else 256 if mb <= 8192 else 48))
        return [a, e, m], pow(a, e, m)
    if op == "gcd":
        g = num(rng, bits(rng, 2048)) or 1
        a = (num(rng, bits(rng, MAX_BITS // 2)) or 1) * g
        b = (num(rng, bits(rng, MAX_BITS // 2)) or 1) * g
        return [a, b], math.gcd(a, b)
    if op == "inv":
        while True:
            m = num(rng, bits(rng, MAX_BITS))
            a = num(rng, bits(rng, MAX_BITS))
            if m > 1 and a > 0 and math.gcd(a, m) == 1:
                return [a, m], pow(a, -1, m)
    if op == "shl":
        a = num(rng, bits(rng, MAX_BITS - 64))
        n = rng.randrange(0, MAX_BITS - 64 - a.bit_length() + 1)
        return [a, n], a << n
    if op == "shr":
        a = num(rng, bits(rng, MAX_BITS - 32))
        n = rng.randrange(0, a.bit_length() + 70)
        return [a, n], a >> n
    raise ValueError(op)


FIXED = [
    # Even moduli and zero exponents give what pow() gives.
    ("modexp", [3, 0, 10]), ("modexp", [7, 13, 10]), ("modexp", [12345, 0, 1 << 20]),
    ("modexp", [(1 << 300) + 12345, (1 << 200) + 99, 1 << 20]), ("modexp", [5, 0, 1]),
    ("modexp", [0, 0, 7]), ("modexp", [0, 5, 7]), ("modexp", [2, 1000, 2 ** 1279 - 1]),
    ("modexp", [(1 << 4000) - 1, (1 << 2048) - 1, (1 << 2048) - 159]),
    ("add", [5, -7]), ("sub", [-3, -5]), ("sub", [5, 5]), ("add", [-5, 5]),
    ("mul", [-3, 0]), ("div", [1 << 64, (1 << 32) + (1 << 31)]), ("shr", [1 << 63, 64]),
    ("inv", [3, 7]), ("gcd", [6, 4]),
]


def expected(op, args):
    a = args
    return {
        "add": lambda: a[0] + a[1], "sub": lambda: a[0] - a[1], "mul": lambda: a[0] * a[1],
        "div": lambda: a[0] // a[1], "mod": lambda: a[0] % a[1],
        "modexp": lambda: pow(a[0], a[1], a[2]), "gcd": lambda: math.gcd(a[0], a[1]),
        "inv": lambda: pow(a[0], -1, a[1]), "shl": lambda: a[0] << a[1], "shr": lambda: a[0] >> a[1],
    }[op]()


def main():
    seed, count = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    out = sys.stdout
    for op, args in FIXED:
        out.write(" ".join([op] + [h(v) for v in args] + [h(expected(op, args))]) + "\n")
    for i in range(count):
        op = OPS[i % len(OPS)]
        args, r = case(rng, op)
        out.write(" ".join([op] + [h(v) for v in args] + [h(r)]) + "\n")


if __name__ == "__main__":
    main()
