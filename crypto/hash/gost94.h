#pragma once
// GOST R 34.11-94 and the GOST 28147-89 block cipher core it runs on, with
// the 16-round GOST 28147-89 MAC. Substitution tables are 128 bytes: eight
// 16-entry boxes, the first applied to the lowest nibble.
#include <array>
#include <cstddef>
#include <cstdint>

#include "rtl/bytes.h"

namespace ovik {

using TGostSBox = std::array<uint8_t, 128>;

// Parameter sets of GOST R 34.11-94 (RFC 4357): the test set and the
// CryptoPro set, with their object identifiers (DER content octets).
const TGostSBox& GostR3411TestParamSet() noexcept;
const TGostSBox& GostR3411CryptoProParamSet() noexcept;
// The cipher's CryptoPro-A set, the usual one for the GOST 28147-89 MAC.
const TGostSBox& Gost28147CryptoProAParamSet() noexcept;
ByteArray Gost28147CryptoProAParamSetOID();  // 1.2.643.2.2.31.1
ByteArray GostR3411TestParamSetOID();       // 1.2.643.2.2.30.0
ByteArray GostR3411CryptoProParamSetOID();  // 1.2.643.2.2.30.1

// The GOST 28147-89 cipher with a given substitution table and a 32-byte
// key (eight little-endian words).
class TElGost28147 {
public:
  explicit TElGost28147(const TGostSBox& sbox) noexcept;
  ~TElGost28147();
  void SetSBox(const TGostSBox& sbox) noexcept;
  void SetKey(const uint8_t key[32]) noexcept;
  // 32 rounds on the 64-bit block (low word first).
  uint64_t Encrypt(uint64_t block) const noexcept;
  // The 16 rounds of the MAC mode.
  uint64_t Encrypt16(uint64_t block) const noexcept;

private:
  uint32_t Step(uint32_t x) const noexcept;
  uint32_t FTable[4][256];  // two S-boxes merged per byte, rotation folded in
  uint32_t FKey[8];
};

// Streaming GOST R 34.11-94 with a chosen parameter set (the test set by
// default). The result is the 32-byte H in little-endian byte order.
class TElGostR3411Hash {
public:
  TElGostR3411Hash() noexcept : TElGostR3411Hash(GostR3411TestParamSet()) {}
  explicit TElGostR3411Hash(const TGostSBox& sbox) noexcept;
  void SetSBox(const TGostSBox& sbox) noexcept;
  const TGostSBox& GetSBox() const noexcept { return FSBox; }
  void Reset() noexcept;
  void Update(const void* data, size_t length) noexcept;
  ByteArray Finish();
  // Copies the running state (not the table) from another engine.
  void CopyStateFrom(const TElGostR3411Hash& other) noexcept;

private:
  void Step(uint8_t h[32], const uint8_t m[32]) const noexcept;
  void Block(const uint8_t* m) noexcept;
  TGostSBox FSBox;
  TElGost28147 FCipher;
  uint8_t FH[32];
  uint8_t FSum[32];
  uint64_t FLength;  // bytes
  uint8_t FBuffer[32];
  uint32_t FBuffered;
};

// GOST 28147-89 MAC: 16-round CBC over 8-byte blocks from the IV (zero when
// empty), the last partial block zero-padded; a message of a single block
// gets a further zero block. Finish gives the whole 64-bit state, of which
// the usual 32-bit MAC is the first four bytes.
class TElGost28147MAC {
public:
  explicit TElGost28147MAC(const TGostSBox& sbox) noexcept : FCipher(sbox) { Reset(); }
  void SetKey(ByteSpan key);  // 32 bytes; EArgumentError otherwise
  void SetIV(ByteSpan iv);    // 0 or 8 bytes
  void Reset() noexcept;
  void Update(const void* data, size_t length) noexcept;
  ByteArray Finish();         // 8 bytes
  void CopyStateFrom(const TElGost28147MAC& other) noexcept;

private:
  TElGost28147 FCipher;
  uint8_t FIV[8] = {};
  uint64_t FState = 0;
  uint8_t FBuffer[8] = {};
  uint32_t FBuffered = 0;
  uint64_t FBlocks = 0;
};

}  // namespace ovik
