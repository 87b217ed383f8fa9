/*
 * Fetches a body over HTTP or HTTPS into bounded memory and returns the status. Refused arguments
 * and non-fatal exceptions both give 0 with an empty Body.
 */
#include "pki/retrieval/ctl_downloader.h"

#include "net/http/client/bounded_body.h"
#include "pki/retrieval/http_server_check.h"

namespace ovik {

int32_t TElHTTPCTLDownloader::Download(const std::string& URL, TElX509CertificateValidator* Validator,
                                       int64_t MaxSize, ByteArray& Body) {
  Body.clear();
  if (!IsHTTPLocation(URL) || MaxSize <= 0) return 0;
  TElRetrievalHTTPClient client;
  client.SetValidator(Validator);
  try {
    // One byte short of the limit: a body of MaxSize bytes is refused too.
    TElBoundedMemoryStream body(MaxSize - 1);
    int32_t status = 0;
    {
      TElOutputStreamScope attach(*client.Get(), &body);
      status = client.Get()->Get(URL);
    }
    // Other statuses are returned too, but with Body left empty.
    if (status >= 200 && status <= 299) Body = body.Bytes();
    return status;
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
  }
  Body.clear();
  return 0;
}

void RegisterHTTPCTLDownloader() {
  // Registration passes on a bare pointer, so the object is static and outlives this call.
  static TElHTTPCTLDownloader downloader;
  SetCTLDownloader(&downloader);
}

}  // namespace ovik
