/*
 * Keeps an RSA key as one provider key and moves it between that key and DER, PEM, PKCS#8, XML and
 * algorithm identifiers. A load strips PEM, works out the encoding, imports the bytes into a fresh
 * provider key and swaps that key in when the import has succeeded, so a failed import leaves the
 * current key in place. A save exports from the provider key and wraps the result as FStoreFormat,
 * FKeyScheme, FPEMEncode and FPassphrase say; loads and setters change these fields, so what was
 * loaded last shapes what is saved next. Padding settings such as digest, salt and label live in
 * the provider key as properties, and the PSS and OAEP readers and writers translate them to and
 * from DER.
 */
#include "crypto/pubkey/rsa_key_material.h"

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
#include "crypto/rsa/lint_holder.h"
#include "crypto/rsa/rsa_der.h"
#include "crypto/rsa/rsa_keys.h"

namespace ovik {

namespace {

using keyfile::DERElement;
using keyfile::DERReader;
using rsa_der::Seq;
using rsa_der::Tlv;

// The digest that PSS and OAEP parameters imply when they name none. Writers leave it out and
// readers start from it, so both sides have to agree on this value.
constexpr int32_t kSHA1 = SB_ALGORITHM_DGST_SHA1;
// Stands for MGF1 in the MGF arguments and results of the PSS functions; WritePSSParams accepts no
// other value.
constexpr int32_t kMGF1 = 0x201;

// The identifiers are function-local statics, converted once on first use, so they do not depend
// on the initialization order of other source files.
const ByteArray& OidRSAEncryption() {
  static const ByteArray o = StrToOID("1.2.840.113549.1.1.1");
  return o;
}
const ByteArray& OidPSS() {
  static const ByteArray o = StrToOID("1.2.840.113549.1.1.10");
  return o;
}
const ByteArray& OidOAEP() {
  static const ByteArray o = StrToOID("1.2.840.113549.1.1.7");
  return o;
}
const ByteArray& OidMGF1() {
  static const ByteArray o = StrToOID("1.2.840.113549.1.1.8");
  return o;
}
const ByteArray& OidPSpecified() {
  static const ByteArray o = StrToOID("1.2.840.113549.1.1.9");
  return o;
}

// The other identifiers that name an RSA key in a PKCS#8 file.
bool IsRSAKeyOID(ByteSpan OID) {
  // Together with rsaEncryption these lead LoadSecret to scheme 0. The PSS and OAEP identifiers
  // are left out on purpose of the test, since they select their own schemes there.
  static const ByteArray x509 = StrToOID("2.5.8.1.1"), teletrust = StrToOID("1.3.36.3.4.3.2.2");
  ByteArray o = ToByteArray(OID);
  return o == OidRSAEncryption() || o == x509 || o == teletrust;
}

// A passphrase as the key-file code takes it, wiped on the way out.
class TPassText {
public:
  // The key-file functions want a std::string, so the secret bytes are copied into one. Keep the
  // object in the narrowest scope that covers the call, because the copy is wiped only when the
  // object is destroyed.
  explicit TPassText(const SecureBytes& P) : FText(P.begin(), P.end()) {}
  ~TPassText() { SecureZero(FText.data(), FText.size()); }
  const std::string& get() const noexcept { return FText; }

private:
  std::string FText;
};

// The size rule of the saves.
void PutOutput(ByteSpan Data, void* Buffer, int32_t& Size) {
  // Either condition alone makes the call a size query. For 300 bytes of data, Size 0 comes back
  // as 300 with nothing copied, Size 200 raises, and Size 512 copies 300 bytes and comes back as
  // 300.
  if (!Buffer || Size == 0) {
    Size = int32_t(Data.size());
    return;
  }
  if (Size < int32_t(Data.size())) RaisePublicKeyCryptoError("Output buffer is too small");
  if (!Data.empty()) std::memcpy(Buffer, Data.data(), Data.size());
  Size = int32_t(Data.size());
}

ByteArray PEMWrap(ByteSpan Data, const std::string& Header, const SecureBytes& Passphrase) {
  TPassText pass(Passphrase);
  // An empty passphrase means no encryption; there is no separate switch for it.
  bool encrypt = !Passphrase.empty();
  int32_t size = 0;
  // The first call has no buffer and only fetches the size needed. The second writes the text and
  // may lower size, which is why the buffer is cut to it afterwards.
  PEMEncode(Data.data(), int32_t(Data.size()), nullptr, size, Header, encrypt, pass.get());
  ByteArray out(size_t(std::max(size, 0)));
  if (size <= 0 || !PEMEncode(Data.data(), int32_t(Data.size()), out.data(), size, Header, encrypt, pass.get()))
    RaisePublicKeyCryptoError("PEM write error");
  out.resize(size_t(size));
  return out;
}

// Builds SEQUENCE { OID, NULL }. The NULL is written for every digest, while ReadDigestAlgId also
// accepts an identifier without it.
ByteArray DigestAlgId(int32_t Hash) {
  const uint8_t null[] = {0x05, 0x00};
  return Seq({Tlv(0x06, GetOIDByHashAlgorithm(Hash)), ByteSpan(null)});
}

// [0] and [1] of the PSS and OAEP parameters for a digest other than SHA-1.
ByteArray HashAndMGF(int32_t Hash) {
  // SHA-1 is the default for both the digest and the mask function, and DER omits defaults, so the
  // whole part is empty.
  if (Hash == kSHA1) return {};
  // The mask function gets the same digest as the signature or encryption itself; the writers have
  // no way to name a different one.
  ByteArray out = Tlv(0xA0, DigestAlgId(Hash));
  ByteArray mgf = Tlv(0xA1, Seq({Tlv(0x06, OidMGF1()), DigestAlgId(Hash)}));
  out.insert(out.end(), mgf.begin(), mgf.end());
  return out;
}

// Encodes a non-negative value as a minimal DER INTEGER. The leading zero byte at b[0] leaves room
// for a sign byte when the top bit of the value is set.
ByteArray SmallInteger(int32_t Value) {
  uint8_t b[5];
  StoreBE32(b + 1, uint32_t(Value));
  b[0] = 0;
  // Skips zero bytes as long as the next byte would not then read as negative. 20 is 00 00 00 00
  // 14 and becomes 02 01 14; 128 is 00 00 00 00 80, where the loop stops one byte earlier and
  // gives 02 02 00 80.
  size_t i = 0;
  while (i < 4 && b[i] == 0 && !(b[i + 1] & 0x80)) ++i;
  return Tlv(0x02, ByteSpan(b + i, 5 - i));
}

// AlgorithmIdentifier of a digest: OID with absent or NULL parameters.
bool ReadDigestAlgId(ByteSpan Encoding, int32_t& Hash) {
  DERElement seq, oid, null;
  // The whole encoding with its own header is expected here, not just the content, so callers pass
  // Encoding and never Content.
  if (!keyfile::DERReadSingle(Encoding, 0x30, seq)) return false;
  DERReader r(seq.Content);
  if (!r.Expect(0x06, oid)) return false;
  // Whatever follows the OID has to be an empty NULL, and the next test refuses anything after
  // that.
  if (!r.AtEnd() && (!r.Expect(0x05, null) || !null.Content.empty())) return false;
  if (!r.AtEnd()) return false;
  Hash = GetHashAlgorithmByOID(oid.Content);
  return true;
}

// Reads SEQUENCE { MGF1 OID, digest identifier }. The inner identifier is required: an MGF1
// without parameters is refused and not taken as SHA-1. Any other mask function is refused too.
bool ReadMGF1(ByteSpan Encoding, int32_t& MGFHash) {
  DERElement seq, oid, params;
  if (!keyfile::DERReadSingle(Encoding, 0x30, seq)) return false;
  DERReader r(seq.Content);
  if (!r.Expect(0x06, oid) || ToByteArray(oid.Content) != OidMGF1()) return false;
  if (!r.Next(params) || !r.AtEnd()) return false;
  return ReadDigestAlgId(params.Encoding, MGFHash);
}

// The explicit context element [n] holding exactly one element.
bool OnlyChild(const DERElement& E, DERElement& Child) {
  DERReader r(E.Content);
  return r.Next(Child) && r.AtEnd();
}

// NULL (true, nothing read) or the SEQUENCE of parameters.
bool OpenParams(ByteSpan Data, DERElement& Seq, bool& IsNull) {
  DERElement e;
  DERReader r(Data);
  // Exactly one element may be present; trailing bytes make the parameters unreadable.
  if (!r.Next(e) || !r.AtEnd()) return false;
  IsNull = e.Tag == 0x05;
  // A NULL that carries content is malformed, although IsNull is already set then. Callers
  // therefore test the return value before IsNull.
  if (IsNull) return e.Content.empty();
  Seq = e;
  return e.Tag == 0x30;
}

}  // namespace

// ---- construction ----------------------------------------------------------------------------

TElRSAKeyMaterial::TElRSAKeyMaterial(TElCustomCryptoProvider* Provider) : TElPublicKeyMaterial(Provider) {
  CreateOwnKey();
}

TElRSAKeyMaterial::TElRSAKeyMaterial(TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider)
    : TElPublicKeyMaterial(Manager, Provider) {
  CreateOwnKey();
}

// Without a provider no key is created here, which is why the accessors below test FKey before
// using it.
void TElRSAKeyMaterial::CreateOwnKey() {
  if (FProvider) FKey = FProvider->CreateKey(SB_ALGORITHM_PK_RSA, 0, nullptr);
}

std::unique_ptr<TElRSAKeyMaterial> TElRSAKeyMaterial::CreateInManager(TElCustomCryptoProviderManager* Manager,
                                                                      TElCustomCryptoProvider* Provider) {
  return std::make_unique<TElRSAKeyMaterial>(Manager, Provider);
}

std::unique_ptr<TElRSAKeyMaterial> TElRSAKeyMaterial::CreateFromCryptoKey(TElCustomCryptoKey* Key,
                                                                          TElCustomCryptoProvider* Provider) {
  // The provider is the one given, else the one the key belongs to, else the default that the base
  // class picks for nil.
  auto m = std::make_unique<TElRSAKeyMaterial>(Provider ? Provider : (Key ? Key->GetCryptoProvider() : nullptr));
  // The result takes ownership of Key, and the empty key its constructor made is released.
  m->ReplaceCryptoKey(Key);
  return m;
}

// ---- provider-key properties ---------------------------------------------------------------------

ByteArray TElRSAKeyMaterial::GetProp(ByteSpan PropID) { return FKey ? FKey->GetKeyProp(PropID, {}) : ByteArray(); }

// Does nothing while a background generation runs or when there is no key: the worker uses the
// same provider key, so it must not be changed meanwhile. No error is raised, so callers that need
// the value set have to check GetBusy first.
void TElRSAKeyMaterial::SetProp(ByteSpan PropID, ByteSpan Value) {
  if (!FBusy && FKey) FKey->SetKeyProp(PropID, Value);
}

void TElRSAKeyMaterial::SetPassphrase(const std::string& Value) {
  // Ignored while busy, like the property setters. The value is used for decoding by the next load
  // and for encryption by the next save.
  if (!FBusy) FPassphrase.assign(Value.begin(), Value.end());
}

void TElRSAKeyMaterial::SetPEMEncode(bool Value) {
  if (!FBusy) FPEMEncode = Value;
}

std::string TElRSAKeyMaterial::GetStrLabel() { return StringOf(GetProp(SB_KEYPROP_STRLABEL())); }
void TElRSAKeyMaterial::SetStrLabel(const std::string& Value) { SetProp(SB_KEYPROP_STRLABEL(), BytesOf(Value)); }
int32_t TElRSAKeyMaterial::GetSaltSize() { return GetIntegerPropFromBuffer(GetProp(SB_KEYPROP_SALT_SIZE()), 0); }
void TElRSAKeyMaterial::SetSaltSize(int32_t Value) { SetProp(SB_KEYPROP_SALT_SIZE(), GetBufferFromInteger(Value)); }

int32_t TElRSAKeyMaterial::GetHashAlgorithm() {
  ByteArray v = GetProp(SB_KEYPROP_HASH_ALGORITHM());
  // The property holds the digest as an OID, not as a number. A property that was never set reads
  // as unknown and not as SHA-1.
  return v.empty() ? SB_ALGORITHM_UNKNOWN : GetHashAlgorithmByOID(v);
}

void TElRSAKeyMaterial::SetHashAlgorithm(int32_t Value) {
  SetProp(SB_KEYPROP_HASH_ALGORITHM(), GetOIDByHashAlgorithm(Value));
}

int32_t TElRSAKeyMaterial::GetMGFAlgorithm() {
  ByteArray v = GetProp(SB_KEYPROP_MGF_ALGORITHM());
  return v.empty() ? SB_ALGORITHM_UNKNOWN : GetAlgorithmByOID(v);
}

void TElRSAKeyMaterial::SetMGFAlgorithm(int32_t Value) { SetProp(SB_KEYPROP_MGF_ALGORITHM(), GetOIDByAlgorithm(Value)); }

int32_t TElRSAKeyMaterial::GetTrailerField() {
  return GetIntegerPropFromBuffer(GetProp(SB_KEYPROP_TRAILER_FIELD()), 0);
}

void TElRSAKeyMaterial::SetTrailerField(int32_t Value) {
  SetProp(SB_KEYPROP_TRAILER_FIELD(), GetBufferFromInteger(Value));
}

void TElRSAKeyMaterial::SetRawKey(bool Value) { SetProp(SB_KEYPROP_RSA_RAWKEY(), GetBufferFromBool(Value)); }
ByteArray TElRSAKeyMaterial::GetPublicModulus() { return GetProp(SB_KEYPROP_RSA_M()); }
ByteArray TElRSAKeyMaterial::GetPublicExponent() { return GetProp(SB_KEYPROP_RSA_E()); }

SecureBytes TElRSAKeyMaterial::GetPrivateExponent() {
  // The property arrives in an ordinary byte array, so it is moved to secure storage and the first
  // copy is wiped before returning.
  ByteArray d = GetProp(SB_KEYPROP_RSA_D());
  SecureBytes out(d.begin(), d.end());
  SecureZero(d.data(), d.size());
  return out;
}

// ---- overrides of the base -------------------------------------------------------------------------

bool TElRSAKeyMaterial::GetValid() { return FKey && FKey->GetIsValid(); }
int32_t TElRSAKeyMaterial::GetBits() { return FKey ? FKey->GetBits() : 0; }

void TElRSAKeyMaterial::GenerateKey(int32_t Bits) {
  if (!FKey) RaisePublicKeyCryptoError("Key not found");
  // Generation works inside the current provider key, whereas the loads build a fresh one. The
  // callback is how CancelAsyncOperation can reach a generation running on the worker.
  FKey->Generate(Bits, nullptr, GetGenerationCallback());
}

void TElRSAKeyMaterial::ClearSecret() {
  if (FKey) FKey->ClearSecret();
}

void TElRSAKeyMaterial::ClearPublic() {
  if (FKey) FKey->ClearPublic();
}

bool TElRSAKeyMaterial::Matches(TElPublicKeyMaterial* Other) {
  auto* o = dynamic_cast<TElRSAKeyMaterial*>(Other);
  // A nil Other, another kind of material or a missing key on either side gives false and no
  // error.
  return o && FKey && o->FKey && FKey->Matches(o->FKey, nullptr);
}

void TElRSAKeyMaterial::Assign(TElKeyMaterial* Source) {
  auto* s = dynamic_cast<TElRSAKeyMaterial*>(Source);
  if (!s) RaisePublicKeyCryptoError("Invalid key material type");
  // Assigning to itself has to stop here, since the steps below would replace the very key they
  // copy from.
  if (s == this) return;
  TElCustomCryptoKey* copy = nullptr;
  // The clone is made by the provider that owns the source key, and before any field changes, so a
  // failing clone leaves this object as it was.
  if (s->FKey) copy = s->FKey->GetCryptoProvider()->CloneKey(s->FKey, nullptr);
  FPassphrase = s->FPassphrase;
  FPEMEncode = s->FPEMEncode;
  FKeyScheme = s->FKeyScheme;
  FStoreFormat = s->FStoreFormat;
  ReplaceCryptoKey(copy);
  FProvider = s->FProvider;
  FCryptoProviderManager = s->FCryptoProviderManager;
}

bool TElRSAKeyMaterial::Equals(TElKeyMaterial* Other, bool PublicOnly) {
  auto* o = dynamic_cast<TElRSAKeyMaterial*>(Other);
  // Two materials without keys are not equal, and neither are a key with a public part and one
  // without.
  if (!o || !FKey || !o->FKey || FKey->GetIsPublic() != o->FKey->GetIsPublic()) return false;
  // With both secret parts present and PublicOnly false, the provider compares the keys in full.
  // In every other case, also when just one side has a secret part, the scheme, mask function,
  // modulus and exponent decide.
  if (FKey->GetIsSecret() && o->FKey->GetIsSecret() && !PublicOnly) return FKey->Equals(o->FKey, false, nullptr);
  return GetMGFAlgorithm() == o->GetMGFAlgorithm() && FKeyScheme == o->FKeyScheme &&
         GetPublicModulus() == o->GetPublicModulus() && GetPublicExponent() == o->GetPublicExponent();
}

std::unique_ptr<TElKeyMaterial> TElRSAKeyMaterial::Clone() {
  // The constructor makes an empty key first; Assign then replaces it with a copy of this one and
  // also carries over the passphrase, the format fields and the manager.
  auto m = std::make_unique<TElRSAKeyMaterial>(FProvider);
  m->Assign(this);
  return m;
}

// ---- loading -----------------------------------------------------------------------------------------

TElCustomCryptoKey* TElRSAKeyMaterial::NewKeyLikeCurrent() {
  // Builds an empty RSA key for an import. It belongs to the caller, who has to release it through
  // FProvider or hand it to ReplaceCryptoKey.
  if (!FProvider) RaisePublicKeyCryptoError("Key not found");
  TElCustomCryptoKey* k = FProvider->CreateKey(SB_ALGORITHM_PK_RSA, 0, nullptr);
  if (FKey) {
    try {
      // The raw-key setting is a choice of the user and not part of the loaded data, so it is
      // carried over; without this each load would drop it.
      ByteArray raw = FKey->GetKeyProp(SB_KEYPROP_RSA_RAWKEY(), {});
      if (!raw.empty()) k->SetKeyProp(SB_KEYPROP_RSA_RAWKEY(), raw);
    } catch (...) {
      FProvider->ReleaseKey(k);
      throw;
    }
  }
  return k;
}

// Runs Step on a fresh key and installs that key only if Step returns. When Step raises, the fresh
// key is released, the error passes on and the old key stays. Step has to work on the key it is
// given, since FKey is still the old one at that time.
template <class F>
void TElRSAKeyMaterial::ImportInto(F&& Step) {
  TElCustomCryptoKey* fresh = NewKeyLikeCurrent();
  try {
    Step(fresh);
  } catch (...) {
    FProvider->ReleaseKey(fresh);
    throw;
  }
  ReplaceCryptoKey(fresh);
}

SecureBytes TElRSAKeyMaterial::DecodePEMInput(ByteSpan Input, bool Secret) {
  // Input that is not PEM is taken as DER and returned as it is, so the import that follows is
  // what finds broken data.
  if (!IsPEM(Input.data(), int32_t(Input.size()))) return SecureBytes(Input.begin(), Input.end());
  SecureBytes out;
  std::string header;
  TPassText pass(FPassphrase);
  int32_t r = PEMDecodeBytes(Input, pass.get(), out, header);
  // Only secret loads report a wrong passphrase by name; a public load reports the same result as
  // invalid PEM data.
  if (r == PEM_DECODE_RESULT_INVALID_PASSPHRASE && Secret) RaisePublicKeyCryptoError("Invalid passphrase");
  if (r != 0) RaisePublicKeyCryptoError("Invalid PEM data");
  return out;
}

void TElRSAKeyMaterial::LoadPublic(const void* Buffer, int32_t Size) {
  // A nil Buffer or a Size of 0 or less becomes an empty span, so no pointer arithmetic is done on
  // it.
  ByteSpan in = Buffer && Size > 0 ? ByteSpan(static_cast<const uint8_t*>(Buffer), size_t(Size)) : ByteSpan();
  SecureBytes der = DecodePEMInput(in, false);
  ImportInto([&](TElCustomCryptoKey* k) { k->ImportPublic(der.data(), int32_t(der.size()), nullptr); });
  // Reached only after a successful import. From here on the key is saved as bare DER until
  // SetPEMEncode asks for PEM again.
  FPEMEncode = false;
  FKeyScheme = 0;
  FStoreFormat = 0;
}

void TElRSAKeyMaterial::LoadSecret(const void* Buffer, int32_t Size) {
  ByteSpan in = Buffer && Size > 0 ? ByteSpan(static_cast<const uint8_t*>(Buffer), size_t(Size)) : ByteSpan();
  SecureBytes der = DecodePEMInput(in, true);
  TElPKCS8PrivateKey p8;
  int32_t r;
  {
    // The block ends right after the parse so that the plain passphrase is wiped before the import
    // starts.
    TPassText pass(FPassphrase);
    r = p8.LoadFromBytes(der, pass.get());
  }
  // Tested before the PKCS#1 attempt below; otherwise a mistyped passphrase would surface as an
  // import error on still encrypted bytes.
  if (r == SB_PKCS8_ERROR_INVALID_PASSWORD) RaisePublicKeyCryptoError("Invalid passphrase");
  if (r != 0) {
    // Not PKCS#8: a PKCS#1 RSAPrivateKey, full or short.
    ImportInto([&](TElCustomCryptoKey* k) { k->ImportSecret(der.data(), int32_t(der.size()), nullptr); });
    FPEMEncode = false;
    FStoreFormat = 0;
    return;
  }
  ByteArray alg = p8.GetKeyAlgorithm();
  // The scheme numbers are those of FKeyScheme: 0 plain RSA, 1 OAEP, 2 PSS.
  uint8_t scheme;
  if (IsRSAKeyOID(alg)) scheme = 0;
  else if (alg == OidOAEP()) scheme = 1;
  else if (alg == OidPSS()) scheme = 2;
  else RaisePublicKeyCryptoError("Unsupported algorithm: " + OIDToStr(alg));
  const SecureBytes& key = p8.GetKeyMaterial();
  // The padding properties are set on k within the same step, because SetProp would write to the
  // key about to be replaced. An error while setting them also discards the imported key.
  ImportInto([&](TElCustomCryptoKey* k) {
    k->ImportSecret(key.data(), int32_t(key.size()), nullptr);
    if (scheme == 2) {
      int32_t hash, salt, mgf, mgfHash, trailer;
      ReadPSSParams(p8.GetKeyAlgorithmParams(), hash, salt, mgf, mgfHash, trailer);
      k->SetKeyProp(SB_KEYPROP_SALT_SIZE(), GetBufferFromInteger(salt));
      k->SetKeyProp(SB_KEYPROP_HASH_ALGORITHM(), GetOIDByHashAlgorithm(hash));
    } else if (scheme == 1) {
      int32_t hash, mgfHash;
      std::string label;
      ReadOAEPParams(p8.GetKeyAlgorithmParams(), hash, mgfHash, label);
      k->SetKeyProp(SB_KEYPROP_STRLABEL(), BytesOf(label));
      k->SetKeyProp(SB_KEYPROP_HASH_ALGORITHM(), GetOIDByHashAlgorithm(hash));
    }
  });
  if (scheme != 0) FKeyScheme = scheme;
  FPEMEncode = false;
  // Makes SaveSecret write PKCS#8 again for a key that came from PKCS#8.
  FStoreFormat = 1;
}

void TElRSAKeyMaterial::LoadPublicComponents(const void* Modulus, int32_t ModulusSize, const void* Exponent,
                                             int32_t ExponentSize) {
  int32_t size = 0;
  // Fetches the size with a nil buffer; its return value is not needed, as a size of 0 or less is
  // caught below.
  RSAEncodePublicKey(Modulus, ModulusSize, Exponent, ExponentSize, OidRSAEncryption(), nullptr, size, false);
  ByteArray spki(size_t(std::max(size, 0)));
  if (size <= 0 ||
      !RSAEncodePublicKey(Modulus, ModulusSize, Exponent, ExponentSize, OidRSAEncryption(), spki.data(), size, false))
    RaisePublicKeyCryptoError("Invalid public key");
  spki.resize(size_t(size));
  // Going through LoadPublic gives the same key replacement and reset of the format fields as
  // loading an encoded key.
  LoadPublic(spki.data(), int32_t(spki.size()));
}

bool TElRSAKeyMaterial::EncodePrivateKey(const void* N, int32_t NSize, const void* E, int32_t ESize, const void* D,
                                         int32_t DSize, void* Out, int32_t& OutSize) {
  return RSAEncodePrivateKeyShort(N, NSize, E, ESize, D, DSize, Out, OutSize);
}

bool TElRSAKeyMaterial::DecodePrivateKey(const void* Blob, int32_t BlobSize, void* N, int32_t& NSize, void* E,
                                         int32_t& ESize, void* D, int32_t& DSize, void* P, int32_t& PSize, void* Q,
                                         int32_t& QSize, void* DP, int32_t& DPSize, void* DQ, int32_t& DQSize,
                                         void* QInv, int32_t& QInvSize) {
  return RSADecodePrivateKeyEx(Blob, BlobSize, N, NSize, E, ESize, D, DSize, P, PSize, Q, QSize, DP, DPSize, DQ,
                               DQSize, QInv, QInvSize);
}

// ---- saving ---------------------------------------------------------------------------------------------

void TElRSAKeyMaterial::SavePublic(void* Buffer, int32_t& Size) {
  if (!FKey) RaisePublicKeyCryptoError("Key not found");
  int32_t n = 0;
  FKey->ExportPublic(nullptr, n, nullptr);
  // The export is called twice, first for the size and then for the bytes; the second call may
  // report fewer, hence the resize.
  ByteArray der(size_t(std::max(n, 0)));
  FKey->ExportPublic(der.data(), n, nullptr);
  der.resize(size_t(n));
  // A public key is never encrypted, so the empty passphrase is passed even when FPassphrase is
  // set.
  if (FPEMEncode) der = PEMWrap(der, "PUBLIC KEY", {});
  // The size rule is applied last, to the finished output, so a size query also reports the length
  // with PEM added.
  PutOutput(der, Buffer, Size);
}

void TElRSAKeyMaterial::SaveSecret(void* Buffer, int32_t& Size) {
  if (!FKey) RaisePublicKeyCryptoError("Key not found");
  int32_t n = 0;
  FKey->ExportSecret(nullptr, n, nullptr);
  SecureBytes der(size_t(std::max(n, 0)));
  FKey->ExportSecret(der.data(), n, nullptr);
  der.resize(size_t(n));
  ByteArray out;
  // Three outputs are possible: PKCS#8 when FStoreFormat is 1, else the exported key in PEM, else
  // the exported key as it is. The passphrase takes part in the first two; the bare form has no
  // place for encryption.
  if (FStoreFormat == 1) {
    TElPKCS8PrivateKey p8;
    p8.SetSymmetricAlgorithm(SB_ALGORITHM_CNT_3DES);
    p8.SetUseNewVersion(true);
    p8.SetKeyMaterial(der);
    // The scheme decides the algorithm identifier stored beside the key, so that LoadSecret finds
    // the same scheme again. For PSS the mask function and trailer are fixed here to MGF1 and 1,
    // and only digest and salt come from the key.
    if (FKeyScheme == 1) {
      p8.SetKeyAlgorithm(OidOAEP());
      p8.SetKeyAlgorithmParams(WriteOAEPParams(GetHashAlgorithm(), GetStrLabel()));
    } else if (FKeyScheme == 2) {
      p8.SetKeyAlgorithm(OidPSS());
      p8.SetKeyAlgorithmParams(WritePSSParams(GetHashAlgorithm(), GetSaltSize(), kMGF1, 1));
    } else {
      p8.SetKeyAlgorithm(OidRSAEncryption());
      p8.SetKeyAlgorithmParams(ByteArray{0x05, 0x00});
    }
    // PKCS#8 content keeps its own PEM labels and its own encryption.
    TPassText pass(FPassphrase);
    if (p8.SaveToBytes(pass.get(), FPEMEncode, out) != 0) RaisePublicKeyCryptoError("PEM write error");
  } else if (FPEMEncode) {
    out = PEMWrap(der, "RSA PRIVATE KEY", FPassphrase);
  } else {
    out.assign(der.begin(), der.end());
  }
  PutOutput(out, Buffer, Size);
  SecureZero(out.data(), out.size());
}

// ---- algorithm identifiers --------------------------------------------------------------------------------

void TElRSAKeyMaterial::LoadParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) {
  // The class of the identifier selects the scheme, and its values become provider-key properties.
  // A nil pointer or another class matches no cast and raises.
  if (auto* pss = dynamic_cast<TElRSAPSSAlgorithmIdentifier*>(AlgorithmIdentifier)) {
    FKeyScheme = 2;
    SetHashAlgorithm(pss->HashAlgorithm);
    SetMGFAlgorithm(pss->MGF);
    SetSaltSize(pss->SaltSize);
    SetTrailerField(pss->TrailerField);
  } else if (auto* oaep = dynamic_cast<TElRSAOAEPAlgorithmIdentifier*>(AlgorithmIdentifier)) {
    FKeyScheme = 1;
    SetHashAlgorithm(oaep->HashAlgorithm);
    SetMGFAlgorithm(oaep->MGF);
    SetStrLabel(oaep->StrLabel);
  } else if (dynamic_cast<TElRSAAlgorithmIdentifier*>(AlgorithmIdentifier)) {
    FKeyScheme = 0;
  } else {
    RaisePublicKeyCryptoError("Invalid key parameters");
  }
}

