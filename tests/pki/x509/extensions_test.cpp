// The extension set: reading and the critical flag, copying, writing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "asn1/der_writers.h"
#include "asn1/tag_tree.h"
#include "pki/x509/extensions.h"
#include "x509_test_support.h"

namespace {

using namespace ovik;
using namespace x509_test;

ByteArray Hex(const char* text) { return HexToBinary(text); }

// Compares whole octets. A search in the hex text could match across octet borders, as "0600" does
// inside "A0 60 0B".
bool Contains(const ByteArray& Data, const ByteArray& Part) {
  return std::search(Data.begin(), Data.end(), Part.begin(), Part.end()) != Data.end();
}

// Reads one encoded Extension into Set; false on a structure error.
bool ReadElement(TElCertificateExtensions& Set, const ByteArray& Element, bool Strict = false) {
  TElASN1ConstrainedTag tree;
  // The count check refuses data after the element: a second top-level element would make the
  // count 2.
  if (!tree.LoadFromBuffer(Element) || tree.GetCount() != 1) return false;
  TElExtensionReader reader(&Set, Strict);
  return reader.ReadExtensionTag(tree.GetField(0));
}

// Validation must be able to refuse what the set could not process, while
// loading still succeeds.
TEST(ExtensionReader, UnprocessedCriticalExtensionsFlagTheSet) {
  // Loads is the reader's result, Flagged the state of the set afterwards. They are separate
  // because a critical extension with a bad or unknown value still loads but marks the set,
  // whereas a broken Extension structure fails to load and marks nothing.
  struct Case {
    const char* Name;
    const char* Element;
    bool Loads;
    bool Flagged;
  } cases[] = {
      // nameConstraints, critical, value an OCTET STRING instead of a SEQUENCE
      {"malformed critical name constraints", "300D0603551D1E0101FF040304010A", true, true},
      {"same, not critical", "300A0603551D1E040304010A", true, false},
      // a subtree whose base is no GeneralName
      {"critical subtree without a name", "30120603551D1E0101FF04083006A00430023000", true, true},
      {"unknown critical extension", "300C06032A03040101FF0402 0500", true, true},
      {"unknown critical, BOOLEAN 01", "300C06032A0304010101040205 00", true, true},
      {"unknown, explicit FALSE", "300C06032A0304010100040205 00", true, false},
      {"unknown, not critical", "300906032A0304040205 00", true, false},
      {"well-formed critical key usage", "300E0603551D0F0101FF040403020780", true, false},
      {"BOOLEAN of two octets", "300D06032A030401 02FFFF04020500", false, false},
      {"empty BOOLEAN", "300B06032A0304010004020500", false, false},
      {"no OCTET STRING", "300806032A03040101FF", false, false},
      {"trailing element", "300B06032A030404020500 0500", false, false},
  };
  for (const Case& c : cases) {
    std::string hex = c.Element;
    // The spaces in the table are there for the human eye and must go before the hex is converted.
    std::erase(hex, ' ');
    // The set is new for each row, since a mark left by one critical extension would spoil the
    // expectation of the next.
    TElCertificateExtensions set;
    EXPECT_EQ(ReadElement(set, Hex(hex.c_str())), c.Loads) << c.Name;
    EXPECT_EQ(set.GetUnprocessedCritical(), c.Flagged) << c.Name;
  }
}

TEST(ExtensionReader, BooleanOfOneOctetNonZeroIsCritical) {
  TElCertificateExtensions set;
  ASSERT_TRUE(ReadElement(set, Hex("300C06032A030401010104020500")));
  ASSERT_EQ(set.GetOtherCount(), 1);
  EXPECT_TRUE(set.GetOtherExtension(0)->GetCritical());
  // Written back in DER, as a true critical flag.
  TElExtensionWriter writer(&set, false);
  // The BOOLEAN read as 01 comes out as FF, the one octet DER allows for true. The lengths stay as
  // they were: 0C for the extension and 0E for the list around it.
  EXPECT_EQ(BinaryToHex(writer.WriteExtensions()), "300E300C06032A03040101FF04020500");
}

TEST(ExtensionReader, StrictReadingRaisesForMalformedCritical) {
  TElCertificateExtensions set;
  EXPECT_THROW(ReadElement(set, Hex("300D0603551D1E0101FF040304010A"), true), EElCertificateError);
  TElCertificateExtensions lax;
  EXPECT_TRUE(ReadElement(lax, Hex("300D0603551D1E0101FF040304010A")));
  // Lax reading still records the extension as present although no subtree could be read, so the
  // set shows zero permitted subtrees. The unprocessed critical mark tells this apart from
  // constraints that were really empty.
  EXPECT_TRUE((lax.Included >> xkNameConstraints) & 1);
  EXPECT_EQ(lax.NameConstraints.GetPermittedCount(), 0);
}

TEST(ExtensionSet, AssignKeepsCriticalFlags) {
  TElCertificateExtensions source;
  ASSERT_TRUE(ReadElement(source, Hex("300E0603551D0F0101FF040403020780")));  // key usage
  ASSERT_TRUE(ReadElement(source, Hex("300C06032A03040101FF04020500")));      // unknown
  // The three reads add to the same set, giving the copy a known extension, an unknown one and an
  // unprocessed one to carry over together.
  ASSERT_TRUE(ReadElement(source, Hex("300D0603551D1E0101FF040304010A")));    // malformed
  TElCertificateExtensions copy;
  copy.Assign(source);
  EXPECT_TRUE(copy.KeyUsage.GetCritical());
  EXPECT_TRUE(copy.KeyUsage.DigitalSignature);
  ASSERT_EQ(copy.GetOtherCount(), 1);
  EXPECT_TRUE(copy.GetOtherExtension(0)->GetCritical());
  EXPECT_TRUE(copy.NameConstraints.GetCritical());
  EXPECT_TRUE(copy.GetUnprocessedCritical());
  EXPECT_EQ(copy.Included, source.Included);
  TElExtensionWriter a(&source, false), b(&copy, false);
  // Comparing the encodings also catches fields that the single checks above do not look at.
  EXPECT_EQ(a.WriteExtensions(), b.WriteExtensions());
}

TEST(ExtensionSet, AssignCarriesNetscapeTexts) {
  TElCertificateExtensions source;
  // The value is an IA5String, 16 05 and five letters. Content holds the text without that tag and
  // length.
  ASSERT_TRUE(ReadElement(source, Hex("301406096086480186F842010D0407160568656C6C6F")));
  EXPECT_EQ(source.NetscapeComment.Content, "hello");
  TElCertificateExtensions copy;
  copy.Assign(source);
  EXPECT_EQ(copy.NetscapeComment.Content, "hello");
}

// Lengths of 65,536 octets and more are written in full.
TEST(ExtensionWriter, LongExtensionsAreWrittenInFull) {
  TElCertificateExtensions set;
  set.SetOtherCount(1);
  TElCustomExtension* e = set.GetOtherExtension(0);
  ByteArray content(70000, 0x41);
  // The value of a custom extension is the complete DER that goes inside the extension's own OCTET
  // STRING, so it brings its own header.
  e->SetValue(WriteOctetString(content));
  e->SetOID(Hex("2A0304"));
  // The reader sets this bit when it meets an extension; a set filled by hand has to do so itself
  // to have the extension written.
  set.Included |= 1u << xkSubjectAlternativeName;
  for (int i = 0; i < 3000; ++i) {
    TElGeneralName* n = set.SubjectAlternativeName.Content->GetName(set.SubjectAlternativeName.Content->Add());
    n->NameType = gnDNSName;
    n->DNSName = "host" + std::to_string(i) + ".example";
  }
  TElExtensionWriter writer(&set, true);
  ByteArray der = writer.WriteExtensions();
  // The custom value takes 70,005 octets. The names take 52,890: 12 fixed letters, one to four
  // digits and a two-octet header for each of 3,000. Their sum is above the bound, so a length cut
  // to 16 bits would show here.
  ASSERT_GT(der.size(), 120000u);
  std::string path = TempPath("long.der");
  WriteFile(path, der);
  int status = 0;
  std::string out = RunTool("openssl asn1parse -inform DER -in " + path + " 2>&1", &status);
  unlink(path.c_str());
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("OCTET STRING"), std::string::npos);
  // And it reads back.
  TElASN1ConstrainedTag tree;
  ASSERT_TRUE(tree.LoadFromBuffer(der));
  // With true as its second argument the writer puts one more tag around the list, so the first
  // GetField opens that wrapper and the second reaches the SEQUENCE of extensions.
  auto* list = static_cast<TElASN1ConstrainedTag*>(static_cast<TElASN1ConstrainedTag*>(tree.GetField(0))->GetField(0));
  TElCertificateExtensions back;
  TElExtensionReader reader(&back, true);
  for (int32_t i = 0; i < list->GetCount(); ++i) ASSERT_TRUE(reader.ReadExtensionTag(list->GetField(i)));
  EXPECT_EQ(back.SubjectAlternativeName.Content->GetCount(), 3000);
  ASSERT_EQ(back.GetOtherCount(), 1);
  EXPECT_EQ(back.GetOtherExtension(0)->GetValue().size(), 70005u);  // 04 83 01 11 70, then the octets
}

