#include "app/web_server.h"

#include <algorithm>

#include "app/did.h"
#include "app/doc_mng.h"
#include "app/doc_mng_module.h"
#include "app/doc_retriever.h"
#include "app/glob_mng_list.h"
#include "app/main_form.h"
#include "app/translation.h"
#include "app/wipe.h"
#include "components/pki/certificate_manager.h"
#include "components/pki/certificate_storage_facade.h"
#include "components/pki/records/pki_certificate_utils.h"
#include "components/product/net_settings.h"
#include "components/server/http_server_facade.h"
#include "net/http/client/https_client.h"
#include "net/http/server/simple_https_server.h"
#include "net/socket/socket.h"
#include "pki/x509/cert_storage.h"
#include "rtl/datetime.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace ovik {

namespace {

// The longest single wait of a request handler on the job list's event.
constexpr int32_t kWaitSlice = 8000;
// How often a waiting handler looks whether its page has gone.
constexpr int32_t kPeerLook = 250;
// A browser posts a bundle again at once when a time-out answer came on a
// connection it had used before; a post of the same bundle from the same
// page this soon after its time-out is that repeat.
constexpr uint64_t kRepeatWindow = 10000;

const char* const kHelloPage = "<html><head></head><body>Hello!</body></html>";

// What the server serves: every 405 it sends names these.
const char* const kServedMethods = "POST, OPTIONS";

// Takes the posted body, which the engine wrote to a file of its own as it
// arrived, as the request file "kuk" + the smallest free number + ".qcfg"
// in Folder (created exclusively, readable by its owner only).
std::unique_ptr<TElFileStream> TakeRequestFile(TElSimpleHTTPSServer& Server, int64_t ConnectionID,
                                               const std::string& Folder) {
  for (uint32_t n = 0;; ++n) {
    const std::string path = Folder + "kuk" + std::to_string(n) + ".qcfg";
    if (Server.MoveRequestBody(uint64_t(ConnectionID), path))
      return std::make_unique<TElFileStream>(path, fmOpenReadWrite);
  }
}

// The answer's body is the request file itself. When the engine has sent it
// and lets it go, the file is wiped and deleted: nothing posted stays once
// its request is answered.
class TAnswerFile final : public TElStream {
public:
  explicit TAnswerFile(std::unique_ptr<TElFileStream> File) : FFile(std::move(File)) {}
  ~TAnswerFile() override {
    try {
      WipeFreeAndDelete(FFile, true);
    } catch (const std::exception&) {
      // Still on the list the application wipes at its end.
    }
  }
  int64_t Read(void* Buffer, int64_t Count) override { return FFile->Read(Buffer, Count); }
  int64_t Write(const void* Buffer, int64_t Count) override { return FFile->Write(Buffer, Count); }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return FFile->Seek(Offset, Origin); }
  int64_t GetSize() override { return FFile->GetSize(); }
  void SetSize(int64_t Size) override { FFile->SetSize(Size); }

private:
  std::unique_ptr<TElFileStream> FFile;
};

// Whether a header field carries credentials or session keys: the cookie
// fields, and any name that speaks of a token, key, secret, authorisation,
// password or session (Authorization, X-Api-Key, X-Auth-Token, X-Password,
// X-Session-Id, ...).
bool CarriesCredentials(const std::string& Name) {
  const std::string name = LowerCase(Name);
  if (name == "cookie" || name == "set-cookie") return true;
  for (const char* word : {"token", "key", "secret", "auth", "passw", "passphrase", "pwd", "session"})
    if (name.find(word) != std::string::npos) return true;
  return false;
}

// A header block as it may be logged: the values of the fields that carry
// credentials are replaced, their names stay.
std::string LoggableHeaders(const std::string& Block) {
  std::string out;
  bool hiding = false;
  size_t at = 0;
  while (at < Block.size()) {
    size_t end = Block.find('\n', at);
    if (end == std::string::npos) end = Block.size();
    std::string line = Block.substr(at, end - at);
    const bool eol = end < Block.size();
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A folded line goes on with the field before it.
    const bool folded = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    if (folded && hiding) continue;
    if (!folded) {
      const size_t colon = line.find(':');
      hiding = colon != std::string::npos && CarriesCredentials(Trim(line.substr(0, colon)));
      if (hiding) line = line.substr(0, colon) + ": (hidden)";
    }
    out += line + (eol ? "\r\n" : "");
  }
  return out;
}

