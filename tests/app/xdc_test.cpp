// XML data containers: the binding, the dataset manifest, the extraction
// with its dataset cache (downloads through a fake retriever), and the
// three-engine XSLT front.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "app/doc_mng_module.h"
#include "app/xdc_binding.h"
#include "app/xdc_manifest.h"
#include "app/xdc_view.h"
#include "app/xdc_xslt.h"
#include "crypto/hash/sha2.h"
#include "rtl/string_list.h"
#include "tests/support/run_tool.h"
#include "xmldoc/text/xml_utils.h"

namespace ovik::xdc_test {

namespace fs = std::filesystem;

const char kNS[] = "http://data.gov.sk/def/container/xmldatacontainer+xml/1.1";

// A missing file reads as an empty text, so a test that has to tell the two apart asks FileExists
// as well.
std::string ReadText(const std::string& path) {
  if (!FileExists(path)) return {};
  ByteArray b = ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}
void WriteText(const std::string& path, const std::string& text) {
  WriteFileBytes(path, ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}
// Writing leaves the position at the end, so the stream is rewound before it is handed out.
TElMemoryStream MemOf(const std::string& text) {
  TElMemoryStream s;
  s.Write(text.data(), int64_t(text.size()));
  s.Seek(0, soBeginning);
  return s;
}
// Reads the whole stream wherever its position was, and rewinds it afterwards so that it can be
// read again.
std::string Text(TElStream& s) {
  std::string out(size_t(s.GetSize()), '\0');
  s.Seek(0, soBeginning);
  s.Read(out.data(), int64_t(out.size()));
  s.Seek(0, soBeginning);
  return out;
}

// Matches the form that Container builds: f:Form/f:Name holds "Ann", so the transformation gives
// <p>Ann</p>.
const char kStyle[] =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" xmlns:f=\"urn:f\""
    " exclude-result-prefixes=\"f\">"
    "<xsl:output method=\"html\"/><xsl:template match=\"/\"><p><xsl:value-of select=\"f:Form/f:Name\"/></p>"
    "</xsl:template></xsl:stylesheet>";

// White space and a comment stand before f:Form, so the form is not the first child node of
// XMLData and the extraction has to look for the element.
std::string Container(const std::string& schemas, const std::string& ns = kNS) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XMLDataContainer xmlns=\"" + ns +
         "\">\n <XMLData Identifier=\"F42\" Version=\"1.5\">\n  <!-- c --><f:Form xmlns:f=\"urn:f\"><f:Name>Ann</f:Name>"
         "</f:Form>\n </XMLData>\n" +
         schemas + "</XMLDataContainer>\n";
}
std::string Embedded(const std::string& media) {
  return " <UsedSchemasEmbedded><UsedXSDEmbedded><xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"/>"
         "</UsedXSDEmbedded><UsedPresentationSchemaEmbedded MediaDestinationTypeDescription=\"" +
         media + "\">" + kStyle + "</UsedPresentationSchemaEmbedded></UsedSchemasEmbedded>\n";
}
// digestAttrs is pasted right behind a closing quote, so a value that is not empty has to begin
// with a space.
std::string Referenced(const std::string& uri, const std::string& digestAttrs = "") {
  return " <UsedSchemasReferenced><UsedXSDReference>http://x/xsd</UsedXSDReference>"
         "<UsedPresentationSchemaReference MediaDestinationTypeDescription=\"HTML\"" +
         digestAttrs + ">" + uri + "</UsedPresentationSchemaReference></UsedSchemasReferenced>\n";
}

// Serves documents by address and records each request.
struct TFakePortal {
  // The fixture owns the portal while retrievers are made anew by the factory, so the documents
  // and the request log outlast a single retriever.
  std::map<std::string, std::string> Docs;
  std::vector<std::string> Log;
};
class TFakeRetriever final : public IXDCFDocRetriever {
public:
  explicit TFakeRetriever(TFakePortal& p) : FPortal(p) {}
  void ReCreate() override { ++FFresh; }
  TElHTTPSClient* GetHTTPClient() override { return nullptr; }
  // Insists on a ReCreate since the previous request: the counter must be above 0 and is set back
  // to 0 here, so two GetDoc calls in a row without a ReCreate between them fail the test.
  bool GetDoc(const std::string& URL, TElStream& Stream, ByteSpan, const std::string&) override {
    EXPECT_GT(FFresh, 0) << "no fresh client before " << URL;
    FFresh = 0;
    FPortal.Log.push_back(URL);
    // Emptied before the lookup, so an unknown address leaves no bytes of an earlier document
    // behind.
    Stream.SetSize(0);
    auto it = FPortal.Docs.find(URL);
    if (it == FPortal.Docs.end()) return false;
    Stream.Write(it->second.data(), int64_t(it->second.size()));
    Stream.Seek(0, soBeginning);
    return true;
  }

private:
  TFakePortal& FPortal;
  int FFresh = 0;
};

const char kBase[] = "https://portal.test/static/eForm/dataset/";
// The cache file name for identifier F42 and version 1.5: the version is split at its last dot, 1
// going after "vh=" and 5 after "vl=".
const char kKey[] = "F42&sid=&vh=1&vl=5.zip";

class Xdc : public ::testing::Test {
protected:
  void SetUp() override {
    dir = ::testing::TempDir() + "xdc_" + std::to_string(::getpid()) + "_" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    fs::remove_all(dir);
    fs::create_directories(dir + "XDCF");
    GXDCFDirectory = dir + "XDCF/";
    GXDCNamespace.clear();
    GXDCFDatasetBase = kBase;
    // The factory captures this fixture, so TearDown has to clear it before the fixture is gone.
    GCreateXDCFRetriever = [this] { return std::make_unique<TFakeRetriever>(portal); };
    const std::string folder = std::string(kBase) + "F42/1.5/";
    // The manifest writes the presentation path with a backslash while the portal lists it with a
    // slash, so that download succeeds only if the path is converted first.
    portal.Docs[folder + "META-INF/manifest.xml"] =
        "<Manifest><file-entry full-path=\"schema.xsd\"/><file-entry full-path=\"Content\\form.html.xslt\"/></Manifest>";
    portal.Docs[folder + "schema.xsd"] = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"/>";
    portal.Docs[folder + "Content/form.html.xslt"] = kStyle;
  }
  void TearDown() override {
    GCreateXDCFRetriever = nullptr;
    GXDCFDatasetBase.clear();
    GXDCNamespace.clear();
    fs::remove_all(dir);
  }
  struct TOut {
    std::string Data, Style, Schema;
  };
  // Runs one extraction into three files and returns their contents. The stylesheet's file name
  // matters, since the instruction put into the data refers to "d.xsl".
  TOut Extract(const std::string& container, bool online = true) {
    TElMemoryStream src = MemOf(container);
    // fmCreate empties files left by an earlier call, so a part that is not extracted this time
    // reads as "".
    TElFileStream data(dir + "d.xml", fmCreate), style(dir + "d.xsl", fmCreate), schema(dir + "d.xsd", fmCreate);
    int proxyCalls = 0;
    ExtractXDCFParts(&src, data, style, schema, [&](TElHTTPSClient*, const std::string&) { ++proxyCalls; }, online);
    // The proxy callback must have run once for each request of this call. logBefore then moves
    // forward, so requests of earlier calls are not counted again.
    EXPECT_EQ(size_t(proxyCalls), portal.Log.size() - logBefore);
    logBefore = portal.Log.size();
    return {Text(data), Text(style), Text(schema)};
  }
  std::string dir;
  TFakePortal portal;
  size_t logBefore = 0;
};

// --- binding -------------------------------------------------------------------------

TEST_F(Xdc, BindingCreatesMissingChildrenOnlyWithTheCreateOption) {
  const std::string bare = "<XMLDataContainer xmlns=\"urn:c\"/>";
  // Without the option the getter returns null and the document stays as it was. With it the
  // getter itself adds the element, which is why the Exists check gives false before the call and
  // true after it.
  for (bool create : {false, true}) {
    TElMemoryStream s = MemOf(bare);
    auto root = LoadXMLDataContainer(s, create ? pdom::DataBindingOptionBit(pdom::dboAutoCreateNodes) : 0);
    EXPECT_FALSE(root->GetXMLDataExists());
    auto data = root->GetXMLData();
    EXPECT_EQ(data != nullptr, create);
    EXPECT_EQ(root->GetXMLDataExists(), create);
    if (create) { EXPECT_EQ(data->GetXMLDoc(), root->GetXMLDoc()); }
  }
  // A document without a root gets one, in the container namespace, only
  // with the create option.
  GXDCNamespace = kNS;
  // An empty document has no root to bind to; with no options set that is an exception, not a null
  // result.
  EXPECT_THROW(TXDCBindingNode::CreateAsRoot<TXMLXMLDataContainerCType>(pdom::NewXMLDocument(), "", kNS,
                                                                        "XMLDataContainer", 0),
               EXMLDataBindingException);
  auto made = TXDCBindingNode::CreateAsRoot<TXMLXMLDataContainerCType>(
      pdom::NewXMLDocument(), "", kNS, "XMLDataContainer", pdom::DataBindingOptionBit(pdom::dboAutoCreateNodes));
  EXPECT_EQ(made->GetXMLNode()->GetNodeName(), "XMLDataContainer");
  EXPECT_EQ(made->GetXMLNode()->GetAttribute("xmlns"), kNS);
  EXPECT_TRUE(made->GetXMLData());
  EXPECT_EQ(made->GetXMLData()->GetXMLNode()->GetNameSpaceURI(), kNS);
}

TEST_F(Xdc, BindingReadsAttributesTextAndNamespaces) {
  // With GXDCNamespace empty the local name is enough; once it is set the namespace has to match
  // too. The second and fourth cases use the same element and differ in that setting alone.
  struct Case {
    const char* ns;       // GXDCNamespace
    const char* element;  // the reference element as written
    bool found;
  } cases[] = {
      {"", "<UsedPresentationSchemaReference", true},
      {"", "<x:UsedPresentationSchemaReference xmlns:x=\"urn:other\"", true},  // local name only
      {kNS, "<UsedPresentationSchemaReference", true},
      {kNS, "<x:UsedPresentationSchemaReference xmlns:x=\"urn:other\"", false},
  };
  for (const Case& c : cases) {
    GXDCNamespace = c.ns;
    const std::string tail = std::string(c.element).substr(1);
    // Derives the end tag from the start tag: the leading "<" is already cut, and the name runs to
    // the first space. "x:UsedPresentationSchemaReference xmlns:x=..." gives
    // "</x:UsedPresentationSchemaReference>"; where there is no space, find returns npos and the
    // whole text is the name.
    const std::string close = "</" + tail.substr(0, tail.find(' ')) + ">";
    // The value is spread over plain text, a nested element and a CDATA section, with a comment in
    // between. GetValue has to join the text of them all and leave out the comment, giving "abcd".
    TElMemoryStream s = MemOf(std::string("<XMLDataContainer xmlns=\"") + kNS + "\"><UsedSchemasReferenced>" +
                              c.element + " DigestValue=\"\" Language=\"sk\">a<!--no-->b<i>c</i><![CDATA[d]]>" +
                              close + "</UsedSchemasReferenced></XMLDataContainer>");
    auto root = LoadXMLDataContainer(s, 0);
    auto refs = root->GetUsedSchemasReferenced();
    ASSERT_TRUE(refs) << c.element;
    auto r = refs->GetUsedPresentationSchemaReference();
    ASSERT_EQ(r != nullptr, c.found) << c.ns << " " << c.element;
    if (!r) continue;
    EXPECT_EQ(r->GetValue(), "abcd");
    // An attribute that is present but empty exists and has the value "", unlike DigestMethod,
    // which is absent.
    EXPECT_TRUE(r->GetDigestValueExists());
    EXPECT_EQ(r->GetDigestValue(), "");
    EXPECT_FALSE(r->GetDigestMethodExists());
    EXPECT_EQ(r->GetLanguage(), "sk");
    // Setting an attribute works although the document was loaded without the create option.
    r->SetDigestMethod("m");
    EXPECT_EQ(r->GetDigestMethod(), "m");
  }
}

// --- manifest ------------------------------------------------------------------------

TEST_F(Xdc, ManifestPaths) {
  // In order: a root in lower case is not a manifest; a prefixed full-path attribute is not read;
  // prefixed elements are, and the later of two schemas wins, with the ending compared regardless
  // of case; the value is trimmed, while nested entries and "File-entry" are passed over; a plain
  // .xslt does not replace a .html.xslt.
  struct Case {
    const char* xml;
    const char* schema;
    const char* presentation;
  } cases[] = {
      {"<manifest><file-entry full-path=\"a.xsd\"/></manifest>", "", ""},
      {"<Manifest xmlns:m=\"urn:m\"><file-entry m:full-path=\"a.xsd\"/></Manifest>", "", ""},
      {"<m:Manifest xmlns:m=\"urn:m\"><m:file-entry full-path=\"a.xsd\"/><m:file-entry full-path=\"b.XSD\"/>"
       "</m:Manifest>",
       "b.XSD", ""},
      {"<Manifest><file-entry full-path=\" Content/form.html.xslt \t\"/><x><file-entry full-path=\"y.xsd\"/></x>"
       "<File-entry full-path=\"z.xsd\"/></Manifest>",
       "", "Content/form.html.xslt"},
      {"<Manifest><file-entry full-path=\"Content\\F.HTML.XSLT\"/><file-entry full-path=\"x.xslt\"/></Manifest>", "",
       "Content\\F.HTML.XSLT"},
  };
  for (const Case& c : cases) {
    TElMemoryStream s = MemOf(c.xml);
    // Starts off the beginning on purpose: loading has to rewind by itself, and it leaves the
    // position at 0.
    s.Seek(5, soBeginning);
    TXDCFManifest m;
    m.LoadFromXML(s);
    EXPECT_EQ(m.GetFullPathSchema(), c.schema) << c.xml;
    EXPECT_EQ(m.GetFullPathHtmlXslt(), c.presentation) << c.xml;
    EXPECT_EQ(s.GetPosition(), 0);
  }
  TElMemoryStream bad = MemOf("<Manifest><file-entry></Manifest>");
  TXDCFManifest m;
  // A value set beforehand shows that a failed load changes nothing in the manifest object. The
  // stream is rewound even though the load throws.
  m.SetFullPathSchema("kept.xsd");
  EXPECT_ANY_THROW(m.LoadFromXML(bad));
  EXPECT_EQ(bad.GetPosition(), 0);
  EXPECT_EQ(m.GetFullPathSchema(), "kept.xsd");
}

// --- sniffing, coordinates, keys -------------------------------------------------------

TEST_F(Xdc, SniffingLooksAtTheFirst100BytesOnly) {
  EXPECT_FALSE(isXMLDataContainer(nullptr));
  // The XML declaration and its line break take 39 bytes, so the root's name starts at offset 39,
  // well within the part that is looked at.
  TElMemoryStream near = MemOf(Container(""));
  EXPECT_TRUE(isXMLDataContainer(&near));
  // The comment is 4 + 200 + 3 = 207 bytes long, which moves the container behind the first 100
  // bytes.
  TElMemoryStream far = MemOf("<!--" + std::string(200, '-') + "-->" + Container(""));
  EXPECT_FALSE(isXMLDataContainer(&far));
  TElMemoryStream empty;
  EXPECT_FALSE(isXMLDataContainer(&empty));
}

TEST_F(Xdc, DatasetCoordinatesAndKeys) {
  // The last three parts of the address are identifier, version and file name; a trailing slash
  // counts as an empty file name. "10.1.2" splits at the last dot into 10.1 and 2, a version
  // without a dot leaves "vh=" empty, and "*" gives the key of 1.9. Names with a space, a percent
  // sign, a backslash or just ".." are refused.
  struct Case {
    const char* uri;
    const char* key;  // "" when refused
  } cases[] = {
      {"http://h/eform/F42/1.5/form.xslt", "F42&sid=&vh=1&vl=5.zip"},
      {"http://h/eform/F42/*/form.xslt", "F42&sid=&vh=1&vl=9.zip"},
      {"http://h/eform/F42/2/x.xslt", "F42&sid=&vh=&vl=2.zip"},
      {"http://h/eform/a.b_c-D/10.1.2/x", "a.b_c-D&sid=&vh=10.1&vl=2.zip"},
      {"http://h/eform/../1.5/x.xslt", ""},
      {"http://h/eform/..%5Cx/1.5/x.xslt", ""},
      {"http://h/eform/..\\x/1.5/x.xslt", ""},
      {"http://h/eform/F42/..\\../x.xslt", ""},
      {"http://h/eform/F42/1.5/", "F42&sid=&vh=1&vl=5.zip"},
      {"x.xslt", ""},
      {"http://h/eform/F 42/1.5/x", ""},
      {"http://h/eform/F42/1..5/x", "F42&sid=&vh=1.&vl=5.zip"},
      {"http://h/eform/F42/.../x", ""},  // major ".."
  };
  for (const Case& c : cases) {
    std::string key;
    // An empty expected key stands for a refusal, which must both return false and leave the key
    // empty.
    EXPECT_EQ(XDCFDatasetKey(XDCFDatasetOf(c.uri), key), *c.key != 0) << c.uri;
    EXPECT_EQ(key, c.key) << c.uri;
  }
}

// --- extraction: embedded ----------------------------------------------------------------

TEST_F(Xdc, EmbeddedPartsAndTheStylesheetInstruction) {
  // The container carries an embedded stylesheet and a reference to one. The embedded one is used,
  // so the request log stays empty.
  TOut o = Extract(Container(Embedded("HTML") + Referenced("http://h/F42/1.5/x.xslt")));
  // The byte-order mark, the declaration and the instruction share one line, and href holds the
  // bare file name without its folder.
  const std::string pi = "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8'?><?xml-stylesheet type=\"text/xsl\" "
                         "href=\"d.xsl\"?>\r\n";
  EXPECT_EQ(o.Data.substr(0, pi.size()), pi);
  EXPECT_NE(o.Data.find("<f:Form xmlns:f=\"urn:f\"><f:Name>Ann</f:Name></f:Form>\r\n"), std::string::npos);
  EXPECT_NE(o.Style.find("xsl:template"), std::string::npos);
  EXPECT_NE(o.Schema.find("xs:schema"), std::string::npos);
  EXPECT_TRUE(portal.Log.empty());

  // "html" in lower case: no stylesheet, no instruction, no download.
  o = Extract(Container(Embedded("html") + Referenced("http://h/F42/1.5/x.xslt")));
  // The media type is compared with its case. The schema is still extracted, and the reference
  // does not step in for the stylesheet that was passed over.
  EXPECT_EQ(o.Style, "");
  EXPECT_NE(o.Schema, "");
  EXPECT_EQ(o.Data.find("<?xml-stylesheet"), std::string::npos);
  EXPECT_TRUE(portal.Log.empty());

  // Elements of another namespace than the configured one: no data.
  GXDCNamespace = kNS;
  // The default namespace of this container is "urn:other", so no element matches the configured
  // one and all three parts stay empty.
  o = Extract(Container(Embedded("HTML"), "urn:other"));
  EXPECT_EQ(o.Data + o.Style + o.Schema, "");
}

TEST_F(Xdc, InstructionLineKeepsTheDataLines) {
  // Lines longer than the pieces the data is written in, inside and last.
  const std::string longLine = "<a>" + std::string(300 * 1024, 'x') + "</a>";
  // The texts mix the three kinds of line break, end with and without one, and include a
  // byte-order mark, a non-ASCII letter and a lone carriage return.
  const std::string cases[] = {"<a>\n<b/>\r\n<c/>\r</a>", "<a/>\r\n", "<a/>\n\n", "\xEF\xBB\xBF<a>\xC3\xA1</a>", "\r",
                               "<b/>\n" + longLine + "\r\n<c/>\r" + longLine + "\n", "<b/>\r" + longLine};
  for (const std::string& data : cases) {
    {
      // The inner block closes both files before the result is read back by its path.
      TElFileStream d(dir + "d.xml", fmCreate), s(dir + "s.xsl", fmCreate);
      d.WriteBuffer(data.data(), int64_t(data.size()));
      // The stylesheet must not be empty here: the instruction is left out when it is, as the end
      // of this test shows.
      s.WriteBuffer("<x/>", 4);
      InsertStylesheetPI(d, s);
      EXPECT_EQ(d.GetPosition(), 0);
    }
    // What a string list reads and writes back, the instruction first.
    TStringList lines;
    // The string list yields the expected bytes. A byte-order mark in the data is cut off here and
    // put in front of the joined text below, so the result has one mark, before the instruction,
    // and none in the middle.
    lines.SetText(data.compare(0, 3, "\xEF\xBB\xBF") == 0 ? data.substr(3) : data);
    lines.Insert(0, "<?xml version='1.0' encoding='UTF-8'?><?xml-stylesheet type=\"text/xsl\" href=\"s.xsl\"?>");
    EXPECT_EQ(ReadText(dir + "d.xml"), "\xEF\xBB\xBF" + lines.GetText()) << data;
  }
  // No stylesheet: the data stays as it is.
  TElFileStream d(dir + "e.xml", fmCreate), s(dir + "e.xsl", fmCreate);
  d.WriteBuffer("<a/>\n", 5);
  InsertStylesheetPI(d, s);
  EXPECT_EQ(Text(d), "<a/>\n");
}

TEST_F(Xdc, PartsKeepThePrefixesTheirAncestorsDeclare) {
  // Here f and xsl are declared on the container's root alone, so a part cut out without them
  // would not parse by itself. The form receives both, even xsl, which it does not use; the
  // stylesheet has its own f and receives just xsl.
  TOut o = Extract(std::string("<XMLDataContainer xmlns=\"") + kNS +
                   "\" xmlns:f=\"urn:f\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"><XMLData><f:Form>"
                   "<f:Name>Ann</f:Name></f:Form></XMLData><UsedSchemasEmbedded><UsedPresentationSchemaEmbedded "
                   "MediaDestinationTypeDescription=\"HTML\"><xsl:stylesheet version=\"1.0\" xmlns:f=\"urn:g\">"
                   "<xsl:template match=\"/\"><p/></xsl:template></xsl:stylesheet></UsedPresentationSchemaEmbedded>"
                   "</UsedSchemasEmbedded></XMLDataContainer>");
  EXPECT_NE(o.Data.find("\r\n<f:Form xmlns:f=\"urn:f\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                        "<f:Name>Ann</f:Name></f:Form>\r\n"),
            std::string::npos)
      << o.Data;
  // Its own declaration of a prefix wins; the default namespace stays behind.
  EXPECT_EQ(o.Style, "\xEF\xBB\xBF<xsl:stylesheet version=\"1.0\" xmlns:f=\"urn:g\" "
                     "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"><xsl:template match=\"/\"><p/>"
                     "</xsl:template></xsl:stylesheet>");
}

// --- extraction: referenced, the dataset cache ------------------------------------------------

TEST_F(Xdc, ReferencedPresentationIsFetchedOnceThenServedFromTheCache) {
  const std::string xdc = Container(Referenced("http://h/eform/F42/1.5/form.xslt"));
  TOut o = Extract(xdc);
  const std::string folder = std::string(kBase) + "F42/1.5/";
  // The manifest comes first because it names the other two files; then the schema, then the
  // presentation.
  EXPECT_EQ(portal.Log, (std::vector<std::string>{folder + "META-INF/manifest.xml", folder + "schema.xsd",
                                                  folder + "Content/form.html.xslt"}));
  EXPECT_EQ(o.Style, kStyle);
  EXPECT_NE(o.Data.find("href=\"d.xsl\""), std::string::npos);
  const std::string archive = GXDCFDirectory + kKey;
  ASSERT_TRUE(FileExists(archive));
  // Another key, so the index shows its sort order.
  WriteText(GXDCFDirectory + "A1&sid=&vh=1&vl=0.zip", "x");
  // The line is appended behind F42, out of order, so that the next rewrite of the index shows the
  // sorting. Its archive exists as a file, if not as a real zip, because a line whose archive is
  // gone gets dropped.
  WriteText(GXDCFDirectory + "index.txt", ReadText(GXDCFDirectory + "index.txt") + "A1&sid=&vh=1&vl=0.zip\r\n");

  for (bool online : {true, false}) {
    o = Extract(xdc, online);
    // Still the three requests of the first extraction: neither run asks the portal again, and
    // both find the parts in the archive.
    EXPECT_EQ(portal.Log.size(), 3u);
    EXPECT_EQ(o.Style, kStyle);
    EXPECT_NE(o.Schema.find("xs:schema"), std::string::npos);
  }
  // A deleted archive loses its line; on-line it comes back.
  fs::remove(archive);
  // Off-line nothing can replace the lost archive, so the stylesheet is empty and the F42 line
  // leaves the index.
  o = Extract(xdc, false);
  EXPECT_EQ(o.Style, "");
  EXPECT_EQ(ReadText(GXDCFDirectory + "index.txt"), "\xEF\xBB\xBF" "A1&sid=&vh=1&vl=0.zip\r\n");
  o = Extract(xdc, true);
  // The three files are requested a second time, 3 + 3 = 6, and F42 is sorted in behind A1.
  EXPECT_EQ(portal.Log.size(), 6u);
  EXPECT_EQ(ReadText(GXDCFDirectory + "index.txt"),
            "\xEF\xBB\xBF" "A1&sid=&vh=1&vl=0.zip\r\nF42&sid=&vh=1&vl=5.zip\r\n");

  // The archive: the schema at the top, the presentation in Content.
  TElMemoryStream style, schema;
  ReadXDCFCacheZip(archive, style, schema);
  EXPECT_EQ(Text(style), kStyle);
  EXPECT_EQ(Text(schema), portal.Docs[folder + "schema.xsd"]);
}

TEST_F(Xdc, ManifestNotFetchedLeavesTheIndexAsItWas) {
  const std::string index = "\xEF\xBB\xBF" "F42&sid=&vh=1&vl=5.zip\r\n";
  WriteText(GXDCFDirectory + "index.txt", index);  // its archive is missing
  portal.Docs.clear();
  TOut o = Extract(Container(Referenced("http://h/eform/F42/1.5/form.xslt")));
  // One request in all: without the manifest there are no paths to ask for. The index keeps its
  // line even though the archive it names is missing.
  EXPECT_EQ(portal.Log.size(), 1u);
  EXPECT_EQ(o.Style, "");
  EXPECT_EQ(ReadText(GXDCFDirectory + "index.txt"), index);
  EXPECT_FALSE(FileExists(GXDCFDirectory + kKey));
}

TEST_F(Xdc, IndexIsReplacedWholeNeverRewrittenInPlace) {
  const std::string old = "\xEF\xBB\xBF" "A1&sid=&vh=1&vl=0.zip\r\n";
  WriteText(GXDCFDirectory + "index.txt", old);
  // An open descriptor stays with the old file when another is renamed over its name. Had the
  // index been rewritten in place, the read below would show the new text.
  const int fd = ::open((GXDCFDirectory + "index.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  Extract(Container(Referenced("http://h/eform/F42/1.5/form.xslt")));
  // A reader that opened the old file still reads it whole.
  char buf[256];
  const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  ::close(fd);
  // A failed read returns -1; it is taken as length 0 so that it does not turn into a huge size.
  EXPECT_EQ(std::string(buf, size_t(n < 0 ? 0 : n)), old);
  EXPECT_NE(ReadText(GXDCFDirectory + "index.txt").find("F42&"), std::string::npos);
  // The new index must not leave a temporary file behind.
  for (const auto& e : fs::directory_iterator(GXDCFDirectory))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos);
}

TEST_F(Xdc, UnsafeIdentifierIsNeitherFetchedNorCached) {
  for (const char* uri : {"http://h/eform/..%5Cx/1.5/form.xslt", "http://h/eform/../1.5/form.xslt",
                          "http://h/eform/F42/..%2F1.5/form.xslt"}) {
    // The portal would answer this very address, so a request made with the unchecked identifier
    // would succeed and show up in the log. An empty log means the identifier was refused before a
    // request was made.
    portal.Docs[std::string(kBase) + "..%5Cx/1.5/META-INF/manifest.xml"] = "<Manifest/>";
    TOut o = Extract(Container(Referenced(uri)));
    EXPECT_TRUE(portal.Log.empty()) << uri;
    EXPECT_EQ(o.Style, "");
    // Not even an index file is created for a refused address.
    EXPECT_TRUE(fs::is_empty(GXDCFDirectory)) << uri;
  }
}

// Encodes the 32 raw digest bytes in Base64, not their hexadecimal text. The leading space lets
// Referenced paste the result behind an attribute.
std::string DigestAttrs(const std::string& text) {
  const TMessageDigest256 d = HashSHA256(text.data(), uint32_t(text.size()));
  return " DigestMethod=\"http://www.w3.org/2001/04/xmlenc#sha256\" DigestValue=\"" +
         Base64Encode(ByteSpan(d.data(), d.size())) + "\"";
}

TEST_F(Xdc, DeclaredDigestGuardsTheCacheAndEachUse) {
  const std::string uri = "http://h/eform/F42/1.5/form.xslt";
  const std::string folder = std::string(kBase) + "F42/1.5/";
  // The portal serves another stylesheet than the one the container names.
  const std::string xdcOther = Container(Referenced(uri, DigestAttrs(std::string(kStyle) + " ")));
  // The container declares the digest of the stylesheet plus one space, which differs from that of
  // the text the portal serves.
  TOut o = Extract(xdcOther);
  // All three files are downloaded before the mismatch shows; after that neither the archive nor
  // the index is written.
  EXPECT_EQ(portal.Log.size(), 3u);
  EXPECT_EQ(o.Style, "");
  EXPECT_EQ(o.Data.find("<?xml-stylesheet"), std::string::npos);
  EXPECT_FALSE(FileExists(GXDCFDirectory + kKey));
  EXPECT_FALSE(FileExists(GXDCFDirectory + "index.txt"));

  // An unknown method refuses as well.
  o = Extract(Container(Referenced(uri, " DigestMethod=\"urn:md5\" DigestValue=\"AAAA\"")));
  EXPECT_EQ(o.Style, "");
  EXPECT_FALSE(FileExists(GXDCFDirectory + kKey));

  // The matching digest is cached; a container naming another digest does
  // not get that cached stylesheet.
  o = Extract(Container(Referenced(uri, DigestAttrs(kStyle))));
  // The earlier refusals left nothing behind that would block this one: the same address now
  // yields the stylesheet and an archive.
  EXPECT_EQ(o.Style, kStyle);
  ASSERT_TRUE(FileExists(GXDCFDirectory + kKey));
  // Off-line the parts can come from the archive alone, so the empty stylesheet shows that the
  // digest is checked on cached files too. The refusal leaves the archive in place, as the next
  // extraction proves.
  o = Extract(xdcOther, false);
  EXPECT_EQ(o.Style, "");
  o = Extract(Container(Referenced(uri, DigestAttrs(kStyle))), false);
  EXPECT_EQ(o.Style, kStyle);
}

TEST_F(Xdc, DigestOverTheCanonicalFormWhenTheReferenceNamesIt) {
  // The stylesheet as a portal may serve it: declaration, line breaks, quotes.
  const std::string served = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<xsl:stylesheet  version='1.0'\r\n"
                             " xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"><xsl:template match=\"/\"><p a='1'/>"
                             "</xsl:template><!-- note --></xsl:stylesheet>\r\n";
  WriteText(dir + "s.xsl", served);
  // lxml canonicalizes as the oracle.
  auto lxml = [&](bool comments) {
    // Starts at -1, so a run that does not report a status fails the check.
    int status = -1;
    std::string out = test::RunTool(
        "/usr/bin/python3 -c 'import sys; from lxml import etree; sys.stdout.buffer.write(etree.tostring("
        "etree.parse(sys.argv[1]), method=\"c14n\", with_comments=" +
            std::string(comments ? "True" : "False") + "))' " + dir + "s.xsl",
        &status);
    EXPECT_EQ(status, 0);
    return out;
  };
  const std::string c14n = lxml(false), c14nComments = lxml(true);
  // The two forms have to differ, through the "note" comment in the stylesheet, or the
  // WithComments cases below would prove nothing.
  ASSERT_NE(c14n, c14nComments);
  auto b64 = [](const std::string& text) {
    const TMessageDigest256 d = HashSHA256(text.data(), uint32_t(text.size()));
    return Base64Encode(ByteSpan(d.data(), d.size()));
  };
  const std::string sha256 = "http://www.w3.org/2001/04/xmlenc#sha256";
  const std::string c14nURI = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
  // With no transform the digest covers the served bytes; with a canonical form named it covers
  // that form, and the digest of the raw bytes no longer matches. In the last two cases the digest
  // would fit the raw bytes, but the transform or the encoding is not accepted.
  struct Case {
    std::string transform, digest;
    bool match;
  } cases[] = {
      {"", b64(served), true},
      {c14nURI, b64(c14n), true},
      {c14nURI, b64(served), false},
      {c14nURI + "#WithComments", b64(c14nComments), true},
      {c14nURI + "#WithComments", b64(c14n), false},
      {"http://www.w3.org/TR/1999/REC-xslt-19991116", b64(served), false},  // a transform not run here
      {"", b64(served) + "=", false},                                        // not base64
  };
  for (const Case& c : cases) {
    // A fresh stream for each case, so no case depends on where the one before left the position.
    TElMemoryStream s = MemOf(served);
    EXPECT_EQ(XDCFDigestMatches(s, c.transform, sha256, c.digest), c.match) << c.transform << " " << c.digest;
  }
  TElMemoryStream s = MemOf(served);
  // With neither method nor value there is nothing to compare, which counts as a match even though
  // a transform is named.
  EXPECT_TRUE(XDCFDigestMatches(s, c14nURI, "", ""));       // nothing declared
  EXPECT_FALSE(XDCFDigestMatches(s, "", "", b64(served)));  // a value without a method
}

TEST_F(Xdc, CacheArchiveRoundTripAndEmptyStylesheet) {
  const std::string archive = dir + "a.zip";
  TElMemoryStream style = MemOf("<s/>"), schema = MemOf("<x/>"), none;
  // An empty schema stream adds no entry to the archive, which is why the text "kept" survives the
  // read below.
  WriteXDCFCacheZip(archive, style, none);
  TElMemoryStream outStyle, outSchema = MemOf("kept");
  ReadXDCFCacheZip(archive, outStyle, outSchema);
  EXPECT_EQ(Text(outStyle), "<s/>");
  EXPECT_EQ(Text(outSchema), "kept");  // no schema entry: left as it was
  WriteXDCFCacheZip(archive, none, schema);
  TElMemoryStream s2, x2;
  ReadXDCFCacheZip(archive, s2, x2);
  // The schema written beside the empty stylesheet does not come back either, so both sizes are 0.
  EXPECT_EQ(s2.GetSize() + x2.GetSize(), 0);
}

// --- untrusted input -------------------------------------------------------------------

TEST_F(Xdc, EntityExpansionAndDepthAreCapped) {
  std::string dtd = "<!DOCTYPE XMLDataContainer [<!ENTITY a0 \"lollollollollollollollollollol\">";
  // Each entity holds ten references to the one before it, so a9 stands for 10^9 copies of a0. The
  // text of the document is small; expanding it is what has to be stopped.
  for (int i = 1; i < 10; ++i) {
    dtd += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) dtd += "&a" + std::to_string(i - 1) + ";";
    dtd += "\">";
  }
  dtd += "]>";
  TElMemoryStream s = MemOf(dtd + "<XMLDataContainer><XMLData><d>&a9;</d></XMLData></XMLDataContainer>");
  TElFileStream data(dir + "d.xml", fmCreate), style(dir + "d.xsl", fmCreate), schema(dir + "d.xsd", fmCreate);
  EXPECT_ANY_THROW(ExtractXDCFParts(&s, data, style, schema, nullptr, false));
  // The failure comes before any data is written, so the file is still empty.
  EXPECT_EQ(data.GetSize(), 0);
  // A deep source fails in every engine instead of running out of stack.
  std::string deep;
  // 100000 nested elements, with a template that calls itself for each level, so parsing and
  // transforming are both put under strain.
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  for (int i = 0; i < 100000; ++i) deep += "</a>";
  WriteText(dir + "deep.xml", deep);
  WriteText(dir + "t.xsl",
            "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
            "<xsl:template match=\"a\"><b><xsl:apply-templates/></b></xsl:template></xsl:stylesheet>");
  EXPECT_ANY_THROW(TransformXSLT(dir + "deep.xml", dir + "t.xsl", dir + "o.html"));
}

// --- the XSLT front ----------------------------------------------------------------------

class TNoClassDOM : public TXSLTransformationApp {
public:
  // Records the order in which the front tries its engines. The first one is made to fail; the
  // other two are noted and then run as they are.
  std::vector<std::string> Steps;

protected:
  void TransformOXmlCDOM() override {
    Steps.push_back("cdom");
    throw Exception("class DOM failed");
  }
  void TransformMSXML() override {
    Steps.push_back("msxml");
    // The message is recorded and the exception passed on, because the front moves to the next
    // engine when this one throws.
    try {
      TXSLTransformationApp::TransformMSXML();
    } catch (const EXMLDOMException& e) {
      Steps.push_back(e.what());
      throw;
    }
  }
  void TransformOXmlPDOM() override {
    Steps.push_back("pdom");
    TXSLTransformationApp::TransformOXmlPDOM();
  }
};

TEST_F(Xdc, FrontFallsBackThroughMSXMLToTheRecordDOM) {
  // Both inputs are made read-only below, so an engine that opens them for writing fails, unless
  // the test runs as a user that file modes do not bind.
  WriteText(dir + "s.xml", "<f:Form xmlns:f=\"urn:f\"><f:Name>Ann</f:Name></f:Form>");
  WriteText(dir + "t.xsl", kStyle);
  ::chmod((dir + "s.xml").c_str(), 0400);
  ::chmod((dir + "t.xsl").c_str(), 0400);
  TNoClassDOM app;
  app.Execute(dir + "s.xml", dir + "t.xsl", dir + "o.html");
  // UTF-8 output carries no byte-order mark; the viewer reads it as UTF-8.
  EXPECT_EQ(app.Steps, (std::vector<std::string>{"cdom", "msxml", "Microsoft MSXML is not installed", "pdom"}));
  EXPECT_EQ(ReadText(dir + "o.html"), "<p>Ann</p>");
  // The whole front, first engine.
  TransformXSLT(dir + "s.xml", dir + "t.xsl", dir + "o2.html");
  EXPECT_EQ(ReadText(dir + "o2.html"), "<p>Ann</p>");
  // A missing input: nothing is written.
  TransformXSLT(dir + "none.xml", dir + "t.xsl", dir + "o3.html");
  // The call returns without an exception as well, since one would end this test.
  EXPECT_FALSE(FileExists(dir + "o3.html"));
}

TEST_F(Xdc, FrontReachesNoOtherFile) {
  const std::string canary = dir + "canary.xml";
  WriteText(canary, "<c>CANARY</c>");
  // Three ways for a stylesheet to name another file and one for the source. The relative path is
  // a case of its own because the canary lies in the same folder as the stylesheet.
  struct Case {
    const char* what;
    std::string source, style;
  } cases[] = {
      {"document() by absolute path", "<r/>",
       "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"><xsl:template "
       "match=\"/\"><o><xsl:copy-of select=\"document('" +
           canary + "')\"/></o></xsl:template></xsl:stylesheet>"},
      {"document() by relative path", "<r/>",
       "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"><xsl:template "
       "match=\"/\"><o><xsl:copy-of select=\"document('canary.xml')\"/></o></xsl:template></xsl:stylesheet>"},
      {"import", "<r/>",
       "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"><xsl:import href=\"" +
           canary + "\"/><xsl:template match=\"/\"><o/></xsl:template></xsl:stylesheet>"},
      {"external entity", "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + canary + "\">]><r>&e;</r>",
       "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"><xsl:template "
       "match=\"/\"><o><xsl:value-of select=\".\"/></o></xsl:template></xsl:stylesheet>"},
  };
  for (const Case& c : cases) {
    WriteText(dir + "s.xml", c.source);
    WriteText(dir + "t.xsl", c.style);
    // Removes the output of the case before, so that a transformation that writes nothing is not
    // judged by an older result.
    fs::remove(dir + "o.html");
    try {
      // Throwing and finishing without the foreign text are both accepted. If no output was
      // written, ReadText gives "" and the search finds nothing.
      TransformXSLT(dir + "s.xml", dir + "t.xsl", dir + "o.html");
    } catch (const std::exception&) {
    }
    EXPECT_EQ(ReadText(dir + "o.html").find("CANARY"), std::string::npos) << c.what;
  }
}

}  // namespace ovik::xdc_test
