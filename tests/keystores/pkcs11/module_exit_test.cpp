// A process that leaves a token module loaded must still end cleanly: the
// module's own clean-up at exit runs after the library has finalized it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "keystores/pkcs11/module.h"
#include "keystores/pkcs11/pkcs11_cert_storage.h"
#include "keystores/pkcs11/session_info.h"
#include "keystores/pkcs11/slot_info.h"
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

// A party attached to a slot that, as the slot goes, gives back its own use
// of the module: a token storage whose session closes with the slot, and
// whose session's provider then lets the module go.
class TUseGivenBackWithTheSlot : public ovik::TElPKCS11Consumer {
public:
  TUseGivenBackWithTheSlot(ovik::TElPKCS11ModuleList& List, ovik::TElPKCS11Module* Module)
      : FList(List), FModule(Module) {}
  void SlotRemoved(ovik::TElPKCS11SlotInfo* Slot) override {
    std::fputs("slot removed\n", stderr);
    Slot->RemoveConsumer(this);
    FList.ReleaseModule(FModule);
  }
  uint64_t Notify(uint64_t, uint64_t) override { return 0; }
  void LoginStateChanged(ovik::TElPKCS11SessionInfo*) override {}
  void SessionReopened(ovik::TElPKCS11SessionInfo*) override {}
  ovik::ByteArray GetID() override { return {}; }

private:
  ovik::TElPKCS11ModuleList& FList;
  ovik::TElPKCS11Module* FModule;
};

// What the lists still hold at exit is released whether or not its users
// are alive, as when the program is ended from inside its event loop (its
// display lost): a use given back while the module is being torn down must
// not tear it down a second time.
TEST(ModuleExit, UseGivenBackWhileTheModuleIsReleasedAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Fake fake;
  EXPECT_EXIT(
      {
        // Alive at exit, like the objects on a stack that exit() never unwinds.
        auto* list = new ovik::TElPKCS11ModuleList();
        ovik::TElPKCS11Module* m = list->AcquireModule(fake.Path(), 0, ovik::ptmDefault, true, false);
        list->AcquireModule(fake.Path(), 0, ovik::ptmDefault, true, false);
        if (m->GetSlotCount() < 1 || m->GetSlot(0)->GetMechanismCount() < 1) std::exit(3);
        m->GetSlot(0)->AddConsumer(new TUseGivenBackWithTheSlot(*list, m));
        std::exit(0);
      },
      testing::ExitedWithCode(0), "^slot removed\n$");
}

// The program's own route: a token storage signed in, left as it is when
// the process ends.
TEST(ModuleExit, SignedInTokenStorageLeftAtExitEndsCleanly) {
  OVIK_NEED_SOFTHSM();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto token = std::make_unique<SoftHSMToken>();
  EXPECT_EXIT(
      {
        auto* storage = new ovik::TElPKCS11CertStorage();
        storage->SetDLLName(kSoftHSM);
        storage->Open();
        int32_t slot = -1;
        for (int32_t i = 0; i < storage->GetModule()->GetSlotCount(); ++i)
          if (storage->GetModule()->GetSlot(i)->GetTokenLabel() == "ovik") slot = i;
        if (slot < 0) std::exit(3);
        storage->OpenSession(slot, false)->Login(1, kPin);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
