#pragma once
// TElHTTPSServer: the HTTP/1.1 engine of one server-side connection. Bytes
// arrive through its TLS object (a pass-through when TLS is off) and every
// byte it writes leaves through it; the engine itself does no socket work.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/http/codings.h"
#include "net/http/server/digest_auth.h"
#include "net/http/server/http_server_params.h"
#include "net/http/server/http_session.h"
#include "net/tls/server/ssl_server.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EElHTTPSServerError, EElHTTPSError);

constexpr int32_t SB_HTTPS_SERVER_ERROR_AUTH = 100358;
constexpr int32_t SB_HTTPS_SERVER_ERROR_INVALID_REQUEST = 100360;

class TElHTTPOAuth2CustomApplicationStorage;

class TElHTTPSServer {
public:
  TElHTTPSServer();
  virtual ~TElHTTPSServer();
  TElHTTPSServer(const TElHTTPSServer&) = delete;
  TElHTTPSServer& operator=(const TElHTTPSServer&) = delete;

  // --- connection ---------------------------------------------------------------
  virtual void Open();
  virtual void DataAvailable();
  virtual void Close(bool Silent);
  bool GetActive() const { return FTLS->GetActive(); }
  TElSSLServer& GetTLS() noexcept { return *FTLS; }
  bool GetSSLMode() const noexcept { return FTLS->GetEnabled(); }
  void SetSSLMode(bool Value) { FTLS->SetEnabled(Value); }
  int32_t GetReceiveState() const noexcept { return FReceiveState; }
  // Between requests: no byte of a next request has arrived.
  bool IsIdle() const noexcept { return FReceiveState == 0 && !FRequest; }
  // A byte of a request has arrived (blank lines before one do not count).
  bool GetRequestSeen() const noexcept { return FRequestSeen; }
  // Request heads read whole on this connection, answered by a handler or
  // by the engine itself.
  uint64_t GetHeadsRead() const noexcept { return FHeadsRead; }
  // Body bytes of the current request as they arrived (codings included).
  int64_t GetBodyWireBytes() const noexcept { return FBodyWireBytes; }
  // Plaintext from the TLS object.
  void IntDoData(const void* Buffer, int32_t Count);

  // --- settings -----------------------------------------------------------------
  bool AllowKeepAlive = false;
  bool AuthBasic = false, AuthDigest = false;
  std::string AuthRealm = "RozozuRazivuze";
  int32_t AuthDigestExpire = 0;
  bool AllowOptionsResponseWithoutAuth = false;
  bool CloseConnectionOnUnauthorizedData = true;
  bool SendForbiddenAuto = true;
  bool AuthWebForm = false;
  bool UseOAuth2 = false;
  TElHTTPCustomSessionManager* SessionManager = nullptr;
  // Upgrade requests are answered 101 and the connection then carries raw
  // bytes (frames are the owner's); off, they are ordinary requests.
  bool AllowWebSockets = false;
  // Limits on what a client may make the engine hold or read: the request
  // line (414), the header block (431) and the decoded body (413).
  int32_t MaxRequestLineLength = 8192;
  int32_t MaxHeaderSize = 65536;
  int64_t MaxRequestBodySize = int64_t(512) << 20;
  // Shared by the connections of one server; the engine makes its own when
  // none is given.
  TElDigestNonceRegistry* NonceRegistry = nullptr;
  // The peer's address, for counting login attempts per account and peer.
  std::string RemoteAddress;

  // --- sessions and the login form -----------------------------------------------------
  std::string LoginURL = "/zod/login";
  std::string LogoutURL = "/zod/logout";
  std::string AfterLogoutPage = "/";
  std::string AuthFormTemplate = kDefaultAuthFormTemplate;
  std::string AuthFormLoginFieldName = "login";
  std::string AuthFormPasswordFieldName = "password";
  std::string CSRFFieldName = "_csrf";
  bool UseCSRFAttacksProtection = true;
  int32_t MaxLoginAttempts = 3;
  std::string SessionCookieName = "ROZOZURAZIVUZESESSION";
  int64_t SessionTTL = 1800000;
  int32_t LoginRequestSizeLimit = 10240;
  static const char* const kDefaultAuthFormTemplate;
  TElHTTPSession* GetCurrentSession() const noexcept { return FCurrentSession; }
  bool ExtractSessionID(TElHTTPServerRequestParams& Request, const std::string& CookieName, std::string& SessionID);
  bool ExtractAccessToken(TElHTTPServerRequestParams& Request, std::string& Token);
  void SendAuthRequiredPage();

