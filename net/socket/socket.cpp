/*
 * Carries a TCP or UDP socket through its life on top of the POSIX calls, reporting most network
 * failures as returned codes and misuse or failed resolution as exceptions. FStatus guards the
 * order of calls: Init creates the handle, Bind and Listen or a connect method move it on, and
 * Close returns it to sckClosed. Incoming stream data passes through one read-ahead buffer, which
 * PushBackData can refill and CanReceive consults before the kernel. Sending and receiving share
 * the per-second speed windows and the throughput figures that resize the kernel buffers.
 */
#include "net/socket/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include "names/punycode.h"
#include "rtl/datetime.h"
#include "rtl/text.h"
#include "rtl/threads.h"
#include "rtl/trace.h"

namespace ovik {

namespace {

// Receive requests up to this size go through the read-ahead buffer. FBuffer is never allocated
// smaller, which ReceiveFlags relies on when it fills it.
constexpr size_t kReadAheadSize = 83968;

uint64_t Now() { return GetTickCount64(); }

// Milliseconds for poll(): -1 no limit, 0 poll.
int PollTimeout(int32_t timeout) { return timeout < 0 ? -1 : int(timeout); }

}  // namespace

// --- bindings and settings ------------------------------------------------------

void TElCustomSocketBinding::AssignBinding(const TElCustomSocketBinding* s) {
  // A null source leaves the binding as it was.
  if (!s) return;
  LocalIntfAddress = s->LocalIntfAddress;
  Port = s->Port;
  ReuseAddress = s->ReuseAddress;
  DualStack = s->DualStack;
}

void TElClientSocketBinding::AssignBinding(const TElCustomSocketBinding* s) {
  TElCustomSocketBinding::AssignBinding(s);
  // A source without a port range leaves the range of this binding untouched.
  if (auto* c = dynamic_cast<const TElClientSocketBinding*>(s)) {
    PortRangeFrom = c->PortRangeFrom;
    PortRangeTo = c->PortRangeTo;
  }
}

// With a socket, the values start as copies of the socket's own and the setters below write
// through to it. Without one this is a plain record, to be applied later through
// AssignSocketSettings.
TElSocketSettings::TElSocketSettings(TElSocket* socket) : FSocket(socket) {
  if (socket) {
    FAutoAdjustBuffersSize = socket->GetAutoAdjustBuffersSize();
    FMinBufferSize = socket->GetMinBufferSize();
    FMaxBufferSize = socket->GetMaxBufferSize();
    FBuffersAdjustStep = socket->GetBuffersAdjustStep();
    FRecvBufferSize = socket->GetRecvBufferSize();
    FSendBufferSize = socket->GetSendBufferSize();
  }
}

void TElSocketSettings::SetAutoAdjustBuffersSize(bool v) {
  FAutoAdjustBuffersSize = v;
  if (FSocket) FSocket->SetAutoAdjustBuffersSize(v);
}
void TElSocketSettings::SetMinBufferSize(int32_t v) {
  FMinBufferSize = v;
  if (FSocket) FSocket->SetMinBufferSize(v);
}
void TElSocketSettings::SetMaxBufferSize(int32_t v) {
  FMaxBufferSize = v;
  if (FSocket) FSocket->SetMaxBufferSize(v);
}
void TElSocketSettings::SetBuffersAdjustStep(double v) {
  FBuffersAdjustStep = v;
  if (FSocket) FSocket->SetBuffersAdjustStep(v);
}
void TElSocketSettings::SetRecvBufferSize(int32_t v) {
  FRecvBufferSize = v;
  if (FSocket) FSocket->SetRecvBufferSize(v);
}
void TElSocketSettings::SetSendBufferSize(int32_t v) {
  FSendBufferSize = v;
  if (FSocket) FSocket->SetSendBufferSize(v);
}
void TElSocketSettings::SetUseNagle(bool v) {
  FUseNagle = v;
  if (FSocket) FSocket->SetUseNagle(v);
}

void AssignSocketSettings(TElSocket* s, const TElSocketSettings& st) {
  if (!s) return;
  s->SetAutoAdjustBuffersSize(st.GetAutoAdjustBuffersSize());
  s->SetMinBufferSize(st.GetMinBufferSize());
  s->SetMaxBufferSize(st.GetMaxBufferSize());
  s->SetBuffersAdjustStep(st.GetBuffersAdjustStep());
  s->SetRecvBufferSize(st.GetRecvBufferSize());
  s->SetSendBufferSize(st.GetSendBufferSize());
  s->SetExpectProxyHeader(st.GetExpectHAProxyHeader());
  // Stored only: the handle, if any, is left as it is.
  if (s->GetStatus() <= sckOpening) s->SetUseNagle(st.GetUseNagle());
}

// --- trace redaction --------------------------------------------------------------

ByteArray RedactTraceData(ByteSpan data) {
  // Bounds the work on large buffers. Redaction can shorten the text, so up to four times the dump
  // limit is read before the result is cut to that limit.
  std::string text(data.begin(), data.begin() + std::min(data.size(), kMaxTraceDump * 4));
  static const char* const kSecretHeaders[] = {"authorization:", "proxy-authorization:", "cookie:",
                                               "set-cookie:"};
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    size_t end = eol == std::string::npos ? text.size() : eol + 1;
    std::string line = text.substr(pos, end - pos);
    bool secret = false;
    for (const char* h : kSecretHeaders)
      if (StartsText(h, line)) {
        size_t colon = line.find(':');
        // The line end is kept so that the dump holds its line structure: "cookie: a=b" with CR LF
        // becomes "cookie: ***" with CR LF.
        size_t lineEnd = line.find_first_of("\r\n");
        if (lineEnd == std::string::npos) lineEnd = line.size();
        out += line.substr(0, colon + 1) + " ***" + line.substr(lineEnd);
        secret = true;
        break;
      }
    if (!secret) {
      // password=... in forms and query strings
      std::string lower = LowerCase(line);
      size_t p = 0;
      for (;;) {
        size_t k = lower.find("password=", p);
        if (k == std::string::npos) break;
        // The value starts 9 characters on, the length of "password=", and runs to the next &,
        // space or line end. So "password=xyz&x=1" becomes "password=***&x=1", and an empty value
        // gets the stars too.
        size_t vs = k + 9, ve = vs;
        while (ve < line.size() && line[ve] != '&' && line[ve] != '\r' && line[ve] != '\n' && line[ve] != ' ')
          ++ve;
        line.replace(vs, ve - vs, "***");
        // The lower-case copy gets the same edit, because offsets found in it are used on the
        // original line. The search then resumes behind the stars, so each pass moves forward.
        lower.replace(vs, ve - vs, "***");
        p = vs + 3;
      }
      out += line;
    }
    pos = end;
  }
  if (out.size() > kMaxTraceDump) out.resize(kMaxTraceDump);
  return BytesOf(out);
}

// --- construction -------------------------------------------------------------------

