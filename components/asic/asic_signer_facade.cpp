#include "components/asic/asic_signer_facade.h"

#include "rtl/exceptions.h"

namespace ovik {

EsbxASiCSigner::EsbxASiCSigner(const std::string& AMessage, std::exception_ptr Reason) : ERozozuRazivuze(AMessage) {
  if (!Reason) return;
  try {
    std::rethrow_exception(Reason);
  } catch (const Exception& e) {
    FReasonClassName = e.ClassName();
    FReasonMessage = e.what();
    FReasonCode = e.GetCode();
  } catch (const std::exception& e) {
    FReasonClassName = ExceptionClassName(e);
    FReasonMessage = e.what();
  } catch (...) {
  }
}

namespace {

template <class F>
auto Guarded(F&& Body) -> decltype(Body()) {
  return sbx_facade::Guarded<EsbxASiCSigner>(std::forward<F>(Body));
}

}  // namespace

TsbxASiCSigner::TsbxASiCSigner(TComponent* AOwner) : TsbxTypesCore(AOwner), FSync(std::make_unique<TObject>()) {
  FObj = std::make_unique<CASiCSigner>(this, FSync.get());
}

TsbxASiCSigner::~TsbxASiCSigner() {
  FSync.reset();
  FExternalCrypto.reset();
  FNewSignature.reset();
  FProxy.reset();
  FSigningCertificate.reset();
  FSocketSettings.reset();
  FTLSSettings.reset();
  FBlockedCertificates.reset();
  FCertificates.reset();
  FCRLs.reset();
  FFiles.reset();
  FKnownCertificates.reset();
  FKnownCRLs.reset();
  FKnownOCSPs.reset();
  FOCSPs.reset();
  FSignatures.reset();
  FSigningChain.reset();
  FTimestamps.reset();
  FTLSClientChain.reset();
  FTLSServerChain.reset();
  FTrustedCertificates.reset();
  FObj.reset();
}

int32_t TsbxASiCSigner::ReportEventException(const std::exception& E, const std::string& Event, bool ReFire) {
  const std::string text = "An unhandled error occurred in the " + Event + " event handler: " + E.what();
  if (FObj) FObj->SetEventErrorAndCode(-1, text);
  if (ReFire && OnError) OnError(this, -1, text);
  return -1;
}

// --- value properties --------------------------------------------------------------------

#define OVIK_ASICS_VALUE(Type, Name)                                                            \
  Type TsbxASiCSigner::Get##Name() { return Guarded([&]() -> Type { return FObj->Get##Name(); }); } \
  void TsbxASiCSigner::Set##Name(Type Value) {                                                  \
    Guarded([&] { FObj->Set##Name(Value); });                                                   \
  }
#define OVIK_ASICS_REF(Type, Name)                                                              \
  Type TsbxASiCSigner::Get##Name() { return Guarded([&]() -> Type { return FObj->Get##Name(); }); } \
  void TsbxASiCSigner::Set##Name(const Type& Value) {                                           \
    Guarded([&] { FObj->Set##Name(Value); });                                                   \
  }

OVIK_ASICS_VALUE(bool, AutoValidateSignatures)
OVIK_ASICS_VALUE(bool, Extended)
OVIK_ASICS_VALUE(bool, FIPSMode)
OVIK_ASICS_VALUE(bool, IgnoreChainValidationErrors)
OVIK_ASICS_REF(ByteArray, InputBytes)
OVIK_ASICS_REF(std::string, InputFile)
OVIK_ASICS_VALUE(TElStream*, InputStream)
OVIK_ASICS_VALUE(bool, OfflineMode)
OVIK_ASICS_REF(std::string, OutputFile)
OVIK_ASICS_REF(std::string, OutputPath)
OVIK_ASICS_VALUE(TElStream*, OutputStream)
OVIK_ASICS_REF(std::string, Profile)
OVIK_ASICS_REF(ByteArray, SourceBytes)
OVIK_ASICS_REF(std::string, SourceFiles)
OVIK_ASICS_REF(std::string, SourceName)
OVIK_ASICS_VALUE(TElStream*, SourceStream)
OVIK_ASICS_REF(std::string, TimestampServer)
OVIK_ASICS_REF(std::string, ValidationMoment)

#undef OVIK_ASICS_VALUE
#undef OVIK_ASICS_REF

ByteArray TsbxASiCSigner::GetOutputBytes() { return Guarded([&] { return FObj->GetOutputBytes(); }); }
TsbxRevocationCheckKinds TsbxASiCSigner::GetRevocationCheck() {
  return Guarded([&] { return TsbxRevocationCheckKinds(FObj->GetRevocationCheck()); });
}
void TsbxASiCSigner::SetRevocationCheck(TsbxRevocationCheckKinds Value) {
  Guarded([&] { FObj->SetRevocationCheck(int32_t(Value)); });
}

// --- object properties -------------------------------------------------------------------

TsbxExternalCrypto* TsbxASiCSigner::GetExternalCrypto() {
  return Guarded([&] { return sbx_facade::CachedWrapper(FExternalCrypto, FObj->GetExternalCrypto()); });
}
TsbxASiCSignature* TsbxASiCSigner::GetNewSignature() {
  return Guarded([&] { return sbx_facade::CachedWrapper(FNewSignature, FObj->GetNewASiCSignature()); });
}
TsbxProxySettings* TsbxASiCSigner::GetProxy() {
  return Guarded([&] { return sbx_facade::CachedWrapper(FProxy, FObj->GetProxy()); });
}
TsbxCertificate* TsbxASiCSigner::GetSigningCertificate() {
  return Guarded([&] { return sbx_facade::CachedWrapper(FSigningCertificate, FObj->GetSigningCertificate()); });
}
void TsbxASiCSigner::SetSigningCertificate(TsbxCertificate* Value) {
  Guarded([&] {
    FObj->SetSigningCertificate(Value ? Value->Unwrap() : nullptr);
    FSigningCertificate.reset();
  });
}
TsbxSocketSettings* TsbxASiCSigner::GetSocketSettings() {
  return Guarded([&] { return sbx_facade::CachedWrapper(FSocketSettings, FObj->GetSocketSettings()); });
}
TsbxTLSSettings* TsbxASiCSigner::GetTLSSettings() {
  return Guarded([&] { return sbx_facade::CachedWrapper(FTLSSettings, FObj->GetTLSSettings()); });
}

// --- list properties ---------------------------------------------------------------------

#define OVIK_ASICS_LIST_RO(View, Name)                                                                \
  View* TsbxASiCSigner::Get##Name() {                                                                 \
    return Guarded([&] { return sbx_facade::KeptList(F##Name, FObj->Get##Name(), true); });           \
  }
#define OVIK_ASICS_LIST_RW(View, Name)                                                                \
  View* TsbxASiCSigner::Get##Name() {                                                                 \
    return Guarded([&] { return sbx_facade::KeptList(F##Name, FObj->Get##Name(), false); });          \
  }                                                                                                   \
  void TsbxASiCSigner::Set##Name(View* Value) {                                                       \
    Guarded([&] { sbx_facade::AssignList(*sbx_facade::KeptList(F##Name, FObj->Get##Name(), false), Value); }); \
  }

OVIK_ASICS_LIST_RW(TsbxCertificateList, BlockedCertificates)
OVIK_ASICS_LIST_RO(TsbxCertificateList, Certificates)
OVIK_ASICS_LIST_RO(TsbxCRLList, CRLs)
OVIK_ASICS_LIST_RW(TsbxCertificateList, KnownCertificates)
OVIK_ASICS_LIST_RW(TsbxCRLList, KnownCRLs)
OVIK_ASICS_LIST_RW(TsbxOCSPResponseList, KnownOCSPs)
OVIK_ASICS_LIST_RO(TsbxOCSPResponseList, OCSPs)
OVIK_ASICS_LIST_RW(TsbxCertificateList, SigningChain)
OVIK_ASICS_LIST_RO(TsbxTimestampInfoList, Timestamps)
OVIK_ASICS_LIST_RW(TsbxCertificateList, TLSClientChain)
OVIK_ASICS_LIST_RO(TsbxCertificateList, TLSServerChain)
OVIK_ASICS_LIST_RW(TsbxCertificateList, TrustedCertificates)

#undef OVIK_ASICS_LIST_RO
#undef OVIK_ASICS_LIST_RW

TsbxArchivedFileList* TsbxASiCSigner::GetFiles() {
  return Guarded([&] { return sbx_facade::KeptList(FFiles, FObj->GetFiles(), true); });
}
TsbxASiCSignatureList* TsbxASiCSigner::GetSignatures() {
  return Guarded([&] { return sbx_facade::KeptList(FSignatures, FObj->GetASiCSignatures(), true); });
}

// --- events --------------------------------------------------------------------------------

namespace {

// Runs Handler with a plain reference over a one-element box.
template <class T, class Box, class F>
void ThroughBox(Box& B, F&& Handler) {
  T v = B.empty() ? T() : T(B[0]);
  Handler(v);
  if (B.empty()) B.push_back(v);
  else B[0] = v;
}

}  // namespace

void TsbxASiCSigner::FireError(int32_t ErrorCode, const std::string& Description) {
  if (OnError) OnError(this, ErrorCode, Description);
}
void TsbxASiCSigner::FireNotification(const std::string& EventID, const std::string& EventParam) {
  if (OnNotification) OnNotification(this, EventID, EventParam);
}
void TsbxASiCSigner::FireSignatureFound(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                        const ByteArray& SubjectKeyID, bool CertFound, DavBoolArray& ValidateSignature,
                                        DavBoolArray& ValidateChain) {
  if (!OnSignatureFound) return;
  ThroughBox<bool>(ValidateSignature, [&](bool& vs) {
    ThroughBox<bool>(ValidateChain, [&](bool& vc) {
      OnSignatureFound(this, Index, IssuerRDN, SerialNumber, SubjectKeyID, CertFound, vs, vc);
    });
  });
}
void TsbxASiCSigner::FireSignatureValidated(int32_t Index, const std::string& IssuerRDN,
                                            const ByteArray& SerialNumber, const ByteArray& SubjectKeyID,
                                            int32_t ValidationResult) {
  if (OnSignatureValidated) OnSignatureValidated(this, Index, IssuerRDN, SerialNumber, SubjectKeyID, ValidationResult);
}
void TsbxASiCSigner::FireTimestampFound(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                        const ByteArray& SubjectKeyID, bool CertFound, DavBoolArray& ValidateTimestamp,
                                        DavBoolArray& ValidateChain) {
  if (!OnTimestampFound) return;
  ThroughBox<bool>(ValidateTimestamp, [&](bool& vt) {
    ThroughBox<bool>(ValidateChain, [&](bool& vc) {
      OnTimestampFound(this, Index, IssuerRDN, SerialNumber, SubjectKeyID, CertFound, vt, vc);
    });
  });
}
void TsbxASiCSigner::FireTimestampValidated(int32_t Index, const std::string& IssuerRDN,
                                            const ByteArray& SerialNumber, const ByteArray& SubjectKeyID,
                                            const std::string& Time, int32_t ValidationResult,
                                            int32_t ChainValidationResult, int32_t ChainValidationDetails) {
  if (OnTimestampValidated)
    OnTimestampValidated(this, Index, IssuerRDN, SerialNumber, SubjectKeyID, Time, ValidationResult,
                         ChainValidationResult, ChainValidationDetails);
}
void TsbxASiCSigner::FireChainValidated(int32_t Index, const std::string& SubjectRDN, int32_t ValidationResult,
                                        int32_t ValidationDetails) {
  if (OnChainValidated) OnChainValidated(this, Index, SubjectRDN, ValidationResult, ValidationDetails);
}
void TsbxASiCSigner::FireChainElementNeeded(int32_t Kind, const std::string& CertRDN, const std::string& CACertRDN) {
  if (OnChainElementNeeded) OnChainElementNeeded(this, Kind, CertRDN, CACertRDN);
}
void TsbxASiCSigner::FireChainElementDownload(int32_t Kind, const std::string& CertRDN, const std::string& CACertRDN,
                                              const std::string& Location, DavIntegerArray& Action) {
  if (!OnChainElementDownload) return;
  ThroughBox<int32_t>(Action, [&](int32_t& a) { OnChainElementDownload(this, Kind, CertRDN, CACertRDN, Location, a); });
}
void TsbxASiCSigner::FireChainValidationProgress(const std::string& EventKind, const std::string& CertRDN,
                                                 const std::string& CACertRDN, DavIntegerArray& Action) {
  if (!OnChainValidationProgress) return;
  ThroughBox<int32_t>(Action, [&](int32_t& a) { OnChainValidationProgress(this, EventKind, CertRDN, CACertRDN, a); });
}
void TsbxASiCSigner::FireTLSCertValidate(const std::string& ServerHost, const std::string& ServerIP,
                                         DavBoolArray& Accept) {
  if (!OnTLSCertValidate) return;
  ThroughBox<bool>(Accept, [&](bool& a) { OnTLSCertValidate(this, ServerHost, ServerIP, a); });
}
void TsbxASiCSigner::FireTLSHandshake(const std::string& Host, DavBoolArray& Abort) {
  if (!OnTLSHandshake) return;
  ThroughBox<bool>(Abort, [&](bool& a) { OnTLSHandshake(this, Host, a); });
}
void TsbxASiCSigner::FireTLSEstablished(const std::string& Host, const std::string& Version,
                                        const std::string& Ciphersuite, const ByteArray& ConnectionId,
                                        DavBoolArray& Abort) {
  if (!OnTLSEstablished) return;
  ThroughBox<bool>(Abort, [&](bool& a) { OnTLSEstablished(this, Host, Version, Ciphersuite, ConnectionId, a); });
}
void TsbxASiCSigner::FireTLSShutdown(const std::string& Host) {
  if (OnTLSShutdown) OnTLSShutdown(this, Host);
}
void TsbxASiCSigner::FireTLSCertNeeded(const std::string& Host, const std::string& CANames) {
  if (OnTLSCertNeeded) OnTLSCertNeeded(this, Host, CANames);
}
void TsbxASiCSigner::FireChainElementStore(int32_t Kind, const ByteArray& Body, std::vector<std::string>& URI) {
  if (!OnChainElementStore) return;
  ThroughBox<std::string>(URI, [&](std::string& u) { OnChainElementStore(this, Kind, Body, u); });
}
void TsbxASiCSigner::FireContainerLoaded(bool& Cancel) {
  if (OnContainerLoaded) OnContainerLoaded(this, Cancel);
}
void TsbxASiCSigner::FireFileExtractionStart(const std::string& FileName, int64_t FileSize, const std::string& ModDate,
                                             bool& Extract, std::string& DestFile) {
  if (OnFileExtractionStart) OnFileExtractionStart(this, FileName, FileSize, ModDate, Extract, DestFile);
}
void TsbxASiCSigner::FireExternalSign(const std::string& OperationId, const std::string& HashAlgorithm,
                                      const std::string& Pars, const std::string& Data, std::string& SignedData) {
  if (OnExternalSign) OnExternalSign(this, OperationId, HashAlgorithm, Pars, Data, SignedData);
}
void TsbxASiCSigner::FireTimestampRequest(const std::string& TSA, const std::string& TimestampRequest,
                                          std::string& TimestampResponse, bool& SuppressDefault) {
  if (OnTimestampRequest) OnTimestampRequest(this, TSA, TimestampRequest, TimestampResponse, SuppressDefault);
}

}  // namespace ovik
