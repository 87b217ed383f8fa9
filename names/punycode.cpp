#include "names/punycode.h"

#include <cstdint>
#include <vector>

#include "rtl/text.h"

namespace ovik {
namespace {

constexpr uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr uint32_t kInitialBias = 72, kInitialN = 0x80;
constexpr size_t kMaxOut = 256;
constexpr uint32_t kMaxInt = 0x7FFFFFFF;

[[noreturn]] void Fail(int32_t code) {
  static const char* const kTexts[] = {
      "Invalid input", "Input or output is too large, recompile sources with larger limits",
      "Arithmetic overflow"};
  throw EElPunycodeError(code, kTexts[code - 1]);
}

char EncodeDigit(uint32_t d) { return char(d < 26 ? 'a' + d : '0' + (d - 26)); }

uint32_t DecodeDigit(uint32_t c) {
  if (c >= '0' && c <= '9') return c - '0' + 26;
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  return kBase;
}

uint32_t Threshold(uint32_t k, uint32_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

uint32_t Adapt(uint32_t delta, uint32_t numPoints, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / numPoints;
  uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// a + b within 2^31 - 1, else code 3.
uint32_t AddChecked(uint32_t a, uint64_t b) {
  uint64_t r = uint64_t(a) + b;
  if (r > kMaxInt) Fail(3);
  return uint32_t(r);
}

void Put(std::string& out, char c) {
  if (out.size() >= kMaxOut) Fail(2);
  out.push_back(c);
}


}  // namespace

std::string PunycodeEncode(std::string_view label) {
  std::u16string in = Utf8ToUtf16(label);
  if (in.empty() || in.size() > 255) return {};
  std::string out;
  uint32_t b = 0;
  for (char16_t c : in)
    if (c < 0x80) {
      Put(out, char(c));
      ++b;
    }
  if (b > 0) Put(out, '-');
  uint32_t h = b, n = kInitialN, delta = 0, bias = kInitialBias;
  while (h < in.size()) {
    uint32_t m = 0xFFFFFFFF;
    for (char16_t c : in)
      if (c >= n && c < m) m = c;
    delta = AddChecked(delta, uint64_t(m - n) * (h + 1));
    n = m;
    for (char16_t c : in) {
      if (c < n) delta = AddChecked(delta, 1);
      if (c == n) {
        uint32_t q = delta;
        for (uint32_t k = kBase;; k += kBase) {
          uint32_t t = Threshold(k, bias);
          if (q < t) break;
          Put(out, EncodeDigit(t + (q - t) % (kBase - t)));
          q = (q - t) / (kBase - t);
        }
        Put(out, EncodeDigit(q));
        bias = Adapt(delta, h + 1, h == b);
        delta = 0;
        ++h;
      }
    }
    delta = AddChecked(delta, 1);
    ++n;
  }
  return out;
}

std::string PunycodeDecode(std::string_view label) {
  std::u16string in = Utf8ToUtf16(label);
  size_t b = 0;
  for (size_t j = 0; j < in.size(); ++j)
    if (in[j] == u'-') b = j;
  std::vector<uint32_t> out;
  for (size_t j = 0; j < b; ++j) {
    if (in[j] >= 0x80) Fail(1);
    if (out.size() >= kMaxOut) Fail(2);
    out.push_back(in[j]);
  }
  uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  for (size_t pos = b > 0 ? b + 1 : 0; pos < in.size();) {
    uint32_t oldi = i, w = 1;
    for (uint32_t k = kBase;; k += kBase) {
      if (pos >= in.size()) Fail(1);
      uint32_t digit = DecodeDigit(in[pos++]);
      if (digit >= kBase) Fail(1);
      i = AddChecked(i, uint64_t(digit) * w);
      uint32_t t = Threshold(k, bias);
      if (digit < t) break;
      uint64_t nw = uint64_t(w) * (kBase - t);
      if (nw > kMaxInt) Fail(3);
      w = uint32_t(nw);
    }
    uint32_t count = uint32_t(out.size()) + 1;
    bias = Adapt(i - oldi, count, oldi == 0);
    n = AddChecked(n, i / count);
    i %= count;
    if (out.size() >= kMaxOut) Fail(2);
    out.insert(out.begin() + i, n);
    ++i;
  }
  std::u16string units;
  units.reserve(out.size());
  for (uint32_t cp : out) units.push_back(char16_t(cp & 0xFFFF));
  return Utf16ToUtf8(units);
}

bool IsPlainLabel(std::string_view label) {
  for (char c : label) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string HostNameToPunycode(std::string_view host) {
  if (IsIPAddress(host)) return std::string(host);
  StringArray labels = SplitString(host, '.');
  for (auto& l : labels)
    if (!IsPlainLabel(l)) l = "xn--" + PunycodeEncode(l);
  return JoinStrings(labels, ".");
}

std::string PunycodeToHostName(std::string_view host) {
  StringArray labels = SplitString(host, '.');
  for (auto& l : labels)
    if (l.size() > 4 && l.compare(0, 4, "xn--") == 0) l = PunycodeDecode(std::string_view(l).substr(4));
  return JoinStrings(labels, ".");
}

bool IsIPv4Address(std::string_view text) {
  StringArray parts = SplitString(text, '.');
  if (parts.size() != 4) return false;
  int32_t v;
  for (auto& p : parts)
    if (!TryStrToInt(p, v)) return false;
  return true;
}

bool IsIPv6Address(std::string_view text) {
  std::string kept(text);
  StringArray slash = SplitString(kept, '/');
  if (slash.size() == 2) {
    int32_t v;
    if (!TryStrToInt(slash[1], v)) return false;
    kept = slash[0];
  }
  StringArray zone = SplitString(kept, '%');
  if (zone.size() == 2) kept = zone[0];
  for (auto& part : SplitString(kept, ':'))
    for (char c : part)
      if (HexDigitValue(c) < 0) return false;
  return true;
}

bool IsIPAddress(std::string_view text) { return IsIPv4Address(text) || IsIPv6Address(text); }

}  // namespace ovik
