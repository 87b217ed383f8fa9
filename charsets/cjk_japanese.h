/*
 * Sets the conversion engines up for Japanese through overrides that answer fixed data; the
 * classes add no fields of their own. A part index ties the answers together: GetPartClass gives
 * its table, GetPartShift the amount added to the table's bytes, and in the ISO-2022 classes
 * GetCharsetGroup the group it is designated to. GetPartCount must agree with the lists in
 * GetPartClass, since an index beyond them yields a null class.
 */
#pragma once
// Japanese charsets: Shift_JIS (Windows-932), EUC-JP and the ISO-2022-JP
// family, over the JIS code tables.
#include "charsets/cjk_code_tables.h"
#include "charsets/cjk_engines.h"

namespace ovik {

// JIS X 0208 row and cell bytes as Shift_JIS byte pairs.
class TPlShiftJISCode : public TPlConvertingCharset {
public:
  std::string GetClassNameText() override { return "TPlShiftJISCode"; }
  // Both conversions work in place: the pair comes in as one form and leaves as the other.
  // ConvertTo sets both values to -1 when the bytes are no Shift_JIS pair.
  void ConvertFrom(int32_t& first, int32_t& second) override;
  void ConvertTo(int32_t& first, int32_t& second) override;
  TPlCharsetClass GetBaseCharsetClass() override { return PlCharsetClassOf<TPlJIS_0208>(); }
};

class TPlShiftJIS : public TPlMixedCharset {
public:
  std::string GetAliases() override {
    return "shift_jis,csShiftJIS,csWindows31J,ms_Kanji,shift-jis,x-ms-cp932,x-sjis,cp932,932";
  }
  std::string GetCategory() override { return "Japanese"; }
  std::string GetDescription() override { return "Japanese (Shift-JIS)"; }
  std::string GetClassNameText() override { return "TPlShiftJIS"; }
  int32_t ConvertBufferToUCS(const uint8_t* bytes, int32_t length, bool isLastChunk, uint32_t options,
                             uint32_t& c) override;
  bool HasBlockForms() override { return true; }
  TPlCharsetClass GetPartClass(int32_t index) override;
  int32_t GetPartCount() override { return 3; }
  // The arithmetic of TPlShiftJISCode already yields the bytes as they stand in the text, so
  // nothing is added to them.
  int32_t GetPartShift(int32_t) override { return 0; }
  // A character that JIS X 0208 has is written in that form, not as its
  // NEC or IBM duplicate, as Windows-932 writes it.
  int32_t GetEncodingPart(int32_t n) override { return n == 0 ? 1 : n == 1 ? 0 : n; }
};

class TPlEUC_JP : public TPlCustomEUCCharset {
public:
  std::string GetAliases() override {
    return "euc-jp,csEUCPkdFmtJapanese,Extended_UNIX_Code_Packed_Format_for_Japanese,x-euc,x-euc-jp,51932";
  }
  std::string GetCategory() override { return "Japanese"; }
  std::string GetDescription() override { return "Japanese (EUC)"; }
  std::string GetClassNameText() override { return "TPlEUC_JP"; }
  TPlCharsetClass GetPartClass(int32_t index) override;
  int32_t GetPartCount() override { return 4; }
  // Replaces the engine's rule, which shifts parts 2 and up. The 7-bit pairs of JIS X 0208 and
  // 0212 need the high bit, so 0x30 0x21 is written as 0xB0 0xA1. The katakana of part 2 already
  // stand at 0xA1-0xDF in 8-bit JIS X 0201 and get nothing added.
  int32_t GetPartShift(int32_t index) override { return index == 1 || index == 3 ? 128 : 0; }
};

class TPlISO_2022_JP : public TPlCustomISO_2022Charset {
public:
  std::string GetAliases() override {
    return "iso-2022-jp,csISO2022JP,_iso-2022-jp$SIO,_iso-2022-jp$ESC,50221,50222,50220";
  }
  std::string GetCategory() override { return "Japanese"; }
  std::string GetDescription() override { return "Japanese (ISO-2022-JP)"; }
  std::string GetClassNameText() override { return "TPlISO_2022_JP"; }
  TPlCharsetClass GetPartClass(int32_t index) override;
  int32_t GetPartCount() override { return 4; }
  // With one group for each part, a single escape from GetGroupShiftString both names the table
  // and switches to it; GetCharsetEscapeString keeps its empty default.
  int32_t GetCharsetGroup(int32_t index) override { return index; }
  int32_t GetGroupCount() override { return 4; }
  std::string_view GetGroupShiftString(int32_t group) override;
};

class TPlISO_2022_JP_1 : public TPlCustomISO_2022Charset {
public:
  std::string GetAliases() override { return "iso-2022-jp-1,csISO2022JP_1"; }
  std::string GetCategory() override { return "Japanese"; }
  std::string GetDescription() override { return "Japanese (ISO-2022-JP-1)"; }
  std::string GetClassNameText() override { return "TPlISO_2022_JP_1"; }
  TPlCharsetClass GetPartClass(int32_t index) override;
  int32_t GetPartCount() override { return 6; }
  // Part 1 is JIS X 0201 moved down by 128 for use after ESC ( I, so the katakana 0xB1 travels as
  // 0x31. Part 2 is the same table unshifted, after ESC ( J.
  int32_t GetPartShift(int32_t index) override { return index == 1 ? -128 : 0; }
  int32_t GetCharsetGroup(int32_t index) override { return index; }
  // Follows the virtual part count, so a subclass that adds parts gets their groups as well. The
  // count must not pass the eight escapes listed in GetGroupShiftString.
  int32_t GetGroupCount() override { return GetPartCount(); }
  std::string_view GetGroupShiftString(int32_t group) override;
};

// Adds GB 2312 and KS X 1001 as parts 6 and 7. The rest is inherited, including the shift of part
// 1 and the escape list, which already has entries for both.
class TPlISO_2022_JP_2 : public TPlISO_2022_JP_1 {
public:
  std::string GetAliases() override { return "iso-2022-jp-2,csISO2022JP_2"; }
  std::string GetDescription() override { return "Japanese (ISO-2022-JP-2)"; }
  std::string GetClassNameText() override { return "TPlISO_2022_JP_2"; }
  TPlCharsetClass GetPartClass(int32_t index) override;
  int32_t GetPartCount() override { return 8; }
};

}  // namespace ovik
