// Curve448 field arithmetic, X448 ladder and edwards448 point operations.
#include "crypto/pubkey/curve448.h"

#include <cstring>

namespace ovik {

namespace {

using u128 = unsigned __int128;
// Computes modulo 2^448 - 2^224 - 1 on 56-bit limbs held in 64-bit words, whose eight spare bits
// let a sum or difference finish before any carry. Field results are only weakly reduced, so one
// value has several limb patterns; zero tests, parity and output go through Fe448StrongReduce
// first. The ladder and the point formulas are sequences of these field calls. Points are decoded
// or built in extensible form, mapped to the twisted curve, then combined there with precomputed
// Niels forms.
constexpr uint64_t kM56 = (uint64_t(1) << 56) - 1;
// 2p limb by limb: every limb 2^57 - 2 except limb 4, 2^57 - 4.
constexpr uint64_t k2P = (uint64_t(1) << 57) - 2;
// Limb 4 sits at 2^224, so it alone carries the extra -2^224 of p: doubled, 2 * (2^56 - 2).
constexpr uint64_t k2P4 = (uint64_t(1) << 57) - 4;


// One carry pass; the overflow of limb 7 re-enters at limbs 0 and 4
// (2^448 = 2^224 + 1).
inline void Weak(uint64_t l[8]) {
  // Limb 7 gives up its excess before the chain runs. Limbs 0 to 6 then end below 2^56, but limb 7
  // takes the last carry and may end slightly above, so one pass is no full reduction.
  uint64_t c = l[7] >> 56;
  l[7] &= kM56;
  l[0] += c;
  l[4] += c;
  for (int i = 0; i < 7; ++i) {
    l[i + 1] += l[i] >> 56;
    l[i] &= kM56;
  }
}

}  // namespace

void Fe448Zero(TSBFieldElement448& r) { std::memset(r.v, 0, sizeof r.v); }
void Fe448One(TSBFieldElement448& r) {
  Fe448Zero(r);
  r.v[0] = 1;
}
void Fe448Copy(TSBFieldElement448& r, const TSBFieldElement448& a) { r = a; }

void Fe448Add(TSBFieldElement448& r, const TSBFieldElement448& a, const TSBFieldElement448& b) {
  for (int i = 0; i < 8; ++i) r.v[i] = a.v[i] + b.v[i];
  Weak(r.v);
}

void Fe448Sub(TSBFieldElement448& r, const TSBFieldElement448& a, const TSBFieldElement448& b) {
  // Adding 2p first keeps each limb from going below zero, provided b is weakly reduced (limbs at
  // most 2^57 - 4). The value modulo p is unchanged.
  for (int i = 0; i < 8; ++i) r.v[i] = a.v[i] + (i == 4 ? k2P4 : k2P) - b.v[i];
  Weak(r.v);
}

// Computes 2p - a. For a = 0 the carry pass turns 2p into exactly p, not eight zero limbs, so a
// result must never be compared with zero limb by limb.
void Fe448Neg(TSBFieldElement448& r, const TSBFieldElement448& a) {
  TSBFieldElement448 z;
  Fe448Zero(z);
  Fe448Sub(r, z, a);
}

void Fe448AddWord(TSBFieldElement448& a, uint32_t w) {
  a.v[0] += w;
  Weak(a.v);
}

void Fe448SubWord(TSBFieldElement448& a, uint32_t w) {
  TSBFieldElement448 t;
  Fe448Zero(t);
  t.v[0] = w;
  Fe448Sub(a, a, t);
}

void Fe448WeakReduce(TSBFieldElement448& a) { Weak(a.v); }

void Fe448StrongReduce(TSBFieldElement448& a) {
  // Repeated because a pass can push a new carry into limb 7 after its excess was already moved.
  Weak(a.v);
  Weak(a.v);
  Weak(a.v);  // now every limb is below 2^56 and the value below 2^448 < 2p
  // Subtract p; keep the difference unless it borrowed.
  uint64_t t[8];
  int64_t borrow = 0;
  for (int i = 0; i < 8; ++i) {
    const uint64_t pl = i == 4 ? kM56 - 1 : kM56;
    // The shift is arithmetic, so borrow is 0 or -1. For a = p all differences are 0, nothing
    // borrows, keep is 0 and the result becomes 0; for a = p - 1 limb 0 borrows through to the top
    // and a is kept.
    int64_t d = int64_t(a.v[i]) - int64_t(pl) + borrow;
    t[i] = uint64_t(d) & kM56;
    borrow = d >> 56;
  }
  const uint64_t keep = uint64_t(borrow >> 1);  // all ones when a < p (borrow -1)
  for (int i = 0; i < 8; ++i) a.v[i] = (a.v[i] & keep) | (t[i] & ~keep);
}

// Works on a reduced copy, since p itself also stands for zero; a is left as it was.
uint32_t Fe448IsZero(const TSBFieldElement448& a) {
  TSBFieldElement448 c = a;
  Fe448StrongReduce(c);
  uint64_t acc = 0;
  for (uint64_t l : c.v) acc |= l;
  return uint32_t(CTMaskIsZero(acc));
}

// Schoolbook product in 128-bit columns, each summing at most eight products of about 2^112, which
// leaves ample headroom for the folding. Nothing is written to r until the end, which is what lets
// it alias a or b.
void Fe448Mul(TSBFieldElement448& r, const TSBFieldElement448& a, const TSBFieldElement448& b) {
  u128 c[15] = {};
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) c[i + j] += u128(a.v[i]) * b.v[j];
  // Fold columns 14..8: 2^(56 k) = 2^(56 (k - 8)) + 2^(56 (k - 4)).
  for (int k = 14; k >= 8; --k) {
    c[k - 8] += c[k];
    c[k - 4] += c[k];
  }
  uint64_t l[8];
  for (int i = 0; i < 7; ++i) {
    c[i + 1] += c[i] >> 56;
    l[i] = uint64_t(c[i]) & kM56;
  }
  // What leaves column 7 has weight 2^448 and so re-enters at limbs 0 and 4; the second chain
  // spreads it.
  const uint64_t top = uint64_t(c[7] >> 56);
  l[7] = uint64_t(c[7]) & kM56;
  l[0] += top;
  l[4] += top;
  for (int i = 0; i < 7; ++i) {
    l[i + 1] += l[i] >> 56;
    l[i] &= kM56;
  }
  std::memcpy(r.v, l, sizeof l);
}

