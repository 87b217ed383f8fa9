// The own DNS client against a DNS server on loopback that sends forged
// replies before, or instead of, the real one, or loses queries.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/socket/dns_settings.h"
#include "net/socket/socket_errors.h"
#include "net/socket/loopback_peers.h"

namespace ovik {
namespace {

using net_test::Bytes;

constexpr const char* kHost = "www.example.test";

Bytes Name(const std::string& dotted) {
  Bytes r;
  size_t start = 0;
  while (start < dotted.size()) {
    size_t dot = dotted.find('.', start);
    if (dot == std::string::npos) dot = dotted.size();
    r.push_back(uint8_t(dot - start));
    r.insert(r.end(), dotted.begin() + long(start), dotted.begin() + long(dot));
    start = dot + 1;
  }
  r.push_back(0);
  return r;
}

const Bytes kToQuestion = {0xC0, 0x0C};  // compression pointer to the question's name

struct RR {
  Bytes owner;
  uint16_t type;
  Bytes rdata;
};
RR A(Bytes owner, uint8_t last) { return {std::move(owner), 1, {192, 0, 2, last}}; }
RR CNAME(Bytes owner, const std::string& target) { return {std::move(owner), 5, Name(target)}; }

Bytes Question(const std::string& name, uint16_t type) {
  Bytes q = Name(name);
  q.insert(q.end(), {uint8_t(type >> 8), uint8_t(type), 0, 1});
  return q;
}

// A reply to query; the question is echoed unless one is given.
Bytes Reply(const Bytes& query, const std::vector<RR>& answers, uint16_t flags = 0x8180, int idDelta = 0,
            const Bytes& question = {}) {
  uint16_t id = uint16_t((query[0] << 8 | query[1]) + idDelta);
  Bytes m = {uint8_t(id >> 8), uint8_t(id), uint8_t(flags >> 8), uint8_t(flags), 0, 1, 0, uint8_t(answers.size()),
             0, 0, 0, 0};
  if (question.empty()) m.insert(m.end(), query.begin() + 12, query.end());
  else m.insert(m.end(), question.begin(), question.end());
  for (const auto& r : answers) {
    m.insert(m.end(), r.owner.begin(), r.owner.end());
    m.insert(m.end(), {uint8_t(r.type >> 8), uint8_t(r.type), 0, 1, 0, 0, 1, 0, 0, uint8_t(r.rdata.size())});
    m.insert(m.end(), r.rdata.begin(), r.rdata.end());
  }
  return m;
}

// Answers every UDP query on 127.0.0.1 with its scripted datagrams, each sent
// from the server's socket, from another port or from another address; TCP
// queries on the same port get the TCP answer. The first queries may be
// dropped unanswered, as a lossy network would; every UDP query is kept.
class LoopbackDNSServer {
 public:
  using Make = std::function<Bytes(const Bytes& query)>;
  enum From { kServer, kOtherPort, kOtherAddress };
  struct Datagram {
    From from;
    Make make;
  };

  explicit LoopbackDNSServer(std::vector<Datagram> udp, Make tcp = nullptr)
      : FUdp(std::move(udp)), FTcp(std::move(tcp)) {
    for (int attempt = 0; attempt < 20 && FPort == 0; ++attempt) {
      int port = 0;
      int u = BindUdp(INADDR_LOOPBACK, port);
      int t = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a = Loopback(INADDR_LOOPBACK, port);
      if (u >= 0 && t >= 0 && ::bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(t, 4) == 0) {
        FServer = u;
        FListen = t;
        FPort = port;
      } else {
        if (u >= 0) ::close(u);
        if (t >= 0) ::close(t);
      }
    }
    int ignored = 0;
    FOtherPort = BindUdp(INADDR_LOOPBACK, ignored);
    FOtherAddress = BindUdp(0x7F000002, ignored);  // 127.0.0.2
    FThread = std::thread([this] { Run(); });
  }
  ~LoopbackDNSServer() {
    FStop = true;
    FThread.join();
    for (int fd : {FServer, FListen, FOtherPort, FOtherAddress})
      if (fd >= 0) ::close(fd);
  }
  uint16_t Port() const { return uint16_t(FPort); }
  int TcpQueries() const { return FTcpQueries; }
  void DropFirst(int count) { FDrop = count; }
  std::vector<Bytes> UdpQueries() {
    std::lock_guard<std::mutex> l(FLock);
    return FQueries;
  }

