// P-256 point arithmetic in Jacobian coordinates (X/Z^2, Y/Z^3) on top of
// the field kernels, the generator table, and the inverse modulo n.
#include "crypto/pubkey/ec_p256_table.h"

#include "rtl/intrinsics.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>
#include <vector>

#include "crypto/pubkey/ec_p256_field.h"
#include "rtl/bytes.h"
#include "rtl/cpu.h"

namespace ovik {

namespace {

using limb = unsigned long long;
using u128 = unsigned __int128;

#define P256T_INLINE inline __attribute__((always_inline))

constexpr uint64_t kGx[4] = {0xF4A13945D898C296ull, 0x77037D812DEB33A0ull, 0xF8BCE6E563A440F2ull,
                             0x6B17D1F2E12C4247ull};
constexpr uint64_t kGy[4] = {0xCBB6406837BF51F5ull, 0x2BCE33576B315ECEull, 0x8EE7EB4A7C0F9E16ull,
                             0x4FE342E2FE1A7F9Bull};
constexpr uint64_t kOne[4] = {1, 0xFFFFFFFF00000000ull, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFEull};  // R mod p
constexpr uint64_t kPlainOne[4] = {1, 0, 0, 0};
constexpr uint64_t kThree[4] = {3, 0xFFFFFFFD00000000ull, 0xFFFFFFFFFFFFFFFFull, 0x2FFFFFFFCull};  // 3 R mod p

// a + b and a - b modulo p (inputs below p): the field's carry-chain forms,
// which keep the carry flag along each chain.
P256T_INLINE void Add(uint64_t* r, const uint64_t* a, const uint64_t* b) { P256AddFast(r, a, b); }
P256T_INLINE void Sub(uint64_t* r, const uint64_t* a, const uint64_t* b) { P256SubFast(r, a, b); }

// a / 2 modulo p (a below p): a + p when a is odd, by mask, then one shift.
P256T_INLINE void Half(uint64_t* r, const uint64_t* a) {
  const limb m = limb(0) - (a[0] & 1);
  limb t0, t1, t2, t3;
  unsigned char c = _addcarry_u64(0, a[0], m & kP256Prime[0], &t0);
  c = _addcarry_u64(c, a[1], m & kP256Prime[1], &t1);
  c = _addcarry_u64(c, a[2], 0, &t2);
  c = _addcarry_u64(c, a[3], m & kP256Prime[3], &t3);
  r[0] = (t0 >> 1) | (t1 << 63);
  r[1] = (t1 >> 1) | (t2 << 63);
  r[2] = (t2 >> 1) | (t3 << 63);
  r[3] = (t3 >> 1) | (limb(c) << 63);
}

P256T_INLINE uint64_t ZeroMask(const uint64_t* a) { return CTMaskIsZero(a[0] | a[1] | a[2] | a[3]); }
P256T_INLINE bool IsZero(const uint64_t* a) { return (a[0] | a[1] | a[2] | a[3]) == 0; }
P256T_INLINE void Select(uint64_t* r, const uint64_t* a, uint64_t mask) {
  for (int i = 0; i < 4; ++i) r[i] ^= (r[i] ^ a[i]) & mask;
}

struct Jac {
  uint64_t X[4], Y[4], Z[4];  // Z = 0: infinity
};

// r := (x, y, z) under mask.
P256T_INLINE void SelectJac(Jac& r, const uint64_t* x, const uint64_t* y, const uint64_t* z, uint64_t mask) {
  Select(r.X, x, mask);
  Select(r.Y, y, mask);
  Select(r.Z, z, mask);
}
struct Aff {
  uint64_t x[4], y[4];
};

template <bool Fast>
struct P256Curve {
  static P256T_INLINE void Mul(uint64_t* r, const uint64_t* a, const uint64_t* b) {
    if constexpr (Fast)
      P256MulFastInline(r, a, b);
    else
      P256MulPortable(r, a, b);
  }
  static P256T_INLINE void Sqr(uint64_t* r, const uint64_t* a) {
    if constexpr (Fast)
      P256SqrFastInline(r, a);
    else
      P256SqrPortable(r, a);
  }

  // 2 P with a = -3: 4 multiplications and 4 squarings. Infinity stays
  // infinity (Z3 = 2 Y Z); P-256 has no point with Y = 0. From 2 Y on, the
  // multiples 4 Y^2, 4 X Y^2 and 16 Y^4 come out of the products, and
  // 8 Y^4 is one halving.
  static void Dbl(Jac& r, const Jac& p) {
    uint64_t delta[4], y2[4], s[4], beta4[4], alpha[4], t[4], X3[4], Y3[4];
    Sqr(delta, p.Z);
    Add(y2, p.Y, p.Y);
    Sub(t, p.X, delta);
    Add(alpha, p.X, delta);
    Mul(alpha, alpha, t);
    Add(t, alpha, alpha);
    Add(alpha, t, alpha);  // 3 (X - delta)(X + delta)
    Mul(r.Z, y2, p.Z);     // p.Z is read for the last time
    Sqr(s, y2);            // 4 Y^2
    Mul(beta4, p.X, s);    // 4 X Y^2
    Sqr(X3, alpha);
    Sub(X3, X3, beta4);
    Sub(X3, X3, beta4);
    Sub(t, beta4, X3);
    Mul(Y3, alpha, t);
    Sqr(s, s);   // 16 Y^4
    Half(s, s);  // 8 Y^4
    Sub(r.Y, Y3, s);
    std::memcpy(r.X, X3, sizeof X3);
  }

  // P + T for T affine, 8 multiplications and 3 squarings. Right unless P
  // is infinity or P = +-T; hZero and rZero flag the latter (H = 0: equal x;
  // R = 0 as well: P = T, where the result is wrong).
  static void AddMixed(Jac& r, const Jac& p, const Aff& t, uint64_t& hZero, uint64_t& rZero) {
    uint64_t z1z1[4], u2[4], s2[4], H[4], R[4];
    Sqr(z1z1, p.Z);
    Mul(u2, t.x, z1z1);
    Mul(s2, p.Z, z1z1);
    Mul(s2, t.y, s2);
    Sub(H, u2, p.X);
    Sub(R, s2, p.Y);
    hZero = ZeroMask(H);
    rZero = ZeroMask(R);
    Chord(r, H, R, p.X, p.Y, p.Z);
  }

