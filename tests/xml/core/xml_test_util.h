#pragma once
// Helpers shared by the XML tests: documents from text and files, and
// running outside tools.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "rtl/text.h"
#include "xml/core/xml_dom.h"
#include "../../support/run_tool.h"

namespace ovik::xmltest {

inline std::unique_ptr<TElXMLDOMDocument> Load(const std::string& xml) {
  auto d = std::make_unique<TElXMLDOMDocument>();
  d->LoadFromBytes(ByteSpan(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()));
  return d;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Per-process names: several checkouts may run the suites at once.
inline std::string TempName(const std::string& leaf) {
  return testing::TempDir() + "/ovik_" + std::to_string(getpid()) + "_" + leaf;
}

// Standard output of a shell command; status receives its exit status.
inline std::string Shell(const std::string& cmd, int* status = nullptr) {
  return ovik::test::RunTool(cmd, status);
}

inline std::string Quote(const std::string& s) { return "'" + StringReplaceAll(s, "'", "'\\''") + "'"; }

}  // namespace ovik::xmltest
