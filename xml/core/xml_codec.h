#pragma once
// Stream codecs between the XML parser/serialiser and byte streams.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "rtl/streams.h"

namespace ovik {

// Read-only input for a whole load: the bytes of a memory stream read in
// place, or a file read forward through one window of kSlice bytes. The
// file's size is taken once; a file that shrinks under the reader fails with
// EReadError instead of ending early.
class TElXMLInputView : public TElStream {
public:
  // A view over all of stream, at its current position; nullptr for other
  // streams (they are read through a buffer).
  static std::unique_ptr<TElXMLInputView> Open(TElStream& stream);
  // A view over bytes that outlive it.
  static std::unique_ptr<TElXMLInputView> Open(ByteSpan bytes);
  ~TElXMLInputView() override;
  TElXMLInputView(const TElXMLInputView&) = delete;
  TElXMLInputView& operator=(const TElXMLInputView&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t size) override;
  // Bytes from pos on: at least min(want, what is left) of them when want
  // <= kSlice; avail tells how many.
  const uint8_t* Window(int64_t pos, int64_t want, int64_t& avail);

private:
  TElXMLInputView(const uint8_t* data, int64_t size, int64_t pos) : FData(data), FSize(size), FPos(pos) {}
  static constexpr int64_t kSlice = 1 << 20;
  // In place: FData holds all FSize bytes. From a file: FData is the window
  // buffer, holding FWinCount bytes of FFile from FWinPos on.
  const uint8_t* FData;
  int64_t FSize;
  int64_t FPos;
  TElStream* FFile = nullptr;
  std::unique_ptr<uint8_t[]> FWindow;
  int64_t FWinPos = 0;
  int64_t FWinCount = 0;
};

// A read and write cache in front of another stream (not owned).
class TElXMLBufferingStream : public TElStream {
public:
  static constexpr int64_t kBufferSize = 262144;
  explicit TElXMLBufferingStream(TElStream* stream = nullptr);
  ~TElXMLBufferingStream() override;
  TElXMLBufferingStream(const TElXMLBufferingStream&) = delete;
  TElXMLBufferingStream& operator=(const TElXMLBufferingStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t size) override;

  void FlushWrites();
  bool AtEnd();
  TElStream* GetStream() const noexcept { return FStream; }
  // Detaches from the old stream (pending writes go out first) and wraps
  // the new one at its current position.
  void SetStream(TElStream* stream);
  // Cached bytes at pos: at least min(want, bytes left in the stream) of
  // them when want <= kBufferSize; avail tells how many.
  const uint8_t* Peek(int64_t pos, int64_t want, int64_t& avail);
  // Where the underlying stream was when it was attached.
  int64_t GetPositionRaw() const noexcept { return FPosition; }
  void SetPositionRaw(int64_t p) noexcept { FPosition = p; }

private:
  TElStream* FStream = nullptr;
  // Set when the stream is an input view: read in place, no copies.
  TElXMLInputView* FView = nullptr;
  int64_t FPosition = 0;
  std::unique_ptr<uint8_t[]> FBuffer;
  int64_t FBufferPos = 0;
  int64_t FBufferCount = 0;
  int64_t FWriteCount = 0;
  int64_t FSizeCache = -1;
};

// The character reader and writer of the parser and serialiser. Positions
// are byte offsets in the stream; characters are Unicode code points.
class TElXMLCodec {
public:
  explicit TElXMLCodec(TElStream* stream = nullptr);
  virtual ~TElXMLCodec();
  TElXMLCodec(const TElXMLCodec&) = delete;
  TElXMLCodec& operator=(const TElXMLCodec&) = delete;

  virtual std::string GetEncodingName() const = 0;
  virtual bool EndOfStream();
  int64_t GetPosition() const noexcept { return FPosition; }
  virtual void SetPosition(int64_t pos) { FPosition = pos; }
  virtual int64_t GetSize();
  virtual void SetSize(int64_t size);
  virtual void SetStream(TElStream* stream);
  TElStream* GetStream() const;

