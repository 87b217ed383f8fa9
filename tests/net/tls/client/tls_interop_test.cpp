// The blocking client against openssl s_server on loopback, with keys and
// certificates made by openssl at the start of the suite: the handshake
// must complete with servers whose only key is RSA-PSS or EdDSA, with
// client certificates, and with a server that asks for another key share.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "../../socket/loopback_peers.h"
#include "net/tls/client/simple_ssl_client.h"
#include "pki/validation/certificate_validator.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "support/run_tool.h"
#include "support/tls_peers.h"

namespace ovik {
namespace {

std::string gDir;
// The key kinds the openssl tool here could not make, with its answer.
std::map<std::string, std::string> gMissingKeys;

std::string Path(const std::string& name) { return gDir + "/" + name; }

ByteArray ReadFileBytes(const std::string& name) {
  std::ifstream f(Path(name), std::ios::binary);
  return ByteArray(std::istreambuf_iterator<char>(f), {});
}

// One server process: openssl s_server (its port is read from the line it
// prints once it listens) or gnutls-serv (given a free port, ready once it
// says it listens), so nothing waits on a clock.
class TPeerServer {
public:
  explicit TPeerServer(const std::vector<std::string>& args, bool GnuTLS = false, bool Web = true) {
    std::vector<std::string> all;
    if (GnuTLS) {
      FPort = net_test::FreePort();
      all = {"gnutls-serv", "--http", "-p", std::to_string(FPort)};
    } else {
      all = {"openssl", "s_server", "-accept", "127.0.0.1:0"};
      if (Web) all.push_back("-www");
      // At the console its answers to commands are printed through stdio.
      else all.insert(all.begin(), {"stdbuf", "-oL"});
    }
    all.insert(all.end(), args.begin(), args.end());
    Launch(all, GnuTLS);
  }
  // Any program that prints "ACCEPT host:port" once it listens.
  struct TCommand {
    std::vector<std::string> Argv;
  };
  explicit TPeerServer(const TCommand& Command) { Launch(Command.Argv, false); }
  ~TPeerServer() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
    if (FOut) fclose(FOut);
    if (FIn >= 0) close(FIn);
  }
  int32_t Port() const noexcept { return FPort; }
  // The first later line of the server's output that holds Text; empty
  // when the server ends first.
  std::string LineWith(const std::string& Text, const std::string& Or = {}) {
    char line[4096];
    while (FOut && std::fgets(line, sizeof line, FOut)) {
      const std::string l(line);
      if (l.find(Text) != std::string::npos || (!Or.empty() && l.find(Or) != std::string::npos)) return l;
    }
    return {};
  }
  // Typed at the server's console (s_server's commands, or data to send).
  void Type(const std::string& Text) {
    if (FIn >= 0 && write(FIn, Text.data(), Text.size()) != ssize_t(Text.size())) close(FIn);
  }
private:
  void Launch(std::vector<std::string> all, bool GnuTLS) {
    // The server's input stays open until it is stopped: s_server ends a
    // connection at the end of its input.
    int out[2], in[2];
    if (FPort < 0 || pipe(out) != 0 || pipe(in) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      std::vector<std::string> peer = test::PeerArgv(all);
      std::vector<char*> argv;
      for (auto& a : peer) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    close(in[0]);
    FIn = in[1];
    FOut = fdopen(out[0], "r");
    char line[512];
    bool ready = false;
    while (!ready && FOut && std::fgets(line, sizeof line, FOut)) {
      const std::string l(line);
      if (GnuTLS) {
        ready = l.find("listening on IPv4") != std::string::npos;
      } else if (l.rfind("ACCEPT ", 0) == 0) {
        FPort = std::atoi(l.substr(l.rfind(':') + 1).c_str());
        ready = true;
      }
    }
    if (!ready) FPort = 0;
  }
  pid_t FPid = -1;
  int FIn = -1;
  FILE* FOut = nullptr;
  int32_t FPort = 0;
};

// The certificate NAME.der with its private key NAME.key, into Storage.
bool AddWithKey(TElMemoryCertStorage& Storage, const std::string& Name) {
  TElX509Certificate cert;
  cert.LoadFromBuffer(ReadFileBytes(Name + ".der"));
  const ByteArray key = ReadFileBytes(Name + ".key");
  if (cert.LoadKeyFromBufferPKCS8(key.data(), int32_t(key.size()), "") != 0) return false;
  Storage.Add(&cert, true);
  return true;
}

struct TResult {
  int32_t Code = 0;  // 0 when the page arrived
  TSBVersion Version = sbSSL2;
  uint16_t Suite = 0;
  std::string Page;
};

// The blocking client aimed at the local server; the chain is accepted as sent.
void Aim(TElSimpleSSLClient& Client, int32_t Port, TSBVersions Versions) {
  Client.SetAddress("127.0.0.1");
  Client.SetPort(Port);
  Client.GetClient().SetVersions(Versions);
  Client.GetClient().SetAutoValidateCertificates(false);
  Client.OnCertificateValidate = [](TElSimpleSSLClient&, TElX509Certificate*, TSBCertificateValidity& v,
                                    TSBCertificateValidityReason&) { v = cvOk; };
}

// A GET through the blocking client.
TResult Get(int32_t Port, TSBVersions Versions, const std::function<void(TElSSLClient&)>& Configure = {}) {
  TResult r;
  TElSimpleSSLClient blocking;
  Aim(blocking, Port, Versions);
  if (Configure) Configure(blocking.GetClient());
  try {
    blocking.Open();
    const std::string req = "GET / HTTP/1.0\r\n\r\n";
    blocking.SendData(ByteSpan(reinterpret_cast<const uint8_t*>(req.data()), req.size()));
    char buffer[16384];
    for (int32_t n; (n = blocking.ReceiveData(buffer, int32_t(sizeof buffer))) > 0;) r.Page.append(buffer, size_t(n));
    r.Version = blocking.GetClient().GetCurrentVersion();
    r.Suite = blocking.GetClient().GetNegotiatedCipherSuite();
    blocking.Close(false);
  } catch (const EElSimpleSSLClientError& e) {
    r.Code = e.GetCode();
  }
  return r;
}

constexpr TSBVersions kOnly10 = TSBVersions(1 << sbTLS1);
constexpr TSBVersions kOnly11 = TSBVersions(1 << sbTLS11);
constexpr TSBVersions kOnly12 = TSBVersions(1 << sbTLS12);
constexpr TSBVersions kOnly13 = TSBVersions(1 << sbTLS13);

class TlsInterop : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    char dir[] = "/tmp/ovik_tls_interop_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    gDir = dir;
    const std::string cd = "cd " + gDir + " && ";
    // name, key options
    const std::pair<const char*, const char*> keys[] = {
        {"rsa", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048"},
        {"pss", "-algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048"},
        {"ed25519", "-algorithm ED25519"},
        {"ed448", "-algorithm ED448"},
        {"p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256"},
        {"p384", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384"},
    };
    for (const auto& [name, opts] : keys) {
      int status = 0;
      const std::string said = test::RunTool(cd + "openssl genpkey " + opts + " -out " + name +
                                                 ".key 2>&1 && openssl req -x509 -key " + name + ".key -out " + name +
                                                 ".pem -subj /CN=" + name + " -days 30 2>&1 && openssl x509 -in " +
                                                 name + ".pem -outform DER -out " + name + ".der",
                                             &status);
      // RSA and the NIST curves every build has; the others a build may lack.
      const std::string kind = name;
      if (status != 0 && (kind == "rsa" || kind == "p256" || kind == "p384")) FAIL() << name << ": " << said;
      if (status != 0) gMissingKeys[name] = test::Chomp(said.substr(0, 200));
    }
    test::RunTool(cd + "cat *.pem > all.pem");
  }
  static void TearDownTestSuite() { test::RunTool("rm -rf " + gDir); }
};

// Whether the rows with these keys can run; if not the reason goes to Skips.
bool HaveKeys(test::TSkippedRows& Skips, const std::string& Row, std::initializer_list<const char*> Names) {
  for (const char* name : Names) {
    const auto missing = gMissingKeys.find(name);
    if (missing == gMissingKeys.end()) continue;
    Skips.Add(Row, std::string("openssl here makes no ") + name + " key (" + missing->second + ")");
    return false;
  }
  return true;
}

TEST_F(TlsInterop, Tls12ServersWithPssOrEdDSAKeys) {
  test::TSkippedRows skips;
  for (const char* name : {"pss", "ed25519", "ed448"}) {
    SCOPED_TRACE(name);
    if (!HaveKeys(skips, name, {name})) continue;
    TPeerServer server({"-cert", Path(std::string(name) + ".pem"), "-key", Path(std::string(name) + ".key"),
                        "-tls1_2"});
    ASSERT_GT(server.Port(), 0);
    const TResult r = Get(server.Port(), kOnly12);
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Version, sbTLS12);
    EXPECT_NE(r.Page.find("Protocol  : TLSv1.2"), std::string::npos) << r.Page.substr(0, 300);
  }
  if (!skips.Empty()) GTEST_SKIP() << skips.Text();
}

// gnutls-serv as the other peer: server keys of each kind, with and
// without a client certificate it requires.
TEST_F(TlsInterop, GnuTLSServer) {
  struct TCase {
    TSBVersions Versions;
    const char* Server;
    const char* Client;  // empty: none asked for
    const char* Protocol;
  } cases[] = {
      {kOnly13, "rsa", "", "TLS1.3"},        {kOnly12, "rsa", "", "TLS1.2"},
      {kOnly12, "pss", "", "TLS1.2"},        {kOnly13, "ed25519", "p384", "TLS1.3"},
      {kOnly12, "p256", "p384", "TLS1.2"},   {kOnly13, "p384", "rsa", "TLS1.3"},
      {kOnly12, "ed25519", "rsa", "TLS1.2"},
  };
  test::TSkippedRows skips;
  for (const TCase& c : cases) {
    const std::string row = std::string(c.Server) + " " + c.Protocol + " client " + c.Client;
    SCOPED_TRACE(row);
    if (!HaveKeys(skips, row, {c.Server, *c.Client ? c.Client : "rsa"})) continue;
    std::vector<std::string> args = {"--x509certfile", Path(std::string(c.Server) + ".pem"), "--x509keyfile",
                                     Path(std::string(c.Server) + ".key")};
    if (*c.Client) args.insert(args.end(), {"--require-client-cert", "--x509cafile", Path("all.pem")});
    TPeerServer server(args, true);
    ASSERT_GT(server.Port(), 0);
    TElMemoryCertStorage own;
    if (*c.Client) {
      ASSERT_TRUE(AddWithKey(own, c.Client));
    }
    const TResult r = Get(server.Port(), c.Versions, [&](TElSSLClient& client) { client.SetClientCertStorage(&own); });
    ASSERT_EQ(r.Code, 0);
    std::string text;  // the page without its tags
    for (size_t i = 0; i < r.Page.size(); ++i) {
      if (r.Page[i] == '<') i = r.Page.find('>', i);
      if (i == std::string::npos) break;
      if (r.Page[i] != '>') text += r.Page[i];
    }
    EXPECT_NE(text.find(std::string("Protocol version:") + c.Protocol), std::string::npos) << text.substr(0, 400);
    if (*c.Client) {
      EXPECT_NE(text.find(std::string("Subject: CN=") + c.Client), std::string::npos);
    }
  }
  if (!skips.Empty()) GTEST_SKIP() << skips.Text();
}

// The ServerKeyExchange of each version: finite-field DHE, and TLS 1.0/1.1
// signatures (MD5+SHA-1 for RSA, SHA-1 for ECDSA). A suite the openssl
// here does not offer skips its row; the project's own client and server
// run the same suites in SSLServerHandshake.ProjectClientCompletesEveryKeyExchange.
TEST_F(TlsInterop, ServerKeyExchanges) {
  struct TCase {
    TSBVersions Versions;
    const char* Key;
    const char* Version;
    const char* Cipher;
    uint16_t Suite;
  } cases[] = {
      {kOnly12, "rsa", "-tls1_2", "DHE-RSA-AES128-GCM-SHA256", 0x009E},
      {kOnly12, "rsa", "-tls1_2", "DHE-RSA-AES256-SHA256", 0x006B},
      {kOnly11, "rsa", "-tls1_1", "DHE-RSA-AES128-SHA", 0x0033},
      {kOnly10, "rsa", "-tls1", "ECDHE-RSA-AES256-SHA", 0xC014},
      {kOnly11, "p256", "-tls1_1", "ECDHE-ECDSA-AES128-SHA", 0xC009},
  };
  test::TSkippedRows skips;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Cipher);
    if (!test::PeerOffersSuite(c.Cipher)) {
      skips.Add(c.Cipher, std::string("openssl here offers no ") + c.Cipher +
                              " suite (the project's client against its server: SSLServerHandshake)");
      continue;
    }
    TPeerServer server({"-cert", Path(std::string(c.Key) + ".pem"), "-key", Path(std::string(c.Key) + ".key"),
                        c.Version, "-cipher", std::string(c.Cipher) + ":@SECLEVEL=0"});
    ASSERT_GT(server.Port(), 0);
    const TResult r = Get(server.Port(), c.Versions);
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Suite, c.Suite);
    EXPECT_NE(r.Page.find(std::string("Cipher is ") + c.Cipher), std::string::npos);
  }
  if (!skips.Empty()) GTEST_SKIP() << skips.Text();
}