// Structures without an encoding for some part are written without that
// part, never with a placeholder.
TEST(ExtensionWriter, WritesValidDERForPartsWithoutEncoding) {
  TElCertificateExtensions set;
  // name constraints: a DNS subtree without maximum, an x400Address subtree
  ASSERT_TRUE(ReadElement(set, Hex("301D0603551D1E0101FF04133011A00F300782052E746573743004A3023000")));
  ASSERT_EQ(set.NameConstraints.GetPermittedCount(), 2);
  // An absent maximum reads as 0, and the writer has to leave it out again instead of writing that
  // 0.
  EXPECT_EQ(set.NameConstraints.GetPermittedSubtree(0)->Maximum, 0);
  // access description with an x400Address location; further EKU flags
  ASSERT_TRUE(ReadElement(set, Hex("302006082B0601050507010104143012300806022A03A3023000300606022A038600")));
  set.ExtendedKeyUsage.AnyExtendedKeyUsage = true;
  // This flag is set next to one that has a standard OID, so the checks on the output can tell a
  // written purpose from an empty identifier.
  set.ExtendedKeyUsage.DocumentSigning = true;
  set.Included |= 1u << xkExtendedKeyUsage;
  // The distribution point is left without name, reasons or issuer, so the writer has to cope with
  // a point that has nothing to encode.
  set.CRLDistributionPoints.SetCount(1);
  set.Included |= 1u << xkCRLDistributionPoints;
  TElExtensionWriter writer(&set, false);
  ByteArray der = writer.WriteExtensions();
  std::string hex = BinaryToHex(der);
  // The x400Address base is written as it was read, without minimum and maximum.
  EXPECT_TRUE(Contains(der, Hex("3011A00F300782052E746573743004A3023000"))) << hex;
  // Only the description with a URI location remains.
  EXPECT_TRUE(Contains(der, Hex("040A3008300606022A038600"))) << hex;
  // The OID 2.5.29.37.0, which stands for any purpose.
  EXPECT_TRUE(Contains(der, Hex("0604551D2500"))) << hex;
  // 06 00 would be an identifier without content and 00 00 an empty element with tag zero; neither
  // belongs in this output.
  EXPECT_FALSE(Contains(der, Hex("0600"))) << hex;
  EXPECT_FALSE(Contains(der, Hex("0000"))) << hex;
  std::string path = TempPath("nc.pem");
  WriteFile(path, BytesOf("-----BEGIN X509 EXTENSIONS-----\n" + Base64Encode(der) + "\n-----END X509 EXTENSIONS-----\n"));
  int status = 0;
  std::string out = RunTool("openssl asn1parse -strictpem -in " + path + " 2>&1", &status);
  unlink(path.c_str());
  EXPECT_EQ(status, 0) << out;
}

