#pragma once
// Failures of the Windows crypto provider and of its records.
#include <cstdint>
#include <string>

#include "crypto/provider/provider_errors.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EElWin32CryptoProviderError, EElCryptoProviderError);

namespace w32err {
constexpr int32_t FailedToExportSecretKey = 88107;
constexpr int32_t BadSignatureFormatting = 88110;
constexpr int32_t SigningFailed = 88113;
constexpr int32_t Win32Error = 88265;
constexpr int32_t FailedToAcquireContext = 88266;
}  // namespace w32err

// 88265 "Win32 error: %d" with the thread's last error.
[[noreturn]] inline void RaiseWin32Error(uint32_t Error) {
  throw EElWin32CryptoProviderError("Win32 error: " + std::to_string(int32_t(Error)), w32err::Win32Error);
}
[[noreturn]] inline void RaiseWin32(int32_t Code, const std::string& Message) {
  throw EElWin32CryptoProviderError(Message, Code);
}

}  // namespace ovik
