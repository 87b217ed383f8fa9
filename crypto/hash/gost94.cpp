/*
 * Implements the GOST 28147-89 block cipher, the GOST R 34.11-94 hash built on it and a 16-round
 * CBC MAC. The hash collects input into 32-byte blocks; each one goes through a compression step,
 * which derives four cipher keys from the chaining value and the message, and is also added to a
 * running 256-bit sum. Finish then compresses the bit length and that sum. The MAC chains 8-byte
 * blocks through the short form of the cipher. Both Finish methods alter the state, so Reset comes
 * before the next message.
 */
#include "crypto/hash/gost94.h"

#include <cstring>

#include "rtl/exceptions.h"
#include "crypto/local_helpers.h"

namespace ovik {

namespace {

const TGostSBox kTestParams = {
    4,  10, 9,  2,  13, 8,  0,  14, 6,  11, 1,  12, 7,  15, 5,  3,
    14, 11, 4,  12, 6,  13, 15, 10, 2,  3,  8,  1,  0,  7,  5,  9,
    5,  8,  1,  13, 10, 3,  4,  2,  14, 15, 12, 7,  6,  0,  9,  11,
    7,  13, 10, 1,  0,  8,  9,  15, 14, 4,  6,  12, 11, 2,  5,  3,
    6,  12, 7,  1,  5,  15, 13, 8,  4,  10, 9,  14, 0,  3,  11, 2,
    4,  11, 10, 0,  7,  2,  1,  13, 3,  6,  8,  5,  9,  12, 15, 14,
    13, 11, 4,  1,  3,  15, 5,  9,  0,  10, 14, 7,  6,  8,  2,  12,
    1,  15, 13, 0,  5,  7,  10, 4,  9,  2,  3,  14, 6,  11, 8,  12};

const TGostSBox kCryptoProParams = {
    10, 4,  5,  6,  8,  1,  3,  7,  13, 12, 14, 0,  9,  2,  11, 15,
    5,  15, 4,  0,  2,  13, 11, 9,  1,  7,  6,  3,  12, 14, 10, 8,
    7,  15, 12, 14, 9,  4,  1,  0,  3,  11, 5,  2,  6,  10, 8,  13,
    4,  10, 7,  12, 0,  15, 2,  8,  14, 1,  6,  5,  13, 11, 9,  3,
    7,  6,  4,  11, 9,  12, 2,  10, 1,  8,  0,  14, 15, 13, 3,  5,
    7,  6,  2,  4,  13, 9,  15, 0,  10, 1,  5,  11, 8,  14, 12, 3,
    13, 14, 4,  1,  7,  0,  5,  10, 3,  12, 8,  15, 6,  2,  9,  11,
    1,  3,  10, 9,  5,  11, 4,  15, 8,  6,  7,  14, 13, 0,  2,  12};

// id-Gost28147-89-CryptoPro-A-ParamSet (RFC 4357).
const TGostSBox kCryptoProAParams = {
    9,  6,  3,  2,  8,  11, 1,  7,  10, 4,  14, 15, 12, 0,  13, 5,
    3,  7,  14, 9,  8,  10, 15, 0,  5,  2,  6,  12, 11, 4,  13, 1,
    14, 4,  6,  2,  11, 3,  13, 8,  12, 15, 5,  10, 0,  7,  1,  9,
    14, 7,  10, 12, 13, 1,  3,  9,  0,  2,  11, 4,  15, 8,  5,  6,
    11, 5,  1,  9,  8,  13, 15, 0,  14, 4,  2,  3,  12, 7,  10, 6,
    3,  10, 13, 12, 1,  2,  0,  11, 7,  5,  9,  4,  8,  15, 14, 6,
    1,  13, 2,  9,  7,  10, 6,  0,  8,  12, 4,  5,  15, 3,  11, 14,
    11, 10, 15, 5,  0,  12, 14, 8,  6,  2,  3,  9,  1,  7,  13, 4};

// C3 of the key generation, least significant byte first.
const uint8_t kC3[32] = {0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0xff, 0x00, 0xff,
                         0x00, 0xff, 0x00, 0xff, 0x00, 0x00, 0xff, 0xff, 0x00, 0xff, 0x00,
                         0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0xff, 0xff, 0x00, 0xff};

using crypto_local::Rol;

void A(uint8_t* y) {  // (y1 ^ y2) || y4 || y3 || y2, 64-bit parts, y1 lowest
  uint8_t t[8];
  // The XOR is taken first because the move below overwrites y1.
  for (int i = 0; i < 8; ++i) t[i] = y[i] ^ y[8 + i];
  std::memmove(y, y + 8, 24);
  std::memcpy(y + 24, t, 8);
}

// Transposes the 32 bytes as a matrix: in[8] lands in out[1], and in[1] in out[4]. The two buffers
// must not overlap.
void P(const uint8_t* in, uint8_t* out) {
  for (int i = 0; i < 4; ++i)
    for (int k = 1; k <= 8; ++k) out[i + 4 * (k - 1)] = in[8 * i + k - 1];
}

void Psi(uint8_t* y) {  // 16-bit words, y1 lowest
  uint16_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = LoadLE16(y + 2 * i);
  // Taken from the old words before the shift; w[0] drops out of the register and lives on only in
  // this value.
  uint16_t top = w[0] ^ w[1] ^ w[2] ^ w[3] ^ w[12] ^ w[15];
  for (int i = 0; i < 15; ++i) StoreLE16(y + 2 * i, w[i + 1]);
  StoreLE16(y + 30, top);
}

// Little-endian addition modulo 2^256: 0xFF + 0x01 stores 0x00 and carries 1 into the next byte,
// and a carry out of byte 31 is dropped.
void Add256(uint8_t* sum, const uint8_t* m) {
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    carry += unsigned(sum[i]) + m[i];
    sum[i] = uint8_t(carry);
    carry >>= 8;
  }
}

}  // namespace

