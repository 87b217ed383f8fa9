#include "xmldoc/text/text_writer.h"

#include <algorithm>

#include "rtl/text.h"
#include "xmldoc/text/ascii_runs.h"
#include "xmldoc/text/text_reader.h"

namespace ovik {

TOCustomTextWriter::TOCustomTextWriter() : FEncoding(SystemAnsiEncoding()) {}

void TOCustomTextWriter::SetEncoding(const TEncodingPtr& encoding) {
  if (encoding == FEncoding) return;
  FEncoding = encoding;
}

// --- TOTextWriter -----------------------------------------------------------------

TOTextWriter::TOTextWriter(int32_t charBufferSize) : FTempStringLength(std::max(charBufferSize, 1)) {
  FTempString.resize(size_t(FTempStringLength));
}

TOTextWriter::TOTextWriter(TElStream* stream, bool ownsStream, const TEncodingPtr& encoding, bool writeBOM,
                           int32_t charBufferSize)
    : TOTextWriter(charBufferSize) {
  InitStream(stream, ownsStream, encoding, writeBOM);
}

TOTextWriter::~TOTextWriter() {
  try {
    ReleaseDocument();
  } catch (...) {
    // A destructor must not throw; a failed flush is lost with the writer.
  }
}

void TOTextWriter::SetEncoding(const TEncodingPtr& encoding) {
  // Text already written keeps the encoding it was written in.
  EnsureTempStringWritten();
  TOCustomTextWriter::SetEncoding(encoding);
}

void TOTextWriter::InitOutput(TElStream* stream, bool ownsStream, const TEncodingPtr& encoding, bool writeBOM) {
  std::unique_ptr<TElStream> owned(ownsStream ? stream : nullptr);
  ReleaseDocument();
  FStream = stream;
  FOwnedStream = std::move(owned);
  FTempStringPosition = 0;
  FBOMWritten = false;
  // Every output gets its own byte-order mark.
  FDataWritten = false;
  if (encoding) {
    SetEncoding(encoding);
    FWriteBOM = writeBOM;
  }
}

void TOTextWriter::InitFile(const std::string& fileName, const TEncodingPtr& encoding, bool writeBOM) {
  auto* fs = new TElFileStream(fileName, fmCreate);
  InitOutput(fs, true, encoding, writeBOM);
  FFileName = fileName;
}

void TOTextWriter::InitStream(TElStream* stream, bool ownsStream, const TEncodingPtr& encoding, bool writeBOM) {
  InitOutput(stream, ownsStream, encoding, writeBOM);
  auto* fs = dynamic_cast<TElFileStream*>(stream);
  FFileName = fs ? fs->FileName() : std::string();
}

std::string TOTextWriter::GetFileName() const {
  return dynamic_cast<TElFileStream*>(FStream) != nullptr ? FFileName : std::string();
}

void TOTextWriter::WriteBOMOnce() {
  if (FStream == nullptr) throw EOTextWriter("No output stream");
  if (FWriteBOM && !FDataWritten) {
    ByteArray bom = EncodingBOM(*FEncoding);
    if (!bom.empty()) FStream->WriteBytes(bom);
    FBOMWritten = true;
  }
  FDataWritten = true;
}

void TOTextWriter::WriteBytesToStream() {
  if (FBytes.empty()) return;
  WriteBOMOnce();
  FStream->WriteBuffer(FBytes.data(), int64_t(FBytes.size()));
  FBytes.clear();
}

void TOTextWriter::WriteTextToStream(std::u16string_view text) {
  WriteBOMOnce();
  // A surrogate pair cut by the buffer is encoded once both halves are here.
  std::u16string joined;
  if (FPendingSurrogate != 0) {
    joined.assign(1, FPendingSurrogate);
    joined.append(text);
    text = joined;
    FPendingSurrogate = 0;
  }
  if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF && FStream != nullptr && !FFinalFlush) {
    FPendingSurrogate = text.back();
    text.remove_suffix(1);
  }
  ByteArray bytes;
  EncodeString(*FEncoding, text, bytes);
  if (!bytes.empty()) FStream->WriteBytes(bytes);
}

