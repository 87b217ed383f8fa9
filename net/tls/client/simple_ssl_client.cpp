#include "net/tls/client/simple_ssl_client.h"

#include <algorithm>
#include <cstring>

#include "net/tls/client/tls_session_cache.h"
#include "rtl/text.h"
#include "rtl/trace.h"

namespace ovik {
namespace {

constexpr int32_t kErrorConnection = 73729, kErrorTimeout = 73730, kErrorNotPresent = 73739,
                  kErrorNoValidationHandler = 73740, kErrorReceiveTimeout = 96270;

bool IsCertificateValidationCode(int32_t Code) {
  return Code == 73740 || (Code >= 75783 && Code <= 75788) || Code == 75790 || Code == 75806 || Code == 75808 ||
         Code == 75809;
}

}  // namespace

TElSimpleSSLClient::TElSimpleSSLClient() : FClient(std::make_unique<TElSSLClient>()) {
  SetPort(443);
  FClient->OnSend = [this](TElSSLClass&, const void* b, int32_t n) { SocketSend(b, n); };
  FClient->OnData = [this](TElSSLClass&, const void* b, int32_t n) { DoData(b, n); };
  FClient->OnError = [this](TElSSLClass&, int32_t code, bool fatal, bool) {
    if (fatal && FTLSError == 0) FTLSError = code;
  };
  FClient->OnCloseConnection = [this](TElSSLClient&, TSBCloseReason) { FPeerClosed = true; };
  FClient->OnRenegotiationRequest = [this](TElSSLClient&, bool& Allow) {
    if (OnRenegotiationRequest) OnRenegotiationRequest(*this, Allow);
  };
  FClient->OnCiphersNegotiated = [this](TElSSLClass&) {
    if (OnCiphersNegotiated) OnCiphersNegotiated(*this);
  };
  FClient->OnCertificateValidate = [this](TElSSLClass&, TElX509Certificate* c, TSBCertificateValidity& v,
                                          TSBCertificateValidityReason& r) {
    v = cvInvalid;
    if (!OnCertificateValidate) {
      FNoValidationHandler = true;
      return;
    }
    OnCertificateValidate(*this, c, v, r);
  };
}

TElSimpleSSLClient::~TElSimpleSSLClient() = default;

void TElSimpleSSLClient::SetTLSSessionLifetime(int32_t Value) {
  if (Value <= 0) throw EElSimpleSSLClientError(0, "Invalid parameter");
  FTLSSessionLifetime = Value;
}

void TElSimpleSSLClient::RaiseHandshakeError() {
  const int32_t code = FNoValidationHandler ? kErrorNoValidationHandler : FTLSError;
  InternalClose(true);
  if (FNoValidationHandler)
    throw EElSimpleSSLClientError(code,
                                  "Certificate validation handler is not assigned. Please handle the "
                                  "OnCertificateValidate event and implement proper certificate validation code "
                                  "there.");
  if (IsCertificateValidationCode(code))
    throw EElSimpleSSLClientError(
        code, Format("TLS certificate validation failed: error %d; the connection will be terminated", code));
  throw EElSimpleSSLClientError(code, Format("Connection failed due to error %d", code));
}

void TElSimpleSSLClient::Open() {
  FTLSError = 0;
  FNoValidationHandler = false;
  FPeerClosed = false;
  FLostCode = 0;
  FSkipPeerClose = false;
  TElBaseSocketClient::Open();
  if (!FEnabled) return;
  FClient->SetHostName(GetAddress());
  const bool resume = FUseSSLSessionResumption &&
                      GetGlobalSessionCache().Lookup(FTLSSessionGroup, GetAddress(), GetPort(), *FClient);
  if (resume) FClient->ResumeSession();
  else FClient->Open();
  WaitForHandshake();
  if (FUseSSLSessionResumption)
    GetGlobalSessionCache().Store(FTLSSessionGroup, GetAddress(), GetPort(), *FClient, FTLSSessionLifetime);
}

void TElSimpleSSLClient::WaitForHandshake() {
  const uint32_t start = Ticks();
  while (!FClient->GetActive()) {
    if (FTLSError != 0 || FClient->GetFatalErrorOccurred() || FPeerClosed) RaiseHandshakeError();
    if (GetSocketTimeout() > 0 && Ticks() - start > uint32_t(GetSocketTimeout())) {
      InternalClose(true);
      throw EElSimpleSSLClientError(kErrorTimeout, Format("Connection failed due to error %d", kErrorTimeout));
    }
    if (!ProcessMessages(false)) {
      InternalClose(true);
      throw EElSimpleSSLClientError(kErrorConnection, Format("Connection failed due to error %d", kErrorConnection));
    }
  }
}

void TElSimpleSSLClient::StartTLS() {
  if (FEnabled) return;
  FClient->Close(true);
  FTLSError = 0;
  FNoValidationHandler = false;
  FPeerClosed = false;
  FSkipPeerClose = false;
  FEnabled = true;
  FClient->SetHostName(GetAddress());
  FClient->Open();
  WaitForHandshake();
}

void TElSimpleSSLClient::StopTLS(bool Silent) {
  if (!FEnabled) return;
  const bool notified = !Silent && FClient->GetActive();
  try {
    if (FClient->GetActive()) FClient->Close(Silent);
  } catch (const EElSocketError& e) {
    // The connection stays; a failed close_notify does not stop the switch.
    GlobalTrace().Write(llError, "SSLClient", "SBSimpleSSL", "TElCustomSimpleSSLClient", "StopTLS", e.what());
  }
  FEnabled = false;
  // Our own close is not the peer's: the plain connection goes on.
  FPeerClosed = false;
  FSkipPeerClose = notified;
  FPeerCloseHeld.clear();
}

void TElSimpleSSLClient::DataAvailable() {
  uint8_t buffer[16384 + 2048];
  int32_t got = 0;
  try {
    SocketReceive(buffer, int32_t(sizeof(buffer)), got);
  } catch (const EElSocketClientConnectionLostError& e) {
    FPeerClosed = true;
    FLostCode = e.ErrorCode();
    return;
  }
  if (got <= 0) return;
  if (FEnabled) FClient->ProcessInput(ByteSpan(buffer, size_t(got)));
  else if (FSkipPeerClose) SkipPeerCloseNotify(ByteSpan(buffer, size_t(got)));
  else DoData(buffer, got);
}

void TElSimpleSSLClient::SkipPeerCloseNotify(ByteSpan Data) {
  FPeerCloseHeld.insert(FPeerCloseHeld.end(), Data.begin(), Data.end());
  const ByteArray& held = FPeerCloseHeld;
  // An alert record (or a TLS 1.3 one, which looks like application data).
  const bool record = (held[0] == 21 || held[0] == 23) && (held.size() < 2 || held[1] == 3);
  size_t skip = 0;
  if (record) {
    if (held.size() < 5) return;
    const size_t length = size_t(held[3] << 8 | held[4]);
    // Longer than any protected record: plain data after all.
    if (length <= 16384 + 2048) {
      skip = 5 + length;
      if (held.size() < skip) return;
    }
  }
  FSkipPeerClose = false;
  const ByteArray rest(held.begin() + ptrdiff_t(skip), held.end());
  FPeerCloseHeld.clear();
  if (!rest.empty()) DoData(rest.data(), int32_t(rest.size()));
}

void TElSimpleSSLClient::SendData(ByteSpan Data) {
  if (FEnabled) FClient->SendData(Data);
  else SocketSend(Data.data(), int32_t(Data.size()));
}

int32_t TElSimpleSSLClient::ReceiveData(void* Buffer, int32_t MaxSize) {
  const uint32_t start = Ticks();
  while (!HasBufferedData()) {
    if (FPeerClosed || (FEnabled && !FClient->GetActive())) {
      if (FTLSError != 0) throw EElSimpleSSLClientError(kErrorConnection, Format("Connection error %d", FTLSError));
      if (!FPeerClosed) throw EElSimpleSSLClientError(kErrorNotPresent, "Connection not present");
      return 0;
    }
    if (GetSocketTimeout() > 0 && Ticks() - start > uint32_t(GetSocketTimeout()))
      throw EElSimpleSSLClientError(kErrorReceiveTimeout, "Connection timeout");
    if (!ProcessMessages(false)) throw EElSimpleSSLClientError(kErrorConnection, Format("Connection error %d", 0));
  }
  ByteSpan held = GetBuffered();
  const int32_t n = std::min<int32_t>(MaxSize, int32_t(held.size()));
  std::memcpy(Buffer, held.data(), size_t(n));
  ConsumeBuffered(n);
  return n;
}

void TElSimpleSSLClient::Close(bool Forced) {
  if (!FEnabled) {
    InternalClose(Forced);
    return;
  }
  // TLS 1.3 tickets come after the handshake: the entry is refreshed here.
  if (FUseSSLSessionResumption && FTLSError == 0 && FClient->GetHandshakeState() == TElSSLClient::hsEstablished)
    GetGlobalSessionCache().Store(FTLSSessionGroup, GetAddress(), GetPort(), *FClient, FTLSSessionLifetime);
  if (FClient->GetActive() && !Forced) FClient->Close(false);
  InternalClose(Forced);
}

}  // namespace ovik
