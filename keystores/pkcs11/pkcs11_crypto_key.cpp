#include "keystores/pkcs11/pkcs11_crypto_key.h"

#include <cstring>
#include <memory>

#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "crypto/rsa/rsa_keys.h"
#include "keystores/pkcs11/algorithm_converter.h"
#include "keystores/pkcs11/dyn_struct.h"
#include "keystores/pkcs11/key_helpers.h"
#include "keystores/pkcs11/attribute_list.h"
#include "keystores/pkcs11/module.h"
#include "keystores/pkcs11/pkcs11_crypto_context.h"
#include "keystores/pkcs11/pkcs11_crypto_provider.h"
#include "keystores/pkcs11/pkcs11_defs.h"
#include "keystores/pkcs11/session_info.h"
#include "keystores/pkcs11/token_objects.h"
#include "names/rdn.h"

namespace ovik {

using namespace p11;
using namespace p11key;

namespace {

bool IsRSA(uint32_t a) { return a == 0x7401; }
bool IsDSA(uint32_t a) { return a == 0x7402; }
bool IsEC(uint32_t a) { return a == 0x7405 || a == 0x7406; }
bool IsSymmetricOrMAC(uint32_t a) { return (a & 0xFF00) == 0x7000 || (a & 0xFF00) == 0x7300; }

}  // namespace

TElPKCS11CryptoKey::TElPKCS11CryptoKey(TElPKCS11CryptoProvider* Provider) : TElCustomCryptoKey(Provider) {}

TElPKCS11CryptoKey::~TElPKCS11CryptoKey() {
  try {
    ReleaseKeyObject();
  } catch (...) {
    // The session may be gone already; its objects went with it.
  }
}

TElPKCS11CryptoProvider* TElPKCS11CryptoKey::Provider() const {
  return dynamic_cast<TElPKCS11CryptoProvider*>(GetCryptoProvider());
}

TElPKCS11Module* TElPKCS11CryptoKey::GetModule() { return ProviderModule(Provider()); }

TElPKCS11SessionInfo* TElPKCS11CryptoKey::GetSession() { return ProviderSession(Provider(), FSessionHandle); }

int32_t TElPKCS11CryptoKey::GetMode() { Fail(88066, "Feature not available"); }
void TElPKCS11CryptoKey::SetMode(int32_t) { Fail(88066, "Feature not available"); }
void TElPKCS11CryptoKey::ChangeAlgorithm(int32_t) { Fail(88066, "Feature not available"); }
void TElPKCS11CryptoKey::PrepareForEncryption(bool) { Fail(88066, "Unsupported feature"); }
void TElPKCS11CryptoKey::PrepareForSigning(bool) { Fail(88066, "Unsupported feature"); }
bool TElPKCS11CryptoKey::GetIsSecret() {
  if (FKeyHandle == 0) return false;
  ObjectRef o(GetSession(), FKeyHandle);
  return o.As<TElPKCS11PrivateKeyObject>() || o.As<TElPKCS11SecretKeyObject>();
}

bool TElPKCS11CryptoKey::GetIsPublic() {
  if (FKeyHandle == 0 && FPublicKeyHandle == 0) return FPublicInMemory;
  TElPKCS11SessionInfo* s = GetSession();
  if (FKeyHandle != 0) {
    ObjectRef o(s, FKeyHandle);
    if (o.As<TElPKCS11PublicKeyObject>()) return true;
    // An RSA private-key object carries the modulus and public exponent.
    if (IsRSA(FAlgorithm)) return o.As<TElPKCS11PrivateKeyObject>() != nullptr;
    return FPublicKeyHandle != 0 && dynamic_cast<TElPKCS11PublicKeyObject*>(s->FindObjectByHandle(FPublicKeyHandle));
  }
  ObjectRef o(s, FPublicKeyHandle);
  return o.As<TElPKCS11PublicKeyObject>() != nullptr;
}

int32_t TElPKCS11CryptoKey::GetBits() {
  if (IsEC(FAlgorithm)) {
    static TElPKCS11ECParamsDirectory* directory = new TElPKCS11ECParamsDirectory();
    return directory->GetCurveBits(FCurve);
  }
  if (IsRSA(FAlgorithm)) return static_cast<int32_t>(8 * FModulus.size());
  // A token key is sized by the prime the token holds for it.
  if (IsDSA(FAlgorithm)) return static_cast<int32_t>(8 * FP.size());
  return 0;
}

std::string TElPKCS11CryptoKey::GetKeyID() { return HandleText(FKeyHandle); }

void TElPKCS11CryptoKey::LoadAttributes() {
  TElPKCS11Module* m = GetModule();
  TElPKCS11CryptoProvider* p = Provider();
  FPublicInMemory = false;
  TElPKCS11CallLock lock(p);
  auto read = [&](uint64_t handle, uint64_t type) {
    return handle ? TElPKCS11Utils::GetAttributeBytes(*m, FSessionHandle, handle, type) : ByteArray{};
  };
  uint64_t main = FKeyHandle ? FKeyHandle : FPublicKeyHandle;
  if (IsRSA(FAlgorithm)) {
    FModulus = StripZeros(read(main, CKA_MODULUS));
    ByteArray e = read(main, CKA_PUBLIC_EXPONENT);
    if (e.empty() || (e.size() == 1 && e[0] == 0)) e = p->GetPKCS11Options().GetDefaultPublicExponent();
    FExponent = StripZeros(e);
    FPublicKeyBlob = BuildRSAPublicBlob();
  } else if (IsDSA(FAlgorithm)) {
    FP = StripZeros(read(main, CKA_PRIME));
    FQ = StripZeros(read(main, CKA_SUBPRIME));
    FG = StripZeros(read(main, CKA_BASE));
    // The private object's CKA_VALUE is x; only the public object gives y.
    FY = StripZeros(read(FPublicKeyHandle, CKA_VALUE));
  } else if (IsEC(FAlgorithm)) {
    ByteArray params = read(main, CKA_EC_PARAMS), contents;
    if (!params.empty() && DERContents(params, contents)) FCurve = contents;
    ByteArray point = read(main, CKA_EC_POINT);
    if (point.empty()) point = read(FPublicKeyHandle, CKA_EC_POINT);
    if (!point.empty()) FECPoint = DERContents(point, contents) ? contents : point;
  }
}

ByteArray TElPKCS11CryptoKey::BuildRSAPublicBlob() const {
  if (FModulus.empty()) return {};
  return RSAEncodePublicKeyBytes(FModulus, FExponent, FRawRSAKey);
}

void TElPKCS11CryptoKey::ReleaseKeyObject() {
  if (FKeyHandle == 0) return;
  uint64_t handle = FKeyHandle;
  bool owned = FOwnsKeyObject;
  FKeyHandle = 0;
  FOwnsKeyObject = false;
  if (!owned) return;
  TElPKCS11SessionInfo* s = GetSession();
  TElPKCS11CallLock lock(Provider());
  if (s->FindObjectByHandle(handle))
    s->DestroyObjectByHandle(handle);
  else
    CheckPKCS11Result(fnC_DestroyObject, GetModule()->Call(fnC_DestroyObject, FSessionHandle, handle));
}

void TElPKCS11CryptoKey::Reset() {
  ReleaseKeyObject();
  FKeyHandle = FPublicKeyHandle = FSessionHandle = 0;
  FSecretValue.clear();
  FPublicKeyBlob.clear();
  FRawRSAKey = false;
  FPublicInMemory = false;
  FAlgorithm = 0x7FFF;
  FIV.clear();
  FModulus.clear();
  FExponent.clear();
  FP.clear(), FQ.clear(), FG.clear(), FY.clear();
  FCurve.clear();
  FECPoint.clear();
  FECPrivate.clear();
}

SecureBytes TElPKCS11CryptoKey::GetValue() {
  if (!IsSymmetricOrMAC(FAlgorithm)) Fail(88103, "Cannot access value for a non-symmetric key algorithm");
  if (FKeyHandle == 0) return {};
  ObjectRef o(GetSession(), FKeyHandle);
  if (!o.As<TElPKCS11SecretKeyObject>()) Fail(88102, "Object is not a secret key");
  ByteArray v = TElPKCS11Utils::ReadAttribute(*GetModule(), FSessionHandle, FKeyHandle, CKA_VALUE);
  SecureBytes r(v.begin(), v.end());
  std::fill(v.begin(), v.end(), 0);
  return r;
}

void TElPKCS11CryptoKey::SetValue(ByteSpan Value) {
  if (!IsSymmetricOrMAC(FAlgorithm)) Fail(88103, "Cannot access value for a non-symmetric key algorithm");
  // No key of all zeros in place of a missing value.
  if (Value.empty()) Fail(88070, "Invalid key material");
  if (FKeyHandle) ReleaseKeyObject();
  if (FKeyHandle) Fail(88108, "Object already acquired");
  TElPKCS11SessionInfo* s = GetSession();
  TElPKCS11AttributeList tmpl(*GetModule());
  tmpl.AddULong(CKA_KEY_TYPE, CKK_GENERIC_SECRET);
  tmpl.Add(CKA_VALUE, Value);
  // The value stays inside the token unless the caller's hook says otherwise.
  tmpl.AddBoolean(CKA_SENSITIVE, true);
  tmpl.AddBoolean(CKA_EXTRACTABLE, false);
  Provider()->CallTemplateHook(this, 5, nullptr, &tmpl);
  TElPKCS11CallLock lock(Provider());
  int32_t index = s->AddNewObject(8, false, true, true, &tmpl);
  if (index < 0) Fail(88094, "Primitive operation failed");
  FKeyHandle = s->GetObject(index)->GetHandle();
  FOwnsKeyObject = true;
}

void TElPKCS11CryptoKey::ExportPublic(void* Buffer, int32_t& Size, TElParams) {
  ByteArray value;
  if (IsEC(FAlgorithm)) {
    value = FECPoint;
  } else if (IsRSA(FAlgorithm)) {
    FPublicKeyBlob = BuildRSAPublicBlob();
    if (FPublicKeyBlob.empty()) throw EElCryptoKeyError(88094, "Primitive operation failed");
    value = FPublicKeyBlob;
  } else {
    value = FPublicKeyBlob;
  }
  int32_t len = static_cast<int32_t>(value.size());
  if (Size == 0 || !Buffer) {
    Size = len;
    return;
  }
  if (Size < len) Fail(88080, "Buffer is too small");
  if (len) std::memcpy(Buffer, value.data(), value.size());
  Size = len;
}

void TElPKCS11CryptoKey::ExportSecret(void*, int32_t& Size, TElParams) {
  // A token key's private part never leaves the token.
  Size = 0;
}

TElCustomCryptoKey* TElPKCS11CryptoKey::Clone(TElParams Params) {
  TElPKCS11CryptoProvider* p = Provider();
  auto* k = static_cast<TElPKCS11CryptoKey*>(p->CreateKey(static_cast<int32_t>(FAlgorithm), 0, Params));
  k->FSecretValue = FSecretValue;
  k->FPublicKeyBlob = FPublicKeyBlob;
  k->FRawRSAKey = FRawRSAKey;
  k->FPublicInMemory = FPublicInMemory;
  k->FIV = FIV;
  k->FModulus = FModulus, k->FExponent = FExponent;
  k->FP = FP, k->FQ = FQ, k->FG = FG, k->FY = FY;
  k->FID = FID, k->FSubject = FSubject;
  k->FCurve = FCurve, k->FECPoint = FECPoint, k->FECPrivate = FECPrivate;
  // The clone names the same objects but never owns them.
  k->FSessionHandle = FSessionHandle;
  k->FKeyHandle = FKeyHandle;
  k->FPublicKeyHandle = FPublicKeyHandle;
  return k;
}

ByteArray TElPKCS11CryptoKey::ReadCachedAttribute(ByteArray& Cache, uint64_t Type) {
  uint64_t h = FKeyHandle ? FKeyHandle : FPublicKeyHandle;
  if (Cache.empty() && h != 0) {
    TElPKCS11CryptoProvider* p = Provider();
    if (p && p->GetModule()) {
      TElPKCS11CallLock lock(p);
      Cache = TElPKCS11Utils::GetAttributeBytes(*p->GetModule(), p->GetSessionHandle(), h, Type);
    }
  }
  return Cache;
}

ByteArray TElPKCS11CryptoKey::GetKeyProp(ByteSpan id, ByteSpan Default) {
  auto is = [&](const ByteArray& p) { return SameBytes(id, p); };
  if (is(MakePropID("p11-key-handle"))) return HandleBytes(FKeyHandle);
  if (is(MakePropID("p11-session-handle"))) return HandleBytes(FSessionHandle);
  if (is(MakePropID("p11-pubkey-handle"))) return HandleBytes(FPublicKeyHandle);
  if (is(SB_KEYPROP_KEYFORMAT())) return BytesOf("pkcs#1");
  if (is(MakePropID("rsa-raw-key"))) return GetBufferFromBool(FRawRSAKey);
  if (is(SB_KEYPROP_RSA_M())) return FModulus;
  if (is(SB_KEYPROP_RSA_E())) return FExponent;
  if (is(MakePropID("dsa-p"))) return FP;
  if (is(MakePropID("dsa-q"))) return FQ;
  if (is(MakePropID("dsa-g"))) return FG;
  if (is(MakePropID("dsa-y"))) return FY;
  if (is(MakePropID("dsa-qbits"))) return GetBufferFromInteger(static_cast<int32_t>(8 * FQ.size()));
  if (is(SB_KEYPROP_HASH_ALGORITHM())) return ByteArray{0x2B, 0x0E, 0x03, 0x02, 0x1A};
  if (is(SB_KEYPROP_EC_CURVE())) return FCurve;
  if (is(MakePropID("ec-q"))) return FECPoint;
  if (is(MakePropID("ec-d"))) return FECPrivate;
  if (is(MakePropID("p11-id")) || is(SB_KEYPROP_UID())) return ReadCachedAttribute(FID, CKA_ID);
  if (is(MakePropID("p11-subject")) || is(MakePropID("uni-subject")))
    return ReadCachedAttribute(FSubject, CKA_SUBJECT);
  return ByteArray(Default.begin(), Default.end());
}

void TElPKCS11CryptoKey::SetHandleProp(uint64_t& Field, uint64_t Value, bool Load) {
  // An owned object is destroyed before the key is bound elsewhere.
  if (Load && FOwnsKeyObject) ReleaseKeyObject();
  Field = Value;
  if (Load) LoadAttributes();
}

void TElPKCS11CryptoKey::SetKeyProp(ByteSpan id, ByteSpan Value) {
  auto is = [&](const ByteArray& p) { return SameBytes(id, p); };
  uint64_t h = HandleFromBytes(Value);
  if (is(MakePropID("p11-key-handle"))) return SetHandleProp(FKeyHandle, h, FSessionHandle && h);
  if (is(MakePropID("p11-session-handle"))) return SetHandleProp(FSessionHandle, h, h && FKeyHandle);
  if (is(MakePropID("p11-pubkey-handle")))
    return SetHandleProp(FPublicKeyHandle, h, FSessionHandle && (h || FKeyHandle));
  ByteArray v(Value.begin(), Value.end());
  if (is(MakePropID("rsa-raw-key"))) FRawRSAKey = v.size() == 1 && v[0] == 1;
  else if (is(MakePropID("dsa-p"))) FP = v;
  else if (is(MakePropID("dsa-q"))) FQ = v;
  else if (is(MakePropID("dsa-g"))) FG = v;
  else if (is(MakePropID("dsa-y"))) FY = v;
  else if (is(MakePropID("p11-id")) || is(SB_KEYPROP_UID())) FID = v;
  else if (is(MakePropID("p11-subject")) || is(MakePropID("uni-subject"))) FSubject = v;
  else if (is(SB_KEYPROP_EC_CURVE())) FCurve = v;
  else if (is(MakePropID("ec-q"))) FECPoint = v;
  else if (is(MakePropID("ec-d"))) FECPrivate = v;
}

bool TElPKCS11CryptoKey::HasPublicValuesEqualTo(TElCustomCryptoKey* Key) {
  if (!Key || Key->GetAlgorithm() != GetAlgorithm()) return false;
  if (IsRSA(FAlgorithm))
    return SameBytes(Key->GetKeyProp(SB_KEYPROP_RSA_M()), FModulus) &&
           SameBytes(Key->GetKeyProp(SB_KEYPROP_RSA_E()), FExponent);
  if (IsEC(FAlgorithm)) {
    if (!SameBytes(Key->GetKeyProp(SB_KEYPROP_EC_CURVE()), FCurve)) return false;
    ByteArray q = Key->GetKeyProp(MakePropID("ec-q"));
    return q.empty() || FECPoint.empty() || SameBytes(q, FECPoint);
  }
  return false;
}

bool TElPKCS11CryptoKey::Equals(TElCustomCryptoKey* Key, bool, TElParams) {
  if (!Key || Key->GetAlgorithm() != GetAlgorithm()) return false;
  if ((Key->GetIsSecret() && !Key->GetIsExportable()) || (GetIsSecret() && !GetIsExportable()))
    Fail(88107, "Failed to export secret key");
  return HasPublicValuesEqualTo(Key);
}

bool TElPKCS11CryptoKey::Matches(TElCustomCryptoKey* Key, TElParams) { return HasPublicValuesEqualTo(Key); }

void TElPKCS11CryptoKey::Persistentiate() {
  TElPKCS11SessionInfo* s = GetSession();
  if (FKeyHandle == 0) Fail(88097, "Key material has not been initialized");
  TElPKCS11Module* m = GetModule();
  auto copy = [&](uint64_t handle) {
    TElPKCS11AttributeList tmpl(*m);
    tmpl.AddBoolean(CKA_TOKEN, true);
    tmpl.AddBoolean(CKA_PRIVATE, true);
    tmpl.AddBoolean(CKA_MODIFIABLE, true);
    TElPKCS11Template t(tmpl);
    TPKCS11ULongVar out(m->GetLongIntSize());
    TElPKCS11CallLock lock(Provider());
    CheckPKCS11Result(fnC_CopyObject,
                      m->Call(fnC_CopyObject, FSessionHandle, handle, t.Data(), t.GetCount(), out.Ptr()));
    return out.Get();
  };
  if (TElPKCS11Utils::GetAttributeBoolean(*m, FSessionHandle, FKeyHandle, CKA_TOKEN, false))
    Fail(88109, "Object is already persistent");
  uint64_t key = copy(FKeyHandle);
  uint64_t pub = FPublicKeyHandle;
  if (pub && !TElPKCS11Utils::GetAttributeBoolean(*m, FSessionHandle, pub, CKA_TOKEN, false)) pub = copy(pub);
  (void)s;
  // The token copy outlives this key; the session object ends with its session.
  FOwnsKeyObject = false;
  FKeyHandle = key;
  FPublicKeyHandle = pub;
}

TElPKCS11CryptoKey* TElPKCS11CryptoKey::GetPublicCounterpart() {
  if (FPublicInMemory) {
    // The public key was kept in memory: it becomes a session object now.
    TElRelativeDistinguishedName params;
    params.Add(MakePropID("p11-force-object-creation"), GetBufferFromBool(true));
    params.Add(MakePropID("p11-persistent"), GetBufferFromBool(false));
    ByteArray blob = FPublicKeyBlob;
    ImportPublic(blob.data(), static_cast<int32_t>(blob.size()), &params);
    FKeyHandle = FPublicKeyHandle;
    return this;
  }
  if (FKeyHandle == 0) {
    if (FPublicKeyHandle == 0) return nullptr;
    FKeyHandle = FPublicKeyHandle;
    return this;
  }
  TElPKCS11SessionInfo* s = GetSession();
  ObjectRef o(s, FKeyHandle);
  if (o.As<TElPKCS11PublicKeyObject>()) return this;
  auto* priv = o.As<TElPKCS11PrivateKeyObject>();
  if (!priv) Fail(88102, "Object is not a private key");
  ByteArray subject = priv->GetSubject(), id = priv->GetID();
  uint64_t found = 0;
  if (!subject.empty() || !id.empty()) {
    std::unique_ptr<TElPKCS11Object> owned;
    if (TElPKCS11Object* pub = s->LookupObject(6, subject, id, owned, true, true)) found = pub->GetHandle();
  } else {
    found = FPublicKeyHandle;
  }
  if (found == 0) return nullptr;
  auto* k = static_cast<TElPKCS11CryptoKey*>(Provider()->CreateKey(static_cast<int32_t>(FAlgorithm), 0, nullptr));
  k->FSessionHandle = FSessionHandle;
  k->SetKeyProp(MakePropID("p11-key-handle"), HandleBytes(found));
  return k;
}

}  // namespace ovik
