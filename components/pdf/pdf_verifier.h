/*
 * Joins a document processor, a set of chain-validation settings and an event relay in one object.
 * The Do_ operations are the entry points; private steps behind them open, load and close the
 * document, and FDocOpenedForModifying carries state from one call to the next. The
 * chain-validation accessors work on the inherited FValidatorSettings, while the profile and the
 * automatic-validation switch live in this class. Events come in as virtual Fire calls, and a
 * handler's answers travel back through the by-reference parameters.
 */
#pragma once
// The processor under the PDF verifier component: verifies a document's
// signatures in one call, or keeps a document open to revalidate one
// signature, write the revision a signature covers and remove signatures.
#include <cstdint>
#include <string>

#include "components/pdf/pdf_decryption_processor.h"

namespace ovik {

// Declared only, since the accessors below merely take the address of what FValidatorSettings
// returns. A file that reads or changes one of these settings objects has to include the header
// that defines it.
class CProxySettings;
class CSocketSettings;
class CTLSSettings;

// The owner's sink for the verifier's events, in slot order. By-reference
// parameters come back with what the handler stored.
class IPdfverifierEvents {
public:
  // Apart from this destructor the methods are pure virtual, so an implementer has to supply the
  // whole set. Because the slot order counts, inserting or moving a method changes the layout for
  // code built against the previous order.
  virtual ~IPdfverifierEvents() = default;
  virtual void FireError(int32_t ErrorCode, const std::string& Description) = 0;
  // The caller gives Cancel its value before the call. A handler that leaves it alone hands that
  // value back, so the starting value is the default answer. The same holds for the other
  // by-reference flags and for Action.
  virtual void FireDocumentLoaded(bool& Cancel) = 0;
  virtual void FireEncrypted(bool CertUsed, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                             const ByteArray& SubjectKeyID, bool NeedCredential, bool& SkipThis) = 0;
  // ValidateSignature and ValidateChain come back separately, so a handler can turn one down and
  // keep the other. The result events that follow below take their values by value and so cannot
  // alter a verdict.
  virtual void FireSignatureFound(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                  const ByteArray& SubjectKeyID, bool CertFound, bool& ValidateSignature,
                                  bool& ValidateChain) = 0;
  virtual void FireSignatureValidated(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                      const ByteArray& SubjectKeyID, int32_t ValidationResult) = 0;
  // The name passed here is a subject, while FireSignatureValidated passes an issuer name, a
  // serial number and a key identifier, so the texts of the two events cannot be compared with
  // each other.
  virtual void FireChainValidated(int32_t Index, const std::string& SubjectRDN, int32_t ValidationResult,
                                  int32_t ValidationDetails) = 0;
  virtual void FireTimestampFound(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                  const ByteArray& SubjectKeyID, bool CertFound, bool& ValidateTimestamp,
                                  bool& ValidateChain) = 0;
  // Carries the timestamp's own result and its chain result in one call, unlike signatures, whose
  // chain outcome has an event of its own.
  virtual void FireTimestampValidated(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                      const ByteArray& SubjectKeyID, const std::string& Time,
                                      int32_t ValidationResult, int32_t ChainValidationResult,
                                      int32_t ChainValidationDetails) = 0;
  virtual void FireNotification(const std::string& EventID, const std::string& EventParam) = 0;
  virtual void FireTLSCertValidate(const std::string& ServerHost, const std::string& ServerIP, bool& Accept) = 0;
  virtual void FireTLSHandshake(const std::string& Host, bool& Abort) = 0;
  virtual void FireTLSEstablished(const std::string& Host, const std::string& Version, const std::string& Ciphersuite,
                                  const ByteArray& ConnectionId, bool& Abort) = 0;
  virtual void FireTLSShutdown(const std::string& Host) = 0;
  virtual void FireTLSCertNeeded(const std::string& Host, const std::string& CANames) = 0;
  virtual void FireChainElementNeeded(int32_t Kind, const std::string& CertRDN, const std::string& CACertRDN) = 0;
  // Action is a plain int32_t, so the interface does not limit what a handler stores in it; the
  // code that fires the event has to cope with any value.
  virtual void FireChainElementDownload(int32_t Kind, const std::string& CertRDN, const std::string& CACertRDN,
                                        const std::string& Location, int32_t& Action) = 0;
  virtual void FireChainValidationProgress(const std::string& EventKind, const std::string& CertRDN,
                                           const std::string& CACertRDN, int32_t& Action) = 0;
};

// Unsign kinds of the component.
enum TsbxPDFUnsignKinds : uint8_t { uskFull, uskDefault, uskKeepField, uskKeepAppearance };

// Stands between the component, which calls the Do_ methods and the accessors, and the base class,
// whose virtual Fire methods are overridden here. A changed event signature has to be changed in
// the base, in this class and in IPdfverifierEvents together; the override keyword makes the
// compiler report a mismatch with the base.
class CPDFVerifier : public CPDFCustomDecryptionProcessor {
public:
  // The component passes itself as Owner and a plain TObject that it creates beforehand as
  // SyncObj.
  CPDFVerifier(TObject* Owner, TObject* SyncObj);
  ~CPDFVerifier() override;

