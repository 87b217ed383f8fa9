#pragma once
// The processor under the PDF signer component: opens a document, adds one
// PAdES signature prepared from its settings and writes the signed revision,
// in one call or inside an edit session.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "components/pdf/pdf_decryption_processor.h"
#include "components/pdf/pdf_records.h"

namespace ovik {

class CExternalCrypto;
class TElDCAsyncState;
class CTimestampClientInt;
class TElMemoryCertStorage;
class TElOTFFileInfo;
class TElStringList;
class TElPDFAdvancedPublicKeySecurityHandler;
class TElPDFPublicKeyRevocationInfo;
class TElPDFSignature;
class TElPDFSignatureWidgetProps;
class TElPDFSignatureWidgetText;
class TElSignedCMSMessage;
class TElX509Certificate;
class TElX509CertificateValidator;

// The owner's sink for the signer's events, in slot order. By-reference
// parameters come back with what the handler stored; an operation a sink
// does not override handles nothing, as an unassigned event.
class IPdfsignerEvents {
public:
  virtual ~IPdfsignerEvents() = default;
  virtual void FireError(int32_t ErrorCode, const std::string& Description) {}
  virtual void FireEncrypted(bool CertUsed, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                             const ByteArray& SubjectKeyID, bool NeedCredential, bool& SkipThis) {}
  virtual void FireDocumentLoaded(bool& Cancel) {}
  virtual void FireExternalSign(const std::string& OperationId, const std::string& HashAlgorithm,
                                const std::string& Pars, const std::string& Data, std::string& SignedData) {}
  virtual void FireNotification(const std::string& EventID, const std::string& EventParam) {}
  virtual void FireTLSCertValidate(const std::string& ServerHost, const std::string& ServerIP, bool& Accept) {}
  virtual void FireTLSHandshake(const std::string& Host, bool& Abort) {}
  virtual void FireTLSEstablished(const std::string& Host, const std::string& Version, const std::string& Ciphersuite,
                                  const ByteArray& ConnectionId, bool& Abort) {}
  virtual void FireTLSShutdown(const std::string& Host) {}
  virtual void FireTLSCertNeeded(const std::string& Host, const std::string& CANames) {}
  virtual void FireChainElementNeeded(int32_t Kind, const std::string& CertRDN, const std::string& CACertRDN) {}
  virtual void FireChainElementDownload(int32_t Kind, const std::string& CertRDN, const std::string& CACertRDN,
                                        const std::string& Location, int32_t& Action) {}
  virtual void FireChainValidationProgress(const std::string& EventKind, const std::string& CertRDN,
                                           const std::string& CACertRDN, int32_t& Action) {}
  virtual void FireSignatureFound(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                  const ByteArray& SubjectKeyID, bool CertFound, bool& ValidateSignature,
                                  bool& ValidateChain) {}
  virtual void FireSignatureValidated(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                      const ByteArray& SubjectKeyID, int32_t ValidationResult) {}
  virtual void FireChainValidated(int32_t Index, const std::string& SubjectRDN, int32_t ValidationResult,
                                  int32_t ValidationDetails) {}
  virtual void FireTimestampFound(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                  const ByteArray& SubjectKeyID, bool CertFound, bool& ValidateTimestamp,
                                  bool& ValidateChain) {}
  virtual void FireTimestampValidated(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                      const ByteArray& SubjectKeyID, const std::string& Time,
                                      int32_t ValidationResult, int32_t ChainValidationResult,
                                      int32_t ChainValidationDetails) {}
  virtual void FireTimestampRequest(const std::string& TSA, const std::string& TimestampRequest,
                                    std::string& TimestampResponse, bool& SuppressDefault) {}
  // Before each widget of the new signature is drawn: AddAnother asks for
  // one more widget after this one, ResetAnother resets the widget settings
  // before that one is prepared.
  virtual void FirePreRenderWidget(bool& AddAnother, bool& ResetAnother) {}
};

class CPDFSigner : public CPDFCustomDecryptionProcessor {
public:
  CPDFSigner(TObject* Owner, TObject* SyncObj);
  ~CPDFSigner() override;

  std::string GetConfigProp(const std::string& Name) override;
  void SetConfigProp(const std::string& Name, const std::string& Value) override;

  void Do_Sign();
  void Do_Open();
  void Do_Close(bool SaveChanges);
  // Adds validation data (and a document time-stamp when a server is set)
  // to signature SigIndex, or only a signature time-stamp with the
  // "TimestampOnly" update kind; a negative index means the last signature.
  void Do_Update(int32_t SigIndex);

