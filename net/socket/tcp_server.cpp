#include "net/socket/tcp_server.h"

#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <thread>
#include <unordered_map>
#include <utility>

#include "rtl/datetime.h"
#include "rtl/text.h"
#include "rtl/trace.h"

namespace ovik {

namespace {
uint32_t Tick32() { return uint32_t(GetTickCount64()); }
// The connection whose work the calling thread is doing, if any.
thread_local TElTCPServerClientThread* tServing = nullptr;
class TServing {
public:
  explicit TServing(TElTCPServerClientThread* T) noexcept : FOld(std::exchange(tServing, T)) {}
  ~TServing() { tServing = FOld; }
  TServing(const TServing&) = delete;
  TServing& operator=(const TServing&) = delete;

private:
  TElTCPServerClientThread* FOld;
};
// Milliseconds since Tick; none for a tick another thread took after this
// one read the clock.
uint32_t TicksSince(uint32_t Tick) {
  const uint32_t d = Tick32() - Tick;
  return int32_t(d) < 0 ? 0 : d;
}

// Connections run on parked OS threads when one is free: a new OS thread
// for every short connection costs more than a resumed handshake. A worker
// left idle for a while ends.
class TConnectionWorkers {
public:
  // Never destroyed: parked workers may outlive static destruction.
  static TConnectionWorkers& Get() {
    static auto* workers = new TConnectionWorkers;
    return *workers;
  }

  TConnectionWorkers() {
    // Every connection takes and frees the same buffers again on its worker's
    // heap. Handing the freed top of the heap back to the kernel each time
    // (madvise, a TLB flush on every CPU, fresh zeroed pages for the next
    // connection) costs more than a resumed handshake; keep up to 1 MiB.
    ::mallopt(M_TRIM_THRESHOLD, 1 << 20);
  }

  void Run(std::function<void()> job) {
    TIdle* idle = nullptr;
    {
      std::lock_guard<std::mutex> g(FMutex);
      if (!FIdle.empty()) {
        // The worker that went idle last: its stack and heap are the ones
        // still warm, and the others stay untouched until load needs them.
        idle = FIdle.back();
        FIdle.pop_back();
        idle->Job = std::move(job);
      }
    }
    if (!idle) {
      std::thread([this, first = std::move(job)]() mutable { Work(std::move(first)); }).detach();
      return;
    }
    // Each idle worker waits on its own condition: the wake reaches that one
    // thread and no other (a shared one may wake a second worker for
    // nothing). Woken after the lock is free: a worker that runs at once
    // does not sleep again on the lock this thread still holds.
    idle->Cond.notify_one();
  }

private:
  // A worker's place in the idle list. Never freed (a worker that ends
  // leaves it for the next): a wake sent just after a worker took its job
  // without it reaches a live condition and at worst finds nothing to do.
  struct TIdle {
    std::condition_variable Cond;
    std::function<void()> Job;
  };

  void Work(std::function<void()> job) {
    TIdle* me = nullptr;
    for (;;) {
      job();
      job = nullptr;
      std::unique_lock<std::mutex> l(FMutex);
      try {
        if (!me) me = TakePlace();
        FIdle.push_back(me);
      } catch (...) {
        if (me) FSpare.push_back(me);  // room reserved in TakePlace
        return;
      }
      if (!me->Cond.wait_for(l, std::chrono::seconds(10), [me] { return me->Job != nullptr; })) {
        FIdle.erase(std::find(FIdle.begin(), FIdle.end(), me));
        FSpare.push_back(me);
        return;
      }
      job = std::move(me->Job);
      me->Job = nullptr;
    }
  }

  // Under the lock.
  TIdle* TakePlace() {
    if (!FSpare.empty()) {
      TIdle* t = FSpare.back();
      FSpare.pop_back();
      return t;
    }
    FAll.reserve(FAll.size() + 1);
    FSpare.reserve(FAll.size() + 1);
    FAll.push_back(std::make_unique<TIdle>());
    return FAll.back().get();
  }

  std::mutex FMutex;
  // Idle workers, the last to go idle at the back.
  std::vector<TIdle*> FIdle;
  std::vector<std::unique_ptr<TIdle>> FAll;
  std::vector<TIdle*> FSpare;
};
// Holds back partial segments of a TCP socket while alive; the rest leaves
// when it ends (or when the socket is closed meanwhile).
void SetCork(TElSocket* Socket, int On) {
  if (Socket && Socket->GetStatus() == sckConnected && Socket->GetHandle() >= 0)
    ::setsockopt(Socket->GetHandle(), IPPROTO_TCP, TCP_CORK, &On, sizeof On);
}
// A write this large fills segments on its own.
constexpr int32_t kUncorkedWrite = 12000;
}  // namespace

// --- the set of parked connections ------------------------------------------------------

// Connections between requests wait here in one epoll set instead of each on
// a thread of its own. One thread, the leader, waits on the set and runs the
// passes of the connections it finds readable itself, one after another, so
// that under load one wake serves many connections and their answers leave
// in a burst. A pass that blocks or runs long must not hold up the others: a
// watcher thread sleeps on a timer armed while the leader is in a pass and,
// when that pass has run kPassBound ms, leads from then on; the held-up
// thread leaves the set when its pass ends. An idle set wakes only for the
// nearest session or handshake deadline of a parked connection.
class TElConnectionPark {
public:
  enum TParked { pkNo, pkParked, pkLead };

