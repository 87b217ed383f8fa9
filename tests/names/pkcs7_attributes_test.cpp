#include <gtest/gtest.h>

#include "asn1/tag_tree.h"
#include "names/pkcs7_attributes.h"

using namespace ovik;

namespace {

std::unique_ptr<TElASN1ConstrainedTag> Parse(const char* hex) {
  auto tree = std::make_unique<TElASN1ConstrainedTag>();
  EXPECT_TRUE(tree->LoadFromBuffer(HexToBinary(hex)));
  return tree;
}

TElASN1ConstrainedTag* First(TElASN1ConstrainedTag& t) { return static_cast<TElASN1ConstrainedTag*>(t.GetField(0)); }

ByteArray Save(const TElASN1ConstrainedTag& t) { return t.SaveToBytes(); }

TEST(PKCS7Attributes, ReadsAttributeSets) {
  // SET { content-type = { id-data } }
  const char* attr = "301806092A864886F70D010903310B06092A864886F70D010701";
  std::string set = std::string("311A") + attr;
  auto tree = Parse(set.c_str());
  TElPKCS7Attributes a;
  a.SetCount(3);
  ASSERT_EQ(ProcessAttributes(First(*tree), &a), 0);
  ASSERT_EQ(a.GetCount(), 1);
  EXPECT_EQ(a.GetAttributeType(0), HexToBinary("2A864886F70D010903"));
  ASSERT_EQ(a.GetValues(0)->size(), 1u);
  EXPECT_EQ(a.GetValues(0)->at(0), HexToBinary("06092A864886F70D010701"));
  EXPECT_EQ(a.GetRawAttributeSequence(0), HexToBinary(attr));
  EXPECT_EQ(a.IndexOf(HexToBinary("2A864886F70D010903")), 0);
  EXPECT_EQ(a.IndexOf(HexToBinary("2A")), -1);

  // Values in a SEQUENCE, or an attribute with only its OID: 7701, the
  // attributes before stay.
  for (const char* bad : {"312B301806092A864886F70D010903310B06092A864886F70D010701300F06092A864886F70D01090330020500",
                          "3127301806092A864886F70D010903310B06092A864886F70D010701300B06092A864886F70D010903"}) {
    auto t = Parse(bad);
    EXPECT_EQ(ProcessAttributes(First(*t), &a), SB_PKCS7_ERROR_INVALID_ATTRIBUTES);
    EXPECT_EQ(a.GetCount(), 1);
  }
  TElASN1SimpleTag prim;
  EXPECT_EQ(ProcessAttributes(&prim, &a), SB_PKCS7_ERROR_INVALID_ATTRIBUTES);
  TElASN1ConstrainedTag emptySet;
  emptySet.SetTagId(0x31);
  EXPECT_EQ(ProcessAttributes(&emptySet, &a), 0);
  EXPECT_EQ(a.GetCount(), 0);

  // Accessors past the count.
  EXPECT_TRUE(a.GetAttributeType(0).empty());
  EXPECT_EQ(a.GetValues(0), nullptr);
  EXPECT_FALSE(a.Remove(0));
  a.SetAttributeType(5, HexToBinary("2A"));
  EXPECT_EQ(a.GetCount(), 0);
}

TEST(PKCS7Attributes, SortsIntoSetOrderAndWrites) {
  TElPKCS7Attributes a;
  a.SetCount(3);
  const char* oids[] = {"2A864886F70D010905", "2A864886F70D010903", "2A864886F70D010904"};
  for (int i = 0; i < 3; ++i) {
    a.SetAttributeType(i, HexToBinary(oids[i]));
    a.GetValues(i)->push_back(HexToBinary("0500"));
  }
  // A raw encoding set by hand is kept for sorting: it sorts first.
  a.SetRawAttributeSequence(0, HexToBinary("3000"));
  a.RecalculateRawSequences();
  EXPECT_EQ(a.GetAttributeType(0), HexToBinary(oids[0]));
  EXPECT_EQ(a.GetAttributeType(1), HexToBinary(oids[1]));
  EXPECT_EQ(a.GetAttributeType(2), HexToBinary(oids[2]));
  EXPECT_EQ(a.GetRawAttributeSequence(1), HexToBinary("300F06092A864886F70D01090331020500"));

  TElASN1ConstrainedTag tag;
  SaveAttributes(&tag, &a, 0x31);
  ByteArray der = Save(tag);
  EXPECT_EQ(BinaryToHex(der),
            "3133"
            "300F06092A864886F70D01090531020500"
            "300F06092A864886F70D01090331020500"
            "300F06092A864886F70D01090431020500");
  int64_t size = 0;
  EXPECT_FALSE(a.SaveToBuffer(nullptr, size));
  EXPECT_EQ(size, int64_t(der.size()));
  ByteArray buf(static_cast<size_t>(size), 0);
  EXPECT_TRUE(a.SaveToBuffer(buf.data(), size));
  EXPECT_EQ(buf, der);

  // Sorting a larger set gives ascending encodings.
  TElPKCS7Attributes big;
  big.SetCount(40);
  for (int i = 0; i < 40; ++i) {
    big.SetAttributeType(i, ByteArray{0x2A, uint8_t((i * 37) % 41)});
    big.GetValues(i)->push_back(HexToBinary("0500"));
  }
  big.RecalculateRawSequences();
  for (int i = 1; i < 40; ++i)
    EXPECT_LE(CompareEncodings(big.GetRawAttributeSequence(i - 1), big.GetRawAttributeSequence(i)), 0);

  TElPKCS7Attributes dest;
  dest.SetCount(2);
  a.AppendTo(&dest);
  EXPECT_EQ(dest.GetCount(), 5);
  EXPECT_EQ(dest.GetAttributeType(2), HexToBinary(oids[0]));
  EXPECT_EQ(*dest.GetValues(4), *a.GetValues(2));
  a.AppendTo(nullptr);
  a.AppendTo(&a);
  EXPECT_EQ(a.GetCount(), 6);
  EXPECT_TRUE(a.Remove(0));
  EXPECT_EQ(a.GetAttributeType(0), HexToBinary(oids[1]));
}

TEST(PKCS7Attributes, CompareEncodings) {
  EXPECT_EQ(CompareEncodings(HexToBinary("3102"), HexToBinary("310200")), 0);
  EXPECT_GT(CompareEncodings(HexToBinary("3003"), HexToBinary("3002")), 0);
  EXPECT_LT(CompareEncodings(HexToBinary("3002"), HexToBinary("300201")), 0);
  EXPECT_EQ(CompareEncodings({}, {}), 0);
}

TEST(PKCS7Attributes, AlgorithmIdentifiers) {
  ByteArray sha256 = HexToBinary("608648016503040201");
  TElASN1ConstrainedTag t1, t2, t3;
  SaveAlgorithmIdentifier(&t1, sha256, {}, 0, true);
  EXPECT_EQ(BinaryToHex(Save(t1)), "300D06096086480165030402010500");
  SaveAlgorithmIdentifier(&t2, sha256, {}, 0, false);
  EXPECT_EQ(BinaryToHex(Save(t2)), "300B0609608648016503040201");
  SaveAlgorithmIdentifier(&t3, sha256, HexToBinary("020101"), 0xA0, false);
  EXPECT_EQ(BinaryToHex(Save(t3)), "A00E0609608648016503040201020101");

  ByteArray oid = HexToBinary("FF"), params = HexToBinary("FF");
  auto good = Parse("300D06096086480165030402010500");
  EXPECT_EQ(ProcessAlgorithmIdentifier(First(*good), oid, params), 0);
  EXPECT_EQ(oid, sha256);
  EXPECT_EQ(params, HexToBinary("0500"));
  auto noParams = Parse("300B0609608648016503040201");
  EXPECT_EQ(ProcessAlgorithmIdentifier(First(*noParams), oid, params), 0);
  EXPECT_TRUE(params.empty());

  oid = HexToBinary("FF");
  params = HexToBinary("FF");
  for (const char* bad : {"3000", "300F060960864801650304020105000500", "300302012A"}) {
    auto t = Parse(bad);
    EXPECT_EQ(ProcessAlgorithmIdentifier(First(*t), oid, params), SB_PKCS7_ERROR_INVALID_ALGORITHM_IDENTIFIER) << bad;
  }
  EXPECT_EQ(oid, HexToBinary("FF"));  // outputs untouched on error
  EXPECT_EQ(params, HexToBinary("FF"));
  auto implicit = Parse("A00D06096086480165030402010500");
  EXPECT_EQ(ProcessAlgorithmIdentifier(First(*implicit), oid, params, false),
            SB_PKCS7_ERROR_INVALID_ALGORITHM_IDENTIFIER);
  EXPECT_EQ(ProcessAlgorithmIdentifier(First(*implicit), oid, params, true), 0);
}

TEST(PKCS7Issuer, AssignCopiesKind) {
  TElPKCS7Issuer a, b;
  a.SetSubjectKeyIdentifier(HexToBinary("0102"));
  a.SetIdentifierKind(sikSubjectKeyIdentifier);
  a.GetIssuer()->Add(HexToBinary("550403"), BytesOf("x"), 0x13);
  b.Assign(&a);
  EXPECT_EQ(b.GetIdentifierKind(), sikSubjectKeyIdentifier);
  EXPECT_EQ(b.GetSubjectKeyIdentifier(), HexToBinary("0102"));
  EXPECT_TRUE(b.GetIssuer()->IsEqual(*a.GetIssuer()));
  b.Clear();
  EXPECT_EQ(b.GetIdentifierKind(), sikIssuerAndSerialNumber);
  EXPECT_EQ(b.GetIssuer()->GetCount(), 0);
  EXPECT_TRUE(b.GetSubjectKeyIdentifier().empty());
}

}  // namespace
