// Fixed-width prime- and binary-field curve arithmetic.
#include "crypto/pubkey/ec_engine.h"

#include "rtl/intrinsics.h"

#include <cstring>
#include <initializer_list>
#include <map>
#include <mutex>

#include "crypto/pubkey/ec_p256_field.h"
#include "crypto/pubkey/ec_p256_table.h"
#include "crypto/pubkey/ec_random.h"
#include "crypto/pubkey/ed_errors.h"
#include "rtl/cpu.h"

namespace ovik {

// Turns a big-endian byte string into n little-endian limbs and returns false when the value does
// not fit. Zero bytes in front are accepted at whatever length: with n = 1, nine bytes pass if the
// first is 0. On false, out is already all zero, and an empty v gives zero and true.
bool ECBytesToLimbs(ByteSpan v, uint64_t* out, int n) {
  std::memset(out, 0, sizeof(uint64_t) * size_t(n));
  const size_t cap = 8 * size_t(n);
  size_t first = 0;  // bytes before this one are above the n limbs: they must be zero
  for (; v.size() - first > cap; ++first)
    if (v[first]) return false;
  // whole limbs from the end, eight bytes at a time, then the top part
  size_t end = v.size();
  int k = 0;
  for (; end - first >= 8; end -= 8, ++k) {
    uint64_t w;
    std::memcpy(&w, v.data() + end - 8, 8);
    out[k] = __builtin_bswap64(w);
  }
  // Takes the 0 to 7 bytes left at the top. For ten bytes the loop above filled out[0] from the
  // last eight, so the first two land in out[1] as (v[0] << 8) | v[1]. When nothing is left,
  // out[k] is not touched, which matters because k may equal n by then.
  for (size_t i = first; i < end; ++i) out[k] = (out[k] << 8) | v[i];
  return true;
}

namespace {

using u128 = unsigned __int128;

[[noreturn]] void BadParams() { throw EElECError("Invalid domain parameters"); }

// Writes the low len bytes of v, most significant first. Value bits above 8 len are dropped
// without notice, so callers pass a length that covers the value, and v must have limbs for all
// len bytes.
ByteArray LimbsToBytes(const uint64_t* v, size_t len) {
  ByteArray out(len);
  for (size_t i = 0; i < len; ++i) {
    const size_t bit = 8 * (len - 1 - i);
    out[i] = uint8_t(v[bit / 64] >> (bit % 64));
  }
  return out;
}

// Position of the highest set bit plus one, 0 for a zero value. The scan stops at the first
// non-zero limb, so its time depends on the value; it is used here on exponents and domain
// parameters.
int LimbBits(const uint64_t* v, int n) {
  for (int i = n - 1; i >= 0; --i)
    if (v[i]) return 64 * i + 64 - __builtin_clzll(v[i]);
  return 0;
}

inline uint64_t Bit(const uint64_t* v, int i) { return (v[i >> 6] >> (i & 63)) & 1; }

// The limbs a scalar run over `bits` bits comes in: zero past its top, so
// that the window reads a little beyond bit bits - 1 stay inside.
constexpr size_t ScalarLimbCount(int bits) { return size_t(bits + 127) / 64 + 1; }

// Such a scalar of at most 256 bits as the four limbs the P-256 routines
// read: the limbs it holds, zero above (a 64-bit scalar holds only three).
class P256Scalar {
public:
  P256Scalar(const uint64_t* k, int bits) {
    std::memcpy(FW, k, sizeof(uint64_t) * std::min<size_t>(4, ScalarLimbCount(bits)));
  }
  // The copy may hold a private scalar, so it is wiped on every exit path. Copying is deleted so
  // that no second, unmanaged copy of the limbs comes into being.
  ~P256Scalar() { SecureZero(FW, sizeof FW); }
  P256Scalar(const P256Scalar&) = delete;
  P256Scalar& operator=(const P256Scalar&) = delete;
  const uint64_t* Data() const { return FW; }

private:
  uint64_t FW[4] = {};
};

// ---------------- prime field, Montgomery form ----------------

template <int N>
struct Fp {
  static constexpr bool kP256 = false;  // the P-256 prime with its own kernels
  static constexpr bool kFast = false;
  uint64_t p[N];
  uint64_t n0;
  uint64_t r2[N];
  uint64_t one[N];  // R mod p

  // Must run before any multiplication, because Mul needs n0 and ToMont needs r2. The modulus has
  // to be odd, since an even p has no inverse modulo 2^64.
  void Init(const uint64_t* mod) {
    std::memcpy(p, mod, sizeof p);
    // n0 = -p^-1 mod 2^64 by Newton iteration.
    uint64_t inv = 1;
    // inv = 1 is right modulo 2 for an odd p, and each round doubles the number of correct low
    // bits: 1, 2, 4, up to 64 after six rounds. The seventh leaves the value as it is.
    for (int i = 0; i < 7; ++i) inv *= 2 - p[0] * inv;
    n0 = uint64_t(0) - inv;
    // R mod p by doubling 1 (64 N times), R^2 by doubling R 64 N more times.
    uint64_t x[N] = {1};
    for (int i = 0; i < 64 * N; ++i) Add(x, x, x);
    std::memcpy(one, x, sizeof one);
    for (int i = 0; i < 64 * N; ++i) Add(x, x, x);
    std::memcpy(r2, x, sizeof r2);
  }

  // r = a + b mod p for a, b < p; r may alias.
  __attribute__((always_inline)) void Add(uint64_t* r, const uint64_t* a, const uint64_t* b) const {
    AddMod(r, a, b, p);
  }
  __attribute__((always_inline)) void Sub(uint64_t* r, const uint64_t* a, const uint64_t* b) const {
    SubMod(r, a, b, p);
  }
  // The same for a modulus the compiler may know.
  __attribute__((always_inline)) static void AddMod(uint64_t* r, const uint64_t* a, const uint64_t* b,
                                                    const uint64_t* p) {
    unsigned long long s[N], d[N];
    unsigned char c = 0, bo = 0;
    for (int i = 0; i < N; ++i) c = _addcarry_u64(c, a[i], b[i], &s[i]);
    for (int i = 0; i < N; ++i) bo = _subborrow_u64(bo, s[i], p[i], &d[i]);
    // take d when there was a carry or no borrow
    const uint64_t takeD = (uint64_t(0) - c) | (uint64_t(bo) - 1);
    for (int i = 0; i < N; ++i) r[i] = (d[i] & takeD) | (s[i] & ~takeD);
  }

  __attribute__((always_inline)) static void SubMod(uint64_t* r, const uint64_t* a, const uint64_t* b,
                                                    const uint64_t* p) {
    unsigned long long d[N];
    unsigned char bo = 0, c = 0;
    for (int i = 0; i < N; ++i) bo = _subborrow_u64(bo, a[i], b[i], &d[i]);
    // A borrow means a < b, and p is added back under the mask: with p = 7, 2 - 5 wraps and
    // becomes 4. Without a borrow the same additions run with zero, keeping the work constant.
    const uint64_t mask = uint64_t(0) - bo;
    unsigned long long out[N];
    for (int i = 0; i < N; ++i) c = _addcarry_u64(c, d[i], p[i] & mask, &out[i]);
    for (int i = 0; i < N; ++i) r[i] = out[i];
  }

  // Montgomery product (CIOS): a b R^-1 mod p.
  void Mul(uint64_t* r, const uint64_t* a, const uint64_t* b) const {
    uint64_t t[N + 2] = {};
#pragma GCC unroll 9
    for (int i = 0; i < N; ++i) {
      uint64_t c = 0;
      const uint64_t bi = b[i];
#pragma GCC unroll 9
      for (int j = 0; j < N; ++j) {
        u128 s = u128(a[j]) * bi + t[j] + c;
        t[j] = uint64_t(s);
        c = uint64_t(s >> 64);
      }
      unsigned char cf = _addcarry_u64(0, t[N], c, reinterpret_cast<unsigned long long*>(&t[N]));
      t[N + 1] = cf;
      // This m makes t[0] + m p[0] a multiple of 2^64. The low word of the next sum is therefore
      // zero and just its carry is kept; the loop below stores limb j at j - 1, which is the
      // division by 2^64.
      const uint64_t m = t[0] * n0;
      u128 s = u128(m) * p[0] + t[0];
      c = uint64_t(s >> 64);
#pragma GCC unroll 9
      for (int j = 1; j < N; ++j) {
        s = u128(m) * p[j] + t[j] + c;
        t[j - 1] = uint64_t(s);
        c = uint64_t(s >> 64);
      }
      cf = _addcarry_u64(0, t[N], c, reinterpret_cast<unsigned long long*>(&t[N - 1]));
      t[N] = t[N + 1] + cf;
    }
    unsigned long long d[N];
    unsigned char bo = 0;
#pragma GCC unroll 9
    for (int i = 0; i < N; ++i) bo = _subborrow_u64(bo, t[i], p[i], &d[i]);
    // The total is below 2 p but may need one limb more than N. The difference is right either
    // when that extra limb is set or when the subtraction did not borrow, so one conditional
    // subtraction finishes the job.
    const uint64_t takeD = (uint64_t(0) - (t[N] != 0)) | (uint64_t(bo) - 1);
#pragma GCC unroll 9
    for (int i = 0; i < N; ++i) r[i] = (d[i] & takeD) | (t[i] & ~takeD);
  }

  void Sqr(uint64_t* r, const uint64_t* a) const { Mul(r, a, a); }

  void ToMont(uint64_t* r, const uint64_t* a) const { Mul(r, a, r2); }
  // Multiplying by plain 1 leaves the division by R alone, which takes x R back to x.
  void FromMont(uint64_t* r, const uint64_t* a) const {
    uint64_t o[N] = {1};
    Mul(r, a, o);
  }
  // a^e with a public exponent e (nbits bits), Montgomery in and out; fixed
  // 4-bit windows.
  void Pow(uint64_t* r, const uint64_t* a, const uint64_t* e, int nbits) const {
    uint64_t tab[16][N], acc[N];
    std::memcpy(tab[0], one, sizeof tab[0]);
    std::memcpy(tab[1], a, sizeof tab[1]);
    for (int i = 2; i < 16; ++i) Mul(tab[i], tab[i - 1], a);
    std::memcpy(acc, one, sizeof acc);
    const int windows = (nbits + 3) / 4;
    for (int w = windows - 1; w >= 0; --w) {
      for (int s = 0; s < 4; ++s) Mul(acc, acc, acc);
      const int bit = 4 * w;
      const uint64_t d = (e[bit >> 6] >> (bit & 63)) & 15;
      // Skipping a zero digit makes the run time depend on the exponent, so this function must not
      // be given a secret e. The base a does not steer the flow.
      if (d) Mul(acc, acc, tab[d]);
    }
    std::memcpy(r, acc, sizeof acc);
  }
  // Fermat inversion: a^(p-2) equals a^-1 for a prime p, and zero maps to zero. Input and output
  // are in Montgomery form.
  void Inv(uint64_t* r, const uint64_t* a) const {
    uint64_t e[N];
    std::memcpy(e, p, sizeof e);
    // p - 2 (p odd and above 2)
    uint64_t bo = 2;
    for (int i = 0; i < N && bo; ++i) {
      uint64_t old = e[i];
      e[i] -= bo;
      // The limb grew although something was taken away, so it wrapped and the next limb owes 1.
      // The loop ends as soon as nothing is owed.
      bo = e[i] > old ? 1 : 0;
    }
    Pow(r, a, e, LimbBits(e, N));
  }
  static bool IsZero(const uint64_t* a) {
    uint64_t acc = 0;
    for (int i = 0; i < N; ++i) acc |= a[i];
    return acc == 0;
  }
  static bool Equal(const uint64_t* a, const uint64_t* b) {
    uint64_t acc = 0;
    for (int i = 0; i < N; ++i) acc |= a[i] ^ b[i];
    return acc == 0;
  }
  // Replaces r by a when mask is all ones and leaves it when mask is zero. Other mask values would
  // mix the two numbers bit by bit.
  static void Select(uint64_t* r, const uint64_t* a, uint64_t mask) {
    for (int i = 0; i < N; ++i) r[i] ^= (r[i] ^ a[i]) & mask;
  }
};

// The P-256 prime with its own kernels (on the fast build addition and
// subtraction too); selection and public-exponent powers are the generic code.
template <bool Fast>
struct P256Fp : Fp<4> {
  static constexpr bool kP256 = true;
  static constexpr bool kFast = Fast;
  void Mul(uint64_t* r, const uint64_t* a, const uint64_t* b) const {
    if constexpr (Fast)
      P256MulFast(r, a, b);
    else
      P256MulPortable(r, a, b);
  }
  void Sqr(uint64_t* r, const uint64_t* a) const {
    if constexpr (Fast)
      P256SqrFast(r, a);
    else
      P256SqrPortable(r, a);
  }
  void Inv(uint64_t* r, const uint64_t* a) const {
    if constexpr (Fast)
      P256InvFast(r, a);
    else
      P256InvPortable(r, a);
  }
  __attribute__((always_inline)) void Add(uint64_t* r, const uint64_t* a, const uint64_t* b) const {
    if constexpr (Fast)
      P256AddFast(r, a, b);
    else
      AddMod(r, a, b, kP256Prime);
  }
  __attribute__((always_inline)) void Sub(uint64_t* r, const uint64_t* a, const uint64_t* b) const {
    if constexpr (Fast)
      P256SubFast(r, a, b);
    else
      SubMod(r, a, b, kP256Prime);
  }
  // Repeated here because the inherited version is bound to Fp<4>::Mul; name hiding, not virtual
  // dispatch, selects the kernels.
  void ToMont(uint64_t* r, const uint64_t* a) const { Mul(r, a, r2); }
  void FromMont(uint64_t* r, const uint64_t* a) const {
    const uint64_t o[4] = {1};
    Mul(r, a, o);
  }
};

// ---------------- binary field ----------------

__attribute__((target("pclmul,sse2"))) inline void ClMulHw(uint64_t a, uint64_t b, uint64_t& lo, uint64_t& hi) {
  __m128i r = _mm_clmulepi64_si128(_mm_cvtsi64_si128(int64_t(a)), _mm_cvtsi64_si128(int64_t(b)), 0);
  lo = uint64_t(_mm_cvtsi128_si64(r));
  hi = uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(r, r)));
}