const TGostSBox& GostR3411TestParamSet() noexcept { return kTestParams; }
const TGostSBox& GostR3411CryptoProParamSet() noexcept { return kCryptoProParams; }
const TGostSBox& Gost28147CryptoProAParamSet() noexcept { return kCryptoProAParams; }
ByteArray Gost28147CryptoProAParamSetOID() { return {0x2A, 0x85, 0x03, 0x02, 0x02, 0x1F, 0x01}; }
ByteArray GostR3411TestParamSetOID() { return {0x2A, 0x85, 0x03, 0x02, 0x02, 0x1E, 0x00}; }
ByteArray GostR3411CryptoProParamSetOID() { return {0x2A, 0x85, 0x03, 0x02, 0x02, 0x1E, 0x01}; }

// --- GOST 28147-89 ---------------------------------------------------------

TElGost28147::TElGost28147(const TGostSBox& s) noexcept {
  SetSBox(s);
  std::memset(FKey, 0, sizeof FKey);
}

void TElGost28147::SetSBox(const TGostSBox& s) noexcept {
  for (int b = 0; b < 4; ++b)
    for (int v = 0; v < 256; ++v) {
      // Table b serves byte b: the low nibble goes through box 2b, the high nibble through box 2b
      // + 1. With the test set, b = 0 and v = 0 give 14 << 4 | 4 = 0xE4, stored rotated as
      // 0x72000.
      uint32_t x = uint32_t(s[16 * (2 * b + 1) + (v >> 4)] << 4 | s[16 * (2 * b) + (v & 15)]) << (8 * b);
      FTable[b][v] = Rol(x, 11);
    }
}

TElGost28147::~TElGost28147() { SecureZero(FKey, sizeof FKey); }

void TElGost28147::SetKey(const uint8_t key[32]) noexcept {
  for (int i = 0; i < 8; ++i) FKey[i] = LoadLE32(key + 4 * i);
}

