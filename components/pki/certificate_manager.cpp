/*
 * Loads, creates, signs, edits, checks and exports X.509 certificates and certificate requests,
 * and wraps this work in a component with events. The processor owns its certificate, CA
 * certificate and request objects, and a separate ref for each tells whether it counts as present.
 * Imports and generation set the refs; the operations that need an object test them first. Signing
 * runs either with a local key or through a hook that passes the data to the owner's event sink.
 * The component hands out façades over the processor's objects and turns failures into its own
 * exception type.
 */
#include "components/pki/certificate_manager.h"

#include "asn1/oid_tables.h"
#include "asn1/time_texts.h"
#include "components/core/base_utils.h"
#include "components/core/dav_utils.h"
#include "components/pki/certificate_storage.h"
#include "components/pki/pki_environment.h"
#include "components/pki/records/ades_signature.h"
#include "components/pki/records/certificate_loader.h"
#include "components/pki/records/pki_utils.h"
#include "crypto/algid/algorithm_identifier.h"
#include "crypto/pubkey/public_key_material.h"
#include "names/rdn.h"
#include "net/http/client/https_client.h"
#include "pki/io/cert_formats.h"
#include "pki/io/cert_storage_io.h"
#include "pki/x509/cert_context.h"
#include "rtl/datetime.h"
#include "rtl/exceptions.h"
#include "rtl/sysrandom.h"

