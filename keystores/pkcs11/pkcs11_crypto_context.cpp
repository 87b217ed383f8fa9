/*
 * Prepares one cryptographic operation on a token and gives back what it took when it ends. The
 * constructor splits a signature algorithm into key algorithm and digest, applies the caller's
 * parameters, acquires the session and only then picks the mechanism, because that choice depends
 * on the parameters. The results, such as mechanism, key handle, IV and software digest, stay in
 * the context for the code that runs the operation. Release undoes the acquisitions for both the
 * destructor and a failed constructor. The provider options with their defaults and copying are
 * here too.
 */
#include "keystores/pkcs11/pkcs11_crypto_context.h"

#include <algorithm>
#include <cstdio>

#include "asn1/oid_tables.h"
#include "crypto/front/hash_function.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "keystores/pkcs11/algorithm_converter.h"
#include "keystores/pkcs11/module.h"
#include "keystores/pkcs11/pkcs11_crypto_provider.h"
#include "keystores/pkcs11/session_info.h"
#include "keystores/pkcs11/slot_info.h"
#include "names/rdn.h"

namespace ovik {

namespace {

// Being noreturn, it lets methods with a result, such as GetBlockSize, consist of this call alone.
[[noreturn]] void Fail(int32_t code, const std::string& message) {
  throw EElPKCS11CryptoProviderError(code, message);
}

std::string HexText(ByteSpan v) {
  std::string r;
  char b[3];
  for (uint8_t c : v) {
    // Two digits and the terminating zero fill the three-byte buffer exactly; 0x0A gives "0A".
    std::snprintf(b, sizeof b, "%02X", c);
    r += b;
  }
  return r;
}

bool Same(ByteSpan a, const ByteArray& b) { return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()); }

// One byte 1 is true; anything else, a malformed value included, is false.
bool BoolValue(ByteSpan v) { return v.size() == 1 && v[0] == 1; }

}  // namespace

// ---- options ----------------------------------------------------------------

void TElPKCS11CryptoProviderOptions::InitOwn() {
  FPublicKeyAlgorithmsEnabled = true;
  FSymmetricAlgorithmsEnabled = false;
  FHashAlgorithmsEnabled = false;
  FPublicKeyOperationsEnabled = false;
  FPreferHashAndSignMechanisms = false;
  FKeepPublicKeysInMemory = true;
  FSerializeModuleCalls = true;
  FAssumeAllSupported = false;
  FNormalizeCiphertextLength = true;
  FPerOperationPIN.clear();
  // The bytes 01 00 01 are the number 65537.
  FDefaultPublicExponent = {1, 0, 1};
  FUseGetFunctionList = false;
  FCreatePublicKeyObjects = true;
  FRetryObjectCreation = true;
}

void TElPKCS11CryptoProviderOptions::Init() {
  TElCustomCryptoProviderOptions::Init();
  InitOwn();
}

void TElPKCS11CryptoProviderOptions::Assign(const TElCustomCryptoProviderOptions& Source) {
  TElCustomCryptoProviderOptions::Assign(Source);
  auto* s = dynamic_cast<const TElPKCS11CryptoProviderOptions*>(&Source);
  // Options of another type have only the base part in common, which is copied by now.
  if (!s || s == this) return;
  FPublicKeyAlgorithmsEnabled = s->FPublicKeyAlgorithmsEnabled;
  FSymmetricAlgorithmsEnabled = s->FSymmetricAlgorithmsEnabled;
  FHashAlgorithmsEnabled = s->FHashAlgorithmsEnabled;
  FPublicKeyOperationsEnabled = s->FPublicKeyOperationsEnabled;
  FPreferHashAndSignMechanisms = s->FPreferHashAndSignMechanisms;
  FKeepPublicKeysInMemory = s->FKeepPublicKeysInMemory;
  FSerializeModuleCalls = s->FSerializeModuleCalls;
  FAssumeAllSupported = s->FAssumeAllSupported;
  FNormalizeCiphertextLength = s->FNormalizeCiphertextLength;
  FDefaultPublicExponent = s->FDefaultPublicExponent;
  FUseGetFunctionList = s->FUseGetFunctionList;
  FCreatePublicKeyObjects = s->FCreatePublicKeyObjects;
  FRetryObjectCreation = s->FRetryObjectCreation;
}

// ---- context ----------------------------------------------------------------