  // --- attachments and revalidation in an edit session (pdf_signer_attachments.cpp) -
  // Dates in the framework's date text; empty for none.
  void Do_AttachBytes(const ByteArray& Data, const std::string& ObjName, const std::string& FileName,
                      const std::string& Description, const std::string& SubType, const std::string& CDate,
                      const std::string& MDate);
  void Do_AttachFile(const std::string& Path, const std::string& ObjName, const std::string& FileName,
                     const std::string& Description, const std::string& SubType, const std::string& CDate,
                     const std::string& MDate);
  void Do_AttachStream(TElStream* Stream, const std::string& ObjName, const std::string& FileName,
                       const std::string& Description, const std::string& SubType, const std::string& CDate,
                       const std::string& MDate);
  void Do_Revalidate(int32_t Index);

  // --- widget texts and actions (pdf_signer_widget.cpp) -------------------------------
  // FontSize is one real, or the horizontal and vertical sizes separated by a blank.
  int32_t Do_AddWidgetText(const std::string& Text, int32_t X, int32_t Y, const std::string& FontSize);
  // Settings: "name=value" parts separated by ";", or a JSON object of scalars.
  int32_t Do_AddWidgetTextEx(const std::string& Text, const std::string& Settings);
  int32_t Do_AddWidgetCustomData(const std::string& CustomData);
  std::string ExecuteAction(const std::string& ActionID, CStringNameValuePairCollection& Params) override;
  void ResetWidget();
  // Font names from settings are names only; a "ttf:" path or a name that
  // holds a path is taken only when the application allows it here, as it
  // must not be steered by job settings.
  bool GetAllowFontFilePaths() const noexcept { return FAllowFontFilePaths; }
  void SetAllowFontFilePaths(bool Value) noexcept { FAllowFontFilePaths = Value; }
  // External and two-step signing (pdf_signer_external.cpp).
  void Do_SignExternal();
  std::string Do_SignAsyncBegin();
  void Do_SignAsyncEnd(const std::string& AsyncReply);
  std::string Do_ExtractAsyncData(const std::string& AsyncReply);

