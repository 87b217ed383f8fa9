/*
 * Obtains the credentials that open an encrypted PDF and lists the opened document's signatures
 * with the certificates, CRLs, OCSP responses and time-stamps they carry. DecryptIfNeeded records
 * the encryption facts, asks through FireEncrypted until a password or certificate fits, then
 * decrypts and reads the permissions. BuildSignatureList refills five collections in one pass;
 * their records refer to each other by index, so they have to be cleared and rebuilt together.
 * Callbacks of the validator settings and their tuner are routed into the same Fire operations,
 * which a concrete processor implements.
 */
#include "components/pdf/pdf_decryption_processor.h"

#include <algorithm>

#include "components/core/dav_utils.h"
#include "components/pki/cert_validator_tuner.h"
#include "components/pki/records/pki_utils.h"
#include "names/rdn.h"
#include "pdf/document/pdf_document.h"
#include "pdf/document/revocation_info.h"
#include "pdf/pades/pades_handler.h"
#include "pdf/security/password_handler.h"
#include "pdf/security/public_key_handler.h"
#include "pki/cms/pkcs7/pkcs7_enveloped_data.h"
#include "pki/cms/pkcs7/pkcs7_message.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/cms/signature/cms_signature.h"
#include "pki/cms/signature/cms_timestamp.h"
#include "pki/ocsp/ocsp_response.h"
#include "pki/ocsp/ocsp_storage.h"
#include "pki/tsp/tsp_info.h"
#include "pki/validation/certificate_validator.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "pki/x509/crl.h"
#include "pki/x509/crl_storage.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace ovik {

namespace {

// Used on the certificate path; the password path raises kPDFProcessorErrorInvalidPassword
// instead, so a caller can tell which kind of credential failed.
constexpr int32_t kErrorDecryptionFailed = 0x1900006;

// Zeroes the capacity, not just the size: after a 12-byte password gives way to a 5-byte one in
// the same buffer, 7 old bytes could lie beyond the size.
void WipeSecret(SecureBytes& s) noexcept {
  SecureZero(s.data(), s.capacity());
  s.clear();
}

}  // namespace

// The lambdas below capture this, so the processor must stay at one address and outlive the
// settings, which it owns. They only store the calls; nothing may fire before the concrete class
// is constructed, as the Fire operations are pure virtual here.
CPDFCustomDecryptionProcessor::CPDFCustomDecryptionProcessor(TObject* Owner, TObject* SyncObj)
    : CPDFBaseProcessor(Owner, SyncObj),
      FCertificates(std::make_unique<CCertificateCollection>()),
      FCRLs(std::make_unique<CCRLCollection>()),
      FOCSPs(std::make_unique<COCSPResponseCollection>()),
      FExtractedCerts(std::make_unique<TElMemoryCertStorage>()),
      FExtractedCrls(std::make_unique<TElMemoryCRLStorage>()),
      FSignatures(std::make_unique<CPDFSignatureCollection>()),
      FTimestamps(std::make_unique<CTimestampInfoCollection>()),
      FValidatorSettings(std::make_unique<CCertValidatorSettingsWithTLS>()) {
  // Bound through this object's virtual operations, so the concrete
  // processor's overrides receive the calls.
  CCertValidatorSettingsWithTLS& s = *FValidatorSettings;
  s.OnTLSCertValidate = [this](const std::string& h, const std::string& ip, bool& a) { FireTLSCertValidate(h, ip, a); };
  s.OnTLSHandshake = [this](const std::string& h, bool& a) { FireTLSHandshake(h, a); };
  s.OnTLSEstablished = [this](const std::string& h, const std::string& v, const std::string& c, const ByteArray& id,
                              bool& a) { FireTLSEstablished(h, v, c, id, a); };
  s.OnTLSShutdown = [this](const std::string& h) { FireTLSShutdown(h); };
  s.OnTLSCertNeeded = [this](const std::string& h, const std::string& ca) { FireTLSCertNeeded(h, ca); };
  // The tuner may be absent, in which case chain element, progress and error events have no source
  // here. Its TLS callbacks are copied from the settings, so the assignments above have to come
  // first.
  if (CCertValidatorTuner* t = s.GetCertValidatorTuner()) {
    t->OnChainElementNeeded = [this](int32_t k, const std::string& c, const std::string& ca) {
      FireChainElementNeeded(k, c, ca);
    };
    t->OnChainElementDownload = [this](int32_t k, const std::string& c, const std::string& ca, const std::string& l,
                                       int32_t& a) { FireChainElementDownload(k, c, ca, l, a); };
    t->OnValidationProgress = [this](const std::string& e, const std::string& c, const std::string& ca, int32_t& a) {
      FireChainValidationProgress(e, c, ca, a);
    };
    t->OnError = [this](int32_t code, const std::string& d) { FireError(code, d); };
    t->OnTLSHandshake = s.OnTLSHandshake;
    t->OnTLSEstablished = s.OnTLSEstablished;
    t->OnTLSShutdown = s.OnTLSShutdown;
    t->OnTLSCertNeeded = s.OnTLSCertNeeded;
  }
  s.ForceCompleteChainValidation = false;
  s.UseValidationCache = false;
}

