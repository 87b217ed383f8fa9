// ovik-probe commands of the curve code:
//   ec sign CURVE DHEX HASHHEX            DER signature in hex
//   ec verify CURVE QHEX HASHHEX SIGHEX   valid / invalid
//   ec params CURVE                       p (or polynomial), a, b, Gx, Gy, n, h
//   x25519 SCALARHEX [UHEX]   x448 SCALARHEX [UHEX]
#include <cstdio>

#include "crypto/pubkey/curve25519.h"
#include "crypto/pubkey/dsa_sig_der.h"
#include "crypto/pubkey/ecdsa.h"
#include "crypto/pubkey/ed448.h"
#include "probe.h"
#include "tests/crypto/ec_der.h"

namespace {

using ovik::ByteArray;
using ovik::probe::Args;

// Serves both curves: `len` is the byte length of scalar, u and result, and `base` is the curve's
// standard u-coordinate. It goes into byte 0 because these numbers are little-endian, so for
// X25519 the default u is 09 followed by 31 zero bytes. That default is used when UHEX is not
// given.
int RunMontgomery(const Args& args, size_t len, uint8_t base, const char* usage,
                  void (*fn)(const ByteArray&, const ByteArray&, ByteArray&)) {
  if (args.empty() || args.size() > 2) return ovik::probe::Usage(usage);
  ByteArray k, u(len, 0);
  u[0] = base;
  // The size test comes first, so args[1] is read only when it exists.
  if (!ovik::TryHexToBinary(args[0], k) || (args.size() == 2 && !ovik::TryHexToBinary(args[1], u)))
    return ovik::probe::Usage(usage);
  ByteArray out(len);
  fn(k, u, out);
  ovik::probe::PrintLine(ovik::BinaryToHexLower(out));
  return 0;
}

const char* const kX25519Usage = "x25519 SCALARHEX [UHEX]";
const char* const kX448Usage = "x448 SCALARHEX [UHEX]";

ovik::probe::ProbeCommand cmdX25519("x25519", kX25519Usage, [](const Args& a) {
  return RunMontgomery(a, 32, 9, kX25519Usage, ovik::X25519);
});
ovik::probe::ProbeCommand cmdX448("x448", kX448Usage, [](const Args& a) {
  return RunMontgomery(a, 56, 5, kX448Usage, ovik::X448);
});

const char* const kEcUsage =
    "ec sign CURVE DHEX HASHHEX | ec verify CURVE QHEX HASHHEX SIGHEX | ec params CURVE";

// Strips zeros by hex digit, not by byte, so the result can have an odd length: bytes 00 0a give
// "a". An empty or all-zero value gives "0", never an empty line.
std::string MinimalHex(ovik::ByteSpan v) {
  std::string h = ovik::BinaryToHexLower(v);
  size_t i = h.find_first_not_of('0');
  return i == std::string::npos ? "0" : h.substr(i);
}

// SB_EC_CUSTOM counts as "name not known" here. In that case `params` is left untouched and the
// caller exits with 1.
bool LoadCurve(const std::string& name, ovik::TElECDomainParameters& params) {
  const uint32_t id = ovik::GetCurveByName(name);
  if (id == ovik::SB_EC_CUSTOM) {
    std::fprintf(stderr, "ovik-probe: unknown curve '%s'\n", name.c_str());
    return false;
  }
  params.SetCurve(id);
  return true;
}

// Exit codes: 1 for an unknown curve, 2 when signing fails, 0 otherwise, and the usage result for
// a wrong argument count or bad hex. Hex is parsed before the curve is looked up, so bad hex wins
// over an unknown curve.
int RunEc(const Args& a) {
  if (a.empty()) return ovik::probe::Usage(kEcUsage);
  ovik::TElECDomainParameters params;
  if (a[0] == "params" && a.size() == 2) {
    if (!LoadCurve(a[1], params)) return 1;
    char h[16];
    std::snprintf(h, sizeof h, "%x", unsigned(params.GetH()));
    // The order is the output format: p, a, b, Gx, Gy, n, with h printed last from its own buffer.
    for (const auto* v : {&params.GetP(), &params.GetA(), &params.GetB(), &params.GetX(), &params.GetY(),
                          &params.GetN()})
      ovik::probe::PrintLine(MinimalHex(*v));
    ovik::probe::PrintLine(h);
    return 0;
  }
  if (a[0] == "sign" && a.size() == 4) {
    ByteArray d, hash;
    if (!ovik::TryHexToBinary(a[2], d) || !ovik::TryHexToBinary(a[3], hash)) return ovik::probe::Usage(kEcUsage);
    if (!LoadCurve(a[1], params)) return 1;
    ByteArray r(params.GetN().size() + 1), s(params.GetN().size() + 1);
    // The sizes go in as buffer capacity and come back as the lengths used, which the resizes
    // below rely on before the DER encoding.
    size_t rs = r.size(), ss = s.size();
    if (!ovik::SignECDSA(hash, d, params.GetA(), params.GetB(), params.GetX(), params.GetY(), params.GetN(),
                         params.GetP(), params.GetFieldType(), params.GetField(), 0, r.data(), rs, s.data(), ss))
      return 2;
    r.resize(rs);
    s.resize(ss);
    ovik::probe::PrintLine(ovik::BinaryToHexLower(ovik::test::EncodeSignatureDer(r, s)));
    return 0;
  }
  if (a[0] == "verify" && a.size() == 5) {
    ByteArray q, hash, sig;
    if (!ovik::TryHexToBinary(a[2], q) || !ovik::TryHexToBinary(a[3], hash) || !ovik::TryHexToBinary(a[4], sig))
      return ovik::probe::Usage(kEcUsage);
    if (!LoadCurve(a[1], params)) return 1;
    const size_t L = params.GetFieldBytes();
    ByteArray qx(L), qy(L), r, s;
    size_t xs = L, ys = L;
    // Short-circuits: the signature is decoded only after the point gave a non-empty x. A point or
    // signature that does not decode is reported as "invalid", not as a usage error.
    bool ok = ovik::DecodePoint(q.data(), q.size(), params, qx.data(), xs, qy.data(), ys) && xs > 0 &&
              ovik::DecodeSignaturePairDer(sig, r, s);
    if (ok) {
      qx.resize(xs);
      qy.resize(ys);
      ok = ovik::VerifyECDSA(hash, qx, qy, r, s, params.GetA(), params.GetB(), params.GetX(), params.GetY(),
                             params.GetN(), params.GetP(), params.GetFieldType(), params.GetField(), 0);
    }
    // Both verdicts exit with 0, so a calling script has to read the printed word.
    ovik::probe::PrintLine(ok ? "valid" : "invalid");
    return 0;
  }
  return ovik::probe::Usage(kEcUsage);
}

ovik::probe::ProbeCommand cmdEc("ec", kEcUsage, RunEc);

}  // namespace
