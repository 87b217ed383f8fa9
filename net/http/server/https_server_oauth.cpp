// The OAuth2 authorisation server of the engine.
#include "crypto/random/random.h"
#include "net/http/server/https_server.h"
#include "net/http/server/oauth2.h"
#include "rtl/text.h"

namespace ovik {

// Acts as an OAuth2 authorisation server whose steps are tied together by the session object.
// ProcessOAuth2Request checks the application, stores fresh codes, tokens and a ConfirmationID in
// the current session and shows the confirmation page. HandleOAuth2AllowDeny recognises the user's
// choice by that ConfirmationID and redirects with a code or a token. HandleTokenRequest
// authenticates the client and then exchanges a code, renews tokens, or opens a new session for
// the password and client credentials grants. Answers leave through SendPageWithStatusCode, which
// can destroy FRequest, so request data must be read before sending.
const char* const TElHTTPSServer::kDefaultConfirmPageTemplate =
    "<html><head><title>RozozuRazivuze OAuth2 Confirmation Page</title></head><body><center><h1>An application "
    "would like to connect to your account!</h1><h2>The application %APPNAME% would like the ability to "
    "access:</h2><h3>%SCOPE%</h3><button type=\"button\" id=\"yes\">Yes</button><button type=\"button\" "
    "id=\"no\">No</button></center><script>document.getElementById('yes').onclick = function() {window.location = "
    "\"%ALLOW_URL%\";};document.getElementById('no').onclick = function() {window.location = "
    "\"%DENY_URL%\";};</script></body></html>";

// The base storage has no applications of its own; a derived class must override this, as the
// memory storage does.
const TElHTTPOAuth2Application* TElHTTPOAuth2CustomApplicationStorage::FindApplication(const std::string&) {
  throw EElHTTPSServerError(0, "Not implemented");
}

TElHTTPOAuth2Application& TElHTTPOAuth2MemoryApplicationStorage::Add(const std::string& ClientID) {
  std::lock_guard<std::mutex> g(FLock);
  // The index operator creates the entry if needed, so adding a known ClientID returns the
  // existing application with its other fields unchanged.
  TElHTTPOAuth2Application& a = FApps[ClientID];
  a.ClientID = ClientID;
  return a;
}

const TElHTTPOAuth2Application* TElHTTPOAuth2MemoryApplicationStorage::FindApplication(const std::string& ClientID) {
  std::lock_guard<std::mutex> g(FLock);
  auto it = FApps.find(ClientID);
  // Null means an unknown client, and the callers here refuse the request on it.
  return it == FApps.end() ? nullptr : &it->second;
}

// Keeps the unreserved URL characters and writes every other byte as a percent sign and two
// hexadecimal digits: "a b&c" becomes "a%20b%26c". Multi-byte characters are encoded byte by byte.
std::string URLEncodeComponent(const std::string& Text) {
  std::string out;
  // The unsigned type matters: isalnum is undefined for negative values, which a plain char can
  // hold above 127.
  for (unsigned char c : Text) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += char(c);
    else out += "%" + IntToHex(c, 2);
  }
  return out;
}

// Only a difference in length ends the comparison early; equal lengths are compared in constant
// time. CheckBasicAuthForOAuth2 and HandleOAuth2AllowDeny rule out an empty stored secret or
// ConfirmationID before they call this.
bool SecretsEqual(const std::string& A, const std::string& B) {
  return A.size() == B.size() &&
         ConstantTimeEqual(ByteSpan(reinterpret_cast<const uint8_t*>(A.data()), A.size()),
                           ByteSpan(reinterpret_cast<const uint8_t*>(B.data()), B.size()));
}

namespace {
// Looks the scope up among the application's "name=description" lines and returns the text to show
// to the user. With the line "mail=Read your mail", scope "mail" gives "Read your mail"; a line
// without a description gives the scope name itself. The whole Scope string is matched as one
// name.
std::string ScopeDescription(const TElHTTPOAuth2Application& App, const std::string& Scope, bool& Known) {
  const TStringList& scopes = App.GetScopes();
  // A request without a scope is accepted, with an empty description.
  Known = Scope.empty();
  for (int32_t i = 0; i < scopes.GetCount(); ++i) {
    const std::string& line = scopes[i];
    const size_t eq = line.find('=');
    // Without an equals sign eq is npos, and substr then yields the whole line as the name.
    if (line.substr(0, eq) == Scope) {
      Known = true;
      const std::string d = eq == std::string::npos ? std::string() : line.substr(eq + 1);
      return d.empty() ? Scope : d;
    }
  }
  return Scope;
}
}  // namespace

