// NSS parameter text and NSS's modules; slot events from the fake module.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>
#include <regex>

#include "keystores/pkcs11/module.h"
#include "keystores/pkcs11/nss_params.h"
#include "keystores/pkcs11/session_info.h"
#include "keystores/pkcs11/slot_event_thread.h"
#include "keystores/pkcs11/slot_info.h"
#include "p11_support.h"

#if defined(OVIK_SANITIZED)
// NSS and pkcs11-spy keep some memory after C_Finalize; it is theirs.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer calls this hook for its built-in suppression list, one "leak:pattern" to a line.
  // A pattern is matched against the library in the allocation's stack, so a library has to be
  // still mapped when the check runs at exit, which KeepLoaded sees to.
  return "leak:libsoftokn3.so\nleak:libnssckbi.so\nleak:libnspr4.so\nleak:libnssutil3.so\n"
         "leak:libsqlite3.so\nleak:pkcs11-spy.so\nleak:libp11-kit.so\n";
}
#endif

namespace ovik {
namespace {

using namespace p11_test;

// The text ends in a NUL that belongs to the compared bytes. Adding '\0' to a std::string keeps it
// in the comparison, where a literal alone would stop short of it.
TEST(PKCS11NSS, ParamText) {
  TElPKCS11NSSParams p;
  EXPECT_EQ(StringOf(p.GetParamText()),
            std::string("configDir='' certPrefix='' keyPrefix='' secmod='secmod.db' flags=") + '\0');
  p.ConfigDir = "/home/u/.pki/nssdb";
  p.Flags = "readOnly";
  ByteArray t = p.GetParamText();
  EXPECT_EQ(StringOf(t), std::string("configDir='/home/u/.pki/nssdb' certPrefix='' keyPrefix='' "
                                     "secmod='secmod.db' flags=readOnly") + '\0');
  // The first value would close configDir's quote and bring in a flags parameter of its own; a
  // double quote is refused as well.
  for (const char* bad : {"/tmp/x' flags=noModDB", "a\"b"}) {
    TElPKCS11NSSParams q;
    q.ConfigDir = bad;
    EXPECT_THROW(q.GetParamText(), EElPKCS11ModuleError) << bad;
  }
  // NSS's escape character stands for itself inside a quoted value and is
  // refused in the unquoted flags.
  TElPKCS11NSSParams e;
  // One backslash goes in and two come out: the C++ literal '\\\\' in the expected text is two
  // characters.
  e.CertPrefix = "\\";
  e.KeyPrefix = "k\\";
  EXPECT_EQ(StringOf(e.GetParamText()), std::string("configDir='' certPrefix='\\\\' keyPrefix='k\\\\' "
                                                    "secmod='secmod.db' flags=") + '\0');
  for (const char* bad : {"readOnly noCertDB", "readOnly\\"}) {
    TElPKCS11NSSParams f;
    f.Flags = bad;
    EXPECT_THROW(f.GetParamText(), EElPKCS11ModuleError) << bad;
  }
  TElPKCS11NSSParams own;
  // A ParamText of the caller's replaces the text composed from the other fields and gets nothing
  // but the closing NUL.
  own.ParamText = "configDir='x'";
  EXPECT_EQ(StringOf(own.GetParamText()), std::string("configDir='x'") + '\0');
}

constexpr uint64_t kWriteProtected = 0x2;  // CKF_WRITE_PROTECTED
constexpr const char* kSoftokn = "/usr/lib/x86_64-linux-gnu/libsoftokn3.so";
constexpr const char* kCkbi = "/usr/lib/x86_64-linux-gnu/libnssckbi.so";

TEST(PKCS11NSS, SoftokenInitializesWithParameters) {
  if (!HaveFile(kSoftokn)) GTEST_SKIP() << "libnss3 is needed";
  KeepLoaded(kSoftokn);
  std::string dir = testing::TempDir() + "/ovik-nssdb";
  // certutil makes an empty database without a password; the folder is removed first because the
  // temporary directory outlives a run.
  RunTool("rm -rf " + dir + " && mkdir -p " + dir + " && certutil -N -d sql:" + dir +
          " --empty-password >/dev/null 2>&1");
  TElPKCS11NSSParams p;
  p.ConfigDir = "sql:" + dir;
  p.Enabled = true;
  TElPKCS11ModuleList list;
  TElPKCS11ModuleRequest r;
  r.Path = kSoftokn;
  r.NSSParams = &p;
  TElPKCS11Module* m = list.AcquireModule(r);
  EXPECT_GE(m->GetSlotCount(), 1);
  std::vector<uint64_t> flags;
  // Token flags with harmless parameters, kept as the baseline for the second load.
  for (int32_t i = 0; i < m->GetSlotCount(); ++i) flags.push_back(m->GetSlot(i)->GetTokenFlags());
  list.ReleaseModule(m);
  // A prefix ending in NSS's escape character must not take the next
  // value's closing quote with it, or the flags hidden in that value count.
  p.CertPrefix = "\\";
  // Unescaped, the text would read certPrefix='\' keyPrefix=' flags=readOnly x'. The backslash
  // would take the closing quote, the value would run on to the next quote, and flags=readOnly
  // would stand as a parameter.
  p.KeyPrefix = " flags=readOnly x";
  m = list.AcquireModule(r);
  ASSERT_EQ(m->GetSlotCount(), static_cast<int32_t>(flags.size()));
  for (int32_t i = 0; i < m->GetSlotCount(); ++i)
    EXPECT_EQ(m->GetSlot(i)->GetTokenFlags() & kWriteProtected, flags[i] & kWriteProtected) << i;
  list.ReleaseModule(m);
  // A quote in a value never reaches the module.
  p.CertPrefix = p.KeyPrefix = "";
  p.ConfigDir = "sql:" + dir + "' flags=noModDB";
  EXPECT_THROW(list.AcquireModule(r), EElPKCS11ModuleError);
  // A refused load leaves no entry behind in the list.
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(PKCS11NSS, BuiltinRootsListLikePkcs11Tool) {
  if (!HaveFile(kCkbi) || !HaveTool("pkcs11-tool")) GTEST_SKIP() << "libnss3 and opensc are needed";
  KeepLoaded(kCkbi);
  std::string out = RunTool(std::string("pkcs11-tool --module ") + kCkbi +
                            " -O --type cert 2>/dev/null | grep -c '^Certificate Object'");
  // pkcs11-tool's count is the reference. The lower bound keeps the comparison below from passing
  // on two empty listings.
  int expected = std::stoi(out);
  ASSERT_GT(expected, 10);
  TElPKCS11ModuleList list;
  TElPKCS11ModuleRequest r;
  r.Path = kCkbi;
  r.ProcAddressMode = 2;  // it exports only C_GetFunctionList
  TElPKCS11Module* m = list.AcquireModule(r);
  int32_t slot = -1;
  for (int32_t i = 0; i < m->GetSlotCount() && slot < 0; ++i)
    if (m->GetSlot(i)->GetTokenPresent()) slot = i;
  ASSERT_GE(slot, 0);
  TElPKCS11SessionInfo* s = m->OpenSession(slot, true, nullptr, false);
  s->RefreshObjects();
  int certs = 0;
  for (int32_t i = 0; i < s->GetObjectCount(); ++i)
    if (s->GetObject(i)->GetObjectKind() == 3) ++certs;
  EXPECT_EQ(certs, expected);
  m->CloseSession(s);
  list.ReleaseModule(m);
}

TEST(PKCS11SlotEvents, QueuedEventsAreDrainedThenPolledEveryHalfSecond) {
  Fake fake;
  TElPKCS11ModuleList list;
  TElPKCS11Module* m = list.AcquireModule(fake.Path(), 0, ptmDefault, false, false);
  fake.Set(K_EVENTS, 3);
  std::atomic<int> events{0};
  std::atomic<uint64_t> lastSlot{0};
  {
    // The inner scope destroys the monitoring thread object before the module it was given is
    // released. The counters are atomic because the callback runs on that thread while the test
    // reads them.
    TElSlotEventMonitoringThread t(m, false, false, 0);
    t.OnSlotEvent = [&](TElSlotEventMonitoringThread*, uint64_t id) {
      lastSlot = id;
      ++events;
    };
    t.Start();
    // 300 ms is enough to drain the queue yet shorter than the half second between polls, so a
    // second round of calls cannot have raised the count of 4.
    Sleep(300);
    EXPECT_EQ(events.load(), 3);
    EXPECT_EQ(lastSlot.load(), 7u);
    // Three answered calls and one CKR_NO_EVENT before the first sleep.
    EXPECT_EQ(fake.Get(K_WAIT_CALLS), 4);
    t.Terminate();
  }
  list.ReleaseModule(m);
}

}  // namespace
}  // namespace ovik
