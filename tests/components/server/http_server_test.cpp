#include "components/server/http_server_facade.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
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
    if (std::string(c.Status) == " 302 ")
      EXPECT_NE(answer.find("Location: http://r.test/z\r\n"), std::string::npos) << answer;
  }
  EXPECT_NE(Failure([&] { s.ProcessGenericRequest(1, {}); }).find("No input data"), std::string::npos);
}

// A stream that hands out at most 1000 bytes per read.
class ShortReadStream : public TElMemoryStream {
public:
  using TElMemoryStream::TElMemoryStream;
  int64_t Read(void* Buffer, int64_t Count) override { return TElMemoryStream::Read(Buffer, std::min<int64_t>(Count, 1000)); }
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
  blocker.Release();
  s.Stop();
  s.Start();
  for (int i = 0; i < 2000 && s.GetBoundPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(s.GetBoundPort(), blocker.Port);
  s.Stop();
  EXPECT_FALSE(s.GetActive());
}

TEST(HTTPServerComponent, StateChecksAndPropertyFailures) {
  TsbxHTTPServer s;
  EXPECT_EQ(Failure([&] { s.SetResponseStatus(1, 200); }), "1048579:The server is not active (1048579/0x00100003)");
  EXPECT_EQ(Failure([&] { s.GetResponseHeader(1, "X"); }).find("not active"), std::string::npos);
  s.GetWorkingObject()->GetExternalCrypto()->SetMode(3);
  EXPECT_NE(Failure([&] { s.Start(); }).find("Unsupported external crypto mode"), std::string::npos);
  EXPECT_FALSE(s.GetActive());
  EXPECT_NE(Failure([&] { s.DoAction("x", ""); }).find("Unsupported action"), std::string::npos);
}

}  // namespace
}  // namespace http_server_test
}  // namespace ovik
