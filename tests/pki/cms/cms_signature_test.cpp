// Typed signatures of a signed CMS message: openssl messages open to the
// attribute values `openssl cms -print` shows, save back byte for byte, and
// keep verifying after their unsigned attributes change.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>

#include "asn1/time_texts.h"
#include "cades_test_util.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/x509/certificate.h"
#include "rtl/streams.h"

namespace {

using namespace ovik;

// These arrays hold only the content octets of each OID, without the tag and length, which is the
// form IndexOf and SetAttributeType are given in this file.
const uint8_t kOIDSMIMECapabilities[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x0F};
const uint8_t kOIDMessageDigest[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04};
const uint8_t kOIDCountersignature[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x06};

ByteArray Load(const std::string& Folder, const std::string& Name) {
  return cms_test::ReadFile(std::string(OVIK_TEST_DATA_DIR) + "/pki/" + Folder + "/" + Name);
}

using cms_test::Open;
using cms_test::Saved;

// The file stays on disk until the caller removes it.
std::string TempFile(const std::string& Name, ByteSpan Data) {
  std::string path = testing::TempDir() + "cms_signature_" + Name;
  cms_test::WriteFile(path, Data);
  return path;
}

// Callers treat a negative result as "not present" and compare with 0.
int32_t AttributeIndex(TElPKCS7Attributes& Attributes, ByteSpan OID) { return Attributes.IndexOf(OID); }

// "Dec 14 20:20:30 2026 GMT" as YYMMDDhhmmssZ.
std::string OpenSSLTimeToUTCTime(const std::string& Text) {
  // Each name takes three letters, so offset / 3 + 1 is the month number: "Dec" is found at 33,
  // which gives 12.
  static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  std::istringstream in(Text);
  std::string mon, hms;
  int day = 0, year = 0;
  in >> mon >> day >> hms >> year;
  char buf[32];
  // The indexes skip the colons at 2 and 5 of "20:20:30". The example above becomes 261214202030Z,
  // with only the last two digits of the year kept.
  std::snprintf(buf, sizeof buf, "%02d%02zu%02d%c%c%c%c%c%cZ", year % 100, months.find(mon) / 3 + 1, day, hms[0],
                hms[1], hms[3], hms[4], hms[6], hms[7]);
  return buf;
}

// The octets of the hex dump that follows Label in openssl's print output.
std::string DumpAfter(const std::string& Print, const std::string& Label) {
  // Starts at the first occurrence of Label; a label that is missing gives an empty string, which
  // then fails the comparison with a real digest.
  size_t at = Print.find(Label);
  if (at == std::string::npos) return {};
  std::istringstream lines(Print.substr(at));
  std::string line;
  // Consumes the rest of the label's own line, so that the next two reads land on the lines noted
  // beside them.
  std::getline(lines, line);
  std::getline(lines, line);  // "set:"
  std::getline(lines, line);  // "OCTET STRING:"
  return cms_test::HexDumpRows(lines);
}

// Returns the first capture group of the first match, so a pattern needs one group. No match gives
// an empty string, which callers use to skip attributes openssl did not print.
std::string Match(const std::string& Text, const std::string& Pattern) {
  std::smatch m;
  return std::regex_search(Text, m, std::regex(Pattern)) ? m[1].str() : std::string();
}

TEST(CMSSignedMessage, OpenAndSaveUnchangedGivesInputBack) {
  struct Case {
    const char* Folder;
    const char* Name;
    int32_t Signatures;
  };
  // certs_crls.der has no signatures, so the loop over them does not run and only the count and
  // the save are checked.
  const Case cases[] = {
      {"cades", "openssl_cades.der", 1}, {"cades", "signed_attrs.der", 1}, {"cms", "attached.der", 1},
      {"cms", "detached.der", 1},        {"cms", "cades.der", 1},          {"cms", "streamed.ber", 1},
      {"cms", "certs_crls.der", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ByteArray input = Load(c.Folder, c.Name);
    ASSERT_FALSE(input.empty());
    // Declared before m and therefore destroyed after it, so the stream outlives the message
    // opened on it.
    TElMemoryStream source;
    auto m = Open(input, source);
    EXPECT_EQ(m->GetSignatureCount(), c.Signatures);
    for (int32_t i = 0; i < m->GetSignatureCount(); ++i) {
      EXPECT_FALSE(m->GetSignature(i)->GetUnsigned());
      EXPECT_EQ(m->GetSignature(i)->GetSigningOptions(), SB_CMS_READ_SIGNATURE_OPTIONS);
      EXPECT_EQ(m->GetSignature(i)->GetMessage(), m.get());
    }
    // Equality must hold for the BER input too, so an unchanged message may not be re-encoded as
    // DER. Hex text makes a mismatch readable.
    EXPECT_EQ(BinaryToHex(Saved(*m)), BinaryToHex(input));
  }
}

TEST(CMSSignedMessage, TypedAttributesEqualOpenSSLPrint) {
  for (const char* name : {"openssl_cades.der", "signed_attrs.der"}) {
    SCOPED_TRACE(name);
    std::string path = cades_test::Path(name);
    std::string print = cms_test::RunTool("openssl cms -cmsout -print -inform DER -in '" + path + "'");
    // Many checks below are skipped when openssl prints no such attribute. Without this guard, a
    // failed openssl run would skip them as well.
    ASSERT_NE(print.find("signerInfos"), std::string::npos);
    TElMemoryStream source;
    auto m = Open(cades_test::Fixture(name), source);
    TElCMSSignature& s = *m->GetSignature(0);

    EXPECT_EQ(BinaryToHex(s.GetMessageDigest()), DumpAfter(print, "object: messageDigest"));
    EXPECT_GE(AttributeIndex(s.GetOtherSignedAttributes(), kOIDMessageDigest), 0);
    std::string time = Match(print, R"(UTCTIME:(\w+ +\d+ [\d:]+ \d+) GMT)");
    // The signing time is optional: it is compared only if openssl printed one as UTCTIME.
    if (!time.empty()) { EXPECT_EQ(DateTimeToUTCTime(s.GetSigningTime()), OpenSSLTimeToUTCTime(time)); }
    if (print.find("contentType (1.2.840.113549.1.9.3)") != std::string::npos) {
      EXPECT_EQ(BinaryToHex(s.GetContentType()), cms_test::kData);
    }
    EXPECT_EQ(s.GetDigestAlgorithm(), 0x7104);
    if (print.find("S/MIME Capabilities") != std::string::npos) {
      EXPECT_GE(AttributeIndex(s.GetOtherSignedAttributes(), kOIDSMIMECapabilities), 0);
    }

    // [\s\S]*? crosses line ends, which a dot would not, and stops at the first hex dump after the
    // attribute's name.
    std::string certHash = Match(print, R"(signingCertificateV2[\s\S]*?OCTET STRING +\[HEX DUMP\]:([0-9A-F]+))");
    if (!certHash.empty()) {
      TElCMSSigningCertificate& sc = s.GetSigningCertificate();
      EXPECT_TRUE(sc.GetIncluded());
      EXPECT_EQ(sc.GetVersion(), 2);
      ASSERT_EQ(sc.GetCertIDCount(), 1);
      EXPECT_EQ(BinaryToHex(sc.GetCertID(0)->GetHash().GetHashValue()), certHash);
      std::string serial = BinaryToHex(sc.GetCertID(0)->GetSerialNumber());
      if (serial.rfind("00", 0) == 0) serial.erase(0, 2);  // the sign octet openssl does not print
      EXPECT_EQ(serial, Match(print, R"(signingCertificateV2[\s\S]*?INTEGER +:([0-9A-F]+))"));
    }
    if (std::string(name) == "signed_attrs.der") {
      auto expected = cades_test::Expected();
      EXPECT_TRUE(s.GetContentHints().GetIncluded());
      EXPECT_EQ(s.GetContentHints().GetContentDescription(), expected["hints.description"]);
      EXPECT_TRUE(s.GetSignerLocation().GetIncluded());
      EXPECT_EQ(s.GetSignerLocation().GetCountryName().GetValue(), expected["location.country"]);
      EXPECT_TRUE(s.GetSignaturePolicy().GetIncluded());
      // Decoding and encoding the expected text again brings its hex digits to the same letter
      // case as the actual value.
      EXPECT_EQ(BinaryToHex(s.GetSignaturePolicy().GetPolicyHash().GetHashValue()),
                BinaryToHex(HexToBinary(expected["policy.hash"])));
      EXPECT_TRUE(s.GetCommitmentTypeIndication().GetIncluded());
    }
  }
}

TEST(CMSSignedMessage, ChangedUnsignedAttributesSaveAndStillVerify) {
  TElMemoryStream source;
  auto m = Open(cades_test::Fixture("openssl_cades.der"), source);
  TElCMSSignature& s = *m->GetSignature(0);
  // Taken before the change, for comparison later. The signature covers these signed attributes,
  // so an unsigned addition must leave them identical to the byte.
  ByteArray signedAttrs = s.GetSigner()->GetEncodedAuthenticatedAttributes();
  auto ca = cades_test::Certificate("ca.der");
  // Adds the CA to an unsigned attribute, not to the message's own certificate set; the count of
  // two further down depends on that.
  s.GetCertificateValues().Add(ca.get());

  TElMemoryStream again;
  auto reread = Open(Saved(*m), again);
  TElCMSSignature& r = *reread->GetSignature(0);
  ASSERT_EQ(r.GetCertificateValues().GetCount(), 1);
  EXPECT_EQ(BinaryToHex(r.GetCertificateValues().GetCertificate(0)->GetSerialNumber()),
            BinaryToHex(ca->GetSerialNumber()));
  EXPECT_EQ(BinaryToHex(r.GetSigner()->GetEncodedAuthenticatedAttributes()), BinaryToHex(signedAttrs));

  TElMemoryCertStorage all;
  reread->CollectCertificates(&all);
  EXPECT_EQ(all.GetCount(), 2);  // the signer's from the message, the CA from the attribute

  // again holds the saved message that was just read back, so openssl checks the same bytes.
  std::string file = TempFile("changed.der", again.Bytes());
  std::string out = cms_test::RunTool("openssl cms -verify -binary -inform DER -in '" + file + "' -content '" +
                                      cades_test::Path("content.txt") + "' -CAfile '" + cades_test::Path("ca.pem") +
                                      "' -purpose any -out /dev/null 2>&1");
  // No exit status is taken here, so the printed text decides. openssl writes it to stderr, which
  // is why the command ends in 2>&1.
  EXPECT_NE(out.find("Verification successful"), std::string::npos) << out;
  std::remove(file.c_str());
}

// The policy store is read from the unsigned attributes, so it must be
// written there and never among the signed ones.
TEST(CMSSignature, PolicyStoreIsWrittenWhereItIsRead) {
  TElMemoryStream source;
  auto m = Open(cades_test::Fixture("openssl_cades.der"), source);
  TElCMSSignaturePolicyStore& store = m->GetSignature(0)->GetSignaturePolicyStore();
  const ByteArray document = {'p', 'o', 'l', 'i', 'c', 'y'};
  store.SetSPDocSpecOID(HexToBinary("2A0304"));
  store.SetSPDocument(document);
  // The store has its values and a separate flag that says it is present; the test sets both
  // before saving and expects both back.
  store.SetIncluded(true);

  TElMemoryStream again;
  auto reread = Open(Saved(*m), again);
  TElCMSSignaturePolicyStore& read = reread->GetSignature(0)->GetSignaturePolicyStore();
  EXPECT_TRUE(read.GetIncluded());
  EXPECT_EQ(BinaryToHex(read.GetSPDocSpecOID()), "2A0304");
  EXPECT_EQ(read.GetSPDocument(), document);

  TElSignedCMSMessage fresh;
  TElCMSSignature& s = *fresh.GetSignature(fresh.AddSignature());
  s.GetSignaturePolicyStore().SetSPDocSpecOID(HexToBinary("2A0304"));
  s.GetSignaturePolicyStore().SetIncluded(true);
  // Writes the signed attributes alone, without signing or saving the message. The lookup that
  // follows must find no policy store among them, although the store is marked as included.
  s.SaveSignedAttributes();
  EXPECT_LT(AttributeIndex(*s.GetSigner()->GetAuthenticatedAttributes(), SB_OID_CMS_SIGNATURE_POLICY_STORE), 0);
}

// UTCTime covers 1950-2049 only; later and earlier times are GeneralizedTime,
// and both read back to the same date.
TEST(CMSSignature, SigningTimeFormByYear) {
  // The cases sit on both sides of each limit: the last second of 2049 must give tag 0x17
  // (UTCTime), while the start of 2050 must give 0x18 (GeneralizedTime). The years 1949 and 1950
  // do the same at the lower end.
  const uint8_t kOIDSigningTime[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05};
  struct Case {
    TDateTime Time;
    uint8_t Tag;
  };
  const Case cases[] = {{EncodeDateTime(2049, 12, 31, 23, 59, 59, 0), 0x17},
                        {EncodeDate(2050, 1, 1), 0x18},
                        {EncodeDateTime(2060, 6, 1, 12, 0, 0, 0), 0x18},
                        {EncodeDate(1949, 12, 31), 0x18},
                        {EncodeDate(1950, 1, 1), 0x17}};
  for (const Case& c : cases) {
    TElSignedCMSMessage m;
    TElCMSSignature& s = *m.GetSignature(m.AddSignature());
    s.SetSigningTime(c.Time);
    s.SaveSignedAttributes();
    TElPKCS7Attributes& a = *s.GetSigner()->GetAuthenticatedAttributes();
    int32_t i = a.IndexOf(kOIDSigningTime);
    ASSERT_GE(i, 0);
    // The value is stored with its encoding, so its first octet is the ASN.1 tag.
    EXPECT_EQ(a.GetValues(i)->front()[0], c.Tag) << DateTimeToGeneralizedTime(c.Time);
    // Builds a second signature object from the written attributes, so the time is really parsed
    // back and not taken from the object that set it.
    auto r = TElCMSSignature::CreateFromSigner(&m, s.GetSigner());
    // TDateTime counts days, so 1.0 / 86400 allows one second for rounding in the floating-point
    // value.
    EXPECT_NEAR(r->GetSigningTime(), c.Time, 1.0 / 86400) << DateTimeToGeneralizedTime(c.Time);
    EXPECT_EQ(BinaryToHex(r->GetContentType()), cms_test::kData);
  }
}

TEST(CMSSignature, CountersignatureValuesThatFailAreDropped) {
  TElMemoryStream source;
  auto m = Open(cades_test::Fixture("openssl_cades.der"), source);
  ByteArray signerInfo = m->GetSignature(0)->GetEncodedSignerInfo();
  // This starts with the sequence tag 0x30 but is not a signer info. The two-octet value used
  // further down does not even start with that tag.
  ByteArray garbage = {0x30, 0x03, 0x02, 0x01, 0x01};
  struct Case {
    std::vector<ByteArray> Values;
    int32_t Countersignatures;
    bool KeptRaw;
  };
  // With one good value, the bad one is dropped and the attribute is not listed among the others.
  // With no good value there is no countersignature, and the attribute stays there in raw form.
  const Case cases[] = {{{signerInfo, garbage}, 1, false}, {{garbage, {0x04, 0x00}}, 0, true}};
  for (const Case& c : cases) {
    TElPKCS7Signer signer;
    // Each case changes a signer of its own, assigned from the fixture's, so the cases do not add
    // up.
    signer.Assign(m->GetSignature(0)->GetSigner());
    TElPKCS7Attributes& u = *signer.GetUnauthenticatedAttributes();
    u.SetCount(1);
    u.SetAttributeType(0, kOIDCountersignature);
    *u.GetValues(0) = c.Values;
    auto s = TElCMSSignature::CreateFromSigner(m.get(), &signer);
    EXPECT_EQ(s->GetCountersignatureCount(), c.Countersignatures);
    EXPECT_EQ(AttributeIndex(s->GetOtherUnsignedAttributes(), kOIDCountersignature) >= 0, c.KeptRaw);
    if (c.Countersignatures) { EXPECT_EQ(s->GetCountersignature(0)->GetMessage(), m.get()); }
  }
  try {
    // Creating a countersignature directly raises an error where reading the attribute drops the
    // value. The two codes tell the causes apart: 9227 for a sequence that is no signer info, 9226
    // for something that is no sequence.
    TElCMSSignature::CreateCountersignature(m->GetSignature(0), garbage);
    ADD_FAILURE() << "garbage accepted";
  } catch (const EElCMSError& e) {
    EXPECT_EQ(e.GetCode(), 9227);
  }
  try {
    TElCMSSignature::CreateCountersignature(m->GetSignature(0), ByteArray{0x04, 0x00});
    ADD_FAILURE() << "non-sequence accepted";
  } catch (const EElCMSError& e) {
    EXPECT_EQ(e.GetCode(), 9226);
  }
}

TEST(CMSSignature, OwnerChainAndDigestAlgorithm) {
  TElCMSNode stranger;
  // An owner that leads to no message and no owner at all must behave alike: GetArchivalParts
  // returns null, while GetMessage raises 9282.
  for (TElCMSNode* owner : {&stranger, static_cast<TElCMSNode*>(nullptr)}) {
    TElCMSSignature s(owner);
    EXPECT_EQ(s.GetArchivalParts(), nullptr);
    try {
      s.GetMessage();
      ADD_FAILURE() << "chain without a message";
    } catch (const EElCMSError& e) {
      EXPECT_EQ(e.GetCode(), 9282);
    }
  }
  TElSignedCMSMessage m;
  TElCMSSignature& s = *m.GetSignature(m.AddSignature());
  EXPECT_TRUE(s.GetUnsigned());
  EXPECT_EQ(s.GetSigningOptions(), SB_CMS_NEW_SIGNATURE_OPTIONS);
  // Once the chain reaches a message, the archival parts are the very signed-data object of that
  // message, compared here by address.
  EXPECT_EQ(s.GetArchivalParts(), m.GetPKCS7Message()->GetSignedData());
  struct Case {
    const char* OID;
    int32_t Algorithm;
  };
  // Two different OIDs give the same algorithm, and one without a known algorithm gives 0x7FFF
  // instead of an error.
  const Case cases[] = {{"608648016503040201", 0x7104}, {"2A864886F70D01010B", 0x7104}, {"2A0304", 0x7FFF}};
  for (const Case& c : cases) {
    s.GetSigner()->SetDigestAlgorithm(HexToBinary(c.OID));
    EXPECT_EQ(s.GetDigestAlgorithm(), c.Algorithm) << c.OID;
  }
}

TEST(CMSSignedMessage, VersionChoice) {
  struct Case {
    const char* ContentType;
    int32_t Version;
    int32_t Written;
  };
  // Version 0 leaves the choice to the library: 1 for the first content type and 3 for the second.
  // A version set by the caller, such as 4, is written as it is.
  const Case cases[] = {{"2A864886F70D010701", 0, 1}, {"2A864886F70D0109100104", 0, 3}, {"2A864886F70D010701", 4, 4}};
  for (const Case& c : cases) {
    TElSignedCMSMessage m;
    const char text[] = "abc";
    // The length 3 leaves out the terminating zero of the literal.
    m.CreateNew(text, 3);
    m.SetContentType(HexToBinary(c.ContentType));
    m.SetVersion(c.Version);
    m.AddSignature();
    TElMemoryStream out;
    m.Save(&out);
    // Read after Save, so it shows the version used for writing and not just the one requested.
    EXPECT_EQ(m.GetPKCS7Message()->GetSignedData()->GetVersion(), c.Written) << c.ContentType;
  }
}

TEST(CMSSignedMessage, OpenAndSaveFailures) {
  TElMemoryStream source;
  source.Bytes() = Load("cms", "enveloped_cbc.der");
  TElSignedCMSMessage m;
  try {
    m.Open(&source);
    ADD_FAILURE() << "enveloped data opened";
  } catch (const EElCMSError& e) {
    EXPECT_EQ(e.GetCode(), 9254);
  }
  // The header promises three octets but only two follow, so parsing has to fail. The code differs
  // from the one for enveloped data, which is readable but of the wrong kind.
  source.Bytes() = {0x30, 0x03, 0x06, 0x01};
  // Replacing the bytes does not count as a rewind, so the position is set back before every
  // further Open.
  source.Seek(0, soBeginning);
  try {
    m.Open(&source);
    ADD_FAILURE() << "garbage opened";
  } catch (const EElCMSError& e) {
    EXPECT_EQ(e.GetCode(), 9232);
  }
  // Failed opens must leave the message empty, and the same object has to be usable again, as the
  // next Open shows.
  EXPECT_EQ(m.GetSignatureCount(), 0);
  EXPECT_EQ(m.GetContent(), nullptr);

  source.Bytes() = Load("cms", "detached.der");
  source.Seek(0, soBeginning);
  m.Open(&source);
  EXPECT_TRUE(m.GetDetached());
  try {
    // The message was opened on this stream, so writing to it is refused.
    m.Save(&source);
    ADD_FAILURE() << "saved over the source";
  } catch (const EElCMSError& e) {
    EXPECT_EQ(e.GetCode(), 9287);
  }
  // A null target must be accepted; an exception here would fail the test.
  m.Save(nullptr);

  TElMemoryStream data(Load("cms", "content.txt"));
  source.Seek(0, soBeginning);
  // Passing the content along with the detached message makes GetDetached return false, and
  // GetContent then has the size of that stream.
  m.Open(&source, &data);
  EXPECT_FALSE(m.GetDetached());
  EXPECT_EQ(m.GetContent()->GetSize(), data.GetSize());
}

TEST(CMSContent, ReadAcrossPieces) {
  TElPKCS7SignedData data;
  data.AddContentBytes(ByteArray{'a', 'b', 'c'});
  data.AddContentBytes(ByteArray{'d', 'e'});
  TElCMSContent content(data);
  ASSERT_EQ(content.GetPieceCount(), 2);
  EXPECT_EQ(content.GetSize(), 5);
  char buf[8] = {};
  // The arguments are buffer, count and offset. Three bytes from offset 1 take "bc" from the first
  // piece and "d" from the second.
  EXPECT_EQ(content.Read(buf, 3, 1), 3);
  EXPECT_EQ(std::string(buf, 3), "bcd");
  // Eight bytes are asked for at offset 3, but only two are left, so the read is short and returns
  // 2.
  EXPECT_EQ(content.Read(buf, 8, 3), 2);
  EXPECT_EQ(std::string(buf, 2), "de");
  // An offset equal to the size gives 0 and no error.
  EXPECT_EQ(content.Read(buf, 8, 5), 0);
  // Hashes are kept by algorithm; looking up one that was not added gives an empty array.
  content.AddContentHash(0x7104, {}, ByteArray{1, 2});
  EXPECT_EQ(content.FindContentHash(0x7104), (ByteArray{1, 2}));
  EXPECT_TRUE(content.FindContentHash(0x7101).empty());
}

}  // namespace
