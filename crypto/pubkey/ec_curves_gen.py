#!/usr/bin/python3
# Writes ec_curve_table.cpp, the named-curve constants. The published values
# are transcribed from `openssl ecparam -param_enc explicit -text` where
# OpenSSL knows the curve (SEC 2, X9.62, RFC 5639); the GOST R 34.10-2001 sets
# (RFC 4357) and the Curve25519/Curve448 rows (RFC 7748) are written here and
# checked for consistency before anything is emitted.
import os, re, subprocess

ROWS = [  # id, name, oid, field: ("p", named) | ("b", named, M, [k...]) | ("n",), kind
    (0x6201, "secp112r1", "1.3.132.0.6", ("p", 0), "sec-r"),
    (0x6202, "secp112r2", "1.3.132.0.7", ("p", 0), "sec-r"),
    (0x6203, "secp128r1", "1.3.132.0.28", ("p", 0), "sec-r"),
    (0x6204, "secp128r2", "1.3.132.0.29", ("p", 0), "sec-r"),
    (0x6205, "secp160k1", "1.3.132.0.9", ("p", 0), "other"),
    (0x6206, "secp160r1", "1.3.132.0.8", ("p", 0), "sec-r"),
    (0x6207, "secp160r2", "1.3.132.0.30", ("p", 0), "sec-r"),
    (0x6208, "secp192k1", "1.3.132.0.31", ("p", 0), "other"),
    (0x6209, "prime192v1", "1.2.840.10045.3.1.1", ("p", 0x6101), "sec-r"),
    (0x620A, "secp224k1", "1.3.132.0.32", ("p", 0), "other"),
    (0x620B, "secp224r1", "1.3.132.0.33", ("p", 0x6102), "sec-r"),
    (0x620C, "secp256k1", "1.3.132.0.10", ("p", 0), "other"),
    (0x620D, "prime256v1", "1.2.840.10045.3.1.7", ("p", 0x6103), "sec-r"),
    (0x620E, "secp384r1", "1.3.132.0.34", ("p", 0x6104), "sec-r"),
    (0x620F, "secp521r1", "1.3.132.0.35", ("p", 0x6105), "sec-r"),
    (0x6210, "sect113r1", "1.3.132.0.4", ("b", 0, 113, [9]), "sec-r"),
    (0x6211, "sect113r2", "1.3.132.0.5", ("b", 0, 113, [9]), "sec-r"),
    (0x6212, "sect131r1", "1.3.132.0.22", ("b", 0, 131, [2, 3, 8]), "sec-r"),
    (0x6213, "sect131r2", "1.3.132.0.23", ("b", 0, 131, [2, 3, 8]), "sec-r"),
    (0x6214, "sect163k1", "1.3.132.0.1", ("b", 0x6106, 163, [3, 6, 7]), "other"),
    (0x6215, "sect163r1", "1.3.132.0.2", ("b", 0x6106, 163, [3, 6, 7]), "sec-r"),
    (0x6216, "sect163r2", "1.3.132.0.15", ("b", 0x6106, 163, [3, 6, 7]), "sec-r"),
    (0x6217, "sect193r1", "1.3.132.0.24", ("b", 0, 193, [15]), "sec-r"),
    (0x6218, "sect193r2", "1.3.132.0.25", ("b", 0, 193, [15]), "sec-r"),
    (0x6219, "sect233k1", "1.3.132.0.26", ("b", 0x6107, 233, [74]), "other"),
    (0x621A, "sect233r1", "1.3.132.0.27", ("b", 0x6107, 233, [74]), "sec-r"),
    (0x621B, "sect239k1", "1.3.132.0.3", ("b", 0, 239, [158]), "other"),
    (0x621C, "sect283k1", "1.3.132.0.16", ("b", 0x6108, 283, [5, 7, 12]), "other"),
    (0x621D, "sect283r1", "1.3.132.0.17", ("b", 0x6108, 283, [5, 7, 12]), "sec-r"),
    (0x621E, "sect409k1", "1.3.132.0.36", ("b", 0x6109, 409, [87]), "other"),
    (0x621F, "sect409r1", "1.3.132.0.37", ("b", 0x6109, 409, [87]), "sec-r"),
    (0x6220, "sect571k1", "1.3.132.0.38", ("b", 0x610A, 571, [2, 5, 10]), "other"),
    (0x6221, "sect571r1", "1.3.132.0.39", ("b", 0x610A, 571, [2, 5, 10]), "sec-r"),
    (0x6222, "prime192v2", "1.2.840.10045.3.1.2", ("p", 0), "x9-v"),
    (0x6223, "prime192v3", "1.2.840.10045.3.1.3", ("p", 0), "x9-v"),
    (0x6224, "prime239v1", "1.2.840.10045.3.1.4", ("p", 0), "x9-v"),
    (0x6225, "prime239v2", "1.2.840.10045.3.1.5", ("p", 0), "x9-v"),
    (0x6226, "prime239v3", "1.2.840.10045.3.1.6", ("p", 0), "x9-v"),
    (0x6227, "c2pnb163v1", "1.2.840.10045.3.0.1", ("b", 0, 163, [1, 2, 8]), "x9-v"),
    (0x6228, "c2pnb163v2", "1.2.840.10045.3.0.2", ("b", 0, 163, [1, 2, 8]), "x9-v"),
    (0x6229, "c2pnb163v3", "1.2.840.10045.3.0.3", ("b", 0, 163, [1, 2, 8]), "x9-v"),
    (0x622A, "c2pnb176w1", "1.2.840.10045.3.0.4", ("b", 0, 176, [1, 2, 43]), "x9-w"),
    (0x622B, "c2tnb191v1", "1.2.840.10045.3.0.5", ("b", 0, 191, [9]), "x9-v"),
    (0x622C, "c2tnb191v2", "1.2.840.10045.3.0.6", ("b", 0, 191, [9]), "x9-v"),
    (0x622D, "c2tnb191v3", "1.2.840.10045.3.0.7", ("b", 0, 191, [9]), "x9-v"),
    (0x622E, "c2onb191v4", "1.2.840.10045.3.0.8", ("n",), ""),
    (0x622F, "c2onb191v5", "1.2.840.10045.3.0.9", ("n",), ""),
    (0x6230, "c2pnb208w1", "1.2.840.10045.3.0.10", ("b", 0, 208, [1, 2, 83]), "x9-w"),
    (0x6231, "c2tnb239v1", "1.2.840.10045.3.0.11", ("b", 0, 239, [36]), "x9-v"),
    (0x6232, "c2tnb239v2", "1.2.840.10045.3.0.12", ("b", 0, 239, [36]), "x9-v"),
    (0x6233, "c2tnb239v3", "1.2.840.10045.3.0.13", ("b", 0, 239, [36]), "x9-v"),
    (0x6234, "c2onb239v4", "1.2.840.10045.3.0.14", ("n",), ""),
    (0x6235, "c2onb239v5", "1.2.840.10045.3.0.15", ("n",), ""),
    (0x6236, "c2pnb272w1", "1.2.840.10045.3.0.16", ("b", 0, 272, [1, 3, 56]), "x9-w"),
    (0x6237, "c2pnb304w1", "1.2.840.10045.3.0.17", ("b", 0, 304, [1, 2, 11]), "x9-w"),
    (0x6238, "c2tnb359v1", "1.2.840.10045.3.0.18", ("b", 0, 359, [68]), "x9-v"),
    (0x6239, "c2pnb368w1", "1.2.840.10045.3.0.19", ("b", 0, 368, [1, 2, 85]), "x9-w"),
    (0x623A, "c2tnb431r1", "1.2.840.10045.3.0.20", ("b", 0, 431, [120]), "x9-w"),
    (0x623B, "GOST-2001-Test", "1.2.643.2.2.35.0", ("p", 0), "other"),
    (0x623C, "GOST-2001-CryptoPro-A", "1.2.643.2.2.35.1", ("p", 0), "other"),
    (0x623D, "GOST-2001-CryptoPro-B", "1.2.643.2.2.35.2", ("p", 0), "other"),
    (0x623E, "GOST-2001-CryptoPro-C", "1.2.643.2.2.35.3", ("p", 0), "other"),
    (0x623F, "GOST-2001-CryptoPro-XchA", "1.2.643.2.2.36.0", ("p", 0), "other"),
    (0x6240, "GOST-2001-CryptoPro-XchB", "1.2.643.2.2.36.1", ("p", 0), "other"),
] + [(0x6241 + i, "brainpoolP%d%s" % (b, t), "1.3.36.3.3.2.8.1.1.%d" % (i + 1), ("p", 0), "other")
     for i, (b, t) in enumerate((b, t) for b in (160, 192, 224, 256, 320, 384, 512) for t in ("r1", "t1"))] + [
    (0x624F, "Wei25519", "1.3.6.1.4.1.11591.15.1", ("p", 0), "other"),
    (0x6250, "Curve448", "1.3.6.1.4.1.11591.15.2", ("p", 0), "other"),
]
ALIASES = {"secp192r1": "prime192v1", "secp256r1": "prime256v1", "c2pnb176v1": "c2pnb176w1"}
OPENSSL_NAME = {"c2pnb176w1": "c2pnb176v1"}

