// The application's start-up hands the chain validator the stand-in's
// system stores and lists the Win32 provider for their keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "app/win_stores.h"
#include "crypto/front/provider_manager.h"
#include "keystores/windows/sysapi/sys_settings.h"
#include "keystores/windows/win32_crypto_provider.h"
#include "keystores/windows/win_cert_storage.h"
#include "pki/io/cert_formats.h"
#include "pki/validation/certificate_validator.h"
#include "rtl/streams.h"
#include "tests/app/app_env.h"

namespace ovik {
namespace {

class WinStores : public testing::AppTest {
protected:
  void SetUp() override {
    AppTest::SetUp();
    FBundle = sysapi::GetRootBundleFile();
    sysapi::SetUserStoreRoot(root + "user");
    sysapi::SetMachineStoreRoot(root + "machine");
    sysapi::SetRootBundleFile("");
    SetUseSharedSystemStorages(false);
  }
  void TearDown() override {
    SetSystemStorageFactory(nullptr);
    SetUseSharedSystemStorages(true);
    TElX509CertificateValidator::ClearCache();
    sysapi::SetUserStoreRoot("");
    sysapi::SetMachineStoreRoot("");
    sysapi::SetRootBundleFile(FBundle);
    AppTest::TearDown();
  }
  static std::unique_ptr<TElX509Certificate> Load(const char* Name) {
    TElFileStream f(std::string(OVIK_TEST_DATA_DIR) + "/pki/validation/" + Name, fmOpenRead);
    ByteArray b(size_t(f.GetSize()));
    f.Read(b.data(), int64_t(b.size()));
    auto c = std::make_unique<TElX509Certificate>();
    EXPECT_EQ(LoadFromBufferAuto(*c, b.data(), int32_t(b.size()), ""), 0) << Name;
    return c;
  }
  std::string FBundle;
};

TEST_F(WinStores, ValidatorReadsTheUsersRootAndStoreKeysHaveTheirProvider) {
  UseWinStores();
  const auto providers = DefaultCryptoProviderManager()->GetProviders();
  EXPECT_EQ(std::count_if(providers.begin(), providers.end(),
                          [](TElCustomCryptoProvider* p) { return dynamic_cast<TElWin32CryptoProvider*>(p); }),
            1);

  auto root = Load("root.pem"), inter = Load("int.pem"), leaf = Load("good.pem");
  TElMemoryCertStorage extra;
  extra.Add(inter.get(), false);
  auto validate = [&] {
    TElX509CertificateValidator::ClearCache();
    TElX509CertificateValidator v;
    v.SetOfflineMode(true);
    v.SetCheckCRL(false);
    v.SetCheckOCSP(false);
    TSBCertificateValidity validity;
    TSBCertificateValidityReason reason;
    v.Validate(leaf.get(), &extra, false, 0, validity, reason);
    return validity;
  };
  EXPECT_NE(validate(), cvOk);
  TElWinCertStorage store;
  store.SetSystemStores({"Root"});
  store.AddToStore(root.get(), "Root", false, false, false);
  EXPECT_EQ(validate(), cvOk);
}

}  // namespace
}  // namespace ovik