void TElRSAKeyMaterial::SaveParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) {
  // The class of the identifier, not FKeyScheme, decides which values are written. The key has one
  // digest property, so it fills both the digest and the mask digest.
  if (auto* pss = dynamic_cast<TElRSAPSSAlgorithmIdentifier*>(AlgorithmIdentifier)) {
    pss->HashAlgorithm = GetHashAlgorithm();
    pss->MGF = GetMGFAlgorithm();
    pss->MGFHashAlgorithm = GetHashAlgorithm();
    pss->SaltSize = GetSaltSize();
    pss->TrailerField = GetTrailerField();
  } else if (auto* oaep = dynamic_cast<TElRSAOAEPAlgorithmIdentifier*>(AlgorithmIdentifier)) {
    oaep->HashAlgorithm = GetHashAlgorithm();
    oaep->MGF = GetMGFAlgorithm();
    oaep->MGFHashAlgorithm = GetHashAlgorithm();
    oaep->StrLabel = GetStrLabel();
  } else if (!dynamic_cast<TElRSAAlgorithmIdentifier*>(AlgorithmIdentifier)) {
    RaisePublicKeyCryptoError("Invalid key parameters");
  }
}

// ---- PSS and OAEP parameters ---------------------------------------------------------------------------------

ByteArray TElRSAKeyMaterial::WritePSSParams(int32_t Hash, int32_t SaltSize, int32_t MGF, int32_t TrailerField) {
  // An empty result signals an unsupported mask function; a valid parameter set has at least the
  // two bytes of an empty SEQUENCE.
  if (MGF != kMGF1) return {};
  ByteArray body = HashAndMGF(Hash);
  // DER leaves out values equal to their defaults (salt 20, trailer 1).
  if (SaltSize != 20) {
    // SHA-256 with salt 32 gives [0] and [1] naming SHA-256 followed by A2 03 02 01 20, while
    // SHA-1 with salt 20 and trailer 1 leaves just 30 00.
    ByteArray s = Tlv(0xA2, SmallInteger(SaltSize));
    body.insert(body.end(), s.begin(), s.end());
  }
  if (TrailerField != 1) {
    ByteArray t = Tlv(0xA3, SmallInteger(TrailerField));
    body.insert(body.end(), t.begin(), t.end());
  }
  return Tlv(0x30, body);
}

