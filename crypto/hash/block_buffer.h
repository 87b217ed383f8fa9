#pragma once
// Shared buffering of the Merkle-Damgard digests: the head of a call fills
// the context's buffer, whole blocks are compressed straight from the
// caller's memory, the tail is kept for the next call.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ovik::hash_internal {

template <size_t B, class Ctx, class Compress>
inline void BufferedUpdate(Ctx& ctx, const void* data, uint32_t length, Compress compress) noexcept {
  if (length == 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t n = length;
  ctx.Total += n;
  if (ctx.Buffered > 0) {
    size_t room = B - ctx.Buffered;
    if (n < room) {
      std::memcpy(ctx.Buffer + ctx.Buffered, p, n);
      ctx.Buffered += uint32_t(n);
      return;
    }
    std::memcpy(ctx.Buffer + ctx.Buffered, p, room);
    compress(ctx.Buffer, 1);
    ctx.Buffered = 0;
    p += room;
    n -= room;
  }
  if (n >= B) {
    compress(p, n / B);
    p += n / B * B;
    n %= B;
  }
  if (n) std::memcpy(ctx.Buffer, p, n);
  ctx.Buffered = uint32_t(n);
}

// Builds the one or two padding blocks of a 64-byte-block digest into
// scratch (128 bytes) and returns how many to compress. The 64-bit bit
// count is written big- or little-endian.
inline size_t Pad64(const uint8_t* buffer, uint32_t buffered, uint64_t total, bool bigEndian, uint8_t* scratch) noexcept {
  std::memset(scratch, 0, 128);
  if (buffered) std::memcpy(scratch, buffer, buffered);
  scratch[buffered] = 0x80;
  size_t blocks = buffered < 56 ? 1 : 2;
  uint64_t bits = total * 8;
  uint8_t* f = scratch + blocks * 64 - 8;
  for (int i = 0; i < 8; ++i) f[i] = uint8_t(bigEndian ? bits >> (56 - 8 * i) : bits >> (8 * i));
  return blocks;
}

}  // namespace ovik::hash_internal
