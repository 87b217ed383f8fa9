/*
 * Runs RSA signing, verification, encryption and decryption by driving a context opened at a
 * crypto provider. An OID or algorithm code first fixes the scheme, and with it which operations
 * are allowed. An Init method then checks the key and that permission, and OpenContext packs the
 * settings into a parameter list, picks a provider and replaces any earlier context. Update calls
 * collect provider output in FResult; the signing and cipher Final calls write it out, while
 * VerifyFinal returns a verdict, and each of them releases the context. A setting changed while a
 * context is open is also sent to that context. DecryptKey stands apart and unwraps a symmetric
 * key without a context.
 */
#include "crypto/pubkey/rsa_public_key_crypto.h"

#include <algorithm>

#include "asn1/oid_tables.h"
#include "crypto/algid/algorithm_identifier.h"
#include "crypto/front/symmetric_crypto.h"
#include "crypto/provider/crypto_provider.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "crypto/pubkey/pk_context_steps.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "names/rdn.h"

namespace ovik {

namespace {

// The same order as TPKStep.
enum TRun : int { rnSign = pksSign, rnEncrypt = pksEncrypt, rnDecrypt = pksDecrypt, rnVerify = pksVerify };

// Identifiers by scheme: 0 PKCS#1 v1.5 (signing and encryption), 1 OAEP, 2 PSS.
struct TSchemeOID {
  const char* Dotted;
  // Has the same numbering as FCryptoType, so InitByOID copies it across unchanged.
  uint8_t Type;
};
// An identifier has to be listed here to be accepted by InitByOID and IsAlgorithmSupportedByOID.
// Type 3, which SetCryptoType knows, has no identifier and can't be reached through this table.
const TSchemeOID kSchemeOIDs[] = {
    {"1.2.840.113549.1.1.1", 0},          {"1.2.840.113549.1.1.2", 0},          {"1.2.840.113549.1.1.4", 0},
    {"1.2.840.113549.1.1.5", 0},          {"1.3.14.3.2.29", 0},                 {"1.2.840.113549.1.1.14", 0},
    {"1.2.840.113549.1.1.11", 0},         {"1.2.840.113549.1.1.12", 0},         {"1.2.840.113549.1.1.13", 0},
    {"2.16.840.1.101.3.4.3.13", 0},       {"2.16.840.1.101.3.4.3.14", 0},       {"2.16.840.1.101.3.4.3.15", 0},
    {"2.16.840.1.101.3.4.3.16", 0},       {"1.3.6.1.4.1.34850.2.2.3.3", 0},     {"1.3.6.1.4.1.34850.2.2.3.4", 0},
    {"1.3.6.1.4.1.34850.2.2.3.5", 0},     {"1.3.6.1.4.1.34850.2.2.3.6", 0},     {"1.3.6.1.4.1.34850.2.2.4.3", 0},
    {"1.3.6.1.4.1.34850.2.2.4.4", 0},     {"1.3.6.1.4.1.34850.2.2.4.5", 0},     {"1.3.6.1.4.1.34850.2.2.4.6", 0},
    {"1.3.6.1.4.1.34850.2.2.4.7", 0},     {"1.3.6.1.4.1.34850.2.2.4.8", 0},     {"1.3.6.1.4.1.34850.2.2.4.9", 0},
    {"1.3.6.1.4.1.34850.2.2.4.10", 0},    {"1.3.36.3.3.1.2", 0},                {"1.3.36.3.4.3.2.2", 0},
    {"1.2.840.113549.1.1.10", 2},         {"1.2.840.113549.1.1.7", 1},
};

// The scheme of an identifier; -1 when it names no RSA scheme.
int SchemeOfOID(ByteSpan OID) {
  // Each dotted string is encoded and compared as bytes, so OID must be the encoded form that
  // StrToOID gives, not dotted text.
  for (const TSchemeOID& s : kSchemeOIDs)
    if (ToByteArray(OID) == StrToOID(s.Dotted)) return s.Type;
  return -1;
}

// Signature and key algorithm codes accepted for signing and encryption.
bool IsPKCS1Code(int32_t Code) {
  // InitByAlgorithm relies on this to pick scheme 0. Codes 11 and 12 are left out because they
  // select PSS and OAEP there.
  return (Code >= 0 && Code <= 3) || (Code >= 7 && Code <= 10) || Code == 13 || Code == 33 ||
         (Code >= 48 && Code <= 51) || (Code >= 62 && Code <= 69);
}

// The value sent in place of a digest OID when the crypto type is 3. The static is built on the
// first call and shared by all later ones, so the returned reference stays valid.
const ByteArray& SslHash() {
  static const ByteArray v = MakePropID("ssl-hash");
  return v;
}

}  // namespace

// ---- construction ---------------------------------------------------------------------------

TElRSAPublicKeyCrypto::TElRSAPublicKeyCrypto(TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider)
    : TElPublicKeyCrypto(Manager, Provider) {}

// Starts as rsaEncryption, which is scheme 0 and allows both signing and encryption. The
// constructor that takes a manager chooses no algorithm, so the factories below follow it with
// InitByOID or InitByAlgorithm.
TElRSAPublicKeyCrypto::TElRSAPublicKeyCrypto(TElCustomCryptoProvider* Provider) : TElPublicKeyCrypto(nullptr, Provider) {
  InitByOID(StrToOID("1.2.840.113549.1.1.1"));
}

std::unique_ptr<TElRSAPublicKeyCrypto> TElRSAPublicKeyCrypto::CreateFromOID(ByteSpan OID,
                                                                           TElCustomCryptoProvider* Provider) {
  return CreateFromOIDInManager(OID, nullptr, Provider);
}

std::unique_ptr<TElRSAPublicKeyCrypto> TElRSAPublicKeyCrypto::CreateFromAlgorithm(int32_t Algorithm,
                                                                                 TElCustomCryptoProvider* Provider) {
  return CreateFromAlgorithmInManager(Algorithm, nullptr, Provider);
}

// The unique_ptr holds the object before InitByOID runs, so an unsupported OID raises an error
// without leaking it.
std::unique_ptr<TElRSAPublicKeyCrypto> TElRSAPublicKeyCrypto::CreateFromOIDInManager(
    ByteSpan OID, TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider) {
  std::unique_ptr<TElRSAPublicKeyCrypto> c(new TElRSAPublicKeyCrypto(Manager, Provider));
  c->InitByOID(OID);
  return c;
}

std::unique_ptr<TElRSAPublicKeyCrypto> TElRSAPublicKeyCrypto::CreateFromAlgorithmInManager(
    int32_t Algorithm, TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider) {
  std::unique_ptr<TElRSAPublicKeyCrypto> c(new TElRSAPublicKeyCrypto(Manager, Provider));
  c->InitByAlgorithm(Algorithm);
  return c;
}

std::unique_ptr<TElRSAPublicKeyCrypto> TElRSAPublicKeyCrypto::CreateInManager(TElCustomCryptoProviderManager* Manager,
                                                                             TElCustomCryptoProvider* Provider) {
  return CreateFromOIDInManager(StrToOID("1.2.840.113549.1.1.1"), Manager, Provider);
}

// Derives every setting from the table type. Type 0 allows both uses, type 1 (OAEP) only
// encryption and type 2 (PSS) only signing: for 1.2.840.113549.1.1.10 the scheme is 2, so signing
// is on and encryption off.
void TElRSAPublicKeyCrypto::InitByOID(ByteSpan OID) {
  FAlgorithmOID = ToByteArray(OID);
  int scheme = SchemeOfOID(OID);
  if (scheme < 0) RaisePublicKeyCryptoError("Unsupported algorithm: " + OIDToStr(OID));
  FCryptoType = uint8_t(scheme);
  FSupportsSigning = scheme != 1;
  FSupportsEncryption = scheme != 2;
  FHashAlgorithm = GetHashAlgorithmBySigAlgorithm(GetAlgorithmByOID(OID));
}

// Meant for a newly built object: an empty FAlgorithmOID at the end is the sign that no branch
// knew the code, and the branches for 11 and 12 switch on one permission without clearing the
// other.
void TElRSAPublicKeyCrypto::InitByAlgorithm(int32_t Algorithm) {
  // The key algorithm id stands for rsaEncryption.
  int32_t code = Algorithm == SB_ALGORITHM_PK_RSA ? 0 : Algorithm;
  if (IsPKCS1Code(code)) {
    FSupportsSigning = FSupportsEncryption = true;
    FCryptoType = 0;
    FAlgorithmOID = GetOIDByPKAlgorithm(code);
    // Key algorithms and signature algorithms have separate OID lookups, so a code that the first
    // doesn't know is tried in the second.
    if (FAlgorithmOID.empty()) FAlgorithmOID = GetOIDBySigAlgorithm(code);
  } else if (code == 11) {
    FSupportsSigning = true;
    FCryptoType = 2;
    FAlgorithmOID = StrToOID("1.2.840.113549.1.1.10");
  } else if (code == 12) {
    FSupportsEncryption = true;
    FCryptoType = 1;
    FAlgorithmOID = StrToOID("1.2.840.113549.1.1.7");
  }
  // The error shows the caller's Algorithm, not the code it was mapped to.
  if (FAlgorithmOID.empty()) RaisePublicKeyCryptoError("Unsupported algorithm: " + std::to_string(Algorithm));
  FHashAlgorithm = GetHashAlgorithmBySigAlgorithm(code);
}

// Narrower than InitByAlgorithm, which also takes codes 13 and 33; this answers false for those
// two.
bool TElRSAPublicKeyCrypto::IsAlgorithmSupported(int32_t Algorithm) {
  return Algorithm == SB_ALGORITHM_PK_RSA || (IsPKCS1Code(Algorithm) && Algorithm != 13 && Algorithm != 33) ||
         Algorithm == 11 || Algorithm == 12;
}

bool TElRSAPublicKeyCrypto::IsAlgorithmSupportedByOID(ByteSpan OID) { return SchemeOfOID(OID) >= 0; }

// ---- settings -----------------------------------------------------------------------------------

void TElRSAPublicKeyCrypto::SetContextProp(ByteSpan PropID, ByteSpan Value) {
  // Does nothing without an open context. The setters store their value in a field first, so it
  // isn't lost when no context exists yet.
  if (FContext) FContext->SetContextProp(PropID, Value);
}

// Type 3 has no scheme name and sends nothing; it is marked by the ssl-hash digest value instead.
void TElRSAPublicKeyCrypto::SendScheme() {
  switch (FCryptoType) {
    case 0: SetContextProp(SB_CTXPROP_ALGORITHM_SCHEME(), PKCS1SchemeName()); break;
    case 1: SetContextProp(SB_CTXPROP_ALGORITHM_SCHEME(), OAEPSchemeName()); break;
    case 2: SetContextProp(SB_CTXPROP_ALGORITHM_SCHEME(), PSSSchemeName()); break;
    default: break;
  }
}

// Changes the scheme and the permissions but leaves FAlgorithmOID as it was. Types 0 and 3 keep
// both permissions. For type 3 SendScheme adds nothing, so the digest value is all that an open
// context receives.
void TElRSAPublicKeyCrypto::SetCryptoType(uint8_t Type) {
  FCryptoType = Type;
  FSupportsEncryption = FSupportsSigning = true;
  if (Type == 2) FSupportsEncryption = false;
  if (Type == 1) FSupportsSigning = false;
  if (Type == 3) SetContextProp(SB_CTXPROP_HASH_ALGORITHM(), SslHash());
  SendScheme();
}

void TElRSAPublicKeyCrypto::SetHashAlgorithm(int32_t Algorithm) {
  // Comes first so that the scheme sent below is the last word the context gets. For type 3 the
  // context is given ssl-hash whatever Algorithm says.
  TElPublicKeyCrypto::SetHashAlgorithm(Algorithm);
  if (!FContext) return;
  // A provider may take a digest choice as a choice of PKCS#1 v1.5.
  if (FCryptoType == 3) SetContextProp(SB_CTXPROP_HASH_ALGORITHM(), SslHash());
  else SendScheme();
}

void TElRSAPublicKeyCrypto::SetUseAlgorithmPrefix(bool Value) {
  FUseAlgorithmPrefix = Value;
  SetContextProp(SB_CTXPROP_USE_ALGORITHM_PREFIX(), GetBufferFromBool(Value));
}

void TElRSAPublicKeyCrypto::SetHashFuncOID(ByteSpan OID) {
  FHashFuncOID = ToByteArray(OID);
  SetContextProp(SB_CTXPROP_HASH_FUNC_OID(), FHashFuncOID);
}

// Reading can change the object: with a context open, its value overwrites the field. That value
// outlives the context and goes into the parameters of the next PSS context if it isn't zero. The
// getters for the trailer field, MGF and label refresh their fields in the same way.
int32_t TElRSAPublicKeyCrypto::GetSaltSize() {
  if (FContext) FSaltSize = GetIntegerPropFromBuffer(FContext->GetContextProp(SB_CTXPROP_SALT_SIZE()), 0);
  return FSaltSize;
}

void TElRSAPublicKeyCrypto::SetSaltSize(int32_t Value) {
  FSaltSize = Value;
  SetContextProp(SB_CTXPROP_SALT_SIZE(), GetBufferFromInteger(Value));
}

int32_t TElRSAPublicKeyCrypto::GetTrailerField() {
  if (FContext) FTrailerField = GetIntegerPropFromBuffer(FContext->GetContextProp(SB_CTXPROP_TRAILER_FIELD()), 0);
  return FTrailerField;
}

void TElRSAPublicKeyCrypto::SetTrailerField(int32_t Value) {
  FTrailerField = Value;
  SetContextProp(SB_CTXPROP_TRAILER_FIELD(), GetBufferFromInteger(Value));
}

int32_t TElRSAPublicKeyCrypto::GetMGFAlgorithm() {
  if (FContext) FMGFAlgorithm = GetAlgorithmByOID(FContext->GetContextProp(SB_CTXPROP_MGF_ALGORITHM()), false);
  return FMGFAlgorithm;
}

// The field holds the numeric id while the context is given the OID; GetMGFAlgorithm converts
// back.
void TElRSAPublicKeyCrypto::SetMGFAlgorithm(int32_t Value) {
  FMGFAlgorithm = Value;
  SetContextProp(SB_CTXPROP_MGF_ALGORITHM(), GetOIDByAlgorithm(Value));
}

std::string TElRSAPublicKeyCrypto::GetStrLabel() {
  if (FContext) FStrLabel = StringOf(FContext->GetContextProp(SB_CTXPROP_STR_LABEL()));
  return FStrLabel;
}

void TElRSAPublicKeyCrypto::SetStrLabel(const std::string& Value) {
  FStrLabel = Value;
  SetContextProp(SB_CTXPROP_STR_LABEL(), BytesOf(Value));
}

void TElRSAPublicKeyCrypto::SetKeyMaterial(TElPublicKeyMaterial* Material) {
  // A null Material fails the cast too, so this can't be used to detach the current key.
  if (!dynamic_cast<TElRSAKeyMaterial*>(Material)) RaisePublicKeyCryptoError("Bad key material");
  TElPublicKeyCrypto::SetKeyMaterial(Material);
}

// Hands the stored settings to a context that is about to open. It has to agree with the setters,
// which send the same properties to one already open.
void TElRSAPublicKeyCrypto::FillContextParams(TElRelativeDistinguishedName& Params) {
  TElPublicKeyCrypto::FillContextParams(Params);
  Params.Add(SB_CTXPROP_USE_ALGORITHM_PREFIX(), GetBufferFromBool(FUseAlgorithmPrefix));
  Params.Add(SB_CTXPROP_HASH_FUNC_OID(), FHashFuncOID);
  if (FCryptoType == 3) {
    Params.Add(SB_CTXPROP_HASH_ALGORITHM(), SslHash());
    // Leaves before the digest and scheme entries, since the digest property already holds
    // ssl-hash and type 3 has no scheme name.
    return;
  }
  // An unknown digest is sent as an empty value rather than left out. This is the state in which
  // VerifyFinal later asks which digest was used.
  Params.Add(SB_CTXPROP_HASH_ALGORITHM(),
             FHashAlgorithm == SB_ALGORITHM_UNKNOWN ? ByteArray() : GetOIDByHashAlgorithm(FHashAlgorithm));
  switch (FCryptoType) {
    case 0: Params.Add(SB_CTXPROP_ALGORITHM_SCHEME(), PKCS1SchemeName()); break;
    case 1: Params.Add(SB_CTXPROP_ALGORITHM_SCHEME(), OAEPSchemeName()); break;
    case 2:
      Params.Add(SB_CTXPROP_ALGORITHM_SCHEME(), PSSSchemeName());
      // For these three PSS values zero stands for not set, and the entry is left out of the list.
      if (FSaltSize != 0) Params.Add(SB_CTXPROP_SALT_SIZE(), GetBufferFromInteger(FSaltSize));
      if (FTrailerField != 0) Params.Add(SB_CTXPROP_TRAILER_FIELD(), GetBufferFromInteger(FTrailerField));
      if (FMGFAlgorithm != 0) Params.Add(SB_CTXPROP_MGF_ALGORITHM(), GetOIDByAlgorithm(FMGFAlgorithm));
      break;
    default: break;
  }
}

// ---- the provider context -------------------------------------------------------------------------

template <class Open>
void TElRSAPublicKeyCrypto::OpenContext(int32_t Operation, Open&& Call) {
  // Drops output left from an earlier run, such as one that was never finished, so it can't be
  // mixed with the new result.
  FResult.clear();
  TElRelativeDistinguishedName params;
  FillContextParams(params);
  // The provider is chosen with the parameters in hand, so the choice can depend on scheme and
  // digest and not on RSA alone.
  TElCustomCryptoProvider* provider = GetSuitableCryptoProvider(Operation, SB_ALGORITHM_PK_RSA, &params);
  if (!provider) RaisePublicKeyCryptoError("Unsupported operation");
  // Waits until a provider is found, so an unsupported operation leaves the earlier context open,
  // though its collected output is already gone.
  ReleaseContext();
  // FKeyMaterial is used without a check here; each Init method must have tested it before
  // calling.
  FContext = Call(provider, FKeyMaterial->GetCryptoKey(), &params);
}

void TElRSAPublicKeyCrypto::SignInit(bool Detached) {
  if (!FSupportsSigning) RaisePublicKeyCryptoError("Unsupported operation");
  // The cast also rejects a missing key, because a null pointer casts to null, and it keeps the
  // second test from reading through one.
  if (!dynamic_cast<TElRSAKeyMaterial*>(FKeyMaterial) || !FKeyMaterial->GetIsSecretKey())
    RaisePublicKeyCryptoError("Bad key material");
  if (!Detached) RaisePublicKeyCryptoError("Only detached signatures are supported");
  OpenContext(pkoSignDetached, [](TElCustomCryptoProvider* p, TElCustomCryptoKey* k, TElParams l) {
    return p->SignInit(SB_ALGORITHM_PK_RSA, k, true, l);
  });
}

void TElRSAPublicKeyCrypto::EncryptInit() {
  // Asks only for an RSA key; unlike signing and decryption, it doesn't require the secret part.
  if (!dynamic_cast<TElRSAKeyMaterial*>(FKeyMaterial)) RaisePublicKeyCryptoError("Bad key material");
  if (!FSupportsEncryption) RaisePublicKeyCryptoError("Unsupported operation");
  OpenContext(pkoEncrypt, [](TElCustomCryptoProvider* p, TElCustomCryptoKey* k, TElParams l) {
    return p->EncryptInit(SB_ALGORITHM_PK_RSA, 0, k, l);
  });
}

void TElRSAPublicKeyCrypto::DecryptInit() {
  if (!FSupportsEncryption) RaisePublicKeyCryptoError("Unsupported operation");
  if (!dynamic_cast<TElRSAKeyMaterial*>(FKeyMaterial) || !FKeyMaterial->GetIsSecretKey())
    RaisePublicKeyCryptoError("Bad key material");
  OpenContext(pkoDecrypt, [](TElCustomCryptoProvider* p, TElCustomCryptoKey* k, TElParams l) {
    return p->DecryptInit(SB_ALGORITHM_PK_RSA, 0, k, l);
  });
}

// The signature is given at the start and the signed data follows through VerifyUpdate. The
// unnamed flag is ignored: the context is always opened for a detached signature.
void TElRSAPublicKeyCrypto::VerifyInit(bool, const void* Signature, int32_t SignatureSize) {
  if (!dynamic_cast<TElRSAKeyMaterial*>(FKeyMaterial) || !FKeyMaterial->GetIsPublicKey())
    RaisePublicKeyCryptoError("Bad key material");
  if (!FSupportsSigning) RaisePublicKeyCryptoError("Unsupported operation");
  OpenContext(pkoVerifyDetached, [&](TElCustomCryptoProvider* p, TElCustomCryptoKey* k, TElParams l) {
    return p->VerifyInit(SB_ALGORITHM_PK_RSA, k, Signature, SignatureSize, l);
  });
}

// One update or final call of the provider: a size query, then into the
// grown tail of FResult.
void TElRSAPublicKeyCrypto::Collect(bool Final, int Kind, const void* Buffer, int32_t Size) {
  // The cast works because TRun takes its values from TPKStep. Output is added to what FResult
  // already holds, so nothing reaches the caller before FinishStep.
  RunContextStep(FContext, Final, TPKStep(Kind), Buffer, Size, FResult);
}

void TElRSAPublicKeyCrypto::SignUpdate(const void* Buffer, int32_t Size) { Collect(false, rnSign, Buffer, Size); }
void TElRSAPublicKeyCrypto::EncryptUpdate(const void* Buffer, int32_t Size) {
  Collect(false, rnEncrypt, Buffer, Size);
}
void TElRSAPublicKeyCrypto::DecryptUpdate(const void* Buffer, int32_t Size) {
  Collect(false, rnDecrypt, Buffer, Size);
}
void TElRSAPublicKeyCrypto::VerifyUpdate(const void* Buffer, int32_t Size) { Collect(false, rnVerify, Buffer, Size); }

// Ends a run whether it succeeds or fails: the context is released and FResult emptied, so another
// Init call is needed before more data. Writing is inside the try block, so a failing output
// cleans up just as a failing provider does, and the error still reaches the caller.
void TElRSAPublicKeyCrypto::FinishStep(int Kind) {
  try {
    Collect(true, Kind, nullptr, 0);
    WriteToOutput(FResult.data(), int32_t(FResult.size()));
  } catch (...) {
    FResult.clear();
    ReleaseContext();
    throw;
  }
  FResult.clear();
  ReleaseContext();
}

void TElRSAPublicKeyCrypto::SignFinal() { FinishStep(rnSign); }
void TElRSAPublicKeyCrypto::EncryptFinal() { FinishStep(rnEncrypt); }
void TElRSAPublicKeyCrypto::DecryptFinal() { FinishStep(rnDecrypt); }

int32_t TElRSAPublicKeyCrypto::VerifyFinal() {
  if (!FContext) RaisePublicKeyCryptoError("Internal error");
  int32_t result;
  try {
    TElCustomCryptoProvider* p = FContext->GetCryptoProvider();
    int32_t n = 0;
    // The first call passes no buffer and only learns the size; its verdict is ignored. If it
    // reports 51 bytes, FResult grows by 51, and if the second call then sets n to 35, the tail is
    // cut to 35. A negative size counts as zero.
    p->VerifyFinal(FContext, nullptr, n);
    size_t old = FResult.size();
    FResult.resize(old + size_t(std::max(n, 0)));
    result = p->VerifyFinal(FContext, n > 0 ? FResult.data() + old : nullptr, n);
    FResult.resize(old + size_t(std::max(n, 0)));
    // Only 0 to 2 are passed on as verdicts; a provider answer such as 5 or -1 becomes a failure.
    if (result < 0 || result > 2) result = SB_VR_FAILURE;
    // After rsaEncryption the caller learns the digest the signature used.
    if (FHashAlgorithm == SB_ALGORITHM_UNKNOWN) FHashAlgorithm = GetHashAlgorithm();
  } catch (...) {
    ReleaseContext();
    throw;
  }
  // FResult isn't emptied here as it is in FinishStep; the next OpenContext does that.
  ReleaseContext();
  return result;
}

// Gives the modulus length in bytes as the output size for any operation that passes the checks,
// whatever Size is.
int32_t TElRSAPublicKeyCrypto::EstimateOutputSize(const void*, int32_t Size, int32_t Operation) {
  if ((Operation == pkoSign || Operation == pkoVerify) && (FCryptoType == 0 || FCryptoType == 2))
    RaisePublicKeyCryptoError("Only detached signatures are supported");
  if (!dynamic_cast<TElRSAKeyMaterial*>(FKeyMaterial)) RaisePublicKeyCryptoError("Bad key material");
  int32_t bits = FKeyMaterial->GetBits();
  // An upper bound only: a 2048-bit key admits 256 bytes here, while encryption padding leaves
  // room for less.
  if ((Operation == pkoEncrypt || Operation == pkoDecrypt) && Size > bits / 8)
    RaisePublicKeyCryptoError("Input is too long");
  // PKCS#1 v1.5 padding takes at least 11 bytes, so a 2048-bit key leaves 245 for the hash input.
  // Types 0 and 2 were already refused for pkoSign above.
  if (Operation == pkoSign && FInputIsHash && Size > bits / 8 - 11) RaisePublicKeyCryptoError("Input is too long");
  // Rounds up to whole bytes: 2048 bits give 256 and 1025 bits give 129.
  return (bits + 7) / 8;
}

// ---- algorithm identifiers and key unwrapping ----------------------------------------------------------

void TElRSAPublicKeyCrypto::LoadParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) {
  // The class of the identifier picks the branch, and FCryptoType is neither consulted nor
  // changed. The setters used here also update an open context.
  if (auto* pss = dynamic_cast<TElRSAPSSAlgorithmIdentifier*>(AlgorithmIdentifier)) {
    // MGF1 runs with the digest the parameters name, which may differ from
    // the message digest; one that no MGF1 id names cannot be honoured.
    const int32_t mgf = GetMGF1AlgorithmByHashAlgorithm(pss->MGFHashAlgorithm);
    // Tested before any setter runs, so a refused identifier leaves the settings as they were.
    if (pss->MGF != SB_CERT_MGF1_ID || mgf == SB_CERT_MGF1_ID) RaisePublicKeyCryptoError("Unsupported MGF algorithm");
    SetHashAlgorithm(pss->HashAlgorithm);
    SetSaltSize(pss->SaltSize);
    SetTrailerField(pss->TrailerField);
    // Stores the id bound to the mask digest, not plain MGF1, so that a mask digest unlike the
    // message digest is kept. SaveParameters splits it up again.
    SetMGFAlgorithm(mgf);
  } else if (auto* oaep = dynamic_cast<TElRSAOAEPAlgorithmIdentifier*>(AlgorithmIdentifier)) {
    SetHashAlgorithm(oaep->HashAlgorithm);
    SetStrLabel(oaep->StrLabel);
    SetMGFAlgorithm(oaep->MGF);
  } else if (auto* rsa = dynamic_cast<TElRSAAlgorithmIdentifier*>(AlgorithmIdentifier)) {
    SetHashAlgorithm(rsa->GetHashAlgorithm());
  } else {
    RaisePublicKeyCryptoError("Invalid algorithm identifier");
  }
}

