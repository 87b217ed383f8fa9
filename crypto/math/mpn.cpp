#include "crypto/math/mpn.h"

#include <cstring>

namespace ovik::mpn {

namespace {

constexpr size_t kMaxLimbs = 400;  // above the 384 limbs of the largest record

inline limb AddCarry(limb a, limb b, limb cin, limb& cout) {
  dlimb s = dlimb(a) + b + cin;
  cout = limb(s >> 64);
  return limb(s);
}

inline limb SubBorrow(limb a, limb b, limb bin, limb& bout) {
  dlimb d = dlimb(a) - b - bin;
  bout = limb(d >> 64) & 1;
  return limb(d);
}

// (hi:lo) / d with hi < d.
inline limb Div2by1(limb hi, limb lo, limb d, limb& rem) {
#if defined(__x86_64__)
  limb q, r;
  __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d) : "cc");
  rem = r;
  return q;
#else
  dlimb n = (dlimb(hi) << 64) | lo;
  rem = limb(n % d);
  return limb(n / d);
#endif
}

// r[0..n) -= a[0..n) x b; returns the borrow limb.
limb SubMul1(limb* r, const limb* a, size_t n, limb b) {
  limb borrow = 0;
  for (size_t i = 0; i < n; i++) {
    dlimb p = dlimb(a[i]) * b + borrow;
    limb lo = limb(p);
    limb hi = limb(p >> 64);
    limb ri = r[i];
    r[i] = ri - lo;
    borrow = hi + (ri < lo);
  }
  return borrow;
}

}  // namespace

limb AddN(limb* r, const limb* a, const limb* b, size_t n) {
  limb c = 0;
  for (size_t i = 0; i < n; i++) r[i] = AddCarry(a[i], b[i], c, c);
  return c;
}

limb SubN(limb* r, const limb* a, const limb* b, size_t n) {
  limb c = 0;
  for (size_t i = 0; i < n; i++) r[i] = SubBorrow(a[i], b[i], c, c);
  return c;
}

limb Add(limb* r, const limb* a, size_t an, const limb* b, size_t bn) {
  limb c = AddN(r, a, b, bn);
  for (size_t i = bn; i < an; i++) r[i] = AddCarry(a[i], 0, c, c);
  return c;
}

limb Sub(limb* r, const limb* a, size_t an, const limb* b, size_t bn) {
  limb c = SubN(r, a, b, bn);
  for (size_t i = bn; i < an; i++) r[i] = SubBorrow(a[i], 0, c, c);
  return c;
}

limb AddMul1(limb* r, const limb* a, size_t n, limb b) {
  limb c = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    dlimb t0 = dlimb(a[i]) * b + r[i] + c;
    r[i] = limb(t0);
    dlimb t1 = dlimb(a[i + 1]) * b + r[i + 1] + limb(t0 >> 64);
    r[i + 1] = limb(t1);
    dlimb t2 = dlimb(a[i + 2]) * b + r[i + 2] + limb(t1 >> 64);
    r[i + 2] = limb(t2);
    dlimb t3 = dlimb(a[i + 3]) * b + r[i + 3] + limb(t2 >> 64);
    r[i + 3] = limb(t3);
    c = limb(t3 >> 64);
  }
  for (; i < n; i++) {
    dlimb t = dlimb(a[i]) * b + r[i] + c;
    r[i] = limb(t);
    c = limb(t >> 64);
  }
  return c;
}

limb Mul1(limb* r, const limb* a, size_t n, limb b) {
  limb c = 0;
  for (size_t i = 0; i < n; i++) {
    dlimb t = dlimb(a[i]) * b + c;
    r[i] = limb(t);
    c = limb(t >> 64);
  }
  return c;
}

void Mul(limb* r, const limb* a, size_t an, const limb* b, size_t bn) {
  r[an] = Mul1(r, a, an, b[0]);
  for (size_t j = 1; j < bn; j++) r[an + j] = AddMul1(r + j, a, an, b[j]);
}

