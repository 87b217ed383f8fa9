// The HTTP(S) certificate and CRL retrievers and the HTTP OCSP client
// against python3 http.server (files, and `openssl ocsp` as the responder)
// on loopback, over a PKI that make_pki.sh makes for the run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "../../net/socket/loopback_peers.h"
#include "../../support/run_tool.h"
#include "net/tls/client/tls_session_cache.h"
#include "pki/io/cert_formats.h"
#include "online/retrieval/ctl_downloader.h"
#include "online/retrieval/crl_ex.h"
#include "online/retrieval/http_cert_retriever.h"
#include "online/retrieval/http_crl_retriever.h"
#include "online/retrieval/http_ocsp_client.h"
#include "online/retrieval/ldap_retrievers.h"
#include "pki/validation/certificate_validator.h"
#include "pki/x509/crl.h"
#include "rtl/datetime.h"
#include "rtl/text.h"
#include "support/tls_peers.h"

namespace {

using namespace ovik;
using ovik::test::RunTool;

const std::string kScripts = std::string(OVIK_SOURCE_DIR) + "/tests/online/retrieval/";

class HTTPRetrievalTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    char dir[] = "/tmp/ovik_retrieval_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    Dir = dir;
    Port = net_test::FreePort();
    TLSPort = net_test::FreePort();
    LDAPPort = net_test::FreePort();
    ASSERT_EQ(RunTool("bash '" + kScripts + "make_pki.sh' '" + Dir + "' " + std::to_string(Port) + " " +
                      std::to_string(TLSPort) + " >/dev/null 2>&1; echo $?"),
              "0\n");
    Files = new net_test::ChildProcess({"/usr/bin/python3", kScripts + "file_server.py", std::to_string(Port), Dir});
    TLSFiles = new net_test::ChildProcess(ovik::test::PeerArgv(
        {"/usr/bin/python3", kScripts + "file_server.py", std::to_string(TLSPort), Dir, Dir + "/srvchain.pem",
         Dir + "/srv.key"}));
    ASSERT_TRUE(net_test::WaitListening(Port));
    Directory = new net_test::ChildProcess({"/usr/bin/python3", kScripts + "ldap_server.py", std::to_string(LDAPPort),
                                            Dir + "/ca.crl", Dir + "/ca.der"});
    ASSERT_TRUE(net_test::WaitListening(TLSPort));
    ASSERT_TRUE(net_test::WaitListening(LDAPPort));
  }
  static void TearDownTestSuite() {
    delete Files;
    delete TLSFiles;
    delete Directory;
    std::filesystem::remove_all(Dir);
  }

  static std::string URL(const std::string& Path) { return "http://127.0.0.1:" + std::to_string(Port) + Path; }
  static std::string OCSPURL() { return URL("/ocsp"); }
  static std::shared_ptr<TElX509Certificate> Cert(const std::string& Name) {
    auto c = std::make_shared<TElX509Certificate>();
    EXPECT_EQ(LoadFromFileAuto(*c, Dir + "/" + Name, ""), 0) << Name;
    return c;
  }

  // A validator that judges the https server's chain without revocation
  // checks: the server's own CRL lies behind itself.
  static void ServerChecker(TElX509CertificateValidator& V, TElMemoryCertStorage& Known,
                            TElMemoryCertStorage* Trusted) {
    V.SetUseSystemStorages(false);
    V.SetCheckCRL(false);
    V.SetCheckOCSP(false);
    V.SetMandatoryRevocationCheck(false);
    V.SetMandatoryCRLCheck(false);
    V.SetMandatoryOCSPCheck(false);
    V.AddKnownCertificates(&Known);
    if (Trusted) V.AddTrustedCertificates(Trusted);
  }

  // Validates Dir/Leaf now under the anchor Trust, with Known known, the
  // OCSP answers fetched and no CRL checked.
  static void ValidateFetching(TElMemoryCertStorage& Trust, TElMemoryCertStorage& Known, bool MandatoryOCSP,
                               const std::string& Leaf, TSBCertificateValidity& Validity,
                               TSBCertificateValidityReason& Reason) {
    TElX509CertificateValidator::ClearCache();
    TElX509CertificateValidator validator;
    validator.SetUseSystemStorages(false);
    validator.AddTrustedCertificates(&Trust);
    validator.AddKnownCertificates(&Known);
    validator.SetCheckCRL(false);
    validator.SetMandatoryOCSPCheck(MandatoryOCSP);
    validator.Validate(Cert(Leaf).get(), nullptr, false, 0, Validity, Reason);
  }

  static inline std::string Dir;
  static inline int Port = 0, TLSPort = 0, LDAPPort = 0;
  static inline net_test::ChildProcess* Files = nullptr;
  static inline net_test::ChildProcess* TLSFiles = nullptr;
  static inline net_test::ChildProcess* Directory = nullptr;
};