  TElConnectionPark() {
    FEpoll = ::epoll_create1(EPOLL_CLOEXEC);
    FPoke = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    FStop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    FTimer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    epoll_event poke{EPOLLIN, {.u64 = kPokeKey}}, stop{EPOLLIN, {.u64 = kStopKey}};
    FUsable = FEpoll >= 0 && FPoke >= 0 && FStop >= 0 && FTimer >= 0 &&
              ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, FPoke, &poke) == 0 &&
              ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, FStop, &stop) == 0;
  }
  ~TElConnectionPark() {
    for (int h : {FEpoll, FPoke, FStop, FTimer})
      if (h >= 0) ::close(h);
  }
  TElConnectionPark(const TElConnectionPark&) = delete;
  TElConnectionPark& operator=(const TElConnectionPark&) = delete;

  // The server goes active: connections may park again.
  void Open(int32_t Linger) {
    std::lock_guard<std::mutex> l(FMutex);
    FStopping = false;
    FLinger = std::max(Linger, 1);
  }

  // Called once no connection is listed: ends the leader and the watcher
  // and waits until no thread of the set touches it.
  void Shutdown() {
    std::unique_lock<std::mutex> l(FMutex);
    FStopping = true;
    Signal(FStop);
    FDone.wait(l, [this] { return FThreads == 0; });
    uint64_t n;
    [[maybe_unused]] ssize_t r = ::read(FStop, &n, sizeof n);
    r = ::read(FPoke, &n, sizeof n);
    Disarm();
    FLeader = FWatcher = FBusy = FWaiting = false;
    FReady.clear();
    FParked.clear();
    FMembers.clear();
    FNextDeadline = kNever;
  }

  // Called by the thread running T between passes, with nothing read ahead.
  // pkParked: the set owns T now; pkLead: also, and the caller is to lead
  // the set (Lead(Gen)); pkNo: T stays with the caller.
  TParked Park(TElTCPServerClientThread* T, uint64_t& Gen) {
    std::lock_guard<std::mutex> l(FMutex);
    // Work handed over waits for a thread (looked at under this lock, which
    // the hand-over's wake takes too).
    if (!FUsable || FStopping || T->Ending() || T->FHasPosted.load() || !T->CanPark()) return pkNo;
    // A deadline is due when the time-out has passed by more than a tick
    // (the thread's own check tells time-outs with ">").
    uint64_t deadline = kNever;
    auto due = [&](int32_t limit, uint32_t since) {
      if (limit <= 0) return;
      const int64_t left = int64_t(limit) - int64_t(TicksSince(since));
      deadline = std::min(deadline, GetTickCount64() + uint64_t(std::max<int64_t>(left, 0)) + 1);
    };
    const uint32_t active = T->FLastActivity.load(std::memory_order_relaxed);
    due(T->FSessionTimeout, active);
    if (!T->FHandshakeDone) {
      due(T->FHandshakeTimeout, active);
      due(T->FHandshakeTimeLimit, T->FStartTick);
    }
    if (!T->FReceivedAny) due(T->FFirstByteTimeout, T->FStartTick);
    const int fd = T->FSocket->GetHandle();
    auto [it, fresh] = FParked.try_emplace(T->FConnectionId, TEntry{T, deadline});
    if (!fresh) return pkNo;
    // The set tells of input as it arrives. A socket registered before needs
    // no call when the last read took all there was, the peer had not ended
    // its side when the set woke the connection, and nothing arrived since
    // (news that came while the connection was out of the set is noted; an
    // end is no data a read takes); otherwise registering again tells of
    // what waits.
    const bool known = T->FInSet && T->FSetHandle == fd;
    const bool news = std::exchange(T->FInputNews, false), ended = std::exchange(T->FPeerEnded, false);
    const bool unread = std::exchange(T->FWokenUnread, false);
    if (!known || news || ended || unread || !T->FSocket->InputDrained()) {
      epoll_event ev{EPOLLIN | EPOLLRDHUP | EPOLLET, {.u64 = T->FConnectionId}};
      if (!known) {
        try {
          FMembers.insert_or_assign(T->FConnectionId, T);
        } catch (...) {
          FParked.erase(it);
          return pkNo;
        }
      }
      if (::epoll_ctl(FEpoll, T->FInSet ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) != 0) {
        FParked.erase(it);
        if (!T->FInSet) FMembers.erase(T->FConnectionId);
        return pkNo;
      }
    }
    T->FInSet = true;
    T->FSetHandle = fd;
    if (deadline < FNextDeadline) {
      FNextDeadline = deadline;
      // A leader asleep until later sleeps too long.
      if (FWaiting && deadline < FWakeAt) Signal(FPoke);
    }
    if (FLeader) return pkParked;
    FLeader = true;
    Gen = ++FLeaderGen;
    ++FThreads;
    return pkLead;
  }

  // Stop of a parked connection: it goes back to a thread, which ends it.
  void Wake(TElTCPServerClientThread* T) noexcept {
    std::lock_guard<std::mutex> l(FMutex);
    auto it = FParked.find(T->FConnectionId);
    if (it == FParked.end() || it->second.Thread != T) return;
    Unpark(it, true);
  }

  void WakeAll() noexcept {
    std::lock_guard<std::mutex> l(FMutex);
    while (!FParked.empty()) Unpark(FParked.begin(), true);
  }

  // Before the connection's socket is closed, by its owner (not parked).
  static void Forget(TElTCPServerClientThread* T) noexcept {
    if (!T->FInSet) return;
    TElConnectionPark* park = T->FServer ? T->FServer->FPark.get() : nullptr;
    if (!park) {
      T->FInSet = false;
      return;
    }
    std::lock_guard<std::mutex> l(park->FMutex);
    park->Leave(T);
  }

  // The leader's loop, until another thread leads or the set shuts down.
  void Lead(uint64_t Gen) noexcept {
    epoll_event events[64];
    std::unique_lock<std::mutex> l(FMutex);
    while (Gen == FLeaderGen && !FStopping) {
      if (!FReady.empty()) {
        const TReady r = FReady.front();
        FReady.pop_front();
        FBusy = true;
        FPassStart = GetTickCount64();
        Watch();
        l.unlock();
        const uint64_t next = RunReady(r);
        l.lock();
        // The pass outlasted a leader that then left: parking the connection
        // again made this thread the leader, counted anew.
        if (next != 0) {
          Gen = next;
          --FThreads;
        }
        if (Gen != FLeaderGen) break;
        FBusy = false;
        continue;
      }
      // With nothing parked the leader lingers a while for the next
      // connection, then leaves (and the watcher with it).
      const bool empty = FParked.empty();
      if (empty) FNextDeadline = kNever;
      int timeout = empty ? FLinger : -1;
      const uint64_t now = GetTickCount64();
      if (FNextDeadline != kNever)
        timeout = FNextDeadline <= now ? 0 : int(std::min<uint64_t>(FNextDeadline - now, 1 << 30));
      FWakeAt = timeout < 0 ? kNever : now + uint64_t(timeout);
      FWaiting = true;
      l.unlock();
      const int n = ::epoll_wait(FEpoll, events, 64, timeout);
      l.lock();
      FWaiting = false;
      if (n == 0 && empty && FParked.empty() && FReady.empty() && Gen == FLeaderGen) {
        FLeader = false;
        // The watcher sees there is no leader and leaves too.
        if (FWatcher) Arm(0);
        break;
      }
      for (int i = 0; i < n; ++i) {
        const uint64_t key = events[i].data.u64;
        if (key == kPokeKey) {
          uint64_t c;
          [[maybe_unused]] ssize_t rr = ::read(FPoke, &c, sizeof c);
        } else if (key != kStopKey) {
          auto it = FParked.find(key);
          if (it != FParked.end()) {
            it->second.Thread->FPeerEnded = (events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
            Unpark(it, false);
          } else {
            // Input for a connection in a pass: it registers again when it
            // parks, which tells whether the input is still waiting.
            auto m = FMembers.find(key);
            if (m != FMembers.end()) m->second->FInputNews = true;
          }
        }
      }
      if (FNextDeadline != kNever && GetTickCount64() >= FNextDeadline) Sweep();
    }
    if (Gen == FLeaderGen) FLeader = false;
    --FThreads;
    FDone.notify_all();
  }

private:
  struct TEntry {
    TElTCPServerClientThread* Thread;
    uint64_t Deadline;
  };
  struct TReady {
    TElTCPServerClientThread* Thread;
    bool Woken;  // not for input: to a thread of its own
  };
  static constexpr uint64_t kNever = ~uint64_t(0);
  static constexpr uint64_t kPokeKey = ~uint64_t(0);
  static constexpr uint64_t kStopKey = ~uint64_t(0) - 1;
  // How long the leader may be in one pass before the watcher leads.
  static constexpr uint64_t kPassBound = 10;

  static void Signal(int h) noexcept {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(h, &one, sizeof one);
  }

  // Under the lock: the socket leaves the set for good (a socket closed
  // meanwhile left it with its descriptor).
  void Leave(TElTCPServerClientThread* T) noexcept {
    if (!T->FInSet) return;
    T->FInSet = false;
    T->FInputNews = T->FPeerEnded = false;
    FMembers.erase(T->FConnectionId);
    if (T->FSocket && T->FSocket->GetHandle() == T->FSetHandle) {
      epoll_event ev{};
      ::epoll_ctl(FEpoll, EPOLL_CTL_DEL, T->FSetHandle, &ev);
    }
  }

  // Under the lock: out of the set, into the ready queue.
  void Unpark(std::unordered_map<uint64_t, TEntry>::iterator It, bool Woken) noexcept {
    TElTCPServerClientThread* t = It->second.Thread;
    FParked.erase(It);
    // Disarmed for good: the thread it goes to waits on the socket itself.
    if (Woken) Leave(t);
    FReady.push_back({t, Woken});
    if (Woken && FWaiting) Signal(FPoke);
  }

  // Under the lock: connections past their deadline go to a thread, which
  // closes them.
  void Sweep() noexcept {
    const uint64_t now = GetTickCount64();
    FNextDeadline = kNever;
    for (auto it = FParked.begin(); it != FParked.end();) {
      auto next = std::next(it);
      if (it->second.Deadline <= now) Unpark(it, true);
      else FNextDeadline = std::min(FNextDeadline, it->second.Deadline);
      it = next;
    }
  }

  // Under the lock, as a pass starts: a watcher waits and the timer runs.
  void Watch() noexcept {
    if (!FWatcher) {
      try {
        ++FThreads;
        FWatcher = true;
        TConnectionWorkers::Get().Run([this] { WatchLoop(); });
      } catch (...) {
        --FThreads;
        FWatcher = false;
      }
    }
    if (!FTimerArmed) {
      Arm(kPassBound);
      FTimerArmed = true;
    }
  }

  // In Ms ms; 0: at once.
  void Arm(uint64_t Ms) noexcept {
    itimerspec t{};
    t.it_value.tv_sec = time_t(Ms / 1000);
    t.it_value.tv_nsec = Ms ? long(Ms % 1000) * 1000000 : 1;
    ::timerfd_settime(FTimer, 0, &t, nullptr);
  }
  void Disarm() noexcept {
    itimerspec t{};
    ::timerfd_settime(FTimer, 0, &t, nullptr);
  }

  void WatchLoop() noexcept {
    pollfd pf[2] = {{FTimer, POLLIN, 0}, {FStop, POLLIN, 0}};
    std::unique_lock<std::mutex> l(FMutex);
    while (!FStopping) {
      l.unlock();
      ::poll(pf, 2, -1);
      uint64_t n;
      [[maybe_unused]] ssize_t r = ::read(FTimer, &n, sizeof n);
      l.lock();
      if (FStopping || !FLeader) break;
      if (!FBusy) {
        FTimerArmed = false;
        continue;
      }
      const uint64_t ran = GetTickCount64() - FPassStart;
      if (ran < kPassBound) {
        Arm(kPassBound - ran);
        continue;
      }
      // The leader is held up in a pass: this thread leads from here on.
      FWatcher = FBusy = FTimerArmed = false;
      const uint64_t gen = ++FLeaderGen;
      l.unlock();
      Lead(gen);
      return;
    }
    FWatcher = FTimerArmed = false;
    --FThreads;
    FDone.notify_all();
  }

  // A connection to a thread of its own.
  static void HandOff(TElTCPServerClientThread* T) noexcept {
    try {
      TConnectionWorkers::Get().Run([T] { TElTCPServerClientThread::Run(T); });
    } catch (...) {
      TElTCPServerClientThread::Run(T);
    }
  }

  // The generation the caller is to lead from now on, or 0.
  uint64_t RunReady(const TReady& R) noexcept {
    TElTCPServerClientThread* t = R.Thread;
    if (R.Woken) {
      HandOff(t);
      return 0;
    }
    switch (t->SetTurn()) {
      case TElTCPServerClientThread::tnPark: {
        uint64_t gen = 0;
        const TParked parked = Park(t, gen);
        if (parked == pkNo) HandOff(t);
        if (parked == pkLead) return gen;
        break;
      }
      case TElTCPServerClientThread::tnAgain: {
        std::lock_guard<std::mutex> l(FMutex);
        FReady.push_back({t, false});
        break;
      }
      case TElTCPServerClientThread::tnThread: HandOff(t); break;
      case TElTCPServerClientThread::tnEnd: t->Finish(true); break;
    }
    return 0;
  }

  bool FUsable = false;
  int FLinger = 2000;
  int FEpoll = -1;
  int FPoke = -1;
  int FStop = -1;
  int FTimer = -1;
  std::mutex FMutex;
  std::condition_variable FDone;
  std::unordered_map<uint64_t, TEntry> FParked;
  // Every connection whose socket is registered, parked or not.
  std::unordered_map<uint64_t, TElTCPServerClientThread*> FMembers;
  std::deque<TReady> FReady;
  uint64_t FNextDeadline = kNever;
  // When the leader asleep in the set wakes at the latest.
  uint64_t FWakeAt = kNever;
  uint64_t FLeaderGen = 0;
  uint64_t FPassStart = 0;
  int FThreads = 0;
  bool FStopping = false;
  bool FLeader = false;
  bool FWatcher = false;
  bool FBusy = false;
  bool FWaiting = false;
  bool FTimerArmed = false;
};

