#pragma once
// The text reader: bytes from a file, stream, buffer or text decoded block
// by block into UTF-16 characters, with line and column counting, one
// character of push-back, and parse errors that carry a stub of the source.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "rtl/exceptions.h"
#include "rtl/streams.h"
#include "xmldoc/text/encoding.h"

namespace ovik {

enum TOTextReaderErrorHandling : uint8_t { ehSilent, ehRaiseAndEat, ehRaise };

class TOTextParseError;

// Base of every raised parse error: the reason, a CR LF pair twice, and
// the position report.
class EOTextReaderException : public Exception {
public:
  EOTextReaderException(const TOTextParseError& error, const std::string& reason);
  const char* ClassName() const noexcept override { return "EOTextReaderException"; }
  const std::string& GetURL() const noexcept { return FURL; }
  const std::string& GetReason() const noexcept { return FReason; }
  int64_t GetFilePos() const noexcept { return FFilePos; }
  int64_t GetLinePos() const noexcept { return FLinePos; }
  int64_t GetLine() const noexcept { return FLine; }
  const std::string& GetSrcText() const noexcept { return FSrcText; }
  int32_t GetSrcTextPos() const noexcept { return FSrcTextPos; }
  int32_t ErrorCode() const noexcept { return GetCode(); }
  std::string GetFormattedErrorText() const;

private:
  std::string FURL, FReason, FSrcText;
  int64_t FFilePos = 0, FLinePos = 0, FLine = 0;
  int32_t FSrcTextPos = 0;
};

#define OVIK_DECLARE_TEXT_READER_EXCEPTION(Name, Parent)              \
  class Name : public Parent {                                        \
  public:                                                             \
    using Parent::Parent;                                             \
    const char* ClassName() const noexcept override { return #Name; } \
  }

OVIK_DECLARE_TEXT_READER_EXCEPTION(EOTextReaderInvalidCharacter, EOTextReaderException);
// Misuse of the reader and of the writers (no position data).
OVIK_DECLARE_EXCEPTION(EOTextReader, Exception);
OVIK_DECLARE_EXCEPTION(EOTextWriter, Exception);

class TOTextReader;

// A recorded parse error. Each concrete class raises its own exception class
// with its own error code.
class TOTextParseError {
public:
  virtual ~TOTextParseError() = default;
  // Throws the exception of this error's class, built from this error.
  [[noreturn]] virtual void RaiseException() const = 0;
  virtual int32_t GetErrorCode() const noexcept = 0;
  // RaiseException inside a handler that swallows the reader family.
  void RaiseAndEatException() const;

  const std::string& GetURL() const noexcept { return FURL; }
  const std::string& GetReason() const noexcept { return FReason; }
  const std::string& GetSrcText() const noexcept { return FSrcText; }
  int32_t GetSrcTextPos() const noexcept { return FSrcTextPos; }
  int64_t GetLine() const noexcept { return FLine; }
  int64_t GetLinePos() const noexcept { return FLinePos; }
  int64_t GetFilePos() const noexcept { return FFilePos; }

private:
  friend class TOTextReader;
  std::string FURL, FReason, FSrcText;
  int32_t FSrcTextPos = 0;
  int64_t FLine = 0, FLinePos = 0, FFilePos = 0;
};

using IOTextParseError = std::shared_ptr<const TOTextParseError>;

// A parse-error class: raises E with the given error code.
template <class E, int32_t Code>
class TOTextParseErrorOf : public TOTextParseError {
public:
  [[noreturn]] void RaiseException() const override { throw E(*this, GetReason()); }
  int32_t GetErrorCode() const noexcept override { return Code; }
};

using TOTextParseErrorInvalidCharacter = TOTextParseErrorOf<EOTextReaderInvalidCharacter, 0>;

// What the reader's RaiseException takes as the error class.
using TOTextParseErrorClass = std::shared_ptr<TOTextParseError> (*)();
template <class T>
std::shared_ptr<TOTextParseError> MakeParseError() {
  return std::make_shared<T>();
}

class TOBufferedReadStream;

class TOTextReader {
public:
  explicit TOTextReader(int32_t bufferSize = 16384);
  TOTextReader(TElStream* stream, const TEncodingPtr& defaultEncoding, int32_t bufferSize = 16384);
  virtual ~TOTextReader();
  TOTextReader(const TOTextReader&) = delete;
  TOTextReader& operator=(const TOTextReader&) = delete;

