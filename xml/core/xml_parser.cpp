/*
 * Turns a codec's input into a stream of checked characters with one current character, and builds
 * matching, name reading and scanning on top of it. The codec stands just after the current
 * character, whose own start is kept in FCurStart; going back therefore means GoTo with a saved
 * start, which reads that character again. NextChar takes common characters on a short path and
 * leaves line ends, end of input and invalid characters to NextCharSpecial. Failed matches and
 * unfinished scans return to where they began, so callers can try one form after another.
 */
#include "xml/core/xml_parser.h"

#include "rtl/text.h"
#include "xml/core/xml_dom.h"
#include "xml/core/xml_errors.h"

namespace ovik {

// Names follow XML 1.0 fifth edition (the ranges libxml2 and most peers use).
bool IsXMLNameStartChar(uint32_t c) {
  // Digits, '-' and '.' are missing here because they may continue a name but not begin one.
  if (c < 0x80)
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
  // The gaps matter: 0xD7 and 0xF7, the multiplication and division signs, lie between ranges and
  // are refused.
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsXMLNameChar(uint32_t c) {
  if (c < 0x80)
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':' || c == '-' || c == '.';
  return IsXMLNameStartChar(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// One character can carry several classes: '5' is a digit, a hex digit and a name character and
// also gets the literal, encoding and version bits, but not xccFirstNameChar.
uint32_t XMLCharClasses(uint32_t c) {
  uint32_t r = 0;
  // End of input has no class, so a scan that runs until a class appears must test for it
  // separately, as the loops below do.
  if (c == XMLEndOfInput) return 0;
  if (IsXMLBlank(c)) r |= xccBlank;
  if (c >= '0' && c <= '9') r |= xccDigit | xccDigit2 | xccHexDigit;
  if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) r |= xccHexDigit;
  bool asciiLetter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  // '_' and ':' may start a name but are not letters, hence the name-start test counts from 0x80
  // upwards only.
  if (asciiLetter || (c >= 0x80 && IsXMLNameStartChar(c))) r |= xccLetter | xccBaseChar;
  if (IsXMLNameChar(c)) r |= xccNameChar;
  if (IsXMLNameStartChar(c)) r |= xccFirstNameChar;
  if (c >= 0x300 && c <= 0x36F) r |= xccCombiningChar;
  if (c == 0xB7) r |= xccExtender;
  if (c == 0x9 || c == 0xA || c == 0xD || c == ' ' || c == '!' || (c >= '#' && c <= '&') ||
      (c >= '(' && c <= ';') || c == '=' || (c >= '?' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
      c == '|')
    r |= xccLiteral | xccLiteral2;
  if (asciiLetter || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_') r |= xccEncodingChar | xccVersionChar;
  if (c == ':') r |= xccVersionChar;
  if (c == 0 || c == '&' || c == '<') r |= xccEndOfCharData;
  if (c == '"' || c == '&') r |= xccEndOfDQValue;
  if (c == '\'' || c == '&') r |= xccEndOfSQValue;
  return r;
}

TElXMLParser::TElXMLParser(TElXMLDOMDocument* document, bool switchCodec, const std::string& encoding,
                           bool normalise)
    : FDocument(document), FNormalise(normalise) {
  // Without switchCodec nothing is read yet: the current character stays XMLEndOfInput until
  // NextChar or GoTo is called.
  FInputCodec = document->GetCodec();
  if (switchCodec) SetEncoding(encoding);
}

TElXMLParser::~TElXMLParser() = default;

void TElXMLParser::SetEncoding(const std::string& name) {
  TElXMLCodec* old = FDocument->GetCodec();
  TElStream* s = old ? old->GetStream() : nullptr;
  if (!s) return;
  int64_t pos = old->GetPosition();
  // The new codec has to begin where the old one logically stands, so the stream is moved there
  // before detection.
  s->SetPosition(pos);
  std::unique_ptr<TElXMLCodec> c = DetectCodec(s, name);
  FDocument->SetCodec(std::move(c));
  // SetCodec replaces the codec FInputCodec pointed to, so the pointer is fetched again before
  // reading.
  FInputCodec = FDocument->GetCodec();
  NextChar();
}

void TElXMLParser::NextCharSpecial(uint32_t c) {
  {
    if (c == XMLEndOfInput) {
      FCur = c;
      return;
    }
    if (c == 0xD && FNormalise) {
      // CR LF and a lone CR both become one LF, so "a", CR, LF, "b" reads as three characters. If
      // no LF follows, the codec goes back to reread that character. FCurStart still marks the CR.
      int64_t p = FInputCodec->GetPosition();
      uint32_t n = FInputCodec->ReadCharOrEof();
      if (n != 0xA) FInputCodec->SetPosition(p);
      c = 0xA;
    } else if (!IsXMLChar(c)) {
      FCur = c;
      RaiseError("invalid character #x" + IntToHex(c, 1));
    }
  }
  FCur = c;
}

bool TElXMLParser::EndOfStream() { return FInputCodec->EndOfStream(); }
int64_t TElXMLParser::GetPosition() const { return FInputCodec->GetPosition(); }
void TElXMLParser::SetPosition(int64_t pos) { FInputCodec->SetPosition(pos); }

// Reads straight from the codec, without line-end folding or the character check of NextChar.
uint32_t TElXMLParser::PeekNext() {
  int64_t p = FInputCodec->GetPosition();
  uint32_t c;
  try {
    c = FInputCodec->ReadCharOrEof();
  } catch (const EElXMLEncodingError&) {
    c = 0xFFFD;
  }
  FInputCodec->SetPosition(p);
  return c;
}

// Each byte of text is compared with a whole code point, so this suits ASCII text. A match without
// peek leaves the parser after the text; otherwise it returns to the start.
bool TElXMLParser::MatchString(std::string_view text, bool peek) {
  if (text.empty()) return false;
  if (FCur != uint8_t(text[0])) return false;
  int64_t start = FCurStart;
  size_t i = 0;
  for (; i < text.size(); i++) {
    if (FCur != uint8_t(text[i])) break;
    NextChar();
  }
  if (i == text.size() && !peek) return true;
  GoTo(start);
  return i == text.size();
}

void TElXMLParser::Expect(std::string_view text) {
  if (!MatchString(text)) RaiseError("got unexpected string instead of '" + std::string(text) + "'");
}

bool TElXMLParser::ReadName(std::string& name) {
  name.clear();
  if (!IsXMLNameStartChar(FCur)) return false;
  // Plain ASCII names are taken from the input window in one step.
  if (FCur < 0x80) {
    name.push_back(char(FCur));
    int64_t avail = 0;
    if (const uint8_t* w = FInputCodec->AsciiWindow(avail)) {
      int64_t n = 0;
      while (n < avail) {
        uint8_t b = w[n];
        if (!((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' ||
              b == ':' || b == '-' || b == '.'))
          break;
        n++;
      }
      // The window begins after the current character. For "item id" the current 'i' is already
      // stored, the run "tem" is appended, and NextChar then loads the blank. A non-ASCII
      // character ends the run and the loop below carries on.
      if (n) {
        name.append(reinterpret_cast<const char*>(w), size_t(n));
        FInputCodec->Advance(n);
      }
    }
    NextChar();
  }
  while (FCur != XMLEndOfInput && IsXMLNameChar(FCur)) {
    if (FCur < 0x80) name.push_back(char(FCur));
    else AppendUtf8(name, char32_t(FCur));
    NextChar();
  }
  return true;
}

// The result tells callers whether a separator was present where the grammar requires one.
bool TElXMLParser::SkipBlanks() {
  bool any = false;
  while (FCur == 0x20 || FCur == 0xA || FCur == 0x9 || FCur == 0xD) {
    any = true;
    NextChar();
  }
  return any;
}

std::string TElXMLParser::ReadWhile(uint32_t mask) {
  std::string r;
  while (FCur != XMLEndOfInput && XMLCharIs(FCur, mask)) {
    AppendUtf8(r, char32_t(FCur));
    NextChar();
  }
  return r;
}

std::string TElXMLParser::ReadUntilClass(uint32_t mask) {
  std::string r;
  while (FCur != XMLEndOfInput && !XMLCharIs(FCur, mask)) {
    AppendUtf8(r, char32_t(FCur));
    NextChar();
  }
  return r;
}

void TElXMLParser::SkipUntilClass(uint32_t mask) {
  while (FCur != XMLEndOfInput && !XMLCharIs(FCur, mask)) NextChar();
}

bool TElXMLParser::ReadUntil(std::string_view terminator, std::string& text) {
  int64_t start = FCurStart;
  text.clear();
  const size_t tl = terminator.size();
  while (FCur != XMLEndOfInput) {
    if (FCur < 0x80) text.push_back(char(FCur));
    else AppendUtf8(text, char32_t(FCur));
    NextChar();
    // Testing the tail after every character handles overlaps: with the terminator "]]>", the
    // input "]]]>" gives the text "]".
    if (text.size() >= tl && text.compare(text.size() - tl, tl, terminator) == 0) {
      text.resize(text.size() - tl);
      return true;
    }
  }
  GoTo(start);
  return false;
}

bool TElXMLParser::SkipUntil(std::string_view terminator) {
  std::string t;
  return ReadUntil(terminator, t);
}

void TElXMLParser::RaiseError(const std::string& text) {
  // This is the codec's position, normally just past the current character rather than at its
  // start. Position 16 is reported as 16 (0x10).
  int64_t p = FInputCodec ? FInputCodec->GetPosition() : 0;
  throw EXMLDOMSyntax(SXMLParseErrorCode,
                      "XML parse error at position " + IntToStr(p) + " (0x" + IntToHex(uint64_t(p), 1) + "): " + text,
                      p);
}

TElXMLCodec* TElXMLParser::GetWriteCodec() const { return FOutputCodec ? FOutputCodec : FDocument->GetCodec(); }

void TElXMLParser::WriteChars(std::string_view utf8) {
  TElXMLCodec* c = GetWriteCodec();
  // With neither an output codec nor a document codec the text is dropped silently.
  if (c) c->WriteString(utf8);
}

void TElXMLParser::WriteChar(uint32_t ch) {
  TElXMLCodec* c = GetWriteCodec();
  if (c) c->WriteChar(ch);
}

}  // namespace ovik
