#include "keystores/pkcs11/pkcs11_crypto_provider.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "asn1/oid_tables.h"
#include "crypto/front/builtin_provider.h"
#include "crypto/front/hash_function.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "crypto/rsa/rsa_digest.h"
#include "crypto/rsa/rsa_prims.h"
#include "keystores/pkcs11/algorithm_converter.h"
#include "keystores/pkcs11/attribute_list.h"
#include "keystores/pkcs11/dyn_struct.h"
#include "keystores/pkcs11/module.h"
#include "keystores/pkcs11/pkcs11_crypto_object.h"
#include "keystores/pkcs11/pkcs11_key_container.h"
#include "keystores/pkcs11/pkcs11_defs.h"
#include "keystores/pkcs11/session_info.h"
#include "keystores/pkcs11/slot_info.h"
#include "keystores/pkcs11/token_signature.h"
#include "names/rdn.h"
#include "rtl/string_list.h"

namespace ovik {

using namespace p11;

namespace {

constexpr uint64_t CKU_CONTEXT_SPECIFIC = 2;
constexpr uint64_t CKR_OPERATION_NOT_INITIALIZED = 0x91;
constexpr uint64_t CKR_SIGNATURE_INVALID = 0xC0;
constexpr uint64_t CKR_SIGNATURE_LEN_RANGE = 0xC1;
constexpr uint64_t CKM_RSA_PKCS = 0x1;
constexpr uint64_t CKM_RSA_X_509 = 0x3;
constexpr uint64_t CKM_DSA = 0x11;
constexpr uint64_t CKM_RSA_PKCS_PSS = 0xD;
constexpr uint64_t CKM_ECDSA = 0x1041;

[[noreturn]] void Fail(int32_t code, const std::string& message) {
  throw EElPKCS11CryptoProviderError(code, message);
}
[[noreturn]] void NotAvailable() { Fail(88066, "Feature not available"); }

bool Same(ByteSpan a, const ByteArray& b) { return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()); }

std::string HexText(ByteSpan v) {
  std::string r;
  char b[3];
  for (uint8_t c : v) {
    std::snprintf(b, sizeof b, "%02X", c);
    r += b;
  }
  return r;
}

bool IsRSA(int32_t a) { return a == SB_ALGORITHM_PK_RSA; }
bool IsDSA(int32_t a) { return a == SB_ALGORITHM_PK_DSA; }
bool IsEC(int32_t a) { return a == SB_ALGORITHM_PK_EC || a == SB_ALGORITHM_PK_ECDSA; }
int32_t Family(int32_t a) { return a & 0xFF00; }

// The byte length of r and of s in the token's r||s form: the group
// order's length; 0 when the key does not tell it.
size_t SignatureHalfSize(int32_t algorithm, TElPKCS11CryptoKey* key) {
  if (IsDSA(algorithm)) return key->GetDSAQ().size();
  if (IsEC(algorithm)) return static_cast<size_t>((key->GetBits() + 7) / 8);
  return 0;
}

// The size the caller is told a signature of this key needs.
int32_t RequiredSize(int32_t algorithm, TElPKCS11CryptoKey* key) {
  if (IsRSA(algorithm)) return key->GetBits() / 8 + 1;
  size_t half = SignatureHalfSize(algorithm, key);
  // What the signature encoder asks for two integers of the group's size.
  if (IsDSA(algorithm)) return 2 * static_cast<int32_t>(half ? half : 20) + 16;
  if (half == 0) return 4096;
  // DER of two INTEGERs of ceil(bits/8) bytes each, with sign bytes.
  return 2 * static_cast<int32_t>(half) + 48;
}

}  // namespace

// ---- life cycle --------------------------------------------------------------

TElPKCS11CryptoProvider::~TElPKCS11CryptoProvider() {
  DetachFromManager();
  Deinit();
}

std::unique_ptr<TElCustomCryptoProviderOptions> TElPKCS11CryptoProvider::CreateOptions() {
  return std::make_unique<TElPKCS11CryptoProviderOptions>();
}

void TElPKCS11CryptoProvider::Deinit() {
  {
    // Freed out of the list lock: freeing makes token calls, which take the
    // call lock, and the call lock is taken before the list lock elsewhere.
    std::vector<std::unique_ptr<TElPKCS11CryptoContext>> contexts;
    std::vector<std::unique_ptr<TElPKCS11CryptoKey>> keys;
    std::vector<std::unique_ptr<TElCustomCryptoObject>> objects;
    std::vector<std::unique_ptr<TElCustomCryptoKeyContainer>> containers;
    {
      std::lock_guard g(FListLock);
      contexts.swap(FContexts);
      keys.swap(FKeys);
      objects.swap(FObjects);
      containers.swap(FContainers);
    }
    contexts.clear();
    keys.clear();
    objects.clear();
    containers.clear();
  }
  if (FModule) {
    PKCS11ModuleList().ReleaseModule(FModule);
    FModule = nullptr;
  }
}

void TElPKCS11CryptoProvider::SetAsDefault() { SetAsDefaultClass(typeid(TElPKCS11CryptoProvider)); }

TElCustomCryptoProvider* TElPKCS11CryptoProvider::Instance() {
  static TElPKCS11CryptoProvider* instance = Create<TElPKCS11CryptoProvider>().release();
  return instance;
}

std::unique_ptr<TElCustomCryptoProvider> TElPKCS11CryptoProvider::Clone() {
  auto p = CreateWithOptions<TElPKCS11CryptoProvider>(&GetOptions());
  if (!FDLLPath.empty()) p->SetProviderProp(SB_PROVPROP_DLL_PATH(), BytesOf(FDLLPath));
  p->FSessionHandle = FSessionHandle;
  return p;
}

