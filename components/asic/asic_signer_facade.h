/*
 * Forwards container, signing and extraction operations to the CASiCSigner held in FObj and hands
 * that object's callbacks to handler fields the application assigns. A call goes down through an
 * inline method to the matching Do_ method; news comes back up through the Fire overrides, which
 * raise the matching On field. Exceptions of the operations reach the caller as they were thrown,
 * whereas a failure under a property comes out as EsbxASiCSigner and a failing handler is turned
 * into a recorded error by ReportEventException. The property wrappers are owned here beside the
 * processor they look into, so the order of the private fields matters.
 */
#pragma once
// TsbxASiCSigner: the component through which the application puts
// documents into an ASiC container and signs them. Settings live in its
// processor from the moment they are set; object and list properties are
// live views of the processor's objects and collections.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "components/asic/asic_record_facades.h"
#include "components/asic/asic_signer.h"
#include "components/core/sbx_types.h"
#include "components/pki/records/certificate_facade.h"
#include "components/pki/records/external_crypto_facade.h"
#include "components/pki/records/revocation_facade.h"
#include "components/pki/records/timestamp_facade.h"
#include "components/product/net_settings.h"

namespace ovik {

// A failure under a property of the component: the message of the failure
// replaced, Code 0, and a copy of what was replaced (the caught object is
// gone once its handler ends).
class EsbxASiCSigner : public ERozozuRazivuze {
public:
  // An exception_ptr gives no direct access to its object: it has to be rethrown inside a try
  // block to read the class name, message and code that are kept here.
  EsbxASiCSigner(const std::string& AMessage, std::exception_ptr Reason);
  // The returned reference points into this exception object, so copy the string if it is needed
  // after the handler that caught the exception has ended.
  const std::string& GetReasonClassName() const noexcept { return FReasonClassName; }
  const std::string& GetReasonMessage() const noexcept { return FReasonMessage; }
  int32_t GetReasonCode() const noexcept { return FReasonCode; }
  // Names the class by a literal, so a class derived from this one reports itself as
  // EsbxASiCSigner until it overrides ClassName too.
  const char* ClassName() const noexcept override { return "EsbxASiCSigner"; }

private:
  std::string FReasonClassName;
  std::string FReasonMessage;
  // Starts at 0, so a reason for which no code is stored reads as 0.
  int32_t FReasonCode = 0;
};

// The component is both the front of the processor and its event sink. The unique_ptr members rule
// out copying and the declared destructor suppresses the implicit move, so an instance keeps one
// address for its whole life, as an object that others reach by pointer must.
class TsbxASiCSigner : public TsbxTypesCore, public IAsicsignerEvents {
public:
  using TChainElementDownloadEvent = std::function<void(TObject*, int32_t, const std::string&, const std::string&,
                                                        const std::string&, int32_t&)>;
  using TChainElementNeededEvent = std::function<void(TObject*, int32_t, const std::string&, const std::string&)>;
  using TChainElementStoreEvent = std::function<void(TObject*, int32_t, const ByteArray&, std::string&)>;
  using TChainValidatedEvent = std::function<void(TObject*, int32_t, const std::string&, int32_t, int32_t)>;
  using TChainValidationProgressEvent =
      std::function<void(TObject*, const std::string&, const std::string&, const std::string&, int32_t&)>;
  using TContainerLoadedEvent = std::function<void(TObject*, bool&)>;
  using TErrorEvent = std::function<void(TObject*, int32_t, const std::string&)>;
  using TExternalSignEvent = std::function<void(TObject*, const std::string&, const std::string&, const std::string&,
                                                const std::string&, std::string&)>;
  using TFileExtractionStartEvent =
      std::function<void(TObject*, const std::string&, int64_t, const std::string&, bool&, std::string&)>;
  using TNotificationEvent = std::function<void(TObject*, const std::string&, const std::string&)>;
  using TSignatureFoundEvent = std::function<void(TObject*, int32_t, const std::string&, const ByteArray&,
                                                  const ByteArray&, bool, bool&, bool&)>;
  using TSignatureValidatedEvent =
      std::function<void(TObject*, int32_t, const std::string&, const ByteArray&, const ByteArray&, int32_t)>;
  using TTimestampRequestEvent =
      std::function<void(TObject*, const std::string&, const std::string&, std::string&, bool&)>;
  using TTimestampValidatedEvent = std::function<void(TObject*, int32_t, const std::string&, const ByteArray&,
                                                      const ByteArray&, const std::string&, int32_t, int32_t, int32_t)>;
  using TTLSCertNeededEvent = std::function<void(TObject*, const std::string&, const std::string&)>;
  using TTLSCertValidateEvent = std::function<void(TObject*, const std::string&, const std::string&, bool&)>;
  using TTLSEstablishedEvent = std::function<void(TObject*, const std::string&, const std::string&,
                                                  const std::string&, const ByteArray&, bool&)>;
  using TTLSHandshakeEvent = std::function<void(TObject*, const std::string&, bool&)>;
  using TTLSShutdownEvent = std::function<void(TObject*, const std::string&)>;

