#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "components/pki/cert_validator_settings.h"
#include "components/pki/cert_validator_tuner.h"
#include "net/http/client/https_client.h"
#include "pki/validation/validation_test_support.h"

namespace {

using namespace ovik;
using namespace validation_test;

// The folder transports come first, so that no test here reaches the network.
const bool kFolderTransportsFirst = (RegisterFolderTransports(), true);

class TunerTest : public ::testing::Test {
protected:
  void SetUp() override {
    TElX509CertificateValidator::ClearCache();
    GetCRLManager()->GetCache().Clear();
    trusted.Add(Cert("root").get(), false);
    v.AddTrustedCertificates(&trusted);
    v.SetCheckOCSP(false);
    v.SetUseSystemStorages(false);
    tuner = s.GetCertValidatorTuner();
    tuner->Attach(&v);
  }
  void TearDown() override { tuner->Detach(&v); }
  void Run(const std::string& Leaf, bool WithIntermediate = true) {
    TElMemoryCertStorage additional;
    if (WithIntermediate) additional.Add(Cert("int").get(), false);
    v.Validate(Cert(Leaf).get(), &additional, false, Moment(), validity, reason);
  }

  CCertValidatorSettings s;
  CCertValidatorTuner* tuner = nullptr;
  TElX509CertificateValidator v;
  TElMemoryCertStorage trusted;
  TSBCertificateValidity validity = cvInvalid;
  TSBCertificateValidityReason reason = 0;
};

TEST_F(TunerTest, WithoutHandlersTheChainValidates) {
  Run("good");
  EXPECT_EQ(validity, cvOk);
}

TEST_F(TunerTest, DownloadActionTwoSkipsTheCRL) {
  std::vector<std::string> seen;
  for (int32_t action : {0, 2}) {
    TElX509CertificateValidator::ClearCache();
    GetCRLManager()->GetCache().Clear();
    seen.clear();
    tuner->OnChainElementDownload = [&](int32_t Kind, const std::string& C, const std::string&,
                                        const std::string& Location, int32_t& Action) {
      seen.push_back(std::to_string(Kind) + " " + Location + " " + s.GetConfigProp("ChainCurrentCert").substr(0, 4));
      Action = action;
    };
    Run("good");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0], "2 http://crl.ovik.test/int.crl 3082");
    EXPECT_EQ(validity == cvOk, action == 0) << action;
  }
  EXPECT_EQ(s.GetConfigProp("ChainCurrentCert"), "");
}

TEST_F(TunerTest, KnownIssuerOfferedOnlyWithNeededHandler) {
  CCertificate known;
  known.AssignCert(Cert("int").get());
  s.GetKnownCertificates()->Add(&known);
  std::vector<int32_t> kinds;
  for (bool handler : {false, true}) {
    TElX509CertificateValidator::ClearCache();
    if (handler) tuner->OnChainElementNeeded = [&](int32_t Kind, const std::string&, const std::string&) {
      kinds.push_back(Kind);
    };
    Run("good", false);
    EXPECT_EQ(validity == cvOk, handler);
  }
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds[0], 1);
}

TEST_F(TunerTest, ProgressHandlerChangesTheOutcome) {
  std::vector<std::string> steps;
  tuner->OnValidationProgress = [&](const std::string& Type, const std::string& C, const std::string&,
                                    int32_t& Action) {
    steps.push_back(Type);
    EXPECT_FALSE(s.GetConfigProp("ChainCurrentCert").empty());
    if (Type == "CertProcessingCompleted") s.SetConfigProp("ChainInterimResult", "2");
  };
  Run("good");
  EXPECT_EQ(validity, cvInvalid);
  EXPECT_NE(std::find(steps.begin(), steps.end(), "CertProcessingStarted"), steps.end());
  EXPECT_NE(std::find(steps.begin(), steps.end(), "CRLCheckCompleted"), steps.end());
  tuner->Detach(&v);
  EXPECT_EQ(s.GetConfigProp("ChainInterimResult"), "3");
  EXPECT_EQ(s.GetConfigProp("ChainInterimDetails"), "0");
  EXPECT_FALSE(v.OnAfterCertificateProcessing);
}

TEST_F(TunerTest, RetrievalErrorsCarryCodeAndLocation) {
  std::vector<std::pair<int32_t, std::string>> errors;
  tuner->OnError = [&](int32_t Code, const std::string& Text) { errors.emplace_back(Code, Text); };
  v.OnCRLError(&v, Cert("good").get(), "http://crl.example/x.crl", nullptr, 8705);
  v.OnOCSPError(&v, Cert("good").get(), "http://ocsp.example/", nullptr, 2003);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].first, 0x1B00004);
  EXPECT_EQ(errors[0].second, "CRL error 8705 (location: http://crl.example/x.crl)");
  EXPECT_EQ(errors[1].first, 0x1B00005);
  EXPECT_EQ(errors[1].second, "OCSP error 2003 (location: http://ocsp.example/)");
}

// A listener on a free loopback port that counts what one connection sends.
class CountingListener {
public:
  CountingListener() {
    FSocket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FSocket, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(FSocket, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    listen(FSocket, 1);
    FThread = std::thread([this] {
      int c = accept(FSocket, nullptr, nullptr);
      if (c < 0) return;
      timeval tv{5, 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      char buf[4096];
      ssize_t n;
      // Up to the client's close, or the first bytes when it keeps talking.
      while ((n = recv(c, buf, sizeof buf, 0)) > 0) {
        FReceived += n;
        break;
      }
      close(c);
    });
  }
  ~CountingListener() {
    shutdown(FSocket, SHUT_RDWR);
    close(FSocket);
    if (FThread.joinable()) FThread.join();
  }
  int Port() const { return FPort; }
  long Received() {
    if (FThread.joinable()) FThread.join();
    return FReceived;
  }

private:
  int FSocket = -1;
  int FPort = 0;
  long FReceived = 0;
  std::thread FThread;
};

TEST(TunerTLS, HandshakeAbortClosesBeforeAnythingIsSent) {
  for (bool abort : {true, false}) {
    CCertValidatorSettings s;
    CCertValidatorTuner& tuner = *s.GetCertValidatorTuner();
    std::string host;
    tuner.OnTLSHandshake = [&](const std::string& Host, bool& Abort) {
      host = Host;
      Abort = abort;
    };
    CountingListener server;
    TElHTTPSClient client;
    // A retrieval client's server check stays with the validator.
    client.GetClient().SetAutoValidateCertificates(false);
    tuner.PrepareClient(client, true);
    EXPECT_FALSE(client.GetClient().GetAutoValidateCertificates());
    client.SetSocketTimeout(3000);
    EXPECT_ANY_THROW(client.Get("https://127.0.0.1:" + std::to_string(server.Port()) + "/int.crl"));
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(server.Received() == 0, abort) << abort;
  }
}

}  // namespace
