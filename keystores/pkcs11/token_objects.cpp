/*
 * Reads the attributes of objects on a token and keeps them for later getters. Refresh runs from
 * the base class down: each override calls its parent first and then reads its own attributes
 * through the Read helpers, which go to the token whatever the cache holds. Getters built on Live,
 * and a few with the same test inline, return the stored value after a Refresh and query the token
 * before it. Compatibility mode leaves out a number of attributes, whose fields are then not read.
 */
#include "keystores/pkcs11/token_objects.h"

#include "keystores/pkcs11/attribute_list.h"
#include "keystores/pkcs11/module.h"
#include "keystores/pkcs11/session_info.h"

namespace ovik {

using namespace p11;

namespace {
// All ones marks a key type that could not be read. Zero would not do, because it is the valid
// type CKK_RSA.
constexpr uint64_t kNoKeyType = ~uint64_t(0);
// Keeps 1 to 3 and turns the rest into 0, the "unspecified" value: 2 stays 2, 7 becomes 0.
uint32_t OneToThree(uint64_t v) { return v >= 1 && v <= 3 ? static_cast<uint32_t>(v) : 0; }
}  // namespace

// Stores the pointers without owning what they point to and reads nothing from the token, so a new
// object starts uncached.
TElPKCS11Object::TElPKCS11Object(TElPKCS11Module* Module, TElPKCS11SessionInfo* Session,
                                 TElPKCS11SlotInfo* Slot, uint64_t Handle,
                                 bool CompatibilityMode, TElCustomCryptoProvider* CryptoProvider)
    : FModule(Module),
      FSession(Session),
      FSlot(Slot),
      FHandle(Handle),
      FCompatibilityMode(CompatibilityMode),
      FCryptoProvider(CryptoProvider) {}

std::unique_ptr<TElPKCS11Object> TElPKCS11Object::MakeSame(uint64_t handle) const {
  return std::make_unique<TElPKCS11Object>(FModule, FSession, FSlot, handle, FCompatibilityMode,
                                           FCryptoProvider);
}

// All three links must be set for the object to count as attached; one null pointer is enough to
// raise.
void TElPKCS11Object::CheckSession() {
  if (!FModule || !FSession || !FSlot)
    throw EElPKCS11ModuleError(88104, "Object does not belong to any PKCS #11 session");
}

// Without a session this gives 0, the invalid handle in PKCS #11. The Read helpers use it this
// way, so they can do with a null session but need a module, which they dereference.
uint64_t TElPKCS11Object::SessionHandle() const { return FSession ? FSession->GetHandle() : 0; }

bool TElPKCS11Object::ReadBool(uint64_t type, bool def) const {
  return TElPKCS11Utils::GetAttributeBoolean(*FModule, SessionHandle(), FHandle, type, def);
}
ByteArray TElPKCS11Object::ReadBytes(uint64_t type) const {
  return TElPKCS11Utils::GetAttributeBytes(*FModule, SessionHandle(), FHandle, type);
}
std::string TElPKCS11Object::ReadText(uint64_t type) const { return StringOf(ReadBytes(type)); }
uint64_t TElPKCS11Object::ReadULong(uint64_t type, uint64_t def) const {
  return TElPKCS11Utils::GetAttributeULong(*FModule, SessionHandle(), FHandle, type, def);
}
TDateTime TElPKCS11Object::ReadDate(uint64_t type) const {
  return TElPKCS11Utils::GetAttributeDate(*FModule, SessionHandle(), FHandle, type, 0);
}
// The type must be the attribute the cached field was filled from, or the answer would change its
// meaning once Refresh has run.
ByteArray TElPKCS11Object::Live(const ByteArray& cached, uint64_t type) const {
  return FAttributesCached ? cached : ReadBytes(type);
}

// The flag covers the fields of derived classes too, although they are read after this method
// returns. Until then a cached getter gives the field's earlier content.
void TElPKCS11Object::Refresh() {
  FAttributesCached = true;
  FToken = ReadBool(CKA_TOKEN);
  FPrivate = ReadBool(CKA_PRIVATE);
  FModifiable = ReadBool(CKA_MODIFIABLE);
  FLabel = ReadText(CKA_LABEL);
  // Reset first, so a failed, throwing or oversized answer leaves -1 and not the size from an
  // earlier Refresh.
  FObjectSize = -1;
  try {
    TPKCS11ULongVar size(FModule->GetLongIntSize());
    if (FModule->Call(fnC_GetObjectSize, SessionHandle(), FHandle, size.Ptr()) == CKR_OK &&
        size.Get() <= 0x7FFFFFFF)
      FObjectSize = static_cast<int32_t>(size.Get());
  } catch (...) {
    // The size is optional: an exception here is handled on the spot, so the derived Refresh goes
    // on to its own attributes.
    DefaultExceptionHandler();
  }
}

bool TElPKCS11Object::GetToken() { return FAttributesCached ? FToken : ReadBool(CKA_TOKEN); }

std::string TElPKCS11Object::GetLabel() {
  return FAttributesCached ? FLabel : ReadText(CKA_LABEL);
}

// The live path keeps the range rule of Refresh: 0x7FFFFFFF is the largest size returned, and
// 0x80000000 gives -1. Exceptions from the call are not caught here and reach the caller.
int32_t TElPKCS11Object::GetObjectSize() {
  if (FAttributesCached) return FObjectSize;
  TPKCS11ULongVar size(FModule->GetLongIntSize());
  if (FModule->Call(fnC_GetObjectSize, SessionHandle(), FHandle, size.Ptr()) != CKR_OK ||
      size.Get() > 0x7FFFFFFF)
    return -1;
  return static_cast<int32_t>(size.Get());
}

ByteArray TElPKCS11Object::GetAttribute(uint64_t type) {
  return TElPKCS11Utils::ReadAttribute(*FModule, SessionHandle(), FHandle, type);
}

// The three flags are added to the caller's Template itself, so the list comes back changed. Null
// means a temporary list with these flags alone.
std::unique_ptr<TElPKCS11Object> TElPKCS11Object::Copy(bool Token, bool Private, bool Modifiable,
                                                       TElPKCS11AttributeList* Template) {
  // Declared outside the if, so the temporary list lives until the call into the module is done.
  std::unique_ptr<TElPKCS11AttributeList> own;
  if (!Template) {
    own = std::make_unique<TElPKCS11AttributeList>(*FModule);
    Template = own.get();
  }
  Template->AddBoolean(CKA_TOKEN, Token);
  Template->AddBoolean(CKA_PRIVATE, Private);
  Template->AddBoolean(CKA_MODIFIABLE, Modifiable);
  // Built after the flags are added, so that they are part of what the module receives.
  TElPKCS11Template block(*Template);
  TPKCS11ULongVar handle(FModule->GetLongIntSize());
  uint64_t rv = FModule->Call(fnC_CopyObject, SessionHandle(), FHandle, block.Data(),
                              block.GetCount(), handle.Ptr());
  CheckPKCS11Result(fnC_CopyObject, rv);
  // The new object has this object's class, module, session and slot, but none of its cached
  // attributes.
  return MakeSame(handle.Get());
}

// --- data objects ------------------------------------------------------------

void TElPKCS11DataObject::InitKind() {
  FObjectKind = 1;
  FObjectClass = CKO_DATA;
}
void TElPKCS11DataObject::Refresh() {
  TElPKCS11Object::Refresh();
  FApplication = ReadText(CKA_APPLICATION);
  FObjectID = ReadBytes(CKA_OBJECT_ID);
  FValue = ReadBytes(CKA_VALUE);
}
ByteArray TElPKCS11DataObject::GetValue() { return Live(FValue, CKA_VALUE); }
// Writes to the token and leaves FValue alone; after a Refresh, GetValue shows the new content
// once Refresh has run again.
void TElPKCS11DataObject::SetValue(ByteSpan value) {
  TElPKCS11Utils::SetAttribute(*FModule, SessionHandle(), FHandle, CKA_VALUE, value);
}

// --- certificates ------------------------------------------------------------

void TElPKCS11CertificateObject::InitKind() {
  // Runs after the base constructor and before that of a derived certificate class, which changes
  // the kind and keeps the class set here.
  FObjectKind = 2;
  FObjectClass = CKO_CERTIFICATE;
}
void TElPKCS11CertificateObject::Refresh() {
  TElPKCS11Object::Refresh();
  FCertificateType = ReadULong(CKA_CERTIFICATE_TYPE);
  // In compatibility mode these fields keep their defaults: not trusted, category 0, empty check
  // value and zero dates.
  if (!FCompatibilityMode) {
    FTrusted = ReadBool(CKA_TRUSTED);
    FCategory = OneToThree(ReadULong(CKA_CERTIFICATE_CATEGORY));
    FCheckValue = ReadBytes(CKA_CHECK_VALUE);
    FStartDate = ReadDate(CKA_START_DATE);
    FEndDate = ReadDate(CKA_END_DATE);
  }
}

// Sets the kind alone; CKO_CERTIFICATE is already in place from the parent's constructor.
void TElPKCS11X509CertificateObject::InitKind() { FObjectKind = 3; }
void TElPKCS11X509CertificateObject::Refresh() {
  TElPKCS11CertificateObject::Refresh();
  FSubject = ReadBytes(CKA_SUBJECT);
  FID = ReadBytes(CKA_ID);
  FIssuer = ReadBytes(CKA_ISSUER);
  FSerialNumber = ReadBytes(CKA_SERIAL_NUMBER);
  FValue = ReadBytes(CKA_VALUE);
  // Subject, ID, issuer, serial number and value are read in both modes; just the URL, the key
  // hashes and the Java domain depend on it.
  if (!FCompatibilityMode) {
    FURL = ReadText(CKA_URL);
    FHashSubjectKey = ReadBytes(CKA_HASH_OF_SUBJECT_PUBLIC_KEY);
    FHashIssuerKey = ReadBytes(CKA_HASH_OF_ISSUER_PUBLIC_KEY);
    FJavaDomain = OneToThree(ReadULong(CKA_JAVA_MIDP_SECURITY_DOMAIN));
  }
}
ByteArray TElPKCS11X509CertificateObject::GetSubject() { return Live(FSubject, CKA_SUBJECT); }
ByteArray TElPKCS11X509CertificateObject::GetID() { return Live(FID, CKA_ID); }
ByteArray TElPKCS11X509CertificateObject::GetIssuer() { return Live(FIssuer, CKA_ISSUER); }
ByteArray TElPKCS11X509CertificateObject::GetValue() { return Live(FValue, CKA_VALUE); }

void TElPKCS11WTLSCertificateObject::InitKind() { FObjectKind = 4; }
// The URL and key hashes are read in compatibility mode as well, unlike for X.509 certificates.
void TElPKCS11WTLSCertificateObject::Refresh() {
  TElPKCS11CertificateObject::Refresh();
  FSubject = ReadBytes(CKA_SUBJECT);
  FIssuer = ReadBytes(CKA_ISSUER);
  FValue = ReadBytes(CKA_VALUE);
  FURL = ReadText(CKA_URL);
  FHashSubjectKey = ReadBytes(CKA_HASH_OF_SUBJECT_PUBLIC_KEY);
  FHashIssuerKey = ReadBytes(CKA_HASH_OF_ISSUER_PUBLIC_KEY);
}
ByteArray TElPKCS11WTLSCertificateObject::GetSubject() { return Live(FSubject, CKA_SUBJECT); }

void TElPKCS11X509AttributeCertificateObject::InitKind() { FObjectKind = 5; }
void TElPKCS11X509AttributeCertificateObject::Refresh() {
  TElPKCS11CertificateObject::Refresh();
  FOwner = ReadBytes(CKA_OWNER);
  FACIssuer = ReadBytes(CKA_AC_ISSUER);
  FSerialNumber = ReadBytes(CKA_SERIAL_NUMBER);
  FAttrTypes = ReadBytes(CKA_ATTR_TYPES);
  FValue = ReadBytes(CKA_VALUE);
}

// --- keys ----------------------------------------------------------------------

void TElPKCS11KeyObject::InitKind() {
  // Kind 0 and class -1 stand for a key of no particular sort; the public, private and secret key
  // classes overwrite both.
  FObjectKind = 0;
  FObjectClass = -1;
}
void TElPKCS11KeyObject::Refresh() {
  TElPKCS11Object::Refresh();
  // The explicit default keeps an unreadable type apart from RSA, and the algorithm is derived
  // from it in the next step.
  FKeyType = ReadULong(CKA_KEY_TYPE, kNoKeyType);
  FKeyAlgorithm = TElPKCS11Utils::KeyTypeToAlgorithm(FKeyType);
  FID = ReadBytes(CKA_ID);
  if (!FCompatibilityMode) {
    FStartDate = ReadDate(CKA_START_DATE);
    FEndDate = ReadDate(CKA_END_DATE);
  }
  FDerive = ReadBool(CKA_DERIVE);
  FLocal = ReadBool(CKA_LOCAL);
}
uint64_t TElPKCS11KeyObject::GetKeyType() {
  return FAttributesCached ? FKeyType : ReadULong(CKA_KEY_TYPE, kNoKeyType);
}
// Works from GetKeyType and not from FKeyAlgorithm, so it also answers before the first Refresh,
// at the price of a token read.
uint32_t TElPKCS11KeyObject::GetKeyAlgorithm() {
  return TElPKCS11Utils::KeyTypeToAlgorithm(GetKeyType());
}
ByteArray TElPKCS11KeyObject::GetID() { return Live(FID, CKA_ID); }

void TElPKCS11PublicKeyObject::InitKind() {
  FObjectKind = 6;
  FObjectClass = CKO_PUBLIC_KEY;
}
void TElPKCS11PublicKeyObject::Refresh() {
  TElPKCS11KeyObject::Refresh();
  FSubject = ReadBytes(CKA_SUBJECT);
  FEncrypt = ReadBool(CKA_ENCRYPT);
  FVerifyRecover = ReadBool(CKA_VERIFY_RECOVER);
  FVerify = ReadBool(CKA_VERIFY);
  FWrap = ReadBool(CKA_WRAP);
  // Skipping the read still assigns false here, so the field has a definite value in both modes.
  FTrusted = FCompatibilityMode ? false : ReadBool(CKA_TRUSTED);
}
ByteArray TElPKCS11PublicKeyObject::GetSubject() { return Live(FSubject, CKA_SUBJECT); }

void TElPKCS11PrivateKeyObject::InitKind() {
  FObjectKind = 7;
  FObjectClass = CKO_PRIVATE_KEY;
}
void TElPKCS11PrivateKeyObject::Refresh() {
  TElPKCS11KeyObject::Refresh();
  FSubject = ReadBytes(CKA_SUBJECT);
  FSensitive = ReadBool(CKA_SENSITIVE);
  FDecrypt = ReadBool(CKA_DECRYPT);
  FSignRecover = ReadBool(CKA_SIGN_RECOVER);
  FSign = ReadBool(CKA_SIGN);
  FUnwrap = ReadBool(CKA_UNWRAP);
  FExtractable = ReadBool(CKA_EXTRACTABLE);
  FAlwaysSensitive = ReadBool(CKA_ALWAYS_SENSITIVE);
  FNeverExtractable = ReadBool(CKA_NEVER_EXTRACTABLE);
  // Without this read, as in compatibility mode, GetAlwaysAuthenticate reports false.
  if (!FCompatibilityMode) {
    FWrapWithTrusted = ReadBool(CKA_WRAP_WITH_TRUSTED);
    FAlwaysAuthenticate = ReadBool(CKA_ALWAYS_AUTHENTICATE);
  }
}
ByteArray TElPKCS11PrivateKeyObject::GetSubject() { return Live(FSubject, CKA_SUBJECT); }

void TElPKCS11SecretKeyObject::InitKind() {
  FObjectKind = 8;
  FObjectClass = CKO_SECRET_KEY;
}
void TElPKCS11SecretKeyObject::Refresh() {
  TElPKCS11KeyObject::Refresh();
  // The order fixes the index in FFlags: CKA_SENSITIVE is 0 and CKA_NEVER_EXTRACTABLE is 9. A new
  // entry in the middle would shift the ones after it.
  const uint64_t both[] = {CKA_SENSITIVE, CKA_ENCRYPT, CKA_DECRYPT, CKA_SIGN,
                           CKA_VERIFY,    CKA_WRAP,    CKA_UNWRAP,  CKA_EXTRACTABLE,
                           CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE};
  size_t i = 0;
  for (uint64_t t : both) FFlags[i++] = ReadBool(t);
  if (!FCompatibilityMode) {
    FCheckValue = ReadBytes(CKA_CHECK_VALUE);
    // i is 10 after the loop, so these two flags land at 10 and 11.
    FFlags[i++] = ReadBool(CKA_WRAP_WITH_TRUSTED);
    FFlags[i++] = ReadBool(CKA_TRUSTED);
  }
}

void TElPKCS11DomainParametersObject::InitKind() {
  FObjectKind = 10;
  FObjectClass = CKO_DOMAIN_PARAMETERS;
}
// The getters of this class have no live path, so key type and algorithm are known only after this
// has run.
void TElPKCS11DomainParametersObject::Refresh() {
  TElPKCS11Object::Refresh();
  FKeyType = ReadULong(CKA_KEY_TYPE, kNoKeyType);
  FKeyAlgorithm = TElPKCS11Utils::KeyTypeToAlgorithm(FKeyType);
}

}  // namespace ovik