void TElPKCS11CryptoProvider::ReloadModule() {
  if (FModule) {
    PKCS11ModuleList().ReleaseModule(FModule);
    FModule = nullptr;
  }
  if (FDLLPath.empty()) return;
  FModule = PKCS11ModuleList().AcquireModule(FDLLPath, 0, ptmDefault, false,
                                             GetPKCS11Options().GetUseGetFunctionList());
}

// ---- properties --------------------------------------------------------------

ByteArray TElPKCS11CryptoProvider::GetProviderProp(ByteSpan id, ByteSpan) {
  if (Same(id, SB_PROVPROP_DLL_PATH())) return BytesOf(FDLLPath);
  if (Same(id, SB_PROVPROP_SESSION_HANDLE())) {
    ByteArray r(8);
    for (int i = 0; i < 8; ++i) r[static_cast<size_t>(i)] = static_cast<uint8_t>(FSessionHandle >> (56 - 8 * i));
    return r;
  }
  Fail(88082, "Unsupported property (" + HexText(id) + ")");
}

void TElPKCS11CryptoProvider::SetProviderProp(ByteSpan id, ByteSpan Value) {
  if (Same(id, SB_PROVPROP_DLL_PATH())) {
    std::string path = StringOf(Value);
    auto lower = [](std::string s) {
      std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
      return s;
    };
    if (lower(path) == lower(FDLLPath) && (FModule || path.empty())) return;
    FDLLPath = path;
    ReloadModule();
    return;
  }
  if (Same(id, SB_PROVPROP_SESSION_HANDLE())) {
    uint64_t h = 0;
    if (Value.size() == 8)
      for (uint8_t b : Value) h = (h << 8) | b;
    FSessionHandle = h;
    if (FModule)
      if (TElPKCS11SessionInfo* s = FModule->FindSession(h))
        if (s->GetSlot() && s->GetSlot()->GetMechanismCount() == 0) s->GetSlot()->LoadMechanisms();
    return;
  }
  Fail(88082, "Unsupported property (" + HexText(id) + ")");
}

// ---- sessions and locks -------------------------------------------------------

TElPKCS11SessionInfo* TElPKCS11CryptoProvider::FindSession() {
  if (!FModule) Fail(88105, "PKCS#11 module not found");
  TElPKCS11SessionInfo* s = FModule->FindSession(FSessionHandle);
  if (!s) Fail(88104, "PKCS#11 session not found");
  return s;
}

ByteArray TElPKCS11CryptoProvider::GenerateObjectID() { return TElBuiltInCryptoProvider::GenerateObjectID(); }

TElPKCS11SessionInfo* TElPKCS11CryptoProvider::AcquireSession() {
  TElPKCS11SessionInfo* s = FindSession();
  s->BeginUse();
  return s;
}

void TElPKCS11CryptoProvider::ReleaseSession() { FindSession()->EndUse(); }

std::shared_ptr<std::recursive_mutex> TElPKCS11CryptoProvider::LockCalls() {
  if (!GetPKCS11Options().GetSerializeModuleCalls() || !FModule) return nullptr;
  std::shared_ptr<std::recursive_mutex> lock = FModule->CallLockFor(FSessionHandle);
  lock->lock();
  return lock;
}

void TElPKCS11CryptoProvider::UnlockCalls(std::shared_ptr<std::recursive_mutex>& Lock) {
  if (Lock) Lock->unlock();
  Lock.reset();
}

void TElPKCS11CryptoProvider::CallTemplateHook(TElPKCS11CryptoKey* Key, int32_t Kind, TElPKCS11AttributeList* First,
                                               TElPKCS11AttributeList* Second) {
  if (OnBeforeCreateObject) OnBeforeCreateObject(Key, Key, Kind, First, Second);
}

// ---- what the provider claims -------------------------------------------------

bool TElPKCS11CryptoProvider::TokenHasMechanism(TElPKCS11SessionInfo* s, uint64_t mech) {
  TElPKCS11SlotInfo* slot = s->GetSlot();
  return slot && slot->HasMechanism(mech);
}

bool TElPKCS11CryptoProvider::IsAlgorithmSupported(int32_t Algorithm, int32_t Mode) {
  int32_t a = GetPKAlgorithmBySigAlgorithm(Algorithm);
  const auto& o = GetPKCS11Options();
  if (Family(a) == 0x7000 && !o.GetSymmetricAlgorithmsEnabled()) return false;
  if ((Family(a) == 0x7100 || Family(a) == 0x7300) && !o.GetHashAlgorithmsEnabled()) return false;
  if (Family(a) == 0x7400 && !o.GetPublicKeyAlgorithmsEnabled()) return false;
  if (o.GetAssumeAllSupported()) return true;
  TElPKCS11SessionInfo* s = FindSession();
  std::vector<const TElPKCS11AlgorithmInfo*> list;
  GetPKCS11AlgorithmConverter().ListMechanisms(static_cast<uint32_t>(a), Mode, list);
  if (Family(a) == 0x7000 && Mode == 0)
    GetPKCS11AlgorithmConverter().ListMechanisms(static_cast<uint32_t>(a), 2, list);
  for (const auto* info : list)
    if (TokenHasMechanism(s, info->Mechanism)) return true;
  return false;
}

bool TElPKCS11CryptoProvider::IsAlgorithmSupportedByOID(ByteSpan AlgOID, ByteSpan, int32_t Mode) {
  int32_t a = GetAlgorithmByOID(AlgOID, true);
  return a != 0x7FFF && IsAlgorithmSupported(a, Mode);
}

