/*
 * Keeps a Diffie-Hellman key as properties of a provider key object and runs the agreement through
 * a provider context. The key class holds no copy of the numbers: its getters and setters pass
 * through GetProp and SetProp to FKey, so loading, saving and comparing all work on that one
 * object. The crypto class accepts only this kind of key, and its calls go in the order Init,
 * Update, Final, with FContext and FResult shared between the three steps. Encrypting and
 * decrypting differ only in the flag or step constant passed on.
 */
#include "crypto/pubkey/dh_key_material.h"

#include <algorithm>

#include "asn1/oid_tables.h"
#include "asn1/tag_tree.h"
#include "crypto/algid/algorithm_identifier.h"
#include "crypto/provider/crypto_provider.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "crypto/pubkey/pk_context_steps.h"
#include "names/rdn.h"

namespace ovik {

// ---- key material -------------------------------------------------------------------------------------

TElDHKeyMaterial::TElDHKeyMaterial(TElCustomCryptoProvider* Provider) : TElPublicKeyMaterial(Provider) {
  CreateOwnKey();
}

TElDHKeyMaterial::TElDHKeyMaterial(TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider)
    : TElPublicKeyMaterial(Manager, Provider) {
  CreateOwnKey();
}

// Without a provider no key is made. The object can still be used then: getters give empty values
// and GetBits gives 0, while setters, generation and secret import or export raise.
void TElDHKeyMaterial::CreateOwnKey() {
  if (FProvider) FKey = FProvider->CreateKey(SB_ALGORITHM_PK_DH, 0, nullptr);
  FStoreFormat = 0;
}

std::unique_ptr<TElDHKeyMaterial> TElDHKeyMaterial::CreateInManager(TElCustomCryptoProviderManager* Manager,
                                                                    TElCustomCryptoProvider* Provider) {
  return std::make_unique<TElDHKeyMaterial>(Manager, Provider);
}

std::unique_ptr<TElDHKeyMaterial> TElDHKeyMaterial::CreateFromCryptoKey(TElCustomCryptoKey* Key,
                                                                        TElCustomCryptoProvider* Provider) {
  // The key's own provider serves when none is given, and a null Key with no Provider gives a null
  // provider. The constructor first makes a fresh key, which ReplaceCryptoKey then exchanges for
  // the given one.
  auto m = std::make_unique<TElDHKeyMaterial>(Provider ? Provider : (Key ? Key->GetCryptoProvider() : nullptr));
  m->ReplaceCryptoKey(Key);
  return m;
}

// A missing key reads as an empty array, so the getters need no check of their own. Equals and
// Matches test FKey themselves, since two missing keys would otherwise compare as equal.
ByteArray TElDHKeyMaterial::GetProp(ByteSpan PropID) { return FKey ? FKey->GetKeyProp(PropID, {}) : ByteArray(); }

void TElDHKeyMaterial::SetProp(ByteSpan PropID, ByteSpan Value) {
  // A write without a key raises instead of being dropped, so the setters and the loaders built on
  // them cannot appear to succeed.
  if (!FKey) RaisePublicKeyCryptoError("Key not found");
  FKey->SetKeyProp(PropID, Value);
}

ByteArray TElDHKeyMaterial::GetP() { return GetProp(SB_KEYPROP_DH_P()); }
ByteArray TElDHKeyMaterial::GetG() { return GetProp(SB_KEYPROP_DH_G()); }
ByteArray TElDHKeyMaterial::GetY() { return GetProp(SB_KEYPROP_DH_Y()); }

// The property arrives in an ordinary array. It is copied into SecureBytes first and then wiped,
// so that array does not leave the private value behind in freed memory.
SecureBytes TElDHKeyMaterial::GetX() {
  ByteArray x = GetProp(SB_KEYPROP_DH_X());
  SecureBytes out(x.begin(), x.end());
  SecureZero(x.data(), x.size());
  return out;
}

void TElDHKeyMaterial::SetP(ByteSpan Value) { SetProp(SB_KEYPROP_DH_P(), Value); }
void TElDHKeyMaterial::SetG(ByteSpan Value) { SetProp(SB_KEYPROP_DH_G(), Value); }
void TElDHKeyMaterial::SetY(ByteSpan Value) { SetProp(SB_KEYPROP_DH_Y(), Value); }
void TElDHKeyMaterial::SetPeerY(ByteSpan Value) { SetProp(SB_KEYPROP_DH_PEER_Y(), Value); }

void TElDHKeyMaterial::ImportPeerY(const void* Buffer, int32_t Size) {
  // A null buffer or a size of zero or less becomes an empty value, which is still written as the
  // peer's value. The sign is tested before the cast, because -1 as size_t would be a huge length.
  SetPeerY(Buffer && Size > 0 ? ByteSpan(static_cast<const uint8_t*>(Buffer), size_t(Size)) : ByteSpan());
}

void TElDHKeyMaterial::SetPreserveGroup(bool Value) { SetProp(SB_KEYPROP_DH_PRESERVE_GROUP(), GetBufferFromBool(Value)); }

// Writes the group and the peer's value one after the other. The own Y is a separate property and
// is not written here.
void TElDHKeyMaterial::LoadPeerKey(ByteSpan P, ByteSpan G, ByteSpan PeerY) {
  SetP(P);
  SetG(G);
  SetPeerY(PeerY);
}

int32_t TElDHKeyMaterial::GetBits() { return FKey ? FKey->GetBits() : 0; }

void TElDHKeyMaterial::Assign(TElKeyMaterial* Source) {
  auto* s = dynamic_cast<TElDHKeyMaterial*>(Source);
  // The cast gives null for a null Source as well as for another key type, so both end here.
  if (!s) RaisePublicKeyCryptoError("Invalid key material type");
  if (s == this) return;
  AssignKeyOf(*s);
}

std::unique_ptr<TElKeyMaterial> TElDHKeyMaterial::Clone() {
  // The constructor makes a new key at the same provider and Assign then brings over the contents,
  // so the clone does not start from a shared key.
  auto m = std::make_unique<TElDHKeyMaterial>(FProvider);
  m->Assign(this);
  return m;
}

bool TElDHKeyMaterial::Equals(TElKeyMaterial* Other, bool PublicOnly) {
  auto* o = dynamic_cast<TElDHKeyMaterial*>(Other);
  if (!o || !FKey || !o->FKey || FKey->GetIsPublic() != o->FKey->GetIsPublic()) return false;
  // Only two secret keys with PublicOnly false are compared by the provider. In the other cases G,
  // P and Y decide, also when just one side has a secret.
  if (FKey->GetIsSecret() && o->FKey->GetIsSecret() && !PublicOnly) return FKey->Equals(o->FKey, false, nullptr);
  // This compares bytes, not numbers: 00 17 and 17 would count as different.
  return GetG() == o->GetG() && GetP() == o->GetP() && GetY() == o->GetY();
}

bool TElDHKeyMaterial::Matches(TElPublicKeyMaterial* Other) {
  auto* o = dynamic_cast<TElDHKeyMaterial*>(Other);
  return o && FKey && o->FKey && FKey->Matches(o->FKey, nullptr);
}

void TElDHKeyMaterial::ClearSecret() {
  if (FKey) FKey->ClearSecret();
}

void TElDHKeyMaterial::ClearPublic() {
  if (FKey) FKey->ClearPublic();
}

void TElDHKeyMaterial::GenerateKey(int32_t Bits) {
  if (!FKey) RaisePublicKeyCryptoError("Key not found");
  // The store format goes back to its default, since the new key has nothing to do with the form
  // an earlier one was kept in.
  FStoreFormat = 0;
  FKey->Generate(Bits, nullptr, GetGenerationCallback());
}

void TElDHKeyMaterial::LoadSecret(const void* Buffer, int32_t Size) {
  if (!FKey) RaisePublicKeyCryptoError("Key not found");
  // The bytes go to the provider key as they are; no PEM or DER wrapping is taken off here.
  FKey->ImportSecret(Buffer, Size, nullptr);
}

void TElDHKeyMaterial::SavePublic(void* Buffer, int32_t& Size) {
  const ByteArray y = GetY();
  // Builds tag, length and value by hand. A Y of 128 bytes gives 02 81 80 and then the 128 bytes;
  // a Y of the single byte 05 gives 02 01 05.
  ByteArray out{0x02};
  const ByteArray len = DERLengthOctets(int64_t(y.size()));
  out.insert(out.end(), len.begin(), len.end());
  out.insert(out.end(), y.begin(), y.end());
  PutSaveOutput(out, Buffer, Size);
}

void TElDHKeyMaterial::SaveSecret(void* Buffer, int32_t& Size) {
  if (!FKey) RaisePublicKeyCryptoError("Key not found");
  FKey->ExportSecret(Buffer, Size, nullptr);
}

void TElDHKeyMaterial::LoadParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) {
  auto* id = dynamic_cast<TElDHAlgorithmIdentifier*>(AlgorithmIdentifier);
  if (!id) RaisePublicKeyCryptoError("Invalid key parameters");
  // Only the group is taken over. The identifier's Q is not read, and neither Y nor X is written.
  SetP(id->GetP());
  SetG(id->GetG());
}