inline uint32_t TElGost28147::Step(uint32_t x) const noexcept {
  return FTable[0][x & 0xFF] ^ FTable[1][(x >> 8) & 0xFF] ^ FTable[2][(x >> 16) & 0xFF] ^ FTable[3][x >> 24];
}

uint64_t TElGost28147::Encrypt(uint64_t block) const noexcept {
  uint32_t n1 = uint32_t(block), n2 = uint32_t(block >> 32);
  for (int i = 0; i < 32; ++i) {
    // The key words run 0 to 7 three times, then 7 down to 0: rounds 23 and 24 both use word 7,
    // and round 31 uses word 0.
    uint32_t k = FKey[i < 24 ? i & 7 : 7 - (i & 7)];
    uint32_t t = n1;
    n1 = n2 ^ Step(n1 + k);
    n2 = t;
  }
  return uint64_t(n1) << 32 | n2;  // the last round does not exchange
}

uint64_t TElGost28147::Encrypt16(uint64_t block) const noexcept {
  uint32_t n1 = uint32_t(block), n2 = uint32_t(block >> 32);
  for (int i = 0; i < 16; ++i) {
    uint32_t t = n1;
    n1 = n2 ^ Step(n1 + FKey[i & 7]);
    n2 = t;
  }
  // Unlike Encrypt, this keeps the exchange of the last round, so n1 stays the low half.
  return uint64_t(n2) << 32 | n1;
}

// --- GOST R 34.11-94 ---------------------------------------------------------

TElGostR3411Hash::TElGostR3411Hash(const TGostSBox& sbox) noexcept : FSBox(sbox), FCipher(sbox) { Reset(); }

// Leaves the chaining value, sum and buffer alone, so change the table between messages; a switch
// in mid-message would hash its blocks under two tables.
void TElGostR3411Hash::SetSBox(const TGostSBox& sbox) noexcept {
  FSBox = sbox;
  FCipher.SetSBox(sbox);
}

void TElGostR3411Hash::Reset() noexcept {
  std::memset(FH, 0, sizeof FH);
  std::memset(FSum, 0, sizeof FSum);
  std::memset(FBuffer, 0, sizeof FBuffer);
  FLength = 0;
  FBuffered = 0;
}

// The copy continues the same hash only if both engines already hold the same substitution table.
void TElGostR3411Hash::CopyStateFrom(const TElGostR3411Hash& o) noexcept {
  std::memcpy(FH, o.FH, sizeof FH);
  std::memcpy(FSum, o.FSum, sizeof FSum);
  std::memcpy(FBuffer, o.FBuffer, sizeof FBuffer);
  FLength = o.FLength;
  FBuffered = o.FBuffered;
}

void TElGostR3411Hash::Step(uint8_t h[32], const uint8_t m[32]) const noexcept {
  uint8_t u[32], v[32], w[32], k[4][32], s[32];
  std::memcpy(u, h, 32);
  std::memcpy(v, m, 32);
  for (int j = 0; j < 4; ++j) {
    if (j > 0) {
      A(u);
      // The constant enters at the third key only, but it stays in u and so also shapes the
      // fourth.
      if (j == 2)
        for (int i = 0; i < 32; ++i) u[i] ^= kC3[i];
      A(v);
      A(v);
    }
    for (int i = 0; i < 32; ++i) w[i] = u[i] ^ v[i];
    P(w, k[j]);
  }
  // SetKey would alter the member, which a const method may not do, so a local copy takes the four
  // keys; its destructor wipes the last one.
  TElGost28147 c = FCipher;
  for (int j = 0; j < 4; ++j) {
    c.SetKey(k[j]);
    StoreLE64(s + 8 * j, c.Encrypt(LoadLE64(h + 8 * j)));
  }
  // The sequence of 12 rounds, m, 1 round, h and 61 rounds is part of the algorithm. h must keep
  // its old value until the final copy, as it is mixed in here once more.
  for (int i = 0; i < 12; ++i) Psi(s);
  for (int i = 0; i < 32; ++i) s[i] ^= m[i];
  Psi(s);
  for (int i = 0; i < 32; ++i) s[i] ^= h[i];
  for (int i = 0; i < 61; ++i) Psi(s);
  std::memcpy(h, s, 32);
  SecureZero(k, sizeof k);
}

