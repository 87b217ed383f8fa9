#pragma once
// The base of the XML signer and verifier: the algorithm settings both
// sides share, the signature model, the canonical SignedInfo, the choice
// of the key and the hook through which references ask for content.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include "xml/dsig/xml_signature.h"

namespace ovik {

class TElPublicKeyMaterial;
class TElRemoteSigningParams;
class TElX509Certificate;

constexpr int32_t SXMLUnsupportedSignatureAlgorithmCode = 725780;
constexpr int32_t SXMLRSAPSSParametersExpectedCode = 725786;

class TElXMLSigProcessor;
using TElXMLResolveReferenceEvent =
    std::function<void(TElXMLSigProcessor& sender, const std::string& uri, TElXMLReference& reference)>;

// The Algorithm URI of a method and back; false for an unknown URI.
std::string SignatureMethodToURI(TElXMLSignatureMethod method);
std::string MACMethodToURI(TElXMLMACMethod method);
bool URIToSigningMethod(const std::string& uri, TElXMLSigMethodType& type, TElXMLSignatureMethod& sig,
                        TElXMLMACMethod& mac);
int32_t MACMethodToHMACAlgorithm(TElXMLMACMethod method);

class TElXMLSigProcessor : public TElXMLProcessor {
public:
  explicit TElXMLSigProcessor(TComponent* owner = nullptr);
  ~TElXMLSigProcessor() override;
  TElXMLSignature* GetSignature();
  void ClearSignatureMethodParameters();
  // Fills KeyMaterial, SelectedCertificate and SelectedKeyData; no key
  // leaves KeyMaterial nil.
  void SelectKey(bool forSigning, const TElRemoteSigningParams* params);

  TElXMLCanonicalizationMethod GetCanonicalizationMethod() const noexcept { return FCanonicalizationMethod; }
  void SetCanonicalizationMethod(TElXMLCanonicalizationMethod v) noexcept { FCanonicalizationMethod = v; }
  TElXMLSignatureCompliance GetSignatureCompliance() const noexcept { return FSignatureCompliance; }
  void SetSignatureCompliance(TElXMLSignatureCompliance v) noexcept { FSignatureCompliance = v; }
  TElXMLMACMethod GetMACMethod() const noexcept { return FMACMethod; }
  void SetMACMethod(TElXMLMACMethod v) noexcept { FMACMethod = v; }
  TElXMLSignatureMethod GetSignatureMethod() const noexcept { return FSignatureMethod; }
  void SetSignatureMethod(TElXMLSignatureMethod v) noexcept { FSignatureMethod = v; }
  TElXMLSigMethodType GetSignatureMethodType() const noexcept { return FSignatureMethodType; }
  void SetSignatureMethodType(TElXMLSigMethodType v) noexcept { FSignatureMethodType = v; }
  TElXMLAlgorithmParameters* GetSignatureMethodParameters() const noexcept { return FSignatureMethodParameters; }
  // The object stays the caller's.
  void SetSignatureMethodParameters(TElXMLAlgorithmParameters* v);
  TElXMLReferenceList* GetReferences() const noexcept { return FReferences; }
  const std::string& GetInclusiveNamespacesPrefixList() const noexcept { return FInclusiveNamespacesPrefixList; }
  void SetInclusiveNamespacesPrefixList(const std::string& v) { FInclusiveNamespacesPrefixList = v; }
  const ByteArray& GetCanonicalSignedInfo() const noexcept { return FCanonicalSignedInfo; }
  TElPublicKeyMaterial* GetKeyMaterial() const noexcept { return FKeyMaterial; }
  // The certificate the key came from. Nothing here says it is trusted:
  // the caller checks it against its chain or pinned certificates.
  TElX509Certificate* GetSelectedCertificate() const noexcept { return FSelectedCertificate.get(); }
  TElXMLKeyInfoData* GetSelectedKeyData() const noexcept { return FSelectedKeyData; }

  TElXMLResolveReferenceEvent OnResolveReference;

protected:
  // CanonicalSignedInfo := the canonical form of si under the processor's
  // method and prefix list; the trace names the caller.
  void CanonicalizeSignedInfo(TElXMLDOMElement* si, const char* className, const char* method);
  // Makes the processor's handler the reference's content hook.
  void HookReference(TElXMLReference& reference);
  void ReleaseKeyMaterial();
  void ReleaseReferences();
  void SetOwnedSignatureMethodParameters(std::unique_ptr<TElXMLAlgorithmParameters> v);
  void SetRSAPSSOnKey(bool forSigning);

  TElXMLCanonicalizationMethod FCanonicalizationMethod = xcmCanon;
  TElXMLSignatureCompliance FSignatureCompliance = xscDSIG;
  TElXMLMACMethod FMACMethod = xmmHMAC_SHA1;
  TElXMLSignatureMethod FSignatureMethod = xsmRSA_SHA1;
  TElXMLSigMethodType FSignatureMethodType = xmtSig;
  TElXMLAlgorithmParameters* FSignatureMethodParameters = nullptr;
  bool FOwnsSignatureMethodParameters = false;
  TElXMLReferenceList* FReferences = nullptr;
  bool FOwnsReferences = false;
  std::string FInclusiveNamespacesPrefixList;
  std::unique_ptr<TElXMLSignature> FSignature;
  ByteArray FCanonicalSignedInfo;
  TElPublicKeyMaterial* FKeyMaterial = nullptr;
  bool FOwnsKeyMaterial = false;
  std::unique_ptr<TElX509Certificate> FSelectedCertificate;
  TElXMLKeyInfoData* FSelectedKeyData = nullptr;
};

}  // namespace ovik
