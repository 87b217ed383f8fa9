/*
 * Stateless helpers classify characters, test and split names, and convert numbers, date-times and
 * URLs, while one stream class reads memory it holds or is lent. The text validators convert UTF-8
 * to UTF-16 where they need the per-character predicates, and search the bytes directly where only
 * ASCII matters. Most parsers come as a Try function that reports failure by its result and a
 * wrapper that throws EConvertError or returns empty text. URL combining splits paths into
 * segments, resolves the dots and joins them again. The scanners share one loop that moves the
 * caller's pointer, and the stream's setters share one routine that rewinds it.
 */
#include "xmldoc/text/xml_utils.h"

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "rtl/text.h"
#include "xmldoc/text/ascii_runs.h"
#include "xmldoc/text/xml_messages.h"

namespace ovik {

const char* XMLLineBreakText(TXMLLineBreak lineBreak) noexcept {
  switch (lineBreak) {
    case lbLF: return "\n";
    case lbCR: return "\r";
    default: return "\r\n";
  }
}

// Markup characters get a class of their own; the remaining ones are split by IsXMLChar, so a zero
// character comes out as xccInvalid.
uint8_t XMLCharClass(char16_t c) noexcept {
  switch (c) {
    case u' ': return xccSpace;
    case u'\t': return xccTab;
    case u'\n': return xccLF;
    case u'\r': return xccCR;
    case u'\'': return xccApostrophe;
    case u'"': return xccDoubleQuote;
    case u'&': return xccAmpersand;
    case u'<': return xccLess;
    case u'>': return xccGreater;
    case u'=': return xccEqual;
    case u'/': return xccSlash;
    case u'[': return xccOpenBracket;
    case u']': return xccCloseBracket;
    default: return IsXMLChar(c) ? xccOther : xccInvalid;
  }
}

// The upper bound takes in the surrogate halves D800 to DFFF, which lets characters above U+FFFF
// pass as two units; only FFFE and FFFF are refused at the top.
bool IsXMLChar(char16_t c) noexcept { return c == 9 || c == 10 || c == 13 || (c >= 0x20 && c <= 0xFFFD); }

bool IsXMLWhiteSpace(char16_t c) noexcept { return c == 9 || c == 10 || c == 13 || c == 32; }

bool IsNameStartChar(char16_t c) noexcept {
  if (c < 0x80)
    return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z');
  // The gaps are deliberate limits of the XML name ranges: D7 and F7 are the multiplication and
  // division signs, and 37E is the Greek question mark. Surrogates fall between D7FF and F900, so
  // they never match.
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD);
}

// Differs from the start test in both directions: digits, '-', '.' and B7 are accepted here, but
// ':' is not, because it separates the prefix from the local name.
bool IsNCNameChar(char16_t c) noexcept {
  if (c < 0x80)
    return c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_' ||
           (c >= 'a' && c <= 'z');
  return c == 0xB7 || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x203F && c <= 0x2040) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD);
}

bool IsNameChar(char16_t c) noexcept { return c == ':' || IsNCNameChar(c); }

// Everything up to 32 counts, so the terminating zero also ends a name.
bool IsNameDelimiter(char16_t c) noexcept {
  return c <= 32 || c == '"' || c == '&' || c == '\'' || c == '/' || c == ';' || c == '<' || c == '=' ||
         c == '>' || c == '?';
}

