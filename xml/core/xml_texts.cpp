// xs:dateTime, big-integer and URI text.
#include "xml/core/xml_texts.h"

#include <cstdio>
#include <cstring>

#include "crypto/math/lint.h"
#include "rtl/text.h"
#include "xml/core/xml_errors.h"

namespace ovik {

namespace {

// The width is a minimum: Pad(5, 2) gives "05", while a longer value keeps its full length.
std::string Pad(int64_t v, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(v));
  return buf;
}

// Owns one big integer for its scope, so the conversions below give it back also when they throw.
struct LIntGuard {
  LIntGuard() { LIntCreate(p); }
  ~LIntGuard() { LIntDestroy(p); }
  PLInt p = nullptr;
};

// Big-endian groups of four bytes of the value.
ByteArray ToPointerBytes(PLInt a) {
  // Four bytes for each digit of the number and four to spare; the size is passed along with the
  // buffer, and the result is cut to what it holds afterwards.
  ByteArray out(size_t(a->Length) * 4 + 4);
  size_t size = out.size();
  LIntToPointer(a, out.data(), size);
  out.resize(size);
  return out;
}

// Stays inside XMLDateTimeToDateTime, which catches it and adds the full input text to the
// message.
struct ParseFailure {
  std::string message;
};

// Takes plain digits only, so a sign or a space fails. Nine digits at most keep the value within
// int, as 999999999 is below 2147483647.
int ReadInt(const std::string& s, const char* what) {
  if (s.empty() || s.size() > 9) throw ParseFailure{std::string("invalid ") + what};
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') throw ParseFailure{std::string("invalid ") + what};
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::string DateTimeToXMLDateTime(TDateTime dt) {
  // Zero stands for "no date" and gives an empty text; XMLDateTimeToDateTime turns an empty text
  // back into 0.
  if (dt == 0) return {};
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(dt, y, mo, d, h, mi, s, ms);
  return Pad(y, 4) + "-" + Pad(mo, 2) + "-" + Pad(d, 2) + "T" + Pad(h, 2) + ":" + Pad(mi, 2) + ":" + Pad(s, 2) + "." +
         Pad(ms, 3) + "Z";
}

// Precision sets where the text ends: 0 year, 1 month, 2 day, 3 minutes, 4 seconds, 5 tenths, 6
// milliseconds. The zone is only written after a time, and dt is not shifted by it, so the caller
// passes a time already local to that zone.
std::string DateTimeToXMLStringEx(TDateTime dt, int32_t precision, int32_t zoneMinutes) {
  if (dt == 0) return {};
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(dt, y, mo, d, h, mi, s, ms);
  std::string r = Pad(y, 4);
  if (precision >= 1) r += "-" + Pad(mo, 2);
  if (precision >= 2) r += "-" + Pad(d, 2);
  if (precision < 3) return r;
  r += "T" + Pad(h, 2) + ":" + Pad(mi, 2);
  if (precision >= 4) r += ":" + Pad(s, 2);
  // Cuts and does not round: 987 ms gives ".9".
  if (precision == 5) r += "." + Pad(ms / 100, 1);
  if (precision >= 6) r += "." + Pad(ms, 3);
  if (zoneMinutes == 0) return r + "Z";
  // -1000 is a marker for "write no zone", not an offset.
  if (zoneMinutes == -1000) return r;
  int32_t a = zoneMinutes < 0 ? -zoneMinutes : zoneMinutes;
  // The sign is written apart from the absolute value, so -330 gives "-05:30".
  return r + (zoneMinutes < 0 ? "-" : "+") + Pad((a / 60) % 24, 2) + ":" + Pad(a % 60, 2);
}

std::string DateTimeToXMLString(TDateTime dt, int32_t precision) { return DateTimeToXMLStringEx(dt, precision, 0); }

// Reads from left to right, taking each field off the front of rest. Later parts may be absent:
// "2024-05" is midnight on 1 May 2024. A zone offset is applied, so the result is in UTC; without
// a zone the time is taken as written.
TDateTime XMLDateTimeToDateTime(const std::string& text) {
  if (text.empty()) return 0;
  try {
    std::string rest = text;
    // Returns the text before position at and drops it from rest along with skip separator
    // characters. With npos the whole rest is the field and nothing is left.
    auto cut = [&](size_t at, size_t skip) {
      std::string f = rest.substr(0, at);
      rest = at == std::string::npos ? std::string() : rest.substr(at + skip);
      return f;
    };
    int month = 1, day = 1, hour = 0, minute = 0, second = 0, msec = 0;
    bool fractionZero = true;
    // The search starts at 1 so that a leading '-' stays in the year field, where ReadInt refuses
    // it.
    int year = ReadInt(cut(rest.find('-', 1), 1), "year");
    if (!rest.empty()) month = ReadInt(cut(rest.find('-', 1), 1), "month");
    if (!rest.empty()) {
      size_t t = rest.find('T');
      if (t != 0) day = ReadInt(rest.substr(0, t), "day");
      rest = t == std::string::npos ? std::string() : rest.substr(t + 1);
    }
    TDateTime result;
    if (!TryEncodeDate(year, month, day, result)) throw ParseFailure{"invalid date"};
    if (!rest.empty()) {
      size_t c = rest.find(':');
      if (c == std::string::npos) throw ParseFailure{"minutes expected"};
      hour = ReadInt(cut(c, 1), "hour");
      size_t e = rest.find_first_of(":Z+-.,");
      minute = ReadInt(rest.substr(0, e), "minute");
      // A ':' is dropped, but a zone or fraction mark stays in rest, because the steps below
      // choose by its first character. In "12:30+02:00" rest becomes "+02:00" and the seconds stay
      // 0.
      rest = e == std::string::npos ? std::string() : rest.substr(rest[e] == ':' ? e + 1 : e);
      if (!rest.empty() && std::strchr("Z+-.,", rest[0]) == nullptr) {
        e = rest.find_first_of("Z+-.,");
        second = ReadInt(rest.substr(0, e), "second");
        rest = e == std::string::npos ? std::string() : rest.substr(e);
      }
      if (!rest.empty() && (rest[0] == '.' || rest[0] == ',')) {
        e = rest.find_first_of("Z+-.,", 1);
        std::string frac = rest.substr(1, e == std::string::npos ? std::string::npos : e - 1);
        if (frac.empty()) throw ParseFailure{"invalid fraction"};
        // Looks at all digits before they are cut to three, so 24:00:00.0001 does not count as the
        // end of the day.
        fractionZero = frac.find_first_not_of('0') == std::string::npos;
        // Zeros on the right make the digits milliseconds: "5" becomes "500", and "1239" is cut to
        // "123".
        frac = (frac + "000").substr(0, 3);
        msec = ReadInt(frac, "fraction");
        rest = e == std::string::npos ? std::string() : rest.substr(e);
      }
      // 24:00:00 is the end of the day, the next day's midnight.
      const bool endOfDay = hour == 24 && minute == 0 && second == 0 && fractionZero;
      TDateTime time;
      if (!TryEncodeTime(endOfDay ? 0 : hour, minute, second, msec, time)) throw ParseFailure{"invalid time"};
      // A TDateTime counts days, so adding 1 moves 2024-12-31T24:00:00 to 2025-01-01T00:00:00.
      result += time + (endOfDay ? 1 : 0);
    }
    if (!rest.empty() && rest != "Z") {
      if (rest[0] != '+' && rest[0] != '-') throw ParseFailure{"invalid zone"};
      size_t c = rest.find(':', 2);
      if (c == std::string::npos) throw ParseFailure{"invalid zone"};
      int zh = ReadInt(rest.substr(1, c - 1), "zone hours"), zm = ReadInt(rest.substr(c + 1), "zone minutes");
      if (zh > 14 || zm > 59) throw ParseFailure{"invalid zone"};
      // Minutes as a part of a day of 1440 minutes. "+05:30" is 330 minutes ahead of UTC, so
      // 330/1440 is subtracted below.
      double offset = (zh * 60 + zm) / 1440.0;
      result += rest[0] == '+' ? -offset : offset;
    }
    return result;
  } catch (const ParseFailure& f) {
    throw EElXMLError(SXMLDateTimeParseFailedCode, "Failed to parse XML date time: " + text + ", Error: " + f.message);
  }
}

// Checks only the shape, with one cursor i that digits and sign move forward, and leaves ranges
// such as month 13 to XMLDateTimeToDateTime, which alone would also accept shortened forms.
TDateTime XSDateTimeToDateTime(const std::string& text) {
  // [-]YYYY-MM-DDThh:mm:ss[.s+][Z|(+|-)hh:mm], the year of four digits or more.
  size_t i = text.starts_with('-') ? 1 : 0;
  // Stops after most digits, so a third digit in a two-digit field makes the next sign call fail.
  auto digits = [&](size_t least, size_t most) {
    const size_t from = i;
    while (i < text.size() && i - from < most && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from >= least;
  };
  // Leaves i in place when nothing matches; the optional fraction and the choice between "Z" and
  // an offset rely on that.
  auto sign = [&](const std::string& any) {
    if (i >= text.size() || any.find(text[i]) == std::string::npos) return false;
    ++i;
    return true;
  };
  bool shaped = digits(4, std::string::npos) && sign("-") && digits(2, 2) && sign("-") && digits(2, 2) && sign("T") &&
                digits(2, 2) && sign(":") && digits(2, 2) && sign(":") && digits(2, 2);
  if (shaped && sign(".")) shaped = digits(1, std::string::npos);
  if (shaped && i < text.size() && !sign("Z"))
    shaped = sign("+-") && digits(2, 2) && sign(":") && digits(2, 2);
  if (!shaped || i != text.size())
    throw EElXMLError(SXMLDateTimeParseFailedCode,
                      "Failed to parse XML date time: " + text + ", Error: not a date and time of day to the second");
  return XMLDateTimeToDateTime(text);
}

// Each division by 1000000000 splits off the lowest nine decimal digits, which go in front of the
// text so far.
std::string BigIntToDecimalText(ByteSpan bytes) {
  if (bytes.empty()) return "0";
  LIntGuard a, q, r;
  LIntFromBytes(a.p, bytes.data(), bytes.size());
  std::string out;
  while (!LIntIsZero(a.p)) {
    LIntDivModWord(a.p, 1000000000u, q.p, r.p);
    uint32_t group = r.p->Digits[0];
    LIntCopy(a.p, q.p);
    // Lower groups need their leading zeros, the topmost must have none: 1000000005 gives
    // "000000005" first and then "1" before it.
    out = (LIntIsZero(a.p) ? std::to_string(group) : Pad(group, 9)) + out;
  }
  return out.empty() ? "0" : out;
}

// Decimal is tried first even when lenient is set, so "12" is twelve and only a text such as "1F"
// is read as hex. An empty text gives the single byte 0.
ByteArray DecimalTextToBigInt(const std::string& text, bool lenient) {
  LIntGuard a;
  std::string digits = !text.empty() && text[0] == '-' ? text.substr(1) : text;
  bool decimal = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
  if (text.empty()) {
    LIntZero(a.p);
  } else if (decimal) {
    LIntZero(a.p);
    LIntGuard t;
    for (char c : digits) {
      // Goes through t and back into a for each digit: "207" runs 2, 20, 207.
      LIntMultWord(a.p, 10, t.p);
      LIntAddWord(t.p, uint32_t(c - '0'), a.p);
    }
  } else if (lenient) {
    LIntFromHex(a.p, text);
  } else {
    throw EConvertError("'" + text + "' is not a valid integer value");
  }
  ByteArray out = ToPointerBytes(a.p);
  // Drops leading zeros but keeps one before a byte with its top bit set: 00 00 00 7F becomes 7F,
  // 00 00 00 80 becomes 00 80.
  size_t skip = 0;
  while (skip + 1 < out.size() && out[skip] == 0 && out[skip + 1] < 0x80) skip++;
  out.erase(out.begin(), out.begin() + ptrdiff_t(skip));
  // As DER INTEGER contents: a set top bit needs a zero byte before it.
  if (out.empty() || out[0] >= 0x80) out.insert(out.begin(), 0);
  return out;
}

// The bytes are not trimmed as in DecimalTextToBigInt, so leading zeros can remain.
ByteArray HexTextToBigInt(const std::string& text) {
  LIntGuard a;
  LIntFromHex(a.p, text);
  return ToPointerBytes(a.p);
}

bool IsURIUnreserved(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}
// Both tests guard strchr: it would find the closing zero for c == 0, and it narrows to char, so
// U+0123 would pass as '#' (0x23).
bool IsURIGenDelimiter(char32_t c) { return c < 0x80 && c && std::strchr("#/:?@[]", int(c)); }
bool IsURISubDelimiter(char32_t c) { return c < 0x80 && c && std::strchr("!$&'()*+,;=", int(c)); }
bool IsHexDigitChar(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

namespace {
const char kHex[] = "0123456789ABCDEF";
void AppendEscape(std::string& out, uint8_t b) {
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 15];
}
// Valid only for hex digits, which EscapeAt checks first. Setting bit 0x20 makes letters lower
// case, so 'B' and 'b' both give 11.
int HexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
bool EscapeAt(const std::string& s, size_t i) {
  return s[i] == '%' && i + 2 < s.size() + 0 && IsHexDigitChar(uint8_t(s[i + 1])) && IsHexDigitChar(uint8_t(s[i + 2]));
}
}  // namespace

// ASCII, '%' included, passes unchanged, so existing escapes are not escaped again.
std::string PercentEncodeNonASCII(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (uint8_t(c) < 0x80) out.push_back(c);
    else AppendEscape(out, uint8_t(c));
  }
  return out;
}

std::string URIToIRI(const std::string& text) {
  std::string pass;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '%') {
      pass.push_back(text[i]);
      continue;
    }
    if (!EscapeAt(text, i)) {
      pass += "%25";
      continue;
    }
    uint8_t b = uint8_t(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
    // Reserved characters stay escaped, since a decoded "%2F" would turn into a path separator.
    // Bytes from 0x80 up are decoded here and checked as sequences in the second pass.
    if (IsURIUnreserved(b) || b == ' ' || b >= 0x80) pass.push_back(char(b));
    else pass.append(text, i, 3);
    i += 2;
  }
  // Bytes that do not form UTF-8 sequences go back to escapes.
  std::string out;
  for (size_t i = 0; i < pass.size();) {
    uint8_t b = uint8_t(pass[i]);
    // The number of continuation bytes the lead byte calls for; 99 marks a byte that cannot start
    // a sequence.
    size_t n = b < 0x80 ? 0 : (b >= 0xC2 && b <= 0xDF) ? 1 : (b >= 0xE0 && b <= 0xEF) ? 2 : (b >= 0xF0 && b <= 0xF4) ? 3 : 99;
    bool ok = n != 99 && i + n < pass.size() + (n ? 0 : 1);
    for (size_t k = 1; ok && k <= n; k++) ok = i + k < pass.size() && (uint8_t(pass[i + k]) & 0xC0) == 0x80;
    if (b < 0x80) {
      out.push_back(char(b));
      i++;
    } else if (ok) {
      out.append(pass, i, n + 1);
      i += n + 1;
    } else {
      // Only this byte is escaped, and the next one is examined afresh: "%C3x" comes out as
      // "%C3x", while "%C3%A9" becomes one character.
      AppendEscape(out, b);
      i++;
    }
  }
  return out;
}

// Encoding its own result again changes nothing, because valid escapes are kept or decoded and a
// lone '%' has become "%25".
std::string EncodeURIPathEx(const std::string& text, bool foldSlashes, bool escapeGenDelims, bool escapeSubDelims) {
  std::string out;
  // Looks at the output and not the input, so literal and escaped slashes fold together: "a/%2F\b"
  // gives "a/b". The "//" after a URI scheme would fold too.
  auto slash = [&]() {
    if (out.empty() || out.back() != '/') out.push_back('/');
  };
  for (size_t i = 0; i < text.size(); i++) {
    uint8_t c = uint8_t(text[i]);
    if (c == '%') {
      if (!EscapeAt(text, i)) {
        out += "%25";
        continue;
      }
      uint8_t b = uint8_t(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      if (foldSlashes && (b == '/' || b == '\\')) slash();
      else if (IsURIUnreserved(b)) out.push_back(char(b));
      else out.append(text, i, 3);
      i += 2;
    } else if (foldSlashes && (c == '/' || c == '\\')) {
      slash();
    } else if (IsURIUnreserved(c) || (!escapeGenDelims && IsURIGenDelimiter(c)) ||
               (!escapeSubDelims && IsURISubDelimiter(c))) {
      out.push_back(char(c));
    } else {
      AppendEscape(out, c);
    }
  }
  return out;
}

// Delimiters stay as they are, so a '?' or '#' in the text is not escaped.
std::string EncodeURIPath(const std::string& text) { return EncodeURIPathEx(text, true, false, false); }

}  // namespace ovik
