// libFuzzer target of the TrueType reader and subsetter: any input loads or
// raises a font or stream error; what loads is subset to a few characters
// and every character it maps.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "pdf/fonts/otf_file_info.h"
#include "pdf/fonts/otf_subset.h"
#include "rtl/streams.h"
#include "rtl/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ovik;
  if (size > (1 << 20)) return 0;
  // The reader takes a file name: the input goes to a per-process file.
  static const std::string path = "/tmp/ovik_font_fuzz_" + std::to_string(::getpid()) + ".ttf";
  WriteFileBytes(path, ByteSpan(data, size));
  try {
    TElOTFFileInfo info;
    info.LoadFromFile(path, true);
    TElOTFSubset subset(&info);
    std::string text = "A\xC3\x81 a0\xD0\x96\n";
    int mapped = 0;
    for (uint32_t c = 0x21; c <= 0xFFFF && mapped < 200; ++c)
      if (info.GetInternal()->GlyphIndexOf(c) != 0 && (c < 0xD800 || c > 0xDFFF)) {
        AppendUtf8(text, char32_t(c));
        ++mapped;
      }
    subset.AddChars(text);
    subset.ResolveGlyphs();
    subset.GetTextWidth(text);
    subset.EncodeText(text);
    subset.BuildFontProgram();
  } catch (const EElOTFError&) {
  } catch (const EStreamError&) {
  }
  return 0;
}
