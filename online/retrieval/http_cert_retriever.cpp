/*
 * Downloads a certificate into a bounded memory buffer and parses it with format detection. The
 * factory builds retrievers that own their HTTP client and passes them the validator that asked.
 * Failures after the request starts leave a reason in FFailure beside the null result.
 */
#include "online/retrieval/http_cert_retriever.h"

#include "net/http/client/bounded_body.h"
#include "pki/io/cert_formats.h"
#include "rtl/trace.h"

namespace ovik {

bool TElHTTPCertificateRetriever::Supports(TSBGeneralName, const std::string& Location) {
  return IsHTTPLocation(Location);
}

std::unique_ptr<TElX509Certificate> TElHTTPCertificateRetriever::GetCertificate(const TElX509Certificate*,
                                                                                TSBGeneralName,
                                                                                const std::string& Location) {
  // Keeps the reason of an earlier call from being taken for this one's.
  FFailure.clear();
  if (Location.empty() || !FHTTPClient) return nullptr;
  TElBoundedMemoryStream body(kMaxCertificateBodySize);
  int32_t status = 0;
  {
    TElOutputStreamScope attach(*FHTTPClient, &body);
    try {
      status = FHTTPClient->Get(Location);
    } catch (const EElHTTPSConnectionShutdownError& e) {
      if (TraceEnabled(llError))
        GlobalTrace().WriteException("HTTPClient", "SBHTTPCertRetriever", "TElHTTPCertificateRetriever",
                                     "RetrieveCertificate", e);
      FFailure = e.what();
      return nullptr;
    }
  }
  // Stricter than the 2xx range: a 204 or 206 is refused too.
  if (status != 200 || body.Bytes().empty()) {
    FFailure = AnswerFailure(status, body.Bytes().empty());
    return nullptr;
  }
  auto certificate = std::make_unique<TElX509Certificate>();
  bool loaded = false;
  try {
    // The 4 MiB body limit keeps the size well within int32_t.
    loaded = LoadFromBufferAuto(*certificate, body.Bytes().data(), int32_t(body.Bytes().size()), "") == 0;
  } catch (const std::exception& e) {
    // An ordinary parsing exception counts as a failed load, just like a nonzero result.
    if (IsFatalException(e)) throw;
  }
  if (!loaded) {
    FFailure = "The answer holds no certificate";
    return nullptr;
  }
  return certificate;
}

bool TElHTTPCertificateRetrieverFactory::SupportsLocation(TSBGeneralName, const std::string& Location) {
  return IsHTTPLocation(Location);
}

std::unique_ptr<TElCustomCertificateRetriever> TElHTTPCertificateRetrieverFactory::GetRetrieverInstance(
    TElX509CertificateValidator* Validator) {
  auto retriever = std::make_unique<TElHTTPIntCertificateRetriever>();
  retriever->SetValidator(Validator);
  return retriever;
}

TElHTTPCertificateRetrieverFactory* GetHTTPCertificateRetrieverFactory() {
  // Lives until the program ends, so the registered pointer stays valid.
  static TElHTTPCertificateRetrieverFactory factory;
  return &factory;
}

void RegisterHTTPCertificateRetrieverFactory() {
  GetCertificateRetrieverManager()->RegisterRetrieverFactory(GetHTTPCertificateRetrieverFactory());
}

}  // namespace ovik
