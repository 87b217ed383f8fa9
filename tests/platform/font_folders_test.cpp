// The XDG font folders: roots from the environment, the walk below them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/font_folders.h"

namespace ovik {
namespace {

namespace fs = std::filesystem;

TEST(FontFoldersTest, RootsFollowTheEnvironment) {
  ::setenv("HOME", "/h", 1);
  ::setenv("XDG_DATA_HOME", "/d", 1);
  ::setenv("XDG_DATA_DIRS", "/x:/y", 1);
  EXPECT_EQ(GetFontFolderRoots(), (std::vector<std::string>{"/d/fonts", "/h/.fonts", "/x/fonts", "/y/fonts"}));
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_DATA_DIRS");
  EXPECT_EQ(GetFontFolderRoots(), (std::vector<std::string>{"/h/.local/share/fonts", "/h/.fonts",
                                                            "/usr/local/share/fonts", "/usr/share/fonts"}));
}

TEST(FontFoldersTest, WalkIsOnceAndEnds) {
  fs::path base = fs::temp_directory_path() / ("ovik_fontdirs_" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "one" / "a" / "b");
  fs::create_directories(base / "one" / "c");
  fs::create_directory_symlink(base / "one", base / "one" / "a" / "loop");  // back to the root
  fs::create_directory_symlink(base / "one" / "a", base / "two");          // the same folder again
  std::string one = (base / "one").string();
  std::vector<std::string> got = GetFontFolders({one, (base / "two").string(), (base / "missing").string(), one});
  EXPECT_EQ(got, (std::vector<std::string>{one, one + "/a", one + "/a/b", one + "/c"}));
  fs::remove_all(base);
}

}  // namespace
}  // namespace ovik