TEST_F(HTTPRetrievalTest, LocationsEachFamilyAccepts) {
  TElHTTPCertificateRetriever certs;
  TElHTTPCRLRetriever crls;
  TElHTTPOCSPClient ocsp;
  const struct {
    TSBGeneralName kind;
    const char* location;
    bool cert, crl, ocsp;
  } cases[] = {
      {gnUniformResourceIdentifier, "http://a/x.crl", true, true, true},
      {gnUniformResourceIdentifier, "HTTPS://a/x.crl", true, true, true},
      {gnUniformResourceIdentifier, "HtTp://a/x.crl", true, true, true},
      {gnUniformResourceIdentifier, "  http://a/", false, false, true},
      {gnUniformResourceIdentifier, "ldap://a/cn=x", false, false, false},
      {gnDirectoryName, "http://a/x.crl", true, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(certs.Supports(c.kind, c.location), c.cert) << c.location;
    EXPECT_EQ(GetHTTPCertificateRetrieverFactory()->SupportsLocation(c.kind, c.location), c.cert) << c.location;
    EXPECT_EQ(crls.Supports(c.kind, c.location), c.crl) << c.location;
    EXPECT_EQ(GetHTTPCRLRetrieverFactory()->Supports(c.kind, c.location), c.crl) << c.location;
    if (c.kind == gnUniformResourceIdentifier) {
      EXPECT_EQ(ocsp.SupportsLocation(c.location), c.ocsp) << c.location;
    }
  }
}

// The CRL lists the serials `openssl crl -text` shows; the failures give
// no CRL, a body cut by a reset and an oversized one among them.
TEST_F(HTTPRetrievalTest, CRLsAndTheirFailures) {
  TElHTTPCRLRetriever retriever;
  EXPECT_EQ(retriever.GetHTTPClient()->GetSocketTimeout(), 5000);
  // A guard only from here: the python server may answer slowly.
  retriever.GetHTTPClient()->SetSocketTimeout(60000);
  for (const char* path : {"/ca.crl", "/ca.crl.pem"}) {
    std::unique_ptr<TElAbstractCRL> crl = retriever.GetCRL(nullptr, nullptr, gnUniformResourceIdentifier, URL(path));
    ASSERT_TRUE(crl) << path;
    auto* list = dynamic_cast<TElCertificateRevocationList*>(crl.get());
    ASSERT_TRUE(list && list->GetCount() == 1) << path;
    EXPECT_EQ(BinaryToHex(list->GetItem(0)->GetSerialNumber()), "1002") << path;
  }
  const std::string text = RunTool("openssl crl -inform DER -in '" + Dir + "/ca.crl' -noout -text");
  EXPECT_NE(text.find("Serial Number: 1002"), std::string::npos) << text;
  // Each failure says why.
  const struct {
    std::string url, failure;
  } failures[] = {
      {URL("/empty"), "The answer is empty (HTTP status 204)"},
      {URL("/missing.crl"), "HTTP status 404"},
      {URL("/half/ca.crl"), "Connection lost due to error 10054"},
      {URL("/big"), "Response body too large"},
      {URL("/leaf1.pem"), "The answer holds no CRL"},
      {"http://127.0.0.1:" + std::to_string(net_test::FreePort()) + "/ca.crl", "Connection failed due to error 10061"},
  };
  for (const auto& f : failures) {
    EXPECT_FALSE(retriever.GetCRL(nullptr, nullptr, gnUniformResourceIdentifier, f.url)) << f.url;
    EXPECT_EQ(retriever.GetFailure(), f.failure) << f.url;
  }
  EXPECT_FALSE(retriever.GetCRL(nullptr, nullptr, gnDirectoryName, URL("/ca.crl")));
}

TEST_F(HTTPRetrievalTest, IssuerCertificates) {
  TElHTTPSClient http;
  TElHTTPCertificateRetriever retriever;
  EXPECT_FALSE(retriever.GetCertificate(nullptr, gnUniformResourceIdentifier, URL("/ca.der")));  // no client
  retriever.SetHTTPClient(&http);
  const auto expected = Cert("ca.pem");
  for (const char* path : {"/ca.der", "/ca.pem"}) {
    std::unique_ptr<TElX509Certificate> got = retriever.GetCertificate(nullptr, gnUniformResourceIdentifier, URL(path));
    ASSERT_TRUE(got) << path;
    EXPECT_TRUE(got->SameBinary(expected.get())) << path;
  }
  // Each failure says why; no server at all among them.
  const struct {
    std::string url, failure;
  } failures[] = {
      {URL("/index.txt"), "The answer holds no certificate"},
      {URL("/missing.der"), "HTTP status 404"},
      {URL("/empty"), "The answer is empty (HTTP status 204)"},
      {"http://127.0.0.1:" + std::to_string(net_test::FreePort()) + "/ca.der", "Connection failed due to error 10061"},
  };
  for (const auto& f : failures) {
    EXPECT_FALSE(retriever.GetCertificate(nullptr, gnUniformResourceIdentifier, f.url)) << f.url;
    EXPECT_EQ(retriever.GetFailure(), f.failure) << f.url;
  }
}

// The responder's answers read as `openssl ocsp -url` reads them.
TEST_F(HTTPRetrievalTest, OCSPAgreesWithOpenSSL) {
  TElHTTPSClient http;
  const auto issuers = std::make_shared<TElMemoryCertStorage>();
  issuers->Add(Cert("ca.pem").get(), false);
  for (const char* leaf : {"leaf1.pem", "leaf2.pem"}) {
    const auto certs = std::make_shared<TElMemoryCertStorage>();
    certs->Add(Cert(leaf).get(), false);
    TElHTTPOCSPClient client;
    client.SetHTTPClient(&http);
    client.SetCertStorage(certs);
    client.SetIssuerCertStorage(issuers);
    client.SetURL(OCSPURL());
    uint8_t server = 0xFF;
    ByteArray reply;
    ASSERT_EQ(client.PerformRequest(server, reply), 0) << leaf;
    EXPECT_EQ(server, 0) << leaf;
    const std::string out = RunTool("openssl ocsp -issuer '" + Dir + "/ca.pem' -cert '" + Dir + "/" + leaf +
                                    "' -url " + OCSPURL() + " -CAfile '" + Dir + "/root.pem' 2>/dev/null");
    const bool revoked = out.find(": revoked") != std::string::npos;
    EXPECT_EQ(revoked || out.find(": good") != std::string::npos, true) << out;
    EXPECT_EQ(client.GetCertStatus(0), revoked ? csRevoked : csGood) << leaf << out;
    EXPECT_EQ(http.GetRequestParameters().ContentType, "application/ocsp-request");
  }
}

// Answers fetched from a responder whose certificate the issuers' storage
// holds behind another under its name: a look-alike with another key, or
// the responder's key certified again without the CA's authority. The
// client takes the certificate that verifies the answer and that the CA
// authorised, wherever it stands; openssl ocsp -verify_other takes the
// first of the name and fails the answer when another comes first.
TEST_F(HTTPRetrievalTest, FetchedAnswerFindsItsResponderBehindOthersOfItsName) {
  const std::string mixed = Dir + "/mixed";
  ASSERT_EQ(RunTool("mkdir -p '" + mixed + "' && sh '" + std::string(OVIK_TEST_DATA_DIR) +
                    "/pki/validation/make_mixed_names.sh' '" + mixed + "' >/dev/null 2>&1; echo $?"),
            "0\n");
  for (const char* answer : {"good", "revoked"})
    std::filesystem::copy_file(mixed + "/" + answer + "_resp.der", Dir + "/mixed_" + answer + "_resp.der",
                               std::filesystem::copy_options::overwrite_existing);
  auto load = [&](const std::string& Name) {
    auto c = std::make_shared<TElX509Certificate>();
    EXPECT_EQ(LoadFromFileAuto(*c, mixed + "/" + Name, ""), 0) << Name;
    return c;
  };
  TElHTTPSClient http;
  for (const char* other : {"lookalike", "twin_noeku", "twin_self"}) {
    for (const char* leaf : {"good", "revoked"}) {
      SCOPED_TRACE(std::string(other) + ", " + leaf);
      const auto issuers = std::make_shared<TElMemoryCertStorage>();
      issuers->Add(load("utf8.pem").get(), false);
      issuers->Add(load(std::string(other) + ".pem").get(), false);
      issuers->Add(load("responder.pem").get(), false);
      const auto certs = std::make_shared<TElMemoryCertStorage>();
      certs->Add(load(std::string(leaf) + ".pem").get(), false);
      TElHTTPOCSPClient client;
      client.SetHTTPClient(&http);
      client.SetCertStorage(certs);
      client.SetIssuerCertStorage(issuers);
      client.SetURL(URL("/mixed_" + std::string(leaf) + "_resp.der?type=application/ocsp-response"));
      uint8_t server = 0xFF;
      ByteArray reply;
      EXPECT_EQ(client.PerformRequest(server, reply), 0);
      EXPECT_EQ(server, 0);
      EXPECT_EQ(client.GetCertStatus(0), std::string(leaf) == "good" ? csGood : csRevoked);
      const TElCertificateRef signer = client.GetSignerCertificate();
      EXPECT_TRUE(signer && signer->SameBinary(load("responder.pem").get()));
      int status = 0;
      RunTool("cat '" + mixed + "/" + other + ".pem' '" + mixed + "/responder.pem' > '" + mixed +
                  "/others.pem' && openssl ocsp -no_nonce -respin '" + mixed + "/" + leaf + "_resp.der' -CAfile '" +
                  mixed + "/utf8.pem' -verify_other '" + mixed + "/others.pem' -issuer '" + mixed +
                  "/utf8.pem' -cert '" + mixed + "/" + leaf + ".pem' >/dev/null 2>&1",
              &status);
      EXPECT_NE(status, 0);
    }
  }
}

// A fetched answer carrying the responder's key certified by the CA without
// OCSP signing, the certificate the CA authorised being known to the
// application only: the client asks the application as it asks when no
// certificate at hand verifies, and takes the one that speaks for the CA.
// openssl ocsp takes the authorised certificate given by -verify_other.
TEST_F(HTTPRetrievalTest, FetchedAnswerAsksForTheAuthorisedResponder) {
  const std::string twins = Dir + "/twins";
  ASSERT_EQ(RunTool("mkdir -p '" + twins + "' && sh '" + std::string(OVIK_TEST_DATA_DIR) +
                    "/pki/validation/make_responder_twins.sh' '" + twins + "' >/dev/null 2>&1; echo $?"),
            "0\n");
  auto load = [&](const std::string& Name) {
    auto c = std::make_shared<TElX509Certificate>();
    EXPECT_EQ(LoadFromFileAuto(*c, twins + "/" + Name, ""), 0) << Name;
    return c;
  };
  TElHTTPSClient http;
  for (const char* leaf : {"good", "revoked"}) {
    SCOPED_TRACE(leaf);
    std::filesystem::copy_file(twins + "/noeku_" + leaf + "_resp.der", Dir + "/noeku_" + leaf + "_resp.der",
                               std::filesystem::copy_options::overwrite_existing);
    const auto issuers = std::make_shared<TElMemoryCertStorage>();
    issuers->Add(load("ca.pem").get(), false);
    const auto certs = std::make_shared<TElMemoryCertStorage>();
    certs->Add(load(std::string(leaf) + ".pem").get(), false);
    TElHTTPOCSPClient client;
    client.SetHTTPClient(&http);
    client.SetCertStorage(certs);
    client.SetIssuerCertStorage(issuers);
    const auto responder = load("responder.pem");
    client.OnCertificateNeededEx = [&](TObject*, TElCertificateLookup&, TElCertificateRef& Cert) { Cert = responder; };
    client.SetURL(URL("/noeku_" + std::string(leaf) + "_resp.der?type=application/ocsp-response"));
    uint8_t server = 0xFF;
    ByteArray reply;
    EXPECT_EQ(client.PerformRequest(server, reply), 0);
    EXPECT_EQ(server, 0);
    EXPECT_EQ(client.GetCertStatus(0), std::string(leaf) == "good" ? csGood : csRevoked);
    const TElCertificateRef signer = client.GetSignerCertificate();
    EXPECT_TRUE(signer && signer->SameBinary(responder.get()));
    const std::string out = RunTool("openssl ocsp -no_nonce -respin '" + twins + "/noeku_" + leaf + "_resp.der' -CAfile '" +
                                    twins + "/ca.pem' -verify_other '" + twins + "/responder.pem' -issuer '" + twins +
                                    "/ca.pem' -cert '" + twins + "/" + leaf + ".pem' 2>&1");
    EXPECT_NE(out.find("Response verify OK"), std::string::npos) << out;
  }
}

// The validator fetching an answer from a responder that sends no
// certificate, the application's known certificates holding a look-alike
// (the responder's name, another key) before the responder's own: the
// validator's answer to the client's question is chosen by the response
// like any other candidate, so the genuine answer is read and a forged one
// the look-alike signs is refused, whether the OCSP check is mandatory or
// not. openssl ocsp -verify_other takes the first certificate of the name.
TEST_F(HTTPRetrievalTest, ValidatorFetchesAnswerWhoseResponderStandsBehindALookAlike) {
  RegisterHTTPRetrieverFactories();
  const std::string port = std::to_string(Port);
  ASSERT_EQ(RunTool("sh '" + kScripts + "make_fetched_responder.sh' '" + Dir + "' " + port +
                    " >/dev/null 2>&1 && cd '" + Dir + "' && cp fr_good_resp.der fr_genuine_good.der && cp fr_revoked_resp.der fr_genuine_revoked.der; echo $?"),
            "0\n");
  TElMemoryCertStorage trust;
  trust.Add(Cert("fr_ca.pem").get(), false);
  const struct {
    const char* leaf;
    const char* served;
    bool lookalikeFirst;
    bool mandatory;
    TSBCertificateValidity validity;
    TSBCertificateValidityReason reason;
    const char* openssl;
  } rows[] = {
      {"good", "fr_genuine_good.der", true, true, cvOk, 0, "signature failure"},
      {"revoked", "fr_genuine_revoked.der", true, true, cvInvalid, ReasonBit(vrRevoked), "signature failure"},
      {"revoked", "fr_genuine_revoked.der", true, false, cvInvalid, ReasonBit(vrRevoked), "signature failure"},
      {"good", "fr_genuine_good.der", false, true, cvOk, 0, "fr_good.pem: good"},
      {"revoked", "fr_genuine_revoked.der", false, false, cvInvalid, ReasonBit(vrRevoked), "fr_revoked.pem: revoked"},
      {"revoked", "fr_forged_resp.der", true, true, cvInvalid, ReasonBit(vrOCSPNotVerified), "Response Verify Failure"},
      {"revoked", "fr_forged_resp.der", false, true, cvInvalid, ReasonBit(vrOCSPNotVerified), "Response Verify Failure"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.served) + (row.lookalikeFirst ? ", look-alike first" : ", responder first") +
                 (row.mandatory ? ", mandatory" : ""));
    std::filesystem::copy_file(Dir + "/" + row.served, Dir + "/fr_" + row.leaf + "_resp.der",
                               std::filesystem::copy_options::overwrite_existing);
    const std::string first = row.lookalikeFirst ? "fr_lookalike.pem" : "fr_responder.pem";
    const std::string second = row.lookalikeFirst ? "fr_responder.pem" : "fr_lookalike.pem";
    const std::string out = RunTool("cd '" + Dir + "' && cat " + first + " " + second +
                                    " > fr_others.pem && openssl ocsp -no_nonce -respin " + row.served +
                                    " -CAfile fr_ca.pem -verify_other fr_others.pem -issuer fr_ca.pem -cert fr_" +
                                    row.leaf + ".pem 2>&1");
    EXPECT_NE(out.find(row.openssl), std::string::npos) << out;
    TElMemoryCertStorage known;
    known.Add(Cert(first).get(), false);
    known.Add(Cert(second).get(), false);
    TSBCertificateValidity validity = cvStorageError;
    TSBCertificateValidityReason reason = 0;
    ValidateFetching(trust, known, row.mandatory, std::string("fr_") + row.leaf + ".pem", validity, reason);
    EXPECT_EQ(int(validity), int(row.validity)) << reason;
    EXPECT_EQ(reason, row.reason);
  }
}