bool TElPKCS11CryptoProvider::IsOperationSupported(int32_t Operation, int32_t Algorithm, int32_t Mode,
                                                   TElCustomCryptoKey* Key, TElParams Params) {
  const auto& o = GetPKCS11Options();
  int32_t f = Family(Algorithm);
  if (f == 0x7000 && !o.GetSymmetricAlgorithmsEnabled()) return false;
  if ((f == 0x7100 || f == 0x7300) && !o.GetHashAlgorithmsEnabled()) return false;
  if (f == 0x7400 && !o.GetPublicKeyAlgorithmsEnabled()) return false;
  bool pkOp = Operation == SB_OPTYPE_ENCRYPT || Operation == SB_OPTYPE_VERIFY || Operation == SB_OPTYPE_VERIFY_DETACHED;
  if (f == 0x7400 && pkOp && !o.GetPublicKeyOperationsEnabled()) return false;
  bool keyOK = !Key || dynamic_cast<TElPKCS11CryptoKey*>(Key);
  if (o.GetAssumeAllSupported()) return Operation == SB_OPTYPE_KEY_CREATE || keyOK;
  TElPKCS11SessionInfo* s = FindSession();
  TElPKCS11AlgorithmConverter& conv = GetPKCS11AlgorithmConverter();
  int32_t a = GetPKAlgorithmBySigAlgorithm(Algorithm);
  if (Operation == SB_OPTYPE_KEY_CREATE) {
    std::vector<const TElPKCS11AlgorithmInfo*> list;
    conv.ListMechanisms(static_cast<uint32_t>(a), Mode, list);
    return !list.empty();
  }
  // Verification runs on the public key with the signing mechanism.
  int32_t op = Operation == SB_OPTYPE_VERIFY || Operation == SB_OPTYPE_VERIFY_DETACHED ? SB_OPTYPE_SIGN_DETACHED
                                                                                       : Operation;
  int32_t row = conv.FindMechanism(static_cast<uint32_t>(a), Mode, op, f == 0x7000 && (Mode == 0 || Mode == 2));
  bool ok = row >= 0 && TokenHasMechanism(s, conv.GetAlgorithmInfo(row).Mechanism);
  if (!ok && Operation == SB_OPTYPE_SIGN_DETACHED && Params) {
    bool inputIsHash = GetBoolParam(Params, SB_CTXPROP_INPUT_IS_HASH(), false);
    ByteArray hashOID = GetBufferParam(Params, SB_CTXPROP_HASH_ALGORITHM());
    if (!inputIsHash && !hashOID.empty()) {
      int32_t hashed = conv.FindSignatureMechanism(static_cast<uint32_t>(a),
                                                   static_cast<uint32_t>(GetAlgorithmByOID(hashOID, false)));
      ok = hashed >= 0 && TokenHasMechanism(s, conv.GetAlgorithmInfo(hashed).Mechanism);
    }
  }
  return ok && keyOK;
}

bool TElPKCS11CryptoProvider::IsOperationSupportedByOID(int32_t Operation, ByteSpan AlgOID, ByteSpan, int32_t,
                                                        TElCustomCryptoKey* Key, TElParams Params) {
  int32_t a = GetAlgorithmByOID(AlgOID, true);
  return a != 0x7FFF && IsOperationSupported(Operation, a, 0, Key, Params);
}

ByteArray TElPKCS11CryptoProvider::GetAlgorithmProperty(int32_t, int32_t, ByteSpan) { return {}; }
ByteArray TElPKCS11CryptoProvider::GetAlgorithmPropertyByOID(ByteSpan, ByteSpan, int32_t, ByteSpan) { return {}; }

// The class follows from the identifier alone, the same for every provider:
// a token that can wrap with AES does not make AES a public-key algorithm.
int32_t TElPKCS11CryptoProvider::GetAlgorithmClass(int32_t Algorithm) {
  return TElBuiltInCryptoProvider::Instance()->GetAlgorithmClass(Algorithm);
}

int32_t TElPKCS11CryptoProvider::GetAlgorithmClassByOID(ByteSpan AlgOID, ByteSpan) {
  int32_t id = GetAlgorithmByOID(AlgOID, true);
  return id == 0x7FFF ? SB_ALGCLASS_NONE : GetAlgorithmClass(id);
}

// ---- keys --------------------------------------------------------------------------

TElPKCS11CryptoKey* TElPKCS11CryptoProvider::NewKey(uint32_t Algorithm) {
  auto key = std::make_unique<TElPKCS11CryptoKey>(this);
  key->SetAlgorithm(Algorithm);
  key->SetSessionHandle(FSessionHandle);
  TElPKCS11CryptoKey* raw = key.get();
  std::lock_guard g(FListLock);
  if (GetOptions().GetTrackCreatedObjects()) FKeys.push_back(std::move(key));
  else key.release();
  return raw;
}

TElCustomCryptoKey* TElPKCS11CryptoProvider::CreateKey(int32_t Algorithm, int32_t Mode, TElParams) {
  int32_t a = GetPKAlgorithmBySigAlgorithm(Algorithm);
  if (!IsAlgorithmSupported(a, Mode)) Fail(88081, "Unsupported algorithm (" + std::to_string(a) + ")");
  return NewKey(static_cast<uint32_t>(a));
}

TElCustomCryptoKey* TElPKCS11CryptoProvider::CreateKeyByOID(ByteSpan AlgOID, ByteSpan AlgParams, TElParams) {
  if (!IsAlgorithmSupportedByOID(AlgOID, AlgParams, 0)) Fail(88081, "Unsupported algorithm (" + HexText(AlgOID) + ")");
  return NewKey(static_cast<uint32_t>(GetAlgorithmByOID(AlgOID, false)));
}