TElPKCS11CryptoContext::TElPKCS11CryptoContext(int32_t Algorithm, int32_t Mode, TElPKCS11CryptoKey* Key,
                                               int32_t Operation, TElPKCS11CryptoProvider* Provider,
                                               TElParams Params)
    : TElCustomCryptoContext(Provider),
      FOwner(Provider),
      FAlgorithm(GetPKAlgorithmBySigAlgorithm(Algorithm)),
      FCipherMode(Mode),
      FOperation(Operation),
      FKey(Key),
      FSessionHandle(Provider->GetSessionHandle()) {
  // A signature algorithm names its digest; parameters may still name another.
  int32_t hash = GetHashAlgorithmBySigAlgorithm(Algorithm);
  // Only a combined signature algorithm sets the digest. When a plain key algorithm is passed,
  // FAlgorithm equals Algorithm and the default digest stays.
  if (FAlgorithm != Algorithm && hash != 0x7FFF) FHashAlgorithm = hash;
  // Runs after the digest was derived, so that a parameter can override it, and before
  // ChooseMechanism, which reads the results.
  if (Params)
    for (int32_t i = 0; i < Params->GetCount(); ++i) SetContextProp(Params->GetOID(i), Params->GetValue(i));
  Provider->AcquireSession();
  // Set only once the session is held, so Release gives back exactly what was acquired.
  FSessionAcquired = true;
  try {
    GetSession();
    ChooseMechanism();
  } catch (...) {
    // No destructor runs for a half-built context: give back what it took.
    Release();
    throw;
  }
}

TElPKCS11CryptoContext::~TElPKCS11CryptoContext() { Release(); }

// Can run twice without harm, since each step clears its flag. The session is given back last
// because cancelling the operation and destroying the temporary key still need it. Each step
// swallows its own exceptions: one escaping a noexcept method would end the program, and a failed
// step must not keep the later ones from running.
void TElPKCS11CryptoContext::Release() noexcept {
  if (FActiveOperation >= 0) {
    try {
      FOwner->CancelOperation(FActiveSession, FActiveOperation);
    } catch (...) {
    }
    FActiveOperation = -1;
  }
  if (FTemporaryKeyObject) {
    try {
      TElPKCS11CallLock lock(FOwner);
      GetSession()->DestroyObjectByHandle(FOperationKeyHandle);
    } catch (...) {
      // The session may be gone already; its objects went with it.
    }
  }
  try {
    // FReleaseKey is set only when ChooseCipherMechanism swapped in a public counterpart; a key
    // passed in by the caller is left alone.
    if (FReleaseKey && FKey) {
      TElCustomCryptoKey* k = FKey;
      FOwner->ReleaseKey(k);
    }
  } catch (...) {
  }
  FTemporaryKeyObject = false;
  FReleaseKey = false;
  FDigest.reset();
  if (FSessionAcquired) {
    FSessionAcquired = false;
    try {
      FOwner->ReleaseSession();
    } catch (...) {
    }
  }
}

// Looks the session up by handle on each call and keeps no pointer, so a session closed in the
// meantime gives an error and not a dangling pointer.
TElPKCS11SessionInfo* TElPKCS11CryptoContext::GetSession() {
  if (!FOwner->GetModule()) Fail(88105, "PKCS#11 module not found");
  TElPKCS11SessionInfo* s = FOwner->GetModule()->FindSession(FSessionHandle);
  if (!s) Fail(88104, "PKCS#11 session not found");
  return s;
}

// The high byte of the algorithm number selects the class: 0x7012 & 0xFF00 is 0x7000, so class 1.
// In ChooseCipherMechanism, class 1 requires a key, class 2 encrypts with the public key, and
// class 4 is a hash that can take a key. Numbers outside these ranges give 0.
int32_t TElPKCS11CryptoContext::GetOperationClass() const noexcept {
  switch (FAlgorithm & 0xFF00) {
    case 0x7000: return 1;
    case 0x7400: return 2;
    case 0x7100: return 3;
    case 0x7300: return 4;
    default: return 0;
  }
}

