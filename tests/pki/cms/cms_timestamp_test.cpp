// Time-stamp tokens made by `openssl ts -reply` (tests/data/pki/tsp) as CMS
// time-stamps: their TSTInfo against openssl's text, the imprint per owner
// and kind, re-encoding after validation data is added, and broken input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>

#include "asn1/oid_tables.h"
#include "asn1/time_texts.h"
#include "cms_test_util.h"
#include "crypto/front/hash_function.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/cms/signature/cms_timestamp.h"
#include "pki/tsp/tsp_info.h"
#include "pki/x509/certificate.h"
#include "rtl/streams.h"

namespace {

using namespace ovik;
using cms_test::E;
using cms_test::H;
using cms_test::RunTool;

// Reads time-stamp tokens made by openssl through TElCMSTimestamp and checks the parsed fields,
// the validation results and the re-encoded bytes, with openssl's own output as the reference. The
// token reader is process-wide state: SetMessageTimestampFactory installs it, and time-stamps
// built afterwards parse their token with it. A test therefore has to install its reader before it
// constructs the time-stamp. The imprint tests replace the reader with FixedImprint, which accepts
// any token and reports a chosen imprint, so that one token fixture serves all their cases.
const uint8_t kOIDSha256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};

std::string TspPath(const std::string& Name) { return std::string(OVIK_TEST_DATA_DIR) + "/pki/tsp/" + Name; }
ByteArray Tsp(const std::string& Name) { return cms_test::ReadFile(TspPath(Name)); }

// A second call with the same name overwrites the file, so callers that need two files at once
// must use different names.
std::string Temp(const std::string& Name, ByteSpan Data) {
  std::string path = testing::TempDir() + "cms_timestamp_" + Name;
  cms_test::WriteFile(path, Data);
  return path;
}

using cms_test::Open;
using cms_test::Saved;

// A certificate the time-stamp fixtures do not carry.
void AddForeignCertificate(TElMemoryCertStorage& Storage) {
  TElX509Certificate cert;
  // Comes from another fixture set, so that adding it raises the certificate count by one, as the
  // "before + 1" checks expect.
  cert.LoadFromBuffer(cms_test::ReadFile(std::string(OVIK_TEST_DATA_DIR) + "/pki/cades/signer.der"));
  Storage.Add(&cert);
}

ByteArray Sha256(ByteSpan Data) { return TElHashFunction::Hash(0x7104, Data.data(), int32_t(Data.size())); }

using cms_test::ErrorOf;

// Gives the rest of the line after the first "Key: ", or an empty string when there is none, so a
// missing field fails the comparison instead of throwing. Key goes into the pattern unescaped and
// must hold no regex characters.
std::string Field(const std::string& Text, const std::string& Key) {
  std::smatch m;
  return std::regex_search(Text, m, std::regex(Key + R"(: ([^\n]*))")) ? m[1].str() : std::string();
}

// "Dec 14 20:05:12.985 2026 GMT" as a date-time.
TDateTime OpenSSLTime(const std::string& Text) {
  // Three letters per month, so the position gives the number: "Dec" is at 33, and 33 / 3 + 1 =
  // 12.
  static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  std::istringstream in(Text);
  std::string mon, hms;
  int day = 0, year = 0;
  in >> mon >> day >> hms >> year;
  // Dropping the colons turns "20:05:12.985" into "200512.985". With the date in front this
  // becomes "20261214200512.985Z", a GeneralizedTime that keeps its fraction.
  hms.erase(std::remove(hms.begin(), hms.end(), ':'), hms.end());
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d%02zu%02d%sZ", year, months.find(mon) / 3 + 1, day, hms.c_str());
  return GeneralizedTimeToDateTime(buf);
}

// The hex dump under "Message data:", upper case.
std::string MessageData(const std::string& Text) {
  // When the marker is missing, find gives npos; the min cuts that to the text size, so substr
  // returns an empty string instead of throwing.
  std::istringstream lines(Text.substr(std::min(Text.size(), Text.find("Message data:"))));
  std::string line;
  // Skips the marker line itself, because HexDumpRows stops at the first line that is no dump row.
  std::getline(lines, line);
  return cms_test::HexDumpRows(lines);
}

