/*
 * Converts text between encodings, compares and trims it, and turns numbers into text and back.
 * NextUtf8 and AppendUtf8 are the core of the Unicode part: the other conversions decode and
 * encode one code point at a time through them, so bad input is replaced by U+FFFD in one place.
 * Case handling folds ASCII letters only and leaves all other bytes alone. The functions share no
 * state; results come back as new values or through reference parameters.
 */
#include "rtl/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "rtl/exceptions.h"

namespace ovik {

// --- Unicode ---------------------------------------------------------------
void AppendUtf8(std::string& out, char32_t cp) {
  // Surrogates and values past the Unicode range have no UTF-8 form, so the output stays valid
  // whatever comes in.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC takes three bytes: the top 4 bits give E2, the next 6 give 82 and the last 6 give AC.
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// The caller must make sure that pos is below the size, since the first byte is read unchecked.
// Each path advances by at least one byte, so loops over a text end.
char32_t NextUtf8(std::string_view s, size_t& pos) noexcept {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  size_t n = s.size();
  uint8_t b = p[pos];
  if (b < 0x80) { ++pos; return b; }
  int len;
  char32_t cp, min;
  // C0 and C1 could only start overlong forms of ASCII, and F5 and up would pass U+10FFFF, so
  // neither is accepted as a first byte.
  if (b >= 0xC2 && b <= 0xDF) { len = 2; cp = b & 0x1F; min = 0x80; }
  else if (b >= 0xE0 && b <= 0xEF) { len = 3; cp = b & 0x0F; min = 0x800; }
  else if (b >= 0xF0 && b <= 0xF4) { len = 4; cp = b & 0x07; min = 0x10000; }
  else { ++pos; return 0xFFFD; }
  if (pos + len > n) { ++pos; return 0xFFFD; }
  for (int i = 1; i < len; ++i) {
    uint8_t c = p[pos + i];
    // Only the first byte is given up, so C3 41 yields U+FFFD and then "A" instead of swallowing
    // the letter.
    if ((c & 0xC0) != 0x80) { ++pos; return 0xFFFD; }
    cp = cp << 6 | (c & 0x3F);
  }
  // Rejects overlong forms and encoded surrogates: E0 80 AF would give 2F, below the minimum of
  // 800, and ED A0 80 would give D800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++pos; return 0xFFFD; }
  pos += len;
  return cp;
}

bool IsValidUtf8(std::string_view s) noexcept {
  size_t pos = 0;
  while (pos < s.size()) {
    size_t start = pos;
    char32_t cp = NextUtf8(s, pos);
    // U+FFFD is also a legal character, so the result alone does not show an error; only the three
    // bytes EF BF BD stand for the real one.
    if (cp == 0xFFFD && !(pos - start == 3 && (uint8_t)s[start] == 0xEF && (uint8_t)s[start + 1] == 0xBF &&
                          (uint8_t)s[start + 2] == 0xBD))
      return false;
  }
  return true;
}

std::u32string Utf8ToUtf32(std::string_view s) {
  std::u32string r;
  // Each code point takes at least one byte, so the byte count is an upper bound.
  r.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) r += NextUtf8(s, pos);
  return r;
}

std::string Utf32ToUtf8(std::u32string_view s) {
  std::string r;
  r.reserve(s.size());
  for (char32_t c : s) AppendUtf8(r, c);
  return r;
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string r;
  r.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    char32_t cp = NextUtf8(s, pos);
    if (cp >= 0x10000) {
      // U+1F600 less 10000 is F600; its upper bits, 3D, give D83D and its lower ten bits, 200,
      // give DE00.
      cp -= 0x10000;
      r += char16_t(0xD800 + (cp >> 10));
      r += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      r += char16_t(cp);
    }
  }
  return r;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // Only a high surrogate directly followed by a low one is joined; a lone one goes to
    // AppendUtf8 as it is and becomes U+FFFD there.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(r, c);
  }
  return r;
}

size_t Utf16Length(std::string_view s) {
  size_t n = 0, pos = 0;
  while (pos < s.size()) n += NextUtf8(s, pos) >= 0x10000 ? 2 : 1;
  return n;
}

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string r;
  r.reserve(bytes.size());
  // The unsigned type matters: a negative char would widen to a huge code point and come out as
  // U+FFFD.
  for (unsigned char c : bytes) AppendUtf8(r, c);
  return r;
}

