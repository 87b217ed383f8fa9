/*
 * Connects one owned socket to a destination, directly or through a SOCKS or web-tunnel proxy, and
 * moves bytes between it and the layer above. OpenSocket fixes the transport for the connection,
 * pushes the destination and proxy settings into the socket, connects and starts the inactivity
 * clock. On the way in, a waiting step or CanReceive calls DataAvailable, which a subclass
 * overrides to read with SocketReceive; DoData then appends to FBuffer until ConsumeBuffered takes
 * bytes off its front. SocketSend works synchronously until everything is out. Successful
 * transfers in both directions refresh FLastActivity, which CheckInactivity compares with the
 * time-out.
 */
#include "net/socket/socket_client.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "rtl/text.h"
#include "rtl/trace.h"

namespace ovik {

namespace {
constexpr int32_t kWouldBlock = 10035;
constexpr int32_t kEndOfStream = 10058;
constexpr int32_t kConnectionReset = 10054;

// Raised as EElSocketError, which is not a connection-lost error: ProcessMessages lets it through
// as it is, while SocketSend catches it and converts it.
[[noreturn]] void Timeout() { throw EElSocketError(SB_SOCKET_ERROR_TIMEOUT, "Connection timeout"); }
}  // namespace

EElSocketClientConnectionLostError::EElSocketClientConnectionLostError(int32_t Code, int32_t SubCode)
    : EElSocketClientError(Code, Format("Connection lost due to error %d", Code)), FSubCode(SubCode) {}

TElBaseSocketClient::TElBaseSocketClient()
    : FSocket(std::make_unique<TElSocket>()), FSocketSettings(std::make_unique<TElSocketSettings>(FSocket.get())) {
  // The handler looks up OnDNSError at call time, so it may be assigned after construction.
  // Capturing this is sound because the socket is owned and the class cannot be copied.
  FSocket->OnDNSError = [this](TElSocket*, const std::string& server, int32_t code, const std::string& message) {
    if (OnDNSError) OnDNSError(*this, server, code, message);
  };
}

TElBaseSocketClient::~TElBaseSocketClient() {
  // Switched off first so that no close event reaches a handler while the object is being
  // destroyed.
  FNotifyOnClose = false;
  if (FSocket && FSocket->GetStatus() != sckClosed) FSocket->Close(true);
  SecureZero(FBuffer.data(), FBuffer.size());
}

// The value wraps about every 49.7 days, so only unsigned differences are meaningful: from
// 4294967290 to 10 is 16 ms.
uint32_t TElBaseSocketClient::Ticks() {
  return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

void TElBaseSocketClient::Assign(const TElBaseSocketClient& S) {
  FSocketTimeout = S.FSocketTimeout;
  SocksServer = S.SocksServer;
  SocksPort = S.SocksPort;
  SocksVersion = S.SocksVersion;
  SocksAuthentication = S.SocksAuthentication;
  SocksUserCode = S.SocksUserCode;
  SocksPassword = S.SocksPassword;
  SocksResolveAddress = S.SocksResolveAddress;
  SocksUseIPv6 = S.SocksUseIPv6;
  FUseSocks = S.FUseSocks;
  FUseWebTunneling = S.FUseWebTunneling;
  WebTunnelAddress = S.WebTunnelAddress;
  WebTunnelPort = S.WebTunnelPort;
  WebTunnelAuthentication = S.WebTunnelAuthentication;
  WebTunnelUserId = S.WebTunnelUserId;
  WebTunnelPassword = S.WebTunnelPassword;
  FWebTunnelRequestHeaders.Assign(S.FWebTunnelRequestHeaders);
  MessageLoop = S.MessageLoop;
  FUseInternalSocket = S.FUseInternalSocket;
  FUsingInternalSocket = S.FUsingInternalSocket;
  FLastActivity = S.FLastActivity;
  // Buffer and count travel together, since FBufferCount alone tells how much of FBuffer is
  // unread.
  FBuffer = S.FBuffer;
  FBufferCount = S.FBufferCount;
  FLastError = S.FLastError;
  FKeepReading = S.FKeepReading;
  FNotifyOnClose = S.FNotifyOnClose;
  FSocket->SetOutgoingLocalBinding(S.FSocket->GetOutgoingLocalBinding());
  FIncomingSpeedLimit = S.FIncomingSpeedLimit;
  FOutgoingSpeedLimit = S.FOutgoingSpeedLimit;
  FSocket->SetDNS(S.FSocket->GetDNS());
}

void TElBaseSocketClient::SetAddress(const std::string& Value) {
  // Trimming comes before the comparison, so setting the same address with extra blanks is
  // accepted even while connected; a different one throws.
  std::string v = Trim(Value);
  if (v == FAddress) return;
  if (GetConnected()) throw EElSocketClientError(SB_SOCKET_CLIENT_ERROR_CONNECTED, "Connection already established");
  FAddress = v;
}

void TElBaseSocketClient::SetPort(int32_t Value) {
  if (Value == FPort) return;
  if (GetConnected()) throw EElSocketClientError(SB_SOCKET_CLIENT_ERROR_CONNECTED, "Connection already established");
  FPort = Value;
}

void TElBaseSocketClient::SetSocketTimeout(int32_t Value) noexcept {
  if (Value != FSocketTimeout && FSocketTimeout >= 0) FSocketTimeout = Value;
}

void TElBaseSocketClient::SetIncomingSpeedLimit(int32_t Value) {
  FIncomingSpeedLimit = Value;
  FSocket->SetIncomingSpeedLimit(Value);
}

void TElBaseSocketClient::SetOutgoingSpeedLimit(int32_t Value) {
  FOutgoingSpeedLimit = Value;
  FSocket->SetOutgoingSpeedLimit(Value);
}

// SOCKS and tunnelling exclude each other. Enabling one clears the other, but disabling one does
// not bring the other back.
void TElBaseSocketClient::SetUseSocks(bool Value) noexcept {
  FUseSocks = Value;
  if (Value) FUseWebTunneling = false;
}

void TElBaseSocketClient::SetUseWebTunneling(bool Value) noexcept {
  FUseWebTunneling = Value;
  if (Value) FUseSocks = false;
}

bool TElBaseSocketClient::GetConnected() { return FSocket->GetStatus() == sckConnected; }

std::string TElBaseSocketClient::GetRemoteHost() { return FSocket ? FSocket->GetRemoteHost() : std::string(); }
std::string TElBaseSocketClient::GetRemoteIP() { return FSocket ? FSocket->GetRemoteIP() : std::string(); }

void TElBaseSocketClient::Open() {
  // Old bytes are overwritten before the array is emptied, because clear alone would leave
  // received data in memory.
  SecureZero(FBuffer.data(), FBuffer.size());
  FBuffer.clear();
  FBufferCount = 0;
  OpenSocket();
}

void TElBaseSocketClient::ApplyDestination() {
  if (!FUsingInternalSocket) return;
  FSocket->SetAddress(FAddress);
  FSocket->SetPort(FPort);
}

// When tunnelling is off the strings come back empty, but Port, Auth and Headers keep whatever the
// caller had in them.
bool TElBaseSocketClient::GetWebTunnelSettings(std::string& Address, int32_t& Port, TElWebTunnelAuthentication& Auth,
                                               std::string& UserId, std::string& Password, TStringList* Headers) {
  Address.clear();
  UserId.clear();
  Password.clear();
  if (!FUseWebTunneling) return false;
  Address = WebTunnelAddress;
  Port = WebTunnelPort;
  Auth = WebTunnelAuthentication;
  UserId = WebTunnelUserId;
  Password = WebTunnelPassword;
  if (Headers) Headers->Assign(FWebTunnelRequestHeaders);
  return true;
}

void TElBaseSocketClient::ApplyProxySettings() {
  if (!FUsingInternalSocket) return;
  TElSocket& s = *FSocket;
  s.SetUseSocks(FUseSocks);
  if (FUseSocks) {
    s.SocksAuthentication = SocksAuthentication;
    s.SocksPassword = SocksPassword;
    s.SocksPort = SocksPort;
    s.SocksResolveAddress = SocksResolveAddress;
    s.SocksServer = SocksServer;
    s.SocksUserCode = SocksUserCode;
    s.SocksVersion = SocksVersion;
    s.SocksUseIPv6 = SocksUseIPv6;
  }
  std::string address, user, password;
  // Port and authentication need these starting values because GetWebTunnelSettings does not set
  // them when it returns false.
  int32_t port = 0;
  TElWebTunnelAuthentication auth = wtaNoAuthentication;
  TStringList headers;
  // A tunnel wins over SOCKS: setting it clears the socket's SOCKS flag.
  s.SetUseWebTunneling(GetWebTunnelSettings(address, port, auth, user, password, &headers));
  if (s.GetUseWebTunneling()) {
    s.SetWebTunnelAddress(address);
    s.WebTunnelPort = port;
    s.WebTunnelAuthentication = auth;
    s.WebTunnelUserId = user;
    s.WebTunnelPassword = password;
    s.SetWebTunnelRequestHeaders(headers);
  }
}

void TElBaseSocketClient::OpenSocket() {
  if (GetConnected()) throw EElSocketClientError(SB_SOCKET_CLIENT_ERROR_CONNECTED, "Connection already established");
  if (FUseInternalSocket && FAddress.empty())
    throw EElSocketClientError(SB_SOCKET_CLIENT_ERROR_NO_ADDRESS, "Address property is not set");
  FLastDestAddress.clear();
  FLastDestPort = 0;
  FLastError = 0;
  // The choice is latched here for the whole connection; later changes to FUseInternalSocket wait
  // for the next open. It must precede the two Apply calls, which do nothing unless
  // FUsingInternalSocket is set.
  FUsingInternalSocket = FUseInternalSocket;
  ApplyDestination();
  ApplyProxySettings();
  if (FUsingInternalSocket) {
    TElSocket& s = *FSocket;
    s.SetSocketType(sktStream);
    TElTrace& t = GlobalTrace();
    // The level is tested first so that the lines are not built when debug tracing is off.
    if (t.IsEnabled(llDebug)) {
      auto line = [&](const std::string& text) {
        t.Write(llDebug, "Base", "SBSocketClient", "TElBaseSocketClient", "OpenSocket", text);
      };
      const TElClientSocketBinding& b = s.GetOutgoingLocalBinding();
      line("Address: " + s.GetAddress());
      line(Format("Port: %d", s.GetPort()));
      line("OutgoingLocalBinding LocalIntfAddress: " + b.LocalIntfAddress);
      line(Format("OutgoingLocalBinding Port: %d", b.Port));
      line(std::string("OutgoingLocalBinding ReuseAddress: ") + (b.ReuseAddress ? "True" : "False"));
      line(Format("OutgoingLocalBinding Port from %d to %d", b.PortRangeFrom, b.PortRangeTo));
      line(std::string("UseIPv6: ") + (s.GetUseIPv6() ? "True" : "False"));
      line("Calling FSocket.Connect");
      line(Format("SocketTimeout: %d", FSocketTimeout));
    }
    int32_t r = 0;
    try {
      r = s.Connect(FSocketTimeout);
    } catch (const EElSocketError& e) {
      // Thrown socket errors are folded into the result code, so both kinds of failure take the
      // same path below.
      r = e.ErrorCode();
    }
    // The proxy's answer is stored before the result is checked, so a caller can still read it
    // after a failed connect.
    FWebTunnelResponseHeaders.Assign(s.GetWebTunnelResponseHeaders());
    FWebTunnelResponseBody = s.GetWebTunnelResponseBody();
    if (r != 0) throw EElSocketClientError(r, Format("Connection error %d", r));
    FLastDestAddress = FAddress;
    FLastDestPort = FPort;
    // The inactivity clock starts at the connect; otherwise time spent before it would count as
    // idle.
    FLastActivity = Ticks();
  }
  FBufferCount = 0;
}

void TElBaseSocketClient::CheckInactivity() {
  // The limit itself is still allowed: with 60000, an idle time of 60000 ms passes and 60001
  // throws. Zero or a negative time-out disables the check.
  if (FUsingInternalSocket && FSocketTimeout > 0 && uint32_t(Ticks() - FLastActivity) > uint32_t(FSocketTimeout))
    Timeout();
}

// Receiving comes before the inactivity check so that data which has just arrived refreshes
// FLastActivity first. The hook runs last, and its false result tells the calling loop to stop.
bool TElBaseSocketClient::ProcessMessages(bool NoReceive) {
  if (!NoReceive) PollReceive();
  CheckInactivity();
  if (MessageLoop) return MessageLoop();
  return true;
}

void TElBaseSocketClient::PollReceive() {
  if (!FUsingInternalSocket) {
    DataAvailable();
    return;
  }
  // A step never waits longer than the step, so the callers' checks run,
  // nor past the end of the inactivity time-out.
  int32_t wait = -1;
  if (FSocketTimeout > 0) {
    const uint32_t idle = Ticks() - FLastActivity;
    // The extra millisecond carries the wait just past the limit, where CheckInactivity's strict
    // comparison fires. With a time-out of 60000 and 59900 ms idle, the wait is min(200, 101) =
    // 101, ending at 60001.
    wait = idle > uint32_t(FSocketTimeout) ? 0
                                           : int32_t(std::min<uint32_t>(SB_SOCKET_CLIENT_WAIT_STEP,
                                                                        uint32_t(FSocketTimeout) - idle + 1));
  }
  if (FSocket->CanReceive(wait)) DataAvailable();
}

bool TElBaseSocketClient::CanReceive(int32_t Timeout) {
  if (!FUsingInternalSocket) return HasBufferedData();
  if (HasBufferedData()) return true;
  try {
    // Zero drains whatever is readable now, a negative value waits until data is buffered, and a
    // positive value is a total budget. DataAvailable may buffer nothing, for instance when a
    // layer above needs more input, so the loops test the buffer and not just the socket.
    if (Timeout == 0) {
      while (FSocket->CanReceive(0)) DataAvailable();
    } else if (Timeout < 0) {
      while (!HasBufferedData() && FSocket->CanReceive(-1)) DataAvailable();
    } else {
      const uint32_t start = Ticks();
      uint32_t elapsed = 0;
      // Each round waits only for what is left: with 500 ms requested and 180 used, the next wait
      // is 320.
      while (elapsed < uint32_t(Timeout) && FSocket->CanReceive(int32_t(uint32_t(Timeout) - elapsed))) {
        DataAvailable();
        if (HasBufferedData()) break;
        elapsed = Ticks() - start;
      }
    }
  } catch (const EElSocketClientConnectionLostError&) {
    // Bytes that arrived before the break are still delivered; the loss is reported only when
    // nothing is buffered.
    if (HasBufferedData()) return true;
    throw;
  }
  return HasBufferedData();
}

void TElBaseSocketClient::SocketReceive(void* Buffer, int32_t MaxSize, int32_t& Written) {
  Written = 0;
  if (!FUsingInternalSocket) {
    if (OnReceive) OnReceive(*this, Buffer, MaxSize, Written);
  } else {
    // Running out of time here is not an error: the call returns with Written at 0 and
    // FKeepReading unchanged.
    if (GetReceiveTimeout() > 0 && !FSocket->CanReceive(GetReceiveTimeout())) return;
    try {
      int32_t got = 0;
      int32_t err = FSocket->Receive(Buffer, MaxSize, got);
      if (err == 0 && got > 0) {
        // Three outcomes are told apart: bytes received, would-block, which leaves Written at 0,
        // and the rest, which ends the connection. Success with zero bytes means the peer finished
        // sending and is reported as 10058.
        Written = got;
      } else if (err != kWouldBlock) {
        InternalClose(true);
        throw EElSocketClientConnectionLostError(err == 0 ? kEndOfStream : err, 0);
      }
    } catch (const EElSocketClientConnectionLostError&) {
      // Passed on untouched, so that the general handler below does not close again and replace
      // its code with 10054.
      throw;
    } catch (const EElSocketError&) {
      InternalClose(true);
      throw;
    } catch (const EFatalError&) {
      throw;
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      InternalClose(true);
      throw EElSocketClientConnectionLostError(kConnectionReset, 0);
    }
  }
  if (Written > 0) FLastActivity = Ticks();
  else FKeepReading = false;
}

void TElBaseSocketClient::SocketSend(const void* Buffer, int32_t Size) {
  if (!FUsingInternalSocket) {
    if (OnSend) OnSend(*this, Buffer, Size);
    return;
  }
  const uint8_t* p = static_cast<const uint8_t*>(Buffer);
  try {
    // One send may take only part of the data, so pointer and size advance by what was accepted:
    // 1000 bytes with 600 sent leaves 400 for the next round. An error tolerated by the subclass
    // also leads to another round.
    while (Size > 0) {
      if (!GetConnected()) {
        InternalClose(true);
        RaiseConnectionLost(SB_SOCKET_CLIENT_ERROR_CONNECTED, SB_SOCKET_CLIENT_SUBCODE_NOT_CONNECTED);
      }
      if (GetSendTimeout() > 0 && !FSocket->CanSend(GetSendTimeout())) Timeout();
      int32_t sent = 0;
      int32_t err = FSocket->Send(p, Size, sent);
      if (err != 0 && !TolerateSendErrors()) RaiseConnectionLost(err, 0);
      if (sent > 0) {
        p += sent;
        Size -= sent;
        FLastActivity = Ticks();
      }
    }
  } catch (const EElSocketClientConnectionLostError&) {
    InternalClose(true);
    throw;
  } catch (const EElSocketError& e) {
    InternalClose(true);
    // Callers thus see send failures, time-outs included, as a lost connection; a time-out carries
    // 96270 as both code and subcode.
    throw EElSocketClientConnectionLostError(e.ErrorCode(), e.ErrorCode());
  }
}

void TElBaseSocketClient::RaiseConnectionLost(int32_t ErrorCode, int32_t SubCode) {
  // Zero would read as success, so it is replaced by the end-of-stream code.
  throw EElSocketClientConnectionLostError(ErrorCode == 0 ? kEndOfStream : ErrorCode, SubCode);
}

void TElBaseSocketClient::DoData(const void* Buffer, int32_t Size) {
  if (Size <= 0) return;
  // The array only grows here and may be longer than the unread part. After 4 of 10 bytes are
  // consumed, 6 remain in a 10-byte array, and adding 3 needs no resize.
  if (FBuffer.size() < size_t(FBufferCount) + size_t(Size)) FBuffer.resize(size_t(FBufferCount) + size_t(Size));
  memcpy(FBuffer.data() + FBufferCount, Buffer, size_t(Size));
  FBufferCount += Size;
}

void TElBaseSocketClient::ConsumeBuffered(int32_t Count) {
  // Clamping makes a negative count a no-op and an excessive one empty the buffer. The remainder
  // is then moved to the front with memmove, as the ranges can overlap.
  Count = std::clamp(Count, 0, FBufferCount);
  memmove(FBuffer.data(), FBuffer.data() + Count, size_t(FBufferCount - Count));
  FBufferCount -= Count;
}

void TElBaseSocketClient::InternalClose(bool Forced) {
  TElSocketStatus st = FSocket->GetStatus();
  if (FUsingInternalSocket && (st == sckOpen || st == sckConnected || st == sckConnecting)) {
    try {
      FSocket->Close(Forced);
    } catch (const EFatalError&) {
      // Failures while closing are swallowed because the connection is being given up anyway; only
      // fatal errors pass.
      throw;
    } catch (const std::exception&) {
    }
  }
  if (FNotifyOnClose && OnCloseConnection) OnCloseConnection(*this, crClose);
}

// Closes the socket directly instead of through InternalClose, so OnCloseConnection is not raised
// from here and close errors reach the caller.
void TElBaseSocketClient::Abort() {
  TElSocketStatus st = FSocket->GetStatus();
  if (FUseInternalSocket && (st == sckConnected || st == sckListening || st == sckConnecting)) FSocket->Close(true);
}

}  // namespace ovik