// The TSTInfo read through the time-stamp equals what openssl prints for the
// same token, and the certificates are those the token carries.
void ExpectTSTInfoAsOpenSSL(TElCMSTimestamp& Timestamp, ByteSpan Token, const std::string& Name) {
  std::string path = Temp(Name, Token);
  // The -token_in option makes openssl expect a bare token instead of a whole TimeStampResp.
  std::string text = RunTool("openssl ts -reply -token_in -in '" + path + "' -text 2>&1");
  // The cast gives null when another reader is installed, so this helper needs the one from
  // UseTokenReader. The ASSERT ends the helper but not the test that called it.
  auto* info = dynamic_cast<TElClientTSPInfo*>(Timestamp.GetTSPInfo());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->GetParseResult(), 0);
  EXPECT_EQ("0x" + BinaryToHex(info->GetSerialNumber()), Field(text, "Serial number"));
  EXPECT_EQ(OIDToStr(info->GetPolicy()), Field(text, "Policy OID"));
  // A TDateTime counts days and a day has 86400000 milliseconds, so the two times must agree to
  // within half a millisecond. Fractions of a day are not exact enough for an equality check.
  EXPECT_LT(std::fabs(info->GetTime() - OpenSSLTime(Field(text, "Time stamp"))) * 86400000.0, 0.5);
  EXPECT_EQ(Field(text, "Hash Algorithm"), "sha256");
  EXPECT_EQ(BinaryToHex(info->GetHashedMessage()), MessageData(text));
  std::smatch acc;
  std::string accuracy = Field(text, "Accuracy");
  // openssl prints these parts in hexadecimal, hence base 16 below: "0x01F4 millis" is 500. All
  // three parts have to be present in the text.
  ASSERT_TRUE(std::regex_search(accuracy, acc, std::regex(R"(0x(\w+) seconds, 0x(\w+) millis, 0x(\w+) micros)")));
  EXPECT_TRUE(info->GetAccuracySet());
  EXPECT_EQ(info->GetAccuracySec(), std::stoi(acc[1].str(), nullptr, 16));
  EXPECT_EQ(info->GetAccuracyMilli(), std::stoi(acc[2].str(), nullptr, 16));
  EXPECT_EQ(info->GetAccuracyMicro(), std::stoi(acc[3].str(), nullptr, 16));
  // One BEGIN line is printed per certificate. With no match grep -c still prints 0, so stoi gets
  // a number.
  int certs = std::stoi(RunTool("openssl pkcs7 -inform DER -in '" + path + "' -print_certs | grep -c BEGIN"));
  EXPECT_EQ(Timestamp.GetCertificates().GetCount(), certs);
  ASSERT_EQ(Timestamp.GetSignatureCount(), 1);
  EXPECT_EQ(Timestamp.GetSignature(0)->GetOwner(), &Timestamp);
  EXPECT_EQ(Timestamp.GetSignature(0)->GetDigestAlgorithm(), 0x7104);
}

// The token of a TimeStampResp as openssl extracts it.
ByteArray TokenOfReply(const std::string& Reply) {
  // Reused by each call, so the bytes are read back before returning.
  std::string out = testing::TempDir() + "cms_timestamp_token_of_reply.der";
  RunTool("openssl ts -reply -in '" + TspPath(Reply) + "' -token_out -out '" + out + "' 2>&1");
  return cms_test::ReadFile(out);
}

void UseTokenReader() { SetMessageTimestampFactory([] { return std::make_unique<TElClientTSPInfo>(); }); }

// Other suites of this program change the process-wide token reader.
class CMSTimestamp : public testing::Test {
protected:
  // Needed before the test body, since an earlier suite may have left its own reader installed.
  void SetUp() override { UseTokenReader(); }
  // The imprint tests end with FixedImprint installed; this keeps it from reaching the tests that
  // follow.
  void TearDown() override { UseTokenReader(); }
};

