#pragma once
// The reading engine under the node readers: current character, matching,
// scanning by character class and the positioned parse error.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xml/core/xml_codec.h"

namespace ovik {

class TElXMLDOMDocument;

constexpr uint32_t XMLEndOfInput = 0xFFFFFFFFu;

// Character classes (bit numbers).
enum : uint32_t {
  xccBlank = 1u << 0,
  xccIdeographic = 1u << 1,
  xccBaseChar = 1u << 2,
  xccCombiningChar = 1u << 3,
  xccDigit = 1u << 4,
  xccExtender = 1u << 5,
  xccNameChar = 1u << 7,
  xccFirstNameChar = 1u << 8,
  xccLiteral = 1u << 10,
  xccLiteral2 = 1u << 11,
  xccDigit2 = 1u << 12,
  xccHexDigit = 1u << 13,
  xccLetter = 1u << 14,
  xccEncodingChar = 1u << 15,
  xccVersionChar = 1u << 16,
  xccEndOfCharData = 1u << 17,
  xccEndOfDQValue = 1u << 18,
  xccEndOfSQValue = 1u << 19,
};

// Classes of a character (a code point).
uint32_t XMLCharClasses(uint32_t c);
inline bool XMLCharIs(uint32_t c, uint32_t mask) { return (XMLCharClasses(c) & mask) != 0; }
// XML 1.0 Char production.
inline bool IsXMLChar(uint32_t c) {
  return c >= 0x20 ? (c <= 0xD7FF || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF))
                   : (c == 0x9 || c == 0xA || c == 0xD);
}
bool IsXMLNameStartChar(uint32_t c);
bool IsXMLNameChar(uint32_t c);
inline bool IsXMLBlank(uint32_t c) { return c == 0x20 || c == 0x9 || c == 0xA || c == 0xD; }

class TElXMLParser {
public:
  TElXMLParser(TElXMLDOMDocument* document, bool switchCodec, const std::string& encoding, bool normalise);
  ~TElXMLParser();
  TElXMLParser(const TElXMLParser&) = delete;
  TElXMLParser& operator=(const TElXMLParser&) = delete;

  void SetEncoding(const std::string& name);
  void NextChar() {
    FCurStart = FInputCodec->GetPosition();
    uint32_t c = FInputCodec->ReadCharOrEof();
    if (c >= 0x20 && c <= 0xD7FF) {
      FCur = c;
      return;
    }
    NextCharSpecial(c);
  }
  uint32_t Cur() const noexcept { return FCur; }
  bool AtEnd() const noexcept { return FCur == XMLEndOfInput; }
  // No character after the current one.
  bool EndOfStream();
  int64_t GetPosition() const;
  void SetPosition(int64_t pos);
  // Start of the current character.
  int64_t CurStart() const noexcept { return FCurStart; }
  // Position at pos and read the character there.
  void GoTo(int64_t pos) {
    SetPosition(pos);
    NextChar();
  }
  // Character after the current one, without moving.
  uint32_t PeekNext();

  bool MatchString(std::string_view text, bool peek = false);
  void Expect(std::string_view text);
  bool ReadName(std::string& name);
  bool SkipBlanks();
  // Gathers characters while (or until) they have a class of the mask.
  std::string ReadWhile(uint32_t mask);
  std::string ReadUntilClass(uint32_t mask);
  void SkipUntilClass(uint32_t mask);
  // Text up to terminator; the parser stays after it. False (and the parser
  // back where it started) when the input ends first.
  bool ReadUntil(std::string_view terminator, std::string& text);
  bool SkipUntil(std::string_view terminator);
  [[noreturn]] void RaiseError(const std::string& text);

  // Output.
  void WriteChars(std::string_view utf8);
  void WriteChar(uint32_t c);
  void WriteString(std::string_view utf8) { WriteChars(utf8); }
  TElXMLCodec* GetWriteCodec() const;
  TElXMLCodec* GetOutputCodec() const noexcept { return FOutputCodec; }
  void SetOutputCodec(TElXMLCodec* codec) noexcept { FOutputCodec = codec; }

  TElXMLCodec* GetInputCodec() const noexcept { return FInputCodec; }
  void SetInputCodec(TElXMLCodec* codec) noexcept { FInputCodec = codec; }
  TElXMLDOMDocument* GetDocument() const noexcept { return FDocument; }
  bool GetNormalise() const noexcept { return FNormalise; }

  // Limits of hostile input.
  // Entity text a document may expand to: this much always, more only
  // in proportion to the document's own size, so that a short document
  // cannot grow into a huge one (billion laughs, quadratic blow-up).
  static constexpr int64_t kMaxEntityExpansion = 1 << 20;  // bytes; also the most one entity expands to
  static constexpr int64_t kEntityAmplification = 5;
  static constexpr int64_t kEntityReferenceCost = 20;     // bytes counted per reference
  static constexpr int kMaxEntityDepth = 40;
  bool EntityExpansionExceeded() const noexcept {
    return FEntityBytes > kMaxEntityExpansion && FEntityBytes / kEntityAmplification > FInputSize;
  }
  int64_t FInputSize = 0;  // bytes of the document being loaded
  static constexpr int32_t kMaxAttributes = 4096;          // per element
  int32_t FDepth = 0;
  int64_t FEntityBytes = 0;
  std::vector<std::string> FEntityStack;  // entities being checked
  bool FInDTD = false;
  bool FLoading = false;
  // Whether character data read records where it came from, for reading it
  // again later: not when the parser goes once the document is read.
  bool FKeepSourcePositions = true;
  // Reused while reading character data, so that a node's text is stored
  // once at its final size instead of through a series of growing copies.
  std::string FTextScratch;
  bool FFragment = false;  // SetInnerXML: the input may end inside elements  // whole-document reading: entity rules apply

private:
  void NextCharSpecial(uint32_t c);
  TElXMLDOMDocument* FDocument;
  TElXMLCodec* FInputCodec = nullptr;
  TElXMLCodec* FOutputCodec = nullptr;
  bool FNormalise;
  uint32_t FCur = XMLEndOfInput;
  int64_t FCurStart = 0;
};

}  // namespace ovik
