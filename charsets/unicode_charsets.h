#pragma once
// The Unicode charsets: UTF-32 and UTF-16 in both byte orders, UTF-8, UTF-7
// and the IMAP form of UTF-7.
#include "charsets/charset.h"

namespace ovik {

class TPlCustomUTF : public TPlCharset {
public:
  void Reset() override;
  std::string GetCategory() override { return "Unicode"; }
  std::string GetClassNameText() override { return "TPlCustomUTF"; }
  bool GetSwapped() const noexcept { return FSwapped; }

protected:
  bool FSwapped = false;
  // A byte-order mark is a signature only before the first character; after
  // it, U+FEFF and U+FFFE are characters of the text.
  bool FAtStart = true;
};

class TPlUTF32 : public TPlCustomUTF {
public:
  std::string GetAliases() override { return "utf-32,utf-32LE,utf32"; }
  std::string GetDescription() override { return "Unicode (UTF-32)"; }
  std::string GetClassNameText() override { return "TPlUTF32"; }
  int32_t WriteFileHeader() override;
  int32_t ConvertFromUCS(uint32_t c) override;
  int32_t ConvertToUCS(TElStream* stream, uint32_t& c) override;
  int32_t ConvertBufferToUCS(const uint8_t* bytes, int32_t length, bool isLastChunk,
                             uint32_t options, uint32_t& c) override;
  int32_t DecodeBlock(const uint8_t* bytes, int32_t length, uint32_t* dest, int32_t room,
                      int32_t& consumed) override;
  int32_t EncodeBlock(const uint32_t* chars, int32_t count) override;
  virtual void WriteUnit(uint32_t value);

protected:
  bool FBigEndianUnits = false;  // how WriteUnit lays out what it writes
};

class TPlUTF32BE : public TPlUTF32 {
public:
  std::string GetAliases() override { return "utf-32BE,utf32BE"; }
  std::string GetDescription() override { return "Unicode (UTF-32 Big Endian)"; }
  std::string GetClassNameText() override { return "TPlUTF32BE"; }
  TPlUTF32BE() { FBigEndianUnits = true; }
  void Initialize(int32_t mode) override { FSwapped = true; }
  void Reset() override;
  void WriteUnit(uint32_t value) override;
};

class TPlUTF16 : public TPlCustomUTF {
public:
  std::string GetAliases() override { return "utf-16,,utf-16LE,unicode,iso-10646-utf-16,utf16,1200"; }
  std::string GetDescription() override { return "Unicode (UTF-16)"; }
  std::string GetClassNameText() override { return "TPlUTF16"; }
  int32_t WriteFileHeader() override;
  int32_t ConvertFromUCS(uint32_t c) override;
  int32_t ConvertToUCS(TElStream* stream, uint32_t& c) override;
  int32_t ConvertBufferToUCS(const uint8_t* bytes, int32_t length, bool isLastChunk,
                             uint32_t options, uint32_t& c) override;
  int32_t DecodeBlock(const uint8_t* bytes, int32_t length, uint32_t* dest, int32_t room,
                      int32_t& consumed) override;
  int32_t EncodeBlock(const uint32_t* chars, int32_t count) override;
  virtual void WriteUnit(uint16_t value);
  // Classifies one UTF-16 unit (not bytes): byte-order marks give U+FFFF and
  // set the order; a high surrogate alone gives U+FFFD and 0.
  int32_t DecodeUnit(uint16_t unit, uint32_t& c);

protected:
  bool FBigEndianUnits = false;  // how WriteUnit lays out what it writes
};

class TPlUTF16BE : public TPlUTF16 {
public:
  std::string GetAliases() override { return "utf-16BE,unicodeFFFE,1201"; }
  std::string GetDescription() override { return "Unicode (UTF-16 Big Endian)"; }
  std::string GetClassNameText() override { return "TPlUTF16BE"; }
  TPlUTF16BE() { FBigEndianUnits = true; }
  void Initialize(int32_t mode) override { FSwapped = true; }
  void Reset() override;
  void WriteUnit(uint16_t value) override;
};

// UTF-8 decoding is strict: overlong forms, surrogates, values above
// U+10FFFF, stray continuation bytes and lead bytes without their
// continuation bytes do not decode (0 bytes, U+FFFD), so that a converter
// writes its default character and an XML reader can refuse the document.
class TPlUTF8 : public TPlCharset {
public:
  std::string GetAliases() override {
    return "utf-8,iso-10646-utf-8,utf8,unicode-1-1-utf-8,unicode-2-0-utf-8,x-unicode-2-0-utf-8,65001";
  }
  std::string GetCategory() override { return "Unicode"; }
  std::string GetDescription() override { return "Unicode (UTF-8)"; }
  std::string GetClassNameText() override { return "TPlUTF8"; }
  int32_t WriteFileHeader() override;
  int32_t ConvertFromUCS(uint32_t c) override;
  int32_t ConvertToUCS(TElStream* stream, uint32_t& c) override;
  int32_t ConvertBufferToUCS(const uint8_t* bytes, int32_t length, bool isLastChunk,
                             uint32_t options, uint32_t& c) override;
  int32_t DecodeBlock(const uint8_t* bytes, int32_t length, uint32_t* dest, int32_t room,
                      int32_t& consumed) override;
  int32_t EncodeBlock(const uint32_t* chars, int32_t count) override;
  void Reset() override;

private:
  bool FAtStart = true;  // a byte-order mark here is a signature, later a character
};

// Strict decoding of one UTF-8 character at the start of a block: the number
// of bytes (1..4) with the code point, 0 when the block does not start with a
// complete well-formed character. `incomplete` tells a valid prefix cut short
// by the end of the block from a malformed sequence.
int32_t DecodeUtf8Char(const uint8_t* bytes, int32_t length, uint32_t& c, bool& incomplete) noexcept;

class TPlCustomUTF7 : public TPlCharset {
public:
  std::string GetCategory() override { return "Unicode"; }
  std::string GetDescription() override { return "Unicode (UTF-7)"; }
  std::string GetClassNameText() override { return "TPlCustomUTF7"; }
  void Initialize(int32_t mode) override;
  int32_t WriteLineEnd() override { return FinishRun(); }
  int32_t ConvertFromUCS(uint32_t c) override;
  int32_t ConvertToUCS(TElStream* stream, uint32_t& c) override;
  int32_t ConvertBufferToUCS(const uint8_t* bytes, int32_t length, bool isLastChunk,
                             uint32_t options, uint32_t& c) override;
  virtual bool IsDirectChar(uint8_t b);
  virtual int32_t DecodeBase64Char(uint8_t b);
  virtual uint8_t EncodeBase64Char(int32_t v);
  int32_t FinishRun();

protected:
  virtual void SetParameters() {}
  int32_t PutUnit(uint16_t unit);

