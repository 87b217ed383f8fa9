// The local server over loopback: answers of every method, the road of a
// posted bundle to the window's verdict, the failure answers, the origin
// list, the caps on bodies and logs, the port finder and the command line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "app/command_line.h"
#include "app/doc_mng.h"
#include "app/doc_mng_module.h"
#include "app/glob_mng_list.h"
#include "app/main_form.h"
#include "app/web_server.h"
#include "components/pki/certificate_manager.h"
#include "components/pki/certificate_storage_facade.h"
#include "components/server/http_server_facade.h"
#include "net/http/client/https_client.h"
#include "rtl/streams.h"
#include "tests/app/app_env.h"
#include "tests/support/app_fake_ports.h"
#include "tests/support/run_tool.h"
#include "tests/support/stored_zip.h"

namespace ovik {
namespace web_server_test {

namespace fs = std::filesystem;

ByteArray Bundle(const std::vector<std::pair<std::string, std::string>>& Items) {
  TElMemoryStream out;
  test::WriteStoredZip(out, Items);
  return out.Bytes();
}

const std::vector<std::pair<std::string, std::string>> kPlainBundle = {{"a.pdf", "%PDF-1.4 a"}, {"b.txt", "b"}};
const std::vector<std::pair<std::string, std::string>> kSigningBundle = {
    {"a.pdf", "%PDF-1.4 a"},
    {"META-INF/dms.cfg", "FILE=a.pdf\r\nHASH=\r\nFILE=\r\nHASH=\r\nNOTICE=application/pdf\r\n"}};

struct TAnswer {
  int32_t Status = 0;
  std::string Body;
  std::vector<std::string> Headers;
  std::string Error;
  std::string Header(const std::string& Name) const {
    for (const std::string& h : Headers)
      if (h.size() > Name.size() && h.compare(0, Name.size() + 1, Name + ":") == 0)
        return h.substr(h.find_first_not_of(' ', Name.size() + 1));
    return "";
  }
};

TAnswer Send(const std::string& Method, int32_t Port, const ByteArray& Body = {},
             const std::vector<std::pair<std::string, std::string>>& Headers = {}) {
  TAnswer a;
  TElHTTPSClient c;
  TElMemoryStream out;
  c.SetOutputStream(&out);
  for (auto& [n, v] : Headers) TElHTTPUtils::SetHeaderValue(c.GetRequestParameters().GetCustomHeaders(), n, v);
  const std::string url = "http://127.0.0.1:" + std::to_string(Port) + "/";
  try {
    if (Method == "POST") c.Post(url, ByteSpan(Body));
    else if (Method == "OPTIONS") c.Options(url);
    else if (Method == "GET") c.Get(url);
    else if (Method == "HEAD") c.Head(url);
    else if (Method == "PUT") {
      TElMemoryStream in;
      in.Bytes() = Body;
      c.Put(url, &in, false);
    }
  } catch (const std::exception& e) {
    a.Error = e.what();
  }
  a.Status = c.GetServerStatusCode();
  a.Body.assign(out.Bytes().begin(), out.Bytes().end());
  for (int32_t i = 0; i < c.GetResponseHeaders().GetCount(); ++i) a.Headers.push_back(c.GetResponseHeaders()[i]);
  return a;
}

sockaddr_in Loopback(int32_t Port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(Port));
  return a;
}

// A port nobody listens on right now.
int32_t UnusedPort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(0);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

std::vector<std::string> RequestFiles() {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(OffLineTSLDirectory))
    if (e.path().filename().string().rfind("kuk", 0) == 0) out.push_back(e.path().filename().string());
  return out;
}

std::string WebLogs() {
  std::string all;
  for (auto& e : fs::directory_iterator(GWEBDirectory)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 7 && name.compare(name.size() - 7, 7, "Web.txt") == 0) {
      ByteArray b = ReadFileBytes(e.path().string());
      all.append(b.begin(), b.end());
    }
  }
  return all;
}

