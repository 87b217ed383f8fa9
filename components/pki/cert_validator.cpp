/*
 * Validates a certificate and its chain, plainly, for S/MIME or for TLS, and looks up its
 * qualified status in trusted lists. A run passes through PrepareValidation, one call of the chain
 * validator and FinishValidation, which copies the used items and the verdict into FInfo. During
 * that call the chain validator comes back through handlers bound in the constructor; they forward
 * to FSink and carry answers back into the run. Properties and named configuration values act on
 * the same chain validator. A certificate has to be set before a run.
 */
#include "components/pki/cert_validator.h"

#include <algorithm>

#include "components/core/base_utils.h"
#include "components/core/core_exception.h"
#include "components/core/dav_utils.h"
#include "components/pki/pki_environment.h"
#include "components/pki/records/pki_certificate_utils.h"
#include "components/pki/records/pki_utils.h"
#include "components/product/net_apply.h"
#include "components/product/net_settings.h"
#include "net/http/client/https_client.h"
#include "online/retrieval/http_cert_retriever.h"
#include "online/retrieval/http_crl_retriever.h"
#include "online/retrieval/http_ocsp_client.h"
#include "online/retrieval/ldap_retrievers.h"
#include "online/tsl/tsl_manager.h"
#include "pki/validation/certificate_validator.h"
#include "rtl/bytes.h"
#include "rtl/streams.h"
#include "rtl/text.h"