  // The common end of the additions: with H = U2 - U1 and R = S2 - S1,
  // X3 = R^2 - H^3 - 2 U1 H^2, Y3 = R (U1 H^2 - X3) - S1 H^3, Z3 = ZZ H.
  // r may alias the point U1, S1 and ZZ come from.
  static void Chord(Jac& r, const uint64_t* H, const uint64_t* R, const uint64_t* U1, const uint64_t* S1,
                    const uint64_t* ZZ) {
    uint64_t HH[4], HHH[4], V[4], t0[4], X3[4], Y3[4], Z3[4];
    Sqr(HH, H);
    Mul(HHH, H, HH);
    Mul(V, U1, HH);
    Mul(Z3, ZZ, H);
    Sqr(X3, R);
    Sub(X3, X3, HHH);
    Sub(X3, X3, V);
    Sub(X3, X3, V);
    Sub(t0, V, X3);
    Mul(Y3, R, t0);
    Mul(t0, S1, HHH);
    Sub(r.Y, Y3, t0);
    std::memcpy(r.X, X3, sizeof X3);
    std::memcpy(r.Z, Z3, sizeof Z3);
  }

  // P + Q, 12 multiplications and 4 squarings. Right unless P or Q is
  // infinity or P = +-Q; hZero and rZero flag the latter as in AddMixed
  // (P = -Q gives Z = 0, infinity, by itself).
  static void AddFull(Jac& r, const Jac& p, const Jac& q, uint64_t& hZero, uint64_t& rZero) {
    uint64_t z1z1[4], z2z2[4], u1[4], u2[4], s1[4], s2[4], H[4], R[4], zz[4];
    Sqr(z1z1, p.Z);
    Sqr(z2z2, q.Z);
    Mul(u1, p.X, z2z2);
    Mul(u2, q.X, z1z1);
    Mul(s1, q.Z, z2z2);
    Mul(s1, p.Y, s1);
    Mul(s2, p.Z, z1z1);
    Mul(s2, q.Y, s2);
    Sub(H, u2, u1);
    Sub(R, s2, s1);
    hZero = ZeroMask(H);
    rZero = ZeroMask(R);
    Mul(zz, p.Z, q.Z);
    Chord(r, H, R, u1, s1, zz);
  }

  // ---- public data only: branches on the points ----

  // P + Q, every case.
  static void AddVar(Jac& r, const Jac& p, const Jac& q) {
    if (IsZero(p.Z)) {
      r = q;
      return;
    }
    if (IsZero(q.Z)) {
      r = p;
      return;
    }
    uint64_t hZero, rZero;
    Jac out;
    AddFull(out, p, q, hZero, rZero);
    if (hZero) {
      if (rZero)
        Dbl(r, p);
      else
        std::memset(&r, 0, sizeof r);
      return;
    }
    r = out;
  }

  static void AddMixedVar(Jac& r, const Jac& p, const Aff& t) {
    if (IsZero(p.Z)) {
      std::memcpy(r.X, t.x, sizeof r.X);
      std::memcpy(r.Y, t.y, sizeof r.Y);
      std::memcpy(r.Z, kOne, sizeof r.Z);
      return;
    }
    uint64_t hZero, rZero;
    Jac out;
    AddMixed(out, p, t, hZero, rZero);
    if (hZero) {
      if (rZero)
        Dbl(r, p);
      else
        std::memset(&r, 0, sizeof r);
      return;
    }
    r = out;
  }

  // q + p for p and q with the same Z, neither infinity nor p = +-q
  // (Meloni's co-Z addition, 5 multiplications and 2 squarings); p becomes
  // the same point with the sum's Z.
  static void AddCoZ(Jac& r, Jac& p, const Jac& q) {
    uint64_t t[4], A[4], B[4], C[4], u[4], D[4], E[4];
    Sub(t, q.X, p.X);
    Sqr(A, t);
    Mul(B, p.X, A);
    Mul(C, q.X, A);
    Sub(u, q.Y, p.Y);
    Sqr(D, u);
    Sub(E, C, B);
    Mul(E, p.Y, E);
    Sub(r.X, D, B);
    Sub(r.X, r.X, C);
    Sub(A, B, r.X);
    Mul(r.Y, u, A);
    Sub(r.Y, r.Y, E);
    Mul(r.Z, q.Z, t);
    std::memcpy(p.X, B, sizeof B);
    std::memcpy(p.Y, E, sizeof E);
    std::memcpy(p.Z, r.Z, sizeof p.Z);
  }

  // Plain affine coordinates; false for infinity.
  static bool ToAffine(const Jac& p, uint64_t* x, uint64_t* y) {
    if (IsZero(p.Z)) {
      std::memset(x, 0, 32);
      std::memset(y, 0, 32);
      return false;
    }
    // R^3 mod p: the plain inverse of Z R is Z^-1 R^-1, and the Montgomery
    // product with R^3 makes it Z^-1 R.
    static constexpr uint64_t kR3[4] = {0xFFFFFFFD0000000Aull, 0xFFFFFFEDFFFFFFF7ull, 0x5FFFFFFFCull,
                                        0x1800000001ull};
    uint64_t zi[4], zi2[4], t[4];
    P256InvPlain(zi, p.Z);
    Mul(zi, zi, kR3);
    Sqr(zi2, zi);
    Mul(t, p.X, zi2);
    Mul(x, t, kPlainOne);
    Mul(zi2, zi2, zi);
    Mul(t, p.Y, zi2);
    Mul(y, t, kPlainOne);
    return true;
  }

