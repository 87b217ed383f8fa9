/*
 * Writes the result as markup through element handles that share one writer, and formats numbers
 * by pattern. A start tag stays open after OpenElement while attributes and namespaces gather in
 * its handle; the first content, or CloseElement, writes them and ends the tag. The indent flag,
 * the namespace bindings and the header and meta flags live in the shared writer, so handles must
 * be closed innermost first. For numbers, a pattern is translated to a fixed alphabet and cached,
 * FormatFloatPattern formats with it, and the format's own separators are put in last.
 */
#include "xmldoc/xslt/xslt_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "rtl/text.h"
#include "xmldoc/text/xml_messages.h"
#include "xmldoc/xslt/xslt_engine.h"

namespace ovik {

namespace {

const char* const kXHTMLNameSpace = "http://www.w3.org/1999/xhtml";

bool HTMLMethod(TXSLTMethod m) { return m == xmHTML || m == xmXHTML; }

}  // namespace

// --- writer ------------------------------------------------------------------------------

TXSLTWriter::TXSLTWriter(TXSLTEngine* aEngine, TOCustomTextWriter* aWriter, bool aCollecting)
    : fEngine(aEngine), fCollecting(aCollecting) {
  InitWriter(aWriter, false);
  GetWriterSettings().SetIndentType(itFlat);
}

// Searched from the innermost binding outwards, so a redeclared prefix hides the outer one. The
// result can refer into fNameSpaces and must not be kept across a change to that vector.
const std::string& TXSLTWriter::BoundNameSpace(const std::string& aPrefix) const {
  static const std::string none;
  for (auto it = fNameSpaces.rbegin(); it != fNameSpaces.rend(); ++it)
    if (it->first == aPrefix) return it->second;
  return none;
}

// Under the other methods the call is ignored, for false as well as true, and the flag keeps its
// value.
void TXSLTWriter::SetAllowIndent(bool aValue) {
  if (HTMLMethod(fEngine->GetOutput().GetMethod())) fAllowIndent = aValue;
}

// --- writer element ----------------------------------------------------------------------

TXSLTWriterElement::TXSLTWriterElement(TXSLTEngine* aEngine, TOCustomTextWriter* aWriter, bool aCollecting)
    : fEngine(aEngine), fOwnedWriter(std::make_unique<TXSLTWriter>(aEngine, aWriter, aCollecting)),
      fWriter(fOwnedWriter.get()) {}

// The mark is taken before this element declares anything. OpenElement has finished the parent's
// start tag by then, so bindings below the mark belong to ancestors and those from it on to this
// element.
TXSLTWriterElement::TXSLTWriterElement(TXSLTEngine* aEngine, TXSLTWriter* aWriter, std::string aElementName,
                                       bool aFinished)
    : fEngine(aEngine), fWriter(aWriter), fElementName(std::move(aElementName)), fOpenElementFinished(aFinished),
      fNameSpaceMark(aWriter->fNameSpaces.size()) {}

// A handle on a writer other than the engine's gets neither the document header nor the meta
// elements.
bool TXSLTWriterElement::IsMainWriter() const { return fWriter && fWriter == fEngine->GetWriter(); }

// The returned handle must be closed with CloseElement; destroying it writes no end tag. With
// stFinishClose the element is complete at once, so the indent level is not raised.
std::unique_ptr<TXSLTWriterElement> TXSLTWriterElement::OpenElement(const std::string& aElementName,
                                                                    TXMLWriterElementMode aMode) {
  TXSLTOutput& output = fEngine->GetOutput();
  if (!fWriter->fXMLHeaderWritten && IsMainWriter()) {
    // The method is settled before WriteHeader, which leaves out the XML declaration for HTML.
    if (SameText(aElementName, "html") && !output.GetExplicitMethod()) {
      output.SetAutoMethod(xmHTML);
    }
    output.WriteHeader(*fWriter, aElementName);
    fWriter->fXMLHeaderWritten = true;
  }
  FinishOpenElement();
  if (fWriter->GetAllowIndent() && output.IndentElement(aElementName)) fWriter->Indent();
  fWriter->RawText("<" + aElementName);
  if (aMode == stFinish) fWriter->RawText(">");
  else if (aMode == stFinishClose) fWriter->RawText("/>");
  if (aMode != stFinishClose) fWriter->IncIndentLevel();
  if (aMode == stFinishClose) return nullptr;
  auto element = std::make_unique<TXSLTWriterElement>(fEngine, fWriter, aElementName, aMode == stFinish);
  fWriter->SetAllowIndent(true);
  return element;
}

void TXSLTWriterElement::WritePendingAttributes() {
  for (const auto& [name, value] : fPendingAttributes) fWriter->Attribute(name, value);
  fPendingAttributes.clear();
}

TXSLTWriterElement& TXSLTWriterElement::FinishOpenElement() {
  if (fOpenElementFinished) return *this;
  WritePendingAttributes();
  fWriter->RawText(">");
  // Set before the meta elements are opened: OpenElement calls this method again and must find the
  // tag finished, or a second ">" would be written.
  fOpenElementFinished = true;
  fWriter->SetAllowIndent(true);
  TXSLTOutput& output = fEngine->GetOutput();
  if (!fWriter->fHTMLMetaWritten && HTMLMethod(output.GetMethod()) && IsMainWriter() &&
      SameText(fElementName, "head")) {
    fWriter->fHTMLMetaWritten = true;
    if (auto meta = OpenElement("meta", stOpenOnly)) {
      meta->Attribute("http-equiv", "Content-Type");
      meta->Attribute("content", output.GetMethod() == xmXHTML ? "text/xhtml" : "text/html");
      meta->CloseElement();
    }
    if (!output.GetEncoding().empty())
      if (auto meta = OpenElement("meta", stOpenOnly)) {
        meta->Attribute("encoding", output.GetEncoding());
        meta->CloseElement();
      }
  }
  return *this;
}

// An element with content gets an end tag. One whose start tag is still open is ended by the base
// writer under the XML and text methods; under HTML and XHTML a void element ends in ">" or "/>",
// and any other gets a full end tag, since p must not be written as a void element.
void TXSLTWriterElement::CloseElement() {
  if (!fWriter || fElementName.empty()) return;
  const TXSLTOutput& output = fEngine->GetOutput();
  WritePendingAttributes();
  if (fOpenElementFinished) {
    fWriter->DecIndentLevel();
    // The level is lowered first so that the end tag lines up with its start tag. Directly after
    // text the flag is off and the end tag stays on the same line.
    if (fWriter->GetAllowIndent() && output.IndentElement(fElementName)) fWriter->Indent();
    fWriter->RawText("</" + fElementName + ">");
  } else if (!HTMLMethod(output.GetMethod())) {
    fWriter->FinishOpenElementClose(fElementName);
  } else if (output.IsHTMLVoidElement(fElementName)) {
    fWriter->RawText(output.GetMethod() == xmHTML ? ">" : "/>");
    fWriter->DecIndentLevel();
  } else {
    fWriter->DecIndentLevel();
    fWriter->RawText("></" + fElementName + ">");
  }
  fOpenElementFinished = true;
  // After an inline element the flag goes off, so no line break slips in between it and what
  // follows.
  fWriter->SetAllowIndent(output.IndentElement(fElementName));
  // Drops this element's bindings, which brings those of the ancestors back into view. With writer
  // and name cleared as well, a second CloseElement returns at once, and nothing more may be
  // written through this handle.
  fWriter->fNameSpaces.resize(fNameSpaceMark);
  fWriter = nullptr;
  fElementName.clear();
}

TXSLTWriterElement& TXSLTWriterElement::Attribute(const std::string& aAttrName, const std::string& aAttrValue) {
  if (fOpenElementFinished)
    throw EXMLDOMException(
        XmlFormat(OXmlLng_CannotWriteAttributeToFinishedHeader, {aAttrName, aAttrValue, fElementName}));
  if (aAttrName == "xmlns") return NameSpace("", aAttrValue);
  if (aAttrName.compare(0, 6, "xmlns:") == 0) return NameSpace(aAttrName.substr(6), aAttrValue);
  SetPendingAttribute(aAttrName, aAttrValue);
  return *this;
}

// A replaced attribute keeps its place: a, b and then a again gives a with the new value, followed
// by b.
void TXSLTWriterElement::SetPendingAttribute(const std::string& aName, const std::string& aValue) {
  for (auto& [name, value] : fPendingAttributes)
    if (name == aName) {
      value = aValue;
      return;
    }
  fPendingAttributes.emplace_back(aName, aValue);
}

TXSLTWriterElement& TXSLTWriterElement::NameSpace(const std::string& aPrefix, const std::string& aURI) {
  // Only the nearest binding counts. With p bound to u1 further out and to u2 on the parent,
  // binding p to u1 here is declared again.
  if (fOpenElementFinished || fElementName.empty() || fWriter->BoundNameSpace(aPrefix) == aURI) return *this;
  TXSLTOutput& output = fEngine->GetOutput();
  // From here on void elements end in "/>" and names are matched by case. SetMethod also marks the
  // method as explicit, so the switch happens once.
  if (fElementName == "html" && aPrefix.empty() && aURI == kXHTMLNameSpace && output.GetMethod() == xmHTML &&
      !output.GetExplicitMethod())
    output.SetMethod(xmXHTML);
  const std::string name = aPrefix.empty() ? "xmlns" : "xmlns:" + aPrefix;
  // Removes only this element's own earlier binding, which keeps one per prefix from the mark on.
  // Ancestors' bindings must stay, as they apply again after CloseElement.
  for (size_t i = fNameSpaceMark; i < fWriter->fNameSpaces.size(); ++i)
    if (fWriter->fNameSpaces[i].first == aPrefix) fWriter->fNameSpaces.erase(fWriter->fNameSpaces.begin() + long(i));
  fWriter->fNameSpaces.emplace_back(aPrefix, aURI);
  SetPendingAttribute(name, aURI);
  return *this;
}

TXSLTWriterElement& TXSLTWriterElement::Text(const std::string& aText) {
  FinishOpenElement();
  if (fWriter->GetCollecting() || fEngine->GetOutput().GetMethod() == xmText) fWriter->RawText(aText);
  else fWriter->Text(aText);
  // A line break added next to text would become part of that text, so indenting stops until later
  // markup allows it again.
  fWriter->SetAllowIndent(false);
  return *this;
}

TXSLTWriterElement& TXSLTWriterElement::RawText(const std::string& aText) {
  FinishOpenElement();
  fWriter->RawText(aText);
  return *this;
}

TXSLTWriterElement& TXSLTWriterElement::CData(const std::string& aText) {
  FinishOpenElement();
  fWriter->CData(aText, true);
  fWriter->SetAllowIndent(true);
  return *this;
}

// A comment or processing instruction starts a new line only where an
// element could: the base writer would break the line before each.
namespace {
template <class TWrite>
void WriteUnindented(TXSLTWriter& aWriter, TWrite aWrite) {
  TXMLWriterSettings& settings = aWriter.GetWriterSettings();
  const TXMLIndentType saved = settings.GetIndentType();
  // The line break is written while the indent type still permits it; itNone then keeps the base
  // writer from adding its own.
  if (aWriter.GetAllowIndent()) aWriter.Indent();
  settings.SetIndentType(itNone);
  try {
    aWrite();
  } catch (...) {
    // Restored on failure too, because the settings belong to the shared writer and would stay
    // changed for later output.
    settings.SetIndentType(saved);
    throw;
  }
  settings.SetIndentType(saved);
}
}  // namespace

TXSLTWriterElement& TXSLTWriterElement::Comment(const std::string& aText) {
  FinishOpenElement();
  WriteUnindented(*fWriter, [&] { fWriter->Comment(aText); });
  fWriter->SetAllowIndent(true);
  return *this;
}

TXSLTWriterElement& TXSLTWriterElement::ProcessingInstruction(const std::string& aTarget,
                                                              const std::string& aContent) {
  FinishOpenElement();
  WriteUnindented(*fWriter, [&] { fWriter->ProcessingInstruction(aTarget, aContent); });
  fWriter->SetAllowIndent(true);
  return *this;
}

// --- number patterns -----------------------------------------------------------------------

namespace {

// A number pattern taken apart. "#,##0.0#" gives intZeros 1, fracZeros 1, fracMax 2 and grouping;
// fraction digits beyond fracZeros, up to fracMax, are written only when significant.
struct TNumberPattern {
  std::string prefix, suffix;
  int intZeros = 0;
  int fracZeros = 0;
  int fracMax = 0;
  bool grouping = false;
  bool scientific = false;
  bool expPlus = false;
  int expZeros = 0;
  bool hasDigits = false;
};

// A state machine that only moves forward, from prefix through the digits to suffix. Once in the
// suffix, 0 and # are plain text: "0 #" has the suffix " #".
TNumberPattern ParseNumberPattern(const std::string& p) {
  TNumberPattern r;
  enum { kPrefix, kInt, kFrac, kExp, kSuffix } state = kPrefix;
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    std::string& lit = state == kPrefix ? r.prefix : r.suffix;
    // Quoted text is copied without its quotes, and an unclosed quote takes the rest of the
    // pattern. After the digits have begun, a quote also ends the number part.
    if (c == '\'' || c == '"') {
      const size_t end = p.find(c, i + 1);
      lit += p.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
      if (state != kPrefix) state = kSuffix;
      if (end == std::string::npos) break;
      i = end;
      continue;
    }
    const bool digit = c == '0' || c == '#';
    // There is no continue here, because the same character must still be counted below as a digit
    // or the decimal point.
    if (state == kPrefix && (digit || c == '.')) state = kInt;
    if (state == kInt) {
      if (c == '0') { ++r.intZeros; r.hasDigits = true; continue; }
      if (c == '#') { r.hasDigits = true; continue; }
      if (c == ',') { r.grouping = true; continue; }
      if (c == '.') { state = kFrac; continue; }
    }
    if (state == kFrac) {
      if (c == '0') { ++r.fracZeros; ++r.fracMax; r.hasDigits = true; continue; }
      if (c == '#') { ++r.fracMax; r.hasDigits = true; continue; }
    }
    // An E is an exponent only when a sign and a digit mark follow; in "0E" it is suffix text.
    if ((state == kInt || state == kFrac) && (c == 'E' || c == 'e') && i + 2 < p.size() &&
        (p[i + 1] == '+' || p[i + 1] == '-') && (p[i + 2] == '0' || p[i + 2] == '#')) {
      r.scientific = true;
      r.expPlus = p[i + 1] == '+';
      state = kExp;
      ++i;
      continue;
    }
    if (state == kExp && digit) {
      if (c == '0') ++r.expZeros;
      continue;
    }
    if (state != kPrefix) state = kSuffix;
    (state == kPrefix ? r.prefix : r.suffix) += c;
  }
  return r;
}

// aValue >= 0 with aFrac fraction digits, halfway away from zero.
void FixedDigits(double aValue, int aFrac, std::string& outInt, std::string& outFrac) {
  const double scaled = aValue * std::pow(10.0, aFrac);
  std::string digits;
  // The limit lies just below 2^53, up to which a double holds each whole number exactly. Larger
  // values are formatted unscaled by snprintf.
  if (scaled < 9e15) {
    char buf[32];
    const double rounded = std::floor(scaled + 0.5);
    if (rounded >= 0) {
      // A whole number below 2^53: its digits without the printf machinery.
      digits.assign(buf, std::to_chars(buf, buf + sizeof buf, uint64_t(rounded)).ptr);
    } else {
      std::snprintf(buf, sizeof buf, "%.0f", rounded);
      digits = buf;
    }
    // Padding leaves at least one integer digit after the split: 0.125 with 2 fraction digits
    // scales to 12.5, rounds to "13" and is padded to "013", giving "0" and "13".
    if (int(digits.size()) <= aFrac) digits.insert(0, size_t(aFrac + 1 - int(digits.size())), '0');
    outInt = digits.substr(0, digits.size() - size_t(aFrac));
    outFrac = digits.substr(digits.size() - size_t(aFrac));
    return;
  }
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", aFrac, aValue);
  const std::string s = buf;
  const size_t dot = s.find('.');
  outInt = s.substr(0, dot);
  outFrac = dot == std::string::npos ? std::string() : s.substr(dot + 1);
}

// Threes are counted from the right, wherever the pattern had its comma: "1234567" becomes
// "1,234,567".
std::string Group(const std::string& aDigits) {
  std::string out;
  const size_t n = aDigits.size();
  for (size_t i = 0; i < n; ++i) {
    if (i && (n - i) % 3 == 0) out += ',';
    out += aDigits[i];
  }
  return out;
}

std::string Mantissa(const TNumberPattern& p, double aValue) {
  std::string ip, fp;
  FixedDigits(aValue, p.fracMax, ip, fp);
  while (int(fp.size()) > p.fracZeros && fp.back() == '0') fp.pop_back();
  size_t lead = 0;
  while (lead < ip.size() && ip[lead] == '0' && int(ip.size() - lead) > p.intZeros) ++lead;
  ip.erase(0, lead);
  if (int(ip.size()) < p.intZeros) ip.insert(0, size_t(p.intZeros - int(ip.size())), '0');
  if (p.grouping) ip = Group(ip);
  return fp.empty() ? ip : ip + "." + fp;
}

}  // namespace

