/*
 * Turns the virtual calls a processor makes on its sink into calls on std::function members, so a
 * component can be wired with plain callables instead of a subclass. The template derives from the
 * sink interface it is given, and its Fire methods carry override, so that interface must declare
 * the same virtual signatures or the instantiation does not compile. A handler runs inside the
 * Fire call on the calling thread, so whatever it writes to a by-reference argument is there when
 * the processor continues, and an exception it throws travels back into the processor.
 */
#pragma once
// The events the PDF components share: each operation of the processor's
// sink raises the component's event, with the component as Sender, when a
// handler is set; without one, by-reference values keep what the
// processor preset.
#include <cstdint>
#include <functional>
#include <string>

#include "rtl/bytes.h"
#include "rtl/object.h"

namespace ovik {

using TChainElementDownloadEvent = std::function<void(TObject*, int32_t, const std::string&, const std::string&,
                                                      const std::string&, int32_t&)>;
using TChainElementNeededEvent = std::function<void(TObject*, int32_t, const std::string&, const std::string&)>;
using TChainValidatedEvent = std::function<void(TObject*, int32_t, const std::string&, int32_t, int32_t)>;
using TChainValidationProgressEvent =
    std::function<void(TObject*, const std::string&, const std::string&, const std::string&, int32_t&)>;
using TDocumentLoadedEvent = std::function<void(TObject*, bool&)>;
using TEncryptedEvent =
    std::function<void(TObject*, bool, const std::string&, const ByteArray&, const ByteArray&, bool, bool&)>;
using TErrorEvent = std::function<void(TObject*, int32_t, const std::string&)>;
using TNotificationEvent = std::function<void(TObject*, const std::string&, const std::string&)>;
using TSignatureFoundEvent = std::function<void(TObject*, int32_t, const std::string&, const ByteArray&,
                                                const ByteArray&, bool, bool&, bool&)>;
using TSignatureValidatedEvent =
    std::function<void(TObject*, int32_t, const std::string&, const ByteArray&, const ByteArray&, int32_t)>;
using TTimestampValidatedEvent = std::function<void(TObject*, int32_t, const std::string&, const ByteArray&,
                                                    const ByteArray&, const std::string&, int32_t, int32_t, int32_t)>;
using TTLSCertNeededEvent = std::function<void(TObject*, const std::string&, const std::string&)>;
using TTLSCertValidateEvent = std::function<void(TObject*, const std::string&, const std::string&, bool&)>;
using TTLSEstablishedEvent = std::function<void(TObject*, const std::string&, const std::string&,
                                                const std::string&, const ByteArray&, bool&)>;
using TTLSHandshakeEvent = std::function<void(TObject*, const std::string&, bool&)>;
using TTLSShutdownEvent = std::function<void(TObject*, const std::string&)>;

// Sink is the processor's event interface; Sender the component.
template <class Sink>
class TPDFComponentEvents : public Sink {
public:
  // The sender is kept as a bare pointer, neither checked nor owned, so the component has to
  // outlive the calls made through this object. Handlers start empty, and calling an empty
  // std::function would throw, hence the test in front of each call below.
  explicit TPDFComponentEvents(TObject* Sender) : FSender(Sender) {}

  // Handlers are plain public members with no locking here, so set them before the processor
  // starts raising events. A handler must not assign to its own member while it runs, because that
  // destroys the callable being executed.
  TChainElementDownloadEvent OnChainElementDownload;
  TChainElementNeededEvent OnChainElementNeeded;
  TChainValidatedEvent OnChainValidated;
  TChainValidationProgressEvent OnChainValidationProgress;
  TDocumentLoadedEvent OnDocumentLoaded;
  TEncryptedEvent OnEncrypted;
  TErrorEvent OnError;
  TNotificationEvent OnNotification;
  TSignatureFoundEvent OnSignatureFound;
  TSignatureValidatedEvent OnSignatureValidated;
  // Shares its type with OnSignatureFound, so the compiler will not notice if the two handlers are
  // mixed up.
  TSignatureFoundEvent OnTimestampFound;
  TTimestampValidatedEvent OnTimestampValidated;
  TTLSCertNeededEvent OnTLSCertNeeded;
  TTLSCertValidateEvent OnTLSCertValidate;
  TTLSEstablishedEvent OnTLSEstablished;
  TTLSHandshakeEvent OnTLSHandshake;
  TTLSShutdownEvent OnTLSShutdown;

