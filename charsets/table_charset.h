#pragma once
// Table-driven charsets (single- and multi-byte encodings described by a
// static conversion table), mixed charsets made of parts tried in order,
// converting charsets that express an encoding as a byte-pair transform of
// another, and the two table charsets of the framework: US-ASCII and
// ISO-8859-1.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "charsets/charset.h"

namespace ovik {

struct TPlConversionSubTable {
  const uint16_t* ToUCS;      // per byte First..Last: code point, 0xFFFD, or sub-table index of a lead byte
  const uint8_t* ToUCSHigh;   // bits 16..23 of the code points, or null
  const uint8_t* LeadBytes;   // 256-bit set of lead bytes (32 bytes), or null
  uint8_t First;
  uint8_t Last;
  uint8_t ParentTable;
  uint8_t ParentByte;

  bool IsLeadByte(uint32_t v) const noexcept {
    return LeadBytes != nullptr && v < 256 && (LeadBytes[v >> 3] >> (v & 7)) & 1;
  }
  uint32_t CodePoint(uint32_t v) const noexcept {
    uint32_t i = v - First;
    return uint32_t(ToUCS[i]) | (ToUCSHigh ? uint32_t(ToUCSHigh[i]) << 16 : 0);
  }
};

// One static record per table charset. The reverse table is built on first
// use and shared by every instance of the class.
struct TPlConversionTable {
  int32_t DirectMax;
  int32_t TableCount;
  const TPlConversionSubTable* Tables;
  std::atomic<int32_t> FromUCSSize;
  std::atomic<uint8_t*> FromUCS;
};

class TPlTableCharset : public TPlCharset {
public:
  void Initialize(int32_t mode) override;
  void FreeTables() override;
  bool CanConvert(uint32_t c) override;
  int32_t ConvertFromUCS(uint32_t c) override;
  int32_t ConvertToUCS(TElStream* stream, uint32_t& c) override;
  int32_t ConvertBufferToUCS(const uint8_t* bytes, int32_t length, bool isLastChunk,
                             uint32_t options, uint32_t& c) override;
  int32_t DecodeBlock(const uint8_t* bytes, int32_t length, uint32_t* dest, int32_t room,
                      int32_t& consumed) override;
  int32_t EncodeBlock(const uint32_t* chars, int32_t count) override;
  std::string GetClassNameText() override { return "TPlTableCharset"; }
  // Extra reverse entries: 3 bytes each, code point high byte, low byte, then the byte.
  virtual const std::string& GetAdditionalFromUCS();
  virtual TPlConversionTable* GetConversionTable() { return nullptr; }

  TPlConversionTable* GetTable() const noexcept { return FTable; }

protected:
  void BuildFromUCS();
  void BuildDecodeMap();

