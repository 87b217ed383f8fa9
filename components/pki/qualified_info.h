#pragma once
// The qualified status of a certificate from the trusted lists, the trust
// service entries it came from, and the name-based reading of those
// entries that the validator's "TSL..." and "Qualified..." keys answer.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/core/collections.h"

namespace ovik {

class TElTrustServiceStatusList;
class TElTSLTSPType;
class TElTSLTSPService;
class TElTSLServiceHistoryInstance;

class CQualifiedInfo : public CDavContainerComponentBase {
public:
  CQualifiedInfo();
  ~CQualifiedInfo() override;

  // Status 0 and no references; the settings stay.
  void Clear();

  int32_t GetStatus() const noexcept { return FStatus; }
  void SetStatus(int32_t Value) noexcept { FStatus = Value; }
  // Only the statuses that grant: a withdrawn, ceased or revoked service
  // does not make a certificate qualified.
  bool GetQualified() const noexcept;
  std::string GetProvider() { return GetQualifiedInfoConfigProp("TSLTSPName"); }
  std::string GetTradeName() { return GetQualifiedInfoConfigProp("TSLTSPTradeName"); }
  std::string GetAddress() { return GetQualifiedInfoConfigProp("TSLTSPAddress"); }
  std::string GetInformationURI() { return GetQualifiedInfoConfigProp("TSLTSPInformationURI"); }
  std::string GetServiceName() { return GetQualifiedInfoConfigProp("TSLTSPServiceName"); }
  std::string GetServiceTypeId() { return GetQualifiedInfoConfigProp("TSLTSPServiceTypeIdentifier"); }
  std::string GetNextUpdate() { return GetQualifiedInfoConfigProp("TSLNextUpdate"); }
  std::string GetXML() { return GetQualifiedInfoConfigProp("TSLXML"); }
  std::string GetValidationLog() { return GetQualifiedInfoConfigProp("TSLsValidationLog"); }
  std::string GetDownloadLog() { return GetQualifiedInfoConfigProp("TSLsRetrieveLog"); }
  std::string GetQualifiers() const { return std::string(); }
  std::string GetLanguages() const { return std::string(); }
  void SetLanguages(const std::string&) {}
  int32_t GetSource() const noexcept { return 0; }
  bool GetUseDefaultTSLs() const noexcept { return FUseDefaultTSLs; }
  void SetUseDefaultTSLs(bool Value) noexcept { FUseDefaultTSLs = Value; }
  std::string GetCustomTSLs() const;
  void SetCustomTSLs(const std::string& Value);
  const std::vector<std::string>& GetCustomTSLList() const noexcept { return FCustomTSLs; }

  std::string GetQualifiedInfoConfigProp(const std::string& PropName);
  bool HTTPClientRequired() const noexcept { return FUseDefaultTSLs || !FCustomTSLs.empty(); }
  bool CertificateValidatorRequired() const noexcept { return !FCustomTSLs.empty(); }

  // The lookup result; the references share ownership of their list.
  void SetLookupResult(std::shared_ptr<TElTrustServiceStatusList> TSL, std::shared_ptr<TElTSLTSPType> TSP,
                       std::shared_ptr<TElTSLTSPService> Service,
                       std::shared_ptr<TElTSLServiceHistoryInstance> HistoryInstance);
  TElTrustServiceStatusList* GetTSL() const noexcept { return FTSL.get(); }
  TElTSLTSPType* GetTSP() const noexcept { return FTSP.get(); }
  TElTSLTSPService* GetService() const noexcept { return FService.get(); }
  TElTSLServiceHistoryInstance* GetHistoryInstance() const noexcept { return FHistoryInstance.get(); }

private:
  bool FUseDefaultTSLs = false;
  std::vector<std::string> FCustomTSLs;
  int32_t FStatus = 0;
  std::shared_ptr<TElTrustServiceStatusList> FTSL;
  std::shared_ptr<TElTSLTSPType> FTSP;
  std::shared_ptr<TElTSLTSPService> FService;
  std::shared_ptr<TElTSLServiceHistoryInstance> FHistoryInstance;
};

class CTSLUtils {
public:
  CTSLUtils() = delete;
  static int32_t QualifiedStatusFromString(const std::string& Value);
  // Entries joined by ","; decoding trims the pieces and drops empty ones.
  static std::string EncodeCustomTSLsConfigProp(const std::vector<std::string>& List);
  static void DecodeCustomTSLsConfigProp(const std::string& Value, std::vector<std::string>* List);
  static bool IsQualifiedInfoConfigProp(const std::string& Name);
  static std::string GetQualifiedInfoConfigProp(const std::string& Name, TElTrustServiceStatusList* TSL,
                                                TElTSLTSPType* TSP, TElTSLTSPService* Service,
                                                TElTSLServiceHistoryInstance* HistoryInstance);
  // The "TSL..." name a short trusted-list property name reads, with the
  // language appended where the property has language forms; empty for
  // an unknown short name.
  static std::string TSLPropertyConfigName(const std::string& PropName, const std::string& Lang);
  // True for service types whose entries vouch for certificates (CA/QC).
  static bool IsQualifiedCAServiceType(const std::string& ServiceTypeIdentifier);
};

}  // namespace ovik
