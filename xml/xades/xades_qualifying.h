#pragma once
// The QualifyingProperties of a signature: signed and unsigned containers,
// the slots of the unsigned signature properties with the form they add up
// to, and the reference to properties kept elsewhere.
//
// A container loaded from a document keeps a copy of the element it was
// loaded from and writes that copy back, adding only the properties made
// since: a signature's properties keep their bytes, their order and the
// elements this model does not know.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "xml/dsig/xml_transform.h"
#include "xml/dsig/xml_xades_hooks.h"
#include "xml/xades/xades_policy.h"
#include "xml/xades/xades_properties.h"
#include "xml/xades/xades_refs.h"
#include "xml/xades/xades_roles.h"
#include "xml/xades/xades_timestamps.h"
#include "xml/xades/xades_values.h"

namespace ovik {

// The time-stamp list class of the version.
std::unique_ptr<TElXMLCustomTimestampList> CreateXAdESTimestampList(TSBXAdESVersion version);

// What a load left out of the model: each part named with its reason, and
// the elements left out whole.
class TElXMLLeftOutParts {
public:
  void Clear();
  // A part left out for the reason given; element, when given, is left out whole.
  void Add(const std::string& reason, const TElXMLDOMElement* element = nullptr);
  // An element the model does not read.
  void AddNotRead(const TElXMLDOMElement* element);
  void Append(const TElXMLLeftOutParts& other);
  const std::vector<std::string>& GetReasons() const noexcept { return FReasons; }
  bool Holds(const TElXMLDOMElement* element) const { return FElements.count(element) > 0; }

private:
  std::vector<std::string> FReasons;
  std::set<const TElXMLDOMElement*> FElements;
};

class TElXMLSignedSignatureProperties : public TElXMLAdESIdElement {
public:
  explicit TElXMLSignedSignatureProperties(TSBXAdESVersion version);
  ~TElXMLSignedSignatureProperties() override;

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  bool IsEmpty() const override;

  void SetID(const std::string& v) { SetId(v); }
  TElXMLSignaturePolicyIdentifier* GetSignaturePolicyIdentifier() const noexcept { return FPolicy.get(); }
  TElXMLCertIDList& GetSigningCertificate() noexcept { return FSigningCertificate; }
  TElXMLCertIDListV2* GetSigningCertificateV2() const noexcept { return FSigningCertificateV2.get(); }
  // Why an entry of SigningCertificate or SigningCertificateV2 could not be
  // read, naming the first such entry; empty when every one could.
  std::string GetSigningCertificateDamage();
  // Why a property could not be read (the first one, by name), or the
  // damage of the signing certificate entries; empty when all read.
  std::string GetDamage();
  // The elements the last load did not read: an unknown or foreign one, or
  // a second copy of a property. The signature is judged without them.
  const TElXMLLeftOutParts& GetLeftOut() const noexcept { return FLeftOut; }
  const std::string& GetSigningTimeText() const noexcept { return FSigningTime; }
  void SetSigningTimeText(const std::string& v) { FSigningTime = v; }
  // The zero date-time when there is no signing time.
  TDateTime GetSigningTime() const;
  // The caller passes UTC.
  void SetSigningTime(TDateTime v);
  // Made on first use.
  TElXMLSignerRole* GetSignerRole();
  TElXMLSignerRoleV2* GetSignerRoleV2();
  TElXMLSignatureProductionPlace* GetSignatureProductionPlace();
  TElXMLSignatureProductionPlaceV2* GetSignatureProductionPlaceV2();
  bool HasSignerRole() const noexcept { return bool(FSignerRole); }
  bool HasSignerRoleV2() const noexcept { return bool(FSignerRoleV2); }
  bool HasSignatureProductionPlace() const noexcept { return bool(FProductionPlace); }
  bool HasSignatureProductionPlaceV2() const noexcept { return bool(FProductionPlaceV2); }

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  std::unique_ptr<TElXMLSignaturePolicyIdentifier> FPolicy;
  TElXMLCertIDList FSigningCertificate;
  std::unique_ptr<TElXMLCertIDListV2> FSigningCertificateV2;
  std::string FSigningTime;
  std::unique_ptr<TElXMLSignerRole> FSignerRole;
  std::unique_ptr<TElXMLSignerRoleV2> FSignerRoleV2;
  std::unique_ptr<TElXMLSignatureProductionPlace> FProductionPlace;
  std::unique_ptr<TElXMLSignatureProductionPlaceV2> FProductionPlaceV2;
  std::string FDamage;
  TElXMLLeftOutParts FLeftOut;
};

class TElXMLSignedDataObjectProperties : public TElXMLAdESIdElement {
public:
  explicit TElXMLSignedDataObjectProperties(TSBXAdESVersion version);
  ~TElXMLSignedDataObjectProperties() override;

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  bool IsEmpty() const override;

