#pragma once
// TElSocket: one TCP or UDP endpoint with a small numbered state machine,
// connect with a time-out, binding to a port range, accepting, readiness
// polls, a read-ahead buffer, speed limits, draining close and proxies.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/socket/addresses.h"
#include "net/socket/dns_settings.h"
#include "net/socket/proxy_header.h"
#include "net/socket/socket_errors.h"
#include "rtl/bytes.h"
#include "rtl/string_list.h"

namespace ovik {

enum TElSocketType : uint8_t { sktStream, sktDatagram };
enum TElSocketStatus : uint8_t {
  sckClosed, sckOpening, sckOpen, sckBound, sckConnected, sckListening, sckConnecting
};
enum TElSocksVersion : uint8_t { elSocks4, elSocks5 };
enum TElSocksAuthentication : uint8_t { saNoAuthentication, saUsercode };
enum TElWebTunnelAuthentication : uint8_t { wtaNoAuthentication, wtaBasic, wtaDigest, wtaNTLM };

class TElCustomSocketBinding {
public:
  virtual ~TElCustomSocketBinding() = default;
  virtual void AssignBinding(const TElCustomSocketBinding* source);
  std::string LocalIntfAddress;
  int32_t Port = 0;
  bool ReuseAddress = false;
  bool DualStack = false;
};

class TElClientSocketBinding : public TElCustomSocketBinding {
public:
  void AssignBinding(const TElCustomSocketBinding* source) override;
  int32_t PortRangeFrom = 0;
  int32_t PortRangeTo = 0;
};

class TElSocket;

// Raised while ConnectWithMonitor waits and the monitored socket is ready:
// state is 2 when it is writable, else 0. Setting cancel gives the connect up.
using TSBSocketMonitorCallback =
    std::function<void(TElSocket* socket, TElSocket* monitored, int32_t state, bool& cancel)>;

class TElSocketSettings {
public:
  explicit TElSocketSettings(TElSocket* socket = nullptr);
  bool GetExpectHAProxyHeader() const noexcept { return FExpectHAProxyHeader; }
  void SetExpectHAProxyHeader(bool v) noexcept { FExpectHAProxyHeader = v; }
  bool GetDualStack() const noexcept { return FDualStack; }
  void SetDualStack(bool v) noexcept { FDualStack = v; }
  bool GetAutoAdjustBuffersSize() const noexcept { return FAutoAdjustBuffersSize; }
  void SetAutoAdjustBuffersSize(bool v);
  int32_t GetMinBufferSize() const noexcept { return FMinBufferSize; }
  void SetMinBufferSize(int32_t v);
  int32_t GetMaxBufferSize() const noexcept { return FMaxBufferSize; }
  void SetMaxBufferSize(int32_t v);
  double GetBuffersAdjustStep() const noexcept { return FBuffersAdjustStep; }
  void SetBuffersAdjustStep(double v);
  int32_t GetRecvBufferSize() const noexcept { return FRecvBufferSize; }
  void SetRecvBufferSize(int32_t v);
  int32_t GetSendBufferSize() const noexcept { return FSendBufferSize; }
  void SetSendBufferSize(int32_t v);
  bool GetUseNagle() const noexcept { return FUseNagle; }
  void SetUseNagle(bool v);

private:
  TElSocket* FSocket;
  bool FExpectHAProxyHeader = false;
  bool FDualStack = false;
  bool FAutoAdjustBuffersSize = false;
  int32_t FMinBufferSize = 8192;
  int32_t FMaxBufferSize = 524288;
  double FBuffersAdjustStep = 0.15;
  int32_t FRecvBufferSize = 0;
  int32_t FSendBufferSize = 0;
  bool FUseNagle = false;
};

// The longest a graceful close waits for the peer's remaining data, whatever
// the caller asked for: a destructor must not hang on a peer that trickles.
constexpr int32_t kMaxDrainTime = 2000;
// Received data written to the trace is cut to this many bytes.
constexpr size_t kMaxTraceDump = 1024;

// The traced form of received bytes: credential header values and password
// parameters replaced by "***", cut to kMaxTraceDump bytes.
ByteArray RedactTraceData(ByteSpan data);

class TElSocket {
public:
  TElSocket();
  ~TElSocket();
  TElSocket(const TElSocket&) = delete;
  TElSocket& operator=(const TElSocket&) = delete;

