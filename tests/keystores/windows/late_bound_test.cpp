// Entry points bound on first use: missing libraries answer with the
// failing value, a bound slot is never looked up again.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "keystores/windows/late_bound.h"
#include "keystores/windows/sysapi/modules.h"
#include "keystores/windows/sysapi/ncrypt.h"
#include "keystores/windows/sysapi/sys_settings.h"
#include "pki/x509/cert_context.h"
#include "win_test_support.h"

namespace ovik {
namespace {

// Checks that system entry points bind on first use, taking addresses from a loader whose
// libraries can be switched off by name. BindEntryPoint fills a slot from a library and a function
// name, and Resolve asks the loader directly for the address to compare with. Cases that depend on
// what the process has already loaded run in a child process and report through its exit code, 7
// for success. The last test stays in the main process and drives the certificate dialog through a
// selector hook, which it has to clear again.
void* Resolve(const char16_t* lib, const char* name) {
  sysapi::HMODULE m = sysapi::LoadLibraryW(lib);
  return m == 0 ? nullptr : sysapi::GetProcAddress(m, name);
}

TEST(WinLateBound, SlotFillsOnceAndStaysFilled) {
  int sentinel = 0;
  // The address of a local is one that no library can return, so a second lookup would show up as
  // a changed value.
  TEntryPointSlot filled{&sentinel};
  BindEntryPoint(filled, u"ncrypt.dll", "NCryptFreeObject");
  EXPECT_EQ(filled.load(), &sentinel);

  // A failed lookup leaves the slot null, so the same slot serves for both an unknown function and
  // an unknown library.
  TEntryPointSlot unknown{nullptr};
  BindEntryPoint(unknown, u"ncrypt.dll", "NCryptNoSuchCall");
  EXPECT_EQ(unknown.load(), nullptr);
  BindEntryPoint(unknown, u"nosuch.dll", "NCryptFreeObject");
  EXPECT_EQ(unknown.load(), nullptr);

  TEntryPointSlot slot{nullptr};
  // The name in capitals and without an extension must lead to the same address as "ncrypt.dll".
  BindEntryPoint(slot, u"NCRYPT", "NCryptFreeObject");
  EXPECT_EQ(slot.load(), Resolve(u"ncrypt.dll", "NCryptFreeObject"));
  // Two null pointers would also compare equal above, so the address has to be checked on its own.
  EXPECT_NE(slot.load(), nullptr);
}

// The switches act on the process, and bound slots last for the process:
// each case runs in a fresh copy of the test program.
class WinLateBoundFresh : public ::testing::Test {
protected:
  // The "fast" style only forks, and the child would inherit the slots and libraries that earlier
  // tests had bound.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The libraries are switched off before the first ovik call of the child, since a library that is
// already loaded stays loaded. Failed EXPECTs in a child do not reach the parent, so the results
// are gathered in bools and turned into exit code 7 or 1. The handle keeps 0x1234 because a
// missing entry point must not write to its output.
TEST_F(WinLateBoundFresh, MissingLibrariesAnswerWithTheFailingValue) {
  EXPECT_EXIT(
      {
        wintest::FreshRoots();
        sysapi::SetLibraryAvailable("ncrypt.dll", false);
        sysapi::SetLibraryAvailable("CryptUI", false);
        sysapi::SetLibraryAvailable("crypt32", false);
        bool asked = false;
        sysapi::SetCertSelector([&](const std::vector<std::string>&, bool) {
          // Without CryptUI the call must return before it reaches the selector, so a set flag
          // fails the case.
          asked = true;
          return std::vector<size_t>{0};
        });
        sysapi::NCRYPT_PROV_HANDLE h = 0x1234;
        const bool ok = ovik::NCryptOpenStorageProvider(&h, nullptr, 0) == kMissingEntryPointStatus &&
                        h == 0x1234 && ovik::NCryptFreeObject(h) == kMissingEntryPointStatus &&
                        ovik::NCryptSignHash(0, nullptr, nullptr, 0, nullptr, 0, nullptr, 0) ==
                            kMissingEntryPointStatus;
        const sysapi::HCERTSTORE s = sysapi::CertOpenSystemStoreW(0, u"MY");
        const bool noDialog =
            ovik::CryptUIDlgSelectCertificateFromStore(s, 0, nullptr, nullptr, 0, 0, nullptr) == 0 && !asked;
        const bool noList = ovik::CertEnumSystemStore(0x10000, nullptr, nullptr, nullptr) == sysapi::FALSE;
        std::exit(ok && noDialog && noList ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "");
}

// The open call loads the library. NCryptGetProperty and NCryptFreeObject are first called after
// the switch and must still bind. With a null buffer the property call gives only the size: 39
// characters and a terminator make 40 UTF-16 units, or 80 bytes.
TEST_F(WinLateBoundFresh, LoadedLibraryStaysLoaded) {
  EXPECT_EXIT(
      {
        sysapi::NCRYPT_PROV_HANDLE h = 0;
        bool ok = ovik::NCryptOpenStorageProvider(&h, sysapi::MS_KEY_STORAGE_PROVIDER, 0) == 0 && h != 0;
        // Loading is permanent: switching the library off later changes
        // nothing for slots bound or still to bind.
        sysapi::SetLibraryAvailable("ncrypt", false);
        sysapi::DWORD n = 0;
        ok = ok && ovik::NCryptGetProperty(h, sysapi::NCRYPT_NAME_PROPERTY, nullptr, 0, &n, 0) == 0 && n == 80;
        ok = ok && ovik::NCryptFreeObject(h) == 0;
        std::exit(ok ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "");
}

// Eight threads race for one shared slot and also for the entry points behind the ovik calls.
// Results start at -1, so a thread that stored nothing fails the final check for 1.
TEST_F(WinLateBoundFresh, ConcurrentFirstCallsBindOneAddress) {
  EXPECT_EXIT(
      {
        std::vector<std::thread> threads;
        std::vector<int> results(8, -1);
        TEntryPointSlot slot{nullptr};
        for (int i = 0; i < 8; ++i)
          threads.emplace_back([&, i] {
            BindEntryPoint(slot, u"ncrypt.dll", "NCryptOpenStorageProvider");
            sysapi::NCRYPT_PROV_HANDLE h = 0;
            // The elements are int because vector<bool> packs its bits, and writes to neighbouring
            // elements would then be a data race.
            results[size_t(i)] = ovik::NCryptOpenStorageProvider(&h, nullptr, 0) == 0 &&
                                 ovik::NCryptFreeObject(h) == 0;
          });
        for (auto& t : threads) t.join();
        bool ok = slot.load() == Resolve(u"ncrypt.dll", "NCryptOpenStorageProvider");
        for (int r : results) ok = ok && r == 1;
        std::exit(ok ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST(WinLateBound, SelectionDialogRunsThroughTheHook) {
  wintest::FreshRoots();
  const sysapi::HCERTSTORE s = sysapi::CertOpenSystemStoreW(0, u"MY");
  const ByteArray a = wintest::Fixture("a.der"), b = wintest::Fixture("b.der");
  ASSERT_TRUE(sysapi::CertAddEncodedCertificateToStore(s, sysapi::X509_ASN_ENCODING, a.data(), sysapi::DWORD(a.size()),
                                                       sysapi::CERT_STORE_ADD_NEW, nullptr));
  ASSERT_TRUE(sysapi::CertAddEncodedCertificateToStore(s, sysapi::X509_ASN_ENCODING, b.data(), sysapi::DWORD(b.size()),
                                                       sysapi::CERT_STORE_ADD_NEW, nullptr));
  // With no selector set the dialog acts as if the user had cancelled it.
  sysapi::SetCertSelector(nullptr);
  EXPECT_EQ(ovik::CryptUIDlgSelectCertificateFromStore(s, 0, nullptr, nullptr, 0, 0, nullptr), 0u);
  EXPECT_EQ(sysapi::GetLastError(), sysapi::ERROR_CANCELLED);

  size_t offered = 0;
  // A single selection takes index 1, the second certificate. A multiple selection returns 0, 1
  // and 5, of which only two exist in a store of two.
  sysapi::SetCertSelector([&](const std::vector<std::string>& c, bool multi) {
    offered = c.size();
    return multi ? std::vector<size_t>{0, 1, 5} : std::vector<size_t>{1};
  });
  const sysapi::PCCERT_CONTEXT one = ovik::CryptUIDlgSelectCertificateFromStore(s, 0, nullptr, nullptr, 0, 0, nullptr);
  EXPECT_NE(one, 0u);
  EXPECT_EQ(offered, 2u);
  ovik::CertFreeCertificateContext(one);

  sysapi::CRYPTUI_SELECTCERTIFICATE_STRUCTW sel;
  sysapi::HCERTSTORE stores[] = {s};
  sel.dwFlags = sysapi::CRYPTUI_SELECTCERT_MULTISELECT;
  sel.cDisplayStores = sel.cStores = 1;
  // One array serves as both lists. The structure only points to it, so it has to live until the
  // call returns.
  sel.rghDisplayStores = sel.rghStores = stores;
  // In multiselect mode the picks are collected in this memory store, which is why they are
  // counted there and the returned context is freed at once.
  sel.hSelectedCertStore = sysapi::CertOpenStore(sysapi::CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  ovik::CertFreeCertificateContext(ovik::CryptUIDlgSelectCertificateW(&sel));
  int chosen = 0;
  // Each call releases the context passed in, so a loop that runs to the end leaves nothing to
  // free.
  for (auto c = sysapi::CertEnumCertificatesInStore(sel.hSelectedCertStore, 0); c != 0;
       c = sysapi::CertEnumCertificatesInStore(sel.hSelectedCertStore, c))
    ++chosen;
  EXPECT_EQ(chosen, 2);  // the out-of-range index is ignored
  // The hook holds a reference to the local variable offered and must be gone before this function
  // returns.
  sysapi::SetCertSelector(nullptr);
  sysapi::CertCloseStore(sel.hSelectedCertStore, 0);
  sysapi::CertCloseStore(s, 0);
}

}  // namespace
}  // namespace ovik
