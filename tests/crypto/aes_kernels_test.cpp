// The AES counter-mode and GCM kernels on each processor path against a plain
// reference: the table AES block by block, counters stepped one at a time,
// GHASH by the bitwise multiply of the GCM definition. Counters start just
// below a carry out of the last word so that runs cross it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "crypto/cipher/aes.h"
#include "crypto/engines/aes_engine.h"
#include "crypto/engines/ghash.h"
#include "engine_test_support.h"
#include "rtl/cpu.h"

namespace ovik {
namespace {

using enginetest::EngineRun;
using enginetest::RunEngine;

// Kernel paths by the features they need; each masks off the wider ones.
const test::CpuPath kPaths[] = {
    {"vaes", (1u << cfVAES) | (1u << cfVPCLMUL) | (1u << cfAVX512F) | (1u << cfAVX512BW), 0},
    {"vaes on 256-bit registers", (1u << cfVAES) | (1u << cfVPCLMUL) | (1u << cfAVX2),
     (1u << cfAVX512F) | (1u << cfAVX512BW) | (1u << cfAVX512VL)},
    {"aes-ni", (1u << cfAESNI) | (1u << cfPCLMUL), (1u << cfVAES) | (1u << cfVPCLMUL)},
};

// Both kernel comparison tests and the engine comparison go through this one list, so a new kernel
// path added to kPaths is picked up by them together. The body gets the path's name, which belongs
// in its failure messages.
template <class F>
void ForEachKernelPath(F body) {
  test::ForEachCpuPath(kPaths, body);
}

}  // namespace
namespace aes_internal {
// Declared in its own named namespace, with the unnamed one closed around it. Inside the unnamed
// namespace this would name a different function with internal linkage, and the route table below
// could not link to the library's.
bool AesNiUsable() noexcept;
}  // namespace aes_internal
namespace {

// Each processor route of AES and GHASH is taken only where the processor
// has every instruction set its kernels are compiled for.
TEST(AesKernels, RoutesNeedEveryInstructionSetTheirKernelsUse) {
  // Each row pairs a route's predicate with the features its kernels are compiled for. When a
  // kernel starts using another instruction set, add it to the row here. The wide rows list
  // cfAESNI and cfPCLMUL next to the vector forms, so VAES alone is not enough to take them.
  static const test::CpuRoute routes[] = {
      {"aes-ni engine and block forms", AESNISupported, {cfAESNI, cfSSSE3, cfSSE41}},
      {"aes-ni runs of blocks", aes_internal::AesNiUsable, {cfAESNI, cfSSSE3, cfSSE41}},
      {"ghash on pclmul", ghash::ClmulAvailable, {cfPCLMUL, cfSSSE3, cfSSE41}},
      {"vaes on 256-bit registers", aesni_engine::Vaes256Usable, {cfVAES, cfVPCLMUL, cfAVX2, cfAESNI, cfPCLMUL}},
      {"vaes", aesni_engine::VaesUsable,
       {cfVAES, cfVPCLMUL, cfAVX512F, cfAVX512BW, cfAVX512VL, cfAESNI, cfPCLMUL}},
  };
  test::ExpectRoutesNeedWhatTheyUse(routes);
}

// One expanded key of any AES size. Only the record that matches KeyLen is filled, so every
// accessor picks by KeyLen again. A length other than 16 or 24 is handled as a 32-byte key.
struct Schedule {
  TAESKeySchedule128 K128;
  TAESKeySchedule192 K192;
  TAESKeySchedule256 K256;
  size_t KeyLen;
  explicit Schedule(const ByteArray& key) : KeyLen(key.size()) {
    if (KeyLen == 16) AESExpandKey128(key.data(), K128);
    else if (KeyLen == 24) AESExpandKey192(key.data(), K192);
    else AESExpandKey256(key.data(), K256);
  }
  // The flat words go to the kernels together with Rounds(), which tells them how many round keys
  // to read: 10 rounds take 11 round keys, or 44 words, and 14 rounds take 60.
  const uint32_t* Words() const { return KeyLen == 16 ? K128.W : KeyLen == 24 ? K192.W : K256.W; }
  int Rounds() const { return KeyLen == 16 ? 10 : KeyLen == 24 ? 12 : 14; }
  // Encrypts b in place: the block is split into four words, the block routine replaces them, and
  // they are stored back.
  void Encrypt(uint8_t b[16]) const {
    uint32_t w0, w1, w2, w3;
    AESBlockToWords(b, w0, w1, w2, w3);
    if (KeyLen == 16) AESEncrypt128(w0, w1, w2, w3, K128);
    else if (KeyLen == 24) AESEncrypt192(w0, w1, w2, w3, K192);
    else AESEncrypt256(w0, w1, w2, w3, K256);
    AESWordsToBlock(w0, w1, w2, w3, b);
  }
};

// Adds one to a big-endian counter. The carry moves to the next byte only when a byte wraps to
// zero. With inc32 it stops at byte 12, so a tail of FF FF FF FF becomes zeros and byte 11 stays
// as it was; without inc32, byte 11 goes up by one.
void Step(uint8_t ctr[16], bool inc32) {
  for (int i = 15; i >= (inc32 ? 12 : 0); --i)
    if (++ctr[i] != 0) break;
}

// The counter is encrypted first and stepped afterwards, so ctr ends at start plus the number of
// blocks, which the tests compare with the kernel's counter. The input must be whole blocks, since
// the inner loop takes 16 bytes at each offset. Empty input leaves ctr alone.
ByteArray ReferenceCtr(const Schedule& s, uint8_t ctr[16], bool inc32, const ByteArray& in) {
  ByteArray out(in.size());
  for (size_t off = 0; off < in.size(); off += 16) {
    uint8_t k[16];
    memcpy(k, ctr, 16);
    s.Encrypt(k);
    for (size_t i = 0; i < 16; ++i) out[off + i] = in[off + i] ^ k[i];
    Step(ctr, inc32);
  }
  return out;
}

// X := X * Y in GF(2^128) with the bit order of GCM.
void GfMul(uint8_t x[16], const uint8_t y[16]) {
  // Shift and add: z collects the result, while v runs through y times successive powers of x.
  uint8_t z[16] = {}, v[16];
  memcpy(v, y, 16);
  for (int i = 0; i < 128; ++i) {
    // Bit 0 is the top bit of byte 0, so i = 0 tests x[0] >> 7 and i = 9 tests x[1] >> 6.
    if (x[i / 8] >> (7 - i % 8) & 1)
      for (int j = 0; j < 16; ++j) z[j] ^= v[j];
    // Read before the shift drops it. This bit is the coefficient of x^127; one more step makes it
    // x^128, which reduces to 1 + x + x^2 + x^7, or 0xE1 in the first byte.
    bool lsb = v[15] & 1;
    // Runs from the last byte down so that v[j - 1] still holds its old value when its low bit
    // moves into v[j].
    for (int j = 15; j > 0; --j) v[j] = uint8_t(v[j] >> 1 | v[j - 1] << 7);
    v[0] >>= 1;
    if (lsb) v[0] ^= 0xE1;
  }
  // Written only now because each of the 128 turns still reads x.
  memcpy(x, z, 16);
}

// Counter values: random, and just below carries out of 32, 64 and 128 bits.
std::vector<ByteArray> Counters(uint32_t seed) {
  std::vector<ByteArray> r;
  ByteArray c = test::RandomBytes(16, seed);
  r.push_back(c);
  // With the last byte at F0, blocks 0 to 15 use F0 to FF and block 16 is the first to use a
  // carried counter. A run of 16 blocks therefore shows the carry only in the returned counter,
  // and a run of 17 also in the output.
  for (int from : {12, 8, 0}) {
    ByteArray w = c;
    for (int i = from; i < 16; ++i) w[i] = 0xFF;
    w[15] = 0xF0;
    r.push_back(w);
  }
  return r;
}

// Block counts around the run widths of the kernels, and random ones up to 4096 bytes.
std::vector<size_t> BlockCounts(uint32_t seed) {
  // Zero checks that an empty run changes nothing, and 256 blocks are the 4096 bytes of the upper
  // limit.
  std::vector<size_t> r = {0, 1, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 48, 256};
  std::mt19937 g(seed);
  // The remainder lies between 0 and 256. The generator is seeded, so a failing count comes back
  // on the next run.
  for (int i = 0; i < 6; ++i) r.push_back(g() % 257);
  return r;
}

TEST(AesKernels, CounterModeEqualsTheReferenceAcrossCarries) {
  ForEachKernelPath([](const char* path) {
    for (size_t keyLen : {16, 24, 32}) {
      Schedule s(test::RandomBytes(keyLen, uint32_t(keyLen)));
      uint32_t seed = uint32_t(keyLen) * 100;
      for (const ByteArray& start : Counters(seed)) {
        for (bool inc32 : {false, true}) {
          // The range expression is evaluated once per pass, so the block counts of one pass share
          // a seed, and their inputs are drawn from it.
          for (size_t blocks : BlockCounts(++seed)) {
            ByteArray in = test::RandomBytes(16 * blocks, seed);
            uint8_t want[16], got[16];
            memcpy(want, start.data(), 16);
            memcpy(got, start.data(), 16);
            ByteArray expected = ReferenceCtr(s, want, inc32, in);
            ByteArray out(in.size());
            // Input and output are separate buffers here; the GCM test below covers the in-place
            // call.
            aesni_engine::CTR(s.Words(), s.Rounds(), got, inc32, in.data(), out.data(), blocks);
            ASSERT_EQ(out, expected) << path << " key " << keyLen << " blocks " << blocks << " inc32 " << inc32
                                     << " start " << BinaryToHex(start);
            // Copied into byte arrays because comparing the raw arrays would compare their
            // addresses.
            ASSERT_EQ(ByteArray(got, got + 16), ByteArray(want, want + 16)) << path << " counter after " << blocks;
          }
        }
      }
    }
  });
}

TEST(AesKernels, GcmPassEqualsTheReferenceAcrossTheWrap) {
  ForEachKernelPath([](const char* path) {
    for (size_t keyLen : {16, 24, 32}) {
      Schedule s(test::RandomBytes(keyLen, uint32_t(keyLen) + 7));
      // The hash key of GCM is the encryption of an all-zero block.
      uint8_t h[16] = {};
      s.Encrypt(h);
      const uint64_t H[2] = {LoadBE64(h), LoadBE64(h + 8)};
      alignas(16) uint8_t powers[8][16];
      ghash::ClmulInit(H, powers);
      uint32_t seed = uint32_t(keyLen) * 1000;
      for (const ByteArray& start : Counters(seed)) {
        for (bool encrypting : {true, false}) {
          for (size_t blocks : BlockCounts(++seed)) {
            ByteArray in = test::RandomBytes(16 * blocks, seed);
            // A random starting accumulator stands for a hash already under way, so a kernel that
            // ignored the incoming value would fail.
            ByteArray acc0 = test::RandomBytes(16, seed + 1);
            uint8_t want[16], got[16];
            memcpy(want, start.data(), 16);
            memcpy(got, start.data(), 16);
            // GCM steps only the last 32 bits of its counter, hence the fixed true.
            ByteArray expected = ReferenceCtr(s, want, true, in);
            // GHASH runs over the ciphertext in both directions: the output when encrypting, the
            // input when decrypting. An in-place kernel has to hash the input before overwriting
            // it when it decrypts.
            const ByteArray& cipher = encrypting ? expected : in;
            uint8_t wantAcc[16];
            memcpy(wantAcc, acc0.data(), 16);
            for (size_t b = 0; b < blocks; ++b) {
              for (int i = 0; i < 16; ++i) wantAcc[i] ^= cipher[16 * b + i];
              GfMul(wantAcc, h);
            }
            uint64_t acc[2] = {LoadBE64(acc0.data()), LoadBE64(acc0.data() + 8)};
            // In place, as the engine runs it.
            ByteArray out = in;
            aesni_engine::GCM(s.Words(), s.Rounds(), got, acc, powers, encrypting, out.data(), out.data(), blocks);
            uint8_t gotAcc[16];
            StoreBE64(gotAcc, acc[0]);
            StoreBE64(gotAcc + 8, acc[1]);
            std::string where = std::string(path) + " key " + std::to_string(keyLen) + " blocks " +
                                std::to_string(blocks) + " start " + BinaryToHex(start) + (encrypting ? " enc" : " dec");
            ASSERT_EQ(out, expected) << where;
            ASSERT_EQ(ByteArray(gotAcc, gotAcc + 16), ByteArray(wantAcc, wantAcc + 16)) << where;
            ASSERT_EQ(ByteArray(got, got + 16), ByteArray(want, want + 16)) << where;
          }
        }
      }
    }
  });
}

// Whole engines: every kernel path and the table engine give the same
// ciphertexts and tags for messages fed in pieces of any size.
TEST(AesKernels, EnginesAgreeOnEveryPath) {
  for (uint32_t seed = 1; seed < 25; ++seed) {
    // The algorithm number and the key length move together: 0x7005 with 16 bytes, 0x7006 with 24
    // and 0x7007 with 32.
    int32_t alg = 0x7005 + int32_t(seed % 3);
    ByteArray key = test::RandomBytes(16 + 8 * (seed % 3), seed);
    size_t len = std::mt19937(seed)() % 4097;
    // Zero for every fourth seed, otherwise an uneven piece size: 30 for seed 1, 668 for seed 23.
    size_t split = seed % 4 == 0 ? 0 : seed * 29 % 700 + 1;
    ByteArray pt = test::RandomBytes(len, seed + 1);
    ByteArray iv = test::RandomBytes(16, seed + 2);
    // Odd seeds fill the last 8 or 16 bytes with FF, so the carry comes right after the first
    // block: seed 1 fills 8 bytes, seed 3 the whole IV.
    if (seed % 2) memset(iv.data() + 16 - 4 * (seed % 4 + 1), 0xFF, 4 * (seed % 4 + 1));
    EngineRun ctr{alg, SYM_MODE_CTR, key, iv};
    EngineRun gcm{alg, SYM_MODE_GCM, key, {}};
    // Seeds divisible by three get a 20-byte nonce. Only a 12-byte nonce is used directly in the
    // first counter block; other lengths are put through GHASH first.
    gcm.Nonce = test::RandomBytes(seed % 3 ? 12 : 20, seed + 3);
    gcm.AAD = test::RandomBytes(seed * 11 % 90, seed + 4);
    uint32_t saved = GetCpuFeatureMask();
    // The expected results are made with every feature masked off. The saved mask goes back before
    // the path loop, which would otherwise start from an empty one.
    SetCpuFeatureMask(0);
    ByteArray wantCtr = RunEngine(ctr, true, pt, split), wantGcm = RunEngine(gcm, true, pt, split);
    SetCpuFeatureMask(saved);
    ForEachKernelPath([&](const char* path) {
      EXPECT_EQ(RunEngine(ctr, true, pt, split), wantCtr) << path << " seed " << seed;
      EXPECT_EQ(RunEngine(gcm, true, pt, split), wantGcm) << path << " seed " << seed;
      // Starts as true so that the check below also proves that the run wrote the flag.
      bool failed = true;
      EXPECT_EQ(RunEngine(gcm, false, wantGcm, split, &failed), pt) << path << " seed " << seed;
      EXPECT_FALSE(failed);
    });
  }
}

// AES-GCM tags made by Python's cryptography (text byte i is 7 i + 1) on
// every path, the portable GHASH with and without AES-NI among them: 96-bit,
// shorter and longer nonces, AD alone, partial blocks, the eight-block runs.
TEST(AesKernels, GcmKnownAnswersOnEveryPath) {
  // Text is a length, as the bytes come from a formula. No ciphertext is stored: the tag is
  // computed over it, so wrong ciphertext shows up as a wrong tag.
  struct Case {
    const char *Key, *Nonce, *AAD;
    size_t Text;
    const char* Tag;
  };
  const Case cases[] = {
      {"e512e82956cb2dd1fe78ee4471d613ef", "3e7b83798417cc2bb16879d2", "", 0, "d4c667635c417de5defd325d8656c264"},
      {"2ce1dc6259ca9b4a8433e5c91ca58a81", "b5786cfe01a1cc5465c1de62", "4de222274ee9f43f1eb0f3f915834b6db15b1682", 60,
       "d3a5db52532deea6ab6a0b662dd8f9b9"},
      {"dee82a06b9afed5c30fdcc959943597613522281452f9c22",
       "25e29eea5402cb4eefb318546fcfb2a07b7464768de36b2d22c1ba860ee444b7c271020897a1785a25f5657626da3c6c51cbce71fd31b6"
       "be3e114116",
       "738c507b5276b4ac832fdc4799", 129, "f56f0e8d38bbbb5e7211fec990629667"},
      {"2c12ba538b9e3bd9bc69383a61b010c4096ca66ebe18761b17c8b7e6626fe4c4", "ea412f3440b139fda97747e6", "", 300,
       "7576ce5f2f8ae3817599e00e1d7a114c"},
      {"aefc7e806ed5ebe729ecf4030bb810458fd573a79716d72cc5a06c36212304b7", "a265d6eb37ca729d",
       "778dd581d60a5434d6a2dafe5f0c94fa40a0f78e07d2917404cf222c6f73868e764e8a2b43", 16,
       "30d0006acbde2ad7fa336cdb04a064e2"},
      {"7f5baf1868db4a5b8cd4a94ce77187c2", "2da6855bca7cc7d22dcb2408",
       "43f33ff65ba857fa340a419e8947b9825ddcf7ebfadb4fb9ac4ebe3df3f5be806ee1360cfba5d81cb8b173752ab4747f1f9cad741bda86"
       "c2d12b25d7987a15f71f5a29b31c93ac0dc8affcde3af18de4599c07c455d09780f6e5815dbb6646f204a31648d5db7ccaaf906caa91bd"
       "71751ac3bf9553b5396aba4fa06712a193074e1ad4f0c126326b6e956fcd2b70c3b21afcae30fda47f8dff15294c9b0b0b2b2955e8c01f"
       "8e99cb64b0c70d385374431aaf3085b7c982435e4d6ab252d38b7949255f338b9888f0",
       0, "d45a6115e4f64ea3cae9454b2f52f24f"},
  };
  // The plain aes-ni entry of kPaths is replaced by one without carry-less multiply, which pairs
  // AES-NI with the portable GHASH.
  const test::CpuPath paths[] = {
      kPaths[0],
      kPaths[1],
      {"aes-ni without pclmul", 1u << cfAESNI, (1u << cfPCLMUL) | (1u << cfVPCLMUL)},
      {"portable", 0, ~0u},
  };
  for (const Case& c : cases) {
    ByteArray key = HexToBinary(c.Key);
    EngineRun r{int32_t(0x7005 + (key.size() - 16) / 8), SYM_MODE_GCM, key, {}};
    r.Nonce = HexToBinary(c.Nonce);
    r.AAD = HexToBinary(c.AAD);
    ByteArray text(c.Text);
    for (size_t i = 0; i < text.size(); ++i) text[i] = uint8_t(7 * i + 1);
    test::ForEachCpuPath(paths, [&](const char* path) {
      // Pieces of 17 bytes end at a different offset in each block, so partial blocks have to be
      // carried from call to call.
      for (size_t split : {size_t(0), size_t(17)}) {
        ByteArray sealed = RunEngine(r, true, text, split);
        // An assertion, because the next line reads 16 bytes at this offset.
        ASSERT_EQ(sealed.size(), text.size() + 16);
        EXPECT_EQ(BinaryToHexLower(ByteSpan(sealed.data() + text.size(), 16)), c.Tag) << path << " " << c.Key;
        bool failed = true;
        EXPECT_EQ(RunEngine(r, false, sealed, split, &failed), text) << path;
        EXPECT_FALSE(failed) << path;
      }
    });
  }
}

}  // namespace
}  // namespace ovik