  // --- properties -------------------------------------------------------------------
  CCertificate* GetSigningCertificate() const noexcept { return FSigningCertificate.get(); }
  // A private copy with its private key; null frees the held one.
  void SetSigningCertificate(const CCertificate* Value);
  CCertificateCollection* GetSigningChain() const noexcept { return FSigningChainRef; }
  void SetSigningChain(CCertificateCollection* Value);
  const std::string& GetTimestampServer() const noexcept { return FTimestampServer; }
  void SetTimestampServer(const std::string& Value) { FTimestampServer = Value; }
  CPDFSignature* GetNewSignature() const noexcept { return FNewSignature.get(); }
  void SetNewSignature(CPDFSignature* Value) { FNewSignature->Assign(Value); }
  CPDFWidget* GetWidget() const noexcept { return FWidget.get(); }
  void SetWidget(CPDFWidget* Value) { FWidget->Assign(Value); }
  bool GetOfflineMode() const noexcept { return FOfflineMode; }
  void SetOfflineMode(bool Value) noexcept { FOfflineMode = Value; }
  int32_t GetEmptyFieldIndex() const noexcept { return FEmptyFieldIndex; }
  void SetEmptyFieldIndex(int32_t Value) noexcept { FEmptyFieldIndex = Value; }
  int32_t GetRevocationCheck() const noexcept { return FValidatorSettings->RevocationCheck; }
  void SetRevocationCheck(int32_t Value) noexcept { FValidatorSettings->RevocationCheck = Value; }
  bool GetIgnoreChainValidationErrors() const noexcept { return FValidatorSettings->IgnoreChainValidationErrors; }
  void SetIgnoreChainValidationErrors(bool Value) noexcept { FValidatorSettings->IgnoreChainValidationErrors = Value; }
  CCertificateCollection* GetTrustedCertificates() const noexcept { return FValidatorSettings->GetTrustedCertificates(); }
  void SetTrustedCertificates(CCertificateCollection* Value) { FValidatorSettings->SetTrustedCertificates(Value); }
  CCertificateCollection* GetKnownCertificates() const noexcept { return FValidatorSettings->GetKnownCertificates(); }
  void SetKnownCertificates(CCertificateCollection* Value) { FValidatorSettings->SetKnownCertificates(Value); }
  CCertificateCollection* GetBlockedCertificates() const noexcept { return FValidatorSettings->GetBlockedCertificates(); }
  void SetBlockedCertificates(CCertificateCollection* Value) { FValidatorSettings->SetBlockedCertificates(Value); }
  CCRLCollection* GetKnownCRLs() const noexcept { return FValidatorSettings->GetKnownCRLs(); }
  void SetKnownCRLs(CCRLCollection* Value) { FValidatorSettings->SetKnownCRLs(Value); }
  COCSPResponseCollection* GetKnownOCSPs() const noexcept { return FValidatorSettings->GetKnownOCSPs(); }
  void SetKnownOCSPs(COCSPResponseCollection* Value) { FValidatorSettings->SetKnownOCSPs(Value); }
  int32_t GetSignatureSizeEstimationStrategy() const noexcept { return FSignatureSizeEstimationStrategy; }
  // 0x100004 for a value outside 0 to 3; the strategy is then kept.
  void SetSignatureSizeEstimationStrategy(int32_t Value);
  ByteArray GetDecryptedValue() const { return ByteArray(); }
  void SetDecryptedValue(const ByteArray&) noexcept {}
  CExternalCrypto* GetExternalCrypto() const noexcept { return FExternalCrypto.get(); }
  CProxySettings* GetProxy() const noexcept { return &FValidatorSettings->GetProxy(); }
  CSocketSettings* GetSocketSettings() const noexcept { return &FValidatorSettings->GetSocketSettings(); }
  CTLSSettings* GetTLSSettings() const noexcept { return &FValidatorSettings->GetTLSSettings(); }
  CCertificateCollection* GetTLSClientChain() const noexcept { return FValidatorSettings->GetTLSClientChain(); }
  void SetTLSClientChain(CCertificateCollection* Value) { FValidatorSettings->SetTLSClientChain(Value); }
  CCertificateCollection* GetTLSServerChain() const noexcept { return &FValidatorSettings->GetTLSServerChain(); }
  const std::string& GetProfile() const noexcept { return FProfile; }
  void SetProfile(const std::string& Value) { FProfile = Value; }
  bool GetAutoValidateSignatures() const noexcept { return FAutoValidateSignatures; }
  void SetAutoValidateSignatures(bool Value) noexcept { FAutoValidateSignatures = Value; }
  // Whether the signature written last carries a signature time-stamp: a
  // time-stamp dropped under IgnoreTimestampFailure shows here (and as a
  // "TimestampError" notification) instead of passing unseen.
  bool GetTimestamped() const noexcept { return FTimestamped; }
  // Empty when Do_Update wrote a revision; otherwise why the output is the
  // input unchanged: kUpdateNothingCollected (a failure: no CRL or OCSP
  // response was found for the chain) or kUpdateAlreadyComplete.
  const std::string& GetUpdateNotDone() const noexcept { return FUpdateNotDone; }
  static constexpr const char* kUpdateNothingCollected =
      "no revocation data was collected for the signature's chain (no trust anchor, or no CRL or OCSP response at "
      "hand)";
  static constexpr const char* kUpdateAlreadyComplete =
      "the document already holds all the validation data collected for the signature";

