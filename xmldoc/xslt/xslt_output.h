#pragma once
// The output settings of an XSLT transformation: filled from the
// stylesheet's xsl:output elements or by the caller, applied when the first
// result element is written and while HTML is written.
#include <cstdint>
#include <string>

#include "rtl/exceptions.h"
#include "xmldoc/xpath/dom_adapter.h"

namespace ovik {

class TXMLWriter;

OVIK_DECLARE_EXCEPTION(EXSLTException, Exception);

enum TXSLTMethod : uint8_t { xmXML, xmHTML, xmText, xmXHTML };
enum TXSLTStandalone : uint8_t { xsOmit, xsNo, xsYes };

class TXSLTOutput {
public:
  TXSLTMethod GetMethod() const noexcept { return fMethod; }
  // An explicit method is not chosen automatically any more.
  void SetMethod(TXSLTMethod aValue) noexcept {
    fMethod = aValue;
    fExplicitMethod = true;
  }
  // Chosen from the result; a later explicit choice still wins.
  void SetAutoMethod(TXSLTMethod aValue) noexcept { fMethod = aValue; }
  bool GetExplicitMethod() const noexcept { return fExplicitMethod; }
  const std::string& GetDoctypePublic() const noexcept { return fDoctypePublic; }
  void SetDoctypePublic(std::string v) { fDoctypePublic = std::move(v); }
  const std::string& GetDoctypeSystem() const noexcept { return fDoctypeSystem; }
  void SetDoctypeSystem(std::string v) { fDoctypeSystem = std::move(v); }
  const std::string& GetEncoding() const noexcept { return fEncoding; }
  void SetEncoding(std::string v) { fEncoding = std::move(v); }
  bool GetIndent() const noexcept { return fIndent; }
  void SetIndent(bool v) noexcept { fIndent = v; }
  bool GetOmitXmlDeclaration() const noexcept { return fOmitXmlDeclaration; }
  void SetOmitXmlDeclaration(bool v) noexcept { fOmitXmlDeclaration = v; }
  TXSLTStandalone GetStandalone() const noexcept { return fStandalone; }
  void SetStandalone(TXSLTStandalone v) noexcept { fStandalone = v; }
  const std::string& GetVersion() const noexcept { return fVersion; }
  void SetVersion(std::string v) { fVersion = std::move(v); }

  // Reads the attributes of an xsl:output element; absent ones leave their
  // setting as it is.
  void LoadFromNode(TXMLDOMNode aNode, TXMLDOMAdapterClass aAdapter);
  // Called once, just before the first element of the main output opens.
  void WriteHeader(TXMLWriter& aWriter, const std::string& aRootNodeName) const;
  bool IsHTMLVoidElement(const std::string& aElementName) const;
  bool IsHTMLInlineElement(const std::string& aElementName) const;
  // Only HTML and XHTML output is indented, and never inside inline elements.
  bool IndentElement(const std::string& aElementName) const;

private:
  std::string fDoctypePublic;
  std::string fDoctypeSystem;
  std::string fEncoding;
  bool fIndent = false;
  TXSLTMethod fMethod = xmXML;
  bool fExplicitMethod = false;
  bool fOmitXmlDeclaration = false;
  TXSLTStandalone fStandalone = xsOmit;
  std::string fVersion = "1.0";
};

}  // namespace ovik
