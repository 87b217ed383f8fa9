// Certificate file detection and the detecting loaders, on openssl-made
// files of each form and on damaged and foreign input.
#include "pki/io/cert_formats.h"

#include "crypto/keyfile/keyfile_errors.h"
#include "io_test_support.h"
#include "rtl/streams.h"

namespace {

using namespace ovik;
using io_test::CertFiles;
using io_test::CommonName;

ByteArray Bytes(const std::string& s) { return ByteArray(s.begin(), s.end()); }

ByteArray Utf16(const std::string& s) {
  ByteArray out;
  for (char c : s) out.insert(out.end(), {uint8_t(c), 0});
  return out;
}

TEST_F(CertFiles, DetectionNamesEachFormAndRefusesTheRest) {
  const std::string pem = Text("leaf.pem");
  std::string x509 = pem;
  for (std::string_view m : {"BEGIN ", "END "}) x509.replace(x509.find(m), m.size(), std::string(m) + "X509 ");
  ByteArray der = File("leaf.der");
  ByteArray trailing = der;
  trailing.push_back(0);
  std::string csr = Text("leaf.csr");
  struct Case {
    const char* name;
    ByteArray data;
    TSBCertFileFormat format;
  } cases[] = {
      {"DER", der, cfDER},
      {"Base64 DER", Bytes(Base64Encode(der)), cfDER},
      {"UTF-16 Base64 DER", Utf16(Base64Encode(der)), cfDER},
      {"PEM", Bytes(pem), cfPEM},
      {"PEM X509 CERTIFICATE", Bytes(x509), cfPEM},
      {"PEM with key", Bytes(pem + Text("leaf.key")), cfPEM},
      {"PFX", File("chain.pfx"), cfPFX},
      {"PKCS#7 DER", File("chain.p7b"), cfSPC},
      {"PKCS#7 PEM", File("chain.p7b.pem"), cfSPC},
      {"PKCS#7 Base64", Bytes(Base64Encode(File("chain.p7b"))), cfSPC},
      {"empty", {}, cfUnknown},
      {"garbage", Bytes("not a certificate at all"), cfUnknown},
      {"zeros", ByteArray(300, 0), cfUnknown},
      {"DER with a trailing byte", trailing, cfUnknown},
      {"PFX with a trailing byte", [&] { ByteArray b = File("chain.pfx"); b.push_back(0); return b; }(), cfUnknown},
      {"PKCS#7 with a trailing byte", [&] { ByteArray b = File("chain.p7b"); b.push_back(0); return b; }(), cfUnknown},
      {"certificate request", Bytes(csr), cfUnknown},
      {"private key alone", File("leaf.key"), cfUnknown},
      {"begin marker only", Bytes("-----BEGIN CERTIFICATE-----\nMIIB\n"), cfUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DetectCertificateFormat(c.data), c.format);
  }
}

// Every prefix and many one-byte changes of each form: detection answers
// without raising, and a truncated file is never taken for its format.
TEST_F(CertFiles, DetectionSurvivesDamagedInput) {
  for (const char* name : {"leaf.der", "chain.pfx", "chain.p7b", "leaf.pem"}) {
    SCOPED_TRACE(name);
    ByteArray data = File(name);
    const bool text = std::string(name).ends_with(".pem");
    for (size_t n = 0; n < data.size(); n += (n < 80 ? 1 : 13)) {
      ByteArray cut(data.begin(), data.begin() + n);
      TSBCertFileFormat f = cfUnknown;
      EXPECT_NO_THROW(f = DetectCertificateFormat(cut)) << n;
      if (!text) {
        EXPECT_EQ(f, cfUnknown) << n;
      }
    }
    for (size_t i = 0; i < data.size(); i += 11) {
      ByteArray flipped = data;
      flipped[i] ^= 0x5A;
      EXPECT_NO_THROW(DetectCertificateFormat(flipped)) << i;
    }
  }
}

TEST_F(CertFiles, AutoLoadPicksTheEndCertificateWithItsKey) {
  struct Case {
    const char* file;
    const char* password;
    const char* name;
    bool key;
  } cases[] = {
      {"leaf.der", "", "Leaf", false},
      {"leaf.pem", "", "Leaf", false},
      {"chain.pfx", "secret", "Leaf", true},
      {"chain.p7b", "", "Leaf", false},
      {"chain.p7b.pem", "", "Leaf", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TElX509Certificate cert;
    ASSERT_EQ(LoadFromFileAuto(cert, (CertFiles::dir / c.file).string(), c.password), 0);
    EXPECT_EQ(CommonName(cert), c.name);
    EXPECT_EQ(cert.GetPrivateKeyExists(), c.key);
  }
  TElX509Certificate cert;
  ByteArray garbage = Bytes("garbage");
  EXPECT_EQ(LoadFromBufferAuto(cert, garbage.data(), int32_t(garbage.size()), ""), SB_X509_ERROR_UNRECOGNIZED_FORMAT);
  ByteArray pfx = File("chain.pfx");
  EXPECT_NE(LoadFromBufferAuto(cert, pfx.data(), int32_t(pfx.size()), "wrong"), 0);
}

TEST_F(CertFiles, StreamDetectionKeepsThePositionAndLoadsFromIt) {
  ByteArray data = Bytes("prefix");
  ByteArray der = File("leaf.der");
  data.insert(data.end(), der.begin(), der.end());
  TElMemoryStream stream(data);
  stream.SetPosition(6);
  EXPECT_EQ(DetectCertificateFormatFromStream(stream), cfDER);
  EXPECT_EQ(stream.GetPosition(), 6);
  TElX509Certificate cert;
  EXPECT_EQ(LoadFromStreamAuto(cert, stream, "", 0), 0);
  EXPECT_EQ(CommonName(cert), "Leaf");
  EXPECT_EQ(DetectCertificateFormatFromFile((CertFiles::dir / "missing.pem").string()), cfUnknown);
}

// A key block beside the certificate is loaded only when it is the
// certificate's own key.
TEST_F(CertFiles, PemKeyBesideTheCertificateMustMatchIt) {
  const std::string pem = Text("leaf.pem");
  struct Case {
    const char* name;
    std::string text;
    bool report;
    int32_t result;
    bool key;
  } cases[] = {
      {"own key", pem + Text("leaf.key"), false, 0, true},
      {"EC certificate and key", Text("ec.pem") + Text("ec.key"), false, 0, true},
      {"another certificate's key", pem + Text("mid.key"), false, 0, false},
      {"another certificate's key, reported", pem + Text("mid.key"), true, SB_X509_ERROR_INVALID_PRIVATE_KEY, false},
      {"broken key block", pem + "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TElX509Certificate cert;
    EXPECT_EQ(LoadFromBufferPEM(cert, c.text.data(), int32_t(c.text.size()), "", c.report), c.result);
    EXPECT_EQ(cert.GetPrivateKeyExists(), c.key);
  }
}

}  // namespace
