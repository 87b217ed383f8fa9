#pragma once
// Where the user's and the system's fonts are: the XDG font folders.
#include <string>
#include <vector>

namespace ovik {

// $XDG_DATA_HOME/fonts (else ~/.local/share/fonts), ~/.fonts, then
// DIR/fonts for each DIR of $XDG_DATA_DIRS (else /usr/local/share and
// /usr/share). Tests steer them through those variables.
std::vector<std::string> GetFontFolderRoots();
// Every existing folder below the roots, roots included, each once (by its
// resolved path) and in walk order; symbolic links that lead back into a
// folder already seen are not followed again.
std::vector<std::string> GetFontFolders(const std::vector<std::string>& roots);
inline std::vector<std::string> GetFontFolders() { return GetFontFolders(GetFontFolderRoots()); }

}  // namespace ovik
