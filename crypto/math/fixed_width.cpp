/*
 * Does arithmetic on secret integers held as limb arrays of a fixed length, with masks in place of
 * branches on their values. Bytes come in through LoadBE, exponents are split into 32-bit digits,
 * and WindowModExp builds a table of powers and walks the exponent from its top window down. The
 * pair version does this for two moduli at once, and the Miller-Rabin round runs the same
 * exponentiation before its own squarings. Where the IFMA kernels take the size, exponentiations
 * are handed to them. PublicLimbs and the exponent of PublicExponentModExp are branched on, so no
 * secret may be passed there.
 */
#include "crypto/math/fixed_width.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "crypto/math/mont_ifma.h"
#include "crypto/math/pow_public.h"

namespace ovik::mpn {

namespace {

using Digits = std::vector<uint32_t, ZeroingAllocator<uint32_t>>;

// Bit i of an exponent of len digits (0 above). Public positions only.
inline uint32_t ExpBit(const uint32_t* e, int32_t len, int32_t i) {
  return i / 32 < len ? (e[i / 32] >> (i % 32)) & 1 : 0;
}

// w bits of the exponent from bit position low upward.
inline uint32_t ExpBits(const uint32_t* e, int32_t len, int32_t low, int32_t w) {
  uint32_t v = 0;
  for (int32_t i = w - 1; i >= 0; i--) v = (v << 1) | ExpBit(e, len, low + i);
  return v;
}

// A wider window costs a larger table but fewer multiplications. For 2048 bits the width is 6: 64
// entries, a top window of 2 bits (2046 and 2047) and 341 full windows below it.
int32_t WindowBits(int32_t bits) {
  if (bits > 1600) return 6;
  if (bits > 306) return 5;
  if (bits > 89) return 4;
  return 3;
}

// The exponent's limbs as 32-bit digits, least significant first.
Digits ToDigits(const limb* e, size_t en) {
  // The digit count is 2 * en even when the upper digits are zero, so the loops that run over it
  // show the width and not the value.
  Digits d(2 * en);
  for (size_t i = 0; i < en; i++) {
    d[2 * i] = uint32_t(e[i]);
    d[2 * i + 1] = uint32_t(e[i] >> 32);
  }
  return d;
}

// A null callback means go on; only a callback that returns false cancels.
bool Asks(IfmaProceed proceed, void* ctx) { return !proceed || proceed(ctx); }

}  // namespace

size_t SecretByteLength(ByteSpan be) {
  // The last non-zero byte from the end decides.
  uint64_t w = 0;
  const size_t len = be.size();
  // j counts from the least significant byte, and each non-zero byte overwrites w, so the highest
  // one wins. For 00 00 05 00 only j = 1 sets w, and the length is 2.
  for (size_t j = 0; j < len; j++) w = CTSelect(CTMaskNonZero(be[len - 1 - j]), j + 1, w);
  CTDeclassify(&w, sizeof w);
  return size_t(w);
}

size_t SecretWidth(ByteSpan be, size_t atLeast) { return std::max((SecretByteLength(be) + 7) / 8, atLeast); }

void LoadBE(limb* r, size_t n, ByteSpan be) {
  std::fill_n(r, n, limb(0));
  // Bytes are taken from the end of be, so a longer input loses its high bytes, and an empty one
  // leaves r at zero.
  const size_t len = std::min(be.size(), 8 * n);
  for (size_t j = 0; j < len; j++) r[j / 8] |= limb(be[be.size() - 1 - j]) << (8 * (j % 8));
}

void StoreBE(uint8_t* out, size_t k, const limb* a, size_t n) {
  for (size_t j = 0; j < k; j++) out[k - 1 - j] = j / 8 < n ? uint8_t(a[j / 8] >> (8 * (j % 8))) : 0;
}

SecureLimbs PublicLimbs(ByteSpan be) {
  size_t skip = 0;
  while (skip < be.size() && be[skip] == 0) skip++;
  // An input of zeros only gives an empty vector. The whole of be can still be loaded below,
  // because what LoadBE cuts off is leading zeros.
  SecureLimbs v((be.size() - skip + 7) / 8);
  LoadBE(v.data(), v.size(), be);
  return v;
}

SecureLimbs SecretLimbs(ByteSpan be, size_t atLeast) {
  SecureLimbs v(SecretWidth(be, atLeast));
  LoadBE(v.data(), v.size(), be);
  return v;
}

SecureLimbs LimbsOf(const TLInt* a, size_t n) {
  SecureLimbs v(n, 0);
  // The length is clamped before use, so a negative or oversized one cannot lead the loop outside
  // the record's digits or v.
  const size_t digits = std::min(size_t(std::clamp(a->Length, 0, LIntMaxDigits)), 2 * n);
  for (size_t i = 0; i < digits; i++) v[i / 2] |= limb(a->Digits[i]) << (32 * (i % 2));
  return v;
}

limb LessMask(const limb* a, const limb* b, size_t n) {
  SecureLimbs t(n);
  // The borrow is 1 exactly when a < b, and 0 - 1 makes it all ones.
  return 0 - SubN(t.data(), a, b, n);
}

void ReduceBits(limb* r, const limb* a, size_t an, const limb* m, size_t mn) {
  // acc stays below m, so 2 acc + 1 fits one limb more and one subtraction
  // of m brings it back.
  SecureLimbs acc(mn + 1, 0), t(mn + 1), mm(mn + 1, 0);
  std::copy(m, m + mn, mm.begin());
  // Takes a from its top bit down. With a = 13 (1101) and m = 5, acc goes 1, 3, 6 - 5 = 1, 3, and
  // 13 mod 5 is 3.
  for (size_t i = 64 * an; i-- > 0;) {
    limb c = (a[i / 64] >> (i % 64)) & 1;
    for (size_t j = 0; j <= mn; j++) {
      const limb v = acc[j];
      acc[j] = (v << 1) | c;
      c = v >> 63;
    }
    const limb borrow = SubN(t.data(), acc.data(), mm.data(), mn + 1);
    // No borrow means acc was at least m, so the mask is all ones and the difference is taken. The
    // subtraction is done either way, to keep the time the same.
    CondCopy(0 - (borrow ^ 1), acc.data(), t.data(), mn + 1);
  }
  std::copy(acc.begin(), acc.begin() + long(mn), r);
}

limb EqualMask(const limb* a, const limb* b, size_t n) {
  limb acc = 0;
  for (size_t i = 0; i < n; i++) acc |= a[i] ^ b[i];
  return CTMaskIsZero(acc);
}

namespace {

// The window table x^0 .. x^(2^w - 1) in Montgomery form, almost-Montgomery
// values (below R) from entry 2 on.
SecureLimbs WindowTable(const Montgomery& mont, const limb* x, int32_t w) {
  const size_t mn = mont.Size(), entries = size_t(1) << w;
  SecureLimbs table(entries * mn);
  limb* xm = table.data() + mn;
  mont.ToMont(xm, x, mn);
  mont.One(table.data());
  // Each entry needs only earlier ones: entry 6 is the square of entry 3, and entry 7 is entry 6
  // times x.
  for (size_t i = 2; i < entries; i++) {
    limb* t = table.data() + i * mn;
    if (i % 2 == 0) {
      mont.AlmostSqr(t, table.data() + (i / 2) * mn);
    } else {
      mont.AlmostMul(t, table.data() + (i - 1) * mn, xm);
    }
  }
  return table;
}

}  // namespace

bool WindowModExp(const Montgomery& mont, limb* out, const limb* x, const uint32_t* e32, int32_t eLen,
                  int32_t ebits, IfmaProceed proceed, void* ctx) {
  const size_t mn = mont.Size();
  if (IfmaModExpFits(64 * mn)) return IfmaModExp(mont, out, x, e32, eLen, ebits, proceed, ctx);
  // The scan covers the full digits and not ebits, which decides only how often proceed is asked.
  const int32_t total = 32 * eLen;
  const int32_t w = WindowBits(total);
  const size_t entries = size_t(1) << w;
  const SecureLimbs table = WindowTable(mont, x, w);
  SecureLimbs acc(mn), scratch(Montgomery::WindowScratchLimbs(mn));
  int32_t low = ((total - 1) / w) * w;  // lowest bit of the top window
  // Asks once for each bit below ebits - 1 that lies in the top window, as bitwise squaring would,
  // though this window is read straight from the table. With total = 64 and w = 3, low is 63, so
  // nothing is asked here and up to 63 times below.
  for (int32_t p = std::min(ebits - 2, total - 1); p >= low; p--) {
    if (!Asks(proceed, ctx)) return false;
  }
  Gather(acc.data(), table.data(), entries, mn, ExpBits(e32, eLen, low, total - low));
  for (low -= w; low >= 0; low -= w) {
    for (int32_t p = low + w - 1; p >= low; p--) {
      if (p < ebits - 1 && !Asks(proceed, ctx)) return false;
    }
    mont.AlmostWindow(acc.data(), w, table.data(), entries, ExpBits(e32, eLen, low, w), scratch.data());
  }
  mont.FromMont(out, acc.data());
  return true;
}

void SecretModExp(const Montgomery& mont, limb* out, const limb* x, const limb* e, size_t en) {
  const Digits d = ToDigits(e, en);
  // Passing the full width as ebits keeps the real bit length out of the call; with no callback
  // there is nothing to cancel, so the result is ignored.
  WindowModExp(mont, out, x, d.data(), int32_t(d.size()), int32_t(32 * d.size()), nullptr, nullptr);
}

void SecretModExpPair(const Montgomery& p, limb* outP, const limb* xp, const limb* ep, size_t epn,
                      const Montgomery& q, limb* outQ, const limb* xq, const limb* eq, size_t eqn) {
  const size_t bitsP = 64 * p.Size(), bitsQ = 64 * q.Size();
  if (IfmaModExpFits(bitsP) && IfmaModExpFits(bitsQ) && IfmaSameSize(bitsP, bitsQ)) {
    const Digits dp = ToDigits(ep, epn), dq = ToDigits(eq, eqn);
    IfmaModExpPair(p, outP, xp, dp.data(), int32_t(dp.size()), q, outQ, xq, dq.data(), int32_t(dq.size()));
    return;
  }
  // One loop drives both exponents, so window positions, table size and scratch space must agree;
  // hence the equal modulus and exponent sizes.
  if (p.AlmostFast() && q.AlmostFast() && p.Size() == q.Size() && epn == eqn) {
    // Both windows in one pass, side by side.
    const size_t mn = p.Size();
    const Digits dp = ToDigits(ep, epn), dq = ToDigits(eq, eqn);
    const int32_t total = int32_t(32 * dp.size()), eLen = int32_t(dp.size());
    const int32_t w = WindowBits(total);
    const size_t entries = size_t(1) << w;
    const SecureLimbs tp = WindowTable(p, xp, w), tq = WindowTable(q, xq, w);
    SecureLimbs accP(mn), accQ(mn), scratch(Montgomery::WindowScratchLimbs(mn));
    int32_t low = ((total - 1) / w) * w;
    Gather(accP.data(), tp.data(), entries, mn, ExpBits(dp.data(), eLen, low, total - low));
    Gather(accQ.data(), tq.data(), entries, mn, ExpBits(dq.data(), eLen, low, total - low));
    for (low -= w; low >= 0; low -= w)
      p.AlmostWindowPair(accP.data(), tp.data(), ExpBits(dp.data(), eLen, low, w), q, accQ.data(), tq.data(),
                         ExpBits(dq.data(), eLen, low, w), w, entries, scratch.data());
    p.FromMont(outP, accP.data());
    q.FromMont(outQ, accQ.data());
    return;
  }
  SecretModExp(p, outP, xp, ep, epn);
  SecretModExp(q, outQ, xq, eq, eqn);
}

bool MillerRabinRound(const Montgomery& mont, const limb* a, limb& pass, IfmaProceed proceed, void* ctx) {
  const size_t n = mont.Size(), bits = 64 * n;
  const limb* m = mont.Modulus();
  SecureLimbs mm1(m, m + n), t(n), x(n), z(n), minus1(n), one(n, 0);
  one[0] = 1;
  mm1[0] &= ~limb(1);  // m - 1 for an odd m
  // s := the trailing zero bits of m - 1, counted over every bit.
  limb s = 0, seen = 0;
  // seen turns to all ones at the first set bit, and s grows only before that. For m = 13, m - 1
  // is 1100 in binary, so s = 2.
  for (size_t i = 0; i < bits; i++) {
    seen |= 0 - ((mm1[i / 64] >> (i % 64)) & 1);
    s += ~seen & 1;
  }
  // x := (m - 1) >> s, one masked shift per bit of s.
  x = mm1;
  // Shifts by 1, 2, 4 and so on, keeping a result only where s has that bit. With s = 2 only the
  // shift by 2 is kept, and 12 becomes 3.
  for (size_t b = 0; (size_t(1) << b) < bits; b++) {
    ShiftRight(t.data(), x.data(), n, size_t(1) << b);
    CondCopy(0 - ((s >> b) & 1), x.data(), t.data(), n);
  }
  if (!WindowModExp(mont, z.data(), a, ToDigits(x.data(), n).data(), int32_t(2 * n), int32_t(bits), proceed, ctx))
    return false;
  limb ok = EqualMask(z.data(), one.data(), n) | EqualMask(z.data(), mm1.data(), n);
  // z^(2^j) for j < s must meet m - 1 (in Montgomery form, where squaring
  // needs no conversion); the squarings go on to the width's end.
  mont.ToMont(z.data(), z.data(), n);
  mont.ToMont(minus1.data(), mm1.data(), n);
  // For m = 13 and a = 2, z starts as 2^3 = 8 and its square 64 is 12 mod 13, which is m - 1; j =
  // 1 is below s = 2, so the round passes. Matches from j = s on are masked out.
  for (size_t j = 1; j < bits; j++) {
    if (!Asks(proceed, ctx)) return false;
    mont.Sqr(z.data(), z.data());
    // Opaque to the compiler, which would otherwise split the loop at s.
    limb bound = s;
    __asm__("" : "+r"(bound));
    ok |= CTMaskLess(j, bound) & EqualMask(z.data(), minus1.data(), n);
  }
  // Written only at the end, so after a cancel pass still holds what the caller put there.
  pass = ok;
  return true;
}

void PublicExponentModExp(const Montgomery& mont, limb* out, const limb* x, const limb* e, size_t en) {
  const size_t mn = mont.Size();
  const size_t eb = BitLength(e, en);
  if (eb >= 1 && PublicModExpIfmaFits(BitLength(mont.Modulus(), mn))) {
    const Digits d = ToDigits(e, en);
    PublicModExpIfma(out, x, mn, mont.Modulus(), mn, d.data(), int32_t(eb), nullptr, nullptr);
    return;
  }
  SecureLimbs xm(mn), acc(mn);
  mont.ToMont(xm.data(), x, mn);
  if (eb == 0) {
    mont.One(acc.data());
  } else {
    acc = xm;
    // The top bit is used up by starting from x. For e = 65537, eb is 17: 16 squarings, and one
    // multiplication at bit 0.
    for (size_t i = eb - 1; i-- > 0;) {
      mont.AlmostSqr(acc.data(), acc.data());
      if ((e[i / 64] >> (i % 64)) & 1) mont.AlmostMul(acc.data(), acc.data(), xm.data());
    }
  }
  mont.FromMont(out, acc.data());
}

}  // namespace ovik::mpn
