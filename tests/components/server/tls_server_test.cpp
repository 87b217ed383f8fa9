/*
 * Runs the server component against plain TCP clients on the loopback address, with its events
 * sent to a counter. Clients send one byte each, and the count of data events tells the tests when
 * the sessions are open, so calls by connection ID come after that wait. IDs count up from 1 in
 * the order of the connections. The last test leaves this order on purpose: it calls by ID while
 * connections come and go.
 */
#include "components/server/tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "components/core/core_exception.h"
#include "components/pki/pki_environment.h"
#include "net/tls/server/simple_ssl_server.h"

namespace ovik {
namespace tls_server_test {
namespace {

// Returns a blocking socket, also when connecting failed; the caller closes it. The 20-second
// receive limit turns a lost answer into a failed test instead of a hang.
int Connect(int32_t Port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(Port));
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "connect";
  return fd;
}

std::string Receive(int fd, size_t n) {
  std::string r;
  char buf[256];
  // TCP may deliver a message in pieces, so this goes on until n bytes are there: after 4 of 11
  // bytes it asks for 7. A closed connection, an error or the time limit ends it with a shorter
  // text, which fails the comparison.
  while (r.size() < n) {
    ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - r.size()), 0);
    if (got <= 0) break;
    r.append(buf, size_t(got));
  }
  return r;
}

template <class F>
std::string Failure(F&& f) {
  // Gives the message of the exception, or an empty text if none came. Other exception types pass
  // through and fail the test.
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "";
}

TEST(TLSServerComponent, DefaultsAndServerCertificates) {
  // Clears what an earlier test may have set up, so the check below sees the work of the
  // constructor.
  CPKIEnvironment::PKIEnvironment().Cleanup();
  CTLSServer s(nullptr, nullptr);
  // Made ready for online validation of client certificates.
  EXPECT_TRUE(CPKIEnvironment::PKIEnvironment().GetInitialized());
  EXPECT_EQ(s.GetHost(), "0.0.0.0");
  EXPECT_EQ(s.GetPort(), 80);
  EXPECT_EQ(s.GetErrorSeverity(), 1);
  EXPECT_EQ(s.GetTLSSettings()->GetSSLOptions(), 512);
  CCertificateCollection* own = s.GetServerCertificates();
  ASSERT_NE(own, nullptr);
  s.SetServerCertificates(nullptr);
  EXPECT_EQ(s.GetServerCertificates(), nullptr);
  CCertificateCollection other;
  s.SetServerCertificates(&other);
  // Passing a collection brings the server's own object back, not the caller's, so callers must
  // not expect their pointer to be returned.
  EXPECT_EQ(s.GetServerCertificates(), own);
  // The signing-service exchanges have no place in a handshake.
  for (int32_t mode : {3, 4}) {
    s.GetExternalCrypto()->SetMode(mode);
    // The mode is refused at the start, before the server becomes active.
    EXPECT_NE(Failure([&] { s.Do_Start(); }).find("Unsupported external crypto mode"), std::string::npos);
    EXPECT_FALSE(s.GetActive());
  }
}

// Counts the data events: a connection has its session open once data
// arrived on it.
class DataCounter : public TObject, public ITLSServerEvents {
public:
  std::atomic<int> Data{0};
  void FireAccept(const std::string&, int32_t, bool&) override {}
  void FireError(int64_t, int32_t, const std::string&) override {}
  void FireConnect(int64_t, const std::string&, int32_t) override {}
  void FireDisconnect(int64_t) override {}
  void FireTLSHandshake(int64_t, const std::string&, bool&) override {}
  void FireTLSEstablished(int64_t) override {}
  void FireTLSPSK(int64_t, const std::string&, std::string&, std::string&) override {}
  void FireTLSShutdown(int64_t) override {}
  void FireTLSCertValidate(int64_t, bool&) override {}
  void FireData(int64_t, const ByteArray&) override { ++Data; }
  void FireExternalSign(int64_t, const std::string&, const std::string&, const std::string&, const std::string&,
                        std::string&) override {}
  void FireNotification(const std::string&, const std::string&) override {}
};