bool IsLoopbackPeer(const TElSocket& socket) {
  TSockAddr a;
  return socket.GetPeerAddress(a) && IsLoopbackAddress(a);
}

// --- wake-up ------------------------------------------------------------------------

namespace {
// Descriptors of ended events, kept for the next ones: every connection has
// an event, and making and closing one costs two system calls.
class TWakeHandles {
public:
  // Never destroyed: events may outlive static destruction.
  static TWakeHandles& Get() {
    static auto* handles = new TWakeHandles;
    return *handles;
  }
  int Take() noexcept {
    {
      std::lock_guard<std::mutex> g(FMutex);
      if (!FFree.empty()) {
        const int h = FFree.back();
        FFree.pop_back();
        return h;
      }
    }
    return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }
  // Handle must be unsignalled.
  void Give(int handle) noexcept {
    {
      std::lock_guard<std::mutex> g(FMutex);
      if (FFree.size() < kKept) {
        try {
          FFree.push_back(handle);
          return;
        } catch (...) {
        }
      }
    }
    ::close(handle);
  }

private:
  static constexpr size_t kKept = 256;
  std::mutex FMutex;
  std::vector<int> FFree;
};
}  // namespace

// Without a descriptor (none left) waits fall back to short slices.
TElWakeEvent::TElWakeEvent() : FHandle(TWakeHandles::Get().Take()) {}

