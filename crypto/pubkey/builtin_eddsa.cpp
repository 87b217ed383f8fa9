/*
 * Implements the EdDSA key object and its sign and verify operation, and registers both with the
 * built-in provider. The key holds raw octets whose length picks the curve, 32 for Ed25519 and 57
 * for Ed448, and the operation reads them through key properties. An operation runs Init, Update,
 * Final: Init checks key, OID and flags together, Update either buffers the message or feeds a
 * prehash, and Final picks the pure, ctx or ph primitive. Changes to key octets or to the strict
 * flag drop the remembered validity verdict.
 */
#include "crypto/pubkey/builtin_eddsa.h"

#include <cstring>

#include "asn1/oid_tables.h"
#include "crypto/front/builtin_provider.h"
#include "crypto/provider/crypto_provider.h"
#include "crypto/provider/provider_errors.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "crypto/pubkey/eddsa.h"
#include "crypto/local_helpers.h"

namespace ovik {

namespace {

using crypto_local::Err;

using crypto_local::Is;

// The size rule of the key exports: 0 asks, too small raises.
void PutKey(ByteSpan Value, void* Buffer, int32_t& Size) {
  // With a 32-octet key, Size 0 comes back as 32 with nothing copied, Size 16 raises, and Size 64
  // copies 32 octets and comes back as 32. A null Buffer with a nonzero Size raises as well.
  if (Size == 0) {
    Size = int32_t(Value.size());
    return;
  }
  if (Size < int32_t(Value.size()) || !Buffer) throw EElCryptoKeyError(88080, "Buffer too small");
  if (!Value.empty()) std::memcpy(Buffer, Value.data(), Value.size());
  Size = int32_t(Value.size());
}

// The order carries meaning: even indexes are Ed25519, odd ones Ed448, and indexes 2 and 3 are the
// ph variants. The constructor, GetPrehashAlgorithm and CheckParameters test these indexes, so
// reordering the list changes what they accept.
const char* const kEdOIDs[] = {"1.3.101.112", "1.3.101.113", "1.3.101.114", "1.3.101.115"};

int EdOIDIndex(ByteSpan OID) {
  for (int i = 0; i < 4; ++i)
    if (ToByteArray(OID) == StrToOID(kEdOIDs[i])) return i;
  return -1;
}

}  // namespace

// ---- key ----------------------------------------------------------------------------------------------

TElBuiltInEdDSACryptoKey::TElBuiltInEdDSACryptoKey(TElCustomCryptoProvider* Provider) : TElBuiltInCryptoKey(Provider) {
  Reset();
}

int32_t TElBuiltInEdDSACryptoKey::GetAlgorithm() { return SB_ALGORITHM_PK_EDDSA; }

// The strict flag outlives a reset; the key octets and the validity verdict do not.
void TElBuiltInEdDSACryptoKey::Reset() {
  TElBuiltInCryptoKey::Reset();
  FPublicKey.clear();
  FSecretKey.clear();
  FValidity.Forget();
}

bool TElBuiltInEdDSACryptoKey::GetIsValid() {
  return FValidity.Get([&] { return CheckValidity(); });
}

// An absent half is acceptable, so an empty key passes; two present halves must have equal length.
// In strict mode the public half is derived again from the secret one and compared, which catches
// a pair of the right sizes that does not belong together.
bool TElBuiltInEdDSACryptoKey::CheckValidity() const {
  const size_t p = FPublicKey.size(), s = FSecretKey.size();
  bool ok = (p == 0 || p == 32 || p == 57) && (s == 0 || s == 32 || s == 57) && (p == 0 || s == 0 || p == s);
  if (ok && FStrict && p && s) {
    ByteArray secret(FSecretKey.begin(), FSecretKey.end()), derived(p);
    if (p == 32) Ed25519DerivePublicKey(secret, derived);
    else Ed448DerivePublicKey(secret, derived);
    // The derive functions take a ByteArray, so the secret was copied out of FSecretKey and the
    // copy has to be wiped here.
    SecureZero(secret.data(), secret.size());
    ok = derived == FPublicKey;
  }
  return ok;
}

// Parameters go through SetKeyProp before the octets are cleared, so the strict flag given there
// stays while key octets given there are dropped.
void TElBuiltInEdDSACryptoKey::Generate(int32_t Bits, TElParams Params, const TSBKeyGenerationCallback&) {
  if (Params)
    for (int32_t i = 0; i < Params->GetCount(); ++i) SetKeyProp(Params->GetOID(i), Params->GetValue(i));
  FPublicKey.clear();
  FSecretKey.clear();
  FValidity.Forget();
  // Sizes count encoded octets: 256 bits is 32 octets and 456 bits is 57, the same figures GetBits
  // reports. Another size, 448 for instance, raises, and by then the previous key is already gone.
  const size_t len = Bits == 256 ? 32 : Bits == 456 ? 57 : 0;
  if (!len) Err(88095, "Key generation failed");
  ByteArray pub(len), sec(len);
  if (len == 32) Ed25519Generate(pub, sec);
  else Ed448Generate(pub, sec);
  FPublicKey = std::move(pub);
  FSecretKey.assign(sec.begin(), sec.end());
  SecureZero(sec.data(), sec.size());
}

void TElBuiltInEdDSACryptoKey::ImportPublic(const void* Buffer, int32_t Size, TElParams) {
  const auto* p = static_cast<const uint8_t*>(Buffer);
  // A null Buffer or a Size of zero or less leaves an empty key. The length is not judged here: 40
  // octets are stored, and GetIsPublic and GetIsValid then return false.
  FPublicKey.assign(p, p + (p && Size > 0 ? Size : 0));
  FValidity.Forget();
}

void TElBuiltInEdDSACryptoKey::ImportSecret(const void* Buffer, int32_t Size, TElParams) {
  const auto* p = static_cast<const uint8_t*>(Buffer);
  FSecretKey.assign(p, p + (p && Size > 0 ? Size : 0));
  FValidity.Forget();
}

void TElBuiltInEdDSACryptoKey::ExportPublic(void* Buffer, int32_t& Size, TElParams) { PutKey(FPublicKey, Buffer, Size); }

void TElBuiltInEdDSACryptoKey::ExportSecret(void* Buffer, int32_t& Size, TElParams) {
  PutKey(ByteSpan(FSecretKey.data(), FSecretKey.size()), Buffer, Size);
}

// The caller owns the returned object. The unique_ptr covers the copies, which may throw, until
// release hands the pointer over.
TElCustomCryptoKey* TElBuiltInEdDSACryptoKey::Clone(TElParams) {
  auto r = std::make_unique<TElBuiltInEdDSACryptoKey>(GetCryptoProvider());
  r->FPublicKey = FPublicKey;
  r->FSecretKey = FSecretKey;
  r->FStrict = FStrict;
  r->FValidity = FValidity;
  return r.release();
}

// Copies the whole key first and then erases the secret half, which also drops the verdict copied
// with it.
TElCustomCryptoKey* TElBuiltInEdDSACryptoKey::ClonePublic(TElParams Params) {
  TElCustomCryptoKey* r = Clone(Params);
  r->ClearSecret();
  return r;
}

void TElBuiltInEdDSACryptoKey::ClearPublic() {
  FPublicKey.clear();
  FValidity.Forget();
}

void TElBuiltInEdDSACryptoKey::ClearSecret() {
  FSecretKey.clear();
  FValidity.Forget();
}

// An absent half yields Default. The operation class passes an empty default, so it sees a missing
// key as length 0.
ByteArray TElBuiltInEdDSACryptoKey::GetKeyProp(ByteSpan PropID, ByteSpan Default) {
  if (Is(PropID, SB_KEYPROP_EDDSA_PUBKEY())) return FPublicKey.empty() ? ToByteArray(Default) : FPublicKey;
  if (Is(PropID, SB_KEYPROP_EDDSA_SECKEY()))
    return FSecretKey.empty() ? ToByteArray(Default) : ByteArray(FSecretKey.begin(), FSecretKey.end());
  if (Is(PropID, SB_KEYPROP_EDDSA_STRICT())) return GetBufferFromBool(FStrict);
  return TElBuiltInCryptoKey::GetKeyProp(PropID, Default);
}

void TElBuiltInEdDSACryptoKey::SetKeyProp(ByteSpan PropID, ByteSpan Value) {
  // Forgetting comes first, so it holds for whichever branch below runs. The strict flag turns on
  // for a single octet of value 1; another value or length turns it off.
  FValidity.Forget();
  if (Is(PropID, SB_KEYPROP_EDDSA_PUBKEY())) FPublicKey = ToByteArray(Value);
  else if (Is(PropID, SB_KEYPROP_EDDSA_SECKEY())) FSecretKey.assign(Value.begin(), Value.end());
  else if (Is(PropID, SB_KEYPROP_EDDSA_STRICT())) FStrict = Value.size() == 1 && Value[0] == 1;
  else TElBuiltInCryptoKey::SetKeyProp(PropID, Value);
}

bool TElBuiltInEdDSACryptoKey::Matches(TElCustomCryptoKey* Key, TElParams) {
  return Key && Key->GetAlgorithm() == GetAlgorithm() && Key->GetKeyProp(SB_KEYPROP_EDDSA_PUBKEY(), {}) == FPublicKey;
}

// The public halves are compared first through Matches, then the secret ones.
bool TElBuiltInEdDSACryptoKey::Equals(TElCustomCryptoKey* Key, bool, TElParams Params) {
  if (!Matches(Key, Params)) return false;
  ByteArray s = Key->GetKeyProp(SB_KEYPROP_EDDSA_SECKEY(), {});
  // The length test guards the comparison, which reads s.size() octets from both buffers. The
  // constant-time compare keeps the position of a mismatch out of the timing.
  const bool same = s.size() == FSecretKey.size() && ConstantTimeEqual(s.data(), FSecretKey.data(), s.size());
  SecureZero(s.data(), s.size());
  return same;
}

// ---- operations ---------------------------------------------------------------------------------------

TElBuiltInEdDSAPublicKeyCrypto::TElBuiltInEdDSAPublicKeyCrypto(ByteSpan OID) {
  // Reset clears FOID and FPrehash, so it has to run before they are set.
  Reset();
  FOID = ToByteArray(OID);
  const int i = EdOIDIndex(OID);
  if (i < 0) Err(88081, "Unsupported algorithm (" + OIDToStr(OID) + ")");
  FPrehash = i >= 2;
}

TElBuiltInEdDSAPublicKeyCrypto::TElBuiltInEdDSAPublicKeyCrypto(int32_t Algorithm) {
  Reset();
  if (!IsAlgorithmSupported(Algorithm)) Err(88081, "Unsupported algorithm (" + std::to_string(Algorithm) + ")");
}

TElBuiltInEdDSAPublicKeyCrypto::~TElBuiltInEdDSAPublicKeyCrypto() = default;

bool TElBuiltInEdDSAPublicKeyCrypto::IsAlgorithmSupportedByOID(ByteSpan OID) { return EdOIDIndex(OID) >= 0; }

// Checks the algorithm alone; whether the key has a usable length is settled by CheckParameters at
// Init.
void TElBuiltInEdDSAPublicKeyCrypto::SetKeyMaterial(TElCustomCryptoKey* Key) {
  if (!Key || Key->GetAlgorithm() != SB_ALGORITHM_PK_EDDSA) Err(88070, "Bad key material");
  FKeyMaterial = Key;
}

void TElBuiltInEdDSAPublicKeyCrypto::Reset() {
  TElBuiltInPublicKeyCrypto::Reset();
  FMessage.clear();
  FOID.clear();
  FInputIsHash = false;
  FPrehash = false;
  FPrehashFunction.reset();
}

// A ph OID decides by itself. Otherwise the public key length does: 32 gives SHA-512, 57 gives
// SHAKE256, and other lengths give the unknown algorithm.
int32_t TElBuiltInEdDSAPublicKeyCrypto::GetPrehashAlgorithm() {
  const int i = EdOIDIndex(FOID);
  if (i == 2) return SB_ALGORITHM_DGST_SHA512;
  if (i == 3) return SB_ALGORITHM_DGST_SHAKE256;
  const size_t n = KeyProp(SB_KEYPROP_EDDSA_PUBKEY()).size();
  return n == 32 ? SB_ALGORITHM_DGST_SHA512 : n == 57 ? SB_ALGORITHM_DGST_SHAKE256 : SB_ALGORITHM_UNKNOWN;
}

void TElBuiltInEdDSAPublicKeyCrypto::CheckParameters() {
  const size_t n = KeyProp(SB_KEYPROP_EDDSA_PUBKEY()).size();
  const int i = EdOIDIndex(FOID);
  // Without an OID the key's own length is taken as wanted, leaving the 32-or-57 test to decide.
  // With one, a 57-octet key under index 0 fails because 32 is wanted.
  const size_t want = i < 0 ? n : (i == 0 || i == 2) ? 32 : 57;
  if (n != want || (n != 32 && n != 57)) Err(88070, "Bad key material");
  bool bad = false;
  // Without an OID, a ready hash is accepted in ph mode alone. The pure OIDs refuse both flags,
  // and the ph OIDs need FPrehash still set, so clearing it through SetPrehash after construction
  // raises here.
  if (i < 0) bad = FInputIsHash && !FPrehash;
  else if (i == 0 || i == 1) bad = FInputIsHash || FPrehash;
  else bad = !FPrehash;
  if (bad || FContext.size() > 255) Err(88077, "Invalid property value");
}

void TElBuiltInEdDSAPublicKeyCrypto::StartPrehash() {
  FMessage.clear();
  FPrehashFunction.reset();
  // Must precede the digest creation: it guarantees a key length for which GetPrehashAlgorithm
  // knows a hash.
  CheckParameters();
  // When the input is already a hash no digest object is made, and SignUpdate collects the hash
  // octets in FMessage.
  if (FPrehash && !FInputIsHash)
    FPrehashFunction = std::make_unique<TElBuiltInHashFunction>(GetPrehashAlgorithm(), FAccelerationMode);
}

void TElBuiltInEdDSAPublicKeyCrypto::SignInit(bool) {
  if (!FKeyMaterial || !FKeyMaterial->GetIsPublic() || !FKeyMaterial->GetIsSecret()) Err(88070, "Bad key material");
  StartPrehash();
}

void TElBuiltInEdDSAPublicKeyCrypto::VerifyInit(bool, const void* Signature, int32_t SigSize) {
  if (!FKeyMaterial || !FKeyMaterial->GetIsPublic()) Err(88070, "Bad key material");
  const auto* s = static_cast<const uint8_t*>(Signature);
  // A missing signature is stored as empty and is reported by VerifyFinal as invalid, not raised
  // here.
  FSignature.assign(s, s + (s && SigSize > 0 ? SigSize : 0));
  StartPrehash();
}

void TElBuiltInEdDSAPublicKeyCrypto::SignUpdate(const void* Buffer, int32_t Size) {
  if (Size <= 0 || !Buffer) return;
  if (FPrehashFunction) {
    FPrehashFunction->Update(Buffer, Size);
  } else {
    // Pure EdDSA signing hashes the message twice, so the whole message is kept in memory until
    // Final.
    const auto* p = static_cast<const uint8_t*>(Buffer);
    FMessage.insert(FMessage.end(), p, p + Size);
  }
}

void TElBuiltInEdDSAPublicKeyCrypto::VerifyUpdate(const void* Buffer, int32_t Size) { SignUpdate(Buffer, Size); }

ByteArray TElBuiltInEdDSAPublicKeyCrypto::TakeInput() {
  if (FPrehashFunction) {
    ByteArray ph = FPrehashFunction->Finish();
    FPrehashFunction.reset();
    return ph;
  }
  return FMessage;
}

void TElBuiltInEdDSAPublicKeyCrypto::SignFinal(void* Buffer, int32_t& Size) {
  // The signature is made once. A call with a null Buffer signs and reports 64 or 114 in Size; the
  // next call skips this block and copies the stored result.
  if (!FFinished) {
    ByteArray p = KeyProp(SB_KEYPROP_EDDSA_PUBKEY()), s = KeyProp(SB_KEYPROP_EDDSA_SECKEY());
    // The destructor wipes the secret copy on the normal path and when a later step raises.
    struct Wipe {
      ByteArray& v;
      ~Wipe() { SecureZero(v.data(), v.size()); }
    } wipe{s};
    if (p.size() != s.size() || (p.size() != 32 && p.size() != 57)) Err(88070, "Bad key material");
    ByteArray m = TakeInput(), sig(p.size() == 32 ? 64 : 114);
    if (FPrehash) {
      if (p.size() == 32) Ed25519PhSign(m, 0, m.size(), true, FContext, p, s, sig);
      else Ed448PhSign(m, 0, m.size(), true, FContext, p, s, sig);
    } else if (p.size() == 32) {
      // An empty context selects plain Ed25519, a different scheme from Ed25519ctx. Ed448 has the
      // context built into its one pure form, so it needs no such split.
      if (FContext.empty()) Ed25519Sign(m, 0, m.size(), p, s, sig);
      else Ed25519CtxSign(m, 0, m.size(), FContext, p, s, sig);
    } else {
      Ed448Sign(m, 0, m.size(), FContext, p, s, sig);
    }
    if (sig.empty()) Err(0, "Signing failed");
    WriteToOutput(sig.data(), int32_t(sig.size()));
    FFinished = true;
  }
  DeliverSignature(Buffer, Size);
}

int32_t TElBuiltInEdDSAPublicKeyCrypto::VerifyFinal() {
  if (!FKeyMaterial || !FKeyMaterial->GetIsPublic()) Err(88070, "Bad key material");
  ByteArray p = KeyProp(SB_KEYPROP_EDDSA_PUBKEY());
  if (p.size() != 32 && p.size() != 57) Err(88070, "Bad key material");
  ByteArray m = TakeInput();
  // A wrong signature length is a failed verification, while a bad key raises. An Ed448 signature
  // is 114 octets, two halves of 57.
  if (FSignature.size() != (p.size() == 32 ? 64u : 114u)) return SB_VR_INVALID_SIGNATURE;
  bool ok;
  if (FPrehash) {
    ok = p.size() == 32 ? Ed25519PhVerify(m, 0, m.size(), true, FContext, p, FSignature)
                        : Ed448PhVerify(m, 0, m.size(), true, FContext, p, FSignature);
  } else if (p.size() == 32) {
    ok = FContext.empty() ? Ed25519Verify(m, 0, m.size(), p, FSignature)
                          : Ed25519CtxVerify(m, 0, m.size(), FContext, p, FSignature);
  } else {
    ok = Ed448Verify(m, 0, m.size(), FContext, p, FSignature);
  }
  return ok ? SB_VR_SUCCESS : SB_VR_INVALID_SIGNATURE;
}

int32_t TElBuiltInEdDSAPublicKeyCrypto::EstimateOutputSize(const void*, int64_t, int32_t Operation) {
  if (Operation == 0 || Operation == 1) Err(88067, "Unsupported operation");
  if (Operation == 4) return 0;
  if (Operation == 2 && (!FKeyMaterial || !FKeyMaterial->GetIsSecret())) Err(88070, "Bad key material");
  // The size follows the secret half, so a public key alone raises even for operations other than
  // 2.
  const size_t n = KeyProp(SB_KEYPROP_EDDSA_SECKEY()).size();
  if (n == 32) return 64;
  if (n == 57) return 114;
  Err(88070, "Bad key material");
}

void RegisterBuiltInEdDSA() {
  RegisterBuiltInKeyClass(SB_ALGORITHM_PK_EDDSA,
                          [](TElCustomCryptoProvider* Provider) { return new TElBuiltInEdDSACryptoKey(Provider); });
  RegisterBuiltInPublicKeyCrypto(SB_ALGORITHM_PK_EDDSA,
                                 [] { return std::make_unique<TElBuiltInEdDSAPublicKeyCrypto>(); });
}

}  // namespace ovik