// External keys: TLS 1.3 PSK with (EC)DHE and the plain PSK suites of
// TLS 1.2 (the server's identity hint comes first there).
TEST_F(TlsInterop, PresharedKeys) {
  const std::string serverKey = "00112233445566778899aabbccddeeff";
  struct TCase {
    TSBVersions Versions;
    const char* Cipher;
    const char* Key;
    const char* Page;  // empty: the handshake fails
  } cases[] = {
      {kOnly13, "ALL", "00112233445566778899aabbccddeeff", "Reused, TLSv1.3, Cipher is TLS_AES_128_GCM_SHA256"},
      {kOnly12, "PSK-AES128-GCM-SHA256", "00112233445566778899aabbccddeeff", "New, TLSv1.2, Cipher is PSK-AES128-GCM-SHA256"},
      {kOnly12, "PSK-AES256-CBC-SHA", "00112233445566778899aabbccddeeff", "Cipher is PSK-AES256-CBC-SHA"},
      {kOnly12, "PSK-AES128-GCM-SHA256", "00112233445566778899aabbccddeefe", ""},
  };
  test::TSkippedRows skips;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Cipher) + " " + c.Key);
    if (c.Versions == kOnly12 && !test::PeerOffersSuite(c.Cipher)) {
      skips.Add(std::string(c.Cipher) + " " + c.Key, std::string("openssl here offers no ") + c.Cipher + " suite");
      continue;
    }
    TPeerServer server({"-cert", Path("rsa.pem"), "-key", Path("rsa.key"), "-cipher", c.Cipher, "-psk", serverKey,
                        "-psk_identity", "client1", "-psk_hint", "hint1"});
    ASSERT_GT(server.Port(), 0);
    bool answered = false;
    std::string hint;
    const TResult r = Get(server.Port(), c.Versions, [&](TElSSLClient& client) {
      for (const auto& row : CipherSuiteRows()) {
        if (row.KeyExchange == kaPSK) client.SetCipherSuiteEnabled(row.Index, true);
      }
      client.OnKeyNeeded = [&](TElSSLClient&, const std::string& h, ByteArray& id, ByteArray& key, int32_t& suite) {
        // One identity per hello, then the end of the list.
        answered = !answered;
        if (!answered) return;
        hint = h;
        id = ByteArray{'c', 'l', 'i', 'e', 'n', 't', '1'};
        key = HexToBinary(c.Key);
        suite = 0;
        for (const auto& row : CipherSuiteRows())
          if (GetCipherSuiteName(row.Index) == std::string("AES128_GCM_SHA256")) suite = row.Index;
      };
    });
    if (*c.Page) {
      EXPECT_EQ(r.Code, 0);
      EXPECT_NE(r.Page.find(c.Page), std::string::npos) << r.Page.substr(0, 300);
      if (c.Versions == kOnly12) {
        EXPECT_EQ(hint, "hint1");
      }
    } else {
      EXPECT_NE(r.Code, 0);
    }
  }
  if (!skips.Empty()) GTEST_SKIP() << skips.Text();
}

