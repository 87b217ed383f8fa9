/*
 * Gives the time-stamp tests their fixtures by name, as paths, raw bytes or loaded certificates.
 */
#pragma once
// Fixtures of the time-stamp tests (made by tests/data/pki/tsp/make_fixtures.sh).
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "pki/x509/certificate.h"
#include "rtl/bytes.h"

namespace tsp_test {

using namespace ovik;

inline std::string DataPath(const std::string& Name) { return std::string(OVIK_TEST_DATA_DIR) + "/pki/tsp/" + Name; }

// An absent fixture reads as an empty array.
inline ByteArray ReadFile(const std::string& Name) {
  std::ifstream f(DataPath(Name), std::ios::binary);
  return ByteArray(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::shared_ptr<TElX509Certificate> LoadCert(const std::string& Name) {
  ByteArray pem = ReadFile(Name);
  std::string text(pem.begin(), pem.end());
  // The base64 text runs from the end of the BEGIN line to the next END mark, so only the first
  // certificate is read.
  size_t begin = text.find('\n', text.find("-----BEGIN CERTIFICATE-----"));
  size_t end = text.find("-----END", begin);
  auto cert = std::make_shared<TElX509Certificate>();
  cert->LoadFromBuffer(Base64DecodeTolerant(text.substr(begin, end - begin)));
  return cert;
}

}  // namespace tsp_test