  // Plain affine values into Montgomery form.
  static void ToMont(uint64_t* r, const uint64_t* a) {
    // R^2 mod p
    static constexpr uint64_t kR2[4] = {3, 0xFFFFFFFBFFFFFFFFull, 0xFFFFFFFFFFFFFFFEull, 0x4FFFFFFFDull};
    Mul(r, a, kR2);
  }
};

// ---- the generator table ----

// Row i holds j 2^(6 i) G for j = 1 .. 32, affine, Montgomery form. 43 rows
// of signed 6-bit digits cover a 256-bit scalar and the carry out of its
// top digit. (Rows of 7 bits need fewer additions but twice the masked
// reads per row, which costs more.)
constexpr int kWindow = 6, kRows = 43, kEntries = 1 << (kWindow - 1);
// Below the top row the partial sum and the row's entry are never equal or
// opposite (see BaseMultT): this needs 2^(6 i + 5) + 2^(6 i - 1) < n there;
// the top row starts at bit 252.
static_assert(kWindow * (kRows - 2) + kWindow - 1 <= 255 && kWindow * (kRows - 1) == 252, "rows");

struct Table {
  Aff e[kRows][kEntries];
};

template <bool Fast>
Table* BuildTable() {
  using C = P256Curve<Fast>;
  auto* table = new Table;
  std::vector<Jac> jac(size_t(kRows) * kEntries);
  Jac base;
  C::ToMont(base.X, kGx);
  C::ToMont(base.Y, kGy);
  std::memcpy(base.Z, kOne, sizeof base.Z);
  for (int i = 0; i < kRows; ++i) {
    Jac* row = &jac[size_t(i) * kEntries];
    row[0] = base;
    C::Dbl(row[1], base);
    for (int j = 2; j < kEntries; ++j) C::AddVar(row[j], row[j - 1], base);
    C::Dbl(base, row[kEntries - 1]);  // 2^6 times the row's base
  }
  // Into affine form with one inversion: z[i] = Z_0 ... Z_i.
  std::vector<std::array<uint64_t, 4>> prefix(jac.size());
  std::memcpy(prefix[0].data(), jac[0].Z, 32);
  for (size_t i = 1; i < jac.size(); ++i) C::Mul(prefix[i].data(), prefix[i - 1].data(), jac[i].Z);
  uint64_t inv[4], zi[4], zi2[4];
  if constexpr (Fast)
    P256InvFast(inv, prefix.back().data());
  else
    P256InvPortable(inv, prefix.back().data());
  for (size_t i = jac.size(); i-- > 0;) {
    if (i > 0) {
      C::Mul(zi, inv, prefix[i - 1].data());
      C::Mul(inv, inv, jac[i].Z);
    } else {
      std::memcpy(zi, inv, sizeof zi);
    }
    Aff& out = table->e[i / kEntries][i % kEntries];
    C::Sqr(zi2, zi);
    C::Mul(out.x, jac[i].X, zi2);
    C::Mul(zi2, zi2, zi);
    C::Mul(out.y, jac[i].Y, zi2);
  }
  return table;
}

// Built on first use; the entries are the same on either kernel build.
const Table& BaseTable() {
  static const Table* table = P256FastKernels() ? BuildTable<true>() : BuildTable<false>();
  return *table;
}

// Entry mag of a row (1 .. 32; 0 gives zeros), every entry read.
P256T_INLINE void Lookup(Aff& r, const Aff* row, uint64_t mag) {
  uint64_t acc[8] = {};
  for (int j = 0; j < kEntries; ++j) {
    const uint64_t m = CTMaskEqual(uint64_t(j + 1), mag);
    const uint64_t* e = row[j].x;  // x and y side by side
    for (int l = 0; l < 8; ++l) acc[l] |= e[l] & m;
  }
  std::memcpy(r.x, acc, 32);
  std::memcpy(r.y, acc + 4, 32);
  SecureZero(acc, sizeof acc);
}

// The same on 256-bit vectors: an entry is two loads.
__attribute__((target("avx2"))) void LookupAvx2(Aff& r, const Aff* row, uint64_t mag) {
  const __m256i want = _mm256_set1_epi64x(int64_t(mag));
  __m256i x = _mm256_setzero_si256(), y = _mm256_setzero_si256();
  for (int j = 0; j < kEntries; ++j) {
    const __m256i m = _mm256_cmpeq_epi64(want, _mm256_set1_epi64x(j + 1));
    x = _mm256_or_si256(x, _mm256_and_si256(m, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row[j].x))));
    y = _mm256_or_si256(y, _mm256_and_si256(m, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row[j].y))));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.x), x);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.y), y);
}

// Signed digit of window i of W bits: bits W i - 1 .. W i + W - 1 of k (k
// has a zero fifth limb; bit -1 reads as 0), as magnitude (0 .. 2^(W-1))
// and an all-ones sign mask.
template <int W>
P256T_INLINE void Digit(const uint64_t* k, int i, uint64_t& mag, uint64_t& sign) {
  const int pos = W * i - 1;
  uint64_t v;
  if (pos < 0) {
    v = k[0] << 1;
  } else {
    const int w = pos >> 6, s = pos & 63;
    v = k[w] >> s;
    if (s > 64 - (W + 1)) v |= k[w + 1] << (64 - s);
  }
  v &= (uint64_t(1) << (W + 1)) - 1;
  // low bit + middle bits - 2^W * top bit
  const int64_t d = int64_t(v & 1) + int64_t((v >> 1) & ((uint64_t(1) << (W - 1)) - 1)) - int64_t((v >> W) << (W - 1));
  sign = uint64_t(d >> 63);
  mag = (uint64_t(d) ^ sign) - sign;
}