namespace ovik {

// --- the request record --------------------------------------------------------------

CCertificateRequest::CCertificateRequest() : FRequest(std::make_unique<TElCertificateRequest>()) {}
CCertificateRequest::~CCertificateRequest() = default;

// A null Source ends in the same type exception as a wrong type, because dynamic_cast gives null
// for both. Assigning the object to itself does nothing.
void CCertificateRequest::Assign(CDavContainerComponentBase* Source) {
  auto* s = dynamic_cast<CCertificateRequest*>(Source);
  if (!s) CDavUtils::RaiseInvalidObjectTypeException();
  if (s != this) FRequest->Assign(s->FRequest.get());
}

std::unique_ptr<CDavContainerComponentBase> CCertificateRequest::CreateInstance() {
  return std::make_unique<CCertificateRequest>();
}

std::string CCertificateRequest::GetSubjectRDN() const { return RDNToString(FRequest->GetSubject()); }

// --- the processor -------------------------------------------------------------------

namespace {
const char* const kNoCertificate = "No certificate provided";

// The bytes are overwritten first, because clear() alone would leave the key material readable in
// memory.
void WipeBytes(ByteArray& Data) noexcept {
  SecureZero(Data.data(), Data.size());
  Data.clear();
}

// The result codes on which the import methods ask for a password and load once more. Other codes
// let them go on and try the data as a certificate request.
bool IsPasswordResult(const CoreException& e) { return e.GetCode() == 7426 || e.GetCode() == 7955; }

int32_t HashOrSHA256(int32_t Hash) { return Hash == SB_ALGORITHM_UNKNOWN ? SB_ALGORITHM_DGST_SHA256 : Hash; }

// The key size as generation takes it, in 32-bit words.
int32_t KeyWords(int32_t KeyBits) {
  // Only whole 32-bit words from 1024 bits upward pass: 2048 gives 64 words, while 1040 is refused
  // because it leaves a remainder of 16.
  if (KeyBits < 1024 || KeyBits % 32 != 0)
    CDavUtils::RaiseException(SB_ERROR_INVALID_PARAMETER, "Unsupported key size: " + IntToStr(KeyBits));
  return KeyBits / 32;
}
}  // namespace

CCertificateManager::CCertificateManager(TObject* Owner, TObject* SyncObj)
    : CRozozuRazivuzePrimaryComponentBase(Owner, SyncObj),
      FCertificate(std::make_unique<CCertificate>()),
      FCACertificate(std::make_unique<CCertificate>()),
      FCertificateRequest(std::make_unique<CCertificateRequest>()),
      FExternalCrypto(std::make_unique<CExternalCrypto>()) {
  // The hooks sit on the native objects, so the three owners must exist by now; the initialiser
  // list has created them.
  InstallHooks();
  // The sink is the owner itself, if it implements the event interface. Otherwise FSink stays
  // null, and each use of it has to test for that.
  FSink = dynamic_cast<ICertificatemanagerEvents*>(Owner);
  CPKIEnvironment::PKIEnvironment().InitIfNeeded();
}

CCertificateManager::~CCertificateManager() = default;

// Only the refs are dropped; the owned objects stay allocated for the next load. After a failed
// import, operations that test a ref therefore report that nothing was provided, even if an
// earlier import had succeeded.
void CCertificateManager::ClearRefs() {
  FCertificateRef = nullptr;
  FCertificateRequestRef = nullptr;
}

// Both arrays go in with one element, so the sink can answer at index 0. With no sink,
// TakePasswordAnswer gets an empty password and no cancel.
std::string CCertificateManager::AskPassword() {
  StringArray password{std::string()};
  DavBoolArray cancel{false};
  if (FSink) FSink->FirePasswordNeeded(password, cancel);
  return TakePasswordAnswer(password, cancel);
}

namespace {
// Owner keeps a copy of Value and Ref points to it; none empties the owner.
template <class T>
void SetOwnedCopy(std::unique_ptr<T>& Owner, T*& Ref, T* Value) {
  // Setting the object that is already current must keep its address, since façades and refs point
  // to it.
  if (Value && Value == Ref) return;
  // The copy is finished before the old object is released. If Assign throws, owner and ref keep
  // their earlier values, and Value may even be the object the owner holds.
  auto fresh = std::make_unique<T>();
  if (Value) fresh->Assign(Value);
  Owner = std::move(fresh);
  // With no Value the owner still gets an empty object, so it is never null. Code may go on using
  // the native object behind it, while the null ref marks it as absent.
  Ref = Value ? Owner.get() : nullptr;
}
}  // namespace

void CCertificateManager::SetCertificate(CCertificate* Value) {
  SetOwnedCopy(FCertificate, FCertificateRef, Value);
  // The owner now holds a new native object without a hook, so the hooks have to be set again. The
  // same goes for each method that replaces an owner.
  InstallHooks();
}

void CCertificateManager::SetCACertificate(CCertificate* Value) {
  SetOwnedCopy(FCACertificate, FCACertificateRef, Value);
  InstallHooks();
}

void CCertificateManager::SetCertificateRequest(CCertificateRequest* Value) {
  SetOwnedCopy(FCertificateRequest, FCertificateRequestRef, Value);
  InstallHooks();
}

// --- signing outside -------------------------------------------------------------------

void CCertificateManager::InstallHooks() {
  // The hook captures this, so the native objects must not call it after the manager is gone. It
  // is inert until PrepareSigner switches remote signing on.
  auto hook = [this](void*, const ByteArray& Data, ByteArray& Signature) { ExternalSign(Data, Signature); };
  FCertificate->GetNativeCertificate()->OnRemoteSign = hook;
  FCACertificate->GetNativeCertificate()->OnRemoteSign = hook;
  FCertificateRequest->GetNativeRequest()->OnRemoteSign = hook;
}

// Modes 2 to 4 sign outside. ExternalSign further divides them: 2 passes the plain hexadecimal
// data, 3 and 4 go through the signing-service exchange.
bool CCertificateManager::SignsExternally() const noexcept {
  const int32_t mode = FExternalCrypto->GetMode();
  return mode >= 2 && mode <= 4;
}

void CCertificateManager::PrepareSigner(TElX509CertificateEx& Cert, bool External) {
  TElRemoteSigningParams& p = Cert.GetRemoteSigningParams();
  // Index 0 turns remote signing on and -1 turns it off. Both values are written on each call, so
  // nothing carries over from an earlier operation.
  p.SigningCertIndex = External ? 0 : -1;
  p.ExternalHashCalculation = External && FExternalCrypto->GetExternalHashCalculation();
}

void CCertificateManager::PrepareSigner(TElCertificateRequest& Request, bool External) {
  TElRemoteSigningParams& p = Request.GetRemoteSigningParams();
  p.SigningCertIndex = External ? 0 : -1;
  p.ExternalHashCalculation = External && FExternalCrypto->GetExternalHashCalculation();
}

// What the sink sees is what the signing components hand out: the digest (or
// the data) in hexadecimal, or the request of the signing-service exchange.
// The answer is checked against the signing key by the layer below.
void CCertificateManager::ExternalSign(const ByteArray& Data, ByteArray& Signature) {
  // An empty Signature is the answer for "not signed": it is what the layer below gets when there
  // is no sink or the handler gives no answer.
  Signature.clear();
  if (!FSink) return;
  // FExternalHash and FExternalKeyAlgorithm are not arguments of the hook. Each operation that may
  // sign outside has to set them before it starts, or the handler would be told the algorithms of
  // an earlier one.
  const std::string hash = CPKIUtils::GetHashAlgorithmStr(FExternalHash);
  // InputIsHash is the reverse of the setting: if the outside signer computes the hash, it
  // receives the data itself. With the setting off and an RSA key the text becomes
  // "InputIsHash=1;Scheme=PKCS1".
  std::string pars = FExternalCrypto->GetExternalHashCalculation() ? "InputIsHash=0" : "InputIsHash=1";
  if (FExternalKeyAlgorithm == SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION) pars += ";Scheme=PKCS1";
  const int32_t mode = FExternalCrypto->GetMode();
  const bool exchange = mode == 3 || mode == 4;
  const std::string hex = BinaryToHex(Data);
  // Begin wraps the hexadecimal text into the request of the exchange, and ExternalDCSignEnd later
  // extracts the signature from the answer. Both must get the same external crypto object and run
  // for the same modes.
  const std::string data =
      exchange ? CPKIUtils::ExternalDCSignBegin(FExternalCrypto.get(), std::string(), hash, pars, hex) : hex;
  std::string answer;
  FSink->FireExternalSign(std::string(), hash, pars, data, answer);
  if (answer.empty()) return;
  if (exchange) answer = CPKIUtils::ExternalDCSignEnd(FExternalCrypto.get(), answer);
  Signature = CAdESUtils::ParseBinaryValue(answer);
}

namespace {
// The signing switch of a certificate or request lasts one operation.
template <class T>
class SignerScope {
public:
  // The constructor switches nothing on; PrepareSigner has to run before the scope is created.
  explicit SignerScope(T& Obj) : FObj(Obj) {}
  // Runs on exceptions too. Without it a failed operation would leave the object set to remote
  // signing, and a later signature meant for the local key would go to the hook.
  ~SignerScope() { FObj.GetRemoteSigningParams().SigningCertIndex = -1; }
  SignerScope(const SignerScope&) = delete;
  SignerScope& operator=(const SignerScope&) = delete;

private:
  T& FObj;
};
}  // namespace

void CCertificateManager::AfterLoad() {
  // The ref is set before the interception, so code that runs there already finds the certificate
  // present.
  FCertificateRef = FCertificate.get();
  Intercept("CertificateManager.AfterLoad.Certificate", FCertificate.get());
}

// Asks for a password once and runs Load with it. The text is wiped on both the success and the
// failure path, and a failing Load reaches the caller with no second question.
void CCertificateManager::LoadWithAnswer(const std::function<void(const std::string&)>& Load) {
  std::string pass = AskPassword();
  try {
    Load(pass);
  } catch (...) {
    WipeText(pass);
    throw;
  }
  WipeText(pass);
  AfterLoad();
}

void CCertificateManager::Do_ImportFromFile(const std::string& Path, const std::string& Password) {
  ClearRefs();
  if (!FileExists(Path)) CDavUtils::RaiseException(SB_ERROR_FILE_NOT_FOUND, "The input file does not exist");
  // Curve and key algorithm are emptied before the load, so that values set for an earlier
  // certificate do not remain on the record that receives the new one.
  FCertificate->SetCurve("");
  FCertificate->SetKeyAlgorithm("");
  // The format is found by trying: first as a certificate with the given password, then with an
  // asked one if the result code points to the password, and last as a certificate request.
  try {
    CCertificateLoader::LoadCertificate(Native(), Path, Password);
    return AfterLoad();
  } catch (const CoreException& e) {
    // An exception thrown inside this handler is not caught by the handler next to it. A wrong
    // answer to the password question therefore goes to the caller and does not lead on to the
    // request attempt.
    if (IsPasswordResult(e))
      return LoadWithAnswer([&](const std::string& Pass) { CCertificateLoader::LoadCertificate(Native(), Path, Pass); });
  } catch (const std::exception&) {
  }
  try {
    CCertificateLoader::LoadCSR(*FCertificateRequest->GetNativeRequest(), Path);
  } catch (const std::exception&) {
    // The error of the first attempt was dropped and that of the second is replaced here, so the
    // caller learns only that neither format fitted.
    CDavUtils::RaiseException(kManagerUnrecognizedFormat, "Unrecognized object format");
  }
  FCertificateRequestRef = FCertificateRequest.get();
  Intercept("CertificateManager.AfterLoad.CertificateRequest", FCertificateRequest.get());
}

void CCertificateManager::Do_ImportFromStream(TElStream& CertStream, const std::string& Password) {
  ClearRefs();
  FCertificate->SetCurve("");
  FCertificate->SetKeyAlgorithm("");
  try {
    CCertificateLoader::LoadCertificate(Native(), CertStream, Password);
    return AfterLoad();
  } catch (const CoreException& e) {
    // Without a sink nobody can be asked, so a password failure falls through to the request
    // attempt below.
    if (IsPasswordResult(e) && FSink)
      return LoadWithAnswer([&](const std::string& Pass) {
        // The failed attempt has moved the stream position, so the second read has to begin at
        // offset 0 again.
        CertStream.Seek(0, soBeginning);
        CCertificateLoader::LoadCertificate(Native(), CertStream, Pass);
      });
  } catch (const std::exception&) {
  }
  CertStream.Seek(0, soBeginning);
  try {
    // Unlike the file import, a CoreException from the request loader keeps its own code here;
    // other exceptions become the unrecognized-format error with the cause attached.
    CCertificateLoader::LoadCSR(*FCertificateRequest->GetNativeRequest(), CertStream);
  } catch (const CoreException&) {
    throw;
  } catch (const std::exception& e) {
    CBaseUtils::RaiseException(&e, kManagerUnrecognizedFormat, "Unrecognized object format");
  }
  FCertificateRequestRef = FCertificateRequest.get();
  Intercept("CertificateManager.AfterLoad.CertificateRequest", FCertificateRequest.get());
}

void CCertificateManager::Do_ImportCert(ByteSpan Bytes, const std::string& Password) {
  TElMemoryStream ms(ToByteArray(Bytes));
  Do_ImportFromStream(ms, Password);
}

void CCertificateManager::Do_ImportFromObject(int64_t Obj) {
  ClearRefs();
  FCertificate->SetCurve("");
  FCertificate->SetKeyAlgorithm("");
  Native().LoadFromContext(TSBCertContextHandle(Obj));
  // The ref is set directly and not through AfterLoad, so this import runs no interception.
  FCertificateRef = FCertificate.get();
}

void CCertificateManager::Do_Download(const std::string& URL) {
  TElHTTPSClient client;
  TElMemoryStream body;
  client.SetOutputStream(&body);
  client.Get(URL);
  // Status 200 is the only one accepted; a 404 and a 500 both end in the file-not-found code, with
  // the status in the text.
  if (client.GetServerStatusCode() != 200)
    CDavUtils::RaiseException(SB_ERROR_FILE_NOT_FOUND,
                              "Download failed with HTTP status " + IntToStr(client.GetServerStatusCode()));
  // The body goes through the ordinary import, so it may also hold a certificate request, and a
  // password-protected file leads to the password event.
  Do_ImportCert(body.Bytes(), "");
}

void CCertificateManager::Do_ImportKey(ByteSpan Key, const std::string& Password) {
  // The key is loaded into the current certificate, so one must be present first. Importing the
  // key before the certificate fails here.
  if (!FCertificateRef) CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, kNoCertificate);
  CCertificateLoader::LoadPrivateKey(Native(), Key, 0, int32_t(Key.size()), Password);
}

