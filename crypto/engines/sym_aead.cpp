// GCM and CCM of the built-in engine, for any cipher with 16-byte blocks.
#include <algorithm>
#include <cstring>

#include "crypto/engines/ghash.h"
#include "crypto/engines/sym_engine.h"

namespace ovik {

using namespace engine_internal;

namespace {
// GF(2^128) without tables or branches, for processors without a carry-less
// multiply: H comes from the key, so no load address and no branch may
// depend on it or on the text.

uint64_t Reverse64(uint64_t x) {
  // The byte swap puts the eight bytes in opposite order, and the three masked steps then swap
  // nibbles, bit pairs and single bits inside each byte. For example 1 goes to 2^56, 2^60, 2^62
  // and last 2^63.
  x = __builtin_bswap64(x);
  x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
  x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
  return ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
}

// Low 64 bits of the carry-less product of x and y by integer products of
// their bits taken one in four. A bit of such a product gathers at most 15
// terms, so its carries reach only the three bits above it, which belong to
// other classes and are masked off (16 terms meet only in the top nibble,
// whose carry leaves the word).
uint64_t ClmulLow(uint64_t x, uint64_t y) {
  // The masks sort bits by position modulo 4, so each set bit has three clear ones above it to
  // take the carries of the integer product.
  constexpr uint64_t m0 = 0x1111111111111111ull, m1 = m0 << 1, m2 = m0 << 2, m3 = m0 << 3;
  const uint64_t x0 = x & m0, x1 = x & m1, x2 = x & m2, x3 = x & m3;
  const uint64_t y0 = y & m0, y1 = y & m1, y2 = y & m2, y3 = y & m3;
  // A bit of class i times one of class j lands in class i + j mod 4, so z0 gathers the pairs 0+0,
  // 1+3, 2+2 and 3+1. With x = y = 3, z0 is 1, the two terms of z1 cancel and z2 is 4, giving 5:
  // (1 + z)^2 = 1 + z^2.
  uint64_t z0 = (x0 * y0) ^ (x1 * y3) ^ (x2 * y2) ^ (x3 * y1);
  uint64_t z1 = (x0 * y1) ^ (x1 * y0) ^ (x2 * y3) ^ (x3 * y2);
  uint64_t z2 = (x0 * y2) ^ (x1 * y1) ^ (x2 * y0) ^ (x3 * y3);
  uint64_t z3 = (x0 * y3) ^ (x1 * y2) ^ (x2 * y1) ^ (x3 * y0);
  return (z0 & m0) | (z1 & m1) | (z2 & m2) | (z3 & m3);
}

// The 127-bit carry-less product of x and y as lo and hi (bit i is the
// coefficient of z^i); xr and yr are x and y bit-reversed. The reversed
// product's low word is the product's bits 63 .. 126, reversed.
void Clmul(uint64_t x, uint64_t xr, uint64_t y, uint64_t yr, uint64_t& lo, uint64_t& hi) {
  lo = ClmulLow(x, y);
  // Once reversed back, bit 0 is the coefficient of z^63, which lo already holds; the shift drops
  // it so that hi starts at z^64. With x = y = 2^63 both reversed inputs are 1, and hi becomes
  // 2^62, which is z^126.
  hi = Reverse64(ClmulLow(xr, yr)) >> 1;
}

// Acc := (Acc + Block) H. GCM stores the coefficient of z^0 in the top bit
// of the first byte, so the big-endian halves are the polynomial's two
// halves bit-reversed; H is given that way (Hr) and plain (Hp).
void GHashSoft(uint64_t Acc[2], const uint64_t Hr[2], const uint64_t Hp[2], const uint8_t* Block) {
  // The block is added while still in stored bit order, and the sum is then reversed once, because
  // Clmul needs each operand in both orders.
  const uint64_t ar0 = Acc[0] ^ LoadBE64(Block), ar1 = Acc[1] ^ LoadBE64(Block + 8);
  const uint64_t a0 = Reverse64(ar0), a1 = Reverse64(ar1);
  // Karatsuba: (a0 + a1 z^64)(h0 + h1 z^64) from three products.
  uint64_t l0, h0, l1, h1, lm, hm;
  Clmul(a0, ar0, Hp[0], Hr[0], l0, h0);
  Clmul(a1, ar1, Hp[1], Hr[1], l1, h1);
  Clmul(a0 ^ a1, ar0 ^ ar1, Hp[0] ^ Hp[1], Hr[0] ^ Hr[1], lm, hm);
  // The middle product also contains the low and the high product; taking both out leaves a0 h1 +
  // a1 h0, which belongs at z^64.
  lm ^= l0 ^ l1;
  hm ^= h0 ^ h1;
  const uint64_t v0 = l0, v1 = h0 ^ lm, v2 = l1 ^ hm, v3 = h1;
  // z^128 = z^7 + z^2 + z + 1: the top half times that, then the few bits
  // it pushes past z^127 once more.
  const uint64_t over = (v3 >> 63) ^ (v3 >> 62) ^ (v3 >> 57);
  // v2 stands at z^128 and folds into r0, v3 stands at z^192 and folds into r1, and the right
  // shifts of v2 carry its top bits across the word border. If only bit 62 of v3 is set (z^254),
  // over is 1 ^ 32 = 33, so the terms z^128 and z^133 are folded again from z^0 and z^5.
  const uint64_t r0 = v0 ^ v2 ^ (v2 << 1) ^ (v2 << 2) ^ (v2 << 7) ^ over ^ (over << 1) ^ (over << 2) ^ (over << 7);
  const uint64_t r1 = v1 ^ v3 ^ (v3 << 1) ^ (v3 << 2) ^ (v3 << 7) ^ (v2 >> 63) ^ (v2 >> 62) ^ (v2 >> 57);
  Acc[0] = Reverse64(r0);
  Acc[1] = Reverse64(r1);
}

// Only the last four bytes count, modulo 2^32: FF FF FF FF becomes zero and nothing carries into
// the first twelve bytes, as GCM defines its counter.
void Inc32(uint8_t* ctr) { StoreBE32(ctr + 12, LoadBE32(ctr + 12) + 1); }
}  // namespace

// Continues FGCMAcc over whole 16-byte blocks, so a run may be split over several calls, but a
// caller with a partial block must pad it with zeros itself. InitializeGCM has to run first, since
// it sets H, the accumulator and the flag tested here; FGCMHPow is filled only when that flag is
// true.
void TElBuiltInSymmetricCrypto::GHashBlocks(const uint8_t* Data, size_t Blocks) {
  if (FGCMClmul) {
    ghash::ClmulBlocks(FGCMAcc, FGCMHPow, Data, Blocks);
    return;
  }
  const uint64_t hp[2] = {Reverse64(FGCMH[0]), Reverse64(FGCMH[1])};
  for (size_t i = 0; i < Blocks; ++i) GHashSoft(FGCMAcc, FGCMH, hp, Data + 16 * i);
}

// Needs an expanded key, because H is found by enciphering the zero block. The nonce and the tag
// size must be set before the call. It leaves the object in the associated data phase, even for a
// message that has no such data.
void TElBuiltInSymmetricCrypto::InitializeGCM() {
  if (FBlockSize != 16) RaiseProvider(cperr::InvalidCipherMode, "Invalid cipher mode of operation");
  // A tag shorter than 4 bytes (or none) would let a forger through; the
  // sizes of SP 800-38D only.
  if (!(FTagSize == 4 || FTagSize == 8 || (FTagSize >= 12 && FTagSize <= 16)))
    RaiseProvider(cperr::InvalidPropertyValue, "Invalid property value");
  // An empty nonce makes J0 the zero block for every message under the key.
  if (FNonce.empty()) RaiseProvider(cperr::InvalidKeyMaterial, "Invalid key material");
  uint8_t h[16] = {};
  EncBlock(h);
  FGCMH[0] = LoadBE64(h);
  FGCMH[1] = LoadBE64(h + 8);
  SecureZero(h, sizeof h);
  // The hash of a long nonce below runs through GHashBlocks too, so the accumulator, the flag and
  // the powers of H must be ready before J0 is made.
  FGCMAcc[0] = FGCMAcc[1] = 0;
  FGCMClmul = ghash::ClmulAvailable();
  if (FGCMClmul) ghash::ClmulInit(FGCMH, FGCMHPow);
  uint8_t j0[16] = {};
  // A 12-byte nonce is used as it is, followed by the 32-bit number 1. Other lengths are hashed:
  // 20 bytes give one full block, one block of 4 bytes and 12 zeros, and a length block ending in
  // the bit count 160.
  if (FNonce.size() == 12) {
    memcpy(j0, FNonce.data(), 12);
    j0[15] = 1;
  } else {
    size_t full = FNonce.size() / 16;
    if (full) GHashBlocks(FNonce.data(), full);
    size_t rest = FNonce.size() % 16;
    if (rest) {
      uint8_t b[16] = {};
      memcpy(b, FNonce.data() + full * 16, rest);
      GHashBlocks(b, 1);
    }
    uint8_t len[16] = {};
    StoreBE64(len + 8, uint64_t(FNonce.size()) * 8);
    GHashBlocks(len, 1);
    StoreBE64(j0, FGCMAcc[0]);
    StoreBE64(j0 + 8, FGCMAcc[1]);
    // The message hash has to start from zero, so what the nonce left behind is cleared once J0 is
    // taken.
    FGCMAcc[0] = FGCMAcc[1] = 0;
  }
  FGCMJ0[0] = LoadBE64(j0);
  FGCMJ0[1] = LoadBE64(j0 + 8);
  // Text starts at J0 + 1. The keystream block of J0 itself is kept for the tag, so no text may be
  // enciphered with it.
  memcpy(FGCMCounter, j0, 16);
  Inc32(FGCMCounter);
  FGCMADCount = 0;
  FGCMTextCount = 0;
  FAssociatedDataPhase = true;
}

// The ciphertext is hashed in one run: before deciphering, while In still
// holds it (Out may be In), and after enciphering, once Out holds it all.
void TElBuiltInSymmetricCrypto::GCMBlocks(bool Encrypting, const uint8_t* In, uint8_t* Out, size_t Blocks) {
  if (!Encrypting) GHashBlocks(In, Blocks);
  uint8_t k[16];
  for (size_t j = 0; j < Blocks; ++j) {
    const uint8_t* in = In + 16 * j;
    uint8_t* out = Out + 16 * j;
    // EncBlock works in place, so the counter is copied first. After the loop FGCMCounter stands
    // at the next unused block, from which the next call or the final partial block goes on.
    memcpy(k, FGCMCounter, 16);
    EncBlock(k);
    for (int i = 0; i < 16; ++i) out[i] = in[i] ^ k[i];
    Inc32(FGCMCounter);
  }
  SecureZero(k, sizeof k);
  if (Encrypting) GHashBlocks(Out, Blocks);
}

// In the associated data phase the input is only hashed and Out stays untouched. Bytes past the
// last whole block are ignored, so callers keep them back in FTail.
void TElBuiltInSymmetricCrypto::EncryptGCM(const uint8_t* In, uint8_t* Out, size_t Count) {
  if (FAssociatedDataPhase) GHashBlocks(In, Count / 16);
  else GCMBlocks(true, In, Out, Count / 16);
}

void TElBuiltInSymmetricCrypto::DecryptGCM(const uint8_t* In, uint8_t* Out, size_t Count) {
  if (FAssociatedDataPhase) GHashBlocks(In, Count / 16);
  else GCMBlocks(false, In, Out, Count / 16);
}

// The phase moves one way only. Going from true to false hashes the associated data still waiting
// in FTail, setting the present value again does nothing, and going back to true raises an error.
// In CCM without associated data the phase is already off after initialization.
void TElBuiltInSymmetricCrypto::SetAssociatedDataPhase(bool Value) {
  if (FMode != SYM_MODE_CCM && FMode != SYM_MODE_GCM)
    RaiseProvider(cperr::InvalidCipherMode, "Invalid cipher mode of operation");
  if (FAssociatedDataPhase && !Value) {
    if (!FTail.empty()) {
      // While enciphering, UpdateCommon leaves less than a block in FTail, so one padded block is
      // enough. While deciphering it queues all associated data there, so the size is rounded up:
      // 37 bytes become 48.
      size_t padded = FOperation == 1 ? 16 : (FTail.size() + 15) / 16 * 16;
      FTail.resize(std::max(padded, FTail.size()), 0);
      // In this phase the mode routines write no output; scratch only fills the parameter.
      SecureBytes scratch(FTail.size());
      if (FOperation == 1) (FMode == SYM_MODE_GCM) ? EncryptGCM(FTail.data(), scratch.data(), FTail.size())
                                                    : EncryptCCM(FTail.data(), scratch.data(), FTail.size());
      else (FMode == SYM_MODE_GCM) ? DecryptGCM(FTail.data(), scratch.data(), FTail.size())
                                   : DecryptCCM(FTail.data(), scratch.data(), FTail.size());
      FTail.clear();
    }
    // Cleared after the flush, because the routines look at this flag to tell data that is only
    // authenticated from text.
    FAssociatedDataPhase = false;
  } else if (!FAssociatedDataPhase && Value) {
    RaiseProvider(cperr::InvalidPropertyValue, "Invalid property value");
  }
}

// The tag is the enciphered J0 XORed with the accumulator. It needs the length block hashed
// beforehand, and it writes 16 bytes whatever FTagSize is, so callers pass a full buffer and copy
// the part they want.
void TElBuiltInSymmetricCrypto::GCMTag(uint8_t* Tag) {
  memset(Tag, 0, 16);
  StoreBE64(Tag, FGCMJ0[0]);
  StoreBE64(Tag + 8, FGCMJ0[1]);
  EncBlock(Tag);
  uint8_t acc[16];
  StoreBE64(acc, FGCMAcc[0]);
  StoreBE64(acc + 8, FGCMAcc[1]);
  for (int i = 0; i < 16; ++i) Tag[i] ^= acc[i];
}

void TElBuiltInSymmetricCrypto::FinalizeGCMEncryption(uint8_t* Out, int32_t& OutSize) {
  int32_t t = FTagSize;
  int32_t needed = t + (FAssociatedDataPhase ? 0 : int32_t(FTail.size()));
  // A size query returns before anything is hashed or cleared, so it can be repeated. With 5 text
  // bytes waiting and a 16-byte tag it answers 21.
  if (!Out || OutSize == 0) {
    OutSize = needed == 0 ? 1 : needed;
    return;
  }
  if (OutSize < needed) Raise(cperr::BufferTooSmall, "Buffer too small");
  size_t c = FTail.size();
  if (c > 0) {
    uint8_t block[16] = {};
    memcpy(block, FTail.data(), c);
    // The phase was never ended, so the message has no text: the tail is associated data, yields
    // no output, and c = 0 puts the tag at the start of Out.
    if (FAssociatedDataPhase) {
      GHashBlocks(block, 1);
      c = 0;
    } else {
      uint8_t k[16];
      memcpy(k, FGCMCounter, 16);
      EncBlock(k);
      for (size_t i = 0; i < c; ++i) block[i] ^= k[i];
      memcpy(Out, block, c);
      memset(block + c, 0, 16 - c);
      // GHASH covers ciphertext, so this comes after the XOR, with zeros behind the c bytes.
      GHashBlocks(block, 1);
      SecureZero(k, sizeof k);
    }
    FTail.clear();
  }
  uint8_t len[16];
  // The closing block holds both lengths in bits, associated data first, counted without padding:
  // 20 and 5 bytes give 160 and 40.
  StoreBE64(len, uint64_t(FGCMADCount) * 8);
  StoreBE64(len + 8, uint64_t(FGCMTextCount) * 8);
  GHashBlocks(len, 1);
  uint8_t tag[16];
  GCMTag(tag);
  memcpy(Out + c, tag, size_t(t));
  OutSize = int32_t(c) + t;
  FOperation = 0;
}

// UpdateCommon has queued the whole ciphertext with the tag behind it in FTail, so all the
// deciphering happens here. Input shorter than a tag and a tag that does not match are both
// reported as OutSize = -1 rather than by an exception. With 40 queued bytes and a 16-byte tag, D
// is 24 and padded is 32.
void TElBuiltInSymmetricCrypto::FinalizeGCMDecryption(uint8_t* Out, int32_t& OutSize) {
  int32_t t = FTagSize;
  int32_t E = int32_t(FTail.size());
  int32_t D = E - t;
  if (!Out || OutSize == 0) {
    OutSize = D <= 0 ? 1 : D;
    return;
  }
  if (D < 0) {
    OutSize = -1;
    return;
  }
  if (OutSize < D) Raise(cperr::BufferTooSmall, "Buffer too small");
  uint8_t expected[16];
  memcpy(expected, FTail.data() + D, size_t(t));
  FTail.resize(size_t(D));
  size_t padded = (size_t(D) + 15) / 16 * 16;
  // The plaintext stays in this buffer until the tag has matched; Out is not written before that.
  SecureBytes work(padded);
  if (D > 0) {
    // Only the text bytes count; the last partial block's pad is zeros,
    // and GHASH runs over the ciphertext before its keystream is applied.
    FTail.resize(padded, 0);
    DecryptGCM(FTail.data(), work.data(), padded);
  }
  FTail.clear();
  uint8_t len[16];
  StoreBE64(len, uint64_t(FGCMADCount) * 8);
  // The tag bytes came in through the update step and were counted as text, so they are taken off
  // again.
  StoreBE64(len + 8, uint64_t(FGCMTextCount - t) * 8);
  GHashBlocks(len, 1);
  uint8_t tag[16];
  GCMTag(tag);
  if (!TagEqual(tag, expected, size_t(t))) {
    OutSize = -1;
    return;
  }
  if (D > 0) memcpy(Out, work.data(), size_t(D));
  OutSize = D;
}

// ---- CCM ------------------------------------------------------------------------------

void TElBuiltInSymmetricCrypto::IncrementCCMCounter(const uint8_t* Source, uint8_t* Dest, int32_t CounterBytes) {
  // The counter is the last q bytes of the block, all of them.
  memmove(Dest, Source, 16);
  // The carry runs from byte 15 to the left and stops at the first byte that does not wrap. With
  // two counter bytes 00 FF becomes 01 00, and the nonce in front is never reached. Source and
  // Dest may be the same block.
  for (int32_t i = 15; i >= 16 - CounterBytes; --i)
    if (++Dest[i] != 0) break;
}

// Both sizes must be declared before this runs, because the first MAC block contains the payload
// length and a flag for associated data. The key must be expanded as well, since that block is
// enciphered here.
void TElBuiltInSymmetricCrypto::InitializeCCM() {
  if (FBlockSize != 16) RaiseProvider(cperr::InvalidCipherMode, "Invalid cipher mode of operation");
  int32_t n = int32_t(FNonce.size());
  if (n < 7 || n > 13) RaiseProvider(cperr::InvalidKeyMaterial, "Invalid key material");
  int32_t t = FTagSize;
  if (t < 4 || t > 16 || (t & 1)) RaiseProvider(cperr::InvalidPropertyValue, "Invalid property value");
  // Nonce and length field share 15 bytes, so a 12-byte nonce leaves q = 3 and a payload below
  // 2^24 bytes. The test for q < 8 keeps the shift below 64 bits, where it would be undefined.
  int32_t q = 15 - n;
  if (FCCMPayloadSize < 0 || (q < 8 && (uint64_t(FCCMPayloadSize) >> (8 * q)) != 0))
    RaiseProvider(cperr::InvalidInputBlockSize, "Invalid input block size");
  uint8_t b0[16] = {};
  // With t = 16 and q = 3 this is 7 * 8 + 2 = 0x3A, or 0x7A once the associated data flag is
  // added.
  b0[0] = uint8_t(((t - 2) / 2) * 8 + (q - 1));
  memcpy(b0 + 1, FNonce.data(), size_t(n));
  uint64_t p = uint64_t(FCCMPayloadSize);
  for (int32_t i = 15; i > n; --i, p >>= 8) b0[i] = uint8_t(p);
  FTail.clear();
  if (FCCMADSize > 0) {
    b0[0] |= 0x40;
    FAssociatedDataPhase = true;
    uint64_t a = uint64_t(FCCMADSize);
    uint8_t enc[10];
    size_t len;
    if (a <= 0xFEFF) {
      StoreBE16(enc, uint16_t(a));
      len = 2;
    } else if (a <= 0xFFFFFFFFull) {
      enc[0] = 0xFF; enc[1] = 0xFE;
      StoreBE32(enc + 2, uint32_t(a));
      len = 6;
    } else {
      enc[0] = 0xFF; enc[1] = 0xFF;
      StoreBE64(enc + 2, a);
      len = 10;
    }
    // The encoded length waits in FTail so that the associated data continues the same block:
    // after the two-byte form, 14 bytes of data complete it. FCCMADDone does not count these
    // bytes.
    FTail.assign(enc, enc + len);
  } else {
    FAssociatedDataPhase = false;
  }
  memcpy(FCCMMac, b0, 16);
  EncBlock(FCCMMac);
  memset(FCCMA0, 0, 16);
  // Counter block 0 is set aside for masking the tag, and FVector starts at counter 1 for the
  // text.
  FCCMA0[0] = uint8_t(q - 1);
  memcpy(FCCMA0 + 1, FNonce.data(), size_t(n));
  FVector.assign(16, 0);
  IncrementCCMCounter(FCCMA0, FVector.data(), q);
  FCCMADDone = 0;
  FCCMPayloadDone = 0;
}

void TElBuiltInSymmetricCrypto::EncryptCCM(const uint8_t* In, uint8_t* Out, size_t Count) {
  int32_t q = 15 - int32_t(FNonce.size());
  // The MAC is taken over the whole plaintext before any of it is enciphered, so Out may be In.
  for (size_t i = 0; i + 16 <= Count; i += 16) {
    for (int j = 0; j < 16; ++j) FCCMMac[j] ^= In[i + j];
    EncBlock(FCCMMac);
  }
  if (FAssociatedDataPhase) return;
  uint8_t k[16];
  for (size_t i = 0; i + 16 <= Count; i += 16) {
    memcpy(k, FVector.data(), 16);
    EncBlock(k);
    for (int j = 0; j < 16; ++j) Out[i + j] = In[i + j] ^ k[j];
    IncrementCCMCounter(FVector.data(), FVector.data(), q);
  }
  SecureZero(k, sizeof k);
}

void TElBuiltInSymmetricCrypto::DecryptCCM(const uint8_t* In, uint8_t* Out, size_t Count) {
  int32_t q = 15 - int32_t(FNonce.size());
  if (FAssociatedDataPhase) {
    for (size_t i = 0; i + 16 <= Count; i += 16) {
      for (int j = 0; j < 16; ++j) FCCMMac[j] ^= In[i + j];
      EncBlock(FCCMMac);
    }
    return;
  }
  uint8_t k[16];
  for (size_t i = 0; i + 16 <= Count; i += 16) {
    memcpy(k, FVector.data(), 16);
    EncBlock(k);
    // The plaintext exists only after the XOR, so here MAC and keystream advance block by block
    // together.
    for (int j = 0; j < 16; ++j) {
      Out[i + j] = In[i + j] ^ k[j];
      FCCMMac[j] ^= Out[i + j];
    }
    EncBlock(FCCMMac);
    IncrementCCMCounter(FVector.data(), FVector.data(), q);
  }
  SecureZero(k, sizeof k);
}

void TElBuiltInSymmetricCrypto::FinalizeCCMEncryption(uint8_t* Out, int32_t& OutSize) {
  // The declared sizes are already bound into the MAC, so a message of another length is refused,
  // even on a size query.
  if (FCCMADDone != FCCMADSize || FCCMPayloadDone != FCCMPayloadSize)
    RaiseProvider(cperr::InvalidInputBlockSize, "Invalid input block size");
  int32_t t = FTagSize;
  int32_t needed = t + (FAssociatedDataPhase ? 0 : int32_t(FTail.size()));
  if (!Out || OutSize == 0) {
    OutSize = needed == 0 ? 1 : needed;
    return;
  }
  if (OutSize < needed) Raise(cperr::BufferTooSmall, "Buffer too small");
  size_t c = FTail.size();
  if (c > 0) {
    uint8_t block[16] = {}, work[16];
    memcpy(block, FTail.data(), c);
    // The MAC takes the zero-padded block, while only the first c enciphered bytes are handed out.
    EncryptCCM(block, work, 16);
    if (FAssociatedDataPhase) c = 0;
    else memcpy(Out, work, c);
    FTail.clear();
  }
  uint8_t s0[16];
  memcpy(s0, FCCMA0, 16);
  EncBlock(s0);
  for (int j = 0; j < 16; ++j) FCCMMac[j] ^= s0[j];
  memcpy(Out + c, FCCMMac, size_t(t));
  OutSize = int32_t(c) + t;
  FOperation = 0;
}

void TElBuiltInSymmetricCrypto::FinalizeCCMDecryption(uint8_t* Out, int32_t& OutSize) {
  int32_t t = FTagSize;
  int32_t E = int32_t(FTail.size());
  int32_t D = E - t;
  if (!Out || OutSize == 0) {
    OutSize = D <= 0 ? 1 : D;
    return;
  }
  // The tag was counted as payload on its way in: a payload of 30 bytes with an 8-byte tag must
  // have brought 38.
  if (D < 0 || FCCMADDone != FCCMADSize || FCCMPayloadSize + t != FCCMPayloadDone) {
    OutSize = -1;
    return;
  }
  if (OutSize < D) Raise(cperr::BufferTooSmall, "Buffer too small");
  int32_t q = 15 - int32_t(FNonce.size());
  uint8_t expected[16];
  memcpy(expected, FTail.data() + D, size_t(t));
  SecureBytes work(size_t(D) + 16);
  size_t whole = size_t(D) - size_t(D) % 16;
  if (whole) DecryptCCM(FTail.data(), work.data(), whole);
  size_t r = size_t(D) % 16;
  if (r) {
    uint8_t k[16];
    memcpy(k, FVector.data(), 16);
    EncBlock(k);
    // XORing just r bytes into the MAC equals padding the plaintext with zeros.
    for (size_t j = 0; j < r; ++j) {
      work[whole + j] = FTail[whole + j] ^ k[j];
      FCCMMac[j] ^= work[whole + j];
    }
    EncBlock(FCCMMac);
    IncrementCCMCounter(FVector.data(), FVector.data(), q);
    SecureZero(k, sizeof k);
  }
  FTail.clear();
  uint8_t s0[16];
  memcpy(s0, FCCMA0, 16);
  EncBlock(s0);
  for (int j = 0; j < 16; ++j) FCCMMac[j] ^= s0[j];
  if (!TagEqual(FCCMMac, expected, size_t(t))) {
    OutSize = -1;
    return;
  }
  if (D > 0) memcpy(Out, work.data(), size_t(D));
  OutSize = D;
}

// ---- whole messages in place ----------------------------------------------------------

void TElBuiltInSymmetricCrypto::AEADCryptInPlace(bool Encrypting, ByteSpan Nonce, ByteSpan AAD, uint8_t* Data,
                                                 size_t Count, uint8_t* Tag) {
  // The key must already be loaded and expanded; only its presence is checked. Both directions
  // compute the tag into Tag and compare nothing, so a deciphering caller has to compare it before
  // using Data.
  const bool enc = Encrypting;
  if (FKeyValue.empty()) RaiseProvider(cperr::InvalidKeyMaterial, "Invalid key material");
  FNonce.assign(Nonce.begin(), Nonce.end());
  if (FMode == SYM_MODE_GCM) {
    InitializeGCM();
    size_t fullAD = AAD.size() / 16;
    if (fullAD) GHashBlocks(AAD.data(), fullAD);
    uint8_t block[16];
    if (size_t r = AAD.size() % 16) {
      memset(block, 0, 16);
      memcpy(block, AAD.data() + 16 * fullAD, r);
      GHashBlocks(block, 1);
    }
    FAssociatedDataPhase = false;
    size_t whole = Count / 16;
    if (whole) GCMBlocks(enc, Data, Data, whole);
    if (size_t r = Count % 16) {
      uint8_t* tail = Data + 16 * whole;
      uint8_t k[16];
      memcpy(k, FGCMCounter, 16);
      EncBlock(k);
      memset(block, 0, 16);
      // The hash needs ciphertext, which lies in Data before the XOR when deciphering and after it
      // when enciphering.
      if (!enc) {
        memcpy(block, tail, r);
        GHashBlocks(block, 1);
      }
      for (size_t i = 0; i < r; ++i) tail[i] ^= k[i];
      if (enc) {
        memcpy(block, tail, r);
        GHashBlocks(block, 1);
      }
      Inc32(FGCMCounter);
      SecureZero(k, sizeof k);
    }
    uint8_t len[16];
    StoreBE64(len, uint64_t(AAD.size()) * 8);
    StoreBE64(len + 8, uint64_t(Count) * 8);
    GHashBlocks(len, 1);
    GCMTag(block);
    memcpy(Tag, block, size_t(FTagSize));
    SecureZero(block, sizeof block);
    return;
  }
  if (FMode != SYM_MODE_CCM) RaiseProvider(cperr::InvalidCipherMode, "Invalid cipher mode of operation");
  // InitializeCCM reads these sizes, so they are set first.
  SetCCMSizes(int64_t(AAD.size()), int64_t(Count));
  InitializeCCM();
  auto macBlock = [this](const uint8_t* b) {
    for (int j = 0; j < 16; ++j) FCCMMac[j] ^= b[j];
    EncBlock(FCCMMac);
  };
  // The encoded AD length (in FTail) and the AD, zero-padded to whole blocks.
  if (!AAD.empty()) {
    uint8_t block[16];
    size_t fill = FTail.size();
    memcpy(block, FTail.data(), fill);
    // With a 2-byte length and 20 bytes of data, the first block takes 14 of them and the second
    // takes 6 and ten zeros.
    for (size_t i = 0; i < AAD.size(); ++i) {
      block[fill++] = AAD[i];
      if (fill == 16) {
        macBlock(block);
        fill = 0;
      }
    }
    if (fill) {
      memset(block + fill, 0, 16 - fill);
      macBlock(block);
    }
    FTail.clear();
  }
  FAssociatedDataPhase = false;
  const int32_t q = 15 - int32_t(FNonce.size());
  uint8_t k[16], block[16];
  for (size_t i = 0; i < Count; i += 16) {
    size_t n = std::min<size_t>(16, Count - i);
    memcpy(k, FVector.data(), 16);
    EncBlock(k);
    memset(block, 0, 16);
    // CCM authenticates plaintext, so the order is the reverse of GCM's: MAC before the XOR when
    // enciphering, after it when deciphering.
    if (enc) {
      memcpy(block, Data + i, n);
      macBlock(block);
    }
    for (size_t j = 0; j < n; ++j) Data[i + j] ^= k[j];
    if (!enc) {
      memcpy(block, Data + i, n);
      macBlock(block);
    }
    IncrementCCMCounter(FVector.data(), FVector.data(), q);
  }
  memcpy(k, FCCMA0, 16);
  EncBlock(k);
  for (int j = 0; j < 16; ++j) block[j] = FCCMMac[j] ^ k[j];
  memcpy(Tag, block, size_t(FTagSize));
  SecureZero(k, sizeof k);
  SecureZero(block, sizeof block);
  FCCMADDone = FCCMADSize;
  FCCMPayloadDone = FCCMPayloadSize;
}

// IV is read and then replaced by the last ciphertext block, so consecutive calls continue one
// chain. The key is not expanded here; that must be done beforehand for the direction wanted.
void TElBuiltInSymmetricCrypto::CBCCryptInPlace(bool Encrypting, uint8_t* IV, uint8_t* Data, size_t Count) {
  const size_t B = size_t(FBlockSize);
  if (FMode != SYM_MODE_CBC || (B != 8 && B != 16) || Count % B != 0)
    RaiseProvider(cperr::InvalidCipherMode, "Invalid cipher mode of operation");
  FVector.resize(B);
  memcpy(FVector.data(), IV, B);
  if (Encrypting) EncryptCBC(Data, Data, Count);
  else DecryptCBC(Data, Data, Count);
  memcpy(IV, FVector.data(), B);
}

void TElBuiltInSymmetricCrypto::ECBCryptInPlace(bool Encrypting, uint8_t* Data, size_t Count) {
  const size_t B = size_t(FBlockSize);
  if (FMode != SYM_MODE_ECB || (B != 8 && B != 16) || Count % B != 0)
    RaiseProvider(cperr::InvalidCipherMode, "Invalid cipher mode of operation");
  if (Encrypting) EncryptECB(Data, Data, Count);
  else DecryptECB(Data, Data, Count);
}

}  // namespace ovik