// The client of a token request: Basic credentials or the client_id and
// client_secret fields; the secret must match.
bool TElHTTPSServer::CheckBasicAuthForOAuth2(std::string& ClientID) {
  TElHTTPServerRequestParams& r = *FRequest;
  std::string id, secret;
  if (StartsText("BASIC ", r.Authorization)) {
    ByteArray b;
    if (!Base64DecodeStrict(Trim(r.Authorization.substr(6)), b)) return false;
    const std::string t = StringOf(b);
    const size_t colon = t.find(':');
    if (colon == std::string::npos) return false;
    // OAuth2 has the client form-encode its id and secret before joining them for Basic, so each
    // part is decoded after the split; decoding earlier could bring in a colon that belongs to the
    // id.
    id = FormDecode(t.substr(0, colon));
    secret = FormDecode(t.substr(colon + 1));
  } else if (!r.Authorization.empty()) {
    // Another scheme in the header is refused outright, with no fallback to the form fields.
    return false;
  } else {
    TStringList form;
    // The fields come from the collected body, so this must run after the whole body has arrived.
    TElHTTPUtils::ParseQueryParameters(StringOf(FCollected), form);
    id = FormValue(form, "client_id");
    secret = FormValue(form, "client_secret");
  }
  const TElHTTPOAuth2Application* app = id.empty() ? nullptr : ApplicationInfoStorage->FindApplication(id);
  // An application without a secret cannot use the token endpoint, because an empty stored secret
  // is refused before the comparison.
  if (!app || app->ClientSecret.empty() || !SecretsEqual(app->ClientSecret, secret)) return false;
  // The caller's ClientID is written only on success.
  ClientID = id;
  return true;
}

void TElHTTPSServer::SendJsonError() {
  static const char kError[] = "{\"error\":\"invalid_request\"}";
  FBodyEventEnabled = false;
  // The size is reduced by one to leave out the terminating null of the array.
  SendPageWithStatusCode(400, ByteSpan(reinterpret_cast<const uint8_t*>(kError), sizeof kError - 1), "",
                         "application/json", "", "", 0);
}

void TElHTTPSServer::SendAccessToken(const TElHTTPSession& Session) {
  // The tokens are alphanumeric, so they go into the JSON text without escaping.
  const std::string body = "{\"access_token\":\"" + Session.AccessToken + "\", \"expires_in\":" +
                           std::to_string(TokenTTL) + ", \"refresh_token\":\"" + Session.RefreshToken +
                           "\", \"token_type\":\"" + TokenType + "\"}";
  FBodyEventEnabled = false;
  // The JSON content type also makes SendPageWithStatusCode add the no-store and no-cache headers,
  // which keep tokens out of caches.
  SendPageWithStatusCode(200, BytesOf(body), "", "application/json", "", "", 0);
}

// Opens a session for grants that involve no browser confirmation. It is already logged in and
// becomes the current session; the callers fill in Username and ClientID afterwards, so
// OnSessionCreate runs before those are set.
TElHTTPSession* TElHTTPSServer::NewGrantSession() {
  auto s = std::make_unique<TElHTTPSession>();
  s->Start(SessionTTL);
  // Tokens never get shorter than 16 characters, whatever TokenLength says.
  s->AccessToken = RandomAlphaNumeric(size_t(std::max(TokenLength, 16)));
  s->RefreshToken = RandomAlphaNumeric(size_t(std::max(TokenLength, 16)));
  // Times are counted in days, so seconds are divided by 86400: a TokenTTL of 3600 adds about
  // 0.0417.
  s->TokenExpires = NowUTC() + double(TokenTTL) / 86400.0;
  s->LoggedIn = true;
  // The unique_ptr lets go before the session is handed to SessionManager, so it is not deleted
  // when this method returns.
  TElHTTPSession* raw = s.release();
  SessionManager->AddSession(raw);
  FCurrentSession = raw;
  // The cookie waits here until SendPageWithStatusCode adds it to the next page, which is the
  // token answer.
  FPendingCookie = MakeSessionCookie(*raw);
  if (OnSessionCreate) OnSessionCreate(*this, *FRequest, *raw, FPendingCookie);
  return raw;
}

