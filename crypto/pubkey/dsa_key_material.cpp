/*
 * Keeps a DSA key as properties of a provider key object, converts it to and from PEM, DER, PKCS#8
 * and XML, and signs and verifies with it through a provider context. Loaders first decode their
 * input into plain numbers or one private key blob and only then touch FKey. Generation can run on
 * a worker, and while FBusy is set the property setters do nothing. The crypto class derives its
 * algorithm identifier and hash from a number or an OID, checked against one table, and opens a
 * context only for a key with the part the operation needs.
 */
#include "crypto/pubkey/dsa_key_material.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "asn1/oid_tables.h"
#include "asn1/tag_tree.h"
#include "crypto/algid/algorithm_identifier.h"
#include "crypto/dsa/dsa.h"
#include "crypto/keyfile/der_reader.h"
#include "crypto/keyfile/keyfile_errors.h"
#include "crypto/keyfile/pem.h"
#include "crypto/keyfile/pkcs8.h"
#include "crypto/provider/crypto_provider.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "crypto/rsa/rsa_der.h"
#include "names/rdn.h"

namespace ovik {

namespace {

using keyfile::DERElement;
using keyfile::DERReader;

// The signature identifiers and their algorithm numbers.
struct TDSAOID {
  const char* Dotted;
  int32_t Number;
};
// Being listed here is what makes a signature algorithm acceptable to the two support checks.
// Numbers may repeat, as 60 and 61 do, because one algorithm can have more than one identifier.
// The conversion between number and OID is done by the OID helpers, so a new entry must be known
// to them as well.
const TDSAOID kOIDs[] = {
    {"1.2.840.10040.4.1", 4},          {"1.2.840.10040.4.3", 5},          {"2.16.840.1.101.3.4.3.1", 34},
    {"2.16.840.1.101.3.4.3.2", 35},    {"2.16.840.1.101.3.4.3.5", 60},    {"1.3.6.1.4.1.34850.2.2.3.1", 60},
    {"2.16.840.1.101.3.4.3.6", 61},    {"1.3.6.1.4.1.34850.2.2.3.2", 61}, {"2.16.840.1.101.3.4.3.7", 94},
    {"2.16.840.1.101.3.4.3.8", 95},    {"1.3.6.1.4.1.34850.2.2.4.1", 86}, {"1.3.6.1.4.1.34850.2.2.4.2", 87},
};

// SubjectPublicKeyInfo of id-dsa: P, Q, G and Y, or false.
bool ReadSPKI(ByteSpan In, ByteArray& P, ByteArray& Q, ByteArray& G, ByteArray& Y) {
  // Walks a SEQUENCE holding the algorithm (the OID and a SEQUENCE of P, Q and G) and a BIT STRING
  // that wraps Y as an INTEGER.
  DERElement spki, alg, bits, oid, params, p, q, g, y;
  if (!keyfile::DERReadSingle(In, 0x30, spki)) return false;
  DERReader r(spki.Content);
  // The test for an empty BIT STRING must come before subspan(1) below, which needs at least one
  // byte. AtEnd refuses trailing elements.
  if (!r.Expect(0x30, alg) || !r.Expect(0x03, bits) || !r.AtEnd() || bits.Content.empty()) return false;
  DERReader a(alg.Content);
  if (!a.Expect(0x06, oid) || ToByteArray(oid.Content) != StrToOID("1.2.840.10040.4.1") ||
      !a.Expect(0x30, params) || !a.AtEnd())
    return false;
  DERReader pr(params.Content);
  if (!pr.Expect(0x02, p) || !pr.Expect(0x02, q) || !pr.Expect(0x02, g) || !pr.AtEnd()) return false;
  // The first content byte of a BIT STRING counts its unused bits, so the INTEGER starts one byte
  // later.
  if (!keyfile::DERReadSingle(bits.Content.subspan(1), 0x02, y)) return false;
  // The results are written only after everything has parsed. On false they are untouched, which
  // lets LoadPublic go on and try another form.
  P = ToByteArray(p.Content);
  Q = ToByteArray(q.Content);
  G = ToByteArray(g.Content);
  Y = ToByteArray(y.Content);
  return true;
}

}  // namespace

// ---- key material -------------------------------------------------------------------------------------

TElDSAKeyMaterial::TElDSAKeyMaterial(TElCustomCryptoProvider* Provider) : TElPublicKeyMaterial(Provider) {
  CreateOwnKey();
}

TElDSAKeyMaterial::TElDSAKeyMaterial(TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider)
    : TElPublicKeyMaterial(Manager, Provider) {
  CreateOwnKey();
}

void TElDSAKeyMaterial::CreateOwnKey() {
  if (!FProvider) return;
  FKey = FProvider->CreateKey(SB_ALGORITHM_PK_DSA, 0, nullptr);
  // Strict validation starts switched off for each key made here; SetStrictKeyValidation can turn
  // it on later.
  if (FKey) FKey->SetKeyProp(SB_KEYPROP_DSA_STRICT(), GetBufferFromBool(false));
}

std::unique_ptr<TElDSAKeyMaterial> TElDSAKeyMaterial::CreateInManager(TElCustomCryptoProviderManager* Manager,
                                                                      TElCustomCryptoProvider* Provider) {
  return std::make_unique<TElDSAKeyMaterial>(Manager, Provider);
}

std::unique_ptr<TElDSAKeyMaterial> TElDSAKeyMaterial::CreateFromCryptoKey(TElCustomCryptoKey* Key,
                                                                          TElCustomCryptoProvider* Provider) {
  auto m = std::make_unique<TElDSAKeyMaterial>(Provider ? Provider : (Key ? Key->GetCryptoProvider() : nullptr));
  m->ReplaceCryptoKey(Key);
  // This is set on the caller's own key object, so its strict setting changes for other users of
  // that key too.
  if (Key) Key->SetKeyProp(SB_KEYPROP_DSA_STRICT(), GetBufferFromBool(false));
  return m;
}

ByteArray TElDSAKeyMaterial::GetProp(ByteSpan PropID) { return FKey ? FKey->GetKeyProp(PropID, {}) : ByteArray(); }

void TElDSAKeyMaterial::SetProp(ByteSpan PropID, ByteSpan Value) {
  // While a worker is generating, or without a key, the write is dropped without an error. Code
  // that must know a value was stored has to check for the key first, as LoadFromXML does.
  if (!FBusy && FKey) FKey->SetKeyProp(PropID, Value);
}

void TElDSAKeyMaterial::SetPassphrase(const std::string& Value) {
  // The worker period applies here as well: a passphrase set during generation is ignored.
  if (!FBusy) FPassphrase.assign(Value.begin(), Value.end());
}

ByteArray TElDSAKeyMaterial::GetP() { return GetProp(SB_KEYPROP_DSA_P()); }
ByteArray TElDSAKeyMaterial::GetQ() { return GetProp(SB_KEYPROP_DSA_Q()); }
ByteArray TElDSAKeyMaterial::GetG() { return GetProp(SB_KEYPROP_DSA_G()); }
ByteArray TElDSAKeyMaterial::GetY() { return GetProp(SB_KEYPROP_DSA_Y()); }

// Copies the value into SecureBytes and then wipes the ordinary array it arrived in; the order
// matters, as the wipe destroys the source.
SecureBytes TElDSAKeyMaterial::GetX() {
  ByteArray x = GetProp(SB_KEYPROP_DSA_X());
  SecureBytes out(x.begin(), x.end());
  SecureZero(x.data(), x.size());
  return out;
}

void TElDSAKeyMaterial::SetP(ByteSpan Value) { SetProp(SB_KEYPROP_DSA_P(), Value); }
void TElDSAKeyMaterial::SetQ(ByteSpan Value) { SetProp(SB_KEYPROP_DSA_Q(), Value); }
void TElDSAKeyMaterial::SetG(ByteSpan Value) { SetProp(SB_KEYPROP_DSA_G(), Value); }
void TElDSAKeyMaterial::SetY(ByteSpan Value) { SetProp(SB_KEYPROP_DSA_Y(), Value); }
void TElDSAKeyMaterial::SetX(ByteSpan Value) { SetProp(SB_KEYPROP_DSA_X(), Value); }

// The key stores the hash as an OID, so the number is converted on each read and each write.
int32_t TElDSAKeyMaterial::GetHashAlgorithm() { return GetAlgorithmByOID(GetProp(SB_KEYPROP_HASH_ALGORITHM())); }

void TElDSAKeyMaterial::SetHashAlgorithm(int32_t Value) {
  SetProp(SB_KEYPROP_HASH_ALGORITHM(), GetOIDByHashAlgorithm(Value));
}

void TElDSAKeyMaterial::SetStrictKeyValidation(bool Value) {
  SetProp(SB_KEYPROP_DSA_STRICT(), GetBufferFromBool(Value));
}

void TElDSAKeyMaterial::ImportPublicKey(ByteSpan P, ByteSpan Q, ByteSpan G, ByteSpan Y) {
  SetP(P);
  SetQ(Q);
  SetG(G);
  SetY(Y);
  // An X of an earlier key would not belong to the new public key.
  SetProp(SB_KEYPROP_DSA_X(), {});
}

// Gives 0 when the key is missing or the property is empty.
int32_t TElDSAKeyMaterial::GetQBits() { return GetIntegerPropFromBuffer(GetProp(SB_KEYPROP_DSA_QBITS()), 0); }

bool TElDSAKeyMaterial::GetValid() { return FKey && FKey->GetIsValid(); }
int32_t TElDSAKeyMaterial::GetBits() { return FKey ? FKey->GetBits() : 0; }

// Entry without a Q size. After BeginGenerate(2048, 256) the worker comes through here with 2048
// and picks up 256; the exchange leaves 0, so a later run does not inherit it. A direct call
// passes 0.
void TElDSAKeyMaterial::GenerateKey(int32_t Bits) {
  // Only this material's worker gets a callback; BeginGenerate set the Q
  // size for it and nothing writes it while the worker runs.
  GenerateKey(Bits, GetGenerationCallback() ? std::exchange(FAsyncQBits, 0) : 0);
}

void TElDSAKeyMaterial::Generate(int32_t PBits, int32_t QBits) {
  // A call during a running generation is ignored, whereas BeginGenerate raises in that case.
  if (!FBusy) GenerateKey(PBits, QBits);
}

void TElDSAKeyMaterial::BeginGenerate(int32_t PBits, int32_t QBits) {
  if (FBusy) RaisePublicKeyCryptoError("Async operation pending");
  // Must be stored before the worker starts, since the worker reads it.
  FAsyncQBits = QBits;
  StartWorker(PBits);
}

void TElDSAKeyMaterial::GenerateKey(int32_t PBits, int32_t QBits) {
  if (!FKey) RaisePublicKeyCryptoError("Key not found");
  TElRelativeDistinguishedName params;
  // The Q size travels as a named parameter beside the P size, and a 0 is passed on like any other
  // value.
  params.Add(SB_KEYPROP_DSA_QBITS(), GetBufferFromInteger(QBits));
  FKey->Generate(PBits, &params, GetGenerationCallback());
}

void TElDSAKeyMaterial::Assign(TElKeyMaterial* Source) {
  auto* s = dynamic_cast<TElDSAKeyMaterial*>(Source);
  if (!s) RaisePublicKeyCryptoError("Invalid key material type");
  if (s == this) return;
  AssignKeyOf(*s);
  // The passphrase and the PEM flag belong to this object and not to the provider key, so they are
  // copied separately.
  FPassphrase = s->FPassphrase;
  FPEMEncode = s->FPEMEncode;
}

std::unique_ptr<TElKeyMaterial> TElDSAKeyMaterial::Clone() {
  // The new object gets its own key first; Assign then fills it and also carries over the
  // passphrase and PEM flag.
  auto m = std::make_unique<TElDSAKeyMaterial>(FProvider);
  m->Assign(this);
  return m;
}

bool TElDSAKeyMaterial::Equals(TElKeyMaterial* Other, bool PublicOnly) {
  auto* o = dynamic_cast<TElDSAKeyMaterial*>(Other);
  if (!o || !FKey || !o->FKey || FKey->GetIsPublic() != o->FKey->GetIsPublic()) return false;
  // The provider compares only when both keys are secret and PublicOnly is false; otherwise the
  // four public values are compared byte by byte.
  if (FKey->GetIsSecret() && o->FKey->GetIsSecret() && !PublicOnly) return FKey->Equals(o->FKey, false, nullptr);
  return GetP() == o->GetP() && GetQ() == o->GetQ() && GetG() == o->GetG() && GetY() == o->GetY();
}

bool TElDSAKeyMaterial::Matches(TElPublicKeyMaterial* Other) {
  auto* o = dynamic_cast<TElDSAKeyMaterial*>(Other);
  // Besides the provider's own match, Y must be byte for byte the same.
  return o && FKey && o->FKey && FKey->Matches(o->FKey, nullptr) && GetY() == o->GetY();
}

void TElDSAKeyMaterial::ClearSecret() {
  if (FKey) FKey->ClearSecret();
}

void TElDSAKeyMaterial::ClearPublic() {
  if (FKey) FKey->ClearPublic();
}

void TElDSAKeyMaterial::LoadPublic(const void* Buffer, int32_t Size) {
  if (!FKey) RaisePublicKeyCryptoError("Key not found");
  FStoreFormat = 0;
  // A null buffer or a size of zero or less becomes an empty input, which then fails as an invalid
  // key.
  ByteSpan in = Buffer && Size > 0 ? ByteSpan(static_cast<const uint8_t*>(Buffer), size_t(Size)) : ByteSpan();
  ByteArray p, q, g, y;
  // Three forms are tried in order: PEM, DER SubjectPublicKeyInfo, and a bare INTEGER. Input
  // recognised as PEM is settled in this branch, by success or by an exception, and never falls
  // through to the others.
  if (IsPEM(in.data(), int32_t(in.size()))) {
    SecureBytes der;
    std::string header;
    const int32_t r = PEMDecodeBytes(in, "", der, header);
    // The decoder's result code is kept in the exception, so a caller can tell the causes apart.
    if (r != 0) throw EElPublicKeyCryptoError(r, "Invalid public key");
    if (!ReadSPKI(ByteSpan(der.data(), der.size()), p, q, g, y)) RaisePublicKeyCryptoError("Invalid public key");
    ImportPublicKey(p, q, g, y);
    return;
  }
  // A DER SubjectPublicKeyInfo is read as well as its PEM form.
  if (ReadSPKI(in, p, q, g, y)) {
    ImportPublicKey(p, q, g, y);
    return;
  }
  DERElement e;
  if (!keyfile::DERReadSingle(in, 0x02, e)) RaisePublicKeyCryptoError("Invalid public key");
  // A lone INTEGER, the form SavePublic writes, carries only Y: 02 01 05 sets Y to 05. P, Q and G
  // are not written, so the group has to come from LoadParameters or the setters.
  SetY(e.Content);
}

void TElDSAKeyMaterial::LoadSecret(const void* Buffer, int32_t Size) {
  if (!FKey) RaisePublicKeyCryptoError("Key not found");
  // Both output settings return to their defaults, so a later SaveSecret gives the provider's
  // plain export unless they are set again.
  FPEMEncode = false;
  FStoreFormat = 0;
  ByteSpan in = Buffer && Size > 0 ? ByteSpan(static_cast<const uint8_t*>(Buffer), size_t(Size)) : ByteSpan();
  // Input that is not PEM is imported from this copy unchanged; for PEM the decoder replaces it
  // with the decoded bytes.
  SecureBytes der(in.begin(), in.end());
  if (IsPEM(in.data(), int32_t(in.size()))) {
    std::string header, pass(FPassphrase.begin(), FPassphrase.end());
    const int32_t r = PEMDecodeBytes(in, pass, der, header);
    // Wiped before the result is examined, because the exceptions below would otherwise leave the
    // copy of the passphrase in memory.
    SecureZero(pass.data(), pass.size());
    // A wrong passphrase has a message of its own, so it can be told from damaged data.
    if (r == PEM_DECODE_RESULT_INVALID_PASSPHRASE) RaisePublicKeyCryptoError("Invalid passphrase");
    if (r != 0) RaisePublicKeyCryptoError("Invalid PEM data");
  }
  FKey->ImportSecret(der.data(), int32_t(der.size()), nullptr);
}

void TElDSAKeyMaterial::SavePublic(void* Buffer, int32_t& Size) {
  const ByteArray y = GetY();
  // Only Y is written, as tag, length and value; a 128-byte Y starts with 02 81 80. The group must
  // be stored separately, for example through SaveParameters.
  ByteArray out{0x02};
  const ByteArray len = DERLengthOctets(int64_t(y.size()));
  out.insert(out.end(), len.begin(), len.end());
  out.insert(out.end(), y.begin(), y.end());
  PutSaveOutput(out, Buffer, Size);
}

void TElDSAKeyMaterial::SaveSecret(void* Buffer, int32_t& Size) {
  if (!FKey) RaisePublicKeyCryptoError("Key not found");
  SecureBytes blob;
  // Format 1 builds a PKCS#8 structure here; the other values use the provider's own export.
  if (FStoreFormat == 1) {
    if (FKey->GetIsSecret()) {
      TElPKCS8PrivateKey p8;
      p8.SetSymmetricAlgorithm(0x7003);
      p8.SetUseNewVersion(true);
      p8.SetKeyAlgorithm(StrToOID("1.2.840.10040.4.1"));
      // In PKCS#8 the group goes into the algorithm parameters and the key itself is only X as an
      // INTEGER. Y is not written separately.
      p8.SetKeyAlgorithmParams(rsa_der::Seq({rsa_der::MinUInt(GetP()), rsa_der::MinUInt(GetQ()), rsa_der::MinUInt(GetG())}));
      SecureBytes x = GetX();
      ByteArray xd = rsa_der::MinUInt(x);
      p8.SetKeyMaterial(xd);
      // The encoded X sits in an ordinary array, so it is wiped by hand as soon as it has been
      // handed over.
      SecureZero(xd.data(), xd.size());
      std::string pass(FPassphrase.begin(), FPassphrase.end());
      ByteArray out;
      const int32_t r = p8.SaveToBytes(pass, false, out);
      // Cleared before the result check, so the copy of the passphrase is gone on the failing path
      // too.
      SecureZero(pass.data(), pass.size());
      if (r != 0) RaisePublicKeyCryptoError("Invalid secret key");
      blob.assign(out.begin(), out.end());
      SecureZero(out.data(), out.size());
    }
  } else {
    int32_t n = 0;
    // The first call has no buffer and only asks for the size in n; the second fills the buffer
    // and may set n to the length really used, hence the second resize. A negative n is taken as
    // 0, since the cast would otherwise make it huge.
    FKey->ExportSecret(nullptr, n, nullptr);
    blob.resize(size_t(std::max(n, 0)));
    if (n > 0) FKey->ExportSecret(blob.data(), n, nullptr);
    blob.resize(size_t(std::max(n, 0)));
  }
  if (FPEMEncode) {
    PutSaveOutput(PEMWrapKey(blob, "DSA PRIVATE KEY", FPassphrase), Buffer, Size);
    return;
  }
  PutSaveOutput(blob, Buffer, Size);
}

void TElDSAKeyMaterial::LoadFromXML(const std::string& Text) {
  // The order must match the list of names in the next call. Everything but X is required.
  enum { kP, kQ, kG, kY, kX };
  std::vector<SecureBytes> v = ReadXMLKeyValue(Text, "DSAKeyValue", {"P", "Q", "G", "Y", "X"});
  if (v.size() != 5 || v[kP].empty() || v[kQ].empty() || v[kG].empty() || v[kY].empty())
    RaisePublicKeyCryptoError("Invalid XML string");
  // Needed for the public path in particular: SetProp ignores a missing key, so without this check
  // the load would seem to succeed.
  if (!FKey) RaisePublicKeyCryptoError("Key not found");
  // Without X the old key is cleared and the four public values are written as properties. With X
  // all five are packed into one private key encoding and imported in a single step.
  if (v[kX].empty()) {
    Clear();
    ImportPublicKey(v[kP], v[kQ], v[kG], v[kY]);
    return;
  }
  int32_t n = 0;
  // Called twice, with n captured by reference: first without a buffer to learn the size, then to
  // fill the buffer.
  auto encode = [&](void* Out) {
    return DSAEncodePrivateKey(v[kP].data(), int32_t(v[kP].size()), v[kQ].data(), int32_t(v[kQ].size()), v[kG].data(),
                               int32_t(v[kG].size()), v[kY].data(), int32_t(v[kY].size()), v[kX].data(),
                               int32_t(v[kX].size()), Out, n);
  };
  encode(nullptr);
  SecureBytes blob(size_t(std::max(n, 0)));
  // The size is tested first, so the encoder does not run again with an empty buffer.
  if (n <= 0 || !encode(blob.data())) RaisePublicKeyCryptoError("Invalid secret key");
  // Cuts the buffer to the length the second pass reported.
  blob.resize(size_t(n));
  // The key takes all five values or, refusing them, keeps what it had.
  FKey->ImportSecret(blob.data(), int32_t(blob.size()), nullptr);
}

std::string TElDSAKeyMaterial::SaveToXML(bool IncludePrivate) {
  // A public part is required even when the private one is asked for.
  if (!FKey || !FKey->GetIsPublic()) return std::string();
  auto b64 = [](ByteSpan b) { return EncodeXMLBase64(b); };
  std::string out = "<DSAKeyValue><P>" + b64(GetP()) + "</P><Q>" + b64(GetQ()) + "</Q><G>" + b64(GetG()) + "</G><Y>" +
                    b64(GetY()) + "</Y>";
  // X is added only if the key has one; otherwise the public form is returned without an error.
  if (IncludePrivate && FKey->GetIsSecret()) out += "<X>" + b64(GetX()) + "</X>";
  return out + "</DSAKeyValue>";
}

void TElDSAKeyMaterial::LoadParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) {
  auto* id = dynamic_cast<TElDSAAlgorithmIdentifier*>(AlgorithmIdentifier);
  if (!id) RaisePublicKeyCryptoError("Invalid key parameters");
  // An identifier with another number leaves the key unchanged and raises nothing, so returning
  // normally does not mean a group was loaded.
  if (id->GetAlgorithm() != 4) return;
  SetP(id->GetP());
  SetQ(id->GetQ());
  SetG(id->GetG());
}

