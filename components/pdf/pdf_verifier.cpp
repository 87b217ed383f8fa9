#include "components/pdf/pdf_verifier.h"

#include <cstdio>
#include <exception>

#include "components/core/base_utils.h"
#include "components/core/dav_utils.h"
#include "components/pdf/pdf_error_wrapping.h"
#include "components/pki/cert_validator_tuner.h"
#include "components/pki/pki_environment.h"
#include "pdf/document/pdf_document.h"
#include "pdf/document/signature_records.h"
#include "pdf/model/pdf_file.h"
#include "pki/validation/certificate_validator.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace ovik {

namespace {

constexpr int32_t kErrorNotSigned = 0x1900008;

bool VerifierNameStarts(const std::string& s, const char* prefix) {
  const std::string_view p(prefix);
  return s.size() >= p.size() && SameText(std::string_view(s).substr(0, p.size()), p);
}

[[noreturn]] void RaiseWrapped(const std::exception& e, const std::string& message) {
  CBaseUtils::RaiseException(&e, message);
}

template <class F>
void WrapForeign(F&& Body) {
  RunRaisingCoreErrors("Operation failed", std::forward<F>(Body));
}

}  // namespace

CPDFVerifier::CPDFVerifier(TObject* Owner, TObject* SyncObj) : CPDFCustomDecryptionProcessor(Owner, SyncObj) {
  FSink = dynamic_cast<IPdfverifierEvents*>(Owner);
  RegisterPDFSecurityHandlers();
  FValidationMoment = 0;
  CPKIEnvironment::PKIEnvironment().InitIfNeeded();
}

CPDFVerifier::~CPDFVerifier() = default;

// --- configuration ---------------------------------------------------------------

std::string CPDFVerifier::GetConfigProp(const std::string& Name) {
  if (FValidatorSettings->IsSupportedConfigProp(Name)) return FValidatorSettings->GetConfigProp(Name);
  if (SameText(Name, "IgnoreChainValidationErrors"))
    return EncodeConfigProp(FValidatorSettings->IgnoreChainValidationErrors);
  for (const char* prefix : {"PSSUsed[", "SigCMS["}) {
    if (!VerifierNameStarts(Name, prefix)) continue;
    int32_t index = 0;
    std::string rest;
    ParsePropertyIndex(Name.substr(std::string_view(prefix).size() - 1), FSignatures->GetCount(), index, rest);
    CPDFSignature* sig = FSignatures->GetSignature(index);
    if (prefix[1] == 'S') return EncodeConfigProp(sig->GetPSSUsed());
    return BinaryToHex(sig->GetSignatureBytes());
  }
  return CPDFCustomDecryptionProcessor::GetConfigProp(Name);
}

void CPDFVerifier::SetConfigProp(const std::string& Name, const std::string& Value) {
  if (FValidatorSettings->IsSupportedConfigProp(Name)) return FValidatorSettings->SetConfigProp(Name, Value);
  if (SameText(Name, "IgnoreChainValidationErrors")) {
    FValidatorSettings->IgnoreChainValidationErrors = DecodeBoolConfigProp(Value);
    return;
  }
  CPDFBaseProcessor::SetConfigProp(Name, Value);
}

// --- document life ---------------------------------------------------------------

void CPDFVerifier::OpenDocument(bool ForModifying) {
  ForModifying ? OpenInputForUpdate() : OpenInputReadOnly();
  FDocOpenedForModifying = ForModifying;
  FPDFDocument = std::make_unique<TElPDFDocument>();
  try {
    FPDFDocument->SetDecryptionMode(2);
    FPDFDocument->SetOwnActivatedSecurityHandlers(true);
    FPDFDocument->OnDecryptionInfoNeeded = [this](TObject* s) { HandleDecryptionInfoNeeded(s); };
    auto temp = [this](TObject* s, TElStream*& st, bool& f) { HandleCreateTemporaryStream(s, st, f); };
    FPDFDocument->OnCreateTemporaryStream = temp;
    FPDFDocument->GetPDFFile()->OnCreateTemporaryStream = temp;
    FireSupercoreIntercept(0, "PDFVerifier.BeforeOpenDocument.PDFDocument", nullptr);
    // Read only, the input is read where it lies: no copy of a large file.
    ForModifying ? FPDFDocument->Open(*FPDFStream) : FPDFDocument->OpenReadOnly(*FPDFStream);
    FireSupercoreIntercept(0, "PDFVerifier.AfterOpenDocument.PDFDocument", nullptr);
  } catch (const std::exception& e) {
    FPDFDocument.reset();
    FDecryptionCertStorage.reset();
    // Nothing reaches the output from a document that did not open.
    ForModifying ? CloseInputForUpdate(false) : CloseInputReadOnly();
    DeleteTempFiles();
    FDocOpenedForModifying = false;
    if (IsFatalException(e)) throw;
    RaiseWrapped(e, "Failed to load the file");
  }
}