  void SetID(const std::string& v) { SetId(v); }
  TElXMLCommitmentTypeIndicationList& GetCommitmentTypeIndications() noexcept { return FCommitmentTypeIndications; }
  TElXMLDataObjectFormatList& GetDataObjectFormats() noexcept { return FDataObjectFormats; }
  TElXMLCustomTimestampList& GetAllDataObjectsTimeStamps() noexcept { return *FAllDataObjectsTimeStamps; }
  TElXMLCustomTimestampList& GetIndividualDataObjectsTimeStamps() noexcept {
    return *FIndividualDataObjectsTimeStamps;
  }
  // Why a property could not be read (the first one); empty when all read.
  const std::string& GetDamage() const noexcept { return FDamage; }

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  TElXMLCommitmentTypeIndicationList FCommitmentTypeIndications;
  TElXMLDataObjectFormatList FDataObjectFormats;
  std::unique_ptr<TElXMLCustomTimestampList> FAllDataObjectsTimeStamps;
  std::unique_ptr<TElXMLCustomTimestampList> FIndividualDataObjectsTimeStamps;
  std::string FDamage;
};

// Keeps the element it was loaded from (see the top of this file).
class TElXMLKeptElement : public TElXMLAdESIdElement {
public:
  using TElXMLAdESIdElement::TElXMLAdESIdElement;
  ~TElXMLKeptElement() override;
  void Clear() override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  bool IsLoaded() const noexcept { return FLoaded != nullptr; }
  // The element the object now stands for in a saved document.
  void SetBoundElement(TElXMLDOMElement* element) noexcept { FElement = element; }

protected:
  // Called by LoadFromXML after the load.
  void KeepLoaded(TElXMLDOMElement* element);
  // Adds to the copy of the loaded element what was made after the load.
  virtual void SaveAdditions(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {}
  // Marks what is written now as part of the kept element.
  virtual void MarkSaved() {}

private:
  std::unique_ptr<TElXMLDOMDocument> FLoadedDocument;
  TElXMLDOMElement* FLoaded = nullptr;
};

class TElXMLSignedProperties : public TElXMLKeptElement {
public:
  explicit TElXMLSignedProperties(TSBXAdESVersion version);
  ~TElXMLSignedProperties() override;

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  bool IsEmpty() const override;

  TElXMLSignedSignatureProperties* GetSignedSignatureProperties();
  TElXMLSignedDataObjectProperties* GetSignedDataObjectProperties();
  bool HasSignedSignatureProperties() const noexcept { return bool(FSignedSignatureProperties); }
  bool HasSignedDataObjectProperties() const noexcept { return bool(FSignedDataObjectProperties); }
  // Why a signed property could not be read, naming it; empty when every
  // one could. Properties that are signed but do not read leave the
  // signature not valid.
  std::string GetDamage();
  // The elements the last load did not read: one beside the two halves (a
  // second SignedSignatureProperties, an unknown element), and what the
  // signed signature properties left out.
  const TElXMLLeftOutParts& GetLeftOut() const noexcept { return FLeftOut; }

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  std::unique_ptr<TElXMLSignedSignatureProperties> FSignedSignatureProperties;
  std::unique_ptr<TElXMLSignedDataObjectProperties> FSignedDataObjectProperties;
  TElXMLLeftOutParts FLeftOut;
};

class TElXMLUnsignedDataObjectProperty : public TElXMLAnyType {
public:
  explicit TElXMLUnsignedDataObjectProperty(TSBXAdESVersion version)
      : TElXMLAnyType(version, "UnsignedDataObjectProperty") {}
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override {
    return std::make_unique<TElXMLUnsignedDataObjectProperty>(version);
  }
};

class TElXMLUnsignedSignatureProperties : public TElXMLKeptElement {
public:
  explicit TElXMLUnsignedSignatureProperties(TSBXAdESVersion version);
  ~TElXMLUnsignedSignatureProperties() override;

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  bool IsEmpty() const override;

  // The properties that did not read, and the elements that are no property
  // read here (an unknown one, one of another namespace, a second copy of
  // a single one), each named with its reason: they are not in the model,
  // and the signature is judged without them.
  const std::vector<std::string>& GetIgnored() const noexcept { return FLeftOut.GetReasons(); }
  const TElXMLLeftOutParts& GetLeftOut() const noexcept { return FLeftOut; }

