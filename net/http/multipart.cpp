#include "net/http/multipart.h"

#include <algorithm>
#include <cstring>

#include "rtl/text.h"

namespace ovik {
namespace {

[[noreturn]] void ContentError() { throw EElHTTPSContentError(0, "Error parsing multipart content."); }

// Longest boundary taken (RFC 2046 allows 70 characters) and longest part header.
constexpr size_t kMaxBoundary = 256;
constexpr int64_t kMaxPartHeader = 65536;

bool IsBoundaryChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr(" '()+,-./:=?_", c) != nullptr;
}

// The value of a stored header line "NAME=value", empty when absent.
std::string StoredHeader(const TStringList& headers, const char* name) {
  size_t n = std::strlen(name);
  for (int32_t i = 0; i < headers.GetCount(); ++i) {
    const std::string& l = headers[i];
    if (l.size() > n && l[n] == '=' && l.compare(0, n, name) == 0) return l.substr(n + 1);
  }
  return {};
}

// Content-Disposition items: split at ";" outside quotation marks, trimmed,
// empty items dropped.
StringArray DispositionItems(const std::string& value) {
  StringArray items;
  std::string cur;
  bool quoted = false;
  for (char c : value) {
    if (c == '"') quoted = !quoted;
    if (c == ';' && !quoted) {
      items.push_back(Trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  items.push_back(Trim(cur));
  items.erase(std::remove(items.begin(), items.end(), std::string()), items.end());
  return items;
}

std::string Unquote(std::string v) {
  if (!v.empty() && v.front() == '"') {
    v.erase(0, 1);
    if (!v.empty() && v.back() == '"') v.pop_back();
  }
  return v;
}

// First occurrence of pat in [from, to) that starts a line (preceded by the
// line break, or at the very start of the area); -1 when none.
int64_t FindDelimiterIn(ByteSpan area, size_t from, const std::string& delim, const std::string& lb,
                        bool atAreaStart) {
  auto it = area.begin() + std::min(from, area.size());
  for (;;) {
    it = std::search(it, area.end(), delim.begin(), delim.end());
    if (it == area.end()) return -1;
    size_t p = size_t(it - area.begin());
    if ((p == 0 && atAreaStart) ||
        (p >= lb.size() && std::equal(lb.begin(), lb.end(), area.begin() + (p - lb.size()))))
      return int64_t(p);
    ++it;
  }
}

bool IsCloseDelimiter(ByteSpan area, size_t delimEnd) {
  return delimEnd + 2 <= area.size() && area[delimEnd] == '-' && area[delimEnd + 1] == '-';
}

// Header text of a part starting at data[0]: its length (up to and including
// the first line break of the blank line) and where the data starts. An
// empty header is the line break alone.
bool SplitPartHeader(ByteSpan data, const std::string& lb, size_t& headerLen, size_t& dataStart) {
  if (data.size() >= lb.size() && std::equal(lb.begin(), lb.end(), data.begin())) {
    headerLen = 0;
    dataStart = lb.size();
    return true;
  }
  std::string pair = lb + lb;
  auto it = std::search(data.begin(), data.end(), pair.begin(), pair.end());
  if (it == data.end()) return false;
  headerLen = size_t(it - data.begin()) + lb.size();
  dataStart = headerLen + lb.size();
  return true;
}

std::string LineBreakOf(ByteSpan data) {
  auto crlf = std::string("\r\n\r\n");
  auto lflf = std::string("\n\n");
  if (std::search(data.begin(), data.end(), crlf.begin(), crlf.end()) != data.end()) return "\r\n";
  if (std::search(data.begin(), data.end(), lflf.begin(), lflf.end()) != data.end()) return "\n";
  ContentError();
}

}  // namespace

// --- ranges and writer parts ---------------------------------------------------------

void TElHTTPRanges::SetCount(int32_t count) {
  if (count > 0) FValues.assign(size_t(count) * 2, kNotGiven);
}

int32_t TElHTTPMultipartWriterList::Add() {
  FParts.push_back(std::make_unique<TElHTTPMultipartWriterPart>());
  return int32_t(FParts.size() - 1);
}

int32_t TElHTTPMultipartWriterList::AddText(const std::string& name, const std::string& text) {
  int32_t i = Add();
  FParts[size_t(i)]->Name = name;
  FParts[size_t(i)]->Text = text;
  return i;
}

int32_t TElHTTPMultipartWriterList::AddStream(const std::string& name, const std::string& fileName,
                                              const std::string& contentType, TElStream* stream, bool ownsStream) {
  int32_t i = Add();
  auto& p = *FParts[size_t(i)];
  p.Name = name;
  p.FileName = fileName;
  p.ContentType = contentType;
  p.Stream = stream;
  p.OwnsStream = ownsStream;
  return i;
}

TElHTTPMultipartWriterPart& TElHTTPMultipartWriterList::GetPart(int32_t index) const {
  if (index < 0 || index >= Count()) throw EElHTTPSError(0, Format("Index out of bounds (%d).", index));
  return *FParts[size_t(index)];
}

// --- reader parts ------------------------------------------------------------------------

ByteArray TElHTTPMultipartReaderPart::GetData() const {
  if (!Source) return Data;
  int64_t saved = Source->GetPosition();
  Source->SetPosition(DataOffset);
  ByteArray r(static_cast<size_t>(DataLength));
  Source->ReadBuffer(r.data(), DataLength);
  Source->SetPosition(saved);
  return r;
}

void TElHTTPMultipartReaderPart::AssignPart(const TElHTTPMultipartReaderPart& o) {
  Data = o.Data;
  FHeaders.Assign(o.FHeaders);
  IsMultipart = o.IsMultipart;
  DataOffset = o.DataOffset;
  DataLength = o.DataLength;
  LineBreakLength = o.LineBreakLength;
  Name = o.Name;
  FileName = o.FileName;
  Boundary = o.Boundary;
  Source = o.Source;
}

void TElHTTPMultipartReaderPart::ReadHeaders(const std::string& text, const std::string& lineBreak) {
  size_t p = 0;
  while (p < text.size()) {
    size_t e = text.find(lineBreak, p);
    if (e == std::string::npos) e = text.size();
    std::string line = text.substr(p, e - p);
    p = e + lineBreak.size();
    size_t colon = line.find(':');
    if (colon == std::string::npos)
      FHeaders.Add(UpperCase(Trim(line)));
    else
      FHeaders.Add(UpperCase(Trim(line.substr(0, colon))) + "=" + Trim(line.substr(colon + 1)));
  }
  std::string ct = StoredHeader(FHeaders, "CONTENT-TYPE");
  if (ct.find("multipart/") != std::string::npos) {
    IsMultipart = true;
    if (ct.find("boundary=") != std::string::npos) Boundary = TElHTTPMultipartReaderList::ExtractBoundary(ct);
  }
  for (const std::string& item : DispositionItems(StoredHeader(FHeaders, "CONTENT-DISPOSITION"))) {
    if (item.compare(0, 5, "name=") == 0) Name = Unquote(item.substr(5));
    else if (item.compare(0, 9, "filename=") == 0) FileName = Unquote(item.substr(9));
  }
}

TElHTTPMultipartReaderPart* TElHTTPMultipartReaderList::GetPart(int32_t index) const noexcept {
  return index >= 0 && index < Count() ? FEntries[size_t(index)].get() : nullptr;
}

TElHTTPMultipartReaderPart* TElHTTPMultipartReaderList::FindByName(const std::string& name) const noexcept {
  for (auto& e : FEntries)
    if (!e->Name.empty() && e->Name == name) return e.get();
  return nullptr;
}

TElHTTPMultipartReaderPart* TElHTTPMultipartReaderList::FindByFileName(const std::string& name) const noexcept {
  for (auto& e : FEntries)
    if (!e->FileName.empty() && e->FileName == name) return e.get();
  return nullptr;
}

std::string TElHTTPMultipartReaderList::ExtractBoundary(const std::string& contentType) {
  size_t b = contentType.find("boundary=");
  if (contentType.find("multipart/") == std::string::npos || b == std::string::npos) ContentError();
  size_t p = b + 9;
  if (p < contentType.size() && contentType[p] == '"') ++p;
  size_t e = p;
  while (e < contentType.size() && IsBoundaryChar(contentType[e])) ++e;
  // An empty boundary would make every "--" a delimiter.
  if (e == p || e - p > kMaxBoundary) ContentError();
  return contentType.substr(p, e - p);
}

void TElHTTPMultipartReaderList::ParseBuffer(const std::string& contentType, ByteSpan buffer, int32_t start,
                                             int32_t count) {
  if (start < 0 || count < 0 || size_t(start) > buffer.size() || size_t(count) > buffer.size() - size_t(start))
    ContentError();
  FEntries.clear();
  Boundary = ExtractBoundary(contentType);
  ReadBufferArea(buffer.subspan(size_t(start), size_t(count)), "--" + Boundary, 0);
}

void TElHTTPMultipartReaderList::ReadBufferArea(ByteSpan area, const std::string& delim, int32_t depth) {
  std::string lb = LineBreakOf(area);
  LineBreakLength = int32_t(lb.size());
  int64_t d = FindDelimiterIn(area, 0, delim, lb, true);
  if (d < 0) ContentError();
  size_t p = size_t(d);
  for (;;) {
    size_t delimEnd = p + delim.size();
    if (IsCloseDelimiter(area, delimEnd)) break;
    // The delimiter line ends with the line break (transport padding aside).
    size_t lineEnd = delimEnd;
    while (lineEnd < area.size() && (area[lineEnd] == ' ' || area[lineEnd] == '\t')) ++lineEnd;
    if (area.size() - lineEnd < lb.size() || !std::equal(lb.begin(), lb.end(), area.begin() + lineEnd))
      ContentError();
    size_t partStart = lineEnd + lb.size();
    int64_t next = FindDelimiterIn(area, partStart, delim, lb, false);
    if (next < 0) ContentError();
    size_t headerLen, dataStart;
    if (size_t(next) < partStart + lb.size() ||
        !SplitPartHeader(area.subspan(partStart, size_t(next) - partStart), lb, headerLen, dataStart))
      ContentError();
    size_t dataEnd = size_t(next) - lb.size();
    if (partStart + dataStart > dataEnd) {
      // A header that ends right at the delimiter: no data at all.
      if (partStart + dataStart != dataEnd + lb.size()) ContentError();
      dataStart = dataEnd - partStart;
    }
    if (Count() >= kMaxMultipartParts) ContentError();
    auto part = std::make_unique<TElHTTPMultipartReaderPart>();
    part->LineBreakLength = int32_t(lb.size());
    part->ReadHeaders(std::string(reinterpret_cast<const char*>(area.data() + partStart), headerLen), lb);
    part->Data.assign(area.begin() + (partStart + dataStart), area.begin() + dataEnd);
    part->DataOffset = int64_t(partStart + dataStart);
    part->DataLength = int64_t(dataEnd - partStart - dataStart);
    if (part->IsMultipart) {
      if (depth + 1 >= kMaxMultipartDepth || part->Boundary.empty()) ContentError();
      auto nested = std::make_unique<TElHTTPMultipartReaderList>();
      nested->AssignPart(*part);
      nested->ReadBufferArea(part->Data, "--" + part->Boundary, depth + 1);
      FEntries.push_back(std::move(nested));
    } else {
      FEntries.push_back(std::move(part));
    }
    p = size_t(next);
  }
}

// --- reading from a stream ----------------------------------------------------------------

namespace {

// The bytes [from, to) of a stream.
ByteArray ReadRange(TElStream& s, int64_t from, int64_t to) {
  ByteArray r(size_t(std::max<int64_t>(0, to - from)));
  s.SetPosition(from);
  if (!r.empty()) s.ReadBuffer(r.data(), int64_t(r.size()));
  return r;
}

// First delimiter at or after from, before end, that starts a line (or sits
// at from when atFrom is allowed); scanned in blocks that overlap by the
// pattern's length so that no occurrence across two blocks is missed.
int64_t FindDelimiterInStream(TElStream& s, int64_t from, int64_t end, const std::string& delim,
                              const std::string& lb, bool atFrom) {
  constexpr int64_t kBlock = 65536;
  int64_t overlap = int64_t(delim.size() + lb.size());
  // The line break before a candidate at from lies before from.
  int64_t lowest = std::max<int64_t>(0, from - int64_t(lb.size()));
  int64_t pos = from;
  while (pos < end) {
    int64_t blockStart = std::max(lowest, pos - overlap);
    int64_t blockEnd = std::min(end, pos + kBlock);
    ByteArray block = ReadRange(s, blockStart, blockEnd);
    size_t searchFrom = size_t(pos - blockStart);
    // Candidates must start at or after pos; earlier ones were seen before.
    for (size_t i = searchFrom; i + delim.size() <= block.size(); ++i) {
      if (std::memcmp(block.data() + i, delim.data(), delim.size()) != 0) continue;
      int64_t abs = blockStart + int64_t(i);
      if (abs == from && atFrom) return abs;
      if (i >= lb.size() && std::memcmp(block.data() + i - lb.size(), lb.data(), lb.size()) == 0) return abs;
    }
    pos = blockEnd;
  }
  return -1;
}

}  // namespace

void TElHTTPMultipartReaderList::ParseStream(const std::string& contentType, TElStream& stream) {
  FEntries.clear();
  Boundary = ExtractBoundary(contentType);
  Source = &stream;
  DataOffset = stream.GetPosition();
  DataLength = stream.GetSize() - DataOffset;
  ReadStreamArea(stream, "--" + Boundary, DataOffset + DataLength, 0);
}

void TElHTTPMultipartReaderList::ReadStreamArea(TElStream& s, const std::string& delim, int64_t areaEnd,
                                                int32_t depth) {
  // The line break is learnt from the first header block.
  ByteArray head = ReadRange(s, DataOffset, std::min(areaEnd, DataOffset + kMaxPartHeader));
  std::string lb = LineBreakOf(head);
  LineBreakLength = int32_t(lb.size());
  int64_t p = FindDelimiterInStream(s, DataOffset, areaEnd, delim, lb, true);
  if (p < 0) ContentError();
  for (;;) {
    int64_t delimEnd = p + int64_t(delim.size());
    ByteArray after = ReadRange(s, delimEnd, std::min(areaEnd, delimEnd + 2));
    if (after.size() == 2 && after[0] == '-' && after[1] == '-') break;
    // The delimiter line ends with the line break (transport padding aside).
    ByteArray line = ReadRange(s, delimEnd, std::min(areaEnd, delimEnd + kMaxPartHeader));
    size_t pad = 0;
    while (pad < line.size() && (line[pad] == ' ' || line[pad] == '\t')) ++pad;
    if (line.size() - pad < lb.size() || !std::equal(lb.begin(), lb.end(), line.begin() + pad)) ContentError();
    int64_t partStart = delimEnd + int64_t(pad + lb.size());
    int64_t next = FindDelimiterInStream(s, partStart, areaEnd, delim, lb, false);
    if (next < 0) ContentError();
    ByteArray header = ReadRange(s, partStart, std::min(next, partStart + kMaxPartHeader));
    size_t headerLen, dataStart;
    if (!SplitPartHeader(header, lb, headerLen, dataStart)) ContentError();
    int64_t dataOffset = partStart + int64_t(dataStart);
    int64_t dataEnd = next - int64_t(lb.size());
    if (dataOffset > dataEnd) {
      if (dataOffset != dataEnd + int64_t(lb.size())) ContentError();
      dataOffset = dataEnd;
    }
    if (Count() >= kMaxMultipartParts) ContentError();
    auto part = std::make_unique<TElHTTPMultipartReaderPart>();
    part->Source = &s;
    part->LineBreakLength = int32_t(lb.size());
    part->ReadHeaders(std::string(reinterpret_cast<const char*>(header.data()), headerLen), lb);
    part->DataOffset = dataOffset;
    part->DataLength = dataEnd - dataOffset;
    if (part->IsMultipart) {
      if (depth + 1 >= kMaxMultipartDepth || part->Boundary.empty()) ContentError();
      auto nested = std::make_unique<TElHTTPMultipartReaderList>();
      nested->AssignPart(*part);
      nested->ReadStreamArea(s, "--" + part->Boundary, dataEnd, depth + 1);
      FEntries.push_back(std::move(nested));
    } else {
      FEntries.push_back(std::move(part));
    }
    p = next;
  }
}

}  // namespace ovik