void TElDSAKeyMaterial::SaveParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) {
  auto* id = dynamic_cast<TElDSAAlgorithmIdentifier*>(AlgorithmIdentifier);
  if (!id) RaisePublicKeyCryptoError("Invalid key parameters");
  // The same rule applies when saving: another number leaves the identifier as it was.
  if (id->GetAlgorithm() != 4) return;
  id->SetP(GetP());
  id->SetQ(GetQ());
  id->SetG(GetG());
}

// ---- operations ---------------------------------------------------------------------------------------

TElDSAPublicKeyCrypto::TElDSAPublicKeyCrypto(TElCustomCryptoProviderManager* Manager,
                                             TElCustomCryptoProvider* Provider)
    : TElContextSigningCrypto(Manager, Provider) {}

TElDSAPublicKeyCrypto::TElDSAPublicKeyCrypto(TElCustomCryptoProvider* Provider)
    : TElContextSigningCrypto(nullptr, Provider) {
  // Starting values for an object made without an algorithm. The hash can be changed afterwards,
  // for instance by LoadParameters; the factories below set both fields themselves.
  FAlgorithmOID = StrToOID("1.2.840.10040.4.1");
  FHashAlgorithm = SB_ALGORITHM_DGST_SHA1;
}

std::unique_ptr<TElDSAPublicKeyCrypto> TElDSAPublicKeyCrypto::CreateFromOIDInManager(
    ByteSpan OID, TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider) {
  std::unique_ptr<TElDSAPublicKeyCrypto> c(new TElDSAPublicKeyCrypto(Manager, Provider));
  c->FAlgorithmOID = ToByteArray(OID);
  // Raising here is enough to release the new object, as the unique_ptr owns it.
  if (!IsAlgorithmSupportedByOID(OID)) RaisePublicKeyCryptoError("Unsupported algorithm: " + OIDToStr(OID));
  // The OID is turned into a number and the number into its hash.
  c->FHashAlgorithm = GetHashAlgorithmBySigAlgorithm(GetAlgorithmByOID(OID));
  return c;
}

