#include "online/retrieval/ctl_downloader.h"

#include "net/http/client/bounded_body.h"
#include "online/retrieval/http_server_check.h"
#include "pki/validation/certificate_validator.h"

namespace ovik {

int32_t TElHTTPCTLDownloader::Download(const std::string& URL, TElX509CertificateValidator* Validator,
                                       int64_t MaxSize, ByteArray& Body) {
  Body.clear();
  if (!IsHTTPLocation(URL) || MaxSize <= 0) return 0;
  TElRetrievalHTTPClient client;
  client.SetValidator(Validator);
  if (Validator) {
    // Trust-list downloads resume TLS sessions as the validator's own
    // settings say; a lifetime the client refuses keeps its default.
    TElHTTPSClient& http = *client.Get();
    http.SetUseSSLSessionResumption(Validator->GetUseTLSSessionResumption());
    http.SetTLSSessionGroup(Validator->GetTLSSessionGroup());
    if (Validator->GetTLSSessionLifetime() > 0) http.SetTLSSessionLifetime(Validator->GetTLSSessionLifetime());
  }
  try {
    // One byte short of the limit: a body of MaxSize bytes is refused too.
    TElBoundedMemoryStream body(MaxSize - 1);
    int32_t status = 0;
    {
      TElOutputStreamScope attach(*client.Get(), &body);
      status = client.Get()->Get(URL);
    }
    if (status >= 200 && status <= 299) Body = body.Bytes();
    return status;
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
  }
  Body.clear();
  return 0;
}

void RegisterHTTPCTLDownloader() {
  static TElHTTPCTLDownloader downloader;
  SetCTLDownloader(&downloader);
}

}  // namespace ovik
