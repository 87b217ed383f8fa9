// Elliptic-curve points from arbitrary input: SEC 1 octet strings on the
// named curves and on domains built from the input (prime and binary
// fields), the key check on decoded points, and the Ed25519 and Ed448 point
// encodings, and the curve lookups by name and OID. The first byte picks
// the case.
#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/pubkey/curve25519.h"
#include "crypto/pubkey/curve448.h"
#include "crypto/pubkey/ec_curve_table.h"
#include "crypto/pubkey/ec_domain.h"

using namespace ovik;

namespace {

// Takes the next length-prefixed slice (at most 72 bytes) of the input.
ByteSpan Take(ByteSpan& in) {
  if (in.empty()) return {};
  size_t n = in[0] % 73;
  in = in.subspan(1);
  if (n > in.size()) n = in.size();
  ByteSpan out = in.first(n);
  in = in.subspan(n);
  return out;
}

void Decode(const TElECDomainParameters& params, ByteSpan point, bool validate) {
  size_t xs = 0, ys = 0;
  DecodePoint(point.data(), point.size(), params, nullptr, xs, nullptr, ys);
  ByteArray X(xs + 1), Y(ys + 1);
  if (!DecodePoint(point.data(), point.size(), params, X.data(), xs, Y.data(), ys) || xs == 0) return;
  if (validate) ValidateECKey(params, nullptr, 0, X.data(), xs, Y.data(), ys);
  size_t outSize = 0;
  try {
    EncodePoint(X.data(), xs, Y.data(), ys, &params, nullptr, outSize, point[0] == 2 || point[0] == 3, false);
    ByteArray out(outSize);
    EncodePoint(X.data(), xs, Y.data(), ys, &params, out.data(), outSize, point[0] == 2 || point[0] == 3, false);
  } catch (const EElECError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  ByteSpan in(data + 1, size - 1);
  switch (data[0] % 5) {
    case 4: {  // curve names and OIDs
      std::string name(reinterpret_cast<const char*>(in.data()), in.size());
      uint32_t id = GetCurveByName(name);
      GetCurveName(id);
      id = GetCurveByOID(in);
      GetOIDByCurve(id);
      TElECDomainParameters params;
      try {
        params.SetCurveOID(in);
      } catch (const EElECError&) {
      }
      break;
    }
    case 0: {  // a named curve
      const TElECCurveRow& row = kECCurveRows[in[0] % kECCurveRowCount];
      TElECDomainParameters params;
      // Through the OID, as a certificate names it; the normal-basis rows
      // carry no constants and are refused.
      try {
        params.SetCurveOID(ByteSpan(reinterpret_cast<const uint8_t*>(row.Oid), row.OidLen));
      } catch (const EElECError&) {
        return 0;
      }
      in = in.subspan(1);
      if (!in.empty()) Decode(params, in, params.IsValid());
      break;
    }
    case 1: {  // a domain from the input
      TElECDomainParameters params;
      const bool binary = in[0] & 1;
      in = in.subspan(1);
      params.SetFieldType(binary ? SB_EC_FLD_TYPE_F2MP : SB_EC_FLD_TYPE_FP);
      params.SetP(Take(in));
      params.SetA(Take(in));
      params.SetB(Take(in));
      params.GetFieldBits();
      if (!in.empty()) Decode(params, in, false);
      break;
    }
    case 2: {  // Ed25519
      if (in.size() < 32) return 0;
      ByteArray s(in.begin(), in.begin() + 32);
      TSBGroupElement25519_Extended p;
      if (Ed25519DecodeNegated(p, s)) {
        // -P keeps y and flips the sign of x: the encoding matches outside
        // the sign bit.
        ByteArray back(32);
        Ed25519EncodeExtended(back, p);
        if (back.size() != 32) __builtin_trap();
        for (size_t i = 0; i < 31; ++i)
          if (back[i] != s[i]) __builtin_trap();
        if ((back[31] & 0x7F) != (s[31] & 0x7F)) __builtin_trap();
      }
      break;
    }
    default: {  // Ed448
      if (in.size() < 57) return 0;
      ByteArray s(in.begin(), in.begin() + 57);
      TSBGroupElement448_Extensible p;
      if (Ed448DecodePoint(p, s)) {
        // Only canonical y values decode, so they encode back unchanged;
        // bits 0..6 of the last byte are ignored by design (the encoding
        // enters the signature hash as received).
        ByteArray back(57);
        Ed448EncodePoint(back, p);
        for (size_t i = 0; i < 56; ++i)
          if (back[i] != s[i]) __builtin_trap();
        if ((back[56] & 0x80) != (s[56] & 0x80)) __builtin_trap();
      }
      break;
    }
  }
  return 0;
}
