#pragma once
// Helpers of the security-handler tests.
#include <cstdint>

#include "pdf/document/document_errors.h"
#include "pdf/document/handler_registry.h"
#include "pdf/security/password_handler.h"
#include "pdf/security/public_key_handler.h"

namespace ovik::sectest {

template <class F>
int32_t CodeOf(F&& f) {
  try {
    f();
  } catch (const EElPDFError& e) {
    return e.GetCode();
  }
  return 0;
}

// Both handler classes, as the signing components register them.
inline void RegisterHandlers() {
  for (const TElPDFSecurityHandlerClass* c : {TElPDFSecurityHandlerClassOf<TElPDFPasswordSecurityHandler>::Get(),
                                              TElPDFSecurityHandlerClassOf<TElPDFPublicKeySecurityHandler>::Get()}) {
    try {
      RegisterSecurityHandler(c);
    } catch (const EElPDFError&) {
      // Registered by an earlier suite.
    }
  }
}

}  // namespace ovik::sectest