// k G = sum of d_i 2^(6 i) G over the rows. The partial sum S_i (rows below
// i) is the signed value of k's low 6 i bits, |S_i| <= 2^(6 i - 1), and the
// entry is T_i = d_i 2^(6 i) with 1 <= |d_i| <= 32. Below the top row
// S_i +- T_i is neither 0 nor as large as n, so the mixed formula is right
// except when S_i is infinity or d_i = 0, both taken by mask. In the top row
// d_i <= 16 and k < 2^256: S_i = T_i mod n would need T_i - S_i = n, that
// is d_i = 16 and S_i = 2^256 - n > 0 while a carry into d_i = 16 makes
// S_i negative; S_i = -T_i mod n means k = n, where the formula gives Z = 0,
// infinity, by itself.
template <bool Fast>
void BaseMultJac(Jac& q, const uint64_t* k) {
  using C = P256Curve<Fast>;
  const Table& table = BaseTable();
  uint64_t kk[5] = {k[0], k[1], k[2], k[3], 0};
  Jac s;
  std::memset(&q, 0, sizeof q);
  Aff t;
  uint64_t negY[4], zero[4] = {};
  const bool avx2 = CpuHas(cfAVX2);
  for (int i = 0; i < kRows; ++i) {
    uint64_t mag, sign, hZero, rZero;
    Digit<kWindow>(kk, i, mag, sign);
    if (avx2)
      LookupAvx2(t, table.e[i], mag);
    else
      Lookup(t, table.e[i], mag);
    Sub(negY, zero, t.y);
    Select(t.y, negY, sign);
    C::AddMixed(s, q, t, hZero, rZero);
    const uint64_t qInf = ZeroMask(q.Z), tInf = CTMaskIsZero(mag);
    SelectJac(s, t.x, t.y, kOne, qInf);
    SelectJac(s, q.X, q.Y, q.Z, tInf);
    q = s;
  }
  SecureZero(kk, sizeof kk);
  SecureZero(&t, sizeof t);
  SecureZero(&s, sizeof s);
  SecureZero(negY, sizeof negY);
}

template <bool Fast>
bool BaseMultT(const uint64_t* k, uint64_t* x, uint64_t* y) {
  Jac q;
  BaseMultJac<Fast>(q, k);
  const bool finite = P256Curve<Fast>::ToAffine(q, x, y);
  SecureZero(&q, sizeof q);
  return finite;
}

// ---- variable base ----

constexpr int kVarWindow = 5, kVarSteps = 52, kVarEntries = 1 << (kVarWindow - 1);
static_assert(kVarWindow * (kVarSteps - 1) <= 255 && kVarWindow * kVarSteps > 256, "steps");

// Entry mag (1 .. 16; 0 gives zeros, infinity) of the multiples of P, every
// entry read.
P256T_INLINE void LookupJac(Jac& r, const Jac* table, uint64_t mag) {
  uint64_t acc[12] = {};
  for (int j = 0; j < kVarEntries; ++j) {
    const uint64_t m = CTMaskEqual(uint64_t(j + 1), mag);
    const uint64_t* e = table[j].X;  // X, Y and Z side by side
    for (int l = 0; l < 12; ++l) acc[l] |= e[l] & m;
  }
  std::memcpy(r.X, acc, 32);
  std::memcpy(r.Y, acc + 4, 32);
  std::memcpy(r.Z, acc + 8, 32);
  SecureZero(acc, sizeof acc);
}

// The same on 256-bit vectors: an entry is three loads.
__attribute__((target("avx2"))) void LookupJacAvx2(Jac& r, const Jac* table, uint64_t mag) {
  const __m256i want = _mm256_set1_epi64x(int64_t(mag));
  __m256i x = _mm256_setzero_si256(), y = _mm256_setzero_si256(), z = _mm256_setzero_si256();
  for (int j = 0; j < kVarEntries; ++j) {
    const __m256i m = _mm256_cmpeq_epi64(want, _mm256_set1_epi64x(j + 1));
    x = _mm256_or_si256(x, _mm256_and_si256(m, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table[j].X))));
    y = _mm256_or_si256(y, _mm256_and_si256(m, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table[j].Y))));
    z = _mm256_or_si256(z, _mm256_and_si256(m, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table[j].Z))));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.X), x);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.Y), y);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.Z), z);
}

// k mod n for k below 2^256 (< 2 n): one subtraction kept by mask.
P256T_INLINE void ReduceOrder(uint64_t* r, const uint64_t* k) {
  uint64_t d[4];
  unsigned char c = 0;
  for (int i = 0; i < 4; ++i) c = _subborrow_u64(c, k[i], kP256Order[i], reinterpret_cast<limb*>(&d[i]));
  const uint64_t keep = uint64_t(0) - uint64_t(c);  // all ones when k < n
  for (int i = 0; i < 4; ++i) r[i] = (k[i] & keep) | (d[i] & ~keep);
  SecureZero(d, sizeof d);
}

