// A server whose key is held outside: the handshake's private-key operations
// go to the ExternalSign event, answered here by openssl with a key file the
// server never loads, and checked before anything of them is sent.
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "components/pki/records/pki_certificate_utils.h"
#include "components/server/http_server_facade.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "rtl/text.h"
#include "support/run_tool.h"
#include "support/tls_peers.h"

namespace ovik {
namespace tls_external_sign_test {
namespace {

const std::string kDir = std::string(OVIK_TEST_DATA_DIR) + "/net/tls/server/";

// The certificate alone: its key stays in the file the outside signer reads.
void LoadCertificateOnly(const std::string& name, CCertificateCollection& into) {
  std::ifstream f(kDir + name, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(f)), {});
  // Takes the base64 text between the first BEGIN marker and the END marker behind it, so further
  // items in the file are left out.
  const std::string begin = "-----BEGIN CERTIFICATE-----";
  const size_t from = text.find(begin) + begin.size();
  TElX509Certificate cert;
  cert.LoadFromBuffer(Base64DecodeTolerant(text.substr(from, text.find("-----END") - from)));
  // A key in the PEM text would let the server sign by itself, and the event would go unused. The
  // assertion leaves this function only: the collection then gets nothing, and the caller goes on.
  ASSERT_FALSE(cert.GetPrivateKeyExists());
  TElMemoryCertStorage storage;
  storage.Add(&cert, true);
  CPKICertificateUtils::CopyCertificates(&storage, &into, true, true, false);
}

// Returns the value of one item, or an empty string if the name is absent. For SaltSize in
// InputIsHash=0;Scheme=PSS;SaltSize=48;TrailerField=0 the name is found at 25, the value starts at
// 34 and the next semicolon is at 36, which gives 48. A last item has no semicolon; the count is
// then huge and substr stops at the end.
std::string ParsItem(const std::string& pars, const std::string& name) {
  const size_t at = pars.find(name + "=");
  if (at == std::string::npos) return {};
  const size_t from = at + name.size() + 1;
  return pars.substr(from, pars.find(';', from) - from);
}

// The signing service: openssl with the key file, the input as given.
std::string OutsideAnswer(const std::string& keyFile, const std::string& operation, const std::string& hash,
                          const std::string& pars, const std::string& dataHex) {
  // Process ID and counter keep the names apart when connections or test processes sign at the
  // same time.
  static std::atomic<int> counter{0};
  const std::string in = "/tmp/ovik_extsign_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  {
    const ByteArray data = HexToBinary(dataHex);
    // The stream is a temporary, closed at the end of this statement, so the data is in the file
    // before openssl opens it.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  }
  std::string cmd;
  if (operation == "decrypt") {
    cmd = "openssl pkeyutl -decrypt -inkey " + keyFile + " -in " + in;
  } else {
    // dgst hashes the file itself, so it needs the whole message, as InputIsHash=0 says. With an
    // EC key it gives a DER-encoded signature and takes no padding options.
    cmd = "openssl dgst -" + LowerCase(hash) + " -sign " + keyFile;
    // The salt length is taken from the request, since the verifying side expects it; openssl uses
    // the signing hash for MGF1 by default.
    if (ParsItem(pars, "Scheme") == "PSS")
      cmd += " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:" + ParsItem(pars, "SaltSize");
    cmd += " " + in;
  }
  // od writes bare hex: -An drops the offsets and -v keeps repeated lines from shrinking to an
  // asterisk; tr joins the lines. If openssl fails, the answer is an empty string.
  const std::string hex = test::RunTool(cmd + " 2>/dev/null | od -An -tx1 -v | tr -d ' \\n'");
  std::remove(in.c_str());
  return hex;
}

struct Seen {
  int64_t id = 0;
  std::string operation, hash, pars;
};

// Runs a TLS server on a free local port for as long as the object lives. The event handler runs
// on the server's threads and the test on its own; they meet in FSeen, under FLock, and in the
// atomic Fault.
class ExternalKeyServer {
public:
  ExternalKeyServer(const std::string& cert, const std::string& key) : FKey(kDir + key) {
    FServer.OnExternalSign = [this](TObject*, int64_t id, const std::string& operation, const std::string& hash,
                                    const std::string& pars, const std::string& data, std::string& answer) {
      {
        // Recorded before the fault is applied, so a call that throws is counted too, and the lock
        // is gone before the slow openssl run.
        std::lock_guard<std::mutex> g(FLock);
        FSeen.push_back({id, operation, hash, pars});
      }
      if (Fault == Throw) throw std::runtime_error("signing service down");
      answer = OutsideAnswer(FKey, operation, hash, pars, data);
      // Changes one hex digit and keeps the length: a last 0 becomes 1, any other digit becomes 0,
      // so the value differs in every case.
      if (Fault == Tamper && answer.size() >= 2) answer.back() = answer.back() == '0' ? '1' : '0';
      if (Fault == Truncate && answer.size() >= 2) answer.resize(answer.size() - 2);
      if (Fault == NotHex) answer += "zz";
    };
    FServer.Config("Host=127.0.0.1");
    // Port 0 lets the system choose a free port; the loop below waits up to 20 seconds (2000 times
    // 10 ms) for GetBoundPort to report it.
    FServer.Config("Port=0");
    FServer.GetTLSSettings()->SetTLSMode(smImplicitTLS);
    FServer.GetTLSSettings()->SetVersions(0x30);  // TLS 1.2 and 1.3
    FServer.GetWorkingObject()->GetExternalCrypto()->SetMode(2);
    LoadCertificateOnly(cert, *FServer.GetWorkingObject()->GetServerCertificates());
    FServer.Start();
    for (int i = 0; i < 2000 && FServer.GetBoundPort() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The members declared after FServer are destroyed before it, and the handler uses them, so the
  // server must stop first.
  ~ExternalKeyServer() { FServer.Stop(); }

  // s_client's whole output, with the handshake messages it received;
  // Completed tells whether the handshake succeeded.
  std::string Connect(const std::string& options, bool& Completed) {
    // The shell gives back the status of the last command in the pipe, here s_client. The input
    // from echo ends at once, which lets s_client quit after the handshake.
    int status = -1;
    std::string out = test::RunTool("echo | " + ovik::test::PeerTool("openssl") + " s_client -msg -connect 127.0.0.1:" +
                                        std::to_string(FServer.GetBoundPort()) + " " + options + " 2>&1",
                                    &status);
    Completed = status == 0;
    return out;
  }
  std::vector<Seen> TakeSeen() {
    std::lock_guard<std::mutex> g(FLock);
    return std::exchange(FSeen, {});
  }

  // Set by the test while the server runs; read on the connection's thread.
  enum TFault { None, Tamper, Truncate, Throw, NotHex };
  std::atomic<TFault> Fault{None};

private:
  TsbxHTTPServer FServer;
  std::string FKey;
  std::mutex FLock;
  std::vector<Seen> FSeen;
};

struct Case {
  const char* cert;
  const char* key;
  const char* options;
  const char* cipher;  // as s_client names the result
  const char* operation;
  const char* hash;
  const char* pars;
};

// The rows cover signing in TLS 1.2 with both RSA paddings and with ECDSA, signing in TLS 1.3, and
// decrypting the premaster secret of an RSA key exchange. SaltSize equals the hash length: 48
// bytes for SHA384, 32 for SHA256.
const Case kCases[] = {
    {"server_rsa.pem", "server_rsa.key", "-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256 -sigalgs RSA+SHA256",
     "ECDHE-RSA-AES128-GCM-SHA256", "", "SHA256", "InputIsHash=0;Scheme=PKCS1"},
    {"server_rsa.pem", "server_rsa.key", "-tls1_2 -cipher ECDHE-RSA-AES256-GCM-SHA384 -sigalgs rsa_pss_rsae_sha384",
     "ECDHE-RSA-AES256-GCM-SHA384", "", "SHA384",
     "InputIsHash=0;Scheme=PSS;SaltSize=48;TrailerField=0;MGFAlgorithm=517;StrLabel="},
    {"server_rsa.pem", "server_rsa.key", "-tls1_2 -cipher AES128-GCM-SHA256", "AES128-GCM-SHA256", "decrypt", "",
     "Scheme=PKCS1"},
    {"server_rsa.pem", "server_rsa.key", "-tls1_3", "TLS_", "", "SHA256",
     "InputIsHash=0;Scheme=PSS;SaltSize=32;TrailerField=0;MGFAlgorithm=516;StrLabel="},
    {"server_ec.pem", "server_ec.key", "-tls1_2 -cipher ECDHE-ECDSA-AES128-GCM-SHA256",
     "ECDHE-ECDSA-AES128-GCM-SHA256", "", "SHA256", "InputIsHash=0"},
    {"server_ec.pem", "server_ec.key", "-tls1_3", "TLS_", "", "SHA256", "InputIsHash=0"},
};

TEST(TLSServerExternalKey, HandshakesSignAndDecryptThroughTheEvent) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.options);
    ExternalKeyServer server(c.cert, c.key);
    bool completed = false;
    const std::string out = server.Connect(c.options, completed);
    EXPECT_TRUE(completed) << out;
    EXPECT_NE(out.find(std::string("Cipher is ") + c.cipher), std::string::npos) << out;
    const std::vector<Seen> seen = server.TakeSeen();
    // Each of these handshakes needs the private key once. The assertion also guards the use of
    // seen[0] below.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_GT(seen[0].id, 0);
    EXPECT_EQ(seen[0].operation, c.operation);
    EXPECT_EQ(seen[0].hash, c.hash);
    EXPECT_EQ(seen[0].pars, c.pars);
  }
}

// A wrong, cut or failed answer ends the handshake; the message it would
// have signed never reaches the client.
TEST(TLSServerExternalKey, WrongAnswersEndTheHandshake) {
  using F = ExternalKeyServer::TFault;
  struct Wrong {
    const char* cert;
    const char* key;
    const char* options;
    F fault;
    // Text that must be missing from the -msg output. The last row needs the <<< of a received
    // message, because the client sends a ChangeCipherSpec of its own.
    const char* neverSent;
  };
  const Wrong cases[] = {
      {"server_rsa.pem", "server_rsa.key", "-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", ExternalKeyServer::Tamper,
       "ServerKeyExchange"},
      {"server_rsa.pem", "server_rsa.key", "-tls1_3", ExternalKeyServer::Tamper, "CertificateVerify"},
      {"server_rsa.pem", "server_rsa.key", "-tls1_3", ExternalKeyServer::Throw, "CertificateVerify"},
      {"server_ec.pem", "server_ec.key", "-tls1_2 -cipher ECDHE-ECDSA-AES128-GCM-SHA256", ExternalKeyServer::Truncate,
       "ServerKeyExchange"},
      {"server_ec.pem", "server_ec.key", "-tls1_3", ExternalKeyServer::Truncate, "CertificateVerify"},
      {"server_ec.pem", "server_ec.key", "-tls1_3", ExternalKeyServer::NotHex, "CertificateVerify"},
      // A wrong premaster is not refused at once (that would tell a padding
      // oracle); the handshake fails at Finished.
      {"server_rsa.pem", "server_rsa.key", "-tls1_2 -cipher AES128-GCM-SHA256", ExternalKeyServer::Tamper,
       "<<< TLS 1.2, ChangeCipherSpec"},
  };
  for (const Wrong& w : cases) {
    SCOPED_TRACE(std::string(w.options) + " fault " + std::to_string(int(w.fault)));
    ExternalKeyServer server(w.cert, w.key);
    server.Fault = w.fault;
    bool completed = true;
    const std::string out = server.Connect(w.options, completed);
    // A bad answer is not asked for again.
    EXPECT_EQ(server.TakeSeen().size(), 1u);
    EXPECT_FALSE(completed) << out;
    EXPECT_EQ(out.find(w.neverSent), std::string::npos) << out;
  }
}

// Without certificates of the owner the server proves itself with a sample
// certificate whose key it made itself: that key signs locally.
TEST(TLSServerExternalKey, SampleCertificateSignsLocally) {
  TsbxHTTPServer s;
  std::atomic<int> asked{0};
  s.OnExternalSign = [&](TObject*, int64_t, const std::string&, const std::string&, const std::string&,
                         const std::string&, std::string&) { ++asked; };
  s.Config("Host=127.0.0.1");
  s.Config("Port=0");
  s.GetTLSSettings()->SetTLSMode(smImplicitTLS);
  // The same external mode as ExternalKeyServer sets; the difference is that no certificate is
  // loaded.
  s.GetWorkingObject()->GetExternalCrypto()->SetMode(2);
  s.Start();
  for (int i = 0; i < 2000 && s.GetBoundPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  int status = -1;
  const std::string out = test::RunTool(
      "echo | " + ovik::test::PeerTool("openssl") +
          " s_client -tls1_2 -connect 127.0.0.1:" + std::to_string(s.GetBoundPort()) + " 2>&1", &status);
  s.Stop();
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(asked.load(), 0);
}

}  // namespace
}  // namespace tls_external_sign_test
}  // namespace ovik