// Fetched answers from a responder the CA issued for OCSP signing under the
// CA's own name with its own key, carried by the answer or known: they are
// checked with the responder's key and read. Those of a certificate under
// the CA's name the CA never issued, calling the revoked leaf good, prove
// nothing. Nor does the answer of a responder issued for server
// authentication as well, as when it is supplied. openssl ocsp agrees on
// every row but that one, whose responder it takes for any purpose beside
// OCSP signing.
TEST_F(HTTPRetrievalTest, ValidatorFetchesAnswerOfAResponderUnderTheCAName) {
  RegisterHTTPRetrieverFactories();
  const std::string same = Dir + "/same";
  ASSERT_EQ(RunTool("mkdir -p '" + same + "' && sh '" + std::string(OVIK_SOURCE_DIR) +
                    "/tests/data/pki/validation/make_ca_named_responder.sh' '" + same + "' http://127.0.0.1:" +
                    std::to_string(Port) + "/same_ >/dev/null 2>&1; echo $?"),
            "0\n");
  TElMemoryCertStorage trust;
  trust.Add(Cert("same/ca.pem").get(), false);
  const struct {
    const char* leaf;
    const char* served;
    bool known;  // the responder is among the known certificates
    TSBCertificateValidity validity;
    TSBCertificateValidityReason reason;
    const char* openssl;
  } rows[] = {
      {"good", "delegated_good", false, cvOk, 0, "good.pem: good"},
      {"revoked", "delegated_revoked", false, cvInvalid, ReasonBit(vrRevoked), "revoked.pem: revoked"},
      {"good", "bare_good", true, cvOk, 0, "good.pem: good"},
      {"revoked", "bare_revoked", true, cvInvalid, ReasonBit(vrRevoked), "revoked.pem: revoked"},
      {"revoked", "forged_self", true, cvInvalid, ReasonBit(vrOCSPNotVerified), "Response Verify Failure"},
      {"revoked", "forged_other", false, cvInvalid, ReasonBit(vrOCSPNotVerified), "Response Verify Failure"},
      // A responder for more than OCSP signing is refused as when supplied.
      {"good", "multi_good", false, cvInvalid, ReasonBit(vrOCSPNotVerified), "Response verify OK"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.served) + (row.known ? ", responder known" : ""));
    std::filesystem::copy_file(same + "/" + row.served + "_resp.der", Dir + "/same_" + row.leaf + "_resp.der",
                               std::filesystem::copy_options::overwrite_existing);
    const std::string out = RunTool("cd '" + same + "' && openssl ocsp -no_nonce -respin " + row.served +
                                    "_resp.der -CAfile ca.pem" + (row.known ? " -verify_other delegated.pem" : "") +
                                    " -issuer ca.pem -cert " + row.leaf + ".pem 2>&1");
    EXPECT_NE(out.find(row.openssl), std::string::npos) << out;
    TElMemoryCertStorage known;
    if (row.known) known.Add(Cert("same/delegated.pem").get(), false);
    TSBCertificateValidity validity = cvStorageError;
    TSBCertificateValidityReason reason = 0;
    ValidateFetching(trust, known, true, std::string("same/") + row.leaf + ".pem", validity, reason);
    EXPECT_EQ(int(validity), int(row.validity)) << reason;
    EXPECT_EQ(reason, row.reason);
  }
}

