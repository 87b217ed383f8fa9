/*
 * Exercises the signature record through its setters, its text-keyed config properties, its
 * validation results and its copies. Many cases write a good value first and then a bad one, so
 * that both the error and what remains in the record can be seen. Errors are compared by code
 * through CodeOf or by text through MessageOf. Notice numbers are the exception: a bad list raises
 * nothing and has to be looked for in the trace.
 */
#include "components/pki/records/ades_signature.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "record_test_util.h"
#include "pki/validation/validation_results.h"
#include "rtl/trace.h"
#include "support/trace_capture.h"

namespace ovik {
namespace {

using records_test::CodeOf;

// An empty result means that nothing was thrown, so a missing error fails the comparison with the
// expected text.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::string();
}

TEST(AdESSignature, NewRecordAndHashNames) {
  CAdESSignatureBase r;
  EXPECT_EQ(r.GetHashAlgorithm(), "SHA256");
  EXPECT_EQ(r.GetChainValidationResult(), 3);
  EXPECT_EQ(r.GetSignatureValidationResult(), 1);
  EXPECT_EQ(r.GetCertificateIndex(), -1);
  EXPECT_EQ(r.GetParentSignatureIndex(), -1);
  EXPECT_EQ(r.GetClaimedSigningTime(), "");
  r.SetHashAlgorithm("sha384");
  EXPECT_EQ(r.GetHashAlgorithm(), "sha384");  // kept as written
  // An empty name puts the signature hash back to SHA256, whereas the policy hash below accepts
  // empty and stays empty.
  r.SetHashAlgorithm("");
  EXPECT_EQ(r.GetHashAlgorithm(), "SHA256");
  // The hyphenated spelling is not a known name, and the refused write leaves the earlier value in
  // place.
  EXPECT_EQ(CodeOf([&] { r.SetHashAlgorithm("SHA-256"); }), 0x100004);
  EXPECT_EQ(r.GetHashAlgorithm(), "SHA256");
  // The dotted form, here the identifier of SHA-512, is accepted as well as a name; a throw would
  // fail the test.
  r.SetHashAlgorithm("2.16.840.1.101.3.4.2.3");
  r.SetPolicyHashAlgorithm("");
  EXPECT_EQ(r.GetPolicyHashAlgorithm(), "");
  // The fraction is a decimal part of a second, so ".5" reads back as 500 milliseconds, padded to
  // three digits.
  r.SetClaimedSigningTime("2024-02-29 23:59:58.5");
  EXPECT_EQ(r.GetClaimedSigningTime(), "2024-02-29 23:59:58.500");
}

TEST(AdESSignature, BinaryValues) {
  // Text without a prefix is taken as hex; "hex:" and "base64:" select the form in either case,
  // and blanks around the digits are dropped. "BASE64:AQI=" decodes to the bytes 01 02, which read
  // back as "0102".
  struct Case {
    const char* Text;
    const char* Hex;  // nullptr: fails with Message
    const char* Message;
  } cases[] = {
      {"hex: 0a0B ", "0A0B", nullptr},
      {"BASE64:AQI=", "0102", nullptr},
      {"abc", nullptr, "String is of uneven length"},
      {"0g", nullptr, "String contains non-hexadecimal characters: g"},
      {"base64:A", nullptr, "Invalid Base64 value"},
      {"", "", nullptr},
  };
  for (const Case& c : cases) {
    CAdESSignatureBase r;
    // A known value is stored first, so that a failed write can be told from one that clears the
    // hash.
    r.SetPolicyHash("FF");
    if (c.Hex) {
      r.SetPolicyHash(c.Text);
      EXPECT_EQ(r.GetPolicyHash(), c.Hex) << c.Text;
    } else {
      EXPECT_EQ(MessageOf([&] { r.SetPolicyHash(c.Text); }), c.Message) << c.Text;
      EXPECT_EQ(r.GetPolicyHash(), "FF") << c.Text;
    }
  }
}

TEST(AdESSignature, ConfigKeys) {
  CAdESSignatureBase r;
  // Properties answer to two names, with and without the "Sig" prefix, and the read ignores case.
  // Writing under one name and reading under the other shows that both reach the same value.
  r.SetConfigProp("PolicyDescription", "d");
  EXPECT_EQ(r.GetConfigProp("sigpolicydescription"), "d");
  r.SetConfigProp("PolicyUNOrganization", "o");
  EXPECT_EQ(r.GetConfigProp("SigPolicyNoticeOrganization"), "o");
  r.SetConfigProp("SigPolicyNoticeNumbers", "1,2,3");
  EXPECT_EQ(r.GetConfigProp("PolicyUNNumbers"), "1,2,3");
  r.SetConfigProp("UsePSS", "yes");
  EXPECT_EQ(r.GetConfigProp("PSSUsed"), "True");
  EXPECT_EQ(MessageOf([&] { r.SetConfigProp("UsePSS", "maybe"); }), "Invalid Boolean value (maybe)");
  EXPECT_EQ(r.GetConfigProp("UsePSS"), "True");
  r.SetConfigProp("SigPolicyHash", "0a0b");
  EXPECT_EQ(r.GetConfigProp("SigPolicyHash"), "0A0B");
  // The config route reports the whole value in a message of its own, not the hex parser's text
  // seen in the BinaryValues cases.
  EXPECT_EQ(MessageOf([&] { r.SetConfigProp("SigPolicyHash", "xy"); }), "Invalid Byte Array value [xy]");
  EXPECT_EQ(CodeOf([&] { r.SetConfigProp("SigPolicyHashAlgorithm", "nohash"); }), 0x100004);
  EXPECT_FALSE(r.IsSupportedConfigProp("Nope"));
  EXPECT_EQ(MessageOf([&] { r.GetConfigProp("Nope"); }), "Unknown config property name: Nope");
}

TEST(AdESSignature, NoticeNumbersThatDoNotParseAreTraced) {
  test::TraceCapture trace(testing::TempDir() + "ades_trace.log", llWarning);
  CAdESSignatureBase r;
  r.SetConfigProp("SigPolicyNoticeNumbers", "4");
  // The list does not parse, so the earlier "4" is replaced by nothing instead of being kept, and
  // the warning names both the property and the text.
  r.SetConfigProp("SigPolicyNoticeNumbers", "a,b");
  const std::string log = trace.Log();
  EXPECT_EQ(r.GetConfigProp("SigPolicyNoticeNumbers"), "");
  EXPECT_NE(log.find("SigPolicyNoticeNumbers"), std::string::npos) << log;
  EXPECT_NE(log.find("a,b"), std::string::npos) << log;
}

TEST(AdESSignature, AssignCopiesAndResultsAppend) {
  CAdESSignatureBase src;
  src.SetProductionPlace("Here");
  src.SetPolicyHash("0102");
  // Log texts are appended in call order, but the result is that of the last call. The details end
  // as the single bit 0x8, so the reasons of the two calls are not combined.
  src.UpdateValidationResult("one;", cvChainUnvalidated, ReasonBit(vrUserEnforced));
  src.UpdateValidationResult("two;", cvInvalid, ReasonBit(vrExpired));
  EXPECT_EQ(src.GetValidationLog(), "one;two;");
  EXPECT_EQ(src.GetChainValidationResult(), 2);
  EXPECT_EQ(src.GetChainValidationDetails(), 0x8);
  CAdESSignatureBase dst;
  dst.Assign(&src);
  // Changing the source after the copy shows that the two records do not share the hash bytes.
  src.SetPolicyHash("03");
  EXPECT_EQ(dst.GetProductionPlace(), "Here");
  EXPECT_EQ(dst.GetPolicyHash(), "0102");
  EXPECT_EQ(dst.GetValidationLog(), "one;two;");
  // Clearing returns the chain result to 3, the value a new record has, and empties the log.
  dst.ClearValidationResult();
  EXPECT_EQ(dst.GetValidationLog(), "");
  EXPECT_EQ(dst.GetChainValidationResult(), 3);
  EXPECT_THROW(dst.Assign(nullptr), std::exception);

  CAdESSignatureCollectionBase list, copy;
  list.Add(&src);
  copy.Assign(&list);
  ASSERT_EQ(copy.GetCount(), 1);
  EXPECT_EQ(copy.GetAdESSignature(0)->GetProductionPlace(), "Here");
  dst.Clear();
  EXPECT_EQ(dst.GetProductionPlace(), "");
}

}  // namespace
}  // namespace ovik
