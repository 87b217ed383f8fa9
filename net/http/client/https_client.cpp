#include "net/http/client/https_client.h"

#include <zlib.h>

#include <algorithm>

#include "crypto/random/random.h"
#include "rtl/text.h"
#include "rtl/url.h"

namespace ovik {
namespace {

std::string& DefaultUserAgent() {
  static std::string value;
  return value;
}
TSBHTTPVersion gDefaultHTTPVersion = hvHTTP11;

constexpr int32_t kMethodGet = 1, kMethodPost = 2, kMethodHead = 3, kMethodOptions = 4, kMethodDelete = 5,
                  kMethodPut = 7;
constexpr int32_t kAbortedWait = 73729;
constexpr uint32_t kContinueWait = 1000;

bool IsBodyMethod(int32_t m) { return m == 0 || m == kMethodPost || m == kMethodPut; }

// A line break or NUL inside a header value would end the line early and
// let the rest pass as a header of its own.
bool HasLineBreak(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

[[noreturn]] void RefuseLine(const std::string& what) {
  throw EElHTTPSClientError(SB_HTTP_ERROR_INVALID_REQUEST,
                            "Line break or NUL character in request " + what + " is not allowed");
}

// "user:password" as Latin-1 when every character fits; UTF-8 otherwise,
// which is what servers that announce charset="UTF-8" expect.
std::string EncodeBasicCredentials(const std::string& user, const std::string& password) {
  std::string text = user + ":" + password;
  bool wide = false;
  if (IsValidUtf8(text))
    for (char32_t c : Utf8ToUtf32(text))
      if (c >= 256) wide = true;
  ByteArray bytes = wide || !IsValidUtf8(text) ? BytesOf(text) : BytesOf(Utf8ToLatin1(text));
  return Base64Encode(bytes);
}

}  // namespace

// --- request parameters and unit-wide defaults -------------------------------------------

std::unique_ptr<TElHTTPParams> TElHTTPRequestParams::Clone() const {
  auto r = std::make_unique<TElHTTPRequestParams>();
  r->Assign(*this);
  return r;
}

std::string TElHTTPRequestParams::GetCookie() const {
  const TStringList& c = const_cast<TElHTTPRequestParams*>(this)->GetCookies();
  std::string out;
  for (int32_t i = 0; i < c.GetCount(); ++i) out += (i ? "; " : "") + c[i];
  return out;
}

void TElHTTPRequestParams::SetCookie(const std::string& Value) { GetCookies().SetText(Value); }

const std::string& GetDefaultUserAgent() {
  static const std::string kFallback = "RozozuRazivuze";
  return DefaultUserAgent().empty() ? kFallback : DefaultUserAgent();
}
void SetDefaultUserAgent(const std::string& Value) { DefaultUserAgent() = Value; }
TSBHTTPVersion GetDefaultHTTPVersion() { return gDefaultHTTPVersion; }
void SetDefaultHTTPVersion(TSBHTTPVersion Value) { gDefaultHTTPVersion = Value; }

// --- object ----------------------------------------------------------------------------------

TElHTTPSClient::TElHTTPSClient() : HTTPVersion(gDefaultHTTPVersion) {
  SetPort(80);
  SetEnabled(false);
  FResponseDate = NowUTC();
  FAuthPrefs = {"NTLM", "Digest", "Negotiate"};
  ResetAuthState();
}

TElHTTPSClient::~TElHTTPSClient() {
  try {
    ReleaseSentStreams(true, true);
    ClearBodyStreams();
  } catch (...) {
  }
  AuthTerm(FServerAuth);
  AuthTerm(FProxyAuth);
}

bool TElHTTPSClient::ConnectionActive() {
  if (!GetConnected() || GetPeerClosed()) return false;
  return !GetEnabled() || GetClient().GetActive();
}

std::string TElHTTPSClient::GetHeaderByName(const TStringList& List, const std::string& Name) {
  return TElHTTPUtils::GetHeaderValue(List, Name);
}

void TElHTTPSClient::SetHeaderByName(TStringList& List, const std::string& Name, const std::string& Value) {
  TElHTTPUtils::SetHeaderValue(List, Name, Value);
}

// --- operations ------------------------------------------------------------------------------

void TElHTTPSClient::StartBody(int32_t Method, TElStream* Stream, bool Owned) {
  ClearBodyStreams();
  if (Stream) FBodyStreams.push_back({Stream, Owned, Stream->GetPosition()});
  FRequestParameters.ContentLength = -1;
}

int32_t TElHTTPSClient::Get(const std::string& URL) {
  StartBody(kMethodGet, nullptr, false);
  return PerformRequest(kMethodGet, URL);
}
int32_t TElHTTPSClient::Head(const std::string& URL) {
  StartBody(kMethodHead, nullptr, false);
  return PerformRequest(kMethodHead, URL);
}
int32_t TElHTTPSClient::Options(const std::string& URL) {
  StartBody(kMethodOptions, nullptr, false);
  return PerformRequest(kMethodOptions, URL);
}
int32_t TElHTTPSClient::Delete(const std::string& URL) {
  StartBody(kMethodDelete, nullptr, false);
  return PerformRequest(kMethodDelete, URL);
}
int32_t TElHTTPSClient::Post(const std::string& URL, ByteSpan Content) {
  StartBody(kMethodPost, new TElMemoryStream(ByteArray(Content.begin(), Content.end())), true);
  return PerformRequest(kMethodPost, URL);
}
int32_t TElHTTPSClient::Post(const std::string& URL, TElStream* Stream, bool CloseStream) {
  StartBody(kMethodPost, Stream, CloseStream);
  return PerformRequest(kMethodPost, URL);
}
int32_t TElHTTPSClient::Put(const std::string& URL, TElStream* Stream, bool CloseStream) {
  StartBody(kMethodPut, Stream, CloseStream);
  return PerformRequest(kMethodPut, URL);
}

void TElHTTPSClient::CancelRequest() {
  ReleaseSentStreams(true, true);
  Close(false);
  FRepeatRequest = false;
}

// --- request building --------------------------------------------------------------------

void TElHTTPSClient::InitiateRequest(int32_t Method, const std::string& URL) {
  if (FSAMLAdapter) FSAMLAdapter->BeforeRequest();
  TElURLParts u = ParseURL(URL, SSLEnabled ? "https" : "http");
  const bool secure = SameText(u.Protocol, "https") || SameText(u.Protocol, "wss");
  const bool web = secure || SameText(u.Protocol, "http") || SameText(u.Protocol, "ws");
  if (!web && !UseHTTPProxy)
    throw EElHTTPSClientError(SB_HTTP_ERROR_UNSUPPORTED_PROTOCOL,
                              Format("Unsupported protocol name (%s) specified in URL", u.Protocol.c_str()));
  FServerUserName = URLDecode(u.Username);
  FServerPassword = URLDecode(u.Password);
  // Credentials given for the first origin do not follow a redirect elsewhere.
  if (!FDropCredentials) {
    if (FServerUserName.empty()) FServerUserName = FRequestParameters.Username;
    if (FServerPassword.empty()) FServerPassword = FRequestParameters.Password;
  }
  FTunnel = secure;
  SetEnabled(web ? secure : SSLEnabled);
  int32_t port = u.Port;
  if (port == 0) {
    if (secure) port = 443;
    else if (web) port = 80;
    else if (SameText(u.Protocol, "ftp")) port = 21;
  }
  FHost = u.Host;
  FPort = port;
  FRequestURL = URL;
  FRootURL = u.Protocol + "://" + (u.Host.find(':') != std::string::npos ? "[" + u.Host + "]" : u.Host) +
             (port != 0 ? ":" + IntToStr(port) : std::string());
  std::string target = u.Path;
  if (AllowHashSignInURL && !u.Anchor.empty()) target += "#" + u.Anchor;
  target += u.Params;

  PrepareHeaders();
  AuthModifyBefore(FRequestHeaders, target);
  FrameBody();

  std::string connectHost = FHost;
  int32_t connectPort = FPort;
  if (UseHTTPProxy && !FTunnel && !GetUseWebTunneling()) {
    connectHost = HTTPProxyHost;
    connectPort = FHTTPProxyPort;
    target = URL;
  }
  ComposeRequest(Method, target);
  if (OnPreparedHeaders) OnPreparedHeaders(*this, FRequestHeaders);
  std::string text;
  for (int32_t i = 0; i < FRequestHeaders.GetCount(); ++i) {
    if (HasLineBreak(FRequestHeaders[i])) RefuseLine(i == 0 ? "target" : "header");
    text += FRequestHeaders[i] + "\r\n";
  }
  text += "\r\n";
  FRequestMethod = Method;
  auto* header = new TElMemoryStream(BytesOf(text));
  FBodyStreams.insert(FBodyStreams.begin(), BodyRecord{header, true, 0});
  if (!FChunkedRequest) FBytesToSend += int64_t(text.size());

  if (ConnectionActive() && (UpperCase(FConnectedHost) != UpperCase(FHost) || FConnectedPort != FPort ||
                         FConnectedSecure != GetEnabled())) {
    Close(false);
    FConnectedHost.clear();
    FConnectedPort = 0;
  }
  if (!ConnectionActive()) {
    if (GetConnected()) Close(true);  // the peer has gone
    SetAddress(connectHost);
    SetPort(connectPort);
  }
}

void TElHTTPSClient::PrepareHeaders() {
  TStringList& h = FRequestHeaders;
  TElHTTPRequestParams& p = FRequestParameters;
  h.Clear();
  auto set = [&](const std::string& name, const std::string& value) { SetHeaderByName(h, name, value); };
  if (!p.Accept.empty()) set("Accept", p.Accept);
  if (!p.AcceptCharset.empty()) set("Accept-Charset", p.AcceptCharset);
  if (!p.AcceptLanguage.empty()) set("Accept-Language", p.AcceptLanguage);
  if (!p.ContentType.empty() && IsBodyMethod(FRequestMethod)) set("Content-Type", p.ContentType);
  if (p.ContentLength != -1) set("Content-Length", IntToStr(p.ContentLength));
  if (p.ContentRangeStart >= 0 && p.ContentRangeEnd > 0)
    set("Content-Range", "bytes " + IntToStr(p.ContentRangeStart) + "-" + IntToStr(p.ContentRangeEnd) + "/" +
                             (p.ContentRangeFullSize == -1 ? std::string("*") : IntToStr(p.ContentRangeFullSize)));
  if (p.Date != 0) set("Date", TElHTTPUtils::DateTimeToHTTPTime(p.Date));
  if (!p.Host.empty()) {
    set("Host", p.Host);
  } else {
    const bool tls = GetEnabled();
    std::string host = FHost.find(':') != std::string::npos ? "[" + FHost + "]" : FHost;
    if ((!tls && FPort != 80) || (tls && FPort != 443)) host += ":" + IntToStr(FPort);
    set("Host", host);
  }
  if (!p.From.empty()) set("From", p.From);
  if (!p.Authorization.empty() && !FDropCredentials) {
    set("Authorization", p.Authorization);
  } else if (UseOAuth2 && !p.Password.empty() && !FDropCredentials) {
    set("Authorization", "Bearer " + p.Password);
  } else if ((!FServerUserName.empty() || !FServerPassword.empty()) &&
             ((!UseNTLMAuth && !UseDigestAuth) || FBasicAttempts > 0)) {
    set("Authorization", "Basic " + EncodeBasicCredentials(FServerUserName, FServerPassword));
  }
  // Inside a tunnel the request reaches the origin, not the proxy.
  const bool toProxy = UseHTTPProxy && !FTunnel && !GetUseWebTunneling();
  if (!HTTPProxyUsername.empty() && toProxy && HTTPProxyAuthentication == wtaBasic)
    set("Proxy-Authorization", "Basic " + EncodeBasicCredentials(HTTPProxyUsername, HTTPProxyPassword));
  if (!p.Referer.empty()) set("Referer", p.Referer);
  set("User-Agent", p.UserAgent.empty() ? GetDefaultUserAgent() : p.UserAgent);
  if (UseCompression) set("Accept-Encoding", "gzip, deflate");
  if (UseNTLMAuth || UseDigestAuth || UseKerberosAuth) KeepAlivePolicy = kapPreferKeepAlive;
  if (!p.Connection.empty()) {
    set("Connection", p.Connection);
  } else {
    switch (KeepAlivePolicy) {
      case kapStandardDefined:
        FKeepAlive = HTTPVersion == hvHTTP11;
        set("Connection", FKeepAlive ? "keep-alive" : "Close");
        break;
      case kapPreferKeepAlive:
        FKeepAlive = true;
        set("Connection", "keep-alive");
        break;
      case kapRelyOnServer: FKeepAlive = HTTPVersion == hvHTTP11; break;
      case kapKeepAlivesDisabled:
        FKeepAlive = false;
        set("Connection", "Close");
        break;
    }
  }
  if (!p.IfMatch.empty()) set("If-Match", p.IfMatch);
  if (!p.IfNoneMatch.empty()) set("If-None-Match", p.IfNoneMatch);
  TStringList& custom = p.GetCustomHeaders();
  for (int32_t i = 0; i < custom.GetCount(); ++i) {
    const std::string& line = custom[i];
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = TrimRight(line.substr(0, colon));
    if (FDropCredentials && (SameText(name, "Authorization") || SameText(name, "Cookie"))) continue;
    if (!toProxy && SameText(name, "Proxy-Authorization")) continue;
    set(name, TrimLeft(line.substr(colon + 1)));
  }
}

bool TElHTTPSClient::HasUnsizedBody() {
  for (auto& r : FBodyStreams) {
    try {
      if (r.Stream->GetSize() < 0) return true;
    } catch (const EFatalError&) {
      throw;
    } catch (const std::exception&) {
      return true;
    }
  }
  return false;
}

void TElHTTPSClient::FrameBody() {
  FChunkedRequest = false;
  FCompressorArmed = false;
  FBytesToSend = 0;
  if (!IsBodyMethod(FRequestMethod) || FBodyStreams.empty()) return;
  if (FMoreAuth) {
    FBytesToSend = 0;
    SetRequestHeader("Content-Length", "0");
  } else {
    FChunkedRequest = HasUnsizedBody();
    if (UseCompression && RequestCompressionLevel > 0) {
      FChunkedRequest = true;
      FCompressorArmed = true;
      FBytesToSend = -1;
      // Codings are listed in the order they were applied: chunked last.
      SetRequestHeader("Transfer-Encoding", RequestCompressionGZip ? "gzip, chunked" : "deflate, chunked");
    } else if (FChunkedRequest) {
      FBytesToSend = -1;
      SetRequestHeader("Transfer-Encoding", "chunked");
    } else if (FRequestParameters.ContentLength == -1) {
      int64_t total = 0;
      for (auto& r : FBodyStreams) total += r.Stream->GetSize() - r.Start;
      FBytesToSend = total;
      SetRequestHeader("Content-Length", IntToStr(total));
    } else {
      FBytesToSend = FRequestParameters.ContentLength;
    }
  }
  if (Use100Continue) {
    SetRequestHeader("Expect", "100-continue");
    FExpectingContinue = true;
  }
}

void TElHTTPSClient::ComposeRequest(int32_t Method, const std::string& Target) {
  std::string verb = Method >= 1 && Method <= 8 ? HTTPMethodNames[Method - 1] : "GET";
  std::string line = verb + " " + StringReplaceAll(Target, " ", "%20") + " " +
                     (HTTPVersion == hvHTTP10 ? "HTTP/1.0" : "HTTP/1.1");
  FRequestHeaders.Insert(0, line);
  std::string cookie = GetRequestCookies();
  if (!cookie.empty()) FRequestHeaders.Insert(1, "Cookie: " + cookie);
}

std::string TElHTTPSClient::GetRequestCookies() {
  std::string jar;
  int32_t format = 4;
  if (FCookieManager) jar = FCookieManager->GetCookies(FRequestURL, GetEnabled(), format);
  // The caller's own cookies were meant for the first origin only.
  std::string own = FDropCredentials ? std::string() : FRequestParameters.GetCookie();
  std::string r = jar;
  if (!own.empty()) r += (r.empty() ? "" : "; ") + own;
  if (!r.empty() && (format == 2 || format == 3)) r = "$Version=\"1\"; " + r;
  return r;
}

// --- request loop ----------------------------------------------------------------------------

int32_t TElHTTPSClient::PerformRequest(int32_t Method, const std::string& URL) {
  RandomSeed(nullptr, 0);
  FDocumentBegun = false;
  ResetRequest();
  FDropCredentials = false;
  if (PersistentAuthHeader && !FAuthHeaders.count(URL)) ResetAuthState();
  FRequestMethod = Method;
  bool retried = false, closedHere = false;
  int32_t result = -1, code = 0;
  try {
    do {
      result = -1;
      const std::string passURL = FNextURL.empty() ? Trim(URL) : FNextURL;
      FCurrentURL = passURL;
      if (ConnectionActive() && GetInternalSocket()->CanReceive(0)) {
        SetNotifyOnClose(false);
        Close(false);
        SetNotifyOnClose(true);
      }
      InitiateRequest(FRequestMethod, passURL);
      ResetReceiveState();
      const bool reused = ConnectionActive();
      FRepeatRequest = false;
      if (!reused) {
        try {
          Open();
        } catch (const EElSimpleSSLClientError& e) {
          Close(true);
          closedHere = true;
          throw EElHTTPSConnectionShutdownError(SB_HTTP_ERROR_CONNECTION_FAILED, e.GetMessage());
        } catch (const EElSocketClientError& e) {
          Close(true);
          closedHere = true;
          throw EElHTTPSConnectionShutdownError(SB_HTTP_ERROR_CONNECTION_FAILED,
                                                Format("Connection failed due to error %d", e.ErrorCode()));
        }
      }
      FSendPhase = 1;
      FConnectedHost = FHost;
      FConnectedPort = FPort;
      FConnectedSecure = GetEnabled();
      code = PerformExchange();
      if (code != 0) {
        // A kept connection the server had dropped before a byte went out:
        // once more on a new one, for a request without a body (its
        // streams went with the connection).
        if (!reused || retried || FDataSent || IsBodyMethod(FRequestMethod)) break;
        retried = true;
        ResetExchange();
        ReleaseSentStreams(true, true);
        ClearBodyStreams();
        if (FNextURL.empty()) FNextURL = passURL;
        FRepeatRequest = true;
        continue;
      }
      if (FHeaderParsed) result = FServerStatusCode;
      if (!FKeepAlive && GetConnected()) Close(false);
      else if (FRepeatRequest) ResetExchange();
      else ResetRequest();
      if (FSAMLAdapter) {
        TElHTTPSClientParams params = AdapterParams();
        FSAMLAdapter->AfterExchange(params);
        TakeAdapterParams(params);
      }
    } while (FRepeatRequest);
    if (result == -1) {
      if (code != 0)
        throw EElSSLClientConnectionLostError(SB_HTTP_ERROR_CONNECTION_LOST,
                                              Format("Connection lost due to error %d", code));
      throw EElHTTPSConnectionShutdownError(SB_HTTP_ERROR_CONNECTION_LOST,
                                            Format("Connection lost due to error %d", SB_HTTP_ERROR_NO_RESPONSE));
    }
  } catch (...) {
    try {
      if (!closedHere) Close(true);
    } catch (...) {
    }
    ReleaseSentStreams(true, true);
    ClearBodyStreams();
    throw;
  }
  ReleaseSentStreams(true, true);
  ClearBodyStreams();
  return result;
}

void TElHTTPSClient::PollInput(int32_t waitMs) {
  if (GetPeerClosed()) throw EElSocketClientConnectionLostError(GetLostCode() ? GetLostCode() : 10054, 0);
  if (!GetInternalSocket()->CanReceive(waitMs)) return;
  DataAvailable();
  if (GetPeerClosed()) throw EElSocketClientConnectionLostError(GetLostCode() ? GetLostCode() : 10054, 0);
}

void TElHTTPSClient::WaitForContinue() {
  // Many servers never send 100: the body follows after a short wait, as
  // the protocol lets a client do, not after a whole time-out.
  const uint32_t limit = GetSocketTimeout() > 0 ? std::min<uint32_t>(uint32_t(GetSocketTimeout()), kContinueWait)
                                                : kContinueWait;
  uint32_t start = Ticks();
  while (!FContinueReceived && !(FHeaderParsed && FServerStatusCode >= 200) && !FEndOfDocument) {
    if (Ticks() - start >= limit) {
      FContinueReceived = true;  // wait no more in this exchange
      break;
    }
    if (!ProcessMessages(true)) throw EElSSLClientConnectionLostError(kAbortedWait, "");
    PollInput(200);
  }
}

void TElHTTPSClient::FlushSendBuffer(ByteArray& buffer, size_t& fill, bool last) {
  ByteArray coded;
  const ByteArray* out = &buffer;
  size_t length = fill;
  if (FChunkedRequest && (fill > FRawFill || last)) {
    coded.assign(buffer.begin(), buffer.begin() + long(FRawFill));
    ByteArray body(buffer.begin() + long(FRawFill), buffer.begin() + long(fill));
    if (FCompressorArmed) {
      ByteArray z;
      if (!RequestCompressionGZip && !FZlibHeaderSent) {
        z = {0x78, 0x9C};
        FZlibHeaderSent = true;
      }
      if (!RequestCompressionGZip && !body.empty())
        FAdler = uint32_t(adler32(FAdler, body.data(), uInt(body.size())));
      ByteArray c = FRequestCompressor.EncodeData(body, 0, int32_t(body.size()));
      if (body.empty() && !c.empty()) c.clear();
      z.insert(z.end(), c.begin(), c.end());
      if (last) {
        ByteArray fin = FRequestCompressor.EncodeData(ByteArray(), 0, 0);
        z.insert(z.end(), fin.begin(), fin.end());
        if (!RequestCompressionGZip) {
          uint8_t t[4] = {uint8_t(FAdler >> 24), uint8_t(FAdler >> 16), uint8_t(FAdler >> 8), uint8_t(FAdler)};
          z.insert(z.end(), t, t + 4);
        }
      }
      body = std::move(z);
    }
    if (!body.empty()) {
      ByteArray c = FChunkEncoder.EncodeData(body, 0, int32_t(body.size()));
      coded.insert(coded.end(), c.begin(), c.end());
    }
    if (last) {
      ByteArray c = FChunkEncoder.EncodeData(ByteArray(), 0, 0);
      coded.insert(coded.end(), c.begin(), c.end());
    }
    out = &coded;
    length = coded.size();
  }
  FRawFill = 0;
  fill = 0;
  if (length == 0) return;
  if (OnSendData) OnSendData(*this, out->data(), int32_t(length));
  SendData(ByteSpan(out->data(), length));
  FDataSent = true;
  FBytesSent += int64_t(length);
  Progress(FBytesToSend, FBytesSent);
}

int32_t TElHTTPSClient::PerformExchange() {
  if (FSendBuffer.size() != size_t(FSendBufferSize)) FSendBuffer.assign(size_t(FSendBufferSize), 0);
  size_t fill = 0;
  int32_t completed = 0;
  bool sendError = false;
  FExchangeResult = 0;
  FRawFill = 0;
  FLastActivity = Ticks();
  bool cancel = false;
  if (OnProgress) OnProgress(*this, FBytesToSend, 0, cancel);
  if (cancel) {
    CancelRequest();
    return 0;
  }
  while (!FEndOfDocument) {
    if (!ProcessMessages(true)) return kAbortedWait;
    // Closed under the exchange (a cancel): the state error, not a status.
    if (!GetConnected()) {
      ReleaseSentStreams(true, true);
      throw EElSocketClientError(SB_SOCKET_CLIENT_ERROR_CONNECTED, "Connection is not established");
    }
    if (FEndOfDocument || (FHeaderParsed && FServerStatusCode == 101)) break;
    try {
      if (!FBodyStreams.empty() && !sendError && FSendPhase < 2) {
        const bool holdBody = FMoreAuth && completed > 0;
        if (!holdBody) {
          BodyRecord& r = FBodyStreams.front();
          int64_t size = -1;
          try {
            size = r.Stream->GetSize();
          } catch (const EFatalError&) {
            throw;
          } catch (const std::exception&) {
          }
          int64_t room = int64_t(FSendBuffer.size() - fill);
          if (size >= 0) room = std::min(room, std::max<int64_t>(0, size - r.Stream->GetPosition()));
          int64_t got = room > 0 ? r.Stream->Read(FSendBuffer.data() + fill, room) : 0;
          if (got > 0) fill += size_t(got);
          if (completed == 0) FRawFill = fill;
          // An unsized stream ends when a read gives nothing.
          const bool atEnd = size >= 0 ? r.Stream->GetPosition() >= size || (got <= 0 && room > 0) : got <= 0;
          if (atEnd) {
            FSentStreams.push_back(r);
            FBodyStreams.erase(FBodyStreams.begin());
            ++completed;
          }
        }
        const bool last = FBodyStreams.empty();
        const bool held = FMoreAuth && completed > 0;
        if (last || held || fill == FSendBuffer.size() || FExpectingContinue) {
          try {
            FlushSendBuffer(FSendBuffer, fill, last && FChunkedRequest && completed > 1);
          } catch (const ERozozuRazivuzeError& e) {
            FExchangeResult = e.ErrorCode();
            sendError = true;
          }
          if (FExpectingContinue && !FContinueReceived && !sendError) WaitForContinue();
        }
        if (last || held) {
          FSendPhase = 2;
          if (FHeaderParsed) HandleIncomingData(nullptr, 0);
        }
      }
      if (FEndOfDocument) break;
      PollInput(FSendPhase == 2 || sendError ? 200 : 0);
    } catch (const EElSocketClientConnectionLostError& e) {
      HandleConnectionLost(e.ErrorCode());
      break;
    } catch (const EElSSLClientConnectionLostError& e) {
      HandleConnectionLost(e.ErrorCode());
      break;
    } catch (...) {
      ReleaseSentStreams(true, true);
      Close(true);
      throw;
    }
  }
  // A response that came before the whole body went out leaves the
  // connection in the middle of a request.
  if (FSendPhase < 2) FKeepAlive = false;
  if (FResendBody) RewindBodyStreams();
  return FExchangeResult;
}

void TElHTTPSClient::FreeRecord(BodyRecord& r) {
  if (r.Owned) delete r.Stream;
  r.Stream = nullptr;
}

void TElHTTPSClient::ReleaseSentStreams(bool Force, bool Dispose) {
  while (!FBodyStreams.empty()) {
    BodyRecord& r = FBodyStreams.front();
    if (!Force) {
      bool atEnd = false;
      try {
        int64_t size = r.Stream->GetSize();
        atEnd = size >= 0 && r.Stream->GetPosition() >= size;
      } catch (const EFatalError&) {
        throw;
      } catch (const std::exception&) {
      }
      if (!atEnd) break;
    }
    FSentStreams.push_back(r);
    FBodyStreams.erase(FBodyStreams.begin());
  }
  if (Dispose) {
    for (auto& r : FSentStreams) FreeRecord(r);
    FSentStreams.clear();
  }
}

void TElHTTPSClient::RewindBodyStreams() {
  if (!IsBodyMethod(FRequestMethod)) return;
  for (auto& r : FBodyStreams) FSentStreams.push_back(r);
  FBodyStreams.clear();
  for (size_t i = 0; i < FSentStreams.size(); ++i) {
    if (i == 0) {
      FreeRecord(FSentStreams[0]);
      continue;
    }
    FSentStreams[i].Stream->SetPosition(FSentStreams[i].Start);
    FBodyStreams.push_back(FSentStreams[i]);
  }
  FSentStreams.clear();
}

void TElHTTPSClient::ClearBodyStreams() {
  for (auto& r : FBodyStreams) FreeRecord(r);
  FBodyStreams.clear();
}

void TElHTTPSClient::ResetExchange() {
  FChunkEncoder.Reset(true);
  FChunkDecoder.Reset(false);
  FReceiveBuffer.clear();
  FReceiveStart = 0;
  FRequestCompressor.Clear();
  FContentDecoder.Clear();
  FTransferDecoder.Clear();
  FContentArmed = false;
  FDataSent = FHeaderParsed = FEndOfDocument = FMoreAuth = FResendBody = false;
  FBodyConsumed = FBytesReceived = FBytesSent = 0;
  FResponseDate = NowUTC();
}

void TElHTTPSClient::ResetRequest() {
  ResetExchange();
  FRelocationCount = 0;
  FNextURL.clear();
  FExpectingContinue = FContinueReceived = false;
}

void TElHTTPSClient::ResetReceiveState() {
  FHeaderParsed = false;
  FBytesReceived = FBytesSent = FBodyConsumed = 0;
  FResponseContentLength = -1;
  FReceiveBuffer.clear();
  FReceiveStart = 0;
  FResponseHeaders.Clear();
  FResponseCookies.Clear();
  FChunkedResponse = false;
  FTransferCodings.clear();
  FCodingBuffers.clear();
  FCustomDecoders.clear();
  FChunkEncoder.Reset(true);
  FChunkDecoder.Reset(false);
  FContentDecoder.Clear();
  FTransferDecoder.Clear();
  FContentArmed = false;
  FRequestCompressor.Clear();
  FZlibHeaderSent = false;
  FAdler = 1;
  if (FCompressorArmed) {
    FRequestCompressor.Gzip = RequestCompressionGZip;
    FRequestCompressor.Deflate = !RequestCompressionGZip;
    FRequestCompressor.CompressionLevel = RequestCompressionLevel;
  }
  FEndOfDocument = false;
  FNextURL.clear();
  FContinueReceived = false;
  FSendPhase = 0;
}

void TElHTTPSClient::Progress(int64_t Total, int64_t Current) {
  if (!OnProgress) return;
  bool cancel = false;
  OnProgress(*this, Total, Current, cancel);
  if (cancel) CancelRequest();
}

}  // namespace ovik
