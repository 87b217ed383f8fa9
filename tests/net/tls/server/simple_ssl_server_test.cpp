#include "crypto/front/key_material.h"
#include "net/tls/server/session_pool.h"
#include "net/tls/server/simple_ssl_server.h"
#include "net/tls/server/srp_credential_store.h"
#include "net/tls/tls_state.h"
#include "pki/x509/cert_storage.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../../../support/loopback.h"
#include "../../../support/run_tool.h"
#include "../../../support/trace_capture.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include "support/tls_peers.h"

namespace ovik {
namespace {

int32_t SuiteIndex(const std::string& name) {
  for (int32_t i = 0; i < SB_SUITE_COUNT; ++i)
    if (GetCipherSuiteName(i) == name) return i;
  return -1;
}

TEST(SimpleSSLServerSuites, RC4And3DESStartOffAndStaySwitchable) {
  TElSimpleSSLServer s;
  for (const char* weak : {"RSA_3DES_SHA", "ECDHE_ECDSA_RC4_SHA", "ECDHE_RSA_3DES_SHA", "ECDH_RSA_RC4_SHA"}) {
    const int32_t i = SuiteIndex(weak);
    ASSERT_GE(i, 0) << weak;
    EXPECT_FALSE(s.GetCipherSuiteEnabled(i)) << weak;
    s.SetCipherSuiteEnabled(i, true);
    EXPECT_TRUE(s.GetCipherSuiteEnabled(i)) << weak;
  }
  for (const char* on : {"RSA_AES128_SHA", "ECDHE_RSA_AES128_GCM_SHA256", "RSA_PSK_CHACHA20_POLY1305_SHA256"})
    EXPECT_TRUE(s.GetCipherSuiteEnabled(SuiteIndex(on))) << on;
  for (int32_t i = SB_SUITE_FIRST_TLS13; i <= SB_SUITE_LAST; ++i) EXPECT_TRUE(s.GetCipherSuiteEnabled(i));
  try {
    s.SetCipherSuiteEnabled(242, true);
    FAIL();
  } catch (const EElSimpleSSLServerError& e) {
    EXPECT_STREQ(e.what(), "Invalid cipher suite index [242]");
  }
  EXPECT_THROW(s.SendData(7, ByteArray{1}), EElSimpleSSLServerError);
}

int Connect(int port) { return test::LoopbackConnect(port); }

ByteArray ReadAll(int fd, size_t want) {
  ByteArray got;
  uint8_t buf[65536];
  while (got.size() < want) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

using test::SendAll;

class ServerFixture : public ::testing::Test {
protected:
  void Start(bool tls) {
    server.Port = 0;
    server.UseTLS = tls;
    server.OnData = [](TElSimpleSSLServerThread* t, const void* b, int32_t n) { t->GetTLSEngine()->SendData(b, n); };
    ASSERT_NE(test::StartListening(server), 0);
  }
  TElSimpleSSLServer server;
};

TEST_F(ServerFixture, PlainConnectionsEchoByteExact) {
  Start(false);
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int c = 0; c < 4; ++c)
    clients.emplace_back([&, c] {
      ByteArray data(200000);
      for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 31 + c);
      int fd = Connect(server.GetBoundPort());
      if (fd < 0) return;
      std::thread w([&] { SendAll(fd, data); });
      ByteArray got = ReadAll(fd, data.size());
      w.join();
      ::close(fd);
      if (got == data) ++ok;
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok.load(), 4);
}

// 50 ncat clients at once, 2 MB each, through the probe's plain echo
// server: every one gets its bytes back, and the server's thread count
// returns to what it was before they came (parked workers end after 10
// idle seconds).
TEST(SimpleSSLServerProcess, FiftyNcatClientsEchoedAndThreadsReturn) {
  if (::access("/usr/bin/ncat", X_OK) != 0) GTEST_SKIP() << "ncat missing";
  char tmpl[] = "/tmp/ovik-serve-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string out = test::RunTool(
      "cd " + dir + " && bash -c '"
      "threads() { awk \"/^Threads:/{print \\$2}\" /proc/$srv/status; }\n"
      "" + std::string(OVIK_PROBE_PATH) + " tls serve 0 --plain > port & srv=$!\n"
      "for i in $(seq 600); do [ -s port ] && break; sleep 0.1; done\n"
      "before=$(threads)\n"
      "for i in $(seq 50); do head -c 2000000 /dev/urandom > in$i; done\n"
      "for i in $(seq 50); do (timeout 60 ncat 127.0.0.1 $(head -1 port) < in$i > out$i) & done\n"
      "wait $(jobs -p | grep -vx $srv) 2>/dev/null\n"
      "ok=0; for i in $(seq 50); do cmp -s in$i out$i && ok=$((ok+1)); done\n"
      "for i in $(seq 600); do [ \"$(threads)\" = \"$before\" ] && break; sleep 0.1; done\n"
      "echo $ok $before $(threads); kill $srv'");
  test::RunTool("rm -rf " + dir);
  std::istringstream fields(out);
  int ok = 0, before = -1, after = -2;
  fields >> ok >> before >> after;
  EXPECT_EQ(ok, 50) << out;
  EXPECT_EQ(after, before) << out;
}

// Records a client may send first, records sent after a real ClientHello
// (openssl's, captured) but before any key exchange, and that hello
// offering only RC4 and 3DES suites or only one AES suite, each on a
// connection of its own to the probe's TLS server: python3 writes the
// bytes and reads the server's records; the probe reports the error.
TEST(SimpleSSLServerProcess, RawRecordsGetTheirAlerts) {
  const std::string data = std::string(OVIK_TEST_DATA_DIR) + "/net/tls/server";
  char tmpl[] = "/tmp/ovik-serve-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string out = test::RunTool(
      "cd " + dir + " && bash -c '"
      "hello=$(grep -A1 \"^\\[openssl-tls1.2\\]\" " + data + "/client_hellos.txt | sed -n \"s/^record = //p\")\n"
      "" + std::string(OVIK_PROBE_PATH) + " tls serve 0 --cert " + data + "/server_rsa.pem --key " + data +
      "/server_rsa.key > port 2> err & srv=$!\n"
      "for i in $(seq 600); do [ -s port ] && break; sleep 0.1; done\n"
      "/usr/bin/python3 " + data + "/raw_records.py $(head -1 port) err $hello; kill $srv'");
  test::RunTool("rm -rf " + dir);
  // name, records back (22 the server's first flight, 21 an alert),
  // alert level.description, the server's error code.
  EXPECT_EQ(out,
            "version-3.5 21 2.50 75792\n"          // record version not judged; its empty hello: decode_error
            "sslv2-hello 21 2.70 75795\n"          // SSL 2.0 form refused
            "type-25 21 2.10 75777\n"              // unexpected_message
            "appdata-first 21 2.10 75777\n"
            "ccs-first 21 2.10 75777\n"
            "appdata-after-hello 22,22,22,22,21 2.10 75777\n"
            "ccs-after-hello 22,22,22,22,21 2.10 75777\n"
            "weak-suites-only 21 2.71 75796\n"    // RC4 and 3DES are off
            "aes-only 22,22,22,21 2.10 75777\n");  // the same hello with AES

}

