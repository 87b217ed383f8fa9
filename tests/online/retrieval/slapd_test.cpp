// The LDAP client and the directory CRL retriever against OpenLDAP's slapd
// (slapd_peer.sh): SASL binds as slapd's own SASL library answers them,
// and a CRL read back byte for byte.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "../../net/socket/loopback_peers.h"
#include "../../support/run_tool.h"
#include "online/retrieval/ldap_client.h"

namespace {

using namespace ovik;
using ovik::test::RunTool;

// Runs the client and the probe tool against a real OpenLDAP server, started once for the suite in
// a temporary directory. The setup turns a test CRL into DER, gives it to the server and keeps the
// same octets in CRL for comparison. When slapd is not installed, Server stays null and SetUp
// skips each test. Bind sets up and connects a client, and the caller disconnects it after a
// success.
class SlapdTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (::access("/usr/sbin/slapd", X_OK) != 0) return;
    char dir[] = "/tmp/ovik_slapd_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    // Stored before the steps that can fail, so the teardown finds and removes the directory even
    // if the setup stops halfway.
    Dir = dir;
    // RunTool gives back what the command printed. The echo after && runs only if openssl
    // succeeded, so the text "ok" stands for the exit status.
    ASSERT_EQ(RunTool("openssl crl -in '" + std::string(OVIK_TEST_DATA_DIR) + "/pki/validation/int.crl' -outform DER -out '" +
                      Dir + "/ca.crl' && echo ok"),
              "ok\n");
    // Opened as binary and read octet by octet, because the searches below must return exactly
    // these bytes.
    std::ifstream in(Dir + "/ca.crl", std::ios::binary);
    CRL.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    Port = net_test::FreePort();
    Server = new net_test::ChildProcess({"/bin/bash",
                                         std::string(OVIK_SOURCE_DIR) + "/tests/online/retrieval/slapd_peer.sh",
                                         Dir + "/run", std::to_string(Port), Dir + "/ca.crl"});
    ASSERT_TRUE(net_test::WaitListening(Port));
  }
  static void TearDownTestSuite() {
    // The server goes first, since its working directory lies inside Dir. Deleting a null pointer
    // does nothing, which covers a suite without slapd.
    delete Server;
    Server = nullptr;
    // Dir is empty when the setup returned early, and then there is nothing to remove.
    if (!Dir.empty()) std::filesystem::remove_all(Dir);
  }
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so the tests can rely on the server
    // without checking for it.
    if (!Server) GTEST_SKIP() << "slapd is not installed (scripts/packages.txt)";
  }
  // Returns 0 when the bind is accepted and the client's error code otherwise. A failed client is
  // closed here, while a connected one is left open for the caller to search with.
  static int32_t Bind(TElLDAPSClient& C, const std::string& Mechanism, const std::string& Password) {
    C.SetAddress("127.0.0.1");
    C.SetPort(Port);
    C.SetAuthType(autSASL);
    C.SetSASLMechanism(Mechanism);
    C.SetLDAPDN("alice");
    C.SetPassword(Password);
    C.SetAllowPlainPasswordBind(true);  // loopback; PLAIN and LOGIN send the password as it is
    try {
      C.Connect();
    } catch (const EElLDAPSClientError& e) {
      C.Close(true);
      return e.ErrorCode();
    }
    return 0;
  }

  static inline std::string Dir;
  static inline ByteArray CRL;
  static inline int Port = 0;
  static inline net_test::ChildProcess* Server = nullptr;
};

TEST_F(SlapdTest, SASLBindsThenSearch) {
  // The list mixes mechanisms that send the password with ones that answer a challenge, and the
  // client must handle both kinds with the same settings.
  for (const char* m : {"PLAIN", "LOGIN", "CRAM-MD5", "DIGEST-MD5", "NTLM", "SCRAM-SHA-1", "SCRAM-SHA-256"}) {
    TElLDAPSClient c;
    ASSERT_EQ(Bind(c, m, "wonderland"), 0) << m;
    std::unique_ptr<TElLDAPResponse> r = c.Search("cn=CA,o=t", scBase, "(cn=CA)", {"certificateRevocationList;binary"},
                                                  false);
    // The response holds its messages by itself, so it can be examined after the connection has
    // ended.
    c.Disconnect();
    ASSERT_EQ(r->GetCount(), 1) << m;
    auto* entry = dynamic_cast<TElLDAPSearchEntryMessage*>(r->GetMessage(0));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->GetAttributeByName("certificateRevocationList;binary")->GetValue(0)->GetValue(), CRL) << m;
    // A second client tries the wrong password for each mechanism. This shows that the success
    // above depended on the password and not on a server that accepts anyone.
    TElLDAPSClient wrong;
    EXPECT_EQ(Bind(wrong, m, "queen"), SB_LDAP_ERROR_SERVER) << m;
  }
}

// slapd refuses an empty substring (the filter then matches nothing); two
// asterisks in a row must not send one.
TEST_F(SlapdTest, DoubledAsteriskFindsTheEntry) {
  TElLDAPSClient c;
  ASSERT_EQ(Bind(c, "SCRAM-SHA-256", "wonderland"), 0);
  // The pattern is sent with the initial part "al" and the final part "ce" and nothing between
  // them, which matches "alice".
  std::unique_ptr<TElLDAPResponse> r = c.Search("o=t", scSubTree, "(cn=al**ce)", {"cn"}, false);
  c.Disconnect();
  ASSERT_EQ(r->GetCount(), 1);
  auto* entry = dynamic_cast<TElLDAPSearchEntryMessage*>(r->GetMessage(0));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->GetObjectName(), "cn=alice,o=t");
}

TEST_F(SlapdTest, ProbeFetchesTheCRL) {
  const std::string base = "ldap://127.0.0.1:" + std::to_string(Port);
  // The shell reports the status of cmp, the last command of the pipe, so "same" is printed only
  // when the fetched octets equal the file. The URL is quoted because "?" and ";" mean something
  // to the shell.
  EXPECT_EQ(RunTool("'" + std::string(OVIK_PROBE_PATH) + "' fetch crl '" + base +
                    "/cn=CA,o=t?certificateRevocationList;binary' | cmp - '" + Dir + "/ca.crl' && echo same"),
            "same\n");
  // The search prints the DN and then the attribute with the size of its value in octets, so
  // CRL.size() is enough to check it. The --sasl option takes mechanism, user and password
  // separated by colons.
  EXPECT_EQ(RunTool("'" + std::string(OVIK_PROBE_PATH) + "' ldap search '" + base +
                    "/cn=CA,o=t?certificateRevocationList;binary?base?(objectClass=cRLDistributionPoint)' --sasl "
                    "SCRAM-SHA-256:alice:wonderland"),
            "cn=CA,o=t\ncertificateRevocationList;binary " + std::to_string(CRL.size()) + "\n");
}

}  // namespace
