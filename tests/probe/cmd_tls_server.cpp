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
#include "net/tls/tls_extension_hello.h"
#include "net/tls/tls_extension_legacy.h"
#include "net/tls/tls_extension_tls13.h"
#include "probe.h"
#include "rtl/text.h"

namespace ovik::probe {

int ServeUntilDone(TElTCPServer& server, int32_t max);  // cmd_net.cpp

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
  // Echo on the connection's own thread.
  server.OnData = [](TElSimpleSSLServerThread* t, const void* buffer, int32_t size) {
    t->GetTLSEngine()->SendData(buffer, size);
  };
  server.OnSSLError = [](TElSimpleSSLServerThread*, int32_t code, bool fatal, bool remote) {
    std::fprintf(stderr, "tls error %d%s%s\n", code, fatal ? " fatal" : "", remote ? " remote" : "");
  };
  return ServeUntilDone(server, max);
}

}  // namespace ovik::probe

namespace ovik::probe {

// ovik-probe tls server-ext HEX
//   HEX is a ClientHello's extension block (with its 2-byte length). The
//   server offers max_fragment_length, truncated_hmac, heartbeat (peer may
//   send) and extended_master_secret, answering those the client sent, with
//   RSA_AES128_SHA as the pending suite. Prints the client's extension
//   types, the record limit, the MAC length, the heartbeat permissions, the
//   offered PSK identities and the ServerHello block.
int TlsServerExt(const Args& a) {
  ByteArray block;
  if (a.size() != 1 || !TryHexToBinary(a[0], block)) return Usage("tls server-ext HEX");
  TElSSLServer server;
  server.SelectSuite(0x00, 0x2F);
  try {
    server.ParseClientExtensions(block, tedClientHello);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::string types;
  for (const TSSLExtensionFrame& f : SplitSSLExtensionBlock(block)) types += " " + std::to_string(f.Type);
  PrintLine("peer:" + types);
  // Answer what the client asked for; the parse above ran with nothing on,
  // so parse again with the server's side switched on.
  TElServerSSLExtensions& own = server.GetExtensions();
  TElClientSSLExtensions& peer = server.GetPeerExtensions();
  own.GetMaxFragmentLength()->SetEnabled(peer.GetMaxFragmentLength()->GetEnabled());
  own.GetTruncatedHMAC()->SetEnabled(peer.GetTruncatedHMAC()->GetEnabled());
  own.GetHeartbeat()->SetEnabled(peer.GetHeartbeat()->GetEnabled());
  own.GetHeartbeat()->SetMode(1);
  own.GetExtendedMasterSecret()->SetEnabled(peer.GetExtendedMasterSecret()->GetEnabled());
  TElSSLServer answer;
  answer.SelectSuite(0x00, 0x2F);
  answer.GetExtensions().Assign(own);
  answer.ParseClientExtensions(block, tedClientHello);
  PrintLine("record-limit: " + std::to_string(answer.GetMaxFragment()));
  PrintLine("mac-length: " + std::to_string(answer.GetPendingSuite().MACLength));
  PrintLine(std::string("heartbeat: peer-may-send ") + (answer.GetPeerMaySendHeartbeatRequests() ? "yes" : "no") +
            ", server-may-send " + (answer.GetPeerAcceptsHeartbeatRequests() ? "yes" : "no"));
  auto* psk = answer.GetPeerExtensions().GetPreSharedKey();
  if (psk->GetEnabled())
    for (int32_t i = 0; i < psk->GetIdentityCount(); ++i)
      PrintLine("psk-identity: " + BinaryToHexLower(psk->GetIdentities(i)->GetIdentity()) + " age " +
                std::to_string(psk->GetIdentities(i)->ObfuscatedTicketAge));
  PrintLine("server-block: " + BinaryToHexLower(answer.TLS1BuildServerExtensions()));
  return 0;
}

}  // namespace ovik::probe