bool TElRSAKeyMaterial::PSSKeyAllows(ByteSpan SubjectPublicKeyInfo, int32_t Hash, int32_t MGFHash,
                                     int32_t SaltSize) {
  DERElement spki, alg, oid, params;
  // The limits apply only to a key whose identifier is the PSS one and carries parameters. Other
  // input, also one that does not parse as a SubjectPublicKeyInfo, has no PSS limits to compare
  // and yields true.
  if (!keyfile::DERReadSingle(SubjectPublicKeyInfo, 0x30, spki)) return true;
  DERReader r(spki.Content);
  if (!r.Expect(0x30, alg)) return true;
  DERReader a(alg.Content);
  if (!a.Expect(0x06, oid) || ToByteArray(oid.Content) != OidPSS() || a.AtEnd()) return true;
  int32_t keyHash, keySalt, mgf, keyMGFHash, trailer;
  // From here on the key is known to be a PSS key with parameters, so anything unreadable yields
  // false.
  if (!a.Next(params) || !a.AtEnd()) return false;
  if (params.Tag == 0x05) return true;  // NULL restricts nothing, as absent parameters
  if (!ReadPSSParams(params.Encoding, keyHash, keySalt, mgf, keyMGFHash, trailer)) return false;
  // Digests have to match exactly, but the salt in the key is a minimum: for a key with SHA-256
  // and salt 32, a signature with salt 64 passes and one with salt 20 does not.
  return Hash == keyHash && MGFHash == keyMGFHash && SaltSize >= keySalt;
}

