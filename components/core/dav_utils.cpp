/*
 * Collects the static helpers of the component layer: raising errors, text and number conversion,
 * array copies, dates, files, indexed property names and character set conversion. Most failures
 * end in a CoreException raised through the helpers at the top, while array range checks and some
 * conversions throw their own exception classes. Text positions are zero-based byte offsets, with
 * -1 for not found. The helpers keep no state between calls.
 */
#include "components/core/dav_utils.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rtl/text.h"

namespace ovik {

// --- raising -----------------------------------------------------------------
std::string CDavUtils::CodeSuffix(int32_t code, int minHexDigits) {
  // The cast to unsigned keeps a negative code at 32 bits in the hex part. With minHexDigits 6,
  // code 1048577 gives " (1048577/0x100001)".
  return " (" + ovik::IntToStr(code) + "/0x" + ovik::IntToHex(uint32_t(code), minHexDigits) + ")";
}

void CDavUtils::RaiseException(const std::string& message) { throw CoreException(message); }

void CDavUtils::RaiseExceptionFmt(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string m = FormatV(fmt, ap);
  // The argument list is closed before the throw, since va_end must run in the function that
  // called va_start.
  va_end(ap);
  throw CoreException(std::move(m));
}

void CDavUtils::RaiseException(int32_t code, const std::string& message) {
  throw CoreException(code, message + CodeSuffix(code));
}

void CDavUtils::RaiseExceptionFmt(int32_t code, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string m = FormatV(fmt, ap);
  va_end(ap);
  throw CoreException(code, m + CodeSuffix(code));
}

// This raiser and those below it use code 0, so a handler can tell them apart only by their text.
void CDavUtils::RaiseMethodNotSupportedException() {
  throw CoreException("The method is not supported on current platform");
}
void CDavUtils::RaiseMethodNotImplementedException() { throw CoreException("The method is not yet implemented"); }
void CDavUtils::RaisePropertyMissingException() { throw CoreException("Property missing on current platform"); }
void CDavUtils::RaiseInvalidObjectTypeException() { throw CoreException("Invalid object type"); }
void CDavUtils::RaiseContainerObjectExpectedException() { throw CoreException("Container object expected"); }
void CDavUtils::RaiseAbstractErrorException() { throw CoreException("Abstract error"); }

// Index 5 with message "Items" gives "Index out of bounds(5) (Items)"; an empty message leaves out
// the second bracket.
void CDavUtils::RaiseIndexOutOfBoundsException(int32_t index, const std::string& message) {
  std::string m = "Index out of bounds(" + ovik::IntToStr(index) + ")";
  if (!message.empty()) m += " (" + message + ")";
  throw CoreException(std::move(m));
}

// --- texts -----------------------------------------------------------------
std::string CDavUtils::StringTrim(std::string_view s) { return Trim(s); }
std::string CDavUtils::StringToLower(std::string_view s) { return LowerCase(s); }
bool CDavUtils::StringsTextEqual(std::string_view a, std::string_view b) noexcept { return SameText(a, b); }

int32_t CDavUtils::StringIndexOf(std::string_view s, std::string_view part) {
  // std::string_view::find would report an empty part at position 0; here it counts as not found.
  if (part.empty()) return -1;
  size_t p = s.find(part);
  return p == std::string_view::npos ? -1 : int32_t(p);
}

int32_t CDavUtils::StringIndexOf(std::string_view s, std::string_view part, int32_t start) {
  // The sign test comes first because a negative start cast to size_t would become a huge offset.
  if (part.empty() || start < 0 || size_t(start) + part.size() > s.size()) return -1;
  size_t p = s.find(part, size_t(start));
  return p == std::string_view::npos ? -1 : int32_t(p);
}

std::string CDavUtils::StringSubstring(std::string_view s, int32_t start) {
  if (start < 0) start = 0;
  if (size_t(start) >= s.size()) return std::string();
  return std::string(s.substr(size_t(start)));
}

std::string CDavUtils::StringSubstring(std::string_view s, int32_t start, int32_t length) {
  // A negative start moves to 0 without shortening length, so start -2 with length 3 returns the
  // first three bytes. A length past the end is cut by substr.
  if (start < 0) start = 0;
  if (length <= 0 || size_t(start) >= s.size()) return std::string();
  return std::string(s.substr(size_t(start), size_t(length)));
}

std::string CDavUtils::StringFormat(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string r = FormatV(fmt, ap);
  va_end(ap);
  return r;
}

StringArray CDavUtils::StringSplit(std::string_view s, char separator, bool removeEmpty) {
  return StringSplitS(s, std::string_view(&separator, 1), removeEmpty);
}

StringArray CDavUtils::StringSplitS(std::string_view s, std::string_view separator, bool removeEmpty) {
  // An empty separator would match at pos without moving it forward, and the loop below would
  // never end.
  if (separator.empty()) RaiseException("Separator cannot be empty");
  StringArray r;
  size_t pos = 0;
  for (;;) {
    size_t p = s.find(separator, pos);
    std::string_view part = s.substr(pos, p == std::string_view::npos ? std::string_view::npos : p - pos);
    if (!(removeEmpty && part.empty())) r.emplace_back(part);
    if (p == std::string_view::npos) break;
    // When the text ends with the separator, pos now equals its size and the next round adds an
    // empty part: "a," gives "a" and "". With removeEmpty that part is dropped. An empty input
    // likewise gives one empty part or none.
    pos = p + separator.size();
  }
  return r;
}

std::string CDavUtils::StringJoin(const StringArray& parts, char separator) {
  return StringJoin(parts, separator, int32_t(parts.size()));
}

std::string CDavUtils::StringJoin(const StringArray& parts, char separator, int32_t count) {
  std::string r;
  // A count above the number of parts joins them all; zero or a negative count gives an empty
  // text.
  size_t n = count <= 0 ? 0 : std::min(parts.size(), size_t(count));
  for (size_t i = 0; i < n; ++i) {
    if (!r.empty()) r += separator;
    r += parts[i];
  }
  return r;
}

// --- numbers ---------------------------------------------------------------
std::string CDavUtils::IntToHex(int64_t v, int32_t digits) {
  // Negative values that fit 32 bits are shown as 32-bit numbers, so -1 gives eight hex digits and
  // not sixteen. Smaller ones, below INT32_MIN, use all 64 bits.
  uint64_t u = (v < 0 && v >= INT32_MIN) ? uint64_t(uint32_t(int32_t(v))) : uint64_t(v);
  std::string r = ovik::IntToHex(u, 1);
  // Padding stops at 1024 characters whatever digits asks for. The number has at most 16 digits,
  // so the subtraction cannot wrap.
  if (digits > int32_t(r.size())) r.insert(0, size_t(std::min(digits, 1024)) - r.size(), '0');
  return r;
}

int32_t CDavUtils::StrToInt(std::string_view s) { return ovik::StrToInt(s); }
int64_t CDavUtils::StrToInt64(std::string_view s) { return ovik::StrToInt64(s); }
int64_t CDavUtils::StrToInt64Def(std::string_view s, int64_t def) noexcept {
  int64_t v;
  return TryStrToInt64(s, v) ? v : def;
}

double CDavUtils::StrToFloat(std::string_view s) {
  double v;
  if (!TryStrToFloat(s, v)) throw EConvertError("'" + std::string(s) + "' is not a valid floating point value");
  return v;
}
double CDavUtils::StrToFloatFixed(std::string_view s) { return StrToFloat(s); }
std::string CDavUtils::FloatToStr(double v) { return ovik::FloatToStr(v, 15); }
std::string CDavUtils::FloatToStrFixed(double v) { return ovik::FloatToStr(v, 15); }

// Expands a comma-separated list of numbers and ascending ranges: "1-3,7" gives 1, 2, 3, 7. Order
// and duplicates are kept, and empty items are skipped.
DavIntegerArray CDavUtils::ParseIntegerRange(std::string_view s) {
  // A range list names at most this many numbers: a text like "1-2000000000"
  // fails instead of exhausting memory.
  constexpr size_t kMaxItems = 1u << 20;
  // RaiseException throws, so code after a failed test never runs with a or b unset.
  auto fail = [&]() { RaiseException("Invalid integer range: " + std::string(s)); };
  DavIntegerArray r;
  for (const std::string& raw : StringSplit(s, ',', true)) {
    std::string item = Trim(raw);
    size_t dash = item.find('-');
    int32_t a, b;
    // A dash makes a range only with text on both sides. In "-5" the left side is empty, so the
    // item is read as the single number -5.
    if (dash != std::string::npos && !Trim(item.substr(0, dash)).empty() &&
        !Trim(item.substr(dash + 1)).empty()) {
      if (!TryStrToInt(Trim(item.substr(0, dash)), a) || !TryStrToInt(Trim(item.substr(dash + 1)), b) || b < a)
        fail();
      // The width is computed in 64 bits because b - a can exceed the 32-bit range. It is checked
      // before anything is appended, and r never holds more than kMaxItems, so the subtraction on
      // the right cannot wrap.
      if (uint64_t(int64_t(b) - a) + 1 > kMaxItems - r.size()) fail();
      // The 64-bit counter lets the loop end even when b is the largest int32_t.
      for (int64_t x = a; x <= b; ++x) r.push_back(int32_t(x));
    } else {
      if (!TryStrToInt(item, a) || r.size() >= kMaxItems) fail();
      r.push_back(a);
    }
  }
  return r;
}

// --- binary values ---------------------------------------------------------
std::string CDavUtils::BinaryToString(ByteSpan bytes, int32_t start, int32_t count) {
  if (start < 0) start = 0;
  if (count <= 0 || size_t(start) >= bytes.size()) return std::string();
  // A count past the end is shortened: start 2 and count 100 on five bytes gives the last three.
  size_t n = std::min(size_t(count), bytes.size() - size_t(start));
  return BinaryToHex(bytes.subspan(size_t(start), n));
}

ByteArray CDavUtils::StringToBinary(std::string_view s) {
  // Lengths and characters count as the interface's UTF-16 text does.
  if (Utf16Length(s) % 2 != 0) RaiseException("String is of uneven length");
  // Walks whole UTF-8 characters so that the message shows a complete one. This also catches texts
  // such as "aé", which has an even UTF-16 length but three bytes.
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    NextUtf8(s, i);
    if (i - at != 1 || HexDigitValue(s[at]) < 0)
      RaiseException("String contains non-hexadecimal characters: " + std::string(s.substr(at, i - at)));
  }
  // Every character is now known to be one byte, so the byte length is even and each pair makes
  // one byte: "1F" gives 1 * 16 + 15 = 31.
  ByteArray r(s.size() / 2);
  for (size_t i = 0; i < r.size(); ++i)
    r[i] = uint8_t(HexDigitValue(s[2 * i]) << 4 | HexDigitValue(s[2 * i + 1]));
  return r;
}

