// Private-key files of every form detected and loaded into a certificate.
#include <gtest/gtest.h>

#include "asn1/der_writers.h"
#include "crypto/keyfile/keyfile_errors.h"
#include "crypto/rsa/rsa_keys.h"
#include "io_test_support.h"
#include "pki/io/key_formats.h"
#include "rtl/streams.h"

namespace {

using namespace ovik;
using io_test::CertFiles;

class KeyFiles : public CertFiles {
protected:
  static void SetUpTestSuite() {
    CertFiles::SetUpTestSuite();
    Run("openssl pkcs8 -topk8 -in leaf.key -passout pass:pw -outform DER -out leaf.p8e");
    Run("openssl pkcs8 -topk8 -nocrypt -in leaf.key -outform DER -out leaf.p8");
    Run("openssl rsa -in leaf.key -traditional -outform DER -out leaf.rsa.der");
    Run("openssl rsa -in leaf.key -outform PVK -pvk-none -provider legacy -provider default -out leaf.pvk");
    const ByteArray p8 = File("leaf.p8");
    io_test::WriteFile(dir / "leaf.net", WriteArraySequence({WriteOctetString(BytesOf("private-key")), p8}));
  }
};

TEST_F(KeyFiles, EachFormIsDetectedAndLoaded) {
  const struct {
    const char* File;
    const char* Password;
    TSBX509KeyFileFormat Format;
  } cases[] = {
      {"leaf.key", "", kffPEM},          {"leaf.proc.key", "pw", kffPEM}, {"chain.pfx", "secret", kffPFX},
      {"leaf.pvk", "", kffPVK},          {"leaf.p8e", "pw", kffPKCS8},    {"leaf.p8", "", kffPKCS8},
      {"leaf.net", "", kffNET},          {"leaf.rsa.der", "", kffDER},
  };
  const ByteArray reference = File("leaf.rsa.der");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    const ByteArray data = File(c.File);
    EXPECT_EQ(DetectKeyFileFormat(data.data(), int32_t(data.size()), c.Password), c.Format);
    TElX509Certificate cert;
    cert.LoadFromBuffer(File("leaf.der"));
    ASSERT_EQ(LoadKeyFromBufferAuto(cert, data.data(), int32_t(data.size()), c.Password), 0);
    ASSERT_TRUE(cert.GetPrivateKeyExists());
    EXPECT_EQ(io_test::CommonName(cert), "Leaf");
    EXPECT_TRUE(cert.KeyCorresponds(reference.data(), int32_t(reference.size())));
  }
  // A wrong password still tells the form.
  const ByteArray p8e = File("leaf.p8e"), pfx = File("chain.pfx");
  EXPECT_EQ(DetectKeyFileFormat(p8e.data(), int32_t(p8e.size()), "wrong"), kffPKCS8);
  EXPECT_EQ(DetectKeyFileFormat(pfx.data(), int32_t(pfx.size()), "wrong"), kffPFX);
  TElX509Certificate cert;
  cert.LoadFromBuffer(File("leaf.der"));
  EXPECT_EQ(LoadKeyFromBufferAuto(cert, p8e.data(), int32_t(p8e.size()), "wrong"), SB_PKCS8_ERROR_INVALID_PASSWORD);
  // Some wrong passwords pass the padding check (about one in 256): they
  // are still wrong passwords, never a malformed key.
  for (int i = 0; i < 1200; ++i) {
    const std::string wrong = "wrong" + std::to_string(i);
    ASSERT_EQ(LoadKeyFromBufferAuto(cert, p8e.data(), int32_t(p8e.size()), wrong), SB_PKCS8_ERROR_INVALID_PASSWORD)
        << wrong;
  }
  EXPECT_EQ(DetectKeyFileFormat(nullptr, 0, ""), kffUnknown);
}

// A key whose first prime is 6,000 bytes wide (wider than the modulus and
// than any array of the private operations), in each file form the
// certificate loads, down to a PFX made by openssl: the key is refused and
// not kept; the PFX's certificate still loads (a bad part fails alone).
TEST_F(KeyFiles, KeyWithAnOverWidePrimeIsRefusedInEveryForm) {
  TRSAKeyComponents k;
  ASSERT_TRUE(RSADecodePrivateKeyComponents(File("leaf.rsa.der"), k));
  k.P.assign(6000, 0x9B);
  int32_t size = 0;
  auto encode = [&](void* out) {
    return RSAEncodePrivateKey(k.N.data(), int32_t(k.N.size()), k.E.data(), int32_t(k.E.size()), k.D.data(),
                               int32_t(k.D.size()), k.P.data(), int32_t(k.P.size()), k.Q.data(), int32_t(k.Q.size()),
                               k.DP.data(), int32_t(k.DP.size()), k.DQ.data(), int32_t(k.DQ.size()), k.QInv.data(),
                               int32_t(k.QInv.size()), out, size);
  };
  encode(nullptr);
  ByteArray wide(size_t(std::max(size, 0)));
  ASSERT_TRUE(encode(wide.data()));
  io_test::WriteFile(dir / "wide.rsa.der", wide);
  Run("openssl pkey -inform DER -in wide.rsa.der -out wide.p8.pem");
  Run("openssl pkey -inform DER -in wide.rsa.der -outform DER -out wide.p8");
  Run("openssl pkcs12 -export -in leaf.pem -inkey wide.p8.pem -passout pass:secret -out wide.pfx");
  for (const std::string name : {"wide.rsa.der", "wide.p8", "wide.p8.pem", "wide.pfx"}) {
    SCOPED_TRACE(name);
    const ByteArray data = File(name);
    ASSERT_FALSE(data.empty()) << "openssl made no file";
    TElX509Certificate cert;
    cert.LoadFromBuffer(File("leaf.der"));
    int32_t r = 0;
    try {
      r = LoadKeyFromBufferAuto(cert, data.data(), int32_t(data.size()), "secret");
    } catch (const std::exception& e) {
      r = -1;
      EXPECT_STREQ(e.what(), "Invalid secret key");
    }
    if (name == "wide.pfx") {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(io_test::CommonName(cert), "Leaf");
    } else {
      EXPECT_NE(r, 0);
    }
    EXPECT_FALSE(cert.GetPrivateKeyExists());
  }
}

TEST_F(KeyFiles, StreamAndFileLoaders) {
  TElX509Certificate fromFile;
  fromFile.LoadFromBuffer(File("leaf.der"));
  ASSERT_EQ(LoadKeyFromFileAuto(fromFile, (dir / "leaf.p8e").string(), "pw"), 0);
  EXPECT_TRUE(fromFile.GetPrivateKeyExists());
  // The stream is read from its position, Count octets of it.
  const ByteArray key = File("leaf.net");
  TElMemoryStream stream;
  stream.Write("junk", 4);
  stream.Write(key.data(), int64_t(key.size()));
  stream.Write("tail", 4);
  stream.SetPosition(4);
  TElX509Certificate fromStream;
  fromStream.LoadFromBuffer(File("leaf.der"));
  ASSERT_EQ(LoadKeyFromStreamAuto(fromStream, stream, "", int32_t(key.size())), 0);
  EXPECT_TRUE(fromStream.GetPrivateKeyExists());
}

}  // namespace