  // --- event operations: each calls the sink, when there is one ------------------------
  void FireDocumentLoaded(bool& Cancel) override;
  void FireNotification(const std::string& EventID, const std::string& EventParam) override;
  void FireEncrypted(bool CertUsed, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                     const ByteArray& SubjectKeyID, bool NeedCredential, bool& SkipThis) override;
  void FireTLSCertValidate(const std::string& ServerHost, const std::string& ServerIP, bool& Accept) override;
  void FireChainElementNeeded(int32_t Kind, const std::string& CertRDN, const std::string& CACertRDN) override;
  void FireChainElementDownload(int32_t Kind, const std::string& CertRDN, const std::string& CACertRDN,
                                const std::string& Location, int32_t& Action) override;
  void FireChainValidationProgress(const std::string& EventKind, const std::string& CertRDN,
                                   const std::string& CACertRDN, int32_t& Action) override;
  void FireTLSHandshake(const std::string& Host, bool& Abort) override;
  void FireTLSEstablished(const std::string& Host, const std::string& Version, const std::string& Ciphersuite,
                          const ByteArray& ConnectionId, bool& Abort) override;
  void FireTLSShutdown(const std::string& Host) override;
  void FireTLSCertNeeded(const std::string& Host, const std::string& CANames) override;
  void FireError(int32_t ErrorCode, const std::string& Description) override;
  void FireSignatureFound(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                          const ByteArray& SubjectKeyID, bool CertFound, bool& ValidateSignature,
                          bool& ValidateChain) override;
  void FireSignatureValidated(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                              const ByteArray& SubjectKeyID, int32_t ValidationResult) override;
  void FireTimestampFound(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                          const ByteArray& SubjectKeyID, bool CertFound, bool& ValidateTimestamp,
                          bool& ValidateChain) override;
  void FireTimestampValidated(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                              const ByteArray& SubjectKeyID, const std::string& Time, int32_t ValidationResult,
                              int32_t ChainValidationResult, int32_t ChainValidationDetails) override;
  void FireChainValidated(int32_t Index, const std::string& SubjectRDN, int32_t ValidationResult,
                          int32_t ValidationDetails) override;

private:
  void OpenDocument();
  void LoadDocument();
  // Returns the encoded two-step state when Async, else empty text.
  std::string SignDocument(bool External = false, bool Async = false);
  void PrepareSignature();
  // Requires a signing certificate with a private key where the level needs one.
  void CheckSigningCertificate();
  void PrepareHandler(TElPDFAdvancedPublicKeySecurityHandler& Handler);
  void SetupHandlerEvents(TElPDFAdvancedPublicKeySecurityHandler& Handler);
  void PrepareSignatureWidget(TElPDFSignature& Signature);
  void ApplySignatureLevel(int32_t Level, TElPDFAdvancedPublicKeySecurityHandler& Handler);
  void CopyKnownRevocationInfo(TElPDFPublicKeyRevocationInfo& Info);
  // Profiles, signature policies, commitments and custom attributes.
  void ApplyProfile(TElPDFAdvancedPublicKeySecurityHandler& Handler, TElPDFSignature& Signature);
  void HandleBeforeSign(TObject* Sender, TElSignedCMSMessage* CMS);
  void ApplyBRPolicyPreset(TElSignedCMSMessage& CMS);
  void SetPolicyFromPreset(TElSignedCMSMessage& CMS, const std::string& Identifier, const std::string& Document,
                           const std::string& Digest);
  void AddPolicyUserNotice(TElSignedCMSMessage& CMS);
  // Assembly options and output intents of the revision written.
  void ApplyDocumentSettings(TElPDFDocument& Document);
  // LTV: the validation data the handler gathered goes into the DSS of the
  // revision that carries the signature.
  void HandleDocumentBeforeSign(TElPDFAdvancedPublicKeySecurityHandler& Handler);
  // The update road; false when it found nothing to add.
  bool UpdateSignatureAt(int32_t SigIndex);
  void ApplyUpdateHandlerSettings(TElPDFAdvancedPublicKeySecurityHandler& Handler, TElPDFSignature& Signature);
  // 0x100008 "Unsupported timestamp type" unless http, https or virtual.
  static void CheckTimestampServerScheme(const std::string& Server);
  void SetupUpdateTimestampClient(TElPDFAdvancedPublicKeySecurityHandler& Handler, const std::string& Server);
  void CloseDocument(bool SaveChanges);
  void ReleaseValidationStorages();
  // External and two-step signing (pdf_signer_external.cpp).
  void CheckExternalSigning(bool Async);
  void SetupRemoteSigning(TElPDFAdvancedPublicKeySecurityHandler& Handler);
  void CloseDocumentAsync();
  std::string TakeEncodedAsyncState();
  void HandleRemoteSign(TObject* Sender, const ByteArray& Hash, ByteArray& SignedHash);
  ByteArray SignHashExternally(TElPDFAdvancedPublicKeySecurityHandler* Handler, const ByteArray& Hash);
  // The time-stamp client's hooks: before every attempt, the answer for a
  // "virtual://" address, and a failed time-stamp.
  void HandleBeforeTimestamp(TObject* Sender);
  void HandleTimestampNeeded(TObject* Sender, TElStream* RequestStream, TElStream* ReplyStream, bool& Succeeded);
  void HandleTSPError(TObject* Sender, int32_t ResultCode, int32_t ServerResult, int32_t FailureInfo,
                      const std::string& StatusString);
  void HandleCertValidatorPrepared(TElX509CertificateValidator*& CertValidator, TElX509Certificate* Cert);
  void HandleCertValidatorFinished(TElX509CertificateValidator* CertValidator, TElX509Certificate* Cert,
                                   int32_t Validity, uint32_t Reason);
  // The entry a "CustomText" Sub "[" Index "]" name selects, and its Sub.
  TElPDFSignatureWidgetText& WidgetTextEntry(const std::string& Name, std::string& Sub);
  bool SetWidgetTextConfig(const std::string& Name, const std::string& Value);
  bool GetWidgetTextConfig(const std::string& Name, std::string& Value);
  // A new embedded file with Data, described and registered.
  void AddAttachment(const ByteArray& Data, const std::string& ObjName,
                     const std::string& FileName, const std::string& Description, const std::string& SubType,
                     const std::string& CDate, const std::string& MDate);
  // Font, image and build-record settings (pdf_signer_widget.cpp).
  bool SetWidgetConfig(const std::string& Name, const std::string& Value);
  bool GetWidgetConfig(const std::string& Name, std::string& Value);
  // The document's call before it draws each widget of the new signature.
  void HandlePrepareSignatureWidget(TElPDFSignature& Signature, bool& IsLastSignatureWidget);
  // The widget font: a standard font, a TrueType font or one from FontDir.
  void ApplyWidgetFont(TElPDFSignatureWidgetProps& Props);
  TElOTFFileInfo* GetTrueTypeFont(const std::string& Name);
  void LoadFontFromFontDir(const std::string& Folder, const std::string& Name, TElPDFSignatureWidgetProps& Props);
  TElStringList& FontPaths();
  TElStringList& FontNamesWithPaths();