  // Reports only: nothing is passed by reference, so a handler cannot stop the operation except by
  // throwing.
  void FireError(int32_t ErrorCode, const std::string& Description) override {
    if (OnError) OnError(FSender, ErrorCode, Description);
  }
  void FireDocumentLoaded(bool& Cancel) override {
    if (OnDocumentLoaded) OnDocumentLoaded(FSender, Cancel);
  }
  // CPDFCustomDecryptionProcessor presets SkipThis to true when it still lacks a credential, so
  // without a handler it gives up after one call. A handler supplies the password or certificate
  // on the processor and sets SkipThis to false if it wants another try after a wrong one. For
  // password encryption the issuer, serial number and key identifier arrive empty.
  void FireEncrypted(bool CertUsed, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                     const ByteArray& SubjectKeyID, bool NeedCredential, bool& SkipThis) override {
    if (OnEncrypted) OnEncrypted(FSender, CertUsed, IssuerRDN, SerialNumber, SubjectKeyID, NeedCredential, SkipThis);
  }
  // The two flags are separate answers: a handler can change the signature check and the chain
  // check independently.
  void FireSignatureFound(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                          const ByteArray& SubjectKeyID, bool CertFound, bool& ValidateSignature,
                          bool& ValidateChain) override {
    if (OnSignatureFound)
      OnSignatureFound(FSender, Index, IssuerRDN, SerialNumber, SubjectKeyID, CertFound, ValidateSignature,
                       ValidateChain);
  }
  void FireSignatureValidated(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                              const ByteArray& SubjectKeyID, int32_t ValidationResult) override {
    if (OnSignatureValidated)
      OnSignatureValidated(FSender, Index, IssuerRDN, SerialNumber, SubjectKeyID, ValidationResult);
  }
  // Result and details are neighbouring arguments of one type, so swapping them here or in a
  // handler would compile unnoticed.
  void FireChainValidated(int32_t Index, const std::string& SubjectRDN, int32_t ValidationResult,
                          int32_t ValidationDetails) override {
    if (OnChainValidated) OnChainValidated(FSender, Index, SubjectRDN, ValidationResult, ValidationDetails);
  }
  void FireTimestampFound(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                          const ByteArray& SubjectKeyID, bool CertFound, bool& ValidateTimestamp,
                          bool& ValidateChain) override {
    if (OnTimestampFound)
      OnTimestampFound(FSender, Index, IssuerRDN, SerialNumber, SubjectKeyID, CertFound, ValidateTimestamp,
                       ValidateChain);
  }
  // Three int32_t values end the list: the time-stamp's own result, then the chain's result and
  // its details. Keep that order in step with TTimestampValidatedEvent, since a mix-up compiles.
  void FireTimestampValidated(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                              const ByteArray& SubjectKeyID, const std::string& Time, int32_t ValidationResult,
                              int32_t ChainValidationResult, int32_t ChainValidationDetails) override {
    if (OnTimestampValidated)
      OnTimestampValidated(FSender, Index, IssuerRDN, SerialNumber, SubjectKeyID, Time, ValidationResult,
                           ChainValidationResult, ChainValidationDetails);
  }
  void FireNotification(const std::string& EventID, const std::string& EventParam) override {
    if (OnNotification) OnNotification(FSender, EventID, EventParam);
  }
  // Accept goes in and out: it enters with the caller's preset and leaves with the handler's
  // answer.
  void FireTLSCertValidate(const std::string& ServerHost, const std::string& ServerIP, bool& Accept) override {
    if (OnTLSCertValidate) OnTLSCertValidate(FSender, ServerHost, ServerIP, Accept);
  }
  // The decryption processor binds this operation to both its validator settings and their tuner,
  // so one handler may hear of handshakes from either; Host is the only detail it gets.
  void FireTLSHandshake(const std::string& Host, bool& Abort) override {
    if (OnTLSHandshake) OnTLSHandshake(FSender, Host, Abort);
  }
  void FireTLSEstablished(const std::string& Host, const std::string& Version, const std::string& Ciphersuite,
                          const ByteArray& ConnectionId, bool& Abort) override {
    if (OnTLSEstablished) OnTLSEstablished(FSender, Host, Version, Ciphersuite, ConnectionId, Abort);
  }
  void FireTLSShutdown(const std::string& Host) override {
    if (OnTLSShutdown) OnTLSShutdown(FSender, Host);
  }
  // No answer travels back through the arguments, so a handler that wants to supply a certificate
  // has to do it by another route.
  void FireTLSCertNeeded(const std::string& Host, const std::string& CANames) override {
    if (OnTLSCertNeeded) OnTLSCertNeeded(FSender, Host, CANames);
  }
  // Names the missing element but has no output argument, unlike the download event below, which
  // can steer the caller through Action.
  void FireChainElementNeeded(int32_t Kind, const std::string& CertRDN, const std::string& CACertRDN) override {
    if (OnChainElementNeeded) OnChainElementNeeded(FSender, Kind, CertRDN, CACertRDN);
  }
  void FireChainElementDownload(int32_t Kind, const std::string& CertRDN, const std::string& CACertRDN,
                                const std::string& Location, int32_t& Action) override {
    if (OnChainElementDownload) OnChainElementDownload(FSender, Kind, CertRDN, CACertRDN, Location, Action);
  }
  // EventKind is text here, while the two chain element events above pass an integer Kind, so
  // their handlers cannot share a signature.
  void FireChainValidationProgress(const std::string& EventKind, const std::string& CertRDN,
                                   const std::string& CACertRDN, int32_t& Action) override {
    if (OnChainValidationProgress) OnChainValidationProgress(FSender, EventKind, CertRDN, CACertRDN, Action);
  }

private:
  // Not owned; passed as the first argument of each handler.
  TObject* FSender;
};

}  // namespace ovik
