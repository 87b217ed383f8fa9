// Every digest against an independent tool (openssl dgst, or rhash,
// nettle-hash and Python's hashlib where OpenSSL lacks the algorithm), for
// the message lengths around the padding boundaries and one long message,
// with the processor forms on and off. The last test drives the test driver
// itself with the same files.
#include <gtest/gtest.h>

#include <unistd.h>

#include "hash_test_support.h"

namespace ovik {
namespace {

struct Oracle {
  const char* Alg;
  const char* Command;  // %s is the file; prints the digest first on its line
};

const Oracle kOracles[] = {
    {"md2", "nettle-hash -a md2 --raw < %s | od -An -v -tx1 | tr -d ' \\n'"},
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
    {"shake128:32", "/usr/bin/python3 -c \"import hashlib,sys;print(hashlib.shake_128(open(sys.argv[1],'rb').read()).hexdigest(32))\" %s"},
    {"shake256:200", "/usr/bin/python3 -c \"import hashlib,sys;print(hashlib.shake_256(open(sys.argv[1],'rb').read()).hexdigest(200))\" %s"},
    {"crc32", "rhash --printf='%%c' %s"},
    {"crc32c", "rhash --printf='%%{crc32c}' %s"},
    {"gost94", "rhash --printf='%%{gost94}' %s"},
    {"gost94-cryptopro", "rhash --printf='%%{gost94-cryptopro}' %s"},
};

const size_t kLengths[] = {0, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 1000003};

std::string FirstToken(const std::string& s) {
  size_t b = s.find_first_not_of(" \n");
  if (b == std::string::npos) return "";
  size_t e = s.find_first_of(" \n", b);
  std::string t = s.substr(b, e == std::string::npos ? std::string::npos : e - b);
  for (auto& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

std::string OracleDigest(const Oracle& o, const std::string& path) {
  char cmd[512];
  std::snprintf(cmd, sizeof cmd, o.Command, path.c_str());
  return FirstToken(test::RunCommand(std::string(cmd) + " 2>/dev/null"));
}

class HashCrossCheck : public testing::Test {
protected:
  static void SetUpTestSuite() {
    for (size_t n : kLengths) {
      Files.push_back({test::RandomBytes(n, uint32_t(n * 31 + 1)), ""});
      Files.back().second = test::WriteTempFile(Files.back().first, "hashx");
    }
  }
  static std::vector<std::pair<ByteArray, std::string>> Files;
};
std::vector<std::pair<ByteArray, std::string>> HashCrossCheck::Files;

TEST_F(HashCrossCheck, EveryDigestAgreesWithOutsideTools) {
  for (const auto& o : kOracles) {
    for (const auto& [data, path] : Files) {
      std::string want = OracleDigest(o, path);
      ASSERT_FALSE(want.empty()) << "no answer from: " << o.Command;
      test::ForEachCpuMode([&](const char* mode) {
        EXPECT_EQ(BinaryToHexLower(test::DigestByName(o.Alg, data)), want)
            << o.Alg << " length " << data.size() << " " << mode;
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
  for (const auto& o : kOracles) {
    for (size_t i : {size_t(0), size_t(5), size_t(11)}) {
      const auto& [data, path] = Files[i];
      std::string want = OracleDigest(o, path);
      for (const char* env : {"", "OVIK_CPU_PORTABLE=1 "}) {
        std::string got = FirstToken(test::RunCommand(std::string(env) + probe + " hash " + o.Alg + " " + path));
        EXPECT_EQ(got, want) << o.Alg << " length " << data.size() << " " << env;
      }
    }
  }
  EXPECT_NE(system((probe + " hash nosuch /dev/null >/dev/null 2>&1").c_str()), 0);
  EXPECT_NE(system((probe + " hash shake128:x /dev/null >/dev/null 2>&1").c_str()), 0);
}

}  // namespace
}  // namespace ovik