std::string Utf8ToLatin1(std::string_view s) {
  std::string r;
  size_t pos = 0;
  while (pos < s.size()) {
    char32_t cp = NextUtf8(s, pos);
    // Malformed bytes decode to U+FFFD and so turn into '?' as well.
    r += cp <= 0xFF ? char(cp) : '?';
  }
  return r;
}

ByteArray LowBytesOfUtf16(std::string_view s) {
  // ASCII text is its own low bytes.
  if (std::all_of(s.begin(), s.end(), [](char c) { return uint8_t(c) < 0x80; })) return ByteArray(s.begin(), s.end());
  std::u16string u = Utf8ToUtf16(s);
  ByteArray r(u.size());
  // The high byte is dropped: U+20AC leaves AC, and a character beyond U+FFFF leaves two bytes,
  // one per surrogate.
  for (size_t i = 0; i < u.size(); ++i) r[i] = uint8_t(u[i]);
  return r;
}

static ByteArray ToUtf16Bytes(std::string_view s, bool be, bool bom) {
  std::u16string u = Utf8ToUtf16(s);
  ByteArray r;
  r.reserve(u.size() * 2 + 2);
  auto put = [&](char16_t c) {
    if (be) { r.push_back(uint8_t(c >> 8)); r.push_back(uint8_t(c)); }
    else { r.push_back(uint8_t(c)); r.push_back(uint8_t(c >> 8)); }
  };
  // The mark passes through the same byte order as the text, giving FE FF for big-endian and FF FE
  // for little-endian.
  if (bom) put(0xFEFF);
  for (char16_t c : u) put(c);
  return r;
}

ByteArray Utf8ToUtf16BE(std::string_view s, bool withBOM) { return ToUtf16Bytes(s, true, withBOM); }
ByteArray Utf8ToUtf16LE(std::string_view s, bool withBOM) { return ToUtf16Bytes(s, false, withBOM); }

static std::string FromUtf16Bytes(ByteSpan b, bool be) {
  std::u16string u;
  u.reserve(b.size() / 2);
  // An odd last byte is ignored. A byte-order mark is not removed here; DecodeTextBytes cuts it
  // off before calling.
  for (size_t i = 0; i + 1 < b.size(); i += 2)
    u += be ? char16_t(b[i] << 8 | b[i + 1]) : char16_t(b[i + 1] << 8 | b[i]);
  return Utf16ToUtf8(u);
}
std::string Utf16BEToUtf8(ByteSpan b) { return FromUtf16Bytes(b, true); }
std::string Utf16LEToUtf8(ByteSpan b) { return FromUtf16Bytes(b, false); }

