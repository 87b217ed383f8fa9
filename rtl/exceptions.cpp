/*
 * Sorts caught exceptions into fatal ones, which must travel on, and ordinary ones, which a
 * handler may swallow, and gives their text and class name.
 */
#include "rtl/exceptions.h"

#include <new>
#include <typeinfo>

namespace ovik {

bool IsFatalException(const std::exception& e) noexcept {
  if (dynamic_cast<const EFatalError*>(&e)) return true;
  if (dynamic_cast<const std::bad_alloc*>(&e)) return true;
  if (dynamic_cast<const std::bad_cast*>(&e)) return true;
  return false;
}

void DefaultExceptionHandler() {
  try {
    throw;
  } catch (const std::exception& e) {
    // A bare throw passes on the original object, so its derived type survives.
    if (IsFatalException(e)) throw;
  } catch (...) {
    throw;  // not ours: let it through
  }
}

std::string ExceptionMessage(const std::exception& e) { return e.what(); }

std::string ExceptionClassName(const std::exception& e) {
  if (auto* x = dynamic_cast<const Exception*>(&e)) return x->ClassName();
  return typeid(e).name();
}

}  // namespace ovik
