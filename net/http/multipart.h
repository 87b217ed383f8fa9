#pragma once
// Byte ranges of a Range header, the parts of a multipart response, and the
// parsed parts of a multipart request body (from a buffer, or from a stream
// keeping only positions so that large parts are not copied).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/http/http_errors.h"
#include "rtl/bytes.h"
#include "rtl/streams.h"
#include "rtl/string_list.h"

namespace ovik {

class TElHTTPRanges : public TObject {
public:
  // A value that was not given (the start of a suffix range).
  static constexpr int64_t kNotGiven = -2;
  int32_t GetCount() const noexcept { return int32_t(FValues.size() / 2); }
  // Count above 0 makes that many ranges, all values not given.
  void SetCount(int32_t count);
  int64_t GetStart(int32_t index) const noexcept { return Value(2 * int64_t(index)); }
  int64_t GetEnd(int32_t index) const noexcept { return Value(2 * int64_t(index) + 1); }
  // Out-of-range indexes are ignored.
  void SetStart(int32_t index, int64_t value) noexcept { Put(2 * int64_t(index), value); }
  void SetEnd(int32_t index, int64_t value) noexcept { Put(2 * int64_t(index) + 1, value); }
  void Assign(const TElHTTPRanges& source) { FValues = source.FValues; }
  const std::vector<int64_t>& GetValues() const noexcept { return FValues; }

private:
  int64_t Value(int64_t i) const noexcept { return i >= 0 && i < int64_t(FValues.size()) ? FValues[size_t(i)] : kNotGiven; }
  void Put(int64_t i, int64_t v) noexcept {
    if (i >= 0 && i < int64_t(FValues.size())) FValues[size_t(i)] = v;
  }
  std::vector<int64_t> FValues;
};

class TElHTTPMultipartWriterPart : public TObject {
public:
  std::string ContentType;
  std::string ContentTransferEncoding;
  TStringList& GetHeaders() noexcept { return FHeaders; }
  TElStream* Stream = nullptr;  // never freed by the part
  bool OwnsStream = false;
  std::string Name;
  std::string Text;
  std::string FileName;
  std::string ContentID;
  std::string ContentDescription;
  std::string ContentDisposition;

private:
  TStringList FHeaders;
};

class TElHTTPMultipartWriterList {
public:
  void Clear() { FParts.clear(); }
  int32_t Add();
  int32_t AddText(const std::string& name, const std::string& text);
  int32_t AddStream(const std::string& name, const std::string& fileName, const std::string& contentType,
                    TElStream* stream, bool ownsStream);
  // EElHTTPSError "Index out of bounds (%d)." outside the list.
  TElHTTPMultipartWriterPart& GetPart(int32_t index) const;
  int32_t Count() const noexcept { return int32_t(FParts.size()); }

private:
  std::vector<std::unique_ptr<TElHTTPMultipartWriterPart>> FParts;
};

class TElHTTPMultipartReaderPart : public TObject {
public:
  // Data for buffer parts; for stream parts, DataLength bytes at DataOffset.
  ByteArray GetData() const;

  ByteArray Data;
  // "NAME=value" with the name upper-cased; a line without ":" upper-cased.
  TStringList& GetHeaders() noexcept { return FHeaders; }
  const TStringList& GetHeaders() const noexcept { return FHeaders; }
  bool IsMultipart = false;
  int64_t DataOffset = 0;
  int64_t DataLength = 0;
  int32_t LineBreakLength = 2;
  std::string Name;
  std::string FileName;
  std::string Boundary;
  TElStream* Source = nullptr;

  // Fills Headers, IsMultipart, Boundary, Name and FileName from header text
  // whose lines end with lineBreak.
  void ReadHeaders(const std::string& text, const std::string& lineBreak);
  // Copies the part fields (not the headers' owner) from another part.
  void AssignPart(const TElHTTPMultipartReaderPart& other);

private:
  TStringList FHeaders;
};

// Limits on what a body may make the reader do: nesting depth and part count.
constexpr int32_t kMaxMultipartDepth = 8;
constexpr int32_t kMaxMultipartParts = 10000;

class TElHTTPMultipartReaderList : public TElHTTPMultipartReaderPart {
public:
  int32_t Count() const noexcept { return int32_t(FEntries.size()); }
  TElHTTPMultipartReaderPart* GetPart(int32_t index) const noexcept;
  TElHTTPMultipartReaderPart* FindByName(const std::string& name) const noexcept;
  TElHTTPMultipartReaderPart* FindByFileName(const std::string& name) const noexcept;
  // EElHTTPSContentError without "multipart/" and "boundary=".
  static std::string ExtractBoundary(const std::string& contentType);
  void ParseStream(const std::string& contentType, TElStream& stream);
  void ParseBuffer(const std::string& contentType, ByteSpan buffer, int32_t start, int32_t count);

private:
  void ReadStreamArea(TElStream& stream, const std::string& delimiter, int64_t areaEnd, int32_t depth);
  void ReadBufferArea(ByteSpan area, const std::string& delimiter, int32_t depth);
  std::vector<std::unique_ptr<TElHTTPMultipartReaderPart>> FEntries;
};

}  // namespace ovik