 private:
  static sockaddr_in Loopback(uint32_t host, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(host);
    a.sin_port = htons(uint16_t(port));
    return a;
  }
  static int BindUdp(uint32_t host, int& port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(host, 0);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      if (fd >= 0) ::close(fd);
      return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
  }
  void Run() {
    while (!FStop) {
      pollfd p[2] = {{FServer, POLLIN, 0}, {FListen, POLLIN, 0}};
      if (::poll(p, 2, 50) <= 0) continue;
      if (p[0].revents & POLLIN) {
        uint8_t buf[512];
        sockaddr_in client{};
        socklen_t len = sizeof client;
        ssize_t n = ::recvfrom(FServer, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&client), &len);
        if (n < 12) continue;
        Bytes query(buf, buf + n);
        {
          std::lock_guard<std::mutex> l(FLock);
          FQueries.push_back(query);
        }
        if (FDrop > 0) {
          --FDrop;
          continue;
        }
        for (const auto& d : FUdp) {
          int fd = d.from == kServer ? FServer : d.from == kOtherPort ? FOtherPort : FOtherAddress;
          Bytes m = d.make(query);
          (void)::sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&client), len);
        }
      }
      if (p[1].revents & POLLIN) ServeTcp();
    }
  }
  void ServeTcp() {
    int c = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    timeval tv{2, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    auto readAll = [c](uint8_t* to, size_t count) {
      for (size_t done = 0; done < count;) {
        ssize_t n = ::recv(c, to + done, count - done, 0);
        if (n <= 0) return false;
        done += size_t(n);
      }
      return true;
    };
    uint8_t len[2];
    if (readAll(len, 2)) {
      Bytes query(size_t(len[0] << 8 | len[1]));
      if (query.size() >= 12 && readAll(query.data(), query.size()) && FTcp) {
        ++FTcpQueries;
        Bytes m = FTcp(query);
        Bytes framed = {uint8_t(m.size() >> 8), uint8_t(m.size())};
        framed.insert(framed.end(), m.begin(), m.end());
        (void)::send(c, framed.data(), framed.size(), MSG_NOSIGNAL);
      }
    }
    ::close(c);
  }

  std::vector<Datagram> FUdp;
  Make FTcp;
  int FServer = -1, FListen = -1, FOtherPort = -1, FOtherAddress = -1, FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<int> FTcpQueries{0};
  std::atomic<int> FDrop{0};
  std::mutex FLock;
  std::vector<Bytes> FQueries;
  std::thread FThread;
};

int32_t Query(const LoopbackDNSServer& server, int32_t timeout, TStringList& answers, uint16_t qtype = 1) {
  return DNSQuery({"127.0.0.1"}, server.Port(), kHost, qtype, timeout, timeout, answers, nullptr);
}

using Make = LoopbackDNSServer::Make;
const Make kRight = [](const Bytes& q) { return Reply(q, {A(kToQuestion, 1)}); };

TEST(DNSClient, ForgedRepliesAreIgnored) {
  struct Forgery {
    const char* name;
    LoopbackDNSServer::Datagram datagram;
  };
  const Forgery forgeries[] = {
      {"wrong ID", {LoopbackDNSServer::kServer, [](const Bytes& q) { return Reply(q, {A(kToQuestion, 66)}, 0x8180, 1); }}},
      {"other name in the question",
       {LoopbackDNSServer::kServer,
        [](const Bytes& q) { return Reply(q, {A(kToQuestion, 66)}, 0x8180, 0, Question("evil.example.test", 1)); }}},
      {"other type in the question",
       {LoopbackDNSServer::kServer,
        [](const Bytes& q) { return Reply(q, {A(kToQuestion, 66)}, 0x8180, 0, Question(kHost, 28)); }}},
      {"no question",
       {LoopbackDNSServer::kServer,
        [](const Bytes& q) {
          Bytes m = Reply(q, {});
          m[5] = 0;
          m.resize(12);
          return m;
        }}},
      {"wrong source port", {LoopbackDNSServer::kOtherPort, [](const Bytes& q) { return Reply(q, {A(kToQuestion, 66)}); }}},
      {"wrong source address",
       {LoopbackDNSServer::kOtherAddress, [](const Bytes& q) { return Reply(q, {A(kToQuestion, 66)}); }}},
      {"address of another owner",
       {LoopbackDNSServer::kServer, [](const Bytes& q) { return Reply(q, {A(Name("evil.example.test"), 66)}); }}},
      {"another owner beside the name",
       {LoopbackDNSServer::kServer,
        [](const Bytes& q) { return Reply(q, {A(kToQuestion, 66), A(Name("evil.example.test"), 67)}); }}},
      {"CNAME target's address under another owner",
       {LoopbackDNSServer::kServer,
        [](const Bytes& q) { return Reply(q, {CNAME(kToQuestion, "edge.example.test"), A(Name("evil.example.test"), 66)}); }}},
      {"not a response",
       {LoopbackDNSServer::kServer, [](const Bytes& q) { return Reply(q, {A(kToQuestion, 66)}, 0x0100); }}},
      {"cut in the question",
       {LoopbackDNSServer::kServer,
        [](const Bytes& q) {
          Bytes m = Reply(q, {A(kToQuestion, 66)});
          m.resize(20);
          return m;
        }}},
  };
  for (const auto& f : forgeries) {
    {
      LoopbackDNSServer server({f.datagram, {LoopbackDNSServer::kServer, kRight}});
      TStringList answers;
      EXPECT_EQ(Query(server, 5000, answers), 0) << f.name;
      ASSERT_EQ(answers.GetCount(), 1) << f.name;
      EXPECT_EQ(answers[0], "192.0.2.1") << f.name;
    }
    {
      LoopbackDNSServer server({f.datagram});
      TStringList answers;
      EXPECT_NE(Query(server, 300, answers), 0) << f.name;
      EXPECT_EQ(answers.GetCount(), 0) << f.name;
    }
  }
}