void TElDHKeyMaterial::SaveParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) {
  auto* id = dynamic_cast<TElDHAlgorithmIdentifier*>(AlgorithmIdentifier);
  if (!id) RaisePublicKeyCryptoError("Invalid key parameters");
  id->SetP(GetP());
  id->SetG(GetG());
  static const uint8_t two = 0x02;
  id->SetQ(ByteSpan(&two, 1));
}

void TElDHKeyMaterial::LoadFromXML(const std::string& Text) {
  // These indexes must follow the order of the names passed to ReadXMLKeyValue below.
  enum { kP, kG, kY, kX, kGenerator, kPublic };
  // Read in full first: a text that is refused leaves the key as it was.
  std::vector<SecureBytes> v = ReadXMLKeyValue(Text, "DHKeyValue", {"P", "G", "Y", "X", "Generator", "Public"});
  // The count is checked before any element is indexed; a result of another length is refused as a
  // bad text.
  if (v.size() != 6) RaisePublicKeyCryptoError("Invalid XML string");
  // The second names are only a fallback: with both G and Generator present, G is used and
  // Generator is ignored.
  if (v[kG].empty()) v[kG] = v[kGenerator];
  if (v[kY].empty()) v[kY] = v[kPublic];
  if (v[kP].empty() || v[kG].empty() || v[kY].empty()) RaisePublicKeyCryptoError("Invalid XML string");
  if (!v[kX].empty()) RaisePublicKeyCryptoError("Unsupported operation");
  Clear();
  // Y is stored as the peer's value, while SaveToXML writes the own Y, so loading and then saving
  // does not give the same text back.
  LoadPeerKey(v[kP], v[kG], v[kY]);
}