  explicit TsbxASiCSigner(TComponent* AOwner = nullptr);
  // After the destructor's body the fields are destroyed in reverse order of declaration: wrappers
  // first, then FObj, then FSync.
  ~TsbxASiCSigner() override;

  // --- methods: the processor's operations, unguarded ---------------------------------
  void AddFile() { FObj->Do_AddFile(); }
  // SigIndex goes to the processor unchecked here; any range check and the exception for a bad
  // index are the processor's.
  void AddTimestampValidationData(int32_t SigIndex) { FObj->Do_AddTimestampValidationData(SigIndex); }
  void AddValidationDataRefs(int32_t SigIndex) { FObj->Do_AddValidationDataRefs(SigIndex); }
  void AddValidationDataValues(int32_t SigIndex) { FObj->Do_AddValidationDataValues(SigIndex); }
  void Close(bool SaveChanges) { FObj->Do_Close(SaveChanges); }
  // The reply of the processor is returned by value, so it stays valid whatever is configured
  // next.
  std::string Config(const std::string& ConfigurationString) { return FObj->Do_Config(ConfigurationString); }
  void CreateNew() { FObj->Do_CreateNew(); }
  std::string DoAction(const std::string& ActionID, const std::string& ActionParams) {
    return FObj->Do_DoAction(ActionID, ActionParams);
  }
  void ExtractFile(const std::string& Filename) { FObj->Do_ExtractFile(Filename); }
  void ExtractFiles(int32_t SigIndex) { FObj->Do_ExtractFiles(SigIndex); }
  void Revalidate(int32_t Index) { FObj->Do_Revalidate(Index); }
  std::string ExtractAsyncData(const std::string& AsyncReply) { return FObj->Do_ExtractAsyncData(AsyncReply); }
  void Open() { FObj->Do_Open(); }
  void Sign() { FObj->Do_Sign(); }
  // First half of signing in two steps: the returned text leaves the component, and the reply
  // obtained for it comes back through SignAsyncEnd. Nothing is kept in the facade between the two
  // calls, so any state that links them is the processor's.
  std::string SignAsyncBegin() { return FObj->Do_SignAsyncBegin(); }
  void SignAsyncEnd(const std::string& AsyncReply) { FObj->Do_SignAsyncEnd(AsyncReply); }
  void SignExternal() { FObj->Do_SignExternal(); }
  // Both arguments are int32_t, so swapping them still compiles; the signature index comes first,
  // here and in Upgrade.
  void Timestamp(int32_t SigIndex, int32_t TimestampType) { FObj->Do_Timestamp(SigIndex, TimestampType); }
  void Upgrade(int32_t SigIndex, int32_t ToLevel) { FObj->Do_Upgrade(SigIndex, ToLevel); }
  // Records "An unhandled error occurred in the <Event> event handler: ..."
  // on the processor (code -1), raises OnError with it when ReFire, returns -1.
  int32_t ReportEventException(const std::exception& E, const std::string& Event, bool ReFire);

