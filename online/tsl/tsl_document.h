#pragma once
// One trusted list: its two top nodes read from and written to an XML
// document, its format version, and its enveloped XML signature.
#include <functional>
#include <memory>
#include <string>

#include "online/tsl/tsl_scheme.h"
#include "xml/dsig/dsig_algorithms.h"
#include "xml/dsig/xml_formatter.h"
#include "xml/xades/xades_element.h"

namespace ovik {

class TElCustomCertStorage;
class TElCustomTSPClient;
class TElXAdESProcessor;
class TElCustomCryptoProviderManager;
class TElMemoryCertStorage;
class TElX509Certificate;
class TElXMLKeyInfoData;
class TElXMLReference;
class TElXMLSigner;
class TElXMLVerifier;
class TElTrustServiceStatusList;

enum TSBTSLXMLSignatureValidationStatus : uint8_t {
  txvsUnknown, txvsValid, txvsInvalidSignature, txvsNoCertificate, txvsInvalidReferenceDigest
};

class TElTSLXMLSignature;
using TSBTSLSignerEvent = std::function<void(TElTSLXMLSignature& sender, TElXMLSigner& signer)>;

// True when a reference with this URI and these transforms signs the
// whole list: the list itself, with only the enveloped-signature and
// canonicalisation transforms (anything else may leave parts out).
bool TSLReferenceCoversList(TElXMLReference& reference, const std::string& listId);

class TElTSLXMLSignature {
public:
  // The signature of tsl, not calculated yet.
  explicit TElTSLXMLSignature(TElTrustServiceStatusList* tsl = nullptr);
  ~TElTSLXMLSignature();
  TElTSLXMLSignature(const TElTSLXMLSignature&) = delete;
  TElTSLXMLSignature& operator=(const TElTSLXMLSignature&) = delete;

  void Reset();
  void LoadFromElement(TElTrustServiceStatusList* tsl, TElXMLDOMElement* element);
  TSBTSLXMLSignatureValidationStatus Validate();
  TSBTSLXMLSignatureValidationStatus Validate(TElX509Certificate* certificate);
  TSBTSLXMLSignatureValidationStatus Validate(TElXMLKeyInfoData* keyData);
  // The certificate must carry its private key.
  void Sign(TElX509Certificate* certificate);
  void Sign(TElCustomCertStorage* storage);
  void Sign(TElXMLKeyInfoData* keyData, TElXMLSignatureMethod method, bool embedKeyInSignature);
  // Prepares a XAdES signer for the next Sign: SigningCertificate names
  // signingCertificate (when given), the list is its one data object.
  void GenerateXAdES(TSBXAdESForm form, TElX509Certificate* signingCertificate,
                     TElCustomTSPClient* tspClient = nullptr);
  // The signature was read with a XAdES verifier that found qualifying
  // properties.
  bool HasQualifyingProperties() const;

  TElXMLVerifier* GetVerifier() const noexcept { return FVerifier.get(); }
  // The XAdES verifier after a load, the XAdES signer after GenerateXAdES.
  TElXAdESProcessor* GetXAdESProcessor() const noexcept { return FXAdESProcessor; }
  bool GetOwnXAdESProcessor() const noexcept { return FOwnXAdESProcessor != nullptr; }
  TElMemoryCertStorage* GetCertificates() const noexcept { return FCertificates.get(); }
  TElX509Certificate* GetSignerCertificate() const noexcept { return FSignerCertificate.get(); }
  TElXMLKeyInfoData* GetSignerKeyData() const noexcept { return FSignerKeyData; }
  TElXMLDigestMethod GetDigestMethod() const noexcept { return FDigestMethod; }
  // Raises 741654 once calculated.
  void SetDigestMethod(TElXMLDigestMethod v);
  bool IsCalculated() const noexcept { return FCalculated; }
  TElXMLDOMElement* GetSignatureElement() const noexcept { return FSignatureElement; }