void CPDFVerifier::CloseDocument(bool SaveChanges) {
  std::exception_ptr failure;
  if (FPDFDocument) {
    try {
      // An unchanged document is handed out as read: saving it would add
      // nothing but a needless revision.
      FPDFDocument->Close(SaveChanges && FDocumentChanged);
    } catch (...) {
      SaveChanges = false;
      failure = std::current_exception();
    }
  }
  FPDFDocument.reset();
  FDecryptionCertStorage.reset();
  const bool modifying = FDocOpenedForModifying;
  FDocOpenedForModifying = false;
  FDocumentChanged = false;
  try {
    modifying ? CloseInputForUpdate(SaveChanges) : CloseInputReadOnly();
  } catch (...) {
    DeleteTempFiles();
    throw;
  }
  DeleteTempFiles();
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    RaiseWrapped(e, "Operation failed");
  }
}

void CPDFVerifier::LoadDocument() {
  DecryptIfNeeded();
  RefreshPagesAndAttachments();
  BuildSignatureList();
  if (FAutoValidateSignatures && FSignatures->GetCount() > 0) ValidateAllSignatures();
  NotifyDocumentLoaded();
}

void CPDFVerifier::LoadOrClose() {
  try {
    LoadDocument();
  } catch (...) {
    ReleaseNativeStorages();
    CloseDocument(false);
    throw;
  }
}

void CPDFVerifier::ReleaseNativeStorages() { FValidatorSettings->ClearNativeStorages(); }

// --- operations --------------------------------------------------------------------

void CPDFVerifier::Do_Verify() {
  FOutputBytes.clear();
  FAllSignaturesValid = false;
  OpenDocument(false);
  LoadOrClose();
  ReleaseNativeStorages();
  CloseDocument(false);
}

void CPDFVerifier::Do_Open(bool EditMode) {
  if (FEditMode) CDavUtils::RaiseException(SB_ERROR_INVALID_STATE, "The component is already in view mode");
  WrapForeign([&] {
    FOutputBytes.clear();
    OpenDocument(EditMode);
    // A document that failed to load is not left half open.
    LoadOrClose();
  });
  FEditMode = true;
}

void CPDFVerifier::Do_Close(bool SaveChanges) {
  if (!FPDFDocument) CDavUtils::RaiseException(SB_ERROR_INVALID_STATE, "The document is not opened");
  if (!FEditMode) CDavUtils::RaiseException(SB_ERROR_INVALID_STATE, "The component is not in view mode");
  if (SaveChanges && !FDocOpenedForModifying)
    CDavUtils::RaiseException(SB_ERROR_NOT_IN_EDIT_MODE, "The component is not in edit mode");
  struct Leave {
    CPDFVerifier& P;
    ~Leave() {
      P.FEditMode = false;
      P.ReleaseNativeStorages();
    }
  };
  WrapForeign([&] {
    Leave leave{*this};
    FOutputBytes.clear();
    CloseDocument(SaveChanges);
  });
}

void CPDFVerifier::Do_GetSignedVersion(int32_t SigIndex) {
  if (!FPDFDocument) CDavUtils::RaiseException(SB_ERROR_INVALID_STATE, "The document is not opened");
  WriteSignedVersion(SigIndex);
}

void CPDFVerifier::WriteSignedVersion(int32_t SigIndex) {
  if (SigIndex < 0 || SigIndex >= FSignatures->GetCount() || SigIndex >= FPDFDocument->GetSignatureCount())
    CDavUtils::RaiseException(SB_ERROR_INVALID_PARAMETER, "Index out of bounds");
  std::string path;
  std::unique_ptr<TElStream> scratch =
      FTempPath.empty() ? std::unique_ptr<TElStream>(std::make_unique<TElMemoryStream>()) : MakeTempStreamFileName(path);
  struct Drop {
    std::unique_ptr<TElStream>& S;
    const std::string& Path;
    ~Drop() {
      S.reset();
      if (!Path.empty()) std::remove(Path.c_str());
    }
  } drop{scratch, path};
  FPDFDocument->GetSignature(SigIndex)->SaveSignedVersion(*scratch);
  FOutputBytes = WritePDFOutput(*scratch, FOutputFile, FOutputStream);
}