CPDFCustomDecryptionProcessor::~CPDFCustomDecryptionProcessor() {
  // The document may still point at the storage and the handler's copies.
  FPDFDocument.reset();
  WipeSecret(FPassword);
  FDecryptionCertificate.reset();
  FDecryptionCertStorage.reset();
  FCertificates.reset();
  FCRLs.reset();
  FOCSPs.reset();
  FSignatures.reset();
  FTimestamps.reset();
  FValidatorSettings.reset();
  FValidator.reset();
  FExtractedCerts.reset();
  FExtractedCrls.reset();
}

// --- properties ------------------------------------------------------------------

void CPDFCustomDecryptionProcessor::SetPassword(const std::string& Value) {
  // Wiping comes first because assign may move to a larger buffer or overwrite only the start of
  // the old one, leaving bytes of the previous password behind.
  WipeSecret(FPassword);
  FPassword.assign(Value.begin(), Value.end());
}

// The copy is complete before the old certificate is replaced. So passing in the certificate
// already held works, and if copying throws, the current one stays in place.
void CPDFCustomDecryptionProcessor::SetDecryptionCertificate(const CCertificate* Value) {
  std::unique_ptr<CCertificate> copy;
  if (Value) {
    copy = std::make_unique<CCertificate>();
    copy->AssignCert(Value->GetNativeCertificate(), true);
  }
  FDecryptionCertificate = std::move(copy);
}

std::string CPDFCustomDecryptionProcessor::GetValidationMoment() const {
  return CDavUtils::DateTimeToString(FValidationMoment);
}

void CPDFCustomDecryptionProcessor::SetValidationMoment(const std::string& Value) {
  // Empty text resets the moment to zero instead of going through the date parser.
  FValidationMoment = Value.empty() ? TDateTime(0) : CDavUtils::StringToDateTime(Value);
}

// ProvideDecryptionCredentials hands the public key handler a bare pointer to this storage, so
// release it only once that handler will no longer read it.
void CPDFCustomDecryptionProcessor::ReleaseDecryptionCertStorage() noexcept { FDecryptionCertStorage.reset(); }

// --- decryption -------------------------------------------------------------------

void CPDFCustomDecryptionProcessor::HandleDecryptionInfoNeeded(TObject*) {
  UpdateEncryptionInfo();
  ProvideDecryptionCredentials();
}

void CPDFCustomDecryptionProcessor::UpdateEncryptionInfo() {
  // With no document open, a null handler is passed on so that the document info does not go on
  // describing an earlier one.
  FDocumentInfo->SetEncryptionInfo(FPDFDocument ? FPDFDocument->GetEncryptionHandler() : nullptr);
}

// Tries the one stored password first as owner, then as user password. It reads FPassword afresh
// on each call, which lets the credential loop pick up a password set during the event. The
// handler keeps what was set last, so a successful check also leaves it ready for decryption.
bool CPDFCustomDecryptionProcessor::PasswordAccepted(TElPDFPasswordSecurityHandler& Handler) {
  const std::string password(FPassword.begin(), FPassword.end());
  // Locals are destroyed in reverse order, so this guard runs on both returns and on an exception,
  // before the string gives up its buffer.
  struct Wipe {
    const std::string& S;
    ~Wipe() { SecureZero(const_cast<char*>(S.data()), S.capacity()); }
  } wipe{password};
  Handler.SetOwnerPassword(password);
  if (Handler.CheckOwnerPassword()) return true;
  Handler.SetUserPassword(password);
  return Handler.CheckUserPassword();
}