  TSBTSLSignerEvent OnPrepareSignature, OnBeforeSign, OnAfterSign;

private:
  void Reload();
  bool ReloadForValidation();
  TSBTSLXMLSignatureValidationStatus ComputeStatus();
  TSBTSLXMLSignatureValidationStatus TryCertificate(TElXMLKeyInfoData* x509, const std::shared_ptr<TElX509Certificate>& c);
  void SignWith(TElXMLKeyInfoData* keyData, TElXMLSignatureMethod method, bool embed);
  void CheckNotCalculated() const;
  void ReleaseXAdESProcessor();

  TElTrustServiceStatusList* FTSL = nullptr;
  TElXMLDOMElement* FSignatureElement = nullptr;
  std::unique_ptr<TElXMLVerifier> FVerifier;
  TElXAdESProcessor* FXAdESProcessor = nullptr;
  std::unique_ptr<TElXAdESProcessor> FOwnXAdESProcessor;
  std::unique_ptr<TElMemoryCertStorage> FCertificates;
  std::shared_ptr<TElX509Certificate> FSignerCertificate;
  TElXMLKeyInfoData* FSignerKeyData = nullptr;
  TElXMLDigestMethod FDigestMethod = xdmSHA256;
  bool FCalculated = false;
};

class TElTrustServiceStatusList {
public:
  TElTrustServiceStatusList();
  ~TElTrustServiceStatusList();
  TElTrustServiceStatusList(const TElTrustServiceStatusList&) = delete;
  TElTrustServiceStatusList& operator=(const TElTrustServiceStatusList&) = delete;

  void Clear();
  // Borrows document unless copyDocument, which keeps an owned copy.
  void LoadFromXML(TElXMLDOMDocument* document, bool copyDocument = false);
  // Writes the list into a new document the list owns.
  void UpdateDocument();
  // A signature object for an unsigned list, made on first call; the
  // list owns it.
  TElTSLXMLSignature* NewSignature();

  TElTSLSchemeInformation& GetSchemeInformation() noexcept { return FSchemeInformation; }
  TElTSLTrustServiceProviderList& GetTrustServiceProviderList() noexcept { return FTrustServiceProviderList; }
  const std::string& GetId() const noexcept { return FId; }
  void SetId(const std::string& v) { FId = v; }
  const std::string& GetTSLTag() const noexcept { return FTSLTag; }
  void SetTSLTag(const std::string& v) { FTSLTag = v; }
  TSBTSLFormatVersion GetVersion() const noexcept { return FVersion; }
  void SetVersion(TSBTSLFormatVersion v) noexcept { FVersion = v; }
  TElCustomCryptoProviderManager* GetCryptoProviderManager() const noexcept { return FCryptoProviderManager; }
  void SetCryptoProviderManager(TElCustomCryptoProviderManager* v) noexcept { FCryptoProviderManager = v; }
  TElXMLDOMDocument* GetXMLDocument() const noexcept { return FXMLDocument; }
  TElTSLXMLSignature* GetSignature() const noexcept { return FSignature.get(); }
  const std::string& GetNamespacePrefixes() const noexcept { return FNamespacePrefixes; }
  void SetNamespacePrefixes(const std::string& v) { FNamespacePrefixes = v; }
  TElXMLNamespaceMap& GetNamespaceMap() noexcept { return FNamespaceMap; }

  TSBXMLFormatElementEvent OnFormatElement;
  TSBXMLFormatTextEvent OnFormatText;

private:
  void ReleaseDocument();

  TElTSLSchemeInformation FSchemeInformation;
  TElTSLTrustServiceProviderList FTrustServiceProviderList;
  std::string FId;
  std::string FTSLTag;
  TSBTSLFormatVersion FVersion = tfvVersion5;
  TElCustomCryptoProviderManager* FCryptoProviderManager = nullptr;
  TElXMLDOMDocument* FXMLDocument = nullptr;
  std::unique_ptr<TElXMLDOMDocument> FOwnDocument;
  std::unique_ptr<TElTSLXMLSignature> FSignature;
  std::string FNamespacePrefixes = "tsl";
  TElXMLNamespaceMap FNamespaceMap{true, true};
};

}  // namespace ovik
