// The chain validator on the test PKI of make_pki.sh: verdicts against
// openssl verify, host matching against openssl x509 -checkhost/-checkip,
// CRL and OCSP checks with known and served material, error codes, the
// cache, the time budget, loops, nested runs and the CA search.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include <unistd.h>

#include "asn1/der_writers.h"
#include "crypto/keyfile/der_reader.h"
#include "support/run_tool.h"
#include "validation_test_support.h"

namespace {

using namespace ovik;
using namespace validation_test;

constexpr TSBCertificateValidityReason B(TSBCertificateValidityReasonElement E) { return ReasonBit(E); }

// Offline, no revocation checks, and Trusted (when given) as the anchors.
void Prepare(TElX509CertificateValidator& X, TElCustomCertStorage* Trusted) {
  if (Trusted) X.AddTrustedCertificates(Trusted);
  X.SetOfflineMode(true);
  X.SetCheckCRL(false);
  X.SetCheckOCSP(false);
}

// A certificate from a PEM file.
std::shared_ptr<TElX509Certificate> PemCert(const std::string& Path) {
  auto c = std::make_shared<TElX509Certificate>();
  c->LoadFromBuffer(PemBody(ReadFile(Path)));
  return c;
}

// Runs the fixture script Script of the data folder into a new folder Dir.
void RunFixtureScript(const std::string& Script, const std::string& Dir) {
  int status = 0;
  const std::string out = test::RunTool("/usr/bin/python3 " + DataPath(Script) + " '" + Dir + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
}

class ValidatorTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterFolderTransports();
    TElX509CertificateValidator::ClearCache();
    GetCRLManager()->GetCache().Clear();
    FolderOCSPClient::Answer().clear();
    FolderCRLRetriever::BeforeFetch() = nullptr;
    trusted.Add(Cert("root").get(), false);
    Prepare(v, &trusted);
  }
  void Run(const std::string& Leaf, std::initializer_list<const char*> Extra = {"int"}) {
    TElMemoryCertStorage additional;
    for (const char* e : Extra) additional.Add(Cert(e).get(), false);
    v.Validate(Cert(Leaf).get(), &additional, false, Moment(), validity, reason);
  }
  bool Logged(const std::string& Text) const {
    const auto& lines = v.GetLogger()->GetLines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(Text) != std::string::npos; });
  }

  TElMemoryCertStorage trusted;
  TElX509CertificateValidator v;
  TSBCertificateValidity validity = cvStorageError;
  TSBCertificateValidityReason reason = 0xFFFFFFFF;
};

struct ChainRow {
  const char* leaf;
  std::vector<const char*> extra;
  bool crl;
  TSBCertificateValidity validity;
  TSBCertificateValidityReason reason;
};

// Each verdict, and whether openssl verify and certtool accept the same chain.
TEST_F(ValidatorTest, ChainVerdictsAgreeWithOpenSSL) {
  const ChainRow rows[] = {
      {"good", {"int"}, false, cvOk, 0},
      {"expired", {"int"}, false, cvInvalid, B(vrExpired)},
      {"notyet", {"int"}, false, cvInvalid, B(vrNotYetValid)},
      {"leaf_nobc", {"nobc"}, false, cvInvalid, B(vrCAUnauthorized)},
      {"leaf_pathlen", {"int", "subint"}, false, cvChainUnvalidated, B(vrCAUnauthorized)},
      {"leaf_nc_ok", {"nc"}, false, cvOk, 0},
      {"leaf_nc_bad", {"nc"}, false, cvInvalid, B(vrCAUnauthorized)},
      {"leaf_cross", {"cross"}, false, cvOk, 0},
      {"leaf_loop", {"loopa", "loopb"}, false, cvChainUnvalidated, B(vrChainLoop)},
      {"leaf_critext", {"int"}, false, cvInvalid, B(vrBadData)},
      {"good", {"int"}, true, cvOk, 0},
      {"crlrevoked", {"int"}, true, cvInvalid, B(vrRevoked)},
  };
  TElCertificateRevocationList intCRL, rootCRL;
  TElMemoryCRLStorage crls;
  crls.Add(CRL("int").get());
  crls.Add(CRL("root").get());
  for (const ChainRow& row : rows) {
    SCOPED_TRACE(std::string(row.leaf) + (row.crl ? " with CRLs" : ""));
    TElX509CertificateValidator::ClearCache();
    TElX509CertificateValidator x;
    x.AddTrustedCertificates(&trusted);
    x.SetOfflineMode(true);
    x.SetCheckCRL(row.crl);
    x.SetCheckOCSP(false);
    if (row.crl) x.AddKnownCRLs(&crls);
    TElMemoryCertStorage additional;
    std::string untrusted;
    for (const char* e : row.extra) {
      additional.Add(Cert(e).get(), false);
      untrusted += " -untrusted " + DataPath(std::string(e) + ".pem");
    }
    x.Validate(Cert(row.leaf).get(), &additional, false, Moment(), validity, reason);
    EXPECT_EQ(validity, row.validity);
    EXPECT_EQ(reason, row.reason);
    std::string cmd = std::string("openssl verify -x509_strict -attime ") + kAtTime + " -CAfile " +
                      DataPath("root.pem") + untrusted +
                      (row.crl ? " -crl_check_all -CRLfile " + DataPath("int.crl") + " -CRLfile " + DataPath("root.crl")
                               : std::string()) +
                      " " + DataPath(std::string(row.leaf) + ".pem") + " >/dev/null 2>&1";
    int status = -1;
    test::RunTool(cmd, &status);
    EXPECT_EQ(validity == cvOk, status == 0) << cmd;
    if (row.crl) continue;
    // certtool checks at the current time, where these verdicts are the same.
    std::string chain = ::testing::TempDir() + "/ovik_validation_chain.pem";
    std::string files = DataPath(std::string(row.leaf) + ".pem");
    for (const char* e : row.extra) files += " " + DataPath(std::string(e) + ".pem");
    test::RunTool("cat " + files + " > " + chain);
    std::string out = test::RunTool("certtool --verify --verify-profile=low --load-ca-certificate " +
                                    DataPath("root.pem") + " --infile " + chain + " 2>/dev/null");
    EXPECT_EQ(validity == cvOk, out.find("Chain verification output: Verified.") != std::string::npos) << out;
  }
}

// ValidateForSSL host and address matching beside openssl x509 -checkhost /
// -checkip (the IDN host is given to openssl in its ASCII form).
TEST_F(ValidatorTest, SSLIdentityAgreesWithOpenSSL) {
  struct Row {
    const char* cert;
    const char* host;  // ours
    const char* peer;  // openssl's form, -checkip when it is an address
    bool ip;
    bool match;
  };
  const Row rows[] = {
      {"wild", "a.wild.ovik.test", "a.wild.ovik.test", false, true},
      {"wild", "A.WILD.OVIK.TEST", "A.WILD.OVIK.TEST", false, true},
      {"wild", "wild.ovik.test", "wild.ovik.test", false, false},
      {"wild", "a.b.wild.ovik.test", "a.b.wild.ovik.test", false, false},
      {"idn", "b\xC3\xBC" "cher.ovik.test", "xn--bcher-kva.ovik.test", false, true},
      {"idn", "bucher.ovik.test", "bucher.ovik.test", false, false},
      {"ip", "192.0.2.7", "192.0.2.7", true, true},
      {"ip", "2001:db8::1", "2001:db8::1", true, true},
      {"ip", "192.0.2.8", "192.0.2.8", true, false},
      {"cnsan", "san.ovik.test", "san.ovik.test", false, true},
      {"cnsan", "cn.ovik.test", "cn.ovik.test", false, false},
      {"cnonly", "only.ovik.test", "only.ovik.test", false, true},
      {"cnonly", "other.ovik.test", "other.ovik.test", false, false},
  };
  TElMemoryCertStorage additional;
  additional.Add(Cert("int").get(), false);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.cert) + " " + row.host);
    v.ValidateForSSL(Cert(row.cert).get(), row.ip ? "" : row.host, row.ip ? row.host : "", 1, &additional, true,
                     Moment(), validity, reason);
    EXPECT_EQ(validity == cvOk, row.match);
    EXPECT_EQ((reason & B(vrIdentityMismatch)) != 0, !row.match);
    std::string out = test::RunTool("openssl x509 -noout -in " + DataPath(std::string(row.cert) + ".pem") +
                                    (row.ip ? " -checkip " : " -checkhost ") + row.peer + " 2>&1");
    EXPECT_EQ(out.find("does match") != std::string::npos, row.match) << out;
  }
}

TEST_F(ValidatorTest, SSLKeyUsageAndEmptyIdentity) {
  TElMemoryCertStorage additional;
  additional.Add(Cert("int").get(), false);
  v.ValidateForSSL(Cert("good").get(), "", "", 1, &additional, true, Moment(), validity, reason);
  EXPECT_EQ(validity, cvInvalid);
  EXPECT_EQ(reason, B(vrIdentityMismatch));
  // A root certificate has neither digitalSignature nor server authentication.
  v.SetSkipSubjectNameIfAltNameExists(true);
  TElX509CertificateValidator x;
  x.ValidateForSSL(Cert("int").get(), "", "", 1, nullptr, true, Moment(), validity, reason);
  EXPECT_EQ(reason, B(vrIdentityMismatch));
}

TEST_F(ValidatorTest, DomainPatternsTakeOneLabel) {
  EXPECT_TRUE(v.DomainMatches("*.example.com", "www.example.com"));
  EXPECT_FALSE(v.DomainMatches("*.example.com", "example.com"));
  EXPECT_FALSE(v.DomainMatches("*.example.com", "a.b.example.com"));
  EXPECT_FALSE(v.DomainMatches("*.example.com", "*.example.com"));
  EXPECT_FALSE(v.DomainMatches("", "example.com"));
  v.GetWildcardDomains().push_back("example.com");
  EXPECT_TRUE(v.DomainMatches("*.example.com", "a.b.example.com"));
}

TEST_F(ValidatorTest, SMIMEIdentity) {
  TElMemoryCertStorage additional;
  additional.Add(Cert("int").get(), false);
  // A subject alternative name without e-mail names passes the identity test
  // and fails on the extended key usage without e-mail protection.
  v.ValidateForSMIME(Cert("good").get(), "someone@ovik.test", &additional, false, Moment(), validity, reason);
  EXPECT_EQ(validity, cvInvalid);
  EXPECT_EQ(reason, B(vrNoKeyUsage));
}

// Known OCSP answers made by openssl ocsp give the status openssl reads from
// them with the responder certificate.
TEST_F(ValidatorTest, KnownOCSPResponsesAgreeWithOpenSSL) {
  struct Row {
    const char* leaf;
    const char* answer;
    const char* signer;
    TSBCertificateValidity validity;
    TSBCertificateValidityReason reason;
    const char* status;  // openssl's word
  };
  const Row rows[] = {
      {"ocspgood", "ocspgood_resp.der", "resp", cvOk, 0, ": good"},
      {"ocsprevoked", "ocsprevoked_resp.der", "resp", cvInvalid, B(vrRevoked), ": revoked"},
      {"ocspgood", "ocspgood_nocheck.der", "resp_nocheck", cvOk, 0, ": good"},
      {"ocspgood", "ocspgood_byca.der", "int", cvOk, 0, ": good"},
      // openssl takes a -VAfile responder as trusted; a known answer whose
      // delegated signer is not made for OCSP signing is not used here.
      {"ocspgood", "ocspgood_noeku.der", nullptr, cvInvalid, B(vrOCSPNotVerified), nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answer);
    TElX509CertificateValidator::ClearCache();
    TElX509CertificateValidator x;
    x.AddTrustedCertificates(&trusted);
    x.SetOfflineMode(true);
    x.SetCheckCRL(false);
    x.AddKnownOCSPResponse(Response(row.answer).get());
    TElMemoryCertStorage additional;
    additional.Add(Cert("int").get(), false);
    x.Validate(Cert(row.leaf).get(), &additional, false, Moment(), validity, reason);
    EXPECT_EQ(validity, row.validity);
    EXPECT_EQ(reason, row.reason);
    EXPECT_EQ(x.GetUsedOCSPResponseCount(), row.signer ? 1 : 0);
    if (!row.signer) continue;
    std::string out = test::RunTool("openssl ocsp -no_nonce -respin " + DataPath(row.answer) + " -VAfile " +
                                    DataPath(std::string(row.signer) + ".pem") + " -issuer " + DataPath("int.pem") +
                                    " -cert " + DataPath(std::string(row.leaf) + ".pem") + " 2>&1");
    EXPECT_NE(out.find(row.status), std::string::npos) << out;
  }
}

// Offline with no source at all: the codes of the missing CRL and OCSP
// answers, and the certificate is refused.
TEST_F(ValidatorTest, OfflineWithoutSources) {
  std::vector<int32_t> codes;
  v.OnCRLError = [&](TObject*, const TElX509Certificate*, const std::string&, TElCustomCRLRetriever*, int32_t c) {
    codes.push_back(c);
  };
  v.OnOCSPError = [&](TObject*, const TElX509Certificate*, const std::string&, TElOCSPClient*, int32_t c) {
    codes.push_back(c);
  };
  v.SetCheckCRL(true);
  Run("good");
  EXPECT_EQ(validity, cvInvalid);
  EXPECT_EQ(reason, B(vrCRLNotVerified));
  EXPECT_EQ(codes, (std::vector<int32_t>{1002, 1004}));
  codes.clear();
  v.SetCheckCRL(false);
  v.SetCheckOCSP(true);
  Run("ocspgood");
  EXPECT_EQ(validity, cvInvalid);
  EXPECT_EQ(reason, B(vrOCSPNotVerified));
  EXPECT_EQ(codes, (std::vector<int32_t>{2002, 2004}));
}

// Answer without the certificates it carries, which lie outside what its
// signature covers.
ByteArray WithoutCertificates(const ByteArray& Answer) {
  using keyfile::DERElement;
  DERElement outer, status, wrapper, bytes, type, octets, basic, e;
  keyfile::DERReadSingle(Answer, 0x30, outer);
  keyfile::DERReader top(outer.Content);
  top.Next(status);
  top.Next(wrapper);
  keyfile::DERReadSingle(wrapper.Content, 0x30, bytes);
  keyfile::DERReader parts(bytes.Content);
  parts.Next(type);
  parts.Next(octets);
  keyfile::DERReadSingle(octets.Content, 0x30, basic);
  ByteArrayList kept;
  for (keyfile::DERReader fields(basic.Content); fields.Next(e);)
    if (e.Tag != 0xA0) kept.push_back(ToByteArray(e.Encoding));
  const ByteArray body = WriteArraySequence({ToByteArray(type.Encoding), WriteOctetString(WriteArraySequence(kept))});
  return WriteArraySequence({ToByteArray(status.Encoding), WriteConstructedFromArray(0xA0, {body})});
}

// A delegated responder that is not made for OCSP signing, or not made by
// the certificate's CA, is refused; the CA's own signature is accepted, also
// when the answer carries no certificate and the CA is known only from the
// certificates given with the one validated.
TEST_F(ValidatorTest, DelegatedOCSPSignerMustBeTheCAsResponder) {
  const std::string bare = ::testing::TempDir() + "ocspgood_byca_bare_" + std::to_string(getpid()) + ".der";
  const ByteArray stripped = WithoutCertificates(ReadData("ocspgood_byca.der"));
  std::ofstream(bare, std::ios::binary)
      .write(reinterpret_cast<const char*>(stripped.data()), std::streamsize(stripped.size()));
  struct Row {
    const char* answer;
    TSBCertificateValidity validity;
    TSBCertificateValidityReason reason;
  };
  const Row rows[] = {
      {"ocspgood_resp.der", cvOk, 0},
      {"ocspgood_byca.der", cvOk, 0},
      {bare.c_str(), cvOk, 0},
      {"ocspgood_noeku.der", cvInvalid, B(vrOCSPNotVerified)},
      {"ocspgood_sibling.der", cvInvalid, B(vrOCSPNotVerified)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answer);
    TElX509CertificateValidator::ClearCache();
    TElX509CertificateValidator x;
    x.AddTrustedCertificates(&trusted);
    x.SetCheckCRL(false);
    x.SetPromoteLongOCSPResponses(true);
    std::vector<int32_t> codes;
    x.OnOCSPError = [&](TObject*, const TElX509Certificate*, const std::string&, TElOCSPClient*, int32_t c) {
      codes.push_back(c);
    };
    FolderOCSPClient::Answer() = row.answer;
    TElMemoryCertStorage additional;
    additional.Add(Cert("int").get(), false);
    additional.Add(Cert("resp_sibling").get(), false);
    x.Validate(Cert("ocspgood").get(), &additional, false, Moment(), validity, reason);
    EXPECT_EQ(validity, row.validity);
    EXPECT_EQ(reason, row.reason);
    if (row.validity != cvOk) {
      EXPECT_EQ(codes, std::vector<int32_t>{2001});
    }
  }
  FolderOCSPClient::Answer().clear();
  std::remove(bare.c_str());
}

