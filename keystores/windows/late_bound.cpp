#include "keystores/windows/late_bound.h"

#include "keystores/windows/sysapi/modules.h"

namespace ovik {

using namespace sysapi;  // NOLINT: the Windows types of this file's signatures

namespace {

TEntryPointSlot gSelectCertificateW{nullptr};
TEntryPointSlot gSelectCertificateFromStore{nullptr};
TEntryPointSlot gNCryptDecrypt{nullptr};
TEntryPointSlot gNCryptFreeObject{nullptr};
TEntryPointSlot gNCryptGetProperty{nullptr};
TEntryPointSlot gNCryptImportKey{nullptr};
TEntryPointSlot gNCryptOpenKey{nullptr};
TEntryPointSlot gNCryptOpenStorageProvider{nullptr};
TEntryPointSlot gNCryptSetProperty{nullptr};
TEntryPointSlot gNCryptSignHash{nullptr};
TEntryPointSlot gNCryptVerifySignature{nullptr};
TEntryPointSlot gCertEnumSystemStore{nullptr};

// The bound address as a function of type F, or nullptr.
template <class F>
F Bound(TEntryPointSlot& Slot, const char16_t* Library, const char* Name) {
  BindEntryPoint(Slot, Library, Name);
  return reinterpret_cast<F>(Slot.load(std::memory_order_acquire));
}

constexpr const char16_t* kNCrypt = u"ncrypt.dll";
constexpr const char16_t* kCryptUI = u"cryptui.dll";
constexpr const char16_t* kCrypt32 = u"crypt32.dll";

}  // namespace

void BindEntryPoint(TEntryPointSlot& Slot, const char16_t* LibraryName, const char* EntryPointName) {
  if (Slot.load(std::memory_order_acquire) != nullptr) return;
  HMODULE lib = sysapi::GetModuleHandleW(LibraryName);
  if (lib == 0) lib = sysapi::LoadLibraryW(LibraryName);
  if (lib == 0) return;
  void* address = sysapi::GetProcAddress(lib, EntryPointName);
  // Racing binders find the same address; the first store wins, and a
  // later one never replaces a filled slot.
  void* expected = nullptr;
  if (address != nullptr) Slot.compare_exchange_strong(expected, address, std::memory_order_acq_rel);
}

PCCERT_CONTEXT CryptUIDlgSelectCertificateW(const CRYPTUI_SELECTCERTIFICATE_STRUCTW* Select) {
  using F = PCCERT_CONTEXT (*)(const CRYPTUI_SELECTCERTIFICATE_STRUCTW*);
  F f = Bound<F>(gSelectCertificateW, kCryptUI, "CryptUIDlgSelectCertificateW");
  return f != nullptr ? f(Select) : 0;
}

PCCERT_CONTEXT CryptUIDlgSelectCertificateFromStore(HCERTSTORE Store, HWND Parent, LPCWSTR Title,
                                                    LPCWSTR DisplayString, DWORD DontUseColumn, DWORD Flags,
                                                    void* Reserved) {
  using F = PCCERT_CONTEXT (*)(HCERTSTORE, HWND, LPCWSTR, LPCWSTR, DWORD, DWORD, void*);
  F f = Bound<F>(gSelectCertificateFromStore, kCryptUI, "CryptUIDlgSelectCertificateFromStore");
  return f != nullptr ? f(Store, Parent, Title, DisplayString, DontUseColumn, Flags, Reserved) : 0;
}

SECURITY_STATUS NCryptDecrypt(NCRYPT_KEY_HANDLE Key, const uint8_t* Input, DWORD InputSize, void* PaddingInfo,
                              uint8_t* Output, DWORD OutputSize, DWORD* Result, DWORD Flags) {
  using F = SECURITY_STATUS (*)(NCRYPT_KEY_HANDLE, const uint8_t*, DWORD, void*, uint8_t*, DWORD, DWORD*, DWORD);
  F f = Bound<F>(gNCryptDecrypt, kNCrypt, "NCryptDecrypt");
  return f != nullptr ? f(Key, Input, InputSize, PaddingInfo, Output, OutputSize, Result, Flags)
                      : kMissingEntryPointStatus;
}

SECURITY_STATUS NCryptFreeObject(NCRYPT_HANDLE Object) {
  using F = SECURITY_STATUS (*)(NCRYPT_HANDLE);
  F f = Bound<F>(gNCryptFreeObject, kNCrypt, "NCryptFreeObject");
  return f != nullptr ? f(Object) : kMissingEntryPointStatus;
}

SECURITY_STATUS NCryptGetProperty(NCRYPT_HANDLE Object, LPCWSTR Property, uint8_t* Output, DWORD OutputSize,
                                  DWORD* Result, DWORD Flags) {
  using F = SECURITY_STATUS (*)(NCRYPT_HANDLE, LPCWSTR, uint8_t*, DWORD, DWORD*, DWORD);
  F f = Bound<F>(gNCryptGetProperty, kNCrypt, "NCryptGetProperty");
  return f != nullptr ? f(Object, Property, Output, OutputSize, Result, Flags) : kMissingEntryPointStatus;
}

SECURITY_STATUS NCryptImportKey(NCRYPT_PROV_HANDLE Provider, NCRYPT_KEY_HANDLE ImportKey, LPCWSTR BlobType,
                                void* ParameterList, NCRYPT_KEY_HANDLE* Key, const uint8_t* Data, DWORD DataSize,
                                DWORD Flags) {
  using F = SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, LPCWSTR, void*, NCRYPT_KEY_HANDLE*,
                                const uint8_t*, DWORD, DWORD);
  F f = Bound<F>(gNCryptImportKey, kNCrypt, "NCryptImportKey");
  return f != nullptr ? f(Provider, ImportKey, BlobType, ParameterList, Key, Data, DataSize, Flags)
                      : kMissingEntryPointStatus;
}