// Compares the certificate with the first recipient of the first group only, and a certificate
// without a private key never matches. The group and its message must exist;
// ProvideDecryptionCredentials checks that before calling.
bool CPDFCustomDecryptionProcessor::CertificateMatches(TElPDFPublicKeySecurityHandler& Handler) {
  if (!FDecryptionCertificate) return false;
  const TElX509Certificate* cert = FDecryptionCertificate->GetNativeCertificate();
  if (!cert || !cert->GetPrivateKeyExists()) return false;
  TElPKCS7Message* message = Handler.GetGroup(0)->GetMessage();
  TElPKCS7Recipient* r = message->GetEnvelopedData()->GetRecipient(0);
  const TElPKCS7Issuer* issuer = r ? r->GetIssuer() : nullptr;
  return issuer && CertificateIdentifiedBy(*cert, *issuer);
}

// Returns once a credential fits and raises when none does, so DecryptDocument is not reached
// without one. A handler of neither kind passes through with no event.
void CPDFCustomDecryptionProcessor::ProvideDecryptionCredentials() {
  TElPDFSecurityHandler* handler = FPDFDocument ? FPDFDocument->GetEncryptionHandler() : nullptr;
  FDocumentInfo->SetEncryptionInfo(handler);
  if (auto* password = dynamic_cast<TElPDFPasswordSecurityHandler*>(handler)) {
    if (PasswordAccepted(*password)) {
      // The password already fits, so this call only informs the application and the value of skip
      // is not read afterwards.
      bool skip = false;
      FireEncrypted(false, std::string(), ByteArray(), ByteArray(), false, skip);
      return;
    }
    for (;;) {
      // Preset to true so that the loop ends when nobody answers. Example: the first password is
      // wrong, the handler sets another and turns skip to false; if that one is wrong too, the
      // event fires again, and if skip then stays true the exception is raised. The password is
      // tested before skip, so a correct one is accepted whatever skip says.
      bool skip = true;
      FireEncrypted(false, std::string(), ByteArray(), ByteArray(), true, skip);
      if (PasswordAccepted(*password)) return;
      if (skip) CDavUtils::RaiseException(kPDFProcessorErrorInvalidPassword, "Invalid password");
    }
  }
  if (auto* pk = dynamic_cast<TElPDFPublicKeySecurityHandler*>(handler)) {
    // The tests run from the outside in, because the lines below and CertificateMatches use group
    // 0, its message and its first recipient without checking them again.
    if (pk->GetGroupCount() == 0 || pk->GetGroup(0)->GetRecipientCount() == 0 || !pk->GetGroup(0)->GetMessage())
      CDavUtils::RaiseException(kErrorDecryptionFailed, "Failed to decrypt the file");
    TElPKCS7Recipient* r = pk->GetGroup(0)->GetMessage()->GetEnvelopedData()->GetRecipient(0);
    const TElPKCS7Issuer* issuer = r ? r->GetIssuer() : nullptr;
    // When the recipient has no issuer data the event still fires, with empty identifiers, but
    // CertificateMatches cannot succeed and the loop ends once skip stays true.
    const std::string issuerText = issuer ? RDNToString(*issuer->GetIssuer()) : std::string();
    const ByteArray serial = issuer ? issuer->GetSerialNumber() : ByteArray();
    const ByteArray keyId = issuer ? issuer->GetSubjectKeyIdentifier() : ByteArray();
    bool found = CertificateMatches(*pk);
    for (;;) {
      bool skip = true;
      // Unlike the password path, this event fires with NeedCredential false inside the loop, even
      // when a certificate already matches. The match is then repeated, because the handler may
      // have replaced or removed the certificate meanwhile.
      FireEncrypted(true, issuerText, serial, keyId, !found, skip);
      found = CertificateMatches(*pk);
      if (found) break;
      if (skip) CDavUtils::RaiseException(kErrorDecryptionFailed, "Failed to decrypt the file");
    }
    // The storage is a member because the handler receives only a bare pointer to it; a local one
    // would be gone by the time DecryptDocument runs.
    FDecryptionCertStorage = std::make_unique<TElMemoryCertStorage>();
    if (FDecryptionCertificate) FDecryptionCertStorage->Add(FDecryptionCertificate->GetNativeCertificate(), true);
    pk->SetCertStorage(FDecryptionCertStorage.get());
  }
}

