// Document type definitions: entity values inside attribute values, the
// declared attribute types and the normalisation they call for, and the
// cost of large internal subsets.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "rtl/text.h"
#include "xml/core/xml_dom.h"
#include "xml/core/xml_dtd.h"

namespace ovik {
namespace xml_dtd_test {
namespace {

std::string LoadError(TElXMLDOMDocument& doc, const std::string& xml) {
  try {
    doc.LoadFromBytes(BytesOf(xml));
  } catch (const Exception& e) {
    return e.what();
  }
  return {};
}

// Value of attribute "v" of the document element of <!DOCTYPE a [subset]>.
struct ValueCase {
  const char* subset;
  const char* value;  // as written between the quotes
  const char* want;
};

void CheckValues(const ValueCase* cases, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const ValueCase& c = cases[i];
    std::string xml = std::string("<!DOCTYPE a [") + c.subset + "]><a v=\"" + c.value + "\"/>";
    TElXMLDOMDocument doc;
    ASSERT_EQ(LoadError(doc, xml), "") << xml;
    EXPECT_EQ(doc.GetDocumentElement()->GetAttribute("v"), c.want) << xml;
  }
}

// An entity reference in an attribute value stands for the entity's
// replacement text with its own references resolved in turn and its blanks
// made spaces; character references in an entity value were resolved when
// it was declared.
TEST(XmlDtd, EntityReferencesInAttributeValues) {
  const ValueCase cases[] = {
      {"<!ENTITY e 'x&amp;y'>", "&e;", "x&y"},
      {"<!ENTITY e 'x&#38;#38;y'>", "&e;", "x&y"},
      {"<!ENTITY e '&#38;#38;#38;'>", "&e;", "&#38;"},
      {"<!ENTITY e '&#38;#60;'>", "&e;", "<"},
      {"<!ENTITY e '&lt;&gt;&quot;&apos;'>", "&e;", "<>\"'"},
      {"<!ENTITY f '1&amp;2'><!ENTITY e '[&f;]'>", "&e;&e;", "[1&2][1&2]"},
      {"<!ENTITY e ''>", "x&e;y", "xy"},
      {"<!ENTITY e 'a&#9;b&#10;c&#13;d'>", "&e;", "a b c d"},
      {"<!ENTITY e 'a&#38;#9;b&#38;#xA;c'>", "&e;", "a\tb\nc"},
      {"<!ENTITY d '&#xD;'><!ENTITY a '&#xA;'><!ENTITY da '&#xD;&#xA;'>", "&d;&d;A&a;&#x20;&a;B&da;",
       "  A   B  "},
  };
  CheckValues(cases, std::size(cases));

  // Defaults declared with a reference take the same value.
  TElXMLDOMDocument doc;
  ASSERT_EQ(LoadError(doc, "<!DOCTYPE a [<!ENTITY e 'x&amp;y&#38;#33;'><!ATTLIST a d CDATA 'p&e;'>]><a/>"), "");
  ASSERT_EQ(doc.GetDocType()->GetAttributeDefaults().size(), 1u);
  EXPECT_EQ(doc.GetDocType()->GetAttributeDefaults()[0].DefaultValue, "px&y!");
  // A copy of the document resolves references through its own declarations.
  ASSERT_EQ(LoadError(doc, "<!DOCTYPE a [<!ENTITY e 'x&amp;y'><!ATTLIST a t ID #IMPLIED>]><a v='&e;' t=' i '/>"), "");
  std::unique_ptr<TElXMLDOMDocument> copy = doc.CloneDocument();
  doc.LoadFromBytes(BytesOf(std::string("<a/>")));
  EXPECT_EQ(copy->GetDocumentElement()->GetAttribute("v"), "x&y");
  TElXMLAttributeType t = xatCDATA;
  EXPECT_TRUE(copy->GetDocType()->GetAttributeType("a", "t", t));
  EXPECT_EQ(t, xatID);

  // A "<" that reaches an attribute value through entities, at any depth,
  // makes the document not well-formed.
  for (const char* bad : {"<!ENTITY e '&#60;'>", "<!ENTITY f '&#60;'><!ENTITY e 'x&f;'>"}) {
    TElXMLDOMDocument d;
    std::string xml = std::string("<!DOCTYPE a [") + bad + "]><a v='&e;'/>";
    EXPECT_NE(LoadError(d, xml).find("'<' not allowed in attribute value"), std::string::npos) << xml;
  }
}

// Values of attributes declared with a type other than CDATA lose leading
// and trailing spaces, and runs of spaces become one; the first declaration
// of an attribute is binding.
TEST(XmlDtd, TokenizedTypesNormaliseValues) {
  const ValueCase cases[] = {
      {"<!ATTLIST a v NMTOKENS #IMPLIED>", "  x \n  y\t", "x y"},
      {"<!ATTLIST a v ID #IMPLIED>", " i1 ", "i1"},
      {"<!ATTLIST a v (p|q) 'p'>", " q", "q"},
      {"<!ATTLIST a v NOTATION (n) #IMPLIED><!NOTATION n SYSTEM 'n'>", "n  ", "n"},
      {"<!ATTLIST a v NMTOKEN #IMPLIED>", "&#32;x&#x20;", "x"},
      {"<!ATTLIST a v NMTOKENS #IMPLIED>", "x&#9;&#9;y", "x\t\ty"},
      {"<!ENTITY s ' v '><!ATTLIST a v NMTOKENS #IMPLIED>", "&s;&s;", "v v"},
      {"<!ENTITY d '&#xD;'><!ENTITY a '&#xA;'><!ENTITY da '&#xD;&#xA;'><!ATTLIST a v NMTOKENS #IMPLIED>",
       "&d;&d;A&a;&#x20;&a;B&da;", "A B"},
      {"<!ATTLIST a v CDATA #IMPLIED>", " x  y ", " x  y "},
      {"<!ATTLIST b v NMTOKENS #IMPLIED>", " x  y ", " x  y "},
      {"<!ATTLIST a w NMTOKENS #IMPLIED>", " x  y ", " x  y "},
      {"<!ATTLIST a v CDATA #IMPLIED><!ATTLIST a v NMTOKENS #IMPLIED>", " x  y ", " x  y "},
      {"<!ATTLIST a v NMTOKENS #IMPLIED v CDATA #IMPLIED>", " x  y ", "x y"},
      // Declarations after a parameter entity that was not read are not used.
      {"<!ENTITY % ext SYSTEM 'ext.dtd'>%ext;<!ATTLIST a v NMTOKENS #IMPLIED>", " x  y ", " x  y "},
  };
  CheckValues(cases, std::size(cases));

  TElXMLDOMDocument doc;
  ASSERT_EQ(LoadError(doc, "<!DOCTYPE p:a [<!ATTLIST p:a p:v IDREFS #IMPLIED xmlns:p CDATA #FIXED 'urn:p'"
                           " d NMTOKENS ' 1  2 ' f CDATA #IMPLIED><!ATTLIST p:a f CDATA ' late '>]>"
                           "<p:a xmlns:p='urn:p' p:v=' r1   r2 &#13; '/>"),
            "");
  TElXMLDOMDocumentType* dt = doc.GetDocType();
  TElXMLAttributeType t = xatCDATA;
  EXPECT_TRUE(dt->GetAttributeType("p:a", "p:v", t));
  EXPECT_EQ(t, xatIDREFS);
  EXPECT_TRUE(dt->GetAttributeType("p:a", "d", t));
  EXPECT_EQ(t, xatNMTOKENS);
  EXPECT_FALSE(dt->GetAttributeType("p:a", "v", t));
  EXPECT_FALSE(dt->GetAttributeType("a", "p:v", t));
  // Defaults are normalised by their type; a later definition adds nothing.
  ASSERT_EQ(dt->GetAttributeDefaults().size(), 2u);
  EXPECT_EQ(dt->GetAttributeDefaults()[1].AttributeName, "d");
  EXPECT_EQ(dt->GetAttributeDefaults()[1].DefaultValue, "1 2");
  TElXMLDOMElement* a = doc.GetDocumentElement();
  EXPECT_EQ(a->GetAttributeNS("urn:p", "v"), "r1 r2 \r");
  // The normalised value is what is written back; its carriage return stays
  // a reference so that it reads back the same.
  std::string out = StringOf(doc.SaveToBytes());
  EXPECT_NE(out.find("p:v='r1 r2 &#xD;'"), std::string::npos) << out;
  TElXMLDOMDocument again;
  ASSERT_EQ(LoadError(again, out), "");
  EXPECT_EQ(again.GetDocumentElement()->GetAttributeNS("urn:p", "v"), "r1 r2 \r");
}

// Namespace declarations are normalised before they bind: two prefixes
// that name one namespace after normalisation make an attribute twice.
TEST(XmlDtd, NormalisedNamespaceDeclarationsBind) {
  const char* xml =
      "<!DOCTYPE foo [<!ATTLIST foo xmlns:a CDATA #IMPLIED xmlns:b NMTOKEN #IMPLIED>]>"
      "<foo xmlns:a='urn:xyzzy' xmlns:b=' urn:xyzzy '><bar a:attr='1' b:attr='2'/></foo>";
  TElXMLDOMDocument doc;
  EXPECT_NE(LoadError(doc, xml).find("duplicate attribute \"b:attr\""), std::string::npos);
  TElXMLDOMDocument ok;
  ASSERT_EQ(LoadError(ok, "<!DOCTYPE foo [<!ATTLIST foo xmlns NMTOKEN #IMPLIED>]><foo xmlns=' urn:d '><bar/></foo>"),
            "");
  EXPECT_EQ(ok.GetDocumentElement()->GetFirstChild()->GetNamespaceURI(), "urn:d");
}

// Processor time of this thread: other work on a busy machine does not
// count.
double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Internal subsets with many declarations and references load in linear
// time: growing the input fourfold must cost far less than the 16-fold of
// quadratic work. Both sizes are past the caches (the entity tables are
// looked up at random), so that both pay the same for memory; a small
// input that fits the caches would make even linear work look quadratic on
// a machine whose caches other processes share.
// The times are compared as a ratio, so that a slow or busy machine and
// sanitizer builds pass alike; the two sizes are timed in turn, best of
// three each, so that a burst of load on a shared machine touches both.
TEST(XmlDtdTiming, LargeSubsetsLoadInLinearTime) {
  auto make = [](int n) {
    std::string s = "<!DOCTYPE a [\n";
    for (int i = 0; i < n; i++) {
      std::string k = IntToStr(i);
      s += "<!ENTITY e" + k + " '" + k.back() + "'><!ENTITY % p" + k + " '<!ENTITY q" + k + " \"w\">'>" +
           "<!ATTLIST a x" + k + " CDATA 'd'>\n";
    }
    for (int i = 0; i < n; i += 8) s += "%p" + IntToStr(i) + ";";
    // References in content and in one attribute value.
    std::string content, value;
    for (int i = 0; i < n; i++) {
      int k = int((int64_t(i) * 7919) % n);
      content += "&e" + IntToStr(k) + ";";
      value += "&e" + IntToStr(n - 1 - k) + ";";
    }
    return s + "]><a v='" + value + "'>" + content + "</a>";
  };
  auto load = [](int n, const std::string& xml) {
    TElXMLDOMDocument doc;
    double t0 = ThreadSeconds();
    doc.LoadFromBytes(BytesOf(xml));
    double t = ThreadSeconds() - t0;
    EXPECT_EQ(doc.GetDocType()->GetEntityValues().size(), size_t(n + n / 8));
    return t;
  };
  // Keep freed memory in the process, so that every run after the first
  // reuses it: page faults, slow on a loaded machine, then weigh on
  // neither size.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const int kSmall = 30000, kLarge = 120000;
  const double kRatio = 11.0;
  std::string smallXml = make(kSmall), largeXml = make(kLarge);
  double small = 1e9, large = 1e9;
  for (int run = 0; run < 3; run++) {
    small = std::min(small, load(kSmall, smallXml));
    large = std::min(large, load(kLarge, largeXml));
    // Quadratic work shows at once; no need to wait for more runs.
    if (large > 4 * kRatio * small) break;
  }
  EXPECT_LT(large / small, kRatio) << "30,000 declarations: " << small << " s, 120,000: " << large << " s";
  std::printf("internal subsets: 30,000 declarations %.3f s, 120,000 declarations %.3f s\n", small, large);
}

}  // namespace
}  // namespace xml_dtd_test
}  // namespace ovik