void CCertificateManager::Do_ImportKeyFromFile(const std::string& Path, const std::string& Password) {
  if (!FCertificateRef) CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, kNoCertificate);
  CCertificateLoader::LoadPrivateKey(Native(), Path, Password);
}

void CCertificateManager::Do_ImportKeyFromStream(TElStream& KeyStream, const std::string& Password) {
  if (!FCertificateRef) CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, kNoCertificate);
  CCertificateLoader::LoadPrivateKey(Native(), KeyStream, Password);
}

void CCertificateManager::Do_Update() {
  if (!FCertificateRef) CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, kNoCertificate);
  TElX509CertificateEx& cert = Native();
  // Rounds up to whole 32-bit words, since not each key size is a multiple of 32: 2048 bits give
  // 64 words and 521 bits give (521 + 31) / 32 = 17.
  const int32_t words = (cert.GetPublicKeySize() + 31) / 32;
  const bool external = SignsExternally();
  // The hash of the certificate is kept; SHA-256 steps in only where it is unknown, because the
  // signature algorithm below is derived from it.
  cert.SetHashAlgorithm(HashOrSHA256(cert.GetHashAlgorithm()));
  PrepareSigner(cert, external);
  SignerScope<TElX509CertificateEx> scope(cert);
  FExternalHash = cert.GetHashAlgorithm();
  if (FCertificateRef->GetSelfSigned()) {
    // The local private key is needed only when signing happens here; with outside signing the
    // hook supplies the signature.
    if (!external && !cert.GetPrivateKeyExists())
      CDavUtils::RaiseException(SB_ERROR_NO_PRIVATE_KEY, "Private key not found");
    FExternalKeyAlgorithm = cert.GetPublicKeyAlgorithm();
    // Keeps the present key pair, so that the certificate is signed anew for the same public key.
    // Do_Generate sets the switch back.
    cert.SetUseExistingKey(true);
    Intercept("CertificateManager.BeforeUpdate.Certificate", FCertificate.get());
    cert.Generate(TElX509CertificateEx::SignatureAlgorithmByKeyAndHash(cert.GetPublicKeyAlgorithm(),
                                                                       cert.GetHashAlgorithm()),
                  words);
  } else {
    if (!FCACertificateRef) CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, kNoCertificate);
    TElX509CertificateEx& ca = *FCACertificate->GetNativeCertificate();
    if (!external && !ca.GetPrivateKeyExists())
      CDavUtils::RaiseException(SB_ERROR_NO_PRIVATE_KEY, "Private key not found");
    // The CA's key makes this signature, so the handler must be told the CA's key algorithm and
    // not that of the certificate.
    FExternalKeyAlgorithm = ca.GetPublicKeyAlgorithm();
    cert.SetUseExistingKey(true);
    Intercept("CertificateManager.BeforeUpdate.Certificate", FCertificate.get());
    Intercept("CertificateManager.BeforeUpdate.CACertificate", FCACertificate.get());
    cert.CAGenerate(&ca,
                    TElX509CertificateEx::SignatureAlgorithmByKeyAndHash(cert.GetPublicKeyAlgorithm(),
                                                                         cert.GetHashAlgorithm()),
                    words);
  }
  Intercept("CertificateManager.AfterUpdate.Certificate", FCertificate.get());
}