std::unique_ptr<TElDSAPublicKeyCrypto> TElDSAPublicKeyCrypto::CreateFromAlgorithmInManager(
    int32_t Algorithm, TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider) {
  ByteArray oid;
  if (Algorithm == SB_ALGORITHM_PK_DSA) {
    oid = StrToOID("1.2.840.10040.4.1");
  } else if (IsAlgorithmSupported(Algorithm)) {
    oid = GetOIDByPKAlgorithm(Algorithm);
    // The signature table is asked only when the public key table has no entry for the number.
    if (oid.empty()) oid = GetOIDBySigAlgorithm(Algorithm);
  }
  // Catches both an unsupported number and a supported one for which neither table has an OID.
  if (oid.empty()) RaisePublicKeyCryptoError("Unsupported algorithm: " + std::to_string(Algorithm));
  auto c = CreateFromOIDInManager(oid, Manager, Provider);
  const int32_t h = GetHashAlgorithmBySigAlgorithm(Algorithm);
  // When the number itself names a hash, that one replaces what the OID gave; an unknown result
  // leaves the OID's choice in place.
  if (h != SB_ALGORITHM_UNKNOWN) c->FHashAlgorithm = h;
  return c;
}

bool TElDSAPublicKeyCrypto::IsAlgorithmSupported(int32_t Algorithm) {
  if (Algorithm == SB_ALGORITHM_PK_DSA) return true;
  for (const TDSAOID& o : kOIDs)
    if (o.Number == Algorithm) return true;
  return false;
}