TEST_F(CMSTimestamp, SignatureTimestampOfOpenSSLSignature) {
  const ByteArray input = Tsp("signed_stamped.der");
  // Declared before the message so that it is destroyed after it: the open message still reads
  // from this stream.
  TElMemoryStream source;
  auto m = Open(input, source);
  ASSERT_EQ(m->GetSignatureCount(), 1);
  TElCMSSignature* sig = m->GetSignature(0);
  ASSERT_EQ(sig->GetTimestampCount(), 1);
  // A signature time-stamp is listed apart from the validation time-stamps, where the archive kind
  // of a later test appears.
  EXPECT_EQ(sig->GetValidationTimestampCount(), 0);
  TElCMSTimestamp* ts = sig->GetTimestamp(0);
  EXPECT_EQ(ts->GetTimestampType(), cvtGeneric);
  EXPECT_EQ(ts->GetOwner(), sig);
  // The token has a signature of its own, and through the owners it leads back to the enclosing
  // message.
  EXPECT_EQ(ts->GetSignature(0)->GetMessage(), m.get());
  ExpectTSTInfoAsOpenSSL(*ts, ts->GetEncoded(), "signature_token.der");
  EXPECT_TRUE(ts->Validate());
  // The token's own signer info validates: its digest covers the TSTInfo
  // and its certificate comes from the token.
  EXPECT_EQ(ts->GetSignature(0)->Validate(), csvValid);
  // Opening and validating must not disturb the encoding: an unchanged message is saved octet for
  // octet.
  EXPECT_EQ(BinaryToHex(Saved(*m)), BinaryToHex(input));

  // The TSA certificate is gathered from the token.
  auto hasTSA = [](TElMemoryCertStorage& Storage) {
    for (int32_t i = 0; i < Storage.GetCount(); ++i)
      if (Storage.GetCertificate(i)->GetSerialNumber() == ByteArray{0x0A, 0x1B, 0x2C}) return true;
    return false;
  };
  // The message itself does not carry the TSA certificate, so finding it in the collected sets
  // below shows that the tokens were searched too.
  EXPECT_FALSE(hasTSA(*m->GetCertificates()));
  TElMemoryCertStorage collected, validation;
  m->CollectCertificates(&collected);
  m->CollectValidationData(&validation, nullptr, nullptr);
  EXPECT_TRUE(hasTSA(collected));
  EXPECT_TRUE(hasTSA(validation));

  // One octet of the time-stamped signature value changed.
  const ByteArray value = sig->GetSignatureValue();
  // The value is located by its octets, which spares the test from walking the DER structure.
  auto at = std::search(input.begin(), input.end(), value.begin(), value.end());
  ASSERT_NE(at, input.end());
  ByteArray changed = input;
  // Flips one bit in the middle of the value. No length changes, so the message still opens and
  // only the imprint comparison can notice.
  changed[size_t(at - input.begin()) + value.size() / 2] ^= 0x01;
  TElMemoryStream source2;
  auto m2 = Open(changed, source2);
  ASSERT_EQ(m2->GetSignature(0)->GetTimestampCount(), 1);
  EXPECT_FALSE(m2->GetSignature(0)->GetTimestamp(0)->Validate());
}

TEST_F(CMSTimestamp, ResponseAndBareTokenLoad) {
  // A reply loads as its token; Update then gives the bare token, here
  // with nothing changed the very bytes openssl extracts.
  const ByteArray reply = Tsp("reply_nonce.tsr");
  TElCMSTimestamp fromReply(nullptr, reply);
  ExpectTSTInfoAsOpenSSL(fromReply, TokenOfReply("reply_nonce.tsr"), "reply_token.der");
  // The encoding stays as it was given, response wrapper included, until Update is called.
  EXPECT_EQ(fromReply.GetEncoded(), reply);
  fromReply.Update();
  EXPECT_TRUE(fromReply.GetReencoded());
  EXPECT_EQ(BinaryToHex(fromReply.GetEncoded()), BinaryToHex(TokenOfReply("reply_nonce.tsr")));

  const ByteArray token = Tsp("token_nonce.der");
  TElCMSTimestamp bare(nullptr, token);
  ExpectTSTInfoAsOpenSSL(bare, token, "bare_token.der");
  EXPECT_EQ(bare.GetEncoded(), token);
  // Loading alone does not mark a time-stamp as re-encoded; Update does.
  EXPECT_FALSE(bare.GetReencoded());

  // A token without certificates: its signer is looked up elsewhere.
  TElCMSTimestamp noCerts(nullptr, Tsp("token_nocert.der"));
  EXPECT_EQ(noCerts.GetCertificates().GetCount(), 0);
  EXPECT_EQ(noCerts.GetSignatureCount(), 1);
}

