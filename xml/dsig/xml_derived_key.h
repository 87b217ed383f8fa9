/*
 * Models a DerivedKey element as a TElXMLKeyInfoDerivedKeyData that owns one polymorphic
 * derivation method. Callers fill the objects by LoadFromXML or by setters, call DeriveKey on the
 * method to get key bytes, and save the tree back to XML. The setters check nothing; limits and
 * required values are enforced when loading, saving or deriving.
 */
#pragma once
// DerivedKey of XML Encryption 1.1: a key derived from a shared secret by
// ConcatKDF or from a password by PBKDF2, with the names of the derived and
// the master key.
#include <cstdint>
#include <memory>
#include <string>

#include "xml/core/xml_nsmap.h"
#include "xml/dsig/xml_keyinfo_data.h"

namespace ovik {

class TElSymmetricKeyMaterial;

// Bounds on what a document may ask of PBKDF2: a count or length above them
// is refused at load, before any derivation runs.
constexpr int32_t XMLPBKDF2MaxIterationCount = 10000000;
// In bytes, so the largest key a document can ask for is 8192 bits. SetKeyLength does not apply
// this bound.
constexpr int32_t XMLPBKDF2MaxKeyLength = 1024;

// Common part of the derivation methods: the Algorithm URI, and the load, save and derive calls
// that are made through a base pointer.
class TElXMLKeyInfoKeyDerivationMethod : public TElXMLCustomElement {
public:
  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  // The base has no derivation and answers with an empty array; ConcatKDF also returns one for a
  // keyBits of zero or less.
  virtual ByteArray DeriveKey(ByteSpan secret, int32_t keyBits) { return {}; }

  const std::string& GetAlgorithm() const noexcept { return FAlgorithm; }
  // Changes the URI that is saved, not the computation, which the class decides. Saved under a
  // foreign URI, the element no longer loads as this class.
  void SetAlgorithm(const std::string& v) { FAlgorithm = v; }

protected:
  std::string FAlgorithm;
};

// Derives from a shared secret. The five info fields and the digest go into the key as well, so
// both parties must set them alike.
class TElXMLKeyInfoConcatKDFDerivationMethod : public TElXMLKeyInfoKeyDerivationMethod {
public:
  TElXMLKeyInfoConcatKDFDerivationMethod();
  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  ByteArray DeriveKey(ByteSpan secret, int32_t keyBits) override;

  const ByteArray& GetAlgorithmID() const noexcept { return FAlgorithmID; }
  void SetAlgorithmID(ByteSpan v) { FAlgorithmID.assign(v.begin(), v.end()); }
  const ByteArray& GetPartyUInfo() const noexcept { return FPartyUInfo; }
  void SetPartyUInfo(ByteSpan v) { FPartyUInfo.assign(v.begin(), v.end()); }
  const ByteArray& GetPartyVInfo() const noexcept { return FPartyVInfo; }
  void SetPartyVInfo(ByteSpan v) { FPartyVInfo.assign(v.begin(), v.end()); }
  const ByteArray& GetSuppPubInfo() const noexcept { return FSuppPubInfo; }
  void SetSuppPubInfo(ByteSpan v) { FSuppPubInfo.assign(v.begin(), v.end()); }
  const ByteArray& GetSuppPrivInfo() const noexcept { return FSuppPrivInfo; }
  void SetSuppPrivInfo(ByteSpan v) { FSuppPrivInfo.assign(v.begin(), v.end()); }
  const std::string& GetDigestMethod() const noexcept { return FDigestMethod; }
  void SetDigestMethod(const std::string& v) { FDigestMethod = v; }

private:
  // Plain bytes: the leading 00 octet of the XML bit strings is added on save and removed on load.
  ByteArray FAlgorithmID, FPartyUInfo, FPartyVInfo, FSuppPubInfo, FSuppPrivInfo;
  // A full algorithm URI, not a hash name.
  std::string FDigestMethod;
};

// Holds an explicit salt as decoded bytes; base64 is used only in the XML. It must be non-empty
// before saving.
class TElXMLPBKDF2Salt : public TElXMLCustomElement {
public:
  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  const ByteArray& GetSpecified() const noexcept { return FSpecified; }
  void SetSpecified(ByteSpan v) { FSpecified.assign(v.begin(), v.end()); }

private:
  ByteArray FSpecified;
};

class TElXMLPRFAlgorithmIdentifierType : public TElXMLCustomElement {
public:
  TElXMLPRFAlgorithmIdentifierType();
  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  const std::string& GetAlgorithm() const noexcept { return FAlgorithm; }
  void SetAlgorithm(const std::string& v) { FAlgorithm = v; }

private:
  // A URI. Deriving works with the HMAC forms of SHA-1, SHA-256, SHA-384 and SHA-512.
  std::string FAlgorithm;
};

// Derives from a password. Salt and PRF are members by value, so the pointers from GetSalt and
// GetPRF live as long as this object and must not be deleted.
class TElXMLKeyInfoPBKDF2DerivationMethod : public TElXMLKeyInfoKeyDerivationMethod {
public:
  TElXMLKeyInfoPBKDF2DerivationMethod();
  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  // The key is KeyLength bytes whatever keyBits asks.
  ByteArray DeriveKey(ByteSpan password, int32_t keyBits) override;