bool IsDecimalDigit(char16_t c) noexcept { return c >= '0' && c <= '9'; }
bool IsHexDigit(char16_t c) noexcept {
  return IsDecimalDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
bool IsApostrophe(char16_t c) noexcept { return c == '\''; }
bool IsDoubleQuote(char16_t c) noexcept { return c == '"'; }
// A sign is accepted only right after an exponent letter: in "1e+5" the '+' belongs to the number,
// in "1+5" it does not. This looks at pairs only and does not prove that the whole text is a
// number.
bool IsNumberChar(char16_t previous, char16_t c) noexcept {
  if (IsDecimalDigit(c) || c == '.' || c == 'E' || c == 'e') return true;
  return (c == '+' || c == '-') && (previous == 'E' || previous == 'e');
}

bool IsValidXMLName(std::string_view s) {
  std::u16string u = Utf8ToUtf16(s);
  if (u.empty() || !IsNameStartChar(u[0])) return false;
  for (size_t i = 1; i < u.size(); ++i)
    if (!IsNameChar(u[i])) return false;
  return true;
}

bool IsValidXMLText(std::string_view s) {
  // ASCII is checked in place; conversion only from the first other byte on.
  size_t i = 0;
  for (;;) {
    i += PrintableAsciiRun(s.data() + i, s.size() - i);
    if (i == s.size()) return true;
    const uint8_t b = uint8_t(s[i]);
    // All bytes before this one are ASCII, so cutting here cannot split a multi-byte UTF-8
    // sequence.
    if (b >= 0x80) break;
    if (b != 9 && b != 10 && b != 13) return false;
    ++i;
  }
  for (char16_t c : Utf8ToUtf16(s.substr(i)))
    if (!IsXMLChar(c)) return false;
  return true;
}

// "]]>" would end the section early, so it is the one sequence that CDATA text cannot hold.
bool IsValidCDataText(std::string_view s) { return s.find("]]>") == std::string_view::npos; }

// XML forbids "--" inside a comment, and a final '-' would join the closing mark to give "--->".
bool IsValidCommentText(std::string_view s) {
  return s.find("--") == std::string_view::npos && (s.empty() || s.back() != '-');
}

bool IsValidPIContent(std::string_view s) { return s.empty() || s.find("?>") == std::string_view::npos; }

// Takes the text between '&' and ';', either a name or a character reference such as "#65" or
// "#x41". The 'x' must be lower case: "#X41" falls to the decimal test and fails there.
bool IsValidEntityName(std::string_view s) {
  std::u16string u = Utf8ToUtf16(s);
  if (u.empty()) return false;
  // Handled apart because the next test reads u[1]; a lone "#" is refused here, as it cannot start
  // a name.
  if (u.size() == 1) return IsNameStartChar(u[0]);
  if (u[0] == '#' && u[1] == 'x') {
    for (size_t i = 2; i < u.size(); ++i)
      if (!IsHexDigit(u[i])) return false;
    return true;
  }
  if (u[0] == '#') {
    for (size_t i = 1; i < u.size(); ++i)
      if (!IsDecimalDigit(u[i])) return false;
    return true;
  }
  if (!IsNameStartChar(u[0])) return false;
  for (size_t i = 1; i < u.size(); ++i)
    if (!IsNameChar(u[i])) return false;
  return true;
}

// Testing bytes is enough, since the four white space characters are ASCII and no byte of a longer
// UTF-8 sequence is below 0x80. Empty text gives true.
bool IsWhiteSpaceText(std::string_view s) {
  for (char c : s)
    if (!IsXMLWhiteSpace(char16_t(uint8_t(c)))) return false;
  return true;
}

// True when collapsing or trimming white space would change the text: at either end, or where two
// such characters meet inside. "a b" and "a\r\nb" give false, "a  b" and " a" give true.
bool NeedsWhiteSpacePreserve(std::string_view s) {
  if (s.empty()) return false;
  auto ws = [](char c) { return IsXMLWhiteSpace(char16_t(uint8_t(c))); };
  if (ws(s.front()) || ws(s.back())) return true;
  for (size_t i = 1; i < s.size(); ++i) {
    if (ws(s[i]) && ws(s[i - 1]) && !(s[i - 1] == '\r' && s[i] == '\n')) return true;
    // CR LF counts as one character: a white space after the pair is a run.
    if (ws(s[i]) && i >= 2 && s[i - 1] == '\n' && s[i - 2] == '\r' && s[i] != '\n') return true;
    if (s[i] == '\n' && s[i - 1] == '\r' && i >= 2 && ws(s[i - 2])) return true;
  }
  return false;
}

// Cuts at the first colon only, so "a:b:c" gives "a" and "b:c". Without a colon the whole name is
// the local name and the prefix is emptied.
void SplitQualifiedName(std::string_view name, std::string& outPrefix, std::string& outLocalName) {
  size_t p = name.find(':');
  if (p == std::string_view::npos) {
    outPrefix.clear();
    outLocalName = std::string(name);
  } else {
    outPrefix = std::string(name.substr(0, p));
    outLocalName = std::string(name.substr(p + 1));
  }
}

std::string LocalNameOf(std::string_view name) {
  size_t p = name.find(':');
  return std::string(p == std::string_view::npos ? name : name.substr(p + 1));
}

bool MatchPrefix(std::string_view qualifiedName, std::string_view prefix, std::string& outLocalName) {
  outLocalName.clear();
  // Ensures that there is a character after the prefix, which the next line reads to check for the
  // colon. "xs:element" with prefix "xs" gives "element", while "xsd:element" fails because 'd'
  // stands where the colon must be.
  if (qualifiedName.size() < prefix.size() + 1) return false;
  if (qualifiedName.substr(0, prefix.size()) != prefix || qualifiedName[prefix.size()] != ':') return false;
  outLocalName = std::string(qualifiedName.substr(prefix.size() + 1));
  return true;
}

std::string BuildQualifiedName(std::string_view prefix, std::string_view localName) {
  if (prefix.empty()) return std::string(localName);
  // No colon is left dangling: prefix "xmlns" with an empty local name gives "xmlns", the form
  // that declares a default namespace.
  if (localName.empty()) return std::string(prefix);
  return std::string(prefix) + ":" + std::string(localName);
}

bool HasNoPrefix(std::string_view name) { return name.find(':') == std::string_view::npos; }

// Only the first letter decides, in either case. The result is never pwInherit, so a caller must
// tell an absent attribute from an empty one itself.
TXMLPreserveWhiteSpace ParseXMLSpace(std::string_view value) {
  return !value.empty() && (value[0] == 'p' || value[0] == 'P') ? pwPreserve : pwDefault;
}

std::string XMLSpaceText(TXMLPreserveWhiteSpace value) { return value == pwPreserve ? "preserve" : "default"; }

std::string NormalizeSpace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending = false;
  for (char c : s) {
    // Every control character counts as a blank here, not just the four of XML. The cast matters
    // where char is signed: without it UTF-8 bytes from 0x80 up would be negative and be dropped
    // as blanks.
    if (uint8_t(c) <= 32) {
      // A blank is only remembered and gets written before the next visible character, so leading
      // and trailing blanks vanish and a run becomes one space: "  a \n b " gives "a b".
      pending = !out.empty();
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    out += c;
  }
  return out;
}

std::string CamelCaseToHyphenated(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool upper = c >= 'A' && c <= 'Z';
    // A hyphen goes only before the first capital of a run, so "fontSize" gives "font-size" and
    // "innerHTML" gives "inner-html".
    if (i > 0 && upper && !(s[i - 1] >= 'A' && s[i - 1] <= 'Z')) out += '-';
    out += (i == 0 || upper) ? char(c >= 'A' && c <= 'Z' ? c + 32 : c) : c;
  }
  return out;
}