// Exported keying material equals what s_server exports on its side
// (printed with the connection once data has come).
TEST_F(TlsInterop, ExportedKeyingMaterial) {
  for (TSBVersions versions : {kOnly12, kOnly13}) {
    SCOPED_TRACE(int(versions));
    TPeerServer server({"-cert", Path("p256.pem"), "-key", Path("p256.key"), "-naccept", "1", "-keymatexport",
                        "EXPERIMENTAL-ovik", "-keymatexportlen", "32"},
                       false, false);
    ASSERT_GT(server.Port(), 0);
    TElSimpleSSLClient blocking;
    Aim(blocking, server.Port(), versions);
    blocking.Open();
    const std::string label = "EXPERIMENTAL-ovik";
    const ByteArray ours = blocking.GetClient().ExportKeyMaterial(
        ByteSpan(reinterpret_cast<const uint8_t*>(label.data()), label.size()), {}, 32);
    const std::string hello = "hello\n";
    blocking.SendData(ByteSpan(reinterpret_cast<const uint8_t*>(hello.data()), hello.size()));
    const std::string line = server.LineWith("Keying material:");
    blocking.Close(false);
    ASSERT_FALSE(line.empty());
    EXPECT_NE(line.find(BinaryToHex(ours)), std::string::npos) << line;
  }
}

