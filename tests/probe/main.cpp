#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <string>

#include "probe.h"
#include "rtl/exceptions.h"
#include "rtl/streams.h"

namespace ovik::probe {

namespace {
struct Entry {
  std::string usage;
  Handler handler;
};
std::multimap<std::string, Entry>& Registry() {
  static std::multimap<std::string, Entry> r;
  return r;
}
}  // namespace

ProbeCommand::ProbeCommand(const char* name, const char* usage, Handler handler) {
  Registry().emplace(name, Entry{usage, std::move(handler)});
}

ByteArray ReadAllStdin() {
  ByteArray r;
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) break;
    r.insert(r.end(), buf, buf + n);
  }
  return r;
}

ByteArray ReadFileArg(const std::string& path) {
  if (path == "-") return ReadAllStdin();
  return ReadFileBytes(path);
}

void WriteStdout(ByteSpan data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(1, data.data() + done, data.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
}

void PrintLine(const std::string& line) {
  std::string s = line + "\n";
  WriteStdout(BytesOf(s));
}

int Usage(const char* usage) {
  std::fprintf(stderr, "usage: ovik-probe %s\n", usage);
  return 1;
}

}  // namespace ovik::probe

int main(int argc, char** argv) {
  using namespace ovik::probe;
  auto& reg = Registry();
  std::string cmd = argc > 1 ? argv[1] : "--help";
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    std::printf("usage: ovik-probe COMMAND [ARGS...]\n\ncommands:\n");
    for (auto& [name, e] : reg) std::printf("  ovik-probe %s\n", e.usage.c_str());
    return 0;
  }
  auto it = reg.find(cmd);
  if (it == reg.end()) {
    std::fprintf(stderr, "ovik-probe: unknown command '%s' (see ovik-probe --help)\n", cmd.c_str());
    return 1;
  }
  Args args(argv + 2, argv + argc);
  try {
    return it->second.handler(args);
  } catch (const ovik::Exception& e) {
    std::fprintf(stderr, "ovik-probe: %s: %s (code %d)\n", e.ClassName(), e.what(), e.GetCode());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ovik-probe: %s\n", e.what());
    return 2;
  }
}