// Parameters split by Separator with their values hidden, their names kept;
// the first part stays whole when it is no parameter (a path segment).
std::string HideParameterValues(std::string_view Text, char Separator, bool FirstIsName) {
  StringArray items = SplitString(Text, Separator);
  for (size_t i = FirstIsName ? 1 : 0; i < items.size(); ++i) {
    std::string& item = items[i];
    const size_t eq = item.find('=');
    if (eq != std::string::npos) item = item.substr(0, eq) + "=(hidden)";
    else if (!item.empty()) item = "(hidden)";
  }
  return JoinStrings(items, std::string(1, Separator));
}

// A request target as it may be logged: the path with the names of its
// segments' parameters (";jsessionid=..."), and of the query only the
// parameters' names, since tokens, keys and sessions travel there as well.
std::string LoggableURI(const std::string& URI) {
  const size_t query = URI.find('?');
  StringArray segments = SplitString(std::string_view(URI).substr(0, query), '/');
  for (std::string& segment : segments)
    if (segment.find(';') != std::string::npos) segment = HideParameterValues(segment, ';', true);
  std::string out = JoinStrings(segments, "/");
  if (query == std::string::npos) return out;
  return out + "?" + HideParameterValues(std::string_view(URI).substr(query + 1), '&', false);
}

// The reader's refusal as the posting page may read it: the paths of the
// work folders are none of the page's business.
std::string RefusalForPage(const std::string& Text) {
  std::string out = Text;
  for (const std::string* folder : {&OffLineTSLDirectory, &DocMngSysDirectory})
    if (!folder->empty()) out = StringReplaceAll(out, *folder, "");
  return out;
}

// What the window tells the user of a failed request, by its answer.
TMessageText FailureNotice(int32_t Status) {
  switch (Status) {
    case 400: return mtxWebBundleRefused;
    case 408: return mtxWebRequestTimedOut;
    case 412: return mtxWebRequestFailed;
    default: return mtxWebRequestEnded;
  }
}

const char* WaitResultText(TWaitResult r) {
  switch (r) {
    case wrAbandoned: return "Abandoned";
    case wrError: return "Error";
    case wrIOCompletion: return "IOCompletion";
    default: return "";
  }
}

const char* ErrorCodeText(int32_t Code) {
  switch (Code) {
    case 0x100001: return " Invalid parameter value (SB_ERROR_INVALID_PARAMETER)";
    case 0x100002: return " Component is configured incorrectly (SB_ERROR_INVALID_SETUP)";
    case 0x100003: return " Operation cannot be executed in the current state (SB_ERROR_INVALID_STATE)";
    case 0x100004: return " Attempt to set an invalid value to a property (SB_ERROR_INVALID_VALUE)";
    case 0x100005: return " Certificate does not have its private key loaded (SB_ERROR_NO_PRIVATE_KEY)";
    case 0x100006: return " Cancelled by the user (SB_ERROR_CANCELLED_BY_USER)";
    case 0x1300001: return " Unsupported keep-alive policy (SB_ERROR_HTTP_UNSUPPORTED_KEEPALIVEPOLICY)";
    default: return nullptr;
  }
}

}  // namespace

int32_t FindServerPort(const std::string& Host, int32_t StartPort, bool TLS, bool IPv6) {
  std::string address = Host;
  if (address.empty()) address = IPv6 ? "::1" : "127.0.0.1";
  int32_t result = StartPort;
  TElSocket socket;
  try {
    socket.SetUseIPv6(IPv6);
    socket.SetAddress(address);
    socket.SetPort(StartPort);
    socket.GetListenBinding().LocalIntfAddress = address;
    socket.GetListenBinding().Port = StartPort;
    if (socket.BindListener() != 0) {
      for (int32_t i = 1; i <= 10; ++i) {
        if (ProbeOwnServer(socket, TLS)) {
          result = 0;
          break;
        }
        result = StartPort + i;
        socket.SetPort(result);
        socket.GetListenBinding().Port = result;
        if (socket.BindListener() == 0) break;
        if (i == 10) result = -1;
      }
    }
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    // The port being tried stands.
  }
  socket.Close(true);
  return result;
}

