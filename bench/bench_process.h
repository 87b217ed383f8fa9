#pragma once
// Whole-process benchmarks: each iteration runs a command with its output
// thrown away and records its peak resident size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

extern char** environ;

namespace ovik::bench {

// The command's peak resident size in KB; -1 when it fails.
inline long RunChildPeakKB(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawnp(&pid, args[0], &quiet, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (rc != 0) return -1;
  int status = 0;
  struct rusage ru {};
  if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return ru.ru_maxrss;
}

// Runs the command once per iteration; the largest peak is the counter
// "peak_kb". `ready` is false when the input could not be made.
inline void RunProcess(benchmark::State& state, bool ready, const std::vector<std::string>& argv) {
  if (!ready) {
    state.SkipWithError("the input file could not be made");
    return;
  }
  long peak = 0;
  for (auto _ : state) {
    long kb = RunChildPeakKB(argv);
    if (kb < 0) {
      state.SkipWithError(("failed: " + argv[0]).c_str());
      return;
    }
    peak = std::max(peak, kb);
  }
  state.counters["peak_kb"] = double(peak);
}

// The path of the running program, to run itself as the Ovik side.
inline std::string SelfPath(const char* argv0) {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string(argv0);
}

}  // namespace ovik::bench
