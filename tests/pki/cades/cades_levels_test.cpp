// CAdES levels: creation at every level, upgrades of an openssl signature,
// the structural level tests and their completeness check, two-step
// creation. Time-stamps come from `openssl ts -reply` with the TSA of
// tests/data/pki/cades_levels (make_levels.sh); validation data from its
// CRLs and OCSP response, offline.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "../../support/run_tool.h"
#include "asn1/oid_tables.h"
#include "pki/cades/cades_processor.h"
#include "pki/dc/dc_async_state.h"
#include "pki/dc/dc_request_factory.h"
#include "pki/tsp/tsp_client.h"
#include "pki/x509/certificate.h"
#include "pki/x509/crl.h"
#include "rtl/bytes.h"
#include "rtl/streams.h"

namespace cades_levels_test {

using namespace ovik;
using ovik::test::RunTool;

std::string LevelsDir() { return std::string(OVIK_TEST_DATA_DIR) + "/pki/cades_levels"; }
std::string LevelsPath(const std::string& Name) { return LevelsDir() + "/" + Name; }

// Reads the raw bytes through stream buffer iterators, so no whitespace is skipped. A file that
// can't be opened gives an empty array and no error; the failure then shows up in whatever parses
// the result.
ByteArray ReadLevelsFile(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  return ByteArray(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The process id keeps test processes running side by side apart, but within one process a second
// call with the same Name overwrites the first file. The output stream is a temporary, so it is
// flushed and closed before the path is returned and a tool can read the file at once. Empty Data
// still creates the file, or empties an existing one.
std::string TempLevelsFile(const std::string& Name, ByteSpan Data) {
  const std::string path = "/tmp/ovik_cades_levels_" + std::to_string(::getpid()) + "_" + Name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(Data.data()), std::streamsize(Data.size()));
  return path;
}

// Decodes the first PEM block, whatever its label. For text that starts with "-----BEGIN
// CERTIFICATE-----", begin is 27, the newline that ends the marker line, and the slice runs up to
// the next "-----END". If the file is missing or has no marker, begin is npos and substr throws
// std::out_of_range.
ByteArray PemDer(const std::string& Name) {
  const ByteArray pem = ReadLevelsFile(LevelsPath(Name));
  const std::string text(pem.begin(), pem.end());
  const size_t begin = text.find('\n', text.find("-----BEGIN"));
  return Base64DecodeTolerant(text.substr(begin, text.find("-----END", begin) - begin));
}

std::unique_ptr<TElX509Certificate> LevelsCert(const std::string& Name, bool WithKey = false) {
  auto c = std::make_unique<TElX509Certificate>();
  c->LoadFromBuffer(PemDer(Name + ".pem"));
  if (WithKey) {
    const ByteArray k = ReadLevelsFile(LevelsPath(Name + ".key"));
    EXPECT_EQ(c->LoadKeyFromBufferPEM(k.data(), int32_t(k.size()), ""), 0);
  }
  return c;
}

// The file transport answered by openssl's TSA; counts the requests.
class LevelsTsa : public TElFileTSPClient {
public:
  // Goes up for each request handed to openssl, including those openssl fails to answer, so tests
  // can tell that an operation never reached the TSA.
  int Requests = 0;
  LevelsTsa() {
    SetHashAlgorithm(SB_ALGORITHM_DGST_SHA256);
    // Every TSA certificate is reported as valid, so whether a time-stamp is accepted here does
    // not depend on building a chain for the TSA.
    OnCertificateValidate = [](TObject*, TElX509Certificate*, TElCustomCertStorage*, TSBCertificateValidity& V,
                               TSBCertificateValidityReason&, bool&) { V = cvOk; };
    // The lambda holds the address of this object to count requests, so a LevelsTsa must stay in
    // place while it is used; a copied or moved one would still count on the original.
    OnTimestampNeeded = [this](TObject*, TElStream* Request, TElStream* Reply, bool& Succeeded) {
      ByteArray req(size_t(Request->GetSize()));
      Request->Read(req.data(), int64_t(req.size()));
      // The empty tsr file wipes the reply of the previous request; otherwise a failed openssl run
      // would leave the old token to be read as the new one. The serial file starts again at 1000
      // for each request, and its path goes to openssl in TSA_SERIAL.
      const std::string in = TempLevelsFile("tsq", req), out = TempLevelsFile("tsr", {}),
                        serial = TempLevelsFile("serial", BytesOf("1000\n"));
      ++Requests;
      int status = 0;
      // Runs inside the data directory because tsa.cnf is named relative to it; the query, reply
      // and serial paths are absolute and unaffected by the change of directory.
      RunTool("cd '" + LevelsDir() + "' && TSA_SERIAL='" + serial + "' openssl ts -reply -config tsa.cnf -queryfile '" +
                  in + "' -out '" + out + "' 2>/dev/null",
              &status);
      const ByteArray reply = ReadLevelsFile(out);
      Reply->Write(reply.data(), int64_t(reply.size()));
      // Both conditions count: a non-zero exit status or an empty reply file is passed to the
      // client as a failed transport.
      Succeeded = status == 0 && !reply.empty();
    };
  }
};

// The processor's trust and offline validation data.
struct LevelsPki {
  TElMemoryCertStorage Trusted;
  explicit LevelsPki() { Trusted.Add(LevelsCert("root").get(), false); }
  // The processor is given the address of Trusted, so this object has to stay alive and in place
  // as long as the processor validates. Offline mode makes the outcome depend on the data supplied
  // here and in the message, not on a network.
  void Apply(TElCAdESSignatureProcessor& P, bool WithRevocation = true) {
    P.SetTrustedCertificates(&Trusted);
    P.SetOfflineMode(true);
    // Stopping here leaves an offline processor with trust anchors but no revocation data of its
    // own. Reopened uses this by default, and the incomplete-data case of
    // ChecksRaiseBeforeTheSignatureChanges depends on it.
    if (!WithRevocation) return;
    // One CRL for the intermediate and one for the root; together with the OCSP response below
    // they account for the two CRLs and one response that the upgrade test looks for in the
    // message.
    for (const char* name : {"int.crl.der", "root.crl.der"}) {
      TElCertificateRevocationList crl;
      EXPECT_EQ(crl.LoadFromBuffer(ReadLevelsFile(LevelsPath(name))), 0);
      P.GetKnownRevocationInfo().GetCRLs().Add(&crl);
    }
    TElOCSPResponse r;
    r.Load(ReadLevelsFile(LevelsPath("signer_ocsp.der")));
    P.GetKnownRevocationInfo().AddOCSPResponse(&r);
  }
};

ByteArray SavedMessage(TElSignedCMSMessage& M) {
  TElMemoryStream out;
  M.Save(&out);
  return out.Bytes();
}

// A new signature over the content fixture with its processor.
struct NewSignature {
  TElSignedCMSMessage Message;
  // Obtained from Message in the constructor body and not freed here; it is meant for use only
  // while Message lives.
  TElCMSSignature* Signature;
  TElCAdESSignatureProcessor Processor;
  LevelsPki Pki;
  std::unique_ptr<TElX509Certificate> Signer = LevelsCert("signer", true);
  TElMemoryCertStorage Chain;
  // Prepares everything but does not sign: the message has its content and one unsigned signature,
  // and each test picks the signing call. The chain has to be put together from three places: the
  // signer with its key in Signer, the intermediate in Chain and the root in Pki.
  explicit NewSignature(bool WithRevocation = true) {
    const ByteArray content = ReadLevelsFile(LevelsPath("content.txt"));
    Message.CreateNew(content.data(), int64_t(content.size()));
    Signature = Message.GetSignature(Message.AddSignature());
    Processor.SetSignature(Signature);
    Pki.Apply(Processor, WithRevocation);
    Chain.Add(LevelsCert("int").get(), false);
  }
};

// A saved message read again, with a processor on its first signature.
struct Reopened {
  // Declared before Message, so it is destroyed after it, and the stream passed to Open exists for
  // the whole life of the message.
  TElMemoryStream Source;
  TElSignedCMSMessage Message;
  TElCAdESSignatureProcessor Processor;
  LevelsPki Pki;
  // Revocation data is left out by default, the reverse of NewSignature. A level test with the
  // completeness check, such as IsBaselineLT(true), must then find its CRLs and OCSP responses in
  // the saved message itself, which shows that they were really embedded.
  explicit Reopened(const ByteArray& Der, bool WithRevocation = false) {
    Source.Bytes() = Der;
    Message.Open(&Source);
    Processor.SetSignature(Message.GetSignature(0));
    Pki.Apply(Processor, WithRevocation);
  }
  TElCMSSignature* Signature() { return Message.GetSignature(0); }
};

// The exit status is the verdict. No separate content file is given, so the message must carry its
// content, and only the root is supplied, so the intermediate must come from the message's
// certificates. With -cades openssl also checks the signing certificate attribute.
bool OpenSSLVerifies(const ByteArray& Der) {
  const std::string f = TempLevelsFile("verify.der", Der);
  int status = 0;
  RunTool("openssl cms -verify -cades -binary -inform DER -in '" + f + "' -CAfile '" + LevelsPath("root.pem") +
              "' -out /dev/null 2>&1",
          &status);
  return status == 0;
}

// openssl's verdict on a time-stamp token over the octets Data.
bool OpenSSLVerifiesToken(const ByteArray& Token, const ByteArray& Data) {
  // The -token_in option tells openssl that the input is a bare token and not a whole time-stamp
  // response. The TSA certificate is supplied as untrusted, so it helps to build the chain to the
  // root without being an anchor itself.
  const std::string t = TempLevelsFile("token.der", Token), d = TempLevelsFile("stamped.bin", Data);
  int status = 0;
  RunTool("openssl ts -verify -token_in -in '" + t + "' -data '" + d + "' -CAfile '" + LevelsPath("root.pem") +
              "' -untrusted '" + LevelsPath("tsa.pem") + "' 2>&1",
          &status);
  return status == 0;
}

// Gives 0 when F raises nothing, so comparing with an expected error code also fails when the
// error never comes. Exceptions of other types pass through and fail the test on their own.
int32_t CAdESCode(const std::function<void()>& F) {
  try {
    F();
  } catch (const EElCAdESSignatureProcessorError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// Keeps the order in which the signature lists them, so comparing with an expected vector checks
// number, kind and order at once. Signature time-stamps are read through GetTimestamp and are not
// part of this list.
std::vector<TSBCMSTimestampType> ValidationKinds(TElCMSSignature& S) {
  std::vector<TSBCMSTimestampType> kinds;
  for (int32_t i = 0; i < S.GetValidationTimestampCount(); ++i)
    kinds.push_back(S.GetValidationTimestamp(i)->GetTimestampType());
  return kinds;
}

using Creation = std::function<void(NewSignature&, LevelsTsa*)>;
using LevelTest = std::function<bool(TElCAdESSignatureProcessor&)>;

TEST(CAdESLevels, CreationAtEveryLevelVerifiesAndNamesItsLevel) {
  const ByteArray policy = StrToOID("1.3.6.1.4.1.55555.2.1");
  struct Case {
    const char* Name;
    Creation Create;
    // Evaluated on the reopened message, not on the processor that signed. Most rows also name a
    // level that must not hold, so that a signature carrying too much is noticed as well: a C
    // signature, for example, must not pass as X-Long.
    LevelTest Holds;
    std::vector<TSBCMSTimestampType> Validation;
    bool InMessage;  // validation data in the message's sets
  } cases[] = {
      {"BES", [](NewSignature& N, LevelsTsa*) { N.Processor.SignBES(N.Signer.get(), &N.Chain); },
       [](TElCAdESSignatureProcessor& P) { return P.IsBES() && P.IsBaselineB() && !P.IsT(); }, {}, false},
      {"EPES",
       [&](NewSignature& N, LevelsTsa*) {
         // The policy hash is 32 bytes of filler, the length of a SHA-256 digest; no policy
         // document stands behind it.
         N.Processor.SignEPES(N.Signer.get(), &N.Chain, {}, policy, SB_ALGORITHM_DGST_SHA256, ByteArray(32, 7), "",
                              "", {}, "");
       },
       [](TElCAdESSignatureProcessor& P) { return P.IsEPES(); }, {}, false},
      {"T", [](NewSignature& N, LevelsTsa* T) { N.Processor.SignT(N.Signer.get(), &N.Chain, {}, T); },
       [](TElCAdESSignatureProcessor& P) { return P.IsT() && P.IsBaselineT() && !P.IsC(); }, {}, false},
      {"C", [](NewSignature& N, LevelsTsa* T) { N.Processor.SignC(N.Signer.get(), &N.Chain, {}, T, false); },
       [](TElCAdESSignatureProcessor& P) { return P.IsC() && !P.IsXLong() && !P.IsBaselineLT(); }, {}, false},
      {"XType1", [](NewSignature& N, LevelsTsa* T) { N.Processor.SignXType1(N.Signer.get(), &N.Chain, {}, T, T); },
       [](TElCAdESSignatureProcessor& P) { return P.IsXType1() && !P.IsXType2() && !P.IsXL(); }, {cvtESC}, false},
      {"XType2", [](NewSignature& N, LevelsTsa* T) { N.Processor.SignXType2(N.Signer.get(), &N.Chain, {}, T, T); },
       [](TElCAdESSignatureProcessor& P) { return P.IsXType2() && !P.IsXType1(); }, {cvtCertsAndCRLs}, false},
      {"XLType1", [](NewSignature& N, LevelsTsa* T) { N.Processor.SignXLType1(N.Signer.get(), &N.Chain, {}, T, T); },
       [](TElCAdESSignatureProcessor& P) { return P.IsXLType1(true) && P.IsXLong(true); }, {cvtESC}, false},
      {"XLType2", [](NewSignature& N, LevelsTsa* T) { N.Processor.SignXLType2(N.Signer.get(), &N.Chain, {}, T, T); },
       [](TElCAdESSignatureProcessor& P) { return P.IsXLType2(true) && !P.IsXLType1(); }, {cvtCertsAndCRLs}, false},
      {"BaselineLT", [](NewSignature& N, LevelsTsa* T) { N.Processor.SignBaselineLT(N.Signer.get(), &N.Chain, {}, T); },
       [](TElCAdESSignatureProcessor& P) { return P.IsBaselineLT(true) && !P.IsBaselineLTA(); }, {}, true},
      {"BaselineLTA",
       [](NewSignature& N, LevelsTsa* T) { N.Processor.SignBaselineLTA(N.Signer.get(), &N.Chain, T, T); },
       [](TElCAdESSignatureProcessor& P) { return P.IsBaselineLTA(true); }, {cvtArchive3}, true},
      {"ExtendedA", [](NewSignature& N, LevelsTsa* T) { N.Processor.SignExtendedA(N.Signer.get(), &N.Chain, T, T); },
       [](TElCAdESSignatureProcessor& P) { return P.IsBaselineLTA(true) && !P.IsA(); }, {cvtArchive3}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    NewSignature n;
    LevelsTsa tsa;
    // A failed creation ends the whole test here, because the checks below need a signed message.
    ASSERT_NO_THROW(c.Create(n, &tsa));
    const ByteArray der = SavedMessage(n.Message);
    EXPECT_TRUE(OpenSSLVerifies(der));
    Reopened r(der);
    EXPECT_TRUE(c.Holds(r.Processor)) << std::hex << r.Processor.GetLevelFlags();
    EXPECT_EQ(ValidationKinds(*r.Signature()), c.Validation);
    // Only the message's sets carry baseline data; only attributes the rest.
    EXPECT_EQ(r.Message.GetCRLs()->size() > 0, c.InMessage);
    // BES and EPES have no time-stamp and skip this. For the other levels the token must cover the
    // octets of the signature value, which openssl confirms without relying on the library's own
    // check.
    if (r.Signature()->GetTimestampCount() > 0) {
      EXPECT_TRUE(OpenSSLVerifiesToken(r.Signature()->GetTimestamp(0)->GetEncoded(), r.Signature()->GetSignatureValue()));
    }
  }
}

TEST(CAdESLevels, ChecksRaiseBeforeTheSignatureChanges) {
  struct Case {
    const char* Name;
    std::function<void(NewSignature&, LevelsTsa*)> Run;
    int32_t Code;
    // Tells whether the failing call came before any signing. It is false where Run first makes a
    // BES signature that succeeds and only the following call raises.
    bool StaysUnsigned;
  } cases[] = {
      {"LTA without archive client",
       [](NewSignature& N, LevelsTsa* T) { N.Processor.SignBaselineLTA(N.Signer.get(), &N.Chain, T, nullptr); },
       SB_CADES_ERROR_NO_TSP_CLIENT, true},
      {"extended A without archive client",
       [](NewSignature& N, LevelsTsa* T) { N.Processor.SignExtendedA(N.Signer.get(), &N.Chain, T, nullptr); },
       SB_CADES_ERROR_NO_TSP_CLIENT, true},
      {"X without second client",
       [](NewSignature& N, LevelsTsa* T) { N.Processor.SignXType1(N.Signer.get(), &N.Chain, {}, T, nullptr); },
       SB_CADES_ERROR_NO_TSP_CLIENT, true},
      {"X without first client",
       [](NewSignature& N, LevelsTsa* T) { N.Processor.SignXType1(N.Signer.get(), &N.Chain, {}, nullptr, T); },
       SB_CADES_ERROR_NO_TSP_CLIENT, true},
      {"upgrade of an unsigned signature", [](NewSignature& N, LevelsTsa* T) { N.Processor.UpgradeToT(T); },
       SB_CADES_ERROR_BAD_SIGNATURE_STATE, true},
      {"second signing",
       [](NewSignature& N, LevelsTsa*) {
         N.Processor.SignBES(N.Signer.get(), &N.Chain);
         N.Processor.SignBES(N.Signer.get(), &N.Chain);
       },
       SB_CADES_ERROR_BAD_SIGNATURE_STATE, false},
      {"references without a signature time-stamp",
       [](NewSignature& N, LevelsTsa*) {
         // A BES signature has no time-stamp, which is the state in which adding references must
         // be refused.
         N.Processor.SignBES(N.Signer.get(), &N.Chain);
         N.Processor.AddValidationReferences(true);
       },
       SB_CADES_ERROR_NO_SIGNATURE_TIMESTAMP, false},
      {"no signature",
       [](NewSignature&, LevelsTsa*) {
         // Uses a processor of its own that never got a signature, so n is left untouched and
         // still counts as unsigned.
         TElCAdESSignatureProcessor empty;
         empty.IsBES();
       },
       SB_CADES_ERROR_NO_SIGNATURE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    NewSignature n;
    LevelsTsa tsa;
    EXPECT_EQ(CAdESCode([&] { c.Run(n, &tsa); }), c.Code);
    EXPECT_EQ(n.Signature->GetUnsigned(), c.StaysUnsigned);
    // The arguments and the state must be checked before the TSA is contacted. With a valid first
    // client and a null archive client, for instance, not even the signature time-stamp may be
    // requested.
    EXPECT_EQ(tsa.Requests, 0);
  }
  // Offline without revocation data the long-term data is incomplete; the
  // signature and its time-stamp stay.
  NewSignature n(false);
  LevelsTsa tsa;
  // Unlike the rows above, this error comes late: the signature is made and stamped first, and the
  // gap is found when validation data is collected.
  EXPECT_EQ(CAdESCode([&] { n.Processor.SignBaselineLT(n.Signer.get(), &n.Chain, {}, &tsa); }),
            SB_CADES_ERROR_INCOMPLETE_VALIDATION_INFO);
  EXPECT_EQ(n.Signature->GetTimestampCount(), 1);
}

TEST(CAdESLevels, PolicyHashAndQualifiers) {
  const ByteArray policy = StrToOID("1.3.6.1.4.1.55555.2.1");
  {
    NewSignature n;
    // Neither an algorithm nor a qualifier text is given. The 20-byte hash must read back as
    // SHA-1, and the empty URI, organization, numbers and text must leave no qualifier behind.
    n.Processor.SignEPES(n.Signer.get(), &n.Chain, {}, policy, SB_ALGORITHM_UNKNOWN, ByteArray(20, 1), "", "", {}, "");
    Reopened r(SavedMessage(n.Message));
    TElCMSSignaturePolicy& p = r.Signature()->GetSignaturePolicy();
    EXPECT_TRUE(r.Processor.IsEPES());
    EXPECT_EQ(p.GetPolicyHash().GetAlgorithm(), SB_ALGORITHM_DGST_SHA1);
    EXPECT_EQ(p.GetPolicyQualifierCount(), 0);
  }
  NewSignature n;
  n.Processor.SignEPES(n.Signer.get(), &n.Chain, {}, policy, SB_ALGORITHM_DGST_SHA256, ByteArray(32, 1),
                       "https://ovik.dev/policy", "Ovik", {3, 1}, "Signed under the test policy");
  Reopened r(SavedMessage(n.Message));
  TElCMSSignaturePolicy& p = r.Signature()->GetSignaturePolicy();
  // The four values give two qualifiers: the URI is one, while organization, notice numbers and
  // explicit text share a single user notice. The numbers {3, 1} must come back in that order, not
  // sorted.
  ASSERT_EQ(p.GetPolicyQualifierCount(), 2);
  EXPECT_EQ(p.GetPolicyQualifier(0)->GetKind(), spqkSPURI);
  EXPECT_EQ(p.GetPolicyQualifier(0)->GetSPURI(), "https://ovik.dev/policy");
  const TElCMSSigPolicyQualifier& notice = *p.GetPolicyQualifier(1);
  EXPECT_EQ(notice.GetKind(), spqkUserNotice);
  EXPECT_EQ(notice.GetOrganization(), "Ovik");
  ASSERT_EQ(notice.GetNoticeNumberCount(), 2);
  EXPECT_EQ(notice.GetNoticeNumber(0), 3);
  EXPECT_EQ(notice.GetNoticeNumber(1), 1);
  EXPECT_EQ(notice.GetExplicitText(), "Signed under the test policy");
}

TEST(CAdESLevels, OpenSSLSignatureUpgradedToTLTAndLTA) {
  // These bytes are the only thing handed from block to block, growing from BES to T, LT and LTA.
  // Every step reopens them, so it works on what was saved and not on state left in a processor.
  ByteArray der = ReadLevelsFile(LevelsPath("bes_openssl.der"));
  LevelsTsa tsa;
  {
    Reopened r(der);
    EXPECT_TRUE(r.Processor.IsBES());
    r.Processor.UpgradeToT(&tsa);
    der = SavedMessage(r.Message);
  }
  {
    // Revocation data is supplied here because this is the step that embeds it; the later blocks
    // reopen without it.
    Reopened r(der, true);
    EXPECT_TRUE(r.Processor.IsT());
    EXPECT_EQ(CAdESCode([&] { r.Processor.UpgradeToT(&tsa); }), SB_CADES_ERROR_CANNOT_UPGRADE);
    // A null client keeps the time-stamp already present, so der goes on with exactly one, as the
    // count at the end confirms.
    r.Processor.UpgradeToBaselineLT(nullptr);
    der = SavedMessage(r.Message);
  }
  {
    // Given a client, the long-term upgrade stamps again.
    Reopened r(der);
    // The result is not saved back to der, so the second time-stamp stays in this block and the
    // steps below still start from a signature with one.
    r.Processor.UpgradeToBaselineLT(&tsa);
    EXPECT_EQ(r.Signature()->GetTimestampCount(), 2);
  }
  EXPECT_TRUE(OpenSSLVerifies(der));
  size_t certs = 0, crls = 0;
  int32_t ocsps = 0;
  {
    Reopened r(der);
    EXPECT_TRUE(r.Processor.IsBaselineLT(true)) << std::hex << r.Processor.GetLevelFlags();
    certs = size_t(r.Message.GetCertificates()->GetCount());
    crls = r.Message.GetCRLs()->size();
    ocsps = r.Message.GetOCSPs()->GetCount();
    EXPECT_GE(crls, 2u);
    EXPECT_EQ(ocsps, 1);
    // Complete data: the archive time-stamp is all that is added.
    const int before = tsa.Requests;
    // The first client may be null because the signature time-stamp and long-term data are already
    // there; only the archive client is used, for a single request. The counts taken above are
    // compared again after saving to show that no certificate, CRL or OCSP response was added
    // twice.
    r.Processor.UpgradeToBaselineLTA(nullptr, &tsa);
    EXPECT_EQ(tsa.Requests, before + 1);
    der = SavedMessage(r.Message);
  }
  EXPECT_TRUE(OpenSSLVerifies(der));
  Reopened r(der);
  EXPECT_TRUE(r.Processor.IsBaselineLTA(true));
  EXPECT_EQ(r.Signature()->GetTimestampCount(), 1);
  EXPECT_EQ(ValidationKinds(*r.Signature()), std::vector<TSBCMSTimestampType>{cvtArchive3});
  EXPECT_EQ(size_t(r.Message.GetCertificates()->GetCount()), certs);
  EXPECT_EQ(r.Message.GetCRLs()->size(), crls);
  EXPECT_EQ(r.Message.GetOCSPs()->GetCount(), ocsps);
}

TEST(CAdESLevels, StructuralTestsAndTheirFlags) {
  NewSignature n;
  LevelsTsa tsa;
  // The tests run on the live signature, without saving, so that each row can alter its attributes
  // directly.
  n.Processor.SignXType1(n.Signer.get(), &n.Chain, {}, &tsa, &tsa);
  TElCAdESSignatureProcessor& p = n.Processor;
  TElCMSSignature& s = *n.Signature;
  struct Case {
    const char* Name;
    // Changes add up: all rows share one signature and one processor, so an empty Change tests the
    // state left by the rows before it. Switching off archive v3, for example, stays in force to
    // the end. Moving or removing a row alters what later rows see.
    std::function<void()> Change;
    LevelTest Holds;
    bool Expected;
    // Bits that must be set after the test; further bits are tolerated, and 0 asks nothing of the
    // flags.
    uint32_t FlagsSet;
  } cases[] = {
      {"X signature", [] {}, [](TElCAdESSignatureProcessor& P) { return P.IsX() && P.IsC(); }, true, 0},
      // Revocation values but no certificate values: still C and X, not X-Long.
      {"no certificate values", [&] { s.GetRevocationValues().SetIncluded(true); },
       [](TElCAdESSignatureProcessor& P) { return P.IsXLong() || P.IsXL() || P.IsA(); }, false,
       SB_CADES_LEVEL_NO_CERTIFICATE_VALUES},
      {"C and X still hold", [] {}, [](TElCAdESSignatureProcessor& P) { return P.IsC() && P.IsX(); }, true, 0},
      // An X signature without values may be archived only with archive v3.
      {"archive v3 allowed", [] {}, [](TElCAdESSignatureProcessor& P) { return P.CanUpgradeToA(); }, true, 0},
      {"archive v2 refused", [&] { p.SetUseArchivalTimestampV3(false); },
       [](TElCAdESSignatureProcessor& P) { return P.CanUpgradeToA(); }, false, 0},
      {"not upgradable to T", [] {}, [](TElCAdESSignatureProcessor& P) { return P.CanUpgradeToT(); }, false, 0},
      // ES-C time-stamps and reference attributes are not baseline.
      {"not baseline LT", [] {}, [](TElCAdESSignatureProcessor& P) { return P.IsBaselineLT(); }, false,
       SB_CADES_LEVEL_NOT_BASELINE_LT},
      {"policy read unsigned", [&] { s.GetSignaturePolicy().SetIncluded(true); },
       [](TElCAdESSignatureProcessor& P) { return P.IsEPES(); }, false, SB_CADES_LEVEL_NO_POLICY},
      {"policy store without policy",
       [&] {
         // Takes back the change of the previous row, so that the policy store is left without a
         // policy beside it.
         s.GetSignaturePolicy().SetIncluded(false);
         s.GetSignaturePolicyStore().SetIncluded(true);
       },
       [](TElCAdESSignatureProcessor& P) { return P.IsBES(); }, false, SB_CADES_LEVEL_POLICY_STORE_WITHOUT_POLICY},
      {"no signing time in baseline",
       [&] {
         s.GetSignaturePolicyStore().SetIncluded(false);
         s.SetSigningTime(0);
       },
       [](TElCAdESSignatureProcessor& P) { return P.IsBaselineB(); }, false, SB_CADES_LEVEL_NO_SIGNING_TIME},
      {"BES does not ask for a signing time", [] {}, [](TElCAdESSignatureProcessor& P) { return P.IsBES(); }, true,
       0},
      // Baseline: the referenced certificate must be in the message.
      {"signing certificate not in the message",
       [&] {
         // The signing time is restored first; without it this row would also lack what the
         // baseline row above reported, and the result would not show that the missing certificate
         // matters.
         s.SetSigningTime(NowUTC());
         n.Message.GetCertificates()->Clear();
       },
       [](TElCAdESSignatureProcessor& P) { return P.IsBaselineB(); }, false, SB_CADES_LEVEL_NO_SIGNING_CERTIFICATE},
      {"not signed signing certificate", [&] { s.GetSigningCertificate().SetSigned(false); },
       [](TElCAdESSignatureProcessor& P) { return P.IsBES(); }, false, SB_CADES_LEVEL_NO_SIGNING_CERTIFICATE},
      // With check, a failure inside validation is a failed check.
      {"exception in the completeness check",
       [&] {
         s.GetSigningCertificate().SetSigned(true);
         // The handler throws as soon as the completeness check processes a signature. IsC(true)
         // must turn that into false with the incomplete flag rather than let the exception out.
         // The handler stays installed, which is why this row comes last.
         p.OnBeforeSignatureProcessing = [](TObject*, TElCMSSignature*, int32_t, bool, bool&) {
           throw EElCMSError(SB_CMS_ERROR_INVALID_TIMESTAMP, "Invalid timestamp");
         };
       },
       [](TElCAdESSignatureProcessor& P) { return P.IsC(true); }, false, SB_CADES_LEVEL_INCOMPLETE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Change();
    EXPECT_EQ(c.Holds(p), c.Expected);
    EXPECT_EQ(p.GetLevelFlags() & c.FlagsSet, c.FlagsSet) << std::hex << p.GetLevelFlags();
  }
}

// Structural tests do not look at the certificate that verified; the
// completeness check walks the signature and does.
TEST(CAdESLevels, CompletenessCheckRequiresTheReferencedSigningCertificate) {
  for (bool mismatch : {false, true}) {
    SCOPED_TRACE(mismatch ? "re-signed by another certificate" : "signer");
    NewSignature n;
    LevelsTsa tsa;
    auto other = LevelsCert("other", true);
    if (mismatch) {
      // Keep the signer's ESSCertIDv2 while another key signs.
      n.Chain.Add(n.Signer.get(), false);
      // Runs just before signing and swaps the certificate reference, so the signed attribute
      // names the signer while the key of the other certificate makes the signature.
      n.Processor.OnBeforeSign = [&](TObject*, TElCMSSignature* S, const TElX509Certificate*, TElCustomCertStorage*) {
        // The option is a bit position, hence the shift. Clearing it keeps the signing certificate
        // from being put into the attributes automatically, which would undo the reference filled
        // in below.
        S->SetSigningOptions(S->GetSigningOptions() & ~(1u << csoIncludeCertToAttributes));
        // Old references are dropped before filling, so the signer's is the only one left.
        S->GetSigningCertificate().ClearCertIDs();
        S->FillSigningCertificate(*n.Signer);
      };
    }
    // The long-term data goes in whatever the walk thinks of the signer.
    n.Processor.SetIgnoreChainValidationErrors(true);
    n.Processor.SignBaselineLT(mismatch ? other.get() : n.Signer.get(), &n.Chain, {}, &tsa);
    Reopened r(SavedMessage(n.Message));
    EXPECT_TRUE(r.Processor.IsBaselineLT());
    // In the mismatch case the structural test above still passes, since the attribute and the
    // certificate it names are both present. Only the check notices that another certificate
    // verifies the signature, and it sets the incomplete flag in that case alone.
    EXPECT_EQ(r.Processor.IsBaselineLT(true), !mismatch);
    EXPECT_EQ((r.Processor.GetLevelFlags() & SB_CADES_LEVEL_INCOMPLETE) != 0, mismatch);
  }
}

TEST(CAdESLevels, TwoStepCreationCompletesIntoVerifyingSignatures) {
  for (bool epes : {false, true}) {
    SCOPED_TRACE(epes ? "EPES" : "BES");
    NewSignature n;
    TElDCParameters params;
    std::unique_ptr<TElDCAsyncState> state =
        epes ? n.Processor.SignEPESAsyncBegin(n.Signer.get(), &n.Chain, {}, StrToOID("1.3.6.1.4.1.55555.2.1"),
                                              SB_ALGORITHM_UNKNOWN, ByteArray(20, 1), "", "", {}, "", &params, {})
             : n.Processor.SignBESAsyncBegin(n.Signer.get(), &n.Chain, {}, &params, {});
    ASSERT_TRUE(state);
    // The cast is unchecked and relies on the first message of the state being the operation
    // request; its source is the digest to be signed.
    const auto& request = *static_cast<const TElDCOperationRequestMessage*>(state->GetMessage(0));
    // The remote side: openssl signs the digest with the signer's key.
    const std::string digest = TempLevelsFile("digest.bin", request.GetSource()),
                      value = TempLevelsFile("value.bin", {});
    int status = 0;
    // pkeyutl signs its input as a ready digest and does not hash it again. The digest:sha256
    // option states which algorithm it belongs to, so the input has to be 32 bytes long.
    RunTool("openssl pkeyutl -sign -inkey '" + LevelsPath("signer.key") + "' -pkeyopt digest:sha256 -in '" + digest +
                "' -out '" + value + "' 2>&1",
            &status);
    ASSERT_EQ(status, 0);
    // The answer is built on a copy of the state, which already holds the request; the response is
    // added beside it and names the request's ID to tie the two together.
    TElDCAsyncState answered = *state;
    auto response = std::make_unique<TElDCOperationResponseMessage>();
    response->SetID("R1");
    response->SetRequestID(request.GetID());
    response->SetOperation(SB_DC_OPERATION_PKCS1_SIGN);
    response->SetResult(ReadLevelsFile(value));
    response->GetParameters().Add(std::string(SB_DC_KEY_SIGNING_CERTIFICATE), PemDer("signer.pem"));
    answered.AddMessage(std::move(response));
    // The second step runs on the pre-signature as saved.
    Reopened pre(SavedMessage(n.Message));
    // Works only from the reopened bytes and the answered state, without the processor that began
    // the signature, as when the two steps run in separate processes.
    pre.Signature()->CompleteAsyncSign(answered);
    const ByteArray der = SavedMessage(pre.Message);
    EXPECT_TRUE(OpenSSLVerifies(der));
    Reopened r(der);
    // The conditional binds more loosely than &&, so the BES case asks for both: BES must hold and
    // EPES must not.
    EXPECT_TRUE(epes ? r.Processor.IsEPES() : r.Processor.IsBES() && !r.Processor.IsEPES());
  }
}

TEST(CAdESLevels, GracePeriodInSixtyFourBitMilliseconds) {
  // Seconds become milliseconds, and a negative period gives 0. Thirty days are 2,592,000 seconds,
  // or 2,592,000,000 milliseconds, which is above the 32-bit limit of 2,147,483,647; the product
  // therefore has to be formed in 64 bits, up to the largest 32-bit input.
  EXPECT_EQ(TElCAdESSignatureProcessor::GracePeriodMilliseconds(2), 2000);
  // Past 24 days a 32-bit product wraps.
  EXPECT_EQ(TElCAdESSignatureProcessor::GracePeriodMilliseconds(30 * 86400), int64_t(30) * 86400 * 1000);
  EXPECT_EQ(TElCAdESSignatureProcessor::GracePeriodMilliseconds(INT32_MAX), int64_t(INT32_MAX) * 1000);
  EXPECT_EQ(TElCAdESSignatureProcessor::GracePeriodMilliseconds(-5), 0);
}

// The probe's sign --level, upgrade and levels against openssl and
// asn1crypto (probe_levels.sh).
TEST(CAdESLevels, ProbeAgainstOpenSSLAndAsn1crypto) {
  if (access(OVIK_PROBE_PATH, X_OK) != 0) GTEST_SKIP() << "ovik-probe not built";
  const std::string work = "/tmp/ovik_cades_levels_" + std::to_string(::getpid()) + "_probe";
  int status = 0;
  const std::string out =
      RunTool("'" + LevelsPath("probe_levels.sh") + "' '" + OVIK_PROBE_PATH + "' '" + work + "' 2>&1", &status);
  // Removed before the expectations, so the directory goes away whether or not the script
  // succeeded.
  RunTool("rm -rf '" + work + "'");
  // The script's error output is merged into out, so a stray warning fails the comparison too, and
  // a failure prints what the script reported.
  EXPECT_EQ(out, "ok\n");
  EXPECT_EQ(status, 0);
}

}  // namespace cades_levels_test