  // --- OAuth2 ------------------------------------------------------------------------------
  TElHTTPOAuth2CustomApplicationStorage* ApplicationInfoStorage = nullptr;
  std::string AuthorizationURL = "/oauth";
  std::string TokenURL = "/token";
  std::string AuthAllowURL = "/oauth/allow";
  std::string AuthDenyURL = "/oauth/deny";
  std::string AuthorizationDeniedPage;
  std::string ConfirmPageTemplate = kDefaultConfirmPageTemplate;
  std::string TokenType = "Bearer";
  int32_t TokenLength = 40;
  int32_t TokenTTL = 3600;
  static const char* const kDefaultConfirmPageTemplate;

  // --- response writing -----------------------------------------------------------
  void SendResponseHeaders(TElHTTPServerRequestParams& Request, std::unique_ptr<TElHTTPServerResponseParams> Response);
  ByteArray ComposeResponseHeader(TElHTTPServerResponseParams& Response);
  // The Set-Cookie lines of the current response, joined by line breaks.
  std::string GetResponseCookies();
  // The same lines, one item each.
  std::vector<std::string> ResponseCookieLines();
  void SendData(ByteSpan Buffer);
  // Up to Limit bytes (all that is left when Limit < 0); false when the
  // stream ended before Limit bytes.
  bool SendStream(TElStream& Stream, int64_t Limit = -1);
  // The current response's body goes out as it is, with no content or
  // transfer coding and no TLS: the caller may write it to the connection
  // itself once FlushOutput has sent what went before.
  bool RawBody() const noexcept;
  // Sends the bytes gathered for larger writes.
  void FlushOutput();
  void SendContentEncodedData(const uint8_t* Buffer, int32_t Count);
  void SendTransferEncodedData(const uint8_t* Buffer, int32_t Count);
  void DoSendData(const uint8_t* Buffer, int32_t Count);
  void ResponseComplete();
  // An interim "100 Continue" answer to the current HTTP/1.1 request, sent
  // at once; every HTTP/1.1 client reads past it to the final answer. False
  // when none may be sent: no request, HTTP/1.0, or its answer has begun.
  bool SendContinue();
  bool SendPageWithStatusCode(int32_t Code, ByteSpan Content, const std::string& RedirectURL,
                              const std::string& ContentType, const std::string& Error, const std::string& State,
                              int32_t ErrorType);
  bool SendPageWithStatusCode(int32_t Code, ByteSpan Content);
  bool SendStatusPage(int32_t Code);
  bool SendRedirectTo(const std::string& URL, int32_t ErrorType = 0);
  TElHTTPServerResponseParams* GetCurrentResponse() const noexcept { return FResponse.get(); }
  TElHTTPServerRequestParams* GetCurrentRequest() const noexcept { return FRequest.get(); }
  // The status of the last response header sent for the current request; 0
  // before any.
  int32_t GetLastSentStatus() const noexcept { return FLastSentStatus; }

  // --- authentication -------------------------------------------------------------------
  bool CheckAuthorization();
  bool CheckBasicAuth(const std::string& Credentials);
  bool CheckDigestAuth(const std::string& Parameters);
  void SendAuthRequired(bool Stale);
  void AddAuthenticateHeaders(TStringList& Lines, bool Stale);

