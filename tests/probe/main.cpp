#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "pki/x509/cert_storage.h"
#include "probe.h"
#include "rtl/exceptions.h"
#include "rtl/streams.h"

#if defined(OVIK_SANITIZED)
// The probe loads PKCS#11 modules (SoftHSM, pkcs11-spy); what they and the
// system's libcrypto, which serves only them here, keep after C_Finalize is
// theirs, and their stacks often end without their own frames once the
// module is unloaded.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:pkcs11-spy.so\nleak:libsofthsm2.so\nleak:libcrypto.so\n";
}
#endif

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
    if (n < 0 && errno == EINTR) continue;
    // A read that fails is no shorter input.
    if (n < 0) throw EReadError(std::string("cannot read the input: ") + std::strerror(errno));
    if (n == 0) break;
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
    if (n < 0 && errno == EINTR) continue;
    // Output that did not go out is a failure of the command, not a
    // shorter success.
    if (n <= 0) throw EWriteError(std::string("cannot write the output: ") + std::strerror(n < 0 ? errno : EIO));
    done += size_t(n);
  }
}

void FlushStdout() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    throw EWriteError(std::string("cannot write the output: ") + std::strerror(errno ? errno : EIO));
}

void PrintLine(const std::string& line) {
  std::string s = line + "\n";
  WriteStdout(BytesOf(s));
}

void PrintUnread(const std::vector<std::string>& Entries) {
  for (const std::string& entry : Entries) PrintLine("not read: " + entry);
}

namespace {
// Set while a batch runs: its commands free what they built.
bool gInBatch = false;
}  // namespace

void KeepUntilExit(void* object, void (*destroy)(void*)) {
  if (gInBatch) {
    destroy(object);
    return;
  }
  // Reachable to the end, so leak checkers see it as held, not lost.
  static auto* kept = new std::vector<void*>;
  kept->push_back(object);
}

int Usage(const char* usage) {
  std::fprintf(stderr, "usage: ovik-probe %s\n", usage);
  return 1;
}

}  // namespace ovik::probe

namespace ovik::probe {
namespace {

int Run(const std::string& cmd, const Args& args) {
  auto it = Registry().find(cmd);
  if (it == Registry().end()) {
    std::fprintf(stderr, "ovik-probe: unknown command '%s' (see ovik-probe --help)\n", cmd.c_str());
    return 1;
  }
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

void FlushAll() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
}

// Many commands in one process: a table of cases costs one start-up, not
// one per case. Each line of LIST is OUT<TAB>COMMAND<TAB>ARG...; the
// command's output goes to OUT, its messages to OUT.err, and its exit code
// is printed, one line per command.
const char kBatchUsage[] = "batch LIST   (lines OUT<TAB>COMMAND<TAB>ARG...; prints each exit code)";

int RunBatch(const Args& args) {
  if (args.size() != 1) return Usage(kBatchUsage);
  std::ifstream list(args[0]);
  if (!list) throw std::runtime_error("cannot open " + args[0]);
  FlushAll();
  gInBatch = true;
  const int out = ::dup(1), err = ::dup(2);
  std::string line, results;
  while (std::getline(list, line)) {
    if (line.empty()) continue;
    std::vector<std::string> f;
    for (size_t at = 0;;) {
      size_t tab = line.find('\t', at);
      f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    int rc = 1;
    const int o = ::open(f[0].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open((f[0] + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o >= 0 && e >= 0 && f.size() >= 2) {
      ::dup2(o, 1);
      ::dup2(e, 2);
      rc = Run(f[1], Args(f.begin() + 2, f.end()));
      FlushAll();
      ::dup2(out, 1);
      ::dup2(err, 2);
    }
    if (o >= 0) ::close(o);
    if (e >= 0) ::close(e);
    results += std::to_string(rc) + "\n";
  }
  ::close(out);
  ::close(err);
  WriteStdout(BytesOf(results));
  return 0;
}

ProbeCommand batchCmd("batch", kBatchUsage, RunBatch);

}  // namespace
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
  // --signer-budget N before the command: the signer lookup's budget
  // (SetSignerCandidateBudget) for what the command verifies.
  int first = 1;
  if (cmd == "--signer-budget" && argc > 3) {
    ovik::SetSignerCandidateBudget(std::strtoll(argv[2], nullptr, 10));
    first = 3;
    cmd = argv[3];
  }
  return Run(cmd, Args(argv + first + 1, argv + argc));
}