TEST_F(HTTPRetrievalTest, OCSPTransportFailures) {
  // A real answer, saved, then served under other types and statuses.
  const std::string saved = Dir + "/resp.der";
  RunTool("openssl ocsp -issuer '" + Dir + "/ca.pem' -cert '" + Dir + "/leaf1.pem' -url " + OCSPURL() +
          " -respout '" + saved + "' -noverify >/dev/null 2>&1");
  ASSERT_TRUE(std::filesystem::exists(saved));
  const auto issuers = std::make_shared<TElMemoryCertStorage>();
  issuers->Add(Cert("ca.pem").get(), false);
  const auto certs = std::make_shared<TElMemoryCertStorage>();
  certs->Add(Cert("leaf1.pem").get(), false);
  TElHTTPSClient http;
  const struct {
    std::string url;
    int32_t code;
  } cases[] = {
      {URL("/resp.der?type=application/ocsp-response"), 0},
      {URL("/resp.der?type=APPLICATION/OCSP-REPLY"), 0},
      {URL("/resp.der?type=application/ocsp-response;x=1"), OCSP_RESULT_BAD_REPLY},
      {URL("/resp.der?type=none"), OCSP_RESULT_BAD_REPLY},
      {URL("/missing.der"), OCSP_RESULT_HTTP_ERROR},
      {URL("/half/resp.der?type=application/ocsp-response"), OCSP_RESULT_CONNECTION_LOST},
      {"http://127.0.0.1:" + std::to_string(net_test::FreePort()) + "/", OCSP_RESULT_CONNECTION_LOST},
      {"", OCSP_RESULT_NO_TRANSPORT},
  };
  for (const auto& c : cases) {
    TElHTTPOCSPClient client;
    client.SetHTTPClient(&http);
    client.SetCertStorage(certs);
    client.SetIssuerCertStorage(issuers);
    client.SetURL(c.url);
    uint8_t server = 0;
    ByteArray reply;
    EXPECT_EQ(client.PerformRequest(server, reply), c.code) << c.url;
  }
}

