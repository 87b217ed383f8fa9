// The random generator: Fortuna and the legacy engine against known answers
// made in Python, the global routines' shapes, fail-closed behaviour when the
// system source fails, and a statistical check of the output with rngtest.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crypto/hash/sha2.h"
#include "crypto/random/random.h"
#include "rtl/bytes.h"
#include "../support/run_tool.h"

using namespace ovik;

namespace {

struct VecEntry {
  std::string section;
  std::vector<std::pair<std::string, std::string>> fields;
};

// "[Section]" headers and "Key = Value" lines, in file order.
std::vector<std::pair<std::string, std::pair<std::string, std::string>>> ReadVec(const std::string& name) {
  // A file that cannot be opened gives an empty list, not an error, so the callers also check how
  // many answers they compared, or the size of the seed they read.
  std::ifstream in(std::string(OVIK_TEST_DATA_DIR) + "/crypto/" + name);
  std::vector<std::pair<std::string, std::pair<std::string, std::string>>> out;
  std::string line, section;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // For "[Fortuna]" the bracket is found at 8, so seven characters are taken from position 1.
      section = line.substr(1, line.find(']') - 1);
      continue;
    }
    // The split is at the first " =": in "Count = 16" eq is 5 and the value starts at 8. A key
    // with nothing after the sign keeps an empty value, and a line without the sign is dropped.
    size_t eq = line.find(" =");
    if (eq == std::string::npos) continue;
    std::string value = line.size() > eq + 3 ? line.substr(eq + 3) : "";
    out.push_back({section, {line.substr(0, eq), value}});
  }
  return out;
}

// Restores the engine settings at the end of a test.
struct SettingsGuard {
  // Taken at construction, so the guard must be declared before the test changes the settings. The
  // destructor also runs when a failed ASSERT or FAIL leaves the test early.
  TElRandomSettings saved = GetRandomSettings();
  ~SettingsGuard() { SetRandomSettings(saved); }
};

std::string RunCommand(const std::string& cmd, int& status) {
  int st = -1;
  std::string out = ovik::test::RunTool(cmd, &st);
  // The caller gets the plain exit code, or -1 if the command did not exit normally, for example
  // when a signal ended it.
  status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

}  // namespace

TEST(RandomFortuna, KnownAnswers) {
  auto vec = ReadVec("random_kat.vec");
  std::unique_ptr<TElFortunaRandom> f;
  size_t count = 0;
  int checked = 0;
  // The entries act as a script, so their order in the file matters: a Seed must come before the
  // first output, and a Count holds until the next one.
  for (auto& [section, kv] : vec) {
    if (section != "Fortuna") continue;
    auto& [key, value] = kv;
    if (key == "Seed") {
      // A new object for each Seed keeps state from the previous case out. Outputs that follow one
      // Seed continue the same stream, so they also check the state left behind by earlier
      // requests.
      f = std::make_unique<TElFortunaRandom>();
      f->Reseed(HexToBinary(value));
    } else if (key == "Count") {
      count = std::stoul(value);
    } else if (key == "Out") {
      EXPECT_EQ(BinaryToHexLower(f->GenerateBytes(count)), value) << count;
      checked++;
    } else if (key == "OutSHA256") {
      ByteArray out = f->GenerateBytes(count);
      TMessageDigest256 d = HashSHA256(out.data(), uint32_t(out.size()));
      EXPECT_EQ(BinaryToHexLower(ByteSpan(d.data(), d.size())), value) << count;
      checked++;
    }
  }
  // Without the count, a missing file or a renamed section would let the test pass with nothing
  // compared.
  EXPECT_EQ(checked, 12);
}

TEST(RandomFortuna, SameKeyAndCounterSameBlocks) {
  TElFortunaRandom a, b;
  ByteArray seed(40, 0x5A);
  a.Reseed(seed);
  b.Reseed(seed);
  EXPECT_EQ(a.GenerateBytes(100), b.GenerateBytes(100));
  // Fresh generators are keyed from the system: they differ.
  TElFortunaRandom c, d;
  EXPECT_NE(c.GenerateBytes(32), d.GenerateBytes(32));
}

TEST(RandomFortuna, MixSeedHashesTheOldKeyWithTheSeed) {
  ByteArray seed, mix;
  int checked = 0;
  for (auto& [section, kv] : ReadVec("random_kat.vec")) {
    if (section != "FortunaMix") continue;
    if (kv.first == "Seed") seed = HexToBinary(kv.second);
    if (kv.first == "Mix") mix = HexToBinary(kv.second);
    if (kv.first == "Out") {
      TElFortunaRandom f;
      f.Reseed(seed);
      f.MixSeed(mix);
      EXPECT_EQ(BinaryToHexLower(f.GenerateBytes(48)), kv.second);
      checked++;
    }
  }
  EXPECT_EQ(checked, 1);
}

