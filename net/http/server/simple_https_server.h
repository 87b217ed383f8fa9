#pragma once
// TElSimpleHTTPSServer: the threaded HTTP/1.1 server, with or without TLS.
// Each connection runs a TElSimpleHTTPSServerThread that owns one engine,
// fires the request events, and sends what the handler recorded.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "containers/vfs/disk_adapter.h"
#include "net/http/server/https_server.h"
#include "net/tls/server/simple_ssl_server.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EElSimpleHTTPSServerError, EElSimpleSSLServerError);

class TElSimpleHTTPSServer;

// One account of the Basic and Digest checks: a digest of the password for
// Basic, and the Digest hash of the realm the list had when it was added.
class TElHTTPSUser {
public:
  std::string Name;
  bool CheckPassword(const std::string& Password) const;
  const std::string& GetDigestHash() const noexcept { return FHA1; }
  // Four texts, each a 4-byte big-endian length and its bytes: the name, the
  // password data (the digest's name, then the digest in hexadecimal) and
  // the Digest hash. The password itself is never written.
  ByteArray SaveToBuffer() const;
  // The strict reverse: anything else (a short or long buffer, an unknown
  // digest, a malformed hexadecimal text, an empty name) raises
  // EElSimpleHTTPSServerError and leaves the user unchanged.
  void LoadFromBuffer(ByteSpan Buffer);

private:
  friend class TElHTTPSUsers;
  SecureBytes FPasswordDigest;
  std::string FHA1;
};

class TElHTTPSUsers {
public:
  std::string Realm = "RozozuRazivuze";
  void AddUser(const std::string& Name, const std::string& Password);
  const TElHTTPSUser* FindHTTPSUser(const std::string& Name) const;
  // Adds (or replaces) a user read back with LoadFromBuffer. Its Digest
  // hash stays as saved: it names the realm the user was added under.
  void AddSavedUser(const TElHTTPSUser& User);
  void Clear() { FUsers.clear(); }
  int32_t GetCount() const noexcept { return int32_t(FUsers.size()); }

private:
  std::map<std::string, TElHTTPSUser> FUsers;
};

// A request body kept on disk: created exclusively with mode 0600, and
// overwritten and removed when the stream is freed.
class TElHTTPTempFileStream : public TElStream {
public:
  // Raises EFCreateError when no new file could be made in Folder.
  explicit TElHTTPTempFileStream(const std::string& Folder);
  ~TElHTTPTempFileStream() override;
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t Size) override;
  const std::string& GetFileName() const noexcept { return FFileName; }
  // Gives the file the name Path (in the same file system) and leaves it
  // there, no longer this stream's; false when Path exists already.
  bool MoveTo(const std::string& Path);

private:
  int FHandle = -1;
  std::string FFileName;
};

class TElSimpleHTTPSServerThread : public TElSimpleSSLServerThread {
public:
  TElSimpleHTTPSServerThread(TElSimpleHTTPSServer* Server, TElSocket* Socket);
  ~TElSimpleHTTPSServerThread() override;

  TElSSLServer* GetTLSEngine() const noexcept override { return FEngine ? &FEngine->GetTLS() : nullptr; }
  TElHTTPSServer* GetEngine() const noexcept { return FEngine.get(); }
  bool IsSessionActive() override { return FEngine && FEngine->GetActive(); }
  void CloseConnection(bool Silent) override;
  // A body refused for its size is drained as the server's settings say.
  void DoCloseConnection(TSBCloseReason Reason) override;
  bool CanReceive() override;
  // A request partly read keeps its thread: its time limits are checked there.
  bool CanPark() override;
  // No request partly read (nor a TLS record or message that may carry
  // one), none being answered, and no WebSocket: between requests.
  bool BetweenRequests() override;
  void SendData(const void* Buffer, int32_t Size) override;
  // Count bytes of the open file File from Offset, written from the file to
  // the socket by the kernel, under the same time limit as SendData. False
  // when they did not all go: the connection ended, or the file ended first
  // (then the socket is closed: the answer's length has been announced).
  bool SendFileData(int File, int64_t Offset, int64_t Count);
  void ReceiveData(void* Buffer, int32_t Size, int32_t& Received) override;
  // One request without a socket, on the calling thread: input from Input
  // and then Body (from its position), output to Output; with SkipHeaders
  // the status line and header are left out.
  void RunGeneric(ByteSpan Input, TElStream* Body, TElStream& Output, bool SkipHeaders);

