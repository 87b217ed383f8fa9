// ovik-probe cert against openssl x509 and openssl verify: the fixtures of
// every key kind and the machine's trust store.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "x509_test_support.h"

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

// The probe's lines next to openssl's: the six x509 fields, then the key
// algorithm and the key size (for Edwards keys, which have none, the key's heading).
void ExpectSameAsOpenSSL(const std::string& path) {
  SCOPED_TRACE(path);
  std::vector<std::string> ours = Lines(RunTool(kProbe + " cert " + path + " 2>&1"));
  std::vector<std::string> theirs =
      Lines(RunTool("openssl x509 -in " + path + " -noout -serial -issuer -subject -dates -fingerprint -sha1"));
  ASSERT_EQ(theirs.size(), 6u);
  ASSERT_EQ(ours.size(), 8u) << (ours.empty() ? "" : ours[0]);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(ours[i], theirs[i]);
  std::string text = RunTool("openssl x509 -in " + path + " -noout -text");
  EXPECT_NE(text.find(ours[6]), std::string::npos) << ours[6];
  EXPECT_NE(text.find(ours[7]), std::string::npos) << ours[7];
}

TEST(CertProbe, FieldsOfEveryKeyKindMatchOpenSSL) {
  for (const char* kind : kKinds) {
    ExpectSameAsOpenSSL(Fixture(std::string("leaf_") + kind + ".pem"));
    ExpectSameAsOpenSSL(Fixture(std::string("ca_") + kind + ".pem"));
  }
}

TEST(CertProbe, TrustStoreMatchesOpenSSL) {
  const std::filesystem::path store = "/etc/ssl/certs";
  if (!std::filesystem::exists(store)) GTEST_SKIP() << "no trust store";
  // The store's entries are mostly links to the same files: each file once.
  std::set<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(store))
    if (e.path().extension() == ".pem" && std::filesystem::is_regular_file(e.path()))
      files.insert(std::filesystem::canonical(e.path()));
  for (const auto& f : files) ExpectSameAsOpenSSL(f.string());
  EXPECT_GT(files.size(), 1u);
}

bool OpenSSLVerifies(const std::string& leaf, const std::string& issuer) {
  int status = 0;
  RunTool("openssl verify -partial_chain -CAfile " + issuer + " " + leaf + " >/dev/null 2>&1", &status);
  return status == 0;
}

TEST(CertProbe, VerifyAgreesWithOpenSSLAndRefusesFlippedBits) {
  const std::string flipped = x509_test::TempPath("flipped.der");
  for (const char* kind : kKinds) {
    SCOPED_TRACE(kind);
    const std::string leaf = Fixture(std::string("leaf_") + kind + ".pem");
    const std::string ca = Fixture(std::string("ca_") + kind + ".pem");
    const std::string other = Fixture(std::string("ca_") + (std::string(kind) == "p256" ? "p384" : "p256") + ".pem");
    EXPECT_TRUE(OpenSSLVerifies(leaf, ca));
    EXPECT_EQ(RunTool(kProbe + " cert verify " + leaf + " " + ca), "valid\n");
    EXPECT_FALSE(OpenSSLVerifies(leaf, other));
    EXPECT_EQ(RunTool(kProbe + " cert verify " + leaf + " " + other), "invalid\n");
    // A spread of single-bit changes over the whole DER.
    ovik::ByteArray der = x509_test::CertificateDer(leaf);
    for (size_t bit = 3; bit < der.size() * 8; bit += 97) {
      ovik::ByteArray v = der;
      v[bit / 8] ^= uint8_t(1u << (bit % 8));
      x509_test::WriteFile(flipped, v);
      EXPECT_EQ(RunTool(kProbe + " cert verify " + flipped + " " + ca + " 2>/dev/null"), "invalid\n") << bit;
    }
  }
  unlink(flipped.c_str());
}

}  // namespace