std::string FormatFloatPattern(double aValue, const std::string& aPattern, bool aWithMinus) {
  if (std::isnan(aValue)) return "NaN";
  if (std::isinf(aValue)) return aValue < 0 ? "-Infinity" : "Infinity";
  const TNumberPattern p = ParseNumberPattern(aPattern);
  const bool negative = aValue < 0;
  double x = std::fabs(aValue);
  std::string body;
  if (!p.hasDigits) {
    body.clear();
  } else if (p.scientific) {
    // The exponent is chosen to leave intDigits digits before the point: 12345 under "0.00E+00"
    // has e 4 and gives "1.23E+04". Zero gets exponent 0, as it has no finite logarithm.
    const int intDigits = std::max(p.intZeros, 1);
    int e = x == 0 ? 0 : int(std::floor(std::log10(x))) - (intDigits - 1);
    double m = x / std::pow(10.0, e);
    std::string ip, fp;
    FixedDigits(m, p.fracMax, ip, fp);
    // Rounding can add a digit: 9.999 under "0.00E+0" rounds to "10.00", so the exponent rises by
    // one and the result is "1.00E+1".
    if (int(ip.size()) > intDigits) {
      ++e;
      m = x / std::pow(10.0, e);
    }
    body = Mantissa(p, m);
    std::string ed = std::to_string(std::abs(e));
    if (int(ed.size()) < p.expZeros) ed.insert(0, size_t(p.expZeros - int(ed.size())), '0');
    body += "E" + std::string(e < 0 ? "-" : (p.expPlus ? "+" : "")) + ed;
  } else {
    body = Mantissa(p, x);
  }
  return (negative && aWithMinus ? "-" : "") + p.prefix + body + p.suffix;
}