bool ProbeOwnServer(TElSocket& Socket, bool TLS) {
  std::string host = Socket.GetAddress();
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  const std::string url = std::string(TLS ? "https://" : "http://") + host + ":" + std::to_string(Socket.GetPort());
  TZevHTTPDocRetriever retriever;
  retriever.HTTPClient()->SetUseIPv6(Socket.GetUseIPv6());
  return retriever.GetOptionsIsZEV(url);
}

// One request's state, local to one call of the request handler.
struct TWebServer::TRequest {
  int64_t ConnectionID = 0;
  TDocMng* Job = nullptr;  // owned while set
  std::unique_ptr<TElFileStream> File;
  int64_t BodySize = 0;
  std::string Reply;
  std::string Origin;
  ByteArray Fingerprint;  // of the posted body
};

TWebServer::TWebServer(TForm2& Form)
    : FForm(Form),
      FServer(std::make_unique<TsbxHTTPServer>()),
      FWebSerCertStorage(std::make_unique<TsbxCertificateStorage>()) {}

TWebServer::~TWebServer() {
  if (FServer) FServer->OnDisconnect = nullptr;
  FServer.reset();
}

void TWebServer::Log(const std::string& Line) { FForm.OnLog("Web", Line); }

bool TWebServer::IsConnectionAlive(int64_t ConnectionID) {
  bool open = false;
  {
    std::lock_guard<std::mutex> g(FForm.FConnectionIDStatLock);
    for (auto& s : FForm.FConnectionIDStat)
      if (s->ConnectionID == ConnectionID && s->state == 2) open = true;
  }
  // The connection's own thread is the one waiting here: its end is not
  // seen until the wait is over, the peer's FIN or reset is.
  return open && FServer && FServer->GetActive() &&
         !FServer->GetWorkingObject()->GetHTTPSServer()->PeerHasClosed(uint64_t(ConnectionID));
}

TWaitResult TWebServer::WaitWatchingPeer(TEvent& Event, int32_t Slice, int64_t ConnectionID, bool& Gone) {
  Gone = false;
  // The slice ends by the clock, however long each look took.
  const uint64_t end = GetTickCount64() + uint64_t(std::max(Slice, 0));
  for (;;) {
    const uint64_t now = GetTickCount64();
    const int64_t left = now < end ? int64_t(end - now) : 0;
    const TWaitResult w = Event.WaitFor(uint32_t(std::min<int64_t>(left, kPeerLook)));
    if (w != wrTimeout) return w;
    if (!IsConnectionAlive(ConnectionID)) {
      Gone = true;
      Log("Connection closed by the page ConnectionID:" + std::to_string(ConnectionID));
      return w;
    }
    if (GetTickCount64() >= end) return w;
  }
}

bool TWebServer::OriginAllowed(const std::string& Origin) const {
  for (const std::string& o : SplitString(FForm.AllowedOrigins, ' '))
    if (!o.empty() && o == Origin) return true;
  return false;
}

void TWebServer::SetPageHeaders(int64_t ConnectionID, const std::string& Origin) {
  FServer->SetResponseHeader(ConnectionID, "Server", GVersionString);
  if (Trim(FForm.AllowedOrigins).empty())
    FServer->SetResponseHeader(ConnectionID, "Access-Control-Allow-Origin", "*");
  else if (!Origin.empty() && OriginAllowed(Origin))
    FServer->SetResponseHeader(ConnectionID, "Access-Control-Allow-Origin", Origin);
}

