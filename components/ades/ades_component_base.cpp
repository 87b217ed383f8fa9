#include "components/ades/ades_component_base.h"

#include "components/core/core_exception.h"
#include "components/core/dav_utils.h"
#include "components/pki/cert_validator_tuner.h"
#include "components/pki/pki_environment.h"
#include "components/pki/records/pki_certificate_utils.h"
#include "components/pki/records/pki_utils.h"
#include "rtl/text.h"

namespace ovik {

namespace {

using Cfg = CDavPrimaryComponentBase;

[[noreturn]] void UnknownConfigKey(const std::string& Name) {
  throw CoreException("Unknown config property name: " + Name);
}

// Keys of this class besides the chain-validation settings' own.
const char* const kAdESKeys[] = {"IgnoreChainValidationErrors", "TimestampResponse", "TspHashAlgorithm",
                                 "TspReqPolicy",                "TspAttemptCount",   "SchemeParams",
                                 "AsyncDocumentID",             "TempPath"};

bool IsAdESKey(const std::string& Name) {
  for (const char* k : kAdESKeys)
    if (SameText(Name, k)) return true;
  return false;
}

// The signer fields of a record are the processors' to fill.
struct TSignatureFieldsAccess : CAdESSignatureBase {
  static TAdESSignatureFields& Of(CAdESSignatureBase& Record) { return Record; }
};

// Runs Fire with the two flags boxed and reads them back.
template <class F>
void WithTwoFlags(bool& A, bool& B, F Fire) {
  DavBoolArray a = CDavUtils::PackByRefBoolean(A);
  DavBoolArray b = CDavUtils::PackByRefBoolean(B);
  Fire(a, b);
  A = CDavUtils::UnpackByRefBoolean(a);
  B = CDavUtils::UnpackByRefBoolean(b);
}

bool StartsWithText(const std::string& Name, std::string_view Prefix) {
  return Name.size() >= Prefix.size() && SameText(std::string_view(Name).substr(0, Prefix.size()), Prefix);
}

}  // namespace

CAdESComponentBase::CAdESComponentBase(TObject* Owner, TObject* SyncObj)
    : CRozozuRazivuzePrimaryComponentBase(Owner, SyncObj),
      FSettings(std::make_unique<CCertValidatorSettingsWithTLS>()),
      FCertificates(std::make_unique<CCertificateCollection>()),
      FCRLs(std::make_unique<CCRLCollection>()),
      FOCSPs(std::make_unique<COCSPResponseCollection>()),
      FSigningChain(std::make_unique<CCertificateCollection>()),
      FSigningChainRef(FSigningChain.get()),
      FNativeSigningCertificates(std::make_unique<TElMemoryCertStorage>()),
      FExternalCrypto(std::make_unique<CExternalCrypto>()),
      FTimestamps(std::make_unique<CTimestampInfoCollection>()) {
  FSettings->UseValidationCache = false;
  CCertValidatorTuner* tuner = FSettings->GetCertValidatorTuner();
  tuner->OnChainElementNeeded = [this](int32_t Kind, const std::string& Cert, const std::string& CACert) {
    DoChainElementNeeded(Kind, Cert, CACert);
  };
  tuner->OnChainElementDownload = [this](int32_t Kind, const std::string& Cert, const std::string& CACert,
                                         const std::string& Location, int32_t& Action) {
    DoChainElementDownload(Kind, Cert, CACert, Location, Action);
  };
  tuner->OnValidationProgress = [this](const std::string& Kind, const std::string& Cert, const std::string& CACert,
                                       int32_t& Action) { DoChainValidationProgress(Kind, Cert, CACert, Action); };
  tuner->OnError = [this](int32_t Code, const std::string& Text) { DoError(Code, Text); };
  // The TLS events of the component's own clients and of the validators'
  // retrieval clients reach the owner alike.
  auto handshake = [this](const std::string& Host, bool& Abort) { DoTLSHandshake(Host, Abort); };
  auto established = [this](const std::string& Host, const std::string& Version, const std::string& Suite,
                            const ByteArray& Id, bool& Abort) { DoTLSEstablished(Host, Version, Suite, Id, Abort); };
  auto shutdown = [this](const std::string& Host) { DoTLSShutdown(Host); };
  auto certNeeded = [this](const std::string& Host, const std::string& CANames) { DoTLSCertNeeded(Host, CANames); };
  tuner->OnTLSHandshake = handshake;
  tuner->OnTLSEstablished = established;
  tuner->OnTLSShutdown = shutdown;
  tuner->OnTLSCertNeeded = certNeeded;
  FSettings->OnTLSHandshake = handshake;
  FSettings->OnTLSEstablished = established;
  FSettings->OnTLSShutdown = shutdown;
  FSettings->OnTLSCertNeeded = [this](const std::string& Host, const std::string& CANames) {
    FTLSClientAuthRequested = true;
    DoTLSCertNeeded(Host, CANames);
  };
  FSettings->OnTLSCertValidate = [this](const std::string& Host, const std::string& IP, bool& Accept) {
    DoTLSCertValidate(Host, IP, Accept);
  };
  CPKIEnvironment::PKIEnvironment().InitIfNeeded();
}

CAdESComponentBase::~CAdESComponentBase() {
  FCurrentSignature = nullptr;
  FTimestamps.reset();
  FNewSignature.reset();
  FSignatures.reset();
}

// --- signature records --------------------------------------------------------

void CAdESComponentBase::EnsureSignatures() {
  if (FSignaturesMade) return;
  std::unique_ptr<CAdESSignatureCollectionBase> list = CreateSignatureCollection();
  if (!list) CDavUtils::RaiseAbstractErrorException();
  std::unique_ptr<CDavContainerComponentBase> element = list->CreateElementInstance();
  auto* record = dynamic_cast<CAdESSignatureBase*>(element.get());
  if (!record) throw EInvalidCast("Invalid class typecast");
  element.release();
  FSignatures = std::move(list);
  FNewSignature.reset(record);
  FCurrentSignature = record;
  FSignaturesMade = true;
}

CAdESSignatureCollectionBase* CAdESComponentBase::GetSignatures() {
  EnsureSignatures();
  return FSignatures.get();
}

CAdESSignatureBase* CAdESComponentBase::GetNewSignature() {
  EnsureSignatures();
  return FNewSignature.get();
}

CAdESSignatureBase* CAdESComponentBase::GetCurrentSignature() {
  EnsureSignatures();
  return FCurrentSignature;
}

void CAdESComponentBase::SetCurrentSignature(CAdESSignatureBase* Value) {
  EnsureSignatures();
  FCurrentSignature = Value;
}

// --- properties -----------------------------------------------------------------

void CAdESComponentBase::SetSigningCertificate(const CCertificate* Value) {
  FSigningCertificate.reset();
  if (!Value) return;
  auto copy = std::make_unique<CCertificate>();
  copy->AssignCert(Value->GetNativeCertificate(), true);
  FSigningCertificate = std::move(copy);
}

void CAdESComponentBase::SetSigningChain(CCertificateCollection* Value) {
  if (Value == FSigningChainRef) return;
  if (!Value) {
    FSigningChain->Clear();
    FSigningChainRef = nullptr;
    return;
  }
  if (Value != FSigningChain.get()) FSigningChain->Assign(Value);
  FSigningChainRef = FSigningChain.get();
}

std::string CAdESComponentBase::GetValidationMoment() const { return CDavUtils::DateTimeToString(FValidationMoment); }

void CAdESComponentBase::SetValidationMoment(const std::string& Value) {
  FValidationMoment = Value.empty() ? 0 : CDavUtils::StringToDateTime(Value);
}

// --- configuration keys -------------------------------------------------------------

bool CAdESComponentBase::IsOwnKey(const std::string& Name) const {
  return IsAdESKey(Name) || FSettings->IsSupportedConfigProp(Name);
}

std::string CAdESComponentBase::GetOwnKey(const std::string& Name) {
  if (SameText(Name, "IgnoreChainValidationErrors")) return EncodeConfigProp(FSettings->IgnoreChainValidationErrors);
  if (SameText(Name, "TimestampResponse")) return FTimestampResponse;
  if (SameText(Name, "TLSClientAuthRequested"))
    return EncodeConfigProp(FTLSClientAuthRequested || GetConnectionInfo()->GetClientAuthRequested());
  if (SameText(Name, "TspHashAlgorithm")) return FTspHashAlgorithm;
  if (SameText(Name, "TspReqPolicy")) return FTspReqPolicy;
  if (SameText(Name, "TspAttemptCount")) return EncodeConfigProp(FTspAttemptCount);
  if (SameText(Name, "SchemeParams")) return FSchemeParams;
  if (SameText(Name, "AsyncDocumentID")) return FExternalCrypto->GetAsyncDocumentID();
  if (SameText(Name, "TempPath")) return FTempPath;
  return FSettings->GetConfigProp(Name);
}

void CAdESComponentBase::SetOwnKey(const std::string& Name, const std::string& Value) {
  if (SameText(Name, "IgnoreChainValidationErrors")) FSettings->IgnoreChainValidationErrors = DecodeBoolConfigProp(Value);
  else if (SameText(Name, "TimestampResponse")) FTimestampResponse = Value;
  else if (SameText(Name, "TspHashAlgorithm")) FTspHashAlgorithm = CAdESUtils::SetAndValidateHashAlgorithm(Value);
  else if (SameText(Name, "TspReqPolicy")) FTspReqPolicy = Value;
  else if (SameText(Name, "TspAttemptCount")) FTspAttemptCount = DecodeIntConfigProp(Value);
  else if (SameText(Name, "SchemeParams")) FSchemeParams = Value;
  else if (SameText(Name, "AsyncDocumentID")) FExternalCrypto->SetAsyncDocumentID(Value);
  else if (SameText(Name, "TempPath")) FTempPath = Value;
  else FSettings->SetConfigProp(Name, Value);
}

CAdESSignatureBase* CAdESComponentBase::RecordOfKey(const std::string& Name, std::string& Key) {
  EnsureSignatures();
  CAdESSignatureBase* record = nullptr;
  if (StartsWithText(Name, "NewSignature.")) {
    Key = Trim(std::string_view(Name).substr(13));
    record = FNewSignature.get();
  } else if (StartsWithText(Name, "Signatures[")) {
    const size_t dot = Name.find('.');
    if (dot == std::string::npos) UnknownConfigKey(Name);
    const int32_t index = CDavUtils::GetIndexedPropertyIndexInt(std::string_view(Name).substr(0, dot));
    if (index < 0 || index >= FSignatures->GetCount()) throw CoreException("Index out of bounds");
    Key = Trim(std::string_view(Name).substr(dot + 1));
    record = FSignatures->GetAdESSignature(index);
  } else {
    // Unprefixed: the current record when it knows the key.
    Key = Name;
    return FCurrentSignature && FCurrentSignature->IsSupportedConfigProp(Name) ? FCurrentSignature : nullptr;
  }
  if (!record || !record->IsSupportedConfigProp(Key)) UnknownConfigKey(Name);
  return record;
}

std::string CAdESComponentBase::GetConfigProp(const std::string& Name) {
  std::string key;
  if (CAdESSignatureBase* record = RecordOfKey(Name, key)) return record->GetConfigProp(key);
  if (IsOwnKey(Name)) return GetOwnKey(Name);
  return CRozozuRazivuzePrimaryComponentBase::GetConfigProp(Name);
}

void CAdESComponentBase::SetConfigProp(const std::string& Name, const std::string& Value) {
  std::string key;
  if (CAdESSignatureBase* record = RecordOfKey(Name, key)) return record->SetConfigProp(key, Value);
  // A read-only key goes on to the inherited keys, which know none of them.
  if (IsOwnKey(Name)) {
    try {
      return SetOwnKey(Name, Value);
    } catch (const CoreException& e) {
      if (std::string_view(e.what()).substr(0, 30) != "Unknown config property name:") throw;
    }
  }
  CRozozuRazivuzePrimaryComponentBase::SetConfigProp(Name, Value);
}

// --- event routines -------------------------------------------------------------

void CAdESComponentBase::DoTLSCertNeeded(const std::string& Host, const std::string& CANames) {
  if (FSink) FSink->FireTLSCertNeeded(Host, CANames);
}

void CAdESComponentBase::DoTLSCertValidate(const std::string& ServerHost, const std::string& ServerIP, bool& Accept) {
  if (!FSink) return;
  DavBoolArray accept = CDavUtils::PackByRefBoolean(Accept);
  FSink->FireTLSCertValidate(ServerHost, ServerIP, accept);
  Accept = CDavUtils::UnpackByRefBoolean(accept);
}

void CAdESComponentBase::DoTLSEstablished(const std::string& Host, const std::string& Version,
                                          const std::string& Ciphersuite, const ByteArray& ConnectionId, bool& Abort) {
  if (!FSink) return;
  DavBoolArray abort = CDavUtils::PackByRefBoolean(Abort);
  FSink->FireTLSEstablished(Host, Version, Ciphersuite, ConnectionId, abort);
  Abort = CDavUtils::UnpackByRefBoolean(abort);
}

void CAdESComponentBase::DoTLSHandshake(const std::string& Host, bool& Abort) {
  if (!FSink) return;
  DavBoolArray abort = CDavUtils::PackByRefBoolean(Abort);
  FSink->FireTLSHandshake(Host, abort);
  Abort = CDavUtils::UnpackByRefBoolean(abort);
}

void CAdESComponentBase::DoTLSShutdown(const std::string& Host) {
  if (FSink) FSink->FireTLSShutdown(Host);
}

void CAdESComponentBase::DoTimestampRequest(const std::string&, const std::string&, std::string&, bool&) {
  CDavUtils::RaiseAbstractErrorException();
}

void CAdESComponentBase::DoChainElementNeeded(int32_t Kind, const std::string& CertRDN, const std::string& CACertRDN) {
  if (FSink) FSink->FireChainElementNeeded(Kind, CertRDN, CACertRDN);
}

void CAdESComponentBase::DoChainElementDownload(int32_t Kind, const std::string& CertRDN, const std::string& CACertRDN,
                                                const std::string& Location, int32_t& Action) {
  if (!FSink) return;
  DavIntegerArray action = CDavUtils::PackByRefInteger(Action);
  FSink->FireChainElementDownload(Kind, CertRDN, CACertRDN, Location, action);
  Action = CDavUtils::UnpackByRefInteger(action);
}

void CAdESComponentBase::DoChainValidated(int32_t Index, const std::string& SubjectRDN, int32_t ValidationResult,
                                          int32_t ValidationDetails) {
  if (FSink) FSink->FireChainValidated(Index, SubjectRDN, ValidationResult, ValidationDetails);
}

void CAdESComponentBase::DoChainValidationProgress(const std::string& EventKind, const std::string& CertRDN,
                                                   const std::string& CACertRDN, int32_t& Action) {
  if (!FSink) return;
  DavIntegerArray action = CDavUtils::PackByRefInteger(Action);
  FSink->FireChainValidationProgress(EventKind, CertRDN, CACertRDN, action);
  Action = CDavUtils::UnpackByRefInteger(action);
}

void CAdESComponentBase::DoSignatureFound(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                          const ByteArray& SubjectKeyID, bool CertFound, bool& ValidateSignature,
                                          bool& ValidateChain) {
  if (!FSink) return;
  WithTwoFlags(ValidateSignature, ValidateChain, [&](DavBoolArray& Sig, DavBoolArray& Chain) {
    FSink->FireSignatureFound(Index, IssuerRDN, SerialNumber, SubjectKeyID, CertFound, Sig, Chain);
  });
}

void CAdESComponentBase::DoSignatureValidated(int32_t Index, const std::string& IssuerRDN,
                                              const ByteArray& SerialNumber, const ByteArray& SubjectKeyID,
                                              int32_t ValidationResult) {
  if (FSink) FSink->FireSignatureValidated(Index, IssuerRDN, SerialNumber, SubjectKeyID, ValidationResult);
}

void CAdESComponentBase::DoTimestampFound(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                          const ByteArray& SubjectKeyID, bool CertFound, bool& ValidateTimestamp,
                                          bool& ValidateChain) {
  if (!FSink) return;
  WithTwoFlags(ValidateTimestamp, ValidateChain, [&](DavBoolArray& Ts, DavBoolArray& Chain) {
    FSink->FireTimestampFound(Index, IssuerRDN, SerialNumber, SubjectKeyID, CertFound, Ts, Chain);
  });
}

void CAdESComponentBase::DoTimestampValidated(int32_t Index, const std::string& IssuerRDN,
                                              const ByteArray& SerialNumber, const ByteArray& SubjectKeyID,
                                              const std::string& Time, int32_t ValidationResult,
                                              int32_t ChainValidationResult, int32_t ChainValidationDetails) {
  if (FSink)
    FSink->FireTimestampValidated(Index, IssuerRDN, SerialNumber, SubjectKeyID, Time, ValidationResult,
                                  ChainValidationResult, ChainValidationDetails);
}

void CAdESComponentBase::DoExternalSign(const std::string&, const std::string&, const std::string&,
                                        const std::string&, std::string&) {
  CDavUtils::RaiseAbstractErrorException();
}

void CAdESComponentBase::DoNotification(const std::string& EventID, const std::string& EventParam) {
  if (FSink) FSink->FireNotification(EventID, EventParam);
}

void CAdESComponentBase::DoError(int32_t ErrorCode, const std::string& Description) {
  if (FSink) FSink->FireError(ErrorCode, Description);
}

std::unique_ptr<CAdESSignatureCollectionBase> CAdESComponentBase::CreateSignatureCollection() {
  CDavUtils::RaiseAbstractErrorException();
  return nullptr;
}

// --- native storages and settings ---------------------------------------------------

void CAdESComponentBase::UpdateNativeStorages() { FSettings->UpdateNativeStorages(); }
void CAdESComponentBase::UpdateNativeKnownCertificates() { FSettings->UpdateNativeKnownCertificates(); }
void CAdESComponentBase::UpdateNativeKnownCRLs() { FSettings->UpdateNativeKnownCRLs(); }
void CAdESComponentBase::UpdateNativeKnownOCSPs() { FSettings->UpdateNativeKnownOCSPs(); }

void CAdESComponentBase::ClearNativeStorages() {
  FSettings->ClearNativeStorages();
  FNativeSigningCertificates->Clear();
}

void CAdESComponentBase::UpdateSigningCertificates() {
  FNativeSigningCertificates->Clear();
  if (FSigningCertificate && FSigningCertificate->GetNativeCertificate())
    FNativeSigningCertificates->Add(FSigningCertificate->GetNativeCertificate(), true);
  CCertificateCollection* chain = FSigningChain.get();
  for (int32_t i = 0; i < chain->GetCount(); ++i) {
    CCertificate* c = chain->GetCertificate(i);
    if (!c || !c->GetNativeCertificate()) continue;
    if (FNativeSigningCertificates->IndexOf(c->GetNativeCertificate()) >= 0) continue;
    FNativeSigningCertificates->Add(c->GetNativeCertificate(), false);
  }
}

void CAdESComponentBase::ApplyValidatorSettings(TElX509CertificateValidator* Validator) {
  FSettings->ApplyCertValidatorSettings(Validator);
}

void CAdESComponentBase::ApplyHTTPSettings(TElHTTPSClient* Client) { FSettings->ApplyHTTPClientSettings(Client); }

void CAdESComponentBase::HookTLSClientEvents(TElHTTPSClient* Client) {
  FTLSClientAuthRequested = false;
  FSettings->SetupHTTPClientEvents(Client);
}

// --- certificates met ---------------------------------------------------------------

TElCertificateRef CAdESComponentBase::FindCertificateByIssuer(const TElPKCS7Issuer* Signer) {
  if (!Signer) return nullptr;
  for (CCertificateCollection* list : {FCertificates.get(), GetKnownCertificates()}) {
    if (!list) continue;
    const int32_t i = list->GetCertificateIndex(Signer);
    if (i < 0) continue;
    CCertificate* c = list->GetCertificate(i);
    if (c && c->GetNativeCertificate()) {
      auto copy = std::make_shared<TElX509Certificate>();
      c->GetNativeCertificate()->Clone(copy.get(), false);
      return copy;
    }
  }
  return nullptr;
}

int32_t CAdESComponentBase::AddCertificate(const TElX509Certificate* Certificate) {
  if (!Certificate) return -1;
  const int32_t found = FCertificates->FindIndex(Certificate);
  if (found >= 0) return found;
  auto record = std::make_unique<CCertificate>();
  record->AssignCert(Certificate, false);
  return FCertificates->AddOwnedElement(std::move(record));
}

void CAdESComponentBase::AssignSignerCertificate(CAdESSignatureBase* Signature, const TElX509Certificate* Certificate) {
  if (!Signature) return;
  TAdESSignatureFields& f = TSignatureFieldsAccess::Of(*Signature);
  if (!Certificate) {
    f.FCertificateIndex = -1;
    f.FSubjectRDN.clear();
    f.FIssuerRDN.clear();
    f.FSerialNumber.clear();
    f.FSubjectKeyID.clear();
    return;
  }
  f.FCertificateIndex = AddCertificate(Certificate);
  CCertificate* c = FCertificates->GetCertificate(f.FCertificateIndex);
  f.FSubjectRDN = c->GetSubjectRDN();
  f.FIssuerRDN = c->GetIssuerRDN();
  f.FSerialNumber = c->GetSerialNumber();
  f.FSubjectKeyID = c->GetSubjectKeyID();
}

}  // namespace ovik