void CCertificateManager::Do_GetSampleCert(const std::string& Purpose, const std::string& Subject) {
  // The sample is written into the owned certificate, so it becomes the current one even if
  // nothing was loaded before.
  if (!FCertificateRef) FCertificateRef = FCertificate.get();
  TElX509CertificateEx& cert = Native();
  // Purpose is compared exactly, including case. "tls", "tls-client" and "email" have their own
  // samples; any other text, an empty one included, gives the generic sample.
  if (Purpose == "tls") cert.PrepareTLSServerSample(Subject);
  else if (Purpose == "tls-client") cert.PrepareTLSClientSample(Subject);
  else if (Purpose == "email") cert.PrepareEmailSample(Subject);
  // The generic sample gets a 2048-bit key: shorter RSA keys are refused today.
  else cert.PrepareSample(Subject);
}

void CCertificateManager::Do_Generate(int32_t KeyBits) {
  // The size is checked before the certificate is touched, so a refused size changes nothing.
  const int32_t words = KeyWords(KeyBits);
  TElX509CertificateEx& cert = Native();
  // Do_Update leaves this switch on; without the reset a generation after an update would go on
  // with the old key.
  cert.SetUseExistingKey(false);
  cert.SetHashAlgorithm(SB_ALGORITHM_DGST_SHA256);
  // A new self-signed key exists only here, so only a CA signs outside.
  const bool external = FCACertificateRef && SignsExternally();
  PrepareSigner(cert, external);
  SignerScope<TElX509CertificateEx> scope(cert);
  if (FCACertificateRef) {
    TElX509CertificateEx& ca = *FCACertificate->GetNativeCertificate();
    if (!external && !ca.GetPrivateKeyExists())
      CDavUtils::RaiseException(SB_ERROR_NO_PRIVATE_KEY, "Private key not found");
    FExternalHash = SB_ALGORITHM_DGST_SHA256;
    FExternalKeyAlgorithm = ca.GetPublicKeyAlgorithm();
    // The issuer name has to equal the CA's subject name, or chain building could not link the
    // two. The self-signed branch copies the certificate's own subject for the same reason.
    cert.GetIssuerRDN().Assign(&ca.GetSubjectRDN());
    cert.CAGenerate(&ca, SB_CERT_ALGORITHM_SHA256_RSA_ENCRYPTION, words);
  } else {
    cert.GetIssuerRDN().Assign(&cert.GetSubjectRDN());
    cert.Generate(SB_CERT_ALGORITHM_SHA256_RSA_ENCRYPTION, words);
  }
  FCertificateRef = FCertificate.get();
}

void CCertificateManager::Do_GenerateCSR(int32_t KeyBits) {
  // Called only for its check; the word count is dropped because the request's Generate takes the
  // size in bits.
  KeyWords(KeyBits);
  TElCertificateRequest& req = *FCertificateRequest->GetNativeRequest();
  // The request takes its subject from the certificate object, so the subject has to be filled in
  // there first. No ref is tested: a certificate that was only prepared is enough.
  req.GetSubject().Assign(&Native().GetSubjectRDN());
  auto key = TElAlgorithmIdentifier::CreateByAlgorithm(SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION);
  auto sig = TElAlgorithmIdentifier::CreateByAlgorithm(SB_CERT_ALGORITHM_SHA256_RSA_ENCRYPTION);
  // The request is signed with the key pair made for it, so outside signing is switched off
  // whatever the mode is.
  PrepareSigner(req, false);
  req.Generate(key.get(), KeyBits, sig.get());
  FCertificateRequestRef = FCertificateRequest.get();
}