// Portable carry-less product without data-dependent branches or indices.
inline void ClMulSw(uint64_t a, uint64_t b, uint64_t& lo, uint64_t& hi) {
  uint64_t l = 0, h = 0;
  for (int i = 0; i < 64; ++i) {
    const uint64_t m = uint64_t(0) - ((b >> i) & 1);
    l ^= (a << i) & m;
    // A shift by 64 is undefined in C++, so bit 0 of b, which adds nothing to the high word, is
    // handled apart.
    h ^= (i ? a >> (64 - i) : 0) & m;
  }
  lo = l;
  hi = h;
}

template <int N>
struct F2m {
  int m = 0;
  int k[4] = {0, 0, 0, 0};  // middle exponents; k[0] always present (may be 0 = absent)
  int nk = 0;
  bool hw = false;

  void Mul(uint64_t* r, const uint64_t* a, const uint64_t* b) const {
    uint64_t c[2 * N] = {};
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) {
        uint64_t lo, hi;
        if (hw)
          ClMulHw(a[i], b[j], lo, hi);
        else
          ClMulSw(a[i], b[j], lo, hi);
        c[i + j] ^= lo;
        c[i + j + 1] ^= hi;
      }
    // The double-width product is complete in c before r is written, so r may be the same array as
    // a or b.
    Reduce(c, r);
  }
  void Sqr(uint64_t* r, const uint64_t* a) const { Mul(r, a, a); }

  // pos must not be negative. When pos is a multiple of 64 the second word is left alone, both
  // because a shift by 64 is undefined and because c[w + 1] could lie past the end of the array.
  void Fold(uint64_t* c, uint64_t t, int pos) const {
    // c ^= t * x^pos
    const int w = pos >> 6, s = pos & 63;
    c[w] ^= t << s;
    if (s) c[w + 1] ^= t >> (64 - s);
  }
  // Brings the 2 N words of c below degree m and overwrites c while doing so. It uses x^m = 1 +
  // sum of x^k[j]. For m = 5 and one middle exponent 2, x^6 is c = 64: t = 64 >> 5 = 2, and
  // folding at 0 and 2 gives 2 ^ 8 = 10, that is x^3 + x.
  void Reduce(uint64_t* c, uint64_t* r) const {
    const int mw = m >> 6, mb = m & 63;
    // With a middle exponent close to m, a fold can set bits at or above x^m once more, even in
    // the word just cleared. That is why one sweep is not taken as final.
    for (int pass = 0; pass < 3; ++pass) {
      const int firstHigh = mb ? mw + 1 : mw;
      for (int i = 2 * N - 1; i >= firstHigh; --i) {
        const uint64_t t = c[i];
        // The word is cleared before the folds, because a fold may write new bits into it that
        // have to survive.
        c[i] = 0;
        const int base = 64 * i - m;  // t x^(64 i) = t x^base (f - x^m)
        Fold(c, t, base);
        for (int j = 0; j < nk; ++j) Fold(c, t, base + k[j]);
      }
      // Handles the bits of the word that holds x^m itself. When m is a multiple of 64 there is no
      // such partial word: t is 0 and the folds below change nothing.
      const uint64_t t = mb ? c[mw] >> mb : 0;
      if (mb) c[mw] &= (uint64_t(1) << mb) - 1;
      Fold(c, t, 0);
      for (int j = 0; j < nk; ++j) Fold(c, t, k[j]);
    }
    std::memcpy(r, c, sizeof(uint64_t) * N);
  }
  static void Add(uint64_t* r, const uint64_t* a, const uint64_t* b) {
    for (int i = 0; i < N; ++i) r[i] = a[i] ^ b[i];
  }
  // a^(2^m - 2) = a^-1 (0 for 0).
  void Inv(uint64_t* r, const uint64_t* a) const {
    uint64_t acc[N];
    std::memcpy(acc, a, sizeof acc);
    for (int i = 1; i < m - 1; ++i) {
      Sqr(acc, acc);
      Mul(acc, acc, a);
    }
    Sqr(r, acc);
  }
  static bool IsZero(const uint64_t* a) {
    uint64_t acc = 0;
    for (int i = 0; i < N; ++i) acc |= a[i];
    return acc == 0;
  }
  static bool Equal(const uint64_t* a, const uint64_t* b) {
    uint64_t acc = 0;
    for (int i = 0; i < N; ++i) acc |= a[i] ^ b[i];
    return acc == 0;
  }
  // Exchanges a and b when bit is 1, with the same memory accesses for either value. bit must be
  // exactly 0 or 1, because it is negated into the mask.
  static void CSwap(uint64_t* a, uint64_t* b, uint64_t bit) {
    const uint64_t mask = uint64_t(0) - bit;
    for (int i = 0; i < N; ++i) {
      const uint64_t x = (a[i] ^ b[i]) & mask;
      a[i] ^= x;
      b[i] ^= x;
    }
  }
};

}  // namespace

// ---------------- implementations behind the context ----------------

struct TElECCurveContext::Impl {
  virtual ~Impl() = default;
  virtual bool IsOnCurve(const uint64_t* x, const uint64_t* y) const = 0;
  virtual bool ScalarMult(const uint64_t* x, const uint64_t* y, const uint64_t* k, int kBits, uint64_t* rx,
                          uint64_t* ry) const = 0;
  virtual bool BaseMult(const uint64_t* x, const uint64_t* y, const uint64_t* k, int kBits, uint64_t* rx,
                        uint64_t* ry) const = 0;
  virtual bool DoubleMult(const uint64_t* gx, const uint64_t* gy, const uint64_t* u1, const uint64_t* qx,
                          const uint64_t* qy, const uint64_t* u2, int kBits, uint64_t* rx, uint64_t* ry) const = 0;
  virtual bool AddAffine(bool inf1, const uint64_t* x1, const uint64_t* y1, bool inf2, const uint64_t* x2,
                         const uint64_t* y2, uint64_t* rx, uint64_t* ry) const = 0;
  virtual bool Decompress(const uint64_t* x, int yBit, uint64_t* y) const = 0;
  virtual int CompressBit(const uint64_t* x, const uint64_t* y) const = 0;
  int n = 0;
  // Filled for prime fields alone; Load compares coordinates with it there and checks the bit
  // length for binary fields.
  uint64_t mod[kECMaxLimbs] = {};
};

namespace {

template <int N, class FieldT = Fp<N>>
struct PrimeImpl final : TElECCurveContext::Impl {
  FieldT F;
  uint64_t a[N], b[N], b3[N];  // Montgomery form
  bool a3 = false;             // a = -3
  bool a0 = false;             // a = 0
  bool even = false;           // the group has a point of order 2
  bool p256 = false;           // the curve is P-256 (its field, a = -3 and its b)
  // One struct serves two coordinate systems: (X/Z, Y/Z) in AddPt, MultProjective and ToAffine,
  // and (X/Z^2, Y/Z^3) in the functions that start with J. The two must not be mixed; a point with
  // Z = 1 means the same in both.
  struct Pt {
    uint64_t X[N], Y[N], Z[N];
  };
  mutable std::mutex tableLock;
  // Tables built on demand inside const methods, hence mutable with a lock. The shared pointers
  // keep a table alive for a running multiplication even if the map is cleared meanwhile.
  mutable std::map<ByteArray, std::shared_ptr<const std::vector<Pt>>> tables;

  PrimeImpl(const uint64_t* p, const uint64_t* A, const uint64_t* B) {
    n = N;
    std::memcpy(mod, p, sizeof(uint64_t) * N);
    // Everything below depends on this order: Init first, then a and b in Montgomery form, then
    // the flags, as CubicHasRoot reads F, a and b.
    F.Init(p);
    F.ToMont(a, A);
    F.ToMont(b, B);
    F.Add(b3, b, b);
    F.Add(b3, b3, b);
    uint64_t three[N] = {3}, m3[N], am3[N];
    // a + 3 is zero modulo p exactly when a = p - 3, the usual way to write a = -3.
    F.ToMont(m3, three);
    F.Add(am3, a, m3);
    a3 = FieldT::IsZero(am3);
    a0 = FieldT::IsZero(a);
    even = CubicHasRoot();
    if constexpr (FieldT::kP256) p256 = a3 && std::memcmp(B, kP256B, sizeof kP256B) == 0;
  }

  // ---- does x^3 + a x + b have a root in GF(p)? (public curve data) ----
  // Polynomials of degree below 3 modulo f = x^3 + a x + b, Montgomery form.
  struct Poly {
    uint64_t c[3][N];
  };

  // Forms the five product coefficients in d, then removes x^4 and x^3 with the curve equation.
  // Since d is finished before r is written, PolyMul(g, g, g) squares in place.
  void PolyMul(Poly& r, const Poly& u, const Poly& v) const {
    uint64_t d[5][N] = {}, t[N];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        F.Mul(t, u.c[i], v.c[j]);
        F.Add(d[i + j], d[i + j], t);
      }
    // x^3 = -a x - b, x^4 = -a x^2 - b x
    F.Mul(t, b, d[3]);
    F.Sub(r.c[0], d[0], t);
    F.Mul(t, a, d[3]);
    F.Sub(r.c[1], d[1], t);
    F.Mul(t, b, d[4]);
    F.Sub(r.c[1], r.c[1], t);
    F.Mul(t, a, d[4]);
    F.Sub(r.c[2], d[2], t);
  }