// The reverse of LoadParameters. The salt, trailer, MGF and label getters ask an open context
// first, so the values it actually uses are what gets written.
void TElRSAPublicKeyCrypto::SaveParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) {
  if (auto* pss = dynamic_cast<TElRSAPSSAlgorithmIdentifier*>(AlgorithmIdentifier)) {
    pss->HashAlgorithm = GetHashAlgorithm();
    pss->SaltSize = GetSaltSize();
    pss->TrailerField = GetTrailerField();
    // Plain MGF1 masks with the message digest; the bound ids name their own.
    const int32_t mgf = GetMGFAlgorithm();
    // The seven ids after SB_CERT_MGF1_ID each bind MGF1 to one digest. SB_CERT_MGF1_ID + 3, for
    // example, is written as plain MGF1, with its digest going to MGFHashAlgorithm. Any id outside
    // that range is copied as it stands, and unless it is plain MGF1 the mask digest is left
    // untouched.
    pss->MGF = mgf > SB_CERT_MGF1_ID && mgf <= SB_CERT_MGF1_ID + 7 ? SB_CERT_MGF1_ID : mgf;
    if (mgf == SB_CERT_MGF1_ID) pss->MGFHashAlgorithm = pss->HashAlgorithm;
    else if (pss->MGF == SB_CERT_MGF1_ID) pss->MGFHashAlgorithm = GetHashAlgorithmByMGF1Algorithm(mgf);
  } else if (auto* oaep = dynamic_cast<TElRSAOAEPAlgorithmIdentifier*>(AlgorithmIdentifier)) {
    oaep->HashAlgorithm = GetHashAlgorithm();
    oaep->StrLabel = GetStrLabel();
    oaep->MGF = GetMGFAlgorithm();
  } else if (auto* rsa = dynamic_cast<TElRSAAlgorithmIdentifier*>(AlgorithmIdentifier)) {
    rsa->SetHashAlgorithm(GetHashAlgorithm());
  } else {
    RaisePublicKeyCryptoError("Invalid algorithm identifier");
  }
}

