// The signer a CMS signature or a time-stamp token names by issuer and
// serial (or key identifier), found among certificates that hold
// look-alikes of it (make_signer_lookalikes.py): names compared as the same
// name for trust, serials as the INTEGERs they are, and of several
// certificates that answer, the one whose key verifies the signature.
#include <unistd.h>

#include <iostream>

#include "cms_test_util.h"
#include "pki/cms/message/message_verifier.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/ocsp/ocsp_response.h"
#include "pki/tsp/tsp_info.h"
#include "pki/x509/cert_storage.h"
#include "rtl/streams.h"

namespace cms_test {
namespace {

using namespace ovik;

// Each row through the message verifier (cms verify), the CAdES signature
// and the time-stamp token, openssl cms -verify and openssl ts -verify
// beside. Ovik and openssl part on two rows, by design: openssl takes the
// first certificate that answers the identifier, so a look-alike of the very
// name and serial planted before the genuine one (samename_first), or one
// with the genuine key identifier (ski_first), makes it fail where the
// signature of the genuine certificate verifies; openssl ts cannot read a
// signer named by key identifier at all. A serial INTEGER with a needless
// leading zero octet names no certificate (openssl: "illegal padding").
// A look-alike of the name and serial that holds the genuine key
// (samekey_first) verifies as well: the signer is the certificate the
// signing-certificate attribute names, not the first whose key verifies
// (openssl takes the first and fails its chain). A look-alike whose RSA key
// would cost more than the whole budget (costly_first: 16,384-bit modulus,
// exponent as wide) is refused when the set is read, named as not read,
// and hides nobody.
TEST(SignerIdentification, LookAlikesNeitherShadowNorReplaceTheSigner) {
  const std::string dir = TempPath("signer_lookalikes");
  int status = 0;
  std::string out = RunTool("/usr/bin/python3 " + FixturePath("make_signer_lookalikes.py") + " '" + dir + "' 2>&1",
                            &status);
  ASSERT_EQ(status, 0) << out;
  auto at = [&](const std::string& Name) { return dir + "/" + Name; };
  auto pem = [&](const std::string& Name) {
    const ByteArray text = ReadFile(at(Name));
    const std::string s(text.begin(), text.end());
    const size_t from = s.find("-----BEGIN CERTIFICATE-----") + 27, to = s.find("-----END CERTIFICATE-----");
    return Base64DecodeTolerant(s.substr(from, to - from));
  };
  const ByteArray signer = pem("signer.pem"), tsa = pem("tsa.pem"), responder = pem("responder.pem");
  auto same = [](const TElCertificateRef& C, const ByteArray& Der) {
    return C && ByteArray(C->GetCertificateBytes().begin(), C->GetCertificateBytes().end()) == Der;
  };

  struct Row {
    const char* name;
    bool ovik;           // identified and verified by Ovik on every route
    bool opensslCms;     // openssl cms -verify
    bool opensslTs;      // openssl ts -verify
  };
  const Row rows[] = {
      {"alone", true, true, true},
      {"reversed_first", true, true, true},
      {"reversed_after", true, true, true},
      {"reversed_key_first", true, true, true},
      {"multi_first", true, true, true},
      {"samename_first", true, false, false},
      {"samename_after", true, true, true},
      {"samekey_first", true, false, false},
      {"costly_first", true, false, false},
      {"issuer_case_spaces", true, true, true},
      {"ski_first", true, false, false},
      {"serial_zero_padded", false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string cms = at(std::string("cms_") + row.name + ".der"), tst = at(std::string("tst_") + row.name + ".der");

    TElMessageVerifier verifier;
    ByteArray content;
    EXPECT_EQ(verifier.Verify(ReadFile(cms), content), row.ovik ? 0 : SB_MESSAGE_ERROR_NO_CERTIFICATE);
    EXPECT_EQ(same(verifier.GetSignerCertificate(0), signer), row.ovik);

    TElMemoryStream source(ReadFile(cms));
    TElSignedCMSMessage message;
    message.Open(&source, nullptr);
    ASSERT_EQ(message.GetSignatureCount(), 1);
    TElCMSSignature& signature = *message.GetSignature(0);
    EXPECT_EQ(signature.Validate(), row.ovik ? csvValid : csvSignerNotFound);
    EXPECT_EQ(same(signature.GetSignerCertificate(), signer), row.ovik);

    TElClientTSPInfo info;
    info.ParseCMS(ReadFile(tst));
    EXPECT_EQ(info.GetParseResult(), row.ovik ? 0 : SB_MESSAGE_ERROR_NO_CERTIFICATE);
    EXPECT_EQ(same(info.GetSignerCertificate(), tsa), row.ovik);

    RunTool("openssl cms -verify -binary -inform DER -in '" + cms + "' -CAfile '" + at("root.pem") +
                "' -purpose any -out /dev/null 2>&1",
            &status);
    EXPECT_EQ(status == 0, row.opensslCms);
    RunTool("openssl ts -verify -in '" + tst + "' -token_in -data '" + at("content.txt") + "' -CAfile '" +
                at("root.pem") + "' 2>&1",
            &status);
    EXPECT_EQ(status == 0, row.opensslTs);
  }
  // Look-alikes without number, each with a key of its own, planted before
  // the genuine signer: each is one verification, tried within the lookup's
  // budget (GetSignerCandidateBudget), so the signer behind 16 or 1,000 of
  // them is found, and what the lookup spent is shown; openssl fails at the
  // first. A budget below what the look-alikes cost stops the lookup, and
  // the verdict says that it stopped, not that no signer exists.
  const struct {
    const char* row;
    int64_t budget;  // 0: the default
    int32_t tried;   // candidates tried when found
  } many[] = {{"samename_16_first", 0, 17}, {"samename_1000_first", 0, 1001}, {"samename_16_first", 40, 0}};
  const int64_t defaultBudget = GetSignerCandidateBudget();
  for (const auto& row : many) {
    SCOPED_TRACE(std::string(row.row) + " budget " + std::to_string(row.budget));
    const std::string file = at(std::string("cms_") + row.row + ".der"),
                      tstFile = at(std::string("tst_") + row.row + ".der");
    if (row.budget > 0) SetSignerCandidateBudget(row.budget);
    const bool found = row.tried > 0;
    TElMessageVerifier verifier;
    ByteArray content;
    EXPECT_EQ(verifier.Verify(ReadFile(file), content), found ? 0 : SB_MESSAGE_ERROR_SIGNER_LOOKUP_BUDGET_REACHED);
    EXPECT_EQ(same(verifier.GetSignerCertificate(0), signer), found);
    TElMemoryStream source(ReadFile(file));
    TElSignedCMSMessage message;
    message.Open(&source, nullptr);
    ASSERT_EQ(message.GetSignatureCount(), 1);
    TElCMSSignature& signature = *message.GetSignature(0);
    EXPECT_EQ(signature.Validate(), found ? csvValid : csvSignerNotFound);
    const TElSignerCandidateBudget& lookup = signature.GetSignerLookup();
    EXPECT_EQ(lookup.Reached(), !found);
    if (found) {
      // One verification per candidate, under keys of one size.
      EXPECT_EQ(lookup.Tried(), row.tried);
      const TElCertificateRef chosen = signature.GetSignerCertificate();
      EXPECT_TRUE(chosen);
      EXPECT_EQ(lookup.Spent(), chosen ? int64_t(row.tried) * SignatureCheckCost(*chosen) : -1);
      EXPECT_LE(lookup.Spent(), defaultBudget);
    } else {
      EXPECT_LE(lookup.Spent(), row.budget);
    }
    std::cout << row.row << ": " << lookup.Tried() << " candidates tried, cost " << lookup.Spent() << " of "
              << GetSignerCandidateBudget() << (lookup.Reached() ? ", budget reached" : "") << std::endl;
    TElClientTSPInfo info;
    info.ParseCMS(ReadFile(tstFile));
    EXPECT_EQ(info.GetParseResult(), found ? 0 : SB_MESSAGE_ERROR_SIGNER_LOOKUP_BUDGET_REACHED);
    EXPECT_EQ(same(info.GetSignerCertificate(), tsa), found);
    SetSignerCandidateBudget(defaultBudget);

    RunTool("openssl cms -verify -binary -inform DER -in '" + file + "' -CAfile '" + at("root.pem") +
                "' -purpose any -out /dev/null 2>&1",
            &status);
    EXPECT_NE(status, 0);
    RunTool("openssl ts -verify -in '" + tstFile + "' -token_in -data '" + at("content.txt") + "' -CAfile '" +
                at("root.pem") + "' 2>&1",
            &status);
    EXPECT_NE(status, 0);
  }

  // An OCSP responder named by its name, a look-alike of that name with
  // another key among the response's certificates: openssl ocsp takes the
  // first of the name and fails when the look-alike stands before it.
  const std::pair<const char*, bool> responses[] = {
      {"alone", true}, {"samename_first", false}, {"samename_after", true}, {"samename_1000_first", false}};
  for (const auto& [row, openssl] : responses) {
    SCOPED_TRACE(std::string("ocsp ") + row);
    const std::string file = at(std::string("ocsp_") + row + ".der");
    TElOCSPResponse response;
    response.Load(ReadFile(file));
    EXPECT_EQ(response.Validate(), csvValid);
    EXPECT_TRUE(same(response.FindSignerCertificate(), responder));
    RunTool("openssl ocsp -respin '" + file + "' -issuer '" + at("root.pem") + "' -cert '" + at("signer.pem") +
                "' -CAfile '" + at("root.pem") + "' 2>&1",
            &status);
    EXPECT_EQ(status == 0, openssl);
  }
  // The message carries no certificate and the caller's store names the
  // signer (the message verifier's and the signature's certificate storage,
  // the certificates a time-stamp's signer is looked up in): a look-alike in
  // the store before or after the genuine certificate. A certificate with
  // the genuine key identifier and another key, under a signer named by key
  // identifier, is the key-identifier pair: the signer is the one whose key
  // verifies, and its chain is the genuine one. Beside, openssl cms -verify
  // -certfile and openssl ts -verify -untrusted with the store, which take
  // the first certificate that answers; openssl ts reads no signer named by
  // key identifier.
  auto load = [&](const std::string& Name) {
    auto c = std::make_unique<TElX509Certificate>();
    c->LoadFromBuffer(pem(Name));
    return c;
  };
  const struct {
    const char* kind;
    bool first;
    bool opensslCms, opensslTs;
  } stored[] = {
      {"samename", true, false, false}, {"samename", false, true, true},     {"ski", true, false, false},
      {"ski", false, true, false},      {"reversed_key", true, true, true}, {"reversed_key", false, true, true},
  };
  const std::unique_ptr<TElX509Certificate> root = load("root.pem");
  for (const auto& row : stored) {
    SCOPED_TRACE(std::string("store, ") + row.kind + (row.first ? " first" : " after"));
    const std::string sid = std::string(row.kind) == "ski" ? "nocerts_ski.der" : "nocerts.der";
    const std::string cms = at("cms_" + sid), tst = at("tst_" + sid);
    auto fill = [&](const std::string& Base, TElMemoryCertStorage& Store, const std::string& Pem) {
      const auto genuine = load(Base + ".pem"), planted = load("la_" + Base + "_" + row.kind + ".pem");
      Store.Add(row.first ? planted.get() : genuine.get(), false);
      Store.Add(row.first ? genuine.get() : planted.get(), false);
      RunTool("cat '" + at(row.first ? "la_" + Base + "_" + row.kind + ".pem" : Base + ".pem") + "' '" +
              at(row.first ? Base + ".pem" : "la_" + Base + "_" + row.kind + ".pem") + "' > '" + at(Pem) + "'");
    };
    TElMemoryCertStorage signerStore, tsaStore;
    fill("signer", signerStore, "store.pem");
    fill("tsa", tsaStore, "tsa_store.pem");

    TElMessageVerifier verifier;
    verifier.SetCertStorage(&signerStore);
    ByteArray content;
    EXPECT_EQ(verifier.Verify(ReadFile(cms), content), 0);
    EXPECT_TRUE(same(verifier.GetSignerCertificate(0), signer));

    TElMemoryStream source(ReadFile(cms));
    TElSignedCMSMessage message;
    message.Open(&source, nullptr);
    message.SetCertStorage(&signerStore);
    ASSERT_EQ(message.GetSignatureCount(), 1);
    EXPECT_EQ(message.GetSignature(0)->Validate(), csvValid);
    const TElCertificateRef chosen = message.GetSignature(0)->GetSignerCertificate();
    EXPECT_TRUE(same(chosen, signer));
    EXPECT_TRUE(chosen && chosen->ValidateWithCA(root.get()));

    TElClientTSPInfo info;
    info.ParseCMS(ReadFile(tst));
    EXPECT_TRUE(same(info.GetSignerCertificateFrom(&tsaStore), tsa));

    RunTool("openssl cms -verify -binary -inform DER -in '" + cms + "' -certfile '" + at("store.pem") +
                "' -CAfile '" + at("root.pem") + "' -purpose any -out /dev/null 2>&1",
            &status);
    EXPECT_EQ(status == 0, row.opensslCms);
    RunTool("openssl ts -verify -in '" + tst + "' -token_in -data '" + at("content.txt") + "' -untrusted '" +
                at("tsa_store.pem") + "' -CAfile '" + at("root.pem") + "' 2>&1",
            &status);
    EXPECT_EQ(status == 0, row.opensslTs);
  }
  RunTool("rm -rf '" + dir + "'");
}

}  // namespace
}  // namespace cms_test
