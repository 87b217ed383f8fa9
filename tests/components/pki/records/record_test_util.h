#pragma once
// Fixture reading and error codes for the record tests.

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "components/core/core_exception.h"

namespace ovik::records_test {

inline const std::string kDir = std::string(OVIK_TEST_DATA_DIR) + "/components/pki/records/";

inline ByteArray ReadPath(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return ByteArray(std::istreambuf_iterator<char>(f), {});
}

// The code of the exception f raises; -1 when it raises none.
inline int32_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return CoreException::GetExceptionErrorCode(e);
  }
  return -1;
}

}  // namespace ovik::records_test
