#pragma once
// Date-time values: days since 1899-12-30 as a double, the fraction being the
// time of day; 0 is the empty value.
#include <cstdint>
#include <string>

namespace ovik {

using TDateTime = double;

constexpr double kMSecsPerDay = 86400000.0;
constexpr double kUnixDateDelta = 25569.0;          // 1970-01-01
constexpr int64_t kFileTimeUnixDelta = 116444736000000000LL;  // 100 ns units 1601..1970

// Calendar parts; false for dates outside years 1..9999 or bad fields.
bool TryEncodeDate(int year, int month, int day, TDateTime& out) noexcept;
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out) noexcept;
TDateTime EncodeDate(int year, int month, int day);  // EConvertError
TDateTime EncodeTime(int hour, int min, int sec, int msec);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);
void DecodeDate(TDateTime dt, int& year, int& month, int& day) noexcept;
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec) noexcept;
void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec) noexcept;
int DayOfWeek(TDateTime dt) noexcept;  // 1 = Sunday .. 7 = Saturday
bool IsLeapYear(int year) noexcept;
int DaysInMonth(int year, int month) noexcept;

// Milliseconds since 1899-12-30, rounded: exact arithmetic on times.
int64_t DateTimeToMSecs(TDateTime dt) noexcept;
TDateTime MSecsToDateTime(int64_t ms) noexcept;

// Clock.
TDateTime NowUTC() noexcept;
TDateTime NowLocal() noexcept;
TDateTime UTCToLocal(TDateTime utc) noexcept;
TDateTime LocalToUTC(TDateTime local) noexcept;
// Offset of local time from UTC at the given UTC moment, in minutes.
int32_t LocalOffsetMinutes(TDateTime utc) noexcept;

// Unix seconds and Windows FILETIME (100 ns ticks since 1601-01-01).
int64_t DateTimeToUnix(TDateTime dt) noexcept;
TDateTime UnixToDateTime(int64_t seconds) noexcept;
int64_t DateTimeToFileTime(TDateTime dt) noexcept;
TDateTime FileTimeToDateTime(int64_t ft) noexcept;

// Monotonic milliseconds (not affected by clock changes).
uint64_t GetTickCount64() noexcept;

// "%.4d-%.2d-%.2d %.2d:%.2d:%.2d" with ".%.3d" when there are milliseconds.
std::string DateTimeToText(TDateTime dt);

}  // namespace ovik
