#pragma once
// The fixture of the signing tests: the test signer's certificate and key,
// and new signatures each with a SHA-256 PKCS#7 handler of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pdf/document/pdf_document.h"
#include "pdf/security/public_key_handler.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "rtl/text.h"
#include "security_test_support.h"

namespace ovik::sectest {

// The test signer's certificate with its key, in a storage of its own.
inline std::unique_ptr<TElMemoryCertStorage> LoadSigner() {
  const std::string dir = OVIK_TEST_DATA_DIR "/pdf/signatures/";
  const std::string text = StringOf(ReadFileBytes(dir + "signer.pem"));
  const size_t b = text.find("-----BEGIN CERTIFICATE-----") + 27, e = text.find("-----END CERTIFICATE-----");
  TElX509Certificate cert;
  cert.LoadFromBuffer(Base64DecodeTolerant(text.substr(b, e - b)));
  const ByteArray key = ReadFileBytes(dir + "signer.key");
  EXPECT_EQ(cert.LoadKeyFromBufferPEM(key.data(), int32_t(key.size()), ""), 0);
  auto storage = std::make_unique<TElMemoryCertStorage>();
  storage->Add(&cert, true);
  return storage;
}

class SigningFixture : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    RegisterHandlers();
    Signer = LoadSigner().release();
  }
  static void TearDownTestSuite() {
    delete Signer;
    Signer = nullptr;
  }
  // A new invisible signature with its own SHA-256 PKCS#7 handler, signing
  // with the given storage (the suite's by default).
  TElPDFSignature* AddSigned(TElPDFDocument& doc, TElMemoryCertStorage* storage = nullptr) {
    Handlers.push_back(std::make_unique<TElPDFPublicKeySecurityHandler>());
    TElPDFPublicKeySecurityHandler& h = *Handlers.back();
    h.SetCertStorage(storage ? storage : Signer);
    h.SetSignatureFormat(1);
    h.SetHashAlgorithm(0x7104);
    TElPDFSignature* s = doc.GetSignature(doc.AddSignature());
    s->SetHandler(&h);
    s->FInvisible = true;
    return s;
  }
  static inline TElMemoryCertStorage* Signer = nullptr;
  std::vector<std::unique_ptr<TElPDFPublicKeySecurityHandler>> Handlers;
};

}  // namespace ovik::sectest
