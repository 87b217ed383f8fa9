#include "rtl/bytes.h"

#include <array>
#include <cstring>

#include "rtl/base64_secret.h"
#include "rtl/exceptions.h"

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define OVIK_MEMCHECK_DEFINED(p, n) VALGRIND_MAKE_MEM_DEFINED(p, n)
#else
#define OVIK_MEMCHECK_DEFINED(p, n) ((void)(p), (void)(n))
#endif

namespace ovik {

void SecureZero(void* p, size_t n) noexcept {
  if (!p || !n) return;
  std::memset(p, 0, n);
  // Keep the store: the compiler must assume the memory is read.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

static const char kHexUpper[] = "0123456789ABCDEF";
static const char kHexLower[] = "0123456789abcdef";

std::string BinaryToHex(ByteSpan data, bool upperCase) {
  const char* digits = upperCase ? kHexUpper : kHexLower;
  std::string s(data.size() * 2, '0');
  for (size_t i = 0; i < data.size(); ++i) {
    s[2 * i] = digits[data[i] >> 4];
    s[2 * i + 1] = digits[data[i] & 15];
  }
  return s;
}

std::string BinaryToHexLower(ByteSpan data) { return BinaryToHex(data, false); }

int HexDigitValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool TryHexToBinary(std::string_view hex, ByteArray& out) {
  if (hex.size() % 2) return false;
  ByteArray r(hex.size() / 2);
  for (size_t i = 0; i < r.size(); ++i) {
    int h = HexDigitValue(hex[2 * i]), l = HexDigitValue(hex[2 * i + 1]);
    if (h < 0 || l < 0) return false;
    r[i] = uint8_t(h << 4 | l);
  }
  out = std::move(r);
  return true;
}

ByteArray HexToBinary(std::string_view hex) {
  ByteArray r;
  if (!TryHexToBinary(hex, r)) throw EConvertError("Invalid hexadecimal text");
  return r;
}

// --- Base64 ----------------------------------------------------------------
static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static const char kB64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

static std::string EncodeWith(ByteSpan data, const char* alpha, bool pad) {
  std::string s;
  s.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    s += alpha[v >> 18];
    s += alpha[(v >> 12) & 63];
    s += alpha[(v >> 6) & 63];
    s += alpha[v & 63];
  }
  size_t rest = data.size() - i;
  if (rest) {
    uint32_t v = uint32_t(data[i]) << 16 | (rest == 2 ? uint32_t(data[i + 1]) << 8 : 0);
    s += alpha[v >> 18];
    s += alpha[(v >> 12) & 63];
    if (rest == 2) s += alpha[(v >> 6) & 63];
    if (pad) s.append(rest == 1 ? "==" : "=");
  }
  return s;
}

std::string Base64Encode(ByteSpan data, bool pad) { return EncodeWith(data, kB64, pad); }
std::string Base64UrlEncode(ByteSpan data, bool pad) { return EncodeWith(data, kB64Url, pad); }

static constexpr int B64Value(char c, bool std, bool url) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (std && c == '+') return 62;
  if (std && c == '/') return 63;
  if (url && c == '-') return 62;
  if (url && c == '_') return 63;
  return -1;
}

// Decodes a run of alphabet characters (no padding, no other characters).
static bool DecodeRun(const std::string& digits, ByteArray& out) {
  if (digits.size() % 4 == 1) return false;
  ByteArray r;
  r.reserve(digits.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : digits) {
    acc = acc << 6 | uint32_t(c);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      r.push_back(uint8_t(acc >> bits));
    }
  }
  out = std::move(r);
  return true;
}

bool Base64DecodeStrict(std::string_view text, ByteArray& out) {
  if (text.size() % 4) return false;
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string digits;
  digits.reserve(text.size());
  for (size_t i = 0; i + padding < text.size(); ++i) {
    int v = B64Value(text[i], true, false);
    if (v < 0) return false;
    digits += char(v);
  }
  // The unused low bits of the last digit must be zero (canonical form).
  if (padding == 1 && (digits.back() & 3)) return false;
  if (padding == 2 && (digits.back() & 15)) return false;
  return DecodeRun(digits, out);
}

