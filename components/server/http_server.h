#pragma once
// CHTTPServer: the component-layer HTTP(S) server over the threaded HTTP(S)
// server. Each request becomes a resource-access event and then one event per
// method; handlers read the request and record the response by connection ID.
#include <cstdint>
#include <memory>
#include <string>

#include "components/server/tls_server.h"
#include "components/server/user_account.h"

namespace ovik {

class TElSimpleHTTPSServer;
class TElSimpleHTTPSServerThread;
class TElHTTPServerRequestParams;
class TElHTTPServerResponseParams;
class TElStream;

class IHTTPServerEvents : public ITLSServerEvents {
public:
  virtual void FireAuthAttempt(int64_t ConnectionID, const std::string& HTTPMethod, const std::string& URI,
                               const std::string& AuthMethod, const std::string& Username,
                               const std::string& Password, bool& Allow) = 0;
  virtual void FireDeleteRequest(int64_t ConnectionID, const std::string& URI, bool& Handled) = 0;
  virtual void FireFileError(int64_t ConnectionID, const std::string& FileName, int32_t ErrorCode) = 0;
  virtual void FireGetRequest(int64_t ConnectionID, const std::string& URI, bool& Handled) = 0;
  virtual void FireHeadRequest(int64_t ConnectionID, const std::string& URI, bool& Handled) = 0;
  virtual void FireOptionsRequest(int64_t ConnectionID, const std::string& URI, bool& Handled) = 0;
  virtual void FirePostRequest(int64_t ConnectionID, const std::string& URI, bool& Handled) = 0;
  virtual void FirePutRequest(int64_t ConnectionID, const std::string& URI, bool& Handled) = 0;
  virtual void FireResourceAccess(int64_t ConnectionID, const std::string& HTTPMethod, const std::string& URI,
                                  bool& Allow, std::string& RedirectURI) = 0;
  virtual void FireTraceRequest(int64_t ConnectionID, const std::string& URI, bool& Handled) = 0;
  virtual void FireHeadersPrepared(int64_t ConnectionID) = 0;
};

class CHTTPServer : public CTLSServer {
public:
  CHTTPServer(TObject* Owner, TObject* SyncObj);
  ~CHTTPServer() override;

  std::string GetConfigProp(const std::string& Name) override;
  void SetConfigProp(const std::string& Name, const std::string& Value) override;
  void Do_Start() override;
  void Do_Stop() override;

  std::string Do_GetRequestHeader(int64_t ConnectionId, const std::string& Header);
  std::string Do_GetResponseHeader(int64_t ConnectionId, const std::string& Header);
  bool Do_SetResponseHeader(int64_t ConnectionId, const std::string& Header, const std::string& Value);
  std::string Do_GetRequestUsername(int64_t ConnectionId);
  void Do_GetRequestStream(int64_t ConnectionId, const std::string& RequestFilter, TElStream& OutputStream);
  ByteArray Do_GetRequestBytes(int64_t ConnectionId, const std::string& RequestFilter);
  std::string Do_GetRequestString(int64_t ConnectionId, const std::string& RequestFilter);
  void Do_SetResponseString(int64_t ConnectionId, const std::string& Data, const std::string& ContentType,
                            const std::string& ResponseFilter);
  void Do_SetResponseFile(int64_t ConnectionId, const std::string& FilePath, const std::string& ContentType,
                          const std::string& ResponseFilter);
  void Do_SetResponseBytes(int64_t ConnectionId, const ByteArray& Data, const std::string& ContentType,
                           const std::string& ResponseFilter);
  void Do_SetResponseStream(int64_t ConnectionId, TElStream* Data, bool CloseStream, const std::string& ContentType,
                            const std::string& ResponseFilter);
  void Do_SetResponseStatus(int64_t ConnectionId, int32_t StatusCode);
  ByteArray Do_ProcessGenericRequest(int64_t ConnectionId, const ByteArray& RequestData);
  void Do_ProcessGenericRequestStream(int64_t ConnectionId, const std::string& Headers, TElStream* RequestData,
                                      TElStream& ResponseData);

  std::string GetDocumentRoot() const;
  void SetDocumentRoot(const std::string& v);
  const std::string& GetAuthRealm() const noexcept;
  void SetAuthRealm(const std::string& v);
  bool GetAllowKeepAlive() const noexcept;
  void SetAllowKeepAlive(bool v) noexcept;
  bool GetAuthBasic() const noexcept;
  void SetAuthBasic(bool v) noexcept;
  bool GetAuthDigest() const noexcept;
  void SetAuthDigest(bool v) noexcept;
  bool GetUseChunkedTransfer() const noexcept;
  void SetUseChunkedTransfer(bool v) noexcept;
  bool GetUseCompression() const noexcept;
  void SetUseCompression(bool v) noexcept;
  int32_t GetAuthDigestExpire() const noexcept;
  void SetAuthDigestExpire(int32_t v) noexcept;
  int32_t GetCompressionLevel() const noexcept;
  void SetCompressionLevel(int32_t v) noexcept;

  // Null after it was set to null. Setting another collection copies it; the
  // accounts reach the server's user list at the next start.
  CUserAccountCollection* GetUsers() const noexcept { return FUsersRef; }
  void SetUsers(CUserAccountCollection* Value);

  TElSimpleHTTPSServer* GetHTTPSServer() const noexcept { return FHTTPSServer; }
  // Copies Count bytes (-1: up to the end) of Source from Offset in rounds
  // of 10,240 bytes, then puts Source back at Offset.
  static void CopyRequestRange(TElStream& Source, int64_t Offset, int64_t Count, TElStream& Output);

protected:
  void AttachSink() override;
  virtual void HookServerEvents();
  virtual void HandleRequest(uint64_t ConnectionId, TElHTTPServerRequestParams& Request, bool& Handled);

private:
  IHTTPServerEvents* HTTPSink() const noexcept { return FHTTPSink; }
  TElSimpleHTTPSServer* FHTTPSServer = nullptr;
  IHTTPServerEvents* FHTTPSink = nullptr;
  std::unique_ptr<CUserAccountCollection> FUsers;
  CUserAccountCollection* FUsersRef = nullptr;
};

}  // namespace ovik
