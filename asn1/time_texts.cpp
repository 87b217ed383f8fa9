#include "asn1/time_texts.h"

#include <cmath>

#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace ovik {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Two (or n) digits at a 1-based position; -1 when absent or not digits.
int Digits(std::string_view t, size_t pos1, size_t n) {
  if (pos1 < 1 || pos1 - 1 + n > t.size()) return -1;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = t[pos1 - 1 + i];
    if (!IsDigit(c)) return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Date part plus time part, also for dates before 1899-12-30.
TDateTime Compose(TDateTime date, int h, int mi, int s, int ms) {
  return MSecsToDateTime(DateTimeToMSecs(date) + int64_t(h) * 3600000 + int64_t(mi) * 60000 +
                         int64_t(s) * 1000 + ms);
}

}  // namespace

TDateTime UTCTimeToDateTime(std::string_view Text, bool FourDigitYear) {
  if (Text.empty()) return 0;
  for (char c : Text)
    if (!IsDigit(c) && c != 'Z') return 0;
  const size_t e = FourDigitYear ? 2 : 0;
  TDateTime date = 0;
  if (Text.size() >= e + 6) {
    int year;
    if (FourDigitYear) {
      year = Digits(Text, 1, 4);
    } else {
      year = Digits(Text, 1, 2);
      if (year >= 0) year += year < 50 ? 2000 : 1900;
    }
    if (year < 0) return 0;
    int month = Digits(Text, e + 3, 2);
    int day = Digits(Text, e + 5, 2);
    date = EncodeDate(year, month < 0 ? 1 : month, day < 0 ? 1 : day);
  }
  int h = Text.size() >= e + 8 ? Digits(Text, e + 7, 2) : 0;
  int mi = Text.size() >= e + 10 ? Digits(Text, e + 9, 2) : 0;
  int s = Text.size() >= e + 12 ? Digits(Text, e + 11, 2) : 0;
  TDateTime time = EncodeTime(h < 0 ? 0 : h, mi < 0 ? 0 : mi, s < 0 ? 0 : s, 0);
  return Compose(date, 0, 0, 0, int(std::llround(time * kMSecsPerDay)));
}

TDateTime GeneralizedTimeToDateTime(std::string_view Text) {
  if (Text.empty()) return 0;
  int year = Text.size() >= 4 ? Digits(Text, 1, 4) : 0;
  if (year < 0) year = 0;
  int month = Text.size() >= 6 ? Digits(Text, 5, 2) : 1;
  int day = Text.size() >= 8 ? Digits(Text, 7, 2) : 1;
  TDateTime date = 0;
  if (year != 0 && month >= 1 && month <= 12 && day >= 1 && day <= 31) date = EncodeDate(year, month, day);
  int h = Digits(Text, 9, 2), mi = Digits(Text, 11, 2), s = Digits(Text, 13, 2);
  int ms = 0;
  if (Text.size() > 17 && Text[14] == '.') {
    ms = Digits(Text, 16, 3);
    if (ms < 0) ms = 0;
  }
  if (h < 0 || mi < 0 || s < 0 || h >= 24 || mi >= 60 || s >= 60) return date;
  return Compose(date, h, mi, s, ms);
}

std::string DateTimeToUTCTime(TDateTime Value, bool FourDigitYear) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(Value, y, mo, d, h, mi, s, ms);
  if (FourDigitYear) return Format("%d%02d%02d%02d%02d%02dZ", y, mo, d, h, mi, s);
  return Format("%02d%02d%02d%02d%02d%02dZ", y % 100, mo, d, h, mi, s);
}

std::string DateTimeToGeneralizedTime(TDateTime Value) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(Value, y, mo, d, h, mi, s, ms);
  return Format("%04d%02d%02d%02d%02d%02dZ", y, mo, d, h, mi, s);
}