TElPKCS11CryptoKey* TElPKCS11CryptoProvider::OwnKey(TElCustomCryptoKey* Key) const {
  auto* k = dynamic_cast<TElPKCS11CryptoKey*>(Key);
  return k && OwnsObject(Key) ? k : nullptr;
}

TElCustomCryptoKey* TElPKCS11CryptoProvider::CloneKey(TElCustomCryptoKey* Key, TElParams Params) {
  TElPKCS11CryptoKey* k = OwnKey(Key);
  if (!k) Fail(88070, "Invalid key material");
  return k->Clone(Params);
}

void TElPKCS11CryptoProvider::ReleaseKey(TElCustomCryptoKey*& Key, TElParams) {
  TElPKCS11CryptoKey* k = OwnKey(Key);
  if (!k) return;
  std::unique_ptr<TElPKCS11CryptoKey> owned;
  {
    std::lock_guard g(FListLock);
    auto it = std::find_if(FKeys.begin(), FKeys.end(), [&](auto& p) { return p.get() == k; });
    if (it != FKeys.end()) {
      owned = std::move(*it);
      FKeys.erase(it);
    } else {
      owned.reset(k);
    }
  }
  Key = nullptr;
  owned->ReleaseKeyObject();
}

void TElPKCS11CryptoProvider::DeleteKey(TElCustomCryptoKey*& Key, TElParams Params) {
  TElPKCS11CryptoKey* k = OwnKey(Key);
  if (!k) return;
  if (k->GetKeyHandle()) {
    TElPKCS11CallLock lock(this);
    CheckPKCS11Result(fnC_DestroyObject, FModule->Call(fnC_DestroyObject, k->GetSessionHandle(), k->GetKeyHandle()));
  }
  k->SetKeyProp(MakePropID("p11-key-handle"), {});
  ReleaseKey(Key, Params);
}

// ---- objects and the key container ----------------------------------------------------

namespace {

// Takes an entry out of a list the provider owns it in; null when it is not there.
template <class T, class U>
std::unique_ptr<T> Unlist(std::vector<std::unique_ptr<T>>& list, U* entry) {
  auto it = std::find_if(list.begin(), list.end(), [&](auto& p) { return p.get() == entry; });
  if (it == list.end()) return nullptr;
  std::unique_ptr<T> r = std::move(*it);
  list.erase(it);
  return r;
}

}  // namespace

TElCustomCryptoObject* TElPKCS11CryptoProvider::CreateObject(TElParams) {
  auto o = std::make_unique<TElPKCS11CryptoObject>(this);
  o->SetSessionHandle(FSessionHandle);
  TElPKCS11CryptoObject* raw = o.get();
  std::lock_guard g(FListLock);
  if (GetOptions().GetTrackCreatedObjects()) FObjects.push_back(std::move(o));
  else o.release();
  return raw;
}

TElCustomCryptoObject* TElPKCS11CryptoProvider::CloneObject(TElCustomCryptoObject* Obj, TElParams Params) {
  if (!OwnsObject(Obj) || !dynamic_cast<TElPKCS11CryptoObject*>(Obj)) Fail(88070, "Invalid key material");
  return Obj->Clone(Params);
}

void TElPKCS11CryptoProvider::ReleaseObject(TElCustomCryptoObject*& Obj, TElParams) {
  auto* o = dynamic_cast<TElPKCS11CryptoObject*>(Obj);
  if (!o || !OwnsObject(Obj)) return;
  std::unique_ptr<TElCustomCryptoObject> owned;
  {
    std::lock_guard g(FListLock);
    owned = Unlist(FObjects, Obj);
  }
  if (!owned) owned.reset(o);
  Obj = nullptr;
  o->ReleaseTokenObject();
}

void TElPKCS11CryptoProvider::DeleteObject(TElCustomCryptoObject*& Obj, TElParams Params) {
  auto* o = dynamic_cast<TElPKCS11CryptoObject*>(Obj);
  if (!o || !OwnsObject(Obj)) return;
  if (o->GetObjectHandle()) {
    TElPKCS11SessionInfo* s = o->GetSession();
    TElPKCS11CallLock lock(this);
    std::unique_ptr<TElPKCS11Object> unlisted;
    TElPKCS11Object* t = s->FindOrCreateObjectByHandle(o->GetObjectHandle(), unlisted);
    // The session frees an unlisted object it destroys.
    unlisted.release();
    s->DestroyObject(t);
  }
  o->SetObjectProp(SB_OBJPROP_OBJHANDLE(), {});
  ReleaseObject(Obj, Params);
}

TElCustomCryptoKeyContainer* TElPKCS11CryptoProvider::CreateKeyContainer(ByteSpan, TElParams) { NotAvailable(); }

TElCustomCryptoKeyContainer* TElPKCS11CryptoProvider::OpenKeyContainer(ByteSpan ID, int32_t AccessMode, int32_t Flags,
                                                                        TElParams Params) {
  if (!ID.empty()) Fail(88114, "Key container not found");
  if (AccessMode != 0 && AccessMode != 2) Fail(88115, "Unsupported key container access mode");
  auto c = std::make_unique<TElPKCS11CryptoKeyContainer>(this);
  c->Open(ID, AccessMode, Flags, Params);
  TElCustomCryptoKeyContainer* raw = c.get();
  std::lock_guard g(FListLock);
  FContainers.push_back(std::move(c));
  return raw;
}