// --- decimal formats ---------------------------------------------------------------------

void TXSLTDecimalFormat::LoadFromNode(TXMLDOMNode aNode, TXMLDOMAdapterClass aAdapter) {
  auto text = [&](const char* aName, const char* aDefault) { return aAdapter->GetAttribute(aNode, aName, aDefault); };
  auto ch = [&](const char* aName, char16_t aDefault) {
    const std::u16string v = Utf8ToUtf16(aAdapter->GetAttribute(aNode, aName, ""));
    return v.empty() ? aDefault : v[0];
  };
  fDecimalSeparator = text("decimal-separator", ".");
  fGroupingSeparator = text("grouping-separator", ",");
  fInfinity = text("infinity", "Infinity");
  fMinusSign = text("minus-sign", "-");
  fNaN = text("NaN", "NaN");
  fPercent = text("percent", "%");
  fPerMille = text("per-mille", "\xE2\x80\xB0");
  fZeroDigit = text("zero-digit", "0");
  fDigit = ch("digit", u'#');
  fPatternSeparator = ch("pattern-separator", u';');
  // The cached translations were made with the previous characters. Clearing them also ends every
  // reference that Pattern has returned.
  fPatternCache.clear();
}

// Rewrites one half of a pattern into the alphabet FormatFloatPattern reads. With "," as decimal
// and "." as grouping separator, "#.##0,00" becomes "#,##0.00". Percent and per-mille signs stay
// as literal text and are noted in fPerCM; percent wins when both occur.
TXSLTDecimalFormatPattern TXSLTDecimalFormat::Translate(std::u16string_view aSubPattern) const {
  const std::u16string zero = Utf8ToUtf16(fZeroDigit), dec = Utf8ToUtf16(fDecimalSeparator),
                       grp = Utf8ToUtf16(fGroupingSeparator), pct = Utf8ToUtf16(fPercent),
                       pml = Utf8ToUtf16(fPerMille);
  // An empty setting must not match, or the loop would advance by zero and never end.
  auto at = [&](size_t i, const std::u16string& s) { return !s.empty() && aSubPattern.substr(i, s.size()) == s; };
  std::u16string out;
  for (size_t i = 0; i < aSubPattern.size();) {
    if (at(i, zero)) { out += u'0'; i += zero.size(); }
    else if (aSubPattern[i] == fDigit) { out += u'#'; ++i; }
    else if (at(i, dec)) { out += u'.'; i += dec.size(); }
    else if (at(i, grp)) { out += u','; i += grp.size(); }
    else if (at(i, pct)) { out += pct; i += pct.size(); }
    else if (at(i, pml)) { out += pml; i += pml.size(); }
    else { out += aSubPattern[i]; ++i; }
  }
  TXSLTDecimalFormatPattern r;
  r.fFormatPattern = Utf16ToUtf8(out);
  if (!pct.empty() && aSubPattern.find(pct) != std::u16string_view::npos) r.fPerCM = pcmPercent;
  else if (!pml.empty() && aSubPattern.find(pml) != std::u16string_view::npos) r.fPerCM = pcmPerMille;
  return r;
}

