#pragma once
// The X25519 Montgomery ladder (RFC 7748) and the inversion chain of
// GF(2^255 - 19), written over a field type F with static operations Mul,
// Sqr, Add, Sub, Mul121666, CondSwap(f, g, mask) and Invert. Both field
// builds (51-bit limbs in C, 64-bit limbs with MULX/ADX) run the ladder;
// the chain is the 51-bit build's Invert, the 64-bit build inverts by
// division steps.
#include <cstdint>

namespace ovik::x25519_ladder {

template <class F, class Fe>
inline void SqrN(Fe& h, const Fe& f, int n) {
  F::Sqr(h, f);
  for (int i = 1; i < n; ++i) F::Sqr(h, h);
}

// out := z^(p - 2).
template <class F, class Fe>
void Invert(Fe& out, const Fe& z) {
  Fe t0, t1, t2, t3;
  F::Sqr(t0, z);
  SqrN<F>(t1, t0, 2);
  F::Mul(t1, z, t1);
  F::Mul(t0, t0, t1);
  F::Sqr(t2, t0);
  F::Mul(t1, t1, t2);
  SqrN<F>(t2, t1, 5);
  F::Mul(t1, t2, t1);
  SqrN<F>(t2, t1, 10);
  F::Mul(t2, t2, t1);
  SqrN<F>(t3, t2, 20);
  F::Mul(t2, t3, t2);
  SqrN<F>(t2, t2, 10);
  F::Mul(t1, t2, t1);
  SqrN<F>(t2, t1, 50);
  F::Mul(t2, t2, t1);
  SqrN<F>(t3, t2, 100);
  F::Mul(t2, t3, t2);
  SqrN<F>(t2, t2, 50);
  F::Mul(t1, t2, t1);
  SqrN<F>(t1, t1, 5);
  F::Mul(out, t1, t0);
}

// The order of the operations of a ladder step. Both compute the same
// values; which is faster depends on the processor (see Ladder).
enum class TStepOrder { Plain, Amd };

// x2/z2 := the affine ladder result for the clamped scalar e and the point
// x1; one, zero are the field's constants. No branch or index depends on e.
// The Amd order is for field types with Mul121666Add (h := 121666 f + g):
// the sum and the difference of DA and CB get temporaries of their own, both
// are squared and z3 finished before the E chain starts, and E * 121666 + BB
// is one operation. On AMD's cores this runs the 64-bit field's ladder about
// a twentieth faster than the plain order (which Intel's keep).
template <class F, TStepOrder Order = TStepOrder::Plain, class Fe>
void Ladder(Fe& out, const Fe& x1, const uint8_t e[32], const Fe& one, const Fe& zero) {
  Fe x2 = one, z2 = zero, x3 = x1, z3 = one, A, B, C, D, DA, CB, AA, BB, E, t, u;
  uint64_t swap = 0;
  for (int pos = 254; pos >= 0; --pos) {
    const uint64_t bit = (e[pos >> 3] >> (pos & 7)) & 1;
    swap ^= bit;
    const uint64_t mask = uint64_t(0) - swap;
    F::CondSwap(x2, x3, mask);
    F::CondSwap(z2, z3, mask);
    swap = bit;
    F::Add(A, x2, z2);
    F::Sub(B, x2, z2);
    F::Add(C, x3, z3);
    F::Sub(D, x3, z3);
    F::Mul(DA, D, A);
    F::Mul(CB, C, B);
    F::Sqr(AA, A);
    F::Sqr(BB, B);
    if constexpr (Order == TStepOrder::Amd) {
      F::Add(u, DA, CB);
      F::Sub(t, DA, CB);
      F::Sqr(x3, u);
      F::Sqr(t, t);
      F::Sub(E, AA, BB);
      F::Mul(z3, x1, t);
      F::Mul(x2, AA, BB);
      F::Mul121666Add(t, E, BB);
      F::Mul(z2, E, t);
    } else {
      F::Sub(E, AA, BB);
      F::Add(t, DA, CB);
      F::Sqr(x3, t);
      F::Sub(t, DA, CB);
      F::Sqr(t, t);
      F::Mul(z3, x1, t);
      F::Mul(x2, AA, BB);
      F::Mul121666(t, E);
      F::Add(t, t, BB);
      F::Mul(z2, E, t);
    }
  }
  const uint64_t mask = uint64_t(0) - swap;
  F::CondSwap(x2, x3, mask);
  F::CondSwap(z2, z3, mask);
  F::Invert(z2, z2);
  F::Mul(out, x2, z2);
}

}  // namespace ovik::x25519_ladder