void TElPKCS11CryptoContext::ChooseCipherMechanism() {
  TElPKCS11AlgorithmConverter& conv = GetPKCS11AlgorithmConverter();
  int32_t cls = GetOperationClass();
  int32_t row = -1;
  if (FOperation == SB_OPTYPE_HASH)
    row = conv.FindMechanism(static_cast<uint32_t>(FAlgorithm), 0, SB_OPTYPE_HASH, false);
  else
    row = conv.FindMechanism(static_cast<uint32_t>(FAlgorithm), FCipherMode, FOperation,
                             cls == 1 && (FCipherMode == 0 || FCipherMode == 2));
  if (row < 0) Fail(88081, "Unsupported algorithm (" + std::to_string(FAlgorithm) + ")");
  const TElPKCS11AlgorithmInfo& info = conv.GetAlgorithmInfo(row);
  FMechanismType = info.Mechanism;
  if (FOperation == SB_OPTYPE_HASH) {
    if (cls == 4 && FKey && FKey->IsGenericSecret()) FOperationKeyHandle = FKey->GetKeyHandle();
    return;
  }
  if (cls == 1) {
    if (!FKey) Fail(88070, "Invalid key material");
    // A generic secret has no cipher type the mechanism could use, so a typed key object is
    // created for this operation. The flag makes Release destroy it again.
    if (FKey->IsGenericSecret()) {
      FOperationKeyHandle = FKey->CreateTypedSecretKey(FAlgorithm, FCipherMode);
      FTemporaryKeyObject = true;
    } else {
      FOperationKeyHandle = FKey->GetKeyHandle();
    }
    if (info.Mode == 2) FIV = FKey->GetIV();
  } else if (cls == 2 && FOperation == SB_OPTYPE_ENCRYPT && FKey) {
    TElPKCS11CryptoKey* pub = nullptr;
    {
      TElPKCS11CallLock lock(FOwner);
      pub = FKey->GetPublicCounterpart();
    }
    // Encryption needs the public half, so a private key is exchanged for its counterpart, which
    // the context must then release. If there is none, the key given is used.
    if (pub && pub != FKey) {
      FKey = pub;
      FReleaseKey = true;
    }
    FOperationKeyHandle = FKey->GetKeyHandle();
  }
}

// Encryption, decryption and hashing go to the method above. For signatures it decides whether the
// token or this side computes the digest; where the input already is a hash there is nothing to
// decide.
void TElPKCS11CryptoContext::ChooseMechanism() {
  if (FOperation == SB_OPTYPE_ENCRYPT || FOperation == SB_OPTYPE_DECRYPT || FOperation == SB_OPTYPE_HASH)
    return ChooseCipherMechanism();
  bool sign = FOperation == SB_OPTYPE_SIGN || FOperation == SB_OPTYPE_SIGN_DETACHED;
  bool verify = FOperation == SB_OPTYPE_VERIFY || FOperation == SB_OPTYPE_VERIFY_DETACHED;
  if ((!sign && !verify) || FInputIsHash) return;
  // The token's hash-and-sign mechanism only where asked for or where the
  // plain one is missing; PSS always digests here so the salt stays ours.
  if (sign && !FPSS) {
    TElPKCS11SessionInfo* s = GetSession();
    TElPKCS11AlgorithmConverter& conv = GetPKCS11AlgorithmConverter();
    // A mechanism missing from the table, or a session without a slot, counts as not offered.
    auto listed = [&](int32_t row) {
      if (row < 0) return false;
      TElPKCS11SlotInfo* slot = s->GetSlot();
      return slot && slot->HasMechanism(conv.GetAlgorithmInfo(row).Mechanism);
    };
    int32_t plain = conv.FindMechanism(static_cast<uint32_t>(FAlgorithm), 0, SB_OPTYPE_SIGN_DETACHED, false);
    int32_t hashed = conv.FindSignatureMechanism(static_cast<uint32_t>(FAlgorithm), static_cast<uint32_t>(FHashAlgorithm));
    // If the token offers both mechanisms, the combined one is taken only when the options prefer
    // it. If it offers only the combined one, that is used regardless; if it offers only the plain
    // one or neither, the digest is made in software.
    if (listed(hashed) && (FOwner->GetPKCS11Options().GetPreferHashAndSignMechanisms() || !listed(plain))) {
      FChosenMechanism = conv.GetAlgorithmInfo(hashed).Mechanism;
      return;
    }
  }
  // Verification, PSS and the remaining signing cases end here.
  FDigest = std::make_unique<TElHashFunction>(FHashAlgorithm);
}

void TElPKCS11CryptoContext::DropSoftwareDigest() { FDigest.reset(); }

ByteArray TElPKCS11CryptoContext::GetHashOID() const {
  // An OID set explicitly takes precedence over the one derived from the digest algorithm.
  return FHashFuncOID.empty() ? GetOIDByHashAlgorithm(FHashAlgorithm) : FHashFuncOID;
}

