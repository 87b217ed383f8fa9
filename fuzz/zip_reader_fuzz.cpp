// libFuzzer target of the ZIP reader: any input opens or raises a ZIP error;
// every entry of what opens extracts or raises; what opens is rewritten
// and the copy opens again.
#include <cstddef>
#include <cstdint>

#include "containers/zip/zip_writer.h"

namespace {

bool Acceptable(const std::exception& e) {
  // Failures of the system are exceptions of its root class; anything else
  // (a standard library error, a bad allocation) is a finding.
  return dynamic_cast<const ovik::Exception*>(&e) != nullptr && !ovik::IsFatalException(e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ovik;
  if (size > (1 << 20)) return 0;
  TElMemoryStream input(ByteArray(data, data + size));
  TElZipWriter zip;
  zip.MaxBufferSize = 1 << 20;
  try {
    zip.OpenStream(&input);
  } catch (const std::exception& e) {
    if (!Acceptable(e)) throw;
    return 0;
  }
  for (auto* e : zip.GetAllEntries()) {
    if (e->GetIsDirectory()) continue;
    try {
      zip.ExtractToBuffer(e);
    } catch (const std::exception& ex) {
      if (!Acceptable(ex)) throw;
    }
  }
  TElMemoryStream copy;
  try {
    zip.SaveTo(&copy);
  } catch (const std::exception& e) {
    if (!Acceptable(e)) throw;
    return 0;
  }
  TElZipReader again;
  copy.Seek(0, soBeginning);
  try {
    again.OpenStream(&copy);
  } catch (const std::exception& e) {
    if (!Acceptable(e)) throw;
  }
  return 0;
}
