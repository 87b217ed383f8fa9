/*
 * Puts a component that applications use over a CHTTPServer. Calls go down through short inline
 * methods that name a connection by its 64-bit ID and hand their arguments to the matching Do_
 * method. Events come back up through the Fire overrides, whose arguments stand in the same order
 * as those of the On handlers, and reference arguments carry an answer back down. Property
 * accessors turn failures into EsbxHTTPServer, while the inline methods let exceptions through as
 * they are. Settings, lists and client objects handed out as raw pointers stay owned by the
 * component.
 */
#pragma once
// TsbxHTTPServer: the HTTP(S) server component the application drives. It
// owns a CHTTPServer, forwards properties and methods to it and turns the
// server's events into calls of its handlers, on the server's threads.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "components/core/sbx_core.h"
#include "components/core/sbx_facade.h"
#include "components/core/sbx_types.h"
#include "components/pki/records/certificate_facade.h"
#include "components/pki/records/external_crypto_facade.h"
#include "components/server/http_server.h"

namespace ovik {

// Names alone are enough here, since the component holds both types through unique_ptr and passes
// them on as pointers. Code that uses their members needs the headers that define them.
class TsbxTLSSettings;
class TsbxSocketSettings;

// Adds no fields of its own: the getters read FObj anew at every call, and SetPreSharedIdentity,
// the one setter, writes to it.
class TsbxTLSClientEntry : public TsbxRecord<TsbxTLSClientEntry, CTLSClientEntry> {
public:
  using TsbxRecord::TsbxRecord;
  const char* ClassName() const noexcept override { return "TsbxTLSClientEntry"; }
  std::string GetAddress() const { return FObj->GetAddress(); }
  int32_t GetPort() const { return FObj->GetPort(); }
  // The number the connection was pinned by, so it can be passed back to the ConnectionId
  // parameters of the server's methods while that connection is open.
  int64_t GetID() const { return FObj->GetID(); }
  // The TLS details of the connection, as loaded when it was pinned.
  TsbxChainValidities GetChainValidationResult() const { return TsbxChainValidities(FObj->GetChainValidationResult()); }
  int32_t GetChainValidationDetails() const { return FObj->GetChainValidationDetails(); }
  std::string GetCiphersuite() const { return FObj->GetCiphersuite(); }
  bool GetClientAuthenticated() const { return FObj->GetClientAuthenticated(); }
  std::string GetDigestAlgorithm() const { return FObj->GetDigestAlgorithm(); }
  std::string GetEncryptionAlgorithm() const { return FObj->GetEncryptionAlgorithm(); }
  std::string GetKeyExchangeAlgorithm() const { return FObj->GetKeyExchangeAlgorithm(); }
  int32_t GetKeyExchangeKeyBits() const { return FObj->GetKeyExchangeKeyBits(); }
  std::string GetNamedECCurve() const { return FObj->GetNamedECCurve(); }
  bool GetPFSCipher() const { return FObj->GetPFSCipher(); }
  std::string GetPreSharedIdentity() const { return FObj->GetPreSharedIdentity(); }
  // Changes this record only; nothing is sent to the connection it describes.
  void SetPreSharedIdentity(const std::string& Value) { FObj->SetPreSharedIdentity(Value); }
  int32_t GetPublicKeyBits() const { return FObj->GetPublicKeyBits(); }
  bool GetResumedSession() const { return FObj->GetResumedSession(); }
  bool GetSecureConnection() const { return FObj->GetSecureConnection(); }
  std::string GetSignatureAlgorithm() const { return FObj->GetSignatureAlgorithm(); }
  int32_t GetSymmetricBlockSize() const { return FObj->GetSymmetricBlockSize(); }
  int32_t GetSymmetricKeyBits() const { return FObj->GetSymmetricKeyBits(); }
  int64_t GetTotalBytesReceived() const { return FObj->GetTotalBytesReceived(); }
  int64_t GetTotalBytesSent() const { return FObj->GetTotalBytesSent(); }
  std::string GetValidationLog() const { return FObj->GetValidationLog(); }
  std::string GetVersion() const { return FObj->GetVersion(); }
};

// A failure under a property of the component; Reason is what failed below
// and lives as long as this exception.
class EsbxHTTPServer : public ERozozuRazivuze {
public:
  // Takes Reason by value and moves it in, so a caller can pass std::current_exception() directly
  // from inside a catch block.
  EsbxHTTPServer(const std::string& Message, std::exception_ptr Reason)
      : ERozozuRazivuze(Message), FReason(std::move(Reason)) {}
  // To look at the cause, pass this to std::rethrow_exception inside a try block. Test it for null
  // first, as rethrowing a null pointer is undefined behaviour.
  const std::exception_ptr& Reason() const noexcept { return FReason; }
  const char* ClassName() const noexcept override { return "EsbxHTTPServer"; }

private:
  // Copies of this exception share the one stored failure, which is released with the last of
  // them.
  std::exception_ptr FReason;
};

// The numbers line up with what CTLSServer::HandleError stores: 0 for an error raised on this
// side, 1 for one reported by the peer. Keep the order.
enum TsbxErrorOrigins : int32_t { eoLocal, eoRemote };
// CTLSServer::HandleError stores 1 for an error that is not fatal and 2 for a fatal one, so the
// order of these names matters; it does not store 0.
enum TsbxErrorSeverities : int32_t { esInfo, esWarning, esFatal };

// Joins two roles: TsbxCore makes it a component the application can own, and IHTTPServerEvents
// makes it the receiver of the server's events. Handlers are plain std::function fields without a
// lock, and they are called from server threads, so assign them before Start and leave them alone
// until the server has stopped. Code inside a handler has to guard whatever it shares with other
// threads.
class TsbxHTTPServer : public TsbxCore, public IHTTPServerEvents {
public:
  explicit TsbxHTTPServer(TComponent* AOwner = nullptr);
  // Must be defined where TsbxTLSSettings and TsbxSocketSettings are complete types, because the
  // unique_ptr fields delete them. An inline destructor in this header would not compile.
  ~TsbxHTTPServer() override;

