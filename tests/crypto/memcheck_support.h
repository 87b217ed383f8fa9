#pragma once
// Secrets under valgrind's memcheck: bytes marked undefined make every
// branch on them, and every load at an address computed from them, an
// error. A test starts with OVIK_UNDER_MEMCHECK(): outside valgrind that
// runs the one test again under memcheck and reports its outcome; inside,
// the test marks its secrets and counts the errors.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/memcheck.h>

#include <cstdlib>
#include <string>

#include "support/run_tool.h"

namespace ovik::test {

inline void MarkSecret(const void* p, size_t n) { VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
// What leaves the computation as a result is public again.
inline void MarkPublic(const void* p, size_t n) { VALGRIND_MAKE_MEM_DEFINED(p, n); }
inline unsigned MemcheckErrors() { return unsigned(VALGRIND_COUNT_ERRORS); }

// Runs the current test in this program under memcheck and fails the test
// with its report when that run fails.
inline void RerunUnderMemcheck() {
  if (std::system("command -v valgrind >/dev/null 2>&1") != 0) {
    ADD_FAILURE() << "valgrind is not installed (scripts/bootstrap installs it)";
    return;
  }
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0) << "cannot find the test program";
  self[n] = 0;
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  int status = -1;
  const std::string out = RunTool("valgrind --tool=memcheck --error-exitcode=97 -q '" + std::string(self) +
                                      "' --gtest_filter=" + filter + " 2>&1",
                                  &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

}  // namespace ovik::test

// First statement of a memcheck test: outside valgrind the test runs itself
// under memcheck and returns (a sanitizer build, which valgrind cannot run,
// skips); under valgrind the rest of the body runs.
#define OVIK_UNDER_MEMCHECK()                                                        \
  do {                                                                               \
    if (!RUNNING_ON_VALGRIND) {                                                      \
      if (::ovik::test::kSanitizedBuild) GTEST_SKIP() << "a sanitizer build";        \
      ::ovik::test::RerunUnderMemcheck();                                            \
      return;                                                                        \
    }                                                                                \
  } while (0)
