/*
 * Two holders for public key values that the common key-info base class does not interpret: each
 * keeps the decoded bytes or texts, LoadFromXML fills them and SaveToXML writes them. The setters
 * copy their argument and check nothing; checks on content happen only while loading.
 */
#pragma once
// The Diffie-Hellman key value of XML Encryption (DHKeyValue) and the
// GOST R 34.10-2001 key value (GOSTKeyValue). The GOST item carries the key
// as written: there is no GOST key material to load it into.
#include <string>

#include "xml/dsig/xml_keyinfo_data.h"

namespace ovik {

// Holds six independent numbers. An empty array stands for an absent element, and only the public
// value is required when loading.
class TElXMLKeyInfoDHData : public TElXMLKeyInfoAsymmetricData {
public:
  explicit TElXMLKeyInfoDHData(bool ownsObjects, TElCustomCryptoProviderManager* manager = nullptr,
                               TElCustomCryptoProvider* provider = nullptr)
      : TElXMLKeyInfoAsymmetricData(ownsObjects, manager) {}

  void LoadFromXML(TElXMLDOMElement* element) override;
  // Returns a new KeyValue element not yet attached to a parent; a null document throws.
  TElXMLDOMElement* SaveToXML(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;

  // The getters return references into the object, so a later load or set changes what the caller
  // sees; copy the bytes to keep them.
  const ByteArray& GetP() const noexcept { return FP; }
  void SetP(ByteSpan v) { FP.assign(v.begin(), v.end()); }
  const ByteArray& GetQ() const noexcept { return FQ; }
  void SetQ(ByteSpan v) { FQ.assign(v.begin(), v.end()); }
  const ByteArray& GetGenerator() const noexcept { return FGenerator; }
  void SetGenerator(ByteSpan v) { FGenerator.assign(v.begin(), v.end()); }
  const ByteArray& GetPublic() const noexcept { return FPublic; }
  void SetPublic(ByteSpan v) { FPublic.assign(v.begin(), v.end()); }
  const ByteArray& GetSeed() const noexcept { return FSeed; }
  void SetSeed(ByteSpan v) { FSeed.assign(v.begin(), v.end()); }
  const ByteArray& GetPgenCounter() const noexcept { return FPgenCounter; }
  void SetPgenCounter(ByteSpan v) { FPgenCounter.assign(v.begin(), v.end()); }

private:
  // Numbers as unsigned bytes, most significant first. Loading keeps leading zero bytes and saving
  // drops them, so a loaded 00 05 is written back as 05.
  ByteArray FP, FQ, FGenerator, FPublic, FSeed, FPgenCounter;
};

// Holds the key bytes plus three optional parameter-set texts.
class TElXMLKeyInfoGOST2001Data : public TElXMLKeyInfoAsymmetricData {
public:
  explicit TElXMLKeyInfoGOST2001Data(bool ownsObjects, TElCustomCryptoProviderManager* manager = nullptr,
                                     TElCustomCryptoProvider* provider = nullptr)
      : TElXMLKeyInfoAsymmetricData(ownsObjects, manager) {}

  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXML(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;

  const ByteArray& GetPublicKey() const noexcept { return FPublicKey; }
  // Stores the bytes unchanged, whatever their length; loading, by contrast, refuses an empty key.
  void SetPublicKey(ByteSpan v) { FPublicKey.assign(v.begin(), v.end()); }
  const std::string& GetPublicKeyParamSet() const noexcept { return FPublicKeyParamSet; }
  void SetPublicKeyParamSet(const std::string& v) { FPublicKeyParamSet = v; }
  const std::string& GetDigestParamSet() const noexcept { return FDigestParamSet; }
  void SetDigestParamSet(const std::string& v) { FDigestParamSet = v; }
  const std::string& GetEncryptionParamSet() const noexcept { return FEncryptionParamSet; }
  void SetEncryptionParamSet(const std::string& v) { FEncryptionParamSet = v; }

private:
  ByteArray FPublicKey;
  // Object identifiers in text form, kept as text and not as OID bytes. Loading trims them and
  // requires a readable identifier, while the setters take the text as given and saving writes it
  // unaltered.
  std::string FPublicKeyParamSet, FDigestParamSet, FEncryptionParamSet;
};

}  // namespace ovik