TElWakeEvent::~TElWakeEvent() {
  if (FHandle < 0) return;
  if (FSignalled.load()) Reset();
  TWakeHandles::Get().Give(FHandle);
}

void TElWakeEvent::Signal() noexcept {
  if (FHandle < 0) return;
  FSignalled = true;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t r = ::write(FHandle, &one, sizeof one);
}

void TElWakeEvent::Reset() noexcept {
  if (FHandle < 0) return;
  FSignalled = false;
  uint64_t count;
  [[maybe_unused]] ssize_t r = ::read(FHandle, &count, sizeof count);
}

// --- thread base ------------------------------------------------------------------

void TElCustomTCPServerThread::Execute() {
  EndAfter([this] { InternalExecute(); });
}

void TElCustomTCPServerThread::EndAfter(const std::function<void()>& Body) {
  try {
    Body();
  } catch (...) {
    if (FinishedCallback) FinishedCallback(this);
    Cleanup();
    throw;
  }
  if (FinishedCallback) FinishedCallback(this);
  Cleanup();
}

void TElCustomTCPServerThread::Cleanup() {
  FSocket = nullptr;
  FServer = nullptr;
}

void TElCustomTCPServerThread::Stop() noexcept {
  Terminate();
  WakeUp();
}

int32_t TElCustomTCPServerThread::WaitSocket(bool Write, int32_t Timeout) {
  FReadable = false;
  if (!FSocket) return 0;
  const bool stream = FSocket->GetStatus() == sckConnected;
  // Bytes read ahead, or a connection that is ready now, need no wait. A
  // speed limit may hold back a ready socket: it is asked first; otherwise
  // the one poll below tells.
  const bool limited = (Write ? FSocket->GetOutgoingSpeedLimit() : FSocket->GetIncomingSpeedLimit()) > 0;
  if (stream && !Write && FSocket->HasReadAhead()) return Readable();
  if (stream && limited && (Write ? FSocket->CanSend(0) : FSocket->CanReceive(0))) return Write ? 1 : Readable();
  if (GetTerminated()) return -1;
  if (FWake.GetHandle() < 0 && (Timeout < 0 || Timeout > 50)) Timeout = 50;
  pollfd pf[2] = {{FSocket->GetHandle(), short(Write ? POLLOUT : POLLIN), 0}, {FWake.GetHandle(), POLLIN, 0}};
  int r = ::poll(pf, 2, Timeout < 0 ? -1 : int(Timeout));
  if (r < 0 && errno != EINTR)
    throw EElSocketError(SB_SOCKET_ERROR_WRONG_SOCKET_STATE, "Waiting on the socket failed");
  if (r <= 0) return 0;
  if (stream && !limited && pf[0].revents != 0) return Write ? 1 : Readable();
  if (pf[1].revents & POLLIN) {
    FWake.Reset();
    return -1;
  }
  if (!stream || Write) return 1;
  if (FSocket->CanReceive(0)) return Readable();
  // Readable but held back by the incoming speed limit: wait out the slice
  // instead of turning round at once.
  r = ::poll(&pf[1], 1, Timeout < 0 ? 50 : int(Timeout));
  if (r > 0) {
    FWake.Reset();
    return -1;
  }
  return 0;
}

std::string TElCustomTCPServerThread::GetRemoteAddress() {
  if (FPeerCached) return FRemoteAddress;
  return FSocket ? FSocket->GetRemoteIP() : std::string();
}
int32_t TElCustomTCPServerThread::GetRemotePort() {
  if (FPeerCached) return FRemotePort;
  return FSocket ? FSocket->GetPort() : 0;
}
std::string TElCustomTCPServerThread::GetLocalAddress() { return FSocket ? FSocket->GetLocalAddress() : std::string(); }
int32_t TElCustomTCPServerThread::GetLocalPort() { return FSocket ? FSocket->GetLocalPort() : 0; }

// --- listening thread ----------------------------------------------------------------

void TElTCPListeningThread::InternalExecute() {
  TElTCPServer* server = FServer;
  FOwnSocket = std::make_unique<TElSocket>();
  FSocket = FOwnSocket.get();
  try {
    TElClientSocketBinding& b = FSocket->GetListenBinding();
    b.LocalIntfAddress = server->Host;
    b.Port = server->Port;
    b.PortRangeFrom = server->PortRangeFrom;
    b.PortRangeTo = server->PortRangeTo;
    b.DualStack = server->FSocketSettings.GetDualStack();
    FSocket->SetUseIPv6(server->UseIPv6);
    int32_t r = FSocket->BindListener();
    if (r != 0)
      throw EElTCPServerError(SB_TCP_SERVER_ERROR_BIND_FAILED,
                              Format("Failed to bind a server socket %s:%d (error %d)", server->Host.c_str(),
                                     server->Port, r));
    r = FSocket->Listen();
    if (r != 0)
      throw EElTCPServerError(SB_TCP_SERVER_ERROR_LISTEN_FAILED,
                              Format("Failed to listen on the socket %s:%d (error %d)", server->Host.c_str(),
                                     server->Port, r));
    std::string host = FSocket->GetLocalAddress();
    int32_t port = FSocket->GetLocalPort();
    {
      std::lock_guard<std::mutex> g(server->FBoundMutex);
      server->FBoundAddress = host;
      server->FBoundPort = port;
    }
    if (server->OnListeningStarted) server->OnListeningStarted(server, host, port);
    try {
      while (!GetTerminated()) {
        std::unique_ptr<TElSocket> accepted;
        try {
          // Sleeps until a connection waits or Stop wakes the thread.
          if (WaitSocket(false, -1) <= 0) continue;
          FSocket->Accept(50, accepted);
          // Ready but nothing taken (out of descriptors, or the peer gave
          // up): pause instead of turning round at once.
          if (!accepted) {
            pollfd pf{FWake.GetHandle(), POLLIN, 0};
            ::poll(&pf, 1, 10);
          }
        } catch (...) {
          DefaultExceptionHandler();
          accepted.reset();
        }
        if (accepted) {
          bool reject = false;
          server->HandleAccept(accepted, reject);
          if (reject && accepted) {
            try {
              accepted->Close(true);
              accepted.reset();
            } catch (const std::exception& e) {
              if (IsFatalException(e)) throw;
              server->RaiseException(server, e);
            }
          }
        }
      }
    } catch (...) {
      FSocket->Close(true);
      if (server->OnListeningStopped) server->OnListeningStopped(server, host, port);
      throw;
    }
    FSocket->Close(true);
    if (server->OnListeningStopped) server->OnListeningStopped(server, host, port);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) {
      FOwnSocket.reset();
      FSocket = nullptr;
      server->ListeningEnded();
      throw;
    }
    server->RaiseException(server, e);
  }
  FOwnSocket.reset();
  FSocket = nullptr;
  server->ListeningEnded();
}

// --- client thread -----------------------------------------------------------------------

// The set holds no pointer to a connection gone.
TElTCPServerClientThread::~TElTCPServerClientThread() { TElConnectionPark::Forget(this); }

