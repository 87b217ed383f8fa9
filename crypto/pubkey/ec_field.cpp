// EC field arithmetic over long integers.
#include "crypto/pubkey/ec_field.h"

namespace ovik {

// Does arithmetic on elements of prime fields and binary fields held as long integers, and
// converts a binary field polynomial to and from its list of exponents. Elements are kept reduced
// and padded to the digit count of the modulus, which the helpers at the top of the anonymous
// namespace read, compare and write. Products go through FpReduce or F2mReduce, while inversion,
// division, powers and root searches are built from the smaller operations. Results are mostly
// built in temporaries, so an output may usually be the same object as an input. A missing square
// root or quadratic solution is reported as false, whereas a zero divisor or a modulus that does
// not behave like a field's raises EElECError.
void PolynomialToExponentsBytes(ByteSpan F, int32_t& M, int32_t& K1, int32_t& K2, int32_t& K3, int32_t& K4) {
  auto bit = [&](int i) { return (F[F.size() - 1 - size_t(i / 8)] >> (i % 8)) & 1; };
  int bits = 0;
  for (size_t i = 0; i < F.size(); ++i)
    if (F[i]) {
      // The 24 offsets the byte being widened to 32 bits before counting zeros. For the bytes 01
      // 1B this gives 16 - 31 + 24 = 9 bits, so M is 8 and the middle exponents come out as 1, 3,
      // 4 and 0.
      bits = int(8 * (F.size() - i)) - __builtin_clz(uint32_t(F[i])) + 24;
      break;
    }
  M = bits > 0 ? bits - 1 : 0;
  int32_t* ks[4] = {&K1, &K2, &K3, &K4};
  // The search starts at 1 because the constant term is implied and not reported; that leaves 0
  // free to mean "no exponent".
  int from = 1;
  for (int j = 0; j < 4; ++j) {
    *ks[j] = 0;
    for (int i = from; i < M; ++i)
      if (bit(i)) {
        *ks[j] = i;
        break;
      }
    // An empty search means no higher term is left either, so the remaining outputs are cleared
    // and the scan ends.
    if (!*ks[j]) {
      for (int r = j + 1; r < 4; ++r) *ks[r] = 0;
      break;
    }
    from = *ks[j] + 1;
  }
}

ByteArray ExponentsToPolynomialBytes(int32_t M, int32_t K1, int32_t K2, int32_t K3, int32_t K4) {
  // Degree M needs M + 1 bits, hence M / 8 + 1 bytes: M = 8 takes two. A degree of zero or less
  // gives an empty array.
  if (M <= 0) return {};
  ByteArray out(size_t(M / 8 + 1), 0);
  auto set = [&](int i) { out[out.size() - 1 - size_t(i / 8)] |= uint8_t(1 << (i % 8)); };
  set(M);
  set(0);
  // Zero marks an absent term, and exponents outside 1 to M - 1 are skipped, so they cannot index
  // past the array.
  for (int32_t k : {K1, K2, K3, K4})
    if (k > 0 && k < M) set(k);
  return out;
}

}  // namespace ovik

// ---------------------------------------------------------------------------
// Field elements as long integers.

#include <algorithm>

#include "crypto/random/random.h"