static void CheckRange(size_t size, int32_t start, int32_t count) {
  // start is checked against size first, so size - start cannot wrap. With 10 bytes, start 8 and
  // count 3 fail because only 2 remain; start 10 with count 0 passes.
  if (start < 0 || count < 0 || size_t(start) > size || size_t(count) > size - size_t(start))
    throw EArgumentError(Format("Range %d+%d outside an array of %zu bytes", start, count, size));
}

ByteArray CDavUtils::CloneArray(ByteSpan bytes, int32_t start, int32_t count) {
  // A zero count returns before the range check, so it succeeds with any start. Both CopyArray
  // forms do the same.
  if (count == 0) return ByteArray();
  CheckRange(bytes.size(), start, count);
  return ByteArray(bytes.begin() + start, bytes.begin() + start + count);
}

ByteArray CDavUtils::CloneArray(const void* p, size_t length) {
  if (!p || length == 0) return ByteArray();
  auto* b = static_cast<const uint8_t*>(p);
  return ByteArray(b, b + length);
}

void CDavUtils::CopyArray(ByteSpan source, int32_t sourceIndex, ByteArray& target, int32_t targetIndex,
                          int32_t count) {
  if (count == 0) return;
  CheckRange(source.size(), sourceIndex, count);
  CheckRange(target.size(), targetIndex, count);
  // memmove allows source to be a view of target itself with overlapping ranges. The target is
  // never grown: it must already have room for count bytes at targetIndex.
  std::memmove(target.data() + targetIndex, source.data() + sourceIndex, size_t(count));
}