bool TElDSAPublicKeyCrypto::IsAlgorithmSupportedByOID(ByteSpan OID) {
  for (const TDSAOID& o : kOIDs)
    if (ToByteArray(OID) == StrToOID(o.Dotted)) return true;
  return false;
}

void TElDSAPublicKeyCrypto::SetKeyMaterial(TElPublicKeyMaterial* Material) {
  // Refuses other key types and also null.
  if (!dynamic_cast<TElDSAKeyMaterial*>(Material)) RaisePublicKeyCryptoError("Bad key material");
  TElPublicKeyCrypto::SetKeyMaterial(Material);
}

void TElDSAPublicKeyCrypto::FillContextParams(TElRelativeDistinguishedName& Params) {
  TElPublicKeyCrypto::FillContextParams(Params);
  // The context receives the hash as an OID, next to the parameters the base class supplies.
  Params.Add(SB_CTXPROP_HASH_ALGORITHM(), GetOIDByAlgorithm(GetHashAlgorithm()));
}

void TElDSAPublicKeyCrypto::Open(bool Verifying, const void* Signature, int32_t SignatureSize) {
  // The cast comes first so that a null key material is refused before it is dereferenced.
  // Verifying needs the public part, signing the secret one.
  if (!dynamic_cast<TElDSAKeyMaterial*>(FKeyMaterial) ||
      !(Verifying ? FKeyMaterial->GetIsPublicKey() : FKeyMaterial->GetIsSecretKey()))
    RaisePublicKeyCryptoError("Bad key material");
  OpenSigningContext(Verifying, SB_ALGORITHM_PK_DSA, Signature, SignatureSize, true);
}

