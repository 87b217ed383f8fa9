#pragma once
// The processor base of the components that make and check XML signatures
// with XAdES qualifying properties: the settings that are not per
// signature, the kept time-stamp client, the named profiles, the
// preparation of the core XAdES and XML signers, the verifier wiring, the
// read-back into records, and the additions that upgrade a signature.
#include <cstdint>
#include <memory>
#include <string>

#include "components/ades/ades_component_base.h"
#include "components/ades/xades_signature_base.h"
#include "components/ades/xml_utils.h"

namespace ovik {

class TElXMLSigner;
class TElXMLSigProcessor;
class TElXAdESProcessor;
class TElXMLCertID;
class TElXMLCertIDV2;
class TElXMLCRLRef;
class TElXMLOCSPRef;
class TElAbstractCRL;
class TElOCSPResponse;
namespace xades {
class TElXAdESSigner;
class TElXAdESVerifier;
}  // namespace xades

// The owner's events of a XAdES processor: those of the AdES base and the
// store of each validation element written into a signature.
class IXAdESComponentBaseEvents : public IAdESComponentBaseEvents {
public:
  // URI travels in a one-element box and is read back after the call.
  virtual void FireChainElementStore(int32_t Kind, const ByteArray& Body, std::vector<std::string>& URI) = 0;
};

// Kinds of validation elements in the two events.
enum : int32_t { xekCertificate = 1, xekCRL = 2, xekOCSPResponse = 3 };

class CXAdESComponentBase : public CAdESComponentBase {
public:
  CXAdESComponentBase(TObject* Owner, TObject* SyncObj);
  ~CXAdESComponentBase() override;

  std::string GetConfigProp(const std::string& Name) override;
  void SetConfigProp(const std::string& Name, const std::string& Value) override;
  static void StaticInit() { CAdESComponentBase::StaticInit(); }
  static void StaticDestroy() { CAdESComponentBase::StaticDestroy(); }

  virtual void DoChainElementStore(int32_t Kind, const ByteArray& Body, std::string& URI);
  virtual void DoReferencedElementDownload(int32_t Kind, const std::string& Location);

  // --- signing ------------------------------------------------------------------
  void SetupXAdESSigner(xades::TElXAdESSigner* Signer, const std::string& HashAlgorithm);
  void ApplyProfileVersion(xades::TElXAdESSigner* Signer);
  void ApplyProfile(xades::TElXAdESSigner* Signer);
  CTimestampClientInt* GetTSPClient();
  // No built-in service: without a configured address this fails like a
  // time-stamp with no server, before any connection is tried.
  CTimestampClientInt* GetDefaultTSPClient();
  void SetupXMLSignatureIds(TElXMLSigner* XMLSigner);
  void SetupSignedPropertiesReference(TElXMLSigner* XMLSigner);
  void HandleRemoteSign(TObject* Sender, const ByteArray& Hash, ByteArray& SignedHash);

  // --- handlers of the XAdES processors ------------------------------------------
  void HandleBeforeCertificateValidate(TObject* Sender, TElX509Certificate* Cert,
                                       TElX509CertificateValidator* CertValidator);
  void HandleAfterCertificateValidate(TObject* Sender, TElX509Certificate* Cert,
                                      TElX509CertificateValidator* CertValidator, TSBCertificateValidity Validity,
                                      TSBCertificateValidityReason Reason);
  void HandleStoreCertificate(TObject* Sender, TElX509Certificate* Cert, std::string& URI);
  void HandleStoreCRL(TObject* Sender, TElAbstractCRL* CRL, std::string& URI);
  void HandleStoreOCSPResponse(TObject* Sender, TElOCSPResponse* OCSPResponse, std::string& URI);
  void HandleTimestampValidationStart(TObject* Sender, TElClientTSPInfo* TSPInfo, TSBXAdESTimestampType TimestampType,
                                      bool& ValidateSignature, bool& ValidateChain);
  void HandleTimestampValidationResult(TObject* Sender, TElClientTSPInfo* TSPInfo,
                                       TSBXAdESTimestampType TimestampType, bool SignatureValid,
                                       TSBCertificateValidity ChainValidity, TSBCertificateValidityReason ChainReason);
  void HandleRetrieveCertificate(TObject* Sender, const std::string& URI, TElXMLCertID* CertID,
                                 TElX509Certificate*& Cert, bool& ReleaseObj);
  void HandleRetrieveCertificateV2(TObject* Sender, const std::string& URI, TElXMLCertIDV2* CertID,
                                   TElX509Certificate*& Cert, bool& ReleaseObj);
  void HandleRetrieveCRL(TObject* Sender, const std::string& URI, TElXMLCRLRef* CRLRef, TElAbstractCRL*& CRL,
                         bool& ReleaseObj);
  void HandleRetrieveOCSPResponse(TObject* Sender, const std::string& URI, TElXMLOCSPRef* OCSPRef,
                                  TElOCSPResponse*& OCSPResponse, bool& ReleaseObj);
  void HandleRetrieveQualifyingProperties(TObject* Sender, const std::string& URI, TElXMLDOMDocument*& Document,
                                          TElXMLDOMElement*& PropElement, bool& ReleaseObj);