void TOTextWriter::EnsureTempStringWritten() {
  if (FTempStringPosition > 0) {
    WriteTextToStream(std::u16string_view(FTempString.data(), size_t(FTempStringPosition)));
    FTempStringPosition = 0;
  }
  WriteBytesToStream();
}

TOCustomTextWriter& TOTextWriter::WriteChar(char16_t c) {
  if (!FBytes.empty()) WriteBytesToStream();
  if (FTempStringPosition >= FTempStringLength) EnsureTempStringWritten();
  FTempString[size_t(FTempStringPosition++)] = c;
  return *this;
}

namespace {

bool ValidUtf8(std::string_view text) {
  const size_t i = AsciiRun(text.data(), text.size());
  return i == text.size() || IsValidUtf8(text.substr(i));
}

}  // namespace

TOCustomTextWriter& TOTextWriter::WriteString(std::string_view text) {
  if (text.empty()) return *this;
  // Valid UTF-8 into UTF-8 comes out as it went in: no round trip through
  // UTF-16.
  if (FEncoding->GetCodePage() == 65001 && FPendingSurrogate == 0 && ValidUtf8(text)) {
    if (FTempStringPosition > 0) EnsureTempStringWritten();
    if (FPendingSurrogate == 0) {
      // The buffer holds as many bytes as it would hold characters.
      if (int64_t(text.size()) > FTempStringLength - int64_t(FBytes.size())) WriteBytesToStream();
      if (int64_t(text.size()) <= FTempStringLength) {
        FBytes.append(text);
      } else {
        WriteBOMOnce();
        FStream->WriteBuffer(text.data(), int64_t(text.size()));
      }
      return *this;
    }
  }
  if (!FBytes.empty()) WriteBytesToStream();
  std::u16string u = Utf8ToUtf16(text);
  if (int64_t(u.size()) > FTempStringLength - FTempStringPosition) EnsureTempStringWritten();
  if (int64_t(u.size()) > FTempStringLength) {
    WriteTextToStream(u);
  } else {
    std::copy(u.begin(), u.end(), FTempString.begin() + FTempStringPosition);
    FTempStringPosition += int32_t(u.size());
  }
  return *this;
}

void TOTextWriter::ReleaseDocument() {
  if (FStream != nullptr) {
    FFinalFlush = true;
    EnsureTempStringWritten();
    if (FPendingSurrogate != 0) WriteTextToStream(std::u16string_view());
    FFinalFlush = false;
  }
  FPendingSurrogate = 0;
  FTempStringPosition = 0;
  FBytes.clear();
  FOwnedStream.reset();
  FStream = nullptr;
}

TElStream* TOTextWriter::ReopenFile() {
  std::string name = GetFileName();
  if (name.empty()) throw EOTextWriter("Cannot reopen file without a file name");
  FOwnedStream.reset();
  FStream = nullptr;
  auto* fs = new TElFileStream(name, fmOpenReadWrite);
  fs->Seek(0, soEnd);
  FOwnedStream.reset(fs);
  FStream = fs;
  FFileName = name;
  return fs;
}

// --- TODirectTextWriter ---------------------------------------------------------------

TODirectTextWriter::TODirectTextWriter(int32_t growBuffer) : FGrowBuffer(growBuffer > 0 ? growBuffer : 1024) {}

TOCustomTextWriter& TODirectTextWriter::WriteChar(char16_t c) {
  if (FDataLength >= int32_t(FDataString.size())) FDataString.resize(FDataString.size() + size_t(FGrowBuffer));
  FDataString[size_t(FDataLength++)] = c;
  return *this;
}

TOCustomTextWriter& TODirectTextWriter::WriteString(std::string_view text) {
  std::u16string u = Utf8ToUtf16(text);
  if (FDataLength + u.size() > FDataString.size())
    FDataString.resize(FDataString.size() + std::max(size_t(FGrowBuffer), u.size()));
  std::copy(u.begin(), u.end(), FDataString.begin() + FDataLength);
  FDataLength += int32_t(u.size());
  return *this;
}

std::string TODirectTextWriter::GetDataString() const {
  return Utf16ToUtf8(std::u16string_view(FDataString.data(), size_t(FDataLength)));
}

}  // namespace ovik
