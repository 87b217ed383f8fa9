// Signature, content and validation time-stamps added to CAdES signatures
// through the time-stamp client and `openssl ts -reply`, checked by openssl
// (ts -verify, cms -verify -cades), by an asn1crypto recomputation of the
// archive v3 imprint, and by validating them after the message is read back.
#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>

#include "cms_tsa_util.h"
#include "crypto/front/hash_function.h"
#include "pki/cms/cades/cms_errors.h"
#include "pki/cms/signature/cms_ats_hash_index.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/cms/signature/cms_timestamp.h"
#include "pki/ocsp/ocsp_response.h"
#include "pki/tsp/tsp_info.h"
#include "rtl/streams.h"

namespace sigts_test {

using namespace ovik;
using cms_test::FixturePath;
using cms_test::RunTool;

ByteArray Sha256(ByteSpan D) { return TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA256, D.data(), int32_t(D.size())); }

std::string Q(const std::string& S) { return "'" + S + "'"; }

// A signed message read from bytes, with the fixture content when detached.
struct Message {
  TElMemoryStream Source, Content;
  TElSignedCMSMessage M;
  explicit Message(const ByteArray& Der, bool Detached = true) {
    Source.Bytes() = Der;
    if (Detached) Content.Bytes() = cms_test::Fixture("content.txt");
    M.Open(&Source, Detached ? &Content : nullptr);
    M.SetDetached(Detached);
  }
  TElCMSSignature* Sig() { return M.GetSignature(0); }
  ByteArray Save() {
    TElMemoryStream out;
    M.Save(&out);
    return out.Bytes();
  }
};

// The time-stamp client, recording what it was asked to stamp.
class RecordingTsa : public cms_tsa::Tsa {
public:
  using cms_tsa::Tsa::Tsa;
  using TElFileTSPClient::Timestamp;
  int32_t Timestamp(ByteSpan Hash, TSBPKIStatus& Status, int32_t& FailureInfo, ByteArray& Token) override {
    Last = ToByteArray(Hash);
    return TElFileTSPClient::Timestamp(Hash, Status, FailureInfo, Token);
  }
  ByteArray Last;
};

bool OpenSSLCadesVerifies(const ByteArray& Der) {
  const std::string path = cms_tsa::Write("cades.der", Der);
  int status = 0;
  RunTool("openssl cms -verify -cades -binary -inform DER -in " + Q(path) + " -content " +
              Q(FixturePath("content.txt")) + " -CAfile " + Q(FixturePath("ca.pem")) +
              " -purpose any -out /dev/null >/dev/null 2>&1",
          &status);
  return status == 0;
}

using cms_test::ErrorOf;

void UseTokenReader() { SetMessageTimestampFactory([] { return std::make_unique<TElClientTSPInfo>(); }); }

class SignatureTimestamps : public testing::Test {
protected:
  void SetUp() override { UseTokenReader(); }
};

TEST_F(SignatureTimestamps, SignatureTimestampPassesOpenSSL) {
  Message msg(cms_test::Fixture("cades_detached.der"));
  RecordingTsa tsa;
  ASSERT_EQ(msg.Sig()->Timestamp(&tsa), 0);
  const ByteArray value = msg.Sig()->GetSignatureValue();
  EXPECT_EQ(tsa.Last, Sha256(value));
  EXPECT_TRUE(cms_tsa::OpenSSLVerifiesDigest(msg.Sig()->GetTimestamp(0)->GetEncoded(), Sha256(value)));

  const ByteArray saved = msg.Save();
  EXPECT_TRUE(OpenSSLCadesVerifies(saved));
  Message back(saved);
  ASSERT_EQ(back.Sig()->GetTimestampCount(), 1);
  EXPECT_TRUE(back.Sig()->GetTimestamp(0)->Validate());
  EXPECT_EQ(back.Sig()->Validate(), csvValid);
}