TElSocket::TElSocket() {
  FWebTunnelRequestHeaders.Add("User-agent: RozozuRazivuze");
  // Both handlers capture this, so the socket must stay at its address while FDNS can raise them.
  // The public events are looked up at the time of the call, which lets a caller set or change
  // them after construction.
  FDNS.OnDNSError = [this](const std::string& server, int32_t code, const std::string& msg) {
    if (OnDNSError) OnDNSError(this, server, code, msg);
  };
  FDNS.OnDNSResolve = [this](const std::string& host, const TStringList& r, int32_t code,
                             TSBDNSSecurityStatus st) {
    if (OnDNSResolve) OnDNSResolve(this, host, r, code, st);
  };
}

// The close is not forced, so destroying a connected stream socket may wait while its input is
// drained. An exception must not leave a destructor, hence the direct close of the handle as a
// last resort.
TElSocket::~TElSocket() {
  try {
    Close(false);
  } catch (...) {
    if (FHandle >= 0) ::close(FHandle);
  }
}

// Always throws, so the code behind a state check in the callers runs just for the states they
// allow.
void TElSocket::StateError(const char* operation) const {
  throw EElSocketError(SB_SOCKET_ERROR_WRONG_SOCKET_STATE,
                       Format("Wrong socket state %d in %s", int(FStatus), operation));
}

void TElSocket::SetSocketType(TElSocketType t) {
  // Setting the current type again is accepted in any state. A real change needs a closed socket,
  // since the kernel handle is created for one type.
  if (t == FSocketType) return;
  if (FStatus != sckClosed) StateError("SetSocketType");
  FSocketType = t;
}

// FAddress holds the Punycode form that the resolver is given; the readable form is rebuilt on
// each call.
std::string TElSocket::GetAddress() const { return PunycodeToHostName(FAddress); }

void TElSocket::SetAddress(const std::string& v) {
  // The peer may still change on an open or bound socket, because the address is not used before
  // connecting or sending.
  if (FStatus != sckClosed && FStatus != sckOpen && FStatus != sckBound) StateError("SetAddress");
  FAddress = HostNameToPunycode(Trim(v));
}

// The range is not checked here. The connect methods refuse a port outside 0 to 65535 with a
// returned code.
void TElSocket::SetPort(int32_t v) {
  if (FStatus != sckClosed && FStatus != sckOpen && FStatus != sckBound) StateError("SetPort");
  FPort = v;
}

std::string TElSocket::GetWebTunnelAddress() const { return PunycodeToHostName(FWebTunnelAddress); }
void TElSocket::SetWebTunnelAddress(const std::string& v) { FWebTunnelAddress = HostNameToPunycode(v); }

