#pragma once
// Peers on 127.0.0.1 for socket tests: a scripted TCP peer that checks and
// answers byte for byte, and outside servers started as child processes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace net_test {

using Bytes = std::vector<uint8_t>;

inline Bytes B(std::initializer_list<int> v) {
  Bytes r;
  for (int x : v) r.push_back(uint8_t(x));
  return r;
}
inline Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (auto& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// A listening TCP socket on 127.0.0.1 and a kernel-chosen port.
inline int ListenLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) ::close(fd);
    port = 0;
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

// A port for servers that take a port argument, reserved for this process
// until it exits. Ports come from below the kernel's ephemeral range, so no
// outgoing connection or bind to port 0 (of this suite or anyone else) takes
// one between this call and the server's bind; an abstract unix socket named
// after the port keeps the suite's other processes from choosing it too.
// Each port is checked free by a bind without SO_REUSEADDR, so any server
// can take it.
inline int FreePort() {
  constexpr int kFirst = 20000, kCount = 12000;
  static std::atomic<uint32_t> next{uint32_t(::getpid()) * 7919u};
  for (int tries = 0; tries < kCount; ++tries) {
    const int port = kFirst + int(next.fetch_add(1) % kCount);
    const int lock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lock < 0) break;
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    const int n = std::snprintf(name.sun_path + 1, sizeof name.sun_path - 1, "ovik-test-port-%d", port);
    if (::bind(lock, reinterpret_cast<sockaddr*>(&name), socklen_t(offsetof(sockaddr_un, sun_path) + 1 + n)) != 0) {
      ::close(lock);  // another process of the suite holds it
      continue;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) ::close(fd);
    if (free) return port;  // the lock stays open until the process ends
    ::close(lock);
  }
  int port = 0;
  const int fd = ListenLoopback(port);
  if (fd >= 0) ::close(fd);
  return port;
}

// A guard only: an outside server starts slowly on a loaded machine.
inline bool WaitListening(int port, int ms = 60000) {
  for (int waited = 0; waited < ms; waited += 50) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// One connection at a time; each step reads what the client sends (a fixed
// count, or up to a blank line) and writes the reply. Every wait is bounded.
class ScriptedPeer {
 public:
  struct Step {
    size_t expect = 0;           // bytes to read; 0 reads up to CR LF CR LF
    Bytes reply;                 // written after the read
    bool closeAfter = false;     // close at once after the reply
    bool noRead = false;         // write the reply a moment later without reading
  };

  explicit ScriptedPeer(std::vector<std::vector<Step>> connections) : FConnections(std::move(connections)) {
    FListen = ListenLoopback(FPort);
    if (::pipe2(FStop, O_CLOEXEC) != 0) FStop[0] = FStop[1] = -1;
    FThread = std::thread([this] { Run(); });
  }
  // A script its client did not play to the end stops here, without
  // waiting out its bounds.
  ~ScriptedPeer() {
    if (FStop[1] >= 0) (void)::write(FStop[1], "x", 1);
    Join();
    if (FListen >= 0) ::close(FListen);
    for (int fd : FStop)
      if (fd >= 0) ::close(fd);
  }
  int Port() const { return FPort; }
  // Everything read, per connection; valid after Join.
  const std::vector<Bytes>& Received() {
    Join();
    return FReceived;
  }
  void Join() {
    if (FThread.joinable()) FThread.join();
  }

 private:
  // Input on fd within ms; false also once the peer is to stop.
  bool WaitIn(int fd, int ms) {
    pollfd p[2] = {{fd, POLLIN, 0}, {FStop[0], POLLIN, 0}};
    return ::poll(p, 2, ms) > 0 && !(p[1].revents & POLLIN) && (p[0].revents & (POLLIN | POLLHUP | POLLERR));
  }
  // A guard only: the client may be an outside program, or reach this peer
  // through one (a proxy), on a loaded machine.
  static constexpr int kWaitMs = 60000;
  void Run() {
    for (auto& steps : FConnections) {
      FReceived.emplace_back();
      if (!WaitIn(FListen, kWaitMs)) return;
      int c = ::accept(FListen, nullptr, nullptr);
      if (c < 0) return;
      Bytes& got = FReceived.back();
      bool closed = false;
      for (auto& st : steps) {
        size_t base = got.size();
        auto done = [&] {
          if (st.expect) return got.size() - base >= st.expect;
          return got.size() - base >= 4 && std::memcmp(&got[got.size() - 4], "\r\n\r\n", 4) == 0;
        };
        if (st.noRead) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        while (!st.noRead && !done()) {
          if (!WaitIn(c, kWaitMs)) break;
          uint8_t b;
          // One byte at a time so that no step reads into the next.
          if (::recv(c, &b, 1, 0) != 1) break;
          got.push_back(b);
        }
        if (!st.reply.empty()) (void)::send(c, st.reply.data(), st.reply.size(), MSG_NOSIGNAL);
        if (st.closeAfter) {
          closed = true;
          break;
        }
      }
      // Whatever follows until the client closes (bounded).
      while (!closed && WaitIn(c, 2000)) {
        uint8_t b[256];
        ssize_t n = ::recv(c, b, sizeof b, 0);
        if (n <= 0) break;
        got.insert(got.end(), b, b + n);
      }
      ::close(c);
    }
  }

  std::vector<std::vector<Step>> FConnections;
  std::vector<Bytes> FReceived;
  int FListen = -1, FPort = 0;
  int FStop[2] = {-1, -1};
  std::thread FThread;
};

// A child process, ended (SIGTERM, then SIGKILL) when the object goes.
class ChildProcess {
 public:
  explicit ChildProcess(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&FPid, args[0], &fa, nullptr, args.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~ChildProcess() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    for (int i = 0; i < 40; ++i) {
      if (::waitpid(FPid, nullptr, WNOHANG) == FPid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
  }
  bool Started() const { return FPid > 0; }

 private:
  pid_t FPid = -1;
};

inline bool HaveTool(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

}  // namespace net_test
