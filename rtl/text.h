#pragma once
// Text helpers. Text is UTF-8 in std::string everywhere; where a result
// depends on UTF-16 code units the conversions below are used at that spot.
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/bytes.h"

namespace ovik {

using StringArray = std::vector<std::string>;

// --- Unicode conversions ---------------------------------------------------
// Invalid UTF-8 input decodes each bad byte as U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);
std::u32string Utf8ToUtf32(std::string_view s);
std::string Utf32ToUtf8(std::u32string_view s);
void AppendUtf8(std::string& out, char32_t cp);
// Decodes one code point at `pos` and advances; U+FFFD and one byte on error.
char32_t NextUtf8(std::string_view s, size_t& pos) noexcept;
bool IsValidUtf8(std::string_view s) noexcept;
// Number of UTF-16 code units the text takes.
size_t Utf16Length(std::string_view s);

// Latin-1: one byte per code point.
std::string Latin1ToUtf8(std::string_view bytes);
// Code points above U+00FF become '?'.
std::string Utf8ToLatin1(std::string_view s);
// The low 8 bits of each UTF-16 code unit of the text, one byte each.
ByteArray LowBytesOfUtf16(std::string_view s);

// UTF-16 with an explicit byte order.
ByteArray Utf8ToUtf16BE(std::string_view s, bool withBOM = false);
ByteArray Utf8ToUtf16LE(std::string_view s, bool withBOM = false);
std::string Utf16BEToUtf8(ByteSpan b);
std::string Utf16LEToUtf8(ByteSpan b);

// --- case and trimming (ASCII) ---------------------------------------------
std::string LowerCase(std::string_view s);  // ASCII letters only
std::string UpperCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b) noexcept;  // ASCII case-insensitive
int CompareText(std::string_view a, std::string_view b) noexcept;
bool StartsText(std::string_view prefix, std::string_view s) noexcept;
bool EndsText(std::string_view suffix, std::string_view s) noexcept;
// Trim removes blanks and control characters (<= ' ') at both ends.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// --- numbers ---------------------------------------------------------------
std::string IntToStr(int64_t v);
std::string UIntToStr(uint64_t v);
std::string IntToHex(uint64_t v, int minDigits);  // upper case
// Plain signed decimal numbers; no blanks, no trailing characters.
bool TryStrToInt(std::string_view s, int32_t& v) noexcept;
bool TryStrToInt64(std::string_view s, int64_t& v) noexcept;
int32_t StrToInt(std::string_view s);  // EConvertError
int64_t StrToInt64(std::string_view s);
int32_t StrToIntDef(std::string_view s, int32_t def) noexcept;
// Numbers always use '.' as decimal separator, whatever the locale.
bool TryStrToFloat(std::string_view s, double& v) noexcept;
// General format with at most `digits` significant digits ("1.5", "1E-5").
std::string FloatToStr(double v, int digits = 15);

// printf-style formatting into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* fmt, va_list ap);

// --- splitting and joining -------------------------------------------------
StringArray SplitString(std::string_view s, char sep);
std::string JoinStrings(const StringArray& items, std::string_view sep);
std::string StringReplaceAll(std::string_view s, std::string_view from, std::string_view to);

}  // namespace ovik
