#include "online/retrieval/http_crl_retriever.h"

#include "net/http/client/bounded_body.h"
#include "pki/x509/crl.h"

namespace ovik {

bool TElHTTPCRLRetriever::Supports(TSBGeneralName NameType, const std::string& Location) {
  return NameType == gnUniformResourceIdentifier && IsHTTPLocation(Location);
}

std::unique_ptr<TElAbstractCRL> TElHTTPCRLRetriever::GetCRL(const TElX509Certificate*, const TElX509Certificate*,
                                                            TSBGeneralName NameType, const std::string& Location) {
  TElHTTPSClient* client = FOwnClient.Get();
  FFailure.clear();
  if (NameType != gnUniformResourceIdentifier || Location.empty()) return nullptr;
  try {
    TElBoundedMemoryStream body(kMaxCRLBodySize);
    int32_t status = 0;
    {
      TElOutputStreamScope attach(*client, &body);
      status = client->Get(Location);
    }
    if (status >= 400 || body.Bytes().empty()) {
      FFailure = AnswerFailure(status, body.Bytes().empty());
      return nullptr;
    }
    const ByteArray& data = body.Bytes();
    auto crl = std::make_unique<TElCertificateRevocationList>();
    if (crl->LoadFromBuffer(data.data(), int32_t(data.size())) == 0) return crl;
    crl = std::make_unique<TElCertificateRevocationList>();
    if (crl->LoadFromBufferPEM(data.data(), int32_t(data.size()), "") == 0) return crl;
    FFailure = "The answer holds no CRL";
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    FFailure = e.what();
  }
  return nullptr;
}

bool TElHTTPCRLRetrieverFactory::Supports(TSBGeneralName NameType, const std::string& Location) {
  return NameType == gnUniformResourceIdentifier && IsHTTPLocation(Location);
}

std::unique_ptr<TElCustomCRLRetriever> TElHTTPCRLRetrieverFactory::GetRetrieverInstance(
    TElX509CertificateValidator* Validator) {
  auto retriever = std::make_unique<TElHTTPCRLRetriever>();
  retriever->SetValidator(Validator);
  return retriever;
}

TElHTTPCRLRetrieverFactory* GetHTTPCRLRetrieverFactory() {
  static TElHTTPCRLRetrieverFactory factory;
  return &factory;
}

void RegisterHTTPCRLRetrieverFactory() { GetCRLManager()->RegisterCRLRetrieverFactory(GetHTTPCRLRetrieverFactory()); }

}  // namespace ovik
