/*
 * Time stamps over real TLS connections to a local HTTPS server that asks for a client
 * certificate. The fixture creates the certificates, starts a Python server as a child process and
 * learns its port from a file. Each test prepares a processor and a sink, requests a stamp, and
 * then compares two views of the exchange: the event lines of the sink and the log written by the
 * server.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "components/pki/records/pki_certificate_utils.h"
#include "components/pki/timestamp_client.h"
#include "crypto/front/hash_function.h"
#include "pki/io/cert_storage_io.h"
#include "support/run_tool.h"
#include "tests/components/ades/ades_test_processor.h"
#include "tests/net/socket/loopback_peers.h"
#include "support/tls_peers.h"

namespace {

using namespace ovik;
using test::CRecordingSink;
using test::CTestProcessor;

const std::string kHere = std::string(OVIK_SOURCE_DIR) + "/tests/components/ades";
const std::string kTSADir = std::string(OVIK_TEST_DATA_DIR) + "/pki/tsp";

// One HTTPS authority per test, asking for client certificates.
class HTTPSTimestamping : public ::testing::Test {
protected:
  // The order is fixed: the directory comes first, then the certificates written into it, then the
  // server, which is given their paths. The server reports its port through a file, so no port
  // number has to be agreed beforehand.
  void SetUp() override {
    FDir = std::filesystem::temp_directory_path() / ("ovik_ades_tls_" + std::to_string(getpid()));
    std::filesystem::create_directories(FDir);
    test::RunTool("sh " + kHere + "/make_tls_certs.sh " + FDir.string() + " 2>&1");
    const std::string portFile = Path("port");
    FServer = std::make_unique<net_test::ChildProcess>(test::PeerArgv(
        {"/usr/bin/python3", kHere + "/https_tsa.py", Path("server.pem"), Path("server.key"), Path("croot.pem"),
         kTSADir, Path("log"), portFile}));
    // Waits up to 2400 times 25 ms, which is 60 seconds, and stops as soon as a port is read. A
    // missing or empty file leaves FPort at 0, so the loop goes on.
    for (int i = 0; i < 2400 && FPort == 0; ++i) {  // a guard only
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      std::ifstream in(portFile);
      in >> FPort;
    }
    ASSERT_NE(FPort, 0);
  }
  void TearDown() override {
    // The server is let go before its directory, which holds its log and key, is removed.
    FServer.reset();
    std::filesystem::remove_all(FDir);
  }
  std::string Path(const char* Name) const { return (FDir / Name).string(); }
  // Reads the file again on each call, so a test sees what the server has logged up to that
  // moment.
  std::vector<std::string> ServerLog() const {
    std::ifstream in(Path("log"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // A processor with the client chain, trusting the test authority.
  void Prepare(CTestProcessor& P, CRecordingSink& Sink) {
    std::ifstream in(Path("client.p12"), std::ios::binary);
    const ByteArray pfx((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TElMemoryCertStorage chain;
    ASSERT_EQ(LoadFromBufferPFX(chain, pfx.data(), int32_t(pfx.size()), "pw"), 0);
    // Two certificates, the leaf and its intermediate, are needed: the server can verify the leaf
    // only if the client sends the intermediate along.
    ASSERT_EQ(chain.GetCount(), 2);
    CPKICertificateUtils::CopyCertificates(&chain, P.GetTLSClientChain(), true, true, false);
    CCertificateCollection trusted;
    trusted.AddOwnedElement(std::make_unique<CCertificate>(kTSADir + "/ca.pem"));
    P.SetTrustedCertificates(&trusted);
    // Has to follow the assignment of the trusted list, because the native copies are made only
    // here.
    P.UpdateNativeStorages();
    P.SetSink(&Sink);
    Sink.AcceptServer = true;
  }
  // Requests one stamp and records it only on success. RecordToken is used because after a network
  // exchange this client's own info may not hold the token.
  int32_t Stamp(CTestProcessor& P, ByteArray& Token) {
    std::unique_ptr<CTimestampClientInt> client =
        P.CreateTimestampClient("https://127.0.0.1:" + std::to_string(FPort) + "/tsa");
    TSBPKIStatus status;
    int32_t info = 0;
    const int32_t result = client->Timestamp(ByteArray(32, 0x33), status, info, Token);
    if (result == 0) test::RecordToken(P, *client, Token, 0);
    return result;
  }
  // Counts lines by their beginning, so prefixes end in a space to keep one event name from
  // matching a longer one.
  static size_t Count(const std::vector<std::string>& Lines, const std::string& Prefix) {
    return size_t(std::count_if(Lines.begin(), Lines.end(),
                                [&](const std::string& l) { return l.rfind(Prefix, 0) == 0; }));
  }

  std::filesystem::path FDir;
  std::unique_ptr<net_test::ChildProcess> FServer;
  // Zero means that the server has not reported its port yet.
  int FPort = 0;
};

TEST_F(HTTPSTimestamping, ClientChainGoesOutOnceAskedAndServerChainIsKept) {
  CTestProcessor p;
  CRecordingSink sink;
  Prepare(p, sink);
  ByteArray token;
  ASSERT_EQ(Stamp(p, token), 0);
  ASSERT_EQ(p.GetTimestamps()->GetCount(), 1);
  CTimestampInfo* rec = p.GetTimestamps()->GetTimestampInfo(0);
  EXPECT_EQ(rec->GetSignatureIndex(), 0);
  EXPECT_EQ(rec->GetBytes(), token);
  EXPECT_EQ(rec->GetCertificateIndex(), 0);
  EXPECT_NE(rec->GetTSAName().find("Ovik Test TSA"), std::string::npos);
  // The server verified the leaf through the intermediate the client sent.
  const std::vector<std::string> log = ServerLog();
  EXPECT_EQ(Count(log, "peer Ovik Test Client"), 1u);
  EXPECT_EQ(Count(log, "post "), 1u);
  // One request of the application per connection; the refused server was
  // accepted by the handler.
  EXPECT_EQ(Count(sink.Lines, "TLSCertNeeded "), 1u);
  // "refuse" is the verdict before the handler accepts, so this line and a successful stamp belong
  // together.
  EXPECT_EQ(Count(sink.Lines, "TLSCertValidate 127.0.0.1,127.0.0.1,refuse"), 1u);
  EXPECT_EQ(Count(sink.Lines, "TLSHandshake "), 1u);
  EXPECT_EQ(Count(sink.Lines, "TLSEstablished "), 1u);
  ASSERT_GE(p.GetTLSServerChain()->GetCount(), 1);
  EXPECT_NE(p.GetTLSServerChain()->GetCertificate(0)->GetSubjectRDN().find("127.0.0.1"), std::string::npos);
  // TLS 1.2 asks for the client certificate after the server's was checked.
  EXPECT_NE(std::find(sink.Lines.begin(), sink.Lines.end(), "TLSEstablished 127.0.0.1,TLS 1.2"), sink.Lines.end());
  EXPECT_EQ(p.GetConfigProp("TLSClientAuthRequested"), "True");
}

TEST_F(HTTPSTimestamping, RefusedServerGetsNoRequest) {
  CTestProcessor p;
  CRecordingSink sink;
  Prepare(p, sink);
  // Has to come after Prepare, which switches acceptance on. The component's own refusal then
  // stands, and the server must see no post.
  sink.AcceptServer = false;
  ByteArray token;
  EXPECT_NE(Stamp(p, token), 0);
  EXPECT_EQ(Count(ServerLog(), "post "), 0u);
  EXPECT_EQ(p.GetTimestamps()->GetCount(), 0);
}

TEST_F(HTTPSTimestamping, AbortEndsTheConnectionBeforeTheRequest) {
  // Covers both points at which the application can abort. The server and its log are shared by
  // the two passes, so zero posts in the second pass covers the first as well.
  for (bool established : {false, true}) {
    CTestProcessor p;
    CRecordingSink sink;
    Prepare(p, sink);
    (established ? sink.AbortEstablished : sink.AbortHandshake) = true;
    ByteArray token;
    EXPECT_NE(Stamp(p, token), 0) << established;
    EXPECT_TRUE(token.empty());
    EXPECT_EQ(p.GetTimestamps()->GetCount(), 0);
    EXPECT_EQ(Count(ServerLog(), "post "), 0u) << established;
    // Aborting at the handshake event comes before the connection is established, so that event is
    // missing in the first pass and appears once in the second.
    EXPECT_EQ(Count(sink.Lines, "TLSEstablished "), established ? 1u : 0u);
  }
}

}  // namespace