  // --- value properties -----------------------------------------------------------------
  bool GetAutoValidateSignatures();
  // Setters and getters go to the processor rather than to a copy held here, which is why the
  // getters are not const. A caller of either should be ready for EsbxASiCSigner, unlike a caller
  // of the methods above.
  void SetAutoValidateSignatures(bool Value);
  bool GetExtended();
  void SetExtended(bool Value);
  bool GetFIPSMode();
  void SetFIPSMode(bool Value);
  bool GetIgnoreChainValidationErrors();
  void SetIgnoreChainValidationErrors(bool Value);
  // Returns the bytes by value, so changing the result does not change the setting; pass the
  // changed array to SetInputBytes for that. With large documents, avoid calling this repeatedly.
  ByteArray GetInputBytes();
  void SetInputBytes(const ByteArray& Value);
  std::string GetInputFile();
  void SetInputFile(const std::string& Value);
  // The stream properties deal in raw pointers, so the signatures transfer no ownership. Settle
  // who frees a stream, and that it lives long enough, before changing how it is passed.
  TElStream* GetInputStream();
  void SetInputStream(TElStream* Value);
  bool GetOfflineMode();
  void SetOfflineMode(bool Value);
  // Has no setter, unlike InputBytes and SourceBytes: the bytes are a result that the application
  // reads.
  ByteArray GetOutputBytes();
  std::string GetOutputFile();
  void SetOutputFile(const std::string& Value);
  std::string GetOutputPath();
  void SetOutputPath(const std::string& Value);
  TElStream* GetOutputStream();
  void SetOutputStream(TElStream* Value);
  std::string GetProfile();
  void SetProfile(const std::string& Value);
  TsbxRevocationCheckKinds GetRevocationCheck();
  void SetRevocationCheck(TsbxRevocationCheckKinds Value);
  ByteArray GetSourceBytes();
  void SetSourceBytes(const ByteArray& Value);
  std::string GetSourceFiles();
  void SetSourceFiles(const std::string& Value);
  std::string GetSourceName();
  void SetSourceName(const std::string& Value);
  TElStream* GetSourceStream();
  void SetSourceStream(TElStream* Value);
  std::string GetTimestampServer();
  void SetTimestampServer(const std::string& Value);
  std::string GetValidationMoment();
  void SetValidationMoment(const std::string& Value);

  // --- object properties ----------------------------------------------------------------
  TsbxExternalCrypto* GetExternalCrypto();
  // The wrapper is owned by the component through FNewSignature. The caller must not delete it,
  // nor keep it after the component is gone.
  TsbxASiCSignature* GetNewSignature();
  TsbxProxySettings* GetProxy();
  TsbxCertificate* GetSigningCertificate();
  // Takes a raw pointer next to a getter that returns the component's own wrapper; the caller
  // keeps the object it passes, since FSigningCertificate is a unique_ptr to a separate wrapper.
  void SetSigningCertificate(TsbxCertificate* Value);
  TsbxSocketSettings* GetSocketSettings();
  TsbxTLSSettings* GetTLSSettings();