// Horner's rule over the signed digits d_i of k (k below n now), top step
// first: Q_i = 32 Q_(i+1) + d_i P, and Q_i = S_i P with S_i the value of the
// digits from i up, which is floor(k / 32^i) or one more, so 0 <= S_i.
// Before step i the sum is 32 S_(i+1), a multiple of 32; the entry is d_i
// with |d_i| <= 16. For i >= 1, 32 S_(i+1) <= k / 32^i + 32 is far below
// n, so it is congruent to +-d_i only when both are 0: infinity on either
// side, both taken by mask. At step 0, 32 S_1 + d_0 = k < n: 32 S_1 = -d_0
// mod n gives k = 0 or n (infinity, which the formula yields by itself), and
// 32 S_1 = d_0 mod n means 32 S_1 - d_0 = n, k = n + 2 d_0 for a negative
// d_0 (k = n - 2, n - 4, ...): the sum is 2 T, taken from the doubling by
// mask.
template <bool Fast>
bool ScalarMultT(const uint64_t* k, const uint64_t* px, const uint64_t* py, uint64_t* x, uint64_t* y) {
  using C = P256Curve<Fast>;
  // 1 P .. 16 P from the public point, none of it branching: P, 2 P by the
  // doubling, and from 3 P on the co-Z additions below.
  Jac table[kVarEntries];
  Aff p;
  C::ToMont(p.x, px);
  C::ToMont(p.y, py);
  std::memcpy(table[0].X, p.x, 32);
  std::memcpy(table[0].Y, p.y, 32);
  std::memcpy(table[0].Z, kOne, 32);
  C::Dbl(table[1], table[0]);
  // Then j P + P by co-Z additions: P taken to 2 P's Z first, and each
  // addition leaves it with the sum's Z. No sum meets +-P, as P has order n.
  Jac base;
  uint64_t zz[4];
  C::Sqr(zz, table[1].Z);
  C::Mul(base.X, p.x, zz);
  C::Mul(zz, zz, table[1].Z);
  C::Mul(base.Y, p.y, zz);
  std::memcpy(base.Z, table[1].Z, sizeof base.Z);
  for (int j = 2; j < kVarEntries; ++j) C::AddCoZ(table[j], base, table[j - 1]);
  uint64_t kk[5] = {0, 0, 0, 0, 0};
  ReduceOrder(kk, k);
  Jac q, s, t, d;
  std::memset(&q, 0, sizeof q);
  uint64_t negY[4], zero[4] = {};
  const bool avx2 = CpuHas(cfAVX2);
  for (int i = kVarSteps - 1; i >= 0; --i) {
    for (int j = 0; j < kVarWindow && i < kVarSteps - 1; ++j) C::Dbl(q, q);
    uint64_t mag, sign, hZero, rZero;
    Digit<kVarWindow>(kk, i, mag, sign);
    if (avx2)
      LookupJacAvx2(t, table, mag);
    else
      LookupJac(t, table, mag);
    Sub(negY, zero, t.Y);
    Select(t.Y, negY, sign);
    C::AddFull(s, q, t, hZero, rZero);
    const uint64_t qInf = ZeroMask(q.Z), tInf = CTMaskIsZero(mag);
    if (i == 0) {
      C::Dbl(d, q);
      const uint64_t same = hZero & rZero & ~qInf & ~tInf;
      SelectJac(s, d.X, d.Y, d.Z, same);
    }
    SelectJac(s, t.X, t.Y, t.Z, qInf);
    SelectJac(s, q.X, q.Y, q.Z, tInf);
    q = s;
  }
  const bool finite = C::ToAffine(q, x, y);
  SecureZero(kk, sizeof kk);
  SecureZero(&q, sizeof q);
  SecureZero(&s, sizeof s);
  SecureZero(&t, sizeof t);
  SecureZero(&d, sizeof d);
  SecureZero(negY, sizeof negY);
  return finite;
}

// Width-w NAF of a value below 2^256, least significant digit first; the
// count of digits written.
int Naf(const uint64_t* k, int w, int8_t* out) {
  uint64_t v[5] = {k[0], k[1], k[2], k[3], 0};
  const int64_t full = int64_t(1) << w, half = full >> 1;
  int n = 0;
  while (v[0] | v[1] | v[2] | v[3] | v[4]) {
    int64_t d = 0;
    if (v[0] & 1) {
      d = int64_t(v[0] & uint64_t(full - 1));
      if (d >= half) d -= full;
      // v -= d: the low w bits become zero
      unsigned char c;
      if (d > 0) {
        c = _subborrow_u64(0, v[0], limb(d), reinterpret_cast<limb*>(&v[0]));
        for (int j = 1; j < 5; ++j) c = _subborrow_u64(c, v[j], 0, reinterpret_cast<limb*>(&v[j]));
      } else {
        c = _addcarry_u64(0, v[0], limb(-d), reinterpret_cast<limb*>(&v[0]));
        for (int j = 1; j < 5; ++j) c = _addcarry_u64(c, v[j], 0, reinterpret_cast<limb*>(&v[j]));
      }
    }
    out[n++] = int8_t(d);
    for (int j = 0; j < 5; ++j) v[j] = (v[j] >> 1) | (j < 4 ? v[j + 1] << 63 : 0);
  }
  return n;
}

// Interleaved width-6 NAF for G (odd multiples up to 31 G are in the table's
// first row) and width-5 NAF for Q.
template <bool Fast>
void DoubleMultJac(Jac& r, const uint64_t* u1, const uint64_t* qx, const uint64_t* qy, const uint64_t* u2) {
  using C = P256Curve<Fast>;
  constexpr int kGWidth = kWindow, kQWidth = 5, kQCount = 1 << (kQWidth - 2);
  static_assert((1 << (kGWidth - 1)) <= kEntries, "the NAF digits of G must be in the first row");
  const Aff* gRow = BaseTable().e[0];
  int8_t dg[258] = {}, dq[258] = {};
  const int ng = Naf(u1, kGWidth, dg), nq = Naf(u2, kQWidth, dq);
  Jac qt[kQCount], q2;
  C::ToMont(qt[0].X, qx);
  C::ToMont(qt[0].Y, qy);
  std::memcpy(qt[0].Z, kOne, sizeof qt[0].Z);
  C::Dbl(q2, qt[0]);
  for (int i = 1; i < kQCount; ++i) C::AddVar(qt[i], qt[i - 1], q2);
  Jac t;
  std::memset(&r, 0, sizeof r);
  uint64_t zero[4] = {};
  for (int i = std::max(ng, nq) - 1; i >= 0; --i) {
    if (!IsZero(r.Z)) C::Dbl(r, r);
    if (const int d = dq[i]) {
      t = qt[(d > 0 ? d : -d) / 2];
      if (d < 0) Sub(t.Y, zero, t.Y);
      C::AddVar(r, r, t);
    }
    if (const int d = dg[i]) {
      Aff a = gRow[(d > 0 ? d : -d) - 1];
      if (d < 0) Sub(a.y, zero, a.y);
      C::AddMixedVar(r, r, a);
    }
  }
}

template <bool Fast>
bool DoubleMultT(const uint64_t* u1, const uint64_t* qx, const uint64_t* qy, const uint64_t* u2, uint64_t* x,
                 uint64_t* y) {
  Jac r;
  DoubleMultJac<Fast>(r, u1, qx, qy, u2);
  return P256Curve<Fast>::ToAffine(r, x, y);
}

