#include "net/http/server/http_server_params.h"

#include "net/http/server/http_session.h"

namespace ovik {

void TElHTTPServerRequestParams::Assign(const TElHTTPParams& source) {
  TElHTTPCustomRequestParams::Assign(source);
  if (auto* s = dynamic_cast<const TElHTTPServerRequestParams*>(&source)) {
    HTTPVersion = s->HTTPVersion;
    Method = s->Method;
    CustomMethod = s->CustomMethod;
    URL = s->URL;
    IsWebSocket = s->IsWebSocket;
  }
}

std::unique_ptr<TElHTTPParams> TElHTTPServerRequestParams::Clone() const {
  auto r = std::make_unique<TElHTTPServerRequestParams>();
  r->Assign(*this);
  return r;
}

bool TElHTTPServerRequestParams::IsAuthorized() const {
  if (SkipAuth) return true;
  const bool a = !RequireAuth || Authenticated || (Session && Session->LoggedIn);
  if (RequireOAuth2) return a && Session && Session->TokenAuthenticated;
  return a;
}

void TElHTTPServerResponseParams::Assign(const TElHTTPParams& source) {
  TElHTTPParams::Assign(source);
  if (auto* s = dynamic_cast<const TElHTTPServerResponseParams*>(&source)) {
    SupportsRanges = s->SupportsRanges;
    UseChunkedTransfer = s->UseChunkedTransfer;
    Location = s->Location;
    StatusCode = s->StatusCode;
    Expires = s->Expires;
    KeepAlive = s->KeepAlive;
    ReasonPhrase = s->ReasonPhrase;
    Server = s->Server;
    LastModified = s->LastModified;
  }
}

std::unique_ptr<TElHTTPParams> TElHTTPServerResponseParams::Clone() const {
  auto r = std::make_unique<TElHTTPServerResponseParams>();
  r->Assign(*this);
  return r;
}

}  // namespace ovik
