// ovik-probe cert against openssl x509 and openssl verify: the fixtures of
// every key kind and the committed trust store.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "x509_test_support.h"
#include "../../support/trust_store.h"
#include "../../support/batch.h"

namespace cert_probe_test {
namespace {

using x509_test::RunTool;

const std::string kProbe = OVIK_PROBE_PATH;
const char* const kKinds[] = {"rsa", "rsapss", "dsa", "p256", "p384", "p521", "bp256", "ed25519", "ed448"};

std::string Fixture(const std::string& name) { return x509_test::DataPath("cert/" + name); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The probe's lines next to openssl's, for every file: the six x509
// fields, then the key algorithm and the key size (for Edwards keys, which
// have none, the key's heading). The probe reads all files in one process,
// openssl in one shell.
void ExpectSameAsOpenSSL(const std::vector<std::string>& paths) {
  const std::string dir = x509_test::TempPath("probe_batch");
  mkdir(dir.c_str(), 0700);
  std::vector<ovik::test::ProbeCase> runs;
  for (size_t i = 0; i < paths.size(); ++i) runs.push_back({{"cert", paths[i]}, dir + "/" + std::to_string(i) + ".txt"});
  const std::vector<int> rc = ovik::test::ProbeBatch(runs);
  const std::vector<std::string> fields =
      ovik::test::RunPerFile("openssl x509 -in {} -noout -serial -issuer -subject -dates -fingerprint -sha1", paths);
  const std::vector<std::string> texts = ovik::test::RunPerFile("openssl x509 -in {} -noout -text", paths);
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    std::vector<std::string> ours = Lines(ovik::test::ReadText(runs[i].out));
    std::vector<std::string> theirs = Lines(fields[i]);
    EXPECT_EQ(rc[i], 0) << ovik::test::ReadText(runs[i].out + ".err");
    ASSERT_EQ(theirs.size(), 6u);
    ASSERT_EQ(ours.size(), 8u) << (ours.empty() ? "" : ours[0]);
    for (size_t k = 0; k < 6; ++k) EXPECT_EQ(ours[k], theirs[k]);
    const std::string& text = texts[i];
    EXPECT_NE(text.find(ours[6]), std::string::npos) << ours[6];
    EXPECT_NE(text.find(ours[7]), std::string::npos) << ours[7];
  }
  RunTool("rm -rf '" + dir + "'");
}

TEST(CertProbe, FieldsOfEveryKeyKindMatchOpenSSL) {
  std::vector<std::string> paths;
  for (const char* kind : kKinds) {
    paths.push_back(Fixture(std::string("leaf_") + kind + ".pem"));
    paths.push_back(Fixture(std::string("ca_") + kind + ".pem"));
  }
  ExpectSameAsOpenSSL(paths);
}

TEST(CertProbe, TrustStoreMatchesOpenSSL) {
  const std::string dir = x509_test::TempPath("store");
  mkdir(dir.c_str(), 0700);
  const std::vector<std::string> files = ovik::test::SplitTrustStore(dir);
  EXPECT_GT(files.size(), 40u);
  ExpectSameAsOpenSSL(files);
  RunTool("rm -rf '" + dir + "'");
}

bool OpenSSLVerifies(const std::string& leaf, const std::string& issuer) {
  int status = 0;
  RunTool("openssl verify -partial_chain -CAfile " + issuer + " " + leaf + " >/dev/null 2>&1", &status);
  return status == 0;
}

TEST(CertProbe, VerifyAgreesWithOpenSSLAndRefusesFlippedBits) {
  const std::string dir = x509_test::TempPath("flipped");
  mkdir(dir.c_str(), 0700);
  // Every verification of the probe runs in one process.
  std::vector<ovik::test::ProbeCase> runs;
  std::vector<std::string> want, what;
  auto verify = [&](const std::string& cert, const std::string& ca, const char* expected, const std::string& label) {
    runs.push_back({{"cert", "verify", cert, ca}, dir + "/" + std::to_string(runs.size()) + ".txt"});
    want.push_back(expected);
    what.push_back(label);
  };
  for (const char* kind : kKinds) {
    SCOPED_TRACE(kind);
    const std::string leaf = Fixture(std::string("leaf_") + kind + ".pem");
    const std::string ca = Fixture(std::string("ca_") + kind + ".pem");
    const std::string other = Fixture(std::string("ca_") + (std::string(kind) == "p256" ? "p384" : "p256") + ".pem");
    EXPECT_TRUE(OpenSSLVerifies(leaf, ca));
    verify(leaf, ca, "valid\n", std::string(kind) + " by its CA");
    EXPECT_FALSE(OpenSSLVerifies(leaf, other));
    verify(leaf, other, "invalid\n", std::string(kind) + " by another CA");
    // A spread of single-bit changes over the whole DER.
    ovik::ByteArray der = x509_test::CertificateDer(leaf);
    for (size_t bit = 3; bit < der.size() * 8; bit += 97) {
      ovik::ByteArray v = der;
      v[bit / 8] ^= uint8_t(1u << (bit % 8));
      const std::string flipped = dir + "/" + kind + "_" + std::to_string(bit) + ".der";
      x509_test::WriteFile(flipped, v);
      verify(flipped, ca, "invalid\n", std::string(kind) + " bit " + std::to_string(bit));
    }
  }
  ovik::test::ProbeBatch(runs);
  for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(ovik::test::ReadText(runs[i].out), want[i]) << what[i];
  RunTool("rm -rf '" + dir + "'");
}

}  // namespace
}  // namespace cert_probe_test
