/*
 * Turns fixture files into loaded certificates, CRLs and OCSP answers, and puts folder-backed
 * transports behind the validator's download managers so that no test needs a network. A location
 * passes through a factory, which checks its URL prefix and makes a retriever or client, which in
 * turn reads the file. Tests never hold those objects, so they steer them through static accessors
 * shared by the whole process: a hook run before a CRL download, the OCSP answer to give, a SHA-1
 * switch and a request counter. RegisterFolderTransports must run before an online validation can
 * reach any of this.
 */
#pragma once
// Fixtures of the chain validator tests (tests/data/pki/validation, made by
// make_pki.sh), the moment they are checked at, and test transports that
// serve CA certificates, CRLs and OCSP answers from that folder.
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "pki/ocsp/ocsp_client.h"
#include "pki/validation/certificate_validator.h"
#include "pki/x509/crl.h"
#include "pki/x509/crl_manager.h"
#include "rtl/bytes.h"
#include "rtl/datetime.h"

namespace validation_test {

using namespace ovik;

// 2026-06-01 00:00:00 UTC, 1780272000 for openssl -attime.
inline TDateTime Moment() { return EncodeDateTime(2026, 6, 1, 0, 0, 0, 0); }
// Must name the same instant as Moment(), since tests compare the validator's verdict at one with
// openssl's at the other: 1767225600 (1 January 2026) + 151 days * 86400 = 1780272000.
constexpr const char* kAtTime = "1780272000";

inline std::string DataPath(const std::string& Name) {
  return std::string(OVIK_TEST_DATA_DIR) + "/pki/validation/" + Name;
}

// A file that cannot be opened reads as an empty array, without an error, so a misspelled fixture
// name shows only in what is loaded from it.
inline ByteArray ReadFile(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  return ByteArray(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline ByteArray ReadData(const std::string& Name) { return ReadFile(DataPath(Name)); }

// Decodes the first PEM block only. Input without a BEGIN line is returned as it is, so DER files
// can take the same path.
inline ByteArray PemBody(const ByteArray& Pem) {
  std::string text(Pem.begin(), Pem.end());
  size_t begin = text.find("-----BEGIN");
  if (begin == std::string::npos) return Pem;
  // Skips the rest of the BEGIN line, whose label would otherwise be decoded as Base64.
  begin = text.find('\n', begin);
  size_t end = text.find("-----END", begin);
  return Base64DecodeTolerant(text.substr(begin, end - begin));
}

inline std::shared_ptr<TElX509Certificate> Cert(const std::string& Name) {
  auto c = std::make_shared<TElX509Certificate>();
  c->LoadFromBuffer(PemBody(ReadData(Name + ".pem")));
  return c;
}

inline std::unique_ptr<TElCertificateRevocationList> CRL(const std::string& Name) {
  auto c = std::make_unique<TElCertificateRevocationList>();
  c->LoadFromBuffer(PemBody(ReadData(Name + ".crl")));
  return c;
}

// Unlike Cert and CRL, takes the file name with its extension and expects DER.
inline std::unique_ptr<TElOCSPResponse> Response(const std::string& Name) {
  auto r = std::make_unique<TElOCSPResponse>();
  r->Load(ReadData(Name));
  return r;
}

// Serves "http://ca.ovik.test/NAME.pem" from the folder.
class FolderCertificateRetriever : public TElCustomCertificateRetriever {
public:
  bool Supports(TSBGeneralName NameType, const std::string& Location) override {
    return NameType == gnUniformResourceIdentifier && Location.rfind("http://ca.ovik.test/", 0) == 0;
  }
  std::unique_ptr<TElX509Certificate> GetCertificate(const TElX509Certificate*, TSBGeneralName,
                                                     const std::string& Location) override {
    std::string name = Location.substr(std::string("http://ca.ovik.test/").size());
    auto c = std::make_unique<TElX509Certificate>();
    c->LoadFromBuffer(PemBody(ReadData(name)));
    return c;
  }
};

class FolderCertificateRetrieverFactory : public TElCustomCertificateRetrieverFactory {
public:
  bool SupportsLocation(TSBGeneralName NameType, const std::string& Location) override {
    // Asks a temporary retriever, so that factory and retriever cannot disagree on a location.
    return FolderCertificateRetriever().Supports(NameType, Location);
  }
  std::unique_ptr<TElCustomCertificateRetriever> GetRetrieverInstance(TElX509CertificateValidator*) override {
    return std::make_unique<FolderCertificateRetriever>();
  }
};

// Serves "http://crl.ovik.test/NAME.crl"; BeforeFetch runs first with the
// validator that made the retriever (a download that validates its server).
class FolderCRLRetriever : public TElCustomCRLRetriever {
public:
  explicit FolderCRLRetriever(TElX509CertificateValidator* Validator) : FValidator(Validator) {}
  bool Supports(TSBGeneralName NameType, const std::string& Location) override {
    return NameType == gnUniformResourceIdentifier && Location.rfind("http://crl.ovik.test/", 0) == 0;
  }
  std::unique_ptr<TElAbstractCRL> GetCRL(const TElX509Certificate*, const TElX509Certificate*, TSBGeneralName,
                                         const std::string& Location) override {
    // Runs in the middle of the outer validation, before the CRL is read; an empty hook is
    // skipped.
    if (BeforeFetch()) BeforeFetch()(FValidator);
    auto crl = std::make_unique<TElCertificateRevocationList>();
    std::string name = Location.substr(std::string("http://crl.ovik.test/").size());
    crl->LoadFromBuffer(PemBody(ReadData(name)));
    return crl;
  }
  // Stays set for later retrievers until replaced; ValidatorTest::SetUp resets it.
  static std::function<void(TElX509CertificateValidator*)>& BeforeFetch() {
    static std::function<void(TElX509CertificateValidator*)> f;
    return f;
  }

private:
  TElX509CertificateValidator* FValidator;
};

class FolderCRLRetrieverFactory : public TElCustomCRLRetrieverFactory {
public:
  bool Supports(TSBGeneralName NameType, const std::string& Location) override {
    // The null validator does no harm, since Supports never uses it.
    return FolderCRLRetriever(nullptr).Supports(NameType, Location);
  }
  std::unique_ptr<TElCustomCRLRetriever> GetRetrieverInstance(TElX509CertificateValidator* Validator) override {
    return std::make_unique<FolderCRLRetriever>(Validator);
  }
};

// Answers every request with the bytes of Answer(), a fixture name or an
// absolute path (no answer: no client).
class FolderOCSPClient : public TElOCSPClient {
public:
  bool SupportsLocation(const std::string& Location) override {
    // Refusing while Answer() is empty also protects the look at its first character in
    // PerformRequest.
    return !Answer().empty() && Location.rfind("http://ocsp.ovik.test/", 0) == 0;
  }
  int32_t PerformRequest(uint8_t& ServerResult, ByteArray& Reply) override {
    // Counted before the refusal below, so a refused SHA-256 request and its SHA-1 retry make 2.
    ++Requests();
    if (OnlySHA1() && GetHashAlgorithm() != 0x7101) {
      Reply.clear();
      ServerResult = 6;  // unauthorized
      // Returns 0 as a served answer does; the refusal shows only in ServerResult.
      return 0;
    }
    Reply = Answer()[0] == '/' ? ReadFile(Answer()) : ReadData(Answer());
    ServerResult = 0;
    return 0;
  }
  static std::string& Answer() {
    static std::string name;
    return name;
  }
  // A responder that answers SHA-1 certificate identifiers only.
  static bool& OnlySHA1() {
    // SetUp clears Answer() but neither this switch nor the counter, so a test that turns it on
    // must turn it off again, and one that counts must start from 0.
    static bool only = false;
    return only;
  }
  static int& Requests() {
    static int n = 0;
    return n;
  }
};

class FolderOCSPClientFactory : public TElCustomOCSPClientFactory {
public:
  bool SupportsLocation(const std::string& Location) override { return FolderOCSPClient().SupportsLocation(Location); }
  std::unique_ptr<TElOCSPClient> CreateClient(TElX509CertificateValidator*) override {
    return std::make_unique<FolderOCSPClient>();
  }
};

// Registers the folder transports once per process.
inline void RegisterFolderTransports() {
  // Static because the managers are given bare addresses that must stay valid after this function
  // returns. SetUp calls it for each test, passing the same three objects.
  static FolderCertificateRetrieverFactory certs;
  static FolderCRLRetrieverFactory crls;
  static FolderOCSPClientFactory ocsp;
  GetCertificateRetrieverManager()->RegisterRetrieverFactory(&certs);
  GetCRLManager()->RegisterCRLRetrieverFactory(&crls);
  GetOCSPClientManager()->RegisterFactory(&ocsp);
}

}  // namespace validation_test
