#pragma once
// The XML corpus and xmllint's canonical forms of many files in one call.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "batch.h"

namespace ovik::test {

// The XML documents of tests/data/xml/corpus (made by
// scripts/make_xml_corpus.py), sorted by name.
inline std::vector<std::string> XmlCorpus() {
  std::vector<std::string> r;
  for (const auto& e : std::filesystem::directory_iterator(std::string(OVIK_TEST_DATA_DIR) + "/xml/corpus"))
    if (e.path().extension() == ".xml") r.push_back(e.path().string());
  std::sort(r.begin(), r.end());
  return r;
}

// xmllint's canonical form of each file ("--c14n", "--c14n11" or
// "--exc-c14n"; comments kept), empty where xmllint refuses the file.
// xmllint takes many files at once and writes their forms one after the
// other; a marker document after each file tells them apart.
inline std::vector<std::string> XmllintC14N(const std::vector<std::string>& files, const std::string& option) {
  static const std::string kMark = "<ovik-batch-end></ovik-batch-end>";
  const std::string mark = testing::TempDir() + "/ovik_" + std::to_string(getpid()) + "_batch_end.xml";
  std::ofstream(mark) << "<ovik-batch-end/>";
  std::vector<std::string> r;
  const size_t kPerCall = 200;  // well inside the command-line limit
  for (size_t from = 0; from < files.size(); from += kPerCall) {
    const size_t to = std::min(files.size(), from + kPerCall);
    std::string cmd = "xmllint --nonet " + option;
    for (size_t i = from; i < to; ++i) cmd += " " + ShellQuote(files[i]) + " " + ShellQuote(mark);
    std::string out = RunTool(cmd + " 2>/dev/null");
    size_t at = 0;
    for (size_t i = from; i < to; ++i) {
      size_t end = out.find(kMark, at);
      if (end == std::string::npos) {
        r.resize(to);  // output cut short: the rest count as refused
        break;
      }
      r.push_back(out.substr(at, end - at));
      at = end + kMark.size();
    }
  }
  std::remove(mark.c_str());
  return r;
}

}  // namespace ovik::test
