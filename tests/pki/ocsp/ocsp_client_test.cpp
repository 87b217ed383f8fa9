// The OCSP client on the openssl-made answers of the fixtures: results per
// certificate, the nonce check, where the responder certificate comes from,
// replies that are errors or no answers, request preconditions, the default
// CertID digest and the client manager.
#include <gtest/gtest.h>

#include "asn1/oid_tables.h"
#include "ocsp_test_support.h"
#include "pki/ocsp/ocsp_client.h"

namespace {

using namespace ovik;
using namespace ocsp_test;

// Replies are handed straight to ProcessReply in these tests, so the client turns down whatever
// location it is asked about.
class TestClient : public TElOCSPClient {
public:
  bool SupportsLocation(const std::string&) override { return false; }
};

// Certificates go in by the order of Names, and that order is what the tests index by: the name at
// position 1 here is the one GetCertStatus(1) reports on. The pointer given to Add comes from a
// temporary, so the storage has to manage without it once the statement ends.
std::shared_ptr<TElMemoryCertStorage> Storage(std::initializer_list<const char*> Names) {
  auto storage = std::make_shared<TElMemoryCertStorage>();
  for (const char* name : Names) storage->Add(LoadCert(name).get(), false);
  return storage;
}

// One client with its storages and the server status of its last reply. The storages are held here
// because the client does not keep its certificate storage alive. They are declared before the
// client, so they are destroyed after it.
struct Exchange {
  std::shared_ptr<TElMemoryCertStorage> certs, issuers;
  TestClient client;
  // A marker that none of the replies in these tests carries as a status. If it is still 0xEE
  // after Process, the client wrote no server result, which a start value of 0 could not tell from
  // "successful".
  uint8_t server = 0xEE;

