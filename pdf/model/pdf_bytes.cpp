/*
 * Sorts byte values into the classes of PDF syntax, escapes and trims byte runs, and reads and
 * writes numbers. The class table is computed at compile time and laid out as PDFCharClasses,
 * which the inline tests index by byte. The append routines treat the buffer's size as its
 * capacity and return the fill position, which goes into the next call.
 */
#include "pdf/model/pdf_bytes.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "rtl/text.h"

namespace ovik {
namespace {

// Classes overlap: CR is white space and EOL (1 + 8 = 9), and "7" is octal, digit and hex (16 + 32
// + 64 = 112).
constexpr uint8_t ClassOf(int c) {
  uint8_t r = 0;
  if (c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32) r |= PDF_CLASS_WHITE_SPACE;
  if (c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' || c == ']' ||
      c == '{' || c == '}')
    r |= PDF_CLASS_DELIMITER;
  if (c == '#') r |= PDF_CLASS_NUMBER_SIGN;
  if (c == 10 || c == 13) r |= PDF_CLASS_EOL;
  if (c >= '0' && c <= '7') r |= PDF_CLASS_OCTAL;
  if (c >= '0' && c <= '9') r |= PDF_CLASS_DIGIT | PDF_CLASS_HEX;
  if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) r |= PDF_CLASS_HEX;
  return r;
}

struct ClassTable {
  uint8_t v[256];
  constexpr ClassTable() : v() {
    for (int i = 0; i < 256; ++i) v[i] = ClassOf(i);
  }
};
constexpr ClassTable kClasses;

constexpr char kHexUpper[] = "0123456789ABCDEF";

// Capacity for a write that ends at `needed` bytes.
size_t GrownCapacity(size_t capacity, size_t needed) {
  // Both callers pass the index of the last byte written, hence the + 1 below. An empty buffer
  // grows to 128 bytes, one of 1000 to 2032, and one of 300000 only by a quarter, to 375032.
  size_t c = capacity > 264751 ? capacity + capacity / 4 + 32 : capacity * 2 + 32;
  if (c < 128) c = 128;
  if (c < needed + 1) c = needed + 1;
  return c;
}

}  // namespace

const uint8_t PDFCharClasses[256] = {
#define R(i) kClasses.v[i], kClasses.v[i + 1], kClasses.v[i + 2], kClasses.v[i + 3]
#define R16(i) R(i), R(i + 4), R(i + 8), R(i + 12)
    R16(0),   R16(16),  R16(32),  R16(48),  R16(64),  R16(80),  R16(96),  R16(112),
    R16(128), R16(144), R16(160), R16(176), R16(192), R16(208), R16(224), R16(240),
#undef R16
#undef R
};

size_t AppendByte(ByteArray& buffer, size_t pos, uint8_t b) {
  if (pos >= buffer.size()) buffer.resize(GrownCapacity(buffer.size(), pos));
  buffer[pos] = b;
  return pos + 1;
}

size_t AppendBytes(ByteArray& buffer, size_t pos, ByteSpan bytes) {
  // An empty run leaves the buffer as it is, even when pos lies past its end.
  if (bytes.empty()) return pos;
  size_t end = pos + bytes.size();
  if (end > buffer.size()) buffer.resize(GrownCapacity(buffer.size(), end - 1));
  std::copy(bytes.begin(), bytes.end(), buffer.begin() + ptrdiff_t(pos));
  return end;
}

void CopyBytesClipped(ByteSpan source, size_t sourceOffset, ByteArray& target, size_t targetOffset,
                      size_t count) {
  // Offsets past the end copy nothing; this test also keeps the unsigned subtractions below from
  // wrapping.
  if (sourceOffset >= source.size() || targetOffset >= target.size()) return;
  count = std::min({count, source.size() - sourceOffset, target.size() - targetOffset});
  std::copy_n(source.begin() + ptrdiff_t(sourceOffset), count, target.begin() + ptrdiff_t(targetOffset));
}

