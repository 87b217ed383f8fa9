#pragma once
// Helpers of the certificate extension tests: fixtures, tools, and the
// extension elements of a certificate.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "asn1/tag_tree.h"
#include "rtl/bytes.h"
#include "../../support/run_tool.h"

namespace x509_test {

inline std::string DataPath(const std::string& name) { return std::string(OVIK_TEST_DATA_DIR) + "/pki/x509/" + name; }

inline ovik::ByteArray ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return ovik::ByteArray(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, ovik::ByteSpan data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// A DER or PEM certificate file as DER.
inline ovik::ByteArray CertificateDer(const std::string& path) {
  ovik::ByteArray data = ReadFile(path);
  std::string text(data.begin(), data.end());
  size_t begin = text.find("-----BEGIN CERTIFICATE-----");
  if (begin == std::string::npos) return data;
  size_t end = text.find("-----END", begin);
  begin = text.find('\n', begin);
  return ovik::Base64DecodeTolerant(text.substr(begin, end - begin));
}

inline std::string RunTool(const std::string& cmd, int* status = nullptr) {
  return ovik::test::RunTool(cmd, status);
}

inline std::string TempPath(const std::string& name) {
  return testing::TempDir() + "x509ext_" + std::to_string(getpid()) + "_" + name;
}

// The Extension elements of a DER certificate, each as its own encoding.
inline std::vector<ovik::ByteArray> ExtensionElements(const ovik::ByteArray& der) {
  using namespace ovik;
  std::vector<ByteArray> out;
  TElASN1ConstrainedTag tree;
  if (!tree.LoadFromBuffer(der) || tree.GetCount() != 1) return out;
  auto* cert = static_cast<TElASN1ConstrainedTag*>(tree.GetField(0));
  auto* tbs = static_cast<TElASN1ConstrainedTag*>(cert->GetField(0));
  auto* wrap = dynamic_cast<TElASN1ConstrainedTag*>(tbs->GetField(tbs->GetCount() - 1));
  if (!wrap || !wrap->CheckType(0xA3, true)) return out;
  auto* list = static_cast<TElASN1ConstrainedTag*>(wrap->GetField(0));
  for (int32_t i = 0; i < list->GetCount(); ++i) out.push_back(list->GetField(i)->SaveToBytes());
  return out;
}

}  // namespace x509_test
