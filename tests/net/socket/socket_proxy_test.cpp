#include <gtest/gtest.h>

#include <fstream>

#include "net/auth/http_auth.h"
#include "net/socket/socket.h"
#include "net/socket/socket_errors.h"
#include "net/socket/loopback_peers.h"

namespace ovik {
namespace {

using namespace net_test;
using Step = ScriptedPeer::Step;

constexpr int32_t kSocksFailed = 96264;
constexpr int32_t kTunnelFailed = 96269;

std::string ReceiveAll(TElSocket& s, size_t max = 1 << 20) {
  std::string r;
  char buf[4096];
  while (r.size() < max && s.CanReceive(3000)) {
    int32_t n = 0;
    if (s.Receive(buf, sizeof buf, n) != 0 || n == 0) break;
    r.append(buf, size_t(n));
  }
  return r;
}

struct SocksCase {
  const char* what;
  TElSocksVersion version;
  bool usercode;
  bool resolve;
  const char* target;
  int32_t port;
  std::vector<Step> script;
  Bytes sent;          // everything the client must send
  int32_t result;
  std::string after;   // what the next Receive returns after a success
};

const Bytes kOk5 = B({5, 0, 0, 1, 127, 0, 0, 1, 0, 80});

TEST(SocksConnect, ByteLevelExchanges) {
  const Bytes greet = B({5, 1, 0});
  const Bytes req10 = B({5, 1, 0, 1, 10, 0, 0, 1, 0x01, 0xBB});
  const SocksCase cases[] = {
      {"v5 numeric IPv4", elSocks5, false, false, "10.0.0.1", 443,
       {{3, B({5, 0})}, {10, Cat({kOk5, B("abc")})}}, Cat({greet, req10}), 0, "abc"},
      {"v5 user and password", elSocks5, true, false, "10.0.0.1", 443,
       {{4, B({5, 2})}, {6, B({1, 0})}, {10, kOk5}},
       Cat({B({5, 2, 0, 2}), B({1, 1, 'u', 2, 'p', 'w'}), req10}), 0, ""},
      {"v5 name resolved by the proxy", elSocks5, false, true, "example", 80,
       {{3, B({5, 0})}, {14, kOk5}}, Cat({greet, B({5, 1, 0, 3, 7}), B("example"), B({0, 0x50})}), 0, ""},
      {"v5 reply with a domain address and early data", elSocks5, false, false, "10.0.0.1", 443,
       {{3, B({5, 0})}, {10, Cat({B({5, 0, 0, 3, 3, 'a', 'b', 'c', 0, 80}), B("xyz")})}}, Cat({greet, req10}), 0,
       "xyz"},
      {"v5 reply split over two reads", elSocks5, false, false, "10.0.0.1", 443,
       {{3, B({5, 0})}, {10, B({5, 0, 0, 1})}, {0, B({127, 0, 0, 1, 0, 80, 'z', 'z'}), false, true}},
       Cat({greet, req10}), 0, "zz"},
      {"v5 refused", elSocks5, false, false, "10.0.0.1", 443,
       {{3, B({5, 0})}, {10, B({5, 5, 0, 1, 0, 0, 0, 0, 0, 0})}}, Cat({greet, req10}), 5, ""},
      {"v5 no acceptable method", elSocks5, false, false, "10.0.0.1", 443, {{3, B({5, 0xFF})}}, greet, kSocksFailed,
       ""},
      {"v5 wrong version in the greeting reply", elSocks5, false, false, "10.0.0.1", 443, {{3, B({4, 0})}}, greet,
       kSocksFailed, ""},
      {"v5 wrong version in the connect reply", elSocks5, false, false, "10.0.0.1", 443,
       {{3, B({5, 0})}, {10, B({4, 0, 0, 1, 0, 0, 0, 0, 0, 0})}}, Cat({greet, req10}), kSocksFailed, ""},
      {"v5 unknown address type", elSocks5, false, false, "10.0.0.1", 443,
       {{3, B({5, 0})}, {10, B({5, 0, 0, 9, 0, 0, 0, 0, 0, 0})}}, Cat({greet, req10}), kSocksFailed, ""},
      {"v5 short reply then close", elSocks5, false, false, "10.0.0.1", 443,
       {{3, B({5, 0})}, {10, B({5, 0, 0}), true}}, Cat({greet, req10}), kSocksFailed, ""},
      {"v5 sub-negotiation refused", elSocks5, true, false, "10.0.0.1", 443, {{4, B({5, 2})}, {6, B({1, 1})}},
       Cat({B({5, 2, 0, 2}), B({1, 1, 'u', 2, 'p', 'w'})}), kSocksFailed, ""},
      {"v4a", elSocks4, false, true, "host", 21, {{14, Cat({B({0, 90, 0, 0, 0, 0, 0, 0}), B("hi")})}},
       Cat({B({4, 1, 0, 21, 0, 0, 0, 0xFF, 0}), B("host"), B({0})}), 0, "hi"},
      {"v4 numeric with user id", elSocks4, true, false, "10.0.0.1", 443, {{10, B({0, 90, 0, 0, 0, 0, 0, 0})}},
       B({4, 1, 1, 0xBB, 10, 0, 0, 1, 'u', 0}), 0, ""},
      {"v4 rejected", elSocks4, false, false, "10.0.0.1", 443, {{9, B({0, 91, 0, 0, 0, 0, 0, 0})}},
       B({4, 1, 1, 0xBB, 10, 0, 0, 1, 0}), kSocksFailed, ""},
      {"v4 short reply then close", elSocks4, false, false, "10.0.0.1", 443, {{9, B({0, 90}), true}},
       B({4, 1, 1, 0xBB, 10, 0, 0, 1, 0}), kSocksFailed, ""},
  };
  for (const SocksCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer({c.script});
    TElSocket s;
    s.SetAddress(c.target);
    s.SetPort(c.port);
    s.SetUseSocks(true);
    s.SocksServer = "127.0.0.1";
    s.SocksPort = peer.Port();
    s.SocksVersion = c.version;
    s.SocksResolveAddress = c.resolve;
    if (c.usercode) {
      s.SocksAuthentication = saUsercode;
      s.SocksUserCode = "u";
      s.SocksPassword = "pw";
    }
    EXPECT_EQ(s.Connect(3000), c.result);
    if (c.result == 0) {
      EXPECT_EQ(s.GetStatus(), sckConnected);
      EXPECT_EQ(s.GetAddress(), c.target);
      EXPECT_EQ(s.GetPort(), c.port);
      if (!c.after.empty()) {
        char buf[16];
        int32_t n = 0;
        EXPECT_EQ(s.Receive(buf, sizeof buf, n), 0);
        EXPECT_EQ(std::string(buf, size_t(n)), c.after);
      }
    } else {
      EXPECT_EQ(s.GetStatus(), sckClosed);
    }
    s.Close(true);
    EXPECT_EQ(peer.Received().at(0), c.sent);
  }
}

struct TunnelCase {
  const char* what;
  const char* target;
  int32_t port;
  TElWebTunnelAuthentication auth;
  std::vector<std::vector<Step>> script;
  std::vector<std::string> sent;  // each connection's request text (prefix compared up to the token)
  int32_t result;
  size_t responseHeaders;
};

std::string Ntlm2Challenge() {
  ByteArray m(48, 0);
  std::copy_n("NTLMSSP", 8, m.begin());
  StoreLE32(&m[8], 2);
  StoreLE32(&m[20], 0xE28A8233);
  for (int i = 0; i < 8; ++i) m[24 + i] = uint8_t(i + 1);
  return Base64Encode(m);
}

TEST(WebTunnel, Exchanges) {
  const std::string ok = "HTTP/1.0 200 Connection established\r\n\r\n";
  const std::string ntlm407 = "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM " +
                              Ntlm2Challenge() + "\r\nContent-Length: 4\r\n\r\nnope";
  const std::string digest407 =
      "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest realm=\"p\", nonce=\"abc\", "
      "qop=\"auth\"\r\nContent-Length: 0\r\n\r\n";
  const std::string plainReq =
      "CONNECT gateway:443 HTTP/1.1\r\nHost: gateway:443\r\nProxy-Connection: keep-alive\r\nUser-agent: "
      "RozozuRazivuze\r\n\r\n";
  const TunnelCase cases[] = {
      {"no authentication", "gateway", 443, wtaNoAuthentication, {{{0, B(ok + "early")}}}, {plainReq}, 0, 0},
      {"IPv6 target", "::1", 8443, wtaNoAuthentication, {{{0, B(ok)}}},
       {"CONNECT [::1]:8443 HTTP/1.1\r\nHost: [::1]:8443\r\nProxy-Connection: keep-alive\r\n"}, 0, 0},
      {"Basic", "gateway", 443, wtaBasic, {{{0, B("HTTP/1.1 200 OK\r\nVia: p\r\n\r\n")}}},
       {"CONNECT gateway:443 HTTP/1.1\r\nHost: gateway:443\r\nUser-agent: RozozuRazivuze\r\nProxy-Authorization: "
        "Basic dTpwdw==\r\n\r\n"},
       0, 1},
      {"407 without credentials", "gateway", 443, wtaNoAuthentication, {{{0, B(ntlm407)}}}, {plainReq},
       kTunnelFailed, 2},
      {"NTLM second round on the same connection", "gateway", 443, wtaNTLM,
       {{{0, B(ntlm407)}, {0, B(ok)}}},
       {"CONNECT gateway:443 HTTP/1.1\r\nHost: gateway:443\r\nProxy-Connection: keep-alive\r\nUser-agent: "
        "RozozuRazivuze\r\nProxy-Authorization: NTLM TlRMTVNTUAAB"},
       0, 2},
      {"Digest answered on the same connection", "gateway", 443, wtaDigest, {{{0, B(digest407)}, {0, B(ok)}}},
       {plainReq}, 0, 2},
      {"HTTP/2.0 status line", "gateway", 443, wtaNoAuthentication, {{{0, B("HTTP/2.0 200 OK\r\n\r\n")}}},
       {plainReq}, kTunnelFailed, 0},
      {"reply shorter than a status line", "gateway", 443, wtaNoAuthentication, {{{0, B("HTTP/1.1\n\n")}}},
       {plainReq}, kTunnelFailed, 0},
      {"final refusal", "gateway", 443, wtaNoAuthentication, {{{0, B("HTTP/1.1 403 Forbidden\r\n\r\n")}}},
       {plainReq}, kTunnelFailed, 0},
  };
  for (const TunnelCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer(c.script);
    TElSocket s;
    s.SetAddress(c.target);
    s.SetPort(c.port);
    s.SetUseWebTunneling(true);
    s.SetWebTunnelAddress("127.0.0.1");
    s.WebTunnelPort = peer.Port();
    s.WebTunnelAuthentication = c.auth;
    if (c.auth != wtaNoAuthentication) {
      s.WebTunnelUserId = "u";
      s.WebTunnelPassword = "pw";
    }
    EXPECT_EQ(s.Connect(3000), c.result);
    EXPECT_EQ(s.GetStatus(), c.result == 0 ? sckConnected : sckClosed);
    EXPECT_EQ(size_t(s.GetWebTunnelResponseHeaders().GetCount()), c.responseHeaders);
    if (std::string(c.what) == "no authentication") {
      char buf[16];
      int32_t n = 0;
      ASSERT_EQ(s.Receive(buf, sizeof buf, n), 0);
      EXPECT_EQ(std::string(buf, size_t(n)), "early");
    }
    s.Close(true);
    const auto& got = peer.Received();
    ASSERT_EQ(got.size(), c.script.size());
    for (size_t i = 0; i < c.sent.size(); ++i) {
      std::string text(got[i].begin(), got[i].end());
      EXPECT_EQ(text.substr(0, c.sent[i].size()), c.sent[i]);
    }
    if (c.auth == wtaNTLM) {
      // The second request answers the challenge with an authenticate message.
      std::string text(got[0].begin(), got[0].end());
      size_t second = text.find("CONNECT", 1);
      ASSERT_NE(second, std::string::npos);
      size_t tok = text.find("Proxy-Authorization: NTLM ", second);
      ASSERT_NE(tok, std::string::npos);
      ByteArray msg;
      size_t e = text.find("\r\n", tok);
      ASSERT_TRUE(Base64DecodeStrict(text.substr(tok + 26, e - tok - 26), msg));
      ASSERT_GE(msg.size(), 12u);
      EXPECT_EQ(LoadLE32(&msg[8]), 3u);
    }
    if (c.auth == wtaDigest) {
      std::string text(got[0].begin(), got[0].end());
      EXPECT_NE(text.find("Proxy-Authorization: Digest username=\"u\", realm=\"p\", nonce=\"abc\", "
                          "uri=\"gateway:443\""),
                std::string::npos);
    }
  }
}

// Outside proxies on loopback, reaching a python3 http.server.
class RealProxies : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ovik-proxy-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    FDir = tmpl;
    std::ofstream(FDir + "/hello.txt") << "hello through the proxy\n";
    FWebPort = FreePort();
    FWeb = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", FDir,
        std::to_string(FWebPort)});
    ASSERT_TRUE(WaitListening(FWebPort)) << "python3 http.server";
  }
  void TearDown() override {
    FWeb.reset();
    std::system(("rm -rf " + FDir).c_str());
  }

  // The page fetched through a socket already connected via the proxy.
  std::string Fetch(TElSocket& s) {
    std::string req = "GET /hello.txt HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    int32_t sent = 0;
    EXPECT_EQ(s.Send(req.data(), int32_t(req.size()), sent), 0);
    return ReceiveAll(s);
  }

  std::string FDir;
  int FWebPort = 0;
  std::unique_ptr<ChildProcess> FWeb;
};

