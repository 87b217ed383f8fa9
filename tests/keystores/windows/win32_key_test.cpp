// The Windows provider's key: import, export, generation, containers,
// clones and properties, checked against openssl as the oracle.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>

#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "crypto/pubkey/ec_domain.h"
#include "keystores/windows/sysapi/crypt_keys.h"
#include "keystores/windows/sysapi/csp.h"
#include "keystores/windows/win32_crypto_provider.h"
#include "keystores/windows/sysapi/private_files.h"
#include "rtl/streams.h"
#include "rtl/text.h"
#include "win_test_support.h"

namespace ovik {
namespace {

using KeyPtr = std::unique_ptr<TElWin32CryptoKey>;

using wintest::Bytes;
using wintest::Str;
std::string FixturePath(const std::string& name) {
  return std::string(OVIK_TEST_DATA_DIR) + "/keystores/windows/" + name;
}

class Win32KeyTest : public ::testing::Test {
protected:
  void SetUp() override {
    Root = wintest::FreshRoots();
    Provider = TElCustomCryptoProvider::Create<TElWin32CryptoProvider>();
  }
  KeyPtr NewKey(int32_t Algorithm) {
    return KeyPtr(static_cast<TElWin32CryptoKey*>(Provider->CreateKey(Algorithm, 0, nullptr)));
  }
  KeyPtr Import(const std::string& Fixture, int32_t Algorithm) {
    KeyPtr k = NewKey(Algorithm);
    const ByteArray der = wintest::Fixture(Fixture);
    k->ImportSecret(der.data(), int32_t(der.size()));
    return k;
  }
  // The folder the stand-in keeps a user container of the RSA CSPs in.
  std::string RSAContainerFolder(const std::string& Name) {
    return sysapi::ContainerFolderOf(Root + "/user/.keys/rsa", Name);
  }
  static ByteArray ExportSecret(TElCustomCryptoKey& k) {
    int32_t size = 0;
    k.ExportSecret(nullptr, size);
    ByteArray out(static_cast<size_t>(size));
    if (size > 0) k.ExportSecret(out.data(), size);
    out.resize(static_cast<size_t>(size));
    return out;
  }
  static ByteArray ExportPublic(TElCustomCryptoKey& k) {
    int32_t size = 0;
    k.ExportPublic(nullptr, size);
    ByteArray out(static_cast<size_t>(size));
    if (size > 0) k.ExportPublic(out.data(), size);
    return out;
  }
  std::string Root;
  std::unique_ptr<TElWin32CryptoProvider> Provider;
};


TEST_F(Win32KeyTest, RSAImportRoundTripAndProviderChoice) {
  struct {
    const char* File;
    int32_t Bits;
    const char* Provider;
  } const cases[] = {{"rsa1024.der", 1024, "Microsoft Base Cryptographic Provider v1.0"},
                     {"rsa2048.der", 2048, "Microsoft Enhanced Cryptographic Provider v1.0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    KeyPtr k = Import(c.File, 0x7401);
    EXPECT_EQ(ExportSecret(*k), wintest::Fixture(c.File));
    const std::string pub =
        wintest::Shell("openssl rsa -inform DER -in " + FixturePath(c.File) + " -RSAPublicKey_out -outform DER 2>/dev/null");
    EXPECT_EQ(Str(ExportPublic(*k)), pub);
    const std::string modulus =
        wintest::Shell("openssl rsa -inform DER -in " + FixturePath(c.File) + " -noout -modulus 2>/dev/null");
    EXPECT_EQ("Modulus=" + BinaryToHex(k->GetKeyProp(SB_KEYPROP_RSA_M())) + "\n", modulus);
    EXPECT_EQ(k->GetKeyProp(SB_KEYPROP_RSA_E()), (ByteArray{1, 0, 1}));
    EXPECT_EQ(Str(k->GetKeyProp(SB_KEYPROP_WIN32_PROVNAME())), c.Provider);
    EXPECT_EQ(k->GetBits(), c.Bits);
    EXPECT_TRUE(k->GetIsSecret());
    const std::string container = Str(k->GetKeyProp(SB_KEYPROP_WIN32_CONTAINERNAME()));
    ASSERT_EQ(container.size(), 35u);
    EXPECT_EQ(container.substr(0, 3), "ZOD");
    EXPECT_EQ(container.find_first_not_of("0123456789ABCDEF", 3), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(RSAContainerFolder(container)));
    // The private exponent comes from the key as stored.
    EXPECT_FALSE(k->GetKeyProp(SB_KEYPROP_RSA_D()).empty());
    k->Reset();
    EXPECT_FALSE(std::filesystem::exists(RSAContainerFolder(container)));
    EXPECT_EQ(k->GetAlgorithm(), 0x7FFF);
    EXPECT_EQ(GetIntegerPropFromBuffer(k->GetKeyProp(SB_KEYPROP_SALT_SIZE())), 20);
  }
}

TEST_F(Win32KeyTest, ExportBufferProtocol) {
  KeyPtr k = Import("rsa1024.der", 0x7401);
  int32_t size = 0;
  k->ExportSecret(nullptr, size);
  EXPECT_EQ(size, int32_t(wintest::Fixture("rsa1024.der").size()));
  ByteArray buf(static_cast<size_t>(size));
  int32_t shortSize = size - 1;
  EXPECT_EQ(wintest::ErrorCodeOf([&] { k->ExportSecret(buf.data(), shortSize); }), 88080);
}

TEST_F(Win32KeyTest, PublicImportTakesTheInnerKeyAndNoContainer) {
  const std::string file = FixturePath("rsa1024.der");
  const std::string bare = wintest::Shell("openssl rsa -inform DER -in " + file + " -RSAPublicKey_out -outform DER 2>/dev/null");
  const std::string spki = wintest::Shell("openssl rsa -inform DER -in " + file + " -pubout -outform DER 2>/dev/null");
  for (const std::string& given : {bare, spki}) {
    KeyPtr k = NewKey(0x7401);
    k->ImportPublic(given.data(), int32_t(given.size()));
    EXPECT_EQ(Str(ExportPublic(*k)), bare);
    EXPECT_EQ(k->GetBits(), 1024);
    EXPECT_NE(k->GetKeyHandle(), 0u);
    EXPECT_TRUE(k->GetCreatedContainerName().empty());
    EXPECT_FALSE(k->GetIsSecret());
  }
}

// A generated key belongs to its container: gone at Reset unless made
// persistent, and copied to memory only when the options allow export.
TEST_F(Win32KeyTest, GeneratedKeyContainerLifetime) {
  Provider->GetWin32Options().SetExportableGeneratedKeys(true);
  KeyPtr k = NewKey(0x7401);
  k->Generate(1024);
  const std::string container = Str(k->GetKeyProp(SB_KEYPROP_WIN32_CONTAINERNAME()));
  ASSERT_EQ(container.substr(0, 3), "ZOD");
  EXPECT_TRUE(std::filesystem::exists(RSAContainerFolder(container)));
  EXPECT_EQ(k->GetBits(), 1024);
  const ByteArray secret = ExportSecret(*k);
  ASSERT_FALSE(secret.empty());
  const std::string path = Root + "/gen.der";
  {
    TElFileStream f(path, fmCreate);
    f.Write(secret.data(), int64_t(secret.size()));
  }
  EXPECT_EQ(wintest::Shell("openssl rsa -inform DER -in " + path + " -check -noout 2>&1"), "RSA key ok\n");
  k->Reset();
  EXPECT_FALSE(std::filesystem::exists(RSAContainerFolder(container)));

  k->SetAlgorithmInternal(0x7401);
  k->Generate(1024);
  const std::string kept = Str(k->GetKeyProp(SB_KEYPROP_WIN32_CONTAINERNAME()));
  k->Persistentiate();
  k->Reset();
  EXPECT_TRUE(std::filesystem::exists(RSAContainerFolder(kept)));

  Provider->GetWin32Options().SetExportableGeneratedKeys(false);
  for (int i = 0; i < 10; ++i) {
    KeyPtr g = NewKey(0x7401);
    g->Generate(512);
    EXPECT_TRUE(g->GetIsSecret());
    EXPECT_FALSE(g->GetIsExportable());
    int32_t size = 0;
    g->ExportSecret(nullptr, size);
    EXPECT_EQ(size, 0);
  }
  // Only the persistent container is left.
  EXPECT_EQ(sysapi::ListFolder(Root + "/user/.keys/rsa", true).size(), 1u);
}

TEST_F(Win32KeyTest, PersistentKeyFilesArePrivate) {
  KeyPtr k = NewKey(0x7401);
  k->Generate(512);
  const std::string name = k->GetCreatedContainerName();
  const std::string folder = RSAContainerFolder(name);
  k->Persistentiate();
  k->Reset();
  struct stat st {};
  for (const std::string& d : {Root + "/user/.keys", Root + "/user/.keys/rsa", folder}) {
    ASSERT_EQ(::stat(d.c_str(), &st), 0) << d;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
  }
  const auto files = sysapi::ListFolder(folder, false);
  EXPECT_FALSE(files.empty());
  for (const std::string& f : files) {
    ASSERT_EQ(::stat((folder + "/" + f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  const std::u16string wide = Utf8ToUtf16(name);
  sysapi::HCRYPTPROV h = 0;
  ASSERT_TRUE(sysapi::CryptAcquireContextW(&h, wide.c_str(), nullptr, sysapi::PROV_RSA_FULL, 0));
  sysapi::CryptReleaseContext(h, 0);
  ::chmod(folder.c_str(), 0777);
  EXPECT_FALSE(sysapi::CryptAcquireContextW(&h, wide.c_str(), nullptr, sysapi::PROV_RSA_FULL, 0));
}

TEST_F(Win32KeyTest, DSAImportAndPublicValues) {
  KeyPtr k = Import("dsa1024.der", 0x7402);
  const std::string text =
      wintest::Shell("openssl dsa -inform DER -in " + FixturePath("dsa1024.der") + " -noout -text 2>/dev/null");
  // openssl prints each value as colon-separated hex lines under its label.
  auto value = [&](const std::string& label) {
    std::string hex;
    size_t at = text.find("\n" + label + ":");
    EXPECT_NE(at, std::string::npos) << label;
    // The value's lines are the indented ones after its label.
    for (size_t line = text.find('\n', at + 1); line != std::string::npos && line + 1 < text.size() &&
                                                text[line + 1] == ' ';
         line = text.find('\n', line + 1)) {
      const size_t end = text.find('\n', line + 1);
      for (size_t i = line + 1; i < end && i < text.size(); ++i)
        if (std::isxdigit(static_cast<unsigned char>(text[i]))) hex += text[i];
    }
    ByteArray b;
    EXPECT_TRUE(TryHexToBinary(hex, b)) << label;
    while (b.size() > 1 && b[0] == 0) b.erase(b.begin());
    return b;
  };
  EXPECT_EQ(k->GetKeyProp(SB_KEYPROP_DSA_P()), value("P"));
  EXPECT_EQ(k->GetKeyProp(SB_KEYPROP_DSA_Q()), value("Q"));
  EXPECT_EQ(k->GetKeyProp(SB_KEYPROP_DSA_G()), value("G"));
  EXPECT_EQ(k->GetKeyProp(SB_KEYPROP_DSA_Y()), value("pub"));
  EXPECT_EQ(GetIntegerPropFromBuffer(k->GetKeyProp(SB_KEYPROP_DSA_QBITS())), 160);
  EXPECT_EQ(k->GetBits(), 1024);
  EXPECT_EQ(ExportSecret(*k), wintest::Fixture("dsa1024.der"));

  // Setting the four values rebuilds the CryptoAPI public key after each,
  // once all are there.
  KeyPtr pub = NewKey(0x7402);
  const ByteArray* ids[] = {&SB_KEYPROP_DSA_P(), &SB_KEYPROP_DSA_Q(), &SB_KEYPROP_DSA_G(), &SB_KEYPROP_DSA_Y()};
  for (int i = 0; i < 4; ++i) {
    ByteArray v = k->GetKeyProp(*ids[i]);
    v.insert(v.begin(), {0, 0});
    pub->SetKeyProp(*ids[i], v);
    EXPECT_EQ(pub->GetKeyProp(*ids[i]), k->GetKeyProp(*ids[i]));
    EXPECT_EQ(pub->GetKeyHandle() != 0, i == 3);
  }
  const sysapi::HCRYPTKEY first = pub->GetKeyHandle();
  pub->SetKeyProp(SB_KEYPROP_DSA_Y(), k->GetKeyProp(SB_KEYPROP_DSA_Y()));
  EXPECT_NE(pub->GetKeyHandle(), 0u);
  EXPECT_NE(pub->GetKeyHandle(), first);
  EXPECT_EQ(pub->GetBits(), 1024);
  EXPECT_FALSE(pub->GetIsSecret());
}

TEST_F(Win32KeyTest, ECCPublicBlob) {
  static const uint8_t kP256OID[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
  for (const char* file : {"p256_point.bin", "p256_short_x.bin"}) {
    SCOPED_TRACE(file);
    const ByteArray point = wintest::Fixture(file);
    KeyPtr k = NewKey(0x7405);
    k->SetKeyProp(SB_KEYPROP_EC_CURVE(), ByteSpan(kP256OID));
    k->SetKeyProp(SB_KEYPROP_EC_COMPRESS_POINTS(), GetBufferFromBool(true));
    k->SetKeyProp(SB_KEYPROP_EC_Q(), point);
    EXPECT_FALSE(GetBoolFromBuffer(k->GetKeyProp(SB_KEYPROP_EC_COMPRESS_POINTS())));
    const ByteArray blob = k->GetECCPublicBlob();
    ASSERT_EQ(blob.size(), 72u);
    EXPECT_EQ(ByteArray(blob.begin(), blob.begin() + 8), (ByteArray{'E', 'C', 'S', '1', 32, 0, 0, 0}));
    EXPECT_EQ(ByteArray(blob.begin() + 8, blob.end()), ByteArray(point.begin() + 1, point.end()));
    EXPECT_EQ(k->GetKeyProp(SB_KEYPROP_EC_Q()), point);
    EXPECT_EQ(k->GetBits(), 0);  // no public key buffer: the point came through the property
  }
  // Coordinates given without their leading zero byte are padded back.
  const ByteArray point = wintest::Fixture("p256_short_x.bin");
  ASSERT_EQ(point[1], 0);
  KeyPtr k = NewKey(0x7406);
  k->SetKeyProp(SB_KEYPROP_EC_CURVE(), ByteSpan(kP256OID));
  k->SetKeyProp(SB_KEYPROP_EC_QX(), ByteArray(point.begin() + 2, point.begin() + 33));
  k->SetKeyProp(SB_KEYPROP_EC_QY(), ByteArray(point.begin() + 33, point.end()));
  const ByteArray blob = k->GetECCPublicBlob();
  ASSERT_EQ(blob.size(), 72u);
  EXPECT_EQ(ByteArray(blob.begin() + 8, blob.end()), ByteArray(point.begin() + 1, point.end()));
  EXPECT_EQ(k->GetKeyProp(SB_KEYPROP_EC_Q()), point);  // computed from the coordinates
  KeyPtr rsa = NewKey(0x7401);
  EXPECT_EQ(wintest::ErrorCodeOf([&] { rsa->GetECCPublicBlob(); }), 88066);
  KeyPtr empty = NewKey(0x7405);
  EXPECT_EQ(wintest::ErrorCodeOf([&] { empty->GetECCPublicBlob(); }), 88070);
}

TEST_F(Win32KeyTest, PropertyTable) {
  KeyPtr k = Import("rsa1024.der", 0x7401);
  const ByteArray m = k->GetKeyProp(SB_KEYPROP_RSA_M());
  // Unknown and read-only names change nothing.
  k->SetKeyProp(MakePropID("no-such-property"), ByteArray{1});
  k->SetKeyProp(SB_KEYPROP_RSA_M(), ByteArray{1, 2, 3});
  EXPECT_EQ(k->GetKeyProp(SB_KEYPROP_RSA_M()), m);
  EXPECT_EQ(k->GetKeyProp(MakePropID("no-such-property"), ByteArray{9}), ByteArray{9});
  EXPECT_EQ(Str(k->GetKeyProp(SB_KEYPROP_KEYFORMAT())), "pkcs#1");
  // The created container's name wins over the one asked for.
  k->SetKeyProp(SB_KEYPROP_WIN32_CONTAINERNAME(), Bytes("asked"));
  EXPECT_EQ(Str(k->GetKeyProp(SB_KEYPROP_WIN32_CONTAINERNAME())), k->GetCreatedContainerName());
  KeyPtr plain = NewKey(0x7401);
  plain->SetKeyProp(SB_KEYPROP_WIN32_CONTAINERNAME(), Bytes("asked"));
  EXPECT_EQ(Str(plain->GetKeyProp(SB_KEYPROP_WIN32_CONTAINERNAME())), "asked");
  EXPECT_EQ(plain->GetKeyProp(SB_KEYPROP_WIN32_PROVNAME(), ByteArray{7}), ByteArray{7});
  plain->SetKeyProp(SB_KEYPROP_WIN32_CNGKEYHANDLE(), ByteArray{0, 0, 1, 2});
  EXPECT_EQ(plain->GetKeyProp(SB_KEYPROP_WIN32_CNGKEYHANDLE()), (ByteArray{1, 2}));
  EXPECT_EQ(plain->GetKeyProp(SB_KEYPROP_WIN32_CNGPROVHANDLE()), ByteArray(8, 0));
  plain->SetKeyProp(SB_KEYPROP_WIN32_CNGKEYHANDLE(), ByteArray{});
  EXPECT_THROW(plain->SetKeyProp(SB_KEYPROP_WIN32_CNGPROVHANDLE(), ByteArray{1, 2}), ERozozuRazivuzeError);
  EXPECT_EQ(wintest::ErrorCodeOf([&] { plain->SetKeyProp(SB_KEYPROP_EC_FIELD_TYPE(), ByteArray{1}); }), 88069);
  EXPECT_EQ(wintest::ErrorCodeOf([&] { plain->SetKeyProp(SB_KEYPROP_EC_FIELD(), Bytes("fld-custom")); }), 88069);
  plain->SetKeyProp(SB_KEYPROP_EC_FIELD(), MakePropID("fld-custom"));
  EXPECT_EQ(plain->GetKeyProp(SB_KEYPROP_EC_FIELD()), MakePropID("fld-custom"));
  plain->SetKeyProp(SB_KEYPROP_DSA_P(), ByteArray{0, 0, 0x8F});
  EXPECT_EQ(plain->GetKeyProp(SB_KEYPROP_DSA_P()), ByteArray{0x8F});
  KeyPtr dsaZero = NewKey(0x7402);
  dsaZero->SetKeyProp(SB_KEYPROP_DSA_Q(), ByteArray{0, 0});
  EXPECT_EQ(dsaZero->GetKeyProp(SB_KEYPROP_DSA_Q()), ByteArray{0});
}

// PINs live in the key's own zeroing buffers: a clone gets a copy of its
// own, and Reset empties both kinds.
TEST_F(Win32KeyTest, PinsAreCopiedPerKeyAndWipedByReset) {
  KeyPtr k = NewKey(0x7401);
  k->SetKeyProp(SB_KEYPROP_WIN32_SIGNATUREPIN(), Bytes("1234"));
  k->SetKeyProp(SB_KEYPROP_WIN32_KEYEXCHANGEPIN(), Bytes("5678"));
  KeyPtr c(static_cast<TElWin32CryptoKey*>(k->Clone()));
  k->SetKeyProp(SB_KEYPROP_WIN32_SIGNATUREPIN(), Bytes("9999"));
  EXPECT_EQ(Str(c->GetKeyProp(SB_KEYPROP_WIN32_SIGNATUREPIN())), "1234");
  EXPECT_EQ(Str(c->GetKeyProp(SB_KEYPROP_WIN32_KEYEXCHANGEPIN())), "5678");
  k->Reset();
  EXPECT_TRUE(k->GetKeyProp(SB_KEYPROP_WIN32_SIGNATUREPIN()).empty());
  EXPECT_TRUE(k->GetKeyProp(SB_KEYPROP_WIN32_KEYEXCHANGEPIN()).empty());
  EXPECT_EQ(Str(c->GetKeyProp(SB_KEYPROP_WIN32_SIGNATUREPIN())), "1234");
}

TEST_F(Win32KeyTest, CloneNeverDeletesTheSourceContainer) {
  KeyPtr k = Import("rsa1024.der", 0x7401);
  const std::string container = k->GetCreatedContainerName();
  KeyPtr c(static_cast<TElWin32CryptoKey*>(Provider->CloneKey(k.get(), nullptr)));
  EXPECT_EQ(c->GetKeyProp(SB_KEYPROP_RSA_M()), k->GetKeyProp(SB_KEYPROP_RSA_M()));
  EXPECT_NE(c->GetKeyHandle(), 0u);
  EXPECT_TRUE(c->Equals(k.get(), false));
  c->Reset();
  EXPECT_TRUE(std::filesystem::exists(RSAContainerFolder(container)));
  k->Reset();
  EXPECT_FALSE(std::filesystem::exists(RSAContainerFolder(container)));
}

TEST_F(Win32KeyTest, EqualsComparesValuesAndRefusesHiddenKeys) {
  const std::string bare = wintest::Shell("openssl rsa -inform DER -in " + FixturePath("rsa1024.der") +
                                          " -RSAPublicKey_out -outform DER 2>/dev/null");
  KeyPtr a = NewKey(0x7401), b = NewKey(0x7401), other = NewKey(0x7401);
  a->ImportPublic(bare.data(), int32_t(bare.size()));
  b->ImportPublic(bare.data(), int32_t(bare.size()));
  EXPECT_TRUE(a->Equals(b.get(), true));
  const std::string bare2 = wintest::Shell("openssl rsa -inform DER -in " + FixturePath("rsa2048.der") +
                                           " -RSAPublicKey_out -outform DER 2>/dev/null");
  other->ImportPublic(bare2.data(), int32_t(bare2.size()));
  EXPECT_FALSE(a->Equals(other.get(), true));
  KeyPtr hidden = NewKey(0x7401);
  hidden->Generate(512);
  EXPECT_EQ(wintest::ErrorCodeOf([&] { a->Equals(hidden.get(), true); }), 88107);
  KeyPtr dsa = NewKey(0x7402);
  EXPECT_FALSE(a->Equals(dsa.get(), true));
}

// A chaining mode without an IV is refused rather than run as ECB.
TEST_F(Win32KeyTest, SymmetricKeyIntoContext) {
  sysapi::HCRYPTPROV ctx = 0;
  ASSERT_TRUE(sysapi::CryptAcquireContextW(&ctx, nullptr, nullptr, sysapi::PROV_RSA_AES, sysapi::CRYPT_VERIFYCONTEXT));
  TElWin32AlgorithmInfo aes;
  aes.FAlgorithm = 0x7005;
  aes.FAlgID = 0x660E;
  auto modeOf = [](sysapi::HCRYPTKEY key) {
    uint8_t v[4] = {};
    sysapi::DWORD size = 4;
    EXPECT_TRUE(sysapi::CryptGetKeyParam(key, sysapi::KP_MODE, v, &size, 0));
    return v[0];
  };
  Provider->GetWin32Options().SetUseForSymmetricOperations(true);
  KeyPtr k = NewKey(0x7005);
  k->SetValue(ByteArray(16, 0x11));
  EXPECT_EQ(wintest::ErrorCodeOf([&] { k->ImportSymmetricKeyToContext(aes, 2, ctx); }), 88070);
  EXPECT_EQ(wintest::ErrorCodeOf([&] { k->ImportSymmetricKeyToContext(aes, 0, ctx); }), 88070);
  k->ImportSymmetricKeyToContext(aes, 1, ctx);
  EXPECT_EQ(modeOf(k->GetKeyHandle()), sysapi::CRYPT_MODE_ECB);
  k->SetIV(ByteArray(16, 0x22));
  k->ImportSymmetricKeyToContext(aes, 2, ctx);
  EXPECT_EQ(modeOf(k->GetKeyHandle()), sysapi::CRYPT_MODE_CBC);
  ByteArray iv(16);
  sysapi::DWORD size = 16;
  ASSERT_TRUE(sysapi::CryptGetKeyParam(k->GetKeyHandle(), sysapi::KP_IV, iv.data(), &size, 0));
  EXPECT_EQ(iv, ByteArray(16, 0x22));
  EXPECT_EQ(k->GetBits(), 128);
  EXPECT_FALSE(k->GetOwnsContext());
  k.reset();  // the context stays the caller's
  EXPECT_TRUE(sysapi::CryptReleaseContext(ctx, 0));
  EXPECT_EQ(SymmetricModeToCryptMode(3), sysapi::CRYPT_MODE_CFB);
  EXPECT_EQ(SymmetricModeToCryptMode(7), 0u);
}

TEST(Win32KeyHelpers, StripLeadingZeros) {
  EXPECT_EQ(StripLeadingZeros(ByteArray{0, 0, 1}), ByteArray{1});
  EXPECT_EQ(StripLeadingZeros(ByteArray{0, 0}), ByteArray{0});
  EXPECT_EQ(StripLeadingZeros(ByteArray{}), ByteArray{0});
}

}  // namespace
}  // namespace ovik
