#include "net/http/client/bounded_body.h"

#include "net/http/http_errors.h"

namespace ovik {

int64_t TElBoundedMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count > 0 && GetPosition() + Count > FLimit)
    throw EElHTTPSContentError(SB_HTTP_ERROR_INVALID_RESPONSE, "Response body too large");
  return TElMemoryStream::Write(Buffer, Count);
}

bool ResponseCompleteDespiteLoss(TElHTTPSClient& Client, TElMemoryStream& Body) {
  const int64_t announced = Client.GetResponseContentLength();
  // A coded body's decoded size says nothing about the coded length.
  if (!TElHTTPSClient::GetHeaderByName(Client.GetResponseHeaders(), "Content-Encoding").empty()) return false;
  return Client.GetServerStatusCode() == 200 && Body.GetSize() > 0 && announced > 0 && Body.GetSize() >= announced;
}

}  // namespace ovik
