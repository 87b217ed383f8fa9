// libFuzzer target of the ASiC container: any input opens or raises a
// system error; every signature file of what opens validates to a status or
// raises one.
#include <cstddef>
#include <cstdint>

#include "containers/asic/asic_container.h"

namespace {

bool Acceptable(const std::exception& e) {
  return dynamic_cast<const ovik::Exception*>(&e) != nullptr && !ovik::IsFatalException(e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ovik;
  if (size > (1 << 20)) return 0;
  for (bool metaInf : {true, false}) {
    TElMemoryStream input(ByteArray(data, data + size));
    TElASiCContainer c;
    c.MaxBufferSize = 1 << 20;
    c.SetGenerateMetaInfEntry(metaInf);
    try {
      c.OpenStream(&input);
    } catch (const std::exception& e) {
      if (!Acceptable(e)) throw;
      continue;
    }
    for (int32_t i = 0; i < c.GetSignatureCount(); ++i) {
      try {
        c.ValidateSignature(c.GetSignatures(i));
      } catch (const std::exception& e) {
        if (!Acceptable(e)) throw;
      }
    }
  }
  return 0;
}
