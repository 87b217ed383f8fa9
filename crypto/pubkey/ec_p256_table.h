#pragma once
// P-256 (a = -3) with its standard generator G: k G from a table of G's
// multiples in affine form, u1 G + u2 Q for verification, and the inverse
// modulo the group order n. Values are four little-endian 64-bit limbs,
// plain (not Montgomery). `fast` picks the MULX build of the field kernels.
#include <cstdint>

namespace ovik {

constexpr uint64_t kP256Order[4] = {0xF3B9CAC2FC632551ull, 0xBCE6FAADA7179E84ull, 0xFFFFFFFFFFFFFFFFull,
                                    0xFFFFFFFF00000000ull};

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

}  // namespace ovik
