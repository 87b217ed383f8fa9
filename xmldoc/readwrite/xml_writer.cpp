/*
 * Turns writer calls into XML text that reaches the text writer through RawText and RawChar alone.
 * Names and content are checked first, then Indent places the markup, and values and text pass
 * through WriteEscaped. FWritten and FIndentLevel carry the layout from call to call, so each
 * opened element must be closed once for the level to come back. FUseSafeEntities and the lazily
 * fetched TOCharTable follow the encoding and decide which characters need a numeric reference.
 * TXMLWriterElement sits on top, remembering whether its start tag is still open so that the next
 * call can finish it.
 */
#include "xmldoc/readwrite/xml_writer.h"

#include <map>
#include <mutex>

#include "rtl/text.h"
#include "charsets/charset.h"
#include "xmldoc/readwrite/reader_settings.h"
#include "xmldoc/text/ascii_runs.h"
#include "xmldoc/text/xml_messages.h"

namespace ovik {

// --- settings ------------------------------------------------------------------

TCustomXMLWriterSettings::TCustomXMLWriterSettings() {
  // A snapshot: later changes to the process-wide defaults do not reach settings that already
  // exist.
  const TXMLDefaultWriterSettings& d = XMLDefaultWriterSettings();
  FIndentString = d.IndentString;
  FIndentType = d.IndentType;
  FLineBreak = d.LineBreak;
  FUseTabCRLFEntitiesInAttributes = d.UseTabCRLFEntitiesInAttributes;
  FUseGreaterThanEntity = d.UseGreaterThanEntity;
  FEscapeQuotes = d.EscapeQuotes;
  FStrictXML = d.StrictXML;
}

void TCustomXMLWriterSettings::Assign(const TCustomXMLWriterSettings& source) {
  FIndentString = source.FIndentString;
  FIndentType = source.FIndentType;
  FLineBreak = source.FLineBreak;
  FUseTabCRLFEntitiesInAttributes = source.FUseTabCRLFEntitiesInAttributes;
  FUseGreaterThanEntity = source.FUseGreaterThanEntity;
  FEscapeQuotes = source.FEscapeQuotes;
  FStrictXML = source.FStrictXML;
  // The byte-order mark has no field in this class; the virtual setter stores it wherever the
  // derived class keeps it. For TXMLWriterSettings that is the text writer in use. The encoding is
  // not part of an assignment.
  SetWriteBOM(source.GetWriteBOM());
}

bool TXMLWriterSettings::GetWriteBOM() const { return FOwner->GetWriteBOM(); }
void TXMLWriterSettings::SetWriteBOM(bool value) { FOwner->SetWriteBOM(value); }
TEncodingPtr TXMLWriterSettings::GetEncoding() const { return FOwner->GetEncoding(); }
void TXMLWriterSettings::SetEncoding(const TEncodingPtr& encoding) { FOwner->SetEncoding(encoding); }

void TXMLDocumentWriterSettings::Assign(const TCustomXMLWriterSettings& source) {
  TCustomXMLWriterSettings::Assign(source);
  // A source of another settings class has no such flag, so the present value stays.
  if (auto* d = dynamic_cast<const TXMLDocumentWriterSettings*>(&source))
    FAddLineBreakOnFileEnd = d->FAddLineBreakOnFileEnd;
}

// --- character table -------------------------------------------------------------

TOCharTable::TOCharTable(const TEncoding& encoding) : FIsSupported(65536, encoding.IsUnicode()) {
  if (encoding.IsUnicode()) return;
  // Each code unit through the charset and back: look-alike substitutes
  // (the ASCII transliterations) and the default character do not count.
  IPlCharsetPtr enc = CreateCharset(encoding.GetCharsetName());
  IPlCharsetPtr dec = CreateCharset(encoding.GetCharsetName());
  auto buffer = std::make_shared<TPlConvBuffer>();
  enc->SetBuffer(buffer);
  dec->SetBuffer(std::make_shared<TPlConvBuffer>());
  for (uint32_t c = 0; c < 65536; ++c) {
    // Half of a surrogate pair is no character by itself, so these entries stay false.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    // Encoder and decoder are both reset for each code unit, so a shift state left by one cannot
    // change the verdict on the next.
    enc->Reset();
    buffer->Restart(false);
    if (enc->ConvertFromUCS(c) <= 0) continue;
    const uint8_t* bytes = buffer->Data();
    const int32_t count = buffer->GetCount();
    dec->Reset();
    for (int32_t used = 0; used < count;) {
      // The first real character decoded decides. If a curly quote U+201C were encoded as a plain
      // quote, it would come back as U+0022, differ from c and count as unsupported.
      uint32_t back = UCS_REPLACEMENT;
      int32_t n = dec->ConvertBufferToUCS(bytes + used, count - used, true, 0, back);
      if (n <= 0) break;
      used += n;
      if (back != UCS_NOCHAR) {  // shifts and escapes give no character
        FIsSupported[c] = back == c;
        break;
      }
    }
  }
}

std::shared_ptr<const TOCharTable> TOCharTable::Of(const TEncoding& encoding) {
  static std::mutex lock;
  static std::map<std::string, std::shared_ptr<const TOCharTable>> tables;  // by charset name
  // Unicode encodings share one entry, since their tables are all true whatever the charset.
  const std::string key = encoding.IsUnicode() ? std::string() : encoding.GetCharsetName();
  // Held while a table is built, so threads asking for the same charset wait instead of repeating
  // 65536 conversions. If the build throws, the entry stays null and the next call tries again.
  std::lock_guard<std::mutex> guard(lock);
  std::shared_ptr<const TOCharTable>& t = tables[key];
  if (!t) t = std::make_shared<const TOCharTable>(encoding);
  return t;
}

std::string TOCharTable::Entity(uint32_t c) { return "&#" + UIntToStr(c) + ";"; }

// --- writer ------------------------------------------------------------------------

TXMLWriter::TXMLWriter() : FWriterSettings(std::make_unique<TXMLWriterSettings>(this)) {
  FWriter = new TOTextWriter(8192);
  FOwnsWriter = true;
  FWriter->SetEncoding(UTF8Encoding());
  FWriter->SetWriteBOM(true);
  FUseSafeEntities = false;
}

// Delegating first gives InitStream a text writer to work on, and means the destructor still runs
// if InitStream throws.
TXMLWriter::TXMLWriter(TElStream* stream, bool ownsStream) : TXMLWriter() { InitStream(stream, ownsStream); }

TXMLWriter::~TXMLWriter() {
  if (FOwnsWriter) delete FWriter;
}

// Runs at each change of output: the first markup again gets no line break before it, and
// SetDefaultIndentLevel is allowed again.
void TXMLWriter::ResetWriterState() {
  FWritten = false;
  FIndentLevel = FDefaultIndentLevel;
}

namespace {
TOTextWriter* AsTextWriter(TOCustomTextWriter* w) {
  // Matches the exact class: for a class derived from TOTextWriter the result is null and the
  // callers do nothing. The null test must come first, because typeid on a dereferenced null
  // pointer throws.
  return w != nullptr && typeid(*w) == typeid(TOTextWriter) ? static_cast<TOTextWriter*>(w) : nullptr;
}
}  // namespace

TOTextWriter* TXMLWriter::StreamWriter() {
  if (dynamic_cast<TOTextWriter*>(FWriter) == nullptr) {
    auto* w = new TOTextWriter(8192);
    // Encoding and byte-order mark are copied before InitWriter, which deletes the old writer if
    // it is owned.
    w->SetEncoding(FWriter->GetEncoding());
    w->SetWriteBOM(FWriter->GetWriteBOM());
    InitWriter(w, true);
  }
  return static_cast<TOTextWriter*>(FWriter);
}

void TXMLWriter::InitStream(TElStream* stream, bool ownsStream) {
  StreamWriter()->InitStream(stream, ownsStream);
  ResetWriterState();
}

void TXMLWriter::InitFile(const std::string& fileName) {
  StreamWriter()->InitFile(fileName, nullptr);
  ResetWriterState();
}

// The writer must not be null, as its encoding is read at once. Passing the current writer again
// keeps it alive and changes only who owns it.
void TXMLWriter::InitWriter(TOCustomTextWriter* writer, bool ownsWriter) {
  if (writer != FWriter) {
    if (FOwnsWriter) delete FWriter;
    FWriter = writer;
  }
  FOwnsWriter = ownsWriter;
  FCharTable.reset();
  FUseSafeEntities = FWriter->GetEncoding() && !FWriter->GetEncoding()->IsUnicode();
  ResetWriterState();
}

void TXMLWriter::ReleaseDocument() {
  if (TOTextWriter* w = AsTextWriter(FWriter)) w->ReleaseDocument();
}

void TXMLWriter::EnsureTempStringWritten() {
  if (TOTextWriter* w = AsTextWriter(FWriter)) w->EnsureTempStringWritten();
}

bool TXMLWriter::SupportsStreamOptions() const { return dynamic_cast<TOTextWriter*>(FWriter) != nullptr; }

void TXMLWriter::SetEncoding(const TEncodingPtr& encoding) {
  FWriter->SetEncoding(encoding);
  // The table belongs to the old encoding; Supported fetches the new one when first needed. A null
  // encoding turns the character checks off.
  FCharTable.reset();
  FUseSafeEntities = encoding && !encoding->IsUnicode();
}

void TXMLWriter::SetDefaultIndentLevel(int32_t level) {
  if (FWritten) throw EXmlWriterException(OXmlLng_CannotSetIndentLevelAfterWrite);
  FDefaultIndentLevel = level;
  FIndentLevel = level;
}

// Validity is enforced only under StrictXML, unlike CheckEncodable, which throws in either mode.
void TXMLWriter::CheckValid(bool valid, const std::string& message, const std::string& text) {
  if (!valid && FWriterSettings->GetStrictXML()) throw EXmlWriterInvalidString(XmlFormat(message, {text}));
}

void TXMLWriter::RawText(std::string_view text) {
  // Empty text does not count as a write, so it cannot cause a line break before the first markup.
  if (text.empty()) return;
  FWriter->WriteString(text);
  FWritten = true;
}

void TXMLWriter::RawChar(char16_t c) {
  FWriter->WriteChar(c);
  FWritten = true;
}

void TXMLWriter::Indent() {
  TXMLIndentType t = FWriterSettings->GetIndentType();
  // Without FWritten the output would start with an empty line. itFlat breaks lines without
  // indenting; itIndent also repeats the indent string once per level.
  if ((t == itFlat || t == itIndent) && FWritten) {
    RawText(XMLLineBreakText(FWriterSettings->GetLineBreak()));
    if (t == itIndent)
      for (int32_t i = 0; i < FIndentLevel; ++i) RawText(FWriterSettings->GetIndentString());
  }
}

bool TXMLWriter::Supported(uint32_t c) {
  if (!FUseSafeEntities) return true;
  // The table covers single UTF-16 units only, so a character above U+FFFF becomes one reference,
  // such as U+1F600 as &#128512;.
  if (c > 0xFFFF) return false;
  if (!FCharTable) FCharTable = TOCharTable::Of(*FWriter->GetEncoding());
  return FCharTable->IsSupported(char16_t(c));
}

void TXMLWriter::CheckEncodable(std::string_view text, const char* where) {
  if (!FUseSafeEntities) return;
  for (size_t i = 0; i < text.size();) {
    // ASCII is taken as encodable without a lookup, which also keeps the table unbuilt for pure
    // ASCII names.
    if (uint8_t(text[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t c = NextUtf8(text, i);
    if (!Supported(c))
      throw EXmlWriterInvalidString(XmlFormat(OXmlLng_CharacterNotInEncoding,
                                              {"U+" + IntToHex(c, 4), where, EncodingName(*FWriter->GetEncoding())}));
  }
}

// Copies runs of plain bytes whole and decodes only where a character may need replacing. Quotes
// are always escaped in attributes, because Attribute delimits the value with them; in text it
// depends on EscapeQuotes.
void TXMLWriter::WriteEscaped(std::string_view text, bool inAttribute) {
  const TXMLWriterSettings& s = *FWriterSettings;
  // A raw tab or line break in an attribute value is read back as a space by XML normalisation; a
  // character reference survives it.
  bool tabCRLF = inAttribute && s.GetUseTabCRLFEntitiesInAttributes();
  TXMLLineBreak lb = s.GetLineBreak();
  std::string out;
  out.reserve(text.size() + 16);
  auto lineBreak = [&]() { out += tabCRLF ? LineBreakEntity(lb) : std::string(XMLLineBreakText(lb)); };
  // Bytes written as they stand: printable ASCII but the escaped ones, and
  // any UTF-8 byte while every character is encodable.
  auto plain = [safe = FUseSafeEntities](unsigned char b) {
    if (b >= 0x80) return !safe;
    return b >= 0x20 && b != '&' && b != '<' && b != '>' && b != '"' && b != '\'';
  };
  // The end of the plain run from i: printable ASCII a block at a time.
  auto plainEnd = [&](size_t i) {
    for (;;) {
      // The block scan stops at any byte outside its ASCII set; if plain still accepts that byte,
      // as with UTF-8 under a Unicode encoding, the scan steps over it and resumes.
      i += UnescapedAsciiRun(text.data() + i, text.size() - i);
      if (i == text.size() || !plain((unsigned char)text[i])) return i;
      ++i;
    }
  };
  // When nothing needs escaping, the text goes out without being copied.
  const size_t run = plainEnd(0);
  if (run == text.size()) {
    RawText(text);
    return;
  }
  // Lets CR LF count as one break: "a\r\nb" writes a break at the CR and skips the LF. A plain run
  // resets it, so "\rx\n" gives two.
  char32_t previous = 0;
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    if (plain((unsigned char)text[i])) {
      i = plainEnd(i);
      out.append(text.substr(start, i - start));
      previous = 0;
      continue;
    }
    char32_t c = NextUtf8(text, i);
    switch (c) {
      case U'\t': out += tabCRLF ? "&#9;" : "\t"; break;
      case U'\n':
        if (lb == lbDoNotProcess) out += tabCRLF ? "&#xA;" : "\n";
        else if (previous != U'\r') lineBreak();
        break;
      case U'\r':
        // A raw CR would be normalised to LF by an XML reader, so keeping it needs a reference
        // even in text.
        if (lb == lbDoNotProcess) out += "&#xD;";
        else lineBreak();
        break;
      case U'\'': out += s.GetEscapeQuotes() ? "&apos;" : "'"; break;
      case U'"': out += (inAttribute || s.GetEscapeQuotes()) ? "&quot;" : "\""; break;
      case U'&': out += "&amp;"; break;
      case U'<': out += "&lt;"; break;
      case U'>': out += s.GetUseGreaterThanEntity() ? "&gt;" : ">"; break;
      default:
        // The reference holds the whole code point in decimal: the euro sign becomes &#8364; in an
        // encoding that lacks it.
        if (c >= 0x80 && !Supported(c)) out += TOCharTable::Entity(c);
        else out.append(text.substr(start, i - start));
    }
    previous = c;
  }
  RawText(out);
}

void TXMLWriter::XMLDeclaration(bool encoding, const std::string& version, const std::string& standAlone) {
  // Declares the name of the encoding actually in use, which must therefore be set.
  XMLDeclaration(encoding ? EncodingName(*FWriter->GetEncoding()) : std::string(), version, standAlone);
}

void TXMLWriter::XMLDeclaration(const std::string& encoding, const std::string& version,
                                const std::string& standAlone) {
  OpenXMLDeclaration();
  // XML fixes this order: version, encoding, standalone. Empty values are left out.
  if (!version.empty()) Attribute("version", version);
  if (!encoding.empty()) Attribute("encoding", encoding);
  if (!standAlone.empty()) Attribute("standalone", standAlone);
  FinishOpenXMLDeclaration();
}

void TXMLWriter::OpenXMLDeclaration() {
  Indent();
  RawText("<?xml");
}

void TXMLWriter::FinishOpenXMLDeclaration() { RawText("?>"); }

void TXMLWriter::OpenElement(const std::string& elementName, TXMLWriterElementMode mode) {
  // Both checks precede any output, so a refused name leaves the text and the indent level
  // unchanged.
  CheckValid(IsValidXMLName(elementName), OXmlLng_InvalidElementName, elementName);
  CheckEncodable(elementName, "an element name");
  Indent();
  RawText("<" + elementName);
  if (mode == stFinish) RawText(">");
  else if (mode == stFinishClose) RawText("/>");
  // The level rises even while the start tag is open; FinishOpenElementClose or CloseElement takes
  // it back. An element written as stFinishClose has no content and leaves it alone.
  if (mode != stFinishClose) ++FIndentLevel;
}

void TXMLWriter::OpenElementR(const std::string& elementName, TXMLWriterElement& outElement,
                              TXMLWriterElementMode mode) {
  OpenElement(elementName, mode);
  if (mode == stFinishClose) {
    // Nothing is left to close, so the record loses its owner and CloseElement on it does nothing.
    // Content calls need a record that has an owner.
    outElement = TXMLWriterElement();
    return;
  }
  outElement.FOwner = this;
  outElement.FElementName = elementName;
  outElement.FOpenElementFinished = mode == stFinish;
}

TXMLWriterElement TXMLWriter::OpenElementR(const std::string& elementName, TXMLWriterElementMode mode) {
  TXMLWriterElement e;
  OpenElementR(elementName, e, mode);
  return e;
}

void TXMLWriter::FinishOpenElement(const std::string&) { RawText(">"); }

void TXMLWriter::FinishOpenElementClose(const std::string&) {
  RawText("/>");
  --FIndentLevel;
}

void TXMLWriter::CloseElement(const std::string& elementName, bool indent) {
  CheckEncodable(elementName, "an element name");
  // Lowered before indenting so that the end tag lines up with its start tag. Pass indent as false
  // after text content, or the added line break becomes part of that content. The name is not
  // compared with the element opened.
  --FIndentLevel;
  if (indent) Indent();
  RawText("</" + elementName + ">");
}

void TXMLWriter::Attribute(const std::string& attrName, const std::string& attrValue) {
  CheckValid(IsValidXMLName(attrName), OXmlLng_InvalidAttributeName, attrName);
  CheckEncodable(attrName, "an attribute name");
  // The value is checked before the name is written, so a refused value leaves no half attribute
  // behind.
  CheckValid(IsValidXMLText(attrValue), OXmlLng_InvalidText, attrValue);
  RawText(" " + attrName + "=\"");
  WriteEscaped(attrValue, true);
  RawText("\"");
}

void TXMLWriter::EntityReference(const std::string& entityName) {
  CheckValid(IsValidEntityName(entityName), OXmlLng_InvalidEntity, entityName);
  CheckEncodable(entityName, "an entity reference");
  RawText("&" + entityName + ";");
}

void TXMLWriter::CData(const std::string& text, bool indent) {
  CheckValid(IsValidCDataText(text), OXmlLng_InvalidCData, text);
  if (indent) Indent();
  std::string out = "<![CDATA[";
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    char32_t c = NextUtf8(text, i);
    // References are not expanded inside CDATA, so the section is closed around one. With an
    // encoding lacking the euro sign, "a€b" becomes <![CDATA[a]]>&#8364;<![CDATA[b]]>.
    if (c >= 0x80 && !Supported(c)) out += "]]>" + TOCharTable::Entity(c) + "<![CDATA[";
    else out.append(text, start, i - start);
  }
  out += "]]>";
  RawText(out);
}

void TXMLWriter::Comment(const std::string& text) {
  CheckValid(IsValidCommentText(text), OXmlLng_InvalidComment, text);
  CheckEncodable(text, "a comment");
  Indent();
  RawText("<!--" + text + "-->");
}

void TXMLWriter::ProcessingInstruction(const std::string& target, const std::string& content) {
  CheckValid(IsValidXMLName(target), OXmlLng_InvalidPITarget, target);
  CheckValid(IsValidPIContent(content), OXmlLng_InvalidPIContent, content);
  CheckEncodable(target, "a processing instruction");
  CheckEncodable(content, "a processing instruction");
  Indent();
  // The separating space appears only when target and content are both present.
  RawText("<?" + target + (!target.empty() && !content.empty() ? " " : "") + content + "?>");
}

// The text is written as given, without a validity check even under StrictXML.
void TXMLWriter::DocType(const std::string& docTypeRawText) {
  CheckEncodable(docTypeRawText, "the document type");
  Indent();
  RawText("<!DOCTYPE " + docTypeRawText + ">");
}

void TXMLWriter::Text(const std::string& text, bool indent) {
  CheckValid(IsValidXMLText(text), OXmlLng_InvalidText, text);
  // Indenting puts white space into the element's content, which a reader sees as part of the
  // text.
  if (indent) Indent();
  WriteEscaped(text, false);
}

// --- element record -------------------------------------------------------------------

namespace {
// The flag is the caller's own field, so the ">" is written once however many content calls
// follow.
void FinishStartTag(TXMLWriter* owner, const std::string& name, bool& finished) {
  if (owner != nullptr && !finished) {
    owner->FinishOpenElement(name);
    finished = true;
  }
}
}  // namespace

void TXMLWriterElement::OpenElementR(const std::string& elementName, TXMLWriterElement& outElement,
                                     TXMLWriterElementMode mode) {
  FinishStartTag(FOwner, FElementName, FOpenElementFinished);
  FOwner->OpenElementR(elementName, outElement, mode);
}

TXMLWriterElement TXMLWriterElement::OpenElementR(const std::string& elementName, TXMLWriterElementMode mode) {
  TXMLWriterElement e;
  OpenElementR(elementName, e, mode);
  return e;
}

TXMLWriterElement& TXMLWriterElement::Attribute(const std::string& attrName, const std::string& attrValue) {
  // Once ">" is out, an attribute would land in the element's content, so this is refused whatever
  // StrictXML says.
  if (FOpenElementFinished)
    throw EXMLDOMException(
        XmlFormat(OXmlLng_CannotWriteAttributeToFinishedHeader, {attrName, attrValue, FElementName}));
  FOwner->Attribute(attrName, attrValue);
  return *this;
}

TXMLWriterElement& TXMLWriterElement::Text(const std::string& text, bool indent) {
  // Even empty text finishes the start tag, so the element then closes with a full end tag instead
  // of "/>".
  FinishStartTag(FOwner, FElementName, FOpenElementFinished);
  FOwner->Text(text, indent);
  return *this;
}

TXMLWriterElement& TXMLWriterElement::CData(const std::string& text) {
  FinishStartTag(FOwner, FElementName, FOpenElementFinished);
  FOwner->CData(text, true);
  return *this;
}

TXMLWriterElement& TXMLWriterElement::Comment(const std::string& text) {
  FinishStartTag(FOwner, FElementName, FOpenElementFinished);
  FOwner->Comment(text);
  return *this;
}

TXMLWriterElement& TXMLWriterElement::ProcessingInstruction(const std::string& target, const std::string& content) {
  FinishStartTag(FOwner, FElementName, FOpenElementFinished);
  FOwner->ProcessingInstruction(target, content);
  return *this;
}

void TXMLWriterElement::FinishOpenElement() { FinishStartTag(FOwner, FElementName, FOpenElementFinished); }

void TXMLWriterElement::CloseElement(bool indent) {
  // A closed or never opened record has no owner, which makes a second close harmless to the
  // indent level.
  if (FOwner == nullptr) return;
  // A start tag still open means no content was written, so "/>" ends it and indent has no effect.
  // Both branches lower the level by one.
  if (FOpenElementFinished) FOwner->CloseElement(FElementName, indent);
  else FOwner->FinishOpenElementClose(FElementName);
  FOwner = nullptr;
  FElementName.clear();
}

}  // namespace ovik