  virtual void SetBufferSize(int32_t size) { FBufferSize = size < 16 ? 16 : size; }
  virtual void AttachStream(TElStream* stream, bool ownsStream, const TEncodingPtr& defaultEncoding);

  void InitFile(const std::string& fileName, const TEncodingPtr& defaultEncoding = nullptr);
  // Memory and file streams are read directly; any other stream through a
  // buffer that can go back to where reading began.
  void InitStream(TElStream* stream, const TEncodingPtr& defaultEncoding = nullptr);
  void InitString(std::string_view utf8);       // read as UTF-16 LE
  void InitString_UTF8(std::string_view utf8);  // read as UTF-8
  void InitBuffer(ByteSpan buffer, const TEncodingPtr& defaultEncoding = nullptr);
  void ReleaseDocument();

  bool ReadNextChar(char16_t& outChar) {
    // A character of the decoded block, with nothing given back and no
    // sequence ahead that does not decode, is read here; the rest out of line.
    if (FReadFromUndo || FEOF || FInvalidAt >= 0 || size_t(FTempStringPosition) >= FTempString.size())
      return ReadNextCharSlow(outChar);
    TakeChar(outChar);
    return true;
  }
  // Appends the characters up to the first that aStop accepts, as far as
  // the decoded block reaches, as that many ReadNextChar calls would read
  // them; aStop must accept CR and LF. The number appended.
  // aSkip, when given, returns how many characters at its start aStop would
  // pass over (at most; it may stop early), read a block at a time.
  template <class TStop>
  size_t ReadRun(std::u16string& ioOut, TStop aStop) {
    return ReadRun(ioOut, aStop, [](const char16_t*, size_t) { return size_t(0); });
  }
  template <class TStop, class TSkip>
  size_t ReadRun(std::u16string& ioOut, TStop aStop, TSkip aSkip) {
    if (FReadFromUndo || FEOF) return 0;
    size_t end = FTempString.size();
    if (FInvalidAt >= 0 && !FInLoadStringFromStream) end = std::min(end, size_t(FInvalidAt));
    const size_t start = size_t(FTempStringPosition);
    const char16_t* p = FTempString.data();
    size_t i = start;
    for (;;) {
      i += aSkip(p + i, end - i);
      if (i == end || aStop(p[i])) break;
      ++i;
    }
    const size_t n = i - start;
    if (n == 0) return 0;
    ioOut.append(FTempString, start, n);
    FPreviousChar = p[i - 1];
    FTempStringPosition = int32_t(i);
    FLinePosition += int64_t(n);
    FFilePosition += int64_t(n);
    return n;
  }
  std::u16string ReadString(int32_t maxChars, bool breakAtNewLine, bool moveCaretAfterNewLine);
  std::u16string ReadString(bool breakAtNewLine, bool moveCaretAfterNewLine) {
    return ReadString(2147483647, breakAtNewLine, moveCaretAfterNewLine);
  }
  std::u16string ReadLineBreak();
  std::u16string ReadPreviousString(int32_t maxChars, bool breakAtNewLine);
  void UndoRead();
  // Line, column and character counters back to the start of the source.
  void ResetPosition() noexcept;
  void BlockFlushTempBuffer();
  void UnblockFlushTempBuffer();

  // Record an error of the class at the current position and apply the
  // error-handling mode. The formatted form keeps an error already recorded.
  void RaiseException(TOTextParseErrorClass errorClass, const std::string& reason);
  void RaiseExceptionFmt(TOTextParseErrorClass errorClass, const std::string& reason,
                         std::initializer_list<std::string> args);

