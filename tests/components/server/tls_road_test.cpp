// The HTTPS road against openssl s_client: suite texts, extension switches
// and the TLS events, with the server's certificate from the TLS fixtures.
#include <algorithm>
#include <chrono>
#include <iterator>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "components/pki/records/pki_certificate_utils.h"
#include "components/server/http_server_facade.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "support/run_tool.h"
#include "support/tls_server_certs.h"

namespace ovik {
namespace tls_road_test {
namespace {

void LoadServerCertificate(CCertificateCollection& into) {
  TElMemoryCertStorage storage;
  storage.Add(test::LoadServerCert("server_rsa").get(), true);
  CPKICertificateUtils::CopyCertificates(&storage, &into, true, true, false);
}

TEST(HTTPServerTLSRoad, SuitesSwitchesAndEvents) {
  TsbxHTTPServer s;
  std::mutex m;
  std::vector<std::string> events;
  auto add = [&](std::string e) {
    std::lock_guard<std::mutex> g(m);
    events.push_back(std::move(e));
  };
  s.OnTLSHandshake = [&](TObject*, int64_t, const std::string& names, bool&) { add("Handshake " + names); };
  s.OnTLSEstablished = [&](TObject*, int64_t) { add("Established"); };
  s.OnNotification = [&](TObject*, const std::string& id, const std::string& p) {
    if (id == "TLSExtensions.ServerName") add(id + " " + p.substr(p.find('|')));
  };
  s.Config("Host=127.0.0.1");
  s.Config("Port=0");
  s.Config("TLSExtensions=-ems");
  s.GetTLSSettings()->SetCiphersuites("-ECDHE_RSA_AES128_GCM_SHA256");
  s.GetTLSSettings()->SetTLSMode(smImplicitTLS);
  LoadServerCertificate(*s.GetWorkingObject()->GetServerCertificates());
  s.Start();
  for (int i = 0; i < 2000 && s.GetBoundPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string port = std::to_string(s.GetBoundPort());
  auto client = [&](const char* cipher) {
    return test::RunTool("echo | openssl s_client -connect 127.0.0.1:" + port +
                         " -servername signer.test -tls1_2 -cipher " + cipher + " 2>&1");
  };
  const std::string refused = client("ECDHE-RSA-AES128-GCM-SHA256");
  EXPECT_EQ(refused.find("Cipher is ECDHE-RSA-AES128-GCM-SHA256"), std::string::npos) << refused;
  const std::string served = client("ECDHE-RSA-AES256-GCM-SHA384");
  EXPECT_NE(served.find("Cipher is ECDHE-RSA-AES256-GCM-SHA384"), std::string::npos) << served;
  EXPECT_NE(served.find("Extended master secret: no"), std::string::npos) << served;
  s.Stop();
  std::lock_guard<std::mutex> g(m);
  EXPECT_NE(std::find(events.begin(), events.end(), "Handshake signer.test"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "TLSExtensions.ServerName |signer.test"), events.end());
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
  const std::string shown = test::RunTool("echo | openssl s_client -connect 127.0.0.1:" +
                                          std::to_string(s.GetBoundPort()) +
                                          " 2>/dev/null | openssl x509 -noout -ext subjectAltName,extendedKeyUsage");
  s.Stop();
  EXPECT_NE(shown.find("DNS:sample.test"), std::string::npos) << shown;
  EXPECT_NE(shown.find("TLS Web Server Authentication"), std::string::npos) << shown;
}

// A client certificate decided by the handler; the pinned client carries it.
TEST(HTTPServerTLSRoad, ClientCertificateAndPinning) {
  TsbxHTTPServer s;
  bool acceptCertificate = false;
  std::string pinnedSubject, keepAlive, keepAliveFailure;
  s.OnTLSCertValidate = [&](TObject*, int64_t, bool& accept) { accept = acceptCertificate; };
  s.OnGetRequest = [&](TObject*, int64_t id, const std::string&, bool& handled) {
    s.PinClient(id);
    // openssl offers no heartbeats, so no keep-alive may go out.
    keepAlive = s.GetWorkingObject()->Do_SendKeepAlive(id) ? "sent" : "not sent";
    try {
      s.GetWorkingObject()->Do_SendKeepAlive(id + 1000);
    } catch (const std::exception& e) {
      keepAliveFailure = e.what();
    }
    TsbxCertificateList* chain = s.GetPinnedClientChain();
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
  auto request = [&](bool withCertificate) {
    return test::RunTool("printf 'GET / HTTP/1.1\\r\\nHost: x\\r\\nConnection: close\\r\\n\\r\\n' | "
                         "openssl s_client -quiet -tls1_2 -cipher ECDHE-RSA-AES256-GCM-SHA384 -curves P-384"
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
  EXPECT_EQ(s.GetPinnedClient(), s.GetPinnedClient());
  EXPECT_EQ(keepAlive, "not sent");
  EXPECT_NE(keepAliveFailure.find("Failed to send data"), std::string::npos) << keepAliveFailure;
  EXPECT_NE(keepAliveFailure.find("Wrong connection ID"), std::string::npos) << keepAliveFailure;
  // The TLS details of the pinned connection, as the handshake made them,
  // read through the façade.
  TsbxTLSClientEntry* entry = s.GetPinnedClient();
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
  CTLSClientEntry copy;
  copy.Assign(s.GetWorkingObject()->GetPinnedClient());
  EXPECT_EQ(copy.GetCiphersuite(), "ECDHE_RSA_AES256_GCM_SHA384");
  EXPECT_EQ(copy.GetConnectionInfo().GetConnectionID(), entry->Unwrap()->GetConnectionInfo().GetConnectionID());
}

}  // namespace
}  // namespace tls_road_test
}  // namespace ovik