  // Next character; EElXMLEncodingError 725023 at the end, 725022 for bytes
  // that do not decode.
  uint32_t ReadChar() {
    int64_t off = FPosition - FWinStart;
    if (FAsciiFast && off >= 0 && off < FWinLen && FWin[off] < 0x80) {
      FPosition++;
      return FWin[off];
    }
    return ReadCharSlow(false);
  }
  // As ReadChar, but 0xFFFFFFFF at the end of the input.
  uint32_t ReadCharOrEof() {
    int64_t off = FPosition - FWinStart;
    if (FAsciiFast && off >= 0 && off < FWinLen && FWin[off] < 0x80) {
      FPosition++;
      return FWin[off];
    }
    return ReadCharSlow(true);
  }
  // Moves the read position over n bytes of an ASCII window.
  void Advance(int64_t n) noexcept { FPosition += n; }
  // Start of the next character and the count of bytes its encoding takes
  // for ASCII runs: lets the parser scan plain ASCII text without a call per
  // character. Returns nullptr when not available.
  const uint8_t* AsciiWindow(int64_t& avail) {
    int64_t off = FPosition - FWinStart;
    if (!FAsciiFast || off < 0 || off >= FWinLen) return nullptr;
    avail = FWinLen - off;
    return FWin + off;
  }

  // One character; characters the encoding cannot hold become '?'.
  virtual void WriteChar(uint32_t cp);
  // A UTF-8 text, character by character.
  virtual void WriteString(std::string_view utf8);
  virtual void BeginWrite();
  // Whether the encoding can represent the character.
  virtual bool CanEncode(uint32_t cp) const = 0;
  virtual bool IsUTF16() const { return false; }
  // Every character can be written (the Unicode encodings).
  virtual bool EncodesAll() const { return false; }
  virtual bool IsByteOriented() const { return true; }  // 8-bit and UTF-8 kinds
  void Flush();

  // Hands stream, ownership and position over to target.
  void TransferTo(TElXMLCodec& target);

  bool GetWriteBOM() const noexcept { return FWriteBOM; }
  void SetWriteBOM(bool v) noexcept { FWriteBOM = v; }
  bool GetOwnsStream() const noexcept { return FOwnsStream; }
  // Chosen by a byte-order mark.
  bool GetFromBOM() const noexcept { return FFromBOM; }
  void SetFromBOM(bool v) noexcept { FFromBOM = v; }

protected:
  // Decodes one character at p (n bytes available, atLast when they are the
  // last of the stream): bytes used, 0 when more bytes are needed, -1 when
  // the bytes do not decode.
  virtual int Decode(const uint8_t* p, int64_t n, bool atLast, uint32_t& cp) const = 0;
  // As Decode, for the character at byte position pos; codecs whose
  // characters can share bytes override it.
  virtual int DecodeAt(int64_t pos, const uint8_t* p, int64_t n, bool atLast, uint32_t& cp) const {
    (void)pos;
    return Decode(p, n, atLast, cp);
  }
  virtual void Encode(uint32_t cp, std::string& out) const = 0;
  virtual std::string ByteOrderMark() const { return {}; }
  virtual const uint8_t* Fetch(int64_t pos, int64_t want, int64_t& avail);
  virtual void Emit(const char* data, size_t n);
  uint32_t ReadCharSlow(bool eofOk);
  void ResetWindow() noexcept { FWin = nullptr; FWinLen = 0; FWinStart = 0; }

