// The JSON and XML forms of the two-step signing state on outside bytes
// (the first byte chooses the form): every state read writes back to a text
// that reads to the same state, or is refused when written.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "components/pki/records/dc_auth_utils.h"

using namespace ovik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool json = data[0] & 1;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::unique_ptr<TElDCAsyncState>> states;
  try {
    states = CDCAuthUtils::DecodeStates(text, json);
  } catch (const EElDCProcessingError&) {
    return 0;
  }
  for (const auto& s : states) {
    std::string written;
    try {
      written = CDCAuthUtils::EncodeState(*s, json);
    } catch (const Exception&) {
      continue;  // text the form cannot carry is refused, not changed
    }
    auto again = CDCAuthUtils::DecodeStates(written, json);
    if (again.size() != 1 || again[0]->SaveToBytes() != s->SaveToBytes()) __builtin_trap();
  }
  return 0;
}