// Certificates lie outside the part of a token that its signature covers, so one can be added
// without spoiling the token. The test reads the result back and lets openssl verify it against
// the stamped data.
TEST_F(CMSTimestamp, UpdateAfterAddingCertificateReadsBack) {
  const ByteArray token = Tsp("token_nonce.der");
  TElCMSTimestamp ts(nullptr, token);
  const int32_t before = ts.GetCertificates().GetCount();
  AddForeignCertificate(ts.GetCertificates());
  ts.Update();
  ASSERT_NE(ts.GetEncoded(), token);

  TElCMSTimestamp again(nullptr, ts.GetEncoded());
  EXPECT_EQ(again.GetCertificates().GetCount(), before + 1);
  // The stamped TSTInfo must come through re-encoding unchanged, or the TSA's signature would no
  // longer fit.
  EXPECT_EQ(again.GetTokenContent(), ts.GetTokenContent());
  std::string path = Temp("updated.der", ts.GetEncoded());
  EXPECT_NE(RunTool("openssl ts -verify -token_in -in '" + path + "' -data '" + TspPath("data.txt") + "' -CAfile '" +
                    TspPath("ca.pem") + "' 2>&1")
                .find("Verification: OK"),
            std::string::npos);

  // A signer info less than the token holds: refused, encoding kept.
  const ByteArray encoded = ts.GetEncoded();
  // Leaves no signature object against the one signer info in the token, and Update refuses such a
  // mismatch.
  ts.ClearSignatures();
  EXPECT_EQ(ErrorOf([&] { ts.Update(); }), SB_CMS_ERROR_INCONSISTENT_TIMESTAMP);
  // Update has to raise before it replaces the encoding, so the last good one survives the
  // failure.
  EXPECT_EQ(ts.GetEncoded(), encoded);
}

TEST_F(CMSTimestamp, SignatureTimestampUpdateIsSavedWithTheMessage) {
  TElMemoryStream source;
  auto m = Open(Tsp("signed_stamped.der"), source);
  TElCMSTimestamp* ts = m->GetSignature(0)->GetTimestamp(0);
  const int32_t before = ts->GetCertificates().GetCount();
  AddForeignCertificate(ts->GetCertificates());
  // Nothing else tells the message about the change; saving has to pick up the new token through
  // the signature that owns it.
  ts->Update();
  const ByteArray saved = Saved(*m);

  TElMemoryStream source2;
  auto m2 = Open(saved, source2);
  ASSERT_EQ(m2->GetSignature(0)->GetTimestampCount(), 1);
  EXPECT_EQ(m2->GetSignature(0)->GetTimestamp(0)->GetCertificates().GetCount(), before + 1);
  EXPECT_TRUE(m2->GetSignature(0)->GetTimestamp(0)->Validate());
  std::string path = Temp("updated_message.der", saved);
  // The time-stamp is an unsigned attribute, so the message's own signature must still verify
  // after the token has grown. The "any" purpose lifts openssl's check of what the signer
  // certificate may be used for.
  EXPECT_NE(RunTool("openssl cms -verify -inform DER -in '" + path + "' -CAfile '" + TspPath("ca.pem") +
                    "' -purpose any -out /dev/null 2>&1")
                .find("Verification successful"),
            std::string::npos);
}