  void Start() { FObj->Do_Start(); }
  void Stop() { FObj->Do_Stop(); }
  std::string Config(const std::string& ConfigurationString) { return FObj->Do_Config(ConfigurationString); }
  std::string DoAction(const std::string& ActionID, const std::string& ActionParams) {
    return FObj->Do_DoAction(ActionID, ActionParams);
  }
  std::string ListClients() { return FObj->Do_ListClients(); }
  // Chooses the connection that GetPinnedClient and GetPinnedClientChain then describe.
  void PinClient(int64_t ConnectionId) { FObj->Do_PinClient(ConnectionId); }
  void DropClient(int64_t ConnectionId, bool Forced) { FObj->Do_DropClient(ConnectionId, Forced); }
  std::string GetRequestHeader(int64_t ConnectionId, const std::string& HeaderName) {
    return FObj->Do_GetRequestHeader(ConnectionId, HeaderName);
  }
  ByteArray GetRequestBytes(int64_t ConnectionId, const std::string& RequestFilter) {
    return FObj->Do_GetRequestBytes(ConnectionId, RequestFilter);
  }
  std::string GetRequestString(int64_t ConnectionId, const std::string& RequestFilter) {
    return FObj->Do_GetRequestString(ConnectionId, RequestFilter);
  }
  // The caller supplies and keeps the output stream; being a reference, it cannot be left out. The
  // other two request getters return the data in memory instead.
  void GetRequestStream(int64_t ConnectionId, const std::string& RequestFilter, TElStream& OutputStream) {
    FObj->Do_GetRequestStream(ConnectionId, RequestFilter, OutputStream);
  }
  std::string GetRequestUsername(int64_t ConnectionId) { return FObj->Do_GetRequestUsername(ConnectionId); }
  std::string GetResponseHeader(int64_t ConnectionId, const std::string& HeaderName) {
    return FObj->Do_GetResponseHeader(ConnectionId, HeaderName);
  }
  // The result comes straight from the working object, so a caller that depends on the header
  // should test it.
  bool SetResponseHeader(int64_t ConnectionId, const std::string& HeaderName, const std::string& Value) {
    return FObj->Do_SetResponseHeader(ConnectionId, HeaderName, Value);
  }
  void SetResponseStatus(int64_t ConnectionId, int32_t StatusCode) {
    FObj->Do_SetResponseStatus(ConnectionId, StatusCode);
  }
  void SetResponseString(int64_t ConnectionId, const std::string& DataStr, const std::string& ContentType,
                         const std::string& ResponseFilter) {
    FObj->Do_SetResponseString(ConnectionId, DataStr, ContentType, ResponseFilter);
  }
  void SetResponseBytes(int64_t ConnectionId, const ByteArray& Bytes, const std::string& ContentType,
                        const std::string& ResponseFilter) {
    FObj->Do_SetResponseBytes(ConnectionId, Bytes, ContentType, ResponseFilter);
  }
  void SetResponseFile(int64_t ConnectionId, const std::string& FileName, const std::string& ContentType,
                       const std::string& ResponseFilter) {
    FObj->Do_SetResponseFile(ConnectionId, FileName, ContentType, ResponseFilter);
  }
  // The facade neither copies nor closes DataStream; it passes the raw pointer on together with
  // CloseStream. A caller that keeps ownership must not assume from this signature that the stream
  // is finished with when the call returns.
  void SetResponseStream(int64_t ConnectionId, TElStream* DataStream, bool CloseStream, const std::string& ContentType,
                         const std::string& ResponseFilter) {
    FObj->Do_SetResponseStream(ConnectionId, DataStream, CloseStream, ContentType, ResponseFilter);
  }
  ByteArray ProcessGenericRequest(int64_t ConnectionId, const ByteArray& RequestBytes) {
    return FObj->Do_ProcessGenericRequest(ConnectionId, RequestBytes);
  }
  // Here the headers travel as text, apart from the body, which comes from RequestData. That one
  // is a pointer and the response stream a reference, so the types demand only the latter.
  void ProcessGenericRequestStream(int64_t ConnectionId, const std::string& RequestHeaders, TElStream* RequestData,
                                   TElStream& ResponseData) {
    FObj->Do_ProcessGenericRequestStream(ConnectionId, RequestHeaders, RequestData, ResponseData);
  }
  // Records "An unhandled error occurred in the <Event> event handler: ..."
  // as the event error (code -1), optionally reports it through OnError
  // (connection 0), and returns -1.
  int32_t ReportEventException(const std::exception& E, const std::string& Event, bool ReFire);