bool TWebServer::StartWebServer() {
  if (!FServer || FServer->GetActive()) return false;
  TsbxHTTPServer& s = *FServer;
  s.SetUseCompression(false);
  s.SetSessionTimeout(FSigWait);
  s.GetSocketSettings()->SetTimeout(FSigWait);
  s.GetSocketSettings()->SetUseIPv6(FForm.FUseIPv6);
  s.GetTLSSettings()->SetAutoValidateCertificates(false);
  s.GetTLSSettings()->SetRevocationCheck(crcNone);
  const std::string host = FForm.FUseIPv6 ? "::1" : "127.0.0.1";
  s.SetWebsiteName(host);
  s.SetHost(host);
  s.SetDocumentRoot(GWEBDirectory);
  // Bodies above the cap are refused by the engine (413) before any is stored.
  s.GetWorkingObject()->GetHTTPSServer()->MaxRequestBodySize = std::max<int64_t>(FForm.MaxRequestSize, 0);
  // Bodies go to disk as they arrive, beside the request files they become.
  s.GetWorkingObject()->GetHTTPSServer()->TempDir = OffLineTSLDirectory;
  // The engine itself refuses CONNECT, PATCH and other methods it has no event for.
  s.GetWorkingObject()->GetHTTPSServer()->AllowedMethods = kServedMethods;

  const int32_t port = FindServerPort(host, StartPort, false, false);
  if (port <= 0) {
    const std::string text = MessageText(port < 0 ? mtxServerPortError : mtxAlreadyOpen);
    FForm.OnLog("App", text);
    FForm.Dialogs().MessageBox(text + " " + host, port < 0 ? mtError : mtInformation, MsgDlgButton(mbOK), mbOK);
    FForm.View().Close();
    if (GlobMngList) {
      GlobMngList->SetMessage("Close");
      GlobMngList->SetMessage("Close");
    }
    return false;
  }
  s.SetPort(port);
  // Bundles and documents of jobs a killed run left behind go before any
  // new job comes.
  WipeLeftovers();

  if (FForm.isWebSerUseTLS) {
    s.GetTLSSettings()->SetTLSMode(smImplicitTLS);
    s.GetTLSSettings()->SetUseSessionResumption(true);
    s.GetTLSSettings()->SetBaseConfiguration(stpcHighlySecure);
    s.GetTLSSettings()->SetCiphersuites("-DHE_RSA_AES128_SHA");
    LoadServerCertificate();
  } else {
    s.GetTLSSettings()->SetTLSMode(smNoTLS);
  }
  BindHandlers();
  s.Start();
  FForm.OnLog("App", "Server started");
  return true;
}

void TWebServer::LoadServerCertificate() {
  CCertificateCollection* target = FServer->GetWorkingObject()->GetServerCertificates();
  auto serve = [&] {
    CPKICertificateUtils::CopyCertificates(FWebSerCertStorage->GetWorkingObject()->GetStorage(), target, true, true,
                                           false);
  };
  if (FWebSerCertStorage->GetOpened() && FWebSerCertStorage->GetCertificates()->GetCount() > 0) {
    serve();
    return;
  }
  const std::string file = FForm.WebSerCertFile;
  if (!file.empty() && FileExists(file)) {
    FWebSerCertStorage->OnPasswordNeeded = [this](TObject*, const std::string&, std::string& Password, bool&) {
      WebSerStorePasswordNeeded(Password);
    };
    FWebSerCertStorage->OnError = [this](TObject*, int32_t Code, const std::string& Description) {
      CertStoreErrorEvent(Code, Description);
    };
    try {
      FWebSerCertStorage->Open("file://" + StringReplaceAll(file, "\\", "/"));
      if (FWebSerCertStorage->GetOpened() && FWebSerCertStorage->GetCertificates()->GetCount() > 0) serve();
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
      const std::string text = MessageText(mtxWebSerCertError) + " " + file + " " + e.what();
      FForm.OnLog("App", text);
      FForm.Dialogs().MessageBox(text, mtWarning, MsgDlgButton(mbOK), mbOK);
    }
    return;
  }
  TsbxCertificateManager manager;
  manager.GetSampleCert("tls", "127.0.0.1");
  FWebSerCertStorage->Open("");
  FWebSerCertStorage->SetPinnedCert(manager.GetCertificate());
  FWebSerCertStorage->AddPinned();
  FWebSerCertStorage->SetPinnedCert(nullptr);
  serve();
}

void TWebServer::WebSerStorePasswordNeeded(std::string& Password) { Password = FForm.WebSerCertPassword; }

// Shown without waiting: the storage may report from within a start-up step.
void TWebServer::CertStoreErrorEvent(int32_t ErrorCode, const std::string& Description) {
  const std::string text = "MSG CertStore: " + Description + " " + std::to_string(ErrorCode);
  IDialogs& dialogs = FForm.Dialogs();
  FForm.Dispatcher().Post([&dialogs, text] { dialogs.MessageBox(text, mtError, MsgDlgButton(mbOK), mbOK); });
}

void TWebServer::PlainBadRequest(int64_t ConnectionID, const char* Name, bool WithPage) {
  try {
    Log(std::string(Name) + " ConnectionID:" + std::to_string(ConnectionID));
    FServer->SetResponseStatus(ConnectionID, 400);
    if (WithPage) FServer->SetResponseString(ConnectionID, kHelloPage, "text/html", "");
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
  }
}

