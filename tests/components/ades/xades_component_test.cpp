/*
 * Checks the XAdES conversions, the signature record and the component, largely by signing a small
 * document, loading the result back and comparing both the text and the loaded record. The
 * XAdESSigning fixture supplies a processor with a signer, trusted certificates and a local
 * time-stamp authority run by openssl, and it counts requests so that a test can tell how many
 * stamps an operation took. xmlsec1, openssl, lxml and xadesjs give a second opinion on signatures
 * and tokens, and tests skip such checks when they find the tool missing. Order matters: settings
 * go in before Sign, Load comes before Validate or an upgrade, and Saved gives the document after
 * a stamp or upgrade was added.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "asn1/oid_tables.h"
#include "components/core/core_exception.h"
#include "components/core/dav_utils.h"
#include "components/pki/records/certificate_record.h"
#include "components/pki/records/revocation_records.h"
#include "support/error_of.h"
#include "rtl/trace.h"
#include "support/run_tool.h"
#include "support/trace_capture.h"
#include "support/xades_object_copies.h"
#include "tests/components/ades/xades_test_processor.h"
#include "xml/xades/xades_roles.h"

namespace xades_component_test {

using namespace ovik;
using test::CXAdESTestProcessor;
using test::ErrorOf;

const std::string kXAdESDir = std::string(OVIK_TEST_DATA_DIR) + "/xml/xades";
const std::string kTSPDir = std::string(OVIK_TEST_DATA_DIR) + "/pki/tsp";
const std::string kKeyInfoDir = std::string(OVIK_TEST_DATA_DIR) + "/xml/dsig/keyinfo";

// Text and Bytes copy byte for byte without any character conversion, so zero bytes in a DER reply
// survive the trip through std::string.
std::string Text(const ByteArray& B) { return std::string(B.begin(), B.end()); }
ByteArray Bytes(const std::string& S) { return ByteArray(S.begin(), S.end()); }

// The process id keeps parallel runs apart, but within one run the leaf alone tells files apart:
// two files needed at the same time must have different leaves.
std::string TempPath(const std::string& Leaf) {
  return testing::TempDir() + "/ovik_xades_comp_" + std::to_string(getpid()) + "_" + Leaf;
}

// The stream is a temporary, destroyed at the end of the statement, so the data is flushed and the
// file closed before a tool opens it.
void WriteFile(const std::string& Path, const std::string& Data) { std::ofstream(Path, std::ios::binary) << Data; }

// Quotes one word for the shell. A single quote inside S would end the quoting early, so S must
// not contain one.
std::string Q(const std::string& S) { return "'" + S + "'"; }

// True only when the command ran and exited with 0. A missing program (the shell exits with 127)
// and a Python that cannot import lxml both count as not there.
bool Have(const char* Check) { return std::system((std::string(Check) + " >/dev/null 2>&1").c_str()) == 0; }

// --- conversions ---------------------------------------------------------------------

TEST(XMLUtils, CodesAndRanks) {
  int32_t code = 0;
  // ErrorOf gives the exception's text, or "(none)" when nothing was thrown, and stores the error
  // code if asked. The text shows that code twice: 1048580 is 0x100004 in decimal.
  EXPECT_EQ(ErrorOf([] { CXMLUtils::GetCanonicalizationMethodNative(8); }, &code),
            "Unsupported canonicalization method (1048580/0x00100004)");
  EXPECT_EQ(code, 0x100004);
  EXPECT_EQ(CXMLUtils::GetCanonicalizationMethod(xcmNone), 0);
  EXPECT_EQ(CXMLUtils::GetCanonicalizationMethodNative(7), xcmCanonComment_v1_1);
  EXPECT_EQ(ErrorOf([] { CXMLUtils::GetXAdESFormNative(0); }), "Unsupported XAdES form (1048580/0x00100004)");
  // XAdES_E_A is 16, so 17 is the first number past it; 0 is tried as the number just below XAdES,
  // which is 1.
  EXPECT_EQ(ErrorOf([] { CXMLUtils::GetXAdESFormNative(17); }), "Unsupported XAdES form (1048580/0x00100004)");
  EXPECT_EQ(CXMLUtils::GetXAdESForm(XAdES_E_A), 16);
  EXPECT_EQ(CXMLUtils::GetXAdESFormNative(1), XAdES);
  EXPECT_EQ(CXMLUtils::GetXAdESVersion(XAdES_v1_4_1), 4);
  EXPECT_EQ(ErrorOf([] { CXMLUtils::GetXAdESVersionNative(5); }), "Unsupported XAdES version (1048580/0x00100004)");
  EXPECT_EQ(CXMLUtils::GetXAdESTimestampType(xttArchive), 7);
  EXPECT_EQ(CXMLUtils::GetXAdESTimestampType(xttRefsOnly), 13);
  // In this direction an unknown type becomes 0 instead of raising, unlike the Native functions
  // above, which refuse numbers they don't know.
  EXPECT_EQ(CXMLUtils::GetXAdESTimestampType(xttUnknown), 0);
  // Rank order: the generic form sits between BES and T, E-X-Long between X and X-L.
  const struct {
    TSBXAdESForm Form;
    int32_t Rank;
    TSBXAdESForm Plain;
  } rows[] = {{XAdES_BES, 8, XAdES_BES},     {XAdES_E_BES, 8, XAdES_BES},     {XAdES, 9, XAdES},
              {XAdES_E_EPES, 9, XAdES_EPES}, {XAdES_E_T, 10, XAdES_T},        {XAdES_C, 11, XAdES_C},
              {XAdES_E_X, 12, XAdES_X},      {XAdES_E_X_Long, 13, XAdES_X_L}, {XAdES_E_X_L, 14, XAdES_X_L},
              {XAdES_A, 15, XAdES_A}};
  // Rank and plain form answer different questions. XAdES_E_X_Long ranks 13 and XAdES_E_X_L ranks
  // 14, yet both reduce to XAdES_X_L, so comparing plain forms would lose the order between them.
  for (const auto& r : rows) {
    EXPECT_EQ(XAdESFormRank(r.Form), r.Rank) << int(r.Form);
    EXPECT_EQ(XAdESPlainForm(r.Form), r.Plain) << int(r.Form);
  }
}

TEST(XMLUtils, SignatureMethodByKey) {
  CCertificate rsa(std::string(OVIK_TEST_DATA_DIR) + "/pki/x509/cert/leaf_rsa.pem"), dsa(kKeyInfoDir + "/dsa_cert.pem"), ec(kKeyInfoDir + "/ec_p256_cert.pem");
  // The key type decides first, then the hash. PSS matters for the RSA key, while the DSA row that
  // sets it still gets plain xsmDSA_SHA256. A hash with no method for that key raises an error
  // instead of falling back: MD5 works with RSA but not with ECDSA.
  const struct {
    CCertificate* Cert;
    int32_t Hash;
    bool PSS;
    int Method;  // -1: 0x2600004
  } rows[] = {
      {&rsa, SB_ALGORITHM_DGST_SHA256, true, xsmRSA_PSS_SHA256_MGF1},
      {&rsa, SB_ALGORITHM_DGST_SHA256, false, xsmRSA_SHA256},
      {&rsa, SB_ALGORITHM_DGST_MD5, false, xsmRSA_MD5},
      {&dsa, SB_ALGORITHM_DGST_SHA1, false, xsmDSS},
      {&dsa, SB_ALGORITHM_DGST_SHA256, true, xsmDSA_SHA256},
      {&dsa, SB_ALGORITHM_DGST_SHA384, false, -1},
      {&ec, SB_ALGORITHM_DGST_SHA384, false, xsmECDSA_SHA384},
      {&ec, SB_ALGORITHM_DGST_MD5, false, -1},
      {&ec, 0x7777, false, -1},
  };
  for (const auto& r : rows) {
    int32_t code = 0;
    TElXMLSignatureMethod m{};
    std::string e = ErrorOf(
        [&] { m = CXMLUtils::GetSignatureMethodBasedOnCertificate(r.Cert->GetNativeCertificate(), r.Hash, r.PSS); },
        &code);
    // Method is an int and not the enum, so that -1 can stand for an expected error in the same
    // table.
    if (r.Method < 0) {
      EXPECT_EQ(code, 0x2600004) << e;
      EXPECT_NE(e.find("Unsupported hash algorithm"), std::string::npos);
    } else {
      EXPECT_EQ(e, "(none)");
      EXPECT_EQ(int(m), r.Method);
    }
  }
  int32_t code = 0;
  // A missing certificate has its own code, one above the unsupported hash, so callers can tell
  // the two cases apart. The message is dropped because just the code is checked.
  ErrorOf([] { CXMLUtils::GetSignatureMethodBasedOnCertificate(nullptr, SB_ALGORITHM_DGST_SHA256, false); }, &code);
  EXPECT_EQ(code, 0x2600005);
}

TEST(XMLUtils, ListTexts) {
  // Names match without regard to case or blanks around them. One bad entry rejects the whole text
  // and gives the default: "sigandrefs,bogus" does not yield the half that was understood. An
  // empty entry in the middle is bad too, but a trailing comma is accepted, so "refsonly," still
  // gives xrttRefsOnly.
  const struct {
    const char* In;
    TSBXAdESReferenceTimestampType Out;
  } refs[] = {{" RefsOnly , SigAndRefs ", xrttBoth}, {"refsonly,,sigandrefs", xrttSigAndRefs /*default*/},
              {"refsonly,", xrttRefsOnly},            {"None", xrttNone},
              {"", xrttNone},                         {"sigandrefs,bogus", xrttSigAndRefs /*default*/}};
  for (const auto& r : refs) EXPECT_EQ(CXMLUtils::RefsTimestampTypeFromString(r.In, xrttSigAndRefs), r.Out) << r.In;
  // The same bad text with another default gives that other default, which proves the result in
  // the table was the fallback and not a partly parsed value.
  EXPECT_EQ(CXMLUtils::RefsTimestampTypeFromString("refsonly,,sigandrefs", xrttNone), xrttNone);
  EXPECT_EQ(CXMLUtils::RefsTimestampTypeToString(xrttBoth), "SigAndRefs,RefsOnly");
  EXPECT_EQ(CXMLUtils::RefsTimestampTypeToString(xrttNone), "");

  // The details are bit sets: crl and ocsp together make 6, and 127, with seven bits set, prints
  // seven names. An unknown name gives back the caller's default, 99 here, and not the bit for the
  // crl that came before it.
  EXPECT_EQ(CXMLUtils::ValidationDataRefsDetailsFromString("CRL,OCSP", 99), 6u);
  EXPECT_EQ(CXMLUtils::ValidationDataRefsDetailsToString(6), "crl,ocsp");
  EXPECT_EQ(CXMLUtils::ValidationDataRefsDetailsFromString("crl,nothing", 99), 99u);
  EXPECT_EQ(CXMLUtils::ValidationDataRefsDetailsToString(127),
            "certificate,crl,ocsp,attrcertificate,attrcrl,attrocsp,responderidbyname");
  // The same word means different bits in different sets. For values it is the single bit 64, for
  // time-stamp data it is 8, 16 and 32 together, so "ocsp, allowduplication" makes 4 + 56 = 60.
  // Masks must not be carried from one set to the other.
  EXPECT_EQ(CXMLUtils::ValidationDataValuesDetailsFromString("allowduplication", 0), 64u);
  EXPECT_EQ(CXMLUtils::TimestampValidationDataDetailsFromString("ocsp, allowduplication", 0), 4u | 8u | 16u | 32u);
  // Bit 8 alone prints nothing, while 63, which has all three duplication bits, prints the word
  // once. A partial mask is therefore lost when it goes through text.
  EXPECT_EQ(CXMLUtils::TimestampValidationDataDetailsToString(8), "");
  EXPECT_EQ(CXMLUtils::TimestampValidationDataDetailsToString(63), "certificate,crl,ocsp,allowduplication");

  // Semicolons and commas become blanks and the ends are trimmed, so ",ds," gives "ds". Blank text
  // turns into "#default", and "#auto" into empty text. That last match is case-sensitive, which
  // leaves "#AUTO" as it was.
  const struct {
    const char* In;
    const char* Out;
  } prefixes[] = {{"  ", "#default"}, {"a;b", "a b"}, {"#auto", ""}, {"#AUTO", "#AUTO"}, {",ds,", "ds"}};
  for (const auto& p : prefixes) EXPECT_EQ(CXMLUtils::NormalizePrefix(p.In), p.Out) << p.In;
}

