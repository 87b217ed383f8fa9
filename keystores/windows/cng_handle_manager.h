#pragma once
// CNG storage-provider handles shared by keys, their clones and the
// provider's operations. CNG handles carry no reference count, so every one
// opened here is registered with a count and freed when the last holder lets
// go. A registry keyed by handle value: every open makes a new handle.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "keystores/windows/sysapi/win_types.h"

namespace ovik {

class TElCNGCryptoProviderHandleInfo {
public:
  explicit TElCNGCryptoProviderHandleInfo(sysapi::NCRYPT_PROV_HANDLE Handle) : FHandle(Handle) {}
  sysapi::NCRYPT_PROV_HANDLE FHandle;
  int32_t FRefCount = 1;
};

class TElCNGCryptoProviderHandleManager {
public:
  TElCNGCryptoProviderHandleManager() = default;
  // Forgets the records; the handles they hold are not freed.
  ~TElCNGCryptoProviderHandleManager() = default;
  TElCNGCryptoProviderHandleManager(const TElCNGCryptoProviderHandleManager&) = delete;
  TElCNGCryptoProviderHandleManager& operator=(const TElCNGCryptoProviderHandleManager&) = delete;

  // NCryptOpenStorageProvider's status; on success Handle is set and
  // registered with count 1, else Handle is not written.
  sysapi::SECURITY_STATUS OpenStorageProvider(sysapi::NCRYPT_PROV_HANDLE& Handle, const std::u16string& ProviderName,
                                              sysapi::DWORD Flags);
  // Drops one reference; the handle is freed at the last. A handle not
  // registered here is left alone.
  void ReleaseStorageProvider(sysapi::NCRYPT_PROV_HANDLE Handle);
  void AddRefStorageProvider(sysapi::NCRYPT_PROV_HANDLE Handle);

  // Number of registered handles; the count of a handle, 0 when unknown.
  int32_t GetHandleCount() const;
  int32_t GetRefCount(sysapi::NCRYPT_PROV_HANDLE Handle) const;

private:
  std::vector<std::unique_ptr<TElCNGCryptoProviderHandleInfo>> FHandles;
  mutable std::recursive_mutex FLock;
};

// The process-wide manager, made once on first use from any thread.
TElCNGCryptoProviderHandleManager& GetCNGProviderHandleManager();

}  // namespace ovik
