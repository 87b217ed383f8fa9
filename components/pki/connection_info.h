#pragma once
// CConnectionInfo: the component layer's record of one TLS connection, filled
// from a TLS engine's connection-info record, with the algorithm parts shown
// as fixed texts. The chain results are written by the TLS layer that
// validated the peer.
#include <cstdint>
#include <functional>
#include <string>

#include "components/core/collections.h"
#include "rtl/bytes.h"

namespace ovik {

class TElSSLConnectionInfo;

class CConnectionInfo : public CDavContainerComponentBase {
public:
  CConnectionInfo() = default;

  // Fills the record from an engine record, or clears its TLS part when
  // given nothing. A failure midway keeps what was loaded before it.
  void Load(const TElSSLConnectionInfo* ConnInfo);
  // Back to the initial values; the refresh events stay.
  void Reset();
  void Assign(CDavContainerComponentBase* Source) override;
  std::unique_ptr<CDavContainerComponentBase> CreateInstance() override;

  void SetCiphersuiteValue(const std::string& Value) { FCiphersuite = Value; }
  void SetEncryptionAlgorithmValue(uint8_t Value) noexcept { FEncryptionAlgorithm = Value; }
  void SetKeyExchangeAlgorithmValue(uint8_t Value) noexcept { FKeyExchangeAlgorithm = Value; }
  void SetSignatureAlgorithmValue(uint8_t Value) noexcept { FSignatureAlgorithm = Value; }
  void SetDigestAlgorithmValue(uint8_t Value) noexcept { FDigestAlgorithm = Value; }
  void SetVersionValue(uint8_t Value) noexcept { FVersion = Value; }
  void SetNamedECCurveValue(const std::string& Value) { FNamedECCurve = Value; }

  const std::string& GetCiphersuite() const noexcept { return FCiphersuite; }
  std::string GetEncryptionAlgorithm() const;
  std::string GetKeyExchangeAlgorithm() const;
  std::string GetSignatureAlgorithm() const;
  std::string GetDigestAlgorithm() const;
  std::string GetVersion() const;
  const std::string& GetNamedECCurve() const noexcept { return FNamedECCurve; }

  bool GetExportable() const noexcept { return FExportable; }
  void SetExportable(bool Value) noexcept { FExportable = Value; }
  int32_t GetSymmetricKeyBits() const noexcept { return FSymmetricKeyBits; }
  void SetSymmetricKeyBits(int32_t Value) noexcept { FSymmetricKeyBits = Value; }
  int32_t GetPublicKeyBits() const noexcept { return FPublicKeyBits; }
  void SetPublicKeyBits(int32_t Value) noexcept { FPublicKeyBits = Value; }
  int32_t GetKeyExchangeKeyBits() const noexcept { return FKeyExchangeKeyBits; }
  void SetKeyExchangeKeyBits(int32_t Value) noexcept { FKeyExchangeKeyBits = Value; }
  int32_t GetSymmetricBlockSize() const noexcept { return FSymmetricBlockSize; }
  void SetSymmetricBlockSize(int32_t Value) noexcept { FSymmetricBlockSize = Value; }
  bool GetAEADCipher() const noexcept { return FAEADCipher; }
  void SetAEADCipher(bool Value) noexcept { FAEADCipher = Value; }
  const ByteArray& GetConnectionID() const noexcept { return FConnectionID; }
  void SetConnectionID(ByteSpan Value) { FConnectionID.assign(Value.begin(), Value.end()); }
  bool GetResumedSession() const noexcept { return FResumedSession; }
  void SetResumedSession(bool Value) noexcept { FResumedSession = Value; }
  bool GetConnectionEstablished() const noexcept { return FConnectionEstablished; }
  void SetConnectionEstablished(bool Value) noexcept { FConnectionEstablished = Value; }
  bool GetPFSCipher() const noexcept { return FPFSCipher; }
  void SetPFSCipher(bool Value) noexcept { FPFSCipher = Value; }
  bool GetClientAuthenticated() const noexcept { return FClientAuthenticated; }
  void SetClientAuthenticated(bool Value) noexcept { FClientAuthenticated = Value; }
  bool GetClientAuthRequested() const noexcept { return FClientAuthRequested; }
  bool GetServerAuthenticated() const noexcept { return FServerAuthenticated; }
  void SetServerAuthenticated(bool Value) noexcept { FServerAuthenticated = Value; }
  bool GetSecureConnection() const noexcept { return FSecureConnection; }
  void SetSecureConnection(bool Value) noexcept { FSecureConnection = Value; }
  const std::string& GetValidationLog() const noexcept { return FValidationLog; }
  void SetValidationLog(const std::string& Value) { FValidationLog = Value; }
  int32_t GetChainValidationResult() const noexcept { return FChainValidationResult; }
  void SetChainValidationResult(int32_t Value) noexcept { FChainValidationResult = Value; }
  int32_t GetChainValidationDetails() const noexcept { return FChainValidationDetails; }
  void SetChainValidationDetails(int32_t Value) noexcept { FChainValidationDetails = Value; }
  // With a refresh event assigned, its answer becomes the stored total.
  int64_t GetTotalBytesSent();
  void SetTotalBytesSent(int64_t Value) noexcept { FTotalBytesSent = Value; }
  int64_t GetTotalBytesReceived();
  void SetTotalBytesReceived(int64_t Value) noexcept { FTotalBytesReceived = Value; }
  const std::string& GetPreSharedIdentityHint() const noexcept { return FPreSharedIdentityHint; }
  void SetPreSharedIdentityHint(const std::string& Value) { FPreSharedIdentityHint = Value; }

  std::function<int64_t(CConnectionInfo*)> OnRefreshBytesSent;
  std::function<int64_t(CConnectionInfo*)> OnRefreshBytesReceived;

private:
  friend class CCertValidatorSettingsWithTLS;
  void ClearTLS();

  std::string FCiphersuite;
  uint8_t FEncryptionAlgorithm = 0;   // eaNULL
  uint8_t FKeyExchangeAlgorithm = 0;  // kaNULL
  uint8_t FSignatureAlgorithm = 4;    // saNull
  uint8_t FDigestAlgorithm = 0;       // daNULL
  uint8_t FVersion = 4;               // sbTLS12
  bool FExportable = false;
  int32_t FSymmetricKeyBits = 0;
  int32_t FPublicKeyBits = 0;
  int32_t FKeyExchangeKeyBits = 0;
  int32_t FSymmetricBlockSize = 0;
  bool FAEADCipher = false;
  ByteArray FConnectionID;
  bool FResumedSession = false;
  bool FConnectionEstablished = false;
  bool FPFSCipher = false;
  bool FClientAuthenticated = false;
  bool FClientAuthRequested = false;
  bool FServerAuthenticated = false;
  bool FSecureConnection = false;
  std::string FNamedECCurve;
  std::string FValidationLog;
  int32_t FChainValidationResult = 0;
  int32_t FChainValidationDetails = 0;
  int64_t FTotalBytesSent = 0;
  int64_t FTotalBytesReceived = 0;
  std::string FPreSharedIdentityHint;
};

}  // namespace ovik
