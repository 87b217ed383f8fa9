/*
 * Turns a Unicode font metrics text into a font descriptor, character widths and a code-to-glyph
 * map, and lists the TrueType fonts of the system. The listing runs from the folder provider
 * through ListFolder, which opens each font to learn its name, into TSystemFontCache, and
 * CPDFUtils copies the cached lines into the caller's lists. Folders, fonts and metrics lines that
 * cannot be read are passed over, so one bad entry does not cost the rest.
 */
#include "components/pdf/pdf_fonts.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "components/pdf/pdf_utils.h"
#include "components/core/dav_utils.h"
#include "pdf/fonts/font_records.h"
#include "pdf/fonts/otf_file_info.h"
#include "platform/font_folders.h"
#include "rtl/exceptions.h"
#include "rtl/string_list.h"
#include "rtl/text.h"

namespace ovik {

namespace {

void ListFolder(const std::string& Folder, TElStringList& Names) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code ec;
  // The error_code forms keep a missing or unreadable folder from throwing: the loop just ends,
  // and files found before the error are still used.
  for (fs::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (!it->is_regular_file(kind)) continue;
    const std::string name = it->path().filename().string();
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && SameText(std::string_view(name).substr(dot + 1), "ttf")) files.push_back(it->path());
  }
  // Directory order is the file system's; sorting keeps the answer stable.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    std::error_code abs;
    const std::string path = fs::absolute(file, abs).lexically_normal().string();
    try {
      TElOTFFileInfo font;
      font.LoadFromFile(path, false);
      std::string name = font.GetFullFontName();
      if (name.empty()) name = font.GetPostscriptName();
      // Paths come sorted, so of two files with the same font name the path that sorts last wins
      // within a folder, and a later folder wins over an earlier one.
      if (!name.empty()) Names.SetValue(name, path);
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
    }
  }
}

// A metrics number, rounded ("250", "-446", "1166.5"); one outside the
// 32-bit range does not parse.
int32_t MetricInt(const std::string& Text) {
  const double v = CDavUtils::StrToFloat(Trim(Text));
  // Written as a negated range test so that a NaN, for which both comparisons are false, is
  // refused too. It has to come before lround, whose result is not defined for values out of
  // range. Halves go away from zero, so 1166.5 becomes 1167.
  if (!(v > -2147483648.0 && v < 2147483647.0)) throw EConvertError("Metric out of range: " + Text);
  return int32_t(std::lround(v));
}

}  // namespace