// --- case and trimming -----------------------------------------------------
static inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
static inline char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = Lower(c);
  return r;
}
std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = Upper(c);
  return r;
}
bool SameText(std::string_view a, std::string_view b) noexcept {
  // ASCII folding never changes the length, so different sizes settle the answer.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}
int CompareText(std::string_view a, std::string_view b) noexcept {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Comparing as unsigned puts bytes from 80 up after ASCII, whether or not plain char is
    // signed.
    unsigned char x = (unsigned char)Lower(a[i]), y = (unsigned char)Lower(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // When one text is a prefix of the other, the shorter one sorts first.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}
bool StartsText(std::string_view prefix, std::string_view s) noexcept {
  return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}
bool EndsText(std::string_view suffix, std::string_view s) noexcept {
  // The size test must come first, or the subtraction would wrap around.
  return s.size() >= suffix.size() && SameText(s.substr(s.size() - suffix.size()), suffix);
}
std::string TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (unsigned char)s[i] <= ' ') ++i;
  return std::string(s.substr(i));
}
std::string TrimRight(std::string_view s) {
  // The loop compares unsigned values, so the bytes of non-ASCII characters are not taken for
  // control characters.
  size_t n = s.size();
  while (n > 0 && (unsigned char)s[n - 1] <= ' ') --n;
  return std::string(s.substr(0, n));
}
std::string Trim(std::string_view s) { return TrimLeft(TrimRight(s)); }

// --- numbers ---------------------------------------------------------------
std::string IntToStr(int64_t v) { return std::to_string(v); }
std::string UIntToStr(uint64_t v) { return std::to_string(v); }
std::string IntToHex(uint64_t v, int minDigits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llX", minDigits, (unsigned long long)v);
  return buf;
}

bool TryStrToInt64(std::string_view s, int64_t& v) noexcept {
  if (s.empty()) return false;
  const char* b = s.data();
  const char* e = b + s.size();
  // from_chars does not accept a leading plus, so it is stepped over.
  if (*b == '+') ++b;
  if (b == e) return false;
  auto [p, ec] = std::from_chars(b, e, v);
  // Parsing must reach the end: "12a" stops at the "a" and fails, and so does a number outside the
  // 64-bit range.
  return ec == std::errc() && p == e;
}
bool TryStrToInt(std::string_view s, int32_t& v) noexcept {
  int64_t x;
  // Parsing in 64 bits lets 2147483648 be read and then rejected by range; v is written only on
  // success.
  if (!TryStrToInt64(s, x) || x < INT32_MIN || x > INT32_MAX) return false;
  v = int32_t(x);
  return true;
}
int32_t StrToInt(std::string_view s) {
  int32_t v;
  if (!TryStrToInt(s, v)) throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
  return v;
}
int64_t StrToInt64(std::string_view s) {
  int64_t v;
  if (!TryStrToInt64(s, v)) throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
  return v;
}
int32_t StrToIntDef(std::string_view s, int32_t def) noexcept {
  int32_t v;
  return TryStrToInt(s, v) ? v : def;
}

bool TryStrToFloat(std::string_view s, double& v) noexcept {
  if (s.empty()) return false;
  const char* b = s.data();
  const char* e = b + s.size();
  if (*b == '+') ++b;
  if (b == e) return false;
  auto [p, ec] = std::from_chars(b, e, v, std::chars_format::general);
  return ec == std::errc() && p == e;
}

std::string FloatToStr(double v, int digits) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
  std::string r(buf, p);
  // Upper-case exponent without leading zeros and '+': 1E-5, 1E20.
  auto epos = r.find('e');
  if (epos != std::string::npos) {
    // to_chars writes "1e+20" and "1e-05"; dropping the sign and the leading zeros and putting
    // back only a minus gives "1E20" and "1E-5".
    std::string mant = r.substr(0, epos), exp = r.substr(epos + 1);
    bool neg = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.erase(0, 1);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    r = mant + "E" + (neg ? "-" : "") + exp;
  }
  return r;
}

std::string FormatV(const char* fmt, va_list ap) {
  va_list ap2;
  // The first vsnprintf uses up ap, so a second pass over the arguments needs its own copy.
  va_copy(ap2, ap);
  char buf[256];
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  if (n < 0) { va_end(ap2); return std::string(); }
  // n does not count the terminating null, so up to 255 characters fit the local buffer; longer
  // results are formatted again at their exact size.
  if (size_t(n) < sizeof buf) { va_end(ap2); return std::string(buf, size_t(n)); }
  std::string r(size_t(n) + 1, '\0');
  std::vsnprintf(r.data(), r.size(), fmt, ap2);
  va_end(ap2);
  r.resize(size_t(n));
  return r;
}

std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string r = FormatV(fmt, ap);
  va_end(ap);
  return r;
}

StringArray SplitString(std::string_view s, char sep) {
  StringArray r;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    // The rest after the last separator is always added, so an empty text gives one empty item and
    // "a,,b" gives three.
    if (p == std::string_view::npos) { r.emplace_back(s.substr(start)); break; }
    r.emplace_back(s.substr(start, p - start));
    start = p + 1;
  }
  return r;
}

std::string JoinStrings(const StringArray& items, std::string_view sep) {
  std::string r;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) r += sep;
    r += items[i];
  }
  return r;
}

std::string StringReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  // An empty pattern would match at the same position forever.
  if (from.empty()) return std::string(s);
  std::string r;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(from, start);
    if (p == std::string_view::npos) break;
    r.append(s.substr(start, p - start));
    r.append(to);
    // The search goes on behind the match in the source, so inserted text is never searched:
    // replacing "aa" by "b" in "aaa" gives "ba".
    start = p + from.size();
  }
  r.append(s.substr(start));
  return r;
}

}  // namespace ovik
