#include "net/http/server/https_server.h"

#include <algorithm>
#include <cstring>

#include "crypto/hash/sha1.h"
#include "net/http/server/oauth2.h"
#include "rtl/text.h"
#include "rtl/trace.h"

namespace ovik {

namespace {
// A request target: visible ASCII, no blanks or controls.
bool IsTarget(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (uint8_t(c) <= 0x20 || uint8_t(c) >= 0x7F) return false;
  return true;
}

std::string_view Latin1View(const uint8_t* p, size_t n) { return std::string_view(reinterpret_cast<const char*>(p), n); }

void EngineTrace(std::string_view Method, std::string_view Text) {
  if (TraceEnabled()) GlobalTrace().Write(llTrace, "HTTPServer", "SBHTTPSServer", "TElHTTPSServer", Method, Text);
}
}  // namespace

TElHTTPSServer::TElHTTPSServer() : FTLS(std::make_unique<TElSSLServer>()) {
  TElSSLServer& t = *FTLS;
  t.OnReceive = [this](TElSSLClass&, void* b, int32_t max, int32_t& got) { DoReceive(b, max, got); };
  t.OnSend = [this](TElSSLClass&, const void* b, int32_t n) {
    if (OnSend) OnSend(*this, b, n);
  };
  t.OnData = [this](TElSSLClass&, const void* b, int32_t n) { IntDoData(b, n); };
  t.OnOpenConnection = [this](TElSSLClass&) {
    if (OnOpenConnection) OnOpenConnection(*this);
  };
  t.OnCloseConnection = [this](TElSSLServer&, TSBCloseReason r) {
    if (OnCloseConnection) OnCloseConnection(*this, r);
  };
  t.OnError = [this](TElSSLClass&, int32_t code, bool fatal, bool remote) {
    if (OnSSLError) OnSSLError(*this, code, fatal, remote);
  };
}

TElHTTPSServer::~TElHTTPSServer() = default;

void TElHTTPSServer::DoReceive(void* Buffer, int32_t MaxSize, int32_t& Written) {
  Written = 0;
  if (OnReceive) OnReceive(*this, Buffer, MaxSize, Written);
}

void TElHTTPSServer::Open() {
  EngineTrace("Open", "Opening connection");
  FReceiveState = 0;
  FPending.clear();
  FRefused = false;
  FRefusedStatus = 0;
  FRequestSeen = false;
  FRequest.reset();
  FResponse.reset();
  FOutput.clear();
  FChunkedDecoder.Reset(false);
  // The inflate state is made by a request whose body needs it, not for every connection.
  FCompressedDecoder.Clear();
  FTLS->Open();
}

void TElHTTPSServer::DataAvailable() { FTLS->DataAvailable(); }

void TElHTTPSServer::Close(bool Silent) {
  if (!FTLS->GetClosed()) {
    if (!Silent) FlushOutput();
    FOutput.clear();
    FTLS->Close(Silent);
  }
  FCompressedDecoder.Clear();
  FCompressedEncoder.Clear();
}

// --- input assembly ---------------------------------------------------------------------------

void TElHTTPSServer::IntDoData(const void* Buffer, int32_t Count) {
  if (FRefused || Count <= 0) return;
  ByteArray work;
  const uint8_t* p;
  if (!FPending.empty()) {
    work.swap(FPending);
    auto b = static_cast<const uint8_t*>(Buffer);
    work.insert(work.end(), b, b + Count);
    p = work.data();
    Count = int32_t(work.size());
  } else {
    p = static_cast<const uint8_t*>(Buffer);
  }
  int32_t offset = 0, remaining = Count;
  try {
    while (remaining > 0 && !FRefused && !FTLS->GetClosed()) {
      const int32_t consumed = ProcessRawData(p, offset, remaining);
      if (FReceiveState == 1 && FRequest && !FRequest->Chunked && FRequest->ContentLength >= 0 &&
          FRequest->ContentLength == FRequest->ReceivedLength) {
        DoRequestBodyReceived();
        FinishRequest();
      }
      if (consumed <= 0) {
        // An incomplete header, chunk-size line or trailer waits for more
        // bytes, however the input was split.
        if ((FReceiveState == 0 || (FReceiveState == 1 && FRequest && FRequest->Chunked)) && !FRefused &&
            !FTLS->GetClosed())
          FPending.assign(p + offset, p + offset + remaining);
        break;
      }
      offset += consumed;
      remaining -= consumed;
    }
  } catch (const TProtocolError& e) {
    RefuseAndClose(e.Code);
  } catch (const EElHTTPSCompressionError&) {
    // The inflated body passed its limit or the stream is corrupt.
    RefuseAndClose(FCompressedDecoder.GetInflatedSize() > FCompressedDecoder.MaxInflatedSize ? 413 : 400);
  } catch (const EElHTTPSError& e) {
    if (e.GetCode() != SB_HTTP_ERROR_BAD_CHUNK) throw;
    RefuseAndClose(400);
  }
}

void TElHTTPSServer::FinishRequest() {
  FRequest.reset();
  FReceiveState = 0;
  FLastSentStatus = 0;
}

int32_t TElHTTPSServer::ProcessRawData(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  switch (FReceiveState) {
    case 0: {
      if (!FRequest) {
        // Blank lines before a request line are skipped (RFC 9112 2.2).
        int32_t n = 0;
        while (n < Count && (Buffer[Offset + n] == '\r' || Buffer[Offset + n] == '\n')) ++n;
        if (n > 0) return n;
        FRequest = std::make_unique<TElHTTPServerRequestParams>();
        FRequestSeen = true;
      }
      const int32_t r = ParseHeader(Buffer, Offset, Count);
      return r > 0 ? r - Offset : 0;
    }
    case 1: {
      const int32_t used = ProcessTransferEncodedData(Buffer, Offset, Count);
      FBodyWireBytes += used;
      return used;
    }
    default:
      DoData(Buffer + Offset, Count);
      return Count;
  }
}

// --- header -----------------------------------------------------------------------------------------

int32_t TElHTTPSServer::ParseHeader(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  FBodyEventEnabled = true;
  // The first empty line ends the header; lines end with LF, a CR before
  // it is dropped.
  const int32_t limit = Offset + Count;
  int32_t firstLineEnd = -1, blankEnd = -1;
  for (int32_t i = Offset; i < limit; ++i) {
    if (Buffer[i] != '\n') continue;
    if (firstLineEnd < 0) firstLineEnd = i;
    const int32_t prev = (i > Offset && Buffer[i - 1] == '\r') ? i - 1 : i;
    if (prev > Offset && Buffer[prev - 1] == '\n' && i > firstLineEnd) {
      blankEnd = i + 1;
      break;
    }
  }
  const int32_t lineLength = firstLineEnd < 0 ? Count : firstLineEnd - Offset;
  if (lineLength > MaxRequestLineLength) throw TProtocolError{414};
  if (blankEnd < 0) {
    if (Count > MaxHeaderSize) throw TProtocolError{431};
    return -1;
  }
  if (blankEnd - Offset > MaxHeaderSize) throw TProtocolError{431};

  // Lines of the header block, as they stand in the buffer.
  std::vector<std::string_view> lines;
  for (int32_t s = Offset; s < blankEnd;) {
    int32_t e = s;
    while (Buffer[e] != '\n') ++e;
    int32_t t = (e > s && Buffer[e - 1] == '\r') ? e - 1 : e;
    if (t > s) lines.push_back(Latin1View(Buffer + s, size_t(t - s)));
    s = e + 1;
  }
  if (lines.empty()) throw TProtocolError{400};
  TElHTTPServerRequestParams& r = *FRequest;
  const std::string_view first = lines[0];
  const size_t sp1 = first.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? std::string_view::npos : first.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) throw TProtocolError{400};
  const std::string_view method = first.substr(0, sp1), target = first.substr(sp1 + 1, sp2 - sp1 - 1),
                         version = first.substr(sp2 + 1);
  if (!IsHTTPToken(method) || !IsTarget(target)) throw TProtocolError{400};
  if (version == "HTTP/1.0") r.HTTPVersion = hvHTTP10;
  else if (version == "HTTP/1.1") r.HTTPVersion = hvHTTP11;
  else throw TProtocolError{400};
  r.MethodText = UpperCase(method);
  r.Method = hmOther;
  for (uint8_t m = 0; m < 8; ++m)
    if (method == HTTPMethodNames[m]) r.Method = m;
  if (r.Method == hmOther) r.CustomMethod = method;
  r.URL = target;
  r.KeepAlive = r.HTTPVersion == hvHTTP11;

