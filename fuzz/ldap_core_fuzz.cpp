// libFuzzer target of the LDAP framing functions and the search-filter
// parser: any input gives a size within the cap or a refusal, and any
// filter text gives elements or EElLDAPSFilterError, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "online/retrieval/ldap_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ovik;
  const int32_t count = int32_t(size > 64 ? 64 : size);
  try {
    const int64_t total = GetMessageSize(data, count);
    if (total < 2 || total > kMaxLDAPMessageSize) std::abort();
    GetProtocolOpTag(data, count);
  } catch (const EElLDAPSClientError&) {
  }
  TElASN1ConstrainedTag container;
  try {
    ParseFilter(container, std::string(reinterpret_cast<const char*>(data), size));
  } catch (const EElLDAPSFilterError&) {
  }
  return 0;
}
