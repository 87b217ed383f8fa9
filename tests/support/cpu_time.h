#pragma once
// Processor time of the calling thread: bounds on work that hold on a busy
// machine, where the wall clock also counts other processes.
#include <ctime>

namespace ovik_test {

inline double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}  // namespace ovik_test