def gost(p, a, b, x, y, n):
    return dict(P=p, A=a, B=b, X=x, Y=y, N=n, H=1, Seed=None)

CPA = gost(2**256 - 617, 2**256 - 620, 0xA6, 1,
           0x8D91E471E0989CDA27DF505A453F2B7635294F2DDF23E3B122ACC99C9E9F1E14,
           0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF6C611070995AD10045841B09B761B893)
CPC = gost(0x9B9F605F5A858107AB1EC85E6B41C8AACF846E86789051D37998F7B9022D759B,
           0x9B9F605F5A858107AB1EC85E6B41C8AACF846E86789051D37998F7B9022D7598, 0x805A, 0,
           0x41ECE55743711A8C3CBF3783CD08C0EE4D4DC440D4641A8F366E550DFDB3BB67,
           0x9B9F605F5A858107AB1EC85E6B41C8AA582CA3511EDDFB74F02F3A6598980BB9)
FIXED = {
    "GOST-2001-Test": gost(0x8000000000000000000000000000000000000000000000000000000000000431, 7,
                           0x5FBFF498AA938CE739B8E022FBAFEF40563F6E6A3472FC2A514C0CE9DAE23B7E, 2,
                           0x08E2A8A0E65147D4BD6316030E16D19C85C97F0A9CA267122B96ABBCEA7E8FC8,
                           0x8000000000000000000000000000000150FE8A1892976154C59CFC193ACCF5B3),
    "GOST-2001-CryptoPro-A": CPA,
    "GOST-2001-CryptoPro-B": gost(0x8000000000000000000000000000000000000000000000000000000000000C99,
                                  0x8000000000000000000000000000000000000000000000000000000000000C96,
                                  0x3E1AF419A269A5F866A7D3C25C3DF80AE979259373FF2B182F49D4CE7E1BBC8B, 1,
                                  0x3FA8124359F96680B83D1C3EB2C070E5C545C9858D03ECFB744BF8D717717EFC,
                                  0x800000000000000000000000000000015F700CFFF1A624E5E497161BCC8A198F),
    "GOST-2001-CryptoPro-C": CPC,
    "GOST-2001-CryptoPro-XchA": CPA,
    "GOST-2001-CryptoPro-XchB": CPC,
}
p25519 = 2**255 - 19
Am = 486662
inv3, inv27 = pow(3, -1, p25519), pow(27, -1, p25519)
FIXED["Wei25519"] = dict(
    P=p25519, A=(3 - Am * Am) * inv3 % p25519, B=(2 * Am**3 - 9 * Am) * inv27 % p25519,
    X=(9 + Am * inv3) % p25519, Y=14781619447589544791020593568409986887264606134616475288964881837755586237401,
    N=2**252 + 27742317777372353535851937790883648493, H=8, Seed=None)