  // Handle and binding.
  int32_t Init(bool ipv6);
  int32_t Bind(bool outgoing = false, bool reuseAddress = false);
  // Binds the listening binding as a server does: the address reusable, so
  // connections of an earlier run waiting out TIME-WAIT do not hold the
  // port, while a socket still listening on it does.
  int32_t BindListener() { return Bind(false, true); }
  int32_t Listen();
  void Accept(int32_t timeout, std::unique_ptr<TElSocket>& newSocket);

  // Connecting.
  int32_t Connect(int32_t timeout);
  // Sends at once what a TCP cork holds back; a corked socket stays corked.
  void PushCorked();
  int32_t AsyncConnect(int32_t timeout);
  int32_t StartAsyncConnect();
  // A non-blocking connect that also watches a second socket (for reading
  // and/or writing) and reports it through the callback. Timeout 0 (or less)
  // waits without limit. Returns 0, 10060 after the time-out, the connect
  // error, or -1 when the callback cancelled; after an error or a cancel the
  // handle is closed.
  int32_t ConnectWithMonitor(int32_t timeout, TElSocket* monitored, bool watchWrite, bool watchRead,
                             const TSBSocketMonitorCallback& callback);
  int32_t ConnectViaSocks(int32_t timeout);
  int32_t ConnectViaWebTunnel(int32_t timeout, std::string& authHeader);

  // Data.
  bool CanReceive(int32_t timeout);
  bool CanSend(int32_t timeout);
  int32_t Receive(void* buffer, int32_t size, int32_t& received);
  // As Receive, but never waits: nothing there gives 0 with received 0 and
  // empty set (received 0 without it is the end of the input).
  int32_t TryReceive(void* buffer, int32_t size, int32_t& received, bool& empty);
  // The last read from the system took all it held then: what arrives
  // later is news to a readiness watch.
  bool InputDrained() const noexcept { return FInputDrained; }
  int32_t Send(const void* buffer, int32_t size, int32_t& sent);
  // As Send, but never waits: a full send buffer gives 0 with sent 0.
  int32_t TrySend(const void* buffer, int32_t size, int32_t& sent);
  // Up to count bytes of the open file file from offset (which moves past
  // them), straight from the file to the connection, never waiting: a full
  // send buffer gives 0 with sent 0. endOfFile tells that the file ended
  // before offset (sent 0): it is shorter than the caller expected.
  int32_t TrySendFile(int file, int64_t& offset, int64_t count, int64_t& sent, bool& endOfFile);
  int32_t ReceiveFrom(void* buffer, int32_t size, int32_t& received, std::string& host, int32_t& port);
  int32_t SendTo(const void* buffer, int32_t size, int32_t& sent, const std::string& host, int32_t port);
  void PushBackData(const uint8_t* data, size_t length);
  bool ExchangeProxyMessage(int32_t timeout, const uint8_t* request, int32_t requestLength, int32_t& sent,
                            uint8_t* reply, int32_t replyCapacity, int32_t& received, bool untilBlankLine);

  // Closing.
  void Close(bool forced) { Close(forced, 60000, false); }
  // Draining also ends as soon as abortHandle (an eventfd, or -1) is
  // signalled. With drainBytes (0 or more) the caller bounds the drain
  // itself: it ends after drainTime ms or drainBytes bytes, whichever comes
  // first, and kMaxDrainTime does not apply; a drain that ends short of
  // drainBytes before the peer's end writes a warning to the trace.
  void Close(bool forced, int32_t drainTime, bool halfClose, int abortHandle = -1, int64_t drainBytes = -1);
  int32_t Shutdown(int how);

  // Peer and local information.
  std::string GetRemoteHost();
  std::string GetRemoteIP();
  std::string GetLocalHostName();
  std::string ResolveToIP(const std::string& host, bool ipv6);
  // The address of the connected peer as the kernel reports it (never a
  // PROXY header); false without a connected handle.
  bool GetPeerAddress(TSockAddr& address) const;
  void ReadProxyHeader(int32_t timeout);
  void ResetSpeedCounters();

