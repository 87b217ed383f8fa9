/*
 * Builds each charset from numbered parts: GetPartClass and GetPartCount supply them, GetPartShift
 * moves a part's bytes, and the mixed, EUC or ISO 2022 base class picks the part for each
 * character. The routing for EUC-TW and the ISO-2022-CN pair is in cjk_engines.cpp. Charsets that
 * need more than a lookup in their parts override the conversion methods as well. Part indexes
 * carry meaning, since shifts, escape strings, groups and writing order are keyed on them, so a
 * reordering has to reach all of these.
 */
#pragma once
// Chinese charsets: GBK, HZ, GB 18030, ISO-2022-CN(-EXT), Big5-HKSCS,
// Windows-950 and EUC-TW, over the Chinese code tables.
#include "charsets/cjk_code_tables.h"
#include "charsets/cjk_engines.h"

namespace ovik {

// The stringized #Name becomes the class name text, so each use passes its own class.
// TPlGB_18030Code and TPlCNS_11643 have no aliases and give only a class name.
#define OVIK_CJK_NAMES(Name, Aliases, Description)                     \
  std::string GetAliases() override { return Aliases; }                 \
  std::string GetCategory() override { return "Chinese"; }              \
  std::string GetDescription() override { return Description; }         \
  std::string GetClassNameText() override { return #Name; }

class TPlGBK : public TPlMixedCharset {
public:
  OVIK_CJK_NAMES(TPlGBK,
                 "gbk,gb2312,chinese,cn-gb,csgb2312,csgb231280,csiso58,gb231280,gb_2312-80,gb2312-80,iso-ir-58,"
                 "csISO58GB231280,CP936,936,MS936,windows-936",
                 "Chinese Simplified (GBK/GB2312)")
  bool HasBlockForms() override { return true; }
  TPlCharsetClass GetPartClass(int32_t index) override;
  int32_t GetPartCount() override { return 3; }
  // 128 lifts a 7-bit row-and-cell pair into the high half: 30 21 becomes B0 A1.
  int32_t GetPartShift(int32_t index) override { return index == 2 ? 128 : 0; }
};

class TPlHZ_GB_2312 : public TPlMixedCharset {
public:
  OVIK_CJK_NAMES(TPlHZ_GB_2312, "hz-gb-2312,hz-gb_2312,hz_gb_2312,hz,52936", "Chinese Simplified (HZ-GB2312)")
  TPlCharsetClass GetPartClass(int32_t index) override;
  int32_t GetPartCount() override { return 2; }
  void Initialize(int32_t mode) override;
  // HZ switches to two-byte text with ~{ and back with ~}, and a line may not end in two-byte
  // mode, so the line end depends on the current state.
  int32_t WriteLineEnd() override;
  int32_t ConvertFromUCS(uint32_t c) override;
  int32_t ConvertToUCS(TElStream* stream, uint32_t& c) override;
  int32_t ConvertBufferToUCS(const uint8_t* bytes, int32_t length, bool isLastChunk,
                             uint32_t options, uint32_t& c) override;

private:
  TPlCharset* FCurrentCharset = nullptr;
};

// The four-byte form of GB 18030.
class TPlGB_18030Code : public TPlCharset {
public:
  std::string GetClassNameText() override { return "TPlGB_18030Code"; }
  bool CanConvert(uint32_t c) override;
  // The four bytes count like digits of radix 126, 10, 126 and 10, starting at 81 30 81 30.
  // U+10000 is 90 30 81 30, linear index 15 * 10 * 126 * 10 = 189000.
  int32_t ConvertFromUCS(uint32_t c) override;
  int32_t ConvertToUCS(TElStream* stream, uint32_t& c) override;
  int32_t ConvertBufferToUCS(const uint8_t* bytes, int32_t length, bool isLastChunk,
                             uint32_t options, uint32_t& c) override;

private:
  // Code point of four bytes; `consumed` false when they are not a four-byte form.
  static uint32_t Decode(const uint8_t b[4], bool& consumed);
};

class TPlGB_18030 : public TPlMixedCharset {
public:
  OVIK_CJK_NAMES(TPlGB_18030, "gb18030", "Chinese Simplified (GB-18030)")
  bool HasBlockForms() override { return true; }
  TPlCharsetClass GetPartClass(int32_t index) override;
  int32_t GetPartCount() override { return 5; }
  int32_t GetPartShift(int32_t index) override { return index == 3 ? 128 : 0; }
};

class TPlISO_2022_CN : public TPlCustomISO_2022Charset {
public:
  OVIK_CJK_NAMES(TPlISO_2022_CN, "iso-2022-cn", "Chinese Simplified (ISO-2022-CN)")
  TPlCharsetClass GetPartClass(int32_t index) override;
  int32_t GetPartCount() override { return 4; }
  // To the engine an empty string means that the part is designated from the start; the first such
  // part of a group wins. Any other string is written whenever its group holds a different set.
  std::string_view GetCharsetEscapeString(int32_t index) override;
  // The engine throws EAssertionFailed for a group outside 0 to MaxGroups - 1.
  int32_t GetCharsetGroup(int32_t index) override;
  int32_t GetGroupCount() override { return 3; }
  // A locking shift holds until the next one, and the writer prefers it where a group has both
  // kinds.
  std::string_view GetGroupShiftString(int32_t group) override;
  // A single shift covers one character, so the writer repeats it before each character of that
  // group.
  std::string_view GetGroupSingleShiftString(int32_t group) override;
};

class TPlISO_2022_CN_EXT : public TPlISO_2022_CN {
public:
  OVIK_CJK_NAMES(TPlISO_2022_CN_EXT, "iso-2022-cn-ext", "Chinese Simplified (ISO-2022-CN-EXT)")
  TPlCharsetClass GetPartClass(int32_t index) override;
  int32_t GetPartCount() override { return 9; }
  // The engine matches shift strings only for groups below this count, so group 3 is read here but
  // not in the base class. The escape, group and shift methods are inherited, and are therefore
  // also asked about parts 4 to 8 and group 3.
  int32_t GetGroupCount() override { return 4; }
};

class TPlBigFiveHKSCS : public TPlMixedCharset {
public:
  OVIK_CJK_NAMES(TPlBigFiveHKSCS, "Big5-HKSCS,Big5HKSCS,Big5_HKSCS", "Chinese Traditional (Big5 HKSCS)")
  bool HasBlockForms() override { return true; }
  TPlCharsetClass GetPartClass(int32_t index) override;
  int32_t GetPartCount() override { return 2; }
  // Four pairs stand for a letter with a combining mark (UCS_SEQUENCE values).
  bool HasCharSequences() override { return true; }
  bool CanConvert(uint32_t c) override;
  int32_t ConvertFromUCS(uint32_t c) override;
  int32_t ConvertToUCS(TElStream* stream, uint32_t& c) override;
  int32_t ConvertBufferToUCS(const uint8_t* bytes, int32_t length, bool isLastChunk,
                             uint32_t options, uint32_t& c) override;
};

class TPlCP950 : public TPlMixedCharset {
public:
  OVIK_CJK_NAMES(TPlCP950, "cp950,windows-950,950", "Chinese Traditional (Windows-950)")
  bool HasBlockForms() override { return true; }
  TPlCharsetClass GetPartClass(int32_t index) override;
  int32_t GetPartCount() override { return 2; }
  // Big5's form of a character first (the box drawings at A2 A4.. rather
  // than their duplicates at F9 F9..), as Windows-950 writes it; a pair
  // that this charset reads otherwise is left to its own part.
  int32_t GetEncodingPart(int32_t n) override { return n < 2 ? 1 - n : n; }
};

// The G2 set of EUC-TW: a plane byte, then a pair of that CNS 11643 plane.
class TPlCNS_11643 : public TPlMixedCharset {
public:
  std::string GetClassNameText() override { return "TPlCNS_11643"; }
  TPlCharsetClass GetPartClass(int32_t index) override;
  int32_t GetPartCount() override { return 8; }
  int32_t GetPartShift(int32_t) override { return 128; }
  // On a negative result the EUC engine takes back its 0x8E together with whatever was written
  // here.
  int32_t ConvertFromUCS(uint32_t c) override;
  int32_t ConvertToUCS(TElStream* stream, uint32_t& c) override;
  // The engine strips the single shift first, so bytes[0] is the plane byte: 8E A2 B0 A1 arrives
  // as A2 B0 A1, and a result of 3 is reported as 4.
  int32_t ConvertBufferToUCS(const uint8_t* bytes, int32_t length, bool isLastChunk,
                             uint32_t options, uint32_t& c) override;
};

class TPlEUC_TW : public TPlCustomEUCCharset {
public:
  OVIK_CJK_NAMES(TPlEUC_TW, "euc-tw,euc_tw,euctw,csEUCTW", "Chinese Traditional (EUC-TW)")
  TPlCharsetClass GetPartClass(int32_t index) override;
  int32_t GetPartCount() override { return 3; }
  // Part 2 stays at 0 because TPlCNS_11643 already shifts its own planes by 128.
  int32_t GetPartShift(int32_t index) override { return index == 1 ? 128 : 0; }
};

#undef OVIK_CJK_NAMES

}  // namespace ovik
