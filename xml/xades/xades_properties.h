#pragma once
// Counter signatures, data-object formats, commitment type indications and
// the version 1 signature production place with its text form.
#include <memory>
#include <string>
#include <vector>

#include "xml/dsig/xml_descriptor_map.h"
#include "xml/xades/xades_identifiers.h"

namespace ovik {

class TElXMLCounterSignature : public TElXMLAdESElement {
public:
  explicit TElXMLCounterSignature(TSBXAdESVersion version);
  ~TElXMLCounterSignature() override;

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  void Assign(const TElXMLAdESElement& source) override { RaiseXAdESNotImplemented(); }
  bool IsEmpty() const override { return FSignature == nullptr; }

  // A loaded counter signature points into the loaded document.
  TElXMLDOMElement* GetSignature() const noexcept { return FSignature; }
  void SetSignature(TElXMLDOMElement* signature, bool owns);
  bool GetOwnsSignature() const noexcept { return FOwnsSignature; }

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  void ReleaseSignature();
  TElXMLDOMElement* FSignature = nullptr;
  bool FOwnsSignature = false;
};

using TElXMLCounterSignatureList = TElXMLAdESList<TElXMLCounterSignature>;

class TElXMLDataObjectFormat : public TElXMLAdESElement {
public:
  explicit TElXMLDataObjectFormat(TSBXAdESVersion version);
  ~TElXMLDataObjectFormat() override;

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  void Assign(const TElXMLAdESElement& source) override;
  bool IsEmpty() const override;

  const std::string& GetObjectReference() const noexcept { return FObjectReference; }
  void SetObjectReference(const std::string& v) { FObjectReference = v; }
  const std::string& GetDescription() const noexcept { return FDescription; }
  void SetDescription(const std::string& v) { FDescription = v; }
  const std::string& GetMimeType() const noexcept { return FMimeType; }
  void SetMimeType(const std::string& v) { FMimeType = v; }
  const std::string& GetEncoding() const noexcept { return FEncoding; }
  void SetEncoding(const std::string& v) { FEncoding = v; }
  // Made on first use.
  TElXMLObjectIdentifier* GetObjectIdentifier();
  bool HasObjectIdentifier() const noexcept { return bool(FObjectIdentifier); }

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  std::string FObjectReference, FDescription, FMimeType, FEncoding;
  std::unique_ptr<TElXMLObjectIdentifier> FObjectIdentifier;
};

using TElXMLDataObjectFormatList = TElXMLAdESList<TElXMLDataObjectFormat>;

class TElXMLCommitmentTypeQualifier : public TElXMLAnyType {
public:
  explicit TElXMLCommitmentTypeQualifier(TSBXAdESVersion version) : TElXMLAnyType(version, "CommitmentTypeQualifier") {}
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override {
    return std::make_unique<TElXMLCommitmentTypeQualifier>(version);
  }
};

class TElXMLCommitmentTypeIndication : public TElXMLAdESElement {
public:
  explicit TElXMLCommitmentTypeIndication(TSBXAdESVersion version);
  ~TElXMLCommitmentTypeIndication() override;

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  void Assign(const TElXMLAdESElement& source) override;
  bool IsEmpty() const override;

  TElXMLObjectIdentifier* GetCommitmentTypeId() const noexcept { return FCommitmentTypeId.get(); }
  bool GetAllSignedDataObjects() const noexcept { return FAllSignedDataObjects; }
  void SetAllSignedDataObjects(bool v) noexcept { FAllSignedDataObjects = v; }
  std::vector<std::string>& GetObjectReferences() noexcept { return FObjectReferences; }
  TElXMLAnyTypeList& GetCommitmentTypeQualifiers() noexcept { return FCommitmentTypeQualifiers; }

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  std::unique_ptr<TElXMLObjectIdentifier> FCommitmentTypeId;
  bool FAllSignedDataObjects = false;
  std::vector<std::string> FObjectReferences;
  TElXMLAnyTypeList FCommitmentTypeQualifiers;
};

using TElXMLCommitmentTypeIndicationList = TElXMLAdESList<TElXMLCommitmentTypeIndication>;

// The attribute type under which the production places' text carries the
// city (not the X.520 locality).
ByteArray GetXAdESCityAttributeType();

// Names the production places' text uses: C and COUNTRY, POSTALCODE, ST and
// STATE, CITY, STREET.
std::unique_ptr<TElXMLDescriptorMap> CreateProductionPlaceDescriptorMap();

// The fields of a production place in their text form: street, city,
// state or province, postal code, country; a nil field is not used.
struct TElXMLProductionPlaceFields {
  std::string* Street;
  std::string* City;
  std::string* StateOrProvince;
  std::string* PostalCode;
  std::string* CountryName;
};
// Sets the fields the text names; a non-empty text that names nothing
// raises "Wrong RDN value format".
void ProductionPlaceFromText(const std::string& text, const TElXMLProductionPlaceFields& fields);
// One attribute per non-empty field, in this order.
std::string ProductionPlaceToText(const std::string& street, const std::string& city, const std::string& state,
                                  const std::string& postalCode, const std::string& country);

class TElXMLSignatureProductionPlace : public TElXMLAdESElement {
public:
  explicit TElXMLSignatureProductionPlace(TSBXAdESVersion version,
                                          const std::string& elementName = "SignatureProductionPlace");

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  void Assign(const TElXMLAdESElement& source) override;
  bool IsEmpty() const override;

  // Fields the text does not name keep their values; a non-empty text that
  // names nothing raises "Wrong RDN value format" and changes nothing.
  virtual void SetFromText(const std::string& text);
  virtual std::string GetAsText() const;

  const std::string& GetCity() const noexcept { return FCity; }
  void SetCity(const std::string& v) { FCity = v; }
  const std::string& GetStateOrProvince() const noexcept { return FStateOrProvince; }
  void SetStateOrProvince(const std::string& v) { FStateOrProvince = v; }
  const std::string& GetPostalCode() const noexcept { return FPostalCode; }
  void SetPostalCode(const std::string& v) { FPostalCode = v; }
  const std::string& GetCountryName() const noexcept { return FCountryName; }
  void SetCountryName(const std::string& v) { FCountryName = v; }

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

  std::string FCity, FStateOrProvince, FPostalCode, FCountryName;
};

}  // namespace ovik
