#pragma once
// The committed trust store (tests/data/pki/trust_store.pem, made by
// scripts/make_trust_store_fixture.sh): real-world root certificates of a
// fixed number, never the machine's own store.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "batch.h"

namespace ovik::test {

inline std::string TrustStoreBundle() { return std::string(OVIK_TEST_DATA_DIR) + "/pki/trust_store.pem"; }

// Each certificate of the bundle as a PEM file of its own in DIR.
inline std::vector<std::string> SplitTrustStore(const std::string& dir) {
  std::ifstream in(TrustStoreBundle());
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str(), begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----\n";
  std::vector<std::string> files;
  for (size_t b = text.find(begin); b != std::string::npos; b = text.find(begin, b + 1)) {
    size_t e = text.find(end, b);
    if (e == std::string::npos) break;
    files.push_back(dir + "/store_" + std::to_string(files.size()) + ".pem");
    std::ofstream(files.back()) << text.substr(b, e + end.size() - b);
  }
  return files;
}

}  // namespace ovik::test
