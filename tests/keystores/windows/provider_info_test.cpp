// CSP records: the algorithms a CSP enumerates, mapped through the ALG_ID
// table, and the lookup the provider's support queries use.
#include <gtest/gtest.h>

#include "crypto/provider/crypto_provider.h"
#include "keystores/windows/sysapi/csp.h"
#include "keystores/windows/win32_provider_info.h"
#include "win_test_support.h"

namespace ovik {
namespace {

constexpr char kAESName[] = "Microsoft Enhanced RSA and AES Cryptographic Provider";

int CountAlgID(const TElWin32ProviderInfo& p, uint32_t algId) {
  int n = 0;
  for (int32_t i = 0; i < p.GetAlgorithmCount(); ++i) n += p.GetAlgorithm(i)->FAlgID == algId;
  return n;
}

TEST(WinProviderInfo, TableHasFiftyRowsInOrder) {
  const auto& t = CryptoAPIAlgorithmTable();
  ASSERT_EQ(t.size(), 50u);
  EXPECT_EQ(t[0].AlgID, 0x8001u);
  EXPECT_EQ(t[3].AlgID, t[4].AlgID);
  EXPECT_EQ(t[34].Algorithm, 0x7308);
  EXPECT_EQ(t[49].Algorithm, 0x740A);
}

TEST(WinProviderInfo, CspRecordMapsItsEnumeration) {
  TElWin32ProviderInfo p;
  ASSERT_TRUE(p.Init(sysapi::PROV_RSA_AES, kAESName, true, true));
  EXPECT_NE(p.GetHandle(), 0u);
  EXPECT_EQ(CountAlgID(p, 0x8004), 1);  // SHA-1 takes the first of its two rows
  const TElWin32AlgorithmInfo* sha1 = p.FindAlgorithm(0x7101, 0, SB_OPTYPE_HASH, false, 0);
  ASSERT_NE(sha1, nullptr);
  EXPECT_TRUE(sha1->FFIPSCompliant);
  EXPECT_TRUE(sha1->FCanHash);
  EXPECT_FALSE(sha1->FCanGenerate || sha1->FCanEncrypt || sha1->FCanSign || sha1->FCanAgree);
  EXPECT_EQ(sha1->FName, std::string("SHA-1", 6));  // the reported bytes, zero included
  EXPECT_EQ(p.FindAlgorithm(0x7002, 0, SB_OPTYPE_ENCRYPT, false, 0)->FBits, 64u);
  EXPECT_EQ(p.FindAlgorithm(0x7003, 0, SB_OPTYPE_ENCRYPT, false, 0)->FBits, 192u);
  EXPECT_EQ(p.FindAlgorithm(0x7005, 0, SB_OPTYPE_ENCRYPT, false, 0)->FBlockSize, 16u);
  // "3DES TWO KEY" has no identifier of its own.
  EXPECT_EQ(CountAlgID(p, 0x6609), 1);
}

TEST(WinProviderInfo, FindAlgorithmCases) {
  TElWin32ProviderInfo aes, base, dss;
  ASSERT_TRUE(aes.Init(sysapi::PROV_RSA_AES, kAESName, true, true));
  ASSERT_TRUE(base.Init(sysapi::PROV_RSA_FULL, "Microsoft Base Cryptographic Provider v1.0", true, false));
  ASSERT_TRUE(dss.Init(sysapi::PROV_DSS, "", true, false));
  struct Case {
    const TElWin32ProviderInfo* P;
    int32_t Alg, Op;
    bool FIPS;
    int32_t Bits;
    uint32_t Want;  // ALG_ID found, 0 for none
  } cases[] = {
      {&aes, 0x7005, SB_OPTYPE_ENCRYPT, false, 256, 0},
      {&aes, 0x7005, SB_OPTYPE_ENCRYPT, false, 0, 0x660E},
      {&aes, 0x7005, SB_OPTYPE_ENCRYPT, false, 128, 0x660E},
      {&aes, 0x7007, SB_OPTYPE_DECRYPT, false, 256, 0x6610},
      {&aes, 0x7401, SB_OPTYPE_SIGN_DETACHED, false, 0, 0x2400},
      {&aes, 0x7401, SB_OPTYPE_VERIFY_DETACHED, false, 0, 0x2400},
      {&aes, 0x7401, SB_OPTYPE_SIGN, false, 0, 0},
      {&aes, 0x7401, SB_OPTYPE_VERIFY, false, 0, 0},
      {&aes, 0x7401, SB_OPTYPE_ENCRYPT, false, 0, 0xA400},
      {&aes, 0x7401, SB_OPTYPE_KEY_CREATE, false, 0, 0x2400},
      {&aes, 0x7303, SB_OPTYPE_HASH, false, 0, 0x800C},  // HMAC-SHA256: the SHA-256 entry
      {&aes, 0x7308, SB_OPTYPE_HASH, false, 0, 0x8009},  // generic HMAC: the HMAC entry
      {&base, 0x7303, SB_OPTYPE_HASH, false, 0, 0},      // HMAC but no SHA-256
      {&dss, 0x7301, SB_OPTYPE_HASH, false, 0, 0},       // no HMAC at all
      {&dss, 0x7402, SB_OPTYPE_SIGN_DETACHED, false, 0, 0x2200},
      {&aes, 0x7102, SB_OPTYPE_HASH, true, 0, 0},        // MD5 is not FIPS
      {&aes, 0x7101, SB_OPTYPE_HASH, true, 0, 0x8004},
      {&aes, 0x7001, SB_OPTYPE_ENCRYPT, false, 128, 0x6801},
      {&aes, 0x7101, SB_OPTYPE_KEY_GENERATE, false, 0, 0},
  };
  for (const Case& c : cases) {
    const TElWin32AlgorithmInfo* a = c.P->FindAlgorithm(c.Alg, 0, c.Op, c.FIPS, c.Bits);
    EXPECT_EQ(a == nullptr ? 0u : a->FAlgID, c.Want) << std::hex << c.Alg << " op " << c.Op << " bits " << c.Bits;
    if (c.Bits == 0) {
      EXPECT_EQ(c.P->IsAlgorithmSupported(c.Alg, 0, c.Op, c.FIPS), c.Want != 0);
    }
  }
}

TEST(WinProviderInfo, CngRecordAndFailures) {
  TElWin32ProviderInfo cng;
  ASSERT_TRUE(cng.InitCNG(true, false));
  EXPECT_TRUE(cng.GetIsCNG());
  EXPECT_FALSE(cng.AcquireProvider());
  ASSERT_EQ(cng.GetAlgorithmCount(), 3);
  EXPECT_EQ(cng.GetAlgorithm(0)->FName, "ECDSA");
  EXPECT_NE(cng.FindAlgorithm(0x7405, 0, SB_OPTYPE_SIGN_DETACHED, false, 0), nullptr);
  EXPECT_NE(cng.FindAlgorithm(0x7409, 0, SB_OPTYPE_ENCRYPT, false, 0), nullptr);
  EXPECT_EQ(cng.FindAlgorithm(0x7409, 0, SB_OPTYPE_SIGN_DETACHED, false, 0), nullptr);

  TElWin32ProviderInfo closed;
  EXPECT_TRUE(closed.Init(sysapi::PROV_RSA_FULL, "no such CSP", false, false));
  EXPECT_EQ(closed.GetAlgorithmCount(), 0);
  for (auto [type, name] : {std::pair<uint32_t, const char*>{sysapi::PROV_RSA_FULL, "no such CSP"},
                            {16, ""},             // EC types are not defined
                            {75, ""},             // nor GOST
                            {sysapi::PROV_DSS, kAESName}}) {
    TElWin32ProviderInfo p;
    EXPECT_FALSE(p.Init(type, name, true, false)) << type << " " << name;
    EXPECT_EQ(p.GetAlgorithmCount(), 0);
  }
  sysapi::HCRYPTPROV h = 0;
  EXPECT_FALSE(sysapi::CryptAcquireContextW(&h, nullptr, nullptr, 16, sysapi::CRYPT_VERIFYCONTEXT));
  EXPECT_EQ(sysapi::GetLastError(), sysapi::NTE_PROV_TYPE_NOT_DEF);
}

TEST(WinProviderInfo, ProviderParametersAndContainers) {
  wintest::FreshRoots();
  sysapi::HCRYPTPROV h = 0;
  ASSERT_TRUE(sysapi::CryptAcquireContextW(&h, nullptr, nullptr, sysapi::PROV_RSA_FULL, sysapi::CRYPT_VERIFYCONTEXT));
  sysapi::DWORD n = 0;
  ASSERT_TRUE(sysapi::CryptGetProvParam(h, sysapi::PP_NAME, nullptr, &n, 0));
  std::string name(n, '\0');
  sysapi::DWORD small = n - 1;
  EXPECT_FALSE(sysapi::CryptGetProvParam(h, sysapi::PP_NAME, reinterpret_cast<uint8_t*>(name.data()), &small, 0));
  EXPECT_EQ(sysapi::GetLastError(), sysapi::ERROR_MORE_DATA);
  ASSERT_TRUE(sysapi::CryptGetProvParam(h, sysapi::PP_NAME, reinterpret_cast<uint8_t*>(name.data()), &n, 0));
  EXPECT_EQ(name, std::string("Microsoft Strong Cryptographic Provider", 40));
  ASSERT_TRUE(sysapi::CryptContextAddRef(h, nullptr, 0));
  EXPECT_TRUE(sysapi::CryptReleaseContext(h, 0));
  EXPECT_TRUE(sysapi::CryptReleaseContext(h, 0));
  EXPECT_FALSE(sysapi::CryptReleaseContext(h, 0));

  // Containers: created once, opened by any RSA CSP, deleted.
  const char16_t* c = u"Test Container";
  EXPECT_FALSE(sysapi::CryptAcquireContextW(&h, c, nullptr, sysapi::PROV_RSA_AES, 0));
  EXPECT_EQ(sysapi::GetLastError(), sysapi::NTE_BAD_KEYSET);
  ASSERT_TRUE(sysapi::CryptAcquireContextW(&h, c, nullptr, sysapi::PROV_RSA_AES, sysapi::CRYPT_NEWKEYSET));
  sysapi::CryptReleaseContext(h, 0);
  EXPECT_FALSE(sysapi::CryptAcquireContextW(&h, c, nullptr, sysapi::PROV_RSA_FULL, sysapi::CRYPT_NEWKEYSET));
  EXPECT_EQ(sysapi::GetLastError(), sysapi::NTE_EXISTS);
  ASSERT_TRUE(sysapi::CryptAcquireContextW(&h, u"TEST container", nullptr, sysapi::PROV_RSA_FULL, 0));
  n = 64;
  char listed[64];
  ASSERT_TRUE(sysapi::CryptGetProvParam(h, sysapi::PP_ENUMCONTAINERS, reinterpret_cast<uint8_t*>(listed), &n,
                                        sysapi::CRYPT_FIRST));
  EXPECT_STREQ(listed, "Test Container");
  n = 64;
  EXPECT_FALSE(sysapi::CryptGetProvParam(h, sysapi::PP_ENUMCONTAINERS, reinterpret_cast<uint8_t*>(listed), &n, 0));
  EXPECT_EQ(sysapi::GetLastError(), sysapi::ERROR_NO_MORE_ITEMS);
  sysapi::CryptReleaseContext(h, 0);
  EXPECT_FALSE(sysapi::CryptAcquireContextW(&h, c, nullptr, sysapi::PROV_DSS, 0));  // another family
  ASSERT_TRUE(sysapi::CryptAcquireContextW(&h, c, nullptr, sysapi::PROV_RSA_FULL, sysapi::CRYPT_DELETEKEYSET));
  EXPECT_EQ(h, 0u);
  EXPECT_FALSE(sysapi::CryptAcquireContextW(&h, c, nullptr, sysapi::PROV_RSA_FULL, 0));
}

}  // namespace
}  // namespace ovik