int32_t TElPKCS11CryptoContext::GetAlgorithmClass() { return FOwner->GetAlgorithmClass(FAlgorithm); }
int32_t TElPKCS11CryptoContext::GetKeySize() { return FKey ? FKey->GetBits() : 0; }
void TElPKCS11CryptoContext::SetKeySize(int32_t) { Fail(88091, "Cannot modify read-only property"); }
int32_t TElPKCS11CryptoContext::GetBlockSize() { Fail(88066, "Unsupported feature"); }
void TElPKCS11CryptoContext::SetBlockSize(int32_t) { Fail(88066, "Unsupported feature"); }
int32_t TElPKCS11CryptoContext::GetDigestSize() { Fail(88066, "Unsupported feature"); }
void TElPKCS11CryptoContext::SetDigestSize(int32_t) { Fail(88066, "Unsupported feature"); }
void TElPKCS11CryptoContext::SetMode(int32_t) { Fail(0, "Cannot modify read-only property"); }
TElCustomCryptoContext* TElPKCS11CryptoContext::Clone(TElParams) { Fail(88093, "Cannot clone a context"); }
// Ignores the input length, as the result depends on the key: 2048 bits give 257. The extra byte
// also covers sizes that are not a multiple of 8, so 521 bits give 65 + 1 = 66.
int32_t TElPKCS11CryptoContext::EstimateOutputSize(int64_t) { return GetKeySize() / 8 + 1; }

// An unknown property returns the caller's default, not an error.
ByteArray TElPKCS11CryptoContext::GetContextProp(ByteSpan id, ByteSpan Default) {
  if (Same(id, MakePropID("use-algorithm-prefix"))) return GetBufferFromBool(FUseAlgorithmPrefix);
  if (Same(id, SB_CTXPROP_HASH_ALGORITHM())) return GetOIDByHashAlgorithm(FHashAlgorithm);
  if (Same(id, SB_CTXPROP_INPUT_IS_HASH())) return GetBufferFromBool(FInputIsHash);
  if (Same(id, SB_CTXPROP_HASH_FUNC_OID())) return FHashFuncOID;
  if (Same(id, SB_CTXPROP_ALGORITHM_SCHEME())) return BytesOf(FOAEP ? "oaep" : FPSS ? "pss" : "pkcs#1");
  if (Same(id, SB_CTXPROP_SALT_SIZE())) return GetBufferFromInteger(FSaltSize);
  if (Same(id, SB_CTXPROP_MGF_ALGORITHM())) return GetOIDByHashAlgorithm(FMGFHashAlgorithm);
  return ByteArray(Default.begin(), Default.end());
}

// Unknown properties are ignored, so the constructor can pass on parameters meant for others. An
// unknown scheme does throw, since the operation would otherwise run with the wrong padding.
void TElPKCS11CryptoContext::SetContextProp(ByteSpan id, ByteSpan v) {
  if (Same(id, MakePropID("use-algorithm-prefix"))) {
    FUseAlgorithmPrefix = BoolValue(v);
  } else if (Same(id, SB_CTXPROP_HASH_ALGORITHM())) {
    FHashAlgorithm = GetAlgorithmByOID(v, false);
  } else if (Same(id, SB_CTXPROP_INPUT_IS_HASH())) {
    FInputIsHash = BoolValue(v);
  } else if (Same(id, SB_CTXPROP_HASH_FUNC_OID())) {
    FHashFuncOID.assign(v.begin(), v.end());
  } else if (Same(id, SB_CTXPROP_ALGORITHM_SCHEME())) {
    std::string scheme = StringOf(v);
    // Each branch sets both flags, so OAEP and PSS are never on together.
    if (scheme == "pkcs#1") FOAEP = FPSS = false;
    else if (scheme == "oaep") FOAEP = true, FPSS = false;
    else if (scheme == "pss") FPSS = true, FOAEP = false;
    else Fail(88083, "Unsupported property value (" + HexText(v) + ")");
  } else if (Same(id, SB_CTXPROP_SALT_SIZE())) {
    FSaltSize = GetIntegerPropFromBuffer(v, -1);
  } else if (Same(id, SB_CTXPROP_MGF_ALGORITHM())) {
    FMGFHashAlgorithm = GetAlgorithmByOID(v, false);
  }
}

}  // namespace ovik
