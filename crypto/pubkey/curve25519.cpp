// Curve25519 field, X25519 ladder and edwards25519 group and scalar code.
#include "crypto/pubkey/curve25519.h"

#include <cstring>
#include <vector>

#include "crypto/pubkey/curve25519_x64.h"
#include "crypto/pubkey/x25519_ladder.h"

namespace ovik {

namespace {

using u128 = unsigned __int128;
// A field element is five limbs of 51 bits, 255 bits in total, with limb i weighing 2^(51i). Limbs
// may run somewhat over 51 bits between carries.
constexpr uint64_t kMask51 = (uint64_t(1) << 51) - 1;


// One pass moves each limb's excess upward. The excess of the top limb weighs 2^255, which is 19
// modulo p = 2^255 - 19, so it returns to limb 0 times 19. Limb 0 can then slightly exceed 51 bits
// again, which is why Fe25519ToBytes runs this twice.
inline void Carry(uint64_t h[5]) {
  uint64_t c;
  c = h[0] >> 51; h[0] &= kMask51; h[1] += c;
  c = h[1] >> 51; h[1] &= kMask51; h[2] += c;
  c = h[2] >> 51; h[2] &= kMask51; h[3] += c;
  c = h[3] >> 51; h[3] &= kMask51; h[4] += c;
  c = h[4] >> 51; h[4] &= kMask51; h[0] += c * 19;
}

// Brings five 128-bit column sums back to limbs. The top carry times 19 is added in 128 bits,
// since it can be too large for the 64-bit limb, and what overflows limb 0 goes on to limb 1,
// which may end a little above 51 bits.
inline void CarryWide(uint64_t h[5], u128 r0, u128 r1, u128 r2, u128 r3, u128 r4) {
  r1 += r0 >> 51;
  r2 += r1 >> 51;
  r3 += r2 >> 51;
  r4 += r3 >> 51;
  u128 t = u128(uint64_t(r0) & kMask51) + (r4 >> 51) * 19;
  h[0] = uint64_t(t) & kMask51;
  h[1] = (uint64_t(r1) & kMask51) + uint64_t(t >> 51);
  h[2] = uint64_t(r2) & kMask51;
  h[3] = uint64_t(r3) & kMask51;
  h[4] = uint64_t(r4) & kMask51;
}

// Field product and square, inlined into the ladder and the chains of
// squarings where a call per operation would cost a large share of the time.
__attribute__((always_inline)) inline void FeMul(TSBFieldElement25519& h, const TSBFieldElement25519& f,
                                                 const TSBFieldElement25519& g) {
  // The limbs are read into locals first, so h may be the same object as f or g.
  const uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
  const uint64_t g0 = g.v[0], g1 = g.v[1], g2 = g.v[2], g3 = g.v[3], g4 = g.v[4];
  // A product of limbs i and j with i + j >= 5 weighs at least 2^255 and wraps with factor 19: f1
  // * g4 weighs 2^(51*5) and lands in r0 as 19 * f1 * g4.
  const uint64_t g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4;
  u128 r0 = u128(f0) * g0 + u128(f1) * g4_19 + u128(f2) * g3_19 + u128(f3) * g2_19 + u128(f4) * g1_19;
  u128 r1 = u128(f0) * g1 + u128(f1) * g0 + u128(f2) * g4_19 + u128(f3) * g3_19 + u128(f4) * g2_19;
  u128 r2 = u128(f0) * g2 + u128(f1) * g1 + u128(f2) * g0 + u128(f3) * g4_19 + u128(f4) * g3_19;
  u128 r3 = u128(f0) * g3 + u128(f1) * g2 + u128(f2) * g1 + u128(f3) * g0 + u128(f4) * g4_19;
  u128 r4 = u128(f0) * g4 + u128(f1) * g3 + u128(f2) * g2 + u128(f3) * g1 + u128(f4) * g0;
  CarryWide(h.v, r0, r1, r2, r3, r4);
}

// Same columns as FeMul, but equal cross products are merged by doubling one factor: f0 * f1 + f1
// * f0 becomes f0_2 * f1. That takes 15 wide products instead of 25.
__attribute__((always_inline)) inline void FeSqr(TSBFieldElement25519& h, const TSBFieldElement25519& f) {
  const uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
  const uint64_t f0_2 = 2 * f0, f1_2 = 2 * f1, f2_2 = 2 * f2, f3_2 = 2 * f3;
  const uint64_t f3_19 = 19 * f3, f4_19 = 19 * f4;
  u128 r0 = u128(f0) * f0 + u128(f1_2) * f4_19 + u128(f2_2) * f3_19;
  u128 r1 = u128(f0_2) * f1 + u128(f2_2) * f4_19 + u128(f3) * f3_19;
  u128 r2 = u128(f0_2) * f2 + u128(f1) * f1 + u128(f3_2) * f4_19;
  u128 r3 = u128(f0_2) * f3 + u128(f1_2) * f2 + u128(f4) * f4_19;
  u128 r4 = u128(f0_2) * f4 + u128(f1_2) * f3 + u128(f2) * f2;
  CarryWide(h.v, r0, r1, r2, r3, r4);
}

// The 51-bit field as the ladder and inversion chain take it.
struct Field51 {
  static void Mul(TSBFieldElement25519& h, const TSBFieldElement25519& f, const TSBFieldElement25519& g) {
    FeMul(h, f, g);
  }
  static void Sqr(TSBFieldElement25519& h, const TSBFieldElement25519& f) { FeSqr(h, f); }
  static void Add(TSBFieldElement25519& h, const TSBFieldElement25519& f, const TSBFieldElement25519& g) {
    Fe25519Add(h, f, g);
  }
  static void Sub(TSBFieldElement25519& h, const TSBFieldElement25519& f, const TSBFieldElement25519& g) {
    Fe25519Sub(h, f, g);
  }
  static void Mul121666(TSBFieldElement25519& h, const TSBFieldElement25519& f) { Fe25519Mul121666(h, f); }
  static void CondSwap(TSBFieldElement25519& f, TSBFieldElement25519& g, uint64_t mask) {
    // Keeps the low bit of the mask, so both an all-ones mask and a plain 1 mean swap.
    Fe25519CondSwap(f, g, uint32_t(mask & 1));
  }
  static void Invert(TSBFieldElement25519& out, const TSBFieldElement25519& z) { Fe25519Invert(out, z); }
};

void SqrN(TSBFieldElement25519& h, const TSBFieldElement25519& f, int n) { x25519_ladder::SqrN<Field51>(h, f, n); }

// Constants and tables, computed once from their definitions.
struct Consts25519 {
  TSBFieldElement25519 d, d2, sqrtm1;
  Consts25519();
};

const Consts25519& C25519() {
  // A function-local static is built on first use, and C++ guarantees one initialization even with
  // concurrent callers.
  static const Consts25519 c;
  return c;
}

struct Tables25519 {
  TSBFieldElement25519 d, d2, sqrtm1;
  TSBGroupElement25519_Extended B;
  // Multiples 1 to 8 suffice per row because Ed25519Select obtains the negative ones by negation.
  // Bi holds the odd multiples 1 to 15 that the sliding windows use.
  TSBGroupElement25519_Precomputed base[32][8];
  TSBGroupElement25519_Precomputed Bi[8];
  Tables25519();
};

const Tables25519& T25519() {
  static const Tables25519 t;
  return t;
}

void ToPrecomputed(TSBGroupElement25519_Precomputed* out, const TSBGroupElement25519_Extended* in, size_t n,
                   const TSBFieldElement25519& d2) {
  // Batch inversion of the Z coordinates: one inversion for the whole table.
  std::vector<TSBFieldElement25519> acc(n), zinv(n);
  // acc[i] is the product of Z0 to Zi, so n must be at least 1 and no Z may be zero, or the single
  // inverse would be worthless for the whole table.
  Fe25519Copy(acc[0], in[0].Z);
  for (size_t i = 1; i < n; ++i) Fe25519Mul(acc[i], acc[i - 1], in[i].Z);
  TSBFieldElement25519 inv;
  Fe25519Invert(inv, acc[n - 1]);
  // Peels off one Z per step. For n = 3, inv starts as 1/(Z0 Z1 Z2); times acc[1] it gives 1/Z2,
  // and times Z2 it becomes 1/(Z0 Z1) for the next round.
  for (size_t i = n - 1; i > 0; --i) {
    Fe25519Mul(zinv[i], inv, acc[i - 1]);
    Fe25519Mul(inv, inv, in[i].Z);
  }
  zinv[0] = inv;
  for (size_t i = 0; i < n; ++i) {
    TSBFieldElement25519 x, y, xy;
    Fe25519Mul(x, in[i].X, zinv[i]);
    Fe25519Mul(y, in[i].Y, zinv[i]);
    Fe25519Add(out[i].yplusx, y, x);
    // Fe25519Add does not carry, so the stored limbs are trimmed here before going into the table.
    Carry(out[i].yplusx.v);
    Fe25519Sub(out[i].yminusx, y, x);
    Fe25519Mul(xy, x, y);
    Fe25519Mul(out[i].xy2d, xy, d2);
  }
}

// The sum is built in locals, so r may be the same object as p or q.
void AddExtended(TSBGroupElement25519_Extended& r, const TSBGroupElement25519_Extended& p,
                 const TSBGroupElement25519_Extended& q) {
  TSBGroupElement25519_Cached c;
  TSBGroupElement25519_Completed t;
  Ed25519ExtendedToCached(c, q);
  Ed25519Add(t, p, c);
  Ed25519CompletedToExtended(r, t);
}

Consts25519::Consts25519() {
  // d = -121665/121666, sqrt(-1) = 2^((p-1)/4).
  TSBFieldElement25519 a{{121665, 0, 0, 0, 0}}, b{{121666, 0, 0, 0, 0}}, bi;
  Fe25519Invert(bi, b);
  Fe25519Mul(d, a, bi);
  Fe25519Neg(d, d);
  Fe25519Add(d2, d, d);
  Carry(d2.v);
  // (p-1)/4 = 2^253 - 5: 2^(2^253-5) by square-and-multiply on the public exponent.
  uint8_t e[32];
  std::memset(e, 0xFF, sizeof e);
  // Little-endian 2^253 - 5: 2^253 - 1 is 0x1F followed by 31 bytes of 0xFF, and subtracting 4
  // turns the lowest byte into 0xFB.
  e[0] = 0xFB;
  e[31] = 0x1F;
  TSBFieldElement25519 two{{2, 0, 0, 0, 0}};
  Fe25519One(sqrtm1);
  // Goes from the top bit down, squaring for each bit and multiplying by 2 on set bits. Leading
  // zero bits just square 1. The result squares to -1 because 2 is not a square modulo p.
  for (int i = 255; i >= 0; --i) {
    Fe25519Sqr(sqrtm1, sqrtm1);
    if ((e[i >> 3] >> (i & 7)) & 1) Fe25519Mul(sqrtm1, sqrtm1, two);
  }
}

Tables25519::Tables25519() {
  d = C25519().d;
  d2 = C25519().d2;
  sqrtm1 = C25519().sqrtm1;
  // B: y = 4/5, x even. DecodeNegated needs d and sqrt(-1), already set.
  ByteArray enc(32, 0x66);
  enc[0] = 0x58;
  TSBGroupElement25519_Extended nb;
  ByteArray tmp = enc;
  // Decode inline (the public decoder reaches for these tables).
  TSBFieldElement25519 u, v, v3, vxx, check, one;
  Fe25519One(one);
  Fe25519FromBytes(nb.Y, tmp.data());
  Fe25519One(nb.Z);
  Fe25519Sqr(u, nb.Y);
  Fe25519Mul(v, u, d);
  Fe25519Sub(u, u, one);
  Fe25519Add(v, v, one);
  // From here x = u v^3 (u v^7)^((p-5)/8) is computed as a candidate root of u/v, with u = y^2 - 1
  // and v = d y^2 + 1. This avoids a separate inversion of v.
  Fe25519Sqr(v3, v);
  Fe25519Mul(v3, v3, v);
  Fe25519Sqr(nb.X, v3);
  Fe25519Mul(nb.X, nb.X, v);
  Fe25519Mul(nb.X, nb.X, u);
  Fe25519PowP58(nb.X, nb.X);
  Fe25519Mul(nb.X, nb.X, v3);
  Fe25519Mul(nb.X, nb.X, u);
  Fe25519Sqr(vxx, nb.X);
  Fe25519Mul(vxx, vxx, v);
  Fe25519Sub(check, vxx, u);
  // The candidate satisfies v x^2 = u or v x^2 = -u. In the second case the factor sqrt(-1) flips
  // the sign. A third outcome cannot occur because B is on the curve.
  if (Fe25519IsNonZero(check)) Fe25519Mul(nb.X, nb.X, sqrtm1);
  if (Fe25519IsNegative(nb.X)) Fe25519Neg(nb.X, nb.X);  // x even
  B = nb;
  Fe25519Mul(B.T, B.X, B.Y);

  // base[i][j] = (j+1) * 256^i * B.
  std::vector<TSBGroupElement25519_Extended> pts(32 * 8);
  TSBGroupElement25519_Extended row = B;
  for (int i = 0; i < 32; ++i) {
    pts[i * 8] = row;
    for (int j = 1; j < 8; ++j) AddExtended(pts[i * 8 + j], pts[i * 8 + j - 1], row);
    // next row: 256 * row = 2 * (128 * row)
    TSBGroupElement25519_Extended r2 = row;
    // Eight doublings multiply by 256, since each row serves one scalar byte.
    for (int k = 0; k < 8; ++k) {
      TSBGroupElement25519_Completed c;
      Ed25519DoubleExtended(c, r2);
      Ed25519CompletedToExtended(r2, c);
    }
    row = r2;
  }
  ToPrecomputed(&base[0][0], pts.data(), pts.size(), d2);

  // Bi[j] = (2j+1) * B.
  TSBGroupElement25519_Extended odd[8], B2;
  TSBGroupElement25519_Completed c;
  Ed25519DoubleExtended(c, B);
  Ed25519CompletedToExtended(B2, c);
  odd[0] = B;
  // Adding 2B repeatedly to B yields B, 3B, 5B up to 15B.
  for (int j = 1; j < 8; ++j) AddExtended(odd[j], odd[j - 1], B2);
  ToPrecomputed(Bi, odd, 8, d2);
}

void PrecomputedIdentity(TSBGroupElement25519_Precomputed& t) {
  // The neutral point is (0, 1), so y + x and y - x are 1 and 2dxy is 0. Ed25519Select returns it
  // for digit 0.
  Fe25519One(t.yplusx);
  Fe25519One(t.yminusx);
  Fe25519Zero(t.xy2d);
}

void CompletedToExtendedPublic(TSBGroupElement25519_Extended& r, const TSBGroupElement25519_Completed& p) {
  Ed25519CompletedToExtended(r, p);
}

// ---- scalars modulo L, in 21-bit pieces ----

int64_t Piece(const uint8_t* b, size_t len, int bit, int nbits) {
  // Reads nbits starting at a bit offset from up to five bytes; bytes past len count as zero. For
  // bit 21 it starts at byte 2 and shifts by 5. Five bytes are enough, as a shift of at most 7
  // plus the widest piece of 29 bits is 36.
  uint64_t w = 0;
  size_t start = size_t(bit) >> 3;
  for (size_t i = 0; i < 5 && start + i < len; ++i) w |= uint64_t(b[start + i]) << (8 * i);
  return int64_t((w >> (bit & 7)) & ((uint64_t(1) << nbits) - 1));
}

// Piece 12 weighs 2^252, and modulo the group order L this equals -(L - 2^252). The constants are
// that value in signed 21-bit digits, so piece k is spread over pieces k-12 to k-7. The lowest 21
// bits of L are 1430509, and 2097152 - 1430509 = 666643. Needs k >= 12.
inline void Fold(int64_t* s, int k) {
  int64_t v = s[k];
  s[k - 12] += v * 666643;
  s[k - 11] += v * 470296;
  s[k - 10] += v * 654183;
  s[k - 9] -= v * 997805;
  s[k - 8] += v * 136657;
  s[k - 7] -= v * 683901;
  s[k] = 0;
}
// Rounds to the nearest multiple of 2^21, leaving a piece between -2^20 and 2^20 - 1, which keeps
// later products small. For 1500000 the carry is 1 and -597152 remains. Multiplication is used
// since shifting a negative carry left was undefined before C++20.
inline void CarryRound(int64_t* s, int i) {
  int64_t c = (s[i] + (int64_t(1) << 20)) >> 21;
  s[i + 1] += c;
  s[i] -= c * (int64_t(1) << 21);
}
// Rounds down instead, leaving 0 to 2^21 - 1: a piece of -1 becomes 2097151 with carry -1. Packing
// into bytes needs such non-negative pieces.
inline void CarryTrunc(int64_t* s, int i) {
  int64_t c = s[i] >> 21;
  s[i + 1] += c;
  s[i] -= c * (int64_t(1) << 21);
}

// Reduces 24 pieces (from the first fold on) and writes 32 bytes.
void ReduceAndPack(int64_t s[24], uint8_t* out) {
  // Folding runs from the top down. Pieces 23 to 18 land in 6 to 16, which are then carried so
  // that the second group, 17 to 12, can be multiplied by the constants without overflowing 64
  // bits.
  for (int k = 23; k >= 18; --k) Fold(s, k);
  for (int i = 6; i <= 16; i += 2) CarryRound(s, i);
  for (int i = 7; i <= 15; i += 2) CarryRound(s, i);
  for (int k = 17; k >= 12; --k) Fold(s, k);
  for (int i = 0; i <= 10; i += 2) CarryRound(s, i);
  for (int i = 1; i <= 11; i += 2) CarryRound(s, i);
  // The carries above can spill into piece 12, so it is folded again. The truncating pass can
  // spill once more, hence the second fold; the last pass stops at piece 10 and leaves the rest in
  // piece 11.
  Fold(s, 12);
  for (int i = 0; i <= 11; ++i) CarryTrunc(s, i);
  Fold(s, 12);
  for (int i = 0; i <= 10; ++i) CarryTrunc(s, i);
  uint64_t acc = 0;
  int nbits = 0, pos = 0;
  for (int i = 0; i < 12; ++i) {
    // Twelve pieces of 21 bits make 252 bits, which is 31 bytes and 4 bits. The closing loop
    // writes those 4 bits, plus what piece 11 holds above them, as the last byte.
    acc |= uint64_t(s[i]) << nbits;
    nbits += 21;
    while (nbits >= 8 && pos < 32) {
      out[pos++] = uint8_t(acc);
      acc >>= 8;
      nbits -= 8;
    }
  }
  while (pos < 32) {
    out[pos++] = uint8_t(acc);
    acc >>= 8;
  }
}

void Split32(int64_t p[12], const uint8_t* b) {
  for (int i = 0; i < 11; ++i) p[i] = Piece(b, 32, 21 * i, 21);
  // The last piece takes bits 231 to 255, 25 bits in all, so a scalar that is not reduced loses
  // nothing.
  p[11] = Piece(b, 32, 231, 25);
}

}  // namespace

// ---------------- Field ----------------

void Fe25519Zero(TSBFieldElement25519& h) { h = TSBFieldElement25519{{0, 0, 0, 0, 0}}; }
void Fe25519One(TSBFieldElement25519& h) { h = TSBFieldElement25519{{1, 0, 0, 0, 0}}; }
void Fe25519Copy(TSBFieldElement25519& h, const TSBFieldElement25519& f) { h = f; }

void Fe25519FromBytes(TSBFieldElement25519& h, const uint8_t* s) {
  // Limb i starts at bit 51i: limb 1 at bit 51 is byte 6, bit 3, and limb 3 at bit 153 is byte 19,
  // bit 1. Limb 4 starts at bit 204 but is loaded from byte 24, so the 8-byte read ends at byte
  // 31. The mask drops bit 255, and values from p upward are taken unreduced.
  h.v[0] = LoadLE64(s) & kMask51;
  h.v[1] = (LoadLE64(s + 6) >> 3) & kMask51;
  h.v[2] = (LoadLE64(s + 12) >> 6) & kMask51;
  h.v[3] = (LoadLE64(s + 19) >> 1) & kMask51;
  h.v[4] = (LoadLE64(s + 24) >> 12) & kMask51;
}

void Fe25519FromBytes(TSBFieldElement25519& h, const ByteArray& s) {
  if (s.size() < 32) RaiseIncorrectLength();
  Fe25519FromBytes(h, s.data());
}

void Fe25519ToBytes(uint8_t* s, const TSBFieldElement25519& f) {
  uint64_t h[5] = {f.v[0], f.v[1], f.v[2], f.v[3], f.v[4]};
  Carry(h);
  Carry(h);
  // q = 1 exactly when h >= p.
  uint64_t q = (h[0] + 19) >> 51;
  q = (h[1] + q) >> 51;
  q = (h[2] + q) >> 51;
  q = (h[3] + q) >> 51;
  q = (h[4] + q) >> 51;
  h[0] += 19 * q;
  h[1] += h[0] >> 51; h[0] &= kMask51;
  h[2] += h[1] >> 51; h[1] &= kMask51;
  h[3] += h[2] >> 51; h[2] &= kMask51;
  h[4] += h[3] >> 51; h[3] &= kMask51;
  h[4] &= kMask51;
  // Each 64-bit word joins the rest of one limb with the start of the next: 51 + 13 bits, then 38
  // + 26, 25 + 39, and 12 + 51 with the top bit zero.
  StoreLE64(s, h[0] | (h[1] << 51));
  StoreLE64(s + 8, (h[1] >> 13) | (h[2] << 38));
  StoreLE64(s + 16, (h[2] >> 26) | (h[3] << 25));
  StoreLE64(s + 24, (h[3] >> 39) | (h[4] << 12));
}

void Fe25519ToBytes(ByteArray& s, const TSBFieldElement25519& h) {
  if (s.size() < 32) RaiseIncorrectLength();
  Fe25519ToBytes(s.data(), h);
}

// Leaves the limbs uncarried, so sums grow by a bit. One such sum may go straight into a product;
// values to be stored are carried by the callers.
void Fe25519Add(TSBFieldElement25519& h, const TSBFieldElement25519& f, const TSBFieldElement25519& g) {
  for (int i = 0; i < 5; ++i) h.v[i] = f.v[i] + g.v[i];
}

// f - g + 8p, carried once; g's limbs must stay below 2^54.
void Fe25519Sub(TSBFieldElement25519& h, const TSBFieldElement25519& f, const TSBFieldElement25519& g) {
  // The constants are 8p limb by limb: 8 * (2^51 - 19) for limb 0 and 8 * (2^51 - 1) for the
  // others. Adding them keeps the unsigned differences from wrapping below zero.
  h.v[0] = f.v[0] + 0x3FFFFFFFFFFF68ULL - g.v[0];
  h.v[1] = f.v[1] + 0x3FFFFFFFFFFFF8ULL - g.v[1];
  h.v[2] = f.v[2] + 0x3FFFFFFFFFFFF8ULL - g.v[2];
  h.v[3] = f.v[3] + 0x3FFFFFFFFFFFF8ULL - g.v[3];
  h.v[4] = f.v[4] + 0x3FFFFFFFFFFFF8ULL - g.v[4];
  Carry(h.v);
}

void Fe25519Neg(TSBFieldElement25519& h, const TSBFieldElement25519& f) {
  TSBFieldElement25519 z{{0, 0, 0, 0, 0}};
  Fe25519Sub(h, z, f);
}

void Fe25519Mul(TSBFieldElement25519& h, const TSBFieldElement25519& f, const TSBFieldElement25519& g) {
  FeMul(h, f, g);
}

void Fe25519Sqr(TSBFieldElement25519& h, const TSBFieldElement25519& f) { FeSqr(h, f); }

void Fe25519Sqr2(TSBFieldElement25519& h, const TSBFieldElement25519& f) {
  Fe25519Sqr(h, f);
  Fe25519Add(h, h, h);
  Carry(h.v);
}

void Fe25519Mul121666(TSBFieldElement25519& h, const TSBFieldElement25519& f) {
  // A 51-bit limb times this 17-bit constant can need 68 bits, hence the wide products and the
  // wide carry.
  CarryWide(h.v, u128(f.v[0]) * 121666, u128(f.v[1]) * 121666, u128(f.v[2]) * 121666,
            u128(f.v[3]) * 121666, u128(f.v[4]) * 121666);
}

void Fe25519Invert(TSBFieldElement25519& out, const TSBFieldElement25519& z) {
  x25519_ladder::Invert<Field51>(out, z);
}

// Raises z to (p - 5) / 8 = 2^252 - 3. The chain reaches exponent 31 = 2^5 - 1 and grows it to
// 2^10 - 1, 2^20 - 1, 2^40 - 1, 2^50 - 1, 2^100 - 1, 2^200 - 1 and 2^250 - 1. Two squarings then
// give 2^252 - 4, and the last factor z adds 1. out is written in the last step, so it may be z
// itself.
void Fe25519PowP58(TSBFieldElement25519& out, const TSBFieldElement25519& z) {
  TSBFieldElement25519 t0, t1, t2;
  Fe25519Sqr(t0, z);
  SqrN(t1, t0, 2);
  Fe25519Mul(t1, z, t1);
  Fe25519Mul(t0, t0, t1);
  Fe25519Sqr(t0, t0);
  Fe25519Mul(t0, t1, t0);
  SqrN(t1, t0, 5);
  Fe25519Mul(t0, t1, t0);
  SqrN(t1, t0, 10);
  Fe25519Mul(t1, t1, t0);
  SqrN(t2, t1, 20);
  Fe25519Mul(t1, t2, t1);
  SqrN(t1, t1, 10);
  Fe25519Mul(t0, t1, t0);
  SqrN(t1, t0, 50);
  Fe25519Mul(t1, t1, t0);
  SqrN(t2, t1, 100);
  Fe25519Mul(t1, t2, t1);
  SqrN(t1, t1, 50);
  Fe25519Mul(t0, t1, t0);
  SqrN(t0, t0, 2);
  Fe25519Mul(out, t0, z);
}

void Fe25519CondSwap(TSBFieldElement25519& f, TSBFieldElement25519& g, uint32_t bit) {
  // Bit 1 becomes an all-ones mask and bit 0 a zero mask, so the same instructions run and the
  // same memory is touched in both cases.
  const uint64_t mask = uint64_t(0) - uint64_t(bit & 1);
  for (int i = 0; i < 5; ++i) {
    uint64_t x = (f.v[i] ^ g.v[i]) & mask;
    f.v[i] ^= x;
    g.v[i] ^= x;
  }
}

void Fe25519CondMove(TSBFieldElement25519& f, const TSBFieldElement25519& g, uint32_t bit) {
  const uint64_t mask = uint64_t(0) - uint64_t(bit & 1);
  for (int i = 0; i < 5; ++i) f.v[i] ^= (f.v[i] ^ g.v[i]) & mask;
}

// The sign of an element is the low bit of its reduced encoding. The limbs cannot be tested
// directly, as 0 and p are the same element with different low bits.
int Fe25519IsNegative(const TSBFieldElement25519& f) {
  uint8_t s[32];
  Fe25519ToBytes(s, f);
  return s[0] & 1;
}

int Fe25519IsNonZero(const TSBFieldElement25519& f) {
  uint8_t s[32];
  Fe25519ToBytes(s, f);
  uint8_t acc = 0;
  for (uint8_t b : s) acc |= b;
  return acc != 0;
}

// ---------------- X25519 ----------------

namespace {

void X25519Ladder51(const uint8_t* k, const uint8_t* u, uint8_t* out) {
  uint8_t e[32];
  std::memcpy(e, k, 32);
  // The clamping of X25519: clearing the low three bits makes the scalar a multiple of 8, bit 255
  // is cleared and bit 254 is set. It works on a copy, which is wiped at the end.
  e[0] &= 0xF8;
  e[31] &= 0x7F;
  e[31] |= 0x40;
  TSBFieldElement25519 x1, one, zero, x2;
  Fe25519FromBytes(x1, u);
  Fe25519One(one);
  Fe25519Zero(zero);
  x25519_ladder::Ladder<Field51>(x2, x1, e, one, zero);
  Fe25519ToBytes(out, x2);
  SecureZero(e, sizeof e);
}

}  // namespace

void X25519Ladder(const ByteArray& k, const ByteArray& u, ByteArray& out) {
  if (k.size() != 32 || u.size() != 32 || out.size() != 32) RaiseIncorrectLength();
  if (X25519LadderAdxAvailable())
    X25519LadderAdx(k.data(), u.data(), out.data());
  else
    X25519Ladder51(k.data(), u.data(), out.data());
  // An all-zero result comes from an input point of small order and would not depend on the
  // secret, so it raises. The bytes are ORed together without an early exit.
  uint8_t acc = 0;
  for (uint8_t b : out) acc |= b;
  if (acc == 0) throw EElBasicCryptoError(SAllZeroResult);
}

void X25519(const ByteArray& k, const ByteArray& u, ByteArray& out) {
  if (k.size() != 32 || u.size() != 32 || out.size() != 32) RaiseIncorrectLength();
  // The base point is u = 9, encoded as the byte 9 and 31 zero bytes. The early exit depends on u
  // alone, not on the scalar.
  bool isBase = u[0] == 9;
  for (size_t i = 1; i < 32 && isBase; ++i) isBase = u[i] == 0;
  if (!isBase) {
    X25519Ladder(k, u, out);
    return;
  }
  // Base point: the fixed-base Edwards multiplication and the birational map
  // u = (Z + Y) / (Z - Y) give the ladder's value faster.
  ByteArray e(k);
  // The same clamping as in the ladder; the cleared bit 255 is also what Ed25519ScalarMultBase
  // requires.
  e[0] &= 0xF8;
  e[31] &= 0x7F;
  e[31] |= 0x40;
  TSBGroupElement25519_Extended P;
  Ed25519ScalarMultBase(P, e);
  SecureZero(e.data(), e.size());
  TSBFieldElement25519 num, den;
  Fe25519Add(num, P.Z, P.Y);
  Fe25519Sub(den, P.Z, P.Y);
  Fe25519Invert(den, den);
  Fe25519Mul(num, num, den);
  Fe25519ToBytes(out.data(), num);
}

// ---------------- points ----------------

void Ed25519IdentityExtended(TSBGroupElement25519_Extended& h) {
  Fe25519Zero(h.X);
  Fe25519One(h.Y);
  Fe25519One(h.Z);
  Fe25519Zero(h.T);
}

void Ed25519IdentityProjective(TSBGroupElement25519_Projective& h) {
  Fe25519Zero(h.X);
  Fe25519One(h.Y);
  Fe25519One(h.Z);
}

void Ed25519ExtendedToProjective(TSBGroupElement25519_Projective& r, const TSBGroupElement25519_Extended& p) {
  r.X = p.X;
  r.Y = p.Y;
  r.Z = p.Z;
}

// Prepares a point for use as the second operand of an addition. The work is repaid when the same
// point is added several times, as with the window table in Ed25519DoubleScalarMultVartime.
void Ed25519ExtendedToCached(TSBGroupElement25519_Cached& r, const TSBGroupElement25519_Extended& p) {
  Fe25519Add(r.YplusX, p.Y, p.X);
  Carry(r.YplusX.v);
  Fe25519Sub(r.YminusX, p.Y, p.X);
  r.Z = p.Z;
  // Takes d2 from C25519, not T25519: the Tables25519 constructor reaches this function through
  // AddExtended, and asking for the tables there would re-enter their own initialization.
  Fe25519Mul(r.T2d, p.T, C25519().d2);
}

// A completed point stands for x = X/Z and y = Y/T. Multiplying crosswise gives both the common
// denominator ZT.
void Ed25519CompletedToProjective(TSBGroupElement25519_Projective& r, const TSBGroupElement25519_Completed& p) {
  Fe25519Mul(r.X, p.X, p.T);
  Fe25519Mul(r.Y, p.Y, p.Z);
  Fe25519Mul(r.Z, p.Z, p.T);
}

// Costs one product more than the projective form, for T = XY. Additions need T and doublings do
// not, so chains of doublings use the projective form.
void Ed25519CompletedToExtended(TSBGroupElement25519_Extended& r, const TSBGroupElement25519_Completed& p) {
  Fe25519Mul(r.X, p.X, p.T);
  Fe25519Mul(r.Y, p.Y, p.Z);
  Fe25519Mul(r.Z, p.Z, p.T);
  Fe25519Mul(r.T, p.X, p.Y);
}

// Yields x = 2XY / (Y^2 - X^2) and y = (Y^2 + X^2) / (2Z^2 - Y^2 + X^2), taking 2XY as (X + Y)^2 -
// (Y^2 + X^2). The fields of r double as scratch space, so the order matters: r.X and r.Z are read
// as squares before they are overwritten.
void Ed25519DoubleProjective(TSBGroupElement25519_Completed& r, const TSBGroupElement25519_Projective& p) {
  TSBFieldElement25519 t0;
  Fe25519Sqr(r.X, p.X);
  Fe25519Sqr(r.Z, p.Y);
  Fe25519Sqr2(r.T, p.Z);
  Fe25519Add(r.Y, p.X, p.Y);
  Fe25519Sqr(t0, r.Y);
  Fe25519Add(r.Y, r.Z, r.X);
  Fe25519Sub(r.Z, r.Z, r.X);
  Fe25519Sub(r.X, t0, r.Y);
  Fe25519Sub(r.T, r.T, r.Z);
}

void Ed25519DoubleExtended(TSBGroupElement25519_Completed& r, const TSBGroupElement25519_Extended& p) {
  TSBGroupElement25519_Projective q;
  Ed25519ExtendedToProjective(q, p);
  Ed25519DoubleProjective(r, q);
}

namespace {
// Shared addition step; a null z2 means the second point has Z = 1 and saves a product. Negating a
// point swaps y + x with y - x and negates its T, so to subtract, the caller must swap m1 and m2
// and also set the flag; one without the other gives a wrong point. The formulas also hold for
// equal points and for the identity.
template <class Q>
void AddCore(TSBGroupElement25519_Completed& r, const TSBGroupElement25519_Extended& p,
             const TSBFieldElement25519& m1, const TSBFieldElement25519& m2, const TSBFieldElement25519& t2d,
             const TSBFieldElement25519* z2, bool subtract) {
  TSBFieldElement25519 t0;
  Fe25519Add(r.X, p.Y, p.X);
  Fe25519Sub(r.Y, p.Y, p.X);
  Fe25519Mul(r.Z, r.X, m1);
  Fe25519Mul(r.Y, r.Y, m2);
  Fe25519Mul(r.T, t2d, p.T);
  if (z2) {
    Fe25519Mul(r.X, p.Z, *z2);
    Fe25519Add(t0, r.X, r.X);
  } else {
    Fe25519Add(t0, p.Z, p.Z);
  }
  Fe25519Sub(r.X, r.Z, r.Y);
  Fe25519Add(r.Y, r.Z, r.Y);
  if (subtract) {
    Fe25519Sub(r.Z, t0, r.T);
    Fe25519Add(r.T, t0, r.T);
  } else {
    Fe25519Add(r.Z, t0, r.T);
    Fe25519Sub(r.T, t0, r.T);
  }
}
}  // namespace

void Ed25519Add(TSBGroupElement25519_Completed& r, const TSBGroupElement25519_Extended& p,
                const TSBGroupElement25519_Cached& q) {
  AddCore<TSBGroupElement25519_Cached>(r, p, q.YplusX, q.YminusX, q.T2d, &q.Z, false);
}
void Ed25519Sub(TSBGroupElement25519_Completed& r, const TSBGroupElement25519_Extended& p,
                const TSBGroupElement25519_Cached& q) {
  AddCore<TSBGroupElement25519_Cached>(r, p, q.YminusX, q.YplusX, q.T2d, &q.Z, true);
}
void Ed25519MixedAdd(TSBGroupElement25519_Completed& r, const TSBGroupElement25519_Extended& p,
                     const TSBGroupElement25519_Precomputed& q) {
  AddCore<TSBGroupElement25519_Precomputed>(r, p, q.yplusx, q.yminusx, q.xy2d, nullptr, false);
}
void Ed25519MixedSub(TSBGroupElement25519_Completed& r, const TSBGroupElement25519_Extended& p,
                     const TSBGroupElement25519_Precomputed& q) {
  AddCore<TSBGroupElement25519_Precomputed>(r, p, q.yminusx, q.yplusx, q.xy2d, nullptr, true);
}

// Gives b * 256^pos * B for pos 0 to 31 and b from -8 to 8. The eight entries of the row are all
// read whatever b is, so the access pattern does not reveal the digit.
void Ed25519Select(TSBGroupElement25519_Precomputed& t, int pos, int8_t b) {
  const Tables25519& tb = T25519();
  const uint32_t bnegative = uint32_t(uint8_t(b)) >> 7;
  // Absolute value without a branch: for b = -3 the masked term is -3, doubled -6, and -3 + 6 = 3.
  const uint32_t babs = uint32_t(int32_t(b) - ((-int32_t(bnegative) & int32_t(b)) * 2));
  PrecomputedIdentity(t);
  for (uint32_t j = 1; j <= 8; ++j) {
    // Equal values give 0 - 1, which wraps and has its top bit set, so eq is 1; a nonzero
    // difference is small and gives 0.
    const uint32_t eq = ((babs ^ j) - 1) >> 31;
    const TSBGroupElement25519_Precomputed& e = tb.base[pos][j - 1];
    Fe25519CondMove(t.yplusx, e.yplusx, eq);
    Fe25519CondMove(t.yminusx, e.yminusx, eq);
    Fe25519CondMove(t.xy2d, e.xy2d, eq);
  }
  TSBGroupElement25519_Precomputed minus;
  minus.yplusx = t.yminusx;
  minus.yminusx = t.yplusx;
  Fe25519Neg(minus.xy2d, t.xy2d);
  Fe25519CondMove(t.yplusx, minus.yplusx, bnegative);
  Fe25519CondMove(t.yminusx, minus.yminusx, bnegative);
  Fe25519CondMove(t.xy2d, minus.xy2d, bnegative);
}

void Ed25519ScalarMultBase(TSBGroupElement25519_Extended& h, const ByteArray& a) {
  if (a.size() < 32) RaiseIncorrectLength();
  // A clamped or reduced scalar never has bit 255 set; the recoding needs it clear.
  if (a[31] > 127) throw EElBasicCryptoError("Invalid scalar");
  int8_t e[64];
  for (int i = 0; i < 32; ++i) {
    e[2 * i] = int8_t(a[i] & 15);
    e[2 * i + 1] = int8_t((a[i] >> 4) & 15);
  }
  // Recodes digits 0 to 15 into -8 to 7. A digit 15 becomes -1 with carry 1. The last digit takes
  // the carry without passing one on: the check above limits it to 7, so it ends at 8 at most, the
  // largest multiple in the table.
  int8_t carry = 0;
  for (int i = 0; i < 63; ++i) {
    e[i] = int8_t(e[i] + carry);
    carry = int8_t((e[i] + 8) >> 4);
    e[i] = int8_t(e[i] - carry * 16);
  }
  e[63] = int8_t(e[63] + carry);

  TSBGroupElement25519_Completed r;
  TSBGroupElement25519_Projective s;
  TSBGroupElement25519_Precomputed t;
  Ed25519IdentityExtended(h);
  // Digits at odd positions weigh 16 * 256^(i/2). They are summed first, the four doublings below
  // supply the factor 16, and the even digits are then added from the same rows.
  for (int i = 1; i < 64; i += 2) {
    Ed25519Select(t, i / 2, e[i]);
    Ed25519MixedAdd(r, h, t);
    Ed25519CompletedToExtended(h, r);
  }
  Ed25519DoubleExtended(r, h);
  Ed25519CompletedToProjective(s, r);
  Ed25519DoubleProjective(r, s);
  Ed25519CompletedToProjective(s, r);
  Ed25519DoubleProjective(r, s);
  Ed25519CompletedToProjective(s, r);
  Ed25519DoubleProjective(r, s);
  Ed25519CompletedToExtended(h, r);
  for (int i = 0; i < 64; i += 2) {
    Ed25519Select(t, i / 2, e[i]);
    Ed25519MixedAdd(r, h, t);
    Ed25519CompletedToExtended(h, r);
  }
  SecureZero(e, sizeof e);
}

// Recodes a scalar into digits that are zero or odd, from -15 to 15, with the same sum of r[i] *
// 2^i. For 31 the first bits merge to 15; adding 16 would exceed 15, so 16 is subtracted, leaving
// -1, and the loop over k carries 1 up to position 5: -1 + 32 = 31.
void Ed25519Slide(int8_t r[256], const uint8_t a[32]) {
  for (int i = 0; i < 256; ++i) r[i] = int8_t(1 & (a[i >> 3] >> (i & 7)));
  for (int i = 0; i < 256; ++i) {
    if (!r[i]) continue;
    for (int b = 1; b <= 6 && i + b < 256; ++b) {
      if (!r[i + b]) continue;
      if (r[i] + (r[i + b] << b) <= 15) {
        r[i] = int8_t(r[i] + (r[i + b] << b));
        r[i + b] = 0;
      } else if (r[i] - (r[i + b] << b) >= -15) {
        r[i] = int8_t(r[i] - (r[i + b] << b));
        for (int k = i + b; k < 256; ++k) {
          if (!r[k]) {
            r[k] = 1;
            break;
          }
          r[k] = 0;
        }
      } else {
        break;
      }
    }
  }
}

// Computes a*A + b*B with one shared chain of doublings. Branches and table indexes depend on the
// scalars, so it is meant for public values such as those in signature verification.
void Ed25519DoubleScalarMultVartime(TSBGroupElement25519_Projective& r, const ByteArray& a,
                                    const TSBGroupElement25519_Extended& A, const ByteArray& b) {
  if (a.size() < 32 || b.size() < 32) RaiseIncorrectLength();
  const Tables25519& tb = T25519();
  int8_t aslide[256], bslide[256];
  Ed25519Slide(aslide, a.data());
  Ed25519Slide(bslide, b.data());
  TSBGroupElement25519_Cached Ai[8];
  TSBGroupElement25519_Completed t;
  TSBGroupElement25519_Extended u, A2;
  Ed25519ExtendedToCached(Ai[0], A);
  Ed25519DoubleExtended(t, A);
  Ed25519CompletedToExtended(A2, t);
  // Ai[i] becomes (2i+1)*A. A digit d then finds its entry at |d| / 2: 1 maps to 0 and 15 to 7.
  for (int i = 1; i < 8; ++i) {
    Ed25519Add(t, A2, Ai[i - 1]);
    Ed25519CompletedToExtended(u, t);
    Ed25519ExtendedToCached(Ai[i], u);
  }
  Ed25519IdentityProjective(r);
  int i = 255;
  // Skips leading zero digits. If both scalars are zero, i ends at -1 and r stays the identity.
  for (; i >= 0; --i)
    if (aslide[i] || bslide[i]) break;
  for (; i >= 0; --i) {
    Ed25519DoubleProjective(t, r);
    // The conversion to extended form, with its extra product, happens just where an addition
    // follows.
    if (aslide[i] > 0) {
      CompletedToExtendedPublic(u, t);
      Ed25519Add(t, u, Ai[aslide[i] / 2]);
    } else if (aslide[i] < 0) {
      CompletedToExtendedPublic(u, t);
      Ed25519Sub(t, u, Ai[(-aslide[i]) / 2]);
    }
    if (bslide[i] > 0) {
      CompletedToExtendedPublic(u, t);
      Ed25519MixedAdd(t, u, tb.Bi[bslide[i] / 2]);
    } else if (bslide[i] < 0) {
      CompletedToExtendedPublic(u, t);
      Ed25519MixedSub(t, u, tb.Bi[(-bslide[i]) / 2]);
    }
    Ed25519CompletedToProjective(r, t);
  }
}

// Decodes a point and returns its negative, so that a caller can get b*B - a*A from the double
// multiplication, which adds. When it returns false, h may be partly written and must not be used.
bool Ed25519DecodeNegated(TSBGroupElement25519_Extended& h, const ByteArray& s) {
  if (s.size() < 32) RaiseIncorrectLength();
  const Consts25519& tb = C25519();
  // y must be canonical: refuse [p, 2^255).
  bool high = (s[31] & 0x7F) == 0x7F && s[0] >= 0xED;
  for (int i = 1; i < 31 && high; ++i) high = s[i] == 0xFF;
  if (high) return false;
  TSBFieldElement25519 u, v, v3, vxx, check, one;
  Fe25519One(one);
  Fe25519FromBytes(h.Y, s.data());
  Fe25519One(h.Z);
  Fe25519Sqr(u, h.Y);
  Fe25519Mul(v, u, tb.d);
  Fe25519Sub(u, u, one);
  Fe25519Add(v, v, one);
  Fe25519Sqr(v3, v);
  Fe25519Mul(v3, v3, v);
  Fe25519Sqr(h.X, v3);
  Fe25519Mul(h.X, h.X, v);
  Fe25519Mul(h.X, h.X, u);
  Fe25519PowP58(h.X, h.X);
  Fe25519Mul(h.X, h.X, v3);
  Fe25519Mul(h.X, h.X, u);
  Fe25519Sqr(vxx, h.X);
  Fe25519Mul(vxx, vxx, v);
  Fe25519Sub(check, vxx, u);
  // If v x^2 is u, the root is right; if it is -u, multiplying by sqrt(-1) corrects it; otherwise
  // u/v has no root and no point has this y.
  if (Fe25519IsNonZero(check)) {
    Fe25519Add(check, vxx, u);
    if (Fe25519IsNonZero(check)) return false;
    Fe25519Mul(h.X, h.X, tb.sqrtm1);
  }
  const int sign = s[31] >> 7;
  // x = 0 has only one encoding, with the sign bit clear.
  if (!Fe25519IsNonZero(h.X) && sign) return false;
  // Negates when the parity equals the requested sign, the reverse of plain decoding. With sign 0
  // and an even x, x is negated and comes out odd.
  if (Fe25519IsNegative(h.X) == sign) Fe25519Neg(h.X, h.X);
  Fe25519Mul(h.T, h.X, h.Y);
  return true;
}

namespace {
void EncodeXYZ(uint8_t* s, const TSBFieldElement25519& X, const TSBFieldElement25519& Y,
               const TSBFieldElement25519& Z) {
  TSBFieldElement25519 recip, x, y;
  Fe25519Invert(recip, Z);
  Fe25519Mul(x, X, recip);
  Fe25519Mul(y, Y, recip);
  Fe25519ToBytes(s, y);
  // The reduced y leaves bit 255 clear, so the XOR simply stores the sign of x there.
  s[31] ^= uint8_t(Fe25519IsNegative(x) << 7);
}
}  // namespace

void Ed25519EncodeProjective(ByteArray& s, const TSBGroupElement25519_Projective& h) {
  if (s.size() != 32) RaiseIncorrectLength();
  EncodeXYZ(s.data(), h.X, h.Y, h.Z);
}

void Ed25519EncodeExtended(ByteArray& s, const TSBGroupElement25519_Extended& h) {
  if (s.size() < 32) RaiseIncorrectLength();
  EncodeXYZ(s.data(), h.X, h.Y, h.Z);
}

// ---------------- scalars ----------------

void Ed25519ScalarReduce(ByteArray& s) {
  if (s.size() < 64) RaiseIncorrectLength();
  int64_t p[24];
  // 23 pieces of 21 bits cover 483 bits and the last takes the remaining 29 of the 512. The input
  // is fully read before the result overwrites its first 32 bytes; the upper 32 keep their old
  // content.
  for (int i = 0; i < 23; ++i) p[i] = Piece(s.data(), 64, 21 * i, 21);
  p[23] = Piece(s.data(), 64, 483, 29);
  ReduceAndPack(p, s.data());
  SecureZero(p, sizeof p);
}

void Ed25519ScalarMulAdd(ByteArray& out, size_t offset, const ByteArray& a, const ByteArray& b,
                         const ByteArray& c) {
  if (a.size() < 32 || b.size() < 32 || c.size() < 32 || out.size() < offset + 32 || offset > out.size())
    RaiseIncorrectLength();
  int64_t pa[12], pb[12], pc[12], s[24];
  // The operands are split before out is written, so out may be the same array as one of them.
  Split32(pa, a.data());
  Split32(pb, b.data());
  Split32(pc, c.data());
  for (int k = 0; k < 24; ++k) s[k] = k < 12 ? pc[k] : 0;
  // Schoolbook product added onto c. The highest index reached is 22; piece 23 starts at zero and
  // receives the carry from it.
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j) s[i + j] += pa[i] * pb[j];
  // The column sums are far wider than 21 bits and would overflow when multiplied by the folding
  // constants, so they are carried first. Ed25519ScalarReduce starts from small pieces and needs
  // no such pass.
  for (int i = 0; i <= 22; i += 2) CarryRound(s, i);
  for (int i = 1; i <= 21; i += 2) CarryRound(s, i);
  ReduceAndPack(s, out.data() + offset);
  SecureZero(pa, sizeof pa);
  SecureZero(pb, sizeof pb);
  SecureZero(pc, sizeof pc);
  SecureZero(s, sizeof s);
}

bool Ed25519ScalarIsCanonical(const uint8_t* s) {
  static const uint8_t L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  // Compares from the most significant byte down, so the first difference decides. L itself
  // reaches the end and is refused, as the scalar must be strictly below L; otherwise s and s + L
  // would both pass for the same value.
  for (int i = 31; i >= 0; --i) {
    if (s[i] < L[i]) return true;
    if (s[i] > L[i]) return false;
  }
  return false;
}

}  // namespace ovik