  std::string GetConfigProp(const std::string& Name) override;
  void SetConfigProp(const std::string& Name, const std::string& Value) override;

  void Do_Verify();
  void Do_Open(bool EditMode);
  void Do_Close(bool SaveChanges);
  void Do_GetSignedVersion(int32_t SigIndex);
  void Do_Revalidate(int32_t Index);
  // The kind arrives as an int32_t although the enumeration is one byte wide. Its values run from
  // uskFull, 0, to uskKeepAppearance, 3, so a call with 2 means uskKeepField. The component passes
  // the number on as it is.
  void Do_Unsign(int32_t SigIndex, int32_t UnsignKind);

  bool GetAutoValidateSignatures() const noexcept { return FAutoValidateSignatures; }
  void SetAutoValidateSignatures(bool Value) noexcept { FAutoValidateSignatures = Value; }
  // Returns a reference into this object, so it follows the next SetProfile. A caller that needs
  // the old text has to copy it, as the component's text properties do.
  const std::string& GetProfile() const noexcept { return FProfile; }
  void SetProfile(const std::string& Value) { FProfile = Value; }
  // From here down to GetTLSSettings nothing is stored in this class. The methods dereference
  // FValidatorSettings and most are noexcept, so the settings object must exist before the first
  // of them is called.
  bool GetOfflineMode() const noexcept { return FValidatorSettings->OfflineMode; }
  void SetOfflineMode(bool Value) noexcept { FValidatorSettings->OfflineMode = Value; }
  // No range check is made here. CCertificateValidator, which has a revocation mode of its own,
  // runs a mode outside 0 to 8 as mode 1.
  int32_t GetRevocationCheck() const noexcept { return FValidatorSettings->RevocationCheck; }
  void SetRevocationCheck(int32_t Value) noexcept { FValidatorSettings->RevocationCheck = Value; }
  bool GetIgnoreChainValidationErrors() const noexcept { return FValidatorSettings->IgnoreChainValidationErrors; }
  void SetIgnoreChainValidationErrors(bool Value) noexcept { FValidatorSettings->IgnoreChainValidationErrors = Value; }
  // The trusted, blocked and known lists can be replaced as well as edited. After a Set call,
  // fetch the pointer again, because one read earlier may no longer be the list in use.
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
  CCertificateCollection* GetTLSClientChain() const noexcept { return FValidatorSettings->GetTLSClientChain(); }
  void SetTLSClientChain(CCertificateCollection* Value) { FValidatorSettings->SetTLSClientChain(Value); }
  // The settings return this chain by reference, so the pointer is not null. There is no setter:
  // the component shows the chain as a read-only list.
  CCertificateCollection* GetTLSServerChain() const noexcept { return &FValidatorSettings->GetTLSServerChain(); }
  // Proxy, socket and TLS settings are edited in place through these pointers, which is why they
  // need no setters. The const on the getters does not protect the objects: what comes back can be
  // changed.
  CProxySettings* GetProxy() const noexcept { return &FValidatorSettings->GetProxy(); }
  CSocketSettings* GetSocketSettings() const noexcept { return &FValidatorSettings->GetSocketSettings(); }
  CTLSSettings* GetTLSSettings() const noexcept { return &FValidatorSettings->GetTLSSettings(); }
  bool GetDocOpenedForModifying() const noexcept { return FDocOpenedForModifying; }

  // Event operations: each calls the sink, when there is one.
  void FireDocumentLoaded(bool& Cancel) override;
  void FireNotification(const std::string& EventID, const std::string& EventParam) override;
  // With no sink to call, SkipThis stays as the caller set it, so the caller's starting value
  // decides what happens to the encrypted document.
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
  void OpenDocument(bool ForModifying);
  // The output is written only when SaveChanges holds and the close succeeded.
  void CloseDocument(bool SaveChanges);
  void LoadDocument();
  // The load sequence; a failure closes the document unsaved and propagates.
  void LoadOrClose();
  void ReleaseNativeStorages();
  void WriteSignedVersion(int32_t SigIndex);
  // Removal has separate routes for a document held open and for one that is not. RemovalMode is a
  // uint8_t, narrower than the int32_t kind of Do_Unsign: a plain narrowing would turn 256 into 0,
  // so the value has to be settled before it gets here.
  void UnsignOpenDocument(int32_t SigIndex, uint8_t RemovalMode);
  void UnsignClosedDocument(int32_t SigIndex, uint8_t RemovalMode);
  void RemoveSignatures(int32_t SigIndex, uint8_t RemovalMode);

  // Null when there is no sink, so each Fire method has to test it before the call.
  IPdfverifierEvents* FSink = nullptr;
  // A new processor starts with automatic validation on, an empty profile and no document open for
  // modifying.
  bool FAutoValidateSignatures = true;
  std::string FProfile;
  bool FDocOpenedForModifying = false;
};

}  // namespace ovik