ByteArray EscapePDFNameBytes(ByteSpan bytes) {
  ByteArray out;
  out.reserve(bytes.size());
  for (uint8_t b : bytes) {
    // The number sign is escaped too, or a literal "#" would read as the start of an escape: "A
    // B#" becomes "A#20B#23".
    if (PDFCharClasses[b] & (PDF_CLASS_WHITE_SPACE | PDF_CLASS_DELIMITER | PDF_CLASS_NUMBER_SIGN)) {
      out.push_back('#');
      out.push_back(uint8_t(kHexUpper[b >> 4]));
      out.push_back(uint8_t(kHexUpper[b & 15]));
    } else {
      out.push_back(b);
    }
  }
  return out;
}

std::string EscapePDFName(std::string_view text) {
  return StringOf(EscapePDFNameBytes(LowBytesOfUtf16(text)));
}

std::string OctalEscape(uint8_t b) {
  // For 233 the parts are 3, 5 and 1, giving "351".
  return std::string{char('0' + (b >> 6)), char('0' + ((b >> 3) & 7)), char('0' + (b & 7))};
}

void TrimPDFWhiteSpace(ByteArray& bytes) {
  auto trimmed = [](uint8_t c) { return c == 0 || c == 9 || c == 10 || c == 13 || c == 32; };
  size_t end = bytes.size();
  while (end > 0 && trimmed(bytes[end - 1])) --end;
  size_t start = 0;
  while (start < end && trimmed(bytes[start])) ++start;
  bytes.resize(end);
  bytes.erase(bytes.begin(), bytes.begin() + ptrdiff_t(start));
}

std::string FormatFixedWidth(std::string_view decimal, size_t width) {
  // A longer number loses its leading digits: "12345" at width 3 gives "345", while "7" gives
  // "007".
  if (decimal.size() >= width) return std::string(decimal.substr(decimal.size() - width));
  return std::string(width - decimal.size(), '0') + std::string(decimal);
}

std::string FormatPDFReal(long double value) {
  // Infinities and NaN have no PDF form; they are written as 0.
  if (!std::isfinite(value)) return "0";
  // The largest 80-bit or 128-bit long double has 4933 digits before the point, so sign, point and
  // 8 decimals fit as well.
  char buf[5000 + 16];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 8);
  if (res.ec != std::errc()) return "0";
  std::string s(buf, res.ptr);
  size_t dot = s.find('.');
  if (dot != std::string::npos && dot > 0) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  // A tiny negative value such as -0.000000001 rounds to "-0.00000000" and is cut to "-0" above.
  if (s == "-0") s = "0";
  return s;
}

bool TryParsePDFNumber(ByteSpan text, long double& value) noexcept {
  size_t i = 0, n = text.size();
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Up to 18 digits alone: an integer that a long double holds exactly.
  if (n - i >= 1 && n - i <= 18 && std::all_of(text.begin() + ptrdiff_t(i), text.end(), IsPDFDigit)) {
    // Eighteen nines are still below 2^63, so the sum cannot overflow.
    int64_t v = 0;
    for (; i < n; ++i) v = v * 10 + (text[i] - '0');
    value = negative ? -(long double)v : (long double)v;
    return true;
  }
  // The digits are copied into a form with a digit on both sides of the point: ".5" becomes "0.5"
  // and "5." becomes "5.0". The sign stays out, as from_chars takes no "+".
  std::string norm;
  size_t digits = 0;
  while (i < n && IsPDFDigit(text[i])) { norm.push_back(char(text[i++])); ++digits; }
  if (norm.empty()) norm = "0";
  if (i < n && text[i] == '.') {
    ++i;
    norm.push_back('.');
    size_t before = digits;
    while (i < n && IsPDFDigit(text[i])) { norm.push_back(char(text[i++])); ++digits; }
    if (digits == before) norm.push_back('0');
  }
  // Left-over bytes or no digit at all, as in "1e5" or ".", fail; value is written only on
  // success.
  if (i != n || digits == 0) return false;
  long double v = 0;
  auto res = std::from_chars(norm.data(), norm.data() + norm.size(), v, std::chars_format::fixed);
  if (res.ec != std::errc() || res.ptr != norm.data() + norm.size()) return false;
  value = negative ? -v : v;
  return true;
}

}  // namespace ovik