  Exchange(std::initializer_list<const char*> Certs, std::initializer_list<const char*> Issuers = {"ca.pem"})
      : certs(Storage(Certs)), issuers(Storage(Issuers)) {
    client.SetCertStorage(certs);
    client.SetIssuerCertStorage(issuers);
  }
  // The return value is the client's own verdict and server is what the responder said. Both must
  // be looked at: an error reply such as tryLater gives 0 here with server 3.
  int32_t Process(const ByteArray& Reply) { return client.ProcessReply(Reply, server); }
};

std::string Subject(const TElCertificateRef& Cert) {
  // A missing signer turns into a text that fails the comparison readably instead of a null
  // access.
  if (!Cert) return "(none)";
  TElRDNConverter names;
  names.SetSeparator(", ");
  names.SetInsertSeparatorPrefix(false);
  return names.SaveToString(Cert->GetSubjectRDN());
}

TEST(OCSPClient, ReadsEachCertificateOfTheReplyInStorageOrder) {
  const ByteArray reply = ReadFile("rsa_all.der");
  const std::string base64 = Base64Encode(reply);
  // The same reply goes in once as DER and once as its base64 text, and both must give identical
  // results.
  for (const ByteArray& form : {reply, ByteArray(base64.begin(), base64.end())}) {
    // Storage order differs from the order of the single responses.
    Exchange x({"unknown.pem", "revoked.pem", "good.pem"});
    ASSERT_EQ(x.Process(form), 0);
    EXPECT_EQ(x.server, 0);
    EXPECT_EQ(x.client.GetCertStatus(0), csUnknown);
    EXPECT_EQ(x.client.GetCertStatus(1), csRevoked);
    EXPECT_EQ(x.client.GetCertStatus(2), csGood);
    // Indices outside the three stored certificates (0 to 2) give csUnknown instead of failing. A
    // caller therefore can't tell a bad index from a certificate the responder does not know, such
    // as index 0 here.
    EXPECT_EQ(x.client.GetCertStatus(-1), csUnknown);
    EXPECT_EQ(x.client.GetCertStatus(3), csUnknown);
    // The reason and time lists run parallel to the certificate storage, so index 1 is revoked.pem
    // in each of them.
    EXPECT_EQ(x.client.GetRevocationReason()[1], rfKeyCompromise);
    EXPECT_NE(x.client.GetRevocationTime()[1], 0);
    // good.pem was not revoked, and its slot stays 0 instead of taking over the time of its
    // neighbour.
    EXPECT_EQ(x.client.GetRevocationTime()[2], 0);
    // Each entry carries the times of its own single response.
    TElOCSPResponse& r = x.client.GetResponse();
    auto revoked = LoadCert("revoked.pem");
    auto ca = LoadCert("ca.pem");
    // This index counts the single responses inside the reply and has nothing to do with storage
    // index 1. It is checked before use because a negative value means no match.
    const int32_t index = r.FindResponse(revoked.get(), ca.get());
    ASSERT_GE(index, 0);
    EXPECT_EQ(x.client.GetThisUpdate()[1], r.GetResponse(index)->GetThisUpdate());
    EXPECT_EQ(x.client.GetNextUpdate()[1], r.GetResponse(index)->GetNextUpdate());
    EXPECT_EQ(x.client.GetReplyProducedAt(), r.GetProducedAt());
    EXPECT_EQ(x.client.GetReplyCertificates().GetCount(), 1);
    EXPECT_EQ(Subject(x.client.GetSignerCertificate()), "O=Ovik Test, CN=OCSP Responder RSA");
    // The responder is identified by name here: two name parts, O and CN, and hence no key hash.
    EXPECT_EQ(x.client.GetResponderName().GetCount(), 2);
    EXPECT_TRUE(x.client.GetResponderKeyHash().empty());
  }
}

// A reply to a request that carried a nonce must echo that nonce: one with
// another nonce, or with none, may be an old answer replayed. Without a
// nonce sent, either reply is read.
TEST(OCSPClient, RefusesAReplyWithoutTheNonceSent) {
  const ByteArray echoed = LoadResponse("rsa_good_nonce.der")->GetNonce();
  // The table below only means something if one fixture has a nonce and the other has none, so
  // both are established first.
  ASSERT_FALSE(echoed.empty());
  ASSERT_TRUE(LoadResponse("rsa_revoked.der")->GetNonce().empty());
  ByteArray other = echoed;
  // Flipping one bit of the last octet keeps the length and the leading octets equal, so a check
  // of the length or of a prefix alone would not notice the difference.
  other.back() ^= 1;
  struct Case {
    const char* reply;
    const char* cert;
    TElOCSPCertificateStatus status;
    ByteArray nonce;
    int32_t result;
  } cases[] = {{"rsa_good_nonce.der", "good.pem", csGood, {}, 0},
               {"rsa_good_nonce.der", "good.pem", csGood, echoed, 0},
               {"rsa_good_nonce.der", "good.pem", csGood, other, OCSP_RESULT_BAD_RESPONSE_DATA},
               {"rsa_revoked.der", "revoked.pem", csRevoked, {}, 0},
               {"rsa_revoked.der", "revoked.pem", csRevoked, echoed, OCSP_RESULT_BAD_RESPONSE_DATA}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reply) + " " + BinaryToHex(c.nonce));
    Exchange x({c.cert});
    // An empty nonce stands for a request sent without one; the two cases with {} are accepted
    // whether or not the reply has a nonce.
    x.client.SetNonce(c.nonce);
    EXPECT_EQ(x.Process(ReadFile(c.reply)), c.result);
    EXPECT_EQ(x.client.GetCertStatus(0), c.result ? csUnknown : c.status);
    // A refused reply hands out no server result.
    EXPECT_EQ(x.server, c.result ? 0xEE : 0);
    // The reply's nonce can be read even after a refusal, so a caller can see what came back.
    EXPECT_EQ(x.client.GetReplyNonce(), LoadResponse(c.reply)->GetNonce());
  }
}

