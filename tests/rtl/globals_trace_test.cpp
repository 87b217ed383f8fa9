/*
 * Checks the registry of global objects, the trace writer and the bit-set helpers. The registry
 * tests register or lazily make objects, then call FinalizeGlobalObjects and look at what was
 * released. That registry is shared by the whole process, so each of these tests empties it before
 * it ends.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "rtl/globals.h"
#include "rtl/sets.h"
#include "rtl/streams.h"
#include "rtl/string_list.h"
#include "rtl/trace.h"

namespace ovik {
namespace {

// Writes its id to the log when destroyed, which makes the order of release visible. The log must
// outlive the object.
struct Noted : TObject {
  Noted(std::vector<int>* log, int id) : Log(log), Id(id) {}
  ~Noted() override { Log->push_back(Id); }
  std::vector<int>* Log;
  int Id;
};

TEST(GlobalObjects, ReleasedInReverseOfTheOrderedList) {
  std::vector<int> log;
  RegisterGlobalObject(new Noted(&log, 110), 110);
  RegisterGlobalObject(new Noted(&log, 100), 100);
  // The id differs from the order number, so the log can tell the two objects of order 110 apart:
  // the later one goes first.
  RegisterGlobalObject(new Noted(&log, 111), 110);  // after the other 110
  RegisterGlobalObject([&log] { log.push_back(5); }, 5);
  FinalizeGlobalObjects();
  EXPECT_EQ(log, (std::vector<int>{111, 110, 100, 5}));
}

struct Single : TObject {
  static std::atomic<int> Made;
  Single() { ++Made; }
};
std::atomic<int> Single::Made{0};

TEST(GlobalObjects, LazySingletonMadeOnceUnderTheLibraryLock) {
  static std::atomic<Single*> slot{nullptr};
  Single::Made = 0;
  std::vector<std::thread> ts;
  // One element per thread, so the threads can store their results without a lock.
  std::vector<Single*> seen(8, nullptr);
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&, i] { seen[size_t(i)] = &GetGlobalObject(slot, 50, [] { return new Single; }); });
  for (auto& t : ts) t.join();
  EXPECT_EQ(Single::Made.load(), 1);
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
  FinalizeGlobalObjects();
  // Finalizing also clears the slot, so no pointer to the destroyed object stays behind.
  EXPECT_EQ(slot.load(), nullptr);
}

TEST(Trace, OffUnlessEnabledThenWritesSelectedDetails) {
  std::string path = testing::TempDir() + std::to_string(getpid()) + "_ovik_trace.log";
  std::remove(path.c_str());
  TElTrace t;
  t.SetFileName(path);
  EXPECT_FALSE(t.IsEnabled());
  t.Write(llError, "Base", "SBUnit", "TElX", "M", "not written");
  t.SetLevel(llInfo);
  t.SetFlushMode(lfmImmediate);
  t.SetDetails(SetOf({ldtPackage, ldtModule, ldtClass, ldtMethod, ldtContent}));
  EXPECT_TRUE(t.IsEnabled(llError));
  EXPECT_FALSE(t.IsEnabled(llDebug));
  t.Write(llDebug, "Base", "SBUnit", "TElX", "M", "too detailed");
  t.Write(llInfo, "PKI", "SBUnit", "TElX", "Open", "Port: 443");
  // No field of the PKI line contains "SSL", so it is dropped although its level passes.
  t.SetFilters({"SSL"});
  t.Write(llInfo, "PKI", "SBUnit", "TElX", "Open", "filtered out");
  t.Write(llError, "SSLClient", "SBSSLClient", "TElSSLClient", "Send", "kept");
  t.Flush();
  TStringList lines;
  lines.LoadFromFile(path);
  // Just the selected details appear, joined by tabs. The lines refused for a disabled trace,
  // level or filter must leave nothing in the file.
  EXPECT_EQ(lines.ToStringArray(), (StringArray{"PKI\tSBUnit\tTElX\tOpen\tPort: 443",
                                                "SSLClient\tSBSSLClient\tTElSSLClient\tSend\tkept"}));
  EXPECT_FALSE(GlobalTrace().IsEnabled());  // the process's trace starts off
  std::remove(path.c_str());
}

TEST(Sets, BitMaskHelpers) {
  enum E : uint8_t { a, b, c, d };
  uint32_t s = SetOf({a, c});
  EXPECT_EQ(s, 5u);
  EXPECT_TRUE(InSet(s, c));
  EXPECT_FALSE(InSet(s, b));
  Include(s, d);
  Exclude(s, a);
  // 5 is bits 0 and 2; adding bit 3 gives 13 and removing bit 0 leaves 12.
  EXPECT_EQ(s, 12u);
  EXPECT_EQ(SetCount(s), 2);
  EXPECT_TRUE(SetIsSubset(SetOf({c}), s));
  EXPECT_FALSE(SetIsSubset(SetOf({a, c}), s));
  // Bit 40 does not fit the 32-bit mask used above, so the wider type is named.
  uint64_t big = SetOf<uint64_t>({E(40)});
  EXPECT_TRUE(InSet(big, 40));
}

}  // namespace
}  // namespace ovik