void CDavUtils::CopyArray(const void* source, ByteArray& target, int32_t targetIndex, int32_t count) {
  if (count == 0) return;
  // Only null can be detected here; the caller must guarantee count readable bytes at source.
  if (!source) throw EArgumentError("No source memory");
  CheckRange(target.size(), targetIndex, count);
  std::memmove(target.data() + targetIndex, source, size_t(count));
}

// Works on a copy, so the caller's array keeps its size. New elements are zero, false or empty,
// and a negative size gives an empty array.
template <class A>
static A Resized(const A& a, int32_t n) {
  A r(a);
  r.resize(n < 0 ? 0 : size_t(n));
  return r;
}
ByteArray CDavUtils::ResizeArray(const ByteArray& a, int32_t n) { return Resized(a, n); }
DavBoolArray CDavUtils::ResizeArray(const DavBoolArray& a, int32_t n) { return Resized(a, n); }
DavIntegerArray CDavUtils::ResizeArray(const DavIntegerArray& a, int32_t n) { return Resized(a, n); }
StringArray CDavUtils::ResizeArray(const StringArray& a, int32_t n) { return Resized(a, n); }
DavByteArrayArray CDavUtils::ResizeArray(const DavByteArrayArray& a, int32_t n) { return Resized(a, n); }

