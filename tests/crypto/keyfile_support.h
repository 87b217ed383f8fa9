#pragma once
// Helpers of the key-file tests: fixtures of tests/data/crypto/keyfile.
#include <fstream>
#include <iterator>
#include <string>

#include "rtl/bytes.h"

namespace ovik::test {

inline std::string KeyfileFixturePath(const std::string& name) {
  return std::string(OVIK_TEST_DATA_DIR) + "/crypto/keyfile/" + name;
}

inline ByteArray KeyfileFixture(const std::string& name) {
  std::ifstream f(KeyfileFixturePath(name), std::ios::binary);
  return ByteArray(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::string KeyfileText(const std::string& name) { return StringOf(KeyfileFixture(name)); }

}  // namespace ovik::test
