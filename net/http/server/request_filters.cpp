// Request filters (one form parameter or one multipart part of a request
// body) and multipart responses of the threaded server.
#include <algorithm>

#include "net/http/server/http_session.h"
#include "net/http/server/oauth2.h"
#include "net/http/server/simple_https_server.h"
#include "rtl/text.h"

namespace ovik {

namespace {
// Cuts a piece out of a request body by a filter such as params[0] or parts['name'], and builds
// multipart response bodies from parts that are set with similar filters. GetRequestStream and
// GetRequestBytes pick the filter and pass the body to ApplyRequestFilter, which returns bytes or,
// for a part of a body stream, its offset and length. On the response side SetResponsePart fills
// FResponseParts, and BuildMultipartBody joins part headers, texts and streams into one read-only
// stream that takes over the streams the parts owned. BuildByteRangesBody goes the same way with
// windows on one document.
const char kFilterFormat[] = "Wrong request filter string format";
const char kResponseFilterFormat[] = "Wrong response filter string format";
// Serves as the whole delimiter, with no "--" put before it, unlike the boundary made in
// BuildByteRangesBody.
const char kPartBoundary[] = "-----------------------------114781935816962";

// The text between the first "[" and the first "]".
std::string ExtractBracketedIndex(const std::string& Filter, const char* Error) {
  // "parts[2]" gives "2". "parts[]" gives an empty text, which both IndexNumber and Quoted turn
  // down, so the callers reject it.
  const size_t open = Filter.find('['), close = Filter.find(']');
  if (open == std::string::npos || close == std::string::npos || close < open) throw EElSimpleHTTPSServerError(Error);
  return Filter.substr(open + 1, close - open - 1);
}

// Nine characters at most keep the number within int32_t: 999999999 still fits. A negative number
// counts as a number, so that callers can refuse it as out of range rather than take it for a
// name. Value is set only on true.
bool IndexNumber(const std::string& Text, int32_t& Value) {
  if (Text.empty() || Text.size() > 9) return false;
  const bool negative = Text[0] == '-';
  for (size_t i = negative ? 1 : 0; i < Text.size(); ++i)
    if (Text[i] < '0' || Text[i] > '9') return false;
  if (negative && Text.size() == 1) return false;
  Value = StrToInt(Text);
  return true;
}

// Two quote signs are the least, so a single ' is not taken for both ends; '' gives an empty name.
bool Quoted(const std::string& Text, std::string& Inner) {
  if (Text.size() < 2 || Text.front() != '\'' || Text.back() != '\'') return false;
  Inner = Text.substr(1, Text.size() - 2);
  return true;
}

// Percent escapes; "+" is a blank only in forms.
std::string PercentDecode(const std::string& Text, bool Form) {
  std::string out;
  for (size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    if (c == '+' && Form) {
      out += ' ';
    } else if (c == '%') {
      // Both digits are checked before either is used. Unlike FormDecode, a bad escape raises an
      // error that shows the first wrong byte: "%zz" reports 0x7A, and "%4" at the end of the text
      // reports 0x00.
      for (size_t k = 1; k <= 2; ++k)
        if (i + k >= Text.size() || HexDigitValue(Text[i + k]) < 0)
          throw EElSimpleHTTPSServerError(
              Format("Unexpected character: 0x%02X", i + k < Text.size() ? unsigned(uint8_t(Text[i + k])) : 0u));
      out += char(HexDigitValue(Text[i + 1]) * 16 + HexDigitValue(Text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Reads its member streams one after the other.
class TElConcatStream : public TElStream {
public:
  // With Owned the destructor deletes Stream; otherwise the caller has to keep it alive as long as
  // this object.
  void Add(TElStream* Stream, bool Owned) { FParts.push_back({Stream, Owned}); }
  void Add(const std::string& Text) {
    auto* m = new TElMemoryStream(BytesOf(Text));
    Add(m, true);
  }
  ~TElConcatStream() override {
    for (auto& p : FParts)
      if (p.second) delete p.first;
  }
  // Goes on into the next part until Count is filled, so a short result means the last part has
  // ended. With parts of 3 and 5 bytes, a read of 6 returns 3 + 3 and the next one returns 2.
  int64_t Read(void* Buffer, int64_t Count) override {
    int64_t done = 0;
    auto* out = static_cast<uint8_t*>(Buffer);
    while (done < Count && FIndex < FParts.size()) {
      const int64_t n = FParts[FIndex].first->Read(out + done, Count - done);
      if (n <= 0) {
        ++FIndex;
        continue;
      }
      done += n;
    }
    FPosition += done;
    return done;
  }
  int64_t Write(const void*, int64_t) override { throw EWriteError("Stream is read-only"); }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    // Only the question for the current position is answered; a real move would have to rewind the
    // parts.
    if (Offset == 0 && Origin == soCurrent) return FPosition;
    throw EStreamError("Stream cannot seek");
  }
  int64_t GetSize() override {
    // What is left in the parts plus what was already read, so the size stays the same while
    // reading. For parts of 3 and 5 bytes with 4 read: 0 + 4 + 4 = 8. A part added in mid-stream
    // counts from its position on, which is also where Read starts.
    int64_t total = 0;
    for (auto& p : FParts) total += p.first->GetSize() - p.first->GetPosition();
    return total + FPosition;
  }
  void SetSize(int64_t) override { throw EStreamError("Stream cannot be resized"); }

private:
  std::vector<std::pair<TElStream*, bool>> FParts;
  size_t FIndex = 0;
  int64_t FPosition = 0;
};

// Length bytes of a shared source from Offset on; it seeks the source before
// each read, so several windows can take turns on one source.
class TElStreamWindow : public TElStream {
public:
  // Keeps a reference to Source, which must outlive the window.
  TElStreamWindow(TElStream& Source, int64_t Offset, int64_t Length)
      : FSource(Source), FOffset(Offset), FLength(Length) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    // Cuts the read at the end of the window. With Offset 100, Length 50 and FPosition 40, a read
    // of 100 asks for 10 bytes at source position 140.
    const int64_t want = std::min(Count, FLength - FPosition);
    if (want <= 0) return 0;
    FSource.SetPosition(FOffset + FPosition);
    const int64_t n = FSource.Read(Buffer, want);
    if (n > 0) FPosition += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { throw EWriteError("Stream is read-only"); }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    const int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? FPosition : FLength;
    // The bounds are compared before the addition, so a huge Offset cannot overflow it. In a
    // window of 50 bytes, an Offset from the end may run from -50 to 0; position 50 itself is
    // allowed and reads nothing.
    if (Offset < -base || Offset > FLength - base) throw EStreamError("Seek out of range");
    FPosition = base + Offset;
    return FPosition;
  }
  int64_t GetSize() override { return FLength; }
  void SetSize(int64_t) override { throw EStreamError("Stream cannot be resized"); }

private:
  TElStream& FSource;
  int64_t FOffset;
  int64_t FLength;
  int64_t FPosition = 0;
};
}  // namespace

TElSimpleHTTPSServer::TFilterResult TElSimpleHTTPSServer::ApplyRequestFilter(TElSimpleHTTPSServerThread& Thread,
                                                                             const std::string* BodyText,
                                                                             TElStream* BodyStream,
                                                                             const std::string& Filter) {
  // The body comes as BodyStream or as BodyText, and the stream wins when both are given. The
  // choice also shapes the result: a multipart part is returned as a place in the stream, or as a
  // copy of its bytes for a text.
  TFilterResult result;
  TElHTTPServerRequestParams* r = Thread.GetRequestParams();
  const std::string type = r ? LowerCase(r->ContentType) : std::string();
  bool form = StartsText("application/x-www-form-urlencoded", type);
  const bool multipart = StartsText("multipart/form-data", type);
  std::string work;
  bool haveText = false;
  if (BodyStream ? BodyStream->GetSize() == 0 : (!BodyText || BodyText->empty())) {
    // No body: the query string stands in for a form.
    work = r ? TElHTTPUtils::ExtractQuery(r->URL) : std::string();
    // Holds whatever the content type says, so a request without a body can be filtered by its
    // query parameters.
    form = true;
    haveText = true;
  }
  // A multipart body is left undecoded, as its parts may hold binary data in which "%" is no
  // escape.
  if (!multipart || haveText) {
    if (!haveText) {
      if (BodyStream) {
        BodyStream->SetPosition(0);
        work = StringOf(BodyStream->ReadBytes(-1));
        BodyStream->SetPosition(0);
      } else if (BodyText) {
        work = *BodyText;
      }
    }
    work = PercentDecode(work, form);
  }
  if (form) {
    TStringList params;
    TElHTTPUtils::ParseQueryParameters(work, params);
    // Gives the whole list, one name=value item on each line.
    if (SameText(Filter, "params")) {
      std::string all;
      for (int32_t i = 0; i < params.GetCount(); ++i) all += (i ? "\r\n" : "") + params[i];
      result.Bytes = BytesOf(all);
    } else if (Filter.rfind("params[", 0) == 0 || Filter.rfind("Params[", 0) == 0) {
      const std::string index = ExtractBracketedIndex(Filter, kFilterFormat);
      int32_t n;
      std::string name;
      // A number picks a whole item counted from 0, a quoted name only the value: for a=1&b=2,
      // params[1] gives "b=2" and params['b'] gives "2". A number out of range raises an error,
      // while an unknown name leaves the result empty.
      if (IndexNumber(index, n)) {
        if (n < 0 || n >= params.GetCount()) throw EElSimpleHTTPSServerError(kFilterFormat);
        result.Bytes = BytesOf(params[n]);
      } else if (Quoted(index, name)) {
        for (int32_t i = 0; i < params.GetCount(); ++i) {
          const size_t eq = params[i].find('=');
          if (SameText(params[i].substr(0, eq), name)) {
            result.Bytes = BytesOf(eq == std::string::npos ? std::string() : params[i].substr(eq + 1));
            break;
          }
        }
      } else {
        throw EElSimpleHTTPSServerError(kFilterFormat);
      }
    } else {
      // Any other filter on a form yields the decoded text as a whole.
      result.Bytes = BytesOf(work);
    }
    return result;
  }
  if (multipart && IsPartsFilter(Filter)) {
    const std::string index = ExtractBracketedIndex(Filter, kFilterFormat);
    TElHTTPMultipartReaderList parts;
    TElMemoryStream textStream;
    // The offsets found below refer to this stream, the one GetRequestStream hands to its caller.
    // A body given as text is parsed from a memory copy instead.
    TElStream* source = Thread.GetRequestBodyStream();
    if (!BodyStream && BodyText) {
      textStream.WriteBytes(BytesOf(*BodyText));
      source = &textStream;
    }
    if (!source) throw EElSimpleHTTPSServerError(kFilterFormat);
    source->SetPosition(0);
    parts.ParseStream(r->ContentType, *source);
    int32_t n;
    std::string name;
    TElHTTPMultipartReaderPart* part = nullptr;
    if (IndexNumber(index, n)) {
      if (n >= 0 && n < parts.Count()) part = parts.GetPart(n);
    } else if (Quoted(index, name)) {
      // The field name goes first; the file name is tried only when no part has that field name.
      part = parts.FindByName(name);
      if (!part) part = parts.FindByFileName(name);
    }
    if (!part) throw EElSimpleHTTPSServerError(kFilterFormat);
    if (BodyStream) {
      // Nothing is copied here: the caller reads Count bytes from Offset in the body stream.
      result.IsPart = true;
      result.Offset = part->DataOffset;
      result.Count = part->DataLength;
    } else {
      result.Bytes = part->GetData();
    }
    // Parsing has moved the stream; the next reader expects the body from its start.
    source->SetPosition(0);
    return result;
  }
  result.Bytes = BytesOf(work);
  return result;
}

bool TElSimpleHTTPSServer::IsPartsFilter(const std::string& Filter) {
  return Filter.rfind("parts[", 0) == 0 || Filter.rfind("Parts[", 0) == 0;
}

std::string TElSimpleHTTPSServer::EffectiveFilter(TElSimpleHTTPSServerThread& Thread) const {
  // The connection's own filter goes before the server's, which applies only while the
  // connection's is empty.
  return Thread.GetRequestFilter().empty() ? RequestFilter : Thread.GetRequestFilter();
}

TElStream* TElSimpleHTTPSServer::GetRequestStream(uint64_t ConnectionId, int64_t& Offset, int64_t& Count) {
  TReadLock l(GetListLock());
  TElSimpleHTTPSServerThread* t = FindConnection(ConnectionId);
  t->CheckNotWebSocket();
  // Offset 0 and Count -1 stand for the whole stream; only a multipart part narrows them.
  Offset = 0;
  Count = -1;
  TElStream* body = t->GetRequestBodyStream();
  const std::string filter = EffectiveFilter(*t);
  if (filter.empty() || !body) return body;
  TFilterResult f = ApplyRequestFilter(*t, nullptr, body, filter);
  if (f.IsPart) {
    Offset = f.Offset;
    Count = f.Count;
    return body;
  }
  if (!f.Bytes.empty()) {
    // The bytes go into a stream that belongs to the connection, as the returned pointer has to
    // outlive this call. The next filtered request for the same connection overwrites it.
    TElMemoryStream& m = t->FilteredBody();
    m.Clear();
    m.WriteBytes(f.Bytes);
    m.SetPosition(0);
    return &m;
  }
  return body;
}

ByteArray TElSimpleHTTPSServer::GetRequestBytes(uint64_t ConnectionId) {
  TReadLock l(GetListLock());
  TElSimpleHTTPSServerThread* t = FindConnection(ConnectionId);
  t->CheckNotWebSocket();
  const std::string filter = EffectiveFilter(*t);
  if (filter.empty()) return t->GetRequestBodyBytes();
  // Passed as text rather than as a stream, so that a multipart part comes back as bytes and not
  // as an offset. Without a filter the body is returned undecoded.
  const std::string text = t->GetRequestBodyString();
  return ApplyRequestFilter(*t, &text, nullptr, filter).Bytes;
}

std::string TElSimpleHTTPSServer::GetRequestString(uint64_t ConnectionId) {
  return StringOf(GetRequestBytes(ConnectionId));
}

// --- multipart responses -----------------------------------------------------------------------

void TElSimpleHTTPSServerThread::SetResponsePart(const std::string& Filter, const std::string* Text,
                                                 const std::string* FilePath, TElStream* Stream, bool CloseStream,
                                                 const std::string& ContentType) {
  const std::string index = ExtractBracketedIndex(Filter, kResponseFilterFormat);
  int32_t n;
  std::string name;
  const bool byNumber = IndexNumber(index, n);
  if ((byNumber && n < 0) || (!byNumber && !Quoted(index, name))) {
    // With CloseStream the stream was handed over for good, so it is freed before the error
    // leaves.
    if (Stream && CloseStream) delete Stream;
    throw EElSimpleHTTPSServerError(kResponseFilterFormat);
  }
  // Opened before any part is touched, so that a failed open leaves the parts as they were.
  TElStream* file = FilePath ? new TElFileStream(*FilePath, fmOpenRead) : nullptr;
  int32_t i;
  if (byNumber) {
    while (FResponseParts.Count() <= n) FResponseParts.Add();
    i = n;
  } else {
    // A name adds a new part each time, even when one of that name exists; only a number reaches a
    // part set before. A number past the end fills the gap with empty parts: parts[2] on an empty
    // list makes three.
    i = FResponseParts.Add();
    FResponseParts.GetPart(i).Name = name;
  }
  TElHTTPMultipartWriterPart& p = FResponseParts.GetPart(i);
  // The part may have been set before: its old stream is freed when owned, and its old text is
  // cleared, so that only the new content is left.
  if (p.Stream && p.OwnsStream) delete p.Stream;
  p.Stream = nullptr;
  p.OwnsStream = false;
  p.Text.clear();
  if (Text) p.Text = *Text;
  if (file) {
    p.Stream = file;
    p.OwnsStream = true;
    const size_t slash = FilePath->find_last_of("/\\");
    p.FileName = byNumber && slash != std::string::npos ? FilePath->substr(slash + 1) : *FilePath;
  }
  if (Stream) {
    p.Stream = Stream;
    p.OwnsStream = CloseStream;
  }
  p.ContentType = ContentType;
}

void TElSimpleHTTPSServerThread::ClearResponseParts() {
  for (int32_t i = 0; i < FResponseParts.Count(); ++i) {
    TElHTTPMultipartWriterPart& p = FResponseParts.GetPart(i);
    // Streams that BuildMultipartBody has moved into a body are null in their parts by now, so
    // they are not freed a second time.
    if (p.Stream && p.OwnsStream) delete p.Stream;
    p.Stream = nullptr;
  }
  FResponseParts.Clear();
}

std::string TElSimpleHTTPSServerThread::BuildPartHeaders(TElHTTPMultipartWriterPart& Part, bool FormData) {
  TStringList lines;
  auto put = [&lines](const std::string& name, const std::string& value) {
    if (!value.empty()) TElHTTPUtils::SetHeaderValue(lines, name, value);
  };
  // A disposition is made up only for form data, and only when the part has none of its own. Byte
  // range parts pass FormData as false and get none.
  if (FormData && Part.ContentDisposition.empty())
    put("Content-Disposition", "form-data; name=\"" + Part.Name + "\"" +
                                   (Part.FileName.empty() ? std::string() : "; filename=\"" + Part.FileName + "\""));
  put("Content-Type", Part.ContentType);
  put("Content-ID", Part.ContentID);
  put("Content-Transfer-Encoding", Part.ContentTransferEncoding);
  put("Content-Description", Part.ContentDescription);
  put("Content-Disposition", Part.ContentDisposition);
  TStringList& extra = Part.GetHeaders();
  for (int32_t i = 0; i < extra.GetCount(); ++i) {
    const size_t colon = extra[i].find(':');
    // Cut at the first colon, so a value may hold more of them. A line without a colon or with an
    // empty value is left out.
    if (colon != std::string::npos) put(extra[i].substr(0, colon), Trim(extra[i].substr(colon + 1)));
  }
  std::string out;
  for (int32_t i = 0; i < lines.GetCount(); ++i) out += lines[i] + "\r\n";
  return out;
}

std::unique_ptr<TElStream> TElSimpleHTTPSServerThread::BuildMultipartBody() {
  return BuildMultipartBody(kPartBoundary, true);
}

std::unique_ptr<TElStream> TElSimpleHTTPSServerThread::BuildMultipartBody(const std::string& Delimiter,
                                                                          bool FormData) {
  auto body = std::make_unique<TElConcatStream>();
  for (int32_t i = 0; i < FResponseParts.Count(); ++i) {
    TElHTTPMultipartWriterPart& p = FResponseParts.GetPart(i);
    // The line break before a delimiter belongs to the delimiter and not to the part before it, so
    // the first one has none. The empty line after the headers separates them from the content.
    const std::string head =
        std::string(i > 0 ? "\r\n" : "") + Delimiter + "\r\n" + BuildPartHeaders(p, FormData) + "\r\n";
    if (p.Stream) {
      body->Add(head);
      body->Add(p.Stream, p.OwnsStream);
      // Streams move out of the parts, so a second call would build those parts from their texts
      // instead.
      p.Stream = nullptr;  // the body owns it now, when the part did
      p.OwnsStream = false;
    } else {
      body->Add(head + p.Text);
    }
  }
  body->Add(std::string("\r\n") + Delimiter + "--\r\n");
  return body;
}

std::unique_ptr<TElStream> TElSimpleHTTPSServerThread::BuildByteRangesBody(
    TElStream& Document, const std::vector<std::pair<int64_t, int64_t>>& Ranges, int64_t Size,
    const std::string& ContentType, std::string& Boundary) {
  // Parts left from a handler would otherwise be sent among the ranges.
  ClearResponseParts();
  for (const auto& [first, last] : Ranges) {
    // Both ends of a range are included, hence the + 1: (0, 499) is 500 bytes. The windows read
    // from Document later, while the body is being sent, so Document must outlive the returned
    // stream.
    auto window = std::make_unique<TElStreamWindow>(Document, first, last - first + 1);
    const int32_t i = FResponseParts.AddStream("", "", ContentType, window.get(), true);
    // Released only after AddStream has returned, so that an exception in it still frees the
    // window.
    window.release();  // the part owns it now
    FResponseParts.GetPart(i).GetHeaders().Add("Content-Range: bytes " + std::to_string(first) + "-" +
                                               std::to_string(last) + "/" + std::to_string(Size));
  }
  // A fresh random boundary, so that the document's own bytes cannot hold it.
  Boundary = RandomAlphaNumeric(32);
  // Boundary goes back to the caller without the leading "--", as the Content-Type header needs
  // it; the delimiter in the body carries it.
  auto body = BuildMultipartBody("--" + Boundary, false);
  ClearResponseParts();
  return body;
}

}  // namespace ovik
