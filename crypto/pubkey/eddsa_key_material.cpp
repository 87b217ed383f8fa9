/*
 * Keeps an EdDSA key inside a provider key object and opens signing and verifying contexts with
 * it. Loading undoes PEM, then DER, imports the bare key bytes into the provider object, and
 * remembers whether the input was DER and which of four variants its OID named; saving wraps the
 * exported bytes again by those settings. The operation class is set up by OID or algorithm
 * number, must be given such a key, and hands the prehash choice and the context octets on as
 * context parameters. Without a provider key object the getters return empty results, while
 * loading, saving and generating raise.
 */
#include "crypto/pubkey/eddsa_key_material.h"

#include <algorithm>
#include <cstring>

#include "asn1/oid_tables.h"
#include "crypto/algid/algorithm_identifier.h"
#include "crypto/keyfile/der_reader.h"
#include "crypto/keyfile/pem.h"
#include "crypto/keyfile/pkcs8.h"
#include "crypto/provider/crypto_provider.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "crypto/pubkey/eddsa.h"
#include "crypto/pubkey/pk_context_steps.h"
#include "crypto/rsa/rsa_der.h"
#include "names/rdn.h"

namespace ovik {

namespace {

using keyfile::DERElement;
using keyfile::DERReader;
using rsa_der::Seq;
using rsa_der::Tlv;

// The index is the variant number used throughout: 0 Ed25519, 1 Ed448, 2 and 3 their prehashed
// forms. GenerateKey and FillContextParams depend on this order, so entries must not be moved.
const char* const kVariantOIDs[] = {"1.3.101.112", "1.3.101.113", "1.3.101.114", "1.3.101.115"};

int VariantOfOID(ByteSpan OID) {
  for (int i = 0; i < 4; ++i)
    if (ToByteArray(OID) == StrToOID(kVariantOIDs[i])) return i;
  return -1;
}

ByteArray OIDOfVariant(uint8_t Variant) { return StrToOID(kVariantOIDs[Variant < 4 ? Variant : 0]); }

// AlgorithmIdentifier SEQUENCE { OID } without parameters.
bool ReadAlgId(const DERElement& Alg, DERElement& OID) {
  DERReader r(Alg.Content);
  return Alg.Tag == 0x30 && r.Expect(0x06, OID) && r.AtEnd();
}

}  // namespace

// ---- key material -------------------------------------------------------------------------------------

TElEdDSAKeyMaterial::TElEdDSAKeyMaterial(TElCustomCryptoProvider* Provider) : TElPublicKeyMaterial(Provider) {
  CreateOwnKey();
}

TElEdDSAKeyMaterial::TElEdDSAKeyMaterial(TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider)
    : TElPublicKeyMaterial(Manager, Provider) {
  CreateOwnKey();
}

void TElEdDSAKeyMaterial::CreateOwnKey() {
  // With no provider FKey stays null, which is why the methods below test it before use.
  if (FProvider) FKey = FProvider->CreateKey(SB_ALGORITHM_PK_EDDSA, 0, nullptr);
}

std::unique_ptr<TElEdDSAKeyMaterial> TElEdDSAKeyMaterial::CreateInManager(TElCustomCryptoProviderManager* Manager,
                                                                          TElCustomCryptoProvider* Provider) {
  return std::make_unique<TElEdDSAKeyMaterial>(Manager, Provider);
}

std::unique_ptr<TElEdDSAKeyMaterial> TElEdDSAKeyMaterial::CreateFromKey(TElCustomCryptoKey* Key,
                                                                        TElCustomCryptoProvider* Provider) {
  auto m = std::make_unique<TElEdDSAKeyMaterial>(Provider ? Provider : (Key ? Key->GetCryptoProvider() : nullptr));
  m->ReplaceCryptoKey(Key);
  return m;
}

bool TElEdDSAKeyMaterial::GetValid() { return FKey && FKey->GetIsValid(); }
int32_t TElEdDSAKeyMaterial::GetBits() { return FKey ? FKey->GetBits() : 0; }

ByteArray TElEdDSAKeyMaterial::GetPublicKey() { return FKey ? FKey->GetKeyProp(SB_KEYPROP_EDDSA_PUBKEY(), {}) : ByteArray(); }

SecureBytes TElEdDSAKeyMaterial::GetSecretKey() {
  ByteArray s = FKey ? FKey->GetKeyProp(SB_KEYPROP_EDDSA_SECKEY(), {}) : ByteArray();
  SecureBytes out(s.begin(), s.end());
  SecureZero(s.data(), s.size());
  return out;
}

// While FBusy is set the change is dropped silently, with no exception; the setters for the secret
// key and the passphrase do the same.
void TElEdDSAKeyMaterial::SetPublicKey(ByteSpan Value) {
  if (!FBusy && FKey) FKey->SetKeyProp(SB_KEYPROP_EDDSA_PUBKEY(), Value);
}

void TElEdDSAKeyMaterial::SetSecretKey(ByteSpan Value) {
  if (!FBusy && FKey) FKey->SetKeyProp(SB_KEYPROP_EDDSA_SECKEY(), Value);
}

void TElEdDSAKeyMaterial::SetPassphrase(const std::string& Value) {
  if (!FBusy) FPassphrase.assign(Value.begin(), Value.end());
}

void TElEdDSAKeyMaterial::Assign(TElKeyMaterial* Source) {
  auto* s = dynamic_cast<TElEdDSAKeyMaterial*>(Source);
  if (!s) RaisePublicKeyCryptoError("Invalid key material type");
  if (s == this) return;
  AssignKeyOf(*s);
  FVariant = s->FVariant;
  FPEMOutput = s->FPEMOutput;
  FStructured = s->FStructured;
}

std::unique_ptr<TElKeyMaterial> TElEdDSAKeyMaterial::Clone() {
  auto m = std::make_unique<TElEdDSAKeyMaterial>(FProvider);
  m->Assign(this);
  return m;
}

// Keys are unequal at once if only one has a public part. Secrets are compared only when both hold
// one and PublicOnly is false; otherwise equal public bytes are enough. FVariant plays no part, so
// a key loaded as Ed25519 equals the same key loaded as its prehashed variant.
bool TElEdDSAKeyMaterial::Equals(TElKeyMaterial* Other, bool PublicOnly) {
  auto* o = dynamic_cast<TElEdDSAKeyMaterial*>(Other);
  if (!o || !FKey || !o->FKey || FKey->GetIsPublic() != o->FKey->GetIsPublic()) return false;
  if (FKey->GetIsSecret() && o->FKey->GetIsSecret() && !PublicOnly) return FKey->Equals(o->FKey, false, nullptr);
  return GetPublicKey() == o->GetPublicKey();
}

bool TElEdDSAKeyMaterial::Matches(TElPublicKeyMaterial* Other) {
  auto* o = dynamic_cast<TElEdDSAKeyMaterial*>(Other);
  return o && FKey && o->FKey && FKey->Matches(o->FKey, nullptr);
}

void TElEdDSAKeyMaterial::ClearSecret() {
  if (FKey) FKey->ClearSecret();
}

void TElEdDSAKeyMaterial::ClearPublic() {
  if (FKey) FKey->ClearPublic();
}

void TElEdDSAKeyMaterial::GenerateKey(int32_t Bits) {
  if (!FKey) RaisePublicKeyCryptoError("Key not found");
  // Zero stands for the size of the current variant: 456 = 57 * 8 bits for Ed448 and 256 = 32 * 8
  // for Ed25519. Any other value goes to the provider unchanged.
  if (Bits == 0) Bits = (FVariant == 1 || FVariant == 3) ? 456 : 256;
  FKey->Generate(Bits, nullptr, nullptr);
}

SecureBytes TElEdDSAKeyMaterial::DecodePEMInput(ByteSpan Input) {
  if (!IsPEM(Input.data(), int32_t(Input.size()))) return SecureBytes(Input.begin(), Input.end());
  SecureBytes out;
  std::string header, pass(FPassphrase.begin(), FPassphrase.end());
  int32_t r = PEMDecodeBytes(Input, pass, out, header);
  // Wiped before the result is tested, so the copy of the passphrase is cleared on a decoding
  // error as well.
  SecureZero(pass.data(), pass.size());
  if (r != 0) RaisePublicKeyCryptoError("Invalid PEM data");
  return out;
}

void TElEdDSAKeyMaterial::LoadPublic(const void* Buffer, int32_t Size) {
  if (!FKey) RaisePublicKeyCryptoError("Key not found");
  // Reset first, so that a raw key loaded after a DER one is saved raw again.
  FStructured = false;
  ByteSpan in = Buffer && Size > 0 ? ByteSpan(static_cast<const uint8_t*>(Buffer), size_t(Size)) : ByteSpan();
  SecureBytes data = DecodePEMInput(in);
  ByteSpan key(data.data(), data.size());
  DERElement spki, alg, oid, bits;
  int variant = -1;
  // If the input does not parse as a SubjectPublicKeyInfo, key keeps pointing at all of it, and
  // the length test below decides whether it can be a raw key.
  if (keyfile::DERReadSingle(key, 0x30, spki)) {
    DERReader r(spki.Content);
    if (r.Next(alg) && ReadAlgId(alg, oid) && r.Expect(0x03, bits) && r.AtEnd() && !bits.Content.empty()) {
      // The first content byte of a BIT STRING counts unused bits and is no key data. For Ed25519
      // the 33 content bytes give the 32-byte key.
      key = bits.Content.subspan(1);
      variant = VariantOfOID(oid.Content);
      FStructured = true;
    }
  }
  if (key.size() != 32 && key.size() != 57) RaisePublicKeyCryptoError("Invalid key parameters");
  FKey->ImportPublic(key.data(), int32_t(key.size()), nullptr);
  // Raw input names no variant and leaves FVariant as it was. Setting it after the import means
  // that a key refused above does not change it.
  if (variant >= 0) FVariant = uint8_t(variant);
}

void TElEdDSAKeyMaterial::LoadSecret(const void* Buffer, int32_t Size) {
  if (!FKey) RaisePublicKeyCryptoError("Key not found");
  FStructured = false;
  ByteSpan in = Buffer && Size > 0 ? ByteSpan(static_cast<const uint8_t*>(Buffer), size_t(Size)) : ByteSpan();
  SecureBytes data = DecodePEMInput(in);
  // An EncryptedPrivateKeyInfo opens with the passphrase into the
  // PrivateKeyInfo read below. The identifiers of these curves take no
  // parameters, not even NULL.
  if (ByteArray params; OpenEncryptedPrivateKeyInfo(data, FPassphrase, &params) && !params.empty())
    RaisePublicKeyCryptoError("Invalid key parameters");
  // key and later pub are views into data, not copies, so data has to outlive the imports at the
  // end.
  ByteSpan key(data.data(), data.size());
  ByteSpan pub;
  bool havePub = false;
  int variant = -1;
  DERElement info, ver, alg, oid, oct;
  if (keyfile::DERReadSingle(key, 0x30, info)) {
    DERReader r(info.Content);
    int32_t version = -1;
    // Version 0 is the older PrivateKeyInfo, version 1 the form that may carry a public key. key
    // is narrowed to the seed only once the structure has parsed to its end; until then it spans
    // the whole input, which the length test below judges.
    if (r.Expect(0x02, ver) && keyfile::DERReadSmallInteger(ver.Content, version) && (version == 0 || version == 1) &&
        r.Next(alg) && ReadAlgId(alg, oid) && r.Expect(0x04, oct)) {
      // OneAsymmetricKey: [0] attributes, then (version 2) [1] publicKey.
      DERElement e;
      uint8_t tag = 0;
      bool ok = true;
      if (r.PeekTag(tag) && tag == 0xA0) ok = r.Next(e);
      if (ok && r.PeekTag(tag) && tag == 0x81) {
        // Tag 0x81 is an implicitly tagged BIT STRING, and its leading byte must be 0 because a
        // key consists of whole bytes. The field is accepted only in a version 1 structure.
        ok = version == 1 && r.Next(e) && !e.Content.empty() && e.Content[0] == 0;
        if (ok) {
          pub = e.Content.subspan(1);
          havePub = true;
        }
      }
      if (ok && r.AtEnd()) {
        key = oct.Content;
        // The seed sits in a second OCTET STRING inside the first. For Ed25519 the 34 bytes start
        // with 04 20, and 0x20 + 2 = 34, so two bytes are dropped; for Ed448 the 59 bytes start
        // with 04 39.
        if (key.size() > 2 && key[0] == 0x04 && size_t(key[1]) + 2 == key.size()) key = key.subspan(2);
        variant = VariantOfOID(oid.Content);
        FStructured = true;
      }
    }
  }
  // Only whole Ed25519 and Ed448 keys are taken: anything else is no EdDSA key.
  if (key.size() != 32 && key.size() != 57) RaisePublicKeyCryptoError("Invalid key parameters");
  // This runs before either import, so a pair that does not match leaves FKey as it was.
  if (havePub) {
    // The public key must be the one of this seed.
    ByteArray seed(key.begin(), key.end()), derived(seed.size());
    bool match = false;
    if (seed.size() == 32 || seed.size() == 57) {
      if (seed.size() == 32) Ed25519DerivePublicKey(seed, derived);
      else Ed448DerivePublicKey(seed, derived);
      match = derived.size() == pub.size() && std::equal(derived.begin(), derived.end(), pub.begin());
    }
    SecureZero(seed.data(), seed.size());
    if (!match) RaisePublicKeyCryptoError("Invalid key parameters");
  }
  FKey->ImportSecret(key.data(), int32_t(key.size()), nullptr);
  if (havePub) {
    FKey->ImportPublic(pub.data(), int32_t(pub.size()), nullptr);
  } else if (key.size() == 32 || key.size() == 57) {
    // Signing needs the public key; it is always the one of this seed.
    ByteArray seed(key.begin(), key.end()), derived(seed.size());
    if (seed.size() == 32) Ed25519DerivePublicKey(seed, derived);
    else Ed448DerivePublicKey(seed, derived);
    SecureZero(seed.data(), seed.size());
    FKey->ImportPublic(derived.data(), int32_t(derived.size()), nullptr);
  }
  if (variant >= 0) FVariant = uint8_t(variant);
}

void TElEdDSAKeyMaterial::Save(bool Secret, void* Buffer, int32_t& Size) {
  if (!FKey) RaisePublicKeyCryptoError("Key not found");
  int32_t n = 0;
  // The first call passes no buffer and only obtains the length in n; the second fills raw. A
  // length of zero leaves raw empty.
  if (Secret) FKey->ExportSecret(nullptr, n, nullptr);
  else FKey->ExportPublic(nullptr, n, nullptr);
  SecureBytes raw(size_t(std::max(n, 0)));
  if (n > 0) {
    if (Secret) FKey->ExportSecret(raw.data(), n, nullptr);
    else FKey->ExportPublic(raw.data(), n, nullptr);
  }
  SecureBytes out = raw;
  if (FStructured) {
    const ByteArray oid = OIDOfVariant(FVariant);
    ByteArray der;
    if (Secret) {
      const uint8_t zero = 0;
      // Version 0, the algorithm, then the seed in two nested OCTET STRINGs, the form LoadSecret
      // unwraps. An Ed25519 seed of 32 bytes becomes 34, then 36, and the whole structure 48. No
      // public key is written, as loading derives it from the seed.
      der = Seq({Tlv(0x02, ByteSpan(&zero, 1)), Seq({Tlv(0x06, oid)}), Tlv(0x04, Tlv(0x04, raw))});
    } else {
      ByteArray bits{0x00};
      bits.insert(bits.end(), raw.begin(), raw.end());
      der = Seq({Seq({Tlv(0x06, oid)}), Tlv(0x03, bits)});
    }
    out.assign(der.begin(), der.end());
    SecureZero(der.data(), der.size());
  }
  if (FPEMOutput) {
    const std::string header = Secret ? "PRIVATE KEY" : "PUBLIC KEY";
    int32_t size = 0;
    // Called without a buffer to learn the size, then again to write; the second call may set size
    // anew, so only that many bytes are kept.
    PEMEncode(out.data(), int32_t(out.size()), nullptr, size, header, false, "");
    ByteArray pem(size_t(std::max(size, 0)));
    if (size <= 0 || !PEMEncode(out.data(), int32_t(out.size()), pem.data(), size, header, false, ""))
      RaisePublicKeyCryptoError("PEM write error");
    out.assign(pem.begin(), pem.begin() + size);
  }
  PutSaveOutput(ByteSpan(out.data(), out.size()), Buffer, Size);
}

void TElEdDSAKeyMaterial::SavePublic(void* Buffer, int32_t& Size) { Save(false, Buffer, Size); }
void TElEdDSAKeyMaterial::SaveSecret(void* Buffer, int32_t& Size) { Save(true, Buffer, Size); }

void TElEdDSAKeyMaterial::LoadParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) {
  auto* id = dynamic_cast<TElEdDSAAlgorithmIdentifier*>(AlgorithmIdentifier);
  if (!id) RaisePublicKeyCryptoError("Invalid key parameters");
  FVariant = id->GetVariant();
}

