#include "online/retrieval/http_ocsp_client.h"

#include "net/http/client/bounded_body.h"
#include "online/retrieval/ctl_downloader.h"
#include "online/retrieval/http_cert_retriever.h"
#include "online/retrieval/http_crl_retriever.h"
#include "rtl/text.h"
#include "rtl/trace.h"

namespace ovik {

int32_t TElHTTPOCSPClient::PerformRequest(uint8_t& ServerResult, ByteArray& Reply) {
  if (GetURL().empty() || !FHTTPClient) return OCSP_RESULT_NO_TRANSPORT;
  ByteArray request;
  const int32_t created = CreateRequest(request);
  if (created != 0) return created;
  TElBoundedMemoryStream body(kMaxOCSPReplySize);
  int32_t status = 0;
  {
    TElOutputStreamScope attach(*FHTTPClient, &body);
    FHTTPClient->GetRequestParameters().ContentType = "application/ocsp-request";
    try {
      status = FHTTPClient->Post(GetURL(), request);
    } catch (const EElHTTPSConnectionShutdownError& e) {
      if (TraceEnabled(llError))
        GlobalTrace().WriteException("HTTPClient", "SBHTTPOCSPClient", "TElHTTPOCSPClient", "PerformRequest", e);
      return OCSP_RESULT_CONNECTION_LOST;
    } catch (const EElSSLClientConnectionLostError&) {
      // A cut answer is no answer.
      return OCSP_RESULT_CONNECTION_LOST;
    }
  }
  if (status != 200) return OCSP_RESULT_HTTP_ERROR;
  const std::string type =
      UpperCase(Trim(TElHTTPSClient::GetHeaderByName(FHTTPClient->GetResponseHeaders(), "Content-Type")));
  if (type != "APPLICATION/OCSP-REPLY" && type != "APPLICATION/OCSP-RESPONSE") return OCSP_RESULT_BAD_REPLY;
  Reply = body.Bytes();
  if (Reply.empty()) return OCSP_RESULT_BAD_REPLY;
  return ProcessReply(Reply, ServerResult);
}

bool TElHTTPOCSPClient::SupportsLocation(const std::string& Location) {
  return IsHTTPLocation(LowerCase(Trim(Location)));
}

bool TElHTTPOCSPClientFactory::SupportsLocation(const std::string& Location) { return IsHTTPLocation(Location); }

std::unique_ptr<TElOCSPClient> TElHTTPOCSPClientFactory::CreateClient(TElX509CertificateValidator* Validator) {
  auto client = std::make_unique<TElHTTPOCSPIntClient>();
  client->SetValidator(Validator);
  return client;
}

TElHTTPOCSPClientFactory* GetHTTPOCSPClientFactory() {
  static TElHTTPOCSPClientFactory factory;
  return &factory;
}

void RegisterHTTPOCSPClientFactory() { GetOCSPClientManager()->RegisterFactory(GetHTTPOCSPClientFactory()); }

void RegisterHTTPRetrieverFactories() {
  RegisterHTTPCertificateRetrieverFactory();
  RegisterHTTPCRLRetrieverFactory();
  RegisterHTTPOCSPClientFactory();
  RegisterHTTPCTLDownloader();
}

}  // namespace ovik