bool TElTCPServerClientThread::CanReceive() {
  if (!FSocket) return false;
  try {
    // The slice bounds how late the time-outs are checked.
    return WaitSocket(false, 50) > 0;
  } catch (const EElSocketError&) {
    return false;
  }
}

void TElTCPServerClientThread::SendData(const void* buffer, int32_t size) {
  if (!FSocket) return;
  if (FInPass && size < kUncorkedWrite && !FCorked.exchange(true)) SetCork(FSocket, 1);
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  // Try first: the send buffer mostly has room, and a poll per write
  // costs as much as the write.
  bool wait = false;
  while (size > 0 && FSocket->GetStatus() == sckConnected && MayWrite(wait)) {
    if (wait && WaitSocket(true, 50) <= 0) continue;
    int32_t sent = 0;
    if (FSocket->TrySend(p, size, sent) != 0) {
      FSocket->Close(true);
      return;
    }
    wait = sent == 0;
    if (wait) continue;
    p += sent;
    size -= sent;
    FLastActivity.store(Tick32(), std::memory_order_relaxed);
  }
  if (size > 0) WriteCut();
}

void TElTCPServerClientThread::ReceiveData(void* buffer, int32_t size, int32_t& received) {
  if (!FSocket || FSocket->GetStatus() != sckConnected) return;
  // The wait that found the socket readable spares a second look.
  const bool readable = std::exchange(FReadable, false);
  if (!readable && !FSocket->CanReceive(0)) return;
  bool empty = false;
  int32_t r = std::exchange(FWokenRead, false) ? FSocket->TryReceive(buffer, size, received, empty)
                                                : FSocket->Receive(buffer, size, received);
  if (empty) return;
  if (r != 0 || received == 0) {
    received = 0;
    FSocket->Close(true);
    return;
  }
  FLastActivity.store(Tick32(), std::memory_order_relaxed);
  if (FRawFirstByte) FirstByteArrived();
}

void TElTCPServerClientThread::DoOpenConnection() {
  FHandshakeDone = true;
  OpenPosts();
  // What follows a handshake closely (a resumed client's request, or its
  // close) is read on this thread before the connection parks.
  FReadFirst = true;
  if (FServer && FServer->OnOpenConnection) FServer->OnOpenConnection(this);
}

void TElTCPServerClientThread::DoCloseConnection(TSBCloseReason reason) {
  CloseDraining(60000, false);
  if (FServer && FServer->OnCloseConnection) FServer->OnCloseConnection(this, reason);
}

void TElTCPServerClientThread::DoSend(const void* buffer, int32_t size) {
  if (FServer && FServer->OnSend && size > 0) FServer->OnSend(this, buffer, size);
}

void TElTCPServerClientThread::DoReceive(void* buffer, int32_t maxSize, int32_t& written) {
  written = 0;
  if (!FServer || !FServer->OnReceive || maxSize <= 0) return;
  FServer->OnReceive(this, buffer, maxSize, written);
  // A handler's count never leads past the buffer.
  written = std::clamp(written, 0, maxSize);
}

void TElTCPServerClientThread::Cleanup() {
  // A connection ended by a fatal error skipped its close part: its socket
  // still goes with it.
  FreeSocket();
  TElCustomTCPServerThread::Cleanup();
}

void TElTCPServerClientThread::FreeSocket() noexcept {
  TElConnectionPark::Forget(this);
  if (FOwnsSocket) {
    delete FSocket;
    FSocket = nullptr;
  }
}

void TElTCPServerClientThread::EndPass() {
  FInPass = false;
  if (FCorked.exchange(false)) SetCork(FSocket, 0);
}

bool TElTCPServerClientThread::EvictResting() noexcept {
  // A request that has reached the socket is served, however long the
  // connection rested before it. (Looked at first: what arrives after the
  // look arrives after the connection was ended.)
  if (!FOwnsSocket || InputWaiting()) return false;
  uint8_t resting = rsResting;
  if (!FRest.compare_exchange_strong(resting, rsEvicted)) return false;
  Stop();
  return true;
}

bool TElTCPServerClientThread::EvictDraining() noexcept {
  uint8_t draining = rsDraining;
  if (!FRest.compare_exchange_strong(draining, rsEvicted)) return false;
  FDrainEnd->Signal();
  return true;
}

bool TElTCPServerClientThread::InputWaiting() const noexcept {
  // A descriptor closed meanwhile belongs to a connection that is ending:
  // what it answers then matters little.
  int waiting = 0;
  return FHandle >= 0 && ::ioctl(FHandle, FIONREAD, &waiting) == 0 && waiting > 0;
}

void TElTCPServerClientThread::CloseDraining(int32_t DrainTime, bool HalfClose, int64_t DrainBytes) {
  ClosePosts();
  if (!FSocket || FSocket->GetStatus() != sckConnected) return;
  if (!FDrainEnd) FDrainEnd = std::make_unique<TElWakeEvent>();
  FRestSince.store(Tick32(), std::memory_order_relaxed);
  uint8_t state = FRest.load();
  while (state != rsEvicted && !FRest.compare_exchange_weak(state, rsDraining)) {
  }
  // A connection told to stop (the server stopping, the client dropped)
  // waits for no peer: the drain ends at once. (Looked at after the state
  // above: a stop from now on finds the connection draining.)
  if (GetTerminated()) FDrainEnd->Signal();
  FSocket->Close(false, DrainTime, HalfClose, FDrainEnd->GetHandle(), DrainBytes);
  // Closed: never a place to make room with again.
  FRest.store(rsEvicted);
}

void TElTCPServerClientThread::OpenPosts() noexcept {
  std::lock_guard<std::mutex> g(FPostedLock);
  FTakesPosts = true;
}

void TElTCPServerClientThread::ClosePosts() noexcept {
  std::vector<std::function<void(TElTCPServerClientThread&)>> dropped;
  {
    std::lock_guard<std::mutex> g(FPostedLock);
    FTakesPosts = false;
    dropped.swap(FPosted);
    FPostedBytes = 0;
    FCoalescedWaiting = false;
    FHasPosted = false;
  }
}

void TElTCPServerClientThread::RunPosted() {
  if (!FHasPosted.load()) return;
  std::vector<std::function<void(TElTCPServerClientThread&)>> jobs;
  {
    std::lock_guard<std::mutex> g(FPostedLock);
    jobs.swap(FPosted);
    FPostedBytes = 0;
    FCoalescedWaiting = false;
    FHasPosted = false;
  }
  TServing serving(this);
  for (auto& job : jobs) {
    {
      // A job that closed the protocol drops those after it.
      std::lock_guard<std::mutex> g(FPostedLock);
      if (!FTakesPosts) return;
    }
    try {
      job(*this);
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
      ReportError(e);
    }
  }
}

void TElTCPServerClientThread::WakeUp() noexcept {
  if (FServer && FServer->FPark) FServer->FPark->Wake(this);
  FWake.Signal();
  // A drain waits on its own event (made before the state says draining).
  if (FRest.load() == rsDraining) FDrainEnd->Signal();
}

