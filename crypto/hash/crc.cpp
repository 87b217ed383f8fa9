/*
 * Computes two reflected CRC-32 variants by table, and the Castagnoli one also with the
 * processor's CRC32 instruction. The tables are built at compile time, so there is no start-up
 * order and no shared mutable state. The public functions turn away empty or null input and apply
 * the inversion convention, while the inner loops work on the raw register.
 */
#include "crypto/hash/crc.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "rtl/cpu.h"

#if defined(__x86_64__)
#include "rtl/intrinsics.h"
#define OVIK_X86_64 1
#endif

namespace ovik {

namespace {

// Eight tables each, so that the loop takes eight bytes per step.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeTables(uint32_t poly) {
  std::array<std::array<uint32_t, 256>, 8> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? poly : 0);
    t[0][i] = c;
  }
  // t[k][i] is the CRC of byte i followed by k zero bytes. This pass reads t[0] at arbitrary
  // indexes, so that table must be complete first.
  for (uint32_t i = 0; i < 256; ++i)
    for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}
alignas(64) constexpr auto kCrc32 = MakeTables(0xEDB88320u);
alignas(64) constexpr auto kCrc32C = MakeTables(0x82F63B78u);
static_assert(kCrc32C[0][1] == 0xF26B8303u);

uint32_t Run(const std::array<std::array<uint32_t, 256>, 8>& t, const uint8_t* p, size_t n, uint32_t c) {
  for (; n >= 8; n -= 8, p += 8) {
    uint32_t lo = c ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    // The first byte has seven more behind it in this step, hence t[7]; the last has none and uses
    // t[0].
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
        t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; n; --n, ++p) c = (c >> 8) ^ t[0][(c ^ *p) & 0xFF];
  return c;
}

#ifdef OVIK_X86_64
__attribute__((target("sse4.2")))
uint32_t RunHw(const uint8_t* p, size_t n, uint32_t c) {
  while (n && (reinterpret_cast<uintptr_t>(p) & 7)) {
    c = _mm_crc32_u8(c, *p++);
    --n;
  }
  uint64_t c64 = c;
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    c64 = _mm_crc32_u64(c64, v);
  }
  c = uint32_t(c64);
  if (n >= 4) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    c = _mm_crc32_u32(c, v);
    p += 4;
    n -= 4;
  }
  for (; n; --n) c = _mm_crc32_u8(c, *p++);
  return c;
}
#endif

}  // namespace

uint32_t CRC32Update(const void* data, int32_t length, uint32_t crc) noexcept {
  if (length <= 0 || !data) return crc;
  return Run(kCrc32, static_cast<const uint8_t*>(data), size_t(length), crc);
}

uint32_t CRC32CUpdate(const void* data, int32_t length, uint32_t crc) noexcept {
  if (length <= 0 || !data) return crc;
  return ~Run(kCrc32C, static_cast<const uint8_t*>(data), size_t(length), ~crc);
}

uint32_t CRC32CUpdateFast(const void* data, int32_t length, uint32_t crc) noexcept {
  if (length <= 0 || !data) return crc;
#ifdef OVIK_X86_64
  // Same inversion as the table version, so both can take turns on the pieces of one message.
  if (CpuHas(cfSSE42)) return ~RunHw(static_cast<const uint8_t*>(data), size_t(length), ~crc);
#endif
  return CRC32CUpdate(data, length, crc);
}

}  // namespace ovik