  TStringList& custom = r.GetCustomHeaders();
  custom.Clear();
  std::string raw;
  raw.reserve(size_t(blankEnd - Offset));
  // The upper-case name of each line of custom, in its order.
  std::vector<std::string> names;
  names.reserve(lines.size());
  bool seenLength = false;
  int32_t hostLines = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    raw += line;
    if (i + 1 < lines.size()) raw += "\r\n";
    // Folded lines, blanks before the colon, bare CR and NUL are refused
    // (RFC 9112 5.1, 5.2): they let two parsers read one header differently.
    if (!IsHTTPFieldLine(line)) throw TProtocolError{400};
    const size_t colon = line.find(':');
    std::string name = UpperCase(line.substr(0, colon));
    const std::string value = Trim(line.substr(colon + 1));
    ParseHeaderLine(name, value, seenLength);
    if (name == "HOST") ++hostLines;
    // Recognised lines stay out of the custom list.
    static const char* const kTaken[] = {"DATE", "USER-AGENT", "CONTENT-TYPE", "IF-MODIFIED-SINCE",
                                         "IF-UNMODIFIED-SINCE", "HOST", "ACCEPT", "ACCEPT-CHARSET",
                                         "ACCEPT-ENCODING", "ACCEPT-LANGUAGE", "AUTHORIZATION", "CONNECTION",
                                         "CONTENT-LENGTH", "COOKIE", "EXPECT", "REFERER", "TRANSFER-ENCODING",
                                         "IF-MATCH", "IF-NONE-MATCH"};
    bool taken = false;
    for (const char* t : kTaken) taken = taken || name == t;
    if (taken) continue;
    custom.Add(std::string(line));
    names.push_back(std::move(name));
  }
  // One Host line, and in HTTP/1.1 always one (RFC 9112 3.2): without it
  // the target's authority is a guess, with two it is ambiguous.
  if (hostLines > 1 || (r.HTTPVersion == hvHTTP11 && hostLines == 0)) throw TProtocolError{400};
  r.RawHeaders = raw;
  // Ranges that parse leave the custom list too (the last line read first).
  for (int32_t i = custom.GetCount() - 1; i >= 0; --i) {
    const std::string& line = custom[i];
    const std::string& name = names[size_t(i)];
    bool taken = false;
    if (name == "RANGE") taken = ParseHeaderRange(Trim(std::string_view(line).substr(6)));
    if (name == "CONTENT-RANGE") taken = ParseHeaderContentRange(Trim(std::string_view(line).substr(14)));
    if (taken) custom.Delete(i);
  }

  // Body framing (RFC 9112 6.1-6.3): a length beside a transfer coding, a
  // coding list not ending in chunked, or an unknown coding are refused.
  if (r.HasTransferEncoding) {
    if (seenLength) throw TProtocolError{400};
    if (r.UnknownTransferEncoding) throw TProtocolError{501};
    if (!r.Chunked) throw TProtocolError{400};
    r.ContentLength = -1;
  }
  if (r.ContentLength > MaxRequestBodySize) throw TProtocolError{413};
  r.IsWebSocket = AllowWebSockets && CheckIfWebSocketRequest();
  r.RequireAuth = AuthBasic || AuthDigest || (AuthWebForm && SessionManager);
  r.RequireOAuth2 = UseOAuth2;
  FChunkedDecoder.Reset(false);
  // The inflate state is made only for a body that needs it.
  if (r.TransferGzip || r.TransferDeflate) FCompressedDecoder.Reset(false);
  else FCompressedDecoder.Clear();
  FCompressedDecoder.Gzip = r.TransferGzip;
  FCompressedDecoder.Deflate = r.TransferDeflate;
  FCompressedDecoder.MaxInflatedSize = uint64_t(std::max<int64_t>(MaxRequestBodySize, 0));
  FDecodedLength = 0;
  FBodyWireBytes = 0;
  if (AllowOptionsResponseWithoutAuth && r.Method == hmOptions) r.SkipAuth = true;
  FLastSentStatus = 0;
  ++FHeadsRead;
  return RequestDecisions(blankEnd);
}

