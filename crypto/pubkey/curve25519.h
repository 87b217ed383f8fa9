#pragma once
// Curve25519: the field GF(2^255 - 19), X25519 (RFC 7748) and the group and
// scalar operations of edwards25519 that Ed25519 (RFC 8032) signs and
// verifies with. Everything that touches a secret runs without
// secret-dependent branches or table indices; only the double-scalar
// multiplication and decoding work on public values and may branch.
#include <cstddef>
#include <cstdint>

#include "crypto/pubkey/ed_errors.h"
#include "rtl/bytes.h"

namespace ovik {

// Field element: five unsigned limbs of 51 bits (value = sum v[i] * 2^(51 i)).
// Sums and differences are not carried; products, squares and encodings are.
// The representation is not unique; Fe25519ToBytes gives the canonical value.
struct TSBFieldElement25519 {
  uint64_t v[5];
};

struct TSBGroupElement25519_Projective {
  TSBFieldElement25519 X, Y, Z;
};
struct TSBGroupElement25519_Extended {
  TSBFieldElement25519 X, Y, Z, T;
};
struct TSBGroupElement25519_Completed {
  TSBFieldElement25519 X, Y, Z, T;
};
// Affine point prepared for mixed addition: y+x, y-x, 2d*x*y.
struct TSBGroupElement25519_Precomputed {
  TSBFieldElement25519 yplusx, yminusx, xy2d;
};
// Extended point prepared for addition: Y+X, Y-X, Z, 2d*T.
struct TSBGroupElement25519_Cached {
  TSBFieldElement25519 YplusX, YminusX, Z, T2d;
};

// ---- Public operations ----

// X25519(k, u) into out; each exactly 32 bytes. A zero result is written and
// then raises EElBasicCryptoError "All-zero result should be aborted".
void X25519(const ByteArray& k, const ByteArray& u, ByteArray& out);
// a*B for the first 32 bytes of a (byte 31 at most 127).
void Ed25519ScalarMultBase(TSBGroupElement25519_Extended& h, const ByteArray& a);
// a*A + b*B, variable time: public values only.
void Ed25519DoubleScalarMultVartime(TSBGroupElement25519_Projective& r, const ByteArray& a,
                                    const TSBGroupElement25519_Extended& A, const ByteArray& b);
// Decodes the 32-byte encoding of P and returns -P. Non-canonical encodings
// (y >= p, or x = 0 with the sign bit set) and non-points give false.
bool Ed25519DecodeNegated(TSBGroupElement25519_Extended& h, const ByteArray& s);
void Ed25519EncodeProjective(ByteArray& s, const TSBGroupElement25519_Projective& h);
void Ed25519EncodeExtended(ByteArray& s, const TSBGroupElement25519_Extended& h);
// s mod L over bytes 0..31 of s (at least 64 bytes; bytes 32.. unchanged).
void Ed25519ScalarReduce(ByteArray& s);
// (a*b + c) mod L into out[offset .. offset+31].
void Ed25519ScalarMulAdd(ByteArray& out, size_t offset, const ByteArray& a, const ByteArray& b,
                         const ByteArray& c);
// True when the first 32 bytes of s hold a value below L (a canonical S).
bool Ed25519ScalarIsCanonical(const uint8_t* s32);

// ---- Field ----
void Fe25519Zero(TSBFieldElement25519& h);
void Fe25519One(TSBFieldElement25519& h);
void Fe25519Copy(TSBFieldElement25519& h, const TSBFieldElement25519& f);
void Fe25519FromBytes(TSBFieldElement25519& h, const ByteArray& s);
void Fe25519FromBytes(TSBFieldElement25519& h, const uint8_t* s32);
void Fe25519ToBytes(ByteArray& s, const TSBFieldElement25519& h);
void Fe25519ToBytes(uint8_t* s32, const TSBFieldElement25519& h);
void Fe25519Add(TSBFieldElement25519& h, const TSBFieldElement25519& f, const TSBFieldElement25519& g);
void Fe25519Sub(TSBFieldElement25519& h, const TSBFieldElement25519& f, const TSBFieldElement25519& g);
void Fe25519Neg(TSBFieldElement25519& h, const TSBFieldElement25519& f);
void Fe25519Mul(TSBFieldElement25519& h, const TSBFieldElement25519& f, const TSBFieldElement25519& g);
void Fe25519Sqr(TSBFieldElement25519& h, const TSBFieldElement25519& f);
void Fe25519Sqr2(TSBFieldElement25519& h, const TSBFieldElement25519& f);
void Fe25519Mul121666(TSBFieldElement25519& h, const TSBFieldElement25519& f);
void Fe25519Invert(TSBFieldElement25519& out, const TSBFieldElement25519& z);
void Fe25519PowP58(TSBFieldElement25519& out, const TSBFieldElement25519& z);
void Fe25519CondSwap(TSBFieldElement25519& f, TSBFieldElement25519& g, uint32_t bit);
void Fe25519CondMove(TSBFieldElement25519& f, const TSBFieldElement25519& g, uint32_t bit);
int Fe25519IsNegative(const TSBFieldElement25519& f);
int Fe25519IsNonZero(const TSBFieldElement25519& f);

// ---- Points ----
void X25519Ladder(const ByteArray& k, const ByteArray& u, ByteArray& out);
void Ed25519ExtendedToProjective(TSBGroupElement25519_Projective& r, const TSBGroupElement25519_Extended& p);
void Ed25519ExtendedToCached(TSBGroupElement25519_Cached& r, const TSBGroupElement25519_Extended& p);
void Ed25519CompletedToProjective(TSBGroupElement25519_Projective& r, const TSBGroupElement25519_Completed& p);
void Ed25519CompletedToExtended(TSBGroupElement25519_Extended& r, const TSBGroupElement25519_Completed& p);
void Ed25519DoubleProjective(TSBGroupElement25519_Completed& r, const TSBGroupElement25519_Projective& p);
void Ed25519DoubleExtended(TSBGroupElement25519_Completed& r, const TSBGroupElement25519_Extended& p);
void Ed25519Add(TSBGroupElement25519_Completed& r, const TSBGroupElement25519_Extended& p,
                const TSBGroupElement25519_Cached& q);
void Ed25519Sub(TSBGroupElement25519_Completed& r, const TSBGroupElement25519_Extended& p,
                const TSBGroupElement25519_Cached& q);
void Ed25519MixedAdd(TSBGroupElement25519_Completed& r, const TSBGroupElement25519_Extended& p,
                     const TSBGroupElement25519_Precomputed& q);
void Ed25519MixedSub(TSBGroupElement25519_Completed& r, const TSBGroupElement25519_Extended& p,
                     const TSBGroupElement25519_Precomputed& q);
// Constant-time pick of b*256^(2 pos)... entry: |b|*256^pos*B, negated when b < 0.
void Ed25519Select(TSBGroupElement25519_Precomputed& t, int pos, int8_t b);
void Ed25519Slide(int8_t r[256], const uint8_t a[32]);
void Ed25519IdentityExtended(TSBGroupElement25519_Extended& h);
void Ed25519IdentityProjective(TSBGroupElement25519_Projective& h);

}  // namespace ovik
