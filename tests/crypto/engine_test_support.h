#pragma once
// Helpers of the engine and provider tests: running an engine over data fed
// in pieces, temporary files private to the test process, outside oracles.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "crypto/engines/sym_key.h"
#include "crypto/provider/provider_props.h"
#include "hash_test_support.h"

namespace ovik::enginetest {

inline std::string TempFile(ByteSpan data, const std::string& tag) {
  std::string path = testing::TempDir() + "ovik_eng_" + tag + "_" + std::to_string(getpid()) + ".bin";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  return path;
}

inline ByteArray Shell(const std::string& cmd) { return BytesOf(test::RunCommand(cmd + " 2>/dev/null")); }

struct EngineRun {
  int32_t Alg = 0;
  uint8_t Mode = 0;
  ByteArray Key{}, IV{};
  uint8_t Padding = SYM_PADDING_NONE;
  ByteArray Nonce{}, AAD{};
  int32_t Tag = 16;
  bool LittleEndian = false;
  uint8_t AESChoice = 0;
};

// Runs one message through a fresh engine; Split 0 feeds everything in one
// update step. Returns the output, or sets Failed when the final step
// reports a failed tag check.
inline ByteArray RunEngine(const EngineRun& r, bool Encrypting, ByteSpan Data, size_t Split = 0,
                           bool* Failed = nullptr) {
  TElBuiltInSymmetricCryptoFactory factory(r.AESChoice);
  auto e = factory.CreateInstance(r.Alg, r.Mode);
  EXPECT_TRUE(e);
  TElBuiltInSymmetricCryptoKey key(nullptr);
  key.SetValue(r.Key);
  key.SetIV(r.IV);
  e->SetKey(&key);
  e->SetPadding(r.Padding);
  e->SetCTRLittleEndian(r.LittleEndian);
  bool aead = r.Mode == SYM_MODE_GCM || r.Mode == SYM_MODE_CCM;
  if (aead) {
    e->SetNonce(r.Nonce);
    e->SetTagSize(r.Tag);
    int64_t payload = int64_t(Data.size()) - (Encrypting ? 0 : r.Tag);
    e->SetCCMSizes(int64_t(r.AAD.size()), payload < 0 ? 0 : payload);
  }
  if (Encrypting) e->InitializeEncryption();
  else e->InitializeDecryption();
  ByteArray out;
  auto feed = [&](ByteSpan d, bool keep) {
    size_t piece = Split ? Split : std::max<size_t>(d.size(), 1);
    for (size_t off = 0; off < d.size(); off += piece) {
      size_t n = std::min(piece, d.size() - off);
      ByteArray buf(n + 64);
      int32_t size = int32_t(buf.size());
      if (Encrypting) e->EncryptUpdate(d.data() + off, int32_t(n), buf.data(), size);
      else e->DecryptUpdate(d.data() + off, int32_t(n), buf.data(), size);
      if (keep) out.insert(out.end(), buf.begin(), buf.begin() + size);
    }
  };
  if (aead) {
    feed(r.AAD, false);
    if (e->GetAssociatedDataPhase()) e->SetAssociatedDataPhase(false);
  }
  feed(Data, true);
  ByteArray fin(Data.size() + 64);
  int32_t size = int32_t(fin.size());
  if (Encrypting) e->FinalizeEncryption(fin.data(), size);
  else e->FinalizeDecryption(fin.data(), size);
  if (Failed) *Failed = size < 0;
  if (size < 0) return {};
  out.insert(out.end(), fin.begin(), fin.begin() + size);
  return out;
}

}  // namespace ovik::enginetest
