// The time-stamp client over HTTP against openssl's TSA behind a loopback
// python3 http.server (tsa_server.py).
#include "online/tsp/http_tsp_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../../net/socket/loopback_peers.h"
#include "../../support/run_tool.h"
#include "../../pki/tsp/tsp_test_support.h"
#include "asn1/oid_tables.h"
#include "crypto/front/hash_function.h"
#include "pki/x509/cert_storage.h"

namespace {

using namespace ovik;
using namespace tsp_test;

// Runs the client against one TSA server process shared by the suite, while each test gets a fresh
// client, trust store and event logs. SetUp hashes data.txt and wires the error callbacks to
// vectors; Stamp then picks a server behaviour by URL path and returns the client's result code.
// Posts reads a counter kept by the server, which outlives a single test, so it is compared as a
// before and after value.
class HTTPTSPClientTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Port = net_test::FreePort();
    Server = new net_test::ChildProcess({"/usr/bin/python3", std::string(OVIK_SOURCE_DIR) + "/tests/online/tsp/tsa_server.py",
                                         std::to_string(Port), DataPath("")});
    // The child needs time to start; without this wait the first test could connect before the
    // server listens.
    ASSERT_TRUE(net_test::WaitListening(Port));
  }
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
  }
  void SetUp() override {
    Trust.Add(LoadCert("ca.pem").get(), false);
    Client.SetHTTPClient(&HTTP);
    Client.SetTrustedCertificates(&Trust);
    Client.SetHashAlgorithm(SB_ALGORITHM_DGST_SHA256);
    Client.OnTSPError = [this](TObject*, int32_t Code, TSBPKIStatus, int32_t, const std::string& Text) {
      ErrorEvents.push_back(Code);
      ErrorTexts.push_back(Text);
    };
    Client.OnHTTPError = [this](TObject*, int32_t Code) { HTTPErrors.push_back(Code); };
    const ByteArray data = ReadFile("data.txt");
    // Must use the algorithm given to SetHashAlgorithm above, since Timestamp receives just the
    // digest and not the data.
    Hash = TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA256, data.data(), int32_t(data.size()));
  }

  static std::string URL(const std::string& Path) { return "http://127.0.0.1:" + std::to_string(Port) + Path; }

  // Drops status and failure info; tests that check them call Timestamp directly.
  int32_t Stamp(const std::string& Path, ByteArray& Token) {
    Client.SetURL(URL(Path));
    TSBPKIStatus status = psGranted;
    int32_t failure = 0;
    return Client.Timestamp(Hash, status, failure, Token);
  }

  // Uses its own HTTP client so that the headers and settings of the one under test stay
  // untouched. A body that does not start with a number makes stoi throw, which fails the test.
  int Posts() {
    TElHTTPSClient probe;
    TElMemoryStream out;
    probe.SetOutputStream(&out);
    probe.Get(URL("/count"));
    return std::stoi(std::string(out.Bytes().begin(), out.Bytes().end()));
  }

  static inline int Port = 0;
  static inline net_test::ChildProcess* Server = nullptr;
  TElMemoryCertStorage Trust;
  TElHTTPSClient HTTP;
  // Declared after Trust and HTTP, whose addresses it is given, so it is destroyed before them.
  TElHTTPTSPClient Client;
  ByteArray Hash;
  std::vector<int32_t> ErrorEvents, HTTPErrors;
  std::vector<std::string> ErrorTexts;
};

// A granted token is checked here and by openssl against the document.
TEST_F(HTTPTSPClientTest, TokenVerifiesWithOpenSSL) {
  ByteArray token;
  ASSERT_EQ(Stamp("/ok", token), 0);
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(TElHTTPSClient::GetHeaderByName(HTTP.GetRequestHeaders(), "Content-Type"), "application/timestamp-query");
  // A writable array, because mkdtemp replaces the XXXXXX in place.
  char dir[] = "/tmp/ovik_httptsp_XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string tok = std::string(dir) + "/tok.der";
  // The temporary stream closes at the end of this statement, so the token is flushed before
  // openssl reads it.
  std::ofstream(tok, std::ios::binary).write(reinterpret_cast<const char*>(token.data()), std::streamsize(token.size()));
  // With -token_in openssl expects a bare token, not a whole response. The TSA certificate is
  // passed as untrusted, so its chain still has to end at ca.pem.
  const std::string out = ovik::test::RunTool("openssl ts -verify -token_in -in '" + tok + "' -data '" +
                                              DataPath("data.txt") + "' -CAfile '" + DataPath("ca.pem") +
                                              "' -untrusted '" + DataPath("tsa.pem") + "' 2>&1");
  std::filesystem::remove_all(dir);
  EXPECT_NE(out.find("Verification: OK"), std::string::npos) << out;
}

