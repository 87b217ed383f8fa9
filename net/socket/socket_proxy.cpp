// Connecting through a SOCKS 4/4a/5 server or an HTTP CONNECT tunnel.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <cstring>

#include "net/auth/http_auth.h"
#include "names/punycode.h"
#include "net/socket/socket.h"
#include "rtl/datetime.h"
#include "rtl/text.h"

namespace ovik {
namespace {

// Milliseconds left of a budget (0 = no limit gives -1 for poll); <= -2 when spent.
int64_t Remaining(int32_t timeout, uint64_t start) {
  // A budget of zero or less becomes -1, which poll takes as an endless wait.
  if (timeout <= 0) return -1;
  int64_t left = int64_t(timeout) - int64_t(GetTickCount64() - start);
  // A budget that is just used up also gives -2, not 0: with 3000 ms allowed, 1200 elapsed leaves
  // 1800, while 3000 elapsed is spent.
  return left > 0 ? left : -2;
}

// Callers pass everything received so far, so a terminator split over two reads is still found.
// The two index bounds keep the look-ahead inside n bytes.
bool HasBlankLine(const uint8_t* p, int32_t n) {
  for (int32_t i = 0; i + 1 < n; ++i) {
    if (p[i] == '\n' && p[i + 1] == '\n') return true;
    if (i + 3 < n && p[i] == '\r' && p[i + 1] == '\n' && p[i + 2] == '\r' && p[i + 3] == '\n') return true;
  }
  return false;
}

// Finds the first occurrence; npos when none.
size_t FindText(const std::string& hay, const char* needle) { return hay.find(needle); }

// A missing character or a non-digit counts as 0, so a short or malformed status line can be
// parsed without bounds checks at the call site.
int DigitAt(const std::string& s, size_t i) {
  return i < s.size() && s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : 0;
}

}  // namespace

// Sends one request and reads the answer into reply, all within one time budget. Without
// untilBlankLine it returns true after the first successful read, which may hold only part of the
// message; the caller must then check received and fetch the rest. With it, reading goes on until
// the header block has ended, and bytes after that block may already be in reply.
bool TElSocket::ExchangeProxyMessage(int32_t timeout, const uint8_t* request, int32_t requestLength,
                                     int32_t& sent, uint8_t* reply, int32_t replyCapacity, int32_t& received,
                                     bool untilBlankLine) {
  uint64_t start = GetTickCount64();
  sent = received = 0;
  int64_t left = Remaining(timeout, start);
  if (left == -2) return false;
  pollfd pf{FHandle, POLLOUT, 0};
  if (::poll(&pf, 1, int(left)) <= 0) return false;
  // A partial send counts as a failure; the remainder is not sent later.
  if (Send(request, requestLength, sent) != 0 || sent != requestLength) return false;
  std::memset(reply, 0, size_t(replyCapacity));
  for (;;) {
    if (received >= replyCapacity) return false;  // a reply larger than the buffer is refused
    left = Remaining(timeout, start);
    if (left == -2) return false;
    // Poll sees only the descriptor, so it is skipped while the socket object still holds buffered
    // bytes; waiting then could stall on data that is already here.
    if (FBufEnd <= FBufStart) {
      pollfd pr{FHandle, POLLIN, 0};
      int r = ::poll(&pr, 1, int(left));
      if (r < 0) return false;
      // Nothing arrived in this wait: the top of the loop works out the budget again and ends the
      // call once it is spent.
      if (r == 0) continue;
    }
    int32_t got = 0;
    if (Receive(reply + received, replyCapacity - received, got) != 0) return false;
    if (got == 0) return false;  // the proxy closed the connection
    received += got;
    if (!untilBlankLine) return true;
    if (HasBlankLine(reply, received)) return true;
  }
}

// Dials the proxy, then asks it for the real target. Returns 0 once the tunnel is open, the result
// of AsyncConnect when the proxy was not reached, the server's own reply code when a SOCKS 5
// server refuses the request, and the general negotiation error otherwise.
int32_t TElSocket::ConnectViaSocks(int32_t timeout) {
  std::string target = FAddress;
  int32_t targetPort = FPort;
  // AsyncConnect dials whatever FAddress and FPort hold, so the proxy stands in for the target
  // during that call. Both are put back on the normal path and on an exception.
  FAddress = HostNameToPunycode(SocksServer);
  FPort = SocksPort;
  int32_t r;
  try {
    r = AsyncConnect(timeout);
  } catch (...) {
    FAddress = target;
    FPort = targetPort;
    throw;
  }
  FAddress = target;
  FPort = targetPort;
  if (FStatus != sckConnected) return r;
  // Failure is the starting value, so that each early finish() below reports an error and closes
  // the socket until a branch has seen the server's consent.
  int32_t result = SB_SOCKET_ERROR_SOCKS_NEGOTIATION_FAILED;
  uint8_t buf[1024];
  int32_t sent = 0, got = 0;
  auto exchange = [&](const ByteArray& req) {
    return ExchangeProxyMessage(timeout, req.data(), int32_t(req.size()), sent, buf, sizeof buf, got, false);
  };
  // A reply may arrive in pieces; the rest is read within the same budget.
  uint64_t start = GetTickCount64();
  // Reads on until buf holds at least needed bytes of the current reply. It counts from got, which
  // each exchange sets afresh, and may read past needed; the success paths hand that surplus back.
  auto complete = [&](int32_t needed) {
    while (got < needed) {
      int64_t left = Remaining(timeout, start);
      if (left == -2 || !CanReceive(int32_t(left))) return false;
      int32_t n = 0;
      if (Receive(buf + got, int32_t(sizeof buf) - got, n) != 0 || n == 0) return false;
      got += n;
    }
    return true;
  };
  auto finish = [&]() {
    if (result != 0 && FStatus == sckConnected) Close(false);
    return result;
  };
  // The port travels in two bytes, so a value outside 0 to 65535 cannot be sent.
  if (targetPort < 0 || targetPort > 65535) return finish();
  TSockAddr numeric;
  bool isNumeric = StringToAddress(target, numeric);
  if (SocksVersion == elSocks5) {
    bool auth = SocksAuthentication == saUsercode;
    // The greeting is version, number of methods, then the methods: 0 is no authentication, 2 is
    // user name and password. The answer is two bytes, the version and the method chosen.
    if (!exchange(auth ? ByteArray{5, 2, 0, 2} : ByteArray{5, 1, 0}) || !complete(2) || buf[0] != 5) return finish();
    // 0xFF means that the server accepts none of the methods offered.
    if (buf[1] == 0xFF) return finish();
    if (buf[1] == 2) {
      // Each length is sent as a single byte, so a longer name or password would be cut to a wrong
      // length.
      if (SocksUserCode.size() > 255 || SocksPassword.size() > 255) return finish();
      ByteArray sub = {1, uint8_t(SocksUserCode.size())};
      sub.insert(sub.end(), SocksUserCode.begin(), SocksUserCode.end());
      sub.push_back(uint8_t(SocksPassword.size()));
      sub.insert(sub.end(), SocksPassword.begin(), SocksPassword.end());
      if (!exchange(sub) || !complete(2) || buf[1] != 0) return finish();
    }
    ByteArray req = {5, 1, 0};
    // The name goes to the proxy unresolved (address type 3, length byte, name); otherwise it is
    // resolved here and sent as an IPv4 or IPv6 address.
    if (!isNumeric && SocksResolveAddress) {
      if (target.size() > 255) return finish();
      req.push_back(3);
      req.push_back(uint8_t(target.size()));
      req.insert(req.end(), target.begin(), target.end());
      FRemoteHost = target;
    } else {
      TSockAddr a = numeric;
      if (!isNumeric) {
        FDNS.SetSocketTimeout(timeout);
        if (!FDNS.ResolveHostName(target, SocksUseIPv6, a)) return finish();
        AddressToString(a, FRemoteIP);
      }
      // Socket address structures keep these bytes in network order already, so they are copied as
      // they lie.
      if (a.ss_family == AF_INET) {
        req.push_back(1);
        auto& v4 = reinterpret_cast<sockaddr_in&>(a).sin_addr;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&v4);
        req.insert(req.end(), p, p + 4);
      } else {
        req.push_back(4);
        auto& v6 = reinterpret_cast<sockaddr_in6&>(a).sin6_addr;
        req.insert(req.end(), v6.s6_addr, v6.s6_addr + 16);
      }
    }
    // High byte first: port 443 is sent as 1, 187.
    req.push_back(uint8_t(targetPort >> 8));
    req.push_back(uint8_t(targetPort));
    // Two bytes are enough to tell a refusal, so the code is reported even if the server closes
    // without sending the rest.
    if (!exchange(req) || !complete(2) || buf[0] != 5) return finish();
    if (buf[1] != 0) {
      result = buf[1];
      return finish();
    }
    // A success counts only with the whole reply, so that none of it is taken
    // for tunnelled data.
    if (!complete(5)) return finish();
    // The length depends on the address type: 4 header bytes, the address and 2 port bytes. IPv4
    // gives 4+4+2 = 10, IPv6 4+16+2 = 22, and a name adds its length byte, so an 11-byte name
    // gives 18. That is why five bytes, up to buf[4], must be present first.
    int32_t len = buf[3] == 1 ? 10 : buf[3] == 3 ? buf[4] + 7 : buf[3] == 4 ? 22 : -1;
    if (len < 0 || !complete(len)) return finish();
    result = 0;
    // Bytes behind the reply belong to the tunnelled stream and go back for the next reader.
    if (got > len) PushBackData(buf + len, size_t(got - len));
    return finish();
  }
  // SOCKS 4 and 4a.
  ByteArray req = {4, 1, uint8_t(targetPort >> 8), uint8_t(targetPort)};
  bool dotted = inet_addr(target.c_str()) != INADDR_NONE || target == "255.255.255.255";
  if (dotted) {
    in_addr v4{};
    inet_aton(target.c_str(), &v4);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&v4);
    req.insert(req.end(), p, p + 4);
  } else if (SocksResolveAddress) {
    // The 4a form: an address 0.0.0.x with x not zero tells the server to resolve the name that
    // follows the user code.
    req.insert(req.end(), {0, 0, 0, 0xFF});
  } else {
    TSockAddr a;
    FDNS.SetSocketTimeout(timeout);
    // A SOCKS 4 request has room for four address bytes only, so nothing but an IPv4 result will
    // do.
    if (!FDNS.ResolveHostName(target, false, a) || a.ss_family != AF_INET) return finish();
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&reinterpret_cast<sockaddr_in&>(a).sin_addr);
    req.insert(req.end(), p, p + 4);
  }
  req.insert(req.end(), SocksUserCode.begin(), SocksUserCode.end());
  req.push_back(0);
  if (!dotted && SocksResolveAddress) {
    req.insert(req.end(), target.begin(), target.end());
    req.push_back(0);
  }
  if (req.size() > sizeof buf) return finish();
  // The reply is always eight bytes here, and 90 in the second one means granted.
  if (!exchange(req) || !complete(8) || buf[1] != 90) return finish();
  result = 0;
  if (got > 8) PushBackData(buf + 8, size_t(got - 8));
  return finish();
}

