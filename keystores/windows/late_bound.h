#pragma once
// Windows entry points bound on first use: the CNG calls of ncrypt.dll, the
// selection dialogs of cryptui.dll and the system-store listing of
// crypt32.dll. The program runs where they are missing; a missing library or
// entry point makes the wrapper return the failing value below. Call the
// wrappers qualified (ovik::NCryptOpenKey): the stand-in's own functions of
// the same names are found by argument-dependent lookup otherwise.
#include <atomic>

#include "keystores/windows/sysapi/cert_store.h"
#include "keystores/windows/sysapi/cryptui.h"
#include "keystores/windows/sysapi/win_types.h"

namespace ovik {

// Starts empty; filled at most once with the address found, never reset.
// Atomic so that two threads binding at once is defined behaviour.
using TEntryPointSlot = std::atomic<void*>;

// Fills an empty slot from the library (already loaded, else loaded now)
// and its entry point; a missing library or entry point leaves it empty.
void BindEntryPoint(TEntryPointSlot& Slot, const char16_t* LibraryName, const char* EntryPointName);

// Missing: no context (0).
sysapi::PCCERT_CONTEXT CryptUIDlgSelectCertificateW(const sysapi::CRYPTUI_SELECTCERTIFICATE_STRUCTW* Select);
sysapi::PCCERT_CONTEXT CryptUIDlgSelectCertificateFromStore(sysapi::HCERTSTORE Store, sysapi::HWND Parent,
                                                            sysapi::LPCWSTR Title, sysapi::LPCWSTR DisplayString,
                                                            sysapi::DWORD DontUseColumn, sysapi::DWORD Flags,
                                                            void* Reserved);

// Missing: 0xFFFFFFFF, a failing status.
constexpr sysapi::SECURITY_STATUS kMissingEntryPointStatus = sysapi::SECURITY_STATUS(0xFFFFFFFF);

sysapi::SECURITY_STATUS NCryptDecrypt(sysapi::NCRYPT_KEY_HANDLE Key, const uint8_t* Input, sysapi::DWORD InputSize,
                                      void* PaddingInfo, uint8_t* Output, sysapi::DWORD OutputSize,
                                      sysapi::DWORD* Result, sysapi::DWORD Flags);
sysapi::SECURITY_STATUS NCryptFreeObject(sysapi::NCRYPT_HANDLE Object);
sysapi::SECURITY_STATUS NCryptGetProperty(sysapi::NCRYPT_HANDLE Object, sysapi::LPCWSTR Property, uint8_t* Output,
                                          sysapi::DWORD OutputSize, sysapi::DWORD* Result, sysapi::DWORD Flags);
sysapi::SECURITY_STATUS NCryptImportKey(sysapi::NCRYPT_PROV_HANDLE Provider, sysapi::NCRYPT_KEY_HANDLE ImportKey,
                                        sysapi::LPCWSTR BlobType, void* ParameterList,
                                        sysapi::NCRYPT_KEY_HANDLE* Key, const uint8_t* Data, sysapi::DWORD DataSize,
                                        sysapi::DWORD Flags);
sysapi::SECURITY_STATUS NCryptOpenKey(sysapi::NCRYPT_PROV_HANDLE Provider, sysapi::NCRYPT_KEY_HANDLE* Key,
                                      sysapi::LPCWSTR KeyName, sysapi::DWORD LegacyKeySpec, sysapi::DWORD Flags);
sysapi::SECURITY_STATUS NCryptOpenStorageProvider(sysapi::NCRYPT_PROV_HANDLE* Provider,
                                                  sysapi::LPCWSTR ProviderName, sysapi::DWORD Flags);
sysapi::SECURITY_STATUS NCryptSetProperty(sysapi::NCRYPT_HANDLE Object, sysapi::LPCWSTR Property,
                                          const uint8_t* Input, sysapi::DWORD InputSize, sysapi::DWORD Flags);
sysapi::SECURITY_STATUS NCryptSignHash(sysapi::NCRYPT_KEY_HANDLE Key, void* PaddingInfo, const uint8_t* Hash,
                                       sysapi::DWORD HashSize, uint8_t* Signature, sysapi::DWORD SignatureSize,
                                       sysapi::DWORD* Result, sysapi::DWORD Flags);
sysapi::SECURITY_STATUS NCryptVerifySignature(sysapi::NCRYPT_KEY_HANDLE Key, void* PaddingInfo, const uint8_t* Hash,
                                              sysapi::DWORD HashSize, const uint8_t* Signature,
                                              sysapi::DWORD SignatureSize, sysapi::DWORD Flags);

// Missing: FALSE.
sysapi::BOOL CertEnumSystemStore(sysapi::DWORD Flags, void* SystemStoreLocationPara, void* Arg,
                                 sysapi::PFN_CERT_ENUM_SYSTEM_STORE Callback);

}  // namespace ovik
