// Inverse modulo an odd modulus by division steps.
#include "crypto/pubkey/divsteps_inverse.h"

#include "crypto/math/mpn.h"
#include "rtl/bytes.h"

namespace ovik {

// The inverse as the extended binary GCD of p (the modulus) and a run as a fixed number
// of branch-free division steps: 59 at a time on the low limbs of f and g,
// which gives a 2x2 matrix of signed factors (scaled by 2^62) that is then
// applied to the whole of f and g and to the cofactors d and e, the latter
// kept modulo p by adding the multiple of p that clears their low 62 bits.
// Values are five signed limbs of 62 bits. Ten rounds (590 steps) bring
// g to zero for any 256-bit input, so the running time depends on nothing.

namespace {

using s128 = __int128;
constexpr uint64_t kM62 = ~uint64_t(0) >> 2;

struct S62 {
  int64_t v[5];
};

S62 ToS62(const uint64_t* a) {
  S62 r{};
  for (int i = 0; i < 5; ++i) {
    const int bit = 62 * i, w = bit >> 6, s = bit & 63;
    uint64_t x = a[w] >> s;
    if (s > 2 && w + 1 < 4) x |= a[w + 1] << (64 - s);
    r.v[i] = int64_t(x & kM62);
  }
  return r;
}

struct Matrix {
  int64_t u, v, q, r;
};

// 59 steps on the low bits of f (odd) and g: zeta is -(delta + 1/2); the
// factors start at 8 so that after 59 halvings they stand scaled by 2^62.
int64_t Divsteps59(int64_t zeta, uint64_t f, uint64_t g, Matrix& t) noexcept {
  uint64_t u = 8, v = 0, q = 0, r = 8;
  for (int i = 3; i < 62; ++i) {
    uint64_t m1 = uint64_t(zeta >> 63);  // delta > 0: swap and negate
    const uint64_t m2 = uint64_t(0) - (g & 1);
    const uint64_t x = (f ^ m1) - m1, y = (u ^ m1) - m1, z = (v ^ m1) - m1;
    g += x & m2;
    q += y & m2;
    r += z & m2;
    m1 &= m2;
    zeta = (zeta ^ int64_t(m1)) - 1;
    f += g & m1;
    u += q & m1;
    v += r & m1;
    g >>= 1;
    u <<= 1;
    v <<= 1;
  }
  t = {int64_t(u), int64_t(v), int64_t(q), int64_t(r)};
  return zeta;
}

// (d, e) := t (d, e) / 2^62. Modular: modulo p, for d and e in (-2p, p),
// and the result stays in that range (p added to a negative input's share
// and then the multiple of p that clears the low 62 bits). Otherwise exact,
// for f and g.
template <bool Modular>
void ApplyMatrix(S62& d, S62& e, const Matrix& t, const S62& p62, uint64_t pInv62) noexcept {
  s128 cd = s128(t.u) * d.v[0] + s128(t.v) * e.v[0];
  s128 ce = s128(t.q) * d.v[0] + s128(t.r) * e.v[0];
  int64_t md = 0, me = 0;
  if constexpr (Modular) {
    const int64_t sd = d.v[4] >> 63, se = e.v[4] >> 63;
    md = (t.u & sd) + (t.v & se);
    me = (t.q & sd) + (t.r & se);
    md -= int64_t((pInv62 * uint64_t(cd) + uint64_t(md)) & kM62);
    me -= int64_t((pInv62 * uint64_t(ce) + uint64_t(me)) & kM62);
    cd += s128(p62.v[0]) * md;
    ce += s128(p62.v[0]) * me;
  }
  cd >>= 62;
  ce >>= 62;
  for (int i = 1; i < 5; ++i) {
    cd += s128(t.u) * d.v[i] + s128(t.v) * e.v[i];
    ce += s128(t.q) * d.v[i] + s128(t.r) * e.v[i];
    if constexpr (Modular) {
      cd += s128(p62.v[i]) * md;
      ce += s128(p62.v[i]) * me;
    }
    d.v[i - 1] = int64_t(uint64_t(cd) & kM62);
    e.v[i - 1] = int64_t(uint64_t(ce) & kM62);
    cd >>= 62;
    ce >>= 62;
  }
  d.v[4] = int64_t(cd);
  e.v[4] = int64_t(ce);
}

// d in (-2p, p) into [0, p), negated first when f (+-1) is negative.
void Normalize(S62& d, int64_t fSign, const S62& p62) noexcept {
  int64_t* r = d.v;
  int64_t add = r[4] >> 63;
  for (int i = 0; i < 5; ++i) r[i] += p62.v[i] & add;
  const int64_t neg = fSign >> 63;
  for (int i = 0; i < 5; ++i) r[i] = (r[i] ^ neg) - neg;
  for (int i = 0; i < 4; ++i) {
    r[i + 1] += r[i] >> 62;
    r[i] &= int64_t(kM62);
  }
  add = r[4] >> 63;
  for (int i = 0; i < 5; ++i) r[i] += p62.v[i] & add;
  for (int i = 0; i < 4; ++i) {
    r[i + 1] += r[i] >> 62;
    r[i] &= int64_t(kM62);
  }
}

}  // namespace

void DivstepsInverse(uint64_t* r, const uint64_t* a, const uint64_t* m) noexcept {
  const uint64_t mInv62 = (uint64_t(0) - mpn::NegInverse64(m[0])) & kM62;  // m^-1 mod 2^62
  const S62 p62 = ToS62(m);
  S62 d{}, e{{1, 0, 0, 0, 0}}, f = p62, g = ToS62(a);
  Matrix t;
  int64_t zeta = -1;
  for (int i = 0; i < 10; ++i) {
    zeta = Divsteps59(zeta, uint64_t(f.v[0]), uint64_t(g.v[0]), t);
    ApplyMatrix<true>(d, e, t, p62, mInv62);
    ApplyMatrix<false>(f, g, t, p62, mInv62);
  }
  Normalize(d, f.v[4], p62);
  const uint64_t* x = reinterpret_cast<const uint64_t*>(d.v);
  r[0] = x[0] | (x[1] << 62);
  r[1] = (x[1] >> 2) | (x[2] << 60);
  r[2] = (x[2] >> 4) | (x[3] << 58);
  r[3] = (x[3] >> 6) | (x[4] << 56);
  SecureZero(&d, sizeof d);
  SecureZero(&e, sizeof e);
  SecureZero(&f, sizeof f);
  SecureZero(&g, sizeof g);
  SecureZero(&t, sizeof t);
}

}  // namespace ovik