void CPDFVerifier::Do_Revalidate(int32_t Index) { RevalidateSignature(Index); }

void CPDFVerifier::Do_Unsign(int32_t SigIndex, int32_t UnsignKind) {
  const uint8_t mode = UnsignKind == uskKeepField ? 1 : UnsignKind == uskKeepAppearance ? 2 : 0;
  if (FEditMode) UnsignOpenDocument(SigIndex, mode);
  else UnsignClosedDocument(SigIndex, mode);
}

void CPDFVerifier::RemoveSignatures(int32_t SigIndex, uint8_t RemovalMode) {
  if (SigIndex < 0) {
    while (FPDFDocument->GetSignatureCount() > 0) FPDFDocument->RemoveSignature(0, RemovalMode);
  } else {
    FPDFDocument->RemoveSignature(SigIndex, RemovalMode);
  }
  FDocumentChanged = true;
}

void CPDFVerifier::UnsignOpenDocument(int32_t SigIndex, uint8_t RemovalMode) {
  if (!FDocOpenedForModifying) CDavUtils::RaiseException(SB_ERROR_NOT_IN_EDIT_MODE, "The component is not in edit mode");
  if (FPDFDocument->GetSignatureCount() == 0) CDavUtils::RaiseException(kErrorNotSigned, "The document is not signed");
  if (SigIndex >= FPDFDocument->GetSignatureCount())
    CDavUtils::RaiseException(SB_ERROR_INVALID_PARAMETER, "Index out of bounds");
  if (FPDFDocument->GetSignatureCount() != FSignatures->GetCount())
    CDavUtils::RaiseException(SB_ERROR_INVALID_STATE, "Inconsistent state");
  RemoveSignatures(SigIndex, RemovalMode);
  if (SigIndex < 0) {
    FSignatures->Clear();
    FTimestamps->Clear();
    return;
  }
  FSignatures->RemoveAt(SigIndex);
  for (int32_t i = 0; i < FTimestamps->GetCount();) {
    CTimestampInfo* t = FTimestamps->GetTimestampInfo(i);
    if (t->GetSignatureIndex() == SigIndex) {
      FTimestamps->RemoveAt(i);
      continue;
    }
    if (t->GetSignatureIndex() > SigIndex) t->SetSignatureIndex(t->GetSignatureIndex() - 1);
    ++i;
  }
}

void CPDFVerifier::UnsignClosedDocument(int32_t SigIndex, uint8_t RemovalMode) {
  FOutputBytes.clear();
  FAllSignaturesValid = false;
  OpenDocument(true);
  LoadOrClose();
  try {
    if (FPDFDocument->GetSignatureCount() == 0)
      CDavUtils::RaiseException(kErrorNotSigned, "The document is not signed");
    if (SigIndex >= FPDFDocument->GetSignatureCount())
      CDavUtils::RaiseException(SB_ERROR_INVALID_PARAMETER, "Index out of bounds");
    RemoveSignatures(SigIndex, RemovalMode);
  } catch (...) {
    // Nothing reaches the output unless every removal succeeded.
    ReleaseNativeStorages();
    CloseDocument(false);
    throw;
  }
  ReleaseNativeStorages();
  CloseDocument(true);
}

// --- events --------------------------------------------------------------------------

