#!/usr/bin/python3
"""Oracle for LDAP string preparation, written independently of the C++ code
from Python's Unicode 3.2 database (unicodedata.ucd_3_2_0) and stringprep.

It follows RFC 4518 with the system's deviations: pure ASCII text is left
alone, the case step is the simple lowercase mapping (not case folding),
prohibited code points are removed instead of rejected, and a text of spaces
only becomes one space.

Prints one line per case: input UTF-8 in hex, a tab, the prepared UTF-8 in
hex. Cases: every code point assigned in Unicode 3.2 (surrogates excepted)
on its own and inside a few contexts that exercise composition, reordering
and space handling, then a fixed set of random strings.
"""
import random
import stringprep
import sys
import unicodedata

UCD = unicodedata.ucd_3_2_0

NOTHING = set([0x00AD, 0x1806, 0x034F, 0xFFFC, 0x06DD, 0x070F, 0x180E, 0xFEFF, 0xE0001])
for a, b in [(0x180B, 0x180D), (0xFE00, 0xFE0F), (0x0000, 0x0008), (0x000E, 0x001F),
             (0x007F, 0x0084), (0x0086, 0x009F), (0x200B, 0x200F), (0x202A, 0x202E),
             (0x2060, 0x2063), (0x206A, 0x206F), (0xFFF9, 0xFFFB), (0x1D173, 0x1D17A),
             (0xE0020, 0xE007F)]:
    NOTHING.update(range(a, b + 1))
SPACE = set([0x0085, 0x00A0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000])
SPACE.update(range(0x0009, 0x000E))
SPACE.update(range(0x2000, 0x200B))
assert len(NOTHING) == 214 and len(SPACE) == 24


def lower(c):
    cp = ord(c)
    if cp > 0xFFFF:
        return c
    if cp == 0x0130:
        return 'i'
    low = c.lower()
    # The current database knows mappings that Unicode 3.2 did not have.
    if len(low) != 1 or UCD.category(low) == 'Cn':
        return c
    return low


def prohibited(c):
    return (stringprep.in_table_a1(c) or stringprep.in_table_c3(c) or
            stringprep.in_table_c4(c) or stringprep.in_table_c5(c) or
            stringprep.in_table_c8(c) or c == '\ufffd')


def prepare(s):
    if all(ord(c) < 0x80 for c in s):
        return s
    m = []
    for c in s:
        if ord(c) in NOTHING:
            continue
        m.append(' ' if ord(c) in SPACE else lower(c))
    n = UCD.normalize('NFKC', ''.join(m))
    k = ''.join(c for c in n if not prohibited(c))
    if not k:
        return ''
    core = k.strip(' ')
    if not core:
        return ' '
    words = [w for w in core.split(' ') if w]
    return ' ' + '  '.join(words) + ' '


def main():
    out = sys.stdout
    assigned = [cp for cp in range(0x110000)
                if UCD.category(chr(cp)) not in ('Cn', 'Cs')]
    ordinary = [cp for cp in assigned if UCD.category(chr(cp)) != 'Co']
    cases = [chr(cp) for cp in assigned]
    for cp in ordinary:
        c = chr(cp)
        cases.append('e' + c + '\u0301 x')
        cases.append(c + '\u0327\u0300\u00a0')
        cases.append('\u1100' + c + '\u11a8')
    rnd = random.Random(4518)
    marks = [cp for cp in ordinary if UCD.combining(chr(cp)) or UCD.decomposition(chr(cp))]
    pool = marks + [0x20, 0x3000, 0x41, 0x61, 0xE9, 0x1100, 0x1161, 0x11A8, 0xAC00, 0xAD]
    for _ in range(30000):
        cases.append(''.join(chr(rnd.choice(pool)) for _ in range(rnd.randint(1, 7))))
    for s in cases:
        out.write(s.encode('utf-8').hex() + '\t' + prepare(s).encode('utf-8').hex() + '\n')


if __name__ == '__main__':
    main()
