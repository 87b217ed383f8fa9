#pragma once
// The Windows types, constants and error codes of the crypt32, CryptoAPI,
// CNG and cryptui calls, as the Linux stand-in gives them. Handles are
// pointer-sized numbers; 0 is no handle. Wide strings are UTF-16.
#include <cstddef>
#include <cstdint>

namespace ovik::sysapi {

using BOOL = int32_t;
using DWORD = uint32_t;
using ALG_ID = uint32_t;
using SECURITY_STATUS = int32_t;
using LPCWSTR = const char16_t*;
using LPWSTR = char16_t*;
using HMODULE = uintptr_t;
using HWND = uintptr_t;
using HCERTSTORE = uintptr_t;
using HCRYPTPROV = uintptr_t;
using HCRYPTKEY = uintptr_t;
using HCRYPTHASH = uintptr_t;
using NCRYPT_HANDLE = uintptr_t;
using NCRYPT_PROV_HANDLE = uintptr_t;
using NCRYPT_KEY_HANDLE = uintptr_t;
// Certificate contexts are the handles of the certificate-context table.
using PCCERT_CONTEXT = uint64_t;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// Win32 errors.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_CANCELLED = 1223;

// CryptoAPI and CNG errors (HRESULT-shaped).
constexpr DWORD NTE_BAD_ALGID = 0x80090008;
constexpr DWORD NTE_BAD_FLAGS = 0x80090009;
constexpr DWORD NTE_BAD_TYPE = 0x8009000A;
constexpr DWORD NTE_EXISTS = 0x8009000F;
constexpr DWORD NTE_PERM = 0x80090010;
constexpr DWORD NTE_NOT_FOUND = 0x80090011;
constexpr DWORD NTE_BAD_PROVIDER = 0x80090013;
constexpr DWORD NTE_BAD_PROV_TYPE = 0x80090014;
constexpr DWORD NTE_BAD_KEYSET = 0x80090016;
constexpr DWORD NTE_PROV_TYPE_NOT_DEF = 0x80090017;
constexpr DWORD NTE_KEYSET_NOT_DEF = 0x80090019;
constexpr DWORD NTE_PROV_TYPE_NO_MATCH = 0x8009001B;
constexpr DWORD NTE_INVALID_HANDLE = 0x80090026;
constexpr DWORD NTE_INVALID_PARAMETER = 0x80090027;
constexpr DWORD NTE_BUFFER_TOO_SMALL = 0x80090028;
constexpr DWORD NTE_NOT_SUPPORTED = 0x80090029;
constexpr DWORD CRYPT_E_NOT_FOUND = 0x80092004;
constexpr DWORD CRYPT_E_EXISTS = 0x80092005;
constexpr DWORD CRYPT_E_ASN1_BADTAG = 0x8009310B;
constexpr DWORD E_INVALIDARG = 0x80070057;
constexpr DWORD E_ACCESSDENIED = 0x80070005;

// The last error of the calling thread, as the calls above leave it.
DWORD GetLastError() noexcept;
void SetLastError(DWORD Error) noexcept;

// FALSE with Error as the thread's last error.
BOOL FailWith(DWORD Error) noexcept;
// The size query protocol of the calls that fill a caller's buffer: no
// buffer sets *Size to the size needed; too small a *Size fails with
// ERROR_MORE_DATA and the size needed; else the value is copied.
BOOL CopyOut(const void* Value, size_t ValueSize, void* Data, DWORD* Size);

// OS version the stand-in reports.
struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
  DWORD dwMajorVersion = 0;
  DWORD dwMinorVersion = 0;
  DWORD dwBuildNumber = 0;
  DWORD dwPlatformId = 0;
  char16_t szCSDVersion[128] = {};
};
BOOL GetVersionExW(OSVERSIONINFOW* Info);

struct GUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};
};
// A random (version 4) UUID; 0 (S_OK).
int32_t CoCreateGuid(GUID* Guid);

}  // namespace ovik::sysapi