// A stapled OCSP answer (s_server -status_file) reaches OnCertificateStatus
// as served: in a CertificateStatus message (TLS 1.2) or in the leaf's
// Certificate entry (TLS 1.3).
TEST_F(TlsInterop, StapledOCSPAnswer) {
  int status = 0;
  test::RunTool("cd " + gDir + " && openssl ocsp -issuer rsa.pem -cert rsa.pem -reqout req.der -no_nonce && : > " +
                    "index.txt && openssl ocsp -index index.txt -rsigner rsa.pem -rkey rsa.key -CA rsa.pem " +
                    "-reqin req.der -respout status.der -ndays 1 >/dev/null 2>&1",
                &status);
  ASSERT_EQ(status, 0);
  const ByteArray served = ReadFileBytes("status.der");
  ASSERT_FALSE(served.empty());
  for (TSBVersions versions : {kOnly12, kOnly13}) {
    SCOPED_TRACE(int(versions));
    TPeerServer server({"-cert", Path("rsa.pem"), "-key", Path("rsa.key"), "-status_file", Path("status.der")});
    ASSERT_GT(server.Port(), 0);
    std::vector<ByteArray> received;
    const TResult r = Get(server.Port(), versions, [&](TElSSLClient& c) {
      c.GetExtensions()->GetCertificateStatus()->SetEnabled(true);
      c.OnCertificateStatus = [&](TElSSLClient&, TSBCertificateStatusType, const std::vector<ByteArray>& a) {
        received.insert(received.end(), a.begin(), a.end());
      };
    });
    EXPECT_EQ(r.Code, 0);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], served);
  }
}

