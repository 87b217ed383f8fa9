// The HTTPS road against openssl s_client: suite texts, extension switches
// and the TLS events, with the server's certificate from the TLS fixtures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "components/pki/records/pki_certificate_utils.h"
#include "components/server/http_server_facade.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "support/run_tool.h"
#include "support/tls_server_certs.h"
#include "support/tls_peers.h"

namespace ovik {
namespace tls_road_test {
namespace {

void LoadServerCertificate(CCertificateCollection& into) {
  TElMemoryCertStorage storage;
  storage.Add(test::LoadServerCert("server_rsa").get(), true);
  CPKICertificateUtils::CopyCertificates(&storage, &into, true, true, false);
}

// The TLS events of a server, in order.
struct TTLSEventLog {
  // Handlers add from the server's threads, the tests read from their own, so both take this lock.
  std::mutex M;
  std::vector<std::string> Events;
  void Add(std::string E) {
    std::lock_guard<std::mutex> g(M);
    Events.push_back(std::move(E));
  }
  // The handlers hold this object's address, so the log must stay where it is and the server must
  // stop before the log is destroyed.
  explicit TTLSEventLog(TsbxHTTPServer& S) {
    S.OnTLSHandshake = [this](TObject*, int64_t, const std::string& names, bool&) { Add("Handshake " + names); };
    S.OnTLSEstablished = [this](TObject*, int64_t) { Add("Established"); };
    S.OnNotification = [this](TObject*, const std::string& id, const std::string& p) {
      // Keeps p from its '|' on, which gives entries such as TLSExtensions.ServerName
      // |signer.test. p must hold a '|', or substr throws.
      if (id == "TLSExtensions.ServerName") Add(id + " " + p.substr(p.find('|')));
    };
  }
};

TEST(HTTPServerTLSRoad, SuitesSwitchesAndEvents) {
  TsbxHTTPServer s;
  TTLSEventLog log(s);
  s.Config("Host=127.0.0.1");
  s.Config("Port=0");
  s.Config("TLSExtensions=-ems");
  // Takes one suite out and leaves the others, so the second client finds a common suite and the
  // first does not.
  s.GetTLSSettings()->SetCiphersuites("-ECDHE_RSA_AES128_GCM_SHA256");
  s.GetTLSSettings()->SetTLSMode(smImplicitTLS);
  LoadServerCertificate(*s.GetWorkingObject()->GetServerCertificates());
  s.Start();
  for (int i = 0; i < 2000 && s.GetBoundPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string port = std::to_string(s.GetBoundPort());
  auto client = [&](const char* cipher) {
    return test::RunTool("echo | " + ovik::test::PeerTool("openssl") + " s_client -connect 127.0.0.1:" + port +
                         " -servername signer.test -tls1_2 -cipher " + cipher + " 2>&1");
  };
  const std::string refused = client("ECDHE-RSA-AES128-GCM-SHA256");
  EXPECT_EQ(refused.find("Cipher is ECDHE-RSA-AES128-GCM-SHA256"), std::string::npos) << refused;
  const std::string served = client("ECDHE-RSA-AES256-GCM-SHA384");
  EXPECT_NE(served.find("Cipher is ECDHE-RSA-AES256-GCM-SHA384"), std::string::npos) << served;
  EXPECT_NE(served.find("Extended master secret: no"), std::string::npos) << served;
  s.Stop();
  std::lock_guard<std::mutex> g(log.M);
  const std::vector<std::string>& events = log.Events;
  EXPECT_NE(std::find(events.begin(), events.end(), "Handshake signer.test"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "TLSExtensions.ServerName |signer.test"), events.end());
  // Two clients came, but the refused one never finished its handshake.
  EXPECT_EQ(std::count(events.begin(), events.end(), "Established"), 1);
}

// Without a certificate of its own the server proves itself with a sample one
// made for WebsiteName.
TEST(HTTPServerTLSRoad, SampleCertificateForTheWebsiteName) {
  TsbxHTTPServer s;
  s.Config("Host=127.0.0.1");
  s.Config("Port=0");
  s.Config("WebsiteName=sample.test");
  s.GetTLSSettings()->SetTLSMode(smImplicitTLS);
  s.Start();
  for (int i = 0; i < 2000 && s.GetBoundPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // x509 picks the PEM certificate out of the output of s_client, so the diagnostics are dropped
  // here and not merged in as elsewhere.
  const std::string shown = test::RunTool("echo | " + ovik::test::PeerTool("openssl") +
                                              " s_client -connect 127.0.0.1:" +
                                          std::to_string(s.GetBoundPort()) +
                                          " 2>/dev/null | openssl x509 -noout -ext subjectAltName,extendedKeyUsage");
  s.Stop();
  EXPECT_NE(shown.find("DNS:sample.test"), std::string::npos) << shown;
  EXPECT_NE(shown.find("TLS Web Server Authentication"), std::string::npos) << shown;
}

// A client certificate decided by the handler; the pinned client carries it.
TEST(HTTPServerTLSRoad, ClientCertificateAndPinning) {
  TsbxHTTPServer s;
  std::atomic<bool> acceptCertificate{false};
  // Written by the request handler on a server thread and read after Stop, so they need no lock.
  std::string pinnedSubject, keepAlive, keepAliveFailure;
  s.OnTLSCertValidate = [&](TObject*, int64_t, bool& accept) { accept = acceptCertificate; };
  s.OnGetRequest = [&](TObject*, int64_t id, const std::string&, bool& handled) {
    // Pinned while its request is handled, when the connection is surely alive; its details are
    // read after the server has stopped.
    s.PinClient(id);
    // openssl offers no heartbeats, so no keep-alive may go out.
    keepAlive = s.GetWorkingObject()->Do_SendKeepAlive(id) ? "sent" : "not sent";
    try {
      // The test makes just a few connections, so an ID 1000 higher belongs to none, and the call
      // must throw.
      s.GetWorkingObject()->Do_SendKeepAlive(id + 1000);
    } catch (const std::exception& e) {
      keepAliveFailure = e.what();
    }
    TsbxCertificateList* chain = s.GetPinnedClientChain();
    // The client sends the one certificate named by -cert; any other count gives "none", which
    // fails the CN= check below.
    pinnedSubject = chain->GetCount() == 1 ? chain->GetItem(0)->GetSubjectRDN() : "none";
    s.SetResponseString(id, "pinned", "text/plain", "");
    handled = true;
  };
  s.Config("Host=127.0.0.1");
  s.Config("Port=0");
  s.Config("ClientAuth=2");
  s.GetTLSSettings()->SetTLSMode(smImplicitTLS);
  LoadServerCertificate(*s.GetWorkingObject()->GetServerCertificates());
  s.Start();
  for (int i = 0; i < 2000 && s.GetBoundPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string dir = std::string(OVIK_TEST_DATA_DIR) + "/net/tls/server/";
  // Sends one GET and returns what s_client prints. With -quiet it leaves out the session details
  // and goes on reading after its input has ended; Connection: close lets the exchange end. Suite
  // and curve are fixed because the checks of the pinned entry rely on them.
  auto request = [&](bool withCertificate) {
    return test::RunTool("printf 'GET / HTTP/1.1\\r\\nHost: x\\r\\nConnection: close\\r\\n\\r\\n' | " +
                         ovik::test::PeerTool("openssl") +
                             " s_client -quiet -tls1_2 -cipher ECDHE-RSA-AES256-GCM-SHA384 -curves P-384"
                         " -connect 127.0.0.1:" + std::to_string(s.GetBoundPort()) +
                         (withCertificate ? " -cert " + dir + "server_ec.pem -key " + dir + "server_ec.key" : "") +
                         " 2>/dev/null");
  };
  EXPECT_EQ(request(true).find("pinned"), std::string::npos);  // the handler said no
  EXPECT_EQ(request(false).find("pinned"), std::string::npos);  // required, none given
  acceptCertificate = true;
  EXPECT_NE(request(true).find("pinned"), std::string::npos);
  s.Stop();
  EXPECT_NE(pinnedSubject.find("CN="), std::string::npos) << pinnedSubject;
  ASSERT_NE(s.GetPinnedClient(), nullptr);
  EXPECT_EQ(s.GetPinnedClient()->GetAddress(), "127.0.0.1");
  // Repeated calls must hand out the same object, not a new wrapper each time.
  EXPECT_EQ(s.GetPinnedClient(), s.GetPinnedClient());
  EXPECT_EQ(keepAlive, "not sent");
  EXPECT_NE(keepAliveFailure.find("Failed to send data"), std::string::npos) << keepAliveFailure;
  EXPECT_NE(keepAliveFailure.find("Wrong connection ID"), std::string::npos) << keepAliveFailure;
  // The TLS details of the pinned connection, as the handshake made them,
  // read through the façade.
  TsbxTLSClientEntry* entry = s.GetPinnedClient();
  // These values follow from the client's options: ECDHE gives forward secrecy, AES256 a 256-bit
  // key with blocks of 16 bytes, P-384 both the curve name and the 384 bits of the key exchange.
  // The 2048 bits are those of the server's RSA key, as the client's key is an EC one.
  EXPECT_EQ(entry->GetVersion(), "TLS 1.2");
  EXPECT_EQ(entry->GetCiphersuite(), "ECDHE_RSA_AES256_GCM_SHA384");
  EXPECT_EQ(entry->GetEncryptionAlgorithm(), "AES256GCM");
  EXPECT_EQ(entry->GetKeyExchangeAlgorithm(), "ECDHE_RSA");
  EXPECT_EQ(entry->GetSignatureAlgorithm(), "RSA");
  EXPECT_EQ(entry->GetDigestAlgorithm(), "SHA384");
  EXPECT_EQ(entry->GetNamedECCurve(), "SECP384R1");
  EXPECT_EQ(entry->GetKeyExchangeKeyBits(), 384);
  EXPECT_EQ(entry->GetSymmetricKeyBits(), 256);
  EXPECT_EQ(entry->GetSymmetricBlockSize(), 16);
  EXPECT_EQ(entry->GetPublicKeyBits(), 2048);
  EXPECT_TRUE(entry->GetPFSCipher());
  EXPECT_TRUE(entry->GetClientAuthenticated());
  EXPECT_TRUE(entry->GetSecureConnection());
  EXPECT_FALSE(entry->GetResumedSession());
  entry->SetPreSharedIdentity("hint");
  EXPECT_EQ(entry->GetPreSharedIdentity(), "hint");
  EXPECT_TRUE(entry->Unwrap()->GetConnectionInfo().GetConnectionEstablished());
  EXPECT_TRUE(entry->Unwrap()->GetConnectionInfo().GetServerAuthenticated());
  // Assign must carry the TLS details and the connection's ID over to an entry that never had a
  // connection.
  CTLSClientEntry copy;
  copy.Assign(s.GetWorkingObject()->GetPinnedClient());
  EXPECT_EQ(copy.GetCiphersuite(), "ECDHE_RSA_AES256_GCM_SHA384");
  EXPECT_EQ(copy.GetConnectionInfo().GetConnectionID(), entry->Unwrap()->GetConnectionInfo().GetConnectionID());
}

// A TLS 1.2 ClientHello (ECDHE_RSA_AES128_GCM_SHA256, P-256) whose
// server_name list holds the given entries, each a type byte and a name.
std::string HelloWithServerNames(const std::vector<std::pair<uint8_t, std::string>>& Names) {
  // Two bytes, high one first: 11 becomes 00 0B. Lengths must stay below 65536.
  auto be16 = [](size_t n) { return std::string{char(n >> 8), char(n & 0xFF)}; };
  std::string list;
  // An entry is type, length and name: signer.test takes 1 + 2 + 11 = 14 bytes. With the 9
  // characters of the second name in the test below, the list is 14 + 12 = 26 bytes long.
  for (const auto& [type, name] : Names) list += char(type) + be16(name.size()) + name;
  const std::string sni = be16(list.size()) + list;
  // The explicit sizes are needed because the literals hold zero bytes, at which a plain
  // conversion would stop. Type 0 is server_name, whose content is the list with a length of its
  // own in front, 28 bytes in that example.
  std::string ext = std::string("\0\0", 2) + be16(sni.size()) + sni;
  ext += std::string("\0\x0a\0\x04\0\x02\0\x17", 8);          // supported_groups: P-256
  ext += std::string("\0\x0b\0\x02\x01\0", 6);                  // ec_point_formats: uncompressed
  ext += std::string("\0\x0d\0\x04\0\x02\x04\x01", 8);        // signature_algorithms: RSA SHA-256
  // Version bytes 03 03, 32 bytes of random, an empty session ID, a list of one suite (C0 2F) and
  // the null compression: 41 bytes in all.
  std::string body = std::string("\x03\x03") + std::string(32, 'r') + std::string("\0\0\x02\xc0\x2f\x01\0", 7);
  body += be16(ext.size()) + ext;
  // The handshake length has three bytes; the zero after the type is the highest. In the example
  // the body is 41 + 2 + 54 = 97 bytes, the message 101 and the whole record 106.
  const std::string hs = std::string("\x01\0", 2) + be16(body.size()) + body;
  return std::string("\x16\x03\x01") + be16(hs.size()) + hs;
}

// A server_name entry of another type than host_name holds no name the
// server checks: it reaches neither the handshake event nor the
// notification (which the application logs), and the handshake goes on.
TEST(HTTPServerTLSRoad, OnlyTheHostNameReachesTheEvents) {
  TsbxHTTPServer s;
  TTLSEventLog log(s);
  s.Config("Host=127.0.0.1");
  s.Config("Port=0");
  s.GetTLSSettings()->SetTLSMode(smImplicitTLS);
  LoadServerCertificate(*s.GetWorkingObject()->GetServerCertificates());
  s.Start();
  for (int i = 0; i < 2000 && s.GetBoundPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A raw socket, since s_client sends a host name only.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(s.GetBoundPort()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  timeval guard{20, 0};  // a guard only
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  // The second entry has type 1 and holds a terminal escape sequence, which must not end up in a
  // log.
  const std::string hello = HelloWithServerNames({{0, "signer.test"}, {1, "\x1b[31mevil"}});
  ASSERT_EQ(::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL), ssize_t(hello.size()));
  // The first byte of the answer follows the events.
  char first = 0;
  const ssize_t got = ::recv(fd, &first, 1, 0);
  ::close(fd);
  s.Stop();
  EXPECT_EQ(got, 1);
  EXPECT_EQ(first, '\x16');  // a handshake record: the server hello, no alert
  std::lock_guard<std::mutex> g(log.M);
  // The whole list is compared: one handshake event, one notification, and no Established, because
  // the client sends nothing after its hello.
  EXPECT_EQ(log.Events, (std::vector<std::string>{"Handshake signer.test", "TLSExtensions.ServerName |signer.test"}));
}

}  // namespace
}  // namespace tls_road_test
}  // namespace ovik
