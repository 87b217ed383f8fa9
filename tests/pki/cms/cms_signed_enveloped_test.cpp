// Signed-and-enveloped CMS messages: what is saved opens again with the
// recipient's key, opens in an independent asn1crypto + cryptography
// reader and in openssl; nothing is ever written in the clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "asn1/oid_tables.h"
#include "cms_test_util.h"
#include "pki/cms/pkcs7/pkcs7_signed_enveloped.h"
#include "pki/cms/signature/cms_signed_enveloped.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "rtl/streams.h"

namespace cms_signed_enveloped_test {

using namespace ovik;
using cms_test::FixturePath;
using cms_test::RunTool;

// Builds signed-and-enveloped messages from fixture certificates, saves them as DER and opens them
// again through the library, a Python script and the openssl command. MakeMessage is the writing
// half: it creates the message, applies the settings, adds the recipient, signs and saves. Open is
// the reading half: it registers the recipient's key before parsing, because decryption happens
// while the message is opened. The round-trip tests join both halves and compare with one shared
// content fixture; the failure cases check the code of the EElCMSError raised.
std::string Q(const std::string& Path) { return cms_test::Quoted(Path); }

// Without Key the result can receive a message but not open or sign one. A key that fails to load
// is reported as a test failure by CertFixture.
std::unique_ptr<TElX509Certificate> Cert(const std::string& Name, const std::string& Key = "") {
  return cms_test::CertFixture(Name, Key);
}

// The static lives until the program ends, so spans and pointers into it, such as MakeMessage's
// default argument, stay valid in every test.
const ByteArray& Content() {
  static const ByteArray c = cms_test::Fixture("content.txt");
  return c;
}

// The tests fill this by position, as in {0x7004, 130, false}, so the order of the fields must not
// change.
struct Options {
  int32_t Algorithm = 0x7003;
  int32_t Bits = 0;
  bool OAEP = false;
};

// A message over Data signed by the signer fixture for the recipient fixture.
ByteArray MakeMessage(const Options& O, TElSignedAndEnvelopedCMSMessage& M, ByteSpan Data = Content()) {
  M.CreateNew(Data.data(), int64_t(Data.size()));
  M.SetAlgorithm(O.Algorithm);
  M.SetBitsInKey(O.Bits);
  M.SetUseOAEP(O.OAEP);
  auto recipient = Cert("recipient.pem");
  // Encrypting takes just the public key. Throughout these tests the flag is false for a
  // certificate loaded without a key and true for one that has a key.
  M.GetRecipients()->Add(recipient.get(), false);
  // Both certificates are destroyed when this function returns, so callers look only at the
  // settings and the PKCS#7 structure of M afterwards.
  auto signer = Cert("signer.pem", "signer.key");
  M.GetSignature(M.AddSignature())->Sign(signer.get());
  TElMemoryStream out;
  M.Save(&out);
  return out.Bytes();
}

ByteArray MakeMessage(const Options& O) {
  TElSignedAndEnvelopedCMSMessage m;
  const ByteArray der = MakeMessage(O, m);
  // RSAES-OAEP names SHA-1 and MGF1-SHA-1 explicitly for a key that names
  // no MGF1 digest.
  const TElPKCS7Recipient* r = m.GetPKCS7Message()->GetSignedAndEnvelopedData()->GetRecipient(0);
  // The OID of SHA-1. Its octets are searched for in the raw parameters, which avoids parsing the
  // OAEP structure.
  const ByteArray sha1 = StrToOID("1.3.14.3.2.26");
  const ByteArray& params = r->GetKeyEncryptionAlgorithmParams();
  const bool namesSHA1 = std::search(params.begin(), params.end(), sha1.begin(), sha1.end()) != params.end();
  EXPECT_EQ(OIDToStr(r->GetKeyEncryptionAlgorithm()), O.OAEP ? "1.2.840.113549.1.1.7" : "1.2.840.113549.1.1.1");
  // Works in both directions: OAEP has to name SHA-1, and plain RSA encryption must not.
  EXPECT_EQ(namesSHA1, O.OAEP);
  return der;
}

// The content of a message opened with the recipient's key.
ByteArray Open(const ByteArray& Der, TElSignedAndEnvelopedCMSMessage& M) {
  auto recipient = Cert("recipient.pem", "recipient.key");
  // Goes behind recipients the caller has already added, which lets a test place a wrong
  // certificate first.
  M.GetRecipients()->Add(recipient.get(), true);
  TElMemoryStream in(Der);
  M.Open(&in);
  // The size is known only after opening. The content is read out here because the stream and the
  // certificate end with this function.
  ByteArray plain(size_t(M.GetContent()->GetSize()));
  M.GetContent()->Read(plain.data(), int32_t(plain.size()), 0);
  return plain;
}

// Returns what the script prints, with its error output merged in. Success is exactly "ok" and a
// newline, so a Python traceback shows up in the failed comparison.
std::string PythonCheck(const ByteArray& Der, const std::string& Expected = FixturePath("content.txt")) {
  const std::string path = cms_test::TempPath("se_message.der");
  cms_test::WriteFile(path, Der);
  int status = 0;
  return RunTool("/usr/bin/python3 " + Q(FixturePath("se_check.py")) + " " + Q(path) + " " +
                     Q(FixturePath("recipient.pem")) + " " + Q(FixturePath("recipient.key")) + " " + Q(Expected) +
                     " 2>&1",
                 &status);
}

TEST(SignedEnvelopedTest, RoundTripsAndOpensInIndependentReaders) {
  const Options cases[] = {{0x7003, 0, false}, {0x7003, 0, true}, {SB_ALGORITHM_CNT_AES256, 0, false},
                           {SB_ALGORITHM_CNT_AES256, 0, true}, {0x7004, 128, false}};
  for (const Options& o : cases) {
    SCOPED_TRACE(std::to_string(o.Algorithm) + (o.OAEP ? " OAEP" : ""));
    const ByteArray der = MakeMessage(o);
    TElSignedAndEnvelopedCMSMessage back;
    EXPECT_EQ(Open(der, back), Content());
    // The reader is given no algorithm beforehand; it has to take it from the message.
    EXPECT_EQ(back.GetAlgorithm(), o.Algorithm);
    ASSERT_EQ(back.GetSignatureCount(), 1);
    EXPECT_EQ(back.GetSignature(0)->Validate(), csvValid);
    if (o.Algorithm != 0x7004) { EXPECT_EQ(PythonCheck(der), "ok\n"); }
    int status = 0;
    const std::string path = cms_test::TempPath("se_openssl.der");
    cms_test::WriteFile(path, der);
    // This parses and prints the structure without decrypting, so status 0 says that the DER is
    // well formed for openssl.
    RunTool("openssl pkcs7 -inform DER -print -noout -in " + Q(path) + " 2>&1", &status);
    EXPECT_EQ(status, 0);
  }
}

// Content held in two pieces.
class TwoPieceMessage : public TElSignedAndEnvelopedCMSMessage {
public:
  // Swaps the content object the message holds. The test calls it after CreateNew, so that signing
  // and saving both work on the pieces.
  void UsePieces(const TElPKCS7SignedData& Data) { FContent = std::make_unique<TElCMSContent>(Data); }
};

TEST(SignedEnvelopedTest, MultiPieceContentIsOneCBCStream) {
  TElPKCS7SignedData parts;
  const ByteArray& c = Content();
  // With 16-octet AES blocks, the first block takes 13 octets from the first piece and 3 from the
  // second. Padding or restarting the cipher at the cut would spoil the output.
  const size_t cut = 13;  // not a block boundary
  parts.AddContentBytes(ByteSpan(c.data(), cut));
  parts.AddContentBytes(ByteSpan(c.data() + cut, c.size() - cut));
  TwoPieceMessage m;
  m.CreateNew(c.data(), int64_t(c.size()));
  m.UsePieces(parts);
  // Without two pieces the rest of the test would pass and prove nothing about joining them.
  ASSERT_EQ(m.GetContent()->GetPieceCount(), 2);
  auto recipient = Cert("recipient.pem");
  m.GetRecipients()->Add(recipient.get(), false);
  m.SetAlgorithm(SB_ALGORITHM_CNT_AES256);
  auto signer = Cert("signer.pem", "signer.key");
  m.GetSignature(m.AddSignature())->Sign(signer.get());
  TElMemoryStream out;
  m.Save(&out);
  EXPECT_EQ(PythonCheck(out.Bytes()), "ok\n");
  TElSignedAndEnvelopedCMSMessage back;
  EXPECT_EQ(Open(out.Bytes(), back), Content());
}

TEST(SignedEnvelopedTest, NothingIsWrittenWithoutARecipient) {
  // Two ways to have no usable recipient: none added, or just one whose certificate cannot serve.
  // Both must give the same code.
  for (const char* only : {"", "ec_signer.pem"}) {
    SCOPED_TRACE(only);
    TElSignedAndEnvelopedCMSMessage m;
    m.CreateNew(Content().data(), int64_t(Content().size()));
    if (*only) m.GetRecipients()->Add(Cert(only).get(), false);
    auto signer = Cert("signer.pem", "signer.key");
    // Signing stands outside the try block, so the expected error can come from Save alone.
    m.GetSignature(m.AddSignature())->Sign(signer.get());
    TElMemoryStream out;
    try {
      m.Save(&out);
      ADD_FAILURE();
    } catch (const EElCMSError& e) {
      EXPECT_EQ(e.GetCode(), SB_CMS_ERROR_NO_RECIPIENT_CERTIFICATE);
    }
    // Save has to detect the missing recipient before its first write; otherwise signed but
    // unencrypted content could reach the stream.
    EXPECT_EQ(out.GetSize(), 0);
  }
}

TEST(SignedEnvelopedTest, EdgeCases) {
  // Key lengths round down to whole bytes; too short is refused.
  {
    TElSignedAndEnvelopedCMSMessage m;
    const ByteArray der = MakeMessage({0x7004, 130, false}, m);
    // 130 bits hold 16 whole bytes, 130 / 8 = 16, and 16 * 8 = 128. The rounded value is stored
    // back in the message.
    EXPECT_EQ(m.GetBitsInKey(), 128);
    TElSignedAndEnvelopedCMSMessage back;
    EXPECT_EQ(Open(der, back), Content());
    EXPECT_EQ(back.GetBitsInKey(), 128);
    TElSignedAndEnvelopedCMSMessage shortKey;
    try {
      // 24 bits are exactly 3 bytes, so the refusal comes from the minimum length and not from
      // rounding.
      MakeMessage({0x7004, 24, false}, shortKey);
      ADD_FAILURE();
    } catch (const EElCMSError& e) {
      EXPECT_EQ(e.GetCode(), SB_CMS_ERROR_INVALID_KEY_LENGTH);
    }
  }
  // RC2 128: SEQUENCE { INTEGER 58, OCTET STRING IV }, in DER.
  {
    TElSignedAndEnvelopedCMSMessage m;
    MakeMessage({0x7004, 128, false}, m);
    const ByteArray& params =
        m.GetPKCS7Message()->GetSignedAndEnvelopedData()->GetEncryptedContent()->GetContentEncryptionAlgorithmParams();
    // 15 octets: 2 of SEQUENCE header, 3 for the INTEGER, 2 of OCTET STRING header and 8 of IV.
    // The IV is left out of the comparison below.
    ASSERT_EQ(params.size(), 15u);
    EXPECT_EQ(ByteArray(params.begin(), params.begin() + 7), (ByteArray{0x30, 0x0D, 0x02, 0x01, 0x3A, 0x04, 0x08}));
  }
  const ByteArray der = MakeMessage({});
  // Only a matching certificate without its private key: 9253.
  {
    TElSignedAndEnvelopedCMSMessage m;
    auto noKey = Cert("recipient.pem");
    m.GetRecipients()->Add(noKey.get(), false);
    TElMemoryStream in(der);
    try {
      m.Open(&in);
      ADD_FAILURE();
    } catch (const EElCMSError& e) {
      EXPECT_EQ(e.GetCode(), SB_CMS_ERROR_NO_RECIPIENT_CERTIFICATE);
    }
  }
  // The first matching certificate holds a wrong key; the second opens it.
  {
    TElSignedAndEnvelopedCMSMessage m;
    // The certificate matches the recipient entry, but the key belongs to the signer, so the
    // failure shows up when the content key is decrypted.
    auto wrong = Cert("recipient.pem", "signer.key");
    m.GetRecipients()->Add(wrong.get(), true);
    // Open adds the right certificate second, so a failure with the first must not end the search.
    EXPECT_EQ(Open(der, m), Content());
  }
  // Only the wrong key: 9250.
  {
    TElSignedAndEnvelopedCMSMessage m;
    auto wrong = Cert("recipient.pem", "signer.key");
    m.GetRecipients()->Add(wrong.get(), true);
    TElMemoryStream in(der);
    try {
      m.Open(&in);
      ADD_FAILURE();
    } catch (const EElCMSError& e) {
      EXPECT_EQ(e.GetCode(), SB_CMS_ERROR_NO_DECRYPTION_KEY);
    }
  }
  // No recipients: the content stays encrypted, the settings stay.
  {
    TElSignedAndEnvelopedCMSMessage m;
    // Both values differ from those der was made with, so a reader that overwrote them would be
    // noticed.
    m.SetAlgorithm(0x7010);
    m.SetBitsInKey(64);
    TElMemoryStream in(der);
    m.Open(&in);
    EXPECT_EQ(m.GetAlgorithm(), 0x7010);
    EXPECT_EQ(m.GetBitsInKey(), 64);
    // Open raises nothing here, so a size other than the plain one is the sign that nothing was
    // decrypted.
    EXPECT_NE(m.GetContent()->GetSize(), int64_t(Content().size()));
  }
  // GOST 28147-89 is not available.
  {
    TElSignedAndEnvelopedCMSMessage m;
    try {
      MakeMessage({0x7023, 0, false}, m);
      ADD_FAILURE();
    } catch (const EElCMSError& e) {
      EXPECT_EQ(e.GetCode(), SB_CMS_ERROR_UNSUPPORTED_ALGORITHM);
    }
  }
  // A plain signed message is not signed-and-enveloped.
  {
    TElSignedCMSMessage plain;
    plain.CreateNew(Content().data(), int64_t(Content().size()));
    auto signer = Cert("signer.pem", "signer.key");
    plain.GetSignature(plain.AddSignature())->Sign(signer.get());
    TElMemoryStream out;
    plain.Save(&out);
    TElSignedAndEnvelopedCMSMessage m;
    // Rewinds, so that Open starts at the first octet just written.
    out.SetPosition(0);
    try {
      m.Open(&out);
      ADD_FAILURE();
    } catch (const EElCMSError& e) {
      EXPECT_EQ(e.GetCode(), SB_CMS_ERROR_NO_SIGNED_DATA);
    }
  }
}

}  // namespace cms_signed_enveloped_test
