#include "keystores/windows/sysapi/ncrypt.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "keystores/windows/sysapi/csp.h"

namespace ovik::sysapi {

namespace {

struct TNCryptTable {
  std::mutex Lock;
  std::map<NCRYPT_HANDLE, std::u16string> Providers;
  // Never reused, so a freed handle cannot reach a later object.
  NCRYPT_HANDLE Next = 0x4E430001;
};

TNCryptTable& Objects() {
  static TNCryptTable t;
  return t;
}

SECURITY_STATUS Status(DWORD e) { return SECURITY_STATUS(e); }

}  // namespace

SECURITY_STATUS NCryptOpenStorageProvider(NCRYPT_PROV_HANDLE* Provider, LPCWSTR ProviderName, DWORD Flags) {
  if (Provider == nullptr) return Status(NTE_INVALID_PARAMETER);
  if ((Flags & ~NCRYPT_SILENT_FLAG) != 0) return Status(NTE_BAD_FLAGS);
  if (ProviderName != nullptr && std::u16string_view(ProviderName) != MS_KEY_STORAGE_PROVIDER) {
    const TCspDescription* csp = FindCspByName(ProviderName);
    if (csp == nullptr || !csp->RSA) return Status(NTE_BAD_PROVIDER);
  }
  TNCryptTable& t = Objects();
  std::lock_guard<std::mutex> g(t.Lock);
  const NCRYPT_HANDLE h = t.Next++;
  t.Providers[h] = MS_KEY_STORAGE_PROVIDER;
  *Provider = h;
  return 0;
}

SECURITY_STATUS NCryptFreeObject(NCRYPT_HANDLE Object) {
  TNCryptTable& t = Objects();
  std::lock_guard<std::mutex> g(t.Lock);
  return t.Providers.erase(Object) == 1 ? 0 : Status(NTE_INVALID_HANDLE);
}

SECURITY_STATUS NCryptGetProperty(NCRYPT_HANDLE Object, LPCWSTR Property, uint8_t* Output, DWORD OutputSize,
                                  DWORD* Result, DWORD Flags) {
  if (Property == nullptr || Result == nullptr) return Status(NTE_INVALID_PARAMETER);
  std::u16string value;
  {
    TNCryptTable& t = Objects();
    std::lock_guard<std::mutex> g(t.Lock);
    auto it = t.Providers.find(Object);
    if (it == t.Providers.end()) return Status(NTE_INVALID_HANDLE);
    if (std::u16string_view(Property) != NCRYPT_NAME_PROPERTY) return Status(NTE_NOT_SUPPORTED);
    value = it->second;
  }
  const DWORD need = DWORD((value.size() + 1) * 2);
  *Result = need;
  if (Output == nullptr) return 0;
  if (OutputSize < need) return Status(NTE_BUFFER_TOO_SMALL);
  std::memcpy(Output, value.c_str(), need);
  return 0;
}

}  // namespace ovik::sysapi