void Fe448Sqr(TSBFieldElement448& r, const TSBFieldElement448& a) { Fe448Mul(r, a, a); }

// No column lies above 7, so only the overflow of column 7 needs folding. The callers here pass
// small curve constants, 39081 and 78164, which keep top tiny.
void Fe448MulWord(TSBFieldElement448& r, const TSBFieldElement448& a, uint64_t w) {
  u128 c[8];
  for (int i = 0; i < 8; ++i) c[i] = u128(a.v[i]) * w;
  uint64_t l[8];
  for (int i = 0; i < 7; ++i) {
    c[i + 1] += c[i] >> 56;
    l[i] = uint64_t(c[i]) & kM56;
  }
  const uint64_t top = uint64_t(c[7] >> 56);
  l[7] = uint64_t(c[7]) & kM56;
  l[0] += top;
  l[4] += top;
  Weak(l);
  std::memcpy(r.v, l, sizeof l);
}

namespace {
// Raises a to 2^n by n squarings; n must be at least 1, as the first squaring is unconditional.
void SqrN(TSBFieldElement448& r, const TSBFieldElement448& a, int n) {
  Fe448Sqr(r, a);
  for (int i = 1; i < n; ++i) Fe448Sqr(r, r);
}
}  // namespace

// With r = a^((p-3)/4), r^2 * a = a^((p-1)/2), which is 1 for a nonzero square, so r is then an
// inverse square root. For a non-square it is -1, and for a = 0 the result is 0; callers must
// check where that matters.
void Fe448InvSqrt(TSBFieldElement448& r, const TSBFieldElement448& a) {
  // a^(2^k - 1) blocks, then a^(2^446 - 2^222 - 1) = (a^(2^223-1))^(2^223) * a^(2^222-1).
  TSBFieldElement448 b2, b3, b6, b9, b18, b19, b37, b74, b111, b222, b223, t;
  Fe448Sqr(t, a);
  Fe448Mul(b2, t, a);
  Fe448Sqr(t, b2);
  Fe448Mul(b3, t, a);
  // Blocks join by shifting one exponent and adding the other: (2^3 - 1) * 2^3 + (2^3 - 1) = 2^6 -
  // 1. The steps below follow the same pattern.
  SqrN(t, b3, 3);
  Fe448Mul(b6, t, b3);
  SqrN(t, b6, 3);
  Fe448Mul(b9, t, b3);
  SqrN(t, b9, 9);
  Fe448Mul(b18, t, b9);
  Fe448Sqr(t, b18);
  Fe448Mul(b19, t, a);
  SqrN(t, b19, 18);
  Fe448Mul(b37, t, b18);
  SqrN(t, b37, 37);
  Fe448Mul(b74, t, b37);
  SqrN(t, b74, 37);
  Fe448Mul(b111, t, b37);
  SqrN(t, b111, 111);
  Fe448Mul(b222, t, b111);
  Fe448Sqr(t, b222);
  Fe448Mul(b223, t, a);
  SqrN(t, b223, 223);
  Fe448Mul(r, t, b222);
}

