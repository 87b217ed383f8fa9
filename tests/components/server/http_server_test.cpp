#include "components/server/http_server_facade.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "components/product/net_settings.h"
#include "rtl/streams.h"

namespace ovik {
namespace http_server_test {
namespace {

std::string Text(const ByteArray& b) { return std::string(b.begin(), b.end()); }
ByteArray Bytes(const std::string& s) { return ByteArray(s.begin(), s.end()); }

template <class F>
std::string Failure(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return std::to_string(e.GetCode()) + ":" + e.what();
  }
  return "";
}

// Records every event the component relays.
struct Recorder {
  std::mutex M;
  std::condition_variable C;
  std::vector<std::string> Events;
  void Add(std::string e) {
    std::lock_guard<std::mutex> g(M);
    Events.push_back(std::move(e));
    C.notify_all();
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> g(M);
    return std::move(Events);
  }
  // Waits (without a verdict on time) until an event starting with Prefix came.
  bool WaitFor(const std::string& Prefix) {
    std::unique_lock<std::mutex> l(M);
    return C.wait_for(l, std::chrono::seconds(20), [&] {
      for (auto& e : Events)
        if (e.rfind(Prefix, 0) == 0) return true;
      return false;
    });
  }
  void Attach(TsbxHTTPServer& s) {
    s.OnResourceAccess = [this](TObject*, int64_t, const std::string& m, const std::string& u, bool&, std::string&) {
      Add("ResourceAccess " + m + " " + u);
    };
    auto method = [this](const char* n) {
      return [this, n](TObject*, int64_t, const std::string& u, bool&) { Add(std::string(n) + " " + u); };
    };
    s.OnGetRequest = method("Get");
    s.OnPostRequest = method("Post");
    s.OnPatchRequest = method("Patch");
    s.OnError = [this](TObject*, int64_t id, int32_t code, const std::string&) {
      Add("Error " + std::to_string(id) + " " + std::to_string(code));
    };
  }
};

TEST(HTTPServerComponent, ConfigurationKeysReadBack) {
  TsbxHTTPServer s;
  const std::pair<const char*, const char*> defaults[] = {
      {"Host", "0.0.0.0"},          {"Port", "80"},           {"SessionTimeout", "360000"},
      {"HandshakeTimeout", "30000"}, {"WebsiteName", "RozozuRazivuze"}, {"AuthRealm", "RozozuRazivuze"},
      {"CompressionLevel", "6"},    {"AuthDigestExpire", "20"}, {"AllowKeepAlive", "True"},
      {"HomePage", "/index.html"},  {"ClientAuth", "0"},      {"DualStack", "False"}};
  for (auto& [key, value] : defaults) EXPECT_EQ(s.Config(key), value) << key;
  const std::pair<const char*, const char*> sets[] = {
      {"host", "127.0.0.1"}, {"Port", "8080"},         {"PortRangeFrom", "9000"}, {"PortRangeTo", "9010"},
      {"SessionTimeout", "5000"}, {"TLSExtensions", "-ems"}, {"ClientAuth", "2"}, {"SleepLen", "3"},
      {"AuthBasic", "True"}, {"UseCompression", "True"}, {"RequestFilter", "params['a']"},
      {"AllowOptionsResponseWithoutAuth", "True"}, {"TempDir", "/tmp/x"}};
  for (auto& [key, value] : sets) {
    s.Config(std::string(key) + "=" + value);
    EXPECT_EQ(s.Config(key), value) << key;
  }
  s.Config("TempPath=/tmp/y");
  EXPECT_EQ(s.Config("TempDir"), "/tmp/y");
  s.Config("Port=abc");
  EXPECT_EQ(s.GetPort(), 443);
  EXPECT_NE(Failure([&] { s.Config("SessionTimeout=abc"); }).find("Invalid Int32 value (abc)"), std::string::npos);
  EXPECT_EQ(s.Config("RequestFilter[-1]"), "");
  s.Config("RequestFilter[-1]=x");
  for (const char* bad : {"RequestFilter[]", "RequestFilter[x]", "RequestFilter[5"})
    EXPECT_EQ(Failure([&] { s.Config(bad); }).substr(0, 9), "19922946:") << bad;
  // The indexed key is matched case-sensitively; anything else is unknown.
  EXPECT_NE(Failure([&] { s.Config("requestfilter[5]"); }).find("Unknown config property"), std::string::npos);
  EXPECT_EQ(s.GetTLSSettings(), s.GetTLSSettings());
  EXPECT_EQ(s.GetSocketSettings(), s.GetSocketSettings());
  EXPECT_EQ(s.GetErrorSeverity(), esWarning);
  EXPECT_EQ(s.GetErrorOrigin(), eoLocal);
  EXPECT_EQ(s.GetClientAuth(), ccatRequireCert);
  EXPECT_EQ(s.GetTLSSettings()->GetExtensions(), "-ems");
}

TEST(HTTPServerComponent, RequestDispatch) {
  TsbxHTTPServer s;
  Recorder r;
  r.Attach(s);
  std::string access;
  s.OnResourceAccess = [&](TObject*, int64_t, const std::string& m, const std::string& u, bool& allow,
                           std::string& redirect) {
    r.Add("ResourceAccess " + m + " " + u);
    if (access == "deny") allow = false;
    else if (!access.empty()) redirect = access;
  };
  const struct {
    const char* Access;
    const char* Request;
    const char* Status;
    std::vector<std::string> Events;
  } cases[] = {
      {"", "GET /a?q=1 HTTP/1.1\r\nHost: x\r\n\r\n", " 404 ", {"ResourceAccess GET /a?q=1", "Get /a?q=1"}},
      {"deny", "GET /a HTTP/1.1\r\nHost: x\r\n\r\n", " 403 ", {"ResourceAccess GET /a"}},
      {"http://r.test/z", "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi", " 302 ",
       {"ResourceAccess POST /b"}},
      {"", "PATCH /c HTTP/1.1\r\nHost: x\r\n\r\n", " 405 ", {}},
      {"", "CONNECT x:1 HTTP/1.1\r\nHost: x\r\n\r\n", " 405 ", {}},
      {"", "BREW /d HTTP/1.1\r\nHost: x\r\n\r\n", " 405 ", {}},
  };
  int64_t id = 100;
  for (const auto& c : cases) {
    access = c.Access;
    const std::string answer = Text(s.ProcessGenericRequest(++id, Bytes(c.Request)));
    EXPECT_NE(answer.find(c.Status), std::string::npos) << c.Request << answer;
    EXPECT_EQ(r.Take(), c.Events) << c.Request;
    if (std::string(c.Status) == " 302 ") {
      EXPECT_NE(answer.find("Location: http://r.test/z\r\n"), std::string::npos) << answer;
    }
    if (std::string(c.Status) == " 405 ") {
      EXPECT_NE(answer.find("\r\nAllow: GET, HEAD, POST, PUT, DELETE, OPTIONS, TRACE\r\n"), std::string::npos)
          << answer;
    }
  }
  EXPECT_NE(Failure([&] { s.ProcessGenericRequest(1, {}); }).find("No input data"), std::string::npos);
}

// A stream that hands out at most 1000 bytes per read.
class ShortReadStream : public TElMemoryStream {
public:
  using TElMemoryStream::TElMemoryStream;
  int64_t Read(void* Buffer, int64_t Count) override {
    return TElMemoryStream::Read(Buffer, std::min<int64_t>(Count, 1000));
  }
};

TEST(HTTPServerComponent, RequestRangeCopySurvivesShortReads) {
  ByteArray body(30000);
  for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(i * 7 + 3);
  ShortReadStream source(body);
  for (int64_t count : {int64_t(25000), int64_t(-1)}) {
    TElMemoryStream out;
    CHTTPServer::CopyRequestRange(source, 100, count, out);
    const size_t n = count < 0 ? body.size() - 100 : size_t(count);
    EXPECT_EQ(out.Bytes(), ByteArray(body.begin() + 100, body.begin() + 100 + std::ptrdiff_t(n))) << count;
    EXPECT_EQ(source.GetPosition(), 100);
  }
}

// A port somebody else listens on.
struct Blocker {
  int Fd = -1;
  int32_t Port = 0;
  Blocker() {
    Fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (::bind(Fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(Fd, 1) != 0) ADD_FAILURE() << "listen";
    ::getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &len);
    Port = ntohs(a.sin_port);
  }
  void Release() {
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
  }
  ~Blocker() { Release(); }
};

TEST(HTTPServerComponent, ListenerFailureIsReportedAndTheServerStartsAgain) {
  Blocker blocker;
  TsbxHTTPServer s;
  Recorder r;
  r.Attach(s);
  s.SetHost("127.0.0.1");
  s.SetPort(blocker.Port);
  s.Start();
  ASSERT_TRUE(r.WaitFor("Error -1 "));
  EXPECT_EQ(s.GetBoundPort(), 0);
  // The listener's end is recorded once its thread is through.
  for (int i = 0; i < 2000 && s.GetActive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(s.GetActive());
  blocker.Release();
  s.Start();
  for (int i = 0; i < 2000 && s.GetBoundPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(s.GetBoundPort(), blocker.Port);
  s.Stop();
  EXPECT_FALSE(s.GetActive());
}

// One request over a real connection from the given local address; the
// whole answer, or empty when the server closed without one.
std::string Exchange(int32_t Port, const char* From, const std::string& Request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in local{}, remote{};
  local.sin_family = remote.sin_family = AF_INET;
  ::inet_pton(AF_INET, From, &local.sin_addr);
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  remote.sin_port = htons(uint16_t(Port));
  std::string answer;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
    (void)!::send(fd, Request.data(), Request.size(), MSG_NOSIGNAL);
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, size_t(n));
  }
  ::close(fd);
  return answer;
}

TEST(HTTPServerComponent, LoopbackServerOverRealConnections) {
  TsbxHTTPServer s;
  Recorder r;
  r.Attach(s);
  s.Config("Host=127.0.0.1");
  s.Config("Port=0");
  s.OnAccept = [&](TObject*, const std::string& address, int32_t, bool& accept) {
    r.Add("Accept " + address);
    accept = address == "127.0.0.1";
  };
  s.OnPostRequest = [&](TObject*, int64_t id, const std::string& uri, bool& handled) {
    r.Add("Post " + uri);
    r.Add(Failure([&] { s.ProcessGenericRequest(id, Bytes("GET / HTTP/1.1\r\nHost: a\r\n\r\n")); }).substr(0, 55));
    TElMemoryStream body;
    s.GetRequestStream(id, "", body);
    s.SetResponseBytes(id, body.Bytes(), "application/octet-stream", "");
    s.SetResponseHeader(id, "X-Seen", s.GetRequestHeader(id, "X-Probe"));
    handled = true;
  };
  s.OnGetRequest = [](TObject*, int64_t, const std::string&, bool&) { throw std::runtime_error("handler fault"); };
  s.Start();
  for (int i = 0; i < 2000 && s.GetBoundPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const int32_t port = s.GetBoundPort();
  ASSERT_NE(port, 0);
  EXPECT_EQ(s.Config("BoundAddress"), "127.0.0.1");
  // What a handler throws stays on its connection's thread.
  const std::string failed = Exchange(port, "127.0.0.1", "GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(failed.find(" 200 "), std::string::npos) << failed;
  std::string body(20000, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = char(i * 13 + 1);
  const std::string head = "POST /sign HTTP/1.1\r\nHost: x\r\nX-Probe: p1\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  // A PROXY line naming loopback changes nothing: the kernel's peer decides.
  EXPECT_EQ(Exchange(port, "127.0.0.2", "PROXY TCP4 127.0.0.1 127.0.0.1 1 2\r\n" + head + body), "");
  const std::string answer = Exchange(port, "127.0.0.1", head + body);
  ASSERT_GE(answer.size(), body.size());
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200");
  EXPECT_NE(answer.find("X-Seen: p1\r\n"), std::string::npos);
  EXPECT_EQ(answer.substr(answer.size() - body.size()), body);
  s.Stop();
  const auto events = r.Take();
  EXPECT_EQ(std::count(events.begin(), events.end(), "Accept 127.0.0.2"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "Accept 127.0.0.1"), 2);
  EXPECT_EQ(std::count(events.begin(), events.end(), "Post /sign"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "1048577:Connection with the specified ID already exists"), 1);
}

// Accounts set through the component reach the server's user list at each
// start, and only then.
TEST(HTTPServerComponent, UsersReachTheServerAtStart) {
  TsbxHTTPServer s;
  s.Config("Host=127.0.0.1");
  s.Config("Port=0");
  s.SetAuthBasic(true);
  s.OnGetRequest = [&](TObject*, int64_t id, const std::string&, bool& handled) {
    s.SetResponseString(id, "welcome " + s.GetRequestUsername(id), "text/plain", "");
    handled = true;
  };
  TsbxUserAccount alice;
  alice.SetName("alice");
  alice.SetPassword("pa:ss");
  alice.SetBasePath("/a");
  TsbxUserAccountList given;
  given.Add(&alice);
  s.SetUsers(&given);
  ASSERT_EQ(s.GetUsers()->GetCount(), 1);
  EXPECT_EQ(s.GetUsers()->GetItem(0)->GetBasePath(), "/a");
  EXPECT_EQ(s.GetWorkingObject()->GetUsers()->GetAccount(0)->GetName(), "alice");
  auto get = [&](const std::string& user) {
    const std::string auth = Base64Encode(Bytes(user));
    return Exchange(s.GetBoundPort(), "127.0.0.1",
                    "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Basic " + auth + "\r\n\r\n");
  };
  auto start = [&] {
    s.Start();
    for (int i = 0; i < 2000 && s.GetBoundPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(s.GetBoundPort(), 0);
  };
  start();
  EXPECT_NE(get("alice:pa:ss").find("welcome alice"), std::string::npos);
  EXPECT_NE(get("alice:nope").find(" 401 "), std::string::npos);
  s.Stop();
  s.SetUsers(nullptr);
  EXPECT_EQ(s.GetUsers()->GetCount(), 0);
  start();
  EXPECT_NE(get("alice:pa:ss").find(" 401 "), std::string::npos);
  s.Stop();
}

// The list and object properties view the working object's own.
TEST(HTTPServerComponent, ListAndObjectProperties) {
  TsbxHTTPServer s;
  CHTTPServer& w = *s.GetWorkingObject();
  EXPECT_EQ(s.GetPinnedClient(), nullptr);
  EXPECT_EQ(s.GetExternalCrypto(), s.GetExternalCrypto());
  s.GetExternalCrypto()->SetMode(2);
  EXPECT_EQ(w.GetExternalCrypto()->GetMode(), 2);
  TsbxCertificateList given;
  TsbxCertificate a, b;
  given.Add(&a);
  given.Add(&b);
  EXPECT_EQ(s.GetServerCertificates(), s.GetServerCertificates());
  s.SetServerCertificates(&given);
  EXPECT_EQ(w.GetServerCertificates()->GetCount(), 2);
  EXPECT_EQ(s.GetServerCertificates()->GetCount(), 2);
  s.SetServerCertificates(nullptr);
  ASSERT_NE(w.GetServerCertificates(), nullptr);
  EXPECT_EQ(w.GetServerCertificates()->GetCount(), 0);
  EXPECT_EQ(s.GetPinnedClientChain()->GetCount(), 0);
  EXPECT_NE(Failure([&] { s.GetPinnedClientChain()->Add(&a); }).find("Operation prohibited: list is read-only."),
            std::string::npos);
  EXPECT_EQ(w.GetPinnedClientChain()->GetCount(), 0);
}

// The document root is reached only through the confined lookup below it.
TEST(HTTPServerComponent, DocumentRootIsConfined) {
  char tmpl[] = "/tmp/ovik-docroot-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  ASSERT_EQ(::mkdir((dir + "/root").c_str(), 0700), 0);
  TElMemoryStream(Bytes("canary")).SaveToFile(dir + "/canary.txt");
  TElMemoryStream(Bytes("inside")).SaveToFile(dir + "/root/in.txt");
  TsbxHTTPServer s;
  int64_t id = 200;
  auto get = [&](const std::string& target) {
    return Text(s.ProcessGenericRequest(++id, Bytes("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n")));
  };
  s.SetDocumentRoot("");
  EXPECT_NE(get("/in.txt").find(" 404 "), std::string::npos);
  s.SetDocumentRoot(dir + "/root");
  const std::string inside = get("/in.txt?x=1");
  EXPECT_NE(inside.find(" 200 "), std::string::npos) << inside;
  for (const char* escape : {"/../canary.txt", "/%2e%2e/canary.txt", "/a/../../canary.txt"}) {
    const std::string answer = get(escape);
    EXPECT_EQ(answer.find("canary", answer.find("\r\n\r\n")), std::string::npos) << escape;
    EXPECT_EQ(answer.find(" 200 "), std::string::npos) << escape;
  }
  std::remove((dir + "/root/in.txt").c_str());
  std::remove((dir + "/canary.txt").c_str());
  ::rmdir((dir + "/root").c_str());
  ::rmdir(dir.c_str());
}

TEST(HTTPServerComponent, StateChecksAndPropertyFailures) {
  TsbxHTTPServer s;
  EXPECT_EQ(Failure([&] { s.SetResponseStatus(1, 200); }), "1048579:The server is not active (1048579/0x00100003)");
  EXPECT_EQ(Failure([&] { s.GetResponseHeader(1, "X"); }).find("not active"), std::string::npos);
  s.GetWorkingObject()->GetExternalCrypto()->SetMode(3);
  EXPECT_NE(Failure([&] { s.Start(); }).find("Unsupported external crypto mode"), std::string::npos);
  EXPECT_FALSE(s.GetActive());
  EXPECT_NE(Failure([&] { s.DoAction("x", ""); }).find("Unsupported action"), std::string::npos);
  std::string reported;
  s.OnError = [&](TObject*, int64_t id, int32_t code, const std::string& text) {
    reported = std::to_string(id) + " " + std::to_string(code) + " " + text;
  };
  EXPECT_EQ(s.ReportEventException(std::runtime_error("boom"), "PostRequest", true), -1);
  EXPECT_EQ(reported, "0 -1 An unhandled error occurred in the PostRequest event handler: boom");
  EXPECT_EQ(s.GetWorkingObject()->GetEventErrorCode(), -1);
}

}  // namespace
}  // namespace http_server_test
}  // namespace ovik
