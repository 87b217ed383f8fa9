// The LDAP client against a scripted python3 server (ldap_server.py).
#include "online/retrieval/ldap_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>

#include "../../net/socket/loopback_peers.h"
#include "../../support/run_tool.h"
#include "../../support/trace_capture.h"
#include "online/retrieval/ldap_core.h"
#include "online/retrieval/ldap_url.h"

namespace {

using namespace ovik;

// Runs the LDAP client over real loopback connections and checks its results, its error codes and
// the octets it sends. One python3 child process serves the whole suite on a free port, while each
// test gets a fixture with its own unconnected Client already pointed at that port. Tests that
// need other credentials build further clients on the same port. Failures are compared as numbers
// through CodeOf, where -1 stands for a call that raised no client error. An exchange that failed
// ends with Close(true), a normal one with Disconnect.
class LDAPClientTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The port is chosen here and handed to the child as an argument, so the server and the
    // clients agree on it.
    Port = net_test::FreePort();
    Server = new net_test::ChildProcess(
        {"/usr/bin/python3", std::string(OVIK_SOURCE_DIR) + "/tests/online/retrieval/ldap_server.py", std::to_string(Port)});
    // Starting a process does not mean it listens yet. Without this wait the first Connect could
    // reach a closed port.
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
  // Only EElLDAPSClientError is turned into its code. An exception of another type passes through
  // and fails the test, so a result of -1 cannot hide one.
  static int32_t CodeOf(const std::function<void()>& F) {
    try {
      F();
    } catch (const EElLDAPSClientError& e) {
      return e.ErrorCode();
    }
    return -1;
  }

  // Static because the suite hooks run without a fixture object and the server outlives each test.
  // Client below is an ordinary member, so no connection state passes from one test to the next.
  static inline int Port = 0;
  static inline net_test::ChildProcess* Server = nullptr;
  TElLDAPSClient Client;
};

// The answer is read to its own final message across a pause longer than
// 100 ms; notices and another request's result are dropped.
TEST_F(LDAPClientTest, SearchReadsToTheFinalMessage) {
  Client.Connect();
  // Read before the search on purpose: the entry checked below must carry this ID, so the counter
  // holds the number the next request will use.
  const int32_t first = Client.GetCurrentMessageID();
  std::unique_ptr<TElLDAPResponse> r =
      Client.Search("cn=Ref,o=t", scBase, "", {"certificateRevocationList;binary"}, false);
  // The count covers the entry and the reference. The closing result ends the reading but is not
  // among the messages.
  ASSERT_EQ(r->GetCount(), 2);
  auto* entry = dynamic_cast<TElLDAPSearchEntryMessage*>(r->GetMessage(0));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->GetMessageID(), first);
  EXPECT_EQ(entry->GetAttributeByName("certificateRevocationList;binary")->GetValue(0)->GetValue(),
            (ByteArray{0x30, 0x03, 0x02, 0x01, 0x07}));
  ASSERT_TRUE(dynamic_cast<TElLDAPSearchReferenceMessage*>(r->GetMessage(1)));
  // A refused search raises an error but leaves the connection usable, since the Modify calls
  // below go out on the same one.
  EXPECT_EQ(CodeOf([&] { Client.Search("cn=fail", scBase, "", {}, false); }), SB_LDAP_ERROR_SERVER);
  TElASN1ConstrainedTag element;
  // One attribute in DER: a SEQUENCE of 9 octets holding the string "sn" (4 octets with its
  // header) and a SET with the single value "v" (5 octets).
  ASSERT_TRUE(element.LoadFromBuffer(HexToBinary("30090402736E3103040176")));
  TElLDAPPartialAttribute change(element.GetField(0));
  // Operation 3 is written as ENUMERATED 2, which LDAP reads as replace. The member's value is
  // therefore one more than the number sent.
  change.Operation = 3;
  Client.Modify("cn=x", {&change});
  // With 0 the operation element is left out of the change, and the server answers such a request
  // with an error.
  change.Operation = 0;
  EXPECT_EQ(CodeOf([&] { Client.Modify("cn=x", {&change}); }), SB_LDAP_ERROR_SERVER);
  Client.Disconnect();
}