bool TElRSAKeyMaterial::ReadPSSParams(ByteSpan Data, int32_t& Hash, int32_t& SaltSize, int32_t& MGF,
                                      int32_t& MGFHash, int32_t& TrailerField) {
  // Defaults go in first, since each field may be absent. When false is returned, the outputs can
  // hold a mix of defaults and values already read.
  Hash = kSHA1;
  SaltSize = 20;
  MGF = kMGF1;
  MGFHash = kSHA1;
  TrailerField = 1;
  DERElement seq;
  bool isNull = false;
  if (!OpenParams(Data, seq, isNull)) return false;
  if (isNull) return true;
  DERReader r(seq.Content);
  int32_t next = 0;  // the lowest tag number still allowed
  while (!r.AtEnd()) {
    DERElement e, child;
    // Tags must rise, which refuses both duplicates and wrong order. After [0] next is 1, so [2]
    // may follow and a second [0] may not; after [2] next is 3 and only [3] is left.
    if (!r.Next(e) || e.Tag < 0xA0 || e.Tag > 0xA3 || int32_t(e.Tag - 0xA0) < next || !OnlyChild(e, child))
      return false;
    next = e.Tag - 0xA0 + 1;
    int32_t v;
    switch (e.Tag) {
      case 0xA0:
        if (!ReadDigestAlgId(child.Encoding, Hash)) return false;
        break;
      case 0xA1:
        if (!ReadMGF1(child.Encoding, MGFHash)) return false;
        break;
      case 0xA2:
        if (child.Tag != 0x02 || !keyfile::DERReadSmallInteger(child.Content, v)) return false;
        SaltSize = v;
        break;
      default:
        if (child.Tag != 0x02 || !keyfile::DERReadSmallInteger(child.Content, v)) return false;
        TrailerField = v;
        // The trailer field has one defined value, 1, so any other is refused even though it is a
        // well-formed integer.
        if (v != 1) return false;
        break;
    }
  }
  return true;
}

