#include "pki/x509/access_extensions.h"

#include "asn1/der_writers.h"
#include "asn1/tag_tree.h"
#include "pki/x509/extension_der.h"
#include "pki/x509/extensions.h"

namespace ovik {

using namespace x509der;

namespace {

const ByteArray kCRLDP = {0x55, 0x1D, 0x1F};
const ByteArray kAIA = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x01};

// ReasonFlags BIT STRING bit n stands for flag kReasonFlag[n].
constexpr TSBCRLReasonFlag kReasonFlag[9] = {rfUnspecified,          rfKeyCompromise,   rfCACompromise,
                                             rfAffiliationChanged,   rfSuperseded,      rfCessationOfOperation,
                                             rfCertificateHold,      rfPrivilegeWithdrawn, rfAACompromise};

}  // namespace

TElDistributionPoint::TElDistributionPoint()
    : DistributionPoint(std::make_unique<TElGeneralNames>()), CRLIssuer(std::make_unique<TElGeneralNames>()) {}

uint32_t ReasonFlagsToBits(TSBCRLReasonFlags Flags) {
  uint32_t bits = 0;
  for (int i = 0; i < 9; ++i)
    if (Flags & (1u << kReasonFlag[i])) bits |= 1u << i;
  return bits;
}

TSBCRLReasonFlags ReasonFlagsFromBits(uint32_t Bits) {
  TSBCRLReasonFlags flags = 0;
  for (int i = 0; i < 9; ++i)
    if (Bits & (1u << i)) flags |= TSBCRLReasonFlags(1u << kReasonFlag[i]);
  return flags;
}

uint32_t TElDistributionPoint::GetReasonBits() const { return ReasonFlagsToBits(ReasonFlags); }

void TElDistributionPoint::SetReasonBits(uint32_t Bits) { ReasonFlags = ReasonFlagsFromBits(Bits); }

ByteArray TElCRLDistributionPointsExtension::GetOID() const { return kCRLDP; }

TElDistributionPoint* TElCRLDistributionPointsExtension::GetDistributionPoint(int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) throw EElCertificateError("List index out of bounds");
  return FPoints[size_t(Index)].get();
}

void TElCRLDistributionPointsExtension::SetCount(int32_t Count) {
  if (Count < 0) Count = 0;
  while (GetCount() > Count) FPoints.pop_back();
  while (GetCount() < Count) FPoints.push_back(std::make_unique<TElDistributionPoint>());
}

void TElCRLDistributionPointsExtension::SetValue(ByteSpan Value) {
  TElCustomExtension::SetValue(Value);
  TElASN1ConstrainedTag tree;
  TElASN1ConstrainedTag* seq = AsConstructed(ParseOne(tree, FValue), 0x30);
  if (!seq) return RaiseIfCritical();
  for (int32_t i = 0; i < seq->GetCount(); ++i) {
    TElASN1ConstrainedTag* dp = AsConstructed(seq->GetField(i), 0x30);
    if (!dp) continue;
    auto point = std::make_unique<TElDistributionPoint>();
    int32_t p = 0;
    if (auto* name = AsConstructed(dp->GetField(p), 0xA0)) {
      if (name->GetCount() == 1) {
        if (auto* full = AsConstructed(name->GetField(0), 0xA0)) {
          point->DistributionPoint->LoadFromTag(full, false);
        } else if (AsConstructed(name->GetField(0), 0xA1)) {
          point->DistributionPoint->GetName(point->DistributionPoint->Add())->NameType = gnDirectoryName;
        }
      }
      ++p;
    }
    point->IncludedParts &= TSBDistributionPointParts(~(1u << partReasons));
    if (TElASN1CustomTag* r = dp->GetField(p); r && r->CheckType(0x81, false)) {
      point->SetReasonBits(ReadNamedBits(Content(r), 9));
      point->IncludedParts |= 1u << partReasons;
      ++p;
    }
    if (auto* issuer = AsConstructed(dp->GetField(p), 0xA2)) point->CRLIssuer->LoadFromTag(issuer, false);
    FPoints.push_back(std::move(point));
  }
}

ByteArray TElExtensionWriter::WriteDistributionPoint(TElDistributionPoint& Point) {
  ByteArray name, reasons, issuer;
  if ((Point.IncludedParts & (1u << partName)) && Point.DistributionPoint->GetCount() > 0) {
    ByteArray full = EncodeGeneralNames(*Point.DistributionPoint, 0xA0);
    if (full.size() > 2) name = WritePrimitive(0xA0, full);
  }
  if (Point.IncludedParts & (1u << partReasons))
    reasons = WritePrimitive(0x81, NamedBitsContent(Point.GetReasonBits(), 9));
  if ((Point.IncludedParts & (1u << partCRLIssuer)) && Point.CRLIssuer->GetCount() > 0) {
    issuer = EncodeGeneralNames(*Point.CRLIssuer, 0xA2);
    if (issuer.size() == 2) issuer.clear();
  }
  return WriteListSequence({name, reasons, issuer});
}

ByteArray TElExtensionWriter::WriteCRLDistributionPoints() {
  auto& e = FExtensions->CRLDistributionPoints;
  ByteArrayList items;
  for (int32_t i = 0; i < e.GetCount(); ++i) items.push_back(WriteDistributionPoint(*e.GetDistributionPoint(i)));
  return WriteExtension(kCRLDP, e.GetCritical(), WriteListSequence(items));
}

ByteArray TElAuthorityInformationAccessExtension::GetOID() const { return kAIA; }

TElAccessDescription* TElAuthorityInformationAccessExtension::GetAccessDescription(int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) throw EElCertificateError("List index out of bounds");
  return FDescriptions[size_t(Index)].get();
}

void TElAuthorityInformationAccessExtension::SetCount(int32_t Count) {
  if (Count < 0) Count = 0;
  while (GetCount() > Count) FDescriptions.pop_back();
  while (GetCount() < Count) FDescriptions.push_back(std::make_unique<TElAccessDescription>());
}

void TElAuthorityInformationAccessExtension::SetValue(ByteSpan Value) {
  TElCustomExtension::SetValue(Value);
  TElASN1ConstrainedTag tree;
  TElASN1ConstrainedTag* seq = AsConstructed(ParseOne(tree, FValue), 0x30);
  if (!seq) return RaiseIfCritical();
  for (int32_t i = 0; i < seq->GetCount(); ++i) {
    TElASN1ConstrainedTag* ad = AsConstructed(seq->GetField(i), 0x30);
    if (!ad) {
      RaiseIfCritical();
      continue;
    }
    auto d = std::make_unique<TElAccessDescription>();
    if (ad->GetCount() != 2 || !PrimitiveContent(ad->GetField(0), 0x06, d->AccessMethod)) continue;
    d->AccessLocation->LoadFromTag(ad->GetField(1));
    FDescriptions.push_back(std::move(d));
  }
}

ByteArray TElExtensionWriter::WriteAuthorityInformationAccess() {
  const auto& e = FExtensions->AuthorityInformationAccess;
  ByteArrayList items;
  for (int32_t i = 0; i < e.GetCount(); ++i) {
    TElAccessDescription* d = e.GetAccessDescription(i);
    ByteArray location = EncodeGeneralName(*d->AccessLocation);
    if (location.empty()) continue;  // a location without an encoding cannot be written
    items.push_back(WriteListSequence({WriteOID(d->AccessMethod), location}));
  }
  return WriteExtension(kAIA, e.GetCritical(), WriteListSequence(items));
}

}  // namespace ovik