class WebServer : public testing::AppTest {
protected:
  void SetUp() override {
    AppTest::SetUp();
    DocMngInitialization();
    form = std::make_unique<TForm2>(view, dialogs, dispatcher);
    form->ProgramFileName = root + "prog/ovik";
    fs::create_directories(root + "prog");
  }
  void TearDown() override {
    if (web) form->FormClose();
    form.reset();
    web.reset();
    FDocMng = nullptr;
    DocMngFinalization();
    AppTest::TearDown();
  }
  void Start(const std::string& Ini = "") {
    std::ofstream(root + "prog/ovik.INI") << "[Ovik]\nFIsLog=1\n" << Ini;
    web = std::make_unique<TWebServer>(*form);
    web->StartPort = UnusedPort();
    form->OnStartWebServer = [this] { return web->StartWebServer(); };
    form->OnStopWebServer = [this] { web->StopWebServer(); };
    form->FormCreate();
    ASSERT_TRUE(web->Server()->GetActive());
    port = web->Server()->GetPort();
    // The listener comes up on the server's own thread.
    bool up = false;
    for (int i = 0; i < 2000 && !up; ++i) {
      int s = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a = Loopback(port);
      up = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(s);
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(up);
  }
  // The window's timer until it took a waiting job (bounded, not timed).
  TDocMng* TakeJob() {
    for (int i = 0; i < 3000 && !FDocMng; ++i) {
      form->TimerMsgTimer();
      if (!FDocMng) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return FDocMng;
  }
  std::future<TAnswer> PostAsync(const ByteArray& Body,
                                 std::vector<std::pair<std::string, std::string>> Headers = {}) {
    return std::async(std::launch::async, [this, Body, Headers] { return Send("POST", port, Body, Headers); });
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (std::string m = GlobMngList->GetMessage(); !m.empty(); m = GlobMngList->GetMessage()) out.push_back(m);
    return out;
  }
  bool HasMessage(const std::string& Text) {
    for (const std::string& m : Messages())
      if (m == Text) return true;
    return false;
  }

  testing::TFakeMainView view;
  testing::TFakeDialogs dialogs;
  testing::TFakeDispatcher dispatcher;
  std::unique_ptr<TForm2> form;
  std::unique_ptr<TWebServer> web;
  int32_t port = 0;
};

TEST_F(WebServer, EveryMethodGetsItsFixedAnswer) {
  Start();
  TAnswer o = Send("OPTIONS", port);
  EXPECT_EQ(o.Status, 204) << o.Error;
  EXPECT_EQ(o.Body, "");
  const char* order[] = {"Server", "Access-Control-Allow-Origin", "Access-Control-Allow-Methods",
                         "Access-Control-Allow-Headers", "Access-Control-Max-Age", "Keep-Alive", "Connection"};
  size_t at = 0;
  for (const char* name : order) {
    while (at < o.Headers.size() && o.Headers[at].rfind(std::string(name) + ": ", 0) != 0) ++at;
    ASSERT_LT(at, o.Headers.size()) << name << " missing or out of order";
  }
  EXPECT_EQ(o.Header("Server"), GVersionString);
  EXPECT_EQ(o.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(o.Header("Access-Control-Allow-Methods"), "POST, OPTIONS");
  EXPECT_EQ(o.Header("Access-Control-Max-Age"), "8640");
  EXPECT_EQ(o.Headers.back(), "Connection: Keep-Alive");

  TAnswer g = Send("GET", port);
  EXPECT_EQ(g.Status, 400);
  EXPECT_EQ(g.Body, "<html><head></head><body>Hello!</body></html>");
  EXPECT_EQ(g.Header("Content-Type"), "text/html");
  for (const char* m : {"PUT", "HEAD"}) {
    TAnswer a = Send(m, port, BytesOf("x"));
    EXPECT_EQ(a.Status, 400) << m;
    EXPECT_EQ(a.Body, "") << m;
  }
  // Requests from another address never reach a handler.
  int status = -1;
  std::string out = test::RunTool("curl -s -o /dev/null -w '%{http_code}' --interface 127.0.0.2 http://127.0.0.1:" +
                                      std::to_string(port) + "/ 2>/dev/null",
                                  &status);
  EXPECT_EQ(out, "000");
}

TEST_F(WebServer, PostedJobsGetTheWindowsVerdict) {
  Start();
  struct Case {
    const std::vector<std::pair<std::string, std::string>>* Items;
    int32_t Status;
    bool SameBody;
  } cases[] = {{&kPlainBundle, 200, true}, {&kSigningBundle, 410, false}};
  for (const Case& c : cases) {
    const ByteArray bundle = Bundle(*c.Items);
    auto answer = PostAsync(bundle, {{"Origin", "http://app.example"}});
    TDocMng* job = TakeJob();
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(view.GetText(form->Fis1ActiListBoxDoc ? "LabelFile1" : "LabelFile"), "Web: http://app.example");
    form->CancelQCFG();
    TAnswer a = answer.get();
    EXPECT_EQ(a.Status, c.Status);
    EXPECT_EQ(a.Header("Content-Type"), "application/zip");
    EXPECT_EQ(a.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(a.Body, c.SameBody ? std::string(bundle.begin(), bundle.end()) : std::string());
  }
  const std::string log = WebLogs();
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.find(":POST from  URI:/index.html fs.Size:"), std::string::npos);
  for (size_t i = 0; i < log.size(); i = log.find("\r\n", i) + 2) ASSERT_EQ(log[i], ':') << log.substr(i, 40);
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
}

TEST_F(WebServer, FailedJobsGetAnEmptyAnswerAndLeaveNoFile) {
  // Not a bundle; a job nobody signs in time; a job that ended with an error.
  Start("FSigWait=2000\n");
  TAnswer bad = Send("POST", port, BytesOf("not a zip at all"));
  EXPECT_EQ(bad.Status, 400) << bad.Error;
  EXPECT_EQ(bad.Body, "");
  EXPECT_EQ(bad.Header("Content-Type"), "application/zip");
  EXPECT_NE(WebLogs().find(":Msg Error Server ReadQCfg "), std::string::npos);
  EXPECT_TRUE(RequestFiles().empty());

  TAnswer late = Send("POST", port, Bundle(kPlainBundle));
  EXPECT_EQ(late.Status, 408);
  EXPECT_TRUE(HasMessage("Msg Error Server - timeout"));
  EXPECT_TRUE(RequestFiles().empty());
  EXPECT_EQ(GlobMngList->GetCountOfWait(), 0);
}

TEST_F(WebServer, JobEndedWithAnErrorIsReleasedWithItsFile) {
  Start();
  auto answer = PostAsync(Bundle(kPlainBundle));
  TDocMng* job = TakeJob();
  ASSERT_NE(job, nullptr);
  job->SetDocMngError("DocMng WriteQCfg Error disk full");
  FDocMng = nullptr;
  ASSERT_TRUE(GlobMngList->SetToFinished(job));
  TAnswer a = answer.get();
  EXPECT_EQ(a.Status, 412);
  EXPECT_TRUE(HasMessage("Msg Error Server - DocMng WriteQCfg Error disk full"));
  EXPECT_TRUE(RequestFiles().empty());
}

TEST_F(WebServer, OnlyListedOriginsMayPost) {
  Start("AllowedOrigins=http://good.example http://also.example\n");
  struct Case {
    const char* Origin;
    const char* Allow;  // expected Access-Control-Allow-Origin on OPTIONS
  } cases[] = {{"http://good.example", "http://good.example"},
               {"http://also.example", "http://also.example"},
               {"http://evil.example", ""},
               {"http://good.example.evil", ""}};
  for (const Case& c : cases) {
    TAnswer o = Send("OPTIONS", port, {}, {{"Origin", c.Origin}});
    EXPECT_EQ(o.Status, 204) << c.Origin;
    EXPECT_EQ(o.Header("Access-Control-Allow-Origin"), c.Allow) << c.Origin;
  }
  TAnswer refused = Send("POST", port, Bundle(kPlainBundle), {{"Origin", "http://evil.example"}});
  EXPECT_EQ(refused.Status, 403);
  EXPECT_EQ(refused.Header("Access-Control-Allow-Origin"), "");
  EXPECT_EQ(GlobMngList->GetCountOfWait(), 0);
  EXPECT_TRUE(RequestFiles().empty());
}

TEST_F(WebServer, OversizedBodiesAreRefusedBeforeStoring) {
  Start("MaxRequestSize=65536\n");
  const std::string big = root + "big.bin";
  std::ofstream(big) << std::string(4 << 20, '\0');
  int status = -1;
  std::string out = test::RunTool("curl -s -o /dev/null -w '%{http_code}' -H 'Expect:' --data-binary @" + big +
                                      " http://127.0.0.1:" + std::to_string(port) + "/ 2>/dev/null",
                                  &status);
  EXPECT_EQ(out, "413");
  EXPECT_TRUE(RequestFiles().empty());
  EXPECT_EQ(GlobMngList->GetCountOfWait(), 0);
}

TEST_F(WebServer, AuthAttemptLogNamesUserAndMethodOnly) {
  Start();
  bool allow = true;
  web->Server()->OnAuthAttempt(nullptr, 7, "POST", "/", "Basic", "alice", "s3cret", allow);
  const std::string log = WebLogs();
  EXPECT_NE(log.find(":Auth Attempt from URI:/ HTTPMethod:POST AuthMethod:Basic Username:alice\r\n"),
            std::string::npos);
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
}

TEST_F(WebServer, LogFilesAreCappedAndRotatedOnce) {
  Start();
  const std::string line(1 << 20, 'x');
  for (int i = 0; i < 25; ++i) form->OnLog("App", line);
  size_t files = 0;
  for (auto& e : fs::directory_iterator(GWEBDirectory)) {
    const std::string name = e.path().filename().string();
    if (name.find("App.txt") == std::string::npos) continue;
    ++files;
    EXPECT_LE(fs::file_size(e.path()), size_t(10) << 20) << name;
  }
  EXPECT_EQ(files, 2u);  // the current file and ".1"
}

TEST_F(WebServer, ClosingTheWindowAnswersWaitingRequests) {
  Start();
  auto answer = PostAsync(Bundle(kPlainBundle));
  for (int i = 0; i < 3000 && GlobMngList->GetCountOfWait() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(GlobMngList->GetCountOfWait(), 1);
  form->FormClose();
  TAnswer a = answer.get();
  EXPECT_EQ(a.Status, 410);
  EXPECT_NE(WebLogs().find(":Msg Error Server - Stop App\r\n"), std::string::npos);
  EXPECT_TRUE(RequestFiles().empty());
}

// An idle keep-alive connection does not hold the stop; a request that
// waits for the window still gets its answer first.
TEST_F(WebServer, StoppingClosesIdleConnectionsAtOnce) {
  Start();
  int idle = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(port);
  ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string ask = "OPTIONS / HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(idle, ask.data(), ask.size(), MSG_NOSIGNAL), ssize_t(ask.size()));
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && ::recv(idle, &c, 1, 0) == 1) head += c;
  ASSERT_EQ(head.substr(0, 12), "HTTP/1.1 204") << head;
  auto waiting = PostAsync(Bundle(kPlainBundle));
  for (int i = 0; i < 3000 && GlobMngList->GetCountOfWait() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(GlobMngList->GetCountOfWait(), 1);
  // A guard only: the session time-out is far longer.
  timeval guard{60, 0};
  ::setsockopt(idle, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  auto stop = std::async(std::launch::async, [this] { web->StopWebServer(); });
  EXPECT_EQ(::recv(idle, &c, 1, 0), 0);  // closed by the server
  ::close(idle);
  stop.get();
  EXPECT_EQ(waiting.get().Status, 410);
  EXPECT_FALSE(web->Server()->GetActive());
}

// The server's certificate file is opened through the certificate storage,
// its password asked for through the hook; the peer sees what is served.
class WebServerCertificate : public WebServer {
protected:
  std::string StartWithPFX(const std::string& Password) {
    pfx = root + "server.pfx";
    TsbxCertificateManager m;
    m.GetSampleCert("tls", "pfx.ovik.dev");
    m.ExportToFile(pfx, "k3y", cfPFX, true);
    Start("isWebSerUseTLS=1\nWebSerCertFile=" + pfx + "\nWebSerCertPassword=" + Password + "\n");
    return test::RunTool("openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " </dev/null 2>&1");
  }
  int32_t Served() { return web->Server()->GetWorkingObject()->GetServerCertificates()->GetCount(); }
  std::string pfx;
};

TEST_F(WebServerCertificate, PasswordIsAskedThroughTheStorage) {
  const std::string peer = StartWithPFX("k3y");
  EXPECT_EQ(Served(), 1);
  EXPECT_TRUE(dialogs.Shown.empty());
  EXPECT_NE(peer.find("CN = pfx.ovik.dev"), std::string::npos) << peer;
}

// The file's certificate is never served; the inner server falls back to a
// sample certificate of its own, as it does with none set.
TEST_F(WebServerCertificate, WrongPasswordIsReportedAndTheFileIsNotServed) {
  const std::string peer = StartWithPFX("wrong");
  EXPECT_EQ(Served(), 0);
  EXPECT_TRUE(web->Server()->GetActive());
  EXPECT_EQ(peer.find("pfx.ovik.dev"), std::string::npos) << peer;
  ASSERT_EQ(dialogs.Shown.size(), 1u);
  EXPECT_EQ(dialogs.Shown[0].rfind("Error Failed to load certificate WebSerCertFile: " + pfx + " ", 0), 0u)
      << dialogs.Shown[0];
  // What the storage reports itself is shown without waiting: the box is posted.
  web->CertStorage()->FireError(0x1B00006, "Invalid password");
  EXPECT_EQ(dialogs.Shown.size(), 1u);
  dispatcher.ProcessEvents(0);
  EXPECT_EQ(dialogs.Shown.back(), "MSG CertStore: Invalid password 28311558");
}

TEST_F(WebServer, PortFinderKnowsItsOwnCopy) {
  Start();
  EXPECT_EQ(FindServerPort("127.0.0.1", port, false, false), 0);
  // A stranger on the port: the next one is taken.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(0);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(s, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  const int32_t busy = ntohs(a.sin_port);
  // It hangs up on the probe at once.
  std::thread stranger([s] {
    int c = ::accept(s, nullptr, nullptr);
    if (c >= 0) ::close(c);
  });
  const int32_t found = FindServerPort("127.0.0.1", busy, false, false);
  ::shutdown(s, SHUT_RDWR);
  stranger.join();
  ::close(s);
  EXPECT_GT(found, busy);
  EXPECT_LE(found, busy + 10);
}

TEST_F(WebServer, CommandLineNamesTheNewBundle) {
  std::vector<std::string> offered;
  dialogs.OnSave = [&](const std::string& name) {
    offered.push_back(name);
    return std::string();  // the user cancels
  };
  const std::string dir = root + "docs/";
  fs::create_directories(dir);
  for (const char* f : {"a.pdf", "b.txt", "0.zip.qcfg", "1.ZIP.QCFG"}) std::ofstream(dir + f) << "x";
  ReadParamData(*form, {dir + "a.pdf", dir + "b.txt"});
  ReadParamData(*form, {dir});
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered[0], dir + "a.pdf.zip.qcfg");
  EXPECT_EQ(offered[1], dir + "2.zip.qcfg");
  try {
    ReadParamData(*form, {dir + "a.pdf", dir + "missing.pdf"});
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "Error - DMS document does not exist! " + dir + "missing.pdf");
  }
}

}  // namespace web_server_test
}  // namespace ovik
