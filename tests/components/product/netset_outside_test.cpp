// Network settings applied to a real HTTP client, against outside peers on
// loopback: danted (SOCKS 4 and 5), tinyproxy (CONNECT with Basic, and
// absolute-form requests), dnsmasq (the own resolver), python's http.server
// as the origin.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "../../net/socket/loopback_peers.h"
#include "components/product/net_apply.h"
#include "components/product/net_settings.h"
#include "components/product/product_base.h"
#include "net/http/client/https_client.h"
#include "support/run_tool.h"

namespace ovik {
namespace netset_outside_test {
namespace {

using namespace net_test;

std::string ReadAll(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class Origin {
public:
  Origin() : FDir(testing::TempDir() + "netset_origin_" + std::to_string(getpid())) {
    test::RunTool("mkdir -p " + FDir + " && echo served > " + FDir + "/index.txt");
    FPort = FreePort();
    FServer = std::make_unique<ChildProcess>(std::vector<std::string>{
        "python3", "-m", "http.server", std::to_string(FPort), "--bind", "127.0.0.1", "--directory", FDir});
  }
  ~Origin() { test::RunTool("rm -rf " + FDir); }
  int Port() const { return FPort; }
  const std::string& Dir() const { return FDir; }

private:
  std::string FDir;
  int FPort = 0;
  std::unique_ptr<ChildProcess> FServer;
};

// A started peer may need long to listen on a loaded machine (python's
// start alone can take seconds): readiness is waited for, bounded at 60 s.
constexpr int kPeerStartMs = 60000;

int32_t Fetch(const std::string& url, CSocketSettings* socket, CProxySettings* proxy, std::string* body = nullptr) {
  TElHTTPSClient c;
  CHTTPUtils::ApplySettings(c, socket, proxy, nullptr);
  TElMemoryStream out;
  c.SetOutputStream(&out);
  int32_t status = c.Get(url);
  if (body) body->assign(out.Bytes().begin(), out.Bytes().end());
  return status;
}

TEST(NetSettingsOutside, ProxiesOfEveryKind) {
  if (!HaveTool("/usr/sbin/danted") || !HaveTool("/usr/bin/tinyproxy")) GTEST_SKIP() << "danted or tinyproxy missing";
  Origin origin;
  const std::string dir = origin.Dir();
  int socksPort = FreePort();
  {
    std::ofstream f(dir + "/danted.conf");
    f << "logoutput: " << dir << "/danted.log\ninternal: 127.0.0.1 port = " << socksPort
      << "\nexternal: 127.0.0.1\nsocksmethod: none\nclientmethod: none\n"
      << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
      << "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect\n log: connect }\n";
  }
  ChildProcess socks({"/usr/sbin/danted", "-f", dir + "/danted.conf", "-p", dir + "/danted.pid"});
  int httpPort = FreePort();
  {
    std::ofstream f(dir + "/tinyproxy.conf");
    f << "Port " << httpPort << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 4\nBasicAuth u p\nConnectPort "
      << origin.Port() << "\nLogLevel Connect\nLogFile \"" << dir << "/tinyproxy.log\"\n";
  }
  ChildProcess http({"/usr/bin/tinyproxy", "-d", "-c", dir + "/tinyproxy.conf"});
  ASSERT_TRUE(WaitListening(origin.Port(), kPeerStartMs));
  ASSERT_TRUE(WaitListening(socksPort, kPeerStartMs));
  ASSERT_TRUE(WaitListening(httpPort, kPeerStartMs));
  const std::string url = "http://127.0.0.1:" + std::to_string(origin.Port()) + "/index.txt";

  CProxySettings p;
  p.UseProxy = true;
  p.Address = "127.0.0.1";
  for (int type : {1, 2}) {
    p.ProxyType = type;
    p.Port = socksPort;
    std::string body;
    EXPECT_EQ(Fetch(url, nullptr, &p, &body), 200) << type;
    EXPECT_EQ(body, "served\n") << type;
  }
  EXPECT_NE(ReadAll(dir + "/danted.log").find("127.0.0.1." + std::to_string(origin.Port())), std::string::npos)
      << ReadAll(dir + "/danted.log");

  // SOCKS cannot carry Digest: the request fails before danted sees a byte.
  const size_t dantedBefore = ReadAll(dir + "/danted.log").size();
  p.ProxyType = 2;
  p.SetAuthentication(2);
  EXPECT_THROW(Fetch(url, nullptr, &p), CoreException);
  EXPECT_EQ(ReadAll(dir + "/danted.log").size(), dantedBefore);

  p.SetAuthentication(1);
  p.Username = "u";
  p.Password = "p";
  p.Port = httpPort;
  p.ProxyType = 3;
  EXPECT_EQ(Fetch(url, nullptr, &p), 200);
  p.ProxyType = 4;
  EXPECT_EQ(Fetch(url, nullptr, &p), 200);
  std::string log = ReadAll(dir + "/tinyproxy.log");
  EXPECT_NE(log.find("CONNECT 127.0.0.1:" + std::to_string(origin.Port())), std::string::npos) << log;
  EXPECT_NE(log.find("GET " + url), std::string::npos) << log;

  // Switched off: straight to the origin, the proxy sees nothing new.
  p.UseProxy = false;
  EXPECT_EQ(Fetch(url, nullptr, &p), 200);
  EXPECT_EQ(ReadAll(dir + "/tinyproxy.log").size(), log.size());
}

TEST(NetSettingsOutside, OwnResolverAsksTheGivenServer) {
  if (!HaveTool("/usr/sbin/dnsmasq")) GTEST_SKIP() << "dnsmasq missing";
  Origin origin;
  int dnsPort = FreePort();
  ChildProcess dns({"/usr/sbin/dnsmasq", "--no-daemon", "--port=" + std::to_string(dnsPort), "--no-resolv",
                    "--no-hosts", "--listen-address=127.0.0.1", "--bind-interfaces",
                    "--address=/a.test/127.0.0.1", "--user=root"});
  ASSERT_TRUE(WaitListening(origin.Port(), kPeerStartMs));
  ASSERT_TRUE(WaitListening(dnsPort, kPeerStartMs));
  CSocketSettings s;
  s.DNSMode = 2;
  s.DNSServers = "127.0.0.1";
  s.DNSPort = dnsPort;
  // Guards only: dnsmasq may answer slowly on a loaded machine.
  s.DNSQueryTimeout = 60000;
  s.DNSTotalTimeout = 60000;
  std::string body;
  EXPECT_EQ(Fetch("http://a.test:" + std::to_string(origin.Port()) + "/index.txt", &s, nullptr, &body), 200);
  EXPECT_EQ(body, "served\n");
}

}  // namespace
}  // namespace netset_outside_test
}  // namespace ovik