// A long seed adds to the generator's own key: two generators seeded alike
// still differ, and neither is keyed from the caller's bytes alone.
TEST(RandomElRandom, LongSeedKeepsTheGeneratorsOwnKey) {
  SettingsGuard guard;
  // Only the internal engine is on. With the system engine mixed in, the outputs would differ
  // anyway and the comparison below would say nothing about seeding.
  SetRandomSettings({true, rekFortuna, false});
  ByteArray seed, keyedBySeedAlone;
  for (auto& [section, kv] : ReadVec("random_kat.vec")) {
    if (section != "ElRandomSeed") continue;
    if (kv.first == "Seed") seed = HexToBinary(kv.second);
    if (kv.first == "Out") keyedBySeedAlone = HexToBinary(kv.second);
  }
  ASSERT_EQ(seed.size(), 64u);
  // Tries 64 bytes and the same seed doubled to 128.
  ByteArray longer(seed);
  longer.insert(longer.end(), seed.begin(), seed.end());
  for (const ByteArray& s : {seed, longer}) {
    SCOPED_TRACE(s.size());
    TElRandom a, b;
    a.Seed(s);
    b.Seed(s);
    ByteArray outA(48), outB(48);
    a.Generate(outA.data(), outA.size());
    b.Generate(outB.data(), outB.size());
    EXPECT_NE(outA, outB);
    EXPECT_NE(outA, keyedBySeedAlone);
  }
}

TEST(RandomElRandom, LegacyEngineKnownAnswers) {
  SettingsGuard guard;
  // With this engine alone the seed fixes the output completely, so exact answers can be compared.
  // Each Out starts from a fresh generator, not from where the last one stopped.
  SetRandomSettings({true, rekLegacy, false});
  ByteArray seed;
  int checked = 0;
  for (auto& [section, kv] : ReadVec("random_kat.vec")) {
    if (section != "Legacy") continue;
    if (kv.first == "Seed") seed = HexToBinary(kv.second);
    if (kv.first == "Out") {
      TElRandom r;
      r.Seed(seed);
      ByteArray out(40);
      r.Generate(out.data(), out.size());
      EXPECT_EQ(BinaryToHexLower(out), kv.second);
      checked++;
    }
  }
  EXPECT_EQ(checked, 2);
}

TEST(RandomElRandom, EnginesAndTheirCombination) {
  SettingsGuard guard;
  uint8_t buf[32];
  SetRandomSettings({false, rekFortuna, false});
  {
    // Construction stays outside the try block: with both engines off the object can still be
    // made, and the error is expected from Generate.
    TElRandom r;
    try {
      r.Generate(buf, sizeof buf);
      FAIL() << "no engine must raise";
    } catch (const EElNotImplementedError& e) {
      EXPECT_STREQ(e.what(),
                   "Both the internal and system random generators are not available. Please adjust the "
                   "randomizer configuration so at least one of the engines is enabled.");
    }
  }
  // The system engine alone, and the default XOR of both, give fresh bytes.
  for (TElRandomSettings s : {TElRandomSettings{false, rekFortuna, true}, TElRandomSettings{}}) {
    SetRandomSettings(s);
    TElRandom r;
    ByteArray a(32), b(32);
    r.Generate(a.data(), a.size());
    r.Generate(b.data(), b.size());
    EXPECT_NE(a, b);
    EXPECT_TRUE(r.SystemGenerate(a.data(), a.size()));
  }
}

TEST(RandomGlobal, ShapesOfTheFreeRoutines) {
  for (int i = 0; i < 50; i++) EXPECT_EQ(RandomInt(1), 0u);
  bool high = false;
  // A bound of 0 stands for the full 32-bit range. Each draw lands in the upper half with chance
  // 1/2, so 64 misses in a row have a chance of 2^-64.
  for (int i = 0; i < 64 && !high; i++) high = RandomInt(0) >= 0x80000000u;
  EXPECT_TRUE(high);

  PLInt a = nullptr;
  LIntCreate(a);
  // The size is in bytes, rounded up to 32-bit digits: 3071 bytes need 768. With 5 bytes the
  // second digit holds just one, hence the check below 256. 3072 bytes would also fit 768 digits,
  // yet must be refused.
  RandomGenerateLInt(a, 3071);
  EXPECT_EQ(a->Length, 768);
  RandomGenerateLInt(a, 8);
  EXPECT_EQ(a->Length, 2);
  RandomGenerateLInt(a, 5);
  EXPECT_EQ(a->Length, 2);
  EXPECT_LT(a->Digits[1], 256u);
  RandomGenerateLInt(a, 0);
  EXPECT_EQ(a->Length, 0);
  EXPECT_THROW(RandomGenerateLInt(a, 3072), EElMathException);
  // Here the size counts digits, not bytes. The longer value generated earlier reached past digit
  // 3, so the check on that digit would show leftovers.
  LIntGenerateRandom(a, 3);
  EXPECT_EQ(a->Length, 3);
  EXPECT_EQ(a->Digits[3], 0u);
  EXPECT_FALSE(LIntIsNegative(a));
  EXPECT_THROW(LIntGenerateRandom(a, 769), EElMathException);
  LIntDestroy(a);

  EXPECT_EQ(RandomString(0), "");
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s = RandomString(2000);
  ASSERT_EQ(s.size(), 2000u);
  // With 62 symbols and 2000 draws, the chance that one is missing is about 5 in 10^13, so the
  // full alphabet can be demanded.
  std::set<char> seen(s.begin(), s.end());
  for (char c : seen) EXPECT_NE(alphabet.find(c), std::string::npos) << c;
  EXPECT_EQ(seen.size(), alphabet.size());
  // The length counts characters, not bytes, so 50 of them make 100 bytes. Stepping by two shows
  // that no character is split.
  std::string u = RandomStringFromAlphabet(50, "\xC3\xA1\xC3\xA9");  // two 2-byte characters
  ASSERT_EQ(u.size(), 100u);
  for (size_t i = 0; i < u.size(); i += 2) EXPECT_TRUE(u.substr(i, 2) == "\xC3\xA1" || u.substr(i, 2) == "\xC3\xA9");

  uint8_t seed[100] = {1, 2, 3};
  RandomSeed(seed, sizeof seed);
  RandomSeedText("more seed");
  RandomSeedTime();
  EXPECT_NE(RandomGenerate(32), RandomGenerate(32));
}

