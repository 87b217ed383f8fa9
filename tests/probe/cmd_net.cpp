// ovik-probe punycode encode|decode TEXT | resolve HOST
//   | echo-server PORT [--max N]
//   | connect HOST PORT [--proxy socks5://u:p@h:port|socks4a://u@h:port|http://u:p@h:port] [--client]
//     [--timeout MS] [--wait MS]
//     --client connects through the socket client component: stdin is sent,
//     the reply printed until the peer closes or stays silent for the
//     time-out (default 10000 ms); silence before any reply, for the wait
//     (default: the time-out), ends with "error 96270" on stderr and exit
//     code 1.
//   | http decode chunked|gzip|deflate | http multipart BOUNDARY | http date TEXT
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "net/http/codings.h"
#include "net/http/http_common.h"
#include "net/http/multipart.h"
#include "names/punycode.h"
#include "net/socket/socket.h"
#include "net/socket/socket_client.h"
#include "net/socket/tcp_server.h"
#include "probe.h"
#include "rtl/text.h"

namespace ovik::probe {

bool IsHttpRequestVerb(const std::string& verb);  // cmd_http.cpp
int RunHttpRequest(const Args& a);

// Starts the server, prints the port it bound and serves until Max
// connections (negative: no limit) have ended.
int ServeUntilDone(TElTCPServer& server, int32_t max) {
  // Connections end on their own threads while this function polls the counter, hence the atomic.
  std::atomic<int32_t> done{0};
  // Set before the server starts, so that a connection ending at once is counted too. It replaces
  // a handler the caller may have set.
  server.OnDisconnect = [&](TElTCPServerClientThread*) { ++done; };
  server.SetActive(true);
  // The listening thread binds in the background.
  for (int i = 0; i < 500 && server.GetBoundPort() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Up to 500 waits of 10 ms give the listener about five seconds to bind. A port still 0 after
  // that is taken as a failure to listen.
  if (server.GetBoundPort() == 0) {
    std::fprintf(stderr, "cannot listen on port %d\n", server.Port);
    return 1;
  }
  PrintLine(std::to_string(server.GetBoundPort()));
  // A parent process usually reads the port through a pipe, where output is buffered. Without the
  // flush it would wait for a line that appears only when the server ends.
  std::fflush(stdout);
  while (max < 0 || done.load() < max) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  server.SetActive(false);
  return 0;
}

namespace {

const char* kPunyUsage = "punycode encode|decode TEXT";
const char* kResolveUsage = "resolve HOST";
const char* kEchoUsage = "echo-server PORT [--max N]";
const char* kConnectUsage =
    "connect HOST PORT [--proxy socks5://u:p@h:port|socks4a://u@h:port|http://u:p@h:port] [--client] [--timeout MS] "
    "[--wait MS]";
const char* kHttpUsage =
    "http decode chunked|gzip|deflate | http multipart BOUNDARY | http date TEXT | "
    "http get|head|delete|options URL [options] | http post|put URL FILE [--type CT] [--chunked] [options]";

int Punycode(const Args& a) {
  if (a.size() != 2) return Usage(kPunyUsage);
  if (a[0] == "encode") PrintLine(PunycodeEncode(a[1]));
  else if (a[0] == "decode") PrintLine(PunycodeDecode(a[1]));
  else return Usage(kPunyUsage);
  return 0;
}

// The IPv4 and the IPv6 address the resolver gives, one line each.
int Resolve(const Args& a) {
  if (a.size() != 1) return Usage(kResolveUsage);
  TElDNSSettings dns;
  bool any = false;
  std::string last;
  // IPv4 is asked first, so its address is printed first. One family failing is no error as long
  // as the other gives an address, and a second answer with the same text is not repeated.
  for (bool ipv6 : {false, true}) {
    TSockAddr addr;
    std::string text;
    if (dns.ResolveHostName(a[0], ipv6, addr) && AddressToString(addr, text) && text != last) {
      PrintLine(text);
      last = text;
      any = true;
    }
  }
  if (!any) {
    std::fprintf(stderr, "cannot resolve %s\n", a[0].c_str());
    return 1;
  }
  return 0;
}

class EchoThread : public TElTCPServerClientThread {
public:
  using TElTCPServerClientThread::TElTCPServerClientThread;
  // Sends back what one receive delivers, at most 16384 bytes. Longer input is echoed over several
  // calls, so the chunks of the reply need not match those of the sender.
  void HandleIncomingData() override {
    char buf[16384];
    int32_t n = 0;
    ReceiveData(buf, sizeof buf, n);
    if (n > 0) SendData(buf, n);
  }
};

class EchoServer : public TElTCPServer {
protected:
  // The base class asks for a thread object per connection here; this override is what makes the
  // server echo.
  TElTCPServerClientThread* CreateClientThread(TElSocket* s) override { return new EchoThread(this, s); }
};

int Echo(const Args& a) {
  int32_t port = 0, max = -1;
  // Port 0 is allowed: the system then picks a free port, and ServeUntilDone prints the one
  // chosen.
  if (a.empty() || !TryStrToInt(a[0], port) || port < 0 || port > 65535) return Usage(kEchoUsage);
  for (size_t i = 1; i < a.size(); ++i) {
    if (a[i] == "--max" && i + 1 < a.size() && TryStrToInt(a[i + 1], max) && max >= 0) ++i;
    else return Usage(kEchoUsage);
  }
  EchoServer server;
  server.Port = port;
  return ServeUntilDone(server, max);
}

// scheme://[user:password@]host:port
bool ParseProxy(const std::string& url, std::string& scheme, std::string& user, std::string& password,
                std::string& host, int32_t& port) {
  size_t s = url.find("://");
  if (s == std::string::npos) return false;
  scheme = url.substr(0, s);
  std::string rest = url.substr(s + 3);
  // The last @ separates the credentials, so a password may contain one. The first colon inside
  // the credentials ends the user name, so a password may contain colons too, but a user name may
  // not.
  size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    std::string cred = rest.substr(0, at);
    rest = rest.substr(at + 1);
    size_t colon = cred.find(':');
    user = cred.substr(0, colon);
    password = colon == std::string::npos ? std::string() : cred.substr(colon + 1);
  }
  // The last colon is taken, so that the colons of an IPv6 address stay in the host. [::1]:1080
  // gives port 1080 and the host [::1], whose brackets are removed below.
  size_t colon = rest.rfind(':');
  if (colon == std::string::npos || !TryStrToInt(rest.substr(colon + 1), port) || port <= 0 || port > 65535)
    return false;
  host = rest.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return !host.empty();
}

// The socket client of the probe: received bytes go to the buffer.
class ProbeSocketClient : public TElBaseSocketClient {
protected:
  // Moves what has arrived into the client's buffer, from which ConnectClient takes it after
  // ProcessMessages returns.
  void DataAvailable() override {
    uint8_t buf[16384];
    int32_t n = 0;
    SocketReceive(buf, sizeof buf, n);
    DoData(buf, n);
  }
};

struct ProxySpec {
  std::string scheme, user, password, host;
  int32_t port = 0;
};

// Proxy settings onto a socket or a socket client (same field names).
template <class T, class SetAddress>
void ApplyProxy(T& c, const ProxySpec& proxy, SetAddress setTunnelAddress) {
  // Any scheme but http is treated as SOCKS, so the caller has to check the scheme first, as
  // Connect does. The tunnel address goes through a callback because the socket has a setter for
  // it and the client a plain field.
  if (proxy.scheme == "http") {
    c.SetUseWebTunneling(true);
    setTunnelAddress(proxy.host);
    c.WebTunnelPort = proxy.port;
    c.WebTunnelUserId = proxy.user;
    c.WebTunnelPassword = proxy.password;
    // Basic authentication is switched on only when the proxy address names a user.
    if (!proxy.user.empty()) c.WebTunnelAuthentication = wtaBasic;
  } else {
    c.SetUseSocks(true);
    c.SocksServer = proxy.host;
    c.SocksPort = proxy.port;
    // socks4 and socks4a share the protocol version and differ only in the resolve flag on the
    // next line: off for socks4, on for socks4a and socks5.
    c.SocksVersion = proxy.scheme == "socks5" ? elSocks5 : elSocks4;
    c.SocksResolveAddress = proxy.scheme != "socks4";
    c.SocksUserCode = proxy.user;
    c.SocksPassword = proxy.password;
    // Only SOCKS5 negotiates a user name and password; SOCKS4 has no such step and just carries
    // the user id.
    if (proxy.scheme == "socks5" && !proxy.user.empty()) c.SocksAuthentication = saUsercode;
  }
}

// Sends all of stdin, then prints the reply until it ends. A null proxy means a direct connection.
int ConnectClient(const std::string& host, int32_t port, const ProxySpec* proxy, int32_t timeout, int32_t wait) {
  ProbeSocketClient c;
  c.SetAddress(host);
  c.SetPort(port);
  // Until the first reply the wait bounds each step; then the time-out is
  // the silence that ends the reply.
  c.SetSocketTimeout(wait);
  if (proxy) ApplyProxy(c, *proxy, [&](const std::string& h) { c.WebTunnelAddress = h; });
  try {
    c.Open();
    // Standard input is read to its end before anything is sent, so this is one request and one
    // reply, not an interactive session.
    ByteArray in = ReadAllStdin();
    if (!in.empty()) c.SocketSend(in.data(), int32_t(in.size()));
    bool any = false;
    for (;;) {
      try {
        c.ProcessMessages(false);
      } catch (const EElSocketError& e) {
        // A time-out is the normal end once something has been received. Before any reply it is a
        // failure and is thrown on, to be reported with exit code 1.
        if (e.ErrorCode() != SB_SOCKET_ERROR_TIMEOUT || !any) throw;
        break;  // silence after a reply ends it
      } catch (const EElSocketClientConnectionLostError& e) {
        // A lost connection with this one code counts as the end of the reply, and what is still
        // buffered is written first. Other codes are passed on as errors.
        if (e.ErrorCode() != 10058) throw;
        WriteStdout(c.GetBuffered());
        break;
      }
      if (!c.GetBuffered().empty()) {
        // From the first reply on, the shorter or longer silence limit of --timeout replaces the
        // initial wait. It needs setting only once.
        if (!any) c.SetSocketTimeout(timeout);
        any = true;
        WriteStdout(c.GetBuffered());
        // Printed bytes must leave the buffer, or the next round would print them again.
        c.ConsumeBuffered(int32_t(c.GetBuffered().size()));
      }
    }
  } catch (const ERozozuRazivuzeError& e) {
    std::fprintf(stderr, "error %d: %s\n", e.ErrorCode(), e.what());
    return 1;
  }
  c.Close(true);
  return 0;
}

int Connect(const Args& args) {
  Args a;
  bool client = false;
  int32_t timeout = 10000, wait = -1;
  // Options are taken out first and the rest collected in a, so --client, --timeout and --wait may
  // stand anywhere. A missing, negative or unreadable number leads to the usage text.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--client") client = true;
    else if (args[i] == "--timeout" && i + 1 < args.size() && TryStrToInt(args[i + 1], timeout) && timeout >= 0) ++i;
    else if (args[i] == "--wait" && i + 1 < args.size() && TryStrToInt(args[i + 1], wait) && wait >= 0) ++i;
    else if (args[i] == "--timeout" || args[i] == "--wait") return Usage(kConnectUsage);
    else a.push_back(args[i]);
  }
  int32_t port = 0;
  // What remains is HOST PORT, or HOST PORT --proxy ADDRESS. Unlike for the echo server, port 0 is
  // refused, since there is nothing to connect to.
  if ((a.size() != 2 && a.size() != 4) || !TryStrToInt(a[1], port) || port <= 0 || port > 65535)
    return Usage(kConnectUsage);
  ProxySpec proxy;
  if (a.size() == 4) {
    if (a[2] != "--proxy" || !ParseProxy(a[3], proxy.scheme, proxy.user, proxy.password, proxy.host, proxy.port))
      return Usage(kConnectUsage);
    // ApplyProxy does not reject unknown schemes, so they have to be stopped here.
    if (proxy.scheme != "socks5" && proxy.scheme != "socks4" && proxy.scheme != "socks4a" && proxy.scheme != "http")
      return Usage(kConnectUsage);
  }
  // Without --wait, the first reply gets the same time as the later silence: --timeout 3000 alone
  // gives 3000 ms for both.
  if (client) return ConnectClient(a[0], port, a.size() == 4 ? &proxy : nullptr, timeout, wait < 0 ? timeout : wait);
  TElSocket s;
  s.SetAddress(a[0]);
  s.SetPort(port);
  if (a.size() == 4) ApplyProxy(s, proxy, [&](const std::string& h) { s.SetWebTunnelAddress(h); });
  int32_t r = s.Connect(timeout);
  if (r != 0) {
    std::fprintf(stderr, "connect failed: %d\n", r);
    return 1;
  }
  ByteArray in = ReadAllStdin();
  for (size_t off = 0; off < in.size();) {
    int32_t sent = 0;
    // A send may take fewer bytes than offered, so the loop advances by the count really sent.
    // Each call offers at most 1 MiB; 2.5 MiB of input needs at least three calls. A count of zero
    // is treated as a failure, which keeps the loop from spinning.
    if (s.Send(in.data() + off, int32_t(std::min<size_t>(in.size() - off, 1 << 20)), sent) != 0 || sent <= 0) {
      std::fprintf(stderr, "send failed\n");
      return 1;
    }
    off += size_t(sent);
  }
  // No half close: proxies such as microsocks end the whole tunnel on it. The
  // reply ends when the peer closes or stays silent for a second.
  char buf[16384];
  // The first reply may take ten seconds; after each block received the limit drops to one second.
  for (int32_t wait = 10000; s.CanReceive(wait); wait = 1000) {
    int32_t n = 0;
    // A successful receive of zero bytes means that the peer has closed the connection.
    if (s.Receive(buf, sizeof buf, n) != 0 || n == 0) break;
    WriteStdout(ByteSpan(reinterpret_cast<uint8_t*>(buf), size_t(n)));
  }
  s.Close(true);
  return 0;
}

int Decode(const std::string& coding) {
  std::unique_ptr<TElHTTPEncodingProcessor> p;
  if (coding == "chunked") {
    p = std::make_unique<TElHTTPChunkedProcessor>();
    p->Reset(false);
  } else if (coding == "gzip" || coding == "deflate") {
    auto c = std::make_unique<TElHTTPCompressedProcessor>();
    // Reset clears the wrapper flags, so they are set after it.
    c->Reset(false);
    c->Gzip = coding == "gzip";
    c->Deflate = coding == "deflate";
    p = std::move(c);
  } else {
    return Usage(kHttpUsage);
  }
  ByteArray in = ReadAllStdin();
  // The processors count positions in 32-bit integers, so larger input is refused rather than cut
  // by the casts below.
  if (in.size() > size_t(INT32_MAX)) throw EElHTTPSError(0, "Input too large");
  int32_t pos = 0;
  bool end = false;
  // Each call decodes from pos and reports how much input it used. A call may give output without
  // using input, or use input without giving output; only when it does neither, with the end not
  // reached, can no further progress be made.
  while (!end) {
    int32_t processed = 0;
    ByteArray out = p->DecodeData(in, pos, int32_t(in.size()) - pos, processed, end);
    WriteStdout(out);
    pos += processed;
    if (processed == 0 && out.empty() && !end) break;
  }
  // Input that stops before the coding's own end mark is an error, though what was decoded up to
  // there has already been written. Bytes after the end mark are ignored.
  if (!end) {
    std::fprintf(stderr, "incomplete body\n");
    return 1;
  }
  return 0;
}

void ListParts(const TElHTTPMultipartReaderList& list, const std::string& indent) {
  for (int32_t i = 0; i < list.Count(); ++i) {
    const auto* part = list.GetPart(i);
    // A part that is itself multipart is a reader list as well, which the cast detects. Its parts
    // are then listed by recursion, two spaces further in.
    auto* nested = dynamic_cast<const TElHTTPMultipartReaderList*>(part);
    PrintLine(indent + "part " + std::to_string(i) + ": " + std::to_string(part->DataLength) + " bytes" +
              (nested ? ", " + std::to_string(nested->Count()) + " parts" : ""));
    for (int32_t h = 0; h < part->GetHeaders().GetCount(); ++h) PrintLine(indent + "  " + part->GetHeaders()[h]);
    if (nested) ListParts(*nested, indent + "  ");
  }
}

int Http(const Args& a) {
  // Request verbs come first because they take a varying number of arguments; the remaining forms
  // take exactly two.
  if (!a.empty() && IsHttpRequestVerb(a[0])) return RunHttpRequest(a);
  if (a.size() != 2) return Usage(kHttpUsage);
  if (a[0] == "decode") return Decode(a[1]);
  if (a[0] == "multipart") {
    ByteArray in = ReadAllStdin();
    if (in.size() > size_t(INT32_MAX)) throw EElHTTPSError(0, "Input too large");
    TElHTTPMultipartReaderList list;
    // The parser expects a Content-Type value, so the bare boundary from the command line is
    // placed into one.
    list.ParseBuffer("multipart/form-data; boundary=" + a[1], in, 0, int32_t(in.size()));
    ListParts(list, "");
    return 0;
  }
  if (a[0] == "date") {
    // The date is parsed and formatted again, so the output shows how it was understood, in the
    // standard HTTP form.
    PrintLine(TElHTTPUtils::DateTimeToHTTPTime(TElHTTPUtils::HTTPTimeToDateTime(a[1])));
    return 0;
  }
  return Usage(kHttpUsage);
}

ProbeCommand punyCmd("punycode", kPunyUsage, Punycode);
ProbeCommand resolveCmd("resolve", kResolveUsage, Resolve);
ProbeCommand echoCmd("echo-server", kEchoUsage, Echo);
ProbeCommand connectCmd("connect", kConnectUsage, Connect);
ProbeCommand httpCmd("http", kHttpUsage, Http);

}  // namespace
}  // namespace ovik::probe
