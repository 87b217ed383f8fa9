#pragma once
// The elliptic-curve key value: ECKeyValue (XML-DSig 1.1, Base64 integers)
// and the older ECDSAKeyValue (decimal or hexadecimal attribute values),
// with a named curve or an explicit prime or binary domain.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xml/dsig/xml_keyinfo_data.h"

namespace ovik {

class TElECKeyMaterial;

extern const char* const SXMLDSig11Namespace;
extern const char* const SXMLSchemaInstanceNamespace;

constexpr int32_t SXMLUnsupportedECFieldTypeCode = 725764;
constexpr int32_t SXMLUnsupportedPrimeNumberTypeCode = 725766;
// The widest explicit field a document may give (the widest standard curve has 571 bits).
constexpr int32_t XMLECMaxFieldBits = 1024;
constexpr int32_t XMLECMaxNumberTextLength = 1024;

class TElXMLKeyInfoECData : public TElXMLKeyInfoAsymmetricData {
public:
  explicit TElXMLKeyInfoECData(bool ownsObjects);
  TElXMLKeyInfoECData(bool ownsObjects, TElCustomCryptoProviderManager* manager, TElCustomCryptoProvider* provider);
  ~TElXMLKeyInfoECData() override;

  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXML(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  // The value of a field-element child of the older form; empty when absent.
  ByteArray ReadFieldElement(TElXMLDOMElement* parent, const std::string& localName);
  void WriteFieldElement(TElXMLDOMElement* parent, const std::string& localName, ByteSpan value);

  TElECKeyMaterial* GetKeyMaterial() const noexcept { return FKeyMaterial.get(); }
  const std::string& GetECDSAPrefix() const noexcept { return FECDSAPrefix; }
  void SetECDSAPrefix(const std::string& v) { FECDSAPrefix = v; }
  const std::string& GetDSig11Prefix() const noexcept { return FDSig11Prefix; }
  void SetDSig11Prefix(const std::string& v) { FDSig11Prefix = v; }
  bool GetUseECKeyValue() const noexcept { return FUseECKeyValue; }
  void SetUseECKeyValue(bool v) noexcept { FUseECKeyValue = v; }
  uint8_t GetFieldElementType() const noexcept { return FFieldElementType; }
  void SetFieldElementType(uint8_t v) noexcept { FFieldElementType = v; }
  bool GetIncludeDomainParameters() const noexcept { return FIncludeDomainParameters; }
  void SetIncludeDomainParameters(bool v) noexcept { FIncludeDomainParameters = v; }
  bool GetExplicitDomain() const noexcept { return FExplicitDomain; }
  void SetExplicitDomain(bool v) noexcept { FExplicitDomain = v; }

private:
  void CheckExplicitField();
  void LoadECKeyValue(TElXMLDOMElement* kv);
  void LoadECDSAKeyValue(TElXMLDOMElement* kv);
  void SaveECKeyValue(TElXMLDOMElement* kv, TElXMLCustomFormatter* f);
  void SaveECDSAKeyValue(TElXMLDOMElement* kv, TElXMLCustomFormatter* f);
  TElXMLDOMElement* NewElement(const char* ns, const std::string& prefix, const std::string& name);

  std::unique_ptr<TElECKeyMaterial> FKeyMaterial;
  TElXMLDOMDocument* FDocument = nullptr;  // while saving
  TElXMLCustomFormatter* FFormatter = nullptr;
  std::vector<TElXMLDOMNode*> FCreated;  // while saving
  std::string FECDSAPrefix = "ecdsa";
  std::string FDSig11Prefix = "dsig11";
  bool FUseECKeyValue = true;
  uint8_t FFieldElementType = 0;
  bool FIncludeDomainParameters = true;
  bool FExplicitDomain = false;
};

}  // namespace ovik