  // x (c0 + c1 x + c2 x^2) becomes -b c2 + (c0 - a c2) x + c1 x^2. For use in place, c0 is saved
  // first and the new middle coefficient waits in t until c[1] has been moved up.
  void PolyMulX(Poly& r, const Poly& u) const {
    uint64_t t[N], zero[N] = {}, c0[N];
    std::memcpy(c0, u.c[0], sizeof c0);
    F.Mul(t, a, u.c[2]);
    F.Sub(t, c0, t);
    std::memcpy(r.c[0], u.c[2], sizeof t);
    F.Mul(r.c[0], b, r.c[0]);
    F.Sub(r.c[0], zero, r.c[0]);
    std::memcpy(r.c[2], u.c[1], sizeof t);
    std::memcpy(r.c[1], t, sizeof t);
  }

  // z = -num / den
  void NegDiv(uint64_t* z, const uint64_t* num, const uint64_t* den) const {
    uint64_t t[N], zero[N] = {};
    F.Inv(t, den);
    F.Mul(t, num, t);
    F.Sub(z, zero, t);
  }

  // Is z a root of the polynomial with these coefficients (highest first)?
  bool IsRoot(const uint64_t* z, std::initializer_list<const uint64_t*> coeffs) const {
    uint64_t r[N] = {};
    for (const uint64_t* c : coeffs) {
      F.Mul(r, r, z);
      F.Add(r, r, c);
    }
    return FieldT::IsZero(r);
  }

  // The curve has a point of order 2 exactly when f has a root, that is when
  // gcd(f, x^p - x) is not constant.
  bool CubicHasRoot() const {
    Poly g = {};
    std::memcpy(g.c[0], F.one, sizeof g.c[0]);
    for (int i = LimbBits(F.p, N) - 1; i >= 0; --i) {
      PolyMul(g, g, g);
      if (Bit(F.p, i)) PolyMulX(g, g);
    }
    F.Sub(g.c[1], g.c[1], F.one);  // x^p - x mod f
    const uint64_t zero[N] = {};
    uint64_t z[N];
    if (FieldT::IsZero(g.c[2])) {
      // A zero remainder means f divides x^p - x, so all its roots are in the field; y^2 = x^3 - x
      // is such a curve, with roots 0, 1 and -1. A non-zero constant shares no root with f.
      if (FieldT::IsZero(g.c[1])) return FieldT::IsZero(g.c[0]);
      // linear g: its one root must be a root of f
      NegDiv(z, g.c[0], g.c[1]);
      return IsRoot(z, {F.one, zero, a, b});
    }
    // monic quadratic m = x^2 + m1 x + m0; f mod m = (a - m0 + m1^2) x + (b + m1 m0)
    uint64_t inv[N], m0[N], m1[N], r0[N], r1[N];
    F.Inv(inv, g.c[2]);
    F.Mul(m1, g.c[1], inv);
    F.Mul(m0, g.c[0], inv);
    F.Sqr(r1, m1);
    F.Add(r1, r1, a);
    F.Sub(r1, r1, m0);
    F.Mul(r0, m1, m0);
    F.Add(r0, r0, b);
    // With r1 = 0 the remainder of f modulo m is the constant r0. If that is zero too, m divides f
    // and is the common factor; otherwise there is none.
    if (FieldT::IsZero(r1)) return FieldT::IsZero(r0);
    // gcd(m, r1 x + r0) is not constant when the remainder's root is one of m
    NegDiv(z, r0, r1);
    return IsRoot(z, {F.one, m1, m0});
  }