// Permissions are taken from the first recipient group of a public key handler. For a password
// handler, or when there are no groups, the document info is left as it is.
void CPDFCustomDecryptionProcessor::UpdatePermissions() {
  if (!FPDFDocument || !(FPDFDocument->GetEncrypted() || FPDFDocument->GetDecrypted())) return;
  auto* pk = dynamic_cast<TElPDFPublicKeySecurityHandler*>(FPDFDocument->GetEncryptionHandler());
  if (pk && pk->GetGroupCount() > 0)
    FDocumentInfo->SetPermissions(CPDFDocumentInfo::LoadPermissions(pk->GetGroup(0)->GetPermissions()));
}

// A document that is already decrypted only has its facts refreshed, without asking for
// credentials, and a plain one is left alone. Otherwise the credentials must be in the handler
// before DecryptDocument; if either step throws, the permissions are not updated.
void CPDFCustomDecryptionProcessor::DecryptIfNeeded() {
  if (!FPDFDocument) return;
  if (FPDFDocument->GetDecrypted()) {
    UpdateEncryptionInfo();
    UpdatePermissions();
    return;
  }
  if (!FPDFDocument->GetEncrypted()) return;
  UpdateEncryptionInfo();
  ProvideDecryptionCredentials();
  FPDFDocument->DecryptDocument();
  UpdatePermissions();
}

// --- signatures --------------------------------------------------------------------

int32_t CPDFCustomDecryptionProcessor::AddCertificateRecord(const TElX509Certificate* Certificate) {
  auto record = std::make_unique<CCertificate>();
  record->AssignCert(Certificate, false);
  return FCertificates->AddOwnedElement(std::move(record));
}

// Accepts a null storage and passes over empty slots. No indexes are returned, so certificates
// added here are listed without being tied to a signature or time-stamp.
void CPDFCustomDecryptionProcessor::AddStorageCertificates(TElCustomCertStorage* Storage) {
  if (!Storage) return;
  for (int32_t i = 0; i < Storage->GetCount(); ++i) {
    TElCertificateRef cert = Storage->GetCertificate(i);
    if (!cert) continue;
    auto record = std::make_unique<CCertificate>();
    record->AssignCert(cert.get(), true);
    FCertificates->AddOwnedElement(std::move(record));
  }
}

void CPDFCustomDecryptionProcessor::AddRevocationRecords(TElPDFPublicKeyRevocationInfo* Info) {
  if (!Info) return;
  for (int32_t i = 0; i < Info->GetCRLCount(); ++i) {
    auto record = std::make_unique<CCRL>();
    record->GetNativeCRL()->Assign(Info->GetCRL(i));
    FCRLs->AddOwnedElement(std::move(record));
  }
  for (int32_t i = 0; i < Info->GetOCSPResponseCount(); ++i) {
    const ByteArray& encoded = Info->GetOCSPResponse(i);
    // Each response is parsed in its own try block, so one that cannot be read is left out while
    // the rest are still listed. Exceptions classed as fatal are passed on.
    try {
      FOCSPs->AddOwnedElement(std::make_unique<COCSPResponse>(encoded, 0, int32_t(encoded.size())));
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
    }
  }
}