void Sqr(limb* r, const limb* a, size_t n) {
  if (n == 1) {
    dlimb p = dlimb(a[0]) * a[0];
    r[0] = limb(p);
    r[1] = limb(p >> 64);
    return;
  }
  // Off-diagonal products once, doubled, then the squares of the limbs.
  r[0] = 0;
  r[n] = Mul1(r + 1, a + 1, n - 1, a[0]);
  for (size_t i = 1; i + 1 < n; i++) r[n + i] = AddMul1(r + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
  r[2 * n - 1] = 0;
  limb top = 0;
  for (size_t i = 0; i < 2 * n; i++) {
    limb v = r[i];
    r[i] = (v << 1) | top;
    top = v >> 63;
  }
  limb c = 0;
  for (size_t i = 0; i < n; i++) {
    dlimb p = dlimb(a[i]) * a[i];
    r[2 * i] = AddCarry(r[2 * i], limb(p), c, c);
    r[2 * i + 1] = AddCarry(r[2 * i + 1], limb(p >> 64), c, c);
  }
}

size_t Normalized(const limb* a, size_t n) {
  while (n > 0 && a[n - 1] == 0) n--;
  return n;
}

int CmpN(const limb* a, const limb* b, size_t n) {
  while (n-- > 0) {
    if (a[n] != b[n]) return a[n] > b[n] ? 1 : -1;
  }
  return 0;
}

int Cmp(const limb* a, size_t an, const limb* b, size_t bn) {
  an = Normalized(a, an);
  bn = Normalized(b, bn);
  if (an != bn) return an > bn ? 1 : -1;
  return CmpN(a, b, an);
}

size_t BitLength(const limb* a, size_t n) {
  n = Normalized(a, n);
  if (n == 0) return 0;
  return 64 * (n - 1) + (64 - size_t(__builtin_clzll(a[n - 1])));
}

limb Mod1(const limb* a, size_t n, limb d) {
  limb rem = 0;
  for (size_t i = n; i-- > 0;) {
    if (rem == 0 && a[i] < d) {
      rem = a[i];
      continue;
    }
    Div2by1(rem, a[i], d, rem);
  }
  return rem;
}

void DivRem(limb* q, limb* r, const limb* a, size_t an, const limb* b, size_t bn) {
  if (bn == 1) {
    limb d = b[0], rem = 0;
    for (size_t i = an; i-- > 0;) {
      limb qi = Div2by1(rem, a[i], d, rem);
      if (q) q[i] = qi;
    }
    r[0] = rem;
    return;
  }
  // Knuth's algorithm D on a normalised divisor.
  int s = __builtin_clzll(b[bn - 1]);
  std::vector<limb> v(bn), u(an + 1);
  if (s) {
    for (size_t i = bn - 1; i > 0; i--) v[i] = (b[i] << s) | (b[i - 1] >> (64 - s));
    v[0] = b[0] << s;
    u[an] = a[an - 1] >> (64 - s);
    for (size_t i = an - 1; i > 0; i--) u[i] = (a[i] << s) | (a[i - 1] >> (64 - s));
    u[0] = a[0] << s;
  } else {
    std::memcpy(v.data(), b, bn * sizeof(limb));
    std::memcpy(u.data(), a, an * sizeof(limb));
    u[an] = 0;
  }
  const limb vt = v[bn - 1], vs = v[bn - 2];
  for (size_t j = an - bn + 1; j-- > 0;) {
    limb qhat, rhat;
    bool rhatOverflow = false;
    if (u[j + bn] >= vt) {
      qhat = ~limb(0);
      // rhat = u[j+bn]:u[j+bn-1] - qhat * vt
      dlimb rr = ((dlimb(u[j + bn]) << 64) | u[j + bn - 1]) - dlimb(qhat) * vt;
      rhatOverflow = (rr >> 64) != 0;
      rhat = limb(rr);
    } else {
      qhat = Div2by1(u[j + bn], u[j + bn - 1], vt, rhat);
    }
    while (!rhatOverflow) {
      dlimb lhs = dlimb(qhat) * vs;
      dlimb rhs = (dlimb(rhat) << 64) | u[j + bn - 2];
      if (lhs <= rhs) break;
      qhat--;
      limb old = rhat;
      rhat += vt;
      if (rhat < old) rhatOverflow = true;
    }
    limb borrow = SubMul1(u.data() + j, v.data(), bn, qhat);
    limb top = u[j + bn];
    u[j + bn] = top - borrow;
    if (top < borrow) {
      qhat--;
      limb c = AddN(u.data() + j, u.data() + j, v.data(), bn);
      u[j + bn] += c;
    }
    if (q) q[j] = qhat;
  }
  if (s) {
    for (size_t i = 0; i < bn; i++) r[i] = (u[i] >> s) | (u[i + 1] << (64 - s));
  } else {
    std::memcpy(r, u.data(), bn * sizeof(limb));
  }
}

limb NegInverse64(limb a) {
  // Newton's iteration doubles the correct low bits each step.
  limb x = a;  // correct to 3 bits for odd a
  for (int i = 0; i < 5; i++) x *= 2 - a * x;
  return 0 - x;
}

void CondCopy(limb mask, limb* dst, const limb* src, size_t n) {
  for (size_t i = 0; i < n; i++) dst[i] = (src[i] & mask) | (dst[i] & ~mask);
}

// --- Montgomery ---------------------------------------------------------------

Montgomery::Montgomery(const limb* m, size_t n) : FM(m, m + n), FRR(n), FN(n) {
  FMInv = NegInverse64(m[0]);
  // R^2 mod m without a division: double 2^(bits-1) up to 2^(64n + n) mod m
  // with masked subtractions, then square six times in Montgomery form
  // (each squaring doubles the exponent of the represented power of two).
  size_t bits = BitLength(m, n);
  std::vector<limb> x(n, 0), t(n);
  x[(bits - 1) / 64] = limb(1) << ((bits - 1) % 64);
  for (size_t i = bits - 1; i < 64 * n + n; i++) {
    limb carry = AddN(x.data(), x.data(), x.data(), n);
    limb borrow = SubN(t.data(), x.data(), FM.data(), n);
    CondCopy(0 - (carry | (borrow ^ 1)), x.data(), t.data(), n);
  }
  for (int i = 0; i < 6; i++) Sqr(x.data(), x.data());
  FRR = x;
}

void Montgomery::Reduce(limb* r, limb* t) const {
  const size_t n = FN;
  const limb* m = FM.data();
  limb carry = 0;
  for (size_t i = 0; i < n; i++) {
    limb v = AddMul1(t + i, m, n, t[i] * FMInv);
    limb old = t[i + n];
    v += carry + old;
    carry |= limb(v != old);
    carry &= limb(v <= old);
    t[i + n] = v;
  }
  limb tmp[kMaxLimbs];
  limb borrow = SubN(tmp, t + n, m, n);
  // Keep t + n when it was below m (a borrow and no carry out).
  limb keep = 0 - (borrow & (carry ^ 1));
  for (size_t i = 0; i < n; i++) r[i] = (t[n + i] & keep) | (tmp[i] & ~keep);
}

void Montgomery::Mul(limb* r, const limb* a, const limb* b) const {
  limb t[2 * kMaxLimbs];
  if (a == b) {
    mpn::Sqr(t, a, FN);
  } else {
    mpn::Mul(t, a, FN, b, FN);
  }
  Reduce(r, t);
}

void Montgomery::Sqr(limb* r, const limb* a) const {
  limb t[2 * kMaxLimbs];
  mpn::Sqr(t, a, FN);
  Reduce(r, t);
}

void Montgomery::ToMont(limb* r, const limb* a, size_t an) const {
  const size_t n = FN;
  size_t chunks = an == 0 ? 1 : (an + n - 1) / n;
  limb chunk[kMaxLimbs] = {}, y[kMaxLimbs], z[kMaxLimbs], tmp[kMaxLimbs];
  auto load = [&](size_t c) {
    for (size_t i = 0; i < n; i++) {
      size_t k = c * n + i;
      chunk[i] = k < an ? a[k] : 0;
    }
  };
  // Horner over n-limb chunks: y := y x R + chunk x R, all mod m.
  load(chunks - 1);
  Mul(y, chunk, FRR.data());
  for (size_t c = chunks - 1; c-- > 0;) {
    Mul(y, y, FRR.data());
    load(c);
    Mul(z, chunk, FRR.data());
    limb carry = AddN(y, y, z, n);
    limb borrow = SubN(tmp, y, FM.data(), n);
    CondCopy(0 - (carry | (borrow ^ 1)), y, tmp, n);
  }
  std::memcpy(r, y, n * sizeof(limb));
}

void Montgomery::FromMont(limb* r, const limb* a) const {
  limb t[2 * kMaxLimbs];
  std::memcpy(t, a, FN * sizeof(limb));
  std::memset(t + FN, 0, FN * sizeof(limb));
  Reduce(r, t);
}

void Montgomery::One(limb* r) const { FromMont(r, FRR.data()); }

}  // namespace ovik::mpn
