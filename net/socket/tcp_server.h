#pragma once
// TElTCPServer: binds a listening socket, accepts on its own thread and runs
// each connection on a pooled thread; between requests a connection waits in
// the server's shared set of idle sockets and holds no thread. Derived
// servers supply the protocol.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/socket/socket.h"
#include "rtl/threads.h"

namespace ovik {

class TElTCPServer;
class TElConnectionPark;

enum TSBCloseReason : uint8_t { crError, crClose };

// An eventfd that wakes a thread waiting in poll() on it and its socket.
class TElWakeEvent {
public:
  TElWakeEvent();
  ~TElWakeEvent();
  TElWakeEvent(const TElWakeEvent&) = delete;
  TElWakeEvent& operator=(const TElWakeEvent&) = delete;
  void Signal() noexcept;
  void Reset() noexcept;
  int GetHandle() const noexcept { return FHandle; }

private:
  int FHandle = -1;
  // Signalled since the last Reset: a handle goes back for reuse unsignalled.
  std::atomic<bool> FSignalled{false};
};

// True when the connected peer, as the kernel reports it, is on this host.
// A PROXY header never decides this.
bool IsLoopbackPeer(const TElSocket& socket);

class TElCustomTCPServerThread : public TThread {
public:
  TElCustomTCPServerThread(TElTCPServer* server, TElSocket* socket) : FServer(server), FSocket(socket) {}
  std::string GetRemoteAddress();
  int32_t GetRemotePort();
  std::string GetLocalAddress();
  int32_t GetLocalPort();
  TElSocket* GetSocket() const noexcept { return FSocket; }
  TElTCPServer* GetServer() const noexcept { return FServer; }
  std::function<void(TElCustomTCPServerThread*)> FinishedCallback;
  // Sets the terminate flag and wakes the thread from a wait on its socket.
  void Stop() noexcept;

protected:
  void Execute() override;
  virtual void InternalExecute() = 0;
  virtual void Cleanup();
  // Wakes the thread from a wait on its socket (Stop, after the flag).
  virtual void WakeUp() noexcept { FWake.Signal(); }
  // Runs Body, then FinishedCallback and Cleanup (also when Body throws).
  void EndAfter(const std::function<void()>& Body);
  // Waits until the socket can be read (or written), Stop is called or
  // timeout ms pass: 1 ready, 0 timed out, -1 woken.
  int32_t WaitSocket(bool Write, int32_t Timeout);
  TElTCPServer* FServer;
  TElSocket* FSocket;
  TElWakeEvent FWake;
  // WaitSocket found the socket readable and nothing has read it since: a
  // read now does not block.
  bool FReadable = false;
  int32_t Readable() noexcept {
    FReadable = true;
    return 1;
  }

private:
  friend class TElTCPServer;
  // The peer of an accepted connection, taken before the thread is listed:
  // other threads ask for it while this one may be closing the socket.
  bool FPeerCached = false;
  std::string FRemoteAddress;
  int32_t FRemotePort = 0;
};

class TElTCPListeningThread : public TElCustomTCPServerThread {
public:
  using TElCustomTCPServerThread::TElCustomTCPServerThread;

protected:
  void InternalExecute() override;

private:
  std::unique_ptr<TElSocket> FOwnSocket;
  friend class TElTCPServer;
};

class TElTCPServerClientThread : public TElCustomTCPServerThread {
public:
  using TElCustomTCPServerThread::TElCustomTCPServerThread;
  ~TElTCPServerClientThread() override;
  uint64_t GetConnectionId() const noexcept { return FConnectionId; }