// With AutoValidateCertificates on, the engine runs the chain validator
// itself; the owner only adds trust through OnCertValidatorPrepared.
TEST_F(TlsInterop, EngineValidatesTheServerChain) {
  TPeerServer server({"-cert", Path("p256.pem"), "-key", Path("p256.key")});
  ASSERT_GT(server.Port(), 0);
  TElMemoryCertStorage trusted;
  {
    TElX509Certificate root;
    root.LoadFromBuffer(ReadFileBytes("p256.der"));
    trusted.Add(&root, false);
  }
  for (bool trust : {true, false}) {
    SCOPED_TRACE(trust);
    bool finished = false;
    const TResult r = Get(server.Port(), kOnly13, [&](TElSSLClient& c) {
      c.SetAutoValidateCertificates(true);
      c.OnCertValidatorPrepared = [&](TElSSLClient&, TElX509CertificateValidator*& v, TElX509Certificate*) {
        if (trust) v->AddTrustedCertificates(&trusted);
      };
      c.OnCertValidatorFinished = [&](TElSSLClient&, TElX509CertificateValidator*, TElX509Certificate*,
                                      TSBCertificateValidity&, TSBCertificateValidityReason&) { finished = true; };
    });
    EXPECT_TRUE(finished);
    // Untrusted, the self-signed leaf (not named 127.0.0.1) is refused.
    EXPECT_EQ(r.Code, trust ? 0 : AlertToErrorCode(SB_ALERT_CERTIFICATE_UNKNOWN));
  }
}

// A server that wants a finite-field group the client offered without a
// share asks for it with a HelloRetryRequest.
// With an external key offered, the binder of the second hello covers the
// first hello's hash and the retry request.
TEST_F(TlsInterop, HelloRetryRequestForAnotherGroup) {
  if (!test::PeerKnowsGroup("ffdhe3072")) GTEST_SKIP() << "openssl here has no group ffdhe3072";
  for (bool psk : {false, true}) {
    SCOPED_TRACE(psk);
    std::vector<std::string> args = {"-cert", Path("p256.pem"), "-key", Path("p256.key"), "-groups", "ffdhe3072"};
    if (psk) args.insert(args.end(), {"-psk", "00112233445566778899aabbccddeeff", "-psk_identity", "c1"});
    TPeerServer server(args);
    ASSERT_GT(server.Port(), 0);
    bool answered = false;
    const TResult r = Get(server.Port(), kOnly13, [&](TElSSLClient& c) {
      for (int32_t g = 1; g <= SB_GROUP_FFDHE8192; ++g) c.SetECCurve(g, g == 29 || g == 256 || g == 257);
      if (!psk) return;
      c.OnKeyNeeded = [&](TElSSLClient&, const std::string&, ByteArray& id, ByteArray& key, int32_t& suite) {
        answered = !answered;
        if (!answered) return;
        id = ByteArray{'c', '1'};
        key = HexToBinary("00112233445566778899aabbccddeeff");
        for (const auto& row : CipherSuiteRows())
          if (GetCipherSuiteName(row.Index) == std::string("AES128_GCM_SHA256")) suite = row.Index;
      };
    });
    EXPECT_EQ(r.Code, 0);
    EXPECT_NE(r.Page.find(psk ? "Reused, TLSv1.3" : "New, TLSv1.3"), std::string::npos);
  }
}

