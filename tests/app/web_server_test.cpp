// The local server over loopback: answers of every method, the road of a
// posted bundle to the window's verdict, the failure answers, the origin
// list, the caps on bodies and logs, the port finder and the command line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/command_line.h"
#include "app/did.h"
#include "app/doc_mng.h"
#include "app/doc_mng_module.h"
#include "app/glob_mng_list.h"
#include "app/main_form.h"
#include "app/sign_flow.h"
#include "app/translation.h"
#include "app/web_server.h"
#include "components/pki/certificate_manager.h"
#include "components/pki/certificate_storage_facade.h"
#include "components/server/http_server_facade.h"
#include "net/http/client/https_client.h"
#include "rtl/streams.h"
#include "rtl/text.h"
#include "tests/app/app_env.h"
#include "tests/support/app_fake_ports.h"
#include "tests/support/run_tool.h"
#include "tests/support/sign_worker.h"
#include "tests/support/stored_zip.h"
#include "tests/support/tls_peers.h"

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
    ASSERT_TRUE(Listening(port));
  }
  // The listener comes up on the server's own thread.
  static bool Listening(int32_t Port) {
    bool up = false;
    for (int i = 0; i < 2000 && !up; ++i) {
      int s = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a = Loopback(Port);
      up = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(s);
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return up;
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
                         "Access-Control-Allow-Headers", "Access-Control-Max-Age", "Keep-Alive"};
  size_t at = 0;
  for (const char* name : order) {
    while (at < o.Headers.size() && o.Headers[at].rfind(std::string(name) + ": ", 0) != 0) ++at;
    ASSERT_LT(at, o.Headers.size()) << name << " missing or out of order";
  }
  EXPECT_EQ(o.Header("Server"), GVersionString);
  // The program and the system it runs on, but not the kernel's release.
  struct utsname u;
  ASSERT_EQ(::uname(&u), 0);
  EXPECT_EQ(o.Header("Server").rfind("Trellan 64-bit. Linux Ovik Version ", 0), 0u) << o.Header("Server");
  EXPECT_EQ(o.Header("Server").find(u.release), std::string::npos) << o.Header("Server");
  EXPECT_EQ(o.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(o.Header("Access-Control-Allow-Methods"), "POST, OPTIONS");
  EXPECT_EQ(o.Header("Access-Control-Max-Age"), "8640");
  EXPECT_EQ(o.Headers.back(), "Keep-Alive: timeout=2, max=100");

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

// What curl answers for a request: the status line, then the header lines.
std::string Curl(int32_t Port, const std::string& Args, const std::string& Path = "/") {
  return test::RunTool("curl -s -i --max-time 60 " + Args + " http://127.0.0.1:" + std::to_string(Port) + Path +
                       " 2>/dev/null");
}

// Credentials reach the web log by name only: every header that carries
// them, and the values of the query.
TEST_F(WebServer, CredentialsReachTheLogByNameOnly) {
  Start();
  const std::string out = Curl(port,
                               "-H 'Authorization: Basic YWxpY2U6czNjcmV0' -H 'Proxy-Authorization: Basic cHhfdXNlcjpweHB3' "
                               "-H 'cookie: sid=c00k1eval; other=x' -H 'Set-Cookie: sc=setc00k' -H 'X-Api-Key: apikey123' "
                               "-H 'X-Auth-Token: authtok456' -H 'X-Client-Secret: clsec789' -H 'X-Note: kept' "
                               "-H 'X-Password: pw444' -H 'X-Session-Id: sess555' "
                               "--data-binary 'not a zip'",
                               "'/app;jsessionid=js666;v/post;x=px777?token=qtok111&user=qusr222&qflag333'");
  EXPECT_EQ(out.substr(0, 12), "HTTP/1.1 400") << out;
  const std::string log = WebLogs();
  ASSERT_NE(log.find(":POST GetRequestHeader raw:"), std::string::npos) << log;
  // The log writes the block's line ends as two blanks.
  for (const char* line : {"  Authorization: (hidden)  ", "  Proxy-Authorization: (hidden)  ", "  cookie: (hidden)  ",
                           "  Set-Cookie: (hidden)  ", "  X-Api-Key: (hidden)  ", "  X-Auth-Token: (hidden)  ",
                           "  X-Client-Secret: (hidden)  ", "  X-Note: kept", "  X-Password: (hidden)  ",
                           "  X-Session-Id: (hidden)  ",
                           ":POST from  URI:/app;jsessionid=(hidden);(hidden)/post;x=(hidden)?token=(hidden)&user=(hidden)&"
                           "(hidden) fs.Size:9 "})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  for (const char* secret : {"YWxpY2U6czNjcmV0", "cHhfdXNlcjpweHB3", "c00k1eval", "setc00k", "apikey123", "authtok456",
                             "clsec789", "qtok111", "qusr222", "qflag333", "pw444", "sess555", "js666", "px777"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
}

// Only POST and OPTIONS are served; no method reads or touches what lies
// under the document root, where the logs are.
TEST_F(WebServer, UnservedMethodsGet405AndNoFile) {
  Start();
  {
    std::ofstream(GWEBDirectory + "kept.txt") << "private text";
  }
  // Every 405 names what is served, also the engine's own for the methods
  // it has no event for.
  for (const char* m : {"TRACE", "DELETE", "PATCH", "PROPFIND", "CONNECT"}) {
    const std::string out = Curl(port, std::string("-X ") + m, "/kept.txt");
    EXPECT_EQ(out.substr(0, 12), "HTTP/1.1 405") << m << "\n" << out;
    EXPECT_EQ(out.find("private text"), std::string::npos) << m;
    EXPECT_NE(out.find("\r\nAllow: POST, OPTIONS\r\n"), std::string::npos) << m << "\n" << out;
  }
  EXPECT_TRUE(fs::exists(GWEBDirectory + "kept.txt"));
}

// A 204 answer carries no Content-Length and one Connection header.
TEST_F(WebServer, OptionsAnswerHasNoLengthAndOneConnectionHeader) {
  Start();
  const std::string out = Curl(port, "-X OPTIONS");
  ASSERT_EQ(out.substr(0, 12), "HTTP/1.1 204") << out;
  size_t connection = 0;
  for (size_t at = 0; (at = LowerCase(out).find("\r\nconnection:", at)) != std::string::npos; ++at) ++connection;
  EXPECT_EQ(connection, 1u) << out;
  EXPECT_EQ(LowerCase(out).find("content-length"), std::string::npos) << out;
}

// Files and folders in the work folders, the logs aside.
std::vector<std::string> WorkEntries(const std::string& Folder) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(Folder)) {
    const std::string name = e.path().filename().string();
    if (name.find("Web.txt") == std::string::npos && name.find("App.txt") == std::string::npos)
      out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Bytes in the work folders, the logs aside.
uintmax_t WorkBytes(const std::string& Folder) {
  uintmax_t n = 0;
  for (auto& e : fs::recursive_directory_iterator(Folder)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && name.find("Web.txt") == std::string::npos && name.find("App.txt") == std::string::npos)
      n += e.file_size();
  }
  return n;
}

// A deflated bundle whose one entry, Name, inflates to Size zero bytes.
void WriteBomb(const std::string& Path, const std::string& Name, int64_t Size) {
  ASSERT_EQ(system(("/usr/bin/python3 -c \"import zipfile,sys\n"
                    "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED,compresslevel=9)\n"
                    "with z.open(sys.argv[2],'w',force_zip64=True) as f:\n"
                    " for i in range(int(sys.argv[3])>>20): f.write(bytes(1<<20))\n"
                    "z.close()\" " + Path + " " + Name + " " + std::to_string(Size)).c_str()),
            0);
}

// A bundle that would inflate past the body's limit, or far past what
// documents reach, is refused before anything of it is written.
class WebServerBomb : public WebServer {
protected:
  void ExpectRefused(const std::string& Name, int64_t Inflated, const std::string& Why) {
    const std::string bomb = root + Name + ".qcfg";
    WriteBomb(bomb, Name, Inflated);
    ASSERT_LT(fs::file_size(bomb), 1u << 20);
    const uintmax_t before = WorkBytes(root + "data");
    const std::string out = Curl(port, "-H 'Expect:' --data-binary @" + bomb);
    EXPECT_EQ(out.substr(0, 12), "HTTP/1.1 400") << out;
    EXPECT_EQ(WorkBytes(root + "data"), before);
    EXPECT_TRUE(RequestFiles().empty());
    EXPECT_EQ(GlobMngList->GetCountOfWait(), 0);
    EXPECT_NE(WebLogs().find(Why), std::string::npos) << WebLogs();
  }
};

TEST_F(WebServerBomb, InflationFarBeyondDocumentsIsRefused) {
  Start("FSigWait=2000\n");  // the default body limit, 512 MiB
  ExpectRefused("ratio.pdf", int64_t(300) << 20, "Error bundle would inflate beyond what documents reach");
}

TEST_F(WebServerBomb, EntryPastTheBodyLimitIsRefused) {
  Start("FSigWait=2000\nMaxRequestSize=4194304\n");
  ExpectRefused("cap.pdf", int64_t(16) << 20, "Error bundle entry is larger than allowed: cap.pdf");
}

// A job the window took but did not finish in time: once the window drops
// it, its posted bundle is wiped and its file closed.
TEST_F(WebServer, TimedOutJobLeavesNoFileOnceTheWindowDropsIt) {
  Start("FSigWait=1000\n");
  auto answer = PostAsync(Bundle(kSigningBundle));
  ASSERT_NE(TakeJob(), nullptr);
  EXPECT_EQ(answer.get().Status, 408);
  form->CancelQCFG();
  EXPECT_EQ(FDocMng, nullptr);
  EXPECT_TRUE(RequestFiles().empty());
  for (auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(e.path(), ec).string();
    EXPECT_EQ(target.find("kuk"), std::string::npos) << target;
  }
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

// The text of error.txt in an answer body that is a bundle holding only
// it; the listing instead when it holds anything else.
std::string ErrorTextOf(const std::string& Body) {
  const std::string file = ::testing::TempDir() + "answer_" + std::to_string(::getpid()) + ".zip";
  std::ofstream(file, std::ios::binary) << Body;
  const std::string text =
      test::RunTool("/usr/bin/python3 -c \"import zipfile, sys\nz = zipfile.ZipFile(sys.argv[1])\n"
                    "n = z.namelist()\nsys.stdout.write(z.read('error.txt').decode('utf-8-sig') if n == ['error.txt'] "
                    "else str(n))\" " + file + " 2>&1");
  fs::remove(file);
  return text;
}

// Posted bundles whose records do not each stand for one file of their
// own: refused with the reason the page reads, nothing of them kept; one
// that lists a document twice is a job holding it once.
TEST_F(WebServer, BundleNamesAreCheckedWhenPosted) {
  Start();
  auto cfg = [](std::vector<std::pair<std::string, std::string>> Records) {
    std::string text;
    for (auto& [doc, sig] : Records)
      text += "FILE=" + doc + "\r\nHASH=\r\nFILE=" + sig + "\r\nHASH=\r\nNOTICE=Content-Type: application/pdf\r\n";
    return text;
  };
  const std::string asice = "application/vnd.etsi.asic-e+zip\r\n";
  // A record of a container group: a member and the container's name.
  auto group = [&](const std::string& member, const std::string& container) {
    return "FILE=" + member + "\r\nHASH=\r\nFILE=" + container + "\r\nHASH=\r\nNOTICE=Content-Type: " + asice;
  };
  // A PDF document named by the last part of its name.
  auto pdf = [](const std::string& name) {
    const std::string last = name.substr(name.rfind('/') + 1);
    return std::pair<std::string, std::string>(name, "%PDF-1.4 " + last.substr(0, last.find(".pdf")));
  };
  struct Case {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Items;  // the bundle's files beside its dms.cfg
    std::string Cfg;
    const char* Reason;  // empty: taken as a job
  } cases[] = {
      {"missing document", {pdf("a.pdf")}, cfg({{"a.pdf", ""}, {"b.pdf", ""}}),
       "DocMng ReadCfg Error Error CFG FILE is not in the bundle: b.pdf"},
      {"names differ in case",
       {pdf("A.pdf"), pdf("a.pdf")}, cfg({{"A.pdf", ""}, {"a.pdf", ""}}),
       "DocMng ReadCfg Error Error bundle names collide: A.pdf a.pdf"},
      {"signature named as another document",
       {pdf("a.pdf"), pdf("b.pdf")}, cfg({{"a.pdf", "B.PDF"}, {"b.pdf", ""}}),
       "DocMng ReadCfg Error Error CFG names collide: B.PDF b.pdf"},
      {"two signatures under one name",
       {pdf("a.pdf"), pdf("b.pdf")}, cfg({{"a.pdf", "s.pdf"}, {"b.pdf", "s.pdf"}}),
       "DocMng ReadCfg Error Error CFG names collide: s.pdf"},
      // Names are read with the blanks around their parts dropped: two that
      // differ only so are one file of the answer.
      {"two signatures whose names differ only in blanks",
       {pdf("a.pdf"), pdf("b.pdf")}, cfg({{"a.pdf", "x/s.pdf"}, {"b.pdf", " x /\ts.pdf "}}),
       "DocMng ReadCfg Error Error CFG names collide: x/s.pdf"},
      {"signature name of blanks after a folder",
       {pdf("a.pdf")}, cfg({{"a.pdf", "x/ \t"}}),
       "DocMng ReadCfg Error Error CFG Sig FILE name refused: x/ \t"},
      // Signing adds "<signed file>.DSId" beside each signed file: no other
      // file of the answer may hold that name.
      {"signature file under another document's identifier",
       {pdf("a.pdf"), pdf("b.pdf")}, cfg({{"a.pdf", "b.pdf.DSId"}, {"b.pdf", ""}}),
       "DocMng ReadCfg Error Error CFG names collide: b.pdf.DSId"},
      {"identifier under a signature file's name in another case",
       {pdf("a.pdf"), pdf("b.pdf")}, cfg({{"b.pdf", "s.pdf"}, {"a.pdf", "S.PDF.dsid"}}),
       "DocMng ReadCfg Error Error CFG names collide: s.pdf.DSId S.PDF.dsid"},
      {"document under a signed document's identifier",
       {pdf("b.pdf"), {"b.pdf.DSId", "t"}}, cfg({{"b.pdf", ""}}) + group("b.pdf.DSId", "c.ASiCE"),
       "DocMng ReadCfg Error Error CFG names collide: b.pdf.DSId"},
      {"container under a signed document's identifier",
       {pdf("b.pdf"), {"t.txt", "t"}}, cfg({{"b.pdf", ""}}) + group("t.txt", "B.pdf.DSId"),
       "DocMng ReadCfg Error Error CFG names collide: b.pdf.DSId B.pdf.DSId"},
      // A group without a container name leaves its container in its last
      // member's place: that member cannot also be signed there as a PDF.
      {"unnamed container in the place of a document signed in place",
       {{"t.txt", "t"}, pdf("a.pdf")}, group("t.txt", "") + group("a.pdf", "") + cfg({{"a.pdf", ""}}),
       "DocMng ReadCfg Error Error CFG names collide: a.pdf.DSId"},
      // A name another name lies in is a folder of the answer: no file may
      // hold it, or the answer could not be saved once signed.
      {"signed copy inside its own document's name",
       {pdf("b.pdf")}, cfg({{"b.pdf", "b.pdf/x.pdf"}}),
       "DocMng ReadCfg Error Error CFG names collide: b.pdf b.pdf/x.pdf.DSId"},
      {"document inside another document's name",
       {pdf("b.pdf"), pdf("B.PDF/c.pdf")}, cfg({{"b.pdf", ""}, {"B.PDF/c.pdf", ""}}),
       "DocMng ReadCfg Error Error CFG names collide: b.pdf B.PDF/c.pdf"},
      {"signed copy inside a signed document's identifier",
       {pdf("a.pdf"), pdf("b.pdf")}, cfg({{"a.pdf", ""}, {"b.pdf", "a.pdf.DSId/x.pdf"}}),
       "DocMng ReadCfg Error Error CFG names collide: a.pdf.DSId a.pdf.DSId/x.pdf.DSId"},
      {"document inside a container's name",
       {{"t.txt", "t"}, pdf("c.asice/b.pdf")}, group("t.txt", "c.asice") + cfg({{"c.asice/b.pdf", ""}}),
       "DocMng ReadCfg Error Error CFG names collide: c.asice c.asice/b.pdf"},
      {"document two folders inside another document's name",
       {pdf("x/y"), pdf("X/Y/z/w.pdf")}, cfg({{"x/y", ""}, {"X/Y/z/w.pdf", ""}}),
       "DocMng ReadCfg Error Error CFG names collide: x/y X/Y/z/w.pdf"},
      {"document listed twice", {pdf("a.pdf")}, cfg({{"a.pdf", ""}, {"A.PDF", ""}}), ""},
      // A container posted to be extended, named by its members' records.
      {"container and its members", {{"b.txt", "b"}, {"c.ASiCE", "PK"}},
       group("b.txt", "c.ASiCE") + group("c.ASiCE", "c.ASiCE"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<std::string> before = WorkEntries(root + "data");
    auto items = c.Items;
    items.emplace_back("META-INF/dms.cfg", c.Cfg);
    auto answer = PostAsync(Bundle(items));
    if (*c.Reason) {
      TAnswer a = answer.get();
      EXPECT_EQ(a.Status, 400) << a.Error;
      EXPECT_EQ(a.Header("Content-Type"), "application/zip");
      EXPECT_EQ(ErrorTextOf(a.Body), c.Reason);
      EXPECT_EQ(GlobMngList->GetCountOfWait(), 0);
    } else {
      TDocMng* job = TakeJob();
      ASSERT_NE(job, nullptr);
      ASSERT_EQ(job->FileList().size(), 2u);
      const TFileAndSigFile& first = *job->FileList()[0].second;
      const TFileAndSigFile& second = *job->FileList()[1].second;
      // The same document twice, or the members' container as the second.
      EXPECT_EQ(first.FSigFileStream ? first.FSigFileStream : first.FFileStream, second.FFileStream);
      form->CancelQCFG();
      EXPECT_EQ(answer.get().Status, 410);
      // The answer's file goes once the engine has sent it and let it go.
      for (int i = 0; i < 3000 && !RequestFiles().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Neither the posted bundle nor any copy of its documents stays.
    EXPECT_TRUE(RequestFiles().empty());
    EXPECT_EQ(WorkEntries(root + "data"), before);
  }
}

// Two entries under one name: a reader keeps one of them, so the other
// document would go unsigned without a word. Refused as names that differ
// only in case are.
TEST_F(WebServer, BundleNamingOneEntryTwiceIsRefused) {
  Start();
  // The writer refuses a name twice: the second name is changed in place
  // (headers and directory alike; names are outside the checksums).
  ByteArray bundle = Bundle({{"a.pdf", "%PDF-1.4 a"}, {"b.pdf", "%PDF-1.4 b"}});
  std::string bytes(bundle.begin(), bundle.end());
  for (size_t at = bytes.find("b.pdf"); at != std::string::npos; at = bytes.find("b.pdf", at)) bytes[at] = 'a';
  const TAnswer a = Send("POST", port, BytesOf(bytes));
  EXPECT_EQ(a.Status, 400) << a.Error;
  EXPECT_EQ(ErrorTextOf(a.Body),
            "DocMng ReadCfg Error Error bundle names collide: The archive holds more than one entry named \"a.pdf\"");
  EXPECT_EQ(GlobMngList->GetCountOfWait(), 0);
  EXPECT_TRUE(RequestFiles().empty());
}

TEST_F(WebServer, FailedJobsAreAnsweredAndLeaveNoFile) {
  // Not a bundle; a job nobody signs in time; a job that ended with an error.
  Start("FSigWait=2000\n");
  TAnswer bad = Send("POST", port, BytesOf("not a zip at all"));
  EXPECT_EQ(bad.Status, 400) << bad.Error;
  // The refusal's reason is the body, as a bundle holding error.txt.
  EXPECT_EQ(ErrorTextOf(bad.Body).rfind("DocMng ReadCfg Error ", 0), 0u) << bad.Body;
  EXPECT_EQ(bad.Header("Content-Type"), "application/zip");
  EXPECT_NE(WebLogs().find(":Msg Error Server ReadQCfg "), std::string::npos);
  EXPECT_TRUE(RequestFiles().empty());

  TAnswer late = Send("POST", port, Bundle(kPlainBundle));
  EXPECT_EQ(late.Status, 408);
  EXPECT_NE(WebLogs().find(":Msg Error Server - timeout\r\n"), std::string::npos);
  EXPECT_TRUE(HasMessage("Note " + MessageText(mtxWebRequestTimedOut)));
  EXPECT_TRUE(RequestFiles().empty());
  EXPECT_EQ(GlobMngList->GetCountOfWait(), 0);
}

// Bad requests are logged and answered; the window opens no box for them,
// it shows one line that waits for no one until the next job comes up.
TEST_F(WebServer, BadPostsLeaveANoticeAndNoBox) {
  Start();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Send("POST", port, BytesOf("not a zip at all")).Status, 400);
  for (int i = 0; i < 2; ++i) form->TimerMsgTimer();
  EXPECT_EQ(view.GetText("LabelNotice"), MessageText(mtxWebBundleRefused));
  auto answer = PostAsync(Bundle(kPlainBundle));
  ASSERT_NE(TakeJob(), nullptr);
  for (int i = 0; i < 6; ++i) form->TimerMsgTimer();
  EXPECT_TRUE(dialogs.Shown.empty()) << dialogs.Shown.front();
  EXPECT_EQ(view.GetText("LabelNotice"), "");
  form->CancelQCFG();
  EXPECT_EQ(answer.get().Status, 200);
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
  EXPECT_NE(WebLogs().find(":Msg Error Server - DocMng WriteQCfg Error disk full\r\n"), std::string::npos);
  EXPECT_TRUE(HasMessage("Note " + MessageText(mtxWebRequestFailed)));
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

// The engine's refusal reaches the page as the handler's answers do, with
// the headers that let the page read it, and is logged.
TEST_F(WebServer, OversizedBodiesAreRefusedBeforeStoring) {
  Start("MaxRequestSize=65536\n");
  const std::string big = root + "big.bin";
  std::ofstream(big) << std::string(4 << 20, '\0');
  int status = -1;
  std::string out = test::RunTool("curl -s -D - -o /dev/null -H 'Expect:' -H 'Origin: http://app.example' "
                                  "--data-binary @" + big + " http://127.0.0.1:" + std::to_string(port) +
                                      "/ 2>/dev/null",
                                  &status);
  EXPECT_EQ(out.substr(0, 12), "HTTP/1.1 413") << out;
  EXPECT_NE(out.find("\r\nAccess-Control-Allow-Origin: *\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\r\nServer: " + GVersionString + "\r\n"), std::string::npos) << out;
  const std::string log = WebLogs();
  const size_t refused = log.find(":Refused ConnectionID:");
  ASSERT_NE(refused, std::string::npos) << log;
  EXPECT_NE(log.substr(refused, log.find("\r\n", refused) - refused).find(" HTTP/1.1 413 "), std::string::npos)
      << log;
  EXPECT_TRUE(RequestFiles().empty());
  EXPECT_EQ(GlobMngList->GetCountOfWait(), 0);
}

TEST_F(WebServer, AuthAttemptLogNamesUserAndMethodOnly) {
  Start();
  bool allow = true;
  web->Server()->OnAuthAttempt(nullptr, 7, "POST", "/p?key=k3yval", "Basic", "alice", "s3cret", allow);
  const std::string log = WebLogs();
  EXPECT_NE(log.find(":Auth Attempt from URI:/p?key=(hidden) HTTPMethod:POST AuthMethod:Basic Username:alice\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
  EXPECT_EQ(log.find("k3yval"), std::string::npos);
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

// One connection used as a browser uses it: requests one after another,
// each answer read whole by its length.
class TBrowserConnection {
public:
  // Version: of the requests, "1.1" or "1.0".
  explicit TBrowserConnection(int32_t Port, std::string Version = "1.1") : FPort(Port), FVersion(std::move(Version)) {
    FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(Port);
    FConnected = ::connect(FSocket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval guard{60, 0};  // a guard only
    ::setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  }
  ~TBrowserConnection() {
    if (FSocket >= 0) ::close(FSocket);
  }
  bool Connected() const { return FConnected; }
  bool Preflight(const std::string& Origin) {
    return Send("OPTIONS / HTTP/" + FVersion + "\r\nHost: 127.0.0.1:" + std::to_string(FPort) + "\r\nOrigin: " + Origin +
                "\r\nAccess-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: content-type\r\n"
                "Connection: keep-alive\r\n\r\n");
  }
  bool Post(const std::string& Origin, const ByteArray& Body) {
    return Send("POST / HTTP/" + FVersion + "\r\nHost: 127.0.0.1:" + std::to_string(FPort) + "\r\nOrigin: " + Origin +
                "\r\nContent-Type: application/zip\r\nContent-Length: " + std::to_string(Body.size()) +
                "\r\nConnection: keep-alive\r\n\r\n" + std::string(Body.begin(), Body.end()));
  }
  // The next final answer, past interim (1xx) ones as every HTTP/1.1
  // client reads; status 0 when the connection ended before it.
  TAnswer Read() {
    TAnswer a;
    std::string head;
    char c;
    for (;;) {
      head.clear();
      while (head.find("\r\n\r\n") == std::string::npos && ::recv(FSocket, &c, 1, 0) == 1) head += c;
      if (head.find("\r\n\r\n") == std::string::npos || head.size() < 12) return a;
      if (head[9] != '1') break;
    }
    a.Status = std::atoi(head.substr(9, 3).c_str());
    for (size_t at = head.find("\r\n") + 2; at + 2 < head.size(); at = head.find("\r\n", at) + 2)
      a.Headers.push_back(head.substr(at, head.find("\r\n", at) - at));
    const std::string length = a.Header("Content-Length");
    a.Body.resize(length.empty() ? 0 : std::stoul(length));
    for (size_t got = 0; got < a.Body.size();) {
      const ssize_t n = ::recv(FSocket, a.Body.data() + got, a.Body.size() - got, 0);
      if (n <= 0) break;
      got += size_t(n);
    }
    return a;
  }
  // True when the server has ended the connection after what it sent.
  bool EndedByServer() {
    char c;
    return ::recv(FSocket, &c, 1, 0) == 0;
  }
  // A client that has sent its whole request and says so (FIN), reading on.
  void FinishSending() { ::shutdown(FSocket, SHUT_WR); }
  // The page goes: its tab closes (FIN), or the browser drops it (reset).
  void Close(bool Reset) {
    if (Reset) {
      linger l{1, 0};
      ::setsockopt(FSocket, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(FSocket);
    FSocket = -1;
  }

private:
  bool Send(const std::string& Bytes) {
    return ::send(FSocket, Bytes.data(), Bytes.size(), MSG_NOSIGNAL) == ssize_t(Bytes.size());
  }
  int32_t FPort;
  std::string FVersion;
  int FSocket = -1;
  bool FConnected = false;
};

// A page that goes away while its job waits, or while the window has it,
// ends the job as a time-out does: it leaves the list, its files are
// wiped, and the window's end of it does not count as delivered. A live
// page's job behind it comes up next. An HTTP/1.0 page, which cannot be
// asked whether it still reads, is no exception.
TEST_F(WebServer, PageThatGoesEndsItsJob) {
  Start();  // the default wait, far longer than the test
  struct Case {
    const char* Name;
    bool Taken;  // the window has the job when the page goes
    bool Reset;
    const char* Version;
  } cases[] = {{"tab closed while waiting", false, false, "1.1"},
               {"connection reset while waiting", false, true, "1.1"},
               {"tab closed while signed", true, false, "1.1"},
               {"HTTP/1.0 page closed while waiting", false, false, "1.0"},
               {"HTTP/1.0 page closed while signed", true, false, "1.0"}};
  const ByteArray bundle = Bundle(kSigningBundle);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<std::string> before = WorkEntries(root + "data");
    Messages();
    TBrowserConnection page(port, c.Version);
    ASSERT_TRUE(page.Connected());
    ASSERT_TRUE(page.Preflight("http://gone.example"));
    ASSERT_EQ(page.Read().Status, 204);
    ASSERT_TRUE(page.Post("http://gone.example", bundle));
    for (int i = 0; i < 3000 && GlobMngList->GetCountOfWait() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(GlobMngList->GetCountOfWait(), 1);
    TDocMng* job = c.Taken ? TakeJob() : nullptr;
    ASSERT_EQ(job != nullptr, c.Taken);
    auto live = PostAsync(bundle, {{"Origin", "http://live.example"}});
    for (int i = 0; i < 3000 && GlobMngList->GetCountOfWait() < 2 - int(c.Taken); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    page.Close(c.Reset);
    if (c.Taken) {
      // The window is told at its end of the job that nothing was delivered.
      for (int i = 0; i < 3000 && !GlobMngList->IsMissed(job); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_TRUE(GlobMngList->IsMissed(job));
      FDocMng = nullptr;
      bool missed = false;
      ASSERT_TRUE(GlobMngList->SetToFinished(job, &missed));
      EXPECT_TRUE(missed);
    } else {
      for (int i = 0; i < 3000 && GlobMngList->GetCountOfWait() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(GlobMngList->GetCountOfWait(), 1);
    }
    EXPECT_NE(WebLogs().find(":Connection closed by the page ConnectionID:"), std::string::npos);
    EXPECT_TRUE(HasMessage("Note " + MessageText(mtxWebRequestEnded)));
    TDocMng* next = TakeJob();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->Origin, "http://live.example");
    form->CancelQCFG();
    EXPECT_EQ(live.get().Status, 410);
    for (int i = 0; i < 3000 && !RequestFiles().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(RequestFiles().empty());
    EXPECT_EQ(WorkEntries(root + "data"), before);
  }
}

// The job's time runs by the clock: the wake-ups of other jobs' ends do
// not stretch it.
TEST_F(WebServer, JobTimeOutRunsByTheClock) {
  Start("FSigWait=1000\n");
  auto answer = PostAsync(Bundle(kSigningBundle));
  // A guard only, far past the wait.
  int wakes = 0;
  for (; wakes < 1500 && answer.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready; ++wakes)
    GlobMngList->netEvent().SetEvent();
  EXPECT_LT(wakes, 1500);
  EXPECT_EQ(answer.get().Status, 408);
}

// A client that shuts its sending side once its request is out (socat,
// scripts) still reads: its job is made, and it reads the signed bundle.
TEST_F(WebServer, HalfClosedClientGetsItsJobAndAnswer) {
  Start();  // the default wait, far longer than the test
  const ByteArray bundle = Bundle(kPlainBundle);
  TBrowserConnection page(port);
  ASSERT_TRUE(page.Connected());
  ASSERT_TRUE(page.Post("http://app.example", bundle));
  page.FinishSending();
  ASSERT_NE(TakeJob(), nullptr);
  form->CancelQCFG();
  const TAnswer a = page.Read();
  EXPECT_EQ(a.Status, 200);
  EXPECT_EQ(a.Header("Content-Type"), "application/zip");
  EXPECT_EQ(a.Body, std::string(bundle.begin(), bundle.end()));
  EXPECT_EQ(WebLogs().find(":Connection closed by the page ConnectionID:"), std::string::npos);
}

// A time-out answer on a connection the page had used before (after its
// preflight) makes a browser post the bundle again: the answer closes the
// connection, and the repeat is answered at once without a second job.
TEST_F(WebServer, TimedOutPostIsOneJob) {
  Start("FSigWait=1000\n");
  const ByteArray bundle = Bundle(kSigningBundle);
  TBrowserConnection page(port);
  ASSERT_TRUE(page.Connected());
  ASSERT_TRUE(page.Preflight("http://app.example"));
  ASSERT_EQ(page.Read().Status, 204);
  ASSERT_TRUE(page.Post("http://app.example", bundle));
  const TAnswer first = page.Read();
  EXPECT_EQ(first.Status, 408);
  EXPECT_EQ(first.Header("Connection"), "close");
  EXPECT_EQ(first.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_TRUE(page.EndedByServer());

  TBrowserConnection resend(port);
  ASSERT_TRUE(resend.Post("http://app.example", bundle));
  const TAnswer again = resend.Read();
  EXPECT_EQ(again.Status, 408);
  EXPECT_EQ(again.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(GlobMngList->GetCountOfWait(), 0);
  const std::string log = WebLogs();
  EXPECT_NE(log.find(":Msg Error Server - timeout, the repeated post is refused\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(":Msg Error Server - timeout\r\n"), log.rfind(":Msg Error Server - timeout\r\n"));
  EXPECT_TRUE(RequestFiles().empty());

  // Another bundle of the page is a job of its own.
  auto other = PostAsync(Bundle(kPlainBundle), {{"Origin", "http://app.example"}});
  ASSERT_NE(TakeJob(), nullptr);
  form->CancelQCFG();
  EXPECT_EQ(other.get().Status, 200);
}

// Bundles posted with curl and signed in the window with a PKCS#12 key: the
// signed PDF comes back under its record's name as a file system takes it
// (blanks around the names dropped, as they are from the bundle's own
// names), beside the identifier of its signature, whatever the extension
// the page gave it; pdfsig finds the signature valid.
TEST_F(WebServer, SignedFileComesBackUnderAUsableNameWithItsIdentifier) {
  int status = -1;
  const std::string made = test::RunTool("cd '" + root + "' && sh '" OVIK_TEST_DATA_DIR
                                         "/pdf/pades/make_pki.sh' pki && cp '" OVIK_TEST_DATA_DIR
                                         "/pdf/files/base.pdf' doc.pdf 2>&1",
                                         &status);
  ASSERT_EQ(status, 0) << made;
  Start();
  TsbxCertificateStorage storage;
  storage.OnPasswordNeeded = [](TObject*, const std::string&, std::string& p, bool&) { p = "pw"; };
  storage.Open("file://" + root + "pki/signer.p12");
  TStorageSigningKeys keys(storage);
  ASSERT_TRUE(testing::SelectOnlySigningKey(form->SignFlow(), keys, view));
  const ByteArray pdf = ReadFileBytes(root + "doc.pdf");
  const std::string record = "HASH=\r\nNOTICE=Content-Type: application/pdf\r\n";
  struct Case {
    const char* Cfg;     // the records, each followed by the HASH= and NOTICE= lines
    const char* Signed;  // the signed file's name in the answer
  } cases[] = {
      {"FILE=a.pdf\r\nHASH=\r\nFILE=  a.signed.pdf \r\n", "a.signed.pdf"},
      {"FILE=a.pdf\r\nHASH=\r\nFILE= x / a.signed.pdf\r\n", "x/a.signed.pdf"},
      {"FILE= a.pdf \r\nHASH=\r\nFILE=a.signed\r\n", "a.signed"},
      {"FILE=a.pdf\r\nHASH=\r\nFILE=a-signed\r\n", "a-signed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Cfg);
    const std::string posted = root + "posted.zip", answerFile = root + "answer.zip", out = root + "answer/";
    WriteFileBytes(posted, Bundle({{"a.pdf", std::string(pdf.begin(), pdf.end())},
                                   {"META-INF/dms.cfg", c.Cfg + record}}));
    auto answer = std::async(std::launch::async, [&] {
      return test::RunTool("curl -s -S --max-time 60 -o '" + answerFile + "' -w '%{http_code}' --data-binary @'" +
                           posted + "' -H 'Content-Type: application/zip' http://127.0.0.1:" + std::to_string(port) +
                           "/ 2>&1");
    });
    if (TakeJob() == nullptr) {
      ADD_FAILURE() << "no job: " << answer.get();
      continue;
    }
    dialogs.Shown.clear();
    ASSERT_TRUE(testing::RunSignAction(form->SignFlow(), dispatcher))
        << (dialogs.Shown.empty() ? std::string() : dialogs.Shown.back());
    EXPECT_EQ(answer.get(), "200");
    EXPECT_EQ(dialogs.Shown, std::vector<std::string>{"DMS - signing succeeded."});
    fs::remove_all(out);
    test::RunTool("mkdir -p '" + out + "' && cd '" + out + "' && unzip -q '" + answerFile + "'");
    std::vector<std::string> names;
    for (auto& e : fs::recursive_directory_iterator(out))
      if (e.is_regular_file()) names.push_back(e.path().lexically_relative(out).string());
    std::sort(names.begin(), names.end());
    const std::string signedName = c.Signed;
    std::vector<std::string> expected{"a.pdf", signedName, signedName + ".DSId"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(ReadFileBytes(out + "a.pdf"), pdf);
    if (!fs::exists(out + signedName)) {
      ADD_FAILURE() << "no " << signedName;
      continue;
    }
    EXPECT_EQ(test::RunTool("pdfsig '" + out + signedName + "' 2>&1 | grep -c 'Signature is Valid.'"), "1\n");
    TElFileStream signedPdf(out + signedName, fmOpenRead);
    const ByteArray did = PDFSignatureDId(signedPdf);
    EXPECT_FALSE(did.empty());
    EXPECT_EQ(fs::exists(out + signedName + ".DSId") ? ReadFileBytes(out + signedName + ".DSId") : ByteArray(), did);
  }
}

// A bundle named on the command line (as a file manager opens one) is
// opened while the window is made, before the server starts: what the run
// wipes of a killed run's files is not the job's own folder, and the job
// signs, as the same bundle opened once the window is up does.
TEST_F(WebServer, BundleNamedOnTheCommandLineIsSigned) {
  int status = -1;
  const std::string made = test::RunTool("cd '" + root + "' && sh '" OVIK_TEST_DATA_DIR
                                         "/pdf/pades/make_pki.sh' pki && cp '" OVIK_TEST_DATA_DIR
                                         "/pdf/files/base.pdf' doc.pdf 2>&1",
                                         &status);
  ASSERT_EQ(status, 0) << made;
  const ByteArray pdf = ReadFileBytes(root + "doc.pdf");
  const std::string path = root + "named.qcfg";
  const ByteArray bundle = Bundle({{"a.pdf", std::string(pdf.begin(), pdf.end())},
                               {"META-INF/dms.cfg", "FILE=a.pdf\r\nHASH=\r\nFILE=\r\nHASH=\r\n"
                                                    "NOTICE=Content-Type: application/pdf\r\n"}});
  TsbxCertificateStorage storage;
  storage.OnPasswordNeeded = [](TObject*, const std::string&, std::string& p, bool&) { p = "pw"; };
  storage.Open("file://" + root + "pki/signer.p12");
  TStorageSigningKeys keys(storage);
  for (const bool atStart : {true, false}) {
    SCOPED_TRACE(atStart ? "named on the command line" : "opened in the window");
    WriteFileBytes(path, bundle);
    if (atStart) form->OnReadParamData = [&] { ReadParamData(*form, {path}); };
    if (atStart) Start();
    else ReadParamData(*form, {path});
    ASSERT_NE(FDocMng, nullptr);
    EXPECT_TRUE(fs::is_directory(FDocMng->TMPZIPStreamDir())) << FDocMng->TMPZIPStreamDir();
    ASSERT_TRUE(testing::SelectOnlySigningKey(form->SignFlow(), keys, view));
    dialogs.Shown.clear();
    ASSERT_TRUE(testing::RunSignAction(form->SignFlow(), dispatcher));
    EXPECT_EQ(dialogs.Shown, std::vector<std::string>{"DMS - signing succeeded."});
    EXPECT_EQ(FDocMng, nullptr);
    const std::string out = root + "named/";
    fs::remove_all(out);
    EXPECT_EQ(test::RunTool("mkdir -p '" + out + "' && cd '" + out + "' && unzip -q '" + path +
                            "' && pdfsig a.pdf 2>&1 | grep -c 'Signature is Valid.'"),
              "1\n");
  }
}

// A run started while another works (a second window whose server found
// another port) wipes nothing; nor may a run started after the first ended
// wipe the second's job while it lives, whatever order the runs end in.
TEST_F(WebServer, ARunStartedBesideAnotherKeepsItsJobWhenTheOtherEnds) {
  const std::string lock = DocMngSysDirectory + "run.lock";
  const int first = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(first, LOCK_SH | LOCK_NB), 0);  // as a live run holds it
  EXPECT_FALSE(WipeLeftovers());  // this run is the second
  const std::string job = DocMngSysDirectory + "QCFG240101000000Z1/fi0.pdf";
  fs::create_directories(fs::path(job).parent_path());
  std::ofstream(job) << "%PDF-1.4 the second run's";
  ::close(first);  // the first run ends
  const int third = ::open(lock.c_str(), O_RDWR);
  EXPECT_NE(::flock(third, LOCK_EX | LOCK_NB), 0) << "a third start would wipe the second run's job";
  ::close(third);
  EXPECT_FALSE(WipeLeftovers());  // nor does the second wipe its own later
  EXPECT_TRUE(fs::exists(job));
}

// What a killed run left in the work folders (posted bundles, a body being
// received, the documents taken out of a bundle) goes when the next run's
// server starts; while another run works with the folders it stays.
TEST_F(WebServer, LeftoversOfAKilledRunAreWipedAtStart) {
  const std::vector<std::string> left = {OffLineTSLDirectory + "kuk0.qcfg", OffLineTSLDirectory + "kuk3.qcfg.tmp0",
                                         OffLineTSLDirectory + "ZOD0123456789abcdefghi",
                                         DocMngSysDirectory + "QCFG240101000000Z0/fi0.pdf",
                                         DocMngSysDirectory + "QCFG240101000000Z0/sub/fi1.pdf"};
  const std::string kept = OffLineTSLDirectory + "notes.txt";
  for (const std::string& f : left) {
    fs::create_directories(fs::path(f).parent_path());
    std::ofstream(f) << "%PDF-1.4 posted";
  }
  std::ofstream(kept) << "mine";
  {
    const int other = ::open((DocMngSysDirectory + "run.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(WipeLeftovers());
    ::close(other);
    for (const std::string& f : left) EXPECT_TRUE(fs::exists(f)) << f;
  }
  Start();
  for (const std::string& f : left) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_FALSE(fs::exists(DocMngSysDirectory + "QCFG240101000000Z0"));
  EXPECT_TRUE(fs::exists(kept));
  // The folders are this run's now.
  const int next = ::open((DocMngSysDirectory + "run.lock").c_str(), O_RDWR);
  EXPECT_NE(::flock(next, LOCK_EX | LOCK_NB), 0);
  ::close(next);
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
    return test::RunTool(ovik::test::PeerTool("openssl") +
                             " s_client -connect 127.0.0.1:" + std::to_string(port) + " </dev/null 2>&1");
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

// Whether a connection on the loopback port waits out TIME-WAIT.
bool TimeWaitOn(int32_t Port) {
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", unsigned(Port));
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state;
    fields >> slot >> address >> remote >> state;
    if (address == local && state == "06") return true;
  }
  return false;
}

// A run that ended while connections were open leaves them in TIME-WAIT on
// its port; the next run still listens there: the port is checked as the
// server binds it.
TEST_F(WebServer, PortLeftInTimeWaitIsTakenAgain) {
  Start();
  const int32_t first = port;
  // One exchange the server ends first, so that its side waits.
  int c = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(first);
  ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string ask = "OPTIONS / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(c, ask.data(), ask.size(), MSG_NOSIGNAL), ssize_t(ask.size()));
  timeval guard{60, 0};  // a guard only
  ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  std::string answer;
  char buf[512];
  for (ssize_t n; (n = ::recv(c, buf, sizeof buf, 0)) > 0;) answer.append(buf, size_t(n));
  ::close(c);
  ASSERT_EQ(answer.substr(0, 12), "HTTP/1.1 204") << answer;
  web->StopWebServer();
  ASSERT_TRUE(TimeWaitOn(first));

  EXPECT_EQ(FindServerPort("127.0.0.1", first, false, false), first);
  TWebServer next(*form);
  next.StartPort = first;
  ASSERT_TRUE(next.StartWebServer());
  EXPECT_EQ(next.Server()->GetPort(), first);
  ASSERT_TRUE(Listening(first));
  TAnswer o = Send("OPTIONS", first);
  EXPECT_EQ(o.Status, 204) << o.Error;
  next.StopWebServer();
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
