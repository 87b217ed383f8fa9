#pragma once
// A call that must fail with a CoreException of one code whose message
// holds a given text.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "components/core/core_exception.h"

namespace ovik::test {

inline void ExpectCoreCode(const std::function<void()>& f, int32_t code, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no error, expected " << message;
  } catch (const CoreException& e) {
    EXPECT_EQ(e.GetCode(), code) << e.what();
    EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
  }
}

}  // namespace ovik::test
