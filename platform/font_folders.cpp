#include "platform/font_folders.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "rtl/text.h"

namespace ovik {

namespace fs = std::filesystem;

std::vector<std::string> GetFontFolderRoots() {
  std::vector<std::string> roots;
  const char* home = std::getenv("HOME");
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome && *dataHome) roots.push_back(std::string(dataHome) + "/fonts");
  else if (home && *home) roots.push_back(std::string(home) + "/.local/share/fonts");
  if (home && *home) roots.push_back(std::string(home) + "/.fonts");
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  std::string dirs = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
  for (const std::string& d : SplitString(dirs, ':'))
    if (!d.empty()) roots.push_back(d + "/fonts");
  return roots;
}

std::vector<std::string> GetFontFolders(const std::vector<std::string>& roots) {
  std::vector<std::string> out;
  std::set<fs::path> seen;
  std::vector<fs::path> pending;
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) pending.push_back(*it);
  while (!pending.empty()) {
    fs::path dir = pending.back();
    pending.pop_back();
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    fs::path real = fs::canonical(dir, ec);
    // A folder reached twice (a shared root, a link to a parent) is walked once.
    if (ec || !seen.insert(real).second) continue;
    out.push_back(dir.string());
    std::vector<fs::path> children;
    for (fs::directory_iterator e(dir, ec), end; !ec && e != end; e.increment(ec))
      if (e->is_directory(ec)) children.push_back(e->path());
    std::sort(children.begin(), children.end());
    for (auto c = children.rbegin(); c != children.rend(); ++c) pending.push_back(*c);
  }
  return out;
}

}  // namespace ovik