// --- list keys ---------------------------------------------------------------------------

TEST(XMLUtils, ListKeys) {
  TElXMLDataObjectFormatList formats;
  TElXMLCommitmentTypeIndicationList commitments;
  TElXMLQualifyingPropertiesReferenceList refs;
  TElXMLDOMDocument doc;
  EXPECT_EQ(CXMLUtils::GetDataObjectFormatConfigProp(formats, "dataobjectformatcount"), "0");
  // A key without an index means item 0, so reading it from an empty list is out of bounds, while
  // reading the count is not.
  EXPECT_EQ(ErrorOf([&] { CXMLUtils::GetDataObjectFormatConfigProp(formats, "DataObjectFormatMimeType"); }),
            "Property index out of bound (1048580/0x00100004)");
  // Writing may append, but just at the end: on an empty list index 2 is refused, whereas 0 and
  // then 1 below each add an item.
  EXPECT_EQ(ErrorOf([&] { CXMLUtils::SetDataObjectFormatConfigProp(formats, "DataObjectFormatMimeType[2]", "x"); }),
            "Property index out of bound (1048580/0x00100004)");
  CXMLUtils::SetDataObjectFormatConfigProp(formats, "DataObjectFormatMimeType[0]", "text/xml");
  CXMLUtils::SetDataObjectFormatConfigProp(formats, "DataObjectFormatMimeType[1]", "text/plain");
  EXPECT_EQ(CXMLUtils::GetDataObjectFormatConfigProp(formats, "DataObjectFormatMimeType[ 1 ]"), "text/plain");
  // The count key cannot grow the list. With two items a count of 3 is accepted and changes
  // nothing, 4 is refused, and 0 further down empties the list.
  CXMLUtils::SetDataObjectFormatConfigProp(formats, "DataObjectFormatCount", "3");
  EXPECT_EQ(formats.GetCount(), 2);
  EXPECT_EQ(ErrorOf([&] { CXMLUtils::SetDataObjectFormatConfigProp(formats, "DataObjectFormatCount", "4"); }),
            "Property index out of bound (1048580/0x00100004)");
  // The qualifier is matched without regard to case and read back in one fixed spelling. An
  // unknown word clears it instead of raising or keeping the earlier value, so "other" reads back
  // as empty text.
  CXMLUtils::SetDataObjectFormatConfigProp(formats, "DataObjectFormatObjectIdentifierQualifier", "oidasuri");
  EXPECT_EQ(CXMLUtils::GetDataObjectFormatConfigProp(formats, "DataObjectFormatObjectIdentifierQualifier"), "OIDAsURI");
  CXMLUtils::SetDataObjectFormatConfigProp(formats, "DataObjectFormatObjectIdentifierQualifier", "other");
  EXPECT_EQ(CXMLUtils::GetDataObjectFormatConfigProp(formats, "DataObjectFormatObjectIdentifierQualifier"), "");
  // The references are given one per line, and the CR LF pair counts as a single break: two
  // addresses make two entries, with no empty one between them.
  CXMLUtils::SetDataObjectFormatConfigProp(formats, "DataObjectFormatObjectIdentifierDocumentationReferences",
                                           "http://a\r\nhttp://b");
  EXPECT_EQ(formats.GetItem(0)->GetObjectIdentifier()->GetDocumentationReferences().size(), 2u);
  EXPECT_EQ(ErrorOf([&] { CXMLUtils::GetDataObjectFormatConfigProp(formats, "DataObjectFormatBogus"); }),
            "Unknown config property name: DataObjectFormatBogus");
  CXMLUtils::SetDataObjectFormatConfigProp(formats, "DataObjectFormatCount", "0");
  EXPECT_EQ(formats.GetCount(), 0);

  CXMLUtils::SetCommitmentTypeIndicationConfigProp(commitments, &doc, "CommitmentTypeIndicationAllSignedDataObjects",
                                                   "Yes");
  EXPECT_TRUE(commitments.GetItem(0)->GetAllSignedDataObjects());
  // An unreadable flag is ignored and the earlier value stays. The "Yes" written above comes back
  // in the fixed spelling "True".
  CXMLUtils::SetCommitmentTypeIndicationConfigProp(commitments, &doc, "CommitmentTypeIndicationAllSignedDataObjects",
                                                   "maybe");
  EXPECT_EQ(CXMLUtils::GetCommitmentTypeIndicationConfigProp(commitments, "CommitmentTypeIndicationAllSignedDataObjects"),
            "True");
  // Two sibling elements without a common root, the second with its own namespace prefix. Both
  // must be kept as separate items and come back as the very same text.
  const std::string two = "<CommitmentTypeQualifier>a</CommitmentTypeQualifier><x:CommitmentTypeQualifier "
                          "xmlns:x=\"urn:x\">b</x:CommitmentTypeQualifier>";
  CXMLUtils::SetCommitmentTypeIndicationConfigProp(commitments, &doc, "CommitmentTypeIndicationQualifiersXML", two);
  EXPECT_EQ(commitments.GetItem(0)->GetCommitmentTypeQualifiers().GetCount(), 2);
  EXPECT_EQ(CXMLUtils::GetCommitmentTypeIndicationConfigProp(commitments, "CommitmentTypeIndicationQualifiersXML"), two);
  // A write replaces the earlier qualifiers, so the count falls from 2 to 1. Text without markup
  // is kept by wrapping it in a temp element.
  CXMLUtils::SetCommitmentTypeIndicationConfigProp(commitments, &doc, "CommitmentTypeIndicationQualifiersXML",
                                                   "plain text");
  ASSERT_EQ(commitments.GetItem(0)->GetCommitmentTypeQualifiers().GetCount(), 1);
  EXPECT_EQ(CXMLUtils::GetCommitmentTypeIndicationConfigProp(commitments, "CommitmentTypeIndicationQualifiersXML"),
            "<temp>plain text</temp>");

  int32_t code = 0;
  // An index that isn't a number has a message of its own but shares the code 0x100004 with an
  // index that is out of bounds.
  EXPECT_NE(ErrorOf([&] { CXMLUtils::SetQualifyingPropertiesReferenceConfigProp(refs, "QualifyingPropertiesReferenceURI[x]", "u"); },
                    &code)
                .find("Invalid value"),
            std::string::npos);
  EXPECT_EQ(code, 0x100004);
  CXMLUtils::SetQualifyingPropertiesReferenceConfigProp(refs, "QualifyingPropertiesReferenceURI", "#qp");
  EXPECT_EQ(CXMLUtils::GetQualifyingPropertiesReferenceConfigProp(refs, "qualifyingpropertiesreferencecount"), "1");
  EXPECT_EQ(CXMLUtils::GetQualifyingPropertiesReferenceConfigProp(refs, "QualifyingPropertiesReferenceURI[0]"), "#qp");
}