void TElHTTPSServer::ParseHeaderLine(const std::string& Name, const std::string& Value, bool& SeenLength) {
  TElHTTPServerRequestParams& r = *FRequest;
  if (Name == "DATE") {
    try {
      r.Date = TElHTTPUtils::HTTPTimeToDateTime(Value);
    } catch (const EElHTTPSError&) {
      r.Date = NowUTC();
    }
  } else if (Name == "USER-AGENT") {
    r.UserAgent = Value;
  } else if (Name == "CONTENT-TYPE") {
    r.ContentType = Value;
  } else if (Name == "IF-MODIFIED-SINCE" || Name == "IF-UNMODIFIED-SINCE") {
    try {
      (Name == "IF-MODIFIED-SINCE" ? r.IfModifiedSince : r.IfUnmodifiedSince) =
          TElHTTPUtils::HTTPTimeToDateTime(Value);
    } catch (const EElHTTPSError&) {
    }
  } else if (Name == "HOST") {
    if (!IsHTTPHostValue(Value)) throw TProtocolError{400};
    r.Host = Value;
  } else if (Name == "ACCEPT") {
    r.Accept = Value;
  } else if (Name == "ACCEPT-CHARSET") {
    r.AcceptCharset = Value;
  } else if (Name == "ACCEPT-ENCODING") {
    ParseHeaderAcceptEncoding(Value);
  } else if (Name == "ACCEPT-LANGUAGE") {
    r.AcceptLanguage = Value;
  } else if (Name == "AUTHORIZATION") {
    r.Authorization = Value;
    const size_t b = Value.find(' ');
    r.AuthMethod = b == std::string::npos ? std::string() : Value.substr(0, b);
  } else if (Name == "CONNECTION") {
    r.Connection = UpperCase(Value);
    r.KeepAlive = r.HTTPVersion == hvHTTP11 ? r.Connection != "CLOSE" : r.Connection == "KEEP-ALIVE";
  } else if (Name == "CONTENT-LENGTH") {
    // Digits only, once (RFC 9112 6.3): anything else makes the body's end
    // a matter of opinion between parsers.
    if (SeenLength || Value.empty() || Value.size() > 18) throw TProtocolError{400};
    for (char c : Value)
      if (c < '0' || c > '9') throw TProtocolError{400};
    SeenLength = true;
    r.ContentLength = StrToInt64(Value);
  } else if (Name == "COOKIE") {
    ParseHeaderCookie(Value);
  } else if (Name == "EXPECT") {
    r.Expects100Continue = UpperCase(Value) == "100-CONTINUE";
  } else if (Name == "REFERER") {
    r.Referer = Value;
  } else if (Name == "TRANSFER-ENCODING") {
    ParseHeaderTransferEncoding(UpperCase(Value));
    r.HasTransferEncoding = true;
  } else if (Name == "IF-MATCH") {
    r.IfMatch = Value;
  } else if (Name == "IF-NONE-MATCH") {
    r.IfNoneMatch = Value;
  }
}