void CCertificateManager::Do_GenerateExternal(ByteSpan CSR, ByteSpan KeyBytes, const std::string& KeyPassword) {
  if (!FCACertificateRef) CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, kNoCertificate);
  TElX509CertificateEx& ca = *FCACertificate->GetNativeCertificate();
  const bool external = SignsExternally();
  if (!external && !ca.GetPrivateKeyExists())
    CDavUtils::RaiseException(SB_ERROR_NO_PRIVATE_KEY, "Private key not found");
  // Built aside: a failure keeps the certificate and request there were.
  auto request = std::make_unique<CCertificateRequest>();
  TElCertificateRequest& req = *request->GetNativeRequest();
  CCertificateLoader::LoadCSR(req, CSR, 0, int32_t(CSR.size()));
  // The signature in a request is made with the requester's private key. Checking it shows that
  // the requester holds the key that is about to be certified.
  if (!req.ValidateSignature())
    CDavUtils::RaiseException(SB_ERROR_INVALID_PARAMETER, "Invalid certificate request signature");
  auto fresh = std::make_unique<CCertificate>();
  TElX509CertificateEx& cert = *fresh->GetNativeCertificate();
  const TDateTime now = UTCNow();
  cert.SetValidFrom(now);
  // The certificate is valid for one year from now, in UTC.
  cert.SetValidTo(DateTimeAddYears(now, 1));
  ByteArray serial = SystemRandomBytes(16);
  // DER reads a set top bit as a minus sign. Clearing it turns a first byte of 0xC3 into 0x43 and
  // leaves 127 random bits.
  serial[0] &= 0x7F;  // a positive INTEGER
  cert.SetSerialNumber(serial);
  ca.SetHashAlgorithm(HashOrSHA256(ca.GetHashAlgorithm()));
  FExternalHash = ca.GetHashAlgorithm();
  FExternalKeyAlgorithm = ca.GetPublicKeyAlgorithm();
  // The CA object does the signing in this operation, so the switch goes on the CA and not on the
  // new certificate.
  PrepareSigner(ca, external);
  {
    SignerScope<TElX509CertificateEx> scope(ca);
    ca.SignRequest(&req, &cert, true);
  }
  if (!KeyBytes.empty()) {
    // The certified public key is saved before the load, because loading writes to the same
    // certificate. Comparing the two afterwards shows whether the private key belongs to the
    // request.
    const ByteArray pub = cert.GetKeyMaterial()->SavePublicToBytes();
    CCertificateLoader::LoadPrivateKey(cert, KeyBytes, 0, int32_t(KeyBytes.size()), KeyPassword);
    if (!cert.GetPrivateKeyExists() || cert.GetKeyMaterial()->SavePublicToBytes() != pub)
      CDavUtils::RaiseException(SB_ERROR_INVALID_PARAMETER, "The private key does not match the request");
  }
  // This certificate never went through PrepareSigner, so remote signing is switched off
  // explicitly before it becomes the current one.
  cert.GetRemoteSigningParams().SigningCertIndex = -1;
  // From here on nothing is checked any more: both owners and refs change together. Pointers to
  // the previous objects end here, which KeptFacade handles by comparing addresses.
  FCertificate = std::move(fresh);
  FCertificateRef = FCertificate.get();
  FCertificateRequest = std::move(request);
  FCertificateRequestRef = FCertificateRequest.get();
  // The two new native objects were built aside and have no hook yet.
  InstallHooks();
}

ByteArray CCertificateManager::Do_ExportCert(const std::string& Password, int32_t Format, bool ExportKey) {
  if (!FCertificateRef) CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, kNoCertificate);
  TElX509CertificateEx& cert = Native();
  switch (CPKIUtils::ConvertCertFileFormat(Format)) {
    // DER carries the certificate alone; Password and ExportKey have no effect on this format.
    case cfDER: return ToByteArray(cert.GetCertificateBytes());
    case cfPEM: {
      ByteArray out = cert.SaveToBytes(cfPEM, "");
      if (ExportKey && cert.GetPrivateKeyExists()) {
        int32_t size = 0;
        // The call with no buffer only asks for the size. The second call writes the data and may
        // report a smaller size, so the array is cut to it before it is appended behind the
        // certificate.
        cert.SaveKeyToBufferPEM(nullptr, size, Password);
        ByteArray key(size_t(size > 0 ? size : 0));
        if (size > 0 && cert.SaveKeyToBufferPEM(key.data(), size, Password)) {
          key.resize(size_t(size));
          out.insert(out.end(), key.begin(), key.end());
        }
      }
      return out;
    }
    case cfPFX: {
      TElMemoryCertStorage s;
      // ExportKey decides whether the private key goes into the storage and so into the PFX;
      // Password protects the file as a whole.
      s.Add(&cert, ExportKey);
      TElMemoryStream ms;
      int32_t r = SaveToStreamPFX(s, ms, Password);
      if (r != 0) CDavUtils::RaiseException(r, "Failed to export the certificate");
      return ms.Bytes();
    }
    default: {
      TElMemoryCertStorage s;
      // The remaining formats are written without the private key, whatever ExportKey says, and
      // without the password.
      s.Add(&cert, false);
      TElMemoryStream ms;
      if (!SaveToStream(s, ms)) CDavUtils::RaiseException(SB_ERROR_INVALID_VALUE, "Failed to export the certificate");
      return ms.Bytes();
    }
  }
}

ByteArray CCertificateManager::Do_ExportCSR(int32_t Format) {
  if (!FCertificateRequestRef) CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, "No certificate request provided");
  TElCertificateRequest& req = *FCertificateRequest->GetNativeRequest();
  // Requests know two formats, 1 for binary and 2 for PEM. They are compared directly and do not
  // pass through ConvertCertFileFormat.
  if (Format == 1) return req.SaveToBytes();
  if (Format == 2) return req.SaveToBytesPEM();
  CDavUtils::RaiseException(SB_ERROR_INVALID_PARAMETER, "Format not supported by certificate requests");
}

