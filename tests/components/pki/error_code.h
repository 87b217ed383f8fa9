#pragma once
// The code of the system exception a call raises (0 when it raises none),
// with its message.
#include <functional>
#include <string>

#include "rtl/exceptions.h"

namespace ovik::test {

inline int32_t ErrorCodeOf(const std::function<void()>& f, std::string* message = nullptr) {
  try {
    f();
  } catch (const Exception& e) {
    if (message) *message = e.what();
    return e.GetCode();
  }
  return 0;
}

}  // namespace ovik::test
