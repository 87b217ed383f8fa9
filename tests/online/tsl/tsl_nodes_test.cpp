// Trusted-list nodes: load / save contract, versions, lists and value nodes.
#include <gtest/gtest.h>

#include "online/tsl/tsl_scheme.h"
#include "pki/x509/certificate.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/xml_keyinfo_data.h"

namespace ovik {
namespace {

// The namespace belongs to the format version: nodes read as tfvVersion5 must be in kV2, nodes
// read as tfvVersion1 in kV1.
const std::string kV2 = "http://uri.etsi.org/02231/v2#";
const std::string kV1 = "http://uri.etsi.org/02231/v1.1.1#";

// Keeps the parsed document alive for as long as a test uses elements from it; the pointers from
// Root are valid only while the Doc exists.
struct Doc {
  explicit Doc(const std::string& xml) {
    doc.LoadFromBytes(ByteSpan(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()));
  }
  TElXMLDOMElement* Root() { return doc.GetDocumentElement(); }
  TElXMLDOMDocument doc;
};

// Declares the prefixes t and a around the snippet. The tests take the first child of the root and
// cast it to an element, so inner must begin with a tag: leading white space would put a text node
// there.
std::string Wrap(const std::string& inner, const std::string& ns = kV2) {
  return "<t:X xmlns:t=\"" + ns + "\" xmlns:a=\"http://uri.etsi.org/02231/v2/additionaltypes#\">" + inner + "</t:X>";
}

// The outer XML of a node saved into a fresh document.
std::string Saved(TElTSLNode& node, TSBTSLFormatVersion version) {
  TElXMLDOMDocument out;
  TElXMLDOMElement* e = node.SaveToXMLWithVersion(&out, nullptr, version);
  // The saved element comes back unattached and has to be put into the document before that can be
  // written out.
  out.AppendChild(e);
  ByteArray b = out.SaveToBytes();
  std::string s(b.begin(), b.end());
  // Cuts off the XML declaration by starting at the first "<" after "?>". If there were no
  // declaration, find would give npos and substr would throw.
  return s.substr(s.find('<', s.find("?>")));
}

TEST(TSLNodes, ElementNameAndNamespaceAreCheckedExactly) {
  Doc v1(Wrap("<t:SchemeInformation/>", kV1));
  TElTSLSchemeInformation si;
  // The exception is caught by hand because both its code and its text are compared, which
  // EXPECT_THROW cannot do.
  try {
    si.LoadFromXMLEx(static_cast<TElXMLDOMElement*>(v1.Root()->GetFirstChild()), tfvVersion5);
    FAIL();
  } catch (const EElTSLXMLError& e) {
    EXPECT_EQ(e.GetCode(), STSLInvalidXMLElementCode);
    EXPECT_STREQ(e.what(), "Invalid XML element: expected tsl_v2:SchemeInformation element");
  }
  // The very element refused above loads once the version asked for matches its namespace.
  si.LoadFromXMLEx(static_cast<TElXMLDOMElement*>(v1.Root()->GetFirstChild()), tfvVersion1);
  EXPECT_EQ(si.GetVersion(), tfvVersion1);
  // A text child found case-blind is read; a node child so found fails its own check.
  Doc lower(Wrap("<t:SchemeInformation><t:tsltype>T</t:tsltype></t:SchemeInformation>"));
  si.LoadFromXMLEx(static_cast<TElXMLDOMElement*>(lower.Root()->GetFirstChild()), tfvVersion5);
  EXPECT_EQ(si.TSLType, "T");
  Doc lowerNode(Wrap("<t:SchemeInformation><t:schemeoperatorname/></t:SchemeInformation>"));
  EXPECT_THROW(si.LoadFromXMLEx(static_cast<TElXMLDOMElement*>(lowerNode.Root()->GetFirstChild()), tfvVersion5),
               EElTSLXMLError);
  // A null element or a null document is reported as a TSL error and is not dereferenced.
  EXPECT_THROW(si.LoadFromXMLEx(nullptr, tfvVersion5), EElTSLXMLError);
  EXPECT_THROW(si.SaveToXMLEx(nullptr, nullptr), EElTSLXMLError);
}

TEST(TSLNodes, ListItemInAnotherNamespaceFailsKeepingEarlierItems) {
  Doc d(Wrap("<t:SchemeName><t:Name xml:lang=\"en\">A\tB\nC</t:Name><o:Name xmlns:o=\"urn:other\">x</o:Name>"
             "</t:SchemeName>"));
  TElTSLInternationalNames names("SchemeName");
  // Loading is not all or nothing: the first name is stored before the second one, in a foreign
  // namespace, throws, so the list is left with one item.
  EXPECT_THROW(names.LoadFromXMLEx(static_cast<TElXMLDOMElement*>(d.Root()->GetFirstChild()), tfvVersion5),
               EElTSLXMLError);
  ASSERT_EQ(names.GetCount(), 1);
  // The tab and the line break inside the name are each turned into a space.
  EXPECT_EQ(names.GetItem(0)->GetValue(), "A B C");
  EXPECT_EQ(names.GetItem(0)->GetLanguage(), "en");
  // With one item only index 0 is valid, so -1 and 1 test both sides of the range; the message
  // repeats the bad index.
  for (int32_t bad : {-1, 1}) {
    try {
      names.GetItem(bad);
      FAIL();
    } catch (const EElTSLError& e) {
      EXPECT_EQ(e.GetCode(), STSLIndexOutOfBoundsCode);
      EXPECT_EQ(std::string(e.what()), "Index out of bounds (" + std::to_string(bad) + ").");
    }
  }
}

TEST(TSLNodes, SchemeInformationDefaultsAndStrictIntegers) {
  TElTSLSchemeInformation si;
  // A node nobody has filled in still writes its required fields: version 3, sequence number 1 and
  // period 0. The empty territory is left out.
  std::string s = Saved(si, tfvVersion5);
  EXPECT_NE(s.find("<TSLVersionIdentifier>3<"), std::string::npos) << s;
  EXPECT_NE(s.find("<TSLSequenceNumber>1<"), std::string::npos);
  EXPECT_NE(s.find("<HistoricalInformationPeriod>0<"), std::string::npos);
  EXPECT_EQ(s.find("SchemeTerritory"), std::string::npos);
  // A missing next update is written as a closed tag, a missing issue date as an empty pair of
  // tags.
  EXPECT_NE(s.find("NextUpdate/>"), std::string::npos);
  EXPECT_NE(s.find("<ListIssueDateTime></ListIssueDateTime>"), std::string::npos);
  EXPECT_NE(s.find(kV2), std::string::npos);

  // An integer element that is present but empty is a conversion error. One that is absent, as in
  // the next document, leaves the default in place.
  Doc empty(Wrap("<t:SchemeInformation><t:TSLSequenceNumber/></t:SchemeInformation>"));
  EXPECT_THROW(si.LoadFromXMLEx(static_cast<TElXMLDOMElement*>(empty.Root()->GetFirstChild()), tfvVersion5),
               EConvertError);
  Doc none(Wrap("<t:SchemeInformation/>"));
  si.LoadFromXMLEx(static_cast<TElXMLDOMElement*>(none.Root()->GetFirstChild()), tfvVersion5);
  EXPECT_EQ(si.TSLSequenceNumber, 1);
  EXPECT_EQ(si.TSLVersionIdentifier, 3);
}

TEST(TSLNodes, NextUpdateByVersion) {
  Doc closed(Wrap("<t:NextUpdate/>"));
  TElTSLNextUpdate nu;
  // A closed element is valid input and means that no next update is announced.
  nu.LoadFromXMLEx(static_cast<TElXMLDOMElement*>(closed.Root()->GetFirstChild()), tfvVersion5);
  EXPECT_TRUE(nu.IsEmpty());
  Doc v1(Wrap("<t:NextUpdate>2030-01-02T03:04:05Z</t:NextUpdate>", kV1));
  nu.LoadFromXMLEx(static_cast<TElXMLDOMElement*>(v1.Root()->GetFirstChild()), tfvVersion1);
  EXPECT_EQ(TSLFormatDateTime(nu.DateTime), "2030-01-02T03:04:05Z");
  // Version 1 holds the date as the direct text of the element, while version 5 puts it into a
  // dateTime child. The value is kept once and shaped only on saving.
  EXPECT_NE(Saved(nu, tfvVersion1).find(">2030-01-02T03:04:05Z</"), std::string::npos);
  EXPECT_NE(Saved(nu, tfvVersion5).find("dateTime>2030-01-02T03:04:05Z</"), std::string::npos);
}

TEST(TSLNodes, WritingByVersion) {
  // Languages of addresses and community rules go from version 4 on;
  // supply-point types only with version 5.
  Doc d(Wrap("<t:ElectronicAddress><t:URI xml:lang=\"en\">mailto:a</t:URI><t:URI>http://b</t:URI>"
             "</t:ElectronicAddress>"));
  TElTSLElectronicAddress ea;
  ea.LoadFromXMLEx(static_cast<TElXMLDOMElement*>(d.Root()->GetFirstChild()), tfvVersion5);
  // An address without xml:lang loads with an empty language, and version 5 then writes that out
  // as an empty attribute.
  EXPECT_EQ(ea.GetItem(1)->GetLanguage(), "");
  // One loaded node is saved under two versions, so the difference in the output comes from the
  // version alone.
  std::string v3 = Saved(ea, tfvVersion3), v5 = Saved(ea, tfvVersion5);
  EXPECT_EQ(v3.find("xml:lang"), std::string::npos) << v3;
  EXPECT_NE(v5.find("xml:lang=\"en\""), std::string::npos);
  EXPECT_NE(v5.find("xml:lang=\"\""), std::string::npos) << v5;

  TElTSLSchemeTypeCommunityRules rules;
  auto u = std::make_unique<TElTSLMultiLangURI>();
  u->SetURI("http://rules");
  u->SetLanguage("de");
  // The list takes ownership, so u is empty after this call and the URI and language must be set
  // before it.
  rules.Add(std::move(u));
  // Versions 3 and 4 are tested next to each other to pin the exact step at which the language
  // appears.
  EXPECT_EQ(Saved(rules, tfvVersion3).find("xml:lang"), std::string::npos);
  EXPECT_NE(Saved(rules, tfvVersion4).find("xml:lang=\"de\""), std::string::npos);

  TElTSLServiceSupplyPoints sp;
  sp.Add("http://ssp", "http://type");
  // An empty type is not written at all, even by version 5, unlike an empty language, which gives
  // an empty attribute.
  sp.Add("http://plain", "");
  EXPECT_EQ(Saved(sp, tfvVersion4).find("type="), std::string::npos);
  std::string s5 = Saved(sp, tfvVersion5);
  EXPECT_NE(s5.find("type=\"http://type\""), std::string::npos);
  EXPECT_EQ(s5.find("type=\"\""), std::string::npos);
  // Version 6 writes what version 5 writes.
  EXPECT_EQ(Saved(sp, tfvVersion6), s5);
  EXPECT_EQ(Saved(ea, tfvVersion6), v5);
}

TEST(TSLNodes, WriteOrderAndOptionalChildren) {
  TElTSLPostalAddress pa;
  // Street, locality and country are required and are written even when empty; postal code and
  // province are optional and left out.
  std::string s = Saved(pa, tfvVersion5);
  EXPECT_NE(s.find("<StreetAddress></StreetAddress>"), std::string::npos);
  EXPECT_NE(s.find("<Locality></Locality>"), std::string::npos);
  EXPECT_NE(s.find("<CountryName></CountryName>"), std::string::npos);
  EXPECT_EQ(s.find("PostalCode"), std::string::npos);
  EXPECT_EQ(s.find("StateOrProvince"), std::string::npos);

  // The notice stands before the policy in the input but is saved after it: the order written is
  // fixed and does not follow the order read.
  Doc notice(Wrap("<t:PolicyOrLegalNotice><t:TSLLegalNotice xml:lang=\"en\">a\tb</t:TSLLegalNotice>"
                  "<t:TSLPolicy xml:lang=\"en\">http://p</t:TSLPolicy></t:PolicyOrLegalNotice>"));
  TElTSLPolicyOrLegalNotice pn;
  pn.LoadFromXMLEx(static_cast<TElXMLDOMElement*>(notice.Root()->GetFirstChild()), tfvVersion5);
  // Legal notices keep their tab, whereas the names tested above have theirs replaced by a space.
  EXPECT_EQ(pn.LegalNotices.GetItem(0)->GetValue(), "a\tb");
  s = Saved(pn, tfvVersion5);
  EXPECT_LT(s.find("TSLPolicy"), s.find("TSLLegalNotice"));

  TElTSLTSPService svc;
  s = Saved(svc, tfvVersion5);
  // An empty history is left out, while a provider without services still writes a closed
  // TSPServices below.
  EXPECT_EQ(s.find("ServiceHistory"), std::string::npos);
  EXPECT_NE(s.find("<StatusStartingTime></StatusStartingTime>"), std::string::npos);
  TElTSLTSPType tsp;
  EXPECT_NE(Saved(tsp, tfvVersion5).find("TSPServices/>"), std::string::npos);
}

TEST(TSLNodes, ExtensionsAndOpenContent) {
  // "TRUE" and "1" count as critical, and anything else, such as "yes" or an empty value, as not
  // critical. Saving writes the plain form, so "1" comes back as "true".
  struct Case {
    const char* attr;
    bool critical;
  } cases[] = {{"TRUE", true}, {"1", true}, {"yes", false}, {"", false}};
  for (const Case& c : cases) {
    Doc d(Wrap(std::string("<t:Extension Critical=\"") + c.attr + "\">text only</t:Extension>"));
    TElTSLExtension ext;
    ext.LoadFromXMLEx(static_cast<TElXMLDOMElement*>(d.Root()->GetFirstChild()), tfvVersion5);
    EXPECT_EQ(ext.GetCritical(), c.critical) << c.attr;
    // Bare text without any child element is enough to make an extension non-empty, and it must
    // survive saving.
    EXPECT_FALSE(ext.IsEmpty());
    std::string s = Saved(ext, tfvVersion5);
    EXPECT_NE(s.find(std::string("Critical=\"") + (c.critical ? "true" : "false") + "\""), std::string::npos) << s;
    EXPECT_NE(s.find(">text only<"),
              std::string::npos)
        << s;
  }
  Doc e(Wrap("<t:Extension/>"));
  TElTSLExtension ext;
  ext.LoadFromXMLEx(static_cast<TElXMLDOMElement*>(e.Root()->GetFirstChild()), tfvVersion5);
  EXPECT_TRUE(ext.IsEmpty());

  // Copied content outlives its document and answers the pointer lookups.
  TElTSLAdditionalInformation info;
  {
    // The document is destroyed at the end of this block, so the lookups after it can only work on
    // content that info holds itself.
    Doc d(Wrap("<t:AdditionalInformation><t:OtherInformation><t:SchemeTerritory>CZ</t:SchemeTerritory>"
               "</t:OtherInformation><t:OtherInformation><t:MimeType>wrong/ns</t:MimeType></t:OtherInformation>"
               "<t:OtherInformation><a:MimeType>application/pdf</a:MimeType></t:OtherInformation>"
               "</t:AdditionalInformation>"));
    info.LoadFromXMLEx(static_cast<TElXMLDOMElement*>(d.Root()->GetFirstChild()), tfvVersion5);
  }
  EXPECT_EQ(info.GetSchemeTerritory(), "CZ");
  // The first MimeType is in the list's own namespace and is passed over; only the one in the
  // additional types namespace, in the third entry, is taken.
  EXPECT_EQ(info.GetMimeType(), "application/pdf");
  std::string s = Saved(info, tfvVersion5);
  EXPECT_NE(s.find("application/pdf"), std::string::npos);
}

TEST(TSLNodes, AssignChecksTheClassAndCopiesDeeply) {
  TElTSLMultiLangString str("Name");
  str.SetValue("keep");
  TElTSLMultiLangURI uri;
  try {
    // The class is checked before anything is copied, so a refused Assign leaves the old value
    // "keep" in place.
    str.Assign(&uri);
    FAIL();
  } catch (const EElTSLError& e) {
    EXPECT_EQ(e.GetCode(), STSLInvalidTypeCastCode);
    EXPECT_STREQ(e.what(), "Invalid type cast");
  }
  EXPECT_EQ(str.GetValue(), "keep");
  TElTSLServiceHistoryInstance history;
  TElTSLTSPServiceInformation current;
  // History entries and current service information are not interchangeable, in either direction.
  EXPECT_THROW(history.Assign(&current), EElTSLError);
  EXPECT_THROW(current.Assign(&history), EElTSLError);

  TElTSLInternationalNames a("SchemeName"), b("Other");
  Doc d(Wrap("<t:SchemeName><t:Name xml:lang=\"cs\">Jmeno</t:Name></t:SchemeName>"));
  a.LoadFromXMLEx(static_cast<TElXMLDOMElement*>(d.Root()->GetFirstChild()), tfvVersion5);
  b.Assign(&a);
  // Clearing the source after the copy shows that the items were duplicated: b still has its one
  // name.
  a.Clear();
  ASSERT_EQ(b.GetCount(), 1);
  // The element name is copied too: b was made as "Other" and now saves as "SchemeName".
  EXPECT_EQ(b.GetElementName(), "SchemeName");
  EXPECT_EQ(b.GetItem(0)->GetValue(), "Jmeno");
  EXPECT_EQ(b.GetItem(0)->GetElementName(), "Name");
  // The copy has no link to the DOM element the source was loaded from, so it does not depend on
  // that document.
  EXPECT_EQ(b.GetElement(), nullptr);

  // A node assigned from itself keeps its content.
  TElTSLServiceSupplyPoints sp;
  sp.Add("http://ssp", "t");
  // An Assign that cleared the target before copying would lose the item here, as source and
  // target are the same object.
  sp.Assign(&sp);
  EXPECT_EQ(sp.GetCount(), 1);
  Doc ext(Wrap("<t:Extension>x</t:Extension>"));
  TElTSLExtension e;
  e.LoadFromXMLEx(static_cast<TElXMLDOMElement*>(ext.Root()->GetFirstChild()), tfvVersion5);
  e.Assign(&e);
  EXPECT_FALSE(e.IsEmpty());
}

// The copy owns its key value: freeing the source leaves it readable
// (run under AddressSanitizer this reads freed memory when shared).
TEST(TSLNodes, AssignCopiesTheKeyValue) {
  // The exponent text "AQAB" is base64 for the bytes 1, 0, 1, which are compared after the source
  // is gone.
  const char* kv =
      "<t:DigitalId><ds:KeyValue xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:RSAKeyValue>"
      "<ds:Modulus>AQAB3w==</ds:Modulus><ds:Exponent>AQAB</ds:Exponent></ds:RSAKeyValue></ds:KeyValue>"
      "</t:DigitalId>";
  TElTSLDigitalIdentity target;
  {
    Doc d(Wrap(kv));
    auto source = std::make_unique<TElTSLDigitalIdentity>();
    source->LoadFromXMLEx(static_cast<TElXMLDOMElement*>(d.Root()->GetFirstChild()), tfvVersion5);
    ASSERT_NE(source->GetKeyValue(), nullptr);
    target.Assign(source.get());
    // Different pointers show that the key object was duplicated. With a shared one, the target
    // would be left dangling when the source and its document go at the end of this block.
    EXPECT_NE(target.GetKeyValue(), source->GetKeyValue());
  }
  // GetKeyValue returns a general key type, so the cast also checks that the copy kept its RSA
  // class.
  auto* rsa = dynamic_cast<TElXMLKeyInfoRSAData*>(target.GetKeyValue());
  ASSERT_NE(rsa, nullptr);
  EXPECT_EQ(rsa->GetExponent(), (ByteArray{1, 0, 1}));
  std::string saved = Saved(target, tfvVersion5);
  EXPECT_NE(saved.find("Exponent>AQAB</"), std::string::npos) << saved;
}

TEST(TSLNodes, DigitalIdentityWithoutCertificate) {
  Doc d(Wrap("<t:DigitalId><t:X509SubjectName>CN=x</t:X509SubjectName></t:DigitalId>"));
  TElTSLDigitalIdentity id;
  id.LoadFromXMLEx(static_cast<TElXMLDOMElement*>(d.Root()->GetFirstChild()), tfvVersion5);
  // A subject name alone makes the identity non-empty, but without a certificate both comparisons
  // below answer false and do not throw.
  EXPECT_FALSE(id.IsEmpty());
  EXPECT_EQ(id.GetCertificate(), nullptr);
  TElX509Certificate any;
  EXPECT_FALSE(id.MatchesCertificate(&any));
  EXPECT_FALSE(id.IsIssuerOf(&any));
  // Loading accepts text that is not a certificate; the failure comes only when GetCertificate
  // parses it. MatchesCertificate turns the same failure into false, so one bad identity does not
  // abort a search through a list.
  Doc bad(Wrap("<t:DigitalId><t:X509Certificate>AAAA</t:X509Certificate></t:DigitalId>"));
  id.LoadFromXMLEx(static_cast<TElXMLDOMElement*>(bad.Root()->GetFirstChild()), tfvVersion5);
  EXPECT_ANY_THROW(id.GetCertificate());
  EXPECT_FALSE(id.MatchesCertificate(&any));
}

TEST(TSLNodes, ContainerListsHaveNoXMLOfTheirOwn) {
  TElXMLDOMDocument doc;
  TElTSLMultiLangStringList strings;
  TElTSLAnyTypeList any;
  // The two lists are of different classes, so the element type is spelled out to treat both as
  // their common base.
  for (TElTSLNode* n : std::initializer_list<TElTSLNode*>{&strings, &any}) {
    try {
      // These lists are saved by the nodes that contain them; saving one directly is refused with
      // its own error code.
      n->SaveToXMLEx(&doc, nullptr);
      FAIL();
    } catch (const EElTSLError& e) {
      EXPECT_EQ(e.GetCode(), STSLNotImplementedCode);
    }
  }
  // Adding null is refused with -1 in place of an index, without an exception.
  EXPECT_EQ(strings.Add(nullptr), -1);
  EXPECT_EQ(any.Add(nullptr), -1);
}

}  // namespace
}  // namespace ovik