  const std::string& GetURL() const noexcept { return FURL; }
  void SetURL(std::string url) { FURL = std::move(url); }
  const TEncodingPtr& GetEncoding() const noexcept { return FEncoding; }
  // A new encoding reads the source again from its start (before any mark).
  void SetEncoding(const TEncodingPtr& encoding);
  bool GetOwnsEncoding() const noexcept { return FEncoding && !FEncoding->IsStandard(); }
  bool GetBOMFound() const noexcept { return FBOMFound; }
  bool Eof() const noexcept { return FEOF; }
  bool GetAllowASCIIFallback() const noexcept { return FAllowASCIIFallback; }
  void SetAllowASCIIFallback(bool v) noexcept { FAllowASCIIFallback = v; }
  // A block was read as 7-bit ASCII because it did not decode: the reason
  // the block could not be read is kept for the caller to report.
  bool GetASCIIFallbackUsed() const noexcept { return !FFallbackReason.empty(); }
  const std::string& GetASCIIFallbackReason() const noexcept { return FFallbackReason; }
  // Raises the reason the fall-back was used at the line and column of the
  // first byte that did not decode.
  void RaiseASCIIFallbackError(TOTextParseErrorClass errorClass);
  bool GetIgnoreInvalidCharacters() const noexcept { return FIgnoreInvalidCharacters; }
  void SetIgnoreInvalidCharacters(bool v) noexcept { FIgnoreInvalidCharacters = v; }
  int64_t GetApproxStreamPosition() const noexcept {
    return FStreamPosition + FTempStringPosition - FStreamStartPosition;
  }
  int64_t GetFilePosition() const noexcept { return FFilePosition; }
  int64_t GetLinePosition() const noexcept { return FLinePosition; }
  int64_t GetLine() const noexcept { return FLine; }
  int32_t GetTempStringPosition() const noexcept { return FTempStringPosition - (FReadFromUndo ? 1 : 0); }
  int64_t GetStreamPosition() const noexcept { return FStreamPosition; }
  int64_t GetStreamSize() const noexcept { return FStreamSize; }
  const IOTextParseError& GetParseError() const noexcept { return FParseError; }
  TOTextReaderErrorHandling GetErrorHandling() const noexcept { return FErrorHandling; }
  void SetErrorHandling(TOTextReaderErrorHandling v) noexcept { FErrorHandling = v; }

private:
  void LoadNextBlock();
  int32_t ReadSourceBytes(uint8_t* dest, int32_t count);
  void ReportInvalidUTF8(const ByteArray& block);
  void CheckSurrogates(const ByteArray& block);
  // Text up to the bad sequence is delivered first, so that the error
  // carries the position of the sequence itself.
  void DeferInvalid(size_t goodChars, const uint8_t* bad, size_t badLength, std::string reason);
  void RaiseDeferredInvalid();
  // Raises with line and column set for the error, and restores them.
  void RaiseAt(int64_t line, int64_t linePosition, TOTextParseErrorClass errorClass, const std::string& reason);
  // Line and column (in UTF-16 code units, from 1) of the byte at index of
  // a UTF-8 block whose first byte is where reading stands.
  void PositionInBlock(const ByteArray& block, size_t index, int64_t& line, int64_t& linePosition) const;
  void ResetBlock();

  std::string FURL;
  bool ReadNextCharSlow(char16_t& outChar);
  // The next character of the block, counting lines and columns.
  void TakeChar(char16_t& outChar) noexcept {
    const char16_t c = FTempString[size_t(FTempStringPosition)];
    if (c == u'\n') {
      if (FPreviousChar != u'\r') ++FLine;
      FLinePosition = 0;
    } else if (c == u'\r') {
      ++FLine;
      FLinePosition = 0;
    } else {
      ++FLinePosition;
    }
    FPreviousChar = c;
    ++FTempStringPosition;
    ++FFilePosition;
    outChar = c;
  }
  std::u16string FTempString;
  ByteArray FBlock;  // the raw bytes of the block, kept for the next one
  int32_t FTempStringPosition = 0;  // characters of the block delivered
  int32_t FBufferSize;
  TElStream* FStream = nullptr;
  std::unique_ptr<TElStream> FOwnedStream;
  int64_t FStreamSize = 0, FStreamPosition = 0, FStreamStartPosition = 0;
  int64_t FFilePosition = 0, FLinePosition = 0, FLine = 1;
  TEncodingPtr FEncoding;
  bool FBOMFound = false;
  bool FEOF = false;
  bool FAllowASCIIFallback = false;
  bool FIgnoreInvalidCharacters = false;
  char16_t FPreviousChar = 0;
  bool FReadFromUndo = false;
  TOTextReaderErrorHandling FErrorHandling = ehSilent;
  IOTextParseError FParseError;
  bool FInLoadStringFromStream = false;
  std::string FFallbackReason;
  int64_t FFallbackLine = 0, FFallbackLinePosition = 0;  // 0: where reading stands
  int32_t FInvalidAt = -1;  // block index of a sequence that does not decode
  std::string FInvalidReason;
};

}  // namespace ovik