// `ovik-probe tsp get`: the token on stdout, the outcome on stderr.
TEST_F(HTTPTSPClientTest, ProbeGet) {
  char dir[] = "/tmp/ovik_httptsp_XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string probe = OVIK_PROBE_PATH, tok = std::string(dir) + "/tok.der";
  // The order of redirections matters: stderr goes to the captured pipe first, then stdout to the
  // file. Swapped, both would end up in tok.der.
  const std::string status = ovik::test::RunTool("'" + probe + "' tsp get " + URL("/ok") + " '" + DataPath("data.txt") +
                                                 "' --hash sha384 --policy 1.3.6.1.4.1.55555.1.2 2>&1 >'" + tok + "'");
  EXPECT_EQ(status, "status=0\nresult=0\n");
  // The second command prints the token as text, and the lines kept by grep show that --policy and
  // --hash reached the TSA.
  const std::string out = ovik::test::RunTool(
      "openssl ts -verify -token_in -in '" + tok + "' -data '" + DataPath("data.txt") + "' -CAfile '" +
      DataPath("ca.pem") + "' -untrusted '" + DataPath("tsa.pem") + "' 2>&1; openssl ts -reply -token_in -in '" + tok +
      "' -text 2>/dev/null | grep -E 'Policy OID|Hash Algorithm'");
  EXPECT_NE(out.find("Verification: OK"), std::string::npos) << out;
  EXPECT_NE(out.find("Policy OID: 1.3.6.1.4.1.55555.1.2"), std::string::npos) << out;
  EXPECT_NE(out.find("Hash Algorithm: sha384"), std::string::npos) << out;
  // Status 0 beside a nonzero result: the TSA granted the request, but the client's own nonce
  // check refused the token.
  EXPECT_EQ(ovik::test::RunTool("'" + probe + "' tsp get " + URL("/replay") + " '" + DataPath("data.txt") +
                                "' 2>&1 >/dev/null"),
            "status=0\nresult=14807 TSP_NONCE_MISMATCH\n");
  std::filesystem::remove_all(dir);
}

// The part after "/ct?" names the reply type to test. Case is ignored and a parameter after the
// semicolon is accepted, but a blank before the semicolon gives TSP_BAD_REPLY, as do text/html and
// an empty type.
TEST_F(HTTPTSPClientTest, ReplyContentTypes) {
  const struct {
    const char* type;
    int32_t code;
  } cases[] = {
      {"application/timestamp-reply; charset=binary", 0},
      {"Application/TimeStamp-Reply", 0},
      {"application/json", 0},
      {"application/timestamp-reply ;x", TSP_BAD_REPLY},
      {"text/html", TSP_BAD_REPLY},
      {"", TSP_BAD_REPLY},
  };
  for (const auto& c : cases) {
    ByteArray token;
    EXPECT_EQ(Stamp("/ct?" + std::string(c.type), token), c.code) << c.type;
    // The token is filled exactly when the code is 0, so a refused reply leaves none behind.
    EXPECT_EQ(token.empty(), c.code != 0) << c.type;
  }
}

// What the TSA answers, and the code the client gives: every token is
// checked against the request, a cut or oversized answer is no reply, and
// a missing reply says why.
TEST_F(HTTPTSPClientTest, RepliesAndTheirCodes) {
  const struct {
    // Null selects the refused URL below, a free port without a listener.
    const char* path;
    int32_t code;
    // Text expected in OnTSPError, nonempty just for the TSP_NO_REPLY rows. 10054 and 10061 are
    // the Winsock codes for a reset and a refused connection.
    const char* why;
  } cases[] = {
      {"/b64", 0, ""},
      {"/resetafter", 0, ""},
      {"/replay", TSP_NONCE_MISMATCH, ""},
      {"/notoken", TSP_BAD_REPLY, ""},
      {"/refusedtoken", TSP_NOT_GRANTED, ""},
      {"/half", TSP_NO_REPLY, "Connection lost due to error 10054"},
      {"/big", TSP_NO_REPLY, "Response body too large"},
      {"/status500", TSP_NO_REPLY, "HTTP status 500"},
      {nullptr, TSP_NO_REPLY, "Connection failed due to error 10061"},
  };
  const std::string refused = "http://127.0.0.1:" + std::to_string(net_test::FreePort()) + "/";
  for (const auto& c : cases) {
    const std::string where = c.path ? c.path : refused;
    // One client serves all rows, so events of the row before must go first.
    ErrorEvents.clear();
    ErrorTexts.clear();
    ByteArray token;
    if (c.path) {
      EXPECT_EQ(Stamp(c.path, token), c.code) << where;
    } else {
      Client.SetURL(refused);
      TSBPKIStatus status = psGranted;
      int32_t failure = 0;
      EXPECT_EQ(Client.Timestamp(Hash, status, failure, token), c.code) << where;
    }
    EXPECT_EQ(token.empty(), c.code != 0) << where;
    if (c.code != 0) {
      // Comparing the whole vector also catches a failure that is reported twice.
      EXPECT_EQ(ErrorEvents, std::vector<int32_t>{c.code}) << where;
      EXPECT_EQ(ErrorTexts, std::vector<std::string>{c.why}) << where;
    }
  }
  // HTTPErrors is not cleared between rows, so this proves that /status500 alone raised
  // OnHTTPError.
  EXPECT_EQ(HTTPErrors, std::vector<int32_t>{500});
}

TEST_F(HTTPTSPClientTest, NothingIsPostedWithoutAUsableRequest) {
  const int before = Posts();
  ByteArray token;
  Client.SetURL("");
  // Starts as granted, so the psRejection check below shows that the client sets the status even
  // when it sends nothing.
  TSBPKIStatus status = psGranted;
  int32_t failure = 0;
  EXPECT_EQ(Client.Timestamp(Hash, status, failure, token), TSP_NOT_CONFIGURED);
  EXPECT_EQ(status, psRejection);
  EXPECT_EQ(failure, 25);
  // A signed request whose signing fails (no signer certificate).
  TElMemoryCertStorage empty;
  Client.SetRequestFormat(tsfCMS);
  Client.SetCertStorage(&empty);
  // Stamp restores a usable URL, which leaves signing as the step that fails. The exact code is
  // left open, but TSP_NO_REPLY would mean that the client had got as far as HTTP.
  const int32_t result = Stamp("/ok", token);
  EXPECT_NE(result, 0);
  EXPECT_NE(result, TSP_NO_REPLY);
  EXPECT_EQ(Posts(), before);
}

}  // namespace