TFormatSettings InvariantFormatSettings() { return TFormatSettings(); }

std::string BoolToXMLText(bool value, bool asWord) {
  if (asWord) return value ? "true" : "false";
  return value ? "1" : "0";
}

std::string FloatToXMLText(double value) { return FloatToStr(value, 15); }

bool TryISOTextToFloat(std::string_view s, double& outValue) {
  outValue = 0;
  return TryStrToFloat(s, outValue);
}

double ISOTextToFloat(std::string_view s) {
  double v = 0;
  if (!TryISOTextToFloat(s, v)) throw EConvertError(XmlFormat(OXmlLng_NotValidISOFloat, {std::string(s)}));
  return v;
}

int64_t FloatToIntegerStrict(double value) {
  // 9.2e18 lies just under 2^63 (about 9.223e18), which keeps the cast to int64_t within range;
  // NaN and the infinities are refused too.
  if (std::isfinite(value) && std::fabs(value) < 9.2e18) {
    double r = std::round(value);
    // The tolerance is relative with a floor of 1e-12, to absorb rounding noise of earlier
    // arithmetic. For 1000000.0000005 it is about 1e-6 and the distance is 5e-7, so the result is
    // 1000000; 2.5 is 0.5 away from 3 and throws.
    double tol = std::max(std::min(std::fabs(value), std::fabs(r)) * 1e-12, 1e-12);
    if (std::fabs(r - value) <= tol) return int64_t(r);
  }
  throw EConvertError(XmlFormat(OXmlLng_NotIntegerValue, {FloatToXMLText(value)}));
}