  IPdfsignerEvents* FSink = nullptr;
  std::unique_ptr<CTimestampClientInt> FTSPClient;
  std::unique_ptr<TElPDFAdvancedPublicKeySecurityHandler> FHandler;
  std::string FTspHashAlgorithm;
  std::string FTspReqPolicy;
  int32_t FTspAttemptCount = 1;
  std::unique_ptr<CCertificate> FSigningCertificate;
  std::unique_ptr<CCertificateCollection> FSigningChain;
  CCertificateCollection* FSigningChainRef = nullptr;
  std::unique_ptr<TElMemoryCertStorage> FNativeCertificates;
  std::unique_ptr<CPDFSignature> FNewSignature;
  std::unique_ptr<CPDFWidget> FWidget;
  std::string FTimestampServer;
  std::string FTimestampResponse;
  bool FIncludeKnownRevocationInfoToSignature = false;
  bool FDeepValidation = true;
  bool FAutoCollectRevocationInfo = true;
  bool FIncludeRevocationInfoToAdbeAttribute = true;
  int32_t FSignatureSizeEstimationStrategy = 1;
  int32_t FPredefinedSignatureSize = 0;
  int32_t FExtraSpace = 0;
  bool FIgnoreTimestampFailure = false;
  bool FUsePSS = false;
  std::string FSchemeParams;
  std::string FProfile;
  bool FAutoValidateSignatures = false;
  bool FOfflineMode = false;
  int32_t FEmptyFieldIndex = -1;
  std::string FEmptyFullFieldName;
  std::string FPolicyURI, FPolicyUNOrganization;
  DavIntegerArray FPolicyUNNumbers;
  std::string FPolicyExplicitText, FCommitments;
  uint32_t FAssemblyOptions = 1;    // AcrobatFriendlyAcroForm
  uint32_t FSignatureOptions = 0;
  uint32_t FPAdESOptions = 0x21;    // UseSigningCertificateV2, CompressDSS
  uint32_t FExtensionIdentifierMode = 0;
  bool FUseLegacyVisualStyle = false;
  bool FAutoRotateSignature = true;
  std::unique_ptr<CExternalCrypto> FExternalCrypto;
  int32_t FTransparentColor = -1, FTransparentColorX = -1, FTransparentColorY = -1;
  int32_t FTransparentColorDelta = 0;
  int32_t FTextObjEncoding = 0;
  std::string FFontDir;
  std::map<std::string, std::unique_ptr<TElOTFFileInfo>> FCachedFonts;
  std::unique_ptr<TElStringList> FFontPaths, FFontNamesWithPaths;
  bool FAllowFontFilePaths = false;
  bool FCollectRevInfoForTimestamps = false;
  bool FLastSignatureWidget = true;
  std::string FUpdateKind = "default";
  uint32_t FAddOutputIntents = 0;
  std::string FNewCustomSignedAttributes, FNewCustomUnsignedAttributes;
  bool FTimestamped = false;
  std::string FUpdateNotDone;
  // Where the preset ICP-Brasil policy documents are published.
  std::string FPolicyRepository = "http://politicas.icpbrasil.gov.br/";
  bool FExternalSigning = false;
  bool FAsyncClose = false;
  std::unique_ptr<TElDCAsyncState> FAsyncState;
};

}  // namespace ovik
