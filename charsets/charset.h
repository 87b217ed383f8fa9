#pragma once
// The character-set framework: one charset converts characters between
// bytes and 32-bit code points through a conversion buffer, one at a time or
// in runs (the block forms); charset classes
// register in a process-wide registry and are made by any of their names;
// TPlConverter converts byte strings and streams between two named charsets.
//
// Code points travel as 32-bit values. A decoder answers 0 bytes with U+FFFD
// when the bytes at hand do not decode, and U+FFFF with bytes consumed when
// they produce no character (a byte-order mark, a shift sequence). An encoder
// answers -1 when it cannot encode (and then writes nothing).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "rtl/exceptions.h"
#include "rtl/streams.h"
#include "charsets/conv_buffer.h"

namespace ovik {

// Errors of the character-set area.
OVIK_DECLARE_EXCEPTION(EElCharsetError, ERozozuRazivuzeError);
// A conversion failure when the converter is asked to raise (message only).
OVIK_DECLARE_EXCEPTION(EPlConvError, Exception);

constexpr uint32_t UCS_REPLACEMENT = 0xFFFD;  // bytes do not decode (with 0 bytes consumed)
// Bytes consumed, no character (a signature, a shift, an escape sequence).
// Not a code point: U+FFFF in text is a character like any other.
constexpr uint32_t UCS_NOCHAR = 0xFFFFFFFF;
// Bytes consumed that stand for no character (an unassigned GB 18030
// four-byte code, a lone surrogate): one replacement is written for them.
// U+FFFD decoded from its own bytes is a character like any other.
constexpr uint32_t UCS_INVALID = 0xFFFFFFFE;

// One byte sequence that stands for several code points (a letter and a
// combining mark in Big5-HKSCS) decodes to a value from UCS_SEQUENCE up,
// never a code point; an encoder that writes such sequences
// (HasCharSequences) takes the same value for the pair.
constexpr uint32_t UCS_SEQUENCE = 0xFFFFFF00;
constexpr int32_t kMaxSequenceChars = 2;
bool IsUCSSequence(uint32_t c) noexcept;
// The code points of a sequence value (at most kMaxSequenceChars); how many.
int32_t UCSSequenceChars(uint32_t c, uint32_t* out) noexcept;
// The sequence value of a pair of code points; 0 when they form none.
uint32_t UCSSequenceOf(uint32_t first, uint32_t second) noexcept;
// Whether a code point is the first of some sequence.
bool BeginsUCSSequence(uint32_t c) noexcept;

// Option bit of ConvertBufferToUCS: UTF-8 reports a byte-order mark as UCS_NOCHAR.
constexpr uint32_t pcbBOMAsNoChar = 1;

class IPlCharset {
public:
  virtual ~IPlCharset() = default;
  virtual void SetBuffer(IPlConvBufferPtr buffer) = 0;
  virtual std::string GetAliases() = 0;
  virtual uint32_t GetDefaultChar() = 0;
  virtual void Reset() = 0;
  virtual int32_t WriteDefaultChar() = 0;
  virtual int32_t WriteFileHeader() = 0;
  virtual int32_t WriteLineBegin() = 0;
  virtual int32_t WriteLineEnd() = 0;
  virtual int32_t WriteRawBytes(ByteSpan bytes) = 0;
  virtual bool CanConvert(uint32_t c) = 0;
  virtual int32_t ConvertFromUCS(uint32_t c) = 0;
  virtual int32_t ConvertToUCS(TElStream* stream, uint32_t& c) = 0;
  virtual int32_t ConvertBufferToUCS(const uint8_t* bytes, int32_t length, bool isLastChunk,
                                     uint32_t options, uint32_t& c) = 0;
  virtual int32_t ConvertBufferToUTF16(const uint8_t* bytes, int32_t length, bool isLastChunk,
                                       uint32_t options, char16_t* dest, int32_t& room) = 0;
  virtual std::string GetCategory() = 0;
  virtual std::string GetDescription() = 0;
  virtual std::string GetName() = 0;

