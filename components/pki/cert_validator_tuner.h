#pragma once
// Binds itself to one chain validator at a time and turns its events into
// simple ones carrying texts and integer codes; on the way it prepares the
// validator's retrieval clients with the network settings, offers the
// caller's known certificates and CRLs, and keeps the objects of the
// running event for the ChainCurrent and ChainInterim keys.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "components/core/component_base.h"
#include "pki/ocsp/ocsp_response.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/crl.h"
#include "rtl/bytes.h"

namespace ovik {

class CCertValidatorSettings;
class CProxySettings;
class CSocketSettings;
class CTLSSettings;
class TElSimpleSSLClient;
class TElX509CertificateValidator;

// Chain-element kinds.
constexpr int32_t kChainElementCACertificate = 1;
constexpr int32_t kChainElementCRL = 2;
constexpr int32_t kChainElementOCSP = 3;
// Download actions; 2 skips the download.
constexpr int32_t kChainDownloadSkip = 2;
// Error codes of the retrieval failures.
constexpr int32_t kChainCRLErrorCode = 0x1B00004;
constexpr int32_t kChainOCSPErrorCode = 0x1B00005;

// The texts a TLS client connection is reported with: the host (its IP
// when no host name is known), the version, the suite name and the session id.
std::string TLSRemoteAddressText(TElSimpleSSLClient& Client);
std::string TLSVersionText(int32_t Version);
// The CA names the server's certificate request listed, each in name text
// form followed by CR LF.
std::string RequestedCANamesText(TElSimpleSSLClient& Client);
using TTLSEstablishedHandler =
    std::function<void(const std::string&, const std::string&, const std::string&, const ByteArray&, bool&)>;
// Before the handshake: the handshake handler; an abort raises out of the
// client, which closes the socket before anything was sent.
void ReportTLSHandshake(TElSimpleSSLClient& Client, const std::function<void(const std::string&, bool&)>& Handler);
// Once the session is up: the established handler; an abort fails the
// handshake, so the client closes the connection before its first request.
void ReportTLSEstablished(TElSimpleSSLClient& Client, const TTLSEstablishedHandler& Handler);

class CCertValidatorTuner : public CDavComponentBase {
public:
  CCertValidatorTuner(CSocketSettings* SocketSettings, CProxySettings* ProxySettings, CTLSSettings* TLSSettings,
                      CCertValidatorSettings* ValidatorSettings);
  ~CCertValidatorTuner() override;
  CCertValidatorTuner(const CCertValidatorTuner&) = delete;
  CCertValidatorTuner& operator=(const CCertValidatorTuner&) = delete;

  void Attach(TElX509CertificateValidator* Validator);
  void Detach(TElX509CertificateValidator* Validator);

  int32_t GetInterimValidationResult() const noexcept { return FInterimValidationResult; }
  void SetInterimValidationResult(int32_t Value) noexcept { FInterimValidationResult = Value; }
  int32_t GetInterimValidationDetails() const noexcept { return FInterimValidationDetails; }
  void SetInterimValidationDetails(int32_t Value) noexcept { FInterimValidationDetails = Value; }
  const TElX509Certificate* GetChainCurrentCert() const noexcept { return FChainCurrentCert; }
  const TElX509Certificate* GetChainCurrentCACert() const noexcept { return FChainCurrentCACert; }
  const TElAbstractCRL* GetChainCurrentCRL() const noexcept { return FChainCurrentCRL; }
  const TElOCSPResponse* GetChainCurrentOCSP() const noexcept { return FChainCurrentOCSP; }
  const TElX509Certificate* GetChainCurrentOCSPSigner() const noexcept { return FChainCurrentOCSPSigner; }
  // Filled by the OnTLSCertNeeded handler of the connection in progress.
  TElMemoryCertStorage& GetClientChain() noexcept { return *FClientChain; }

  // Sets the network settings and the event hooks on a retrieval client.
  void PrepareClient(TElSimpleSSLClient& Client, bool HTTP);

  // (ElementKind, Cert, CACert)
  std::function<void(int32_t, const std::string&, const std::string&)> OnChainElementNeeded;
  // (ElementKind, Cert, CACert, Location, Action)
  std::function<void(int32_t, const std::string&, const std::string&, const std::string&, int32_t&)>
      OnChainElementDownload;
  // (ValidationEventType, Cert, CACert, Action)
  std::function<void(const std::string&, const std::string&, const std::string&, int32_t&)> OnValidationProgress;
  // (ErrorCode, Description)
  std::function<void(int32_t, const std::string&)> OnError;
  // (Host, Abort)
  std::function<void(const std::string&, bool&)> OnTLSHandshake;
  // (Host, Version, Ciphersuite, ConnID, Abort)
  TTLSEstablishedHandler OnTLSEstablished;
  // (Host)
  std::function<void(const std::string&)> OnTLSShutdown;
  // (Host, CANames)
  std::function<void(const std::string&, const std::string&)> OnTLSCertNeeded;

private:
  struct CurrentScope;

  void Progress(const char* Type, const TElX509Certificate* Cert, const TElX509Certificate* CACert,
                int32_t& Action);
  void SetInterim(TSBCertificateValidity Validity, TSBCertificateValidityReason Reason);
  void ReadInterim(TSBCertificateValidity& Validity, TSBCertificateValidityReason& Reason) const;
  // Runs the download event; false: the validator skips the download.
  bool DownloadStep(int32_t Kind, const TElX509Certificate* Cert, const TElX509Certificate* CACert,
                    const std::string& Location, TElX509CertificateValidator* Validator);
  int32_t KnownCount(int32_t Kind) const;
  void ClearCurrent() noexcept;

  CSocketSettings* FSocketSettings;
  CProxySettings* FProxySettings;
  CTLSSettings* FTLSSettings;
  CCertValidatorSettings* FValidatorSettings;
  int32_t FInterimValidationResult = 0;
  int32_t FInterimValidationDetails = 0;
  const TElX509Certificate* FChainCurrentCert = nullptr;
  const TElX509Certificate* FChainCurrentCACert = nullptr;
  const TElAbstractCRL* FChainCurrentCRL = nullptr;
  const TElOCSPResponse* FChainCurrentOCSP = nullptr;
  const TElX509Certificate* FChainCurrentOCSPSigner = nullptr;
  std::unique_ptr<TElMemoryCertStorage> FClientChain;
  int32_t FChainCertIndex = 0;
};

}  // namespace ovik
