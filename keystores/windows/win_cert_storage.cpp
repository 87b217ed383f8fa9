#include "keystores/windows/win_cert_storage.h"

#include <utility>

#include "keystores/windows/late_bound.h"
#include "keystores/windows/win32_crypto_provider.h"
#include "crypto/pubkey/public_key_material.h"
#include "pki/x509/cert_context.h"
#include "rtl/text.h"

namespace ovik {

namespace sa = ovik::sysapi;

namespace {

constexpr uint32_t kLocationFlags[] = {
    sa::CERT_SYSTEM_STORE_CURRENT_SERVICE,          sa::CERT_SYSTEM_STORE_CURRENT_USER,
    sa::CERT_SYSTEM_STORE_CURRENT_USER_GROUP_POLICY, sa::CERT_SYSTEM_STORE_LOCAL_MACHINE,
    sa::CERT_SYSTEM_STORE_LOCAL_MACHINE_ENTERPRISE,  sa::CERT_SYSTEM_STORE_LOCAL_MACHINE_GROUP_POLICY,
    sa::CERT_SYSTEM_STORE_SERVICES,                  sa::CERT_SYSTEM_STORE_USERS};

struct TRegistryRoot {
  const char* Name;
  sa::HKEY Key;
};
constexpr TRegistryRoot kRegistryRoots[] = {{"HKEY_CLASSES_ROOT", sa::HKEY_CLASSES_ROOT},
                                            {"HKEY_CURRENT_CONFIG", sa::HKEY_CURRENT_CONFIG},
                                            {"HKEY_CURRENT_USER", sa::HKEY_CURRENT_USER},
                                            {"HKEY_LOCAL_MACHINE", sa::HKEY_LOCAL_MACHINE},
                                            {"HKEY_USERS", sa::HKEY_USERS}};

sa::HCERTSTORE OpenRegistryStore(const std::string& Name, uint32_t Flags) {
  for (const TRegistryRoot& r : kRegistryRoots) {
    const size_t at = Name.find(r.Name);
    if (at == std::string::npos) continue;
    const size_t from = at + std::char_traits<char>::length(r.Name) + 1;
    const std::u16string sub = Utf8ToUtf16(from < Name.size() ? Name.substr(from) : std::string());
    sa::HKEY key = 0;
    if (sa::RegOpenKeyExW(r.Key, sub.c_str(), 0, sa::KEY_READ, &key) != 0) return 0;
    const sa::HCERTSTORE s =
        sa::CertOpenStore(sa::CERT_STORE_PROV_REG, sa::X509_ASN_ENCODING | sa::PKCS_7_ASN_ENCODING, 0,
                          Flags | sa::CERT_STORE_OPEN_EXISTING_FLAG, &key);
    sa::RegCloseKey(key);
    return s;
  }
  return 0;
}

}  // namespace

void RaiseStoreWin32Error(uint32_t Error) {
  throw EElCertStorageError("Win32 error " + IntToHex(Error, 8), 0);
}

TElWinCertStorage::TElWinCertStorage() = default;

TElWinCertStorage::~TElWinCertStorage() { Close(); }

void TElWinCertStorage::SetSystemStores(const std::vector<std::string>& List) {
  FSystemStores = List;
  Open();
}

void TElWinCertStorage::SetPhysicalStores(const std::vector<std::string>& List) {
  FPhysicalStores = List;
  Open();
}

void TElWinCertStorage::SetStorageType(TSBStorageType Value) {
  if (Value == FStorageType) return;
  // The memory store is kept across reopening only while the type stays.
  if (Value == stMemory || FStorageType == stMemory) Close();
  FStorageType = Value;
  if (!FSystemStores.empty() || Value == stMemory) Open();
}

void TElWinCertStorage::SetAccessType(TSBStorageAccessType Value) {
  if (Value == FAccessType) return;
  FAccessType = Value;
  if (!FSystemStores.empty()) Open();
}

uint32_t TElWinCertStorage::OpenFlags() const noexcept {
  return kLocationFlags[FAccessType] | (FReadOnly ? sa::CERT_STORE_READONLY_FLAG : 0);
}

TElCustomCryptoProvider* TElWinCertStorage::GetEffectiveCryptoProvider() const {
  return FCryptoProvider != nullptr ? FCryptoProvider : GetWin32CryptoProvider();
}

sa::HCERTSTORE TElWinCertStorage::OpenStoreOfKind(const std::string& Name, uint32_t Flags, bool ForAdd) {
  const std::u16string wide = Utf8ToUtf16(Name);
  switch (FStorageType) {
    case stSystem: {
      const uint32_t encoding = ForAdd ? sa::X509_ASN_ENCODING | sa::PKCS_7_ASN_ENCODING : sa::X509_ASN_ENCODING;
      sa::HCERTSTORE s = sa::CertOpenStore(sa::CERT_STORE_PROV_SYSTEM_W, encoding, 0, Flags, wide.c_str());
      // The fallback opens for writing: never for a read-only storage.
      if (s == 0 && ForAdd && FSystemStoreFallback && !FReadOnly && !Name.empty())
        s = sa::CertOpenSystemStoreW(0, wide.c_str());
      return s;
    }
    case stRegistry: return OpenRegistryStore(Name, Flags);
    case stLDAP:
      return sa::CertOpenStore(sa::CERT_STORE_PROV_LDAP_W, sa::X509_ASN_ENCODING | sa::PKCS_7_ASN_ENCODING, 0,
                               Flags | sa::CERT_STORE_OPEN_EXISTING_FLAG, wide.c_str());
    case stMemory: break;
  }
  return 0;
}

void TElWinCertStorage::LoadStore(sa::HCERTSTORE Store, int32_t Index) {
  for (sa::PCCERT_CONTEXT c = sa::CertEnumCertificatesInStore(Store, 0); c != 0;
       c = sa::CertEnumCertificatesInStore(Store, c)) {
    FContexts.push_back(ovik::CertDuplicateCertificateContext(c));
    FStoreIndexes.push_back(Index);
  }
}

void TElWinCertStorage::Open() {
  if (FStorageType != stMemory) Close();
  if (FSystemStores.empty() && FStorageType != stMemory) return;
  const uint32_t flags = OpenFlags();
  bool opened = false;
  {
    TWriteLock lock(FLock);
    if (FStorageType == stMemory) {
      FOpenedAsPairs = false;
      if (FStores.size() == 1 && FStores[0] != 0) {
        FCertificates.clear();
        for (sa::PCCERT_CONTEXT c : FContexts) ovik::CertFreeCertificateContext(c);
        FContexts.clear();
        FStoreIndexes.clear();
        LoadStore(FStores[0], 0);
        opened = true;
      } else {
        for (sa::HCERTSTORE s : FStores)
          if (s != 0) sa::CertCloseStore(s, 0);
        FStores.assign(1, sa::CertOpenStore(sa::CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
        opened = FStores[0] != 0;
      }
    } else if (FStorageType == stSystem && !FPhysicalStores.empty()) {
      FOpenedAsPairs = true;
      for (const std::string& sys : FSystemStores)
        for (const std::string& phys : FPhysicalStores) {
          const std::u16string name = Utf8ToUtf16(sys + "\\" + phys);
          const sa::HCERTSTORE s =
              sa::CertOpenStore(sa::CERT_STORE_PROV_PHYSICAL_W, sa::X509_ASN_ENCODING, 0, flags, name.c_str());
          FStores.push_back(s);
          if (s == 0) continue;
          opened = true;
          LoadStore(s, int32_t(FStores.size() - 1));
        }
    } else {
      FOpenedAsPairs = false;
      for (const std::string& name : FSystemStores) {
        const sa::HCERTSTORE s = OpenStoreOfKind(name, flags, false);
        FStores.push_back(s);
        if (s == 0) continue;
        opened = true;
        LoadStore(s, int32_t(FStores.size() - 1));
      }
    }
    FCertificates.assign(FContexts.size(), nullptr);
    MarkChainsStale();
  }
  if (!opened) throw EElCertStorageError("Failed to open storage", 0);
}

void TElWinCertStorage::Close() {
  TWriteLock lock(FLock);
  FCertificates.clear();
  for (sa::PCCERT_CONTEXT c : FContexts) ovik::CertFreeCertificateContext(c);
  for (sa::HCERTSTORE s : FStores)
    if (s != 0) sa::CertCloseStore(s, 0);
  FContexts.clear();
  FStoreIndexes.clear();
  FStores.clear();
  MarkChainsStale();
}

int32_t TElWinCertStorage::GetCount() {
  TReadLock lock(FLock);
  return int32_t(FContexts.size());
}

std::string TElWinCertStorage::StorageNameOf(int32_t StoreIndex) const {
  if (FOpenedAsPairs && !FPhysicalStores.empty()) {
    const size_t sys = size_t(StoreIndex) / FPhysicalStores.size(), phys = size_t(StoreIndex) % FPhysicalStores.size();
    return sys < FSystemStores.size() ? FSystemStores[sys] + "\\" + FPhysicalStores[phys] : std::string();
  }
  return StoreIndex >= 0 && size_t(StoreIndex) < FSystemStores.size() ? FSystemStores[size_t(StoreIndex)]
                                                                      : std::string();
}

std::unique_ptr<TElX509Certificate> TElWinCertStorage::BuildCertificate(sa::PCCERT_CONTEXT Context,
                                                                        const std::string& Name) {
  auto c = std::make_unique<TElX509Certificate>();
  c->SetCryptoProvider(GetEffectiveCryptoProvider());
  c->SetCertStorage(this);
  c->SetStorageName(Name);
  try {
    c->LoadFromContext(Context);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    // Half a certificate is never handed out: it would look like a valid
    // one with an empty name and key to callers that do not check.
    return nullptr;
  }
  if (c->GetCertificateSize() == 0) return nullptr;
  // The key reaches the store's private key through its own reference.
  if (TElPublicKeyMaterial* key = c->GetKeyMaterial()) {
    const sa::PCCERT_CONTEXT own = ovik::CertDuplicateCertificateContext(Context);
    key->SetCertContextHandle(own);
    if (key->GetCertContextHandle() != own) ovik::CertFreeCertificateContext(own);
  }
  c->SetOrigin(1);
  return c;
}

TElCertificateRef TElWinCertStorage::GetCertificate(int32_t Index) {
  TReadLock lock(FLock);
  if (Index < 0 || size_t(Index) >= FContexts.size()) return nullptr;
  std::lock_guard<std::mutex> fill(FFillLock);
  TElCertificateRef& slot = FCertificates[size_t(Index)];
  if (slot) return slot;
  std::unique_ptr<TElX509Certificate> c =
      BuildCertificate(FContexts[size_t(Index)], StorageNameOf(FStoreIndexes[size_t(Index)]));
  slot = std::move(c);
  return slot;
}

void TElWinCertStorage::DropEntry(size_t Index) {
  ovik::CertFreeCertificateContext(FContexts[Index]);
  FContexts.erase(FContexts.begin() + long(Index));
  FCertificates.erase(FCertificates.begin() + long(Index));
  FStoreIndexes.erase(FStoreIndexes.begin() + long(Index));
}

void TElWinCertStorage::PreloadCertificates() {
  for (int32_t i = 0, n = GetCount(); i < n; ++i) GetCertificate(i);
  TWriteLock lock(FLock);
  bool dropped = false;
  for (size_t i = FContexts.size(); i-- > 0;)
    if (!FCertificates[i]) {
      DropEntry(i);
      dropped = true;
    }
  if (dropped) MarkChainsStale();
}

void TElWinCertStorage::Add(const TElX509Certificate* Certificate, bool CopyPrivateKey) {
  AddToStore(Certificate, FSystemStores.empty() ? std::string() : FSystemStores.front(), CopyPrivateKey, true,
             true);
}

void TElWinCertStorage::AddToStore(const TElX509Certificate* Certificate, const std::string& StoreName,
                                   bool CopyPrivateKey, bool Exportable, bool Protected) {
  AddToStoreEx(Certificate, StoreName, CopyPrivateKey, Exportable, Protected, false, std::string());
}

void TElWinCertStorage::AddToStoreWithKeyContainer(const TElX509Certificate* Certificate,
                                                   bool BindToExistingPrivateKey, const std::string& StoreName,
                                                   const std::string& PrivateKeyContainerName) {
  AddToStoreEx(Certificate, StoreName, false, false, false, BindToExistingPrivateKey, PrivateKeyContainerName);
}

void TElWinCertStorage::AddToStoreEx(const TElX509Certificate* Certificate, const std::string& StoreName,
                                     bool CopyPrivateKey, bool Exportable, bool Protected,
                                     bool BindToExistingPrivateKey, const std::string& PrivateKeyContainerName) {
  if (Certificate == nullptr || Certificate->GetCertificateSize() == 0)
    throw EElCertStorageError("Failed to add certificate to Windows storage due to error " +
                                  std::to_string(int32_t(sa::ERROR_INVALID_PARAMETER)),
                              int32_t(sa::ERROR_INVALID_PARAMETER));
  TElKeyContainerMatch match;
  if (BindToExistingPrivateKey && !FindMatchingKeyContainer(Certificate, PrivateKeyContainerName, match))
    throw ERozozuRazivuzeError(0, "Matching private key not found");
  MarkChainsStale();
  const uint32_t flags = OpenFlags();
  sa::HCERTSTORE store = 0;
  if (FStorageType == stMemory) {
    // A memory storage whose type was given before anything opened it.
    if (FStores.empty()) Open();
    store = FStores.empty() ? 0 : FStores[0];
  } else if (!StoreName.empty()) {
    // Only a store named by the caller is written to.
    store = OpenStoreOfKind(StoreName, flags, true);
  }
  if (store == 0) throw ERozozuRazivuzeError(0, "Failed to open storage");
  auto closeStore = [&] {
    if (FStorageType != stMemory) sa::CertCloseStore(store, 0);
  };
  sa::PCCERT_CONTEXT added = 0;
  const ByteSpan der = Certificate->GetCertificateBytes();
  if (!sa::CertAddEncodedCertificateToStore(store, sa::X509_ASN_ENCODING, der.data(), sa::DWORD(der.size()),
                                            FAllowDuplicates ? sa::CERT_STORE_ADD_ALWAYS : sa::CERT_STORE_ADD_NEW,
                                            &added)) {
    const uint32_t error = sa::GetLastError();
    closeStore();
    if (error == sa::CRYPT_E_EXISTS) throw EElDuplicateCertError("Certificate already exists", int32_t(error));
    throw EElCertStorageError("Failed to add certificate to Windows storage due to error " +
                                  std::to_string(int32_t(error)),
                              int32_t(error));
  }
  try {
    if (CopyPrivateKey && Certificate->GetPrivateKeyExists()) {
      ImportPrivateKey(added, Certificate, Exportable, Protected);
    } else if (BindToExistingPrivateKey) {
      BindKeyContainer(added, match);
    }
  } catch (...) {
    // A certificate whose key did not follow it would be offered for
    // signing and fail there: it leaves the store again.
    sa::CertDeleteCertificateFromStore(ovik::CertDuplicateCertificateContext(added));
    ovik::CertFreeCertificateContext(added);
    closeStore();
    throw;
  }
  ovik::CertFreeCertificateContext(added);
  closeStore();
  Open();
}

void TElWinCertStorage::Remove(int32_t Index) {
  TWriteLock lock(FLock);
  if (Index < 0 || size_t(Index) >= FContexts.size()) throw EElCertStorageError("Index out of bounds", 0);
  if (!sa::CertDeleteCertificateFromStore(ovik::CertDuplicateCertificateContext(FContexts[size_t(Index)])))
    throw EElCertStorageError("Unable to delete certificate", 0);
  DropEntry(size_t(Index));
  MarkChainsStale();
}

void TElWinCertStorage::Clear() {
  if (FReadOnly) throw EElCertStorageError("Unable to delete certificate", 0);
  TElCustomCertStorage::Clear();
}

// ---- store listing and selection ----

namespace {

sa::BOOL AppendStoreName(const void* SystemStore, sa::DWORD, void*, void*, void* Arg) {
  static_cast<TStringList*>(Arg)->Add(Utf16ToUtf8(static_cast<sa::LPCWSTR>(SystemStore)));
  return sa::TRUE;
}

}  // namespace

void TElWinCertStorage::GetAvailableStores(TStringList& Stores, TSBStorageAccessType AccessType) {
  Stores.Clear();
  if (!ovik::CertEnumSystemStore(kLocationFlags[AccessType], nullptr, &Stores, AppendStoreName))
    for (const char* n : {"ROOT", "CA", "MY", "SPC"}) Stores.Add(n);
}

std::unique_ptr<TElX509Certificate> TElWinCertStorage::CreateCertificateFromContext(sa::PCCERT_CONTEXT Context) {
  if (Context == 0) return nullptr;
  return BuildCertificate(Context, std::string());
}

bool TElWinCertStorage::Select(uintptr_t ParentWindow, TElCustomCertStorage* Target) {
  return RunMultiSelect(ParentWindow, nullptr, nullptr, Target);
}

bool TElWinCertStorage::SelectEx(uintptr_t ParentWindow, const std::string& Title, const std::string& DisplayString,
                                 uint32_t ColumnFlags, bool MultiSelect, TElCustomCertStorage* Target) {
  const std::u16string title = Utf8ToUtf16(Title), text = Utf8ToUtf16(DisplayString);
  const std::u16string* t = Title.empty() ? nullptr : &title;
  const std::u16string* d = DisplayString.empty() ? nullptr : &text;
  if (MultiSelect) return RunMultiSelect(ParentWindow, t, d, Target);
  sa::HCERTSTORE first = 0;
  {
    TReadLock lock(FLock);
    for (sa::HCERTSTORE s : FStores)
      if (s != 0) {
        first = s;
        break;
      }
  }
  if (first == 0) return false;
  const sa::PCCERT_CONTEXT chosen = ovik::CryptUIDlgSelectCertificateFromStore(
      first, ParentWindow, t ? t->c_str() : nullptr, d ? d->c_str() : nullptr, ColumnFlags, 0, nullptr);
  if (chosen == 0) return false;
  try {
    if (std::unique_ptr<TElX509Certificate> c = CreateCertificateFromContext(chosen)) Target->Add(c.get(), true);
  } catch (...) {
    ovik::CertFreeCertificateContext(chosen);
    throw;
  }
  ovik::CertFreeCertificateContext(chosen);
  return true;
}

bool TElWinCertStorage::RunMultiSelect(uintptr_t ParentWindow, const std::u16string* Title,
                                       const std::u16string* DisplayString, TElCustomCertStorage* Target) {
  std::vector<sa::HCERTSTORE> stores;
  {
    TReadLock lock(FLock);
    for (sa::HCERTSTORE s : FStores)
      if (s != 0) stores.push_back(s);
  }
  if (stores.empty()) return false;
  const sa::HCERTSTORE picked = sa::CertOpenStore(sa::CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (picked == 0) return false;
  sa::CRYPTUI_SELECTCERTIFICATE_STRUCTW s;
  s.dwSize = 128;
  s.hwndParent = ParentWindow;
  s.dwFlags = sa::CRYPTUI_SELECTCERT_MULTISELECT;
  s.szTitle = Title ? Title->c_str() : nullptr;
  s.szDisplayString = DisplayString ? DisplayString->c_str() : nullptr;
  s.cDisplayStores = s.cStores = sa::DWORD(stores.size());
  s.rghDisplayStores = s.rghStores = stores.data();
  s.hSelectedCertStore = picked;
  if (const sa::PCCERT_CONTEXT first = ovik::CryptUIDlgSelectCertificateW(&s)) ovik::CertFreeCertificateContext(first);
  int32_t added = 0;
  sa::PCCERT_CONTEXT c = sa::CertEnumCertificatesInStore(picked, 0);
  try {
    for (; c != 0; c = sa::CertEnumCertificatesInStore(picked, c)) {
      if (std::unique_ptr<TElX509Certificate> cert = CreateCertificateFromContext(c)) {
        Target->Add(cert.get(), true);
        ++added;
      }
    }
  } catch (...) {
    ovik::CertFreeCertificateContext(c);
    sa::CertCloseStore(picked, 0);
    throw;
  }
  sa::CertCloseStore(picked, 0);
  return added > 0;
}

}  // namespace ovik
