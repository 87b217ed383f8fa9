// Cookie sessions, the login form and logout of the server engine.
#include "net/http/server/https_server.h"
#include "net/http/server/oauth2.h"
#include "rtl/text.h"
#include "rtl/trace.h"

namespace ovik {

// Ties a request to a session, shows and checks the HTML login form, and ends a session on logout.
// LookupSession finds the session by cookie or access token, or starts one, and leaves it in
// FCurrentSession; the form and logout steps read it there, so it has to run before them.
// SendAuthRequiredPage gives the session its CSRF token, and HandleLoginForm compares the posted
// token with it, asks OnVerifyUserAuthInfo and, on success, gives the session a new ID.
const char* const TElHTTPSServer::kDefaultAuthFormTemplate =
    "<html><head><title>HTTP Login Page</title></head><body><center><h1>Enter login credentials</h2><form "
    "action=\"%URL%\" method=\"POST\">Login:<br/><input type=\"text\" name=\"%LOGIN%\"/><br/>Password:<br/><input "
    "type=\"password\" name=\"%PASSWORD%\"/><br/><input type=\"hidden\" name=\"%CSRF%\" "
    "value=\"%CSRF_TOKEN%\"/><input type=\"submit\" value=\"Login\"/></form></center></body></html>";

namespace {
void SessionTrace(std::string_view Method, std::string_view Text) {
  if (TraceEnabled()) GlobalTrace().Write(llTrace, "HTTPServer", "SBHTTPSServer", "TElHTTPSServer", Method, Text);
}
}  // namespace

// The search goes on behind the inserted text, so a To that holds From does not loop: "a" to "aa"
// in "aba" gives "aabaa". An empty From would match everywhere, so Text comes back unchanged.
std::string ReplaceAllText(std::string Text, const std::string& From, const std::string& To) {
  if (From.empty()) return Text;
  for (size_t p = Text.find(From); p != std::string::npos; p = Text.find(From, p + To.size()))
    Text.replace(p, From.size(), To);
  return Text;
}

std::string HTMLEscape(const std::string& Text) {
  std::string out;
  for (char c : Text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Lenient: a "%" without two hex digits after it stays as it is. "a%41+%4" gives "aA %4".
std::string FormDecode(const std::string& Text) {
  std::string out;
  for (size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < Text.size() && HexDigitValue(Text[i + 1]) >= 0 &&
               HexDigitValue(Text[i + 2]) >= 0) {
      out += char(HexDigitValue(Text[i + 1]) * 16 + HexDigitValue(Text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The first match wins. Items are split before they are decoded, so an escaped "=" stays part of
// the name: "a%3Db=1" is named "a=b". FormHas tells an empty value from a missing name.
std::string FormValue(const TStringList& Form, const std::string& Name) {
  for (int32_t i = 0; i < Form.GetCount(); ++i) {
    const std::string& item = Form[i];
    const size_t eq = item.find('=');
    if (FormDecode(item.substr(0, eq)) == Name) return eq == std::string::npos ? std::string() : FormDecode(item.substr(eq + 1));
  }
  return {};
}

bool FormHas(const TStringList& Form, const std::string& Name) {
  for (int32_t i = 0; i < Form.GetCount(); ++i)
    if (FormDecode(Form[i].substr(0, Form[i].find('='))) == Name) return true;
  return false;
}

bool TElHTTPSServer::ExtractSessionID(TElHTTPServerRequestParams& Request, const std::string& CookieName,
                                      std::string& SessionID) {
  const TStringList& cookies = Request.GetCookies();
  for (int32_t i = 0; i < cookies.GetCount(); ++i) {
    // Items at ";" and ",", double quotes grouping.
    std::vector<std::string> items;
    std::string cur;
    bool quoted = false;
    for (char c : cookies[i]) {
      // The quote signs stay in the item until its value is split off. The cookie text sid="a;b";
      // x=1 makes two items, and the first has the value a;b.
      if (c == '"') quoted = !quoted;
      if (!quoted && (c == ';' || c == ',')) {
        items.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    items.push_back(cur);
    for (const std::string& raw : items) {
      const std::string item = Trim(raw);
      const size_t eq = item.find('=');
      if (item.empty() || eq == std::string::npos) continue;
      std::string name = Trim(item.substr(0, eq)), value = Trim(item.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      if (name == CookieName) {
        SessionID = value;
        SessionTrace("ExtractSessionID", "found");
        return true;
      }
    }
  }
  return false;
}

// Wants exactly one blank, a scheme equal to TokenType, letter case included, and something after
// the blank. Token is set only on true.
bool TElHTTPSServer::ExtractAccessToken(TElHTTPServerRequestParams& Request, std::string& Token) {
  const std::string& a = Request.Authorization;
  const size_t sp = a.find(' ');
  if (sp == std::string::npos || a.find(' ', sp + 1) != std::string::npos) return false;
  if (a.substr(0, sp) != TokenType || sp + 1 >= a.size()) return false;
  Token = a.substr(sp + 1);
  return true;
}

std::string TElHTTPSServer::MakeSessionCookie(const TElHTTPSession& Session) const {
  std::string c = SessionCookieName + "=" + Session.SessionID + "; Path=/";
  if (SessionTTL > 0) c += "; Expires=" + TElHTTPUtils::DateTimeToHTTPTime(Session.Expires);
  // Out of reach of page scripts and of requests that other sites start.
  c += "; HttpOnly; SameSite=Strict";
  if (GetSSLMode()) c += "; Secure";
  return c;
}

bool TElHTTPSServer::LookupSession() {
  TElHTTPServerRequestParams& r = *FRequest;
  FCurrentSession = nullptr;
  TElHTTPSession* found = nullptr;
  bool expired = false;
  std::string id, token;
  // A cookie of the right name decides alone: even when its ID is unknown, the access token is not
  // looked at and a new session starts below.
  if (ExtractSessionID(r, SessionCookieName, id)) {
    found = SessionManager->FindSession(id);
    // The token counts for the request that shows it, not for the cookie.
    if (found) found->TokenAuthenticated = false;
  } else if (UseOAuth2 && ExtractAccessToken(r, token)) {
    found = SessionManager->FindSessionByAccessToken(token);
    if (found) found->TokenAuthenticated = true;
  }
  if (found && found->IsExpired()) {
    expired = true;
    // The session is deleted only when this call took it out of the manager. The handler runs
    // first, while the object still exists.
    if (SessionManager->RemoveSession(found)) {
      if (OnSessionDestroy) OnSessionDestroy(*this, r, *found);
      delete found;
    }
    found = nullptr;
  } else if (found && UseOAuth2 && found->TokenAuthenticated && found->IsTokenExpired()) {
    // An expired token no longer stands for its session.
    found->TokenAuthenticated = false;
    found = nullptr;
    expired = true;
  }
  if (found) {
    r.Username = found->Username;
    FCurrentSession = found;
  } else if (!expired) {
    // Not reached after an expiry: that request is left without a session, and HandleLoginForm
    // answers 403 when there is none.
    auto s = std::make_unique<TElHTTPSession>();
    s->Start(SessionTTL);
    s->ReturnURL = r.URL;
    // Built while the unique_ptr still owns the session, so that an exception here frees it.
    const std::string cookie = MakeSessionCookie(*s);
    TElHTTPSession* raw = s.release();
    SessionManager->AddSession(raw);
    FCurrentSession = raw;
    FPendingCookie = cookie;
    if (OnSessionCreate) OnSessionCreate(*this, r, *raw, cookie);
  }
  r.Session = FCurrentSession;
  return false;
}

void TElHTTPSServer::SendAuthRequiredPage() {
  std::string page = AuthFormTemplate;
  page = ReplaceAllText(page, "%URL%", HTMLEscape(LoginURL));
  page = ReplaceAllText(page, "%LOGIN%", HTMLEscape(AuthFormLoginFieldName));
  page = ReplaceAllText(page, "%PASSWORD%", HTMLEscape(AuthFormPasswordFieldName));
  if (UseCSRFAttacksProtection && FCurrentSession) {
    // One token serves the session until a login clears it, so a form shown earlier still posts a
    // valid one.
    if (FCurrentSession->CSRFToken.empty()) FCurrentSession->CSRFToken = RandomAlphaNumeric(32);
    page = ReplaceAllText(page, "%CSRF%", HTMLEscape(CSRFFieldName));
    page = ReplaceAllText(page, "%CSRF_TOKEN%", FCurrentSession->CSRFToken);
  }
  FBodyEventEnabled = false;
  SendPageWithStatusCode(200, BytesOf(page), "", "text/html; charset=utf-8", "", "", 0);
}

// A form post to LoginURL, complete.
void TElHTTPSServer::HandleLoginForm() {
  TElHTTPServerRequestParams& r = *FRequest;
  TStringList form;
  TElHTTPUtils::ParseQueryParameters(StringOf(FCollected), form);
  FBodyEventEnabled = false;
  TElHTTPSession* s = FCurrentSession;
  if (!s) {
    SendStatusPage(403);
    return;
  }
  const std::string login = FormValue(form, AuthFormLoginFieldName);
  // Counted per session and, across sessions, per account and peer.
  if (MaxLoginAttempts > 0 &&
      (s->LoginAttempts >= MaxLoginAttempts || SessionManager->GetFailedLogins(login, RemoteAddress) >= MaxLoginAttempts)) {
    // With a limit of 5, five checked posts bring LoginAttempts to 5, and the sixth ends here
    // before its password is looked at. A limit of 0 or less turns the check off.
    SendStatusPage(403);
    return;
  }
  if (UseCSRFAttacksProtection) {
    const std::string token = FormValue(form, CSRFFieldName);
    // ConstantTimeEqual gets one length for both texts, so the sizes must agree first. An empty
    // session token is refused, or an empty field would match it.
    if (s->CSRFToken.empty() || token.size() != s->CSRFToken.size() ||
        !ConstantTimeEqual(ByteSpan(reinterpret_cast<const uint8_t*>(token.data()), token.size()),
                           ByteSpan(reinterpret_cast<const uint8_t*>(s->CSRFToken.data()), token.size()))) {
      SendStatusPage(400);
      return;
    }
  }
  r.Username = login;
  std::string password = FormValue(form, AuthFormPasswordFieldName);
  bool accept = false;
  if (!OnVerifyUserAuthInfo)
    throw EElHTTPSServerError(SB_HTTPS_SERVER_ERROR_AUTH,
                              "Unable to authorize the user: OnVerifyUserAuthInfo event handler has not been assigned.");
  // An empty login never reaches the handler; accept stays false and the post still counts as an
  // attempt.
  if (!login.empty()) OnVerifyUserAuthInfo(*this, r, hamOAuth2, login, password, accept);
  SecureZero(password.data(), password.size());
  ++s->LoginAttempts;
  SessionManager->NoteLogin(login, RemoteAddress, accept);
  if (!accept) {
    SendAuthRequiredPage();
    return;
  }
  // A new identifier at login: one fixed before it is worth nothing after.
  if (SessionManager->RemoveSession(s)) {
    // The ID changes only while the session is out of the manager, which finds sessions by it. The
    // cleared CSRF token makes the next form create a new one.
    s->SessionID = RandomAlphaNumeric(32);
    s->CSRFToken.clear();
    SessionManager->AddSession(s);
    FPendingCookie = MakeSessionCookie(*s);
  }
  s->Username = login;
  s->LoggedIn = true;
  if (OnSessionUpdate) OnSessionUpdate(*this, r, *s);
  if (OnAuthenticationSucceed) OnAuthenticationSucceed(*this, r, *s);
  // For a session started by LookupSession this is the URL of the request that started it.
  if (!s->ReturnURL.empty()) {
    SendRedirectTo(s->ReturnURL);
    return;
  }
  FBodyEventEnabled = true;
}

bool TElHTTPSServer::HandleLogout() {
  TElHTTPServerRequestParams& r = *FRequest;
  if (!SessionManager || !FCurrentSession || r.Method != hmGet || r.URL != LogoutURL) return false;
  TElHTTPSession* s = FCurrentSession;
  if (!SessionManager->RemoveSession(s)) return false;
  if (!AfterLogoutPage.empty()) {
    r.URL = AfterLogoutPage;
    r.SkipAuth = true;
  }
  if (OnSessionDestroy) OnSessionDestroy(*this, r, *s);
  // Both pointers are cleared before the delete, so that neither the request nor the engine keeps
  // a freed session.
  r.Session = nullptr;
  FCurrentSession = nullptr;
  delete s;
  return false;
}

}  // namespace ovik
