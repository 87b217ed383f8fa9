/*
 * Gives one test its own folder and process environment, then puts the environment back. SetUp
 * builds the folder and changes variables through a guard that remembers what stood before.
 * TearDown resets the message texts and the active language and deletes the folder; the variables
 * come back later, when the guard member is destroyed with the fixture.
 */
#pragma once
// Environment and folders of one application test: a fresh data folder,
// the variables the application reads set as the test needs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "app/doc_mng_module.h"
#include "app/translation.h"

namespace ovik::testing {

class TEnvGuard {
public:
  void Set(const char* name, const std::optional<std::string>& value) {
    // Only the first Set of a name saves the old value, so a test may change LANG again and the
    // value from before the fixture still returns.
    if (!FSaved.count(name)) {
      const char* old = std::getenv(name);
      // nullopt marks a variable that did not exist; it is unset again, not left as an empty
      // string.
      FSaved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~TEnvGuard() {
    for (auto& [name, v] : FSaved) {
      if (v)
        ::setenv(name.c_str(), v->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

private:
  std::map<std::string, std::optional<std::string>> FSaved;
};

class AppTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Process id and test name keep parallel test processes out of each other's folders.
    root = ::testing::TempDir() + "app_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root + "data");
    env.Set("XDG_DATA_HOME", root + "data");
    for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "https_proxy", "HTTPS_PROXY", "http_proxy",
                          "HTTP_PROXY", "no_proxy", "NO_PROXY"})
      env.Set(v, std::nullopt);
    env.Set("LANG", "C.UTF-8");
  }
  void TearDown() override {
    ResetMessageTexts();
    SetActiveLanguage("");
    std::filesystem::remove_all(root);
  }
  std::string root;
  TEnvGuard env;
};

}  // namespace ovik::testing
