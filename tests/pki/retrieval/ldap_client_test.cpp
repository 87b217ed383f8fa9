// The LDAP client against a scripted python3 server (ldap_server.py).
#include "pki/retrieval/ldap_client.h"

#include <gtest/gtest.h>

#include "../../net/socket/loopback_peers.h"

namespace {

using namespace ovik;

class LDAPClientTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Port = net_test::FreePort();
    Server = new net_test::ChildProcess(
        {"/usr/bin/python3", std::string(OVIK_SOURCE_DIR) + "/tests/pki/retrieval/ldap_server.py", std::to_string(Port)});
    ASSERT_TRUE(net_test::WaitListening(Port));
  }
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
  }
  void SetUp() override {
    Client.SetAddress("127.0.0.1");
    Client.SetPort(Port);
  }
  static int32_t CodeOf(const std::function<void()>& F) {
    try {
      F();
    } catch (const EElLDAPSClientError& e) {
      return e.ErrorCode();
    }
    return -1;
  }

  static inline int Port = 0;
  static inline net_test::ChildProcess* Server = nullptr;
  TElLDAPSClient Client;
};

// The answer is read to its own final message across a pause longer than
// 100 ms; notices and another request's result are dropped.
TEST_F(LDAPClientTest, SearchReadsToTheFinalMessage) {
  Client.Connect();
  const int32_t first = Client.GetCurrentMessageID();
  std::unique_ptr<TElLDAPResponse> r =
      Client.Search("cn=Ref,o=t", scBase, "", {"certificateRevocationList;binary"}, false);
  ASSERT_EQ(r->GetCount(), 2);
  auto* entry = dynamic_cast<TElLDAPSearchEntryMessage*>(r->GetMessage(0));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->GetMessageID(), first);
  EXPECT_EQ(entry->GetAttributeByName("certificateRevocationList;binary")->GetValue(0)->GetValue(),
            (ByteArray{0x30, 0x03, 0x02, 0x01, 0x07}));
  ASSERT_TRUE(dynamic_cast<TElLDAPSearchReferenceMessage*>(r->GetMessage(1)));
  EXPECT_EQ(CodeOf([&] { Client.Search("cn=fail", scBase, "", {}, false); }), SB_LDAP_ERROR_SERVER);
  TElASN1ConstrainedTag element;
  ASSERT_TRUE(element.LoadFromBuffer(HexToBinary("30090402736E3103040176")));
  TElLDAPPartialAttribute change(element.GetField(0));
  change.Operation = 3;
  Client.Modify("cn=x", {&change});
  change.Operation = 0;
  EXPECT_EQ(CodeOf([&] { Client.Modify("cn=x", {&change}); }), SB_LDAP_ERROR_SERVER);
  Client.Disconnect();
}

TEST_F(LDAPClientTest, FailuresAndRefusals) {
  EXPECT_EQ(CodeOf([&] { Client.Connect(); }), -1);
  EXPECT_EQ(CodeOf([&] { Client.Search("cn=cut", scBase, "", {}, false); }), SB_LDAP_ERROR_BAD_RESPONSE);
  Client.Close(true);

  TElLDAPSClient bad;
  bad.SetAddress("127.0.0.1");
  bad.SetPort(Port);
  bad.SetLDAPDN("cn=bad");
  EXPECT_EQ(CodeOf([&] { bad.Connect(); }), SB_LDAP_ERROR_BIND);
  bad.Close(true);

  // A password is not sent in clear text unless that is asked for.
  TElLDAPSClient plain;
  plain.SetAddress("127.0.0.1");
  plain.SetPort(Port);
  plain.SetLDAPDN("cn=admin");
  plain.SetPassword("secret");
  EXPECT_EQ(CodeOf([&] { plain.Connect(); }), SB_LDAP_ERROR_PLAIN_PASSWORD);
  plain.Close(true);
  plain.SetAllowPlainPasswordBind(true);
  EXPECT_EQ(CodeOf([&] { plain.Connect(); }), -1);
  plain.Disconnect();
}

}  // namespace
