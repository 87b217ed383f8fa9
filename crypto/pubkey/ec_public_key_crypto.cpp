/*
 * Provides ECDSA signing and verification and ECDH key agreement on top of provider contexts. An
 * ECDSA object is tied to a signature OID, which is looked up in a static table for its digest and
 * signature format; the factories all end in that lookup. A key must be set before an operation
 * starts: the Init methods check that it is an EC key with the half they need, then open the
 * context, and FillContextParams supplies the digest and format settings. ECDH opens, feeds and
 * finishes a context in the same way for both directions, with output going to FResult. Unsuitable
 * keys, identifiers and operations are reported through RaisePublicKeyCryptoError.
 */
#include "crypto/pubkey/ec_public_key_crypto.h"

#include "asn1/oid_tables.h"
#include "crypto/algid/algorithm_identifier.h"
#include "crypto/provider/crypto_provider.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "crypto/pubkey/ec_key_material.h"
#include "crypto/pubkey/pk_context_steps.h"
#include "names/rdn.h"

namespace ovik {

namespace {

// The signature identifiers: OID, algorithm number, digest, plain r || s.
struct TECDSAOID {
  const char* Dotted;
  int32_t Number;
  // Becomes the object's FHashAlgorithm in InitByOID.
  int32_t Hash;
  // True for signatures stored as r and s side by side; FillContextParams passes this on to the
  // context.
  bool Plain;
};
// OIDs are unique here but numbers are not: 52 to 59 each appear under two OIDs. A lookup by
// number therefore cannot tell which OID was meant.
const TECDSAOID kOIDs[] = {
    {"1.2.840.10045.4.1", 15, 0x7101, false},          {"1.2.840.10045.4.2", 16, 0x7FFF, false},
    {"1.2.840.10045.4.3.1", 17, 0x7107, false},        {"1.2.840.10045.4.3.2", 18, 0x7104, false},
    {"1.2.840.10045.4.3.3", 19, 0x7105, false},        {"1.2.840.10045.4.3.4", 20, 0x7106, false},
    {"1.2.840.10045.4.3", 22, 0x7FFF, false},          {"1.2.840.10045.2.1", 21, 0x7FFF, false},
    {"1.3.6.1.4.1.34850.2.2.3.7", 52, 0x710F, false},  {"1.3.6.1.4.1.34850.2.2.3.8", 53, 0x7112, false},
    {"1.3.6.1.4.1.34850.2.2.3.9", 54, 0x7110, false},  {"1.3.6.1.4.1.34850.2.2.3.10", 55, 0x7111, false},
    {"2.16.840.1.101.3.4.3.9", 52, 0x710F, false},     {"2.16.840.1.101.3.4.3.10", 53, 0x7112, false},
    {"2.16.840.1.101.3.4.3.11", 54, 0x7110, false},    {"2.16.840.1.101.3.4.3.12", 55, 0x7111, false},
    {"1.3.6.1.4.1.34850.2.2.4.11", 70, 0x7113, false}, {"1.3.6.1.4.1.34850.2.2.4.12", 71, 0x7114, false},
    {"1.3.6.1.4.1.34850.2.2.4.13", 72, 0x7115, false}, {"1.3.6.1.4.1.34850.2.2.4.14", 73, 0x7116, false},
    {"1.3.6.1.4.1.34850.2.2.4.15", 74, 0x7117, false}, {"1.3.6.1.4.1.34850.2.2.4.16", 75, 0x7118, false},
    {"1.3.6.1.4.1.34850.2.2.4.17", 76, 0x7119, false}, {"1.3.6.1.4.1.34850.2.2.4.18", 77, 0x711A, false},
    {"0.4.0.127.0.7.1.1.4.1.1", 27, 0x7101, true},     {"0.4.0.127.0.7.1.1.4.1.2", 28, 0x7107, true},
    {"0.4.0.127.0.7.1.1.4.1.3", 29, 0x7104, true},     {"0.4.0.127.0.7.1.1.4.1.4", 30, 0x7105, true},
    {"0.4.0.127.0.7.1.1.4.1.5", 31, 0x7106, true},     {"0.4.0.127.0.7.1.1.4.1.6", 32, 0x7109, true},
    {"0.4.0.127.0.7.1.1.4.1.8", 56, 0x710F, true},     {"0.4.0.127.0.7.1.1.4.1.9", 57, 0x7112, true},
    {"0.4.0.127.0.7.1.1.4.1.10", 58, 0x7110, true},    {"0.4.0.127.0.7.1.1.4.1.11", 59, 0x7111, true},
    {"1.3.6.1.4.1.34850.2.2.3.11", 56, 0x710F, true},  {"1.3.6.1.4.1.34850.2.2.3.12", 57, 0x7112, true},
    {"1.3.6.1.4.1.34850.2.2.3.13", 58, 0x7110, true},  {"1.3.6.1.4.1.34850.2.2.3.14", 59, 0x7111, true},
    {"1.3.6.1.4.1.34850.2.2.4.19", 78, 0x7113, true},  {"1.3.6.1.4.1.34850.2.2.4.20", 79, 0x7114, true},
    {"1.3.6.1.4.1.34850.2.2.4.21", 80, 0x7115, true},  {"1.3.6.1.4.1.34850.2.2.4.22", 81, 0x7116, true},
    {"1.3.6.1.4.1.34850.2.2.4.23", 82, 0x7117, true},  {"1.3.6.1.4.1.34850.2.2.4.24", 83, 0x7118, true},
    {"1.3.6.1.4.1.34850.2.2.4.25", 84, 0x7119, true},  {"1.3.6.1.4.1.34850.2.2.4.26", 85, 0x711A, true},
};

// Compares the encoded form of each entry with the whole of OID, so a prefix does not match. The
// result points into the static table and must not be freed; it is null for an unknown OID.
const TECDSAOID* FindOID(ByteSpan OID) {
  const ByteArray o = ToByteArray(OID);
  for (const TECDSAOID& e : kOIDs)
    if (o == StrToOID(e.Dotted)) return &e;
  return nullptr;
}

// Returns the first entry with this number, which is enough for the support test that uses it.
const TECDSAOID* FindNumber(int32_t Number) {
  for (const TECDSAOID& e : kOIDs)
    if (e.Number == Number) return &e;
  return nullptr;
}

}  // namespace

// ---- ECDSA --------------------------------------------------------------------------------------------

TElECDSAPublicKeyCrypto::TElECDSAPublicKeyCrypto(TElCustomCryptoProviderManager* Manager,
                                                 TElCustomCryptoProvider* Provider)
    : TElContextSigningCrypto(Manager, Provider) {}

// The only constructor that picks an algorithm itself, ecdsa-with-SHA1. The one taking a manager
// leaves the OID unset, so it must be followed by InitByOID, as CreateFromOIDInManager does.
TElECDSAPublicKeyCrypto::TElECDSAPublicKeyCrypto(TElCustomCryptoProvider* Provider)
    : TElContextSigningCrypto(nullptr, Provider) {
  InitByOID(StrToOID("1.2.840.10045.4.1"));
}

std::unique_ptr<TElECDSAPublicKeyCrypto> TElECDSAPublicKeyCrypto::CreateFromOID(ByteSpan OID,
                                                                               TElCustomCryptoProvider* Provider) {
  return CreateFromOIDInManager(OID, nullptr, Provider);
}

std::unique_ptr<TElECDSAPublicKeyCrypto> TElECDSAPublicKeyCrypto::CreateFromAlgorithm(
    int32_t Algorithm, TElCustomCryptoProvider* Provider) {
  return CreateFromAlgorithmInManager(Algorithm, nullptr, Provider);
}

std::unique_ptr<TElECDSAPublicKeyCrypto> TElECDSAPublicKeyCrypto::CreateFromOIDInManager(
    ByteSpan OID, TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider) {
  // Held by unique_ptr before InitByOID runs, so an unsupported OID does not leak the object.
  std::unique_ptr<TElECDSAPublicKeyCrypto> c(new TElECDSAPublicKeyCrypto(Manager, Provider));
  c->InitByOID(OID);
  return c;
}

std::unique_ptr<TElECDSAPublicKeyCrypto> TElECDSAPublicKeyCrypto::CreateFromAlgorithmInManager(
    int32_t Algorithm, TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider) {
  // The number is tried first as a key algorithm, then as a signature algorithm. If neither knows
  // it, the OID stays empty and InitByOID raises.
  ByteArray oid = GetOIDByPKAlgorithm(Algorithm);
  if (oid.empty()) oid = GetOIDBySigAlgorithm(Algorithm);
  // The ECDSA key id stands for ecdsa-with-Recommended.
  if (Algorithm == SB_ALGORITHM_PK_ECDSA) oid = StrToOID("1.2.840.10045.4.2");
  return CreateFromOIDInManager(oid, Manager, Provider);
}

std::unique_ptr<TElECDSAPublicKeyCrypto> TElECDSAPublicKeyCrypto::CreateInManager(
    TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider) {
  return CreateFromOIDInManager(StrToOID("1.2.840.10045.4.1"), Manager, Provider);
}

// The table is searched before any field is set, so a rejected OID leaves the previous algorithm
// and digest in place.
void TElECDSAPublicKeyCrypto::InitByOID(ByteSpan OID) {
  const TECDSAOID* e = FindOID(OID);
  if (!e) RaisePublicKeyCryptoError("Unsupported algorithm: " + OIDToStr(OID));
  FAlgorithmOID = ToByteArray(OID);
  FHashAlgorithm = e->Hash;
}

// Number 21 is in the table under the OID for EC public keys, which names a key type and not a
// signature scheme. It is refused here by number, while IsAlgorithmSupportedByOID accepts its OID.
bool TElECDSAPublicKeyCrypto::IsAlgorithmSupported(int32_t Algorithm) {
  return Algorithm != 21 && FindNumber(Algorithm) != nullptr;
}

bool TElECDSAPublicKeyCrypto::IsAlgorithmSupportedByOID(ByteSpan OID) { return FindOID(OID) != nullptr; }

void TElECDSAPublicKeyCrypto::SetKeyMaterial(TElPublicKeyMaterial* Material) {
  // The type test comes first, so a wrong or null key raises even while a context is open. With a
  // context open, a valid EC key is ignored without an error and the running operation keeps the
  // one it started with.
  if (!dynamic_cast<TElECKeyMaterial*>(Material)) RaisePublicKeyCryptoError("Bad key material");
  if (FContext) return;
  TElPublicKeyCrypto::SetKeyMaterial(Material);
}

void TElECDSAPublicKeyCrypto::FillContextParams(TElRelativeDistinguishedName& Params) {
  TElPublicKeyCrypto::FillContextParams(Params);
  const TECDSAOID* e = FindOID(FAlgorithmOID);
  auto* key = dynamic_cast<TElECKeyMaterial*>(FKeyMaterial);
  // Number 16, ecdsa-with-Recommended, names no digest, so the key chooses it. This happens when
  // the parameters are built because the key may be set long after the OID, and it overwrites any
  // digest set earlier.
  if (e && e->Number == 16 && key) FHashAlgorithm = key->GetRecommendedHashAlgorithm();
  Params.Add(SB_CTXPROP_ECDSA_PLAIN(), GetBufferFromBool(e && e->Plain));
  // An unknown digest is passed as an empty value and not left out, so the property is present
  // either way.
  Params.Add(SB_CTXPROP_HASH_ALGORITHM(),
             FHashAlgorithm == SB_ALGORITHM_UNKNOWN ? ByteArray() : GetOIDByAlgorithm(FHashAlgorithm));
}

// Signing needs the private half; a missing key fails the same test, because dynamic_cast of null
// yields null.
void TElECDSAPublicKeyCrypto::SignInit(bool Detached) {
  if (!dynamic_cast<TElECKeyMaterial*>(FKeyMaterial) || !FKeyMaterial->GetIsSecretKey())
    RaisePublicKeyCryptoError("Bad key material");
  OpenSigningContext(false, SB_ALGORITHM_PK_ECDSA, nullptr, 0, Detached);
}

// The first argument is ignored: the context is opened as detached whatever the caller passes.
void TElECDSAPublicKeyCrypto::VerifyInit(bool, const void* Signature, int32_t SignatureSize) {
  if (!dynamic_cast<TElECKeyMaterial*>(FKeyMaterial) || !FKeyMaterial->GetIsPublicKey())
    RaisePublicKeyCryptoError("Bad key material");
  OpenSigningContext(true, SB_ALGORITHM_PK_ECDSA, Signature, SignatureSize, true);
}

// Only a detached signature has an output to size. Encryption and the attached forms raise, and
// other operations return 0. The key type is checked even for those.
int32_t TElECDSAPublicKeyCrypto::EstimateOutputSize(const void*, int32_t, int32_t Operation) {
  if (Operation == pkoEncrypt || Operation == pkoDecrypt || Operation == pkoSign || Operation == pkoVerify)
    RaisePublicKeyCryptoError("Unsupported operation");
  auto* key = dynamic_cast<TElECKeyMaterial*>(FKeyMaterial);
  if (!key) RaisePublicKeyCryptoError("Invalid key material type");
  if (Operation != pkoSignDetached) return 0;
  if (!key->GetIsSecretKey()) RaisePublicKeyCryptoError("Bad key material");
  const ByteArray n = key->GetN();
  // Both r and s are below n, so each fits its length; the extra 16 bytes leave room for DER
  // headers and sign bytes. A 32-byte n gives 80, while the DER form needs at most 72. Without n,
  // a fixed 8192 is returned.
  return n.empty() ? 8192 : int32_t(2 * n.size() + 16);
}

// Takes over only the digest; the OID chosen at creation stays as it is.
void TElECDSAPublicKeyCrypto::LoadParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) {
  auto* id = dynamic_cast<TElECDSAAlgorithmIdentifier*>(AlgorithmIdentifier);
  if (!id) RaisePublicKeyCryptoError("Invalid algorithm identifier");
  SetHashAlgorithm(id->GetHashAlgorithm());
}