// Many threads draw from the global generator at once.
TEST(RandomGlobal, ConcurrentCallers) {
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread writes only its own element, so no lock is
  // needed. The elements are read only after the joins.
  std::vector<ByteArray> outs(4);
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([t, &outs] {
      for (int i = 0; i < 500; i++) {
        ByteArray b = RandomGenerate(64);
        if (i == 0) outs[t] = b;
        RandomInt(1000);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<ByteArray> distinct(outs.begin(), outs.end());
  EXPECT_EQ(distinct.size(), outs.size());
}

// A failing system source (getrandom returning EIO through LD_PRELOAD)
// makes the generator raise instead of handing out bytes.
TEST(RandomGlobal, FailingSystemSourceRaises) {
#if defined(OVIK_SANITIZED)
  GTEST_SKIP() << "LD_PRELOAD does not mix with the sanitizer runtimes";
#endif
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char dir[] = "/tmp/ovik-rngfail-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string d(dir);
  {
    std::ofstream src(d + "/fail.c");
    src << "#include <errno.h>\n#include <stddef.h>\n#include <sys/types.h>\n"
           "ssize_t getrandom(void* b, size_t n, unsigned f) { (void)b; (void)n; (void)f; "
           "errno = EIO; return -1; }\n";
  }
  int status;
  RunCommand("cc -shared -fPIC -o " + d + "/libfail.so " + d + "/fail.c 2>&1", status);
  if (status != 0) GTEST_SKIP() << "no C compiler for the preload library";
  // The preload applies to the probe process only. Its error text goes to a file, so anything in
  // out would be random bytes that were handed out despite the failure.
  std::string out = RunCommand("LD_PRELOAD=" + d + "/libfail.so " OVIK_PROBE_PATH " random 64 2>" + d + "/err", status);
  std::ifstream errFile(d + "/err");
  std::string err((std::istreambuf_iterator<char>(errFile)), std::istreambuf_iterator<char>());
  EXPECT_EQ(status, 2);
  EXPECT_TRUE(out.empty()) << out.size() << " bytes were written";
  EXPECT_NE(err.find("system random source failed"), std::string::npos) << err;
  RunCommand("rm -rf " + d, status);
}

// FIPS 140-2 tests of rngtest over 2,500,000 bytes (999 blocks): at most
// the few failures expected by chance (about 0.8 on average).
TEST(RandomGlobal, RngtestOnProbeOutput) {
  int status;
  RunCommand("command -v rngtest >/dev/null", status);
  if (status != 0) GTEST_SKIP() << "rngtest is not installed";
  // The verdict comes from the printed counts, not from the exit status.
  std::string out = RunCommand(std::string(OVIK_PROBE_PATH) + " random 2500000 | rngtest 2>&1", status);
  size_t pos = out.find("FIPS 140-2 failures:");
  ASSERT_NE(pos, std::string::npos) << out;
  // 21 and 20 are the lengths of the two labels; stoul skips the blanks before the number.
  size_t successes = std::stoul(out.substr(out.find("FIPS 140-2 successes:") + 21));
  size_t failures = std::stoul(out.substr(pos + 20));
  // 2,500,000 bytes are 20,000,000 bits, or 1000 blocks of 20,000. The 32 priming bits leave the
  // last block short, so 999 are complete.
  EXPECT_GE(successes + failures, 999u) << out;  // the first 32 bits prime the continuous test
  // With 0.8 failures expected, a sound generator exceeds 5 in roughly one run out of 5000.
  EXPECT_LE(failures, 5u) << out;
}