// --- dates and times -------------------------------------------------------
// Day numbers of 0001-01-01 and of the last moment of 9999-12-31.
constexpr double kMinDateTime = -693593.0;
// An exclusive bound: 9999-12-31 is day 2958465, so every time on that day lies below it.
constexpr double kMaxDateTime = 2958466.0;

std::string CDavUtils::DateTimeToString(TDateTime d) {
  // Zero stands for no date; StringToDateTime turns the empty text back into 0.
  if (d == 0) return std::string();
  // Written as a negated range test so that NaN, for which both comparisons are false, is rejected
  // too.
  if (!(d >= kMinDateTime && d < kMaxDateTime))
    throw EConvertError(Format("Invalid date-time value %s", ovik::FloatToStr(d).c_str()));
  return DateTimeToText(d);
}

// Reads up to maxN decimal digits from position i and moves i past them, even when it returns
// false for fewer than minN.
static bool ReadDigits(std::string_view s, size_t& i, size_t minN, size_t maxN, int& v) {
  size_t n = 0;
  v = 0;
  while (i < s.size() && n < maxN && s[i] >= '0' && s[i] <= '9') {
    v = v * 10 + (s[i] - '0');
    ++i;
    ++n;
  }
  return n >= minN;
}

// The forms DateTimeToString writes, a date alone, and hh:mm without seconds.
static TDateTime ParseStandardDateTime(std::string_view text) {
  std::string t = Trim(text);
  std::string_view s = t;
  size_t i = 0;
  int y, mo, d, h = 0, mi = 0, sec = 0, ms = 0;
  // The position is tested before s[i++] reads the separator and steps over it, so a text that
  // ends early gives 0 instead of a read past the end.
  if (!ReadDigits(s, i, 1, 4, y) || i >= s.size() || s[i++] != '-') return 0;
  if (!ReadDigits(s, i, 1, 2, mo) || i >= s.size() || s[i++] != '-') return 0;
  if (!ReadDigits(s, i, 1, 2, d)) return 0;
  TDateTime date, time = 0;
  if (!TryEncodeDate(y, mo, d, date)) return 0;
  if (i < s.size()) {
    if (s[i] != ' ') return 0;
    while (i < s.size() && s[i] == ' ') ++i;
    if (!ReadDigits(s, i, 1, 2, h) || i >= s.size() || s[i++] != ':') return 0;
    if (!ReadDigits(s, i, 1, 2, mi)) return 0;
    if (i < s.size() && s[i] == ':') {
      ++i;
      if (!ReadDigits(s, i, 1, 2, sec)) return 0;
      if (i < s.size() && s[i] == '.') {
        ++i;
        size_t at = i;
        if (!ReadDigits(s, i, 1, 3, ms)) return 0;
        // Scales a short fraction to milliseconds: ".5" reads 5 from one digit and is multiplied
        // by 10 twice, giving 500.
        for (size_t k = i - at; k < 3; ++k) ms *= 10;
      }
    }
    if (i != s.size() || !TryEncodeTime(h, mi, sec, ms, time)) return 0;
  }
  // In a TDateTime the fraction counts the time of day away from zero, also for days before
  // 1899-12-30. Day -1 at 06:00 is therefore -1.25, not -0.75.
  return date >= 0 ? date + time : date - time;
}