TEST_F(CMSTimestamp, ArchiveV2ReencodedReplacesItsOwnAttribute) {
  // The signature time-stamp fixture with its attribute typed as an archive
  // time-stamp v2 (same length OID).
  ByteArray input = Tsp("signed_stamped.der");
  // Both OIDs are 11 octets long and differ in the last one, 0E against 30. Overwriting in place
  // leaves every enclosing DER length correct.
  const ByteArray generic = H("2A864886F70D010910020E"), archive2 = H("2A864886F70D0109100230");
  auto at = std::search(input.begin(), input.end(), generic.begin(), generic.end());
  ASSERT_NE(at, input.end());
  std::copy(archive2.begin(), archive2.end(), at);

  TElMemoryStream source;
  auto m = Open(input, source);
  TElCMSSignature* sig = m->GetSignature(0);
  // The attribute type decides the list: retyped as archive, the same token is now a validation
  // time-stamp.
  ASSERT_EQ(sig->GetValidationTimestampCount(), 1);
  EXPECT_TRUE(sig->GetHasArchiveTimestampsV2V3());
  TElCMSTimestamp* ts = sig->GetValidationTimestamp(0);
  EXPECT_EQ(ts->GetTimestampType(), cvtArchive2);
  EXPECT_EQ(BinaryToHex(Saved(*m)), BinaryToHex(input));

  const int32_t before = ts->GetCertificates().GetCount();
  AddForeignCertificate(ts->GetCertificates());
  ts->Update();
  const ByteArray saved = Saved(*m);
  // Saving clears both marks, as the new token is now part of the signer's attributes.
  EXPECT_FALSE(ts->GetReencoded());
  EXPECT_FALSE(ts->GetPendingInsertion());

  TElMemoryStream source2;
  auto m2 = Open(saved, source2);
  TElCMSSignature* sig2 = m2->GetSignature(0);
  ASSERT_EQ(sig2->GetValidationTimestampCount(), 1);
  EXPECT_EQ(sig2->GetValidationTimestamp(0)->GetCertificates().GetCount(), before + 1);
  // Equal counts show that the new token took the place of the old attribute; appending it would
  // give one more.
  EXPECT_EQ(sig2->GetSigner()->GetUnauthenticatedAttributes()->GetCount(),
            sig->GetSigner()->GetUnauthenticatedAttributes()->GetCount());
}

// A reader that accepts any token and reports a given imprint.
class FixedImprint : public TElMessageTimestampInfo {
public:
  explicit FixedImprint(ByteArray Imprint) : FImprint(std::move(Imprint)) {}
  // Ignores the token and reports success, so the outcome of Validate depends on the imprint
  // alone.
  int32_t ParseCMS(ByteSpan) override { return 0; }
  int32_t GetParseResult() const override { return 0; }
  // Handed out as raw DER, which lets a test supply broken encodings that a real token parser
  // might refuse earlier.
  ByteArray GetMessageImprint() const override { return FImprint; }

private:
  ByteArray FImprint;
};

class CMSTimestampImprint : public CMSTimestamp {
protected:
  void Use(const ByteArray& Imprint) {
    // Captures a copy, because the factory runs later, when a time-stamp is built, and the
    // argument may be a temporary that is gone by then.
    SetMessageTimestampFactory([Imprint] { return std::make_unique<FixedImprint>(Imprint); });
  }
  static ByteArray Imprint(ByteSpan Digest) {
    // Builds SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING }, the form of a MessageImprint. The
    // octets 0500 are the NULL parameters, and Digest is not checked for length.
    return E(0x30, {E(0x30, {cms_test::OID(cms_test::kSha256), H("0500")}), E(0x04, {ToByteArray(Digest)})});
  }
  const ByteArray FToken = Tsp("token_nonce.der");
};