ByteArray TElRSAKeyMaterial::WriteOAEPParams(int32_t Hash, const std::string& Label) {
  ByteArray body = HashAndMGF(Hash);
  if (!Label.empty()) {
    // A label is stored as pSpecified with an OCTET STRING: "abc" gives A2 12 30 10, the eleven
    // bytes of the OID, then 04 03 61 62 63. An empty label is the default and is left out.
    ByteArray l = Tlv(0xA2, Seq({Tlv(0x06, OidPSpecified()), Tlv(0x04, BytesOf(Label))}));
    body.insert(body.end(), l.begin(), l.end());
  }
  // With all values at their defaults this writes NULL, where WritePSSParams writes an empty
  // SEQUENCE; both readers accept either form.
  if (body.empty()) return ByteArray{0x05, 0x00};
  return Tlv(0x30, body);
}

bool TElRSAKeyMaterial::ReadOAEPParams(ByteSpan Data, int32_t& Hash, int32_t& MGFHash, std::string& Label) {
  Hash = kSHA1;
  MGFHash = kSHA1;
  Label.clear();
  DERElement seq;
  bool isNull = false;
  if (!OpenParams(Data, seq, isNull)) return false;
  if (isNull) return true;
  DERReader r(seq.Content);
  int32_t next = 0;
  while (!r.AtEnd()) {
    DERElement e, child;
    // The same rising-tag rule as in ReadPSSParams, but with [2] as the last tag, since OAEP has
    // no trailer field.
    if (!r.Next(e) || e.Tag < 0xA0 || e.Tag > 0xA2 || int32_t(e.Tag - 0xA0) < next || !OnlyChild(e, child))
      return false;
    next = e.Tag - 0xA0 + 1;
    if (e.Tag == 0xA0) {
      if (!ReadDigestAlgId(child.Encoding, Hash)) return false;
    } else if (e.Tag == 0xA1) {
      if (!ReadMGF1(child.Encoding, MGFHash)) return false;
    } else {
      DERElement src, oid, label;
      if (!keyfile::DERReadSingle(child.Encoding, 0x30, src)) return false;
      DERReader s(src.Content);
      if (!s.Expect(0x06, oid) || ToByteArray(oid.Content) != OidPSpecified() || !s.Expect(0x04, label) ||
          !s.AtEnd())
        return false;
      Label = StringOf(label.Content);
    }
  }
  return true;
}

