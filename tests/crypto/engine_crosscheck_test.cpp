// The built-in engines against independent tools: openssl enc for CBC, CTR
// and CFB of AES and triple DES (one call and split input), python3-
// cryptography for GCM and CCM, openssl enc -chacha20 for streamed ChaCha20.
#include <gtest/gtest.h>

#include <sstream>

#include "crypto/engines/chacha_engine.h"
#include "engine_test_support.h"

namespace ovik {
namespace engine_crosscheck_test {
namespace {

using enginetest::EngineRun;
using enginetest::Shell;
using enginetest::RunEngine;
using enginetest::TempFile;

// Holds the engines to the output of outside tools on the same keys, IVs and texts, in one call
// and in pieces. Inputs go to a temporary file, a command computes the expected bytes, and the
// engine must reproduce them by encrypting and recover the text by decrypting. The GCM and CCM
// cases are collected first and answered by one run of the Python script, so the i-th output line
// belongs to the i-th run and the collecting order must not change.
const std::string kOracle = std::string("/usr/bin/python3 ") + OVIK_TEST_DATA_DIR + "/crypto/engine_aead_oracle.py";

// The result has the length of a, and b is read up to that length, so b must be at least as long.
ByteArray XorBytes(ByteSpan a, ByteSpan b) {
  ByteArray r(a.size());
  for (size_t i = 0; i < a.size(); ++i) r[i] = a[i] ^ b[i];
  return r;
}

// 3DES-CTR has no openssl enc name: its keystream is the ECB encryption of
// the counter blocks, which openssl computes.
ByteArray TripleDesCtrByOpenssl(ByteSpan key, ByteSpan iv, ByteSpan data) {
  ByteArray counters;
  ByteArray ctr(iv.begin(), iv.end());
  // One counter block for each started 8 bytes: 61 bytes of data take (61 + 7) / 8 = 8 blocks, and
  // no data takes none.
  for (size_t i = 0; i < (data.size() + 7) / 8; ++i) {
    counters.insert(counters.end(), ctr.begin(), ctr.end());
    // Big-endian increment: the carry moves to the byte before only when the raised byte became 0,
    // so an IV ending in 01 ff ff is followed by 02 00 00.
    for (size_t j = 8; j-- > 0;)
      if (++ctr[j] != 0) break;
  }
  std::string path = TempFile(counters, "ctrblocks");
  ByteArray ks = Shell("openssl enc -des-ede3-ecb -nopad -K " + BinaryToHexLower(key) + " -in " + path);
  ks.resize(data.size());
  return XorBytes(data, ks);
}

// Openssl is the cipher name given to openssl enc; KeyLen and BlockLen are the sizes in bytes of
// the random key and IV.
struct ModeCase {
  int32_t Alg;
  uint8_t Mode;
  const char* Openssl;  // nullptr: computed from ECB
  size_t KeyLen, BlockLen;
};

TEST(EngineCrossCheck, CbcCtrCfbEqualOpensslForEverySplit) {
  const ModeCase cases[] = {
      {0x7005, SYM_MODE_CBC, "aes-128-cbc", 16, 16},       {0x7006, SYM_MODE_CTR, "aes-192-ctr", 24, 16},
      {0x7007, SYM_MODE_CFB_BLOCK, "aes-256-cfb", 32, 16}, {0x7005, SYM_MODE_CTR, "aes-128-ctr", 16, 16},
      {0x7007, SYM_MODE_CBC, "aes-256-cbc", 32, 16},       {0x7003, SYM_MODE_CBC, "des-ede3-cbc", 24, 8},
      {0x7003, SYM_MODE_CFB_BLOCK, "des-ede3-cfb", 24, 8}, {0x7003, SYM_MODE_CTR, nullptr, 24, 8},
  };
  uint32_t seed = 7000;
  for (const ModeCase& c : cases) {
    for (size_t len : {0, 1, 61, 1000}) {
      // Braces evaluate left to right, so the two increments are ordered: the first case draws its
      // key from seed 7001 and its IV from 7002.
      EngineRun r{c.Alg, c.Mode, test::RandomBytes(c.KeyLen, ++seed), test::RandomBytes(c.BlockLen, ++seed)};
      // A counter close to wrapping in its low bytes crosses a carry.
      if (c.Mode == SYM_MODE_CTR) std::fill(r.IV.end() - 2, r.IV.end(), 0xFF);
      // openssl enc pads CBC by default, so the engine has to pad alike; the empty text then still
      // gives one block.
      r.Padding = c.Mode == SYM_MODE_CBC ? SYM_PADDING_PKCS5 : SYM_PADDING_NONE;
      ByteArray pt = test::RandomBytes(len, ++seed);
      ByteArray want;
      if (c.Openssl) {
        std::string path = TempFile(pt, c.Openssl);
        want = Shell(std::string("openssl enc -") + c.Openssl + " -K " + BinaryToHexLower(r.Key) + " -iv " +
                   BinaryToHexLower(r.IV) + " -in " + path);
      } else {
        want = TripleDesCtrByOpenssl(r.Key, r.IV, pt);
      }
      for (uint8_t aes : {0, 2}) {
        r.AESChoice = aes;
        for (size_t split : {0, 1, 3, 7, 24}) {
          std::string what = std::string(c.Openssl ? c.Openssl : "des3-ctr") + " len " + std::to_string(len) +
                             " split " + std::to_string(split) + " aes " + std::to_string(aes);
          EXPECT_EQ(RunEngine(r, true, pt, split), want) << what;
          // Decryption starts from openssl's bytes, so a mistake made alike in both directions
          // cannot cancel out.
          EXPECT_EQ(RunEngine(r, false, want, split), pt) << what;
        }
      }
    }
  }
}

TEST(EngineCrossCheck, ProbeSymAgreesWithOpenssl) {
  if (access(OVIK_PROBE_PATH, X_OK) != 0) GTEST_SKIP() << "ovik-probe not built";
  ByteArray pt = test::RandomBytes(777, 42);
  std::string path = TempFile(pt, "probe_sym");
  std::string key = "00112233445566778899aabbccddeeff", iv = "0f0e0d0c0b0a09080706050403020100";
  for (const char* m : {"cbc", "ctr", "cfb"}) {
    ByteArray want = Shell(std::string("openssl enc -aes-128-") + m + " -K " + key + " -iv " + iv + " -in " + path);
    // The empty string is the run without the option; pieces of 24 bytes end every other time in
    // the middle of an AES block.
    for (const char* split : {"", " --split 1", " --split 24"}) {
      EXPECT_EQ(Shell(std::string(OVIK_PROBE_PATH) + " sym aes128 " + m + " " + key + " " + iv + " enc" + split +
                    " < " + path),
                want)
          << m << split;
    }
  }
}

// Each output line becomes one array, in input order. Callers compare the count before they index,
// since a script that stops early returns fewer lines.
std::vector<ByteArray> Oracle(const std::string& lines) {
  std::string in = TempFile(BytesOf(lines), "aead_cases");
  std::istringstream out(test::RunCommand(kOracle + " < " + in));
  std::vector<ByteArray> r;
  std::string line;
  while (std::getline(out, line)) r.push_back(HexToBinary(line));
  return r;
}

// Fields are separated by spaces, so an empty one needs a visible mark to keep its place.
std::string H(ByteSpan b) { return b.empty() ? "-" : BinaryToHexLower(b); }

TEST(EngineCrossCheck, GcmEqualsPythonCryptographyAndRefusesChanges) {
  std::vector<EngineRun> runs;
  std::vector<ByteArray> texts;
  std::string lines;
  uint32_t seed = 9100;
  for (size_t nonce : {8, 12, 60})
    for (int32_t tag : {12, 16})
      for (size_t len : {0, 15, 100}) {
        // The algorithm and the key size below must come from the same seed value, so seed is
        // first raised in the nonce line. Seed 9100 leaves 1: 0x7006 with 24 bytes.
        EngineRun r{0x7005 + int32_t(seed % 3), SYM_MODE_GCM};
        r.Key = test::RandomBytes(16 + 8 * (seed % 3), seed);
        r.Nonce = test::RandomBytes(nonce, ++seed);
        r.AAD = test::RandomBytes(len % 37, ++seed);
        r.Tag = tag;
        ByteArray pt = test::RandomBytes(len, ++seed);
        lines += "gcm " + H(r.Key) + " " + H(r.Nonce) + " " + H(r.AAD) + " " + H(pt) + " " + std::to_string(tag) + "\n";
        runs.push_back(r);
        texts.push_back(pt);
      }
  std::vector<ByteArray> want = Oracle(lines);
  ASSERT_EQ(want.size(), runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    for (size_t split : {0, 1, 7}) {
      EXPECT_EQ(RunEngine(runs[i], true, texts[i], split), want[i]) << "case " << i << " split " << split;
      // Set to the value that fails the check, so the check passes only if RunEngine really writes
      // the flag; the refusal checks start from false likewise.
      bool failed = true;
      EXPECT_EQ(RunEngine(runs[i], false, want[i], split, &failed), texts[i]) << "case " << i;
      EXPECT_FALSE(failed);
    }
    // A flipped bit of text, tag or associated data is refused.
    for (size_t pos : {size_t(0), want[i].size() - 1}) {
      // With an empty text the array is the tag alone, so position 0 then changes the tag instead
      // of the text.
      ByteArray bad = want[i];
      bad[pos] ^= 0x01;
      bool failed = false;
      EXPECT_TRUE(RunEngine(runs[i], false, bad, 0, &failed).empty());
      EXPECT_TRUE(failed) << "case " << i << " pos " << pos;
    }
    if (!runs[i].AAD.empty()) {
      EngineRun r = runs[i];
      r.AAD[0] ^= 0x80;
      bool failed = false;
      RunEngine(r, false, want[i], 0, &failed);
      EXPECT_TRUE(failed) << "case " << i;
    }
  }
}

TEST(EngineCrossCheck, CcmEqualsPythonCryptographyAndRefusesChanges) {
  std::vector<EngineRun> runs;
  std::vector<ByteArray> texts;
  std::string lines;
  uint32_t seed = 9900;
  for (size_t nonce = 7; nonce <= 13; ++nonce)
    for (int32_t tag = 4; tag <= 16; tag += 2) {
      // CCM writes associated-data lengths below 65280 in two bytes and longer ones behind a
      // marker in four, so 65279 and 65280 lie on either side of the change.
      size_t aadSizes[] = {0, 5, 65279, 65280};
      size_t aad = aadSizes[(nonce + size_t(tag)) % 4];
      EngineRun r{0x7005, SYM_MODE_CCM};
      r.Key = test::RandomBytes(16, ++seed);
      r.Nonce = test::RandomBytes(nonce, ++seed);
      r.AAD = test::RandomBytes(aad, ++seed);
      r.Tag = tag;
      // Taken before the call, because seed % 70 and ++seed as arguments of one call would have no
      // set order. The first text has 9903 % 70 = 33 bytes.
      const size_t ptSize = seed % 70;
      ByteArray pt = test::RandomBytes(ptSize, ++seed);
      lines += "ccm " + H(r.Key) + " " + H(r.Nonce) + " " + H(r.AAD) + " " + H(pt) + " " + std::to_string(tag) + "\n";
      runs.push_back(r);
      texts.push_back(pt);
    }
  // Both length encodings of the associated data, with a 13-byte nonce.
  for (size_t aad : {65279, 65280}) {
    EngineRun r{0x7007, SYM_MODE_CCM};
    r.Key = test::RandomBytes(32, ++seed);
    r.Nonce = test::RandomBytes(13, ++seed);
    r.AAD = test::RandomBytes(aad, ++seed);
    ByteArray pt = test::RandomBytes(33, ++seed);
    lines += "ccm " + H(r.Key) + " " + H(r.Nonce) + " " + H(r.AAD) + " " + H(pt) + " 16\n";
    runs.push_back(r);
    texts.push_back(pt);
  }
  std::vector<ByteArray> want = Oracle(lines);
  ASSERT_EQ(want.size(), runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    size_t split = i % 3 == 0 ? 0 : i % 3 == 1 ? 5 : 16;
    EXPECT_EQ(RunEngine(runs[i], true, texts[i], split), want[i]) << "case " << i;
    bool failed = true;
    EXPECT_EQ(RunEngine(runs[i], false, want[i], split, &failed), texts[i]) << "case " << i;
    EXPECT_FALSE(failed);
    ByteArray bad = want[i];
    // The changed place moves with the case: case 0 alters the first text byte, case 10, with 3
    // bytes of text and a 10-byte tag, alters byte 10, inside the tag.
    bad[i % bad.size()] ^= 0x04;
    failed = false;
    RunEngine(runs[i], false, bad, 0, &failed);
    EXPECT_TRUE(failed) << "case " << i;
    if (!runs[i].AAD.empty()) {
      EngineRun r = runs[i];
      r.AAD.back() ^= 1;
      failed = false;
      RunEngine(r, false, want[i], 0, &failed);
      EXPECT_TRUE(failed) << "case " << i;
    }
  }
}

// Streamed ChaCha20 keeps its place between update steps: 200,000 bytes in
// 65,536-byte pieces equal one call and openssl enc -chacha20.
TEST(EngineCrossCheck, ChaCha20StreamedEqualsOneCallAndOpenssl) {
  ByteArray key = test::RandomBytes(32, 1), nonce = test::RandomBytes(12, 2), pt = test::RandomBytes(200000, 3);
  // Engine and key are made anew in each run, so each starts at the beginning of the keystream.
  auto run = [&](size_t piece, bool enc, ByteSpan data) {
    TElBuiltInChaCha20SymmetricCrypto e(0x7024, 0);
    TElBuiltInSymmetricCryptoKey k(nullptr);
    k.SetValue(key);
    e.SetKey(&k);
    e.ApplyContextProperty(SB_CTXPROP_AEAD_NONCE(), nonce);
    if (enc) e.InitializeEncryption();
    else e.InitializeDecryption();
    ByteArray out(data.size());
    for (size_t off = 0; off < data.size(); off += piece) {
      int32_t n = int32_t(std::min(piece, data.size() - off));
      int32_t size = n;
      if (enc) e.EncryptUpdate(data.data() + off, n, out.data() + off, size);
      else e.DecryptUpdate(data.data() + off, n, out.data() + off, size);
      EXPECT_EQ(size, n);
    }
    return out;
  };
  ByteArray streamed = run(65536, true, pt);
  EXPECT_EQ(run(pt.size(), true, pt), streamed);
  EXPECT_EQ(run(pt.size(), false, streamed), pt);
  // 777 bytes are twelve 64-byte blocks and 9 bytes, so the unused rest of a keystream block must
  // carry over to the next call.
  EXPECT_EQ(run(777, false, streamed), pt);
  std::string path = TempFile(pt, "chacha");
  // openssl's 16-byte IV here is a 32-bit start counter followed by the nonce; zeros match the
  // engine's start when no counter is set.
  ByteArray iv(4, 0);
  iv.insert(iv.end(), nonce.begin(), nonce.end());
  EXPECT_EQ(Shell("openssl enc -chacha20 -K " + BinaryToHexLower(key) + " -iv " + BinaryToHexLower(iv) + " -in " + path),
            streamed);
}

}  // namespace
}  // namespace engine_crosscheck_test
}  // namespace ovik