// A forged answer "good" for a revoked certificate, from a responder that
// bears the CA's name and key identifier but was certified by another key
// and claims id-pkix-ocsp-nocheck: refused whether known or fetched, by key
// hash or by name, as openssl ocsp refuses it.
TEST_F(ValidatorTest, RogueResponderInTheCAsNameIsRefused) {
  const std::string dir = ::testing::TempDir() + "rogue_ocsp_" + std::to_string(getpid());
  int status = 0;
  std::string out = test::RunTool("mkdir -p '" + dir + "' && sh " + std::string(OVIK_TEST_DATA_DIR) +
                                      "/pki/ocsp/make_rogue_responder.sh " + DataPath("int.pem") + " " +
                                      DataPath("ocsprevoked.pem") + " '" + dir + "' 2>&1",
                                  &status);
  ASSERT_EQ(status, 0) << out;
  for (const char* answer : {"rogue.ocsp.der", "rogue_byname.ocsp.der"}) {
    const std::string path = dir + "/" + answer;
    out = test::RunTool("openssl ocsp -no_nonce -respin '" + path + "' -issuer " + DataPath("int.pem") + " -cert " +
                        DataPath("ocsprevoked.pem") + " -CAfile " + DataPath("root.pem") + " 2>&1");
    EXPECT_NE(out.find("Response Verify Failure"), std::string::npos) << out;
    for (bool fetched : {false, true}) {
      SCOPED_TRACE(std::string(answer) + (fetched ? " fetched" : " known"));
      TElX509CertificateValidator::ClearCache();
      TElX509CertificateValidator x;
      x.AddTrustedCertificates(&trusted);
      x.SetCheckCRL(false);
      x.SetOfflineMode(!fetched);
      x.SetPromoteLongOCSPResponses(true);
      auto response = std::make_unique<TElOCSPResponse>();
      response->Load(ReadFile(path));
      if (fetched) FolderOCSPClient::Answer() = path;
      else x.AddKnownOCSPResponse(response.get());
      TElMemoryCertStorage additional;
      additional.Add(Cert("int").get(), false);
      x.Validate(Cert("ocsprevoked").get(), &additional, false, Moment(), validity, reason);
      FolderOCSPClient::Answer().clear();
      EXPECT_EQ(validity, cvInvalid);
      EXPECT_TRUE(reason & B(vrOCSPNotVerified)) << reason;
    }
  }
  test::RunTool("rm -rf '" + dir + "'");
}

// One CA key under two certificates whose subjects are the same name as
// UTF8String (which issued the leaves) and as PrintableString (the one
// trusted, and the issuer the CRL names): the chain and the CRL are found
// across the string types, as openssl verify -crl_check finds them.
// The fixtures of make_mixed_names.sh in a new folder Dir.
void MakeMixedNames(const std::string& Dir) {
  int status = 0;
  std::string out = test::RunTool("mkdir -p '" + Dir + "' && sh " + DataPath("make_mixed_names.sh") + " '" + Dir +
                                      "' 2>&1",
                                  &status);
  ASSERT_EQ(status, 0) << out;
}

TEST_F(ValidatorTest, NamesOfAnotherStringTypeChainAndFindTheirCRL) {
  const std::string dir = ::testing::TempDir() + "mixed_names_" + std::to_string(getpid());
  ASSERT_NO_FATAL_FAILURE(MakeMixedNames(dir));
  std::string out;
  auto load = [&](const std::string& Name) {
    auto c = std::make_shared<TElX509Certificate>();
    c->LoadFromBuffer(PemBody(ReadFile(dir + "/" + Name)));
    return c;
  };
  TElMemoryCertStorage anchor;
  anchor.Add(load("printable.pem").get(), false);
  TElCertificateRevocationList crl;
  crl.LoadFromBuffer(PemBody(ReadFile(dir + "/mixed.crl")));
  TElMemoryCRLStorage crls;
  crls.Add(&crl);
  const struct {
    const char* leaf;
    TSBCertificateValidity validity;
    TSBCertificateValidityReason reason;
    const char* openssl;
  } rows[] = {{"good.pem", cvOk, 0, ": OK"},
              {"revoked.pem", cvInvalid, B(vrRevoked), "certificate revoked"},
              // Its issuer's name is the anchor's in BMPString: other
              // octets in every entry, so the indexed search must match as
              // text.
              {"bmp.pem", cvOk, 0, ": OK"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.leaf);
    out = test::RunTool("openssl verify -crl_check -CAfile '" + dir + "/printable.pem' -CRLfile '" + dir +
                        "/mixed.crl' '" + dir + "/" + row.leaf + "' 2>&1");
    EXPECT_NE(out.find(row.openssl), std::string::npos) << out;
    TElX509CertificateValidator::ClearCache();
    TElX509CertificateValidator x;
    Prepare(x, &anchor);
    x.SetCheckCRL(true);
    x.AddKnownCRLs(&crls);
    TElMemoryCertStorage none;
    x.Validate(load(row.leaf).get(), &none, false, NowUTC(), validity, reason);
    EXPECT_EQ(validity, row.validity);
    EXPECT_EQ(reason, row.reason);
  }
  // The anchor is found in a storage by the leaf issuer's name however it is
  // written; a certificate whose issuer and subject differ only in string
  // type is self-signed.
  EXPECT_EQ(anchor.IndexOfSubject(load("bmp.pem")->GetIssuerRDN()), 0);
  EXPECT_EQ(anchor.IndexOfSubject(load("bmp_ca.pem")->GetSubjectRDN()), 0);
  auto self = load("selfmixed.pem");
  EXPECT_FALSE(self->GetIssuerRDN().IsEqual(self->GetSubjectRDN()));
  EXPECT_TRUE(self->GetSelfSigned());
  EXPECT_TRUE(self->Validate());
  out = test::RunTool("openssl verify -CAfile '" + dir + "/selfmixed.pem' '" + dir + "/selfmixed.pem' 2>&1");
  EXPECT_NE(out.find(": OK"), std::string::npos) << out;
  test::RunTool("rm -rf '" + dir + "'");
}

// Hands V the CRLs (through CRLs) and the OCSP answers of the files named in Dir.
void GiveRevocationData(TElX509CertificateValidator& V, TElMemoryCRLStorage& CRLs, const std::string& Dir,
                        const std::vector<std::string>& CRLFiles, const std::vector<std::string>& Answers) {
  for (const std::string& f : CRLFiles) {
    TElCertificateRevocationList crl;
    EXPECT_EQ(crl.LoadFromBuffer(ReadFile(Dir + "/" + f)), 0) << f;
    CRLs.Add(&crl);
  }
  V.AddKnownCRLs(&CRLs);
  for (const std::string& a : Answers) {
    auto response = std::make_unique<TElOCSPResponse>();
    response->Load(ReadFile(Dir + "/" + a));
    V.AddKnownOCSPResponse(response.get());
  }
}

// Revocation data the CA signed for a signer it never revoked, refused by
// its dates alone: an OCSP answer whose nextUpdate passed, one 40 days old
// without nextUpdate, one from 10 days ahead, a CRL whose nextUpdate passed
// and one from 10 days ahead, at moment "now" (0) as at the moment given as
// the current time. openssl refuses the same ("Status times invalid", "CRL
// has expired", "CRL is not yet valid"). A revocation dated a day after the
// answer or list that reports it counts at both moments. Of two answers, a
// revocation wins, and otherwise the newer answer counts, in either order.
TEST_F(ValidatorTest, RevocationDataOutOfItsTimeIsRefused) {
  const std::string dir = ::testing::TempDir() + "dated_revocation_" + std::to_string(getpid());
  int status = 0;
  std::string out = test::RunTool("sh " + std::string(OVIK_TEST_DATA_DIR) + "/pki/ocsp/make_dated_revocation.sh '" +
                                      dir + "' 2>&1",
                                  &status);
  ASSERT_EQ(status, 0) << out;
  auto at = [&](const std::string& Name) { return "'" + dir + "/" + Name + "'"; };
  auto load = [&](const std::string& Name) {
    auto c = std::make_shared<TElX509Certificate>();
    c->LoadFromBuffer(PemBody(ReadFile(dir + "/" + Name)));
    return c;
  };
  auto leaf = load("leaf.pem");
  TElMemoryCertStorage anchor;
  anchor.Add(load("ca.pem").get(), false);
  const struct {
    const char* crl;
    std::vector<std::string> ocsp;
    TSBCertificateValidityReason reason;  // none: valid
  } rows[] = {{"fresh.crl", {"fresh.ocsp.der"}, 0},
              {"fresh.crl", {"stale.ocsp.der"}, B(vrOCSPNotVerified)},
              {"fresh.crl", {"old.ocsp.der"}, B(vrOCSPNotVerified)},
              {"fresh.crl", {"future.ocsp.der"}, B(vrOCSPNotVerified)},
              {"expired.crl", {"fresh.ocsp.der"}, B(vrCRLNotVerified)},
              {"future.crl", {"fresh.ocsp.der"}, B(vrCRLNotVerified)},
              {"fresh.crl", {"ahead.ocsp.der"}, B(vrRevoked)},
              {"ahead.crl", {"fresh.ocsp.der"}, B(vrRevoked)},
              {"fresh.crl", {"recent.ocsp.der", "revoked.ocsp.der"}, B(vrRevoked)},
              {"fresh.crl", {"recent.ocsp.der", "unknown.ocsp.der"}, B(vrOCSPNotVerified)},
              {"fresh.crl", {"stale.ocsp.der", "recent.ocsp.der"}, 0}};
  auto one = [](const std::string& Name, std::initializer_list<const char*> Set) {
    return std::any_of(Set.begin(), Set.end(), [&](const char* s) { return Name == s; });
  };
  for (const auto& row : rows) {
    if (row.ocsp.size() == 1) {
      out = test::RunTool("openssl ocsp -no_nonce -status_age 86400 -respin " + at(row.ocsp[0]) + " -issuer " +
                          at("ca.pem") + " -cert " + at("leaf.pem") + " -CAfile " + at("ca.pem") + " 2>&1");
      EXPECT_EQ(out.find("Status times invalid") != std::string::npos,
                one(row.ocsp[0], {"stale.ocsp.der", "old.ocsp.der", "future.ocsp.der"}))
          << row.ocsp[0] << ": " << out;
    }
    out = test::RunTool("openssl crl -inform DER -in " + at(row.crl) + " | cat " + at("ca.pem") +
                        " - > " + at("bundle.pem") + " && openssl verify -crl_check -CAfile " + at("bundle.pem") +
                        " " + at("leaf.pem") + " 2>&1");
    EXPECT_EQ(out.find("CRL has expired") != std::string::npos, one(row.crl, {"expired.crl"})) << row.crl << out;
    EXPECT_EQ(out.find("CRL is not yet valid") != std::string::npos, one(row.crl, {"future.crl"})) << row.crl << out;
    EXPECT_EQ(out.find("certificate revoked") != std::string::npos, one(row.crl, {"ahead.crl"})) << row.crl << out;
    for (bool reversed : {false, true}) {
      if (reversed && row.ocsp.size() == 1) continue;
      for (TDateTime moment : {TDateTime(0), NowUTC()}) {
        std::vector<std::string> answers = row.ocsp;
        if (reversed) std::reverse(answers.begin(), answers.end());
        std::string given;
        for (const std::string& a : answers) given += " " + a;
        SCOPED_TRACE(std::string(row.crl) + given + (moment == 0 ? " now" : " at the current time"));
        TElX509CertificateValidator::ClearCache();
        TElX509CertificateValidator x;
        x.AddTrustedCertificates(&anchor);
        x.SetOfflineMode(true);
        TElMemoryCRLStorage crls;
        GiveRevocationData(x, crls, dir, {row.crl}, answers);
        x.Validate(leaf.get(), nullptr, false, moment, validity, reason);
        EXPECT_EQ(validity, row.reason == 0 ? cvOk : cvInvalid);
        EXPECT_EQ(reason, row.reason);
      }
    }
  }
  // A CRL a handler supplies when none was found is held to the same dates
  // (a CRL alone need not be found: one good source is enough).
  for (const char* name : {"fresh.crl", "expired.crl", "future.crl"}) {
    SCOPED_TRACE(std::string(name) + " supplied");
    TElX509CertificateValidator::ClearCache();
    TElX509CertificateValidator x;
    x.AddTrustedCertificates(&anchor);
    x.SetOfflineMode(true);
    x.SetCheckOCSP(false);
    x.SetMandatoryCRLCheck(false);
    x.SetMandatoryOCSPCheck(false);
    TElCertificateRevocationList crl;
    ASSERT_EQ(crl.LoadFromBuffer(ReadFile(dir + "/" + name)), 0);
    x.OnCRLNeeded = [&](TObject*, const TElX509Certificate*, const TElX509Certificate*, TElMemoryCRLStorage& CRLs) {
      CRLs.Add(&crl);
    };
    x.Validate(leaf.get(), nullptr, false, 0, validity, reason);
    const bool fresh = std::string(name) == "fresh.crl";
    EXPECT_EQ(validity, fresh ? cvOk : cvInvalid);
    // Offline, the distribution point itself was not reached either way.
    EXPECT_EQ(reason, B(vrCRLNotVerified));
  }
  test::RunTool("rm -rf '" + dir + "'");
}

