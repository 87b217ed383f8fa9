#pragma once
// Hex with spaces for readable fixtures: "0004 0017 001D".
#include <string>
#include <string_view>

#include "rtl/bytes.h"

namespace ovik {

inline ByteArray H(std::string_view hex) {
  std::string s;
  for (char c : hex)
    if (c != ' ') s += c;
  return HexToBinary(s);
}

}  // namespace ovik
