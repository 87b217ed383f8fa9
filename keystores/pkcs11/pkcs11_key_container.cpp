#include "keystores/pkcs11/pkcs11_key_container.h"

#include <algorithm>
#include <memory>

#include "asn1/oid_tables.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "keystores/pkcs11/attribute_list.h"
#include "keystores/pkcs11/key_helpers.h"
#include "keystores/pkcs11/module.h"
#include "keystores/pkcs11/pkcs11_crypto_object.h"
#include "keystores/pkcs11/pkcs11_crypto_provider.h"
#include "keystores/pkcs11/pkcs11_defs.h"
#include "keystores/pkcs11/session_info.h"
#include "keystores/pkcs11/token_objects.h"
#include "names/rdn.h"
#include "rtl/streams.h"

namespace ovik {

using namespace p11;
using namespace p11key;

namespace {

ByteArray Param(TElParams Params, const char* name) {
  return Params ? GetBufferParam(Params, MakePropID(name)) : ByteArray{};
}

ByteArray EitherParam(TElParams Params, const char* first, const char* second) {
  ByteArray v = Param(Params, first);
  return v.empty() ? Param(Params, second) : v;
}

void AddIfNotEmpty(TElRelativeDistinguishedName& list, const char* name, const ByteArray& v) {
  if (!v.empty()) list.Add(MakePropID(name), v);
}

bool IsKeyObject(TElPKCS11Object* o) { return dynamic_cast<TElPKCS11KeyObject*>(o) != nullptr; }

// CKA_ID of the kinds that relate: public and private keys and X.509 certificates.
bool RelatableID(TElPKCS11Object* o, ByteArray& id) {
  if (auto* c = dynamic_cast<TElPKCS11X509CertificateObject*>(o)) return id = c->GetID(), true;
  if (dynamic_cast<TElPKCS11PublicKeyObject*>(o) || dynamic_cast<TElPKCS11PrivateKeyObject*>(o))
    return id = static_cast<TElPKCS11KeyObject*>(o)->GetID(), true;
  return false;
}

ByteArray SubjectOf(TElPKCS11Object* o) {
  if (auto* k = dynamic_cast<TElPKCS11PublicKeyObject*>(o)) return k->GetSubject();
  if (auto* k = dynamic_cast<TElPKCS11PrivateKeyObject*>(o)) return k->GetSubject();
  return {};
}

// Releases the provider's key or object on the way out of a failed setup.
template <class T>
struct Releaser {
  TElPKCS11CryptoProvider* P;
  T* V;
  ~Releaser() {
    if (!V) return;
    if constexpr (std::is_same_v<T, TElCustomCryptoKey>) P->ReleaseKey(V);
    else P->ReleaseObject(V);
  }
};

}  // namespace

TElPKCS11CryptoKeyContainer::TElPKCS11CryptoKeyContainer(TElPKCS11CryptoProvider* Provider)
    : TElCustomCryptoKeyContainer(Provider) {}

TElPKCS11CryptoProvider* TElPKCS11CryptoKeyContainer::Provider() const {
  return static_cast<TElPKCS11CryptoProvider*>(GetCryptoProvider());
}

void TElPKCS11CryptoKeyContainer::CheckOpened() const {
  if (!FOpened) Fail(88116, "Container not opened");
}

void TElPKCS11CryptoKeyContainer::CreateContainer() { Fail(88066, "Feature not available"); }
void TElPKCS11CryptoKeyContainer::DeleteContainer() { Fail(88066, "Feature not available"); }
TElCustomCryptoKeyContainer* TElPKCS11CryptoKeyContainer::Clone() { Fail(88122, "Cannot clone this container"); }

void TElPKCS11CryptoKeyContainer::Open(ByteSpan ID, int32_t AccessMode, int32_t Flags, TElParams) {
  if (!ID.empty()) Fail(88114, "Key container not found");
  if (!IsAccessModeSupported(AccessMode)) Fail(88115, "Unsupported key container access mode");
  FOpened = true;
  FReadOnly = Flags != 0;
}

void TElPKCS11CryptoKeyContainer::Close() {
  CheckOpened();
  FOpened = false;
}

void TElPKCS11CryptoKeyContainer::Lock() {
  CheckOpened();
  FLock.lock();
}

void TElPKCS11CryptoKeyContainer::Unlock() {
  CheckOpened();
  FLock.unlock();
}

TElPKCS11SessionInfo* TElPKCS11CryptoKeyContainer::WritableSession() {
  TElPKCS11CryptoProvider* p = Provider();
  if (!p->GetModule()) Fail(88105, "PKCS#11 module not found");
  return p->FindSession();
}

ByteArray TElPKCS11CryptoKeyContainer::NewID(TElParams Params) {
  ByteArray id = EitherParam(Params, "p11-id", "uid");
  if (id.empty() && Provider()->GetOptions().GetGenerateKeyIDs()) id = TElPKCS11CryptoProvider::GenerateObjectID();
  return id;
}

// ---- keys -----------------------------------------------------------------------------------

TElCustomCryptoKey* TElPKCS11CryptoKeyContainer::AcquireKey(const std::string& HandleText) {
  CheckOpened();
  TElPKCS11CryptoProvider* p = Provider();
  uint64_t h = HandleFromText(HandleText);
  TElPKCS11SessionInfo* s = WritableSession();
  ByteArray cls = TElPKCS11Utils::GetAttributeBytes(*p->GetModule(), s->GetHandle(), h, CKA_CLASS);
  uint32_t c = cls.size() >= 4 ? cls[0] | cls[1] << 8 | cls[2] << 16 | static_cast<uint32_t>(cls[3]) << 24 : 0xFFFF;
  if (c != CKO_PUBLIC_KEY && c != CKO_PRIVATE_KEY && c != CKO_SECRET_KEY && c != CKO_DOMAIN_PARAMETERS)
    Fail(88117, "No key with the provided handle found");
  uint64_t type = TElPKCS11Utils::GetAttributeULong(*p->GetModule(), s->GetHandle(), h, CKA_KEY_TYPE, 0);
  Releaser<TElCustomCryptoKey> key{p, p->CreateKey(static_cast<int32_t>(TElPKCS11Utils::KeyTypeToAlgorithm(type)),
                                                   0, nullptr)};
  key.V->SetKeyProp(MakePropID("p11-key-handle"), HandleBytes(h));
  if (c == CKO_PUBLIC_KEY) key.V->SetKeyProp(MakePropID("p11-pubkey-handle"), HandleBytes(h));
  TElCustomCryptoKey* result = key.V;
  key.V = nullptr;
  FAcquiredKeys.push_back(result);
  return result;
}

TElCustomCryptoKey* TElPKCS11CryptoKeyContainer::GetKey(int64_t Handle) {
  return AcquireKey(HandleText(static_cast<uint64_t>(Handle), false));
}

void TElPKCS11CryptoKeyContainer::ReleaseKey(TElCustomCryptoKey*& Key) {
  CheckOpened();
  auto it = std::find(FAcquiredKeys.begin(), FAcquiredKeys.end(), Key);
  if (!Key || it == FAcquiredKeys.end()) Fail(88118, "Key does not originate from this key container object");
  FAcquiredKeys.erase(it);
  Provider()->ReleaseKey(Key);
}

std::string TElPKCS11CryptoKeyContainer::CreateTokenObject(uint8_t Kind, bool Private,
                                                          TElPKCS11AttributeList& Template) {
  TElPKCS11SessionInfo* s = WritableSession();
  TElPKCS11CallLock lock(Provider());
  std::unique_ptr<TElPKCS11Object> o = s->CreateTokenObject(Kind, true, Private, true, &Template);
  return o ? HandleText(o->GetHandle()) : std::string();
}

std::string TElPKCS11CryptoKeyContainer::ImportKey(TElCustomCryptoKey* Key, TElParams Params) {
  CheckOpened();
  TElPKCS11CryptoProvider* p = Provider();
  TElPKCS11SessionInfo* s = WritableSession();
  int32_t a = Key ? Key->GetAlgorithm() : 0x7FFF;
  if (IsSymmetricKeyAlgorithm(a)) {
    TElPKCS11AttributeList t(*p->GetModule());
    t.AddULong(CKA_KEY_TYPE, CKK_GENERIC_SECRET);
    SecureBytes value = Key->GetValue();
    t.Add(CKA_VALUE, ByteSpan(value.data(), value.size()));
    // Written to the token like any secret: it stays inside.
    t.AddBoolean(CKA_SENSITIVE, true);
    t.AddBoolean(CKA_EXTRACTABLE, false);
    if (Params) {
      ByteArray label = EitherParam(Params, "p11-label", "uni-label"), subject = EitherParam(Params, "p11-subject", "uni-subject");
      if (!label.empty()) t.Add(CKA_LABEL, label);
      if (!subject.empty()) t.Add(CKA_SUBJECT, subject);
    }
    if (p->OnBeforeCreateObject) p->OnBeforeCreateObject(this, static_cast<TElPKCS11CryptoKey*>(nullptr), 5, &t, nullptr);
    (void)s;
    return CreateTokenObject(8, true, t);
  }
  if (!IsPublicKeyAlgorithm(a)) Fail(88103, "Wrong key type");
  TElRelativeDistinguishedName list;
  list.Add(MakePropID("p11-persistent"), GetBufferFromBool(true));
  if (Params) {
    AddIfNotEmpty(list, "uid", NewID(Params));
    AddIfNotEmpty(list, "uni-label", Param(Params, "uni-label"));
    AddIfNotEmpty(list, "uni-subject", Param(Params, "uni-subject"));
  }
  std::vector<std::string> domain;
  if (a == SB_ALGORITHM_PK_DH) domain = {"dh-p", "dh-g"};
  else if (a == SB_ALGORITHM_PK_DSA) domain = {"dsa-p", "dsa-q", "dsa-g"};
  else if (a == SB_ALGORITHM_PK_EC || a == SB_ALGORITHM_PK_ECDSA || a == SB_ALGORITHM_PK_ECDH) domain = {"ec-curve"};
  for (const auto& name : domain) AddIfNotEmpty(list, name.c_str(), Key->GetKeyProp(MakePropID(name)));
  int32_t size = 0;
  Key->ExportPublic(nullptr, size);
  ByteArray blob(static_cast<size_t>(std::max(size, 0)));
  Key->ExportPublic(blob.data(), size);
  blob.resize(static_cast<size_t>(std::max(size, 0)));
  Releaser<TElCustomCryptoKey> k{p, p->CreateKey(a, 0, nullptr)};
  k.V->ImportPublic(blob.data(), static_cast<int32_t>(blob.size()), &list);
  uint64_t h = HandleFromBytes(k.V->GetKeyProp(MakePropID("p11-key-handle")));
  if (h == 0) h = HandleFromBytes(k.V->GetKeyProp(MakePropID("p11-pubkey-handle")));
  return HandleText(h);
}

int64_t TElPKCS11CryptoKeyContainer::AddKey(TElCustomCryptoKey* Key, TElParams Params) {
  return static_cast<int64_t>(HandleFromText(ImportKey(Key, Params)));
}

void TElPKCS11CryptoKeyContainer::ImportKeyPair(TElCustomCryptoKey* PublicKey, TElCustomCryptoKey* PrivateKey,
                                                std::string& PublicHandle, std::string& PrivateHandle,
                                                TElParams Params) {
  CheckOpened();
  PublicHandle.clear();
  PrivateHandle.clear();
  if (!PrivateKey) Fail(88070, "Invalid key material");
  TElPKCS11CryptoProvider* p = Provider();
  WritableSession();
  int32_t a = PrivateKey->GetAlgorithm();
  TElRelativeDistinguishedName list;
  list.Add(MakePropID("p11-persistent"), GetBufferFromBool(true));
  list.Add(MakePropID("p11-private"), GetBufferFromBool(true));
  list.Add(MakePropID("p11-create-public"), GetBufferFromBool(p->GetPKCS11Options().GetCreatePublicKeyObjects()));
  if (Params) {
    AddIfNotEmpty(list, "uid", NewID(Params));
    for (const char* name : {"uni-label", "uni-subject", "p11-sensitive"}) AddIfNotEmpty(list, name, Param(Params, name));
  }
  std::vector<std::string> domain;
  if (a == SB_ALGORITHM_PK_DH) domain = {"dh-p", "dh-g"};
  else if (a == SB_ALGORITHM_PK_EC || a == SB_ALGORITHM_PK_ECDSA || a == SB_ALGORITHM_PK_ECDH) domain = {"ec-curve"};
  for (const auto& name : domain) {
    ByteArray v = PublicKey ? PublicKey->GetKeyProp(MakePropID(name)) : ByteArray{};
    AddIfNotEmpty(list, name.c_str(), v.empty() ? PrivateKey->GetKeyProp(MakePropID(name)) : v);
  }
  int32_t size = 0;
  PrivateKey->ExportSecret(nullptr, size);
  SecureBytes blob(static_cast<size_t>(std::max(size, 0)));
  PrivateKey->ExportSecret(blob.data(), size);
  Releaser<TElCustomCryptoKey> k{p, p->CreateKey(a, 0, nullptr)};
  k.V->ImportSecret(blob.data(), std::max(size, 0), &list);
  PrivateHandle = HandleText(HandleFromBytes(k.V->GetKeyProp(MakePropID("p11-key-handle"))));
  PublicHandle = HandleText(HandleFromBytes(k.V->GetKeyProp(MakePropID("p11-pubkey-handle"))));
}

void TElPKCS11CryptoKeyContainer::DeleteKeyByHandle(const std::string& HandleText) {
  CheckOpened();
  TElCustomCryptoKey* key = AcquireKey(HandleText);
  FAcquiredKeys.erase(std::find(FAcquiredKeys.begin(), FAcquiredKeys.end(), key));
  Provider()->DeleteKey(key);
}

void TElPKCS11CryptoKeyContainer::DeleteKey(TElCustomCryptoKey*& Key) {
  CheckOpened();
  auto it = std::find(FAcquiredKeys.begin(), FAcquiredKeys.end(), Key);
  if (it != FAcquiredKeys.end()) FAcquiredKeys.erase(it);
  Provider()->DeleteKey(Key);
}

std::string TElPKCS11CryptoKeyContainer::GenerateKey(int32_t Algorithm, int32_t Bits, TElParams Params) {
  CheckOpened();
  if (!IsSymmetricKeyAlgorithm(Algorithm)) Fail(88103, "Wrong key type");
  std::string pub, priv;
  GenerateKeyPair(Algorithm, Bits, pub, priv, Params);
  return priv;
}

void TElPKCS11CryptoKeyContainer::GenerateKeyPair(int32_t Algorithm, int32_t Bits, std::string& PublicHandle,
                                                  std::string& PrivateHandle, TElParams Params) {
  CheckOpened();
  if (!IsSymmetricKeyAlgorithm(Algorithm) && !IsPublicKeyAlgorithm(Algorithm)) Fail(88103, "Wrong key type");
  TElPKCS11CryptoProvider* p = Provider();
  WritableSession();
  Releaser<TElCustomCryptoKey> k{p, p->CreateKey(Algorithm, 0, nullptr)};
  ByteArray id = NewID(Params);
  if (!id.empty()) k.V->SetKeyProp(SB_KEYPROP_UID(), id);
  TElRelativeDistinguishedName list;
  if (Params) list.Assign(Params);
  list.Add(MakePropID("p11-create-free-object"), GetBufferFromBool(true));
  // A curve named in the parameters goes to the key before it is generated.
  ByteArray curve = Param(Params, "ec-curve");
  if (!curve.empty()) k.V->SetKeyProp(SB_KEYPROP_EC_CURVE(), curve);
  k.V->Generate(Bits, &list);
  uint64_t key = HandleFromBytes(k.V->GetKeyProp(MakePropID("p11-key-handle")));
  uint64_t pub = HandleFromBytes(k.V->GetKeyProp(MakePropID("p11-pubkey-handle")));
  PrivateHandle = HandleText(key);
  PublicHandle = pub != 0 && pub != key ? HandleText(pub) : std::string();
  // A secret key the key generated is a session object it owns: the handle
  // outlives the key only when the caller keeps the key's object.
  if (IsSymmetricKeyAlgorithm(Algorithm)) k.V->SetKeyProp(MakePropID("p11-key-handle"), {});
}

// ---- listing --------------------------------------------------------------------------------

template <class Filter>
int32_t TElPKCS11CryptoKeyContainer::List(std::vector<std::string>* Out, const std::string& RelatedHandle,
                                          int32_t StartIndex, int32_t Count, Filter Accept) {
  TElPKCS11SessionInfo* s = Provider()->FindSession();
  std::vector<std::unique_ptr<TElPKCS11Object>> objects;
  {
    TElPKCS11CallLock lock(Provider());
    s->EnumerateObjects(objects);
  }
  std::unique_ptr<TElPKCS11Object> ownedRelated;
  TElPKCS11Object* related = nullptr;
  if (RelatedHandle.size() == 16) related = s->FindOrCreateObjectByHandle(HandleFromText(RelatedHandle), ownedRelated);
  int32_t i = 0, j = 0;
  for (auto& o : objects) {
    if (!Accept(o.get(), related)) continue;
    if (j >= StartIndex && (i < Count || Count < 0)) {
      if (Out) Out->push_back(HandleText(o->GetHandle(), false));
      ++i;
    }
    ++j;
  }
  return i;
}

int32_t TElPKCS11CryptoKeyContainer::ListKeys(std::vector<std::string>* Out, const std::string& RelatedHandle,
                                              TElParams Params) {
  return ListKeysRange(Out, RelatedHandle, 0, -1, Params);
}

int32_t TElPKCS11CryptoKeyContainer::ListKeysRange(std::vector<std::string>* Out, const std::string& RelatedHandle,
                                                   int32_t StartIndex, int32_t Count, TElParams Params) {
  ByteArray uid = Param(Params, "uid"), subject = Param(Params, "uni-subject");
  return List(Out, RelatedHandle, StartIndex, Count, [&](TElPKCS11Object* o, TElPKCS11Object* related) {
    if (!IsKeyObject(o)) return false;
    auto* key = static_cast<TElPKCS11KeyObject*>(o);
    bool secret = dynamic_cast<TElPKCS11SecretKeyObject*>(o) != nullptr;
    if (!uid.empty() && key->GetID() != uid) return false;
    if (!secret && !subject.empty() && SubjectOf(o) != subject) return false;
    if (!related) return true;
    if (related->GetHandle() == o->GetHandle()) return true;
    ByteArray relatedID;
    if (secret || !RelatableID(related, relatedID)) return false;
    return key->GetID() == relatedID;
  });
}

void TElPKCS11CryptoKeyContainer::DeleteAllKeys() {
  CheckOpened();
  std::vector<std::string> handles;
  ListKeys(&handles, {}, nullptr);
  for (const auto& h : handles) {
    try {
      DeleteKeyByHandle(h);
    } catch (const EFatalError&) {
      throw;
    } catch (const std::exception&) {
      // The next key is tried all the same.
    }
  }
}

// ---- other objects ----------------------------------------------------------------------------

TElCustomCryptoObject* TElPKCS11CryptoKeyContainer::AcquireObject(const std::string& HandleText) {
  CheckOpened();
  TElPKCS11CryptoProvider* p = Provider();
  uint64_t h = HandleFromText(HandleText);
  TElPKCS11SessionInfo* s = WritableSession();
  ByteArray cls = TElPKCS11Utils::GetAttributeBytes(*p->GetModule(), s->GetHandle(), h, CKA_CLASS);
  uint32_t c = cls.size() >= 4 ? cls[0] | cls[1] << 8 | cls[2] << 16 | static_cast<uint32_t>(cls[3]) << 24 : 0;
  if (cls.empty() || c == CKO_PUBLIC_KEY || c == CKO_PRIVATE_KEY || c == CKO_SECRET_KEY || c == CKO_DOMAIN_PARAMETERS)
    Fail(88119, "Object with the provided handle was not found");
  Releaser<TElCustomCryptoObject> o{p, p->CreateObject(nullptr)};
  o.V->SetObjectProp(SB_OBJPROP_OBJHANDLE(), HandleBytes(h));
  auto* obj = static_cast<TElPKCS11CryptoObject*>(o.V);
  obj->SetContainer(this);
  obj->SetType(static_cast<int32_t>(c));
  o.V = nullptr;
  FAcquiredObjects.push_back(obj);
  return obj;
}

TElCustomCryptoObject* TElPKCS11CryptoKeyContainer::GetObject(int64_t Handle) {
  return AcquireObject(HandleText(static_cast<uint64_t>(Handle), false));
}

void TElPKCS11CryptoKeyContainer::ReleaseObject(TElCustomCryptoObject*& Obj) {
  CheckOpened();
  auto it = std::find(FAcquiredObjects.begin(), FAcquiredObjects.end(), Obj);
  if (!Obj || it == FAcquiredObjects.end()) Fail(88121, "Object was not acquired from this container");
  FAcquiredObjects.erase(it);
  static_cast<TElPKCS11CryptoObject*>(Obj)->SetContainer(nullptr);
  Provider()->ReleaseObject(Obj);
}

std::string TElPKCS11CryptoKeyContainer::AddObject(TElCustomCryptoObject* Object, TElParams Params) {
  CheckOpened();
  TElMemoryStream stream;
  Object->SaveToStream(stream);
  ByteArray type = Object->GetObjectProp(SB_OBJPROP_OBJTYPE(), {});
  stream.SetPosition(0);
  return AddObjectFromStream(type, stream, -1, Params);
}

std::string TElPKCS11CryptoKeyContainer::CreateEmptyObject(ByteSpan Type, TElParams Params) {
  CheckOpened();
  return AddObjectFromBuffer(Type, nullptr, 0, 0, Params);
}

std::string TElPKCS11CryptoKeyContainer::AddObjectFromStream(ByteSpan Type, TElStream& Stream, int64_t Count,
                                                            TElParams Params) {
  int64_t left = std::max<int64_t>(Stream.GetSize() - Stream.GetPosition(), 0);
  int64_t n = Count < 0 ? left : std::min(Count, left);
  ByteArray data(static_cast<size_t>(n));
  if (n > 0) Stream.ReadBuffer(data.data(), n);
  return AddObjectFromBuffer(Type, data.data(), 0, static_cast<int32_t>(n), Params);
}

std::string TElPKCS11CryptoKeyContainer::AddObjectFromBuffer(ByteSpan Type, const void* Data, int32_t Start,
                                                            int32_t Count, TElParams Params) {
  CheckOpened();
  TElPKCS11CryptoProvider* p = Provider();
  bool x509 = SameBytes(Type, SB_OBJTYPE_X509()), data = SameBytes(Type, SB_OBJTYPE_DATA());
  if (!x509 && !data) Fail(88123, "Unsupported object type");
  WritableSession();
  const auto* in = static_cast<const uint8_t*>(Data);
  ByteArray value;
  if (in && Count > 0 && Start >= 0) value.assign(in + Start, in + Start + Count);
  ByteArray uid = Param(Params, "uid");
  if (uid.empty() && p->GetOptions().GetGenerateKeyIDs()) uid = TElPKCS11CryptoProvider::GenerateObjectID();
  TElPKCS11AttributeList t(*p->GetModule());
  if (x509) {
    for (auto [type, name] : {std::pair{CKA_LABEL, "uni-label"}, {CKA_SUBJECT, "uni-subject"},
                              {CKA_ISSUER, "uni-issuer"}, {CKA_SERIAL_NUMBER, "uni-sn"}}) {
      ByteArray v = Param(Params, name);
      if (!v.empty()) t.Add(type, v);
    }
    if (!uid.empty()) t.Add(CKA_ID, uid);
  } else if (!uid.empty()) {
    t.Add(CKA_OBJECT_ID, uid);
  }
  t.Add(CKA_VALUE, value);
  if (p->OnBeforeCreateObject) p->OnBeforeCreateObject(this, nullptr, x509 ? 6 : 7, &t, nullptr);
  return CreateTokenObject(x509 ? 3 : 1, false, t);
}

void TElPKCS11CryptoKeyContainer::DeleteObjectByHandle(const std::string& HandleText) {
  CheckOpened();
  TElCustomCryptoObject* o = AcquireObject(HandleText);
  FAcquiredObjects.erase(std::find(FAcquiredObjects.begin(), FAcquiredObjects.end(), o));
  Provider()->DeleteObject(o);
}

void TElPKCS11CryptoKeyContainer::DeleteObject(TElCustomCryptoObject*& Object) {
  CheckOpened();
  auto it = std::find(FAcquiredObjects.begin(), FAcquiredObjects.end(), Object);
  if (it != FAcquiredObjects.end()) FAcquiredObjects.erase(it);
  Provider()->DeleteObject(Object);
}

int32_t TElPKCS11CryptoKeyContainer::ListObjects(std::vector<std::string>* Out, ByteSpan Type,
                                                 const std::string& RelatedHandle, TElParams Params) {
  return ListObjectsRange(Out, Type, RelatedHandle, 0, -1, Params);
}

int32_t TElPKCS11CryptoKeyContainer::ListObjectsRange(std::vector<std::string>* Out, ByteSpan Type,
                                                      const std::string& RelatedHandle, int32_t StartIndex,
                                                      int32_t Count, TElParams Params) {
  ByteArray uid = Param(Params, "uid"), subject = Param(Params, "uni-subject"), issuer = Param(Params, "uni-issuer");
  return List(Out, RelatedHandle, StartIndex, Count, [&](TElPKCS11Object* o, TElPKCS11Object* related) {
    if (IsKeyObject(o)) return false;
    auto* cert = dynamic_cast<TElPKCS11X509CertificateObject*>(o);
    if (!Type.empty()) {
      if (SameBytes(Type, SB_OBJTYPE_X509()) ? !cert
          : SameBytes(Type, SB_OBJTYPE_DATA()) ? !dynamic_cast<TElPKCS11DataObject*>(o)
                                               : true)
        return false;
    }
    if (cert && Params) {
      if ((!uid.empty() && cert->GetID() != uid) || (!subject.empty() && cert->GetSubject() != subject) ||
          (!issuer.empty() && cert->GetIssuer() != issuer))
        return false;
    }
    if (!related) return true;
    if (related->GetHandle() == o->GetHandle()) return true;
    if (!cert) return false;
    ByteArray relatedID;
    return !RelatableID(related, relatedID) || cert->GetID() == relatedID;
  });
}

void TElPKCS11CryptoKeyContainer::DeleteAllObjects() {
  CheckOpened();
  std::vector<std::string> handles;
  ListObjects(&handles, {}, {}, nullptr);
  for (const auto& h : handles) {
    try {
      DeleteObjectByHandle(h);
    } catch (const EFatalError&) {
      throw;
    } catch (const std::exception&) {
      // The next object is tried all the same.
    }
  }
}

}  // namespace ovik