// Sends CONNECT, repeating it on the same connection while the authentication scheme has further
// steps. authHeader works both ways: a Digest header kept from an earlier call is tried first, and
// a newly built one is handed back to the caller.
int32_t TElSocket::ConnectViaWebTunnel(int32_t timeout, std::string& authHeader) {
  FWebTunnelResponseHeaders.Clear();
  FWebTunnelResponseBody.clear();
  std::string h = FAddress;
  int32_t p = FPort;
  FAddress = FWebTunnelAddress;
  FPort = WebTunnelPort;
  // Says whether a refusal in the current round may be answered with another one.
  bool retry = false;
  AUTH_SEQ seq;
  std::string challenge;
  bool noAuth = WebTunnelAuthentication == wtaNoAuthentication || WebTunnelUserId.empty() ||
                WebTunnelPassword.empty();
  if (WebTunnelAuthentication != wtaBasic) {
    AuthInit(seq);
    seq.RequestURI = Format("%s:%d", h.c_str(), p);
    seq.RequestMethod = 8;
    retry = true;
  }
  int32_t r;
  try {
    r = AsyncConnect(timeout);
  } catch (...) {
    FAddress = h;
    FPort = p;
    throw;
  }
  FAddress = h;
  FPort = p;
  int32_t result = r;
  constexpr int32_t kReplySize = 2048;
  ByteArray reply(kReplySize);
  bool moreSteps = false;
  while (FStatus == sckConnected) {
    // An IPv6 literal is bracketed so that its colons stay apart from the port's: [::1]:443.
    bool ipv6Target = IsNumericIPv6Address(h);
    std::string req = ipv6Target ? Format("CONNECT [%s]:%d HTTP/1.1\r\nHost: [%s]:%d\r\n", h.c_str(), p, h.c_str(), p)
                                 : Format("CONNECT %s:%d HTTP/1.1\r\nHost: %s:%d\r\n", h.c_str(), p, h.c_str(), p);
    std::string extra;
    for (int32_t i = 0; i < FWebTunnelRequestHeaders.GetCount(); ++i) extra += FWebTunnelRequestHeaders[i] + "\r\n";
    // Checked before the schemes, so an empty user name or password turns any of them, Basic
    // included, into a plain request.
    if (noAuth) {
      req += "Proxy-Connection: keep-alive\r\n" + extra + "\r\n";
    } else if (WebTunnelAuthentication == wtaBasic) {
      req += extra + "Proxy-Authorization: Basic " + BasicAuthToken(WebTunnelUserId, WebTunnelPassword) + "\r\n\r\n";
    } else {
      std::string line;
      bool ok = true;
      if (WebTunnelAuthentication == wtaDigest) {
        // With no challenge yet there is nothing to compute a Digest from. An empty authHeader
        // makes this round a probe that fetches the challenge; a kept header gets this one
        // attempt, and its refusal is final.
        if (challenge.empty()) {
          line = authHeader;
          retry = authHeader.empty();
        } else {
          ok = AuthBuildHeader(line, "Digest", challenge, WebTunnelUserId, WebTunnelPassword, GetWebTunnelAddress(),
                               moreSteps, true, seq);
          if (ok) authHeader = line;
          retry = moreSteps;
        }
      } else {
        // NTLM also builds a message from an empty challenge, so its first round already carries a
        // header.
        ok = AuthBuildHeader(line, "NTLM", challenge, WebTunnelUserId, WebTunnelPassword, GetWebTunnelAddress(),
                             moreSteps, true, seq);
        retry = moreSteps;
      }
      if (!ok) {
        result = SB_SOCKET_ERROR_WEB_TUNNEL_FAILED;
        FBufStart = FBufEnd = 0;
        break;
      }
      req += "Proxy-Connection: keep-alive\r\n" + extra + (line.empty() ? "" : line + "\r\n") + "\r\n";
    }
    CacheRemoteAddress(h);
    int32_t sent = 0, got = 0;
    if (!ExchangeProxyMessage(timeout, reinterpret_cast<const uint8_t*>(req.data()), int32_t(req.size()), sent,
                              reply.data(), kReplySize, got, true) ||
        got < 12) {
      result = SB_SOCKET_ERROR_WEB_TUNNEL_FAILED;
      break;
    }
    std::string text(reinterpret_cast<char*>(reply.data()), size_t(got));
    int major = DigitAt(text, 5), minor = DigitAt(text, 7);
    int status = DigitAt(text, 9) * 100 + DigitAt(text, 10) * 10 + DigitAt(text, 11);
    bool versionOk = text.compare(0, 5, "HTTP/") == 0 && major == 1 && (minor == 0 || minor == 1);
    result = versionOk ? 0 : SB_SOCKET_ERROR_WEB_TUNNEL_FAILED;
    bool success = status >= 200 && status < 300;
    if (success) retry = false;
    size_t headerEnd = text.find("\r\n\r\n");
    size_t sepLen = 4;
    if (headerEnd == std::string::npos) {
      headerEnd = text.find("\n\n");
      sepLen = 2;
    }
    // Splits what was read: the header block ends at headerEnd, and anything from bodyStart on is
    // the start of a body or, after a success, tunnelled data.
    size_t bodyStart = headerEnd == std::string::npos ? text.size() : headerEnd + sepLen;
    std::string headers = text.substr(0, headerEnd == std::string::npos ? text.size() : headerEnd);
    // The body of a refusal is read so the connection can take the next round.
    std::string body = text.substr(bodyStart);
    if (!success) {
      constexpr size_t kMaxBody = 65536;
      bool chunked = headers.find("Transfer-Encoding: chunked") != std::string::npos ||
                     headers.find("Transfer-Encoding: Chunked") != std::string::npos;
      // Stays -1 when no positive length is given; unless the body is chunked, nothing more is
      // then read for it.
      int64_t want = -1;
      size_t cl = FindText(headers, "Content-Length:");
      if (!chunked && cl != std::string::npos) {
        size_t e = headers.find_first_of("\r\n", cl);
        int64_t v;
        if (TryStrToInt64(Trim(headers.substr(cl + 15, e == std::string::npos ? std::string::npos : e - cl - 15)), v) &&
            v > 0)
          want = v;
      }
      uint64_t bodyStartTick = GetTickCount64();
      auto done = [&]() {
        // The last chunk of a chunked body without trailers is these five characters.
        if (chunked) return body.size() >= 5 && body.compare(body.size() - 5, 5, "0\r\n\r\n") == 0;
        return want < 0 || int64_t(body.size()) >= want;
      };
      uint8_t block[65536];
      while (!done() && body.size() < kMaxBody && (chunked || want > 0)) {
        int64_t left = Remaining(timeout, bodyStartTick);
        if (left == -2) break;
        if (!CanReceive(int32_t(left < 0 ? -1 : left))) break;
        int32_t n = 0;
        // With a known length no more than the missing part is asked for, so the next reply is
        // left alone: of 300 bytes with 120 already here, 180 are requested.
        size_t ask = chunked ? sizeof block : size_t(std::min<int64_t>(int64_t(sizeof block), want - int64_t(body.size())));
        if (Receive(block, int32_t(ask), n) != 0 || n == 0) break;
        body.append(reinterpret_cast<char*>(block), size_t(n));
      }
    }
    size_t firstEol = headers.find('\n');
    if (firstEol != std::string::npos)
      for (auto& l : SplitString(headers.substr(firstEol + 1), '\n')) {
        std::string line = l;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        FWebTunnelResponseHeaders.Add(line);
      }
    FWebTunnelResponseBody = body;
    // A refusal is final when no further round is due or there are no credentials to answer it
    // with.
    if (!success && (!retry || noAuth)) {
      result = SB_SOCKET_ERROR_WEB_TUNNEL_FAILED;
      FBufStart = FBufEnd = 0;
      retry = false;
    }
    if (result == 0) {
      // Keeps what follows the scheme name in the first Proxy-Authenticate header, for the next
      // round: "Digest realm=x" leaves "realm=x", and a bare "NTLM" leaves nothing. 19 is the
      // length of the header name with its colon.
      challenge.clear();
      for (int32_t i = 0; i < FWebTunnelResponseHeaders.GetCount(); ++i) {
        const std::string& l = FWebTunnelResponseHeaders[i];
        if (StartsText("Proxy-Authenticate:", l)) {
          std::string v = Trim(l.substr(19));
          size_t sp = v.find(' ');
          challenge = sp == std::string::npos ? std::string() : Trim(v.substr(sp + 1));
          break;
        }
      }
      // The target may speak first, and its bytes can arrive together with the proxy's headers;
      // they go back to be read as tunnelled data.
      if (success && bodyStart < size_t(got))
        PushBackData(reply.data() + bodyStart, size_t(got) - bodyStart);
    }
    if (!retry) break;
  }
  // Pairs with AuthInit above and so depends on the same condition.
  if (WebTunnelAuthentication != wtaBasic) AuthTerm(seq);
  if (FStatus == sckConnected && result != 0) Close(true);
  return result;
}

}  // namespace ovik