namespace {

// UTCTime reads YYMMDD[hhmm[ss]] with at most a final Z: 6, 10 or 12 digits
// ("240305070809Z" is 2024, not 2403). Every other run of digits is read
// with a four-digit year ("20240305070809Z").
bool HasTwoDigitYear(std::string_view Text) {
  if (!Text.empty() && Text.back() == 'Z') Text.remove_suffix(1);
  for (char c : Text)
    if (!IsDigit(c)) return false;
  return Text.size() == 6 || Text.size() == 10 || Text.size() == 12;
}

}  // namespace

bool ParseDateTimeText(std::string_view Text, TDateTime& Value) {
  Value = 0;
  try {
    // The shape picks one UTCTime reading; texts it does not fit (a fraction,
    // a zone, an RFC 822 date) fall through to the other forms.
    Value = UTCTimeToDateTime(Text, !HasTwoDigitYear(Text));
    if (Value == 0) Value = GeneralizedTimeToDateTime(Text);
    if (Value == 0) Value = RFC822ToDateTime(Text);
  } catch (const EConvertError&) {
    Value = 0;  // an impossible calendar value: the text is not a date
  }
  return Value != 0;
}

// --- RFC 822 -----------------------------------------------------------------------

namespace {
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

struct NamedZone {
  const char* Name;
  int Hours;
};
const NamedZone kZones[] = {{"UT", 0},  {"GMT", 0}, {"EST", -5}, {"EDT", -4}, {"CST", -6},
                            {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};

// A number token; def when it is not a number.
int TokenNumber(const std::string& t, int def) {
  int32_t v;
  if (t.empty() || t.size() > 9) return def;
  for (char c : t)
    if (!IsDigit(c)) return def;
  return TryStrToInt(t, v) ? v : def;
}
}  // namespace

int32_t MonthNameToIndex(std::string_view Text) {
  std::string u = UpperCase(Text);
  for (int i = 0; i < 12; ++i)
    if (u == UpperCase(kMonths[i])) return i + 1;
  return 0;
}

bool ParseTimeZone(std::string_view Text, TDateTime& Correction) {
  Correction = 0;
  if (Text.size() == 5 && (Text[0] == '+' || Text[0] == '-')) {
    int hh = Digits(Text, 2, 2), mm = Digits(Text, 4, 2);
    if (hh < 0 || mm < 0) return false;
    int sign = Text[0] == '-' ? -1 : 1;
    int hours = sign * hh;
    if (hours < -12 || hours > 14 || mm > 59) return false;
    Correction = -double(sign * (hh * 60 + mm)) / 1440.0;
    return true;
  }
  std::string u = UpperCase(Text);
  for (const auto& z : kZones)
    if (u == z.Name) {
      Correction = -double(z.Hours) / 24.0;
      return true;
    }
  if (u.size() == 1) {
    char c = u[0];
    int hours;
    if (c >= 'A' && c <= 'I')
      hours = -(c - 'A' + 1);
    else if (c >= 'K' && c <= 'M')
      hours = -(c - 'K' + 10);
    else if (c >= 'N' && c <= 'Y')
      hours = c - 'N' + 1;
    else if (c == 'Z')
      hours = 0;
    else
      return false;
    Correction = -double(hours) / 24.0;
    return true;
  }
  return false;
}

TDateTime RFC822ToDateTime(std::string_view Text) {
  std::string t = Trim(Text);
  if (t.empty()) return 0;
  enum State { sWeekday, sDay, sMonth, sYear, sHour, sMinute, sSecond, sZone } state = sWeekday;
  std::string token;
  char pending = 0;  // the separator seen after the token, 0 when none
  bool error = false;
  int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  auto isSep = [&](char c) {
    if (state == sHour || state == sMinute || state == sSecond) return c == ' ' || c == '\t' || c == ':';
    return c == ' ' || c == '\t';
  };
  // Ends the token of the current state and moves to the next one.
  auto finish = [&]() {
    switch (state) {
      case sDay:
        day = TokenNumber(token, 0);
        if (day < 1 || day > 31) error = true, day = 1;
        state = sMonth;
        break;
      case sYear:
        year = TokenNumber(token, 0);
        if (year < 1901 || year > 10000) error = true, year = 0;
        state = sHour;
        break;
      case sHour:
        hour = TokenNumber(token, 24);
        if (hour > 23) error = true, hour = 0;
        state = sMinute;
        break;
      case sMinute:
        minute = TokenNumber(token, 60);
        if (minute > 59) error = true, minute = 0;
        state = pending == ':' ? sSecond : sZone;
        break;
      case sSecond:
        second = TokenNumber(token, 0);
        if (second > 59) error = true, second = 0;
        state = sZone;
        break;
      default:
        break;
    }
    token.clear();
    pending = 0;
  };
  size_t i = 0;
  bool done = false;
  while (i < t.size() && !done) {
    char c = t[i];
    switch (state) {
      case sWeekday:
        if (IsDigit(c)) {
          state = sDay;
          continue;
        }
        ++i;
        break;
      case sMonth:
        if (IsDigit(c)) {
          month = MonthNameToIndex(Trim(token));
          if (month == 0) error = true, month = 1;
          token.clear();
          state = sYear;
          continue;
        }
        token += c;
        ++i;
        break;
      case sZone:
        if (c == ' ' || c == '\t') {
          if (!token.empty()) done = true;
          ++i;
          break;
        }
        token += c;
        ++i;
        break;
      default:
        if (isSep(c)) {
          pending = c;
          ++i;
        } else if (pending) {
          finish();  // c is read again in the next state
        } else {
          token += c;
          ++i;
        }
        break;
    }
  }
  TDateTime correction = 0;
  bool zoneOk = ParseTimeZone(token, correction);
  if (state != sZone) error = true;
  if (error && year == 0) return 0;
  TDateTime date = EncodeDate(year, month, day);
  TDateTime v = Compose(date, hour, minute, second, 0);
  if (zoneOk) v = MSecsToDateTime(DateTimeToMSecs(v) + int64_t(std::llround(correction * kMSecsPerDay)));
  return v;
}

bool TryRFC822ToDateTime(std::string_view Text, TDateTime& Value) {
  try {
    Value = RFC822ToDateTime(Text);
  } catch (const EConvertError&) {
    Value = 0;
  }
  return Value != 0;
}

std::string DateTimeToRFC822(TDateTime Value) {
  if (Value == 0) Value = UTCNow();
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(Value, y, mo, d, h, mi, s, ms);
  return Format("%s, %d %s %04d %02d:%02d:%02d +0000", kDays[DayOfWeek(Value) - 1], d, kMonths[mo - 1], y, h,
                mi, s);
}

// --- clock and arithmetic ---------------------------------------------------------------

TDateTime UTCNow() { return NowUTC(); }
TDateTime GetCurrentUTCTime() { return NowUTC(); }
TDateTime LocalNow() { return NowLocal(); }
TDateTime UTCToLocalTime(TDateTime Value) { return UTCToLocal(Value); }
TDateTime LocalToUTCTime(TDateTime Value) { return LocalToUTC(Value); }

TDateTime UnixTimeToDateTime(int64_t Seconds) { return kUnixDateDelta + double(Seconds) / 86400.0; }

int64_t DateTimeToUnixTime(TDateTime Value) {
  return int64_t(std::nearbyint((Value - kUnixDateDelta) * 86400.0));
}

uint32_t TickDiff(uint32_t Start, uint32_t Now) { return Now - Start; }

TDateTime DateTimeAddMilliseconds(TDateTime Value, int64_t N) { return Value + double(N) / 86400000.0; }
TDateTime DateTimeAddSeconds(TDateTime Value, int64_t N) { return Value + double(N) / 86400.0; }

TDateTime DateTimeAddYears(TDateTime Value, int32_t N) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(Value, y, mo, d, h, mi, s, ms);
  y += N;
  if (mo == 2 && d == 29 && !IsLeapYear(y)) d = 28;
  return Compose(EncodeDate(y, mo, d), h, mi, s, ms);
}

std::string DateToText(TDateTime Value) {
  int y, mo, d;
  DecodeDate(Value, y, mo, d);
  return Format("%.4d-%.2d-%.2d", y, mo, d);
}

}  // namespace ovik