void TElPKCS11CryptoProvider::ReleaseKeyContainer(TElCustomCryptoKeyContainer*& Container, TElParams) {
  if (!Container || !OwnsObject(Container)) return;
  std::unique_ptr<TElCustomCryptoKeyContainer> owned;
  {
    std::lock_guard g(FListLock);
    owned = Unlist(FContainers, Container);
  }
  if (!owned) return;
  Container = nullptr;
  auto* c = static_cast<TElPKCS11CryptoKeyContainer*>(owned.get());
  try {
    c->Close();
  } catch (const EElPKCS11CryptoProviderError&) {
    // Closed already.
  }
}

void TElPKCS11CryptoProvider::DeleteKeyContainer(TElCustomCryptoKeyContainer*&, TElParams) { NotAvailable(); }
// The token is the provider's one key container, and its name is empty.
bool TElPKCS11CryptoProvider::ListKeyContainers(TElStringList* List, TElParams) {
  if (List) List->Add("");
  return true;
}

bool TElPKCS11CryptoProvider::ListKeyContainers(TElStringList* List, int32_t First, int32_t Count, TElParams) {
  if (First != 0 || Count <= 0) return false;
  if (List) List->Add("");
  return true;
}
// ---- contexts -----------------------------------------------------------------------

TElPKCS11CryptoContext* TElPKCS11CryptoProvider::OwnContext(TElCustomCryptoContext* Context) const {
  auto* c = dynamic_cast<TElPKCS11CryptoContext*>(Context);
  if (!c || c->GetCryptoProvider() != this) Fail(88074, "Invalid context");
  return c;
}

void TElPKCS11CryptoProvider::Track(TElPKCS11CryptoContext* Context) {
  if (!GetOptions().GetTrackCreatedObjects()) return;
  std::lock_guard g(FListLock);
  FContexts.emplace_back(Context);
}

void TElPKCS11CryptoProvider::ReleaseCryptoContext(TElCustomCryptoContext*& Context) {
  TElPKCS11CryptoContext* c = OwnContext(Context);
  std::unique_ptr<TElPKCS11CryptoContext> owned;
  {
    std::lock_guard g(FListLock);
    auto it = std::find_if(FContexts.begin(), FContexts.end(), [&](auto& p) { return p.get() == c; });
    if (it != FContexts.end()) {
      owned = std::move(*it);
      FContexts.erase(it);
    } else {
      owned.reset(c);
    }
  }
  Context = nullptr;
}

// ---- signing ------------------------------------------------------------------------

bool TElPKCS11CryptoProvider::OperationNeedsLogin(uint64_t KeyHandle) {
  if (GetPKCS11Options().GetPerOperationPIN().empty() || !FModule) return false;
  return TElPKCS11Utils::GetAttributeBoolean(*FModule, FSessionHandle, KeyHandle, CKA_ALWAYS_AUTHENTICATE, false);
}

void TElPKCS11CryptoProvider::AuthenticateOperation() {
  const SecureBytes& pin = GetPKCS11Options().GetPerOperationPIN();
  if (pin.empty() || !FModule) return;
  TElPKCS11SessionInfo* s = FModule->FindSession(FSessionHandle);
  if (!s) return;
  // The module gets its own copy, wiped as soon as the call returns; the
  // options' one goes at once: it was given for this operation.
  SecureBytes copy(pin.begin(), pin.end());
  GetPKCS11Options().ClearPerOperationPIN();
  uint64_t rv = FModule->Call(fnC_Login, s->GetHandle(), CKU_CONTEXT_SPECIFIC, static_cast<void*>(copy.data()),
                              static_cast<uint64_t>(copy.size()));
  SecureZero(copy.data(), copy.size());
  if (rv != CKR_OK && rv != CKR_OPERATION_NOT_INITIALIZED) CheckPKCS11Result(fnC_Login, rv);
}

void TElPKCS11CryptoProvider::CancelOperation(uint64_t SessionHandle, int32_t InitFunction) noexcept {
  int32_t single = -1, final = -1;
  switch (InitFunction) {
    case fnC_SignInit: single = fnC_Sign, final = fnC_SignFinal; break;
    case fnC_EncryptInit: single = fnC_Encrypt, final = fnC_EncryptFinal; break;
    case fnC_DecryptInit: single = fnC_Decrypt, final = fnC_DecryptFinal; break;
    case fnC_DigestInit: single = fnC_Digest, final = fnC_DigestFinal; break;
    default: return;
  }
  if (!FModule) return;
  try {
    // Room for any signature, digest or last cipher block.
    SecureBytes out(1u << 16);
    uint8_t none = 0;
    TElPKCS11CallLock lock(this);
    // The one-part call ends an operation of either kind; the final call
    // is for a module that keeps an operation with updates going after it
    // (it then answers "not initialized" when the first call ended it).
    TPKCS11ULongVar len(FModule->GetLongIntSize(), out.size());
    FModule->Call(single, SessionHandle, static_cast<void*>(&none), uint64_t(0), static_cast<void*>(out.data()),
                  len.Ptr());
    len.Set(out.size());
    FModule->Call(final, SessionHandle, static_cast<void*>(out.data()), len.Ptr());
  } catch (...) {
  }
}