  TSBXAdESForm GetXAdESForm() const noexcept { return FXAdESForm; }
  // 726280 for a form the version does not have.
  void SetXAdESForm(TSBXAdESForm form);

  TElXMLCounterSignatureList& GetCounterSignatures() noexcept { return FCounterSignatures; }
  TElXMLCustomTimestampList& GetSignatureTimeStamps() noexcept { return *FSignatureTimeStamps; }
  TElXMLCustomTimestampList& GetRefsOnlyTimeStamps() noexcept { return *FRefsOnlyTimeStamps; }
  TElXMLCustomTimestampList& GetSigAndRefsTimeStamps() noexcept { return *FSigAndRefsTimeStamps; }
  TElXMLCustomTimestampList& GetArchiveTimeStamps() noexcept { return *FArchiveTimeStamps; }
  // Nil before 1.3.2.
  TElXMLCustomTimestampList* GetRefsOnlyTimeStampsV2() const noexcept { return FRefsOnlyTimeStampsV2.get(); }
  TElXMLCustomTimestampList* GetSigAndRefsTimeStampsV2() const noexcept { return FSigAndRefsTimeStampsV2.get(); }
  TElXMLCustomTimestampList* GetArchiveTimeStampsV141() const noexcept { return FArchiveTimeStampsV141.get(); }
  TElXMLTimeStampValidationDataList* GetTimeStampValidationDataList() const noexcept {
    return FTimeStampValidationDataList.get();
  }

  // Made on first use; the attribute and V2 ones raise under versions
  // that lack them, even when they exist.
  TElXMLCompleteCertificateRefs* GetCompleteCertificateRefs();
  TElXMLCertIDListV2* GetCompleteCertificateRefsV2();
  TElXMLCompleteRevocationRefs* GetCompleteRevocationRefs();
  TElXMLCompleteCertificateRefs* GetAttributeCertificateRefs();
  TElXMLCertIDListV2* GetAttributeCertificateRefsV2();
  TElXMLCompleteRevocationRefs* GetAttributeRevocationRefs();
  TElXMLCertificateValues* GetCertificateValues();
  TElXMLRevocationValues* GetRevocationValues();
  TElXMLCertificateValues* GetAttrAuthoritiesCertValues();
  TElXMLRevocationValues* GetAttributeRevocationValues();
  bool HasCompleteCertificateRefs() const noexcept { return bool(FCompleteCertificateRefs); }
  bool HasCompleteCertificateRefsV2() const noexcept { return bool(FCompleteCertificateRefsV2); }
  bool HasAttributeCertificateRefsV2() const noexcept { return bool(FAttributeCertificateRefsV2); }
  bool HasCompleteRevocationRefs() const noexcept { return bool(FCompleteRevocationRefs); }
  bool HasCertificateValues() const noexcept { return bool(FCertificateValues); }
  bool HasRevocationValues() const noexcept { return bool(FRevocationValues); }
  // The values or references element of this local name that read but
  // holds no entry the model reads (only entries of other kinds, values
  // that do not decode, references that identify nothing, or none at all):
  // it is left out of the model and stays in the document, where values or
  // references added later are written into it. Nil when there is none.
  TElXMLDOMElement* GetValuesNotRead(const std::string& name) const;

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;
  void SaveAdditions(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;
  void MarkSaved() override;

private:
  // The properties of the form in their fixed order; with onlyNew, those
  // not in the kept element.
  void WriteProperties(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f, bool onlyNew);
  void InferForm();
  void CreateLists();
  template <class T>
  T* Lazy(std::unique_ptr<T>& slot, int32_t minVersionCode);

  TSBXAdESForm FXAdESForm = XAdES_A;
  TElXMLCounterSignatureList FCounterSignatures;
  std::unique_ptr<TElXMLCustomTimestampList> FSignatureTimeStamps;
  std::unique_ptr<TElXMLCompleteCertificateRefs> FCompleteCertificateRefs;
  std::unique_ptr<TElXMLCertIDListV2> FCompleteCertificateRefsV2;
  std::unique_ptr<TElXMLCompleteRevocationRefs> FCompleteRevocationRefs;
  std::unique_ptr<TElXMLCompleteCertificateRefs> FAttributeCertificateRefs;
  std::unique_ptr<TElXMLCertIDListV2> FAttributeCertificateRefsV2;
  std::unique_ptr<TElXMLCompleteRevocationRefs> FAttributeRevocationRefs;
  std::unique_ptr<TElXMLCustomTimestampList> FRefsOnlyTimeStamps;
  std::unique_ptr<TElXMLCustomTimestampList> FRefsOnlyTimeStampsV2;
  std::unique_ptr<TElXMLCustomTimestampList> FSigAndRefsTimeStamps;
  std::unique_ptr<TElXMLCustomTimestampList> FSigAndRefsTimeStampsV2;
  std::unique_ptr<TElXMLCertificateValues> FCertificateValues;
  std::unique_ptr<TElXMLRevocationValues> FRevocationValues;
  std::unique_ptr<TElXMLCertificateValues> FAttrAuthoritiesCertValues;
  std::unique_ptr<TElXMLRevocationValues> FAttributeRevocationValues;
  std::unique_ptr<TElXMLCustomTimestampList> FArchiveTimeStamps;
  std::unique_ptr<TElXMLCustomTimestampList> FArchiveTimeStampsV141;
  std::unique_ptr<TElXMLTimeStampValidationDataList> FTimeStampValidationDataList;
  // Objects that are in the kept element.
  // Reads a property of which there may be several into its list; false
  // for an element that is none of them.
  bool LoadListedProperty(TElXMLDOMElement* c);

  std::set<const TElXMLAdESElement*> FKept;
  TElXMLLeftOutParts FLeftOut;
  std::map<std::string, TElXMLDOMElement*> FValuesNotRead;
};

class TElXMLUnsignedProperties : public TElXMLKeptElement {
public:
  explicit TElXMLUnsignedProperties(TSBXAdESVersion version);
  ~TElXMLUnsignedProperties() override;

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  bool IsEmpty() const override;