// ---- XML RSAKeyValue ------------------------------------------------------------------------------------------

namespace {

// n, e and the given d, p and q completed to the full private key; false
// when the values do not form one.
bool CompletePrivateKey(const SecureBytes& N, const SecureBytes& E, const SecureBytes& DIn, const SecureBytes& P,
                        const SecureBytes& Q, SecureBytes& Out) {
  // Both primes are required, while DIn may be empty and is then computed from e and the primes.
  if (N.empty() || E.empty() || P.empty() || Q.empty()) return false;
  // The public parts and the widths before any work: testing e and
  // completing the key cost with the widths of e and of the primes.
  if (!RSAPrivatePartsFit(N, E, DIn, P, Q)) return false;
  TLIntHolder e(E);
  // d is found by Fermat's inverse modulo e, which needs a prime e.
  if (LIntIsZero(e) || (DIn.empty() && (!LIntIsPrime(e) || LIntBitCount(e) < 2))) return false;
  // bd starts as the given d, and RSACompletePrivateParts works on it and the three CRT values in
  // place, so they have to be passed on from here and not from DIn.
  SecureBytes bd = DIn, bdp, bdq, bqi;
  if (!RSACompletePrivateParts(N, E, P, Q, bd, bdp, bdq, bqi)) return false;
  int32_t size = 0;
  auto encode = [&](void* out, int32_t& sz) {
    return RSAEncodePrivateKey(N.data(), int32_t(N.size()), E.data(), int32_t(E.size()), bd.data(),
                               int32_t(bd.size()), P.data(), int32_t(P.size()), Q.data(), int32_t(Q.size()),
                               bdp.data(), int32_t(bdp.size()), bdq.data(), int32_t(bdq.size()), bqi.data(),
                               int32_t(bqi.size()), out, sz);
  };
  encode(nullptr, size);
  Out.assign(size_t(std::max(size, 0)), 0);
  bool ok = size > 0 && encode(Out.data(), size);
  // On failure Out is left empty, so no half-written key can be imported.
  Out.resize(ok ? size_t(size) : 0);
  return ok;
}

}  // namespace