void TElTCPServerClientThread::ReportError(const std::exception& e) noexcept {
  try {
    if (GlobalTrace().IsEnabled(llError))
      GlobalTrace().WriteException("TCPServer", "SBTCPServer", "TElTCPServerClientThread", "InternalExecute", e);
    if (FServer) FServer->RaiseException(this, e);
  } catch (...) {
  }
}

void TElTCPServerClientThread::Pass() {
  // Once a full server has ended the connection to make room, what arrives
  // is not read: the connection closes before a request begins.
  uint8_t rest = rsResting;
  if (!FRest.compare_exchange_strong(rest, rsBusy) && rest == rsEvicted) {
    Terminate();
    return;
  }
  // What one pass answers leaves in full segments: a flight of small
  // writes would otherwise put the peer's stack into delayed ACKs, and its
  // next small write waits for one.
  FInPass = true;
  try {
    HandleIncomingData();
  } catch (...) {
    EndPass();
    throw;
  }
  EndPass();
  if (BetweenRequests() && !(FSocket && FSocket->HasReadAhead())) {
    FRestSince.store(Tick32(), std::memory_order_relaxed);
    // Closed in the pass: it stays out of reach.
    uint8_t busy = rsBusy;
    FRest.compare_exchange_strong(busy, rsResting);
  }
}

bool TElTCPServerClientThread::TimedOut() const {
  const uint32_t elapsed = TicksSince(FLastActivity.load(std::memory_order_relaxed)),
                 age = TicksSince(FStartTick);
  auto past = [](int32_t limit, uint32_t time) { return limit > 0 && time > uint32_t(limit); };
  return (!FHandshakeDone && (past(FHandshakeTimeout, elapsed) || past(FHandshakeTimeLimit, age))) ||
         (!FReceivedAny.load(std::memory_order_relaxed) && past(FFirstByteTimeout, age)) ||
         past(FSessionTimeout, elapsed);
}

// Socket reads and writes as they come, with nothing read ahead and no
// sleeps: the set's readiness says all a parked connection waits for.
bool TElTCPServerClientThread::MayPark() const {
  return FServer && FServer->FPark && FSocket && FSocket->GetStatus() == sckConnected && Unpaced() &&
         !FSocket->HasReadAhead();
}

// Neither idle sleeps nor speed limits pace the socket (which is open).
bool TElTCPServerClientThread::Unpaced() const {
  return FIdleSleep <= 0 && FSocket->GetIncomingSpeedLimit() <= 0 && FSocket->GetOutgoingSpeedLimit() <= 0;
}

int TElTCPServerClientThread::Serve(bool MayParkNow, uint64_t& Gen) {
  TServing serving(this);
  try {
    if (!FStarted) {
      FStarted = true;
      FStartTick = Tick32();
      FLastActivity.store(FStartTick, std::memory_order_relaxed);
      // A client's first bytes mostly follow its connection at once.
      FReadFirst = true;
      StartConnection();
    }
    while (!Ending() && (!FSocket || FSocket->GetStatus() == sckConnected)) {
      RunPosted();
      if (Ending() || (FSocket && FSocket->GetStatus() != sckConnected)) break;
      if (TimedOut()) {
        CloseConnection(true);
        if (FSocket) FSocket->Close(true);
        break;
      }
      // Input expected now is looked for with one read that does not wait
      // (nothing there: the pass ends at once) before a wait or the set.
      if (std::exchange(FReadFirst, false) && FSocket && Unpaced()) {
        Readable();
        FWokenRead = true;
        Pass();
        FWokenRead = false;
        continue;
      }
      // Nothing to do until input arrives: the set waits for it, and this
      // thread is free (unless it is to lead the set).
      if (MayParkNow && MayPark() && CanPark()) {
        const int parked = FServer->FPark->Park(this, Gen);
        if (parked != TElConnectionPark::pkNo) return parked;
      }
      // CanReceive waits for input (bounded, so that the time-outs are
      // checked); a pass that found input goes straight on.
      if (CanReceive()) Pass();
      if (FIdleSleep > 0) Sleep(uint32_t(FIdleSleep));
    }
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    ReportError(e);
  }
  return TElConnectionPark::pkNo;
}

TElTCPServerClientThread::TTurn TElTCPServerClientThread::SetTurn() {
  TServing serving(this);
  try {
    // Input read ahead is served here too, a few passes at a time.
    for (int i = 0; i < 8; ++i) {
      if (Ending() || !FSocket || FSocket->GetStatus() != sckConnected) return tnEnd;
      RunPosted();
      if (Ending() || FSocket->GetStatus() != sckConnected) return tnEnd;
      // The set told of input, which a read of the last pass may have
      // taken already: the first read does not wait.
      Readable();
      FWokenRead = true;
      Pass();
      // A pass that read nothing leaves what woke it unread.
      if (i == 0 && FWokenRead) FWokenUnread = true;
      FWokenRead = false;
      if (Ending() || FSocket->GetStatus() != sckConnected) return tnEnd;
      if (TimedOut()) {
        CloseConnection(true);
        FSocket->Close(true);
        return tnEnd;
      }
      if (!Unpaced()) return tnThread;
      if (!FSocket->HasReadAhead()) return tnPark;
    }
    return tnAgain;
  } catch (const std::exception& e) {
    if (!IsFatalException(e)) ReportError(e);
  } catch (...) {
  }
  return tnEnd;
}

void TElTCPServerClientThread::CloseDown() {
  TServing serving(this);
  TElConnectionPark::Forget(this);
  try {
    if (const uint8_t drop = FDropAsked.load(); drop != dkNone) {
      // Closed as the drop asked: what was handed over before it and what
      // the close sends go out as far as the socket takes them at once (a
      // peer that reads nothing holds up no drop); then it ends without
      // waiting on the peer.
      FFinalWrites = true;
      if (drop != dkSilent) RunPosted();
      ClosePosts();
      CloseConnection(drop == dkSilent);
      // Told to end, the drain of a socket the protocol's close left open
      // ends at once.
      Terminate();
      if (FSocket && FSocket->GetStatus() == sckConnected) CloseDraining(60000, false);
    } else {
      ClosePosts();
      if (!FSocket) {
        CloseConnection(!IsSessionActive());
      } else if (IsSessionActive()) {
        CloseConnection(FSocket->GetStatus() != sckConnected);
      } else if (FSocket->GetStatus() == sckConnected) {
        CloseConnection(false);
        CloseDraining(60000, false);
      }
    }
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    ReportError(e);
  }
  FreeSocket();
}

void TElTCPServerClientThread::InternalExecute() {
  uint64_t gen = 0;
  Serve(false, gen);
  CloseDown();
}

void TElTCPServerClientThread::Finish(bool CloseFirst) noexcept {
  // Cleanup forgets the server.
  TElTCPServer* server = FServer;
  try {
    EndAfter([this, CloseFirst] {
      if (CloseFirst) CloseDown();
    });
  } catch (...) {
  }
  delete this;
  // The last touch of the server: a server stopped after it finds no
  // thread of its own still running.
  if (server) server->ClientThreadFreed();
}

