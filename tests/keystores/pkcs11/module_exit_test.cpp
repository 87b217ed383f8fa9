// A process that leaves a token module loaded must still end cleanly: the
// module's own clean-up at exit runs after the library has finalized it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "keystores/pkcs11/module.h"
#include "p11_support.h"

namespace {

using namespace p11_test;

TEST(ModuleExit, ModuleLeftLoadedAtExitEndsCleanly) {
  OVIK_NEED_SOFTHSM();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto token = std::make_unique<SoftHSMToken>();
  EXPECT_EXIT(
      {
        ovik::TElPKCS11Module* m = ovik::PKCS11ModuleList().AcquireModule(kSoftHSM, 0, ovik::ptmDefault, true, false);
        ovik::TElPKCS11SessionInfo* s = m->OpenSession(0, false, nullptr, false);
        (void)s;
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