// Free XML from configuration may come from a posted bundle.
TEST(XMLUtils, ConfigXMLIsBounded) {
  TElXMLDOMDocument doc;
  TElXMLAnyTypeList list;
  // Returns the error text, or "(none)" when the XML was taken. The role object is made anew for
  // each call because the unique_ptr hands over its ownership.
  auto set = [&](const std::string& xml) {
    return ErrorOf([&] {
      CXMLUtils::SetXAdESAnyTypeListFromXML(xml, &doc, list, std::make_unique<TElXMLClaimedRole>(XAdES_v1_3_2),
                                            "ClaimedRole");
    });
  };
  EXPECT_EQ(set("<ClaimedRole>a</ClaimedRole><ClaimedRole>b</ClaimedRole>"), "(none)");
  EXPECT_EQ(list.GetCount(), 2);
  // The document type is refused as such, before the entity could pull a local file into the
  // signature. The list held two roles from the call before and is empty afterwards, so a caller
  // must not expect the old items to survive a refused text.
  EXPECT_NE(set("<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><ClaimedRole>&e;</ClaimedRole>")
                .find("Document type declarations are not allowed"),
            std::string::npos);
  EXPECT_EQ(list.GetCount(), 0);
  std::string deep;
  // The forty levels are properly closed, so the refusal can come from the depth alone and not
  // from a syntax error.
  for (int i = 0; i < 40; ++i) deep += "<a>";
  for (int i = 0; i < 40; ++i) deep += "</a>";
  EXPECT_NE(set(deep).find("nested too deeply"), std::string::npos);
  // One byte more than the limit, to catch a comparison that is off by one.
  EXPECT_NE(set(std::string(kMaxConfigXMLSize + 1, 'x')).find("too large"), std::string::npos);
  EXPECT_EQ(list.GetCount(), 0);
}

// --- the record ----------------------------------------------------------------------------

TEST(XAdESSignatureRecord, PropertiesKeysAndCopies) {
  CXAdESSignatureBase r;
  EXPECT_TRUE(r.GetXAdES());
  EXPECT_EQ(r.GetXAdESVersion(), 3);
  EXPECT_EQ(r.GetXAdESForm(), 2);
  EXPECT_EQ(r.GetCanonicalizationMethod(), 1);
  // Moving a version 3 record to 4 also marks it for an upgrade to 1.4.1. Setting 4 a second time
  // must not drop the mark, and going back to 3 must. UpgradeXAdESSignature depends on this mark
  // when it meets a 1.3.2 signature.
  r.SetXAdESVersion(4);
  EXPECT_TRUE(r.GetUpgradeXAdESTo141());
  r.SetXAdESVersion(4);
  EXPECT_TRUE(r.GetUpgradeXAdESTo141());
  r.SetXAdESVersion(3);
  EXPECT_FALSE(r.GetUpgradeXAdESTo141());
  EXPECT_NE(ErrorOf([&] { r.SetXAdESForm(17); }).find("Unsupported XAdES form"), std::string::npos);
  // The refused form has left the earlier one in place: the number is checked before it is stored.
  EXPECT_EQ(r.GetXAdESForm(), 2);
  // Two names lead to one setting: what is written as HMACSigningUsed is read back as
  // UseHMACSigning.
  r.SetConfigProp("HMACSigningUsed", "true");
  EXPECT_EQ(r.GetConfigProp("UseHMACSigning"), "True");
  EXPECT_TRUE(r.IsSupportedConfigProp("claimedroletext"));
  // List keys are recognised by how they begin, so this one counts as supported although its
  // ending means nothing. CanonicalizationMethod has a setter on the record but is not reachable
  // as a key.
  EXPECT_TRUE(r.IsSupportedConfigProp("QualifyingPropertiesReferenceAnything"));
  EXPECT_FALSE(r.IsSupportedConfigProp("CanonicalizationMethod"));
  r.SetConfigProp("ClaimedRolesXML", "<ClaimedRole>x</ClaimedRole>");
  r.SetConfigProp("CommitmentTypeIndicationQualifiersXML", "<q/>");
  r.SetConfigProp("SignatureID", "sig-1");
  // Kept to compare after Clear, which must empty the lists but hold on to this document;
  // otherwise a pointer taken earlier would dangle.
  TElXMLDOMDocument* scratch = r.GetTmpXMLDocument();

  CXAdESSignatureBase copy;
  copy.Assign(&r);
  EXPECT_EQ(copy.GetConfigProp("SignatureID"), "sig-1");
  EXPECT_EQ(copy.GetClaimedRolesXML(), "<ClaimedRole>x</ClaimedRole>");
  ASSERT_EQ(copy.GetCommitmentTypeIndications().GetCount(), 1);
  // Different pointers show that the copy has items of its own, so a change to one record's
  // indication does not show up in the other.
  EXPECT_NE(copy.GetCommitmentTypeIndications().GetItem(0), r.GetCommitmentTypeIndications().GetItem(0));
  CAdESSignatureBase plain;
  // The expected text is taken from the exception itself, so the wording is not repeated here. A
  // plain CAdES record lacks the XAdES fields and has to be refused as a source.
  EXPECT_EQ(ErrorOf([&] { copy.Assign(&plain); }), ErrorOf([] { CDavUtils::RaiseInvalidObjectTypeException(); }));

  r.Clear();
  EXPECT_EQ(r.GetClaimedRolesXML(), "");
  EXPECT_EQ(r.GetCommitmentTypeIndications().GetCount(), 0);
  EXPECT_EQ(r.GetTmpXMLDocument(), scratch);
  EXPECT_EQ(r.GetConfigProp("SignatureID"), "");
}

// --- the component ---------------------------------------------------------------------------

TEST(XAdESComponentBase, KeysDefaultsAndSecrets) {
  CXAdESTestProcessor p;
  // The rows run in order on one processor, and reads depend on the writes before them. After
  // "bogus" the next read still shows both stamp types, and after "none" it shows empty text.
  // Moving a row can change what a later one should expect.
  const struct {
    const char* Key;
    const char* Value;  // null: a read
    const char* Expected;
  } rows[] = {
      {"RefsTimestampType", nullptr, "SigAndRefs,RefsOnly"},
      {"ValidationDataRefsDetails", nullptr, "certificate,crl,ocsp,attrcertificate,attrcrl,attrocsp"},
      {"ValidationDataValuesDetails", nullptr, "certificate,crl,ocsp,attrcertificate,attrcrl,attrocsp"},
      {"TimestampValidationDataDetails", nullptr, "certificate,crl,ocsp"},
      {"TimestampCanonicalizationMethod", nullptr, "1"},
      {"HMACOutputLength", nullptr, "-1"},
      {"SignedPropertiesReferenceIndex", nullptr, "-1"},
      {"signatureprefix", nullptr, "ds"},
      {"RefsTimestampType", "bogus", ""},
      {"RefsTimestampType", nullptr, "SigAndRefs,RefsOnly"},
      {"RefsTimestampType", "none", ""},
      {"RefsTimestampType", nullptr, ""},
      {"SigningCertificatesHashAlgorithm", "", ""},
      {"SigningCertificatesHashAlgorithm", "NOHASH", "Unsupported hash algorithm (1048580/0x00100004)"},
      {"SignedPropertiesReferenceIndex", "x", "Invalid Int32 value (x)"},
      {"HMACOutputLength", "x", ""},
      {"HMACOutputLength", nullptr, "-1"},
      // A secret is taken, never handed back.
      {"HMACKey", "00112233", ""},
      {"HMACKey", nullptr, ""},
      {"NewSignature.ClaimedRoleText", "Signer", ""},
      {"NewSignature.claimedroletext", nullptr, "Signer"},
  };
  for (const auto& r : rows) {
    // A read throws the value it got, so that ErrorOf returns it as text and reads and writes
    // share one comparison. For a write "(none)" means success and is turned into empty text to
    // match the table.
    std::string got = r.Value ? ErrorOf([&] { p.SetConfigProp(r.Key, r.Value); })
                              : ErrorOf([&] { throw Exception(p.GetConfigProp(r.Key)); });
    if (r.Value && got == "(none)") got = "";
    EXPECT_EQ(got, r.Expected) << r.Key;
  }
}

// Lenient keys keep their value but say so, naming the key; a secret's
// text stays out of the log.
TEST(XAdESComponentBase, UnparsedValuesAreLogged) {
  test::TraceCapture trace(TempPath("trace.log"), llWarning);
  CXAdESTestProcessor p;
  p.SetConfigProp("ValidationDataRefsDetails", "crl,bogus");
  p.SetConfigProp("RefsTimestampType", "later");
  p.SetConfigProp("HMACKey", "secretzz");
  p.SetConfigProp("NewSignature.SigPolicyNoticeNumbers", "a,b");
  p.SetConfigProp("NewSignature.CommitmentTypeIndicationAllSignedDataObjects", "maybe");
  // Taken after the five writes and before the read below, so the log holds just what the writes
  // caused.
  const std::string log = trace.Log();
  // The valid "crl" in front of "bogus" was not applied on its own: the default list is still
  // complete.
  EXPECT_EQ(p.GetConfigProp("ValidationDataRefsDetails"), "certificate,crl,ocsp,attrcertificate,attrcrl,attrocsp");
  for (const char* key : {"ValidationDataRefsDetails", "RefsTimestampType", "HMACKey", "SigPolicyNoticeNumbers",
                          "CommitmentTypeIndicationAllSignedDataObjects"})
    EXPECT_NE(log.find(key), std::string::npos) << key << "\n" << log;
  // The text is not hexadecimal, so it is rejected, and a warning that quoted the rejected value
  // would give the key away.
  EXPECT_EQ(log.find("secretzz"), std::string::npos);
}