// Through the registered factories the validator finds the intermediate at
// the leaf's caIssuers location and checks the leaf with the served CRL and
// the OCSP responder, as `openssl verify -crl_check` does. The responder
// answers with the current time and no nextUpdate: that is current even
// with a grace period of 0.
TEST_F(HTTPRetrievalTest, ValidatorGoesOnline) {
  RegisterHTTPRetrieverFactories();
  TElMemoryCertStorage trust;
  trust.Add(Cert("root.pem").get(), false);
  for (int32_t grace : {60, 0}) {
    for (const char* leaf : {"leaf1.pem", "leaf2.pem"}) {
      SCOPED_TRACE(grace);
      TElX509CertificateValidator validator;
      validator.SetRevocationMomentGracePeriod(grace);
      validator.SetUseSystemStorages(false);
      validator.AddTrustedCertificates(&trust);
      TSBCertificateValidity validity = cvInvalid;
      TSBCertificateValidityReason reason = 0;
      validator.Validate(Cert(leaf).get(), nullptr, true, 0, validity, reason);
      const std::string verify = RunTool("openssl verify -CAfile '" + Dir + "/root.pem' -untrusted '" + Dir +
                                         "/ca.pem' -crl_check -CRLfile '" + Dir + "/ca.crl.pem' '" + Dir + "/" +
                                         leaf + "' 2>&1");
      const bool ok = verify.find(": OK") != std::string::npos;
      EXPECT_EQ(validity == cvOk, ok) << leaf << " " << int(validity) << " " << reason << "\n" << verify;
      if (!ok) {
        EXPECT_TRUE(reason >> vrRevoked & 1) << leaf << " " << reason;
      }
    }
  }
}

// An issuer that cannot be fetched: the log tells why.
TEST_F(HTTPRetrievalTest, IssuerFetchFailureIsLogged) {
  RegisterHTTPRetrieverFactories();
  TElX509CertificateValidator::ClearCache();
  TElMemoryCertStorage trust;
  trust.Add(Cert("root.pem").get(), false);
  TElX509CertificateValidator validator;
  validator.SetUseSystemStorages(false);
  validator.AddTrustedCertificates(&trust);
  TSBCertificateValidity validity = cvOk;
  TSBCertificateValidityReason reason = 0;
  validator.Validate(Cert("leaf4.pem").get(), nullptr, true, 0, validity, reason);
  EXPECT_NE(validity, cvOk);
  const std::string log = validator.GetLogger()->GetText();
  EXPECT_NE(log.find("Failed to retrieve CA certificate: HTTP status 404"), std::string::npos) << log;
}

// A server whose certificate's CRL lies behind that same server: the
// checks nest only so deep, and the validation ends without the CRL.
TEST_F(HTTPRetrievalTest, SelfReferringHTTPSCRLEnds) {
  RegisterHTTPRetrieverFactories();
  // The CA's CRL may be cached from an earlier fetch.
  GetCRLManager()->GetCache().Clear();
  TElX509CertificateValidator::ClearCache();
  TElMemoryCertStorage trust, known;
  trust.Add(Cert("root.pem").get(), false);
  known.Add(Cert("ca.pem").get(), false);
  TElX509CertificateValidator validator;
  validator.SetUseSystemStorages(false);
  validator.AddTrustedCertificates(&trust);
  validator.AddKnownCertificates(&known);
  TSBCertificateValidity validity = cvOk;
  TSBCertificateValidityReason reason = 0;
  validator.Validate(Cert("leaf3.pem").get(), nullptr, true, 0, validity, reason);
  EXPECT_NE(validity, cvOk);
  // The log tells why the CRL did not come.
  const std::string log = validator.GetLogger()->GetText();
  EXPECT_NE(log.find("Failed to retrieve CRL: TLS certificate validation failed"), std::string::npos) << log;
  TElHTTPSClient http;
  http.GetClient().SetAutoValidateCertificates(false);
  http.OnCertificateValidate = [](TElSimpleSSLClient&, TElX509Certificate*, TSBCertificateValidity& v,
                                  TSBCertificateValidityReason&) { v = cvOk; };
  auto ask = [&](const std::string& Path) {
    TElMemoryStream out;
    http.SetOutputStream(&out);
    EXPECT_EQ(http.Get("https://127.0.0.1:" + std::to_string(TLSPort) + Path), 200);
    http.SetOutputStream(nullptr);
    return std::stoi(std::string(out.Bytes().begin(), out.Bytes().end()));
  };
  // No CRL request got through: every TLS check failed before one was sent.
  // The connections (less the two asking here) stay within a few per level.
  EXPECT_EQ(ask("/hits"), 0);
  static_assert(kMaxNestedServerChecks == 3);
  EXPECT_LE(ask("/conns") - 2, 8);
}

