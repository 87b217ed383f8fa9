#pragma once
// CNG key storage over the stand-in: the one storage provider, "Microsoft
// Software Key Storage Provider", opened by that name, by no name, or by
// the name of an RSA CSP of the CSP table (whose keys it shares).
#include "keystores/windows/sysapi/win_types.h"

namespace ovik::sysapi {

inline constexpr char16_t MS_KEY_STORAGE_PROVIDER[] = u"Microsoft Software Key Storage Provider";
inline constexpr char16_t NCRYPT_NAME_PROPERTY[] = u"Name";
constexpr DWORD NCRYPT_SILENT_FLAG = 0x00000040;

SECURITY_STATUS NCryptOpenStorageProvider(NCRYPT_PROV_HANDLE* Provider, LPCWSTR ProviderName, DWORD Flags);
// Frees a provider handle; NTE_INVALID_HANDLE for one that is not open.
SECURITY_STATUS NCryptFreeObject(NCRYPT_HANDLE Object);
// Size query protocol (Output nullptr); the provider's NCRYPT_NAME_PROPERTY.
SECURITY_STATUS NCryptGetProperty(NCRYPT_HANDLE Object, LPCWSTR Property, uint8_t* Output, DWORD OutputSize,
                                  DWORD* Result, DWORD Flags);

}  // namespace ovik::sysapi
