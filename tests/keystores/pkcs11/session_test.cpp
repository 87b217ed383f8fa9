// Sessions and login on the fake module, where the token's answers and the
// number of calls can be set and counted.
#include <gtest/gtest.h>

#include "keystores/pkcs11/module.h"
#include "keystores/pkcs11/session_info.h"
#include "keystores/pkcs11/slot_info.h"
#include "p11_support.h"

namespace ovik {
namespace {

using namespace p11_test;

// Exercises session handling against a fake PKCS#11 module whose flags are set and whose login and
// logout calls are counted through F. The fixture acquires one module per test, and TearDown
// closes whatever sessions the test left open before releasing it. Tests open sessions on slot 0,
// log in or out, then compare three views: the session, the slot's login count and the calls that
// reached the token. The last test builds its own fake and list, because it needs a module that
// stays uninitialized between uses.
class FakeSession : public testing::Test {
protected:
  void SetUp() override { M = List.AcquireModule(F.Path(), 0, ptmDefault, false, false); }
  void TearDown() override {
    while (M->GetSessionCount()) M->CloseSession(M->GetSession(0));
    // Reached only when the session count is zero; the loop closes index 0 each time, so it relies
    // on CloseSession shrinking the list.
    List.ReleaseModule(M);
  }
  // Declared before List, so it is constructed first and destroyed after it.
  Fake F;
  TElPKCS11ModuleList List;
  TElPKCS11Module* M = nullptr;
};

TEST_F(FakeSession, OnlyFirstLoginAndLastLogoutReachTheToken) {
  TElPKCS11SessionInfo* a = M->OpenSession(0, true, nullptr, false);
  TElPKCS11SessionInfo* b = M->OpenSession(0, true, nullptr, false);
  a->Login(1, kPin);
  b->Login(1, kPin);
  EXPECT_EQ(F.Get(K_LOGIN_CALLS), 1);
  // The slot counts logged-in sessions, not token calls: two logins give 2 here but only one call
  // above.
  EXPECT_EQ(M->GetSlot(0)->GetLoginCount(), 2);
  a->Logout();
  EXPECT_EQ(F.Get(K_LOGOUT_CALLS), 0);
  b->Logout();
  EXPECT_EQ(F.Get(K_LOGOUT_CALLS), 1);
  EXPECT_FALSE(M->GetSlot(0)->GetLoggedIn());
}

TEST_F(FakeSession, LogoutOfASessionThatNeverLoggedInEndsNoLogin) {
  TElPKCS11SessionInfo* a = M->OpenSession(0, true, nullptr, false);
  TElPKCS11SessionInfo* b = M->OpenSession(0, true, nullptr, false);
  a->Login(1, kPin);
  // Must neither throw nor lower the slot's count, since b holds no login of its own.
  b->Logout();
  EXPECT_EQ(F.Get(K_LOGOUT_CALLS), 0);
  EXPECT_EQ(F.Get(K_LOGGED_IN), 1);
  EXPECT_TRUE(a->GetLoggedIn());
  EXPECT_EQ(M->GetSlot(0)->GetLoginCount(), 1);
}

TEST_F(FakeSession, WrongPinRaisesWithTheReturnCode) {
  TElPKCS11SessionInfo* s = M->OpenSession(0, true, nullptr, false);
  try {
    s->Login(1, "9999");
    FAIL();
  } catch (const EElPKCS11Error& e) {
    EXPECT_EQ(e.GetCode(), 0xA0);
    EXPECT_STREQ(e.what(), "PKCS#11 error CKR_PIN_INCORRECT in function C_Login");
  }
  EXPECT_FALSE(s->GetLoggedIn());
  EXPECT_EQ(M->GetSlot(0)->GetLoginCount(), 0);
}

TEST_F(FakeSession, SecondFormOfThePinIsNotTriedOnTheLastTry) {
  // "é" is C3 A9 in UTF-8 and E9 in the one-byte form: two different PINs.
  const std::string pin = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
  struct Case {
    long flags;
    long calls;
  };
  // The failed login is retried in the other encoding only with flags 0x404, giving 2 calls;
  // either extra bit stops it after 1.
  for (Case c : {Case{0x404, 2}, Case{0x404 | 0x20000, 1}, Case{0x404 | 0x40000, 1}}) {
    F.Set(K_TOKEN_FLAGS, c.flags);
    // Reset so that each round counts only its own calls.
    F.Set(K_LOGIN_CALLS, 0);
    TElPKCS11SessionInfo* s = M->OpenSession(0, true, nullptr, false);
    s->SetTextEncodingMode(temSmart);
    EXPECT_THROW(s->Login(1, pin), EElPKCS11Error);
    EXPECT_EQ(F.Get(K_LOGIN_CALLS), c.calls) << std::hex << c.flags;
    M->CloseSession(s);
  }
}

TEST_F(FakeSession, PinPadGetsNoPinFromTheHost) {
  F.Set(K_TOKEN_FLAGS, 0x404 | 0x100);
  // The flags changed after SetUp acquired the module, so the slot is refreshed before its getters
  // are checked.
  M->GetSlot(0)->Refresh();
  EXPECT_FALSE(M->GetSlot(0)->GetPinNeeded());
  EXPECT_TRUE(M->GetSlot(0)->GetLoginRequired());
  TElPKCS11SessionInfo* s = M->OpenSession(0, true, nullptr, false);
  s->Login(1, "");  // the fake refuses any PIN bytes on a PIN pad
  EXPECT_TRUE(s->GetLoggedIn());
}

TEST_F(FakeSession, OpenSessionChecksTheSlotIndex) {
  try {
    M->OpenSession(1, true, nullptr, false);
    FAIL();
  } catch (const EElPKCS11Error& e) {
    EXPECT_EQ(e.GetCode(), 88104);
  }
  EXPECT_EQ(M->GetSessionCount(), 0);
}

TEST(PKCS11OnDemand, PinKeptForReopeningAndWipedAtLogout) {
  Fake fake;
  TElPKCS11ModuleList list;
  TElPKCS11Module* m = list.AcquireModule(fake.Path(), 0, ptmDefault, false, false, true, false);
  EXPECT_FALSE(m->GetInitialized());
  TElPKCS11SessionInfo* s = m->OpenSession(0, true, nullptr, false);
  // This mode refuses a second session while the first is open.
  EXPECT_THROW(m->OpenSession(0, true, nullptr, false), EElPKCS11Error);
  s->Login(1, kPin);
  EXPECT_TRUE(s->HasStoredPIN());
  EXPECT_FALSE(m->GetInitialized());
  s->BeginUse();
  s->BeginUse();
  // Login made call 1 and the outer BeginUse call 2; the nested BeginUse adds none.
  EXPECT_EQ(fake.Get(K_LOGIN_CALLS), 2);  // logged in again after re-opening
  s->EndUse();
  // Uses nest: the module stays initialized until the outermost EndUse.
  EXPECT_TRUE(m->GetInitialized());
  s->EndUse();
  EXPECT_FALSE(m->GetInitialized());
  s->Logout();
  EXPECT_FALSE(s->HasStoredPIN());
  EXPECT_THROW(s->Logout(), EElPKCS11Error);
  // A refused PIN is not kept.
  EXPECT_THROW(s->Login(1, "0000"), EElPKCS11Error);
  EXPECT_FALSE(s->HasStoredPIN());
  m->CloseSession(s);
  list.ReleaseModule(m);
}

}  // namespace
}  // namespace ovik