void TWebServer::MethodNotAllowed(int64_t ConnectionID, const std::string& Name) {
  try {
    Log(Name + " ConnectionID:" + std::to_string(ConnectionID));
    FServer->SetResponseStatus(ConnectionID, 405);
    FServer->SetResponseHeader(ConnectionID, "Allow", kServedMethods);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
  }
}

void TWebServer::BindHandlers() {
  TsbxHTTPServer& s = *FServer;
  s.OnCustomRequest = [this](TObject*, int64_t id, const std::string& uri, const std::string& method, bool& handled) {
    CustomRequestEvent(id, uri, method, handled);
  };
  s.OnPostRequest = [this](TObject*, int64_t id, const std::string& uri, bool& handled) {
    Log("PostRequestEvent ..................");
    CustomRequestEvent(id, uri, "POST", handled);
  };
  s.OnOptionsRequest = [this](TObject*, int64_t id, const std::string& uri, bool& handled) {
    Log("OptionsRequestEven ..................");
    CustomRequestEvent(id, uri, "OPTIONS", handled);
  };
  s.OnAccept = [this](TObject*, const std::string& address, int32_t port, bool& accept) {
    accept = address == "127.0.0.1" || address == "::1";
    Log("Accept new connection from RemoteAddress:" + address + " RemotePort:" + std::to_string(port));
  };
  s.OnConnect = [this](TObject*, int64_t id, const std::string& address, int32_t port) {
    {
      std::lock_guard<std::mutex> g(FForm.FConnectionIDStatLock);
      FForm.FConnectionIDStat.push_back(std::make_unique<TxNetStat>(id, 2));
    }
    Log("Connect from  RemoteAddress:" + address + " RemotePort:" + std::to_string(port) +
        " ConnectionID:" + std::to_string(id));
  };
  s.OnDisconnect = [this](TObject*, int64_t id) {
    {
      std::lock_guard<std::mutex> g(FForm.FConnectionIDStatLock);
      for (auto& e : FForm.FConnectionIDStat)
        if (e->ConnectionID == id) e->state = 5;
    }
    Log("Disconnect ConnectionID:" + std::to_string(id));
  };
  // The password never reaches the log.
  s.OnAuthAttempt = [this](TObject*, int64_t, const std::string& method, const std::string& uri,
                           const std::string& authMethod, const std::string& user, const std::string&, bool&) {
    Log("Auth Attempt from URI:" + LoggableURI(uri) + " HTTPMethod:" + method + " AuthMethod:" + authMethod +
        " Username:" + user);
  };
  s.OnTLSEstablished = [this](TObject*, int64_t id) { Log("TLSEstablished ConnectionID:" + std::to_string(id)); };
  s.OnTLSShutdown = [this](TObject*, int64_t id) { Log("TLSShutdown ConnectionID:" + std::to_string(id)); };
  s.OnGetRequest = [this](TObject*, int64_t id, const std::string&, bool& handled) {
    handled = true;
    PlainBadRequest(id, "GetRequestEvent", true);
  };
  s.OnPatchRequest = [this](TObject*, int64_t id, const std::string&, bool& handled) {
    handled = true;
    PlainBadRequest(id, "xPatchRequestEvent", true);
  };
  s.OnPutRequest = [this](TObject*, int64_t id, const std::string&, bool& handled) {
    handled = true;
    PlainBadRequest(id, "xPutRequestEvent", false);
  };
  s.OnHeadRequest = [this](TObject*, int64_t id, const std::string&, bool& handled) {
    handled = true;
    PlainBadRequest(id, "xHeadRequestEvent", false);
  };
  // Nothing under the document root is served or changed: the engine would
  // answer these two with its files.
  s.OnTraceRequest = [this](TObject*, int64_t id, const std::string&, bool& handled) {
    handled = true;
    MethodNotAllowed(id, "xTraceRequestEvent");
  };
  s.OnDeleteRequest = [this](TObject*, int64_t id, const std::string&, bool& handled) {
    handled = true;
    MethodNotAllowed(id, "xDeleteRequestEvent");
  };
  s.OnResourceAccess = [this](TObject*, int64_t id, const std::string&, const std::string&, bool&, std::string&) {
    Log("xResourceAccessEvent ConnectionID:" + std::to_string(id));
  };
  s.OnNotification = [this](TObject*, const std::string& event, const std::string& param) {
    Log("xNotificationEvent EventID:" + event + "  EventParam:" + param);
  };
  s.OnHeadersPrepared = [this](TObject*, int64_t id) {
    std::string headers;
    try {
      headers = FServer->GetResponseHeader(id, "");
      // An answer the request handler did not make (the engine's 413 for a
      // body over the cap, its 400 for a malformed request, ...) reaches
      // the page as well: it carries the page's headers and is logged.
      if (FServer->GetResponseHeader(id, "Server").empty()) {
        SetPageHeaders(id, FServer->GetRequestHeader(id, "Origin"));
        const std::string status = headers.substr(0, headers.find("\r\n"));
        if (status.size() > 9 && status[9] >= '4') Log("Refused ConnectionID:" + std::to_string(id) + " " + status);
        headers = FServer->GetResponseHeader(id, "");
      }
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
    }
    Log("xHeadersPreparedEvent ConnectionID:" + std::to_string(id) + " ResponseHeader:" + LoggableHeaders(headers));
  };
  s.OnError = [this](TObject*, int64_t, int32_t code, const std::string& description) {
    if (const char* text = ErrorCodeText(code)) Log("ErrorCode " + std::to_string(code) + "-" + description + text);
  };
}