  // Infinity is (0 : 1 : 0). Y must be non-zero, because (0, 0, 0) is no point and is used by
  // AddPt as the sign of an exceptional pair.
  void Infinity(Pt& r) const {
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.Y, F.one, sizeof r.Y);
  }

  // r = a x; a = -3 and a = 0 need no multiplication (the curve is public).
  void MulA(uint64_t* r, const uint64_t* x) const {
    if (a3) {
      uint64_t t[N], zero[N] = {};
      F.Add(t, x, x);
      F.Add(t, t, x);
      F.Sub(r, zero, t);
    } else if (a0) {
      std::memset(r, 0, sizeof(uint64_t) * N);
    } else {
      F.Mul(r, a, x);
    }
  }

  // Renes-Costello-Batina addition (algorithm 1), doubling and infinity
  // included. Complete on curves of odd order; with a point of order 2 it
  // gives (0, 0, 0) exactly when P - Q has order 2.
  void AddRcb(Pt& r, const Pt& P, const Pt& Q) const {
    uint64_t t0[N], t1[N], t2[N], t3[N], t4[N], t5[N], X3[N], Y3[N], Z3[N];
    F.Mul(t0, P.X, Q.X);
    F.Mul(t1, P.Y, Q.Y);
    F.Mul(t2, P.Z, Q.Z);
    // Gets X1 Y2 + X2 Y1 with one multiplication, as (X1 + Y1)(X2 + Y2) less the two products
    // already in t0 and t1. With X1 = 2, Y1 = 3, X2 = 5, Y2 = 7: 5 * 12 - 10 - 21 = 29 = 14 + 15.
    // t4 and t5 do the same for the pairs X, Z and Y, Z.
    F.Add(t3, P.X, P.Y);
    F.Add(t4, Q.X, Q.Y);
    F.Mul(t3, t3, t4);
    F.Add(t4, t0, t1);
    F.Sub(t3, t3, t4);
    F.Add(t4, P.X, P.Z);
    F.Add(t5, Q.X, Q.Z);
    F.Mul(t4, t4, t5);
    F.Add(t5, t0, t2);
    F.Sub(t4, t4, t5);
    F.Add(t5, P.Y, P.Z);
    F.Add(X3, Q.Y, Q.Z);
    F.Mul(t5, t5, X3);
    F.Add(X3, t1, t2);
    F.Sub(t5, t5, X3);
    MulA(Z3, t4);
    F.Mul(X3, b3, t2);
    F.Add(Z3, X3, Z3);
    F.Sub(X3, t1, Z3);
    F.Add(Z3, t1, Z3);
    F.Mul(Y3, X3, Z3);
    F.Add(t1, t0, t0);
    F.Add(t1, t1, t0);
    MulA(t2, t2);
    F.Mul(t4, b3, t4);
    F.Add(t1, t1, t2);
    F.Sub(t2, t0, t2);
    MulA(t2, t2);
    F.Add(t4, t4, t2);
    F.Mul(t0, t1, t4);
    F.Add(Y3, Y3, t0);
    F.Mul(t0, t5, t4);
    F.Mul(X3, t3, X3);
    F.Sub(X3, X3, t0);
    F.Mul(t0, t3, t1);
    F.Mul(Z3, t5, Z3);
    F.Add(Z3, Z3, t0);
    std::memcpy(r.X, X3, sizeof X3);
    std::memcpy(r.Y, Y3, sizeof Y3);
    std::memcpy(r.Z, Z3, sizeof Z3);
  }

  // Chord addition in homogeneous coordinates: right for finite P != Q.
  void AddChord(Pt& r, const Pt& P, const Pt& Q) const {
    uint64_t y1z2[N], x1z2[N], z1z2[N], u[N], uu[N], v[N], vv[N], vvv[N], R[N], A[N], t[N];
    F.Mul(y1z2, P.Y, Q.Z);
    F.Mul(x1z2, P.X, Q.Z);
    F.Mul(z1z2, P.Z, Q.Z);
    F.Mul(u, Q.Y, P.Z);
    F.Sub(u, u, y1z2);
    F.Sqr(uu, u);
    F.Mul(v, Q.X, P.Z);
    F.Sub(v, v, x1z2);
    F.Sqr(vv, v);
    F.Mul(vvv, v, vv);
    F.Mul(R, vv, x1z2);
    F.Mul(A, uu, z1z2);
    F.Sub(A, A, vvv);
    F.Sub(A, A, R);
    F.Sub(A, A, R);
    F.Mul(r.X, v, A);
    F.Sub(t, R, A);
    F.Mul(r.Y, u, t);
    F.Mul(t, vvv, y1z2);
    F.Sub(r.Y, r.Y, t);
    F.Mul(r.Z, vvv, z1z2);
  }

  static uint64_t ZeroMask(const uint64_t* v) {
    uint64_t acc = 0;
    for (int i = 0; i < N; ++i) acc |= v[i];
    return CTMaskIsZero(acc);
  }

  static void SelectPt(Pt& r, const Pt& a, uint64_t mask) {
    FieldT::Select(r.X, a.X, mask);
    FieldT::Select(r.Y, a.Y, mask);
    FieldT::Select(r.Z, a.Z, mask);
  }

  // P + Q for every pair of points on the curve. On curves of even order the
  // exceptional pairs of the complete formulas (P - Q of order 2, which
  // includes infinity plus a point of order 2) are taken from the chord
  // formula or the infinity rule, chosen by mask.
  void AddPt(Pt& r, const Pt& P, const Pt& Q) const {
    Pt out;
    AddRcb(out, P, Q);
    if (even) {
      Pt alt;
      AddChord(alt, P, Q);
      SelectPt(out, alt, ZeroMask(out.X) & ZeroMask(out.Y) & ZeroMask(out.Z));
      // These two come after the chord result because that formula is wrong for an infinite
      // operand; the later selection overrides it. If both operands are infinity, P is returned,
      // which is infinity too.
      SelectPt(out, Q, ZeroMask(P.Z));
      SelectPt(out, P, ZeroMask(Q.Z));
    }
    r = out;
  }

  void FromAffine(Pt& r, const uint64_t* x, const uint64_t* y) const {
    F.ToMont(r.X, x);
    F.ToMont(r.Y, y);
    std::memcpy(r.Z, F.one, sizeof r.Z);
  }

  // Divides by Z and leaves Montgomery form. Infinity gives zero coordinates and false, so the
  // output is defined in both cases.
  bool ToAffine(const Pt& P, uint64_t* x, uint64_t* y) const {
    if (FieldT::IsZero(P.Z)) {
      std::memset(x, 0, sizeof(uint64_t) * N);
      std::memset(y, 0, sizeof(uint64_t) * N);
      return false;
    }
    uint64_t zi[N], t[N];
    F.Inv(zi, P.Z);
    F.Mul(t, P.X, zi);
    F.FromMont(x, t);
    F.Mul(t, P.Y, zi);
    F.FromMont(y, t);
    return true;
  }

  // Reads all count entries and merges them by mask, so the memory access pattern is the same for
  // each idx. r starts at zero and the matching entry is XORed in; an idx outside the table would
  // leave (0, 0, 0).
  static void Lookup(Pt& r, const Pt* table, int count, uint64_t idx) {
    std::memset(&r, 0, sizeof r);
    for (int i = 0; i < count; ++i) {
      const uint64_t m = CTMaskEqual(uint64_t(i), idx);
      FieldT::Select(r.X, table[i].X, m);
      FieldT::Select(r.Y, table[i].Y, m);
      FieldT::Select(r.Z, table[i].Z, m);
    }
  }

  static uint64_t Digit(const uint64_t* k, int w) {
    const int bit = 4 * w;
    return (k[bit >> 6] >> (bit & 63)) & 15;
  }

  // Fixed 4-bit windows over kBits bits; table reads by mask.
  void MultProjective(Pt& Q, const Pt& P, const uint64_t* k, int kBits) const {
    Pt T[16];
    // Entry 0 is a real infinity, so a zero digit costs the same addition as others. This needs an
    // addition that accepts infinity and equal points, as AddPt does.
    Infinity(T[0]);
    T[1] = P;
    for (int i = 2; i < 16; ++i) AddPt(T[i], T[i - 1], P);
    Infinity(Q);
    const int windows = (kBits + 3) / 4;
    Pt t;
    for (int w = windows - 1; w >= 0; --w) {
      for (int d = 0; d < 4; ++d) AddPt(Q, Q, Q);
      Lookup(t, T, 16, Digit(k, w));
      AddPt(Q, Q, t);
    }
    // t held the entry chosen by the last digit and so reveals part of the scalar.
    SecureZero(&t, sizeof t);
  }

  // Row w of the fixed-base table holds j 32^w G for j = 0 .. 16 (0: infinity).
  static constexpr int kRow = 17;

  // Returns the cached table for a base point or builds it. The lock is held during the build, so
  // threads asking for the same table wait rather than compute it twice.
  std::shared_ptr<const std::vector<Pt>> BaseTable(const uint64_t* gx, const uint64_t* gy, int windows) const {
    ByteArray key = LimbsToBytes(gx, 8 * N);
    ByteArray ky = LimbsToBytes(gy, 8 * N);
    key.insert(key.end(), ky.begin(), ky.end());
    // The number of windows is part of the key because it sets the table's length; a longer scalar
    // using a shorter table would read past its end.
    key.push_back(uint8_t(windows));
    std::lock_guard<std::mutex> lock(tableLock);
    auto it = tables.find(key);
    if (it != tables.end()) return it->second;
    auto table = std::make_shared<std::vector<Pt>>(size_t(windows) * kRow);
    Pt base;
    FromAffine(base, gx, gy);
    for (int w = 0; w < windows; ++w) {
      Pt* row = table->data() + size_t(w) * kRow;
      Infinity(row[0]);
      row[1] = base;
      for (int j = 2; j < kRow; ++j) AddPt(row[j], row[j - 1], base);
      // Five doublings turn 32^w G into 32^(w+1) G for the next row, so BaseProjective itself
      // needs no doublings at all.
      for (int d = 0; d < 5; ++d) AddPt(base, base, base);
    }
    if (tables.size() > 32) tables.clear();
    tables[key] = table;
    return table;
  }

  // Six bits of k from bit pos - 1 (bit -1 reads as 0).
  static uint64_t Window6(const uint64_t* k, int pos) {
    uint64_t v = 0;
    for (int i = 0; i < 6; ++i) {
      const int b = pos - 1 + i;
      if (b >= 0) v |= ((k[b >> 6] >> (b & 63)) & 1) << i;
    }
    return v;
  }

  // Signed radix-32 digit of a 6-bit window (Booth): magnitude << 1 | sign,
  // computed without branches.
  static uint64_t Booth5(uint64_t in) {
    const uint64_t s = ~((in >> 5) - 1);
    uint64_t d = (uint64_t(1) << 6) - in - 1;
    d = (d & s) | (in & ~s);
    d = (d >> 1) + (d & 1);
    return (d << 1) + (s & 1);
  }

  // k G as the sum of one signed table entry per 5-bit window; every entry
  // is read by mask and negated by mask.
  void BaseProjective(Pt& Q, const uint64_t* gx, const uint64_t* gy, const uint64_t* k, int kBits) const {
    if (kBits > 64 * kECMaxLimbs) {
      // Wider than any group order: a table this long would not pay.
      Pt G;
      FromAffine(G, gx, gy);
      MultProjective(Q, G, k, kBits);
      return;
    }
    // The window beyond the full ones takes the carry of a negative digit. For k = 26 and kBits =
    // 5 there are two windows with digits -6 and 1, and 1 * 32 - 6 = 26.
    const int windows = kBits / 5 + 1;
    auto table = BaseTable(gx, gy, windows);
    Infinity(Q);
    Pt t;
    uint64_t negY[N], zero[N] = {};
    for (int w = 0; w < windows; ++w) {
      const uint64_t digit = Booth5(Window6(k, 5 * w));
      Lookup(t, table->data() + size_t(w) * kRow, kRow, digit >> 1);
      F.Sub(negY, zero, t.Y);
      // The negated Y is always computed and then kept or not by mask, so the sign of the digit
      // does not show in the timing. Negating infinity's Y is harmless, as Z stays 0.
      FieldT::Select(t.Y, negY, uint64_t(0) - (digit & 1));
      AddPt(Q, Q, t);
    }
    SecureZero(&t, sizeof t);
  }

  // Evaluates the right side as (x^2 + a) x + b in Montgomery form and compares it with y^2.
  // Coordinates must be below p, which Load ensures.
  bool IsOnCurve(const uint64_t* x, const uint64_t* y) const override {
    uint64_t X[N], Y[N], l[N], r[N], t[N];
    F.ToMont(X, x);
    F.ToMont(Y, y);
    F.Sqr(l, Y);
    F.Sqr(r, X);
    F.Add(r, r, a);
    F.Mul(r, r, X);
    F.Add(r, r, b);
    (void)t;
    return FieldT::Equal(l, r);
  }

  bool ScalarMult(const uint64_t* x, const uint64_t* y, const uint64_t* k, int kBits, uint64_t* rx,
                  uint64_t* ry) const override {
    if constexpr (FieldT::kP256) {
      // The flag covers a, b and the field, since here the point is arbitrary. Scalars over 256
      // bits do not fit P256Scalar's four limbs and go the generic way.
      if (p256 && kBits <= 256) {
        const P256Scalar k4(k, kBits);
        return P256ScalarMult(FieldT::kFast, k4.Data(), x, y, rx, ry);
      }
    }
    Pt P, Q;
    FromAffine(P, x, y);
    MultProjective(Q, P, k, kBits);
    return ToAffine(Q, rx, ry);
  }

  bool BaseMult(const uint64_t* x, const uint64_t* y, const uint64_t* k, int kBits, uint64_t* rx,
                uint64_t* ry) const override {
    if constexpr (FieldT::kP256) {
      // b need not be compared: a point on the curve fixes b = y^2 - x^3 - a x, and callers have
      // checked that the point is on the curve. So a = -3 with the standard generator already
      // identifies P-256.
      if (a3 && kBits <= 256 && P256IsGenerator(x, y)) {
        const P256Scalar k4(k, kBits);
        return P256BaseMult(FieldT::kFast, k4.Data(), rx, ry);
      }
    }
    Pt Q;
    BaseProjective(Q, x, y, k, kBits);
    return ToAffine(Q, rx, ry);
  }

  // ---- variable-time Jacobian arithmetic, for public scalars only ----
  // (X, Y, Z) stands for (X/Z^2, Y/Z^3); Z = 0 is infinity.
  void JDouble(Pt& r, const Pt& P) const {
    uint64_t t1[N], t2[N], t3[N], t4[N], X3[N], Y3[N], Z3[N];
    if (a3) {
      // delta = Z^2, gamma = Y^2, beta = X gamma, alpha = 3 (X - delta)(X + delta)
      F.Sqr(t1, P.Z);
      F.Sqr(t2, P.Y);
      F.Mul(t3, P.X, t2);
      F.Sub(t4, P.X, t1);
      F.Add(X3, P.X, t1);
      F.Mul(t4, t4, X3);
      F.Add(X3, t4, t4);
      F.Add(t4, X3, t4);  // alpha
      F.Add(Z3, P.Y, P.Z);
      F.Sqr(Z3, Z3);
      F.Sub(Z3, Z3, t2);
      F.Sub(Z3, Z3, t1);
      F.Sqr(X3, t4);
      F.Add(t3, t3, t3);
      F.Add(t3, t3, t3);  // 4 beta
      F.Sub(X3, X3, t3);
      F.Sub(X3, X3, t3);
      F.Sub(Y3, t3, X3);
      F.Mul(Y3, t4, Y3);
      F.Sqr(t2, t2);
      F.Add(t2, t2, t2);
      F.Add(t2, t2, t2);
      F.Add(t2, t2, t2);
      F.Sub(Y3, Y3, t2);
    } else {
      uint64_t XX[N], YY[N], YYYY[N], ZZ[N], S[N], M[N];
      F.Sqr(XX, P.X);
      F.Sqr(YY, P.Y);
      F.Sqr(YYYY, YY);
      F.Sqr(ZZ, P.Z);
      // S = 4 X Y^2, found as twice ((X + YY)^2 - XX - YYYY), which trades a multiplication for a
      // squaring.
      F.Add(S, P.X, YY);
      F.Sqr(S, S);
      F.Sub(S, S, XX);
      F.Sub(S, S, YYYY);
      F.Add(S, S, S);
      F.Add(M, XX, XX);
      F.Add(M, M, XX);
      F.Sqr(t1, ZZ);
      F.Mul(t1, t1, a);
      F.Add(M, M, t1);
      F.Sqr(X3, M);
      F.Sub(X3, X3, S);
      F.Sub(X3, X3, S);
      F.Sub(Y3, S, X3);
      F.Mul(Y3, M, Y3);
      F.Add(t1, YYYY, YYYY);
      F.Add(t1, t1, t1);
      F.Add(t1, t1, t1);
      F.Sub(Y3, Y3, t1);
      F.Add(Z3, P.Y, P.Z);
      F.Sqr(Z3, Z3);
      F.Sub(Z3, Z3, YY);
      F.Sub(Z3, Z3, ZZ);
    }
    std::memcpy(r.X, X3, sizeof X3);
    std::memcpy(r.Y, Y3, sizeof Y3);
    std::memcpy(r.Z, Z3, sizeof Z3);
  }

  // r = P + Q; Q affine when qAffine (its Z ignored).
  void JAdd(Pt& r, const Pt& P, const Pt& Q, bool qAffine) const {
    if (FieldT::IsZero(P.Z)) {
      r = Q;
      if (qAffine) std::memcpy(r.Z, F.one, sizeof r.Z);
      return;
    }
    if (!qAffine && FieldT::IsZero(Q.Z)) {
      r = P;
      return;
    }
    uint64_t Z1Z1[N], Z2Z2[N], U1[N], U2[N], S1[N], S2[N], H[N], I[N], J[N], R[N], V[N], t[N];
    F.Sqr(Z1Z1, P.Z);
    F.Mul(U2, Q.X, Z1Z1);
    F.Mul(S2, Q.Y, P.Z);
    F.Mul(S2, S2, Z1Z1);
    if (qAffine) {
      std::memcpy(U1, P.X, sizeof U1);
      std::memcpy(S1, P.Y, sizeof S1);
    } else {
      F.Sqr(Z2Z2, Q.Z);
      F.Mul(U1, P.X, Z2Z2);
      F.Mul(S1, P.Y, Q.Z);
      F.Mul(S1, S1, Z2Z2);
    }
    F.Sub(H, U2, U1);
    F.Sub(R, S2, S1);
    // H = 0 means equal x. If y is equal as well, the chord formula would give 0/0 and the tangent
    // in JDouble is needed; otherwise the points are opposite and the sum is infinity.
    if (FieldT::IsZero(H)) {
      if (FieldT::IsZero(R)) {
        JDouble(r, P);
      } else {
        std::memcpy(r.X, F.one, sizeof r.X);
        std::memcpy(r.Y, F.one, sizeof r.Y);
        std::memset(r.Z, 0, sizeof r.Z);
      }
      return;
    }
    F.Add(I, H, H);
    F.Sqr(I, I);
    F.Mul(J, H, I);
    F.Add(R, R, R);
    F.Mul(V, U1, I);
    Pt out;
    F.Sqr(out.X, R);
    F.Sub(out.X, out.X, J);
    F.Sub(out.X, out.X, V);
    F.Sub(out.X, out.X, V);
    F.Sub(t, V, out.X);
    F.Mul(out.Y, R, t);
    F.Mul(t, S1, J);
    F.Add(t, t, t);
    F.Sub(out.Y, out.Y, t);
    if (qAffine) {
      // For affine Q this is 2 Z1 H, written as (Z1 + H)^2 - Z1^2 - H^2. The other branch gives 2
      // Z1 Z2 H. In both, Z is non-zero because H is.
      F.Add(out.Z, P.Z, H);
      F.Sqr(out.Z, out.Z);
      F.Sub(out.Z, out.Z, Z1Z1);
      F.Sqr(t, H);
      F.Sub(out.Z, out.Z, t);
    } else {
      F.Add(out.Z, P.Z, Q.Z);
      F.Sqr(out.Z, out.Z);
      F.Sub(out.Z, out.Z, Z1Z1);
      F.Sub(out.Z, out.Z, Z2Z2);
      F.Mul(out.Z, out.Z, H);
    }
    r = out;
  }

  void JNeg(Pt& r, const Pt& P) const {
    uint64_t zero[N] = {};
    r = P;
    F.Sub(r.Y, zero, P.Y);
  }

  // Unlike ToAffine it leaves x and y untouched for infinity, so the caller must set them.
  bool JToAffine(const Pt& P, uint64_t* x, uint64_t* y) const {
    if (FieldT::IsZero(P.Z)) return false;
    uint64_t zi[N], z2[N], t[N];
    F.Inv(zi, P.Z);
    F.Sqr(z2, zi);
    F.Mul(t, P.X, z2);
    F.FromMont(x, t);
    F.Mul(z2, z2, zi);
    F.Mul(t, P.Y, z2);
    F.FromMont(y, t);
    return true;
  }

  // Width-w NAF digits of k (kBits bits), least significant first.
  static std::vector<int8_t> Naf(const uint64_t* k, int kBits, int w) {
    const int limbs = (kBits + 63) / 64;
    // The spare limb takes the carry when a negative digit is added back, and the spare digit in
    // out takes the bit that can then appear at position kBits.
    std::vector<uint64_t> v(size_t(limbs) + 1, 0);
    std::memcpy(v.data(), k, sizeof(uint64_t) * size_t(limbs));
    std::vector<int8_t> out(size_t(kBits) + 1, 0);
    const int64_t full = int64_t(1) << w, half = full >> 1;
    for (size_t i = 0; i < out.size(); ++i) {
      bool nz = false;
      for (int j = 0; j <= limbs; ++j) nz |= v[j] != 0;
      if (!nz) break;
      if (v[0] & 1) {
        int64_t d = int64_t(v[0] & uint64_t(full - 1));
        if (d >= half) d -= full;
        out[i] = int8_t(d);
        // v -= d
        if (d > 0) {
          uint64_t bo = uint64_t(d);
          for (int j = 0; j <= limbs && bo; ++j) {
            const uint64_t old = v[j];
            v[j] -= bo;
            bo = v[j] > old ? 1 : 0;
          }
        } else {
          uint64_t c = uint64_t(-d);
          for (int j = 0; j <= limbs && c; ++j) {
            v[j] += c;
            c = v[j] < c ? 1 : 0;
          }
        }
      }
      for (int j = 0; j <= limbs; ++j) v[j] = (v[j] >> 1) | (j < limbs ? v[j + 1] << 63 : 0);
    }
    return out;
  }

  // Digits of width w need the odd multiples up to 2^(w-1) - 1, which are 2^(w-2) entries: 32 for
  // G (1 to 63) and 8 for Q (1 to 15). G's table is cached and so may be larger, while Q's is
  // computed per call.
  static constexpr int kGWidth = 7, kQWidth = 5;

  // Entry i is (2i + 1) G, stored with Z = 1 so that JAdd can take its cheaper affine path. The
  // conversion costs one inversion per entry, paid once while the table stays cached.
  std::shared_ptr<const std::vector<Pt>> OddBaseTable(const uint64_t* gx, const uint64_t* gy) const {
    ByteArray key = LimbsToBytes(gx, 8 * N);
    ByteArray ky = LimbsToBytes(gy, 8 * N);
    key.insert(key.end(), ky.begin(), ky.end());
    key.push_back(0xFF);  // not a window count: the odd-multiple table
    std::lock_guard<std::mutex> lock(tableLock);
    auto it = tables.find(key);
    if (it != tables.end()) return it->second;
    const int count = 1 << (kGWidth - 2);
    std::vector<Pt> jac(static_cast<size_t>(count)), aff(static_cast<size_t>(count));
    Pt g, g2;
    FromAffine(g, gx, gy);
    JDouble(g2, g);
    jac[0] = g;
    for (int i = 1; i < count; ++i) JAdd(jac[size_t(i)], jac[size_t(i - 1)], g2, false);
    for (int i = 0; i < count; ++i) {
      uint64_t x[N] = {}, y[N] = {};
      // A base point of tiny order (explicit parameters) has no such table.
      if (!JToAffine(jac[size_t(i)], x, y)) return nullptr;
      FromAffine(aff[size_t(i)], x, y);
    }
    auto table = std::make_shared<std::vector<Pt>>(std::move(aff));
    if (tables.size() > 32) tables.clear();
    tables[key] = table;
    return table;
  }

  // u1 G + u2 Q for public u1, u2 (verification): interleaved width-w NAF.
  bool DoubleMult(const uint64_t* gx, const uint64_t* gy, const uint64_t* u1, const uint64_t* qx,
                  const uint64_t* qy, const uint64_t* u2, int kBits, uint64_t* rx, uint64_t* ry) const override {
    if constexpr (FieldT::kP256) {
      if (a3 && kBits <= 256 && P256IsGenerator(gx, gy)) {
        // These locals hide the curve coefficients a and b within this block.
        const P256Scalar a(u1, kBits), b(u2, kBits);
        return P256DoubleMult(FieldT::kFast, a.Data(), qx, qy, b.Data(), rx, ry);
      }
    }
    auto gt = OddBaseTable(gx, gy);
    // Without a table both products are computed with the complete formulas, which cope with
    // points of small order, and are added in the same homogeneous coordinates.
    if (!gt) {
      Pt A, B, P;
      BaseProjective(A, gx, gy, u1, kBits);
      FromAffine(P, qx, qy);
      MultProjective(B, P, u2, kBits);
      AddPt(A, A, B);
      return ToAffine(A, rx, ry);
    }
    Pt qtab[1 << (kQWidth - 2)], q, q2;
    FromAffine(q, qx, qy);
    JDouble(q2, q);
    qtab[0] = q;
    for (int i = 1; i < (1 << (kQWidth - 2)); ++i) JAdd(qtab[i], qtab[i - 1], q2, false);
    const std::vector<int8_t> dg = Naf(u1, kBits, kGWidth), dq = Naf(u2, kBits, kQWidth);
    Pt R, t;
    std::memcpy(R.X, F.one, sizeof R.X);
    std::memcpy(R.Y, F.one, sizeof R.Y);
    std::memset(R.Z, 0, sizeof R.Z);
    int top = int(dg.size()) - 1;
    while (top >= 0 && !dg[size_t(top)] && !dq[size_t(top)]) --top;
    // Both scalars share one doubling per bit position, which is the gain over two separate
    // multiplications. An odd digit d = 2i + 1 finds its multiple at d / 2: for d = -9 the entry
    // is 9 / 2 = 4, which holds 9Q, and JNeg supplies the sign.
    for (int i = top; i >= 0; --i) {
      JDouble(R, R);
      if (const int d = dq[size_t(i)]) {
        if (d > 0) {
          JAdd(R, R, qtab[d / 2], false);
        } else {
          JNeg(t, qtab[-d / 2]);
          JAdd(R, R, t, false);
        }
      }
      if (const int d = dg[size_t(i)]) {
        if (d > 0) {
          JAdd(R, R, (*gt)[size_t(d / 2)], true);
        } else {
          JNeg(t, (*gt)[size_t(-d / 2)]);
          JAdd(R, R, t, true);
        }
      }
    }
    if (!JToAffine(R, rx, ry)) {
      std::memset(rx, 0, sizeof(uint64_t) * N);
      std::memset(ry, 0, sizeof(uint64_t) * N);
      return false;
    }
    return true;
  }

  bool AddAffine(bool inf1, const uint64_t* x1, const uint64_t* y1, bool inf2, const uint64_t* x2,
                 const uint64_t* y2, uint64_t* rx, uint64_t* ry) const override {
    Pt P, Q;
    if (inf1)
      Infinity(P);
    else
      FromAffine(P, x1, y1);
    if (inf2)
      Infinity(Q);
    else
      FromAffine(Q, x2, y2);
    AddPt(P, P, Q);
    return ToAffine(P, rx, ry);
  }

  // Square root of a (Montgomery); false when a is not a square.
  bool Sqrt(uint64_t* r, const uint64_t* a) const {
    const uint64_t* p = F.p;
    uint64_t e[N], t[N], c[N];
    auto shiftedP = [&](int shr, uint64_t addLow) {
      // e = (p + addLow) >> shr, p odd
      u128 carry = addLow;
      uint64_t s[N + 1];
      for (int i = 0; i < N; ++i) {
        carry += p[i];
        s[i] = uint64_t(carry);
        carry >>= 64;
      }
      s[N] = uint64_t(carry);
      for (int i = 0; i < N; ++i) e[i] = (s[i] >> shr) | (shr ? s[i + 1] << (64 - shr) : 0);
    };
    if ((p[0] & 3) == 3) {
      // For p = 3 mod 4, a^((p+1)/4) squares to a when a is a square. With p = 7 and a = 2 the
      // exponent is 2 and the root 4, as 16 = 2 mod 7.
      shiftedP(2, 1);  // (p + 1) / 4
      F.Pow(t, a, e, LimbBits(e, N));
    } else if ((p[0] & 7) == 5) {
      // Atkin: t = 2a, v = t^((p-5)/8), i = t v^2, r = a v (i - 1)
      uint64_t tt[N], v[N], i2[N];
      F.Add(tt, a, a);
      // Example with p = 13 and a = 4: t = 8, the exponent is 1, v = 8, t v^2 = 512 = 5 mod 13,
      // and r = 4 * 8 * (5 - 1) = 128 = 11, whose square 121 is 4 mod 13.
      shiftedP(3, 0);  // (p - 5)/8 = floor(p/8) since p = 5 mod 8
      F.Pow(v, tt, e, LimbBits(e, N));
      F.Sqr(i2, v);
      F.Mul(i2, i2, tt);
      F.Sub(i2, i2, F.one);
      F.Mul(t, a, v);
      F.Mul(t, t, i2);
    } else {
      // Tonelli-Shanks: p - 1 = q 2^s. The non-residue search is bounded.
      uint64_t q[N];
      std::memcpy(q, p, sizeof q);
      q[0] &= ~uint64_t(1);
      int s = 0;
      while (!(q[0] & 1)) {
        for (int i = 0; i < N; ++i) q[i] = (q[i] >> 1) | (i + 1 < N ? q[i + 1] << 63 : 0);
        if (++s > 64 * N) BadParams();
      }
      uint64_t half[N];  // (p - 1)/2
      for (int i = 0; i < N; ++i) half[i] = (p[i] >> 1) | (i + 1 < N ? p[i + 1] << 63 : 0);
      uint64_t z[N], zm[N], chk[N], minus1[N];
      F.Sub(minus1, F.one, F.one);
      F.Sub(minus1, minus1, F.one);
      bool found = false;
      for (uint64_t cand = 2; cand < 2 + 512 && !found; ++cand) {
        uint64_t plain[N] = {cand};
        F.ToMont(zm, plain);
        F.Pow(chk, zm, half, LimbBits(half, N));
        // Euler's criterion: a number raised to (p-1)/2 gives -1 exactly for non-residues of a
        // prime p.
        found = FieldT::Equal(chk, minus1);
      }
      if (!found) throw EElECError("Invalid domain parameters");
      std::memcpy(z, zm, sizeof z);
      uint64_t M = uint64_t(s), cc[N], tv[N], R[N], q1[N];
      F.Pow(cc, z, q, LimbBits(q, N));
      F.Pow(tv, a, q, LimbBits(q, N));
      std::memcpy(q1, q, sizeof q1);
      // Forms (q + 1)/2. q is at most (p - 1)/2, so adding 1 cannot overflow N limbs.
      u128 carry = 1;
      for (int i = 0; i < N; ++i) {
        carry += q1[i];
        q1[i] = uint64_t(carry);
        carry >>= 64;
      }
      for (int i = 0; i < N; ++i) q1[i] = (q1[i] >> 1) | (i + 1 < N ? q1[i + 1] << 63 : 0);
      F.Pow(R, a, q1, LimbBits(q1, N));
      // R^2 = a tv holds on each pass, so R is the root once tv is 1. Each pass lowers M, the
      // bound on the order of tv, until that happens. The guard bounds the loop whatever the
      // input.
      for (int guard = 0; guard <= 64 * N; ++guard) {
        if (FieldT::Equal(tv, F.one)) break;
        if (FieldT::IsZero(tv)) {
          std::memset(R, 0, sizeof R);
          break;
        }
        uint64_t i = 0;
        uint64_t t2[N];
        std::memcpy(t2, tv, sizeof t2);
        while (!FieldT::Equal(t2, F.one) && i < M) {
          F.Sqr(t2, t2);
          ++i;
        }
        // tv then has the full order 2^s, which happens just for a non-square.
        if (i == M) return false;  // not a square
        uint64_t bb[N];
        std::memcpy(bb, cc, sizeof bb);
        for (uint64_t j = 0; j + i + 1 < M; ++j) F.Sqr(bb, bb);
        M = i;
        F.Sqr(cc, bb);
        F.Mul(tv, tv, cc);
        F.Mul(R, R, bb);
      }
      std::memcpy(t, R, sizeof t);
    }
    F.Sqr(c, t);
    if (!FieldT::Equal(c, a)) return false;
    std::memcpy(r, t, sizeof t);
    return true;
  }

  // Solves the curve equation for y. The root has to leave Montgomery form before its parity means
  // anything. As p is odd, y and p - y have opposite parity: with p = 7 and root 4, yBit = 1 gives
  // 3.
  bool Decompress(const uint64_t* x, int yBit, uint64_t* y) const override {
    uint64_t X[N], al[N], r[N], plain[N];
    F.ToMont(X, x);
    F.Sqr(al, X);
    F.Add(al, al, a);
    F.Mul(al, al, X);
    F.Add(al, al, b);
    if (!Sqrt(r, al)) return false;
    F.FromMont(plain, r);
    if (int(plain[0] & 1) != yBit) {
      // y = 0 is its own negative, so no point has this x with an odd y.
      if (FieldT::IsZero(plain)) return false;
      uint64_t zero[N] = {};
      F.Sub(plain, zero, plain);
    }
    std::memcpy(y, plain, sizeof plain);
    return true;
  }

  int CompressBit(const uint64_t*, const uint64_t* y) const override { return int(y[0] & 1); }
};

