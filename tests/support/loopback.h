#pragma once
// Plain sockets to a server on 127.0.0.1, for tests of the threaded servers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

// How much of data goes out before a write fails.
inline size_t SendAll(int fd, const ByteArray& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += size_t(n);
  }
  return sent;
}

// A whole handshake message of the type announcing length (its body zeros)
// in plaintext TLS 1.2 records of record bytes.
inline ByteArray HandshakeMessageInRecords(uint8_t type, size_t length, size_t record = 16384) {
  ByteArray message(4 + length, 0);
  message[0] = type;
  message[1] = uint8_t(length >> 16);
  message[2] = uint8_t(length >> 8);
  message[3] = uint8_t(length);
  ByteArray records;
  records.reserve(message.size() + (message.size() / record + 1) * 5);
  for (size_t at = 0; at < message.size(); at += record) {
    const size_t n = std::min(record, message.size() - at);
    records.insert(records.end(), {22, 3, 3, uint8_t(n >> 8), uint8_t(n)});
    records.insert(records.end(), message.begin() + ptrdiff_t(at), message.begin() + ptrdiff_t(at + n));
  }
  return records;
}

// Activates the server and waits for its listening socket; the bound port, 0 on failure.
inline int StartListening(TElTCPServer& server) {
  server.SetActive(true);
  for (int i = 0; i < 500 && server.GetBoundPort() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return server.GetBoundPort();
}

}  // namespace ovik::test
