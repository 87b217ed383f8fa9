// The engine's Poly1305 on each processor path (AVX-512 and AVX2 streams,
// 64-bit scalar) against the cipher library's one-shot MAC: random and
// extreme keys and messages, fed whole and in uneven pieces.
#include <gtest/gtest.h>

#include <random>

#include "crypto/cipher/chacha20.h"
#include "crypto/engines/chacha_fast.h"
#include "hash_test_support.h"
#include "rtl/cpu.h"

namespace ovik {
namespace {

const test::CpuPath kMacPaths[] = {
    {"avx512", 1u << cfAVX512F, 0},
    {"avx2", 1u << cfAVX2, 1u << cfAVX512F},
    {"scalar", 0, (1u << cfAVX512F) | (1u << cfAVX2)},
};

TPoly1305Tag Streamed(const ByteArray& key, const ByteArray& msg, size_t piece) {
  chacha_fast::TPoly1305 mac(key.data());
  if (piece == 0) piece = msg.size() ? msg.size() : 1;
  for (size_t off = 0; off < msg.size(); off += piece) mac.Update(msg.data() + off, std::min(piece, msg.size() - off));
  TPoly1305Tag tag;
  mac.Finish(tag.data());
  return tag;
}

TEST(Poly1305Streams, EveryPathEqualsTheOneShotMac) {
  // Keys: random; r at its clamped maximum with the largest pad; r = 1.
  ByteArray maxKey(32, 0xFF), oneKey(32, 0);
  oneKey[0] = 1;
  std::vector<ByteArray> keys = {test::RandomBytes(32, 1), maxKey, oneKey};
  std::mt19937 g(7);
  std::vector<size_t> lengths = {0, 15, 16, 255, 256, 257, 511, 512, 1024 + 5, 4096};
  for (int i = 0; i < 12; ++i) lengths.push_back(g() % 4097);
  test::ForEachCpuPath(kMacPaths, [&](const char* path) {
    uint32_t seed = 0;
    for (const ByteArray& key : keys) {
      for (size_t len : lengths) {
        ++seed;
        // All-ones messages keep every limb at its largest.
        ByteArray msg = seed % 3 == 0 ? ByteArray(len, 0xFF) : test::RandomBytes(len, seed);
        TPoly1305Tag want;
        Poly1305MAC(want, key, msg);
        for (size_t piece : {size_t(0), size_t(1) + seed % 37, size_t(300), size_t(16 * 17)})
          ASSERT_EQ(Streamed(key, msg, piece), want) << path << " len " << len << " piece " << piece;
      }
    }
  });
}

}  // namespace
}  // namespace ovik