template <int N>
struct BinaryImpl final : TElECCurveContext::Impl {
  F2m<N> F;
  uint64_t a[N], b[N];

  BinaryImpl(int m, const int* ks, int nk, const uint64_t* A, const uint64_t* B) {
    n = N;
    F.m = m;
    F.nk = nk;
    for (int i = 0; i < nk; ++i) F.k[i] = ks[i];
    F.hw = CpuHas(cfPCLMUL);
    std::memcpy(a, A, sizeof a);
    std::memcpy(b, B, sizeof b);
  }

  bool IsOnCurve(const uint64_t* x, const uint64_t* y) const override {
    uint64_t l[N], r[N], t[N];
    F.Sqr(l, y);
    F.Mul(t, x, y);
    F2m<N>::Add(l, l, t);
    F.Sqr(t, x);     // x^2
    F.Mul(r, t, x);  // x^3
    F.Mul(t, t, a);  // a x^2
    F2m<N>::Add(r, r, t);
    F2m<N>::Add(r, r, b);
    return F2m<N>::Equal(l, r);
  }

  // Lopez-Dahab x-only ladder from (O, P) over kBits bits, then y recovery.
  bool Ladder(const uint64_t* x, const uint64_t* y, const uint64_t* k, int kBits, uint64_t* rx, uint64_t* ry) const {
    uint64_t X1[N] = {1}, Z1[N] = {}, X2[N], Z2[N] = {1}, t1[N], t2[N], t3[N];
    std::memcpy(X2, x, sizeof X2);
    for (int i = kBits - 1; i >= 0; --i) {
      const uint64_t bit = Bit(k, i);
      // Swapping before and after lets the same code double either point; each bit does identical
      // work.
      F2m<N>::CSwap(X1, X2, bit);
      F2m<N>::CSwap(Z1, Z2, bit);
      // (X2, Z2) := (X1, Z1) + (X2, Z2), difference x
      F.Mul(t1, X1, Z2);
      F.Mul(t2, X2, Z1);
      F2m<N>::Add(t3, t1, t2);
      F.Sqr(Z2, t3);
      F.Mul(t3, t1, t2);
      F.Mul(X2, x, Z2);
      F2m<N>::Add(X2, X2, t3);
      // (X1, Z1) := 2 (X1, Z1)
      F.Sqr(t1, X1);
      F.Sqr(t2, Z1);
      F.Mul(Z1, t1, t2);
      F.Sqr(t1, t1);
      F.Sqr(t2, t2);
      F.Mul(t2, t2, b);
      F2m<N>::Add(X1, t1, t2);
      F2m<N>::CSwap(X1, X2, bit);
      F2m<N>::CSwap(Z1, Z2, bit);
    }
    if (F2m<N>::IsZero(Z1)) {
      std::memset(rx, 0, sizeof(uint64_t) * N);
      std::memset(ry, 0, sizeof(uint64_t) * N);
      return false;
    }
    if (F2m<N>::IsZero(Z2)) {  // (k+1)P = O: kP = -P
      std::memcpy(rx, x, sizeof(uint64_t) * N);
      F2m<N>::Add(ry, x, y);
      return true;
    }
    // x3 = X1/Z1; y3 = (x + x3)[(X1 + x Z1)(X2 + x Z2) + (x^2 + y) Z1 Z2] / (x Z1 Z2) + y
    uint64_t den[N], inv[N], x3[N], s[N], u[N], v[N];
    // One inversion serves both coordinates: multiplying 1/(x Z1 Z2) by x Z2 leaves 1/Z1, and the
    // full inverse is used again for y.
    F.Mul(den, Z1, Z2);
    F.Mul(t1, den, x);
    F.Inv(inv, t1);  // 1/(x Z1 Z2)
    F.Mul(t2, inv, x);
    F.Mul(t2, t2, Z2);
    F.Mul(x3, X1, t2);  // X1 / Z1
    F.Mul(u, x, Z1);
    F2m<N>::Add(u, u, X1);
    F.Mul(v, x, Z2);
    F2m<N>::Add(v, v, X2);
    F.Mul(s, u, v);
    F.Sqr(t3, x);
    F2m<N>::Add(t3, t3, y);
    F.Mul(t3, t3, den);
    F2m<N>::Add(s, s, t3);
    F2m<N>::Add(t3, x, x3);
    F.Mul(s, s, t3);
    F.Mul(s, s, inv);
    F2m<N>::Add(ry, s, y);
    std::memcpy(rx, x3, sizeof x3);
    return true;
  }

