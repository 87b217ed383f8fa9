#pragma once
// A blocking TLS client over the socket client: Open returns when the
// handshake is done, ReceiveData when data (or the end) has arrived. Every
// failure becomes an exception with a numeric code.
#include <memory>
#include <string>

#include "net/socket/socket_client.h"
#include "net/tls/client/tls_client.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EElSimpleSSLClientError, EElSocketClientError);

class TElSimpleSSLClient : public TElBaseSocketClient {
public:
  TElSimpleSSLClient();
  ~TElSimpleSSLClient() override;

  TElSSLClient& GetClient() noexcept { return *FClient; }
  bool GetUseSSLSessionResumption() const noexcept { return FUseSSLSessionResumption; }
  void SetUseSSLSessionResumption(bool Value) noexcept { FUseSSLSessionResumption = Value; }
  const std::string& GetTLSSessionGroup() const noexcept { return FTLSSessionGroup; }
  void SetTLSSessionGroup(std::string Value) { FTLSSessionGroup = std::move(Value); }
  int32_t GetTLSSessionLifetime() const noexcept { return FTLSSessionLifetime; }
  // Zero or below raises "Invalid parameter".
  void SetTLSSessionLifetime(int32_t Value);

  // With Enabled off the client is a plain TCP connection: no handshake,
  // bytes pass unchanged.
  bool GetEnabled() const noexcept { return FEnabled; }
  void SetEnabled(bool Value) noexcept { FEnabled = Value; }
  // The peer closed (or the connection broke); the code of the break, 0
  // for a TLS close_notify.
  bool GetPeerClosed() const noexcept { return FPeerClosed; }
  int32_t GetLostCode() const noexcept { return FLostCode; }

  // TCP connect, then the whole handshake.
  void Open() override;
  void SendData(ByteSpan Data);
  // Up to MaxSize bytes of application data; 0 once the peer has closed.
  int32_t ReceiveData(void* Buffer, int32_t MaxSize);
  void Close(bool Forced) override;
  // Switch TLS on over a connection opened with Enabled off (a full
  // handshake), and off again keeping the TCP connection; StopTLS sends
  // close_notify unless Silent.
  void StartTLS();
  void StopTLS(bool Silent);

  std::function<void(TElSimpleSSLClient&, TElX509Certificate*, TSBCertificateValidity&,
                     TSBCertificateValidityReason&)>
      OnCertificateValidate;
  // The server asks for a new handshake (Allow starts true), and one has
  // completed on the open connection.
  std::function<void(TElSimpleSSLClient&, bool&)> OnRenegotiationRequest;
  std::function<void(TElSimpleSSLClient&)> OnCiphersNegotiated;

protected:
  void DataAvailable() override;

private:
  [[noreturn]] void RaiseHandshakeError();
  void WaitForHandshake();
  void SkipPeerCloseNotify(ByteSpan Data);

  std::unique_ptr<TElSSLClient> FClient;
  bool FUseSSLSessionResumption = false;
  std::string FTLSSessionGroup;
  int32_t FTLSSessionLifetime = 300;
  int32_t FTLSError = 0;
  bool FNoValidationHandler = false;
  bool FPeerClosed = false;
  bool FEnabled = true;
  // After our close_notify the peer answers with its own, still a TLS
  // record; it is held here until it is whole and then dropped.
  bool FSkipPeerClose = false;
  ByteArray FPeerCloseHeld;
  int32_t FLostCode = 0;
};

}  // namespace ovik