// Unwraps a symmetric key inside the provider and returns it as key material, so the key bytes
// don't pass through FResult or the output. The scheme comes from AlgorithmOID and
// AlgorithmParams, not from this object's own settings.
std::unique_ptr<TElSymmetricKeyMaterial> TElRSAPublicKeyCrypto::DecryptKey(const void* EncryptedKey, int32_t Size,
                                                                           ByteSpan AlgorithmOID,
                                                                           ByteSpan AlgorithmParams) {
  if (!FKeyMaterial) RaisePublicKeyCryptoError("Key not found");
  TElCustomCryptoProvider* provider = GetSuitableCryptoProvider(pkoDecryptKey, SB_ALGORITHM_PK_RSA, nullptr);
  TElCustomCryptoKey* key = FKeyMaterial->GetCryptoKey();
  TElCustomCryptoKey* result =
      provider->DecryptKey(EncryptedKey, Size, AlgorithmOID, AlgorithmParams, key,
                           GetOIDByAlgorithm(key ? key->GetAlgorithm() : SB_ALGORITHM_PK_RSA), {}, nullptr);
  if (!result) RaisePublicKeyCryptoError("Unsupported key material");
  // The new key may belong to a provider other than the one asked, and it must be released through
  // its owner.
  TElCustomCryptoProvider* owner = result->GetCryptoProvider() ? result->GetCryptoProvider() : provider;
  int32_t cls = provider->GetAlgorithmClass(result->GetAlgorithm());
  // Only block and stream cipher keys fit the return type. The result is a raw pointer at this
  // point, so it has to be released before the error is raised.
  if (cls != SB_ALGCLASS_BLOCK && cls != SB_ALGCLASS_STREAM) {
    owner->ReleaseKey(result);
    RaisePublicKeyCryptoError("Unsupported key material");
  }
  return TElSymmetricKeyMaterial::CreateFromKey(result, owner);
}

}  // namespace ovik
