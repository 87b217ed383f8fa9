// The OCSP client against `openssl ocsp` as the responder, over a PKI that
// tests/data/pki/ocsp/make_client_pki.sh makes at test time: the probe's
// requests are answered by openssl and read as openssl prints the answers,
// answers to another request or for another issuer key are not taken, and
// every request form parses under openssl (signed ones verify).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>

#include "asn1/oid_tables.h"
#include "crypto/keyfile/der_reader.h"
#include "ocsp_test_support.h"
#include "../../support/run_tool.h"
#include "pki/ocsp/ocsp_client.h"

namespace ocsp_client_openssl_test {
namespace {

using namespace ovik;
using ovik::test::RunTool;

class RequestClient : public TElOCSPClient {
public:
  bool SupportsLocation(const std::string&) override { return false; }
};

class OCSPClientOpenssl : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    char folder[] = "/tmp/ovik-ocsp-client-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    Dir = folder;
    int status = 0;
    std::string out = RunTool("bash '" + ocsp_test::DataPath("make_client_pki.sh") + "' '" + Dir + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
  }
  static void TearDownTestSuite() { RunTool("rm -rf '" + Dir + "'"); }

  static std::string Path(const std::string& Name) { return "'" + Dir + "/" + Name + "'"; }

  static std::string Probe(const std::string& Args, int* Status = nullptr) {
    return RunTool(std::string(OVIK_PROBE_PATH) + " ocsp " + Args + " 2>&1", Status);
  }
  static void Request(const std::string& Cert, const std::string& Issuer, const std::string& Out, bool Nonce) {
    int status = 0;
    Probe("request " + Path(Cert) + " " + Path(Issuer) + (Nonce ? " --nonce" : "") + " > " + Path(Out), &status);
    ASSERT_EQ(status, 0) << Out;
  }
  // openssl answers Req as the CA's responder.
  static void Respond(const std::string& Req, const std::string& Out, const std::string& CA = "ca",
                      const std::string& Index = "index.txt", const std::string& Signer = "resp") {
    int status = 0;
    std::string log = RunTool("openssl ocsp -index " + Path(Index) + " -CA " + Path(CA + ".pem") + " -rsigner " +
                                  Path(Signer + ".pem") + " -rkey " + Path(Signer + ".key") + " -reqin " + Path(Req) +
                                  " -respout " + Path(Out) + " -ndays 1 2>&1",
                              &status);
    ASSERT_EQ(status, 0) << log;
  }
  static std::string RequestText(const std::string& Req, int* Status = nullptr) {
    return RunTool("openssl ocsp -reqin " + Path(Req) + " -req_text 2>&1", Status);
  }
  static std::string Nonce(const std::string& Req) {
    std::smatch m;
    std::string text = RequestText(Req);
    return std::regex_search(text, m, std::regex("OCSP Nonce: *\\n *([0-9A-F]+)")) ? std::string(m[1]) : "";
  }