// The bool is not used. A signing context gets no signature, while VerifyInit has to supply it at
// the start.
void TElDSAPublicKeyCrypto::SignInit(bool) { Open(false, nullptr, 0); }

void TElDSAPublicKeyCrypto::VerifyInit(bool, const void* Signature, int32_t SignatureSize) {
  Open(true, Signature, SignatureSize);
}

int32_t TElDSAPublicKeyCrypto::EstimateOutputSize(const void*, int32_t, int32_t Operation) {
  if (Operation == pkoEncrypt || Operation == pkoDecrypt || Operation == pkoSign || Operation == pkoVerify)
    RaisePublicKeyCryptoError("Unsupported operation");
  auto* key = dynamic_cast<TElDSAKeyMaterial*>(FKeyMaterial);
  if (!key) RaisePublicKeyCryptoError("Bad key material");
  // Only a detached signature has a size here; operations not refused above give 0.
  if (Operation != pkoSignDetached) return 0;
  if (!key->GetIsSecretKey()) RaisePublicKeyCryptoError("Bad key material");
  // 160 bits is assumed when the key does not report a Q size.
  const int32_t qbits = GetIntegerPropFromBuffer(key->GetCryptoKey()->GetKeyProp(SB_KEYPROP_DSA_QBITS(), {}), 160);
  // A DSA signature is two numbers of up to the size of Q, and 16 bytes are added for their
  // encoding. A 256-bit Q gives 32 * 2 + 16 = 80, where the DER form needs at most 72; a 160-bit Q
  // gives 56.
  return qbits / 8 * 2 + 16;
}

void TElDSAPublicKeyCrypto::LoadParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) {
  auto* id = dynamic_cast<TElDSAAlgorithmIdentifier*>(AlgorithmIdentifier);
  if (!id) RaisePublicKeyCryptoError("Invalid algorithm identifier");
  // Only the hash is taken from the identifier; the group is read by the key material.
  SetHashAlgorithm(id->GetSignatureHashAlgorithm());
}

void TElDSAPublicKeyCrypto::SaveParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) {
  // Checks the type and writes nothing; P, Q and G are saved by the key material.
  if (!dynamic_cast<TElDSAAlgorithmIdentifier*>(AlgorithmIdentifier))
    RaisePublicKeyCryptoError("Invalid algorithm identifier");
}

}  // namespace ovik
