// JSON text on outside bytes: what parses writes back to a text that parses
// to the same compact form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "components/core/json.h"

using namespace ovik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TJSONValue value;
  try {
    value = JSONParse(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const EJSONError&) {
    return 0;
  }
  const std::string written = JSONWrite(value);
  if (JSONWrite(JSONParse(written)) != written) __builtin_trap();
  return 0;
}
