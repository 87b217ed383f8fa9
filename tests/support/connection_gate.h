#pragma once
// Holds one connection of a threaded server before its next wait for input,
// so that what its peer sends meanwhile stays unread in the socket: tests
// of a full server drive a newcomer into exactly that moment.
#include <sys/ioctl.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "net/socket/tcp_server.h"

namespace ovik::test {

class TConnectionGate {
public:
  // Connection Id is held at its next wait for input from now on.
  void Close(uint64_t Id) {
    std::lock_guard<std::mutex> l(FMutex);
    FId = Id;
    FClosed = true;
    FUntilRead = false;
  }
  // The held connection goes on until it has read all its peer sent (none
  // waits in its socket, none read ahead), and is held at the wait after.
  void Step() {
    {
      std::lock_guard<std::mutex> l(FMutex);
      ++FStep;
      FHeld = -1;
      FUntilRead = true;
    }
    FCond.notify_all();
  }
  void Open() {
    {
      std::lock_guard<std::mutex> l(FMutex);
      FClosed = false;
    }
    FCond.notify_all();
  }
  // Called by a connection's thread before it waits for input. It goes on
  // when the gate opens or the server ends the connection (bounded).
  void Hold(TElTCPServerClientThread* T) {
    std::unique_lock<std::mutex> l(FMutex);
    if (!FClosed || T->GetConnectionId() != FId) return;
    const TElSocket* s = T->GetSocket();
    int waiting = 0;
    if (FUntilRead && s && (s->HasReadAhead() || (::ioctl(s->GetHandle(), FIONREAD, &waiting) == 0 && waiting > 0)))
      return;
    FHeld = s ? s->GetHandle() : -1;
    FCond.notify_all();
    const uint64_t step = FStep;
    for (int i = 0; i < 3000 && FClosed && FStep == step && !T->GetTerminated(); ++i)
      FCond.wait_for(l, std::chrono::milliseconds(10));
    FHeld = -1;
  }
  // The connection is held (bounded wait).
  bool Holding() {
    return Until([this] { return FHeld >= 0; });
  }
  // The held connection has unread bytes of its peer in its socket
  // (bounded wait).
  bool HeldWithInput() {
    return Until([this] {
      int waiting = 0;
      return FHeld >= 0 && ::ioctl(FHeld, FIONREAD, &waiting) == 0 && waiting > 0;
    });
  }

private:
  template <class F>
  bool Until(F Done) {
    std::unique_lock<std::mutex> l(FMutex);
    for (int i = 0; i < 1000 && !Done(); ++i) FCond.wait_for(l, std::chrono::milliseconds(5));
    return Done();
  }
  std::mutex FMutex;
  std::condition_variable FCond;
  bool FClosed = false;
  uint64_t FId = 0;
  uint64_t FStep = 0;
  bool FUntilRead = false;
  int FHeld = -1;
};

}  // namespace ovik::test
