// The winstore probe commands end to end on a store root of this test, with
// openssl and NSS's certutil/pk12util as the oracles.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <sstream>

#include "win_test_support.h"

namespace ovik {
namespace {

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  for (size_t pos = 0;;) {
    const size_t bar = line.find(" | ", pos);
    out.push_back(line.substr(pos, bar - pos));
    if (bar == std::string::npos) return out;
    pos = bar + 3;
  }
}

class WinstoreProbe : public ::testing::Test {
protected:
  void SetUp() override {
    if (::access(OVIK_PROBE_PATH, X_OK) != 0) GTEST_SKIP() << "ovik-probe not built";
    Base = wintest::FreshRoots();
    ::mkdir((Base + "/xdg").c_str(), 0700);
    Data = std::string(OVIK_TEST_DATA_DIR) + "/keystores/windows/";
  }
  std::string Probe(const std::string& args, const char* command = "winstore") {
    return wintest::Shell("cd " + Base + " && XDG_DATA_HOME=" + Base + "/xdg " OVIK_PROBE_PATH " " + command + " " +
                          args + " 2>&1; echo rc=$?");
  }
  std::string Sh(const std::string& cmd) { return wintest::Shell("cd " + Base + " && { " + cmd + "; } 2>/dev/null"); }
  std::string Fingerprint(const std::string& pem) {
    return Sh("openssl x509 -in " + pem + " -noout -fingerprint -sha1 | sed 's/.*=//; s/://g'").substr(0, 40);
  }
  std::string Base, Data;
};

TEST_F(WinstoreProbe, PfxFilesListLikeNss) {
  // Two keys with their certificates and one certificate alone.
  Sh("openssl x509 -inform DER -in " + Data + "rsa_cert.der -out one.pem && "
     "openssl pkcs12 -export -inkey " + Data + "rsa.pem -in one.pem -passout pass:pw -out one.p12 && "
     "openssl rsa -inform DER -in " + Data + "rsa1024.der -out k2.pem && "
     "openssl req -new -x509 -key k2.pem -subj /CN=Second -days 30 -out two.pem && "
     "openssl pkcs12 -export -inkey k2.pem -in two.pem -passout pass:pw -out two.p12 && "
     "openssl x509 -inform DER -in " + Data + "a.der -out three.pem && "
     "openssl pkcs12 -export -nokeys -in three.pem -passout pass:pw -out three.p12");
  std::set<std::string> want;
  for (const char* f : {"one.pem", "two.pem", "three.pem"}) want.insert(Fingerprint(f));
  ASSERT_EQ(want.size(), 3u);
  for (const char* f : {"one.p12", "two.p12", "three.p12"})
    ASSERT_EQ(Probe(std::string("add MY ") + f + " pw --not-protected").substr(40), "\nrc=0\n") << f;

  const std::regex guid("^\\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\}$");
  std::set<std::string> listed;
  int keys = 0;
  const std::vector<std::string> lines = Lines(Probe("list MY"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines.back(), "rc=0");
  for (size_t i = 0; i < 3; ++i) {
    const std::vector<std::string> f = Fields(lines[i]);
    ASSERT_EQ(f.size(), 6u) << lines[i];
    listed.insert(f[0]);
    if (f[2] == "private key: yes") {
      ++keys;
      EXPECT_TRUE(std::regex_match(f[3], guid)) << f[3];
      EXPECT_NE(f[4], "-");
      EXPECT_EQ(f[5], "1");
    } else {
      EXPECT_EQ(f[2], "private key: no");
      EXPECT_EQ(f[3], "-");
    }
  }
  EXPECT_EQ(listed, want);
  EXPECT_EQ(keys, 2);

  if (::access("/usr/bin/certutil", X_OK) == 0 && ::access("/usr/bin/pk12util", X_OK) == 0) {
    Sh("mkdir -m 700 nss && certutil -N -d sql:nss --empty-password && "
       "for f in one two three; do pk12util -i $f.p12 -d sql:nss -W pw; done");
    std::set<std::string> nss;
    for (const std::string& l : Lines(Sh("for n in $(certutil -L -d sql:nss | tail -n +5 | sed 's/ *[^ ]*,[^ ]*,[^ ]* *$//' "
                                         "| tr ' ' '#'); do certutil -L -d sql:nss -n \"$(echo $n | tr '#' ' ')\" -a "
                                         "| openssl x509 -noout -fingerprint -sha1 | sed 's/.*=//; s/://g'; done")))
      nss.insert(l);
    EXPECT_EQ(nss, want);
    EXPECT_EQ(Sh("certutil -K -d sql:nss | grep -c rsa"), "2\n");
  }

  // Again, refusing duplicates.
  EXPECT_EQ(Probe("add MY one.p12 pw --not-protected --no-duplicates"),
            "error: -2146885627 Certificate already exists\nrc=1\n");
}

TEST_F(WinstoreProbe, BindToImportedKeyAndStoreNames) {
  Sh("openssl rsa -in " + Data + "rsa.pem -outform DER -traditional -out key.der && "
     "openssl x509 -inform DER -in " + Data + "rsa_cert.der -out cert.pem && "
     "openssl pkcs12 -export -nokeys -in cert.pem -passout pass:pw -out cert.p12");
  // The key provider names the container of an imported private key itself.
  const std::string imported = Probe("import key.der persist", "winkey");
  ASSERT_EQ(imported.rfind("container ", 0), 0u) << imported;
  const std::string container = imported.substr(10, imported.find('\n') - 10);
  for (const std::string& how : {std::string("--bind"), "--bind " + container, "--container " + container}) {
    SCOPED_TRACE(how);
    ASSERT_EQ(Probe("add MY cert.p12 pw " + how).substr(40), "\nrc=0\n");
    const std::vector<std::string> f = Fields(Lines(Probe("list MY"))[0]);
    ASSERT_EQ(f.size(), 6u);
    EXPECT_EQ(f[2], "private key: yes");
    EXPECT_EQ(f[3], container);
    EXPECT_EQ(f[5], "1");
  }
  const std::vector<std::string> f = Fields(Lines(Probe("list MY"))[0]);

  // A key of another modulus is never taken for it.
  const std::string other = Probe("import " + Data + "rsa1024.der persist", "winkey");
  EXPECT_EQ(Probe("add Trust cert.p12 pw --container " + other.substr(10, other.find('\n') - 10)),
            "error: 0 Matching private key not found\nrc=1\n");

  EXPECT_EQ(Probe("--without crypt32 stores"), "ROOT\nCA\nMY\nSPC\nrc=0\n");
  const std::string stores = Probe("stores");
  EXPECT_EQ(stores.rfind("MY\nRoot\n", 0), 0u) << stores;

  EXPECT_EQ(Probe("select MY --answer " + Fields(Lines(Probe("list MY"))[0])[0]), "selected 1\n" + f[0] + "\nrc=0\n");
  EXPECT_EQ(Probe("select MY"), "selected 0\nrc=0\n");
  EXPECT_EQ(Probe("remove MY 0"), "rc=0\n");
  EXPECT_EQ(Probe("list MY"), "rc=0\n");
}

}  // namespace
}  // namespace ovik