// Gives 0 for a = 0 instead of failing, which X448Ladder and Ed448MapToTwisted-style callers can
// meet. The separate t keeps a intact until the last product, so r may be a.
void Fe448Invert(TSBFieldElement448& r, const TSBFieldElement448& a) {
  // p - 2 = 4 (p - 3)/4 + 1.
  TSBFieldElement448 t;
  Fe448InvSqrt(t, a);
  Fe448Sqr(t, t);
  Fe448Sqr(t, t);
  Fe448Mul(r, t, a);
}

void Fe448CondSwap(TSBFieldElement448& a, TSBFieldElement448& b, uint32_t bit) {
  // Bit 0 becomes a mask of all zeros or all ones, so both cases do the same work and memory
  // accesses.
  const uint64_t mask = uint64_t(0) - uint64_t(bit & 1);
  for (int i = 0; i < 8; ++i) {
    uint64_t x = (a.v[i] ^ b.v[i]) & mask;
    a.v[i] ^= x;
    b.v[i] ^= x;
  }
}

void Fe448CondNeg(TSBFieldElement448& a, uint32_t mask) {
  TSBFieldElement448 n;
  Fe448Neg(n, a);
  // Sign extension widens 0xFFFFFFFF to 64 set bits; a plain widening would select only the low
  // half of each limb. The mask must be 0 or all ones.
  const uint64_t m = uint64_t(int64_t(int32_t(mask)));
  for (int i = 0; i < 8; ++i) a.v[i] ^= (a.v[i] ^ n.v[i]) & m;
}

// Reads seven little-endian bytes per limb. r is filled even when the result is false, and
// X448Ladder relies on that to accept u at or above p.
bool Fe448Deserialize(TSBFieldElement448& r, const uint8_t* b) {
  for (int i = 0; i < 8; ++i) {
    uint64_t v = 0;
    for (int j = 6; j >= 0; --j) v = (v << 8) | b[7 * i + j];
    r.v[i] = v;
  }
  // At least p when limbs 5..7 are all ones and limb 4 is too, or limb 4
  // is 2^56 - 2 over all-ones limbs 0..3.
  const bool top = (r.v[5] & r.v[6] & r.v[7]) == kM56;
  const bool low = (r.v[0] & r.v[1] & r.v[2] & r.v[3]) == kM56;
  const bool high = top && (r.v[4] == kM56 || (r.v[4] == kM56 - 1 && low));
  return !high;
}

bool Fe448Deserialize(TSBFieldElement448& r, const ByteArray& bytes) {
  if (bytes.size() < 56) RaiseIncorrectLength();
  return Fe448Deserialize(r, bytes.data());
}

