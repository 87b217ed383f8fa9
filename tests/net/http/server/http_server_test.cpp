#include "net/http/server/simple_https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>

#include "../../../support/connection_gate.h"
#include "../../../support/loopback.h"
#include "../../../support/run_tool.h"
#include "net/tls/client/simple_ssl_client.h"
#include "net/tls/server/session_pool.h"
#include "net/tls/tls_extension_cert.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "rtl/streams.h"
#include "rtl/text.h"
#include "support/tls_peers.h"

namespace ovik {
namespace {

namespace fs = std::filesystem;

using test::ReadToClose;

int ConnectTo(int port) { return test::LoopbackConnect(port); }

// "HTTP/1.x NNN" of every status line, also one that follows a body.
std::vector<std::string> StatusLines(const std::string& s) {
  std::vector<std::string> out;
  for (size_t p = s.find("HTTP/1."); p != std::string::npos; p = s.find("HTTP/1.", p + 1))
    if (p + 13 <= s.size() && s[p + 8] == ' ' && isdigit(uint8_t(s[p + 9])) && s[p + 12] == ' ')
      out.push_back(s.substr(p, 12));
  return out;
}

// The server under test; with a gate set, every connection waits for input
// on its own thread, past the gate.
class TTestHTTPServer : public TElSimpleHTTPSServer {
public:
  test::TConnectionGate* Gate = nullptr;

protected:
  TElTCPServerClientThread* CreateClientThread(TElSocket* Socket) override { return new TGatedThread(this, Socket); }

private:
  struct TGatedThread : TElSimpleHTTPSServerThread {
    TGatedThread(TTestHTTPServer* Server, TElSocket* Socket)
        : TElSimpleHTTPSServerThread(Server, Socket), FGate(Server->Gate) {}
    bool CanReceive() override {
      if (FGate && GetSocket()) FGate->Hold(this);
      return TElSimpleHTTPSServerThread::CanReceive();
    }
    bool CanPark() override { return !FGate && TElSimpleHTTPSServerThread::CanPark(); }
    test::TConnectionGate* FGate;
  };
};

class HTTPServer : public ::testing::Test {
protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("ovik_http_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "root");
    fs::create_directories(dir / "tmp");
    server.Host = "127.0.0.1";
    server.Port = 0;
  }
  void TearDown() override {
    server.SetActive(false);
    fs::remove_all(dir);
  }
  void Echo() {
    server.OnRequest = [this](TElSimpleHTTPSServerThread*, uint64_t id, TElHTTPServerRequestParams& r,
                              TElHTTPServerResponseParams&, bool& handled) {
      ByteArray out = BytesOf(r.MethodText + " " + r.URL + "\r\n\r\n");
      const ByteArray body = server.GetRequestBytes(id);
      out.insert(out.end(), body.begin(), body.end());
      server.SetResponseBytes(id, out, "application/octet-stream", "");
      handled = true;
    };
  }
  void Start() {
    port = test::StartListening(server);
    ASSERT_NE(port, 0);
  }
  std::string Ask(const std::string& request) {
    int fd = ConnectTo(port);
    EXPECT_GE(fd, 0);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string r = ReadToClose(fd);
    ::close(fd);
    return r;
  }
  std::string Curl(const std::string& args) {
    return test::RunTool(ovik::test::PeerTool("curl") + " -s -S --max-time 60 " + args + " 2>&1");
  }
  std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }

