/*
 * Converts between calendar fields, Unix seconds, file times, local time and a day count held in a
 * double. Arithmetic on moments goes through DateTimeToMSecs and MSecsToDateTime, because below
 * day 0 the double is not linear in time: its fraction still counts forward from midnight while
 * the day is negative. Whole milliseconds are linear, so offsets can simply be added there and the
 * sum turned back. The Try functions report bad fields with false, and EncodeDate and EncodeTime
 * turn that into EConvertError.
 */
#include "rtl/datetime.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace ovik {

bool IsLeapYear(int y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) noexcept {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12) return 0;
  return days[m - 1] + (m == 2 && IsLeapYear(y) ? 1 : 0);
}

// Days from 0001-01-01 (proleptic Gregorian) for the date.
static int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day comes last, where it shifts no other month.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  // Day of the March-based year, from 0. For 1970-01-01, y is now 1969, era 4, yoe 369, doy 306
  // and doe 135080; 4 * 146097 + 135080 is 719468, which the last line brings to 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;  // days since 1970-01-01
}

static void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  // Takes out the leap days before dividing by 365: one per 1460 days, except at the centuries,
  // and the one that closes the 400-year era. Without this the last days of a cycle would land in
  // the following year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = int(doy - (153 * mp + 2) / 5 + 1);
  m = int(mp < 10 ? mp + 3 : mp - 9);
  y = int(yy + (m <= 2));
}

bool TryEncodeDate(int y, int m, int d, TDateTime& out) noexcept {
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return false;
  out = double(DaysFromCivil(y, unsigned(m), unsigned(d))) + kUnixDateDelta;
  return true;
}

bool TryEncodeTime(int h, int mi, int s, int ms, TDateTime& out) noexcept {
  if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59 || ms < 0 || ms > 999) return false;
  out = (double(h) * 3600000.0 + double(mi) * 60000.0 + double(s) * 1000.0 + ms) / kMSecsPerDay;
  return true;
}

TDateTime EncodeDate(int y, int m, int d) {
  TDateTime r;
  if (!TryEncodeDate(y, m, d, r)) throw EConvertError("Invalid argument to date encode");
  return r;
}
TDateTime EncodeTime(int h, int mi, int s, int ms) {
  TDateTime r;
  if (!TryEncodeTime(h, mi, s, ms, r)) throw EConvertError("Invalid argument to time encode");
  return r;
}
TDateTime EncodeDateTime(int y, int m, int d, int h, int mi, int s, int ms) {
  // The time is added in milliseconds, not as a fraction of a day. For 1899-12-29 06:00 the date
  // is -1, and adding 0.25 would give -0.75, which reads as 1899-12-30 18:00; this way gives
  // -1.25.
  return MSecsToDateTime(DateTimeToMSecs(EncodeDate(y, m, d)) + int64_t(h) * 3600000 +
                         int64_t(mi) * 60000 + int64_t(s) * 1000 + ms);
}

int64_t DateTimeToMSecs(TDateTime dt) noexcept {
  // A negative value is the (negative) day minus the time of day:
  // -1.25 is 1899-12-29 06:00.
  double day = std::trunc(dt);
  double frac = std::fabs(dt - day);
  return int64_t(day) * 86400000LL + int64_t(std::llround(frac * kMSecsPerDay));
}

TDateTime MSecsToDateTime(int64_t ms) noexcept {
  // Rounds the day down, so that rest is never negative. For -64800000 ms the day is -1 and rest
  // 21600000, a quarter of a day, which gives -1.25.
  int64_t day = ms >= 0 ? ms / 86400000LL : -((-ms + 86399999LL) / 86400000LL);
  int64_t rest = ms - day * 86400000LL;
  if (day >= 0) return double(day) + double(rest) / kMSecsPerDay;
  return double(day) - double(rest) / kMSecsPerDay;
}

void DecodeDate(TDateTime dt, int& y, int& m, int& d) noexcept {
  // DecodeTime starts from the same rounded milliseconds, so a time that rounds up to midnight
  // moves the date on as well and the two agree.
  int64_t ms = DateTimeToMSecs(dt);
  int64_t day = ms >= 0 ? ms / 86400000LL : -((-ms + 86399999LL) / 86400000LL);
  CivilFromDays(day - int64_t(kUnixDateDelta), y, m, d);
}