// Reduces a copy first, so equal field elements give equal bytes whatever their limbs.
void Fe448Serialize(uint8_t* b, const TSBFieldElement448& a) {
  TSBFieldElement448 c = a;
  Fe448StrongReduce(c);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 7; ++j) b[7 * i + j] = uint8_t(c.v[i] >> (8 * j));
}

void Fe448Serialize(ByteArray& bytes, const TSBFieldElement448& a) {
  if (bytes.size() < 56) RaiseIncorrectLength();
  Fe448Serialize(bytes.data(), a);
}

// Parity of the canonical value. As p is odd, a nonzero x and its negative differ in this bit,
// which lets it serve as the sign of x.
uint32_t Fe448LowBit(const TSBFieldElement448& a) {
  TSBFieldElement448 c = a;
  Fe448StrongReduce(c);
  return uint32_t(c.v[0] & 1);
}

// Trades n inversions for one plus about 3n products. For inputs a, b, c the prefixes are a, ab,
// abc; the single inverse 1/(abc) times ab gives 1/c, and times c gives 1/(ab) for the next round.
// One zero input makes all outputs zero when n > 1.
void Fe448BatchInvert(TSBFieldElement448* out, const TSBFieldElement448* in, size_t n) {
  if (n == 0) return;
  if (n == 1) {
    Fe448Invert(out[0], in[0]);
    return;
  }
  std::vector<TSBFieldElement448> acc(n);
  acc[0] = in[0];
  for (size_t i = 1; i < n; ++i) Fe448Mul(acc[i], acc[i - 1], in[i]);
  TSBFieldElement448 t;
  Fe448Invert(t, acc[n - 1]);
  for (size_t i = n - 1; i > 0; --i) {
    TSBFieldElement448 inv;
    Fe448Mul(inv, t, acc[i - 1]);
    // in[i] is read here before out[i] is stored, so out and in may be the same array.
    Fe448Mul(t, t, in[i]);
    out[i] = inv;
  }
  out[0] = t;
}

// ---------------- X448 ladder ----------------

void X448Ladder(const ByteArray& k, const ByteArray& u, ByteArray& out) {
  if (k.size() != 56 || u.size() != 56 || out.size() != 56) throw ERozozuRazivuzeError(SIncorrectParameterLength);
  uint8_t e[56];
  std::memcpy(e, k.data(), 56);
  // Clears the two low bits, making the scalar a multiple of the cofactor 4, and sets bit 447, so
  // the top bit is the same for all scalars.
  e[0] &= 0xFC;
  e[55] |= 0x80;
  TSBFieldElement448 x1, x2, z2, x3, z3, A, B, C, D, DA, CB, AA, BB, E, t;
  Fe448Deserialize(x1, u.data());
  // Starts from the identity (1:0) and u as (x1:1). Throughout, the two points differ by u, which
  // is why x1 enters each differential addition.
  Fe448One(x2);
  Fe448Zero(z2);
  x3 = x1;
  Fe448One(z3);
  uint32_t swap = 0;
  for (int pos = 447; pos >= 0; --pos) {
    uint32_t bit = (e[pos >> 3] >> (pos & 7)) & 1;
    // Swaps only when the bit differs from the previous one, which merges undoing the last swap
    // with doing the next: bits 1, 1 give swap 1, then 0.
    swap ^= bit;
    Fe448CondSwap(x2, x3, swap);
    Fe448CondSwap(z2, z3, swap);
    swap = bit;
    Fe448Add(A, x2, z2);
    Fe448Sub(B, x2, z2);
    Fe448Sub(D, x3, z3);
    Fe448Mul(DA, A, D);
    Fe448Add(C, z3, x3);
    Fe448Mul(CB, B, C);
    Fe448Sub(t, DA, CB);
    Fe448Sqr(t, t);
    Fe448Mul(z3, x1, t);
    Fe448Add(t, DA, CB);
    Fe448Sqr(x3, t);
    Fe448Sqr(AA, A);
    Fe448Sqr(BB, B);
    Fe448Mul(x2, AA, BB);
    Fe448Sub(E, AA, BB);
    // 39081 is (A - 2)/4 for the curve coefficient A = 156326.
    Fe448MulWord(t, E, 39081);
    Fe448Add(t, AA, t);
    Fe448Mul(z2, E, t);
  }
  Fe448CondSwap(x2, x3, swap);
  Fe448CondSwap(z2, z3, swap);
  // If z2 is 0 its inverse is 0 too, so the output becomes all zeros and is caught below.
  Fe448Invert(z2, z2);
  Fe448Mul(x2, x2, z2);
  Fe448Serialize(out.data(), x2);
  // Precedes the check so that the clamped scalar copy is wiped on the throwing path as well.
  SecureZero(e, sizeof e);
  uint8_t acc = 0;
  for (uint8_t b : out) acc |= b;
  if (acc == 0) throw ERozozuRazivuzeError(SAllZeroResult);
}

