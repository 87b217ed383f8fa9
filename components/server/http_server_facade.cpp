#include "components/server/http_server_facade.h"

#include "components/product/net_settings.h"

namespace ovik {

namespace {

// Property access: whatever fails below becomes the component's exception,
// with the failure kept as its reason.
template <class F>
auto Guarded(F&& Call) -> decltype(Call()) {
  return sbx_facade::Guarded<EsbxHTTPServer>(std::forward<F>(Call));
}

}  // namespace

TsbxHTTPServer::TsbxHTTPServer(TComponent* AOwner)
    : TsbxCore(AOwner), FSync(std::make_unique<TObject>()) {
  FObj = std::make_unique<CHTTPServer>(this, FSync.get());
}

TsbxHTTPServer::~TsbxHTTPServer() {
  FExternalCrypto.reset();
  FPinnedClient.reset();
  FSocketSettings.reset();
  FTLSSettings.reset();
  FPinnedClientChain.reset();
  FServerCertificates.reset();
  FUsers.reset();
  // Stops a listening server while the handlers can still be reached.
  FObj.reset();
}

int32_t TsbxHTTPServer::ReportEventException(const std::exception& E, const std::string& Event, bool ReFire) {
  const std::string text = "An unhandled error occurred in the " + Event + " event handler: " + E.what();
  FObj->SetEventErrorAndCode(-1, text);
  if (ReFire && OnError) OnError(this, 0, -1, text);
  return -1;
}

#define OVIK_FORWARD(Type, Name)                                                       \
  Type TsbxHTTPServer::Get##Name() { return Guarded([&] { return FObj->Get##Name(); }); } \
  void TsbxHTTPServer::Set##Name(Type v) {                                             \
    Guarded([&] { FObj->Set##Name(v); });                                              \
  }
#define OVIK_FORWARD_TEXT(Name)                                                                     \
  std::string TsbxHTTPServer::Get##Name() { return Guarded([&] { return std::string(FObj->Get##Name()); }); } \
  void TsbxHTTPServer::Set##Name(const std::string& v) {                                            \
    Guarded([&] { FObj->Set##Name(v); });                                                           \
  }

OVIK_FORWARD(bool, AllowKeepAlive)
OVIK_FORWARD(bool, AuthBasic)
OVIK_FORWARD(bool, AuthDigest)
OVIK_FORWARD(int32_t, AuthDigestExpire)
OVIK_FORWARD_TEXT(AuthRealm)
OVIK_FORWARD(int32_t, CompressionLevel)
OVIK_FORWARD_TEXT(DocumentRoot)
OVIK_FORWARD(bool, FIPSMode)
OVIK_FORWARD(int32_t, HandshakeTimeout)
OVIK_FORWARD_TEXT(Host)
OVIK_FORWARD(int32_t, Port)
OVIK_FORWARD(int32_t, PortRangeFrom)
OVIK_FORWARD(int32_t, PortRangeTo)
OVIK_FORWARD(int32_t, SessionTimeout)
OVIK_FORWARD(bool, UseChunkedTransfer)
OVIK_FORWARD(bool, UseCompression)
OVIK_FORWARD_TEXT(WebsiteName)
#undef OVIK_FORWARD
#undef OVIK_FORWARD_TEXT

TsbxClientAuthTypes TsbxHTTPServer::GetClientAuth() {
  return Guarded([&] { return TsbxClientAuthTypes(FObj->GetClientAuth()); });
}
void TsbxHTTPServer::SetClientAuth(TsbxClientAuthTypes v) { Guarded([&] { FObj->SetClientAuth(v); }); }
bool TsbxHTTPServer::GetActive() { return Guarded([&] { return FObj->GetActive(); }); }
int32_t TsbxHTTPServer::GetBoundPort() { return Guarded([&] { return FObj->GetBoundPort(); }); }
TsbxErrorOrigins TsbxHTTPServer::GetErrorOrigin() {
  return Guarded([&] { return TsbxErrorOrigins(FObj->GetErrorOrigin()); });
}
void TsbxHTTPServer::SetErrorOrigin(TsbxErrorOrigins v) { Guarded([&] { FObj->SetErrorOrigin(v); }); }
TsbxErrorSeverities TsbxHTTPServer::GetErrorSeverity() {
  return Guarded([&] { return TsbxErrorSeverities(FObj->GetErrorSeverity()); });
}
void TsbxHTTPServer::SetErrorSeverity(TsbxErrorSeverities v) { Guarded([&] { FObj->SetErrorSeverity(v); }); }

using sbx_facade::AssignList;
using sbx_facade::CachedWrapper;
using sbx_facade::KeptList;

TsbxTLSSettings* TsbxHTTPServer::GetTLSSettings() {
  return Guarded([&] { return CachedWrapper(FTLSSettings, FObj->GetTLSSettings()); });
}

TsbxSocketSettings* TsbxHTTPServer::GetSocketSettings() {
  return Guarded([&] { return CachedWrapper(FSocketSettings, FObj->GetSocketSettings()); });
}

TsbxExternalCrypto* TsbxHTTPServer::GetExternalCrypto() {
  return Guarded([&] { return CachedWrapper(FExternalCrypto, FObj->GetExternalCrypto()); });
}

TsbxTLSClientEntry* TsbxHTTPServer::GetPinnedClient() {
  return Guarded([&] { return CachedWrapper(FPinnedClient, FObj->GetPinnedClient()); });
}

TsbxCertificateList* TsbxHTTPServer::GetPinnedClientChain() {
  return Guarded([&] { return KeptList(FPinnedClientChain, FObj->GetPinnedClientChain(), true); });
}

TsbxCertificateList* TsbxHTTPServer::GetServerCertificates() {
  return Guarded([&] { return KeptList(FServerCertificates, FObj->GetServerCertificates(), false); });
}

void TsbxHTTPServer::SetServerCertificates(TsbxCertificateList* Value) {
  TsbxCertificateList* list = GetServerCertificates();
  Guarded([&] { AssignList(*list, Value); });
}

TsbxUserAccountList* TsbxHTTPServer::GetUsers() {
  return Guarded([&] { return KeptList(FUsers, FObj->GetUsers(), false); });
}

void TsbxHTTPServer::SetUsers(TsbxUserAccountList* Value) {
  TsbxUserAccountList* list = GetUsers();
  Guarded([&] { AssignList(*list, Value); });
}

// --- event relay: handlers run on the server's threads; by-reference values
// arrive with their defaults and are read back after the call. -------------------

void TsbxHTTPServer::FireAccept(const std::string& RemoteAddress, int32_t RemotePort, bool& Accept) {
  if (OnAccept) OnAccept(this, RemoteAddress, RemotePort, Accept);
}
void TsbxHTTPServer::FireError(int64_t ConnectionID, int32_t ErrorCode, const std::string& Description) {
  if (OnError) OnError(this, ConnectionID, ErrorCode, Description);
}
void TsbxHTTPServer::FireConnect(int64_t ConnectionID, const std::string& RemoteAddress, int32_t RemotePort) {
  if (OnConnect) OnConnect(this, ConnectionID, RemoteAddress, RemotePort);
}
void TsbxHTTPServer::FireDisconnect(int64_t ConnectionID) {
  if (OnDisconnect) OnDisconnect(this, ConnectionID);
}
void TsbxHTTPServer::FireTLSHandshake(int64_t ConnectionID, const std::string& ServerName, bool& Abort) {
  if (OnTLSHandshake) OnTLSHandshake(this, ConnectionID, ServerName, Abort);
}
void TsbxHTTPServer::FireTLSEstablished(int64_t ConnectionID) {
  if (OnTLSEstablished) OnTLSEstablished(this, ConnectionID);
}
void TsbxHTTPServer::FireTLSPSK(int64_t ConnectionID, const std::string& Identity, std::string& PSK,
                                std::string& Ciphersuite) {
  if (OnTLSPSK) OnTLSPSK(this, ConnectionID, Identity, PSK, Ciphersuite);
}
void TsbxHTTPServer::FireTLSShutdown(int64_t ConnectionID) {
  if (OnTLSShutdown) OnTLSShutdown(this, ConnectionID);
}
void TsbxHTTPServer::FireTLSCertValidate(int64_t ConnectionID, bool& Accept) {
  if (OnTLSCertValidate) OnTLSCertValidate(this, ConnectionID, Accept);
}
void TsbxHTTPServer::FireData(int64_t ConnectionID, const ByteArray& Buffer) {
  if (OnData) OnData(this, ConnectionID, Buffer);
}
void TsbxHTTPServer::FireExternalSign(int64_t ConnectionID, const std::string& OperationId,
                                      const std::string& HashAlgorithm, const std::string& Pars,
                                      const std::string& Data, std::string& SignedData) {
  if (OnExternalSign) OnExternalSign(this, ConnectionID, OperationId, HashAlgorithm, Pars, Data, SignedData);
}
void TsbxHTTPServer::FireNotification(const std::string& EventID, const std::string& EventParam) {
  if (OnNotification) OnNotification(this, EventID, EventParam);
}
void TsbxHTTPServer::FireAuthAttempt(int64_t ConnectionID, const std::string& HTTPMethod, const std::string& URI,
                                     const std::string& AuthMethod, const std::string& Username,
                                     const std::string& Password, bool& Allow) {
  if (OnAuthAttempt) OnAuthAttempt(this, ConnectionID, HTTPMethod, URI, AuthMethod, Username, Password, Allow);
}
void TsbxHTTPServer::FireDeleteRequest(int64_t ConnectionID, const std::string& URI, bool& Handled) {
  if (OnDeleteRequest) OnDeleteRequest(this, ConnectionID, URI, Handled);
}
void TsbxHTTPServer::FireFileError(int64_t ConnectionID, const std::string& FileName, int32_t ErrorCode) {
  if (OnFileError) OnFileError(this, ConnectionID, FileName, ErrorCode);
}
void TsbxHTTPServer::FireGetRequest(int64_t ConnectionID, const std::string& URI, bool& Handled) {
  if (OnGetRequest) OnGetRequest(this, ConnectionID, URI, Handled);
}
void TsbxHTTPServer::FireHeadRequest(int64_t ConnectionID, const std::string& URI, bool& Handled) {
  if (OnHeadRequest) OnHeadRequest(this, ConnectionID, URI, Handled);
}
void TsbxHTTPServer::FireOptionsRequest(int64_t ConnectionID, const std::string& URI, bool& Handled) {
  if (OnOptionsRequest) OnOptionsRequest(this, ConnectionID, URI, Handled);
}
void TsbxHTTPServer::FirePostRequest(int64_t ConnectionID, const std::string& URI, bool& Handled) {
  if (OnPostRequest) OnPostRequest(this, ConnectionID, URI, Handled);
}
void TsbxHTTPServer::FirePutRequest(int64_t ConnectionID, const std::string& URI, bool& Handled) {
  if (OnPutRequest) OnPutRequest(this, ConnectionID, URI, Handled);
}
void TsbxHTTPServer::FireResourceAccess(int64_t ConnectionID, const std::string& HTTPMethod, const std::string& URI,
                                        bool& Allow, std::string& RedirectURI) {
  if (OnResourceAccess) OnResourceAccess(this, ConnectionID, HTTPMethod, URI, Allow, RedirectURI);
}
void TsbxHTTPServer::FireTraceRequest(int64_t ConnectionID, const std::string& URI, bool& Handled) {
  if (OnTraceRequest) OnTraceRequest(this, ConnectionID, URI, Handled);
}
void TsbxHTTPServer::FireHeadersPrepared(int64_t ConnectionID) {
  if (OnHeadersPrepared) OnHeadersPrepared(this, ConnectionID);
}

}  // namespace ovik