TEST(DNSClient, FollowsTheCNAMEChain) {
  struct Case {
    const char* name;
    Make make;
    int32_t result;
    std::vector<std::string> addresses;
  };
  const Case cases[] = {
      {"two links, in any order, other case",
       [](const Bytes& q) {
         return Reply(q, {A(Name("host2.example.test"), 7), CNAME(Name("WWW.Example.TEST"), "edge.example.test"),
                          CNAME(Name("edge.example.test"), "HOST2.example.test"), A(Name("host2.example.test"), 8)});
       },
       0,
       {"192.0.2.7", "192.0.2.8"}},
      {"loop", [](const Bytes& q) {
         return Reply(q, {CNAME(kToQuestion, "edge.example.test"), CNAME(Name("edge.example.test"), kHost)});
       },
       SB_DNS_ERROR_NOT_RESOLVED, {}},
      {"name error", [](const Bytes& q) { return Reply(q, {}, 0x8183); }, SB_DNS_ERROR_NOT_RESOLVED, {}},
  };
  for (const auto& c : cases) {
    LoopbackDNSServer server({{LoopbackDNSServer::kServer, c.make}});
    TStringList answers;
    EXPECT_EQ(Query(server, 5000, answers), c.result) << c.name;
    std::vector<std::string> got;
    for (int32_t i = 0; i < answers.GetCount(); ++i) got.push_back(answers[i]);
    EXPECT_EQ(got, c.addresses) << c.name;
  }
}

TEST(DNSClient, TruncatedReplyIsAskedAgainOverTCP) {
  // 0x8380: a response with TC set.
  LoopbackDNSServer server({{LoopbackDNSServer::kServer, [](const Bytes& q) { return Reply(q, {}, 0x8380); }}},
                           [](const Bytes& q) {
                             std::vector<RR> many;
                             for (uint8_t i = 1; i <= 40; ++i) many.push_back(A(kToQuestion, i));
                             return Reply(q, many);
                           });
  TStringList answers;
  EXPECT_EQ(Query(server, 5000, answers), 0);
  EXPECT_EQ(server.TcpQueries(), 1);
  ASSERT_EQ(answers.GetCount(), 40);
  EXPECT_EQ(answers[39], "192.0.2.40");

  // Over TCP, too, the reply must be the one to our question.
  LoopbackDNSServer forged({{LoopbackDNSServer::kServer, [](const Bytes& q) { return Reply(q, {}, 0x8380); }}},
                           [](const Bytes& q) { return Reply(q, {A(kToQuestion, 66)}, 0x8180, 1); });
  TStringList none;
  EXPECT_NE(Query(forged, 2000, none), 0);
  EXPECT_EQ(forged.TcpQueries(), 1);
  EXPECT_EQ(none.GetCount(), 0);
}

TEST(DNSClient, SettingsResolveThroughTheCheckedClient) {
  LoopbackDNSServer server({{LoopbackDNSServer::kOtherPort, [](const Bytes& q) { return Reply(q, {A(kToQuestion, 66)}); }},
                            {LoopbackDNSServer::kServer, kRight}});
  TElDNSSettings dns;
  dns.GetServers().Add("127.0.0.1");
  dns.SetPort(server.Port());
  dns.SetQueryTimeout(5000);
  TSockAddr a;
  std::string text;
  ASSERT_TRUE(dns.ResolveHostName(kHost, false, a));
  AddressToString(a, text);
  EXPECT_EQ(text, "192.0.2.1");
}

