// Storage import and export against openssl and keytool: PKCS#7 bundles,
// PEM files with keys, PFX files and Java key stores, and import by
// detection.
#include "pki/io/cert_storage_io.h"

#include <algorithm>

#include "crypto/keyfile/keyfile_errors.h"
#include "io_test_support.h"
#include "pki/cms/pkcs7/pkcs7_constants.h"
#include "pki/pfx/pkcs12_message.h"
#include "rtl/streams.h"

namespace cert_storage_io_test {
namespace {

using namespace ovik;
using io_test::CertFiles;
using io_test::Names;
using Strings = std::vector<std::string>;

ByteArray Bytes(const std::string& s) { return ByteArray(s.begin(), s.end()); }

int32_t LoadPKCS7(TElCustomCertStorage& s, const ByteArray& data) {
  return LoadFromBufferPKCS7(s, data.data(), int32_t(data.size()));
}

int32_t LoadPEM(TElCustomCertStorage& s, const std::string& text, const std::string& password = "") {
  return LoadFromBufferPEM(s, text.data(), int32_t(text.size()), password);
}

TEST_F(CertFiles, PKCS7BundlesLoadEveryCertificate) {
  std::string pem = Text("chain.p7b.pem");
  ASSERT_EQ(pem.back(), '\n');
  struct Case {
    const char* name;
    ByteArray data;
  } cases[] = {
      {"DER", File("chain.p7b")},
      {"PEM with its trailing newline", Bytes(pem)},
      {"PEM without it", Bytes(pem.substr(0, pem.size() - 1))},
      {"Base64", Bytes(Base64Encode(File("chain.p7b")))},
      {"UTF-16 Base64", [&] {
         ByteArray out;
         for (char ch : Base64Encode(File("chain.p7b"))) out.insert(out.end(), {uint8_t(ch), 0});
         return out;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TElMemoryCertStorage storage;
    ASSERT_EQ(LoadPKCS7(storage, c.data), 0);
    EXPECT_EQ(Names(storage), (Strings{"Leaf", "Mid", "Root"}));
  }
  TElMemoryCertStorage storage;
  EXPECT_NE(LoadPKCS7(storage, Bytes("-----BEGIN PKCS7-----\n!!!!\n-----END PKCS7-----\n")), 0);
  TElMemoryStream empty;
  EXPECT_EQ(LoadFromStream(storage, empty), SB_PKCS7_ERROR_INVALID_ASN_DATA);
  EXPECT_EQ(storage.GetCount(), 0);

  Run("openssl cms -encrypt -in ca.ext -outform DER -out enveloped.p7m leaf.pem");
  EXPECT_THROW(LoadPKCS7(storage, File("enveloped.p7m")), EElCertStorageError);
}

TEST_F(CertFiles, PKCS7ExportListsTheSameSubjectsUnderOpenSSL) {
  TElMemoryCertStorage storage;
  ASSERT_EQ(LoadPKCS7(storage, File("chain.p7b")), 0);
  TElMemoryStream out;
  ASSERT_TRUE(SaveToStream(storage, out));
  out.SetPosition(0);
  io_test::WriteFile(CertFiles::dir / "ours.p7b", out.ReadBytes(-1));
  std::string ours = Run("openssl pkcs7 -inform DER -in ours.p7b -print_certs -noout");
  std::string theirs = Run("openssl pkcs7 -inform DER -in chain.p7b -print_certs -noout");
  EXPECT_NE(ours.find("subject=CN = Leaf"), std::string::npos) << ours;
  EXPECT_EQ(ours, theirs);

  // The size protocol: no buffer gives the size and writes nothing.
  int32_t size = 0;
  EXPECT_FALSE(SaveToBufferPKCS7(storage, nullptr, size));
  EXPECT_EQ(size, int32_t(out.GetSize()));
}

// Keys go to the certificates they belong to, whatever the order of the
// blocks; a key of no certificate is dropped.
TEST_F(CertFiles, MultiBlockPEMPairsKeysWithTheirCertificates) {
  struct Case {
    const char* name;
    std::string text;
    std::string password;
    Strings names;
  } cases[] = {
      {"PKCS#8 keys after their certificates",
       Text("leaf.pem") + Text("ec.pem") + Text("mid.key") + Text("ec.key") + Text("leaf.key"), "",
       {"Leaf+", "Ec+"}},
      {"keys first, traditional RSA form", Text("leaf.rsa.key") + Text("ca.pem") + Text("leaf.pem"), "",
       {"Root", "Leaf+"}},
      {"PKCS#8 encrypted key", Text("leaf.enc.key") + Text("leaf.pem"), "pw", {"Leaf+"}},
      {"PEM-encrypted key", Text("leaf.pem") + Text("leaf.proc.key"), "pw", {"Leaf+"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TElMemoryCertStorage storage;
    ASSERT_EQ(LoadPEM(storage, c.text, c.password), 0);
    EXPECT_EQ(Names(storage), c.names);
  }
}

TEST_F(CertFiles, StrictPEMLoadStopsAtABadBlock) {
  const std::string wrongPassword = Text("leaf.pem") + Text("ca.pem") + Text("leaf.proc.key");
  const std::string request = Text("leaf.pem") + Text("leaf.csr");
  TElMemoryCertStorage strict;
  strict.SetOptions(0);
  EXPECT_EQ(LoadPEM(strict, wrongPassword, "wrong"), PEM_DECODE_RESULT_INVALID_PASSPHRASE);
  EXPECT_EQ(strict.GetCount(), 0);
  EXPECT_EQ(LoadPEM(strict, request), PEM_DECODE_RESULT_INVALID_FORMAT);
  EXPECT_EQ(LoadPEM(strict, "no blocks"), PEM_DECODE_RESULT_INVALID_FORMAT);

  TElMemoryCertStorage lenient;  // csoIgnoreInvalidCertificates by default
  EXPECT_EQ(LoadPEM(lenient, wrongPassword, "wrong"), 0);
  EXPECT_EQ(Names(lenient), (Strings{"Leaf", "Root"}));
}

TEST_F(CertFiles, PEMExportReadsBackAndUnderOpenSSL) {
  TElMemoryCertStorage storage;
  ASSERT_EQ(LoadPEM(storage, Text("leaf.pem") + Text("leaf.key") + Text("ca.pem")), 0);
  for (const char* password : {"", "pw"}) {
    SCOPED_TRACE(password);
    TElMemoryStream out;
    ASSERT_TRUE(SaveToStreamPEM(storage, out, password));
    out.SetPosition(0);
    ByteArray bytes = out.ReadBytes(-1);
    TElMemoryCertStorage back;
    ASSERT_EQ(LoadPEM(back, std::string(bytes.begin(), bytes.end()), password), 0);
    EXPECT_EQ(Names(back), (Strings{"Leaf+", "Root"}));
    if (*password) continue;
    io_test::WriteFile(CertFiles::dir / "ours.pem", bytes);
    EXPECT_EQ(Run("openssl x509 -in ours.pem -noout -subject"), "subject=CN = Leaf\n");
    EXPECT_EQ(Run("openssl pkey -in ours.pem -pubout"), Run("openssl pkey -in leaf.key -pubout"));
  }
}

TEST_F(CertFiles, PFXLoadAddsTheCertificatesWithTheKey) {
  ByteArray pfx = File("chain.pfx");
  TElMemoryCertStorage storage;
  EXPECT_EQ(LoadFromBufferPFX(storage, pfx.data(), int32_t(pfx.size()), "wrong"), SB_PKCS12_ERROR_INVALID_PASSWORD);
  EXPECT_EQ(storage.GetCount(), 0);
  TElMemoryStream stream(pfx);
  ASSERT_EQ(LoadFromStreamPFX(storage, stream, "secret", int32_t(pfx.size()) + 100), 0);
  Strings names = Names(storage);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Strings{"Leaf+", "Mid", "Root"}));
  TElMemoryStream empty;
  EXPECT_EQ(LoadFromStreamPFX(storage, empty, "secret"), SB_PKCS12_ERROR_INVALID_ASN_DATA);
}

TEST_F(CertFiles, PFXExportOpensInOpenSSLAndPythonCryptography) {
  TElMemoryCertStorage storage;
  ASSERT_EQ(LoadPEM(storage, Text("leaf.pem") + Text("leaf.key") + Text("mid.pem") + Text("ca.pem")), 0);
  int32_t size = 0;
  EXPECT_EQ(SaveToBufferPFX(storage, nullptr, size, "pw"), SB_PKCS12_ERROR_BUFFER_TOO_SMALL);
  EXPECT_GT(size, 0);

  struct Case {
    const char* name;
    int32_t keyAlgorithm, certAlgorithm;  // 0: the defaults
    const char* opensslOptions;
    std::vector<const char*> info;
  } cases[] = {
      {"defaults", 0, 0, "", {"AES-256-CBC", "MAC: sha256, Iteration 2048"}},
      {"legacy algorithms", 0x7203, 0x7205, "-legacy",
       {"pbeWithSHA1And3-KeyTripleDES-CBC", "pbeWithSHA1And40BitRC2-CBC", "Iteration 2048"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TElMemoryStream out;
    ASSERT_EQ(c.keyAlgorithm ? SaveToStreamPFX(storage, out, "pw", c.keyAlgorithm, c.certAlgorithm)
                             : SaveToStreamPFX(storage, out, "pw"),
              0);
    out.SetPosition(0);
    io_test::WriteFile(CertFiles::dir / "ours.pfx", out.ReadBytes(-1));
    std::string info = ovik::test::RunTool("cd " + CertFiles::dir.string() + " && openssl pkcs12 " +
                                           c.opensslOptions + " -info -noout -in ours.pfx -passin pass:pw 2>&1");
    for (const char* expected : c.info) EXPECT_NE(info.find(expected), std::string::npos) << info;
    std::string python = Run(
        "/usr/bin/python3 -c \"from cryptography.hazmat.primitives.serialization import pkcs12; "
        "k, c, extra = pkcs12.load_key_and_certificates(open('ours.pfx', 'rb').read(), b'pw'); "
        "print(k is not None, c.subject.rfc4514_string(), len(extra))\"");
    EXPECT_EQ(python, "True CN=Leaf 2\n");
    out.SetPosition(0);
    TElMemoryCertStorage back;
    ASSERT_EQ(LoadFromStreamPFX(back, out, "pw"), 0);
    EXPECT_EQ(Names(back), (Strings{"Leaf+", "Mid", "Root"}));
  }
}

// A bad input with Clear loses nothing; a good one replaces the contents.
TEST_F(CertFiles, ImportWithClearEmptiesOnlyAfterAGoodRead) {
  TElMemoryCertStorage storage;
  ASSERT_EQ(LoadPEM(storage, Text("ec.pem")), 0);
  ByteArray pfx = File("chain.pfx");
  ByteArray truncated(pfx.begin(), pfx.begin() + pfx.size() / 2);
  for (const ByteArray& bad : {Bytes("garbage"), truncated, ByteArray()}) {
    EXPECT_NE(ImportFromBuffer(storage, bad, "secret", true), 0);
    EXPECT_EQ(Names(storage), (Strings{"Ec"}));
  }
  EXPECT_NE(ImportFromBuffer(storage, pfx, "wrong", true), 0);
  EXPECT_EQ(Names(storage), (Strings{"Ec"}));

  EXPECT_EQ(ImportFromBuffer(storage, File("chain.p7b"), "", false), 0);
  EXPECT_EQ(Names(storage), (Strings{"Ec", "Leaf", "Mid", "Root"}));
  EXPECT_EQ(ImportFromFile(storage, (CertFiles::dir / "leaf.der").string(), "", true), 0);
  EXPECT_EQ(Names(storage), (Strings{"Leaf"}));
  EXPECT_EQ(ImportFromBuffer(storage, Bytes(Text("chain.p7b.pem")), "", true), 0);
  EXPECT_EQ(Names(storage), (Strings{"Leaf", "Mid", "Root"}));
}

// --- Java key stores ---------------------------------------------------------

class JavaKeyStores : public CertFiles {
protected:
  static void SetUpTestSuite() {
    CertFiles::SetUpTestSuite();
    // keytool turns openssl's PFX into a JKS: one key entry with the chain.
    Run("openssl pkcs12 -export -in leaf.pem -inkey leaf.key -certfile cas.pem -name leaf -passout pass:storepw "
        "-out forjks.pfx");
    Run("keytool -importkeystore -noprompt -srckeystore forjks.pfx -srcstoretype PKCS12 -srcstorepass storepw "
        "-destkeystore java.jks -deststoretype JKS -deststorepass storepw -destkeypass storepw");
    Run("keytool -importcert -noprompt -alias ec -file ec.pem -keystore java.jks -storetype JKS "
        "-storepass storepw");
  }
};

TEST_F(JavaKeyStores, KeytoolStoreLoadsAndAChangedByteIsRefused) {
  ByteArray jks = File("java.jks");
  TElMemoryCertStorage storage;
  ASSERT_TRUE(LoadFromBufferJKS(storage, jks.data(), "storepw", int32_t(jks.size())));
  Strings names = Names(storage);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Strings{"Ec", "Leaf+", "Mid", "Root"}));

  // A changed byte anywhere, a wrong password or a cut store: nothing loads.
  for (size_t at : {size_t(40), jks.size() / 2, jks.size() - 30, jks.size() - 1}) {
    ByteArray changed = jks;
    changed[at] ^= 0x01;
    TElMemoryCertStorage s;
    EXPECT_FALSE(LoadFromBufferJKS(s, changed.data(), "storepw", int32_t(changed.size()))) << at;
    EXPECT_EQ(s.GetCount(), 0) << at;
  }
  TElMemoryCertStorage s;
  EXPECT_FALSE(LoadFromBufferJKS(s, jks.data(), "wrong", int32_t(jks.size())));
  EXPECT_FALSE(LoadFromBufferJKS(s, jks.data(), "storepw", int32_t(jks.size()) - 1));
  EXPECT_EQ(s.GetCount(), 0);
}

TEST_F(JavaKeyStores, KeyPasswordAskedWhenTheStorePasswordDoesNotOpenIt) {
  Run("keytool -importkeystore -noprompt -srckeystore forjks.pfx -srcstoretype PKCS12 -srcstorepass storepw "
      "-destkeystore keypw.jks -deststoretype JKS -deststorepass storepw -destkeypass keypass");
  ByteArray jks = File("keypw.jks");
  Strings asked;
  TElMemoryCertStorage storage;
  EXPECT_TRUE(LoadFromBufferJKS(storage, jks.data(), "storepw", int32_t(jks.size()),
                                [&](const std::string& alias, std::string& password) {
                                  asked.push_back(alias);
                                  password = asked.size() == 1 ? "badpass" : "keypass";
                                  return true;
                                }));
  EXPECT_EQ(asked, (Strings{"leaf", "leaf"}));
  EXPECT_EQ(Names(storage), (Strings{"Leaf+", "Mid", "Root"}));

  TElMemoryCertStorage without;
  EXPECT_FALSE(LoadFromBufferJKS(without, jks.data(), "storepw", int32_t(jks.size())));
  EXPECT_EQ(Names(without), (Strings{"Leaf", "Mid", "Root"}));

  // A callback that keeps offering a refused password is not asked again.
  int calls = 0;
  TElMemoryCertStorage stubborn;
  EXPECT_FALSE(LoadFromBufferJKS(stubborn, jks.data(), "storepw", int32_t(jks.size()),
                                 [&](const std::string&, std::string& password) {
                                   ++calls;
                                   password = "badpass";
                                   return true;
                                 }));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(Names(stubborn), (Strings{"Leaf", "Mid", "Root"}));
}

TEST_F(JavaKeyStores, SavedStoreOpensInKeytoolWithItsKey) {
  TElMemoryCertStorage storage;
  ASSERT_EQ(LoadPEM(storage, Text("leaf.pem") + Text("leaf.key") + Text("ec.pem") + Text("ec.key") + Text("ca.pem")),
            0);
  TElMemoryStream out;
  ASSERT_TRUE(SaveToStreamJKS(storage, out, "storepw"));
  out.SetPosition(0);
  io_test::WriteFile(CertFiles::dir / "ours.jks", out.ReadBytes(-1));
  std::string list = Run("keytool -list -keystore ours.jks -storetype JKS -storepass storepw");
  for (const char* entry : {"alias1, ", "alias2, ", "alias3, "}) EXPECT_NE(list.find(entry), std::string::npos) << list;
  EXPECT_NE(list.find("trustedCertEntry"), std::string::npos);

  // keytool moves the keys on to PKCS#12, where openssl finds them intact.
  Run("keytool -importkeystore -noprompt -srckeystore ours.jks -srcstoretype JKS -srcstorepass storepw "
      "-srcalias alias1 -destkeystore back.p12 -deststoretype PKCS12 -deststorepass storepw");
  EXPECT_EQ(Run("openssl pkcs12 -in back.p12 -passin pass:storepw -nocerts -nodes | openssl pkey -pubout"),
            Run("openssl pkey -in leaf.key -pubout"));
  Run("keytool -importkeystore -noprompt -srckeystore ours.jks -srcstoretype JKS -srcstorepass storepw "
      "-srcalias alias2 -destkeystore back_ec.p12 -deststoretype PKCS12 -deststorepass storepw");
  EXPECT_EQ(Run("openssl pkcs12 -in back_ec.p12 -passin pass:storepw -nocerts -nodes | openssl pkey -pubout"),
            Run("openssl pkey -in ec.key -pubout"));

  out.SetPosition(0);
  TElMemoryCertStorage back;
  ASSERT_TRUE(LoadFromStreamJKS(back, out, "storepw"));
  EXPECT_EQ(Names(back), (Strings{"Leaf+", "Ec+", "Root"}));
}

TEST_F(JavaKeyStores, StreamSaveRefusesAliasesOverSixtyFourCharacters) {
  TElMemoryCertStorage storage;
  ASSERT_EQ(LoadPEM(storage, Text("ca.pem")), 0);
  for (size_t length : {size_t(64), size_t(65)}) {
    TElMemoryStream out;
    bool saved = SaveToStreamJKS(storage, out, "pw", [&](const TElX509Certificate&, std::string& alias) {
      alias.assign(length, 'x');
      return true;
    });
    EXPECT_EQ(saved, length <= 64) << length;
    EXPECT_EQ(out.GetSize() > 0, saved) << length;
  }
}

}  // namespace
}  // namespace cert_storage_io_test
