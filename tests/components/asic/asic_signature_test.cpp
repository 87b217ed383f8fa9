/*
 * These tests pin down the ASiC signature record and its helper conversions without any
 * cryptography or container file. They cover the record's defaults, its CMS option bits, its
 * accepted ranges, the mapping between levels and XAdES forms, and option text. The later tests
 * fill a record from a hand-built manifest and time-stamp, then copy it through a collection. Much
 * of the checking is on what a refused call leaves behind, which should be the previous state.
 */
#include "components/asic/asic_signature.h"

#include <gtest/gtest.h>

#include "containers/asic/asic_manifest.h"
#include "containers/asic/asic_signatures.h"
#include "containers/zip/zip_entry.h"
#include "components/pki/error_code.h"

namespace ovik {
namespace {

TEST(ASiCSignature, NewRecord) {
  CASiCSignature s;
  EXPECT_EQ(s.GetSignatureType(), castUnknown);
  EXPECT_EQ(s.GetLevel(), aslBES);
  EXPECT_EQ(s.GetSignedFiles(), "");
  // The second key is all lower case, so property names are matched without regard to case.
  for (const char* key : {"CmsOptInsertMessageDigests", "cmsoptusegeneralizedtimeformat", "CmsOptUseATSHashIndexV3"}) {
    EXPECT_TRUE(s.IsSupportedConfigProp(key)) << key;
    EXPECT_EQ(s.GetConfigProp(key), "False") << key;
  }
  EXPECT_FALSE(s.IsSupportedConfigProp("CmsOptUseATSHashIndexV4"));
}

TEST(ASiCSignature, CmsOptionsHaveThreeStates) {
  CASiCSignature s;
  s.SetCMSOption(csoForceSigningCertificateV2Usage, true);
  EXPECT_EQ(s.GetConfigProp("CmsOptForceSigningCertificateV2Usage"), "True");
  // The option's ordinal is 7, so it is held as bit 7. Enabled and disabled are separate masks: a
  // bit in neither means the option was never set, and setting it one way clears it in the other
  // mask.
  EXPECT_EQ(s.GetCmsOptsEnabled(), 1u << 7);
  s.SetCMSOption(csoForceSigningCertificateV2Usage, false);
  EXPECT_EQ(s.GetConfigProp("CmsOptForceSigningCertificateV2Usage"), "False");
  EXPECT_EQ(s.GetCmsOptsEnabled(), 0u);
  EXPECT_EQ(s.GetCmsOptsDisabled(), 1u << 7);

  const struct {
    const char* Value;
    bool Ok, On;
  } kValues[] = {{"YES", true, true}, {"1", true, true}, {"true", true, true},
                 {"No", true, false}, {"0", true, false}, {"maybe", false, false}, {"", false, false}};
  // Each round starts with the option on, so a refused value can be told from one read as false.
  // "No" clears the enabled bit and sets the disabled one, while "maybe" and the empty text raise
  // an error and leave it on.
  for (const auto& v : kValues) {
    CASiCSignature r;
    r.SetCMSOption(csoUseGeneralizedTimeFormat, true);
    std::string msg;
    int32_t code = test::ErrorCodeOf([&] { r.SetConfigProp("CmsOptUseGeneralizedTimeFormat", v.Value); }, &msg);
    if (!v.Ok) {
      EXPECT_EQ(msg, std::string("Invalid Boolean value (") + v.Value + ")") << v.Value;
      EXPECT_TRUE(r.GetCMSOption(csoUseGeneralizedTimeFormat)) << v.Value;  // unchanged
      continue;
    }
    EXPECT_EQ(code, 0) << v.Value;
    EXPECT_EQ(r.GetCMSOption(csoUseGeneralizedTimeFormat), v.On) << v.Value;
    EXPECT_EQ((r.GetCmsOptsDisabled() >> csoUseGeneralizedTimeFormat) & 1u, v.On ? 0u : 1u) << v.Value;
  }
}

TEST(ASiCSignature, TypeAndLevelRanges) {
  CASiCSignature s;
  for (int32_t t : {1, 2, 3}) {
    s.SetSignatureType(t);
    EXPECT_EQ(s.GetSignatureType(), t);
  }
  // The value stays 3, the last one accepted by the loop above. The message repeats the code in
  // decimal and hex, 16777219 being 0x01000003.
  for (int32_t t : {0, 4, -1}) {
    std::string msg;
    EXPECT_EQ(test::ErrorCodeOf([&] { s.SetSignatureType(t); }, &msg), 0x1000003);
    EXPECT_EQ(msg, "Unsupported signature type (16777219/0x01000003)");
    EXPECT_EQ(s.GetSignatureType(), 3);
  }
  // Both ends of the accepted range, 0 and 22; the values just outside, 23 and -1, are refused and
  // leave 22 in place.
  s.SetLevel(0);
  s.SetLevel(22);
  std::string msg;
  EXPECT_EQ(test::ErrorCodeOf([&] { s.SetLevel(23); }, &msg), 16777217);
  EXPECT_EQ(msg, "Unsupported level (16777217/0x01000001)");
  EXPECT_EQ(test::ErrorCodeOf([&] { s.SetLevel(-1); }), 16777217);
  EXPECT_EQ(s.GetLevel(), 22);
}

TEST(ASiCUtils, LevelToXAdESForm) {
  // Level -> form number; 0: "Unsupported level".
  const int32_t kForms[] = {0, 2, 3, 4, 5, 6, 6, 7, 7, 0, 0, 0, 0, 9, 10, 11, 12, 13, 13, 15, 15, 16, 8};
  // Runs one step past the table at each end. The range test in the next line keeps -1 and 23 from
  // indexing it, and gives them the same expected error as levels 0 and 9 to 12.
  for (int32_t level = -1; level <= 23; ++level) {
    int32_t want = level >= 0 && level <= 22 ? kForms[level] : 0;
    if (want == 0)
      EXPECT_EQ(test::ErrorCodeOf([&] { CASiCUtils::GetXAdESFormFromASiCLevel(level); }), 0x1000001) << level;
    else
      EXPECT_EQ(CASiCUtils::GetXAdESFormFromASiCLevel(level), want) << level;
  }
}

TEST(ASiCUtils, XAdESFormToLevel) {
  // By TSBXAdESForm ordinal: XAdES, BES, EPES, T, C, X, X-L, A, E-BES, E-EPES, E-T, E-C, E-X, E-X-Long, E-X-L, E-A.
  const int32_t kLevels[] = {0, 1, 2, 3, 4, 5, 7, 22, 13, 14, 15, 16, 17, 0, 19, 21};
  // Form numbers in the test above are one higher than these ordinals. Levels 5 and 6 both give
  // form 6, which is ordinal 5 and maps back to level 5, so level 6 does not survive a round trip.
  for (int32_t f = 0; f < 16; ++f)
    EXPECT_EQ(CASiCUtils::GetASiCLevelFromXAdESFormNative(TSBXAdESForm(f)), kLevels[f]) << f;
  // An ordinal past the last form gives 0 instead of an error, unlike the opposite direction.
  EXPECT_EQ(CASiCUtils::GetASiCLevelFromXAdESFormNative(TSBXAdESForm(16)), 0);
}

TEST(ASiCUtils, OptionText) {
  const struct {
    const char* Text;
    int32_t Bits;  // -1: "Invalid value"
  } kCases[] = {{" usep7mExtensionForExtendedCAdES , EncodeIRI ", 3},
                {"EncodeIRI", 2},
                {"NONE", 0},
                {"  ", 0},
                {"", 0},
                {"encodeiri,", 2},
                {"encodeiri,,usep7mextensionforextendedcades", -1},
                {",encodeiri", -1},
                {"SuppressTransformsForTransformedRefs", -1},
                {"none,encodeiri", -1}};
  // Names are trimmed and matched without case, and their bits are combined: the first text gives
  // 1 + 2 = 3. One trailing comma is accepted, but an empty item at the start or in the middle is
  // refused, and so is "none" beside another name.
  for (const auto& c : kCases) {
    if (c.Bits >= 0) {
      EXPECT_EQ(CASiCUtils::ASiCOptionsFromString(c.Text), uint32_t(c.Bits)) << c.Text;
      continue;
    }
    std::string msg;
    EXPECT_EQ(test::ErrorCodeOf([&] { CASiCUtils::ASiCOptionsFromString(c.Text); }, &msg), 0x100004) << c.Text;
    EXPECT_EQ(msg, "Invalid value") << c.Text;
  }
  EXPECT_EQ(CASiCUtils::ASiCOptionsToString(0), "");
  EXPECT_EQ(CASiCUtils::ASiCOptionsToString(1), "UseP7MExtensionForExtendedCAdES");
  EXPECT_EQ(CASiCUtils::ASiCOptionsToString(2), "EncodeIRI");
  // Of the bits in 7, only 1 and 2 have a name here; bit 4 is dropped from the text without an
  // error.
  EXPECT_EQ(CASiCUtils::ASiCOptionsToString(7), "UseP7MExtensionForExtendedCAdES,EncodeIRI");
}

TEST(ASiCSignature, SignedFilesFromManifest) {
  TElZipArchiveDirectoryEntry root(nullptr);
  root.SetIsDirectory(true);
  auto* a = root.AddPath("docs/a.txt");
  auto* upper = root.AddPath("docs/A.TXT");
  auto* b = root.AddPath("b.txt");
  TElASiCManifest manifest;
  // The same entry is added twice, and another differs from it only in case. The list expected
  // below keeps a single line for the three, in the first spelling.
  for (auto* e : {a, a, upper, b}) manifest.AddReference(e);

  TElASiCTimestamp ts;
  ts.SetFileName("META-INF/timestamp.tst");
  ts.SetContent({1, 2, 3});
  ts.SetManifest(&manifest);
  CASiCSignature s;
  s.SetLevel(aslExtendedT);
  s.SetCMSOption(csoInsertSigningTime, true);
  // The sample file name is used only when there is no manifest, so it must not show up in the
  // signed files.
  s.AssignSignature(&ts, "ignored.bin");
  EXPECT_EQ(s.GetSignatureType(), castTimestamp);
  EXPECT_EQ(s.GetLevel(), aslBES);  // the record was cleared first
  EXPECT_EQ(s.GetCmsOptsEnabled(), 0u);
  EXPECT_EQ(s.GetFileName(), "META-INF/timestamp.tst");
  EXPECT_EQ(s.GetSignatureBytes(), ByteArray({1, 2, 3}));
  // Each name is followed by CRLF, the last one included.
  EXPECT_EQ(s.GetSignedFiles(), "docs/a.txt\r\nb.txt\r\n");

  // ASiC-S without a manifest: the sample file, or nothing.
  TElASiCTimestamp bare;
  s.AssignSignature(&bare, "data.bin");
  EXPECT_EQ(s.GetSignedFiles(), "data.bin\r\n");
  s.AssignSignature(&bare, "");
  EXPECT_EQ(s.GetSignedFiles(), "");
  EXPECT_TRUE(s.GetSerialNumber().empty());
}

TEST(ASiCSignature, AssignAndCollection) {
  TElZipArchiveDirectoryEntry root(nullptr);
  root.SetIsDirectory(true);
  TElASiCManifest manifest;
  manifest.AddReference(root.AddPath("x.pdf"));
  TElASiCTimestamp ts;
  ts.SetManifest(&manifest);

  CASiCSignature src;
  src.AssignSignature(&ts, "");
  src.SetLevel(aslExtendedBES);
  src.SetContentType("1.2.840.113549.1.7.1");
  src.SetCMSOption(csoIncludeCertToMessage, false);
  src.SetPolicyID("1.2.3");
  CASiCSignatureCollection list;
  list.Add(&src);
  CASiCSignature* copy = list.GetSignature(0);
  EXPECT_EQ(copy->GetSignedFiles(), "x.pdf\r\n");
  EXPECT_EQ(copy->GetLevel(), aslExtendedBES);
  EXPECT_EQ(copy->GetSignatureType(), castTimestamp);
  EXPECT_EQ(copy->GetContentType(), "1.2.840.113549.1.7.1");
  // An option explicitly set to false has to travel as a disabled bit; copying only the enabled
  // mask would turn it back into an unset one.
  EXPECT_EQ(copy->GetCmsOptsDisabled(), 1u << csoIncludeCertToMessage);
  EXPECT_EQ(copy->GetPolicyID(), "1.2.3");

  copy->Clear();
  EXPECT_EQ(copy->GetSignedFiles(), "");
  EXPECT_EQ(copy->GetLevel(), aslBES);
  EXPECT_EQ(copy->GetCmsOptsDisabled(), 0u);
  EXPECT_EQ(copy->GetPolicyID(), "");

  // A source of the base class is refused by the record and by the collection alike. The count of
  // 1 afterwards shows that the collection was not emptied before the refusal.
  CXAdESSignatureBase plain;
  EXPECT_THROW(src.Assign(&plain), Exception);
  CAdESSignatureCollectionBase other;
  EXPECT_THROW(list.Assign(&other), Exception);
  EXPECT_EQ(list.GetCount(), 1);
}

}  // namespace
}  // namespace ovik