// A delegated responder whose certificate expired 10 days ago answers
// "good" in an answer back-dated to 20 days ago, inside that certificate's
// validity; the same key, certified again, answers now that the CA revoked
// the certificate 5 days ago (make_expired_responder.py). Whoever holds the
// expired key can date an answer as they please: at the present moment the
// back-dated answer clears nothing, supplied or fetched, alone (unproven) or
// beside the current one (revoked), through ovik-probe validate --ocsp as
// well. At a moment inside the old certificate's validity (as a file whose
// time-stamp covers the answer is checked, at the time-stamp's time) it
// speaks as before. openssl ocsp refuses the answer now ("certificate has
// expired") and verifies it at that moment (-attime).
TEST_F(ValidatorTest, AnExpiredRespondersBackDatedAnswerClearsNothing) {
  const std::string dir = ::testing::TempDir() + "expired_responder_" + std::to_string(getpid());
  ASSERT_NO_FATAL_FAILURE(RunFixtureScript("make_expired_responder.py", dir));
  int status = 0;
  std::string out;
  auto at = [&](const std::string& Name) { return "'" + dir + "/" + Name + "'"; };
  auto load = [&](const std::string& Name) { return PemCert(dir + "/" + Name); };
  const TDateTime now = NowUTC(), stamped = now - 15;
  const std::string openssl = "openssl ocsp -no_nonce -respin " + at("old_good.der") + " -issuer " + at("ca.pem") +
                              " -cert " + at("leaf.pem") + " -CAfile " + at("root.pem");
  out = test::RunTool(openssl + " 2>&1");
  EXPECT_NE(out.find("certificate has expired"), std::string::npos) << out;
  const long stampedSeconds = long(std::time(nullptr)) - 15 * 86400;
  out = test::RunTool(openssl + " -attime " + std::to_string(stampedSeconds) + " 2>&1");
  EXPECT_NE(out.find("Response verify OK"), std::string::npos) << out;
  EXPECT_NE(out.find("leaf.pem: good"), std::string::npos) << out;
  TElMemoryCertStorage anchor, known;
  anchor.Add(load("root.pem").get(), false);
  known.Add(load("ca.pem").get(), false);
  auto leaf = load("leaf.pem");
  const struct {
    std::vector<std::string> known;
    const char* fetched;
    TDateTime moment;
    TSBCertificateValidityReason reason;  // none: valid
  } rows[] = {
      {{"old_good.der"}, nullptr, 0, B(vrOCSPNotVerified)},
      {{"old_good.der"}, nullptr, now, B(vrOCSPNotVerified)},
      {{}, "old_good.der", 0, B(vrOCSPNotVerified)},
      {{"old_good.der", "new_revoked.der"}, nullptr, 0, B(vrRevoked)},
      {{"new_revoked.der", "old_good.der"}, nullptr, 0, B(vrRevoked)},
      {{"new_revoked.der"}, nullptr, 0, B(vrRevoked)},
      {{"old_good.der"}, nullptr, stamped, 0},
  };
  for (const auto& row : rows) {
    std::string given;
    for (const std::string& a : row.known) given += " " + a;
    SCOPED_TRACE("known" + given + ", fetched " + (row.fetched ? row.fetched : "nothing") + ", at " +
                 (row.moment == 0 ? std::string("now") : std::to_string(row.moment)));
    TElX509CertificateValidator::ClearCache();
    TElX509CertificateValidator x;
    x.AddTrustedCertificates(&anchor);
    x.AddKnownCertificates(&known);
    x.SetCheckCRL(false);
    x.SetOfflineMode(!row.fetched);
    x.SetPromoteLongOCSPResponses(true);
    TElMemoryCRLStorage crls;
    GiveRevocationData(x, crls, dir, {}, row.known);
    if (row.fetched) FolderOCSPClient::Answer() = dir + "/" + row.fetched;
    x.Validate(leaf.get(), nullptr, false, row.moment, validity, reason);
    FolderOCSPClient::Answer().clear();
    EXPECT_EQ(validity, row.reason == 0 ? cvOk : cvInvalid) << CertificateReasonsToString(reason);
    EXPECT_EQ(reason, row.reason) << CertificateReasonsToString(reason);
  }
  // ovik-probe validate --ocsp, now and at the time-stamp's moment.
  for (const bool stampedMoment : {false, true}) {
    std::string command = std::string(OVIK_PROBE_PATH) + " validate " + at("leaf.pem") + " --trusted " +
                          at("root.pem") + " --known " + at("ca.pem") + " --ocsp " + at("old_good.der") + " --offline";
    if (stampedMoment) {
      const std::time_t t = std::time_t(stampedSeconds);
      char text[32];
      std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", std::gmtime(&t));
      command += std::string(" --moment ") + text;
    }
    out = test::RunTool(command + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(out.substr(0, out.find('\n')), stampedMoment ? "VALID" : "INVALID") << command << "\n" << out;
  }
  test::RunTool("rm -rf '" + dir + "'");
}

// Of several known answers only those whose responder and signature verify
// are ranked: a copy of the CA's answer with one signature bit flipped
// (openssl ocsp: "Response Verify Failure") neither clears nor condemns
// beside a current answer, in either order; alone it leaves the OCSP check
// undone, as before. Supplied beforehand, it no longer stops the fetch of
// the responder's answer.
TEST_F(ValidatorTest, OCSPAnswerThatDoesNotVerifyIsNotRanked) {
  const std::string dir = ::testing::TempDir() + "broken_ocsp_" + std::to_string(getpid());
  const std::string data = std::string(OVIK_TEST_DATA_DIR) + "/pki/ocsp/";
  int status = 0;
  std::string out = test::RunTool("sh '" + data + "make_dated_revocation.sh' '" + dir + "' && cd '" + dir +
                                      "' && for a in fresh revoked; do /usr/bin/python3 '" + data +
                                      "flip_signature_bit.py' $a.ocsp.der $a.flipped.der; done 2>&1",
                                  &status);
  ASSERT_EQ(status, 0) << out;
  for (const char* copy : {"fresh.flipped.der", "revoked.flipped.der"}) {
    out = test::RunTool("cd '" + dir + "' && openssl ocsp -no_nonce -respin " + copy +
                        " -issuer ca.pem -cert leaf.pem -CAfile ca.pem 2>&1");
    EXPECT_NE(out.find("Response Verify Failure"), std::string::npos) << copy << ": " << out;
  }
  auto leaf = std::make_shared<TElX509Certificate>();
  leaf->LoadFromBuffer(PemBody(ReadFile(dir + "/leaf.pem")));
  TElX509Certificate ca;
  ca.LoadFromBuffer(PemBody(ReadFile(dir + "/ca.pem")));
  TElMemoryCertStorage anchor;
  anchor.Add(&ca, false);
  const struct {
    std::vector<std::string> known;
    const char* fetched;
    TSBCertificateValidity validity;
    TSBCertificateValidityReason reason;
  } rows[] = {{{"fresh.ocsp.der", "fresh.flipped.der"}, nullptr, cvOk, 0},
              {{"fresh.ocsp.der", "revoked.flipped.der"}, nullptr, cvOk, 0},
              {{"revoked.ocsp.der", "revoked.flipped.der"}, nullptr, cvInvalid, B(vrRevoked)},
              {{"revoked.ocsp.der", "fresh.flipped.der"}, nullptr, cvInvalid, B(vrRevoked)},
              {{"fresh.flipped.der"}, nullptr, cvInvalid, B(vrOCSPNotVerified)},
              {{"revoked.flipped.der"}, "fresh.ocsp.der", cvOk, 0},
              {{"fresh.flipped.der"}, "revoked.ocsp.der", cvInvalid, B(vrRevoked)}};
  for (const auto& row : rows) {
    for (bool reversed : {false, true}) {
      if (reversed && row.known.size() == 1) continue;
      std::vector<std::string> known = row.known;
      if (reversed) std::reverse(known.begin(), known.end());
      std::string given;
      for (const std::string& k : known) given += " " + k;
      SCOPED_TRACE(given + (row.fetched ? std::string(", fetched ") + row.fetched : std::string()));
      TElX509CertificateValidator::ClearCache();
      TElX509CertificateValidator x;
      x.AddTrustedCertificates(&anchor);
      x.SetCheckCRL(false);
      x.SetOfflineMode(!row.fetched);
      x.SetPromoteLongOCSPResponses(true);
      if (row.fetched) FolderOCSPClient::Answer() = dir + "/" + row.fetched;
      for (const std::string& k : known) {
        auto response = std::make_unique<TElOCSPResponse>();
        response->Load(ReadFile(dir + "/" + k));
        x.AddKnownOCSPResponse(response.get());
      }
      x.Validate(leaf.get(), nullptr, false, 0, validity, reason);
      FolderOCSPClient::Answer().clear();
      EXPECT_EQ(validity, row.validity);
      EXPECT_EQ(reason, row.reason);
    }
  }
  test::RunTool("rm -rf '" + dir + "'");
}

// The CA, its signers and the CRLs of make_delta_crls.sh, made in Dir.
void MakeDeltaCRLs(const std::string& Dir) {
  int status = 0;
  const std::string out = test::RunTool("sh " + DataPath("make_delta_crls.sh") + " '" + Dir + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
}

// CRLs read together for a signer the CA revoked, put on hold or never
// revoked: a delta CRL counts only beside a complete CRL it is based on, a
// CRL of partial scope only for what it covers, and a hold stands until a
// newer CRL or OCSP answer releases it. Each CRL row is put to openssl
// (verify -crl_check -extended_crl -use_deltas) as well; where the verdicts
// part, the row says why. Some rows are run through ovik-probe validate too.
TEST_F(ValidatorTest, DeltaAndPartialCRLsAndReleasedHolds) {
  const std::string dir = ::testing::TempDir() + "delta_crls_" + std::to_string(getpid());
  int status = 0;
  std::string out;
  ASSERT_NO_FATAL_FAILURE(MakeDeltaCRLs(dir));
  auto at = [&](const std::string& Name) { return "'" + dir + "/" + Name + "'"; };
  auto leaf = std::make_shared<TElX509Certificate>();
  leaf->LoadFromBuffer(PemBody(ReadFile(dir + "/leaf.pem")));
  auto ca = std::make_shared<TElX509Certificate>();
  ca->LoadFromBuffer(PemBody(ReadFile(dir + "/ca.pem")));
  TElMemoryCertStorage anchor;
  anchor.Add(ca.get(), false);
  const TSBCertificateValidityReason kUnproven = B(vrCRLNotVerified);
  const struct {
    std::vector<std::string> crls, ocsp;
    TSBCertificateValidityReason reason;  // none: valid
    const char* openssl;                  // openssl's verdict on the CRLs
  } rows[] = {
      {{"clean.crl"}, {}, 0, ": OK"},
      {{"base.crl"}, {}, B(vrRevoked), "certificate revoked"},
      {{"delta.crl"}, {}, kUnproven, "unable to get certificate CRL"},
      {{"base.crl", "delta.crl"}, {}, B(vrRevoked), "certificate revoked"},
      {{"clean.crl", "delta_revokes.crl"}, {}, B(vrRevoked), "certificate revoked"},
      // The CA's own word that the signer is revoked is kept even without
      // the base (the distribution point, offline, was not reached for it);
      // openssl finds no CRL to use.
      {{"delta_revokes.crl"}, {}, B(vrRevoked) | kUnproven, "unable to get certificate CRL"},
      {{"hold.crl"}, {}, B(vrRevoked), "certificate revoked"},
      {{"hold.crl", "delta_lift.crl"}, {}, 0, ": OK"},
      // Based on a CRL numbered 12: the base numbered 10 is too old for it.
      {{"hold.crl", "delta_late.crl"}, {}, B(vrRevoked), "certificate revoked"},
      {{"hold_old.crl", "clean.crl"}, {}, 0, ": OK"},
      {{"clean_old.crl", "hold.crl"}, {}, B(vrRevoked), "certificate revoked"},
      {{"superseded.crl"}, {}, kUnproven, "unable to get certificate CRL"},
      {{"superseded.crl", "base.crl"}, {}, B(vrRevoked), "certificate revoked"},
      {{"reasons_a.crl"}, {}, kUnproven, "unable to get certificate CRL"},
      {{"reasons_a.crl", "reasons_b.crl"}, {}, 0, ": OK"},
      {{"ca_only.crl"}, {}, kUnproven, "different CRL scope"},
      {{"ca_only.crl", "base.crl"}, {}, B(vrRevoked), "certificate revoked"},
      // Entries of an indirect CRL are not told apart by issuer here, so it
      // proves nothing good; openssl reads it.
      {{"indirect.crl"}, {}, kUnproven, ": OK"},
      {{}, {"hold.ocsp.der"}, B(vrRevoked), nullptr},
      {{}, {"hold.ocsp.der", "fresh.ocsp.der"}, 0, nullptr},
      {{}, {"recent.ocsp.der", "holdnew.ocsp.der"}, B(vrRevoked), nullptr},
  };
  // openssl reads the hold answers as such (it ranks no answers).
  for (const char* hold : {"hold.ocsp.der", "holdnew.ocsp.der"}) {
    out = test::RunTool("openssl ocsp -no_nonce -respin " + at(hold) + " -issuer " + at("ca.pem") + " -cert " +
                        at("leaf.pem") + " -CAfile " + at("ca.pem") + " 2>&1");
    EXPECT_NE(out.find("Reason: certificateHold"), std::string::npos) << hold << ": " << out;
  }
  for (const auto& row : rows) {
    for (bool reversed : {false, true}) {
      std::vector<std::string> crls = row.crls, answers = row.ocsp;
      if (reversed && crls.size() + answers.size() == 1) continue;
      if (reversed) std::reverse(crls.begin(), crls.end()), std::reverse(answers.begin(), answers.end());
      std::string given;
      for (const std::string& f : crls) given += " " + f;
      for (const std::string& f : answers) given += " " + f;
      SCOPED_TRACE(given);
      if (row.openssl) {
        std::string pem;
        for (const std::string& f : crls) pem += " && openssl crl -inform DER -in " + at(f) + " >> " + at("given.pem");
        out = test::RunTool(": > " + at("given.pem") + pem + " && openssl verify -crl_check -extended_crl -use_deltas " +
                            "-CAfile " + at("ca.pem") + " -CRLfile " + at("given.pem") + " " + at("leaf.pem") + " 2>&1");
        EXPECT_NE(out.find(row.openssl), std::string::npos) << out;
      }
      TElX509CertificateValidator::ClearCache();
      TElX509CertificateValidator x;
      x.AddTrustedCertificates(&anchor);
      x.SetOfflineMode(true);
      x.SetCheckCRL(!crls.empty());
      x.SetCheckOCSP(!answers.empty());
      TElMemoryCRLStorage known;
      GiveRevocationData(x, known, dir, crls, answers);
      x.Validate(leaf.get(), nullptr, false, 0, validity, reason);
      EXPECT_EQ(validity, row.reason == 0 ? cvOk : cvInvalid);
      EXPECT_EQ(reason, row.reason);
    }
  }
  // A base in one storage and its delta in another are read together, and
  // a delta a handler supplies is not taken for a complete CRL.
  {
    TElX509CertificateValidator::ClearCache();
    TElX509CertificateValidator x;
    x.AddTrustedCertificates(&anchor);
    x.SetOfflineMode(true);
    x.SetCheckOCSP(false);
    TElCertificateRevocationList hold, lift;
    ASSERT_EQ(hold.LoadFromBuffer(ReadFile(dir + "/hold.crl")), 0);
    ASSERT_EQ(lift.LoadFromBuffer(ReadFile(dir + "/delta_lift.crl")), 0);
    TElMemoryCRLStorage first, second;
    first.Add(&hold);
    second.Add(&lift);
    x.AddKnownCRLs(&first);
    x.AddKnownCRLs(&second);
    x.Validate(leaf.get(), nullptr, false, 0, validity, reason);
    EXPECT_EQ(validity, cvOk);
    EXPECT_EQ(reason, 0u);
  }
  {
    TElX509CertificateValidator::ClearCache();
    TElX509CertificateValidator x;
    x.AddTrustedCertificates(&anchor);
    x.SetOfflineMode(true);
    x.SetCheckOCSP(false);
    x.SetMandatoryCRLCheck(false);
    x.SetMandatoryOCSPCheck(false);
    TElCertificateRevocationList delta;
    ASSERT_EQ(delta.LoadFromBuffer(ReadFile(dir + "/delta.crl")), 0);
    x.OnCRLNeeded = [&](TObject*, const TElX509Certificate*, const TElX509Certificate*, TElMemoryCRLStorage& CRLs) {
      CRLs.Add(&delta);
    };
    x.Validate(leaf.get(), nullptr, false, 0, validity, reason);
    EXPECT_EQ(validity, cvInvalid);
    EXPECT_EQ(reason, kUnproven);
  }
  // The same from the command line, for CRLs given and for the CRL fetched
  // from the signer's distribution point (served from a folder as ca.crl);
  // a delta given stands beside the base fetched.
  const std::string probe = std::string(OVIK_PROBE_PATH) + " validate '" + dir + "/leaf.pem' --trusted '" + dir +
                            "/ca.pem' --ocsp '" + dir + "/fresh.ocsp.der'";
  const struct {
    std::vector<std::string> given;
    const char* fetched;  // served as the distribution point's ca.crl
    const char* verdict;
  } probeRows[] = {{{"clean.crl"}, nullptr, "VALID"},
                   {{"base.crl", "delta.crl"}, nullptr, "INVALID"},
                   {{"delta.crl", "base.crl"}, nullptr, "INVALID"},
                   {{"delta.crl"}, nullptr, "INVALID"},
                   {{"hold.crl", "delta_lift.crl"}, nullptr, "VALID"},
                   {{"superseded.crl"}, nullptr, "INVALID"},
                   {{}, "clean.crl", "VALID"},
                   {{}, "delta.crl", "INVALID"},
                   {{}, "superseded.crl", "INVALID"},
                   {{}, "ca_only.crl", "INVALID"},
                   {{"delta_lift.crl"}, "hold.crl", "VALID"},
                   {{"delta.crl"}, "base.crl", "INVALID"}};
  for (const auto& row : probeRows) {
    std::string command = probe;
    for (const std::string& f : row.given) command += " --crl '" + dir + "/" + f + "'";
    if (row.fetched) {
      test::RunTool("rm -rf '" + dir + "/served' && mkdir '" + dir + "/served' && cp '" + dir + "/" + row.fetched +
                    "' '" + dir + "/served/ca.crl'");
      command += " --fetch-dir '" + dir + "/served'";
    } else {
      command += " --offline";
    }
    SCOPED_TRACE(command);
    out = test::RunTool(command + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(out.substr(0, out.find('\n')), row.verdict) << out;
  }
  test::RunTool("rm -rf '" + dir + "'");
}

// A retriever that hands over the bytes of one CRL, wherever it is sent.
class OneCRLRetriever : public TElCustomCRLRetriever {
public:
  explicit OneCRLRetriever(ByteArray Data) : FData(std::move(Data)) {}
  bool Supports(TSBGeneralName, const std::string&) override { return true; }
  std::unique_ptr<TElAbstractCRL> GetCRL(const TElX509Certificate*, const TElX509Certificate*, TSBGeneralName,
                                         const std::string&) override {
    auto crl = std::make_unique<TElCertificateRevocationList>();
    if (crl->LoadFromBuffer(FData) != 0) return nullptr;
    return crl;
  }

private:
  ByteArray FData;
};

// What a validation that reads CRLs comes to: valid, revoked, or unproven
// (invalid for want of a CRL that verifies and speaks for the certificate).
enum Verdict { kValid, kRevoked, kUnproven };

void ExpectVerdict(Verdict Expected, TSBCertificateValidity Validity, TSBCertificateValidityReason Reason) {
  EXPECT_EQ(Validity, Expected == kValid ? cvOk : cvInvalid) << CertificateReasonsToString(Reason);
  EXPECT_EQ((Reason & B(vrRevoked)) != 0, Expected == kRevoked) << CertificateReasonsToString(Reason);
  if (Expected == kUnproven) {
    EXPECT_EQ(Reason, B(vrCRLNotVerified)) << CertificateReasonsToString(Reason);
  }
}

// The fixtures of make_lookalike_crls.py in a new folder Dir.
void MakeLookalikeCRLs(const std::string& Dir) { RunFixtureScript("make_lookalike_crls.py", Dir); }

// The routes a CRL takes into the validator.
enum CRLRoute { kSupplied, kFetched, kEvent };
const char* RouteName(CRLRoute Route) {
  return Route == kSupplied ? "supplied" : Route == kFetched ? "fetched" : "handed over";
}

// Validates Cert offline, without OCSP, under Anchors with Known as further
// certificates, CRLs given by Route: supplied in a storage; fetched (the
// last served at the distribution point, the others in the CRL cache as if
// fetched before); or handed over by OnCRLNeeded, which is asked only when
// nothing else was found and so with the mandatory checks off.
void ValidateWithCRLs(const TElX509Certificate& Cert, TElMemoryCertStorage& Anchors, TElMemoryCertStorage& Known,
                      const std::vector<const TElCertificateRevocationList*>& CRLs, CRLRoute Route,
                      TSBCertificateValidity& Validity, TSBCertificateValidityReason& Reason) {
  TElX509CertificateValidator::ClearCache();
  GetCRLManager()->GetCache().Clear();
  TElX509CertificateValidator x;
  x.AddTrustedCertificates(&Anchors);
  x.AddKnownCertificates(&Known);
  x.SetOfflineMode(true);
  x.SetCheckOCSP(false);
  TElMemoryCRLStorage supplied;
  if (Route == kSupplied) {
    for (const auto* c : CRLs) supplied.Add(c);
    x.AddKnownCRLs(&supplied);
  } else if (Route == kFetched) {
    for (size_t i = 0; i + 1 < CRLs.size(); ++i) GetCRLManager()->GetCache().Add(CRLs[i]);
    const ByteArray served = CRLs.back()->GetCRLBinary();
    x.OnBeforeCRLRetrieverUse = [served](TObject*, const TElX509Certificate*, const TElX509Certificate*,
                                         TSBGeneralName, const std::string&,
                                         std::unique_ptr<TElCustomCRLRetriever>& Retriever) {
      Retriever = std::make_unique<OneCRLRetriever>(served);
    };
  } else {
    x.SetMandatoryCRLCheck(false);
    x.SetMandatoryOCSPCheck(false);
    x.OnCRLNeeded = [&](TObject*, const TElX509Certificate*, const TElX509Certificate*, TElMemoryCRLStorage& Given) {
      for (const auto* c : CRLs) Given.Add(c);
    };
  }
  x.Validate(&Cert, nullptr, false, 0, Validity, Reason);
  GetCRLManager()->GetCache().Clear();
}

// One CRL at a time for a signer the CA revoked (leaf, which every CRL of
// its own scope lists) and one it never revoked (good), both published at
// http://crl.ovik.test/ca.crl, by each route a CRL takes into the
// validator: supplied in a storage, fetched from the signer's distribution
// point, handed over by OnCRLNeeded, and through ovik-probe validate
// (--crl, --fetch-dir). Only a CRL that speaks for the certificate (its
// issuer, the point it is published at, its kind) clears or condemns it;
// the CA's CRL of another partition (named by a full name or relative to
// the CA's name), one with a critical extension nobody reads, and a clean
// CRL of another CA under the same root leave it unproven on every route.
// openssl verify -crl_check gives its verdict on each row.
TEST_F(ValidatorTest, OnlyACRLThatSpeaksForTheCertificateCounts) {
  const std::string dir = ::testing::TempDir() + "crl_scopes_" + std::to_string(getpid());
  int status = 0;
  std::string out;
  ASSERT_NO_FATAL_FAILURE(MakeDeltaCRLs(dir));
  auto at = [&](const std::string& Name) { return "'" + dir + "/" + Name + "'"; };
  auto load = [&](const std::string& Name) {
    auto c = std::make_shared<TElX509Certificate>();
    c->LoadFromBuffer(PemBody(ReadFile(dir + "/" + Name)));
    return c;
  };
  // ca_bmp.pem, the CA's certificate with its name in BMPString, signs
  // bmp_issuer.crl.
  auto ca = load("ca.pem"), caBMP = load("ca_bmp.pem"), otherCA = load("other_ca.pem");
  TElMemoryCertStorage anchor, known;
  anchor.Add(ca.get(), false);
  anchor.Add(caBMP.get(), false);
  known.Add(otherCA.get(), false);
  const struct {
    const char* crl;
    Verdict leaf, good;
    const char *opensslLeaf, *opensslGood;
  } rows[] = {
      {"base.crl", kRevoked, kValid, "certificate revoked", ": OK"},
      {"own_point.crl", kRevoked, kValid, "certificate revoked", ": OK"},
      {"partition.crl", kUnproven, kUnproven, "different CRL scope", "different CRL scope"},
      {"other.crl", kUnproven, kUnproven, "unable to get certificate CRL", "unable to get certificate CRL"},
      {"user_only.crl", kRevoked, kValid, "certificate revoked", ": OK"},
      {"ca_only.crl", kUnproven, kUnproven, "different CRL scope", "different CRL scope"},
      // The CA's indirect CRL: its entry for the signer, which names no
      // other issuer, counts, but it proves nothing good; openssl reads it.
      {"indirect_revokes.crl", kRevoked, kUnproven, "certificate revoked", ": OK"},
      // Another partition named relative to the CA's name.
      {"relative.crl", kUnproven, kUnproven, "different CRL scope", "different CRL scope"},
      {"critical.crl", kUnproven, kUnproven, "unhandled critical CRL extension", "unhandled critical CRL extension"},
      // The CA's own CRL, its issuer the same name written otherwise: its
      // entry for the signer counts.
      {"bmp_issuer.crl", kRevoked, kValid, "certificate revoked", ": OK"},
  };
  for (const auto& row : rows) {
    for (const char* signer : {"leaf.pem", "good.pem"}) {
      const Verdict expected = std::string(signer) == "leaf.pem" ? row.leaf : row.good;
      const char* openssl = std::string(signer) == "leaf.pem" ? row.opensslLeaf : row.opensslGood;
      SCOPED_TRACE(std::string(row.crl) + " for " + signer);
      out = test::RunTool("openssl crl -inform DER -in " + at(row.crl) + " -out " + at("given.pem") +
                          " && openssl verify -crl_check -extended_crl -use_deltas -CAfile " + at("ca.pem") +
                          " -CAfile " + at("ca_bmp.pem") + " -untrusted " + at("other_ca.pem") + " -CRLfile " + at("given.pem") + " " + at(signer) +
                          " 2>&1");
      EXPECT_NE(out.find(openssl), std::string::npos) << out;
      auto cert = load(signer);
      TElCertificateRevocationList crl;
      ASSERT_EQ(crl.LoadFromBuffer(ReadFile(dir + "/" + row.crl)), 0);
      for (CRLRoute route : {kSupplied, kFetched, kEvent}) {
        SCOPED_TRACE(RouteName(route));
        ValidateWithCRLs(*cert, anchor, known, {&crl}, route, validity, reason);
        ExpectVerdict(expected, validity, reason);
      }
      // The same from the command line: given, and fetched from the
      // distribution point (served from a folder as ca.crl).
      test::RunTool("rm -rf " + at("served") + " && mkdir " + at("served") + " && cp " + at(row.crl) + " " +
                    at("served/ca.crl"));
      for (const std::string& route : {" --offline --crl " + at(row.crl), " --fetch-dir " + at("served")}) {
        const std::string command = std::string(OVIK_PROBE_PATH) + " validate " + at(signer) + " --trusted " +
                                    at("ca.pem") + " --trusted " + at("ca_bmp.pem") + " --known " +
                                    at("other_ca.pem") + route;
        SCOPED_TRACE(command);
        out = test::RunTool(command + " 2>&1", &status);
        ASSERT_EQ(status, 0) << out;
        EXPECT_EQ(out.substr(0, out.find('\n')), expected == kValid ? "VALID" : "INVALID") << out;
        const std::string reasons = out.substr(out.find('\n') + 1);
        EXPECT_EQ(reasons.find("revoked") != std::string::npos, expected == kRevoked) << out;
      }
    }
  }
  test::RunTool("rm -rf '" + dir + "'");
}

// Pairs of names from make_name_pairs.py: a certificate names the first as
// its issuer, a trusted CA has the second as its subject. The chain builds
// exactly when IsSameName takes the two for one name; openssl verify gives
// its verdict on each pair.
TEST_F(ValidatorTest, ChainsBuildOnlyBetweenTheSameNames) {
  const std::string dir = ::testing::TempDir() + "name_pairs_" + std::to_string(getpid());
  int status = 0;
  std::string out = test::RunTool("/usr/bin/python3 " + DataPath("make_name_pairs.py") + " '" + dir + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  auto load = [&](const std::string& Name) { return PemCert(dir + "/" + Name); };
  const struct {
    const char* pair;
    bool same;
    bool openssl;  // where it differs from same, why
  } rows[] = {
      {"same", true, true},
      {"case", true, true},
      {"inner_spaces", true, true},
      {"outer_spaces", true, true},
      {"printable", true, true},
      {"bmp", true, true},
      {"rdn_order", false, false},
      {"multi_split", false, false},
      {"other_value", false, false},
      {"extra_rdn", false, false},
      // openssl folds the letter case of ASCII text only; string preparation
      // (RFC 4518) folds every letter.
      {"accented", true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pair);
    const std::string pair = row.pair;
    auto ca = load(pair + "_ca.pem"), leaf = load(pair + "_leaf.pem");
    EXPECT_EQ(IsSameName(leaf->GetIssuerRDN(), ca->GetSubjectRDN()), row.same);
    EXPECT_EQ(IsSameName(ca->GetSubjectRDN(), leaf->GetIssuerRDN()), row.same);
    TElX509CertificateValidator::ClearCache();
    TElMemoryCertStorage anchor;
    anchor.Add(ca.get(), false);
    TElX509CertificateValidator x;
    Prepare(x, &anchor);
    x.Validate(leaf.get(), nullptr, false, 0, validity, reason);
    EXPECT_EQ(validity == cvOk, row.same) << CertificateReasonsToString(reason);
    out = test::RunTool("openssl verify -CAfile '" + dir + "/" + pair + "_ca.pem' '" + dir + "/" + pair +
                            "_leaf.pem' 2>&1",
                        &status);
    EXPECT_EQ(status == 0, row.openssl) << out;
  }
  test::RunTool("rm -rf '" + dir + "'");
}

// The differential table of CRLs for a CA ("O=Ovik Org, CN=Ovik Int") and
// CAs that look like it (make_lookalike_crls.py): its name with the parts
// reversed or in one multi-valued part, under the same root; its very name
// with another key under the same root (once with the name in another
// string type than its CRLs give) and under a second trusted root.
// Each row is run for the signer the CA revoked (arev) and one it never
// revoked (agood), by each route a CRL takes into the validator (supplied in
// a storage, fetched from the distribution point, handed over by
// OnCRLNeeded) and by ovik-probe validate --crl, and put to openssl verify
// -crl_check -extended_crl with the same CRLs; where the verdicts part, the
// row says why.
TEST_F(ValidatorTest, LookAlikeCAsCRLsNeitherClearNorCondemn) {
  const std::string dir = ::testing::TempDir() + "lookalike_crls_" + std::to_string(getpid());
  ASSERT_NO_FATAL_FAILURE(MakeLookalikeCRLs(dir));
  int status = 0;
  std::string out;
  auto at = [&](const std::string& Name) { return "'" + dir + "/" + Name + "'"; };
  auto load = [&](const std::string& Name) { return PemCert(dir + "/" + Name); };
  const std::vector<std::string> lookalikes = {"la_reversed", "la_multi", "la_samename", "la_otherroot",
                                               "la_printable"};
  TElMemoryCertStorage anchors, known;
  anchors.Add(load("root.pem").get(), false);
  anchors.Add(load("root2.pem").get(), false);
  known.Add(load("inta.pem").get(), false);
  std::string knownArgs = " --known " + at("inta.pem"), untrusted = at("inta.pem");
  for (const std::string& la : lookalikes) {
    known.Add(load(la + ".pem").get(), false);
    knownArgs += " --known " + at(la + ".pem");
    untrusted += " " + at(la + ".pem");
  }
  test::RunTool("cat " + at("root.pem") + " " + at("root2.pem") + " > " + at("anchors.pem") + " && cat " + untrusted +
                " > " + at("untrusted.pem"));
  // A CAdES signature of each signer, for ovik-probe cades check.
  for (const char* signer : {"arev", "agood"}) {
    out = test::RunTool("printf 'signed text' > " + at("doc.txt") + " && openssl cms -sign -cades -binary -nodetach -in " +
                            at("doc.txt") + " -signer " + at(std::string(signer) + ".pem") + " -inkey " +
                            at("signer.key") + " -outform DER -out " + at(std::string(signer) + ".p7s") + " 2>&1",
                        &status);
    ASSERT_EQ(status, 0) << out;
  }
  struct Row {
    std::vector<std::string> crls;
    Verdict arev, agood;
    std::string opensslRev, opensslGood;
    // The fetched route serves the last CRL at the distribution point and
    // holds the others in the CRL cache, as if fetched before; a CRL there
    // that verifies and covers the certificate spares the download.
    bool fetchedDiffers = false;
    Verdict fetchedRev = kValid;
    // openssl takes the first certificate of the CRL issuer's name among the
    // untrusted ones for a CRL's signer: the row's look-alike is offered first.
    std::string opensslFirst = {};
  };
  std::vector<Row> rows;
  const std::string kRevokedText = "certificate revoked", kOK = ": OK", kNoCRL = "unable to get certificate CRL",
                    kSignature = "CRL signature failure";
  for (const std::string& la : lookalikes) {
    // Another CA's name, or its very name under another anchor: its CRLs
    // speak for nothing of this CA's. openssl walks the path of the one
    // under the other root and refuses it.
    const bool same = la == "la_samename" || la == "la_printable";
    const std::string refused = la == "la_otherroot" ? "CRL path validation error" : kNoCRL;
    const size_t first = rows.size();
    if (same) {
      // The very name under the very root is one CA to a relying party
      // (RFC 5280 6.3.3 (f)): its CRLs, alone, clear and condemn as
      // openssl's do, whatever string type its certificate gives the name.
      rows.push_back({{la + "_equal.crl"}, kValid, kValid, kOK, kOK});
      rows.push_back({{la + "_condemns.crl"}, kRevoked, kRevoked, kRevokedText, kRevokedText});
    } else {
      rows.push_back({{la + "_equal.crl"}, kUnproven, kUnproven, refused, refused});
      rows.push_back({{la + "_condemns.crl"}, kUnproven, kUnproven, refused, refused});
    }
    // Beside the CA's own revoking CRL, newer or of the same date, in either
    // order: the CA's entry stands, whatever a look-alike says.
    for (const char* kind : {"_newer.crl", "_equal.crl"}) {
      rows.push_back({{"inta.crl", la + kind}, kRevoked, kValid, kRevokedText, kOK});
      Row reversed{{la + kind, "inta.crl"}, kRevoked, kValid, kRevokedText, kOK};
      // The cached CRL of the very name under the very root covers the
      // certificate, so the CA's own CRL is not downloaded beside it.
      if (same) reversed.fetchedDiffers = true, reversed.fetchedRev = kValid;
      rows.push_back(reversed);
    }
    for (size_t r = first; r < rows.size(); ++r) rows[r].opensslFirst = la;
  }
  // A copy of the CA's revoking CRL with its signature kept and its body
  // edited (a later lastUpdate, arev's entry gone) verifies in no order and
  // hides nothing. openssl takes the newest CRL before it checks any
  // signature and gives up on the copy; here every CRL is verified first.
  rows.push_back({{"inta.crl", "inta_forged.crl"}, kRevoked, kValid, kSignature, kSignature});
  rows.push_back({{"inta_forged.crl", "inta.crl"}, kRevoked, kValid, kSignature, kSignature});
  rows.push_back({{"inta_forged.crl"}, kUnproven, kUnproven, kSignature, kSignature});
  // The CA's own CRL, its issuer written in other letter case, spacing or
  // string type.
  for (const char* crl : {"inta_upper.crl", "inta_spaces.crl", "inta_printable.crl"})
    rows.push_back({{crl}, kRevoked, kValid, kRevokedText, kOK});
  // An entry with a critical extension nobody reads: the CRL speaks for no
  // certificate.
  rows.push_back({{"inta_critentry.crl"}, kUnproven, kUnproven, "unhandled critical CRL extension",
                  "unhandled critical CRL extension"});
  // Indirect CRLs: the entries after one naming another CA as their issuer
  // are that CA's. An indirect CRL proves nothing good here, where openssl
  // takes it for complete.
  rows.push_back({{"inta_indirect.crl"}, kUnproven, kUnproven, kOK, kOK});
  rows.push_back({{"inta_indirect_back.crl"}, kRevoked, kUnproven, kRevokedText, kOK});
  // Entries under a certificateIssuer that names no directory name (RFC
  // 5280 5.3.3 allows the issuer's alternative names) belong to an issuer
  // that cannot be told: the CRL speaks for no certificate. openssl matches
  // directory names only and so reads arev's entry as another issuer's.
  rows.push_back({{"inta_uri_issuer.crl"}, kUnproven, kUnproven, kOK, kOK});
  // The same with a certificateIssuer that names nothing at all.
  rows.push_back({{"inta_empty_issuer.crl"}, kUnproven, kUnproven, kOK, kOK});
  // A certificateIssuer that gives the CA's directory name beside a URI
  // names the CA: its entries are the CA's.
  rows.push_back({{"inta_dir_uri_issuer.crl"}, kRevoked, kValid, kRevokedText, kOK});

  for (const auto& row : rows) {
    std::string crlArgs, opensslArgs;
    for (const std::string& c : row.crls) {
      crlArgs += " --crl " + at(c);
      test::RunTool("openssl crl -inform DER -in " + at(c) + " -out " + at(c + ".pem"));
      opensslArgs += " -CRLfile " + at(c + ".pem");
    }
    for (const char* signer : {"arev", "agood"}) {
      const bool rev = std::string(signer) == "arev";
      SCOPED_TRACE(crlArgs + " for " + signer);
      const std::string offeredFirst = row.opensslFirst.empty() ? "" : " -untrusted " + at(row.opensslFirst + ".pem");
      out = test::RunTool("openssl verify -crl_check -extended_crl -CAfile " + at("anchors.pem") + offeredFirst +
                          " -untrusted " + at("untrusted.pem") + opensslArgs + " " + at(std::string(signer) + ".pem") +
                          " 2>&1");
      EXPECT_NE(out.find(rev ? row.opensslRev : row.opensslGood), std::string::npos) << out;
      auto cert = load(std::string(signer) + ".pem");
      std::vector<std::unique_ptr<TElCertificateRevocationList>> crls;
      for (const std::string& c : row.crls) {
        crls.push_back(std::make_unique<TElCertificateRevocationList>());
        ASSERT_EQ(crls.back()->LoadFromBuffer(ReadFile(dir + "/" + c)), 0);
      }
      std::vector<const TElCertificateRevocationList*> given;
      for (const auto& c : crls) given.push_back(c.get());
      for (CRLRoute route : {kSupplied, kFetched, kEvent}) {
        SCOPED_TRACE(RouteName(route));
        Verdict expected = rev ? row.arev : row.agood;
        if (route == kFetched && row.fetchedDiffers && rev) expected = row.fetchedRev;
        ValidateWithCRLs(*cert, anchors, known, given, route, validity, reason);
        ExpectVerdict(expected, validity, reason);
      }
      // The same given to ovik-probe validate.
      const Verdict expected = rev ? row.arev : row.agood;
      const std::string command = std::string(OVIK_PROBE_PATH) + " validate " + at(std::string(signer) + ".pem") +
                                  " --trusted " + at("root.pem") + " --trusted " + at("root2.pem") + knownArgs +
                                  " --offline" + crlArgs;
      out = test::RunTool(command + " 2>&1", &status);
      ASSERT_EQ(status, 0) << out;
      EXPECT_EQ(out.substr(0, out.find('\n')), expected == kValid ? "VALID" : "INVALID") << command << "\n" << out;
      EXPECT_EQ(out.substr(out.find('\n') + 1).find("revoked") != std::string::npos, expected == kRevoked) << out;
      // And to ovik-probe cades check, over a signature of the signer.
      const std::string check = std::string(OVIK_PROBE_PATH) + " cades check " + at(std::string(signer) + ".p7s") +
                                " --trust " + at("root.pem") + " --trust " + at("root2.pem") + knownArgs + crlArgs +
                                " --offline --legacy-order no";
      out = test::RunTool(check + " 2>&1", &status);
      EXPECT_EQ(out.substr(0, 2), expected == kValid ? "0\n" : "1\n") << check << "\n" << out;
    }
  }
  test::RunTool("rm -rf '" + dir + "'");
}

// Certificates whose CRL distribution point is a directory name, and CRLs
// whose issuing distribution point names it (make_dp_names.py). The point
// names are names: another letter case or string type names the same point,
// other RDN order or grouping another one, whose CRL neither clears nor
// condemns, alone or beside the point's own CRL (a newer CRL of another
// point is no newer CRL of this one), and a delta CRL speaks for the
// certificate beside its base where it names the point as a name. openssl
// verify gives its verdict on each row.
TEST_F(ValidatorTest, DistributionPointNamesAreComparedAsNames) {
  const std::string dir = ::testing::TempDir() + "dp_names_" + std::to_string(getpid());
  int status = 0;
  std::string out =
      test::RunTool("/usr/bin/python3 " + DataPath("make_dp_names.py") + " '" + dir + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  auto at = [&](const std::string& Name) { return "'" + dir + "/" + Name + "'"; };
  TElMemoryCertStorage anchors, known;
  anchors.Add(PemCert(dir + "/root.pem").get(), false);
  const std::string revoked = "certificate revoked", ok = ": OK", scope = "different CRL scope";
  const struct {
    std::vector<std::string> crls;
    Verdict arev, agood;
    std::string opensslRev, opensslGood;
    // Fetched, the base in the CRL cache covers the certificate: the delta
    // served at the point is not downloaded beside it.
    bool fetchedBaseOnly = false;
  } rows[] = {
      {{"dp_equal.crl"}, kRevoked, kValid, revoked, ok},
      {{"dp_upper.crl"}, kRevoked, kValid, revoked, ok},
      {{"dp_printable.crl"}, kRevoked, kValid, revoked, ok},
      {{"dp_reversed.crl"}, kUnproven, kUnproven, scope, scope},
      {{"dp_multi.crl"}, kUnproven, kUnproven, scope, scope},
      {{"dp_reversed_newer.crl"}, kUnproven, kUnproven, scope, scope},
      {{"dp_equal.crl", "dp_reversed_newer.crl"}, kRevoked, kValid, revoked, ok},
      {{"dp_reversed_newer.crl", "dp_equal.crl"}, kRevoked, kValid, revoked, ok},
      // A delta CRL on the point's base, naming the point or another one.
      {{"dp_base.crl", "dp_delta_printable.crl"}, kRevoked, kValid, revoked, ok, true},
      {{"dp_base.crl", "dp_delta_reversed.crl"}, kValid, kValid, ok, ok},
  };
  for (const auto& row : rows) {
    std::string crlArgs, opensslArgs;
    std::vector<std::unique_ptr<TElCertificateRevocationList>> crls;
    for (const std::string& c : row.crls) {
      crlArgs += " --crl " + at(c);
      test::RunTool("openssl crl -inform DER -in " + at(c) + " -out " + at(c + ".pem"));
      opensslArgs += " -CRLfile " + at(c + ".pem");
      crls.push_back(std::make_unique<TElCertificateRevocationList>());
      ASSERT_EQ(crls.back()->LoadFromBuffer(ReadFile(dir + "/" + c)), 0);
    }
    std::vector<const TElCertificateRevocationList*> given;
    for (const auto& c : crls) given.push_back(c.get());
    for (const char* signer : {"arev", "agood"}) {
      const bool rev = std::string(signer) == "arev";
      const Verdict expected = rev ? row.arev : row.agood;
      SCOPED_TRACE(crlArgs + " for " + signer);
      out = test::RunTool("openssl verify -crl_check -use_deltas -CAfile " + at("root.pem") + opensslArgs + " " +
                          at(std::string(signer) + ".pem") + " 2>&1");
      EXPECT_NE(out.find(rev ? row.opensslRev : row.opensslGood), std::string::npos) << out;
      auto cert = PemCert(dir + "/" + signer + ".pem");
      TSBCertificateValidity validity;
      TSBCertificateValidityReason reason;
      for (CRLRoute route : {kSupplied, kFetched, kEvent}) {
        SCOPED_TRACE(RouteName(route));
        ValidateWithCRLs(*cert, anchors, known, given, route, validity, reason);
        ExpectVerdict(route == kFetched && row.fetchedBaseOnly ? kValid : expected, validity, reason);
      }
      const std::string command = std::string(OVIK_PROBE_PATH) + " validate " + at(std::string(signer) + ".pem") +
                                  " --trusted " + at("root.pem") + " --offline" + crlArgs;
      out = test::RunTool(command + " 2>&1", &status);
      ASSERT_EQ(status, 0) << out;
      EXPECT_EQ(out.substr(0, out.find('\n')), expected == kValid ? "VALID" : "INVALID") << command << "\n" << out;
      EXPECT_EQ(out.substr(out.find('\n') + 1).find("revoked") != std::string::npos, expected == kRevoked) << out;
    }
  }
  test::RunTool("rm -rf '" + dir + "'");
}

// A certificate's point named relative to its CRL issuer is read as an
// empty directory name: no CRL names it, so none of these speaks for it. An
// empty directory name in a CRL's point names no point either (openssl:
// "different CRL scope"). The two CRLs naming Part1 itself are genuine, and
// openssl takes them (revoked / OK); here they are left unused, which costs
// the certificate its proof and no more.
TEST_F(ValidatorTest, APointNamedRelativeToItsIssuerIsNamedByNoCRL) {
  const std::string dir = ::testing::TempDir() + "dp_relative_" + std::to_string(getpid());
  int status = 0;
  std::string out =
      test::RunTool("/usr/bin/python3 " + DataPath("make_dp_relative.py") + " '" + dir + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  TElMemoryCertStorage anchors, known;
  anchors.Add(PemCert(dir + "/root.pem").get(), false);
  const struct {
    const char* crl;
    const char* openssl;  // openssl verify's answer for arev
  } rows[] = {
      {"empty_dn_clean.crl", "different CRL scope"},
      {"empty_dn_revokes.crl", "different CRL scope"},
      {"rel_part1.crl", "certificate revoked"},
      {"full_part1.crl", "certificate revoked"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.crl);
    const std::string crl = dir + "/" + row.crl;
    test::RunTool("openssl crl -inform DER -in '" + crl + "' -out '" + crl + ".pem'");
    out = test::RunTool("openssl verify -crl_check -CAfile '" + dir + "/root.pem' -CRLfile '" + crl + ".pem' '" +
                        dir + "/arev.pem' 2>&1");
    EXPECT_NE(out.find(row.openssl), std::string::npos) << out;
    TElCertificateRevocationList list;
    ASSERT_EQ(list.LoadFromBuffer(ReadFile(crl)), 0);
    for (const char* signer : {"arev", "agood"}) {
      SCOPED_TRACE(signer);
      auto cert = PemCert(dir + "/" + signer + ".pem");
      TSBCertificateValidity validity;
      TSBCertificateValidityReason reason;
      for (CRLRoute route : {kSupplied, kFetched, kEvent}) {
        SCOPED_TRACE(RouteName(route));
        ValidateWithCRLs(*cert, anchors, known, {&list}, route, validity, reason);
        ExpectVerdict(kUnproven, validity, reason);
      }
    }
  }
  test::RunTool("rm -rf '" + dir + "'");
}

// A responder that refuses SHA-256 identifiers is asked once more with SHA-1.
// A CRL signer of the CA's name with another key counts only when its path
// ends at a trust anchor the certificate's path ends at. Here the CA (inta)
// and its look-alike (la_samename) are both trusted, and the root that
// issued both sits in the system's trusted store: while the validator takes
// the system's trust the root is an anchor they share; told to ignore it,
// each is its own anchor, and the look-alike's CRLs neither clear nor
// condemn. openssl verify gives the same with the root trusted, and with
// only the two trusted (-partial_chain).
TEST_F(ValidatorTest, CRLSignerSharesOnlyAnAnchorTheValidatorTrusts) {
  const std::string dir = ::testing::TempDir() + "system_anchor_" + std::to_string(getpid());
  ASSERT_NO_FATAL_FAILURE(MakeLookalikeCRLs(dir));
  std::string out;
  auto at = [&](const std::string& Name) { return "'" + dir + "/" + Name + "'"; };
  auto load = [&](const std::string& Name) { return PemCert(dir + "/" + Name); };
  auto root = load("root.pem");
  struct Restore {
    ~Restore() {
      SetSystemStorageFactory(nullptr);
      SetUseSharedSystemStorages(true);
    }
  } restore;
  SetUseSharedSystemStorages(false);
  SetSystemStorageFactory([root](const std::vector<std::string>& Names) {
    auto s = std::make_unique<TElMemoryCertStorage>();
    if (std::find(Names.begin(), Names.end(), "Root") != Names.end()) s->Add(root.get(), false);
    return s;
  });
  TElMemoryCertStorage users;
  users.Add(load("inta.pem").get(), false);
  users.Add(load("la_samename.pem").get(), false);
  test::RunTool("cat " + at("inta.pem") + " " + at("la_samename.pem") + " > " + at("users.pem") + " && cat " +
                at("users.pem") + " " + at("root.pem") + " > " + at("all.pem"));
  const struct {
    bool ignoreSystemTrust;
    const char* crl;
    Verdict arev, agood;
    const char *opensslRev, *opensslGood;
  } rows[] = {
      {true, "la_samename_equal.crl", kUnproven, kUnproven, "CRL path validation error", "CRL path validation error"},
      {true, "la_samename_condemns.crl", kUnproven, kUnproven, "CRL path validation error", "CRL path validation error"},
      {true, "inta.crl", kRevoked, kValid, "certificate revoked", ": OK"},
      {false, "la_samename_equal.crl", kValid, kValid, ": OK", ": OK"},
      {false, "la_samename_condemns.crl", kRevoked, kRevoked, "certificate revoked", "certificate revoked"},
  };
  for (const auto& row : rows) {
    test::RunTool("openssl crl -inform DER -in " + at(row.crl) + " -out " + at("given.pem"));
    for (const char* signer : {"arev", "agood"}) {
      const bool rev = std::string(signer) == "arev";
      const Verdict expected = rev ? row.arev : row.agood;
      SCOPED_TRACE(std::string(row.crl) + " for " + signer + (row.ignoreSystemTrust ? ", system trust ignored" : ""));
      out = test::RunTool("openssl verify -crl_check -extended_crl" +
                          std::string(row.ignoreSystemTrust ? " -partial_chain -CAfile " + at("users.pem")
                                                            : " -CAfile " + at("all.pem")) +
                          " -untrusted " + at("la_samename.pem") + " -CRLfile " + at("given.pem") + " " +
                          at(std::string(signer) + ".pem") + " 2>&1");
      EXPECT_NE(out.find(rev ? row.opensslRev : row.opensslGood), std::string::npos) << out;
      TElX509CertificateValidator::ClearCache();
      TElX509CertificateValidator x;
      x.AddTrustedCertificates(&users);
      x.SetIgnoreSystemTrust(row.ignoreSystemTrust);
      x.SetOfflineMode(true);
      x.SetCheckOCSP(false);
      TElCertificateRevocationList crl;
      ASSERT_EQ(crl.LoadFromBuffer(ReadFile(dir + "/" + row.crl)), 0);
      TElMemoryCRLStorage supplied;
      supplied.Add(&crl);
      x.AddKnownCRLs(&supplied);
      x.Validate(load(std::string(signer) + ".pem").get(), nullptr, false, 0, validity, reason);
      ExpectVerdict(expected, validity, reason);
    }
  }
  test::RunTool("rm -rf '" + dir + "'");
}

// Two hierarchies with a CA of one name: root -> inta, which revokes arev,
// and root2 -> la_otherroot, with a clean CRL and one revoking arev and
// agood. A certificate holding root's key under root's name, issued by
// la_otherroot, by root2, or by ee2 (an end entity under la_otherroot), or
// no such certificate, sits among the certificates: inta then reaches root2
// through it, but the path that validates inta ends at root, and the other
// CA's path at root2. Its CRLs speak for none of inta's certificates: its
// clean CRL alone leaves both signers unproven, its revoking CRL beside
// inta's own condemns agood on no route (supplied, fetched, handed over,
// ovik-probe validate --crl and --fetch-dir, ovik-probe cades check over a
// signature whose certificate set carries the other CA and the planted
// certificate, and ovik-probe pades verify --deep over a PDF signature whose
// CRLs come in a document security store appended after signing). openssl verify -crl_check -extended_crl gives its verdict on
// each row: "CRL path validation error" for the other CA's CRL alone.
TEST_F(ValidatorTest, APlantedCertificateLendsNoAnchorToACRLSigner) {
  const std::string dir = ::testing::TempDir() + "planted_anchor_" + std::to_string(getpid());
  ASSERT_NO_FATAL_FAILURE(MakeLookalikeCRLs(dir));
  int status = 0;
  std::string out;
  auto at = [&](const std::string& Name) { return "'" + dir + "/" + Name + "'"; };
  auto load = [&](const std::string& Name) { return PemCert(dir + "/" + Name); };
  test::RunTool("cat " + at("root.pem") + " " + at("root2.pem") + " > " + at("anchors.pem") +
                " && printf 'signed text' > " + at("doc.txt"));
  for (const char* crl : {"la_otherroot_equal.crl", "la_otherroot_condemns.crl", "inta.crl"})
    test::RunTool("openssl crl -inform DER -in " + at(crl) + " -out " + at(std::string(crl) + ".pem"));
  struct Row {
    // The fetched route serves the last and holds the others in the cache.
    std::vector<std::string> crls;
    const char* signer;
    Verdict expected;
    const char* openssl;
  };
  const Row rows[] = {
      {{"la_otherroot_equal.crl"}, "arev", kUnproven, "CRL path validation error"},
      {{"la_otherroot_equal.crl"}, "agood", kUnproven, "CRL path validation error"},
      {{"la_otherroot_condemns.crl", "inta.crl"}, "agood", kValid, ": OK"},
      {{"la_otherroot_condemns.crl", "inta.crl"}, "arev", kRevoked, "certificate revoked"},
  };
  for (const char* planted : {"planted_byca", "planted_byroot", "planted_byee", ""}) {
    const std::string joining = *planted ? std::string(planted) + ".pem" : std::string();
    SCOPED_TRACE(*planted ? planted : "nothing planted");
    TElMemoryCertStorage anchors, known;
    anchors.Add(load("root.pem").get(), false);
    anchors.Add(load("root2.pem").get(), false);
    std::vector<std::string> others = {"inta.pem", "la_otherroot.pem", "ee2.pem"};
    if (!joining.empty()) others.push_back(joining);
    std::string knownArgs, untrusted;
    for (const std::string& o : others) {
      known.Add(load(o).get(), false);
      knownArgs += " --known " + at(o);
      untrusted += " " + at(o);
    }
    test::RunTool("cat" + untrusted + " > " + at("untrusted.pem"));
    // The other CA, ee2 and the planted certificate come in the signature's
    // certificate set; inta is known.
    const std::string carried =
        at("la_otherroot.pem") + " " + at("ee2.pem") + (joining.empty() ? "" : " " + at(joining));
    test::RunTool("cat " + carried + " > " + at("carried.pem"));
    for (const char* signer : {"arev", "agood"}) {
      out = test::RunTool("openssl cms -sign -cades -binary -nodetach -in " + at("doc.txt") + " -signer " +
                              at(std::string(signer) + ".pem") + " -inkey " + at("signer.key") + " -certfile " +
                              at("carried.pem") + " -outform DER -out " + at(std::string(signer) + ".p7s") + " 2>&1",
                          &status);
      ASSERT_EQ(status, 0) << out;
    }
    for (const Row& row : rows) {
      std::string crlArgs, opensslArgs;
      for (const std::string& c : row.crls) {
        crlArgs += " --crl " + at(c);
        opensslArgs += " -CRLfile " + at(c + ".pem");
      }
      SCOPED_TRACE(crlArgs + " for " + row.signer);
      const std::string leaf = at(std::string(row.signer) + ".pem");
      out = test::RunTool("openssl verify -crl_check -extended_crl -CAfile " + at("anchors.pem") + " -untrusted " +
                          at("untrusted.pem") + opensslArgs + " " + leaf + " 2>&1");
      EXPECT_NE(out.find(row.openssl), std::string::npos) << out;
      std::vector<std::unique_ptr<TElCertificateRevocationList>> crls;
      std::vector<const TElCertificateRevocationList*> given;
      for (const std::string& c : row.crls) {
        crls.push_back(std::make_unique<TElCertificateRevocationList>());
        ASSERT_EQ(crls.back()->LoadFromBuffer(ReadFile(dir + "/" + c)), 0);
        given.push_back(crls.back().get());
      }
      auto cert = load(std::string(row.signer) + ".pem");
      for (CRLRoute route : {kSupplied, kFetched, kEvent}) {
        SCOPED_TRACE(RouteName(route));
        ValidateWithCRLs(*cert, anchors, known, given, route, validity, reason);
        ExpectVerdict(row.expected, validity, reason);
      }
      // ovik-probe validate: given, and the last CRL fetched from the
      // distribution point beside the others given.
      std::string rest;
      for (size_t i = 0; i + 1 < row.crls.size(); ++i) rest += " --crl " + at(row.crls[i]);
      test::RunTool("rm -rf " + at("served") + " && mkdir " + at("served") + " && cp " + at(row.crls.back()) + " " +
                    at("served/int.crl"));
      for (const std::string& route : {" --offline" + crlArgs, " --fetch-dir " + at("served") + rest}) {
        const std::string command = std::string(OVIK_PROBE_PATH) + " validate " + leaf + " --trusted " +
                                    at("root.pem") + " --trusted " + at("root2.pem") + knownArgs + route;
        SCOPED_TRACE(command);
        out = test::RunTool(command + " 2>&1", &status);
        ASSERT_EQ(status, 0) << out;
        EXPECT_EQ(out.substr(0, out.find('\n')), row.expected == kValid ? "VALID" : "INVALID") << out;
        EXPECT_EQ(out.substr(out.find('\n') + 1).find("revoked") != std::string::npos, row.expected == kRevoked)
            << out;
      }
      const std::string check = std::string(OVIK_PROBE_PATH) + " cades check " +
                                at(std::string(row.signer) + ".p7s") + " --trust " + at("root.pem") + " --trust " +
                                at("root2.pem") + " --known " + at("inta.pem") + crlArgs +
                                " --offline --legacy-order no";
      out = test::RunTool(check + " 2>&1", &status);
      EXPECT_EQ(out.substr(0, 2), row.expected == kValid ? "0\n" : "1\n") << check << "\n" << out;
      // A PDF signature, its CMS certificates inta, the other CA and the
      // planted certificate, and the row's CRLs in the document security
      // store of a revision appended after signing: ovik-probe pades verify
      // --deep.
      out = test::RunTool("cat " + at("inta.pem") + " " + carried + " > " + at("p12chain.pem") +
                              " && openssl pkcs12 -export -in " + leaf + " -inkey " + at("signer.key") +
                              " -certfile " + at("p12chain.pem") +
                              " -passout pass:pw -keypbe AES-256-CBC -certpbe AES-256-CBC -macalg sha256 -out " +
                              at("signer.p12") +
                              " && " + OVIK_PROBE_PATH + " pades sign '" + OVIK_TEST_DATA_DIR +
                              "/pdf/files/base.pdf' " + at("signed.pdf") + " --p12 " + at("signer.p12") + ":pw" +
                              crlArgs + " 2>&1",
                          &status);
      ASSERT_EQ(status, 0) << out;
      const std::string verify = std::string(OVIK_PROBE_PATH) + " pades verify " + at("signed.pdf") + " --trust " +
                                 at("anchors.pem") + " --deep";
      out = test::RunTool(verify + " 2>&1");
      EXPECT_EQ(out.find("status: 0 (valid)") != std::string::npos, row.expected == kValid) << verify << "\n" << out;
    }
  }
  test::RunTool("rm -rf '" + dir + "'");
}

// A CA reached from two trusted roots (make_crossed_anchor.py): its issuer's
// key is certified by rootb directly and by roota through mida, and rootb
// revoked its certificate. The path that validates inta ends at roota, the
// shorter one through the revoked certificate at rootb: a CRL of intr, a CA
// of inta's name under rootb, speaks for none of inta's certificates. Its
// clean CRL alone leaves both signers unproven, its revoking CRL beside
// inta's own condemns agood on no route. The other way round, intcr, a CA
// of intc's name, is reached from roota (intc's root) only through a
// certificate roota revoked, and validates under rootb alone: its CRLs speak
// for none of intc's certificates either. openssl verify -crl_check
// -extended_crl, given the certificates of the valid paths first, gives its
// verdict on each row ("CRL path validation error" for the other CA's CRL
// alone); it reads no CRL for the CRL signer's own path.
TEST_F(ValidatorTest, ACRLSignerCountsOnlyUnderTheAnchorOfTheValidatedPath) {
  const std::string dir = ::testing::TempDir() + "crossed_anchor_" + std::to_string(getpid());
  ASSERT_NO_FATAL_FAILURE(RunFixtureScript("make_crossed_anchor.py", dir));
  auto at = [&](const std::string& Name) { return "'" + dir + "/" + Name + "'"; };
  auto load = [&](const std::string& Name) { return PemCert(dir + "/" + Name); };
  const std::vector<std::string> others = {"inta.pem", "mida.pem",  "intr.pem",      "bridge_a.pem",  "bridge_b.pem",
                                           "intc.pem", "intcr.pem", "bridge2_b.pem", "bridge2_a.pem"};
  std::string untrusted;
  for (const std::string& o : others) untrusted += " " + at(o);
  test::RunTool("cat " + at("roota.pem") + " " + at("rootb.pem") + " > " + at("anchors.pem") + " && cat" + untrusted +
                " > " + at("untrusted.pem"));
  TElMemoryCertStorage anchors, known;
  anchors.Add(load("roota.pem").get(), false);
  anchors.Add(load("rootb.pem").get(), false);
  for (const std::string& o : others) known.Add(load(o).get(), false);
  const struct {
    // The roots' CRLs come first; the fetched route serves the last.
    std::vector<std::string> crls;
    const char* signer;
    Verdict expected;
    const char* openssl;
  } rows[] = {
      {{"rootb.crl", "intr_clean.crl"}, "arev", kUnproven, "CRL path validation error"},
      {{"rootb.crl", "intr_clean.crl"}, "agood", kUnproven, "CRL path validation error"},
      {{"rootb.crl", "intr_condemns.crl", "inta.crl"}, "agood", kValid, ": OK"},
      {{"rootb.crl", "intr_condemns.crl", "inta.crl"}, "arev", kRevoked, "certificate revoked"},
      {{"roota.crl", "intcr_clean.crl"}, "crev", kUnproven, "CRL path validation error"},
      {{"roota.crl", "intcr_clean.crl"}, "cgood", kUnproven, "CRL path validation error"},
      {{"roota.crl", "intcr_condemns.crl", "intc.crl"}, "cgood", kValid, ": OK"},
      {{"roota.crl", "intcr_condemns.crl", "intc.crl"}, "crev", kRevoked, "certificate revoked"},
  };
  for (const auto& row : rows) {
    std::string opensslArgs;
    for (const std::string& c : row.crls) opensslArgs += " -CRLfile " + at(c + ".pem");
    SCOPED_TRACE(opensslArgs + " for " + row.signer);
    const std::string out = test::RunTool("openssl verify -crl_check -extended_crl -CAfile " + at("anchors.pem") +
                                          " -untrusted " + at("untrusted.pem") + opensslArgs + " " +
                                          at(std::string(row.signer) + ".pem") + " 2>&1");
    EXPECT_NE(out.find(row.openssl), std::string::npos) << out;
    std::vector<std::unique_ptr<TElCertificateRevocationList>> crls;
    std::vector<const TElCertificateRevocationList*> given;
    for (const std::string& c : row.crls) {
      crls.push_back(std::make_unique<TElCertificateRevocationList>());
      ASSERT_EQ(crls.back()->LoadFromBuffer(ReadFile(dir + "/" + c)), 0);
      given.push_back(crls.back().get());
    }
    auto cert = load(std::string(row.signer) + ".pem");
    for (CRLRoute route : {kSupplied, kFetched, kEvent}) {
      SCOPED_TRACE(RouteName(route));
      ValidateWithCRLs(*cert, anchors, known, given, route, validity, reason);
      ExpectVerdict(row.expected, validity, reason);
    }
  }
  test::RunTool("rm -rf '" + dir + "'");
}

// A CA's earlier certificate of its name, with another key, expired 10
// days ago; a CRL signed with that key, back-dated to 20 days ago and
// listing nothing, would clear the leaf the CA revoked
// (make_expired_crl_signer.py). Whoever holds the expired key can date a CRL
// as they please: now it clears nothing (unproven), supplied, fetched or
// handed over, and beside the CA's own CRL the leaf is revoked; at a moment
// inside the old certificate's validity (as a time-stamp proves) it speaks
// as before. openssl verify -crl_check -extended_crl: "[CRL path] error 10
// ... certificate has expired" (its callback then goes on to OK).
TEST_F(ValidatorTest, AnExpiredCRLSignersBackDatedCRLClearsNothing) {
  const std::string dir = ::testing::TempDir() + "expired_crl_signer_" + std::to_string(getpid());
  ASSERT_NO_FATAL_FAILURE(RunFixtureScript("make_expired_crl_signer.py", dir));
  auto at = [&](const std::string& Name) { return "'" + dir + "/" + Name + "'"; };
  auto load = [&](const std::string& Name) { return PemCert(dir + "/" + Name); };
  const std::string out = test::RunTool("cat " + at("cnew.pem") + " " + at("cold.pem") + " > " + at("ca.pem") +
                                        " && openssl verify -crl_check -extended_crl -CAfile " + at("root.pem") +
                                        " -untrusted " + at("ca.pem") + " -CRLfile " + at("backdated.pem") + " " +
                                        at("leaf.pem") + " 2>&1");
  EXPECT_NE(out.find("[CRL path] error 10"), std::string::npos) << out;
  TElMemoryCertStorage anchors, known;
  anchors.Add(load("root.pem").get(), false);
  known.Add(load("cnew.pem").get(), false);
  known.Add(load("cold.pem").get(), false);
  auto leaf = load("leaf.pem");
  const struct {
    std::vector<std::string> crls;
    Verdict expected;
  } rows[] = {
      {{"backdated.der"}, kUnproven},
      {{"backdated.der", "genuine.der"}, kRevoked},
      {{"genuine.der", "backdated.der"}, kRevoked},
  };
  for (const auto& row : rows) {
    std::vector<std::unique_ptr<TElCertificateRevocationList>> crls;
    std::vector<const TElCertificateRevocationList*> given;
    std::string names;
    for (const std::string& c : row.crls) {
      names += " " + c;
      crls.push_back(std::make_unique<TElCertificateRevocationList>());
      ASSERT_EQ(crls.back()->LoadFromBuffer(ReadFile(dir + "/" + c)), 0);
      given.push_back(crls.back().get());
    }
    SCOPED_TRACE(names);
    for (CRLRoute route : {kSupplied, kFetched, kEvent}) {
      SCOPED_TRACE(RouteName(route));
      ValidateWithCRLs(*leaf, anchors, known, given, route, validity, reason);
      ExpectVerdict(row.expected, validity, reason);
    }
  }
  // At a moment inside the old certificate's validity the CRL speaks.
  TElCertificateRevocationList backdated;
  ASSERT_EQ(backdated.LoadFromBuffer(ReadFile(dir + "/backdated.der")), 0);
  TElMemoryCRLStorage supplied;
  supplied.Add(&backdated);
  TElX509CertificateValidator::ClearCache();
  TElX509CertificateValidator x;
  x.AddTrustedCertificates(&anchors);
  x.AddKnownCertificates(&known);
  x.SetOfflineMode(true);
  x.SetCheckOCSP(false);
  x.AddKnownCRLs(&supplied);
  x.Validate(leaf.get(), nullptr, false, NowUTC() - 15, validity, reason);
  ExpectVerdict(kValid, validity, reason);
  test::RunTool("rm -rf '" + dir + "'");
}

// One validator checks two signatures in turn, as it does for two
// signatures of one document: the first brings one of the CA's CRL and its
// edited copy (signature and length kept), the second the other. What the
// validator remembers of the first CRL's signature tells nothing of the
// second: the copy verifies in no order, and the genuine CRL verifies after
// the copy failed. openssl, given the copy, refuses its signature.
TEST_F(ValidatorTest, ACRLsVerdictIsNotLentToAnEditedCopyOnTheSameValidator) {
  const std::string dir = ::testing::TempDir() + "same_validator_" + std::to_string(getpid());
  ASSERT_NO_FATAL_FAILURE(MakeLookalikeCRLs(dir));
  auto load = [&](const std::string& Name) { return PemCert(dir + "/" + Name); };
  const std::string at = "'" + dir + "/";
  test::RunTool("openssl crl -inform DER -in " + at + "inta_forged.crl' -out " + at + "forged.pem'");
  const std::string out =
      test::RunTool("openssl verify -crl_check -CAfile " + at + "root.pem' -untrusted " + at + "inta.pem' -CRLfile " +
                    at + "forged.pem' " + at + "agood.pem' 2>&1");
  EXPECT_NE(out.find("CRL signature failure"), std::string::npos) << out;
  TElMemoryCertStorage anchors, known;
  anchors.Add(load("root.pem").get(), false);
  known.Add(load("inta.pem").get(), false);
  const struct {
    const char *first, *second;
    Verdict secondArev;
  } rows[] = {
      // The second check is given only the copy: nothing proves arev good.
      {"inta.crl", "inta_forged.crl", kUnproven},
      {"inta_forged.crl", "inta.crl", kRevoked},
  };
  for (const auto& row : rows) {
    for (CRLRoute route : {kSupplied, kEvent}) {
      SCOPED_TRACE(std::string(row.first) + " then " + row.second + ", " + RouteName(route));
      TElX509CertificateValidator::ClearCache();
      TElX509CertificateValidator x;
      x.AddTrustedCertificates(&anchors);
      x.AddKnownCertificates(&known);
      x.SetOfflineMode(true);
      x.SetCheckOCSP(false);
      auto check = [&](const char* CRL, const char* Signer) {
        TElCertificateRevocationList crl;
        EXPECT_EQ(crl.LoadFromBuffer(ReadFile(dir + "/" + CRL)), 0);
        TElMemoryCRLStorage supplied;
        x.ClearKnownCRLs();
        x.OnCRLNeeded = nullptr;
        if (route == kSupplied) {
          supplied.Add(&crl);
          x.AddKnownCRLs(&supplied);
        } else {
          x.SetMandatoryCRLCheck(false);
          x.SetMandatoryOCSPCheck(false);
          x.OnCRLNeeded = [&](TObject*, const TElX509Certificate*, const TElX509Certificate*,
                              TElMemoryCRLStorage& Given) { Given.Add(&crl); };
        }
        x.Validate(load(Signer).get(), nullptr, false, 0, validity, reason);
        x.ClearKnownCRLs();
        x.OnCRLNeeded = nullptr;
      };
      check(row.first, "agood.pem");
      check(row.second, "arev.pem");
      ExpectVerdict(row.secondArev, validity, reason);
    }
  }
  test::RunTool("rm -rf '" + dir + "'");
}

// One CRL meets several signatures, on one validator and on another: its
// signature is checked for each, and its bytes are hashed once. The
// verdicts are those of a CRL hashed anew each time.
TEST_F(ValidatorTest, ACRLIsHashedOnceWhateverNumberOfSignaturesMeetIt) {
  const std::string dir = ::testing::TempDir() + "crl_hashed_once_" + std::to_string(getpid());
  ASSERT_NO_FATAL_FAILURE(MakeLookalikeCRLs(dir));
  auto load = [&](const std::string& Name) { return PemCert(dir + "/" + Name); };
  TElMemoryCertStorage anchors, known;
  anchors.Add(load("root.pem").get(), false);
  known.Add(load("inta.pem").get(), false);
  TElCertificateRevocationList crl;
  ASSERT_EQ(crl.LoadFromBuffer(ReadFile(dir + "/inta.crl")), 0);
  TElMemoryCRLStorage supplied;
  supplied.Add(&crl);
  const TElCRLRef stored = supplied.GetCRL(0);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->GetDigestsMade(), 0);
  for (int validator = 0; validator < 2; ++validator) {
    TElX509CertificateValidator::ClearCache();
    TElX509CertificateValidator x;
    x.AddTrustedCertificates(&anchors);
    x.AddKnownCertificates(&known);
    x.AddKnownCRLs(&supplied);
    x.SetOfflineMode(true);
    x.SetCheckOCSP(false);
    for (int round = 0; round < 3; ++round)
      for (const auto& [signer, expected] : {std::pair{"arev.pem", kRevoked}, std::pair{"agood.pem", kValid}}) {
        SCOPED_TRACE(std::string(signer) + ", validator " + std::to_string(validator) + ", round " +
                     std::to_string(round));
        x.Validate(load(signer).get(), nullptr, false, 0, validity, reason);
        ExpectVerdict(expected, validity, reason);
      }
  }
  EXPECT_EQ(stored->GetDigestsMade(), 1);
  test::RunTool("rm -rf '" + dir + "'");
}

// A stored CRL is shared: validators on several threads meet it at once,
// for a revoked certificate and for a good one. Each gets its verdict and
// the CRL's signed part is hashed once between them. A fresh CRL object
// each round, so the first digest is made while both threads want it.
TEST_F(ValidatorTest, ACRLSharedByValidatorsOnSeveralThreadsIsHashedOnce) {
  const std::string dir = ::testing::TempDir() + "crl_threads_" + std::to_string(getpid());
  ASSERT_NO_FATAL_FAILURE(MakeLookalikeCRLs(dir));
  auto load = [&](const std::string& Name) { return PemCert(dir + "/" + Name); };
  TElMemoryCertStorage anchors, known;
  anchors.Add(load("root.pem").get(), false);
  known.Add(load("inta.pem").get(), false);
  const ByteArray der = ReadFile(dir + "/inta.crl");
  const std::pair<std::shared_ptr<TElX509Certificate>, Verdict> kinds[] = {{load("arev.pem"), kRevoked},
                                                                          {load("agood.pem"), kValid}};
  constexpr int kThreads = 4;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TElX509CertificateValidator::ClearCache();
    TElCertificateRevocationList crl;
    ASSERT_EQ(crl.LoadFromBuffer(der), 0);
    TElMemoryCRLStorage supplied;
    supplied.Add(&crl);
    const TElCRLRef stored = supplied.GetCRL(0);
    ASSERT_TRUE(stored);
    TSBCertificateValidity validities[kThreads];
    TSBCertificateValidityReason reasons[kThreads];
    std::atomic<int> ready{0};
    auto check = [&](int Index) {
      TElX509CertificateValidator x;
      x.AddTrustedCertificates(&anchors);
      x.AddKnownCertificates(&known);
      x.AddKnownCRLs(&supplied);
      x.SetOfflineMode(true);
      x.SetCheckOCSP(false);
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      x.Validate(kinds[Index % 2].first.get(), nullptr, false, 0, validities[Index], reasons[Index]);
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back(check, i);
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) ExpectVerdict(kinds[i % 2].second, validities[i], reasons[i]);
    EXPECT_EQ(stored->GetDigestsMade(), 1);
  }
  test::RunTool("rm -rf '" + dir + "'");
}

// Known OCSP answers that name their responder in UTF8String and carry no
// certificate; the responder's certificate, among the known ones, gives its
// name in PrintableString. The responder is found by its name however it is
// written, and its answers count, as openssl ocsp reads them.
TEST_F(ValidatorTest, ResponderNamedInAnotherStringTypeIsFound) {
  const std::string dir = ::testing::TempDir() + "mixed_responder_" + std::to_string(getpid());
  ASSERT_NO_FATAL_FAILURE(MakeMixedNames(dir));
  auto at = [&](const std::string& Name) { return "'" + dir + "/" + Name + "'"; };
  auto load = [&](const std::string& Name) { return PemCert(dir + "/" + Name); };
  TElMemoryCertStorage anchor, known;
  anchor.Add(load("utf8.pem").get(), false);
  known.Add(load("responder.pem").get(), false);
  const struct {
    const char* leaf;
    TSBCertificateValidity validity;
    TSBCertificateValidityReason reason;
    const char* openssl;
  } rows[] = {{"good", cvOk, 0, "good.pem: good"}, {"revoked", cvInvalid, B(vrRevoked), "revoked.pem: revoked"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.leaf);
    const std::string leaf = row.leaf;
    const std::string out = test::RunTool("openssl ocsp -no_nonce -respin " + at(leaf + "_resp.der") + " -CAfile " +
                                          at("utf8.pem") + " -verify_other " + at("responder.pem") + " -issuer " +
                                          at("utf8.pem") + " -cert " + at(leaf + ".pem") + " 2>&1");
    EXPECT_NE(out.find("Response verify OK"), std::string::npos) << out;
    EXPECT_NE(out.find(row.openssl), std::string::npos) << out;
    TElX509CertificateValidator::ClearCache();
    TElX509CertificateValidator x;
    Prepare(x, &anchor);
    x.SetCheckOCSP(true);
    x.AddKnownCertificates(&known);
    auto response = std::make_unique<TElOCSPResponse>();
    response->Load(ReadFile(dir + "/" + leaf + "_resp.der"));
    x.AddKnownOCSPResponse(response.get());
    x.Validate(load(leaf + ".pem").get(), nullptr, false, 0, validity, reason);
    EXPECT_EQ(validity, row.validity) << CertificateReasonsToString(reason);
    EXPECT_EQ(reason, row.reason) << CertificateReasonsToString(reason);
    EXPECT_EQ(x.GetUsedOCSPResponseCount(), 1);
  }
  test::RunTool("rm -rf '" + dir + "'");
}

// What openssl ocsp says of the answer Dir/Answer on Dir/Leaf, issued by
// Dir/CA, with the certificates Known (of Dir) as -verify_other.
std::string OpensslOnAnswer(const std::string& Dir, const std::string& Answer, const std::string& Leaf,
                            const std::vector<std::string>& Known, const std::string& CA = "ca.pem") {
  std::string known;
  for (const std::string& k : Known) known += "'" + k + "' ";
  return test::RunTool("cd '" + Dir + "' && cat " + known + "/dev/null > others.pem && openssl ocsp -no_nonce" +
                       " -respin '" + Answer + "' -CAfile '" + CA + "'" +
                       (Known.empty() ? "" : " -verify_other others.pem") + " -issuer '" + CA + "' -cert '" + Leaf +
                       "' 2>&1");
}

// Validates Dir/Leaf under the anchor Dir/CA, the OCSP check mandatory,
// with the certificates Known and the answer Dir/Answer (none when empty)
// known; gives how many answers were used.
int32_t ValidateWithAnswer(const std::string& Dir, const std::string& Answer, const std::string& Leaf,
                           const std::vector<std::string>& Known, TSBCertificateValidity& Validity,
                           TSBCertificateValidityReason& Reason, const std::string& CA = "ca.pem") {
  TElMemoryCertStorage anchor, known;
  anchor.Add(PemCert(Dir + "/" + CA).get(), false);
  for (const std::string& k : Known) known.Add(PemCert(Dir + "/" + k).get(), false);
  TElOCSPResponse response;
  TElX509CertificateValidator::ClearCache();
  TElX509CertificateValidator x;
  Prepare(x, &anchor);
  x.SetCheckOCSP(true);
  x.SetMandatoryOCSPCheck(true);
  x.AddKnownCertificates(&known);
  if (!Answer.empty()) {
    response.Load(ReadFile(Dir + "/" + Answer));
    x.AddKnownOCSPResponse(&response);
  }
  x.Validate(PemCert(Dir + "/" + Leaf).get(), nullptr, false, 0, Validity, Reason);
  return x.GetUsedOCSPResponseCount();
}

// A certificate under the responder's name with another key, among the known
// certificates before the responder's own: the responder is the certificate
// whose key verifies the answer, wherever it stands. The responder's key
// certified again without the CA's authority (no OCSP signing; signed by
// itself) is passed over for the certificate the CA authorised. openssl
// ocsp takes the first certificate of the name and fails the genuine answers
// when another comes first. An answer the look-alike signs, and one whose
// signature was altered, prove nothing: under a mandatory OCSP check the
// certificate stays unproven, by both.
TEST_F(ValidatorTest, ResponderIsTheCertificateWhoseKeyVerifies) {
  const std::string dir = ::testing::TempDir() + "lookalike_responder_" + std::to_string(getpid());
  ASSERT_NO_FATAL_FAILURE(MakeMixedNames(dir));
  ByteArray tampered = ReadFile(dir + "/good_resp.der");
  tampered.back() ^= 0x01;  // the last octet of the signature
  std::ofstream(dir + "/tampered_resp.der", std::ios::binary)
      .write(reinterpret_cast<const char*>(tampered.data()), std::streamsize(tampered.size()));
  const TSBCertificateValidityReason unproven = B(vrOCSPNotVerified);
  const struct {
    const char* response;
    const char* leaf;
    const char* other;
    bool otherFirst;
    TSBCertificateValidity validity;
    TSBCertificateValidityReason reason;
    const char* openssl;
  } rows[] = {
      {"good", "good", "lookalike", true, cvOk, 0, "signature failure"},
      {"revoked", "revoked", "lookalike", true, cvInvalid, B(vrRevoked), "signature failure"},
      {"good", "good", "lookalike", false, cvOk, 0, "good.pem: good"},
      {"revoked", "revoked", "lookalike", false, cvInvalid, B(vrRevoked), "revoked.pem: revoked"},
      {"good", "good", "twin_noeku", true, cvOk, 0, "missing ocspsigning usage"},
      {"revoked", "revoked", "twin_noeku", true, cvInvalid, B(vrRevoked), "missing ocspsigning usage"},
      {"revoked", "revoked", "twin_noeku", false, cvInvalid, B(vrRevoked), "Response verify OK"},
      {"revoked", "revoked", "twin_self", true, cvInvalid, B(vrRevoked), "self-signed certificate"},
      // Signed by the look-alike, whose key the CA never authorised.
      {"forged", "revoked", "lookalike", true, cvInvalid, unproven, "Response Verify Failure"},
      {"forged", "revoked", "lookalike", false, cvInvalid, unproven, "Response Verify Failure"},
      {"tampered", "good", "lookalike", true, cvInvalid, unproven, "signature failure"},
      {"tampered", "good", "lookalike", false, cvInvalid, unproven, "signature failure"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.response) + ", " + row.other + (row.otherFirst ? " first" : " after"));
    const std::string other = std::string(row.other) + ".pem";
    const std::string first = row.otherFirst ? other : "responder.pem";
    const std::string second = row.otherFirst ? "responder.pem" : other;
    const std::string answer = std::string(row.response) + "_resp.der", leaf = std::string(row.leaf) + ".pem";
    const std::string out = OpensslOnAnswer(dir, answer, leaf, {first, second}, "utf8.pem");
    EXPECT_NE(out.find(row.openssl), std::string::npos) << out;
    EXPECT_EQ(ValidateWithAnswer(dir, answer, leaf, {first, second}, validity, reason, "utf8.pem"),
              row.reason == unproven ? 0 : 1);
    EXPECT_EQ(validity, row.validity) << CertificateReasonsToString(reason);
    EXPECT_EQ(reason, row.reason) << CertificateReasonsToString(reason);
  }
  test::RunTool("rm -rf '" + dir + "'");
}

// The responder's key, or the CA's, certified more than once, every
// certificate speaking for the CA: an answer the CA signs carrying the CA's
// certificate issued again, and an answer whose responder's expired
// certificate is known before its current one. The signer is the CA itself,
// or a certificate the CA authorised that is valid when the answer was
// produced, wherever it stands. openssl ocsp takes the first certificate of
// the responder's key and fails the answer when the expired one comes first.
TEST_F(ValidatorTest, ResponderCertifiedAgainSpeaksForTheCA) {
  const std::string dir = ::testing::TempDir() + "responder_twins_" + std::to_string(getpid());
  int status = 0;
  const std::string made = test::RunTool("mkdir -p '" + dir + "' && sh " + DataPath("make_responder_twins.sh") + " '" +
                                             dir + "' 2>&1",
                                         &status);
  ASSERT_EQ(status, 0) << made;
  const struct {
    const char* response;
    const char* leaf;
    std::vector<std::string> known;
    TSBCertificateValidity validity;
    TSBCertificateValidityReason reason;
    const char* openssl;
  } rows[] = {
      {"ca_good", "good", {}, cvOk, 0, "Response verify OK"},
      {"ca_revoked", "revoked", {}, cvInvalid, B(vrRevoked), "Response verify OK"},
      {"old_good", "good", {"responder_old.pem", "responder.pem"}, cvOk, 0, "certificate has expired"},
      {"old_revoked", "revoked", {"responder_old.pem", "responder.pem"}, cvInvalid, B(vrRevoked),
       "certificate has expired"},
      {"old_good", "good", {"responder.pem", "responder_old.pem"}, cvOk, 0, "Response verify OK"},
      {"noeku_revoked", "revoked", {"responder.pem"}, cvInvalid, B(vrRevoked), "Response verify OK"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.response) + ", known: " + ::testing::PrintToString(row.known));
    const std::string answer = std::string(row.response) + "_resp.der", leaf = std::string(row.leaf) + ".pem";
    const std::string out = OpensslOnAnswer(dir, answer, leaf, row.known);
    EXPECT_NE(out.find(row.openssl), std::string::npos) << out;
    TSBCertificateValidity validity = cvInvalid;
    TSBCertificateValidityReason reason = 0;
    ValidateWithAnswer(dir, answer, leaf, row.known, validity, reason);
    EXPECT_EQ(validity, row.validity) << CertificateReasonsToString(reason);
    EXPECT_EQ(reason, row.reason) << CertificateReasonsToString(reason);
  }
  test::RunTool("rm -rf '" + dir + "'");
}

// A responder the CA issued for OCSP signing under the CA's own name, with
// its own key: its answers are checked with its key, carried or known, and
// count. Certificates under the CA's name that the CA never issued (signed
// by themselves, or by another CA) sign answers calling the revoked leaves
// good: under a mandatory OCSP check those leaves stay unproven. An answer
// whose responder nobody holds is no answer: the leaf reads as with none,
// unproven when it names a responder. openssl ocsp verifies the answers
// that count and fails every other.
TEST_F(ValidatorTest, ResponderUnderTheCANameSpeaksForItWhenTheCAIssuedIt) {
  const std::string dir = ::testing::TempDir() + "ca_named_responder_" + std::to_string(getpid());
  int status = 0;
  const std::string made = test::RunTool("mkdir -p '" + dir + "' && sh " + DataPath("make_ca_named_responder.sh") +
                                             " '" + dir + "' 2>&1",
                                         &status);
  ASSERT_EQ(status, 0) << made;
  const TSBCertificateValidityReason unproven = B(vrOCSPNotVerified);
  const struct {
    const char* response;  // none: no answer at all
    const char* leaf;
    std::vector<std::string> known;
    TSBCertificateValidity validity;
    TSBCertificateValidityReason reason;
    bool counts;  // the answer is used
    const char* openssl;
  } rows[] = {
      {"delegated_good", "good", {}, cvOk, 0, true, "good.pem: good"},
      {"delegated_revoked", "revoked", {}, cvInvalid, B(vrRevoked), true, "revoked.pem: revoked"},
      {"bare_good", "good", {"delegated.pem"}, cvOk, 0, true, "good.pem: good"},
      {"bare_revoked", "revoked", {"delegated.pem"}, cvInvalid, B(vrRevoked), true, "revoked.pem: revoked"},
      {"ca_revoked", "revoked", {"delegated.pem"}, cvInvalid, B(vrRevoked), true, "revoked.pem: revoked"},
      // A known answer from a responder for more than OCSP signing is
      // refused, under whatever name.
      {"multi_good", "good", {}, cvInvalid, unproven, false, "Response verify OK"},
      {"forged_self", "revoked", {}, cvInvalid, unproven, false, "self-signed certificate"},
      {"forged_self", "revoked", {"delegated.pem"}, cvInvalid, unproven, false, "signature failure"},
      {"forged_other", "revoked", {"other_ca.pem"}, cvInvalid, unproven, false,
       "self-signed certificate in certificate chain"},
      {"forged_other", "revoked_aia", {}, cvInvalid, unproven, false, "unable to get local issuer certificate"},
      {"hidden", "revoked", {}, cvOk, 0, false, "signer certificate not found"},
      {nullptr, "revoked", {}, cvOk, 0, false, nullptr},
      {"hidden", "revoked_aia", {}, cvInvalid, unproven, false, "signer certificate not found"},
      {nullptr, "revoked_aia", {}, cvInvalid, unproven, false, nullptr},
  };
  for (const auto& row : rows) {
    const std::string answer = row.response ? std::string(row.response) + "_resp.der" : "";
    const std::string leaf = std::string(row.leaf) + ".pem";
    SCOPED_TRACE((row.response ? answer : "no answer") + " on " + leaf + ", known: " +
                 ::testing::PrintToString(row.known));
    if (row.openssl) {
      const std::string out = OpensslOnAnswer(dir, answer, leaf, row.known);
      EXPECT_NE(out.find(row.openssl), std::string::npos) << out;
    }
    EXPECT_EQ(ValidateWithAnswer(dir, answer, leaf, row.known, validity, reason), row.counts ? 1 : 0);
    EXPECT_EQ(validity, row.validity) << CertificateReasonsToString(reason);
    EXPECT_EQ(reason, row.reason) << CertificateReasonsToString(reason);
  }
  test::RunTool("rm -rf '" + dir + "'");
}

TEST_F(ValidatorTest, OCSPRetriedWithSHA1) {
  int32_t saved = GetDefaultOCSPHashAlgorithm();
  SetDefaultOCSPHashAlgorithm(0x7104);
  FolderOCSPClient::Answer() = "ocspgood_resp.der";
  FolderOCSPClient::OnlySHA1() = true;
  FolderOCSPClient::Requests() = 0;
  v.SetOfflineMode(false);
  v.SetCheckOCSP(true);
  v.SetPromoteLongOCSPResponses(true);
  Run("ocspgood");
  SetDefaultOCSPHashAlgorithm(saved);
  FolderOCSPClient::OnlySHA1() = false;
  FolderOCSPClient::Answer().clear();
  EXPECT_EQ(validity, cvOk);
  EXPECT_EQ(reason, 0u);
  EXPECT_EQ(FolderOCSPClient::Requests(), 2);
  EXPECT_TRUE(Logged("Failed to retrieve OCSP response, got unauthorized server result, trying to retrieve again "
                     "using SHA1 algorithm"));
}

// A CRL download that validates its server with the same validator (nested)
// leaves the moment of the run it serves unchanged.
TEST_F(ValidatorTest, NestedRunKeepsTheOuterMoment) {
  v.SetOfflineMode(false);
  v.SetCheckCRL(true);
  v.SetUseMicrosoftCTL(false);
  FolderCRLRetriever::BeforeFetch() = [](TElX509CertificateValidator* V) {
    TSBCertificateValidity nv;
    TSBCertificateValidityReason nr;
    V->InternalValidateForSSL(Cert("good").get(), "unused.ovik.test", "", 1, nullptr, true, 0, true, nv, nr);
  };
  std::vector<TDateTime> moments;
  v.OnCRLRetrieved = [&](TObject*, const TElX509Certificate*, const TElX509Certificate*, TSBGeneralName,
                         const std::string&, const TElAbstractCRL*) { moments.push_back(v.GetValidationMoment()); };
  Run("good");
  FolderCRLRetriever::BeforeFetch() = nullptr;
  EXPECT_EQ(validity, cvOk);
  EXPECT_EQ(reason, 0u);
  ASSERT_FALSE(moments.empty());
  for (TDateTime m : moments) EXPECT_EQ(m, Moment());
  EXPECT_EQ(v.GetUsedCRLs().GetCount(), 2);
}

// CRLs served from distribution points, the revocation found there and the
// two mandatory-check paths.
TEST_F(ValidatorTest, CRLsFromDistributionPoints) {
  v.SetOfflineMode(false);
  v.SetCheckCRL(true);
  v.SetUseMicrosoftCTL(false);
  std::vector<int32_t> codes;
  v.OnCRLError = [&](TObject*, const TElX509Certificate*, const std::string&, TElCustomCRLRetriever*, int32_t c) {
    codes.push_back(c);
  };
  Run("crlrevoked");
  EXPECT_EQ(validity, cvInvalid);
  EXPECT_EQ(reason, B(vrRevoked));
  EXPECT_EQ(codes, std::vector<int32_t>{1005});
  // A revocation dated after the moment does not count.
  codes.clear();
  TElX509CertificateValidator::ClearCache();
  TElMemoryCertStorage additional;
  additional.Add(Cert("int").get(), false);
  v.Validate(Cert("crlrevoked").get(), &additional, false, EncodeDateTime(2024, 6, 1, 0, 0, 0, 0), validity, reason);
  EXPECT_EQ(validity, cvOk);
  EXPECT_TRUE(codes.empty());
}

TEST_F(ValidatorTest, StrategiesCombineCAResults) {
  auto a = std::shared_ptr<TElX509Certificate>(Cert("int"));
  auto b = std::shared_ptr<TElX509Certificate>(Cert("nc"));
  struct Row {
    TSBX509CrossCertificationValidationStrategy strategy;
    std::vector<std::tuple<TElCertificateRef, TSBCertificateValidity, TSBCertificateValidityReason, bool>> in;
    bool complete;
    TSBCertificateValidity validity;
    TSBCertificateValidityReason reason;
    bool trusted;
    int32_t left;
    bool cont;
  };
  const Row rows[] = {
      {csvsSmart, {{a, cvOk, B(vrWeakAlgorithm), false}, {b, cvInvalid, B(vrRevoked), false}}, false, cvOk,
       B(vrWeakAlgorithm), false, 1, true},
      {csvsOptimistic, {{a, cvOk, 0, false}, {b, cvInvalid, B(vrRevoked), false}}, false, cvOk, 0, false, 1, true},
      {csvsPessimistic, {{a, cvOk, 0, false}, {b, cvInvalid, B(vrRevoked), false}}, false, cvInvalid, B(vrRevoked),
       false, 0, false},
      {csvsPessimistic, {{a, cvOk, 0, false}, {b, cvInvalid, B(vrRevoked), false}}, true, cvInvalid, B(vrRevoked),
       false, 2, true},
      {csvsSmart, {{a, cvOk, B(vrWeakAlgorithm), false}, {b, cvOk, B(vrChainLoop), true}}, false, cvOk,
       B(vrChainLoop), true, 2, true},
      {csvsOptimistic, {{a, cvSelfSigned, 0, false}, {b, cvInvalid, B(vrExpired), false}}, true, cvInvalid,
       B(vrExpired), false, 2, true},
      {csvsNoCrossCertification, {{a, cvInvalid, B(vrExpired), false}, {b, cvOk, 0, false}}, false, cvInvalid,
       B(vrExpired), false, 1, false},
      {csvsSmart, {}, false, cvChainUnvalidated, B(vrUnknownCA), false, 0, false},
      {csvsPessimistic, {}, false, cvChainUnvalidated, B(vrUnknownCA), false, 0, false},
      {csvsNoCrossCertification, {}, false, cvChainUnvalidated, B(vrUnknownCA), false, 0, false},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const Row& row = rows[i];
    v.SetCrossCertificationValidationStrategy(row.strategy);
    TElX509ChainEntryValidationResultList list;
    for (const auto& [cert, val, why, tr] : row.in) list.Add(cert, val, why, tr, val == cvOk || row.complete, false);
    TSBCertificateValidity val;
    TSBCertificateValidityReason why;
    bool tr, cont;
    v.ProcessCAResults(list, nullptr, row.complete, val, why, tr, cont);
    EXPECT_EQ(val, row.validity);
    EXPECT_EQ(why, row.reason);
    EXPECT_EQ(tr, row.trusted);
    EXPECT_EQ(list.GetCount(), row.left);
    EXPECT_EQ(cont, row.cont);
  }
}

TEST_F(ValidatorTest, LogTextsAndIndents) {
  EXPECT_EQ(CertificateReasonsToString(B(vrRevoked) | B(vrExpired)), "revoked, expired");
  EXPECT_EQ(CertificateReasonsToString(0), "NIL");
  EXPECT_EQ(CertificateReasonsToString(B(vrWeakAlgorithm) | B(vrUserEnforced)), "NIL");
  EXPECT_EQ(CertificateValidityToString(TSBCertificateValidity(9)), "UNKNOWN");
  EXPECT_EQ(StrategyToString(TSBX509CrossCertificationValidationStrategy(7)), "Unknown");
  TElMemoryCRLStorage crls;
  crls.Add(CRL("int").get());
  crls.Add(CRL("root").get());
  v.AddKnownCRLs(&crls);
  v.SetCheckCRL(true);
  Run("good");
  ASSERT_EQ(validity, cvOk);
  const auto& lines = v.GetLogger()->GetLines();
  auto indent = [](const std::string& l) { return l.find_first_not_of(' '); };
  auto at = [&](const std::string& prefix) {
    return std::find_if(lines.begin(), lines.end(),
                        [&](const std::string& l) { return l.compare(indent(l), prefix.size(), prefix) == 0; });
  };
  auto processing = at("Starting certificate processing (");
  auto crlCheck = at("Starting certificate CRL check (CN=good.ovik.test)");
  ASSERT_NE(processing, lines.end());
  ASSERT_NE(crlCheck, lines.end());
  EXPECT_EQ(indent(*crlCheck), indent(*processing) + 4);
  EXPECT_EQ(v.GetLogger()->GetLevel(), 0);
}

TEST_F(ValidatorTest, CacheReuseRules) {
  Run("good");
  ASSERT_EQ(validity, cvOk);
  Run("good");
  EXPECT_TRUE(Logged("found in the cache (validity: VALID, reason: NIL), skipping the validation routine"));
  // Moment 0 never reads the cache.
  v.GetLogger()->Clear();
  TElMemoryCertStorage additional;
  additional.Add(Cert("int").get(), false);
  v.Validate(Cert("good").get(), &additional, false, 0, validity, reason);
  EXPECT_FALSE(Logged("found in the cache"));
  // A result made without revocation checking is not reused by a validator
  // that checks revocation; the strategy does not matter.
  TElX509CertificateValidator checking;
  checking.AddTrustedCertificates(&trusted);
  checking.SetOfflineMode(true);
  checking.SetMandatoryRevocationCheck(true);
  checking.SetCheckCRL(false);
  checking.SetCheckOCSP(false);
  checking.SetCrossCertificationValidationStrategy(csvsPessimistic);
  checking.Validate(Cert("good").get(), &additional, false, Moment(), validity, reason);
  EXPECT_FALSE(std::any_of(checking.GetLogger()->GetLines().begin(), checking.GetLogger()->GetLines().end(),
                           [](const std::string& l) { return l.find("found in the cache (") != std::string::npos; }));
  // A certificate cached as revoked stays revoked later, whatever the settings.
  TElMemoryCRLStorage crls;
  crls.Add(CRL("int").get());
  TElX509CertificateValidator revoking;
  revoking.AddTrustedCertificates(&trusted);
  revoking.SetOfflineMode(true);
  revoking.AddKnownCRLs(&crls);
  revoking.SetCheckOCSP(false);
  revoking.Validate(Cert("crlrevoked").get(), &additional, false, Moment(), validity, reason);
  ASSERT_EQ(reason, B(vrRevoked));
  v.Validate(Cert("crlrevoked").get(), &additional, false, Moment() + 30, validity, reason);
  EXPECT_EQ(validity, cvInvalid);
  EXPECT_EQ(reason, B(vrRevoked));
}

TEST_F(ValidatorTest, TimeBudgetEndsTheRun) {
  v.SetMaxValidationTime(1);
  v.OnBeforeCertificateProcessing = [](TObject*, const TElX509Certificate*, TSBCertificateValidity,
                                       TSBCertificateValidityReason) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  Run("good");
  EXPECT_EQ(validity, cvInvalid);
  EXPECT_EQ(reason, B(vrFailure));
  EXPECT_TRUE(Logged("Maximum validation time (1ms) exceeded, exiting"));
}

TEST_F(ValidatorTest, ChainLoopsCanBeIgnored) {
  v.SetIgnoreChainLoops(true);
  Run("leaf_loop", {"loopa", "loopb"});
  EXPECT_TRUE(Logged("Chain loop ignored, skipping validation"));
  EXPECT_EQ(reason & B(vrChainLoop), B(vrChainLoop));
}

TEST_F(ValidatorTest, TrustedIntermediateAnchorsTheChain) {
  // The root is not trusted here; the intermediate is.
  TElMemoryCertStorage mid;
  mid.Add(Cert("int").get(), false);
  TElX509CertificateValidator x;
  Prepare(x, &mid);
  TElMemoryCertStorage additional;
  additional.Add(Cert("root").get(), false);
  x.Validate(Cert("good").get(), &additional, false, Moment(), validity, reason);
  EXPECT_EQ(validity, cvOk);
  EXPECT_TRUE(std::any_of(x.GetLogger()->GetLines().begin(), x.GetLogger()->GetLines().end(), [](const std::string& l) {
    return l.find("Yes, the chosen strategy allows us to do that") != std::string::npos;
  }));
  // Without the root nothing anchors the intermediate.
  TElX509CertificateValidator::ClearCache();
  x.Validate(Cert("good").get(), nullptr, false, Moment(), validity, reason);
  EXPECT_EQ(validity, cvChainUnvalidated);
  EXPECT_EQ(reason, B(vrUnknownCA));
}

TEST_F(ValidatorTest, UntrustedRootAndBlockedCertificates) {
  TElX509CertificateValidator x;
  Prepare(x, nullptr);
  TElMemoryCertStorage additional;
  additional.Add(Cert("int").get(), false);
  additional.Add(Cert("root").get(), false);
  x.Validate(Cert("good").get(), &additional, false, Moment(), validity, reason);
  EXPECT_EQ(validity, cvChainUnvalidated);
  TElX509CertificateValidator::ClearCache();
  x.SetImplicitlyTrustSelfSignedCertificates(true);
  x.Validate(Cert("good").get(), &additional, false, Moment(), validity, reason);
  EXPECT_EQ(validity, cvOk);
  TElMemoryCertStorage blocked;
  blocked.Add(Cert("int").get(), false);
  v.AddBlockedCertificates(&blocked);
  Run("good");
  EXPECT_EQ(validity, cvChainUnvalidated);
  EXPECT_EQ(reason, B(vrBlocked));
}

// With ValidateInvalidCertificates the walk goes on past a blocked trusted
// root, and its good self-signature does not clear the block.
TEST_F(ValidatorTest, BlockedRootStaysInvalidWhenTheWalkGoesOn) {
  TElMemoryCertStorage blocked;
  blocked.Add(Cert("root").get(), false);
  v.AddBlockedCertificates(&blocked);
  v.SetValidateInvalidCertificates(true);
  Run("good");
  EXPECT_NE(validity, cvOk);
  EXPECT_EQ(reason & B(vrBlocked), B(vrBlocked));
}

// CA certificates named in the certificate are downloaded through the
// retriever manager; an ignored location is skipped; offline nothing is fetched.
TEST_F(ValidatorTest, CACertificatesFromAuthorityInformationAccess) {
  v.SetOfflineMode(false);
  v.SetUseMicrosoftCTL(false);
  v.GetIgnoredCALocations().push_back("http://skip.ovik.test/int.pem");
  Run("leaf_aia", {});
  EXPECT_EQ(validity, cvOk);
  EXPECT_TRUE(Logged("The point is included in the ignored locations list, skipping it"));
  EXPECT_EQ(v.GetCachedCACertificates().GetCount(), 1);
  TElX509CertificateValidator::ClearCache();
  TElX509CertificateValidator offline;
  Prepare(offline, &trusted);
  offline.Validate(Cert("leaf_aia").get(), nullptr, false, Moment(), validity, reason);
  EXPECT_EQ(validity, cvInvalid);
  EXPECT_EQ(reason, B(vrUnknownCA));
}

// One CA in the additional certificates and in a trusted storage: one entry,
// trusted; the first location that yields it ends the search without cross
// certification.
TEST_F(ValidatorTest, CASearchMergesLocations) {
  TElMemoryCertStorage both;
  both.Add(Cert("int").get(), false);
  trusted.Add(Cert("int").get(), false);
  TElX509CACertificateList list;
  v.FindCACertificates(&both, *Cert("good"), list);
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_TRUE(list.GetItem(0)->Trusted);
  v.SetCrossCertificationValidationStrategy(csvsNoCrossCertification);
  v.FindCACertificates(&both, *Cert("good"), list);
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_FALSE(list.GetItem(0)->Trusted);
  // A self-signed certificate has no local candidates.
  v.FindCACertificates(&trusted, *Cert("root"), list);
  EXPECT_EQ(list.GetCount(), 0);
}

// Validators of several threads share the cache.
TEST_F(ValidatorTest, ValidatorsShareTheCacheAcrossThreads) {
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      TElX509CertificateValidator x;
      Prepare(x, &trusted);
      TElMemoryCertStorage additional;
      additional.Add(Cert("int").get(), false);
      for (int i = 0; i < 5; ++i) {
        TSBCertificateValidity val;
        TSBCertificateValidityReason why;
        x.Validate(Cert(i % 2 ? "good" : "wild").get(), &additional, false, Moment(), val, why);
        ok[size_t(t)] += val == cvOk;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ok, std::vector<int>(4, 5));
}

}  // namespace

namespace {

// The probe's validate command on two chains, as reviewers run it.
TEST(ValidateProbe, PrintsValidityReasonsAndLog) {
  using validation_test::DataPath;
  const std::string base = std::string(OVIK_PROBE_PATH) + " validate ";
  const std::string common = " --trusted " + DataPath("root.pem") + " --known " + DataPath("int.pem") +
                             " --moment 20260601000000Z";
  std::string out = ovik::test::RunTool(base + DataPath("crlrevoked.pem") + common + " --crl " + DataPath("int.crl") +
                                        " --crl " + DataPath("root.crl") + " --log");
  EXPECT_EQ(out.substr(0, out.find('\n', out.find('\n') + 1)), "INVALID\nrevoked");
  EXPECT_NE(out.find("\n      Certificate is marked as revoked\n"), std::string::npos) << out;
  out = ovik::test::RunTool(base + DataPath("wild.pem") + common + " --offline --ssl a.b.wild.ovik.test");
  EXPECT_EQ(out, "INVALID\nidentity mismatch\n");
}

}  // namespace

namespace {

// An OCSP answer whose responder stands behind 1,000 look-alikes of its
// name among the answer's certificates (make_signer_lookalikes.py): within
// the default budget of the responder lookup the answer speaks for the
// signer; with a budget below what the look-alikes cost it is not
// verified, and the validator says that the lookup stopped at its bound
// (GetBoundsReached), not merely that the answer was not verified.
TEST_F(ValidatorTest, OCSPResponderLookupSaysItsBoundReached) {
  const std::string dir = ::testing::TempDir() + "ocsp_lookalikes_" + std::to_string(getpid());
  int status = 0;
  const std::string out = test::RunTool("/usr/bin/python3 '" + std::string(OVIK_TEST_DATA_DIR) +
                                            "/pki/cms/make_signer_lookalikes.py' '" + dir + "' 2>&1",
                                        &status);
  ASSERT_EQ(status, 0) << out;
  auto load = [&](const std::string& Name) {
    auto c = std::make_shared<TElX509Certificate>();
    c->LoadFromBuffer(PemBody(ReadFile(dir + "/" + Name)));
    return c;
  };
  const auto root = load("root.pem"), signer = load("signer.pem");
  TElOCSPResponse response;
  response.Load(ReadFile(dir + "/ocsp_samename_1000_first.der"));
  const int64_t saved = GetSignerCandidateBudget();
  for (const int64_t budget : {int64_t(0), int64_t(40)}) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    if (budget > 0) SetSignerCandidateBudget(budget);
    TElX509CertificateValidator v;
    v.SetOfflineMode(true);
    TElMemoryCertStorage trust;
    trust.Add(root.get(), false);
    v.AddTrustedCertificates(&trust);
    v.AddKnownOCSPResponse(&response);
    TSBCertificateValidity validity;
    TSBCertificateValidityReason reason = 0;
    v.Validate(signer.get(), nullptr, false, 0, validity, reason);
    SetSignerCandidateBudget(saved);
    EXPECT_EQ(validity == cvOk, budget == 0) << CertificateReasonsToString(reason);
    std::string log;
    for (const std::string& line : v.GetLogger()->GetLines()) log += line + "\n";
    ASSERT_EQ(v.GetBoundsReached().size(), budget == 0 ? 0u : 1u) << log;
    if (budget > 0) {
      EXPECT_NE(v.GetBoundsReached()[0].find("OCSP not verified: the responder lookup's budget"), std::string::npos);
    }
  }
  test::RunTool("rm -rf '" + dir + "'");
}

}  // namespace