// External signing: the hash goes out as hexadecimal, the answer comes
// back decoded; a failure inside gives an empty value, never an exception.
TEST(XAdESComponentBase, RemoteSignHandler) {
  CXAdESTestProcessor p;
  std::string seen;
  p.OnExternalSign = [&](const std::string& Hash, const std::string& Pars, const std::string& Data) {
    seen = Hash + "|" + Pars + "|" + Data;
    return std::string("hex:0A0B");
  };
  ByteArray out;
  // The three bytes arrive as "0102FF" in the handler's last argument, with the first two empty,
  // which is why seen starts with two bars. The "hex:" in front of the answer names its encoding,
  // so 0A0B becomes the bytes 10 and 11.
  p.HandleRemoteSign(nullptr, ByteArray{1, 2, 255}, out);
  EXPECT_EQ(seen, "||0102FF");
  EXPECT_EQ(out, (ByteArray{10, 11}));
  p.OnExternalSign = [](const std::string&, const std::string&, const std::string&) { return std::string("zz"); };
  EXPECT_EQ(ErrorOf([&] { p.HandleRemoteSign(nullptr, ByteArray{1}, out); }), "(none)");
  // The buffer still held 10 and 11 from the first call, so an empty one proves that the handler
  // clears it on failure and does not leave an old signature behind.
  EXPECT_TRUE(out.empty());
}

// xmlsec1 with the XAdES CA trusted and the SignedProperties Ids known.
void ExpectXmlsecVerifies(const std::string& Signed) {
  const std::string file = TempPath("xmlsec.xml");
  WriteFile(file, Signed);
  int status = 0;
  // Without a DTD xmlsec1 doesn't know that Id is an identifier on SignedProperties, and the
  // reference to it would not resolve; --id-attr tells it. Just the CA is given, so the signer's
  // certificate has to come from the signature itself. The tool's messages are captured to explain
  // a failure.
  const std::string shown =
      test::RunTool("xmlsec1 --verify --id-attr:Id http://uri.etsi.org/01903/v1.3.2#:SignedProperties --trusted-pem " +
                        Q(kXAdESDir + "/ca.pem") + " " + Q(file) + " 2>&1",
                    &status);
  EXPECT_EQ(status, 0) << shown;
  std::remove(file.c_str());
}

// Shared ground for the signing tests: P has a signer from the XAdES fixtures and trusts both that
// signer's CA and the time-stamp authority. No time-stamp server is set until UseOpenSSLTSA is
// called, and some tests depend on its absence.
class XAdESSigning : public testing::Test {
protected:
  void SetUp() override {
    auto signer = std::make_unique<CCertificate>(kXAdESDir + "/leaf.pem", kXAdESDir + "/leaf.key", "");
    P.SetSigningCertificate(signer.get());
    Trusted.Add(std::make_unique<CCertificate>(kXAdESDir + "/ca.pem").get());
    Trusted.Add(std::make_unique<CCertificate>(kTSPDir + "/ca.pem").get());
    Trusted.Add(std::make_unique<CCertificate>(kTSPDir + "/tsa.pem").get());
    P.SetTrustedCertificates(&Trusted);
    Doc = Bytes("<Document Id=\"doc\">Signed text</Document>");
  }
  // Answers time-stamp requests with openssl ts -reply of the test TSA.
  void UseOpenSSLTSA() {
    P.SetTimestampServer("virtual://tsa");
    // The handler captures the fixture, so another processor that borrows it through
    // P.OnTimestampRequest counts in the same Requests and Serial.
    P.OnTimestampRequest = [this](const std::string& Hex) {
      const std::string q = TempPath("q.tsq"), serial = TempPath("serial");
      std::ofstream(q, std::ios::binary) << Text(HexToBinary(Hex));
      // The number goes up before it is written, so the first request sees 1281 (0x500 + 1) and no
      // two requests in a test start from the same number.
      std::ofstream(serial) << std::to_string(++Serial) << "\n";
      // The configuration and key names are relative to the authority's directory, hence the cd;
      // the query and serial paths must be absolute to survive it. Error output is thrown away so
      // that no message can mix with the binary reply.
      std::string reply = test::RunTool("cd " + Q(kTSPDir) + " && TSA_SERIAL=" + Q(serial) +
                                        " openssl ts -reply -config tsa.cnf -queryfile " + Q(q) +
                                        " -signer tsa.pem -inkey tsa.key 2>/dev/null");
      std::remove(q.c_str());
      std::remove(serial.c_str());
      // A backup of the serial file may or may not be there; remove just reports failure for a
      // missing file, and the result is ignored.
      std::remove((serial + ".old").c_str());
      ++Requests;
      return BinaryToHex(Bytes(reply));
    };
  }
  CXAdESTestProcessor P;
  CCertificateCollection Trusted;
  ByteArray Doc;
  int Serial = 0x500;
  int Requests = 0;
};

TEST_F(XAdESSigning, BaselineBVerifiesWithXmlsec) {
  P.SetProfile("XAdES.BASELINE-B");
  P.SetConfigProp("NewSignature.ClaimedRolesXML", "<ClaimedRole>Chief</ClaimedRole><ClaimedRole>Clerk</ClaimedRole>");
  P.SetConfigProp("NewSignature.SignatureID", "S1");
  const std::string out = Text(P.Sign(Doc));
  EXPECT_NE(out.find("http://uri.etsi.org/01903/v1.3.2#"), std::string::npos);
  // The profile moved the signature to 1.4.1.
  EXPECT_NE(out.find("http://uri.etsi.org/01903/v1.4.1#"), std::string::npos);
  EXPECT_NE(out.find("Id=\"S1\""), std::string::npos);
  // The qualifying properties must point at the Id of the signature they belong to, so a
  // configured Id has to arrive in both places.
  EXPECT_NE(out.find("Target=\"#S1\""), std::string::npos);

  CXAdESSignatureBase* rec = P.Load(Bytes(out));
  EXPECT_TRUE(P.SignatureValueValid);
  EXPECT_EQ(rec->GetXAdESForm(), 2);
  EXPECT_EQ(rec->GetSignatureID(), "S1");
  // The text property gives the first role alone, while the XML property keeps both. Code that
  // needs the full list must read the XML.
  EXPECT_EQ(rec->GetClaimedRoleText(), "Chief");
  EXPECT_NE(rec->GetClaimedRolesXML().find("Clerk"), std::string::npos);
  EXPECT_TRUE(P.Validate(rec));

  // Skipping ends the test, so this stands after the component's own checks, which then run even
  // without xmlsec1.
  if (!Have("xmlsec1 --version")) GTEST_SKIP() << "no xmlsec1";
  ExpectXmlsecVerifies(out);
}

// xadesjs accepts what the component signs and refuses a changed copy. Runs
// only when xadesjs_install.sh has put xadesjs into .cache/: a test run never
// installs it.
TEST_F(XAdESSigning, SignaturesVerifyWithXadesjs) {
  // Order counts here: the script's output is matched by position, the two genuine signatures
  // first and the changed copy last.
  std::vector<std::string> files;
  for (const char* profile : {"XAdES.BASELINE-B", "XAdES.BASELINE-E-B"}) {
    CXAdESTestProcessor p;
    auto signer = std::make_unique<CCertificate>(kXAdESDir + "/leaf.pem", kXAdESDir + "/leaf.key", "");
    p.SetSigningCertificate(signer.get());
    p.SetProfile(profile);
    p.SetConfigProp("NewSignature.ClaimedRoleText", "Approver");
    files.push_back(TempPath(std::string(profile) + ".xml"));
    WriteFile(files.back(), Text(p.Sign(Doc)));
  }
  std::ifstream first(files[0], std::ios::binary);
  std::string changed((std::istreambuf_iterator<char>(first)), std::istreambuf_iterator<char>());
  // The replacement has the same 11 characters but for one letter, so the XML stays well formed
  // and just the digest of the signed content is wrong.
  changed.replace(changed.find("Signed text"), 11, "Signed test");
  files.push_back(TempPath("changed.xml"));
  WriteFile(files.back(), changed);
  std::string args;
  for (const std::string& f : files) args += " " + Q(f);
  int status = 0;
  const std::string out = test::RunTool(Q(kXAdESDir + "/xadesjs_verify.sh") + args + " 2>&1", &status);
  // The files go before the skip and the assertions, since either of those can leave the test
  // early.
  for (const std::string& f : files) std::remove(f.c_str());
  // status is the raw wait status, not the exit code: on Linux an exit with 77 arrives as 77 * 256
  // = 19712, so it must be unpacked first. The script uses 77 to say it could not run, which is a
  // skip and not a failure.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << out;
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> lines;
  // Collects the lines that end in a newline; text after the last newline is dropped. Three files
  // must give exactly three lines, or the checks by index below would compare the wrong ones.
  for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(out.substr(at, end - at));
  ASSERT_EQ(lines.size(), 3u) << out;
  // The script prints real paths: compare from the file's own name on.
  auto leaf = [&](size_t I) { return files[I].substr(files[I].rfind('/') + 1); };
  EXPECT_TRUE(lines[0].ends_with("/" + leaf(0) + " valid")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("/" + leaf(1) + " valid")) << lines[1];
  // The line may go on after the word, for example with a reason, so it is searched and not
  // matched to its end.
  EXPECT_NE(lines[2].find("/" + leaf(2) + " invalid"), std::string::npos) << lines[2];
}

