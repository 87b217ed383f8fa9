#pragma once
// Plain sockets to a server on 127.0.0.1, for tests of the threaded servers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "net/socket/tcp_server.h"

namespace ovik::test {

// A connected socket with a receive time-out, or -1.
inline int LoopbackConnect(int port, int timeoutSeconds = 10) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{timeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Everything the peer sends until it closes (or the time-out passes).
inline std::string ReadToClose(int fd) {
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, size_t(n));
  return got;
}

// Activates the server and waits for its listening socket; the bound port, 0 on failure.
inline int StartListening(TElTCPServer& server) {
  server.SetActive(true);
  for (int i = 0; i < 500 && server.GetBoundPort() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return server.GetBoundPort();
}

}  // namespace ovik::test
