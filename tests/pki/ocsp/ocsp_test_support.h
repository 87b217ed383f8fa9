/*
 * Reads fixture files into certificates and responses and builds DER elements for the OCSP tests.
 * The loaders go through ReadFile, which resolves names below OVIK_TEST_DATA_DIR. The builders
 * return complete encoded elements, so they nest: the result of one is an item for the next. They
 * do not check that tag and content fit together, which lets tests write malformed data.
 */
#pragma once
// Fixtures of the OCSP tests (made by tests/data/pki/ocsp/make_fixtures.sh)
// and a small DER builder for hand-made responses.
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "pki/ocsp/ocsp_response.h"
#include "pki/x509/certificate.h"
#include "rtl/bytes.h"

namespace ocsp_test {

using namespace ovik;

inline std::string DataPath(const std::string& name) { return std::string(OVIK_TEST_DATA_DIR) + "/pki/ocsp/" + name; }

// A file that cannot be opened gives an empty array, not an error.
inline ByteArray ReadFile(const std::string& name) {
  std::ifstream f(DataPath(name), std::ios::binary);
  return ByteArray(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::unique_ptr<TElX509Certificate> LoadCert(const std::string& name) {
  ByteArray pem = ReadFile(name);
  std::string text(pem.begin(), pem.end());
  // The Base64 text starts after the BEGIN line and stops at the END line. Without a BEGIN line,
  // begin is npos and substr throws std::out_of_range.
  size_t begin = text.find('\n', text.find("-----BEGIN CERTIFICATE-----"));
  size_t end = text.find("-----END", begin);
  auto cert = std::make_unique<TElX509Certificate>();
  cert->LoadFromBuffer(Base64DecodeTolerant(text.substr(begin, end - begin)));
  return cert;
}

inline std::unique_ptr<TElOCSPResponse> LoadResponse(const std::string& name) {
  auto r = std::make_unique<TElOCSPResponse>();
  r->Load(ReadFile(name));
  return r;
}

inline ByteArray Tlv(uint8_t Tag, const ByteArray& Content) { return WritePrimitive(Tag, Content); }
inline ByteArray Seq(const ByteArrayList& Items) { return WriteArraySequence(Items); }
inline ByteArray Wrap(uint8_t Tag, const ByteArrayList& Items) { return WriteConstructedFromArray(Tag, Items); }
inline ByteArray Time(const char* Text) {
  std::string t(Text);
  return Tlv(0x18, ByteArray(t.begin(), t.end()));
}
inline ByteArray Oid(const char* Text) { return WriteOID(StrToOID(Text)); }

}  // namespace ocsp_test