void TElECDSAPublicKeyCrypto::SaveParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) {
  auto* id = dynamic_cast<TElECDSAAlgorithmIdentifier*>(AlgorithmIdentifier);
  if (!id) RaisePublicKeyCryptoError("Invalid algorithm identifier");
  id->SetHashAlgorithm(GetHashAlgorithm());
}

// ---- ECDH ---------------------------------------------------------------------------------------------

TElECDHPublicKeyCrypto::TElECDHPublicKeyCrypto(TElCustomCryptoProvider* Provider)
    : TElPublicKeyCrypto(nullptr, Provider) {}

// The unnamed bool is not used; it only gives this overload its own signature.
TElECDHPublicKeyCrypto::TElECDHPublicKeyCrypto(TElCustomCryptoProviderManager* Manager,
                                               TElCustomCryptoProvider* Provider, bool)
    : TElPublicKeyCrypto(Manager, Provider) {}

std::unique_ptr<TElECDHPublicKeyCrypto> TElECDHPublicKeyCrypto::CreateInManager(
    TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider) {
  return std::unique_ptr<TElECDHPublicKeyCrypto>(new TElECDHPublicKeyCrypto(Manager, Provider, true));
}

// Unlike the ECDSA version, this does not test for an open context before passing the key on.
void TElECDHPublicKeyCrypto::SetKeyMaterial(TElPublicKeyMaterial* Material) {
  if (!dynamic_cast<TElECKeyMaterial*>(Material)) RaisePublicKeyCryptoError("Bad key material");
  TElPublicKeyCrypto::SetKeyMaterial(Material);
}