void TWebServer::CustomRequestEvent(int64_t ConnectionID, const std::string& URI, const std::string& Method,
                                    bool& Handled) {
  Log("CustomRequestEvent HTTPMethod:" + Method);
  Handled = true;
  TsbxHTTPServer& s = *FServer;
  try {
    const std::string method = UpperCase(Method);
    if (method != "POST" && method != "OPTIONS") {
      MethodNotAllowed(ConnectionID, "CustomRequestEvent refused");
      return;
    }
    // With a list of origins only a listed page sees the answer or may post;
    // without one every page may.
    const std::string origin = s.GetRequestHeader(ConnectionID, "Origin");
    const bool restricted = !Trim(FForm.AllowedOrigins).empty();
    const bool allowed = !restricted || origin.empty() || OriginAllowed(origin);
    if (method == "OPTIONS") {
      s.SetResponseStatus(ConnectionID, 204);
      SetPageHeaders(ConnectionID, origin);
      s.SetResponseHeader(ConnectionID, "Access-Control-Allow-Methods", "POST, OPTIONS");
      s.SetResponseHeader(ConnectionID, "Access-Control-Allow-Headers", "Content-Type");
      s.SetResponseHeader(ConnectionID, "Access-Control-Max-Age", "8640");
      // The engine writes the one Connection header, from the request.
      s.SetResponseHeader(ConnectionID, "Keep-Alive", "timeout=2, max=100");
      if (restricted) s.SetResponseHeader(ConnectionID, "Vary", "Origin");
      return;
    }
    if (!allowed) {
      Log("POST refused for Origin:" + origin);
      s.SetResponseStatus(ConnectionID, 403);
      s.SetResponseHeader(ConnectionID, "Server", GVersionString);
      return;
    }
    // Until the job's answer is handed over, the answer is a failure: no
    // path that ends early reads as success.
    s.SetResponseStatus(ConnectionID, 500);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    return;
  }

  TRequest r;
  r.ConnectionID = ConnectionID;
  try {
    PostRequest(r, URI);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) {
      ReleaseRequest(r);
      throw;
    }
  }
  ReleaseRequest(r);
}

