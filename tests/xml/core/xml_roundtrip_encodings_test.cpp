// Documents saved in other encodings read back to the same tree: the XML
// corpus and the committed samples, each saved in Unicode and in
// single-byte encodings, reloaded and compared in a canonical dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "rtl/streams.h"
#include "rtl/text.h"
#include "xml/core/xml_dom.h"
#include "xml/core/xml_errors.h"
#include "../../support/xml_batch.h"

namespace ovik {
namespace {

const char* const kEncodings[] = {"utf-8",  "utf-16le",   "utf-16be", "iso-8859-1", "windows-1250", "koi8-r",
                                  "iso-8859-5", "cp866", "us-ascii", "windows-1251", "iso-8859-7"};

bool IsUnicode(const std::string& enc) { return enc.rfind("utf-", 0) == 0; }

// Text runs are merged whatever nodes carry them (a CDATA section split for
// a character reference, character and predefined entity references), as in
// canonical XML; attributes are sorted.
class Dumper {
public:
  std::string Run(TElXMLDOMNode* n) {
    Node(n);
    FlushText();
    return FOut;
  }
  // Whether names, comments, processing instructions and the document type
  // are all ASCII (and so fit every encoding here).
  bool MarkupAscii() const { return FMarkupAscii; }

private:
  void Markup(const std::string& s) {
    for (char c : s)
      if (uint8_t(c) >= 0x80) FMarkupAscii = false;
  }
  void FlushText() {
    if (!FText.empty()) FOut += "T(" + FText + ")";
    FText.clear();
  }
  void Node(TElXMLDOMNode* n) {
    switch (n->GetNodeType()) {
      case TEXT_NODE:
      case CDATA_SECTION_NODE:
        FText += n->GetNodeValue();
        return;
      case ENTITY_REFERENCE_NODE:
        FText += static_cast<TElXMLDOMEntityReference*>(n)->GetReferencedText();
        Markup(n->GetNodeValue());
        return;
      default:
        break;
    }
    FlushText();
    switch (n->GetNodeType()) {
      case ELEMENT_NODE: {
        Markup(n->GetNodeName());
        FOut += "E(" + n->GetNamespaceURI() + "|" + n->GetNodeName();
        std::vector<std::string> attrs;
        TElXMLDOMNamedNodeMap* m = n->GetAttributes();
        for (int32_t i = 0; m && i < m->GetLength(); i++) {
          TElXMLDOMNode* a = m->GetItem(i);
          Markup(a->GetNodeName());
          attrs.push_back(a->GetNamespaceURI() + "|" + a->GetNodeName() + "=" + a->GetNodeValue());
        }
        std::sort(attrs.begin(), attrs.end());
        for (const std::string& a : attrs) FOut += " A(" + a + ")";
        FOut += ")";
        break;
      }
      case COMMENT_NODE:
        Markup(n->GetNodeValue());
        FOut += "C(" + n->GetNodeValue() + ")";
        return;
      case PROCESSING_INSTRUCTION_NODE:
        Markup(n->GetNodeName() + n->GetNodeValue());
        FOut += "P(" + n->GetNodeName() + " " + n->GetNodeValue() + ")";
        return;
      case DOCUMENT_TYPE_NODE:
        Markup(n->GetOuterXML());
        FOut += "D(" + n->GetNodeName() + ")";
        return;
      default:
        break;
    }
    for (TElXMLDOMNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) Node(c);
    FlushText();
    if (n->GetNodeType() == ELEMENT_NODE) FOut += "/E";
  }

  std::string FOut, FText;
  bool FMarkupAscii = true;
};

std::vector<std::string> Fixtures() {
  std::vector<std::string> r;
  for (const auto& e : std::filesystem::directory_iterator(std::string(OVIK_TEST_DATA_DIR) + "/xml/core/roundtrip"))
    if (e.path().extension() == ".xml") r.push_back(e.path().string());
  std::sort(r.begin(), r.end());
  return r;
}

TEST(XmlRoundTrip, TenEncodingsReloadToTheSameTree) {
  std::vector<std::string> files = Fixtures();
  const size_t fixtureCount = files.size();
  ASSERT_GE(fixtureCount, 3u);
  for (const std::string& f : test::XmlCorpus()) files.push_back(f);
  int roundTrips = 0, refused = 0;
  for (size_t i = 0; i < files.size(); i++) {
    const std::string& file = files[i];
    SCOPED_TRACE(file);
    TElXMLDOMDocument doc;
    ASSERT_NO_THROW(doc.LoadFromBytes(ReadFileBytes(file)));
    Dumper d;
    const std::string want = d.Run(&doc);
    for (const std::string enc : kEncodings) {
      SCOPED_TRACE(enc);
      ByteArray saved;
      try {
        saved = doc.SaveToBytes(enc);
      } catch (const EElXMLEncodingError& e) {
        // Only markup outside the encoding may stop a save.
        EXPECT_FALSE(IsUnicode(enc) || d.MarkupAscii()) << e.what();
        refused++;
        continue;
      }
      TElXMLDOMDocument back;
      ASSERT_NO_THROW(back.LoadFromBytes(saved)) << StringOf(saved).substr(0, 200);
      EXPECT_EQ(Dumper().Run(&back), want);
      roundTrips++;
    }
  }
  // The samples hold markup in Cyrillic and in Latin-1 letters.
  EXPECT_GT(refused, 0);
  EXPECT_GE(roundTrips, int(fixtureCount) * 5);
}

}  // namespace
}  // namespace ovik
