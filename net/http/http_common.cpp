#include "net/http/http_common.h"

#include <algorithm>
#include <cstring>

#include "rtl/text.h"
#include "rtl/trace.h"

namespace ovik {

const char* const HTTPVersionTexts[2] = {"HTTP/1.0", "HTTP/1.1"};
const char* const HTTPMethodNames[8] = {"GET", "POST", "HEAD", "OPTIONS", "DELETE", "TRACE", "PUT", "CONNECT"};
const char* const HTTPShortDayNames[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const HTTPLongDayNames[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday",
                                         "Sunday"};
const char* const HTTPMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {
bool IsTokenChar(uint8_t c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}
bool IsHexChar(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
// unreserved or sub-delims (RFC 3986 2.2, 2.3)
bool IsRegNameChar(char c) {
  if ((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) return true;
  return c != 0 && std::strchr("-._~!$&'()*+,;=", c) != nullptr;
}
}  // namespace

bool IsHTTPToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!IsTokenChar(uint8_t(c))) return false;
  return true;
}

bool IsHTTPFieldLine(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || !IsHTTPToken(line.substr(0, colon))) return false;
  // One pass (find_first_of looks each byte up in the set with a call).
  for (const char c : line.substr(colon))
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

bool IsHTTPHostValue(std::string_view value) {
  std::string_view host = value, port;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos || close < 2) return false;
    for (char c : host.substr(1, close - 1))
      if (!IsRegNameChar(c) && c != ':') return false;
    port = host.substr(close + 1);
    if (!port.empty() && port.front() != ':') return false;
  } else {
    const size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      port = host.substr(colon);
      host = host.substr(0, colon);
    }
    for (size_t i = 0; i < host.size(); ++i) {
      if (host[i] != '%') {
        if (!IsRegNameChar(host[i])) return false;
      } else if (i + 2 < host.size() && IsHexChar(host[i + 1]) && IsHexChar(host[i + 2])) {
        i += 2;
      } else {
        return false;
      }
    }
  }
  for (char c : port.substr(port.empty() ? 0 : 1))
    if (c < '0' || c > '9') return false;
  return true;
}

