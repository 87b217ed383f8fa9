// Every long-integer operation against Python's integers: a script prints
// random cases with their expected results, the test computes and compares.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bigint_support.h"
#include "crypto/math/lint.h"

using namespace ovik;
using ovik::test::LInt;

namespace {

// Each line of the script's output holds an operation, its operands and, last, the expected
// result, split at white space.
void RunCases(int seed, int count) {
  std::string cmd = std::string("/usr/bin/python3 ") + OVIK_TEST_DATA_DIR + "/crypto/bigint_cases.py " +
                    std::to_string(seed) + " " + std::to_string(count);
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe) << cmd;
  std::string line;
  std::vector<char> buf(1 << 16);
  int cases = 0, failures = 0;
  // fgets returns at most one buffer of text, so a longer line arrives in pieces; they gather in
  // line until the newline comes.
  while (fgets(buf.data(), int(buf.size()), pipe.get())) {
    line += buf.data();
    if (line.empty() || line.back() != '\n') continue;
    line.pop_back();
    std::istringstream in(line);
    std::vector<std::string> f;
    for (std::string w; in >> w;) f.push_back(w);
    line.clear();
    ASSERT_GE(f.size(), 4u);
    std::string result = ovik::test::Evaluate(f[0], std::vector<std::string>(f.begin() + 1, f.end() - 1));
    // Both results are parsed back into numbers before the comparison, so leading zeros or letter
    // case cannot count as a difference.
    LInt want(f.back()), got(result);
    if (!LIntEqual(want.p, got.p)) {
      if (++failures <= 5) {
        ADD_FAILURE() << f[0] << " A=" << f[1].substr(0, 80) << " B=" << f[2].substr(0, 80)
                      << "\n want " << f.back().substr(0, 160) << "\n got  " << result.substr(0, 160);
      }
    }
    cases++;
  }
  EXPECT_EQ(failures, 0);
  // popen succeeds as soon as the shell starts, even if the script then fails. Without this count,
  // a run that printed nothing would pass with zero failures.
  EXPECT_GE(cases, count);
}

}  // namespace

// Four shards of 5,000 cases each (20,000 in all), run in parallel by ctest.
TEST(BigintPython, Shard1) { RunCases(101, 5000); }
TEST(BigintPython, Shard2) { RunCases(202, 5000); }
TEST(BigintPython, Shard3) { RunCases(303, 5000); }
TEST(BigintPython, Shard4) { RunCases(404, 5000); }