// Prefixes and Ids from the settings and the record reach the document;
// the signature still verifies with xmlsec1.
TEST_F(XAdESSigning, PrefixesAndIds) {
  P.SetConfigProp("SignaturePrefix", "sig");
  P.SetConfigProp("XAdESPrefix", "xa");
  P.SetConfigProp("ExclusiveCanonicalizationPrefix", "exc");
  // Method 3 is exclusive canonicalization. The InclusiveNamespaces element belongs to that method
  // alone, so the exc prefix and the prefix list expected below depend on this line.
  P.GetNewXAdESSignature()->SetCanonicalizationMethod(3);
  for (const char* kv : {"InclusiveNamespacesPrefixList=xa", "SignedInfoID=SI", "SignatureValueID=SV",
                         "KeyInfoID=KI", "SignedPropertiesID=SP", "QualifyingPropertiesID=QP",
                         "SignedPropertiesReferenceID=SPR"}) {
    // Splits at the first equals sign: "SignedInfoID=SI" sets NewSignature.SignedInfoID to SI. The
    // NewSignature part sends the value to the record of the signature to be made and not to the
    // component's own settings.
    const std::string s = kv;
    P.SetConfigProp("NewSignature." + s.substr(0, s.find('=')), s.substr(s.find('=') + 1));
  }
  const std::string out = Text(P.Sign(Doc));
  // No SignatureID was set, so the target is checked just up to "#Signature-", the fixed start of
  // a generated Id.
  for (const char* part : {"<sig:Signature", "<xa:QualifyingProperties", "<exc:InclusiveNamespaces",
                           "PrefixList=\"xa\"", "<sig:SignedInfo Id=\"SI\"", "<sig:SignatureValue Id=\"SV\"",
                           "<sig:KeyInfo Id=\"KI\"", "<xa:SignedProperties Id=\"SP\"",
                           "Target=\"#Signature-", "Id=\"QP\"", "Id=\"SPR\""})
    EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
  CXAdESSignatureBase* rec = P.Load(Bytes(out));
  EXPECT_TRUE(P.SignatureValueValid);
  EXPECT_EQ(rec->GetCanonicalizationMethod(), 3);
  EXPECT_EQ(rec->GetInclusiveNamespacesPrefixList(), "xa");
  EXPECT_EQ(rec->GetSignedInfoID(), "SI");
  EXPECT_EQ(rec->GetQualifyingPropertiesID(), "QP");
  if (!Have("xmlsec1 --version")) GTEST_SKIP() << "no xmlsec1";
  ExpectXmlsecVerifies(out);
}

TEST_F(XAdESSigning, NoTimestampServerFailsBeforeAnyRequest) {
  // Each profile gets a new processor, so nothing one profile set can influence the next.
  for (const char* profile : {"XAdES.BASELINE-T", "XAdES.BASELINE-LT", "BR.AD_RT_v2_3"}) {
    CXAdESTestProcessor p;
    auto signer = std::make_unique<CCertificate>(kXAdESDir + "/leaf.pem", kXAdESDir + "/leaf.key", "");
    p.SetSigningCertificate(signer.get());
    p.SetProfile(profile);
    int requests = 0;
    // The empty answer would cause a different error later on, so the expected message together
    // with a count of 0 shows that the missing server was noticed before any request went out.
    p.OnTimestampRequest = [&](const std::string&) {
      ++requests;
      return std::string();
    };
    int32_t code = 0;
    EXPECT_EQ(ErrorOf([&] { p.Sign(Doc); }, &code), "No timestamp server specified (1048578/0x00100002)") << profile;
    EXPECT_EQ(code, 0x100002);
    EXPECT_EQ(requests, 0);
  }
  int32_t code = 0;
  ErrorOf([&] { P.GetDefaultTSPClient(); }, &code);
  EXPECT_EQ(code, 0x100002);
  // An all-data-objects time-stamp needs a server as well.
  P.SetConfigProp("AddAllDataObjectsTimestamp", "yes");
  EXPECT_EQ(ErrorOf([&] { P.Sign(Doc); }, &code), "No timestamp server specified (1048578/0x00100002)");
  P.SetConfigProp("AddAllDataObjectsTimestamp", "no");
  P.SetTimestampServer("ftp://tsa");
  // A server with an unsupported scheme is a different error, 0x100008, from having no server,
  // 0x100002. The option was switched off again so that it plays no part here.
  EXPECT_EQ(ErrorOf([&] { P.GetTSPClient(); }, &code), "Unsupported timestamp type (1048584/0x00100008)");
}

TEST_F(XAdESSigning, ProfilesWritePolicies) {
  // The name is in lower case on purpose: profile names are found regardless of case.
  P.SetProfile("br.ad_rb_v2_3");
  std::string out = Text(P.Sign(Doc));
  EXPECT_NE(out.find("urn:oid:2.16.76.1.7.1.6.2.3"), std::string::npos);
  // The table's digest in Base64.
  EXPECT_NE(out.find(Base64Encode(HexToBinary("2938c3a45d7d852d03727ccb96680bdd21eea47481b31a824b1cb880fa3537bb"))),
            std::string::npos);
  EXPECT_NE(out.find("/PA_AD_RB_v2_3.xml"), std::string::npos);
  EXPECT_NE(out.find("OIDAsURN"), std::string::npos);

  CXAdESTestProcessor f;
  auto signer = std::make_unique<CCertificate>(kXAdESDir + "/leaf.pem", kXAdESDir + "/leaf.key", "");
  f.SetSigningCertificate(signer.get());
  f.SetProfile("ES.Factura");
  out = Text(f.Sign(Doc));
  EXPECT_NE(out.find(">emisor<"), std::string::npos);
  EXPECT_NE(out.find("Ohixl6upD6av8N7pEvDABhEL6hM="), std::string::npos);

  // What the record gives stays: no "emisor", the record's policy.
  CXAdESTestProcessor g;
  g.SetSigningCertificate(signer.get());
  g.SetProfile("ES.Factura");
  g.SetConfigProp("NewSignature.ClaimedRoleText", "Receptor");
  g.SetConfigProp("NewSignature.SigPolicyID", "urn:oid:1.2.3");
  // Forty hexadecimal digits are 20 bytes, the length of a SHA-1 digest, in line with the
  // algorithm named next.
  g.SetConfigProp("NewSignature.SigPolicyHash", "000102030405060708090a0b0c0d0e0f10111213");
  g.SetConfigProp("NewSignature.SigPolicyHashAlgorithm", "SHA1");
  out = Text(g.Sign(Doc));
  EXPECT_EQ(out.find(">emisor<"), std::string::npos);
  EXPECT_NE(out.find(">Receptor<"), std::string::npos);
  // The profile's own digest must be missing: a policy given in the record replaces the profile's
  // as a whole, so an identifier never ends up beside the digest of another policy.
  EXPECT_EQ(out.find("Ohixl6upD6av8N7pEvDABhEL6hM="), std::string::npos);
  EXPECT_NE(out.find("urn:oid:1.2.3"), std::string::npos);
}

// openssl accepts the time-stamp token TOK as covering the bytes of DATA.
void ExpectTokenCovers(const std::string& Tok, const std::string& Data) {
  int status = 0;
  const std::string shown = test::RunTool("openssl ts -verify -token_in -in " + Q(Tok) + " -data " + Q(Data) +
                                              " -CAfile " + Q(kTSPDir + "/ca.pem") + " -untrusted " +
                                              Q(kTSPDir + "/tsa.pem") + " 2>&1",
                                          &status);
  EXPECT_EQ(status, 0) << shown;
  EXPECT_NE(shown.find("Verification: OK"), std::string::npos) << shown;
}

// The signature time-stamp covers the canonical SignatureValue, as lxml
// makes it, and openssl accepts the token.
TEST_F(XAdESSigning, SignatureTimestampVerifiesWithOpenSSL) {
  if (!Have("openssl version") || !Have("/usr/bin/python3 -c 'import lxml'")) GTEST_SKIP() << "no openssl or lxml";
  UseOpenSSLTSA();
  P.SetProfile("XAdES.BASELINE-T");
  const std::string file = TempPath("t.xml"), tok = TempPath("tok.der"), data = TempPath("sv.c14n");
  WriteFile(file, Text(P.Sign(Doc)));
  // Writes the decoded token to the second path and the canonical SignatureValue to the third. The
  // element is canonicalized from the parsed tree, because text cut out of the file would lack the
  // namespace declarations inherited from its ancestors and give other bytes than those that were
  // stamped.
  test::RunTool("/usr/bin/python3 -c \"import base64,sys\nfrom lxml import etree\nt=etree.parse(sys.argv[1])\n"
                "ns={'ds':'http://www.w3.org/2000/09/xmldsig#','x':'http://uri.etsi.org/01903/v1.3.2#'}\n"
                "open(sys.argv[3],'wb').write(etree.tostring(t.find('.//ds:SignatureValue',ns),method='c14n'))\n"
                "e=t.find('.//x:SignatureTimeStamp/x:EncapsulatedTimeStamp',ns)\n"
                "open(sys.argv[2],'wb').write(base64.b64decode(e.text))\" " +
                Q(file) + " " + Q(tok) + " " + Q(data));
  ExpectTokenCovers(tok, data);
  for (const std::string& f : {file, tok, data}) std::remove(f.c_str());
}