// yyyyMMddhhmmss[.zzz]
static TDateTime ParseCompactDateTime(std::string_view s) {
  auto digits = [&](size_t from, size_t n, int& v) {
    if (from + n > s.size()) return false;
    v = 0;
    for (size_t k = from; k < from + n; ++k) {
      if (s[k] < '0' || s[k] > '9') return false;
      v = v * 10 + (s[k] - '0');
    }
    return true;
  };
  int y, mo, d;
  // A missing month or day becomes 1, so "2024" means 2024-01-01, while a missing year leaves the
  // date at 0.
  if (!digits(0, 4, y)) y = 0;
  if (!digits(4, 2, mo)) mo = 1;
  if (!digits(6, 2, d)) d = 1;
  TDateTime date = 0, time = 0;
  if (y == 0 || !TryEncodeDate(y, mo, d, date)) date = 0;
  int h, mi, sec, ms = 0;
  // The time needs hours, minutes and seconds together; "202403151230" has no seconds and gives
  // midnight of that date.
  bool ok = digits(8, 2, h) && digits(10, 2, mi) && digits(12, 2, sec);
  // The fraction is read only when all three digits can be there, as in "20240315123045.250" with
  // 18 characters. If they are not digits, the whole time is dropped.
  if (ok && s.size() > 17 && s[14] == '.') ok = digits(15, 3, ms);
  if (!ok || !TryEncodeTime(h, mi, sec, ms, time)) time = 0;
  return date + time;
}

TDateTime CDavUtils::StringToDateTime(std::string_view s) {
  if (s.empty()) return 0;
  // Both parsers use 0 for "not recognised", so a zero result moves on to the next attempt.
  if (TDateTime r = ParseStandardDateTime(s); r != 0) return r;
  if (TDateTime r = ParseCompactDateTime(s); r != 0) return r;
  // The process's default date format is the one above: no third parser.
  double v;
  // Reached by texts such as "2.5", which has no four-digit year and is taken as a day number. The
  // range is the one DateTimeToString accepts.
  if (TryStrToFloat(s, v) && v >= kMinDateTime && v < kMaxDateTime) return v;
  throw CoreException("Cannot convert \"" + std::string(s) + "\" to date/time");
}

int64_t CDavUtils::DateTimeToFileTime(TDateTime d) noexcept {
  // File times count 100-nanosecond ticks from 1601-01-01, which is 109205 days before day 0 of
  // TDateTime. 1970-01-01 is day 25569, so it gives 134774 days, or 116444736000000000 ticks.
  return std::llround((d + 109205.0) * 86400000.0 * 10000.0);
}