// Over https the asking validator judges the server: trusted, the CRL comes;
// without the trust anchor, or without a validator, nothing does.
TEST_F(HTTPRetrievalTest, HTTPSServerJudgedByTheValidator) {
  TElMemoryCertStorage trust, known;
  trust.Add(Cert("root.pem").get(), false);
  known.Add(Cert("ca.pem").get(), false);
  const std::string url = "https://127.0.0.1:" + std::to_string(TLSPort) + "/ca.crl";
  for (int trusted = 0; trusted < 3; ++trusted) {
    // Earlier verdicts on the server certificate are not reused.
    TElX509CertificateValidator::ClearCache();
    TElX509CertificateValidator validator;
    ServerChecker(validator, known, trusted == 1 ? &trust : nullptr);
    TElHTTPCRLRetriever retriever;
    if (trusted < 2) retriever.SetValidator(&validator);
    EXPECT_EQ(bool(retriever.GetCRL(nullptr, nullptr, gnUniformResourceIdentifier, url)), trusted == 1) << trusted;
  }
}

// CRLs served by nginx-light, DER and PEM: the retriever's CRL lists the
// serials `openssl crl -text` shows, in order.
TEST_F(HTTPRetrievalTest, CRLsFromNginx) {
  if (!net_test::HaveTool("/usr/sbin/nginx")) GTEST_SKIP() << "nginx-light is not installed (scripts/packages.txt)";
  char dir[] = "/tmp/ovik_crl_nginx_XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string d = dir;
  std::filesystem::permissions(d, std::filesystem::perms(0755));  // nginx workers read as another user
  const std::string data = std::string(OVIK_TEST_DATA_DIR) + "/pki/x509/crl/";
  std::filesystem::copy_file(data + "int.crl", d + "/int.crl");
  std::filesystem::copy_file(data + "int.crl.pem", d + "/int.crl.pem");
  const int port = net_test::FreePort();
  std::ofstream(d + "/nginx.conf")
      << "worker_processes 1; daemon off; error_log " << d << "/error.log; pid " << d << "/nginx.pid;\n"
      << "events { worker_connections 16; }\n"
      << "http { access_log off; client_body_temp_path " << d << "/b; proxy_temp_path " << d << "/p;\n"
      << "fastcgi_temp_path " << d << "/f; uwsgi_temp_path " << d << "/u; scgi_temp_path " << d << "/s;\n"
      << "server { listen 127.0.0.1:" << port << "; root " << d << "; } }\n";
  {
    net_test::ChildProcess nginx({"/usr/sbin/nginx", "-p", d, "-c", d + "/nginx.conf"});
    ASSERT_TRUE(net_test::WaitListening(port));
    const std::string serials =
        RunTool("openssl crl -inform DER -in '" + data + "int.crl' -noout -text | sed -n 's/^ *Serial Number: //p'");
    ASSERT_EQ(std::count(serials.begin(), serials.end(), '\n'), 3) << serials;
    TElHTTPCRLRetriever retriever;
    for (const char* path : {"/int.crl", "/int.crl.pem"}) {
      std::unique_ptr<TElAbstractCRL> crl = retriever.GetCRL(
          nullptr, nullptr, gnUniformResourceIdentifier, "http://127.0.0.1:" + std::to_string(port) + path);
      auto* list = dynamic_cast<TElCertificateRevocationList*>(crl.get());
      ASSERT_TRUE(list) << path;
      std::string ours;
      for (int32_t i = 0; i < list->GetCount(); ++i) {
        std::string hex = BinaryToHex(list->GetItem(i)->GetSerialNumber());
        while (hex.size() > 2 && hex.compare(0, 2, "00") == 0) hex.erase(0, 2);  // DER sign octet
        ours += hex + "\n";
      }
      EXPECT_EQ(ours, serials) << path;
    }
  }
  std::filesystem::remove_all(d);
}

// Trust-list downloads take the validator's TLS session settings: with
// resumption on, the session lands in the cache under its group and lifetime.
TEST_F(HTTPRetrievalTest, TrustListDownloadsUseTheValidatorsTLSSessionSettings) {
  TElMemoryCertStorage trust, known;
  trust.Add(Cert("root.pem").get(), false);
  known.Add(Cert("ca.pem").get(), false);
  const std::string url = "https://127.0.0.1:" + std::to_string(TLSPort) + "/ca.crl";
  for (bool resume : {false, true}) {
    const std::string group = resume ? "ctl-resumed" : "ctl-plain";
    TElX509CertificateValidator::ClearCache();
    TElX509CertificateValidator validator;
    ServerChecker(validator, known, &trust);
    validator.SetUseTLSSessionResumption(resume);
    validator.SetTLSSessionGroup(group);
    validator.SetTLSSessionLifetime(4000);
    TElHTTPCTLDownloader downloader;
    ByteArray body;
    ASSERT_EQ(downloader.Download(url, &validator, 1 << 20, body), 200) << resume;
    EXPECT_FALSE(body.empty());
    TElSSLClient probe;
    ASSERT_EQ(GetGlobalSessionCache().Lookup(group, "127.0.0.1", TLSPort, probe), resume);
    if (!resume) continue;
    const TElSSLSessionCacheEntry* entry = GetGlobalSessionCache().FindEntry(
        TElSSLSessionCache::MakeKey(group, "127.0.0.1", TLSPort, probe.GetSessionID()));
    ASSERT_TRUE(entry);
    // Stored for 4000 s, not the client's default 300 s.
    EXPECT_GT(entry->Expires, NowUTC() + 3000.0 / 86400);
  }
}

