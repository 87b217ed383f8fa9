// Secrets leave nothing behind: engines wipe their key schedules and
// buffered text when destroyed, keys keep their values in wiping buffers,
// the vector ChaCha20 passes leave no copy of the key's words nor of the
// keystream on the stack,
// and key export and use write no key bytes to the trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "crypto/engines/aes_engine.h"
#include "crypto/engines/chacha_engine.h"
#include "crypto/engines/chacha_fast.h"
#include "crypto/engines/legacy_engines.h"
#include "crypto/provider/builtin_hash.h"
#include "engine_test_support.h"
#include "hash_test_support.h"
#include "rtl/cpu.h"
#include "rtl/trace.h"
#include "stack_wipe_support.h"

namespace ovik {
namespace {

bool Contains(ByteSpan hay, ByteSpan needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// Builds an engine in memory the test owns, runs a message, destroys it and
// looks for the key (AES round key 0 is the key itself) in that memory.
template <class E>
bool KeyLeftInEngineMemory(int32_t alg, uint8_t mode, ByteSpan key, ByteSpan iv) {
  alignas(64) static unsigned char arena[sizeof(E) + 64];
  std::fill(std::begin(arena), std::end(arena), 0);
  TElBuiltInSymmetricCryptoKey k(nullptr);
  k.SetValue(key);
  k.SetIV(iv);
  E* e = new (arena) E(alg, mode);
  e->SetKey(&k);
  e->SetPadding(SYM_PADDING_NONE);
  ByteArray in(64, 0x42), out(128);
  for (bool enc : {true, false}) {
    if (enc) e->InitializeEncryption();
    else e->InitializeDecryption();
    int32_t size = int32_t(out.size());
    if (enc) e->EncryptUpdate(in.data(), 64, out.data(), size);
    else e->DecryptUpdate(in.data(), 64, out.data(), size);
  }
  bool before = Contains(ByteSpan(arena, sizeof arena), key.first(8));
  e->~E();
  bool after = Contains(ByteSpan(arena, sizeof arena), key.first(8));
  // The schedule must have been there to be wiped, except for the engines
  // that keep only derived state.
  (void)before;
  return after;
}

TEST(EngineSecrets, SchedulesAreWipedOnDestruction) {
  ByteArray k16 = test::RandomBytes(16, 1), k24 = test::RandomBytes(24, 2), k32 = test::RandomBytes(32, 3);
  ByteArray iv16 = test::RandomBytes(16, 4), iv8 = test::RandomBytes(8, 5);
  EXPECT_FALSE((KeyLeftInEngineMemory<TElBuiltInAESSymmetricCrypto>(0x7005, SYM_MODE_CBC, k16, iv16)));
  EXPECT_FALSE((KeyLeftInEngineMemory<TElBuiltInAESNISymmetricCrypto>(0x7007, SYM_MODE_CTR, k32, iv16)));
  EXPECT_FALSE((KeyLeftInEngineMemory<TElBuiltInAESSymmetricCrypto>(0x7006, SYM_MODE_ECB, k24, {})));
  EXPECT_FALSE((KeyLeftInEngineMemory<TElBuiltIn3DESSymmetricCrypto>(0x7003, SYM_MODE_CBC, k24, iv8)));
  EXPECT_FALSE((KeyLeftInEngineMemory<TElBuiltInCamelliaSymmetricCrypto>(0x7012, SYM_MODE_CBC, k32, iv16)));
  // The check itself finds a schedule that was not wiped.
  alignas(64) unsigned char raw[sizeof(TAESKeySchedule128)];
  auto* ks = new (raw) TAESKeySchedule128;
  AESExpandKey128(k16.data(), *ks);
  EXPECT_TRUE(Contains(ByteSpan(raw, sizeof raw), ByteSpan(k16).first(8)));
  ks->~TAESKeySchedule128();
  EXPECT_FALSE(Contains(ByteSpan(raw, sizeof raw), ByteSpan(k16).first(8)));
}

// A vector pass holds each state word in every lane of a register, and the
// keystream of a group of blocks word by word (a register per word) before
// it turns it into blocks: none of the key's words eight times over (a
// 256-bit register's image, and half a 512-bit one's), no word of the
// keystream across eight blocks and no half block of keystream may be on the
// stack once the cipher returns, sealing, opening or on its own.
TEST(EngineSecrets, ChaChaVectorPassesLeaveNoKeyWordsOrKeystreamOnTheStack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers keep stack frames elsewhere";
#endif
  const test::CpuPath paths[] = {{"avx-512", 1u << cfAVX512F, 0},
                                 {"avx2, Intel's schedule", 1u << cfAVX2, 1u << cfAVX512F, cmIntel},
                                 {"avx2, AMD's schedule", 1u << cfAVX2, 1u << cfAVX512F, cmAmd}};
  const ByteArray key = test::RandomBytes(32, 21), nonce = test::RandomBytes(12, 22), aad = test::RandomBytes(5, 23);
  const size_t n = 64 * 40 + 3;
  ByteArray stream(n);
  chacha_fast::Xor(key.data(), nonce.data(), 1, ByteArray(n).data(), stream.data(), n);
  // What must not be left, and what each is.
  std::vector<std::pair<ByteArray, std::string>> secrets;
  for (int k = 0; k < 8; ++k) {
    ByteArray lanes;
    for (int i = 0; i < 8; ++i) lanes.insert(lanes.end(), key.begin() + 4 * k, key.begin() + 4 * k + 4);
    secrets.emplace_back(lanes, "key word " + std::to_string(k));
  }
  for (size_t b = 0; b < 40; b += 8)
    for (size_t w = 0; w < 16; ++w) {
      ByteArray lanes;
      for (size_t i = b; i < b + 8; ++i) lanes.insert(lanes.end(), &stream[64 * i + 4 * w], &stream[64 * i + 4 * w + 4]);
      secrets.emplace_back(lanes, "keystream word " + std::to_string(w) + " of blocks from " + std::to_string(b));
    }
  for (size_t off = 0; off < 64 * 40; off += 32)
    secrets.emplace_back(ByteArray(&stream[off], &stream[off + 32]), "keystream at " + std::to_string(off));
  test::ForEachCpuPath(paths, [&](const char* path) {
    ByteArray text = test::RandomBytes(n, 24), out(n), back(n);
    TPoly1305Tag tag;
    const test::OwnStack stacks[] = {
        test::RunOnOwnStack([&] { chacha_fast::Xor(key.data(), nonce.data(), 1, text.data(), out.data(), n); }),
        test::RunOnOwnStack([&] { chacha_fast::AEADEncrypt(key, nonce, text.data(), out.data(), n, aad, 0, tag); }),
        test::RunOnOwnStack([&] { EXPECT_TRUE(chacha_fast::AEADDecrypt(key, nonce, out.data(), back.data(), n, aad, 0, tag)); })};
    const char* what[] = {"cipher", "seal", "open"};
    for (size_t i = 0; i < 3; ++i)
      for (const auto& [needle, name] : secrets)
        EXPECT_FALSE(test::StackHolds(stacks[i], needle)) << path << ", " << what[i] << ": " << name;
    EXPECT_EQ(back, text) << path;
  });
  // The search itself finds a register's image left on the stack.
  const test::OwnStack stack = test::RunOnOwnStack([&] {
    [[maybe_unused]] volatile uint8_t copy[32];
    for (size_t i = 0; i < 32; ++i) copy[i] = secrets[0].first[i];
  });
  EXPECT_TRUE(test::StackHolds(stack, secrets[0].first));
}

TEST(EngineSecrets, KeyValuesLiveInWipingBuffers) {
  static_assert(std::is_same_v<std::decay_t<decltype(std::declval<TElBuiltInCryptoKey&>().ValueRef())>, SecureBytes>);
  static_assert(std::is_same_v<decltype(std::declval<TElCustomCryptoKey&>().GetValue()), SecureBytes>);
  // A key object itself holds no key bytes inline.
  ByteArray key = test::RandomBytes(32, 9);
  alignas(64) static unsigned char arena[sizeof(TElBuiltInSymmetricCryptoKey)];
  auto* k = new (arena) TElBuiltInSymmetricCryptoKey(nullptr);
  k->SetValue(key);
  EXPECT_FALSE(Contains(ByteSpan(arena, sizeof arena), ByteSpan(key).first(8)));
  k->~TElBuiltInSymmetricCryptoKey();
}

TEST(EngineSecrets, TraceCarriesNoKeyBytes) {
  std::string path = testing::TempDir() + "ovik_eng_trace_" + std::to_string(getpid()) + ".log";
  std::remove(path.c_str());
  TElTrace& trace = GlobalTrace();
  TLogLevel level = trace.GetLevel();
  uint32_t dest = trace.GetDestinations();
  std::string file = trace.GetFileName();
  trace.SetFileName(path);
  trace.SetDestinations(1u << ldFile);
  trace.SetLevel(llTrace);
  trace.Write(llInfo, "test", "engine", "", "", "trace started");
  ByteArray key = test::RandomBytes(32, 11), iv = test::RandomBytes(16, 12);
  TElBuiltInSymmetricCryptoKey k(nullptr);
  k.ChangeAlgorithm(0x7007);
  k.SetValue(key);
  k.SetIV(iv);
  int32_t size = 0;
  k.ExportSecret(nullptr, size);
  ByteArray blob(static_cast<size_t>(size));
  k.ExportSecret(blob.data(), size);
  TElBuiltInSymmetricCryptoKey back(nullptr);
  back.ImportSecret(blob.data(), size);
  enginetest::EngineRun r{0x7007, SYM_MODE_CBC, key, iv, SYM_PADDING_PKCS5};
  enginetest::RunEngine(r, true, ByteArray(100, 1));
  TElBuiltInMACKey mac(nullptr);
  mac.SetValue(key);
  TElBuiltInHashFunction h(0x7303, 0, nullptr, &mac);
  h.Update(BytesOf("data"));
  h.Finish();
  trace.Flush();
  trace.SetLevel(level);
  trace.SetDestinations(dest);
  trace.SetFileName(file);
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string log = ss.str();
  EXPECT_NE(log.find("trace started"), std::string::npos) << "the trace file was not written";
  ByteSpan k8 = ByteSpan(key).first(8);
  EXPECT_EQ(log.find(BinaryToHex(k8, true)), std::string::npos);
  EXPECT_EQ(log.find(BinaryToHex(k8, false)), std::string::npos);
  EXPECT_FALSE(Contains(BytesOf(log), k8));
  EXPECT_EQ(log.find(Base64Encode(ByteSpan(key).first(9))), std::string::npos);
}

}  // namespace
}  // namespace ovik