// The flag selects the direction; both directions use the same agreement routine and the same
// FResult.
void TElECDHPublicKeyCrypto::Open(bool Decrypting) { OpenAgreement(SB_ALGORITHM_PK_ECDH, Decrypting, FResult); }

void TElECDHPublicKeyCrypto::Finish(bool Decrypting) { FinishAgreement(Decrypting, FResult); }

void TElECDHPublicKeyCrypto::EncryptInit() { Open(false); }
void TElECDHPublicKeyCrypto::DecryptInit() { Open(true); }
void TElECDHPublicKeyCrypto::EncryptUpdate(const void* Buffer, int32_t Size) {
  RunContextStep(FContext, false, pksEncrypt, Buffer, Size, FResult);
}
void TElECDHPublicKeyCrypto::DecryptUpdate(const void* Buffer, int32_t Size) {
  RunContextStep(FContext, false, pksDecrypt, Buffer, Size, FResult);
}
void TElECDHPublicKeyCrypto::EncryptFinal() { Finish(false); }
void TElECDHPublicKeyCrypto::DecryptFinal() { Finish(true); }

int32_t TElECDHPublicKeyCrypto::EstimateOutputSize(const void*, int32_t, int32_t Operation) {
  if (Operation == pkoSign || Operation == pkoVerify) RaisePublicKeyCryptoError("Algorithm does not support signing");
  auto* key = dynamic_cast<TElECKeyMaterial*>(FKeyMaterial);
  if (!key) RaisePublicKeyCryptoError("Bad key material");
  // Field bits rounded up to bytes. Encryption is sized for an uncompressed point, one prefix byte
  // and two coordinates; other operations for one coordinate. A 256-bit field gives b = 32, so 65
  // or 32; a 521-bit field gives b = 66, so 133 or 66.
  const int32_t b = (key->GetFieldBits() + 7) / 8;
  return Operation == pkoEncrypt ? 2 * b + 1 : b;
}

// Checks only the identifier's type; nothing is read from it.
void TElECDHPublicKeyCrypto::LoadParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) {
  if (!dynamic_cast<TElECAlgorithmIdentifier*>(AlgorithmIdentifier))
    RaisePublicKeyCryptoError("Invalid algorithm identifier");
}

// Nothing is written to the identifier: this reuses the type check and raises in the same cases.
void TElECDHPublicKeyCrypto::SaveParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) {
  LoadParameters(AlgorithmIdentifier);
}

}  // namespace ovik