void TElEdDSAKeyMaterial::SaveParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) {
  auto* id = dynamic_cast<TElEdDSAAlgorithmIdentifier*>(AlgorithmIdentifier);
  if (!id) RaisePublicKeyCryptoError("Invalid key parameters");
  id->SetVariant(FVariant);
}

// ---- operations ---------------------------------------------------------------------------------------

TElEdDSAPublicKeyCrypto::TElEdDSAPublicKeyCrypto(TElCustomCryptoProviderManager* Manager,
                                                 TElCustomCryptoProvider* Provider)
    : TElContextSigningCrypto(Manager, Provider) {}

TElEdDSAPublicKeyCrypto::TElEdDSAPublicKeyCrypto(TElCustomCryptoProvider* Provider)
    : TElContextSigningCrypto(nullptr, Provider) {
  InitByOID(StrToOID("1.3.101.112"));
}

std::unique_ptr<TElEdDSAPublicKeyCrypto> TElEdDSAPublicKeyCrypto::CreateFromOID(ByteSpan OID,
                                                                               TElCustomCryptoProvider* Provider) {
  return CreateFromOIDInManager(OID, nullptr, Provider);
}

std::unique_ptr<TElEdDSAPublicKeyCrypto> TElEdDSAPublicKeyCrypto::CreateFromAlgorithm(
    int32_t Algorithm, TElCustomCryptoProvider* Provider) {
  return CreateFromAlgorithmInManager(Algorithm, nullptr, Provider);
}

