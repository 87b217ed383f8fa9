/*
 * Scans the direct children of the manifest's root and picks two paths out of its file entries by
 * their endings, compared without regard to case. If several entries share an ending, the last one
 * wins.
 */
#include "app/xdc_manifest.h"

#include "rtl/text.h"
#include "xml/core/xml_dom.h"

namespace ovik {

namespace {

// Blanks and control characters off both ends.
std::string TrimControls(const std::string& s) {
  // The casts to uint8_t keep bytes above 0x7F, as in UTF-8 text, from comparing as negative and
  // being trimmed.
  size_t b = 0, e = s.size();
  while (b < e && uint8_t(s[b]) <= ' ') ++b;
  while (e > b && uint8_t(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

bool EndsWithNoCase(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && SameText(s.substr(s.size() - tail.size()), tail);
}

}  // namespace

void TXDCFManifest::LoadFromXML(TElStream& aXmlFileName) {
  // The destructor rewinds on each way out, the early return and a parser exception included.
  struct Rewind {
    TElStream& s;
    ~Rewind() { s.Seek(0, soBeginning); }
  } rewind{aXmlFileName};
  aXmlFileName.Seek(0, soBeginning);
  TElXMLDOMDocument doc;
  doc.LoadFromStream(aXmlFileName);
  TElXMLDOMElement* root = doc.GetDocumentElement();
  if (root == nullptr || root->GetLocalName() != "Manifest") return;
  for (TElXMLDOMNode* n = root->GetFirstChild(); n != nullptr; n = n->GetNextSibling()) {
    if (n->GetNodeType() != ELEMENT_NODE || n->GetLocalName() != "file-entry") continue;
    const std::string path = TrimControls(static_cast<TElXMLDOMElement*>(n)->GetAttribute("full-path"));
    if (EndsWithNoCase(path, ".xsd")) FfullPathSchema = path;
    if (EndsWithNoCase(path, ".html.xslt")) FfullPathHtmlXslt = path;
  }
}

}  // namespace ovik