  virtual void StartConnection() {}
  virtual bool CanReceive();
  virtual void HandleIncomingData() {}
  virtual void Setup() {}
  virtual void SendData(const void* buffer, int32_t size);
  virtual void ReceiveData(void* buffer, int32_t size, int32_t& received);
  virtual void DoOpenConnection();
  virtual void DoCloseConnection(TSBCloseReason reason);
  virtual bool IsSessionActive() { return false; }
  virtual void CloseConnection(bool silent) { (void)silent; }
  // Between passes the connection may wait in the server's shared set of
  // idle sockets instead of on a thread of its own: no check of its own is
  // due until more input arrives (asked under the set's lock).
  virtual bool CanPark() { return true; }
  // Asked by the connection's thread after each pass: nothing of a request
  // has arrived and nothing is being answered, so a full server may end the
  // connection to make room. A protocol that knows where its requests end
  // says so; by default only a peer that has sent nothing is.
  virtual bool BetweenRequests() { return !FReceivedAny.load(std::memory_order_relaxed); }

protected:
  // The whole connection on the calling thread, never parked.
  void InternalExecute() override;
  void Cleanup() override;
  void WakeUp() noexcept override;
  // Raise the server's OnSend and OnReceive for this connection; without a
  // handler nothing is sent and nothing is received (written 0).
  void DoSend(const void* buffer, int32_t size);
  void DoReceive(void* buffer, int32_t maxSize, int32_t& written);
  // DoOpenConnection has run: the protocol's handshake is over.
  bool HandshakeDone() const noexcept { return FHandshakeDone; }
  // The peer's first byte, for the first-byte limit and for making room in
  // a full server: by default any byte read from the socket; a protocol
  // that counts from its own first byte (a request after a TLS handshake)
  // clears FRawFirstByte in Setup and reports it here.
  void FirstByteArrived() noexcept { FReceivedAny.store(true, std::memory_order_relaxed); }
  bool FRawFirstByte = true;
  // Stopped, or dropped by another thread: no further pass starts, and a
  // write waiting on the peer gives up.
  bool Ending() const noexcept { return GetTerminated() || FDropAsked.load() != dkNone; }
  // A write loop goes on (Wait: waits for room) on a connection that is
  // ending only for what its close sends, and only while the socket takes
  // it at once; once a write was cut short nothing more is written (the
  // peer sees the stream end, not a record cut in two).
  bool MayWrite(bool Wait) const noexcept {
    return !FWriteCut && (!Ending() || (FFinalWrites && !Wait));
  }
  // A write loop left bytes unwritten.
  void WriteCut() noexcept { FWriteCut = true; }
  // A graceful close of the socket: its side shut, what the peer still
  // sends is read and dropped for up to DrainTime ms (and, with DrainBytes
  // of 0 or more, up to that many bytes; see TElSocket::Close). A
  // connection that is only draining is the first a full server ends to
  // make room; a stopped one (Stop) ends its drain at once.
  void CloseDraining(int32_t DrainTime, bool HalfClose, int64_t DrainBytes = -1);

private:
  friend class TElTCPServer;
  friend class TElConnectionPark;
  enum TTurn : uint8_t { tnPark, tnAgain, tnThread, tnEnd };
  // Runs the connection on the calling worker until it ends or is parked;
  // a thread that parked it while the set had no leader leads it from then.
  static void Run(TElTCPServerClientThread* Thread);
  // Starts the connection and runs passes; returns 0 when it ended, else
  // what parking it answered (from then on the set owns it).
  int Serve(bool MayPark, uint64_t& Gen);
  // The passes for input the set found, on the set's thread.
  TTurn SetTurn();
  // Ends the connection (the close part unless CloseFirst is false, the
  // callbacks) and frees it.
  void Finish(bool CloseFirst) noexcept;
  void CloseDown();
  // Takes the socket out of the set and frees it when it is the thread's.
  void FreeSocket() noexcept;
  void Pass();
  bool TimedOut() const;
  // Under the list lock, at a full server: ends this connection to make
  // room for a new one when it is between requests with nothing waiting on
  // its socket; true when it will end.
  bool EvictResting() noexcept;
  // The same for a connection that is only draining: its drain ends now.
  bool EvictDraining() noexcept;
  // Bytes of the peer wait unread on the socket (asked by another thread).
  bool InputWaiting() const noexcept;
  bool MayPark() const;
  bool Unpaced() const;
  void ReportError(const std::exception& e) noexcept;
  void EndPass();
  // A drop asked by another thread (DropClient), carried out by the thread
  // that runs the connection, which alone touches its protocol and socket.
  enum TDrop : uint8_t { dkNone, dkClose, dkSilent };
  std::atomic<uint8_t> FDropAsked{dkNone};
  bool FFinalWrites = false;
  bool FWriteCut = false;
  // Work other threads handed over (TElTCPServer::PostToClient), run by
  // this thread between passes; taken only while the protocol is open
  // (from the end of its handshake until its close).
  std::mutex FPostedLock;
  std::vector<std::function<void(TElTCPServerClientThread&)>> FPosted;  // under FPostedLock
  size_t FPostedBytes = 0;                                                // under FPostedLock
  bool FTakesPosts = false;                                               // under FPostedLock
  bool FCoalescedWaiting = false;                                         // under FPostedLock
  std::atomic<bool> FHasPosted{false};
  void OpenPosts() noexcept;
  // No more is taken; what waits is dropped.
  void ClosePosts() noexcept;
  void RunPosted();
  bool FStarted = false;
  // The socket is registered in the set, which tells of input as it
  // arrives; input told of while the connection was not parked (under
  // the set's lock).
  bool FInSet = false;
  int FSetHandle = -1;
  bool FInputNews = false;
  // The peer had ended its side (or the connection failed) when the set
  // last woke the connection (under the set's lock).
  bool FPeerEnded = false;
  // The pass under way was woken by the set: its first read does not wait.
  bool FWokenRead = false;
  // ... and read nothing.
  bool FWokenUnread = false;
  // The next pass on the connection's thread reads once without waiting:
  // set as the connection starts and as its handshake ends.
  bool FReadFirst = false;
  // Written by whichever thread sends on the connection.
  std::atomic<uint32_t> FLastActivity{0};
  uint32_t FStartTick = 0;
  int32_t FSessionTimeout = 0;
  int32_t FHandshakeTimeout = 0;
  int32_t FHandshakeTimeLimit = 0;
  int32_t FFirstByteTimeout = 0;
  // Read from the listening thread when the server is full.
  std::atomic<bool> FReceivedAny{false};
  // Between requests (from acceptance until a pass finds otherwise), in a
  // pass or a request, closing and draining what the peer still sends, or
  // ended to make room: a pass starts only from the first two, and only a
  // resting or draining connection is ended.
  enum TRest : uint8_t { rsResting, rsBusy, rsDraining, rsEvicted };
  std::atomic<uint8_t> FRest{rsResting};
  // Tick at which it last came to rest, or began draining.
  std::atomic<uint32_t> FRestSince{0};
  // The accepted socket's descriptor, for the listening thread's look at
  // waiting input; fixed before the connection runs.
  int FHandle = -1;
  // Signalled to end a drain (made when the first one starts).
  std::unique_ptr<TElWakeEvent> FDrainEnd;
  bool FHandshakeDone = false;
  uint64_t FConnectionId = 0;
  bool FOwnsSocket = false;
  int32_t FIdleSleep = 0;
  // Within a pass of HandleIncomingData: small writes are corked until the
  // pass ends; a write of a whole block goes out as it is.
  // (Atomic: other threads may send on this connection.)
  std::atomic<bool> FInPass{false};
  std::atomic<bool> FCorked{false};
};

class TElTCPServer {
public:
  TElTCPServer();
  virtual ~TElTCPServer();
  TElTCPServer(const TElTCPServer&) = delete;
  TElTCPServer& operator=(const TElTCPServer&) = delete;