  uint8_t FRunState = 0;  // 0 plain, 1 inside a Base64 run, 2 just after the shift character
  uint32_t FBits = 0;
  int32_t FBitCount = 0;
  uint8_t FShiftChar = '+';
  uint8_t FEndChar = '-';
};

class TPlUTF7 : public TPlCustomUTF7 {
public:
  std::string GetAliases() override {
    return "utf-7,unicode-1-1-utf-7,csUnicode11,csUnicode11UTF7,UTF7,x-unicode-2-0-utf-7,65000";
  }
  std::string GetClassNameText() override { return "TPlUTF7"; }
  bool IsDirectChar(uint8_t b) override;
  int32_t DecodeBase64Char(uint8_t b) override;
  uint8_t EncodeBase64Char(int32_t v) override;

protected:
  void SetParameters() override {
    FShiftChar = '+';
    FEndChar = '-';
  }
};

class TPlUTF7_IMAP : public TPlCustomUTF7 {
public:
  std::string GetAliases() override { return "imap4-utf-7,x-imap4-modified-utf7,elmo-imap4-use-modified-utf7"; }
  std::string GetClassNameText() override { return "TPlUTF7_IMAP"; }
  bool IsDirectChar(uint8_t b) override;
  int32_t DecodeBase64Char(uint8_t b) override;
  uint8_t EncodeBase64Char(int32_t v) override;

protected:
  void SetParameters() override {
    FShiftChar = '&';
    FEndChar = '-';
  }
};

}  // namespace ovik