  bool ScalarMult(const uint64_t* x, const uint64_t* y, const uint64_t* k, int kBits, uint64_t* rx,
                  uint64_t* ry) const override {
    // The ladder cannot treat this point. Its negative is (x, x + y) = (0, y), the point itself,
    // which is why its order is 2.
    if (F2m<N>::IsZero(x)) {
      // A point with x = 0 has order 2: kP is P or O by the parity of k.
      if (k[0] & 1) {
        std::memcpy(rx, x, sizeof(uint64_t) * N);
        std::memcpy(ry, y, sizeof(uint64_t) * N);
        return true;
      }
      std::memset(rx, 0, sizeof(uint64_t) * N);
      std::memset(ry, 0, sizeof(uint64_t) * N);
      return false;
    }
    return Ladder(x, y, k, kBits, rx, ry);
  }
  bool BaseMult(const uint64_t* x, const uint64_t* y, const uint64_t* k, int kBits, uint64_t* rx,
                uint64_t* ry) const override {
    return ScalarMult(x, y, k, kBits, rx, ry);
  }

  bool AddAffine(bool inf1, const uint64_t* x1, const uint64_t* y1, bool inf2, const uint64_t* x2,
                 const uint64_t* y2, uint64_t* rx, uint64_t* ry) const override {
    // rx and ry are not written when the sum is infinity; the context passes zeroed buffers, so
    // callers see zeros.
    if (inf1 && inf2) return false;
    if (inf1 || inf2) {
      std::memcpy(rx, inf1 ? x2 : x1, sizeof(uint64_t) * N);
      std::memcpy(ry, inf1 ? y2 : y1, sizeof(uint64_t) * N);
      return true;
    }
    uint64_t lam[N], t[N], x3[N], y3[N];
    if (F2m<N>::Equal(x1, x2)) {
      // Equal x with different y means opposite points, and x = 0 means a point of order 2 added
      // to itself. Both sums are infinity, and the test also keeps Inv away from zero.
      if (!F2m<N>::Equal(y1, y2) || F2m<N>::IsZero(x1)) return false;
      // doubling: lambda = x + y/x
      F.Inv(t, x1);
      F.Mul(lam, y1, t);
      F2m<N>::Add(lam, lam, x1);
      F.Sqr(x3, lam);
      F2m<N>::Add(x3, x3, lam);
      F2m<N>::Add(x3, x3, a);
      F.Sqr(y3, x1);
      F.Mul(t, lam, x3);
      F2m<N>::Add(y3, y3, t);
      F2m<N>::Add(y3, y3, x3);
    } else {
      uint64_t dx[N], dy[N];
      F2m<N>::Add(dx, x1, x2);
      F2m<N>::Add(dy, y1, y2);
      F.Inv(t, dx);
      F.Mul(lam, dy, t);
      F.Sqr(x3, lam);
      F2m<N>::Add(x3, x3, lam);
      F2m<N>::Add(x3, x3, dx);
      F2m<N>::Add(x3, x3, a);
      F2m<N>::Add(t, x1, x3);
      F.Mul(y3, lam, t);
      F2m<N>::Add(y3, y3, x3);
      F2m<N>::Add(y3, y3, y1);
    }
    std::memcpy(rx, x3, sizeof x3);
    std::memcpy(ry, y3, sizeof y3);
    return true;
  }

  bool DoubleMult(const uint64_t* gx, const uint64_t* gy, const uint64_t* u1, const uint64_t* qx,
                  const uint64_t* qy, const uint64_t* u2, int kBits, uint64_t* rx, uint64_t* ry) const override {
    uint64_t ax[N], ay[N], bx[N], by[N];
    // ScalarMult returns false for infinity, so the flags are inverted for AddAffine, which then
    // ignores the matching coordinates.
    const bool fa = ScalarMult(gx, gy, u1, kBits, ax, ay);
    const bool fb = ScalarMult(qx, qy, u2, kBits, bx, by);
    return AddAffine(!fa, ax, ay, !fb, bx, by, rx, ry);
  }

  // Sums beta^(4^i) for i from 0 to (m - 1)/2 by repeated raising to the fourth power. For m = 5
  // the two rounds give beta^16 + beta^4 + beta. This solves z^2 + z = beta for odd m and beta of
  // trace 0.
  void HalfTrace(uint64_t* z, const uint64_t* beta) const {
    uint64_t r[N];
    std::memcpy(r, beta, sizeof r);
    for (int i = 0; i < F.m / 2; ++i) {
      F.Sqr(r, r);
      F.Sqr(r, r);
      F2m<N>::Add(r, r, beta);
    }
    std::memcpy(z, r, sizeof r);
  }

