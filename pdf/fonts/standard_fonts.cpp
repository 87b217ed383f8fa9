/*
 * Measures text in the standard fonts and maps between font names, 1-based font indexes and glyph
 * names. Text goes from UTF-8 to UTF-16, then to code points, whose widths LookupWidth finds in
 * the font's table and GetStandardTextWidth adds up line by line. The tables come from the
 * included file.
 */
#include "pdf/fonts/standard_fonts.h"

#include <algorithm>
#include <iterator>

#include "pdf/model/pdf_errors.h"
#include "rtl/text.h"

namespace ovik {

namespace {

#include "pdf/fonts/standard_widths.inc"

// The order fixes the public indexes: entry 0 is index 1. TableOf and the Courier test in
// GetStandardTextWidth rely on it.
const char* const kStandardFontNames[] = {
    "Helvetica",   "Times-Roman",  "Courier",         "Helvetica-Bold",        "Times-Bold",
    "Courier-Bold", "Helvetica-Oblique", "Times-Italic", "Courier-Oblique", "Helvetica-BoldOblique",
    "Times-BoldItalic", "Courier-BoldOblique", "Symbol", "ZapfDingbats"};

struct WidthTable {
  const uint16_t* Values;
  size_t Length;
};

// By standard font index; Courier, Symbol and ZapfDingbats have none.
WidthTable TableOf(int32_t index) {
  switch (index) {
    case 1: return {kHelvetica, std::size(kHelvetica)};
    case 2: return {kTimesRoman, std::size(kTimesRoman)};
    case 4: return {kHelveticaBold, std::size(kHelveticaBold)};
    case 5: return {kTimesBold, std::size(kTimesBold)};
    case 7: return {kHelveticaOblique, std::size(kHelveticaOblique)};
    case 8: return {kTimesItalic, std::size(kTimesItalic)};
    case 10: return {kHelveticaBoldOblique, std::size(kHelveticaBoldOblique)};
    case 11: return {kTimesBoldItalic, std::size(kTimesBoldItalic)};
    default: return {nullptr, 0};
  }
}

}  // namespace

std::string GetStandardFontName(int32_t index) {
  return index >= 1 && index <= 14 ? kStandardFontNames[index - 1] : "";
}

int32_t GetStandardFontIndex(const std::string& name) {
  for (int32_t i = 0; i < 14; ++i)
    if (SameText(name, kStandardFontNames[i])) return i + 1;
  return 0;
}

// With the table {500, 32, 34, 250, 300, 350, 65, 65, 700}, code 33 falls in the first run and
// gives 300, 65 gives 700, and 50 lies between the runs and gives the default 500. Runs must
// ascend, because the search stops at the first one that starts above the code. A width cut off by
// the table's end counts as 0.
int32_t LookupWidth(const uint16_t* table, size_t length, uint32_t codePoint) {
  if (!table || length == 0) return 0;
  size_t at = 1;
  while (at + 2 <= length) {
    uint32_t first = table[at], last = table[at + 1];
    if (codePoint < first) break;
    // A run whose last code is below its first counts as empty, so the step is still 2 and the
    // loop ends.
    size_t count = last >= first ? size_t(last - first) + 1 : 0;
    if (codePoint <= last) return at + 2 + (codePoint - first) < length ? table[at + 2 + (codePoint - first)] : 0;
    at += 2 + count;
  }
  return table[0];
}

int32_t GetStandardTextWidth(const std::string& text, int32_t fontIndex) {
  if (fontIndex < 1 || fontIndex > 12) throw EElPDFError("Bad parameters", 0);
  bool courier = fontIndex == 3 || fontIndex == 6 || fontIndex == 9 || fontIndex == 12;
  WidthTable table = TableOf(fontIndex);
  std::u16string u = Utf8ToUtf16(text);
  int32_t widest = 0, line = 0;
  for (size_t i = 0; i < u.size(); ++i) {
    uint32_t c = u[i];
    if (c == 0xFEFF || c == 0xFFFE) continue;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == u.size()) {
        c = 0xFFFD;
      } else {
        // A pair gives one code point; anything else is skipped with it.
        bool pair = u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF;
        // For example, D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        c = pair ? 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00) : 0;
        ++i;
        if (!pair) continue;
      }
    }
    if (c == 0x0D || c == 0x0A) {
      // CR LF closes two lines, the second empty, which leaves the maximum unchanged.
      widest = std::max(widest, line);
      line = 0;
      continue;
    }
    // WinAnsi shows the soft hyphen (0xAD) with the hyphen glyph.
    if (c == 0xAD) c = 0x2D;
    // Courier has no table, so a lookup would give 0; its glyphs are all 600 wide.
    line += courier ? 600 : LookupWidth(table.Values, table.Length, c);
  }
  // The last line has no break after it and is compared here.
  return std::max(widest, line);
}

double GetStandardTextWidthInPoints(const std::string& text, double fontSize, int32_t fontIndex) {
  // For example, 2000 units at size 12 give 24 points.
  return GetStandardTextWidth(text, fontIndex) / 1000.0 * fontSize;
}

std::string GetGlyphName(uint32_t codePoint) {
  const uint16_t* end = std::end(kGlyphNameCodes);
  // The codes must be sorted, with the offsets in the same order. They are 16-bit, so a code point
  // above 0xFFFF runs to the end and gives an empty name.
  const uint16_t* it = std::lower_bound(std::begin(kGlyphNameCodes), end, codePoint);
  if (it == end || *it != codePoint) return "";
  return kGlyphNames + kGlyphNameOffsets[it - std::begin(kGlyphNameCodes)];
}

}  // namespace ovik