p448 = 2**448 - 2**224 - 1
FIXED["Curve448"] = dict(
    P=p448, A=156326, B=1, X=5,
    Y=355293926785568175264127502063783334808976399387714271831880898435169088786967410002932673765864550910142774147268105838985595290606362,
    N=2**446 - 13818066809895115352007386748515426880336692474882178609894547503885, H=4, Seed=None)

def check_fixed():
    for name, c in FIXED.items():
        p, a, b, x, y, n = c["P"], c["A"], c["B"], c["X"], c["Y"], c["N"]
        if name == "Curve448":
            assert (y * y - (x**3 + a * x * x + x)) % p == 0, name
        else:
            assert (y * y - (x**3 + a * x + b)) % p == 0, name
        assert pow(3, n - 1, n) == 1 and pow(3, p - 1, p) == 1, name

def oid_bytes(dotted):
    parts = [int(x) for x in dotted.split(".")]
    out = [40 * parts[0] + parts[1]]
    for v in parts[2:]:
        enc = [v & 0x7F]
        v >>= 7
        while v:
            enc.insert(0, 0x80 | (v & 0x7F))
            v >>= 7
        out += enc
    return bytes(out)

def parse_openssl(name):
    text = subprocess.run(["openssl", "ecparam", "-name", name, "-param_enc", "explicit", "-text", "-noout"],
                          capture_output=True, text=True, check=True).stdout
    vals, key = {}, None
    for line in text.splitlines():
        m = re.match(r"^(Prime|Polynomial|A|B|Generator \(uncompressed\)|Order|Cofactor|Seed):\s*(.*)$", line)
        if m:
            key = m.group(1)
            rest = m.group(2).strip()
            vals[key] = ""
            mm = re.match(r"^(\d+)", rest)
            if mm:
                vals[key] = "%x" % int(mm.group(1))
                key = None
            continue
        if key and line.startswith("    "):
            vals[key] += line.strip().replace(":", "")
        else:
            key = None
    g = vals["Generator (uncompressed)"][2:]
    half = len(g) // 2
    return dict(P=int(vals.get("Prime") or vals["Polynomial"], 16), A=int(vals["A"] or "0", 16),
                B=int(vals["B"] or "0", 16), X=int(g[:half], 16), Y=int(g[half:], 16), N=int(vals["Order"], 16),
                H=int(vals["Cofactor"], 16), Seed=vals.get("Seed"))

