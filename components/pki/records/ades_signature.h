#pragma once
// The component layer's record of one advanced electronic signature, its
// list, and the hash-name and binary-value helpers the AdES layers share.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/core/collections.h"
#include "pki/x509/cert_storage.h"
#include "rtl/datetime.h"

namespace ovik {

class CAdESUtils {
public:
  CAdESUtils() = delete;

  // Empty text and any name the hash table resolves come back unchanged;
  // anything else raises 0x100004 "Unsupported hash algorithm".
  static std::string SetAndValidateHashAlgorithm(const std::string& Value);
  // "base64:" and Base64, "hex:" and hexadecimal, or bare hexadecimal.
  static ByteArray ParseBinaryValue(const std::string& Value);
};

// The record's fields, copied and reset as one.
struct TAdESSignatureFields {
  int32_t FParentSignatureIndex = -1;
  int32_t FCertificateIndex = -1;
  std::string FIssuerRDN;
  ByteArray FSerialNumber;
  ByteArray FSubjectKeyID;
  std::string FSubjectRDN;
  int32_t FChainValidationResult = 3;
  int32_t FChainValidationDetails = 0;
  int32_t FSignatureValidationResult = 1;
  std::string FValidationLog;
  TDateTime FClaimedSigningTime = 0;
  TDateTime FValidatedSigningTime = 0;
  TDateTime FLastArchivalTime = 0;
  bool FTimestamped = false;
  bool FCountersigned = false;
  ByteArray FSignatureBytes;
  std::string FHashAlgorithm = "SHA256";
  bool FPSS = false;
  std::string FProductionPlace;
  ByteArray FPolicyHash;
  std::string FPolicyHashAlgorithm;
  std::string FPolicyID;
  std::string FPolicyURI;
  std::string FPolicyDescription;
  std::string FPolicyExplicitText;
  std::vector<int32_t> FPolicyNoticeNumbers;
  std::string FPolicyNoticeOrganization;
};

class CAdESSignatureBase : public CDavContainerComponentBase, protected TAdESSignatureFields {
public:
  CAdESSignatureBase() = default;

  void Assign(CDavContainerComponentBase* Source) override;
  std::unique_ptr<CDavContainerComponentBase> CreateInstance() override;
  virtual bool IsSupportedConfigProp(const std::string& Name);
  virtual std::string GetConfigProp(const std::string& Name);
  // Lenient where the values are lists: a notice-number list that does not
  // parse is stored empty and the value is written to the diagnostic trace.
  virtual void SetConfigProp(const std::string& Name, const std::string& Value);
  virtual void Clear();

  void ClearValidationResult();
  void UpdateValidationResult(const std::string& AValidationLog, TSBCertificateValidity AValidity,
                              TSBCertificateValidityReason AReason);

  int32_t GetParentSignatureIndex() const noexcept { return FParentSignatureIndex; }
  void SetParentSignatureIndex(int32_t Value) noexcept { FParentSignatureIndex = Value; }
  int32_t GetCertificateIndex() const noexcept { return FCertificateIndex; }
  const std::string& GetIssuerRDN() const noexcept { return FIssuerRDN; }
  const ByteArray& GetSerialNumber() const noexcept { return FSerialNumber; }
  const ByteArray& GetSubjectKeyID() const noexcept { return FSubjectKeyID; }
  const std::string& GetSubjectRDN() const noexcept { return FSubjectRDN; }
  int32_t GetChainValidationResult() const noexcept { return FChainValidationResult; }
  int32_t GetChainValidationDetails() const noexcept { return FChainValidationDetails; }
  int32_t GetSignatureValidationResult() const noexcept { return FSignatureValidationResult; }
  const std::string& GetValidationLog() const noexcept { return FValidationLog; }
  bool GetTimestamped() const noexcept { return FTimestamped; }
  bool GetCountersigned() const noexcept { return FCountersigned; }
  const ByteArray& GetSignatureBytes() const noexcept { return FSignatureBytes; }
  std::string GetClaimedSigningTime() const;
  void SetClaimedSigningTime(const std::string& Value);
  std::string GetValidatedSigningTime() const;
  std::string GetLastArchivalTime() const;
  const std::string& GetHashAlgorithm() const noexcept { return FHashAlgorithm; }
  void SetHashAlgorithm(const std::string& Value);
  const std::string& GetProductionPlace() const noexcept { return FProductionPlace; }
  void SetProductionPlace(const std::string& Value) { FProductionPlace = Value; }
  const std::string& GetPolicyID() const noexcept { return FPolicyID; }
  void SetPolicyID(const std::string& Value) { FPolicyID = Value; }
  const std::string& GetPolicyURI() const noexcept { return FPolicyURI; }
  void SetPolicyURI(const std::string& Value) { FPolicyURI = Value; }
  std::string GetPolicyHash() const;
  void SetPolicyHash(const std::string& Value);
  const std::string& GetPolicyHashAlgorithm() const noexcept { return FPolicyHashAlgorithm; }
  void SetPolicyHashAlgorithm(const std::string& Value);
};

class CAdESSignatureCollectionBase : public CDavCollectionComponentBase {
public:
  void Assign(CDavCollectionComponentBase* Source) override;
  CAdESSignatureBase* GetAdESSignature(int32_t Index);
};

}  // namespace ovik
