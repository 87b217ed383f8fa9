// Every digest against an independent tool (openssl dgst, or rhash,
// nettle-hash and Python's hashlib where OpenSSL lacks the algorithm), for
// the message lengths around the padding boundaries and one long message,
// with the processor forms on and off. The last test drives the test driver
// itself with the same files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "hash_test_support.h"
#include "../support/batch.h"

namespace ovik {
namespace {

// Checks the library's digests against command-line tools. The suite writes one temporary file per
// test length, and both tests read that shared list. OracleDigests fills a tool's shell command
// with the file paths and returns one digest per path, matched purely by position. The first test
// compares these with in-process digests in each processor mode; the second compares them with
// what the probe executable writes.
struct Oracle {
  const char* Alg;
  // %s is the list of files; prints one line per file, the digest first.
  const char* Command;
};

// One run of each tool for all files.
const Oracle kOracles[] = {
    {"md2", "nettle-hash -a md2 %s | sed 's/^[^:]*: //; s/ md2$//; s/ //g'"},
    {"md5", "openssl dgst -r -md5 %s"},
    {"sha1", "openssl dgst -r -sha1 %s"},
    {"sha224", "openssl dgst -r -sha224 %s"},
    {"sha256", "openssl dgst -r -sha256 %s"},
    {"sha384", "openssl dgst -r -sha384 %s"},
    {"sha512", "openssl dgst -r -sha512 %s"},
    {"sha512-224", "openssl dgst -r -sha512-224 %s"},
    {"sha512-256", "openssl dgst -r -sha512-256 %s"},
    {"sha3-224", "openssl dgst -r -sha3-224 %s"},
    {"sha3-256", "openssl dgst -r -sha3-256 %s"},
    {"sha3-384", "openssl dgst -r -sha3-384 %s"},
    {"sha3-512", "openssl dgst -r -sha3-512 %s"},
    {"ripemd160", "openssl dgst -provider default -provider legacy -r -ripemd160 %s"},
    {"whirlpool", "openssl dgst -provider default -provider legacy -r -whirlpool %s"},
    {"blake2b-512", "openssl dgst -r -blake2b512 %s"},
    {"blake2s-256", "openssl dgst -r -blake2s256 %s"},
    {"shake128:32", "/usr/bin/python3 -c \"import hashlib,sys\nfor p in sys.argv[1:]: print(hashlib.shake_128(open(p,'rb').read()).hexdigest(32))\" %s"},
    {"shake256:200", "/usr/bin/python3 -c \"import hashlib,sys\nfor p in sys.argv[1:]: print(hashlib.shake_256(open(p,'rb').read()).hexdigest(200))\" %s"},
    {"crc32", "rhash --printf='%%c\\n' %s"},
    {"crc32c", "rhash --printf='%%{crc32c}\\n' %s"},
    {"gost94", "rhash --printf='%%{gost94}\\n' %s"},
    {"gost94-cryptopro", "rhash --printf='%%{gost94-cryptopro}\\n' %s"},
};
// With 64-byte blocks, 55 bytes plus a 0x80 byte and an 8-byte length fill one block exactly, and
// 56 spill into a second. With 128-byte blocks and a 16-byte length the same edge lies between 111
// and 112.
const size_t kLengths[] = {0, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 1000003};

// Lowercases the token because tools differ in hex case while the comparisons use lowercase: "AB12
// *name" gives "ab12". Blank input gives an empty string.
std::string FirstToken(const std::string& s) {
  size_t b = s.find_first_not_of(" \n");
  if (b == std::string::npos) return "";
  size_t e = s.find_first_of(" \n", b);
  std::string t = s.substr(b, e == std::string::npos ? std::string::npos : e - b);
  for (auto& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

// The oracle's digest of each file, empty where it gave none.
std::vector<std::string> OracleDigests(const Oracle& o, const std::vector<std::string>& paths) {
  std::string list;
  for (const std::string& p : paths) list += " " + p;
  char cmd[1024];
  // Command is itself the format string, so a percent sign meant for the tool is doubled in the
  // table: "%%{crc32c}" reaches rhash as "%{crc32c}".
  std::snprintf(cmd, sizeof cmd, o.Command, list.c_str());
  std::istringstream out(test::RunCommand(std::string(cmd) + " 2>/dev/null"));
  std::vector<std::string> r;
  for (std::string line; r.size() < paths.size() && std::getline(out, line);) r.push_back(FirstToken(line));
  // Pads with empty strings when the tool printed too few lines, so callers can index the result
  // by any path position.
  r.resize(paths.size());
  return r;
}

class HashCrossCheck : public testing::Test {
protected:
  static void SetUpTestSuite() {
    for (size_t n : kLengths) {
      // The seed depends only on the length, so each run hashes the same bytes; length 55 uses
      // seed 1706.
      Files.push_back({test::RandomBytes(n, uint32_t(n * 31 + 1)), ""});
      Files.back().second = test::WriteTempFile(Files.back().first, "hashx");
    }
  }
  static std::vector<std::pair<ByteArray, std::string>> Files;
};
std::vector<std::pair<ByteArray, std::string>> HashCrossCheck::Files;

TEST_F(HashCrossCheck, EveryDigestAgreesWithOutsideTools) {
  std::vector<std::string> paths;
  for (const auto& f : Files) paths.push_back(f.second);
  for (const auto& o : kOracles) {
    // Asked once per algorithm, outside the processor-mode loop, since the tool's answer does not
    // depend on our mode.
    const std::vector<std::string> wants = OracleDigests(o, paths);
    for (size_t i = 0; i < Files.size(); ++i) {
      const auto& [data, path] = Files[i];
      const std::string& want = wants[i];
      ASSERT_FALSE(want.empty()) << "no answer from: " << o.Command;
      test::ForEachCpuMode([&](const char* mode) {
        EXPECT_EQ(BinaryToHexLower(test::DigestByName(o.Alg, data)), want)
            << o.Alg << " length " << data.size() << " " << mode;
        // Pieces of 13 bytes do not line up with 64-byte blocks: for length 65 the fifth piece
        // covers bytes 52 to 64 and crosses the boundary. The long message is left out, as it
        // would take about 77,000 pieces.
        if (data.size() < 5000) {
          EXPECT_EQ(BinaryToHexLower(test::DigestByName(o.Alg, data, 13)), want)
              << o.Alg << " in pieces, length " << data.size() << " " << mode;
        }
      });
    }
  }
}

TEST_F(HashCrossCheck, DriverCommandMatchesTools) {
  const std::string probe = OVIK_PROBE_PATH;
  if (access(probe.c_str(), X_OK) != 0) GTEST_SKIP() << "ovik-probe not built";
  // The probe hashes every case in one process per processor mode.
  const size_t picked[] = {0, 5, 11};
  // The picked indices select lengths 0, 65 and 1000003, so they must follow kLengths if it is
  // reordered.
  std::vector<std::string> paths;
  for (size_t i : picked) paths.push_back(Files[i].second);
  std::vector<test::ProbeCase> runs;
  std::vector<std::string> wants, what;
  for (const auto& o : kOracles) {
    const std::vector<std::string> w = OracleDigests(o, paths);
    for (size_t k = 0; k < paths.size(); ++k) {
      // The running number keeps output names distinct, since every algorithm hashes the same
      // three paths: the first gets 0 to 2, the second 3 to 5. The three vectors stay parallel by
      // index.
      runs.push_back({{"hash", o.Alg, paths[k]}, paths[k] + "." + std::to_string(runs.size()) + ".out"});
      wants.push_back(w[k]);
      what.push_back(std::string(o.Alg) + " length " + std::to_string(Files[picked[k]].first.size()));
    }
  }
  for (const char* env : {"", "OVIK_CPU_PORTABLE=1"}) {
    // The probe inherits this through its environment, so it must be set before the batch starts
    // and cleared afterwards.
    if (*env) setenv("OVIK_CPU_PORTABLE", "1", 1);
    test::ProbeBatch(runs);
    unsetenv("OVIK_CPU_PORTABLE");
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(FirstToken(test::ReadText(runs[i].out)), wants[i]) << what[i] << " " << env;
      // Both passes use the same output names, so removal keeps a second pass from reading results
      // left by the first.
      std::remove(runs[i].out.c_str());
      std::remove((runs[i].out + ".err").c_str());
    }
  }
  // An unknown algorithm and a non-numeric output length must each give a nonzero status.
  EXPECT_NE(system((probe + " hash nosuch /dev/null >/dev/null 2>&1").c_str()), 0);
  EXPECT_NE(system((probe + " hash shake128:x /dev/null >/dev/null 2>&1").c_str()), 0);
}

}  // namespace
}  // namespace ovik