namespace {
std::vector<std::string> SplitItems(const std::string& Value, char Separator) {
  std::vector<std::string> items;
  size_t s = 0;
  while (s <= Value.size()) {
    size_t e = Value.find(Separator, s);
    if (e == std::string::npos) e = Value.size();
    std::string item = Trim(std::string_view(Value).substr(s, e - s));
    if (!item.empty()) items.push_back(item);
    s = e + 1;
  }
  return items;
}
}  // namespace

void TElHTTPSServer::ParseHeaderAcceptEncoding(const std::string& Value) {
  TElHTTPServerRequestParams& r = *FRequest;
  const std::vector<std::string> items = SplitItems(Value, ',');
  for (size_t i = 0; i < items.size(); ++i) {
    std::string name, param;
    const size_t semi = items[i].find(';');
    if (semi != std::string::npos && semi > 0) {
      name = UpperCase(Trim(std::string_view(items[i]).substr(0, semi)));
      param = UpperCase(Trim(std::string_view(items[i]).substr(semi + 1)));
    } else {
      name = UpperCase(items[i]);
    }
    if (name == "GZIP") {
      r.AcceptGZip = param != "Q=0";
      if (i == 0) r.PreferGzip = true;
    } else if (name == "DEFLATE") {
      r.AcceptDeflate = param != "Q=0";
    } else if (name == "IDENTITY") {
      r.AcceptIdentity = param != "Q=0";
    }
  }
  r.AcceptCompression = r.AcceptGZip || r.AcceptDeflate;
}

