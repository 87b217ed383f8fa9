#include "platform/desktop_env.h"

#include <sys/utsname.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace ovik {
namespace {

namespace fs = std::filesystem;

class DesktopEnv : public ::testing::Test {
protected:
  void Set(const char* name, const char* value) {
    if (!saved.count(name)) {
      const char* old = std::getenv(name);
      saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  void TearDown() override {
    for (auto& [n, v] : saved) v ? (void)::setenv(n.c_str(), v->c_str(), 1) : (void)::unsetenv(n.c_str());
    SetPKCS11ModuleConfigFolders({});
  }
  std::map<std::string, std::optional<std::string>> saved;
};

TEST_F(DesktopEnv, UserLanguage) {
  struct Case {
    const char *language, *all, *messages, *lang, *code;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "sk_SK.UTF-8", "sk"},
      {nullptr, nullptr, "de_DE", "sk_SK.UTF-8", "de"},
      {nullptr, "en_US.UTF-8", "de_DE", "sk_SK.UTF-8", "en"},
      {"sk:en", "en_US.UTF-8", nullptr, nullptr, "sk"},
      {"", nullptr, nullptr, "C.UTF-8", "en"},
      {nullptr, nullptr, nullptr, "POSIX", "en"},
      {nullptr, nullptr, nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Set("LANGUAGE", c.language);
    Set("LC_ALL", c.all);
    Set("LC_MESSAGES", c.messages);
    Set("LANG", c.lang);
    EXPECT_EQ(GetUserLanguage(), c.code);
  }
}

TEST_F(DesktopEnv, ProxyOfTheEnvironment) {
  for (const char* v : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"}) Set(v, nullptr);
  std::string server = "kept", bypass = "kept";
  EXPECT_FALSE(ReadEnvironmentProxy(server, bypass));
  EXPECT_EQ(server, "kept");
  Set("http_proxy", "http://plain:80");
  Set("https_proxy", "http://u:p@h:3128");
  Set("no_proxy", "localhost,.example");
  ASSERT_TRUE(ReadEnvironmentProxy(server, bypass));
  EXPECT_EQ(server, "http://u:p@h:3128");
  EXPECT_EQ(bypass, "localhost,.example");
}

TEST_F(DesktopEnv, RegisteredModules) {
  std::string root = ::testing::TempDir() + "p11_" + std::to_string(::getpid()) + "/";
  fs::remove_all(root);
  fs::create_directories(root + "user");
  fs::create_directories(root + "system");
  std::ofstream(root + "liba.so") << "x";
  std::ofstream(root + "libb.so") << "x";
  std::ofstream(root + "user/alpha.module") << "module: " << root << "liba.so\n";
  std::ofstream(root + "system/alpha.module") << "module: " << root << "libb.so\n";
  std::ofstream(root + "system/beta.module") << "# comment\n  module:  " << root << "libb.so  \n";
  std::ofstream(root + "system/gamma.module") << "module: missing.so\n";
  std::ofstream(root + "system/delta.txt") << "module: " << root << "liba.so\n";
  SetPKCS11ModuleConfigFolders({root + "user", root + "system"});
  std::vector<TPKCS11ModuleEntry> m = GetRegisteredPKCS11Modules();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].Name, "alpha");
  EXPECT_EQ(m[0].Path, root + "liba.so");  // the user's file hides the system's
  EXPECT_EQ(m[1].Name, "beta");
  EXPECT_EQ(m[1].Path, root + "libb.so");
  fs::remove_all(root);
}

// The description names the distribution from os-release and the machine,
// never the kernel's release or build; what it takes from the file is
// printable ASCII, fit for a header line.
TEST_F(DesktopEnv, SystemDescriptionNamesNoKernelRelease) {
  const struct {
    const char* Release;
    const char* Description;
  } cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
       "Linux Debian GNU/Linux 12 (bookworm) x86_64"},
      {"NAME=Fedora\nVERSION_ID=40\n", "Linux Fedora 40 x86_64"},
      {"NAME='Arch Linux'\nBUILD_ID=rolling\n", "Linux Arch Linux build rolling x86_64"},
      {"# PRETTY_NAME=no\n  PRETTY_NAME=\"A \\\"q\\\" \\\\ b\"  \r\n", "Linux A \"q\" \\ b x86_64"},
      {"PRETTY_NAME=\"X\x01\x7f\xc3\xa9 1\"\nPRETTY_NAME_X=no\n", "Linux X 1 x86_64"},
      {"", "Linux x86_64"},
  };
  for (const auto& c : cases) EXPECT_EQ(OSDescription(c.Release, "Linux", "x86_64"), c.Description) << c.Release;
  struct utsname u;
  ASSERT_EQ(::uname(&u), 0);
  const std::string mine = GetOSDescription();
  EXPECT_EQ(mine.rfind("Linux ", 0), 0u) << mine;
  EXPECT_EQ(mine.find(u.release), std::string::npos) << mine;
  EXPECT_EQ(mine.find(u.version), std::string::npos) << mine;
}

TEST_F(DesktopEnv, SystemDescriptionAndFolders) {
  Set("XDG_DATA_HOME", "/x/data");
  EXPECT_EQ(GetUserDataFolder(), "/x/data");
  Set("XDG_DATA_HOME", nullptr);
  Set("HOME", "/home/u");
  EXPECT_EQ(GetUserDataFolder(), "/home/u/.local/share");
  EXPECT_FALSE(GetProgramFileName().empty());
}

}  // namespace
}  // namespace ovik
