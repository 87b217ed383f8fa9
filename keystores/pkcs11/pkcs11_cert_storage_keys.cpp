// The certificate side of the token certificate storage: certificates made
// from the objects a session lists, their pairing with key objects, and
// writing certificates (with their keys) to a token or removing them.
#include <algorithm>
#include <set>

#include "crypto/front/symmetric_crypto.h"
#include "crypto/keyfile/der_reader.h"
#include "crypto/provider/crypto_provider.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "crypto/pubkey/public_key_factory.h"
#include "crypto/random/random.h"
#include "asn1/oid_tables.h"
#include "keystores/pkcs11/attribute_list.h"
#include "keystores/pkcs11/pkcs11_cert_storage.h"
#include "keystores/pkcs11/pkcs11_defs.h"
#include "keystores/pkcs11/pkcs11_errors.h"
#include "keystores/pkcs11/pkcs11_key_match.h"
#include "keystores/pkcs11/slot_info.h"
#include "keystores/pkcs11/token_objects.h"
#include "names/rdn.h"

namespace ovik {

using namespace p11;

namespace {

constexpr int32_t kStorageError = 88104;
constexpr uint8_t kKindX509 = 3, kKindPublic = 6, kKindPrivate = 7, kKindSecret = 8;

// The four-iterator std::equal also compares lengths, so spans of different size are unequal and
// two empty ones are equal. FindKeys therefore counts two empty IDs as a match and leaves the
// decision to the key values.
bool Same(ByteSpan a, ByteSpan b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

// Subjects some tokens store for "none".
ByteArray NormalSubject(ByteArray s) {
  // Clears a lone zero byte and 30 00, an empty DER sequence. Left as they are, they would look
  // like a real subject that differs from the certificate's, and the strict search in FindKeys
  // would reject the key.
  if ((s.size() == 1 && s[0] == 0) || (s.size() == 2 && s[0] == 0x30 && s[1] == 0)) s.clear();
  return s;
}

// Covers secret keys as well, which get a key context but are left out of the pairing list that
// KeyEntries builds.
bool IsKeyKind(uint8_t kind) { return kind == kKindPublic || kind == kKindPrivate || kind == kKindSecret; }

// The encoded subject name of a DER certificate; empty when it does not parse.
ByteArray SubjectNameOf(ByteSpan der) {
  using namespace keyfile;
  DERElement cert, tbs, e;
  if (!DERReadSingle(der, 0x30, cert)) return {};
  DERReader c(cert.Content);
  if (!c.Expect(0x30, tbs)) return {};
  DERReader t(tbs.Content);
  uint8_t tag = 0;
  // The version field, tag A0, is optional in a certificate and is skipped only when it is there.
  // The chain below then starts at the serial number in both cases.
  if (t.PeekTag(tag) && tag == 0xA0 && !t.Next(e)) return {};
  // serial, signature algorithm, issuer, validity, subject
  if (!t.Expect(0x02, e) || !t.Expect(0x30, e) || !t.Expect(0x30, e) || !t.Expect(0x30, e) || !t.Expect(0x30, e))
    return {};
  // Each Expect overwrites e, so here it holds the last element read, the subject. The whole
  // encoding is returned, tag and length included, because CKA_SUBJECT holds a DER name.
  return ByteArray(e.Encoding.begin(), e.Encoding.end());
}

ByteArray HandleBytes(uint64_t h) { return GetBufferFromInt64(static_cast<int64_t>(h)); }

}  // namespace

// ---- lists -------------------------------------------------------------------------

int32_t TElPKCS11CertStorage::GetCount() { return static_cast<int32_t>(FCertContexts.size()); }

// Gives null for a bad index where GetCertificate throws. The entry stays owned by FCertContexts,
// so the pointer ends with it when the lists are rebuilt or the certificate is removed.
const TElPKCS11StgCtx* TElPKCS11CertStorage::GetCertificateContext(int32_t Index) const {
  if (Index < 0 || Index >= static_cast<int32_t>(FCertContexts.size())) return nullptr;
  return FCertContexts[static_cast<size_t>(Index)].get();
}

// Contexts are listed without their certificate; the first request loads and pairs it through
// ReloadCertificate, and later ones return the stored reference. FContextsLock is held throughout
// because that load writes to the context and to the key entry cache.
TElCertificateRef TElPKCS11CertStorage::GetCertificate(int32_t Index) {
  CheckOpened();
  std::lock_guard g(FContextsLock);
  if (Index < 0 || Index >= GetCount()) throw EElCertStorageError(kStorageError, "Index out of bounds");
  TElPKCS11StgCtx* ctx = FCertContexts[static_cast<size_t>(Index)].get();
  // Loaded without the storage's write lock: readers of the base class ask
  // for certificates while holding its read lock.
  return ctx->Certificate ? ctx->Certificate : ReloadCertificate(ctx);
}

int32_t TElPKCS11CertStorage::GetObjectCount() const {
  int32_t n = 0;
  for (TElPKCS11SessionInfo* s : FSessions) n += s->GetObjectCount();
  return n;
}

// Index runs over the objects of all sessions in order. With sessions of 3 and 4 objects, index 5
// is not below 3, becomes 2, and names the third object of the second session. A negative index
// gives null, one past the end throws.
TElPKCS11Object* TElPKCS11CertStorage::GetObject(int32_t Index) const {
  if (Index < 0) return nullptr;
  for (TElPKCS11SessionInfo* s : FSessions) {
    if (Index < s->GetObjectCount()) return s->GetObject(Index);
    Index -= s->GetObjectCount();
  }
  throw EElPKCS11Error(0, "Index out of bounds");
}

ByteArray TElPKCS11CertStorage::GetObjectID(uint64_t SessionHandle, uint64_t ObjectHandle) const {
  return TElPKCS11Utils::GetAttributeBytes(*FModule, SessionHandle, ObjectHandle, CKA_ID);
}

TElCustomCryptoProvider* TElPKCS11CertStorage::SessionProvider(TElPKCS11SessionInfo* Session) const {
  return Session->GetCryptoProvider();
}

// Brings the contexts of one session in line with its current object list, matching by handle.
// With KeepKnown the contexts still listed stay; without it the listed set is empty, so the
// session's contexts are all dropped and made anew.
void TElPKCS11CertStorage::RebuildSessionLists(TElPKCS11SessionInfo* Session, bool KeepKnown) {
  std::lock_guard g(FContextsLock);
  // The cached entries describe the former listing; KeyEntries builds them again at the next
  // pairing.
  FKeyEntries.erase(Session);
  MarkChainsStale();
  std::set<uint64_t> listed;
  if (KeepKnown)
    for (int32_t i = 0; i < Session->GetObjectCount(); ++i) listed.insert(Session->GetObject(i)->GetHandle());
  std::set<uint64_t> kept;
  // This predicate also has side effects: it resets the pairing of surviving certificates and
  // notes surviving handles in kept, so that the loops below add only new objects. With contexts
  // for 5 and 6 and a listing of 5, 7 and 9, it drops 6, keeps 5, and leaves 7 and 9 to be added.
  auto gone = [&](const auto& c) {
    if (c->Session != Session) return false;
    if (listed.count(c->ObjectHandle)) {
      // What a login shows or a logout hides changes the pairing: the
      // certificate is loaded and paired again when next asked for.
      if (!c->IsKey) {
        c->Certificate.reset();
        c->PrivateKeyHandle = c->PublicKeyHandle = 0;
        c->KeyType = kPKCS11UnknownKeyType;
      }
      kept.insert(c->ObjectHandle);
      return false;
    }
    return true;
  };
  std::erase_if(FCertContexts, gone);
  for (int32_t i = 0; i < Session->GetObjectCount(); ++i) {
    TElPKCS11Object* o = Session->GetObject(i);
    if (o->GetObjectKind() == kKindX509 && !kept.count(o->GetHandle())) AddCertificateContext(Session, o);
  }
  // The second pass uses the same predicate for key contexts and must start without the
  // certificate handles.
  kept.clear();
  std::erase_if(FKeyContexts, gone);
  for (int32_t i = 0; i < Session->GetObjectCount(); ++i) {
    TElPKCS11Object* o = Session->GetObject(i);
    if (IsKeyKind(o->GetObjectKind()) && !kept.count(o->GetHandle())) {
      try {
        AddKeyContext(Session, o);
      } catch (...) {
        DefaultExceptionHandler();
      }
    }
  }
}

// Reads just the label and ID. The certificate stays unset until GetCertificate asks for it, so
// listing a token does not parse each certificate on it.
int32_t TElPKCS11CertStorage::AddCertificateContext(TElPKCS11SessionInfo* Session, TElPKCS11Object* Object) {
  auto ctx = std::make_unique<TElPKCS11StgCtx>();
  ctx->Slot = Session->GetSlot();
  ctx->Session = Session;
  ctx->ObjectHandle = Object->GetHandle();
  ctx->Label = Object->GetLabel();
  ctx->ID = GetObjectID(Session->GetHandle(), Object->GetHandle());
  FCertContexts.push_back(std::move(ctx));
  return GetCount() - 1;
}

// Makes a context whose key material works on the token object through its handles. Returns -1
// when the key type has no known algorithm or when something throws; the exception goes to the
// default handler, so one unreadable key does not stop the listing.
int32_t TElPKCS11CertStorage::AddKeyContext(TElPKCS11SessionInfo* Session, TElPKCS11Object* Object) {
  try {
    TElCustomCryptoProvider* prov = SessionProvider(Session);
    std::unique_ptr<TElKeyMaterial> material;
    uint8_t kind = Object->GetObjectKind();
    // All bits set stands for "no key type read". Secret keys keep this value, and the 32-bit
    // check further down then leaves the context's KeyType at its default.
    uint64_t keyType = ~uint64_t(0);
    if (kind == kKindSecret) {
      TElCustomCryptoKey* key = prov->CreateKey(SB_ALGORITHM_CNT_SYMMETRIC, 0, nullptr);
      try {
        key->SetKeyProp(MakePropID("p11-session-handle"), HandleBytes(Session->GetHandle()));
        key->SetKeyProp(MakePropID("p11-key-handle"), HandleBytes(Object->GetHandle()));
        material = TElSymmetricKeyMaterial::CreateFromKey(key, prov);
      } catch (...) {
        // Until the material is built the key belongs to this method, so a failure has to hand it
        // back to the provider before the exception goes on.
        prov->ReleaseKey(key);
        throw;
      }
    } else {
      // The cast is unchecked and relies on the object being a public or private key object;
      // RebuildSessionLists filters with IsKeyKind before it calls.
      keyType = static_cast<TElPKCS11KeyObject*>(Object)->GetKeyType();
      uint32_t alg = TElPKCS11Utils::KeyTypeToAlgorithm(keyType);
      if (alg != kPKCS11UnknownKeyType) {
        TElPublicKeyCryptoFactory factory(prov);
        std::unique_ptr<TElPublicKeyMaterial> pk = factory.CreateKeyMaterial(static_cast<int32_t>(alg));
        if (pk) {
          // A public key object is its own public half, so its handle goes in twice. For a private
          // key the public handle is not known yet; 0 leaves it unset until pairing.
          BindHandles(pk.get(), Session->GetHandle(), Object->GetHandle(),
                      kind == kKindPublic ? Object->GetHandle() : 0);
          material = std::move(pk);
        }
      }
    }
    if (!material) return -1;
    auto ctx = std::make_unique<TElPKCS11StgCtx>();
    ctx->IsKey = true;
    ctx->Slot = Session->GetSlot();
    ctx->Session = Session;
    ctx->ObjectHandle = Object->GetHandle();
    ctx->Label = Object->GetLabel();
    ctx->ID = GetObjectID(Session->GetHandle(), Object->GetHandle());
    ctx->KeyMaterial = std::move(material);
    if (keyType <= 0xFFFFFFFFu) ctx->KeyType = static_cast<uint32_t>(keyType);
    FKeyContexts.push_back(std::move(ctx));
    return static_cast<int32_t>(FKeyContexts.size()) - 1;
  } catch (...) {
    DefaultExceptionHandler();
    return -1;
  }
}

// A null Session drops the contexts and cached key entries of all sessions.
void TElPKCS11CertStorage::RemoveSessionContexts(TElPKCS11SessionInfo* Session) {
  // The storage lock comes before FContextsLock, as in UpdateCertificate, AddToSessionEx and
  // Remove. Taking them the other way round in one place could deadlock two threads.
  TWriteLock lock(FLock);
  std::lock_guard g(FContextsLock);
  auto mine = [&](const auto& c) { return !Session || c->Session == Session; };
  std::erase_if(FCertContexts, mine);
  std::erase_if(FKeyContexts, mine);
  if (Session) FKeyEntries.erase(Session);
  else FKeyEntries.clear();
  MarkChainsStale();
}

// ---- pairing -----------------------------------------------------------------------

const std::vector<TElPKCS11CertStorage::KeyEntry>& TElPKCS11CertStorage::KeyEntries(
    TElPKCS11SessionInfo* Session) {
  // The list is read from the token once per session and then reused. Whatever adds, removes or
  // renumbers objects must erase the session's entry, or pairing works with old handles. The
  // returned reference is valid only until that erase.
  auto it = FKeyEntries.find(Session);
  if (it != FKeyEntries.end()) return it->second;
  // The key contexts of the listing hold the IDs and key types already.
  std::map<uint64_t, const TElPKCS11StgCtx*> known;
  for (const auto& k : FKeyContexts)
    if (k->Session == Session) known.emplace(k->ObjectHandle, k.get());
  std::vector<KeyEntry> list;
  for (int32_t i = 0; i < Session->GetObjectCount(); ++i) {
    TElPKCS11Object* o = Session->GetObject(i);
    uint8_t kind = o->GetObjectKind();
    // Secret keys have no public half to compare with a certificate.
    if (kind != kKindPublic && kind != kKindPrivate) continue;
    uint64_t h = o->GetHandle();
    auto k = known.find(h);
    bool have = k != known.end();
    // Where a key context exists, its ID and type save two token reads. A key without one is still
    // listed, with its ID read here and all bits set as its type, meaning unknown.
    list.push_back({h, kind,
                    NormalSubject(TElPKCS11Utils::GetAttributeBytes(*FModule, Session->GetHandle(), h, CKA_SUBJECT)),
                    have ? k->second->ID : GetObjectID(Session->GetHandle(), h),
                    have && k->second->KeyType != kPKCS11UnknownKeyType ? k->second->KeyType : ~uint64_t(0)});
  }
  return FKeyEntries.emplace(Session, std::move(list)).first->second;
}

// Pairs in two stages: subject and ID select candidates, then the key values on the token are
// compared with the certificate's public key. Matching attributes alone are not enough, since
// tokens can hold several keys under one subject or ID. The private and the public key are
// searched for separately, and a kind without a match leaves its part of the result untouched.
TElPKCS11CertStorage::KeyBinding TElPKCS11CertStorage::FindKeys(TElPKCS11SessionInfo* Session, ByteSpan Subject,
                                                                ByteSpan ID, ByteSpan PublicKeyInfo) {
  const std::vector<KeyEntry>& entries = KeyEntries(Session);
  const TElPKCS11PublicValues values = ParsePublicKeyInfo(PublicKeyInfo);
  const uint64_t sh = Session->GetHandle();
  std::map<uint64_t, TElPKCS11KeyMatch> seen;  // each object is compared once
  auto matches = [&](const KeyEntry& e) {
    auto it = seen.find(e.Handle);
    if (it == seen.end())
      it = seen.emplace(e.Handle, PKCS11KeyMatches(*FModule, sh, e.Handle, e.Kind == kKindPrivate, values, e.KeyType))
               .first;
    return it->second;
  };
  auto holdsKey = [&](const KeyEntry& e) {
    TElPKCS11KeyMatch m = matches(e);
    // Only a private key with an ID and an undecided comparison goes on to the check through its
    // public object; for the rest, anything but kmEqual is a refusal.
    if (m != kmUnknown || e.Kind != kKindPrivate || e.ID.empty()) return m == kmEqual;
    // A private key that does not show its whole public key (an EC key
    // shows its curve, never its point): its public object (the one with
    // its ID) must show the certificate's. Without such an object the key
    // is the certificate's when it carries the certificate's own ID.
    bool publicSeen = false;
    for (const KeyEntry& p : entries) {
      if (p.Kind != kKindPublic || !Same(p.ID, e.ID)) continue;
      publicSeen = true;
      if (matches(p) == kmEqual) return true;
    }
    // For example, an EC private key with ID 01 and no public object under 01 is accepted for a
    // certificate with ID 01. If a public object with ID 01 exists but did not compare equal, the
    // key is refused even though the IDs agree.
    return !publicSeen && !ID.empty() && Same(e.ID, ID);
  };
  auto pick = [&](uint8_t kind) -> const KeyEntry* {
    // The strict pass covers all entries before the loose one starts, so a loose match never
    // displaces a strict one. The loose pass runs only with pcsoWeakenedKeySearchCriteria.
    for (bool strict : {true, false}) {
      if (!strict && !Option(pcsoWeakenedKeySearchCriteria)) break;
      for (const KeyEntry& e : entries) {
        if (e.Kind != kind) continue;
        bool subjectMatch = Same(e.Subject, Subject), idMatch = Same(e.ID, ID);
        // Strict means that each attribute the key has must agree, and at least one must match.
        // For a certificate with subject S and ID 01, a key with no subject and ID 01 passes. A
        // key with subject T and ID 01 fails here and is a candidate only in the loose pass.
        bool candidate = strict ? (subjectMatch || e.Subject.empty()) && (idMatch || e.ID.empty()) &&
                                      (subjectMatch || idMatch)
                                : subjectMatch || idMatch;
        // A candidate whose values do not fit is passed over and the search goes on, so the first
        // fitting entry in listing order wins.
        if (candidate && holdsKey(e)) return &e;
      }
    }
    return nullptr;
  };
  KeyBinding r;
  if (const KeyEntry* e = pick(kKindPrivate)) {
    r.PrivateHandle = e->Handle;
    r.PrivateKeyType = e->KeyType;
  }
  if (const KeyEntry* e = pick(kKindPublic)) r.PublicHandle = e->Handle;
  return r;
}

uint32_t TElPKCS11CertStorage::ReadKeyType(TElPKCS11SessionInfo* Session, uint64_t Handle) const {
  // The fallback has all bits set, so an unreadable type lands above the 32-bit range and comes
  // out as unknown.
  uint64_t t = TElPKCS11Utils::GetAttributeULong(*FModule, Session->GetHandle(), Handle, CKA_KEY_TYPE, ~uint64_t(0));
  return t > 0xFFFFFFFFu ? kPKCS11UnknownKeyType : static_cast<uint32_t>(t);
}

void TElPKCS11CertStorage::BindHandles(TElPublicKeyMaterial* Key, uint64_t SessionHandle, uint64_t KeyHandle,
                                       uint64_t PublicKeyHandle) {
  // A token key reads its public values again whenever a handle changes
  // while it has a session: the handles go in first, the session last, so
  // that it reads them once.
  Key->SetPKCS11SessionHandle(0);
  Key->SetPKCS11KeyHandle(KeyHandle);
  if (PublicKeyHandle) Key->SetPKCS11PublicKeyHandle(PublicKeyHandle);
  Key->SetPKCS11SessionHandle(SessionHandle);
}

// Records the paired handles in the context and, if there is key material, binds it to the token
// objects. The handles are stored even when Key is null, because Remove later uses them to find
// the keys.
void TElPKCS11CertStorage::BindKeys(TElPKCS11StgCtx* Context, TElPublicKeyMaterial* Key, const KeyBinding& Keys) {
  Context->PrivateKeyHandle = Keys.PrivateHandle;
  Context->PublicKeyHandle = Keys.PublicHandle;
  // The type describes the private key, so without one it is unknown. The type noted during the
  // listing is used where it fits 32 bits; otherwise the token is asked.
  Context->KeyType = !Keys.PrivateHandle                      ? kPKCS11UnknownKeyType
                     : Keys.PrivateKeyType <= 0xFFFFFFFFu ? static_cast<uint32_t>(Keys.PrivateKeyType)
                                                          : ReadKeyType(Context->Session, Keys.PrivateHandle);
  if (!Key) return;
  // Without a private key the public one is the key's only object.
  if (Keys.PrivateHandle) BindHandles(Key, Context->Session->GetHandle(), Keys.PrivateHandle, Keys.PublicHandle);
  else if (Keys.PublicHandle) BindHandles(Key, Context->Session->GetHandle(), Keys.PublicHandle, 0);
}

// Forces a reload for callers that hold no lock. ReloadCertificate takes none itself, since
// GetCertificate, AddToSessionEx and Remove call it with FContextsLock already held.
TElCertificateRef TElPKCS11CertStorage::UpdateCertificate(TElPKCS11StgCtx* Context) {
  TWriteLock lock(FLock);
  std::lock_guard g(FContextsLock);
  return ReloadCertificate(Context);
}

// Loads the certificate from its token object and pairs it with its keys. An existing certificate
// object is refilled in place, so references handed out earlier see the new contents too. The
// caller must hold FContextsLock.
TElCertificateRef TElPKCS11CertStorage::ReloadCertificate(TElPKCS11StgCtx* Context) {
  TElPKCS11SessionInfo* s = Context->Session;
  if (!Context->Certificate) {
    Context->Certificate = std::make_shared<TElX509Certificate>();
    Context->Certificate->SetCryptoProvider(SessionProvider(s));
  }
  TElX509Certificate* cert = Context->Certificate.get();
  auto* object = dynamic_cast<TElPKCS11X509CertificateObject*>(s->FindObjectByHandle(Context->ObjectHandle));
  if (!object) throw EElCertStorageError(0, "Unsupported certificate type");
  ByteArray value = object->GetValue();
  // A token object without a value leaves the loaded contents alone; right after AddToSessionEx
  // that is the clone of the certificate just written.
  if (!value.empty()) cert->LoadFromBuffer(value);
  cert->SetOrigin(2);
  Context->UpdateStorageName();
  cert->SetPKCS11Label(Context->Label);
  cert->SetPKCS11Handle(Context->ObjectHandle);
  cert->SetPKCS11ID(Context->ID);
  TElPublicKeyMaterial* key = cert->GetKeyMaterial();
  if (!key) return Context->Certificate;
  cert->LoadKeyFromBuffer(nullptr, 0);
  const ByteArray& id = Context->ID;  // read when the object was listed
  ByteArray subject = NormalSubject(
      TElPKCS11Utils::GetAttributeBytes(*FModule, s->GetHandle(), Context->ObjectHandle, CKA_SUBJECT));
  // Two empty values compare equal, so without this return keys that carry neither subject nor ID
  // would become candidates.
  if (id.empty() && subject.empty()) return Context->Certificate;
  BindKeys(Context, key, FindKeys(s, subject, id, cert->GetPublicKeyInfoBytes()));
  return Context->Certificate;
}

// Gives existing contexts the handles the session's objects have now, without dropping
// certificates or key materials that are already loaded.
void TElPKCS11CertStorage::RebindSessionHandles(TElPKCS11SessionInfo* Session) {
  std::lock_guard g(FContextsLock);
  FKeyEntries.erase(Session);
  size_t certCursor = 0, keyCursor = 0;
  const uint64_t sh = Session->GetHandle();
  for (int32_t i = 0; i < Session->GetObjectCount(); ++i) {
    TElPKCS11Object* o = Session->GetObject(i);
    uint8_t kind = o->GetObjectKind();
    if (kind == kKindX509 && certCursor < FCertContexts.size()) {
      TElPKCS11StgCtx* ctx = FCertContexts[certCursor++].get();
      ctx->ObjectHandle = o->GetHandle();
      ByteArray id = GetObjectID(sh, o->GetHandle());
      ByteArray subject = NormalSubject(TElPKCS11Utils::GetAttributeBytes(*FModule, sh, o->GetHandle(), CKA_SUBJECT));
      // A certificate not loaded yet needs no pairing here; ReloadCertificate does it on first
      // request, with the handle just stored.
      if ((id.empty() && subject.empty()) || !ctx->Certificate) continue;
      TElX509Certificate* cert = ctx->Certificate.get();
      BindKeys(ctx, cert->GetKeyMaterial(), FindKeys(Session, subject, id, cert->GetPublicKeyInfoBytes()));
    } else if (IsKeyKind(kind) && keyCursor < FKeyContexts.size()) {
      TElPKCS11StgCtx* ctx = FKeyContexts[keyCursor++].get();
      ctx->ObjectHandle = o->GetHandle();
      TElCustomCryptoKey* key = ctx->KeyMaterial ? ctx->KeyMaterial->GetCryptoKey() : nullptr;
      if (!key) continue;
      if (kind == kKindSecret) key->SetKeyProp(MakePropID("p11-session-handle"), HandleBytes(sh));
      // Public key material takes its handles through BindHandles, in the order that method needs.
      // Other material gets them as plain key properties, as AddKeyContext set them.
      if (auto* pk = dynamic_cast<TElPublicKeyMaterial*>(ctx->KeyMaterial.get())) {
        BindHandles(pk, sh, o->GetHandle(), kind == kKindPublic ? o->GetHandle() : 0);
        continue;
      }
      key->SetKeyProp(MakePropID("p11-key-handle"), HandleBytes(o->GetHandle()));
    }
  }
}

// ---- writing to the token ----------------------------------------------------------

void TElPKCS11CertStorage::Add(const TElX509Certificate* Certificate, bool CopyPrivateKey) {
  // Checked here because session index 0 is passed on below, and it exists only when there is at
  // least one session.
  if (!FOpened || FSessions.empty()) throw EElCertStorageError(kStorageError, "PKCS#11 storage is not opened");
  AddToSession(0, Certificate, CopyPrivateKey, false);
}

void TElPKCS11CertStorage::AddToSession(int32_t SessionIndex, const TElX509Certificate* Certificate,
                                        bool CopyPrivateKey, bool Exportable) {
  // The empty ID and label make AddToSessionEx derive both from the certificate.
  AddToSessionEx(SessionIndex, Certificate, CopyPrivateKey, Exportable, {}, {});
}

// An order set explicitly wins. With csioAuto the session's workarounds decide, and number 1 is
// asked first, so it prevails where both apply.
TSBPKCS11CertStorageImportOrder TElPKCS11CertStorage::ResolveImportOrder(TElPKCS11SessionInfo* Session) const {
  if (FImportOrder != csioAuto) return FImportOrder;
  if (Session->GetWorkaround(1)) return csioKeyFirst;
  if (Session->GetWorkaround(5)) return csioPublicKeyFirst;
  return csioCertificateFirst;
}

ByteArray TElPKCS11CertStorage::MakeCertificateID(const TElX509Certificate* Certificate) {
  ByteArray ski = const_cast<TElX509Certificate*>(Certificate)->GetEncodedSubjectKeyIdentifier();
  // The ID is the key identifier written as hex text, not its raw bytes: the two bytes 12 34
  // become the four characters "1234".
  ByteArray id = BytesOf(BinaryToHex(ski));
  if (!Option(pcsoUniqueIDs)) return id;
  // Looks through the certificates and keys of all open sessions, reading each ID from the token.
  // While the ID is taken, a new one is drawn from 20 random bytes, which gives 40 hex characters.
  auto taken = [&](const ByteArray& candidate) {
    for (int32_t i = 0, n = GetObjectCount(); i < n; ++i) {
      TElPKCS11Object* o = GetObject(i);
      if (o->GetObjectKind() != kKindX509 && !IsKeyKind(o->GetObjectKind())) continue;
      if (Same(GetObjectID(o->GetSession()->GetHandle(), o->GetHandle()), candidate)) return true;
    }
    return false;
  };
  while (taken(id)) id = BytesOf(BinaryToHex(RandomGenerate(20)));
  return id;
}

// Returns an index over all sessions, the kind GetObject takes, not one within the session. With 3
// objects in session 0, a new object at index 4 of session 1 gives 3 + 4 = 7.
int32_t TElPKCS11CertStorage::CreateSessionObject(int32_t SessionIndex, uint8_t Kind, bool Token, bool Private,
                                                  bool Modifiable, const TElPKCS11AttributeList* Template) {
  int32_t before = 0;
  for (int32_t i = 0; i < SessionIndex; ++i) before += FSessions[static_cast<size_t>(i)]->GetObjectCount();
  TElPKCS11SessionInfo* s = FSessions[static_cast<size_t>(SessionIndex)];
  int32_t index = s->AddNewObject(Kind, Token, Private, Modifiable, Template);
  FKeyEntries.erase(s);
  return before + index;
}

// Exports the certificate's key and imports it through a provider key whose parameters make it
// create lasting token objects. The objects are then listed so that ReloadCertificate can pair
// them. A certificate without key material is skipped without an error.
void TElPKCS11CertStorage::ImportKey(int32_t SessionIndex, const TElX509Certificate* Certificate, bool Private,
                                     ByteSpan Label, ByteSpan ID, bool Exportable, bool PublicKeyFirst) {
  TElPKCS11SessionInfo* s = FSessions[static_cast<size_t>(SessionIndex)];
  TElPublicKeyMaterial* material = Certificate->GetKeyMaterial();
  if (!material) return;
  const int32_t alg = material->GetAlgorithm();
  TElCustomCryptoKey* source = material->GetCryptoKey();
  TElRelativeDistinguishedName params;
  auto flag = [&](const char* name, bool v) { params.Add(MakePropID(name), GetBufferFromBool(v)); };
  auto copy = [&](const char* name, const ByteArray& prop) {
    if (source) params.Add(MakePropID(name), source->GetKeyProp(prop));
  };
  flag("p11-persistent", true);
  if (!Label.empty()) params.Add(MakePropID("p11-label"), Label);
  if (!ID.empty()) params.Add(MakePropID("p11-id"), ID);
  if (Private) {
    // Exportable is turned round here: a key that may not be exported is created as sensitive.
    flag("p11-sensitive", !Exportable);
    flag("p11-private", true);
    flag("p11-create-public", Option(pcsoCreatePublicKeyObjects));
    flag("p11-public-key-first", PublicKeyFirst);
  }
  if (alg == SB_ALGORITHM_PK_DH) {
    copy("dh-p", MakePropID("dh-p"));
    copy("dh-g", MakePropID("dh-g"));
  } else if (alg == SB_ALGORITHM_PK_EC || alg == SB_ALGORITHM_PK_ECDSA) {
    copy("ec-curve", SB_KEYPROP_EC_CURVE());
  } else if (alg == SB_ALGORITHM_PK_DSA && !Private) {
    copy("dsa-p", MakePropID("dsa-p"));
    copy("dsa-q", MakePropID("dsa-q"));
    copy("dsa-g", MakePropID("dsa-g"));
  }
  int32_t size = 0;
  SecureBytes blob;
  if (Private) {
    // The first call, without a buffer, only reports the size; the second writes the key. The blob
    // is cut to the final size afterwards, since the second call may report less than the first.
    material->SaveSecret(nullptr, size);
    blob.resize(static_cast<size_t>(size));
    material->SaveSecret(blob.data(), size);
  } else {
    material->SavePublic(nullptr, size);
    blob.resize(static_cast<size_t>(size));
    material->SavePublic(blob.data(), size);
  }
  blob.resize(static_cast<size_t>(size));
  TElCustomCryptoProvider* prov = SessionProvider(s);
  // This key serves only to carry the import and is released on success and on failure alike; what
  // stays is the token objects, created as persistent.
  TElCustomCryptoKey* key = prov->CreateKey(alg, 0, nullptr);
  try {
    // The exported blob is in the form the source key's raw-key flag says.
    if (source && alg == SB_ALGORITHM_PK_RSA) {
      ByteArray raw = source->GetKeyProp(SB_KEYPROP_RSA_RAWKEY(), {});
      if (!raw.empty()) key->SetKeyProp(SB_KEYPROP_RSA_RAWKEY(), raw);
    }
    if (Private) key->ImportSecret(blob.data(), size, &params);
    else key->ImportPublic(blob.data(), size, &params);
    // The import has added objects, so the cached entries no longer cover the session.
    FKeyEntries.erase(s);
    for (const char* prop : {"p11-key-handle", "p11-pubkey-handle"}) {
      uint64_t h = static_cast<uint64_t>(GetInt64FromBuffer(key->GetKeyProp(MakePropID(prop), ByteArray{})));
      if (h == 0) continue;
      // The key may have made its objects without listing them; the
      // certificate is paired from the list.
      TElPKCS11Object* o = s->FindObjectByHandle(h);
      if (!o) o = s->GetObject(s->AddObjectByHandle(h));
      // A result of -1 can be ignored: KeyEntries walks the session's object list and uses key
      // contexts only to save reads, so the key can still be paired.
      AddKeyContext(s, o);
    }
  } catch (...) {
    prov->ReleaseKey(key);
    throw;
  }
  prov->ReleaseKey(key);
}

// Writes the certificate, and its keys where asked for, to one session, then adds a context for it
// and pairs it. Index and private key are checked first, so a refused call leaves the token
// unchanged.
void TElPKCS11CertStorage::AddToSessionEx(int32_t SessionIndex, const TElX509Certificate* Certificate,
                                          bool CopyPrivateKey, bool Exportable, ByteSpan ID, ByteSpan Label) {
  CheckOpened();
  if (SessionIndex < 0 || SessionIndex >= GetSessionCount())
    throw EElCertStorageError(kStorageError, "Index out of bounds");
  if (CopyPrivateKey && !Certificate->GetPrivateKeyExists())
    throw EElX509Error(SB_X509_ERROR_NO_PRIVATE_KEY, "Private key not found");
  if (CopyPrivateKey && !Certificate->GetPrivateKeyExtractable())
    throw EElX509Error(SB_X509_ERROR_PRIVATE_KEY_NOT_EXTRACTABLE, "Private key not extractable");
  TWriteLock lock(FLock);
  std::lock_guard g(FContextsLock);
  MarkChainsStale();
  TElPKCS11SessionInfo* s = FSessions[static_cast<size_t>(SessionIndex)];
  const TSBPKCS11CertStorageImportOrder order = ResolveImportOrder(s);

  ByteArray label(Label.begin(), Label.end());
  // The default label joins both common names: issuer "Test CA" and subject "Server" give "Test CA
  // | Server".
  if (label.empty())
    label = BytesOf(Certificate->GetIssuerName().CommonName + " | " + Certificate->GetSubjectName().CommonName);
  ByteArray id(ID.begin(), ID.end());
  // The same ID goes to the certificate object and to its keys; pairing depends on this, above all
  // for private keys that do not show their public values.
  if (id.empty()) id = MakeCertificateID(Certificate);
  TElPKCS11AttributeList tmpl(*FModule);
  tmpl.Add(CKA_LABEL, label);
  tmpl.Add(CKA_SUBJECT, SubjectNameOf(Certificate->GetCertificateBytes()));
  tmpl.Add(CKA_ISSUER, Certificate->GetIssuerNameEncoded());
  tmpl.Add(CKA_SERIAL_NUMBER, Certificate->GetEncodedSerialNumber());
  tmpl.Add(CKA_ID, id);
  tmpl.Add(CKA_VALUE, Certificate->GetCertificateBytes());

  const bool copyKey = CopyPrivateKey && Certificate->GetPrivateKeyExists() && Certificate->GetPrivateKeyExtractable();
  // When the private key is not copied, a public key object may still be written, provided
  // pcsoCreatePublicKeyObjects is set.
  auto importKeys = [&] {
    if (copyKey)
      ImportKey(SessionIndex, Certificate, true, label, id, Exportable, order == csioPublicKeyFirst);
    else if (Option(pcsoCreatePublicKeyObjects))
      ImportKey(SessionIndex, Certificate, false, label, id, Exportable, false);
  };
  if (order == csioKeyFirst || order == csioPublicKeyFirst) importKeys();
  int32_t index = CreateSessionObject(SessionIndex, kKindX509, true, false, true, &tmpl);
  // Fetched before a key import that may follow, because objects added to an earlier session or
  // removed later would shift the index, while the handle stays.
  uint64_t handle = GetObject(index)->GetHandle();
  if (order == csioCertificateFirst) importKeys();

  auto ctx = std::make_unique<TElPKCS11StgCtx>();
  ctx->Slot = s->GetSlot();
  ctx->Session = s;
  ctx->ObjectHandle = handle;
  ctx->Label = StringOf(label);
  ctx->ID = id;
  ctx->Certificate = std::make_shared<TElX509Certificate>();
  Certificate->Clone(ctx->Certificate.get(), true);
  ctx->Certificate->SetCryptoProvider(SessionProvider(s));
  ctx->Certificate->SetOrigin(2);
  ctx->UpdateStorageName();
  // The raw pointer survives the move into the vector, since only the owning pointer moves and not
  // the context itself.
  TElPKCS11StgCtx* added = ctx.get();
  FCertContexts.push_back(std::move(ctx));
  // Must come after both possible import points, so that the new key objects are listed when
  // FindKeys looks for them.
  ReloadCertificate(added);
}

// Removes a certificate together with those of its paired keys that still prove to be its own,
// then reloads the others. Keys that fail the check stay on the token.
void TElPKCS11CertStorage::Remove(int32_t Index) {
  CheckOpened();
  TWriteLock lock(FLock);
  std::lock_guard g(FContextsLock);
  if (Index < 0 || Index >= GetCount()) throw EElCertStorageError(kStorageError, "Index out of bounds");
  TElPKCS11StgCtx* ctx = FCertContexts[static_cast<size_t>(Index)].get();
  TElPKCS11SessionInfo* s = ctx->Session;
  // The handles were paired when the certificate was loaded; the token may
  // have changed since, so each key is checked again before it goes.
  ByteArray spki;
  if (auto* object = dynamic_cast<TElPKCS11X509CertificateObject*>(s->FindObjectByHandle(ctx->ObjectHandle))) {
    TElX509Certificate probe;
    ByteArray value = object->GetValue();
    if (!value.empty()) {
      try {
        probe.LoadFromBuffer(value);
        spki = probe.GetPublicKeyInfoBytes();
      } catch (...) {
        DefaultExceptionHandler();
      }
    }
  }
  const TElPKCS11PublicValues values = ParsePublicKeyInfo(spki);
  auto destroyKey = [&](uint64_t handle, bool priv) {
    if (handle == 0) return;
    TElPKCS11KeyMatch m = PKCS11KeyMatches(*FModule, s->GetHandle(), handle, priv, values);
    // A private key that hides part of its public key was checked through
    // its public object, which is checked here too.
    if (m == kmEqual || (m == kmUnknown && priv && ctx->PublicKeyHandle &&
                         PKCS11KeyMatches(*FModule, s->GetHandle(), ctx->PublicKeyHandle, false, values) == kmEqual))
      s->DestroyObjectByHandle(handle);
  };
  // The private key goes first: when it cannot be compared fully, as with EC, its check reads the
  // public object, which must still exist at that point.
  destroyKey(ctx->PrivateKeyHandle, true);
  destroyKey(ctx->PublicKeyHandle, false);
  s->DestroyObjectByHandle(ctx->ObjectHandle);
  FKeyEntries.erase(s);
  // Goes by what the session still lists and not by the two paired handles, so the context of a
  // key that failed the check is kept. It has to follow the deletions.
  std::erase_if(FKeyContexts, [&](const auto& k) {
    return k->Session == s && s->FindObjectByHandle(k->ObjectHandle) == nullptr;
  });
  // This frees ctx; nothing after it may use the pointer.
  FCertContexts.erase(FCertContexts.begin() + Index);
  MarkChainsStale();
  // Other certificates may have been paired with a key that is now gone, so their pairing is
  // refreshed. A failure here is only reported, because the removal itself is already done.
  try {
    for (auto& c : FCertContexts) ReloadCertificate(c.get());
  } catch (...) {
    DefaultExceptionHandler();
  }
}

}  // namespace ovik