  // --- events -----------------------------------------------------------------------------
  std::function<void(TElHTTPSServer&, const void* Buffer, int32_t Size)> OnData;
  std::function<void(TElHTTPSServer&, TElHTTPServerRequestParams&, bool& Accepted)> OnRequestHeadersReceived;
  std::function<void(TElHTTPSServer&, TElHTTPServerRequestParams&, bool& Accepted)> OnAfterAuthorization;
  std::function<void(TElHTTPSServer&, TElHTTPServerRequestParams&)> OnRequestBodyReceived;
  std::function<void(TElHTTPSServer&, TStringList& Headers)> OnPreparedHeaders;
  std::function<void(TElHTTPSServer&, TElHTTPServerRequestParams&, const std::string& Username, bool PasswordExpected,
                     std::string& AuthInfo, bool& Accept)>
      OnGetUserDigestAuthInfo;
  std::function<void(TElHTTPSServer&, TElHTTPServerRequestParams&, TSBHTTPAuthMechanism, const std::string& Username,
                     const std::string& AuthInfo, bool& Accept)>
      OnVerifyUserAuthInfo;
  std::function<void(TElHTTPSServer&, int32_t ErrorCode, bool Fatal, bool Remote)> OnSSLError;
  std::function<void(TElHTTPSServer&, const void* Buffer, int32_t Size)> OnSend;
  std::function<void(TElHTTPSServer&, void* Buffer, int32_t MaxSize, int32_t& Written)> OnReceive;
  std::function<void(TElHTTPSServer&)> OnOpenConnection;
  std::function<void(TElHTTPSServer&, TSBCloseReason)> OnCloseConnection;
  std::function<void(TElHTTPSServer&, TElHTTPServerRequestParams&)> OnWebSocketConnectionEstablished;
  using TSessionEvent = std::function<void(TElHTTPSServer&, TElHTTPServerRequestParams&, TElHTTPSession&)>;
  std::function<void(TElHTTPSServer&, TElHTTPServerRequestParams&, TElHTTPSession&, const std::string& Cookie)>
      OnSessionCreate;
  TSessionEvent OnSessionDestroy, OnSessionUpdate, OnAuthenticationSucceed, OnAuthorizationDenied;
  std::function<void(TElHTTPSServer&, const std::string& ID, const std::string& Scope, bool& Allow)>
      OnOAuth2PasswordGrantTypeRequested, OnOAuth2ClientCredentialsGrantTypeRequested;

protected:
  int32_t ProcessRawData(const uint8_t* Buffer, int32_t Offset, int32_t Count);
  int32_t ParseHeader(const uint8_t* Buffer, int32_t Offset, int32_t Count);
  int32_t ProcessTransferEncodedData(const uint8_t* Buffer, int32_t Offset, int32_t Count);
  int32_t ProcessContentEncodedData(const uint8_t* Buffer, int32_t Offset, int32_t Count);
  void DoData(const uint8_t* Buffer, int32_t Size);
  void DoRequestBodyReceived();

public:
  // Answers a request the engine cannot read with Code and ends the
  // connection; the rest of the input is not looked at.
  void RefuseAndClose(int32_t Code);
  // The status of that refusal; 0 when there was none.
  int32_t GetRefusedStatus() const noexcept { return FRefusedStatus; }

private:
  static constexpr size_t kOutputFlushSize = 65536;
  struct TProtocolError {
    int32_t Code;
  };
  void ParseHeaderLine(const std::string& Name, const std::string& Value, bool& SeenLength);
  void ParseHeaderAcceptEncoding(const std::string& Value);
  void ParseHeaderTransferEncoding(const std::string& Value);
  void ParseHeaderCookie(const std::string& Value);
  bool ParseHeaderRange(const std::string& Value);
  bool ParseHeaderContentRange(const std::string& Value);
  bool CheckIfWebSocketRequest();
  void UpgradeToWebSocket();
  int32_t RequestDecisions(int32_t HeaderEnd);
  int32_t StartCollectedBody(int32_t HeaderEnd);
  bool EngineKeepAlive() const;
  void FinishRequest();
  void DoReceive(void* Buffer, int32_t MaxSize, int32_t& Written);
  TElDigestNonceRegistry& Registry();
  // Sessions, login and OAuth2 steps of the request decisions; true when the
  // step answered the request (the header step ends).
  bool LookupSession();
  std::string MakeSessionCookie(const TElHTTPSession& Session) const;
  void HandleLoginForm();
  bool HandleLogout();
  bool ProcessOAuth2Request();
  bool HandleOAuth2AllowDeny();
  void HandleTokenRequest(const TStringList& Form);
  void SendJsonError();
  void SendAccessToken(const TElHTTPSession& Session);
  bool CheckBasicAuthForOAuth2(std::string& ClientID);
  TElHTTPSession* NewGrantSession();
  bool FCollectBody = false;
  bool FCollectOverflow = false;
  ByteArray FCollected;
  TElHTTPSession* FCurrentSession = nullptr;

  std::unique_ptr<TElSSLServer> FTLS;
  std::unique_ptr<TElDigestNonceRegistry> FOwnRegistry;
  int32_t FReceiveState = 0;
  ByteArray FPending;
  std::unique_ptr<TElHTTPServerRequestParams> FRequest;
  std::unique_ptr<TElHTTPServerResponseParams> FResponse;
  TElHTTPChunkedProcessor FChunkedDecoder;
  TElHTTPCompressedProcessor FCompressedDecoder, FCompressedEncoder;
  ByteArray FOutput;  // response bytes gathered into larger writes
  static constexpr size_t kSendBlockSize = 102400;
  std::unique_ptr<uint8_t[]> FSendBlock;  // what SendStream reads into
  size_t FSendBlockSize = 0;
  bool FHeadOnly = false;  // the answer to a HEAD request: its head is all it sends
  bool FBodyEventEnabled = true;
  bool FRefused = false;  // a protocol error ended the connection
  int32_t FRefusedStatus = 0;
  bool FRequestSeen = false;
  uint64_t FHeadsRead = 0;
  int32_t FLastSentStatus = 0;
  int64_t FDecodedLength = 0;
  int64_t FBodyWireBytes = 0;
  std::string FPendingCookie;
};

}  // namespace ovik