void TElTCPServerClientThread::Run(TElTCPServerClientThread* Thread) {
  TElConnectionPark* park = Thread->FServer->FPark.get();
  uint64_t gen = 0;
  int parked;
  try {
    parked = Thread->Serve(true, gen);
  } catch (...) {
    // Fatal: the thread ends without its close part, as a thread of its own.
    Thread->Finish(false);
    return;
  }
  // Parked: the connection is the set's now, and may be gone already.
  if (parked == TElConnectionPark::pkLead) park->Lead(gen);
  if (parked == TElConnectionPark::pkNo) Thread->Finish(true);
}

// --- server ------------------------------------------------------------------------------------

TElTCPServer::TElTCPServer() = default;

TElTCPServer::~TElTCPServer() {
  SetActive(false);
  std::lock_guard<std::mutex> g(FActiveMutex);
  if (FListeningThread) {
    FListeningThread->WaitFor();
    FListening = false;
    FListeningThread.reset();
  }
}

bool TElTCPServer::GetActive() const { return FListening.load() && !FListenerEnded.load(); }

void TElTCPServer::SetActive(bool v) {
  std::lock_guard<std::mutex> g(FActiveMutex);
  if (v) {
    if (FListeningThread && !FListenerEnded) return;
    if (FListeningThread) {  // ended on its own: collect it
      FListeningThread->WaitFor();
      FListening = false;
      FListeningThread.reset();
    }
    BeforeActivate();
    if (MallocArenas > 0) ::mallopt(M_ARENA_MAX, MallocArenas);
    if (!FPark) FPark = std::make_unique<TElConnectionPark>();
    FPark->Open(ParkLinger);
    FStopping = false;
    FListenerEnded = false;
    {
      std::lock_guard<std::mutex> b(FBoundMutex);
      FBoundPort = 0;
      FBoundAddress.clear();
    }
    FListeningThread = std::make_unique<TElTCPListeningThread>(this, nullptr);
    FListening = true;
    FListeningThread->Start();
    return;
  }
  if (!FListeningThread) return;
  FStopping = true;
  try {
    FListeningThread->Stop();
    FListeningThread->WaitFor();
    FListening = false;
    FListeningThread.reset();
    StopClientThreads();
  } catch (...) {
    FStopping = false;
    throw;
  }
  FStopping = false;
}

void TElTCPServer::RaiseException(void* sender, const std::exception& e) {
  if (OnException) OnException(sender, e);
}

void TElTCPServer::ListeningEnded() {
  if (FStopping) return;
  FListenerEnded = true;
  StopClientThreads();
}

// The listening thread records what it bound; its socket is its own.
int32_t TElTCPServer::GetBoundPort() {
  if (!GetActive()) return 0;
  std::lock_guard<std::mutex> g(FBoundMutex);
  return FBoundPort;
}

std::string TElTCPServer::GetBoundAddress() {
  if (!GetActive()) return {};
  std::lock_guard<std::mutex> g(FBoundMutex);
  return FBoundAddress;
}

void TElTCPServer::HandleAccept(std::unique_ptr<TElSocket>& socket, bool& reject) {
  reject = false;
  if (OnAccept) {
    bool accept = true;
    OnAccept(this, socket.get(), accept);
    if (!accept) {
      reject = true;
      return;
    }
  }
  if (MaxConnections > 0 && GetClientCount() >= MaxConnections) {
    const bool room = EvictRestingClient();
    SayFull(room);
    if (!room) {
      reject = true;
      return;
    }
  } else {
    FFullSaid = 0;
  }
  uint64_t id = ++FLastConnectionId;
  AssignSocketSettings(socket.get(), FSocketSettings);
  socket->SetIncomingSpeedLimit(IncomingSpeedLimit);
  socket->SetOutgoingSpeedLimit(OutgoingSpeedLimit);
  TElSocket* raw = socket.get();
  TElTCPServerClientThread* t = CreateClientThread(raw);
  if (!t) {
    reject = true;
    return;
  }
  socket.release();
  t->FServer = this;
  t->FSocket = raw;
  t->FRemoteAddress = raw->GetRemoteIP();
  t->FRemotePort = raw->GetPort();
  t->FPeerCached = true;
  t->FOwnsSocket = true;
  t->FSessionTimeout = SessionTimeout;
  t->FHandshakeTimeout = HandshakeTimeout;
  t->FHandshakeTimeLimit = HandshakeTimeLimit;
  t->FFirstByteTimeout = FirstByteTimeout;
  t->FConnectionId = id;
  t->FHandle = raw->GetHandle();
  t->FRestSince = Tick32();
  t->FIdleSleep = IdleSleep;
  t->FinishedCallback = [this](TElCustomTCPServerThread* th) { ClientThreadFinished(th); };
  try {
    t->Setup();
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    RaiseException(this, e);
    // Never started: dispose of it and its socket here.
    delete raw;
    t->FSocket = nullptr;
    delete t;
    return;
  }
  {
    std::lock_guard<std::mutex> g(FFinishedMutex);
    TWriteLock l(FLock);
    FClientThreads.push_back(t);
    FConnections[UIntToStr(id)] = t;
    ++FLiveThreads;
  }
  // Listed and counted but never run: disposed of here, its socket with it.
  auto dispose = [&] {
    {
      std::lock_guard<std::mutex> g(FFinishedMutex);
      TWriteLock l(FLock);
      Unlist(t);
    }
    delete raw;
    t->FSocket = nullptr;
    delete t;
    ClientThreadFreed();
  };
  try {
    if (OnConnect) OnConnect(this, id, raw);
  } catch (...) {
    dispose();
    throw;
  }
  t->SetFreeOnTerminate(true);
  try {
    TConnectionWorkers::Get().Run([t] { TElTCPServerClientThread::Run(t); });
  } catch (const std::exception& e) {
    dispose();
    RaiseException(this, e);
  }
}

// A connection only draining what its peer sends after the end ends first.
// Else of the connections between requests (a silent one rests since its
// acceptance) the one resting the longest ends; of equals the oldest (the
// list keeps the order of acceptance). One that starts a pass meanwhile, or
// has input waiting, is no longer resting, and the next is tried.
// The limit reached is said once each way (room made, a client refused)
// until a client is admitted below it again: a flood of newcomers writes
// two lines, not one a connection.
void TElTCPServer::SayFull(bool RoomMade) {
  enum : uint8_t { fuRoomMade = 1, fuRefused = 2 };
  const uint8_t kind = RoomMade ? fuRoomMade : fuRefused;
  if (FFullSaid & kind) return;
  FFullSaid |= kind;
  if (GlobalTrace().IsEnabled(llWarning))
    GlobalTrace().Write(llWarning, "TCPServer", "SBTCPServer", "TElTCPServer", "Accept",
                        "Connection limit of " + IntToStr(MaxConnections) + " reached: " +
                            (RoomMade ? "the connection resting longest ends to make room for a new one"
                                      : "a new connection is refused (none rests)"));
}

