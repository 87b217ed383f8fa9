/*
 * Loads one section of a known-answer file as a list of key-to-value maps, closing a record at a
 * blank line, a section header or the end of the file.
 */
#pragma once
// Reader of the known-answer files under tests/data/crypto: "[Section]"
// headers, "Key = value" lines, records separated by blank lines.
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace ovik::test {

using VectorRecord = std::map<std::string, std::string>;

inline std::vector<VectorRecord> LoadVectors(const std::string& file, const std::string& section) {
  std::ifstream in(std::string(OVIK_TEST_DATA_DIR) + "/crypto/" + file);
  if (!in) throw std::runtime_error("missing vector file " + file);
  std::vector<VectorRecord> out;
  std::string line, current;
  VectorRecord rec;
  auto flush = [&] {
    // Judged by the section in force now, so a header must flush before it changes current.
    if (!rec.empty() && current == section) out.push_back(rec);
    rec.clear();
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      flush();
      continue;
    }
    if (line[0] == '#') continue;
    if (line[0] == '[') {
      flush();
      current = line.substr(1, line.find(']') - 1);
      continue;
    }
    size_t eq = line.find(" =");
    // Lines without " =" are ignored; "Key =" stores an empty value.
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 2);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    rec[line.substr(0, eq)] = value;
  }
  // Keeps a last record that no blank line follows.
  flush();
  return out;
}

}  // namespace ovik::test
