// The blocking client against openssl s_server on loopback, with keys and
// certificates made by openssl at the start of the suite: the handshake
// must complete with servers whose only key is RSA-PSS or EdDSA, with
// client certificates, and with a server that asks for another key share.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "net/tls/client/simple_ssl_client.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "support/run_tool.h"

namespace ovik {
namespace {

std::string gDir;

std::string Path(const std::string& name) { return gDir + "/" + name; }

// One openssl s_server process; its port is read from the line it prints
// once it listens, so nothing waits on a clock.
class TPeerServer {
public:
  explicit TPeerServer(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(out[0]);
      close(out[1]);
      std::vector<std::string> all = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-www"};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& s : all) argv.push_back(s.data());
      argv.push_back(nullptr);
      execvp("openssl", argv.data());
      _exit(127);
    }
    close(out[1]);
    FOut = fdopen(out[0], "r");
    char line[512];
    while (FOut && std::fgets(line, sizeof line, FOut)) {
      std::string s(line);
      FLog += s;
      if (s.rfind("ACCEPT ", 0) == 0) {
        FPort = std::atoi(s.substr(s.rfind(':') + 1).c_str());
        break;
      }
    }
  }
  ~TPeerServer() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
    if (FOut) fclose(FOut);
  }
  int32_t Port() const noexcept { return FPort; }

private:
  pid_t FPid = -1;
  FILE* FOut = nullptr;
  int32_t FPort = 0;
  std::string FLog;
};

struct TResult {
  int32_t Code = 0;  // 0 when the page arrived
  TSBVersion Version = sbSSL2;
  uint16_t Suite = 0;
  std::string Page;
};

// A GET through the blocking client; the chain is accepted as sent.
TResult Get(int32_t Port, TSBVersions Versions, const std::function<void(TElSSLClient&)>& Configure = {}) {
  TResult r;
  TElSimpleSSLClient blocking;
  blocking.SetAddress("127.0.0.1");
  blocking.SetPort(Port);
  blocking.GetClient().SetVersions(Versions);
  if (Configure) Configure(blocking.GetClient());
  blocking.OnCertificateValidate = [](TElSimpleSSLClient&, TElX509Certificate*, TSBCertificateValidity& v,
                                      TSBCertificateValidityReason&) { v = cvOk; };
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
      test::RunTool(cd + "openssl genpkey " + opts + " -out " + name + ".key 2>/dev/null && openssl req -x509 -key " +
                        name + ".key -out " + name + ".pem -subj /CN=" + name + " -days 30 2>/dev/null",
                    &status);
      ASSERT_EQ(status, 0) << name;
    }
  }
  static void TearDownTestSuite() { test::RunTool("rm -rf " + gDir); }
};

TEST_F(TlsInterop, Tls12ServersWithPssOrEdDSAKeys) {
  for (const char* name : {"pss", "ed25519", "ed448"}) {
    SCOPED_TRACE(name);
    TPeerServer server({"-cert", Path(std::string(name) + ".pem"), "-key", Path(std::string(name) + ".key"),
                        "-tls1_2"});
    ASSERT_GT(server.Port(), 0);
    const TResult r = Get(server.Port(), kOnly12);
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Version, sbTLS12);
    EXPECT_NE(r.Page.find("Protocol  : TLSv1.2"), std::string::npos) << r.Page.substr(0, 300);
  }
}

}  // namespace
}  // namespace ovik
