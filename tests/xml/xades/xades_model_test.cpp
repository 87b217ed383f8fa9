// Versions, namespaces and forms; the element base, free content and lists.
#include <gtest/gtest.h>

#include "tests/xml/xades/xades_test_util.h"
#include "xml/xades/xades_properties.h"

namespace ovik {
namespace {

using namespace test::xades_ns;

// An empty or unknown namespace falls back to 1.1.1 and not to an error. The comparison respects
// case, so "V1.3.2" with a capital V is unknown too.
TEST(XAdESModel, VersionsAndNamespaces) {
  EXPECT_EQ(GetXAdESVersionByNamespaceURI(kNS141), XAdES_v1_4_1);
  EXPECT_EQ(GetXAdESVersionByNamespaceURI(""), XAdES_v1_1_1);
  EXPECT_EQ(GetXAdESVersionByNamespaceURI("http://uri.etsi.org/01903/V1.3.2#"), XAdES_v1_1_1);
  // Version 1.4.1 keeps the 1.3.2 namespace for its common elements. The second argument asks for
  // the namespace of the elements 1.4.1 added and makes no difference for 1.3.2.
  EXPECT_EQ(GetXAdESNamespaceURI(XAdES_v1_4_1, false), kNS132);
  EXPECT_EQ(GetXAdESNamespaceURI(XAdES_v1_4_1, true), kNS141);
  EXPECT_EQ(GetXAdESNamespaceURI(XAdES_v1_3_2, true), kNS132);
  EXPECT_EQ(GetXAdESNamespaceURI(TSBXAdESVersion(9), false), kNS111);
  EXPECT_EQ(GetXAdESv141ElementNamespaceURI(XAdES_v1_4_1), kNS141);
  EXPECT_EQ(GetXAdESPrefixByNamespaceURI(kNS122), "xades_v122");
  EXPECT_EQ(GetXAdESPrefixByNamespaceURI("urn:other"), "xades");
}

TEST(XAdESModel, Forms) {
  // XAdES_E_X_Long ranks below XAdES_E_X_L, but both reduce to the plain XAdES_X_L. It therefore
  // satisfies a demand for the plain form and fails one for the extended form.
  EXPECT_TRUE(IsXAdESFormAtLeast(XAdES_E_X_Long, XAdES_X_L));
  EXPECT_FALSE(IsXAdESFormAtLeast(XAdES_E_X_Long, XAdES_E_X_L));
  EXPECT_TRUE(IsXAdESFormAtLeast(XAdES_A, XAdES_E_X_L));
  EXPECT_TRUE(IsXAdESFormAtLeast(XAdES_T, XAdES_BES));
  EXPECT_FALSE(IsXAdESFormAtLeast(XAdES_BES, XAdES_T));
  EXPECT_TRUE(IsXAdESFormHigher(XAdES_EPES, XAdES_BES));
  EXPECT_FALSE(IsXAdESFormHigher(XAdES, XAdES_EPES));  // both E-EPES
  EXPECT_EQ(XAdESFormToExtended(XAdES), XAdES_E_EPES);
  EXPECT_EQ(XAdESFormToExtended(XAdES_X_L), XAdES_E_X_L);
  EXPECT_EQ(XAdESFormToExtended(XAdES_E_X_Long), XAdES_E_X_Long);
  // The reduction loses information: XAdES_E_X_Long becomes XAdES_X_L, which extends to
  // XAdES_E_X_L and not back to where it began.
  EXPECT_EQ(XAdESFormFromExtended(XAdES_E_X_Long), XAdES_X_L);
  EXPECT_EQ(XAdESFormFromExtended(XAdES_E_X_L), XAdES_X_L);
  EXPECT_EQ(XAdESFormFromExtended(XAdES_C), XAdES_C);
  EXPECT_TRUE(IsExtendedXAdESForm(XAdES_E_BES));
  EXPECT_FALSE(IsExtendedXAdESForm(XAdES_A));
}

TEST(XAdESModel, LoadChecksNameWithoutCaseAndNamespaceExactly) {
  auto doc = test::XAdESDoc(kNS132, "<x:SignatureProductionPlace><x:City> Nitra </x:City></x:SignatureProductionPlace>");
  TElXMLSignatureProductionPlace lower(XAdES_v1_3_2);
  lower.SetElementName("signatureproductionplace");
  lower.LoadFromXML(test::Body(*doc));
  EXPECT_EQ(lower.GetCity(), "Nitra");
  // The object remembers the very node it was loaded from, so the pointers are equal.
  EXPECT_EQ(lower.GetElement(), test::Body(*doc));

  TElXMLSignatureProductionPlace other(XAdES_v1_2_2);
  other.SetCity("kept?");
  auto e = test::ErrorOf<EElXMLAdESError>([&] { other.LoadFromXML(test::Body(*doc)); });
  EXPECT_EQ(e.first, 725009);
  // The message names the prefix of the version the object was made for, not the one found in the
  // document.
  EXPECT_EQ(e.second, "Invalid XML element: expected xades_v122:SignatureProductionPlace element");
  EXPECT_EQ(other.GetCity(), "");  // the failed load leaves it cleared
  EXPECT_EQ(test::ErrorOf<EElXMLAdESError>([&] { other.LoadFromXML(nullptr); }).first, 725003);
  EXPECT_EQ(test::ErrorOf<EElXMLAdESError>([&] { other.SaveToXML(nullptr); }).first, 725002);
}

TEST(XAdESModel, AnyTypeSavesContentOrNamedCopyOfChildren) {
  auto doc = test::XAdESDoc(kNS132, "<x:Q a=\"1\">t<x:In/></x:Q>");
  TElXMLAnyType any(XAdES_v1_3_2, "Q");
  any.LoadFromXML(test::Body(*doc));
  ASSERT_FALSE(any.IsEmpty());

  test::XAdESOut out(kNS132);
  // An empty element name saves the loaded element whole, with its own name and attributes. Any
  // other name makes a new element that takes over the children but not the attribute "a".
  any.SetElementName("");
  EXPECT_EQ(out.Saved(any.SaveToXML(out.Doc())),
            "<x:Q xmlns:x=\"" + kNS132 + "\" a=\"1\">t<x:In></x:In></x:Q>");
  any.SetElementName("Other");
  EXPECT_EQ(out.Saved(any.SaveToXML(out.Doc())), "<x:Other xmlns:x=\"" + kNS132 + "\">t<x:In></x:In></x:Other>");

  TElXMLAnyType empty(XAdES_v1_3_2);
  // An empty object saves to a null pointer without an error, so callers have to check the result
  // before appending it.
  EXPECT_EQ(empty.SaveToXML(out.Doc()), nullptr);
  TElXMLSignatureProductionPlace place(XAdES_v1_3_2);
  // Assigning between different element classes is refused in both directions.
  EXPECT_EQ(test::ErrorOf<EElXMLAdESError>([&] { empty.Assign(place); }).first, 726275);
  EXPECT_EQ(test::ErrorOf<EElXMLAdESError>([&] { place.Assign(empty); }).first, 726275);
}

TEST(XAdESModel, ListsAndClones) {
  TElXMLDataObjectFormatList list;
  // A null item is reported by the index -1 and leaves the list unchanged.
  EXPECT_EQ(list.Add(nullptr), -1);
  EXPECT_EQ(list.GetCount(), 0);
  auto f = std::make_unique<TElXMLDataObjectFormat>(XAdES_v1_2_2);
  f->SetElementName("Renamed");
  f->SetMimeType("text/xml");
  f->GetObjectIdentifier()->SetIdentifier("urn:oid:1.2.3");
  // The list takes ownership here, so f must not be used afterwards; the tests reach the object
  // through GetItem.
  EXPECT_EQ(list.Add(std::move(f)), 0);
  auto e = test::ErrorOf<EElXMLAdESError>([&] { list.GetItem(1); });
  EXPECT_EQ(e.first, 724995);
  EXPECT_EQ(e.second, "Index out of bounds (1).");
  EXPECT_EQ(test::ErrorOf<EElXMLAdESError>([&] { list.Delete(-1); }).first, 724995);

  TElXMLDataObjectFormatList copy;
  copy.Assign(list);
  ASSERT_EQ(copy.GetCount(), 1);
  TElXMLDataObjectFormat* c = copy.GetItem(0);
  // Assign copies deeply: the item is another object with the same content, and it keeps the 1.2.2
  // version of its source.
  EXPECT_NE(c, list.GetItem(0));
  EXPECT_EQ(c->GetMimeType(), "text/xml");
  EXPECT_EQ(c->GetObjectIdentifier()->GetIdentifier(), "urn:oid:1.2.3");
  EXPECT_EQ(c->GetNamespaceURI(), kNS122);

  // CloneForVersion moves the copy to the namespace of the new version but keeps a changed element
  // name.
  auto other = list.GetItem(0)->CloneForVersion(XAdES_v1_3_2);
  EXPECT_EQ(other->GetNamespaceURI(), kNS132);
  EXPECT_EQ(other->GetElementName(), "Renamed");
  EXPECT_EQ(other->GetXAdESVersion(), XAdES_v1_3_2);
  copy.Delete(0);
  EXPECT_EQ(copy.GetCount(), 0);
}

}  // namespace
}  // namespace ovik