// ---------------- points ----------------

void Ed448IdentityExtensible(TSBGroupElement448_Extensible& p) {
  Fe448Zero(p.x);
  Fe448One(p.y);
  Fe448One(p.z);
  Fe448Zero(p.t);
  Fe448Zero(p.u);
}

void Ed448AffineToExtensible(TSBGroupElement448_Extensible& e, const TSBGroupElement448_Affine& a) {
  e.x = a.x;
  e.y = a.y;
  Fe448One(e.z);
  // With z = 1, t = x and u = y satisfy t * u = x * y / z without a multiplication.
  e.t = a.x;
  e.u = a.y;
}

void Ed448EncodePoint(ByteArray& bytes, const TSBGroupElement448_Extensible& p) {
  if (bytes.size() < 57) RaiseIncorrectLength();
  TSBFieldElement448 r, x, y;
  // Returns to affine coordinates, since the encoding must not depend on z: 56 bytes of y, then
  // the parity of x in bit 7 of the last byte.
  Fe448Invert(r, p.z);
  Fe448Mul(x, p.x, r);
  Fe448Mul(y, p.y, r);
  Fe448Serialize(bytes.data(), y);
  bytes[56] = uint8_t(Fe448LowBit(x) << 7);
}

// Solves the curve equation for x^2 = (y^2 - 1) / (d y^2 - 1) with d = -39081. p is written only
// on success.
bool Ed448DecodePoint(TSBGroupElement448_Extensible& p, const ByteArray& bytes) {
  if (bytes.size() < 57) RaiseIncorrectLength();
  // Bits 0-6 of the last byte belong to y, which then exceeds p: one
  // encoding per point.
  if (bytes[56] & 0x7F) return false;
  TSBFieldElement448 y, t, u, s, x, r, chk;
  if (!Fe448Deserialize(y, bytes.data())) return false;
  Fe448Sqr(t, y);
  Fe448MulWord(u, t, 39081);
  Fe448AddWord(u, 1);
  Fe448Neg(u, u);  // d y^2 - 1
  Fe448SubWord(t, 1);
  Fe448Invert(u, u);
  Fe448Mul(s, t, u);  // x^2
  Fe448InvSqrt(r, s);
  // x = s * r gives x^2 = s when s is a square and -s otherwise, so the comparison below rejects a
  // y with no point.
  Fe448Mul(x, s, r);
  Fe448Sqr(chk, x);
  Fe448Sub(chk, chk, s);
  if (!Fe448IsZero(chk)) return false;
  const uint32_t sign = bytes[56] >> 7;
  // x = 0 has one encoding only: the sign bit clear.
  if (Fe448IsZero(x) && sign) return false;
  if (Fe448LowBit(x) != sign) Fe448Neg(x, x);
  p.x = x;
  p.y = y;
  Fe448One(p.z);
  p.t = x;
  p.u = y;
  return true;
}