TEST_F(SignatureTimestamps, ContentTimestampPassesOpenSSL) {
  const ByteArray content = cms_test::Fixture("content.txt");
  TElSignedCMSMessage m;
  m.CreateNew(content.data(), int64_t(content.size()));
  m.SetDetached(true);
  TElCMSSignature* sig = m.GetSignature(m.AddSignature());
  RecordingTsa tsa;
  ASSERT_EQ(sig->TimestampContent(&tsa), 0);
  EXPECT_EQ(tsa.Last, Sha256(content));
  const ByteArray token = sig->GetContentTimestamp(0)->GetEncoded();
  int status = 0;
  RunTool("openssl ts -verify -data " + Q(FixturePath("content.txt")) + " -token_in -in " +
              Q(cms_tsa::Write("content.tst", token)) + " -CAfile " + Q(cms_tsa::TspDir() + "/ca.pem") +
              " -untrusted " + Q(cms_tsa::TspDir() + "/tsa.pem") + " >/dev/null 2>&1",
          &status);
  EXPECT_EQ(status, 0);

  // A token handed in is kept the same way.
  EXPECT_EQ(sig->AddContentTimestamp(token), 1);
  EXPECT_EQ(sig->GetContentTimestamp(1)->GetTimestampType(), cvtContent);
}

// Every validation kind: the token openssl accepts is over the imprint that
// was asked for, the message still verifies, and the imprint computed again
// after reading the message back matches the token.
TEST_F(SignatureTimestamps, ValidationTimestampsValidateAfterReading) {
  for (bool detached : {true, false})
  for (TSBCMSTimestampType kind : {cvtESC, cvtCertsAndCRLs, cvtArchive, cvtArchive2, cvtArchive3}) {
    SCOPED_TRACE(std::to_string(kind) + (detached ? " detached" : " attached"));
    Message msg(cms_test::Fixture(detached ? "cades_detached.der" : "cades_attached.der"), detached);
    RecordingTsa tsa;
    ASSERT_EQ(msg.Sig()->Timestamp(&tsa), 0);
    ASSERT_EQ(msg.Sig()->AddValidationTimestamp(&tsa, kind), 0);
    TElCMSTimestamp* ts = msg.Sig()->GetValidationTimestamp(0);
    EXPECT_EQ(ts->GetTimestampType(), kind);
    EXPECT_TRUE(ts->GetPendingInsertion());
    EXPECT_TRUE(cms_tsa::OpenSSLVerifiesDigest(ts->GetEncoded(), tsa.Last));

    const ByteArray saved = msg.Save();
    EXPECT_TRUE(OpenSSLCadesVerifies(saved));
    Message back(saved, detached);
    ASSERT_EQ(back.Sig()->GetValidationTimestampCount(), 1);
    TElCMSTimestamp* read = back.Sig()->GetValidationTimestamp(0);
    EXPECT_EQ(read->GetTimestampType(), kind);
    EXPECT_TRUE(read->Validate());
    EXPECT_EQ(read->GetValidationDetails(), "");
  }
}

TEST_F(SignatureTimestamps, KindsOutsideValidationAndFailuresRaise) {
  Message msg(cms_test::Fixture("cades_detached.der"));
  RecordingTsa tsa;
  for (uint8_t kind : {uint8_t(cvtGeneric), uint8_t(cvtContent), uint8_t(7)}) {
    SCOPED_TRACE(int(kind));
    EXPECT_EQ(ErrorOf([&] { msg.Sig()->AddValidationTimestamp(&tsa, TSBCMSTimestampType(kind)); }), 9228);
  }
  EXPECT_TRUE(tsa.Last.empty());
  EXPECT_EQ(msg.Sig()->GetValidationTimestampCount(), 0);

  struct Fixed : TElMessageTimestamper {
    int32_t Code = 0;
    int32_t GetHashAlgorithm() const override { return SB_ALGORITHM_DGST_SHA256; }
    int32_t Timestamp(ByteSpan, ByteArray& Token) override {
      Token.clear();
      return Code;
    }
  } fixed;
  EXPECT_EQ(msg.Sig()->Timestamp(&fixed), -1);
  EXPECT_EQ(msg.Sig()->TimestampContent(&fixed), -1);
  EXPECT_EQ(msg.Sig()->AddValidationTimestamp(&fixed, cvtArchive3), -1);
  EXPECT_EQ(msg.Sig()->GetTimestampCount() + msg.Sig()->GetContentTimestampCount() +
                msg.Sig()->GetValidationTimestampCount(),
            0);
  fixed.Code = 0x14802;
  try {
    msg.Sig()->Timestamp(&fixed);
    ADD_FAILURE();
  } catch (const EElCMSError& e) {
    EXPECT_EQ(e.ErrorCode(), 9265);
    EXPECT_STREQ(e.what(), "Failed to timestamp signature (error 83970)");
  }

  TElSignedCMSMessage fresh;
  TElCMSSignature* unsignedSig = fresh.GetSignature(fresh.AddSignature());
  EXPECT_EQ(ErrorOf([&] { unsignedSig->Timestamp(&tsa); }), 9251);
  EXPECT_EQ(ErrorOf([&] { unsignedSig->AddValidationTimestamp(&tsa, cvtESC); }), 9251);
}