  // --- properties (failures become EsbxHTTPServer) ---------------------------------------
  bool GetAllowKeepAlive();
  void SetAllowKeepAlive(bool v);
  bool GetAuthBasic();
  void SetAuthBasic(bool v);
  bool GetAuthDigest();
  void SetAuthDigest(bool v);
  int32_t GetAuthDigestExpire();
  void SetAuthDigestExpire(int32_t v);
  std::string GetAuthRealm();
  void SetAuthRealm(const std::string& v);
  // In CTLSServer::Do_Start, ccatNoAuth asks for no client certificate, ccatRequestCert asks for
  // one without insisting, and other values require one.
  TsbxClientAuthTypes GetClientAuth();
  void SetClientAuth(TsbxClientAuthTypes v);
  int32_t GetCompressionLevel();
  void SetCompressionLevel(int32_t v);
  std::string GetDocumentRoot();
  void SetDocumentRoot(const std::string& v);
  bool GetFIPSMode();
  void SetFIPSMode(bool v);
  int32_t GetHandshakeTimeout();
  void SetHandshakeTimeout(int32_t v);
  std::string GetHost();
  void SetHost(const std::string& v);
  // The configured port. The one in use is read with GetBoundPort, which may differ when a port
  // range is set.
  int32_t GetPort();
  void SetPort(int32_t v);
  int32_t GetPortRangeFrom();
  void SetPortRangeFrom(int32_t v);
  int32_t GetPortRangeTo();
  void SetPortRangeTo(int32_t v);
  int32_t GetSessionTimeout();
  void SetSessionTimeout(int32_t v);
  bool GetUseChunkedTransfer();
  void SetUseChunkedTransfer(bool v);
  bool GetUseCompression();
  void SetUseCompression(bool v);
  std::string GetWebsiteName();
  void SetWebsiteName(const std::string& v);
  // Has no setter: Start and Stop are what change it.
  bool GetActive();
  int32_t GetBoundPort();
  TsbxErrorOrigins GetErrorOrigin();
  // Lets the application overwrite the stored origin, for example to reset it before an operation
  // whose errors it wants to tell apart.
  void SetErrorOrigin(TsbxErrorOrigins v);
  TsbxErrorSeverities GetErrorSeverity();
  void SetErrorSeverity(TsbxErrorSeverities v);
  // This pointer and those of the getters that follow are borrowed: unique_ptr fields of the
  // component own the objects, so a caller must not delete them or use them after the component is
  // gone.
  TsbxTLSSettings* GetTLSSettings();
  TsbxSocketSettings* GetSocketSettings();
  TsbxExternalCrypto* GetExternalCrypto();
  // Null until a client was pinned.
  TsbxTLSClientEntry* GetPinnedClient();
  // Lists made on first use and kept: the server's collections, viewed.
  TsbxCertificateList* GetPinnedClientChain();
  TsbxCertificateList* GetServerCertificates();
  // Copies Value's elements; null empties the list.
  void SetServerCertificates(TsbxCertificateList* Value);
  TsbxUserAccountList* GetUsers();
  void SetUsers(TsbxUserAccountList* Value);