// Character references survive the line-end normalization of an XML parser, which would turn a
// literal CR or CR LF into a single LF.
std::string LineBreakEntity(TXMLLineBreak lineBreak) {
  switch (lineBreak) {
    case lbLF: return "&#xA;";
    case lbCR: return "&#xD;";
    default: return "&#xD;&#xA;";
  }
}

// --- date-times ------------------------------------------------------------------

std::string DateTimeToXMLText(TDateTime value, bool withT) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  return Format("%.4d-%.2d-%.2d%c%.2d:%.2d:%.2d", y, mo, d, withT ? 'T' : ' ', h, mi, s);
}

// Milliseconds are appended to the text of the same value, so both parts come from the same
// decoding; DateTimeToXMLText itself drops them without rounding.
std::string DateTimeToXMLTextMS(TDateTime value, bool withT) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  return DateTimeToXMLText(value, withT) + Format(".%.3d", ms);
}

// TDateTime counts in days, hence 1440 minutes. Rounding to the nearest minute removes the
// floating-point error of the subtraction.
int32_t LocalBiasMinutes(TDateTime localValue) {
  return int32_t(std::lround((LocalToUTC(localValue) - localValue) * 1440.0));
}

std::string DateTimeToISOText(TDateTime value, bool isUTC) {
  std::string s = DateTimeToXMLTextMS(value, true);
  if (isUTC) return s + "Z";
  // The bias is what must be added to reach UTC, whereas ISO text shows the opposite: two hours
  // east of UTC the bias is -120 and the text ends in "+02:00". A zero offset is written as "Z".
  int32_t offset = -LocalBiasMinutes(value);
  if (offset == 0) return s + "Z";
  char sign = offset < 0 ? '-' : '+';
  offset = offset < 0 ? -offset : offset;
  return s + Format("%c%.2d:%.2d", sign, offset / 60, offset % 60);
}

namespace {

// Reads exactly n decimal digits, with no sign or blank allowed. On failure `out` may hold a
// partial number, so callers must give up or overwrite it.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// The length picks the form: "10", "1030", "10:30", "10:30:15" or "103015", the last two with an
// optional fraction. The zone must already be cut off, since it would change the length.
bool ParseTime(std::string_view t, TDateTime& out) {
  int h = 0, mi = 0, s = 0, ms = 0;
  size_t fracAt = std::string_view::npos;
  if (t.size() == 2) {
    if (!Digits(t, 0, 2, h)) return false;
  } else if (t.size() == 4) {
    if (!Digits(t, 0, 2, h) || !Digits(t, 2, 2, mi)) return false;
  } else if (t.size() == 5) {
    if (!Digits(t, 0, 2, h) || t[2] != ':' || !Digits(t, 3, 2, mi)) return false;
  } else if (t.size() >= 8 && t[2] == ':') {
    if (!Digits(t, 0, 2, h) || !Digits(t, 3, 2, mi) || t[5] != ':' || !Digits(t, 6, 2, s)) return false;
    fracAt = 8;
  } else if (t.size() >= 6) {
    if (!Digits(t, 0, 2, h) || !Digits(t, 2, 2, mi) || !Digits(t, 4, 2, s)) return false;
    fracAt = 6;
  } else {
    return false;
  }
  if (fracAt != std::string_view::npos && fracAt < t.size()) {
    if (t[fracAt] != '.' && t[fracAt] != ',') return false;
    size_t n = t.size() - fracAt - 1;
    if (n < 1 || n > 3 || !Digits(t, fracAt + 1, n, ms)) return false;
    // Scales the fraction to milliseconds: ".5" reads as 5 and becomes 500, ".25" becomes 250.
    // More than three digits were refused above.
    for (size_t i = n; i < 3; ++i) ms *= 10;
  }
  return TryEncodeTime(h, mi, s, ms, out);
}

}  // namespace