def hexfix(v, nbytes=None):
    h = "%x" % v
    if nbytes:
        h = h.rjust(2 * nbytes, "0")
    elif len(h) % 2:
        h = "0" + h
    return h

def main():
    check_fixed()
    lines = ["// Named elliptic curves: generated by ec_curves_gen.py; do not edit.",
             '#include "crypto/pubkey/ec_curve_table.h"', "", "namespace ovik {", "",
             "const TElECCurveRow kECCurveRows[] = {"]
    for cid, name, oid, field, kind in ROWS:
        ob = oid_bytes(oid)
        oidc = '"' + "".join("\\x%02x" % b for b in ob) + '", %d' % len(ob)
        if field[0] == "n":
            lines.append('  {0x%04X, "%s", %s, 0, 0, 0, {0, 0, 0}, false, nullptr, nullptr, nullptr, nullptr, '
                         'nullptr, nullptr, 0, nullptr, 0},' % (cid, name, oidc))
            continue
        c = FIXED.get(name) or parse_openssl(OPENSSL_NAME.get(name, name))
        if field[0] == "p":
            ftype, named, m, ks = 0x6001, field[1], 0, [0, 0, 0]
            L = (c["P"].bit_length() + 7) // 8
        else:
            ftype, named, m, ks = 0x6002, field[1], field[2], (field[3] + [0, 0, 0])[:3]
            poly = (1 << m) | 1
            for k in field[3]:
                poly |= 1 << k
            assert poly == c["P"], name
            L = (m + 7) // 8
        seedmode = {"sec-r": 1, "x9-v": 1, "x9-w": 2}.get(kind, 0)
        seed = c["Seed"] if seedmode == 1 else None
        if seedmode == 1 and not seed:
            seedmode = 0  # sect163r1 has no published seed
        s = lambda v: '"%s"' % v
        lines.append('  {0x%04X, "%s", %s, 0x%04X, 0x%04X, %d, {%d, %d, %d}, %s, %s, %s, %s, %s, %s, %s, %d, %s, %d},' % (
            cid, name, oidc, ftype, named, m, ks[0], ks[1], ks[2], "true" if kind.startswith("x9") else "false",
            s(hexfix(c["P"])), s(hexfix(c["A"], L)), s(hexfix(c["B"], L)), s(hexfix(c["X"], L)), s(hexfix(c["Y"], L)),
            s(hexfix(c["N"])), c["H"], s(seed) if seed else "nullptr", seedmode))
    lines += ["};", "", "const size_t kECCurveRowCount = sizeof(kECCurveRows) / sizeof(kECCurveRows[0]);", "",
              "const TElECCurveAlias kECCurveAliases[] = {"]
    for a, n in ALIASES.items():
        lines.append('  {"%s", "%s"},' % (a, n))
    lines += ["  {nullptr, nullptr},", "};", "", "}  // namespace ovik", ""]
    here = os.path.dirname(os.path.abspath(__file__))
    open(os.path.join(here, "ec_curve_table.cpp"), "w").write("\n".join(lines))

if __name__ == "__main__":
    main()
