#pragma once
// Helpers of the CAdES attribute tests: the fixtures made by
// tests/data/pki/cades/make_fixtures.sh and the values it recorded.
#include <fstream>
#include <map>
#include <string>

#include "cms_test_util.h"
#include "pki/cms/pkcs7/pkcs7_message.h"
#include "pki/cms/pkcs7/pkcs7_signed_data.h"
#include "pki/cms/pkcs7/pkcs7_signer.h"
#include "pki/x509/certificate.h"

namespace cades_test {

using ovik::ByteArray;
using ovik::ByteSpan;

inline std::string Path(const std::string& Name) { return std::string(OVIK_TEST_DATA_DIR) + "/pki/cades/" + Name; }
inline ByteArray Fixture(const std::string& Name) { return cms_test::ReadFile(Path(Name)); }

// expected.txt: name=value lines.
inline std::map<std::string, std::string> Expected() {
  std::map<std::string, std::string> out;
  std::ifstream f(Path("expected.txt"));
  std::string line;
  while (std::getline(f, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// SHA-256 of a fixture by `openssl dgst`, lower-case hex.
inline std::string OpenSSLSha256(const std::string& Name) {
  std::string out = cms_test::RunTool("openssl dgst -sha256 -r '" + Path(Name) + "'");
  return out.substr(0, out.find(' '));
}
inline std::unique_ptr<ovik::TElX509Certificate> Certificate(const std::string& Name) {
  auto c = std::make_unique<ovik::TElX509Certificate>();
  c->LoadFromBuffer(Fixture(Name));
  return c;
}

// The first value of attribute OID of the first signer of a SignedData fixture.
inline ByteArray AttributeValue(const std::string& Message, ByteSpan OID, bool Signed) {
  ovik::TElPKCS7Message msg;
  if (msg.LoadFromBuffer(Fixture(Message)) != 0 || !msg.GetSignedData()) return {};
  ovik::TElPKCS7Signer* s = msg.GetSignedData()->GetSigner(0);
  ovik::TElPKCS7Attributes* a = Signed ? s->GetAuthenticatedAttributes() : s->GetUnauthenticatedAttributes();
  int32_t i = a->IndexOf(OID);
  return i < 0 || a->GetValues(i)->empty() ? ByteArray() : a->GetValues(i)->front();
}

}  // namespace cades_test
