#include "components/product/tls_client_component_base.h"

#include "net/tls/client/simple_ssl_client.h"
#include "net/tls/client/tls_client.h"

namespace ovik {

namespace {

std::string Unified(const std::array<std::string, 2>& Address) {
  return Address[0].empty() ? Address[1] : Address[0];
}

// Host or IP, version, suite name and session id of an engine client.
bool FillFromEngine(TElSSLClient& Client, const std::array<std::string, 2>& Address,
                    CTLSClientSessionParams& SessParams) {
  SessParams.Host = Unified(Address);
  SessParams.Version = TLSVersionText(uint8_t(Client.GetCurrentVersion()));
  SessParams.Ciphersuite = GetCipherSuiteName(Client.GetSuiteParams().SuiteIndex);
  SessParams.SessID = Client.GetSessionID();
  return true;
}

bool FillOther(CTLSClientSessionParams* SessParams) {
  if (!SessParams) return false;
  *SessParams = CTLSClientSessionParams();
  SessParams->Version = TLSVersionText(sbSSL2);
  return true;
}

}  // namespace

std::string TLSVersionText(uint8_t Version) {
  switch (Version) {
    case sbSSL2: return "SSL 2";
    case sbSSL3: return "SSL 3";
    case sbTLS1: return "TLS 1";
    case sbTLS11: return "TLS 1.1";
    case sbTLS13: return "TLS 1.3";
    default: return "TLS 1.2";
  }
}

std::array<std::string, 2> CTLSClientComponentBase::GetRemoteAddress(TElBaseSocketClient* Sender) {
  if (!dynamic_cast<TElSimpleSSLClient*>(Sender)) return {};
  return {Sender->GetRemoteHost(), Sender->GetRemoteIP()};
}

std::array<std::string, 2> CTLSClientComponentBase::GetRemoteAddress(TElSSLClass* Sender) {
  auto* client = dynamic_cast<TElSSLClient*>(Sender);
  if (!client) return {};
  return {client->GetHostName(), client->GetHostAddress()};
}

std::string CTLSClientComponentBase::GetUnifiedRemoteAddress(TElBaseSocketClient* Sender) {
  return Unified(GetRemoteAddress(Sender));
}

std::string CTLSClientComponentBase::GetUnifiedRemoteAddress(TElSSLClass* Sender) {
  return Unified(GetRemoteAddress(Sender));
}

bool CTLSClientComponentBase::GetUnifiedSessionParams(TElBaseSocketClient* Obj, CTLSClientSessionParams* SessParams) {
  auto* simple = dynamic_cast<TElSimpleSSLClient*>(Obj);
  if (!simple || !SessParams) return FillOther(SessParams);
  *SessParams = CTLSClientSessionParams();
  return FillFromEngine(simple->GetClient(), GetRemoteAddress(Obj), *SessParams);
}

bool CTLSClientComponentBase::GetUnifiedSessionParams(TElSSLClass* Obj, CTLSClientSessionParams* SessParams) {
  auto* client = dynamic_cast<TElSSLClient*>(Obj);
  if (!client || !SessParams) return FillOther(SessParams);
  *SessParams = CTLSClientSessionParams();
  return FillFromEngine(*client, GetRemoteAddress(Obj), *SessParams);
}

}  // namespace ovik
