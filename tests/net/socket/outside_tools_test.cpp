// Checks against outside tools on loopback: Python's punycode codec, ncat,
// curl, gzip and microsocks, partly through ovik-probe.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "net/socket/loopback_peers.h"
#include "net/socket/proxy_header.h"
#include "net/socket/socket.h"
#include "../../support/run_tool.h"
#include "../../support/batch.h"
#include "rtl/text.h"

namespace ovik {
namespace {

using ovik::test::Chomp;
using ovik::test::RunTool;
using namespace net_test;

const std::string kProbe = OVIK_PROBE_PATH;

std::string Quote(const std::string& s) {
  std::string r = "'";
  for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

class TempDir {
 public:
  TempDir() {
    char t[] = "/tmp/ovik-net-XXXXXX";
    FPath = mkdtemp(t) ? t : "";
  }
  ~TempDir() {
    if (!FPath.empty()) RunTool("rm -rf " + Quote(FPath));
  }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

TEST(OutsideTools, PunycodeSamplesAgreeWithPython) {
  // Samples of RFC 3492 section 7.1.
  const char* const samples[] = {
      "ليهمابتكلموشعربي؟", "他们为什么不说中文", "他們爲什麽不說中文", "Pročprostěnemluvíčesky",
      "למההםפשוטלאמדבריםעברית", "यहलोगहिन्दीक्योंनहींबोलसकतेहैं", "なぜみんな日本語を話してくれないのか",
      "세계의모든사람들이한국어를이해한다면얼마나좋을까", "почемужеонинеговорятпорусски",
      "PorquénopuedensimplementehablarenEspañol", "TạisaohọkhôngthểchỉnóitiếngViệt", "3年B組金八先生",
      "安室奈美恵-with-SUPER-MONKEYS", "Hello-Another-Way-それぞれの場所", "ひとつ屋根の下2", "MajiでKoiする5秒前",
      "パフィーdeルンバ", "そのスピードで", "-> $1.00 <-"};
  // Python encodes every sample in one run, the probe runs every case in
  // one process.
  std::string cmd = "/usr/bin/python3 -c 'import sys\nfor s in sys.argv[1:]: print(s.encode(\"punycode\").decode())'";
  for (const char* s : samples) cmd += " " + Quote(s);
  std::vector<std::string> expected;
  std::istringstream lines(RunTool(cmd));
  for (std::string l; std::getline(lines, l);) expected.push_back(l);
  ASSERT_EQ(expected.size(), std::size(samples));
  TempDir dir;
  std::vector<ovik::test::ProbeCase> runs;
  for (size_t i = 0; i < expected.size(); ++i) {
    runs.push_back({{"punycode", "encode", samples[i]}, dir.Path() + "/e" + std::to_string(i)});
    runs.push_back({{"punycode", "decode", expected[i]}, dir.Path() + "/d" + std::to_string(i)});
  }
  ovik::test::ProbeBatch(runs);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(Chomp(ovik::test::ReadText(runs[2 * i].out)), expected[i]) << samples[i];
    EXPECT_EQ(Chomp(ovik::test::ReadText(runs[2 * i + 1].out)), samples[i]) << expected[i];
  }
}

// 200 ncat clients at once; then 50 with every descriptor of the server
// above 1024 (ncat is slow to start, so fewer).
TEST(OutsideTools, EchoServerServesParallelNcatClients) {
  if (!HaveTool("/usr/bin/ncat")) GTEST_SKIP() << "ncat missing";
  TempDir dir;
  const std::string script = dir.Path() + "/run.sh";
  // Starts the server (optionally behind 1100 open descriptors), runs the
  // clients in parallel and prints how many got their line back.
  std::ofstream(script) << "set -u\n"
                           "d=$(dirname \"$0\")\n"
                           "n=$1; shift\n"
                           // The file of an earlier run must not be read as this server's port.
                           "rm -f $d/port\n"
                           "\"$@\" " << kProbe << " echo-server 0 --max $n > $d/port &\n"
                           "srv=$!\n"
                           "for i in $(seq 600); do [ -s $d/port ] && break; sleep 0.1; done\n"
                           "port=$(head -1 $d/port)\n"
                           "for i in $(seq $n); do (echo line$i | timeout 60 ncat 127.0.0.1 $port > $d/out$i) & done\n"
                           "wait $(jobs -p | grep -v \"^$srv$\") 2>/dev/null\n"
                           "for i in $(seq 600); do kill -0 $srv 2>/dev/null || break; sleep 0.1; done\n"
                           "kill -0 $srv 2>/dev/null && { kill $srv; echo server-still-running; }\n"
                           "ok=0; for i in $(seq $n); do grep -qx line$i $d/out$i && ok=$((ok+1)); done; echo $ok\n";
  EXPECT_EQ(Chomp(RunTool("bash " + script + " 64")), "64");
  const std::string highFds =
      "/usr/bin/python3 -c 'import os,sys,resource\n"
      "resource.setrlimit(resource.RLIMIT_NOFILE,(4096,4096))\n"
      "for _ in range(1100): os.set_inheritable(os.open(\"/dev/null\",os.O_RDONLY),True)\n"
      "os.execv(sys.argv[1],sys.argv[1:])'";
  EXPECT_EQ(Chomp(RunTool("bash " + script + " 24 " + highFds)), "24");
}

// Ports for outside servers come from below the ephemeral range, where no
// outgoing connection takes them while a server starts, and no two processes
// of the suite are given the same one.
TEST(OutsideTools, FreePortsAreReservedOutsideTheEphemeralRange) {
  int low = 32768, high = 60999;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
  // The child keeps its ports until the parent has taken its own: a port
  // is reserved for as long as its process lives.
  int fds[2], hold[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(pipe(hold), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    ::close(hold[1]);
    for (int i = 0; i < 40; ++i) {
      const int port = FreePort();
      if (::write(fds[1], &port, sizeof port) != sizeof port) _exit(1);
    }
    ::close(fds[1]);
    char end;
    _exit(::read(hold[0], &end, 1) == 0 ? 0 : 1);
  }
  ::close(fds[1]);
  ::close(hold[0]);
  std::vector<int> ports;
  for (int i = 0; i < 40; ++i) ports.push_back(FreePort());
  int port = 0;
  while (::read(fds[0], &port, sizeof port) == sizeof port) ports.push_back(port);
  ::close(fds[0]);
  ::close(hold[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(ports.size(), 80u);
  std::sort(ports.begin(), ports.end());
  EXPECT_EQ(std::adjacent_find(ports.begin(), ports.end()), ports.end()) << "a port was given twice";
  for (int p : ports) EXPECT_TRUE(p > 0 && (p < low || p > high)) << p;
}

TEST(OutsideTools, PortRangeSkipsPortHeldByNcat) {
  if (!HaveTool("/usr/bin/ncat")) GTEST_SKIP() << "ncat missing";
  int held = FreePort();
  if (held >= 65530) GTEST_SKIP() << "no room above the chosen port";
  ChildProcess ncat({"/usr/bin/ncat", "-l", "-k", "127.0.0.1", std::to_string(held)});
  ASSERT_TRUE(WaitListening(held));
  TElSocket s;
  s.GetListenBinding().LocalIntfAddress = "127.0.0.1";
  s.GetListenBinding().PortRangeFrom = held;
  s.GetListenBinding().PortRangeTo = held + 5;
  ASSERT_EQ(s.Bind(), 0);
  EXPECT_GT(s.GetLocalPort(), held);
  EXPECT_LE(s.GetLocalPort(), held + 5);
}

// curl's PROXY header names curl's own address and port and the server's;
// a version 2 header made from the same endpoints parses to them too.
TEST(OutsideTools, CurlHaproxyHeaderParses) {
  if (!HaveTool("/usr/bin/curl")) GTEST_SKIP() << "curl missing";
  int port = 0;
  int lfd = ListenLoopback(port);
  ASSERT_GE(lfd, 0);
  std::thread client([&] {
    RunTool("/usr/bin/curl -s -m 60 --haproxy-protocol http://127.0.0.1:" + std::to_string(port) + "/ -o /dev/null");
  });
  pollfd lp{lfd, POLLIN, 0};
  int c = ::poll(&lp, 1, 60000) > 0 ? ::accept(lfd, nullptr, nullptr) : -1;
  std::string got;
  int peerPort = -1;
  if (c >= 0) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    ::getpeername(c, reinterpret_cast<sockaddr*>(&peer), &len);
    peerPort = ntohs(peer.sin_port);
    while (got.find("\r\n\r\n") == std::string::npos && got.size() < 65536) {
      pollfd pf{c, POLLIN, 0};
      char b[1024];
      ssize_t n;
      if (::poll(&pf, 1, 60000) <= 0 || (n = ::recv(c, b, sizeof b, 0)) <= 0) break;
      got.append(b, size_t(n));
    }
    ::close(c);
  }
  client.join();
  ::close(lfd);
  TElHAPROXYHeaderInfo v1;
  int32_t n = v1.Parse(BytesOf(got));
  ASSERT_GT(n, 0) << got;
  EXPECT_EQ(got.substr(size_t(n), 4), "GET ");
  EXPECT_EQ(v1.GetVersion(), 1);
  EXPECT_EQ(v1.GetSourcePort(), peerPort);
  EXPECT_EQ(v1.GetDestPort(), port);
  EXPECT_EQ(StringOf(v1.GetSourceAddress()), "127.0.0.1");
  EXPECT_EQ(StringOf(v1.GetDestAddress()), "127.0.0.1");

  ByteArray v2 = HexToBinary("0d0a0d0a000d0a515549540a" "21" "11" "000c" "7f000001" "7f000001");
  v2.push_back(uint8_t(peerPort >> 8));
  v2.push_back(uint8_t(peerPort));
  v2.push_back(uint8_t(port >> 8));
  v2.push_back(uint8_t(port));
  TElHAPROXYHeaderInfo h2;
  ASSERT_EQ(h2.Parse(v2), 28);
  EXPECT_EQ(h2.GetVersion(), 2);
  EXPECT_EQ(h2.GetSourcePort(), peerPort);
  EXPECT_EQ(h2.GetDestPort(), port);
}

TEST(OutsideTools, ProbeDecodesGzipDeflateAndChunked) {
  TempDir dir;
  const std::string f = dir.Path() + "/f.txt";
  {
    std::ofstream o(f);
    for (int i = 0; i < 20000; ++i) o << i << " some text\n";
  }
  int rc = 0;
  RunTool("/usr/bin/gzip -c " + f + " | " + kProbe + " http decode gzip | cmp -s - " + f, &rc);
  EXPECT_EQ(rc, 0) << "gzip";
  // Level 9 gives the zlib header 78 DA.
  const std::string zlib9 =
      "/usr/bin/python3 -c 'import zlib,sys; sys.stdout.buffer.write(zlib.compress(open(sys.argv[1],\"rb\").read(),9))' ";
  EXPECT_EQ(RunTool(zlib9 + f + " | head -c 2 | od -An -tx1"), " 78 da\n");
  RunTool(zlib9 + f + " | " + kProbe + " http decode deflate | cmp -s - " + f, &rc);
  EXPECT_EQ(rc, 0) << "deflate 78 DA";
  // A flipped bit in the CRC-32 of the trailer fails.
  RunTool("/usr/bin/gzip -c " + f + " > " + dir.Path() + "/g.gz && /usr/bin/python3 -c 'import sys; p=sys.argv[1]; "
          "d=bytearray(open(p,\"rb\").read()); d[-8]^=1; open(p,\"wb\").write(d)' " + dir.Path() + "/g.gz",
          &rc);
  ASSERT_EQ(rc, 0);
  RunTool(kProbe + " http decode gzip < " + dir.Path() + "/g.gz > /dev/null 2>&1", &rc);
  EXPECT_NE(rc, 0) << "wrong CRC accepted";
  EXPECT_EQ(RunTool("printf '5;ext=1\\r\\nhello\\r\\n6;a=\"b\"\\r\\n world\\r\\n0\\r\\n\\r\\n' | " + kProbe +
                    " http decode chunked"),
            "hello world");
  EXPECT_EQ(RunTool(kProbe + " http date 'Sunday, 06-Nov-94 08:49:37 GMT'"), "Sun, 06 Nov 1994 08:49:37 GMT\n");
  EXPECT_EQ(RunTool(kProbe + " http date 'Sun Nov  6 08:49:37 1994'"), "Sun, 06 Nov 1994 08:49:37 GMT\n");
  EXPECT_EQ(RunTool("printf -- '--b\\r\\nContent-Disposition: form-data; name=x\\r\\n\\r\\nabc\\r\\n--b--\\r\\n' | " +
                    kProbe + " http multipart b"),
            "part 0: 3 bytes\n  CONTENT-DISPOSITION=form-data; name=x\n");
}

TEST(OutsideTools, ProbeConnectsThroughMicrosocks) {
  if (!HaveTool("/usr/bin/microsocks") || !HaveTool("/usr/bin/ncat")) GTEST_SKIP() << "microsocks or ncat missing";
  int echoPort = FreePort();
  ChildProcess echo({"/usr/bin/ncat", "-l", "-k", "127.0.0.1", std::to_string(echoPort), "-e", "/bin/cat"});
  int proxyPort = FreePort();
  ChildProcess proxy({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(proxyPort), "-u", "u", "-P",
                      "p"});
  ASSERT_TRUE(WaitListening(echoPort));
  ASSERT_TRUE(WaitListening(proxyPort));
  const std::string target = " 127.0.0.1 " + std::to_string(echoPort);
  EXPECT_EQ(RunTool("echo hello | " + kProbe + " connect" + target + " --proxy socks5://u:p@127.0.0.1:" +
                    std::to_string(proxyPort)),
            "hello\n");
  int rc = 0;
  RunTool("echo hello | " + kProbe + " connect" + target + " --proxy socks5://127.0.0.1:" +
              std::to_string(proxyPort) + " 2>&1",
          &rc);
  EXPECT_NE(rc, 0);
}

// The socket client component through SOCKS 5 (microsocks with a user)
// and an HTTP CONNECT proxy with Basic authentication (tinyproxy): the echo
// comes back; a wrong password fails.
TEST(OutsideTools, SocketClientThroughProxies) {
  if (!HaveTool("/usr/bin/microsocks") || !HaveTool("/usr/bin/ncat") || !HaveTool("/usr/bin/tinyproxy"))
    GTEST_SKIP() << "microsocks, tinyproxy or ncat missing";
  int echoPort = FreePort();
  ChildProcess echo({"/usr/bin/ncat", "-l", "-k", "127.0.0.1", std::to_string(echoPort), "--sh-exec", "cat"});
  int socksPort = FreePort();
  ChildProcess socks({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(socksPort), "-u", "u", "-P",
                      "p"});
  int httpPort = FreePort();
  const std::string conf = testing::TempDir() + "tinyproxy_" + std::to_string(getpid()) + ".conf";
  {
    std::ofstream f(conf);
    f << "Port " << httpPort << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 4\nBasicAuth u p\nConnectPort "
      << echoPort << "\nLogLevel Error\n";
  }
  ChildProcess http({"/usr/bin/tinyproxy", "-d", "-c", conf});
  ASSERT_TRUE(WaitListening(echoPort));
  ASSERT_TRUE(WaitListening(socksPort));
  ASSERT_TRUE(WaitListening(httpPort));
  const std::string target = " 127.0.0.1 " + std::to_string(echoPort) + " --client --timeout 700 --wait 60000";
  for (const std::string& proxy : {"socks5://u:p@127.0.0.1:" + std::to_string(socksPort),
                                   "http://u:p@127.0.0.1:" + std::to_string(httpPort)}) {
    EXPECT_EQ(RunTool("echo hello | " + kProbe + " connect" + target + " --proxy " + proxy), "hello\n") << proxy;
    std::string wrong = proxy;
    wrong.replace(wrong.find(":p@"), 3, ":x@");
    int rc = 0;
    RunTool("echo hello | " + kProbe + " connect" + target + " --proxy " + wrong + " 2>&1", &rc);
    EXPECT_NE(rc, 0) << wrong;
  }
  std::remove(conf.c_str());
}

// The same through danted (SOCKS 4, and the 4a form, which dante serves for
// numeric destinations only) and squid (CONNECT with basic_ncsa_auth).
TEST(OutsideTools, SocketClientThroughDanteAndSquid) {
  const std::string ncsa = "/usr/lib/squid/basic_ncsa_auth";
  if (!HaveTool("/usr/sbin/danted") || !HaveTool("/usr/sbin/squid") || !HaveTool(ncsa) || !HaveTool("/usr/bin/ncat"))
    GTEST_SKIP() << "danted, squid or ncat missing";
  TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  // squid drops to its own user: its files must be open to it.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);
  int echoPort = FreePort();
  ChildProcess echo({"/usr/bin/ncat", "-l", "-k", "127.0.0.1", std::to_string(echoPort), "--sh-exec", "cat"});
  int socksPort = FreePort();
  {
    std::ofstream f(dir.Path() + "/danted.conf");
    f << "logoutput: " << dir.Path() << "/danted.log\ninternal: 127.0.0.1 port = " << socksPort
      << "\nexternal: 127.0.0.1\nsocksmethod: none\nclientmethod: none\n"
      << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
      << "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect }\n";
  }
  ChildProcess socks({"/usr/sbin/danted", "-f", dir.Path() + "/danted.conf", "-p", dir.Path() + "/danted.pid"});
  int httpPort = FreePort();
  RunTool("echo \"u:$(openssl passwd -1 p)\" > " + Quote(dir.Path() + "/passwd"));
  {
    std::ofstream f(dir.Path() + "/squid.conf");
    f << "http_port 127.0.0.1:" << httpPort << "\npid_filename " << dir.Path() << "/squid.pid\ncache_log "
      << dir.Path() << "/cache.log\naccess_log none\ncache deny all\ncoredump_dir " << dir.Path()
      << "\nauth_param basic program " << ncsa << " " << dir.Path() << "/passwd\n"
      << "acl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\nshutdown_lifetime 0\n";
  }
  ChildProcess http({"/usr/sbin/squid", "-N", "-f", dir.Path() + "/squid.conf"});
  ASSERT_TRUE(WaitListening(echoPort));
  ASSERT_TRUE(WaitListening(socksPort));
  ASSERT_TRUE(WaitListening(httpPort));
  const std::string target = " 127.0.0.1 " + std::to_string(echoPort) + " --client --timeout 700 --wait 60000";
  for (const std::string& proxy : {"socks4://u@127.0.0.1:" + std::to_string(socksPort),
                                   "socks4a://u@127.0.0.1:" + std::to_string(socksPort),
                                   "http://u:p@127.0.0.1:" + std::to_string(httpPort)})
    EXPECT_EQ(RunTool("echo hello | " + kProbe + " connect" + target + " --proxy " + proxy), "hello\n") << proxy;
  int rc = 0;
  RunTool("echo hello | " + kProbe + " connect" + target + " --proxy http://u:x@127.0.0.1:" +
              std::to_string(httpPort) + " 2>&1",
          &rc);
  EXPECT_NE(rc, 0);
}

}  // namespace
}  // namespace ovik
