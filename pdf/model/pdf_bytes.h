#pragma once
// Byte classes of PDF syntax and the small byte-buffer routines shared by
// the whole PDF layer.
#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/bytes.h"

namespace ovik {

enum : uint8_t {
  PDF_CLASS_WHITE_SPACE = 1,
  PDF_CLASS_DELIMITER = 2,
  PDF_CLASS_NUMBER_SIGN = 4,
  PDF_CLASS_EOL = 8,
  PDF_CLASS_OCTAL = 16,
  PDF_CLASS_DIGIT = 32,
  PDF_CLASS_HEX = 64,
};

// One bit set per byte value.
extern const uint8_t PDFCharClasses[256];

inline bool IsPDFDigit(uint8_t c) noexcept { return PDFCharClasses[c] & PDF_CLASS_DIGIT; }
inline bool IsPDFOctalDigit(uint8_t c) noexcept { return PDFCharClasses[c] & PDF_CLASS_OCTAL; }
inline bool IsPDFHexDigit(uint8_t c) noexcept { return PDFCharClasses[c] & PDF_CLASS_HEX; }
inline bool IsPDFWhiteSpace(uint8_t c) noexcept { return PDFCharClasses[c] & PDF_CLASS_WHITE_SPACE; }
inline bool IsPDFSpaceOrDelimiter(uint8_t c) noexcept {
  return PDFCharClasses[c] & (PDF_CLASS_WHITE_SPACE | PDF_CLASS_DELIMITER);
}
inline bool IsPDFRegular(uint8_t c) noexcept { return !IsPDFSpaceOrDelimiter(c); }
inline bool IsPDFNotEOL(uint8_t c) noexcept { return !(PDFCharClasses[c] & PDF_CLASS_EOL); }
inline bool IsNotClosingAngle(uint8_t c) noexcept { return c != '>'; }

// Stores the byte (bytes) at pos, growing the buffer geometrically; returns
// the new fill position. The caller cuts the buffer to it when done.
size_t AppendByte(ByteArray& buffer, size_t pos, uint8_t b);
size_t AppendBytes(ByteArray& buffer, size_t pos, ByteSpan bytes);
// Copies count bytes, count first reduced to what fits in both buffers.
void CopyBytesClipped(ByteSpan source, size_t sourceOffset, ByteArray& target, size_t targetOffset,
                      size_t count);
// Name escaping: white space, delimiters and "#" become #XX. The text form
// takes the low 8 bits of each UTF-16 code unit, and gives bytes back as text.
std::string EscapePDFName(std::string_view text);
ByteArray EscapePDFNameBytes(ByteSpan bytes);
// True when the text is ASCII with no byte that escaping changes: such a
// name is its own escaped form.
inline bool IsPlainPDFName(std::string_view text) noexcept {
  for (char c : text)
    if (uint8_t(c) >= 0x80 ||
        (PDFCharClasses[uint8_t(c)] & (PDF_CLASS_WHITE_SPACE | PDF_CLASS_DELIMITER | PDF_CLASS_NUMBER_SIGN)))
      return false;
  return true;
}
// Three octal digits "000" to "377".
std::string OctalEscape(uint8_t b);
// Removes NUL, TAB, LF, CR and space (not FF) from both ends.
void TrimPDFWhiteSpace(ByteArray& bytes);
std::string FormatFixedWidth(std::string_view decimal, size_t width);

// A number as PDF writes it: "%.8f" with "." whatever the locale, trailing
// zeros and a trailing "." removed, never in exponent form.
std::string FormatPDFReal(long double value);
// Parses PDF number syntax ([+-] digits [. digits]) as a whole.
bool TryParsePDFNumber(ByteSpan text, long double& value) noexcept;

}  // namespace ovik
