// ovik-probe font info | cmap | subset: the OpenType reader and subsetter.
#include "pdf/fonts/otf_file_info.h"
#include "pdf/fonts/otf_subset.h"
#include "probe.h"
#include "rtl/text.h"

namespace ovik::probe {
namespace {

const char* kFontUsage = "font info FILE.ttf | font cmap FILE.ttf | font subset FILE.ttf TEXT OUT.ttf";

int RunFontInfo(const Args& a) {
  TElOTFFileInfo f;
  f.LoadFromFile(a[1], false);
  const TElOTFFileInfoInternal& t = *f.GetInternal();
  PrintLine("full name: " + f.GetFullFontName());
  PrintLine("postscript name: " + f.GetPostscriptName());
  PrintLine("family name: " + f.GetFamilyName());
  PrintLine("units per em: " + IntToStr(t.FHead.UnitsPerEm));
  PrintLine("glyphs: " + IntToStr(t.FMaxp.NumGlyphs));
  // A font whose licence forbids embedding does not load at all.
  PrintLine("embedding: allowed");
  return 0;
}

int RunFontCmap(const Args& a) {
  TElOTFFileInfo f;
  f.LoadFromFile(a[1], false);
  const TElOTFFileInfoInternal& t = *f.GetInternal();
  std::string out;
  for (uint32_t c = 0; c <= 0xFFFF; ++c) {
    uint16_t g = t.GlyphIndexOf(c);
    if (g == 0) continue;
    out += Format("U+%04X %u %u\n", c, unsigned(g), unsigned(t.AdvanceWidthOf(g)));
  }
  WriteStdout(ByteSpan(reinterpret_cast<const uint8_t*>(out.data()), out.size()));
  return 0;
}

int RunFontSubset(const Args& a) {
  TElOTFFileInfo f;
  f.LoadFromFile(a[1], false);
  TElOTFSubset s(&f);
  s.AddChars(a[2]);
  s.ResolveGlyphs();
  WriteFileBytes(a[3], s.BuildFontProgram());
  return 0;
}

int RunFont(const Args& a) {
  if (a.size() == 2 && a[0] == "info") return RunFontInfo(a);
  if (a.size() == 2 && a[0] == "cmap") return RunFontCmap(a);
  if (a.size() == 4 && a[0] == "subset") return RunFontSubset(a);
  return Usage(kFontUsage);
}

ProbeCommand fontCmd("font", kFontUsage, RunFont);

}  // namespace
}  // namespace ovik::probe
