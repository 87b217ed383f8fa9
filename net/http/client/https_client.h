#pragma once
// The HTTP/1.1 client over the blocking TLS client: one blocking call per
// request, following redirects and answering authentication challenges of
// the origin server and of an HTTP proxy. Response bodies pass block by
// block to OnData and the output stream; the client never collects them.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/auth/http_auth.h"
#include "net/http/client/cookie_manager.h"
#include "net/http/codings.h"
#include "net/http/http_common.h"
#include "net/tls/client/simple_ssl_client.h"
#include "rtl/streams.h"
#include "rtl/string_list.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EElHTTPSClientError, EElHTTPSError);
OVIK_DECLARE_EXCEPTION(EElHTTPSConnectionShutdownError, EElHTTPSClientError);
OVIK_DECLARE_EXCEPTION(EElSSLClientConnectionLostError, EElHTTPSClientError);

constexpr int32_t SB_HTTP_ERROR_CONNECTION_FAILED = 100353;
constexpr int32_t SB_HTTP_ERROR_NO_RESPONSE = 100354;
constexpr int32_t SB_HTTP_ERROR_UNSUPPORTED_PROTOCOL = 100355;
constexpr int32_t SB_HTTP_ERROR_AUTH_FAILED = 100358;
constexpr int32_t SB_HTTP_ERROR_INVALID_RESPONSE = 100359;
// A request line or header value that would split the request.
constexpr int32_t SB_HTTP_ERROR_INVALID_REQUEST = 100360;
constexpr int32_t SB_HTTP_ERROR_UNKNOWN_TRANSFER_ENCODING = 100361;
constexpr int32_t SB_HTTP_ERROR_TRANSFER_ENCODING = 100362;
constexpr int32_t SB_HTTP_ERROR_CONNECTION_LOST = 100363;

// A response header block larger than this is refused.
constexpr size_t kMaxResponseHeaderSize = 65536;

enum TSBHTTPKeepAlivePolicy : uint8_t { kapStandardDefined, kapPreferKeepAlive, kapRelyOnServer, kapKeepAlivesDisabled };

class TElHTTPRequestParams : public TElHTTPCustomRequestParams {
public:
  std::unique_ptr<TElHTTPParams> Clone() const override;
  // The Cookies list joined with "; "; setting replaces the list.
  std::string GetCookie() const;
  void SetCookie(const std::string& Value);
};

const std::string& GetDefaultUserAgent();
void SetDefaultUserAgent(const std::string& Value);
TSBHTTPVersion GetDefaultHTTPVersion();
void SetDefaultHTTPVersion(TSBHTTPVersion Value);

class TElHTTPSClient : public TElSimpleSSLClient {
public:
  TElHTTPSClient();
  ~TElHTTPSClient() override;

  // --- settings ---------------------------------------------------------------------
  bool SSLEnabled = false;
  TElHTTPRequestParams& GetRequestParameters() noexcept { return FRequestParameters; }
  void SetRequestParameters(const TElHTTPRequestParams& Value) { FRequestParameters.Assign(Value); }
  int32_t RequestCompressionLevel = 0;
  bool RequestCompressionGZip = false;
  TSBHTTPKeepAlivePolicy KeepAlivePolicy = kapStandardDefined;
  int32_t GetMaxRedirections() const noexcept { return FMaxRedirections; }
  void SetMaxRedirections(int32_t Value) noexcept {
    if (Value >= -1) FMaxRedirections = Value;
  }
  bool SuppressRedirectionContent = true;
  TSBHTTPVersion HTTPVersion;
  bool UseNTLMAuth = false;
  bool UseDigestAuth = false;
  bool UseKerberosAuth = false;
  bool PersistentAuthHeader = true;
  bool ForceNTLMAuth = false;
  bool UseOAuth2 = false;
  int32_t GetSendBufferSize() const noexcept { return FSendBufferSize; }
  void SetSendBufferSize(int32_t Value) noexcept {
    if (Value > 0) FSendBufferSize = Value;
  }
  bool UseCompression = true;
  bool Use100Continue = false;
  std::string HTTPProxyUsername, HTTPProxyPassword, HTTPProxyHost;
  int32_t GetHTTPProxyPort() const noexcept { return FHTTPProxyPort; }
  void SetHTTPProxyPort(int32_t Value) noexcept {
    if (Value >= 1 && Value <= 65535) FHTTPProxyPort = Value;
  }
  TStringList& GetHTTPProxyRequestHeaders() noexcept { return FHTTPProxyRequestHeaders; }
  TElWebTunnelAuthentication HTTPProxyAuthentication = wtaNoAuthentication;
  bool UseHTTPProxy = false;
  bool IgnoreUnknownTransferEncodings = false;
  bool AllowHashSignInURL = false;