  // Borrowed as well, and valid as long as the component. Calls made directly on it skip the
  // conversion of failures to EsbxHTTPServer.
  CHTTPServer* GetWorkingObject() const noexcept { return FObj.get(); }

  // --- events ------------------------------------------------------------------------------
  std::function<void(TObject*, const std::string&, int32_t, bool&)> OnAccept;
  // After the sender and the connection come five strings of one type: HTTP method, URI,
  // authentication method, user name and password. The compiler will not notice if two are
  // swapped, so check the order against FireAuthAttempt. The final bool& is the verdict.
  std::function<void(TObject*, int64_t, const std::string&, const std::string&, const std::string&,
                     const std::string&, const std::string&, bool&)> OnAuthAttempt;
  std::function<void(TObject*, int64_t, const std::string&, int32_t)> OnConnect;
  std::function<void(TObject*, int64_t, const std::string&, const std::string&, bool&)> OnCustomRequest;
  // The array is lent for the length of the call. CTLSServer::HandleData, for one, passes a
  // temporary, so a handler that needs the bytes later must copy them.
  std::function<void(TObject*, int64_t, const ByteArray&)> OnData;
  std::function<void(TObject*, int64_t, const std::string&, bool&)> OnDeleteRequest;
  std::function<void(TObject*, int64_t)> OnDisconnect;
  // The numbers are the connection ID and then the error code. CTLSServer reports -1 as the
  // connection when the failure belongs to the listener and not to a client.
  std::function<void(TObject*, int64_t, int32_t, const std::string&)> OnError;
  // As CTLSServer raises it, the data is upper-case hex and the last argument takes the answer as
  // text to be decoded. The same event serves decryption, with "decrypt" as the operation, so a
  // handler must look at that argument before it signs.
  std::function<void(TObject*, int64_t, const std::string&, const std::string&, const std::string&,
                     const std::string&, std::string&)> OnExternalSign;
  std::function<void(TObject*, int64_t, const std::string&, int32_t)> OnFileError;
  std::function<void(TObject*, int64_t, const std::string&, bool&)> OnGetRequest;
  std::function<void(TObject*, int64_t, const std::string&, bool&)> OnHeadRequest;
  std::function<void(TObject*, int64_t)> OnHeadersPrepared;
  // Carries no connection ID of its own; where one matters it is inside the second string, as in
  // "12|name" for TLSExtensions.ServerName.
  std::function<void(TObject*, const std::string&, const std::string&)> OnNotification;
  std::function<void(TObject*, int64_t, const std::string&, bool&)> OnOptionsRequest;
  std::function<void(TObject*, int64_t, const std::string&, bool&)> OnPatchRequest;
  std::function<void(TObject*, int64_t, const std::string&, bool&)> OnPostRequest;
  std::function<void(TObject*, int64_t, const std::string&, bool&)> OnPutRequest;
  // Two answers go back: whether access is allowed, and a URI to redirect to.
  std::function<void(TObject*, int64_t, const std::string&, const std::string&, bool&, std::string&)> OnResourceAccess;
  // CTLSServer passes the flag in as false, so a client certificate is accepted only when
  // something sets it to true.
  std::function<void(TObject*, int64_t, bool&)> OnTLSCertValidate;
  std::function<void(TObject*, int64_t)> OnTLSEstablished;
  std::function<void(TObject*, int64_t, const std::string&, bool&)> OnTLSHandshake;
  // Key and cipher suite arrive filled with the engine's current values, the key in hex and the
  // suite by name, and are read back afterwards. Text that cannot be decoded leaves the connection
  // without a key.
  std::function<void(TObject*, int64_t, const std::string&, std::string&, std::string&)> OnTLSPSK;
  std::function<void(TObject*, int64_t)> OnTLSShutdown;
  std::function<void(TObject*, int64_t, const std::string&, bool&)> OnTraceRequest;