TEST_F(ServerFixture, ConnectionInfoByID) {
  std::atomic<uint64_t> id{0};
  server.OnDataFromClient = [&](TElSimpleSSLServerThread*, uint64_t ConnectionID, const ByteArray&) {
    id = ConnectionID;
  };
  Start(false);
  int fd = Connect(server.GetBoundPort());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::send(fd, "x", 1, 0), 1);
  ASSERT_EQ(ReadAll(fd, 1), ByteArray{'x'});
  sockaddr_in local{};
  socklen_t len = sizeof local;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len), 0);
  TElSimpleSSLServerConnectionInfo info;
  TElMemoryCertStorage clientCerts;
  server.GetConnectionInfo(int32_t(id.load()), info, &clientCerts);
  EXPECT_EQ(info.RemoteAddress, "127.0.0.1");
  EXPECT_EQ(info.RemotePort, ntohs(local.sin_port));
  // Pass-through: no handshake, no certificates.
  EXPECT_FALSE(info.GetConnectionInfo().ConnectionEstablished());
  EXPECT_EQ(clientCerts.GetCount(), 0);
  try {
    server.GetConnectionInfo(int32_t(id.load()) + 1000, info);
    ADD_FAILURE();
  } catch (const EElSimpleSSLServerError& e) {
    EXPECT_STREQ(e.what(), "Wrong connection ID");
  }
  ::close(fd);
}