// A lost datagram costs a resend wait, not the query's whole time: the query
// time-out here is far longer than the waits, so a client that never sends
// its question again fails by its result. A refusal costs no wait at all.
// Every resend is the same query.
TEST(DNSClient, LostQueriesAreSentAgain) {
  struct Case {
    const char* name;
    int dropped;
    bool silentFirstServer;  // 127.0.0.2, asked first, takes queries and never answers
    int refusing;            // then asks of 127.0.0.9, where no one listens: refused at once
    int32_t timeout;
  };
  const Case cases[] = {
      {"first query lost", 1, false, 0, 20000},
      {"first two lost", 2, false, 0, 20000},
      {"only the second server answers", 0, true, 0, 20000},
      // Each refusal moves on at once, not after the silent one's wait.
      {"refusals between a silent and an answering server", 0, true, 8, 3000},
      {"no reply ever", INT_MAX, false, 0, 3000},
  };
  for (const auto& c : cases) {
    LoopbackDNSServer server({{LoopbackDNSServer::kServer, kRight}});
    server.DropFirst(c.dropped);
    int silent = -1;
    if (c.silentFirstServer) {
      silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(0x7F000002);
      a.sin_port = htons(server.Port());
      ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << c.name;
    }
    TElDNSHostsFileManager noHosts(testing::TempDir() + "/no-such-hosts-file");
    TElDNSSettings dns;
    dns.SetHostsFileManager(&noHosts);
    if (c.silentFirstServer) dns.GetServers().Add("127.0.0.2");
    for (int i = 0; i < c.refusing; ++i) dns.GetServers().Add("127.0.0.9");
    dns.GetServers().Add("127.0.0.1");
    dns.SetPort(server.Port());
    dns.SetQueryTimeout(c.timeout);
    dns.SetTotalTimeout(c.timeout);
    TSockAddr a;
    bool resolved = false;
    std::string error;
    try {
      resolved = dns.ResolveHostName(kHost, false, a);
    } catch (const EElDNSTimeoutError& e) {
      error = e.what();
    }
    if (c.dropped == INT_MAX) {
      EXPECT_EQ(error, "DNS request timed out") << c.name;
      EXPECT_EQ(dns.GetLastResolveCode(), SB_DNS_ERROR_TIMEOUT) << c.name;
    } else {
      EXPECT_EQ(error, "") << c.name;
      std::string text;
      if (resolved) AddressToString(a, text);
      EXPECT_EQ(text, "192.0.2.1") << c.name;
    }
    std::vector<Bytes> queries = server.UdpQueries();
    EXPECT_FALSE(queries.empty()) << c.name;
    if (c.dropped > 0) {
      EXPECT_GT(queries.size(), 1u) << c.name;
    }
    for (const auto& q : queries) EXPECT_EQ(q, queries[0]) << c.name;
    if (silent >= 0) ::close(silent);
  }
}

// Makes every poll of the calling thread (and of no other) fail with
// ENOMEM; false where the kernel does not let it.
bool FailPollOnThisThread() {
#if defined(__x86_64__)
  constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
#if defined(__x86_64__) || defined(__aarch64__)
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#ifdef __NR_poll
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_poll, 2, 0),
#else
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ppoll, 2, 0),
#endif
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ppoll, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOMEM),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#endif
}

// A wait that fails for good ends the lookup with its reason after one
// query, instead of asking again and again until the time-out.
TEST(DNSClient, FailingWaitEndsTheLookupWithItsReason) {
  LoopbackDNSServer server({{LoopbackDNSServer::kServer, kRight}});
  server.DropFirst(INT_MAX);
  TElDNSHostsFileManager noHosts(testing::TempDir() + "/no-such-hosts-file");
  TElDNSSettings dns;
  dns.SetHostsFileManager(&noHosts);
  dns.GetServers().Add("127.0.0.1");
  dns.SetPort(server.Port());
  dns.SetQueryTimeout(3000);
  dns.SetTotalTimeout(3000);
  std::vector<std::string> said;
  dns.OnDNSError = [&](const std::string& host, int32_t, const std::string& message) {
    said.push_back(host + ": " + message);
  };
  std::vector<int32_t> resolved;
  dns.OnDNSResolve = [&](const std::string&, const TStringList&, int32_t code, TSBDNSSecurityStatus) {
    resolved.push_back(code);
  };
  bool filtered = false;
  std::string error;
  // The filter stays with the thread that set it, which ends here.
  std::thread([&] {
    if (!(filtered = FailPollOnThisThread())) return;
    TSockAddr a;
    try {
      dns.ResolveHostName(kHost, false, a);
    } catch (const std::exception& e) {
      error = e.what();
    }
  }).join();
  if (!filtered) GTEST_SKIP() << "no seccomp filter can be set here";
  EXPECT_EQ(error, "Waiting for a DNS reply failed: Cannot allocate memory");
  EXPECT_EQ(said, std::vector<std::string>({"127.0.0.1: Waiting for a DNS reply failed: Cannot allocate memory"}));
  // The lookup is reported as one that ended any other way.
  EXPECT_EQ(resolved, std::vector<int32_t>({SB_DNS_ERROR_GENERAL}));
  EXPECT_EQ(dns.GetLastResolveCode(), SB_DNS_ERROR_GENERAL);
  for (int i = 0; i < 500 && server.UdpQueries().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(server.UdpQueries().size(), 1u);
}

}  // namespace
}  // namespace ovik