  // Properties.
  TElSocketStatus GetStatus() const noexcept { return FStatus; }
  int GetHandle() const noexcept { return FHandle; }
  bool GetIsIPv6Handle() const noexcept { return FIPv6Handle; }
  TElSocketType GetSocketType() const noexcept { return FSocketType; }
  void SetSocketType(TElSocketType t);
  std::string GetAddress() const;
  void SetAddress(const std::string& v);
  int32_t GetPort() const noexcept { return FPort; }
  void SetPort(int32_t v);
  const std::string& GetLocalAddress() const noexcept { return FLocalAddress; }
  int32_t GetLocalPort() const noexcept { return FLocalPort; }
  TElClientSocketBinding& GetListenBinding() noexcept { return FListenBinding; }
  void SetListenBinding(const TElClientSocketBinding& b) { FListenBinding.AssignBinding(&b); }
  TElClientSocketBinding& GetOutgoingLocalBinding() noexcept { return FOutgoingLocalBinding; }
  void SetOutgoingLocalBinding(const TElClientSocketBinding& b) { FOutgoingLocalBinding.AssignBinding(&b); }
  // Bytes already read from the connection and not yet handed out.
  bool HasReadAhead() const noexcept { return FBufEnd > FBufStart; }
  int32_t GetIncomingSpeedLimit() const noexcept { return FIncomingSpeedLimit; }
  void SetIncomingSpeedLimit(int32_t v) noexcept { FIncomingSpeedLimit = v; }
  int32_t GetOutgoingSpeedLimit() const noexcept { return FOutgoingSpeedLimit; }
  void SetOutgoingSpeedLimit(int32_t v) noexcept { FOutgoingSpeedLimit = v; }
  bool GetUseIPv6() const noexcept { return FUseIPv6; }
  void SetUseIPv6(bool v) noexcept { FUseIPv6 = v; }
  bool GetUseNagle() const noexcept { return FUseNagle; }
  void SetUseNagle(bool v);
  bool GetAutoAdjustBuffersSize() const noexcept { return FAutoAdjustBuffersSize; }
  void SetAutoAdjustBuffersSize(bool v) noexcept { FAutoAdjustBuffersSize = v; }
  int32_t GetMinBufferSize() const noexcept { return FMinBufferSize; }
  void SetMinBufferSize(int32_t v) noexcept { FMinBufferSize = v; }
  int32_t GetMaxBufferSize() const noexcept { return FMaxBufferSize; }
  void SetMaxBufferSize(int32_t v) noexcept { FMaxBufferSize = v; }
  double GetBuffersAdjustStep() const noexcept { return FBuffersAdjustStep; }
  void SetBuffersAdjustStep(double v) noexcept { FBuffersAdjustStep = v; }
  int32_t GetSendBufferSize() const noexcept { return FSendBufferSize; }
  void SetSendBufferSize(int32_t v) noexcept { FSendBufferSize = v; }
  int32_t GetRecvBufferSize() const noexcept { return FRecvBufferSize; }
  void SetRecvBufferSize(int32_t v) noexcept { FRecvBufferSize = v; }
  bool GetExpectProxyHeader() const noexcept { return FExpectProxyHeader; }
  void SetExpectProxyHeader(bool v) noexcept { FExpectProxyHeader = v; }
  TElCustomProxyHeaderInfo* GetProxyHeaderInfo() const noexcept { return FProxyHeaderInfo.get(); }
  TElDNSSettings& GetDNS() noexcept { return FDNS; }
  void SetDNS(const TElDNSSettings& d) { FDNS.Assign(d); }

  bool GetUseSocks() const noexcept { return FUseSocks; }
  void SetUseSocks(bool v) noexcept {
    FUseSocks = v;
    if (v) FUseWebTunneling = false;
  }
  std::string SocksServer;
  int32_t SocksPort = 0;
  TElSocksVersion SocksVersion = elSocks5;
  TElSocksAuthentication SocksAuthentication = saNoAuthentication;
  std::string SocksUserCode;
  std::string SocksPassword;
  bool SocksResolveAddress = false;
  bool SocksUseIPv6 = false;

  bool GetUseWebTunneling() const noexcept { return FUseWebTunneling; }
  void SetUseWebTunneling(bool v) noexcept {
    FUseWebTunneling = v;
    if (v) FUseSocks = false;
  }
  std::string GetWebTunnelAddress() const;
  void SetWebTunnelAddress(const std::string& v);
  int32_t WebTunnelPort = 0;
  TElWebTunnelAuthentication WebTunnelAuthentication = wtaNoAuthentication;
  std::string WebTunnelUserId;
  std::string WebTunnelPassword;
  TStringList& GetWebTunnelRequestHeaders() noexcept { return FWebTunnelRequestHeaders; }
  void SetWebTunnelRequestHeaders(const TStringList& l) { FWebTunnelRequestHeaders.Assign(l); }
  const TStringList& GetWebTunnelResponseHeaders() const noexcept { return FWebTunnelResponseHeaders; }
  const std::string& GetWebTunnelResponseBody() const noexcept { return FWebTunnelResponseBody; }