// Digit values of both alphabets, -1 for every other character.
static constexpr std::array<int8_t, 256> kTolerantDigits = [] {
  std::array<int8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[size_t(c)] = int8_t(B64Value(char(c), true, true));
  return t;
}();

// What the tolerant decoder needs to know of one character.
struct B64Digit {
  bool Valid, Pad;
  uint32_t Value;
};

static B64Digit TableDigit(uint8_t c) {
  const int8_t v = kTolerantDigits[c];
  return {v >= 0, c == '=', uint32_t(uint8_t(v))};
}

// The value by masks instead of a table indexed by the character; only
// whether it is a digit or '=' (the layout of the text) is made public.
static B64Digit MaskedDigit(uint8_t c) {
  const uint64_t x = c;
  auto in = [x](uint8_t lo, uint8_t hi) { return CTMaskLess(x - lo, uint64_t(hi - lo) + 1); };
  const uint64_t upper = in('A', 'Z'), lower = in('a', 'z'), digit = in('0', '9');
  const uint64_t plus = CTMaskEqual(x, '+') | CTMaskEqual(x, '-'), slash = CTMaskEqual(x, '/') | CTMaskEqual(x, '_');
  const uint64_t value =
      (upper & (x - 'A')) | (lower & (x - 'a' + 26)) | (digit & (x + 52 - '0')) | (plus & 62) | (slash & 63);
  uint64_t valid = upper | lower | digit | plus | slash, pad = CTMaskEqual(x, '=');
  CTDeclassify(&valid, sizeof valid);
  CTDeclassify(&pad, sizeof pad);
  return {valid != 0, pad != 0, uint32_t(value)};
}

// One pass: a lone digit after the last full group carries no octet.
template <class Classify>
static ByteArray DecodeTolerant(std::string_view text, Classify classify) {
  ByteArray out(text.size() / 4 * 3 + 3);
  size_t n = 0;
  uint32_t acc = 0;
  int digits = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t i = 0; i < text.size(); ++i) {
    // Four digits at a group's start go out at once.
    if (digits == 0 && i + 4 <= text.size()) {
      const B64Digit a = classify(p[i]), b = classify(p[i + 1]), c = classify(p[i + 2]), d = classify(p[i + 3]);
      if (a.Valid && b.Valid && c.Valid && d.Valid) {
        const uint32_t v = a.Value << 18 | b.Value << 12 | c.Value << 6 | d.Value;
        out[n] = uint8_t(v >> 16);
        out[n + 1] = uint8_t(v >> 8);
        out[n + 2] = uint8_t(v);
        n += 3;
        i += 3;
        continue;
      }
    }
    const B64Digit x = classify(p[i]);
    if (x.Pad) break;
    if (!x.Valid) continue;
    acc = acc << 6 | x.Value;
    if (++digits == 4) {
      out[n] = uint8_t(acc >> 16);
      out[n + 1] = uint8_t(acc >> 8);
      out[n + 2] = uint8_t(acc);
      n += 3;
      acc = 0;
      digits = 0;
    }
  }
  if (digits >= 2) out[n++] = uint8_t(acc >> (6 * digits - 8));
  if (digits == 3) out[n++] = uint8_t(acc >> 2);
  out.resize(n);
  return out;
}

ByteArray Base64DecodeTolerant(std::string_view text) { return DecodeTolerant(text, TableDigit); }

ByteArray Base64DecodeTolerantSecret(std::string_view text) { return DecodeTolerant(text, MaskedDigit); }

bool Base64UrlDecode(std::string_view text, ByteArray& out) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string digits;
  for (char c : text) {
    int v = B64Value(c, false, true);
    if (v < 0) return false;
    digits += char(v);
  }
  return DecodeRun(digits, out);
}