// The server's page names the digest and key type of the client's
// CertificateVerify.
TEST_F(TlsInterop, ClientCertificates) {
  struct TCase {
    TSBVersions Versions;
    const char* Server;  // its key and certificate
    const char* Client;
    std::vector<std::string> Extra;
    const char* Digest;
    const char* Type;
  } cases[] = {
      // The scheme follows the key's curve: 0x0503 for P-384.
      {kOnly12, "p256", "p384", {}, "SHA384", "ECDSA"},
      {kOnly13, "p256", "p384", {}, "SHA384", "ECDSA"},
      // Only a scheme the CertificateRequest lists.
      {kOnly12, "p256", "rsa", {"-client_sigalgs", "RSA+SHA512"}, "SHA512", "RSA"},
      {kOnly13, "p256", "rsa", {"-client_sigalgs", "rsa_pss_rsae_sha384"}, "SHA384", "RSA-PSS"},
      {kOnly13, "rsa", "pss", {}, "SHA256", "RSA-PSS"},
      {kOnly12, "rsa", "ed25519", {}, "", "ed25519"},
      // TLS 1.0 and 1.1 sign MD5+SHA-1 (RSA) or SHA-1 (ECDSA).
      {kOnly10, "rsa", "rsa", {"-tls1", "-cipher", "ALL:@SECLEVEL=0"}, "MD5-SHA1", "RSA"},
      {kOnly11, "rsa", "p256", {"-tls1_1", "-cipher", "ALL:@SECLEVEL=0"}, "SHA1", "ECDSA"},
  };
  test::TSkippedRows skips;
  for (const TCase& c : cases) {
    const std::string row = std::string(c.Client) + " to " + c.Server + " " + std::to_string(c.Versions);
    SCOPED_TRACE(row);
    if (!HaveKeys(skips, row, {c.Server, c.Client})) continue;
    std::vector<std::string> args = {"-cert", Path(std::string(c.Server) + ".pem"), "-key",
                                     Path(std::string(c.Server) + ".key"), "-Verify", "1", "-CAfile", Path("all.pem")};
    args.insert(args.end(), c.Extra.begin(), c.Extra.end());
    TPeerServer server(args);
    ASSERT_GT(server.Port(), 0);
    TElMemoryCertStorage own;
    ASSERT_TRUE(AddWithKey(own, c.Client));
    const TResult r = Get(server.Port(), c.Versions, [&](TElSSLClient& client) { client.SetClientCertStorage(&own); });
    ASSERT_EQ(r.Code, 0);
    if (*c.Digest) {
      EXPECT_NE(r.Page.find(std::string("Peer signing digest: ") + c.Digest + "\n"), std::string::npos);
    }
    EXPECT_NE(r.Page.find(std::string("Peer signature type: ") + c.Type + "\n"), std::string::npos)
        << r.Page.substr(0, 200);
    EXPECT_NE(r.Page.find("Subject: CN=" + std::string(c.Client)), std::string::npos);
  }
  if (!skips.Empty()) GTEST_SKIP() << skips.Text();
}

// A peer that talks plain, switches to TLS on the same socket, and back
// to plain once the client's close_notify has ended the TLS part (its own
// close_notify answers it), then to TLS again.
constexpr const char* kSwitchingPeer = R"(import socket, ssl, sys
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[1], sys.argv[2])
srv = socket.socket()
srv.bind(("127.0.0.1", 0))
srv.listen(1)
print("ACCEPT 127.0.0.1:%d" % srv.getsockname()[1], flush=True)
conn = srv.accept()[0]
def line(sock):
    data = b""
    while not data.endswith(b"\n"):
        chunk = sock.recv(1)
        if not chunk:
            break
        data += chunk
    return data
print("plain:", line(conn), flush=True)
conn.sendall(b"GO\n")
tls = ctx.wrap_socket(conn, server_side=True)
print("tls:", tls.version(), line(tls), flush=True)
tls.sendall(b"SECURE\n")
try:
    print("end:", tls.recv(100), flush=True)
except ssl.SSLZeroReturnError:
    print("end: b''", flush=True)