  std::function<void(TElSocket* sender, const std::string& server, int32_t code, const std::string& message)>
      OnDNSError;
  std::function<void(TElSocket* sender, const std::string& host, const TStringList& response, int32_t code,
                     TSBDNSSecurityStatus status)>
      OnDNSResolve;

private:
  [[noreturn]] void StateError(const char* operation) const;
  int32_t SendFlags(const void* buffer, int32_t size, int32_t& sent, int flags);
  int32_t ReceiveFlags(void* buffer, int32_t size, int32_t& received, int flags, bool& empty);
  // errno of a failed read: nothing there (without waiting, flags hold
  // MSG_DONTWAIT: empty is set and true is returned).
  bool NothingToRead(int flags, bool& empty) noexcept;
  int32_t CreateHandle(bool ipv6);
  void ApplyBufferSizes();
  void SetBlocking(bool blocking);
  void FillLocal();
  void CompleteConnect();
  bool ResolveTarget(const std::string& host, bool ipv6, TSockAddr& address);
  void CacheRemoteAddress(const std::string& host);
  void DrainInput(int32_t drainTime, int abortHandle, int64_t drainBytes);
  int32_t AllowedByWindow(int32_t size, int32_t limit, uint64_t& windowStart, int32_t& windowCount);
  void AdjustBuffer(bool receive);
  void NoteTransfer(bool receive, int32_t count);
  bool WaitHandle(bool write, int32_t timeout);
  int32_t ConnectedResultOrClose(int32_t result);
  int32_t PendingConnectError();

  int FHandle = -1;
  bool FIPv6Handle = false;
  TElSocketType FSocketType = sktStream;
  volatile TElSocketStatus FStatus = sckClosed;
  std::string FRemoteHost, FRemoteIP;
  std::string FLocalAddress;
  int32_t FLocalPort = 0;
  // Bound to one address (not a wildcard): every connection it accepts has
  // the same local address and port, and needs no look-up of its own.
  bool FLocalExact = false;
  // Set once for a listening socket that accepts with a time limit.
  bool FNonBlockingListen = false;
  int32_t FCurRecvBuffer = 0, FCurSendBuffer = 0;
  struct Throughput {
    uint64_t Ms = 0;
    int64_t Bytes = 0;
    uint64_t LastTick = 0;
    int64_t LastRate = 0;
  } FRecvStat, FSendStat;
  uint64_t FInWindowStart = 0, FOutWindowStart = 0;
  int32_t FInWindowCount = 0, FOutWindowCount = 0;
  // Read-ahead buffer, allocated (not zero-filled) on the first read through it;
  // only [FBufStart, FBufEnd) ever holds data.
  std::unique_ptr<uint8_t[]> FBuffer;
  size_t FBufferSize = 0;
  size_t FBufStart = 0, FBufEnd = 0;
  bool FInputDrained = false;
  bool FCancel = false;
  bool FShutdown = false;
  bool FExpectProxyHeader = false;

  std::string FAddress;
  int32_t FPort = 0;
  TElClientSocketBinding FListenBinding, FOutgoingLocalBinding;
  int32_t FIncomingSpeedLimit = 0, FOutgoingSpeedLimit = 0;
  bool FUseIPv6 = false, FUseNagle = false, FAutoAdjustBuffersSize = false;
  int32_t FMinBufferSize = 8192, FMaxBufferSize = 524288;
  double FBuffersAdjustStep = 0.15;
  int32_t FSendBufferSize = 0, FRecvBufferSize = 0;
  bool FUseSocks = false, FUseWebTunneling = false;
  std::string FWebTunnelAddress;
  TStringList FWebTunnelRequestHeaders, FWebTunnelResponseHeaders;
  std::string FWebTunnelResponseBody;
  std::unique_ptr<TElCustomProxyHeaderInfo> FProxyHeaderInfo;
  TElDNSSettings FDNS;
};

// Copies the buffer, Nagle and PROXY-header settings into a socket without
// touching an existing handle.
void AssignSocketSettings(TElSocket* socket, const TElSocketSettings& settings);

}  // namespace ovik