void DecodeTime(TDateTime dt, int& h, int& mi, int& s, int& ms) noexcept {
  int64_t t = DateTimeToMSecs(dt) % 86400000LL;
  // The remainder takes the sign of the dividend: -64800000 becomes 21600000, which is 06:00.
  if (t < 0) t += 86400000LL;
  h = int(t / 3600000);
  mi = int(t / 60000 % 60);
  s = int(t / 1000 % 60);
  ms = int(t % 1000);
}

void DecodeDateTime(TDateTime dt, int& y, int& m, int& d, int& h, int& mi, int& s, int& ms) noexcept {
  DecodeDate(dt, y, m, d);
  DecodeTime(dt, h, mi, s, ms);
}

int DayOfWeek(TDateTime dt) noexcept {
  int64_t ms = DateTimeToMSecs(dt);
  int64_t day = ms >= 0 ? ms / 86400000LL : -((-ms + 86399999LL) / 86400000LL);
  // 1899-12-30 was a Saturday (7).
  int64_t w = (day + 6) % 7;
  if (w < 0) w += 7;
  return int(w) + 1;
}

TDateTime NowUTC() noexcept {
  using namespace std::chrono;
  int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return MSecsToDateTime(ms + int64_t(kUnixDateDelta) * 86400000LL);
}

int32_t LocalOffsetMinutes(TDateTime utc) noexcept {
  time_t t = time_t(DateTimeToUnix(utc));
  struct tm lt;
  if (!localtime_r(&t, &lt)) return 0;
  return int32_t(lt.tm_gmtoff / 60);
}

TDateTime UTCToLocal(TDateTime utc) noexcept {
  return MSecsToDateTime(DateTimeToMSecs(utc) + int64_t(LocalOffsetMinutes(utc)) * 60000);
}

TDateTime LocalToUTC(TDateTime local) noexcept {
  // The offset at the local moment read as UTC, corrected once for a
  // change of offset in between.
  int32_t off = LocalOffsetMinutes(local);
  TDateTime guess = MSecsToDateTime(DateTimeToMSecs(local) - int64_t(off) * 60000);
  // Asked again at the guessed UTC moment, which may lie on the other side of a clock change from
  // the first question.
  int32_t off2 = LocalOffsetMinutes(guess);
  if (off2 != off) guess = MSecsToDateTime(DateTimeToMSecs(local) - int64_t(off2) * 60000);
  return guess;
}

TDateTime NowLocal() noexcept { return UTCToLocal(NowUTC()); }

int64_t DateTimeToUnix(TDateTime dt) noexcept {
  int64_t ms = DateTimeToMSecs(dt) - int64_t(kUnixDateDelta) * 86400000LL;
  // Rounds down before 1970 too: one millisecond before the epoch is second -1, not 0.
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

TDateTime UnixToDateTime(int64_t seconds) noexcept {
  return MSecsToDateTime(seconds * 1000 + int64_t(kUnixDateDelta) * 86400000LL);
}

int64_t DateTimeToFileTime(TDateTime dt) noexcept {
  int64_t ms = DateTimeToMSecs(dt) - int64_t(kUnixDateDelta) * 86400000LL;
  return ms * 10000 + kFileTimeUnixDelta;
}

TDateTime FileTimeToDateTime(int64_t ft) noexcept {
  // Archives carry any 64-bit value here: work in 128 bits so nothing wraps.
  int64_t ms = int64_t((__int128(ft) - kFileTimeUnixDelta) / 10000);
  return MSecsToDateTime(ms + int64_t(kUnixDateDelta) * 86400000LL);
}

uint64_t GetTickCount64() noexcept {
  using namespace std::chrono;
  return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string DateTimeToText(TDateTime dt) {
  int y, m, d, h, mi, s, ms;
  DecodeDateTime(dt, y, m, d, h, mi, s, ms);
  std::string r = Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", y, m, d, h, mi, s);
  if (ms) r += Format(".%.3d", ms);
  return r;
}

}  // namespace ovik
