#pragma once
// How the PDF processors hand on errors of the layers below them.
#include <exception>
#include <utility>

#include "components/core/base_utils.h"
#include "components/core/core_exception.h"
#include "rtl/exceptions.h"

namespace ovik {

// Runs Body. A CoreException or a fatal error passes as it is; any other
// error is raised again as a CoreException with its code, under Message
// (naming the cause), or with its own message when Message is null.
template <class F>
void RunRaisingCoreErrors(const char* Message, F&& Body) {
  try {
    std::forward<F>(Body)();
  } catch (const CoreException&) {
    throw;
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    if (!Message) throw CoreException(e, e.what());
    CBaseUtils::RaiseException(&e, Message);
  }
}

}  // namespace ovik