  // Finds z with z^2 + z = beta; z + 1 is then the other solution. Half of all beta have none, and
  // then the result is false.
  bool Solve(uint64_t* z, const uint64_t* beta) const {
    if (F2m<N>::IsZero(beta)) {
      std::memset(z, 0, sizeof(uint64_t) * N);
      return true;
    }
    uint64_t zz[N], chk[N];
    if (F.m & 1) {
      HalfTrace(zz, beta);
    } else {
      // Random method; a bounded number of tries.
      bool done = false;
      for (int attempt = 0; attempt < 64 && !done; ++attempt) {
        uint64_t tau[N] = {}, w[N], t[N], g[N];
        uint8_t rnd[8 * N];
        ECRandomBytes(rnd, sizeof rnd);
        std::memcpy(tau, rnd, sizeof tau);
        // Reduce works on a double-width array, so the random words are copied into one to become
        // a field element.
        uint64_t c[2 * N] = {};
        std::memcpy(c, tau, sizeof tau);
        F.Reduce(c, tau);
        std::memset(zz, 0, sizeof zz);
        std::memcpy(w, beta, sizeof w);
        for (int i = 1; i < F.m; ++i) {
          F.Sqr(zz, zz);
          F.Sqr(t, w);
          F.Mul(t, t, tau);
          F2m<N>::Add(zz, zz, t);
          F.Sqr(w, w);
          F2m<N>::Add(w, w, beta);
        }
        // After m - 1 rounds w is the trace of beta. A trace of 1 means no solution exists for
        // whatever tau, so trying again would be pointless.
        if (!F2m<N>::IsZero(w)) return false;
        F.Sqr(g, zz);
        F2m<N>::Add(g, g, zz);
        // z^2 + z = 0 means this tau had trace 0 and gave a useless z of 0 or 1. That happens for
        // half the field, so another tau is drawn.
        done = !F2m<N>::IsZero(g);
      }
      if (!done) return false;
    }
    F.Sqr(chk, zz);
    F2m<N>::Add(chk, chk, zz);
    // For odd m and beta of trace 1 the half-trace gives beta + 1 here, so this comparison is what
    // rejects an x without a point.
    if (!F2m<N>::Equal(chk, beta)) return false;
    std::memcpy(z, zz, sizeof zz);
    return true;
  }

  bool Decompress(const uint64_t* x, int yBit, uint64_t* y) const override {
    if (F2m<N>::IsZero(x)) {
      uint64_t r[N];
      std::memcpy(r, b, sizeof r);
      // Squaring m times is the identity in GF(2^m), so m - 1 squarings give the square root. At x
      // = 0 the equation is y^2 = b with this single solution, and yBit has no role.
      for (int i = 0; i < F.m - 1; ++i) F.Sqr(r, r);
      std::memcpy(y, r, sizeof r);
      return true;
    }
    uint64_t beta[N], t[N], z[N];
    F.Sqr(t, x);
    F.Inv(t, t);
    // Dividing the curve equation by x^2 and setting z = y/x gives z^2 + z = x + a + b/x^2.
    F.Mul(beta, t, b);
    F2m<N>::Add(beta, beta, x);
    F2m<N>::Add(beta, beta, a);
    if (!Solve(z, beta)) return false;
    // The two solutions differ by 1, which is bit 0, so flipping that bit switches between them.
    // CompressBit takes the same bit from y/x.
    if (int(z[0] & 1) != yBit) z[0] ^= 1;
    F.Mul(y, x, z);
    return true;
  }

  int CompressBit(const uint64_t* x, const uint64_t* y) const override {
    if (F2m<N>::IsZero(x)) return 0;
    uint64_t t[N];
    F.Inv(t, x);
    F.Mul(t, t, y);
    return int(t[0] & 1);
  }
};

// MakeImpl accepts templates with one int parameter; the alias fixes PrimeImpl's field argument at
// its default.
template <int N>
using GenericPrimeImpl = PrimeImpl<N>;

template <template <int> class T, class... Args>
std::shared_ptr<TElECCurveContext::Impl> MakeImpl(int n, Args&&... args) {
  switch (n) {
    case 1: return std::make_shared<T<1>>(args...);
    case 2: return std::make_shared<T<2>>(args...);
    case 3: return std::make_shared<T<3>>(args...);
    case 4: return std::make_shared<T<4>>(args...);
    case 5: return std::make_shared<T<5>>(args...);
    case 6: return std::make_shared<T<6>>(args...);
    case 7: return std::make_shared<T<7>>(args...);
    case 8: return std::make_shared<T<8>>(args...);
    case 9: return std::make_shared<T<9>>(args...);
  }
  BadParams();
}

std::mutex gCacheLock;
std::map<ByteArray, std::shared_ptr<const TElECCurveContext::Impl>>& Cache() {
  // Allocated once and not destroyed, so the map remains usable while other static objects are
  // being torn down.
  static auto* c = new std::map<ByteArray, std::shared_ptr<const TElECCurveContext::Impl>>();
  return *c;
}

// The length in front keeps the parts apart: without it, 01 with 02 03 and 01 02 with 03 would
// give the same key.
void AppendPart(ByteArray& key, ByteSpan v) {
  uint8_t len[4];
  StoreBE32(len, uint32_t(v.size()));
  key.insert(key.end(), len, len + 4);
  key.insert(key.end(), v.begin(), v.end());
}

}  // namespace

ByteArray ECTrimLeadingZeros(ByteSpan v) {
  size_t i = 0;
  while (i < v.size() && v[i] == 0) ++i;
  return ByteArray(v.begin() + long(i), v.end());
}

int ECBitLength(ByteSpan v) {
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i]) return int(8 * (v.size() - i)) - __builtin_clz(uint32_t(v[i])) + 24;
  return 0;
}

TElECCurveContext::TElECCurveContext(bool binary, ByteSpan P, ByteSpan A, ByteSpan B) : FBinary(binary) {
  const int pbits = ECBitLength(P);
  // The upper limit has one bit to spare for binary fields, whose polynomial x^m + ... has m + 1
  // bits for m-bit elements. A prime of that length is stopped by the FN check below.
  if (pbits < 3 || pbits > 64 * kECMaxLimbs + 1) BadParams();
  ByteArray key;
  key.push_back(binary ? 2 : 1);
  AppendPart(key, ECTrimLeadingZeros(P));
  AppendPart(key, ECTrimLeadingZeros(A));
  AppendPart(key, ECTrimLeadingZeros(B));
  if (binary) {
    // FBits, FLen and FN are set ahead of the cache lookup, because a hit returns early and fills
    // in FImpl alone.
    FBits = pbits - 1;
    FLen = size_t(FBits + 7) / 8;
  } else {
    FBits = pbits;
    FLen = size_t(pbits + 7) / 8;
  }
  FN = (FBits + 63) / 64;
  if (FN > kECMaxLimbs) BadParams();
  uint64_t p[kECMaxLimbs + 1] = {}, a[kECMaxLimbs] = {}, b[kECMaxLimbs] = {};
  ECBytesToLimbs(P, p, kECMaxLimbs + 1);
  // P-256 has kernels of its own, in two builds: the key tells them apart so
  // that a context made under a narrower CPU mask takes the portable one.
  const bool p256 = !binary && FN == 4 && std::memcmp(p, kP256Prime, sizeof kP256Prime) == 0 && p[4] == 0;
  const bool fast = p256 && P256FastKernels();
  if (p256) key.push_back(fast ? 1 : 0);
  {
    std::lock_guard<std::mutex> lock(gCacheLock);
    auto it = Cache().find(key);
    if (it != Cache().end()) {
      // Parameters need no second check on a hit: an entry is stored only after the checks below
      // have passed. The lock is released before building, so two threads may build the same
      // curve; both results are equal and the later one stays in the map.
      FImpl = it->second;
      return;
    }
  }
  // Compares with p from the top limb down; an equal value is not below. Coefficients must be
  // reduced, as the field arithmetic expects.
  auto below = [&](const uint64_t* v) {
    for (int i = FN - 1; i >= 0; --i) {
      if (v[i] != p[i]) return v[i] < p[i];
    }
    return false;
  };
  std::shared_ptr<Impl> impl;
  if (!binary) {
    // Montgomery arithmetic needs an odd modulus. Below, the same bit is the constant term of the
    // polynomial, which Reduce takes for granted.
    if (!(p[0] & 1)) BadParams();
    if (!ECBytesToLimbs(A, a, FN) || !ECBytesToLimbs(B, b, FN) || !below(a) || !below(b)) BadParams();
    if (fast)
      impl = std::make_shared<PrimeImpl<4, P256Fp<true>>>(p, a, b);
    else if (p256)
      impl = std::make_shared<PrimeImpl<4, P256Fp<false>>>(p, a, b);
    else
      impl = MakeImpl<GenericPrimeImpl>(FN, p, a, b);
  } else {
    if (!(p[0] & 1)) BadParams();
    int ks[4], nk = 0;
    for (int i = 1; i < FBits; ++i)
      if (Bit(p, i)) {
        if (nk == 4) BadParams();  // at most a pentanomial
        // Collects the exponents between 0 and m. For the polynomial 0x11B, FBits is 8 and ks
        // becomes 1, 3, 4.
        ks[nk++] = i;
      }
    if (!ECBytesToLimbs(A, a, FN) || !ECBytesToLimbs(B, b, FN) || LimbBits(a, FN) > FBits || LimbBits(b, FN) > FBits)
      BadParams();
    impl = MakeImpl<BinaryImpl>(FN, FBits, ks, nk, a, b);
  }
  std::lock_guard<std::mutex> lock(gCacheLock);
  // Simple bound on memory. Contexts hold their own shared pointer, so clearing the map does not
  // affect them.
  if (Cache().size() > 64) Cache().clear();
  Cache()[key] = impl;
  FImpl = impl;
}

// Rejects values that are not reduced, so each element has one accepted value. Prime fields
// compare with p, where equality fails as well; binary fields check the degree. All limbs of out
// are cleared first.
bool TElECCurveContext::Load(ByteSpan v, TElECLimbs& out) const {
  std::memset(out.w, 0, sizeof out.w);
  if (!ECBytesToLimbs(v, out.w, FN)) return false;
  if (FBinary) return LimbBits(out.w, FN) <= FBits;
  for (int i = FN - 1; i >= 0; --i) {
    if (out.w[i] < FImpl->mod[i]) return true;
    if (out.w[i] > FImpl->mod[i]) return false;
  }
  return false;
}

// Always FLen bytes with leading zeros kept, so the length does not depend on the value.
ByteArray TElECCurveContext::Store(const TElECLimbs& v) const { return LimbsToBytes(v.w, FLen); }

bool TElECCurveContext::IsOnCurve(ByteSpan x, ByteSpan y) const {
  TElECLimbs X, Y;
  if (!Load(x, X) || !Load(y, Y)) return false;
  return FImpl->IsOnCurve(X.w, Y.w);
}

namespace {
// The bit count a scalar multiplication runs over: kBits, or the scalar's
// byte length when the value has bits at or above kBits. Only lengths steer
// the loop, never the value.
int ScalarBits(ByteSpan k, int kBits) {
  const int bits = std::max(kBits, 1);
  uint32_t high = 0;
  for (size_t i = 0; i < k.size(); ++i) {
    const size_t low = 8 * (k.size() - 1 - i);  // position of the byte's bit 0
    if (low >= size_t(bits))
      high |= k[i];
    else if (low + 8 > size_t(bits))
      high |= uint32_t(k[i]) >> (size_t(bits) - low);
  }
  return high ? int(8 * k.size()) : bits;
}

// A scalar of any length as little-endian limbs, zero past its top so that
// the window reads beyond bit count - 1 stay inside.
class ScalarLimbs {
public:
  ScalarLimbs(ByteSpan k, int bits) : FW(ScalarLimbCount(bits), 0) {
    // The result can be ignored: ScalarBits chose a bit count that covers the value, so it fits.
    ECBytesToLimbs(k, FW.data(), int(FW.size()));
  }
  ~ScalarLimbs() { SecureZero(FW.data(), FW.size() * sizeof(uint64_t)); }
  ScalarLimbs(const ScalarLimbs&) = delete;
  ScalarLimbs& operator=(const ScalarLimbs&) = delete;
  const uint64_t* Data() const { return FW.data(); }

private:
  std::vector<uint64_t> FW;
};
}  // namespace