// Does for the CRLs and OCSP responses inside the CMS message what AddRevocationRecords does for
// the PDF's own revocation data.
void CPDFCustomDecryptionProcessor::AddMessageRevocationRecords(TElSignedCMSMessage* Message) {
  if (!Message) return;
  if (TElPKCS7CRLList* crls = Message->GetCRLs()) {
    for (const TElPKCS7CRLRef& crl : *crls) {
      if (!crl) continue;
      auto record = std::make_unique<CCRL>();
      record->GetNativeCRL()->Assign(crl.get());
      FCRLs->AddOwnedElement(std::move(record));
    }
  }
  if (TElOCSPResponseStorage* ocsps = Message->GetOCSPs()) {
    for (int32_t i = 0; i < ocsps->GetCount(); ++i) {
      try {
        // The response is encoded again because the record is built from bytes; a failure in
        // encoding or parsing drops just this response.
        ByteArray encoded = ocsps->GetResponse(i)->SaveFullResponse();
        FOCSPs->AddOwnedElement(std::make_unique<COCSPResponse>(encoded, 0, int32_t(encoded.size())));
      } catch (const std::exception& e) {
        if (IsFatalException(e)) throw;
      }
    }
  }
}

// SignatureIndex ties the time-stamp to its signature's position in the document. The signer's
// certificate is added by itself first, since its index is needed for the record; the certificates
// carried along follow. The record joins the list last, so an exception on the way leaves no
// half-filled time-stamp there.
void CPDFCustomDecryptionProcessor::AddTimestampRecord(const TElClientTSPInfo* Info, int32_t SignatureIndex) {
  auto record = std::make_unique<CTimestampInfo>();
  record->AssignTSPInfo(Info);
  record->SetNativeTimestampType(cvtGeneric);
  if (TElCertificateRef tsa = Info->GetSignerCertificate()) {
    record->SetCertificateIndex(AddCertificateRecord(tsa.get()));
    record->SetTSAName(CPKIUtils::GetCertSubjectDNString(tsa.get()));
  }
  AddStorageCertificates(Info->GetCertificates());
  record->SetSignatureIndex(SignatureIndex);
  FTimestamps->AddOwnedElement(std::move(record));
}

// Gathers material from three places: the handler itself, the document's DSS and the CMS message.
// The DSS belongs to the document, not to one signature, so its contents are passed on again for
// each signature loaded here.
void CPDFCustomDecryptionProcessor::LoadPAdESSignatureDetails(CPDFSignature& Record,
                                                              TElPDFAdvancedPublicKeySecurityHandler& Handler,
                                                              int32_t Index) {
  if (TElX509Certificate* signer = Handler.GetSigningCertificate()) {
    Record.SetCertificateIndex(AddCertificateRecord(signer));
    Record.SetSubjectRDN(CPKIUtils::GetCertSubjectDNString(signer));
  }
  AddStorageCertificates(Handler.GetSignatureCertificates());
  // Stays null when the handler has no document; AddRevocationRecords accepts that, while the
  // certificate call needs the test below.
  TElPDFPublicKeyRevocationInfo* dss = Handler.GetDocument() ? &Handler.GetDocument()->GetDSSRevocationInfo() : nullptr;
  if (dss) AddStorageCertificates(&dss->GetCertificates());
  AddRevocationRecords(dss);
  AddRevocationRecords(&Handler.GetRevocationInfo());
  TElSignedCMSMessage* cms = Handler.GetCMSMessage();
  AddMessageRevocationRecords(cms);
  bool timestamped = false;
  // Time-stamps are read from the first CMS signature only, and those whose info is not a
  // TElClientTSPInfo are skipped without setting the flag.
  if (cms && cms->GetSignatureCount() > 0) {
    TElCMSSignature* first = cms->GetSignature(0);
    for (int32_t t = 0; t < first->GetTimestampCount(); ++t) {
      if (auto* info = dynamic_cast<const TElClientTSPInfo*>(first->GetTimestamp(t)->GetTSPInfo())) {
        AddTimestampRecord(info, Index);
        timestamped = true;
      }
    }
  }
  // A time-stamp from the VRI counts too: a signature with none in its CMS message but one here is
  // still marked as time-stamped.
  if (const TElClientTSPInfo* vri = Handler.GetVRITimestampInfo()) {
    AddTimestampRecord(vri, Index);
    timestamped = true;
  }
  Record.SetTimestamped(timestamped);
  Record.SetHashAlgorithm(CPKIUtils::GetHashAlgorithmStr(Handler.GetHashAlgorithm()));
}