  std::unique_ptr<TElXMLBufferingStream> FBufferedStream;
  TElStream* FOwned = nullptr;
  bool FOwnsStream = true;
  bool FWriteBOM = true;
  bool FAsciiFast = false;
  bool FFromBOM = false;
  int64_t FPosition = 0;
  const uint8_t* FWin = nullptr;
  int64_t FWinStart = 0;
  int64_t FWinLen = 0;
  std::string FOut;
};

class TElXMLUTF8Codec : public TElXMLCodec {
public:
  explicit TElXMLUTF8Codec(TElStream* stream = nullptr);
  std::string GetEncodingName() const override { return "utf-8"; }
  bool CanEncode(uint32_t) const override { return true; }
  bool EncodesAll() const override { return true; }
  void WriteString(std::string_view utf8) override;

protected:
  int Decode(const uint8_t* p, int64_t n, bool atLast, uint32_t& cp) const override;
  void Encode(uint32_t cp, std::string& out) const override;
  std::string ByteOrderMark() const override { return "\xEF\xBB\xBF"; }
};

class TElXMLUnicodeCodec : public TElXMLCodec {
public:
  explicit TElXMLUnicodeCodec(TElStream* stream = nullptr);
  std::string GetEncodingName() const override { return FBigEndian ? "utf-16BE" : "utf-16"; }
  void SetBigEndian(bool v) noexcept { FBigEndian = v; }
  bool GetBigEndian() const noexcept { return FBigEndian; }
  bool CanEncode(uint32_t) const override { return true; }
  bool IsUTF16() const override { return true; }
  bool IsByteOriented() const override { return false; }
  bool EncodesAll() const override { return true; }

protected:
  int Decode(const uint8_t* p, int64_t n, bool atLast, uint32_t& cp) const override;
  void Encode(uint32_t cp, std::string& out) const override;
  std::string ByteOrderMark() const override { return FBigEndian ? "\xFE\xFF" : "\xFF\xFE"; }

private:
  bool FBigEndian = false;
};

// Single- and multi-byte character sets chosen by name.
class TElXML8BitCodec : public TElXMLCodec {
public:
  // Known names: see IsKnownXMLEncoding. Unknown names give UTF-8 behaviour.
  explicit TElXML8BitCodec(const std::string& charsetName, TElStream* stream = nullptr);
  ~TElXML8BitCodec() override;
  std::string GetEncodingName() const override;
  bool CanEncode(uint32_t cp) const override;
  void SetStream(TElStream* stream) override;

  struct Table;

protected:
  int Decode(const uint8_t* p, int64_t n, bool atLast, uint32_t& cp) const override;
  int DecodeAt(int64_t pos, const uint8_t* p, int64_t n, bool atLast, uint32_t& cp) const override;
  void Encode(uint32_t cp, std::string& out) const override;

private:
  const Table* FTable = nullptr;
  // Character sets of the registry (those without a table of their own).
  std::shared_ptr<class IPlCharset> FCharset;
  std::shared_ptr<class TPlConvBuffer> FConvBuffer;
  std::string FName;
  // A byte pair that stands for a letter and a combining mark (Big5-HKSCS)
  // reads as two characters: the letter takes the first byte, the mark the
  // second. FMarkPos is the position of that second byte, FMark its mark.
  mutable int64_t FMarkPos = -1;
  mutable uint32_t FMark = 0;
};

// An in-memory codec over a UTF-8 text; positions are byte offsets in it.
class TElXMLStringCodec : public TElXMLCodec {
public:
  TElXMLStringCodec();
  std::string GetEncodingName() const override { return "UTF-16"; }
  bool EndOfStream() override { return FPosition >= int64_t(FText.size()); }
  int64_t GetSize() override { return int64_t(FText.size()); }
  void SetSize(int64_t size) override;
  void SetStream(TElStream*) override {}
  void BeginWrite() override {}
  bool CanEncode(uint32_t) const override { return true; }
  bool EncodesAll() const override { return true; }
  void WriteString(std::string_view utf8) override;
  void SetText(std::string text);
  const std::string& GetText() const noexcept { return FText; }

protected:
  int Decode(const uint8_t* p, int64_t n, bool atLast, uint32_t& cp) const override;
  void Encode(uint32_t cp, std::string& out) const override;
  const uint8_t* Fetch(int64_t pos, int64_t want, int64_t& avail) override;
  void Emit(const char* data, size_t n) override;

private:
  std::string FText;
};

// Whether an encoding name names a character set that the codecs can read.
bool IsKnownXMLEncoding(const std::string& name);
// Codec from the first bytes of the stream, else from the default name; the
// codec wraps the stream (not owned) from after a byte-order mark.
std::unique_ptr<TElXMLCodec> DetectCodec(TElStream* stream, const std::string& defaultEncoding);
// Codec for an encoding name, without a stream.
std::unique_ptr<TElXMLCodec> CreateCodecByName(const std::string& name);
// The name an XML declaration gives for an encoding: the registered (IANA)
// name where the charset's own first name is one that other parsers do not
// know ("dos-866" is declared "IBM866").
std::string XMLDeclarationEncodingName(const std::string& encodingName);

}  // namespace ovik
