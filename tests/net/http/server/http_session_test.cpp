#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../../../support/loopback.h"
#include "net/http/server/oauth2.h"
#include "net/http/server/simple_https_server.h"

namespace ovik {
namespace {

std::string Exchange(int port, const std::string& request) {
  const int fd = test::LoopbackConnect(port);
  if (fd < 0) return {};
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got = test::ReadToClose(fd);
  ::close(fd);
  return got;
}

std::string Between(const std::string& s, const std::string& a, const std::string& b) {
  size_t p = s.find(a);
  if (p == std::string::npos) return {};
  p += a.size();
  return s.substr(p, s.find(b, p) - p);
}

class HTTPSessions : public ::testing::Test {
protected:
  void SetUp() override {
    server.Host = "127.0.0.1";
    server.Port = 0;
    server.AuthWebForm = true;
    server.SessionManager = &sessions;
    server.GetUsers().AddUser("alice", "right");
    server.OnRequest = [this](TElSimpleHTTPSServerThread*, uint64_t id, TElHTTPServerRequestParams& r,
                              TElHTTPServerResponseParams&, bool& handled) {
      server.SetResponseString(id, "page " + r.URL, "text/plain", "");
      handled = true;
    };
  }
  void Start() {
    port = test::StartListening(server);
    ASSERT_NE(port, 0);
  }
  std::string Get(const std::string& path, const std::string& cookie, const std::string& extra = "") {
    return Exchange(port, "GET " + path + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n" +
                              (cookie.empty() ? "" : "Cookie: ROZOZURAZIVUZESESSION=" + cookie + "\r\n") + extra +
                              "\r\n");
  }
  std::string Post(const std::string& path, const std::string& cookie, const std::string& form,
                   const std::string& extra = "") {
    return Exchange(port, "POST " + path + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\nContent-Type: "
                          "application/x-www-form-urlencoded\r\n" +
                              (cookie.empty() ? "" : "Cookie: ROZOZURAZIVUZESESSION=" + cookie + "\r\n") + extra +
                              "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form);
  }
  // A fresh session: its cookie and the login form's token.
  std::pair<std::string, std::string> Fresh(const std::string& path = "/page") {
    const std::string page = Get(path, "");
    return {Between(page, "ROZOZURAZIVUZESESSION=", ";"), Between(page, "name=\"_csrf\" value=\"", "\"")};
  }
  std::string Login(const std::string& password) {
    auto [cookie, token] = Fresh();
    return Post("/zod/login", cookie, "login=alice&password=" + password + "&_csrf=" + token);
  }

  TElHTTPMemorySessionManager sessions;
  TElSimpleHTTPSServer server;
  int port = 0;
};

// The session cookie is HttpOnly and SameSite, and the identifier changes
// at login: the one a browser had before no longer finds the session.
TEST_F(HTTPSessions, LoginRotatesTheSessionAndSetsSafeCookies) {
  Start();
  const std::string page = Get("/page", "");
  EXPECT_EQ(page.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_NE(page.find("Set-Cookie: ROZOZURAZIVUZESESSION="), std::string::npos);
  EXPECT_NE(page.find("; Path=/; Expires="), std::string::npos);
  EXPECT_NE(page.find("; HttpOnly; SameSite=Strict\r\n"), std::string::npos) << page;
  const std::string before = Between(page, "ROZOZURAZIVUZESESSION=", ";");
  const std::string token = Between(page, "name=\"_csrf\" value=\"", "\"");
  ASSERT_EQ(before.size(), 32u);
  ASSERT_EQ(token.size(), 32u);
  EXPECT_EQ(Post("/zod/login", before, "login=alice&password=right&_csrf=wrong").substr(0, 12), "HTTP/1.1 400");
  const std::string in = Post("/zod/login", before, "login=alice&password=right&_csrf=" + token);
  EXPECT_EQ(in.substr(0, 12), "HTTP/1.1 302") << in;
  EXPECT_NE(in.find("Location: /page\r\n"), std::string::npos);
  const std::string after = Between(in, "ROZOZURAZIVUZESESSION=", ";");
  ASSERT_EQ(after.size(), 32u);
  EXPECT_NE(after, before);
  EXPECT_NE(Get("/page", after).find("page /page"), std::string::npos);
  EXPECT_EQ(Get("/page", before).find("page /page"), std::string::npos);
  // Logout ends the session; the cookie then finds nothing.
  EXPECT_NE(Get("/zod/logout", after).find("page /index.html"), std::string::npos);
  EXPECT_EQ(Get("/page", after).find("page /page"), std::string::npos);
}

// Failed logins count per account and peer: fresh sessions do not reset them.
TEST_F(HTTPSessions, FailedLoginsCountAcrossSessions) {
  Start();
  for (int i = 0; i < 3; ++i) {
    const std::string r = Login("wrong");
    EXPECT_EQ(r.substr(0, 12), "HTTP/1.1 200") << i;  // the form again
    EXPECT_NE(r.find("Enter login credentials"), std::string::npos);
  }
  EXPECT_EQ(Login("right").substr(0, 12), "HTTP/1.1 403");
}

class HTTPOAuth2 : public HTTPSessions {
protected:
  void SetUp() override {
    HTTPSessions::SetUp();
    server.UseOAuth2 = true;
    server.ApplicationInfoStorage = &apps;
    TElHTTPOAuth2Application& app = apps.Add("c1");
    app.ClientSecret = "s1";
    app.Name = "<b>App</b>";
    app.RedirectURI = "http://127.0.0.1/cb";
    app.GetScopes().Add("read=Read <all>");
  }
  // A logged-in browser session.
  std::string LoggedIn() {
    auto [cookie, token] = Fresh();
    return Between(Post("/zod/login", cookie, "login=alice&password=right&_csrf=" + token),
                   "ROZOZURAZIVUZESESSION=", ";");
  }
  TElHTTPOAuth2MemoryApplicationStorage apps;
};

// Codes are single-use, go only to the registered redirect URI, and are
// exchanged only by their authenticated client; pages are escaped.
TEST_F(HTTPOAuth2, CodeFlow) {
  Start();
  const std::string session = LoggedIn();
  ASSERT_EQ(session.size(), 32u);
  const std::string q = "/oauth?response_type=code&client_id=c1&state=xy&scope=read&redirect_uri=";
  EXPECT_EQ(Get(q + "http%3A%2F%2Fevil.example%2Fcb", session).substr(0, 12), "HTTP/1.1 400");
  const std::string confirm = Get(q + "http%3A%2F%2F127.0.0.1%2Fcb", session);
  EXPECT_EQ(confirm.substr(0, 12), "HTTP/1.1 200") << confirm;
  EXPECT_NE(confirm.find("&lt;b&gt;App&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(confirm.find("Read &lt;all&gt;"), std::string::npos);
  const std::string allow = Between(confirm, "window.location = \"/oauth/allow", "\"");
  ASSERT_EQ(allow.size(), 32u);
  const std::string redirect = Get("/oauth/allow" + allow, session);
  EXPECT_EQ(redirect.substr(0, 12), "HTTP/1.1 302");
  const std::string code = Between(redirect, "Location: http://127.0.0.1/cb/?code=", "&state=xy\r\n");
  ASSERT_EQ(code.size(), 40u) << redirect;
  const std::string form = "grant_type=authorization_code&code=" + code + "&redirect_uri=http%3A%2F%2F127.0.0.1%2Fcb";
  EXPECT_EQ(Post("/token", "", form + "&client_id=c1&client_secret=bad").substr(0, 12), "HTTP/1.1 400");
  const std::string token = Post("/token", "", form + "&client_id=c1&client_secret=s1");
  EXPECT_EQ(token.substr(0, 12), "HTTP/1.1 200") << token;
  EXPECT_NE(token.find("Cache-Control: no-store"), std::string::npos);
  EXPECT_NE(token.find("\"expires_in\":3600"), std::string::npos);
  EXPECT_NE(token.find("\"token_type\":\"Bearer\""), std::string::npos);
  EXPECT_EQ(Post("/token", "", form + "&client_id=c1&client_secret=s1").substr(0, 12), "HTTP/1.1 400");
  // The token stands for the session; a refresh needs the client too.
  const std::string access = Between(token, "\"access_token\":\"", "\"");
  const std::string refresh = Between(token, "\"refresh_token\":\"", "\"");
  EXPECT_NE(Get("/page", "", "Authorization: Bearer " + access + "\r\n").find("page /page"), std::string::npos);
  const std::string cookieOnly = Get("/page", session);
  EXPECT_EQ(cookieOnly.substr(0, 12), "HTTP/1.1 401");
  EXPECT_NE(cookieOnly.find("WWW-Authenticate: Bearer realm=\"RozozuRazivuze\"\r\n"), std::string::npos);
  EXPECT_EQ(Post("/token", "", "grant_type=refresh_token&refresh_token=" + refresh).substr(0, 12), "HTTP/1.1 400");
  EXPECT_EQ(Post("/token", "", "grant_type=refresh_token&refresh_token=" + refresh,
                 "Authorization: Basic YzE6czE=\r\n").substr(0, 12),
            "HTTP/1.1 200");
  EXPECT_EQ(Get("/page", "", "Authorization: Bearer " + access + "\r\n").find("page /page"), std::string::npos);
}

}  // namespace
}  // namespace ovik
