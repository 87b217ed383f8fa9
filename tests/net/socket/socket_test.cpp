#include "net/socket/socket.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "../../support/connection_gate.h"
#include "../../support/loopback.h"
#include "../../support/trace_capture.h"
#include "net/socket/tcp_server.h"
#include "rtl/string_list.h"
#include "rtl/text.h"
#include "rtl/trace.h"

namespace ovik {
namespace {

// A listening socket on 127.0.0.1 and an OS-chosen port.
std::unique_ptr<TElSocket> Listener() {
  auto s = std::make_unique<TElSocket>();
  s->GetListenBinding().LocalIntfAddress = "127.0.0.1";
  EXPECT_EQ(s->Bind(), 0);
  EXPECT_EQ(s->Listen(), 0);
  return s;
}

std::unique_ptr<TElSocket> Connected(int32_t port) {
  auto c = std::make_unique<TElSocket>();
  c->SetAddress("127.0.0.1");
  c->SetPort(port);
  // The time-outs only bound a hang: a loaded machine may be slow.
  EXPECT_EQ(c->Connect(60000), 0);
  return c;
}

std::unique_ptr<TElSocket> AcceptOne(TElSocket& l) {
  std::unique_ptr<TElSocket> s;
  for (int i = 0; i < 1200 && !s; ++i) l.Accept(50, s);
  return s;
}

TEST(Socket, StateErrorsAndPushBack) {
  auto l = Listener();
  auto c = Connected(l->GetLocalPort());
  auto s = AcceptOne(*l);
  ASSERT_TRUE(s);
  try {
    c->SetAddress("x");
    FAIL();
  } catch (const EElSocketError& e) {
    EXPECT_EQ(e.GetCode(), 96258);
    EXPECT_STREQ(e.what(), "Wrong socket state 4 in SetAddress");
  }
  TElSocket closed;
  closed.SetSocketType(sktDatagram);
  int32_t n;
  try {
    closed.Close(true);
    TElSocket fresh;
    fresh.SendTo("a", 1, n, "127.0.0.1", 9);
    FAIL();
  } catch (const EElSocketError& e) {
    EXPECT_STREQ(e.what(), "Wrong socket state 0 in SendTo");
  }
  // Pushed-back bytes come first, then what the peer sent.
  ASSERT_EQ(c->Send("world", 5, n), 0);
  s->PushBackData(reinterpret_cast<const uint8_t*>("hello "), 6);
  EXPECT_TRUE(s->CanReceive(0));
  std::string got;
  char buf[64];
  for (int i = 0; i < 50 && got.size() < 11; ++i) {
    if (!s->CanReceive(100)) continue;
    ASSERT_EQ(s->Receive(buf, sizeof buf, n), 0);
    got.append(buf, size_t(n));
  }
  EXPECT_EQ(got, "hello world");
}

// Bytes pushed back go ahead of what the read-ahead still holds, whatever their
// size (below, at and above the read-ahead's own), and the order holds across
// reads of any size.
TEST(Socket, PushBackAheadOfHeldReadAhead) {
  auto l = Listener();
  auto c = Connected(l->GetLocalPort());
  auto s = AcceptOne(*l);
  ASSERT_TRUE(s);
  auto pattern = [](size_t n, uint8_t seed) {
    std::string t(n, '\0');
    for (size_t i = 0; i < n; ++i) t[i] = char(uint8_t(seed + i * 7 + (i >> 9)));
    return t;
  };
  int32_t n;
  uint8_t seed = 0;
  for (size_t pushed : {size_t(0), size_t(1), size_t(5000), size_t(83968), size_t(100000)}) {
    SCOPED_TRACE(pushed);
    const std::string sent = pattern(300, ++seed), front = pattern(pushed, ++seed);
    ASSERT_EQ(c->Send(sent.data(), int32_t(sent.size()), n), 0);
    ASSERT_EQ(n, int32_t(sent.size()));
    // The first read takes 10 bytes and leaves the rest in the read-ahead.
    std::string got;
    char buf[70000];
    for (int i = 0; i < 50 && got.empty(); ++i) {
      if (!s->CanReceive(100)) continue;
      ASSERT_EQ(s->Receive(buf, 10, n), 0);
      got.append(buf, size_t(n));
    }
    ASSERT_EQ(got, sent.substr(0, 10));
    s->PushBackData(reinterpret_cast<const uint8_t*>(front.data()), front.size());
    const std::string want = sent.substr(0, 10) + front + sent.substr(10);
    for (int i = 0; i < 100 && got.size() < want.size(); ++i) {
      if (!s->CanReceive(100)) continue;
      ASSERT_EQ(s->Receive(buf, i % 2 ? int32_t(sizeof buf) : 333, n), 0);
      got.append(buf, size_t(n));
    }
    EXPECT_TRUE(got == want);
  }
}

TEST(Socket, PortRangeSkipsPortInUse) {
  // The port above the held one can be taken by another test running at the
  // same time; such a round is tried again with another port.
  std::unique_ptr<TElSocket> first, s;
  int32_t held = 0;
  int32_t bound = -1;
  for (int round = 0; round < 20; ++round) {
    first = Listener();
    held = first->GetLocalPort();
    if (held >= 65535) continue;
    s = std::make_unique<TElSocket>();
    s->GetListenBinding().LocalIntfAddress = "127.0.0.1";
    s->GetListenBinding().PortRangeFrom = held;
    s->GetListenBinding().PortRangeTo = held + 1;
    bound = s->Bind();
    if (bound != WSAEADDRINUSE) break;
  }
  ASSERT_EQ(bound, 0);
  EXPECT_EQ(s->GetLocalPort(), held + 1);
  // Without an upper end only the first port is tried.
  TElSocket t;
  t.GetListenBinding().LocalIntfAddress = "127.0.0.1";
  t.GetListenBinding().PortRangeFrom = held;
  EXPECT_EQ(t.Bind(), WSAEADDRINUSE);
}


// An accepted connection reports the local address and port the kernel gives
// it: the listener's own when it is bound to one address, the address the
// client reached when it listens on a wildcard; and its peer's address.
TEST(Socket, AcceptedConnectionKnowsItsLocalAddress) {
  struct Row {
    const char* Bind;
    const char* Reach;
    bool IPv6;
    bool DualStack = false;
  } rows[] = {
      {"127.0.0.1", "127.0.0.1", false},
      {"0.0.0.0", "127.0.0.2", false},
      {"::1", "::1", true},
      {"::", "::1", true},
      // IPv4 through an IPv6 socket, bound to the mapped address or to the
      // wildcard.
      {"::ffff:127.0.0.1", "::ffff:127.0.0.1", true, true},
      {"::", "::ffff:127.0.0.2", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.Bind) + " reached at " + row.Reach);
    if (row.IPv6 && !IPv6Available()) continue;  // no IPv6 on this host: the row says nothing
    TElSocket l;
    l.SetUseIPv6(row.IPv6);
    l.GetListenBinding().LocalIntfAddress = row.Bind;
    l.GetListenBinding().DualStack = row.DualStack;
    ASSERT_EQ(l.Bind(), 0);
    ASSERT_EQ(l.Listen(), 0);
    TElSocket c;
    c.SetUseIPv6(row.IPv6);
    c.SetAddress(row.Reach);
    c.SetPort(l.GetLocalPort());
    ASSERT_EQ(c.Connect(60000), 0);
    auto s = AcceptOne(l);
    ASSERT_TRUE(s);
    TSockAddr a{};
    socklen_t len = sizeof a;
    ASSERT_EQ(::getsockname(s->GetHandle(), reinterpret_cast<sockaddr*>(&a), &len), 0);
    std::string kernel;
    ASSERT_TRUE(AddressToString(a, kernel));
    EXPECT_EQ(s->GetLocalAddress(), kernel);
    EXPECT_EQ(s->GetLocalAddress(), row.Reach);
    EXPECT_EQ(s->GetLocalPort(), l.GetLocalPort());
    // The peer as the kernel has it, numeric; no host name.
    len = sizeof a;
    ASSERT_EQ(::getpeername(s->GetHandle(), reinterpret_cast<sockaddr*>(&a), &len), 0);
    ASSERT_TRUE(AddressToString(a, kernel));
    EXPECT_EQ(s->GetRemoteIP(), kernel);
    EXPECT_EQ(s->GetRemoteHost(), "");
    EXPECT_EQ(s->GetRemoteIP(), kernel);
  }
}
TEST(Socket, DestructorDrainIsCapped) {
  auto l = Listener();
  auto c = Connected(l->GetLocalPort());
  auto s = AcceptOne(*l);
  ASSERT_TRUE(s);
  std::atomic<bool> stop{false}, peerDone{false};
  // The peer keeps trickling bytes, so draining never sees the end.
  std::thread trickle([&] {
    int32_t n;
    for (int i = 0; i < 3 * kMaxDrainTime / 50 && !stop; ++i) {
      if (s->Send("x", 1, n) != 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Ends the stream after three times the cap at the earliest, so an
    // uncapped drain shows as a close that waited for the peer, not a hang.
    peerDone = true;
    s->Close(true);
  });
  // A half close keeps reading; no limit asked for still ends at the cap,
  // while the peer is still sending (no bound on the wall clock: a busy
  // machine may stretch the cap, not triple it).
  c->Close(false, 0, true);
  EXPECT_FALSE(peerDone);
  stop = true;
  trickle.join();
}

TEST(Socket, TraceRedactsCredentials) {
  std::string file = testing::TempDir() + "/ovik_socket_trace.log";
  std::remove(file.c_str());
  TElTrace& tr = GlobalTrace();
  EXPECT_FALSE(tr.IsEnabled());  // off unless switched on
  tr.SetFileName(file);
  tr.SetDestinations(1u << ldFile);
  tr.SetFlushMode(lfmImmediate);
  tr.SetLevel(llTrace);
  {
    auto l = Listener();
    auto c = Connected(l->GetLocalPort());
    auto s = AcceptOne(*l);
    ASSERT_TRUE(s);
    std::string req = "GET / HTTP/1.1\r\nAuthorization: Basic c2VjcmV0OnNlY3JldA==\r\nCookie: sid=topsecret\r\n"
                      "\r\nuser=a&password=hunter2";
    int32_t n;
    ASSERT_EQ(c->Send(req.data(), int32_t(req.size()), n), 0);
    char buf[512];
    ASSERT_TRUE(s->CanReceive(2000));
    ASSERT_EQ(s->Receive(buf, sizeof buf, n), 0);
    EXPECT_GT(n, 0);
  }
  tr.Flush();
  tr.SetLevel(llNone);
  std::ifstream f(file);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string log = ss.str();
  // Dumps are hex.
  EXPECT_NE(log.find(BinaryToHex(BytesOf("GET / HTTP/1.1"))), std::string::npos);
  for (const char* secret : {"c2VjcmV0", "topsecret", "hunter2"})
    EXPECT_EQ(log.find(BinaryToHex(BytesOf(secret))), std::string::npos) << secret;
  ByteArray big(10000, 'a');
  EXPECT_LE(RedactTraceData(big).size(), kMaxTraceDump);
}

// A loopback port whose accept queue is full: a further connect stays pending.
class FullBacklog {
public:
  FullBacklog() {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(FListen, 0) != 0 ||
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    // The one connection a backlog of 0 holds, never accepted.
    FFiller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(FFiller, reinterpret_cast<sockaddr*>(&a), len) == 0) FPort = ntohs(a.sin_port);
  }
  ~FullBacklog() {
    for (int fd : {FFiller, FListen})
      if (fd >= 0) ::close(fd);
  }
  int32_t Port() const { return FPort; }

private:
  int FListen = -1, FFiller = -1;
  int32_t FPort = 0;
};

TEST(Socket, ConnectWithMonitor) {
  auto l = Listener();
  // Straight to a listening port: connected, with no callback needed.
  {
    TElSocket c;
    c.SetAddress("127.0.0.1");
    c.SetPort(l->GetLocalPort());
    EXPECT_EQ(c.ConnectWithMonitor(5000, nullptr, false, false, nullptr), 0);
    EXPECT_EQ(c.GetStatus(), sckConnected);
    EXPECT_NE(c.GetLocalPort(), 0);
    auto s = AcceptOne(*l);
    ASSERT_TRUE(s);
    int32_t n = 0;
    ASSERT_EQ(c.Send("m", 1, n), 0);
    char b = 0;
    ASSERT_TRUE(s->CanReceive(2000));
    ASSERT_EQ(s->Receive(&b, 1, n), 0);
    EXPECT_EQ(b, 'm');
  }
  // While a connect hangs, the monitored connection is reported; cancelling
  // gives the connect up.
  FullBacklog pending;
  ASSERT_NE(pending.Port(), 0);
  auto watched = Connected(l->GetLocalPort());
  auto peer = AcceptOne(*l);
  ASSERT_TRUE(peer);
  int32_t n = 0;
  ASSERT_EQ(peer->Send("r", 1, n), 0);
  ASSERT_TRUE(watched->CanReceive(2000));
  struct Case {
    bool watchWrite, watchRead;
    int32_t state;
  };
  for (const Case& c : {Case{false, true, 0}, Case{true, false, 2}, Case{true, true, 2}}) {
    TElSocket s;
    s.SetAddress("127.0.0.1");
    s.SetPort(pending.Port());
    std::vector<int32_t> states;
    int32_t r = s.ConnectWithMonitor(10000, watched.get(), c.watchWrite, c.watchRead,
                                     [&](TElSocket* self, TElSocket* monitored, int32_t state, bool& cancel) {
                                       EXPECT_EQ(self, &s);
                                       EXPECT_EQ(monitored, watched.get());
                                       states.push_back(state);
                                       cancel = true;
                                     });
    EXPECT_EQ(r, -1) << c.watchWrite << c.watchRead;
    EXPECT_EQ(states, std::vector<int32_t>{c.state}) << c.watchWrite << c.watchRead;
    EXPECT_EQ(s.GetStatus(), sckClosed);
    EXPECT_EQ(s.GetHandle(), -1);
  }
  // Nothing happens on a quiet monitored socket: the time-out ends the wait.
  {
    auto quietPeer = Connected(l->GetLocalPort());
    auto quietSide = AcceptOne(*l);
    ASSERT_TRUE(quietSide);
    TElSocket s;
    s.SetAddress("127.0.0.1");
    s.SetPort(pending.Port());
    int calls = 0;
    EXPECT_EQ(s.ConnectWithMonitor(300, quietSide.get(), false, true,
                                   [&](TElSocket*, TElSocket*, int32_t, bool&) { ++calls; }),
              WSAETIMEDOUT);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(s.GetStatus(), sckOpen);
  }
  // A refused connect reports the error.
  {
    int32_t closedPort = l->GetLocalPort();
    l.reset();
    TElSocket s;
    s.SetAddress("127.0.0.1");
    s.SetPort(closedPort);
    EXPECT_EQ(s.ConnectWithMonitor(5000, watched.get(), false, false, nullptr), WSAECONNREFUSED);
    EXPECT_NE(s.GetStatus(), sckConnected);
  }
}

// Connections echo what arrives, straight through the socket or, with
// Events, through the server's OnReceive and OnSend.
template <bool Events>
class RelayThread : public TElTCPServerClientThread {
public:
  using TElTCPServerClientThread::TElTCPServerClientThread;
  void HandleIncomingData() override {
    char buf[64];
    int32_t n = 0;
    if constexpr (Events) DoReceive(buf, sizeof buf, n);
    else ReceiveData(buf, sizeof buf, n);
    if (n <= 0) return;
    if constexpr (Events) DoSend(buf, n);
    else SendData(buf, n);
  }
};

template <bool Events>
class RelayServer : public TElTCPServer {
protected:
  TElTCPServerClientThread* CreateClientThread(TElSocket* s) override { return new RelayThread<Events>(this, s); }
};

using EchoServer = RelayServer<false>;
using PumpServer = RelayServer<true>;

TEST(TCPServer, SendAndReceiveEventsCarryTheConnectionsBytes) {
  PumpServer server;
  server.Port = 0;
  std::atomic<int> wrongSender{0}, onCaller{0}, receives{0};
  std::atomic<int32_t> maxSeen{0};
  auto caller = std::this_thread::get_id();
  auto check = [&](TElTCPServerClientThread* t) {
    if (!t || t->GetServer() != &server || t->GetConnectionId() != 1) ++wrongSender;
    if (std::this_thread::get_id() == caller) ++onCaller;
  };
  server.OnReceive = [&](TElTCPServerClientThread* t, void* buffer, int32_t maxSize, int32_t& written) {
    check(t);
    ++receives;
    maxSeen = maxSize;
    t->ReceiveData(buffer, maxSize, written);
  };
  server.OnSend = [&](TElTCPServerClientThread* t, const void* buffer, int32_t size) {
    check(t);
    std::string up(static_cast<const char*>(buffer), size_t(size));
    for (char& ch : up) ch = char(std::toupper(uint8_t(ch)));
    t->SendData(up.data(), int32_t(up.size()));
  };
  server.SetActive(true);
  for (int i = 0; i < 200 && server.GetBoundPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GT(server.GetBoundPort(), 0);
  auto c = Connected(server.GetBoundPort());
  std::string msg(150, 'q');
  msg += "end";
  int32_t n;
  ASSERT_EQ(c->Send(msg.data(), int32_t(msg.size()), n), 0);
  ASSERT_EQ(n, int32_t(msg.size()));
  std::string got;
  char buf[256];
  for (int i = 0; i < 100 && got.size() < msg.size(); ++i)
    if (c->CanReceive(50) && c->Receive(buf, sizeof buf, n) == 0) got.append(buf, size_t(n));
  EXPECT_EQ(got, std::string(150, 'Q') + "END");
  EXPECT_GE(receives.load(), 3);  // 153 bytes in pieces of at most 64
  EXPECT_EQ(maxSeen.load(), 64);
  EXPECT_EQ(wrongSender.load(), 0);
  EXPECT_EQ(onCaller.load(), 0);
  c.reset();
  server.SetActive(false);

  // Without handlers a connection receives and sends nothing.
  PumpServer silent;
  silent.Port = 0;
  silent.SetActive(true);
  for (int i = 0; i < 200 && silent.GetBoundPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GT(silent.GetBoundPort(), 0);
  auto d = Connected(silent.GetBoundPort());
  ASSERT_EQ(d->Send("x", 1, n), 0);
  EXPECT_FALSE(d->CanReceive(200));
  d.reset();
  silent.SetActive(false);
}

TEST(TCPServer, LoopbackByDefaultAndPeerCheck) {
  EchoServer server;
  EXPECT_EQ(server.Host, "127.0.0.1");
  server.Port = 0;
  server.GetSocketSettings().SetExpectHAProxyHeader(true);
  std::atomic<int> loopbackPeers{0};
  server.OnConnect = [&](TElTCPServer*, uint64_t, TElSocket* s) {
    if (IsLoopbackPeer(*s)) ++loopbackPeers;
  };
  server.SetActive(true);
  for (int i = 0; i < 200 && server.GetBoundPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GT(server.GetBoundPort(), 0);
  EXPECT_EQ(server.GetBoundAddress(), "127.0.0.1");
  auto c = Connected(server.GetBoundPort());
  // A forged header claiming an outside source changes nothing.
  std::string msg = "PROXY TCP4 203.0.113.9 127.0.0.1 1111 80\r\nping";
  int32_t n;
  ASSERT_EQ(c->Send(msg.data(), int32_t(msg.size()), n), 0);
  std::string got;
  char buf[64];
  for (int i = 0; i < 100 && got.size() < msg.size(); ++i)
    if (c->CanReceive(50) && c->Receive(buf, sizeof buf, n) == 0) got.append(buf, size_t(n));
  EXPECT_EQ(got, msg);  // the echo thread saw everything; the header was not taken away
  EXPECT_EQ(loopbackPeers.load(), 1);
  c.reset();
  server.SetActive(false);
  EXPECT_EQ(server.GetClientCount(), 0);
}

TEST(TCPServer, BindFailureReportsAndDeactivates) {
  auto held = Listener();
  EchoServer server;
  server.Port = held->GetLocalPort();
  std::atomic<int32_t> code{0};
  std::string message;
  server.OnException = [&](void*, const std::exception& e) {
    if (auto* se = dynamic_cast<const EElTCPServerError*>(&e)) {
      message = se->what();
      code = se->GetCode();
    }
  };
  server.SetActive(true);
  for (int i = 0; i < 200 && server.GetActive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(server.GetActive());
  EXPECT_EQ(code.load(), 96274);
  EXPECT_NE(message.find("(error 10048)"), std::string::npos);
}

std::string Exchange(TElSocket& c, const std::string& msg);

TEST(TCPServer, ConnectionCap) {
  EchoServer server;
  server.Port = 0;
  server.MaxConnections = 2;
  server.SetActive(true);
  for (int i = 0; i < 200 && server.GetBoundPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::vector<std::unique_ptr<TElSocket>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(Connected(server.GetBoundPort()));
    // Clients that have spoken are not ended to make room.
    if (i < 2) {
      ASSERT_EQ(Exchange(*clients.back(), "x"), "x");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The third was closed by the server: reading gives the end of the stream.
  // The server takes connections in order, so by then it holds the first two
  // (however slowly its thread ran).
  char b[4];
  int32_t n = -1;
  ASSERT_TRUE(clients[2]->CanReceive(10000));
  clients[2]->Receive(b, sizeof b, n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(server.GetClientCount(), 2);
  clients.clear();
  server.SetActive(false);
}

// Reads until the peer closes: true when it did (and sent nothing more).
bool SeesEnd(TElSocket& c) {
  char b[4];
  int32_t n = -1;
  return c.CanReceive(10000) && c.Receive(b, sizeof b, n) == 0 && n == 0;
}

bool EchoOnce(int32_t port, const std::string& msg) {
  auto c = Connected(port);
  int32_t n = 0;
  if (c->Send(msg.data(), int32_t(msg.size()), n) != 0) return false;
  std::string got;
  char buf[64];
  for (int i = 0; i < 100 && got.size() < msg.size(); ++i)
    if (c->CanReceive(100) && c->Receive(buf, sizeof buf, n) == 0 && n > 0) got.append(buf, size_t(n));
  return got == msg;
}

// Connection threads are reused and wait on their sockets; every one of
// many short connections is served, and stopping wakes idle ones.
TEST(TCPServer, ManyShortConnectionsThenStopWithIdleOnes) {
  EchoServer server;
  server.Port = 0;
  for (int round = 0; round < 2; ++round) {  // the server starts again after a stop
    server.SetActive(true);
    for (int i = 0; i < 400 && server.GetBoundPort() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int32_t port = server.GetBoundPort();
    ASSERT_GT(port, 0);
    std::atomic<int> echoed{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 6; ++t)
      clients.emplace_back([&, t] {
        for (int i = 0; i < 40; ++i)
          if (EchoOnce(port, "c" + std::to_string(t) + "-" + std::to_string(i))) ++echoed;
      });
    for (auto& c : clients) c.join();
    EXPECT_EQ(echoed.load(), 240);

    std::vector<std::unique_ptr<TElSocket>> idle;
    for (int i = 0; i < 4; ++i) idle.push_back(Connected(port));
    // The short connections' ends may still be on their way: wait until the
    // four idle clients, and only they, are listed.
    TStringList listed;
    int32_t dropped = -1;
    for (int i = 0; i < 1000; ++i) {
      listed.Clear();
      server.ListClients(listed);
      int found = 0;
      dropped = -1;
      for (int32_t j = 0; j < listed.GetCount(); ++j) {
        const StringArray f = SplitString(listed.Get(j), '|');
        for (size_t k = 0; k < idle.size(); ++k)
          if (f.size() == 3 && StrToInt(f[2]) == idle[k]->GetLocalPort()) {
            ++found;
            if (k == 1) dropped = StrToInt(f[0]);  // the second client's connection
          }
      }
      if (found == 4 && listed.GetCount() == 4) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(listed.GetCount(), 4);
    ASSERT_EQ(server.GetClientCount(), 4);
    // Drop the connection of the second client: it alone sees the end.
    ASSERT_GT(dropped, 0);
    EXPECT_TRUE(server.DropClient(dropped, true));
    EXPECT_TRUE(SeesEnd(*idle[1]));
    for (int i = 0; i < 1000 && server.GetClientCount() != 3; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server.GetClientCount(), 3);
    int ended = 0;
    server.SetActive(false);
    EXPECT_EQ(server.GetClientCount(), 0);
    for (size_t i = 0; i < idle.size(); ++i)
      if (i != 1) ended += SeesEnd(*idle[i]) ? 1 : 0;
    EXPECT_EQ(ended, 3);
  }
}

// Connections echo each read; the server's Pass hook sees (and may hold up)
// every pass first. Threads count themselves, so that a leak shows; the
// count is read without its lock once the server has stopped, so that a
// thread still being destroyed then is a data race (ThreadSanitizer).
class HookServer;
class HookThread : public TElTCPServerClientThread {
public:
  HookThread(HookServer* server, TElSocket* socket);
  ~HookThread() override;
  void HandleIncomingData() override;
  bool BetweenRequests() override;
  bool CanReceive() override;
  bool CanPark() override;

private:
  HookServer* FOwner;
  std::string FLast;  // the last message read
};

class HookServer : public TElTCPServer {
public:
  std::function<void(HookThread*, const std::string&)> Pass;
  // Whether a connection whose last message was this is between requests;
  // unset: the server's own rule.
  std::function<bool(const std::string&)> Rests;
  // Set: every connection waits for input on its own thread, past the gate.
  test::TConnectionGate* Gate = nullptr;
  std::mutex AliveMutex;
  int Alive = 0;

protected:
  TElTCPServerClientThread* CreateClientThread(TElSocket* s) override { return new HookThread(this, s); }
};

HookThread::HookThread(HookServer* server, TElSocket* socket)
    : TElTCPServerClientThread(server, socket), FOwner(server) {
  std::lock_guard<std::mutex> g(server->AliveMutex);
  ++server->Alive;
}
HookThread::~HookThread() {
  std::lock_guard<std::mutex> g(FOwner->AliveMutex);
  --FOwner->Alive;
}

void HookThread::HandleIncomingData() {
  char buf[64];
  int32_t n = 0;
  ReceiveData(buf, sizeof buf, n);
  if (n <= 0) return;
  const std::string got(buf, size_t(n));
  FLast = got;
  if (FOwner->Pass) FOwner->Pass(this, got);
  SendData(got.data(), n);
}

bool HookThread::BetweenRequests() {
  return FOwner->Rests ? FOwner->Rests(FLast) : TElTCPServerClientThread::BetweenRequests();
}

bool HookThread::CanReceive() {
  if (FOwner->Gate) FOwner->Gate->Hold(this);
  return TElTCPServerClientThread::CanReceive();
}

bool HookThread::CanPark() { return !FOwner->Gate && TElTCPServerClientThread::CanPark(); }

// Called once the server has stopped: every thread object is gone by then.
bool AllFreed(const HookServer& server) { return server.Alive == 0; }

// Sends Msg and reads as many bytes back (bounded wait).
// Reads until Size bytes have come (bounded wait).
std::string ReadBack(TElSocket& c, size_t size) {
  int32_t n = 0;
  std::string got;
  char buf[256];
  for (int i = 0; i < 200 && got.size() < size; ++i)
    if (c.CanReceive(50) && c.Receive(buf, sizeof buf, n) == 0 && n > 0) got.append(buf, size_t(n));
  return got;
}

std::string Exchange(TElSocket& c, const std::string& msg) {
  int32_t n = 0;
  if (c.Send(msg.data(), int32_t(msg.size()), n) != 0) return "(send failed)";
  return ReadBack(c, msg.size());
}

// Keep-alive connections between requests hold no thread: while all of
// them stay open their passes run on a few shared threads, not one each,
// and every answer comes back whole and in order (requests longer than one
// read take several passes).
TEST(TCPServer, IdleConnectionsShareThreads) {
  HookServer server;
  server.Port = 0;
  std::mutex m;
  std::set<std::thread::id> threads;
  std::set<uint64_t> connections;
  server.Pass = [&](HookThread* t, const std::string&) {
    std::lock_guard<std::mutex> g(m);
    threads.insert(std::this_thread::get_id());
    connections.insert(t->GetConnectionId());
  };
  server.SetActive(true);
  for (int i = 0; i < 400 && server.GetBoundPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int32_t port = server.GetBoundPort();
  ASSERT_GT(port, 0);
  constexpr int kConnections = 16;
  std::vector<std::unique_ptr<TElSocket>> clients;
  for (int i = 0; i < kConnections; ++i) clients.push_back(Connected(port));
  std::atomic<int> right{0};
  std::vector<std::thread> runners;
  for (int c = 0; c < kConnections; ++c)
    runners.emplace_back([&, c] {
      for (int i = 0; i < 20; ++i) {
        const std::string msg = "c" + std::to_string(c) + "-" + std::to_string(i) + std::string(size_t(i * 7), '.');
        if (Exchange(*clients[size_t(c)], msg) == msg) ++right;
      }
    });
  for (auto& r : runners) r.join();
  EXPECT_EQ(right.load(), kConnections * 20);
  {
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(connections.size(), size_t(kConnections));
    threads.clear();
  }
  // Busy at once, a loaded machine may hold a pass up past its bound and
  // hand the set to another thread at any time, so how many threads served
  // the round above tells nothing. Taken in turn, every connection is idle
  // but one: a thread for each would show here.
  int inTurn = 0;
  for (int i = 0; i < 5; ++i)
    for (int c = 0; c < kConnections; ++c) {
      const std::string msg = "t" + std::to_string(c) + "-" + std::to_string(i);
      if (Exchange(*clients[size_t(c)], msg) == msg) ++inTurn;
    }
  EXPECT_EQ(inTurn, kConnections * 5);
  {
    std::lock_guard<std::mutex> g(m);
    EXPECT_LT(threads.size(), size_t(kConnections));
  }
  clients.clear();
  server.SetActive(false);
  EXPECT_TRUE(AllFreed(server));
}

#if !defined(OVIK_SANITIZED)
// The allocator's heaps (glibc's arenas) the process holds.
int AllocatorHeaps() {
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  if (!f) return -1;
  malloc_info(0, f);
  std::fclose(f);
  int n = 0;
  for (const char* p = text; (p = std::strstr(p, "<heap nr=")) != nullptr; ++p) ++n;
  std::free(text);
  return n;
}
#endif

// Connections served at once on threads of their own share the allocator's
// heaps the server allows, rather than each thread taking one of its own.
TEST(TCPServer, BusyThreadsShareTheAllowedHeaps) {
#if defined(OVIK_SANITIZED)
  GTEST_SKIP() << "the sanitizers' allocators have no glibc heaps";
#else
  auto heaps = AllocatorHeaps;
  const int before = heaps();
  ASSERT_GT(before, 0);
  // Past eight heaps the library has fixed its bound already.
  if (before > 8) GTEST_SKIP() << "the process holds " << before << " heaps already";
  HookServer server;
  server.Port = 0;
  server.MallocArenas = 2;
  constexpr int kConnections = 16;
  std::mutex m;
  std::condition_variable cv;
  int inPass = 0;
  server.Pass = [&](HookThread*, const std::string&) {
    // Every pass waits in its thread until all are in one, each thread
    // holding memory of its own meanwhile.
    std::vector<char> held(64 << 10, 'x');
    std::unique_lock<std::mutex> l(m);
    ++inPass;
    cv.notify_all();
    cv.wait_for(l, std::chrono::seconds(20), [&] { return inPass >= kConnections; });
  };
  server.SetActive(true);
  for (int i = 0; i < 400 && server.GetBoundPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int32_t port = server.GetBoundPort();
  ASSERT_GT(port, 0);
  std::vector<std::unique_ptr<TElSocket>> clients;
  for (int i = 0; i < kConnections; ++i) clients.push_back(Connected(port));
  for (auto& c : clients) {
    int32_t n = 0;
    ASSERT_EQ(c->Send("hi", 2, n), 0);
  }
  for (auto& c : clients) EXPECT_EQ(ReadBack(*c, 2), "hi");
  {
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(inPass, kConnections);
  }
  EXPECT_LE(heaps(), std::max(before, 2));
  clients.clear();
  server.SetActive(false);
  EXPECT_TRUE(AllFreed(server));
#endif
}

// A server left at its defaults leaves the allocator's bound to the
// program: the process's other threads, allocating at once, still take
// heaps of their own after it has gone active.
TEST(TCPServer, DefaultServerLeavesTheProcessItsHeaps) {
#if defined(OVIK_SANITIZED)
  GTEST_SKIP() << "the sanitizers' allocators have no glibc heaps";
#else
  const int before = AllocatorHeaps();
  ASSERT_GT(before, 0);
  // Threads of a process holding more heaps would take the free ones.
  if (before > 2) GTEST_SKIP() << "the process holds " << before << " heaps already";
  HookServer server;
  server.Port = 0;
  server.SetActive(true);
  for (int i = 0; i < 400 && server.GetBoundPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GT(server.GetBoundPort(), 0);
  constexpr int kThreads = 8;
  std::mutex m;
  std::condition_variable cv;
  int holding = 0;
  int during = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      std::vector<char> held(64 << 10, 'x');
      std::unique_lock<std::mutex> l(m);
      if (++holding == kThreads) {
        during = AllocatorHeaps();
        cv.notify_all();
      }
      cv.wait_for(l, std::chrono::seconds(20), [&] { return holding >= kThreads; });
    });
  for (auto& t : threads) t.join();
  EXPECT_GT(during, 2);
  server.SetActive(false);
  EXPECT_TRUE(AllFreed(server));
#endif
}

// A pass held up (here until another connection has been answered) does
// not stall the other connections, which wait in the same set.
TEST(TCPServer, HeldUpPassLeavesOthersServed) {
  HookServer server;
  server.Port = 0;
  std::mutex m;
  std::condition_variable cv;
  bool holding = false, otherAnswered = false;
  server.Pass = [&](HookThread*, const std::string& msg) {
    std::unique_lock<std::mutex> l(m);
    if (msg == "hold") {
      holding = true;
      cv.notify_all();
      cv.wait_for(l, std::chrono::seconds(20), [&] { return otherAnswered; });
    }
  };
  server.SetActive(true);
  for (int i = 0; i < 400 && server.GetBoundPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int32_t port = server.GetBoundPort();
  ASSERT_GT(port, 0);
  auto a = Connected(port), b = Connected(port), c = Connected(port);
  // All three parked after a first request each.
  for (auto* s : {a.get(), b.get(), c.get()}) ASSERT_EQ(Exchange(*s, "hi"), "hi");
  int32_t n = 0;
  ASSERT_EQ(a->Send("hold", 4, n), 0);
  {
    std::unique_lock<std::mutex> l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(20), [&] { return holding; }));
  }
  // Two in turn: the second is served by whoever leads after the first.
  EXPECT_EQ(Exchange(*b, "one"), "one");
  EXPECT_EQ(Exchange(*c, "two"), "two");
  {
    std::lock_guard<std::mutex> l(m);
    otherAnswered = true;
  }
  cv.notify_all();
  std::string got;
  char buf[16];
  for (int i = 0; i < 200 && got.size() < 4; ++i)
    if (a->CanReceive(50) && a->Receive(buf, sizeof buf, n) == 0 && n > 0) got.append(buf, size_t(n));
  EXPECT_EQ(got, "hold");
  EXPECT_EQ(Exchange(*a, "after"), "after");
  a.reset();
  b.reset();
  c.reset();
  server.SetActive(false);
}

// A pass that runs on alone long after the thread that took over the set
// has given up waiting (nothing else was parked): when it ends, its thread
// leads the set again, so later connections are read, and stopping the
// server ends them all.
TEST(TCPServer, LoneLongPassLeavesTheSetLed) {
  HookServer server;
  server.Port = 0;
  server.ParkLinger = 1;
  server.Pass = [&](HookThread*, const std::string& msg) {
    // Far past the time the set waits for a pass and then for company.
    if (msg == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  server.SetActive(true);
  for (int i = 0; i < 400 && server.GetBoundPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int32_t port = server.GetBoundPort();
  ASSERT_GT(port, 0);
  auto a = Connected(port);
  ASSERT_EQ(Exchange(*a, "hi"), "hi");  // parked, and the set has a leader
  EXPECT_EQ(Exchange(*a, "slow"), "slow");
  auto b = Connected(port);
  EXPECT_EQ(Exchange(*b, "next"), "next");
  EXPECT_EQ(Exchange(*a, "again"), "again");
  auto stopped = std::async(std::launch::async, [&] { server.SetActive(false); });
  if (stopped.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the server did not stop";
    std::_Exit(1);  // the server cannot be destroyed while it stops
  }
  EXPECT_TRUE(SeesEnd(*a));
  EXPECT_TRUE(SeesEnd(*b));
  EXPECT_TRUE(AllFreed(server));
}

// A full server makes room for a new client by ending the oldest connection
// that has sent nothing yet; one that has spoken keeps its place, and with
// none silent left a new client is refused.
TEST(TCPServer, FullServerEndsOldestSilentConnection) {
  test::TraceCapture trace(testing::TempDir() + "full_server_trace.log", llWarning);
  HookServer server;
  server.Port = 0;
  server.MaxConnections = 2;
  server.FirstByteTimeout = 0;
  server.SetActive(true);
  for (int i = 0; i < 400 && server.GetBoundPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int32_t port = server.GetBoundPort();
  ASSERT_GT(port, 0);
  auto listed = [&](int32_t n) {
    for (int i = 0; i < 1000 && server.GetClientCount() != n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return server.GetClientCount() == n;
  };
  auto first = Connected(port);
  ASSERT_TRUE(listed(1));
  auto second = Connected(port);
  ASSERT_TRUE(listed(2));
  auto third = Connected(port);
  EXPECT_EQ(Exchange(*third, "in"), "in");
  EXPECT_TRUE(SeesEnd(*first));
  ASSERT_TRUE(listed(2));
  auto fourth = Connected(port);
  EXPECT_EQ(Exchange(*fourth, "in too"), "in too");
  EXPECT_TRUE(SeesEnd(*second));
  ASSERT_TRUE(listed(2));
  // Both have spoken: the next client is the one turned away.
  auto fifth = Connected(port);
  EXPECT_TRUE(SeesEnd(*fifth));
  EXPECT_EQ(Exchange(*third, "still"), "still");
  EXPECT_EQ(Exchange(*fourth, "still"), "still");
  server.SetActive(false);
  EXPECT_TRUE(AllFreed(server));
  // The limit reached is said, once for the room made twice and once for
  // the client turned away.
  const std::string log = trace.Log();
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Connection limit of 2 reached: the connection resting longest ends"), 1u) << log;
  EXPECT_EQ(count("Connection limit of 2 reached: a new connection is refused"), 1u) << log;
}

// New clients keep arriving at a full server whose one place a client holds
// that sends requests in two halves: each newcomer may end that client's
// connection between its requests (and is then served), never once the
// first half of a request has reached the server's socket. First a newcomer
// arrives each time while the first half waits there unread; then the
// newcomers and the halves race.
TEST(TCPServer, FullServerNeverEndsARequestBegun) {
  {
    test::TConnectionGate gate;
    HookServer server;
    server.Port = 0;
    server.MaxConnections = 1;
    server.FirstByteTimeout = 0;
    server.Gate = &gate;
    server.Rests = [](const std::string& last) { return last.empty() || last.back() == '\n'; };
    const int32_t port = test::StartListening(server);
    ASSERT_GT(port, 0);
    auto held = Connected(port);
    ASSERT_EQ(Exchange(*held, "hello\n"), "hello\n");
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      gate.Close(1);
      ASSERT_TRUE(gate.Holding());
      int32_t n = 0;
      ASSERT_EQ(held->Send("first half ", 11, n), 0);
      ASSERT_TRUE(gate.HeldWithInput());
      auto newcomer = Connected(port);
      EXPECT_TRUE(SeesEnd(*newcomer));
      gate.Open();
      ASSERT_EQ(ReadBack(*held, 11), "first half ");
      ASSERT_EQ(Exchange(*held, "second half\n"), "second half\n");
    }
    // Between requests, with nothing sent, it makes room (once its pass has
    // ended after the answer: a newcomer before that is turned away).
    bool served = false;
    for (int i = 0; i < 100 && !served; ++i) {
      auto newcomer = Connected(port);
      served = Exchange(*newcomer, "new\n") == "new\n";
    }
    EXPECT_TRUE(served);
    EXPECT_TRUE(SeesEnd(*held));
    server.SetActive(false);
  }
  HookServer server;
  server.Port = 0;
  server.MaxConnections = 1;
  server.FirstByteTimeout = 0;
  // A request ends with its line.
  server.Rests = [](const std::string& last) { return last.empty() || last.back() == '\n'; };
  server.SetActive(true);
  for (int i = 0; i < 400 && server.GetBoundPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int32_t port = server.GetBoundPort();
  ASSERT_GT(port, 0);
  std::atomic<bool> done{false};
  std::atomic<int> served{0};
  std::thread newcomers([&] {
    while (!done) {
      auto c = Connected(port);
      if (Exchange(*c, "new\n") == "new\n") ++served;
    }
  });
  int completed = 0, cut = 0;
  auto held = Connected(port);
  // The loop ends once the newcomers have had their 50; the cap only stops a
  // server that never lets them in. On a loaded machine the held client can
  // win the race for the one place many thousand times in a row.
  for (int i = 0; i < 400000 && served < 50; ++i) {
    // Ended before the request began: a new connection for it.
    if (Exchange(*held, "first half ") != "first half ") {
      held = Connected(port);
      continue;
    }
    if (Exchange(*held, "second half\n") == "second half\n") ++completed;
    else ++cut;
  }
  done = true;
  newcomers.join();
  EXPECT_EQ(cut, 0);
  EXPECT_GT(completed, 0);
  EXPECT_GE(served.load(), 50);
  server.SetActive(false);
}

// A peer that sends nothing is ended after the first-byte limit, and one
// that trickles bytes into a handshake that never finishes after the
// handshake's time limit, though neither is ever idle for the idle limits.
TEST(TCPServer, FirstByteAndHandshakeTimeLimits) {
  for (const bool trickle : {false, true}) {
    HookServer server;
    server.Port = 0;
    server.HandshakeTimeout = 0;
    if (trickle) server.HandshakeTimeLimit = 300;
    else server.FirstByteTimeout = 300;
    server.SetActive(true);
    for (int i = 0; i < 400 && server.GetBoundPort() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(server.GetBoundPort(), 0);
    auto c = Connected(server.GetBoundPort());
    bool ended = false;
    char buf[64];
    int32_t n = 0;
    // The echo comes back until the server ends the connection (at once:
    // a reset or the end of the stream).
    for (int i = 0; i < 400 && !ended; ++i) {
      if (trickle && c->Send("x", 1, n) != 0) ended = true;
      else if (c->CanReceive(50) && (c->Receive(buf, sizeof buf, n) != 0 || n == 0)) ended = true;
      else if (trickle) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(ended) << trickle;
    server.SetActive(false);
    EXPECT_TRUE(AllFreed(server));
  }
}

// Stopping the server ends parked connections and one held up in a pass
// alike: each is reported once, no thread object is left, and every client
// sees the end.
TEST(TCPServer, StopEndsParkedAndBusyConnections) {
  HookServer server;
  server.Port = 0;
  std::mutex m;
  std::map<uint64_t, int> disconnects;
  std::atomic<bool> busy{false};
  server.OnDisconnect = [&](TElTCPServerClientThread* t) {
    std::lock_guard<std::mutex> g(m);
    ++disconnects[t->GetConnectionId()];
  };
  server.Pass = [&](HookThread* t, const std::string& msg) {
    if (msg != "busy") return;
    busy = true;
    // Held until the server stops it.
    while (!t->GetTerminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  for (int round = 0; round < 2; ++round) {
    busy = false;
    {
      std::lock_guard<std::mutex> g(m);
      disconnects.clear();
    }
    server.SetActive(true);
    for (int i = 0; i < 400 && server.GetBoundPort() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int32_t port = server.GetBoundPort();
    ASSERT_GT(port, 0);
    std::vector<std::unique_ptr<TElSocket>> clients;
    for (int i = 0; i < 8; ++i) {
      clients.push_back(Connected(port));
      ASSERT_EQ(Exchange(*clients.back(), "x"), "x");
    }
    int32_t n = 0;
    ASSERT_EQ(clients[0]->Send("busy", 4, n), 0);
    for (int i = 0; i < 2000 && !busy; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(busy.load());
    ASSERT_EQ(server.GetClientCount(), 8);
    auto stopped = std::async(std::launch::async, [&] { server.SetActive(false); });
    if (stopped.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the server did not stop";
      std::_Exit(1);  // the server cannot be destroyed while it stops
    }
    EXPECT_EQ(server.GetClientCount(), 0);
    EXPECT_TRUE(AllFreed(server));
    {
      std::lock_guard<std::mutex> g(m);
      EXPECT_EQ(disconnects.size(), 8u);
      for (const auto& [id, count] : disconnects) EXPECT_EQ(count, 1) << id;
    }
    int ended = 0;
    for (size_t i = 1; i < clients.size(); ++i) ended += SeesEnd(*clients[i]) ? 1 : 0;
    EXPECT_EQ(ended, 7);
  }
}

// However a connection is ending when the server stops (parked, in a pass
// on the set's thread or on its own, waiting on its own thread, a pass
// ending in a fatal error, dropped just before, silent since acceptance),
// its thread object has been destroyed when stopping returns: nothing of
// the server's runs on after it. Its socket is closed: the client sees the
// end.
TEST(TCPServer, StopReturnsOnceEveryThreadIsDestroyed) {
  struct Case {
    const char* name;
    bool ownThread;    // every connection waits on a thread of its own
    const char* send;  // after one exchange; null: nothing is ever sent
    bool drop;         // dropped while its pass runs, just before the stop
  };
  const Case cases[] = {
      {"parked", false, "", false},
      {"pass on the set's thread", false, "busy", false},
      {"pass on its own thread", true, "busy", false},
      {"waiting on its own thread", true, "", false},
      {"fatal error in a pass", true, "fatal", false},
      {"dropped in a pass", true, "busy", true},
      {"silent", false, nullptr, false},
  };
  for (const Case& k : cases) {
    HookServer server;
    server.Port = 0;
    test::TConnectionGate gate;  // never closed: it only keeps connections off the set
    if (k.ownThread) server.Gate = &gate;
    std::atomic<bool> busy{false};
    server.Pass = [&](HookThread* t, const std::string& msg) {
      if (msg != "busy" && msg != "fatal") return;
      busy = true;
      while (!t->GetTerminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (msg == "fatal") throw EFatalError("fatal");
    };
    server.SetActive(true);
    for (int i = 0; i < 400 && server.GetBoundPort() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(server.GetBoundPort(), 0) << k.name;
    auto c = Connected(server.GetBoundPort());
    for (int i = 0; i < 400 && server.GetClientCount() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(server.GetClientCount(), 1) << k.name;
    if (k.send) {
      ASSERT_EQ(Exchange(*c, "x"), "x") << k.name;
      const std::string msg = k.send;
      int32_t n = 0;
      if (!msg.empty()) {
        ASSERT_EQ(c->Send(msg.data(), int32_t(msg.size()), n), 0) << k.name;
      }
      for (int i = 0; i < 2000 && !msg.empty() && !busy; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_EQ(busy.load(), !msg.empty()) << k.name;
    }
    if (k.drop) {
      ASSERT_TRUE(server.DropClient(int32_t(server.GetClient(0)->GetConnectionId()), true)) << k.name;
    }
    auto stopped = std::async(std::launch::async, [&] { server.SetActive(false); });
    if (stopped.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the server did not stop: " << k.name;
      std::_Exit(1);  // the server cannot be destroyed while it stops
    }
    EXPECT_TRUE(AllFreed(server)) << k.name;
    EXPECT_TRUE(SeesEnd(*c)) << k.name;
  }
}

// A file written straight to a connection: never waiting on a full send
// buffer (the socket is a blocking one), the offset moving past what went,
// the file's end told apart from a full buffer, and a write after the
// connection's sending side has gone failing without SIGPIPE ending the
// process (nor leaving it pending, nor the signal mask changed).
TEST(Socket, TrySendFile) {
  char name[] = "/tmp/ovik_sendfile_XXXXXX";
  const int file = ::mkstemp(name);
  ASSERT_GE(file, 0);
  ::unlink(name);
  std::string data(size_t(32) << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char((i * 131) >> 7);
  ASSERT_EQ(::write(file, data.data(), data.size()), ssize_t(data.size()));
  auto l = Listener();
  auto c = Connected(l->GetLocalPort());
  auto s = AcceptOne(*l);
  ASSERT_TRUE(s);
  // Unread, the peer's buffers fill long before the file is out.
  auto filled = std::async(std::launch::async, [&] {
    int64_t offset = 0, sent = 0;
    bool ended = false;
    do {
      if (s->TrySendFile(file, offset, int64_t(data.size()) - offset, sent, ended) != 0 || ended) return int64_t(-1);
    } while (sent > 0);
    return offset;
  });
  if (filled.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "a write waited on the full send buffer";
    std::_Exit(1);
  }
  int64_t offset = filled.get();
  ASSERT_GT(offset, 0);
  ASSERT_LT(offset, int64_t(data.size()));
  // The rest, as the peer reads. (Its socket is a non-blocking one: it
  // waits for what has not arrived yet, or a read finds nothing and ends.)
  std::string got;
  std::thread reader([&] {
    char b[65536];
    int32_t n = 0;
    while (got.size() < data.size() && c->CanReceive(60000) && c->Receive(b, sizeof b, n) == 0 && n > 0)
      got.append(b, size_t(n));
  });
  for (int64_t sent = 0; offset < int64_t(data.size());) {
    bool ended = false;
    if (s->TrySendFile(file, offset, int64_t(data.size()) - offset, sent, ended) != 0 || ended ||
        (sent == 0 && !s->CanSend(60000))) {
      ADD_FAILURE() << "the rest did not go from " << offset;
      ::shutdown(c->GetHandle(), SHUT_RDWR);
      break;
    }
  }
  reader.join();
  EXPECT_TRUE(got == data);
  int64_t sent = -1;
  bool ended = false;
  EXPECT_EQ(s->TrySendFile(file, offset, 100, sent, ended), 0);
  EXPECT_TRUE(ended);
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(offset, int64_t(data.size()));
  sigset_t before, after, pending;
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
  ASSERT_EQ(::shutdown(s->GetHandle(), SHUT_WR), 0);
  offset = 0;
  EXPECT_NE(s->TrySendFile(file, offset, 100, sent, ended), 0);
  EXPECT_EQ(sent, 0);
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
  EXPECT_EQ(sigismember(&after, SIGPIPE), sigismember(&before, SIGPIPE));
  ASSERT_EQ(::sigpending(&pending), 0);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  ::close(file);
}

// A connect hook that throws ends the listener as before, but the
// connection it was told of is disposed of: stopping still returns, with
// its thread object gone and its socket closed.
TEST(TCPServer, StopReturnsAfterAConnectHookThrows) {
  HookServer server;
  server.Port = 0;
  std::atomic<int> hooked{0};
  server.OnConnect = [&](TElTCPServer*, uint64_t, TElSocket*) {
    ++hooked;
    throw std::runtime_error("refused");
  };
  server.SetActive(true);
  for (int i = 0; i < 400 && server.GetBoundPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GT(server.GetBoundPort(), 0);
  auto c = Connected(server.GetBoundPort());
  // Until the server has taken the connection from the listener's queue: a
  // listener closed with it still queued resets it, which is not the case
  // looked at here.
  for (int i = 0; i < 12000 && hooked == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(hooked.load(), 1);
  auto stopped = std::async(std::launch::async, [&] { server.SetActive(false); });
  if (stopped.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the server did not stop";
    std::_Exit(1);  // the server cannot be destroyed while it stops
  }
  EXPECT_EQ(server.GetClientCount(), 0);
  EXPECT_TRUE(AllFreed(server));
  EXPECT_TRUE(SeesEnd(*c));
}

// The session and handshake time-outs close a parked connection that
// stays idle (each of the two alone).
TEST(TCPServer, TimeOutClosesParkedConnection) {
  struct Case {
    int32_t session, handshake;
  };
  for (const Case& k : {Case{300, 0}, Case{0, 300}}) {
    HookServer server;
    server.Port = 0;
    server.SessionTimeout = k.session;
    server.HandshakeTimeout = k.handshake;
    std::atomic<int> disconnects{0};
    server.OnDisconnect = [&](TElTCPServerClientThread*) { ++disconnects; };
    server.SetActive(true);
    for (int i = 0; i < 400 && server.GetBoundPort() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(server.GetBoundPort(), 0);
    auto c = Connected(server.GetBoundPort());
    ASSERT_EQ(Exchange(*c, "ping"), "ping") << k.session;
    EXPECT_TRUE(SeesEnd(*c)) << k.session;
    for (int i = 0; i < 1000 && disconnects == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(disconnects.load(), 1) << k.session;
    server.SetActive(false);
  }
}


// The set wakes for the nearest deadline of the connections parked in it,
// whatever order they park in: a connection waiting out a long session
// time-out parks first, then silent ones whose first-byte limit ends
// sooner: two at once (equal deadlines), one a little later (later than
// theirs, sooner than the first one's). Each silent one is closed at its
// own limit, not at the first connection's.
TEST(TCPServer, ParkedTimeOutsFireInTheOrderOfTheirDeadlines) {
  HookServer server;
  server.Port = 0;
  server.SessionTimeout = 120000;
  server.FirstByteTimeout = 200;
  std::atomic<int> disconnects{0};
  server.OnDisconnect = [&](TElTCPServerClientThread*) { ++disconnects; };
  server.SetActive(true);
  for (int i = 0; i < 400 && server.GetBoundPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GT(server.GetBoundPort(), 0);
  auto resting = Connected(server.GetBoundPort());
  ASSERT_EQ(Exchange(*resting, "ping"), "ping");
  // Past its own first-byte limit: the set's next wake-up is the session
  // time-out's.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  std::vector<std::unique_ptr<TElSocket>> silent;
  silent.push_back(Connected(server.GetBoundPort()));
  silent.push_back(Connected(server.GetBoundPort()));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  silent.push_back(Connected(server.GetBoundPort()));
  for (size_t i = 0; i < silent.size(); ++i) EXPECT_TRUE(SeesEnd(*silent[i])) << i;
  for (int i = 0; i < 1000 && disconnects < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(disconnects.load(), 3);
  // The one with the session time-out is still served.
  EXPECT_EQ(Exchange(*resting, "pong"), "pong");
  server.SetActive(false);
}

// A parked connection whose peer resets it, or ends its side, is ended at
// once (not at a time-out: there is none), with its thread object freed.
TEST(TCPServer, PeerResetOrEndWhileParkedEndsTheConnection) {
  for (const bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset" : "end");
    HookServer server;
    server.Port = 0;
    server.SessionTimeout = 0;
    std::atomic<int> disconnects{0};
    server.OnDisconnect = [&](TElTCPServerClientThread*) { ++disconnects; };
    server.SetActive(true);
    for (int i = 0; i < 400 && server.GetBoundPort() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(server.GetBoundPort(), 0);
    auto c = Connected(server.GetBoundPort());
    ASSERT_EQ(Exchange(*c, "ping"), "ping");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // parked by now, mostly
    if (reset) {
      const linger abort{1, 0};
      ::setsockopt(c->GetHandle(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      c->Close(true);
    } else {
      ::shutdown(c->GetHandle(), SHUT_WR);
    }
    for (int i = 0; i < 12000 && disconnects == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(disconnects.load(), 1);
    server.SetActive(false);
    EXPECT_TRUE(AllFreed(server));
  }
}

// Wake events hand their descriptors on to later ones: a new event starts
// unsignalled however the one before it ended (signalled once or twice,
// reset, untouched), also while many threads make and end events at once.
TEST(TCPServer, WakeEventsStartUnsignalled) {
  auto signalled = [](const TElWakeEvent& e) {
    pollfd pf{e.GetHandle(), POLLIN, 0};
    return ::poll(&pf, 1, 0) == 1;
  };
  int reused = -1;
  {
    TElWakeEvent e;
    e.Signal();
    e.Signal();
    ASSERT_TRUE(signalled(e));
    reused = e.GetHandle();
  }
  {
    TElWakeEvent next;
    EXPECT_EQ(next.GetHandle(), reused);
    EXPECT_FALSE(signalled(next));
    next.Signal();
    next.Reset();
    EXPECT_FALSE(signalled(next));
  }
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 400; ++i) {
        TElWakeEvent e;
        if (e.GetHandle() < 0 || signalled(e)) ++bad;
        // Signalled from another thread that is gone before the event ends.
        if (i % 3 == 1) std::thread([&e] { e.Signal(); }).join();
        if (i % 3 == 2) e.Signal();
        if (i % 6 == 5) e.Reset();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(TCPServer, LoopbackCheckIgnoresParsedProxyHeader) {
  auto l = Listener();
  auto c = Connected(l->GetLocalPort());
  auto s = AcceptOne(*l);
  ASSERT_TRUE(s);
  std::string msg = "PROXY TCP4 203.0.113.9 127.0.0.1 1111 80\r\n";
  int32_t n;
  ASSERT_EQ(c->Send(msg.data(), int32_t(msg.size()), n), 0);
  s->SetExpectProxyHeader(true);
  s->ReadProxyHeader(2000);
  ASSERT_NE(s->GetProxyHeaderInfo(), nullptr);
  EXPECT_EQ(StringOf(s->GetProxyHeaderInfo()->GetSourceAddress()), "203.0.113.9");
  // The header is what the peer claims; the kernel's peer address decides.
  EXPECT_TRUE(IsLoopbackPeer(*s));
}

}  // namespace
}  // namespace ovik

namespace ovik {
namespace {
// The process's thread count, from /proc/self/status.
long ThreadCount() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
  return -1;
}
}  // namespace

// A server started and stopped many times in one process serves every time,
// also while a client connects just as it stops and another waits silent;
// the workers it leaves are reused, so the process's threads stay as many
// as after the first rounds.
TEST(TCPServer, StartedAndStoppedManyTimesKeepsItsThreads) {
  EchoServer server;
  server.Port = 0;
  long early = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    server.SetActive(true);
    for (int i = 0; i < 6000 && server.GetBoundPort() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int32_t port = server.GetBoundPort();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(EchoOnce(port, "round " + std::to_string(round)));
    auto silent = Connected(port);
    std::thread late([port] {
      // Refused once the server has stopped: either end is fine.
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      ::close(fd);
    });
    server.SetActive(false);
    late.join();
    if (round == 20) early = ThreadCount();
  }
  // A few workers more than then may be between their job and going idle.
  EXPECT_LE(ThreadCount(), early + 8);
}
}  // namespace ovik
