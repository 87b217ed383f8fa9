#pragma once
// The stand-in's stores of a test live in a temporary folder of this
// process, never in the machine's own: each call gives fresh user and
// machine roots and the committed test bundle as "Root"'s CA list.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "crypto/provider/provider_errors.h"
#include "keystores/windows/sysapi/sys_settings.h"
#include "rtl/bytes.h"
#include "rtl/streams.h"

namespace ovik::wintest {

inline const std::string& ProcessFolder() {
  static const std::string dir = [] {
    std::string t = "/tmp/ovik-winstore-XXXXXX";
    if (::mkdtemp(t.data()) == nullptr) std::abort();
    static std::string removeAtExit;
    removeAtExit = t;
    std::atexit([] { std::filesystem::remove_all(removeAtExit); });
    return t;
  }();
  return dir;
}

inline std::string FreshRoots() {
  static std::atomic<int> n{0};
  const std::string base = ProcessFolder() + "/" + std::to_string(n++);
  ::mkdir(base.c_str(), 0700);
  sysapi::SetUserStoreRoot(base + "/user");
  sysapi::SetMachineStoreRoot(base + "/machine");
  sysapi::SetRootBundleFile(std::string(OVIK_TEST_DATA_DIR) + "/keystores/windows/bundle.pem");
  return base;
}

inline ByteArray Fixture(const std::string& name) {
  TElFileStream f(std::string(OVIK_TEST_DATA_DIR) + "/keystores/windows/" + name, fmOpenRead);
  ByteArray b(size_t(f.GetSize()));
  f.Read(b.data(), int64_t(b.size()));
  return b;
}

// The standard output of a shell command (the outside tools are oracles).
inline std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (f == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  ::pclose(f);
  return out;
}

inline ByteArray Bytes(const std::string& s) { return ByteArray(s.begin(), s.end()); }
inline std::string Str(const ByteArray& b) { return std::string(b.begin(), b.end()); }

// The code of the provider error F raises; 0 when it raises none.
inline int32_t ErrorCodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EElCryptoProviderError& e) {
    return e.GetCode();
  }
  return 0;
}

}  // namespace ovik::wintest
