#pragma once
// The server certificates and keys of tests/data/net/tls/server
// (make_certs.sh, make_dh_certs.sh): STEM.pem and STEM.key.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "asn1/oid_tables.h"
#include "pki/x509/certificate.h"
#include "rtl/text.h"

namespace ovik::test {

inline ByteArray ReadTlsServerFixture(const std::string& name) {
  std::ifstream f(std::string(OVIK_TEST_DATA_DIR) + "/net/tls/server/" + name, std::ios::binary);
  return ByteArray(std::istreambuf_iterator<char>(f), {});
}

// The certificate of STEM.pem with the private key of STEM.key.
inline std::shared_ptr<TElX509Certificate> LoadServerCert(const std::string& stem) {
  const ByteArray pem = ReadTlsServerFixture(stem + ".pem");
  const std::string text(pem.begin(), pem.end());
  const std::string begin = "-----BEGIN CERTIFICATE-----";
  const size_t from = text.find(begin) + begin.size();
  auto cert = std::make_shared<TElX509Certificate>();
  cert->LoadFromBuffer(Base64DecodeTolerant(text.substr(from, text.find("-----END") - from)));
  const ByteArray key = ReadTlsServerFixture(stem + ".key");
  if (cert->GetPublicKeyAlgorithm() == SB_CERT_ALGORITHM_DH_PUBLIC) {
    // A Diffie-Hellman key comes as PKCS#8 only.
    const std::string pem(key.begin(), key.end());
    const std::string from = "-----BEGIN PRIVATE KEY-----";
    const size_t at = pem.find(from) + from.size();
    const ByteArray der = Base64DecodeTolerant(pem.substr(at, pem.find("-----END") - at));
    EXPECT_EQ(cert->LoadKeyFromBufferPKCS8(der.data(), int32_t(der.size()), ""), 0);
    return cert;
  }
  EXPECT_EQ(cert->LoadKeyFromBufferPEM(key.data(), int32_t(key.size()), ""), 0);
  return cert;
}

}  // namespace ovik::test