  // --- events -------------------------------------------------------------------------
  std::function<void(TElHTTPSClient&, TStringList&)> OnPreparedHeaders;
  std::function<void(TElHTTPSClient&, const void*, int32_t)> OnSendData;
  std::function<void(TElHTTPSClient&, int64_t, int64_t, bool&)> OnProgress;
  std::function<void(TElHTTPSClient&, TStringList&)> OnReceivingHeaders;
  std::function<void(TElHTTPSClient&, const void*, int32_t)> OnData;
  std::function<void(TElHTTPSClient&)> OnDocumentBegin, OnDocumentEnd;
  std::function<void(TElHTTPSClient&, const std::string&)> OnCookie;
  // The jar that gives requests their cookies and files those of responses
  // (null: none). Shared, so a jar outlives every client using it.
  const std::shared_ptr<TElCookieManager>& GetCookieManager() const noexcept { return FCookieManager; }
  void SetCookieManager(std::shared_ptr<TElCookieManager> Value) { FCookieManager = std::move(Value); }
  std::function<void(TElHTTPSClient&, const std::string&, TElHTTPEncodingProcessor*&, bool&)>
      OnUnsupportedTransferEncoding;
  // Old URL, new URL (may be changed), allow (may be changed). Across a
  // change of scheme, host or port the Authorization and Cookie lines are
  // dropped; a handler that sets RedirectKeepsCredentials keeps them.
  std::function<void(TElHTTPSClient&, const std::string&, std::string&, bool&)> OnRedirection;
  bool RedirectKeepsCredentials = false;
  // Called before each request, with each block of body bytes, at a
  // redirect, at the end of a document and after each exchange. Not owned.
  TElCustomSAMLAdapter* GetSAMLAdapter() const noexcept { return FSAMLAdapter; }
  void SetSAMLAdapter(TElCustomSAMLAdapter* Value) noexcept { FSAMLAdapter = Value; }

  // --- response state -----------------------------------------------------------------
  int32_t GetServerStatusCode() const noexcept { return FServerStatusCode; }
  const std::string& GetResponseReasonPhrase() const noexcept { return FResponseReasonPhrase; }
  TStringList& GetResponseHeaders() noexcept { return FResponseHeaders; }
  TStringList& GetResponseCookies() noexcept { return FResponseCookies; }
  TDateTime GetResponseDate() const noexcept { return FResponseDate; }
  int64_t GetResponseContentLength() const noexcept { return FResponseContentLength; }
  TStringList& GetRequestHeaders() noexcept { return FRequestHeaders; }

  // --- operations ---------------------------------------------------------------------
  int32_t Get(const std::string& URL);
  int32_t Head(const std::string& URL);
  int32_t Options(const std::string& URL);
  int32_t Delete(const std::string& URL);
  int32_t Post(const std::string& URL, ByteSpan Content);
  int32_t Post(const std::string& URL, TElStream* Stream, bool CloseStream);
  int32_t Put(const std::string& URL, TElStream* Stream, bool CloseStream);
  void CancelRequest();
  virtual void SetOutputStream(TElStream* Stream) { FOutputStream = Stream; }
  static std::string GetHeaderByName(const TStringList& List, const std::string& Name);
  static void SetHeaderByName(TStringList& List, const std::string& Name, const std::string& Value);
  void SetRequestHeader(const std::string& Name, const std::string& Value) {
    SetHeaderByName(FRequestHeaders, Name, Value);
  }
  // TCP connected and, with TLS on, the TLS session active.
  bool ConnectionActive();

protected:
  virtual void InitiateRequest(int32_t Method, const std::string& URL);
  void DoData(const void* Buffer, int32_t Size) override;
  bool GetWebTunnelSettings(std::string& Address, int32_t& Port, TElWebTunnelAuthentication& Auth,
                            std::string& UserId, std::string& Password, TStringList* Headers) override;

private:
  struct BodyRecord {
    TElStream* Stream = nullptr;
    bool Owned = false;
    int64_t Start = 0;
  };

