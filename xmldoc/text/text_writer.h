#pragma once
// Text writers: the character sinks under the XML writer. TOTextWriter
// encodes into a byte stream or file through a character buffer;
// TODirectTextWriter collects the text in memory.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "rtl/streams.h"
#include "xmldoc/text/encoding.h"
#include "xmldoc/text/text_reader.h"  // EOTextWriter

namespace ovik {

class TOCustomTextWriter {
public:
  TOCustomTextWriter();
  virtual ~TOCustomTextWriter() = default;
  TOCustomTextWriter(const TOCustomTextWriter&) = delete;
  TOCustomTextWriter& operator=(const TOCustomTextWriter&) = delete;

  virtual void SetEncoding(const TEncodingPtr& encoding);
  // Text in UTF-8.
  virtual TOCustomTextWriter& WriteString(std::string_view text) = 0;
  virtual TOCustomTextWriter& WriteChar(char16_t c) = 0;

  const TEncodingPtr& GetEncoding() const noexcept { return FEncoding; }
  bool GetOwnsEncoding() const noexcept { return FEncoding && !FEncoding->IsStandard(); }
  bool GetWriteBOM() const noexcept { return FWriteBOM; }
  void SetWriteBOM(bool v) noexcept { FWriteBOM = v; }

protected:
  TEncodingPtr FEncoding;
  bool FWriteBOM = true;
};

class TOTextWriter : public TOCustomTextWriter {
public:
  explicit TOTextWriter(int32_t charBufferSize = 8192);
  TOTextWriter(TElStream* stream, bool ownsStream, const TEncodingPtr& encoding, bool writeBOM,
               int32_t charBufferSize = 8192);
  ~TOTextWriter() override;

  void SetEncoding(const TEncodingPtr& encoding) override;
  TOCustomTextWriter& WriteString(std::string_view text) override;
  TOCustomTextWriter& WriteChar(char16_t c) override;
  // Creates or truncates the file; the writer owns it.
  virtual void InitFile(const std::string& fileName, const TEncodingPtr& encoding = nullptr, bool writeBOM = true);
  // Without an encoding the writer keeps its encoding and byte-order-mark setting.
  void InitStream(TElStream* stream, bool ownsStream, const TEncodingPtr& encoding = nullptr,
                  bool writeBOM = true);

  void EnsureTempStringWritten();
  void ReleaseDocument();
  // The current file opened again for reading and writing at its end.
  TElStream* ReopenFile();

  bool GetBOMWritten() const noexcept { return FBOMWritten; }
  std::string GetFileName() const;
  TElStream* GetStream() const noexcept { return FStream; }

private:
  void InitOutput(TElStream* stream, bool ownsStream, const TEncodingPtr& encoding, bool writeBOM);
  void WriteTextToStream(std::u16string_view text);
  void WriteBOMOnce();
  void WriteBytesToStream();

  std::u16string FTempString;
  // UTF-8 output taken as it came, when the encoding is UTF-8; never
  // holds text while FTempString does.
  std::string FBytes;
  int32_t FTempStringPosition = 0;  // characters in the buffer
  int32_t FTempStringLength;
  TElStream* FStream = nullptr;
  std::unique_ptr<TElStream> FOwnedStream;
  bool FBOMWritten = false;
  bool FDataWritten = false;
  bool FFinalFlush = false;
  char16_t FPendingSurrogate = 0;
  std::string FFileName;
};

class TODirectTextWriter : public TOCustomTextWriter {
public:
  explicit TODirectTextWriter(int32_t growBuffer = 1024);
  TOCustomTextWriter& WriteString(std::string_view text) override;
  TOCustomTextWriter& WriteChar(char16_t c) override;
  // The collected text (UTF-8).
  std::string GetDataString() const;
  size_t GetCapacity() const noexcept { return FDataString.size(); }

private:
  std::u16string FDataString;
  int32_t FDataLength = 0;
  int32_t FGrowBuffer;
};

}  // namespace ovik