// A CA certificate with ca.pem's name and resp_rsa's key (its signature is
// never checked: issuers are found by name).
std::shared_ptr<TElMemoryCertStorage> SameNameOtherKey() {
  auto ca = LoadCert("ca.pem"), other = LoadCert("resp_rsa.pem");
  ByteArray name = ca->GetSubjectRDN().SaveToBuffer();
  // The same algorithm identifier, sha256WithRSAEncryption with a NULL parameter, is used inside
  // the signed part and after it, as X.509 wants the two to agree.
  ByteArray algorithm = Seq({Oid("1.2.840.113549.1.1.11"), Tlv(0x05, {})});
  // UTCTime has two-digit years, and 50 to 99 mean 19xx. The pair runs from 2025 to 2049, the last
  // year this form can express.
  ByteArray validity = Seq({Tlv(0x17, {'2', '5', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'}),
                            Tlv(0x17, {'4', '9', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'})});
  // The fields follow the fixed X.509 order: version (2 means v3), serial, algorithm, issuer,
  // validity, subject, key. Using name for both issuer and subject makes the certificate
  // self-issued, and only the key differs from what ca.pem would have.
  ByteArray tbs = Seq({Wrap(0xA0, {Tlv(0x02, {2})}), Tlv(0x02, {0x77}), algorithm, name, validity, name,
                       other->GetPublicKeyInfoBytes()});
  TElX509Certificate cert;
  // The signature is a BIT STRING with no unused bits and a single zero octet, just enough for the
  // structure to parse.
  cert.LoadFromBuffer(Seq({tbs, algorithm, Tlv(0x03, {0, 0})}));
  auto storage = std::make_shared<TElMemoryCertStorage>();
  // cert is a local that dies on return, while the storage goes on to the caller.
  storage->Add(&cert, false);
  return storage;
}

TEST(OCSPClient, AnswersForASameNameIssuerWithAnotherKeyAreSkipped) {
  Exchange x({"good.pem", "revoked.pem"});
  // x takes the new storage as well, so that it stays alive as long as the client that uses it.
  x.issuers = SameNameOtherKey();
  x.client.SetIssuerCertStorage(x.issuers);
  // A CertID holds a hash of the issuer's name and one of its key. The name hash fits this issuer
  // and the key hash does not, so the reply is read but no single response is taken for either
  // certificate.
  ASSERT_EQ(x.Process(ReadFile("rsa_all.der")), 0);
  EXPECT_EQ(x.client.GetCertStatus(0), csUnknown);
  EXPECT_EQ(x.client.GetCertStatus(1), csUnknown);
  // Without an issuer at hand nothing shows that the responder may answer
  // for it: the reply is refused.
  x.client.SetIssuerCertStorage(nullptr);
  EXPECT_EQ(x.Process(ReadFile("rsa_all.der")), OCSP_RESULT_BAD_SIGNATURE);
  EXPECT_EQ(x.client.GetCertStatus(0), csUnknown);
  EXPECT_EQ(x.client.GetCertStatus(1), csUnknown);
}

TEST(OCSPClient, ResponderCertificateFromIssuersOrTheApplication) {
  // This answer carries no certificates; its responder is resp_ed.
  const ByteArray reply = ReadFile("ed25519_good.der");
  {
    // With only ca.pem at hand there is no key to check the signature with, which is reported as a
    // bad signature and leaves no signer.
    Exchange x({"good.pem"});
    EXPECT_EQ(x.Process(reply), OCSP_RESULT_BAD_SIGNATURE);
    EXPECT_EQ(x.client.GetSignerCertificate(), nullptr);
  }
  {
    // The issuer storage also serves as a place to look for the responder, so adding resp_ed.pem
    // there is enough.
    Exchange x({"good.pem"}, {"ca.pem", "resp_ed.pem"});
    EXPECT_EQ(x.Process(reply), 0);
    EXPECT_EQ(Subject(x.client.GetSignerCertificate()), "O=Ovik Test, CN=OCSP Responder Ed25519");
  }
  // The first round supplies the real responder, the second a certificate that does not fit. The
  // event is asked in both, but its answer is still checked and not simply believed.
  for (const char* supplied : {"resp_ed.pem", "resp_rsa.pem"}) {
    Exchange x({"good.pem"});
    bool asked = false;
    x.client.OnCertificateNeededEx = [&](TObject* Sender, TElCertificateLookup& Lookup, TElCertificateRef& Cert) {
      asked = true;
      EXPECT_EQ(Sender, &x.client);
      // Criteria is a bit mask, and exactly one bit is set: the lookup asks for a certificate by
      // subject alone.
      EXPECT_EQ(Lookup.GetCriteria(), 1u << lcSubject);
      Cert = LoadCert(supplied);
    };
    EXPECT_EQ(x.Process(reply), std::string(supplied) == "resp_ed.pem" ? 0 : OCSP_RESULT_BAD_SIGNATURE) << supplied;
    EXPECT_TRUE(asked);
  }
  {
    // The plain event lends its certificate; the client keeps a copy.
    Exchange x({"good.pem"});
    auto lent = LoadCert("resp_ed.pem");
    x.client.OnCertificateNeeded = [&](TObject*, TElX509Certificate*& Cert) { Cert = lent.get(); };
    EXPECT_EQ(x.Process(reply), 0);
    // The lender's certificate goes away before the signer is read, so a client that had stored
    // only the pointer would be reading a dead object in the next line.
    lent.reset();
    EXPECT_EQ(Subject(x.client.GetSignerCertificate()), "O=Ovik Test, CN=OCSP Responder Ed25519");
  }
}

// Builds a complete response around Basic: the status, then in [0] the type identifier and the
// basic response as an OCTET STRING. Status and Type are free, so that a valid body can be paired
// with a wrong one of either.
ByteArray Answer(uint8_t Status, const char* Type, const ByteArray& Basic) {
  return Seq({Tlv(0x0A, {Status}), Wrap(0xA0, {Seq({Oid(Type), Tlv(0x04, Basic)})})});
}

TEST(OCSPClient, ErrorStatusesAndRepliesThatAreNoAnswer) {
  const ByteArray good = ReadFile("rsa_good_nonce.der");
  ByteArray trailing = good;
  trailing.push_back(0);
  const ByteArray basic = ReadFile("basic_rsa_all.der");
  // A well-formed error reply counts as read: result 0, with the status in server. Anything
  // malformed gives OCSP_RESULT_BAD_REPLY and leaves server at 0xEE. "long status" has the value 6
  // like "unauthorized", but in two octets, and is refused for its form.
  struct Case {
    const char* name;
    ByteArray reply;
    int32_t result;
    uint8_t server;
  } cases[] = {
      {"unauthorized", Seq({Tlv(0x0A, {0x06})}), 0, 6},
      {"tryLater", Seq({Tlv(0x0A, {0x03})}), 0, 3},
      {"successful without bytes", Seq({Tlv(0x0A, {0x00})}), OCSP_RESULT_BAD_REPLY, 0xEE},
      {"empty", {}, OCSP_RESULT_BAD_REPLY, 0xEE},
      {"trailing octet", trailing, OCSP_RESULT_BAD_REPLY, 0xEE},
      {"bare basic response", basic, OCSP_RESULT_BAD_REPLY, 0xEE},
      {"other response type", Answer(0x00, "1.3.6.1.5.5.7.48.1.9", basic), OCSP_RESULT_BAD_REPLY, 0xEE},
      {"error status with bytes", Answer(0x01, "1.3.6.1.5.5.7.48.1.1", basic), OCSP_RESULT_BAD_REPLY, 0xEE},
      {"long status", Seq({Tlv(0x0A, {0x00, 0x06})}), OCSP_RESULT_BAD_REPLY, 0xEE},
  };
  for (const Case& c : cases) {
    Exchange x({"good.pem"});
    EXPECT_EQ(x.Process(c.reply), c.result) << c.name;
    EXPECT_EQ(x.server, c.server) << c.name;
    EXPECT_EQ(x.client.GetCertStatus(0), csUnknown) << c.name;
  }
}

TEST(OCSPClient, RequestNeedsCertificatesAndTheirIssuers) {
  auto none = std::make_shared<TElMemoryCertStorage>();
  auto certs = Storage({"good.pem"}), issuers = Storage({"ca.pem"}), strangers = Storage({"resp_ed.pem"});
  struct Case {
    const char* name;
    // A null pointer and an empty storage are separate cases, since both have to end in the same
    // result.
    std::shared_ptr<TElMemoryCertStorage> certs, issuers, signers;
    bool sign;
    int32_t result;
  } cases[] = {
      {"no storage", nullptr, issuers, nullptr, false, OCSP_RESULT_NO_CERTIFICATES},
      {"empty storage", none, issuers, nullptr, false, OCSP_RESULT_NO_CERTIFICATES},
      {"no issuers", certs, nullptr, nullptr, false, OCSP_RESULT_NO_CERTIFICATES},
      {"signing without signers", certs, issuers, none, true, OCSP_RESULT_NO_CERTIFICATES},
      {"issuer missing", certs, strangers, nullptr, false, OCSP_RESULT_ISSUER_NOT_FOUND},
      // Certificates without private keys: the request goes unsigned.
      {"signers without keys", certs, issuers, strangers, true, 0},
  };
  for (const Case& c : cases) {
    TestClient client;
    client.SetCertStorage(c.certs);
    client.SetIssuerCertStorage(c.issuers);
    client.SetSigningCertStorage(c.signers);
    client.SetIncludeSignature(c.sign);
    // Filled beforehand, so that the check for an empty request shows that a failing call clears
    // its output.
    ByteArray request{1, 2, 3};
    EXPECT_EQ(client.CreateRequest(request), c.result) << c.name;
    if (c.result) {
      EXPECT_TRUE(request.empty()) << c.name;
    } else {
      keyfile::DERElement outer;
      ASSERT_TRUE(keyfile::DERReadSingle(request, 0x30, outer)) << c.name;
      keyfile::DERReader parts(outer.Content);
      keyfile::DERElement tbs;
      // A signature would follow the request body as a second element. Reaching the end after one
      // SEQUENCE shows that the request is unsigned.
      EXPECT_TRUE(parts.Expect(0x30, tbs) && parts.AtEnd()) << c.name;
    }
  }
  // A storage that is gone reads as none.
  TestClient client;
  client.SetIssuerCertStorage(issuers);
  {
    // The client takes no share of the storage, so this one is destroyed at the end of the block
    // and the client must notice.
    auto transient = Storage({"good.pem"});
    client.SetCertStorage(transient);
  }
  ByteArray request;
  EXPECT_EQ(client.CreateRequest(request), OCSP_RESULT_NO_CERTIFICATES);
}

TEST(OCSPClient, NewClientsTakeTheDefaultDigest) {
  // The default is shared by the whole process, so it is saved here and put back below; otherwise
  // later tests would build clients with another digest.
  const int32_t saved = GetDefaultOCSPHashAlgorithm();
  EXPECT_EQ(saved, SB_ALGORITHM_DGST_SHA1);
  // A client takes the default when it is constructed. This one is made before the change and must
  // keep SHA-1 although the default moves on.
  TestClient before;
  SetDefaultOCSPHashAlgorithm(SB_ALGORITHM_DGST_SHA256);
  TestClient after;
  // Not a digest: stored, but clients fall back to SHA-1.
  SetDefaultOCSPHashAlgorithm(SB_CERT_ALGORITHM_SHA256_RSA_ENCRYPTION);
  TestClient fallback;
  EXPECT_EQ(GetDefaultOCSPHashAlgorithm(), SB_CERT_ALGORITHM_SHA256_RSA_ENCRYPTION);
  SetDefaultOCSPHashAlgorithm(saved);
  EXPECT_EQ(before.GetHashAlgorithm(), SB_ALGORITHM_DGST_SHA1);
  EXPECT_EQ(after.GetHashAlgorithm(), SB_ALGORITHM_DGST_SHA256);
  EXPECT_EQ(fallback.GetHashAlgorithm(), SB_ALGORITHM_DGST_SHA1);
}

// Supports locations that start with its prefix and stamps its URL on the clients it makes, so a
// test can tell which factory was at work.
class TestFactory : public TElCustomOCSPClientFactory {
public:
  TestFactory(std::string Prefix, std::string Url) : FPrefix(std::move(Prefix)), FUrl(std::move(Url)) {}
  bool SupportsLocation(const std::string& Location) override {
    ++asked;
    // Searching backwards from position 0 can only match at the start. An empty prefix matches
    // there too, which makes such a factory accept any location.
    return Location.rfind(FPrefix, 0) == 0;
  }
  std::unique_ptr<TElOCSPClient> CreateClient(TElX509CertificateValidator*) override {
    // An empty URL gives a factory that claims a location and then creates nothing.
    if (FUrl.empty()) return nullptr;
    auto client = std::make_unique<TestClient>();
    client->SetURL(FUrl);
    return client;
  }
  int asked = 0;

private:
  std::string FPrefix, FUrl;
};

TEST(OCSPClientManager, TheFirstFactoryThatSupportsTheLocationCreates) {
  TElOCSPClientManager manager;
  EXPECT_EQ(manager.FindOCSPClientByLocation("http://ocsp.ovik.dev", nullptr), nullptr);
  TestFactory http("http:", "made by http"), any("", "made by any"), silent("ldap:", "");
  manager.RegisterFactory(&silent);
  manager.RegisterFactory(&http);
  manager.RegisterFactory(&any);
  // Registering http again must not move it behind any: the first lookup would then return "made
  // by any".
  manager.RegisterFactory(&http);
  manager.RegisterFactory(nullptr);
  auto client = manager.FindOCSPClientByLocation("http://ocsp.ovik.dev", nullptr);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->GetURL(), "made by http");
  // Factories are asked in order of registration and the search stops at the first yes, so any is
  // not consulted for this location.
  EXPECT_EQ(http.asked, 1);
  EXPECT_EQ(any.asked, 0);
  EXPECT_EQ(manager.FindOCSPClientByLocation("file:x", nullptr)->GetURL(), "made by any");
  // For "file:x" both silent and http decline, which raises this count to 2, and any accepts.
  EXPECT_EQ(http.asked, 2);
  // The supporting factory decides, even when it makes nothing.
  EXPECT_EQ(manager.FindOCSPClientByLocation("ldap://x", nullptr), nullptr);
  // Still 1 from the "file:x" lookup: after silent has claimed the ldap location, the null it
  // returns does not send the search on.
  EXPECT_EQ(any.asked, 1);
  EXPECT_EQ(GetOCSPClientManager(), GetOCSPClientManager());
}

}  // namespace