std::string TElDHKeyMaterial::SaveToXML(bool IncludePrivate) {
  if (!FKey) return std::string();
  auto b64 = [](ByteSpan b) { return EncodeXMLBase64(b); };
  const std::string group = "<P>" + b64(GetP()) + "</P><G>" + b64(GetG()) + "</G><Y>" + b64(GetY()) + "</Y>";
  // Asking for the private part of a key that has none is no error: the code falls through to the
  // public form.
  if (IncludePrivate && FKey->GetIsSecret()) {
    SecureBytes x = GetX();
    return "<DHKeyValue>" + group + "<X>" + b64(x) + "</X></DHKeyValue>";
  }
  // The public form needs a public part, and without one the result is an empty string. The
  // private form above does not make this test.
  if (!FKey->GetIsPublic()) return std::string();
  return "<DHKeyValue>" + group + "</DHKeyValue>";
}

// ---- key agreement ------------------------------------------------------------------------------------

TElDHPublicKeyCrypto::TElDHPublicKeyCrypto(TElCustomCryptoProvider* Provider) : TElPublicKeyCrypto(nullptr, Provider) {}

// The unnamed bool is not read; it only gives this private constructor a signature of its own.
TElDHPublicKeyCrypto::TElDHPublicKeyCrypto(TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider,
                                           bool)
    : TElPublicKeyCrypto(Manager, Provider) {}

std::unique_ptr<TElDHPublicKeyCrypto> TElDHPublicKeyCrypto::CreateInManager(TElCustomCryptoProviderManager* Manager,
                                                                            TElCustomCryptoProvider* Provider) {
  // Plain new is used because std::make_unique cannot reach a private constructor.
  return std::unique_ptr<TElDHPublicKeyCrypto>(new TElDHPublicKeyCrypto(Manager, Provider, true));
}