  // --- the server's access layer (under its register lock) -------------------------
  TElStream* GetRequestBodyStream() const noexcept { return FRequestBody.get(); }
  ByteArray GetRequestBodyBytes();
  std::string GetRequestBodyString();
  std::string GetRequestHeaderValue(const std::string& Header);
  std::string GetResponseHeaderValue(const std::string& Header);
  bool SetResponseHeaderValue(const std::string& Header, const std::string& Value);
  void SetResponseString(const std::string& Text, const std::string& ContentType);
  void SetResponseFile(const std::string& FilePath, const std::string& ContentType);
  void SetResponseBytes(const ByteArray& Bytes, const std::string& ContentType);
  void SetResponseStream(TElStream* Stream, bool CloseStream, const std::string& ContentType);
  void SetStatus(int32_t Status) noexcept { FResponseStatus = Status; }
  // See TElSimpleHTTPSServer::PeerHasClosed.
  bool PeerGone();
  const std::string& GetRequestFilter() const noexcept { return FConnectionFilter; }
  void SetRequestFilter(const std::string& Filter) { FConnectionFilter = Filter; }
  const std::string& GetRequestUsername() const noexcept { return FRequestUsername; }
  const std::string& GetRequestBodyFileName() const noexcept { return FRequestBodyFileName; }
  TElHTTPServerRequestParams* GetRequestParams() const noexcept { return FRequestParams; }
  bool GetWebSocketMode() const noexcept { return FWebSocketMode; }
  // Raises in WebSocket mode, where there is no request body or response.
  void CheckNotWebSocket() const;
  TElMemoryStream& FilteredBody() noexcept { return FFilteredBody; }
  // A part of a multipart response, addressed by "parts[N]" or "parts['name']".
  void SetResponsePart(const std::string& Filter, const std::string* Text, const std::string* FilePath,
                       TElStream* Stream, bool CloseStream, const std::string& ContentType);

protected:
  void Setup() override;
  void StartConnection() override;
  void HandleIncomingData() override;
  void HandleData(const void* Buffer, int32_t Size) override;

private:
  friend class TElSimpleHTTPSServer;
  // After the handshake, part of a TLS record (or message) has arrived and
  // no byte of a request yet.
  bool PartialRecordBetweenRequests();
  void HandleRequestHeaders(TElHTTPServerRequestParams& Request);
  void PrepareRequest(TElHTTPServerRequestParams& Request);
  void HandleRequestBody(TElHTTPServerRequestParams& Request);
  void RunRequest();
  // The answer's body, up to Limit bytes (all of it when Limit < 0); false
  // when it ended short.
  bool SendBody(TElStream& Body, int64_t Limit);
  void SetErrorResponse(int32_t Code);
  std::unique_ptr<TElStream> PrepareResponseBody(bool Handled, bool& Owned, TElStream*& Borrowed);
  void DropRequestBody();
  void ResetResponse();
  void ClearResponseParts();
  // FormData adds the form-data Content-Disposition line a part without its own gets.
  static std::string BuildPartHeaders(TElHTTPMultipartWriterPart& Part, bool FormData = true);
  std::unique_ptr<TElStream> BuildMultipartBody();
  std::unique_ptr<TElStream> BuildMultipartBody(const std::string& Delimiter, bool FormData);
  // A multipart/byteranges body of the ranges (first, last) of Document,
  // which must outlive it; Boundary gets the boundary it uses.
  std::unique_ptr<TElStream> BuildByteRangesBody(TElStream& Document,
                                                 const std::vector<std::pair<int64_t, int64_t>>& Ranges,
                                                 int64_t Size, const std::string& ContentType, std::string& Boundary);

  TElSimpleHTTPSServer* FHTTPServer;
  std::unique_ptr<TElHTTPSServer> FEngine;
  std::unique_ptr<TElStream> FRequestBody;
  std::string FRequestBodyFileName;
  ByteArray FResponseBytes;
  std::string FResponseText;
  std::string FResponseFileName;
  TElStream* FResponseStream = nullptr;
  bool FOwnsResponseStream = false;
  std::string FResponseContentType;
  TElHTTPMultipartWriterList FResponseParts;
  TElMemoryStream FFilteredBody;
  std::string FRequestUsername;
  std::string FConnectionFilter;
  int32_t FResponseStatus = 200;
  TElHTTPServerRequestParams* FRequestParams = nullptr;
  std::unique_ptr<TElHTTPServerResponseParams> FResponseParams;
  TStringList* FPreparedHeaders = nullptr;
  uint32_t FHeaderStart = 0;  // tick of a pending request header's first byte
  bool FHeaderPending = false;
  // Milliseconds spent, since the last request head, in TLS records that
  // carried no request; they count against the next head's limit.
  uint32_t FStrayTime = 0;
  bool FWebSocketMode = false;
  uint32_t FBodyStart = 0;
  bool FBodyPending = false;
  // The thread that runs the request handler, while it runs.
  std::atomic<std::thread::id> FHandlerThread{};
  // Tick of the last interim answer that asked whether the peer still
  // reads; FPeerAsked once one was sent for the current request.
  uint32_t FPeerAskedAt = 0;
  bool FPeerAsked = false;
  ByteArray FGenericInput;
  size_t FGenericPos = 0;
  TElStream* FGenericBody = nullptr;
  TElStream* FGenericOutput = nullptr;
  bool FSkipHeaders = false;
  int32_t FSkipState = 0;
};