bool TryISOTextToDateTime(std::string_view s, TDateTime& outValue, bool returnUTC) {
  outValue = 0;
  std::string_view date, time;
  // The separator's position tells "2024-05-06" from "20240506", and the length test demands at
  // least one character of time, so a date alone is refused.
  if (s.size() > 11 && (s[10] == ' ' || s[10] == 'T')) {
    date = s.substr(0, 10);
    time = s.substr(11);
  } else if (s.size() > 9 && (s[8] == ' ' || s[8] == 'T')) {
    date = s.substr(0, 8);
    time = s.substr(9);
  } else {
    return false;
  }
  int y, mo, d;
  if (date.size() == 10) {
    if (!Digits(date, 0, 4, y) || !Digits(date, 5, 2, mo) || !Digits(date, 8, 2, d)) return false;
  } else if (!Digits(date, 0, 4, y) || !Digits(date, 4, 2, mo) || !Digits(date, 6, 2, d)) {
    return false;
  }
  TDateTime dv;
  if (!TryEncodeDate(y, mo, d, dv)) return false;

  bool hasZone = false;
  int zone = 0;
  size_t n = time.size();
  auto sign = [&](size_t fromEnd) { return n >= fromEnd && (time[n - fromEnd] == '+' || time[n - fromEnd] == '-'); };
  if (n > 0 && time[n - 1] == 'Z') {
    hasZone = true;
    time = time.substr(0, n - 1);
  } else {
    int zh = 0, zm = 0;
    size_t at = 0;
    // The zone is matched from the end of the text as "+hh:mm", "+hhmm" or "+hh". A '-' can only
    // mean a zone here, because the date has been split off.
    if (sign(6) && time[n - 3] == ':' && Digits(time, n - 5, 2, zh) && Digits(time, n - 2, 2, zm)) at = 6;
    else if (sign(5) && Digits(time, n - 4, 2, zh) && Digits(time, n - 2, 2, zm)) at = 5;
    else if (sign(3) && Digits(time, n - 2, 2, zh)) at = 3;
    if (at != 0) {
      hasZone = true;
      zone = (zh * 60 + zm) * (time[n - at] == '-' ? -1 : 1);
      time = time.substr(0, n - at);
    }
  }
  TDateTime tv;
  if (!ParseTime(time, tv)) return false;
  TDateTime v = dv + tv;
  if (hasZone) {
    // An offset is the local time's lead over UTC, so it is subtracted: 10:30 with "+02:00" has
    // zone 120 and becomes 08:30 UTC. Text without a zone is taken as local time.
    v -= zone / 1440.0;
    if (!returnUTC) v = UTCToLocal(v);
  } else if (returnUTC) {
    v = LocalToUTC(v);
  }
  outValue = v;
  return true;
}

TDateTime ISOTextToDateTime(std::string_view s, bool returnUTC) {
  TDateTime v;
  if (!TryISOTextToDateTime(s, v, returnUTC))
    throw EConvertError(XmlFormat(OXmlLng_NotValidISODateTime, {std::string(s)}));
  return v;
}

// --- paths and URLs ----------------------------------------------------------------

std::string ConvertPathDelimiters(std::string_view path, char delimiter) {
  std::string out(path);
  for (char& c : out) {
    if (delimiter == '\\') {
      if (c == '/') c = '\\';
    } else if (c == '\\') {
      c = delimiter;
    }
  }
  return out;
}

std::string ToWindowsPath(std::string_view path) { return ConvertPathDelimiters(path, '\\'); }

// Keeps the final delimiter, so a file name can be appended directly; text without a delimiter has
// no folder and gives empty text.
std::string ExtractURLDir(std::string_view url) {
  size_t p = url.find_last_of("/\\");
  return p == std::string_view::npos ? std::string() : std::string(url.substr(0, p + 1));
}

std::string ExtractURLRoot(std::string_view url) {
  size_t start = 0;
  size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) start = scheme + 3;
  size_t p = url.find_first_of("/\\", start);
  return std::string(p == std::string_view::npos ? url : url.substr(0, p + 1));
}