std::unique_ptr<TElDHPublicKeyCrypto> TElDHPublicKeyCrypto::CreateFromOID(ByteSpan, TElCustomCryptoProvider* Provider) {
  return std::make_unique<TElDHPublicKeyCrypto>(Provider);
}

std::unique_ptr<TElDHPublicKeyCrypto> TElDHPublicKeyCrypto::CreateFromAlgorithm(int32_t,
                                                                                TElCustomCryptoProvider* Provider) {
  return std::make_unique<TElDHPublicKeyCrypto>(Provider);
}

std::unique_ptr<TElDHPublicKeyCrypto> TElDHPublicKeyCrypto::CreateFromOIDInManager(
    ByteSpan, TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider) {
  return CreateInManager(Manager, Provider);
}

std::unique_ptr<TElDHPublicKeyCrypto> TElDHPublicKeyCrypto::CreateFromAlgorithmInManager(
    int32_t, TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider) {
  return CreateInManager(Manager, Provider);
}

void TElDHPublicKeyCrypto::SetKeyMaterial(TElPublicKeyMaterial* Material) {
  // Null fails the cast too, so this call cannot be used to detach the key.
  if (!dynamic_cast<TElDHKeyMaterial*>(Material)) RaisePublicKeyCryptoError("Bad key material");
  TElPublicKeyCrypto::SetKeyMaterial(Material);
}

// FResult is handed over here, to every update step and to Finish, so one object can run only one
// operation at a time.
void TElDHPublicKeyCrypto::Open(bool Decrypting) { OpenAgreement(SB_ALGORITHM_PK_DH, Decrypting, FResult); }

void TElDHPublicKeyCrypto::Finish(bool Decrypting) { FinishAgreement(Decrypting, FResult); }

void TElDHPublicKeyCrypto::EncryptInit() { Open(false); }
void TElDHPublicKeyCrypto::DecryptInit() { Open(true); }
void TElDHPublicKeyCrypto::EncryptUpdate(const void* Buffer, int32_t Size) {
  // Works on the context opened by EncryptInit; the step constant has to agree with the direction
  // chosen there.
  RunContextStep(FContext, false, pksEncrypt, Buffer, Size, FResult);
}
void TElDHPublicKeyCrypto::DecryptUpdate(const void* Buffer, int32_t Size) {
  RunContextStep(FContext, false, pksDecrypt, Buffer, Size, FResult);
}
void TElDHPublicKeyCrypto::EncryptFinal() { Finish(false); }
void TElDHPublicKeyCrypto::DecryptFinal() { Finish(true); }

int32_t TElDHPublicKeyCrypto::EstimateOutputSize(const void*, int32_t Size, int32_t Operation) {
  // Signing is refused before the key is looked at, so this error comes even with no key set.
  if (Operation == pkoSign || Operation == pkoVerify) RaisePublicKeyCryptoError("Algorithm does not support signing");
  auto* key = dynamic_cast<TElDHKeyMaterial*>(FKeyMaterial);
  if (!key) RaisePublicKeyCryptoError("Bad key material");
  // Input and output are both measured against the size of P. A 2048-bit group gives 256 bytes, so
  // an input of 256 bytes passes and one of 257 is refused.
  const int32_t estimate = key->GetBits() / 8;
  if ((Operation == pkoEncrypt || Operation == pkoDecrypt) && Size > estimate)
    RaisePublicKeyCryptoError("Input is too long");
  return estimate;
}

// Checks the type and stores nothing: the group belongs to the key material, whose own
// LoadParameters reads it.
void TElDHPublicKeyCrypto::LoadParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) {
  if (!dynamic_cast<TElDHAlgorithmIdentifier*>(AlgorithmIdentifier))
    RaisePublicKeyCryptoError("Invalid algorithm identifier");
}

void TElDHPublicKeyCrypto::SaveParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) {
  // The same type check is all that happens; P and G are written by the SaveParameters of the key
  // material.
  LoadParameters(AlgorithmIdentifier);
}

}  // namespace ovik
