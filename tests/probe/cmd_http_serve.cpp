// ovik-probe http-serve [--host 127.0.0.1] [--port 0] [--root DIR] [--temp DIR] [--echo]
//                       [--auth basic|digest --user U:P] [--login] [--oauth] [--max N] [--max-body N]
//                       [--compress] [--chunked] [--tls --cert FILE --key FILE [--staple FILE]]
//   Runs the threaded HTTP server and prints the bound port; with --tls it
//   speaks HTTPS with the certificate and key given (PEM or DER), stapling
//   the DER OCSP answer of --staple for clients that ask.
//   --echo answers every request with its method, target, header lines, a
//   blank line and the body; otherwise requests are served from --root.
//   --max ends after N connections have finished; --max-body caps request
//   bodies; --compress and --chunked switch on compressed and chunked answers.
//   --login demands the login form (accounts from --user), with sessions in
//   memory; --oauth adds the OAuth2 endpoints with one application:
//   client_id probe-client, secret probe-secret, redirect URI
//   http://127.0.0.1/cb, scope read ("Read access").
#include <cstdio>

#include "net/http/server/oauth2.h"
#include "net/http/server/simple_https_server.h"
#include "net/tls/server/session_pool.h"
#include "pki/x509/cert_storage.h"
#include "probe.h"
#include "rtl/text.h"

namespace ovik::probe {

int ServeUntilDone(TElTCPServer& server, int32_t max);  // cmd_net.cpp
bool LoadSigningCertificate(const std::string& CertPath, const std::string& KeyPath,
                            TElMemoryCertStorage& Storage);              // cmd_cms_sign.cpp
void StapleOCSP(TElSimpleSSLServer& server, const std::string& file);  // cmd_tls_server.cpp

namespace {
const char* kHttpServeUsage =
    "http-serve [--host 127.0.0.1] [--port 0] [--root DIR] [--temp DIR] [--echo] [--auth basic|digest --user U:P] "
    "[--login] [--oauth] [--max N] [--max-body N] [--compress] [--chunked] [--tls --cert FILE --key FILE [--staple FILE]]";

int HttpServe(const Args& a) {
  TElSimpleHTTPSServer server;
  server.Host = "127.0.0.1";
  server.Port = 0;
  // This program only serves: its connections' threads share two heaps.
  server.MallocArenas = 2;
  bool echo = false;
  int32_t max = -1;
  std::string auth, user;
  bool login = false, oauth = false;
  std::string certFile, keyFile, stapleFile;
  TElHTTPMemorySessionManager sessions;
  TElHTTPOAuth2MemoryApplicationStorage apps;
  for (size_t i = 0; i < a.size(); ++i) {
    const bool more = i + 1 < a.size();
    if (a[i] == "--echo") echo = true;
    else if (a[i] == "--compress") server.UseCompression = true;
    else if (a[i] == "--login") login = true;
    else if (a[i] == "--oauth") oauth = true;
    else if (a[i] == "--chunked") server.UseChunkedTransfer = true;
    else if (a[i] == "--tls") server.UseTLS = true;
    else if (a[i] == "--cert" && more) certFile = a[++i];
    else if (a[i] == "--key" && more) keyFile = a[++i];
    else if (a[i] == "--staple" && more) stapleFile = a[++i];
    else if (a[i] == "--host" && more) server.Host = a[++i];
    else if (a[i] == "--port" && more && TryStrToInt(a[i + 1], server.Port)) ++i;
    else if (a[i] == "--root" && more) server.SetDocumentRoot(a[++i]);
    else if (a[i] == "--temp" && more) server.TempDir = a[++i];
    else if (a[i] == "--auth" && more) auth = a[++i];
    else if (a[i] == "--user" && more) user = a[++i];
    else if (a[i] == "--max" && more && TryStrToInt(a[i + 1], max)) ++i;
    else if (a[i] == "--max-body" && more && TryStrToInt64(a[i + 1], server.MaxRequestBodySize)) ++i;
    else return Usage(kHttpServeUsage);
  }
  // The certificate and key go with --tls, and --tls needs them.
  if (server.UseTLS == certFile.empty() || certFile.empty() != keyFile.empty() ||
      (!stapleFile.empty() && !server.UseTLS))
    return Usage(kHttpServeUsage);
  TElMemoryCertStorage storage;
  TElSessionPool pool;
  if (server.UseTLS) {
    if (!LoadSigningCertificate(certFile, keyFile, storage)) return 1;
    server.SetCertStorage(&storage);
    server.SetSessionPool(&pool);
    if (!stapleFile.empty()) StapleOCSP(server, stapleFile);
  }
  if (!auth.empty()) {
    const size_t colon = user.find(':');
    if ((auth != "basic" && auth != "digest") || colon == std::string::npos) return Usage(kHttpServeUsage);
    (auth == "basic" ? server.AuthBasic : server.AuthDigest) = true;
    server.GetUsers().AddUser(user.substr(0, colon), user.substr(colon + 1));
  }
  if (login || oauth) {
    server.SessionManager = &sessions;
    server.AuthWebForm = login;
    const size_t colon = user.find(':');
    if (colon != std::string::npos && auth.empty()) server.GetUsers().AddUser(user.substr(0, colon), user.substr(colon + 1));
  }
  if (oauth) {
    server.UseOAuth2 = true;
    server.ApplicationInfoStorage = &apps;
    TElHTTPOAuth2Application& app = apps.Add("probe-client");
    app.ClientSecret = "probe-secret";
    app.Name = "Probe";
    app.RedirectURI = "http://127.0.0.1/cb";
    app.GetScopes().Add("read=Read access");
  }
  if (echo) {
    server.OnRequest = [&server](TElSimpleHTTPSServerThread*, uint64_t id, TElHTTPServerRequestParams& r,
                                 TElHTTPServerResponseParams&, bool& handled) {
      std::string head = r.MethodText + " " + r.URL + "\r\n" + server.GetRequestHeader(id, "") + "\r\n\r\n";
      ByteArray out = BytesOf(head);
      const ByteArray body = server.GetRequestBytes(id);
      out.insert(out.end(), body.begin(), body.end());
      server.SetResponseBytes(id, out, "application/octet-stream", "");
      handled = true;
    };
  } else {
    // Not handled: the document root answers.
    server.OnRequest = [](TElSimpleHTTPSServerThread*, uint64_t, TElHTTPServerRequestParams&,
                          TElHTTPServerResponseParams&, bool&) {};
  }
  server.OnException = [](void*, const std::exception& e) { std::fprintf(stderr, "error: %s\n", e.what()); };
  return ServeUntilDone(server, max);
}

ProbeCommand cmd("http-serve", kHttpServeUsage, HttpServe);
}  // namespace

}  // namespace ovik::probe