void TWebServer::PostRequest(TRequest& R, const std::string& URI) {
  TsbxHTTPServer& s = *FServer;
  const int64_t id = R.ConnectionID;
  Log("POST ListClients():" + s.ListClients());
  const std::string origin = s.GetRequestHeader(id, "Origin");
  SetPageHeaders(id, origin);
  Log("POST GetRequestHeader raw:" + LoggableHeaders(s.GetRequestHeader(id, "")));
  R.Job = new TDocMng();
  R.Job->Origin = origin;
  R.Job->Limits = PostedBundleLimits(FForm.MaxRequestSize);
  try {
    R.File = TakeRequestFile(*s.GetWorkingObject()->GetHTTPSServer(), id, OffLineTSLDirectory);
    R.BodySize = R.File->GetSize();
    Log("POST from  URI:" + LoggableURI(URI) + " fs.Size:" + std::to_string(R.BodySize) +
        " ConnectionID:" + std::to_string(id));
    R.Origin = origin;
    R.Fingerprint = MakeFileDId(R.File->FileName(), R.File.get());
    R.File->SetPosition(0);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    R.Reply = std::string("Msg Error Server THREAD ") + e.what();
    ReplyServerError(R, 410, false, mtxWebRequestNotStored);
    return;
  }
  if (RepeatsTimedOut(R)) {
    // The page has its time-out answer already: no second job.
    R.Reply = "Msg Error Server - timeout, the repeated post is refused";
    s.SetResponseHeader(id, "Connection", "close");
    ReplyServerError(R, 408, false);
    return;
  }
  bool read = false;
  try {
    read = R.Job->ReadZipAQCFG(R.File.get());
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    R.Reply = std::string("Msg Error Server ReadQCfg ") + e.what() + " [" + R.Job->DocMngError() +
              "] size: " + std::to_string(R.BodySize);
    const std::string why = R.Job->DocMngError().empty() ? std::string(e.what()) : R.Job->DocMngError();
    ReplyServerError(R, 400, false, -1, RefusalForPage(why));
    return;
  }
  if (!read) {
    R.Reply = "Msg Error Server ReadQCfg [" + R.Job->DocMngError() + "] size: " + std::to_string(R.BodySize);
    const std::string why = R.Job->DocMngError().empty() ? "Error bundle holds no documents" : R.Job->DocMngError();
    ReplyServerError(R, 400, false, -1, RefusalForPage(why));
    return;
  }
  try {
    GlobMngList->AddDocMng(R.Job);
    WaitForJob(R);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    R.Reply = std::string("Msg Error Server THREAD ") + e.what();
    ReplyServerError(R, 410, true);
  }
}

void TWebServer::WaitForJob(TRequest& R) {
  const int64_t id = R.ConnectionID;
  if (!IsConnectionAlive(id)) {
    R.Reply = "Msg Error Server is not Active";
    ReplyServerError(R, 410, true);
    return;
  }
  // The job's time runs by the clock: neither slow looks nor the wake-ups
  // of other jobs' ends stretch it.
  const uint64_t deadline = GetTickCount64() + uint64_t(std::max(FServer->GetSessionTimeout(), 0));
  auto timeLeft = [deadline] {
    const uint64_t now = GetTickCount64();
    return now < deadline ? int32_t(std::min<uint64_t>(deadline - now, uint64_t(INT32_MAX))) : 0;
  };
  int32_t remaining = timeLeft();
  int32_t state = -1;
  TEvent& event = GlobMngList->netEvent();
  for (;;) {
    bool gone = false;
    const TWaitResult w = WaitWatchingPeer(event, std::min(remaining, kWaitSlice), id, gone);
    // A page that went away ends the wait early, not as a time-out.
    if (!gone) remaining = timeLeft();
    if (!GStopApp) event.ResetEvent();
    if (w != wrSignaled && w != wrTimeout) {
      R.Reply = std::string("Msg Error Server WaitFor = [") + WaitResultText(w) + "] ";
      ReplyServerError(R, 410, true);
      return;
    }
    state = GlobMngList->GetAplStatus(R.Job);
    if (remaining <= 0 || state == -1 || state == 2 || state == 3 || !IsConnectionAlive(id) || GStopApp) break;
  }
  const bool giveUp = state != 2 && state != 3 && state != -1;
  if (giveUp) {
    // Giving up marks the job missed in the same step as a last look at its
    // state: a job the window finished since the status was read still
    // reaches its request, which the window has already told the user.
    const int32_t final = MarkJobMissed(R);
    if (final == 2 || final == 3) state = final;
  }
  if ((state == 2 || state == 3) && R.File) {
    if (!R.Job->DocMngError().empty()) {
      // The entry is gone with its final state: the job and its file are
      // still this handler's to release.
      R.Reply = "Msg Error Server - " + R.Job->DocMngError();
      ReplyServerError(R, 412, false);
      return;
    }
    delete R.Job;
    R.Job = nullptr;
    if (state == 3) {
      FServer->SetResponseStatus(id, 410);
      WipeStream(R.File.get());
    } else {
      R.File->SetPosition(0);
    }
    AddDelFile(R.File->FileName());
    // Success is answered only together with the signed bundle.
    if (state == 2) FServer->SetResponseStatus(id, 200);
    FServer->SetResponseStream(id, new TAnswerFile(std::move(R.File)), true, "application/zip", "");
    return;
  }
  if (remaining > 0) {
    if (GStopApp) {
      R.Reply = "Msg Error Server - Stop App";
    } else {
      R.Reply = "Msg Error Server GetAplStatus";
      if (state == -1) R.Reply += "- empty list";
      else if (state == 0) R.Reply += "- Wait";
      else if (state == 1) R.Reply += "- Doing";
    }
    ReplyServerError(R, 410, !giveUp);
    return;
  }
  R.Reply = "Msg Error Server - timeout";
  RememberTimedOut(R);
  // The connection goes with the answer, so no browser takes the time-out
  // for an idle connection the server dropped.
  if (IsConnectionAlive(id)) FServer->SetResponseHeader(id, "Connection", "close");
  ReplyServerError(R, 408, !giveUp);
}

