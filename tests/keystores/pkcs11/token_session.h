/*
 * Builds a fresh token for each test, logs in to it and hands the open session's handle to a
 * crypto provider, so that keys made through either side are seen by both. SetUp goes from token
 * to module, slot, session and provider, and TearDown undoes this in reverse, since the later ones
 * use the earlier. The free functions turn exceptions into codes and move bytes between tests and
 * the command-line tools.
 */
#pragma once
// A logged-in session on a fresh SoftHSM token with a token crypto provider
// bound to it, for tests that put keys on the token and use them.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "keystores/pkcs11/module.h"
#include "keystores/pkcs11/pkcs11_crypto_provider.h"
#include "keystores/pkcs11/session_info.h"
#include "keystores/pkcs11/slot_info.h"
#include "p11_support.h"
#include "rtl/exceptions.h"

namespace p11_test {

// Returns 0 when f throws nothing. Exceptions of other types pass through and fail the test.
template <class F>
int32_t ErrorCodeOf(F f) {
  try {
    f();
  } catch (const ovik::ERozozuRazivuzeError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// A missing file gives an empty array, not an error.
inline ovik::ByteArray ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return ovik::ByteArray(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, ovik::ByteSpan v) {
  // The temporary stream is closed at the end of the statement, so a tool started next sees the
  // whole file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(v.data()),
                                              static_cast<std::streamsize>(v.size()));
}

inline uint64_t HandleOf(ovik::TElCustomCryptoKey* key, const char* prop) {
  return static_cast<uint64_t>(ovik::GetInt64FromBuffer(key->GetKeyProp(ovik::MakePropID(prop))));
}

inline int CountOf(const std::string& text, const std::string& needle) {
  int n = 0;
  // The search goes on one character after each hit, so overlapping hits count: "aa" is found
  // twice in "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class TokenSession : public testing::Test {
protected:
  void SetUp() override {
    OVIK_NEED_SOFTHSM();
    Token = std::make_unique<SoftHSMToken>();
    M = ovik::PKCS11ModuleList().AcquireModule(kSoftHSM, 0, ovik::ptmDefault, true, false);
    for (int32_t i = 0; i < M->GetSlotCount(); ++i)
      if (M->GetSlot(i)->GetTokenLabel() == "ovik") Slot = i;
    ASSERT_GE(Slot, 0);
    S = M->OpenSession(Slot, false, nullptr, false);
    S->Login(1, kPin);
    P = ovik::TElCustomCryptoProvider::Create<ovik::TElPKCS11CryptoProvider>();
    P->SetProviderProp(ovik::SB_PROVPROP_DLL_PATH(), ovik::BytesOf(kSoftHSM));
    // A session handle has meaning only inside the library that issued it, so the provider is
    // given the same module path first.
    P->SetProviderProp(ovik::SB_PROVPROP_SESSION_HANDLE(),
                       ovik::GetBufferFromInt64(static_cast<int64_t>(S->GetHandle())));
  }
  void TearDown() override {
    // The provider works on S's handle and must go before the session is closed.
    P.reset();
    if (S) {
      // A test may have logged out already.
      if (S->GetLoggedIn()) S->Logout();
      M->CloseSession(S);
    }
    if (M) ovik::PKCS11ModuleList().ReleaseModule(M);
    Token.reset();
  }
  std::string Path(const std::string& name) const { return Token->Dir() + "/" + name; }
  // The slot's ID in hex, as the probe takes it, not the index held in Slot.
  std::string SlotText() const {
    char b[32];
    std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(M->GetSlot(Slot)->GetSlotID()));
    return b;
  }
  // pkcs11-tool's listing of the objects, logged in.
  std::string Listing(const std::string& args = "") const { return Token->Tool("--login --pin 1234 -O " + args); }

  std::unique_ptr<SoftHSMToken> Token;
  ovik::TElPKCS11Module* M = nullptr;
  ovik::TElPKCS11SessionInfo* S = nullptr;
  int32_t Slot = -1;
  std::unique_ptr<ovik::TElPKCS11CryptoProvider> P;
};

}  // namespace p11_test