  TElXMLUnsignedSignatureProperties* GetUnsignedSignatureProperties();
  bool HasUnsignedSignatureProperties() const noexcept { return bool(FUnsignedSignatureProperties); }
  TElXMLAnyTypeList& GetUnsignedDataObjectProperties() noexcept { return FUnsignedDataObjectProperties; }
  // The elements beside the UnsignedSignatureProperties read, or among the
  // data object properties, that the model does not read (a second or
  // misplaced UnsignedSignatureProperties, say).
  const TElXMLLeftOutParts& GetLeftOut() const noexcept { return FLeftOut; }

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;
  void SaveAdditions(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  bool WritesUnsignedSignatureProperties() const;
  std::unique_ptr<TElXMLUnsignedSignatureProperties> FUnsignedSignatureProperties;
  TElXMLAnyTypeList FUnsignedDataObjectProperties;
  TElXMLLeftOutParts FLeftOut;
};

namespace xades {

// The model the XML signature holds for its XAdES properties.
class TElXMLQualifyingProperties : public ovik::TElXMLQualifyingProperties {
public:
  explicit TElXMLQualifyingProperties(TSBXAdESVersion version);
  ~TElXMLQualifyingProperties() override;

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  std::unique_ptr<TElXMLQualifyingProperties> CreateInstance(TSBXAdESVersion version) const;
  void Assign(const TElXMLQualifyingProperties&) { RaiseXAdESNotImplemented(); }
  bool IsEmpty() const override;
  bool HasSignedProperties() const override { return FSignedProperties && !FSignedProperties->IsEmpty(); }
  std::string GetSignedPropertiesId() override { return GetSignedProperties()->GetId(); }
  void SetSignedPropertiesId(const std::string& id) override { GetSignedProperties()->SetId(id); }
  TElXMLDOMElement* GetSignedPropertiesElement() const override {
    return FSignedProperties ? FSignedProperties->GetElement() : nullptr;
  }
  // The two halves of SignedProperties, for the Ids the XML signer gives
  // them; a half that is absent or empty has none.
  bool HasSignedSignatureProperties() const override;
  std::string GetSignedSignaturePropertiesId() const override;
  void SetSignedSignaturePropertiesId(const std::string& id) override;
  bool HasSignedDataObjectProperties() const override;
  std::string GetSignedDataObjectPropertiesId() const override;
  void SetSignedDataObjectPropertiesId(const std::string& id) override;