  bool GetActive() const;
  void SetActive(bool v);

  // A local server listens on loopback unless told otherwise.
  std::string Host = "127.0.0.1";
  int32_t Port = 80;
  int32_t PortRangeFrom = 0;
  int32_t PortRangeTo = 0;
  int32_t SessionTimeout = 360000;
  int32_t HandshakeTimeout = 30000;
  // Milliseconds from acceptance until the handshake must be done however
  // the peer trickles its bytes; 0 = no limit.
  int32_t HandshakeTimeLimit = 30000;
  // Milliseconds from acceptance until the peer's first byte; 0 = no limit.
  int32_t FirstByteTimeout = 10000;
  // Milliseconds the thread waiting on the idle connections stays once none
  // is left, before it ends.
  int32_t ParkLinger = 2000;
  int32_t SocketTimeout = 60000;
  bool UseIPv6 = false;
  int32_t IncomingSpeedLimit = 0;
  int32_t OutgoingSpeedLimit = 0;
  // Connections served at once. A new client past the limit takes the place
  // of the connection that has been between requests (or silent since its
  // acceptance) the longest; with none such it is closed as it arrives.
  int32_t MaxConnections = 512;
  int32_t IdleSleep = 0;
  // Heaps the C library's allocator may keep for the process's threads
  // (glibc's malloc arenas), set when the server goes active. Each thread
  // serving a connection would otherwise take a heap of its own, up to
  // eight per core, each holding the buffers its connections freed; fewer
  // heaps share them. The bound is the whole process's, every thread's and
  // not only the server's: threads allocating at once then wait for each
  // other. The library fixes it when a thread first needs a heap after it
  // is set (or once the process holds more than eight): a later server's
  // setting, or stopping the server, changes nothing. So it is for a
  // program that mainly serves to choose. 0 (the default): the library's own.
  int32_t MallocArenas = 0;
  TElSocketSettings& GetSocketSettings() noexcept { return FSocketSettings; }

