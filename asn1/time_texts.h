#pragma once
// Date-time values and their text forms: ASN.1 UTCTime and GeneralizedTime
// contents, RFC 822 dates, Unix and file times, small arithmetic. All values
// are UTC unless a name says otherwise. IsLeapYear, DecodeDateTime,
// FileTimeToDateTime, DateTimeToFileTime and DateTimeToText are the run-time
// layer's (rtl/datetime.h).
#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/datetime.h"

namespace ovik {

// ASN.1 time texts. Impossible calendar values that pass the field checks
// (30 February, month 13) raise EConvertError.
TDateTime UTCTimeToDateTime(std::string_view Text, bool FourDigitYear = false);
TDateTime GeneralizedTimeToDateTime(std::string_view Text);
std::string DateTimeToUTCTime(TDateTime Value, bool FourDigitYear = false);  // "YYMMDDhhmmssZ"
std::string DateTimeToGeneralizedTime(TDateTime Value);                      // "YYYYMMDDhhmmssZ"
// UTCTime (two-digit year for 6, 10 or 12 digits with an optional final Z,
// four-digit otherwise), GeneralizedTime, then RFC 822. Never raises: a text
// with an impossible date gives false.
bool ParseDateTimeText(std::string_view Text, TDateTime& Value);

// RFC 822.
TDateTime RFC822ToDateTime(std::string_view Text);
bool TryRFC822ToDateTime(std::string_view Text, TDateTime& Value);  // never raises
std::string DateTimeToRFC822(TDateTime Value);  // empty Value: now
// Correction: what to add to a time written in the zone to get UTC.
bool ParseTimeZone(std::string_view Text, TDateTime& Correction);
int32_t MonthNameToIndex(std::string_view Text);

// Clock and zones.
TDateTime UTCNow();
TDateTime GetCurrentUTCTime();
TDateTime LocalNow();
TDateTime UTCToLocalTime(TDateTime Value);
TDateTime LocalToUTCTime(TDateTime Value);
TDateTime UnixTimeToDateTime(int64_t Seconds);
int64_t DateTimeToUnixTime(TDateTime Value);  // rounded, halves to even
uint32_t TickDiff(uint32_t Start, uint32_t Now);

// Arithmetic and comparison.
TDateTime DateTimeAddMilliseconds(TDateTime Value, int64_t N);
TDateTime DateTimeAddSeconds(TDateTime Value, int64_t N);
TDateTime DateTimeAddYears(TDateTime Value, int32_t N);
inline bool DateTimeAfter(TDateTime A, TDateTime B) { return A > B; }
inline bool DateTimeBefore(TDateTime A, TDateTime B) { return A < B; }
inline int32_t DateTimeCompare(TDateTime A, TDateTime B) { return A < B ? -1 : A > B ? 1 : 0; }
inline bool DateTimeEquals(TDateTime A, TDateTime B) { return A == B; }
std::string DateToText(TDateTime Value);
inline bool IsEmptyDateTime(TDateTime Value) { return Value == 0; }
inline TDateTime EmptyDateTime() { return 0; }

}  // namespace ovik