  // request building
  void PrepareHeaders();
  void FrameBody();
  void ComposeRequest(int32_t Method, const std::string& Target);
  std::string GetRequestCookies();
  bool HasUnsizedBody();
  // request loop
  int32_t PerformRequest(int32_t Method, const std::string& URL);
  int32_t PerformExchange();
  void FlushSendBuffer(ByteArray& buffer, size_t& fill, bool last);
  void PollInput(int32_t waitMs);
  void WaitForContinue();
  void ReleaseSentStreams(bool Force, bool Dispose);
  void RewindBodyStreams();
  void ClearBodyStreams();
  void FreeRecord(BodyRecord& r);
  void ResetExchange();
  void ResetRequest();
  void ResetReceiveState();
  void StartBody(int32_t Method, TElStream* Stream, bool Owned);
  // response reading
  void HandleIncomingData(const uint8_t* Buffer, size_t Size);
  bool ParseHeader();
  void ProcessDataBlock(bool& NoMoreData);
  void HandleReadyData(const ByteArray& Data);
  void HandleConnectionLost(int32_t Code);
  void DoDocumentEnd();
  void Progress(int64_t Total, int64_t Current);
  // redirects and authentication
  void DecideRedirect();
  std::string ResolveRedirectURL(const std::string& Location);
  void AuthModifyBefore(TStringList& Headers, const std::string& Target);
  bool ChallengeRow(int Row) const;
  bool AuthRetryDecision();
  void PrepareAuthRetry();
  void ResetAuthState();
  // The adapter's view of the exchange, and the fields it may change.
  TElHTTPSClientParams AdapterParams();
  void TakeAdapterParams(const TElHTTPSClientParams& Params);

  TElHTTPRequestParams FRequestParameters;
  int32_t FMaxRedirections = 10;
  int32_t FSendBufferSize = 4194304;
  int32_t FHTTPProxyPort = 3128;
  TStringList FHTTPProxyRequestHeaders;
  TStringList FRequestHeaders, FResponseHeaders, FResponseCookies;
  std::string FResponseReasonPhrase;
  TDateTime FResponseDate = 0;
  int64_t FResponseContentLength = -1;
  int32_t FServerStatusCode = 0;
  TElStream* FOutputStream = nullptr;

  // request side
  int32_t FRequestMethod = 1;
  std::string FRequestURL, FCurrentURL, FNextURL;
  std::string FHost, FRootURL;
  int32_t FPort = 0;
  std::string FConnectedHost;
  int32_t FConnectedPort = 0;
  bool FConnectedSecure = false;
  std::string FServerUserName, FServerPassword;
  bool FTunnel = false;
  std::vector<BodyRecord> FBodyStreams, FSentStreams;
  bool FChunkedRequest = false;
  int64_t FBytesToSend = 0, FBytesSent = 0;
  bool FDataSent = false;
  bool FExpectingContinue = false, FContinueReceived = false;
  int32_t FSendPhase = 0;
  bool FRepeatRequest = false, FResendBody = false;
  int32_t FRelocationCount = 0;
  bool FKeepAlive = false;
  std::shared_ptr<TElCookieManager> FCookieManager;
  TElCustomSAMLAdapter* FSAMLAdapter = nullptr;
  bool FDropCredentials = false;  // the pass goes to another origin after a redirect
  ByteArray FSendBuffer;
  TElHTTPChunkedProcessor FChunkEncoder, FChunkDecoder;
  TElHTTPCompressedProcessor FRequestCompressor, FContentDecoder, FTransferDecoder;
  bool FCompressorArmed = false;
  bool FZlibHeaderSent = false;
  uint32_t FAdler = 1;
  size_t FRawFill = 0;  // header bytes at the front of the send buffer
  int32_t FExchangeResult = 0;

  // response side
  ByteArray FReceiveBuffer;
  size_t FReceiveStart = 0;
  bool FHeaderParsed = false;
  bool FServerHTTP11 = false;
  std::vector<std::string> FTransferCodings;
  std::vector<ByteArray> FCodingBuffers;
  bool FChunkedResponse = false;
  bool FContentArmed = false;
  int64_t FBodyConsumed = 0, FBytesReceived = 0;
  bool FIntermediateResponse = false;
  bool FContentEnded = false;
  bool FEndHandled = false;
  size_t FHeaderSize = 0;
  bool FDocumentBegun = false, FEndOfDocument = false;
  std::vector<std::unique_ptr<TElHTTPEncodingProcessor>> FCustomDecoders;

  // authentication
  std::vector<std::string> FAuthPrefs;
  std::vector<std::string> FWWWAuthenticate, FProxyAuthenticate;
  AUTH_SEQ FServerAuth, FProxyAuth;
  bool FAuthStarted = false, FMoreAuth = false;
  int32_t FNTLMAttempts = 0, FDigestAttempts = 0, FBasicAttempts = 0, FNegotiateAttempts = 0;
  std::map<std::string, std::string> FAuthHeaders;
};

}  // namespace ovik