  int32_t GetBoundPort();
  std::string GetBoundAddress();

  void ListClients(TStringList& list);
  int32_t GetClientCount();
  TElTCPServerClientThread* GetClient(int32_t index);
  TElTCPServerClientThread* FindClientThread(int32_t id);  // caller holds the lock or accepts the race
  // The thread found may end and free itself as soon as this returns, unless
  // the caller runs on it (its events): other threads use UseClientThread.
  TElTCPServerClientThread* GetClientThread(int32_t id);
  // Runs Use on the connection listed under id with the list lock held: a
  // thread leaves the list before it frees itself, so it lives until Use
  // returns. False when none is listed. Use waits for no connection to end.
  bool UseClientThread(int32_t id, const std::function<void(TElTCPServerClientThread&)>& Use);
  bool DropClient(int32_t id, bool silent);
  // Bytes that sends from other threads may hold waiting for one
  // connection's own thread (a peer reading slowly); a send that would
  // pass it while others wait is refused (one alone is always taken).
  // 0: no bound.
  int32_t MaxPendingSend = 16 << 20;
  enum TPostResult : uint8_t { poPosted, poNotFound, poClosed, poFull };
  // Hands Job to the thread of connection id, which alone drives its
  // protocol and socket: it runs Job between its passes (a connection
  // waiting in the shared set is woken for it), and the caller waits for
  // no peer. Called on that thread itself (its events), Job runs at once.
  // Size counts towards MaxPendingSend. Nothing is handed over when no
  // connection is listed under id, its protocol is not open (handshaking or
  // closed), or the bound would be passed. A Coalesced job (one that does
  // the work of any number of its kind, a keep-alive) is not queued again
  // while one waits: that one runs for it. An empty Job is never queued: the
  // result only says whether one would have been taken.
  TPostResult PostToClient(int32_t id, size_t Size, std::function<void(TElTCPServerClientThread&)> Job,
                           bool Coalesced = false);
  // Jobs handed to connection id's thread that it has not run yet; -1 when
  // no connection is listed under id.
  int32_t GetPendingPosts(int32_t id);