TEST_F(LDAPClientTest, FailuresAndRefusals) {
  EXPECT_EQ(CodeOf([&] { Client.Connect(); }), -1);
  // An answer that cannot be read to its end has a code of its own, distinct from the one for a
  // result in which the server reports an error.
  EXPECT_EQ(CodeOf([&] { Client.Search("cn=cut", scBase, "", {}, false); }), SB_LDAP_ERROR_BAD_RESPONSE);
  Client.Close(true);

  TElLDAPSClient bad;
  bad.SetAddress("127.0.0.1");
  bad.SetPort(Port);
  // No authentication type is set, so the default simple bind runs. Its refusal is reported as
  // SB_LDAP_ERROR_BIND, whereas a refused SASL bind in SASLBinds gives SB_LDAP_ERROR_SERVER.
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
  // Only this flag changes between the two attempts. The second Connect on the same object also
  // shows that a client can be used again after Close(true).
  plain.SetAllowPlainPasswordBind(true);
  EXPECT_EQ(CodeOf([&] { plain.Connect(); }), -1);
  plain.Disconnect();
}

// The search forms: what goes on the wire, as the server echoes the
// SearchRequest's content back.
TEST_F(LDAPClientTest, SearchFormsSendWhatTheyAreGiven) {
  Client.Connect();
  // Takes over the response and returns the echoed request as a hex string, a copy that stays
  // valid once the response is destroyed at the end of the call. With no entry it returns an empty
  // string, so the comparison fails without a null pointer being followed.
  auto sent = [&](std::unique_ptr<TElLDAPResponse> R) {
    auto* entry = dynamic_cast<TElLDAPSearchEntryMessage*>(R->GetMessage(0));
    EXPECT_TRUE(entry && R->GetCount() == 1);
    return entry ? BinaryToHex(entry->GetAttributeByName("request")->GetValue(0)->GetValue()) : std::string();
  };
  // "cn=Echo" has 7 octets, hence the 0407 in front of it in the expected strings. In the filter
  // part, A307 covers "cn" (4 octets with header) and "a" (3), and A009 wraps those 7 plus their
  // own 2 header octets.
  const std::string echo = BinaryToHex(BytesOf("cn=Echo"));
  // base, scope, deref never, no limits, types only, filter (items inside
  // the request's "and" element), attributes
  const std::string byProperties = "0407" + echo + "0A0102" + "0A0100020100020100" + "0101FF" +
                                   "A009A3070402636E040161" + "300A0402636E04046D61696C";
  // These properties feed the Search call without arguments. The next call passes the same values
  // directly, and both must give identical octets. That includes "cn, mail", which has to become
  // the two names without the space.
  Client.SetBaseDN("cn=Echo");
  Client.SetScope(scSubTree);
  Client.SetFilter("(cn=a)");
  Client.SetAttributes("cn, mail");
  Client.SetAttributesOnly(true);
  EXPECT_EQ(sent(Client.Search()), byProperties);
  EXPECT_EQ(sent(Client.Search("cn=Echo", scSubTree, "(cn=a)", {"cn", "mail"}, true)), byProperties);

  // The custom filter: the handler's element, or an empty "and".
  const std::string custom = "0407" + echo + "0A0101" + "0A0100020100020100" + "010100";
  // This overload takes no filter text. With no handler set the filter goes out as A000, an "and"
  // without items, and the empty attribute list as 3000.
  EXPECT_EQ(sent(Client.Search("cn=Echo", scOneLevel, {}, false)), custom + "A000" + "3000");
  // The handler receives the filter element itself and fills it in place, so the same call now
  // sends A009 and the equality match instead of A000.
  Client.OnCustomSearchFilter = [](TElLDAPSClient&, TElLDAPSearchMessage&, TElASN1ConstrainedTag& Tag) {
    ParseFilter(Tag, "(cn=a)");
  };
  EXPECT_EQ(sent(Client.Search("cn=Echo", scOneLevel, {}, false)), custom + "A009A3070402636E040161" + "3000");
  Client.Disconnect();
}