SECURITY_STATUS NCryptOpenKey(NCRYPT_PROV_HANDLE Provider, NCRYPT_KEY_HANDLE* Key, LPCWSTR KeyName,
                              DWORD LegacyKeySpec, DWORD Flags) {
  using F = SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE*, LPCWSTR, DWORD, DWORD);
  F f = Bound<F>(gNCryptOpenKey, kNCrypt, "NCryptOpenKey");
  return f != nullptr ? f(Provider, Key, KeyName, LegacyKeySpec, Flags) : kMissingEntryPointStatus;
}

SECURITY_STATUS NCryptOpenStorageProvider(NCRYPT_PROV_HANDLE* Provider, LPCWSTR ProviderName, DWORD Flags) {
  using F = SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE*, LPCWSTR, DWORD);
  F f = Bound<F>(gNCryptOpenStorageProvider, kNCrypt, "NCryptOpenStorageProvider");
  return f != nullptr ? f(Provider, ProviderName, Flags) : kMissingEntryPointStatus;
}

SECURITY_STATUS NCryptSetProperty(NCRYPT_HANDLE Object, LPCWSTR Property, const uint8_t* Input, DWORD InputSize,
                                  DWORD Flags) {
  using F = SECURITY_STATUS (*)(NCRYPT_HANDLE, LPCWSTR, const uint8_t*, DWORD, DWORD);
  F f = Bound<F>(gNCryptSetProperty, kNCrypt, "NCryptSetProperty");
  return f != nullptr ? f(Object, Property, Input, InputSize, Flags) : kMissingEntryPointStatus;
}

SECURITY_STATUS NCryptSignHash(NCRYPT_KEY_HANDLE Key, void* PaddingInfo, const uint8_t* Hash, DWORD HashSize,
                               uint8_t* Signature, DWORD SignatureSize, DWORD* Result, DWORD Flags) {
  using F = SECURITY_STATUS (*)(NCRYPT_KEY_HANDLE, void*, const uint8_t*, DWORD, uint8_t*, DWORD, DWORD*, DWORD);
  F f = Bound<F>(gNCryptSignHash, kNCrypt, "NCryptSignHash");
  return f != nullptr ? f(Key, PaddingInfo, Hash, HashSize, Signature, SignatureSize, Result, Flags)
                      : kMissingEntryPointStatus;
}

SECURITY_STATUS NCryptVerifySignature(NCRYPT_KEY_HANDLE Key, void* PaddingInfo, const uint8_t* Hash, DWORD HashSize,
                                      const uint8_t* Signature, DWORD SignatureSize, DWORD Flags) {
  using F = SECURITY_STATUS (*)(NCRYPT_KEY_HANDLE, void*, const uint8_t*, DWORD, const uint8_t*, DWORD, DWORD);
  F f = Bound<F>(gNCryptVerifySignature, kNCrypt, "NCryptVerifySignature");
  return f != nullptr ? f(Key, PaddingInfo, Hash, HashSize, Signature, SignatureSize, Flags)
                      : kMissingEntryPointStatus;
}

BOOL CertEnumSystemStore(DWORD Flags, void* SystemStoreLocationPara, void* Arg, PFN_CERT_ENUM_SYSTEM_STORE Callback) {
  using F = BOOL (*)(DWORD, void*, void*, PFN_CERT_ENUM_SYSTEM_STORE);
  F f = Bound<F>(gCertEnumSystemStore, kCrypt32, "CertEnumSystemStore");
  return f != nullptr ? f(Flags, SystemStoreLocationPara, Arg, Callback) : FALSE;
}

}  // namespace ovik