void TElGostR3411Hash::Block(const uint8_t* m) noexcept {
  Step(FH, m);
  Add256(FSum, m);
}

void TElGostR3411Hash::Update(const void* data, size_t length) noexcept {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  FLength += length;
  while (length) {
    size_t n = std::min<size_t>(32 - FBuffered, length);
    std::memcpy(FBuffer + FBuffered, p, n);
    FBuffered += uint32_t(n);
    p += n;
    length -= n;
    if (FBuffered == 32) {
      Block(FBuffer);
      FBuffered = 0;
    }
  }
}

ByteArray TElGostR3411Hash::Finish() {
  // The zero-filled block also counts in the sum. When the length is a multiple of 32, zero
  // included, no data block is added.
  if (FBuffered) {
    std::memset(FBuffer + FBuffered, 0, 32 - FBuffered);
    Block(FBuffer);
    FBuffered = 0;
  }
  uint8_t len[32] = {};
  // The length is a 256-bit count of bits: 100 bytes give 800 in the low word, and the top three
  // bits of FLength move to the second word. Calling Step instead of Block keeps it out of FSum.
  StoreLE64(len, FLength << 3);
  StoreLE64(len + 8, FLength >> 61);
  Step(FH, len);
  Step(FH, FSum);
  return ByteArray(FH, FH + 32);
}

// --- GOST 28147-89 MAC -------------------------------------------------------

void TElGost28147MAC::SetKey(ByteSpan key) {
  if (key.size() != 32) throw EArgumentError("GOST 28147-89 key must be 32 bytes");
  FCipher.SetKey(key.data());
}

// Takes effect at the next Reset, which loads FIV into FState; an empty span selects the zero IV.
void TElGost28147MAC::SetIV(ByteSpan iv) {
  if (!iv.empty() && iv.size() != 8) throw EArgumentError("GOST 28147-89 MAC IV must be 8 bytes");
  std::memset(FIV, 0, 8);
  if (!iv.empty()) std::memcpy(FIV, iv.data(), 8);
}

void TElGost28147MAC::Reset() noexcept {
  FState = LoadLE64(FIV);
  FBuffered = 0;
  FBlocks = 0;
}

void TElGost28147MAC::CopyStateFrom(const TElGost28147MAC& o) noexcept {
  FCipher = o.FCipher;
  std::memcpy(FIV, o.FIV, 8);
  FState = o.FState;
  std::memcpy(FBuffer, o.FBuffer, 8);
  FBuffered = o.FBuffered;
  FBlocks = o.FBlocks;
}

void TElGost28147MAC::Update(const void* data, size_t length) noexcept {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (length) {
    // A full buffer waits for more data so that Finish sees the block count.
    if (FBuffered == 8) {
      FState = FCipher.Encrypt16(FState ^ LoadLE64(FBuffer));
      ++FBlocks;
      FBuffered = 0;
    }
    size_t n = std::min<size_t>(8 - FBuffered, length);
    std::memcpy(FBuffer + FBuffered, p, n);
    FBuffered += uint32_t(n);
    p += n;
    length -= n;
  }
}

ByteArray TElGost28147MAC::Finish() {
  if (FBuffered) {
    std::memset(FBuffer + FBuffered, 0, 8 - FBuffered);
    FState = FCipher.Encrypt16(FState ^ LoadLE64(FBuffer));
    ++FBlocks;
    FBuffered = 0;
  }
  // A single block is followed by a zero block; an empty message leaves the
  // state (the IV) as it is, as the reference implementations do.
  if (FBlocks == 1) {
    FState = FCipher.Encrypt16(FState);
    ++FBlocks;
  }
  ByteArray r(8);
  StoreLE64(r.data(), FState);
  return r;
}

}  // namespace ovik