TElCustomCryptoContext* TElPKCS11CryptoProvider::SignInit(int32_t Algorithm, TElCustomCryptoKey* Key, bool Detached,
                                                          TElParams Params) {
  if (!IsOperationSupported(SB_OPTYPE_SIGN_DETACHED, Algorithm, 0, Key, Params) || !Key)
    Fail(88067, "Unsupported operation");
  if (!Detached) NotAvailable();
  auto* key = static_cast<TElPKCS11CryptoKey*>(Key);
  auto ctx = std::make_unique<TElPKCS11CryptoContext>(Algorithm, 0, key, SB_OPTYPE_SIGN_DETACHED, this, Params);
  if (ctx->GetChosenMechanism() >= 0) {
    auto mech = FModule->MakeStruct<SB_CK_MECHANISM>();
    mech->mechanism = static_cast<uint64_t>(ctx->GetChosenMechanism());
    TElPKCS11CallLock lock(this);
    bool login = OperationNeedsLogin(key->GetKeyHandle());
    CheckPKCS11Result(fnC_SignInit,
                      FModule->Call(fnC_SignInit, key->GetSessionHandle(), mech->GetData(), key->GetKeyHandle()));
    // From here a failure, or a context released unfinished, cancels it.
    ctx->SetActiveOperation(fnC_SignInit, key->GetSessionHandle());
    if (login) AuthenticateOperation();
  }
  Track(ctx.get());
  return ctx.release();
}

TElCustomCryptoContext* TElPKCS11CryptoProvider::SignInitByOID(ByteSpan AlgOID, ByteSpan, TElCustomCryptoKey* Key,
                                                               bool Detached, TElParams Params) {
  int32_t a = GetAlgorithmByOID(AlgOID, false);
  if (a == 0x7FFF) Fail(88067, "Unsupported operation");
  return SignInit(a, Key, Detached, Params);
}

void TElPKCS11CryptoProvider::SignUpdate(TElCustomCryptoContext* Context, const void* InBuffer, int32_t InSize,
                                         void* OutBuffer, int32_t& OutSize, TElParams) {
  TElPKCS11CryptoContext* c = OwnContext(Context);
  if (c->GetAlgorithmClass() != SB_ALGCLASS_PUBLICKEY) return;
  if (!OutBuffer) {
    OutSize = 1;
    return;
  }
  OutSize = 0;
  if (InSize <= 0) return;
  const auto* in = static_cast<const uint8_t*>(InBuffer);
  if (c->GetInputIsHash()) {
    c->Buffered().insert(c->Buffered().end(), in, in + InSize);
  } else if (c->GetChosenMechanism() < 0) {
    if (c->GetSoftwareDigest()) c->GetSoftwareDigest()->Update(in, InSize);
  } else {
    TElPKCS11CallLock lock(this);
    uint64_t rv = FModule->Call(fnC_SignUpdate, c->GetKey()->GetSessionHandle(), const_cast<void*>(InBuffer),
                                static_cast<uint64_t>(InSize));
    // A failed update ends the operation on the token.
    if (rv != CKR_OK) c->EndActiveOperation();
    CheckPKCS11Result(fnC_SignUpdate, rv);
  }
}

void TElPKCS11CryptoProvider::ComputeDataToSign(TElPKCS11CryptoContext* c) {
  if (!c->DataToSign().empty()) return;
  if (c->GetInputIsHash()) {
    c->DataToSign() = c->Buffered();
  } else if (c->GetSoftwareDigest()) {
    c->DataToSign() = c->GetSoftwareDigest()->Finish();
    c->DropSoftwareDigest();
  }
}