namespace ovik {

namespace {

// A temporary long integer, freed on every way out.
class Tmp {
public:
  Tmp() { LIntCreate(FP); }
  ~Tmp() { LIntDestroy(FP); }
  // Copying is forbidden because two owners would destroy the same long integer.
  Tmp(const Tmp&) = delete;
  Tmp& operator=(const Tmp&) = delete;
  operator PLInt() const { return FP; }
  PLInt operator->() const { return FP; }

private:
  PLInt FP = nullptr;
};

// Digits past Length read as zero, which lets operands of different lengths be combined over a
// common digit count.
inline uint32_t Dg(PLInt a, int i) { return i < a->Length ? a->Digits[i] : 0; }

// Digits of the modulus without leading zeros, but at least one. This is the width to which field
// elements are padded.
int ModDigits(PLInt m) {
  int n = m->Length;
  while (n > 1 && m->Digits[n - 1] == 0) --n;
  return n;
}

// a := a with exactly n digits (zero-padded or cut).
void Fit(PLInt a, int n) {
  // Padding writes real zeros above the old length, since stale digits there would otherwise
  // become part of the value. Cutting only lowers Length and is right only when the dropped digits
  // are zero or unwanted.
  for (int i = a->Length; i < n; ++i) a->Digits[i] = 0;
  a->Length = n;
  a->Sign = 1;
}

void CopyN(PLInt dst, PLInt src, int n) {
  if (dst != src) LIntCopy(dst, src);
  Fit(dst, n);
}

int CmpN(PLInt a, PLInt b, int n) {
  for (int i = n - 1; i >= 0; --i) {
    const uint32_t x = Dg(a, i), y = Dg(b, i);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool IsZeroN(PLInt a, int n) {
  for (int i = 0; i < n; ++i)
    if (Dg(a, i)) return false;
  return true;
}

bool IsOneN(PLInt a, int n) {
  if (Dg(a, 0) != 1) return false;
  for (int i = 1; i < n; ++i)
    if (Dg(a, i)) return false;
  return true;
}

// c = a + b over n digits; returns the carry.
uint32_t AddN(PLInt a, PLInt b, PLInt c, int n) {
  uint64_t carry = 0;
  // The sum is collected apart from c, so c may be a or b.
  uint32_t out[LIntMaxDigits];
  for (int i = 0; i < n; ++i) {
    carry += uint64_t(Dg(a, i)) + Dg(b, i);
    out[i] = uint32_t(carry);
    carry >>= 32;
  }
  std::copy(out, out + n, c->Digits);
  c->Length = n;
  c->Sign = 1;
  return uint32_t(carry);
}

// c = a - b over n digits; returns the borrow.
uint32_t SubN(PLInt a, PLInt b, PLInt c, int n) {
  int64_t borrow = 0;
  uint32_t out[LIntMaxDigits];
  for (int i = 0; i < n; ++i) {
    // The borrow is held as 0 or -1 and added to the next digit's difference; the result wraps
    // modulo 2^(32n) when a < b.
    int64_t d = int64_t(Dg(a, i)) - Dg(b, i) + borrow;
    out[i] = uint32_t(d);
    borrow = d < 0 ? -1 : 0;
  }
  std::copy(out, out + n, c->Digits);
  c->Length = n;
  c->Sign = 1;
  return uint32_t(-borrow);
}

// Shifts right by one bit in place, going upwards so that each higher digit is read before it is
// overwritten. topBit enters as the highest bit of digit n - 1, which lets a carry from AddN be
// shifted back in.
void ShrOneN(PLInt a, int n, uint32_t topBit) {
  for (int i = 0; i < n; ++i) {
    const uint32_t next = i + 1 < n ? Dg(a, i + 1) : topBit;
    a->Digits[i] = (Dg(a, i) >> 1) | (next << 31);
  }
  a->Length = n;
}

int BitLen(PLInt a) {
  for (int i = a->Length - 1; i >= 0; --i)
    if (a->Digits[i]) return 32 * i + 32 - __builtin_clz(a->Digits[i]);
  return 0;
}

bool TestBit(PLInt a, int i) { return (Dg(a, i / 32) >> (i % 32)) & 1; }

// The loops of inversion and the randomised root searches stop here: a
// modulus that makes them run longer is not a field.
[[noreturn]] void NotAField() { throw EElECError("Invalid domain parameters"); }
[[noreturn]] void ZeroDivisor() { throw EElECError("Division by zero"); }

}  // namespace

// --- polynomial exponents ---------------------------------------------------------

void PolynomialToExponents(PLInt F, int32_t& M, int32_t& K1, int32_t& K2, int32_t& K3, int32_t& K4) {
  ByteArray b(size_t(F->Length) * 4);
  size_t size = b.size();
  LIntToPointerTrunc(F, b.data(), size);
  b.resize(size);
  PolynomialToExponentsBytes(b, M, K1, K2, K3, K4);
}

void ExponentsToPolynomial(int32_t M, int32_t K1, int32_t K2, int32_t K3, int32_t K4, PLInt F) {
  ByteArray b = ExponentsToPolynomialBytes(M, K1, K2, K3, K4);
  LIntFromBytes(F, b.data(), b.size());
  F->Sign = 1;
  // Bit M lies in digit M / 32, so M / 32 + 1 digits are needed: M = 163 gives 6.
  Fit(F, (M + 32) / 32);
}

// --- prime fields -------------------------------------------------------------------

void FpZero(PLInt A, PLInt P) {
  LIntZero(A);
  Fit(A, ModDigits(P));
}

void FpOne(PLInt A, PLInt P) { FpSmall(A, P, 1); }

// V is stored without reduction, so it has to be below P for the result to be a reduced element.
void FpSmall(PLInt A, PLInt P, uint32_t V) {
  FpZero(A, P);
  A->Digits[0] = V;
}

bool FpIsZero(PLInt A, PLInt P) { return IsZeroN(A, ModDigits(P)); }
bool FpIsOne(PLInt A, PLInt P) { return IsOneN(A, ModDigits(P)); }
int32_t FpCompare(PLInt A, PLInt B, PLInt P) { return CmpN(A, B, ModDigits(P)); }

void FpAdd(PLInt A, PLInt B, PLInt P, PLInt C) {
  const int n = ModDigits(P);
  const uint32_t carry = AddN(A, B, C, n);
  // Reduced inputs add up to less than 2p, so one subtraction is enough. When the sum carried out
  // of n digits, the borrow of this subtraction cancels that carry.
  if (carry || CmpN(C, P, n) >= 0) SubN(C, P, C, n);
}

void FpSub(PLInt A, PLInt B, PLInt P, PLInt C) {
  const int n = ModDigits(P);
  // Adding p first keeps the difference from going negative: with p = 7, 2 - 5 becomes 9 - 5 = 4.
  if (CmpN(A, B, n) < 0) {
    Tmp t;
    AddN(A, P, t, n + 1);  // a + p can carry into digit n
    SubN(t, B, C, n + 1);
    Fit(C, n);
  } else {
    SubN(A, B, C, n);
  }
}

void FpReduce(PLInt X, PLInt P, uint32_t Field, PLInt C) {
  // Every modulus, the NIST primes included, goes through one exact division.
  const int n = ModDigits(P);
  Tmp x;
  LIntCopy(x, X);
  // The sign is dropped, so the magnitude of X is what gets reduced. Working on a copy leaves X as
  // it was.
  x->Sign = 1;
  LIntNormalize(x);
  LIntMod(x, P, C);
  Fit(C, n);
}

void FpMul(PLInt A, PLInt B, PLInt P, uint32_t Field, PLInt C) {
  Tmp t;
  LIntMult(A, B, t);
  FpReduce(t, P, Field, C);
}

void FpSqr(PLInt A, PLInt P, uint32_t Field, PLInt C) { FpMul(A, A, P, Field, C); }

// Divides by two modulo an odd p. An odd value becomes even when p is added, without changing its
// residue: for p = 7, 3 becomes 10 and then 5, and 2 * 5 = 3 mod 7. The carry of the addition is
// the top bit of the shifted result.
void FpHalve(PLInt A, PLInt P, PLInt C) {
  const int n = ModDigits(P);
  if (Dg(A, 0) & 1) {
    const uint32_t carry = AddN(A, P, C, n);
    ShrOneN(C, n, carry);
  } else {
    CopyN(C, A, n);
    ShrOneN(C, n, 0);
  }
}

namespace {
// Binary extended Euclid: u := num-side, result x1 / x2.
void FpBinaryInverse(PLInt Num, PLInt Den, PLInt P, PLInt C) {
  const int n = ModDigits(P);
  if (IsZeroN(Den, n)) ZeroDivisor();
  if (!(Dg(P, 0) & 1)) NotAField();
  // Throughout the loop x1 * Den = u * Num and x2 * Den = v * Num modulo p, so whichever of u and
  // v reaches 1 leaves the quotient beside it. For 1 / 3 mod 7, v runs 7, 4, 2, 1 while x2 runs 0,
  // 6, 3, 5, and 3 * 5 = 15 = 1.
  Tmp u, v, x1, x2;
  CopyN(u, Den, n);
  CopyN(v, P, n);
  CopyN(x1, Num, n);
  FpZero(x2, P);
  // Every halving removes a bit of u or v and every subtraction is followed by
  // a halving: 4 * bits steps at most.
  long budget = 4L * 32 * n + 8;
  while (!IsOneN(u, n) && !IsOneN(v, n)) {
    // A zero arises when u and v were equal and above 1, a common factor of Den and p. Testing
    // here also keeps the halving loops below from spinning on zero.
    if (IsZeroN(u, n) || IsZeroN(v, n) || --budget < 0) NotAField();  // no inverse: p is not prime
    while (!(Dg(u, 0) & 1)) {
      ShrOneN(u, n, 0);
      FpHalve(x1, P, x1);
      --budget;
    }
    while (!(Dg(v, 0) & 1)) {
      ShrOneN(v, n, 0);
      FpHalve(x2, P, x2);
      --budget;
    }
    // Both are odd at this point, so the difference is even and the next pass can halve it.
    if (CmpN(u, v, n) < 0) {
      SubN(v, u, v, n);
      FpSub(x2, x1, P, x2);
    } else {
      SubN(u, v, u, n);
      FpSub(x1, x2, P, x1);
    }
  }
  CopyN(C, IsOneN(u, n) ? static_cast<PLInt>(x1) : static_cast<PLInt>(x2), n);
}
}  // namespace

void FpInv(PLInt A, PLInt P, PLInt C) {
  Tmp one;
  FpOne(one, P);
  FpBinaryInverse(one, A, P, C);
}

void FpDiv(PLInt A, PLInt B, PLInt P, PLInt C) { FpBinaryInverse(A, B, P, C); }

void FpExp(PLInt A, PLInt E, PLInt P, PLInt C) {
  const int n = ModDigits(P);
  Tmp a, e, p;
  // The long integer routine gets normalized copies, so the caller's padded operands keep their
  // width; Fit pads the result again.
  CopyN(a, A, n);
  LIntNormalize(a);
  LIntCopy(e, E);
  LIntCopy(p, P);
  LIntNormalize(p);
  LIntModPowerMontgomery(a, e, p, C);
  Fit(C, n);
}

// Computes the Lucas pair U_K, V_K for parameters PP and Q, scanning K from the bit below its top
// one. K has to be at least 1. Returns false with U and V untouched when D = PP^2 - 4Q is zero.
// With PP = 3, Q = 1, K = 3 and p = 17 the pair goes from (1, 3) to (3, 7) by doubling and to (8,
// 1) by the added step.
bool FpLucas(PLInt K, PLInt PP, PLInt Q, PLInt P, uint32_t Field, PLInt U, PLInt V) {
  Tmp D, u, v, t1, t2, four;
  FpSqr(PP, P, Field, D);
  FpSmall(four, P, 4);
  FpMul(four, Q, P, Field, t1);
  FpSub(D, t1, P, D);
  if (FpIsZero(D, P)) return false;
  FpOne(u, P);
  CopyN(v, PP, ModDigits(P));
  for (int i = BitLen(K) - 2; i >= 0; --i) {
    // (U, V) := (U V, (V^2 + D U^2) / 2)
    FpMul(u, v, P, Field, t1);
    FpSqr(v, P, Field, t2);
    FpSqr(u, P, Field, v);
    FpMul(v, D, P, Field, v);
    FpAdd(v, t2, P, v);
    FpHalve(v, P, v);
    // The new U waits in t1 until V is done, because the V formula still needs the old U.
    CopyN(u, t1, ModDigits(P));
    if (TestBit(K, i)) {
      // (U, V) := ((P U + V) / 2, (P V + D U) / 2)
      FpMul(PP, u, P, Field, t1);
      FpAdd(t1, v, P, t1);
      FpHalve(t1, P, t1);
      FpMul(PP, v, P, Field, t2);
      FpMul(D, u, P, Field, v);
      FpAdd(t2, v, P, v);
      FpHalve(v, P, v);
      CopyN(u, t1, ModDigits(P));
    }
  }
  CopyN(U, u, ModDigits(P));
  CopyN(V, v, ModDigits(P));
  return true;
}

bool FpSqrt(PLInt A, PLInt P, uint32_t Field, PLInt C) {
  const int n = ModDigits(P);
  if (FpIsZero(A, P)) {
    FpZero(C, P);
    return true;
  }
  const uint32_t low = Dg(P, 0);
  Tmp r, t, e;
  if ((low & 3) == 3) {
    LIntCopy(e, P);
    LIntNormalize(e);
    // The exponent is (p + 1) / 4, formed as p / 4 rounded down plus one. For p = 7 it is 2, and
    // the root of 2 is 2^2 = 4, as 16 = 2 mod 7.
    LIntShr(e, 2);
    LIntIncrement(e);
    FpExp(A, e, P, r);
    FpSqr(r, P, Field, t);
    // A value without a root still yields a power, one whose square is -A, so only squaring it
    // back tells the cases apart.
    if (CmpN(t, A, n) != 0) return false;
    CopyN(C, r, n);
    return true;
  }
  if ((low & 7) == 5) {
    Tmp tt, v, i;
    FpAdd(A, A, P, tt);
    LIntCopy(e, P);
    LIntNormalize(e);
    // The exponent is (p - 5) / 8. With v = (2A)^e and i = 2A * v^2, i is a square root of -1 when
    // A has a root, and A * v * (i - 1) is that root. For p = 13, A = 3: v = 6, i = 8, and 3 * 6 *
    // 7 = 9, whose square is 3.
    LIntShr(e, 3);
    FpExp(tt, e, P, v);
    FpSqr(v, P, Field, i);
    FpMul(i, tt, P, Field, i);
    Tmp one;
    FpOne(one, P);
    FpSub(i, one, P, i);
    FpMul(A, v, P, Field, r);
    FpMul(r, i, P, Field, r);
    FpSqr(r, P, Field, t);
    if (CmpN(t, A, n) != 0) return false;
    CopyN(C, r, n);
    return true;
  }
  if ((low & 1) == 0) return false;
  // p = 1 mod 8: the Lucas-sequence method with random P, a bounded number of tries.
  Tmp k, PP, U, V, q4, v2, one, pm1;
  LIntCopy(k, P);
  LIntNormalize(k);
  LIntIncrement(k);
  // k is (p + 1) / 2. If V_k^2 equals 4A, then V_k / 2 is a root: for p = 17, A = 2 and PP = 1,
  // V_9 is 12, 144 = 8 = 4 * 2, and the root is 6.
  LIntShr(k, 1);
  FpSmall(q4, P, 4);
  FpMul(q4, A, P, Field, q4);
  FpOne(one, P);
  FpZero(pm1, P);
  // Zero minus one wraps to p - 1, the value compared with U below.
  FpSub(pm1, one, P, pm1);
  for (int attempt = 0; attempt < 128; ++attempt) {
    ByteArray rnd(size_t(n) * 4);
    RandomGenerate(rnd.data(), rnd.size());
    Tmp raw;
    LIntFromBytes(raw, rnd.data(), rnd.size());
    raw->Sign = 1;
    FpReduce(raw, P, Field, PP);
    if (!FpLucas(k, PP, A, P, Field, U, V)) continue;
    FpSqr(V, P, Field, v2);
    if (CmpN(v2, q4, n) == 0) {
      FpHalve(V, P, r);
      FpSqr(r, P, Field, t);
      if (CmpN(t, A, n) != 0) NotAField();
      CopyN(C, r, n);
      return true;
    }
    // U of 1 or p - 1 appears when D is a square and A does have a root; that PP cannot reveal it,
    // so another is drawn. For a prime p, a different U proves that A has no root.
    if (FpIsOne(U, P) || CmpN(U, pm1, n) == 0) continue;
    return false;
  }
  NotAField();
}

// --- binary fields ------------------------------------------------------------------

void F2mZero(PLInt A, PLInt F) {
  LIntZero(A);
  Fit(A, ModDigits(F));
}
void F2mOne(PLInt A, PLInt F) {
  F2mZero(A, F);
  A->Digits[0] = 1;
}
bool F2mIsZero(PLInt A, PLInt F) { return IsZeroN(A, ModDigits(F)); }
bool F2mIsOne(PLInt A, PLInt F) { return IsOneN(A, ModDigits(F)); }
int32_t F2mCompare(PLInt A, PLInt B, PLInt F) { return CmpN(A, B, ModDigits(F)); }

// Addition is a digit-wise XOR without carries, so it also serves as subtraction and needs no
// reduction. The digit count includes bit m, which lets F2mDivX add f itself.
void F2mAdd(PLInt A, PLInt B, PLInt F, PLInt C) {
  const int n = ModDigits(F);
  uint32_t out[LIntMaxDigits];
  for (int i = 0; i < n; ++i) out[i] = Dg(A, i) ^ Dg(B, i);
  std::copy(out, out + n, C->Digits);
  C->Length = n;
  C->Sign = 1;
}

void F2mReduce(PLInt X, PLInt F, uint32_t Field, PLInt C) {
  const int n = ModDigits(F);
  const int fb = BitLen(F), m = fb - 1;
  const int xl = std::max(X->Length, n);
  std::vector<uint32_t> x(size_t(xl) + 1, 0);
  for (int i = 0; i < X->Length; ++i) x[size_t(i)] = X->Digits[i];
  int xb = 0;
  for (int i = xl - 1; i >= 0; --i)
    if (x[size_t(i)]) {
      xb = 32 * i + 32 - __builtin_clz(x[size_t(i)]);
      break;
    }
  // Cancels set bits from the top down by adding f * x^j, which clears bit m + j and changes only
  // lower ones. For f = x^3 + x + 1 and x^4, j = 1 turns 10000 into 00110, that is x^2 + x.
  for (int j = xb - fb; j >= 0; --j) {
    if (!((x[size_t((m + j) / 32)] >> ((m + j) % 32)) & 1)) continue;
    for (int b = 0; b <= m; ++b)
      if (TestBit(F, b)) x[size_t((b + j) / 32)] ^= uint32_t(1) << ((b + j) % 32);
  }
  for (int i = 0; i < n; ++i) C->Digits[i] = x[size_t(i)];
  C->Length = n;
  C->Sign = 1;
}

void F2mMul(PLInt A, PLInt B, PLInt F, uint32_t Field, PLInt C) {
  const int n = ModDigits(F);
  // s holds A * x^k and has room above n digits for the bits that the shifts push out. One pass
  // over k serves bit k of each digit of B, so only 31 shifts matter for the product; c is twice
  // as wide to hold it unreduced.
  std::vector<uint32_t> c(size_t(2 * n + 2), 0), s(size_t(n + 2), 0);
  for (int i = 0; i < n; ++i) s[size_t(i)] = Dg(A, i);
  for (int k = 0; k < 32; ++k) {
    for (int j = 0; j < n; ++j)
      if ((Dg(B, j) >> k) & 1)
        for (int i = 0; i < n + 1; ++i) c[size_t(i + j)] ^= s[size_t(i)];
    for (int i = n + 1; i > 0; --i) s[size_t(i)] = (s[size_t(i)] << 1) | (s[size_t(i - 1)] >> 31);
    s[0] <<= 1;
  }
  Tmp t;
  t->Length = 2 * n + 2;
  for (int i = 0; i < 2 * n + 2; ++i) t->Digits[i] = c[size_t(i)];
  F2mReduce(t, F, Field, C);
}

void F2mSqr(PLInt A, PLInt F, uint32_t Field, PLInt C) { F2mMul(A, A, F, Field, C); }

// Divides by x modulo f. If the constant term is set, adding f, whose own constant term must be 1,
// clears it so the shift is exact. For f = x^3 + x + 1, 1 becomes 1010 and then 101, and x * (x^2
// + 1) = 1.
void F2mDivX(PLInt A, PLInt F, PLInt C) {
  const int n = ModDigits(F);
  if (Dg(A, 0) & 1)
    F2mAdd(A, F, F, C);
  else
    CopyN(C, A, n);
  ShrOneN(C, n, 0);  // bit m of f, within the n digits, comes down to m - 1
}

namespace {
void F2mBinaryInverse(PLInt Num, PLInt Den, PLInt F, PLInt C) {
  const int n = ModDigits(F);
  if (IsZeroN(Den, n)) ZeroDivisor();
  // As in the prime case, g1 * Den = u * Num and g2 * Den = v * Num hold modulo f, with XOR in
  // place of subtraction.
  Tmp u, v, g1, g2;
  CopyN(u, Den, n + 1);
  CopyN(v, F, n + 1);
  CopyN(g1, Num, n);
  F2mZero(g2, F);
  long budget = 4L * 32 * (n + 1) + 8;
  auto isOne = [&](PLInt a) { return IsOneN(a, n + 1); };
  while (!isOne(u) && !isOne(v)) {
    if (IsZeroN(u, n + 1) || IsZeroN(v, n + 1) || --budget < 0) NotAField();  // reducible polynomial
    while (!(Dg(u, 0) & 1)) {
      ShrOneN(u, n + 1, 0);
      F2mDivX(g1, F, g1);
      --budget;
    }
    while (!(Dg(v, 0) & 1)) {
      ShrOneN(v, n + 1, 0);
      F2mDivX(g2, F, g2);
      --budget;
    }
    // Both have a constant term here, so their sum is divisible by x. Adding the smaller into the
    // larger keeps the degree from growing; equal values make v zero, which ends the loop if u is
    // 1 and raises the error otherwise.
    if (CmpN(u, v, n + 1) > 0) {
      for (int i = 0; i < n + 1; ++i) u->Digits[i] ^= Dg(v, i);
      F2mAdd(g1, g2, F, g1);
    } else {
      for (int i = 0; i < n + 1; ++i) v->Digits[i] ^= Dg(u, i);
      F2mAdd(g2, g1, F, g2);
    }
  }
  CopyN(C, isOne(u) ? static_cast<PLInt>(g1) : static_cast<PLInt>(g2), n);
}
}  // namespace

void F2mInv(PLInt A, PLInt F, PLInt C) {
  Tmp one;
  F2mOne(one, F);
  F2mBinaryInverse(one, A, F, C);
}

void F2mDiv(PLInt A, PLInt B, PLInt F, PLInt C) { F2mBinaryInverse(A, B, F, C); }

// Square-and-multiply from the bit below the top one, so E has to be at least 1. E = 5 gives A^2,
// then A^4 * A. The running value is kept apart because A is needed unchanged at each set bit.
void F2mExp(PLInt A, PLInt E, PLInt F, uint32_t Field, PLInt C) {
  const int n = ModDigits(F);
  Tmp s;
  CopyN(s, A, n);
  for (int i = BitLen(E) - 2; i >= 0; --i) {
    F2mSqr(s, F, Field, s);
    if (TestBit(E, i)) F2mMul(s, A, F, Field, s);
  }
  CopyN(C, s, n);
}

// Sums A^(4^i) for i from 0 to (m - 1) / 2 by repeating r := r^4 + A, which is the half-trace for
// odd m. With m = 3 the single pass gives A + A^4.
void F2mHalfTrace(PLInt A, PLInt F, uint32_t Field, PLInt C) {
  const int n = ModDigits(F), m = BitLen(F) - 1;
  Tmp r;
  CopyN(r, A, n);
  for (int i = 0; i < m / 2; ++i) {
    F2mSqr(r, F, Field, r);
    F2mSqr(r, F, Field, r);
    F2mAdd(r, A, F, r);
  }
  CopyN(C, r, n);
}

bool F2mSolveQuadratic(PLInt Beta, PLInt F, uint32_t Field, PLInt Z) {
  const int n = ModDigits(F), m = BitLen(F) - 1;
  Tmp z, w, t, g;
  if (F2mIsZero(Beta, F)) {
    F2mZero(Z, F);
    return true;
  }
  if (m & 1) {
    F2mHalfTrace(Beta, F, Field, z);
    F2mSqr(z, F, Field, t);
    F2mAdd(t, z, F, t);
    // The half-trace z satisfies z^2 + z = Beta only when the trace of Beta is 0; otherwise the
    // sum is off by one and there is no solution. The second solution is z + 1.
    if (CmpN(t, Beta, n) != 0) return false;
    CopyN(Z, z, n);
    return true;
  }
  for (int attempt = 0; attempt < 128; ++attempt) {
    ByteArray rnd(size_t(n) * 4);
    RandomGenerate(rnd.data(), rnd.size());
    Tmp raw, tau;
    LIntFromBytes(raw, rnd.data(), rnd.size());
    raw->Sign = 1;
    F2mReduce(raw, F, Field, tau);
    // For even m, w grows into the trace of Beta while z gathers terms weighted by the random tau.
    // In GF(4) with Beta = 1 and tau = x, the single pass gives z = x and w = 0, and x^2 + x = 1.
    F2mZero(z, F);
    CopyN(w, Beta, n);
    for (int i = 1; i < m; ++i) {
      F2mSqr(z, F, Field, z);
      F2mSqr(w, F, Field, t);
      F2mMul(t, tau, F, Field, t);
      F2mAdd(z, t, F, z);
      F2mSqr(w, F, Field, w);
      F2mAdd(w, Beta, F, w);
    }
    // w does not depend on tau, so a nonzero trace is final and needs no further draw.
    if (!F2mIsZero(w, F)) return false;
    F2mSqr(z, F, Field, g);
    F2mAdd(g, z, F, g);
    // z^2 + z comes out as Beta times the trace of tau. Zero means this tau had trace 0 and a new
    // one is needed.
    if (!F2mIsZero(g, F)) {
      CopyN(Z, z, n);
      return true;
    }
  }
  NotAField();
}

}  // namespace ovik
