// The registry of CNG storage-provider handles: counts, frees at zero,
// ignores handles it does not know, one manager under concurrent first use.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "keystores/windows/cng_handle_manager.h"
#include "keystores/windows/sysapi/ncrypt.h"

namespace ovik {
namespace {

// Whether the stand-in still has the handle open.
bool IsOpen(sysapi::NCRYPT_PROV_HANDLE h) {
  sysapi::DWORD n = 0;
  // With a null buffer the call only asks for the size of the name, so nothing is copied; status 0
  // means the handle was still accepted.
  return sysapi::NCryptGetProperty(h, sysapi::NCRYPT_NAME_PROPERTY, nullptr, 0, &n, 0) == 0;
}

TEST(WinCNGHandles, CountsAndFreesAtZero) {
  TElCNGCryptoProviderHandleManager m;
  sysapi::NCRYPT_PROV_HANDLE h = 0;
  ASSERT_EQ(m.OpenStorageProvider(h, sysapi::MS_KEY_STORAGE_PROVIDER, 0), 0);
  EXPECT_EQ(m.GetRefCount(h), 1);
  m.ReleaseStorageProvider(h);
  EXPECT_EQ(m.GetHandleCount(), 0);
  EXPECT_FALSE(IsOpen(h));

  ASSERT_EQ(m.OpenStorageProvider(h, u"", 0), 0);
  // The count goes 1, 2, 3 with these two calls, then back to 1 after two releases, so the handle
  // must still be open until the third release.
  m.AddRefStorageProvider(h);
  m.AddRefStorageProvider(h);
  m.ReleaseStorageProvider(h);
  m.ReleaseStorageProvider(h);
  EXPECT_TRUE(IsOpen(h));
  EXPECT_EQ(m.GetRefCount(h), 1);
  m.ReleaseStorageProvider(h);
  EXPECT_FALSE(IsOpen(h));
  m.ReleaseStorageProvider(h);  // a fourth release does nothing
  EXPECT_EQ(m.GetHandleCount(), 0);
}

TEST(WinCNGHandles, TwoOpensTwoRecordsAndUnknownHandles) {
  TElCNGCryptoProviderHandleManager m;
  sysapi::NCRYPT_PROV_HANDLE a = 0, b = 0;
  ASSERT_EQ(m.OpenStorageProvider(a, sysapi::MS_KEY_STORAGE_PROVIDER, 0), 0);
  ASSERT_EQ(m.OpenStorageProvider(b, sysapi::MS_KEY_STORAGE_PROVIDER, 0), 0);
  // Opening the same provider twice gives separate handles, each with its own count of 1, so
  // releasing one must not touch the other.
  EXPECT_NE(a, b);
  EXPECT_EQ(m.GetHandleCount(), 2);
  m.ReleaseStorageProvider(a);
  EXPECT_FALSE(IsOpen(a));
  EXPECT_TRUE(IsOpen(b));
  EXPECT_EQ(m.GetRefCount(b), 1);

  // Opened elsewhere: neither counted nor freed here.
  sysapi::NCRYPT_PROV_HANDLE foreign = 0;
  // This open bypasses the manager, so the handle has no record in its list; the add and release
  // below must pass without effect.
  ASSERT_EQ(sysapi::NCryptOpenStorageProvider(&foreign, nullptr, 0), 0);
  m.AddRefStorageProvider(foreign);
  m.ReleaseStorageProvider(foreign);
  EXPECT_TRUE(IsOpen(foreign));
  EXPECT_EQ(m.GetHandleCount(), 1);
  // The manager never owned this handle, so the test has to free it itself.
  sysapi::NCryptFreeObject(foreign);
  m.ReleaseStorageProvider(b);
}

TEST(WinCNGHandles, FailedOpenLeavesTheListAndHandleAlone) {
  TElCNGCryptoProviderHandleManager m;
  // A nonzero start value shows whether a failed open wrote to the output; a zero could not be
  // told from a cleared handle.
  sysapi::NCRYPT_PROV_HANDLE h = 77;
  EXPECT_EQ(uint32_t(m.OpenStorageProvider(h, u"Microsoft Smart Card Key Storage Provider", 0)),
            sysapi::NTE_BAD_PROVIDER);
  EXPECT_EQ(uint32_t(m.OpenStorageProvider(h, u"", 0x1)), sysapi::NTE_BAD_FLAGS);
  EXPECT_EQ(h, 77u);
  EXPECT_EQ(m.GetHandleCount(), 0);
}

TEST(WinCNGHandles, SharedManagerUnderThreads) {
  // Sized before the threads start, so each thread writes only its own element and no lock is
  // needed.
  std::vector<TElCNGCryptoProviderHandleManager*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      TElCNGCryptoProviderHandleManager& m = GetCNGProviderHandleManager();
      seen[i] = &m;
      for (int k = 0; k < 50; ++k) {
        sysapi::NCRYPT_PROV_HANDLE h = 0;
        // A failed open yields no reference, so it skips the releases. A successful pass goes 1,
        // 2, 1, 0 and leaves nothing behind, which is why the final count must be 0.
        if (m.OpenStorageProvider(h, u"", 0) != 0) continue;
        m.AddRefStorageProvider(h);
        m.ReleaseStorageProvider(h);
        m.ReleaseStorageProvider(h);
      }
    });
  // Joining first makes the writes to the vector visible here and ensures that no thread still
  // holds a handle when the count is read.
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(GetCNGProviderHandleManager().GetHandleCount(), 0);
}

}  // namespace
}  // namespace ovik
