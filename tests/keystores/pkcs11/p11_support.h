#pragma once
// Shared pieces of the PKCS#11 tests: a SoftHSM token made per test in a
// directory of its own, the fake modules and their controls, tool runs.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "../../support/run_tool.h"

namespace p11_test {

using ovik::test::RunTool;

constexpr const char* kSoftHSM = "/usr/lib/softhsm/libsofthsm2.so";
constexpr const char* kSpy = "/usr/lib/x86_64-linux-gnu/pkcs11/pkcs11-spy.so";
constexpr const char* kPin = "1234";

inline bool HaveFile(const char* p) { return access(p, R_OK) == 0; }

// Keeps an outside module mapped to the end of the process, so that the leak
// checker can name the library behind allocations it never frees.
inline void KeepLoaded(const char* path) { dlopen(path, RTLD_NOW | RTLD_NODELETE); }
inline bool HaveTool(const char* name) {
  return RunTool(std::string("command -v ") + name + " >/dev/null 2>&1 && echo y") == "y\n";
}

// A fresh SoftHSM token directory with its own configuration; one token
// labelled "ovik" with user PIN 1234.
class SoftHSMToken {
public:
  SoftHSMToken() {
    char tmpl[] = "/tmp/ovik-p11-XXXXXX";
    FDir = mkdtemp(tmpl);
    std::filesystem::create_directories(FDir + "/tokens");
    std::ofstream(FDir + "/softhsm2.conf") << "directories.tokendir = " << FDir
                                           << "/tokens\nobjectstore.backend = file\n";
    setenv("SOFTHSM2_CONF", (FDir + "/softhsm2.conf").c_str(), 1);
    RunTool("softhsm2-util --init-token --free --label ovik --pin 1234 --so-pin 5678 >/dev/null 2>&1");
  }
  ~SoftHSMToken() { std::filesystem::remove_all(FDir); }
  const std::string& Dir() const { return FDir; }
  std::string Tool(const std::string& args, const char* module = kSoftHSM) const {
    return RunTool(std::string("pkcs11-tool --module ") + module + " " + args + " 2>/dev/null");
  }

private:
  std::string FDir;
};

#define OVIK_NEED_SOFTHSM()                                                              \
  if (!p11_test::HaveFile(p11_test::kSoftHSM) || !p11_test::HaveTool("softhsm2-util") || \
      !p11_test::HaveTool("pkcs11-tool"))                                                \
  GTEST_SKIP() << "softhsm2 and opensc are needed (scripts/bootstrap installs them)"

// The fake module's controls.
enum FakeKey {
  K_INIT_REFUSE, K_INIT_CALLS, K_FINALIZE_CALLS, K_LOGIN_CALLS, K_LOGOUT_CALLS, K_TOKEN_FLAGS,
  K_OBJECTS, K_FIND_CALLS, K_EVENTS, K_WAIT_CALLS, K_LOGGED_IN, K_VERSION_MAJOR, K_INIT_FLAGS, K_LOGIN_DELAY_MS
};

class Fake {
public:
  explicit Fake(const char* path = OVIK_P11_FAKE_MODULE) : FPath(path) {
    FHandle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!FHandle) return;
    FControl = reinterpret_cast<long (*)(int, long, int)>(dlsym(FHandle, "fake_control"));
    reinterpret_cast<void (*)()>(dlsym(FHandle, "fake_reset"))();
  }
  ~Fake() {
    if (FHandle) dlclose(FHandle);
  }
  long Get(FakeKey k) const { return FControl(k, 0, 0); }
  void Set(FakeKey k, long v) const { FControl(k, v, 1); }
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
  void* FHandle = nullptr;
  long (*FControl)(int, long, int) = nullptr;
};

}  // namespace p11_test
