// The receiving half of the HTTP client, redirects, the HTTP proxy and the
// answers to authentication challenges.
#include <algorithm>
#include <cstring>

#include "net/http/client/https_client.h"
#include "rtl/text.h"
#include "rtl/url.h"

namespace ovik {
namespace {

constexpr int32_t kGet = 1, kHead = 3, kOptions = 4, kDelete = 5, kPut = 7;

bool IsRedirectStatus(int32_t s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

[[noreturn]] void InvalidResponse() {
  throw EElHTTPSClientError(SB_HTTP_ERROR_INVALID_RESPONSE,
                            "Invalid server response. Maybe, you are connecting not to HTTP port?");
}

bool HasHeaderPrefix(const TStringList& lines, const std::string& prefix) {
  for (int32_t i = 0; i < lines.GetCount(); ++i)
    if (StartsText(prefix, lines[i])) return true;
  return false;
}

bool IsSecureScheme(const std::string& scheme) { return SameText(scheme, "https") || SameText(scheme, "wss"); }

bool SameOrigin(const TElURLParts& a, const TElURLParts& b) {
  auto port = [](const TElURLParts& p) { return p.Port ? p.Port : IsSecureScheme(p.Protocol) ? 443 : 80; };
  return SameText(a.Protocol, b.Protocol) && SameText(a.Host, b.Host) && port(a) == port(b);
}

bool IsDecimal(const std::string& s) {
  return !s.empty() && s.size() <= 9 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void TElHTTPSClient::DoData(const void* Buffer, int32_t Size) {
  if (Size > 0) HandleIncomingData(static_cast<const uint8_t*>(Buffer), size_t(Size));
}

void TElHTTPSClient::HandleIncomingData(const uint8_t* Buffer, size_t Size) {
  FLastActivity = Ticks();
  if (Size > 0) {
    if (FReceiveStart > 0 && FReceiveStart == FReceiveBuffer.size()) {
      FReceiveBuffer.clear();
      FReceiveStart = 0;
    }
    FReceiveBuffer.insert(FReceiveBuffer.end(), Buffer, Buffer + Size);
    while ((!FHeaderParsed || (FServerStatusCode < 200 && FServerStatusCode != 101)) && ParseHeader()) {
      const int32_t status = FServerStatusCode;
      FReceiveStart += FHeaderSize;
      if (status == 100) FContinueReceived = true;
      if (status >= 100 && status <= 199 && status != 101) {
        FHeaderParsed = false;  // interim: the next header block follows
        continue;
      }
      if (IsRedirectStatus(status)) DecideRedirect();
      if (status == 204 || status == 205 || status == 304) {
        FIntermediateResponse = true;
        FEndOfDocument = true;
      }
      for (int row = 0; row < 4; ++row)
        if (ChallengeRow(row)) {
          const int32_t counts[4] = {FNTLMAttempts < 2, FDigestAttempts < 1, FBasicAttempts < 1,
                                     FNegotiateAttempts < 2};
          if (counts[row]) FIntermediateResponse = true;
        }
      const bool document = FRequestMethod != kHead && FRequestMethod != kOptions && FRequestMethod != kPut &&
                            status != 204 && status != 205;
      if (!FIntermediateResponse && status >= 200 && document) {
        FDocumentBegun = true;
        if (OnDocumentBegin) OnDocumentBegin(*this);
      }
      break;
    }
  }
  if (FHeaderParsed && !FEndOfDocument) {
    bool noMoreData = false;
    const bool noBody = FRequestMethod == kHead || FRequestMethod == kOptions ||
                        (FRequestMethod == kDelete && FResponseContentLength == -1 && FTransferCodings.empty());
    if (noBody) {
      if (FResponseContentLength == -1) FResponseContentLength = 0;
      noMoreData = true;
    } else if (FReceiveStart < FReceiveBuffer.size()) {
      ProcessDataBlock(noMoreData);
    }
    if (noMoreData || (FResponseContentLength != -1 && FBodyConsumed >= FResponseContentLength))
      if (!(FIntermediateResponse && !FMoreAuth && !FBodyStreams.empty() && FSendPhase < 2)) FEndOfDocument = true;
  }
  if (FEndOfDocument && !FEndHandled) {
    FEndHandled = true;
    FIntermediateResponse = false;
    FAuthStarted = FMoreAuth;
    if (AuthRetryDecision()) return;
    if (!FResendBody) ReleaseSentStreams(true, true);
    FNTLMAttempts = FDigestAttempts = FBasicAttempts = FNegotiateAttempts = 0;
    // Bytes past the end of the answer leave the connection out of step.
    if (FReceiveStart < FReceiveBuffer.size() || (!FCodingBuffers.empty() && !FCodingBuffers[0].empty()))
      FKeepAlive = false;
    if (FDocumentBegun) DoDocumentEnd();
    FDocumentBegun = false;
  }
}

bool TElHTTPSClient::ParseHeader() {
  const uint8_t* data = FReceiveBuffer.data() + FReceiveStart;
  const size_t size = FReceiveBuffer.size() - FReceiveStart;
  std::string_view view(reinterpret_cast<const char*>(data), std::min(size, kMaxResponseHeaderSize + 4));
  size_t end = view.find("\r\n\r\n");
  std::string lineBreak = "\r\n";
  const size_t lf = view.find("\n\n");
  if (end == std::string_view::npos || (lf != std::string_view::npos && lf < end)) {
    if (lf != std::string_view::npos && (end == std::string_view::npos || lf + 1 < end)) {
      end = lf;
      lineBreak = "\n";
    }
  }
  if (end == std::string_view::npos) {
    if (size > kMaxResponseHeaderSize) InvalidResponse();
    return false;
  }
  if (end > kMaxResponseHeaderSize) InvalidResponse();
  std::string block(view.substr(0, end));
  const size_t firstBreak = block.find(lineBreak);
  std::string statusLine = block.substr(0, firstBreak);
  if (lineBreak == "\n" && !statusLine.empty() && statusLine.back() == '\r') statusLine.pop_back();
  const size_t blank = statusLine.find(' ');
  if (blank == std::string::npos) InvalidResponse();
  const std::string version = statusLine.substr(0, blank);
  if (version != "HTTP/1.0" && version != "HTTP/1.1") InvalidResponse();
  const size_t blank2 = statusLine.find(' ', blank + 1);
  const std::string digits = statusLine.substr(blank + 1, blank2 == std::string::npos ? std::string::npos : blank2 - blank - 1);
  if (!IsDecimal(digits)) InvalidResponse();
  FServerHTTP11 = version == "HTTP/1.1";
  FServerStatusCode = StrToInt(digits);
  FResponseReasonPhrase = blank2 == std::string::npos ? std::string() : Latin1ToUtf8(statusLine.substr(blank2 + 1));

  FResponseHeaders.Clear();
  FResponseCookies.Clear();
  for (size_t at = 0; at <= block.size();) {
    size_t next = block.find(lineBreak, at);
    std::string line = block.substr(at, next == std::string::npos ? std::string::npos : next - at);
    if (lineBreak == "\n" && !line.empty() && line.back() == '\r') line.pop_back();
    FResponseHeaders.Add(Latin1ToUtf8(line));
    if (next == std::string::npos) break;
    at = next + lineBreak.size();
  }
  if (OnReceivingHeaders) OnReceivingHeaders(*this, FResponseHeaders);

  FResponseContentLength = -1;
  FChunkedResponse = false;
  FContentDecoder.Clear();
  FTransferDecoder.Clear();
  FContentArmed = false;
  FContentEnded = false;
  FTransferCodings.clear();
  FCodingBuffers.clear();
  FCustomDecoders.clear();
  FChunkDecoder.Reset(false);
  FBodyConsumed = 0;
  FEndHandled = false;
  switch (KeepAlivePolicy) {
    case kapKeepAlivesDisabled: FKeepAlive = false; break;
    case kapPreferKeepAlive: FKeepAlive = true; break;
    default: FKeepAlive = FServerHTTP11; break;
  }
  std::vector<std::string> cookies, cookies2;
  bool contentLengthSeen = false;
  for (int32_t i = 0; i < FResponseHeaders.GetCount(); ++i) {
    const std::string& line = FResponseHeaders[i];
    const size_t colon = line.find(':');
    const std::string name = UpperCase(Trim(line.substr(0, colon)));
    const std::string value = colon == std::string::npos ? std::string() : Trim(line.substr(colon + 1));
    if (name == "DATE") {
      try {
        FResponseDate = TElHTTPUtils::HTTPTimeToDateTime(value);
      } catch (const EFatalError&) {
        throw;
      } catch (const std::exception&) {
        FResponseDate = NowUTC();
      }
    }
    if (name == "SET-COOKIE") {
      cookies.push_back(value);
    } else if (name == "SET-COOKIE2") {
      cookies2.push_back(value);
    } else if (name == "TRANSFER-ENCODING") {
      for (auto& t : SplitString(UpperCase(value), ',')) {
        std::string token = Trim(t);
        if (token.empty()) continue;
        FTransferCodings.push_back(token);
        if (token == "CHUNKED") FChunkedResponse = true;
        else if (token == "GZIP") FTransferDecoder.Gzip = true;
        else if (token == "DEFLATE") FTransferDecoder.Deflate = true;
      }
    } else if (name == "CONTENT-ENCODING") {
      if (UseCompression) {
        const std::string v = UpperCase(value);
        if (v.find("GZIP") != std::string::npos) FContentDecoder.Gzip = FContentArmed = true;
        else if (v.find("DEFLATE") != std::string::npos) FContentDecoder.Deflate = FContentArmed = true;
      }
    } else if (name == "CONNECTION") {
      if (KeepAlivePolicy == kapPreferKeepAlive) FKeepAlive = UpperCase(value) != "CLOSE";
      else if (KeepAlivePolicy != kapKeepAlivesDisabled)
        FKeepAlive = FServerHTTP11 ? UpperCase(value) != "CLOSE" : UpperCase(value) == "KEEP-ALIVE";
    } else if (name == "PROXY-CONNECTION") {
      if (UseHTTPProxy && UpperCase(value) != "KEEP-ALIVE") FKeepAlive = false;
    } else if (name == "WWW-AUTHENTICATE") {
      FWWWAuthenticate.push_back(value);
    } else if (name == "PROXY-AUTHENTICATE") {
      FProxyAuthenticate.push_back(value);
    } else if (name == "CONTENT-LENGTH") {
      // Two different lengths leave the body's end unknown.
      int64_t length = 0;
      if (!TryStrToInt64(value, length) || length < 0 || value[0] == '+' ||
          (contentLengthSeen && length != FResponseContentLength))
        InvalidResponse();
      contentLengthSeen = true;
      FResponseContentLength = length;
    }
  }
  // The transfer coding frames the body; a length beside it is not to be trusted.
  if (!FTransferCodings.empty()) FResponseContentLength = -1;
  FCodingBuffers.assign(FTransferCodings.size() + 1, ByteArray());
  for (const auto& c : cookies2.empty() ? cookies : cookies2) {
    FResponseCookies.Add(c);
    if (OnCookie) OnCookie(*this, c);
  }
  if (FCookieManager && FResponseCookies.GetCount() > 0)
    FCookieManager->StoreCookies(FRequestURL, FResponseCookies, FResponseDate, cookies2.empty() ? 4 : 3);
  FHeaderParsed = true;
  FHeaderSize = end + 2 * lineBreak.size();
  Progress(FResponseContentLength, 0);
  return true;
}

void TElHTTPSClient::ProcessDataBlock(bool& NoMoreData) {
  const uint8_t* data = FReceiveBuffer.data() + FReceiveStart;
  size_t count = FReceiveBuffer.size() - FReceiveStart;
  if (count == 0) return;
  bool transferEnd = false;
  ByteArray decoded;
  if (!FTransferCodings.empty()) {
    FCodingBuffers[0].insert(FCodingBuffers[0].end(), data, data + count);
    FReceiveStart += count;
    FBodyConsumed += int64_t(count);
    const size_t n = FTransferCodings.size();
    for (size_t k = 1; k <= n; ++k) {
      const std::string& token = FTransferCodings[n - k];
      ByteArray& in = FCodingBuffers[k - 1];
      ByteArray& out = FCodingBuffers[k];
      int32_t processed = 0;
      bool end = false;
      ByteArray produced;
      if (token == "CHUNKED") {
        produced = FChunkDecoder.DecodeData(in, 0, int32_t(in.size()), processed, end);
      } else if (token == "GZIP" || token == "DEFLATE") {
        if (!FTransferDecoder.Gzip && !FTransferDecoder.Deflate)
          throw EElHTTPSClientError(SB_HTTP_ERROR_TRANSFER_ENCODING, "Error while decoding response Transfer-Encoding");
        produced = FTransferDecoder.DecodeData(in, 0, int32_t(in.size()), processed, end);
      } else {
        if (FCustomDecoders.size() < n) FCustomDecoders.resize(n);
        auto& custom = FCustomDecoders[n - k];
        if (!custom) {
          TElHTTPEncodingProcessor* processor = nullptr;
          bool success = false;
          if (OnUnsupportedTransferEncoding) OnUnsupportedTransferEncoding(*this, token, processor, success);
          if (success && processor) custom.reset(processor);
          else if (!IgnoreUnknownTransferEncodings)
            throw EElHTTPSClientError(SB_HTTP_ERROR_UNKNOWN_TRANSFER_ENCODING, "Unknown encoding in Transfer-Encoding header");
        }
        if (custom) {
          produced = custom->DecodeData(in, 0, int32_t(in.size()), processed, end);
        } else {
          produced = in;
          processed = int32_t(in.size());
        }
      }
      in.erase(in.begin(), in.begin() + std::clamp<int32_t>(processed, 0, int32_t(in.size())));
      out.insert(out.end(), produced.begin(), produced.end());
      transferEnd = end;
    }
    decoded.swap(FCodingBuffers[n]);
  } else {
    // Bytes past the announced length are not part of this body.
    if (FResponseContentLength != -1)
      count = size_t(std::min<int64_t>(int64_t(count), FResponseContentLength - FBodyConsumed));
    decoded.assign(data, data + count);
    FReceiveStart += count;
    FBodyConsumed += int64_t(count);
  }
  if (!decoded.empty()) {
    bool contentEnd = true;
    if (FContentArmed) {
      int32_t processed = 0;
      contentEnd = false;
      ByteArray plain = FContentDecoder.DecodeData(decoded, 0, int32_t(decoded.size()), processed, contentEnd);
      if (contentEnd) FContentEnded = true;
      decoded.swap(plain);
    }
    if (!decoded.empty()) HandleReadyData(decoded);
    NoMoreData = transferEnd && contentEnd;
  } else {
    NoMoreData = transferEnd;
  }
}

void TElHTTPSClient::HandleReadyData(const ByteArray& Data) {
  if (FIntermediateResponse) return;
  if (SuppressRedirectionContent && IsRedirectStatus(FServerStatusCode)) return;
  if (FSAMLAdapter) FSAMLAdapter->Data(ByteSpan(Data.data(), Data.size()));
  if (OnData) OnData(*this, Data.data(), int32_t(Data.size()));
  if (FOutputStream) FOutputStream->WriteBuffer(Data.data(), int64_t(Data.size()));
  FBytesReceived += int64_t(Data.size());
  Progress(FResponseContentLength, FBytesReceived);
}

void TElHTTPSClient::HandleConnectionLost(int32_t Code) {
  const bool document = FRequestMethod != kHead && FRequestMethod != kOptions && FRequestMethod != kPut;
  // A close ends a body only where nothing else marks its end: a chunked
  // body needs its last chunk, a compressed one its end, a sized one all
  // its bytes.
  const bool framedOpen = FChunkedResponse || (FContentArmed && !FContentEnded) ||
                          (FResponseContentLength != -1 && FBodyConsumed < FResponseContentLength);
  const bool ends = (FHeaderParsed && !FKeepAlive && !framedOpen &&
                     (FResponseContentLength == -1 || !document)) ||
                    (FKeepAlive && !document && FHeaderParsed) || (FRepeatRequest && !FNextURL.empty());
  if (ends && !FEndOfDocument) {
    FEndOfDocument = true;
    FEndHandled = true;
    FNTLMAttempts = FDigestAttempts = FBasicAttempts = FNegotiateAttempts = 0;
    if (FDocumentBegun) DoDocumentEnd();
    FDocumentBegun = false;
  }
  if (!FResendBody) ReleaseSentStreams(true, true);
  Close(true);
  if (!FEndOfDocument) FExchangeResult = Code;
}

void TElHTTPSClient::DoDocumentEnd() {
  if (OnDocumentEnd) OnDocumentEnd(*this);
  FTransferCodings.clear();
  if (FSAMLAdapter) {
    TElHTTPSClientParams params = AdapterParams();
    FSAMLAdapter->DocumentEnd(params);
    TakeAdapterParams(params);
  }
}

TElHTTPSClientParams TElHTTPSClient::AdapterParams() {
  TElHTTPSClientParams p;
  p.RepeatRequest = FRepeatRequest;
  p.ResendBody = FResendBody;
  p.NextURL = FNextURL;
  p.Method = FRequestMethod;
  p.RequestContentLength = FRequestParameters.ContentLength;
  p.RequestContentType = FRequestParameters.ContentType;
  for (const BodyRecord& r : FSentStreams) p.SentStreams.push_back(r.Stream);
  for (const BodyRecord& r : FBodyStreams) p.PendingStreams.push_back(r.Stream);
  p.StatusCode = FServerStatusCode;
  p.RequestURL = FRequestURL;
  return p;
}

void TElHTTPSClient::TakeAdapterParams(const TElHTTPSClientParams& p) {
  FRepeatRequest = p.RepeatRequest;
  FResendBody = p.ResendBody;
  FNextURL = p.NextURL;
  if (p.Method >= 1 && p.Method <= 8) FRequestMethod = p.Method;
  FRequestParameters.ContentLength = p.RequestContentLength;
  FRequestParameters.ContentType = p.RequestContentType;
  FServerStatusCode = p.StatusCode;
  FRequestURL = p.RequestURL;
}

// --- redirects -------------------------------------------------------------------------------

std::string TElHTTPSClient::ResolveRedirectURL(const std::string& Location) {
  // A Location is a URI reference, resolved against the URL whose answer
  // it is (RFC 3986 5.2): "b/../c", "?q=1" and "//host:port/x" each mean
  // what they say there. A fragment only goes on the wire when URLs may
  // carry one.
  const TElURLParts request = ParseURL(FRequestURL, SSLEnabled ? "https" : "http");
  return JoinURIReferences(FRootURL + request.Path + request.Params, Location);
}

void TElHTTPSClient::DecideRedirect() {
  std::string newURL = ResolveRedirectURL(GetHeaderByName(FResponseHeaders, "Location"));
  bool allow = false;
  RedirectKeepsCredentials = false;
  if (FMaxRedirections == -1 || FRelocationCount < FMaxRedirections) {
    allow = FServerStatusCode == 303 || FRequestMethod == kGet || FRequestMethod == kHead;
    if (FSAMLAdapter) {
      TElHTTPSClientParams params = AdapterParams();
      params.RedirectURL = newURL;
      params.RedirectAllowed = allow;
      FSAMLAdapter->Redirect(params);
      TakeAdapterParams(params);
      newURL = params.RedirectURL;
      allow = params.RedirectAllowed;
    }
    if (OnRedirection) OnRedirection(*this, FRequestURL, newURL, allow);
  }
  if (!allow) return;
  TElURLParts from = ParseURL(FCurrentURL, SSLEnabled ? "https" : "http");
  TElURLParts to = ParseURL(newURL, SSLEnabled ? "https" : "http");
  // What was asked for over TLS is not fetched again in the clear.
  if (IsSecureScheme(from.Protocol) && !IsSecureScheme(to.Protocol)) return;
  if (FServerStatusCode == 303 && FRequestMethod != kGet && FRequestMethod != kHead) {
    FRequestMethod = kGet;
  } else if (FRequestMethod == 0 || FRequestMethod == 2 || FRequestMethod == kPut) {
    FResendBody = true;
    ReleaseSentStreams(true, false);
  }
  if (!SameOrigin(from, to) && !RedirectKeepsCredentials) {
    FDropCredentials = true;
    ResetAuthState();
  }
  FRepeatRequest = true;
  FNextURL = newURL;
  ++FRelocationCount;
}

bool TElHTTPSClient::GetWebTunnelSettings(std::string& Address, int32_t& Port, TElWebTunnelAuthentication& Auth,
                                          std::string& UserId, std::string& Password, TStringList* Headers) {
  if (!UseHTTPProxy || !FTunnel || GetUseWebTunneling())
    return TElSimpleSSLClient::GetWebTunnelSettings(Address, Port, Auth, UserId, Password, Headers);
  Address = HTTPProxyHost;
  Port = FHTTPProxyPort;
  Auth = HTTPProxyAuthentication;
  UserId = HTTPProxyUsername;
  Password = HTTPProxyPassword;
  if (Headers) Headers->Assign(FHTTPProxyRequestHeaders);
  return true;
}

// --- authentication ----------------------------------------------------------------------

bool TElHTTPSClient::ChallengeRow(int Row) const {
  static const char* const kScheme[4] = {"ntlm", "digest", "basic", "negotiate"};
  const bool proxyNTLM = HTTPProxyAuthentication == wtaNTLM, proxyDigest = HTTPProxyAuthentication == wtaDigest;
  bool enabled = false;
  switch (Row) {
    case 0: enabled = UseNTLMAuth || proxyNTLM; break;
    case 1: enabled = UseDigestAuth || proxyDigest; break;
    case 2: enabled = UseNTLMAuth || UseDigestAuth || proxyDigest || proxyNTLM; break;
    default: enabled = UseKerberosAuth; break;
  }
  if (!enabled) return false;
  if (FServerStatusCode == 401) return HasHeaderPrefix(FResponseHeaders, std::string("www-authenticate: ") + kScheme[Row]);
  if (FServerStatusCode == 407 && Row != 3)
    return HasHeaderPrefix(FResponseHeaders, std::string("proxy-authenticate: ") + kScheme[Row]);
  return false;
}

bool TElHTTPSClient::AuthRetryDecision() {
  static const char* const kNames[4] = {"NTLM", "Digest", "Basic", "Negotiate"};
  int32_t* counters[4] = {&FNTLMAttempts, &FDigestAttempts, &FBasicAttempts, &FNegotiateAttempts};
  for (int row = 0; row < 4; ++row) {
    if (!ChallengeRow(row)) continue;
    const int32_t n = ++*counters[row];
    if (row == 2) {
      if (n != 1) continue;  // a second Basic challenge stands as the answer
    } else if (n == 4) {
      throw EElHTTPSClientError(SB_HTTP_ERROR_AUTH_FAILED,
                                Format("Cannot get valid %s response from server.", kNames[row]));
    }
    PrepareAuthRetry();
    return true;
  }
  return false;
}

void TElHTTPSClient::PrepareAuthRetry() {
  RewindBodyStreams();
  FRepeatRequest = true;
  if (FNextURL.empty()) FNextURL = FCurrentURL;
}

void TElHTTPSClient::ResetAuthState() {
  AuthTerm(FServerAuth);
  AuthTerm(FProxyAuth);
  AuthInit(FServerAuth);
  AuthInit(FProxyAuth);
  FAuthStarted = FMoreAuth = FIntermediateResponse = false;
  FNTLMAttempts = FDigestAttempts = FBasicAttempts = FNegotiateAttempts = 0;
  FWWWAuthenticate.clear();
  FProxyAuthenticate.clear();
}

void TElHTTPSClient::AuthModifyBefore(TStringList& Headers, const std::string& Target) {
  if (PersistentAuthHeader) {
    auto it = FAuthHeaders.find(FRequestURL);
    if (it != FAuthHeaders.end()) {
      Headers.Add(it->second);
      return;
    }
  }
  AuthFilterPreferences(FAuthPrefs);
  std::string removedServer, removedProxy;
  for (int32_t i = Headers.GetCount() - 1; i >= 0; --i) {
    const std::string lower = LowerCase(Headers[i]);
    if (lower.rfind("authorization: ", 0) == 0) {
      if (removedServer.empty()) removedServer = Headers[i];
      Headers.Delete(i);
    } else if (lower.rfind("proxy-authorization: ", 0) == 0) {
      if (removedProxy.empty()) removedProxy = Headers[i];
      Headers.Delete(i);
    }
  }
  auto choose = [&](const std::vector<std::string>& challenges, bool server, std::string& scheme,
                    std::string& data) {
    for (const auto& pref : FAuthPrefs) {
      if (server && ((SameText(pref, "ntlm") && !UseNTLMAuth) || (SameText(pref, "digest") && !UseDigestAuth) ||
                     (SameText(pref, "negotiate") && !UseKerberosAuth)))
        continue;
      if (server && ForceNTLMAuth && challenges.empty() && SameText(pref, "ntlm")) {
        scheme = pref;
        data.clear();
        return;
      }
      for (const auto& c : challenges) {
        const std::string t = Trim(c);
        if (!StartsText(pref, t)) continue;
        scheme = pref;
        const size_t blank = t.find(' ');
        data = blank == std::string::npos ? std::string() : Trim(t.substr(blank + 1));
        return;
      }
    }
    // Basic is answered with the preemptive line.
    for (const auto& c : challenges)
      if (StartsText("basic", Trim(c))) {
        scheme = "basic";
        return;
      }
  };
  std::string serverScheme, serverData, proxyScheme, proxyData;
  choose(FWWWAuthenticate, true, serverScheme, serverData);
  // Proxy challenges are answered only where the request goes to the proxy.
  const bool viaProxy = UseHTTPProxy && !FTunnel && !GetUseWebTunneling();
  if (viaProxy) choose(FProxyAuthenticate, false, proxyScheme, proxyData);

  if (!serverScheme.empty() && !SameText(serverScheme, "basic")) {
    bool inProgress = FAuthStarted;
    FAuthStarted = true;
    FServerAuth.RequestURI = Target;
    FServerAuth.RequestMethod = FRequestMethod;
    std::string line;
    if (AuthBuildHeader(line, serverScheme, serverData, FServerUserName, FServerPassword, FHost, inProgress, false,
                        FServerAuth))
      Headers.Add(line);
    FMoreAuth = inProgress;
    if (PersistentAuthHeader && !inProgress && !line.empty()) FAuthHeaders[FRequestURL] = line;
  } else if (SameText(serverScheme, "basic")) {
    if (!removedServer.empty()) Headers.Add(removedServer);
    FAuthStarted = false;
  } else if (!removedServer.empty()) {
    if (Headers.GetCount() < 3) Headers.Add(removedServer);
    else Headers.Insert(2, removedServer);
  }
  if (!proxyScheme.empty() && !SameText(proxyScheme, "basic")) {
    bool inProgress = FAuthStarted;
    FAuthStarted = true;
    FProxyAuth.RequestURI = FRequestURL;
    FProxyAuth.RequestMethod = FRequestMethod;
    std::string line;
    if (AuthBuildHeader(line, proxyScheme, proxyData, HTTPProxyUsername, HTTPProxyPassword, HTTPProxyHost,
                        inProgress, true, FProxyAuth))
      Headers.Add(line);
    FMoreAuth = inProgress;
  } else {
    if (!removedProxy.empty()) Headers.Add(removedProxy);
    if (SameText(proxyScheme, "basic")) FAuthStarted = false;
  }
  if (!SameText(serverScheme, "digest")) FWWWAuthenticate.clear();
  if (!SameText(proxyScheme, "digest")) FProxyAuthenticate.clear();
}

}  // namespace ovik