  const std::string& GetNamespaceURI() const noexcept { return FNamespaceURI; }
  const std::string& GetId() const noexcept { return FId; }
  void SetId(const std::string& v) { FId = v; }
  const std::string& GetXAdESPrefix() const noexcept { return FXAdESPrefix; }
  void SetXAdESPrefix(const std::string& v) { FXAdESPrefix = v; }
  const std::string& GetXAdESv141Prefix() const noexcept { return FXAdESv141Prefix; }
  void SetXAdESv141Prefix(const std::string& v) { FXAdESv141Prefix = v; }
  TElXMLSignedProperties* GetSignedProperties();
  TElXMLUnsignedProperties* GetUnsignedProperties();
  bool HasUnsignedProperties() const noexcept { return bool(FUnsignedProperties); }
  // Every part the load left out, the unsigned properties' included: an
  // element beside the SignedProperties and UnsignedProperties read (a
  // second UnsignedProperties, say), and what those left out in turn.
  std::vector<std::string> GetLeftOut() const override { return FLeftOut.GetReasons(); }
  // What the SignedProperties read left out (see TElXMLSignedProperties::GetLeftOut),
  // and a second SignedProperties beside it.
  std::vector<std::string> GetSignedLeftOut() const override { return FSignedLeftOut.GetReasons(); }
  // The element is a part left out whole, signed or unsigned.
  bool IsLeftOut(const TElXMLDOMElement* element) const {
    return FLeftOut.Holds(element) || FSignedLeftOut.Holds(element);
  }

private:
  std::string FNamespaceURI;
  std::string FId;
  std::string FXAdESPrefix = "xades";
  std::string FXAdESv141Prefix = "xadesv141";
  std::unique_ptr<TElXMLSignedProperties> FSignedProperties;
  std::unique_ptr<TElXMLUnsignedProperties> FUnsignedProperties;
  std::unique_ptr<TElXMLDOMDocument> FLoadedDocument;
  TElXMLDOMElement* FLoaded = nullptr;
  TElXMLLeftOutParts FLeftOut;
  TElXMLLeftOutParts FSignedLeftOut;
};

class TElXMLQualifyingPropertiesReference : public ovik::TElXMLQualifyingPropertiesReference {
public:
  explicit TElXMLQualifyingPropertiesReference(TSBXAdESVersion version);
  ~TElXMLQualifyingPropertiesReference() override;

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  std::unique_ptr<TElXMLQualifyingPropertiesReference> CreateInstance(TSBXAdESVersion version) const;
  // 726275 for a source of another class.
  void Assign(const ovik::TElXMLQualifyingPropertiesReference& source);
  std::unique_ptr<ovik::TElXMLQualifyingPropertiesReference> Clone() const override;
  bool IsEmpty() const { return FId.empty() && FURI.empty() && FTransforms->GetCount() == 0; }
  TElXMLDOMElement* GetQualifyingPropertiesElement() const override { return FQualifyingPropertiesElement; }
  void SetQualifyingPropertiesElement(TElXMLDOMElement* v) noexcept { FQualifyingPropertiesElement = v; }

  const std::string& GetId() const noexcept { return FId; }
  void SetId(const std::string& v) { FId = v; }
  const std::string& GetURI() const noexcept { return FURI; }
  void SetURI(const std::string& v) { FURI = v; }
  const std::string& GetXAdESPrefix() const noexcept { return FXAdESPrefix; }
  void SetXAdESPrefix(const std::string& v) { FXAdESPrefix = v; }
  TElXMLTransformChain* GetTransforms() const noexcept { return FTransforms.get(); }

private:
  std::string FNamespaceURI;
  std::string FId, FURI;
  std::string FXAdESPrefix = "xades";
  std::unique_ptr<TElXMLTransformChain> FTransforms;
  TElXMLDOMElement* FQualifyingPropertiesElement = nullptr;
};

}  // namespace xades

// The version and form of what the properties read, the same for every
// reader of a signature; parts left out count for nothing. The version is
// the container's, or 1.4.1 for a 1.3.2 one whose unsigned signature
// properties hold a time-stamp or validation data of the 1.4.1 namespace.
TSBXAdESVersion ReadXAdESVersion(xades::TElXMLQualifyingProperties& properties);
// The form is the one the unsigned signature properties read infer (EPES,
// or XAdES under 1.1.1, without any), extended by a signed V2 property
// (ExtendForSignedV2), and BES where no signature policy is named.
TSBXAdESForm ReadXAdESForm(xades::TElXMLQualifyingProperties& properties);
// The extended counterpart of form when a V2 property is signed (a
// SigningCertificateV2, SignatureProductionPlaceV2 or SignerRoleV2 that
// holds something); form otherwise.
TSBXAdESForm ExtendForSignedV2(TSBXAdESForm form, xades::TElXMLQualifyingProperties& properties);

// Registers the XAdES models with the XML signature model; nested calls
// count, and the last shut-down takes them away.
void XAdESStartup();
void XAdESShutdown();

}  // namespace ovik
