/*
 * Declares a record that keeps a time-stamp token's encoded bytes beside values read from it and
 * the outcome of its validation. The data sits in one plain struct, which lets the record be
 * cleared or copied in a single assignment. A record is normally filled from a parsed token first
 * and then given its type, results and indices through the setters. The setters store what they
 * get without updating related fields.
 */
#pragma once
// The record of one RFC 3161 time-stamp met while signing or verifying, and
// its list.

#include <cstdint>
#include <memory>
#include <string>

#include "components/core/collections.h"
#include "pki/cms/cades/cms_oids.h"
#include "pki/tsp/tsp_info.h"
#include "pki/x509/cert_storage.h"

namespace ovik {

// The record's fields, copied and reset as one.
struct TTimestampInfoFields {
  // The encoded CMS token. It identifies the record in searches and is parsed again to find the
  // signer's certificate.
  ByteArray FBytes;
  std::string FHashAlgorithm;
  ByteArray FSerialNumber;
  TDateTime FTime = 0;
  std::string FTSAName;
  // Microseconds; 0 when the token gives none or the value overflows.
  int64_t FAccuracy = 0;
  // The starting value differs from 0, so a cleared record goes back to 3 here, and to 1 in
  // FValidationResult.
  int32_t FChainValidationResult = 3;
  int32_t FChainValidationDetails = 0;
  int32_t FQualified = 0;
  int32_t FTimestampType = 0;
  int32_t FValidationResult = 1;
  std::string FValidationLog;
  // This and the next two fields copy the token's signer identifier, for finding the certificate
  // when FBytes cannot be used.
  std::string FSignerIssuerRDN;
  ByteArray FSignerSerialNumber;
  ByteArray FSignerSubjectKeyIdentifier;
  // -1 means no index, here and in FSignatureIndex.
  int32_t FCertificateIndex = -1;
  int32_t FSignatureIndex = -1;
};

// The private base hides the fields from callers, yet members can still cast the record to the
// struct to copy or reset them together.
class CTimestampInfo : public CDavContainerComponentBase, private TTimestampInfoFields {
public:
  CTimestampInfo() = default;

  // Resets both indices and the validation results too.
  void Clear();
  // None clears; the target keeps its SignatureIndex and forgets its
  // CertificateIndex.
  void Assign(CDavContainerComponentBase* Source) override;
  std::unique_ptr<CDavContainerComponentBase> CreateInstance() override;

  // None does nothing. Type, results, log and qualified status stay.
  void AssignTSPInfo(const TElClientTSPInfo* Info);
  // Takes the time as a number, without the text parsing of SetTime.
  void SetNativeTime(TDateTime Value) noexcept { FTime = Value; }
  void SetNativeTimestampType(TSBCMSTimestampType NativeValue);
  // By subject key identifier when the token gives one, else by issuer and
  // serial number; null when nothing matches.
  TElCertificateRef FindNativeSignerCertificate(TElCustomCertStorage* KnownCerts) const;
  // True only when the encoded tokens match byte for byte; a null Info gives false.
  bool SameTimestamp(const TElClientTSPInfo* Info) const;

  // The reference points into the record, so a later SetBytes, Assign or Clear changes what it
  // shows.
  const ByteArray& GetBytes() const noexcept { return FBytes; }
  // Replaces the bytes only: hash, time, serial number and signer fields keep their values until
  // AssignTSPInfo fills them from a token.
  void SetBytes(ByteSpan Value) { FBytes.assign(Value.begin(), Value.end()); }
  const std::string& GetHashAlgorithm() const noexcept { return FHashAlgorithm; }
  void SetHashAlgorithm(const std::string& Value) { FHashAlgorithm = Value; }
  const ByteArray& GetSerialNumber() const noexcept { return FSerialNumber; }
  void SetSerialNumber(ByteSpan Value) { FSerialNumber.assign(Value.begin(), Value.end()); }
  std::string GetTime() const;
  // Empty text sets the time to 0.
  void SetTime(const std::string& Value);
  const std::string& GetTSAName() const noexcept { return FTSAName; }
  void SetTSAName(const std::string& Value) { FTSAName = Value; }
  int64_t GetAccuracy() const noexcept { return FAccuracy; }
  void SetAccuracy(int64_t Value) noexcept { FAccuracy = Value; }
  const std::string& GetSignerIssuerRDN() const noexcept { return FSignerIssuerRDN; }
  const ByteArray& GetSignerSerialNumber() const noexcept { return FSignerSerialNumber; }
  const ByteArray& GetSignerSubjectKeyIdentifier() const noexcept { return FSignerSubjectKeyIdentifier; }
  int32_t GetQualified() const noexcept { return FQualified; }
  void SetQualified(int32_t Value) noexcept { FQualified = Value; }
  int32_t GetTimestampType() const noexcept { return FTimestampType; }
  // Takes the integer code as it is; SetNativeTimestampType converts from the native type first.
  void SetTimestampType(int32_t Value) noexcept { FTimestampType = Value; }
  int32_t GetValidationResult() const noexcept { return FValidationResult; }
  void SetValidationResult(int32_t Value) noexcept { FValidationResult = Value; }
  int32_t GetChainValidationResult() const noexcept { return FChainValidationResult; }
  void SetChainValidationResult(int32_t Value) noexcept { FChainValidationResult = Value; }
  int32_t GetChainValidationDetails() const noexcept { return FChainValidationDetails; }
  void SetChainValidationDetails(int32_t Value) noexcept { FChainValidationDetails = Value; }
  const std::string& GetValidationLog() const noexcept { return FValidationLog; }
  void SetValidationLog(const std::string& Value) { FValidationLog = Value; }
  int32_t GetCertificateIndex() const noexcept { return FCertificateIndex; }
  void SetCertificateIndex(int32_t Value) noexcept { FCertificateIndex = Value; }
  int32_t GetSignatureIndex() const noexcept { return FSignatureIndex; }
  void SetSignatureIndex(int32_t Value) noexcept { FSignatureIndex = Value; }

};

class CTimestampInfoCollection : public CDavCollectionComponentBase {
public:
  std::unique_ptr<CDavCollectionComponentBase> CreateInstance() override;
  std::unique_ptr<CDavContainerComponentBase> CreateElementInstance() override;
  void Assign(CDavCollectionComponentBase* Source) override;

  CTimestampInfo* GetTimestampInfo(int32_t Index);
  // Index of the first record holding the same encoded token, or -1 when there is none or the
  // argument is null.
  int32_t FindIndex(const TElClientTSPInfo* TSPInfo);
  // Both overloads take a pointer, so a bare nullptr is ambiguous and needs a typed pointer.
  int32_t FindIndex(const CTimestampInfo* ATimestamp);
};

}  // namespace ovik
