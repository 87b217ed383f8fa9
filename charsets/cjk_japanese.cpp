/*
 * Repacks JIS X 0208 byte pairs as Shift_JIS pairs and back by arithmetic, and names the code
 * tables from which the Japanese charsets are built. Each GetPartClass maps a part index to a
 * table and answers null past the last one. In the ISO-2022-JP classes the same index serves as
 * the group number that picks an escape sequence in GetGroupShiftString, so the two lists must
 * stay in step.
 */
#include "charsets/cjk_japanese.h"

namespace ovik {

// --- TPlShiftJISCode -----------------------------------------------------------------

void TPlShiftJISCode::ConvertFrom(int32_t& first, int32_t& second) {
  int32_t r = first, c = second;
  // Two rows of 94 cells share one lead byte. Leads run from 0x81 to 0x9F for rows up to 0x5E and
  // go on at 0xE0, which leaves 0xA0-0xDF to single bytes. For 0x30 0x21 the lead is 15 / 2 + 0x81
  // = 0x88, and the even row puts the cell at t = 94, so the trail is 0x9F.
  first = (r - 0x21) <= 61 ? (r - 0x21) / 2 + 0x81 : (r - 0x21) / 2 + 0xC1;
  int32_t t = (r & 1) ? c - 0x21 : c - 0x21 + 94;
  // The trail skips 0x7F: t = 62 gives 0x7E and t = 63 gives 0x80.
  second = t < 63 ? t + 0x40 : t + 0x41;
}

void TPlShiftJISCode::ConvertTo(int32_t& first, int32_t& second) {
  int32_t l = first, b = second;
  // Only real lead and trail bytes make a pair: the arithmetic would also
  // turn 0xA0 into a lead and 0x7F into a trail, and swallow the byte after.
  if (!((l >= 0x81 && l <= 0x9F) || (l >= 0xE0 && l <= 0xFC)) || b < 0x40 || b == 0x7F || b > 0xFC) {
    first = second = -1;
    return;
  }
  // The first row of the pair is assumed until t shows otherwise: 0x88 0x9F gives r = 0x2F and t =
  // 94, which is past 93, so r becomes 0x30 and the cell 0x21.
  int32_t r = l < 0xE0 ? 2 * l - 353 + 128 : 2 * l - 353;
  int32_t t = b < 0x80 ? b - 0x40 : b - 0x41;
  if (t > 93) {
    ++r;
    t -= 94;
  }
  first = r;
  second = t + 0x21;
}

// --- TPlShiftJIS ----------------------------------------------------------------------

int32_t TPlShiftJIS::ConvertBufferToUCS(const uint8_t* bytes, int32_t length, bool isLastChunk,
                                        uint32_t options, uint32_t& c) {
  // Latin-1 takes a lone lead byte only at the very end of the input; one
  // that merely ends a chunk waits for its trail byte.
  const bool lead = length == 1 && ((bytes[0] >= 0x81 && bytes[0] <= 0x9F) || (bytes[0] >= 0xE0 && bytes[0] <= 0xFC));
  if (lead && !isLastChunk) {
    c = UCS_REPLACEMENT;
    return 0;
  }
  return TPlMixedCharset::ConvertBufferToUCS(bytes, length, isLastChunk, options, c);
}

// --- part lists ----------------------------------------------------------------------

TPlCharsetClass TPlShiftJIS::GetPartClass(int32_t index) {
  switch (index) {
    case 0: return PlCharsetClassOf<TPlShiftJISData>();
    case 1: return PlCharsetClassOf<TPlShiftJISCode>();
    case 2: return PlCharsetClassOf<TPlISO_8859_1>();
    default: return nullptr;
  }
}

TPlCharsetClass TPlEUC_JP::GetPartClass(int32_t index) {
  switch (index) {
    case 0: case 2: return PlCharsetClassOf<TPlJIS_0201>();
    case 1: return PlCharsetClassOf<TPlJIS_0208>();
    case 3: return PlCharsetClassOf<TPlJIS_0212>();
    default: return nullptr;
  }
}

TPlCharsetClass TPlISO_2022_JP::GetPartClass(int32_t index) {
  switch (index) {
    case 0: return PlCharsetClassOf<TPlASCII>();
    case 1: return PlCharsetClassOf<TPlJIS_0201>();
    // Both kanji designations, ESC $ B and ESC $ @, lead to the same table.
    case 2: case 3: return PlCharsetClassOf<TPlJIS_0208>();
    default: return nullptr;
  }
}

std::string_view TPlISO_2022_JP::GetGroupShiftString(int32_t group) {
  static constexpr std::string_view kShifts[] = {"\x1B(B", "\x1B(J", "\x1B$B", "\x1B$@"};
  return group >= 0 && group < 4 ? kShifts[group] : std::string_view();
}

TPlCharsetClass TPlISO_2022_JP_1::GetPartClass(int32_t index) {
  switch (index) {
    case 0: return PlCharsetClassOf<TPlASCII>();
    case 1: case 2: return PlCharsetClassOf<TPlJIS_0201>();
    case 3: case 4: return PlCharsetClassOf<TPlJIS_0208>();
    case 5: return PlCharsetClassOf<TPlJIS_0212>();
    default: return nullptr;
  }
}

std::string_view TPlISO_2022_JP_1::GetGroupShiftString(int32_t group) {
  static constexpr std::string_view kShifts[] = {"\x1B(B", "\x1B(I", "\x1B(J", "\x1B$B",
                                                  "\x1B$@", "\x1B$(D", "\x1B$A", "\x1B$(C"};
  // The table also holds the two escapes of the derived class. The bound is virtual: group 6 is
  // refused here, where six parts are counted, and answers ESC $ A in TPlISO_2022_JP_2, which
  // counts eight.
  return group >= 0 && group < GetGroupCount() ? kShifts[group] : std::string_view();
}

TPlCharsetClass TPlISO_2022_JP_2::GetPartClass(int32_t index) {
  switch (index) {
    case 6: return PlCharsetClassOf<TPlGB_2312>();
    case 7: return PlCharsetClassOf<TPlKS_X_1001>();
    default: return TPlISO_2022_JP_1::GetPartClass(index);
  }
}

}  // namespace ovik