// The record of a TLS connection, asked for by its ID once data arrived
// through a real handshake: version, suite and the peer's address.
TEST_F(ServerFixture, ConnectionInfoOfATLSConnection) {
  TElMemoryCertStorage certs;
  server.SetCertStorage(&certs);
  server.CommonName = "localhost";
  struct TCase {
    const char* Options;
    TSBVersion Version;
    const char* Suite;
  } cases[] = {
      {"-tls1_2 -cipher ECDHE-RSA-AES256-GCM-SHA384", sbTLS12, "ECDHE_RSA_AES256_GCM_SHA384"},
      {"-tls1_3 -ciphersuites TLS_CHACHA20_POLY1305_SHA256", sbTLS13, "CHACHA20_POLY1305_SHA256"},
  };
  std::mutex lock;
  std::deque<std::pair<int32_t, TElSimpleSSLServerConnectionInfo>> seen;  // the records stay where they are
  server.OnData = [&](TElSimpleSSLServerThread* t, const void*, int32_t) {
    std::lock_guard<std::mutex> g(lock);
    seen.emplace_back();
    seen.back().first = int32_t(t->GetConnectionId());
    server.GetConnectionInfo(seen.back().first, seen.back().second);
  };
  server.Port = 0;
  server.UseTLS = true;
  ASSERT_NE(test::StartListening(server), 0);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Options);
    test::RunTool("echo hello | timeout 60 " + ovik::test::PeerTool("openssl") +
                      " s_client " + std::string(c.Options) + " -connect 127.0.0.1:" +
                  std::to_string(server.GetBoundPort()) + " >/dev/null 2>&1");
  }
  server.SetActive(false);
  ASSERT_EQ(seen.size(), std::size(cases));
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(cases[i].Options);
    TElSimpleSSLServerConnectionInfo& info = seen[i].second;
    EXPECT_EQ(info.RemoteAddress, "127.0.0.1");
    EXPECT_GT(info.RemotePort, 0);
    EXPECT_NE(info.RemotePort, server.GetBoundPort());
    EXPECT_TRUE(info.GetConnectionInfo().ConnectionEstablished());
    EXPECT_EQ(info.GetConnectionInfo().Version(), cases[i].Version);
    EXPECT_EQ(info.GetConnectionInfo().GetCipherSuiteName(), cases[i].Suite);
  }
  EXPECT_NE(seen[0].first, seen[1].first);
}