// ---- arithmetic modulo n ----

static_assert(kP256Order[2] == ~uint64_t(0), "the conditional subtraction takes this limb as an immediate");

// The top limbs of n are 2^64 - 1 and 2^64 - 2^32: m times either is a
// shift and a subtraction, so a reduction step multiplies by the low two
// limbs only.
P256T_INLINE u128 TimesOrder2(uint64_t m) { return (u128(m) << 64) - m; }
P256T_INLINE u128 TimesOrder3(uint64_t m) { return (u128(m) << 64) - (u128(m) << 32); }

// One reduction step on t0..t3 (plus the carry limb the caller keeps):
// t += m n for m = t0 (-n^-1), which clears t0; the rest moves down a limb into
// t0..t2, and the carry out of the top limb is returned in c.
P256T_INLINE void ReduceNStep(limb& t0, limb& t1, limb& t2, limb& t3, uint64_t& c) {
  const uint64_t m = t0 * kP256OrderN0;
  u128 s = u128(m) * kP256Order[0] + t0;
  s = u128(m) * kP256Order[1] + t1 + uint64_t(s >> 64);
  t0 = limb(s);
  s = TimesOrder2(m) + t2 + uint64_t(s >> 64);
  t1 = limb(s);
  s = TimesOrder3(m) + t3 + uint64_t(s >> 64);
  t2 = limb(s);
  c = uint64_t(s >> 64);
}

// r = t - n unless that borrows, for t = t0..t3 + top 2^256 below 2n, by
// cmov (a masked select here gets vectorised).
P256T_INLINE void CondSubtractN(uint64_t* r, limb r0, limb r1, limb r2, limb r3, limb top) {
  limb d0, d1, d2, d3;
  asm("mov %[r0], %[d0]\n\t"
      "mov %[r1], %[d1]\n\t"
      "mov %[r2], %[d2]\n\t"
      "mov %[r3], %[d3]\n\t"
      "sub %[n0], %[d0]\n\t"
      "sbb %[n1], %[d1]\n\t"
      "sbb $-1, %[d2]\n\t"  // the third limb of n is all ones
      "sbb %[n3], %[d3]\n\t"
      "sbb $0, %[top]\n\t"
      "cmovnc %[d0], %[r0]\n\t"
      "cmovnc %[d1], %[r1]\n\t"
      "cmovnc %[d2], %[r2]\n\t"
      "cmovnc %[d3], %[r3]"
      : [r0] "+&r"(r0), [r1] "+&r"(r1), [r2] "+&r"(r2), [r3] "+&r"(r3), [top] "+&r"(top), [d0] "=&r"(d0),
        [d1] "=&r"(d1), [d2] "=&r"(d2), [d3] "=&r"(d3)
      : [n0] "r"(kP256Order[0]), [n1] "r"(kP256Order[1]), [n3] "r"(kP256Order[3])
      : "cc");
  r[0] = r0;
  r[1] = r1;
  r[2] = r2;
  r[3] = r3;
}

// Montgomery product a b 2^-256 mod n for a below 2^256 and b below n: a
// row of products, then one reduction step, per limb of b; the running
// value stays below 2n in five limbs between rounds.
P256T_INLINE void MulNBody(uint64_t* r, const uint64_t* a, const uint64_t* b) {
  limb t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0;
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const uint64_t bi = b[i];
    u128 s = u128(a[0]) * bi + t0;
    t0 = limb(s);
    s = u128(a[1]) * bi + t1 + uint64_t(s >> 64);
    t1 = limb(s);
    s = u128(a[2]) * bi + t2 + uint64_t(s >> 64);
    t2 = limb(s);
    s = u128(a[3]) * bi + t3 + uint64_t(s >> 64);
    t3 = limb(s);
    limb t5;
    unsigned char c = _addcarry_u64(0, t4, limb(s >> 64), &t4);
    t5 = c;
    uint64_t hi;
    ReduceNStep(t0, t1, t2, t3, hi);
    c = _addcarry_u64(0, t4, hi, &t3);
    t4 = t5 + c;
  }
  CondSubtractN(r, t0, t1, t2, t3, t4);
}

// a^2 2^-256 mod n for a below n: the whole square, four reduction steps on
// its low half (each keeps it within four limbs), the high half added: the
// sum is below 2n.
P256T_INLINE void SqrNBody(uint64_t* r, const uint64_t* a) {
  limb t[8];
  P256WideSquare(t, a);
  limb l0 = t[0], l1 = t[1], l2 = t[2], l3 = t[3];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    uint64_t hi;
    ReduceNStep(l0, l1, l2, l3, hi);
    l3 = hi;
  }
  unsigned char c = _addcarry_u64(0, l0, t[4], &l0);
  c = _addcarry_u64(c, l1, t[5], &l1);
  c = _addcarry_u64(c, l2, t[6], &l2);
  c = _addcarry_u64(c, l3, t[7], &l3);
  CondSubtractN(r, l0, l1, l2, l3, c);
}

struct OrderPortable {
  static void Mul(uint64_t* r, const uint64_t* a, const uint64_t* b) { MulNBody(r, a, b); }
  static void Sqr1(uint64_t* r, const uint64_t* a) { SqrNBody(r, a); }
};
struct OrderFast {
  static P256T_INLINE void Mul(uint64_t* r, const uint64_t* a, const uint64_t* b) {
    P256OrderMulFastInline(r, a, b);
  }
  static P256T_INLINE void Sqr1(uint64_t* r, const uint64_t* a) { P256OrderSqrFastInline(r, a); }
};