bool TElTCPServer::EvictRestingClient() {
  TReadLock l(FLock);
  for (auto* t : FClientThreads)
    if (t->FRest.load() == TElTCPServerClientThread::rsDraining && t->EvictDraining()) return true;
  std::vector<std::pair<int64_t, TElTCPServerClientThread*>> resting;
  const uint32_t now = Tick32();
  for (auto* t : FClientThreads) {
    if (!t->FOwnsSocket || t->FRest.load() != TElTCPServerClientThread::rsResting) continue;
    // Came to rest after the clock was read: just now.
    resting.emplace_back(std::max<int32_t>(int32_t(now - t->FRestSince.load(std::memory_order_relaxed)), 0), t);
  }
  std::stable_sort(resting.begin(), resting.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& r : resting)
    if (r.second->EvictResting()) return true;
  return false;
}

void TElTCPServer::AddExternalConnection(TElTCPServerClientThread* Thread, uint64_t ConnectionId) {
  Thread->FServer = this;
  Thread->FConnectionId = ConnectionId;
  TWriteLock l(FLock);
  FClientThreads.push_back(Thread);
  FConnections[UIntToStr(ConnectionId)] = Thread;
}

void TElTCPServer::RemoveExternalConnection(TElTCPServerClientThread* Thread) {
  std::lock_guard<std::mutex> g(FFinishedMutex);
  {
    TWriteLock l(FLock);
    Unlist(Thread);
  }
  FFinishedCond.notify_all();
}

void TElTCPServer::ClientThreadFinished(TElCustomTCPServerThread* thread) {
  auto* t = static_cast<TElTCPServerClientThread*>(thread);
  if (OnDisconnect) OnDisconnect(t);
  // Unlisted under the mutex StopClientThreads waits with: once it sees the
  // list empty and every accepted thread freed, no thread of the server
  // runs any more.
  std::lock_guard<std::mutex> g(FFinishedMutex);
  {
    TWriteLock l(FLock);
    Unlist(t);
  }
  FFinishedCond.notify_all();
}

void TElTCPServer::ClientThreadFreed() noexcept {
  std::lock_guard<std::mutex> g(FFinishedMutex);
  --FLiveThreads;
  FFinishedCond.notify_all();
}

void TElTCPServer::Unlist(TElTCPServerClientThread* t) {
  for (auto it = FClientThreads.begin(); it != FClientThreads.end(); ++it)
    if (*it == t) {
      FClientThreads.erase(it);
      break;
    }
  auto m = FConnections.find(UIntToStr(t->FConnectionId));
  if (m != FConnections.end() && m->second == t) FConnections.erase(m);
}

void TElTCPServer::StopClientThreads() {
  {
    TReadLock l(FLock);
    for (auto* t : FClientThreads) t->Stop();
  }
  {
    std::unique_lock<std::mutex> g(FFinishedMutex);
    FFinishedCond.wait(g, [this] { return GetClientCount() == 0 && FLiveThreads == 0; });
  }
  if (FPark) FPark->Shutdown();
}

void TElTCPServer::WakeParkedConnections() noexcept {
  if (FPark) FPark->WakeAll();
}

void TElTCPServer::ListClients(TStringList& list) {
  TReadLock l(FLock);
  for (auto* t : FClientThreads)
    list.Add(UIntToStr(t->FConnectionId) + "|" + t->GetRemoteAddress() + "|" + IntToStr(t->GetRemotePort()));
}

int32_t TElTCPServer::GetClientCount() {
  TReadLock l(FLock);
  return int32_t(FClientThreads.size());
}

TElTCPServerClientThread* TElTCPServer::GetClient(int32_t index) {
  TReadLock l(FLock);
  return index >= 0 && size_t(index) < FClientThreads.size() ? FClientThreads[size_t(index)] : nullptr;
}

TElTCPServerClientThread* TElTCPServer::FindClientThread(int32_t id) {
  auto it = FConnections.find(IntToStr(id));
  return it == FConnections.end() ? nullptr : it->second;
}

TElTCPServerClientThread* TElTCPServer::GetClientThread(int32_t id) {
  TReadLock l(FLock);
  return FindClientThread(id);
}

bool TElTCPServer::UseClientThread(int32_t id, const std::function<void(TElTCPServerClientThread&)>& Use) {
  TReadLock l(FLock);
  TElTCPServerClientThread* t = FindClientThread(id);
  if (!t) return false;
  Use(*t);
  return true;
}

TElTCPServer::TPostResult TElTCPServer::PostToClient(int32_t id, size_t Size,
                                                     std::function<void(TElTCPServerClientThread&)> Job,
                                                     bool Coalesced) {
  TElTCPServerClientThread* t = nullptr;
  {
    TReadLock l(FLock);
    t = FindClientThread(id);
    if (!t) return poNotFound;
    if (t != tServing) {
      {
        std::lock_guard<std::mutex> g(t->FPostedLock);
        if (!t->FTakesPosts) return poClosed;
        // One send however large is taken when none waits: the bound
        // holds back what piles up behind a peer that reads slowly.
        if (MaxPendingSend > 0 && t->FPostedBytes > 0 &&
            (Size > size_t(MaxPendingSend) || t->FPostedBytes > size_t(MaxPendingSend) - Size))
          return poFull;
        // Jobs that count no bytes are held to one of their kind instead.
        if (Coalesced && t->FCoalescedWaiting) return poPosted;
        if (!Job) return poPosted;
        t->FCoalescedWaiting = t->FCoalescedWaiting || Coalesced;
        t->FPosted.push_back(std::move(Job));
        t->FPostedBytes += Size;
        t->FHasPosted = true;
      }
      // Out of the set, or out of its wait (not out of a drain: a closed
      // connection takes nothing).
      if (FPark) FPark->Wake(t);
      t->FWake.Signal();
      return poPosted;
    }
  }
  // The connection's own thread (in one of its events): it lives on, and
  // the list is not held while it writes.
  {
    std::lock_guard<std::mutex> g(t->FPostedLock);
    if (!t->FTakesPosts) return poClosed;
  }
  if (Job) Job(*t);
  return poPosted;
}

int32_t TElTCPServer::GetPendingPosts(int32_t id) {
  TReadLock l(FLock);
  TElTCPServerClientThread* t = FindClientThread(id);
  if (!t) return -1;
  std::lock_guard<std::mutex> g(t->FPostedLock);
  return int32_t(t->FPosted.size());
}

bool TElTCPServer::DropClient(int32_t id, bool silent) {
  TWriteLock l(FLock);
  TElTCPServerClientThread* t = FindClientThread(id);
  if (!t) return false;
  // The connection's own thread closes it (its protocol and socket are
  // that thread's alone); woken, it ends its pass or wait and closes.
  t->FDropAsked = silent ? TElTCPServerClientThread::dkSilent : TElTCPServerClientThread::dkClose;
  t->WakeUp();
  // The thread stays listed until it has ended, so that stopping the
  // server waits for it and it never outlives the server.
  FConnections.erase(IntToStr(id));
  return true;
}

}  // namespace ovik