// A signature another implementation made reads back as lxml reads it.
TEST_F(XAdESSigning, XadesjsSignatureReadsLikeLxml) {
  if (!Have("/usr/bin/python3 -c 'import lxml'")) GTEST_SKIP() << "no lxml";
  const std::string file = kXAdESDir + "/xadesjs_keyinfo.xml";
  // Prints the signature Id, the SignedProperties Id, the canonicalization address and the signing
  // time, parted by blanks. A missing Id becomes empty text, so the positions still hold.
  const std::string lxml = test::Chomp(test::RunTool(
      "/usr/bin/python3 -c \"import sys\nfrom lxml import etree\nt=etree.parse(sys.argv[1])\n"
      "ns={'ds':'http://www.w3.org/2000/09/xmldsig#','x':'http://uri.etsi.org/01903/v1.3.2#'}\n"
      "s=t.find('.//ds:Signature',ns)\n"
      "print(s.get('Id') or '', t.find('.//x:SignedProperties',ns).get('Id') or '', "
      "t.find('.//ds:SignedInfo/ds:CanonicalizationMethod',ns).get('Algorithm'), "
      "t.find('.//x:SigningTime',ns).text)\" " +
      Q(file)));
  std::ifstream f(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(f)), {});
  CXAdESSignatureBase* rec = P.Load(Bytes(text));
  EXPECT_TRUE(P.SignatureValueValid);
  // Indexed by the record's method number. The slots for 0 and 2 are empty and numbers outside the
  // table become "?", so any method but 1 and 3 fails the comparison.
  const char* c14n[] = {"", "http://www.w3.org/TR/2001/REC-xml-c14n-20010315", "", "http://www.w3.org/2001/10/xml-exc-c14n#"};
  const int code = rec->GetCanonicalizationMethod();
  // The same first three fields in the same order, with a closing blank, so its length is also the
  // offset at which the time begins in lxml's line.
  const std::string ours = rec->GetSignatureID() + " " + rec->GetSignedPropertiesID() + " " +
                           (code >= 0 && code < 4 ? c14n[code] : "?") + " ";
  EXPECT_EQ(lxml.substr(0, ours.size()), ours) << lxml;
  // The claimed time, to the second.
  EXPECT_EQ(rec->GetClaimedSigningTime().substr(0, 19), lxml.substr(ours.size(), 10) + " " + lxml.substr(ours.size() + 11, 8));
  EXPECT_TRUE(rec->GetXAdES());
  EXPECT_EQ(rec->GetXAdESForm(), 2);
}

// The record and the verdict come from the SignedProperties a reference
// covers: an unsigned copy of the properties' Object placed before or after
// the signed one changes nothing; with the signed ones wrapped out of every
// Object's reach, nothing of the copy is shown and the signature fails.
TEST_F(XAdESSigning, RecordComesFromTheSignedProperties) {
  const std::string out = Text(P.Sign(Doc));
  const test::XAdESObjectCopies c = test::CopyXAdESObject(out);
  ASSERT_TRUE(c.ok);
  // Copied into a string before the loop, which loads other documents into the same processor.
  const std::string claimed = P.Load(Bytes(out))->GetClaimedSigningTime();
  ASSERT_FALSE(claimed.empty());
  for (const auto& row : test::XAdESObjectCopyRows(c)) {
    SCOPED_TRACE(row.what);
    CXAdESSignatureBase* rec = P.Load(Bytes(row.text));
    // SignatureValue stays valid in every row, even where Validate must fail: it vouches for
    // SignedInfo, not for where the referenced properties sit. A caller who looked at this flag
    // alone would miss the wrapped case.
    EXPECT_TRUE(P.SignatureValueValid);
    EXPECT_EQ(rec->GetClaimedSigningTime(), row.valid ? claimed : std::string());
    // The signature was made without policy, role or commitments, so anything found in these
    // fields could only have come from a copy.
    EXPECT_EQ(rec->GetPolicyID(), "");
    EXPECT_EQ(rec->GetClaimedRoleText(), "");
    EXPECT_EQ(rec->GetCommitmentTypeIndications().GetCount(), 0);
    EXPECT_EQ(P.Validate(rec), row.valid);
  }
}

TEST_F(XAdESSigning, ValidationAndAdditionEdges) {
  CXAdESSignatureBase* rec = P.Load(P.Sign(Doc));
  test::CRecordingSink sink;
  P.SetSink(&sink);
  // Neither flag: only the verdict; the record and the events stay as they were.
  rec->SetChainResults(7, 9);
  rec->SetValidationLog("kept");
  EXPECT_TRUE(P.ValidateXAdESSignature(P.Verifier(), 0, rec, false, false));
  EXPECT_EQ(rec->GetChainValidationResult(), 7);
  EXPECT_EQ(rec->GetValidationLog(), "kept");
  EXPECT_EQ(sink.Lines.size(), 0u);
  EXPECT_EQ(P.GetHeldCertificateValidator(), nullptr);
  EXPECT_TRUE(P.ValidateXAdESSignature(P.Verifier(), 0, rec, true, true));
  EXPECT_EQ(rec->GetChainValidationResult(), 0);
  ASSERT_FALSE(sink.Lines.empty());
  // rfind from position 0 tests how the line begins. The 0 in it is the signature index handed to
  // ValidateXAdESSignature.
  EXPECT_EQ(sink.Lines.back().rfind("ChainValidated 0,", 0), 0u) << sink.Lines.back();
  // The certificate validator lives for one call only; after a full validation none is held, just
  // as before.
  EXPECT_EQ(P.GetHeldCertificateValidator(), nullptr);
  // The sink is local to this test while P belongs to the fixture and lives longer, so it must be
  // detached first.
  P.SetSink(nullptr);

  int32_t code = 0;
  // No server has been set yet, but the type is complained about first. Both errors share the code
  // 0x100002, so just the message tells them apart.
  EXPECT_EQ(ErrorOf([&] { P.AddXAdESTimestamp(P.Verifier(), rec, 10); }, &code),
            "Invalid timestamp type (1048578/0x00100002)");
  P.SetTimestampServer("");
  EXPECT_NE(ErrorOf([&] { P.AddXAdESTimestamp(P.Verifier(), rec, 12); }, &code).find("No timestamp server specified"),
            std::string::npos);
  EXPECT_EQ(code, 0x100002);
  EXPECT_EQ(ErrorOf([&] { P.UpgradeXAdESSignature(P.Verifier(), rec, 17); }), "Unsupported XAdES form (1048580/0x00100004)");
}

// The 1.4.1 archive time-stamp moves a 1.3.2 signature to 1.4.1 first.
TEST_F(XAdESSigning, ArchiveV141MovesTheVersion) {
  if (!Have("openssl version")) GTEST_SKIP() << "no openssl";
  UseOpenSSLTSA();
  P.GetNewXAdESSignature()->SetXAdESForm(4);
  const std::string signed_ = Text(P.Sign(Doc));
  // Needed for the check further down: finding the 1.4.1 namespace after the stamp proves a move
  // only if it was absent before.
  EXPECT_EQ(signed_.find("v1.4.1#"), std::string::npos);
  CXAdESSignatureBase* rec = P.Load(Bytes(signed_));
  EXPECT_EQ(rec->GetXAdESVersion(), 3);
  P.AddXAdESTimestamp(P.Verifier(), rec, 16);
  const std::string out = Text(P.Saved());
  EXPECT_NE(out.find("http://uri.etsi.org/01903/v1.4.1#"), std::string::npos);
  EXPECT_NE(out.find("ArchiveTimeStamp"), std::string::npos);
  // One request for the signature time-stamp made while signing and one for the archive stamp;
  // changing the version costs none.
  EXPECT_EQ(Requests, 2);
}

// Extended forms take the V2 elements for roles and place.
TEST_F(XAdESSigning, ExtendedFormsUseV2Elements) {
  P.SetProfile("XAdES.BASELINE-E-B");
  P.SetConfigProp("NewSignature.ClaimedRoleText", "Approver");
  P.SetConfigProp("NewSignature.ProductionPlace", "C=SK, CITY=Bratislava");
  P.GetNewXAdESSignature()->SetXAdESForm(9);
  const std::string out = Text(P.Sign(Doc));
  EXPECT_NE(out.find("SignerRoleV2"), std::string::npos) << out;
  EXPECT_NE(out.find("SignatureProductionPlaceV2"), std::string::npos);
  EXPECT_NE(out.find(">Approver<"), std::string::npos);
  CXAdESSignatureBase* rec = P.Load(Bytes(out));
  EXPECT_EQ(rec->GetClaimedRoleText(), "Approver");
  EXPECT_NE(rec->GetProductionPlace().find("Bratislava"), std::string::npos);
  // A plain chain check of the record's signer.
  test::CRecordingSink sink;
  P.SetSink(&sink);
  CCertificate leaf(kXAdESDir + "/leaf.pem");
  // The index 3 is passed through to the event, where it is looked for below, so a sink can tell
  // which signature a chain result belongs to.
  P.ValidateSigningChain(3, rec, leaf.GetNativeCertificate(), nullptr);
  EXPECT_EQ(rec->GetChainValidationResult(), 0);
  ASSERT_FALSE(sink.Lines.empty());
  EXPECT_EQ(sink.Lines.back().rfind("ChainValidated 3,", 0), 0u) << sink.Lines.back();
  P.SetSink(nullptr);
}

