// Response writing of the server engine: header composition, the body
// through the content and transfer codings, and the engine's own pages.
#include <algorithm>

#include "net/http/server/https_server.h"
#include "rtl/text.h"

namespace ovik {

void TElHTTPSServer::SendResponseHeaders(TElHTTPServerRequestParams& Request,
                                         std::unique_ptr<TElHTTPServerResponseParams> Response) {
  FResponse = std::move(Response);
  TElHTTPServerResponseParams& r = *FResponse;
  r.HTTPVersion = Request.HTTPVersion;
  r.ConnectionKeepAlive = Request.KeepAlive && r.KeepAlive;
  r.Chunked = Request.HTTPVersion == hvHTTP11 && r.UseChunkedTransfer;
  r.AcceptGZip = Request.AcceptGZip;
  r.AcceptDeflate = Request.AcceptDeflate;
  r.PreferGzip = Request.PreferGzip;
  r.RealCompressed = Request.AcceptCompression && r.UseCompression;
  // Without chunks a compressed body ends with the connection.
  if (r.RealCompressed && !r.Chunked) r.ConnectionKeepAlive = false;
  FCompressedEncoder.Clear();
  FCompressedEncoder.CompressionLevel = r.CompressionLevel;
  const ByteArray header = ComposeResponseHeader(r);
  // Reset clears the format: it is chosen after. Only a compressed body
  // uses the encoder, and opening it costs more than a small answer.
  if (r.RealCompressed) FCompressedEncoder.Reset(true);
  FCompressedEncoder.Gzip = r.RealCompressed && r.AcceptGZip && (!r.AcceptDeflate || r.PreferGzip);
  FCompressedEncoder.Deflate = r.RealCompressed && !FCompressedEncoder.Gzip;
  FLastSentStatus = r.StatusCode;
  FHeadOnly = Request.Method == hmHead;
  DoSendData(header.data(), int32_t(header.size()));
}

ByteArray TElHTTPSServer::ComposeResponseHeader(TElHTTPServerResponseParams& Response) {
  TElHTTPServerResponseParams& r = Response;
  TStringList lines;
  lines.Add(std::string(HTTPVersionTexts[r.HTTPVersion]) + " " + std::to_string(r.StatusCode) + " " +
            (r.ReasonPhrase.empty() ? GetHTTPStatusText(r.StatusCode) : r.ReasonPhrase));
  if (r.WebSocketUpgrade) {
    lines.Add("Connection: Upgrade");
    lines.Add("Upgrade: websocket");
  } else if (r.ConnectionKeepAlive) {
    lines.Add("Connection: keep-alive");
  } else if (r.HTTPVersion == hvHTTP11) {
    lines.Add("Connection: close");
  }
  if (!r.Location.empty()) lines.Add("Location: " + r.Location);
  if (!r.Server.empty()) lines.Add("Server: " + r.Server);
  if (r.Date != 0) lines.Add("Date: " + TElHTTPUtils::DateTimeToHTTPTime(r.Date));
  if (r.LastModified != 0) lines.Add("Last-Modified: " + TElHTTPUtils::DateTimeToHTTPTime(r.LastModified));
  if (r.Expires != 0) lines.Add("Expires: " + TElHTTPUtils::DateTimeToHTTPTime(r.Expires));
  if (!r.ContentType.empty()) lines.Add("Content-Type: " + r.ContentType);
  // A compressed body's length is not known before it is sent; a 1xx or 204
  // answer has no body and so no length (RFC 9110 8.6).
  const bool bodiless = r.StatusCode == 204 || (r.StatusCode >= 100 && r.StatusCode < 200);
  if (r.ContentLength >= 0 && !r.Chunked && !r.RealCompressed && !bodiless)
    lines.Add("Content-Length: " + std::to_string(r.ContentLength));
  lines.Add(r.SupportsRanges ? "Accept-Ranges: bytes" : "Accept-Ranges: none");
  if (r.Chunked) lines.Add("Transfer-Encoding: chunked");
  if (r.RealCompressed)
    lines.Add(r.AcceptGZip && (!r.AcceptDeflate || r.PreferGzip) ? "Content-Encoding: gzip"
                                                                  : "Content-Encoding: deflate");
  if (r.ContentRangeStart >= 0 && r.ContentRangeEnd > 0)
    lines.Add("Content-Range: bytes " + std::to_string(r.ContentRangeStart) + "-" +
              std::to_string(r.ContentRangeEnd) + "/" +
              (r.ContentRangeFullSize == -1 ? std::string("*") : std::to_string(r.ContentRangeFullSize)));
  // Each Set-Cookie line is an item of its own, directly after the status
  // line: the line breaks inside an item are taken out below.
  const std::vector<std::string> cookies = ResponseCookieLines();
  for (size_t i = 0; i < cookies.size(); ++i) lines.Insert(int32_t(i + 1), cookies[i]);
  for (int32_t i = 0; i < r.GetCustomHeaders().GetCount(); ++i) lines.Add(r.GetCustomHeaders()[i]);
  if (OnPreparedHeaders) {
    try {
      OnPreparedHeaders(*this, lines);
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
      DefaultExceptionHandler();
    }
  }
  size_t total = 2;
  for (int32_t i = 0; i < lines.GetCount(); ++i) total += lines[i].size() + 2;
  ByteArray out;
  out.reserve(total);
  auto put = [&out](std::string_view s) { out.insert(out.end(), s.begin(), s.end()); };
  for (int32_t i = 0; i < lines.GetCount(); ++i) {
    // A line break inside a value would start a header of the caller's choosing.
    const std::string_view line = lines[i];
    size_t from = 0;
    for (size_t at = 0; at < line.size(); ++at)
      if (line[at] == '\r' || line[at] == '\n') {
        put(line.substr(from, at - from));
        from = at + 1;
      }
    put(line.substr(from));
    put("\r\n");
  }
  put("\r\n");
  return out;
}

std::vector<std::string> TElHTTPSServer::ResponseCookieLines() {
  std::vector<std::string> out;
  if (!FResponse) return out;
  TStringList& c = FResponse->GetCookies();
  for (int32_t i = 0; i < c.GetCount(); ++i) {
    if (!GetSSLMode() && LowerCase(c[i]).find("secure") != std::string::npos) continue;
    out.push_back("Set-Cookie: " + c[i]);
  }
  return out;
}

std::string TElHTTPSServer::GetResponseCookies() {
  std::string out;
  for (const std::string& line : ResponseCookieLines()) {
    if (!out.empty()) out += "\r\n";
    out += line;
  }
  return out;
}

void TElHTTPSServer::SendData(ByteSpan Buffer) {
  if (!Buffer.empty()) SendContentEncodedData(Buffer.data(), int32_t(Buffer.size()));
}

bool TElHTTPSServer::SendStream(TElStream& Stream, int64_t Limit) {
  // One block for the connection's answers, not a fresh one per answer,
  // and no larger than the largest answer needed: a connection serving
  // small files holds no full block.
  const size_t need = Limit < 0 ? kSendBlockSize : size_t(std::min<int64_t>(Limit, int64_t(kSendBlockSize)));
  if (need > FSendBlockSize) {
    FSendBlock.reset();
    FSendBlock = std::make_unique_for_overwrite<uint8_t[]>(need);
    FSendBlockSize = need;
  }
  uint8_t* block = FSendBlock.get();
  while (GetActive() && Limit != 0) {
    const int64_t want = Limit < 0 ? int64_t(kSendBlockSize) : std::min<int64_t>(Limit, int64_t(kSendBlockSize));
    const int64_t n = Stream.Read(block, want);
    if (n <= 0) return Limit < 0;
    if (Limit > 0) Limit -= n;
    SendContentEncodedData(block, int32_t(n));
  }
  return true;
}

bool TElHTTPSServer::RawBody() const noexcept {
  return FResponse && !FResponse->Chunked && !FResponse->RealCompressed && !FTLS->GetEnabled() && FTLS->GetActive();
}

void TElHTTPSServer::SendContentEncodedData(const uint8_t* Buffer, int32_t Count) {
  if (FResponse && FResponse->RealCompressed) {
    ByteArray out = FCompressedEncoder.EncodeData(ByteSpan(Buffer, size_t(Count)), 0, Count);
    if (!out.empty()) SendTransferEncodedData(out.data(), int32_t(out.size()));
    return;
  }
  SendTransferEncodedData(Buffer, Count);
}

void TElHTTPSServer::SendTransferEncodedData(const uint8_t* Buffer, int32_t Count) {
  if (FResponse && FResponse->Chunked) {
    const std::string size = IntToHex(uint64_t(Count), 1) + "\r\n";
    DoSendData(reinterpret_cast<const uint8_t*>(size.data()), int32_t(size.size()));
    if (Count == 0) {
      DoSendData(reinterpret_cast<const uint8_t*>("\r\n"), 2);
      return;
    }
    DoSendData(Buffer, Count);
    DoSendData(reinterpret_cast<const uint8_t*>("\r\n"), 2);
    return;
  }
  DoSendData(Buffer, Count);
}

void TElHTTPSServer::DoSendData(const uint8_t* Buffer, int32_t Count) {
  if (Count <= 0) return;
  // Small pieces (header, chunk framing) are gathered into one write.
  if (FOutput.empty() && size_t(Count) >= kOutputFlushSize) {
    if (FTLS->GetActive()) FTLS->SendData(Buffer, Count);
    return;
  }
  FOutput.insert(FOutput.end(), Buffer, Buffer + Count);
  if (FOutput.size() >= kOutputFlushSize) FlushOutput();
}

void TElHTTPSServer::FlushOutput() {
  if (FOutput.empty()) return;
  ByteArray out;
  out.swap(FOutput);
  if (FTLS->GetActive()) FTLS->SendData(out.data(), int32_t(out.size()));
  // The room stays for the next answer.
  out.clear();
  if (FOutput.empty()) FOutput.swap(out);
}

void TElHTTPSServer::ResponseComplete() {
  // A HEAD answer's head names the GET answer's framing, but no body (not
  // even an empty compressed stream or the last chunk) follows it.
  if (FResponse && !FHeadOnly) {
    if (FResponse->RealCompressed) {
      ByteArray fin = FCompressedEncoder.EncodeData(ByteSpan(), 0, 0);
      if (!fin.empty()) SendTransferEncodedData(fin.data(), int32_t(fin.size()));
    }
    if (FResponse->Chunked) SendTransferEncodedData(nullptr, 0);
  }
  FResponse.reset();
  FlushOutput();
}

bool TElHTTPSServer::EngineKeepAlive() const {
  if (!FRequest) return false;
  bool keep = FRequest->KeepAlive && AllowKeepAlive;
  if (CloseConnectionOnUnauthorizedData && (FRequest->ContentLength > 0 || FRequest->Chunked)) keep = false;
  return keep;
}

bool TElHTTPSServer::SendPageWithStatusCode(int32_t Code, ByteSpan Content, const std::string& RedirectURL,
                                            const std::string& ContentType, const std::string& Error,
                                            const std::string& State, int32_t ErrorType) {
  auto resp = std::make_unique<TElHTTPServerResponseParams>();
  resp->StatusCode = Code;
  resp->ReasonPhrase = GetHTTPStatusText(Code);
  resp->ContentLength = int64_t(Content.size());
  resp->UseChunkedTransfer = false;
  resp->ContentType = ContentType;
  resp->Location = RedirectURL;
  if (ContentType.find("application/json") != std::string::npos) {
    resp->GetCustomHeaders().Add("Cache-Control: no-store");
    resp->GetCustomHeaders().Add("Pragma: no-cache");
  }
  if (!RedirectURL.empty() && !Error.empty()) {
    if (ErrorType == 1) {
      resp->Location += "&error=" + Error;
      if (!State.empty()) resp->Location += "&state=" + State;
    } else if (ErrorType == 2) {
      resp->Location += "#error=" + Error;
    }
  }
  if (!FPendingCookie.empty()) {
    resp->GetCookies().Add(FPendingCookie);
    FPendingCookie.clear();
  }
  const bool keep = EngineKeepAlive();
  resp->KeepAlive = keep;
  TElHTTPServerRequestParams fallback;
  TElHTTPServerRequestParams& req = FRequest ? *FRequest : fallback;
  SendResponseHeaders(req, std::move(resp));
  if (!Content.empty()) SendData(Content);
  ResponseComplete();
  if (keep && FRequest) {
    // Read what is left of the request's body before the next request.
    FReceiveState = 1;
    if (FRequest->ContentLength <= 0 && !FRequest->Chunked) FRequest->ContentLength = 0;
    return true;
  }
  Close(true);
  FRequest.reset();
  FReceiveState = 0;
  return false;
}

bool TElHTTPSServer::SendPageWithStatusCode(int32_t Code, ByteSpan Content) {
  return SendPageWithStatusCode(Code, Content, "", "", "", "", 0);
}

bool TElHTTPSServer::SendStatusPage(int32_t Code) { return SendPageWithStatusCode(Code, {}); }

bool TElHTTPSServer::SendRedirectTo(const std::string& URL, int32_t ErrorType) {
  return SendPageWithStatusCode(302, {}, URL, "", "", "", ErrorType);
}

}  // namespace ovik