  // Block forms for runs of characters; the per-character operations above
  // stay the reference and take every case a block form leaves to them.
  // DecodeBlock decodes whole characters from the front of the bytes into at
  // most `room` code points, each as ConvertToUCS would give it, and answers
  // how many, with the bytes they took in `consumed`. It stops before bytes
  // that ConvertToUCS would not simply turn into one code point (bytes that
  // do not decode or end too soon, byte-order marks, shift sequences) and
  // changes no state of the charset, so that the same bytes decode the same
  // way again. EncodeBlock writes code points into the buffer as
  // ConvertFromUCS would and answers how many it took; it stops before one it
  // does not write on its own. A charset without block forms answers 0.
  virtual int32_t DecodeBlock(const uint8_t* bytes, int32_t length, uint32_t* dest, int32_t room,
                              int32_t& consumed) = 0;
  virtual int32_t EncodeBlock(const uint32_t* chars, int32_t count) = 0;
  // Whether ConvertFromUCS writes sequence values (UCS_SEQUENCE...).
  virtual bool HasCharSequences() { return false; }
};

using IPlCharsetPtr = std::shared_ptr<IPlCharset>;

class TPlCharset;

// A charset class: its virtual constructor. Classes are compared by address.
struct TPlCharsetClassRec {
  TPlCharset* (*Create)();
};
using TPlCharsetClass = const TPlCharsetClassRec*;

template <class T>
TPlCharsetClass PlCharsetClassOf() {
  static const TPlCharsetClassRec rec{[]() -> TPlCharset* { return new T(); }};
  return &rec;
}

// Initialize modes.
enum : int32_t {
  pcimConvert = 0,   // prepare for converting
  pcimPart = 1,      // prepare as a part of a mixed charset
  pcimNamesOnly = 2, // only names and descriptions will be asked
  pcimFreeOnly = 3   // attach tables only, to release them
};

class TPlCharset : public IPlCharset {
public:
  TPlCharset() = default;
  ~TPlCharset() override = default;

  void SetBuffer(IPlConvBufferPtr buffer) override { FBuffer = std::move(buffer); }
  std::string GetAliases() override { return std::string(); }
  uint32_t GetDefaultChar() override { return 63; }
  void Reset() override;
  virtual void FreeTables() {}
  int32_t WriteDefaultChar() override { return ConvertFromUCS(GetDefaultChar()); }
  int32_t WriteFileHeader() override { return 0; }
  int32_t WriteLineBegin() override { return 0; }
  int32_t WriteLineEnd() override { return 0; }
  virtual void Initialize(int32_t mode) {}
  bool CanConvert(uint32_t c) override { return true; }
  int32_t ConvertFromUCS(uint32_t c) override;
  int32_t ConvertToUCS(TElStream* stream, uint32_t& c) override;
  int32_t ConvertBufferToUCS(const uint8_t* bytes, int32_t length, bool isLastChunk,
                             uint32_t options, uint32_t& c) override;
  std::string GetCategory() override;
  std::string GetDescription() override { return std::string(); }
  std::string GetName() override;
  virtual std::string GetClassNameText() { return "TPlCharset"; }
  // A class that changes how single characters convert overrides these too.
  int32_t DecodeBlock(const uint8_t*, int32_t, uint32_t*, int32_t, int32_t& consumed) override {
    consumed = 0;
    return 0;
  }
  int32_t EncodeBlock(const uint32_t*, int32_t) override { return 0; }

  int32_t WriteRawBytes(ByteSpan bytes) final;
  int32_t ConvertBufferToUTF16(const uint8_t* bytes, int32_t length, bool isLastChunk,
                               uint32_t options, char16_t* dest, int32_t& room) final;

  int32_t GetShift() const noexcept { return FShift; }
  void SetShift(int32_t shift) noexcept { FShift = shift; }
  IPlConvBuffer* Buffer() const noexcept { return FBuffer.get(); }

protected:
  [[noreturn]] void AbstractError(const char* method);