// A complete POST to TokenURL.
void TElHTTPSServer::HandleTokenRequest(const TStringList& Form) {
  TElHTTPServerRequestParams& r = *FRequest;
  const std::string grant = FormValue(Form, "grant_type");
  std::string client;
  // Every grant names its client and proves it.
  if (!CheckBasicAuthForOAuth2(client)) {
    SendJsonError();
    return;
  }
  if (grant == "authorization_code") {
    const std::string code = FormValue(Form, "code");
    TElHTTPSession* s = SessionManager->FindSessionByCode(code);
    // The code must belong to this client and come from a "code" request. The redirect_uri must
    // equal the stored ReturnURL, which is the registered URI even if the authorisation request
    // left it out.
    if (!s || s->ClientID != client || s->ResponseType != 0 || s->ReturnURL != FormValue(Form, "redirect_uri")) {
      SendJsonError();
      return;
    }
    s->AuthCode.clear();  // a code is good for one exchange
    // The access token was generated before the user confirmed, so its lifetime is counted from
    // the exchange.
    s->TokenExpires = NowUTC() + double(TokenTTL) / 86400.0;
    SendAccessToken(*s);
  } else if (grant == "refresh_token") {
    TElHTTPSession* s = SessionManager->FindSessionByRefreshToken(FormValue(Form, "refresh_token"));
    // A refresh token works only for the client it was issued to.
    if (!s || s->ClientID != client) {
      SendJsonError();
      return;
    }
    // Both tokens are replaced, so the session no longer holds the refresh token that was just
    // used.
    s->AccessToken = RandomAlphaNumeric(size_t(std::max(TokenLength, 16)));
    s->RefreshToken = RandomAlphaNumeric(size_t(std::max(TokenLength, 16)));
    s->TokenExpires = NowUTC() + double(TokenTTL) / 86400.0;
    SendAccessToken(*s);
  } else if (grant == "password" || grant == "client_credentials") {
    const std::string scope = FormValue(Form, "scope");
    bool allow = true;
    if (grant == "password") {
      const std::string user = FormValue(Form, "username");
      std::string password = FormValue(Form, "password");
      // This event can veto the grant but not approve it alone: OnVerifyUserAuthInfo must still
      // accept the password, and without that handler the grant is refused.
      if (OnOAuth2PasswordGrantTypeRequested) OnOAuth2PasswordGrantTypeRequested(*this, user, scope, allow);
      bool accept = false;
      r.Username = user;
      if (allow && !user.empty() && OnVerifyUserAuthInfo) OnVerifyUserAuthInfo(*this, r, hamOAuth2, user, password, accept);
      SecureZero(password.data(), password.size());
      allow = allow && accept;
      if (allow) {
        TElHTTPSession* s = NewGrantSession();
        s->Username = user;
        s->ClientID = client;
        SendAccessToken(*s);
        return;
      }
    } else {
      // The client has already proved its secret, so allow stays true unless this handler clears
      // it.
      if (OnOAuth2ClientCredentialsGrantTypeRequested)
        OnOAuth2ClientCredentialsGrantTypeRequested(*this, client, scope, allow);
      if (allow) {
        TElHTTPSession* s = NewGrantSession();
        s->ClientID = client;
        SendAccessToken(*s);
        return;
      }
    }
    // Both grant types end here when they were not allowed.
    SendJsonError();
  } else {
    SendJsonError();
  }
}