namespace ovik {

namespace {

// A null certificate gives an empty string, so the event handlers below can pass an issuer that
// was not found without testing for it.
std::string SubjectText(const TElX509Certificate* Cert) {
  return Cert ? CPKIUtils::GetCertSubjectDNString(Cert) : std::string();
}

// A retrieval client takes the component's network settings; whether its
// server is checked stays the retriever's decision.
void ApplyToHTTPClient(TElHTTPSClient* Client, CSocketSettings* Socket, CProxySettings* Proxy, CTLSSettings* TLS) {
  if (!Client) return;
  // Read before ApplySettings and written back after it, because the TLS settings applied in
  // between may carry a choice of their own for this flag.
  const bool autoValidate = Client->GetClient().GetAutoValidateCertificates();
  CHTTPUtils::ApplySettings(*Client, Socket, Proxy, TLS);
  Client->GetClient().SetAutoValidateCertificates(autoValidate);
}

// The same save and restore as for the HTTP client, for the TLS client inside an LDAP retriever.
void ApplyToTLSClient(TElSimpleSSLClient& Client, CSocketSettings* Socket, CProxySettings* Proxy, CTLSSettings* TLS) {
  const bool autoValidate = Client.GetClient().GetAutoValidateCertificates();
  CTLSUtils::ApplySettings(Client, Socket, Proxy, TLS);
  Client.GetClient().SetAutoValidateCertificates(autoValidate);
}

// Picks the client by the retriever's actual type, so one helper serves both CRL and certificate
// retrievers. A null retriever fails both casts and nothing happens; a retriever of another type
// keeps the settings it has.
template <class HTTP, class LDAP, class Retriever>
void PrepareValidatorRetriever(Retriever* R, CSocketSettings* Socket, CProxySettings* Proxy, CTLSSettings* TLS) {
  if (auto* http = dynamic_cast<HTTP*>(R)) ApplyToHTTPClient(http->GetHTTPClient(), Socket, Proxy, TLS);
  else if (auto* ldap = dynamic_cast<LDAP*>(R)) ApplyToTLSClient(ldap->GetLDAPSClient(), Socket, Proxy, TLS);
}

// Counts a missing list as empty, so the callers can compare counts without a null test.
int32_t ListCount(CDavCollectionComponentBase* List) { return List ? List->GetCount() : 0; }

// Copies of the list's items replace the store's, unless the store holds
// copies of exactly those items in that order (same encodings, keys alike).
void MirrorCertificates(CCertificateCollection* List, TElMemoryCertStorage& Store) {
  // First compares, then rebuilds only on a difference. A list of A, B against a store of A, B is
  // left alone; B, A against A, B differs at index 0 and is copied anew. A null list counts as
  // empty: a store that still holds items is then cleared and stays empty.
  const int32_t n = ListCount(List);
  bool same = Store.GetCount() == n;
  for (int32_t i = 0; same && i < n; ++i) {
    CCertificate* item = List->GetCertificate(i);
    TElCertificateRef held = Store.GetCertificate(i);
    const TElX509Certificate* native = item ? item->GetNativeCertificate() : nullptr;
    // The encoding alone is not enough: the same certificate with and without its private key has
    // equal bytes, so the presence of the key is compared too. A list item without a native
    // certificate counts as different and leads to a rebuild.
    same = native && held && std::ranges::equal(native->GetCertificateBytes(), held->GetCertificateBytes()) &&
           native->GetPrivateKeyExists() == held->GetPrivateKeyExists();
  }
  if (same) return;
  // Clearing comes before copying so that items removed from the list do not stay in the store.
  Store.Clear();
  if (List) CPKICertificateUtils::CopyCertificates(List, &Store, false, true);
}

void MirrorCRLs(CCRLCollection* List, TElMemoryCRLStorage& Store) {
  // Works like MirrorCertificates, but the binary form settles equality, since a CRL has no
  // private key to compare.
  const int32_t n = ListCount(List);
  bool same = Store.GetCount() == n;
  for (int32_t i = 0; same && i < n; ++i) {
    CCRL* item = List->GetCRL(i);
    TElCRLRef held = Store.GetCRL(i);
    same = item && item->GetNativeCRL() && held && held->SameBinary(item->GetNativeCRL());
  }
  if (same) return;
  Store.Clear();
  if (List) CPKICertificateUtils::CopyCRLs(List, &Store, false);
}

}  // namespace

// --- CPKIValidationInfoContainer ------------------------------------------------------

CPKIValidationInfoContainer::CPKIValidationInfoContainer()
    : FBlocked(std::make_unique<CCertificateCollection>()),
      FKnown(std::make_unique<CCertificateCollection>()),
      FTrusted(std::make_unique<CCertificateCollection>()),
      FKnownCRLs(std::make_unique<CCRLCollection>()),
      FKnownOCSPs(std::make_unique<COCSPResponseCollection>()),
      FBlockedRef(FBlocked.get()),
      FKnownRef(FKnown.get()),
      FTrustedRef(FTrusted.get()),
      FKnownCRLsRef(FKnownCRLs.get()),
      FKnownOCSPsRef(FKnownOCSPs.get()),
      FUsedCertificates(std::make_unique<CCertificateCollection>()),
      FUsedCRLs(std::make_unique<CCRLCollection>()),
      FUsedOCSPs(std::make_unique<COCSPResponseCollection>()) {}

CPKIValidationInfoContainer::~CPKIValidationInfoContainer() = default;

// --- CCertificateValidator ------------------------------------------------------------

CCertificateValidator::CCertificateValidator(TObject* Owner, TObject* SyncObj)
    : CRozozuRazivuzePrimaryComponentBase(Owner, SyncObj),
      FSink(dynamic_cast<ICertificatevalidatorEvents*>(Owner)),
      FInfo(std::make_unique<CPKIValidationInfoContainer>()),
      FChainValidator(std::make_unique<TElX509CertificateValidator>()),
      FTrustedStore(std::make_unique<TElMemoryCertStorage>()),
      FBlockedStore(std::make_unique<TElMemoryCertStorage>()),
      FKnownStore(std::make_unique<TElMemoryCertStorage>()),
      FKnownCRLStore(std::make_unique<TElMemoryCRLStorage>()),
      FValidationMoment(NowUTC()),
      FProxy(std::make_unique<CProxySettings>()),
      FSocketSettings(std::make_unique<CSocketSettings>()),
      FTLSSettings(std::make_unique<CTLSSettings>()),
      FQualifiedInfo(std::make_unique<CQualifiedInfo>()) {
  // The handlers capture this, so they are tied to the address of this object; the chain validator
  // that holds them is its own member. FSink is null when the owner does not implement the event
  // interface, which is why the handlers test it.
  BindChainValidatorEvents();
  CPKIEnvironment::PKIEnvironment().InitIfNeeded();
}

CCertificateValidator::~CCertificateValidator() = default;

// Keeps a private copy, so later changes to the caller's object do not reach a run. The old
// certificate is dropped first: after a null argument or a failed copy there is none, and
// RequireCertificate then stops the next run.
void CCertificateValidator::SetCertificate(CCertificate* Value) {
  FCertificate.reset();
  if (!Value) return;
  auto copy = std::make_unique<CCertificate>();
  copy->AssignCert(Value->GetNativeCertificate(), true);
  FCertificate = std::move(copy);
}

// These accessors keep no value here: they read and write the chain validator, so a change made
// through SetConfigProp to the same setting shows up in the property as well.
bool CCertificateValidator::GetUseSystemCertificates() const { return FChainValidator->GetUseSystemStorages(); }
void CCertificateValidator::SetUseSystemCertificates(bool Value) { FChainValidator->SetUseSystemStorages(Value); }
bool CCertificateValidator::GetOfflineMode() const { return FChainValidator->GetOfflineMode(); }
void CCertificateValidator::SetOfflineMode(bool Value) { FChainValidator->SetOfflineMode(Value); }
int32_t CCertificateValidator::GetMaxValidationTime() const { return FChainValidator->GetMaxValidationTime(); }
void CCertificateValidator::SetMaxValidationTime(int32_t Value) { FChainValidator->SetMaxValidationTime(Value); }
bool CCertificateValidator::GetCacheValidationResults() const { return FChainValidator->GetCacheValidationResults(); }
void CCertificateValidator::SetCacheValidationResults(bool Value) { FChainValidator->SetCacheValidationResults(Value); }
int32_t CCertificateValidator::GetGracePeriod() const { return FChainValidator->GetRevocationMomentGracePeriod(); }
void CCertificateValidator::SetGracePeriod(int32_t Value) { FChainValidator->SetRevocationMomentGracePeriod(Value); }

// A stored moment of 0 reads as empty text. After a run the property shows the moment that was
// actually used, because RunValidation writes the resolved value back.
std::string CCertificateValidator::GetValidationMoment() const {
  return FValidationMoment == 0 ? std::string() : CDavUtils::DateTimeToString(FValidationMoment);
}

void CCertificateValidator::SetValidationMoment(const std::string& Value) {
  FValidationMoment = CDavUtils::StringToDateTime(Value);
}

// Joins the chain validator's log lines, each closed with a line break, so the lines "a" and "b"
// give "a\r\nb\r\n". PrepareValidation clears the log, so the text belongs to the latest run.
std::string CCertificateValidator::GetValidationLog() const {
  std::string out;
  for (const std::string& line : FChainValidator->GetLogger()->GetLines()) out += line + "\r\n";
  return out;
}

// --- configuration --------------------------------------------------------------------

namespace {

// Ties a configuration name to a getter and a setter of the chain validator. The pointer types
// include noexcept, so an accessor that is not declared noexcept cannot be put in the table.
struct TValidatorBoolKey {
  const char* name;
  bool (TElX509CertificateValidator::*get)() const noexcept;
  void (TElX509CertificateValidator::*set)(bool) noexcept;
};

// Builds both member pointers from one property name, so a row cannot pair the getter of one
// setting with the setter of another.
#define OVIK_VALIDATOR_BOOL_KEY(Key, Name) \
  {Key, &TElX509CertificateValidator::Get##Name, &TElX509CertificateValidator::Set##Name}

// One table serves both GetConfigProp and SetConfigProp, so a new row makes a switch readable and
// writable at once. The key is usually the property name; UseValidationCache is the exception and
// stands for CacheValidationResults.
const TValidatorBoolKey kValidatorBoolKeys[] = {
    OVIK_VALIDATOR_BOOL_KEY("IgnoreSystemTrust", IgnoreSystemTrust),
    OVIK_VALIDATOR_BOOL_KEY("CheckStrongAlgorithmForTrusted", CheckStrongAlgorithmForTrusted),
    OVIK_VALIDATOR_BOOL_KEY("CheckValidityPeriodForTrusted", CheckValidityPeriodForTrusted),
    OVIK_VALIDATOR_BOOL_KEY("IgnoreCAKeyUsage", IgnoreCAKeyUsage),
    OVIK_VALIDATOR_BOOL_KEY("IgnoreRevocationKeyUsage", IgnoreRevocationKeyUsage),
    OVIK_VALIDATOR_BOOL_KEY("IgnoreSSLKeyUsage", IgnoreSSLKeyUsage),
    OVIK_VALIDATOR_BOOL_KEY("IgnoreBadOCSPChains", IgnoreBadOCSPChains),
    OVIK_VALIDATOR_BOOL_KEY("IgnoreCRLIssuerKeyID", IgnoreCRLIssuerKeyID),
    OVIK_VALIDATOR_BOOL_KEY("IgnoreCABasicConstraints", IgnoreCABasicConstraints),
    OVIK_VALIDATOR_BOOL_KEY("IgnoreCANameConstraints", IgnoreCANameConstraints),
    OVIK_VALIDATOR_BOOL_KEY("ValidateInvalidCertificates", ValidateInvalidCertificates),
    OVIK_VALIDATOR_BOOL_KEY("ForceCompleteChainValidationForTrusted", ForceCompleteChainValidationForTrusted),
    OVIK_VALIDATOR_BOOL_KEY("ForceRevocationCheckForRoot", ForceRevocationCheckForRoot),
    OVIK_VALIDATOR_BOOL_KEY("ImplicitlyTrustSelfSignedCertificates", ImplicitlyTrustSelfSignedCertificates),
    OVIK_VALIDATOR_BOOL_KEY("LookupCRLByNameIfDPNotPresent", LookupCRLByNameIfDPNotPresent),
    OVIK_VALIDATOR_BOOL_KEY("SkipSubjectNameIfAltNameExists", SkipSubjectNameIfAltNameExists),
    OVIK_VALIDATOR_BOOL_KEY("UseMicrosoftCTL", UseMicrosoftCTL),
    OVIK_VALIDATOR_BOOL_KEY("IgnoreOCSPNoCheckExtension", IgnoreOCSPNoCheckExtension),
    OVIK_VALIDATOR_BOOL_KEY("UseValidationCache", CacheValidationResults),
    OVIK_VALIDATOR_BOOL_KEY("IgnoreChainLoops", IgnoreChainLoops),
    OVIK_VALIDATOR_BOOL_KEY("DislikeOpenEndedOCSPs", DislikeOpenEndedOCSPs),
};

#undef OVIK_VALIDATOR_BOOL_KEY

}  // namespace

// Tries the switch table, then the named values, then the trusted-list content, then the
// qualified-status names. A name that none of them knows goes to the base class, so an inherited
// name equal to one tested here would be hidden by it.
std::string CCertificateValidator::GetConfigProp(const std::string& Name) {
  TElX509CertificateValidator& v = *FChainValidator;
  for (const TValidatorBoolKey& k : kValidatorBoolKeys)
    if (SameText(Name, k.name)) return EncodeConfigProp((v.*k.get)());
  if (SameText(Name, "RevocationMomentGracePeriod")) return EncodeConfigProp(v.GetRevocationMomentGracePeriod());
  if (SameText(Name, "WeakAlgorithmHandlingMode"))
    return EncodeConfigProp(CPKIUtils::ConvertWeakAlgorithmHandlingMode(v.GetWeakAlgorithmHandlingMode()));
  if (SameText(Name, "CrossCertificationValidationStrategy"))
    return EncodeConfigProp(
        CPKIUtils::ConvertCrossCertificationValidationStrategy(v.GetCrossCertificationValidationStrategy()));
  if (SameText(Name, "CacheValidityTime")) return EncodeConfigProp(v.GetCacheValidityTime());
  if (SameText(Name, "CustomTSLs")) return FQualifiedInfo->GetCustomTSLs();
  try {
    if (SameText(Name, "TSLContent")) {
      // FTSLContent is set only while TSLNotification is firing its event. At other times the
      // content reads as an empty string, with no error.
      if (!FTSLContent) return std::string();
      // The stream may stand anywhere when the handler asks, so it is rewound first; without this
      // a second read in the same event would start where the first one ended.
      FTSLContent->Seek(0, soBeginning);
      ByteArray bytes = CBaseUtils::GetBytesFromStream(FTSLContent);
      return std::string(bytes.begin(), bytes.end());
    }
    if (SameText(Name, "TSLContentHex")) {
      if (!FTSLContent) return std::string();
      FTSLContent->Seek(0, soBeginning);
      return BinaryToHex(CBaseUtils::GetBytesFromStream(FTSLContent), true);
    }
  } catch (const std::exception& e) {
    // Hands the error to the common conversion; the rethrow below covers the case in which that
    // call returns.
    CBaseUtils::RaiseException(&e);
    throw;
  }
  if (CTSLUtils::IsQualifiedInfoConfigProp(Name)) return FQualifiedInfo->GetQualifiedInfoConfigProp(Name);
  return CRozozuRazivuzePrimaryComponentBase::GetConfigProp(Name);
}

// Mirrors the order of GetConfigProp. The return statements with a void call end the search at the
// first match, so a known name does not also reach the base class.
void CCertificateValidator::SetConfigProp(const std::string& Name, const std::string& Value) {
  TElX509CertificateValidator& v = *FChainValidator;
  for (const TValidatorBoolKey& k : kValidatorBoolKeys)
    if (SameText(Name, k.name)) return (v.*k.set)(DecodeBoolConfigProp(Value));
  if (SameText(Name, "RevocationMomentGracePeriod")) return v.SetRevocationMomentGracePeriod(DecodeIntConfigProp(Value));
  if (SameText(Name, "WeakAlgorithmHandlingMode"))
    return v.SetWeakAlgorithmHandlingMode(CPKIUtils::ConvertWeakAlgorithmHandlingModeBack(DecodeIntConfigProp(Value)));
  if (SameText(Name, "CrossCertificationValidationStrategy"))
    return v.SetCrossCertificationValidationStrategy(
        CPKIUtils::ConvertCrossCertificationValidationStrategyBack(DecodeIntConfigProp(Value)));
  if (SameText(Name, "CacheValidityTime")) return v.SetCacheValidityTime(DecodeIntConfigProp(Value));
  if (SameText(Name, "CustomTSLs")) return FQualifiedInfo->SetCustomTSLs(Value);
  const bool text = SameText(Name, "TSLContent");
  if (text || SameText(Name, "TSLContentHex")) {
    // Outside a trusted-list event there is no stream to fill, and the value is dropped without an
    // error.
    if (!FTSLContent) return;
    try {
      // The bytes are made ready before the stream is touched, so a value that fails to decode
      // leaves the old content in place.
      ByteArray bytes = text ? ByteArray(Value.begin(), Value.end()) : DecodeByteArrayConfigProp(Value);
      // Truncating first matters when the new content is shorter: 10 bytes written over 100 would
      // otherwise leave 90 old ones behind. An empty value simply leaves the stream empty.
      FTSLContent->SetSize(0);
      FTSLContent->Seek(0, soBeginning);
      if (!bytes.empty()) FTSLContent->Write(bytes.data(), int64_t(bytes.size()));
    } catch (const std::exception& e) {
      CBaseUtils::RaiseException(&e, 0x100004, "Invalid value");
    }
    return;
  }
  CRozozuRazivuzePrimaryComponentBase::SetConfigProp(Name, Value);
}

// Knows a single action and ignores the parameters. An unknown name returns the same empty string
// as a successful reset, so the result does not tell the two apart.
std::string CCertificateValidator::ExecuteAction(const std::string& ActionName, CStringNameValuePairCollection&) {
  if (SameText(ActionName, "ResetTrustedListCache")) GetTrustedListManager().Reset();
  return std::string();
}

// --- runs -----------------------------------------------------------------------------

void CCertificateValidator::RequireCertificate() const {
  // Called before any state is changed, so a run without a certificate leaves the results of the
  // previous run as they were.
  if (!FCertificate) throw CoreException(0x100002, "No certificate provided");
}

// Builds a dotted name such as CertificateValidator.BeforeValidate.Validator and sends the chain
// validator itself with it, so a receiver can adjust the validator at that point.
void CCertificateValidator::InterceptValidator(const char* Event) {
  FireSupercoreIntercept(0, std::string("CertificateValidator.") + Event + ".Validator", FChainValidator.get());
}

void CCertificateValidator::Intercept(const char* Event, const char* Role, const void*) {
  // Only component-framework objects travel with an intercept; the
  // certificates and revocation items of the core are announced by name.
  FireSupercoreIntercept(0, std::string("CertificateValidator.") + Event + "." + Role, nullptr);
}

// The three entry points differ only in the kind and the address they hand to RunValidation, so
// setup, failure handling and result conversion are the same for them.
int32_t CCertificateValidator::Do_Validate() { return RunValidation(RunKind::Plain, {}, {}); }

int32_t CCertificateValidator::Do_ValidateForSMIME(const std::string& EmailAddress) {
  return RunValidation(RunKind::SMIME, EmailAddress, {});
}

int32_t CCertificateValidator::Do_ValidateForSSL(const std::string& URL, const std::string& IPAddress) {
  return RunValidation(RunKind::SSL, URL, IPAddress);
}

// Runs one validation from setup to verdict and returns the converted result, which also stays in
// FInfo. For S/MIME the Address is the e-mail address, for TLS it is the URL, and a plain run uses
// neither address.
int32_t CCertificateValidator::RunValidation(RunKind Kind, const std::string& Address, const std::string& IPAddress) {
  RequireCertificate();
  // Starts at a failure value, so the verdict is not a good one unless the chain validator sets
  // it.
  TSBCertificateValidity validity = cvStorageError;
  TSBCertificateValidityReason reason = 0;
  // Cleared for each kind of run, though only a plain run fills it again. After an S/MIME or TLS
  // run the qualified information is therefore empty and not left over from an earlier
  // certificate.
  FQualifiedInfo->Clear();
  PrepareValidation();
  int32_t result;
  try {
    InterceptValidator("BeforeValidate");
    // Resolved once and stored, so that the chain validation, the trusted-list lookup and the
    // property use the same moment. It stays set for later runs until SetValidationMoment changes
    // it.
    FValidationMoment = TElX509CertificateValidator::ResolveMoment(FValidationMoment);
    TElX509Certificate* cert = FCertificate->GetNativeCertificate();
    switch (Kind) {
      case RunKind::Plain:
        FChainValidator->Validate(cert, nullptr, true, FValidationMoment, validity, reason);
        break;
      case RunKind::SMIME:
        FChainValidator->ValidateForSMIME(cert, Address, nullptr, true, FValidationMoment, validity, reason);
        break;
      case RunKind::SSL:
        FChainValidator->ValidateForSSL(cert, Address, IPAddress, 1, nullptr, true, FValidationMoment, validity,
                                        reason);
        break;
    }
    InterceptValidator("AfterValidate");
  } catch (...) {
    // The chain validator may have set a good verdict before a handler
    // failed; a run that did not finish never reads as valid.
    FinishValidation(cvStorageError, reason);
    throw;
  }
  // Comes before the qualified lookup, which may be handed the same chain validator: the used
  // items and the verdict are copied out first. If the lookup then throws, the chain verdict is
  // already in FInfo.
  result = FinishValidation(validity, reason);
  if (Kind == RunKind::Plain) UpdateQualifiedInfo(FCertificate->GetNativeCertificate());
  return result;
}

// Brings the chain validator, the stores and the result fields to a known state. What the previous
// run registered is removed first, so that the stores added further down do not come on top of an
// earlier set.
void CCertificateValidator::PrepareValidation() {
  TElX509CertificateValidator& v = *FChainValidator;
  v.ClearTrustedCertificates();
  v.ClearBlockedCertificates();
  v.ClearKnownCertificates();
  v.ClearKnownCRLs();
  v.ClearKnownOCSPResponses();
  v.GetLogger()->Clear();
  // The lists of used items are emptied here and filled in FinishValidation, so a handler that
  // reads them during the run finds none from the run before.
  FInfo->GetUsedCertificates().Clear();
  FInfo->GetUsedCRLs().Clear();
  FInfo->GetUsedOCSPs().Clear();
  // Each store holds what its list holds now: a certificate the caller took
  // out of a list must not keep counting from an earlier run. A store that
  // already holds copies of exactly the list's items is kept as it is.
  MirrorCertificates(FInfo->GetTrustedCertificates(), *FTrustedStore);
  MirrorCertificates(FInfo->GetBlockedCertificates(), *FBlockedStore);
  MirrorCertificates(FInfo->GetKnownCertificates(), *FKnownStore);
  MirrorCRLs(FInfo->GetKnownCRLs(), *FKnownCRLStore);
  // The stores are handed over after mirroring. Handlers that run before a download copy newly
  // supplied items into the known stores, so these have to be the ones the chain validator was
  // given.
  v.AddTrustedCertificates(FTrustedStore.get());
  v.AddBlockedCertificates(FBlockedStore.get());
  v.AddKnownCertificates(FKnownStore.get());
  v.AddKnownCRLs(FKnownCRLStore.get());
  // OCSP responses have no store of their own and are passed one by one. Empty entries and entries
  // without a native response are skipped.
  if (COCSPResponseCollection* l = FInfo->GetKnownOCSPs())
    for (int32_t i = 0; i < l->GetCount(); ++i)
      if (COCSPResponse* r = l->GetOCSPResponse(i); r && r->GetNativeResponse())
        v.AddKnownOCSPResponse(r->GetNativeResponse());

  // One revocation mode. The first two fields say which sources are consulted, the next two
  // whether that source must give an answer, and the last flag whether revocation has to be
  // checked at all.
  struct Row {
    bool crl, ocsp, mandatoryCRL, mandatoryOCSP, mandatory;
    int preference;  // -1 unchanged
  };
  // Indexed by the RevocationCheck number, so the order of the rows is fixed. Rows 2 and 5 both
  // consult CRLs only, but row 2 makes the CRL mandatory. Rows 7 and 8 differ just in which source
  // is preferred, and row 8 holds the same values as row 1.
  static const Row kModes[] = {
      {false, false, false, false, false, -1},            // none
      {true, true, false, false, true, rcpPreferOCSP},    // auto
      {true, false, true, false, true, rcpPreferCRL},     // all CRL
      {false, true, false, true, true, rcpPreferOCSP},    // all OCSP
      {true, true, true, true, true, rcpCheckBoth},       // all CRL and OCSP
      {true, false, false, false, true, rcpPreferCRL},    // any CRL
      {false, true, false, false, true, rcpPreferOCSP},   // any OCSP
      {true, true, false, false, true, rcpPreferCRL},     // any CRL or OCSP
      {true, true, false, false, true, rcpPreferOCSP},    // any OCSP or CRL
  };
  const int32_t mode = FInfo->RevocationCheck;
  // A number outside the table falls back to row 1, the automatic mode: -1 and 9 both end up
  // there, while 0 switches the checks off. Adding a row means raising the limit of 8 as well.
  const Row& row = kModes[mode >= 0 && mode <= 8 ? mode : 1];
  v.SetCheckCRL(row.crl);
  v.SetCheckOCSP(row.ocsp);
  v.SetMandatoryCRLCheck(row.mandatoryCRL);
  v.SetMandatoryOCSPCheck(row.mandatoryOCSP);
  v.SetMandatoryRevocationCheck(row.mandatory);
  // Mode 0 has no preference and leaves the validator's own setting alone; casting -1 to the
  // enumeration would store a value that the table uses only as a marker.
  if (row.preference >= 0) v.SetRevocationCheckPreference(TSBX509RevocationCheckPreference(row.preference));

  FCurrent[0].Set(nullptr);
  FCurrent[1].Set(nullptr);
  // 3 is the code that VerdictExchange turns into cvChainUnvalidated. Reading the result before
  // the run has ended therefore gives "not validated" and not the verdict of the previous run.
  FInterimResult = 3;
  FInterimDetails = 0;
  FInfo->ChainValidationResult = 3;
  FInfo->ChainValidationDetails = 0;
  // A stop requested in an earlier run must not carry over into this one.
  FTerminate = false;
}

// Copies out what the chain validator used and turns its verdict into the component's codes.
// RunValidation calls it on success and on failure alike, so the used items stay available for
// diagnosis after a handler has thrown.
int32_t CCertificateValidator::FinishValidation(TSBCertificateValidity Validity, TSBCertificateValidityReason Reason) {
  TElX509CertificateValidator& v = *FChainValidator;
  CPKICertificateUtils::CopyCertificates(&v.GetUsedCertificates(), &FInfo->GetUsedCertificates(), false, true, false);
  CPKICertificateUtils::CopyCRLs(&v.GetUsedCRLs(), &FInfo->GetUsedCRLs(), false, false);
  for (int32_t i = 0; i < v.GetUsedOCSPResponseCount(); ++i) {
    // Each response gets a component object of its own, filled by Assign and then owned by the
    // collection, so the list does not depend on the chain validator's next run.
    auto item = std::make_unique<COCSPResponse>();
    item->GetNativeResponse()->Assign(v.GetUsedOCSPResponse(i));
    FInfo->GetUsedOCSPs().AddOwnedElement(std::move(item));
  }
  // The slots hold bare pointers to certificates that were passed to an event. They are cleared at
  // the end of the run so that nobody reads one after the certificate is gone.
  FCurrent[0].Set(nullptr);
  FCurrent[1].Set(nullptr);
  FInterimResult = 3;
  FInterimDetails = 0;
  FInfo->ChainValidationResult = CPKIUtils::ConvertCertificateValidity(Validity);
  FInfo->ChainValidationDetails = CPKIUtils::ConvertCertificateValidityReason(Reason);
  return FInfo->ChainValidationResult;
}

// The order counts: the component's settings go in first and the fixed choices after them, or
// ApplySettings could undo them. The retrieval clients differ here, since they get back the
// checking flag they came with. Client must not be null.
void CCertificateValidator::ApplyClientSettings(TElHTTPSClient* Client) {
  CHTTPUtils::ApplySettings(*Client, FSocketSettings.get(), FProxy.get(), FTLSSettings.get());
  ApplyCookieCaching(Client);
  // A trusted list is only as good as the server it came from: the client
  // checks its server against the system trust and the host name, whatever
  // the component's TLS settings say.
  Client->GetClient().SetAutoValidateCertificates(true);
  // With the handler removed, no callback is left on this client to overrule the check switched on
  // just above.
  Client->GetClient().OnCertificateValidate = nullptr;
}

// Looks the certificate up in the trusted lists and stores status, list, provider, service and
// history entry. A null certificate gets status 1 without a lookup. Earlier data is cleared first,
// so a lookup that throws leaves status 0 and no old service behind.
void CCertificateValidator::UpdateQualifiedInfo(TElX509Certificate* Certificate) {
  FQualifiedInfo->Clear();
  if (!Certificate) {
    FQualifiedInfo->SetStatus(1);
    return;
  }
  FQualifiedInfo->SetStatus(0);
  std::unique_ptr<TElHTTPSClient> client;
  // The HTTPS client and the chain validator are handed over only when FQualifiedInfo asks for
  // them; otherwise the lookup receives null in their place.
  if (FQualifiedInfo->HTTPClientRequired()) {
    client = std::make_unique<TElHTTPSClient>();
    ApplyClientSettings(client.get());
  }
  TElX509CertificateValidator* validator =
      FQualifiedInfo->CertificateValidatorRequired() ? FChainValidator.get() : nullptr;
  TElTrustedListManager& manager = GetTrustedListManager();
  // The manager is shared, and its offline mode and handlers are changed for this one lookup. The
  // lock is taken before the old mode is read, so the saved value cannot be another lookup's
  // temporary setting.
  manager.Lock();
  const bool offline = manager.GetOfflineMode();
  manager.SetOfflineMode(GetOfflineMode());
  manager.OnDownloadTSL = [this](const std::string& URL, TElStream& Content) {
    TSLNotification("DownloadTSL", URL, Content);
  };
  manager.OnStoreTSL = [this](const std::string& URL, TElStream& Content) {
    TSLNotification("StoreTSL", URL, Content);
  };
  // Undoes the changes on each way out: the normal end, the early return for an unsuitable service
  // and an exception. The handlers capture this and must not stay in the manager. Unlocking comes
  // last, so the next holder finds the manager restored.
  struct Restore {
    TElTrustedListManager& m;
    bool offline;
    ~Restore() {
      m.SetOfflineMode(offline);
      m.OnDownloadTSL = nullptr;
      m.OnStoreTSL = nullptr;
      m.Unlock();
    }
  } restore{manager, offline};
  std::shared_ptr<TElTrustServiceStatusList> tsl;
  std::shared_ptr<TElTSLTSPType> tsp;
  std::shared_ptr<TElTSLTSPService> service;
  std::shared_ptr<TElTSLServiceHistoryInstance> history;
  const std::vector<std::string>& custom = FQualifiedInfo->GetCustomTSLList();
  std::string status = manager.LookupQualifiedStatus(Certificate, FQualifiedInfo->GetUseDefaultTSLs(), &custom,
                                                     client.get(), validator, FValidationMoment, tsl, tsp, service,
                                                     history);
  // The lookup takes the first service whose identity matches; only a
  // service that issues qualified certificates vouches for this one.
  if (service) {
    // When a history entry was found, its service type counts instead of the service's present
    // one, because the type may have been different at the validation moment.
    const std::string& type =
        history ? history->ServiceTypeIdentifier : service->ServiceInformation.ServiceTypeIdentifier;
    if (!CTSLUtils::IsQualifiedCAServiceType(type)) {
      // Leaves without SetLookupResult, so a service of the wrong type is not shown as the one
      // behind the certificate; only status 1 is recorded.
      FQualifiedInfo->SetStatus(1);
      return;
    }
  }
  // The four pointers are moved in together, so the list, provider, service and history entry that
  // the properties show come from the same lookup.
  FQualifiedInfo->SetLookupResult(std::move(tsl), std::move(tsp), std::move(service), std::move(history));
  FQualifiedInfo->SetStatus(CTSLUtils::QualifiedStatusFromString(status));
}

// Makes the list's stream reachable through the TSLContent and TSLContentHex values for the length
// of one event. A handler can read the content or replace it, which is how an application supplies
// or stores a list itself.
void CCertificateValidator::TSLNotification(const char* EventID, const std::string& URL, TElStream& Content) {
  if (!FSink) return;
  FTSLContent = &Content;
  // Holds a reference to the member, not a copy of the pointer, and so can reset it even when the
  // handler throws. The stream belongs to the caller and must not be reachable after the event.
  struct Clear {
    TElStream*& s;
    ~Clear() { s = nullptr; }
  } clear{FTSLContent};
  FSink->FireNotification(EventID, URL);
}

// ClearCache is called on the class and not on FChainValidator, so the cached results of other
// validators go too.
void CCertificateValidator::Do_ResetCache() {
  InterceptValidator("BeforeResetCache");
  TElX509CertificateValidator::ClearCache();
}

// Purges by age instead of emptying: entries are judged by the current time and by the validity
// time set on this validator, though the cache is reached through the class.
void CCertificateValidator::Do_RefreshCache() {
  InterceptValidator("BeforeRefreshCache");
  TElX509CertificateValidator::PurgeCache(NowUTC(), FChainValidator->GetCacheValidityTime());
}

// Runs the lookup without a chain validation, at the stored moment. It does not touch the chain
// verdict in FInfo.
void CCertificateValidator::Do_GetQualifiedStatus() {
  RequireCertificate();
  UpdateQualifiedInfo(FCertificate->GetNativeCertificate());
}

// Translates property and language into a configuration name and reads that through GetConfigProp,
// so both ways give the same text. A combination that has no name returns an empty string.
std::string CCertificateValidator::Do_GetTSLProperty(const std::string& PropName, const std::string& Lang) {
  const std::string name = CTSLUtils::TSLPropertyConfigName(PropName, Lang);
  return name.empty() ? std::string() : GetConfigProp(name);
}

// --- events ---------------------------------------------------------------------------

void CCertificateValidator::CurrentSlot::Set(const TElX509Certificate* Cert) {
  // Clearing a slot that was in use replaces the holder, so no certificate data stays behind; a
  // slot that is already empty skips this. For a new certificate the old holder is kept and
  // refilled on the next Get.
  if (!Cert && (Native || Copied)) Holder = std::make_unique<CCertificate>();
  Native = Cert;
  Copied = false;
}

// Copies on demand: most events pass without anyone asking for the certificate, so Set stores only
// the pointer. The first Get makes the copy and later ones return the same object until Set is
// called again.
CCertificate* CCertificateValidator::CurrentSlot::Get() {
  if (!Native) return nullptr;
  if (!Copied) {
    Holder->AssignCert(Native, true);
    Copied = true;
  }
  return Holder.get();
}

// Slot 0 is the certificate in question, slot 1 its issuer. Without a sink nobody can ask for
// them, so they are left as they are.
void CCertificateValidator::SetCurrentCertificates(const TElX509Certificate* Cert, const TElX509Certificate* CACert) {
  if (!FSink) return;
  FCurrent[0].Set(Cert);
  FCurrent[1].Set(CACert);
}

// Lets the application see and change an interim verdict. The verdict goes into member fields, the
// event is fired, and whatever the fields hold afterwards goes back to the chain validator.
// Without a sink the three by-reference values stay untouched.
void CCertificateValidator::VerdictExchange(bool Validation, const TElX509Certificate* Cert,
                                            const TElX509Certificate* CACert, TSBCertificateValidity& Validity,
                                            TSBCertificateValidityReason& Reason, bool& DoContinue) {
  if (!FSink) return;
  // FTerminate is the reverse of DoContinue. It is loaded before the event and turned back after
  // it, so a handler that does nothing keeps the validator's own decision.
  FTerminate = !DoContinue;
  FInterimResult = CPKIUtils::ConvertCertificateValidity(Validity);
  FInterimDetails = CPKIUtils::ConvertCertificateValidityReason(Reason);
  // The processing event concerns one certificate only, so the issuer slot is cleared to keep the
  // issuer of an earlier event from showing.
  SetCurrentCertificates(Cert, Validation ? CACert : nullptr);
  if (Validation)
    FSink->FireAfterCertificateValidation(SubjectText(Cert), SubjectText(CACert), FInterimResult, FInterimDetails);
  else
    FSink->FireAfterCertificateProcessing(SubjectText(Cert), FInterimResult, FInterimDetails);
  // Only 0, 1 and 3 have a validity of their own; any other number becomes cvInvalid. A handler
  // that stores 7 therefore rejects the certificate, and an unexpected code cannot turn into a
  // good verdict.
  switch (FInterimResult) {
    case 0: Validity = cvOk; break;
    case 1: Validity = cvSelfSigned; break;
    case 3: Validity = cvChainUnvalidated; break;
    default: Validity = cvInvalid; break;
  }
  Reason = CPKIUtils::ConvertCertificateValidityReasonBack(FInterimDetails);
  DoContinue = !FTerminate;
}

// Connects the chain validator's callbacks to the component. A handler sends its intercepts first,
// with or without a sink. If there is a sink, the handler then sets the current certificates and
// fires the event, so that the application can already read them when it is called.
void CCertificateValidator::BindChainValidatorEvents() {
  TElX509CertificateValidator& v = *FChainValidator;
  // The chain validator offers a storage of its own for the CRLs; nothing
  // is made here that would need freeing.
  v.OnCRLNeeded = [this](TObject*, const TElX509Certificate* Cert, const TElX509Certificate* CACert,
                         TElMemoryCRLStorage& CRLs) {
    InterceptValidator("CRLNeeded");
    Intercept("CRLNeeded", "Certificate", Cert);
    Intercept("CRLNeeded", "CACertificate", CACert);
    if (!FSink) return;
    SetCurrentCertificates(Cert, CACert);
    FSink->FireCRLNeeded(SubjectText(Cert), SubjectText(CACert));
    // Read after the event, so CRLs that the application has just added are included. The whole
    // known list is offered, without picking by issuer.
    if (CCRLCollection* known = FInfo->GetKnownCRLs())
      for (int32_t i = 0; i < known->GetCount(); ++i)
        if (CCRL* c = known->GetCRL(i); c && c->GetNativeCRL()) CRLs.Add(c->GetNativeCRL());
  };
  v.OnBeforeCRLRetrieverUse = [this](TObject*, const TElX509Certificate* Cert, const TElX509Certificate* CACert,
                                     TSBGeneralName, const std::string& Location,
                                     std::unique_ptr<TElCustomCRLRetriever>& Retriever) {
    // Done before the sink is tested, so proxy, socket and TLS settings reach the retriever even
    // when no application listens.
    PrepareValidatorRetriever<TElHTTPCRLRetriever, TElLDAPCRLRetriever>(Retriever.get(), FSocketSettings.get(),
                                                                        FProxy.get(), FTLSSettings.get());
    InterceptValidator("BeforeCRLRetrieverUse");
    Intercept("BeforeCRLRetrieverUse", "Certificate", Cert);
    Intercept("BeforeCRLRetrieverUse", "CACertificate", CACert);
    Intercept("BeforeCRLRetrieverUse", "Retriever", Retriever.get());
    if (!FSink) return;
    SetCurrentCertificates(Cert, CACert);
    if (!Retriever) return;
    // A handler may answer by adding a CRL to the known list. The count before and after shows
    // this: 2 and then 3 copies the list into the store already given to the validator, while 2
    // and 2 copies nothing.
    const int32_t before = ListCount(FInfo->GetKnownCRLs());
    FSink->FireBeforeCRLDownload(SubjectText(Cert), SubjectText(CACert), Location);
    const int32_t after = ListCount(FInfo->GetKnownCRLs());
    if (after != before && after != 0) CPKICertificateUtils::CopyCRLs(FInfo->GetKnownCRLs(), FKnownCRLStore.get(), false);
  };
  // Only reports. The CRL is passed as const and the event has no answer, so nothing here affects
  // how the chain validator uses it.
  v.OnCRLRetrieved = [this](TObject*, const TElX509Certificate* Cert, const TElX509Certificate* CACert,
                            TSBGeneralName, const std::string& Location, const TElAbstractCRL* CRL) {
    InterceptValidator("CRLRetrieved");
    Intercept("CRLRetrieved", "Certificate", Cert);
    Intercept("CRLRetrieved", "CACertificate", CACert);
    Intercept("CRLRetrieved", "CRL", CRL);
    if (!FSink) return;
    SetCurrentCertificates(Cert, CACert);
    FSink->FireCRLDownloaded(SubjectText(Cert), SubjectText(CACert), Location);
  };
  v.OnBeforeCertificateRetrieverUse = [this](TObject*, const TElX509Certificate* Cert, TSBGeneralName,
                                             const std::string& Location,
                                             std::unique_ptr<TElCustomCertificateRetriever>& Retriever) {
    // Same preparation as for CRL retrievers, with the certificate variants of the HTTP and LDAP
    // types.
    PrepareValidatorRetriever<TElHTTPCertificateRetriever, TElLDAPCertificateRetriever>(
        Retriever.get(), FSocketSettings.get(), FProxy.get(), FTLSSettings.get());
    InterceptValidator("BeforeCertificateRetrieverUse");
    Intercept("BeforeCertificateRetrieverUse", "Certificate", Cert);
    Intercept("BeforeCertificateRetrieverUse", "Retriever", Retriever.get());
    if (!FSink) return;
    // No issuer is known yet at this point, since it is what is about to be fetched, so the second
    // slot is emptied.
    SetCurrentCertificates(Cert, nullptr);
    if (!Retriever) return;
    // A certificate supplied during the event raises the count and is taken into the known store,
    // which makes it available to the run in progress.
    const int32_t before = ListCount(FInfo->GetKnownCertificates());
    FSink->FireBeforeCACertificateDownload(SubjectText(Cert), Location);
    const int32_t after = ListCount(FInfo->GetKnownCertificates());
    if (after != before && after != 0)
      CPKICertificateUtils::CopyCertificates(FInfo->GetKnownCertificates(), FKnownStore.get(), false, true);
  };
  v.OnCACertificateRetrieved = [this](TObject*, const TElX509Certificate* Cert, TSBGeneralName,
                                      const std::string& Location, const TElX509Certificate* CACert) {
    InterceptValidator("CACertificateRetrieved");
    Intercept("CACertificateRetrieved", "Certificate", Cert);
    Intercept("CACertificateRetrieved", "CACertificate", CACert);
    if (!FSink) return;
    SetCurrentCertificates(Cert, CACert);
    FSink->FireCACertificateDownloaded(SubjectText(Cert), Location);
  };
  v.OnBeforeOCSPClientUse = [this](TObject*, const TElX509Certificate* Cert, const TElX509Certificate* CACert,
                                   const std::string& Location, std::unique_ptr<TElOCSPClient>& Client) {
    // Only an HTTP client has settings to take over; a null client or one of another type fails
    // the cast and is left alone.
    if (auto* http = dynamic_cast<TElHTTPOCSPClient*>(Client.get()))
      ApplyToHTTPClient(http->GetHTTPClient(), FSocketSettings.get(), FProxy.get(), FTLSSettings.get());
    InterceptValidator("BeforeOCSPClientUse");
    Intercept("BeforeOCSPClientUse", "Certificate", Cert);
    Intercept("BeforeOCSPClientUse", "CACertificate", CACert);
    Intercept("BeforeOCSPClientUse", "OCSPClient", Client.get());
    if (!FSink) return;
    SetCurrentCertificates(Cert, CACert);
    if (!Client) return;
    COCSPResponseCollection* known = FInfo->GetKnownOCSPs();
    const int32_t before = ListCount(known);
    FSink->FireBeforeOCSPDownload(SubjectText(Cert), SubjectText(CACert), Location);
    // Fetched again because the handler may have put another collection in place, in which case
    // the earlier pointer would be out of date. The items go straight to the chain validator, as
    // there is no store for responses.
    known = FInfo->GetKnownOCSPs();
    const int32_t after = ListCount(known);
    if (after != before && after != 0)
      for (int32_t i = 0; i < known->GetCount(); ++i)
        if (COCSPResponse* r = known->GetOCSPResponse(i); r && r->GetNativeResponse())
          FChainValidator->AddKnownOCSPResponse(r->GetNativeResponse());
  };
  v.OnBeforeCertificateProcessing = [this](TObject*, const TElX509Certificate* Cert, TSBCertificateValidity Validity,
                                           TSBCertificateValidityReason Reason) {
    InterceptValidator("BeforeCertificateProcessing");
    Intercept("BeforeCertificateProcessing", "Certificate", Cert);
    if (!FSink) return;
    SetCurrentCertificates(Cert, nullptr);
    FSink->FireBeforeCertificateProcessing(SubjectText(Cert), CPKIUtils::ConvertCertificateValidity(Validity),
                                           CPKIUtils::ConvertCertificateValidityReason(Reason));
  };
  v.OnAfterCertificateProcessing = [this](TObject*, const TElX509Certificate* Cert, TSBCertificateValidity& Validity,
                                          TSBCertificateValidityReason& Reason, bool& DoContinue) {
    InterceptValidator("AfterCertificateProcessing");
    Intercept("AfterCertificateProcessing", "Certificate", Cert);
    // Passes no issuer and false for Validation, which selects the processing event; the handler
    // for validation further down uses the other form.
    VerdictExchange(false, Cert, nullptr, Validity, Reason, DoContinue);
  };
  v.OnBeforeCertificateValidation = [this](TObject*, const TElX509Certificate* Cert,
                                           const TElX509Certificate* CACert) {
    InterceptValidator("BeforeCertificateValidation");
    Intercept("BeforeCertificateValidation", "Certificate", Cert);
    Intercept("BeforeCertificateValidation", "CACertificate", CACert);
    if (!FSink) return;
    SetCurrentCertificates(Cert, CACert);
    FSink->FireBeforeCertificateValidation(SubjectText(Cert), SubjectText(CACert));
  };
  v.OnAfterCertificateValidation = [this](TObject*, const TElX509Certificate* Cert, const TElX509Certificate* CACert,
                                          TSBCertificateValidity& Validity, TSBCertificateValidityReason& Reason,
                                          bool& DoContinue) {
    InterceptValidator("AfterCertificateValidation");
    Intercept("AfterCertificateValidation", "Certificate", Cert);
    Intercept("AfterCertificateValidation", "CACertificate", CACert);
    VerdictExchange(true, Cert, CACert, Validity, Reason, DoContinue);
  };
  v.OnCACertificateNeeded = [this](TObject*, const TElX509Certificate* Cert, TElCertificateRef& CACert) {
    InterceptValidator("CACertificateNeeded");
    Intercept("CACertificateNeeded", "Certificate", Cert);
    // Starts with no issuer, so the answer stays empty when there is no sink or no match.
    CACert.reset();
    if (!FSink) return;
    SetCurrentCertificates(Cert, nullptr);
    FSink->FireCACertificateNeeded(SubjectText(Cert));
    // Searched after the event, so a certificate that the handler adds in response is found at
    // once. The first match in list order wins, and entries without a native certificate are
    // passed over.
    CCertificateCollection* known = FInfo->GetKnownCertificates();
    for (int32_t i = 0; known && i < known->GetCount(); ++i) {
      CCertificate* c = known->GetCertificate(i);
      if (!c || !c->GetNativeCertificate() ||
          !TElCustomCertStorage::IssuerMatchesSubject(Cert, c->GetNativeCertificate(), true))
        continue;
      // A copy without the key: the chain validator may keep it.
      auto copy = std::make_shared<TElX509Certificate>();
      c->GetNativeCertificate()->Clone(copy.get(), false);
      CACert = std::move(copy);
      return;
    }
  };
  v.OnCACertificateFound = [this](TObject*, const TElX509Certificate* Cert, const TElX509Certificate* CACert, bool,
                                  bool& Proceed) {
    // An issuer that was found is always accepted here; the component has no event for it and only
    // sends the intercepts.
    Proceed = true;
    InterceptValidator("CACertificateFound");
    Intercept("CACertificateFound", "Certificate", Cert);
    Intercept("CACertificateFound", "CACertificate", CACert);
  };
  v.OnAfterCRLUse = [this](TObject*, const TElX509Certificate* Cert, const TElX509Certificate* CACert,
                           const TElAbstractCRL* CRL) {
    InterceptValidator("AfterCRLUse");
    Intercept("AfterCRLUse", "Certificate", Cert);
    Intercept("AfterCRLUse", "CACertificate", CACert);
    Intercept("AfterCRLUse", "CRL", CRL);
  };
  v.OnAfterOCSPResponseUse = [this](TObject*, const TElX509Certificate* Cert, const TElX509Certificate* CACert,
                                    const TElOCSPResponse* Response) {
    InterceptValidator("AfterOCSPResponseUse");
    Intercept("AfterOCSPResponseUse", "Certificate", Cert);
    Intercept("AfterOCSPResponseUse", "CACertificate", CACert);
    Intercept("AfterOCSPResponseUse", "OCSPResponse", Response);
  };
  v.OnOCSPResponseSignerValid = [this](TObject*, const TElX509Certificate* Cert, const TElX509Certificate* CACert,
                                       const TElOCSPResponse* Response, const TElX509Certificate* Signer,
                                       bool& SignerValid) {
    // The answer is decided by one switch: with IgnoreBadOCSPChains on, the signer is reported as
    // valid, with it off as not valid. The intercepts below do not receive the flag and cannot
    // change it.
    SignerValid = FChainValidator->GetIgnoreBadOCSPChains();
    InterceptValidator("OCSPResponseSignerValid");
    Intercept("OCSPResponseSignerValid", "Certificate", Cert);
    Intercept("OCSPResponseSignerValid", "CACertificate", CACert);
    Intercept("OCSPResponseSignerValid", "SignerCertificate", Signer);
    Intercept("OCSPResponseSignerValid", "OCSPResponse", Response);
  };
  v.OnCRLError = [this](TObject*, const TElX509Certificate* Cert, const std::string& Location,
                        TElCustomCRLRetriever* Retriever, int32_t ErrorCode) {
    InterceptValidator("CRLError");
    Intercept("CRLError", "Certificate", Cert);
    Intercept("CRLError", "Retriever", Retriever);
    if (!FSink) return;
    SetCurrentCertificates(Cert, nullptr);
    // The event's code says only that a CRL failed; the retriever's own number goes into the text.
    // Error 5 reads "CRL error 5", followed by the location. The handler returns nothing to the
    // validator, so reporting does not change the verdict by itself.
    FSink->FireError(kChainCRLErrorCode, "CRL error " + IntToStr(ErrorCode) + " (location: " + Location + ")");
  };
  // The counterpart for OCSP, with its own event code, so an application can tell the two sources
  // apart without reading the text.
  v.OnOCSPError = [this](TObject*, const TElX509Certificate* Cert, const std::string& Location, TElOCSPClient* Client,
                         int32_t ErrorCode) {
    InterceptValidator("OCSPError");
    Intercept("OCSPError", "Certificate", Cert);
    Intercept("OCSPError", "OCSPClient", Client);
    if (!FSink) return;
    SetCurrentCertificates(Cert, nullptr);
    FSink->FireError(kChainOCSPErrorCode, "OCSP error " + IntToStr(ErrorCode) + " (location: " + Location + ")");
  };
}

}  // namespace ovik