bool TElPKCS11CryptoProvider::SignPKI(TElPKCS11CryptoContext* c, uint8_t* Out, int32_t& OutSize) {
  if (!FModule) Fail(88106, "Driver not found");
  TElPKCS11CryptoKey* key = c->GetKey();
  int32_t a = c->GetAlgorithm();
  int32_t bits = key->GetBits();
  if (!IsRSA(a) && !IsDSA(a) && !IsEC(a))
    Fail(88073, "Certificate algorithm (" + std::to_string(a) + ") does not support signing");
  int32_t required = RequiredSize(a, key);
  if (OutSize < required) {
    OutSize = required;
    return false;
  }
  TElPKCS11SessionInfo* s = FindSession();
  auto mech = FModule->MakeStruct<SB_CK_MECHANISM>();
  ByteArray data = c->DataToSign();
  TPKCS11ULongArray pssParams(FModule->GetLongIntSize(), 3);
  if (c->GetChosenMechanism() >= 0) {
    // The token digested the data already.
  } else if (IsRSA(a) && c->GetPSS()) {
    int32_t hash = c->GetHashAlgorithm();
    int32_t digestSize = RSADigestSize(hash);
    if (digestSize <= 0 || static_cast<int32_t>(data.size()) != digestSize)
      Fail(88081, "Unsupported algorithm (" + std::to_string(hash) + ")");
    int32_t salt = c->GetSaltSize() < 0 ? digestSize : c->GetSaltSize();
    int32_t mgfHash = c->GetMGFHashAlgorithm() == 0x7FFF ? hash : c->GetMGFHashAlgorithm();
    uint64_t hashMech = 0, mgf = 0, unused = 0;
    if (!PKCS11HashMechanisms(hash, hashMech, unused) || !PKCS11HashMechanisms(mgfHash, unused, mgf))
      Fail(88081, "Unsupported algorithm (" + std::to_string(hash) + ")");
    if (TokenHasMechanism(s, CKM_RSA_PKCS_PSS)) {
      pssParams.Set(0, hashMech);
      pssParams.Set(1, mgf);
      pssParams.Set(2, static_cast<uint64_t>(salt));
      mech->mechanism = CKM_RSA_PKCS_PSS;
      mech->pParameter = reinterpret_cast<uint64_t>(pssParams.Data());
      mech->ulParameterLen = 3 * static_cast<uint64_t>(FModule->GetLongIntSize());
    } else if (TokenHasMechanism(s, CKM_RSA_X_509) && mgfHash == hash) {
      // The token only exponentiates; the encoding is made here.
      ByteArray em(static_cast<size_t>((bits + 7) / 8));
      int32_t emSize = static_cast<int32_t>(em.size());
      if (!EMSAPSSEncode(data.data(), static_cast<int32_t>(data.size()), hash, salt, bits - 1, em.data(), emSize))
        Fail(88094, "Primitive operation failed");
      em.resize(static_cast<size_t>(emSize));
      em.insert(em.begin(), static_cast<size_t>(bits + 7) / 8 - em.size(), 0);
      data = em;
      mech->mechanism = CKM_RSA_X_509;
    } else {
      Fail(88081, "Unsupported algorithm (" + std::to_string(a) + ")");
    }
  } else if (IsRSA(a)) {
    if (c->GetUseAlgorithmPrefix()) {
      data = RSAEncodeDigestInfo(c->GetHashAlgorithm(), data);
      if (data.empty()) Fail(88094, "Primitive operation failed");
    }
    mech->mechanism = CKM_RSA_PKCS;
  } else {
    mech->mechanism = IsDSA(a) ? CKM_DSA : CKM_ECDSA;
  }
  ByteArray buf(static_cast<size_t>(std::max(required, 2048)));
  TPKCS11ULongVar len(FModule->GetLongIntSize(), buf.size());
  {
    TElPKCS11CallLock lock(this);
    uint64_t rv;
    int32_t step = fnC_SignFinal;
    if (c->GetChosenMechanism() < 0) {
      bool login = OperationNeedsLogin(key->GetKeyHandle());
      CheckPKCS11Result(fnC_SignInit,
                        FModule->Call(fnC_SignInit, key->GetSessionHandle(), mech->GetData(), key->GetKeyHandle()));
      c->SetActiveOperation(fnC_SignInit, key->GetSessionHandle());
      if (login) {
        try {
          AuthenticateOperation();
        } catch (...) {
          CancelOperation(key->GetSessionHandle(), fnC_SignInit);
          c->EndActiveOperation();
          throw;
        }
      }
      step = fnC_Sign;
      rv = FModule->Call(fnC_Sign, key->GetSessionHandle(), static_cast<void*>(data.data()),
                         static_cast<uint64_t>(data.size()), static_cast<void*>(buf.data()), len.Ptr());
    } else {
      rv = FModule->Call(fnC_SignFinal, key->GetSessionHandle(), static_cast<void*>(buf.data()), len.Ptr());
    }
    // Any answer but "buffer too small" ended the operation.
    if (rv == CKR_BUFFER_TOO_SMALL) CancelOperation(key->GetSessionHandle(), fnC_SignInit);
    c->EndActiveOperation();
    CheckPKCS11Result(step, rv);
  }
  if (len.Get() > buf.size()) Fail(88094, "Primitive operation failed");
  buf.resize(static_cast<size_t>(len.Get()));
  if (!IsRSA(a)) buf = PKCS11SignatureToDER(buf, SignatureHalfSize(a, key));
  if (buf.size() > static_cast<size_t>(OutSize)) Fail(88080, "Buffer is too small");
  std::memcpy(Out, buf.data(), buf.size());
  OutSize = static_cast<int32_t>(buf.size());
  return true;
}

void TElPKCS11CryptoProvider::SignFinal(TElCustomCryptoContext* Context, void* OutBuffer, int32_t& OutSize,
                                        TElParams) {
  TElPKCS11CryptoContext* c = OwnContext(Context);
  if (c->GetAlgorithmClass() != SB_ALGCLASS_PUBLICKEY) return;
  ComputeDataToSign(c);
  int32_t required = 0;
  SignPKI(c, nullptr, required);
  if (OutBuffer && OutSize != 0) {
    if (OutSize < required) Fail(88080, "Buffer is too small");
    if (!SignPKI(c, static_cast<uint8_t*>(OutBuffer), OutSize)) Fail(88094, "Signing failed");
    return;
  }
  OutSize = required == 0 ? 1 : required;
}

// ---- verification -------------------------------------------------------------------

TElCustomCryptoContext* TElPKCS11CryptoProvider::VerifyInit(int32_t Algorithm, TElCustomCryptoKey* Key,
                                                            const void* SigBuffer, int32_t SigSize,
                                                            TElParams Params) {
  if (!IsOperationSupported(SB_OPTYPE_VERIFY_DETACHED, Algorithm, 0, Key, Params) || !Key)
    Fail(88067, "Unsupported operation");
  auto* key = static_cast<TElPKCS11CryptoKey*>(Key);
  TElPKCS11CryptoKey* pub = nullptr;
  {
    // The object lookups behind it are module calls on the shared session too.
    TElPKCS11CallLock lock(this);
    pub = key->GetPublicCounterpart();
  }
  if (!pub) pub = key;
  std::unique_ptr<TElPKCS11CryptoContext> ctx;
  try {
    ctx = std::make_unique<TElPKCS11CryptoContext>(Algorithm, 0, pub, SB_OPTYPE_VERIFY_DETACHED, this, Params);
  } catch (...) {
    // A failure to set up reaches the caller; only the counterpart is ours to free.
    if (pub != key) {
      TElCustomCryptoKey* k = pub;
      ReleaseKey(k);
    }
    throw;
  }
  ctx->SetReleaseKey(pub != key);
  if (SigSize > 0) ctx->Signature().assign(static_cast<const uint8_t*>(SigBuffer),
                                           static_cast<const uint8_t*>(SigBuffer) + SigSize);
  Track(ctx.get());
  return ctx.release();
}

