#pragma once
// The local HTTP(S) server through which web pages on this machine hand
// bundles to the window: its start with the choice of port, the handlers of
// every server event, the wait for the window's verdict and the stop.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtl/bytes.h"
#include "rtl/threads.h"

namespace ovik {

class TForm2;
class TDocMng;
class TElFileStream;
class TElSocket;
class TsbxCertificateStorage;
class TsbxHTTPServer;

// The port to listen on from StartPort up to StartPort + 10; 0 when a copy of
// this application already answers on a busy port; -1 when none is free.
int32_t FindServerPort(const std::string& Host, int32_t StartPort, bool TLS, bool IPv6);
// True when the server at the socket's address and port is a copy of this
// application.
bool ProbeOwnServer(TElSocket& Socket, bool TLS);

class TWebServer {
public:
  explicit TWebServer(TForm2& Form);
  ~TWebServer();
  TWebServer(const TWebServer&) = delete;
  TWebServer& operator=(const TWebServer&) = delete;

  // Reads the window's settings, picks the port and starts listening; false
  // when the server could not start (the window is then asked to close).
  bool StartWebServer();
  // Wakes every waiting handler, waits until no connection is open, stops.
  void StopWebServer();

  TsbxHTTPServer* Server() const noexcept { return FServer.get(); }
  TsbxCertificateStorage* CertStorage() const noexcept { return FWebSerCertStorage.get(); }
  // The first port tried.
  int32_t StartPort = 8080;

private:
  struct TRequest;
  void BindHandlers();
  void LoadServerCertificate();
  void WebSerStorePasswordNeeded(std::string& Password);
  void CertStoreErrorEvent(int32_t ErrorCode, const std::string& Description);
  void Log(const std::string& Line);
  bool IsConnectionAlive(int64_t ConnectionID);
  // Waits up to Slice ms on the event, looking at the connection meanwhile;
  // Gone tells that the page has gone (the wait then ended early).
  TWaitResult WaitWatchingPeer(TEvent& Event, int32_t Slice, int64_t ConnectionID, bool& Gone);
  bool OriginAllowed(const std::string& Origin) const;
  // What every answer to a page carries: the server's name, and the origin
  // that may read it (any without a list of origins, else a listed one).
  void SetPageHeaders(int64_t ConnectionID, const std::string& Origin);
  void CustomRequestEvent(int64_t ConnectionID, const std::string& URI, const std::string& Method, bool& Handled);
  void PostRequest(TRequest& R, const std::string& URI);
  void WaitForJob(TRequest& R);
  // Notice: the text the window shows (a TMessageText); by the status when -1.
  // Reason, when given, is what the page reads: the body is a bundle
  // holding it as "error.txt"; otherwise the body is empty.
  void ReplyServerError(TRequest& R, int32_t Status, bool MarkMissed, int32_t Notice = -1,
                        const std::string& Reason = std::string());
  // Marks the request's job missed; returns the code of the final state the
  // window brought it to meanwhile (2 or 3, the job then stays the
  // request's), else -1.
  int32_t MarkJobMissed(TRequest& R);
  void ReleaseRequest(TRequest& R);
  // The bundles whose requests timed out a moment ago, by page.
  void RememberTimedOut(const TRequest& R);
  bool RepeatsTimedOut(const TRequest& R);
  void PlainBadRequest(int64_t ConnectionID, const char* Name, bool WithPage);
  // 405 with the methods this server serves.
  void MethodNotAllowed(int64_t ConnectionID, const std::string& Name);

  TForm2& FForm;
  std::unique_ptr<TsbxHTTPServer> FServer;
  std::unique_ptr<TsbxCertificateStorage> FWebSerCertStorage;
  struct TTimedOut {
    ByteArray Fingerprint;
    std::string Origin;
    uint64_t At = 0;
  };
  std::mutex FTimedOutLock;
  std::vector<TTimedOut> FTimedOut;
};

}  // namespace ovik
