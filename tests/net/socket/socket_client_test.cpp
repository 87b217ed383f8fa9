#include <gtest/gtest.h>

#include "loopback_peers.h"
#include "net/socket/socket_client.h"

namespace ovik {
namespace {

using net_test::B;
using net_test::ScriptedPeer;

// Received bytes go to the buffer, as the layers above do.
class PumpClient : public TElBaseSocketClient {
public:
  int polls = 0;

protected:
  void DataAvailable() override {
    ++polls;
    uint8_t buf[4096];
    int32_t n = 0;
    SocketReceive(buf, sizeof buf, n);
    DoData(buf, n);
  }
};

TEST(SocketClient, DefaultsAndSettings) {
  TElBaseSocketClient c;
  EXPECT_EQ(c.GetSocketTimeout(), 60000);
  EXPECT_EQ(c.SocksPort, 1080);
  EXPECT_EQ(c.WebTunnelPort, 3128);
  EXPECT_EQ(c.SocksVersion, elSocks5);
  EXPECT_TRUE(c.GetUseInternalSocket());
  c.SetAddress("  example.org ");
  EXPECT_EQ(c.GetAddress(), "example.org");
  c.SetUseWebTunneling(true);
  c.SetUseSocks(true);
  EXPECT_TRUE(c.GetUseSocks());
  EXPECT_FALSE(c.GetUseWebTunneling());
  c.SetUseWebTunneling(true);
  EXPECT_FALSE(c.GetUseSocks());
  // No address: refused before any socket work.
  TElBaseSocketClient d;
  try {
    d.Open();
    ADD_FAILURE();
  } catch (const EElSocketClientError& e) {
    EXPECT_EQ(e.ErrorCode(), 96260);
    EXPECT_STREQ(e.what(), "Address property is not set");
  }
  EXPECT_EQ(d.GetInternalSocket()->GetStatus(), sckClosed);
}

TEST(SocketClient, ConnectedStateRules) {
  ScriptedPeer peer({{{.expect = 5, .reply = B("world"), .closeAfter = true}}});
  PumpClient c;
  c.SetAddress("127.0.0.1");
  c.SetPort(peer.Port());
  c.SetSocketTimeout(5000);
  c.Open();
  EXPECT_TRUE(c.GetConnected());
  EXPECT_EQ(c.GetLastDestPort(), peer.Port());
  for (auto change : {+[](PumpClient& x) { x.SetAddress("127.0.0.2"); }, +[](PumpClient& x) { x.SetPort(1); },
                      +[](PumpClient& x) { x.Open(); }}) {
    try {
      change(c);
      ADD_FAILURE();
    } catch (const EElSocketClientError& e) {
      EXPECT_EQ(e.ErrorCode(), 96258);
    }
  }
  c.SetAddress("127.0.0.1");  // the same value is fine
  c.SocketSend("hello", 5);
  EXPECT_TRUE(c.CanReceive(5000));
  EXPECT_EQ(ByteArray(c.GetBuffered().begin(), c.GetBuffered().end()), B("world"));
  // The peer has closed: the next receive reports 10058 and closes.
  c.ConsumeBuffered(5);
  try {
    c.CanReceive(5000);
    ADD_FAILURE();
  } catch (const EElSocketClientConnectionLostError& e) {
    EXPECT_EQ(e.ErrorCode(), 10058);
    EXPECT_STREQ(e.what(), "Connection lost due to error 10058");
  }
  EXPECT_FALSE(c.GetConnected());
  // Sending on it now: 96258 with 96273.
  try {
    c.SocketSend("x", 1);
    ADD_FAILURE();
  } catch (const EElSocketClientConnectionLostError& e) {
    EXPECT_EQ(e.ErrorCode(), 96258);
    EXPECT_EQ(e.GetSubCode(), 96273);
  }
}

// A silent peer: the waiting steps call the hook, and the inactivity
// time-out ends the wait with 96270; a hook answering false ends it first.
TEST(SocketClient, SilentPeerTimesOut) {
  int port = 0;
  int fd = net_test::ListenLoopback(port);
  ASSERT_GE(fd, 0);
  PumpClient c;
  c.SetAddress("127.0.0.1");
  c.SetPort(port);
  c.SetSocketTimeout(700);
  int steps = 0;
  c.MessageLoop = [&] {
    ++steps;
    return true;
  };
  c.Open();
  EXPECT_FALSE(c.CanReceive(0));  // nothing there: answered at once
  try {
    for (int i = 0; i < 1000; ++i) c.ProcessMessages(false);
    ADD_FAILURE();
  } catch (const EElSocketError& e) {
    EXPECT_EQ(e.ErrorCode(), 96270);
    EXPECT_STREQ(e.what(), "Connection timeout");
  }
  EXPECT_GE(steps, 2);  // steps of at most 200 ms
  c.MessageLoop = [] { return false; };
  c.Close(true);
  c.Open();
  EXPECT_FALSE(c.ProcessMessages(false));
  c.Close(true);
  ::close(fd);
}

// Without the owned socket the bytes go through the events.
TEST(SocketClient, EventsInsteadOfSocket) {
  PumpClient c;
  c.SetUseInternalSocket(false);
  ByteArray sent;
  c.OnSend = [&](TElBaseSocketClient&, const void* p, int32_t n) {
    sent.insert(sent.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
  };
  c.OnReceive = [&](TElBaseSocketClient&, void* p, int32_t max, int32_t& written) {
    written = std::min<int32_t>(max, 3);
    memcpy(p, "abc", size_t(written));
  };
  c.Open();
  c.SocketSend("xyz", 3);
  EXPECT_EQ(sent, B("xyz"));
  EXPECT_TRUE(c.ProcessMessages(false));
  EXPECT_EQ(ByteArray(c.GetBuffered().begin(), c.GetBuffered().end()), B("abc"));
  EXPECT_TRUE(c.CanReceive(0));
}

}  // namespace
}  // namespace ovik
