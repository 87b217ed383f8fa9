#pragma once
// What the TLS client components read from the core client they drive: the
// peer's host and address and the parameters of the session in use.
#include <array>
#include <cstdint>
#include <string>

#include "rtl/bytes.h"

namespace ovik {

class TElBaseSocketClient;
class TElSSLClass;

struct CTLSClientSessionParams {
  std::string Host;
  std::string Version;
  std::string Ciphersuite;
  ByteArray SessID;
};

// The text of a TSBVersion value: "TLS 1.2" for every value not listed.
std::string TLSVersionText(uint8_t Version);

class CTLSClientComponentBase {
public:
  CTLSClientComponentBase() = delete;

  // Host and IP of the peer: a simple TLS client's socket, a TLS engine
  // client's kept texts; two empty texts for any other client.
  static std::array<std::string, 2> GetRemoteAddress(TElBaseSocketClient* Sender);
  static std::array<std::string, 2> GetRemoteAddress(TElSSLClass* Sender);
  // The host, or the IP when the host is empty.
  static std::string GetUnifiedRemoteAddress(TElBaseSocketClient* Sender);
  static std::string GetUnifiedRemoteAddress(TElSSLClass* Sender);
  // False (nothing done) without SessParams. For another kind of client
  // the fields stay empty but Version, which is "SSL 2".
  static bool GetUnifiedSessionParams(TElBaseSocketClient* Obj, CTLSClientSessionParams* SessParams);
  static bool GetUnifiedSessionParams(TElSSLClass* Obj, CTLSClientSessionParams* SessParams);
};

}  // namespace ovik