ByteArray CCertificateManager::Do_ExportKey(const std::string& Password, int32_t Format) {
  if (!FCertificateRef) CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, kNoCertificate);
  TElX509CertificateEx& cert = Native();
  if (!cert.GetPrivateKeyExists()) CDavUtils::RaiseException(SB_ERROR_NO_PRIVATE_KEY, "Private key not found");
  int32_t size = 0;
  ByteArray out;
  switch (Format) {
    case 1: {
      // Format 1 has no password. The key leaves the secure buffer as a plain array, so the
      // receiver has to wipe it, as the file and stream exports do.
      SecureBytes key = SavePrivateKey(cert);
      return ByteArray(key.begin(), key.end());
    }
    case 2:
      cert.SaveKeyToBufferPEM(nullptr, size, Password);
      out.resize(size_t(size > 0 ? size : 0));
      // SaveKeyToBufferPEM reports success as true, while SaveKeyToBufferPKCS8 below reports it as
      // 0, so the two tests are not interchangeable. A failure gives an empty array and no
      // exception.
      if (size <= 0 || !cert.SaveKeyToBufferPEM(out.data(), size, Password)) out.clear();
      else out.resize(size_t(size));
      return out;
    case 6:
      cert.SaveKeyToBufferPKCS8(nullptr, size, Password);
      out.resize(size_t(size > 0 ? size : 0));
      if (size <= 0 || cert.SaveKeyToBufferPKCS8(out.data(), size, Password) != 0) out.clear();
      else out.resize(size_t(size));
      return out;
    default:
      CDavUtils::RaiseException(SB_ERROR_INVALID_PARAMETER, "Format not supported by private keys");
  }
}

void CCertificateManager::Do_ExportToFile(const std::string& CertFile, const std::string& Password, int32_t Format,
                                          bool ExportKey) {
  WriteFileBytes(CertFile, Do_ExportCert(Password, Format, ExportKey));
}

void CCertificateManager::Do_ExportToStream(TElStream& CertStream, const std::string& Password, int32_t Format,
                                            bool ExportKey) {
  ByteArray data = Do_ExportCert(Password, Format, ExportKey);
  // An empty array may have no buffer behind it, so the write is left out.
  if (!data.empty()) CertStream.WriteBuffer(data.data(), int64_t(data.size()));
}

void CCertificateManager::Do_ExportKeyToFile(const std::string& KeyFile, const std::string& Password,
                                             int32_t Format) {
  ByteArray data = Do_ExportKey(Password, Format);
  WriteFileBytes(KeyFile, data);
  WipeBytes(data);
}

void CCertificateManager::Do_ExportKeyToStream(TElStream& KeyStream, const std::string& Password, int32_t Format) {
  ByteArray data = Do_ExportKey(Password, Format);
  if (!data.empty()) KeyStream.WriteBuffer(data.data(), int64_t(data.size()));
  WipeBytes(data);
}

int32_t CCertificateManager::Do_Validate() {
  if (!FCertificateRef) CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, kNoCertificate);
  TElMemoryCertStorage trusted;
  // The CA certificate, if there is one, is the only entry the certificate is checked against, and
  // it is added without its key.
  if (FCACertificateRef) trusted.Add(FCACertificate->GetNativeCertificate(), false);
  TSBCertificateValidityReason reason = 0;
  return CPKIUtils::ConvertCertificateValidity(trusted.Validate(&Native(), reason, 0));
}

// Looks among the built-in kinds first and then in the list of others, comparing binary OIDs. A
// built-in extension has an object even when the certificate lacks it, so a non-null result is not
// enough: callers have to look at Present as well.
TElCustomExtension* CCertificateManager::FindExtension(const std::string& OID, bool Create, bool& Present) {
  ByteArray oid = StrToOID(OID);
  if (oid.empty()) CDavUtils::RaiseException(SB_ERROR_INVALID_PARAMETER, "Invalid OID: " + OID);
  TElCertificateExtensions& ext = Native().GetExtensions();
  for (int32_t k = 0; k < ExtensionKindCount; ++k) {
    TElCustomExtension* e = ext.GetExtension(TSBExtensionKind(k));
    if (e->GetOID() != oid) continue;
    // Bit k of Included tells whether kind k is in the certificate. With Included = 10 (binary
    // 1010), kind 3 gives 1 and kind 2 gives 0. Create does not set the bit; that is left to the
    // caller.
    Present = (ext.Included >> k) & 1u;
    return e;
  }
  for (int32_t i = 0; i < ext.GetOtherCount(); ++i)
    if (ext.GetOtherExtension(i)->GetOID() == oid) {
      Present = true;
      return ext.GetOtherExtension(i);
    }
  Present = false;
  if (!Create) return nullptr;
  // Only OIDs outside the built-in kinds get this far. The list grows by one, and the new last
  // entry takes the OID.
  ext.SetOtherCount(ext.GetOtherCount() + 1);
  TElCustomExtension* e = ext.GetOtherExtension(ext.GetOtherCount() - 1);
  e->SetOID(oid);
  Present = true;
  return e;
}

std::string CCertificateManager::Do_ListExtensions() {
  if (!FCertificateRef) CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, kNoCertificate);
  TElCertificateExtensions& ext = Native().GetExtensions();
  StringArray oids;
  for (int32_t k = 0; k < ExtensionKindCount; ++k)
    if ((ext.Included >> k) & 1u) oids.push_back(OIDToStr(ext.GetExtension(TSBExtensionKind(k))->GetOID()));
  for (int32_t i = 0; i < ext.GetOtherCount(); ++i) oids.push_back(OIDToStr(ext.GetOtherExtension(i)->GetOID()));
  std::string r;
  // The delimiter goes before each entry but the first, so no extensions give an empty text and a
  // single one has no delimiter.
  for (size_t i = 0; i < oids.size(); ++i) r += (i ? GetListDelimiter() : std::string()) + oids[i];
  return r;
}

