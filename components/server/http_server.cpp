#include "components/server/http_server.h"

#include "components/core/base_utils.h"
#include "components/core/dav_utils.h"
#include "net/http/server/http_server_params.h"
#include "net/http/server/simple_https_server.h"
#include "rtl/streams.h"
#include "rtl/text.h"

namespace ovik {

namespace {

constexpr int32_t kWrongRequestFilter = SB_ERROR_FACILITY_HTTPSERVER + 2;
constexpr int64_t kCopyRound = 10240;

// Runs an inner call; its failures are raised again with Text in front and
// their code kept.
template <class F>
auto Wrapped(const char* Text, F&& Call) -> decltype(Call()) {
  try {
    return Call();
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    CBaseUtils::RaiseException(&e, Text);
  }
}

// The connection ID between the brackets of "RequestFilter[ID]".
int64_t RequestFilterIndex(const std::string& Name) {
  const size_t open = Name.find('[');
  const size_t close = Name.find(']');
  int64_t id = 0;
  if (close == std::string::npos || open == std::string::npos || close <= open + 1 ||
      !TryStrToInt64(Name.substr(open + 1, close - open - 1), id))
    CDavUtils::RaiseException(kWrongRequestFilter, "Wrong request filter string format");
  return id;
}

}  // namespace

CHTTPServer::CHTTPServer(TObject* Owner, TObject* SyncObj) : CTLSServer(Owner, SyncObj, DeferInit{}) {
  auto server = std::make_unique<TElSimpleHTTPSServer>();
  FHTTPSServer = server.get();
  InitServer(std::move(server));
  FUsers = std::make_unique<CUserAccountCollection>();
  FUsersRef = FUsers.get();
  SetDualStack(false);
  HookServerEvents();
}

void CHTTPServer::SetUsers(CUserAccountCollection* Value) { AssignCollection(*FUsers, FUsersRef, Value); }

CHTTPServer::~CHTTPServer() = default;

void CHTTPServer::AttachSink() {
  CTLSServer::AttachSink();
  FHTTPSink = dynamic_cast<IHTTPServerEvents*>(GetOwner());
}

void CHTTPServer::HookServerEvents() {
  TElSimpleHTTPSServer& s = *FHTTPSServer;
  s.OnRequest = [this](TElSimpleHTTPSServerThread*, uint64_t id, TElHTTPServerRequestParams& request,
                       TElHTTPServerResponseParams&, bool& handled) { HandleRequest(id, request, handled); };
  s.OnFileError = [this](TElSimpleHTTPSServer*, uint64_t id, const std::string& file, int32_t code) {
    if (FHTTPSink) FHTTPSink->FireFileError(int64_t(id), file, code);
  };
  s.OnAuthAttempt = [this](TElSimpleHTTPSServerThread*, uint64_t id, const std::string& method, const std::string& uri,
                           const std::string& authMethod, const std::string& user, const std::string& password,
                           bool& allow) {
    if (FHTTPSink) FHTTPSink->FireAuthAttempt(int64_t(id), method, uri, authMethod, user, password, allow);
  };
  s.OnPreparedHeaders = [this](TElSimpleHTTPSServerThread*, uint64_t id, TStringList&) {
    if (FHTTPSink) FHTTPSink->FireHeadersPrepared(int64_t(id));
  };
}

void CHTTPServer::HandleRequest(uint64_t ConnectionId, TElHTTPServerRequestParams& Request, bool& Handled) {
  IHTTPServerEvents* sink = FHTTPSink;
  if (!sink) return;
  const int64_t id = int64_t(ConnectionId);
  bool allow = true;
  std::string redirect;
  sink->FireResourceAccess(id, Request.MethodText, Request.URL, allow, redirect);
  if (!allow) {
    FHTTPSServer->SetResponseStatus(ConnectionId, 403);
    Handled = true;
    return;
  }
  if (!redirect.empty()) {
    FHTTPSServer->SetResponseStatus(ConnectionId, 302);
    FHTTPSServer->SetResponseHeader(ConnectionId, "Location", redirect);
    Handled = true;
    return;
  }
  bool handled = Handled;
  switch (Request.Method) {
    case hmGet: sink->FireGetRequest(id, Request.URL, handled); break;
    case hmPost: sink->FirePostRequest(id, Request.URL, handled); break;
    case hmHead: sink->FireHeadRequest(id, Request.URL, handled); break;
    case hmOptions: sink->FireOptionsRequest(id, Request.URL, handled); break;
    case hmDelete: sink->FireDeleteRequest(id, Request.URL, handled); break;
    case hmTrace: sink->FireTraceRequest(id, Request.URL, handled); break;
    case hmPut: sink->FirePutRequest(id, Request.URL, handled); break;
    default: break;  // CONNECT and other methods get no event
  }
  Handled = handled;
}

// --- request and response access ----------------------------------------------------------

std::string CHTTPServer::Do_GetRequestHeader(int64_t ConnectionId, const std::string& Header) {
  CheckActive();
  return Wrapped("Failed to read the request data",
                 [&] { return FHTTPSServer->GetRequestHeader(uint64_t(ConnectionId), Header); });
}

std::string CHTTPServer::Do_GetResponseHeader(int64_t ConnectionId, const std::string& Header) {
  return Wrapped("Failed to read the response data",
                 [&] { return FHTTPSServer->GetResponseHeader(uint64_t(ConnectionId), Header); });
}

bool CHTTPServer::Do_SetResponseHeader(int64_t ConnectionId, const std::string& Header, const std::string& Value) {
  CheckActive();
  return Wrapped("Failed to read the request data",
                 [&] { return FHTTPSServer->SetResponseHeader(uint64_t(ConnectionId), Header, Value); });
}

std::string CHTTPServer::Do_GetRequestUsername(int64_t ConnectionId) {
  CheckActive();
  return Wrapped("Failed to read the request data",
                 [&] { return FHTTPSServer->GetRequestUsername(uint64_t(ConnectionId)); });
}

void CHTTPServer::Do_GetRequestStream(int64_t ConnectionId, const std::string& RequestFilter,
                                      TElStream& OutputStream) {
  CheckActive();
  if (!Trim(RequestFilter).empty()) FHTTPSServer->SetConnectionRequestFilter(ConnectionId, RequestFilter);
  int64_t offset = 0, count = -1;
  TElStream* source = FHTTPSServer->GetRequestStream(uint64_t(ConnectionId), offset, count);
  if (!source) return;
  CopyRequestRange(*source, offset, count, OutputStream);
}

void CHTTPServer::CopyRequestRange(TElStream& Source, int64_t Offset, int64_t Count, TElStream& Output) {
  Source.SetPosition(Offset);
  ByteArray buffer(static_cast<size_t>(kCopyRound));
  int64_t remaining = Count;
  while (Count < 0 || remaining > 0) {
    const int64_t want = Count < 0 ? kCopyRound : std::min(kCopyRound, remaining);
    const int64_t got = Source.Read(buffer.data(), want);
    if (got <= 0) break;
    Output.WriteBuffer(buffer.data(), got);
    // A stream may hand out less than asked; only what arrived is counted.
    if (Count >= 0) remaining -= got;
  }
  Source.SetPosition(Offset);
}

ByteArray CHTTPServer::Do_GetRequestBytes(int64_t ConnectionId, const std::string& RequestFilter) {
  CheckActive();
  if (!Trim(RequestFilter).empty()) FHTTPSServer->SetConnectionRequestFilter(ConnectionId, RequestFilter);
  return FHTTPSServer->GetRequestBytes(uint64_t(ConnectionId));
}

std::string CHTTPServer::Do_GetRequestString(int64_t ConnectionId, const std::string& RequestFilter) {
  CheckActive();
  if (!Trim(RequestFilter).empty()) FHTTPSServer->SetConnectionRequestFilter(ConnectionId, RequestFilter);
  return FHTTPSServer->GetRequestString(uint64_t(ConnectionId));
}

void CHTTPServer::Do_SetResponseString(int64_t ConnectionId, const std::string& Data, const std::string& ContentType,
                                       const std::string& ResponseFilter) {
  CheckActive();
  FireSupercoreIntercept(0, "CHTTPServer.BeforeSetResponseString.HTTPSServer", nullptr);
  Wrapped("Failed to write the response data", [&] {
    FHTTPSServer->SetResponseString(uint64_t(ConnectionId), Data, ContentType, ResponseFilter);
  });
}

void CHTTPServer::Do_SetResponseFile(int64_t ConnectionId, const std::string& FilePath, const std::string& ContentType,
                                     const std::string& ResponseFilter) {
  CheckActive();
  FireSupercoreIntercept(0, "CHTTPServer.BeforeSetResponseFile.HTTPSServer", nullptr);
  Wrapped("Failed to write the response data", [&] {
    FHTTPSServer->SetResponseFile(uint64_t(ConnectionId), FilePath, ContentType, ResponseFilter);
  });
}

void CHTTPServer::Do_SetResponseBytes(int64_t ConnectionId, const ByteArray& Data, const std::string& ContentType,
                                      const std::string& ResponseFilter) {
  CheckActive();
  FireSupercoreIntercept(0, "CHTTPServer.BeforeSetResponseBytes.HTTPSServer", nullptr);
  Wrapped("Failed to write the response data", [&] {
    FHTTPSServer->SetResponseBytes(uint64_t(ConnectionId), Data, ContentType, ResponseFilter);
  });
}

void CHTTPServer::Do_SetResponseStream(int64_t ConnectionId, TElStream* Data, bool CloseStream,
                                       const std::string& ContentType, const std::string& ResponseFilter) {
  CheckActive();
  FireSupercoreIntercept(0, "CHTTPServer.BeforeSetResponseStream.HTTPSServer", nullptr);
  Wrapped("Failed to write the response data", [&] {
    FHTTPSServer->SetResponseStream(uint64_t(ConnectionId), Data, CloseStream, ContentType, ResponseFilter);
  });
}

void CHTTPServer::Do_SetResponseStatus(int64_t ConnectionId, int32_t StatusCode) {
  CheckActive();
  FireSupercoreIntercept(0, "CHTTPServer.BeforeSetResponseStatus.HTTPSServer", nullptr);
  Wrapped("Failed to write the response data",
          [&] { FHTTPSServer->SetResponseStatus(uint64_t(ConnectionId), StatusCode); });
}

ByteArray CHTTPServer::Do_ProcessGenericRequest(int64_t ConnectionId, const ByteArray& RequestData) {
  if (GetInnerServer()->GetClientThread(int32_t(ConnectionId)))
    CDavUtils::RaiseException(SB_ERROR_INVALID_PARAMETER, "Connection with the specified ID already exists");
  if (RequestData.empty()) CDavUtils::RaiseException(SB_ERROR_INVALID_PARAMETER, "No input data");
  return FHTTPSServer->ProcessGenericRequest(uint64_t(ConnectionId), RequestData);
}

void CHTTPServer::Do_ProcessGenericRequestStream(int64_t ConnectionId, const std::string& Headers,
                                                 TElStream* RequestData, TElStream& ResponseData) {
  if (GetInnerServer()->GetClientThread(int32_t(ConnectionId)))
    CDavUtils::RaiseException(SB_ERROR_INVALID_PARAMETER, "Connection with the specified ID already exists");
  if (Headers.empty()) CDavUtils::RaiseException(SB_ERROR_INVALID_PARAMETER, "No request headers provided");
  FHTTPSServer->ProcessGenericRequestStream(uint64_t(ConnectionId), Headers, RequestData, ResponseData);
}

// --- lifecycle and settings ---------------------------------------------------------------------

void CHTTPServer::Do_Start() {
  FHTTPSServer->GetSocketSettings().SetDualStack(GetDualStack());
  // The server's list keeps names and password digests only; a later
  // account of the same name replaces an earlier one.
  TElHTTPSUsers& users = FHTTPSServer->GetUsers();
  users.Clear();
  for (int32_t i = 0; i < FUsers->GetCount(); ++i)
    if (CUserAccount* a = FUsers->GetAccount(i)) users.AddUser(a->GetName(), a->GetPassword());
  FireSupercoreIntercept(0, "CHTTPServer.BeforeStartServer.HTTPSServer", nullptr);
  CTLSServer::Do_Start();
}

void CHTTPServer::Do_Stop() {
  FireSupercoreIntercept(0, "CHTTPServer.BeforeStopServer.HTTPSServer", nullptr);
  CTLSServer::Do_Stop();
}

std::string CHTTPServer::GetDocumentRoot() const { return FHTTPSServer->GetDocumentRoot(); }
void CHTTPServer::SetDocumentRoot(const std::string& v) { FHTTPSServer->SetDocumentRoot(v); }
const std::string& CHTTPServer::GetAuthRealm() const noexcept { return FHTTPSServer->AuthRealm; }
void CHTTPServer::SetAuthRealm(const std::string& v) { FHTTPSServer->AuthRealm = v; }
bool CHTTPServer::GetAllowKeepAlive() const noexcept { return FHTTPSServer->AllowKeepAlive; }
void CHTTPServer::SetAllowKeepAlive(bool v) noexcept { FHTTPSServer->AllowKeepAlive = v; }
bool CHTTPServer::GetAuthBasic() const noexcept { return FHTTPSServer->AuthBasic; }
void CHTTPServer::SetAuthBasic(bool v) noexcept { FHTTPSServer->AuthBasic = v; }
bool CHTTPServer::GetAuthDigest() const noexcept { return FHTTPSServer->AuthDigest; }
void CHTTPServer::SetAuthDigest(bool v) noexcept { FHTTPSServer->AuthDigest = v; }
bool CHTTPServer::GetUseChunkedTransfer() const noexcept { return FHTTPSServer->UseChunkedTransfer; }
void CHTTPServer::SetUseChunkedTransfer(bool v) noexcept { FHTTPSServer->UseChunkedTransfer = v; }
bool CHTTPServer::GetUseCompression() const noexcept { return FHTTPSServer->UseCompression; }
void CHTTPServer::SetUseCompression(bool v) noexcept { FHTTPSServer->UseCompression = v; }
int32_t CHTTPServer::GetAuthDigestExpire() const noexcept { return FHTTPSServer->AuthDigestExpire; }
void CHTTPServer::SetAuthDigestExpire(int32_t v) noexcept { FHTTPSServer->AuthDigestExpire = v; }
int32_t CHTTPServer::GetCompressionLevel() const noexcept { return FHTTPSServer->CompressionLevel; }
void CHTTPServer::SetCompressionLevel(int32_t v) noexcept { FHTTPSServer->CompressionLevel = v; }

std::string CHTTPServer::GetConfigProp(const std::string& Name) {
  TElSimpleHTTPSServer& s = *FHTTPSServer;
  if (SameText(Name, "DocumentRoot")) return s.GetDocumentRoot();
  if (SameText(Name, "TempDir") || SameText(Name, "TempPath")) return s.TempDir;
  if (SameText(Name, "AuthRealm")) return s.AuthRealm;
  if (SameText(Name, "AllowKeepAlive")) return EncodeConfigProp(s.AllowKeepAlive);
  if (SameText(Name, "AuthBasic")) return EncodeConfigProp(s.AuthBasic);
  if (SameText(Name, "AuthDigest")) return EncodeConfigProp(s.AuthDigest);
  if (SameText(Name, "AllowOptionsResponseWithoutAuth")) return EncodeConfigProp(s.AllowOptionsResponseWithoutAuth);
  if (SameText(Name, "UseChunkedTransfer")) return EncodeConfigProp(s.UseChunkedTransfer);
  if (SameText(Name, "UseCompression")) return EncodeConfigProp(s.UseCompression);
  if (SameText(Name, "AuthDigestExpire")) return EncodeConfigProp(s.AuthDigestExpire);
  if (SameText(Name, "CompressionLevel")) return EncodeConfigProp(s.CompressionLevel);
  if (SameText(Name, "HomePage")) return s.HomePage;
  if (SameText(Name, "RequestFilter")) return s.RequestFilter;
  if (Name.rfind("RequestFilter[", 0) == 0) {
    const int64_t id = RequestFilterIndex(Name);
    return id < 0 ? std::string() : s.GetConnectionRequestFilter(id);
  }
  return CTLSServer::GetConfigProp(Name);
}

void CHTTPServer::SetConfigProp(const std::string& Name, const std::string& Value) {
  TElSimpleHTTPSServer& s = *FHTTPSServer;
  if (SameText(Name, "DocumentRoot")) s.SetDocumentRoot(Value);
  else if (SameText(Name, "TempDir") || SameText(Name, "TempPath")) s.TempDir = Value;
  else if (SameText(Name, "AuthRealm")) s.AuthRealm = Value;
  else if (SameText(Name, "AllowKeepAlive")) s.AllowKeepAlive = DecodeBoolConfigProp(Value);
  else if (SameText(Name, "AuthBasic")) s.AuthBasic = DecodeBoolConfigProp(Value);
  else if (SameText(Name, "AuthDigest")) s.AuthDigest = DecodeBoolConfigProp(Value);
  else if (SameText(Name, "AllowOptionsResponseWithoutAuth"))
    s.AllowOptionsResponseWithoutAuth = DecodeBoolConfigProp(Value);
  else if (SameText(Name, "UseChunkedTransfer")) s.UseChunkedTransfer = DecodeBoolConfigProp(Value);
  else if (SameText(Name, "UseCompression")) s.UseCompression = DecodeBoolConfigProp(Value);
  else if (SameText(Name, "AuthDigestExpire")) s.AuthDigestExpire = DecodeIntConfigProp(Value);
  else if (SameText(Name, "CompressionLevel")) s.CompressionLevel = DecodeIntConfigProp(Value);
  else if (SameText(Name, "HomePage")) s.HomePage = Value;
  else if (SameText(Name, "RequestFilter")) s.RequestFilter = Value;
  else if (Name.rfind("RequestFilter[", 0) == 0) {
    const int64_t id = RequestFilterIndex(Name);
    if (id >= 0) s.SetConnectionRequestFilter(id, Value);
  } else CTLSServer::SetConfigProp(Name, Value);
}

}  // namespace ovik
