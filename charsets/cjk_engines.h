#pragma once
// The two engines of the East Asian multi-byte encodings: EUC (code sets
// G0-G3 told apart by the high bit and the single shifts 0x8E and 0x8F) and
// ISO 2022 (7-bit text whose character sets are designated and invoked by
// escape and shift sequences). Member charsets only configure them.
#include <cstdint>
#include <string>
#include <string_view>

#include "charsets/table_charset.h"

namespace ovik {

class TPlCustomEUCCharset : public TPlMixedCharset {
public:
  int32_t ConvertFromUCS(uint32_t c) override;
  int32_t ConvertToUCS(TElStream* stream, uint32_t& c) override;
  int32_t ConvertBufferToUCS(const uint8_t* bytes, int32_t length, bool isLastChunk,
                             uint32_t options, uint32_t& c) override;
  std::string GetClassNameText() override { return "TPlCustomEUCCharset"; }
  int32_t GetPartShift(int32_t index) override { return index >= 2 ? 128 : 0; }

  int32_t ConvertFromUCSByPart(int32_t part, uint32_t c);
  int32_t ConvertToUCSByPart(int32_t part, TElStream* stream, uint32_t& c);
  int32_t ConvertBufferToUCSByPart(int32_t part, const uint8_t* bytes, int32_t length, bool isLastChunk,
                                   uint32_t options, uint32_t& c);
};

class TPlCustomISO_2022Charset : public TPlMixedCharset {
public:
  static constexpr int32_t MaxGroups = 16;

  void Reset() override;
  int32_t WriteLineBegin() override;
  int32_t WriteLineEnd() override;
  void Initialize(int32_t mode) override;
  int32_t ConvertFromUCS(uint32_t c) override;
  int32_t ConvertToUCS(TElStream* stream, uint32_t& c) override;
  int32_t ConvertBufferToUCS(const uint8_t* bytes, int32_t length, bool isLastChunk,
                             uint32_t options, uint32_t& c) override;
  std::string GetClassNameText() override { return "TPlCustomISO_2022Charset"; }

  virtual std::string_view GetCharsetEscapeString(int32_t index) { return {}; }
  virtual int32_t GetCharsetGroup(int32_t index) { AbstractError("GetCharsetGroup"); }
  virtual int32_t GetGroupCount() { return 0; }
  virtual std::string_view GetGroupShiftString(int32_t group) { AbstractError("GetGroupShiftString"); }
  virtual std::string_view GetGroupSingleShiftString(int32_t group) { return {}; }

protected:
  void ResetDesignations();
  int32_t IndexOf(const TPlCharset* part) const;
  int32_t GroupOf(int32_t index);
  int32_t WriteString(std::string_view s);
  // Writes c through one part, with the designation and shift it needs; -1
  // with nothing written or changed when the part cannot, or, if exact is
  // asked, writes a look-alike only.
  int32_t WriteThrough(TPlCharset* part, int32_t index, int32_t g, uint32_t c, bool exact);
  // A control sequence at the head of the input: its length, or 0.
  template <class MatchFn>
  int32_t ReadControl(MatchFn match);
  // Whether the bytes are the first part of a control sequence, cut short.
  bool BeginsControl(const uint8_t* bytes, int32_t length);

  TPlCharset* FCurrentCharset = nullptr;
  int32_t FCurrentIndex = -1;
  int32_t FCurrentGroup = 0;
  TPlCharset* FDesignations[MaxGroups] = {};
  int32_t FGroupCount = 0;
  TPlCharset* FNextCharset = nullptr;
};

}  // namespace ovik