int32_t CCertificateManager::Do_GetExtensionState(const std::string& OID) {
  if (!FCertificateRef) CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, kNoCertificate);
  bool present = false;
  TElCustomExtension* e = FindExtension(OID, false, present);
  // The states are 0 for absent, 1 for present and 2 for present and critical;
  // Do_SetExtensionState takes the same numbers.
  if (!e || !present) return 0;
  return e->GetCritical() ? 2 : 1;
}

void CCertificateManager::Do_SetExtensionState(const std::string& OID, int32_t State) {
  if (!FCertificateRef) CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, kNoCertificate);
  if (State < 0 || State > 2) CDavUtils::RaiseException(SB_ERROR_INVALID_PARAMETER, "Invalid extension state");
  TElCertificateExtensions& ext = Native().GetExtensions();
  bool present = false;
  // Removal must not create, so an extension that is not found returns null and the method ends
  // without a change.
  TElCustomExtension* e = FindExtension(OID, State != 0, present);
  if (!e) return;
  for (int32_t k = 0; k < ExtensionKindCount; ++k)
    if (ext.GetExtension(TSBExtensionKind(k)) == e) {
      // For a built-in kind only the bit changes, and the object keeps its value. For kind 3 the
      // mask is 8: Included = 10 becomes 2 on removal and 10 again when it is set.
      if (State == 0) ext.Included &= ~(1u << k);
      else ext.Included |= 1u << k;
    }
  if (State == 0) {
    for (int32_t i = 0; i < ext.GetOtherCount(); ++i)
      if (ext.GetOtherExtension(i) == e) ext.RemoveOtherExtension(i);
    return;
  }
  e->SetCritical(State == 2);
}

ByteArray CCertificateManager::Do_GetExtensionData(const std::string& OID) {
  if (!FCertificateRef) CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, kNoCertificate);
  bool present = false;
  TElCustomExtension* e = FindExtension(OID, false, present);
  // An absent extension gives empty bytes; callers that must tell it from one with an empty value
  // have to ask for the state.
  return e && present ? e->GetValue() : ByteArray();
}

void CCertificateManager::Do_SetExtensionData(const std::string& OID, ByteSpan Value) {
  if (!FCertificateRef) CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, kNoCertificate);
  TElCertificateExtensions& ext = Native().GetExtensions();
  bool present = false;
  TElCustomExtension* e = FindExtension(OID, true, present);
  // Setting a value clears an extension of its own, OID included.
  ByteArray oid = e->GetOID();
  e->SetValue(Value);
  if (e->GetOID().empty()) e->SetOID(oid);
  // FindExtension does not mark a built-in kind as present, so the bit is set here, or the new
  // value would belong to an extension that counts as absent.
  for (int32_t k = 0; k < ExtensionKindCount; ++k)
    if (ext.GetExtension(TSBExtensionKind(k)) == e) ext.Included |= 1u << k;
}

namespace {
// "Ext" followed by a dotted OID names that extension of the certificate;
// its value is the extension's value octets in hexadecimal.
bool ExtensionKey(const std::string& LowerName, const std::string& Name, std::string& OID) {
  if (LowerName.size() <= 3 || LowerName.compare(0, 3, "ext") != 0) return false;
  OID = Name.substr(3);
  return !StrToOID(OID).empty();
}
}  // namespace

std::string CCertificateManager::GetConfigProp(const std::string& Name) {
  std::string n = CDavUtils::StringToLower(Name);
  std::string oid;
  // Reading with no certificate gives an empty text, whereas setting an extension in that state
  // raises an exception.
  if (ExtensionKey(n, Name, oid)) return FCertificateRef ? BinaryToHex(Do_GetExtensionData(oid)) : std::string();
  if (n == "temppath") return FTempPath;
  // PINs are never read back.
  if (n == "keyexchangepin" || n == "signaturepin") return std::string();
  if (n == "encalgorithm")
    return FEncAlgorithm == SB_ALGORITHM_UNKNOWN ? std::string() : CPKIUtils::GetSymmetricKeyAlgorithmStr(FEncAlgorithm);
  if (n == "pfxalgorithm") return FPfxAlgorithm;
  if (n == "pkcs11label") return FCertificateRef ? Native().GetPKCS11Label() : std::string();
  if (n == "friendlyname") return FCertificateRef ? Native().GetFriendlyName() : std::string();
  // Names not known here go to the base class in their original spelling, not in lower case.
  return CRozozuRazivuzePrimaryComponentBase::GetConfigProp(Name);
}

void CCertificateManager::SetConfigProp(const std::string& Name, const std::string& Value) {
  std::string n = CDavUtils::StringToLower(Name);
  std::string oid;
  if (ExtensionKey(n, Name, oid)) {
    // Empty text removes the extension.
    if (Value.empty()) Do_SetExtensionState(oid, 0);
    else Do_SetExtensionData(oid, CDavUtils::StringToBinary(Value));
  } else if (n == "temppath") {
    FTempPath = Value;
  } else if (n == "keyexchangepin" || n == "signaturepin") {
    // A PIN goes straight to the key of the current certificate and is not kept here. It has to be
    // set after the certificate is loaded, and once more after it is replaced; with no certificate
    // or key the call has no effect.
    TElPublicKeyMaterial* key = FCertificateRef ? Native().GetKeyMaterial() : nullptr;
    if (!key) return;
    if (n == "keyexchangepin") key->SetKeyExchangePIN(Value);
    else key->SetSignaturePIN(Value);
  } else if (n == "encalgorithm") {
    FEncAlgorithm = CPKIUtils::GetSymmetricKeyAlgorithm(Value);
  } else if (n == "pfxalgorithm") {
    FPfxAlgorithm = Value;
  } else {
    CRozozuRazivuzePrimaryComponentBase::SetConfigProp(Name, Value);
  }
}