  TElXMLPBKDF2Salt* GetSalt() noexcept { return &FSalt; }
  TElXMLPRFAlgorithmIdentifierType* GetPRF() noexcept { return &FPRF; }
  int32_t GetIterationCount() const noexcept { return FIterationCount; }
  void SetIterationCount(int32_t v) noexcept { FIterationCount = v; }
  int32_t GetKeyLength() const noexcept { return FKeyLength; }
  void SetKeyLength(int32_t v) noexcept { FKeyLength = v; }

private:
  TElXMLPBKDF2Salt FSalt;
  TElXMLPRFAlgorithmIdentifierType FPRF;
  // Zero means not set yet and is refused on save; the same holds for the key length.
  int32_t FIterationCount = 0;
  // In bytes, unlike the keyBits argument of DeriveKey.
  int32_t FKeyLength = 0;
};

class TElXMLKeyInfoDerivedKeyData : public TElXMLKeyInfoData {
public:
  explicit TElXMLKeyInfoDerivedKeyData(bool ownsObjects);
  TElXMLKeyInfoDerivedKeyData(bool ownsObjects, TElCustomCryptoProviderManager* manager,
                              TElCustomCryptoProvider* provider);
  // Defined in the source file because TElSymmetricKeyMaterial is only forward declared here, and
  // unique_ptr needs the complete type to delete it.
  ~TElXMLKeyInfoDerivedKeyData() override;

  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXML(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;

  // Created by the constructor and not filled by LoadFromXML: putting a derived key into it is up
  // to the caller.
  TElSymmetricKeyMaterial* GetKeyMaterial() const noexcept { return FKeyMaterial.get(); }
  TElXMLKeyInfoKeyDerivationMethod* GetKeyDerivationMethod() const noexcept { return FKeyDerivationMethod.get(); }
  // Takes ownership and destroys the former method, so pointers from GetKeyDerivationMethod go
  // stale, as they also do when a load brings a new method. Null must not be passed if SaveToXML
  // is to follow, since that dereferences it.
  void SetKeyDerivationMethod(std::unique_ptr<TElXMLKeyInfoKeyDerivationMethod> v) {
    FKeyDerivationMethod = std::move(v);
  }
  const std::string& GetDerivedKeyName() const noexcept { return FDerivedKeyName; }
  void SetDerivedKeyName(const std::string& v) { FDerivedKeyName = v; }
  const std::string& GetMasterKeyName() const noexcept { return FMasterKeyName; }
  void SetMasterKeyName(const std::string& v) { FMasterKeyName = v; }
  const std::string& GetRecipient() const noexcept { return FRecipient; }
  void SetRecipient(const std::string& v) { FRecipient = v; }
  const std::string& GetId() const noexcept { return FId; }
  void SetId(const std::string& v) { FId = v; }
  const std::string& GetType() const noexcept { return FType; }
  void SetType(const std::string& v) { FType = v; }

private:
  std::unique_ptr<TElSymmetricKeyMaterial> FKeyMaterial;
  std::unique_ptr<TElXMLKeyInfoKeyDerivationMethod> FKeyDerivationMethod;
  // The two names are child elements in the XML, the other three are attributes. Empty ones are
  // not written.
  std::string FDerivedKeyName, FMasterKeyName, FRecipient, FId, FType;
};

}  // namespace ovik