raw = tls.unwrap()
raw.sendall(b"PLAIN\n")
print("after:", line(raw), flush=True)
again = ctx.wrap_socket(raw, server_side=True)
print("again:", line(again), flush=True)
again.sendall(b"BYE\n")
)";

void SendText(TElSimpleSSLClient& Client, const std::string& Text) {
  Client.SendData(ByteSpan(reinterpret_cast<const uint8_t*>(Text.data()), Text.size()));
}

std::string ReadLine(TElSimpleSSLClient& Client) {
  std::string got;
  char c;
  while (got.empty() || got.back() != '\n') {
    if (Client.ReceiveData(&c, 1) <= 0) break;
    got.push_back(c);
  }
  return got;
}

TEST_F(TlsInterop, StartTlsAndStopTlsOnOneConnection) {
  {
    std::ofstream(Path("switching_peer.py")) << kSwitchingPeer;
  }
  for (const auto& [versions, name] : {std::pair{kOnly12, "TLSv1.2"}, std::pair{kOnly13, "TLSv1.3"}}) {
    SCOPED_TRACE(name);
    TPeerServer server(TPeerServer::TCommand{
        {"/usr/bin/python3", Path("switching_peer.py"), Path("rsa.pem"), Path("rsa.key")}});
    ASSERT_GT(server.Port(), 0);
    TElSimpleSSLClient client;
    Aim(client, server.Port(), versions);
    // Only a guard against a peer that never answers.
    client.SetSocketTimeout(60000);
    client.SetEnabled(false);
    client.Open();
    client.StopTLS(false);  // nothing to stop
    SendText(client, "STARTTLS\n");
    EXPECT_EQ(server.LineWith("plain:"), "plain: b'STARTTLS\\n'\n");
    EXPECT_EQ(ReadLine(client), "GO\n");
    client.StartTLS();
    ASSERT_TRUE(client.GetClient().GetActive());
    client.StartTLS();  // already on: nothing
    SendText(client, "HELLO\n");
    EXPECT_EQ(server.LineWith("tls:"), std::string("tls: ") + name + " b'HELLO\\n'\n");
    EXPECT_EQ(ReadLine(client), "SECURE\n");
    client.StopTLS(false);
    // The peer saw close_notify, not the end of the socket.
    EXPECT_EQ(server.LineWith("end:"), "end: b''\n");
    EXPECT_EQ(ReadLine(client), "PLAIN\n");
    SendText(client, "BACK\n");
    EXPECT_EQ(server.LineWith("after:"), "after: b'BACK\\n'\n");
    // And on again: a new full handshake on the same connection.
    client.StartTLS();
    SendText(client, "AGAIN\n");
    EXPECT_EQ(server.LineWith("again:"), "again: b'AGAIN\\n'\n");
    EXPECT_EQ(ReadLine(client), "BYE\n");
    client.Close(false);
  }
}

// A second connection that took the first one's session resumes it: the
// server's page says "Reused".
TEST_F(TlsInterop, CopiedSessionIsResumed) {
  for (const auto& [versions, name] : {std::pair{kOnly12, "TLSv1.2"}, std::pair{kOnly13, "TLSv1.3"}}) {
    SCOPED_TRACE(name);
    TPeerServer server({"-cert", Path("rsa.pem"), "-key", Path("rsa.key")});
    ASSERT_GT(server.Port(), 0);
    TElSimpleSSLClient first;
    Aim(first, server.Port(), versions);
    first.Open();
    SendText(first, "GET / HTTP/1.0\r\n\r\n");
    std::string page;
    char buffer[16384];
    for (int32_t n; (n = first.ReceiveData(buffer, int32_t(sizeof buffer))) > 0;) page.append(buffer, size_t(n));
    EXPECT_NE(page.find(std::string("New, ") + name), std::string::npos);
    first.Close(false);

    // The second connection: the engine alone over a plain socket.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(server.Port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    TElSSLClient second;
    bool open = true;
    std::string page2;
    second.OnSend = [&](TElSSLClass&, const void* b, int32_t n) { EXPECT_EQ(send(fd, b, size_t(n), 0), n); };
    second.OnReceive = [&](TElSSLClass&, void* b, int32_t max, int32_t& written) {
      written = int32_t(recv(fd, b, size_t(max), 0));
      if (written <= 0) open = false;
    };
    second.OnData = [&](TElSSLClass&, const void* b, int32_t n) { page2.append(static_cast<const char*>(b), size_t(n)); };
    second.OnCertificateValidate = [](TElSSLClass&, TElX509Certificate*, TSBCertificateValidity& v,
                                      TSBCertificateValidityReason&) { v = cvOk; };
    second.SetAutoValidateCertificates(false);
    second.CopySessionFrom(first.GetClient());
    EXPECT_EQ(second.GetVersions(), versions);
    second.ResumeSession();
    while (open && !second.GetActive() && !second.GetFatalErrorOccurred()) second.DataAvailable();
    ASSERT_TRUE(second.GetActive());
    EXPECT_TRUE(second.GetResumedSession());
    const std::string req = "GET / HTTP/1.0\r\n\r\n";
    second.SendData(ByteSpan(reinterpret_cast<const uint8_t*>(req.data()), req.size()));
    while (open && !second.GetFatalErrorOccurred()) second.DataAvailable();
    close(fd);
    EXPECT_NE(page2.find(std::string("Reused, ") + name), std::string::npos) << page2.substr(0, 300);
  }
}

