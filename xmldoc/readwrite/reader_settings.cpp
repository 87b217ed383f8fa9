/*
 * Holds the entity table, the reader and writer defaults, and the code that fills the table from
 * DTD text and resolves references against it. LoadDTD scans characters for entity declarations
 * and hands each to ReadEntityDeclaration, which expands the references in its value through
 * ReadReference before storing it. ReadReference therefore finds values that are already flat and
 * does no recursion. The LoadDTDFrom... routines and LoadFromBuffer differ only in how they make a
 * stream and pick an encoding. A settings object copies the process-wide defaults when it is
 * constructed, so those must be changed before it is created.
 */
#include "xmldoc/readwrite/reader_settings.h"

#include "rtl/text.h"
#include "xmldoc/text/xml_messages.h"

namespace ovik {

// --- entity list ------------------------------------------------------------------

TXMLReaderEntityList::TXMLReaderEntityList() { Clear(); }

void TXMLReaderEntityList::Assign(const TXMLReaderEntityList& source) {
  // FIndex holds positions in FList, not pointers, so a plain copy of both members stays
  // consistent.
  FList = source.FList;
  FIndex = source.FIndex;
  FReplacementText = source.FReplacementText;
}

void TXMLReaderEntityList::Clear() {
  FList = {{"quot", "\""}, {"amp", "&"}, {"apos", "'"}, {"lt", "<"}, {"gt", ">"}};
  FReplacementText.clear();
  Reindex();
}

// Rebuilds the name lookup from FList. Since emplace keeps an existing key, the first of two
// entries with the same name is the one found by name; the later one stays reachable by index
// only.
void TXMLReaderEntityList::Reindex() {
  FIndex.clear();
  for (size_t i = 0; i < FList.size(); ++i) FIndex.emplace(FList[i].first, i);
}

void TXMLReaderEntityList::AddOrReplace(const std::string& entityName, const std::string& entityValue,
                                        const std::string& replacementText) {
  // This call must come first: the two-argument form erases the stored replacement text of the
  // name.
  AddOrReplace(entityName, entityValue);
  FReplacementText[entityName] = replacementText;
}

bool TXMLReaderEntityList::FindReplacementText(const std::string& entityName, std::string& outText) const {
  auto it = FReplacementText.find(entityName);
  if (it == FReplacementText.end()) {
    outText.clear();
    return false;
  }
  outText = it->second;
  return true;
}

void TXMLReaderEntityList::AddOrReplace(const std::string& entityName, const std::string& entityValue) {
  // A value set without replacement text must not keep the text of an earlier declaration, or
  // FindReplacementText would return markup that no longer belongs to the value.
  FReplacementText.erase(entityName);
  auto it = FIndex.find(entityName);
  if (it != FIndex.end()) {
    FList[it->second].second = entityValue;
    return;
  }
  // The size before the append is the position the new entry gets, so the index must be updated
  // before FList grows.
  FIndex.emplace(entityName, FList.size());
  FList.emplace_back(entityName, entityValue);
}

int32_t TXMLReaderEntityList::IndexOf(const std::string& entityName) const {
  auto it = FIndex.find(entityName);
  return it == FIndex.end() ? -1 : int32_t(it->second);
}

bool TXMLReaderEntityList::Find(const std::string& entityName, std::string& outEntityValue) const {
  auto it = FIndex.find(entityName);
  if (it == FIndex.end()) {
    outEntityValue.clear();
    return false;
  }
  outEntityValue = FList[it->second].second;
  return true;
}

const std::pair<std::string, std::string>& TXMLReaderEntityList::GetItem(int32_t index) const {
  // The sign is tested before the cast to size_t, which would turn -1 into a huge position. The
  // returned reference points into FList, so adding an entry or calling Clear can invalidate it.
  if (index < 0 || index >= Count()) throw EListError(XmlFormat(OXmlLng_ListIndexOutOfRange, {IntToStr(index)}));
  return FList[size_t(index)];
}

void TXMLReaderEntityList::SetEntityName(int32_t index, const std::string& name) {
  // Called only for its range check, which throws before anything is changed.
  GetItem(index);
  FList[size_t(index)].first = name;
  // The old name has to leave the index as well as the new one enter it, hence a full rebuild.
  Reindex();
}

void TXMLReaderEntityList::SetEntityValue(int32_t index, const std::string& value) {
  GetItem(index);
  FList[size_t(index)].second = value;
}

// --- defaults -------------------------------------------------------------------

TXMLDefaultReaderSettings::TXMLDefaultReaderSettings()
    : BreakReading(brAfterDocumentElement),
      LineBreak(lbCRLF),
      IgnoreErrors(0),
      RecognizeXMLDeclaration(true),
      ExpandEntities(true),
      ErrorHandling(ehRaise) {}

TXMLDefaultWriterSettings::TXMLDefaultWriterSettings()
    : IndentString("  "),
      IndentType(itNone),
      LineBreak(lbLF),
      UseTabCRLFEntitiesInAttributes(true),
      UseGreaterThanEntity(true),
      EscapeQuotes(false),
      StrictXML(true) {}

// The object is built on first use and handed out by mutable reference. A change affects settings
// objects constructed later, not existing ones.
TXMLDefaultReaderSettings& XMLDefaultReaderSettings() {
  static TXMLDefaultReaderSettings s;
  return s;
}

TXMLDefaultWriterSettings& XMLDefaultWriterSettings() {
  static TXMLDefaultWriterSettings s;
  return s;
}

// --- settings -------------------------------------------------------------------

TXMLReaderSettings::TXMLReaderSettings() {
  const TXMLDefaultReaderSettings& d = XMLDefaultReaderSettings();
  FBreakReading = d.BreakReading;
  FLineBreak = d.LineBreak;
  FIgnoreErrors = d.IgnoreErrors;
  FRecognizeXMLDeclaration = d.RecognizeXMLDeclaration;
  FExpandEntities = d.ExpandEntities;
  FErrorHandling = d.ErrorHandling;
}

void TXMLReaderSettings::Assign(const TXMLReaderSettings& source) {
  FBreakReading = source.FBreakReading;
  FLineBreak = source.FLineBreak;
  FIgnoreErrors = source.FIgnoreErrors;
  FEntityList.Assign(source.FEntityList);
  FRecognizeXMLDeclaration = source.FRecognizeXMLDeclaration;
  FExpandEntities = source.FExpandEntities;
  FErrorHandling = source.FErrorHandling;
}

namespace {

std::string Hex4(char16_t c) { return "0x" + IntToHex(c, 4); }

// Reads one entity declaration after "<!ENTITY" and a white-space character.
void ReadEntityDeclaration(TXMLReaderSettings& settings, TOTextReader& reader, std::u16string* raw,
                           int64_t& expansion) {
  // Reads one character and mirrors it into raw. Reads in this function go through here, or are
  // added to raw by hand after ReadReference, so that raw matches the input consumed.
  auto next = [&](char16_t& c) {
    if (!reader.ReadNextChar(c)) return false;
    if (raw) *raw += c;
    return true;
  };
  // Undoes next() on both sides: the character returns to the reader and leaves raw.
  auto back = [&]() {
    reader.UndoRead();
    if (raw && !raw->empty()) raw->pop_back();
  };
  char16_t c = 0;
  while (next(c) && IsXMLWhiteSpace(c)) {
  }
  bool parameter = false;
  if (c == u'%') {
    parameter = true;
    while (next(c) && IsXMLWhiteSpace(c)) {
    }
  }
  // This error is raised whatever the settings ignore. The return matters when the reader records
  // errors instead of throwing.
  if (!IsNameStartChar(c)) {
    reader.RaiseExceptionFmt(&MakeParseError<TXMLParseErrorInvalidCharacter>,
                             OXmlLng_InvalidCharacterInElementHeader, {Utf16ToUtf8(std::u16string(1, c))});
    return;
  }
  std::u16string name(1, c);
  while (next(c) && IsNameChar(c)) name += c;
  // c already holds the character that ended the name, so it is tested before another one is read.
  while (IsXMLWhiteSpace(c) && next(c)) {
  }
  std::string name8 = Utf16ToUtf8(name);
  // An external entity such as <!ENTITY a SYSTEM "x"> arrives here with c at 'S' and is refused.
  if (c != u'"' && c != u'\'') {
    reader.RaiseExceptionFmt(&MakeParseError<TXMLParseErrorInvalidCharacter>, OXmlLng_EntityValueMustBeEnclosed,
                             {name8});
    return;
  }
  char16_t quote = c;
  // Two texts are built side by side: value has its references expanded, while replacement
  // resolves character references but keeps entity references as written. For "&#60;&amp;" value
  // becomes "<&" and replacement "<&amp;".
  std::u16string value, replacement, refRaw, refName, refValue;
  while (next(c) && c != quote) {
    if (c == u'\r' || c == u'\n') {
      // As NormalizeLineBreak, reading through next() so the raw text stays whole.
      if (settings.GetLineBreak() == lbDoNotProcess) {
        value += c;
      } else {
        char16_t d;
        if (c == u'\r' && next(d) && d != u'\n') back();
        value += Utf8ToUtf16(XMLLineBreakText(settings.GetLineBreak()));
      }
      replacement += u'\n';
    } else if (c == u'&') {
      TXMLReaderError kind;
      // The entity being declared enters the list only after its value is complete, so a first
      // declaration that refers to itself meets an unknown entity instead of looping.
      bool ok = ReadReference(settings, reader, refRaw, refName, refValue, kind);
      // The '&' is already in raw from next(), so only the characters after it are added.
      if (raw) raw->append(refRaw.substr(1));
      if (ok) {
        value += refValue;
        replacement += refName[0] == u'#' ? refValue : refRaw;
        // One-unit results, such as the predefined entities, cost nothing, as they cannot make the
        // text grow. A surrogate pair counts as 2.
        if (refValue.size() > 1) expansion += int64_t(refValue.size());
      } else if (settings.Ignores(kind)) {
        value += refRaw;
        replacement += refRaw;
      } else {
        reader.RaiseExceptionFmt(&MakeParseError<TXMLParseErrorInvalidCharacter>, OXmlLng_InvalidEntity,
                                 {Utf16ToUtf8(refRaw)});
        return;
      }
    } else if (!IsXMLChar(c) && !settings.Ignores(reInvalidCharacter)) {
      reader.RaiseExceptionFmt(&MakeParseError<TXMLParseErrorInvalidCharacter>,
                               OXmlLng_InvalidCharacterInAttribute, {Hex4(c)});
      return;
    } else {
      value += c;
      replacement += c;
    }
    // Checked after each step, so nested declarations are stopped while they build up: if a holds
    // 1000 units, ten references to it in b add 10000 to expansion. No ignored error switches this
    // off.
    if (int64_t(value.size()) > kXMLMaxEntityValueLength || expansion > kXMLMaxEntityExpansion) {
      reader.RaiseException(&MakeParseError<TXMLParseErrorInvalidStructure>,
                            XmlFormat(OXmlLng_EntityExpansionTooLarge, {name8}));
      return;
    }
  }
  if (c != quote) return;  // the input ended: the caller reports it
  // Parameter entities are parsed like the others to move the reader past them, but are not
  // stored.
  if (!parameter) settings.GetEntityList().AddOrReplace(name8, Utf16ToUtf8(value), Utf16ToUtf8(replacement));
  // The rest of the declaration is not read.
  while (next(c) && c != u'>') {
  }
}

}  // namespace

void TXMLReaderSettings::LoadDTD(TOTextReader& reader, bool insideDocument, std::u16string* rawText,
                                 int64_t& expansion) {
  // Entities added earlier, by hand or from another DTD, are dropped here; only the predefined
  // five remain.
  FEntityList.Clear();
  std::u16string window;  // the last eight characters, upper-cased
  char16_t quote = 0;
  bool inComment = false, inPI = false, finished = false;
  char16_t c;
  while (!reader.GetParseError()) {
    if (!reader.ReadNextChar(c)) break;
    if (rawText) *rawText += c;
    // Upper-casing ASCII letters lets the comparison below accept the keyword in any case.
    char16_t u = (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
    window += u;
    if (window.size() > 8) window.erase(0, window.size() - 8);
    if (!IsXMLChar(c) && !Ignores(reInvalidCharacter)) {
      reader.RaiseExceptionFmt(&MakeParseError<TXMLParseErrorInvalidCharacter>, OXmlLng_InvalidCharacterInText,
                               {Hex4(c)});
      continue;
    }
    auto endsWith = [&](std::u16string_view s) {
      return window.size() >= s.size() && std::u16string_view(window).substr(window.size() - s.size()) == s;
    };
    // The states are tested in this order so that quotes, brackets and declarations inside a
    // comment, a processing instruction or a literal are passed over.
    if (inComment) {
      if (endsWith(u"-->")) inComment = false;
      continue;
    }
    if (inPI) {
      if (endsWith(u"?>")) inPI = false;
      continue;
    }
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (endsWith(u"<!--")) {
      inComment = true;
      // Without the reset, the dashes of the opening would count towards the end, and "<!-->"
      // would close the comment at once. The reset after "<?" does the same for "<?>".
      window.clear();
      continue;
    }
    if (endsWith(u"<?")) {
      inPI = true;
      window.clear();
      continue;
    }
    if (c == u'"' || c == u'\'') {
      quote = c;
      continue;
    }
    // Reached only outside comments, instructions and literals, so a ']' in those does not end the
    // subset. The bracket is already in rawText.
    if (insideDocument && c == u']') {
      finished = true;
      break;
    }
    if (window == u"<!ENTITY") {
      char16_t w;
      if (!reader.ReadNextChar(w)) break;
      if (rawText) *rawText += w;
      // The white space is required, so a longer word that merely begins with the keyword is not
      // taken for a declaration.
      if (IsXMLWhiteSpace(w)) ReadEntityDeclaration(*this, reader, rawText, expansion);
      // The declaration was consumed without passing through the window, so its old content no
      // longer precedes the next character.
      window.clear();
    }
  }
  // An error recorded earlier already explains the early stop, so no second one is raised.
  if (insideDocument && !finished && !reader.GetParseError() && !Ignores(reInvalidStructure))
    reader.RaiseException(&MakeParseError<TXMLParseErrorInvalidStructure>, OXmlLng_DTDNotFinished);
}

bool TXMLReaderSettings::LoadDTDFromStream(TElStream* stream, const TEncodingPtr& defaultEncoding) {
  TOTextReader reader(16384);
  reader.InitStream(stream, defaultEncoding);
  reader.SetErrorHandling(FErrorHandling);
  // The expansion count starts afresh for each external DTD.
  int64_t expansion = 0;
  LoadDTD(reader, false, nullptr, expansion);
  return !reader.GetParseError();
}

bool TXMLReaderSettings::LoadDTDFromFile(const std::string& fileName, const TEncodingPtr& defaultEncoding) {
  TElFileStream fs(fileName, fmOpenRead);
  return LoadDTDFromStream(&fs, defaultEncoding);
}

bool TXMLReaderSettings::LoadDTDFromString(std::string_view text) {
  // The UTF-8 text is converted to UTF-16LE, and the encoding passed on has to match those bytes.
  TElMemoryStream ms(Utf8ToUtf16LE(text));
  return LoadDTDFromStream(&ms, NativeStringEncoding());
}

bool TXMLReaderSettings::LoadDTDFromString_UTF8(std::string_view text) {
  TElMemoryStream ms(BytesOf(text));
  return LoadDTDFromStream(&ms, UTF8Encoding());
}

bool TXMLReaderSettings::LoadFromBuffer(ByteSpan buffer, const TEncodingPtr& defaultEncoding) {
  TElMemoryStream ms(ToByteArray(buffer));
  return LoadDTDFromStream(&ms, defaultEncoding);
}

// --- reader text routines ----------------------------------------------------------

void NormalizeLineBreak(char16_t c, const TXMLReaderSettings& settings, TOTextReader& reader,
                        std::u16string& outBuffer) {
  // Nothing is read ahead in this mode, so CR LF reaches the output through two separate calls.
  if (settings.GetLineBreak() == lbDoNotProcess) {
    outBuffer += c;
    return;
  }
  if (c == u'\r') {
    char16_t d;
    // Only an LF belongs to the same break. After CR CR the second one is given back and produces
    // its own break.
    if (reader.ReadNextChar(d) && d != u'\n') reader.UndoRead();
  }
  switch (settings.GetLineBreak()) {
    case lbLF: outBuffer += u'\n'; break;
    case lbCR: outBuffer += u'\r'; break;
    default: outBuffer += u"\r\n"; break;
  }
}

bool ReadReference(const TXMLReaderSettings& settings, TOTextReader& reader, std::u16string& outRaw,
                   std::u16string& outName, std::u16string& outValue, TXMLReaderError& outErrorKind) {
  outRaw.assign(1, u'&');
  outName.clear();
  outValue.clear();
  outErrorKind = reUnescapedCharacter;
  auto next = [&](char16_t& c) {
    if (!reader.ReadNextChar(c)) {
      // Keeps c defined at the end of input, since callers test it afterwards.
      c = 0;
      return false;
    }
    outRaw += c;
    return true;
  };
  // Gives back the character that ended a failed reference, unless ';'.
  auto fail = [&](char16_t c, bool got, TXMLReaderError kind) {
    // The character may begin something else: for "&a<b" the '<' goes back and outRaw is "&a". At
    // the end of input there is nothing to give back.
    if (got && c != u';') {
      reader.UndoRead();
      outRaw.pop_back();
    }
    outErrorKind = kind;
    return false;
  };
  char16_t c;
  if (!next(c)) return fail(c, false, reUnknownEntity);
  if (c == u'#') {
    char16_t d;
    bool got = next(d);
    // Only a lower-case x marks hexadecimal; "&#X41;" fails because 'X' is no decimal digit.
    bool hex = got && d == u'x';
    std::u16string digits;
    if (hex) {
      got = next(d);
      while (got && IsHexDigit(d)) {
        digits += d;
        got = next(d);
      }
    } else {
      while (got && IsDecimalDigit(d)) {
        digits += d;
        got = next(d);
      }
    }
    outName = (hex ? u"#x" : u"#") + digits;
    if (!got || d != u';') return fail(d, got, reUnescapedCharacter);
    uint64_t v = 0;
    bool ok = !digits.empty();
    for (char16_t k : digits) {
      if (!ok) break;
      v = v * (hex ? 16 : 10) + uint64_t(HexDigitValue(char(k)));
      // Stopping here keeps v far from overflowing 64 bits however many digits follow. For
      // "&#x41;" v goes 4, then 4 * 16 + 1 = 65.
      if (v > 0x7FFFFFFF) ok = false;
    }
    if (!ok) return fail(d, got, reUnescapedCharacter);
    // A character reference names a Unicode code point: above the basic
    // plane it is a surrogate pair; surrogates themselves are no characters.
    bool valid = (v >= 0x20 && v <= 0xD7FF) || v == 9 || v == 10 || v == 13 || (v >= 0xE000 && v <= 0xFFFD) ||
                 (v >= 0x10000 && v <= 0x10FFFF);
    // The closing ';' has been consumed, so the failure returns directly and outRaw holds the
    // whole reference.
    if (!valid && !settings.Ignores(reInvalidCharacter)) {
      outErrorKind = reInvalidCharacter;
      return false;
    }
    if (v >= 0x10000 && v <= 0x10FFFF) {
      // U+1F600 gives w = 0xF600, hence the pair 0xD83D 0xDE00.
      uint32_t w = uint32_t(v - 0x10000);
      outValue += char16_t(0xD800 + (w >> 10));
      outValue += char16_t(0xDC00 + (w & 0x3FF));
    } else {
      outValue = char16_t(v & 0xFFFF);
    }
    return true;
  }
  std::u16string name;
  bool got = true;
  // When unescaped characters are tolerated, anything up to a delimiter forms the name. Otherwise
  // the first character must be able to start a name, so in "a & b" the space is given back and
  // outRaw is just "&".
  if (settings.Ignores(reUnescapedCharacter)) {
    while (got && !IsNameDelimiter(c)) {
      name += c;
      got = next(c);
    }
  } else {
    if (!IsNameStartChar(c)) return fail(c, true, reUnescapedCharacter);
    while (got && (IsNameChar(c) || c == u':')) {
      name += c;
      got = next(c);
    }
  }
  outName = name;
  if (!got || c != u';') return fail(c, got, reUnknownEntity);
  std::string value;
  // On failure outName and outRaw are complete, which lets a caller keep the reference as plain
  // text, as ReadEntityDeclaration does when the error is ignored.
  if (!settings.GetEntityList().Find(Utf16ToUtf8(name), value)) {
    outErrorKind = reUnknownEntity;
    return false;
  }
  outValue = Utf8ToUtf16(value);
  return true;
}

}  // namespace ovik