bool TElECCurveContext::ScalarMult(ByteSpan x, ByteSpan y, ByteSpan k, int kBits, ByteArray& rx,
                                   ByteArray& ry) const {
  TElECLimbs X, Y, RX = {}, RY = {};
  // The formulas do not use b in every step, so a point off the curve would be computed on another
  // curve. It is rejected before the scalar is touched. A result of infinity is no error: it
  // returns false with zero coordinates.
  if (!Load(x, X) || !Load(y, Y) || !FImpl->IsOnCurve(X.w, Y.w)) throw EElECError("Invalid point");
  const int bits = ScalarBits(k, kBits);
  const ScalarLimbs K(k, bits);
  const bool ok = FImpl->ScalarMult(X.w, Y.w, K.Data(), bits, RX.w, RY.w);
  rx = Store(RX);
  ry = Store(RY);
  return ok;
}

bool TElECCurveContext::BaseMult(ByteSpan gx, ByteSpan gy, ByteSpan k, int kBits, ByteArray& rx,
                                 ByteArray& ry) const {
  TElECLimbs X, Y, RX = {}, RY = {};
  if (!Load(gx, X) || !Load(gy, Y) || !FImpl->IsOnCurve(X.w, Y.w)) throw EElECError("Invalid point");
  const int bits = ScalarBits(k, kBits);
  const ScalarLimbs K(k, bits);
  const bool ok = FImpl->BaseMult(X.w, Y.w, K.Data(), bits, RX.w, RY.w);
  rx = Store(RX);
  ry = Store(RY);
  return ok;
}

bool TElECCurveContext::DoubleMult(ByteSpan gx, ByteSpan gy, ByteSpan u1, ByteSpan qx, ByteSpan qy, ByteSpan u2,
                                   int kBits, ByteArray& rx, ByteArray& ry) const {
  TElECLimbs GX, GY, QX, QY, RX = {}, RY = {};
  if (!Load(gx, GX) || !Load(gy, GY) || !Load(qx, QX) || !Load(qy, QY) || !FImpl->IsOnCurve(GX.w, GY.w) ||
      !FImpl->IsOnCurve(QX.w, QY.w))
    throw EElECError("Invalid point");
  // Both scalars go through one call with one bit count, so the longer decides and the other gets
  // zero limbs on top.
  const int bits = std::max(ScalarBits(u1, kBits), ScalarBits(u2, kBits));
  const ScalarLimbs U1(u1, bits), U2(u2, bits);
  const bool ok = FImpl->DoubleMult(GX.w, GY.w, U1.Data(), QX.w, QY.w, U2.Data(), bits, RX.w, RY.w);
  rx = Store(RX);
  ry = Store(RY);
  return ok;
}

bool TElECCurveContext::AddAffine(ByteSpan x1, ByteSpan y1, ByteSpan x2, ByteSpan y2, ByteArray& rx,
                                  ByteArray& ry) const {
  TElECLimbs X1, Y1, X2, Y2, RX = {}, RY = {};
  // An empty x stands for infinity. Its coordinates are not loaded, and the implementations leave
  // them unread when the flag is set.
  const bool inf1 = x1.empty(), inf2 = x2.empty();
  if ((!inf1 && (!Load(x1, X1) || !Load(y1, Y1))) || (!inf2 && (!Load(x2, X2) || !Load(y2, Y2))))
    throw EElECError("Invalid point");
  const bool ok = FImpl->AddAffine(inf1, X1.w, Y1.w, inf2, X2.w, Y2.w, RX.w, RY.w);
  rx = Store(RX);
  ry = Store(RY);
  return ok;
}

bool TElECCurveContext::Decompress(ByteSpan x, int yBit, ByteArray& y) const {
  // y is assigned on success alone; an x out of range or without a point returns false and leaves
  // the caller's buffer as it was.
  TElECLimbs X, Y = {};
  if (!Load(x, X)) return false;
  if (!FImpl->Decompress(X.w, yBit & 1, Y.w)) return false;
  y = Store(Y);
  return true;
}

int TElECCurveContext::CompressBit(ByteSpan x, ByteSpan y) const {
  TElECLimbs X, Y;
  if (!Load(x, X) || !Load(y, Y)) throw EElECError("Invalid point");
  return FImpl->CompressBit(X.w, Y.w);
}

// ---------------- scalar field ----------------

struct TElECScalarField::Impl {
  virtual ~Impl() = default;
  virtual void Reduce(const uint64_t* v, int nv, uint64_t* r) const = 0;
  virtual void Mul(const uint64_t* a, const uint64_t* b, uint64_t* r) const = 0;
  virtual void Add(const uint64_t* a, const uint64_t* b, uint64_t* r) const = 0;
  virtual void Inverse(const uint64_t* a, uint64_t* r) const = 0;
  uint64_t mod[kECMaxLimbs] = {};
};

namespace {
template <int N>
struct ScalarImpl final : TElECScalarField::Impl {
  Fp<N> F;
  uint64_t shift64[N];  // 2^64 R mod n
  explicit ScalarImpl(const uint64_t* n) {
    std::memcpy(mod, n, sizeof(uint64_t) * N);
    F.Init(n);
    std::memcpy(shift64, F.one, sizeof shift64);
    // Doubling R 64 times gives 2^64 in Montgomery form, so that multiplying a plain number by it
    // yields a plain number times 2^64.
    for (int i = 0; i < 64; ++i) F.Add(shift64, shift64, shift64);
  }
  // Horner's rule over limbs from the top: acc = acc * 2^64 + limb, reduced at each step. The
  // number of steps depends on nv alone.
  void Reduce(const uint64_t* v, int nv, uint64_t* r) const override {
    uint64_t acc[N] = {};
    for (int i = nv - 1; i >= 0; --i) {
      F.Mul(acc, acc, shift64);  // acc * 2^64
      uint64_t limb[N] = {v[i]};
      // n has more than 64 bits, so a limb is already reduced
      F.Add(acc, acc, limb);
    }
    std::memcpy(r, acc, sizeof acc);
  }
  void Mul(const uint64_t* a, const uint64_t* b, uint64_t* r) const override {
    uint64_t t[N];
    F.Mul(t, a, b);
    // The first product carries a factor 1/R. Multiplying by R^2, with another division by R,
    // cancels it and leaves a b.
    F.Mul(r, t, F.r2);
  }
  void Add(const uint64_t* a, const uint64_t* b, uint64_t* r) const override { F.Add(r, a, b); }
  void Inverse(const uint64_t* a, uint64_t* r) const override {
    if constexpr (N == 4) {
      if (std::memcmp(mod, kP256Order, sizeof kP256Order) == 0) return P256ScalarInverse(r, a);
    }
    // Generic path by Fermat, which needs a prime modulus; zero comes back as zero.
    uint64_t m[N], t[N];
    F.ToMont(m, a);
    F.Inv(t, m);
    F.FromMont(r, t);
  }
};
}  // namespace

TElECScalarField::TElECScalarField(ByteSpan n) {
  FBits = ECBitLength(n);
  // More than 64 bits are required because Reduce adds whole limbs as already reduced numbers.
  // This is also why the switch below starts at two limbs.
  if (FBits <= 64 || FBits > 64 * kECMaxLimbs) throw EElECError("Invalid domain parameters");
  FLen = size_t(FBits + 7) / 8;
  FN = (FBits + 63) / 64;
  uint64_t v[kECMaxLimbs] = {};
  ECBytesToLimbs(n, v, kECMaxLimbs);
  if (!(v[0] & 1)) throw EElECError("Invalid domain parameters");
  static std::mutex lock;
  static auto* cache = new std::map<ByteArray, std::shared_ptr<const Impl>>();
  // Leading zeros are dropped so that the same order in different encodings shares one entry.
  const ByteArray key = ECTrimLeadingZeros(n);
  {
    std::lock_guard<std::mutex> g(lock);
    auto it = cache->find(key);
    if (it != cache->end()) {
      FImpl = it->second;
      return;
    }
  }
  switch (FN) {
    case 2: FImpl = std::make_shared<ScalarImpl<2>>(v); break;
    case 3: FImpl = std::make_shared<ScalarImpl<3>>(v); break;
    case 4: FImpl = std::make_shared<ScalarImpl<4>>(v); break;
    case 5: FImpl = std::make_shared<ScalarImpl<5>>(v); break;
    case 6: FImpl = std::make_shared<ScalarImpl<6>>(v); break;
    case 7: FImpl = std::make_shared<ScalarImpl<7>>(v); break;
    case 8: FImpl = std::make_shared<ScalarImpl<8>>(v); break;
    case 9: FImpl = std::make_shared<ScalarImpl<9>>(v); break;
    default: throw EElECError("Invalid domain parameters");
  }
  std::lock_guard<std::mutex> g(lock);
  if (cache->size() > 64) cache->clear();
  (*cache)[key] = FImpl;
}

ByteArray TElECScalarField::Reduce(ByteSpan v) const {
  const int nv = int((v.size() + 7) / 8);
  // At least one limb, so that an empty input reduces to zero instead of passing an empty array.
  std::vector<uint64_t> limbs(size_t(std::max(nv, 1)), 0);
  ECBytesToLimbs(v, limbs.data(), int(limbs.size()));
  uint64_t r[kECMaxLimbs] = {};
  FImpl->Reduce(limbs.data(), int(limbs.size()), r);
  SecureZero(limbs.data(), limbs.size() * 8);
  return LimbsToBytes(r, FLen);
}

namespace {
// Despite the name nothing is reduced: the value is just loaded and must fit kECMaxLimbs limbs.
// Longer input passes if its extra leading bytes are zero.
void LoadReduced(ByteSpan v, uint64_t* out) {
  std::memset(out, 0, sizeof(uint64_t) * kECMaxLimbs);
  if (!ECBytesToLimbs(v, out, kECMaxLimbs)) throw EElECError("Invalid EC parameter");
}
}  // namespace

ByteArray TElECScalarField::Mul(ByteSpan a, ByteSpan b) const {
  uint64_t A[kECMaxLimbs], B[kECMaxLimbs], r[kECMaxLimbs] = {};
  LoadReduced(a, A);
  LoadReduced(b, B);
  FImpl->Mul(A, B, r);
  return LimbsToBytes(r, FLen);
}

// Takes operands below n, since AddMod subtracts the modulus at most once.
ByteArray TElECScalarField::Add(ByteSpan a, ByteSpan b) const {
  uint64_t A[kECMaxLimbs], B[kECMaxLimbs], r[kECMaxLimbs] = {};
  LoadReduced(a, A);
  LoadReduced(b, B);
  FImpl->Add(A, B, r);
  return LimbsToBytes(r, FLen);
}

ByteArray TElECScalarField::Inverse(ByteSpan a) const {
  uint64_t A[kECMaxLimbs], r[kECMaxLimbs] = {};
  LoadReduced(a, A);
  FImpl->Inverse(A, r);
  // The input may be a secret such as a nonce, so its limb copy is wiped.
  SecureZero(A, sizeof A);
  return LimbsToBytes(r, FLen);
}

// Combines all bytes before testing, so the time depends on the length alone. An empty value
// counts as zero.
bool TElECScalarField::IsZero(ByteSpan a) const {
  uint8_t acc = 0;
  for (uint8_t c : a) acc |= c;
  return acc == 0;
}

// True for a value strictly below n; n itself gives false, as does a value too wide to load. The
// limbs of mod above FN are zero, so comparing all kECMaxLimbs is right.
bool TElECScalarField::Less(ByteSpan a) const {
  uint64_t A[kECMaxLimbs] = {};
  if (!ECBytesToLimbs(a, A, kECMaxLimbs)) return false;
  for (int i = kECMaxLimbs - 1; i >= 0; --i) {
    if (A[i] < FImpl->mod[i]) return true;
    if (A[i] > FImpl->mod[i]) return false;
  }
  return false;
}

}  // namespace ovik
