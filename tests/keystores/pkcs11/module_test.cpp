// Loading modules: the initialize ladder, sharing between threads, refused
// files, error texts, and the layout of a packed module.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "keystores/pkcs11/module.h"
#include "keystores/pkcs11/pkcs11_errors.h"
#include "keystores/pkcs11/slot_info.h"
#include "p11_support.h"

namespace ovik {
namespace {

using namespace p11_test;

TEST(PKCS11Errors, TextsAndCheck) {
  EXPECT_EQ(PKCS11ErrorText(0xA0), "CKR_PIN_INCORRECT");
  EXPECT_EQ(PKCS11ErrorText(0x1A0), "CKR_MUTEX_BAD");
  EXPECT_EQ(PKCS11ErrorText(0x1B), "#27");
  EXPECT_EQ(PKCS11ErrorText(0x200), "#512");  // CKR_FUNCTION_REJECTED has no name here
  EXPECT_EQ(PKCS11FunctionName(18), "C_Login");
  EXPECT_EQ(PKCS11FunctionName(67), "C_WaitForSlotEvent");
  EXPECT_EQ(PKCS11FunctionName(68), "UNKNOWN");
  EXPECT_NO_THROW(CheckPKCS11Result(18, 0));
  try {
    CheckPKCS11Result(18, 0xA0);
    FAIL();
  } catch (const EElPKCS11Error& e) {
    EXPECT_STREQ(e.what(), "PKCS#11 error CKR_PIN_INCORRECT in function C_Login");
    EXPECT_EQ(e.GetCode(), 0xA0);
  }
}

TEST(PKCS11Module, MutexCallbacksRefuseANullMutex) {
  EXPECT_EQ(PKCS11LockMutex(nullptr), p11::CKR_MUTEX_BAD);
  EXPECT_EQ(PKCS11UnlockMutex(nullptr), p11::CKR_MUTEX_BAD);
  EXPECT_EQ(PKCS11DestroyMutex(nullptr), p11::CKR_MUTEX_BAD);
  void* m = nullptr;
  ASSERT_EQ(PKCS11CreateMutex(&m), 0u);
  EXPECT_EQ(PKCS11UnlockMutex(m), p11::CKR_MUTEX_NOT_LOCKED);
  EXPECT_EQ(PKCS11LockMutex(m), 0u);
  EXPECT_EQ(PKCS11UnlockMutex(m), 0u);
  EXPECT_EQ(PKCS11DestroyMutex(m), 0u);
}

TEST(PKCS11Module, InitializeLadder) {
  Fake fake;
  TElPKCS11ModuleList list;
  // Callbacks refused, then any flags refused: only the single-threaded
  // mode gets as far as flags 0.
  fake.Set(K_INIT_REFUSE, 2);
  TElPKCS11ModuleRequest r;
  r.Path = fake.Path();
  r.ThreadingMode = ptmDefault;
  try {
    list.AcquireModule(r);
    FAIL();
  } catch (const EElPKCS11ModuleError& e) {
    EXPECT_EQ(e.GetCode(), 0xA);
    EXPECT_STREQ(e.what(), "PKCS#11 provider DLL function returned fatal error");
  }
  EXPECT_EQ(list.GetCount(), 0);
  r.ThreadingMode = ptmTrySingleThreaded;
  TElPKCS11Module* m = list.AcquireModule(r);
  EXPECT_EQ(fake.Get(K_INIT_FLAGS), 0);
  ASSERT_NE(m->GetInitializeArgs(), nullptr);
  EXPECT_EQ(m->GetInitializeArgs()->CreateMutex, 0u);
  list.ReleaseModule(m);

  fake.Set(K_INIT_REFUSE, 0);
  fake.Set(K_VERSION_MAJOR, 1);
  try {
    list.AcquireModule(r);
    FAIL();
  } catch (const EElPKCS11ModuleError& e) {
    EXPECT_EQ(e.GetCode(), 0x54);
  }
}

TEST(PKCS11Module, SharedAndReleased) {
  Fake fake;
  TElPKCS11ModuleList list;
  TElPKCS11Module* a = list.AcquireModule(fake.Path(), 0, ptmDefault, true, false);
  // Another spelling of the same file shares the module.
  std::string other = std::filesystem::path(fake.Path()).parent_path().string() + "/./" +
                      std::filesystem::path(fake.Path()).filename().string();
  TElPKCS11Module* b = list.AcquireModule(other, 0, ptmDefault, true, false);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->GetRefCount(), 2);
  EXPECT_EQ(fake.Get(K_INIT_CALLS), 1);
  ASSERT_EQ(a->GetSlotCount(), 1);
  EXPECT_EQ(a->GetSlot(0)->GetTokenLabel(), "fake token");
  list.ReleaseModule(a);
  EXPECT_EQ(fake.Get(K_FINALIZE_CALLS), 0);
  list.ReleaseModule(b);
  EXPECT_EQ(fake.Get(K_FINALIZE_CALLS), 1);
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(PKCS11Module, ThreadsShareOneModule) {
  Fake fake;
  TElPKCS11ModuleList list;
  constexpr int kThreads = 6;
  std::vector<TElPKCS11Module*> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] { got[i] = list.AcquireModule(fake.Path(), 0, ptmDefault, false, false); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(list.GetCount(), 1);
  EXPECT_EQ(fake.Get(K_INIT_CALLS), 1);
  for (auto* m : got) EXPECT_EQ(m, got[0]);
  threads.clear();
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 20; ++k)
        list.ReleaseModule(list.AcquireModule(fake.Path(), 0, ptmDefault, false, false));
      list.ReleaseModule(got[i]);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(fake.Get(K_INIT_CALLS), fake.Get(K_FINALIZE_CALLS));
}

TEST(PKCS11Module, WritableModuleFilesAreRefused) {
  Fake fake;
  std::string dir = std::filesystem::temp_directory_path() / "ovik-p11-perm";
  std::filesystem::create_directories(dir);
  chmod(dir.c_str(), 0755);
  std::string copy = dir + "/module.so";
  std::filesystem::copy_file(fake.Path(), copy, std::filesystem::copy_options::overwrite_existing);
  TElPKCS11ModuleList list;
  for (mode_t mode : {0775, 0757}) {
    chmod(copy.c_str(), mode);
    EXPECT_THROW(list.AcquireModule(copy, 0, ptmDefault, false, false), EElPKCS11ModuleError) << mode;
  }
  chmod(copy.c_str(), 0755);
  chmod(dir.c_str(), 0777);  // a folder anyone may write into
  EXPECT_THROW(list.AcquireModule(copy, 0, ptmDefault, false, false), EElPKCS11ModuleError);
  chmod(dir.c_str(), 0755);
  TElPKCS11Module* m = list.AcquireModule(copy, 0, ptmDefault, false, false);
  list.ReleaseModule(m);
  EXPECT_THROW(list.AcquireModule(dir + "/missing.so", 0, ptmDefault, false, false),
               EElPKCS11ModuleError);
  // Whoever may write into any folder above can rename the module's own
  // folder away and put another in its place: every ancestor counts.
  std::string deep = dir + "/a/b";
  std::filesystem::create_directories(deep);
  std::filesystem::copy_file(fake.Path(), deep + "/module.so");
  chmod((deep + "/module.so").c_str(), 0755);
  chmod((dir + "/a").c_str(), 0755);
  chmod(deep.c_str(), 0755);
  for (mode_t mode : {0777, 0775}) {
    chmod(dir.c_str(), mode);
    EXPECT_THROW(list.AcquireModule(deep + "/module.so", 0, ptmDefault, false, false), EElPKCS11ModuleError)
        << mode;
  }
  chmod(dir.c_str(), 01777);  // sticky: others cannot rename what is not theirs
  m = list.AcquireModule(deep + "/module.so", 0, ptmDefault, false, false);
  list.ReleaseModule(m);
  chmod(dir.c_str(), 0755);
  std::filesystem::remove_all(dir);
}

// Loading and releasing a module again and again must not grow the process:
// the exit handler that finalizes what is left loaded is not added anew for
// every load.
TEST(PKCS11Module, LoadReleaseCyclesDoNotGrowTheExitList) {
  Fake fake;
  TElPKCS11ModuleList list;
  auto cycle = [&] { list.ReleaseModule(list.AcquireModule(fake.Path(), 0, ptmDefault, false, false)); };
  for (int i = 0; i < 64; ++i) cycle();
  size_t before = mallinfo2().uordblks;
  for (int i = 0; i < 2048; ++i) cycle();
  size_t after = mallinfo2().uordblks;
  // One exit entry per load would take about 64 KiB here.
  EXPECT_LT(after > before ? after - before : 0, 8192u);
}

// A session still open when its module goes is freed with it (the leak
// checker of the sanitizer build tells).
TEST(PKCS11Module, SessionsLeftOpenGoWithTheirModule) {
  Fake fake;
  TElPKCS11ModuleList list;
  TElPKCS11Module* m = list.AcquireModule(fake.Path(), 0, ptmDefault, false, false);
  m->OpenSession(0, true, nullptr, false);
  m->OpenSession(0, false, nullptr, false);
  EXPECT_EQ(m->GetSessionCount(), 2);
  list.ReleaseModule(m);
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(PKCS11Module, PackedModuleWithFourByteULong) {
  Fake fake(OVIK_P11_PACKED_MODULE);
  TElPKCS11ModuleList list;
  TElPKCS11ModuleRequest r;
  r.Path = fake.Path();
  r.PointerSize = 8;
  r.LongIntSize = 4;
  r.Alignment = 1;
  r.AnsiCPaddingMode = false;
  r.RefreshMechanisms = true;
  TElPKCS11Module* m = list.AcquireModule(r);
  ASSERT_EQ(m->GetSlotCount(), 1);
  TElPKCS11SlotInfo* s = m->GetSlot(0);
  EXPECT_EQ(s->GetSlotID(), 7u);
  EXPECT_EQ(s->GetTokenLabel(), "fake token");
  EXPECT_EQ(s->GetTokenSerial(), "0123456789");
  EXPECT_EQ(s->GetTokenFlags(), 0x404u);
  ASSERT_EQ(s->GetMechanismCount(), 3);
  EXPECT_EQ(s->GetMechanism(2), 0x1041u);
  EXPECT_EQ(s->GetMechanismInfo(2).ulMinKeySize, 1024u + 0x1041u);
  EXPECT_EQ(s->GetMechanismInfo(1).ulMaxKeySize, 0u);  // no information for it
  list.ReleaseModule(m);
  // Auto-detection finds the packed list on its own.
  Fake again(OVIK_P11_PACKED_MODULE);
  TElPKCS11ModuleRequest d;
  d.Path = again.Path();
  d.LongIntSize = 4;
  d.AutoDetectStructAlignment = true;
  m = list.AcquireModule(d);
  EXPECT_EQ(m->GetAlignment(), 1);
  EXPECT_FALSE(m->GetAnsiCPaddingMode());
  EXPECT_EQ(m->GetSlot(0)->GetTokenLabel(), "fake token");
  list.ReleaseModule(m);
}

}  // namespace
}  // namespace ovik
