// Known-answer vectors of every digest, run with and without the processor
// forms, whole and in pieces that straddle block boundaries.
#include <gtest/gtest.h>

#include <algorithm>

#include "hash_test_support.h"

namespace ovik {
namespace {

using test::DigestByName;

std::string AlgOfSection(const std::string& s) {
  static const std::map<std::string, std::string> names = {
      {"SHA-1", "sha1"},         {"SHA-224", "sha224"},         {"SHA-256", "sha256"},
      {"SHA-384", "sha384"},     {"SHA-512", "sha512"},         {"SHA-512/224", "sha512-224"},
      {"SHA-512/256", "sha512-256"}, {"MD5", "md5"},            {"MD2", "md2"},
      {"RIPEMD-160", "ripemd160"}, {"SHA3-224", "sha3-224"},    {"SHA3-256", "sha3-256"},
      {"SHA3-384", "sha3-384"},  {"SHA3-512", "sha3-512"},      {"SHAKE128-32", "shake128:32"},
      {"SHAKE128-200", "shake128:200"}, {"SHAKE256-64", "shake256:64"}, {"SHAKE256-300", "shake256:300"},
      {"BLAKE2b-512", "blake2b-512"}, {"BLAKE2b-160", "blake2b-160"}, {"BLAKE2s-256", "blake2s-256"},
      {"BLAKE2s-128", "blake2s-128"}, {"CRC-32", "crc32"},      {"CRC-32C", "crc32c"}};
  return names.at(s);
}

ByteArray MessageOf(const test::VecRecord& r) {
  ByteArray m = r.Has("Ascii") ? BytesOf(r.Get("Ascii")) : r.Hex("In");
  int rep = r.Has("Repeat") ? std::stoi(r.Get("Repeat")) : 1;
  ByteArray out;
  out.reserve(m.size() * size_t(rep));
  for (int i = 0; i < rep; ++i) out.insert(out.end(), m.begin(), m.end());
  return out;
}

TEST(HashKat, AllDigestsAllForms) {
  auto recs = test::ReadVecFile("hash_kat.vec");
  ASSERT_GT(recs.size(), 400u);
  test::ForEachCpuMode([&](const char* mode) {
    for (const auto& r : recs) {
      std::string alg = AlgOfSection(r.Section);
      ByteArray msg = MessageOf(r);
      ByteArray want = r.Hex("Out");
      for (size_t piece : {size_t(0), size_t(1), size_t(17), size_t(64), size_t(200)}) {
        if (piece == 1 && msg.size() > 4096) continue;
        for (bool fast : {true, false}) {
          ASSERT_EQ(BinaryToHexLower(DigestByName(alg, msg, piece, fast)), BinaryToHexLower(want))
              << r.Section << " line " << r.Line << " piece " << piece << " fast " << fast << " " << mode;
        }
      }
    }
  });
}

TEST(HashKat, OneShotsMatchContexts) {
  for (size_t n : {0, 1, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 1000}) {
    ByteArray m = test::RandomBytes(n, uint32_t(n));
    EXPECT_EQ(test::ToBytes(HashSHA1(m.data(), uint32_t(n))), DigestByName("sha1", m));
    EXPECT_EQ(test::ToBytes(HashSHA1Bytes(m)), DigestByName("sha1", m));
    EXPECT_EQ(test::ToBytes(HashSHA224(m.data(), uint32_t(n))), DigestByName("sha224", m));
    EXPECT_EQ(test::ToBytes(HashSHA224Fast(m.data(), uint32_t(n))), DigestByName("sha224", m));
    EXPECT_EQ(test::ToBytes(HashSHA256(m.data(), uint32_t(n))), DigestByName("sha256", m));
    EXPECT_EQ(test::ToBytes(HashSHA256Fast(m.data(), uint32_t(n))), DigestByName("sha256", m));
    EXPECT_EQ(test::ToBytes(HashSHA256Bytes(m)), DigestByName("sha256", m));
    EXPECT_EQ(test::ToBytes(HashSHA384(m.data(), uint32_t(n))), DigestByName("sha384", m));
    EXPECT_EQ(test::ToBytes(HashSHA384Fast(m.data(), uint32_t(n))), DigestByName("sha384", m));
    EXPECT_EQ(test::ToBytes(HashSHA512(m.data(), uint32_t(n))), DigestByName("sha512", m));
    EXPECT_EQ(test::ToBytes(HashSHA512Fast(m.data(), uint32_t(n))), DigestByName("sha512", m));
    EXPECT_EQ(test::ToBytes(HashMD5(m.data(), uint32_t(n))), DigestByName("md5", m));
    EXPECT_EQ(test::ToBytes(HashMD5Bytes(m)), DigestByName("md5", m));
    EXPECT_EQ(test::ToBytes(HashRIPEMD160(m.data(), uint32_t(n))), DigestByName("ripemd160", m));
    EXPECT_EQ(HashSHA3(m.data(), uint32_t(n), 48), DigestByName("sha3-384", m));
  }
}

// Runs of blocks in one call, from a chained state rather than the initial
// one, give the same state on each vector compression as on the portable
// one; so do whole digests of lengths around the block and padding edges.
TEST(HashKat, SHA512BlockRunsMatchPortable) {
  const uint32_t avx2 = (1u << cfAVX2) | (1u << cfBMI1) | (1u << cfBMI2);
  const test::CpuPath paths[] = {
      {"avx512", avx2 | (1u << cfAVX512F) | (1u << cfAVX512VL), 0},
      {"avx2, intel's round", avx2, 1u << cfAVX512F, cmIntel},
      {"avx2, amd's round", avx2, 1u << cfAVX512F, cmAmd},
  };
  ByteArray m = test::RandomBytes(128 * 7, 512);
  test::ForEachCpuPath(paths, [&](const char* path) {
    for (size_t count = 0; count <= 7; ++count) {
      uint64_t want[8], got[8];
      for (int i = 0; i < 8; ++i) want[i] = got[i] = 0x0123456789abcdefULL * uint64_t(i + 1);
      SHA512CompressBlocks(want, m.data(), count);
      SHA512CompressBlocksFast(got, m.data(), count);
      EXPECT_TRUE(std::equal(want, want + 8, got)) << count << " blocks, " << path;
    }
    for (size_t n : {0, 111, 112, 127, 128, 129, 239, 240, 255, 256, 257, 896}) {
      ByteSpan part(m.data(), n);
      EXPECT_EQ(DigestByName("sha512", part, 0, true), DigestByName("sha512", part, 0, false)) << n << " " << path;
      EXPECT_EQ(DigestByName("sha384", part, 100, true), DigestByName("sha384", part, 100, false)) << n << " " << path;
    }
  });
}

// SHA-256 without the SHA extensions, with AVX2 and BMI2 and with SSSE3
// only, against the portable form: runs of blocks from a chained state, and
// SHA-256 and SHA-224 of every length from 0 to 200 bytes at odd addresses
// and of a long message fed in pieces.
TEST(HashKat, SHA256VectorPathsMatchPortable) {
  const uint32_t shani = 1u << cfSHANI, avx2 = (1u << cfAVX2) | (1u << cfBMI1) | (1u << cfBMI2);
  const test::CpuPath paths[] = {
      {"avx2 and bmi2", avx2 | (1u << cfSSSE3), shani},
      {"ssse3", 1u << cfSSSE3, shani | avx2},
  };
  const ByteArray big = test::RandomBytes(64 * 19 + 55 + 7, 256);
  test::ForEachCpuPath(paths, [&](const char* path) {
    for (size_t count = 0; count <= 5; ++count) {
      uint32_t want[8], got[8];
      for (int i = 0; i < 8; ++i) want[i] = got[i] = 0x01234567u * uint32_t(i + 3);
      SHA256CompressBlocks(want, big.data() + 1, count);
      SHA256CompressBlocksFast(got, big.data() + 1, count);
      EXPECT_TRUE(std::equal(want, want + 8, got)) << count << " blocks, " << path;
    }
    for (size_t n = 0; n <= 200; ++n) {
      ByteSpan part(big.data() + n % 8, n);
      for (const char* alg : {"sha256", "sha224"})
        ASSERT_EQ(DigestByName(alg, part, 0, true), DigestByName(alg, part, 0, false)) << alg << " " << n << " " << path;
    }
    for (size_t piece : {1, 63, 65, 500}) {
      ByteSpan part(big.data() + 3, big.size() - 7);
      EXPECT_EQ(DigestByName("sha256", part, piece, true), DigestByName("sha256", part, 0, false))
          << "pieces of " << piece << ", " << path;
    }
  });
}

// The SHA-512 family on each vector path against the portable form, on
// fresh random messages of every length from 0 to 1,100 bytes (one block,
// partial blocks, one and two padding blocks, pairs of blocks and runs of
// pairs with one over), at odd addresses; on a long message fed in pieces
// that split the pairs; on one fed in two updates split at every offset;
// and on a message of three MiB and a block over, at an odd address.
// SHA-384 and the truncated forms share the compression.
TEST(HashKat, SHA512PathsMatchPortableOnEveryLength) {
  const uint32_t avx2 = (1u << cfAVX2) | (1u << cfBMI1) | (1u << cfBMI2);
  const uint32_t avx512 = (1u << cfAVX512F) | (1u << cfAVX512VL) | (1u << cfAVX512BW) | (1u << cfAVX512IFMA);
  const test::CpuPath paths[] = {
      {"avx512", avx2 | (1u << cfAVX512F) | (1u << cfAVX512VL), 0},
      {"avx2 without avx-512, intel's round", avx2, avx512, cmIntel},
      {"avx2 without avx-512, amd's round", avx2, avx512, cmAmd},
  };
  const char* const algs[] = {"sha512", "sha384", "sha512-224", "sha512-256"};
  const ByteArray big = test::RandomBytes(128 * 21 + 77 + 7, 5120);
  const ByteArray huge = test::RandomBytes((size_t(3) << 20) + 129 + 5, 5121);
  const ByteSpan run(huge.data() + 5, huge.size() - 5);
  const ByteArray runWant = DigestByName("sha512", run, 0, false);
  test::ForEachCpuPath(paths, [&](const char* path) {
    EXPECT_EQ(DigestByName("sha512", run, 0, true), runWant) << "3 MiB + 129, " << path;
    for (size_t n = 0; n <= 1100; ++n) {
      const ByteArray m = test::RandomBytes(n + 7, uint32_t(n));
      ByteSpan part(m.data() + n % 8, n);
      for (const char* alg : algs)
        ASSERT_EQ(DigestByName(alg, part, 0, true), DigestByName(alg, part, 0, false)) << alg << " " << n << " " << path;
    }
    for (size_t off : {1, 4, 7})
      for (size_t piece : {0, 1, 129, 300, 1000}) {
        ByteSpan part(big.data() + off, big.size() - 7);
        for (const char* alg : algs)
          EXPECT_EQ(DigestByName(alg, part, piece, true), DigestByName(alg, part, 0, false))
              << alg << " at " << off << " in pieces of " << piece << ", " << path;
      }
    const ByteSpan msg(big.data() + 3, 128 * 5 + 9);
    const ByteArray want = DigestByName("sha512", msg, 0, false);
    for (size_t k = 0; k <= msg.size(); ++k) {
      TSHA512Context c;
      SHA512Initialize(c);
      SHA512UpdateFast(c, msg.data(), uint32_t(k));
      SHA512UpdateFast(c, msg.data() + k, uint32_t(msg.size() - k));
      ASSERT_EQ(test::ToBytes(SHA512FinalizeFast(c)), want) << "split at " << k << ", " << path;
    }
  });
}

}  // namespace
namespace hash_internal {
bool ShaNiUsable() noexcept;
bool Sha256VectorUsable() noexcept;
bool Sha256Avx2Usable() noexcept;
bool Sha512VectorUsable() noexcept;
bool Sha512Avx512Usable() noexcept;
}  // namespace hash_internal
namespace {

// Each vector route is taken only where the processor has every
// instruction set its kernel is compiled for: with any one of them masked
// off, the route is not taken.
TEST(HashKat, VectorRoutesNeedEveryInstructionSetTheirKernelsUse) {
  static const test::CpuRoute routes[] = {
      {"sha-1 and sha-256 on the sha extensions", hash_internal::ShaNiUsable, {cfSHANI, cfSSE41, cfSSSE3}},
      {"sha-256, ssse3 schedule", hash_internal::Sha256VectorUsable, {cfSSSE3}},
      {"sha-256, avx2", hash_internal::Sha256Avx2Usable, {cfAVX2, cfBMI1, cfBMI2}},
      {"sha-512, avx2", hash_internal::Sha512VectorUsable, {cfAVX2, cfBMI1, cfBMI2}},
      {"sha-512, avx-512", hash_internal::Sha512Avx512Usable, {cfAVX2, cfBMI1, cfBMI2, cfAVX512F, cfAVX512VL}},
  };
  test::ExpectRoutesNeedWhatTheyUse(routes);
}

// The Keccak permutation gives the same lanes with BMI as without, chained
// from a state that is not all zero, and so do the sponges at the edges of
// their rates (72, 136 and 168 bytes).
TEST(HashKat, KeccakPathsMatchPortable) {
  const test::CpuPath paths[] = {{"bmi", (1u << cfBMI1) | (1u << cfBMI2), 0}};
  ByteArray m = test::RandomBytes(600, 1600);
  auto run = [&] {
    std::vector<ByteArray> out;
    uint64_t st[25];
    for (int i = 0; i < 25; ++i) st[i] = LoadLE64(m.data() + 8 * i);
    for (int k = 0; k < 3; ++k) {
      KeccakF1600(st);
      out.emplace_back(reinterpret_cast<const uint8_t*>(st), reinterpret_cast<const uint8_t*>(st + 25));
    }
    for (size_t n : {0, 71, 72, 73, 135, 136, 137, 167, 168, 169, 271, 272, 273, 504}) {
      ByteSpan part(m.data(), n);
      for (const char* alg : {"sha3-512", "sha3-256", "shake128:400"}) out.push_back(DigestByName(alg, part, 50));
    }
    return out;
  };
  uint32_t saved = GetCpuFeatureMask();
  SetCpuFeatureMask(0);
  const auto want = run();
  SetCpuFeatureMask(saved);
  test::ForEachCpuPath(paths, [&](const char* path) { EXPECT_EQ(run(), want) << path; });
}

// Forms may be switched on one context between calls.
TEST(HashKat, MixedFormsOnOneContext) {
  ByteArray m = test::RandomBytes(1000, 7);
  TSHA256Context c;
  SHA256Initialize(c);
  SHA256Update(c, m.data(), 300);
  SHA256UpdateFast(c, m.data() + 300, 400);
  SHA256Update(c, m.data() + 700, 300);
  EXPECT_EQ(test::ToBytes(SHA256FinalizeFast(c)), DigestByName("sha256", m));
  TSHA512Context d;
  SHA384Initialize(d);
  SHA384UpdateFast(d, m.data(), 500);
  SHA384Update(d, m.data() + 500, 500);
  EXPECT_EQ(test::ToBytes(SHA384Finalize(d)), DigestByName("sha384", m));
}

// A zero-length update changes nothing, not even the byte count.
TEST(HashKat, EmptyUpdatesLeaveContextsAlone) {
  TSHA1Context a, b;
  SHA1Initialize(a);
  SHA1Update(a, "abc", 3);
  b = a;
  SHA1Update(a, "", 0);
  EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
  TMD5Context c, d;
  MD5Initialize(c);
  MD5Update(c, "x", 1);
  d = c;
  MD5Update(c, nullptr, 0);
  EXPECT_EQ(0, std::memcmp(&c, &d, sizeof c));
}

// Bit lengths beyond 32 bits: a context whose byte count is past 4 GiB (set
// directly, the state is whatever it is) pads with the full 64-bit count.
TEST(HashKat, LengthFieldAbove32Bits) {
  TSHA256Context c;
  SHA256Initialize(c);
  c.Total = 0x123456789ull;
  TSHA256Context d = c;
  SHA256Finalize(c);
  // Same state, count differing only above bit 32 of the bit length.
  d.Total = 0x023456789ull;
  SHA256Finalize(d);
  EXPECT_NE(0, std::memcmp(c.State, d.State, sizeof c.State));
  TMD5Context m;
  MD5Initialize(m);
  m.Total = uint64_t(1) << 29;  // 512 MiB: bit length 2^32
  TMD5Context m2 = m;
  m2.Total = 0;
  MD5Finalize(m);
  MD5Finalize(m2);
  EXPECT_NE(0, std::memcmp(m.State, m2.State, sizeof m.State));
}

TEST(HashKat, SHA3ContextReusableAfterFinalize) {
  TSHA3Context c;
  SHA3Initialize(c, 32);
  SHA3Update(c, "garbage", 7);
  SHA3Finalize(c);
  SHA3Update(c, "abc", 3);
  EXPECT_EQ(SHA3Finalize(c), DigestByName("sha3-256", BytesOf("abc")));
  SHA3Initialize(c, 16);
  SHA3Update(c, "first", 5);
  SHAKEFinalize(c, 500);
  SHA3Update(c, "abc", 3);
  EXPECT_EQ(SHAKEFinalize(c, 40), DigestByName("shake128:40", BytesOf("abc")));
  // A prefix of a longer output equals the shorter output; length 0 is empty.
  ByteArray longOut = DigestByName("shake256:400", BytesOf("abc"));
  EXPECT_EQ(ByteArray(longOut.begin(), longOut.begin() + 137), DigestByName("shake256:137", BytesOf("abc")));
  EXPECT_TRUE(DigestByName("shake256:0", BytesOf("abc")).empty());
}

TEST(HashKat, CrcCheckValuesAndChaining) {
  const char* d = "123456789";
  EXPECT_EQ(CRC32Update(d, 9, 0xFFFFFFFFu) ^ 0xFFFFFFFFu, 0xCBF43926u);
  EXPECT_EQ(CRC32Update(d, 9, 0), 0x2DFD2D88u);  // register from a zero start
  test::ForEachCpuMode([&](const char* mode) {
    EXPECT_EQ(CRC32CUpdate(d, 9, 0), 0xE3069283u) << mode;
    EXPECT_EQ(CRC32CUpdateFast(d, 9, 0), 0xE3069283u) << mode;
    EXPECT_EQ(CRC32CUpdateFast(d + 4, 5, CRC32CUpdateFast(d, 4, 0)), 0xE3069283u) << mode;
  });
  EXPECT_EQ(CRC32Update(d + 3, 6, CRC32Update(d, 3, 0xFFFFFFFFu)) ^ 0xFFFFFFFFu, 0xCBF43926u);
  EXPECT_EQ(CRC32Update(d, 0, 5u), 5u);
  EXPECT_EQ(CRC32CUpdate(d, -1, 5u), 5u);
  // Unaligned starts and every tail length of the processor form.
  ByteArray m = test::RandomBytes(100, 3);
  for (int off = 0; off < 9; ++off)
    for (int len = 0; len < 40; ++len)
      ASSERT_EQ(CRC32CUpdateFast(m.data() + off, len, 0), CRC32CUpdate(m.data() + off, len, 0));
}

TEST(HashKat, MD2PadsWholeBlockWithSixteens) {
  // 16 bytes: the padding is a whole block of 0x10 bytes.
  ByteArray m(16, 'a');
  TMD2Context c;
  MD2Initialize(c);
  MD2Update(c, m.data(), 16);
  TMD2Context manual = c;
  EXPECT_EQ(c.Buffered, 0u);
  ByteArray pad(16, 16);
  MD2Update(manual, pad.data(), 16);
  uint8_t sum[16];
  std::memcpy(sum, manual.Checksum, 16);
  MD2Update(manual, sum, 16);
  EXPECT_EQ(test::ToBytes(MD2Finalize(c)), ByteArray(manual.X, manual.X + 16));
}

}  // namespace
}  // namespace ovik