// A TLS peer that sends more than the echo can write back and reads
// nothing, dropped while its connection's thread waits to write: the
// connection ends however full its socket is (its close writes only where
// there is room, and nothing after a record cut short).
TEST_F(ServerFixture, DropEndsATLSConnectionWhosePeerReadsNothing) {
  TElMemoryCertStorage certs;
  server.SetCertStorage(&certs);
  server.CommonName = "localhost";
  server.CloseDrainTime = 50;
  Start(true);
  char tmpl[] = "/tmp/ovik-drop-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  std::string peerOut;
  std::thread peer([&] {
    peerOut = test::RunTool(
        "/usr/bin/python3 -c '\n"
        "import select, socket, ssl, sys\n"
        "c = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT); c.check_hostname = False; c.verify_mode = ssl.CERT_NONE\n"
        "raw = socket.create_connection((\"127.0.0.1\", " + std::to_string(server.GetBoundPort()) + "))\n"
        "raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)\n"
        "s = c.wrap_socket(raw); s.settimeout(5)\n"
        "try:\n"
        "  while True: s.sendall(b\"x\" * 65536)\n"
        "except (socket.timeout, OSError): pass\n"
        "open(\"" + dir + "/stalled\", \"w\").close()\n"
        "import os, time\n"
        "for i in range(1200):\n"
        "  if os.path.exists(\"" + dir + "/done\"): break\n"
        "  time.sleep(0.05)\n"
        "print(\"stalled\")\n"
        "' 2>&1");
  });
  for (int i = 0; i < 6000 && ::access((dir + "/stalled").c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(server.GetClientCount(), 1);
  TElTCPServerClientThread* t = server.GetClient(0);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(server.DropClient(int32_t(t->GetConnectionId()), false));
  for (int i = 0; i < 6000 && server.GetClientCount() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(server.GetClientCount(), 0);
  // A connection still there ends with the server.
  server.SetActive(false);
  test::RunTool("touch " + dir + "/done");
  peer.join();
  test::RunTool("rm -rf " + dir);
  EXPECT_NE(peerOut.find("stalled"), std::string::npos) << peerOut;
}

// The threaded server forgets a storage, pool or store that is freed while
// it refers to it; connections started afterwards get none.
TEST(SimpleSSLServerStorages, FreedOnesAreForgotten) {
  TElSimpleSSLServer s;
  auto certs = std::make_unique<TElMemoryCertStorage>();
  auto issuers = std::make_unique<TElMemoryCertStorage>();
  auto keys = std::make_unique<TElKeyMaterialStorage>();
  auto pool = std::make_unique<TElSessionPool>();
  auto srp = std::make_unique<TElSRPCredentialStore>();
  s.SetCertStorage(certs.get());
  s.SetClientCertStorage(issuers.get());
  s.SetKeyStorage(keys.get());
  s.SetSessionPool(pool.get());
  s.SetSRPCredentialStore(srp.get());
  EXPECT_EQ(s.GetKeyStorage(), keys.get());
  EXPECT_EQ(s.GetClientCertStorage(), issuers.get());
  issuers.reset();
  keys.reset();
  EXPECT_EQ(s.GetClientCertStorage(), nullptr);
  EXPECT_EQ(s.GetKeyStorage(), nullptr);
  EXPECT_EQ(s.GetCertStorage(), certs.get());
  certs.reset();
  pool.reset();
  srp.reset();
  EXPECT_EQ(s.GetCertStorage(), nullptr);
  EXPECT_EQ(s.GetSessionPool(), nullptr);
  EXPECT_EQ(s.GetSRPCredentialStore(), nullptr);
}

// With TLS on, the connection core answers on the wire.
TEST_F(ServerFixture, TLSConnectionRefusesBadFirstRecord) {
  std::atomic<int32_t> code{0};
  server.OnSSLError = [&](TElSimpleSSLServerThread*, int32_t c, bool, bool) { code = c; };
  Start(true);
  int fd = Connect(server.GetBoundPort());
  ASSERT_GE(fd, 0);
  // The record's version is not judged; the empty ClientHello in it is.
  const uint8_t hello[] = {22, 3, 5, 0, 4, 1, 0, 0, 0};
  ASSERT_EQ(::send(fd, hello, sizeof hello, 0), ssize_t(sizeof hello));
  ByteArray got = ReadAll(fd, 100);
  ::close(fd);
  EXPECT_EQ(got, (ByteArray{21, 3, 3, 0, 2, 2, 50}));
  server.SetActive(false);
  EXPECT_EQ(code.load(), 75792);
}

// After its alert the server shuts its side and drops what the client
// still sends, instead of resetting the connection under it: every write of
// the client after the alert goes through, and then it reads the end.
TEST_F(ServerFixture, AlertReachesAClientThatGoesOnSending) {
  Start(true);
  int fd = Connect(server.GetBoundPort());
  ASSERT_GE(fd, 0);
  const uint8_t hello[] = {22, 3, 5, 0, 4, 1, 0, 0, 0};
  ASSERT_EQ(::send(fd, hello, sizeof hello, 0), ssize_t(sizeof hello));
  EXPECT_EQ(ReadAll(fd, 7), (ByteArray{21, 3, 3, 0, 2, 2, 50}));
  const ByteArray more(size_t(4) << 20, 0x17);
  EXPECT_EQ(SendAll(fd, more), more.size());
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(ReadAll(fd, 1), ByteArray());
  ::close(fd);
}

// A handshake message refused for its announced length is mostly still on
// its way when the alert leaves: the connection reads what the peer still
// owes of it, however short the drain after other alerts is, so a client
// that sends the whole message before it reads gets the alert and the end,
// not a reset. (16 MB: more than the sockets' buffers hold.) Also when the
// message comes in small records, whose headers and protection cost more
// than full ones: as a peer held to a max_fragment_length of 512 sends them
// protected (here plaintext records of 16 bytes: less than the 256 bytes of
// protection a 512-byte record may carry).
TEST_F(ServerFixture, AlertReachesAClientSendingAnOverlongMessage) {
  server.CloseDrainTime = 1;
  Start(true);
  for (const size_t record : {size_t(16384), size_t(16)}) {
    SCOPED_TRACE(record);
    int fd = Connect(server.GetBoundPort());
    ASSERT_GE(fd, 0);
    const timeval bound{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    const ByteArray input = test::HandshakeMessageInRecords(1, 0xFFFFFF, record);
    EXPECT_EQ(SendAll(fd, input), input.size());
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(ReadAll(fd, 8), (ByteArray{21, 3, 3, 0, 2, 2, 50}));
    uint8_t b;
    EXPECT_EQ(::recv(fd, &b, 1, 0), 0) << std::strerror(errno);
    ::close(fd);
  }
}

// Stopping the server ends every drain at once, however long a refused
// message's drain may last and however silent its peer is.
TEST_F(ServerFixture, StoppingEndsTheDrainOfARefusedMessage) {
  server.RefusedMessageDrainTime = 600000;
  Start(true);
  const int fd = Connect(server.GetBoundPort());
  ASSERT_GE(fd, 0);
  const uint8_t header[] = {22, 3, 3, 0, 4, 1, 0xFF, 0xFF, 0xFF};  // a ClientHello of 2^24 - 1
  ASSERT_EQ(::send(fd, header, sizeof header, 0), ssize_t(sizeof header));
  // The alert and the server's end: it drains what the peer owes from here.
  EXPECT_EQ(ReadAll(fd, 8), (ByteArray{21, 3, 3, 0, 2, 2, 50}));
  auto stopped = std::async(std::launch::async, [this] { server.SetActive(false); });
  if (stopped.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    ADD_FAILURE() << "stopping waited for the drain";
  ::close(fd);  // ends the drain for a server that waits on
  stopped.get();
}

// A refused message's drain that ends at its time limit, short of what the
// peer owes, is said.
TEST_F(ServerFixture, ADrainEndingShortOfARefusedMessageIsSaid) {
  test::TraceCapture trace(testing::TempDir() + "drain_trace.log", llWarning);
  server.RefusedMessageDrainTime = 50;
  Start(true);
  const int fd = Connect(server.GetBoundPort());
  ASSERT_GE(fd, 0);
  const uint8_t header[] = {22, 3, 3, 0, 4, 1, 0xFF, 0xFF, 0xFF};  // a ClientHello of 2^24 - 1
  ASSERT_EQ(::send(fd, header, sizeof header, 0), ssize_t(sizeof header));
  EXPECT_EQ(ReadAll(fd, 8), (ByteArray{21, 3, 3, 0, 2, 2, 50}));
  for (int i = 0; i < 12000 && server.GetClientCount() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string log = trace.Log();
  EXPECT_NE(log.find("Drain ended after its limit of 50 ms: 0 of "), std::string::npos) << log;
  ::close(fd);
}

// Peers that go on sending after the server's alert hold their places only
// while nobody else needs them: at a full server where every connection is
// draining such a peer, a new client takes the place of one at once. So do
// peers owing the rest of a message refused for its length (drained for a
// minute) that send nothing more.
TEST_F(ServerFixture, DrainingPeersGiveWayToNewClients) {
  server.MaxConnections = 3;
  Start(true);
  const int port = server.GetBoundPort();
  const uint8_t hello[] = {22, 3, 5, 0, 4, 1, 0, 0, 0};
  const uint8_t overlong[] = {22, 3, 3, 0, 4, 1, 0xFF, 0xFF, 0xFF};  // a ClientHello of 2^24 - 1
  const ByteArray alert{21, 3, 3, 0, 2, 2, 50};
  for (const bool sending : {true, false}) {
    SCOPED_TRACE(sending ? "peers sending on" : "silent peers owing a refused message");
    std::vector<int> peers;
    std::vector<std::thread> senders;
    for (int i = 0; i < 3; ++i) {
      const int fd = Connect(port);
      ASSERT_GE(fd, 0);
      peers.push_back(fd);
      if (sending) {
        ASSERT_EQ(::send(fd, hello, sizeof hello, 0), ssize_t(sizeof hello));
      } else {
        ASSERT_EQ(::send(fd, overlong, sizeof overlong, 0), ssize_t(sizeof overlong));
      }
      ASSERT_EQ(ReadAll(fd, 7), alert);
      if (sending)
        senders.emplace_back([fd] {
          const ByteArray more(65536, 0x17);
          for (int k = 0; k < 1024; ++k)
            if (::send(fd, more.data(), more.size(), MSG_NOSIGNAL) <= 0) break;
        });
      // The server has shut its side: it drains from here on.
      ASSERT_EQ(ReadAll(fd, 1), ByteArray());
    }
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, hello, sizeof hello, 0), ssize_t(sizeof hello));
    EXPECT_EQ(ReadAll(fd, 7), alert);
    ::close(fd);
    for (int p : peers) ::shutdown(p, SHUT_RDWR);
    for (auto& t : senders) t.join();
    for (int p : peers) ::close(p);
    // The next row starts at an empty server.
    for (int i = 0; i < 12000 && server.GetClientCount() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// --- connections reached from other threads ---------------------------------------------------

// Plain connections that each sent one byte, with their IDs in the order
// they arrived.
class ThreadsFixture : public ::testing::Test {
protected:
  void Start() {
    server.Port = 0;
    server.OnData = [this](TElSimpleSSLServerThread* t, const void* data, int32_t size) {
      {
        std::lock_guard<std::mutex> g(FLock);
        if (std::find(FIds.begin(), FIds.end(), int32_t(t->GetConnectionId())) == FIds.end())
          FIds.push_back(int32_t(t->GetConnectionId()));
      }
      if (OnEachData) OnEachData(static_cast<const char*>(data), size);
    };
    ASSERT_NE(test::StartListening(server), 0);
  }
  // Connects Count clients that each send a byte; their IDs, in the order
  // of fds (empty when not all arrived).
  std::vector<int32_t> Connect(std::vector<int>& fds, size_t Count) {
    const size_t known = Ids().size();
    for (size_t i = 0; i < Count; ++i) {
      const int fd = test::LoopbackConnect(server.GetBoundPort());
      if (fd < 0) return {};
      fds.push_back(fd);
      if (::send(fd, "h", 1, MSG_NOSIGNAL) != 1) return {};
      // One at a time: the IDs come in the clients' order.
      for (int k = 0; k < 2000 && Ids().size() < known + i + 1; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::vector<int32_t> ids = Ids();
    if (ids.size() != known + Count) return {};
    return std::vector<int32_t>(ids.end() - ptrdiff_t(Count), ids.end());
  }
  std::vector<int32_t> Ids() {
    std::lock_guard<std::mutex> g(FLock);
    return FIds;
  }
  ~ThreadsFixture() override { Release(); }
  // From Hold on, a 'w' from a peer holds its connection's thread in its
  // own event until Release. Set before Start.
  void HoldOnW() {
    OnEachData = [this](const char* data, int32_t size) {
      if (!FHolding || size < 1 || data[0] != 'w') return;
      std::unique_lock<std::mutex> l(FHoldLock);
      FHeld = true;
      FHoldChange.notify_all();
      FHoldChange.wait_for(l, std::chrono::seconds(60), [&] { return FReleased; });
    };
  }
  // Sends the 'w' on fd; true once the connection's thread is held.
  bool Hold(int fd) {
    FHolding = true;
    if (::send(fd, "w", 1, MSG_NOSIGNAL) != 1) return false;
    std::unique_lock<std::mutex> l(FHoldLock);
    return FHoldChange.wait_for(l, std::chrono::seconds(30), [&] { return FHeld; });
  }
  // Starts, connects one peer and holds its connection's thread; its ID
  // (none when it did not come to be held).
  std::vector<int32_t> StartHeld(std::vector<int>& fds) {
    HoldOnW();
    Start();
    std::vector<int32_t> ids = Connect(fds, 1);
    if (ids.size() != 1 || !Hold(fds[0])) return {};
    return ids;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> g(FHoldLock);
      FReleased = true;
    }
    FHoldChange.notify_all();
  }
  // Reads from fd until Count bytes came, the peer ended, or a minute
  // passed; how many came.
  static size_t Receive(int fd, size_t Count) {
    size_t got = 0;
    char b[8192];
    for (int i = 0; i < 600 && got < Count; ++i) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) == 1) {
        const ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n <= 0) break;
        got += size_t(n);
      }
    }
    return got;
  }
  bool Emptied() {
    for (int i = 0; i < 6000 && server.GetClientCount() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return server.GetClientCount() == 0;
  }
  TElSimpleSSLServer server;
  // Runs on a connection's thread for what it receives; set before Start.
  std::function<void(const char* data, int32_t size)> OnEachData;

private:
  std::mutex FLock;
  std::vector<int32_t> FIds;
  std::atomic<bool> FHolding{false};
  std::mutex FHoldLock;
  std::condition_variable FHoldChange;
  bool FHeld = false, FReleased = false;
};

// Each of several threads sends on a connection of its own while that
// connection's thread, held on it (idle sleeps), checks its time-outs:
// every byte arrives, and no connection is taken for idle meanwhile. (The
// server stops them: a connection's own end is not ordered with a send
// from another thread.)
TEST_F(ThreadsFixture, SendsFromOtherThreadsWhileConnectionsRun) {
  server.IdleSleep = 1;
  Start();
  constexpr size_t kConnections = 4;
  constexpr int kRounds = 300;
  std::vector<int> fds;
  const std::vector<int32_t> ids = Connect(fds, kConnections);
  ASSERT_EQ(ids.size(), kConnections);
  std::vector<std::thread> senders;
  std::atomic<int> failed{0};
  for (size_t c = 0; c < kConnections; ++c)
    senders.emplace_back([&, c] {
      for (int r = 0; r < kRounds; ++r) try {
          server.SendText(ids[c], "x");
        } catch (const std::exception&) {
          ++failed;
        }
    });
  for (size_t c = 0; c < kConnections; ++c) EXPECT_EQ(ReadAll(fds[c], kRounds), ByteArray(kRounds, 'x')) << c;
  for (auto& t : senders) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(server.GetClientCount(), int32_t(kConnections));
  server.SetActive(false);
  EXPECT_EQ(server.GetClientCount(), 0);
  for (int fd : fds) ::close(fd);
}

// Several threads send on connections whose peers close meanwhile, and whose
// threads end on their own: a send either is handed over or fails with its
// reason; none touches a connection that has ended.
TEST_F(ThreadsFixture, SendsFromOtherThreadsWhileConnectionsEnd) {
  Start();
  constexpr size_t kConnections = 4;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    std::vector<int> fds;
    const std::vector<int32_t> ids = Connect(fds, kConnections);
    ASSERT_EQ(ids.size(), kConnections);
    std::atomic<bool> done{false};
    std::vector<std::thread> senders;
    for (size_t c = 0; c < kConnections; ++c)
      senders.emplace_back([&, c] {
        while (!done) try {
            server.SendText(ids[c], "x");
          } catch (const EElSimpleSSLServerError&) {
            if (server.GetClientThread(ids[c]) == nullptr) return;
          }
      });
    for (int fd : fds) ::close(fd);
    const bool emptied = Emptied();
    done = true;
    for (auto& t : senders) t.join();
    EXPECT_TRUE(emptied);
  }
}

// A send from another thread to a peer that reads nothing holds up no
// other connection: a newcomer is served meanwhile, and a drop ends the
// connection however much waits for its peer.
TEST_F(ThreadsFixture, SendToAPeerThatReadsNothingHoldsUpNoOther) {
  Start();
  std::vector<int> fds;
  const std::vector<int32_t> ids = Connect(fds, 1);
  ASSERT_EQ(ids.size(), 1u);
  const int small = 4096;
  ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::atomic<bool> returned{false};
  std::thread sender([&] {
    try {
      server.SendData(ids[0], ByteArray(15 << 20, 'x'));
    } catch (const std::exception&) {
    }
    returned = true;
  });
  // The send is under way once its first bytes arrive.
  pollfd first{fds[0], POLLIN, 0};
  ASSERT_EQ(::poll(&first, 1, 30000), 1);
  std::vector<int> later;
  const bool served = Connect(later, 1).size() == 1;
  EXPECT_TRUE(served);
  bool dropped = false;
  if (served) {
    dropped = server.DropClient(ids[0], false);
    for (int i = 0; i < 6000 && server.GetClientCount() > 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(dropped);
  EXPECT_EQ(server.GetClientCount(), 1);
  // What held the server up lets go once its peer is gone.
  for (int fd : fds) ::close(fd);
  sender.join();
  EXPECT_TRUE(returned.load());
  for (int fd : later) ::close(fd);
  EXPECT_TRUE(Emptied());
}

// The bound on sends waiting for a connection's thread: one send larger
// than the bound is taken when none waits, and arrives whole; while the
// connection's thread is busy, what would pass the bound is refused with
// its reason.
TEST_F(ThreadsFixture, PendingSendsAreBoundedNotSingleOnes) {
  server.MaxPendingSend = 4096;
  HoldOnW();
  Start();
  std::vector<int> fds;
  const std::vector<int32_t> ids = Connect(fds, 1);
  ASSERT_EQ(ids.size(), 1u);
  const ByteArray large(64 << 10, 'L');
  EXPECT_NO_THROW(server.SendData(ids[0], large));
  EXPECT_EQ(Receive(fds[0], large.size()), large.size());
  ASSERT_TRUE(Hold(fds[0]));
  EXPECT_NO_THROW(server.SendData(ids[0], ByteArray(3000, 'a')));
  std::string refusal;
  try {
    server.SendData(ids[0], ByteArray(3000, 'b'));
  } catch (const std::exception& e) {
    refusal = e.what();
  }
  EXPECT_NE(refusal.find("MaxPendingSend"), std::string::npos) << refusal;
  Release();
  // What was taken arrives after the release.
  EXPECT_EQ(Receive(fds[0], 3000), 3000u);
  for (int fd : fds) ::close(fd);
  server.SetActive(false);
}

// Keep-alives asked while the connection's thread is held count no bytes
// against the bound: one waits for any number of them, and a send behind
// them still queues.
TEST_F(ThreadsFixture, KeepAlivesWaitingAreHeldToOne) {
  std::vector<int> fds;
  const std::vector<int32_t> ids = StartHeld(fds);
  ASSERT_EQ(ids.size(), 1u);
  for (int i = 0; i < 10000; ++i) server.SendKeepAlive(ids[0]);
  EXPECT_EQ(server.GetPendingPosts(ids[0]), 1);
  server.SendData(ids[0], ByteArray(10, 'a'));
  server.SendKeepAlive(ids[0]);
  EXPECT_EQ(server.GetPendingPosts(ids[0]), 2);
  Release();
  EXPECT_EQ(Receive(fds[0], 10), 10u);
  EXPECT_EQ(server.GetPendingPosts(ids[0]), 0);
  EXPECT_EQ(server.GetPendingPosts(ids[0] + 1000), -1);
  for (int fd : fds) ::close(fd);
  server.SetActive(false);
}

// Empty sends from other threads count no bytes either: they queue nothing,
// and keep every refusal of a send.
TEST_F(ThreadsFixture, EmptySendsQueueNothing) {
  std::vector<int> fds;
  const std::vector<int32_t> ids = StartHeld(fds);
  ASSERT_EQ(ids.size(), 1u);
  for (int i = 0; i < 10000; ++i) server.SendData(ids[0], ByteArray());
  server.SendText(ids[0], "");
  EXPECT_EQ(server.GetPendingPosts(ids[0]), 0);
  EXPECT_THROW(server.SendData(ids[0] + 1000, ByteArray()), EElSimpleSSLServerError);
  server.SendData(ids[0], ByteArray(10, 'a'));
  EXPECT_EQ(server.GetPendingPosts(ids[0]), 1);
  Release();
  EXPECT_EQ(Receive(fds[0], 10), 10u);
  for (int fd : fds) ::close(fd);
  server.SetActive(false);
}

// Connections dropped from other threads while their own threads read what
// the peers go on sending: each ends (its peer sees the end), none is left,
// and a dropped ID is no longer found.
TEST_F(ThreadsFixture, DropsFromOtherThreadsWhilePeersSend) {
  server.CloseDrainTime = 50;
  Start();
  constexpr size_t kConnections = 4;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    std::vector<int> fds;
    const std::vector<int32_t> ids = Connect(fds, kConnections);
    ASSERT_EQ(ids.size(), kConnections);
    std::vector<std::thread> peers, droppers;
    std::atomic<int> ended{0};
    for (int fd : fds)
      peers.emplace_back([&, fd] {
        const ByteArray chunk(512, 'p');
        // Until the server's end reaches this side.
        for (int k = 0; k < 100000; ++k) {
          if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
          char b[4096];
          const ssize_t n = ::recv(fd, b, sizeof b, MSG_DONTWAIT);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
        }
        ++ended;
      });
    for (size_t c = 0; c < kConnections; ++c)
      droppers.emplace_back([&, c] { EXPECT_TRUE(server.DropClient(ids[c], (round + int(c)) % 2 == 0)); });
    for (auto& t : droppers) t.join();
    for (int32_t id : ids) EXPECT_FALSE(server.DropClient(id, true));
    for (auto& t : peers) t.join();
    EXPECT_EQ(ended.load(), int(kConnections));
    for (int fd : fds) ::close(fd);
    EXPECT_TRUE(Emptied());
  }
}

// The server started and stopped on one thread while others ask whether it
// is active and where it listens.
TEST_F(ThreadsFixture, StartAndStopWhileOthersAsk) {
  std::atomic<bool> done{false};
  std::vector<std::thread> askers;
  for (int i = 0; i < 3; ++i)
    askers.emplace_back([&] {
      while (!done) {
        // Active with no port yet, or stopped: either may be seen.
        if (server.GetActive()) (void)server.GetBoundPort();
        std::this_thread::yield();
      }
    });
  for (int round = 0; round < 20; ++round) {
    Start();
    server.SetActive(false);
    EXPECT_FALSE(server.GetActive());
    EXPECT_EQ(server.GetBoundPort(), 0);
  }
  done = true;
  for (auto& t : askers) t.join();
}

}  // namespace
}  // namespace ovik