TEST_F(XAdESSigning, TimestampedAndUpgradedToA) {
  if (!Have("openssl version")) GTEST_SKIP() << "no openssl";
  UseOpenSSLTSA();
  P.SetProfile("XAdES.BASELINE-T");
  const ByteArray signed_ = P.Sign(Doc);
  EXPECT_EQ(Requests, 1);
  CXAdESSignatureBase* rec = P.Load(signed_);
  EXPECT_EQ(rec->GetXAdESForm(), 4);
  EXPECT_TRUE(rec->GetTimestamped());
  ASSERT_EQ(P.GetTimestamps()->GetCount(), 1);

  // To a lower form nothing happens.
  P.UpgradeXAdESSignature(P.Verifier(), rec, 2);
  EXPECT_EQ(Requests, 1);

  // T to A with known revocation data: refs, reference stamps, values, archive stamp.
  P.SetConfigProp("IncludeKnownRevocationInfoToSignature", "true");
  CCertificateCollection known;
  known.Add(std::make_unique<CCertificate>(kXAdESDir + "/ca.pem").get());
  P.SetKnownCertificates(&known);
  P.UpgradeXAdESSignature(P.Verifier(), rec, 8);
  // One stamp from signing, then three from the upgrade: signature and references, references
  // only, and archive.
  EXPECT_EQ(Requests, 4);
  const std::string out = Text(P.Saved());
  size_t refs = out.find("CompleteCertificateRefs"), sar = out.find("SigAndRefsTimeStamp"),
         ro = out.find("RefsOnlyTimeStamp"), vals = out.find("CertificateValues"), arc = out.find("ArchiveTimeStamp");
  // Presence comes before order: npos is the largest size_t, so a missing element on the right
  // side of a less-than check would pass it. The order itself matters because a stamp covers data
  // already in the document, so the archive stamp has to be the last.
  ASSERT_NE(refs, std::string::npos);
  ASSERT_NE(sar, std::string::npos);
  ASSERT_NE(ro, std::string::npos);
  ASSERT_NE(vals, std::string::npos);
  ASSERT_NE(arc, std::string::npos);
  EXPECT_LT(refs, sar);
  EXPECT_LT(sar, ro);
  EXPECT_LT(ro, vals);
  EXPECT_LT(vals, arc);
  CXAdESSignatureBase* back = P.Load(Bytes(out));
  EXPECT_EQ(back->GetXAdESForm(), 8);
  EXPECT_TRUE(P.SignatureValueValid);
}

// Raised from T to C, a 1.4.1 signature whose time-stamp token carries no
// certificates gets the authority's validation data before its references:
// openssl verifies the token over the canonical SignatureValue with the
// certificates found there alone, and xmlsec1 still verifies the signature.
TEST_F(XAdESSigning, UpgradeWritesTimestampValidationData) {
  if (!Have("openssl version") || !Have("xmlsec1 --version") || !Have("/usr/bin/python3 -c 'import lxml'"))
    GTEST_SKIP() << "no openssl, xmlsec1 or lxml";
  UseOpenSSLTSA();
  P.SetProfile("XAdES.BASELINE-T");
  CXAdESSignatureBase* rec = P.Load(P.Sign(Doc));
  // A 1.3.2 signature asked to become 1.4.1 moves there on the upgrade.
  ASSERT_EQ(rec->GetXAdESVersion(), 3);
  // Only sets the mark for the move; the document itself changes when UpgradeXAdESSignature runs.
  rec->SetXAdESVersion(4);
  // The fixtures have no revocation data for either chain.
  P.SetConfigProp("IgnoreChainValidationErrors", "true");
  P.UpgradeXAdESSignature(P.Verifier(), rec, 5);
  // Still the one request from signing: references and validation data are written without asking
  // the authority again.
  EXPECT_EQ(Requests, 1);
  const std::string out = Text(P.Saved());
  const size_t tsvd = out.find("TimeStampValidationData"), refs = out.find("CompleteCertificateRefs");
  ASSERT_NE(tsvd, std::string::npos) << out;
  ASSERT_NE(refs, std::string::npos);
  EXPECT_LT(tsvd, refs);
  CXAdESSignatureBase* back = P.Load(Bytes(out));
  EXPECT_TRUE(P.SignatureValueValid);
  EXPECT_EQ(back->GetXAdESVersion(), 4);
  EXPECT_EQ(back->GetXAdESForm(), 5);

  const std::string file = TempPath("tsvd.xml"), script = TempPath("tsvd.py"), tok = TempPath("tsvd.tst"),
                    data = TempPath("tsvd.c14n"), certs = TempPath("tsvd.pem");
  WriteFile(file, out);
  // The script goes into a file because its quotes would be awkward inside a shell word. It writes
  // the token, the canonical SignatureValue and the certificates found in TimeStampValidationData,
  // then prints how many there were. {*} matches the element in whichever namespace it is. Base64
  // is stripped of white space and wrapped at 64 characters to make proper PEM.
  WriteFile(script, R"(import base64, sys, textwrap
from lxml import etree
t = etree.parse(sys.argv[1])
ns = {'ds': 'http://www.w3.org/2000/09/xmldsig#', 'x': 'http://uri.etsi.org/01903/v1.3.2#'}
open(sys.argv[2], 'wb').write(base64.b64decode(t.find('.//x:SignatureTimeStamp/x:EncapsulatedTimeStamp', ns).text))
open(sys.argv[3], 'wb').write(etree.tostring(t.find('.//ds:SignatureValue', ns), method='c14n'))
found = t.findall('.//{*}TimeStampValidationData//{*}EncapsulatedX509Certificate')
with open(sys.argv[4], 'w') as out:
    for c in found:
        body = '\n'.join(textwrap.wrap(''.join(c.text.split()), 64))
        out.write('-----BEGIN CERTIFICATE-----\n' + body + '\n-----END CERTIFICATE-----\n')
print(len(found))
)");
  const std::string count = test::Chomp(test::RunTool("/usr/bin/python3 " + Q(script) + " " + Q(file) + " " + Q(tok) +
                                                      " " + Q(data) + " " + Q(certs) + " 2>&1"));
  EXPECT_NE(count, "0") << count;
  int status = 0;
  // ExpectTokenCovers won't do here, since it hands openssl the authority's certificate. Giving
  // just the extracted ones proves that the document itself carries what is needed to check its
  // token.
  const std::string shown = test::RunTool("openssl ts -verify -token_in -in " + Q(tok) + " -data " + Q(data) +
                                              " -CAfile " + Q(kTSPDir + "/ca.pem") + " -untrusted " + Q(certs) +
                                              " 2>&1",
                                          &status);
  EXPECT_EQ(status, 0) << shown;
  EXPECT_NE(shown.find("Verification: OK"), std::string::npos) << shown;
  ExpectXmlsecVerifies(out);
  for (const std::string& f : {file, script, tok, data, certs}) std::remove(f.c_str());
}

// The virtual TSA is asked for no certificates: the token names its TSA by
// issuer and serial, and the known TSA certificate verifies it.
TEST_F(XAdESSigning, CertificateLessTokenVerifiesWithTheKnownTSACertificate) {
  if (!Have("openssl version")) GTEST_SKIP() << "no openssl";
  UseOpenSSLTSA();
  P.SetProfile("XAdES.BASELINE-T");
  const ByteArray signed_ = P.Sign(Doc);
  CXAdESTestProcessor v;
  // The authority's own certificate is known but not trusted, so it serves to find the token's
  // signer, while trust has to come from the CA above it.
  CCertificateCollection trusted, known;
  trusted.Add(std::make_unique<CCertificate>(kXAdESDir + "/ca.pem").get());
  trusted.Add(std::make_unique<CCertificate>(kTSPDir + "/ca.pem").get());
  known.Add(std::make_unique<CCertificate>(kTSPDir + "/tsa.pem").get());
  v.SetTrustedCertificates(&trusted);
  v.SetKnownCertificates(&known);
  v.UpdateNativeStorages();
  CXAdESSignatureBase* rec = v.Load(signed_);
  EXPECT_TRUE(v.SignatureValueValid);
  EXPECT_TRUE(v.Validate(rec));
  ASSERT_EQ(v.GetTimestamps()->GetCount(), 1);
  // The stamp and its chain have separate results, and 0 means success in both.
  EXPECT_EQ(v.GetTimestamps()->GetTimestampInfo(0)->GetValidationResult(), 0);
  EXPECT_EQ(v.GetTimestamps()->GetTimestampInfo(0)->GetChainValidationResult(), 0);
}

// The download event may add what the verifier misses; it is found in the
// same call, and only a grown list is searched again.
class CDownloadSink : public test::CRecordingSink {
public:
  void FireChainElementDownload(int32_t Kind, const std::string& CertRDN, const std::string& CACertRDN,
                                const std::string& Location, DavIntegerArray& Action) override {
    ++Downloads;
    LastLocation = Location;
    // Known must be the list the processor itself searches, or the added certificate would not be
    // found. With Add left null the event is counted but the list does not grow, which plays a
    // download that brings nothing.
    if (Add) Known->Add(Add);
  }
  CCertificateCollection* Known = nullptr;
  CCertificate* Add = nullptr;
  int Downloads = 0;
  std::string LastLocation;
};

