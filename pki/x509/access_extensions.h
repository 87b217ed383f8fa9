#pragma once
// CRL distribution points and authority information access.
#include <cstdint>
#include <memory>
#include <vector>

#include "names/general_names.h"
#include "pki/x509/custom_extension.h"

namespace ovik {

enum TSBCRLReasonFlag : uint8_t {
  rfUnspecified,
  rfKeyCompromise,
  rfCACompromise,
  rfAffiliationChanged,
  rfSuperseded,
  rfCessationOfOperation,
  rfCertificateHold,
  rfObsolete1,
  rfRemoveFromCRL,
  rfPrivilegeWithdrawn,
  rfAACompromise
};
using TSBCRLReasonFlags = uint16_t;  // bit n for TSBCRLReasonFlag n
constexpr TSBCRLReasonFlags DefaultReasonFlags = 0x077F;

// ReasonFlags BIT STRING bits (bit 0 first) to and from the flag set.
uint32_t ReasonFlagsToBits(TSBCRLReasonFlags Flags);
TSBCRLReasonFlags ReasonFlagsFromBits(uint32_t Bits);

enum TSBDistributionPointPart : uint8_t { partName, partCRLIssuer, partReasons };
using TSBDistributionPointParts = uint8_t;  // bit n for TSBDistributionPointPart n
constexpr TSBDistributionPointParts AllDistributionPointParts = 0x07;

class TElDistributionPoint {
public:
  TElDistributionPoint();

  // ReasonFlags to and from the ReasonFlags BIT STRING bits (bit 0 first).
  uint32_t GetReasonBits() const;
  void SetReasonBits(uint32_t Bits);

  std::unique_ptr<TElGeneralNames> DistributionPoint;
  std::unique_ptr<TElGeneralNames> CRLIssuer;
  TSBCRLReasonFlags ReasonFlags = DefaultReasonFlags;
  // Reading leaves partReasons out when the point has no reasons, so the
  // point is written back as it came (no reasons: every reason).
  TSBDistributionPointParts IncludedParts = AllDistributionPointParts;
};

class TElCRLDistributionPointsExtension : public TElCustomExtension {
public:
  void Clear() override { FPoints.clear(); }
  ByteArray GetOID() const override;
  void SetOID(ByteSpan) override {}
  void SetValue(ByteSpan Value) override;

  int32_t GetCount() const noexcept { return int32_t(FPoints.size()); }
  TElDistributionPoint* GetDistributionPoint(int32_t Index) const;
  void SetCount(int32_t Count);

private:
  std::vector<std::unique_ptr<TElDistributionPoint>> FPoints;
};

class TElAccessDescription {
public:
  TElAccessDescription() : AccessLocation(std::make_unique<TElGeneralName>()) {}
  void SetAccessMethod(ByteSpan OID) { AccessMethod = ToByteArray(OID); }

  ByteArray AccessMethod;
  std::unique_ptr<TElGeneralName> AccessLocation;
};

class TElAuthorityInformationAccessExtension : public TElCustomExtension {
public:
  void Clear() override { FDescriptions.clear(); }
  ByteArray GetOID() const override;
  void SetOID(ByteSpan) override {}
  void SetValue(ByteSpan Value) override;

  int32_t GetCount() const noexcept { return int32_t(FDescriptions.size()); }
  TElAccessDescription* GetAccessDescription(int32_t Index) const;
  void SetCount(int32_t Count);

private:
  std::vector<std::unique_ptr<TElAccessDescription>> FDescriptions;
};

}  // namespace ovik