std::unique_ptr<TElEdDSAPublicKeyCrypto> TElEdDSAPublicKeyCrypto::CreateFromOIDInManager(
    ByteSpan OID, TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider) {
  std::unique_ptr<TElEdDSAPublicKeyCrypto> c(new TElEdDSAPublicKeyCrypto(Manager, Provider));
  c->InitByOID(OID);
  return c;
}

std::unique_ptr<TElEdDSAPublicKeyCrypto> TElEdDSAPublicKeyCrypto::CreateFromAlgorithmInManager(
    int32_t Algorithm, TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider) {
  ByteArray oid = GetOIDByPKAlgorithm(Algorithm);
  // The signature table is tried when the public-key table has no entry. If neither has one,
  // InitByOID raises on the empty OID.
  if (oid.empty()) oid = GetOIDBySigAlgorithm(Algorithm);
  return CreateFromOIDInManager(oid, Manager, Provider);
}

std::unique_ptr<TElEdDSAPublicKeyCrypto> TElEdDSAPublicKeyCrypto::CreateInManager(
    TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider) {
  return CreateFromOIDInManager(StrToOID("1.3.101.112"), Manager, Provider);
}

void TElEdDSAPublicKeyCrypto::InitByOID(ByteSpan OID) {
  // Tested before anything is stored, so a refused OID leaves the algorithm and the options alone.
  if (!IsAlgorithmSupportedByOID(OID)) RaisePublicKeyCryptoError("Unsupported algorithm: " + OIDToStr(OID));
  FAlgorithmOID = ToByteArray(OID);
  ResetOptions();
}