  std::function<void(TElTCPServer*, TElSocket* newSocket, bool& accept)> OnAccept;
  std::function<void(TElTCPServer*, uint64_t connectionId, TElSocket* newSocket)> OnConnect;
  std::function<void(TElTCPServerClientThread*)> OnDisconnect;
  std::function<void(TElTCPServerClientThread*)> OnOpenConnection;
  std::function<void(TElTCPServerClientThread*, TSBCloseReason)> OnCloseConnection;
  // For derived servers whose connections move bytes through the owner: the
  // bytes to send, and a request for up to maxSize received bytes. Sender is
  // the connection's thread; both run on it.
  std::function<void(TElTCPServerClientThread* sender, const void* buffer, int32_t size)> OnSend;
  std::function<void(TElTCPServerClientThread* sender, void* buffer, int32_t maxSize, int32_t& written)> OnReceive;
  std::function<void(void* sender, const std::exception& e)> OnException;
  std::function<void(TElTCPServer*, const std::string& host, int32_t port)> OnListeningStarted;
  std::function<void(TElTCPServer*, const std::string& host, int32_t port)> OnListeningStopped;

protected:
  // Returns a new, suspended thread for an accepted connection.
  virtual TElTCPServerClientThread* CreateClientThread(TElSocket* socket) = 0;
  // Runs on the caller's thread when the server is about to listen.
  virtual void BeforeActivate() {}
  // The connection-list lock: held for reading, a found thread stays listed.
  TElSharedResource& GetListLock() const noexcept { return FLock; }
  // Every connection waiting in the shared set goes back to a thread of its
  // own, which asks CanReceive again (the derived server's checks).
  void WakeParkedConnections() noexcept;
  // A connection run without a socket (a request handed over as bytes)
  // enters the register under the caller's ID and leaves it again.
  void AddExternalConnection(TElTCPServerClientThread* Thread, uint64_t ConnectionId);
  void RemoveExternalConnection(TElTCPServerClientThread* Thread);

private:
  friend class TElTCPListeningThread;
  friend class TElTCPServerClientThread;
  friend class TElCustomTCPServerThread;
  friend class TElConnectionPark;
  void HandleAccept(std::unique_ptr<TElSocket>& socket, bool& reject);
  // A full server makes room: ends a connection that is only draining,
  // else the one resting the longest.
  bool EvictRestingClient();
  // Traces the limit reached (a warning), once each way.
  void SayFull(bool RoomMade);
  void ClientThreadFinished(TElCustomTCPServerThread* thread);
  // An accepted connection's thread object has been destroyed.
  void ClientThreadFreed() noexcept;
  void Unlist(TElTCPServerClientThread* thread);  // under the write lock
  void ListeningEnded();
  void StopClientThreads();
  void RaiseException(void* sender, const std::exception& e);

  // Idle keep-alive connections wait here, not each on a thread.
  std::unique_ptr<TElConnectionPark> FPark;
  // Made and reset under FActiveMutex; other threads ask FListening.
  std::unique_ptr<TElTCPListeningThread> FListeningThread;
  std::atomic<bool> FListening{false};
  std::vector<TElTCPServerClientThread*> FClientThreads;
  std::map<std::string, TElTCPServerClientThread*> FConnections;
  mutable TElSharedResource FLock;
  uint64_t FLastConnectionId = 0;
  // What the server has said of its connection limit since it last admitted
  // a client below it: fuRoomMade, fuRefused. The listening thread's.
  uint8_t FFullSaid = 0;
  TElSocketSettings FSocketSettings;
  std::mutex FFinishedMutex;
  std::condition_variable FFinishedCond;
  // Accepted threads not yet destroyed (under FFinishedMutex): a thread
  // leaves the list before its destructors run, and stopping waits for
  // those too.
  int32_t FLiveThreads = 0;
  std::atomic<bool> FStopping{false};
  std::atomic<bool> FListenerEnded{false};
  std::mutex FActiveMutex;
  std::mutex FBoundMutex;
  int32_t FBoundPort = 0;
  std::string FBoundAddress;
};

}  // namespace ovik
