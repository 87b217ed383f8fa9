// The stand-in's handle tables outlive the program's exit hook: global
// objects released there may still hold contexts, stores and KSP handles.
#include <gtest/gtest.h>

#include <cstdlib>

#include "keystores/windows/sysapi/cert_store.h"
#include "keystores/windows/sysapi/csp.h"
#include "keystores/windows/sysapi/ncrypt.h"
#include "rtl/globals.h"
#include "win_test_support.h"

namespace ovik {
namespace {

using namespace sysapi;

// Opens handles only after the exit hook is in place, so the tables are
// made after it, and leaves their release to the hook.
[[noreturn]] void HoldHandlesUntilExit() {
  RegisterGlobalObject([] {}, 0);
  wintest::FreshRoots();
  HCRYPTPROV prov = 0;
  if (!CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) std::exit(2);
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
  if (store == 0) std::exit(3);
  NCRYPT_PROV_HANDLE ksp = 0;
  if (sysapi::NCryptOpenStorageProvider(&ksp, MS_KEY_STORAGE_PROVIDER, 0) != 0) std::exit(4);
  RegisterGlobalObject(
      [=] {
        bool ok = CryptReleaseContext(prov, 0) && CertCloseStore(store, 0) && sysapi::NCryptFreeObject(ksp) == 0;
        if (!ok) std::_Exit(5);
      },
      0);
  std::exit(0);
}

TEST(StandInExit, HandlesReleasedByTheExitHook) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(HoldHandlesUntilExit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ovik