class TElSimpleHTTPSServer : public TElSimpleSSLServer {
public:
  TElSimpleHTTPSServer();
  ~TElSimpleHTTPSServer() override;

  const std::string& GetDocumentRoot() const noexcept { return FDocumentRoot.GetBasePath(); }
  void SetDocumentRoot(const std::string& Value) { FDocumentRoot.SetBasePath(Value); }
  std::string TempDir;
  std::string HomePage = "/index.html";
  std::string RequestFilter;
  TElHTTPSUsers& GetUsers() noexcept { return FUsers; }
  bool AllowKeepAlive = true;
  std::string AuthRealm = "RozozuRazivuze";
  bool AuthBasic = false;
  bool AuthDigest = false;
  int32_t AuthDigestExpire = 20;
  bool CloseConnectionOnUnauthorizedData = true;
  bool SendForbiddenAuto = true;
  bool AllowCustomRequests = false;
  // The Allow header of the 405 answer the engine gives itself to CONNECT
  // and unlisted methods: what the request handler serves. An owner that
  // serves fewer methods names them here.
  std::string AllowedMethods = "GET, HEAD, POST, PUT, DELETE, OPTIONS, TRACE";
  bool AllowOptionsResponseWithoutAuth = false;
  bool UseChunkedTransfer = false;
  bool UseCompression = false;
  int32_t CompressionLevel = 6;
  // Caps handed to every engine (414, 431, 413).
  int32_t MaxRequestLineLength = 8192;
  int32_t MaxHeaderSize = 65536;
  int64_t MaxRequestBodySize = int64_t(512) << 20;
  // A request header must be complete this many milliseconds after its
  // first byte (408 otherwise); 0 switches the limit off.
  int32_t RequestHeaderTimeout = 30000;
  // A body must arrive at this many bytes per second on average, counted
  // from RequestHeaderTimeout ms after it began (408 otherwise); 0: off.
  int32_t RequestBodyMinRate = 1024;
  // A body refused for its size (413) is mostly still on its way: the
  // connection closes only after reading and dropping what the client
  // still sends, up to this many milliseconds and bytes, so that a client
  // that reads no answer before its body is out gets the refusal instead of
  // a reset.
  int32_t RefusedBodyDrainTime = 30000;
  int64_t RefusedBodyDrainSize = int64_t(256) << 20;
  // The login form and OAuth2 add-ons, off unless a session manager (and
  // for OAuth2 an application storage) is given; neither is owned.
  bool AuthWebForm = false;
  TElHTTPCustomSessionManager* SessionManager = nullptr;
  bool UseOAuth2 = false;
  TElHTTPOAuth2CustomApplicationStorage* ApplicationInfoStorage = nullptr;
  // Upgrade requests get the 101 answer; the connection's later bytes reach
  // OnData (the frames are the owner's).
  bool AllowWebSockets = false;
  std::function<void(TElSimpleHTTPSServerThread*, uint64_t ConnectionId)> OnWebSocketOpenConnection;

  std::function<void(TElSimpleHTTPSServerThread*, uint64_t ConnectionId, TElHTTPServerRequestParams&,
                     TElHTTPServerResponseParams&, bool& Handled)>
      OnRequest;
  std::function<void(TElSimpleHTTPSServer*, uint64_t ConnectionId, const std::string& FileName, int32_t ErrorCode)>
      OnFileError;
  std::function<void(TElSimpleHTTPSServerThread*, uint64_t ConnectionId, const std::string& HTTPMethod,
                     const std::string& URI, const std::string& AuthMethod, const std::string& Username,
                     const std::string& Password, bool& Allow)>
      OnAuthAttempt;
  std::function<void(TElSimpleHTTPSServerThread*, uint64_t ConnectionId, TStringList& Headers)> OnPreparedHeaders;

