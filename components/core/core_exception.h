#pragma once
// Exceptions of the component layer and its error codes.
#include <cstdint>
#include <exception>
#include <string>

#include "rtl/exceptions.h"

namespace ovik {

// Error codes: a facility times 0x100000 plus a number.
constexpr int32_t SB_ERROR_FACILITY_GENERAL = 0x100000;
constexpr int32_t SB_ERROR_FACILITY_ASIC = 0x1000000;
constexpr int32_t SB_ERROR_FACILITY_HTTPSERVER = 0x1300000;
constexpr int32_t SB_ERROR_FACILITY_PDF = 0x1900000;
constexpr int32_t SB_ERROR_FACILITY_PKI = 0x1B00000;
constexpr int32_t SB_ERROR_FACILITY_XMLSIG = 0x2600000;
constexpr int32_t SB_ERROR_FACILITY_ARCHIVE = 0x2700000;

constexpr int32_t SB_ERROR_INVALID_PARAMETER = 0x100001;   // argument, index or parameter
constexpr int32_t SB_ERROR_INVALID_SETUP = 0x100002;       // missing or contradictory input
constexpr int32_t SB_ERROR_INVALID_STATE = 0x100003;       // call in the wrong state
constexpr int32_t SB_ERROR_INVALID_VALUE = 0x100004;       // value not accepted
constexpr int32_t SB_ERROR_NO_PRIVATE_KEY = 0x100005;      // private key missing
constexpr int32_t SB_ERROR_CANCELLED_BY_USER = 0x100006;   // cancelled by the user
constexpr int32_t SB_ERROR_FILE_NOT_FOUND = 0x100007;      // missing file or container entry
constexpr int32_t SB_ERROR_UNSUPPORTED_FEATURE = 0x100008; // unsupported variant of an operation
constexpr int32_t SB_ERROR_NOT_IN_EDIT_MODE = 0x100009;    // edit operation outside edit mode

// Code of a CoreException made from an exception of any other class.
constexpr int32_t SB_CORE_SYSTEM_ERROR_CODE = 700;

// The exception of the processor layer: a message and a code. No inner
// exception is kept; what it was lives on only in the text.
class CoreException : public Exception {
public:
  explicit CoreException(std::string message) : Exception(std::move(message), 0) {}
  CoreException(int32_t code, std::string message) : Exception(std::move(message), code) {}
  CoreException(const std::exception& inner, int32_t code, std::string message)
      : Exception(std::move(message), code) {
    (void)inner;
  }
  // The inner exception's code (GetExceptionErrorCode).
  CoreException(const std::exception& inner, std::string message)
      : Exception(std::move(message), GetExceptionErrorCode(inner)) {}
  // A CoreException's own message, else "System error: " + the message; the
  // inner exception's code.
  explicit CoreException(const std::exception& inner);

  const char* ClassName() const noexcept override { return "CoreException"; }

  // GetCode of a CoreException, else 700.
  static int32_t GetExceptionErrorCode(const std::exception& e) noexcept;
  static std::string GetExceptionMessage(const std::exception& e);
  static std::string GetExceptionMessage(const std::exception& e, bool trimWSP);  // flag ignored
};

// Root of the outer components' exception classes; each component declares
// its own with OVIK_DECLARE_EXCEPTION(EsbxPDFSigner, ERozozuRazivuze).
class ERozozuRazivuze : public Exception {
public:
  using Exception::Exception;
  // CreateCode: Code := code; message := code in decimal + ": " + description.
  ERozozuRazivuze(int32_t code, const std::string& description);
  int32_t Code() const noexcept { return FCode; }
  const char* ClassName() const noexcept override { return "ERozozuRazivuze"; }
};

}  // namespace ovik