// A colon anywhere counts, which covers schemes and drives alike, but also makes a plain file name
// with a colon absolute.
bool IsAbsoluteURL(std::string_view url) { return url.find(':') != std::string_view::npos; }
bool StartsWithPathDelimiter(std::string_view url) { return !url.empty() && (url[0] == '/' || url[0] == '\\'); }
bool IsHTTPURL(std::string_view url) { return StartsText("http://", url); }
bool IsHTTPSURL(std::string_view url) { return StartsText("https://", url); }

namespace {

// "/a/b/" gives "", "a", "b": the leading empty segment marks a rooted path. Trimming happens
// before ResolveDots compares, so " .. " is still seen as "..".
std::vector<std::string> SplitSegments(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '/' || s[i] == '\\') {
      if (i == s.size() && start == i) break;  // a trailing delimiter makes no segment
      out.push_back(Trim(s.substr(start, i - start)));
      start = i + 1;
    }
  }
  return out;
}

// Resolves "." and ".." of the segments after the first `fixed` ones; false
// when a ".." would climb into them.
bool ResolveDots(const std::vector<std::string>& segments, size_t fixed, std::vector<std::string>& out) {
  out.clear();
  for (size_t i = 0; i < segments.size(); ++i) {
    const std::string& s = segments[i];
    if (i < fixed) {
      out.push_back(s);
    } else if (s == ".") {
      continue;
    } else if (s == "..") {
      if (out.size() <= fixed) return false;
      out.pop_back();
    } else {
      out.push_back(s);
    }
  }
  return true;
}

std::string CurrentDirectory() {
  char buf[4096];
  // The root stands in when the folder cannot be determined.
  if (getcwd(buf, sizeof buf) == nullptr) return "/";
  std::string d(buf);
  if (d.empty() || d.back() != '/') d += '/';
  return d;
}

}  // namespace

bool TryCombineURL(std::string_view relative, std::string_view base, std::string& outURL) {
  outURL.clear();
  // A scheme or drive, or a rooted path, is never taken from a document.
  if (IsAbsoluteURL(relative) || StartsWithPathDelimiter(relative)) return false;
  std::string dir = ExtractURLDir(base);
  if (IsHTTPURL(dir) || IsHTTPSURL(dir)) {
    std::vector<std::string> segs = SplitSegments(dir + std::string(relative)), out;
    // scheme, the empty segment of "//" and the host stay fixed.
    if (!ResolveDots(segs, 3, out)) return false;
    outURL = JoinStrings(out, "/");
    // SplitSegments drops a trailing delimiter, so it is put back.
    if (!relative.empty() && (relative.back() == '/' || relative.back() == '\\')) outURL += '/';
    return true;
  }
  if (IsAbsoluteURL(dir)) return false;  // another scheme: no resolver of ours reads it
  std::string root = ConvertPathDelimiters(dir, '/');
  if (root.empty() || root[0] != '/') root = CurrentDirectory() + root;
  std::vector<std::string> rootSegs, resolvedRoot;
  // The base is resolved on its own first, keeping just its leading empty segment fixed; a base
  // that climbs past the root becomes the root. Its resolved length is then the limit for the
  // reference: under "/docs/a/", "s/../x.xml" gives "/docs/a/x.xml" and "../x.xml" is refused.
  if (!ResolveDots(SplitSegments(root), 1, resolvedRoot)) resolvedRoot = {""};
  std::vector<std::string> all = resolvedRoot, out;
  for (const std::string& s : SplitSegments(ConvertPathDelimiters(relative, '/'))) all.push_back(s);
  // Nothing may climb above the base's own folder.
  if (!ResolveDots(all, resolvedRoot.size(), out)) return false;
  std::vector<std::string> clean;
  // Drops empty segments left by doubled slashes, but keeps the first, which yields the leading
  // "/" when joined.
  for (size_t i = 0; i < out.size(); ++i)
    if (i == 0 || !out[i].empty() || i + 1 == out.size()) clean.push_back(out[i]);
  outURL = JoinStrings(clean, "/");
  if (outURL.empty()) outURL = "/";
  return true;
}

std::string CombineURL(std::string_view relative, std::string_view base) {
  std::string out;
  TryCombineURL(relative, base, out);
  return out;
}

// --- scanning -------------------------------------------------------------------