  // --- list properties ------------------------------------------------------------------
  TsbxCertificateList* GetBlockedCertificates();
  void SetBlockedCertificates(TsbxCertificateList* Value);
  // Lists without a setter, such as this one, CRLs, Files, Signatures and Timestamps, cannot be
  // replaced as a whole; those with one, such as KnownCertificates, can.
  TsbxCertificateList* GetCertificates();
  TsbxCRLList* GetCRLs();
  TsbxArchivedFileList* GetFiles();
  TsbxCertificateList* GetKnownCertificates();
  void SetKnownCertificates(TsbxCertificateList* Value);
  TsbxCRLList* GetKnownCRLs();
  void SetKnownCRLs(TsbxCRLList* Value);
  TsbxOCSPResponseList* GetKnownOCSPs();
  void SetKnownOCSPs(TsbxOCSPResponseList* Value);
  TsbxOCSPResponseList* GetOCSPs();
  TsbxASiCSignatureList* GetSignatures();
  TsbxCertificateList* GetSigningChain();
  void SetSigningChain(TsbxCertificateList* Value);
  TsbxTimestampInfoList* GetTimestamps();
  TsbxCertificateList* GetTLSClientChain();
  void SetTLSClientChain(TsbxCertificateList* Value);
  TsbxCertificateList* GetTLSServerChain();
  TsbxCertificateList* GetTrustedCertificates();
  void SetTrustedCertificates(TsbxCertificateList* Value);

  // Gives out the processor without giving up ownership. The pointer ends with the component, and
  // calls made through it bypass the EsbxASiCSigner wrapping of the properties.
  CASiCSigner* GetxxObj() const noexcept { return FObj.get(); }

  // --- events ---------------------------------------------------------------------------
  TChainElementDownloadEvent OnChainElementDownload;
  // Each event field holds one handler, and assigning another replaces it. An empty std::function
  // throws std::bad_function_call when called, so code that raises an event must test the field
  // first.
  TChainElementNeededEvent OnChainElementNeeded;
  TChainElementStoreEvent OnChainElementStore;
  TChainValidatedEvent OnChainValidated;
  TChainValidationProgressEvent OnChainValidationProgress;
  TContainerLoadedEvent OnContainerLoaded;
  // Also raised by ReportEventException when ReFire is true. A failure inside this very handler
  // has to be reported with ReFire false, or the report would call the failing handler again.
  TErrorEvent OnError;
  TExternalSignEvent OnExternalSign;
  TFileExtractionStartEvent OnFileExtractionStart;
  TNotificationEvent OnNotification;
  TSignatureFoundEvent OnSignatureFound;
  TSignatureValidatedEvent OnSignatureValidated;
  // Shares the handler type of OnSignatureFound, so one function can be assigned to both; its two
  // last flags then decide on the time-stamp and on its chain.
  TSignatureFoundEvent OnTimestampFound;
  TTimestampRequestEvent OnTimestampRequest;
  TTimestampValidatedEvent OnTimestampValidated;
  TTLSCertNeededEvent OnTLSCertNeeded;
  TTLSCertValidateEvent OnTLSCertValidate;
  TTLSEstablishedEvent OnTLSEstablished;
  TTLSHandshakeEvent OnTLSHandshake;
  TTLSShutdownEvent OnTLSShutdown;

