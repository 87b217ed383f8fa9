#pragma once
// Text encodings by code page: the 33 character-set names of XML
// declarations, byte-order marks and byte/UTF-16 conversion for the text
// reader and writers.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "rtl/bytes.h"

namespace ovik {

class IPlCharset;

// One text encoding. The five standard instances (system ANSI, UTF-16 LE,
// UTF-16 BE, UTF-7, UTF-8) are shared; every other object belongs to whoever
// holds it.
class TEncoding {
public:
  enum TKind : uint8_t { ekUTF8, ekUTF16LE, ekUTF16BE, ekCharset };

  // EConvertError when no conversion for the code page exists.
  explicit TEncoding(uint32_t codePage, bool standard = false);
  ~TEncoding();
  TEncoding(const TEncoding&) = delete;
  TEncoding& operator=(const TEncoding&) = delete;

  uint32_t GetCodePage() const noexcept { return FCodePage; }
  bool IsStandard() const noexcept { return FStandard; }
  // One byte per character: characters the encoding lacks must be written
  // as references.
  bool IsSingleByte() const noexcept { return FSingleByte; }
  // UTF-8, UTF-16 and UTF-7 hold every character.
  bool IsUnicode() const noexcept { return FKind != ekCharset || FUnicodeCharset; }
  // The registered charset of an ekCharset encoding.
  const std::string& GetCharsetName() const noexcept { return FCharsetName; }
  ByteArray GetPreamble() const;
  // False when any byte run does not decode (out is then empty).
  bool Decode(ByteSpan bytes, std::u16string& out) const;
  // Characters the encoding lacks become its default character.
  ByteArray Encode(std::u16string_view text) const;
  // The platform's display name ("Unicode (UTF-8)").
  std::string GetDisplayName() const;
  std::shared_ptr<TEncoding> Clone() const;

private:
  uint32_t FCodePage;
  bool FStandard;
  bool FSingleByte = false;
  bool FUnicodeCharset = false;
  TKind FKind = ekCharset;
  std::string FCharsetName;
};

using TEncodingPtr = std::shared_ptr<TEncoding>;

struct TEncodingInfo {
  uint16_t CodePage;
  const char* CPAlias;
};
constexpr int kEncodingTableSize = 33;
extern const TEncodingInfo kEncodingTable[kEncodingTableSize];

// 0 gives the system ANSI encoding; 1200, 1201, 65000 and 65001 the shared
// standard instances; any other number a new object.
TEncodingPtr EncodingOfCodePage(uint32_t codePage);
// Table lookup, ASCII case-insensitive, no trimming; 0 when not listed.
uint32_t CodePageOfName(std::string_view name);
// False (and no encoding) for a name not in the table or a code page the
// platform cannot convert.
bool EncodingOfName(std::string_view name, TEncodingPtr& outEncoding);
std::string NameOfCodePage(uint32_t codePage);
// As NameOfCodePage, but the decimal code page when it is not listed.
std::string EncodingName(const TEncoding& encoding);
TEncodingPtr NativeStringEncoding();
TEncodingPtr SystemAnsiEncoding();
TEncodingPtr UTF8Encoding();
// Byte-order mark at the start of the buffer: UTF-8, UTF-16 LE, UTF-16 BE.
// Returns the mark's length (0 and the default when none).
int32_t DetectBOM(ByteSpan buffer, TEncodingPtr& outEncoding, const TEncodingPtr& defaultEncoding);
ByteArray EncodingBOM(const TEncoding& encoding);
// Standard instances are shared; any other encoding is copied.
TEncodingPtr CloneEncoding(const TEncodingPtr& encoding);
// Empty input gives true; otherwise true only when some text came out.
bool DecodeBytes(const TEncoding& encoding, ByteSpan bytes, std::u16string& outText);
void EncodeString(const TEncoding& encoding, std::u16string_view text, ByteArray& outBytes);

}  // namespace ovik