void Ed448MapToTwisted(TSBGroupElement448_Extensible& q, const TSBGroupElement448_Extensible& p) {
  TSBFieldElement448 s, e, t, k, zy, zx;
  Fe448Sqr(s, p.z);
  Fe448Sqr(t, p.x);
  Fe448Sub(s, s, t);  // Z^2 - X^2
  Fe448Sub(zy, p.z, p.y);
  Fe448Sub(zx, p.z, p.x);
  // The factor e is zero for the identity, where Z = Y. Then k and both products vanish, and
  // adding isId to y restores (0, 1) without a branch.
  Fe448Mul(e, zy, zx);
  Fe448Mul(e, e, p.y);
  Fe448Sqr(t, e);
  Fe448Mul(t, t, s);
  Fe448InvSqrt(k, t);
  Fe448Mul(k, k, e);  // +-1/sqrt(s)
  const uint32_t isId = Fe448IsZero(zy);
  TSBGroupElement448_Extensible r;
  Fe448Mul(r.x, p.x, k);
  Fe448Mul(r.y, p.y, k);
  Fe448AddWord(r.y, isId & 1);
  Fe448One(r.z);
  r.t = r.x;
  r.u = r.y;
  q = r;
}

// Gives x = 2XY / (X^2 + Y^2) and y = (Y^2 - X^2) / (2Z^2 - X^2 - Y^2) over a common z. The old t
// and u are not read; the two numerators become the new ones.
void Ed448Double(TSBGroupElement448_Extensible& p) {
  TSBFieldElement448 L0, L1, L2;
  Fe448Sqr(L2, p.x);
  Fe448Sqr(L0, p.y);
  Fe448Add(L1, L2, L0);
  Fe448Add(p.t, p.y, p.x);
  Fe448Sqr(p.u, p.t);
  Fe448Sub(p.t, p.u, L1);
  Fe448Sub(p.u, L0, L2);
  Fe448Sqr(p.x, p.z);
  Fe448Add(p.z, p.x, p.x);
  Fe448Sub(L0, p.z, L1);
  Fe448Mul(p.z, L1, L0);
  Fe448Mul(p.x, L0, p.t);
  Fe448Mul(p.y, L1, p.u);
}

// Uses only x, y and z of both points. Everything is read before p is first written, so q may be p
// itself.
void Ed448Add(TSBGroupElement448_Extensible& p, const TSBGroupElement448_Extensible& q) {
  TSBFieldElement448 A, B, C, D, E, F, G, t1, t2;
  Fe448Mul(C, p.x, q.x);
  Fe448Mul(D, p.y, q.y);
  Fe448Mul(A, p.z, q.z);
  Fe448Sqr(B, A);
  Fe448Mul(E, C, D);
  // d is -39081, so the positive product is used and the signs move into F = B - d C D and G = B +
  // d C D.
  Fe448MulWord(E, E, 39081);
  Fe448Add(F, B, E);
  Fe448Sub(G, B, E);
  Fe448Add(t1, p.x, p.y);
  Fe448Add(t2, q.x, q.y);
  Fe448Mul(t1, t1, t2);
  Fe448Sub(t1, t1, C);
  Fe448Sub(t1, t1, D);  // (x1 + y1)(x2 + y2) - C - D
  Fe448Mul(p.t, A, F);
  Fe448Mul(p.u, A, G);
  Fe448Mul(p.z, F, G);
  Fe448Sub(t2, D, C);
  Fe448Mul(p.y, p.u, t2);
  Fe448Mul(p.x, p.t, t1);
}

// Differs from Ed448Double in that Y^2 - X^2 and X^2 + Y^2 change places, following the minus sign
// at x^2.
void Ed448TwistedDouble(TSBGroupElement448_Extensible& p) {
  TSBFieldElement448 L0, L1, L2;
  Fe448Sqr(L2, p.x);
  Fe448Sqr(L0, p.y);
  Fe448Add(p.u, L2, L0);
  Fe448Add(p.t, p.y, p.x);
  Fe448Sqr(L1, p.t);
  Fe448Sub(p.t, L1, p.u);
  Fe448Sub(L1, L0, L2);
  Fe448Sqr(p.x, p.z);
  Fe448Add(p.z, p.x, p.x);
  Fe448Sub(L0, p.z, L1);
  Fe448Mul(p.z, L1, L0);
  Fe448Mul(p.x, L0, p.t);
  Fe448Mul(p.y, L1, p.u);
}

