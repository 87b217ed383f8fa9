/*
 * Runs the HTTP client over real loopback connections and checks both the bytes it sends and the
 * results it reports. A ScriptedPeer is given one list of steps per connection, answers with set
 * bytes and keeps what it read per connection for comparison. Where a script leaves the connection
 * open, the tests close the client before reading Received. The HTTPSClientOutside tests use
 * Python servers, nginx, openssl, squid and lighttpd instead, and skip when these are not
 * installed. Failures are compared by the error code that CodeOf takes from the exception.
 */
#include "net/http/client/https_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <fstream>
#include <regex>

#include "../../socket/loopback_peers.h"
#include "rtl/text.h"
#include "support/run_tool.h"
#include "support/tls_peers.h"

namespace ovik {
namespace {

using net_test::B;
using net_test::ScriptedPeer;
using Step = ScriptedPeer::Step;

std::string Text(const net_test::Bytes& b) { return std::string(b.begin(), b.end()); }
std::string Local(int port, const std::string& path = "/") { return "http://127.0.0.1:" + std::to_string(port) + path; }

// Compresses in one call. Window bits of 31 mean the largest window (15) plus 16, which selects
// the gzip wrapper. The texts used here shrink, so 64 spare bytes leave room enough for Z_FINISH
// to end the stream.
std::string Gzip(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(data.size() + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  // Cuts the buffer to the bytes written; the rest would follow the stream as stray zeros.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Splits data into chunks and adds the closing zero chunk. Chunked("hello", 2) carries "he", "ll"
// and "o". The piece size must be above zero or the loop would not move on.
std::string Chunked(const std::string& data, size_t piece) {
  std::string out;
  for (size_t at = 0; at < data.size(); at += piece) {
    std::string part = data.substr(at, piece);
    // Chunk sizes are hexadecimal: a piece of 100 bytes is announced as 64.
    out += IntToHex(part.size(), 1) + "\r\n" + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// Lines of the request header block at the start of what the peer read.
std::vector<std::string> RequestLines(const std::string& wire) {
  std::vector<std::string> lines;
  size_t end = wire.find("\r\n\r\n");
  // Without a blank line end is npos and the whole text counts as the header.
  std::string block = wire.substr(0, end);
  for (size_t at = 0;;) {
    size_t next = block.find("\r\n", at);
    // The block was cut before its final line break, so the last line has none and is taken up to
    // the end.
    lines.push_back(block.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    at = next + 2;
  }
  return lines;
}

// Sends the client through a proxy on loopback with credentials unlike those used for origins, so
// the two cannot be confused in the wire text.
void UseBasicProxy(TElHTTPSClient& c, int port) {
  c.UseHTTPProxy = true;
  c.HTTPProxyHost = "127.0.0.1";
  c.SetHTTPProxyPort(port);
  c.HTTPProxyAuthentication = wtaBasic;
  c.HTTPProxyUsername = "pu";
  c.HTTPProxyPassword = "pp";
}

// Returns 0 when nothing was thrown. An exception of another type is not caught here and fails the
// test.
int32_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ERozozuRazivuzeError& e) {
    return e.ErrorCode();
  }
  return 0;
}

TEST(HTTPSClient, GetWritesRequestLineHeaderOrderAndReadsBody) {
  ScriptedPeer peer({{{0, B("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"), true}}});
  TElHTTPSClient c;
  c.GetRequestParameters().Accept = "*/*";
  c.GetRequestParameters().GetCustomHeaders().Add("X-One: 1");
  TElMemoryStream out;
  c.SetOutputStream(&out);
  // The target shows both rewrites: the space is sent as %20 and the fragment is not sent at all.
  EXPECT_EQ(c.Get(Local(peer.Port(), "/a b?x=1#frag")), 200);
  // Writing leaves the position at the end, so the stream is rewound before it is read.
  out.SetPosition(0);
  EXPECT_EQ(StringOf(out.ReadBytes()), "hello");
  c.Close(true);
  auto lines = RequestLines(Text(peer.Received()[0]));
  // The whole list is compared, which pins the order of the lines as well: the client's own first,
  // custom headers last.
  std::vector<std::string> expected = {"GET /a%20b?x=1 HTTP/1.1",
                                       "Accept: */*",
                                       "Host: 127.0.0.1:" + std::to_string(peer.Port()),
                                       "User-Agent: RozozuRazivuze",
                                       "Accept-Encoding: gzip, deflate",
                                       "Connection: keep-alive",
                                       "X-One: 1"};
  EXPECT_EQ(lines, expected);
}

TEST(HTTPSClient, LineBreakInHeaderValueOrTargetIsRefusedBeforeSending) {
  int port = 0;
  const int listener = net_test::ListenLoopback(port);
  ASSERT_GE(listener, 0);
  for (int variant = 0; variant < 3; ++variant) {
    TElHTTPSClient c;
    c.SetSocketTimeout(1000);  // a request that did go out meets no answer
    // The three variants try a line break in a custom header, a zero byte in the user agent and a
    // line break in the URL. Let through, the first and last would add a header line of their own.
    if (variant == 0) c.GetRequestParameters().GetCustomHeaders().Add(std::string("X-A: a\r\nX-Evil: 1"));
    // The length 4 keeps the zero byte and the "x" behind it.
    if (variant == 1) c.GetRequestParameters().UserAgent = std::string("ua\0x", 4);
    std::string url = Local(port, variant == 2 ? "/p\r\nX-Evil: 1" : "/");
    EXPECT_EQ(CodeOf([&] { c.Get(url); }), SB_HTTP_ERROR_INVALID_REQUEST) << variant;
  }
  // Refused before any connection was made.
  pollfd p{listener, POLLIN, 0};
  // The kernel would queue a connection even though nothing here accepts it, so no pending event
  // means that no connection was tried.
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  ::close(listener);
}

TEST(HTTPSClient, BasicCredentialsLatin1OrUtf8) {
  // The first name fits Latin-1 and is sent that way, with é as the single byte E9. The second has
  // a letter outside Latin-1, so the whole text goes out as UTF-8.
  struct Case {
    std::string user, token;
  } cases[] = {
      {"Jos\xC3\xA9", "Basic " + Base64Encode(ByteArray{'J', 'o', 's', 0xE9, ':', 'p'})},
      {"\xC5\xA0imon", "Basic " + Base64Encode(BytesOf("\xC5\xA0imon:p"))},
  };
  for (auto& cs : cases) {
    ScriptedPeer peer({{{0, B("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"), true}}});
    TElHTTPSClient c;
    c.GetRequestParameters().Username = cs.user;
    c.GetRequestParameters().Password = "p";
    EXPECT_EQ(c.Get(Local(peer.Port())), 200);
    auto lines = RequestLines(Text(peer.Received()[0]));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Authorization: " + cs.token), lines.end()) << cs.user;
  }
}

TEST(HTTPSClient, CompressedPostListsChunkedLastAndBodyInflates) {
  std::string body(5000, 'x');
  // A pattern of 23 letters, so that bytes lost or moved would change the text, which a run of one
  // letter might hide.
  for (size_t i = 0; i < body.size(); ++i) body[i] = char('a' + i % 23);
  for (bool gzip : {false, true}) {
    ScriptedPeer peer({{{0, {}}, {0, B("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"), true}}});
    TElHTTPSClient c;
    c.RequestCompressionLevel = 6;
    c.RequestCompressionGZip = gzip;
    EXPECT_EQ(c.Post(Local(peer.Port()), BytesOf(body)), 200);
    std::string wire = Text(peer.Received()[0]);
    auto lines = RequestLines(wire);
    // Chunked has to be named last, since it is the coding applied last and undone first.
    EXPECT_NE(std::find(lines.begin(), lines.end(), gzip ? "Transfer-Encoding: gzip, chunked" : "Transfer-Encoding: deflate, chunked"),
              lines.end());
    // Undo chunked, then the compression (zlib or gzip wrapper).
    std::string rest = wire.substr(wire.find("\r\n\r\n") + 4), compressed;
    // Each round takes the hex size line, copies n bytes and skips the line break behind them; a
    // size of zero ends the body.
    for (;;) {
      size_t eol = rest.find("\r\n");
      ASSERT_NE(eol, std::string::npos);
      size_t n = std::stoul(rest.substr(0, eol), nullptr, 16);
      if (n == 0) break;
      compressed += rest.substr(eol + 2, n);
      rest = rest.substr(eol + 2 + n + 2);
    }
    // The spare 16 bytes let a result that is slightly too long show up in the comparison instead
    // of being cut off.
    std::string plain(body.size() + 16, '\0');
    z_stream z{};
    // 31 expects the gzip wrapper and 15 the zlib one; the coding named "deflate" is thus zlib
    // data, not a bare deflate stream.
    inflateInit2(&z, gzip ? 31 : 15);
    z.next_in = reinterpret_cast<Bytef*>(compressed.data());
    z.avail_in = uInt(compressed.size());
    z.next_out = reinterpret_cast<Bytef*>(plain.data());
    z.avail_out = uInt(plain.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << gzip;
    plain.resize(z.total_out);
    inflateEnd(&z);
    EXPECT_EQ(plain, body);
  }
}

// Each reply goes through the same client set-up, so the rows differ only in how the end of the
// body is found and how the body is coded. Chunks of 7 bytes even split the 10-byte gzip header.
TEST(HTTPSClient, ResponseFramingAndCodings) {
  const std::string doc = std::string(3000, 'q') + "end";
  struct Case {
    const char* name;
    std::string reply;
    int32_t status;
    std::string body;
  } cases[] = {
      {"interim 100 then 200 in one read", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok"},
      {"LF-only header", "HTTP/1.0 200 OK\nContent-Length: 2\n\nok", 200, "ok"},
      {"gzip content, chunked", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked(Gzip(doc), 100), 200, doc},
      {"gzip transfer coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" + Chunked(Gzip(doc), 7), 200, doc},
      {"read to close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it", 200, "all of it"},
      {"204 has no body", "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", 204, ""},
      {"302 body suppressed", "HTTP/1.1 302 Found\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc", 302, ""},
  };
  for (auto& cs : cases) {
    ScriptedPeer peer({{{0, B(cs.reply), true}}});
    TElHTTPSClient c;
    // With no redirections allowed, the 302 row comes back as a status for the caller.
    c.SetMaxRedirections(0);
    TElMemoryStream out;
    c.SetOutputStream(&out);
    // Begin and end must come in pairs. A 204 brings neither, while the 302 brings both although
    // its body is kept from the output stream.
    int begins = 0, ends = 0;
    c.OnDocumentBegin = [&](TElHTTPSClient&) { ++begins; };
    c.OnDocumentEnd = [&](TElHTTPSClient&) { ++ends; };
    EXPECT_EQ(c.Get(Local(peer.Port())), cs.status) << cs.name;
    out.SetPosition(0);
    EXPECT_EQ(StringOf(out.ReadBytes()), cs.body) << cs.name;
    EXPECT_EQ(begins, ends) << cs.name;
    EXPECT_EQ(begins, cs.status == 204 ? 0 : 1) << cs.name;
  }
}

// The opening bytes "5\r\nhe" are five raw bytes. A client that trusted the length 3 would stop
// inside them and never deliver "hello".
TEST(HTTPSClient, ChunkedFramingWinsOverContentLength) {
  // The first piece alone already holds more than the stated length.
  ScriptedPeer peer({{{0, B("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhe")},
                      {0, B("llo\r\n0\r\n\r\n"), true, true}}});
  TElHTTPSClient c;
  TElMemoryStream out;
  c.SetOutputStream(&out);
  EXPECT_EQ(c.Get(Local(peer.Port())), 200);
  out.SetPosition(0);
  EXPECT_EQ(StringOf(out.ReadBytes()), "hello");
}

// A body that ends early has to raise an error, whether its end was given by length, by the last
// chunk or by the gzip stream itself.
TEST(HTTPSClient, TruncatedBodiesNeverComplete) {
  struct Case {
    const char* name;
    std::string reply;
  } cases[] = {
      {"short of Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + std::string(500, 'a')},
      {"chunked without last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n5\r\nhello\r\n"},
      {"gzip cut short", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n" + Gzip(std::string(5000, 'z')).substr(0, 20)},
      {"nothing at all", ""},
  };
  for (auto& cs : cases) {
    ScriptedPeer peer({{{0, B(cs.reply), true}}});
    TElHTTPSClient c;
    TElMemoryStream out;
    c.SetOutputStream(&out);
    EXPECT_EQ(CodeOf([&] { c.Get(Local(peer.Port())); }), SB_HTTP_ERROR_CONNECTION_LOST) << cs.name;
    if (cs.reply.size()) {
      // The status line was read before the body broke off, so callers cannot take a status of 200
      // as proof of a complete answer.
      EXPECT_EQ(c.GetServerStatusCode(), 200) << cs.name;
    }
  }
}

TEST(HTTPSClient, HugeResponseHeaderIsRefused) {
  // Grows past 200000 bytes and never has the blank line that ends a header. The expected error is
  // an invalid response, not the lost connection that truncated answers give.
  std::string reply = "HTTP/1.1 200 OK\r\n";
  while (reply.size() < 200000) reply += "X-Filler: " + std::string(100, 'f') + "\r\n";
  ScriptedPeer peer({{{0, B(reply), true}}});
  TElHTTPSClient c;
  EXPECT_EQ(CodeOf([&] { c.Get(Local(peer.Port())); }), SB_HTTP_ERROR_INVALID_RESPONSE);
}

TEST(HTTPSClient, BadStatusLinesAreRefused) {
  // In turn: a version the client does not speak here, a status that is no number, another
  // protocol name, and two lengths that contradict each other.
  for (const char* reply : {"HTTP/2 200 OK\r\n\r\n", "HTTP/1.1 abc\r\n\r\n", "ICY 200 OK\r\n\r\n",
                            "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n"}) {
    ScriptedPeer peer({{{0, B(reply), true}}});
    TElHTTPSClient c;
    EXPECT_EQ(CodeOf([&] { c.Get(Local(peer.Port())); }), SB_HTTP_ERROR_INVALID_RESPONSE) << reply;
  }
}

TEST(HTTPSClient, RedirectLimitAndKeepAliveReuse) {
  const std::string moved = "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n";
  // Eleven equal answers: one for the first request and one for each of ten redirects. The
  // eleventh 302 is over the limit and is returned to the caller.
  std::vector<Step> steps(11, Step{0, B(moved)});
  ScriptedPeer peer({steps});
  TElHTTPSClient c;
  int redirects = 0;
  c.OnRedirection = [&](TElHTTPSClient&, const std::string&, std::string& url, bool&) {
    ++redirects;
    // The handler receives the full URL, although the server sent only "/next".
    EXPECT_EQ(url, Local(peer.Port(), "/next"));
  };
  EXPECT_EQ(c.Get(Local(peer.Port(), "/start")), 302);
  EXPECT_EQ(redirects, 10);
  c.Close(true);
  // All eleven requests went over the one connection.
  std::string wire = Text(peer.Received()[0]);
  size_t n = 0;
  // Stepping on by one after a hit keeps find from returning the same place for ever.
  for (size_t at = 0; (at = wire.find("GET /", at)) != std::string::npos; ++at) ++n;
  EXPECT_EQ(n, 11u);
}

// The adapter sees each request, the body, the redirect (whose target it
// may change before OnRedirection) and the ends, in the client's order.
class TRecordingAdapter : public TElCustomSAMLAdapter {
public:
  std::vector<std::string> Calls;
  std::string Body, NewTarget;
  void BeforeRequest() override { Calls.push_back("before"); }
  // The body may arrive in several calls, so the pieces are joined.
  void Data(ByteSpan b) override { Body.append(b.begin(), b.end()); }
  void Redirect(TElHTTPSClientParams& p) override {
    Calls.push_back("redirect " + std::to_string(p.StatusCode) + " " + p.RedirectURL + " " +
                    (p.RedirectAllowed ? "allowed" : "refused"));
    // The call is recorded with the server's target first; only then is the target replaced, which
    // lets the test tell the two apart.
    p.RedirectURL = NewTarget;
  }
  void DocumentEnd(TElHTTPSClientParams& p) override { Calls.push_back("end " + std::to_string(p.StatusCode)); }
  void AfterExchange(TElHTTPSClientParams& p) override {
    // The next URL is noted only when another request follows, so a final answer reads just "after
    // 200".
    Calls.push_back("after " + std::to_string(p.StatusCode) + (p.RepeatRequest ? " repeat " + p.NextURL : ""));
  }
};

TEST(HTTPSClient, SAMLAdapterHooksRunInOrderAndMayRetargetARedirect) {
  ScriptedPeer peer({{{0, B("HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n")},
                      {0, B("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")}}});
  TRecordingAdapter adapter;
  adapter.NewTarget = Local(peer.Port(), "/chosen");
  TElHTTPSClient c;
  c.SetSAMLAdapter(&adapter);
  std::string seen;
  c.OnRedirection = [&](TElHTTPSClient&, const std::string&, std::string& url, bool&) { seen = url; };
  EXPECT_EQ(c.Get(Local(peer.Port(), "/start")), 200);
  c.Close(true);
  // OnRedirection runs after the adapter and is given the adapter's target, not the one the server
  // sent.
  EXPECT_EQ(seen, adapter.NewTarget);
  // Only the final answer has a body; the redirect contributes nothing.
  EXPECT_EQ(adapter.Body, "hello");
  const std::string next = Local(peer.Port(), "/next");
  // An exchange is closed completely, with "end" and "after", before the next "before".
  const std::vector<std::string> expected = {"before", "redirect 302 " + next + " allowed", "end 302",
                                             "after 302 repeat " + adapter.NewTarget, "before", "end 200", "after 200"};
  EXPECT_EQ(adapter.Calls, expected);
  EXPECT_NE(Text(peer.Received()[0]).find("GET /chosen HTTP/1.1"), std::string::npos);
}

TEST(HTTPSClient, RedirectToAnotherOriginDropsCredentialsAndCookies) {
  for (bool keep : {false, true}) {
    ScriptedPeer other({{{0, B("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"), true}}});
    std::string moved = "HTTP/1.1 302 Found\r\nLocation: " + Local(other.Port(), "/there") +
                        "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ScriptedPeer first({{{0, B(moved), true}}});
    TElHTTPSClient c;
    c.GetRequestParameters().Username = "u";
    c.GetRequestParameters().Password = "p";
    c.GetRequestParameters().SetCookie("sid=1");
    // A header set by hand takes the place of the one that would be made from Username and
    // Password.
    c.GetRequestParameters().GetCustomHeaders().Add("Authorization: Bearer t");
    c.OnRedirection = [&](TElHTTPSClient& s, const std::string&, std::string&, bool&) {
      // Set during the redirect itself, so the client has to look at it after the handler has
      // returned.
      s.RedirectKeepsCredentials = keep;
    };
    EXPECT_EQ(c.Get(Local(first.Port(), "/here")), 200);
    std::string a = Text(first.Received()[0]), b = Text(other.Received()[0]);
    EXPECT_NE(a.find("\r\nAuthorization: Bearer t"), std::string::npos);
    EXPECT_NE(a.find("\r\nCookie: sid=1"), std::string::npos);
    // When credentials are dropped, no Authorization line of any kind may reach the second peer.
    EXPECT_EQ(b.find("Authorization"), keep ? b.find("Authorization: Bearer t") : std::string::npos) << keep;
    EXPECT_EQ(b.find("Cookie") != std::string::npos, keep);
  }
}

TEST(HTTPSClient, ProxyGetsAbsoluteFormAndBasicProxyCredentials) {
  ScriptedPeer proxy({{{0, B("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"), true}}});
  TElHTTPSClient c;
  UseBasicProxy(c, proxy.Port());
  // The host name need not exist, as the client connects to the proxy and passes the name on.
  EXPECT_EQ(c.Get("http://origin.example:8080/doc?q"), 200);
  auto lines = RequestLines(Text(proxy.Received()[0]));
  // A proxy needs the full URL in the request line, while Host still names the origin and its
  // port.
  EXPECT_EQ(lines[0], "GET http://origin.example:8080/doc?q HTTP/1.1");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Host: origin.example:8080"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Proxy-Authorization: Basic " + BasicAuthToken("pu", "pp")),
            lines.end());
}

TEST(HTTPSClient, NTLMHandshakeHoldsBodyUntilTheLastStep) {
  // A type-2 message with no target info.
  ByteArray challenge(48, 0);
  std::memcpy(challenge.data(), "NTLMSSP", 8);
  challenge[8] = 2;
  // The server challenge occupies bytes 24 to 31 and becomes 1 to 8.
  for (int i = 0; i < 8; ++i) challenge[24 + i] = uint8_t(i + 1);
  const std::string ch = Base64Encode(challenge);
  // All the answers belong to one connection, because NTLM authenticates the connection and not
  // the single request. The count 4 in the last step is the length of "body".
  ScriptedPeer peer({{{0, B("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n")},
                      {0, B("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM " + ch + "\r\nContent-Length: 0\r\n\r\n")},
                      {0, {}},
                      {4, B("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")}}});
  TElHTTPSClient c;
  c.UseNTLMAuth = true;
  c.GetRequestParameters().Username = "DOM\\user";
  c.GetRequestParameters().Password = "pw";
  // The caller sees one Post with one result; both 401 answers are handled inside it.
  EXPECT_EQ(c.Post(Local(peer.Port()), BytesOf("body")), 200);
  c.Close(true);
  std::string wire = Text(peer.Received()[0]);
  const size_t second = wire.find("POST", wire.find("POST") + 1);
  ASSERT_NE(second, std::string::npos);
  auto negotiate = RequestLines(wire.substr(second));
  // The negotiate request is certain to be refused, so it announces an empty body rather than
  // sending the data in vain.
  EXPECT_NE(std::find(negotiate.begin(), negotiate.end(), "Content-Length: 0"), negotiate.end());
  EXPECT_NE(std::find(negotiate.begin(), negotiate.end(),
                      "Authorization: NTLM " + Base64Encode(NTLMNegotiateMessage())),
            negotiate.end());
  // Each inner search begins one character past the previous hit, which leads to the third
  // request.
  size_t third = wire.find("POST", wire.find("POST", wire.find("POST") + 1) + 1);
  ASSERT_NE(third, std::string::npos);
  std::string last = wire.substr(third);
  EXPECT_NE(last.find("Authorization: NTLM TlRMTVNTUAADAAAA"), std::string::npos);
  EXPECT_NE(last.find("Content-Length: 4\r\n"), std::string::npos);
  // The wire text ends with the body, so nothing was sent after it.
  EXPECT_EQ(last.substr(last.size() - 4), "body");
}


// Imports the module in a separate interpreter; exit status 0 means that it is installed. The
// shell is not run when the interpreter itself is absent.
bool HavePython(const char* module) {
  return net_test::HaveTool("/usr/bin/python3") &&
         std::system(("/usr/bin/python3 -c 'import " + std::string(module) + "' 2>/dev/null").c_str()) == 0;
}

// A test server script of this folder; it writes its port to a file.
class PythonServer {
 public:
  // Starts the script with the given arguments and the path of a port file as the last one, then
  // waits for the port to appear there. On failure the port stays 0, which is what the tests
  // assert against.
  PythonServer(const std::string& script, std::vector<std::string> args) {
    char dir[] = "/tmp/httpclientXXXXXX";
    if (!::mkdtemp(dir)) return;
    FDir = dir;
    const std::string portFile = FDir + "/port";
    std::vector<std::string> argv = {"/usr/bin/python3", OVIK_SOURCE_DIR "/tests/net/http/client/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(portFile);
    // The object owns the running process, so the server lives as long as this PythonServer.
    FChild = std::make_unique<net_test::ChildProcess>(test::PeerArgv(argv));
    // A guard only: python starts slowly on a loaded machine.
    for (int i = 0; i < 2400 && FPort == 0; ++i) {
      // 2400 rounds of 25 ms make up to 60 seconds; the loop ends as soon as a port is read.
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      if (FILE* f = std::fopen(portFile.c_str(), "r")) {
        char buf[16] = {};
        // A file that exists but is still empty leaves the port at 0 and the waiting goes on.
        if (std::fgets(buf, sizeof buf, f)) FPort = std::atoi(buf);
        std::fclose(f);
      }
    }
  }
  ~PythonServer() {
    // The process goes first and then its files, since rmdir removes only an empty folder.
    FChild.reset();
    if (!FDir.empty()) {
      std::remove((FDir + "/port").c_str());
      ::rmdir(FDir.c_str());
    }
  }
  int Port() const { return FPort; }

 private:
  std::unique_ptr<net_test::ChildProcess> FChild;
  std::string FDir;
  int FPort = 0;
};

// Every request form the client writes, read by an independent parser (h11
// takes no transfer coding but chunked; compressed bodies are checked above).
TEST(HTTPSClientOutside, RequestsParseCleanlyWithH11) {
  if (!HavePython("h11")) GTEST_SKIP() << "python3-h11 not installed";
  PythonServer server("h11_origin.py", {});
  ASSERT_NE(server.Port(), 0);
  const int port = server.Port();
  const std::string portText = std::to_string(port);
  const std::string host = "127.0.0.1:" + portText;
  const ByteArray body = BytesOf(std::string(100000, 'b'));
  struct Case {
    const char* name;
    // Each case captures the port and issues one request on a client made for it.
    std::function<int32_t(TElHTTPSClient&)> run;
    // What the server reports back: the word clean, method, target, body length, Host and one more
    // field. An empty text means that the body is not compared.
    std::string answer;
  } cases[] = {
      {"get", [&](TElHTTPSClient& c) { return c.Get(Local(port, "/a b?q=1")); }, "clean GET /a%20b?q=1 0 " + host + " -"},
      {"head", [&](TElHTTPSClient& c) { return c.Head(Local(port, "/h")); }, ""},
      {"delete", [&](TElHTTPSClient& c) { return c.Delete(Local(port, "/d")); }, "clean DELETE /d 0 " + host + " -"},
      {"options", [&](TElHTTPSClient& c) { return c.Options(Local(port, "/o")); }, ""},
      {"post", [&](TElHTTPSClient& c) { return c.Post(Local(port, "/p"), body); }, "clean POST /p 100000 " + host + " -"},
      {"post empty", [&](TElHTTPSClient& c) { return c.Post(Local(port, "/e"), ByteArray()); }, "clean POST /e 0 " + host + " -"},
      {"put", [&](TElHTTPSClient& c) { return c.Put(Local(port, "/u"), new TElMemoryStream(body), true); },
       "clean PUT /u 100000 " + host + " -"},
      {"post 100-continue",
       [&](TElHTTPSClient& c) {
         c.Use100Continue = true;
         // With 1000 bytes at a time the 100000-byte body leaves in many parts, after the wait for
         // permission to send it.
         c.SetSendBufferSize(1000);
         return c.Post(Local(port, "/c"), body);
       },
       "clean POST /c 100000 " + host + " -"},
  };
  for (auto& cs : cases) {
    TElHTTPSClient c;
    TElMemoryStream out;
    c.SetOutputStream(&out);
    EXPECT_EQ(cs.run(c), 200) << cs.name;
    out.SetPosition(0);
    if (!cs.answer.empty()) {
      EXPECT_EQ(StringOf(out.ReadBytes()), cs.answer) << cs.name;
    }
  }
}

TEST(HTTPSClient, MethodsAndStatusesEndTheDocumentWhereTheyShould) {
  // HEAD with a length ends at the header; DELETE without one too; the
  // same kept connection then serves the next request.
  ScriptedPeer peer({{{0, B("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n")},
                      {0, B("HTTP/1.1 200 OK\r\n\r\n")},
                      {0, B("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie2: b=2\r\nContent-Length: 2\r\n\r\nhi")}}});
  TElHTTPSClient c;
  std::vector<std::string> cookies;
  // Collects what the OnCookie event reports. Only the Set-Cookie2 value arrives here; the plain
  // Set-Cookie is found in GetResponseCookies.
  c.OnCookie = [&](TElHTTPSClient&, const std::string& v) { cookies.push_back(v); };
  EXPECT_EQ(c.Head(Local(peer.Port())), 200);
  // The length from the header is still reported, although a HEAD answer has no body to go with
  // it.
  EXPECT_EQ(c.GetResponseContentLength(), 1000);
  EXPECT_EQ(c.Delete(Local(peer.Port())), 200);
  EXPECT_EQ(c.Get(Local(peer.Port())), 200);
  EXPECT_EQ(cookies, std::vector<std::string>{"b=2"});
  EXPECT_EQ(c.GetResponseCookies().GetCount(), 1);
  c.Close(true);
  // One connection served all three requests, so neither HEAD nor DELETE left the client waiting
  // for a body or the connection unusable.
  EXPECT_EQ(peer.Received().size(), 1u);
}

TEST(HTTPSClient, StaleKeptConnectionIsReplaced) {
  // The server closes a kept connection between two requests.
  ScriptedPeer peer({{{0, B("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na"), true}},
                     {{0, B("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb"), true}}});
  TElHTTPSClient c;
  TElMemoryStream out;
  c.SetOutputStream(&out);
  EXPECT_EQ(c.Get(Local(peer.Port())), 200);
  // Gives the peer's close time to arrive, so that the second request finds a connection that is
  // already dead.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(c.Get(Local(peer.Port())), 200);
  out.SetPosition(0);
  // Both answers went to the same output stream; the "b" can only come from the second connection.
  EXPECT_EQ(StringOf(out.ReadBytes()), "ab");
}

TEST(HTTPSClient, BytesPastTheAnswerEndKeepAlive) {
  // A second answer nobody asked for follows the one-byte body. If the connection were kept, it
  // would be taken as the reply to the next request.
  ScriptedPeer peer({{{0, B("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\naHTTP/1.1 200 OK\r\n\r\n")}},
                     {{0, B("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb"), true}}});
  TElHTTPSClient c;
  TElMemoryStream out;
  c.SetOutputStream(&out);
  EXPECT_EQ(c.Get(Local(peer.Port())), 200);
  EXPECT_EQ(c.Get(Local(peer.Port())), 200);
  out.SetPosition(0);
  EXPECT_EQ(StringOf(out.ReadBytes()), "ab");
}

TEST(HTTPSClient, CancelEndsWithAFailureNotAStatus) {
  ScriptedPeer peer({{{0, B("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'x'))}}});
  TElHTTPSClient c;
  // Cancels as soon as the first body bytes are counted, long before the announced 100000.
  c.OnProgress = [](TElHTTPSClient&, int64_t, int64_t current, bool& cancel) { cancel = current > 0; };
  EXPECT_NE(CodeOf([&] { c.Get(Local(peer.Port())); }), 0);
  // The rest of the body was never read, so the connection cannot serve another request and has to
  // be gone.
  EXPECT_FALSE(c.GetConnected());
}

// A relative Location resolves against the URL that was asked for, by the
// rules of URI references: dot segments, a query alone, a network path.
TEST(HTTPSClient, RelativeLocationsResolveAgainstTheRequest) {
  // The base is /dir/page?x=2. "b/../c" replaces "page" and folds to /dir/c, while "?q=1" keeps
  // the page and replaces only its query. The fragment of "next#part" stays in the URL shown to
  // the handler.
  const struct {
    std::string Location, Path;  // Path: the resolved URL's on the same host and port, or the whole URL
  } cases[] = {
      {"b/../c", "/dir/c"},
      {"?q=1", "/dir/page?q=1"},
      {"../up", "/up"},
      {"./same", "/dir/same"},
      {"/abs/./x/../y", "/abs/y"},
      {"next#part", "/dir/next#part"},
      {"//127.0.0.2:8081/x", "http://127.0.0.2:8081/x"},  // keeps the scheme, names its own host
  };
  for (const auto& c : cases) {
    ScriptedPeer peer({{{0, B("HTTP/1.1 302 Found\r\nLocation: " + c.Location + "\r\nContent-Length: 0\r\n\r\n")}}});
    TElHTTPSClient client;
    std::string seen;
    client.OnRedirection = [&](TElHTTPSClient&, const std::string&, std::string& url, bool& allow) {
      seen = url;
      // Refusing the redirect ends the request with the 302, so the script needs no second answer.
      allow = false;
    };
    EXPECT_EQ(client.Get(Local(peer.Port(), "/dir/page?x=2")), 302);
    client.Close(true);
    // A path is completed with the peer's host and port; the last case is compared as a whole URL.
    EXPECT_EQ(seen, c.Path[0] == '/' ? Local(peer.Port(), c.Path) : c.Path) << c.Location;
  }
}

TEST(HTTPSClient, PostRedirects) {
  // 303 turns the POST into a GET without body; 307 is followed only when
  // the handler allows it, and then with the same method and body.
  for (int variant = 0; variant < 3; ++variant) {
    const std::string status = variant == 0 ? "303 See Other" : "307 Temporary Redirect";
    ScriptedPeer peer({{{0, {}},
                        {4, B("HTTP/1.1 " + status + "\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n")},
                        {0, B("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")}}});
    TElHTTPSClient c;
    // Only variant 2 has a handler that allows the redirect; variant 1 leaves the 307 to the
    // default, which is not to follow it.
    if (variant == 2) c.OnRedirection = [](TElHTTPSClient&, const std::string&, std::string&, bool& a) { a = true; };
    const int32_t got = c.Post(Local(peer.Port(), "/form"), BytesOf("data"));
    c.Close(true);
    std::string wire = Text(peer.Received()[0]);
    if (variant == 1) {
      // The 307 itself comes back as the status, without an exception.
      EXPECT_EQ(got, 307);
      continue;
    }
    EXPECT_EQ(got, 200) << variant;
    // The first "data" is the body of the first request; whatever follows it is the second
    // request.
    std::string second = wire.substr(wire.find("data") + 4);
    EXPECT_EQ(second.rfind(variant == 0 ? "GET /next HTTP/1.1" : "POST /next HTTP/1.1", 0), 0u) << second;
    if (variant == 2) {
      // The body has to be sent again in full, so the client must still have it after the first
      // attempt.
      EXPECT_EQ(second.substr(second.size() - 4), "data");
    }
  }
}


TEST(HTTPSClient, ProxyCredentialsGoToTheProxyNotThroughTheTunnel) {
  // The proxy refuses the tunnel; what matters is what each side was given.
  ScriptedPeer proxy({{{0, B("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"), true}}});
  TElHTTPSClient c;
  UseBasicProxy(c, proxy.Port());
  // Set by the caller for the proxy. It must neither travel inside the tunnel nor displace the
  // configured credentials in the CONNECT request.
  c.GetRequestParameters().GetCustomHeaders().Add("Proxy-Authorization: Basic c2V0Ynk6aGFuZA==");
  std::vector<std::string> inner;
  // Catches the headers meant for the origin. They would be encrypted on the wire, and here the
  // tunnel never opens, so this event is the place to see them.
  c.OnPreparedHeaders = [&](TElHTTPSClient&, TStringList& h) {
    for (int32_t i = 0; i < h.GetCount(); ++i) inner.push_back(h[i]);
  };
  // The proxy's 403 is not the origin's answer and is therefore reported as a failed connection,
  // not as a status.
  EXPECT_EQ(CodeOf([&] { c.Get("https://origin.example/doc"); }), SB_HTTP_ERROR_CONNECTION_FAILED);
  ASSERT_FALSE(inner.empty());
  EXPECT_EQ(inner[0], "GET /doc HTTP/1.1");
  for (auto& line : inner) EXPECT_FALSE(StartsText("Proxy-Authorization", line)) << line;
  auto connect = RequestLines(Text(proxy.Received()[0]));
  // The URL names no port, so CONNECT gets the default 443 for https.
  EXPECT_EQ(connect[0], "CONNECT origin.example:443 HTTP/1.1");
  EXPECT_NE(std::find(connect.begin(), connect.end(), "Proxy-Authorization: Basic " + BasicAuthToken("pu", "pp")),
            connect.end());
}


TEST(HTTPSClientOutside, RedirectsFromTLSKeepCredentialsHomeAndRefuseCleartext) {
  if (!HavePython("ssl")) GTEST_SKIP() << "python3 missing";
  const std::string data = OVIK_TEST_DATA_DIR "/net/http/client/";
  // Two servers with the same certificate on different ports: the second is a different origin
  // although its host name is the same.
  PythonServer a("tls_origin.py", {data + "server.pem", data + "server.key"});
  PythonServer b("tls_origin.py", {data + "server.pem", data + "server.key"});
  ASSERT_NE(a.Port(), 0);
  ASSERT_NE(b.Port(), 0);
  int plainPort = 0;
  // Listens but never accepts; it serves to show whether a cleartext connection was attempted.
  const int plain = net_test::ListenLoopback(plainPort);
  const std::string home = "https://localhost:" + std::to_string(a.Port());
  // Credentials stay with the same origin, are dropped for the other port, and the step down to
  // http is not taken, which leaves the 302 as the result.
  struct Case {
    std::string target;
    int32_t status;
    std::string body;
  } cases[] = {
      {home + "/x", 200, "auth=Basic " + BasicAuthToken("u", "p") + " proxy=-"},
      {"https://localhost:" + std::to_string(b.Port()) + "/x", 200, "auth=- proxy=-"},
      {"http://127.0.0.1:" + std::to_string(plainPort) + "/x", 302, ""},
  };
  for (auto& cs : cases) {
    TElHTTPSClient c;
    c.SetSocketTimeout(60000);  // a guard only
    // Chain validation has tests of its own; these checks are about redirects.
    c.GetClient().SetAutoValidateCertificates(false);
    c.OnCertificateValidate = [](TElSimpleSSLClient&, TElX509Certificate*, TSBCertificateValidity& v,
                                 TSBCertificateValidityReason&) { v = cvOk; };
    c.GetRequestParameters().Username = "u";
    c.GetRequestParameters().Password = "p";
    TElMemoryStream out;
    c.SetOutputStream(&out);
    // The server is told in the query where to redirect to, so one script serves all three cases.
    EXPECT_EQ(c.Get(home + "/redirect?" + cs.target), cs.status) << cs.target;
    out.SetPosition(0);
    EXPECT_EQ(StringOf(out.ReadBytes()), cs.body) << cs.target;
  }
  pollfd p{plain, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);  // nothing went out in the clear
  ::close(plain);
}

// ovik-probe fetches a gzip-compressed, chunked body from nginx-light and a
// body over TLS from openssl s_server -WWW, byte for byte.
TEST(HTTPSClientOutside, ProbeFetchesFromNginxAndOpenSSL) {
  if (!net_test::HaveTool("/usr/sbin/nginx") || !net_test::HaveTool("/usr/bin/openssl"))
    GTEST_SKIP() << "nginx-light or openssl missing";
  char dir[] = "/tmp/httpprobeXXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string d = dir;
  ::chmod(dir, 0755);  // nginx workers read as another user
  {
    // The enclosing block closes the file, so the whole document is on disk before a server reads
    // it.
    std::ofstream f(d + "/doc.txt", std::ios::binary);
    // Changing numbers keep the text from shrinking to almost nothing. The largest product is
    // about 1.58 billion and still fits a 32-bit int.
    for (int i = 0; i < 200000; ++i) f << "line " << i * 7919 % 100003 << " of the document\n";
  }
  // Chosen in advance because the configuration, the command lines and the URLs all need the
  // numbers.
  const int nginxPort = net_test::FreePort(), tlsPort = net_test::FreePort();
  std::ofstream(d + "/nginx.conf")
      << "worker_processes 1; daemon off; error_log " << d << "/error.log; pid " << d << "/nginx.pid;\n"
      << "events { worker_connections 16; }\n"
      << "http { access_log off; client_body_temp_path " << d << "/b; proxy_temp_path " << d << "/p;\n"
      << "fastcgi_temp_path " << d << "/f; uwsgi_temp_path " << d << "/u; scgi_temp_path " << d << "/s;\n"
      << "default_type text/plain; gzip on; gzip_types text/plain;\n"
      << "server { listen 127.0.0.1:" << nginxPort << "; root " << d << "; } }\n";
  // "daemon off" keeps nginx as the direct child, so that ChildProcess holds the right process.
  net_test::ChildProcess nginx({"/usr/sbin/nginx", "-p", d, "-c", d + "/nginx.conf"});
  // s_server -WWW serves files from its working folder.
  char cwd[4096];
  // The working folder belongs to the whole test process. It is changed only while s_server starts
  // and inherits it, then put back for what follows.
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir), 0);
  const std::string data = OVIK_TEST_DATA_DIR "/net/http/client/";
  net_test::ChildProcess tls(test::PeerArgv({"/usr/bin/openssl", "s_server", "-quiet", "-WWW", "-accept",
                                              std::to_string(tlsPort), "-cert", data + "server.pem", "-key",
                                              data + "server.key"}));
  ASSERT_EQ(::chdir(cwd), 0);
  // Starting a process does not mean that it listens yet; without the wait the first fetch could
  // be refused.
  ASSERT_TRUE(net_test::WaitListening(nginxPort));
  ASSERT_TRUE(net_test::WaitListening(tlsPort));
  const std::string probe = OVIK_PROBE_PATH;
  int rc = -1;
  // Because of the && the status is 0 only when both the fetch and the byte comparison succeed.
  const std::string headers = test::RunTool(probe + " http get http://127.0.0.1:" + std::to_string(nginxPort) +
                                                "/doc.txt -o " + d + "/n.out && cmp " + d + "/n.out " + d + "/doc.txt",
                                            &rc);
  EXPECT_EQ(rc, 0) << headers;
  // The text comparison alone would also pass for a plain answer; these lines prove that
  // decompression and chunk decoding really took part.
  EXPECT_NE(headers.find("Content-Encoding: gzip"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Transfer-Encoding: chunked"), std::string::npos) << headers;
  // Here the certificate is checked against the given CA file, unlike in the tests that accept any
  // certificate.
  const std::string tlsOut = test::RunTool(probe + " http get https://localhost:" + std::to_string(tlsPort) +
                                               "/doc.txt --ca " + data + "ca.pem -o " + d + "/t.out && cmp " + d +
                                               "/t.out " + d + "/doc.txt",
                                           &rc);
  EXPECT_EQ(rc, 0) << tlsOut;
  test::RunTool("rm -rf " + d);
}

// squid with each proxy scheme: http goes in the absolute form, https as a
// CONNECT tunnel, both under the user's name in access.log; the origins
// behind it never see Proxy-Authorization; a wrong password fails.
TEST(HTTPSClientOutside, SquidAnswersEveryProxyScheme) {
  const std::string lib = "/usr/lib/squid/";
  if (!net_test::HaveTool("/usr/sbin/squid") || !net_test::HaveTool(lib + "basic_ncsa_auth") ||
      !net_test::HaveTool(lib + "digest_file_auth") || !net_test::HaveTool(lib + "ntlm_fake_auth") ||
      !HavePython("ssl"))
    GTEST_SKIP() << "squid, its helpers or python3 missing";
  char dir[] = "/tmp/httpsquidXXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string d = dir;
  ::chmod(dir, 0777);  // squid drops to its own user
  // The basic helper reads a hashed password, the digest helper the plain pair. Mode 644 lets the
  // helpers read both files under squid's user.
  test::RunTool("echo \"u:$(openssl passwd -1 p)\" > " + d + "/basic; echo u:p > " + d + "/digest; chmod 644 " + d +
                "/basic " + d + "/digest");
  const std::string data = OVIK_TEST_DATA_DIR "/net/http/client/";
  struct Case {
    TElWebTunnelAuthentication auth;
    std::string param;
  } cases[] = {
      {wtaBasic, "basic program " + lib + "basic_ncsa_auth " + d + "/basic"},
      {wtaDigest, "digest program " + lib + "digest_file_auth " + d + "/digest\nauth_param digest realm squid"},
      {wtaNTLM, "ntlm program " + lib + "ntlm_fake_auth"},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.param);
    // A new port per scheme also gives each run its own log name, so the searches below see only
    // the requests of this scheme.
    const int port = net_test::FreePort();
    const std::string log = d + "/access" + std::to_string(port) + ".log";
    // Only authenticated users are let through, so a 200 proves that the proxy accepted the
    // answer. A shutdown lifetime of zero avoids a long wait at the end of each run.
    std::ofstream(d + "/squid.conf") << "http_port 127.0.0.1:" << port << "\npid_filename " << d
                                     << "/squid.pid\ncache_log " << d << "/cache.log\naccess_log stdio:" << log
                                     << "\ncache deny all\ncoredump_dir " << d << "\nauth_param " << cs.param
                                     << "\nacl authed proxy_auth REQUIRED\nhttp_access allow authed\n"
                                     << "http_access deny all\nshutdown_lifetime 0\n";
    // Scripted for a single connection: only the request with the right password should get this
    // far.
    ScriptedPeer plain({{{0, B("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nplain"), true}}});
    PythonServer tls("tls_origin.py", {data + "server.pem", data + "server.key"});
    ASSERT_NE(tls.Port(), 0);
    {
      // Lives only in this block, so squid has stopped before the log is read.
      net_test::ChildProcess squid({"/usr/sbin/squid", "-N", "-f", d + "/squid.conf"});
      ASSERT_TRUE(net_test::WaitListening(port));
      for (const char* password : {"p", "wrong"}) {
        const bool right = std::string(password) == "p";
        for (bool secure : {false, true}) {
          // The fake NTLM helper takes any password.
          if (!right && cs.auth == wtaNTLM) continue;
          TElHTTPSClient c;
          // Only a guard against a hang: squid and its helpers may be slow.
          c.SetSocketTimeout(60000);
          c.GetClient().SetAutoValidateCertificates(false);
          c.OnCertificateValidate = [](TElSimpleSSLClient&, TElX509Certificate*, TSBCertificateValidity& v,
                                       TSBCertificateValidityReason&) { v = cvOk; };
          c.UseHTTPProxy = true;
          c.HTTPProxyHost = "127.0.0.1";
          c.SetHTTPProxyPort(port);
          c.HTTPProxyAuthentication = cs.auth;
          c.HTTPProxyUsername = "u";
          c.HTTPProxyPassword = password;
          TElMemoryStream out;
          c.SetOutputStream(&out);
          const std::string url = secure ? "https://localhost:" + std::to_string(tls.Port()) + "/doc"
                                         : Local(plain.Port(), "/doc");
          int32_t status = 0;
          // When Get throws, status keeps its 0. For a wrong password both an error and a refusing
          // status will do, as long as it is not 200.
          const int32_t code = CodeOf([&] { status = c.Get(url); });
          out.SetPosition(0);
          if (right) {
            EXPECT_EQ(status, 200) << url << " " << code;
            // The TLS origin reports the credentials it received; the two dashes show that neither
            // kind came through the tunnel.
            EXPECT_EQ(StringOf(out.ReadBytes()), secure ? "auth=- proxy=-" : "plain") << url;
          } else {
            EXPECT_NE(status, 200) << url;
          }
        }
      }
    }
    // NTLM users are logged with the domain the helper gives them.
    const std::string access = test::RunTool("cat " + log), user = " (\\S*\\\\)?u HIER_DIRECT";
    EXPECT_TRUE(std::regex_search(
        access, std::regex("TCP_MISS/200 .* GET http://127.0.0.1:" + std::to_string(plain.Port()) + "/doc" + user)))
        << access;
    // For a tunnel squid sees only host and port, so the expected log line has no path.
    EXPECT_TRUE(std::regex_search(
        access, std::regex("TCP_TUNNEL/200 .* CONNECT localhost:" + std::to_string(tls.Port()) + user)))
        << access;
    // Requests with the wrong password must have been stopped at the proxy.
    ASSERT_EQ(plain.Received().size(), 1u);
    EXPECT_EQ(Text(plain.Received()[0]).find("Proxy-Authorization"), std::string::npos);
  }
  test::RunTool("rm -rf " + d);
}

// Digest answers that lighttpd's mod_auth accepts, for MD5 and SHA-256.
TEST(HTTPSClientOutside, DigestAnswersSatisfyLighttpd) {
  if (!net_test::HaveTool("/usr/sbin/lighttpd")) GTEST_SKIP() << "lighttpd missing";
  char dir[] = "/tmp/httpdigestXXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string d = dir;
  ::chmod(dir, 0755);
  ASSERT_EQ(::mkdir((d + "/www").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((d + "/www/secret").c_str(), 0755), 0);
  // Lies below /secret/, the path that the configuration protects.
  std::ofstream(d + "/www/secret/doc.txt") << "behind digest";
  // The plain backend stores the password as clear text, which lets the server work out the digest
  // for either algorithm.
  std::ofstream(d + "/users") << "Mufasa:Circle of Life\n";
  for (const char* algorithm : {"MD5", "SHA-256"}) {
    const int port = net_test::FreePort();
    std::ofstream(d + "/lighttpd.conf")
        << "server.document-root = \"" << d << "/www\"\nserver.port = " << port
        << "\nserver.bind = \"127.0.0.1\"\nserver.errorlog = \"" << d << "/error.log\"\n"
        << "server.modules = (\"mod_auth\", \"mod_authn_file\")\nauth.backend = \"plain\"\n"
        << "auth.backend.plain.userfile = \"" << d << "/users\"\n"
        << "auth.require = (\"/secret/\" => (\"method\" => \"digest\", \"realm\" => \"r\", "
        << "\"require\" => \"valid-user\", \"algorithm\" => \"" << algorithm << "\"))\n";
    // -D keeps the server in the foreground as the direct child.
    net_test::ChildProcess server({"/usr/sbin/lighttpd", "-D", "-f", d + "/lighttpd.conf"});
    ASSERT_TRUE(net_test::WaitListening(port));
    for (const char* password : {"Circle of Life", "wrong"}) {
      TElHTTPSClient c;
      c.UseDigestAuth = true;
      c.GetRequestParameters().Username = "Mufasa";
      c.GetRequestParameters().Password = password;
      TElMemoryStream out;
      c.SetOutputStream(&out);
      const bool right = std::string(password) != "wrong";
      int32_t status = 0;
      // The right password leads to a status, the wrong one to an exception, so both outcomes are
      // captured and one of them is checked.
      const int32_t code = CodeOf([&] { status = c.Get(Local(port, "/secret/doc.txt")); });
      if (right) {
        EXPECT_EQ(status, 200) << algorithm;
        out.SetPosition(0);
        EXPECT_EQ(StringOf(out.ReadBytes()), "behind digest") << algorithm;
      } else {
        // After its answer is refused the client has to stop with an error instead of answering
        // each new challenge again.
        EXPECT_EQ(code, SB_HTTP_ERROR_AUTH_FAILED) << algorithm;
      }
    }
  }
  test::RunTool("rm -rf " + d);
}

}  // namespace
}  // namespace ovik
