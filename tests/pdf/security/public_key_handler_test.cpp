// The certificate handler against a file written without Ovik
// (tests/data/pdf/security/make_pubsec.sh): seed in CMS enveloped data from
// openssl, AES-256 objects from python3-cryptography.
#include <gtest/gtest.h>

#include "pdf/document/document_errors.h"
#include "pdf/document/handler_registry.h"
#include "pdf/document/pdf_document.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/security/password_handler.h"
#include "pdf/security/public_key_handler.h"
#include "pki/x509/certificate.h"
#include "pki/x509/cert_storage.h"
#include "rtl/streams.h"
#include "rtl/text.h"
#include "security_test_support.h"

namespace ovik {
namespace {

using sectest::CodeOf;

const std::string kPubDir = OVIK_TEST_DATA_DIR "/pdf/security/";

// Each test gets one certificate held in two storages, which differ only in the flag passed to
// Add, so a test chooses with SetCertStorage whether the handler can reach the private key.
class PDFPublicKeyHandler : public ::testing::Test {
protected:
  static void SetUpTestSuite() { sectest::RegisterHandlers(); }
  void SetUp() override {
    ByteArray pem = ReadFileBytes(kPubDir + "ee.pem");
    std::string text = StringOf(pem);
    // 27 is the length of the BEGIN marker, so b lands just after it and e - b spans only the
    // Base64 body. Its line breaks are still in there, hence the tolerant decoder.
    size_t b = text.find("-----BEGIN CERTIFICATE-----") + 27, e = text.find("-----END CERTIFICATE-----");
    Cert.LoadFromBuffer(Base64DecodeTolerant(text.substr(b, e - b)));
    ByteArray key = ReadFileBytes(kPubDir + "ee.key");
    // A fatal failure here keeps the test body from running. The key has to be loaded before the
    // certificate goes into the storages below.
    ASSERT_EQ(Cert.LoadKeyFromBufferPEM(key.data(), int32_t(key.size()), ""), 0);
    WithKey.Add(&Cert, true);
    WithoutKey.Add(&Cert, false);
  }
  void Open(TElPDFDocument& doc, const std::string& text) {
    TElMemoryStream in(BytesOf(text));
    doc.Open(in);
  }
  // Declared before the storages, so it is destroyed after them.
  TElX509Certificate Cert;
  TElMemoryCertStorage WithKey, WithoutKey;
};

TEST_F(PDFPublicKeyHandler, SeedFromEnvelopedDataGivesTheFileKey) {
  TElPDFDocument doc;
  Open(doc, StringOf(ReadFileBytes(kPubDir + "pubsec.pdf")));
  auto* h = dynamic_cast<TElPDFPublicKeySecurityHandler*>(doc.GetEncryptionHandler());
  ASSERT_NE(h, nullptr);  // found by its SubFilter
  EXPECT_EQ(h->GetSubFilterKind(), 5);
  EXPECT_EQ(h->GetKeyLength(), 256);
  ASSERT_EQ(h->GetGroupCount(), 1);
  EXPECT_EQ(h->GetGroup(0)->GetRecipientCount(), 1);
  ByteArray key;
  // Nothing to decrypt with yet.
  EXPECT_EQ(CodeOf([&] { h->GetEncryptionKey(key); }), 0xB013A);
  // The handler gets a pointer to a fixture member, which outlives the test's local document.
  h->SetCertStorage(&WithKey);
  h->GetEncryptionKey(key);
  // The expected file holds lowercase hex and a final newline.
  EXPECT_EQ(BinaryToHexLower(key) + "\n", StringOf(ReadFileBytes(kPubDir + "pubsec_key.txt")));
  TElPDFPermissions fromFile;
  fromFile.LoadFromValue(0xFFFFFFFCu, 3, true);  // the P after the seed
  // Both sides are saved with the same arguments, so the comparison is between values encoded
  // alike.
  EXPECT_EQ(h->GetGroup(0)->GetPermissions().SaveToValue(3, true), fromFile.SaveToValue(3, true));
  doc.DecryptDocument();
  EXPECT_EQ(StringOf(GetDictString(doc.GetInfoDictionary(), "Producer", false)), "python");
  auto* content = dynamic_cast<TElPDFStream*>(ResolvePDFObject(doc.GetPageInfo(0)->FPage->GetValue("Contents")));
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(StringOf(content->GetDecodedData()), "BT /F1 24 Tf 72 700 Td (Hello recipient) Tj ET\n");
}

TEST_F(PDFPublicKeyHandler, CertificateWithoutItsKeyOrOtherFiltersAreRefused) {
  TElPDFDocument doc;
  std::string text = StringOf(ReadFileBytes(kPubDir + "pubsec.pdf"));
  Open(doc, text);
  auto* h = dynamic_cast<TElPDFPublicKeySecurityHandler*>(doc.GetEncryptionHandler());
  h->SetCertStorage(&WithoutKey);
  ByteArray key;
  EXPECT_EQ(CodeOf([&] { h->GetEncryptionKey(key); }), 0xB013A);
  // Different stream and string filters.
  size_t at = text.find("/StrF /DefaultCryptFilter");
  ASSERT_NE(at, std::string::npos);
  // The matched text has 25 characters, so offset 24 is the final r and the name becomes
  // DefaultCryptFiltex. Replacing one byte keeps the length, so offsets in the file still hold.
  text[at + 24] = 'x';
  // The mismatch is refused by Open itself, before a key is asked for.
  EXPECT_EQ(CodeOf([&] { Open(doc, text); }), 0xB0133);
}

}  // namespace
}  // namespace ovik
