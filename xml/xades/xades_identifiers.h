#pragma once
// Object identifiers, encapsulated ASN.1 data and digests with their
// algorithm: the small types many XAdES properties embed.
#include <string>
#include <vector>

#include "rtl/bytes.h"
#include "xml/xades/xades_element.h"

namespace ovik {

class TElXMLObjectIdentifier : public TElXMLAdESElement {
public:
  explicit TElXMLObjectIdentifier(TSBXAdESVersion version, const std::string& elementName = "ObjectIdentifier");

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  void Assign(const TElXMLAdESElement& source) override;
  // The qualifier alone does not count.
  bool IsEmpty() const override;

  const std::string& GetIdentifier() const noexcept { return FIdentifier; }
  void SetIdentifier(const std::string& v) { FIdentifier = v; }
  TSBXAdESQualifierType GetQualifier() const noexcept { return FQualifier; }
  void SetQualifier(TSBXAdESQualifierType v) noexcept { FQualifier = v; }
  const std::string& GetDescription() const noexcept { return FDescription; }
  void SetDescription(const std::string& v) { FDescription = v; }
  std::vector<std::string>& GetDocumentationReferences() noexcept { return FDocumentationReferences; }
  const std::vector<std::string>& GetDocumentationReferences() const noexcept { return FDocumentationReferences; }

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  std::string FIdentifier;
  TSBXAdESQualifierType FQualifier = xqtNone;
  std::string FDescription;
  std::vector<std::string> FDocumentationReferences;
};

// Encoding values of encapsulated data: DER, CER, BER, PER, XER.
enum : uint8_t { xpeDER, xpeCER, xpeBER, xpePER, xpeXER };

class TElXMLEncapsulatedPKIData : public TElXMLAdESElement {
public:
  explicit TElXMLEncapsulatedPKIData(TSBXAdESVersion version, const std::string& elementName = "EncapsulatedPKIData");

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  void Assign(const TElXMLAdESElement& source) override;
  bool IsEmpty() const override { return FId.empty() && FData.empty(); }

  const ByteArray& GetData() const noexcept { return FData; }
  void SetData(ByteSpan data) {
    FData.assign(data.begin(), data.end());
    FDamage.clear();
  }
  uint8_t GetEncoding() const noexcept { return FEncoding; }
  // 1.1.1 elements have no encoding: 726278.
  void SetEncoding(uint8_t encoding);
  const std::string& GetId() const noexcept { return FId; }
  void SetId(const std::string& v) { FId = v; }
  // Why the loaded text did not decode as Base64 (the data is then empty);
  // empty when it did.
  const std::string& GetDamage() const noexcept { return FDamage; }

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  std::string FId;
  ByteArray FData;
  uint8_t FEncoding = xpeDER;
  std::string FDamage;
};

class TElXMLEncapsulatedPKIDataList : public TElXMLAdESList<TElXMLEncapsulatedPKIData> {
public:
  using TElXMLAdESList<TElXMLEncapsulatedPKIData>::Assign;
  // Copies made for the version, each keeping its source's element name.
  void Assign(const TElXMLEncapsulatedPKIDataList& source, TSBXAdESVersion version);
};

class TElXMLDigestAlgAndValue : public TElXMLAdESElement {
public:
  explicit TElXMLDigestAlgAndValue(TSBXAdESVersion version, const std::string& elementName = "DigestAlgAndValue");

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  void Assign(const TElXMLAdESElement& source) override;
  bool IsEmpty() const override { return FDigestMethod.empty() && FDigestValue.empty(); }

  const ByteArray& GetDigestValue() const noexcept { return FDigestValue; }
  void SetDigestValue(ByteSpan v) { FDigestValue.assign(v.begin(), v.end()); }
  // MD5 still verifies, but a verifier names it.
  bool IsWeakDigest() const;
  const std::string& GetDigestMethod() const noexcept { return FDigestMethod; }
  void SetDigestMethod(const std::string& v) { FDigestMethod = v; }

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  // DigestMethod and DigestValue: XAdES children in 1.1.1, XML-DSig ones
  // later; each given once (TheOnlyOne).
  TElXMLDOMElement* FindDigestChild(TElXMLDOMElement* element, const std::string& name) const;
  std::string DigestNamespace() const;
  std::string FDigestMethod;
  ByteArray FDigestValue;
};

}  // namespace ovik