// The filter table as others read it off the wire: tshark shows each
// filter as written (escapes decoded), and the elements inside the
// request's filter element are the ones python3-ldap3 encodes.
TEST_F(LDAPClientTest, FiltersOnTheWireAsTsharkAndLdap3ReadThem) {
  // Backslashes are doubled for C++ only: the filter sent for the sixth row is (cn=a\29b), whose
  // escape names the octet ")".
  const struct {
    const char* text;
    const char* shown;  // nullptr: as written
  } cases[] = {
      {"(objectclass=*)", nullptr},
      {"(cn=x)", nullptr},
      {"(age>=5)", nullptr},
      {"(age<=5)", nullptr},
      {"(cn~=x)", nullptr},
      {"(cn=a\\29b)", "(cn=a)b)"},
      {"(cn=a\\2a)", "(cn=a*)"},
      {"(cn=ab*cd)", nullptr},
      {"(cn=*ab*)", nullptr},
      {"(cn=a**b)", "(cn=a*b)"},
      {"(cn=a*b**c*)", "(cn=a*b*c*)"},
      {"(&(a=1)(|(b=2)(!(c=3))))", nullptr},
  };
  // mkstemp overwrites the six X characters, so the path has to be a writable array and not a
  // pointer to a literal.
  char path[] = "/tmp/ovik_ldap_filters_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string input;
  Client.Connect();
  for (const auto& c : cases) {
    std::unique_ptr<TElLDAPResponse> r = Client.Search("cn=Echo", scSubTree, c.text, {}, false);
    auto* entry = dynamic_cast<TElLDAPSearchEntryMessage*>(r->GetMessage(0));
    ASSERT_TRUE(entry) << c.text;
    // Builds one line for each case: the filter text, a tab and the captured message in hex. The
    // order matters because the answers are matched to the cases by position.
    input += std::string(c.text) + "\t" + BinaryToHex(entry->GetAttributeByName("message")->GetValue(0)->GetValue()) +
             "\n";
  }
  Client.Disconnect();
  // Comparing with the full size catches a short write as well as the -1 of a failed one. Either
  // would otherwise look like missing lines further down.
  ASSERT_EQ(::write(fd, input.data(), input.size()), ssize_t(input.size()));
  ::close(fd);
  const std::string out = ovik::test::RunTool("/usr/bin/python3 '" + std::string(OVIK_SOURCE_DIR) +
                                              "/tests/online/retrieval/ldap_filter_oracle.py' < " + path);
  ::unlink(path);
  std::istringstream lines(out);
  // Walks the cases in the order they were written, one output line for each. If the script stops
  // early, the assertion names the first filter that has no answer.
  for (const auto& c : cases) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << c.text;
    // If there is no tab, t1 is npos, t1 + 1 wraps to 0 and the second search finds nothing
    // either. The single check on t2 therefore covers a line with no tab and a line with only one.
    const size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
    ASSERT_NE(t2, std::string::npos) << line;
    // The first column is the filter as tshark prints it. The other two are the hex of the
    // filter's elements from the two sources, which must be identical.
    EXPECT_EQ(line.substr(0, t1), c.shown ? c.shown : c.text) << c.text;
    EXPECT_EQ(line.substr(t1 + 1, t2 - t1 - 1), line.substr(t2 + 1)) << c.text;
  }
}

// With tracing on, requests and answers are written, but no bind's bytes:
// the password shows neither as text nor in hex, only as stars.
TEST_F(LDAPClientTest, TraceKeepsPasswordsOut) {
  ovik::test::TraceCapture trace(testing::TempDir() + "ldap_trace.log", llTrace);
  // Both ways of sending the password as it is are traced: first a simple bind, then SASL PLAIN.
  for (bool sasl : {false, true}) {
    TElLDAPSClient c;
    c.SetAddress("127.0.0.1");
    c.SetPort(Port);
    // The connection has no TLS, so without this flag both binds would stop at the refusal and
    // there would be no password to look for.
    c.SetAllowPlainPasswordBind(true);
    c.SetLDAPDN(sasl ? "alice" : "cn=admin");
    c.SetPassword("wonderland");
    if (sasl) {
      c.SetAuthType(autSASL);
      c.SetSASLMechanism("PLAIN");
    }
    c.Connect();
    c.Search("cn=Echo", scBase, "(cn=a)", {}, false);
    c.Disconnect();
  }
  // The object is not used for a connection. Parsing the URL is enough to write the vDN line
  // expected below.
  TElLDAPURL url("ldap://127.0.0.1/cn=CA,o=t?certificateRevocationList;binary");
  const std::string log = trace.Log();
  // The codes are operation tags in decimal: 99 is 0x63, a search request, and 96 is 0x60, a bind
  // request. The stars keep the length: 10 for "wonderland" and 17 for the PLAIN response, which
  // is a zero octet, "alice", another zero octet and the password (1 + 5 + 1 + 10).
  for (const char* shown : {"Req Code: 99", "Req Code: 96", "Resp Count: 1", "FPassword: **********",
                            "FSASLMechanism: PLAIN", "Response: *****************", "vDN: cn=CA,o=t"})
    EXPECT_NE(log.find(shown), std::string::npos) << shown << "\n" << log;
  // Message buffers do appear in the trace. The absence of the password below therefore does not
  // come from buffers being left out altogether.
  EXPECT_NE(log.find("Buf: "), std::string::npos);
  // The hex form is searched in both letter cases, so the check does not depend on how the trace
  // prints its digits.
  for (const std::string& hidden : {std::string("wonderland"), BinaryToHex(BytesOf("wonderland")),
                                    LowerCase(BinaryToHex(BytesOf("wonderland")))})
    EXPECT_EQ(log.find(hidden), std::string::npos) << hidden << "\n" << log;
}

