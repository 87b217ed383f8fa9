#include "keystores/windows/cng_handle_manager.h"

#include "keystores/windows/late_bound.h"

namespace ovik {

sysapi::SECURITY_STATUS TElCNGCryptoProviderHandleManager::OpenStorageProvider(sysapi::NCRYPT_PROV_HANDLE& Handle,
                                                                               const std::u16string& ProviderName,
                                                                               sysapi::DWORD Flags) {
  sysapi::NCRYPT_PROV_HANDLE h = 0;
  // The open runs outside the lock: it may be slow, and the list is not
  // involved until it succeeds.
  const sysapi::SECURITY_STATUS status =
      ovik::NCryptOpenStorageProvider(&h, ProviderName.empty() ? nullptr : ProviderName.c_str(), Flags);
  if (status != 0) return status;
  Handle = h;
  std::lock_guard<std::recursive_mutex> g(FLock);
  FHandles.push_back(std::make_unique<TElCNGCryptoProviderHandleInfo>(h));
  return 0;
}

void TElCNGCryptoProviderHandleManager::ReleaseStorageProvider(sysapi::NCRYPT_PROV_HANDLE Handle) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  for (auto it = FHandles.begin(); it != FHandles.end(); ++it) {
    if ((*it)->FHandle != Handle) continue;
    if (--(*it)->FRefCount == 0) {
      ovik::NCryptFreeObject(Handle);  // a failure leaves nothing to undo
      FHandles.erase(it);
    }
    return;
  }
}

void TElCNGCryptoProviderHandleManager::AddRefStorageProvider(sysapi::NCRYPT_PROV_HANDLE Handle) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  for (auto& info : FHandles)
    if (info->FHandle == Handle) {
      ++info->FRefCount;
      return;
    }
}

int32_t TElCNGCryptoProviderHandleManager::GetHandleCount() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return int32_t(FHandles.size());
}

int32_t TElCNGCryptoProviderHandleManager::GetRefCount(sysapi::NCRYPT_PROV_HANDLE Handle) const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  for (const auto& info : FHandles)
    if (info->FHandle == Handle) return info->FRefCount;
  return 0;
}

TElCNGCryptoProviderHandleManager& GetCNGProviderHandleManager() {
  // Made under call_once so that two first users get one manager; it lives
  // until the process ends.
  static std::once_flag once;
  static TElCNGCryptoProviderHandleManager* manager = nullptr;
  std::call_once(once, [] { manager = new TElCNGCryptoProviderHandleManager(); });
  return *manager;
}

}  // namespace ovik
