#include "components/pdf/pdf_fonts.h"

#include <algorithm>
#include <filesystem>

#include "components/pdf/pdf_utils.h"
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
      if (!name.empty()) Names.SetValue(name, path);
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
    }
  }
}

}  // namespace

std::vector<std::string> ListTrueTypeFontNames(const std::vector<std::string>& Folders) {
  TElStringList names;
  for (const std::string& folder : Folders)
    if (!folder.empty()) ListFolder(folder, names);
  std::vector<std::string> lines;
  for (int32_t i = 0; i < names.GetCount(); ++i) lines.push_back(names.Get(i));
  return lines;
}

const std::vector<std::string>& TSystemFontCache::Paths() {
  std::call_once(FPathsOnce, [this] { FPaths = FFolders(); });
  return FPaths;
}

const std::vector<std::string>& TSystemFontCache::Names() {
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