  fs::path dir;
  TTestHTTPServer server;
  int port = 0;
};

// Requests the engine must answer with a defined status and, where the
// connection goes on, parse what follows as the next request.
TEST_F(HTTPServer, MalformedAndFramedRequests) {
  Echo();
  server.MaxRequestBodySize = 1000;
  Start();
  struct Case {
    const char* name;
    std::string request;
    std::vector<std::string> statuses;
    const char* body;  // must appear in the answer
  };
  const std::string close = "Connection: close\r\n";
  const Case cases[] = {
      {"bad length", "POST /a HTTP/1.1\r\nHost: a\r\nContent-Length: abc\r\n\r\n", {"HTTP/1.1 400"}, ""},
      {"negative length", "POST /a HTTP/1.1\r\nHost: a\r\nContent-Length: -5\r\n\r\n", {"HTTP/1.1 400"}, ""},
      {"signed length", "POST /a HTTP/1.1\r\nHost: a\r\nContent-Length: +3\r\n\r\nabc", {"HTTP/1.1 400"}, ""},
      {"double length", "POST /a HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", {"HTTP/1.1 400"}, ""},
      {"length list", "POST /a HTTP/1.1\r\nHost: a\r\nContent-Length: 3, 3\r\n\r\nabc", {"HTTP/1.1 400"}, ""},
      {"length with coding",
       "POST /a HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       {"HTTP/1.1 400"}, ""},
      {"unknown coding", "POST /a HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: foo, chunked\r\n\r\n", {"HTTP/1.1 501"}, ""},
      {"chunked not last", "POST /a HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", {"HTTP/1.1 400"}, ""},
      {"non-hex chunk", "POST /a HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
       {"HTTP/1.1 400"}, ""},
      {"huge chunk", "POST /a HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\nabc\r\n",
       {"HTTP/1.1 400"}, ""},
      {"chunk extension", "POST /a HTTP/1.1\r\nHost: a\r\n" + close + "Transfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n0\r\n\r\n",
       {"HTTP/1.1 200"}, "POST /a\r\n\r\nabc"},
      {"version 1.2", "GET /a HTTP/1.2\r\n\r\n", {"HTTP/1.1 400"}, ""},
      {"version lower case", "GET /a http/1.1\r\n\r\n", {"HTTP/1.1 400"}, ""},
      {"folded header", "GET /a HTTP/1.1\r\nHost: a\r\nX-A: 1\r\n  2\r\n\r\n", {"HTTP/1.1 400"}, ""},
      {"blank before colon", "GET /a HTTP/1.1\r\nHost : x\r\n\r\n", {"HTTP/1.1 400"}, ""},
      {"long target", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n", {"HTTP/1.1 414"}, ""},
      {"body over the cap", "POST /a HTTP/1.1\r\nHost: a\r\nContent-Length: 1001\r\n\r\n", {"HTTP/1.1 413"}, ""},
      {"pipelined", "GET /1 HTTP/1.1\r\nHost: a\r\n\r\nPOST /2 HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nxyGET /3 HTTP/1.1\r\nHost: a\r\n" + close + "\r\n",
       {"HTTP/1.1 200", "HTTP/1.1 200", "HTTP/1.1 200"}, "GET /1\r\n\r\nHTTP/1.1"},
      {"connect refused", "CONNECT a:443 HTTP/1.1\r\nHost: a:443\r\n\r\nGET /next HTTP/1.1\r\nHost: a\r\n" + close + "\r\n",
       {"HTTP/1.1 405", "HTTP/1.1 200"}, "GET /next"},
      {"http/1.0 closes", "GET /a HTTP/1.0\r\n\r\n", {"HTTP/1.0 200"}, "GET /a"},
      {"no Host", "GET /a HTTP/1.1\r\n\r\n", {"HTTP/1.1 400"}, ""},
      {"two Host lines", "GET /a HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", {"HTTP/1.1 400"}, ""},
      {"two Host lines in HTTP/1.0", "GET /a HTTP/1.0\r\nHost: a\r\nHost: a\r\n\r\n", {"HTTP/1.1 400"}, ""},
      {"chunk size line ended by LF", "POST /a HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3\nabc\n0\n\n",
       {"HTTP/1.1 400"}, ""},
      {"last chunk ended by LF", "POST /a HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\n",
       {"HTTP/1.1 400"}, ""},
      {"bare CR after the last chunk",
       "POST /a HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\rGET /b HTTP/1.1\r\nHost: a\r\n\r\n",
       {"HTTP/1.1 400"}, ""},
      {"trailer line without a name",
       "POST /a HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nno colon\r\n\r\n", {"HTTP/1.1 400"}, ""},
      {"trailer", "POST /a HTTP/1.1\r\nHost: a\r\n" + close + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-T: 1\r\n\r\n",
       {"HTTP/1.1 200"}, "POST /a\r\n\r\nabc"},
      {"Host list", "GET /a HTTP/1.1\r\nHost: a, b\r\n\r\n", {"HTTP/1.1 400"}, ""},
      {"Host with a blank", "GET /a HTTP/1.1\r\nHost: a b\r\n\r\n", {"HTTP/1.1 400"}, ""},
      {"Host with a bad port", "GET /a HTTP/1.1\r\nHost: a:8x\r\n\r\n", {"HTTP/1.1 400"}, ""},
      {"Host IP literal and port", "GET /a HTTP/1.1\r\nHost: [::1]:8080\r\n" + close + "\r\n", {"HTTP/1.1 200"}, "GET /a"},
      {"empty Host", "GET /a HTTP/1.1\r\nHost:\r\n" + close + "\r\n", {"HTTP/1.1 200"}, "GET /a"},
  };
  for (const Case& c : cases) {
    const std::string r = Ask(c.request);
    EXPECT_EQ(StatusLines(r), c.statuses) << c.name << "\n" << r;
    EXPECT_NE(r.find(c.body), std::string::npos) << c.name << "\n" << r;
  }
  // Pipelined answers come in request order.
  const std::string r = Ask("GET /1 HTTP/1.1\r\nHost: a\r\n\r\nPOST /2 HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nxyGET /3 HTTP/1.1\r\nHost: a\r\n" +
                            close + "\r\n");
  EXPECT_LT(r.find("GET /1"), r.find("POST /2\r\n\r\nxy"));
  EXPECT_LT(r.find("POST /2"), r.find("GET /3"));
}

// A chunked body is answered only once its trailer section has ended, and
// its verdict does not depend on how the bytes arrive: ten thousand chunks
// in one write as well as in pieces that split the size lines.
TEST_F(HTTPServer, ChunkedBodyEndsWithItsTrailer) {
  Echo();
  Start();
  const std::string head = "POST /c HTTP/1.1\r\nHost: a\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string chunks;
  for (int i = 0; i < 10000; ++i) chunks += "1\r\nx\r\n";
  const std::string request = head + chunks + "0\r\n\r\n";
  for (const size_t piece : {request.size(), size_t(4093)}) {
    int fd = ConnectTo(port);
    ASSERT_GE(fd, 0);
    for (size_t off = 0; off < request.size(); off += piece) {
      const size_t n = std::min(piece, request.size() - off);
      ASSERT_EQ(::send(fd, request.data() + off, n, MSG_NOSIGNAL), ssize_t(n));
    }
    const std::string r = ReadToClose(fd);
    ::close(fd);
    EXPECT_EQ(StatusLines(r), std::vector<std::string>{"HTTP/1.1 200"}) << piece;
    EXPECT_NE(r.find("POST /c\r\n\r\n" + std::string(10000, 'x')), std::string::npos) << piece;
  }
  // The last chunk without the empty line that ends the trailer: no answer
  // by the time the client has sent all it will.
  int fd = ConnectTo(port);
  ASSERT_GE(fd, 0);
  const std::string unfinished = head + "3\r\nabc\r\n0\r\nX-T: 1\r\n";
  ::send(fd, unfinished.data(), unfinished.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(ReadToClose(fd), "");
  ::close(fd);
}

// A header that never ends is answered 431 and the connection closed,
// however long the client keeps sending.
TEST_F(HTTPServer, EndlessHeaderGets431AndClose) {
  Echo();
  Start();
  int fd = ConnectTo(port);
  ASSERT_GE(fd, 0);
  std::string line = "X-A: " + std::string(1000, 'b') + "\r\n";
  std::string head = "GET / HTTP/1.1\r\nHost: a\r\n";
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  size_t sent = 0;
  while (sent < 4u << 20) {
    ssize_t n = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += size_t(n);
  }
  const std::string r = ReadToClose(fd);
  ::close(fd);
  EXPECT_EQ(StatusLines(r), std::vector<std::string>{"HTTP/1.1 431"}) << r.substr(0, 200);
  EXPECT_NE(r.find("Connection: close"), std::string::npos);
}

std::string Gzip(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, uLong(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A small gzip body that inflates past the body cap is refused, and one
// within it is delivered decoded.
TEST_F(HTTPServer, GzipCodedBodyIsCapped) {
  Echo();
  server.MaxRequestBodySize = 1 << 20;
  Start();
  auto post = [&](const std::string& plain) {
    const std::string z = Gzip(plain);
    return Ask("POST /z HTTP/1.1\r\nHost: a\r\nConnection: close\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" +
               IntToHex(z.size(), 1) + "\r\n" + z + "\r\n0\r\n\r\n");
  };
  const std::string small = post(std::string(1000, 'q'));
  EXPECT_EQ(StatusLines(small), std::vector<std::string>{"HTTP/1.1 200"});
  EXPECT_NE(small.find("POST /z\r\n\r\n" + std::string(1000, 'q')), std::string::npos);
  EXPECT_EQ(StatusLines(post(std::string(16 << 20, '\0'))), std::vector<std::string>{"HTTP/1.1 413"});
  // Plain and coded bodies in turn on one connection: each coded one is
  // inflated from its own start, each plain one passes as it is.
  std::string mixed;
  for (int i = 0; i < 4; ++i) {
    const std::string body = std::string(300 + i, char('a' + i));
    const std::string close = i == 3 ? "Connection: close\r\n" : "";
    if (i % 2 == 0) {
      mixed += "POST /p" + std::to_string(i) + " HTTP/1.1\r\nHost: a\r\n" + close +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    } else {
      const std::string z = Gzip(body);
      mixed += "POST /p" + std::to_string(i) + " HTTP/1.1\r\nHost: a\r\n" + close +
               "Transfer-Encoding: gzip, chunked\r\n\r\n" + IntToHex(z.size(), 1) + "\r\n" + z + "\r\n0\r\n\r\n";
    }
  }
  const std::string answers = Ask(mixed);
  EXPECT_EQ(StatusLines(answers).size(), 4u) << answers;
  for (int i = 0; i < 4; ++i)
    EXPECT_NE(answers.find("POST /p" + std::to_string(i) + "\r\n\r\n" + std::string(300 + i, char('a' + i))),
              std::string::npos)
        << i;
}

// A failing handler: the client gets 500 and no body file is left behind.
TEST_F(HTTPServer, FailingHandlerGets500AndLeavesNoBodyFile) {
  server.TempDir = (dir / "tmp").string();
  std::string seen;
  int mode = 0;
  server.OnRequest = [&](TElSimpleHTTPSServerThread* t, uint64_t, TElHTTPServerRequestParams&,
                         TElHTTPServerResponseParams&, bool&) {
    seen = t->GetRequestBodyFileName();
    struct stat st;
    if (::stat(seen.c_str(), &st) == 0) mode = int(st.st_mode & 0777);
    throw EElSimpleHTTPSServerError("handler failed");
  };
  Start();
  const std::string r = Ask("POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(StatusLines(r), std::vector<std::string>{"HTTP/1.1 500"}) << r;
  EXPECT_NE(r.find("Connection: close"), std::string::npos);
  ASSERT_EQ(fs::path(seen).parent_path(), dir / "tmp");
  EXPECT_EQ(fs::path(seen).filename().string().size(), 23u);
  EXPECT_EQ(fs::path(seen).filename().string().substr(0, 3), "ZOD");
  EXPECT_EQ(mode, 0600);
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

// A body kept on disk is handed over by renaming, never over a file that
// exists; the moved file keeps its bytes after the connection ends.
TEST_F(HTTPServer, BodyFileIsMovedToTheHandlersName) {
  server.TempDir = (dir / "tmp").string();
  const std::string taken = (dir / "taken").string(), kept = (dir / "kept").string();
  std::ofstream(taken) << "old";
  bool first = true, second = false;
  server.OnRequest = [&](TElSimpleHTTPSServerThread*, uint64_t id, TElHTTPServerRequestParams&,
                         TElHTTPServerResponseParams&, bool& handled) {
    first = server.MoveRequestBody(id, taken);
    second = server.MoveRequestBody(id, kept);
    server.SetResponseStatus(id, 204);
    handled = true;
  };
  Start();
  const std::string r = Ask("POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 11\r\nConnection: close\r\n\r\nhello world");
  EXPECT_EQ(StatusLines(r), std::vector<std::string>{"HTTP/1.1 204"}) << r;
  EXPECT_FALSE(first);
  EXPECT_TRUE(second);
  server.SetActive(false);
  auto text = [](const std::string& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(text(taken), "old");
  EXPECT_EQ(text(kept), "hello world");
  struct stat st;
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

// Body files are made with O_EXCL: a name taken by a link is never followed.
TEST(HTTPTempFile, CreatedExclusivelyAndRemoved) {
  const fs::path d = fs::temp_directory_path() / ("ovik_http_tmp_" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  std::string name;
  {
    TElHTTPTempFileStream s(d.string());
    name = s.GetFileName();
    s.WriteBuffer("secret", 6);
    struct stat st;
    ASSERT_EQ(::lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_FALSE(fs::exists(name));
  EXPECT_THROW(TElHTTPTempFileStream((d / "missing").string()), EFOpenError);
  fs::remove_all(d);
}

// Documents come only from below the root: traversal, encoded traversal and
// a link out give 404; the query is not part of the file name.
TEST_F(HTTPServer, DocumentRootConfinesPaths) {
  std::ofstream(dir / "root" / "index.html") << "home";
  std::ofstream(dir / "root" / "a b.txt") << "spaced";
  std::ofstream(dir / "secret.txt") << "secret";
  fs::create_symlink(dir / "secret.txt", dir / "root" / "link.txt");
  fs::create_directories(dir / "root" / "sub");
  fs::create_directory_symlink(dir, dir / "root" / "up");
  server.SetDocumentRoot((dir / "root").string());
  server.OnRequest = [](TElSimpleHTTPSServerThread*, uint64_t, TElHTTPServerRequestParams&,
                        TElHTTPServerResponseParams&, bool&) {};  // not handled: the document
  Start();
  struct Case {
    const char* path;
    const char* status;
    const char* body;
  } cases[] = {
      {"/", "200", "home"},
      {"/index.html?x=../secret.txt", "200", "home"},
      {"/a%20b.txt", "200", "spaced"},
      {"/../secret.txt", "404", "Not Found"},
      {"/%2e%2e/secret.txt", "404", "Not Found"},
      {"/sub/../../secret.txt", "404", "Not Found"},
      {"/link.txt", "404", "Not Found"},
      {"/up/secret.txt", "404", "Not Found"},
      {"/sub", "404", "Not Found"},
      {"/%00", "404", "Not Found"},
  };
  for (const Case& c : cases) {
    const std::string out = Curl("--path-as-is -i " + Url(c.path));
    EXPECT_NE(out.find(std::string("HTTP/1.1 ") + c.status), std::string::npos) << c.path << "\n" << out;
    EXPECT_NE(out.find(c.body), std::string::npos) << c.path;
    EXPECT_EQ(out.find("secret"), std::string::npos) << c.path;
  }
}

// OpenDocument against the rule it must keep, resolved here in full: the
// file whose path, links followed, lies below the root's resolved path, and
// only a regular file. Links in and out of the root, ".." above it and back,
// other kinds of file, a root that is a link moved between requests, a root
// directory replaced, and a relative root under another working folder.
TEST_F(HTTPServer, OpenDocumentMatchesFullResolution) {
  const fs::path root = dir / "root";
  fs::create_directories(root / "sub" / "deep");
  std::ofstream(root / "index.html") << "home";
  std::ofstream(root / "page.txt") << "root-page";
  std::ofstream(root / "sub" / "a.txt") << "sub-a";
  std::ofstream(root / "sub" / "deep" / "b.txt") << "deep-b";
  std::ofstream(dir / "secret.txt") << "secret";
  fs::create_symlink("sub/a.txt", root / "rel-link.txt");
  fs::create_symlink(root / "index.html", root / "abs-link.txt");
  fs::create_symlink(dir / "secret.txt", root / "out-link.txt");
  fs::create_symlink("../secret.txt", root / "rel-out-link.txt");
  fs::create_directory_symlink("sub", root / "sub-link");
  fs::create_directory_symlink(dir, root / "up");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  fs::create_directories(dir / "v1");
  fs::create_directories(dir / "v2");
  std::ofstream(dir / "v1" / "page.txt") << "version-1";
  std::ofstream(dir / "v2" / "page.txt") << "version-2";

  int32_t lastError = 0;
  server.OnFileError = [&](TElSimpleHTTPSServer*, uint64_t, const std::string&, int32_t code) { lastError = code; };
  // What the document is by the rule: its bytes, or "" when there is none.
  auto expected = [](const std::string& rootName, const std::string& path) -> std::string {
    char base[PATH_MAX], full[PATH_MAX];
    if (!::realpath(rootName.c_str(), base) || !::realpath((rootName + path).c_str(), full)) return "";
    const std::string b = base, f = full;
    if (f.size() <= b.size() || f.compare(0, b.size(), b) != 0 || f[b.size()] != '/') return "";
    struct stat st;
    if (::stat(full, &st) != 0 || !S_ISREG(st.st_mode)) return "";
    std::ifstream in(full);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto check = [&](const std::string& rootName, const std::string& path) {
    server.SetDocumentRoot(rootName);
    lastError = 0;
    std::unique_ptr<TElStream> doc(server.OpenDocument(1, path));
    const std::string want = expected(rootName, path);
    if (want.empty()) {
      EXPECT_EQ(doc, nullptr) << rootName << " " << path;
      EXPECT_EQ(lastError, ENOENT) << rootName << " " << path;
      return;
    }
    ASSERT_NE(doc, nullptr) << rootName << " " << path;
    EXPECT_EQ(StringOf(doc->ReadBytes(-1)), want) << rootName << " " << path;
    EXPECT_EQ(lastError, 0) << path;
  };
  const char* paths[] = {"/index.html", "/sub/a.txt", "/sub/deep/b.txt", "/sub/deep/../a.txt",
                         "/sub/../index.html", "/./sub/./a.txt", "//index.html", "/sub//a.txt",
                         "/rel-link.txt", "/abs-link.txt", "/out-link.txt", "/rel-out-link.txt",
                         "/sub-link/a.txt", "/up/secret.txt", "/up/root/index.html", "/../secret.txt",
                         "/../root/index.html", "/sub/../../root/sub/a.txt", "/sub/../../secret.txt", "/fifo",
                         "/sub", "/sub/", "/index.html/", "/missing.txt", "/.", "/"};
  for (const char* p : paths) check(root.string(), p);

  // The root is a link, moved to another directory between requests.
  fs::create_directory_symlink(dir / "v1", dir / "current");
  check((dir / "current").string(), "/page.txt");
  fs::remove(dir / "current");
  fs::create_directory_symlink(dir / "v2", dir / "current");
  check((dir / "current").string(), "/page.txt");
  // The root directory itself replaced.
  fs::remove_all(dir / "v1");
  fs::create_directories(dir / "v1");
  std::ofstream(dir / "v1" / "page.txt") << "version-1b";
  check((dir / "v1").string(), "/page.txt");
  check(root.string(), "/page.txt");
  // A relative root follows the working folder.
  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir((dir / "v1").c_str()), 0);
  check("..", "/v2/page.txt");
  check("..", "/root/index.html");
  ASSERT_EQ(::chdir((dir / "root" / "sub").c_str()), 0);
  check("..", "/v2/page.txt");
  check("..", "/sub/a.txt");
  ASSERT_EQ(::chdir(cwd), 0);
}

TEST_F(HTTPServer, EmptyDocumentRootServesNothing) {
  std::ofstream(fs::current_path() / ("ovik_http_cwd_" + std::to_string(::getpid()))) << "x";
  server.OnRequest = [](TElSimpleHTTPSServerThread*, uint64_t, TElHTTPServerRequestParams&,
                        TElHTTPServerResponseParams&, bool&) {};
  Start();
  const std::string out = Curl("-i " + Url("/ovik_http_cwd_" + std::to_string(::getpid())));
  fs::remove(fs::current_path() / ("ovik_http_cwd_" + std::to_string(::getpid())));
  EXPECT_NE(out.find("HTTP/1.1 404"), std::string::npos) << out;
}

// Echoed bodies are byte-exact whatever the framing, answers parse with
// h11, and the interim 100 answer is sent before the body.
TEST_F(HTTPServer, CurlRoundTrips) {
  Echo();
  server.TempDir = (dir / "tmp").string();
  server.UseCompression = true;
  Start();
  std::string data(1000000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char((i * 7919) >> 3);
  std::ofstream(dir / "in.bin", std::ios::binary) << data;
  const std::string in = (dir / "in.bin").string(), out = (dir / "out.bin").string();
  for (const std::string& framing : {std::string(), std::string("-H 'Transfer-Encoding: chunked'"),
                                     std::string("-H 'Expect: 100-continue'")}) {
    fs::remove(out);
    Curl("--compressed --data-binary @" + in + " " + framing + " -o " + out + " " + Url("/up"));
    std::ifstream f(out, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GE(got.size(), data.size()) << framing;
    EXPECT_EQ(got.substr(got.size() - data.size()), data) << framing;
  }
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
  const std::string options = Curl("-i -X OPTIONS " + Url("/o"));
  EXPECT_EQ(options.substr(0, 15), "HTTP/1.1 200 OK") << options;
  const std::string script = (dir / "h11check.py").string();
  std::ofstream(script) << "import socket, sys, h11, gzip\n"
                           "for req in [b'GET /a HTTP/1.1\\r\\nHost: x\\r\\nAccept-Encoding: gzip\\r\\n\\r\\n',\n"
                           "            b'HEAD /b HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n',\n"
                           "            b'GET /c HTTP/1.0\\r\\n\\r\\n', b'BREW /d HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n']:\n"
                           "    c = h11.Connection(h11.CLIENT)\n"
                           "    c.send(h11.Request(method=req.split()[0], target=req.split()[1], headers=[('Host','x')]))\n"
                           "    s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
                           "    s.sendall(req)\n"
                           "    body = b''\n"
                           "    while True:\n"
                           "        e = c.next_event()\n"
                           "        if e is h11.NEED_DATA:\n"
                           "            c.receive_data(s.recv(65536)); continue\n"
                           "        if type(e) is h11.Response:\n"
                           "            print(e.status_code, end=' '); z = (b'content-encoding', b'gzip') in e.headers\n"
                           "        if type(e) is h11.Data: body += e.data\n"
                           "        if type(e) is h11.EndOfMessage: break\n"
                           "    print((gzip.decompress(body) if z else body).decode().split()[1] if body else '-')\n";
  EXPECT_EQ(test::RunTool("/usr/bin/python3 " + script + " " + std::to_string(port) + " 2>&1"),
            "200 /a\n200 -\n200 /c\n405 Not\n");
}

TEST_F(HTTPServer, BasicAuthentication) {
  Echo();
  server.AuthBasic = true;
  server.GetUsers().AddUser("alice", "pa:ss");
  Start();
  EXPECT_NE(Curl("-i -u alice:pa:ss " + Url("/p")).find("HTTP/1.1 200"), std::string::npos);
  const std::string wrong = Curl("-i -u alice:nope " + Url("/p"));
  EXPECT_NE(wrong.find("HTTP/1.1 401"), std::string::npos);
  EXPECT_NE(wrong.find("WWW-Authenticate: Basic realm=\"RozozuRazivuze\""), std::string::npos);
  EXPECT_NE(Curl("-i -H 'Authorization: basic YWxpY2U6cGE6c3M=' " + Url("/p")).find("HTTP/1.1 200"),
            std::string::npos);
  EXPECT_NE(Curl("-i -H 'Authorization: Bearer abc' " + Url("/p")).find("HTTP/1.1 401"), std::string::npos);
}

// A user saved and read back into another list passes Basic and Digest
// like the original; the saved bytes never hold the password.
TEST_F(HTTPServer, SavedUsersStillAuthenticate) {
  TElHTTPSUsers source;
  source.AddUser("alice", "pa:ss");
  const ByteArray saved = source.FindHTTPSUser("alice")->SaveToBuffer();
  EXPECT_EQ(std::string(saved.begin(), saved.end()).find("pa:ss"), std::string::npos);
  TElHTTPSUser copy;
  copy.LoadFromBuffer(saved);
  EXPECT_EQ(copy.SaveToBuffer(), saved);
  EXPECT_TRUE(copy.CheckPassword("pa:ss"));
  EXPECT_FALSE(copy.CheckPassword("pa:sS"));

  // Malformed records leave the user as it was.
  auto withText = [&](int index, const std::string& text) {
    ByteArray out;
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
      const size_t n = size_t(saved[at]) << 24 | size_t(saved[at + 1]) << 16 | size_t(saved[at + 2]) << 8 | saved[at + 3];
      std::string t(saved.begin() + ptrdiff_t(at + 4), saved.begin() + ptrdiff_t(at + 4 + n));
      if (i == index) t = text;
      out.push_back(uint8_t(t.size() >> 24)); out.push_back(uint8_t(t.size() >> 16));
      out.push_back(uint8_t(t.size() >> 8)); out.push_back(uint8_t(t.size()));
      out.insert(out.end(), t.begin(), t.end());
      at += 4 + n;
    }
    return out;
  };
  ByteArray longer = saved;
  longer.push_back(0);
  const std::string ha1 = copy.GetDigestHash();
  const std::vector<ByteArray> bad = {
      ByteArray(saved.begin(), saved.end() - 1), longer, ByteArray{0, 0, 0},
      ByteArray{0xFF, 0xFF, 0xFF, 0xFF, 'a'},  withText(0, ""), withText(1, "md5"),
      withText(2, std::string(64, 'g')), withText(2, std::string(62, 'A')),
      withText(3, LowerCase(ha1)), withText(3, ha1 + "00")};
  for (const ByteArray& b : bad) {
    EXPECT_THROW(copy.LoadFromBuffer(b), EElSimpleHTTPSServerError);
    EXPECT_EQ(copy.SaveToBuffer(), saved);
  }

  server.AuthBasic = true;
  server.GetUsers().AddSavedUser(copy);
  Echo();
  Start();
  EXPECT_NE(Curl("-i -u alice:pa:ss " + Url("/p")).find("HTTP/1.1 200"), std::string::npos);
  EXPECT_NE(Curl("-i -u alice:nope " + Url("/p")).find("HTTP/1.1 401"), std::string::npos);
  server.SetActive(false);
  server.AuthBasic = false;
  server.AuthDigest = true;
  Start();
  EXPECT_NE(Curl("-i --digest -u alice:pa:ss " + Url("/d")).find("HTTP/1.1 200"), std::string::npos);
  EXPECT_NE(Curl("-i --digest -u alice:nope " + Url("/d")).find("HTTP/1.1 401"), std::string::npos);
}

std::string Field(const std::string& challenge, const std::string& name) {
  size_t p = challenge.find(name + "=\"");
  if (p == std::string::npos) return {};
  p += name.size() + 2;
  return challenge.substr(p, challenge.find('"', p) - p);
}

std::string DigestHeader(const std::string& nonce, const std::string& nc, const std::string& uri,
                         const std::string& password) {
  TElDigestAuth d;
  d.UserName = "bob";
  d.Realm = "RozozuRazivuze";
  d.Password = password;
  d.Method = "GET";
  d.URI = uri;
  d.Nonce = nonce;
  d.NC = nc;
  d.CNonce = "0a4f113b";
  d.QOP = "auth";
  return "Authorization: Digest username=\"bob\", realm=\"RozozuRazivuze\", nonce=\"" + nonce + "\", uri=\"" + uri +
         "\", qop=auth, nc=" + nc + ", cnonce=\"0a4f113b\", response=\"" + d.CalculateResponse("") + "\"";
}

// curl answers the challenge; an answer sent again with the same count, an
// old nonce, and a nonce the server did not make are refused.
TEST_F(HTTPServer, DigestAuthentication) {
  Echo();
  server.AuthDigest = true;
  server.AuthDigestExpire = 60;
  server.GetUsers().AddUser("bob", "s3cret");
  TDateTime now = NowUTC();
  server.GetNonceRegistry().Clock = [&now] { return now; };
  Start();
  EXPECT_NE(Curl("-i --digest -u bob:s3cret " + Url("/d?q=1")).find("HTTP/1.1 200"), std::string::npos);
  EXPECT_NE(Curl("-i --digest -u bob:wrong " + Url("/d")).find("HTTP/1.1 401"), std::string::npos);

  const std::string challenge = Ask("GET /d HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  const std::string nonce = Field(challenge, "nonce");
  ASSERT_EQ(nonce.size(), 62u) << challenge;
  auto get = [&](const std::string& header) { return StatusLines(Ask("GET /d HTTP/1.1\r\nHost: a\r\nConnection: close\r\n" + header + "\r\n\r\n")); };
  const std::vector<std::string> ok{"HTTP/1.1 200"}, refused{"HTTP/1.1 401"};
  EXPECT_EQ(get(DigestHeader(nonce, "00000001", "/d", "s3cret")), ok);
  EXPECT_EQ(get(DigestHeader(nonce, "00000001", "/d", "s3cret")), refused);  // replay
  EXPECT_EQ(get(DigestHeader(nonce, "00000002", "/d", "s3cret")), ok);
  EXPECT_EQ(get(DigestHeader(nonce, "00000002", "/other", "s3cret")), refused);  // uri differs from target
  // The unsigned form of a nonce (time and random part only) is not taken.
  EXPECT_EQ(get(DigestHeader(nonce.substr(0, 30), "00000001", "/d", "s3cret")), refused);
  std::string forged = nonce;
  forged[25] = forged[25] == 'a' ? 'b' : 'a';
  EXPECT_EQ(get(DigestHeader(forged, "00000001", "/d", "s3cret")), refused);
  now += 61.0 / 86400.0;
  const std::string stale = Ask("GET /d HTTP/1.1\r\nHost: a\r\nConnection: close\r\n" +
                                DigestHeader(nonce, "00000003", "/d", "s3cret") + "\r\n\r\n");
  EXPECT_EQ(StatusLines(stale), refused);
  EXPECT_NE(stale.find(", stale=TRUE"), std::string::npos) << stale;
}

// Keep-alive follows the request and the server; HEAD carries no body.
TEST_F(HTTPServer, ConnectionHandling) {
  Echo();
  Start();
  const std::string two = Ask("GET /1 HTTP/1.1\r\nHost: a\r\n\r\nHEAD /2 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(StatusLines(two), (std::vector<std::string>{"HTTP/1.1 200", "HTTP/1.1 200"}));
  EXPECT_NE(two.find("Connection: keep-alive"), std::string::npos);
  EXPECT_EQ(two.find("HEAD /2\r\n"), std::string::npos);  // the header only
  EXPECT_NE(two.find("Content-Length: 11"), std::string::npos);
  // The interim answer comes before the client sends its body.
  int fd = ConnectTo(port);
  const std::string head = "POST /e HTTP/1.1\r\nHost: a\r\nConnection: close\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n";
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  char interim[64] = {};
  EXPECT_EQ(::recv(fd, interim, 25, MSG_WAITALL), 25);
  EXPECT_STREQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  ::send(fd, "abc", 3, MSG_NOSIGNAL);
  EXPECT_NE(ReadToClose(fd).find("POST /e\r\n\r\nabc"), std::string::npos);
  ::close(fd);
  server.SetActive(false);
  server.AllowKeepAlive = false;
  Start();
  EXPECT_EQ(StatusLines(Ask("GET /1 HTTP/1.1\r\nHost: a\r\n\r\nGET /2 HTTP/1.1\r\nHost: a\r\n\r\n")),
            std::vector<std::string>{"HTTP/1.1 200"});
}

// Closing idle connections reaches keep-alive connections waiting between
// requests (which hold no thread then) at once; a request being read is
// answered first.
TEST_F(HTTPServer, CloseIdleConnectionsReachesWaitingOnes) {
  Echo();
  Start();
  const std::string get = "GET /k HTTP/1.1\r\nHost: a\r\n\r\n";
  char buf[512];
  auto answer = [&](int fd) {
    ::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
    std::string got;
    for (ssize_t n; got.find("GET /k") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
      got.append(buf, size_t(n));
    return StatusLines(got);
  };
  int idle = ConnectTo(port), partial = ConnectTo(port);
  ASSERT_EQ(answer(idle), std::vector<std::string>{"HTTP/1.1 200"});
  // The waiting connections are served in turn by one thread: once the
  // second is answered, the first waits again.
  ASSERT_EQ(answer(partial), std::vector<std::string>{"HTTP/1.1 200"});
  // On loopback the bytes are at the server's socket when send returns.
  ::send(partial, get.data(), 10, MSG_NOSIGNAL);
  server.CloseIdleConnections();
  EXPECT_EQ(::recv(idle, buf, sizeof buf, 0), 0);  // closed (not timed out), with nothing more sent
  ::send(partial, get.data() + 10, get.size() - 10, MSG_NOSIGNAL);
  EXPECT_EQ(StatusLines(ReadToClose(partial)), std::vector<std::string>{"HTTP/1.1 200"});
  ::close(idle);
  ::close(partial);
}

// The request's header lines the engine does not read itself reach the
// handler, in their order and as written; the ones it reads do not.
TEST_F(HTTPServer, UnrecognisedRequestLinesReachTheHandler) {
  std::string custom, userAgent;
  server.OnRequest = [&](TElSimpleHTTPSServerThread*, uint64_t id, TElHTTPServerRequestParams& r,
                         TElHTTPServerResponseParams&, bool& handled) {
    for (int32_t i = 0; i < r.GetCustomHeaders().GetCount(); ++i) custom += r.GetCustomHeaders()[i] + "|";
    userAgent = r.UserAgent;
    server.SetResponseString(id, "x", "text/plain", "");
    handled = true;
  };
  Start();
  Ask("GET / HTTP/1.1\r\nx-first: 1\r\nHost: a\r\nRange: bytes=0-1\r\nuser-AGENT:  u 1 \r\nX-Range: 2\r\n"
      "Content-Range: bytes 0-1/2\r\nHostile: 3\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(custom, "x-first: 1|X-Range: 2|Hostile: 3|");
  EXPECT_EQ(userAgent, "u 1");
}

// The engine's own 405 names the methods its owner serves; with no handler
// at all it names none.
TEST_F(HTTPServer, MethodNotAllowedNamesTheAllowedMethods) {
  Echo();
  server.AllowedMethods = "GET, POST";
  Start();
  for (const char* request : {"CONNECT a:443 HTTP/1.1\r\nHost: a:443\r\nConnection: close\r\n\r\n",
                              "PATCH /a HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
                              "PROPFIND /a HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"}) {
    const std::string answer = Ask(request);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 405") << answer;
    EXPECT_NE(answer.find("\r\nAllow: GET, POST\r\n"), std::string::npos) << answer;
  }
  server.SetActive(false);
  server.OnRequest = nullptr;
  Start();
  const std::string answer = Ask("GET /a HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 405") << answer;
  EXPECT_NE(answer.find("\r\nAllow: \r\n"), std::string::npos) << answer;
}

// Line breaks in a header value the handler set are dropped: they would
// start header lines of the value's choosing.
TEST_F(HTTPServer, ResponseHeaderValueStaysOneLine) {
  std::string location;
  server.OnRequest = [&](TElSimpleHTTPSServerThread*, uint64_t id, TElHTTPServerRequestParams&,
                         TElHTTPServerResponseParams&, bool& handled) {
    server.SetResponseString(id, "x", "text/plain", "");
    server.SetResponseHeader(id, "Location", location);
    handled = true;
  };
  Start();
  for (const char* value : {"/a\r\nX-I: 1", "/a\nX-I: 1", "\r/a\rX-I: 1\r\n", "/a\r\n\r\nX-I: 1"}) {
    location = value;
    const std::string answer = Ask("GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    EXPECT_NE(answer.find("\r\nLocation: /aX-I: 1\r\n"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("\nX-I"), std::string::npos) << answer;
    EXPECT_EQ(answer.substr(answer.size() - 5), "\r\n\r\nx") << answer;
  }
}

// Every cookie of an answer is a Set-Cookie line of its own, right after
// the status line, in order; a line break inside a cookie's value starts no
// line; a Secure cookie is not sent over plain HTTP.
TEST_F(HTTPServer, EachCookieIsItsOwnLine) {
  std::vector<std::string> cookies;
  server.OnRequest = [&](TElSimpleHTTPSServerThread*, uint64_t id, TElHTTPServerRequestParams&,
                         TElHTTPServerResponseParams& response, bool& handled) {
    for (const std::string& c : cookies) response.GetCookies().Add(c);
    server.SetResponseString(id, "x", "text/plain", "");
    handled = true;
  };
  Start();
  struct Case {
    std::vector<std::string> cookies;
    std::string lines;
  };
  for (const Case& c : std::vector<Case>{
           {{"a=1"}, "Set-Cookie: a=1\r\n"},
           {{"a=1", "b=2; Path=/", "c=3"}, "Set-Cookie: a=1\r\nSet-Cookie: b=2; Path=/\r\nSet-Cookie: c=3\r\n"},
           {{"s=1; Secure", "b=2"}, "Set-Cookie: b=2\r\n"},
           {{"a=1\r\nX-I: 1", "b=2"}, "Set-Cookie: a=1X-I: 1\r\nSet-Cookie: b=2\r\n"}}) {
    cookies = c.cookies;
    const std::string answer = Ask("GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    const size_t line = answer.find("\r\n") + 2;
    EXPECT_EQ(answer.substr(line, c.lines.size()), c.lines) << answer;
    EXPECT_EQ(answer.find("\nX-I"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("Set-Cookie", line + c.lines.size()), std::string::npos) << answer;
  }
}

// An answer's body is the length its header gives, also when the stream
// holds more by the time it is read (a file that grew): on a kept connection
// the rest would read as the next answer.
TEST_F(HTTPServer, BodyEndsAtTheLengthSent) {
  // Reports fewer bytes than it holds, as a file that grows after its size was taken.
  class TGrownStream : public TElMemoryStream {
  public:
    using TElMemoryStream::TElMemoryStream;
    int64_t GetSize() override { return 4; }
  };
  server.OnRequest = [this](TElSimpleHTTPSServerThread*, uint64_t id, TElHTTPServerRequestParams& r,
                            TElHTTPServerResponseParams&, bool& handled) {
    if (r.URL == "/grown") server.SetResponseStream(id, new TGrownStream(BytesOf("0123456789")), true, "text/plain", "");
    else server.SetResponseString(id, "next", "text/plain", "");
    handled = true;
  };
  Start();
  const std::string two =
      Ask("GET /grown HTTP/1.1\r\nHost: a\r\n\r\nGET /n HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_NE(two.find("Content-Length: 4\r\n"), std::string::npos) << two;
  EXPECT_NE(two.find("\r\n\r\n0123HTTP/1.1 200 "), std::string::npos) << two;
  EXPECT_EQ(two.substr(two.size() - 8), "\r\n\r\nnext") << two;
}

}  // namespace
}  // namespace ovik

namespace ovik {
namespace {

// The upgrade answer carries the RFC 6455 accept value; the connection then
// hands its bytes to OnData, and body and response access is refused.
TEST_F(HTTPServer, WebSocketUpgradeHandshake) {
  Echo();
  std::string data, refusal;
  std::mutex lock;  // the handler runs on the connection's thread
  auto received = [&] {
    std::lock_guard<std::mutex> g(lock);
    return data.size();
  };
  server.AllowWebSockets = true;
  server.OnData = [&](TElSimpleSSLServerThread* t, const void* b, int32_t n) {
    std::lock_guard<std::mutex> g(lock);
    data.append(static_cast<const char*>(b), size_t(n));
    try {
      server.GetRequestBytes(t->GetConnectionId());
    } catch (const EElSimpleHTTPSServerError& e) {
      refusal = e.what();
    }
  };
  Start();
  const std::string upgrade =
      "GET /chat HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  int fd = ConnectTo(port);
  ::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL);
  char head[512] = {};
  ssize_t n = 0;
  while (n < ssize_t(sizeof head) - 1 && !std::strstr(head, "\r\n\r\n")) {
    const ssize_t k = ::recv(fd, head + n, sizeof head - 1 - size_t(n), 0);
    if (k <= 0) break;
    n += k;
  }
  EXPECT_EQ(std::string(head).substr(0, 12), "HTTP/1.1 101");
  EXPECT_NE(std::strstr(head, "Connection: Upgrade\r\nUpgrade: websocket\r\n"), nullptr) << head;
  EXPECT_NE(std::strstr(head, "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), nullptr) << head;
  ::send(fd, "\x81\x00", 2, MSG_NOSIGNAL);
  for (int i = 0; i < 500 && received() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::close(fd);
  std::lock_guard<std::mutex> g(lock);
  EXPECT_EQ(data, std::string("\x81\x00", 2));
  EXPECT_EQ(refusal, "The method can not be invoked in WebSockets mode");
}

TEST_F(HTTPServer, WebSocketUpgradeOffIsAnOrdinaryRequest) {
  Echo();
  const std::string upgrade =
      "GET /chat HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
  server.SetActive(false);
  server.AllowWebSockets = false;
  Start();
  EXPECT_NE(Ask(upgrade + "Connection: close\r\n\r\n").find("GET /chat"),
            std::string::npos);
}

}  // namespace
}  // namespace ovik

namespace ovik {
namespace {

// With TLS on, bytes go through the connection's TLS object: a handshake
// record that holds no ClientHello is refused with its alert, not read as HTTP.
TEST_F(HTTPServer, TLSModeFramesThroughTheTLSObject) {
  Echo();
  server.UseTLS = true;
  Start();
  const std::string r = Ask(std::string("\x16\x03\x05\x00\x05hello", 10));
  EXPECT_EQ(r, std::string("\x15\x03\x03\x00\x02\x02\x32", 7));
}

}  // namespace
}  // namespace ovik

namespace ovik {
namespace {

// Range headers of a document request: one satisfiable range (after
// overlapping and adjacent ones are merged) is answered 206 with its bytes,
// none 416; one that does not parse, or too many ranges, get the whole file.
TEST_F(HTTPServer, DocumentByteRanges) {
  std::ofstream(dir / "root" / "r.txt") << "0123456789abcdef";
  server.SetDocumentRoot((dir / "root").string());
  server.OnRequest = [](TElSimpleHTTPSServerThread*, uint64_t, TElHTTPServerRequestParams&,
                        TElHTTPServerResponseParams&, bool&) {};
  Start();
  std::string many;
  for (int i = 0; i < 17; ++i) many += (i ? "," : "") + std::to_string(i) + "-" + std::to_string(i);
  const std::string whole = "0123456789abcdef";
  const struct {
    std::string range;
    const char* status;
    const char* contentRange;
    std::string body;
  } cases[] = {
      {"2-5", "206", "bytes 2-5/16", "2345"},
      {"-3", "206", "bytes 13-15/16", "def"},
      {"10-", "206", "bytes 10-15/16", "abcdef"},
      {"0-0", "206", "bytes 0-0/16", "0"},
      {"-100", "206", "bytes 0-15/16", whole},
      {"8-99", "206", "bytes 8-15/16", "89abcdef"},
      {"0-3,2-5", "206", "bytes 0-5/16", "012345"},
      {"4-5,0-3", "206", "bytes 0-5/16", "012345"},
      {"20-30,2-3", "206", "bytes 2-3/16", "23"},
      {"20-30", "416", "bytes */16", ""},
      {"16-,30-40", "416", "bytes */16", ""},
      {"-0", "416", "bytes */16", ""},
      {"5-2", "200", "", whole},
      {"x-5", "200", "", whole},
      {"1-2,3", "200", "", whole},
      {"1-2,-", "200", "", whole},
      {many, "200", "", whole},
  };
  for (const auto& c : cases) {
    const std::string out = Curl("-i -H 'Range: bytes=" + c.range + "' " + Url("/r.txt"));
    EXPECT_EQ(out.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << c.range;
    if (*c.contentRange) {
      EXPECT_NE(out.find(std::string("Content-Range: ") + c.contentRange + "\r\n"), std::string::npos) << c.range;
    } else {
      EXPECT_EQ(out.find("Content-Range:"), std::string::npos) << c.range;
    }
    EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), c.body) << c.range;
  }
}

// Several ranges come back as multipart/byteranges: one part per range in
// ascending order, each with its Content-Range and exactly those bytes.
TEST_F(HTTPServer, DocumentMultipleByteRanges) {
  std::string file;
  for (int i = 0; i < 100; ++i) file += char(33 + (i * 37) % 90);
  std::ofstream(dir / "root" / "m.bin", std::ios::binary) << file;
  server.SetDocumentRoot((dir / "root").string());
  server.OnRequest = [](TElSimpleHTTPSServerThread*, uint64_t, TElHTTPServerRequestParams&,
                        TElHTTPServerResponseParams&, bool&) {};
  Start();
  const struct {
    const char* range;
    std::vector<std::pair<int, int>> parts;
  } cases[] = {
      {"0-9,20-29", {{0, 9}, {20, 29}}},
      {"90-,-5,0-0,2-3", {{0, 0}, {2, 3}, {90, 99}}},
      {"50-59,0-4,52-53,200-300", {{0, 4}, {50, 59}}},
  };
  for (const auto& c : cases) {
    const std::string out = Curl("-i -r " + std::string(c.range) + " " + Url("/m.bin"));
    ASSERT_EQ(out.substr(0, 12), "HTTP/1.1 206") << c.range;
    const size_t headEnd = out.find("\r\n\r\n");
    const std::string head = out.substr(0, headEnd + 2), body = out.substr(headEnd + 4);
    const std::string typeKey = "Content-Type: multipart/byteranges; boundary=";
    const size_t t = head.find(typeKey);
    ASSERT_NE(t, std::string::npos) << head;
    const std::string boundary = head.substr(t + typeKey.size(), head.find("\r\n", t) - t - typeKey.size());
    ASSERT_FALSE(boundary.empty());
    EXPECT_NE(head.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos) << head;
    const std::string delim = "--" + boundary;
    ASSERT_EQ(body.compare(0, delim.size() + 2, delim + "\r\n"), 0) << body;
    size_t p = delim.size() + 2;
    std::vector<std::pair<std::string, std::string>> got;  // part header, part data
    for (;;) {
      const size_t end = body.find("\r\n" + delim, p);
      ASSERT_NE(end, std::string::npos) << body;
      const std::string seg = body.substr(p, end - p);
      const size_t h = seg.find("\r\n\r\n");
      ASSERT_NE(h, std::string::npos) << seg;
      got.emplace_back(seg.substr(0, h + 2), seg.substr(h + 4));
      p = end + 2 + delim.size();
      if (body.compare(p, 4, "--\r\n") == 0) {
        EXPECT_EQ(p + 4, body.size());
        break;
      }
      ASSERT_EQ(body.compare(p, 2, "\r\n"), 0);
      p += 2;
    }
    ASSERT_EQ(got.size(), c.parts.size()) << c.range;
    for (size_t i = 0; i < got.size(); ++i) {
      const auto [first, last] = c.parts[i];
      EXPECT_EQ(got[i].first, "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/100\r\n")
          << c.range;
      EXPECT_EQ(got[i].second, file.substr(size_t(first), size_t(last - first + 1))) << c.range;
    }
  }
}

}  // namespace
}  // namespace ovik

namespace ovik {
namespace {

std::string TLSData(const std::string& name) { return std::string(OVIK_TEST_DATA_DIR) + "/net/tls/server/" + name; }

// The RSA certificate and key of the TLS server tests.
void LoadServerCertificate(TElMemoryCertStorage& storage) {
  const ByteArray pem = ReadFileBytes(TLSData("server_rsa.pem"));
  const std::string text(pem.begin(), pem.end());
  const size_t from = text.find("-----BEGIN CERTIFICATE-----") + 27;
  auto cert = std::make_shared<TElX509Certificate>();
  cert->LoadFromBuffer(Base64DecodeTolerant(text.substr(from, text.find("-----END") - from)));
  const ByteArray key = ReadFileBytes(TLSData("server_rsa.key"));
  ASSERT_EQ(cert->LoadKeyFromBufferPEM(key.data(), int32_t(key.size()), ""), 0);
  storage.Add(cert.get());
}

// The server speaks TLS with that certificate while this lives; it stops
// the server before the storage and the pool go.
struct THTTPSSetup {
  TElSimpleHTTPSServer& Server;
  TElMemoryCertStorage Storage;
  TElSessionPool Pool;
  explicit THTTPSSetup(TElSimpleHTTPSServer& S) : Server(S) {
    LoadServerCertificate(Storage);
    Server.UseTLS = true;
    Server.SetCertStorage(&Storage);
    Server.SetSessionPool(&Pool);
  }
  ~THTTPSSetup() { Server.SetActive(false); }
};

// HTTPS through the TLS server: curl checks the certificate, keeps the
// connection for a GET and a 1 MB POST, and gets the body back byte-exact.
TEST_F(HTTPServer, HTTPSKeepAliveAndPostWithCurl) {
  THTTPSSetup https(server);
  Echo();
  Start();
  std::string body(1000000, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = char((i * 7919) >> 3);
  std::ofstream(dir / "in.bin", std::ios::binary) << body;
  const std::string base = "https://localhost:" + std::to_string(port);
  const std::string tls = "--cacert " + TLSData("server_rsa.pem") + " --resolve localhost:" + std::to_string(port) +
                          ":127.0.0.1 -w '%{http_code} %{num_connects}\\n' ";
  const std::string out = Curl(tls + base + "/get -o " + (dir / "get.out").string() + " --next " + tls +
                               "--data-binary @" + (dir / "in.bin").string() + " " + base + "/post -o " +
                               (dir / "post.out").string());
  EXPECT_EQ(out, "200 1\n200 0\n");  // one connection for both
  auto slurp = [](const fs::path& p) {
    const ByteArray b = ReadFileBytes(p.string());
    return std::string(b.begin(), b.end());
  };
  EXPECT_EQ(slurp(dir / "get.out"), "GET /get\r\n\r\n");
  EXPECT_EQ(slurp(dir / "post.out"), "POST /post\r\n\r\n" + body);
}

// Requests pipelined in one TLS record are each answered: the answer to the
// first is protected apart from the record the second is still read from.
TEST_F(HTTPServer, HTTPSPipelinedRequestsInOneRecord) {
  THTTPSSetup https(server);
  Echo();
  Start();
  std::ofstream(dir / "two.txt") << "GET /one HTTP/1.1\r\nHost: x\r\n\r\n"
                                  << "GET /two HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  // s_client writes what it reads from its input at once, as one record.
  const std::string out = test::RunTool("(cat " + (dir / "two.txt").string() +
                                        "; sleep 2) | timeout 60 " + ovik::test::PeerTool("openssl") +
                                            " s_client -quiet -connect 127.0.0.1:" +
                                        std::to_string(port) + " 2>/dev/null");
  EXPECT_NE(out.find("GET /one"), std::string::npos) << out;
  EXPECT_NE(out.find("GET /two"), std::string::npos) << out;
}

// A ClientHello refused for its announced length (2^24 - 1) is drained to
// its end by the HTTPS server too: a client that sends all of it before it
// reads gets the alert and the server's end, not a reset.
TEST_F(HTTPServer, HTTPSAlertReachesAClientSendingAnOverlongHello) {
  THTTPSSetup https(server);
  server.CloseDrainTime = 1;
  Start();
  const int fd = ConnectTo(port);
  ASSERT_GE(fd, 0);
  const timeval bound{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  const ByteArray input = test::HandshakeMessageInRecords(1, 0xFFFFFF);
  EXPECT_EQ(test::SendAll(fd, input), input.size());
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(ReadToClose(fd), std::string("\x15\x03\x03\x00\x02\x02\x32", 7));
  ::close(fd);
}

// A client that completes its TLS handshake and then sends no request is
// silent for the first-byte limit: its handshake bytes do not count.
TEST_F(HTTPServer, HTTPSHandshakeWithoutARequestIsSilent) {
  THTTPSSetup https(server);
  Echo();
  server.FirstByteTimeout = 300;
  std::atomic<int> ended{0};
  server.OnDisconnect = [&](TElTCPServerClientThread*) { ++ended; };
  Start();
  // s_client finishes the handshake, sends nothing and stays until the
  // server closes.
  std::thread client([this] {
    test::RunTool("timeout 60 " + ovik::test::PeerTool("openssl") +
                      " s_client -quiet -ign_eof -connect 127.0.0.1:" + std::to_string(port) +
                  " </dev/null >/dev/null 2>&1");
  });
  for (int i = 0; i < 1000 && ended == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ended.load(), 1);
  client.join();
}

// A keep-alive client, plain or over TLS, that sends requests on one
// connection and reads the echo server's answers.
struct TKeepAlivePeer {
  TElSimpleSSLClient C;
  TKeepAlivePeer(int Port, bool TLS) {
    C.SetAddress("127.0.0.1");
    C.SetPort(Port);
    C.SetEnabled(TLS);
    // Only a guard against a server that never answers.
    C.SetSocketTimeout(20000);
    C.GetClient().SetAutoValidateCertificates(false);
    C.OnCertificateValidate = [](TElSimpleSSLClient&, TElX509Certificate*, TSBCertificateValidity& v,
                                 TSBCertificateValidityReason&) { v = cvOk; };
    C.Open();
  }
  void Send(const std::string& Text) { C.SendData(ByteSpan(reinterpret_cast<const uint8_t*>(Text.data()), Text.size())); }
  // Reads until the echo of Path has come, or the connection ends; the
  // status line when it came.
  std::string Answer(const std::string& Path) {
    std::string got;
    char b[4096];
    try {
      while (got.find("GET " + Path + "\r\n\r\n") == std::string::npos) {
        const int32_t n = C.ReceiveData(b, sizeof b);
        if (n <= 0) break;
        got.append(b, size_t(n));
      }
    } catch (const std::exception&) {
      return "";
    }
    return got.find("GET " + Path + "\r\n\r\n") == std::string::npos ? "" : got.substr(0, 12);
  }
  std::string Get(const std::string& Path) {
    try {
      Send("GET " + Path + " HTTP/1.1\r\nHost: a\r\n\r\n");
    } catch (const std::exception&) {
      return "";
    }
    return Answer(Path);
  }
  // The server has ended the connection (nothing more comes).
  bool Ended() {
    char b[256];
    try {
      return C.ReceiveData(b, sizeof b) <= 0;
    } catch (const std::exception&) {
      return true;
    }
  }
};

// A connection waiting between requests is woken by every input: a
// request sent as soon as the last answer has come, the rest of a head sent
// in a second write, and a burst of pipelined requests larger than one read
// of the server, whose tail still waits on the socket when the server turns
// to wait again.
std::string PipelinedBurst(const std::string& Name, int Count, bool CloseAtEnd) {
  std::string burst;
  const std::string pad(100, 'x');
  for (int i = 0; i < Count; ++i)
    burst += "GET /" + Name + std::to_string(i) + " HTTP/1.1\r\nHost: a\r\nX-Pad: " + pad + "\r\n" +
             (CloseAtEnd && i + 1 == Count ? "Connection: close\r\n" : "") + "\r\n";
  return burst;
}

// Requests whose path holds "_slow" are answered after a while.
void SlowWhereAsked(TElSimpleHTTPSServer& Server) {
  auto echo = Server.OnRequest;
  Server.OnRequest = [echo](TElSimpleHTTPSServerThread* T, uint64_t Id, TElHTTPServerRequestParams& R,
                            TElHTTPServerResponseParams& A, bool& Handled) {
    if (R.URL.find("_slow") != std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    echo(T, Id, R, A, Handled);
  };
}

void RequestsAsAnswersCome(TKeepAlivePeer& p) {
  for (int i = 0; i < 300; ++i) ASSERT_EQ(p.Get("/r" + std::to_string(i)), "HTTP/1.1 200") << i;
  p.Send("GET /half HTTP/1.1\r\nHo");
  p.Send("st: a\r\n\r\n");
  EXPECT_EQ(p.Answer("/half"), "HTTP/1.1 200");
}

// Sends Burst on Fd, reading the answers meanwhile (neither side waits on
// a full buffer of the other), until the echo of Last has come; what came.
std::string BurstAnswers(int Fd, const std::string& Burst, const std::string& Last) {
  std::string got;
  std::thread reader([&] {
    char b[16384];
    while (got.find(Last) == std::string::npos) {
      pollfd pf{Fd, POLLIN, 0};
      if (::poll(&pf, 1, 60000) != 1) break;  // a hang
      const ssize_t n = ::recv(Fd, b, sizeof b, 0);
      if (n <= 0) break;
      got.append(b, size_t(n));
    }
  });
  EXPECT_EQ(::send(Fd, Burst.data(), Burst.size(), MSG_NOSIGNAL), ssize_t(Burst.size()));
  reader.join();
  return got;
}

TEST_F(HTTPServer, ParkedConnectionSeesEveryInput) {
  Echo();
  Start();
  {
    TKeepAlivePeer p(port, false);
    RequestsAsAnswersCome(p);
  }
  const int fd = ConnectTo(port);
  ASSERT_GE(fd, 0);
  constexpr int kCount = 2000;  // about 280 KB a burst
  for (int round = 0; round < 3; ++round) {
    const std::string name = "b" + std::to_string(round) + "_";
    const std::string last = "GET /" + name + std::to_string(kCount - 1) + "\r\n\r\n";
    const std::string got = BurstAnswers(fd, PipelinedBurst(name, kCount, false), last);
    EXPECT_EQ(StatusLines(got).size(), size_t(kCount)) << round;
    EXPECT_NE(got.find(last), std::string::npos) << round;
  }
  ::close(fd);
}

// A burst of pipelined requests that arrives while the answer before it is
// held up, and another thread waits on the set: that thread is told of the
// input, the connection when it parks.
TEST_F(HTTPServer, BurstArrivedDuringASlowAnswerIsAllAnswered) {
  Echo();
  SlowWhereAsked(server);
  Start();
  const int fd = ConnectTo(port);
  ASSERT_GE(fd, 0);
  for (const int count : {1, 100, 610, 2000}) {
    const std::string slow = "GET /first_slow HTTP/1.1\r\nHost: a\r\n\r\n";
    ASSERT_EQ(::send(fd, slow.data(), slow.size(), MSG_NOSIGNAL), ssize_t(slow.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(15));  // while it is answered, mostly
    const std::string name = "b" + std::to_string(count) + "_";
    const std::string got = BurstAnswers(fd, PipelinedBurst(name, count, false),
                                         "GET /" + name + std::to_string(count - 1) + "\r\n\r\n");
    EXPECT_EQ(StatusLines(got).size(), size_t(count + 1)) << count;
  }
  ::close(fd);
}

TEST_F(HTTPServer, HTTPSParkedConnectionSeesEveryInput) {
  THTTPSSetup https(server);
  Echo();
  Start();
  {
    TKeepAlivePeer p(port, true);
    RequestsAsAnswersCome(p);
  }
  // s_client reads while it writes the burst; the last request ends the
  // connection.
  constexpr int kCount = 2000;
  std::ofstream(dir / "burst.txt") << PipelinedBurst("b", kCount, true);
  const std::string out = test::RunTool("timeout 60 " + ovik::test::PeerTool("openssl") +
                                        " s_client -quiet -ign_eof -connect 127.0.0.1:" + std::to_string(port) +
                                        " < " + (dir / "burst.txt").string() + " 2>/dev/null");
  EXPECT_EQ(StatusLines(out).size(), size_t(kCount));
  EXPECT_NE(out.find("GET /b" + std::to_string(kCount - 1) + "\r\n\r\n"), std::string::npos);
}

// Many clients, each sending its next requests the moment the last answer
// has come: one to three pipelined requests a round, cut at random points
// into one to three writes (over TLS, records: a record may end inside a
// head and the next carry its rest with the following request). Input
// arrives while the server finishes a pass and parks the connection; a
// connection left waiting on input already there never answers (each read
// is bounded: a hang fails the round). Some first requests of a round are
// answered slowly: the rest of the round arrives while the pass is held up
// and another thread waits on the set.
void RacingPipelinedClients(int Port, bool TLS, int Clients, int Rounds) {
  std::atomic<int> failed{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < Clients; ++c)
    clients.emplace_back([&, c] {
      try {
        TKeepAlivePeer p(Port, TLS);
        std::mt19937 random(uint32_t(c * 7919 + (TLS ? 1 : 0)));
        for (int r = 0; r < Rounds && failed == 0; ++r) {
          const int count = 1 + int(random() % 3);
          // A slow round: its first request goes alone, the rest while it
          // is answered.
          const bool slow = count > 1 && random() % 6 == 0;
          std::string all;
          std::string last;
          size_t first = 0;
          for (int k = 0; k < count; ++k) {
            last = "/c" + std::to_string(c) + "_" + std::to_string(r) + "_" + std::to_string(k) +
                   (slow && k == 0 ? "_slow" : "");
            all += "GET " + last + " HTTP/1.1\r\nHost: a\r\n\r\n";
            if (k == 0) first = all.size();
          }
          size_t cut1 = random() % (all.size() + 1), cut2 = random() % (all.size() + 1);
          if (cut1 > cut2) std::swap(cut1, cut2);
          if (slow) cut1 = first, cut2 = std::max(cut2, first);
          for (const auto& piece : {all.substr(0, cut1), all.substr(cut1, cut2 - cut1), all.substr(cut2)}) {
            if (piece.empty()) continue;
            p.Send(piece);
            if (slow && piece.size() == first && piece == all.substr(0, first))
              std::this_thread::sleep_for(std::chrono::milliseconds(15));
          }
          if (p.Answer(last) != "HTTP/1.1 200") {
            ADD_FAILURE() << "client " << c << " round " << r << (TLS ? " (TLS)" : "");
            ++failed;
          }
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << "client " << c << ": " << e.what();
        ++failed;
      }
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(failed.load(), 0);
}

TEST_F(HTTPServer, RacingPipelinedClientsAreAllAnswered) {
  Echo();
  SlowWhereAsked(server);
  Start();
  RacingPipelinedClients(port, false, 16, 300);
}

TEST_F(HTTPServer, HTTPSRacingPipelinedClientsAreAllAnswered) {
  THTTPSSetup https(server);
  Echo();
  SlowWhereAsked(server);
  Start();
  RacingPipelinedClients(port, true, 16, 250);
}

// Every place of a full server held by a keep-alive client: a new client
// takes the place of the one idle between requests the longest, while one
// in the middle of a request keeps its place and is answered.
void NewClientTakesTheLongestIdlePlace(int port, bool tls) {
  SCOPED_TRACE(tls ? "TLS" : "plain");
  // The first request answered, the second's header only begun.
  TKeepAlivePeer midway(port, tls);
  midway.Send("GET /m1 HTTP/1.1\r\nHost: a\r\n\r\nGET /m2 HTTP/1.1\r\nHost: a\r\n");
  ASSERT_EQ(midway.Answer("/m1"), "HTTP/1.1 200");
  TKeepAlivePeer first(port, tls), second(port, tls);
  ASSERT_EQ(first.Get("/a"), "HTTP/1.1 200");
  ASSERT_EQ(second.Get("/b"), "HTTP/1.1 200");
  TKeepAlivePeer third(port, tls);
  EXPECT_EQ(third.Get("/c"), "HTTP/1.1 200");
  EXPECT_TRUE(first.Ended());
  TKeepAlivePeer fourth(port, tls);
  EXPECT_EQ(fourth.Get("/d"), "HTTP/1.1 200");
  EXPECT_TRUE(second.Ended());
  // The request begun first is still read and answered, on its connection.
  midway.Send("\r\n");
  EXPECT_EQ(midway.Answer("/m2"), "HTTP/1.1 200");
  EXPECT_EQ(third.Get("/c2"), "HTTP/1.1 200");
  EXPECT_EQ(fourth.Get("/d2"), "HTTP/1.1 200");
}

// A newcomer to a full server that has no place to give is closed unread:
// neither an answer nor an alert comes back.
void TurnedAway(int port) {
  const int newcomer = ConnectTo(port);
  ASSERT_GE(newcomer, 0);
  const std::string request = "GET /n HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
  ::send(newcomer, request.data(), request.size(), MSG_NOSIGNAL);
  EXPECT_EQ(ReadToClose(newcomer), "");
  ::close(newcomer);
}

// A full server whose one place a keep-alive client holds: a newcomer that
// arrives while the client's next request waits unread in its socket is
// turned away, and the request is answered on its connection.
void NewClientNeverTakesAPlaceWithARequestWaiting(TTestHTTPServer& server, int port, bool tls) {
  SCOPED_TRACE(tls ? "TLS" : "plain");
  test::TConnectionGate gate;
  server.Gate = &gate;
  TKeepAlivePeer held(port, tls);
  ASSERT_EQ(held.Get("/a"), "HTTP/1.1 200");
  gate.Close(1);
  ASSERT_TRUE(gate.Holding());
  held.Send("GET /b HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(gate.HeldWithInput());
  TurnedAway(port);
  gate.Open();
  EXPECT_EQ(held.Answer("/b"), "HTTP/1.1 200");
  server.SetActive(false);
  server.Gate = nullptr;
}

TEST_F(HTTPServer, FullServerKeepsAConnectionWhoseRequestHasArrived) {
  Echo();
  server.MaxConnections = 1;
  Start();
  NewClientNeverTakesAPlaceWithARequestWaiting(server, port, false);
}

TEST_F(HTTPServer, HTTPSFullServerKeepsAConnectionWhoseRequestHasArrived) {
  THTTPSSetup https(server);
  Echo();
  server.MaxConnections = 1;
  Start();
  NewClientNeverTakesAPlaceWithARequestWaiting(server, port, true);
}

TEST_F(HTTPServer, FullServerEndsTheLongestIdleKeepAliveConnection) {
  Echo();
  server.MaxConnections = 3;
  Start();
  NewClientTakesTheLongestIdlePlace(port, false);
}

TEST_F(HTTPServer, HTTPSFullServerEndsTheLongestIdleKeepAliveConnection) {
  THTTPSSetup https(server);
  Echo();
  server.MaxConnections = 3;
  Start();
  NewClientTakesTheLongestIdlePlace(port, true);
}

// A handler that holds its request looks, as a waiting owner does, whether
// the peer has gone: a client that only shut its sending side after the
// request is still there and reads the answer (past an interim 100), one
// that closed is seen to have gone.
void HeldRequestTellsAHalfCloseFromAClose(TTestHTTPServer& server, bool tls) {
  SCOPED_TRACE(tls ? "TLS" : "plain");
  std::atomic<int> gone{-1};
  server.OnRequest = [&](TElSimpleHTTPSServerThread*, uint64_t id, TElHTTPServerRequestParams& r,
                         TElHTTPServerResponseParams&, bool& handled) {
    // Looks until the peer has gone, or enough have passed (a guard only
    // for the peer that closes).
    const int most = r.URL == "/closes" ? 800 : 20;
    bool g = false;
    for (int looks = 0; !g && looks < most; ++looks) {
      g = server.PeerHasClosed(id);
      if (!g) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    gone = g;
    server.SetResponseString(id, g ? "gone" : "here", "text/plain", "");
    handled = true;
  };
  const int port = test::StartListening(server);
  ASSERT_NE(port, 0);
  {
    TKeepAlivePeer stays(port, tls);
    stays.Send("GET /stays HTTP/1.1\r\nHost: a\r\n\r\n");
    ::shutdown(stays.C.GetInternalSocket()->GetHandle(), SHUT_WR);
    std::string got;
    char b[4096];
    try {
      for (int32_t n; got.find("here") == std::string::npos && (n = stays.C.ReceiveData(b, sizeof b)) > 0;)
        got.append(b, size_t(n));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    EXPECT_EQ(gone.load(), 0);
    EXPECT_EQ(StatusLines(got), (std::vector<std::string>{"HTTP/1.1 100", "HTTP/1.1 200"})) << got;
    EXPECT_EQ(got.substr(got.size() - 4), "here") << got;
  }
  // An HTTP/1.0 client cannot be asked (it reads no interim answer): its
  // close is seen all the same.
  for (const char* version : {"1.1", "1.0"}) {
    SCOPED_TRACE(version);
    gone = -1;
    {
      TKeepAlivePeer closes(port, tls);
      closes.Send(std::string("GET /closes HTTP/") + version + "\r\nHost: a\r\n\r\n");
      // Once the request is in: the page's tab closes.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      closes.C.Close(true);
    }
    for (int i = 0; i < 3000 && gone.load() < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(gone.load(), 1);
  }
  server.SetActive(false);
}

TEST_F(HTTPServer, HeldRequestTellsAHalfCloseFromAClose) { HeldRequestTellsAHalfCloseFromAClose(server, false); }

TEST_F(HTTPServer, HTTPSHeldRequestTellsAHalfCloseFromAClose) {
  THTTPSSetup https(server);
  HeldRequestTellsAHalfCloseFromAClose(server, true);
}

// A client that sends its whole body before it reads (as browsers do),
// slower than an ordinary close waits, reads the refusal of a body far
// over the cap: the server drains what still comes instead of resetting.
TEST_F(HTTPServer, ClientSendingPastTheCapReadsTheRefusal) {
  Echo();
  server.MaxRequestBodySize = 65536;
  Start();
  const size_t piece = 65536, pieces = 64;
  const int fd = ConnectTo(port);
  ASSERT_GE(fd, 0);
  const std::string head = "POST /big HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(piece * pieces) +
                           "\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
  const std::string body(piece, 'b');
  size_t sent = 0;
  for (size_t i = 0; i < pieces; ++i) {
    // Paced past what an ordinary close waits for the peer.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (size_t at = 0; at < body.size();) {
      const ssize_t n = ::send(fd, body.data() + at, body.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += size_t(n);
      sent += size_t(n);
    }
  }
  EXPECT_EQ(sent, piece * pieces);
  // Then it reads the answer's head, and goes.
  std::string answer;
  char c;
  while (answer.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) answer += c;
  ::close(fd);
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 413") << answer;
}

// The server has ended the connection: what it still sends is read raw
// until its end; false when it is open still after the guard.
bool EndedRaw(int fd) {
  char b[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) return false;  // a guard only
    const ssize_t n = ::recv(fd, b, sizeof b, MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return true;  // reset
  }
}

// Keep-alive TLS peers that, after an answer, send part of a record (its
// header and one byte) and nothing more, filling every place.
std::vector<std::unique_ptr<TKeepAlivePeer>> StrayPeers(int port, int count) {
  std::vector<std::unique_ptr<TKeepAlivePeer>> peers;
  for (int i = 0; i < count; ++i) {
    auto p = std::make_unique<TKeepAlivePeer>(port, true);
    EXPECT_EQ(p->Get("/s" + std::to_string(i)), "HTTP/1.1 200");
    static const char kStray[] = "\x17\x03\x03\x00\x20x";
    ::send(p->C.GetInternalSocket()->GetHandle(), kStray, sizeof kStray - 1, MSG_NOSIGNAL);
    peers.push_back(std::move(p));
  }
  return peers;
}

// The bytes a TLS peer's next write puts on the wire: the record (or
// records) that carry Text.
ByteArray SealedRecords(TKeepAlivePeer& Peer, const std::string& Text) {
  TElSSLClient& c = Peer.C.GetClient();
  const auto send = c.OnSend;
  ByteArray wire;
  c.OnSend = [&wire](TElSSLClass&, const void* b, int32_t n) {
    wire.insert(wire.end(), static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + n);
  };
  Peer.Send(Text);
  c.OnSend = send;
  return wire;
}

// A full server, its other place held by a peer whose request head
// trickles in: a keep-alive client's next request whose first 15 bytes
// (of its TLS record, or of its plain head) the server has read keeps its
// place when a newcomer comes, and is answered when the rest arrives.
void BegunRequestKeepsItsPlace(TTestHTTPServer& server, int port, bool tls) {
  SCOPED_TRACE(tls ? "TLS" : "plain");
  test::TConnectionGate gate;
  server.Gate = &gate;
  TKeepAlivePeer trickling(port, tls);  // connection 1
  trickling.Send("GET /t HTTP/1.1\r\nHo");
  TKeepAlivePeer held(port, tls);  // connection 2
  ASSERT_EQ(held.Get("/a"), "HTTP/1.1 200");
  const std::string next = "GET /b HTTP/1.1\r\nHost: a\r\n\r\n";
  const ByteArray wire = tls ? SealedRecords(held, next) : ByteArray(next.begin(), next.end());
  ASSERT_GT(wire.size(), 15u);
  const int fd = held.C.GetInternalSocket()->GetHandle();
  gate.Close(2);
  ASSERT_TRUE(gate.Holding());
  ASSERT_EQ(::send(fd, wire.data(), 15, MSG_NOSIGNAL), 15);
  ASSERT_TRUE(gate.HeldWithInput());
  // Read (the TLS layer takes a record's header, then what there is of its
  // body), and the connection's turn over: it waits for the rest.
  gate.Step();
  ASSERT_TRUE(gate.Holding());
  TurnedAway(port);
  gate.Open();
  ASSERT_EQ(::send(fd, wire.data() + 15, wire.size() - 15, MSG_NOSIGNAL), ssize_t(wire.size() - 15));
  EXPECT_EQ(held.Answer("/b"), "HTTP/1.1 200");
  server.SetActive(false);
  server.Gate = nullptr;
}

TEST_F(HTTPServer, FullServerKeepsARequestBegun) {
  Echo();
  server.MaxConnections = 2;
  server.RequestHeaderTimeout = 0;  // the trickling peer keeps its place
  Start();
  BegunRequestKeepsItsPlace(server, port, false);
}

TEST_F(HTTPServer, HTTPSFullServerKeepsARequestBegunInPartOfARecord) {
  THTTPSSetup https(server);
  Echo();
  server.MaxConnections = 2;
  server.RequestHeaderTimeout = 0;
  Start();
  BegunRequestKeepsItsPlace(server, port, true);
}

// Each stray peer ends at the request-head limit, long before the session
// time-out.
TEST_F(HTTPServer, HTTPSStrayRecordBytesEndAtTheRequestHeadLimit) {
  THTTPSSetup https(server);
  Echo();
  server.MaxConnections = 8;
  server.RequestHeaderTimeout = 300;
  Start();
  auto strays = StrayPeers(port, 8);
  for (auto& p : strays) EXPECT_TRUE(EndedRaw(p->C.GetInternalSocket()->GetHandle()));
  TKeepAlivePeer newcomer(port, true);
  EXPECT_EQ(newcomer.Get("/n"), "HTTP/1.1 200");
}

// A peer that, between requests, trickles TLS records that carry no
// request (blank lines only), each within the request-head limit and the
// next one's first bytes sent with the last byte of the one before, never
// rests: the time its records take counts together against the limit, so
// it cannot hold its place in a full server.
TEST_F(HTTPServer, HTTPSRecordsWithoutARequestEndAtTheRequestHeadLimit) {
  THTTPSSetup https(server);
  Echo();
  server.MaxConnections = 1;
  server.RequestHeaderTimeout = 1000;
  Start();
  {
    TKeepAlivePeer trickling(port, true);
    ASSERT_EQ(trickling.Get("/a"), "HTTP/1.1 200");
    std::vector<ByteArray> records;
    for (int i = 0; i < 40; ++i) records.push_back(SealedRecords(trickling, "\r\n"));
    const int fd = trickling.C.GetInternalSocket()->GetHandle();
    auto send = [fd](const uint8_t* b, size_t n) { return ::send(fd, b, n, MSG_NOSIGNAL) == ssize_t(n); };
    // Each record takes some 200 ms: its header's first two bytes, the rest
    // but one byte, then that byte with the next record's first two.
    bool sent = send(records[0].data(), 2);
    for (size_t i = 0; sent && i < records.size(); ++i) {
      const ByteArray& r = records[i];
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      sent = send(r.data() + 2, r.size() - 3);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ByteArray last(r.end() - 1, r.end());
      if (i + 1 < records.size()) last.insert(last.end(), records[i + 1].begin(), records[i + 1].begin() + 2);
      sent = sent && send(last.data(), last.size());
    }
    EXPECT_TRUE(EndedRaw(fd));
  }
  TKeepAlivePeer newcomer(port, true);
  EXPECT_EQ(newcomer.Get("/n"), "HTTP/1.1 200");
}

// Each request head has the whole request-head limit from its own start.
// A keep-alive client's first head comes in two parts, the second part
// carrying the start of the next request: that next head is read when it
// completes within the limit of its own start (though past the limit
// counted from the first head's start), and cut (408) when it never
// completes. Both rows at once, on connections of their own.
void PipelinedHeadIsTimedFromItsOwnStart(TTestHTTPServer& server, bool tls) {
  SCOPED_TRACE(tls ? "TLS" : "plain");
  const int limit = 4000;
  server.RequestHeaderTimeout = limit;
  const int port = test::StartListening(server);
  ASSERT_NE(port, 0);
  auto run = [port, tls, limit](bool completes, std::string& got) {
    TKeepAlivePeer peer(port, tls);
    peer.Send("GET /a HTTP/1.1\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(limit * 5 / 8));
    peer.Send("Host: a\r\n\r\nGET /b HTTP/1.1\r\n");
    if (completes) {
      std::this_thread::sleep_for(std::chrono::milliseconds(limit / 2));
      peer.Send("Host: a\r\nConnection: close\r\n\r\n");
    }
    char b[4096];
    try {
      for (int32_t n; (n = peer.C.ReceiveData(b, sizeof b)) > 0;) got.append(b, size_t(n));
    } catch (const std::exception&) {
    }
  };
  std::string completed, stalled;
  std::thread second([&] { run(false, stalled); });
  run(true, completed);
  second.join();
  EXPECT_EQ(StatusLines(completed), (std::vector<std::string>{"HTTP/1.1 200", "HTTP/1.1 200"})) << completed;
  EXPECT_NE(completed.find("GET /b\r\n"), std::string::npos) << completed;
  EXPECT_EQ(StatusLines(stalled), (std::vector<std::string>{"HTTP/1.1 200", "HTTP/1.1 408"})) << stalled;
  server.SetActive(false);
}

TEST_F(HTTPServer, PipelinedHeadIsTimedFromItsOwnStart) {
  Echo();
  PipelinedHeadIsTimedFromItsOwnStart(server, false);
}

TEST_F(HTTPServer, HTTPSPipelinedHeadIsTimedFromItsOwnStart) {
  THTTPSSetup https(server);
  Echo();
  PipelinedHeadIsTimedFromItsOwnStart(server, true);
}

// A request held by its handler (a web job waits for its user) well past
// the request-head limit, its head come in two parts, the second carrying
// two more requests, the last of them begun: the one complete behind it is
// answered, and the begun one, finished a byte at a time once the held one
// is answered, is read too. The connection then rests longer than the head
// limit and is still served.
void HeldRequestLeavesPipelinedHeadsTheirTime(TTestHTTPServer& server, bool tls) {
  SCOPED_TRACE(tls ? "TLS" : "plain");
  const int limit = 1000;
  server.RequestHeaderTimeout = limit;
  std::atomic<bool> holding{false}, release{false};
  server.OnRequest = [&](TElSimpleHTTPSServerThread*, uint64_t id, TElHTTPServerRequestParams& r,
                         TElHTTPServerResponseParams&, bool& handled) {
    if (r.URL == "/held") {
      holding = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    server.SetResponseString(id, "GET " + r.URL + "\r\n\r\n", "text/plain", "");
    handled = true;
  };
  const int port = test::StartListening(server);
  ASSERT_NE(port, 0);
  TKeepAlivePeer peer(port, tls);
  peer.Send("GET /held HTTP/1.1\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(limit / 4));
  peer.Send("Host: a\r\n\r\nGET /x HTTP/1.1\r\nHost: a\r\n\r\nGET /y HTTP/1.1\r\n");
  for (int i = 0; i < 6000 && !holding; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(holding);
  std::this_thread::sleep_for(std::chrono::milliseconds(limit * 2));
  release = true;
  // What has come, read until Path's answer is in or the connection ends.
  std::string got;
  auto until = [&](const std::string& Path) {
    char b[4096];
    try {
      for (int32_t n; got.find("GET " + Path + "\r\n\r\n") == std::string::npos &&
                      (n = peer.C.ReceiveData(b, sizeof b)) > 0;)
        got.append(b, size_t(n));
    } catch (const std::exception&) {
    }
  };
  until("/x");
  try {
    for (char c : std::string("Host: a\r\n\r\n")) peer.Send(std::string(1, c));
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  until("/y");
  EXPECT_EQ(StatusLines(got), (std::vector<std::string>(3, "HTTP/1.1 200"))) << got;
  std::this_thread::sleep_for(std::chrono::milliseconds(limit * 2));
  EXPECT_EQ(peer.Get("/z"), "HTTP/1.1 200");
  server.SetActive(false);
}

// The same when the server answers the first head itself, with no handler
// (a 401 challenge to a request without credentials): the next head has
// its own time.
TEST_F(HTTPServer, PipelinedHeadBehindAChallengeIsTimedFromItsOwnStart) {
  Echo();
  server.AuthBasic = true;
  server.GetUsers().AddUser("alice", "pa:ss");
  const int limit = 4000;
  server.RequestHeaderTimeout = limit;
  Start();
  TKeepAlivePeer peer(port, false);
  peer.Send("GET /a HTTP/1.1\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(limit * 5 / 8));
  peer.Send("Host: a\r\n\r\nGET /b HTTP/1.1\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(limit / 2));
  peer.Send("Host: a\r\nConnection: close\r\n\r\n");
  std::string got;
  char b[4096];
  try {
    for (int32_t n; (n = peer.C.ReceiveData(b, sizeof b)) > 0;) got.append(b, size_t(n));
  } catch (const std::exception&) {
  }
  EXPECT_EQ(StatusLines(got), (std::vector<std::string>(2, "HTTP/1.1 401"))) << got;
}

TEST_F(HTTPServer, HeldRequestLeavesPipelinedHeadsTheirTime) { HeldRequestLeavesPipelinedHeadsTheirTime(server, false); }

TEST_F(HTTPServer, HTTPSHeldRequestLeavesPipelinedHeadsTheirTime) {
  THTTPSSetup https(server);
  HeldRequestLeavesPipelinedHeadsTheirTime(server, true);
}

// The status line of a plain GET of Path on a new connection.
std::string PlainGet(int port, const std::string& Path) {
  const int fd = ConnectTo(port);
  if (fd < 0) return "";
  const std::string request = "GET " + Path + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  const std::string got = ReadToClose(fd);
  ::close(fd);
  return got.substr(0, 12);
}

// --- file bodies ------------------------------------------------------------------------------------------------

// Bytes with no short period: a byte out of place or repeated shows.
std::string PatternBytes(size_t Size) {
  std::string out(Size, '\0');
  uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x);
  }
  return out;
}

void WriteFile(const fs::path& Path, const std::string& Data) {
  std::ofstream(Path, std::ios::binary).write(Data.data(), std::streamsize(Data.size()));
}

// One answer on a connection: its header (through the blank line) and
// then the Content-Length bytes it gives (none for a HEAD); false when the
// connection ended or went quiet first.
bool ReadAnswer(int fd, std::string& Pending, std::string& Head, std::string& Body, bool HeadRequest = false) {
  char b[65536];
  auto more = [&] {
    const ssize_t n = ::recv(fd, b, sizeof b, 0);
    if (n > 0) Pending.append(b, size_t(n));
    return n > 0;
  };
  size_t end;
  while ((end = Pending.find("\r\n\r\n")) == std::string::npos)
    if (!more()) return false;
  Head = Pending.substr(0, end + 4);
  Pending.erase(0, end + 4);
  const size_t at = Head.find("Content-Length: ");
  if (at == std::string::npos) return false;
  const size_t length = HeadRequest ? 0 : size_t(std::stoull(Head.substr(at + 16)));
  while (Pending.size() < length)
    if (!more()) return false;
  Body = Pending.substr(0, length);
  Pending.erase(0, length);
  return true;
}

// Waits (a minute at most) until the server holds no connection.
bool AllConnectionsEnd(TElSimpleHTTPSServer& Server) {
  for (int i = 0; i < 6000 && Server.GetClientCount() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return Server.GetClientCount() == 0;
}

// Serves Files (name and content), written to Dir/root, no handler answering.
void ServeFiles(TElSimpleHTTPSServer& Server, const fs::path& Dir,
                std::initializer_list<std::pair<const char*, std::string>> Files) {
  for (const auto& [name, content] : Files) WriteFile(Dir / "root" / name, content);
  Server.SetDocumentRoot((Dir / "root").string());
  Server.OnRequest = [](TElSimpleHTTPSServerThread*, uint64_t, TElHTTPServerRequestParams&,
                        TElHTTPServerResponseParams&, bool&) {};
}

// A new connection that has asked for Path, or -1.
int AskForFile(int Port, const std::string& Path, bool Close) {
  const int fd = test::LoopbackConnect(Port, 30);
  if (fd < 0) return -1;
  const std::string get = "GET " + Path + " HTTP/1.1\r\nHost: a\r\n" + (Close ? "Connection: close\r\n" : "") + "\r\n";
  if (::send(fd, get.data(), get.size(), MSG_NOSIGNAL) != ssize_t(get.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A client that asked Server (started here) for a 64 MiB file and has read
// only the first bytes of its answer; -1 when none came.
int SilentDownload(TElSimpleHTTPSServer& Server, const fs::path& Dir) {
  ServeFiles(Server, Dir, {{"big.bin", PatternBytes(size_t(64) << 20)}});
  Server.SocketTimeout = 600000;
  const int port = test::StartListening(Server);
  const int fd = port ? AskForFile(port, "/big.bin", false) : -1;
  char b[4096];
  if (fd >= 0 && ::recv(fd, b, sizeof b, 0) > 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Whether a new connection that asks for Path gets its answer, whose body
// is Want.
bool DownloadsWhole(int Port, const std::string& Path, const std::string& Want) {
  const int fd = AskForFile(Port, Path, true);
  if (fd < 0) return false;
  std::string pending, head, body;
  const bool whole = ReadAnswer(fd, pending, head, body) && body == Want;
  ::close(fd);
  return whole;
}

// Documents and a handler's file on one keep-alive connection: each body
// whole and byte-identical, a range its own bytes, a HEAD answer no body,
// and every answer framed so that the next one follows it exactly.
TEST_F(HTTPServer, FileBodiesGoWholeAndByteIdentical) {
  const std::string big = PatternBytes((size_t(3) << 20) + 17), small = PatternBytes(100);
  WriteFile(dir / "root" / "big.bin", big);
  WriteFile(dir / "root" / "small.txt", small);
  WriteFile(dir / "named.bin", big.substr(5000));
  server.SetDocumentRoot((dir / "root").string());
  server.OnRequest = [this](TElSimpleHTTPSServerThread*, uint64_t id, TElHTTPServerRequestParams& r,
                            TElHTTPServerResponseParams&, bool& handled) {
    if (r.URL != "/named") return;
    server.SetResponseFile(id, (dir / "named.bin").string(), "application/octet-stream", "");
    handled = true;
  };
  Start();
  struct Case {
    const char* request;
    std::string status, body;
    bool head;
  } cases[] = {
      {"GET /big.bin HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200", big, false},
      {"GET /big.bin HTTP/1.1\r\nHost: a\r\nRange: bytes=1000-2000999\r\n\r\n", "HTTP/1.1 206",
       big.substr(1000, 2000000), false},
      {"GET /small.txt HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200", small, false},
      {"GET /named HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200", big.substr(5000), false},
      {"HEAD /big.bin HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200", "", true},
      {"GET /big.bin HTTP/1.1\r\nHost: a\r\nRange: bytes=-10\r\n\r\n", "HTTP/1.1 206", big.substr(big.size() - 10),
       false},
  };
  const int fd = ConnectTo(port);
  ASSERT_GE(fd, 0);
  std::string pending;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    ASSERT_EQ(::send(fd, c.request, std::strlen(c.request), MSG_NOSIGNAL), ssize_t(std::strlen(c.request)));
    std::string head, body;
    ASSERT_TRUE(ReadAnswer(fd, pending, head, body, c.head)) << head;
    EXPECT_EQ(head.substr(0, 12), c.status);
    if (c.head) {
      EXPECT_NE(head.find("Content-Length: " + std::to_string(big.size()) + "\r\n"), std::string::npos);
    }
    EXPECT_EQ(body.size(), c.body.size());
    EXPECT_TRUE(body == c.body);
  }
  EXPECT_TRUE(pending.empty());
  ::close(fd);
}

// A HEAD answer is its head only, chunked or compressed as the GET answer
// would be: the next answer on the connection follows its blank line.
TEST_F(HTTPServer, HeadAnswerEndsAtItsHead) {
  WriteFile(dir / "root" / "a.txt", std::string(3000, 'h'));
  server.SetDocumentRoot((dir / "root").string());
  server.OnRequest = [](TElSimpleHTTPSServerThread*, uint64_t, TElHTTPServerRequestParams&,
                        TElHTTPServerResponseParams&, bool&) {};
  server.UseChunkedTransfer = true;
  server.UseCompression = true;
  Start();
  for (const char* coding : {"", "Accept-Encoding: gzip\r\n", "Accept-Encoding: deflate\r\n"}) {
    SCOPED_TRACE(coding);
    const std::string out = Ask(std::string("HEAD /a.txt HTTP/1.1\r\nHost: a\r\n") + coding +
                                "\r\nGET /a.txt HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(StatusLines(out).size(), 2u) << out;
    const size_t headEnd = out.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    EXPECT_NE(out.substr(0, headEnd).find("Transfer-Encoding: chunked"), std::string::npos) << out;
    EXPECT_EQ(out.substr(headEnd + 4, 9), "HTTP/1.1 ") << out.substr(0, headEnd + 40);
  }
}

// A client that asks for a large file and reads none of it holds its own
// connection only: others download files whole meanwhile, and once the
// write has waited SocketTimeout ms the server ends that connection; what
// the client then reads is the file's start, then the end.
TEST_F(HTTPServer, SilentReaderOfAFileBodyHoldsItsConnectionOnly) {
  const std::string big = PatternBytes(size_t(64) << 20), mid = PatternBytes(size_t(2) << 20);
  ServeFiles(server, dir, {{"big.bin", big}, {"mid.bin", mid}});
  server.SocketTimeout = 2000;
  Start();
  const int silent = AskForFile(port, "/big.bin", false);
  ASSERT_GE(silent, 0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(DownloadsWhole(port, "/mid.bin", mid)) << i;
  EXPECT_TRUE(AllConnectionsEnd(server)) << "the silent reader's connection stayed";
  std::string got = ReadToClose(silent);
  ::close(silent);
  const size_t end = got.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  got.erase(0, end + 4);
  EXPECT_LT(got.size(), big.size());
  EXPECT_TRUE(got == big.substr(0, got.size()));
}

// SocketTimeout bounds the wait for each block of a file body, not the
// whole body: a client that reads steadily, if more slowly than the file
// goes out, gets all of it however long the download takes.
TEST_F(HTTPServer, SteadyReaderOfALongFileBodyGetsAllOfIt) {
  const std::string big = PatternBytes(size_t(16) << 20);
  ServeFiles(server, dir, {{"big.bin", big}});
  server.SocketTimeout = 1000;
  Start();
  const int fd = AskForFile(port, "/big.bin", true);
  ASSERT_GE(fd, 0);
  // A small window keeps most of the file on the server's side.
  const int window = 65536;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  std::string got;
  char b[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, b, sizeof b, 0);
    if (n <= 0) break;
    got.append(b, size_t(n));
    // Each block of the body is read well within SocketTimeout.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(fd);
  const size_t end = got.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  got.erase(0, end + 4);
  EXPECT_EQ(got.size(), big.size());
  EXPECT_TRUE(got == big);
}

// Stopping the server ends a file body that its client does not read,
// well before the write's time limit.
TEST_F(HTTPServer, StopEndsAFileBodyThePeerDoesNotRead) {
  const int silent = SilentDownload(server, dir);
  ASSERT_GE(silent, 0);
  auto stopped = std::async(std::launch::async, [this] { server.SetActive(false); });
  if (stopped.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the server did not stop";
    std::_Exit(1);  // the server cannot be destroyed while it stops
  }
  ::close(silent);
}

// The same for a drop of that connection from another thread: its thread
// gives the body up and closes, long before the write time-out.
TEST_F(HTTPServer, DropEndsAFileBodyThePeerDoesNotRead) {
  const int silent = SilentDownload(server, dir);
  ASSERT_GE(silent, 0);
  TStringList list;
  server.ListClients(list);
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_TRUE(server.DropClient(int32_t(StrToInt64(list.Get(0).substr(0, list.Get(0).find('|')))), true));
  for (int i = 0; i < 6000 && server.GetClientCount() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(server.GetClientCount(), 0);
  ::close(silent);
}

// A file cut short while its body is on the way: the client gets the
// bytes that were there, identical, and then the end of the connection
// (its length was announced), plain and over TLS, not a connection kept
// open; a request sent after it gets no answer read as the rest of it.
void TruncatedFileEndsTheConnection(TTestHTTPServer& server, const fs::path& dir, bool tls) {
  SCOPED_TRACE(tls ? "TLS" : "plain");
  const std::string big = PatternBytes(size_t(64) << 20);
  const fs::path file = dir / "root" / (tls ? "tls.bin" : "plain.bin");
  WriteFile(file, big);
  const int port = test::StartListening(server);
  ASSERT_NE(port, 0);
  const size_t cut = size_t(48) << 20;
  const std::string get = "GET /" + file.filename().string() + " HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string next = "GET /small.txt HTTP/1.1\r\nHost: a\r\n\r\n";
  std::string got;
  // The server ended the connection (not the client's time-out).
  bool ended = false;
  bool cutDone = false;
  auto take = [&](const char* b, size_t n) {
    got.append(b, n);
    if (!cutDone && got.size() > (size_t(1) << 20)) {
      fs::resize_file(file, cut);
      cutDone = true;
    }
  };
  if (tls) {
    TKeepAlivePeer peer(port, true);
    peer.Send(get);
    char b[65536];
    try {
      int32_t n;
      while ((n = peer.C.ReceiveData(b, sizeof b)) > 0) {
        take(b, size_t(n));
        if (got.size() == got.find("\r\n\r\n") + 4 + cut) peer.Send(next);
      }
      ended = true;
    } catch (const std::exception& e) {
      ended = std::string(e.what()).find("timeout") == std::string::npos;
    }
  } else {
    const int fd = AskForFile(port, "/" + file.filename().string(), false);
    ASSERT_GE(fd, 0);
    char b[65536];
    ssize_t n;
    while ((n = ::recv(fd, b, sizeof b, 0)) > 0) {
      take(b, size_t(n));
      if (got.size() == got.find("\r\n\r\n") + 4 + cut) ::send(fd, next.data(), next.size(), MSG_NOSIGNAL);
    }
    ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    ::close(fd);
  }
  const size_t end = got.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_NE(got.find("Content-Length: " + std::to_string(big.size()) + "\r\n"), std::string::npos);
  got.erase(0, end + 4);
  EXPECT_EQ(got.size(), cut);
  EXPECT_TRUE(got == big.substr(0, cut)) << "the body is not the file's start";
  EXPECT_TRUE(ended) << "the connection stayed after the short body";
  server.SetActive(false);
}

TEST_F(HTTPServer, TruncatedFileEndsTheConnection) {
  ServeFiles(server, dir, {{"small.txt", "small"}});
  TruncatedFileEndsTheConnection(server, dir, false);
  THTTPSSetup https(server);
  TruncatedFileEndsTheConnection(server, dir, true);
}

// A client that hangs up in the middle of a file body ends that connection
// only: the server goes on serving and holds no connection afterwards.
TEST_F(HTTPServer, ClientGoneMidFileBody) {
  const std::string big = PatternBytes(size_t(64) << 20), mid = PatternBytes(size_t(1) << 20);
  ServeFiles(server, dir, {{"big.bin", big}, {"mid.bin", mid}});
  Start();
  for (int i = 0; i < 4; ++i) {
    const int fd = AskForFile(port, "/big.bin", false);
    ASSERT_GE(fd, 0);
    char b[65536];
    size_t got = 0;
    for (ssize_t n; got < (size_t(1) << 20) && (n = ::recv(fd, b, sizeof b, 0)) > 0;) got += size_t(n);
    // Half of them with a reset, half with an orderly close.
    if (i % 2) {
      linger now{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    } else {
      ::shutdown(fd, SHUT_RDWR);
    }
    ::close(fd);
    EXPECT_TRUE(DownloadsWhole(port, "/mid.bin", mid)) << i;
  }
  EXPECT_TRUE(AllConnectionsEnd(server));
}

// A client uploading a 64 MiB body slowly (its next slice goes only once a
// new client has been answered) holds its own connection only: every
// newcomer is served while the upload is under way, and the whole body
// arrives and is answered.
TEST_F(HTTPServer, SlowLargeUploadLeavesNewClientsServed) {
  server.TempDir = (dir / "tmp").string();
  server.OnRequest = [this](TElSimpleHTTPSServerThread*, uint64_t id, TElHTTPServerRequestParams& r,
                            TElHTTPServerResponseParams&, bool& handled) {
    int64_t offset = 0, count = -1;
    TElStream* body = server.GetRequestStream(id, offset, count);
    server.SetResponseString(id, r.URL + " " + std::to_string(body ? body->GetSize() : -1), "text/plain", "");
    handled = true;
  };
  Start();
  const size_t slice = size_t(1) << 20, slices = 64;
  const int fd = ConnectTo(port);
  ASSERT_GE(fd, 0);
  const std::string head = "POST /up HTTP/1.1\r\nHost: a\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(slice * slices) + "\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
  const std::string body(slice, 'u');
  int served = 0;
  for (size_t i = 0; i < slices; ++i) {
    for (size_t at = 0; at < body.size();) {
      const ssize_t n = ::send(fd, body.data() + at, body.size() - at, MSG_NOSIGNAL);
      ASSERT_GT(n, 0) << "slice " << i;
      at += size_t(n);
    }
    served += PlainGet(port, "/n" + std::to_string(i)) == "HTTP/1.1 200";
  }
  EXPECT_EQ(served, int(slices));
  const std::string answer = ReadToClose(fd);
  ::close(fd);
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200") << answer;
  EXPECT_EQ(answer.substr(answer.size() - 12), "/up 67108864") << answer;
}

// 600 connections that never send a byte, more than the connection bound:
// each newcomer takes a silent one's place, so a client that then comes is
// served, plain or over TLS, and the server never holds more than its bound.
void SilentConnectionsKeepNoClientOut(TTestHTTPServer& server, bool tls) {
  SCOPED_TRACE(tls ? "TLS" : "plain");
  // Each connection costs this process two descriptors.
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  const int silentCount = int(std::min<rlim_t>(600, (files.rlim_cur - 100) / 2));
  // The bound below the silent ones as the default is below 600.
  server.MaxConnections = std::min(server.MaxConnections, silentCount * 512 / 600);
  server.FirstByteTimeout = 0;  // only the bound ends them
  const int port = test::StartListening(server);
  ASSERT_NE(port, 0);
  std::vector<int> silent;
  for (int i = 0; i < silentCount; ++i) {
    const int fd = ConnectTo(port);
    ASSERT_GE(fd, 0) << i;
    silent.push_back(fd);
  }
  if (tls) {
    TKeepAlivePeer newcomer(port, true);
    EXPECT_EQ(newcomer.Get("/n"), "HTTP/1.1 200");
  } else {
    EXPECT_EQ(PlainGet(port, "/n"), "HTTP/1.1 200");
  }
  // The places given up are left as their threads end (a guard only). The
  // newcomer has gone too, so the bound alone is reached with the last
  // silent one given up still on its way out: what stays is the silent ones
  // not given up.
  const int kept = server.MaxConnections - 1;
  for (int i = 0; i < 3000 && server.GetClientCount() > kept; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(server.GetClientCount(), kept);
  int ended = 0;
  for (int fd : silent) {
    char b;
    ended += ::recv(fd, &b, 1, MSG_DONTWAIT) == 0;
  }
  EXPECT_EQ(ended, silentCount + 1 - server.MaxConnections);
  for (int fd : silent) ::close(fd);
  server.SetActive(false);
}

TEST_F(HTTPServer, SilentConnectionsKeepNoClientOut) {
  Echo();
  SilentConnectionsKeepNoClientOut(server, false);
}

TEST_F(HTTPServer, HTTPSSilentConnectionsKeepNoClientOut) {
  THTTPSSetup https(server);
  Echo();
  SilentConnectionsKeepNoClientOut(server, true);
}

// A client that shuts its sending side once its request head is out: a
// GET is answered, a POST whose body can no longer come is ended rather
// than waited for, and neither holds up a newcomer.
TEST_F(HTTPServer, HalfCloseAfterTheHead) {
  Echo();
  Start();
  // After: a keep-alive request answered first, so that the connection
  // waits between requests when the head and the end arrive together.
  struct Row {
    const char* Head;
    const char* Status;  // empty: ended without an answer
    bool After;
  } rows[] = {{"GET /g HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200", false},
              {"POST /p HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\n", "", false},
              {"GET /g HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200", true},
              {"POST /p HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\n", "", true},
              {"", "", true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.Head) + (r.After ? " after a request" : ""));
    const int fd = ConnectTo(port);
    ASSERT_GE(fd, 0);
    // A hang ends the read.
    const timeval limit{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (r.After) {
      const std::string first = "GET /k HTTP/1.1\r\nHost: a\r\n\r\n";
      ::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
      std::string got;
      char b[4096];
      for (ssize_t n; got.find("GET /k\r\n\r\n") == std::string::npos && (n = ::recv(fd, b, sizeof b, 0)) > 0;)
        got.append(b, size_t(n));
      ASSERT_NE(got.find("GET /k\r\n\r\n"), std::string::npos);
    }
    ::send(fd, r.Head, strlen(r.Head), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(PlainGet(port, "/n"), "HTTP/1.1 200");
    const std::string got = ReadToClose(fd);
    pollfd pf{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&pf, 1, 0), 1);  // ended, not timed out
    ::close(fd);
    if (*r.Status) EXPECT_EQ(got.substr(0, 12), r.Status) << got;
    else EXPECT_EQ(got.find("HTTP/1.1 200"), std::string::npos) << got;
  }
}

// A TLS client that stops in the middle of a record, inside its request
// head or inside its body, is ended by the request's time limits while a
// newcomer is served. (A record begun between requests: the stray-record
// tests above.)
TEST_F(HTTPServer, HTTPSStallInsideARecordEndsAtTheRequestLimits) {
  THTTPSSetup https(server);
  Echo();
  server.RequestHeaderTimeout = 300;
  Start();
  struct Row {
    const char* Name;
    std::string Whole;  // sent whole before the stalled record
    std::string Cut;    // the record sent only in part
  } rows[] = {{"inside the head", "POST /p HTTP/1.1\r\n", "Host: a\r\nContent-Length: 4000\r\n\r\n"},
              {"inside the body", "POST /p HTTP/1.1\r\nHost: a\r\nContent-Length: 4000\r\n\r\n", std::string(4000, 'b')}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    TKeepAlivePeer stalled(port, true);
    ASSERT_EQ(stalled.Get("/a"), "HTTP/1.1 200");
    stalled.Send(r.Whole);
    const ByteArray wire = SealedRecords(stalled, r.Cut);
    ASSERT_GT(wire.size(), 40u);
    const int fd = stalled.C.GetInternalSocket()->GetHandle();
    ASSERT_EQ(::send(fd, wire.data(), 30, MSG_NOSIGNAL), 30);
    TKeepAlivePeer newcomer(port, true);
    EXPECT_EQ(newcomer.Get("/n"), "HTTP/1.1 200");
    EXPECT_TRUE(EndedRaw(fd));
  }
}

// curl --cert-status accepts the stapled OCSP answer in TLS 1.2 and 1.3, and
// refuses a server that holds only another certificate's answer (none is
// stapled then).
TEST_F(HTTPServer, HTTPSStapledOCSPAnswerPassesCurlCertStatus) {
  THTTPSSetup https(server);
  Echo();
  TElCertificateStatusSSLExtension* status = server.GetExtensions().GetCertificateStatus();
  status->SetEnabled(true);
  for (const char* answer : {"server_rsa_ocsp.der", "server_ec_ocsp.der"}) {
    status->SetOCSPResponse(ReadFileBytes(TLSData(answer)));
    Start();
    for (const char* version : {"1.2", "1.3"}) {
      SCOPED_TRACE(std::string(answer) + " TLS " + version);
      const std::string out =
          Curl("--cert-status --tlsv" + std::string(version) + " --tls-max " + version + " --cacert " +
               TLSData("server_rsa.pem") + " --resolve localhost:" + std::to_string(port) +
               ":127.0.0.1 -o /dev/null -w '%{http_code}' https://localhost:" + std::to_string(port) + "/s");
      if (answer == std::string("server_rsa_ocsp.der"))
        EXPECT_EQ(out, "200");
      else
        EXPECT_NE(out.find("No OCSP response received"), std::string::npos) << out;
    }
    server.SetActive(false);
  }
}

}  // namespace
}  // namespace ovik
