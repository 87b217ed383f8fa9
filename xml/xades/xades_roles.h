#pragma once
// Who signs and where: signer roles (claimed, certified by attribute
// certificate, signed assertions) and the production place with a street.
#include <memory>
#include <string>

#include "xml/xades/xades_properties.h"
#include "xml/xades/xades_values.h"

namespace ovik {

// The production place with a street: the fields of the first one and
// StreetAddress, in the order of this element.
class TElXMLSignatureProductionPlaceV2 : public TElXMLSignatureProductionPlace {
public:
  explicit TElXMLSignatureProductionPlaceV2(TSBXAdESVersion version);

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  void Assign(const TElXMLAdESElement& source) override;
  bool IsEmpty() const override;
  void SetFromText(const std::string& text) override;
  std::string GetAsText() const override;

  const std::string& GetStreetAddress() const noexcept { return FStreetAddress; }
  void SetStreetAddress(const std::string& v) { FStreetAddress = v; }

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  std::string FStreetAddress;
};

class TElXMLClaimedRole : public TElXMLAnyType {
public:
  explicit TElXMLClaimedRole(TSBXAdESVersion version) : TElXMLAnyType(version, "ClaimedRole") {}
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override {
    return std::make_unique<TElXMLClaimedRole>(version);
  }
};

class TElXMLSignedAssertion : public TElXMLAnyType {
public:
  explicit TElXMLSignedAssertion(TSBXAdESVersion version) : TElXMLAnyType(version, "SignedAssertion") {}
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override {
    return std::make_unique<TElXMLSignedAssertion>(version);
  }
};

class TElXMLCertifiedRole : public TElXMLEncapsulatedPKIData {
public:
  explicit TElXMLCertifiedRole(TSBXAdESVersion version) : TElXMLEncapsulatedPKIData(version, "CertifiedRole") {}
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override {
    return std::make_unique<TElXMLCertifiedRole>(version);
  }
};

class TElXMLCertifiedRoleV2 : public TElXMLEncapsulatedPKIData {
public:
  explicit TElXMLCertifiedRoleV2(TSBXAdESVersion version);
  ~TElXMLCertifiedRoleV2() override;

  void Clear() override;
  // The V2 element holds its certificate in a child, so its own text is
  // not read when it has child elements.
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  void Assign(const TElXMLAdESElement& source) override;
  bool IsEmpty() const override;

  // Made on first use.
  TElXMLEncapsulatedPKIData* GetX509AttributeCertificate();
  TElXMLAnyType* GetOtherAttributeCertificate();
  bool HasX509AttributeCertificate() const noexcept { return bool(FX509AttributeCertificate); }
  bool HasOtherAttributeCertificate() const noexcept { return bool(FOtherAttributeCertificate); }

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  std::unique_ptr<TElXMLEncapsulatedPKIData> FX509AttributeCertificate;
  std::unique_ptr<TElXMLAnyType> FOtherAttributeCertificate;
};

class TElXMLClaimedRolesList : public TElXMLAnyTypeList {
public:
  // A role whose content is the text.
  int32_t AddClaimedRole(TSBXAdESVersion version, TElXMLDOMDocument* document, const std::string& text);
};

using TElXMLSignedAssertionsList = TElXMLAnyTypeList;

class TElXMLCertifiedRolesList : public TElXMLEncapsulatedX509Certificates {
public:
  std::unique_ptr<TElXMLEncapsulatedPKIData> CreateItem(TSBXAdESVersion version) const override {
    return std::make_unique<TElXMLCertifiedRole>(version);
  }
};

class TElXMLCertifiedRolesListV2 : public TElXMLAdESList<TElXMLCertifiedRoleV2> {
public:
  using TElXMLAdESList<TElXMLCertifiedRoleV2>::Assign;
  void Assign(const TElXMLCertifiedRolesListV2& source, TSBXAdESVersion version);
};

class TElXMLSignerRole : public TElXMLAdESElement {
public:
  explicit TElXMLSignerRole(TSBXAdESVersion version);
  ~TElXMLSignerRole() override;

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  void Assign(const TElXMLAdESElement& source) override;
  bool IsEmpty() const override { return FClaimedRoles.GetCount() == 0 && FCertifiedRoles.GetCount() == 0; }

  TElXMLClaimedRolesList& GetClaimedRoles() noexcept { return FClaimedRoles; }
  TElXMLCertifiedRolesList& GetCertifiedRoles() noexcept { return FCertifiedRoles; }

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  TElXMLClaimedRolesList FClaimedRoles;
  TElXMLCertifiedRolesList FCertifiedRoles;
};

class TElXMLSignerRoleV2 : public TElXMLAdESElement {
public:
  explicit TElXMLSignerRoleV2(TSBXAdESVersion version);
  ~TElXMLSignerRoleV2() override;

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  void Assign(const TElXMLAdESElement& source) override;
  bool IsEmpty() const override {
    return FClaimedRoles.GetCount() == 0 && FCertifiedRolesV2.GetCount() == 0 && FSignedAssertions.GetCount() == 0;
  }

  TElXMLClaimedRolesList& GetClaimedRoles() noexcept { return FClaimedRoles; }
  TElXMLCertifiedRolesListV2& GetCertifiedRolesV2() noexcept { return FCertifiedRolesV2; }
  TElXMLSignedAssertionsList& GetSignedAssertions() noexcept { return FSignedAssertions; }

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  TElXMLClaimedRolesList FClaimedRoles;
  TElXMLCertifiedRolesListV2 FCertifiedRolesV2;
  TElXMLSignedAssertionsList FSignedAssertions;
};

}  // namespace ovik
