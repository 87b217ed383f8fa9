#pragma once
// Curve448: the field GF(2^448 - 2^224 - 1), the X448 ladder (RFC 7748) and
// the point representations, formulas and encodings of edwards448 (RFC 8032)
// and of its 4-isogenous twisted curve -x^2 + y^2 = 1 - 39082 x^2 y^2.
// Field operations, the ladder and conditional swaps and negations run in
// constant time; encoding, decoding and equality work on public values.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/pubkey/ed_errors.h"
#include "rtl/bytes.h"

namespace ovik {

// Field element: eight unsigned limbs of 56 bits (value = sum v[i] * 2^(56 i)).
// Weakly reduced: limbs a little above 2^56 may occur; only serialisation
// gives the canonical value.
struct TSBFieldElement448 {
  uint64_t v[8];
};
using TSBFieldElement448_Array = std::vector<TSBFieldElement448>;

struct TSBGroupElement448_Affine {
  TSBFieldElement448 x, y;
};
// (x/z, y/z) with t*u = x*y/z, on the curve the operation names.
struct TSBGroupElement448_Extensible {
  TSBFieldElement448 x, y, z, t, u;
};
// Affine twisted point: a = (y - x)/2, b = (y + x)/2, c = (d - 1) x y.
struct TSBGroupElement448_TwistedNiels {
  TSBFieldElement448 a, b, c;
};
// a = y - x, b = x + y, c = 2 (d - 1) t u, z = 2 z.
struct TSBGroupElement448_TwistedProjectiveNiels {
  TSBFieldElement448 a, b, c, z;
};
using TSBGroupElement448_ExtensibleArray = std::vector<TSBGroupElement448_Extensible>;
using TSBGroupElement448_TwistedNielsArray = std::vector<TSBGroupElement448_TwistedNiels>;
using TSBGroupElement448_TwistedProjectiveNielsArray = std::vector<TSBGroupElement448_TwistedProjectiveNiels>;

// ---- Field ----
void Fe448Zero(TSBFieldElement448& r);
void Fe448One(TSBFieldElement448& r);
void Fe448Copy(TSBFieldElement448& r, const TSBFieldElement448& a);
void Fe448Add(TSBFieldElement448& r, const TSBFieldElement448& a, const TSBFieldElement448& b);
void Fe448Sub(TSBFieldElement448& r, const TSBFieldElement448& a, const TSBFieldElement448& b);
void Fe448Neg(TSBFieldElement448& r, const TSBFieldElement448& a);
void Fe448AddWord(TSBFieldElement448& a, uint32_t w);
void Fe448SubWord(TSBFieldElement448& a, uint32_t w);
void Fe448WeakReduce(TSBFieldElement448& a);
void Fe448StrongReduce(TSBFieldElement448& a);
uint32_t Fe448IsZero(const TSBFieldElement448& a);  // all ones when a = 0 (mod p)
// Inputs and output may coincide.
void Fe448Mul(TSBFieldElement448& r, const TSBFieldElement448& a, const TSBFieldElement448& b);
void Fe448Sqr(TSBFieldElement448& r, const TSBFieldElement448& a);
void Fe448MulWord(TSBFieldElement448& r, const TSBFieldElement448& a, uint64_t w);
void Fe448InvSqrt(TSBFieldElement448& r, const TSBFieldElement448& a);  // a^((p-3)/4)
void Fe448Invert(TSBFieldElement448& r, const TSBFieldElement448& a);   // a^(p-2)
void Fe448CondSwap(TSBFieldElement448& a, TSBFieldElement448& b, uint32_t bit);
void Fe448CondNeg(TSBFieldElement448& a, uint32_t mask);
bool Fe448Deserialize(TSBFieldElement448& r, const ByteArray& bytes);  // true when below p
bool Fe448Deserialize(TSBFieldElement448& r, const uint8_t* bytes56);
void Fe448Serialize(ByteArray& bytes, const TSBFieldElement448& a);
void Fe448Serialize(uint8_t* bytes56, const TSBFieldElement448& a);
uint32_t Fe448LowBit(const TSBFieldElement448& a);
void Fe448BatchInvert(TSBFieldElement448* out, const TSBFieldElement448* in, size_t n);

// ---- Points ----
void Ed448AffineToExtensible(TSBGroupElement448_Extensible& e, const TSBGroupElement448_Affine& a);
void Ed448EncodePoint(ByteArray& bytes, const TSBGroupElement448_Extensible& p);
bool Ed448DecodePoint(TSBGroupElement448_Extensible& p, const ByteArray& bytes);
void Ed448MapToTwisted(TSBGroupElement448_Extensible& q, const TSBGroupElement448_Extensible& p);
void Ed448Double(TSBGroupElement448_Extensible& p);
void Ed448Add(TSBGroupElement448_Extensible& p, const TSBGroupElement448_Extensible& q);
void Ed448TwistedDouble(TSBGroupElement448_Extensible& p);
void Ed448TwistedAddNiels(TSBGroupElement448_Extensible& p, const TSBGroupElement448_TwistedNiels& n);
void Ed448TwistedSubNiels(TSBGroupElement448_Extensible& p, const TSBGroupElement448_TwistedNiels& n);
void Ed448TwistedAddProjectiveNiels(TSBGroupElement448_Extensible& p,
                                    const TSBGroupElement448_TwistedProjectiveNiels& pn);
void Ed448TwistedSubProjectiveNiels(TSBGroupElement448_Extensible& p,
                                    const TSBGroupElement448_TwistedProjectiveNiels& pn);
void Ed448TwistedToProjectiveNiels(TSBGroupElement448_TwistedProjectiveNiels& pn,
                                   const TSBGroupElement448_Extensible& p);
void Ed448ProjectiveNielsToTwisted(TSBGroupElement448_Extensible& p,
                                   const TSBGroupElement448_TwistedProjectiveNiels& pn);
void Ed448NielsToTwisted(TSBGroupElement448_Extensible& p, const TSBGroupElement448_TwistedNiels& n);
void Ed448CondNegateNiels(TSBGroupElement448_TwistedNiels& n, uint32_t mask);
void Ed448CondNegateProjectiveNiels(TSBGroupElement448_TwistedProjectiveNiels& pn, uint32_t mask);
bool Ed448TwistedEqual(const TSBGroupElement448_Extensible& p, const TSBGroupElement448_Extensible& q);
uint32_t Ed448ValidateAffine(const TSBGroupElement448_Affine& a);
void Ed448BasePoint(TSBGroupElement448_Affine& a);
void Ed448IdentityExtensible(TSBGroupElement448_Extensible& p);
// X448 through the ladder; k, u, out exactly 56 bytes (ERozozuRazivuzeError
// otherwise, and for an all-zero result).
void X448Ladder(const ByteArray& k, const ByteArray& u, ByteArray& out);

}  // namespace ovik