// The probe's network commands against the same servers and openssl.
TEST_F(HTTPRetrievalTest, ProbeCommands) {
  const std::string probe = OVIK_PROBE_PATH;
  EXPECT_EQ(RunTool("'" + probe + "' fetch crl " + URL("/ca.crl.pem") + " | cmp - '" + Dir + "/ca.crl' && echo same"),
            "same\n");
  EXPECT_EQ(RunTool("'" + probe + "' fetch cert " + URL("/ca.pem") + " | cmp - '" + Dir + "/ca.der' && echo same"),
            "same\n");
  EXPECT_EQ(RunTool("'" + probe + "' fetch cert " + URL("/missing.der") + " 2>/dev/null; echo $?"), "1\n");
  EXPECT_EQ(RunTool("'" + probe + "' ocsp get '" + Dir + "/leaf2.pem' '" + Dir + "/ca.pem'"), "1002 revoked 1\n");
  EXPECT_EQ(RunTool("'" + probe + "' ocsp get '" + Dir + "/leaf1.pem' '" + Dir + "/ca.pem' --url " + OCSPURL()),
            "1001 good\n");
  EXPECT_EQ(RunTool("'" + probe + "' validate '" + Dir + "/leaf1.pem' --trusted '" + Dir + "/root.pem' --online"),
            "VALID\nNIL\n");
  EXPECT_EQ(RunTool("'" + probe + "' validate '" + Dir + "/leaf2.pem' --trusted '" + Dir + "/root.pem' --online"),
            "INVALID\nrevoked\n");
}

