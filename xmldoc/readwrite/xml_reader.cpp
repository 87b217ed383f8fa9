/*
 * Turns XML input into a stream of tokens, one for each successful ReadNextToken call, after one
 * of the Init methods has set the input. FLastTokenType tells ReadToken whether it stands inside
 * an unfinished tag header or in content, and so which helper reads the next characters.
 * FOpenElementTokens is both the stack of open elements and the storage of the current token,
 * which sits in the slot just above the stack until AddLast makes it an open element. Ignores()
 * and Strict() choose between raising an error and a lenient reading. Once HasError() is true, no
 * more input is tokenized.
 */
#include "xmldoc/readwrite/xml_reader.h"

#include "rtl/text.h"
#include "xmldoc/readwrite/dtd_syntax.h"
#include "xmldoc/text/ascii_runs.h"
#include "xmldoc/text/xml_messages.h"

namespace ovik {

namespace {
// Into r, whose buffer is reused from token to token.
void AssignU8(std::string& r, std::u16string_view s) {
  // Most text is ASCII: that part needs no decoding.
  r.resize(s.size());
  // Narrows straight into r and gives the length of the part that was copied. For "abé" a result
  // of 2 cuts r back to "ab", and the rest is converted and appended.
  const size_t i = NarrowAsciiRun(s.data(), s.size(), r.data());
  if (i == s.size()) return;
  r.resize(i);
  r += Utf16ToUtf8(s.substr(i));
}
std::string U8(std::u16string_view s) {
  std::string r;
  AssignU8(r, s);
  return r;
}
std::string U8(char16_t c) { return Utf16ToUtf8(std::u16string_view(&c, 1)); }
std::string Hex4(char16_t c) { return "0x" + IntToHex(c, 4); }
}  // namespace

// --- token list -------------------------------------------------------------------

PXMLReaderToken TXMLReaderTokenList::CreateNew() {
  // A slot is allocated when the list first grows this long and reused afterwards. The slot is not
  // counted yet: until AddLast, a second call returns the same token. It still holds its old
  // contents, which is why NewToken clears them.
  if (size_t(FCount) >= FReaderTokens.size()) FReaderTokens.push_back(std::make_unique<TXMLReaderToken>());
  return FReaderTokens[size_t(FCount)].get();
}

// The bound is the number of allocated slots, not FCount, so an index past the last open element
// can still succeed. A caller that means open elements must compare with Count() first.
PXMLReaderToken TXMLReaderTokenList::GetToken(int32_t index) const {
  if (index < 0 || size_t(index) >= FReaderTokens.size())
    throw EListError(XmlFormat(OXmlLng_ListIndexOutOfRange, {IntToStr(index)}));
  return FReaderTokens[size_t(index)].get();
}

// Compares addresses, not names, and looks just at the counted part, so a token that has left the
// stack gives -1.
int32_t TXMLReaderTokenList::IndexOf(PXMLReaderToken token) const {
  for (int32_t i = 0; i < FCount; ++i)
    if (FReaderTokens[size_t(i)].get() == token) return i;
  return -1;
}

// --- reader -----------------------------------------------------------------------

TXMLReader::TXMLReader() : FReader(16384) {
  // FMainBuffer gathers text, comments, CDATA, DOCTYPE and instruction content, and FEntityBuffer
  // gathers attribute values.
  FMainBuffer.reserve(1024);
  FEntityBuffer.reserve(16);
}

TXMLReader::TXMLReader(TElStream* stream, const TEncodingPtr& forceEncoding) : TXMLReader() {
  InitStream(stream, forceEncoding);
}

TXMLReader::~TXMLReader() = default;

void TXMLReader::InitFile(const std::string& fileName, const TEncodingPtr& forceEncoding) {
  // UTF-8 is the encoding to start with. InitReaderState replaces it when forceEncoding is set,
  // and otherwise an encoding declaration in the input may still do so.
  FReader.InitFile(fileName, UTF8Encoding());
  InitReaderState(forceEncoding);
}

void TXMLReader::InitStream(TElStream* stream, const TEncodingPtr& forceEncoding) {
  FReader.InitStream(stream, UTF8Encoding());
  InitReaderState(forceEncoding);
}

void TXMLReader::InitBuffer(ByteSpan buffer, const TEncodingPtr& forceEncoding) {
  FReader.InitBuffer(buffer, UTF8Encoding());
  InitReaderState(forceEncoding);
}

// The encoding of a string in memory is known beforehand, so it is forced. An encoding
// pseudo-attribute in the text is then reported as a token but does not switch the reader.
void TXMLReader::InitXML(std::string_view xml) {
  FReader.InitString(xml);
  InitReaderState(NativeStringEncoding());
}

void TXMLReader::InitXML_UTF8(std::string_view xml) {
  FReader.InitString_UTF8(xml);
  InitReaderState(UTF8Encoding());
}

void TXMLReader::ReleaseDocument() { FReader.ReleaseDocument(); }

// Must follow the Init call on FReader, since it asks whether a byte-order mark was found. It also
// hands the error handling and the invalid-character setting to FReader, so these have to be set
// before an Init method runs, as EntityTextWellFormed does.
void TXMLReader::InitReaderState(const TEncodingPtr& forceEncoding) {
  FAllowSetEncodingFromFile = !FReader.GetBOMFound();
  FDocumentElementFound = false;
  FElementsToClose = 0;
  FLastTokenType = rtDocumentStart;
  FOpenElementTokens.Clear();
  if (FAttributeTokens) FAttributeTokens->Clear();
  FReaderToken = FOpenElementTokens.CreateNew();
  FEntityExpansion = 0;
  FDocTypeFound = false;
  FSpaceBefore = false;
  FAttributeNames.clear();
  FDeclarationAttributes.clear();
  FReader.SetErrorHandling(FReaderSettings.GetErrorHandling());
  FReader.SetIgnoreInvalidCharacters(Ignores(reInvalidCharacter));
  // Holds while the encoding is open: SwitchEncodingFromDeclaration may have to go back to the
  // start with ResetPosition. It is lifted there, or by StartElement when no switch has come by
  // the first element.
  FReader.BlockFlushTempBuffer();
  if (forceEncoding) {
    FReader.SetEncoding(forceEncoding);
    FForceEncoding = true;
    FAllowSetEncodingFromFile = false;
  } else {
    FForceEncoding = false;
  }
  // The fall-back is allowed just as long as a declaration may still name another encoding. With a
  // byte-order mark or a forced encoding there is nothing to wait for.
  FReader.SetAllowASCIIFallback(FAllowSetEncodingFromFile);
}

// Under silent error handling control comes back from here, so the callers leave by return or
// break, and the reading loops test HasError().
void TXMLReader::CharError(const std::string& message, std::initializer_list<std::string> args) {
  FReader.RaiseExceptionFmt(&MakeParseError<TXMLParseErrorInvalidCharacter>, message, args);
}

void TXMLReader::StructureError(const std::string& message) {
  FReader.RaiseException(&MakeParseError<TXMLParseErrorInvalidStructure>, message);
}

// True between the start of a tag or XML declaration and its end. The same ">" therefore closes
// the header in "<a>" but is plain text after it.
bool TXMLReader::HeaderOpen() const noexcept {
  return FLastTokenType == rtOpenXMLDeclaration || FLastTokenType == rtXMLDeclarationAttribute ||
         FLastTokenType == rtOpenElement || FLastTokenType == rtAttribute;
}

// Name and value must be cleared because slots are reused. ReadFinishOpenElement and
// ReadFinishOpenElementClose skip this call on purpose, as they report the name of the element
// already in the slot.
void TXMLReader::NewToken(TXMLReaderTokenType type) {
  FReaderToken->TokenType = type;
  FReaderToken->TokenName.clear();
  FReaderToken->TokenValue.clear();
}

void TXMLReader::SetTokenValue(const std::u16string& value) { AssignU8(FReaderToken->TokenValue, value); }

std::string TXMLReader::OpenElementName(int32_t index) const {
  return FOpenElementTokens.GetToken(index)->TokenName;
}

// The token handed out belongs to the reader's lists, and a later call may overwrite it, so a
// caller that needs its contents longer must copy them.
bool TXMLReader::ReadNextToken(PXMLReaderToken& outToken) {
  outToken = nullptr;
  // Closes still owed by PopElement after a mismatched end tag come first, one for each call,
  // before more input is read.
  if (FElementsToClose > 0) {
    PXMLReaderToken t = FOpenElementTokens.GetToken(FOpenElementTokens.Count() - 1);
    t->TokenType = rtCloseElement;
    t->TokenValue.clear();
    // t is used after its removal, so this relies on DeleteLast leaving the slot allocated. The
    // slot is filled anew when CreateNew next hands it out.
    FOpenElementTokens.DeleteLast();
    --FElementsToClose;
    FReaderToken = t;
    FLastTokenType = rtCloseElement;
    outToken = t;
    return !HasError();
  }
  // Both tests are needed: the flag is set as soon as the document element opens, and the empty
  // stack shows that it has been closed again.
  if (FReaderSettings.GetBreakReading() == brAfterDocumentElement && FDocumentElementFound &&
      FOpenElementTokens.Count() == 0)
    return false;
  if (HasError()) return false;  // reading stops for good after an error
  if (!ReadToken()) return false;
  outToken = FReaderToken;
  FLastTokenType = FReaderToken->TokenType;
  if (FLastTokenType == rtOpenElement) FReader.SetAllowASCIIFallback(false);
  return !HasError();
}

// Reads one token into FReaderToken; false at the end of input.
bool TXMLReader::ReadToken() {
  // A second round happens when ReadFinishOpenElementClose has dropped a stray "/" or "?" in
  // lenient reading and so has no token to give.
  for (;;) {
    FReaderToken = FOpenElementTokens.CreateNew();
    NewToken(rtText);
    // ReadProcessingInstruction compares this with 0 to learn whether an XML declaration stands at
    // the very start.
    FTokenStart = FReader.GetFilePosition();
    char16_t c;
    if (!Next(c)) {
      ReadEndOfInput();
      return false;
    }
    bool afterElement = FLastTokenType == rtOpenElement || FLastTokenType == rtAttribute;
    bool inDeclaration = FLastTokenType == rtOpenXMLDeclaration || FLastTokenType == rtXMLDeclarationAttribute;
    if (c == u'/') {
      if (afterElement) {
        if (!ReadFinishOpenElementClose(c)) continue;
      } else {
        Back();
        ReadText();
      }
    } else if (c == u'<') {
      if (!HeaderOpen()) {
        ReadMarkup();
      } else if (Ignores(reUnescapedCharacter)) {
        Back();
        ReadAttribute();
      } else {
        CharError(OXmlLng_InvalidCharacterInElementHeader, {"<"});
      }
    } else if (c == u'>') {
      if (HeaderOpen()) {
        ReadFinishOpenElement();
      } else {
        Back();
        ReadText();
      }
    } else if (c == u'?' && inDeclaration) {
      if (!ReadFinishOpenElementClose(c)) continue;
    } else if (HeaderOpen()) {
      // ReadAttribute asks for the space noted here. In <a b="1"c="2"> the c follows the quote
      // directly, FSpaceBefore is still false, and strict reading fails.
      while (IsXMLWhiteSpace(c)) {
        FSpaceBefore = true;
        if (!Next(c)) {
          ReadEndOfInput();
          return false;
        }
      }
      // The end of the header is tested again because white space may have come before it, as in
      // <a b="1" />.
      if ((c == u'/' && afterElement) || (c == u'?' && inDeclaration)) {
        if (!ReadFinishOpenElementClose(c)) continue;
      } else if (c == u'>' && afterElement) {
        ReadFinishOpenElement();
      } else {
        Back();
        ReadAttribute();
      }
    } else if (c == u'&' && !FReaderSettings.GetExpandEntities()) {
      ReadEntityReference();
    } else {
      Back();
      ReadText();
    }
    return true;
  }
}

// An earlier error is kept and not overlaid by a later one. Unclosed elements are tested before
// the missing document element, so "<a>" reports the former and blank input the latter. A tag or
// attribute value cut off by the end also ends up here, as its element is still on the stack.
void TXMLReader::ReadEndOfInput() {
  FReader.ReleaseDocument();
  if (HasError()) return;
  CheckFallback();
  if (Ignores(reInvalidStructure) || HasError()) return;
  if (FOpenElementTokens.Count() > 0) StructureError(OXmlLng_UnclosedElementsInTheEnd);
  else if (!FDocumentElementFound) StructureError(OXmlLng_DocumentIsEmpty);
}

// Text read through the ASCII fall-back is not the document's text: unless
// the declaration named the encoding, the document cannot be read.
void TXMLReader::CheckFallback() {
  if (FReader.GetASCIIFallbackUsed() && !HasError())
    FReader.RaiseASCIIFallbackError(&MakeParseError<TXMLParseErrorInvalidCharacter>);
}

void TXMLReader::StartElement(const std::u16string& name) {
  // An encoding declaration can no longer follow once an element starts, so the input need not be
  // held for a second reading.
  if (FAllowSetEncodingFromFile) {
    FAllowSetEncodingFromFile = false;
    FReader.UnblockFlushTempBuffer();
  }
  CheckFallback();
  FReader.SetAllowASCIIFallback(false);
  // Has to come before AddLast: an empty stack after an earlier document element means that this
  // one is a second root.
  if (Strict() && FDocumentElementFound && FOpenElementTokens.Count() == 0 && !HasError())
    StructureError(OXmlLng_TextFoundOutsideDocumentElement);  // a second document element
  FDocumentElementFound = true;
  FAttributeNames.clear();
  NewToken(rtOpenElement);
  AssignU8(FReaderToken->TokenName, name);
  // The slot filled above becomes the innermost open element, and the next CreateNew gives the
  // slot after it.
  FOpenElementTokens.AddLast();
  if (FAttributeTokens) FAttributeTokens->Clear();
}

// Entered with "<" already taken. The next character, or the next two after "!", selects the
// reader, and the ones that prove the choice wrong in lenient reading are put back and read as
// text.
void TXMLReader::ReadMarkup() {
  char16_t c;
  if (!Next(c)) {
    CharError(OXmlLng_InvalidCharacterInText, {"<"});
    return;
  }
  if (c == u'!') {
    char16_t d;
    if (!Next(d)) {
      CharError(OXmlLng_InvalidCharacterInText, {"<"});
      return;
    }
    if (d == u'-') {
      ReadSpecialMarkup(rtComment, u"<!--", u"-->", d);
    } else if (d == u'D' || d == u'd') {
      ReadSpecialMarkup(rtDocType, u"<!DOCTYPE", u">", d);
    } else if (d == u'[') {
      ReadSpecialMarkup(rtCData, u"<![CDATA[", u"]]>", d);
    } else if (Ignores(reUnescapedCharacter)) {
      Back();
      ReadText(u"<!");
    } else {
      CharError(OXmlLng_InvalidCharacterInText, {"<"});
    }
    return;
  }
  if (c == u'/') {
    ReadCloseElement();
    return;
  }
  if (c == u'?') {
    ReadProcessingInstruction();
    return;
  }
  std::u16string name;
  if (!Ignores(reUnescapedCharacter)) {
    if (!IsNameStartChar(c)) {
      CharError(OXmlLng_InvalidCharacterInText, {"<"});
      return;
    }
    name += c;
    bool got;
    // The loop needs no body: it ends with c on the first character after the name, or with got
    // false at the end of input.
    while (ReadNameRest(name, c, got)) {
    }
    if (!got || (!IsXMLWhiteSpace(c) && c != u'/' && c != u'>')) {
      CharError(OXmlLng_InvalidElementName, {U8(name) + (got ? U8(c) : std::string())});
      return;
    }
    // The white space was consumed while looking for the end of the name, so it is noted here for
    // the first attribute. A "/" or ">" goes back for ReadToken to handle.
    FSpaceBefore = IsXMLWhiteSpace(c);
    if (!FSpaceBefore) Back();
  } else {
    // In lenient reading a "<" before anything but a name character or ">" is text: "1 < 2" gives
    // the text tokens "1 " and "< 2".
    if (!IsNameChar(c) && c != u'>') {
      Back();
      ReadText(u"<");
      return;
    }
    bool got = true;
    while (got && !IsNameDelimiter(c)) {
      name += c;
      got = Next(c);
    }
    FSpaceBefore = true;
    if (got && !IsXMLWhiteSpace(c)) Back();
  }
  StartElement(name);
}

// The caller has consumed "<!" and the decider, which is the third character of the opening.
// Matching therefore starts at index 2 without reading, and reads from index 3 on.
void TXMLReader::ReadSpecialMarkup(TXMLReaderTokenType type, std::u16string_view opening,
                                   std::u16string_view closing, char16_t decider) {
  std::u16string matched = u"<!";
  char16_t c = decider;
  for (size_t i = 2; i < opening.size(); ++i) {
    bool got = i == 2 ? true : Next(c);
    // Leniently the keywords may be written in lower case.
    char16_t u = (c >= u'a' && c <= u'z' && !Strict()) ? char16_t(c - 32) : c;
    if (!got || u != opening[i]) {
      // The character that broke the match goes back, and what had matched becomes text. Leniently
      // "<!-x" yields the text "<!-x", with "<!-" passed as the prefix.
      if (got) Back();
      if (!Ignores(reUnescapedCharacter)) {
        CharError(OXmlLng_InvalidCharacterInText, {"<"});
      } else if (got && c != u'<') {
        ReadText(matched);
      } else {
        NewToken(rtText);
        SetTokenValue(matched);
      }
      return;
    }
    matched += c;
  }
  if (type == rtDocType) {
    // The white space that must follow the keyword is consumed here and does not become part of
    // the content.
    if (!Next(c) || !IsXMLWhiteSpace(c)) {
      CharError(OXmlLng_InvalidCharacterInText, {"<"});
      return;
    }
  }
  std::u16string& content = FMainBuffer;
  content.clear();
  bool closed = false;
  while (!HasError() && Next(c)) {
    if (!IsXMLChar(c) && !Ignores(reInvalidCharacter)) {
      CharError(OXmlLng_InvalidCharacterInText, {Hex4(c)});
      break;
    }
    // LoadDTD reads the internal subset from the same input, so a ">" that ends a declaration
    // inside it is not taken for the end of the DOCTYPE.
    if (type == rtDocType && c == u'[') {
      content += c;
      // The subset is kept whole, however many blocks it spans.
      std::u16string subset;
      FReaderSettings.LoadDTD(FReader, true, &subset, FEntityExpansion);
      content += subset;
      continue;
    }
    content += c;
    // Compares the tail of the content, which begins after the opening. "<!-->" therefore does not
    // close itself, and CDATA content "a]]]>" closes correctly and leaves "a]".
    if (content.size() >= closing.size() &&
        std::u16string_view(content).substr(content.size() - closing.size()) == closing) {
      closed = true;
      break;
    }
  }
  if (closed) content.resize(content.size() - closing.size());
  NewToken(type);
  SetTokenValue(content);
  if (HasError() || !Strict()) return;
  if (!closed) {
    // The last test covers a comment such as "<!--x--->": its content is "x-", which holds no "--"
    // but still ends in a hyphen.
    StructureError(XmlFormat(OXmlLng_UnfinishedMarkup, {U8(opening)}));
  } else if (type == rtComment && (content.find(u"--") != std::u16string::npos ||
                                   (!content.empty() && content.back() == u'-'))) {
    CharError(OXmlLng_InvalidStringInText, {"--"});
  } else if (type == rtCData && FOpenElementTokens.Count() == 0) {
    StructureError(OXmlLng_TextFoundOutsideDocumentElement);
  } else if (type == rtDocType) {
    size_t at = 0;
    std::string why;
    if (FDocTypeFound || FDocumentElementFound)
      StructureError(XmlFormat(OXmlLng_InvalidDocType, {"it must come once, before the document element"}));
    else if (!CheckDocTypeSyntax(content, at, why))
      StructureError(XmlFormat(OXmlLng_InvalidDocType, {why}));
    // Set after the test above, so the first DOCTYPE passes and a second one fails.
    FDocTypeFound = true;
  }
}

namespace {

// The end of a run of text characters that need no look at their
// neighbours: line breaks, markup, "]" and characters XML does not allow.
inline bool EndsPlainText(char16_t c) noexcept {
  // "]" and ">" end the run so that ReadText can count the brackets before a ">".
  if (c >= 0x20 && c < 0xD800) return c == u'&' || c == u'<' || c == u'>' || c == u']';
  if (c < 0x20) return c != u'\t';
  // Surrogates pass as plain text. In this range just 0xFFFE and 0xFFFF end the run, and ReadText
  // then tests them with IsXMLChar.
  return c > 0xFFFD;
}

// The end of a run of name characters (line breaks end one too).
inline bool EndsName(char16_t c) noexcept {
  if (c < 0x80)
    return !((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
             c == u'.' || c == u'_' || c == u':');
  return !IsNameChar(c);
}

// The end of a run of attribute-value characters that are taken as they
// are: the quote, references, markup, line breaks, other control characters
// and everything from the surrogates up.
inline bool EndsPlainValue(char16_t c, char16_t quote) noexcept {
  if (c >= 0x20 && c < 0xD800) return c == quote || c == u'&' || c == u'<';
  return c != u'\t';
}

}  // namespace

// True means that a name character ended the run, was appended, and the name may go on. False with
// outGot set means that outChar is the first character after the name and has been consumed, so
// the caller must use it or call Back. With outGot false the input has ended.
bool TXMLReader::ReadNameRest(std::u16string& ioName, char16_t& outChar, bool& outGot) {
  FReader.ReadRun(ioName, EndsName);
  outGot = Next(outChar);
  if (!outGot || !IsNameChar(outChar)) return false;
  ioName += outChar;
  return true;
}

// The prefix holds characters already consumed as possible markup. Reading stops before "<", and
// before "&" when references are not expanded, leaving that character for ReadToken.
void TXMLReader::ReadText(std::u16string prefix) {
  std::u16string& buffer = FMainBuffer;
  buffer = std::move(prefix);
  bool outside = FOpenElementTokens.Count() == 0;
  int brackets = 0;
  char16_t c;
  while (!HasError()) {
    // Outside the document element the fast run is skipped, so that each character meets the
    // white-space test below. A run contains no "]", so a run of any length breaks a series of
    // brackets.
    if (!outside && FReader.ReadRun(buffer, EndsPlainText, PlainTextRun16) > 0) brackets = 0;
    if (!Next(c)) break;
    if (outside && c != u' ' && c != u'\t' && c != u'\r' && c != u'\n' && c != u'<' &&
        !Ignores(reInvalidStructure)) {
      StructureError(OXmlLng_TextFoundOutsideDocumentElement);
      break;
    }
    if (c == u'\r' || c == u'\n') {
      NormalizeLineBreak(c, FReaderSettings, FReader, buffer);
      brackets = 0;
      continue;
    }
    if (c == u'&') {
      if (!FReaderSettings.GetExpandEntities()) {
        Back();
        break;
      }
      // Expanded text does not count towards "]]>". In "]]&gt;" the bracket count is 2 at the "&",
      // and the ">" from the reference goes into the buffer without an error.
      ExpandReference(buffer, false);
      brackets = 0;
      continue;
    }
    if (c == u'<') {
      Back();
      break;
    }
    if (c == u'>' && brackets >= 2 && !Ignores(reUnescapedCharacter)) {
      CharError(OXmlLng_InvalidCharacterInText, {">"});
      break;
    }
    if (!IsXMLChar(c) && !Ignores(reInvalidCharacter)) {
      CharError(OXmlLng_InvalidCharacterInText, {Hex4(c)});
      break;
    }
    // For "a]]>" the count goes 0, 1, 2, and the ">" then fails in the test above. More than two
    // brackets fail as well.
    brackets = c == u']' ? brackets + 1 : 0;
    buffer += c;
  }
  NewToken(rtText);
  SetTokenValue(buffer);
}

// The total runs over the whole document and not per entity: a replacement of 5 characters used
// three times adds 15. Character references, whose name starts with "#", are free. False means
// that the limit was passed and the error raised.
bool TXMLReader::AccountExpansion(const std::u16string& name, size_t length) {
  // One-character replacements cannot amplify; longer ones count.
  if (length <= 1 || (!name.empty() && name[0] == u'#')) return true;
  FEntityExpansion += int64_t(length);
  if (FEntityExpansion <= kXMLMaxEntityExpansion) return true;
  StructureError(XmlFormat(OXmlLng_EntityExpansionTooLarge, {U8(name)}));
  return false;
}

bool TXMLReader::EntityTextWellFormed(const std::string& replacementText) {
  // Checked as the content of an element of its own, with the same entities.
  if (FNesting >= 8) return false;
  TXMLReader inner;
  inner.FReaderSettings.Assign(FReaderSettings);
  inner.FReaderSettings.SetErrorHandling(ehSilent);
  // The text must be read to its end. With a stop after the document element, a replacement such
  // as "</r><r>" would look complete after its first half.
  inner.FReaderSettings.SetBreakReading(brNone);
  inner.FNesting = FNesting + 1;
  inner.InitXML_UTF8("<r>" + replacementText + "</r>");
  // Has to follow InitXML_UTF8, which resets the total to zero. It is copied back after reading,
  // so that expansions made during the check count against the same limit.
  inner.FEntityExpansion = FEntityExpansion;
  PXMLReaderToken t;
  while (inner.ReadNextToken(t)) {
  }
  FEntityExpansion = inner.FEntityExpansion;
  return !inner.HasError();
}

// Ends in one of three ways: the value is appended, the raw reference is appended because its kind
// of error is ignored, or an error is raised and the buffer is left as it was. The value is added
// as plain characters, so no element tokens arise from markup in it.
void TXMLReader::ExpandReference(std::u16string& buffer, bool inAttribute) {
  std::u16string raw, name, value;
  TXMLReaderError kind;
  if (ReadReference(FReaderSettings, FReader, raw, name, value, kind)) {
    if (!AccountExpansion(name, value.size())) return;
    // The replacement text of an entity read from a DTD is markup: it must
    // be well-formed where it is used, and bring no '<' into an attribute.
    std::string text;
    // The cheap tests come first, so the inner reader runs just for named entities whose
    // replacement has "<" or "&" in it. In an attribute a replacement such as "a<b/>" is refused
    // for its "<" without being parsed.
    if (Strict() && !name.empty() && name[0] != u'#' &&
        FReaderSettings.GetEntityList().FindReplacementText(U8(name), text) &&
        text.find_first_of("<&") != std::string::npos &&
        ((inAttribute && text.find('<') != std::string::npos) || !EntityTextWellFormed(text))) {
      CharError(OXmlLng_InvalidEntity, {U8(raw)});
      return;
    }
    buffer += value;
  } else if (Ignores(kind)) {
    buffer += raw;
  } else {
    CharError(OXmlLng_InvalidEntity, {U8(raw)});
  }
}

void TXMLReader::ReadEntityReference() {
  std::u16string raw, name, value;
  TXMLReaderError kind;
  if (ReadReference(FReaderSettings, FReader, raw, name, value, kind)) {
    // The result needs no test here: a passed limit shows in HasError(), which ReadNextToken
    // checks before it returns.
    AccountExpansion(name, value.size());
    NewToken(rtEntityReference);
    AssignU8(FReaderToken->TokenName, name);
    SetTokenValue(value);
  } else if (Ignores(kind)) {
    NewToken(rtText);
    SetTokenValue(raw);
  } else {
    CharError(OXmlLng_InvalidEntity, {U8(raw)});
  }
}

// Starts after the opening quote and consumes the closing one. The other kind of quote is ordinary
// text, so "it's" in double quotes is read whole.
void TXMLReader::ReadAttributeValue(char16_t quote, std::u16string& value) {
  char16_t c;
  while (!HasError()) {
    FReader.ReadRun(value, [quote](char16_t ch) { return EndsPlainValue(ch, quote); });
    if (!Next(c)) {
      // The input ended inside the value: the end of input reports it.
      return;
    }
    if (c == quote) return;
    if (c == u'\r' || c == u'\n') {
      NormalizeLineBreak(c, FReaderSettings, FReader, value);
    } else if (c == u'&') {
      ExpandReference(value, true);
    } else if (c == u'<' && !Ignores(reUnescapedCharacter)) {
      CharError(OXmlLng_InvalidCharacterInAttribute, {"<"});
    } else if (!IsXMLChar(c) && !Ignores(reInvalidCharacter)) {
      CharError(OXmlLng_InvalidCharacterInAttribute, {Hex4(c)});
    } else {
      value += c;
    }
  }
}

void TXMLReader::ReadAttribute() {
  bool inDeclaration = FLastTokenType == rtOpenXMLDeclaration || FLastTokenType == rtXMLDeclarationAttribute;
  // With a separate list the attributes of one element stay available together until StartElement
  // clears it. Without it the attribute uses the slot above the stack, which the next token
  // overwrites. Pseudo-attributes of a declaration use that slot in both cases.
  if (FAttributeTokens && !inDeclaration) {
    FReaderToken = FAttributeTokens->CreateNew();
    FAttributeTokens->AddLast();
  }
  NewToken(inDeclaration ? rtXMLDeclarationAttribute : rtAttribute);
  std::u16string name;
  char16_t c = 0;
  bool got = Next(c);
  if (Strict() && !FSpaceBefore && got) {
    CharError(OXmlLng_InvalidCharacterInElementHeader, {U8(c)});
    return;
  }
  FSpaceBefore = false;
  if (!Ignores(reInvalidStructure)) {
    if (!got || !IsNameStartChar(c)) {
      CharError(OXmlLng_InvalidAttributeStartChar, {got ? U8(c) : std::string()});
      return;
    }
    name += c;
    while (ReadNameRest(name, c, got)) {
    }
  } else {
    while (got && !IsNameDelimiter(c)) {
      name += c;
      got = Next(c);
    }
  }
  while (got && IsXMLWhiteSpace(c)) got = Next(c);
  AssignU8(FReaderToken->TokenName, name);
  // Leniently an attribute may lack a value: <input checked> gives the name "checked" with an
  // empty value, and the ">" goes back to end the header.
  if (!got || c != u'=') {
    if (!Ignores(reInvalidStructure)) {
      CharError(OXmlLng_EqualSignMustFollowAttribute, {U8(name)});
      return;
    }
    // A character that starts no name is dropped, so that reading moves on.
    if (got && !name.empty()) Back();
    return;
  }
  while ((got = Next(c)) && IsXMLWhiteSpace(c)) {
  }
  std::u16string& value = FEntityBuffer;
  value.clear();
  if (got && (c == u'"' || c == u'\'')) {
    ReadAttributeValue(c, value);
  } else if (!Ignores(reInvalidStructure)) {
    CharError(OXmlLng_AttributeValueMustBeEnclosed, {U8(name)});
    return;
  } else {
    // An unquoted value ends before white space, a quote, ">", "=" or "/". In <a width=10> the
    // value is "10" and the ">" is left for ReadToken.
    while (got) {
      if (IsXMLWhiteSpace(c) || c == u'"' || c == u'\'' || c == u'>' || c == u'=' || c == u'/' || !IsXMLChar(c)) {
        Back();
        break;
      }
      if (c == u'&') ExpandReference(value, true);
      else value += c;
      got = Next(c);
    }
  }
  SetTokenValue(value);
  if (Strict() && !HasError()) {
    // The set is emptied at each element and declaration, so a failed insert means that the name
    // occurs twice in the same header.
    if (!FAttributeNames.insert(FReaderToken->TokenName).second) {
      StructureError(XmlFormat(OXmlLng_DuplicateAttribute, {FReaderToken->TokenName}));
      return;
    }
    if (inDeclaration) FDeclarationAttributes.emplace_back(FReaderToken->TokenName, FReaderToken->TokenValue);
  }
  // Comes last because the switch reads the declaration again and refills FReaderToken. A forced
  // encoding or a byte-order mark rules it out.
  if (inDeclaration && FReaderToken->TokenName == "encoding" && !FForceEncoding && FAllowSetEncodingFromFile &&
      !HasError())
    SwitchEncodingFromDeclaration(FReaderToken->TokenValue);
}

// Unknown names and the encoding already in use change nothing. Otherwise the input is read again
// from the start with the new encoding.
void TXMLReader::SwitchEncodingFromDeclaration(const std::string& value) {
  TEncodingPtr encoding;
  if (!EncodingOfName(value, encoding) || encoding == FReader.GetEncoding()) return;
  // The same code page as an object already in use reads the same text.
  if (encoding->GetCodePage() == FReader.GetEncoding()->GetCodePage()) return;
  FReader.SetEncoding(encoding);
  FReader.ResetPosition();
  // Cleared before the second reading, which meets the same pseudo-attribute again and would
  // otherwise try to switch once more.
  FAllowSetEncodingFromFile = false;
  FReader.UnblockFlushTempBuffer();
  FReader.SetAllowASCIIFallback(false);
  // The second reading must begin as the first did, with no header open and no declaration on the
  // stack.
  FLastTokenType = rtDocumentStart;
  FOpenElementTokens.Clear();
  if (FAttributeTokens) FAttributeTokens->Clear();
  // Read again, up to the same pseudo-attribute.
  bool sawDeclaration = false;
  PXMLReaderToken t;
  // These tokens were handed out before the switch and are not repeated. On return FReaderToken is
  // the encoding attribute as read anew, and the outer ReadNextToken, still running, hands out
  // that one.
  while (ReadNextToken(t)) {
    if (t->TokenType == rtOpenXMLDeclaration) sawDeclaration = true;
    if (sawDeclaration && t->TokenType == rtXMLDeclarationAttribute && t->TokenName == "encoding") return;
  }
}

void TXMLReader::ReadFinishOpenElement() {
  bool inDeclaration = FLastTokenType == rtOpenXMLDeclaration || FLastTokenType == rtXMLDeclarationAttribute;
  if (FOpenElementTokens.Count() == 0) {
    CharError(OXmlLng_InvalidCharacterInElementHeader, {">"});
    return;
  }
  // The token reported is the stack entry itself with its type changed, so it carries the
  // element's name. An element stays on the stack until its end tag.
  PXMLReaderToken t = FOpenElementTokens.GetToken(FOpenElementTokens.Count() - 1);
  FReaderToken = t;
  t->TokenValue.clear();
  if (inDeclaration) {
    // "?>" closes the declaration; a lone ">" is tolerated only leniently,
    // and then closes it too.
    if (!Ignores(reInvalidStructure)) {
      CharError(OXmlLng_InvalidCharacterInElementHeader, {">"});
      return;
    }
    t->TokenType = rtFinishXMLDeclarationClose;
    // The declaration was pushed like an element, and has to leave the stack or it would count as
    // an unclosed one and appear in the node path.
    FOpenElementTokens.DeleteLast();
  } else {
    t->TokenType = rtFinishOpenElement;
  }
}

// Entered after "/" or "?" has been consumed. True means that a token is ready or an error was
// raised, and false that the character was dropped and ReadToken should try again.
bool TXMLReader::ReadFinishOpenElementClose(char16_t which) {
  bool inDeclaration = FLastTokenType == rtOpenXMLDeclaration || FLastTokenType == rtXMLDeclarationAttribute;
  char16_t c;
  bool got = Next(c);
  if (got && c == u'>' && FOpenElementTokens.Count() > 0) {
    PXMLReaderToken t = FOpenElementTokens.GetToken(FOpenElementTokens.Count() - 1);
    t->TokenType = inDeclaration ? rtFinishXMLDeclarationClose : rtFinishOpenElementClose;
    t->TokenValue.clear();
    FOpenElementTokens.DeleteLast();
    FReaderToken = t;
    // Done at "?>" because the pseudo-attributes have all been collected by then.
    if (inDeclaration && Strict()) CheckXMLDeclaration();
    return true;
  }
  if (Ignores(reInvalidStructure)) {
    if (got) Back();
    return false;  // the next token is read in its place
  }
  CharError(OXmlLng_InvalidCharacterInElementHeader, {which == u'?' ? "?" : "/"});
  return true;
}

// White space is accepted before the ">" but not right after "</". Leniently the rest up to ">" is
// skipped, so "</a junk>" closes a, while "</" before a character that fits no name becomes text.
void TXMLReader::ReadCloseElement() {
  std::u16string name;
  char16_t c;
  bool got = Next(c);
  if (!Ignores(reUnescapedCharacter)) {
    if (!got || !IsNameStartChar(c)) {
      CharError(OXmlLng_InvalidStringInText, {"</" + (got ? U8(c) : std::string())});
      return;
    }
    name += c;
    while (ReadNameRest(name, c, got)) {
    }
    while (got && IsXMLWhiteSpace(c)) got = Next(c);
    if (!got || c != u'>') {
      CharError(OXmlLng_InvalidStringInText, {"</" + U8(name)});
      return;
    }
  } else {
    if (!got || (!IsNameChar(c) && c != u'>')) {
      if (got) Back();
      if (got && c != u'<') ReadText(u"</");
      else {
        NewToken(rtText);
        SetTokenValue(u"</");
      }
      return;
    }
    while (got && !IsNameDelimiter(c)) {
      name += c;
      got = Next(c);
    }
    while (got && c != u'>') got = Next(c);
  }
  NewToken(rtCloseElement);
  // The end tag is held in the slot above the stack, so PopElement can compare its name with the
  // innermost element before anything is removed.
  AssignU8(FReaderToken->TokenName, name);
  PopElement(true);
}

void TXMLReader::PopElement(bool checkName) {
  int32_t count = FOpenElementTokens.Count();
  if (count == 0) {
    if (!Ignores(reInvalidStructure)) StructureError(OXmlLng_TooManyElementsClosed);
    return;
  }
  const std::string& innermost = FOpenElementTokens.GetToken(count - 1)->TokenName;
  if (checkName && FReaderToken->TokenName != innermost) {
    if (!Ignores(reInvalidStructure)) {
      FReader.RaiseExceptionFmt(&MakeParseError<TXMLParseErrorInvalidStructure>, OXmlLng_WrongElementClosed,
                                {FReaderToken->TokenName, innermost});
      return;
    }
    // With a, b and c open, a lenient "</a>" finds a at index 0 and sets FElementsToClose to 3 - 1
    // - 0 = 2. This token is renamed to c and closes it, and the next two calls close b and a. A
    // name that is not open at all just closes c.
    for (int32_t i = count - 2; i >= 0; --i) {
      if (OpenElementName(i) == FReaderToken->TokenName) {
        FElementsToClose = count - 1 - i;
        break;
      }
    }
    FReaderToken->TokenName = innermost;
  }
  FOpenElementTokens.DeleteLast();
}

void TXMLReader::ReadProcessingInstruction() {
  std::u16string target;
  char16_t c;
  bool got = Next(c);
  if (!Ignores(reUnescapedCharacter)) {
    if (!got || !IsNameStartChar(c)) {
      CharError(OXmlLng_InvalidStringInText, {"<?" + (got ? U8(c) : std::string())});
      return;
    }
    target += c;
    while ((got = Next(c)) && IsNameChar(c)) target += c;
    if (!got || (!IsXMLWhiteSpace(c) && c != u'?')) {
      CharError(OXmlLng_InvalidStringInText, {"<?" + U8(target) + (got ? U8(c) : std::string())});
      return;
    }
  } else {
    while (got && !IsNameDelimiter(c)) {
      target += c;
      got = Next(c);
    }
  }
  // The comparison ignores case, so "XML" is reserved as well, but strict reading accepts just the
  // lower-case form as a declaration.
  bool reserved = SameText(U8(target), "xml");
  if (reserved && Strict() &&
      (FTokenStart != 0 || !FReaderSettings.GetRecognizeXMLDeclaration() || U8(target) != "xml")) {
    // The declaration stands at the very start; the target is reserved elsewhere.
    CharError(OXmlLng_InvalidStringInText, {"<?" + U8(target)});
    return;
  }
  if (!FDocumentElementFound && FReaderSettings.GetRecognizeXMLDeclaration() && reserved) {
    FSpaceBefore = got && IsXMLWhiteSpace(c);
    FAttributeNames.clear();
    FDeclarationAttributes.clear();
    // The "?" goes back so that ReadToken meets "?>" whole and ends the declaration there.
    if (got && c == u'?') Back();
    NewToken(rtOpenXMLDeclaration);
    AssignU8(FReaderToken->TokenName, target);
    // On the stack the declaration can be found by the methods that finish a header, while
    // ReadToken sends its pseudo-attributes to ReadAttribute.
    FOpenElementTokens.AddLast();
    return;
  }
  // Put back so that the loop below sees it: in "<?a?>" the content becomes "?", the ">" then
  // removes it, and the instruction ends with empty content.
  if (got && c == u'?') Back();
  std::u16string& content = FMainBuffer;
  content.clear();
  bool closed = false;
  while (!HasError() && Next(c)) {
    if (!IsXMLChar(c) && !Ignores(reInvalidCharacter)) {
      CharError(OXmlLng_InvalidCharacterInText, {Hex4(c)});
      break;
    }
    if (c == u'>' && !content.empty() && content.back() == u'?') {
      content.pop_back();
      closed = true;
      break;
    }
    content += c;
  }
  NewToken(rtProcessingInstruction);
  AssignU8(FReaderToken->TokenName, target);
  SetTokenValue(content);
  if (!closed && Strict() && !HasError()) StructureError(XmlFormat(OXmlLng_UnfinishedMarkup, {"<?" + U8(target)}));
}

// Index i moves on past each pseudo-attribute found in its place. One that is unknown, repeated or
// out of order is not passed over, so i stays below the size and the last order test fails.
void TXMLReader::CheckXMLDeclaration() {
  // version, then encoding and standalone, each at most once and in this order.
  const auto& a = FDeclarationAttributes;
  size_t i = 0;
  auto bad = [&](const char* why) { StructureError(XmlFormat(OXmlLng_InvalidXMLDeclaration, {why})); };
  if (i >= a.size() || a[i].first != "version") return bad("the version comes first");
  const std::string& v = a[i].second;
  // "1.0" and "1.10" pass. "1." is too short, and "1.0a" fails on the character after the digits.
  if (v.size() < 3 || v.compare(0, 2, "1.") != 0 || v.find_first_not_of("0123456789", 2) != std::string::npos)
    return bad("the version is not 1.x");
  ++i;
  if (i < a.size() && a[i].first == "encoding") {
    const std::string& e = a[i].second;
    bool ok = !e.empty() && ((e[0] >= 'A' && e[0] <= 'Z') || (e[0] >= 'a' && e[0] <= 'z'));
    for (char ch : e)
      ok = ok && ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '.' ||
                  ch == '_' || ch == '-');
    if (!ok) return bad("the encoding name is malformed");
    ++i;
  }
  if (i < a.size() && a[i].first == "standalone") {
    if (a[i].second != "yes" && a[i].second != "no") return bad("standalone is yes or no");
    ++i;
  }
  if (i < a.size()) return bad("only version, encoding and standalone may follow, in this order");
  // A byte-order mark and the declared encoding must agree.
  for (const auto& [name, value] : a) {
    // A name without a known code page gives 0 and is not compared. Under a UTF-16 byte-order mark
    // either UTF-16 code page agrees, while other encodings must match exactly.
    uint32_t declared = name == "encoding" ? CodePageOfName(value) : 0;
    uint32_t actual = FReader.GetEncoding()->GetCodePage();
    bool utf16 = actual == 1200 || actual == 1201;
    if (declared != 0 && FReader.GetBOMFound() &&
        (utf16 ? (declared != 1200 && declared != 1201) : declared != actual))
      return bad("the encoding contradicts the byte-order mark");
  }
}

// --- node path ---------------------------------------------------------------------

std::string TXMLReader::NodePath(int32_t index) const {
  if (index < 0 || index >= FOpenElementTokens.Count())
    throw EListError(XmlFormat(OXmlLng_ListIndexOutOfRange, {IntToStr(index)}));
  return OpenElementName(index);
}

void TXMLReader::NodePathAssignTo(TStringList& nodePath) const {
  nodePath.Clear();
  for (int32_t i = 0; i < FOpenElementTokens.Count(); ++i) nodePath.Add(OpenElementName(i));
}

// Gives the names from the outermost inwards, as in "a/b", without a leading slash, and an empty
// string when nothing is open. After an open token the path includes that element, and after a
// close token it no longer does.
std::string TXMLReader::NodePathAsString() const {
  std::string s;
  for (int32_t i = 0; i < FOpenElementTokens.Count(); ++i) {
    if (i > 0) s += '/';
    s += OpenElementName(i);
  }
  return s;
}

namespace {
std::vector<std::string> ToVector(const TStringList& l) {
  std::vector<std::string> v;
  for (int32_t i = 0; i < l.GetCount(); ++i) v.push_back(l.Get(i));
  return v;
}
}  // namespace

// Needs the same depth and the same names, with case counting. A path that is just the beginning
// of the open one does not match.
bool TXMLReader::NodePathMatch(const std::vector<std::string>& path) const {
  if (int32_t(path.size()) != FOpenElementTokens.Count()) return false;
  for (size_t i = 0; i < path.size(); ++i)
    if (path[i] != OpenElementName(int32_t(i))) return false;
  return true;
}

bool TXMLReader::NodePathMatch(const TStringList& path) const { return NodePathMatch(ToVector(path)); }

bool TXMLReader::NodePathMatch(std::string_view path) const {
  std::vector<std::string> items;
  // The names are trimmed, so "a / b" matches when b is open inside a.
  for (const std::string& s : SplitString(path, '/')) items.push_back(Trim(s));
  return NodePathMatch(items);
}

// True when the open path is ref and exactly one element more: {a, b} fits when a, b and c are
// open. The name of the extra element does not matter.
bool TXMLReader::RefIsChildOfNodePath(const std::vector<std::string>& ref) const {
  if (FOpenElementTokens.Count() != int32_t(ref.size()) + 1) return false;
  for (size_t i = 0; i < ref.size(); ++i)
    if (ref[i] != OpenElementName(int32_t(i))) return false;
  return true;
}

bool TXMLReader::RefIsChildOfNodePath(const TStringList& ref) const { return RefIsChildOfNodePath(ToVector(ref)); }

// The reverse case: ref is the open path and exactly one name more, so {a, b, c} fits when a and b
// are open.
bool TXMLReader::RefIsParentOfNodePath(const std::vector<std::string>& ref) const {
  if (int32_t(ref.size()) != FOpenElementTokens.Count() + 1) return false;
  for (int32_t i = 0; i < FOpenElementTokens.Count(); ++i)
    if (ref[size_t(i)] != OpenElementName(i)) return false;
  return true;
}

bool TXMLReader::RefIsParentOfNodePath(const TStringList& ref) const {
  return RefIsParentOfNodePath(ToVector(ref));
}

}  // namespace ovik
