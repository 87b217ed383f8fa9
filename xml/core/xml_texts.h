#pragma once
// Text forms of values in XML: xs:dateTime, big unsigned integers in decimal
// and hexadecimal, and percent-escaped URIs and IRIs.
#include <string>

#include "rtl/bytes.h"
#include "rtl/datetime.h"

namespace ovik {

constexpr int32_t SXMLDateTimeParseFailedCode = 725252;

std::string DateTimeToXMLDateTime(TDateTime dateTime);
// precision: 0 year ... 4 seconds, 5 tenths, 6 milliseconds; zoneMinutes east
// of UTC, 0 writes "Z", -1000 writes no zone.
std::string DateTimeToXMLStringEx(TDateTime dateTime, int32_t precision, int32_t zoneMinutes);
std::string DateTimeToXMLString(TDateTime dateTime, int32_t precision);
// The value in UTC: a zone offset in the text is taken off.
TDateTime XMLDateTimeToDateTime(const std::string& text);
// The same of a text that is an xs:dateTime in full: a date and a time of
// day to the second, with an optional fraction and zone; anything less
// (a date alone, a time without seconds) fails.
TDateTime XSDateTimeToDateTime(const std::string& text);

std::string BigIntToDecimalText(ByteSpan bytes);
// Shortest big-endian form that reads as non-negative. A text of digits
// only is decimal; lenient reads any other text as hexadecimal.
ByteArray DecimalTextToBigInt(const std::string& text, bool lenient);
ByteArray HexTextToBigInt(const std::string& text);

bool IsURIUnreserved(char32_t c);
bool IsURIGenDelimiter(char32_t c);
bool IsURISubDelimiter(char32_t c);
bool IsHexDigitChar(char32_t c);
std::string PercentEncodeNonASCII(const std::string& text);
std::string URIToIRI(const std::string& text);
std::string EncodeURIPathEx(const std::string& text, bool foldSlashes, bool escapeGenDelims, bool escapeSubDelims);
std::string EncodeURIPath(const std::string& text);

}  // namespace ovik
