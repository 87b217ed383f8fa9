#pragma once
// The message of what F raises, "(none)" when it raises nothing; Code, when
// given, receives the code of the project's exceptions.
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "rtl/exceptions.h"

namespace ovik::test {

inline std::string ErrorOf(const std::function<void()>& F, int32_t* Code = nullptr) {
  try {
    F();
  } catch (const Exception& e) {
    if (Code) *Code = e.GetCode();
    return e.what();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(none)";
}

}  // namespace ovik::test
