/*
 * Gives the application a view of a time-stamp record that has getters but no setters, each
 * forwarding to the CTimestampInfo behind FObj. Texts and byte arrays are returned by value, so
 * they stay valid after the record changes or goes away.
 */
#pragma once
// The time-stamp record as the components hand it to the application, and
// its list. Every property is one call into CTimestampInfo.
#include <cstdint>
#include <string>

#include "components/core/sbx_facade.h"
#include "components/core/sbx_types.h"
#include "components/pki/records/timestamp_info.h"

namespace ovik {

class TsbxTimestampInfo : public TsbxRecord<TsbxTimestampInfo, CTimestampInfo> {
public:
  using TsbxRecord::TsbxRecord;
  const char* ClassName() const noexcept override { return "TsbxTimestampInfo"; }

  // In microseconds; 0 also stands for a token that states no accuracy.
  int64_t GetAccuracy() const { return FObj->GetAccuracy(); }
  ByteArray GetBytes() const { return FObj->GetBytes(); }
  // Stays -1 until a certificate index is set on the record.
  int32_t GetCertificateIndex() const { return FObj->GetCertificateIndex(); }
  int32_t GetChainValidationDetails() const { return FObj->GetChainValidationDetails(); }
  // The record keeps a plain integer, converted here to the facade's type; a record with no result
  // set yet gives the default, 3.
  TsbxChainValidities GetChainValidationResult() const { return TsbxChainValidities(FObj->GetChainValidationResult()); }
  std::string GetHashAlgorithm() const { return FObj->GetHashAlgorithm(); }
  ByteArray GetSerialNumber() const { return FObj->GetSerialNumber(); }
  int32_t GetSignatureIndex() const { return FObj->GetSignatureIndex(); }
  std::string GetTime() const { return FObj->GetTime(); }
  int32_t GetTimestampType() const { return FObj->GetTimestampType(); }
  std::string GetTSAName() const { return FObj->GetTSAName(); }
  std::string GetValidationLog() const { return FObj->GetValidationLog(); }
  // Converted like the chain result; the default here is 1.
  TsbxSignatureValidities GetValidationResult() const { return TsbxSignatureValidities(FObj->GetValidationResult()); }
};

class TsbxTimestampInfoList : public TsbxList<TsbxTimestampInfoList, TsbxTimestampInfo, CTimestampInfoCollection> {
public:
  using TsbxList::TsbxList;
  const char* ClassName() const noexcept override { return "TsbxTimestampInfoList"; }
};

}  // namespace ovik
