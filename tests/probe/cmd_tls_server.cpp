// ovik-probe tls serve PORT [--plain] [--max N]
//   Listens on 127.0.0.1:PORT (0 picks a free port), prints the bound port
//   and echoes every connection's application data back to it; with --max
//   it ends after N connections have finished. Without --plain connections
//   speak TLS and are framed by the server connection core.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "net/tls/server/simple_ssl_server.h"
#include "probe.h"
#include "rtl/text.h"

namespace ovik::probe {

namespace {
const char* kServeUsage = "tls serve PORT [--plain] [--max N]";
}

int TlsServe(const Args& a) {
  int32_t port = 0, max = -1;
  bool plain = false;
  if (a.empty() || !TryStrToInt(a[0], port) || port < 0 || port > 65535) return Usage(kServeUsage);
  for (size_t i = 1; i < a.size(); ++i) {
    if (a[i] == "--plain") plain = true;
    else if (a[i] == "--max" && i + 1 < a.size() && TryStrToInt(a[i + 1], max) && max >= 0) ++i;
    else return Usage(kServeUsage);
  }
  TElSimpleSSLServer server;
  server.Port = port;
  server.UseTLS = !plain;
  std::atomic<int32_t> done{0};
  server.OnDisconnect = [&](TElTCPServerClientThread*) { ++done; };
  // Echo on the connection's own thread.
  server.OnData = [](TElSimpleSSLServerThread* t, const void* buffer, int32_t size) {
    t->GetTLSEngine()->SendData(buffer, size);
  };
  server.OnSSLError = [](TElSimpleSSLServerThread*, int32_t code, bool fatal, bool remote) {
    std::fprintf(stderr, "tls error %d%s%s\n", code, fatal ? " fatal" : "", remote ? " remote" : "");
  };
  server.SetActive(true);
  for (int i = 0; i < 500 && server.GetBoundPort() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (server.GetBoundPort() == 0) {
    std::fprintf(stderr, "cannot listen on port %d\n", port);
    return 1;
  }
  PrintLine(std::to_string(server.GetBoundPort()));
  std::fflush(stdout);
  while (max < 0 || done.load() < max) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  server.SetActive(false);
  return 0;
}

}  // namespace ovik::probe
