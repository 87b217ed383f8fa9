#pragma once
// The 14 standard fonts: names, indexes, text widths; Adobe glyph names.
#include <cstddef>
#include <cstdint>
#include <string>

namespace ovik {

// 1 Helvetica ... 14 ZapfDingbats; empty for other indexes.
std::string GetStandardFontName(int32_t index);
// Case-insensitive; 0 when the name is none of the 14.
int32_t GetStandardFontIndex(const std::string& name);
// Width of a code point in a compressed table: the default (first value),
// then runs of first, last and one width per code point. nullptr gives 0.
int32_t LookupWidth(const uint16_t* table, size_t length, uint32_t codePoint);
// Widest line of the text, in 1/1000 of the font size. Symbol,
// ZapfDingbats and index 0 raise "Bad parameters".
int32_t GetStandardTextWidth(const std::string& text, int32_t fontIndex);
double GetStandardTextWidthInPoints(const std::string& text, double fontSize, int32_t fontIndex);
// Empty when the code point has no name in the glyph list.
std::string GetGlyphName(uint32_t codePoint);

}  // namespace ovik
