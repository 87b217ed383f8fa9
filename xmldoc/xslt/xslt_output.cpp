/*
 * Turns the attributes of an output element into settings and applies them to a writer.
 * LoadFromNode fills the fields and throws EXSLTException on a value it does not accept;
 * WriteHeader later makes the XML declaration and the DOCTYPE from them. The element tests look
 * names up in two tables and read fMethod at the moment of the call, so their answers can change
 * when the method is switched during output.
 */
#include "xmldoc/xslt/xslt_output.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "xmldoc/readwrite/xml_writer.h"
#include "xmldoc/text/text_writer.h"
#include "xmldoc/text/xml_messages.h"

namespace ovik {

namespace {

// Both sorted, for binary search.
const char* const kInlineElements[] = {
    "a",      "abbr", "acronym", "b",     "bdo",    "big",    "br",   "button",   "cite", "code", "dfn",
    "em",     "i",    "img",     "input", "kbd",    "label",  "map",  "object",   "q",    "samp", "script",
    "select", "small", "span",   "strong", "sub",   "sup",    "textarea", "tt",   "var"};
const char* const kVoidElements[] = {"area",  "base", "br",   "col",   "command", "embed",  "hr",    "img",
                                     "input", "keygen", "link", "meta", "param",   "source", "track", "wbr"};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Unless aCaseSensitive is set, the name is folded to lower case first: "BR" is found under the
// HTML method but not under XHTML. The table entries must therefore stay in lower case.
template <size_t N>
bool InTable(const char* const (&aTable)[N], const std::string& aName, bool aCaseSensitive) {
  std::string name = aName;
  if (!aCaseSensitive) std::transform(name.begin(), name.end(), name.begin(), Lower);
  return std::binary_search(std::begin(aTable), std::end(aTable), std::string_view(name),
                            [](std::string_view x, std::string_view y) { return x < y; });
}

bool ReadYesNo(const std::string& aValue) {
  if (aValue == "yes") return true;
  if (aValue == "no") return false;
  throw EXSLTException(XmlFormat("Invalid XSLT yes/no value \"%s\"", {aValue}));
}

}  // namespace

// Settings are stored one by one, so when a later value throws, the earlier ones have already
// changed.
void TXSLTOutput::LoadFromNode(TXMLDOMNode aNode, TXMLDOMAdapterClass aAdapter) {
  std::string v;
  if (aAdapter->FindAttribute(aNode, "method", v)) {
    static const char* const kMethods[] = {"xml", "html", "text", "xhtml"};
    const auto it = std::find(std::begin(kMethods), std::end(kMethods), v);
    if (it == std::end(kMethods)) throw EXSLTException(XmlFormat("Invalid XSLT method string \"%s\"", {v}));
    // The position in kMethods is cast to the enum, so the array must keep the order of
    // TXSLTMethod: "html" is at index 1, which is xmHTML. SetMethod also marks the method as
    // explicit, which stops the automatic choice by root element.
    SetMethod(TXSLTMethod(it - std::begin(kMethods)));
  }
  if (aAdapter->FindAttribute(aNode, "doctype-public", v)) fDoctypePublic = v;
  if (aAdapter->FindAttribute(aNode, "doctype-system", v)) fDoctypeSystem = v;
  if (aAdapter->FindAttribute(aNode, "encoding", v)) fEncoding = v;
  if (aAdapter->FindAttribute(aNode, "version", v)) fVersion = v;
  if (aAdapter->FindAttribute(aNode, "indent", v)) fIndent = ReadYesNo(v);
  if (aAdapter->FindAttribute(aNode, "omit-xml-declaration", v)) fOmitXmlDeclaration = ReadYesNo(v);
  if (aAdapter->FindAttribute(aNode, "standalone", v)) {
    if (v == "omit") fStandalone = xsOmit;
    else if (v == "no") fStandalone = xsNo;
    else if (v == "yes") fStandalone = xsYes;
    else throw EXSLTException(XmlFormat("Invalid XSLT standalone string \"%s\"", {v}));
  }
}

void TXSLTOutput::WriteHeader(TXMLWriter& aWriter, const std::string& aRootNodeName) const {
  if (fMethod == xmText) return;
  if (!fOmitXmlDeclaration && fMethod != xmHTML) {
    // Text collected in memory has no byte encoding to switch.
    if (!fEncoding.empty() && dynamic_cast<TOTextWriter*>(aWriter.GetTextWriter())) {
      TEncodingPtr encoding;
      if (!EncodingOfName(fEncoding, encoding))
        throw EXSLTException(XmlFormat("Encoding \"%s\" not supported.", {fEncoding}));
      aWriter.SetEncoding(encoding);
      aWriter.SetWriteBOM(encoding->GetCodePage() != 65001);
    }
    // Both arrays are indexed by an enum value and must follow its order. The default version is
    // needed only after fVersion was set to an empty string, since it starts as "1.0".
    static const char* const kDefaultVersions[] = {"1.0", "4.0", "", "1.0"};
    static const char* const kStandalone[] = {"", "no", "yes"};
    aWriter.XMLDeclaration(fEncoding, fVersion.empty() ? kDefaultVersions[fMethod] : fVersion,
                           kStandalone[fStandalone]);
  }
  if (fDoctypePublic.empty() && fDoctypeSystem.empty()) return;
  std::string doctype = aRootNodeName;
  // SYSTEM is written only without a public identifier; after PUBLIC the system identifier simply
  // follows. Root html with only the system identifier s.dtd gives: html SYSTEM "s.dtd".
  if (!fDoctypePublic.empty()) doctype += " PUBLIC \"" + fDoctypePublic + "\"";
  else doctype += " SYSTEM";
  if (!fDoctypeSystem.empty()) doctype += " \"" + fDoctypeSystem + "\"";
  aWriter.DocType(doctype);
  aWriter.RawText("\n");
}

bool TXSLTOutput::IsHTMLVoidElement(const std::string& aElementName) const {
  return InTable(kVoidElements, aElementName, fMethod == xmXHTML);
}

bool TXSLTOutput::IsHTMLInlineElement(const std::string& aElementName) const {
  return InTable(kInlineElements, aElementName, fMethod == xmXHTML);
}

bool TXSLTOutput::IndentElement(const std::string& aElementName) const {
  return (fMethod == xmHTML || fMethod == xmXHTML) && fIndent && !IsHTMLInlineElement(aElementName);
}

}  // namespace ovik
