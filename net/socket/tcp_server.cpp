#include "net/socket/tcp_server.h"

#include <algorithm>

#include "rtl/datetime.h"
#include "rtl/text.h"
#include "rtl/trace.h"

namespace ovik {

namespace {
uint32_t Tick32() { return uint32_t(GetTickCount64()); }
}  // namespace

bool IsLoopbackPeer(const TElSocket& socket) {
  TSockAddr a;
  return socket.GetPeerAddress(a) && IsLoopbackAddress(a);
}

// --- thread base ------------------------------------------------------------------

void TElCustomTCPServerThread::Execute() {
  try {
    InternalExecute();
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

std::string TElCustomTCPServerThread::GetRemoteAddress() { return FSocket ? FSocket->GetRemoteIP() : std::string(); }
int32_t TElCustomTCPServerThread::GetRemotePort() { return FSocket ? FSocket->GetPort() : 0; }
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
    int32_t r = FSocket->Bind(false, false);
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
          FSocket->Accept(50, accepted);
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
        Sleep(1);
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

TElTCPServerClientThread::~TElTCPServerClientThread() = default;

bool TElTCPServerClientThread::CanReceive() {
  if (!FSocket) return false;
  try {
    return FSocket->CanReceive(50);
  } catch (const EElSocketError&) {
    return false;
  }
}

void TElTCPServerClientThread::SendData(const void* buffer, int32_t size) {
  if (!FSocket) return;
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  while (size > 0 && FSocket->GetStatus() == sckConnected && !GetTerminated()) {
    if (FSocket->CanSend(50)) {
      int32_t sent = 0;
      if (FSocket->Send(p, size, sent) != 0 || sent == 0) {
        FSocket->Close(true);
        return;
      }
      p += sent;
      size -= sent;
      FLastActivity = Tick32();
    } else {
      Sleep(1);
    }
  }
}

void TElTCPServerClientThread::ReceiveData(void* buffer, int32_t size, int32_t& received) {
  if (!FSocket || FSocket->GetStatus() != sckConnected) return;
  if (!FSocket->CanReceive(0)) return;
  int32_t r = FSocket->Receive(buffer, size, received);
  if (r != 0 || received == 0) {
    received = 0;
    FSocket->Close(true);
    return;
  }
  FLastActivity = Tick32();
}

void TElTCPServerClientThread::DoOpenConnection() {
  FHandshakeDone = true;
  if (FServer && FServer->OnOpenConnection) FServer->OnOpenConnection(this);
}

void TElTCPServerClientThread::DoCloseConnection(TSBCloseReason reason) {
  if (FSocket && FSocket->GetStatus() == sckConnected) FSocket->Close(false);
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

void TElTCPServerClientThread::Cleanup() { TElCustomTCPServerThread::Cleanup(); }

void TElTCPServerClientThread::InternalExecute() {
  FLastActivity = Tick32();
  auto report = [this](const std::exception& e) {
    if (GlobalTrace().IsEnabled(llError))
      GlobalTrace().WriteException("TCPServer", "SBTCPServer", "TElTCPServerClientThread", "InternalExecute", e);
    if (FServer) FServer->RaiseException(this, e);
  };
  try {
    StartConnection();
    while (!GetTerminated() && (!FSocket || FSocket->GetStatus() == sckConnected)) {
      // A pass that found input goes straight on to the next read.
      if (CanReceive())
        HandleIncomingData();
      else
        Sleep(1);
      if (FHandshakeTimeout != 0 || FSessionTimeout != 0) {
        uint32_t elapsed = Tick32() - FLastActivity;
        if ((!FHandshakeDone && FHandshakeTimeout != 0 && elapsed > uint32_t(FHandshakeTimeout)) ||
            (FSessionTimeout != 0 && elapsed > uint32_t(FSessionTimeout))) {
          CloseConnection(true);
          if (FSocket) FSocket->Close(true);
          break;
        }
      }
      if (FIdleSleep > 0) Sleep(uint32_t(FIdleSleep));
    }
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    report(e);
  }
  try {
    if (!FSocket) {
      CloseConnection(!IsSessionActive());
    } else if (IsSessionActive()) {
      CloseConnection(FSocket->GetStatus() != sckConnected);
    } else if (FSocket->GetStatus() == sckConnected) {
      CloseConnection(false);
      FSocket->Close(false);
    }
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    report(e);
  }
  if (FOwnsSocket) {
    delete FSocket;
    FSocket = nullptr;
  }
}

// --- server ------------------------------------------------------------------------------------

TElTCPServer::TElTCPServer() = default;

TElTCPServer::~TElTCPServer() {
  SetActive(false);
  std::lock_guard<std::mutex> g(FActiveMutex);
  if (FListeningThread) {
    FListeningThread->WaitFor();
    FListeningThread.reset();
  }
}

bool TElTCPServer::GetActive() const { return FListeningThread != nullptr && !FListenerEnded.load(); }

void TElTCPServer::SetActive(bool v) {
  std::lock_guard<std::mutex> g(FActiveMutex);
  if (v) {
    if (FListeningThread && !FListenerEnded) return;
    if (FListeningThread) {  // ended on its own: collect it
      FListeningThread->WaitFor();
      FListeningThread.reset();
    }
    FStopping = false;
    FListenerEnded = false;
    {
      std::lock_guard<std::mutex> b(FBoundMutex);
      FBoundPort = 0;
      FBoundAddress.clear();
    }
    FListeningThread = std::make_unique<TElTCPListeningThread>(this, nullptr);
    FListeningThread->Start();
    return;
  }
  if (!FListeningThread) return;
  FStopping = true;
  try {
    FListeningThread->Terminate();
    FListeningThread->WaitFor();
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
    reject = true;
    return;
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
  t->FOwnsSocket = true;
  t->FSessionTimeout = SessionTimeout;
  t->FHandshakeTimeout = HandshakeTimeout;
  t->FConnectionId = id;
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
    TWriteLock l(FLock);
    FClientThreads.push_back(t);
    FConnections[UIntToStr(id)] = t;
  }
  if (OnConnect) OnConnect(this, id, raw);
  t->SetFreeOnTerminate(true);
  t->Start();
}

void TElTCPServer::AddExternalConnection(TElTCPServerClientThread* Thread, uint64_t ConnectionId) {
  Thread->FServer = this;
  Thread->FConnectionId = ConnectionId;
  TWriteLock l(FLock);
  FClientThreads.push_back(Thread);
  FConnections[UIntToStr(ConnectionId)] = Thread;
}

void TElTCPServer::RemoveExternalConnection(TElTCPServerClientThread* Thread) {
  TWriteLock l(FLock);
  FClientThreads.erase(std::remove(FClientThreads.begin(), FClientThreads.end(), Thread), FClientThreads.end());
  auto m = FConnections.find(UIntToStr(Thread->FConnectionId));
  if (m != FConnections.end() && m->second == Thread) FConnections.erase(m);
}

void TElTCPServer::ClientThreadFinished(TElCustomTCPServerThread* thread) {
  auto* t = static_cast<TElTCPServerClientThread*>(thread);
  if (OnDisconnect) OnDisconnect(t);
  TWriteLock l(FLock);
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
    for (auto* t : FClientThreads) t->Terminate();
  }
  for (;;) {
    {
      TReadLock l(FLock);
      if (FClientThreads.empty()) break;
    }
    Sleep(1);
  }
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

bool TElTCPServer::DropClient(int32_t id, bool silent) {
  TWriteLock l(FLock);
  TElTCPServerClientThread* t = FindClientThread(id);
  if (!t) return false;
  t->CloseConnection(silent);
  t->Terminate();
  // The thread stays listed until it has ended, so that stopping the
  // server waits for it and it never outlives the server.
  FConnections.erase(IntToStr(id));
  return true;
}

}  // namespace ovik
