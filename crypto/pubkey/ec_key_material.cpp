/*
 * Presents an elliptic curve key held by a crypto provider as key material: curve, point, secret
 * and hash settings are byte properties of FKey, reached through GetProp and SetProp. Without
 * FKey, reads come back empty and writes are dropped, while generating, importing and exporting
 * raise an error. Loading strips PEM first, then for secrets opens an encrypted container, then
 * hands DER to the key, so the passphrase has to be set beforehand. LoadParameters and
 * SaveParameters carry the domain parameters between the key and an algorithm identifier; whether
 * the curve is implicit or specified is remembered in this object, not in the key.
 */
#include "crypto/pubkey/ec_key_material.h"

#include <algorithm>

#include "asn1/oid_tables.h"
#include "crypto/algid/algorithm_identifier.h"
#include "crypto/keyfile/keyfile_errors.h"
#include "crypto/keyfile/pem.h"
#include "crypto/provider/crypto_provider.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "crypto/pubkey/ec_domain.h"
#include "crypto/pubkey/ec_engine.h"
#include "crypto/pubkey/ecdsa.h"

namespace ovik {

TElECKeyMaterial::TElECKeyMaterial(TElCustomCryptoProvider* Provider) : TElPublicKeyMaterial(Provider) {
  CreateOwnKey();
}

TElECKeyMaterial::TElECKeyMaterial(TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider)
    : TElPublicKeyMaterial(Manager, Provider) {
  CreateOwnKey();
}

// Runs from both constructors after the base has settled FProvider. With no provider FKey is not
// created here, which is why the methods below test it before use.
void TElECKeyMaterial::CreateOwnKey() {
  if (FProvider) FKey = FProvider->CreateKey(SB_ALGORITHM_PK_EC, 0, nullptr);
}

std::unique_ptr<TElECKeyMaterial> TElECKeyMaterial::CreateInManager(TElCustomCryptoProviderManager* Manager,
                                                                    TElCustomCryptoProvider* Provider) {
  return std::make_unique<TElECKeyMaterial>(Manager, Provider);
}

// An explicit Provider wins over the one the key reports. The constructor may already have created
// an empty key of its own, and ReplaceCryptoKey then puts Key in its place.
std::unique_ptr<TElECKeyMaterial> TElECKeyMaterial::CreateFromCryptoKey(TElCustomCryptoKey* Key,
                                                                        TElCustomCryptoProvider* Provider) {
  auto m = std::make_unique<TElECKeyMaterial>(Provider ? Provider : (Key ? Key->GetCryptoProvider() : nullptr));
  m->ReplaceCryptoKey(Key);
  return m;
}

// ---- key properties ----------------------------------------------------------------------------------

ByteArray TElECKeyMaterial::GetProp(ByteSpan PropID) { return FKey ? FKey->GetKeyProp(PropID, {}) : ByteArray(); }

// While FBusy is set the write is silently dropped, so a caller that must know whether a value
// took effect has to read it back. The setters built on this one inherit that behaviour.
void TElECKeyMaterial::SetProp(ByteSpan PropID, ByteSpan Value) {
  if (!FBusy && FKey) FKey->SetKeyProp(PropID, Value);
}

// Integers are stored as byte buffers too. Zero is passed as the default, so an absent property
// and a stored zero look alike to the caller.
int32_t TElECKeyMaterial::GetInt(ByteSpan PropID) { return GetIntegerPropFromBuffer(GetProp(PropID), 0); }
void TElECKeyMaterial::SetInt(ByteSpan PropID, int32_t Value) { SetProp(PropID, GetBufferFromInteger(Value)); }

// Used by DecodePEMInput and LoadSecret, so a change affects later loads and not a key that is
// already loaded.
void TElECKeyMaterial::SetPassphrase(const std::string& Value) {
  if (!FBusy) FPassphrase.assign(Value.begin(), Value.end());
}

int32_t TElECKeyMaterial::GetCurve() { return GetInt(SB_KEYPROP_EC_CURVE_INT()); }
void TElECKeyMaterial::SetCurve(int32_t Value) { SetInt(SB_KEYPROP_EC_CURVE_INT(), Value); }
ByteArray TElECKeyMaterial::GetCurveOID() { return GetProp(SB_KEYPROP_EC_CURVE()); }
void TElECKeyMaterial::SetCurveOID(ByteSpan Value) { SetProp(SB_KEYPROP_EC_CURVE(), Value); }
int32_t TElECKeyMaterial::GetFieldType() { return GetInt(SB_KEYPROP_EC_FIELD_TYPE_INT()); }
void TElECKeyMaterial::SetFieldType(int32_t Value) { SetInt(SB_KEYPROP_EC_FIELD_TYPE_INT(), Value); }
int32_t TElECKeyMaterial::GetFieldBits() { return GetInt(SB_KEYPROP_EC_FIELD_BITS()); }
ByteArray TElECKeyMaterial::GetP() { return GetProp(SB_KEYPROP_EC_P()); }
// Setting the prime also switches the key to a prime field, and the type goes in before the value.
// SetM and SetK1 to SetK4 do not touch the field type, so for a binary field the caller sets it
// separately, as LoadParameters does.
void TElECKeyMaterial::SetP(ByteSpan Value) {
  SetFieldType(int32_t(SB_EC_FLD_TYPE_FP));
  SetProp(SB_KEYPROP_EC_P(), Value);
}
int32_t TElECKeyMaterial::GetM() { return GetInt(SB_KEYPROP_EC_M()); }
void TElECKeyMaterial::SetM(int32_t Value) { SetInt(SB_KEYPROP_EC_M(), Value); }
int32_t TElECKeyMaterial::GetK1() { return GetInt(SB_KEYPROP_EC_K1()); }
void TElECKeyMaterial::SetK1(int32_t Value) { SetInt(SB_KEYPROP_EC_K1(), Value); }
int32_t TElECKeyMaterial::GetK2() { return GetInt(SB_KEYPROP_EC_K2()); }
void TElECKeyMaterial::SetK2(int32_t Value) { SetInt(SB_KEYPROP_EC_K2(), Value); }
int32_t TElECKeyMaterial::GetK3() { return GetInt(SB_KEYPROP_EC_K3()); }
void TElECKeyMaterial::SetK3(int32_t Value) { SetInt(SB_KEYPROP_EC_K3(), Value); }
int32_t TElECKeyMaterial::GetK4() { return GetInt(SB_KEYPROP_EC_K4()); }
void TElECKeyMaterial::SetK4(int32_t Value) { SetInt(SB_KEYPROP_EC_K4(), Value); }
ByteArray TElECKeyMaterial::GetA() { return GetProp(SB_KEYPROP_EC_A()); }
void TElECKeyMaterial::SetA(ByteSpan Value) { SetProp(SB_KEYPROP_EC_A(), Value); }
ByteArray TElECKeyMaterial::GetB() { return GetProp(SB_KEYPROP_EC_B()); }
void TElECKeyMaterial::SetB(ByteSpan Value) { SetProp(SB_KEYPROP_EC_B(), Value); }
ByteArray TElECKeyMaterial::GetN() { return GetProp(SB_KEYPROP_EC_N()); }
void TElECKeyMaterial::SetN(ByteSpan Value) { SetProp(SB_KEYPROP_EC_N(), Value); }
int32_t TElECKeyMaterial::GetH() { return GetInt(SB_KEYPROP_EC_H()); }
void TElECKeyMaterial::SetH(int32_t Value) { SetInt(SB_KEYPROP_EC_H(), Value); }
ByteArray TElECKeyMaterial::GetSeed() { return GetProp(SB_KEYPROP_EC_SEED()); }
void TElECKeyMaterial::SetSeed(ByteSpan Value) { SetProp(SB_KEYPROP_EC_SEED(), Value); }
ByteArray TElECKeyMaterial::GetX() { return GetProp(SB_KEYPROP_EC_X()); }
void TElECKeyMaterial::SetX(ByteSpan Value) { SetProp(SB_KEYPROP_EC_X(), Value); }
ByteArray TElECKeyMaterial::GetY() { return GetProp(SB_KEYPROP_EC_Y()); }
void TElECKeyMaterial::SetY(ByteSpan Value) { SetProp(SB_KEYPROP_EC_Y(), Value); }
ByteArray TElECKeyMaterial::GetBase() { return GetProp(SB_KEYPROP_EC_BP()); }
void TElECKeyMaterial::SetBase(ByteSpan Value) { SetProp(SB_KEYPROP_EC_BP(), Value); }
ByteArray TElECKeyMaterial::GetQX() { return GetProp(SB_KEYPROP_EC_QX()); }
void TElECKeyMaterial::SetQX(ByteSpan Value) { SetProp(SB_KEYPROP_EC_QX(), Value); }
ByteArray TElECKeyMaterial::GetQY() { return GetProp(SB_KEYPROP_EC_QY()); }
void TElECKeyMaterial::SetQY(ByteSpan Value) { SetProp(SB_KEYPROP_EC_QY(), Value); }
ByteArray TElECKeyMaterial::GetQ() { return GetProp(SB_KEYPROP_EC_Q()); }
void TElECKeyMaterial::SetQ(ByteSpan Value) { SetProp(SB_KEYPROP_EC_Q(), Value); }

// The property arrives in an ordinary ByteArray, so the secret is copied into SecureBytes and the
// ordinary copy is wiped before it is released.
SecureBytes TElECKeyMaterial::GetD() {
  ByteArray d = GetProp(SB_KEYPROP_EC_D());
  SecureBytes out(d.begin(), d.end());
  SecureZero(d.data(), d.size());
  return out;
}

void TElECKeyMaterial::SetD(ByteSpan Value) { SetProp(SB_KEYPROP_EC_D(), Value); }
bool TElECKeyMaterial::GetCompressPoints() { return GetBoolFromBuffer(GetProp(SB_KEYPROP_EC_COMPRESS_POINTS())); }
void TElECKeyMaterial::SetCompressPoints(bool Value) {
  SetProp(SB_KEYPROP_EC_COMPRESS_POINTS(), GetBufferFromBool(Value));
}
bool TElECKeyMaterial::GetHybridPoints() { return GetBoolFromBuffer(GetProp(SB_KEYPROP_EC_HYBRID_POINTS())); }
void TElECKeyMaterial::SetHybridPoints(bool Value) { SetProp(SB_KEYPROP_EC_HYBRID_POINTS(), GetBufferFromBool(Value)); }
void TElECKeyMaterial::SetRawPointFormat(bool Value) {
  SetProp(SB_KEYPROP_EC_RAW_POINT_FORMAT(), GetBufferFromBool(Value));
}

// The key stores the hash as an OID, and this pair of methods translates to and from the algorithm
// number. The empty check reports a key with no hash set as unknown without a table lookup.
int32_t TElECKeyMaterial::GetHashAlgorithm() {
  ByteArray v = GetProp(SB_KEYPROP_HASH_ALGORITHM());
  return v.empty() ? SB_ALGORITHM_UNKNOWN : GetAlgorithmByOID(v);
}

void TElECKeyMaterial::SetHashAlgorithm(int32_t Value) {
  SetProp(SB_KEYPROP_HASH_ALGORITHM(), GetOIDByHashAlgorithm(Value));
}

// Picks the hash from the bit length of the group order N, not of the field. An order of 233 bits
// gives SHA-224, 256 gives SHA-256, 283 still gives SHA-256, 384 and 409 give SHA-384, and 521
// gives SHA-512. With no order set there is nothing to measure, so the result is unknown.
int32_t TElECKeyMaterial::GetRecommendedHashAlgorithm() {
  const ByteArray n = GetN();
  if (n.empty()) return SB_ALGORITHM_UNKNOWN;
  const int32_t b = ECBitLength(n);
  if (b < 224) return SB_ALGORITHM_DGST_SHA1;
  if (b < 256) return SB_ALGORITHM_DGST_SHA224;
  if (b < 384) return SB_ALGORITHM_DGST_SHA256;
  if (b >= 512) return SB_ALGORITHM_DGST_SHA512;
  return SB_ALGORITHM_DGST_SHA384;
}

// A null pointer or a size of zero or less turns into an empty coordinate instead of being
// dereferenced.
void TElECKeyMaterial::ImportPublicKey(const void* QX, int32_t QXSize, const void* QY, int32_t QYSize) {
  if (!FKey) return;
  const auto* x = static_cast<const uint8_t*>(QX);
  const auto* y = static_cast<const uint8_t*>(QY);
  FKey->SetKeyProp(SB_KEYPROP_EC_QX(), ByteSpan(x, x && QXSize > 0 ? size_t(QXSize) : 0));
  FKey->SetKeyProp(SB_KEYPROP_EC_QY(), ByteSpan(y, y && QYSize > 0 ? size_t(QYSize) : 0));
}

bool TElECKeyMaterial::EncodePrivateKey(const void* D, int32_t DSize, const void* QX, int32_t QXSize, const void* QY,
                                        int32_t QYSize, int32_t Curve, void* Buffer, int32_t& Size) {
  auto span = [](const void* p, int32_t n) {
    return ByteSpan(static_cast<const uint8_t*>(p), p && n > 0 ? size_t(n) : 0);
  };
  // Size is the buffer capacity on entry, with a negative value taken as zero. On return it holds
  // whatever length the encoder left, written back on failure as well as on success.
  size_t size = Size > 0 ? size_t(Size) : 0;
  bool ok = EncodeECPrivateKey(span(D, DSize), span(QX, QXSize), span(QY, QYSize), uint32_t(Curve),
                               static_cast<uint8_t*>(Buffer), size);
  Size = int32_t(size);
  return ok;
}

// ---- overrides of the base ---------------------------------------------------------------------------

bool TElECKeyMaterial::GetValid() { return FKey && FKey->GetIsValid(); }
int32_t TElECKeyMaterial::GetBits() { return FKey ? FKey->GetBits() : 0; }

// The bit count argument is ignored and the key is asked to generate with 0 bits.
void TElECKeyMaterial::GenerateKey(int32_t) {
  if (!FKey) RaisePublicKeyCryptoError("Key not found");
  FKey->Generate(0, nullptr, nullptr);
}

// Does nothing while the object is busy, whereas a missing key still raises through GenerateKey.
void TElECKeyMaterial::GenerateOnCurve() {
  if (!FBusy) GenerateKey(0);
}

void TElECKeyMaterial::ClearSecret() {
  if (FKey) FKey->ClearSecret();
}

void TElECKeyMaterial::ClearPublic() {
  if (FKey) FKey->ClearPublic();
}

// A null Other or material of another kind fails the cast and gives false, as does a missing key
// on either side.
bool TElECKeyMaterial::Matches(TElPublicKeyMaterial* Other) {
  auto* o = dynamic_cast<TElECKeyMaterial*>(Other);
  return o && FKey && o->FKey && FKey->Matches(o->FKey, nullptr);
}

// The source's own provider clones its key, so the two objects do not share one. Cloning comes
// before anything here is changed, so if it throws this object keeps its old state. A source
// without a key leaves this one without a key too; a null or foreign source raises.
void TElECKeyMaterial::Assign(TElKeyMaterial* Source) {
  auto* s = dynamic_cast<TElECKeyMaterial*>(Source);
  if (!s) RaisePublicKeyCryptoError("Invalid key material type");
  if (s == this) return;
  TElCustomCryptoKey* copy = nullptr;
  if (s->FKey) copy = s->FKey->GetCryptoProvider()->CloneKey(s->FKey, nullptr);
  ReplaceCryptoKey(copy);
  FProvider = s->FProvider;
  FCryptoProviderManager = s->FCryptoProviderManager;
  FSpecifiedCurve = s->FSpecifiedCurve;
  FImplicitCurve = s->FImplicitCurve;
  FPassphrase = s->FPassphrase;
}

// The key made by the constructor is temporary: Assign replaces it with a clone of this one and
// copies the flags and passphrase.
std::unique_ptr<TElKeyMaterial> TElECKeyMaterial::Clone() {
  auto m = std::make_unique<TElECKeyMaterial>(FProvider);
  m->Assign(this);
  return m;
}

// Leaves the whole comparison to the key when both sides hold a secret and PublicOnly is false.
// Otherwise the curve is compared first and then the public point, since equal coordinates mean
// nothing on different curves.
bool TElECKeyMaterial::Equals(TElKeyMaterial* Other, bool PublicOnly) {
  auto* o = dynamic_cast<TElECKeyMaterial*>(Other);
  if (!o || !FKey || !o->FKey || FKey->GetIsPublic() != o->FKey->GetIsPublic()) return false;
  if (FKey->GetIsSecret() && o->FKey->GetIsSecret() && !PublicOnly) return FKey->Equals(o->FKey, false, nullptr);
  // A named curve is settled by its OID alone. Without an OID the field, coefficients, base point,
  // order and cofactor have to agree one by one.
  const ByteArray oid = GetCurveOID();
  if (oid.empty()) {
    if (GetFieldType() != o->GetFieldType()) return false;
    if (GetFieldType() == int32_t(SB_EC_FLD_TYPE_FP)) {
      if (GetP() != o->GetP()) return false;
    } else if (GetFieldType() == int32_t(SB_EC_FLD_TYPE_F2MP)) {
      if (GetM() != o->GetM() || GetK1() != o->GetK1()) return false;
      if (GetK2() > 0 && (GetK2() != o->GetK2() || GetK3() != o->GetK3() || GetK4() != o->GetK4())) return false;
    }
    if (GetA() != o->GetA() || GetB() != o->GetB() || GetN() != o->GetN() || GetX() != o->GetX() ||
        GetY() != o->GetY() || GetH() != o->GetH())
      return false;
  } else if (oid != o->GetCurveOID()) {
    return false;
  }
  return GetQX() == o->GetQX() && GetQY() == o->GetQY();
}

// ---- loading and saving -------------------------------------------------------------------------------

SecureBytes TElECKeyMaterial::DecodePEMInput(ByteSpan Input) {
  if (!IsPEM(Input.data(), int32_t(Input.size()))) return SecureBytes(Input.begin(), Input.end());
  SecureBytes out;
  std::string header;
  std::string pass(FPassphrase.begin(), FPassphrase.end());
  int32_t r = PEMDecodeBytes(Input, pass, out, header);
  // Wiped before the result is examined, because both raises below leave the function and would
  // otherwise release the copy with the passphrase still in it.
  SecureZero(pass.data(), pass.size());
  if (r == PEM_DECODE_RESULT_INVALID_PASSPHRASE) RaisePublicKeyCryptoError("Invalid passphrase");
  if (r != 0) RaisePublicKeyCryptoError("Invalid PEM data");
  return out;
}

// Accepts DER or PEM. A null buffer or a size of zero or less becomes empty input and goes through
// the same path.
void TElECKeyMaterial::LoadPublic(const void* Buffer, int32_t Size) {
  if (!FKey) RaisePublicKeyCryptoError("Key not found");
  ByteSpan in = Buffer && Size > 0 ? ByteSpan(static_cast<const uint8_t*>(Buffer), size_t(Size)) : ByteSpan();
  SecureBytes der = DecodePEMInput(in);
  FKey->ImportPublic(der.data(), int32_t(der.size()), nullptr);
}

void TElECKeyMaterial::LoadSecret(const void* Buffer, int32_t Size) {
  if (!FKey) RaisePublicKeyCryptoError("Key not found");
  ByteSpan in = Buffer && Size > 0 ? ByteSpan(static_cast<const uint8_t*>(Buffer), size_t(Size)) : ByteSpan();
  // The passphrase can be needed at two levels: here for encryption of the PEM body itself, and
  // below for an encrypted container inside it. der stays in SecureBytes throughout.
  SecureBytes der = DecodePEMInput(in);
  // An EncryptedPrivateKeyInfo opens with the passphrase, as for the other
  // key kinds, into the PrivateKeyInfo the key reads.
  OpenEncryptedPrivateKeyInfo(der, FPassphrase);
  FKey->ImportSecret(der.data(), int32_t(der.size()), nullptr);
}

void TElECKeyMaterial::SavePublic(void* Buffer, int32_t& Size) {
  if (!FKey) RaisePublicKeyCryptoError("Key not found");
  FKey->ExportPublic(Buffer, Size, nullptr);
}

// Buffer and Size go straight to the key's export. FPassphrase plays no part, so a caller wanting
// encrypted output has to wrap the result.
void TElECKeyMaterial::SaveSecret(void* Buffer, int32_t& Size) {
  if (!FKey) RaisePublicKeyCryptoError("Key not found");
  FKey->ExportSecret(Buffer, Size, nullptr);
}

// The identifier's class decides what is read. An ECDSA signature identifier supplies just a hash
// and leaves the curve alone, an EC key identifier supplies the curve in one of three forms, and a
// GOST one supplies the OID of its parameter set. A null identifier fails every cast and ends in
// the final raise.
void TElECKeyMaterial::LoadParameters(TElAlgorithmIdentifier* Identifier) {
  if (auto* ecdsa = dynamic_cast<TElECDSAAlgorithmIdentifier*>(Identifier)) {
    SetHashAlgorithm(ecdsa->GetHashAlgorithm());
  } else if (auto* ec = dynamic_cast<TElECAlgorithmIdentifier*>(Identifier)) {
    // Both flags are cleared first so that a form chosen by an earlier load does not carry over to
    // a named curve, whose branch sets neither.
    FSpecifiedCurve = FImplicitCurve = false;
    SetHashAlgorithm(ec->HashAlgorithm);
    if (ec->ImplicitCurve) {
      // An implicit curve brings no domain parameters, so those in the key stay as they were and
      // the flag alone records the form.
      FImplicitCurve = true;
    } else if (ec->SpecifiedCurve) {
      FSpecifiedCurve = true;
      SetCompressPoints(ec->CompressPoints);
      SetHybridPoints(ec->HybridPoints);
      SetFieldType(ec->FieldType);
      if (ec->FieldType == int32_t(SB_EC_FLD_TYPE_FP)) {
        SetP(ec->P);
      } else if (ec->FieldType == int32_t(SB_EC_FLD_TYPE_F2MP)) {
        SetM(ec->M);
        SetK1(ec->K1);
        SetK2(ec->K2);
        SetK3(ec->K3);
        SetK4(ec->K4);
      } else {
        RaisePublicKeyCryptoError("Invalid key parameters");
      }
      SetN(ec->N);
      SetH(ec->H);
      SetA(ec->A);
      SetB(ec->B);
      // A compressed base point can be expanded to x and y only when the field and the
      // coefficients are known, and these have been set by now.
      SetBase(ec->Base);
      // The identifier keeps the seed as BIT STRING content, whose first byte counts unused bits;
      // the key wants the bare seed. Content 00 A1 B2 is stored as A1 B2. The empty test is needed
      // because subspan(1) on an empty span is out of range.
      SetSeed(ec->Seed.empty() ? ByteSpan() : ByteSpan(ec->Seed).subspan(1));
    } else {
      SetCurveOID(ec->CurveOID);
    }
  } else if (auto* gost = dynamic_cast<TElGOST3410AlgorithmIdentifier*>(Identifier);
             gost && Identifier->GetAlgorithm() == 24) {
    SetCurveOID(gost->GetPublicKeyParamSet());
  } else {
    RaisePublicKeyCryptoError("Invalid key parameters");
  }
}

// Fills the identifier with explicit parameters and the curve OID together, and the flags set at
// the end tell it which form applies. The field type must be prime or binary even for a named
// curve, otherwise this raises.
void TElECKeyMaterial::SaveParameters(TElAlgorithmIdentifier* Identifier) {
  if (auto* ecdsa = dynamic_cast<TElECDSAAlgorithmIdentifier*>(Identifier)) {
    // The hash written here is derived from the group order, not taken from the key's own hash
    // property.
    if (ecdsa->GetAlgorithm() == 16) ecdsa->SetHashAlgorithm(GetRecommendedHashAlgorithm());
    return;
  }
  auto* ec = dynamic_cast<TElECAlgorithmIdentifier*>(Identifier);
  if (!ec) RaisePublicKeyCryptoError("Invalid key parameters");
  ec->CompressPoints = GetCompressPoints();
  ec->HybridPoints = GetHybridPoints();
  ec->FieldType = GetFieldType();
  if (ec->FieldType == int32_t(SB_EC_FLD_TYPE_FP)) {
    ec->P = GetP();
  } else if (ec->FieldType == int32_t(SB_EC_FLD_TYPE_F2MP)) {
    ec->M = GetM();
    ec->K1 = GetK1();
    ec->K2 = GetK2();
    ec->K3 = GetK3();
    ec->K4 = GetK4();
  } else {
    RaisePublicKeyCryptoError("Invalid key parameters");
  }
  ec->CurveOID = GetCurveOID();
  ec->Base = GetBase();
  ec->X = GetX();
  ec->Y = GetY();
  ec->A = GetA();
  ec->B = GetB();
  ec->N = GetN();
  ec->H = GetH();
  const ByteArray seed = GetSeed();
  ec->Seed.clear();
  // Puts back the leading unused-bits byte that LoadParameters removes, so A1 B2 becomes 00 A1 B2.
  // An absent seed stays empty instead of turning into a lone zero byte.
  if (!seed.empty()) {
    ec->Seed.push_back(0x00);
    ec->Seed.insert(ec->Seed.end(), seed.begin(), seed.end());
  }
  ec->ImplicitCurve = FImplicitCurve;
  // Implicit takes precedence, so the identifier is not marked as both. With neither flag set it
  // describes a named curve through CurveOID.
  ec->SpecifiedCurve = !FImplicitCurve && FSpecifiedCurve;
  ec->HashAlgorithm = GetHashAlgorithm();
}

}  // namespace ovik