void ReadUnicodeFontMetrics(std::string_view Text, TElPDFCIDFontDescriptor& D, TElPDFCIDFont& Cid) {
  TElStringList lines;
  lines.SetText(Text);
  // Two bytes for each of 65536 codes, high byte first; a code that no line fills stays zero. Code
  // 65 with glyph 291 puts 1 at index 130 and 35 at index 131.
  ByteArray map(131072, 0);
  D.FFlags = 32;
  for (int32_t i = 0; i < lines.GetCount(); ++i) {
    const std::string line = Trim(lines.Get(i));
    const size_t blank = line.find(' ');
    if (line.empty() || blank == std::string::npos) continue;
    const std::string key = line.substr(0, blank), value = line.substr(blank + 1);
    try {
      if (key == "U") {
        const size_t wx = value.find(" ; WX "), n = value.find(" ; N "), g = value.find(" ; G ");
        if (wx == std::string::npos || n == std::string::npos || g == std::string::npos || !(wx < n && n < g))
          continue;
        // For "65 ; WX 667 ; N A ; G 36 ;" wx is 2 and n is 11, so the three characters from
        // position 8 give 667. The offsets 6 and 5 are the lengths of the markers.
        const int32_t code = MetricInt(value.substr(0, wx));
        const int32_t width = MetricInt(value.substr(wx + 6, n - wx - 6));
        const std::string glyphName = Trim(value.substr(n + 5, g - n - 5));
        if (code >= 0) {
          const std::string rest = value.substr(g + 5);
          const size_t end = rest.find(' ');
          const int64_t glyph = CDavUtils::StrToInt64Def(end == std::string::npos ? rest : rest.substr(0, end), 0);
          if (code < 65535 && glyph > 0 && glyph <= 0xFFFF) {
            map[size_t(2 * code)] = uint8_t(glyph >> 8);
            map[size_t(2 * code + 1)] = uint8_t(glyph);
            Cid.FW.AddWidth(code, width);
          }
        }
        // Outside the test of the code, so that a line with a negative code, which has no place in
        // the map, can still supply this width.
        if (D.FMissingWidth == 0 && glyphName == ".notdef") D.FMissingWidth = width;
      } else if (key == "FontName") {
        D.FFontName = value;
      } else if (key == "Weight") {
        // An estimate, made only while StemV is still 0: a later StdVW line replaces it, and an
        // earlier one with a nonzero value keeps it from being made.
        if (D.FStemV == 0) D.FStemV = SameText(value, "bold") || SameText(value, "black") ? 120 : 70;
      } else if (key == "ItalicAngle") {
        const double angle = CDavUtils::StrToFloat(Trim(value));
        if (!(angle >= -360 && angle <= 360)) throw EConvertError("Angle out of range: " + value);
        D.FItalicAngle = angle;
        if (D.FItalicAngle != 0) D.FFlags += 64;
      } else if (key == "Ascender") {
        D.FAscent = MetricInt(value);
        if (D.FCapHeight == 0) D.FCapHeight = D.FAscent;
      } else if (key == "Descender") {
        D.FDescent = MetricInt(value);
      } else if (key == "IsFixedPitch") {
        if (Trim(value) == "true") D.FFlags += 1;
      } else if (key == "FontBBox") {
        int32_t* box[] = {&D.FBBoxLeft, &D.FBBoxBottom, &D.FBBoxRight, &D.FBBoxTop};
        const StringArray parts = SplitString(Trim(value), ' ');
        for (size_t k = 0; k < 4 && k < parts.size(); ++k) *box[k] = MetricInt(parts[k]);
      } else if (key == "CapHeight") {
        D.FCapHeight = MetricInt(value);
      } else if (key == "StdVW") {
        D.FStemV = MetricInt(value);
      }
    } catch (const EConvertError&) {
      // A number that does not parse leaves the line out.
    }
  }
  if (D.FMissingWidth == 0) D.FMissingWidth = 600;
  Cid.FCIDToGIDMap = std::move(map);
}


std::vector<std::string> ListTrueTypeFontNames(const std::vector<std::string>& Folders) {
  TElStringList names;
  for (const std::string& folder : Folders)
    if (!folder.empty()) ListFolder(folder, names);
  std::vector<std::string> lines;
  for (int32_t i = 0; i < names.GetCount(); ++i) lines.push_back(names.Get(i));
  return lines;
}

const std::vector<std::string>& TSystemFontCache::Paths() {
  // If the provider throws, call_once leaves the flag unset and the next call tries again.
  std::call_once(FPathsOnce, [this] { FPaths = FFolders(); });
  return FPaths;
}

const std::vector<std::string>& TSystemFontCache::Names() {
  // Paths() runs inside this call and needs its own flag; sharing one would make call_once wait
  // for itself.
  std::call_once(FNamesOnce, [this] {
    ++FWalks;
    FNames = ListTrueTypeFontNames(Paths());
  });
  return FNames;
}

TSystemFontCache& TSystemFontCache::Process() {
  // Linux keeps fonts in nested folders below each root, so every folder
  // counts, not only the first.
  static TSystemFontCache cache([] { return GetFontFolders(); });
  return cache;
}

void CPDFUtils::GetSystemFontPaths(TElStringList& Paths) {
  Paths.Clear();
  for (const std::string& p : TSystemFontCache::Process().Paths()) Paths.Add(p);
}

void CPDFUtils::GetSystemFontNames(TElStringList& Names) {
  Names.Clear();
  for (const std::string& line : TSystemFontCache::Process().Names()) Names.Add(line);
}

}  // namespace ovik
