// The manager's downloads over HTTP from a small server on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "online/tsl/tsl_manager.h"
#include "pki/validation/certificate_validator.h"
#include "tests/online/tsl/tsl_test_data.h"

namespace ovik {
namespace {

using namespace tsltest;

// Answers each GET with the reply set for its path (404 when none); a cut
// reply sends half of the body it announces and resets the connection.
class ListServer {
public:
  struct Reply {
    std::string body;
    bool cut = false;
  };

  // The port in the zeroed address is 0, so the kernel picks a free one and getsockname reads it
  // back into FPort; if a step fails, FPort stays 0. The thread starts in the body, after every
  // member is built, because Serve uses FMutex and the containers declared after FThread.
  ListServer() {
    FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(FSocket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(FSocket, 8) == 0 &&
        ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      FPort = ntohs(a.sin_port);
    FThread = std::thread([this] { Serve(); });
  }
  // Shutting the socket down makes the blocked accept fail, which is the only way out of the loop
  // in Serve.
  ~ListServer() {
    ::shutdown(FSocket, SHUT_RDWR);
    ::close(FSocket);
    // The join must end before the members go, since the thread still uses them, and destroying a
    // joinable std::thread terminates the program.
    FThread.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(FPort) + path; }
  // Runs on the test's thread while the server thread may be reading FReplies, hence the lock. A
  // second call for the same path replaces the reply.
  void Set(const std::string& path, Reply reply) {
    std::lock_guard<std::mutex> g(FMutex);
    FReplies[path] = std::move(reply);
  }
  // Returns a copy made under the lock, so the caller can inspect it while the server goes on
  // recording.
  std::vector<std::string> Paths() {
    std::lock_guard<std::mutex> g(FMutex);
    return FPaths;
  }

private:
  // Connections are answered one after another on this single thread; later ones wait in the
  // listen backlog.
  void Serve() {
    for (;;) {
      int c = ::accept(FSocket, nullptr, nullptr);
      if (c < 0) return;
      Answer(c);
      ::close(c);
    }
  }
  void Answer(int c) {
    std::string request;
    char buf[4096];
    // The headers may arrive in several pieces, so reading goes on until the blank line that ends
    // them. A client that closes early gets no answer and its path is not recorded.
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      request.append(buf, size_t(n));
    }
    // For "GET /cz.xml HTTP/1.1" start is 4 and the next space is at 11, so the path is the 7
    // characters "/cz.xml".
    size_t start = request.find(' ') + 1;
    std::string path = request.substr(start, request.find(' ', start) - start);
    Reply reply;
    bool found;
    {
      // The path is recorded before the lookup, so requests answered with 404 count too. The reply
      // is copied so that sending needs no lock.
      std::lock_guard<std::mutex> g(FMutex);
      FPaths.push_back(path);
      auto it = FReplies.find(path);
      found = it != FReplies.end();
      if (found) reply = it->second;
    }
    // The length announced is that of the whole body even for a cut reply: of 1000 bytes promised,
    // 500 are sent. An unknown path announces 0.
    std::string head = std::string(found ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                       "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    std::string body = reply.cut ? reply.body.substr(0, reply.body.size() / 2) : reply.body;
    std::string out = head + body;
    ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
    if (reply.cut) {
      // Closing with unread data pending and no linger sends a reset.
      linger l{1, 0};
      ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
  }

  int FSocket = -1;
  int FPort = 0;
  std::thread FThread;
  std::mutex FMutex;
  std::map<std::string, Reply> FReplies;
  std::vector<std::string> FPaths;
};

bool Logged(const std::vector<std::string>& log, const std::string& line) {
  return std::find(log.begin(), log.end(), line) != log.end();
}

TEST(TSLManagerHTTP, DownloadOutcomes) {
  ListServer server;
  std::string cz = ReadText("cz.xml");
  server.Set("/cz.xml", {cz, false});
  server.Set("/cut.xml", {cz, true});
  TElTrustedListManager manager;
  TElX509CertificateValidator validator;
  std::vector<int32_t> httpErrors;
  manager.OnHTTPError = [&](int32_t code) { httpErrors.push_back(code); };
  auto item = [&](const std::string& url) -> const TElTSLManagerItem* {
    for (auto& i : manager.GetItems())
      if (i->GetURL() == url) return i.get();
    return nullptr;
  };

  manager.LoadTSL(server.Url("/cz.xml"), nullptr, &validator, true, false, false);
  ASSERT_NE(item(server.Url("/cz.xml")), nullptr);
  const auto& log = item(server.Url("/cz.xml"))->GetRetrieveLog();
  EXPECT_TRUE(Logged(log, "Retrieving TSL from " + server.Url("/cz.xml")));
  EXPECT_TRUE(Logged(log, "TSL retrieved successfully, data size: " + std::to_string(cz.size())));
  // A custom list with no pointers waits for its chain check until a lookup matches it.
  EXPECT_EQ(item(server.Url("/cz.xml"))->GetState(), tmsToValidateSigningCertificate);

  manager.LoadTSL(server.Url("/missing.xml"), nullptr, &validator, true, false, false);
  EXPECT_EQ(item(server.Url("/missing.xml"))->GetState(), tmsDownloadFailed);
  EXPECT_EQ(httpErrors, std::vector<int32_t>{404});
  EXPECT_TRUE(Logged(item(server.Url("/missing.xml"))->GetRetrieveLog(), "Failed to retrieve TSL, HTTP error code: 404"));

  manager.LoadTSL(server.Url("/cut.xml"), nullptr, &validator, true, false, false);
  const TElTSLManagerItem* cut = item(server.Url("/cut.xml"));
  EXPECT_EQ(cut->GetState(), tmsDownloadFailed);
  // Only the start of the line is compared, because how many bytes arrive before the reset is not
  // fixed.
  EXPECT_TRUE(std::any_of(cut->GetRetrieveLog().begin(), cut->GetRetrieveLog().end(), [](const std::string& l) {
    return l.rfind("Partial data received, data size: ", 0) == 0;
  })) << ::testing::PrintToString(cut->GetRetrieveLog());

  // Offline, nothing is requested.
  size_t requests = server.Paths().size();
  // An unchanged request count shows that the failure below comes from the mode and not from a
  // 404.
  manager.SetOfflineMode(true);
  manager.LoadTSL(server.Url("/other.xml"), nullptr, &validator, true, false, false);
  EXPECT_EQ(server.Paths().size(), requests);
  EXPECT_EQ(item(server.Url("/other.xml"))->GetState(), tmsDownloadFailed);
}

}  // namespace
}  // namespace ovik