  // --- access by connection ID ---------------------------------------------------------
  std::string GetRequestHeader(uint64_t ConnectionId, const std::string& Header);
  bool SetResponseHeader(uint64_t ConnectionId, const std::string& Header, const std::string& Value);
  std::string GetResponseHeader(uint64_t ConnectionId, const std::string& Header);
  std::string GetRequestUsername(uint64_t ConnectionId);
  TElStream* GetRequestStream(uint64_t ConnectionId, int64_t& Offset, int64_t& Count);
  ByteArray GetRequestBytes(uint64_t ConnectionId);
  std::string GetRequestString(uint64_t ConnectionId);
  std::string GetConnectionRequestFilter(int64_t ConnectionId);
  void SetConnectionRequestFilter(int64_t ConnectionId, const std::string& Filter);
  void SetResponseString(uint64_t ConnectionId, const std::string& Text, const std::string& ContentType,
                         const std::string& ResponseFilter);
  void SetResponseFile(uint64_t ConnectionId, const std::string& FilePath, const std::string& ContentType,
                       const std::string& ResponseFilter);
  void SetResponseBytes(uint64_t ConnectionId, const ByteArray& Bytes, const std::string& ContentType,
                        const std::string& ResponseFilter);
  void SetResponseStream(uint64_t ConnectionId, TElStream* Stream, bool CloseStream, const std::string& ContentType,
                         const std::string& ResponseFilter);
  void SetResponseStatus(uint64_t ConnectionId, int32_t StatusCode);
  // With TempDir set a body goes to disk as it arrives; this hands its file
  // to the caller under the name Path instead of copying it. False when Path
  // exists (nothing changes); raises when the body is not in a file.
  bool MoveRequestBody(uint64_t ConnectionId, const std::string& Path);
  // True when the peer of a connection has gone (reset, hung up, a write
  // to it failed) or the connection is gone: an owner that holds a request
  // long can give up on it. The peer's FIN alone does not tell: a client
  // that has shut only its sending side after the request still reads the
  // answer. Asked by the request's handler, on the connection's own thread,
  // a FIN is answered with an interim 100 (Continue), which such a client
  // reads past and a peer that closed resets: a later call sees that. An
  // HTTP/1.0 client reads no interim answer: asked so, its FIN tells that
  // it has gone.
  bool PeerHasClosed(uint64_t ConnectionId);
  // From now on a connection closes as soon as it is between requests: a
  // request being read or answered is finished first.
  void CloseIdleConnections() noexcept {
    FCloseIdle = true;
    WakeParkedConnections();
  }

  // The file for a request path below the document root, or nil: an empty
  // root serves nothing, the query is not part of the name, and a path that
  // resolves (links followed) outside the root is not opened.
  TElStream* OpenDocument(uint64_t ConnectionId, const std::string& Path);
  std::string IncludePathDelimiter(const std::string& Folder) const;
  TElDigestNonceRegistry& GetNonceRegistry() noexcept { return FNonces; }
  // A request given as bytes, answered without a socket under ConnectionId
  // (which no live connection may use): the whole answer.
  ByteArray ProcessGenericRequest(uint64_t ConnectionId, const ByteArray& RequestBytes);
  // The same from header text and a body stream; the answer's body only.
  void ProcessGenericRequestStream(uint64_t ConnectionId, const std::string& HeaderText, TElStream* BodyStream,
                                   TElStream& OutputStream);

protected:
  TElTCPServerClientThread* CreateClientThread(TElSocket* Socket) override;

  // A request filter on the body of a connection's request: the result
  // bytes, or (for a part of a body stream) its place in the stream.
  struct TFilterResult {
    ByteArray Bytes;
    bool IsPart = false;
    int64_t Offset = 0, Count = -1;
  };
  TFilterResult ApplyRequestFilter(TElSimpleHTTPSServerThread& Thread, const std::string* BodyText,
                                   TElStream* BodyStream, const std::string& Filter);

private:
  friend class TElSimpleHTTPSServerThread;
  TElSimpleHTTPSServerThread* FindConnection(uint64_t ConnectionId);
  std::string EffectiveFilter(TElSimpleHTTPSServerThread& Thread) const;
  static bool IsPartsFilter(const std::string& Filter);
  // The document root held open between requests; each request checks
  // that the root's name still leads to the same directory.
  struct TRootDirectory;
  std::shared_ptr<const TRootDirectory> OpenRootDirectory(const std::string& Root);
  // The regular file Path (decoded, from its first '/') below Root when no
  // link and no ".." leaving Root is on its way; nil when that does not
  // decide, and the names are then resolved in full.
  TElStream* OpenBelowRoot(const std::string& Root, const std::string& Path);
  TElDiskFileSystemAdapter FDocumentRoot;
  std::mutex FRootMutex;
  std::shared_ptr<const TRootDirectory> FRootDirectory;
  std::atomic<bool> FNoOpenBelow{false};
  TElHTTPSUsers FUsers;
  TElDigestNonceRegistry FNonces;
  std::atomic<bool> FCloseIdle{false};
};

}  // namespace ovik