void TElHTTPSServer::ParseHeaderTransferEncoding(const std::string& Value) {
  TElHTTPServerRequestParams& r = *FRequest;
  const std::vector<std::string> items = SplitItems(Value, ',');
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string& item = items[i];
    // chunked is the last coding and comes once.
    if (r.Chunked) throw TProtocolError{400};
    if (item == "CHUNKED") r.Chunked = true;
    else if (item == "GZIP" || item == "X-GZIP") r.TransferGzip = true;
    else if (item == "DEFLATE") r.TransferDeflate = true;
    else if (item == "IDENTITY") r.TransferIdentity = true;
    else r.UnknownTransferEncoding = true;
  }
  if (r.TransferGzip && r.TransferDeflate) r.UnknownTransferEncoding = true;  // one decoder stage only
}

void TElHTTPSServer::ParseHeaderCookie(const std::string& Value) {
  for (const std::string& item : SplitItems(Value, ';')) FRequest->GetCookies().Add(item);
}

bool TElHTTPSServer::ParseHeaderRange(const std::string& Value) {
  if (!StartsText("BYTES=", Value)) return true;
  const std::vector<std::string> items = SplitItems(Value.substr(6), ',');
  TElHTTPRanges& ranges = FRequest->GetAcceptRanges();
  ranges.SetCount(int32_t(items.size()));
  auto number = [](const std::string& s) {
    int64_t v;
    std::string t = Trim(s);
    if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos || !TryStrToInt64(t, v))
      return TElHTTPRanges::kNotGiven;
    return v;
  };
  for (size_t i = 0; i < items.size(); ++i) {
    const size_t dash = items[i].find('-');
    if (dash == std::string::npos) continue;
    const bool hasStart = !Trim(items[i].substr(0, dash)).empty();
    const bool hasEnd = !Trim(items[i].substr(dash + 1)).empty();
    const int64_t first = hasStart ? number(items[i].substr(0, dash)) : TElHTTPRanges::kNotGiven;
    const int64_t last = hasEnd ? number(items[i].substr(dash + 1)) : TElHTTPRanges::kNotGiven;
    // A bound that is there but not a number spoils the whole range; it must
    // not read as a missing one ("x-5" is no suffix range).
    if ((hasStart && first == TElHTTPRanges::kNotGiven) || (hasEnd && last == TElHTTPRanges::kNotGiven)) continue;
    ranges.SetStart(int32_t(i), first);
    ranges.SetEnd(int32_t(i), last);
  }
  return true;
}