// Needs no server, since the client is never connected. The first three checks fix the defaults a
// caller gets without setting anything.
TEST(LDAPAttributesTest, ListSplitsAtCommasWithoutSpaces) {
  TElLDAPSClient c;
  EXPECT_EQ(c.GetAuthType(), autSimple);
  EXPECT_EQ(c.GetSASLMechanism(), "CRAM-MD5");
  EXPECT_EQ(c.GetScope(), scBase);
  // Empty names are not treated alike: one after a final comma is dropped, one before a leading
  // comma is kept as "". An empty text gives an empty list, not a list with one empty name.
  const struct {
    const char* text;
    std::vector<std::string> list;
  } rows[] = {
      {"cn,mail", {"cn", "mail"}}, {"cn, mail", {"cn", "mail"}}, {"cn, mail ", {"cn", "mail"}},
      {"cn,", {"cn"}},             {",cn", {"", "cn"}},         {"", {}},
  };
  for (const auto& r : rows) {
    c.SetAttributes(r.text);
    EXPECT_EQ(c.GetAttributeList(), r.list) << r.text;
    // The text is returned as it was set, spaces included. Only the list is normalised.
    EXPECT_EQ(c.GetAttributes(), r.text);
  }
}

// SASL binds against the scripted server, which computes its side of each
// mechanism from the standards.
TEST_F(LDAPClientTest, SASLBinds) {
  // Uses a new client for each attempt, so no mechanism, password or flag carries over. It returns
  // -1 for an accepted bind and the error code otherwise, and ends the connection in both cases.
  auto bind = [&](const char* Mechanism, const char* User, const char* Password, bool AllowPlain = false) {
    TElLDAPSClient c;
    c.SetAddress("127.0.0.1");
    c.SetPort(Port);
    c.SetAuthType(autSASL);
    c.SetSASLMechanism(Mechanism);
    c.SetLDAPDN(User);
    c.SetPassword(Password);
    c.SetAllowPlainPasswordBind(AllowPlain);
    int32_t code = CodeOf([&] { c.Connect(); });
    if (code == -1) c.Disconnect();
    else c.Close(true);
    return code;
  };
  // The lower-case "digest-md5" is deliberate: the mechanism name must be accepted whatever its
  // letter case.
  for (const char* m : {"CRAM-MD5", "digest-md5", "SCRAM-SHA-1", "SCRAM-SHA-256"}) {
    EXPECT_EQ(bind(m, "alice", "wonderland"), -1) << m;
    EXPECT_EQ(bind(m, "alice", "queen"), SB_LDAP_ERROR_SERVER) << m;
  }
  // A server that accepts without proving it knows the password.
  for (const char* m : {"DIGEST-MD5", "SCRAM-SHA-256"}) EXPECT_EQ(bind(m, "liar", "x"), SB_LDAP_ERROR_SASL) << m;
  // PLAIN shows the password: only over TLS or when asked for.
  EXPECT_EQ(bind("PLAIN", "alice", "wonderland"), SB_LDAP_ERROR_PLAIN_PASSWORD);
  // The same credentials as in the refusal just above, so the flag alone makes the difference.
  EXPECT_EQ(bind("PLAIN", "alice", "wonderland", true), -1);
  EXPECT_EQ(bind("PLAIN", "alice", "queen", true), SB_LDAP_ERROR_SERVER);
  // A mechanism the client does not carry out gives the SASL code, the same one as a server that
  // fails to prove itself, and not the code for a refusal by the server.
  EXPECT_EQ(bind("GSSAPI", "alice", "wonderland"), SB_LDAP_ERROR_SASL);
}

}  // namespace