TEST_F(CMSTimestampImprint, MalformedImprintRaises) {
  const ByteArray data = Tsp("data.txt");
  const ByteArray digest = Sha256(data);
  const ByteArray alg = E(0x30, {cms_test::OID(cms_test::kSha256)});
  struct Case {
    const char* name;
    ByteArray imprint;
    int32_t code;
    bool valid;
  };
  // The first two imprints are well formed, and there a wrong digest merely gives false. The
  // others break the structure and have to raise.
  const Case cases[] = {
      {"matching", Imprint(digest), 0, true},
      {"other digest", Imprint(Sha256(digest)), 0, false},
      {"third element", E(0x30, {alg, E(0x04, {digest}), E(0x05, {})}), SB_CMS_ERROR_INVALID_MESSAGE_IMPRINT, false},
      {"primitive algorithm", E(0x30, {E(0x06, {H(cms_test::kSha256)}), E(0x04, {digest})}),
       SB_CMS_ERROR_INVALID_MESSAGE_IMPRINT, false},
      {"constructed octet string", E(0x30, {alg, E(0x24, {E(0x04, {digest})})}), SB_CMS_ERROR_INVALID_MESSAGE_IMPRINT,
       false},
      {"trailing octet", cms_test::Cat({Imprint(digest), H("00")}), SB_CMS_ERROR_INVALID_MESSAGE_IMPRINT, false},
      {"empty", {}, SB_CMS_ERROR_INVALID_MESSAGE_IMPRINT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to come before the time-stamp is constructed, or the previous case's imprint would be
    // used.
    Use(c.imprint);
    TElSignedCMSMessage m;
    m.CreateNew(data.data(), int64_t(data.size()));
    TElCMSTimestamp ts(&m, FToken);
    // Stays false when Validate raises, so the check of valid below also holds for the raising
    // cases.
    bool valid = false;
    EXPECT_EQ(ErrorOf([&] { valid = ts.Validate(); }), c.code);
    EXPECT_EQ(valid, c.valid);
  }

  // Without an owner nothing is covered: not even an empty digest matches.
  Use(E(0x30, {alg, E(0x04, {})}));
  TElCMSTimestamp orphan(nullptr, FToken);
  EXPECT_FALSE(orphan.Validate());
}

// Content of a signature's message can be the data itself or a digest computed beforehand.
// Validate compares such a digest directly when its algorithm is that of the imprint, and
// otherwise hashes the given octets once more. For a digest marked 0x7101 the imprint therefore
// has to be Sha256(digest), and digest itself fails.
TEST_F(CMSTimestampImprint, ContentImprintByOwnerAndKind) {
  const ByteArray data = Tsp("data.txt");
  const ByteArray digest = Sha256(data);
  // These sit on either side of the size limit: 511 octets marked as a digest are compared as
  // given, while 512 are hashed first.
  const ByteArray long511(511, 0x5A), long512(512, 0x5A);
  struct Case {
    const char* name;
    ByteArray content;
    bool isDigest;
    int32_t signatureDigest;
    // The value the token claims to cover, which is not necessarily the digest of content.
    ByteArray imprinted;
    bool valid;
  };
  const Case cases[] = {
      {"content", data, false, 0x7104, digest, true},
      {"other content", digest, false, 0x7104, digest, false},
      // A precomputed digest under the imprint's algorithm is compared as it is.
      {"precomputed digest", digest, true, 0x7104, digest, true},
      {"precomputed digest, other algorithm", digest, true, 0x7101, digest, false},
      {"precomputed digest, other algorithm, digested", digest, true, 0x7101, Sha256(digest), true},
      {"511 octets as given", long511, true, 0x7104, long511, true},
      {"512 octets are digested", long512, true, 0x7104, long512, false},
      {"512 octets, digested", long512, true, 0x7104, Sha256(long512), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Use(Imprint(c.imprinted));
    TElSignedCMSMessage m;
    m.CreateNew(c.content.data(), int64_t(c.content.size()));
    m.GetContent()->SetIsDigest(c.isDigest);
    TElCMSSignature* sig = m.GetSignature(m.AddSignature());
    sig->SetDigestAlgorithm(c.signatureDigest);
    TElCMSTimestamp ts(sig, FToken);
    // The kind selects what is covered. With cvtContent it is the content of the message above the
    // signature, so it must be set before Validate.
    ts.SetTimestampType(cvtContent);
    EXPECT_EQ(ts.Validate(), c.valid);
  }

  // No message above the signature.
  Use(Imprint(digest));
  TElCMSSignature orphan(nullptr);
  TElCMSTimestamp ts(&orphan, FToken);
  ts.SetTimestampType(cvtContent);
  // With no message there is no content to compare, and this raises, unlike a time-stamp without
  // an owner, whose Validate returns false.
  EXPECT_EQ(ErrorOf([&] { ts.Validate(); }), SB_CMS_ERROR_TEMPLATE_NOT_SIGNED_DATA);
}

TEST_F(CMSTimestampImprint, MessageTimestampUsesTheCacheOnlyWhenAsked) {
  const ByteArray data = Tsp("data.txt");
  Use(Imprint(Sha256(data)));
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached);
    TElSignedCMSMessage m;
    m.CreateNew(data.data(), int64_t(data.size()));
    // Plants a wrong digest, so the result shows which source was used: the cached one fails, and
    // one computed from the content matches.
    m.GetContentHashes().SetHash(0x7104, Sha256(ByteArray{1}));
    TElCMSTimestamp ts(&m, FToken);
    ts.SetUseCachedContentHash(cached);
    EXPECT_EQ(ts.Validate(), !cached);
  }
  // Digested content lands in the message's cache.
  TElSignedCMSMessage m;
  m.CreateNew(data.data(), int64_t(data.size()));
  TElCMSTimestamp ts(&m, FToken);
  EXPECT_TRUE(ts.Validate());
  // The cache is filled even though its use was not asked for, so a later reader of the hashes
  // finds the right value.
  EXPECT_EQ(m.GetContentHashes().GetHash(0x7104), Sha256(data));
}

