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

// The store roots, the bundle file and the sharing switch are process-wide settings, so whatever
// SetUp changes here TearDown has to put back before another test runs.
class WinStores : public testing::AppTest {
protected:
  void SetUp() override {
    AppTest::SetUp();
    // Read before SetRootBundleFile("") below replaces it; TearDown hands this saved value back.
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
    // EXPECT rather than ASSERT, because an ASSERT macro returns without a value and this function
    // has to return a certificate.
    EXPECT_EQ(LoadFromBufferAuto(*c, b.data(), int32_t(b.size()), ""), 0) << Name;
    return c;
  }
  std::string FBundle;
};

TEST_F(WinStores, ValidatorReadsTheUsersRootAndStoreKeysHaveTheirProvider) {
  UseWinStores();
  const auto providers = DefaultCryptoProviderManager()->GetProviders();
  // The cast result converts to bool, so this counts the providers of that type; a missing
  // registration (0) and a double one (2) both fail.
  EXPECT_EQ(std::count_if(providers.begin(), providers.end(),
                          [](TElCustomCryptoProvider* p) { return dynamic_cast<TElWin32CryptoProvider*>(p); }),
            1);

  auto root = Load("root.pem");
  // The root goes into the store before the validator initializes its storages, so the validator
  // has to find it by reading the store.
  TElWinCertStorage store;
  store.SetSystemStores({"Root"});
  store.AddToStore(root.get(), "Root", false, false, false);
  TElX509CertificateValidator v;
  v.InitializeSystemStorages();
  TElCustomCertStorage* trusted = v.GetWinTrustedStorage();
  ASSERT_NE(trusted, nullptr);
  bool found = false;
  // The position of the root in the storage is not assumed; any entry with the same binary form
  // will do.
  for (int32_t i = 0; i < trusted->GetCount(); ++i) found = found || trusted->GetCertificate(i)->SameBinary(root.get());
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace ovik
