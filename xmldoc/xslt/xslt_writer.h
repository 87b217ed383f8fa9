#pragma once
// The result side of a transformation: the writer under the engine and the
// element handle through which every instruction writes (HTML void
// elements, the automatic html and xhtml methods, the Content-Type meta,
// indentation), and the decimal formats of format-number.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "xmldoc/readwrite/xml_writer.h"
#include "xmldoc/xpath/dom_adapter.h"

namespace ovik {

class TXSLTEngine;

class TXSLTWriter final : public TXMLWriter {
public:
  // aCollecting: an attribute value or a fragment's text, gathered
  // unescaped in memory.
  TXSLTWriter(TXSLTEngine* aEngine, TOCustomTextWriter* aWriter, bool aCollecting);
  TXSLTEngine* GetEngine() const noexcept { return fEngine; }
  bool GetCollecting() const noexcept { return fCollecting; }
  bool GetAllowIndent() const noexcept { return fAllowIndent; }
  // Only HTML and XHTML output is ever indented.
  void SetAllowIndent(bool aValue);
  bool fXMLHeaderWritten = false;
  bool fHTMLMetaWritten = false;
  // The namespace a prefix ("" for the default) is bound to in the result
  // where the next element opens; "" when unbound.
  const std::string& BoundNameSpace(const std::string& aPrefix) const;
  // The bindings of the open elements, innermost last.
  std::vector<std::pair<std::string, std::string>> fNameSpaces;

private:
  TXSLTEngine* fEngine;
  bool fCollecting;
  bool fAllowIndent = false;
};

class TXSLTWriterElement {
public:
  // A writer of its own over aWriter (the main output, or a collecting one).
  TXSLTWriterElement(TXSLTEngine* aEngine, TOCustomTextWriter* aWriter, bool aCollecting = false);
  // An element on a shared writer.
  TXSLTWriterElement(TXSLTEngine* aEngine, TXSLTWriter* aWriter, std::string aElementName, bool aFinished);
  TXSLTWriterElement(const TXSLTWriterElement&) = delete;
  TXSLTWriterElement& operator=(const TXSLTWriterElement&) = delete;

  // None for stFinishClose.
  std::unique_ptr<TXSLTWriterElement> OpenElement(const std::string& aElementName, TXMLWriterElementMode aMode);
  TXSLTWriterElement& FinishOpenElement();
  void CloseElement();
  // "xmlns" and "xmlns:..." names declare a namespace.
  TXSLTWriterElement& Attribute(const std::string& aAttrName, const std::string& aAttrValue);
  // Declares the binding on the open start tag unless the result already
  // has it in scope.
  TXSLTWriterElement& NameSpace(const std::string& aPrefix, const std::string& aURI);
  TXSLTWriterElement& Text(const std::string& aText);
  TXSLTWriterElement& RawText(const std::string& aText);
  TXSLTWriterElement& CData(const std::string& aText);
  TXSLTWriterElement& Comment(const std::string& aText);
  TXSLTWriterElement& ProcessingInstruction(const std::string& aTarget, const std::string& aContent);

  TXSLTWriter* GetWriter() const noexcept { return fWriter; }
  const std::string& GetElementName() const noexcept { return fElementName; }
  bool GetOpenElementFinished() const noexcept { return fOpenElementFinished; }

private:
  bool IsMainWriter() const;
  void WritePendingAttributes();
  // A later value of the same name replaces the earlier.
  void SetPendingAttribute(const std::string& aName, const std::string& aValue);

  TXSLTEngine* fEngine;
  std::unique_ptr<TXSLTWriter> fOwnedWriter;
  TXSLTWriter* fWriter;
  std::string fElementName;
  bool fOpenElementFinished = true;
  size_t fNameSpaceMark = 0;  // the writer's bindings before this element's
  // Attributes of the open start tag: a later one of the same name replaces
  // the earlier, so a start tag never holds a name twice.
  std::vector<std::pair<std::string, std::string>> fPendingAttributes;
};

enum TXSLTDecimalFormatPatternPerCM : uint8_t { pcmNo, pcmPercent, pcmPerMille };

struct TXSLTDecimalFormatPattern {
  std::string fFormatPattern;  // in the fixed alphabet 0 # . , and literals
  TXSLTDecimalFormatPatternPerCM fPerCM = pcmNo;
};

struct TXSLTDecimalFormatPatternDouble {
  std::unique_ptr<TXSLTDecimalFormatPattern> fNegative;
  std::unique_ptr<TXSLTDecimalFormatPattern> fPositive;
};

class TXSLTDecimalFormat {
public:
  void LoadFromNode(TXMLDOMNode aNode, TXMLDOMAdapterClass aAdapter);
  std::string FormatNumber(double aNumber, const std::string& aFormatPattern);

private:
  const TXSLTDecimalFormatPatternDouble& Pattern(const std::string& aFormatPattern);
  TXSLTDecimalFormatPattern Translate(std::u16string_view aSubPattern) const;

  std::string fDecimalSeparator = ".";
  std::string fGroupingSeparator = ",";
  std::string fInfinity = "Infinity";
  std::string fMinusSign = "-";
  std::string fNaN = "NaN";
  std::string fPercent = "%";
  std::string fPerMille = "\xE2\x80\xB0";
  std::string fZeroDigit = "0";
  char16_t fDigit = u'#';
  char16_t fPatternSeparator = u';';
  std::unordered_map<std::string, std::unique_ptr<TXSLTDecimalFormatPatternDouble>> fPatternCache;
};

// The number formatting under format-number: "0" always written, "#" when
// significant, "." and "," as decimal point and grouping, E+/E- for an
// exponent, quoted and other text copied. Halfway digits round away from
// zero. A pattern without digits formats nothing but its literals.
std::string FormatFloatPattern(double aValue, const std::string& aPattern, bool aWithMinus);

}  // namespace ovik