// 2^512 mod n, by doubling 2^256 mod n (= 2^256 - n) 256 times.
struct OrderR2 {
  uint64_t v[4];
  OrderR2() {
    limb x[4], d[4], spill;
    unsigned char bo = _subborrow_u64(0, 0, kP256Order[0], &x[0]);
    for (int i = 1; i < 4; ++i) bo = _subborrow_u64(bo, 0, kP256Order[i], &x[i]);
    for (int k = 0; k < 256; ++k) {
      unsigned char c = 0;
      for (int i = 0; i < 4; ++i) c = _addcarry_u64(c, x[i], x[i], &x[i]);
      bo = 0;
      for (int i = 0; i < 4; ++i) bo = _subborrow_u64(bo, x[i], kP256Order[i], &d[i]);
      bo = _subborrow_u64(bo, c, 0, &spill);
      if (!bo) std::memcpy(x, d, sizeof x);
    }
    std::memcpy(v, x, sizeof v);
  }
};

const OrderR2& OrderR2Value() {
  static const OrderR2 r2;
  return r2;
}

// n - 2 as a chain. Its top half is 32 ones, 32 zeros and 64 ones: powers
// a^(2^k - 1) in registers 0 .. 5; the bottom half goes by 4-bit sliding
// windows over the odd powers a^(2 j + 1) in registers 0 and 7 .. 13
// (register 6 holds a^2). The running power is register 14.
struct OrderChain {
  static constexpr int kRegs = 15, kAcc = 14;
  P256ChainStep steps[64];
  int count = 0;
  OrderChain() {
    auto add = [&](int dst, int src, int sqr, int mul) {
      steps[count++] = {uint8_t(dst), uint8_t(src), uint8_t(sqr), uint8_t(mul)};
    };
    for (int i = 1; i < 6; ++i) add(i, i - 1, 1 << (i - 1), i - 1);
    add(kAcc, 5, 64, 5);
    add(kAcc, kAcc, 32, 5);
    add(6, 0, 1, kP256NoMul);
    for (int j = 1; j < 8; ++j) add(6 + j, j == 1 ? 0 : 5 + j, 0, 6);
    const uint64_t low[2] = {kP256Order[0] - 2, kP256Order[1]};  // no borrow: the low limb is odd and large
    auto bit = [&](int i) { return int((low[i >> 6] >> (i & 63)) & 1); };
    int zeros = 0;
    for (int i = 127; i >= 0;) {
      if (!bit(i)) {
        ++zeros;
        --i;
        continue;
      }
      int j = i >= 3 ? i - 3 : 0;
      while (!bit(j)) ++j;
      int val = 0;
      for (int b = i; b >= j; --b) val = (val << 1) | bit(b);
      add(kAcc, kAcc, zeros + i - j + 1, val == 1 ? 0 : 6 + (val >> 1));
      zeros = 0;
      i = j - 1;
    }
    if (zeros) add(kAcc, kAcc, zeros, kP256NoMul);
  }
};

const OrderChain& OrderChainValue() {
  static const OrderChain chain;
  return chain;
}

template <class Order>
struct OrderK {
  static P256T_INLINE void Sqr(uint64_t* r, const uint64_t* a) { Order::Sqr1(r, a); }
  static P256T_INLINE void Mul(uint64_t* r, const uint64_t* a, const uint64_t* b) { Order::Mul(r, a, b); }
};

// a^(n-2) (the inverse of a below n, 0 for 0); set up in registers from
// reg[0] = a R mod n, so that a second chain can run beside it.
template <class Order>
P256ChainRun<OrderK<Order>> StartInverseN(uint64_t (*reg)[4], const uint64_t* a) {
  Order::Mul(reg[0], a, OrderR2Value().v);
  const OrderChain& c = OrderChainValue();
  return P256ChainRun<OrderK<Order>>{c.steps, c.count, reg};
}

template <class Order>
void InverseN(uint64_t* r, const uint64_t* a) {
  uint64_t reg[OrderChain::kRegs][4];
  StartInverseN<Order>(reg, a).Run();
  Order::Mul(r, reg[OrderChain::kAcc], kPlainOne);
  SecureZero(reg, sizeof reg);
}

// a + b mod n for a, b below n, by mask.
P256T_INLINE void AddN(uint64_t* r, const uint64_t* a, const uint64_t* b) {
  limb t[4], d[4], spill;
  unsigned char c = 0;
  for (int i = 0; i < 4; ++i) c = _addcarry_u64(c, a[i], b[i], &t[i]);
  const limb top = c;
  unsigned char bo = 0;
  for (int i = 0; i < 4; ++i) bo = _subborrow_u64(bo, t[i], kP256Order[i], &d[i]);
  bo = _subborrow_u64(bo, top, 0, &spill);
  const uint64_t keep = uint64_t(0) - uint64_t(bo);  // all ones: the sum was below n
  for (int i = 0; i < 4; ++i) r[i] = (t[i] & keep) | (d[i] & ~keep);
}

// Plain a b mod n for a, b below n.
template <class Order>
P256T_INLINE void MulNPlain(uint64_t* r, const uint64_t* a, const uint64_t* b) {
  Order::Mul(r, a, b);
  Order::Mul(r, r, OrderR2Value().v);
}

// v mod n for five limbs: the low four by one subtraction, the fifth as
// v4 2^256 = v4 2^512 2^-256, a Montgomery product with 2^512 mod n.
template <class Order>
void ReduceOrder5(uint64_t* r, const uint64_t* v) {
  uint64_t lo[4], hi[4] = {v[4], 0, 0, 0};
  ReduceOrder(lo, v);
  Order::Mul(hi, hi, OrderR2Value().v);
  AddN(r, lo, hi);
  SecureZero(lo, sizeof lo);
  SecureZero(hi, sizeof hi);
}

// a < m, for public values.
P256T_INLINE bool Below(const uint64_t* a, const uint64_t* m) {
  for (int i = 3; i >= 0; --i)
    if (a[i] != m[i]) return a[i] < m[i];
  return false;
}