void TWebServer::RememberTimedOut(const TRequest& R) {
  if (R.Fingerprint.empty()) return;
  const uint64_t now = GetTickCount64();
  std::lock_guard<std::mutex> g(FTimedOutLock);
  std::erase_if(FTimedOut, [&](const TTimedOut& t) { return now - t.At > kRepeatWindow; });
  FTimedOut.push_back({R.Fingerprint, R.Origin, now});
}

bool TWebServer::RepeatsTimedOut(const TRequest& R) {
  const uint64_t now = GetTickCount64();
  std::lock_guard<std::mutex> g(FTimedOutLock);
  std::erase_if(FTimedOut, [&](const TTimedOut& t) { return now - t.At > kRepeatWindow; });
  for (const TTimedOut& t : FTimedOut)
    if (t.Fingerprint == R.Fingerprint && t.Origin == R.Origin) return true;
  return false;
}

int32_t TWebServer::MarkJobMissed(TRequest& R) {
  if (!GlobMngList || !R.Job) return -1;
  const std::string name = R.File ? R.File->FileName() : std::string();
  int32_t final = -1;
  if (!GlobMngList->SetMissed(R.Job, &R.File, &final)) {
    // The window now owns the job, and with it the bundle file, which it
    // wipes when it ends the job; the file is still wiped at the latest
    // when the application ends.
    R.Job = nullptr;
    if (!name.empty()) AddDelFile(name);
    (void)R.File.release();
  }
  return final;
}

void TWebServer::ReplyServerError(TRequest& R, int32_t Status, bool MarkMissed, int32_t Notice,
                                  const std::string& Reason) {
  if (MarkMissed) MarkJobMissed(R);
  try {
    // The failure is the answer also where the page seems gone: no other
    // would read as success.
    FServer->SetResponseStatus(R.ConnectionID, Status);
    if (IsConnectionAlive(R.ConnectionID)) {
      if (R.File) WipeFreeAndDelete(R.File, true);
      // A refused bundle is answered with the reason, as a bundle's error is.
      auto body = std::make_unique<TElMemoryStream>();
      if (!Reason.empty()) {
        WriteErrorBundle(*body, Reason);
        body->Seek(0, soBeginning);
      }
      FServer->SetResponseStream(R.ConnectionID, body.release(), true, "application/zip", "");
    }
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
  }
  // The details go to the log; the window gets a notice that waits for no one.
  Log(R.Reply);
  if (GlobMngList)
    GlobMngList->SetMessage(kNoticeTag + MessageText(Notice >= 0 ? TMessageText(Notice) : FailureNotice(Status)));
  delete R.Job;
  R.Job = nullptr;
}

void TWebServer::ReleaseRequest(TRequest& R) {
  delete R.Job;
  R.Job = nullptr;
  if (R.File) {
    try {
      WipeFreeAndDelete(R.File, true);
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
    }
  }
}

void TWebServer::StopWebServer() {
  GStopApp = true;
  if (GlobMngList) GlobMngList->netEvent().SetEvent();
  // A browser's idle keep-alive connection would otherwise hold the stop
  // until its time-out; connections within a request finish it first.
  if (FServer) FServer->GetWorkingObject()->GetHTTPSServer()->CloseIdleConnections();
  for (;;) {
    int32_t open = 0;
    {
      std::lock_guard<std::mutex> g(FForm.FConnectionIDStatLock);
      for (auto& e : FForm.FConnectionIDStat)
        if (e->state == 2) ++open;
    }
    if (open == 0) break;
    Sleep(1000);
  }
  if (FServer && FServer->GetActive()) FServer->Stop();
}

}  // namespace ovik