// --- constant time ---------------------------------------------------------
bool ConstantTimeEqual(const uint8_t* a, const uint8_t* b, size_t n) noexcept {
  // Eight octets at a time; the empty asm makes the running value opaque at
  // every step, so the compiler cannot stop early once it is non-zero.
  uint64_t acc = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    acc |= x ^ y;
    __asm__("" : "+r"(acc));
  }
  for (; i < n; ++i) {
    acc |= uint64_t(a[i] ^ b[i]);
    __asm__("" : "+r"(acc));
  }
  return acc == 0;
}

bool ConstantTimeEqual(ByteSpan a, ByteSpan b) noexcept {
  if (a.size() != b.size()) return false;
  return ConstantTimeEqual(a.data(), b.data(), a.size());
}

void CTConditionalCopy(uint64_t mask, uint8_t* dst, const uint8_t* src, size_t n) noexcept {
  uint8_t m = uint8_t(mask);
  for (size_t i = 0; i < n; ++i) dst[i] = uint8_t((src[i] & m) | (dst[i] & ~m));
}

void CTDeclassify(const void* p, size_t n) noexcept { OVIK_MEMCHECK_DEFINED(p, n); }

// --- reader and writer -----------------------------------------------------
void ByteReader::Need(size_t n) const {
  if (n > Remaining()) throw EReadError("Unexpected end of data");
}
void ByteReader::Seek(size_t pos) {
  if (pos > FData.size()) throw EReadError("Seek past the end of data");
  FPos = pos;
}
void ByteReader::Skip(size_t n) { Need(n); FPos += n; }
uint8_t ByteReader::U8() { Need(1); return FData[FPos++]; }
uint16_t ByteReader::BE16() { Need(2); auto v = LoadBE16(&FData[FPos]); FPos += 2; return v; }
uint32_t ByteReader::BE24() {
  Need(3);
  uint32_t v = uint32_t(FData[FPos]) << 16 | uint32_t(FData[FPos + 1]) << 8 | FData[FPos + 2];
  FPos += 3;
  return v;
}
uint32_t ByteReader::BE32() { Need(4); auto v = LoadBE32(&FData[FPos]); FPos += 4; return v; }
uint64_t ByteReader::BE64() { Need(8); auto v = LoadBE64(&FData[FPos]); FPos += 8; return v; }
uint16_t ByteReader::LE16() { Need(2); auto v = LoadLE16(&FData[FPos]); FPos += 2; return v; }
uint32_t ByteReader::LE32() { Need(4); auto v = LoadLE32(&FData[FPos]); FPos += 4; return v; }
uint64_t ByteReader::LE64() { Need(8); auto v = LoadLE64(&FData[FPos]); FPos += 8; return v; }
ByteSpan ByteReader::Bytes(size_t n) { Need(n); auto s = FData.subspan(FPos, n); FPos += n; return s; }

void ByteWriter::BE16(uint16_t v) { uint8_t b[2]; StoreBE16(b, v); Bytes(b); }
void ByteWriter::BE24(uint32_t v) { U8(uint8_t(v >> 16)); U8(uint8_t(v >> 8)); U8(uint8_t(v)); }
void ByteWriter::BE32(uint32_t v) { uint8_t b[4]; StoreBE32(b, v); Bytes(b); }
void ByteWriter::BE64(uint64_t v) { uint8_t b[8]; StoreBE64(b, v); Bytes(b); }
void ByteWriter::LE16(uint16_t v) { uint8_t b[2]; StoreLE16(b, v); Bytes(b); }
void ByteWriter::LE32(uint32_t v) { uint8_t b[4]; StoreLE32(b, v); Bytes(b); }
void ByteWriter::LE64(uint64_t v) { uint8_t b[8]; StoreLE64(b, v); Bytes(b); }

}  // namespace ovik
