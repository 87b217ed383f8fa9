#pragma once
// ds:X509Data: certificates, a CRL, issuer serials, subject names and
// subject key identifiers of the signer.
#include <cstdint>
#include <memory>
#include <vector>

#include "names/rdn.h"
#include "xml/dsig/xml_issuer_serial.h"
#include "xml/dsig/xml_keyinfo_data.h"

namespace ovik {

class TElX509Certificate;
class TElPGPPublicKey;
class TElCustomCertStorage;

enum TElXMLKeyInfoX509DataParam : uint8_t {
  xkidX509IssuerSerial, xkidX509SKI, xkidX509SubjectName, xkidX509Certificate, xkidX509CRL
};
using TElXMLKeyInfoX509DataParams = uint8_t;  // bit n for ordinal n

constexpr int32_t SXMLSigningCertificateNotInStorageCode = 725762;

class TElXMLKeyInfoX509Data : public TElXMLKeyInfoAsymmetricData {
public:
  explicit TElXMLKeyInfoX509Data(bool ownsObjects, TElCustomCryptoProviderManager* manager = nullptr,
                                 TElCustomCryptoProvider* provider = nullptr);
  ~TElXMLKeyInfoX509Data() override;

  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXML(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  void UpdateFromCertificates();
  void ClearData();
  void ClearIssuerSerials() { FIssuerSerials.clear(); }
  void ClearSubjectNames() { FSubjectNames.clear(); }

  int32_t GetIssuerSerialCount() const { return int32_t(FIssuerSerials.size()); }
  TElRelativeDistinguishedName* GetIssuerName(int32_t index);
  ByteArray GetSerialNumber(int32_t index);
  int32_t GetSKICount() const { return int32_t(FSKIs.size()); }
  ByteArray GetSKI(int32_t index);
  int32_t GetSubjectNameCount() const { return int32_t(FSubjectNames.size()); }
  TElRelativeDistinguishedName* GetSubjectName(int32_t index);

  TElX509Certificate* GetCertificate() const noexcept { return FCertificate; }
  void SetCertificate(TElX509Certificate* v);
  TElCustomCertStorage* GetCertStorage() const noexcept { return FCertStorage; }
  void SetCertStorage(TElCustomCertStorage* v);
  TElXMLKeyInfoX509DataParams GetX509DataParams() const noexcept { return FX509DataParams; }
  void SetX509DataParams(TElXMLKeyInfoX509DataParams v) noexcept { FX509DataParams = v; }
  bool GetIncludeKeyValue() const noexcept { return FIncludeKeyValue; }
  void SetIncludeKeyValue(bool v) noexcept { FIncludeKeyValue = v; }
  const ByteArray& GetCRL() const noexcept { return FCRL; }
  void SetCRL(ByteSpan v) { FCRL.assign(v.begin(), v.end()); }
  TElXMLKeyInfoData* GetKeyValueData() const noexcept { return FKeyValueData; }
  void SetKeyValueData(TElXMLKeyInfoData* v) noexcept { FKeyValueData = v; }
  bool GetHexSerialNumbers() const noexcept { return FHexSerialNumbers; }
  void SetHexSerialNumbers(bool v) noexcept { FHexSerialNumbers = v; }

private:
  void AddCertificateInfo(TElX509Certificate* cert);
  void ReleaseCertificate();
  void ReleaseCertStorage();

  // Ownership per object: what the caller gave follows OwnsObjects, what a
  // load made is always the item's, so a caller's object is never freed here.
  TElX509Certificate* FCertificate = nullptr;
  TElCustomCertStorage* FCertStorage = nullptr;
  bool FCertificateOwned = false;
  bool FCertStorageOwned = false;
  TElXMLKeyInfoX509DataParams FX509DataParams =
      (1 << xkidX509IssuerSerial) | (1 << xkidX509SubjectName) | (1 << xkidX509Certificate);
  bool FIncludeKeyValue = true;
  std::vector<std::unique_ptr<TElXMLIssuerSerial>> FIssuerSerials;
  std::vector<std::unique_ptr<TElRelativeDistinguishedName>> FSubjectNames;
  std::vector<ByteArray> FSKIs;
  ByteArray FCRL;
  TElXMLKeyInfoData* FKeyValueData = nullptr;
  bool FHexSerialNumbers = false;
};

}  // namespace ovik

namespace ovik {

// ds:PGPData: the key identifier, the key packets and the public key they
// carry. A load takes the first packet that reads as a public key (or
// subkey) whose identifier is PGPKeyID, when one is given; packets that do
// not read stay bytes. Secret keys are not held: PGP keys only verify here.
class TElXMLKeyInfoPGPData : public TElXMLKeyInfoAsymmetricData {
public:
  explicit TElXMLKeyInfoPGPData(bool ownsObjects, TElCustomCryptoProviderManager* manager = nullptr)
      : TElXMLKeyInfoAsymmetricData(ownsObjects, manager) {}
  ~TElXMLKeyInfoPGPData() override;

  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXML(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;

  bool GetOmitKeyID() const noexcept { return FOmitKeyID; }
  void SetOmitKeyID(bool v) noexcept { FOmitKeyID = v; }
  bool GetIncludeKeyValue() const noexcept { return FIncludeKeyValue; }
  void SetIncludeKeyValue(bool v) noexcept { FIncludeKeyValue = v; }
  const ByteArray& GetKeyID() const noexcept { return FKeyID; }
  void SetKeyID(ByteSpan v) { FKeyID.assign(v.begin(), v.end()); }
  int32_t GetKeyPacketCount() const { return int32_t(FKeyPackets.size()); }
  ByteArray GetKeyPacket(int32_t index) const;
  void AddKeyPacket(ByteSpan v) { FKeyPackets.emplace_back(v.begin(), v.end()); }
  TElPGPPublicKey* GetPublicKey() const noexcept { return FPublicKey; }
  // Freed with the item when OwnsObjects.
  void SetPublicKey(TElPGPPublicKey* v);
  // KeyID := the identifier of the public key, when there is one.
  void UpdateKeyID();

private:
  void ReleasePublicKey();
  TElPGPPublicKey* FPublicKey = nullptr;
  bool FPublicKeyOwned = false;
  bool FOmitKeyID = false;
  bool FIncludeKeyValue = true;
  ByteArray FKeyID;
  std::vector<ByteArray> FKeyPackets;
};

}  // namespace ovik