// The authorisation endpoint; true when it answered.
bool TElHTTPSServer::ProcessOAuth2Request() {
  TElHTTPServerRequestParams& r = *FRequest;
  // Only the part before the question mark is compared. Without one, find returns npos and substr
  // keeps the whole URL.
  const std::string path = r.URL.substr(0, r.URL.find('?'));
  if (path != AuthorizationURL) return false;
  FBodyEventEnabled = false;
  if (!FCurrentSession) throw EElHTTPSServerError(0, "No session exists for current user to initialize OAuth2");
  TStringList query;
  TElHTTPUtils::ParseQueryParameters(TElHTTPUtils::ExtractQuery(r.URL), query);
  if (query.GetCount() == 0) {
    SendStatusPage(400);
    return true;
  }
  const std::string type = FormValue(query, "response_type"), client = FormValue(query, "client_id"),
                    state = FormValue(query, "state"), scope = FormValue(query, "scope");
  std::string redirect = FormValue(query, "redirect_uri");
  const TElHTTPOAuth2Application* app = client.empty() ? nullptr : ApplicationInfoStorage->FindApplication(client);
  // Errors go back only to the application's own redirect URI; a request
  // naming another one gets a plain 400.
  if (!app || app->RedirectURI.empty() || (!redirect.empty() && redirect != app->RedirectURI)) {
    SendStatusPage(400);
    return true;
  }
  // From here on the registered URI is used, even when the request named none.
  redirect = app->RedirectURI;
  // Type 1 makes SendPageWithStatusCode put the error in the query, type 2 in the fragment, where
  // the "token" flow returns its results.
  const int32_t errorType = type == "token" ? 2 : 1;
  if (type != "code" && type != "token") {
    // The page writer appends "&error=", so a URI without a query first gets a question mark:
    // "/cb" becomes "/cb?&error=..." and "/cb?a=1" becomes "/cb?a=1&error=...". It appends the
    // state as given, hence the encoding here.
    SendPageWithStatusCode(302, {}, redirect + (redirect.find('?') == std::string::npos ? "?" : ""), "",
                           "unsupported_response_type", URLEncodeComponent(state), 1);
    return true;
  }
  bool known = false;
  const std::string description = ScopeDescription(*app, scope, known);
  if (!known) {
    // An error in the fragment needs no question mark, so one is added only for type 1.
    SendPageWithStatusCode(302, {}, redirect + (errorType == 1 && redirect.find('?') == std::string::npos ? "?" : ""),
                           "", "invalid_scope", URLEncodeComponent(state), errorType);
    return true;
  }
  TElHTTPSession& s = *FCurrentSession;
  s.AuthCode = RandomAlphaNumeric(size_t(std::max(TokenLength, 16)));
  s.AccessToken = RandomAlphaNumeric(size_t(std::max(TokenLength, 16)));
  s.RefreshToken = RandomAlphaNumeric(size_t(std::max(TokenLength, 16)));
  // A new request overwrites the previous ConfirmationID, so only the latest confirmation page of
  // a session can still be answered.
  s.ConfirmationID = RandomAlphaNumeric(32);
  s.State = state;
  s.ResponseType = type == "token" ? 1 : 0;
  s.ReturnURL = redirect;
  s.ClientID = client;
  std::string page = ConfirmPageTemplate;
  // The name and the description are escaped because they are placed into HTML.
  page = ReplaceAllText(page, "%APPNAME%", HTMLEscape(app->Name));
  page = ReplaceAllText(page, "%SCOPE%", HTMLEscape(description));
  // The ConfirmationID directly follows the configured URL; HandleOAuth2AllowDeny builds the same
  // string to recognise the answer.
  page = ReplaceAllText(page, "%DENY_URL%", HTMLEscape(AuthDenyURL + s.ConfirmationID));
  page = ReplaceAllText(page, "%ALLOW_URL%", HTMLEscape(AuthAllowURL + s.ConfirmationID));
  SendPageWithStatusCode(200, BytesOf(page), "", "text/html; charset=utf-8", "", "", 0);
  return true;
}

// The allow and deny URLs; true when the engine answered.
bool TElHTTPSServer::HandleOAuth2AllowDeny() {
  TElHTTPServerRequestParams& r = *FRequest;
  TElHTTPSession* s = FCurrentSession;
  // No confirmation is pending, so the URL is left to normal handling.
  if (!s || s->ConfirmationID.empty()) return false;
  // The whole URL is compared, so an added query string prevents a match.
  if (SecretsEqual(r.URL, AuthDenyURL + s->ConfirmationID)) {
    if (!AuthorizationDeniedPage.empty()) {
      // The request is turned into one for the denied page, and SkipAuth lets it pass
      // CheckAuthorization. The method then returns false so that normal handling serves that
      // page.
      r.URL = AuthorizationDeniedPage;
      r.SkipAuth = true;
    }
    s->ResetOAuth2State();
    if (OnAuthorizationDenied) OnAuthorizationDenied(*this, r, *s);
    return false;
  }
  if (!SecretsEqual(r.URL, AuthAllowURL + s->ConfirmationID)) return false;
  FBodyEventEnabled = false;
  s->ConfirmationID.clear();  // one answer per authorisation
  if (s->ResponseType == 1) {
    // The token is handed out by this redirect, so its lifetime starts now.
    s->TokenExpires = NowUTC() + double(TokenTTL) / 86400.0;
    std::string target = TElHTTPUtils::CombinePath(s->ReturnURL, "#access_token=" + s->AccessToken +
                                                                       "&token_type=" + TokenType +
                                                                       "&expires_in=" + std::to_string(TokenTTL));
    if (!s->State.empty()) target += "&state=" + URLEncodeComponent(s->State);
    // The token flow has no code exchange, so the unused code is dropped.
    s->AuthCode.clear();
    SendRedirectTo(target, 2);
  } else if (s->ResponseType == 0) {
    // The code stays in the session for HandleTokenRequest, which clears it and sets the token's
    // expiry.
    std::string target = TElHTTPUtils::CombinePath(s->ReturnURL, "?code=" + s->AuthCode);
    if (!s->State.empty()) target += "&state=" + URLEncodeComponent(s->State);
    SendRedirectTo(target, 1);
  } else {
    throw EElHTTPSServerError(0, "Error Message");
  }
  return true;
}

}  // namespace ovik
