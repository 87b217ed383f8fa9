/*
 * These are local versions of a few Win32 basics: the last-error value, the size-query copy, the
 * version report and GUID creation.
 */
#include "keystores/windows/sysapi/win_types.h"

#include <cstring>

#include "crypto/random/random.h"

namespace ovik::sysapi {

namespace {
// One value per thread, so a failure in one thread does not disturb another's error.
thread_local DWORD tLastError = ERROR_SUCCESS;
}

DWORD GetLastError() noexcept { return tLastError; }
void SetLastError(DWORD Error) noexcept { tLastError = Error; }

BOOL FailWith(DWORD Error) noexcept {
  tLastError = Error;
  return FALSE;
}

// With no Data this is a size query and succeeds. A 10-byte value offered a 4-byte buffer fails
// with ERROR_MORE_DATA, copies nothing and sets *Size to 10.
BOOL CopyOut(const void* Value, size_t ValueSize, void* Data, DWORD* Size) {
  if (Size == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  const DWORD need = DWORD(ValueSize);
  if (Data != nullptr && *Size < need) {
    *Size = need;
    return FailWith(ERROR_MORE_DATA);
  }
  if (Data != nullptr && ValueSize != 0) std::memcpy(Data, Value, ValueSize);
  *Size = need;
  return TRUE;
}

BOOL GetVersionExW(OSVERSIONINFOW* Info) {
  // The caller must fill in the structure's size beforehand.
  if (Info == nullptr || Info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Info->dwMajorVersion = 10;
  Info->dwMinorVersion = 0;
  Info->dwBuildNumber = 0;
  Info->dwPlatformId = 2;  // VER_PLATFORM_WIN32_NT
  Info->szCSDVersion[0] = 0;
  return TRUE;
}

int32_t CoCreateGuid(GUID* Guid) {
  if (Guid == nullptr) return int32_t(E_INVALIDARG);
  uint8_t b[16];
  RandomGenerate(b, sizeof b);
  b[6] = uint8_t((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = uint8_t((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // Fields are built high byte first, so the version digit 4 leads the third group of the printed
  // GUID.
  Guid->Data1 = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  Guid->Data2 = uint16_t(b[4] << 8 | b[5]);
  Guid->Data3 = uint16_t(b[6] << 8 | b[7]);
  for (int i = 0; i < 8; ++i) Guid->Data4[i] = b[8 + i];
  return 0;
}

}  // namespace ovik::sysapi