// (x, y) plain is a point of the curve: both below p, y^2 = x^3 - 3 x + b.
template <bool Fast>
bool OnCurveT(const uint64_t* x, const uint64_t* y) {
  using C = P256Curve<Fast>;
  if (!Below(x, kP256Prime) || !Below(y, kP256Prime)) return false;
  uint64_t mx[4], my[4], b[4], lhs[4], rhs[4];
  C::ToMont(mx, x);
  C::ToMont(my, y);
  C::ToMont(b, kP256B);
  C::Sqr(lhs, my);
  C::Sqr(rhs, mx);
  Sub(rhs, rhs, kThree);
  C::Mul(rhs, rhs, mx);
  Add(rhs, rhs, b);
  return std::memcmp(lhs, rhs, sizeof lhs) == 0;
}

// r = x(k G) mod n, s = k^-1 (e + d r) mod n; constant time in d and k.
// The inverse of Z modulo p and that of k modulo n are independent chains
// of the same length: they run side by side.
template <bool Fast, class Order>
bool SignT(const uint64_t* e, const uint64_t* d, const uint64_t* k, uint64_t* r, uint64_t* s) {
  using C = P256Curve<Fast>;
  using FieldK = std::conditional_t<Fast, P256FieldFastK, P256FieldPortableK>;
  struct {
    Jac q;
    uint64_t field[kP256InvRegs][4], order[OrderChain::kRegs][4];
    uint64_t x[4], kinv[4], t[4];
  } v;
  BaseMultJac<Fast>(v.q, k);
  std::memcpy(v.field[0], v.q.Z, sizeof v.field[0]);
  P256ChainRun<FieldK> zInverse{kP256InvSteps, 12, v.field};
  auto kInverse = StartInverseN<Order>(v.order, k);
  P256RunChains(zInverse, kInverse);
  const uint64_t* zi = v.field[kP256InvResult];
  C::Sqr(v.t, zi);
  C::Mul(v.x, v.q.X, v.t);
  C::Mul(v.x, v.x, kPlainOne);
  Order::Mul(v.kinv, v.order[OrderChain::kAcc], kPlainOne);
  ReduceOrder(r, v.x);
  MulNPlain<Order>(v.t, d, r);
  AddN(v.t, v.t, e);
  MulNPlain<Order>(s, v.t, v.kinv);
  const bool ok = !IsZero(v.q.Z) && !IsZero(r) && !IsZero(s);
  SecureZero(&v, sizeof v);
  return ok;
}

// Public values throughout. R = u1 G + u2 Q with u1 = e / s, u2 = r / s is
// left in Jacobian form: x(R) = X / Z^2 matches r when X = r Z^2, or
// (r + n) Z^2 when r + n is still below p, with no inversion modulo p.
template <bool Fast, class Order>
bool VerifyT(const uint64_t* e, const uint64_t* qx, const uint64_t* qy, const uint64_t* r, const uint64_t* s) {
  using C = P256Curve<Fast>;
  if (IsZero(r) || IsZero(s) || !Below(r, kP256Order) || !Below(s, kP256Order)) return false;
  if (!OnCurveT<Fast>(qx, qy)) return false;
  uint64_t w[4], u1[4], u2[4];
  InverseN<Order>(w, s);
  MulNPlain<Order>(u1, e, w);
  MulNPlain<Order>(u2, r, w);
  Jac R;
  DoubleMultJac<Fast>(R, u1, qx, qy, u2);
  if (IsZero(R.Z)) return false;
  uint64_t zz[4], t[4], rn[4];
  C::Sqr(zz, R.Z);
  C::ToMont(t, r);
  C::Mul(t, t, zz);
  if (std::memcmp(t, R.X, sizeof t) == 0) return true;
  unsigned char c = 0;
  for (int i = 0; i < 4; ++i) c = _addcarry_u64(c, r[i], kP256Order[i], reinterpret_cast<limb*>(&rn[i]));
  if (c || !Below(rn, kP256Prime)) return false;
  C::ToMont(t, rn);
  C::Mul(t, t, zz);
  return std::memcmp(t, R.X, sizeof t) == 0;
}

}  // namespace

bool P256IsGenerator(const uint64_t* x, const uint64_t* y) noexcept {
  return std::memcmp(x, kGx, sizeof kGx) == 0 && std::memcmp(y, kGy, sizeof kGy) == 0;
}

bool P256BaseMult(bool fast, const uint64_t* k, uint64_t* x, uint64_t* y) noexcept {
  return fast ? BaseMultT<true>(k, x, y) : BaseMultT<false>(k, x, y);
}

bool P256ScalarMult(bool fast, const uint64_t* k, const uint64_t* px, const uint64_t* py, uint64_t* x,
                    uint64_t* y) noexcept {
  return fast ? ScalarMultT<true>(k, px, py, x, y) : ScalarMultT<false>(k, px, py, x, y);
}

bool P256DoubleMult(bool fast, const uint64_t* u1, const uint64_t* qx, const uint64_t* qy, const uint64_t* u2,
                    uint64_t* x, uint64_t* y) noexcept {
  return fast ? DoubleMultT<true>(u1, qx, qy, u2, x, y) : DoubleMultT<false>(u1, qx, qy, u2, x, y);
}

void P256ScalarInverse(uint64_t* r, const uint64_t* a) noexcept {
  if (P256FastKernels())
    InverseN<OrderFast>(r, a);
  else
    InverseN<OrderPortable>(r, a);
}

void P256ReduceScalar(uint64_t* r, const uint64_t* v) noexcept {
  if (P256FastKernels())
    ReduceOrder5<OrderFast>(r, v);
  else
    ReduceOrder5<OrderPortable>(r, v);
}

bool P256SignDigest(bool fast, const uint64_t* e, const uint64_t* d, const uint64_t* k, uint64_t* r,
                    uint64_t* s) noexcept {
  return fast ? SignT<true, OrderFast>(e, d, k, r, s) : SignT<false, OrderPortable>(e, d, k, r, s);
}

bool P256VerifyDigest(bool fast, const uint64_t* e, const uint64_t* qx, const uint64_t* qy, const uint64_t* r,
                      const uint64_t* s) noexcept {
  return fast ? VerifyT<true, OrderFast>(e, qx, qy, r, s) : VerifyT<false, OrderPortable>(e, qx, qy, r, s);
}

}  // namespace ovik
