#include "crypto/hash/umac.h"

#include <cstring>

#include "crypto/engines/sym_key.h"
#include "rtl/exceptions.h"

namespace ovik {

namespace {

using u128 = unsigned __int128;

constexpr uint64_t kP64 = 0xFFFFFFFFFFFFFFC5ull;  // 2^64 - 59
constexpr uint64_t kMaxWord64 = 0xFFFFFFFF00000000ull;
constexpr uint64_t kP36 = (uint64_t(1) << 36) - 5;

// KDF: AES-128 in counter mode with the index in the first 8 bytes.
ByteArray Kdf(TElBuiltInSymmetricCrypto& aes, uint64_t index, size_t n) {
  ByteArray out((n + 15) / 16 * 16);
  for (size_t i = 0; i * 16 < n; ++i) {
    StoreBE64(out.data() + 16 * i, index);
    StoreBE64(out.data() + 16 * i + 8, i + 1);
  }
  aes.ECBCryptInPlace(true, out.data(), out.size());
  out.resize(n);
  return out;
}

// y * k + m modulo 2^64 - 59, with k below 2^57.
uint64_t PolyStep64(uint64_t y, uint64_t k, uint64_t m) {
  u128 t = u128(y) * k;
  uint64_t lo = uint64_t(t), hi = uint64_t(t >> 64);
  u128 s = u128(lo) + u128(hi) * 59 + m;  // below 2^66
  uint64_t r = uint64_t(s) ;
  uint64_t c = uint64_t(s >> 64);
  u128 s2 = u128(r) + u128(c) * 59;
  r = uint64_t(s2);
  r += uint64_t(s2 >> 64) * 59;
  // r < 2^64; one conditional subtraction leaves it below p.
  uint64_t ge = 0 - uint64_t(r >= kP64);
  return r - (kP64 & ge);
}

uint64_t Poly64(uint64_t y, uint64_t k, uint64_t m) {
  if (m >= kMaxWord64) {
    y = PolyStep64(y, k, kP64 - 1);
    return PolyStep64(y, k, m - 59);
  }
  return PolyStep64(y, k, m);
}

// 128-bit values as (hi, lo) pairs; p = 2^128 - 159.
struct U128 {
  uint64_t Hi, Lo;
};

// r = (y * k + m) mod p, k below 2^121.
U128 PolyStep128(U128 y, U128 k, U128 m) {
  // 256-bit product in four limbs.
  u128 a = u128(y.Lo) * k.Lo, b = u128(y.Lo) * k.Hi, c = u128(y.Hi) * k.Lo, d = u128(y.Hi) * k.Hi;
  uint64_t l0 = uint64_t(a);
  u128 mid = (a >> 64) + uint64_t(b) + uint64_t(c);
  uint64_t l1 = uint64_t(mid);
  u128 high = (mid >> 64) + (b >> 64) + (c >> 64) + d;  // limbs 2 and 3
  uint64_t l2 = uint64_t(high), l3 = uint64_t(high >> 64);
  // Fold limbs 2..3 times 159 into the low 128 bits, then add m.
  u128 f0 = u128(l0) + u128(l2) * 159 + m.Lo;
  u128 f1 = u128(l1) + u128(l3) * 159 + m.Hi + (f0 >> 64);
  uint64_t r0 = uint64_t(f0), r1 = uint64_t(f1), carry = uint64_t(f1 >> 64);
  // Fold what spilled past 2^128 (a small number) once more.
  u128 g0 = u128(r0) + u128(carry) * 159;
  u128 g1 = u128(r1) + (g0 >> 64);
  r0 = uint64_t(g0);
  r1 = uint64_t(g1);
  r0 += uint64_t(g1 >> 64) * 159;  // cannot carry again in practice: the sum above is tiny
  // Conditional subtraction of p: r >= p exactly when r + 159 carries out.
  u128 t0 = u128(r0) + 159;
  u128 t1 = u128(r1) + (t0 >> 64);
  uint64_t ge = 0 - uint64_t(t1 >> 64);
  return U128{(r1 & ~ge) | (uint64_t(t1) & ge), (r0 & ~ge) | (uint64_t(t0) & ge)};
}

U128 Poly128(U128 y, U128 k, U128 m) {
  // maxwordrange 2^128 - 2^96: every word whose top 32 bits are all ones.
  if ((m.Hi >> 32) == 0xFFFFFFFFu) {
    y = PolyStep128(y, k, U128{0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFF60ull});  // p - 1
    u128 lo = u128(m.Lo) - 159;
    return PolyStep128(y, k, U128{m.Hi - uint64_t((lo >> 64) & 1), uint64_t(lo)});
  }
  return PolyStep128(y, k, m);
}

// NH over a chunk already padded to a multiple of 32 bytes; message words
// little-endian (the RFC's endian swap), key words big-endian.
uint64_t NH(const uint32_t* key, const uint8_t* m, size_t len) {
  uint64_t y = 0;
  for (size_t i = 0; i < len / 4; i += 8) {
    uint32_t w[8];
    for (int j = 0; j < 8; ++j) w[j] = LoadLE32(m + 4 * (i + j)) + key[i + j];
    y += uint64_t(w[0]) * w[4] + uint64_t(w[1]) * w[5] + uint64_t(w[2]) * w[6] + uint64_t(w[3]) * w[7];
  }
  return y;
}

}  // namespace

TElUMAC::TElUMAC(ByteSpan key, int32_t tagLength) : FTagLength(tagLength) {
  if (key.size() != 16) throw EArgumentError("UMAC key must be 16 bytes");
  if (tagLength != 4 && tagLength != 8 && tagLength != 12 && tagLength != 16)
    throw EArgumentError("UMAC tag length must be 4, 8, 12 or 16 bytes");
  FIters = tagLength / 4;
  FKey.assign(key.begin(), key.end());
  TElKeyedAESEngine aes = MakeKeyedAESEngine(key, SYM_MODE_ECB, true);
  ByteArray l1 = Kdf(*aes.Engine, 1, 1024 + size_t(FIters - 1) * 16);
  ByteArray l2 = Kdf(*aes.Engine, 2, size_t(FIters) * 24);
  ByteArray l31 = Kdf(*aes.Engine, 3, size_t(FIters) * 64);
  ByteArray l32 = Kdf(*aes.Engine, 4, size_t(FIters) * 4);
  FL1Key.resize(l1.size() / 4);
  for (size_t i = 0; i < FL1Key.size(); ++i) FL1Key[i] = LoadBE32(l1.data() + 4 * i);
  for (int i = 0; i < FIters; ++i) {
    const uint8_t* k2 = l2.data() + 24 * i;
    FK64[i] = LoadBE64(k2) & 0x01FFFFFF01FFFFFFull;
    FK128Hi[i] = LoadBE64(k2 + 8) & 0x01FFFFFF01FFFFFFull;
    FK128Lo[i] = LoadBE64(k2 + 16) & 0x01FFFFFF01FFFFFFull;
    for (int j = 0; j < 8; ++j) FL3Key1[i][j] = LoadBE64(l31.data() + 64 * i + 8 * j) % kP36;
    FL3Key2[i] = LoadBE32(l32.data() + 4 * i);
  }
  for (ByteArray* b : {&l1, &l2, &l31, &l32}) SecureZero(b->data(), b->size());
  Reset();
}

TElUMAC::~TElUMAC() {
  SecureZero(FKey.data(), FKey.size());
  SecureZero(FL1Key.data(), FL1Key.size() * 4);
  SecureZero(FK64, sizeof FK64);
  SecureZero(FK128Hi, sizeof FK128Hi);
  SecureZero(FK128Lo, sizeof FK128Lo);
  SecureZero(FL3Key1, sizeof FL3Key1);
  SecureZero(FL3Key2, sizeof FL3Key2);
  SecureZero(FBuffer, sizeof FBuffer);
}

void TElUMAC::Reset() noexcept {
  for (auto& l : FLanes) l = Lane{};
  FBuffered = 0;
  FTotal = 0;
  FChunks = 0;
}

// One L1 output into the L2 polynomial: the first 2^17 bytes of L1 output
// (16384 words) go through the 64-bit polynomial, the rest as 16-byte words
// through the 128-bit one, which starts from the 64-bit result.
void TElUMAC::FeedL2(Lane& lane, int iter, uint64_t nh) {
  if (FChunks == 1) lane.FirstNH = nh;
  if (FChunks <= 16384) {
    lane.Y64 = Poly64(lane.Y64, FK64[iter], nh);
    if (FChunks == 16384) {
      U128 y = Poly128(U128{0, 1}, U128{FK128Hi[iter], FK128Lo[iter]}, U128{0, lane.Y64});
      lane.Y128Hi = y.Hi;
      lane.Y128Lo = y.Lo;
    }
    return;
  }
  if (!lane.HasHalf) {
    lane.Half = nh;
    lane.HasHalf = true;
    return;
  }
  U128 y = Poly128(U128{lane.Y128Hi, lane.Y128Lo}, U128{FK128Hi[iter], FK128Lo[iter]}, U128{lane.Half, nh});
  lane.Y128Hi = y.Hi;
  lane.Y128Lo = y.Lo;
  lane.HasHalf = false;
}

void TElUMAC::Chunk(const uint8_t* data, size_t length) {
  uint8_t padded[1024];
  size_t plen = length == 0 ? 32 : (length + 31) / 32 * 32;
  std::memcpy(padded, data, length);
  std::memset(padded + length, 0, plen - length);
  ++FChunks;
  for (int i = 0; i < FIters; ++i) {
    uint64_t nh = NH(FL1Key.data() + 4 * i, padded, plen) + uint64_t(length) * 8;
    FeedL2(FLanes[i], i, nh);
  }
}

void TElUMAC::Update(const void* data, size_t length) noexcept {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  FTotal += length;
  while (length) {
    // A full chunk is hashed once more data follows; the last chunk is
    // hashed at Finish.
    if (FBuffered == 1024) {
      Chunk(FBuffer, 1024);
      FBuffered = 0;
    }
    if (FBuffered == 0 && length > 1024) {
      Chunk(p, 1024);
      p += 1024;
      length -= 1024;
      continue;
    }
    size_t n = std::min(length, 1024 - FBuffered);
    std::memcpy(FBuffer + FBuffered, p, n);
    FBuffered += n;
    p += n;
    length -= n;
  }
}

ByteArray TElUMAC::Finish(ByteSpan nonce) {
  if (nonce.empty() || nonce.size() > 16) throw EArgumentError("UMAC nonce must be 1 to 16 bytes");
  Chunk(FBuffer, FBuffered);
  FBuffered = 0;
  ByteArray tag(static_cast<size_t>(FTagLength));
  for (int i = 0; i < FIters; ++i) {
    Lane& lane = FLanes[i];
    uint8_t b[16] = {};
    if (FTotal <= 1024) {
      StoreBE64(b + 8, lane.FirstNH);  // short messages skip L2
    } else if (FChunks <= 16384) {
      StoreBE64(b + 8, lane.Y64);
    } else {
      // Close M_2 with 0x80 and zeros to a 16-byte word.
      U128 last = lane.HasHalf ? U128{lane.Half, 0x8000000000000000ull} : U128{0x8000000000000000ull, 0};
      U128 y = Poly128(U128{lane.Y128Hi, lane.Y128Lo}, U128{FK128Hi[i], FK128Lo[i]}, last);
      StoreBE64(b, y.Hi);
      StoreBE64(b + 8, y.Lo);
    }
    uint64_t y = 0;
    for (int j = 0; j < 8; ++j) y = (y + uint64_t(LoadBE16(b + 2 * j)) * FL3Key1[i][j]) % kP36;
    StoreBE32(tag.data() + 4 * i, uint32_t(y) ^ FL3Key2[i]);
  }
  // Pad: AES under KDF(K, 0, 16) of the nonce with its low bits cleared for
  // the 4 and 8-byte tags, which take one slice of the block.
  TElKeyedAESEngine aes = MakeKeyedAESEngine(FKey, SYM_MODE_ECB, true);
  ByteArray pkey = Kdf(*aes.Engine, 0, 16);
  TElKeyedAESEngine pad = MakeKeyedAESEngine(pkey, SYM_MODE_ECB, true);
  SecureZero(pkey.data(), pkey.size());
  uint8_t block[16] = {};
  std::memcpy(block, nonce.data(), nonce.size());
  size_t index = 0;
  if (FTagLength == 4 || FTagLength == 8) {
    uint8_t mask = FTagLength == 4 ? 3 : 1;
    index = block[nonce.size() - 1] & mask;
    block[nonce.size() - 1] &= uint8_t(~mask);
  }
  pad.Engine->ECBCryptInPlace(true, block, 16);
  for (int32_t j = 0; j < FTagLength; ++j) tag[size_t(j)] ^= block[index * size_t(FTagLength) + size_t(j)];
  return tag;
}

}  // namespace ovik
