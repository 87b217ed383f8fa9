#pragma once
// Helpers of the CMS tests: fixtures, a small DER builder and the tool runner.
#include <cstdio>
#include <fstream>
#include <functional>
#include <cctype>
#include <initializer_list>
#include <istream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "asn1/der_writers.h"
#include "pki/cms/cades/cms_errors.h"
#include "pki/cms/pkcs7/pkcs7_message.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/x509/certificate.h"
#include "../../support/run_tool.h"
#include "rtl/bytes.h"
#include "rtl/streams.h"

namespace cms_test {

using ovik::ByteArray;
using ovik::ByteSpan;
using ovik::test::Chomp;
using ovik::test::RunTool;

inline std::string FixturePath(const std::string& Name) {
  return std::string(OVIK_TEST_DATA_DIR) + "/pki/cms/" + Name;
}

inline ByteArray ReadFile(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  return ByteArray(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline ByteArray Fixture(const std::string& Name) { return ReadFile(FixturePath(Name)); }

inline void WriteFile(const std::string& Path, ByteSpan Data) {
  std::ofstream f(Path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(Data.data()), std::streamsize(Data.size()));
}

// A DER element from its identifier and its parts, joined.
inline ByteArray E(uint8_t Tag, std::initializer_list<ByteArray> Parts) {
  ByteArray body;
  for (const ByteArray& p : Parts) body.insert(body.end(), p.begin(), p.end());
  return ovik::WritePrimitive(Tag, body);
}
inline ByteArray H(const std::string& Hex) { return ovik::HexToBinary(Hex); }
inline ByteArray Cat(std::initializer_list<ByteArray> Parts) {
  ByteArray r;
  for (const ByteArray& p : Parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}
inline ByteArray Int(uint8_t V) { return ByteArray{0x02, 0x01, V}; }
inline ByteArray OID(const std::string& Hex) { return E(0x06, {H(Hex)}); }

inline const std::string kData = "2A864886F70D010701";
inline const std::string kSignedData = "2A864886F70D010702";
inline const std::string kSha256 = "608648016503040201";
inline const std::string kSha1 = "2B0E03021A";
inline const std::string kRsa = "2A864886F70D010101";

// ContentInfo { OID, [0] { Content } }.
inline ByteArray ContentInfo(const std::string& TypeHex, const ByteArray& Content) {
  return E(0x30, {OID(TypeHex), E(0xA0, {Content})});
}

// The code of the EElCMSError F raises; 0 when it raises none.
inline int32_t ErrorOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const ovik::EElCMSError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// A temporary file name unique to this process.
inline std::string TempPath(const std::string& Name) {
  return "/tmp/ovik_cms_" + std::to_string(::getpid()) + "_" + Name;
}

// Data written to a temporary file unique to this process; its path.
inline std::string TempFile(const std::string& Name, ByteSpan Data) {
  const std::string path = TempPath(Name);
  WriteFile(path, Data);
  return path;
}

inline std::string Quoted(const std::string& Path) { return "'" + Path + "'"; }

// The certificate of a PEM fixture, with the private key of the PEM key
// fixture Key when one is named.
inline std::unique_ptr<ovik::TElX509Certificate> CertFixture(const std::string& Cert, const std::string& Key = "") {
  const ByteArray pem = Fixture(Cert);
  const std::string text(pem.begin(), pem.end());
  const size_t from = text.find("-----BEGIN CERTIFICATE-----") + 27, to = text.find("-----END CERTIFICATE-----");
  auto cert = std::make_unique<ovik::TElX509Certificate>();
  cert->LoadFromBuffer(ovik::Base64DecodeTolerant(text.substr(from, to - from)));
  if (!Key.empty()) {
    const ByteArray k = Fixture(Key);
    EXPECT_EQ(cert->LoadKeyFromBufferPEM(k.data(), int32_t(k.size()), ""), 0) << Key;
  }
  return cert;
}

// A remote signing service played by openssl: Digest signed with a key
// fixture as a SHA-256 digest, Options added to `openssl pkeyutl -sign`.
inline ByteArray PKeySign(const ByteArray& Digest, const std::string& Key, const std::string& Options = "") {
  const std::string in = TempFile("pkeyutl_digest.bin", Digest), out = TempPath("pkeyutl_value.bin");
  int status = 0;
  RunTool("openssl pkeyutl -sign -inkey " + Quoted(FixturePath(Key)) + " -pkeyopt digest:sha256 " + Options +
              " -in " + Quoted(in) + " -out " + Quoted(out) + " 2>&1",
          &status);
  EXPECT_EQ(status, 0);
  return ReadFile(out);
}

struct LoadCase {
  const char* name;
  ByteArray der;
  int32_t code;
};

// Loads each case and checks its result; with RoundTrip a case that loads
// is saved back unchanged.
inline void ExpectLoadCodes(std::initializer_list<LoadCase> Cases, bool RoundTrip) {
  for (const LoadCase& c : Cases) {
    SCOPED_TRACE(c.name);
    ovik::TElPKCS7Message msg;
    EXPECT_EQ(msg.LoadFromBuffer(c.der), c.code);
    if (RoundTrip && c.code == 0) {
      EXPECT_EQ(msg.SaveToBytes(), c.der);
    }
  }
}

// The octets of the hex dump rows ("0000 - 3a 2b ...") openssl prints, read
// from Lines up to the first line that is no such row; upper case.
inline std::string HexDumpRows(std::istream& Lines) {
  std::regex row(R"(^\s*[0-9a-f]{4} - ((?:[0-9a-f]{2}[ -]){1,16}))");
  std::string line, hex;
  while (std::getline(Lines, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) break;
    for (char c : m[1].str())
      if (std::isxdigit(static_cast<unsigned char>(c))) hex += char(std::toupper(c));
  }
  return hex;
}

// A signed message opened from Data, which Source holds while it is open.
inline std::unique_ptr<ovik::TElSignedCMSMessage> Open(const ByteArray& Data, ovik::TElMemoryStream& Source) {
  Source.Bytes() = Data;
  auto m = std::make_unique<ovik::TElSignedCMSMessage>();
  m->Open(&Source);
  return m;
}

inline ByteArray Saved(ovik::TElSignedCMSMessage& Message) {
  ovik::TElMemoryStream out;
  Message.Save(&out);
  return out.Bytes();
}

}  // namespace cms_test