// A HelloRequest from s_server ("R": a new handshake that asks for a
// certificate). Where the server signalled RFC 5746 the owner is asked, the
// new handshake runs under the old keys with the same server, and data
// flows both ways after it; where nothing was signalled (a client offering
// no renegotiation_info, a server allowing legacy renegotiation) the client
// answers no_renegotiation without asking and the old session stays.
TEST_F(TlsInterop, RenegotiationAtTheServersRequest) {
  for (bool secure : {true, false}) {
    SCOPED_TRACE(secure ? "RFC 5746" : "legacy");
    std::vector<std::string> args = {"-cert", Path("rsa.pem"), "-key", Path("rsa.key"), "-tls1_2"};
    if (!secure) args.push_back("-legacy_renegotiation");
    TPeerServer server(args, false, false);
    ASSERT_GT(server.Port(), 0);
    TElSimpleSSLClient blocking;
    Aim(blocking, server.Port(), kOnly12);
    TElSSLClient& client = blocking.GetClient();
    TElMemoryCertStorage own;
    ASSERT_TRUE(AddWithKey(own, "p384"));
    client.SetClientCertStorage(&own);
    if (!secure) client.SetRenegotiationAttackPreventionMode(rapmCompatible);
    int32_t asked = 0, renegotiated = 0, warned = 0;
    blocking.OnRenegotiationRequest = [&](TElSimpleSSLClient&, bool&) { ++asked; };
    blocking.OnCiphersNegotiated = [&](TElSimpleSSLClient&) { ++renegotiated; };
    auto report = client.OnError;
    client.OnError = [&, report](TElSSLClass& c, int32_t code, bool fatal, bool remote) {
      if (!fatal && code == AlertToErrorCode(SB_ALERT_NO_RENEGOTIATION)) ++warned;
      report(c, code, fatal, remote);
    };
    blocking.Open();
    const ByteArray before(client.GetMasterSecret().begin(), client.GetMasterSecret().end());
    server.Type(secure ? "R\n" : "r\n");
    ASSERT_FALSE(server.LineWith("SSL_do_handshake").empty());
    // Each line typed comes behind the request on the wire; the server
    // sends one only after finishing a handshake it is in.
    std::string got;
    char buffer[256];
    try {
      for (int32_t round = 0; round < 4 && (round == 0 || renegotiated == 0); ++round) {
        server.Type("after\n");
        const int32_t n = blocking.ReceiveData(buffer, int32_t(sizeof buffer));
        if (n <= 0) break;
        got.append(buffer, size_t(n));
      }
    } catch (const EElSimpleSSLClientError&) {
      // OpenSSL ends the connection on a refusal.
    }
    EXPECT_EQ(asked, secure ? 1 : 0);
    EXPECT_EQ(renegotiated, secure ? 1 : 0);
    EXPECT_EQ(warned, secure ? 0 : 1);
    if (!secure) continue;
    EXPECT_NE(got.find("after"), std::string::npos);
    EXPECT_NE(ByteArray(client.GetMasterSecret().begin(), client.GetMasterSecret().end()), before);
    // The certificate asked for in the new handshake reached the server.
    EXPECT_NE(server.LineWith("CN = p384", "CONNECTION CLOSED").find("p384"), std::string::npos);
    const std::string back = "back\n";
    blocking.SendData(ByteSpan(reinterpret_cast<const uint8_t*>(back.data()), back.size()));
    EXPECT_EQ(server.LineWith("back", "CONNECTION CLOSED"), "back\n");
    blocking.Close(false);
  }
}


}  // namespace
}  // namespace ovik
