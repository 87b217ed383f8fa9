#include "keystores/pkcs11/session_info.h"

#include <algorithm>
#include <map>

#include "crypto/provider/crypto_provider.h"
#include "crypto/provider/provider_props.h"
#include "keystores/pkcs11/attribute_list.h"
#include "keystores/pkcs11/module.h"
#include "keystores/pkcs11/slot_info.h"
#include "rtl/text.h"

namespace ovik {

using namespace p11;

namespace {

constexpr int32_t kFindBatch = 16;

bool LoginOK(uint64_t rv) { return rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN; }

SecureBytes SecureCopy(ByteArray&& b) {
  SecureBytes s(b.begin(), b.end());
  SecureZero(b.data(), b.size());
  return s;
}

void* PinPtr(const SecureBytes& pin) {
  return pin.empty() ? nullptr : const_cast<uint8_t*>(pin.data());
}

}  // namespace

uint64_t PKCS11Notify(uint64_t hSession, uint64_t event, void* pApplication) {
  if (!pApplication) return CKR_OK;
  return static_cast<TElPKCS11Consumer*>(pApplication)->Notify(hSession, event);
}

TElPKCS11SessionInfo::TElPKCS11SessionInfo() = default;

TElPKCS11SessionInfo::~TElPKCS11SessionInfo() {
  SecureZero(FStoredPIN.data(), FStoredPIN.size());
  FObjects.clear();
  FCryptoProvider.reset();
}

void TElPKCS11SessionInfo::SetCryptoProvider(std::unique_ptr<TElCustomCryptoProvider> p) {
  FCryptoProvider = std::move(p);
}

bool TElPKCS11SessionInfo::GetWorkaround(int32_t index) const {
  return index >= 0 && index < 6 && FWorkarounds[static_cast<size_t>(index)];
}

void TElPKCS11SessionInfo::ApplyWorkarounds() {
  FWorkarounds.fill(false);
  const std::string model = FSlot->GetTokenModel();
  const std::string vendor = FSlot->GetVendorID();
  FWorkarounds[0] = model == "Certgate microSD" || (vendor == "KOBIL Systems GmbH" && model == "4.3B");
  bool etoken = model.find("eToken CardOS") != std::string::npos;
  for (size_t i = 1; i <= 4; ++i) FWorkarounds[i] = etoken;
  FWorkarounds[5] = model.find("ACOS5-64") != std::string::npos;
}

uint64_t TElPKCS11SessionInfo::CallOpenSession(uint64_t& handle) {
  TPKCS11ULongVar h(FModule->GetLongIntSize());
  void* app = FNotifications ? static_cast<void*>(FConsumer) : nullptr;
  void* notify = FNotifications ? reinterpret_cast<void*>(&PKCS11Notify) : nullptr;
  uint64_t rv = FModule->Call(fnC_OpenSession, FSlot->GetSlotID(), FOpenFlags, app, notify, h.Ptr());
  handle = rv == CKR_OK ? h.Get() : 0;
  return rv;
}

void TElPKCS11SessionInfo::CloseLibrarySession() {
  try {
    CheckPKCS11Result(fnC_CloseSession, FModule->Call(fnC_CloseSession, FHandle));
  } catch (...) {
    DefaultExceptionHandler();
  }
}

// --- opening and closing -------------------------------------------------------

TElPKCS11SessionInfo* TElPKCS11Module::OpenSession(int32_t slotIndex, bool readOnly,
                                                   TElPKCS11Consumer* consumer,
                                                   bool notifications) {
  if (slotIndex < 0 || slotIndex >= GetSlotCount())
    throw EElPKCS11Error(88104, "Index out of bounds");
  if (FOnDemandMode && !readOnly)
    throw EElPKCS11Error(88104, "Read-only sessions are only allowed in on-demand mode");
  if (FOnDemandMode && GetSessionCount() > 0)
    throw EElPKCS11Error(88104, "Only one session is allowed in on-demand mode");
  // Listed only when complete: others look sessions up by handle meanwhile.
  auto s = std::make_unique<TElPKCS11SessionInfo>();
  {
    TElPKCS11SlotInfo* slot = GetSlot(slotIndex);
    s->FSlot = slot;
    s->FModule = this;
    s->FConsumer = consumer;
    s->ApplyWorkarounds();
    slot->SetReadOnly(readOnly);
    s->FOnDemand = FOnDemandMode;
    s->FOpenFlags = CKF_SERIAL_SESSION | (readOnly ? 0 : CKF_RW_SESSION);
    s->FNotifications = notifications;
    if (FOnDemandMode) {
      s->FHandle = 1;
    } else {
      uint64_t handle = 0;
      uint64_t rv = s->CallOpenSession(handle);
      if (rv == CKR_TOKEN_WRITE_PROTECTED) slot->SetReadOnly(true);
      CheckPKCS11Result(fnC_OpenSession, rv);
      s->FHandle = handle;
      auto info = MakeStruct<TPKCS11SessionInfo>();
      rv = Call(fnC_GetSessionInfo, handle, info->GetData());
      if (rv != CKR_OK) {
        s->CloseLibrarySession();
        s->FHandle = 0;
      }
      CheckPKCS11Result(fnC_GetSessionInfo, rv);
      info->ReadBack();
    }
  }
  std::lock_guard<std::mutex> g(FSessionsLock);
  if (FOnDemandMode && !FSessions.empty())
    throw EElPKCS11Error(88104, "Only one session is allowed in on-demand mode");
  FSessions.push_back(s.get());
  return s.release();
}

bool TElPKCS11Module::CloseSession(TElPKCS11SessionInfo* s) {
  if (!s) return false;
  RemoveSession(s);
  bool result = true;
  if (s->FOnDemand) {
    s->FHandle = 0;
  } else if (s->FHandle == 0) {
    result = false;
  } else {
    s->CloseLibrarySession();
    s->FHandle = 0;
  }
  delete s;
  return result;
}

// --- on-demand use -------------------------------------------------------------

void TElPKCS11SessionInfo::BeginUse() {
  if (!FOnDemand) return;
  if (FUseCount > 0) {
    ++FUseCount;
    return;
  }
  if (!FModule->GetInitialized()) FModule->InitializeOnDemand();
  uint64_t handle = 0;
  CheckPKCS11Result(fnC_OpenSession, CallOpenSession(handle));
  FHandle = handle;
  FUseCount = 1;
  try {
    if (FCryptoProvider) {
      ByteArray h(8);
      for (int i = 0; i < 8; ++i) h[i] = static_cast<uint8_t>(handle >> (56 - 8 * i));
      FCryptoProvider->SetProviderProp(MakePropID("session-handle"), h);
    }
    if (FLoggedIn) {
      bool pass = FSlot->GetPinNeeded() || !FStoredPIN.empty();
      uint64_t rv = FModule->Call(fnC_Login, FHandle, uint64_t(FUserType),
                                  pass ? PinPtr(FStoredPIN) : nullptr,
                                  uint64_t(pass ? FStoredPIN.size() : 0));
      if (!LoginOK(rv)) CheckPKCS11Result(fnC_Login, rv);
      for (int32_t i = 0; i < FSlot->GetConsumerCount(); ++i)
        FSlot->GetConsumer(i)->SessionReopened(this);
    }
  } catch (...) {
    EndUse();
    throw;
  }
}

void TElPKCS11SessionInfo::EndUse() {
  if (!FOnDemand) return;
  if (FUseCount >= 2) {
    --FUseCount;
    return;
  }
  CloseLibrarySession();
  if (FModule->GetInitialized()) FModule->FinalizeOnDemand();
  FUseCount = 0;
}

// --- login -----------------------------------------------------------------------

void TElPKCS11SessionInfo::Login(uint8_t userType, const std::string& pin) {
  if (FOnDemand) {
    if (FLoggedIn) throw EElPKCS11Error(0, "Already logged in");
  } else if (FLoggedIn) {
    return;  // this session's login is already counted
  }
  BeginUse();
  try {
    if (FOnDemand) {
      FStoredPIN.assign(pin.begin(), pin.end());
      FUserType = userType;
    }
    if (FSlot->GetLoginCount() == 0) {
      SecureBytes utf8(pin.begin(), pin.end());
      SecureBytes ansi = SecureCopy(LowBytesOfUtf16(pin));
      const bool pass = FSlot->GetPinNeeded() || !pin.empty();
      auto login = [&](const SecureBytes& form) {
        return FModule->Call(fnC_Login, FHandle, uint64_t(userType), pass ? PinPtr(form) : nullptr,
                             uint64_t(pass ? form.size() : 0));
      };
      uint64_t rv = login(FTextEncodingMode == temANSI ? ansi : utf8);
      if (!LoginOK(rv)) {
        if ((rv == CKR_PIN_INCORRECT || rv == CKR_PIN_INVALID) && FTextEncodingMode == temSmart &&
            !ansi.empty() && ansi != utf8) {
          // A second wrong try must not lock the token: the other form is
          // tried only while more than one try is left.
          bool lastTry = true;
          try {
            uint64_t flags = FSlot->ReadTokenFlags();
            uint64_t finalTry = userType == CKU_SO ? 0x200000 : CKF_USER_PIN_FINAL_TRY;
            uint64_t locked = userType == CKU_SO ? 0x400000 : CKF_USER_PIN_LOCKED;
            lastTry = (flags & (finalTry | locked)) != 0;
          } catch (...) {
            DefaultExceptionHandler();
          }
          if (!lastTry) rv = login(ansi);
        }
        if (!LoginOK(rv)) CheckPKCS11Result(fnC_Login, rv);
      }
      auto info = FModule->MakeStruct<TPKCS11SessionInfo>();
      CheckPKCS11Result(fnC_GetSessionInfo, FModule->Call(fnC_GetSessionInfo, FHandle, info->GetData()));
      for (int32_t i = 0; i < FSlot->GetConsumerCount(); ++i)
        FSlot->GetConsumer(i)->LoginStateChanged(this);
    }
    FSlot->SetLoginCount(FSlot->GetLoginCount() + 1);
    FLoggedIn = true;
  } catch (...) {
    if (FOnDemand && !FLoggedIn) {
      SecureZero(FStoredPIN.data(), FStoredPIN.size());
      FStoredPIN.clear();
    }
    EndUse();
    throw;
  }
  EndUse();
}

void TElPKCS11SessionInfo::Logout() {
  if (FOnDemand) {
    if (!FLoggedIn) throw EElPKCS11Error(0, "Not logged in");
  } else if (!FLoggedIn) {
    // The token's login belongs to the sessions that made it.
    return;
  }
  BeginUse();
  SecureZero(FStoredPIN.data(), FStoredPIN.size());
  FStoredPIN.clear();
  try {
    if (FSlot->GetLoginCount() > 0) {
      FSlot->SetLoginCount(FSlot->GetLoginCount() - 1);
      if (FSlot->GetLoginCount() == 0) {
        CheckPKCS11Result(fnC_Logout, FModule->Call(fnC_Logout, FHandle));
        for (int32_t i = 0; i < FSlot->GetConsumerCount(); ++i)
          FSlot->GetConsumer(i)->LoginStateChanged(this);
      }
    }
    FLoggedIn = false;
  } catch (...) {
    EndUse();
    throw;
  }
  EndUse();
}

void TElPKCS11SessionInfo::InitPIN(const std::string& pin) {
  BeginUse();
  try {
    SecureBytes p(pin.begin(), pin.end());
    CheckPKCS11Result(fnC_InitPIN,
                      FModule->Call(fnC_InitPIN, FHandle, PinPtr(p), uint64_t(p.size())));
  } catch (...) {
    EndUse();
    throw;
  }
  EndUse();
}

void TElPKCS11SessionInfo::SetPIN(const std::string& oldPin, const std::string& newPin) {
  BeginUse();
  try {
    SecureBytes o(oldPin.begin(), oldPin.end()), n(newPin.begin(), newPin.end());
    CheckPKCS11Result(fnC_SetPIN, FModule->Call(fnC_SetPIN, FHandle, PinPtr(o), uint64_t(o.size()),
                                                PinPtr(n), uint64_t(n.size())));
  } catch (...) {
    EndUse();
    throw;
  }
  EndUse();
}

// --- object list ----------------------------------------------------------------

TElPKCS11Object* TElPKCS11SessionInfo::GetObject(int32_t index) const {
  if (index < 0 || index >= GetObjectCount()) throw EListError("List index out of bounds");
  return FObjects[static_cast<size_t>(index)].get();
}

void TElPKCS11SessionInfo::ClearObjects() {
  TWriteLock lock(FObjectsLock);
  FObjects.clear();
}

void TElPKCS11SessionInfo::RefreshObjects() { EnumerateObjects(FObjects); }

void TElPKCS11SessionInfo::RelistObjects() {
  std::map<uint64_t, std::unique_ptr<TElPKCS11Object>> known;
  {
    TWriteLock lock(FObjectsLock);
    for (auto& o : FObjects) known.emplace(o->GetHandle(), std::move(o));
    FObjects.clear();
  }
  BeginUse();
  try {
    std::vector<std::unique_ptr<TElPKCS11Object>> list;
    bool sawPrivateKey = false;
    auto add = [&](uint64_t h) {
      auto it = known.find(h);
      if (it != known.end()) {
        list.push_back(std::move(it->second));
        known.erase(it);
      } else {
        AddObjectForHandle(h, list);
      }
      if (list.back()->GetObjectKind() == 7) sawPrivateKey = true;
    };
    for (uint64_t h : CollectHandles(nullptr, nullptr)) add(h);
    if (FDeepPrivateKeyLookup && !sawPrivateKey) {
      TElPKCS11AttributeList tmpl(*FModule);
      tmpl.AddULong(CKA_CLASS, CKO_PRIVATE_KEY);
      for (uint64_t h : CollectHandles(&tmpl, nullptr)) AddObjectForHandle(h, list);
    }
    TWriteLock lock(FObjectsLock);
    FObjects = std::move(list);
  } catch (...) {
    EndUse();
    throw;
  }
  EndUse();
}

std::vector<uint64_t> TElPKCS11SessionInfo::CollectHandles(const TElPKCS11AttributeList* tmpl,
                                                           bool* sawPrivateKey) {
  (void)sawPrivateKey;
  std::vector<uint64_t> handles;
  uint64_t rv;
  if (tmpl) {
    TElPKCS11Template block(*tmpl);
    rv = FModule->Call(fnC_FindObjectsInit, FHandle, block.Data(), block.GetCount());
  } else {
    rv = FModule->Call(fnC_FindObjectsInit, FHandle, nullptr, uint64_t(0));
    if (rv == CKR_ARGUMENTS_BAD) {
      std::vector<uint64_t> zeros(1024 / 8, 0);
      rv = FModule->Call(fnC_FindObjectsInit, FHandle, zeros.data(), uint64_t(0));
    }
  }
  if (rv == CKR_OK) {
    const int32_t L = FModule->GetLongIntSize();
    for (;;) {
      TPKCS11ULongArray batch(L, kFindBatch);
      TPKCS11ULongVar count(L);
      if (FModule->Call(fnC_FindObjects, FHandle, batch.Data(), uint64_t(kFindBatch), count.Ptr()) !=
          CKR_OK)
        break;
      // A count above what was asked for is the module's error; only the
      // handles we gave room for are read.
      size_t n = std::min<uint64_t>(count.Get(), kFindBatch);
      for (size_t i = 0; i < n; ++i) handles.push_back(batch.Get(i));
      if (n < static_cast<size_t>(kFindBatch)) break;
    }
  }
  FModule->Call(fnC_FindObjectsFinal, FHandle);
  if (rv != CKR_OK && rv != CKR_ATTRIBUTE_TYPE_INVALID && rv != CKR_ATTRIBUTE_VALUE_INVALID)
    CheckPKCS11Result(fnC_FindObjectsInit, rv);
  return handles;
}

void TElPKCS11SessionInfo::EnumerateObjects(std::vector<std::unique_ptr<TElPKCS11Object>>& list) {
  BeginUse();
  try {
    bool sawPrivateKey = false;
    for (uint64_t h : CollectHandles(nullptr, nullptr)) {
      int32_t i = AddObjectForHandle(h, list);
      if (list[static_cast<size_t>(i)]->GetObjectKind() == 7) sawPrivateKey = true;
    }
    if (FDeepPrivateKeyLookup && !sawPrivateKey) {
      TElPKCS11AttributeList tmpl(*FModule);
      tmpl.AddULong(CKA_CLASS, CKO_PRIVATE_KEY);
      for (uint64_t h : CollectHandles(&tmpl, nullptr)) AddObjectForHandle(h, list);
    }
  } catch (...) {
    EndUse();
    throw;
  }
  EndUse();
}

uint64_t TElPKCS11SessionInfo::ReadClass(uint64_t handle) {
  ByteArray v = TElPKCS11Utils::ReadAttribute(*FModule, FHandle, handle, CKA_CLASS);
  if (v.size() != 4 && v.size() != 8) throw EElPKCS11Error(0, "Invalid object attribute value");
  uint64_t cls = 0;
  for (size_t i = 0; i < v.size(); ++i) cls |= static_cast<uint64_t>(v[i]) << (8 * i);
  return cls;
}

std::unique_ptr<TElPKCS11Object> TElPKCS11SessionInfo::MakeObject(uint64_t handle, uint64_t cls) {
  const bool compat = FTokenAccessMode == tamCompatible;
  TElCustomCryptoProvider* prov = FCryptoProvider.get();
  auto make = [&](auto* tag) -> std::unique_ptr<TElPKCS11Object> {
    using T = std::remove_pointer_t<decltype(tag)>;
    return std::make_unique<T>(FModule, this, FSlot, handle, compat, prov);
  };
  switch (cls) {
    case CKO_DATA: return make((TElPKCS11DataObject*)nullptr);
    case CKO_CERTIFICATE: {
      uint64_t type = TElPKCS11Utils::GetAttributeULong(*FModule, FHandle, handle,
                                                        CKA_CERTIFICATE_TYPE, ~uint64_t(0));
      if (type == CKC_X_509) return make((TElPKCS11X509CertificateObject*)nullptr);
      if (type == CKC_X_509_ATTR_CERT) return make((TElPKCS11X509AttributeCertificateObject*)nullptr);
      if (type == CKC_WTLS) return make((TElPKCS11WTLSCertificateObject*)nullptr);
      return make((TElPKCS11CertificateObject*)nullptr);
    }
    case CKO_PUBLIC_KEY: return make((TElPKCS11PublicKeyObject*)nullptr);
    case CKO_PRIVATE_KEY: return make((TElPKCS11PrivateKeyObject*)nullptr);
    case CKO_SECRET_KEY: return make((TElPKCS11SecretKeyObject*)nullptr);
    default: return make((TElPKCS11Object*)nullptr);
  }
}

int32_t TElPKCS11SessionInfo::AddObjectForHandle(uint64_t handle,
                                                 std::vector<std::unique_ptr<TElPKCS11Object>>& list) {
  uint64_t cls = ReadClass(handle);
  auto obj = MakeObject(handle, cls);
  obj->SetObjectClass(static_cast<int64_t>(cls));
  obj->CheckSession();
  if (FOnDemand) obj->Refresh();
  list.push_back(std::move(obj));
  return static_cast<int32_t>(list.size()) - 1;
}

int32_t TElPKCS11SessionInfo::AddObjectByHandle(uint64_t handle) {
  return AddObjectForHandle(handle, FObjects);
}

TElPKCS11Object* TElPKCS11SessionInfo::FindObjectByHandle(uint64_t handle) const {
  for (const auto& o : FObjects)
    if (o->GetHandle() == handle) return o.get();
  return nullptr;
}

TElPKCS11Object* TElPKCS11SessionInfo::FindOrCreateObjectByHandle(
    uint64_t handle, std::unique_ptr<TElPKCS11Object>& created) {
  if (auto* o = FindObjectByHandle(handle)) return o;
  std::vector<std::unique_ptr<TElPKCS11Object>> tmp;
  AddObjectForHandle(handle, tmp);
  created = std::move(tmp.front());
  return created.get();
}

std::unique_ptr<TElPKCS11Object> TElPKCS11SessionInfo::CreateTokenObject(
    uint8_t kind, bool token, bool isPrivate, bool modifiable,
    const TElPKCS11AttributeList* attributes) {
  TElPKCS11AttributeList tmpl(*FModule);
  if (attributes) tmpl.Assign(*attributes);
  uint64_t cls;
  int64_t certType = -1;
  switch (kind) {
    case 1: cls = CKO_DATA; break;
    case 2:
    case 3: cls = CKO_CERTIFICATE; certType = CKC_X_509; break;
    case 4: cls = CKO_CERTIFICATE; certType = CKC_WTLS; break;
    case 5: cls = CKO_CERTIFICATE; certType = CKC_X_509_ATTR_CERT; break;
    case 6: cls = CKO_PUBLIC_KEY; break;
    case 7: cls = CKO_PRIVATE_KEY; break;
    case 8: cls = CKO_SECRET_KEY; break;
    case 10: cls = CKO_DOMAIN_PARAMETERS; break;
    default: throw EElPKCS11ModuleError(0, "Unsupported object type");
  }
  if (certType >= 0) tmpl.AddULong(CKA_CERTIFICATE_TYPE, static_cast<uint64_t>(certType));
  tmpl.InsertBoolean(0, CKA_TOKEN, token);
  tmpl.InsertULong(0, CKA_CLASS, cls);
  tmpl.AddBoolean(CKA_PRIVATE, isPrivate);
  if (GetWorkaround(4)) tmpl.AddBoolean(CKA_MODIFIABLE, modifiable);
  TElPKCS11Template block(tmpl);
  TPKCS11ULongVar handle(FModule->GetLongIntSize());
  uint64_t rv = FModule->Call(fnC_CreateObject, FHandle, block.Data(), block.GetCount(), handle.Ptr());
  if (rv == CKR_FUNCTION_FAILED)
    rv = FModule->Call(fnC_CreateObject, FHandle, block.Data(), block.GetCount(), handle.Ptr());
  CheckPKCS11Result(fnC_CreateObject, rv);
  auto obj = kind == 10 ? std::make_unique<TElPKCS11DomainParametersObject>(
                              FModule, this, FSlot, handle.Get(), FTokenAccessMode == tamCompatible,
                              FCryptoProvider.get())
                        : MakeObject(handle.Get(), cls);
  if (kind == 2 || kind == 3) {
    if (obj->GetObjectKind() != 3)
      obj = std::make_unique<TElPKCS11X509CertificateObject>(
          FModule, this, FSlot, handle.Get(), FTokenAccessMode == tamCompatible, FCryptoProvider.get());
  }
  return obj;
}

int32_t TElPKCS11SessionInfo::AddNewObject(uint8_t kind, bool token, bool isPrivate,
                                           bool modifiable,
                                           const TElPKCS11AttributeList* attributes) {
  auto obj = CreateTokenObject(kind, token, isPrivate, modifiable, attributes);
  if (!obj) return -1;
  FObjects.push_back(std::move(obj));
  return GetObjectCount() - 1;
}

void TElPKCS11SessionInfo::DestroyObject(int32_t index) {
  TElPKCS11Object* o = GetObject(index);
  CheckPKCS11Result(fnC_DestroyObject,
                    FModule->Call(fnC_DestroyObject, o->GetSession()->GetHandle(), o->GetHandle()));
  FObjects.erase(FObjects.begin() + index);
}

void TElPKCS11SessionInfo::DestroyObject(TElPKCS11Object* object) {
  if (!object) return;
  for (size_t i = 0; i < FObjects.size(); ++i)
    if (FObjects[i].get() == object) return DestroyObject(static_cast<int32_t>(i));
  TElPKCS11SessionInfo* s = object->GetSession();
  if (s == this || (s && s->GetHandle() == FHandle)) {
    CheckPKCS11Result(fnC_DestroyObject,
                      FModule->Call(fnC_DestroyObject, FHandle, object->GetHandle()));
    delete object;
  }
}

void TElPKCS11SessionInfo::DestroyObjectByHandle(uint64_t handle) {
  for (size_t i = 0; i < FObjects.size(); ++i)
    if (FObjects[i]->GetHandle() == handle) return DestroyObject(static_cast<int32_t>(i));
}

int32_t TElPKCS11SessionInfo::CopyObject(int32_t index, bool token, bool isPrivate,
                                         bool modifiable, TElPKCS11AttributeList* attributes) {
  auto copy = GetObject(index)->Copy(token, isPrivate, modifiable, attributes);
  FObjects.push_back(std::move(copy));
  return GetObjectCount() - 1;
}

TElPKCS11Object* TElPKCS11SessionInfo::FindIn(
    const std::vector<std::unique_ptr<TElPKCS11Object>>& list, uint8_t kind, ByteSpan subject,
    ByteSpan id, bool requireSubject, bool requireID) {
  auto equal = [](ByteSpan a, ByteSpan b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); };
  for (const auto& o : list) {
    if (o->GetObjectKind() != kind) continue;
    ByteArray s, i;
    try {
      switch (kind) {
        case 3: {
          auto* c = static_cast<TElPKCS11X509CertificateObject*>(o.get());
          s = c->GetSubject();
          i = c->GetID();
          break;
        }
        case 4: s = static_cast<TElPKCS11WTLSCertificateObject*>(o.get())->GetSubject(); break;
        case 6: {
          auto* k = static_cast<TElPKCS11PublicKeyObject*>(o.get());
          s = k->GetSubject();
          i = k->GetID();
          break;
        }
        case 7: {
          auto* k = static_cast<TElPKCS11PrivateKeyObject*>(o.get());
          s = k->GetSubject();
          i = k->GetID();
          break;
        }
        default: break;
      }
    } catch (...) {
      DefaultExceptionHandler();
    }
    if ((s.size() == 1 && s[0] == 0) || (s.size() == 2 && s[0] == 0x30 && s[1] == 0)) s.clear();
    bool subjectMatch = equal(s, subject);
    bool idMatch = equal(i, id);
    if ((subjectMatch || s.empty() || !requireSubject) && (idMatch || i.empty() || !requireID) &&
        (subjectMatch || idMatch))
      return o.get();
  }
  return nullptr;
}