// Lists just the signing certificate and the hash algorithm; no revocation data or time-stamps are
// read for this kind of handler, so the flag is plainly false.
void CPDFCustomDecryptionProcessor::LoadLegacySignatureDetails(CPDFSignature& Record,
                                                               TElPDFPublicKeySecurityHandler& Handler, int32_t) {
  if (TElX509Certificate* signer = Handler.GetSigningCertificate()) {
    Record.SetCertificateIndex(AddCertificateRecord(signer));
    Record.SetSubjectRDN(CPKIUtils::GetCertSubjectDNString(signer));
  }
  Record.SetTimestamped(false);
  Record.SetHashAlgorithm(CPKIUtils::GetHashAlgorithmStr(Handler.GetHashAlgorithm()));
}

void CPDFCustomDecryptionProcessor::BuildSignatureList() {
  // Certificate and signature indexes in the old records would point at the wrong entries if one
  // list were kept, so all five are emptied even when no document is open.
  FCertificates->Clear();
  FCRLs->Clear();
  FOCSPs->Clear();
  FSignatures->Clear();
  FTimestamps->Clear();
  FSkippedDSSEntries.clear();
  if (FPDFDocument) {
    FSkippedDSSEntries = FPDFDocument->GetDSSRevocationInfo().GetUnreadableEntries();
    for (int32_t i = 0; i < FPDFDocument->GetSignatureCount(); ++i) {
      TElPDFSignature* sig = FPDFDocument->GetSignature(i);
      auto record = std::make_unique<CPDFSignature>();
      record->AssignSignature(sig);
      TElPDFSecurityHandler* handler = sig->GetHandler();
      // Signatures with any other handler, or a legacy one while FEnableOldSignatures is off, keep
      // only what AssignSignature filled in.
      if (auto* pades = dynamic_cast<TElPDFAdvancedPublicKeySecurityHandler*>(handler))
        LoadPAdESSignatureDetails(*record, *pades, i);
      else if (auto* pk = dynamic_cast<TElPDFPublicKeySecurityHandler*>(handler); pk && FEnableOldSignatures)
        LoadLegacySignatureDetails(*record, *pk, i);
      // One record is added per signature whatever its handler, in document order, so the index i
      // given to the time-stamp records also finds the signature here.
      FSignatures->AddOwnedElement(std::move(record));
    }
  }
  // A new list has not been validated yet, so an earlier verdict must not carry over.
  FAllSignaturesValid = false;
}

// --- configuration -----------------------------------------------------------------

std::string CPDFCustomDecryptionProcessor::GetConfigProp(const std::string& Name) {
  auto is = [&](const char* key) { return SameText(Name, key); };
  if (is("HardenedKeyGeneration")) return EncodeConfigProp(FDocumentInfo->GetHardenedKeyGeneration());
  if (is("RC4KeyBits")) return EncodeConfigProp(FDocumentInfo->GetRC4KeyBits());
  if (is("EncryptionHandlerName")) return FDocumentInfo->GetEncryptionHandlerName();
  if (Name.size() >= 12 && SameText(std::string_view(Name).substr(0, 12), "SignatureDTS")) {
    if (!FPDFDocument) return std::string();
    int32_t index = 0;
    std::string prop;
    // The text after the 12-character prefix holds the signature index and the property name; the
    // current signature count is passed along for the index. BuildSignatureList must have run for
    // this open document, or there are no records to look up.
    ParsePropertyIndex(Name.substr(12), FSignatures->GetCount(), index, prop);
    CPDFSignature* sig = FSignatures->GetSignature(index);
    if (SameText(prop, "Accuracy")) return EncodeConfigProp(sig->GetDTSAccuracy());
    if (SameText(prop, "SerialNumber")) return sig->GetDTSSerial();
    if (SameText(prop, "TSAName")) return sig->GetDTSTSAName();
    if (SameText(prop, "Time")) return sig->GetDTSTime();
    return std::string();
  }
  if (is("CustomSignedAttributes")) return FCustomSignedAttributes;
  if (is("CustomUnsignedAttributes")) return FCustomUnsignedAttributes;
  return CPDFBaseProcessor::GetConfigProp(Name);
}

}  // namespace ovik