namespace {
// Needs valid t and u in p, as their product supplies x * y / z. For a subtraction the caller
// passes a and b exchanged, and the flag flips the sign of the c term, which together add the
// negated point.
void AddNielsCore(TSBGroupElement448_Extensible& p, const TSBFieldElement448& a, const TSBFieldElement448& b,
                  const TSBFieldElement448& c, bool subtract) {
  TSBFieldElement448 L0, L1;
  Fe448Sub(L1, p.y, p.x);
  Fe448Mul(L0, a, L1);
  Fe448Add(L1, p.x, p.y);
  Fe448Mul(p.y, b, L1);
  // t and u must be multiplied here, before the next lines reuse them for the new values.
  Fe448Mul(L1, p.u, p.t);
  Fe448Mul(p.x, c, L1);
  Fe448Add(p.u, L0, p.y);
  Fe448Sub(p.t, p.y, L0);
  if (subtract) {
    Fe448Add(p.y, p.x, p.z);
    Fe448Sub(L0, p.z, p.x);
  } else {
    Fe448Sub(p.y, p.z, p.x);
    Fe448Add(L0, p.x, p.z);
  }
  Fe448Mul(p.z, L0, p.y);
  Fe448Mul(p.x, p.y, p.t);
  Fe448Mul(p.y, L0, p.u);
}
}  // namespace

void Ed448TwistedAddNiels(TSBGroupElement448_Extensible& p, const TSBGroupElement448_TwistedNiels& n) {
  AddNielsCore(p, n.a, n.b, n.c, false);
}
void Ed448TwistedSubNiels(TSBGroupElement448_Extensible& p, const TSBGroupElement448_TwistedNiels& n) {
  AddNielsCore(p, n.b, n.a, n.c, true);
}
void Ed448TwistedAddProjectiveNiels(TSBGroupElement448_Extensible& p,
                                    const TSBGroupElement448_TwistedProjectiveNiels& pn) {
  // pn holds doubled terms where the affine form holds halves, so z takes the matching factor 2 *
  // z of the second point.
  Fe448Mul(p.z, p.z, pn.z);
  AddNielsCore(p, pn.a, pn.b, pn.c, false);
}
void Ed448TwistedSubProjectiveNiels(TSBGroupElement448_Extensible& p,
                                    const TSBGroupElement448_TwistedProjectiveNiels& pn) {
  Fe448Mul(p.z, p.z, pn.z);
  AddNielsCore(p, pn.b, pn.a, pn.c, true);
}

void Ed448TwistedToProjectiveNiels(TSBGroupElement448_TwistedProjectiveNiels& pn,
                                   const TSBGroupElement448_Extensible& p) {
  TSBFieldElement448 tu;
  Fe448Sub(pn.a, p.y, p.x);
  Fe448Add(pn.b, p.x, p.y);
  Fe448Mul(tu, p.u, p.t);
  // 78164 = 2 * 39082; the negation below gives 2 (d - 1) = -78164.
  Fe448MulWord(pn.c, tu, 78164);
  Fe448Neg(pn.c, pn.c);
  Fe448Add(pn.z, p.z, p.z);
}

void Ed448ProjectiveNielsToTwisted(TSBGroupElement448_Extensible& p,
                                   const TSBGroupElement448_TwistedProjectiveNiels& pn) {
  // b + a = 2y and b - a = 2x; multiplied by pn.z = 2z, over z = 4z^2, the factors cancel to the
  // original x/z and y/z.
  Fe448Add(p.u, pn.b, pn.a);
  Fe448Sub(p.t, pn.b, pn.a);
  Fe448Mul(p.x, pn.z, p.t);
  Fe448Mul(p.y, pn.z, p.u);
  Fe448Sqr(p.z, pn.z);
}

void Ed448NielsToTwisted(TSBGroupElement448_Extensible& p, const TSBGroupElement448_TwistedNiels& n) {
  // The halves in a and b make the sum y and the difference x directly.
  Fe448Add(p.y, n.b, n.a);
  Fe448Sub(p.x, n.b, n.a);
  Fe448One(p.z);
  p.t = p.x;
  p.u = p.y;
}

