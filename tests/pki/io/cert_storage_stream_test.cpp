// The storage's component-stream property: what it writes under the fixed
// password and under a caller's, and the older streams it still reads.
#include "pki/io/cert_storage_stream.h"

#include "io_test_support.h"
#include "pki/io/cert_storage_io.h"
#include "rtl/streams.h"

namespace {

using namespace ovik;
using io_test::CertFiles;
using io_test::Names;
using Strings = std::vector<std::string>;

const std::string kFixed(DefaultCertStoragePropertyPassword);

class StorageProperty : public CertFiles {
protected:
  void SetUp() override {
    std::string pem = Text("leaf.pem") + Text("leaf.key") + Text("ca.pem");
    ASSERT_EQ(LoadFromBufferPEM(storage, pem.data(), int32_t(pem.size()), ""), 0);
    ASSERT_EQ(Names(storage), (Strings{"Leaf+", "Root"}));
  }

  // The PFX behind the 4-byte length, as openssl's -info sees it.
  static std::string OpenSSLInfo(TElMemoryStream& stream, const std::string& password) {
    stream.SetPosition(4);
    io_test::WriteFile(dir / "property.pfx", stream.ReadBytes(-1));
    return ovik::test::RunTool("cd " + dir.string() + " && openssl pkcs12 -info -nodes -in property.pfx -passin pass:" +
                               password + " 2>&1");
  }

  TElMemoryCertStorage storage;
};

// Left at the fixed password, the property holds certificates only.
TEST_F(StorageProperty, NoKeyBagWithoutACallerPassword) {
  TElCertStorageProperty property;
  EXPECT_EQ(property.GetPassword(), kFixed);
  TElMemoryStream stream;
  ASSERT_EQ(property.WriteBinaryCertificates(storage, stream), 0);
  std::string info = OpenSSLInfo(stream, kFixed);
  EXPECT_NE(info.find("subject=CN = Leaf"), std::string::npos) << info;
  EXPECT_EQ(info.find("Keybag"), std::string::npos) << info;
  EXPECT_EQ(info.find("PRIVATE KEY"), std::string::npos) << info;

  stream.SetPosition(0);
  TElMemoryCertStorage back;
  ASSERT_EQ(property.ReadBinaryCertificates(back, stream), 0);
  EXPECT_EQ(Names(back), (Strings{"Leaf", "Root"}));
}

TEST_F(StorageProperty, CallerPasswordCarriesTheKeys) {
  TElCertStorageProperty property;
  property.SetPassword("caller secret");
  TElMemoryStream stream;
  ASSERT_EQ(property.WriteBinaryCertificates(storage, stream), 0);
  EXPECT_NE(OpenSSLInfo(stream, "'caller secret'").find("Shrouded Keybag"), std::string::npos);
  stream.SetPosition(0);
  TElMemoryCertStorage back;
  ASSERT_EQ(property.ReadBinaryCertificates(back, stream), 0);
  EXPECT_EQ(Names(back), (Strings{"Leaf+", "Root"}));
}

// Streams of before, with keys under the fixed password: read with the
// default setting and with a caller's password alike.
TEST_F(StorageProperty, OlderStreamsStillRead) {
  Run("openssl pkcs12 -export -legacy -in leaf.pem -inkey leaf.key -passout pass:" + kFixed + " -out old.pfx");
  ByteArray pfx = File("old.pfx");
  const uint32_t n = uint32_t(pfx.size());
  ByteArray binary = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
  binary.insert(binary.end(), pfx.begin(), pfx.end());
  ByteArray legacy = {4, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
  legacy.insert(legacy.end(), pfx.begin(), pfx.end());
  for (const char* password : {"", "caller secret"}) {
    SCOPED_TRACE(password);
    TElCertStorageProperty property;
    if (*password) property.SetPassword(password);
    TElMemoryStream a(binary), b(legacy);
    TElMemoryCertStorage fromBinary, fromLegacy;
    EXPECT_EQ(property.ReadBinaryCertificates(fromBinary, a), 0);
    EXPECT_EQ(property.ReadCertificates(fromLegacy, b), 0);
    EXPECT_EQ(Names(fromBinary), (Strings{"Leaf+"}));
    EXPECT_EQ(Names(fromLegacy), (Strings{"Leaf+"}));
  }
}

TEST_F(StorageProperty, EmptyLengthClearsAndAShortStreamRaises) {
  TElCertStorageProperty property;
  TElMemoryCertStorage empty;
  TElMemoryStream written;
  ASSERT_EQ(property.WriteBinaryCertificates(empty, written), 0);
  EXPECT_EQ(written.GetSize(), 4);
  written.SetPosition(0);
  TElMemoryCertStorage target;
  ASSERT_EQ(LoadFromBufferPEM(target, Text("ca.pem").data(), int32_t(Text("ca.pem").size()), ""), 0);
  ASSERT_EQ(property.ReadBinaryCertificates(target, written), 0);
  EXPECT_EQ(target.GetCount(), 0);
  TElMemoryStream legacyZero(ByteArray{2, 0});
  ASSERT_EQ(LoadFromBufferPEM(target, Text("ca.pem").data(), int32_t(Text("ca.pem").size()), ""), 0);
  ASSERT_EQ(property.ReadCertificates(target, legacyZero), 0);
  EXPECT_EQ(target.GetCount(), 0);

  TElMemoryStream full;
  ASSERT_EQ(property.WriteBinaryCertificates(storage, full), 0);
  full.SetPosition(0);
  ByteArray cut = full.ReadBytes(full.GetSize() - 1);
  TElMemoryStream shortStream(cut);
  EXPECT_THROW(property.ReadBinaryCertificates(target, shortStream), EReadError);
  TElMemoryStream badType(ByteArray{7, 0, 0});
  EXPECT_THROW(property.ReadCertificates(target, badType), EReadError);
  EXPECT_EQ(target.GetCount(), 0);
}

}  // namespace
