#pragma once
// P-256 (a = -3) with its standard generator G: k G from a table of G's
// multiples in affine form, u1 G + u2 Q for verification, arithmetic modulo
// the group order n, and ECDSA on top of them. Values are four
// little-endian 64-bit limbs, plain (not Montgomery). `fast` picks the MULX
// build of the field kernels.
#include <cstdint>

#include "crypto/pubkey/ec_p256_field.h"

namespace ovik {


// The curve's coefficient b (a is -3), plain.
constexpr uint64_t kP256B[4] = {0x3BCE3C3E27D2604Bull, 0x651D06B0CC53B0F6ull, 0xB3EBBD55769886BCull,
                                0x5AC635D8AA3A93E7ull};

bool P256IsGenerator(const uint64_t* x, const uint64_t* y) noexcept;

// k P for any k below 2^256 and a point P on the curve, in constant time in
// k: k is reduced modulo n, then one signed 5-bit window per step, the
// window's multiple of P read from a table under masks, the exceptional
// additions (infinity on either side, P = T) taken by mask. false (and
// zeros) for infinity.
bool P256ScalarMult(bool fast, const uint64_t* k, const uint64_t* px, const uint64_t* py, uint64_t* x,
                    uint64_t* y) noexcept;

// k G for any k below 2^256, in constant time in k: one signed 6-bit window
// per table row, every row read whole under masks. false (and zeros) for
// infinity.
bool P256BaseMult(bool fast, const uint64_t* k, uint64_t* x, uint64_t* y) noexcept;

// u1 G + u2 Q for public u1, u2 below 2^256 and a point Q on the curve;
// variable time. false (and zeros) for infinity.
bool P256DoubleMult(bool fast, const uint64_t* u1, const uint64_t* qx, const uint64_t* qy, const uint64_t* u2,
                    uint64_t* x, uint64_t* y) noexcept;

// r = a^(n-2) mod n (the inverse of a below n, 0 for 0), constant time.
void P256ScalarInverse(uint64_t* r, const uint64_t* a) noexcept;

// r = v mod n for v below 2^320 (five limbs), constant time.
void P256ReduceScalar(uint64_t* r, const uint64_t* v) noexcept;

// ECDSA on P-256 with e (the hash as an integer), d, k, r and s below n.
// Signing with the nonce k (1 <= k < n): r = x(k G) mod n and
// s = k^-1 (e + d r) mod n, in constant time in d and k; false when r or s
// is zero (another nonce is needed).
bool P256SignDigest(bool fast, const uint64_t* e, const uint64_t* d, const uint64_t* k, uint64_t* r,
                    uint64_t* s) noexcept;
// Verification for any r, s and Q (plain): false unless 0 < r, s < n, Q is
// a point of the curve and x(e/s G + r/s Q) mod n = r. Variable time.
bool P256VerifyDigest(bool fast, const uint64_t* e, const uint64_t* qx, const uint64_t* qy, const uint64_t* r,
                      const uint64_t* s) noexcept;

}  // namespace ovik