void TElSocket::SetUseNagle(bool v) {
  FUseNagle = v;
  // Relies on the order of the status values: those above sckOpening have a handle. The socket
  // option is the inverse of the setting, so Nagle on means TCP_NODELAY 0.
  if (FSocketType == sktStream && FStatus > sckOpening && FHandle >= 0) {
    int on = v ? 0 : 1;
    ::setsockopt(FHandle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
}

// --- handle -------------------------------------------------------------------------

void TElSocket::ApplyBufferSizes() {
  if (FHandle < 0) return;
  if (FSocketType == sktStream) {
    int on = 1;
    ::setsockopt(FHandle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  // An explicit size wins. Otherwise automatic adjustment starts from the maximum, and 0 leaves
  // the system's own size in place.
  int snd = FSendBufferSize > 0 ? FSendBufferSize : (FAutoAdjustBuffersSize ? FMaxBufferSize : 0);
  int rcv = FRecvBufferSize > 0 ? FRecvBufferSize : (FAutoAdjustBuffersSize ? FMaxBufferSize : 0);
  if (snd > 0) {
    ::setsockopt(FHandle, SOL_SOCKET, SO_SNDBUF, &snd, sizeof snd);
    // Remembered as the starting point from which AdjustBuffer computes its next step.
    FCurSendBuffer = snd;
  }
  if (rcv > 0) {
    ::setsockopt(FHandle, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    FCurRecvBuffer = rcv;
  }
}

// Creates the handle when closed. On an open socket it keeps the handle, whatever ipv6 says, and
// just drops unread buffered data and applies the buffer sizes again. System errors are returned,
// a wrong state throws.
int32_t TElSocket::Init(bool ipv6) {
  if (FStatus != sckClosed && FStatus != sckOpen) StateError("Init");
  FBufStart = FBufEnd = 0;
  if (FStatus == sckClosed) {
    FStatus = sckOpening;
    FIPv6Handle = false;
    int type = FSocketType == sktStream ? SOCK_STREAM : SOCK_DGRAM;
    int proto = FSocketType == sktStream ? IPPROTO_TCP : IPPROTO_UDP;
    int h = ::socket(ipv6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, proto);
    int32_t err = h < 0 ? LastSocketError() : 0;
    if (h >= 0 && FSocketType == sktStream) {
      // Any non-zero value switches keep-alive on. If the option cannot be set, the new handle is
      // closed below and the error returned.
      int on = -1;
      if (::setsockopt(h, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) err = LastSocketError();
    }
    // A Close that arrives during sckOpening finds no handle to close and leaves FCancel instead.
    // The request is honoured here by dropping the new handle, and the flag is cleared so that it
    // does not affect the next Init.
    if (FCancel || err != 0) {
      FCancel = false;
      FStatus = sckClosed;
      if (h >= 0) ::close(h);
      return err;
    }
    FHandle = h;
    FIPv6Handle = ipv6;
    FShutdown = false;
    FStatus = sckOpen;
  }
  ApplyBufferSizes();
  return 0;
}

void TElSocket::SetBlocking(bool blocking) {
  // The current flags are read first so that just the blocking bit changes; if they cannot be
  // read, the mode stays as it was.
  int fl = ::fcntl(FHandle, F_GETFL, 0);
  if (fl < 0) return;
  ::fcntl(FHandle, F_SETFL, blocking ? (fl & ~O_NONBLOCK) : (fl | O_NONBLOCK));
}

void TElSocket::FillLocal() {
  TSockAddr a{};
  socklen_t len = sizeof a;
  // On failure the previous local address and port are kept.
  if (::getsockname(FHandle, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    AddressToString(a, FLocalAddress);
    FLocalPort = AddressPort(a);
  }
}

// Binds to the outgoing or the listening settings and creates the handle if there is none. An
// unresolvable local address or a failed Init throws; a refused bind returns its code and leaves
// the state unchanged.
int32_t TElSocket::Bind(bool outgoing, bool reuseAddress) {
  if (FStatus != sckClosed && FStatus != sckOpen) StateError("Bind");
  TElClientSocketBinding& b = outgoing ? FOutgoingLocalBinding : FListenBinding;
  std::string local = b.LocalIntfAddress;
  // Both wildcard texts are treated like an empty address, so the family follows from
  // IPv6Available and FUseIPv6 and not from the text that was set.
  if (local == "::" || local == "0.0.0.0") local.clear();
  TSockAddr addr{};
  bool wildcard = local.empty();
  if (!wildcard) {
    if (!ResolveHostName(local, FUseIPv6, addr))
      throw EElSocketError(SB_SOCKET_ERROR_INVALID_ADDRESS, "Invalid address");
  } else if (IPv6Available() && FUseIPv6) {
    auto& a6 = reinterpret_cast<sockaddr_in6&>(addr);
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_any;
  } else {
    auto& a4 = reinterpret_cast<sockaddr_in&>(addr);
    a4.sin_family = AF_INET;
    a4.sin_addr.s_addr = htonl(INADDR_ANY);
  }
  if (FStatus == sckClosed) {
    // The family has to be settled before Init, since a handle cannot change it later. If the
    // target resolves to IPv4 only and no particular interface was asked for, the IPv6 wildcard is
    // replaced by the IPv4 one so that the later connect matches the handle.
    if (outgoing && addr.ss_family == AF_INET6) {
      TSockAddr target;
      if (!ResolveTarget(FAddress, true, target))
        throw EElSocketError(SB_SOCKET_ERROR_INVALID_ADDRESS, "Invalid address");
      if (target.ss_family == AF_INET && wildcard) {
        addr = TSockAddr{};
        auto& a4 = reinterpret_cast<sockaddr_in&>(addr);
        a4.sin_family = AF_INET;
        a4.sin_addr.s_addr = htonl(INADDR_ANY);
      }
    }
    if (Init(addr.ss_family == AF_INET6) != 0)
      throw EElSocketError(SB_SOCKET_ERROR_NOT_A_SOCKET, "Not a socket");
  }
  bool hasRange = !(b.PortRangeFrom == 0 && b.PortRangeTo == 0);
  // A fixed port wins over the range, and with neither, port 0 lets the system choose. A range
  // that starts at 0 is tried from 1, because 0 would again mean any port.
  int32_t port = (b.Port != 0 || !hasRange) ? b.Port : std::max(b.PortRangeFrom, 1);
  if (reuseAddress) {
    int one = 1;
    ::setsockopt(FHandle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  // Decides whether an IPv6 listener also takes IPv4 connections. It must be set before bind, as
  // the system refuses the change afterwards.
  if (!outgoing && FIPv6Handle) {
    int v6only = FListenBinding.DualStack ? 0 : 1;
    ::setsockopt(FHandle, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
  }
  for (;;) {
    if (port < 0 || port > 65535) return 10049;
    SetAddressPort(addr, uint16_t(port));
    if (::bind(FHandle, reinterpret_cast<sockaddr*>(&addr), AddressLength(addr)) == 0) break;
    int32_t err = LastSocketError();
    // Moves on only when the port is taken and came from the range. With a range of 5000 to 5002,
    // ports 5000, 5001 and 5002 are tried in turn, and if the last is in use too, its error is
    // returned.
    if (err == WSAEADDRINUSE && b.Port == 0 && hasRange && b.PortRangeTo > 0 && b.PortRangeTo >= port + 1) {
      ++port;
      continue;
    }
    return err;
  }
  TSockAddr a{};
  socklen_t len = sizeof a;
  // Asked back from the system because port 0 has by now been replaced by a real one.
  if (::getsockname(FHandle, reinterpret_cast<sockaddr*>(&a), &len) != 0) return LastSocketError();
  AddressToString(a, FLocalAddress);
  FLocalPort = AddressPort(a);
  // True when bound to one particular address. Accept can then copy it to each new socket and save
  // a system call; behind a wildcard, each connection has to be asked for its own local address.
  FLocalExact = (a.ss_family == AF_INET && reinterpret_cast<sockaddr_in&>(a).sin_addr.s_addr != htonl(INADDR_ANY)) ||
                (a.ss_family == AF_INET6 && !IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<sockaddr_in6&>(a).sin6_addr));
  FStatus = sckBound;
  return 0;
}

int32_t TElSocket::Listen() {
  if (FStatus != sckBound) StateError("Listen");
  if (::listen(FHandle, SOMAXCONN) != 0) return LastSocketError();
  FStatus = sckListening;
  // Makes the next Accept with a time-out switch the handle to non-blocking mode again.
  FNonBlockingListen = false;
  return 0;
}

// Hands out a connected socket, or null when none came in time or accept4 failed. Only a wrong
// state, a failed wait or a bad proxy header is reported by exception. With a time-out of 0 the
// handle's blocking mode is left as it is.
void TElSocket::Accept(int32_t timeout, std::unique_ptr<TElSocket>& newSocket) {
  if (FStatus != sckListening) StateError("Accept");
  newSocket.reset();
  if (timeout != 0 && !FNonBlockingListen) {
    SetBlocking(false);
    FNonBlockingListen = true;
  }
  TSockAddr peer{};
  socklen_t len = sizeof peer;
  // A waiting connection is taken at once; the wait is only for none.
  int h = ::accept4(FHandle, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  if (h < 0 && timeout > 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    pollfd pf{FHandle, POLLIN, 0};
    int r = ::poll(&pf, 1, timeout);
    if (r < 0 && errno != EINTR) throw EElSocketError(SB_SOCKET_ERROR_ACCEPT_FAILED, "Accept failed");
    if (r <= 0) return;
    // accept4 overwrites the length, so it is set again. The connection may have vanished since
    // poll; the non-blocking handle then makes this call fail instead of hang, and null is
    // returned.
    len = sizeof peer;
    h = ::accept4(FHandle, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  }
  if (h < 0) return;
  auto s = std::make_unique<TElSocket>();
  // The new object owns the handle from here on. If ReadProxyHeader throws further down, its
  // destructor closes the handle and newSocket stays null.
  s->FHandle = h;
  s->FStatus = sckConnected;
  s->FUseIPv6 = FUseIPv6;
  s->FIPv6Handle = FIPv6Handle;
  std::string peerText;
  AddressToString(peer, peerText);
  s->FAddress = peerText;
  // Numeric already: the peer's address is not parsed and printed again
  // when asked for.
  s->FRemoteIP = peerText;
  s->FPort = AddressPort(peer);
  if (FLocalExact) {
    s->FLocalAddress = FLocalAddress;
    s->FLocalPort = FLocalPort;
  } else {
    s->FillLocal();
  }
  s->ResetSpeedCounters();
  int snd = FSendBufferSize > 0 ? FSendBufferSize : (FAutoAdjustBuffersSize ? FMaxBufferSize : 0);
  int rcv = FRecvBufferSize > 0 ? FRecvBufferSize : (FAutoAdjustBuffersSize ? FMaxBufferSize : 0);
  if (snd > 0) ::setsockopt(h, SOL_SOCKET, SO_SNDBUF, &snd, sizeof snd);
  if (rcv > 0) ::setsockopt(h, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
  if (FExpectProxyHeader) s->ReadProxyHeader(timeout);
  newSocket = std::move(s);
}

bool TElSocket::ResolveTarget(const std::string& host, bool ipv6, TSockAddr& address) {
  return FDNS.ResolveHostName(host, ipv6, address);
}

// The common last step of the connect methods. The speed windows start only now, so time spent
// connecting does not count.
void TElSocket::CompleteConnect() {
  FStatus = sckConnected;
  FillLocal();
  ResetSpeedCounters();
}

// --- connecting -------------------------------------------------------------------------

void TElSocket::PushCorked() {
  // Releases data that TCP_CORK holds back without ending the corked mode: clearing the option
  // sends the partial segment, and setting it again resumes collecting. Nothing is done when the
  // option is not on at present.
  if (GetStatus() != sckConnected || GetHandle() < 0) return;
  int on = 0;
  socklen_t len = sizeof on;
  if (::getsockopt(GetHandle(), IPPROTO_TCP, TCP_CORK, &on, &len) != 0 || !on) return;
  int off = 0;
  ::setsockopt(GetHandle(), IPPROTO_TCP, TCP_CORK, &off, sizeof off);
  ::setsockopt(GetHandle(), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

// SOCKS takes precedence over the web tunnel, and both over a direct connection. A tunnel attempt
// that fails but fills authHeader is repeated once with it; a second failure is final.
int32_t TElSocket::Connect(int32_t timeout) {
  if (FUseSocks) return ConnectViaSocks(timeout);
  if (FUseWebTunneling) {
    std::string authHeader;
    int32_t r = ConnectViaWebTunnel(timeout, authHeader);
    if (r != 0 && !authHeader.empty()) r = ConnectViaWebTunnel(timeout, authHeader);
    return r;
  }
  return AsyncConnect(timeout);
}

// Despite its name, this waits for the outcome. A negative time-out waits without limit, a
// positive one is in milliseconds, and 0 makes a single connect call in the handle's present mode.
// Resolution and family problems throw, while connection failures are returned as codes.
int32_t TElSocket::AsyncConnect(int32_t timeout) {
  if (FStatus != sckClosed && FStatus != sckOpen && FStatus != sckBound) StateError("AsyncConnect");
  if (TraceEnabled())
    GlobalTrace().Write(llDebug, "Base", "SBSocket", "TElSocket", "AsyncConnect",
                        "Connecting to " + FAddress + ":" + IntToStr(FPort));
  bool ipv6;
  if (FHandle < 0) {
    FSocketType = sktStream;
    ipv6 = IPv6Available() && FUseIPv6;
    if (Init(ipv6) != 0) throw EElSocketError(SB_SOCKET_ERROR_NOT_A_SOCKET, "Not a socket");
  } else {
    ipv6 = FIPv6Handle;
  }
  FDNS.SetSocketTimeout(timeout);
  TSockAddr addr;
  if (!ResolveTarget(FAddress, ipv6, addr))
    throw EElSocketError(SB_SOCKET_ERROR_INVALID_ADDRESS, "Cannot resolve address");
  if (addr.ss_family == AF_INET && FIPv6Handle)
    throw EElSocketError(SB_SOCKET_ERROR_ADDRESS_FAMILY_MISMATCH,
                         "Socket handle is IPv6 and could not be used with IPv4 address");
  // A socket the caller has already bound keeps that binding.
  if (!FOutgoingLocalBinding.LocalIntfAddress.empty() && FStatus != sckBound) {
    int32_t r = Bind(true, FOutgoingLocalBinding.ReuseAddress);
    if (r != 0) return r;
  }
  if (FPort < 0 || FPort > 65535) return 10049;
  SetAddressPort(addr, uint16_t(FPort));
  if (timeout != 0) SetBlocking(false);
  int32_t result = 0;
  if (::connect(FHandle, reinterpret_cast<sockaddr*>(&addr), AddressLength(addr)) == 0) {
    FStatus = sckConnected;
  } else {
    int32_t err = LastSocketError();
    if (timeout == 0) return -1;
    if (err == WSAEWOULDBLOCK || err == WSAEINPROGRESS) FStatus = sckConnecting;
    else if (err == WSAEISCONN) FStatus = sckConnected;
    else {
      FStatus = sckOpen;
      return err;
    }
  }
  if (FStatus == sckConnecting) {
    pollfd pf{FHandle, POLLOUT, 0};
    int r;
    do {
      r = ::poll(&pf, 1, timeout < 0 ? -1 : timeout);
    } while (r < 0 && errno == EINTR);
    // A wait that ends without an event leaves the handle in place and the state at sckOpen, so
    // closing it is up to the caller.
    if (r != 1) {
      FStatus = sckOpen;
      return r == 0 ? WSAETIMEDOUT : LastSocketError();
    }
    int soerr = 0;
    socklen_t sl = sizeof soerr;
    // The reason for the failure is read from SO_ERROR; -1 stands for a failure for which the
    // system gives none.
    if (pf.revents & (POLLERR | POLLHUP)) {
      FStatus = sckOpen;
      if (::getsockopt(FHandle, SOL_SOCKET, SO_ERROR, &soerr, &sl) != 0) return -1;
      return soerr ? WinsockErrorFromErrno(soerr) : -1;
    }
    if (!(pf.revents & POLLOUT)) return -1;
    FStatus = sckConnected;
  }
  CompleteConnect();
  return result;
}

// Begins a connection and returns without waiting for it. The result 0 covers both a connection
// made at once and one in progress; FStatus tells sckConnected from sckConnecting. Just the
// connect itself is non-blocking, as name resolution runs to its end first.
int32_t TElSocket::StartAsyncConnect() {
  if (FStatus != sckClosed && FStatus != sckOpen && FStatus != sckBound) StateError("StartAsyncConnect");
  bool ipv6 = FHandle >= 0 ? FIPv6Handle : (IPv6Available() && FUseIPv6);
  TSockAddr addr;
  // Resolving comes before Init, so a name that cannot be resolved leaves no new handle behind.
  if (!ResolveTarget(FAddress, ipv6, addr))
    throw EElSocketError(SB_SOCKET_ERROR_INVALID_ADDRESS, "Invalid address");
  if (addr.ss_family == AF_INET && FIPv6Handle)
    throw EElSocketError(SB_SOCKET_ERROR_ADDRESS_FAMILY_MISMATCH,
                         "Socket handle is IPv6 and could not be used with IPv4 address");
  if (FHandle < 0) {
    FSocketType = sktStream;
    if (Init(ipv6) != 0) throw EElSocketError(SB_SOCKET_ERROR_NOT_A_SOCKET, "Not a socket");
  }
  if (!FOutgoingLocalBinding.LocalIntfAddress.empty() && FStatus != sckBound) {
    int32_t r = Bind(true, FOutgoingLocalBinding.ReuseAddress);
    if (r != 0) return r;
  }
  // Checked again because a Close during Init leaves the state at sckClosed, in which there is no
  // handle to connect.
  if (FStatus != sckOpen && FStatus != sckBound) StateError("StartAsyncConnect");
  if (FPort < 0 || FPort > 65535) return 10049;
  SetAddressPort(addr, uint16_t(FPort));
  SetBlocking(false);
  if (::connect(FHandle, reinterpret_cast<sockaddr*>(&addr), AddressLength(addr)) == 0) {
    CompleteConnect();
    return 0;
  }
  int32_t err = LastSocketError();
  if (err == WSAEISCONN) {
    CompleteConnect();
    return 0;
  }
  if (err == WSAEWOULDBLOCK || err == WSAEINPROGRESS) {
    FStatus = sckConnecting;
    return 0;
  }
  FStatus = sckOpen;
  return err;
}

// The error of a connect in progress: 0 while none, else its Winsock code
// (-1 when it cannot be read).
int32_t TElSocket::PendingConnectError() {
  int soerr = 0;
  socklen_t sl = sizeof soerr;
  if (::getsockopt(FHandle, SOL_SOCKET, SO_ERROR, &soerr, &sl) != 0) return -1;
  return soerr ? WinsockErrorFromErrno(soerr) : 0;
}

// Connects while also watching a second socket, whose events go to the callback, which may cancel.
// A time-out of 0 or less waits without limit. A refused or cancelled connection closes this
// socket, whereas a time-out leaves the handle open in sckOpen.
int32_t TElSocket::ConnectWithMonitor(int32_t timeout, TElSocket* monitored, bool watchWrite, bool watchRead,
                                      const TSBSocketMonitorCallback& callback) {
  int32_t r = StartAsyncConnect();
  if (r != 0) return r;
  // A null monitored socket, or this socket itself, gives -1 and is left out of the poll below.
  int monitoredFd = monitored && monitored != this ? monitored->GetHandle() : -1;
  short watch = short((watchRead ? POLLIN : 0) | (watchWrite ? POLLOUT : 0));
  uint64_t elapsed = 0;
  // The close is forced, so there is no shutdown or draining for a connection that never came
  // about.
  auto fail = [this](int32_t result) {
    FStatus = sckOpen;
    Close(true);
    return result;
  };
  while (FStatus == sckConnecting && (timeout <= 0 || elapsed < uint64_t(timeout))) {
    pollfd pf[2] = {{FHandle, POLLOUT, 0}, {monitoredFd, watch, 0}};
    uint64_t before = Now();
    int n = ::poll(pf, monitoredFd >= 0 ? 2 : 1, timeout <= 0 ? -1 : int(uint64_t(timeout) - elapsed));
    // Just the time spent in poll is counted; time used by the callback does not shorten the wait.
    // With a time-out of 3000 and 1200 already waited, the next poll gets 1800.
    elapsed += Now() - before;
    if (n < 0) {
      if (errno == EINTR) continue;
      FStatus = sckOpen;
      return LastSocketError();
    }
    // The loop condition decides next: once the time is used up, it ends the loop.
    if (n == 0) continue;
    if (pf[0].revents & (POLLERR | POLLHUP)) {
      int32_t err = PendingConnectError();
      return fail(err != 0 ? err : -1);
    }
    bool cancel = false;
    if (monitoredFd >= 0 && pf[1].revents) {
      // The event code is 2 when the monitored socket can be written, even if it can be read as
      // well, and 0 otherwise.
      if (callback) callback(this, monitored, (pf[1].revents & POLLOUT) ? 2 : 0, cancel);
      // A monitored handle that failed or hung up is reported once, not in a loop.
      if (!(pf[1].revents & (POLLIN | POLLOUT)) || (pf[1].revents & (POLLERR | POLLHUP | POLLNVAL)))
        monitoredFd = -1;
    }
    if (cancel) return fail(-1);
    if (pf[0].revents & POLLOUT) {
      // Being writable just means that the attempt has ended; SO_ERROR tells whether it succeeded.
      int32_t err = PendingConnectError();
      if (err != 0) return fail(err);
      CompleteConnect();
    }
  }
  if (FStatus == sckConnected) return 0;
  FStatus = sckOpen;
  return WSAETIMEDOUT;
}

// --- data -----------------------------------------------------------------------------------

bool TElSocket::WaitHandle(bool write, int32_t timeout) {
  pollfd pf{FHandle, short(write ? POLLOUT : POLLIN), 0};
  int r = ::poll(&pf, 1, PollTimeout(timeout));
  // For writing, just a time-out gives false: a failed poll counts as ready, and the send that
  // follows meets the error. For reading, a failed poll counts as not ready.
  if (write) return r != 0;
  return r > 0;
}

bool TElSocket::CanReceive(int32_t timeout) {
  // Bytes already in the read-ahead buffer are invisible to poll, so they have to be looked at
  // first. Without this, a caller could wait for data it already has.
  if (FBufEnd > FBufStart) return true;
  if (FSocketType == sktStream && FStatus != sckConnected) StateError("CanReceive");
  // A pure check, with time-out 0, says no while this second's allowance is used up, because
  // Receive would have to sleep. With other time-outs just the handle is waited for, and Receive
  // itself waits for the next window.
  if (FIncomingSpeedLimit > 0 && timeout == 0 && Now() - FInWindowStart < 1000 &&
      FInWindowCount >= FIncomingSpeedLimit)
    return false;
  return WaitHandle(false, timeout);
}

bool TElSocket::CanSend(int32_t timeout) {
  if (FSocketType == sktStream && FStatus != sckConnected) StateError("CanSend");
  if (FOutgoingSpeedLimit > 0 && timeout == 0 && Now() - FOutWindowStart < 1000 &&
      FOutWindowCount >= FOutgoingSpeedLimit)
    return false;
  return WaitHandle(true, timeout);
}

// Returns how many bytes may move now, sleeping in steps of 100 ms until the window of 1000 ms has
// room. With a limit of 1000, 900 already counted and a size of 500, it allows 100. Both size and
// limit must be positive, or the loop has nothing to return. Callers add what was really
// transferred to windowCount themselves.
int32_t TElSocket::AllowedByWindow(int32_t size, int32_t limit, uint64_t& windowStart, int32_t& windowCount) {
  for (;;) {
    uint64_t now = Now();
    int32_t allowed;
    if (now - windowStart >= 1000) {
      windowStart = now;
      windowCount = 0;
      allowed = std::min(size, limit);
    } else {
      allowed = std::min(size, limit - windowCount);
    }
    if (allowed > 0) return allowed;
    Sleep(100);
  }
}

// Tunes a kernel buffer by measured throughput: while the rate holds or rises the buffer shrinks,
// and when it falls the buffer grows. The first pass with enough data just records a rate to
// compare with.
void TElSocket::AdjustBuffer(bool receive) {
  Throughput& t = receive ? FRecvStat : FSendStat;
  int32_t& cur = receive ? FCurRecvBuffer : FCurSendBuffer;
  // Shorter measurements are left to accumulate, so a single burst does not cause a resize.
  if (t.Ms <= 1000) return;
  int64_t rate = t.Bytes / int64_t(t.Ms);
  if (t.LastRate > 0) {
    int64_t step = 1;
    // The step is the smallest power of two not below the wanted share of the present size. With
    // 65536 and a factor of 0.2, want is 13107 and the step 16384.
    int64_t want = std::llround(double(cur) * FBuffersAdjustStep);
    while (step < want) step <<= 1;
    int32_t next = cur;
    if (rate >= t.LastRate && cur > FMinBufferSize) next = int32_t(cur - step);
    else if (cur < FMaxBufferSize) next = int32_t(cur + step);
    if (next != cur && next > 0) {
      ::setsockopt(FHandle, SOL_SOCKET, receive ? SO_RCVBUF : SO_SNDBUF, &next, sizeof next);
      cur = next;
      // The measurement starts afresh so that the next rate belongs to the new size alone.
      t.Ms = 0;
      t.Bytes = 0;
    }
  }
  t.LastRate = rate;
  if (t.LastTick == 0) t.LastTick = Now();
}

void TElSocket::NoteTransfer(bool receive, int32_t count) {
  Throughput& t = receive ? FRecvStat : FSendStat;
  uint64_t now = Now();
  // Time is counted from one transfer to the next, pauses included. A tick of 0 means that none
  // was taken yet, so the first transfer adds bytes but no time.
  if (t.LastTick != 0) t.Ms += now - t.LastTick;
  t.LastTick = now;
  t.Bytes += count;
}

int32_t TElSocket::Receive(void* buffer, int32_t size, int32_t& received) {
  bool empty = false;
  return ReceiveFlags(buffer, size, received, 0, empty);
}

// Does not wait on the handle. With a result of 0 and nothing received, empty tells a socket
// without data from one whose peer has ended the stream. A speed limit can still make it sleep.
int32_t TElSocket::TryReceive(void* buffer, int32_t size, int32_t& received, bool& empty) {
  return ReceiveFlags(buffer, size, received, MSG_DONTWAIT, empty);
}

// Serves a request from the read-ahead buffer if that holds anything, otherwise with a single
// recv. It may deliver less than asked for, and 0 bytes with empty false means the peer's end of
// stream for a request above 0.
int32_t TElSocket::ReceiveFlags(void* buffer, int32_t size, int32_t& received, int flags, bool& empty) {
  received = 0;
  empty = false;
  if (FStatus != sckConnected) StateError("Receive");
  if (size < 0) return 10014;
  if (FAutoAdjustBuffersSize) AdjustBuffer(true);
  auto handOut = [&]() {
    size_t n = std::min<size_t>(size_t(size), FBufEnd - FBufStart);
    std::memcpy(buffer, FBuffer.get() + FBufStart, n);
    FBufStart += n;
    // An emptied buffer goes back to offset 0, the state in which the next call reads from the
    // kernel.
    if (FBufStart == FBufEnd) FBufStart = FBufEnd = 0;
    received = int32_t(n);
  };
  // Buffered bytes were counted against the speed limit when they were read from the kernel, so
  // they are handed out without being counted again.
  if (FBufEnd > FBufStart) {
    handOut();
    return 0;
  }
  int32_t allowed = size;
  if (FIncomingSpeedLimit > 0) allowed = AllowedByWindow(size, FIncomingSpeedLimit, FInWindowStart, FInWindowCount);
  int32_t result = 0;
  // A request larger than the buffer is read straight into the caller's memory, saving a copy. A
  // smaller one fills the buffer instead: asking for 4096 bytes may fetch up to 83968, and later
  // calls are served without a system call.
  if (std::max(FBufferSize, kReadAheadSize) < size_t(allowed)) {
    ssize_t n = ::recv(FHandle, buffer, size_t(allowed), flags);
    if (n < 0) return NothingToRead(flags, empty) ? 0 : LastSocketError();
    // A read shorter than requested shows that the kernel held no more at that moment.
    FInputDrained = n < allowed;
    received = int32_t(n);
    FInWindowCount += int32_t(n);
  } else {
    if (!FBuffer) {
      FBuffer = std::make_unique_for_overwrite<uint8_t[]>(kReadAheadSize);
      FBufferSize = kReadAheadSize;
    }
    // Under a speed limit no more than the allowance is read, since reading ahead would take bytes
    // beyond the window.
    size_t want = FIncomingSpeedLimit > 0 ? size_t(allowed) : FBufferSize;
    ssize_t n = ::recv(FHandle, FBuffer.get(), want, flags);
    if (n < 0) return NothingToRead(flags, empty) ? 0 : LastSocketError();
    FInputDrained = size_t(n) < want;
    FInWindowCount += int32_t(n);
    FBufStart = 0;
    FBufEnd = size_t(n);
    if (n > 0) handOut();
  }
  if (FAutoAdjustBuffersSize) NoteTransfer(true, received);
  if (received > 0 && TraceEnabled())
    GlobalTrace().WriteDump("Base", "SBSocket", "TElSocket", "Receive",
                            RedactTraceData(ByteSpan(static_cast<uint8_t*>(buffer), size_t(received))));
  return result;
}

// Looks at errno, so it must come directly after the failed recv. Would-block is turned into an
// empty result just for the non-waiting variant; for a plain Receive on a non-blocking handle it
// goes back to the caller as an error code.
bool TElSocket::NothingToRead(int flags, bool& empty) noexcept {
  if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
  FInputDrained = true;
  empty = (flags & MSG_DONTWAIT) != 0;
  return empty;
}

int32_t TElSocket::Send(const void* buffer, int32_t size, int32_t& sent) {
  return SendFlags(buffer, size, sent, MSG_NOSIGNAL);
}

int32_t TElSocket::TrySend(const void* buffer, int32_t size, int32_t& sent) {
  return SendFlags(buffer, size, sent, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Makes one send call, so sent may be less than size and the caller has to offer the rest again.
// For TrySend a full kernel buffer is no error: it gives 0 with sent at 0. MSG_NOSIGNAL, passed by
// both callers, turns a vanished peer into an error code instead of a SIGPIPE.
int32_t TElSocket::SendFlags(const void* buffer, int32_t size, int32_t& sent, int flags) {
  sent = 0;
  if (FStatus != sckConnected) StateError("Send");
  if (size < 0) return 10014;
  int32_t allowed = size;
  // A size of 0 skips the window, which could never grant it a positive amount.
  if (FOutgoingSpeedLimit > 0 && size > 0)
    allowed = AllowedByWindow(size, FOutgoingSpeedLimit, FOutWindowStart, FOutWindowCount);
  if (FAutoAdjustBuffersSize) AdjustBuffer(false);
  ssize_t n = ::send(FHandle, buffer, size_t(allowed), flags);
  if (n < 0 && (flags & MSG_DONTWAIT) && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  if (n < 0) return LastSocketError();
  sent = int32_t(n);
  FOutWindowCount += sent;
  if (FAutoAdjustBuffersSize) NoteTransfer(false, sent);
  return 0;
}

// Sends part of a file from the kernel without copying it through this process. On success offset
// moves past the bytes sent; when the socket is full, the result is 0 with sent and offset
// unchanged, and the caller tries again later.
int32_t TElSocket::TrySendFile(int file, int64_t& offset, int64_t count, int64_t& sent, bool& endOfFile) {
  sent = 0;
  endOfFile = false;
  if (FStatus != sckConnected) StateError("SendFile");
  if (count <= 0) return 0;
  // sendfile(2) has no flag for a single write that does not wait: the
  // handle is made non-blocking for the call when it is not already.
  int32_t allowed = int32_t(std::min<int64_t>(count, INT32_MAX));
  if (FOutgoingSpeedLimit > 0)
    allowed = AllowedByWindow(allowed, FOutgoingSpeedLimit, FOutWindowStart, FOutWindowCount);
  if (FAutoAdjustBuffersSize) AdjustBuffer(false);
  const int fl = ::fcntl(FHandle, F_GETFL, 0);
  if (fl < 0) return LastSocketError();
  const bool wasBlocking = !(fl & O_NONBLOCK);
  if (wasBlocking && ::fcntl(FHandle, F_SETFL, fl | O_NONBLOCK) != 0) return LastSocketError();
  // Nor has it one against SIGPIPE, which a peer that has gone would raise
  // and which would end the process: it is held back on this thread for the
  // call, and one the call raised is taken off again.
  sigset_t pipe, held;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe, &held);
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  // A SIGPIPE that was waiting before the call belongs to someone else and must be left pending.
  const bool pipePending = sigismember(&pending, SIGPIPE) == 1;
  off_t at = off_t(offset);
  const ssize_t n = ::sendfile(FHandle, file, &at, size_t(allowed));
  // Saved at once, because the signal and fcntl calls below may overwrite errno; it is put back
  // before LastSocketError reads it.
  const int error = errno;
  // Raised also by a call that wrote part before the peer's end showed.
  if (!pipePending) {
    // A zero time-out makes this a mere check. It has to come before the old mask is restored, as
    // unblocking a SIGPIPE that is still pending would deliver it.
    const timespec now{0, 0};
    ::sigtimedwait(&pipe, nullptr, &now);
  }
  ::pthread_sigmask(SIG_SETMASK, &held, nullptr);
  if (wasBlocking) ::fcntl(FHandle, F_SETFL, fl);
  if (n < 0) {
    if (error == EAGAIN || error == EWOULDBLOCK) return 0;
    errno = error;
    return LastSocketError();
  }
  // sendfile returns 0 when no bytes are left in the file at this offset.
  endOfFile = n == 0;
  offset = int64_t(at);
  sent = n;
  FOutWindowCount += int32_t(n);
  if (FAutoAdjustBuffersSize) NoteTransfer(false, int32_t(n));
  return 0;
}

int32_t TElSocket::ReceiveFrom(void* buffer, int32_t size, int32_t& received, std::string& host, int32_t& port) {
  received = 0;
  // Needs a bound socket. That may come from Bind or from a first SendTo, to which the system
  // assigns a local port.
  if (FStatus != sckBound) StateError("ReceiveFrom");
  if (size < 0) return 10014;
  TSockAddr from{};
  socklen_t len = sizeof from;
  ssize_t n = ::recvfrom(FHandle, buffer, size_t(size), 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) return LastSocketError();
  AddressToString(from, host);
  port = AddressPort(from);
  received = int32_t(n);
  return 0;
}

int32_t TElSocket::SendTo(const void* buffer, int32_t size, int32_t& sent, const std::string& host, int32_t port) {
  sent = 0;
  // On a connected socket host and port are ignored and the data goes to the peer.
  if (FStatus == sckConnected) return Send(buffer, size, sent);
  if ((FStatus != sckOpen && FStatus != sckBound) || FSocketType != sktDatagram) StateError("SendTo");
  if (!FOutgoingLocalBinding.LocalIntfAddress.empty() && FStatus != sckBound) {
    int32_t r = Bind(true, FOutgoingLocalBinding.ReuseAddress);
    if (r != 0) return r;
  }
  TSockAddr addr;
  // An empty host falls back to the address set on the socket. The name is resolved on each call.
  if (!ResolveTarget(host.empty() ? FAddress : HostNameToPunycode(host), FIPv6Handle, addr))
    throw EElSocketError(SB_SOCKET_ERROR_INVALID_ADDRESS, "Invalid address");
  if ((addr.ss_family == AF_INET6) != FIPv6Handle)
    throw EElSocketError(SB_SOCKET_ERROR_ADDRESS_FAMILY_MISMATCH,
                         "Socket handle is IPv6 and could not be used with IPv4 address");
  if (port < 0 || port > 65535 || size < 0) return 10022;
  SetAddressPort(addr, uint16_t(port));
  ssize_t n = ::sendto(FHandle, buffer, size_t(size), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
                       AddressLength(addr));
  if (n < 0) return LastSocketError();
  // The first datagram sent from an unbound socket makes the system pick a local port. Recording
  // this as sckBound lets ReceiveFrom accept the replies.
  if (FStatus == sckOpen) {
    FillLocal();
    FStatus = sckBound;
  }
  sent = int32_t(n);
  return 0;
}

// Puts bytes back in front of those still unread, so the next Receive returns them first. With 536
// bytes received and a 28-byte header, the 508 behind it are placed before whatever the buffer
// still holds.
void TElSocket::PushBackData(const uint8_t* data, size_t length) {
  size_t held = FBufEnd - FBufStart;
  size_t size = std::max(length + held, kReadAheadSize);
  auto b = std::make_unique_for_overwrite<uint8_t[]>(size);
  if (length) std::memcpy(b.get(), data, length);
  if (held) std::memcpy(b.get() + length, FBuffer.get() + FBufStart, held);
  // The old buffer is released only after both copies, so data may even point into it.
  FBuffer = std::move(b);
  FBufferSize = size;
  FBufStart = 0;
  FBufEnd = length + held;
}

// --- closing ---------------------------------------------------------------------------------

int32_t TElSocket::Shutdown(int how) {
  // Acts once per connection: a repeated call returns 0 without touching the handle, even if how
  // differs.
  if (FShutdown || FHandle < 0) return 0;
  FShutdown = true;
  return ::shutdown(FHandle, how) == 0 ? 0 : LastSocketError();
}

// Reads and discards input before a close, because TCP answers a close over unread data with a
// reset, which can cost the peer the last bytes sent to it. It ends at the peer's end of stream,
// an error, the time limit, the byte bound or a signal on abortHandle.
void TElSocket::DrainInput(int32_t drainTime, int abortHandle, int64_t drainBytes) {
  if (FSocketType != sktStream) return;
  // Never longer than the cap, unless the caller bounds the amount too; 0
  // asked for no limit and gets the cap.
  const bool bounded = drainBytes >= 0;
  int32_t limit = drainTime <= 0 || (!bounded && drainTime > kMaxDrainTime) ? kMaxDrainTime : drainTime;
  SetBlocking(false);
  uint64_t start = Now();
  // Taken for the drain only: a block kept per thread would be cleared in
  // every thread the process starts, drain or not.
  constexpr size_t kBlock = 65536;
  const auto scratch = std::make_unique_for_overwrite<uint8_t[]>(kBlock);
  int64_t drained = 0;
  // A drain the caller bounded by what the peer still owes that ends
  // before the peer's end and short of it is said: the peer likely gets a
  // reset instead of what was sent last.
  auto cutShort = [&](const char* why) {
    if (bounded && drained < drainBytes && TraceEnabled(llWarning))
      GlobalTrace().Write(llWarning, "Base", "SBSocket", "TElSocket", "Close",
                          std::string("Drain ended ") + why + ": " + IntToStr(drained) + " of " + IntToStr(drainBytes) +
                              " bytes read; the rest is not waited for");
  };
  for (;;) {
    int64_t left = int64_t(limit) - int64_t(Now() - start);
    // Tested before the time, so a drain that has read all it was asked for does not count as cut
    // short.
    if (bounded && drained >= drainBytes) return;
    if (left <= 0) return cutShort(("after its limit of " + IntToStr(limit) + " ms").c_str());
    // A bounded drain asks for no more than what is still due: with 70000 due, the reads are at
    // most 65536 and then the remainder.
    const size_t want = bounded ? size_t(std::min<int64_t>(kBlock, drainBytes - drained)) : kBlock;
    ssize_t n = ::recv(FHandle, scratch.get(), want, 0);
    if (n == 0) return;
    if (n > 0) drained += n;
    if (n > 0 && abortHandle >= 0) {
      // A peer that never stops sending never lets the wait below see it.
      pollfd pf{abortHandle, POLLIN, 0};
      if (::poll(&pf, 1, 0) > 0) return cutShort("when asked to (a full server, a stop)");
    }
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
      // Wait for more data, at most 200 ms and never past the limit.
      pollfd pf[2] = {{FHandle, POLLIN, 0}, {abortHandle, POLLIN, 0}};
      // Without an abort handle just the first entry is polled, and the revents of the second stay
      // 0 as initialised.
      if (::poll(pf, abortHandle >= 0 ? 2 : 1, int(std::min<int64_t>(200, left))) > 0 && pf[1].revents != 0)
        return cutShort("when asked to (a full server, a stop)");
    }
  }
}

// Ends the connection and returns the socket to sckClosed, ready for another Init; on a closed
// socket it does nothing. Forced closing skips shutdown and draining, and so does a listening
// socket, which has no peer.
void TElSocket::Close(bool forced, int32_t drainTime, bool halfClose, int abortHandle, int64_t drainBytes) {
  if (FHandle >= 0) {
    FRemoteHost.clear();
    FRemoteIP.clear();
    FBufStart = FBufEnd = 0;
    if (!forced && FStatus != sckListening) {
      try {
        if (FStatus == sckConnected) {
          // A half close tells the peer that no more data follows while still accepting what it
          // sends, which is then drained.
          Shutdown(halfClose ? SHUT_WR : SHUT_RDWR);
          DrainInput(drainTime, abortHandle, drainBytes);
        }
      } catch (...) {
        // A failure while shutting down must not keep the handle from being closed below.
        DefaultExceptionHandler();
      }
      FShutdown = false;
    }
    ::close(FHandle);
    FHandle = -1;
    FIPv6Handle = false;
    FStatus = sckClosed;
  } else if (FStatus == sckOpening) {
    // Init is still creating the handle, so there is none to close yet. The flag asks Init to drop
    // it.
    FCancel = true;
    FStatus = sckClosed;
  }
}

// --- peer information -----------------------------------------------------------------------

void TElSocket::CacheRemoteAddress(const std::string& host) {
  if (!FRemoteHost.empty() || !FRemoteIP.empty()) return;
  TSockAddr a;
  std::string text;
  if (StringToAddress(host, a) && AddressToString(a, text)) FRemoteIP = text;
  else FRemoteHost = host;
}

std::string TElSocket::GetRemoteHost() {
  // Behind a proxy FAddress is not used to fill the cache, and the stored value is returned. For a
  // numeric address the host stays empty.
  if (!FUseSocks && !FUseWebTunneling && FRemoteHost.empty() && FRemoteIP.empty()) CacheRemoteAddress(FAddress);
  return FRemoteHost;
}

std::string TElSocket::GetRemoteIP() {
  if (FUseSocks || FUseWebTunneling) return FRemoteIP;
  // Both fields filled means an earlier call has already finished the lookup, so no name is
  // resolved again.
  if (!FRemoteHost.empty() && !FRemoteIP.empty()) return FRemoteIP;
  CacheRemoteAddress(FAddress);
  if (FRemoteIP.empty()) {
    TSockAddr a;
    std::string text;
    // The address the handle is really connected to comes first, since a name can have several.
    // Resolving again is the fallback when there is no connected peer.
    if (GetPeerAddress(a) && AddressToString(a, text)) FRemoteIP = text;
    else FRemoteIP = ResolveToIP(FAddress, FUseIPv6);
    FRemoteHost = FAddress;
  }
  return FRemoteIP;
}

bool TElSocket::GetPeerAddress(TSockAddr& address) const {
  // A handle that is not connected makes getpeername fail, which also gives false.
  if (FHandle < 0) return false;
  address = TSockAddr{};
  socklen_t len = sizeof address;
  return ::getpeername(FHandle, reinterpret_cast<sockaddr*>(&address), &len) == 0;
}

std::string TElSocket::GetLocalHostName() {
  if (FStatus != sckBound && FStatus != sckConnected) return {};
  TSockAddr a{};
  socklen_t len = sizeof a;
  std::string name;
  if (::getsockname(FHandle, reinterpret_cast<sockaddr*>(&a), &len) != 0) return {};
  // The wildcard address names this machine.
  if (a.ss_family == AF_INET && reinterpret_cast<sockaddr_in&>(a).sin_addr.s_addr == htonl(INADDR_ANY)) {
    // The array is zeroed and its last byte withheld from gethostname, so the text is terminated
    // even when the name is cut.
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) == 0) return buf;
  }
  if (a.ss_family == AF_INET6 && IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<sockaddr_in6&>(a).sin6_addr)) {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) == 0) return buf;
  }
  return ReverseLookup(a, name) ? name : std::string();
}

// Returns an empty string when the name cannot be resolved.
std::string TElSocket::ResolveToIP(const std::string& host, bool ipv6) {
  TSockAddr a;
  std::string text;
  if (FDNS.ResolveHostName(HostNameToPunycode(host), ipv6, a) && AddressToString(a, text)) return text;
  return {};
}

// Takes the proxy header off the front of a newly accepted connection. The header has to be
// complete in this one read of at most 536 bytes; a Parse result of 0, which asks for more data,
// is refused like an invalid one.
void TElSocket::ReadProxyHeader(int32_t timeout) {
  if (!CanReceive(timeout))
    throw EElSocketError(SB_SOCKET_ERROR_NO_PROXY_HEADER, "Could not receive expected proxy header");
  uint8_t buf[536];
  int32_t got = 0;
  if (Receive(buf, sizeof buf, got) != 0 || got <= 0)
    throw EElSocketError(SB_SOCKET_ERROR_NO_PROXY_HEADER, "Could not receive expected proxy header");
  auto info = std::make_unique<TElHAPROXYHeaderInfo>();
  int32_t len = info->Parse(ByteSpan(buf, size_t(got)));
  FProxyHeaderInfo = std::move(info);
  if (len <= 0) throw EElSocketError(SB_SOCKET_ERROR_INVALID_PROXY_HEADER, "Expected proxy header not valid");
  // Whatever followed the header is the start of the real conversation. It goes back ahead of any
  // bytes that Receive read beyond buf, so their order is preserved.
  PushBackData(buf + len, size_t(got - len));
}

void TElSocket::ResetSpeedCounters() {
  // Both windows start at the same moment with a full allowance for the first second.
  FInWindowStart = FOutWindowStart = Now();
  FInWindowCount = FOutWindowCount = 0;
}

}  // namespace ovik