// The chain of tests/data/xml/xades/chain with its CRLs and OCSP answer,
// and the time-stamp authority of tests/data/pki/tsp.
struct TChainLists {
  // Hands p the addresses of its own members, so this object must stay alive for as long as p
  // signs or validates. The intermediate certificate is known but not trusted: the chain has to be
  // built from the signer through it to the trusted root.
  explicit TChainLists(CXAdESTestProcessor& p) {
    const std::string chain = kXAdESDir + "/chain";
    trusted.Add(std::make_unique<CCertificate>(chain + "/root.pem").get());
    trusted.Add(std::make_unique<CCertificate>(kTSPDir + "/ca.pem").get());
    trusted.Add(std::make_unique<CCertificate>(kTSPDir + "/tsa.pem").get());
    known.Add(std::make_unique<CCertificate>(chain + "/int.pem").get());
    known.Add(std::make_unique<CCertificate>(chain + "/root.pem").get());
    crls.Add(std::make_unique<CCRL>(chain + "/int.crl").get());
    crls.Add(std::make_unique<CCRL>(chain + "/root.crl").get());
    ocsps.Add(std::make_unique<COCSPResponse>(chain + "/ocsp_good.der").get());
    p.SetTrustedCertificates(&trusted);
    p.SetKnownCertificates(&known);
    p.SetKnownCRLs(&crls);
    p.SetKnownOCSPs(&ocsps);
    auto signer = std::make_unique<CCertificate>(chain + "/good.pem", chain + "/good.key", "");
    p.SetSigningCertificate(signer.get());
  }
  CCertificateCollection trusted, known;
  CCRLCollection crls;
  COCSPResponseCollection ocsps;
};

// The long-term baselines carry values and no references. The authority's
// chain has no revocation data in the fixtures, hence the ignored errors.
TEST_F(XAdESSigning, LongTermBaselinesCarryValuesOnly) {
  if (!Have("openssl version")) GTEST_SKIP() << "no openssl";
  UseOpenSSLTSA();
  for (const char* profile : {"XAdES.BASELINE-LT", "xades.baseline-lta"}) {
    CXAdESTestProcessor p;
    TChainLists lists(p);
    p.SetTimestampServer("virtual://tsa");
    // Borrows the fixture's handler, so UseOpenSSLTSA must have run on P first; before that there
    // is no handler to copy.
    p.OnTimestampRequest = P.OnTimestampRequest;
    p.SetProfile(profile);
    p.SetConfigProp("IgnoreChainValidationErrors", "true");
    const std::string out = Text(p.Sign(Doc));
    for (const char* e : {"SignatureTimeStamp", "CertificateValues", "RevocationValues", "v1.4.1#"})
      EXPECT_NE(out.find(e), std::string::npos) << profile << " " << e;
    for (const char* e : {"CompleteCertificateRefs", "CompleteRevocationRefs", "SigAndRefsTimeStamp",
                          "RefsOnlyTimeStamp"})
      EXPECT_EQ(out.find(e), std::string::npos) << profile << " " << e;
    // Compares two truth values: the archive stamp must be there for LTA and must be missing for
    // LT. SameText ignores case, as the second profile name is written in lower case.
    EXPECT_EQ(out.find("ArchiveTimeStamp") != std::string::npos, SameText(profile, "XAdES.BASELINE-LTA")) << profile;
  }
}

// Revocation data of the caller's lists goes in as references and values.
TEST_F(XAdESSigning, UpgradeWithKnownCRLsAndOCSP) {
  if (!Have("openssl version")) GTEST_SKIP() << "no openssl";
  CXAdESTestProcessor p;
  TChainLists lists(p);
  p.SetTimestampServer("virtual://tsa");
  P.SetTimestampServer("virtual://tsa");
  UseOpenSSLTSA();
  p.OnTimestampRequest = P.OnTimestampRequest;
  p.SetProfile("XAdES.BASELINE-T");
  CXAdESSignatureBase* rec = p.Load(p.Sign(Doc));
  p.SetConfigProp("IncludeKnownRevocationInfoToSignature", "true");
  p.SetConfigProp("RefsTimestampType", "SigAndRefs");
  p.UpgradeXAdESSignature(p.Verifier(), rec, 8);
  const std::string out = Text(p.Saved());
  for (const char* e : {"CompleteRevocationRefs", "CRLRef", "OCSPRef", "RevocationValues", "EncapsulatedCRLValue",
                        "EncapsulatedOCSPValue", "ArchiveTimeStamp"})
    EXPECT_NE(out.find(e), std::string::npos) << e;
  EXPECT_EQ(out.find("RefsOnlyTimeStamp"), std::string::npos);
  // One stamp from signing, one over signature and references, one for the archive. Leaving
  // RefsOnly out of the setting saves the fourth that a full upgrade with both reference types
  // takes.
  EXPECT_EQ(Requests, 3);
  CXAdESSignatureBase* back = p.Load(Bytes(out));
  EXPECT_TRUE(p.SignatureValueValid);
  EXPECT_EQ(back->GetXAdESForm(), 8);
  EXPECT_TRUE(p.Validate(back, false, true));
  EXPECT_EQ(back->GetChainValidationResult(), 0);
}

// On an extended form the reference time-stamps are the V2 elements; each
// token covers the input lxml builds from the document on its own, and
// openssl accepts it over that input.
TEST_F(XAdESSigning, ExtendedFormReferenceTimestampsVerifyWithOpenSSL) {
  if (!Have("openssl version") || !Have("/usr/bin/python3 -c 'import lxml'")) GTEST_SKIP() << "no openssl or lxml";
  CXAdESTestProcessor p;
  TChainLists lists(p);
  UseOpenSSLTSA();
  p.SetTimestampServer("virtual://tsa");
  p.OnTimestampRequest = P.OnTimestampRequest;
  p.GetNewXAdESSignature()->SetXAdESForm(11);  // extended T
  CXAdESSignatureBase* rec = p.Load(p.Sign(Doc));
  ASSERT_EQ(rec->GetXAdESForm(), 11);
  p.SetConfigProp("IncludeKnownRevocationInfoToSignature", "true");
  // The references must be in the document before the two stamps below are requested, because
  // those stamps cover them.
  p.AddValidationDataRefs(p.Verifier(), rec);
  // Signature-and-refs first, so the refs-only stamp follows it.
  for (int32_t type : {14, 13}) p.AddXAdESTimestamp(p.Verifier(), rec, type);
  // Signing at this form took the first request, the two reference stamps the others.
  EXPECT_EQ(Requests, 3);
  const std::string out = Text(p.Saved());
  // The closing bracket makes the difference: "SigAndRefsTimeStamp>" does not match inside
  // "SigAndRefsTimeStampV2>", so just the older element would be found.
  EXPECT_EQ(out.find("SigAndRefsTimeStamp>"), std::string::npos) << out;
  EXPECT_EQ(out.find("RefsOnlyTimeStamp>"), std::string::npos);
  const std::string file = TempPath("ex.xml"), tok = TempPath("ex.tst"), data = TempPath("ex.c14n");
  WriteFile(file, out);
  // Signature value, signature time-stamp and certificate and revocation refs.
  for (const auto& [name, parts] : {std::pair<std::string, std::string>{"SigAndRefsTimeStampV2", "4"},
                                    {"RefsOnlyTimeStampV2", "2"}}) {
    SCOPED_TRACE(name);
    // The script rebuilds the stamped input, writes it and the token to the two paths, and prints
    // the number of parts it joined. The first stamp covers four; the second just the two kinds of
    // references.
    EXPECT_EQ(test::Chomp(test::RunTool("/usr/bin/python3 " + Q(kXAdESDir + "/reference_timestamp_input.py") + " " +
                                        Q(file) + " " + name + " " + Q(tok) + " " + Q(data) + " 2>&1")),
              parts);
    // Has to stay inside the loop, because the next round overwrites both files.
    ExpectTokenCovers(tok, data);
  }
  CXAdESSignatureBase* back = p.Load(Bytes(out));
  EXPECT_EQ(back->GetXAdESForm(), 13);  // extended X
  EXPECT_TRUE(p.SignatureValueValid);
  for (const std::string& f : {file, tok, data}) std::remove(f.c_str());
}

TEST_F(XAdESSigning, MissingCertificateFromDownloadEvent) {
  CXAdESSignatureBase* rec = P.Load(P.Sign(Doc));
  ASSERT_TRUE(rec->GetXAdES());
  TElXMLCertIDList* ids = P.Verifier()->GetSigningCertificateRefs();
  ASSERT_TRUE(ids && ids->GetCount() > 0);
  TElXMLCertID* id = ids->GetItem(0);
  // An empty list takes the place of whatever was known, so the signer's certificate can be found
  // in no other way than through the event.
  CCertificateCollection known;
  P.SetKnownCertificates(&known);
  P.UpdateNativeStorages();
  CDownloadSink sink;
  // Points the sink at the list the processor holds, so that what the event adds is what the
  // handler searches next.
  sink.Known = P.GetKnownCertificates();
  P.SetSink(&sink);
  // Deliberately wrong start values, never dereferenced: null and false after the call then prove
  // that the handler sets both results when it finds nothing, and does not leave what the caller
  // had.
  TElX509Certificate* cert = reinterpret_cast<TElX509Certificate*>(1);
  bool release = true;
  P.HandleRetrieveCertificate(nullptr, "http://example.invalid/leaf.cer", id, cert, release);
  EXPECT_EQ(cert, nullptr);
  EXPECT_FALSE(release);
  EXPECT_EQ(sink.Downloads, 1);
  EXPECT_EQ(sink.LastLocation, "http://example.invalid/leaf.cer");
  CCertificate leaf(kXAdESDir + "/leaf.pem");
  sink.Add = &leaf;
  P.HandleRetrieveCertificate(nullptr, "http://example.invalid/leaf.cer", id, cert, release);
  ASSERT_NE(cert, nullptr);
  // The certificate returned is the one the signature refers to, not merely the newest in the
  // list.
  EXPECT_TRUE(id->MatchesCertificate(cert));
  EXPECT_EQ(sink.Downloads, 2);
  // Now known: no event.
  P.HandleRetrieveCertificate(nullptr, "x", id, cert, release);
  EXPECT_NE(cert, nullptr);
  EXPECT_EQ(sink.Downloads, 2);
  P.SetSink(nullptr);
}

}  // namespace xades_component_test