  static std::string Dir;
};

std::string OCSPClientOpenssl::Dir;

// `SERIAL STATUS [REASON CODE]` from what `openssl ocsp -text` prints.
std::string OpensslStatusLine(const std::string& Text) {
  std::smatch serial, status, reason;
  if (!std::regex_search(Text, serial, std::regex("Serial Number: ([0-9A-F]+)")) ||
      !std::regex_search(Text, status, std::regex("Cert Status: (\\w+)")))
    return "(openssl printed no status)\n" + Text;
  std::string line = std::string(serial[1]) + " " + std::string(status[1]);
  if (std::regex_search(Text, reason, std::regex("Revocation Reason: \\w+ \\(0x([0-9a-fA-F]+)\\)")))
    line += " " + std::to_string(std::stoi(reason[1], nullptr, 16));
  return line + "\n";
}

TEST_F(OCSPClientOpenssl, AnswersReadAsOpensslPrintsThem) {
  for (std::string name : {"good", "revoked", "unknown"}) {
    Request(name + ".pem", "ca.pem", name + ".req", true);
    Respond(name + ".req", name + ".resp");
    std::string expected =
        OpensslStatusLine(RunTool("openssl ocsp -respin " + Path(name + ".resp") + " -text -noverify 2>&1"));
    int status = 0;
    EXPECT_EQ(Probe("check " + Path(name + ".req") + " " + Path(name + ".resp") + " " + Path("ca.pem"), &status),
              expected)
        << name;
    EXPECT_EQ(status, 0) << name;
  }
  // The statuses themselves, so that a silent openssl cannot pass the loop.
  EXPECT_EQ(OpensslStatusLine(RunTool("openssl ocsp -respin " + Path("revoked.resp") + " -text -noverify")),
            "8A0B0C0D0E0F1011 revoked 1\n");
}

TEST_F(OCSPClientOpenssl, AnAnswerToAnotherNonceIsRefused) {
  Request("good.pem", "ca.pem", "first.req", true);
  Request("good.pem", "ca.pem", "second.req", true);
  const std::string first = Nonce("first.req"), second = Nonce("second.req");
  EXPECT_FALSE(first.empty());
  EXPECT_FALSE(second.empty());
  EXPECT_NE(first, second);

  Respond("first.req", "first.resp");
  int status = 0;
  EXPECT_EQ(Probe("check " + Path("first.req") + " " + Path("first.resp") + " " + Path("ca.pem"), &status),
            "1001 good\n");
  EXPECT_EQ(status, 0);
  // The old answer replayed for the second request.
  EXPECT_EQ(Probe("check " + Path("second.req") + " " + Path("first.resp") + " " + Path("ca.pem"), &status),
            "refused: the reply nonce differs from the request's\n");
  EXPECT_NE(status, 0);
}

// Only the CA or a responder it issued for OCSP signing may answer for its
// certificates, and only with a current answer; openssl refuses the same.
TEST_F(OCSPClientOpenssl, OnlyAnAuthorizedCurrentAnswerIsTaken) {
  Request("revoked.pem", "ca.pem", "auth.req", false);
  auto dated = [&](const std::string& Out, const std::string& This, const std::string& Next) {
    int status = 0;
    std::string log = RunTool("/usr/bin/python3 '" + ocsp_test::DataPath("make_dated_answer.py") + "' " +
                                  Path("revoked.pem") + " " + Path("ca.pem") + " " + Path("resp.pem") + " " +
                                  Path("resp.key") + " " + This + " " + Next + " " + Path(Out) + " 2>&1",
                              &status);
    ASSERT_EQ(status, 0) << log;
  };
  struct Case {
    const char* Name;
    std::function<void()> Make;
    bool Taken;
  } cases[] = {
      {"delegated responder", [&] { Respond("auth.req", "delegated.resp"); }, true},
      {"the CA itself", [&] { Respond("auth.req", "byca.resp", "ca", "index.txt", "ca"); }, true},
      {"self-signed responder", [&] { Respond("auth.req", "evil.resp", "ca", "index.txt", "evil"); }, false},
      {"CA-issued, not for OCSP signing", [&] { Respond("auth.req", "plain.resp", "ca", "index.txt", "requester"); },
       false},
      {"current", [&] { dated("current.resp", "-1", "1"); }, true},
      {"out of date", [&] { dated("stale.resp", "-10", "-3"); }, false},
      {"not yet valid", [&] { dated("future.resp", "2", "9"); }, false},
  };
  const char* files[] = {"delegated.resp", "byca.resp", "evil.resp", "plain.resp",
                         "current.resp",   "stale.resp", "future.resp"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    c.Make();
    int status = 0;
    const std::string out = Probe("check " + Path("auth.req") + " " + Path(files[i]) + " " + Path("ca.pem"), &status);
    // openssl reports answers out of their period with a warning, not its
    // exit status.
    int opensslStatus = 0;
    const std::string opensslOut =
        RunTool("openssl ocsp -respin " + Path(files[i]) + " -issuer " + Path("ca.pem") + " -CAfile " +
                    Path("ca.pem") + " -cert " + Path("revoked.pem") + " -no_nonce 2>&1",
                &opensslStatus);
    const bool opensslTakes = opensslStatus == 0 && opensslOut.find("Status times invalid") == std::string::npos;
    EXPECT_EQ(opensslTakes, c.Taken) << c.Name << ": " << opensslOut;
    if (c.Taken) {
      EXPECT_EQ(status, 0) << c.Name << ": " << out;
      EXPECT_EQ(out.rfind("8A0B0C0D0E0F1011 ", 0), 0u) << c.Name << ": " << out;
    } else {
      EXPECT_NE(status, 0) << c.Name << ": " << out;
      EXPECT_EQ(out.rfind("refused: ", 0), 0u) << c.Name << ": " << out;
    }
  }
}

TEST_F(OCSPClientOpenssl, AnAnswerForASameNameIssuerWithAnotherKeyIsSkipped) {
  // "other" has the good certificate's serial under a CA of the same name.
  Request("other.pem", "ca2.pem", "other.req", false);
  Respond("other.req", "other.resp", "ca2", "index2.txt", "ca2");
  EXPECT_EQ(Probe("check " + Path("other.req") + " " + Path("other.resp") + " " + Path("ca2.pem")), "1001 good\n");
  EXPECT_EQ(Probe("check " + Path("other.req") + " " + Path("other.resp") + " " + Path("ca.pem")), "1001 unknown\n");
}

std::shared_ptr<TElMemoryCertStorage> Storage(const std::string& Dir, std::initializer_list<const char*> Names,
                                              bool WithKey = false);

// One reply on certificates of two CAs (revoked and good of the first, bleaf
// of the other, called good), from a responder only the first authorised:
// each answer is read only where its CA authorised the responder, so the
// other CA's certificate keeps no status; a certificate of the responder's
// key without OCSP signing, met first, changes nothing. A reply whose
// responder speaks for none of the CAs is refused. The responder's key
// certified by each CA (the reply carries both certificates, neither of
// which the other CA authorised): each answer is read. openssl refuses every
// one of these replies whole.
TEST_F(OCSPClientOpenssl, EachAnswerCountsOnlyWhereItsCAAuthorisedTheResponder) {
  const std::string ids = " -issuer " + Path("ca.pem") + " -cert " + Path("revoked.pem") + " -cert " +
                          Path("good.pem") + " -issuer " + Path("cab.pem") + " -cert " + Path("bleaf.pem");
  int status = 0;
  std::string log = RunTool("openssl ocsp -no_nonce" + ids + " -reqout " + Path("ab.req") + " 2>&1", &status);
  ASSERT_EQ(status, 0) << log;
  auto respond = [&](const std::string& Signer, const std::string& Out, const std::string& Options) {
    log = RunTool("openssl ocsp -index " + Path("index_ab.txt") + " -CA " + Path("ca_ab.pem") + " -rsigner " +
                      Path(Signer + ".pem") + " -rkey " + Path(Signer + ".key") + " -reqin " + Path("ab.req") +
                      " -respout " + Path(Out) + " -ndays 1 " + Options + " 2>&1",
                  &status);
    ASSERT_EQ(status, 0) << log;
  };
  respond("resp", "ab.resp", "");
  respond("resp", "ab_bare.resp", "-resp_no_certs");
  respond("resp_plain", "ab_plain.resp", "");
  respond("evil", "ab_evil.resp", "");
  respond("resp", "ab_both.resp", "-rother " + Path("resp_b.pem"));
  const struct {
    const char* reply;
    std::vector<const char*> issuers;
    int32_t result;
    TElOCSPCertificateStatus statuses[3];
  } cases[] = {
      {"ab.resp", {"ca", "cab"}, 0, {csRevoked, csGood, csUnknown}},
      {"ab_bare.resp", {"ca", "cab", "resp_plain", "resp"}, 0, {csRevoked, csGood, csUnknown}},
      {"ab_plain.resp", {"ca", "cab", "resp"}, 0, {csRevoked, csGood, csUnknown}},
      {"ab_evil.resp", {"ca", "cab"}, OCSP_RESULT_BAD_SIGNATURE, {csUnknown, csUnknown, csUnknown}},
      {"ab_both.resp", {"ca", "cab"}, 0, {csRevoked, csGood, csGood}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    std::string others;
    for (size_t i = 2; i < c.issuers.size(); ++i) others += Dir + "/" + c.issuers[i] + ".pem ";
    const std::string out =
        RunTool("cd '" + Dir + "' && cat " + others + "/dev/null > ab_others.pem && openssl ocsp -no_nonce -respin " +
                Path(c.reply) + " -CAfile " + Path("ca_ab.pem") +
                (others.empty() ? "" : " -verify_other " + Path("ab_others.pem")) + ids + " 2>&1");
    EXPECT_NE(out.find("Response Verify Failure"), std::string::npos) << out;
    RequestClient client;
    const auto certs = Storage(Dir, {"revoked", "good", "bleaf"});
    client.SetCertStorage(certs);
    auto issuers = std::make_shared<TElMemoryCertStorage>();
    for (const char* name : c.issuers) issuers->Add(Storage(Dir, {name})->GetCertificate(0).get(), false);
    client.SetIssuerCertStorage(issuers);
    std::ifstream f(Dir + "/" + c.reply, std::ios::binary);
    const ByteArray reply((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    uint8_t server = 0xEE;
    EXPECT_EQ(client.ProcessReply(reply, server), c.result);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(int(client.GetCertStatus(i)), int(c.statuses[i])) << i;
  }
}

std::shared_ptr<TElMemoryCertStorage> Storage(const std::string& Dir, std::initializer_list<const char*> Names,
                                              bool WithKey) {
  auto storage = std::make_shared<TElMemoryCertStorage>();
  for (const char* name : Names) {
    auto read = [&](const std::string& File) {
      std::ifstream f(Dir + "/" + File, std::ios::binary);
      return ByteArray(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    };
    ByteArray pem = read(std::string(name) + ".pem");
    std::string text(pem.begin(), pem.end());
    size_t begin = text.find('\n'), end = text.find("-----END");
    TElX509Certificate cert;
    cert.LoadFromBuffer(Base64DecodeTolerant(text.substr(begin, end - begin)));
    if (WithKey) {
      ByteArray key = read(std::string(name) + ".key");
      EXPECT_EQ(cert.LoadKeyFromBufferPEM(key.data(), int32_t(key.size()), ""), 0) << name;
    }
    storage->Add(&cert, true);
  }
  return storage;
}

// The signature of a signed request verifies under the signer's key with
// `openssl dgst`.
void ExpectSignatureVerifies(const std::string& Dir, const ByteArray& Request, const char* Signer, const char* Digest) {
  using keyfile::DERElement;
  DERElement outer, tbs, wrapper, signature, algorithm, bits;
  ASSERT_TRUE(keyfile::DERReadSingle(Request, 0x30, outer));
  keyfile::DERReader parts(outer.Content);
  ASSERT_TRUE(parts.Expect(0x30, tbs) && parts.Expect(0xA0, wrapper));
  ASSERT_TRUE(keyfile::DERReadSingle(wrapper.Content, 0x30, signature));
  keyfile::DERReader fields(signature.Content);
  ASSERT_TRUE(fields.Expect(0x30, algorithm) && fields.Expect(0x03, bits));
  ASSERT_GT(bits.Content.size(), 1u);
  ASSERT_EQ(bits.Content[0], 0);
  std::ofstream(Dir + "/tbs.bin", std::ios::binary).write(reinterpret_cast<const char*>(tbs.Encoding.data()),
                                                          std::streamsize(tbs.Encoding.size()));
  std::ofstream(Dir + "/sig.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(bits.Content.data() + 1), std::streamsize(bits.Content.size() - 1));
  std::string d = "'" + Dir + "'";
  EXPECT_EQ(RunTool("cd " + d + " && openssl x509 -in " + Signer + ".pem -pubkey -noout > pub.pem && openssl dgst -" +
                    Digest + " -verify pub.pem -signature sig.bin tbs.bin 2>&1"),
            "Verified OK\n")
      << Signer;
}

std::string BodyTags(const ByteArray& Request) {
  keyfile::DERElement outer, tbs, e;
  if (!keyfile::DERReadSingle(Request, 0x30, outer) || !keyfile::DERReader(outer.Content).Expect(0x30, tbs)) return "";
  std::string tags;
  for (keyfile::DERReader r(tbs.Content); r.Next(e);) tags += (tags.empty() ? "" : " ") + BinaryToHex(ByteArray{e.Tag});
  return tags;
}

TEST_F(OCSPClientOpenssl, RequestFormsParseUnderOpenssl) {
  auto certs = Storage(Dir, {"good"}), issuers = Storage(Dir, {"ca"});
  struct Case {
    const char* name;
    std::function<void(RequestClient&)> set;
    std::vector<std::string> shown;  // texts openssl prints for the request
    const char* body;                // the tags of the tbsRequest elements
    const char* signer;              // key file of a signed request
    const char* digest;
  } cases[] = {
      {"plain", [](RequestClient&) {}, {"Hash Algorithm: sha1", "Serial Number: 1001"}, "30", nullptr, nullptr},
      {"version and requestor",
       [](RequestClient& c) {
         c.SetOptions(1u << ocoIncludeVersion);
         c.GetRequestorName().NameType = gnRFC822Name;
         c.GetRequestorName().RFC822Name = "requester@ovik.dev";
       },
       {"Requestor Name: email:requester@ovik.dev"}, "A0 A1 30", nullptr, nullptr},
      {"acceptable responses", [](RequestClient& c) { c.SetOptions(1u << ocoIncludeSupportedResponseTypes); },
       {"Acceptable OCSP Responses: \n *Basic OCSP Response"}, "30 A2", nullptr, nullptr},
      {"sha256 and nonce",
       [](RequestClient& c) {
         c.SetHashAlgorithm(SB_ALGORITHM_DGST_SHA256);
         c.SetNonce(ByteArray{0x04, 0x02, 0xAB, 0xCD});
       },
       {"Hash Algorithm: sha256", "OCSP Nonce: \n *0402ABCD"}, "30 A2", nullptr, nullptr},
      {"signed with RSA", [&](RequestClient& c) { c.SetHashAlgorithm(SB_ALGORITHM_DGST_SHA256); },
       {"Signature Algorithm: sha256WithRSAEncryption", "Subject: O=Ovik Test, CN=OCSP Requester"}, "30", "requester",
       "sha256"},
      {"signed with EC, no certificates", [&](RequestClient& c) { c.SetIncludeCertificates(false); },
       {"Signature Algorithm: ecdsa-with-SHA1"}, "30", "resp", "sha1"},
  };
  for (const Case& c : cases) {
    RequestClient client;
    client.SetCertStorage(certs);
    client.SetIssuerCertStorage(issuers);
    std::shared_ptr<TElMemoryCertStorage> signers;
    if (c.signer) {
      // The first certificate with a key signs; all are carried.
      signers = Storage(Dir, {"ca"});
      auto keyed = Storage(Dir, {c.signer}, true);
      signers->Add(keyed->GetCertificate(0).get(), true);
      client.SetSigningCertStorage(signers);
      client.SetIncludeSignature(true);
    }
    c.set(client);
    ByteArray request;
    ASSERT_EQ(client.CreateRequest(request), 0) << c.name;
    EXPECT_EQ(BodyTags(request), c.body) << c.name;
    std::ofstream(Dir + "/form.req", std::ios::binary)
        .write(reinterpret_cast<const char*>(request.data()), std::streamsize(request.size()));
    int status = 0;
    std::string text = RequestText("form.req", &status);
    EXPECT_EQ(status, 0) << c.name << "\n" << text;
    for (const std::string& shown : c.shown)
      EXPECT_TRUE(std::regex_search(text, std::regex(shown))) << c.name << ": " << shown << "\n" << text;
    const bool carriesCerts = text.find("\nCertificate:") != std::string::npos;
    EXPECT_EQ(carriesCerts, c.signer && client.GetIncludeCertificates()) << c.name;
    if (c.signer) ExpectSignatureVerifies(Dir, request, c.signer, c.digest);
    // The responder finds the certificate under every CertID digest.
    Respond("form.req", "form.resp");
    EXPECT_EQ(OpensslStatusLine(RunTool("openssl ocsp -respin " + Path("form.resp") + " -text -noverify")),
              "1001 good\n")
        << c.name;
  }
}

}  // namespace
}  // namespace ocsp_client_openssl_test
