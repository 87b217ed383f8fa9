// Object identifiers, encapsulated data, digests and the time-stamp shapes.
#include <gtest/gtest.h>

#include "rtl/exceptions.h"
#include "tests/xml/xades/xades_test_util.h"
#include "xml/core/xml_errors.h"
#include "xml/xades/xades_timestamps.h"

namespace ovik {
namespace {

using namespace test::xades_ns;

// The table runs one load per row on a fresh object, so nothing carries over between rows. A code
// of -1 marks a row that must load without an error; such rows go on to compare the qualifier and
// the identifier.
TEST(XAdESIdentifiers, ObjectIdentifierQualifiers) {
  struct Case {
    std::string attr;
    TSBXAdESQualifierType q;
    // The qualifier is trimmed and matched without regard to case: " OIDasURN " reads as
    // xqtOIDAsURN. A missing attribute reads as xqtNone, but an unknown word such as "OID" is an
    // error with code 726276, not a fallback to xqtNone.
    int32_t code;
  } cases[] = {{"", xqtNone, -1}, {" Qualifier=\" OIDasURN \"", xqtOIDAsURN, -1},
               {" Qualifier=\"oidasuri\"", xqtOIDAsURI, -1}, {" Qualifier=\"OID\"", xqtNone, 726276}};
  for (const Case& c : cases) {
    auto doc = test::XAdESDoc(kNS132, "<x:ObjectIdentifier><x:Identifier" + c.attr +
                                          "> urn:oid:1.2 </x:Identifier></x:ObjectIdentifier>");
    TElXMLObjectIdentifier oid(XAdES_v1_3_2);
    auto e = test::ErrorOf<EElXMLAdESError>([&] { oid.LoadFromXML(test::Body(*doc)); });
    EXPECT_EQ(e.first, c.code) << c.attr;
    if (c.code < 0) {
      EXPECT_EQ(oid.GetQualifier(), c.q) << c.attr;
      // The element text was " urn:oid:1.2 ", so this also pins that the load trims the
      // identifier.
      EXPECT_EQ(oid.GetIdentifier(), "urn:oid:1.2");
    }
  }
  // An ObjectIdentifier without an Identifier child still loads. The call is not wrapped in
  // ErrorOf, so a throw here would fail the test.
  auto doc = test::XAdESDoc(kNS132, "<x:ObjectIdentifier><x:Description>d</x:Description></x:ObjectIdentifier>");
  TElXMLObjectIdentifier oid(XAdES_v1_3_2);
  oid.LoadFromXML(test::Body(*doc));
  EXPECT_EQ(oid.GetIdentifier(), "");
  EXPECT_EQ(oid.GetDescription(), "d");
}

// IsEmpty does not count the qualifier, while SaveToXML still writes an Identifier element to
// carry it. A caller that skips saving whenever IsEmpty is true would therefore lose a qualifier
// set on its own.
TEST(XAdESIdentifiers, ObjectIdentifierWithOnlyQualifierIsEmptyButSaves) {
  TElXMLObjectIdentifier oid(XAdES_v1_3_2);
  oid.SetQualifier(xqtOIDAsURN);
  EXPECT_TRUE(oid.IsEmpty());
  test::XAdESOut out(kNS132);
  EXPECT_EQ(out.Saved(oid.SaveToXML(out.Doc())),
            "<x:ObjectIdentifier xmlns:x=\"" + kNS132 + "\"><x:Identifier Qualifier=\"OIDAsURN\"></x:Identifier>"
            "</x:ObjectIdentifier>");
  // The setter takes a value outside the enumeration without complaint. The error comes at save
  // time, with the code that an unknown qualifier text gives on load.
  oid.SetQualifier(TSBXAdESQualifierType(5));
  EXPECT_EQ(test::ErrorOf<EElXMLAdESError>([&] { oid.SaveToXML(out.Doc()); }).first, 726276);

  TElXMLObjectIdentifier src(XAdES_v1_3_2);
  // The first entry holds a line break. After Assign it has become two entries, "a" and "b", so a
  // list of two arrives as three, and a reference cannot keep a line break through a copy.
  src.GetDocumentationReferences() = {"a\r\nb", "c"};
  oid.Assign(src);
  EXPECT_EQ(oid.GetDocumentationReferences(), (std::vector<std::string>{"a", "b", "c"}));
}

// Version 1.1.1 refuses a PER encoding as soon as it is set, with 726278. Version 1.3.2 accepts
// what it is given, even the value 9 below, and reports a bad one with 726277 when saving.
TEST(XAdESIdentifiers, EncapsulatedDataEncodingByVersion) {
  TElXMLEncapsulatedPKIData v111(XAdES_v1_1_1);
  EXPECT_EQ(test::ErrorOf<EElXMLAdESError>([&] { v111.SetEncoding(xpePER); }).first, 726278);

  test::XAdESOut out(kNS132);
  TElXMLEncapsulatedPKIData v132(XAdES_v1_3_2);
  v132.SetEncoding(xpePER);
  v132.SetData(ByteArray{1, 2, 3});
  TElXMLDOMElement* e = out.Keep(v132.SaveToXML(out.Doc()));
  // The encoding URI is built on the 1.2.2 namespace although the object is a 1.3.2 one. Deriving
  // it from the object's own namespace would break this.
  EXPECT_EQ(e->GetAttribute("Encoding"), kNS122 + "PER");
  TElXMLEncapsulatedPKIData back(XAdES_v1_3_2);
  back.LoadFromXML(e);
  EXPECT_EQ(back.GetEncoding(), xpePER);
  EXPECT_EQ(back.GetData(), (ByteArray{1, 2, 3}));
  v132.SetEncoding(9);
  EXPECT_EQ(test::ErrorOf<EElXMLAdESError>([&] { v132.SaveToXML(out.Doc()); }).first, 726277);

  auto doc = test::XAdESDoc(kNS132, "<x:EncapsulatedPKIData Encoding=\"urn:unknown\">AQID</x:EncapsulatedPKIData>"
                                    "<x:EncapsulatedPKIData>AQ<x:C/>ID</x:EncapsulatedPKIData>");
  // The object still holds PER from the load before, so reading DER here shows that an unknown
  // encoding URI resets it to DER and is not reported.
  back.LoadFromXML(test::Body(*doc));
  EXPECT_EQ(back.GetEncoding(), xpeDER);
  // The two elements are written without white space between them, so the next sibling is the
  // second element and not a text node, which the cast relies on.
  auto* second = static_cast<TElXMLDOMElement*>(test::Body(*doc)->GetNextSibling());
  // A child element inside the base64 text is refused. The exception is awaited as EElXMLError
  // here, not as EElXMLAdESError like the others in this test.
  EXPECT_EQ(test::ErrorOf<EElXMLError>([&] { back.LoadFromXML(second); }).first, 725009);
}

// In 1.1.1 the digest children belong to the XAdES namespace, in 1.3.2 to the XML signature one.
// Unlike EncapsulatedPKIData, DigestValue tolerates a child element: the text on both sides of it
// joins to "AQI=", which decodes to the bytes 1 and 2.
TEST(XAdESIdentifiers, DigestChildrenNamespaceByVersion) {
  const std::string xadesChildren = "<x:D><x:DigestMethod Algorithm=\"urn:m\"/><x:DigestValue>AQ<x:E/>I=</x:DigestValue></x:D>";
  const std::string dsChildren = "<x:D><ds:DigestMethod Algorithm=\"urn:m\"/><ds:DigestValue>AQ<ds:E/>I=</ds:DigestValue></x:D>";
  struct Case {
    TSBXAdESVersion v;
    std::string ns, body, method;
  } cases[] = {{XAdES_v1_1_1, kNS111, xadesChildren, "urn:m"}, {XAdES_v1_3_2, kNS132, xadesChildren, ""},
               {XAdES_v1_3_2, kNS132, dsChildren, "urn:m"}};
  for (const Case& c : cases) {
    auto doc = test::XAdESDoc(c.ns, c.body);
    TElXMLDigestAlgAndValue d(c.v, "D");
    d.LoadFromXML(test::Body(*doc));
    EXPECT_EQ(d.GetDigestMethod(), c.method) << c.body;
    EXPECT_EQ(d.GetDigestValue(), c.method.empty() ? ByteArray() : ByteArray({1, 2})) << c.body;
  }
}

// In 1.1.1 an Include is taken as a HashDataInfo. Both land in one list in document order, with
// the reference read from "URI" or "uri", and the save writes both as HashDataInfo with "uri" and
// an empty Transforms element.
TEST(XAdESTimestamps, HashDataInfoAndIncludeIn111) {
  auto doc = test::XAdESDoc(kNS111, "<x:TimeStamp><x:Include URI=\"#a\"/><x:HashDataInfo uri=\"#b\"/></x:TimeStamp>");
  TElXMLTimestamp ts(XAdES_v1_1_1);
  ts.LoadFromXML(test::Body(*doc));
  ASSERT_EQ(ts.GetHashDataInfos().GetCount(), 2);
  EXPECT_EQ(ts.GetHashDataInfos().GetItem(0)->GetURI(), "#a");
  EXPECT_EQ(ts.GetHashDataInfos().GetItem(1)->GetURI(), "#b");
  EXPECT_FALSE(ts.HasEncapsulatedTimeStamp());
  test::XAdESOut out(kNS111);
  EXPECT_EQ(out.Saved(ts.SaveToXML(out.Doc())),
            "<x:TimeStamp xmlns:x=\"" + kNS111 + "\"><x:HashDataInfo uri=\"#a\"><x:Transforms></x:Transforms>"
            "</x:HashDataInfo><x:HashDataInfo uri=\"#b\"><x:Transforms></x:Transforms></x:HashDataInfo></x:TimeStamp>");
  // The expected 0 differs from the -1 that goes with successful loads in the first test, so
  // assigning a time-stamp to itself must raise an error, one that carries code 0.
  EXPECT_EQ(test::ErrorOf<EElXMLAdESError>([&] { ts.Assign(ts); }).first, 0);
}

// With no CanonicalizationMethod element in the input the object reports xcmCanon, and the save
// spells that default out. Setting xcmNone is the way to leave the element out.
TEST(XAdESTimestamps, CanonicalizationMethodDefaultAndNone) {
  // The input is loose on purpose: a lower-case "uri" and the value " TRUE" both have to be
  // understood, and the save below writes them back as "URI" and "true".
  auto doc = test::XAdESDoc(kNS132, "<x:SignatureTimeStamp><x:Include uri=\"#s\" referencedData=\" TRUE\"/>"
                                    "<x:EncapsulatedTimeStamp>AQ==</x:EncapsulatedTimeStamp>"
                                    "<x:EncapsulatedTimeStamp>Ag==</x:EncapsulatedTimeStamp></x:SignatureTimeStamp>");
  TElXMLGenericTimestamp ts(XAdES_v1_3_2, "SignatureTimeStamp");
  ts.LoadFromXML(test::Body(*doc));
  EXPECT_EQ(ts.GetCanonicalizationMethod(), xcmCanon);
  ASSERT_EQ(ts.GetIncludes().GetCount(), 1);
  EXPECT_TRUE(ts.GetIncludes().GetItem(0)->GetReferencedData());
  EXPECT_EQ(ts.GetIncludes().GetItem(0)->GetURI(), "#s");
  ASSERT_EQ(ts.GetEncapsulatedTimeStamps().GetCount(), 2);
  EXPECT_EQ(ts.GetEncapsulatedTimeStamps().GetItem(1)->GetData(), ByteArray{2});
  // This third token has no data. The expected text below still ends after two tokens, although
  // the list now counts three.
  ts.GetEncapsulatedTimeStamps().Add(std::make_unique<TElXMLEncapsulatedPKIData>(XAdES_v1_3_2));  // dropped

  test::XAdESOut out(kNS132);
  const std::string head = "<x:SignatureTimeStamp xmlns:x=\"" + kNS132 + "\"><x:Include URI=\"#s\" referencedData=\"true\">"
                           "</x:Include>";
  // The tokens were read without an Encoding attribute, yet they are saved with the DER one, so a
  // load and save does not reproduce this input byte for byte.
  const std::string tokens = "<x:EncapsulatedTimeStamp Encoding=\"" + kNS122 + "DER\">AQ==</x:EncapsulatedTimeStamp>"
                             "<x:EncapsulatedTimeStamp Encoding=\"" + kNS122 + "DER\">Ag==</x:EncapsulatedTimeStamp>"
                             "</x:SignatureTimeStamp>";
  EXPECT_EQ(out.Saved(ts.SaveToXML(out.Doc())),
            head + "<ds:CanonicalizationMethod xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" "
                   "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"></ds:CanonicalizationMethod>" + tokens);
  ts.SetCanonicalizationMethod(xcmNone);
  EXPECT_EQ(out.Saved(ts.SaveToXML(out.Doc())), head + tokens);
}

TEST(XAdESTimestamps, AddFromElementPicksShapeAndNamespace) {
  auto doc = test::ParseXAdESText("<R xmlns:x=\"" + kNS132 + "\" xmlns:y=\"" + kNS141 + "\"><y:ArchiveTimeStamp/>"
                                  "<x:ArchiveTimeStamp/></R>");
  TElXMLDOMElement* a141 = test::Body(*doc);
  auto* a132 = static_cast<TElXMLDOMElement*>(a141->GetNextSibling());
  TElXMLGenericTimestampList list;
  list.AddFromElement(a141, XAdES_v1_4_1, "ArchiveTimeStamp");
  list.AddFromElement(a132, XAdES_v1_3_2, "ArchiveTimeStamp");
  ASSERT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.GetItem(0)->GetNamespaceURI(), kNS141);
  EXPECT_EQ(list.GetItem(1)->GetNamespaceURI(), kNS132);
  // The element is an ArchiveTimeStamp, so asking for another name fails in the load with 725009.
  // The next call has the right name but an unknown version, which gives 726274.
  EXPECT_EQ(test::ErrorOf<EElXMLAdESError>([&] { list.AddFromElement(a141, XAdES_v1_4_1, "SignatureTimeStamp"); }).first,
            725009);
  EXPECT_EQ(test::ErrorOf<EElXMLAdESError>([&] { list.AddFromElement(a141, TSBXAdESVersion(4), "ArchiveTimeStamp"); })
                .first,
            726274);
  // Neither failed call leaves an entry behind.
  EXPECT_EQ(list.GetCount(), 2);

  TElXMLTimestampList v111;
  auto d111 = test::XAdESDoc(kNS111, "<x:SignatureTimeStamp/>");
  v111.AddFromElement(test::Body(*d111), XAdES_v1_1_1, "SignatureTimeStamp");
  // The casts check the concrete class, since the version also selects the shape: 1.1.1 yields
  // TElXMLTimestamp and 1.2.2 yields TElXMLTimestamp_v1_2_2.
  EXPECT_NE(dynamic_cast<TElXMLTimestamp*>(v111.GetItem(0)), nullptr);
  TElXMLTimestampList_v1_2_2 v122;
  auto d122 = test::XAdESDoc(kNS122, "<x:SignatureTimeStamp/>");
  v122.AddFromElement(test::Body(*d122), XAdES_v1_2_2, "SignatureTimeStamp");
  EXPECT_NE(dynamic_cast<TElXMLTimestamp_v1_2_2*>(v122.GetItem(0)), nullptr);
}

// The attribute has three states: absent while there is no target, "false" once the target is a
// ds:Reference, and "true" after SetReferencedData(true).
TEST(XAdESTimestamps, IncludeReferencedDataAttribute) {
  TElXMLInclude inc(XAdES_v1_3_2);
  inc.SetURI("#r");
  test::XAdESOut out(kNS132);
  EXPECT_FALSE(out.Keep(inc.SaveToXML(out.Doc()))->HasAttribute("referencedData"));
  auto doc = test::ParseXAdESText("<ds:Reference xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"/>");
  inc.SetTargetNode(doc->GetDocumentElement());
  EXPECT_EQ(out.Keep(inc.SaveToXML(out.Doc()))->GetAttribute("referencedData"), "false");
  inc.SetReferencedData(true);
  EXPECT_EQ(out.Keep(inc.SaveToXML(out.Doc()))->GetAttribute("referencedData"), "true");
}

TEST(XAdESTimestamps, EncapsulatedTokenKeepsTheTokenBytes) {
  auto doc = std::make_unique<TElXMLDOMDocument>();
  doc->LoadFromBytes(test::ReadXAdESFile("xades_v132.xml"));
  TElXMLDOMElement* st = nullptr;
  // The scan looks at direct children of the root and does not stop at a match, so with several
  // the last one is used.
  for (TElXMLDOMNode* n = doc->GetDocumentElement()->GetFirstChild(); n; n = n->GetNextSibling())
    if (n->GetLocalName() == "SignatureTimeStamp") st = static_cast<TElXMLDOMElement*>(n);
  ASSERT_NE(st, nullptr);
  TElXMLGenericTimestampList list;
  list.AddFromElement(st, XAdES_v1_3_2, "SignatureTimeStamp");
  TElXMLGenericTimestamp* ts = list.GetItem(0);
  ASSERT_EQ(ts->GetEncapsulatedTimeStamps().GetCount(), 2);
  EXPECT_EQ(ts->GetId(), "ts-1");
  EXPECT_EQ(ts->GetCanonicalizationMethod(), xcmExclCanon);
  test::XAdESOut out(kNS132);
  TElXMLDOMElement* saved = out.Keep(ts->SaveToXML(out.Doc()));
  TElXMLEncapsulatedPKIDataList back;
  for (TElXMLDOMNode* n = saved->GetFirstChild(); n; n = n->GetNextSibling())
    if (n->GetLocalName() == "EncapsulatedTimeStamp") {
      // The name must be given, because the load compares it with the element's name and the
      // tokens are not called EncapsulatedPKIData.
      auto t = std::make_unique<TElXMLEncapsulatedPKIData>(XAdES_v1_3_2, "EncapsulatedTimeStamp");
      t->LoadFromXML(static_cast<TElXMLDOMElement*>(n));
      back.Add(std::move(t));
    }
  ASSERT_EQ(back.GetCount(), 2);
  // Comparing with the token files proves the bytes survive a load, a save and a second load.
  EXPECT_EQ(back.GetItem(0)->GetData(), test::ReadXAdESFile("token1.tst"));
  EXPECT_EQ(back.GetItem(1)->GetData(), test::ReadXAdESFile("token2.tst"));
  EXPECT_EQ(back.GetItem(1)->GetId(), "tst-2");

  TElXMLEncapsulatedPKIDataList v111;
  // Assign with a version rebuilds the items for that version: the namespace changes, the element
  // name stays.
  v111.Assign(back, XAdES_v1_1_1);
  EXPECT_EQ(v111.GetItem(0)->GetNamespaceURI(), kNS111);
  EXPECT_EQ(v111.GetItem(0)->GetElementName(), "EncapsulatedTimeStamp");
}

}  // namespace
}  // namespace ovik
