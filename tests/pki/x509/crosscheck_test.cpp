// The extension set against OpenSSL-made certificates: values as
// python3-cryptography reads them, re-encoding, and name constraints as
// openssl verify applies them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include "asn1/der_writers.h"
#include "pki/x509/extensions.h"
#include "x509_test_support.h"

namespace {

using namespace ovik;
using namespace x509_test;

// Blank lines are dropped, so "a\n\nb\n" gives {"a", "b"} and a trailing newline adds no empty
// value that could later count as missing.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

TEST(ExtensionCrossCheck, ValuesMatchPythonCryptography) {
  std::string file = DataPath("allext.der");
  int status = 0;
  std::string expected = RunTool("/usr/bin/python3 " + std::string(OVIK_SOURCE_DIR) +
                                     "/tests/pki/x509/ext_reference.py " + file,
                                 &status);
  // The tool's output doubles as the failure message, so a Python error shows up here instead of
  // as a list of missing lines below.
  ASSERT_EQ(status, 0) << expected;
  std::string actual = RunTool(std::string(OVIK_PROBE_PATH) + " ext " + file, &status);
  ASSERT_EQ(status, 0);
  std::vector<std::string> want = Lines(expected), got = Lines(actual);
  // The loop below passes on an empty list, so this floor keeps a reference script that printed
  // too little from looking like full agreement.
  EXPECT_GE(want.size(), 22u);
  // The comparison goes one way and ignores order: a reference line must occur somewhere in the
  // probe's output, while extra probe lines are tolerated.
  std::set<std::string> gotSet(got.begin(), got.end());
  for (const std::string& line : want) EXPECT_TRUE(gotSet.count(line)) << "missing or different: " << line;
}

// Each extension OpenSSL wrote in DER comes back from the writer octet for
// octet once read into the set.
TEST(ExtensionCrossCheck, ReadExtensionsReencodeIdentically) {
  for (const char* name : {"allext.der", "nc1.pem", "nc2.pem", "ncroot.pem", "leaf_dns_mixed.pem"}) {
    std::string path = DataPath(name);
    ByteArray der = CertificateDer(path);
    ASSERT_FALSE(der.empty()) << name;
    for (const ByteArray& element : ExtensionElements(der)) {
      // A fresh set per extension keeps the written list down to the element just read, which the
      // comparison with a one-element list relies on.
      TElCertificateExtensions set;
      TElExtensionReader reader(&set, false);
      TElASN1ConstrainedTag tree;
      ASSERT_TRUE(tree.LoadFromBuffer(element));
      ASSERT_TRUE(reader.ReadExtensionTag(tree.GetField(0)));
      TElExtensionWriter writer(&set, false);
      ByteArray written = writer.WriteExtensions();
      // The writer returns the list and not a bare extension, so the original octets get the same
      // outer SEQUENCE before comparing.
      ByteArray expected = WriteListSequence({element});
      EXPECT_EQ(BinaryToHex(written), BinaryToHex(expected)) << name;
    }
  }
}

struct PermitsCase {
  const char* Leaf;
  const char* CA;
  bool Permitted;
};

// Leaves under two name-constrained CAs; the table's verdicts are what
// openssl verify gives, and the test asks it again.
TEST(ExtensionCrossCheck, PermitsAgreesWithOpenSSLVerify) {
  const PermitsCase cases[] = {
      {"dns_ok", "nc1", true},        {"dns_mixed", "nc1", false},     {"dns_excluded", "nc1", false},
      {"dns_upper", "nc1", true},     {"dns_nolabel", "nc1", false},   {"mail_ok", "nc1", true},
      {"mail_bad", "nc1", false},     {"ip_ok", "nc1", true},          {"ip_bad", "nc1", false},
      {"uri_ok", "nc1", true},        {"uri_bad", "nc1", false},       {"dn_bad", "nc1", false},
      {"dn_only", "nc1", true},       {"subject_mail", "nc1", false},  {"excl_upper", "nc2", false},
      {"excl_sub", "nc2", false},     {"excl_label", "nc2", true},     {"excl_other", "nc2", true},
      {"excl_mail", "nc2", false},
  };
  for (const PermitsCase& c : cases) {
    std::string leaf = DataPath(std::string("leaf_") + c.Leaf + ".pem");
    std::string ca = DataPath(std::string(c.CA) + ".pem");
    int status = 0;
    // The root is the trust anchor and the constrained CA is passed as untrusted, so the CA's
    // constraints are applied while the chain is built through it. The exit status carries the
    // verdict.
    RunTool("openssl verify -CAfile " + DataPath("ncroot.pem") + " -untrusted " + ca + " " + leaf + " 2>&1", &status);
    // Checking the table against openssl first tells a wrong table entry apart from a wrong
    // verdict of the probe.
    EXPECT_EQ(status == 0, c.Permitted) << c.Leaf << ": openssl disagrees with the table";
    std::string probe = RunTool(std::string(OVIK_PROBE_PATH) + " permits " + ca + " " + leaf, &status);
    // The whole output is compared, newline included, so an error text or extra output from the
    // probe fails the case too.
    EXPECT_EQ(probe, c.Permitted ? "permitted\n" : "refused\n") << c.Leaf;
  }
}

}  // namespace