TElPKCS11Object* TElPKCS11SessionInfo::FindObject(uint8_t kind, ByteSpan subject, ByteSpan id,
                                                  bool requireSubject, bool requireID) const {
  return FindIn(FObjects, kind, subject, id, requireSubject, requireID);
}

TElPKCS11Object* TElPKCS11SessionInfo::FindObjectWeak(uint8_t kind, ByteSpan subject, ByteSpan id,
                                                      bool weakened) const {
  TElPKCS11Object* o = FindObject(kind, subject, id, true, true);
  if (!o && weakened) o = FindObject(kind, subject, id, false, false);
  return o;
}

TElPKCS11Object* TElPKCS11SessionInfo::LookupObject(uint8_t kind, ByteSpan subject, ByteSpan id,
                                                    std::unique_ptr<TElPKCS11Object>& owned,
                                                    bool requireSubject, bool requireID) {
  if (auto* o = FindObject(kind, subject, id, requireSubject, requireID)) return o;
  std::vector<std::unique_ptr<TElPKCS11Object>> tmp;
  EnumerateObjects(tmp);
  TElPKCS11Object* found = FindIn(tmp, kind, subject, id, requireSubject, requireID);
  for (auto& o : tmp)
    if (o.get() == found) owned = std::move(o);
  return found;
}

void TElPKCS11SessionInfo::RebindObjects() {
  BeginUse();
  try {
    std::vector<uint64_t> handles = CollectHandles(nullptr, nullptr);
    static const char* kMsg =
        "Update failed (one or more objects have been modified outside the application)";
    if (handles.size() != FObjects.size()) throw EElPKCS11Error(0, kMsg);
    for (size_t i = 0; i < handles.size(); ++i)
      if (static_cast<int64_t>(ReadClass(handles[i])) != FObjects[i]->GetObjectClass())
        throw EElPKCS11Error(0, kMsg);
    for (size_t i = 0; i < handles.size(); ++i) {
      FObjects[i]->SetHandle(handles[i]);
      if (FOnDemand) FObjects[i]->Refresh();
    }
  } catch (...) {
    EndUse();
    throw;
  }
  EndUse();
}

}  // namespace ovik