void TElRSAKeyMaterial::LoadFromXML(const std::string& Text) {
  enum { kN, kE, kD, kP, kQ, kDP, kDQ, kQInv };
  std::vector<SecureBytes> v =
      ReadXMLKeyValue(Text, "RSAKeyValue", {"Modulus", "Exponent", "D", "P", "Q", "DP", "DQ", "InverseQ"});
  // The modulus and exponent are required in every form; the remaining values decide which of the
  // four branches below is taken.
  if (v[kN].empty() || v[kE].empty()) RaisePublicKeyCryptoError("Invalid XML string");
  auto bytes = [](const SecureBytes& b) { return b.data(); };
  auto len = [](const SecureBytes& b) { return int32_t(b.size()); };
  SecureBytes blob;
  bool secret = true;
  // Any CRT value selects the full form, encoded from the values as given with nothing computed.
  // The branches go from most to least complete: P or Q alone leads to completion, D alone to the
  // short private key, and none of them to a public key.
  if (!v[kDP].empty() || !v[kDQ].empty() || !v[kQInv].empty()) {
    int32_t size = 0;
    auto encode = [&](void* out, int32_t& sz) {
      return RSAEncodePrivateKey(bytes(v[kN]), len(v[kN]), bytes(v[kE]), len(v[kE]), bytes(v[kD]), len(v[kD]),
                                 bytes(v[kP]), len(v[kP]), bytes(v[kQ]), len(v[kQ]), bytes(v[kDP]), len(v[kDP]),
                                 bytes(v[kDQ]), len(v[kDQ]), bytes(v[kQInv]), len(v[kQInv]), out, sz);
    };
    encode(nullptr, size);
    blob.assign(size_t(std::max(size, 0)), 0);
    if (size <= 0 || !encode(blob.data(), size)) RaisePublicKeyCryptoError("Invalid secret key");
    blob.resize(size_t(size));
  } else if (!v[kP].empty() || !v[kQ].empty()) {
    bool ok = false;
    try {
      ok = CompletePrivateKey(v[kN], v[kE], v[kD], v[kP], v[kQ], blob);
    } catch (const std::exception& e) {
      // An ordinary error from the arithmetic counts as values that form no key and ends as
      // "Invalid secret key", while severe errors pass unchanged.
      if (IsFatalException(e)) throw;
    }
    if (!ok) RaisePublicKeyCryptoError("Invalid secret key");
  } else if (v[kD].empty()) {
    secret = false;
    ByteArray spki = RSAEncodePublicKeyBytes(v[kN], v[kE], false);
    if (spki.empty()) RaisePublicKeyCryptoError("Invalid public key");
    blob.assign(spki.begin(), spki.end());
  } else {
    int32_t size = 0;
    EncodePrivateKey(bytes(v[kN]), len(v[kN]), bytes(v[kE]), len(v[kE]), bytes(v[kD]), len(v[kD]), nullptr, size);
    blob.assign(size_t(std::max(size, 0)), 0);
    if (size <= 0 || !EncodePrivateKey(bytes(v[kN]), len(v[kN]), bytes(v[kE]), len(v[kE]), bytes(v[kD]), len(v[kD]),
                                       blob.data(), size))
      RaisePublicKeyCryptoError("Invalid secret key");
    blob.resize(size_t(size));
  }
  // The error raised inside the step passes through ImportInto, which releases the fresh key
  // first. The format fields are not touched by an XML load.
  ImportInto([&](TElCustomCryptoKey* k) {
    try {
      if (secret) k->ImportSecret(blob.data(), int32_t(blob.size()), nullptr);
      else k->ImportPublic(blob.data(), int32_t(blob.size()), nullptr);
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
      RaisePublicKeyCryptoError(secret ? "Invalid secret key" : "Invalid public key");
    }
  });
}