void TElEdDSAPublicKeyCrypto::ResetOptions() {
  FInputIsHash = false;
  FInputEncoding = 0;
  FOutputEncoding = 0;
  FVariant = 0;
}

bool TElEdDSAPublicKeyCrypto::IsAlgorithmSupported(int32_t Algorithm) {
  return Algorithm == SB_ALGORITHM_PK_EDDSA || (Algorithm >= 88 && Algorithm <= 93);
}

bool TElEdDSAPublicKeyCrypto::IsAlgorithmSupportedByOID(ByteSpan OID) {
  // The last two OIDs have no variant number; for them FillContextParams falls back on FVariant.
  return VariantOfOID(OID) >= 0 || ToByteArray(OID) == StrToOID("1.3.101.100") ||
         ToByteArray(OID) == StrToOID("1.3.101.101");
}

void TElEdDSAPublicKeyCrypto::SetKeyMaterial(TElPublicKeyMaterial* Material) {
  if (!dynamic_cast<TElEdDSAKeyMaterial*>(Material)) RaisePublicKeyCryptoError("Bad key material");
  TElPublicKeyCrypto::SetKeyMaterial(Material);
}

void TElEdDSAPublicKeyCrypto::FillContextParams(TElRelativeDistinguishedName& Params) {
  TElPublicKeyCrypto::FillContextParams(Params);
  const int v = VariantOfOID(FAlgorithmOID);
  const bool prehash = v >= 0 ? v >= 2 : (FVariant == 2 || FVariant == 3);
  Params.Add(SB_CTXPROP_HASHED_EDDSA(), GetBufferFromBool(prehash));
  Params.Add(SB_CTXPROP_EDDSA_HASHED(), FContextOctets);
}