TEST(ExtensionWriter, SubtreesWithoutBaseAndEmptyListsAreLeftOut) {
  TElCertificateExtensions set;
  set.Included |= 1u << xkNameConstraints;
  set.NameConstraints.SetPermittedCount(1);  // a base with no value of its kind
  // The name type has no encoding, so the permitted subtree has no base to write and must vanish
  // as a whole.
  set.NameConstraints.GetPermittedSubtree(0)->Base->NameType = gnUnknown;
  set.NameConstraints.SetExcludedCount(1);
  TElNameConstraint* c = set.NameConstraints.GetExcludedSubtree(0);
  c->Base->NameType = gnDNSName;
  c->Base->DNSName = "evil.com";
  TElExtensionWriter writer(&set, false);
  // The value starts with A1, the excluded list. No A0 00 precedes it, because the permitted list
  // became empty once its one subtree was dropped. There is no BOOLEAN either, as the extension is
  // not critical.
  EXPECT_EQ(BinaryToHex(writer.WriteNameConstraints()), "30170603551D1E0410300EA10C300A82086576696C2E636F6D");
}

// Named bit lists are written in DER: trailing zero bits dropped.
TEST(ExtensionWriter, BitStringsAreMinimal) {
  // The octet after the length counts unused bits, and bit 0 is the highest bit of the first
  // octet. Bits 0 and 5 give 84 with 2 unused; bit 8 needs a second octet, giving 80 80 with 7
  // unused. No flags at all gives one octet, the count 0.
  struct Case {
    uint32_t KeyUsage;
    const char* Value;
  } cases[] = {
      {0, "030100"},
      {1u << kuDigitalSignature, "03020780"},
      {(1u << kuDigitalSignature) | (1u << kuKeyCertSign), "03020284"},
      {(1u << kuCRLSign), "03020102"},
      {(1u << kuEncipherOnly), "03020001"},
      {(1u << kuDigitalSignature) | (1u << kuDecipherOnly), "0303078080"},
  };
  for (const Case& c : cases) {
    TElCertificateExtensions set;
    set.KeyUsage.SetBits(c.KeyUsage);
    TElExtensionWriter writer(&set, false);
    std::string hex = BinaryToHex(writer.WriteKeyUsage());
    // The value is compared at the end of the text, so the OID and wrapper in front of it play no
    // part in this test.
    EXPECT_TRUE(hex.ends_with(c.Value)) << hex;
    // and read back to the same flags
    TElKeyUsageExtension back;
    // SetValue takes the BIT STRING itself, without the OCTET STRING that wraps it in a
    // certificate.
    back.SetValue(Hex(c.Value));
    EXPECT_EQ(back.GetBits(), c.KeyUsage);
  }
  TElCertificateExtensions set;
  set.CRLDistributionPoints.SetCount(1);
  TElDistributionPoint* p = set.CRLDistributionPoints.GetDistributionPoint(0);
  p->ReasonFlags = (1u << rfKeyCompromise) | (1u << rfPrivilegeWithdrawn);
  TElExtensionWriter writer(&set, false);
  // Reasons sit under the implicit tag [1], so 81 replaces the BIT STRING tag. Bits 1 and 7 give
  // 40 and 01, together 41 with no unused bits.
  EXPECT_EQ(BinaryToHex(writer.WriteDistributionPoint(*p)), "300481020041");
  p->ReasonFlags = 1u << rfAACompromise;
  // Bit 8 alone falls into the second octet. The zero octet before it must stay, because just
  // trailing zeros may be dropped.
  EXPECT_EQ(BinaryToHex(writer.WriteDistributionPoint(*p)), "30058103070080");
}