std::string TElRSAKeyMaterial::SaveToXML(bool IncludePrivate) {
  auto b64 = [](ByteSpan b) { return EncodeXMLBase64(b); };
  // Asking for the private part of a key that has none is no error; the public form below is
  // written instead.
  if (IncludePrivate && GetIsSecretKey()) {
    int32_t n = 0;
    FKey->ExportSecret(nullptr, n, nullptr);
    SecureBytes blob(size_t(std::max(n, 0)));
    FKey->ExportSecret(blob.data(), n, nullptr);
    blob.resize(size_t(std::max(n, 0)));
    if (blob.empty()) RaisePublicKeyCryptoError("Invalid secret key");
    TRSAKeyComponents k;
    std::string out;
    // The element has places for exactly two primes and their CRT values, so the full form needs
    // both HasCRT and an empty Others. A key that does not fit is written with the modulus,
    // exponent and D alone, read from the key properties.
    if (RSADecodePrivateKeyComponents(blob, k) && k.HasCRT() && k.Others.empty()) {
      out = "<RSAKeyValue><Modulus>" + b64(k.N) + "</Modulus><Exponent>" + b64(k.E) + "</Exponent><D>" + b64(k.D) +
            "</D><P>" + b64(k.P) + "</P><Q>" + b64(k.Q) + "</Q><DP>" + b64(k.DP) + "</DP><DQ>" + b64(k.DQ) +
            "</DQ><InverseQ>" + b64(k.QInv) + "</InverseQ></RSAKeyValue>";
    } else {
      SecureBytes d = GetPrivateExponent();
      out = "<RSAKeyValue><Modulus>" + b64(GetPublicModulus()) + "</Modulus><Exponent>" + b64(GetPublicExponent()) +
            "</Exponent><D>" + b64(d) + "</D></RSAKeyValue>";
    }
    // These parts are in ordinary arrays that do not wipe themselves, so they are cleared by hand;
    // N and E are public and stay.
    for (ByteArray* b : {&k.D, &k.P, &k.Q, &k.DP, &k.DQ, &k.QInv}) SecureZero(b->data(), b->size());
    return out;
  }
  if (GetIsPublicKey())
    return "<RSAKeyValue><Modulus>" + b64(GetPublicModulus()) + "</Modulus><Exponent>" + b64(GetPublicExponent()) +
           "</Exponent></RSAKeyValue>";
  // A key with neither part gives an empty string, not an error.
  return {};
}

}  // namespace ovik
