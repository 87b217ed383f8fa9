#pragma once
// The system's TrueType fonts as the PDF signer finds them: the font
// folders and a name=path line per font, each built once per process.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ovik {

class TElPDFCIDFont;
class TElPDFCIDFontDescriptor;

// Unicode font metrics text: "U code ; WX width ; N name ; G glyph" lines
// fill the CID-to-glyph map (two bytes per code below 65535) and the
// widths; FontName, Weight, ItalicAngle, Ascender, Descender, IsFixedPitch,
// FontBBox, CapHeight and StdVW fill the descriptor. A line that does not
// parse is left out. MissingWidth is the first ".notdef" width, else 600.
void ReadUnicodeFontMetrics(std::string_view Text, TElPDFCIDFontDescriptor& D, TElPDFCIDFont& Cid);

// One line per ".ttf" file directly inside each folder, in folder order:
// the font's full name (its PostScript name when that is empty), "=", the
// absolute path; a later file of the same name replaces the earlier path.
// A file that does not parse as a font, or a folder that cannot be
// listed, is left out.
std::vector<std::string> ListTrueTypeFontNames(const std::vector<std::string>& Folders);

// The font folders and the font list, each built once under call_once and
// read-only afterwards, so that signers on several threads share them
// without a lock. The process has one, for the system's folders.
class TSystemFontCache {
public:
  explicit TSystemFontCache(std::function<std::vector<std::string>()> Folders) : FFolders(std::move(Folders)) {}
  TSystemFontCache(const TSystemFontCache&) = delete;
  TSystemFontCache& operator=(const TSystemFontCache&) = delete;

  const std::vector<std::string>& Paths();
  const std::vector<std::string>& Names();
  // How many times the folders were walked for names: 1 at most.
  int32_t GetWalkCount() const noexcept { return FWalks; }

  static TSystemFontCache& Process();

private:
  std::function<std::vector<std::string>()> FFolders;
  std::once_flag FPathsOnce, FNamesOnce;
  std::vector<std::string> FPaths, FNames;
  std::atomic<int32_t> FWalks{0};
};

}  // namespace ovik