void TElEdDSAPublicKeyCrypto::Open(bool Verifying, const void* Signature, int32_t SignatureSize, bool Detached) {
  if (!dynamic_cast<TElEdDSAKeyMaterial*>(FKeyMaterial) ||
      !(Verifying ? FKeyMaterial->GetIsPublicKey() : FKeyMaterial->GetIsSecretKey()))
    RaisePublicKeyCryptoError("Bad key material");
  OpenSigningContext(Verifying, SB_ALGORITHM_PK_EDDSA, Signature, SignatureSize, Detached);
}

void TElEdDSAPublicKeyCrypto::SignInit(bool Detached) { Open(false, nullptr, 0, Detached); }

void TElEdDSAPublicKeyCrypto::VerifyInit(bool Detached, const void* Signature, int32_t SignatureSize) {
  Open(true, Signature, SignatureSize, Detached);
}

int32_t TElEdDSAPublicKeyCrypto::EstimateOutputSize(const void*, int32_t, int32_t Operation) {
  if (Operation == pkoEncrypt || Operation == pkoDecrypt || Operation == pkoSign || Operation == pkoVerify)
    RaisePublicKeyCryptoError("Unsupported operation");
  auto* key = dynamic_cast<TElEdDSAKeyMaterial*>(FKeyMaterial);
  if (!key) RaisePublicKeyCryptoError("Invalid key material type");
  if (Operation != pkoSignDetached) return 0;
  if (!key->GetIsSecretKey()) RaisePublicKeyCryptoError("Bad key material");
  size_t n = key->GetPublicKey().size();
  // The secret key has the same length as the public one, so it can stand in when the public part
  // is absent. A signature is twice as long: 32 gives 64 and 57 gives 114.
  if (n == 0) n = key->GetSecretKey().size();
  if (n == 32) return 64;
  if (n == 57) return 114;
  RaisePublicKeyCryptoError("Bad key material");
}

void TElEdDSAPublicKeyCrypto::LoadParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) {
  auto* id = dynamic_cast<TElEdDSAAlgorithmIdentifier*>(AlgorithmIdentifier);
  if (!id) RaisePublicKeyCryptoError("Invalid algorithm identifier");
  // This affects the prehash choice only if FAlgorithmOID has no variant number of its own.
  FVariant = id->GetVariant();
}

// Raises for every argument: a variant can be read from an identifier but not written back through
// this class.
void TElEdDSAPublicKeyCrypto::SaveParameters(TElAlgorithmIdentifier*) {
  RaisePublicKeyCryptoError("Invalid algorithm identifier");
}

}  // namespace ovik