// Absent optional parts stay absent when written back.
TEST(ExtensionWriter, AbsentPartsStayAbsent) {
  // Absent and zero must stay distinct: 80 01 00 is a requireExplicitPolicy of 0 and has to be
  // written, while in the row before it the same field is missing and has to stay missing.
  struct Case {
    const char* Name;
    const char* Element;
  } cases[] = {
      {"policy constraints with inhibitPolicyMapping only", "300C0603551D2404053003810102"},
      {"policy constraints requireExplicitPolicy 0", "300C0603551D2404053003800100"},
      {"distribution point without reasons", "30190603551D1F04123010300EA00CA00A8608687474703A2F2F78"},
      {"authority key identifier with serial only", "30100603551D230409300782050102030405"},
      {"private key usage period notAfter only", "301A0603551D1004133011810F32303330303130313030303030305A"},
  };
  for (const Case& c : cases) {
    std::string hex = c.Element;
    std::erase(hex, ' ');
    TElCertificateExtensions set;
    ASSERT_TRUE(ReadElement(set, Hex(hex.c_str()))) << c.Name;
    TElExtensionWriter writer(&set, false);
    // The expected text is the input itself inside a list, so a default value written for a
    // missing part would show as a difference.
    EXPECT_EQ(BinaryToHex(writer.WriteExtensions()), BinaryToHex(WriteListSequence({Hex(hex.c_str())}))) << c.Name;
  }
}

}  // namespace
