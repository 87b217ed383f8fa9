#pragma once
// complete-revocation-references: per chain certificate, references (hash
// and identifying data) to the CRLs and OCSP responses that validated it.
#include <cstdint>
#include <memory>
#include <vector>

#include "pki/cms/cades/cms_attribute_base.h"
#include "names/rdn.h"
#include "rtl/datetime.h"

namespace ovik {

class TElAbstractCRL;
class TElCustomCRLStorage;
class TElOCSPResponderID;

// CrlIdentifier.
class TElCMSCRLIdentifier {
public:
  void Clear();
  ByteArray SaveToTag() const;
  void LoadFromTag(const keyfile::DERElement& Tag);

  TElRelativeDistinguishedName& GetIssuer() noexcept { return FIssuer; }
  const TElRelativeDistinguishedName& GetIssuer() const noexcept { return FIssuer; }
  TDateTime GetIssuedTime() const noexcept { return FIssuedTime; }
  void SetIssuedTime(TDateTime Value) noexcept { FIssuedTime = Value; }
  // Negative: absent.
  int32_t GetCRLNumber() const noexcept { return FCRLNumber; }
  void SetCRLNumber(int32_t Value) noexcept { FCRLNumber = Value; }

private:
  TElRelativeDistinguishedName FIssuer;
  TDateTime FIssuedTime = 0;
  int32_t FCRLNumber = -1;
};

// CrlValidatedID.
class TElCMSCRLValidatedID {
public:
  TElCMSCRLValidatedID();
  // The hash covers the CRL's DER as stored.
  void SetFromCRL(const TElAbstractCRL& CRL, int32_t HashAlgorithm);
  ByteArray SaveToTag() const;
  void LoadFromTag(const keyfile::DERElement& Tag);

  TElCMSHash& GetHash() noexcept { return FHash; }
  TElCMSCRLIdentifier& GetIdentifier() noexcept { return FIdentifier; }

private:
  TElCMSHash FHash;
  TElCMSCRLIdentifier FIdentifier;
};

// OcspIdentifier.
class TElCMSOCSPIdentifier {
public:
  TElCMSOCSPIdentifier();
  ~TElCMSOCSPIdentifier();
  void Clear();
  ByteArray SaveToTag() const;
  void LoadFromTag(const keyfile::DERElement& Tag);

  TElOCSPResponderID& GetResponderID() noexcept { return *FResponderID; }
  TDateTime GetProducedAt() const noexcept { return FProducedAt; }
  void SetProducedAt(TDateTime Value) noexcept { FProducedAt = Value; }

private:
  std::unique_ptr<TElOCSPResponderID> FResponderID;
  TDateTime FProducedAt = 0;
};

// OcspResponsesID.
class TElCMSOCSPResponsesID {
public:
  void Clear();
  // The hash covers the response's encoding as it was loaded.
  void SetFromOCSPResponse(const TElOCSPResponse& Response, int32_t HashAlgorithm);
  ByteArray SaveToTag() const;
  void LoadFromTag(const keyfile::DERElement& Tag);

  TElCMSOCSPIdentifier& GetIdentifier() noexcept { return FIdentifier; }
  TElCMSHash& GetHash() noexcept { return FHash; }

private:
  TElCMSOCSPIdentifier FIdentifier;
  TElCMSHash FHash;
};

// One CrlOcspRef. Changes made here reach the encoding only when the owning
// attribute is marked modified.
class TElCMSRevocationRef {
public:
  int32_t AddCRLRef();
  int32_t AddOCSPRef();
  void RemoveCRLRef(int32_t Index);
  void RemoveOCSPRef(int32_t Index);
  void ClearCRLRefs() { FCRLRefs.clear(); }
  void ClearOCSPRefs() { FOCSPRefs.clear(); }
  TElCMSCRLValidatedID* GetCRLRef(int32_t Index) const;
  TElCMSOCSPResponsesID* GetOCSPRef(int32_t Index) const;
  int32_t GetCRLRefCount() const noexcept { return int32_t(FCRLRefs.size()); }
  int32_t GetOCSPRefCount() const noexcept { return int32_t(FOCSPRefs.size()); }

  // One CRL reference per CRL of the storage, then one OCSP reference per response.
  void AddRevocationData(TElCustomCRLStorage* CRLs, const std::vector<const TElOCSPResponse*>& Responses,
                         int32_t HashAlgorithm);
  void LoadFromTag(const keyfile::DERElement& Tag);
  // PreferredRefKind 1 leaves out OCSP references when there are CRL ones, 2 the reverse.
  ByteArray SaveToTag(bool IncludeEmptyLists, uint8_t PreferredRefKind) const;

  const ByteArray& GetOtherRevRefType() const noexcept { return FOtherRevRefType; }
  void SetOtherRevRefType(ByteSpan Value) { FOtherRevRefType.assign(Value.begin(), Value.end()); }
  const ByteArray& GetOtherRevRefs() const noexcept { return FOtherRevRefs; }
  void SetOtherRevRefs(ByteSpan Value) { FOtherRevRefs.assign(Value.begin(), Value.end()); }

private:
  std::vector<std::unique_ptr<TElCMSCRLValidatedID>> FCRLRefs;
  std::vector<std::unique_ptr<TElCMSOCSPResponsesID>> FOCSPRefs;
  ByteArray FOtherRevRefType;
  ByteArray FOtherRevRefs;
};

class TElCMSRevocationRefs : public TElCMSProperty {
public:
  ByteArray GetOID() const override;
  ByteArray GetValue() override { return EncodedValue(); }
  void SetValue(ByteSpan Value) override;

  int32_t AddRevocationRef();
  void ClearRevocationRefs();
  TElCMSRevocationRef* GetRevocationRef(int32_t Index) const;
  int32_t GetRevocationRefCount() const noexcept { return int32_t(FRefs.size()); }
  bool GetIncludeEmptyLists() const noexcept { return FIncludeEmptyLists; }
  void SetIncludeEmptyLists(bool Value) noexcept { FIncludeEmptyLists = Value; }
  uint8_t GetPreferredRefKind() const noexcept { return FPreferredRefKind; }
  void SetPreferredRefKind(uint8_t Value) noexcept { FPreferredRefKind = Value; }

protected:
  ByteArray Encode() override;
  void Parse(ByteSpan Value) override;

private:
  std::vector<std::unique_ptr<TElCMSRevocationRef>> FRefs;
  bool FIncludeEmptyLists = false;
  uint8_t FPreferredRefKind = 0;
};

}  // namespace ovik
