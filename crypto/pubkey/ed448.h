#pragma once
// Ed448 scalars modulo q (RFC 8032's L for Ed448), the base-point tables,
// the scalar multiplications of Ed448 signing and verification, and X448.
// Scalars are arrays of 32-bit words, least significant first (14 words).
#include <cstdint>
#include <mutex>
#include <vector>

#include "crypto/pubkey/curve448.h"

namespace ovik {

using TSBEd448Words = std::vector<uint32_t>;

// A prime 2^k - Low with k = 32 (Words - 1) + Shift.
struct TSBBarrettPrime {
  int32_t Words = 0;
  int32_t Shift = 0;
  int32_t LowWords = 0;
  std::vector<uint32_t> Low;
};
// The Ed448 group order q.
const TSBBarrettPrime& Ed448ScalarPrime();

// a[0 .. Words-1] := (a + carryIn * 2^(32 nA)) mod prime; words above are zeroed.
void BarrettReduce(uint32_t* a, int32_t nA, uint32_t carryIn, const TSBBarrettPrime& prime);
// acc := (a * b + (accumulate ? acc : 0)) mod prime.
void BarrettMulOrMac(uint32_t* acc, int32_t nAcc, const uint32_t* a, int32_t nA, const uint32_t* b, int32_t nB,
                     const TSBBarrettPrime& prime, bool accumulate);

// All ones when the first 56 bytes, as 14 words, are below q (out unreduced).
uint32_t Ed448ScalarDeserialize(TSBEd448Words& out, const uint8_t* bytes56);
uint32_t Ed448ScalarDeserialize(TSBEd448Words& out, const ByteArray& bytes);
// (nBytes bytes little-endian) mod q.
void Ed448ScalarDeserializeReduce(TSBEd448Words& out, const uint8_t* bytes, size_t nBytes);
void Ed448ScalarDeserializeReduce(TSBEd448Words& out, const ByteArray& bytes);
void Ed448ScalarSerialize(uint8_t* bytes, const TSBEd448Words& words, size_t nBytes);
// acc := (a * b + (accumulate ? acc : 0)) mod q; acc has 14 words.
void Ed448ScalarMulOrMac(TSBEd448Words& acc, const TSBEd448Words& a, const TSBEd448Words& b, bool accumulate);

// The base point with its lazily built tables; one process-wide instance.
class TElFixedBaseTable448 {
public:
  explicit TElFixedBaseTable448(const TSBGroupElement448_Affine& base);
  static TElFixedBaseTable448& Instance();
  void EnsureCombTable();
  void EnsureDoublingTable();
  const TSBGroupElement448_Affine& Base() const { return FBase; }
  const TSBGroupElement448_Extensible& BaseExtensible() const { return FBaseExtensible; }
  const TSBGroupElement448_Extensible& BaseTwisted() const { return FBaseTwisted; }
  const TSBGroupElement448_TwistedNielsArray& CombTable() const { return FCombTable; }
  const TSBGroupElement448_ExtensibleArray& DoublingTable() const { return FDoublingTable; }

private:
  void BuildCombTable();
  void BuildDoublingTable();

  TSBGroupElement448_Affine FBase;
  TSBGroupElement448_Extensible FBaseExtensible;
  TSBGroupElement448_Extensible FBaseTwisted;
  // Multiples 0..15 of FBaseTwisted as affine niels records.
  TSBGroupElement448_TwistedNielsArray FCombTable;
  // Entry i = 2^i B on the untwisted curve.
  TSBGroupElement448_ExtensibleArray FDoublingTable;
  std::once_flag FCombOnce, FDoublingOnce;
};

// P = scalar * B on the untwisted curve, in constant time; scalar of 14 words
// (all 448 bits used, so a clamped scalar with bit 447 set works).
void Ed448ScalarMultBase(TSBGroupElement448_Extensible& p, const TSBEd448Words& scalar,
                         TElFixedBaseTable448& table);
// P = scalar * FBaseTwisted on the twisted curve (public scalars); P is left
// untouched when nbits exceeds 448.
void Ed448TwistedScalarMultBaseComb(TSBGroupElement448_Extensible& p, const TSBEd448Words& scalar, int32_t nbits,
                                    TElFixedBaseTable448& table);
// P := scalar * P on the twisted curve; scalar of 14 words.
void Ed448TwistedScalarMult(TSBGroupElement448_Extensible& p, const TSBEd448Words& scalar);
// Copy of entry first + index (index < count), else an all-zero record; reads every entry.
void Ed448LookupNiels(TSBGroupElement448_TwistedNiels& n, const TSBGroupElement448_TwistedNielsArray& table,
                      int32_t first, int32_t count, int32_t index);
void Ed448LookupProjectiveNiels(TSBGroupElement448_TwistedProjectiveNiels& pn,
                                const TSBGroupElement448_TwistedProjectiveNielsArray& table, int32_t count,
                                int32_t index);

// RFC 7748 X448; k, u and out exactly 56 bytes.
void X448(const ByteArray& k, const ByteArray& u, ByteArray& out);

}  // namespace ovik