// Negation maps x to -x, which exchanges y - x with y + x and flips c. The mask must be 0 or all
// ones, since the swap uses bit 0 and Fe448CondNeg all bits.
void Ed448CondNegateNiels(TSBGroupElement448_TwistedNiels& n, uint32_t mask) {
  Fe448CondSwap(n.a, n.b, mask & 1);
  Fe448CondNeg(n.c, mask);
}

void Ed448CondNegateProjectiveNiels(TSBGroupElement448_TwistedProjectiveNiels& pn, uint32_t mask) {
  Fe448CondSwap(pn.a, pn.b, mask & 1);
  Fe448CondNeg(pn.c, mask);
}

// Compares x and y by cross-multiplying with the other point's z, which avoids inversions.
bool Ed448TwistedEqual(const TSBGroupElement448_Extensible& p, const TSBGroupElement448_Extensible& q) {
  TSBFieldElement448 a, b;
  Fe448Mul(a, q.x, p.z);
  Fe448Mul(b, p.x, q.z);
  Fe448Sub(a, a, b);
  const uint32_t xe = Fe448IsZero(a);
  Fe448Mul(a, q.y, p.z);
  Fe448Mul(b, p.y, q.z);
  Fe448Sub(a, a, b);
  return (xe & Fe448IsZero(a)) != 0;
}

// Checks x^2 + y^2 = 1 - 39081 x^2 y^2, the untwisted curve, and returns all ones when it holds.
uint32_t Ed448ValidateAffine(const TSBGroupElement448_Affine& a) {
  TSBFieldElement448 x2, y2, l, r;
  Fe448Sqr(x2, a.x);
  Fe448Sqr(y2, a.y);
  Fe448Add(l, x2, y2);
  Fe448Mul(r, x2, y2);
  Fe448MulWord(r, r, 39081);
  Fe448Neg(r, r);
  Fe448AddWord(r, 1);
  Fe448Sub(l, l, r);
  return Fe448IsZero(l);
}

void Ed448BasePoint(TSBGroupElement448_Affine& a) {
  static const uint8_t kX[56] = {
      0x5e, 0xc0, 0x0c, 0xc7, 0x2b, 0xa8, 0x26, 0x26, 0x8e, 0x93, 0x00, 0x8b, 0xe1, 0x80, 0x3b, 0x43, 0x11, 0x65, 0xb6,
      0x2a, 0xf7, 0x1a, 0xae, 0x12, 0x64, 0xa4, 0xd3, 0xa3, 0x24, 0xe3, 0x6d, 0xea, 0x67, 0x17, 0x0f, 0x47, 0x70, 0x65,
      0x14, 0x9e, 0xda, 0x36, 0xbf, 0x22, 0xa6, 0x15, 0x1d, 0x22, 0xed, 0x0d, 0xed, 0x6b, 0xc6, 0x70, 0x19, 0x4f};
  static const uint8_t kY[56] = {
      0x14, 0xfa, 0x30, 0xf2, 0x5b, 0x79, 0x08, 0x98, 0xad, 0xc8, 0xd7, 0x4e, 0x2c, 0x13, 0xbd, 0xfd, 0xc4, 0x39, 0x7c,
      0xe6, 0x1c, 0xff, 0xd3, 0x3a, 0xd7, 0xc2, 0xa0, 0x05, 0x1e, 0x9c, 0x78, 0x87, 0x40, 0x98, 0xa3, 0x6c, 0x73, 0x73,
      0xea, 0x4b, 0x62, 0xc7, 0xc9, 0x56, 0x37, 0x20, 0x76, 0x88, 0x24, 0xbc, 0xb6, 0x6e, 0x71, 0x46, 0x3f, 0x69};
  Fe448Deserialize(a.x, kX);
  Fe448Deserialize(a.y, kY);
  // Checks the loaded constants on every call, so an altered table byte that leaves the curve
  // throws instead of giving wrong points.
  if (!Ed448ValidateAffine(a)) throw EAssertionFailed("Assertion failure");
}

}  // namespace ovik