  IPlConvBufferPtr FBuffer;
  int32_t FShift = 0;
};

// --- registry ----------------------------------------------------------------

using TPlCharsetCreateFunction = IPlCharsetPtr (*)(TPlCharsetClass);

struct TPlCharsetInfo {
  std::string Aliases;
  std::string Category;
  std::string Description;
  TPlCharsetClass CharsetClass = nullptr;
  std::string Name;
  TPlCharsetCreateFunction CreateFunction = nullptr;
};

using TPlCharsetEnumProc = std::function<void(const std::string& category,
                                              const std::string& description,
                                              const std::string& aliases,
                                              TPlCharsetClass charsetClass,
                                              TPlCharsetCreateFunction maker)>;

void RegisterCharset(TPlCharsetClass charsetClass);
void UnregisterCharset(TPlCharsetClass charsetClass);
void UnregisterAllCharsets();
void EnumCharsets(const TPlCharsetEnumProc& callback);
// Makes a ready instance of the class (Initialize for converting); none for none.
IPlCharsetPtr CreateCharsetInstance(TPlCharsetClass charsetClass);
// A new, prepared instance of the charset with this name or alias (any
// letter case); UTF-8 when no charset has it.
IPlCharsetPtr CreateCharset(std::string_view name);
// Whether some indexed charset answers to the name. Callers that must refuse
// unknown names (an XML encoding declaration) ask this before CreateCharset.
bool IsCharsetRegistered(std::string_view name);
// Canonical name of the charset with this alias; "iso-8859-1" when none.
std::string GetCharsetNameByAlias(std::string_view alias);
// Canonical name of the charset of the system's code page; "iso-8859-1" when none.
std::string GetSystemCharsetName();
// The number of the system's code page: taken from the locale's character
// set (LC_ALL, LC_CTYPE, LANG); 0 when it names no known code page.
uint32_t GetSystemCodePage();
// The indexed charsets in the order of registration.
std::vector<const TPlCharsetInfo*> GetCharsetInfos();

// The table lock: guards lazily built reverse tables of table charsets.
std::recursive_mutex& CharsetTableLock();

// --- converter -----------------------------------------------------------------

enum : uint8_t {
  pcoContinue = 1,
  pcoPassThrough = 2,
  pcoRaiseErrors = 4,
  pcoWriteHeader = 8,
  pcoLineBegin = 16,
  pcoLineEnd = 32
};

class TPlConverter {
public:
  TPlConverter();  // both sides: the system charset
  TPlConverter(std::string_view srcName, std::string_view dstName);
  TPlConverter(IPlCharsetPtr src, IPlCharsetPtr dst);
  TPlConverter(const TPlConverter&) = delete;
  TPlConverter& operator=(const TPlConverter&) = delete;

  void SetSrcCharset(std::string_view name);
  void SetDstCharset(std::string_view name);
  std::string GetSrcCharsetName() { return FSrcCharset->GetName(); }
  std::string GetDstCharsetName() { return FDstCharset->GetName(); }
  IPlCharset* GetSrcCharset() const noexcept { return FSrcCharset.get(); }
  IPlCharset* GetDstCharset() const noexcept { return FDstCharset.get(); }

  void Convert(ByteSpan source, ByteArray& destination, uint8_t options);
  ByteArray Convert(ByteSpan source, uint8_t options = 0) {
    ByteArray out;
    Convert(source, out, options);
    return out;
  }
  // maxChars 0 means no limit.
  void ConvertStream(TElStream* source, TElStream* destination, uint8_t options,
                     int32_t maxChars = 0);

private:
  void Attach();
  [[noreturn]] void RaiseDecoding();
  [[noreturn]] void RaiseEncoding();

  IPlCharsetPtr FSrcCharset;
  IPlCharsetPtr FDstCharset;
  std::shared_ptr<TPlConvBuffer> FSrcBuffer;
  std::shared_ptr<TPlConvBuffer> FDstBuffer;
  int32_t FLineState = 0;
};

// Convenience for callers with text: UTF-8 text to the named charset and back.
ByteArray ConvertFromUtf8(std::string_view text, std::string_view charsetName, uint8_t options = 0);
std::string ConvertToUtf8(ByteSpan bytes, std::string_view charsetName, uint8_t options = 0);

}  // namespace ovik