TEST_F(RealProxies, Microsocks) {
  if (!HaveTool("/usr/bin/microsocks")) GTEST_SKIP() << "microsocks missing";
  int port = FreePort();
  ChildProcess proxy({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port), "-u", "alice", "-P",
                      "s3cret"});
  ASSERT_TRUE(WaitListening(port));
  struct Case {
    bool credentials;
    bool resolve;
    int32_t result;
  };
  for (const Case& c : {Case{true, false, 0}, Case{true, true, 0}, Case{false, false, kSocksFailed}}) {
    TElSocket s;
    s.SetAddress(c.resolve ? "localhost" : "127.0.0.1");
    s.SetPort(FWebPort);
    s.SetUseSocks(true);
    s.SocksServer = "127.0.0.1";
    s.SocksPort = port;
    s.SocksResolveAddress = c.resolve;
    if (c.credentials) {
      s.SocksAuthentication = saUsercode;
      s.SocksUserCode = "alice";
      s.SocksPassword = "s3cret";
    }
    ASSERT_EQ(s.Connect(5000), c.result) << c.credentials << c.resolve;
    if (c.result == 0) {
      EXPECT_NE(Fetch(s).find("hello through the proxy"), std::string::npos);
    }
  }
}

TEST_F(RealProxies, TinyproxyBasic) {
  if (!HaveTool("/usr/bin/tinyproxy")) GTEST_SKIP() << "tinyproxy missing";
  int port = FreePort();
  std::string conf = FDir + "/tinyproxy.conf";
  std::ofstream(conf) << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\nAllow 127.0.0.1\n"
                      << "BasicAuth alice s3cret\nLogLevel Critical\nPidFile \"" << FDir << "/tp.pid\"\n";
  ChildProcess proxy({"/usr/bin/tinyproxy", "-d", "-c", conf});
  ASSERT_TRUE(WaitListening(port));
  for (bool credentials : {true, false}) {
    TElSocket s;
    s.SetAddress("127.0.0.1");
    s.SetPort(FWebPort);
    s.SetUseWebTunneling(true);
    s.SetWebTunnelAddress("127.0.0.1");
    s.WebTunnelPort = port;
    if (credentials) {
      s.WebTunnelAuthentication = wtaBasic;
      s.WebTunnelUserId = "alice";
      s.WebTunnelPassword = "s3cret";
    }
    ASSERT_EQ(s.Connect(5000), credentials ? 0 : kTunnelFailed);
    if (credentials) {
      std::string page = Fetch(s);
      EXPECT_NE(page.find("200 OK"), std::string::npos);
      EXPECT_NE(page.find("hello through the proxy"), std::string::npos);
    } else {
      EXPECT_NE(s.GetWebTunnelResponseHeaders().GetCount(), 0);
    }
  }
}

}  // namespace
}  // namespace ovik
