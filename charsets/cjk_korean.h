/*
 * Sets the conversion engines up for Korean with fixed answers looked up by part index. All three
 * charsets use the KS X 1001 table and differ in how its 7-bit pairs travel. CP949 and EUC-KR add
 * 128 to each byte, so 0x30 0x21 becomes 0xB0 0xA1, while ISO-2022-KR marks such text with shift
 * codes.
 */
#pragma once
// Korean charsets: Windows-949 (Unified Hangul Code), EUC-KR and
// ISO-2022-KR, over KS X 1001 and the UHC extension.
#include "charsets/cjk_code_tables.h"
#include "charsets/cjk_engines.h"

namespace ovik {

class TPlCP949 : public TPlMixedCharset {
public:
  std::string GetAliases() override {
    // The two literals join into one list; the comma that ends the first keeps KSC_5601 and
    // KSC5601 apart as separate aliases.
    return "ks_c_5601-1987,csKSC56011987,iso-ir-149,korean,ks_c_5601,ks_c_5601_1987,ks_c_5601-1989,KSC_5601,"
           "KSC5601,cp949,949";
  }
  std::string GetCategory() override { return "Korean"; }
  std::string GetDescription() override { return "Korean (CP949)"; }
  std::string GetClassNameText() override { return "TPlCP949"; }
  int32_t ConvertBufferToUCS(const uint8_t* bytes, int32_t length, bool isLastChunk, uint32_t options,
                             uint32_t& c) override;
  bool HasBlockForms() override { return true; }
  TPlCharsetClass GetPartClass(int32_t index) override;
  int32_t GetPartCount() override { return 3; }
  int32_t GetPartShift(int32_t index) override { return index == 0 ? 128 : 0; }
};

class TPlEUC_KR : public TPlCustomEUCCharset {
public:
  std::string GetAliases() override { return "euc-kr,euc_kr,euckr,csEUCKR,51949"; }
  std::string GetCategory() override { return "Korean"; }
  std::string GetDescription() override { return "Korean (EUC)"; }
  std::string GetClassNameText() override { return "TPlEUC_KR"; }
  TPlCharsetClass GetPartClass(int32_t index) override;
  int32_t GetPartCount() override { return 2; }
  // Needed because the engine's own rule shifts parts 2 and up only, which would leave the pairs
  // of part 1 in the ASCII range.
  int32_t GetPartShift(int32_t index) override { return index == 1 ? 128 : 0; }
};

class TPlISO_2022_KR : public TPlCustomISO_2022Charset {
public:
  std::string GetAliases() override { return "iso-2022-kr,iso-2022_kr,iso_2022_kr,csISO2022KR,50225"; }
  std::string GetCategory() override { return "Korean"; }
  std::string GetDescription() override { return "Korean (ISO-2022-KR)"; }
  std::string GetClassNameText() override { return "TPlISO_2022_KR"; }
  TPlCharsetClass GetPartClass(int32_t index) override;
  int32_t GetPartCount() override { return 2; }
  std::string_view GetCharsetEscapeString(int32_t index) override {
    // Designation and shift are separate steps here, unlike in the ISO-2022-JP classes. ESC $ ) C
    // assigns KS X 1001 to group 1, and 0x0E then switches to that group. 0x0F returns to group 0,
    // whose part needs no escape.
    return index == 1 ? std::string_view("\x1B$)C") : std::string_view();
  }
  int32_t GetCharsetGroup(int32_t index) override { return index; }
  int32_t GetGroupCount() override { return 2; }
  std::string_view GetGroupShiftString(int32_t group) override {
    return group == 0 ? std::string_view("\x0F") : group == 1 ? std::string_view("\x0E") : std::string_view();
  }
};

}  // namespace ovik