void CPDFVerifier::FireDocumentLoaded(bool& Cancel) {
  if (FSink) FSink->FireDocumentLoaded(Cancel);
}
void CPDFVerifier::FireNotification(const std::string& EventID, const std::string& EventParam) {
  if (FSink) FSink->FireNotification(EventID, EventParam);
}
void CPDFVerifier::FireEncrypted(bool CertUsed, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                 const ByteArray& SubjectKeyID, bool NeedCredential, bool& SkipThis) {
  if (FSink) FSink->FireEncrypted(CertUsed, IssuerRDN, SerialNumber, SubjectKeyID, NeedCredential, SkipThis);
}
void CPDFVerifier::FireTLSCertValidate(const std::string& ServerHost, const std::string& ServerIP, bool& Accept) {
  if (FSink) FSink->FireTLSCertValidate(ServerHost, ServerIP, Accept);
}
void CPDFVerifier::FireChainElementNeeded(int32_t Kind, const std::string& CertRDN, const std::string& CACertRDN) {
  if (FSink) FSink->FireChainElementNeeded(Kind, CertRDN, CACertRDN);
}
void CPDFVerifier::FireChainElementDownload(int32_t Kind, const std::string& CertRDN, const std::string& CACertRDN,
                                            const std::string& Location, int32_t& Action) {
  if (FSink) FSink->FireChainElementDownload(Kind, CertRDN, CACertRDN, Location, Action);
}
void CPDFVerifier::FireChainValidationProgress(const std::string& EventKind, const std::string& CertRDN,
                                               const std::string& CACertRDN, int32_t& Action) {
  if (FSink) FSink->FireChainValidationProgress(EventKind, CertRDN, CACertRDN, Action);
}
void CPDFVerifier::FireTLSHandshake(const std::string& Host, bool& Abort) {
  if (FSink) FSink->FireTLSHandshake(Host, Abort);
}
void CPDFVerifier::FireTLSEstablished(const std::string& Host, const std::string& Version,
                                      const std::string& Ciphersuite, const ByteArray& ConnectionId, bool& Abort) {
  if (FSink) FSink->FireTLSEstablished(Host, Version, Ciphersuite, ConnectionId, Abort);
}
void CPDFVerifier::FireTLSShutdown(const std::string& Host) {
  if (FSink) FSink->FireTLSShutdown(Host);
}
void CPDFVerifier::FireTLSCertNeeded(const std::string& Host, const std::string& CANames) {
  if (FSink) FSink->FireTLSCertNeeded(Host, CANames);
  // The client chain reaches the connection whether or not a handler ran.
  CCertValidatorTuner* tuner = FValidatorSettings->GetCertValidatorTuner();
  CCertificateCollection* chain = FValidatorSettings->GetTLSClientChain();
  if (!tuner || !chain) return;
  for (int32_t i = 0; i < chain->GetCount(); ++i)
    if (const TElX509Certificate* c = chain->GetCertificate(i)->GetNativeCertificate())
      tuner->GetClientChain().Add(c, true);
}
void CPDFVerifier::FireError(int32_t ErrorCode, const std::string& Description) {
  if (FSink) FSink->FireError(ErrorCode, Description);
}
void CPDFVerifier::FireSignatureFound(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                      const ByteArray& SubjectKeyID, bool CertFound, bool& ValidateSignature,
                                      bool& ValidateChain) {
  if (FSink)
    FSink->FireSignatureFound(Index, IssuerRDN, SerialNumber, SubjectKeyID, CertFound, ValidateSignature, ValidateChain);
}
void CPDFVerifier::FireSignatureValidated(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                          const ByteArray& SubjectKeyID, int32_t ValidationResult) {
  if (FSink) FSink->FireSignatureValidated(Index, IssuerRDN, SerialNumber, SubjectKeyID, ValidationResult);
}
void CPDFVerifier::FireTimestampFound(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                      const ByteArray& SubjectKeyID, bool CertFound, bool& ValidateTimestamp,
                                      bool& ValidateChain) {
  if (FSink)
    FSink->FireTimestampFound(Index, IssuerRDN, SerialNumber, SubjectKeyID, CertFound, ValidateTimestamp, ValidateChain);
}
void CPDFVerifier::FireTimestampValidated(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                          const ByteArray& SubjectKeyID, const std::string& Time,
                                          int32_t ValidationResult, int32_t ChainValidationResult,
                                          int32_t ChainValidationDetails) {
  if (FSink)
    FSink->FireTimestampValidated(Index, IssuerRDN, SerialNumber, SubjectKeyID, Time, ValidationResult,
                                  ChainValidationResult, ChainValidationDetails);
}
void CPDFVerifier::FireChainValidated(int32_t Index, const std::string& SubjectRDN, int32_t ValidationResult,
                                      int32_t ValidationDetails) {
  if (FSink) FSink->FireChainValidated(Index, SubjectRDN, ValidationResult, ValidationDetails);
}

}  // namespace ovik