// The index attribute of an archive v3 token by the signature's options:
// exactly one, its type, and per-value entries where the type says so.
TEST_F(SignatureTimestamps, ArchiveV3IndexFormByOptions) {
  struct Case {
    TSBCMSSigningOptions set;
    const char* type;
    int32_t attributeEntries;  // a two-valued attribute, a time-stamp, the signing-certificate... see below
  };
  const ByteArray other = {0x2A, 0x03, 0x04};  // 1.2.3.4 with two values
  const Case cases[] = {
      {0, "0.4.0.19122.1.4", 2},
      {1u << csoUseATSHashIndexV3, "0.4.0.19122.1.5", 3},
      {1u << csoUseATSHashIndexV1, "0.4.0.1733.2.5", 2},
      {(1u << csoUseATSHashIndexV1) | (1u << csoUseATSHashIndexV3), "0.4.0.1733.2.5", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Message msg(cms_test::Fixture("cades_detached.der"));
    TElCMSSignature* sig = msg.Sig();
    sig->SetSigningOptions((sig->GetSigningOptions() & ~((1u << csoUseATSHashIndexV1) | (1u << csoUseATSHashIndexV3))) |
                           c.set);
    TElPKCS7Attributes& extra = sig->GetOtherUnsignedAttributes();
    extra.SetCount(1);
    extra.SetAttributeType(0, other);
    *extra.GetValues(0) = {WriteOctetString(ByteArray{1}), WriteOctetString(ByteArray{2})};
    RecordingTsa tsa;
    ASSERT_EQ(sig->Timestamp(&tsa), 0);
    ASSERT_EQ(sig->AddValidationTimestamp(&tsa, cvtArchive3), 0);
    TElCMSTimestamp* ts = sig->GetValidationTimestamp(0);
    const TElPKCS7Attributes& attrs = *ts->GetSignature(0)->GetSigner()->GetUnauthenticatedAttributes();
    int32_t found = -1, count = 0;
    for (int32_t i = 0; i < attrs.GetCount(); ++i)
      if (IsATSHashIndexType(attrs.GetAttributeType(i))) ++count, found = i;
    ASSERT_EQ(count, 1);
    EXPECT_EQ(OIDToStr(attrs.GetAttributeType(found)), c.type);
    ASSERT_EQ(attrs.GetValues(found)->size(), 1u);
    TElATSHashIndexProcessor index;
    index.Load(attrs.GetValues(found)->front());
    EXPECT_EQ(index.GetHashAlgorithm(), SB_ALGORITHM_DGST_SHA256);
    EXPECT_EQ(index.GetCertificateHashCount(), msg.M.GetCertificates()->GetCount());
    EXPECT_EQ(index.GetUnsignedAttributeHashCount(), c.attributeEntries);
    // The re-encoded token keeps its signature.
    EXPECT_TRUE(cms_tsa::OpenSSLVerifiesDigest(ts->GetEncoded(), tsa.Last));

    Message back(msg.Save());
    EXPECT_TRUE(back.Sig()->GetValidationTimestamp(0)->Validate());
  }
}

// An archive v3 time-stamp stays valid while every element its index lists
// is there: signatures read from data check the index.
TEST_F(SignatureTimestamps, ArchiveV3ChecksTheElementsItsIndexLists) {
  Message msg(cms_test::Fixture("cades_detached.der"));
  TElOCSPResponse ocsp;
  ocsp.Load(cms_test::Fixture("ocsp.der"));
  msg.M.GetOCSPs()->Add(&ocsp);
  RecordingTsa tsa;
  ASSERT_EQ(msg.Sig()->AddValidationTimestamp(&tsa, cvtArchive3), 0);
  const ByteArray saved = msg.Save();

  {
    Message back(saved);
    EXPECT_TRUE(back.Sig()->HasOption(csoCheckATSHashIndexElements));
    ASSERT_EQ(back.M.GetCertificates()->GetCount(), 2);
    EXPECT_TRUE(back.Sig()->GetValidationTimestamp(0)->Validate());
    // An added certificate is not listed and does no harm.
    TElX509Certificate extra;
    extra.LoadFromBuffer(cms_test::ReadFile(std::string(OVIK_TEST_DATA_DIR) + "/pki/cades/signer.der"));
    back.M.GetCertificates()->Add(&extra);
    EXPECT_TRUE(back.Sig()->GetValidationTimestamp(0)->Validate());
  }
  {
    SCOPED_TRACE("a listed certificate removed");
    Message back(saved);
    back.M.GetCertificates()->Remove(1);
    EXPECT_FALSE(back.Sig()->GetValidationTimestamp(0)->Validate());
  }
  {
    SCOPED_TRACE("a tampered index");
    Message back(saved);
    TElCMSTimestamp* ts = back.Sig()->GetValidationTimestamp(0);
    TElPKCS7Attributes& attrs = *ts->GetSignature(0)->GetSigner()->GetUnauthenticatedAttributes();
    int32_t found = -1;
    for (int32_t i = 0; i < attrs.GetCount(); ++i)
      if (IsATSHashIndexType(attrs.GetAttributeType(i))) found = i;
    ASSERT_GE(found, 0);
    attrs.GetValues(found)->front().back() ^= 0x01;
    EXPECT_FALSE(ts->Validate());
  }
  {
    SCOPED_TRACE("a listed OCSP response removed");
    Message back(saved);
    back.M.GetOCSPs()->Remove(0);
    EXPECT_FALSE(back.Sig()->GetValidationTimestamp(0)->Validate());
  }
}

TEST_F(SignatureTimestamps, IndexCheckAcceptsEitherOCSPFormAndListedAttributes) {
  Message msg(cms_test::Fixture("cades_detached.der"));
  TElOCSPResponse ocsp;
  ocsp.Load(cms_test::Fixture("ocsp.der"));
  msg.M.GetOCSPs()->Add(&ocsp);
  TElCMSSignature* sig = msg.Sig();
  auto index = [&](bool Basic, ByteSpan AttrHash) {
    return atsindex::Encode(SB_ALGORITHM_DGST_SHA256, {}, {atsindex::OCSPHash(SB_ALGORITHM_DGST_SHA256, ocsp, Basic)},
                            {ToByteArray(AttrHash)});
  };
  TElPKCS7Attributes& stored = *sig->GetSigner()->GetUnauthenticatedAttributes();
  stored.SetCount(1);
  stored.SetAttributeType(0, ByteArray{0x2A, 0x03, 0x04});
  *stored.GetValues(0) = {WriteNULL()};
  const ByteArray perValue = Sha256(cms_test::Cat({WriteOID(ByteArray{0x2A, 0x03, 0x04}), WriteNULL()}));
  const ByteArray perAttribute = Sha256(cms_test::E(0x30, {WriteOID(ByteArray{0x2A, 0x03, 0x04}), cms_test::E(0x31, {WriteNULL()})}));
  EXPECT_TRUE(sig->CheckATSHashIndex(index(false, perValue), true));
  EXPECT_TRUE(sig->CheckATSHashIndex(index(true, perValue), true));
  EXPECT_TRUE(sig->CheckATSHashIndex(index(true, perAttribute), false));
  EXPECT_FALSE(sig->CheckATSHashIndex(index(true, perAttribute), true));
  // 0.4.0.1733.2.5 (no v3 note) carries either form.
  EXPECT_TRUE(sig->CheckATSHashIndex(index(true, perValue), false));
  EXPECT_FALSE(sig->CheckATSHashIndex(index(true, Sha256(WriteNULL())), false));
  EXPECT_FALSE(sig->CheckATSHashIndex(cms_test::H("3000"), true));  // never raises
}

// Checking the signature, a content time-stamp and an archive v3 imprint
// read the content once between them.
TEST_F(SignatureTimestamps, ContentIsReadOncePerAlgorithm) {
  struct Counting : TElMemoryStream {
    int64_t Total = 0;
    int64_t Read(void* Buffer, int64_t Count) override {
      const int64_t n = TElMemoryStream::Read(Buffer, Count);
      Total += n > 0 ? n : 0;
      return n;
    }
  } content;
  content.Bytes() = cms_test::Fixture("content.txt");
  TElMemoryStream source;
  source.Bytes() = cms_test::Fixture("cades_detached.der");
  TElSignedCMSMessage m;
  m.Open(&source, &content);
  m.SetDetached(true);
  const int64_t before = content.Total;
  TElCMSSignature* sig = m.GetSignature(0);
  EXPECT_EQ(sig->Validate(), csvValid);
  RecordingTsa tsa;
  ASSERT_EQ(sig->TimestampContent(&tsa), 0);
  ASSERT_EQ(sig->AddValidationTimestamp(&tsa, cvtArchive3), 0);
  EXPECT_EQ(content.Total - before, int64_t(content.Bytes().size()));
}

// Tokens over the legacy imprints: without the Annex K option an ES-C
// token covers T1, an archive v2 token that keeps the stored order T2;
// validation finds them only with liberal verification, and says which.
TEST_F(SignatureTimestamps, LegacyImprintsValidateAsSuch) {
  struct Case {
    TSBCMSTimestampType kind;
    TSBCMSSigningOptions clear, set;
    const char* details;
  };
  const Case cases[] = {
      {cvtESC, 1u << csoAnnexKArchiveTimestampV2Mode, 0, "Legacy (RFC5126, P6), T1"},
      {cvtCertsAndCRLs, 1u << csoAnnexKArchiveTimestampV2Mode, 0, "Legacy (RFC5126, P6), T1"},
      {cvtArchive2, 0, 1u << csoIgnoreDERReqInArchiveTimestamps, "Legacy (RFC5126, P6), T2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.details + std::to_string(c.kind));
    Message msg(cms_test::Fixture("cades_detached.der"));
    TElCMSSignature* sig = msg.Sig();
    sig->SetSigningOptions((sig->GetSigningOptions() & ~c.clear) | c.set);
    // Written before the time-stamp attribute, sorted after it.
    TElPKCS7Attributes& extra = sig->GetOtherUnsignedAttributes();
    extra.SetCount(1);
    extra.SetAttributeType(0, ByteArray{0x2A, 0x03, 0x04});
    *extra.GetValues(0) = {WriteOctetString(ByteArray(3000, 0x55))};
    RecordingTsa tsa;
    ASSERT_EQ(sig->Timestamp(&tsa), 0);
    ASSERT_EQ(sig->AddValidationTimestamp(&tsa, c.kind), 0);
    const ByteArray saved = msg.Save();
    Message back(saved);
    TElCMSTimestamp* ts = back.Sig()->GetValidationTimestamp(0);
    EXPECT_TRUE(ts->Validate());
    EXPECT_EQ(ts->GetValidationDetails(), c.details);
    back.Sig()->SetLiberalVerification(false);
    EXPECT_FALSE(ts->Validate());
    EXPECT_EQ(ts->GetValidationDetails(), "");
  }
}

// ES-C: a signature time-stamp made at the limit is covered, one made after
// it is not (times compare in whole milliseconds).
TEST_F(SignatureTimestamps, EscTimeLimitEdge) {
  Message msg(cms_test::Fixture("cades_detached.der"));
  RecordingTsa tsa;
  ASSERT_EQ(msg.Sig()->Timestamp(&tsa), 0);
  Message back(msg.Save());
  TElCMSSignature* sig = back.Sig();
  const TDateTime made = sig->GetTimestamp(0)->GetTSPInfo()->GetGenerationTime();
  ASSERT_NE(made, 0);
  auto esc = [&](TDateTime Limit, ByteArray& T1, ByteArray& T2) {
    ByteArray index;
    return sig->CalculateValidationTimestampHash(cvtESC, SB_ALGORITHM_DGST_SHA256, 0, true, T1, T2, Limit, index, false);
  };
  ByteArray a1, a2, b1, b2, c1, c2;
  const ByteArray all = esc(0, a1, a2);
  EXPECT_EQ(esc(made, b1, b2), all);
  EXPECT_EQ(b1, a1);
  EXPECT_EQ(b2, a2);
  const ByteArray before = esc(made - 1.0 / 86400, c1, c2);
  EXPECT_NE(before, all);
  EXPECT_NE(c1, a1);
  EXPECT_NE(c2, a2);
  // Without the time-stamp, M covers the signature value alone.
  EXPECT_EQ(before, Sha256(sig->GetSignatureValue()));
}

// Two archive v2 time-stamps: the second covers the first, the first is
// checked without the second.
TEST_F(SignatureTimestamps, TwoArchiveV2TimestampsEachValidate) {
  Message msg(cms_test::Fixture("cades_detached.der"));
  RecordingTsa tsa;
  ASSERT_EQ(msg.Sig()->AddValidationTimestamp(&tsa, cvtArchive2), 0);
  Message once(msg.Save());
  ASSERT_EQ(once.Sig()->AddValidationTimestamp(&tsa, cvtArchive2), 1);
  // Only archive v2 time-stamps may follow one that was read.
  EXPECT_EQ(ErrorOf([&] { once.Sig()->AddValidationTimestamp(&tsa, cvtESC); }), 9228);
  const ByteArray saved = once.Save();
  EXPECT_TRUE(OpenSSLCadesVerifies(saved));
  Message back(saved);
  ASSERT_EQ(back.Sig()->GetValidationTimestampCount(), 2);
  ASSERT_LT(back.Sig()->GetValidationTimestamp(0)->GetTSPInfo()->GetGenerationTime(),
            back.Sig()->GetValidationTimestamp(1)->GetTSPInfo()->GetGenerationTime());
  EXPECT_TRUE(back.Sig()->GetValidationTimestamp(0)->Validate());
  EXPECT_TRUE(back.Sig()->GetValidationTimestamp(1)->Validate());
}

// The archive v3 imprint recomputed outside the library: an asn1crypto
// script checks every hash the index lists and prints the imprint, which
// openssl then accepts for the token.
TEST_F(SignatureTimestamps, ArchiveV3ImprintMatchesAnIndependentRecomputation) {
  if (RunTool("/usr/bin/python3 -c 'import asn1crypto' 2>&1 && echo ok").find("ok") == std::string::npos)
    GTEST_SKIP() << "python3-asn1crypto missing";
  for (bool perValue : {false, true}) {
    SCOPED_TRACE(perValue);
    Message msg(cms_test::Fixture("cades_detached.der"));
    if (perValue) msg.Sig()->SetSigningOptions(msg.Sig()->GetSigningOptions() | (1u << csoUseATSHashIndexV3));
    TElOCSPResponse ocsp;
    ocsp.Load(cms_test::Fixture("ocsp.der"));
    msg.M.GetOCSPs()->Add(&ocsp);
    RecordingTsa tsa;
    ASSERT_EQ(msg.Sig()->Timestamp(&tsa), 0);
    ASSERT_EQ(msg.Sig()->AddValidationTimestamp(&tsa, cvtArchive3), 1 - 1);
    const std::string path = cms_tsa::Write("archive3.der", msg.Save());
    int status = 0;
    const std::string out = RunTool("/usr/bin/python3 " + Q(FixturePath("check_archive3.py")) + " " + Q(path) + " " +
                                        Q(FixturePath("content.txt")) + " 2>&1",
                                    &status);
    ASSERT_EQ(status, 0) << out;
    const size_t at = out.find("imprint ");
    ASSERT_NE(at, std::string::npos) << out;
    const ByteArray imprint = HexToBinary(cms_test::Chomp(out.substr(at + 8, 64)));
    EXPECT_EQ(imprint, tsa.Last);
    EXPECT_TRUE(cms_tsa::OpenSSLVerifiesDigest(msg.Sig()->GetValidationTimestamp(0)->GetEncoded(), imprint));
  }
}

}  // namespace sigts_test

namespace sigts_test {

// The probe's time-stamp commands against openssl and asn1crypto, one run
// of the committed script.
TEST(SignatureTimestampsProbe, OpenSSLAcceptsEveryKind) {
  if (access(OVIK_PROBE_PATH, X_OK) != 0) GTEST_SKIP() << "ovik-probe not built";
  if (RunTool("/usr/bin/python3 -c 'import asn1crypto' 2>&1 && echo ok").find("ok") == std::string::npos)
    GTEST_SKIP() << "python3-asn1crypto missing";
  int status = 0;
  const std::string out = RunTool(Q(FixturePath("probe_timestamps.sh")) + " " + Q(OVIK_PROBE_PATH) + " " +
                                      Q(cms_tsa::Temp("probe")) + " 2>&1",
                                  &status);
  EXPECT_EQ(status, 0) << out;
  for (const char* line : {"ok sig", "ok content", "ok esc", "ok refs", "ok archive\n", "ok archive2",
                           "ok archive3 --v1 --v3 2 0 1 per-value"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

}  // namespace sigts_test

namespace sigts_test {

// A genuine file of another product whose revocation set holds an OCSP
// response this reader does not read (tests/data/pki/cades/realworld):
// saved again, plain or with an archive time-stamp added, the message keeps
// that entry as it came, at its place; the archive v3 index lists its hash
// as it lists every entry of the set, and the time-stamp validates read back.
TEST_F(SignatureTimestamps, AnEntryNotReadOutlivesARewrite) {
  const std::string path = std::string(OVIK_TEST_DATA_DIR) + "/pki/cades/realworld/evidence-record_C-B-B-basic.p7m";
  const ByteArray original = cms_test::ReadFile(path);
  ASSERT_FALSE(original.empty());
  const auto contains = [](const ByteArray& Hay, const ByteArray& Needle) {
    return !Needle.empty() && std::search(Hay.begin(), Hay.end(), Needle.begin(), Needle.end()) != Hay.end();
  };
  Message first(original, false);
  const std::vector<ByteArray> kept = first.M.GetUnreadEncodings(true);
  ASSERT_EQ(kept.size(), 1u);
  ASSERT_TRUE(contains(original, kept[0]));  // the entry's bytes as the file holds them
  for (int kind : {-1, int(cvtArchive2), int(cvtArchive3)}) {
    SCOPED_TRACE(kind);
    Message msg(original, false);
    RecordingTsa tsa;
    if (kind >= 0) {
      ASSERT_EQ(msg.Sig()->AddValidationTimestamp(&tsa, TSBCMSTimestampType(kind)), 0);
    }
    const ByteArray saved = msg.Save();
    EXPECT_TRUE(contains(saved, kept[0]));
    Message back(saved, false);
    EXPECT_EQ(back.M.GetUnreadEntries().size(), 1u);
    EXPECT_EQ(back.M.GetUnreadEncodings(true), kept);
    EXPECT_EQ(back.Sig()->Validate(), csvValid);
    if (kind < 0) continue;
    ASSERT_EQ(back.Sig()->GetValidationTimestampCount(), 1);
    TElCMSTimestamp* ts = back.Sig()->GetValidationTimestamp(0);
    EXPECT_TRUE(ts->Validate()) << ts->GetValidationDetails();
    if (kind != cvtArchive3) continue;
    TElPKCS7Attributes& attrs = *ts->GetSignature(0)->GetSigner()->GetUnauthenticatedAttributes();
    TElATSHashIndexProcessor index;
    for (int32_t i = 0; i < attrs.GetCount(); ++i)
      if (IsATSHashIndexType(attrs.GetAttributeType(i))) index.Load(attrs.GetValues(i)->front());
    const ByteArray hash =
        TElHashFunction::Hash(index.GetHashAlgorithm(), kept[0].data(), int32_t(kept[0].size()));
    bool listed = false;
    for (int32_t i = 0; i < index.GetCRLHashCount(); ++i) listed = listed || index.GetCRLHash(i) == hash;
    EXPECT_TRUE(listed);
  }
}

}  // namespace sigts_test
