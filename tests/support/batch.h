#pragma once
// Tables of cases against the probe and outside tools, one process per
// table rather than one per case: many ovik-probe commands in one process
// ("ovik-probe batch"), and a tool that takes one file a run called for
// many files from one shell.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_tool.h"

namespace ovik::test {

inline std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs many ovik-probe commands in one process ("ovik-probe batch"): each
// case is the command and its arguments, its output going to the file out.
struct ProbeCase {
  std::vector<std::string> args;
  std::string out;
};

// The exit code of each case, -1 where the batch ended before it.
inline std::vector<int> ProbeBatch(const std::vector<ProbeCase>& cases) {
  const std::string list = testing::TempDir() + "/ovik_" + std::to_string(getpid()) + "_probe_batch.txt";
  {
    std::ofstream f(list);
    for (const ProbeCase& c : cases) {
      f << c.out;
      for (const std::string& a : c.args) f << '\t' << a;
      f << '\n';
    }
  }
  std::istringstream out(RunTool(ShellQuote(OVIK_PROBE_PATH) + " batch " + ShellQuote(list)));
  std::remove(list.c_str());
  std::vector<int> rc;
  std::string line;
  while (rc.size() < cases.size() && std::getline(out, line)) rc.push_back(std::atoi(line.c_str()));
  rc.resize(cases.size(), -1);
  return rc;
}

// Runs COMMAND once per file in one shell ("{}" stands for the file) and
// returns each run's output: one shell for the whole table, where the tool
// takes one file a run.
inline std::vector<std::string> RunPerFile(const std::string& command, const std::vector<std::string>& files) {
  static const std::string kMark = "=ovik-batch-end=\n";
  std::string script = "for f in";
  for (const std::string& f : files) script += " " + ShellQuote(f);
  std::string cmd = command;
  for (size_t at = cmd.find("{}"); at != std::string::npos; at = cmd.find("{}", at + 4)) cmd.replace(at, 2, "\"$f\"");
  script += "; do " + cmd + "; echo '" + kMark.substr(0, kMark.size() - 1) + "'; done";
  const std::string out = RunTool(script);
  std::vector<std::string> r;
  size_t at = 0;
  for (size_t e = out.find(kMark); e != std::string::npos && r.size() < files.size(); e = out.find(kMark, at)) {
    r.push_back(out.substr(at, e - at));
    at = e + kMark.size();
  }
  r.resize(files.size());
  return r;
}

}  // namespace ovik::test