  // IAsicsignerEvents: each raises the event when a handler is set.
  void FireError(int32_t ErrorCode, const std::string& Description) override;
  void FireNotification(const std::string& EventID, const std::string& EventParam) override;
  // The two decisions arrive as DavBoolArray while the handler takes bool references, so the
  // values must be copied out before the handler runs and copied back after it, or the
  // application's choice is lost.
  void FireSignatureFound(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                          const ByteArray& SubjectKeyID, bool CertFound, DavBoolArray& ValidateSignature,
                          DavBoolArray& ValidateChain) override;
  void FireSignatureValidated(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                              const ByteArray& SubjectKeyID, int32_t ValidationResult) override;
  void FireTimestampFound(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                          const ByteArray& SubjectKeyID, bool CertFound, DavBoolArray& ValidateTimestamp,
                          DavBoolArray& ValidateChain) override;
  void FireTimestampValidated(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                              const ByteArray& SubjectKeyID, const std::string& Time, int32_t ValidationResult,
                              int32_t ChainValidationResult, int32_t ChainValidationDetails) override;
  void FireChainValidated(int32_t Index, const std::string& SubjectRDN, int32_t ValidationResult,
                          int32_t ValidationDetails) override;
  void FireChainElementNeeded(int32_t Kind, const std::string& CertRDN, const std::string& CACertRDN) override;
  // Action is in and out: it arrives in an array, the handler sees it as int32_t&, and the changed
  // value has to be written back to the array.
  void FireChainElementDownload(int32_t Kind, const std::string& CertRDN, const std::string& CACertRDN,
                                const std::string& Location, DavIntegerArray& Action) override;
  void FireChainValidationProgress(const std::string& EventKind, const std::string& CertRDN,
                                   const std::string& CACertRDN, DavIntegerArray& Action) override;
  void FireTLSCertValidate(const std::string& ServerHost, const std::string& ServerIP, DavBoolArray& Accept) override;
  void FireTLSHandshake(const std::string& Host, DavBoolArray& Abort) override;
  void FireTLSEstablished(const std::string& Host, const std::string& Version, const std::string& Ciphersuite,
                          const ByteArray& ConnectionId, DavBoolArray& Abort) override;
  void FireTLSShutdown(const std::string& Host) override;
  void FireTLSCertNeeded(const std::string& Host, const std::string& CANames) override;
  // URI arrives as a vector while the handler fills a single string, so the result has to be put
  // back into the vector for the processor to see it.
  void FireChainElementStore(int32_t Kind, const ByteArray& Body, std::vector<std::string>& URI) override;
  // Cancel is a plain bool reference and needs no array conversion; the same holds for the flags
  // of FireFileExtractionStart and FireTimestampRequest.
  void FireContainerLoaded(bool& Cancel) override;
  void FireFileExtractionStart(const std::string& FileName, int64_t FileSize, const std::string& ModDate,
                               bool& Extract, std::string& DestFile) override;
  // SignedData is the answer of the handler. Without a handler nobody fills it, and the processor
  // gets back what it passed in.
  void FireExternalSign(const std::string& OperationId, const std::string& HashAlgorithm, const std::string& Pars,
                        const std::string& Data, std::string& SignedData) override;
  void FireTimestampRequest(const std::string& TSA, const std::string& TimestampRequest,
                            std::string& TimestampResponse, bool& SuppressDefault) override;

private:
  // Stands first so that it is created before, and destroyed after, everything declared below it.
  std::unique_ptr<TObject> FSync;
  // Must stay above the wrappers: they are live views of this processor, and being declared later
  // they are destroyed while it still exists.
  std::unique_ptr<CASiCSigner> FObj;
  std::unique_ptr<TsbxExternalCrypto> FExternalCrypto;
  std::unique_ptr<TsbxASiCSignature> FNewSignature;
  std::unique_ptr<TsbxProxySettings> FProxy;
  std::unique_ptr<TsbxCertificate> FSigningCertificate;
  std::unique_ptr<TsbxSocketSettings> FSocketSettings;
  std::unique_ptr<TsbxTLSSettings> FTLSSettings;
  std::unique_ptr<TsbxCertificateList> FBlockedCertificates;
  std::unique_ptr<TsbxCertificateList> FCertificates;
  std::unique_ptr<TsbxCRLList> FCRLs;
  std::unique_ptr<TsbxArchivedFileList> FFiles;
  std::unique_ptr<TsbxCertificateList> FKnownCertificates;
  std::unique_ptr<TsbxCRLList> FKnownCRLs;
  std::unique_ptr<TsbxOCSPResponseList> FKnownOCSPs;
  std::unique_ptr<TsbxOCSPResponseList> FOCSPs;
  std::unique_ptr<TsbxASiCSignatureList> FSignatures;
  std::unique_ptr<TsbxCertificateList> FSigningChain;
  std::unique_ptr<TsbxTimestampInfoList> FTimestamps;
  std::unique_ptr<TsbxCertificateList> FTLSClientChain;
  std::unique_ptr<TsbxCertificateList> FTLSServerChain;
  std::unique_ptr<TsbxCertificateList> FTrustedCertificates;
};

}  // namespace ovik