std::string GetHTTPStatusText(int32_t code) {
  struct Entry {
    int32_t code;
    const char* text;
  };
  static const Entry kTexts[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {200, "OK"}, {201, "Created"},
      {202, "Accepted"}, {203, "Non-Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
      {206, "Partial Content"}, {207, "Multi-Status"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Time-out"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Request Entity Too Large"},
      {414, "Request-URI Too Large"}, {415, "Unsupported Media Type"}, {416, "Requested range not satisfiable"},
      {417, "Expectation Failed"}, {423, "Locked"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Time-out"},
      {505, "HTTP Version not supported"}};
  for (const Entry& e : kTexts)
    if (e.code == code) return e.text;
  return {};
}

// --- the header model -----------------------------------------------------------------

void TElHTTPParams::Assign(const TElHTTPParams& source) {
  if (&source == this) return;
  FCustomHeaders.Assign(source.FCustomHeaders);
  FCookies.Assign(source.FCookies);
  ContentLength = source.ContentLength;
  ContentType = source.ContentType;
  ContentRangeStart = source.ContentRangeStart;
  ContentRangeEnd = source.ContentRangeEnd;
  ContentRangeFullSize = source.ContentRangeFullSize;
  Date = source.Date;
}

void TElHTTPCustomRequestParams::Assign(const TElHTTPParams& source) {
  TElHTTPParams::Assign(source);
  auto* s = dynamic_cast<const TElHTTPCustomRequestParams*>(&source);
  if (!s || s == this) return;
  Accept = s->Accept;
  AcceptCharset = s->AcceptCharset;
  AcceptLanguage = s->AcceptLanguage;
  Authorization = s->Authorization;
  Connection = s->Connection;
  From = s->From;
  Host = s->Host;
  Username = s->Username;
  Password = s->Password;
  Referer = s->Referer;
  UserAgent = s->UserAgent;
  FAcceptRanges.Assign(s->FAcceptRanges);
  IfMatch = s->IfMatch;
  IfModifiedSince = s->IfModifiedSince;
  IfNoneMatch = s->IfNoneMatch;
  IfUnmodifiedSince = s->IfUnmodifiedSince;
}

std::unique_ptr<TElHTTPParams> TElHTTPCustomRequestParams::Clone() const {
  auto r = std::make_unique<TElHTTPCustomRequestParams>();
  r->Assign(*this);
  return r;
}

// --- dates ------------------------------------------------------------------------------

namespace {

[[noreturn]] void DateError() { throw EElHTTPSError(SB_HTTP_ERROR_INVALID_DATE, "Invalid date/time parameter"); }

int FindName(const char* const* table, int n, std::string_view text) {
  for (int i = 0; i < n; ++i)
    if (text == table[i]) return i + 1;
  return 0;
}
int FindShortDayName(std::string_view t) { return FindName(HTTPShortDayNames, 7, t); }
int FindLongDayName(std::string_view t) { return FindName(HTTPLongDayNames, 7, t); }
int FindMonthName(std::string_view t) { return FindName(HTTPMonthNames, 12, t); }

// A decimal number of at most 9 digits and nothing else.
int Decimal(std::string_view t) {
  if (t.empty() || t.size() > 9) DateError();
  int v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') DateError();
    v = v * 10 + (c - '0');
  }
  return v;
}

// Cuts the text up to the first separator (or all of it) off the front.
std::string_view TakeItem(std::string_view& rest, char sep) {
  size_t p = rest.find(sep);
  std::string_view item = rest.substr(0, p);
  rest = p == std::string_view::npos ? std::string_view() : rest.substr(p + 1);
  return item;
}

std::string_view TrimView(std::string_view s) {
  while (!s.empty() && uint8_t(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && uint8_t(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

TDateTime ParseTimeOfDay(std::string_view text) {
  text = TrimView(text);
  if (text.size() < 5 || text.size() > 8) DateError();
  size_t a = text.find(':');
  if (a == std::string_view::npos) DateError();
  size_t b = text.find(':', a + 1);
  if (b == std::string_view::npos) DateError();
  return EncodeTime(Decimal(text.substr(0, a)), Decimal(text.substr(a + 1, b - a - 1)), Decimal(text.substr(b + 1)),
                    0);
}

double ParseZoneOffset(std::string_view text) {
  if (text.size() != 5 || (text[0] != '+' && text[0] != '-')) DateError();
  int hhmm = Decimal(text.substr(1));
  double minutes = (hhmm / 100) * 60 + hhmm % 100;
  return (text[0] == '-' ? -minutes : minutes) / 1440.0;
}

// Weekday with 1 = Monday.
int IsoWeekday(TDateTime dt) { return (DayOfWeek(dt) + 5) % 7 + 1; }

}  // namespace

TDateTime TElHTTPUtils::HTTPTimeToDateTime(const std::string& input) {
  std::string_view text = TrimView(input);
  size_t blank = text.find(' ');
  std::string_view w = text.substr(0, blank);
  std::string_view rest = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
  int dayName = 0, year = 0, month = 0, day = 0;
  TDateTime time = 0;
  double zone = 0;
  auto readZone = [&](std::string_view z) {
    z = TrimView(z);
    if (z != "GMT") zone = ParseZoneOffset(z);
  };
  if (w.size() == 3) {
    dayName = FindShortDayName(w);
    if (dayName == 0) rest = text;
    rest = TrimView(rest);
    month = FindMonthName(TakeItem(rest, ' '));
    if (month == 0) DateError();
    rest = TrimView(rest);
    day = Decimal(TakeItem(rest, ' '));
    rest = TrimView(rest);
    time = ParseTimeOfDay(TakeItem(rest, ' '));
    rest = TrimView(rest);
    year = Decimal(TakeItem(rest, ' '));
    if (!TrimView(rest).empty()) DateError();
  } else if (w.size() == 4) {
    if (w[3] != ',') DateError();
    dayName = FindShortDayName(w.substr(0, 3));
    rest = TrimView(rest);
    day = Decimal(TakeItem(rest, ' '));
    std::string_view m = TakeItem(rest, ' ');
    month = FindMonthName(m);
    if (month == 0) month = Decimal(m);
    if (month == 0) DateError();
    year = Decimal(TakeItem(rest, ' '));
    time = ParseTimeOfDay(TakeItem(rest, ' '));
    readZone(rest);
  } else {
    if (w.empty() || w.back() != ',') DateError();
    dayName = FindLongDayName(w.substr(0, w.size() - 1));
    rest = TrimView(rest);
    day = Decimal(TakeItem(rest, '-'));
    month = FindMonthName(TakeItem(rest, '-'));
    if (month == 0) DateError();
    std::string_view y = TakeItem(rest, ' ');
    year = Decimal(y);
    if (y.size() == 2) year += year < 51 ? 2000 : 1900;
    time = ParseTimeOfDay(TakeItem(rest, ' '));
    readZone(rest);
  }
  TDateTime date = EncodeDate(year, month, day);
  // The day name belongs to the date as written, before the zone correction.
  if (dayName != 0 && dayName != IsoWeekday(date)) DateError();
  TDateTime result = date + time - zone;
  if (TraceEnabled()) {
    GlobalTrace().Write(llDebug, "HTTPCommon", "SBHTTPSCommon", "TElHTTPUtils", "HTTPTimeToDateTime",
                        "Input: " + input);
    GlobalTrace().Write(llDebug, "HTTPCommon", "SBHTTPSCommon", "TElHTTPUtils", "HTTPTimeToDateTime",
                        "Result: " + DateTimeToText(result));
  }
  return result;
}

std::string TElHTTPUtils::DateTimeToHTTPTime(TDateTime value) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  std::string r = Format("%s, %02d %s %d %02d:%02d:%02d GMT", HTTPShortDayNames[IsoWeekday(value) - 1], d,
                         HTTPMonthNames[mo - 1], y, h, mi, s);
  if (TraceEnabled())
    GlobalTrace().Write(llDebug, "HTTPCommon", "SBHTTPSCommon", "TElHTTPUtils", "DateTimeToHTTPTime", "Result: " + r);
  return r;
}

// --- header blocks and lines ---------------------------------------------------------

bool TElHTTPUtils::FindHeaderEnd(ByteSpan buffer, int32_t start, int32_t count, ByteArray& lineBreak,
                                 ByteArray& lineBreakCopy, int32_t& position) {
  if (start < 0 || count <= 0 || size_t(start) > buffer.size()) return false;
  size_t end = std::min(buffer.size(), size_t(start) + size_t(count));
  const uint8_t* b = buffer.data();
  auto find = [&](const char* sep, size_t n) -> int64_t {
    for (size_t p = size_t(start); p + n <= end; ++p)
      if (std::memcmp(b + p, sep, n) == 0) return int64_t(p);
    return -1;
  };
  int64_t p = find("\r\n\r\n", 4);
  if (p >= 0) {
    lineBreak = {'\r', '\n'};
  } else {
    p = find("\n\n", 2);
    if (p < 0) return false;
    lineBreak = {'\n'};
  }
  lineBreakCopy = lineBreak;
  position = int32_t(p);
  return true;
}

namespace {

bool HeaderLineIs(const std::string& line, const std::string& name) {
  return line.size() > name.size() && line[name.size()] == ':' &&
         SameText(std::string_view(line).substr(0, name.size()), name);
}

}  // namespace

std::string TElHTTPUtils::GetHeaderValue(const TStringList& lines, const std::string& name) {
  for (int32_t i = 0; i < lines.GetCount(); ++i)
    if (HeaderLineIs(lines[i], name)) return Trim(std::string_view(lines[i]).substr(name.size() + 1));
  return {};
}

void TElHTTPUtils::SetHeaderValue(TStringList& lines, const std::string& name, const std::string& value) {
  for (int32_t i = 0; i < lines.GetCount(); ++i)
    if (HeaderLineIs(lines[i], name)) {
      lines.Put(i, name + ": " + value);
      return;
    }
  lines.Add(name + ": " + value);
}

void TElHTTPUtils::MergeHeaders(const TStringList& source, TStringList& target) {
  for (int32_t i = 0; i < source.GetCount(); ++i) {
    const std::string& line = source[i];
    size_t colon = line.find(':', 1);
    if (line.empty() || colon == std::string::npos) continue;
    SetHeaderValue(target, TrimRight(std::string_view(line).substr(0, colon)),
                   TrimLeft(std::string_view(line).substr(colon + 1)));
  }
}

void TElHTTPUtils::ParseQueryParameters(const std::string& query, TStringList& list) {
  std::string_view q = query;
  if (!q.empty() && q.front() == '?') q.remove_prefix(1);
  while (!q.empty()) {
    std::string_view item = TakeItem(q, '&');
    if (!item.empty()) list.Add(std::string(item));
  }
}

std::string TElHTTPUtils::ExtractQuery(const std::string& url) {
  size_t hash = url.find('#');
  size_t q = url.find('?');
  if (q == std::string::npos || (hash != std::string::npos && q > hash)) return {};
  return url.substr(q + 1, hash == std::string::npos ? std::string::npos : hash - q - 1);
}

std::string TElHTTPUtils::CombinePath(const std::string& base, const std::string& path) {
  std::string r = base;
  if (r.empty() || r.back() != '/') r += '/';
  return r + (!path.empty() && path.front() == '/' ? path.substr(1) : path);
}

}  // namespace ovik
