#include "net/socket/socket.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "net/socket/tcp_server.h"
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
  EXPECT_EQ(c->Connect(5000), 0);
  return c;
}

std::unique_ptr<TElSocket> AcceptOne(TElSocket& l) {
  std::unique_ptr<TElSocket> s;
  for (int i = 0; i < 100 && !s; ++i) l.Accept(50, s);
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

class EchoThread : public TElTCPServerClientThread {
public:
  using TElTCPServerClientThread::TElTCPServerClientThread;
  void HandleIncomingData() override {
    char buf[4096];
    int32_t n = 0;
    ReceiveData(buf, sizeof buf, n);
    if (n > 0) SendData(buf, n);
  }
};

class EchoServer : public TElTCPServer {
protected:
  TElTCPServerClientThread* CreateClientThread(TElSocket* s) override { return new EchoThread(this, s); }
};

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

TEST(TCPServer, ConnectionCap) {
  EchoServer server;
  server.Port = 0;
  server.MaxConnections = 2;
  server.SetActive(true);
  for (int i = 0; i < 200 && server.GetBoundPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::vector<std::unique_ptr<TElSocket>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(Connected(server.GetBoundPort()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(server.GetClientCount(), 2);
  // The third was closed by the server: reading gives the end of the stream.
  char b[4];
  int32_t n = -1;
  ASSERT_TRUE(clients[2]->CanReceive(2000));
  clients[2]->Receive(b, sizeof b, n);
  EXPECT_EQ(n, 0);
  clients.clear();
  server.SetActive(false);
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