TDateTime CDavUtils::FileTimeToDateTime(int64_t ticks) noexcept {
  // The integer division drops everything below a millisecond, so a round trip from ticks can lose
  // up to 9999 of them.
  return -109205.0 + double(ticks / 10000) / 86400000.0;
}

// --- files -----------------------------------------------------------------
std::unique_ptr<TElStream> CDavUtils::OpenFileForReading(const std::string& fileName) {
  return std::make_unique<TElFileStream>(fileName, fmOpenRead);
}
std::unique_ptr<TElStream> CDavUtils::OpenFileForWriting(const std::string& fileName) {
  return std::make_unique<TElFileStream>(fileName, fmCreate);
}
bool CDavUtils::FileExists(const std::string& fileName) { return ovik::FileExists(fileName); }
bool CDavUtils::DeleteFile(const std::string& fileName) { return ::unlink(fileName.c_str()) == 0; }

std::string CDavUtils::GetFileName(std::string_view fullName) {
  // Only '/' separates directories; a path that ends with it gives an empty name.
  size_t p = fullName.rfind('/');
  return std::string(p == std::string_view::npos ? fullName : fullName.substr(p + 1));
}

int64_t CDavUtils::GetFileSize(const std::string& fileName) {
  struct stat st;
  // -1 covers both a failed stat and a directory, which keeps them apart from an empty file with
  // size 0.
  if (::stat(fileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  return int64_t(st.st_size);
}

// --- by-reference arguments ------------------------------------------------
template <class A>
static auto Unpack(const A& a, const char* message) {
  // A by-reference argument travels as an array of exactly one element; an empty or longer array
  // fails with the caller's message.
  if (a.size() != 1) throw CoreException(message);
  return typename A::value_type(a[0]);
}
int32_t CDavUtils::UnpackByRefInteger(const DavIntegerArray& a) {
  return Unpack(a, "Cannot unpack by-reference integer variable");
}
int64_t CDavUtils::UnpackByRefInt64(const DavInt64Array& a) {
  return Unpack(a, "Cannot unpack by-reference 64-bit integer variable");
}
bool CDavUtils::UnpackByRefBoolean(const DavBoolArray& a) {
  return Unpack(a, "Cannot unpack by-reference boolean variable");
}
std::string CDavUtils::UnpackByRefString(const StringArray& a) {
  return Unpack(a, "Cannot unpack by-reference string variable");
}
int16_t CDavUtils::UnpackByRefSmallInt(const DavSmallIntArray& a) {
  return Unpack(a, "Cannot unpack by-reference integer variable");
}
TDateTime CDavUtils::UnpackByRefDateTime(const DavDateTimeArray& a) {
  return Unpack(a, "Cannot unpack by-reference date-time variable");
}

// --- indexed property names ------------------------------------------------
bool CDavUtils::IsIndexedProperty(std::string_view name) {
  // At least four characters are needed: "A[0]" is indexed, "[0]" is not.
  return name.size() > 3 && name.back() == ']' && name.find('[') != std::string_view::npos;
}

std::pair<std::string, std::string> CDavUtils::DecodeIndexedProperty(std::string_view name) {
  if (!IsIndexedProperty(name)) return {std::string(name), std::string()};
  size_t open = name.find('[');
  // For "Items[ 2 ]" open is 5 and the size is 10, so three characters from position 6 are taken
  // and trimmed to "2". The first '[' decides, so "a[b[0]]" splits into "a" and "b[0]".
  return {Trim(name.substr(0, open)), Trim(name.substr(open + 1, name.size() - 1 - (open + 1)))};
}

std::string CDavUtils::GetIndexedPropertyName(std::string_view name) {
  if (!IsIndexedProperty(name)) return std::string(name);
  return DecodeIndexedProperty(name).first;
}

std::string CDavUtils::GetIndexedPropertyIndex(std::string_view name, bool removeQuotes) {
  if (!IsIndexedProperty(name)) return std::string();
  std::string idx = DecodeIndexedProperty(name).second;
  // Removes one matching pair of quotes and trims what was inside. The length test keeps a lone
  // quote character from counting as both ends.
  if (removeQuotes && idx.size() >= 2 && idx.front() == idx.back() && (idx.front() == '\'' || idx.front() == '"'))
    idx = Trim(std::string_view(idx).substr(1, idx.size() - 2));
  return idx;
}

int32_t CDavUtils::GetIndexedPropertyIndexInt(std::string_view name) {
  return ovik::StrToInt(GetIndexedPropertyIndex(name, false));
}

// --- Converter -------------------------------------------------------------
ByteArray Converter::GetNormalizedCopy(ByteSpan bytes, int32_t start, int32_t count) {
  if (bytes.empty()) return ByteArray();
  // Out-of-range arguments are clamped, unlike in CloneArray, which throws. With 10 bytes, start 8
  // and count 5 give the last two.
  size_t s = start < 0 ? 0 : std::min(size_t(start), bytes.size());
  size_t n = count < 0 ? 0 : std::min(size_t(count), bytes.size() - s);
  return ByteArray(bytes.begin() + long(s), bytes.begin() + long(s + n));
}

namespace {
// Closes the descriptor on every way out of GetBytes, including a throw inside the loop. It is
// created only after iconv_open has succeeded.
struct IconvHandle {
  iconv_t H;
  ~IconvHandle() { iconv_close(H); }
};
}  // namespace

ByteArray Converter::GetBytes(std::string_view text, const std::string& encoding) {
  if (encoding.empty()) return BytesOf(text);
  try {
    iconv_t cd = iconv_open(encoding.c_str(), "UTF-8");
    if (cd == iconv_t(-1)) throw EConvertError("No mapping for the Unicode character set \"" + encoding + "\"");
    IconvHandle guard{cd};
    ByteArray out;
    // iconv takes a pointer to non-const input, so it works on a private copy. It advances ip and
    // lowers il as it consumes bytes, and the loop resumes from there.
    std::string in(text);
    char* ip = in.data();
    size_t il = in.size();
    char buf[4096];
    while (il > 0) {
      char* op = buf;
      size_t ol = sizeof buf;
      size_t rc = iconv(cd, &ip, &il, &op, &ol);
      out.insert(out.end(), buf, op);
      if (rc == size_t(-1)) {
        // The output buffer was full; its contents are already appended, so the next round
        // continues with the remaining input.
        if (errno == E2BIG) continue;
        if (errno != EILSEQ && errno != EINVAL) throw EConvertError("Character conversion failed");
        // A character the target set cannot hold becomes '?', as the
        // platform's encoders do.
        size_t pos = size_t(ip - in.data());
        NextUtf8(in, pos);
        // Skips the whole offending character: a three-byte one at offset 5 moves pos to 8 and
        // lowers il by 3.
        il -= pos - size_t(ip - in.data());
        ip = in.data() + pos;
        char q[] = "?";
        char* qp = q;
        size_t ql = 1;
        op = buf;
        ol = sizeof buf;
        // The '?' goes through the same descriptor because the target may encode it differently or
        // be in a shifted state.
        if (iconv(cd, &qp, &ql, &op, &ol) == size_t(-1)) throw EConvertError("Character conversion failed");
        out.insert(out.end(), buf, op);
      }
    }
    char* op = buf;
    size_t ol = sizeof buf;
    // Stateful encodings such as ISO-2022-JP must end in their initial state; a call without input
    // writes the bytes for that.
    iconv(cd, nullptr, nullptr, &op, &ol);  // closing shift sequence
    out.insert(out.end(), buf, op);
    return out;
  } catch (const CoreException&) {
    throw;
  } catch (const std::exception& e) {
    // Conversion errors thrown above leave as CoreException with code 700 and the "System error: "
    // prefix.
    throw CoreException(e);
  }
}

}  // namespace ovik