  TPlConversionTable* FTable = nullptr;
  // What each first byte decodes to on its own (for the shift it was made
  // with), or that it leads a longer sequence or does not decode.
  std::unique_ptr<uint32_t[]> FDecodeMap;
  int32_t FDecodeMapShift = 0;
};

class TPlASCII : public TPlTableCharset {
public:
  std::string GetAliases() override {
    return "us-ascii,ansi_x3.4-1968,ANSI_X3.4-1986,ISO_646.irv:1991,ASCII,ISO646-US,us,IBM367,cp367,csASCII,iso-ir-6,20127";
  }
  std::string GetCategory() override { return "United States"; }
  std::string GetDescription() override { return "US-ASCII (7 bit)"; }
  std::string GetClassNameText() override { return "TPlASCII"; }
  const std::string& GetAdditionalFromUCS() override;
  TPlConversionTable* GetConversionTable() override;
};

class TPlISO_8859_1 : public TPlASCII {
public:
  std::string GetAliases() override {
    return "iso-8859-1,CP819,IBM819,iso_8859-1,iso_8859-1:1987,iso8859-1,iso-ir-100,latin1,l1,csISOLatin1,x-ansi,28591";
  }
  std::string GetCategory() override { return "Western European"; }
  std::string GetDescription() override { return "Western European (ISO-8859-1)"; }
  std::string GetClassNameText() override { return "TPlISO_8859_1"; }
  TPlConversionTable* GetConversionTable() override;
};

// The transliterations that charsets derived from TPlASCII use for code
// points their own table lacks: Latin letters with marks fold to the plain
// letter. Pairs of (code point, ASCII byte), in the order they are applied.
struct TPlTransliteration {
  uint16_t CodePoint;
  uint8_t Byte;
};
extern const TPlTransliteration kAsciiTransliterations[];
extern const int32_t kAsciiTransliterationCount;

class TPlMixedCharset : public TPlCharset {
public:
  static constexpr int32_t MaxParts = 16;
  void Initialize(int32_t mode) override;
  void SetBuffer(IPlConvBufferPtr buffer) override;
  bool CanConvert(uint32_t c) override;
  int32_t ConvertFromUCS(uint32_t c) override;
  int32_t ConvertToUCS(TElStream* stream, uint32_t& c) override;
  int32_t ConvertBufferToUCS(const uint8_t* bytes, int32_t length, bool isLastChunk,
                             uint32_t options, uint32_t& c) override;
  int32_t DecodeBlock(const uint8_t* bytes, int32_t length, uint32_t* dest, int32_t room,
                      int32_t& consumed) override;
  int32_t EncodeBlock(const uint32_t* chars, int32_t count) override;
  std::string GetClassNameText() override { return "TPlMixedCharset"; }
  // True where a character decodes the same from a buffer as from a stream,
  // no state lives between characters and the charset's own buffer decoding,
  // if any, differs from its parts' only for a lone byte at a chunk's end,
  // so that runs may go in blocks.
  virtual bool HasBlockForms() { return false; }
  virtual TPlCharsetClass GetPartClass(int32_t index) { return nullptr; }
  virtual int32_t GetPartCount() { return 0; }
  virtual int32_t GetPartShift(int32_t index) { return 0; }
  // The part tried n-th when encoding (the decoding order by default): a
  // charset whose parts read the same character from several byte forms
  // writes the form its peers write.
  virtual int32_t GetEncodingPart(int32_t n) { return n; }

  int32_t PartCount() const noexcept { return FPartCount; }
  TPlCharset* Part(int32_t i) const noexcept { return FParts[size_t(i)].get(); }

protected:
  int32_t FPartCount = 0;
  std::unique_ptr<TPlCharset> FParts[MaxParts];
  // Bit i: part i is US-ASCII or derived from it, found once here rather
  // than with a cast for every character.
  uint32_t FAsciiParts = 0;
  // The first part when it is a table charset (its own block form takes the
  // runs it decodes), and whether it writes code points below 0x80 as is.
  TPlTableCharset* FFirstTable = nullptr;
  bool FAsciiDirect = false;
};

class TPlConvertingCharset : public TPlCharset {
public:
  void Initialize(int32_t mode) override;
  void SetBuffer(IPlConvBufferPtr buffer) override;
  bool CanConvert(uint32_t c) override;
  int32_t ConvertFromUCS(uint32_t c) override;
  int32_t ConvertToUCS(TElStream* stream, uint32_t& c) override;
  int32_t ConvertBufferToUCS(const uint8_t* bytes, int32_t length, bool isLastChunk,
                             uint32_t options, uint32_t& c) override;
  std::string GetClassNameText() override { return "TPlConvertingCharset"; }
  // Base charset's two-byte code to this charset's, and back; a byte below 0
  // means the pair has no counterpart.
  virtual void ConvertFrom(int32_t& first, int32_t& second);
  virtual void ConvertTo(int32_t& first, int32_t& second);
  virtual TPlCharsetClass GetBaseCharsetClass();

protected:
  std::unique_ptr<TPlCharset> FBase;
};

}  // namespace ovik
