#include "components/asic/asic_verifier_facade.h"

#include "components/core/dav_utils.h"
#include "rtl/exceptions.h"

namespace ovik {

namespace {

template <class F>
auto VerifierGuarded(F&& Call) -> decltype(Call()) {
  return sbx_facade::Guarded<EsbxASiCVerifier>(std::forward<F>(Call));
}

// Runs a handler with a flag unboxed and boxes what it left.
template <class F>
void WithFlag(DavBoolArray& Box, F Handler) {
  bool v = CDavUtils::UnpackByRefBoolean(Box);
  Handler(v);
  Box = CDavUtils::PackByRefBoolean(v);
}

template <class F>
void WithInteger(DavIntegerArray& Box, F Handler) {
  int32_t v = Box.empty() ? 0 : Box[0];
  Handler(v);
  Box = {v};
}

}  // namespace

TsbxASiCVerifier::TsbxASiCVerifier(TComponent* AOwner) : TsbxTypesCore(AOwner), FSync(std::make_unique<TObject>()) {
  FObj = std::make_unique<CASiCVerifier>(this, FSync.get());
}

TsbxASiCVerifier::~TsbxASiCVerifier() {
  FSync.reset();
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
  FTimestamps.reset();
  FTLSClientChain.reset();
  FTLSServerChain.reset();
  FTrustedCertificates.reset();
  FObj.reset();
}

int32_t TsbxASiCVerifier::ReportEventException(const std::exception& E, const std::string& Event, bool ReFire) {
  const std::string text = "An unhandled error occurred in the " + Event + " event handler: " + E.what();
  if (FObj) FObj->SetEventErrorAndCode(-1, text);
  if (ReFire && OnError) OnError(this, -1, text);
  return -1;
}

// --- value properties --------------------------------------------------------------------

#define OVIK_ASICV_VALUE(Type, Name)                                                               \
  Type TsbxASiCVerifier::Get##Name() { return VerifierGuarded([&] { return FObj->Get##Name(); }); } \
  void TsbxASiCVerifier::Set##Name(Type Value) {                                                  \
    VerifierGuarded([&] { FObj->Set##Name(Value); });                                             \
  }
#define OVIK_ASICV_TEXT(Name)                                                  \
  std::string TsbxASiCVerifier::Get##Name() {                                  \
    return VerifierGuarded([&] { return std::string(FObj->Get##Name()); });    \
  }                                                                            \
  void TsbxASiCVerifier::Set##Name(const std::string& Value) {                 \
    VerifierGuarded([&] { FObj->Set##Name(Value); });                          \
  }

OVIK_ASICV_VALUE(bool, AutoValidateSignatures)
OVIK_ASICV_VALUE(bool, FIPSMode)
OVIK_ASICV_VALUE(bool, IgnoreChainValidationErrors)
OVIK_ASICV_VALUE(bool, OfflineMode)
OVIK_ASICV_VALUE(TElStream*, InputStream)
OVIK_ASICV_VALUE(TElStream*, OutputStream)
OVIK_ASICV_TEXT(InputFile)
OVIK_ASICV_TEXT(OutputFile)
OVIK_ASICV_TEXT(OutputPath)
OVIK_ASICV_TEXT(Profile)
OVIK_ASICV_TEXT(ValidationMoment)

#undef OVIK_ASICV_VALUE
#undef OVIK_ASICV_TEXT

bool TsbxASiCVerifier::GetAllSignaturesValid() {
  return VerifierGuarded([&] { return FObj->GetAllSignaturesValid(); });
}
TsbxASiCExtractionModes TsbxASiCVerifier::GetExtractionMode() {
  return VerifierGuarded([&] { return TsbxASiCExtractionModes(FObj->GetExtractionMode()); });
}
void TsbxASiCVerifier::SetExtractionMode(int32_t Value) {
  VerifierGuarded([&] { FObj->SetExtractionMode(Value); });
}
ByteArray TsbxASiCVerifier::GetInputBytes() { return VerifierGuarded([&] { return FObj->GetInputBytes(); }); }
void TsbxASiCVerifier::SetInputBytes(const ByteArray& Value) {
  VerifierGuarded([&] { FObj->SetInputBytes(Value); });
}
ByteArray TsbxASiCVerifier::GetOutputBytes() { return VerifierGuarded([&] { return FObj->GetOutputBytes(); }); }
TsbxRevocationCheckKinds TsbxASiCVerifier::GetRevocationCheck() {
  return VerifierGuarded([&] { return TsbxRevocationCheckKinds(FObj->GetRevocationCheck()); });
}
void TsbxASiCVerifier::SetRevocationCheck(TsbxRevocationCheckKinds Value) {
  VerifierGuarded([&] { FObj->SetRevocationCheck(int32_t(Value)); });
}

// --- object properties -------------------------------------------------------------------

TsbxSocketSettings* TsbxASiCVerifier::GetSocketSettings() {
  return VerifierGuarded([&] { return sbx_facade::CachedWrapper(FSocketSettings, FObj->GetSocketSettings()); });
}
TsbxTLSSettings* TsbxASiCVerifier::GetTLSSettings() {
  return VerifierGuarded([&] { return sbx_facade::CachedWrapper(FTLSSettings, FObj->GetTLSSettings()); });
}

// --- list properties ---------------------------------------------------------------------

#define OVIK_ASICV_LIST_RO(View, Name, Source)                                                   \
  View* TsbxASiCVerifier::Get##Name() {                                                          \
    return VerifierGuarded([&] { return sbx_facade::KeptList(F##Name, FObj->Source(), true); });     \
  }
#define OVIK_ASICV_LIST_RW(View, Name)                                                                   \
  View* TsbxASiCVerifier::Get##Name() {                                                                  \
    return VerifierGuarded([&] { return sbx_facade::KeptList(F##Name, FObj->Get##Name(), false); });         \
  }                                                                                                      \
  void TsbxASiCVerifier::Set##Name(View* Value) {                                                        \
    VerifierGuarded([&] { sbx_facade::AssignList(*sbx_facade::KeptList(F##Name, FObj->Get##Name(), false), Value); }); \
  }

OVIK_ASICV_LIST_RW(TsbxCertificateList, BlockedCertificates)
OVIK_ASICV_LIST_RO(TsbxCertificateList, Certificates, GetCertificates)
OVIK_ASICV_LIST_RO(TsbxCRLList, CRLs, GetCRLs)
OVIK_ASICV_LIST_RO(TsbxArchivedFileList, Files, GetFiles)
OVIK_ASICV_LIST_RW(TsbxCertificateList, KnownCertificates)
OVIK_ASICV_LIST_RW(TsbxCRLList, KnownCRLs)
OVIK_ASICV_LIST_RW(TsbxOCSPResponseList, KnownOCSPs)
OVIK_ASICV_LIST_RO(TsbxOCSPResponseList, OCSPs, GetOCSPs)
OVIK_ASICV_LIST_RO(TsbxASiCSignatureList, Signatures, GetASiCSignatures)
OVIK_ASICV_LIST_RO(TsbxTimestampInfoList, Timestamps, GetTimestamps)
OVIK_ASICV_LIST_RW(TsbxCertificateList, TLSClientChain)
OVIK_ASICV_LIST_RO(TsbxCertificateList, TLSServerChain, GetTLSServerChain)
OVIK_ASICV_LIST_RW(TsbxCertificateList, TrustedCertificates)

#undef OVIK_ASICV_LIST_RO
#undef OVIK_ASICV_LIST_RW

// --- events --------------------------------------------------------------------------------

void TsbxASiCVerifier::FireError(int32_t ErrorCode, const std::string& Description) {
  if (OnError) OnError(this, ErrorCode, Description);
}
void TsbxASiCVerifier::FireNotification(const std::string& EventID, const std::string& EventParam) {
  if (OnNotification) OnNotification(this, EventID, EventParam);
}
void TsbxASiCVerifier::FireSignatureFound(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                          const ByteArray& SubjectKeyID, bool CertFound,
                                          DavBoolArray& ValidateSignature, DavBoolArray& ValidateChain) {
  if (!OnSignatureFound) return;
  WithFlag(ValidateSignature, [&](bool& vs) {
    WithFlag(ValidateChain, [&](bool& vc) {
      OnSignatureFound(this, Index, IssuerRDN, SerialNumber, SubjectKeyID, CertFound, vs, vc);
    });
  });
}
void TsbxASiCVerifier::FireSignatureValidated(int32_t Index, const std::string& IssuerRDN,
                                              const ByteArray& SerialNumber, const ByteArray& SubjectKeyID,
                                              int32_t ValidationResult) {
  if (OnSignatureValidated) OnSignatureValidated(this, Index, IssuerRDN, SerialNumber, SubjectKeyID, ValidationResult);
}
void TsbxASiCVerifier::FireTimestampFound(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                          const ByteArray& SubjectKeyID, bool CertFound,
                                          DavBoolArray& ValidateTimestamp, DavBoolArray& ValidateChain) {
  if (!OnTimestampFound) return;
  WithFlag(ValidateTimestamp, [&](bool& vt) {
    WithFlag(ValidateChain, [&](bool& vc) {
      OnTimestampFound(this, Index, IssuerRDN, SerialNumber, SubjectKeyID, CertFound, vt, vc);
    });
  });
}
void TsbxASiCVerifier::FireTimestampValidated(int32_t Index, const std::string& IssuerRDN,
                                              const ByteArray& SerialNumber, const ByteArray& SubjectKeyID,
                                              const std::string& Time, int32_t ValidationResult,
                                              int32_t ChainValidationResult, int32_t ChainValidationDetails) {
  if (OnTimestampValidated)
    OnTimestampValidated(this, Index, IssuerRDN, SerialNumber, SubjectKeyID, Time, ValidationResult,
                         ChainValidationResult, ChainValidationDetails);
}
void TsbxASiCVerifier::FireChainValidated(int32_t Index, const std::string& SubjectRDN, int32_t ValidationResult,
                                          int32_t ValidationDetails) {
  if (OnChainValidated) OnChainValidated(this, Index, SubjectRDN, ValidationResult, ValidationDetails);
}
void TsbxASiCVerifier::FireChainElementNeeded(int32_t Kind, const std::string& CertRDN,
                                              const std::string& CACertRDN) {
  if (OnChainElementNeeded) OnChainElementNeeded(this, Kind, CertRDN, CACertRDN);
}
void TsbxASiCVerifier::FireChainElementDownload(int32_t Kind, const std::string& CertRDN,
                                                const std::string& CACertRDN, const std::string& Location,
                                                DavIntegerArray& Action) {
  if (!OnChainElementDownload) return;
  WithInteger(Action, [&](int32_t& a) { OnChainElementDownload(this, Kind, CertRDN, CACertRDN, Location, a); });
}
void TsbxASiCVerifier::FireChainValidationProgress(const std::string& EventKind, const std::string& CertRDN,
                                                   const std::string& CACertRDN, DavIntegerArray& Action) {
  if (!OnChainValidationProgress) return;
  WithInteger(Action, [&](int32_t& a) { OnChainValidationProgress(this, EventKind, CertRDN, CACertRDN, a); });
}
void TsbxASiCVerifier::FireTLSCertValidate(const std::string& ServerHost, const std::string& ServerIP,
                                           DavBoolArray& Accept) {
  if (!OnTLSCertValidate) return;
  WithFlag(Accept, [&](bool& a) { OnTLSCertValidate(this, ServerHost, ServerIP, a); });
}
void TsbxASiCVerifier::FireTLSHandshake(const std::string& Host, DavBoolArray& Abort) {
  if (!OnTLSHandshake) return;
  WithFlag(Abort, [&](bool& a) { OnTLSHandshake(this, Host, a); });
}
void TsbxASiCVerifier::FireTLSEstablished(const std::string& Host, const std::string& Version,
                                          const std::string& Ciphersuite, const ByteArray& ConnectionId,
                                          DavBoolArray& Abort) {
  if (!OnTLSEstablished) return;
  WithFlag(Abort, [&](bool& a) { OnTLSEstablished(this, Host, Version, Ciphersuite, ConnectionId, a); });
}
void TsbxASiCVerifier::FireTLSShutdown(const std::string& Host) {
  if (OnTLSShutdown) OnTLSShutdown(this, Host);
}
void TsbxASiCVerifier::FireTLSCertNeeded(const std::string& Host, const std::string& CANames) {
  if (OnTLSCertNeeded) OnTLSCertNeeded(this, Host, CANames);
}
void TsbxASiCVerifier::FireChainElementStore(int32_t Kind, const ByteArray& Body, std::vector<std::string>& URI) {
  if (!OnChainElementStore) return;
  std::string uri = URI.empty() ? std::string() : URI[0];
  OnChainElementStore(this, Kind, Body, uri);
  URI = {uri};
}
void TsbxASiCVerifier::FireContainerLoaded(bool& Cancel) {
  if (OnContainerLoaded) OnContainerLoaded(this, Cancel);
}
void TsbxASiCVerifier::FireFileExtractionStart(const std::string& FileName, int64_t FileSize,
                                               const std::string& ModDate, bool& Extract, std::string& DestFile) {
  if (OnFileExtractionStart) OnFileExtractionStart(this, FileName, FileSize, ModDate, Extract, DestFile);
}

}  // namespace ovik
