#pragma once
// Exceptions of the document layer and of the security handlers, and the
// codes they raise (one code space with the object model's).
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "pdf/model/pdf_errors.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EElPDFDocumentError, EElPDFError);
OVIK_DECLARE_EXCEPTION(EElPDFSignatureError, EElPDFError);
OVIK_DECLARE_EXCEPTION(EElPDFSecurityHandlerError, EElPDFError);
OVIK_DECLARE_EXCEPTION(EElPDFPasswordSecurityHandlerError, EElPDFSecurityHandlerError);
OVIK_DECLARE_EXCEPTION(EElPDFPublicKeySecurityHandlerError, EElPDFSecurityHandlerError);
// A CMS signer's failure: its result code and error text beside the
// handler's own code and message.
class EElPDFPublicKeySecurityHandlerPKCS7Error : public EElPDFPublicKeySecurityHandlerError {
public:
  using EElPDFPublicKeySecurityHandlerError::EElPDFPublicKeySecurityHandlerError;
  EElPDFPublicKeySecurityHandlerPKCS7Error(int32_t code, std::string message, int32_t pkcs7Code, std::string pkcs7Text)
      : EElPDFPublicKeySecurityHandlerError(code, std::move(message)),
        FPKCS7ErrorCode(pkcs7Code),
        FPKCS7ErrorText(std::move(pkcs7Text)) {}
  const char* ClassName() const noexcept override { return "EElPDFPublicKeySecurityHandlerPKCS7Error"; }
  int32_t GetPKCS7ErrorCode() const noexcept { return FPKCS7ErrorCode; }
  const std::string& GetPKCS7ErrorText() const noexcept { return FPKCS7ErrorText; }

private:
  int32_t FPKCS7ErrorCode = 0;
  std::string FPKCS7ErrorText;
};
OVIK_DECLARE_EXCEPTION(EElPDFAdvancedPublicKeySecurityHandlerError, EElPDFPublicKeySecurityHandlerError);

constexpr int32_t PDF_ERROR_INDEX_OUT_OF_BOUNDS = 0xB0003;
constexpr int32_t PDF_ERROR_INVALID_LINEARIZATION = 0xB004B;
constexpr int32_t PDF_ERROR_BAD_CATALOG = 0xB004D;
constexpr int32_t PDF_ERROR_BAD_INFO = 0xB004E;
// Not one of the numbered messages of the format: a trailer /Size or an
// object number that leaves no room for a new object.
constexpr int32_t PDF_ERROR_OBJECT_NUMBER_RANGE = 0xB004F;
constexpr int32_t PDF_ERROR_INVALID_REQUIREMENTS = 0xB0050;
constexpr int32_t PDF_ERROR_VERSION_OF_SIGNED = 0xB0053;
constexpr int32_t PDF_ERROR_DECRYPTION_MODE_OPEN = 0xB0054;
constexpr int32_t PDF_ERROR_HANDLER_ALREADY_REGISTERED = 0xB0101;
constexpr int32_t PDF_ERROR_HANDLER_NOT_FOUND = 0xB0102;
constexpr int32_t PDF_ERROR_INVALID_HANDLER_INFO = 0xB0123;

// "Invalid document (%s)" with the detail.
[[noreturn]] void RaiseInvalidDocument(int32_t code, const char* detail);
// "Index out of bounds (%d)".
[[noreturn]] void RaiseIndexOutOfBounds(int32_t index);

// The filter for failures of optional reads: writes the failure to the
// trace and answers true when it must pass (fatal run-time errors); any
// other is dropped by the caller.
bool IsFatal(const std::exception& e) noexcept;

}  // namespace ovik
