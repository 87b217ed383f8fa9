/*
 * Turns exceptions of other classes into the layer's message-and-code form and reads the code and
 * message back from any standard exception.
 */
#include "components/core/core_exception.h"

#include "rtl/text.h"

namespace ovik {

// Wrapping a CoreException again adds no second "System error: " prefix and keeps its code; any
// other exception gets the prefix and 700.
CoreException::CoreException(const std::exception& inner)
    : Exception(dynamic_cast<const CoreException*>(&inner)
                    ? static_cast<const CoreException&>(inner).GetMessage()
                    : "System error: " + std::string(inner.what()),
                GetExceptionErrorCode(inner)) {}

int32_t CoreException::GetExceptionErrorCode(const std::exception& e) noexcept {
  if (auto* c = dynamic_cast<const CoreException*>(&e)) return c->GetCode();
  return SB_CORE_SYSTEM_ERROR_CODE;
}

std::string CoreException::GetExceptionMessage(const std::exception& e) { return e.what(); }

std::string CoreException::GetExceptionMessage(const std::exception& e, bool) { return e.what(); }

ERozozuRazivuze::ERozozuRazivuze(int32_t code, const std::string& description)
    : Exception(IntToStr(code) + ": " + description, code) {}

}  // namespace ovik
