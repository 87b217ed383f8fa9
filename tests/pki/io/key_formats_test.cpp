// Private-key files of every form detected and loaded into a certificate.
#include <gtest/gtest.h>

#include "asn1/der_writers.h"
#include "crypto/keyfile/keyfile_errors.h"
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