bool TElHTTPSServer::ParseHeaderContentRange(const std::string& Value) {
  const std::string v = UpperCase(Value);
  if (!StartsText("BYTES ", v)) return false;
  std::vector<std::string> items;
  std::string cur;
  for (char c : v.substr(6)) {
    if (c == '-' || c == '/') {
      if (!cur.empty()) items.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) items.push_back(cur);
  if (items.size() <= 2) return false;
  int64_t a, b, c;
  if (!TryStrToInt64(Trim(items[0]), a) || !TryStrToInt64(Trim(items[1]), b)) return false;
  FRequest->ContentRangeStart = a;
  FRequest->ContentRangeEnd = b;
  FRequest->ContentRangeFullSize = TryStrToInt64(Trim(items[2]), c) ? c : -2;
  return true;
}

bool TElHTTPSServer::CheckIfWebSocketRequest() {
  TElHTTPServerRequestParams& r = *FRequest;
  const TStringList& h = r.GetCustomHeaders();
  return r.Method == hmGet && r.HTTPVersion == hvHTTP11 && !r.Host.empty() &&
         UpperCase(TElHTTPUtils::GetHeaderValue(h, "Upgrade")).find("WEBSOCKET") != std::string::npos &&
         r.Connection.find("UPGRADE") != std::string::npos &&
         !TElHTTPUtils::GetHeaderValue(h, "Sec-WebSocket-Key").empty() &&
         TElHTTPUtils::GetHeaderValue(h, "Sec-WebSocket-Version") == "13";
}

int32_t TElHTTPSServer::StartCollectedBody(int32_t HeaderEnd) {
  TElHTTPServerRequestParams& r = *FRequest;
  FCollectBody = true;
  if (r.ContentLength <= 0 && !r.Chunked) r.ContentLength = 0;
  FReceiveState = 1;
  if (r.ContentLength != 0 && r.Expects100Continue) SendContinue();
  return HeaderEnd;
}

int32_t TElHTTPSServer::RequestDecisions(int32_t HeaderEnd) {
  FCollectBody = FCollectOverflow = false;
  FCollected.clear();
  FCurrentSession = nullptr;
  {
    TElHTTPServerRequestParams& r = *FRequest;
    const bool oauth = UseOAuth2 && ApplicationInfoStorage && SessionManager;
    // The token endpoint answers from the posted form, without a session.
    if (oauth && r.URL == TokenURL && r.Method == hmPost) return StartCollectedBody(HeaderEnd);
    if (SessionManager) LookupSession();
    if (SessionManager && r.URL == LoginURL && r.Method == hmPost) return StartCollectedBody(HeaderEnd);
  }
  // A refusing gate has answered, and may have ended the request.
  if (!CheckAuthorization()) return FTLS->GetClosed() ? -1 : HeaderEnd;
  TElHTTPServerRequestParams& r = *FRequest;
  r.Authenticated = true;
  // Logout and the OAuth2 pages change or answer the request before any
  // handler sees it.
  if (SessionManager) HandleLogout();
  if (UseOAuth2 && ApplicationInfoStorage && SessionManager && FCurrentSession) {
    const std::string path = r.URL.substr(0, r.URL.find('?'));
    if (path == AuthorizationURL && !FCurrentSession->LoggedIn) {
      FBodyEventEnabled = false;
      return SendStatusPage(403) ? HeaderEnd : -1;
    }
    if (ProcessOAuth2Request() || HandleOAuth2AllowDeny()) return FTLS->GetClosed() ? -1 : HeaderEnd;
  }
  // Without its token a request would run nowhere and wait for ever.
  if (r.RequireOAuth2 && !r.IsAuthorized()) {
    FBodyEventEnabled = false;
    auto resp = std::make_unique<TElHTTPServerResponseParams>();
    resp->StatusCode = 401;
    resp->ContentLength = 0;
    resp->UseChunkedTransfer = false;
    resp->KeepAlive = EngineKeepAlive();
    resp->GetCustomHeaders().Add("WWW-Authenticate: " + TokenType + " realm=\"" + AuthRealm + "\"");
    const bool keep = resp->KeepAlive;
    SendResponseHeaders(r, std::move(resp));
    ResponseComplete();
    if (!keep) {
      Close(true);
      FRequest.reset();
      FReceiveState = 0;
      return -1;
    }
    FReceiveState = 1;
    if (r.ContentLength <= 0 && !r.Chunked) r.ContentLength = 0;
    return HeaderEnd;
  }
  bool accepted = true;
  if (OnRequestHeadersReceived) OnRequestHeadersReceived(*this, r, accepted);
  if (FTLS->GetClosed()) return -1;
  if (accepted && OnAfterAuthorization) OnAfterAuthorization(*this, r, accepted);
  if (!accepted) {
    if (!SendForbiddenAuto) return HeaderEnd;
    FBodyEventEnabled = false;
    return SendPageWithStatusCode(403, {}) ? HeaderEnd : -1;
  }
  if (FTLS->GetClosed()) return -1;
  if (r.IsWebSocket) {
    UpgradeToWebSocket();
    return FTLS->GetClosed() ? -1 : HeaderEnd;
  }
  if (r.Method == hmConnect) {
    // Only an accepted CONNECT becomes a tunnel; after a refusal the next
    // bytes are the next request.
    if (FLastSentStatus >= 200 && FLastSentStatus < 300) {
      FReceiveState = 2;
    } else {
      FinishRequest();
    }
  } else if (r.ContentLength > 0 || r.Chunked) {
    FReceiveState = 1;
    // The client waits for this before it sends the body.
    if (r.Expects100Continue) SendContinue();
  } else {
    FinishRequest();
  }
  return HeaderEnd;
}

bool TElHTTPSServer::SendContinue() {
  if (!FRequest || FRequest->HTTPVersion != hvHTTP11 || FResponse || FLastSentStatus != 0 || FRefused ||
      !FTLS->GetActive() || FTLS->GetClosed())
    return false;
  static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
  DoSendData(reinterpret_cast<const uint8_t*>(kContinue), int32_t(sizeof kContinue - 1));
  FlushOutput();
  return true;
}

void TElHTTPSServer::UpgradeToWebSocket() {
  TElHTTPServerRequestParams& r = *FRequest;
  // RFC 6455 4.2.2: the key with the fixed GUID, SHA-1, Base64.
  const std::string key = TElHTTPUtils::GetHeaderValue(r.GetCustomHeaders(), "Sec-WebSocket-Key") +
                          "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  const TMessageDigest160 d = HashSHA1(key.data(), uint32_t(key.size()));
  auto resp = std::make_unique<TElHTTPServerResponseParams>();
  resp->StatusCode = 101;
  resp->UseChunkedTransfer = false;
  resp->WebSocketUpgrade = true;
  resp->KeepAlive = true;
  resp->GetCustomHeaders().Add("Sec-WebSocket-Accept: " + Base64Encode(ByteSpan(d.data(), d.size())));
  FBodyEventEnabled = false;
  SendResponseHeaders(r, std::move(resp));
  ResponseComplete();
  FReceiveState = 2;
  if (OnWebSocketConnectionEstablished) OnWebSocketConnectionEstablished(*this, r);
}

// --- body -----------------------------------------------------------------------------------------------

int32_t TElHTTPSServer::ProcessTransferEncodedData(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  TElHTTPServerRequestParams& r = *FRequest;
  if (r.Chunked) {
    int32_t processed = 0;
    bool end = false;
    ByteArray out = FChunkedDecoder.DecodeData(ByteSpan(Buffer, size_t(Offset + Count)), Offset, Count, processed, end);
    if (!out.empty()) {
      int32_t p = 0;
      while (p < int32_t(out.size())) {
        const int32_t used = ProcessContentEncodedData(out.data(), p, int32_t(out.size()) - p);
        if (used <= 0) break;
        p += used;
      }
    }
    if (end && FRequest) {
      DoRequestBodyReceived();
      FinishRequest();
    }
    return processed;
  }
  int64_t n = r.ContentLength < 0 ? Count : std::min<int64_t>(Count, r.ContentLength - r.ReceivedLength);
  if (n <= 0) return 0;
  const int32_t used = ProcessContentEncodedData(Buffer, Offset, int32_t(n));
  r.ReceivedLength += used;
  return used;
}

int32_t TElHTTPSServer::ProcessContentEncodedData(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  TElHTTPServerRequestParams& r = *FRequest;
  if (r.TransferGzip || r.TransferDeflate) {
    int32_t processed = 0;
    bool end = false;
    ByteArray out =
        FCompressedDecoder.DecodeData(ByteSpan(Buffer, size_t(Offset + Count)), Offset, Count, processed, end);
    if (!out.empty()) DoData(out.data(), int32_t(out.size()));
    return processed;
  }
  DoData(Buffer + Offset, Count);
  return Count;
}

void TElHTTPSServer::DoData(const uint8_t* Buffer, int32_t Size) {
  if (FReceiveState == 1) {
    FDecodedLength += Size;
    if (FDecodedLength > MaxRequestBodySize) throw TProtocolError{413};
  }
  if (FCollectBody) {
    if (!FCollectOverflow && FCollected.size() + size_t(Size) <= size_t(std::max(LoginRequestSizeLimit, 0)))
      FCollected.insert(FCollected.end(), Buffer, Buffer + Size);
    else
      FCollectOverflow = true;
  }
  if (OnData) OnData(*this, Buffer, Size);
}

void TElHTTPSServer::DoRequestBodyReceived() {
  if (SessionManager && FCollectBody && FRequest) {
    FCollectBody = false;
    try {
      TStringList form;
      TElHTTPUtils::ParseQueryParameters(StringOf(FCollected), form);
      if (FCollectOverflow) {
        // A form cut short is not read as if it were whole.
        FBodyEventEnabled = false;
        SendStatusPage(413);
      } else if (UseOAuth2 && ApplicationInfoStorage && FRequest->URL == TokenURL && FormHas(form, "grant_type")) {
        HandleTokenRequest(form);
      } else {
        HandleLoginForm();
      }
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
      DefaultExceptionHandler();
      if (FLastSentStatus == 0) RefuseAndClose(500);
      return;
    }
  }
  if (FBodyEventEnabled && OnRequestBodyReceived && FRequest) OnRequestBodyReceived(*this, *FRequest);
}

void TElHTTPSServer::RefuseAndClose(int32_t Code) {
  if (FRefused) return;
  FRefused = true;
  FRefusedStatus = Code;
  FPending.clear();
  EngineTrace("RefuseAndClose", std::to_string(Code));
  // Only when no answer to this request has begun.
  if (!FResponse && FLastSentStatus == 0 && !FTLS->GetClosed() && FTLS->GetActive()) {
    std::string text = GetHTTPStatusText(Code);
    if (text.empty() && Code == 431) text = "Request Header Fields Too Large";
    auto resp = std::make_unique<TElHTTPServerResponseParams>();
    resp->StatusCode = Code;
    resp->ReasonPhrase = text;
    resp->ContentLength = int64_t(text.size());
    resp->ContentType = "text/plain";
    resp->UseChunkedTransfer = false;
    resp->KeepAlive = false;
    TElHTTPServerRequestParams fallback;
    fallback.HTTPVersion = hvHTTP11;
    TElHTTPServerRequestParams& req = FRequest ? *FRequest : fallback;
    const TSBHTTPVersion v = req.HTTPVersion;
    req.HTTPVersion = hvHTTP11;  // "Connection: close" is always written
    SendResponseHeaders(req, std::move(resp));
    req.HTTPVersion = v;
    SendData(BytesOf(text));
    ResponseComplete();
  }
  FRequest.reset();
  FReceiveState = 0;
  Close(false);
}

}  // namespace ovik