  // --- the working object's event interface ------------------------------------------------
  void FireAccept(const std::string& RemoteAddress, int32_t RemotePort, bool& Accept) override;
  void FireError(int64_t ConnectionID, int32_t ErrorCode, const std::string& Description) override;
  // CTLSServer::HandleConnect calls this once the connection's TLS callbacks are bound.
  void FireConnect(int64_t ConnectionID, const std::string& RemoteAddress, int32_t RemotePort) override;
  void FireDisconnect(int64_t ConnectionID) override;
  void FireTLSHandshake(int64_t ConnectionID, const std::string& ServerName, bool& Abort) override;
  // Raised by CTLSServer when a handshake completes; connections without TLS do not produce it,
  // nor FireTLSShutdown.
  void FireTLSEstablished(int64_t ConnectionID) override;
  void FireTLSPSK(int64_t ConnectionID, const std::string& Identity, std::string& PSK,
                  std::string& Ciphersuite) override;
  void FireTLSShutdown(int64_t ConnectionID) override;
  void FireTLSCertValidate(int64_t ConnectionID, bool& Accept) override;
  void FireData(int64_t ConnectionID, const ByteArray& Buffer) override;
  void FireExternalSign(int64_t ConnectionID, const std::string& OperationId, const std::string& HashAlgorithm,
                        const std::string& Pars, const std::string& Data, std::string& SignedData) override;
  void FireNotification(const std::string& EventID, const std::string& EventParam) override;
  void FireAuthAttempt(int64_t ConnectionID, const std::string& HTTPMethod, const std::string& URI,
                       const std::string& AuthMethod, const std::string& Username, const std::string& Password,
                       bool& Allow) override;
  void FireDeleteRequest(int64_t ConnectionID, const std::string& URI, bool& Handled) override;
  void FireFileError(int64_t ConnectionID, const std::string& FileName, int32_t ErrorCode) override;
  void FireGetRequest(int64_t ConnectionID, const std::string& URI, bool& Handled) override;
  void FireHeadRequest(int64_t ConnectionID, const std::string& URI, bool& Handled) override;
  void FireOptionsRequest(int64_t ConnectionID, const std::string& URI, bool& Handled) override;
  void FirePostRequest(int64_t ConnectionID, const std::string& URI, bool& Handled) override;
  void FirePutRequest(int64_t ConnectionID, const std::string& URI, bool& Handled) override;
  void FireResourceAccess(int64_t ConnectionID, const std::string& HTTPMethod, const std::string& URI, bool& Allow,
                          std::string& RedirectURI) override;
  void FireTraceRequest(int64_t ConnectionID, const std::string& URI, bool& Handled) override;
  void FireHeadersPrepared(int64_t ConnectionID) override;

private:
  // Fields are destroyed from the last to the first, so this object outlives the server declared
  // after it.
  std::unique_ptr<TObject> FSync;
  // Stands before the wrappers and lists on purpose: those present the server's own objects and
  // are therefore destroyed while it still exists. Moving this field below them would reverse
  // that.
  std::unique_ptr<CHTTPServer> FObj;
  std::unique_ptr<TsbxExternalCrypto> FExternalCrypto;
  std::unique_ptr<TsbxTLSClientEntry> FPinnedClient;
  std::unique_ptr<TsbxSocketSettings> FSocketSettings;
  std::unique_ptr<TsbxTLSSettings> FTLSSettings;
  // This list and the two after it stay null until first asked for.
  std::unique_ptr<TsbxCertificateList> FPinnedClientChain;
  std::unique_ptr<TsbxCertificateList> FServerCertificates;
  std::unique_ptr<TsbxUserAccountList> FUsers;
};

}  // namespace ovik
