#pragma once
// Fixtures of tests/data/pki/tsl (made by make_fixtures.py there).
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "online/tsl/tsl_document.h"
#include "pki/x509/certificate.h"
#include "xml/core/xml_helpers.h"

namespace ovik::tsltest {

inline const char* const kBase = "http://127.0.0.1:18975/";

inline std::string DataPath(const std::string& name) {
  return std::string(OVIK_SOURCE_DIR) + "/tests/data/pki/tsl/" + name;
}

inline ByteArray ReadData(const std::string& name) {
  std::ifstream f(DataPath(name), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string s = ss.str();
  return ByteArray(s.begin(), s.end());
}

inline std::string ReadText(const std::string& name) {
  ByteArray b = ReadData(name);
  return std::string(b.begin(), b.end());
}

// The certificate of a PEM fixture, with the private key beside it when asked.
inline void LoadCertificate(TElX509Certificate& cert, const std::string& name, bool withKey = false) {
  std::string pem = ReadText(name + ".pem");
  size_t b = pem.find('\n'), e = pem.find("-----END");
  cert.LoadFromBuffer(Base64TextToBytes(pem.substr(b, e - b)));
  if (withKey) {
    ByteArray key = ReadData(name + ".key");
    ASSERT_EQ(cert.LoadKeyFromBufferPEM(key.data(), int32_t(key.size()), ""), 0);
  }
}

// The unsigned fixture list; the list borrows the document.
struct UnsignedList {
  UnsignedList() {
    doc.LoadFromBytes(ReadData("cz_unsigned.xml"));
    list.LoadFromXML(&doc);
  }
  TElXMLDOMDocument doc;
  TElTrustServiceStatusList list;
};

}  // namespace ovik::tsltest