// --- the component -------------------------------------------------------------------

namespace {
// Runs a call and turns its exceptions into the component's own type, with the original attached
// as the cause. Fatal exceptions pass unchanged. The return type follows the call, so it also
// serves calls that return nothing.
template <class F>
auto ManagerGuarded(F&& Call) -> decltype(Call()) {
  try {
    return Call();
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    throw EsbxCertificateManager(e.what(), std::current_exception());
  }
}

// The kept façade when it still wraps Obj, else a new one over it.
template <class Facade, class Inner>
Facade* KeptFacade(std::unique_ptr<Facade>& Kept, Inner* Obj) {
  if (!Obj) return nullptr;
  // The address is compared because an import or generation may have replaced the object since the
  // last call. The façade belongs to Kept, so a caller's pointer ends once a new façade is made or
  // the property is set.
  if (Kept && Kept->Unwrap() == Obj) return Kept.get();
  Kept = std::make_unique<Facade>(Obj);
  return Kept.get();
}
}  // namespace

TsbxCertificateManager::TsbxCertificateManager(TComponent* AOwner)
    : TsbxTypesCore(AOwner), FSync(std::make_unique<TObject>()) {
  // The component passes itself as the owner, and the processor finds its event sink by casting
  // that owner. FSync is created in the initialiser list, so it already exists here.
  FObj = std::make_unique<CCertificateManager>(this, FSync.get());
}

TsbxCertificateManager::~TsbxCertificateManager() {
  FSync.reset();
  // The façades refer to objects the processor owns, so they are released before FObj.
  FCertificate.reset();
  FCACertificate.reset();
  FCertificateRequest.reset();
  FExternalCrypto.reset();
  FObj.reset();
}

int32_t TsbxCertificateManager::ReportEventException(const std::exception& E, const std::string& Event, bool ReFire) {
  const std::string text = "An unhandled error occurred in the " + Event + " event handler: " + E.what();
  // The error is recorded in the processor in any case; ReFire only decides whether OnError is
  // raised as well.
  FObj->SetEventErrorAndCode(-1, text);
  if (ReFire && OnError) OnError(this, -1, text);
  return -1;
}

TsbxCertificate* TsbxCertificateManager::GetCertificate() {
  return ManagerGuarded([&] { return KeptFacade(FCertificate, FObj->GetCertificate()); });
}

TsbxCertificate* TsbxCertificateManager::GetCACertificate() {
  return ManagerGuarded([&] { return KeptFacade(FCACertificate, FObj->GetCACertificate()); });
}

TsbxCertificateRequest* TsbxCertificateManager::GetCertificateRequest() {
  return ManagerGuarded([&] { return KeptFacade(FCertificateRequest, FObj->GetCertificateRequest()); });
}

TsbxExternalCrypto* TsbxCertificateManager::GetExternalCrypto() {
  return ManagerGuarded([&] { return KeptFacade(FExternalCrypto, FObj->GetExternalCrypto()); });
}

namespace {
// Hands the object behind Value (or none) to the processor; the kept façade goes.
template <class Facade, class Set>
void ReplaceKept(std::unique_ptr<Facade>& Kept, Facade* Value, Set&& SetInner) {
  ManagerGuarded([&] {
    // The value is handed over before the façade goes, because Value may be the kept façade
    // itself. The processor makes its own copy, so the caller keeps its object.
    SetInner(Value ? Value->Unwrap() : nullptr);
    Kept.reset();
  });
}
}  // namespace

void TsbxCertificateManager::SetCertificate(TsbxCertificate* Value) {
  ReplaceKept(FCertificate, Value, [&](CCertificate* c) { FObj->SetCertificate(c); });
}

void TsbxCertificateManager::SetCACertificate(TsbxCertificate* Value) {
  ReplaceKept(FCACertificate, Value, [&](CCertificate* c) { FObj->SetCACertificate(c); });
}

void TsbxCertificateManager::SetCertificateRequest(TsbxCertificateRequest* Value) {
  ReplaceKept(FCertificateRequest, Value, [&](CCertificateRequest* r) { FObj->SetCertificateRequest(r); });
}

void TsbxCertificateManager::FireError(int32_t ErrorCode, const std::string& Description) {
  if (OnError) OnError(this, ErrorCode, Description);
}

void TsbxCertificateManager::FireExternalSign(const std::string& OperationId, const std::string& HashAlgorithm,
                                              const std::string& Pars, const std::string& Data,
                                              std::string& SignedData) {
  // With no handler SignedData stays empty, which ExternalSign takes as "no signature".
  if (OnExternalSign) OnExternalSign(this, OperationId, HashAlgorithm, Pars, Data, SignedData);
}

void TsbxCertificateManager::FirePasswordNeeded(StringArray& Password, DavBoolArray& Cancel) {
  // With no handler both arrays stay as they came, which means the password that was passed in and
  // no cancel.
  if (!OnPasswordNeeded) return;
  // The handler works on plain local variables, and its answers are then written back to index 0.
  // An empty array gets its first element before that, so the index exists.
  std::string password = Password.empty() ? std::string() : Password[0];
  bool cancel = !Cancel.empty() && Cancel[0];
  OnPasswordNeeded(this, password, cancel);
  if (Password.empty()) Password.emplace_back();
  Password[0] = password;
  // The array now has its own copy for the caller, so the local text is wiped.
  WipeText(password);
  if (Cancel.empty()) Cancel.push_back(false);
  Cancel[0] = cancel;
}

void TsbxCertificateManager::FireNotification(const std::string& EventID, const std::string& EventParam) {
  if (OnNotification) OnNotification(this, EventID, EventParam);
}

}  // namespace ovik