// Keyed by the pattern as given and split at the first separator; without one fNegative stays
// null. Each entry sits behind its own pointer, so a returned reference survives growth of the
// cache.
const TXSLTDecimalFormatPatternDouble& TXSLTDecimalFormat::Pattern(const std::string& aFormatPattern) {
  auto it = fPatternCache.find(aFormatPattern);
  if (it != fPatternCache.end()) return *it->second;
  auto d = std::make_unique<TXSLTDecimalFormatPatternDouble>();
  const std::u16string p = Utf8ToUtf16(aFormatPattern);
  const size_t sep = p.find(fPatternSeparator);
  d->fPositive = std::make_unique<TXSLTDecimalFormatPattern>(Translate(std::u16string_view(p).substr(0, sep)));
  if (sep != std::u16string::npos)
    d->fNegative = std::make_unique<TXSLTDecimalFormatPattern>(Translate(std::u16string_view(p).substr(sep + 1)));
  return *fPatternCache.emplace(aFormatPattern, std::move(d)).first->second;
}

std::string TXSLTDecimalFormat::FormatNumber(double aNumber, const std::string& aFormatPattern) {
  const TXSLTDecimalFormatPatternDouble& d = Pattern(aFormatPattern);
  // With "0.0;(0.0)", -5 gives "(5.0)". With "0.0" alone the positive half is used and a minus put
  // in front, giving "-5.0".
  const bool useNegative = d.fNegative && aNumber < -1e-12;
  const TXSLTDecimalFormatPattern& p = useNegative ? *d.fNegative : *d.fPositive;
  double x = aNumber;
  // The sign itself is already in the pattern, so only the value is scaled: 0.25 under "0%" gives
  // "25%".
  if (p.fPerCM == pcmPercent) x *= 100;
  else if (p.fPerCM == pcmPerMille) x *= 1000;
  // A negative sub-pattern carries its own marks; the formatter adds none.
  const std::string formatted = FormatFloatPattern(useNegative ? std::fabs(x) : x, p.fFormatPattern, !useNegative);
  if (std::isnan(x) || std::isinf(x)) return formatted;
  std::string out;
  // One pass keeps swapped separators apart: with "," as decimal and "." as grouping separator,
  // "1,234.50" becomes "1.234,50". Replacing one and then the other in the whole string would
  // merge them.
  for (char c : formatted) {
    if (c == '0') out += fZeroDigit;
    else if (c == '.') out += fDecimalSeparator;
    else if (c == ',') out += fGroupingSeparator;
    else out += c;
  }
  return out;
}

}  // namespace ovik