// Revocation data served by a responder and a distribution point on
// loopback is held to the rules of the same data supplied beforehand, in
// `validate` (--online against --offline with --ocsp and --crl), which asks
// both, and in `asic verify` (online against --offline with the same
// files), which takes the OCSP answer first, at moment
// "now" and at the current time given as the moment: an OCSP answer whose
// nextUpdate passed, one 40 days old without nextUpdate, one from 10 days
// ahead, a CRL whose nextUpdate passed and one from 10 days ahead clear
// nobody; a revocation dated a day after the answer or list reporting it
// counts at both moments.
TEST_F(HTTPRetrievalTest, FetchedRevocationDataMeetsTheRulesOfSuppliedData) {
  const std::string probe = OVIK_PROBE_PATH, dated = Dir + "/dated";
  int status = 0;
  std::string out = RunTool("sh '" + std::string(OVIK_TEST_DATA_DIR) + "/pki/ocsp/make_dated_revocation.sh' '" +
                                dated + "' '" + URL("/dated.ocsp?type=application/ocsp-response") + "' '" +
                                URL("/dated.crl") + "' && cd '" + dated + "' && echo one > a.txt && '" + probe +
                                "' asic create c.asice --asice --cades leaf.pem leaf.key a.txt 2>&1",
                            &status);
  ASSERT_EQ(status, 0) << out;
  char now[32];
  const time_t clock = time(nullptr);
  strftime(now, sizeof now, "%Y%m%d%H%M%SZ", gmtime(&clock));
  // What each file proves on its own: "good", nothing, or "revoked".
  enum Proof { kGood, kNothing, kRevoked };
  const struct {
    const char* crl;
    Proof crlProof;
    const char* ocsp;
    Proof ocspProof;
  } rows[] = {{"fresh.crl", kGood, "fresh.ocsp.der", kGood},       {"fresh.crl", kGood, "old.ocsp.der", kNothing},
              {"expired.crl", kNothing, "stale.ocsp.der", kNothing}, {"expired.crl", kNothing, "old.ocsp.der", kNothing},
              {"expired.crl", kNothing, "future.ocsp.der", kNothing}, {"future.crl", kNothing, "old.ocsp.der", kNothing},
              {"fresh.crl", kGood, "revoked.ocsp.der", kRevoked},   {"fresh.crl", kGood, "ahead.ocsp.der", kRevoked},
              {"expired.crl", kNothing, "fresh.ocsp.der", kGood},   {"future.crl", kNothing, "fresh.ocsp.der", kGood},
              {"ahead.crl", kRevoked, "fresh.ocsp.der", kGood}};
  for (const auto& row : rows) {
    std::filesystem::copy_file(dated + "/" + row.crl, Dir + "/dated.crl",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(dated + "/" + row.ocsp, Dir + "/dated.ocsp",
                               std::filesystem::copy_options::overwrite_existing);
    const std::string supplied =
        std::string(" --offline --crl '") + dated + "/" + row.crl + "' --ocsp '" + dated + "/" + row.ocsp + "'";
    for (const std::string& source : {std::string(), supplied}) {
      for (const std::string& moment : {std::string(), std::string(now)}) {
        SCOPED_TRACE(std::string(row.crl) + " " + row.ocsp + (source.empty() ? " fetched" : " supplied") +
                     (moment.empty() ? " now" : " at " + moment));
        out = RunTool("'" + probe + "' validate '" + dated + "/leaf.pem' --trusted '" + dated + "/ca.pem'" +
                          (source.empty() ? " --online" : source) + (moment.empty() ? "" : " --moment " + moment) +
                          " 2>&1",
                      &status);
        EXPECT_EQ(status, 0) << out;
        // validate asks both sources; the verifier asks the responder
        // first and the CRL only when the responder proves nothing.
        EXPECT_EQ(out.rfind("VALID\n", 0) == 0, row.crlProof == kGood && row.ocspProof == kGood) << out;
        // The verifier reads "--moment" as the date-time text of the
        // component interface.
        std::string asicMoment = moment;
        if (!moment.empty())
          asicMoment = moment.substr(0, 4) + "-" + moment.substr(4, 2) + "-" + moment.substr(6, 2) + " " +
                       moment.substr(8, 2) + ":" + moment.substr(10, 2) + ":" + moment.substr(12, 2);
        out = RunTool("'" + probe + "' asic verify '" + dated + "/c.asice' --trust '" + dated + "/ca.pem'" + source +
                          (moment.empty() ? "" : " --moment '" + asicMoment + "'") + " 2>&1",
                      &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find(" result 0 "), std::string::npos) << out;
        EXPECT_EQ(out.find(" chain 0 ") != std::string::npos,
                  row.ocspProof == kGood || (row.ocspProof == kNothing && row.crlProof == kGood))
            << out;
      }
    }
  }
}

// A trust list served over HTTP completes a chain with its listed root; a
// file served under the root's name with other bytes is not used.
TEST_F(HTTPRetrievalTest, TrustListOverHTTP) {
  namespace fs = std::filesystem;
  const std::string data = std::string(OVIK_TEST_DATA_DIR) + "/pki/validation/ctl/";
  const std::string listedName = Dir + "/913914E92FF0212EC9BF5D0CA3DB10FDD83778BC.crt";
  fs::copy_file(data + "ctl.p7s", Dir + "/authroot.stl", fs::copy_options::overwrite_existing);
  fs::create_directories(Dir + "/stores");
  const std::string run = "'" + std::string(OVIK_PROBE_PATH) + "' validate '" + data + "leaf.pem' --online --ctl " +
                          URL("/") + " --ctl-anchor '" + data + "anchor.pem' --stores '" + Dir +
                          "/stores' --moment 20260601000000Z";
  fs::copy_file(data + "listed.der", listedName, fs::copy_options::overwrite_existing);
  EXPECT_EQ(RunTool(run), "VALID\nNIL\n");
  fs::copy_file(data + "other.der", listedName, fs::copy_options::overwrite_existing);
  EXPECT_EQ(RunTool(run), "INVALID\nunknown CA\n");
  EXPECT_EQ(RunTool("'" + std::string(OVIK_PROBE_PATH) + "' ctl '" + Dir + "/authroot.stl' --anchor '" + data +
                    "anchor.pem'"),
            "SequenceNumber 012C\nThisUpdate 20260115120000Z\n"
            "913914E92FF0212EC9BF5D0CA3DB10FDD83778BC 543F08EDD6917AB185EB87C73E77F23E73010F50 "
            "3957549FA227CAC56F547D0DB1A45BBE\n"
            "0000000000000000000000000000000000000000 - 00000000000000000000000000000000\n");
}

// The directory retrievers: ldap:// URLs, directory names under the server
// list, and the probe's fetch through the managers.
TEST_F(HTTPRetrievalTest, LDAPRetrievers) {
  const std::string base = "ldap://127.0.0.1:" + std::to_string(LDAPPort);
  std::ifstream f(Dir + "/ca.crl", std::ios::binary);
  const ByteArray der((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  TElLDAPCRLRetriever crls;
  for (const auto& [kind, location] : std::vector<std::pair<TSBGeneralName, std::string>>{
           {gnUniformResourceIdentifier, base + "/cn=CA,o=t?certificateRevocationList;binary"},
           {gnDirectoryName, "cn=CA,o=t"}}) {
    if (kind == gnDirectoryName) crls.GetServerList() = {"", base + "/"};
    std::unique_ptr<TElAbstractCRL> crl = crls.GetCRL(nullptr, nullptr, kind, location);
    ASSERT_TRUE(crl) << location;
    int32_t size = int32_t(der.size());
    ByteArray saved(der.size());
    ASSERT_EQ(crl->SaveToBuffer(saved.data(), size), 0);
    EXPECT_EQ(saved, der);
  }
  EXPECT_FALSE(crls.GetCRL(nullptr, nullptr, gnUniformResourceIdentifier, base + "/cn=Two,o=t"));
  EXPECT_FALSE(crls.GetCRL(nullptr, nullptr, gnUniformResourceIdentifier, "ldaps://127.0.0.1/cn=CA,o=t"));
  EXPECT_FALSE(crls.Supports(gnUniformResourceIdentifier, URL("/ca.crl")));
  EXPECT_TRUE(crls.Supports(gnDirectoryName, "anything"));

  TElLDAPCertificateRetriever certs;
  std::unique_ptr<TElX509Certificate> cert =
      certs.GetCertificate(nullptr, gnUniformResourceIdentifier, base + "/cn=Cert,o=t?userCertificate;binary");
  ASSERT_TRUE(cert);
  EXPECT_TRUE(cert->SameBinary(Cert("ca.pem").get()));

  const std::string probe = OVIK_PROBE_PATH;
  EXPECT_EQ(RunTool("'" + probe + "' fetch crl '" + base + "/cn=CA,o=t?certificateRevocationList;binary' | cmp - '" +
                    Dir + "/ca.crl' && echo same"),
            "same\n");
  EXPECT_EQ(RunTool("'" + probe + "' ldap search '" + base + "/cn=Cert,o=t?userCertificate;binary' --bind cn=a:b"),
            "cn=Cert,o=t\nuserCertificate;binary 0 " + std::to_string(Cert("ca.pem")->GetCertificateSize()) + "\n");
  EXPECT_EQ(RunTool("'" + probe + "' ldap search '" + base + "/cn=fail' 2>&1; echo $?"),
            "error 85: Server returned error 32\n1\n");
  for (const char* m : {"PLAIN", "CRAM-MD5", "DIGEST-MD5", "SCRAM-SHA-256"})
    EXPECT_EQ(RunTool("'" + probe + "' ldap search '" + base + "/cn=Cert,o=t?userCertificate;binary' --sasl " + m +
                      ":alice:wonderland"),
              "cn=Cert,o=t\nuserCertificate;binary 0 " + std::to_string(Cert("ca.pem")->GetCertificateSize()) + "\n")
        << m;
  EXPECT_EQ(RunTool("'" + probe + "' ldap search '" + base + "/cn=fail' --sasl SCRAM-SHA-1:alice:queen 2>&1"),
            "error 85: Server returned error 49\n");
}

TEST_F(HTTPRetrievalTest, CRLExReplacesOnlyWhenGivenATBS) {
  std::ifstream f(Dir + "/ca.crl", std::ios::binary);
  const ByteArray der((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  TElCertificateRevocationListEx crl;
  ASSERT_EQ(crl.LoadFromBuffer(der), 0);
  TElCertificateRevocationList plain;
  ASSERT_EQ(plain.LoadFromBuffer(der), 0);
  EXPECT_EQ(crl.GetAlgorithmID(), 0x7FFF);
  EXPECT_EQ(crl.GetTBSBinary(), plain.GetTBSBinary());
  EXPECT_FALSE(crl.GetTBSBinary().empty());
  crl.SetTBS(ByteArray{0x30, 0x00});
  EXPECT_EQ(crl.GetTBSBinary(), (ByteArray{0x30, 0x00}));
}

}  // namespace