TEST(TLSServerComponent, ListBroadcastAndPin) {
  DataCounter events;
  CTLSServer s(&events, nullptr);
  EXPECT_EQ(Failure([&] { s.Do_SendText(1, "x"); }), "The server is not active (1048579/0x00100003)");
  EXPECT_EQ(Failure([&] { s.GetConfigProp("PreSharedIdentityHint"); }),
            "This operation requires a client entry to be pinned (1048579/0x00100003)");
  s.SetConfigProp("Host", "127.0.0.1");
  s.SetConfigProp("Port", "0");
  s.Do_Start();
  EXPECT_NE(Failure([&] { s.Do_Start(); }).find("The server is already in active state"), std::string::npos);
  for (int i = 0; i < 2000 && s.GetBoundPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const int32_t port = s.GetBoundPort();
  ASSERT_NE(port, 0);
  int fds[3];
  for (int& fd : fds) {
    // Connected one after another, so that fds[0] to fds[2] get the IDs 1 to 3.
    fd = Connect(port);
    ::send(fd, "h", 1, MSG_NOSIGNAL);
  }
  // Every session is open once its byte came through.
  for (int i = 0; i < 2000 && events.Data.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(events.Data.load(), 3);
  const std::string list = s.Do_ListClients();
  // rfind with position 0 tests just the start of the list; each client has a line that ends in CR
  // LF.
  EXPECT_EQ(list.rfind("1|127.0.0.1|", 0), 0u) << list;
  EXPECT_NE(list.find("\r\n3|127.0.0.1|"), std::string::npos) << list;
  EXPECT_EQ(list.substr(list.size() - 2), "\r\n");

  // Everyone but ID 2 gets the first text. Had it reached ID 2 as well, the 8 bytes read there
  // would be its start and not the second text.
  s.Do_BroadcastText(2, "all but two");
  s.Do_SendText(2, "only two");
  EXPECT_EQ(Receive(fds[0], 11), "all but two");
  EXPECT_EQ(Receive(fds[1], 8), "only two");
  EXPECT_EQ(Receive(fds[2], 11), "all but two");

  s.Do_PinClient(3);
  ASSERT_NE(s.GetPinnedClient(), nullptr);
  EXPECT_EQ(s.GetPinnedClient()->GetID(), 3);
  EXPECT_EQ(s.GetPinnedClient()->GetAddress(), "127.0.0.1");
  EXPECT_EQ(s.GetConfigProp("PreSharedIdentityHint"), "");
  EXPECT_TRUE(s.Do_DropClient(3, true));
  EXPECT_NE(Failure([&] { s.Do_PinClient(3); }).find("Cannot find a connection"), std::string::npos);
  EXPECT_NE(Failure([&] { s.Do_SendText(3, "x"); }).find("Failed to send data"), std::string::npos);
  for (int fd : fds) ::close(fd);
  s.Do_Stop();
  EXPECT_FALSE(s.GetActive());
}

// Opens GetInnerServer to the test, which needs it to reach the engine of a live connection.
class InnerServerAccess : public CTLSServer {
public:
  using CTLSServer::CTLSServer;
  using CTLSServer::GetInnerServer;
};

// The renegotiation rule of the TLS settings reaches every connection's engine.
TEST(TLSServerComponent, RenegotiationRuleReachesEachConnection) {
  for (int32_t mode : {rapmCompatible, rapmStrict, rapmAuto}) {
    SCOPED_TRACE(mode);
    DataCounter events;
    InnerServerAccess s(&events, nullptr);
    s.SetConfigProp("Host", "127.0.0.1");
    s.SetConfigProp("Port", "0");
    s.GetTLSSettings()->SetRenegotiationAttackPreventionMode(mode);
    s.Do_Start();
    for (int i = 0; i < 2000 && s.GetBoundPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int fd = Connect(s.GetBoundPort());
    ::send(fd, "h", 1, MSG_NOSIGNAL);
    for (int i = 0; i < 2000 && events.Data.load() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int32_t seen = -1;
    EXPECT_TRUE(s.GetInnerServer()->UseClientThread(1, [&](TElTCPServerClientThread& t) {
      // The engine is read inside the callback and just the number is kept, so nothing refers to
      // the thread object afterwards.
      if (auto* st = dynamic_cast<TElSimpleSSLServerThread*>(&t)) seen = st->GetTLSEngine()->GetRenegotiationAttackPreventionMode();
    }));
    EXPECT_EQ(seen, mode);
    ::close(fd);
    s.Do_Stop();
  }
}

// Pinning, the pinned connection's settings and key export by ID while
// connections end and free themselves: each call finds a live connection or
// none, never one being freed.
TEST(TLSServerComponent, PinningWhileConnectionsEnd) {
  DataCounter events;
  CTLSServer s(&events, nullptr);
  s.SetConfigProp("Host", "127.0.0.1");
  s.SetConfigProp("Port", "0");
  s.Do_Start();
  for (int i = 0; i < 2000 && s.GetBoundPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const int32_t port = s.GetBoundPort();
  ASSERT_NE(port, 0);
  constexpr int kClients = 3, kEach = 40;
  // Clients still at work; both sweeps end when it reaches 0.
  std::atomic<int> running{kClients};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&] {
      for (int k = 0; k < kEach; ++k) {
        const int fd = Connect(port);
        ::send(fd, "h", 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ::close(fd);
      }
      --running;
    });
  // IDs count up from 1: the newest few are the ones alive or ending.
  auto sweep = [&](const std::function<void(int64_t)>& Use) {
    while (running > 0) {
      // Up to kClients connections may exist whose byte has not been counted yet. With 50 data
      // events the sweep covers the IDs 47 to 53.
      const int64_t newest = events.Data.load() + kClients;
      // An ID without a connection is an expected outcome, so the exception is dropped and the
      // next ID is tried.
      for (int64_t id = std::max<int64_t>(1, newest - 2 * kClients); id <= newest; ++id) try {
          Use(id);
        } catch (const Exception&) {
        }
    }
  };
  // Runs on a thread of its own so that key export meets pinning as well as ending connections.
  std::thread exporter([&] { sweep([&](int64_t id) { s.Do_ExportKeyMaterial(id, "EXPORTER-x", {}, 16); }); });
  sweep([&](int64_t id) {
    s.Do_PinClient(id);
    s.SetConfigProp("PreSharedIdentityHint", "hint");
    (void)s.GetConfigProp("PreSharedIdentityHint");
  });
  for (auto& t : clients) t.join();
  exporter.join();
  // The last bytes may be handled after the clients have gone, so the server gets up to 30
  // seconds; 3 clients with 40 connections each make 120 events.
  for (int i = 0; i < 3000 && events.Data.load() < kClients * kEach; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(events.Data.load(), kClients * kEach);
  s.Do_Stop();
}

}  // namespace
}  // namespace tls_server_test
}  // namespace ovik