  // --- existing signatures ---------------------------------------------------------
  void ApplyXAdESProcessorSettings(TElXAdESProcessor* Processor);
  void SetupXAdESVerifierEvents(xades::TElXAdESVerifier* Verifier);
  void ReadXMLSignatureProperties(TElXMLSigProcessor* XMLProcessor, CXAdESSignatureBase* Record);
  void ReadXAdESProperties(TElXAdESProcessor* Processor, CXAdESSignatureBase* Record);
  void ReadXAdESTimes(TElXAdESProcessor* Processor, CXAdESSignatureBase* Record);
  void CollectXAdESTimestamps(int32_t SignatureIndex, xades::TElXAdESVerifier* Verifier);
  // Whether a signature loaded into Processor has a XAdES verdict: it holds
  // qualifying properties, or SignedProperties that no reference covers,
  // which ValidateXAdESSignature never finds valid. A plain XML signature
  // has none.
  static bool HasXAdESVerdict(TElXAdESProcessor* Processor);
  // Reasons, when given, receives the verifier's reasons for its verdict.
  bool ValidateXAdESSignature(TElXAdESProcessor* Processor, int32_t SignatureIndex, CXAdESSignatureBase* Record,
                              bool ValidateSignature, bool ValidateChain, uint32_t* Reasons = nullptr);
  void ValidateSigningChain(int32_t SignatureIndex, CXAdESSignatureBase* Record, TElX509Certificate* Certificate,
                            TElCustomCertStorage* AdditionalCertificates);
  // Appends to the record's validation log a line for each part the
  // signature's model left out (LeftOutLogLine), after what its validation
  // wrote so far: the log of a signature names what it was judged without,
  // whatever its verdict and whether or not its chain is checked.
  void NameLeftOutParts(TElXAdESProcessor* Processor, CXAdESSignatureBase* Record);
  void AddXAdESTimestamp(TElXAdESProcessor* Processor, CXAdESSignatureBase* Record, int32_t TypeCode);
  void AddValidationDataRefs(TElXAdESProcessor* Processor, CXAdESSignatureBase* Record);
  void AddValidationDataValues(TElXAdESProcessor* Processor, CXAdESSignatureBase* Record);
  void AddTimestampValidationData(TElXAdESProcessor* Processor, CXAdESSignatureBase* Record);
  void UpgradeXAdESSignature(TElXAdESProcessor* Processor, CXAdESSignatureBase* Record, int32_t ToForm);

  // --- settings ---------------------------------------------------------------------
  const std::string& GetSignaturePrefix() const noexcept { return FSignaturePrefix; }
  const std::string& GetXAdESPrefix() const noexcept { return FXAdESPrefix; }
  TSBXAdESReferenceTimestampType GetRefsTimestampType() const noexcept { return FRefsTimestampType; }
  uint32_t GetValidationDataRefsDetails() const noexcept { return FValidationDataRefsDetails; }
  bool GetIncludeKnownRevocationInfoToSignature() const noexcept { return FIncludeKnownRevocationInfoToSignature; }
  TElX509CertificateValidator* GetHeldCertificateValidator() const noexcept { return FCertificateValidator; }
  const std::string& GetFacturaEPolicyURI() const noexcept { return FFacturaEPolicyURI; }
  const std::string& GetICPBrasilPolicyFolder() const noexcept { return FICPBrasilPolicyFolder; }

  CXAdESSignatureBase* GetNewXAdESSignature();
  CXAdESSignatureBase* GetCurrentXAdESSignature();

private:
  bool IsOwnXAdESKey(const std::string& Name) const;
  CTimestampClientInt* SetupTSPClient(const std::string& Address);
  // The four retrieval handlers share one search-download-search shape.
  template <class Find, class Count, class Refresh>
  auto RetrieveKnown(int32_t Kind, const std::string& URI, Find find, Count knownCount, Refresh refresh);
  template <class CertID>
  TElX509Certificate* RetrieveKnownCertificate(const std::string& URI, CertID* Id);
  // One stage of adding validation data, with its failures mapped.
  void AddValidationData(TElXAdESProcessor* Processor, CXAdESSignatureBase* Record, int32_t What);

  std::string FSignaturePrefix = "ds";
  std::string FExclusiveCanonicalizationPrefix = "ec";
  // Never reported back: a secret stays where it was given.
  ByteArray FHMACKey;
  int32_t FHMACOutputLength = -1;
  std::unique_ptr<CTimestampClientInt> FTSPClient;
  TElX509CertificateValidator* FCertificateValidator = nullptr;
  bool FIgnoreTimestampFailure = false;
  bool FIncludeKnownRevocationInfoToSignature = false;
  bool FAddAllDataObjectsTimestamp = false;
  std::string FXAdESPrefix = "xades";
  std::string FXAdESV141Prefix = "xadesv141";
  std::string FSignedPropertiesReferenceHashAlgorithm;
  int32_t FSignedPropertiesReferenceIndex = -1;
  int32_t FSignedPropertiesReferenceCanonicalizationMethod = 0;
  std::string FSignedPropertiesReferenceInclusiveNamespacesPrefixList;
  std::string FSigningCertificatesHashAlgorithm;
  std::string FValidationDataRefsHashAlgorithm;
  TSBXAdESReferenceTimestampType FRefsTimestampType = xrttBoth;
  uint32_t FValidationDataRefsDetails = 63;
  uint32_t FValidationDataValuesDetails = 63;
  uint32_t FTimestampValidationDataDetails = 7;
  int32_t FTimestampCanonicalizationMethod = 1;
  std::string FQualifyingPropertiesContent;
  // Addresses written into signatures of those profiles, never fetched.
  std::string FFacturaEPolicyURI = "http://www.facturae.es/politica_de_firma_formato_facturae/"
                                   "politica_de_firma_formato_facturae_v3_1.pdf";
  std::string FICPBrasilPolicyFolder = "http://politicas.icpbrasil.gov.br/";
};

}  // namespace ovik
