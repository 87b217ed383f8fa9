// The engine's Basic and Digest gate.
#include "net/http/server/https_server.h"
#include "crypto/random/random.h"
#include "rtl/text.h"
#include "rtl/trace.h"

namespace ovik {

namespace {
// Decides whether a request may go on, and answers with a 401 or the login page when it may not.
// CheckAuthorization picks the web form, Basic or Digest, and the two header schemes ask the
// application's event handlers about the user. A refusal goes through SendAuthRequired, whose
// Digest challenge carries a nonce from the same registry that CheckDigestAuth later consults.
// SendAuthRequired can close the connection and destroy FRequest, so a caller must return without
// touching the request again.
void AuthTrace(std::string_view Method, std::string_view Text) {
  if (TraceEnabled()) GlobalTrace().Write(llTrace, "HTTPServer", "SBHTTPSServer", "TElHTTPSServer", Method, Text);
}

std::string Masked(const std::string& s) { return std::string(s.size(), '*'); }

// An nc value: one to eight hexadecimal digits.
bool ParseNonceCount(const std::string& s, uint32_t& v) {
  // Eight digits is the most a uint32_t can hold, so the loop below cannot overflow.
  if (s.empty() || s.size() > 8) return false;
  v = 0;
  for (char c : s) {
    const int d = HexDigitValue(c);
    if (d < 0) return false;
    // Each digit shifts the earlier ones up by four bits: "1a" gives 1, then 1 * 16 + 10 = 26.
    v = v * 16 + uint32_t(d);
  }
  return true;
}
}  // namespace

// An assigned NonceRegistry takes precedence; otherwise a private one is made on first use and
// kept with the server. Challenges and checks must reach the same registry, or a nonce just handed
// out would not be recognised.
TElDigestNonceRegistry& TElHTTPSServer::Registry() {
  if (NonceRegistry) return *NonceRegistry;
  if (!FOwnRegistry) FOwnRegistry = std::make_unique<TElDigestNonceRegistry>();
  return *FOwnRegistry;
}

bool TElHTTPSServer::CheckAuthorization() {
  TElHTTPServerRequestParams& r = *FRequest;
  if (!r.RequireAuth || r.SkipAuth) return true;
  // In web form mode the Authorization header is not looked at.
  if (AuthWebForm) {
    if (FCurrentSession && !FCurrentSession->LoggedIn) {
      SendAuthRequiredPage();
      return false;
    }
    return true;
  }
  // Upper case serves only the scheme comparison. The credentials are cut from the original
  // header, because Base64 and the Digest values are case-sensitive.
  const std::string upper = UpperCase(r.Authorization);
  if (r.Authorization.empty()) {
    SendAuthRequired(false);
    return false;
  }
  if (AuthBasic && StartsText("BASIC ", upper)) return CheckBasicAuth(r.Authorization.substr(6));
  if (AuthDigest && StartsText("DIGEST ", upper)) return CheckDigestAuth(r.Authorization.substr(7));
  // Reached for an unknown scheme and for one that is switched off.
  SendAuthRequired(false);
  return false;
}

bool TElHTTPSServer::CheckBasicAuth(const std::string& Credentials) {
  TElHTTPServerRequestParams& r = *FRequest;
  ByteArray decoded;
  std::string user, password;
  // Undecodable text, a missing colon or an empty name leaves user empty, and the request is then
  // refused without asking the handler.
  if (Base64DecodeStrict(Trim(Credentials), decoded)) {
    const std::string text = StringOf(decoded);
    // The first colon separates the two, so a password may contain colons: "ann:a:b" gives user
    // "ann" and password "a:b".
    const size_t colon = text.find(':');
    if (colon != std::string::npos && colon > 0) {
      user = text.substr(0, colon);
      password = text.substr(colon + 1);
    }
    SecureZero(decoded.data(), decoded.size());
  }
  r.Username = user;
  bool accept = false;
  if (!OnVerifyUserAuthInfo)
    throw EElHTTPSServerError(SB_HTTPS_SERVER_ERROR_AUTH,
                              "Unable to authorize the user: OnVerifyUserAuthInfo event handler has not been assigned.");
  if (!user.empty()) OnVerifyUserAuthInfo(*this, r, hamBasic, user, password, accept);
  AuthTrace("CheckBasicAuth", Masked(user) + ":" + Masked(password) + (accept ? " accepted" : " refused"));
  SecureZero(password.data(), password.size());
  if (!accept) SendAuthRequired(false);
  return accept;
}

bool TElHTTPSServer::CheckDigestAuth(const std::string& Parameters) {
  TElHTTPServerRequestParams& r = *FRequest;
  TElDigestAuth d;
  d.Method = r.MethodText;
  d.ParseParameters(Parameters);
  // The response hash covers the URI the client states, so it must equal the requested URL, query
  // included; otherwise an answer computed for one resource would open another.
  if (d.URI != r.URL) {
    SendAuthRequired(false);
    return false;
  }
  r.Username = d.UserName;
  if (!OnGetUserDigestAuthInfo)
    throw EElHTTPSServerError(SB_HTTPS_SERVER_ERROR_AUTH,
                              "Unable to authorize the user using Digest authentication: OnGetUserDigestAuthInfo "
                              "event handler has not been assigned.");
  TElDigestNonceRegistry& reg = Registry();
  // Only nonces of this server, answered with qop "auth" and a counter:
  // without them a captured answer could be sent again.
  const TElDigestNonceRegistry::TCheck nonce = reg.CheckNonce(d.Nonce, AuthDigestExpire);
  uint32_t nc = 0;
  if (nonce == TElDigestNonceRegistry::ncForged || d.QOP != "auth" || !ParseNonceCount(d.NC, nc) || d.CNonce.empty()) {
    SendAuthRequired(false);
    return false;
  }
  std::string ha1;
  bool accept = false;
  // The handler is asked first for a ready HA1 hash. If it accepts but leaves that empty, a second
  // call with true asks for the plain password, and that call's verdict replaces the first.
  OnGetUserDigestAuthInfo(*this, r, d.UserName, false, ha1, accept);
  if (accept && ha1.empty()) {
    std::string password;
    bool plain = false;
    OnGetUserDigestAuthInfo(*this, r, d.UserName, true, password, plain);
    if (plain) d.Password = password;
    SecureZero(password.data(), password.size());
    accept = plain;
  }
  if (accept) {
    const std::string expected = d.CalculateResponse(ha1);
    // Lengths are compared first, then the contents in constant time, so timing does not tell how
    // many leading characters matched.
    accept = expected.size() == d.Response.size() &&
             ConstantTimeEqual(ByteSpan(reinterpret_cast<const uint8_t*>(expected.data()), expected.size()),
                               ByteSpan(reinterpret_cast<const uint8_t*>(d.Response.data()), d.Response.size()));
  }
  SecureZero(ha1.data(), ha1.size());
  AuthTrace("CheckDigestAuth", Masked(d.UserName) + (accept ? " accepted" : " refused"));
  if (!accept) {
    SendAuthRequired(false);
    return false;
  }
  // An expired nonce is reported only after the response proved right, so stale=TRUE tells a
  // client that its credentials are good and only a new nonce is needed.
  if (nonce == TElDigestNonceRegistry::ncStale) {
    SendAuthRequired(true);
    return false;
  }
  // A count at or below one already used is a replay.
  if (!reg.UseCount(d.Nonce, nc)) {
    SendAuthRequired(false);
    return false;
  }
  return true;
}

void TElHTTPSServer::AddAuthenticateHeaders(TStringList& Lines, bool Stale) {
  if (AuthBasic) Lines.Add("WWW-Authenticate: Basic realm=\"" + AuthRealm + "\"");
  if (AuthDigest) {
    TElDigestNonceRegistry& reg = Registry();
    // Every Digest challenge takes a new nonce from the registry. The 16 random bytes of opaque
    // become 32 hexadecimal digits.
    Lines.Add("WWW-Authenticate: Digest realm=\"" + AuthRealm + "\", qop=\"auth\", nonce=\"" + reg.NewNonce() +
              "\", opaque=\"" + BinaryToHexLower(RandomGenerate(16)) + "\"" + (Stale ? ", stale=TRUE" : ""));
  }
}

void TElHTTPSServer::SendAuthRequired(bool Stale) {
  if (AuthRealm.empty())
    throw EElHTTPSServerError(SB_HTTPS_SERVER_ERROR_AUTH, "Unable to authorize the user: AuthRealm property value not set");
  auto resp = std::make_unique<TElHTTPServerResponseParams>();
  resp->StatusCode = 401;
  resp->ContentLength = 0;
  resp->UseChunkedTransfer = false;
  const bool keep = EngineKeepAlive();
  resp->KeepAlive = keep;
  AddAuthenticateHeaders(resp->GetCustomHeaders(), Stale);
  FBodyEventEnabled = false;
  SendResponseHeaders(*FRequest, std::move(resp));
  ResponseComplete();
  if (keep) {
    // The connection stays open, so the rest of the refused request's body must be read before the
    // next request; an unknown length without chunks counts as zero.
    FReceiveState = 1;
    if (FRequest->ContentLength <= 0 && !FRequest->Chunked) FRequest->ContentLength = 0;
  } else {
    Close(true);
    FRequest.reset();
    FReceiveState = 0;
  }
}

}  // namespace ovik