TEST_F(CMSTimestampImprint, TimestampOfATimestampCoversItsTSTInfo) {
  std::string tst = testing::TempDir() + "cms_timestamp_tstinfo.der";
  // Verifying writes out the signed content, here the TSTInfo. The -noverify option skips the
  // check of the signer's certificate, so no CA file is needed.
  RunTool("openssl cms -verify -noverify -inform DER -in '" + TspPath("token_nonce.der") + "' -out '" + tst +
          "' 2>&1");
  const ByteArray tstInfo = cms_test::ReadFile(tst);
  // If the tool had failed, the file would be missing or empty and the comparison below would mean
  // little.
  ASSERT_FALSE(tstInfo.empty());
  // The outer time-stamp is built with the real reader; the fixed imprint is installed afterwards
  // and serves the inner one.
  UseTokenReader();
  TElCMSTimestamp outer(nullptr, FToken);
  for (bool matching : {true, false}) {
    SCOPED_TRACE(matching);
    // In the second pass the imprint covers the whole token, which must fail: what counts is the
    // content inside the owner's token, without its wrapper.
    Use(Imprint(Sha256(matching ? tstInfo : FToken)));
    TElCMSTimestamp inner(&outer, FToken);
    EXPECT_EQ(inner.Validate(), matching);
  }
}

TEST_F(CMSTimestamp, BrokenTokensRaiseAndNeverCrash) {
  struct Case {
    const char* name;
    ByteArray data;
  };
  const ByteArray token = Tsp("token_nonce.der");
  ByteArray badSignature = token;
  // Changes the end of the token and leaves its structure alone, so the refusal shows that loading
  // checks the signature and does not merely parse.
  badSignature.back() ^= 0x01;
  const Case cases[] = {
      {"empty", {}},
      {"garbage", H("0102030405")},
      {"rejection reply", Tsp("reply_rejected.tsr")},
      {"token signature broken", badSignature},
      {"signed data that is no token", Tsp("signed_stamped.der")},
      {"trailing octet", cms_test::Cat({token, H("00")})},
      {"trailing element", cms_test::Cat({token, H("0500")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf([&] { TElCMSTimestamp ts(nullptr, c.data); }), SB_CMS_ERROR_INVALID_TSP_CMS);
  }
  // Tries prefixes of 0, 3, 6 and so on octets, all shorter than the whole. Cutting at many places
  // covers lengths, tags and values, and each cut must raise the same code.
  for (const ByteArray& whole : {token, Tsp("reply_nonce.tsr")})
    for (size_t n = 0; n < whole.size(); n += 3) {
      SCOPED_TRACE(n);
      ByteArray cut(whole.begin(), whole.begin() + std::ptrdiff_t(n));
      EXPECT_EQ(ErrorOf([&] { TElCMSTimestamp ts(nullptr, cut); }), SB_CMS_ERROR_INVALID_TSP_CMS);
    }

  // A signature whose token does not load keeps the token, marked with the
  // reason, and writes it back as read.
  const ByteArray input = Tsp("signed_stamped_badtoken.der");
  // A bad token inside a message is handled more gently than a bare one: the message opens, and
  // the time-stamp object holds the error text.
  TElMemoryStream source;
  auto m = Open(input, source);
  ASSERT_EQ(m->GetSignature(0)->GetTimestampCount(), 1);
  TElCMSTimestamp* kept = m->GetSignature(0)->GetTimestamp(0);
  EXPECT_NE(kept->GetLoadError().find("Invalid TSP CMS"), std::string::npos) << kept->GetLoadError();
  EXPECT_EQ(kept->GetValidity(), 1);
  // Returns false instead of raising, so a caller can go through all time-stamps of a signature
  // without special handling.
  EXPECT_FALSE(kept->Validate());
  // The unreadable token is kept as a time-stamp and must not be listed a second time among the
  // other attributes.
  EXPECT_EQ(m->GetSignature(0)->GetOtherUnsignedAttributes().GetCount(), 0);
  EXPECT_EQ(BinaryToHex(Saved(*m)), BinaryToHex(input));
}

}  // namespace
