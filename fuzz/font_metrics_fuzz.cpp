// Unicode font metrics text on outside bytes: every map entry written
// stays inside the map, and the font's missing width is always set.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "components/pdf/pdf_fonts.h"
#include "pdf/fonts/font_records.h"

using namespace ovik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TElPDFCIDFontDescriptor descriptor;
  TElPDFCIDFont font;
  ReadUnicodeFontMetrics(std::string_view(reinterpret_cast<const char*>(data), size), descriptor, font);
  if (font.FCIDToGIDMap.size() != 131072 || descriptor.FMissingWidth == 0) __builtin_trap();
  return 0;
}
