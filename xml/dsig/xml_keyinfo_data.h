#pragma once
// KeyInfo items that carry key data: the bases, the RSA and DSA key values
// and the HMAC and symmetric keys (which have no XML form), and the routines
// that read and write a ds:KeyValue.
#include <cstdint>
#include <memory>

#include "rtl/bytes.h"
#include "xml/core/xml_dom.h"
#include "xml/core/xml_nsmap.h"

namespace ovik {

class TElCustomCryptoProviderManager;
class TElCustomCryptoProvider;
class TElRSAKeyMaterial;
class TElDSAKeyMaterial;
class TElHMACKeyMaterial;
class TElSymmetricKeyMaterial;

constexpr int32_t SXMLInternalErrorCode = 724996;
constexpr int32_t SXMLInvalidPublicKeyCode = 725761;

class TElXMLKeyInfoItem {
public:
  virtual ~TElXMLKeyInfoItem() = default;
  virtual void LoadFromXML(TElXMLDOMElement* element) {}
  virtual TElXMLDOMElement* SaveToXML(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) {
    return nullptr;
  }
};

class TElXMLKeyInfoData : public TElXMLKeyInfoItem {
public:
  explicit TElXMLKeyInfoData(bool ownsObjects, TElCustomCryptoProviderManager* manager = nullptr)
      : FCryptoProviderManager(manager), FOwnsObjects(ownsObjects) {}
  TElCustomCryptoProviderManager* GetCryptoProviderManager() const noexcept { return FCryptoProviderManager; }
  bool GetOwnsObjects() const noexcept { return FOwnsObjects; }

protected:
  TElCustomCryptoProviderManager* FCryptoProviderManager;
  bool FOwnsObjects;
};

class TElXMLKeyInfoAsymmetricData : public TElXMLKeyInfoData {
public:
  using TElXMLKeyInfoData::TElXMLKeyInfoData;
};

class TElXMLKeyInfoRSAData : public TElXMLKeyInfoAsymmetricData {
public:
  explicit TElXMLKeyInfoRSAData(bool ownsObjects);
  TElXMLKeyInfoRSAData(bool ownsObjects, TElCustomCryptoProviderManager* manager, TElCustomCryptoProvider* provider);
  ~TElXMLKeyInfoRSAData() override;

  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXML(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  void UpdateFromKeyMaterial();

  TElRSAKeyMaterial* GetKeyMaterial() const noexcept { return FKeyMaterial.get(); }
  const ByteArray& GetExponent() const noexcept { return FExponent; }
  void SetExponent(ByteSpan v) { FExponent.assign(v.begin(), v.end()); }
  const ByteArray& GetModulus() const noexcept { return FModulus; }
  void SetModulus(ByteSpan v) { FModulus.assign(v.begin(), v.end()); }

private:
  std::unique_ptr<TElRSAKeyMaterial> FKeyMaterial;
  ByteArray FExponent, FModulus;
};

class TElXMLKeyInfoDSAData : public TElXMLKeyInfoAsymmetricData {
public:
  explicit TElXMLKeyInfoDSAData(bool ownsObjects);
  TElXMLKeyInfoDSAData(bool ownsObjects, TElCustomCryptoProviderManager* manager, TElCustomCryptoProvider* provider);
  ~TElXMLKeyInfoDSAData() override;

  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXML(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  void UpdateFromKeyMaterial();

  TElDSAKeyMaterial* GetKeyMaterial() const noexcept { return FKeyMaterial.get(); }
  const ByteArray& GetSeed() const noexcept { return FSeed; }
  const ByteArray& GetPgenCounter() const noexcept { return FPgenCounter; }
  const ByteArray& GetG() const noexcept { return FG; }
  const ByteArray& GetY() const noexcept { return FY; }
  const ByteArray& GetP() const noexcept { return FP; }
  const ByteArray& GetQ() const noexcept { return FQ; }
  const ByteArray& GetJ() const noexcept { return FJ; }
  void SetSeed(ByteSpan v) { FSeed.assign(v.begin(), v.end()); }
  void SetPgenCounter(ByteSpan v) { FPgenCounter.assign(v.begin(), v.end()); }
  void SetG(ByteSpan v) { FG.assign(v.begin(), v.end()); }
  void SetY(ByteSpan v) { FY.assign(v.begin(), v.end()); }
  void SetP(ByteSpan v) { FP.assign(v.begin(), v.end()); }
  void SetQ(ByteSpan v) { FQ.assign(v.begin(), v.end()); }
  void SetJ(ByteSpan v) { FJ.assign(v.begin(), v.end()); }

private:
  std::unique_ptr<TElDSAKeyMaterial> FKeyMaterial;
  ByteArray FSeed, FPgenCounter, FG, FY, FP, FQ, FJ;
};

class TElXMLKeyInfoHMACData : public TElXMLKeyInfoData {
public:
  explicit TElXMLKeyInfoHMACData(bool ownsObjects);
  TElXMLKeyInfoHMACData(bool ownsObjects, TElCustomCryptoProviderManager* manager, TElCustomCryptoProvider* provider);
  ~TElXMLKeyInfoHMACData() override;
  TElHMACKeyMaterial* GetKeyMaterial() const noexcept { return FKeyMaterial.get(); }

private:
  std::unique_ptr<TElHMACKeyMaterial> FKeyMaterial;
};

class TElXMLKeyInfoSymmetricData : public TElXMLKeyInfoData {
public:
  explicit TElXMLKeyInfoSymmetricData(bool ownsObjects);
  TElXMLKeyInfoSymmetricData(bool ownsObjects, TElCustomCryptoProviderManager* manager,
                             TElCustomCryptoProvider* provider);
  ~TElXMLKeyInfoSymmetricData() override;
  TElSymmetricKeyMaterial* GetKeyMaterial() const noexcept { return FKeyMaterial.get(); }

private:
  std::unique_ptr<TElSymmetricKeyMaterial> FKeyMaterial;
};

// The empty item for a KeyValue: its first element child whose local name
// names a key kind decides (its namespace is not looked at); nil when none does.
std::unique_ptr<TElXMLKeyInfoData> NewKeyValueData(TElXMLDOMElement* keyValue, TElCustomCryptoProviderManager* manager);
// The item NewKeyValueData makes, loaded from the KeyValue; nil when no child names a key kind.
std::unique_ptr<TElXMLKeyInfoData> CreateKeyValueData(TElXMLDOMElement* element);
TElXMLDOMElement* SaveKeyValueData(TElXMLKeyInfoData* keyData, TElXMLDOMDocument* document,
                                   TElXMLCustomFormatter* formatter);

}  // namespace ovik