namespace {
// `stop` receives the position rather than the character, so that a caller can also look back. The
// text must end in a zero, the only bound of the loop.
template <class Stop>
std::string Scan(const char16_t*& p, Stop stop) {
  const char16_t* start = p;
  while (*p != 0 && !stop(p)) ++p;
  return Utf16ToUtf8(std::u16string_view(start, size_t(p - start)));
}
}  // namespace

std::string SkipWhiteSpace(const char16_t*& p) {
  return Scan(p, [](const char16_t* q) { return !IsXMLWhiteSpace(*q); });
}

std::string ReadWhile(const char16_t*& p, const std::function<bool(char16_t)>& predicate) {
  return Scan(p, [&](const char16_t* q) { return !predicate(*q); });
}

std::string ReadWhilePair(const char16_t*& p, const std::function<bool(char16_t, char16_t)>& predicate) {
  // Scan moves p itself, so the start is saved to recognise the first character, which has no
  // predecessor and is paired with 0 instead of reading before the text.
  const char16_t* start = p;
  return Scan(p, [&](const char16_t* q) { return !predicate(q == start ? char16_t(0) : q[-1], *q); });
}

std::string ReadUntil(const char16_t*& p, const std::function<bool(char16_t)>& predicate) {
  return Scan(p, [&](const char16_t* q) { return predicate(*q); });
}

std::string ReadUntilCharIn(const char16_t*& p, std::u16string_view chars) {
  return Scan(p, [&](const char16_t* q) { return chars.find(*q) != std::u16string_view::npos; });
}

// --- TVirtualMemoryStream ------------------------------------------------------------

int64_t TVirtualMemoryStream::Read(void* buffer, int64_t count) {
  // Also covers a position that Seek has put beyond the end, and empty data, where FData is null.
  if (count <= 0 || FPos >= FSize) return 0;
  int64_t n = std::min(count, FSize - FPos);
  std::memcpy(buffer, FData + FPos, size_t(n));
  FPos += n;
  return n;
}

int64_t TVirtualMemoryStream::Write(const void*, int64_t) {
  throw EWriteError(OXmlLng_CannotWriteToVirtualMemoryStream);
}

void TVirtualMemoryStream::SetSize(int64_t) { throw EWriteError(OXmlLng_CannotWriteToVirtualMemoryStream); }

int64_t TVirtualMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPos : FSize;
  int64_t p = base + offset;
  // A target before the beginning is clamped to 0, while one past the end is kept and simply reads
  // nothing.
  if (p < 0) p = 0;
  FPos = p;
  return FPos;
}

// Common end of the setters: replaces the view and rewinds. It does not take ownership, so the
// memory must outlive its use by the stream.
void TVirtualMemoryStream::Expose(const void* ptr, size_t size) {
  FData = size == 0 ? nullptr : static_cast<const uint8_t*>(ptr);
  FSize = FData ? int64_t(size) : 0;
  FPos = 0;
}

void TVirtualMemoryStream::SetPointer(const void* ptr, int64_t size) { Expose(ptr, size > 0 ? size_t(size) : 0); }

void TVirtualMemoryStream::SetBuffer(ByteArray buffer) {
  // The move must precede Expose, because the pointer has to refer to the member's own storage.
  // For the string setters this matters even more: a short std::string may keep its characters
  // inside the object, and they change address when moved.
  FBuffer = std::move(buffer);
  Expose(FBuffer.data(), FBuffer.size());
}

void TVirtualMemoryStream::SetEncodingBuffer(ByteArray buffer) {
  FEncodingBuffer = std::move(buffer);
  Expose(FEncodingBuffer.data(), FEncodingBuffer.size());
}

void TVirtualMemoryStream::SetRawByteString(std::string s) {
  FRawByteString = std::move(s);
  Expose(FRawByteString.data(), FRawByteString.size());
}

void TVirtualMemoryStream::SetString(std::string_view utf8) {
  FString = Utf8ToUtf16(utf8);
  // The size is in bytes, two for each UTF-16 unit: "ab" exposes 4.
  Expose(FString.data(), FString.size() * 2);
}

void TVirtualMemoryStream::SetString_UTF8(std::string s) {
  FUTF8String = std::move(s);
  Expose(FUTF8String.data(), FUTF8String.size());
}

}  // namespace ovik