TElCustomCryptoContext* TElPKCS11CryptoProvider::VerifyInitByOID(ByteSpan AlgOID, ByteSpan, TElCustomCryptoKey* Key,
                                                                 const void* SigBuffer, int32_t SigSize,
                                                                 TElParams Params) {
  int32_t a = GetAlgorithmByOID(AlgOID, false);
  if (a == 0x7FFF) Fail(88067, "Unsupported operation");
  return VerifyInit(a, Key, SigBuffer, SigSize, Params);
}

void TElPKCS11CryptoProvider::VerifyUpdate(TElCustomCryptoContext* Context, const void* InBuffer, int32_t InSize,
                                           void* OutBuffer, int32_t& OutSize, TElParams) {
  TElPKCS11CryptoContext* c = OwnContext(Context);
  if (c->GetAlgorithmClass() != SB_ALGCLASS_PUBLICKEY) return;
  if (!OutBuffer) {
    OutSize = 1;
    return;
  }
  OutSize = 0;
  if (InSize <= 0) return;
  const auto* in = static_cast<const uint8_t*>(InBuffer);
  if (c->GetInputIsHash())
    c->Buffered().insert(c->Buffered().end(), in, in + InSize);
  else if (c->GetSoftwareDigest())
    c->GetSoftwareDigest()->Update(in, InSize);
}

int32_t TElPKCS11CryptoProvider::VerifyFinal(TElCustomCryptoContext* Context, void*, int32_t&, TElParams) {
  TElPKCS11CryptoContext* c = OwnContext(Context);
  if (c->GetVerificationDone()) return c->GetVerificationResult();
  if (c->GetAlgorithmClass() != SB_ALGCLASS_PUBLICKEY) Fail(88074, "Invalid context");
  ComputeDataToSign(c);
  TElPKCS11CryptoKey* key = c->GetKey();
  int32_t a = c->GetAlgorithm();
  ByteArray data = c->DataToSign(), sig = c->Signature();
  auto mech = FModule->MakeStruct<SB_CK_MECHANISM>();
  TPKCS11ULongArray pssParams(FModule->GetLongIntSize(), 3);
  if (IsRSA(a) && c->GetPSS()) {
    int32_t hash = c->GetHashAlgorithm();
    int32_t mgfHash = c->GetMGFHashAlgorithm() == 0x7FFF ? hash : c->GetMGFHashAlgorithm();
    uint64_t hashMech = 0, mgf = 0, unused = 0;
    if (!PKCS11HashMechanisms(hash, hashMech, unused) || !PKCS11HashMechanisms(mgfHash, unused, mgf))
      Fail(88081, "Unsupported algorithm (" + std::to_string(hash) + ")");
    pssParams.Set(0, hashMech);
    pssParams.Set(1, mgf);
    pssParams.Set(2, static_cast<uint64_t>(c->GetSaltSize() < 0 ? RSADigestSize(hash) : c->GetSaltSize()));
    mech->mechanism = CKM_RSA_PKCS_PSS;
    mech->pParameter = reinterpret_cast<uint64_t>(pssParams.Data());
    mech->ulParameterLen = 3 * static_cast<uint64_t>(FModule->GetLongIntSize());
  } else if (IsRSA(a)) {
    if (c->GetUseAlgorithmPrefix()) data = RSAEncodeDigestInfo(c->GetHashAlgorithm(), data);
    mech->mechanism = CKM_RSA_PKCS;
  } else if (IsDSA(a)) {
    mech->mechanism = CKM_DSA;
    size_t half = SignatureHalfSize(a, key);
    sig = PKCS11SignatureFromDER(sig, half ? half : 20);
  } else if (IsEC(a)) {
    mech->mechanism = CKM_ECDSA;
    sig = PKCS11SignatureFromDER(sig, SignatureHalfSize(a, key));
  } else {
    Fail(88073, "Certificate algorithm (" + std::to_string(a) + ") does not support signing");
  }
  uint64_t rv;
  {
    TElPKCS11CallLock lock(this);
    CheckPKCS11Result(fnC_VerifyInit,
                      FModule->Call(fnC_VerifyInit, key->GetSessionHandle(), mech->GetData(), key->GetKeyHandle()));
    rv = FModule->Call(fnC_Verify, key->GetSessionHandle(), static_cast<void*>(data.data()),
                       static_cast<uint64_t>(data.size()), static_cast<void*>(sig.data()),
                       static_cast<uint64_t>(sig.size()));
  }
  if (rv == CKR_SIGNATURE_LEN_RANGE) Fail(88111, "Signature value is too long");
  c->SetVerificationResult(rv == CKR_OK ? SB_VR_SUCCESS : rv == CKR_SIGNATURE_INVALID ? SB_VR_INVALID_SIGNATURE
                                                                                       : SB_VR_FAILURE);
  return c->GetVerificationResult();
}

// ---- random -------------------------------------------------------------------------

void TElPKCS11CryptoProvider::RandomSeed(const void* Buffer, int32_t Size) {
  TElPKCS11SessionInfo* s = FindSession();
  CheckPKCS11Result(fnC_SeedRandom, FModule->Call(fnC_SeedRandom, s->GetHandle(), const_cast<void*>(Buffer),
                                                  static_cast<uint64_t>(std::max(Size, 0))));
}

void TElPKCS11CryptoProvider::RandomGenerate(void* Buffer, int32_t Size) {
  TElPKCS11SessionInfo* s = FindSession();
  CheckPKCS11Result(fnC_GenerateRandom, FModule->Call(fnC_GenerateRandom, s->GetHandle(), Buffer,
                                                      static_cast<uint64_t>(std::max(Size, 0))));
}

int32_t TElPKCS11CryptoProvider::RandomGenerateInt(int32_t) { Fail(88067, "Unsupported operation"); }

}  // namespace ovik
