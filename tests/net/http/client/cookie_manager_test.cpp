/*
 * Checks which cookies a TElCookieManager keeps, what it sends to a given URL, and how it is saved
 * and loaded. StoreCookie files a Set-Cookie value under the URL it came from; GetCookies returns
 * the matching text and reports a format number beside it. The jars tested directly run on a fixed
 * clock, so expiry does not depend on the day of the run. The last test puts a jar behind the HTTP
 * client and reads the Cookie lines off the wire.
 */
#include "net/http/client/cookie_manager.h"

#include <gtest/gtest.h>

#include "../../socket/loopback_peers.h"
#include "net/http/client/https_client.h"

namespace ovik {
namespace cookie_manager_test {
namespace {

constexpr int64_t kNow = 1700000000;  // 2023-11-14 22:13:20 UTC
// Handed to SetClock as a plain function; a Max-Age of 100 therefore always ends at 1700000100.
int64_t FixedClock() { return kNow; }

struct Case {
  const char* from;       // URL the Set-Cookie came from
  const char* setCookie;
  const char* to;         // URL of the next request
  const char* expected;   // Cookie text sent there
};

// Each row stores one cookie and asks once. An empty expected text means that the cookie was
// refused, has expired or does not match the second URL.
TEST(CookieManager, StorageAndMatchingRules) {
  // Some rows hide a finer point. "ample.com" is a textual suffix of "example.com" but does not
  // begin at a dot, so it is refused. An unreadable Expires is ignored and the cookie stays. The
  // last row shows that the port plays no part in matching.
  const Case cases[] = {
      {"http://a.example.com/x/y", "s=1", "http://a.example.com/x/z", "s=1"},
      // Default path is the directory of the request path.
      {"http://a.example.com/x/y", "s=1", "http://a.example.com/", ""},
      {"http://a.example.com/x/y", "s=1; Path=/", "http://a.example.com/", "s=1"},
      // Path /x matches /x and /x/..., never /xy.
      {"http://a.example.com/", "s=1; Path=/x", "http://a.example.com/xy", ""},
      {"http://a.example.com/", "s=1; Path=/x", "http://a.example.com/x", "s=1"},
      // Host-only cookies stay with their host; Domain widens to subdomains.
      {"http://a.example.com/", "s=1", "http://b.a.example.com/", ""},
      {"http://a.example.com/", "s=1; Domain=.example.com", "http://b.example.com/", "s=1"},
      {"http://a.example.com/", "s=1; Domain=other.com", "http://other.com/", ""},
      {"http://a.example.com/", "s=1; Domain=com", "http://b.com/", ""},
      {"http://example.com/", "s=1; Domain=ample.com", "http://ample.com/", ""},
      // Secure: only over TLS, and never set from a cleartext page.
      {"https://a.example.com/", "s=1; Secure", "http://a.example.com/", ""},
      {"https://a.example.com/", "s=1; Secure", "https://a.example.com/", "s=1"},
      {"http://a.example.com/", "s=1; Secure", "https://a.example.com/", ""},
      // Expiry from Max-Age (wins over Expires) and from Expires in both forms.
      {"http://a.example.com/", "s=1; Max-Age=0", "http://a.example.com/", ""},
      {"http://a.example.com/", "s=1; Expires=Thu, 01 Jan 2099 00:00:00 GMT; Max-Age=-5", "http://a.example.com/", ""},
      {"http://a.example.com/", "s=1; Expires=Wed, 01-Jan-2020 00:00:00 GMT", "http://a.example.com/", ""},
      {"http://a.example.com/", "s=1; Expires=Fri, 01-Jan-2099 00:00:00 GMT", "http://a.example.com/", "s=1"},
      {"http://a.example.com/", "s=1; Expires=garbage", "http://a.example.com/", "s=1"},
      // Malformed values are dropped whole.
      {"http://a.example.com/", "novalue", "http://a.example.com/", ""},
      {"http://a.example.com/", "=v", "http://a.example.com/", ""},
      {"http://a.example.com/", "s=1\r\nX: y", "http://a.example.com/", ""},
      // An IP host takes no Domain other than itself.
      {"http://127.0.0.1/", "s=1; Domain=0.0.1", "http://127.0.0.1/", ""},
      {"http://127.0.0.1/", "s=1", "http://127.0.0.1:8080/", "s=1"},
  };
  for (const Case& c : cases) {
    // A new jar for each row keeps earlier cookies out of the result.
    TElCookieManager jar;
    jar.SetClock(FixedClock);
    jar.StoreCookie(c.from, c.setCookie);
    // Starts at 0 so that the check for 4 proves the call sets it, even when no cookie matches.
    int32_t format = 0;
    EXPECT_EQ(jar.GetCookies(c.to, false, format), c.expected) << c.from << " | " << c.setCookie << " | " << c.to;
    EXPECT_EQ(format, 4);
  }
}

TEST(CookieManager, ReplacementDeletionOrderAndBounds) {
  TElCookieManager jar;
  jar.SetClock(FixedClock);
  jar.StoreCookie("http://h.test/a/b/c", "short=1; Path=/");
  jar.StoreCookie("http://h.test/a/b/c", "long=2; Path=/a/b");
  jar.StoreCookie("http://h.test/a/b/c", "short=3; Path=/");  // replaces, keeps its place
  int32_t format = 0;
  // The cookie with the longer path comes first although it was stored second.
  EXPECT_EQ(jar.GetCookies("http://h.test/a/b/c", false, format), "long=2; short=3");
  // Name, domain and path identify the cookie to delete. The explicit Path matters, since the
  // default path of this URL would be / and would miss it.
  jar.StoreCookie("http://h.test/", "long=x; Path=/a/b; Max-Age=0");
  EXPECT_EQ(jar.GetCookies("http://h.test/a/b/c", false, format), "short=3");
  // Set-Cookie2 values ask for the versioned Cookie line.
  jar.StoreCookie("http://h.test/", "v2=1", 3);
  // Both paths are /, so the order of storing decides.
  EXPECT_EQ(jar.GetCookies("http://h.test/", false, format), "short=3; v2=1");
  // One versioned cookie in the result is enough to change the format, although "short" was stored
  // in the ordinary way.
  EXPECT_EQ(format, 3);

  // A flood from one site keeps the newest 50; an oversized cookie is dropped.
  TElCookieManager flood;
  flood.SetClock(FixedClock);
  for (int i = 0; i < 80; ++i) flood.StoreCookie("http://f.test/", "c" + std::to_string(i) + "=v");
  // Of c0 to c79 the last fifty stay, c30 to c79; c29 is thus the newest one dropped.
  EXPECT_EQ(flood.GetCount(), 50);
  EXPECT_EQ(flood.GetCookies("http://f.test/", false, format).find("c29="), std::string::npos);
  EXPECT_NE(flood.GetCookies("http://f.test/", false, format).find("c79=v"), std::string::npos);
  flood.StoreCookie("http://g.test/", "big=" + std::string(5000, 'x'));
  EXPECT_EQ(flood.GetCookies("http://g.test/", false, format), "");
}

TEST(CookieManager, SaveLoadRoundTripAndStrictLoading) {
  TElCookieManager jar;
  jar.SetClock(FixedClock);
  // Has no Path, so it gets /p from the request path /p/q.
  jar.StoreCookie("https://a.example.com/p/q", "s=1; Secure; HttpOnly; Max-Age=100");
  // Only the first equals sign separates name from value; the value is "a=b".
  jar.StoreCookie("http://a.example.com/", "t=a=b; Domain=example.com; Path=/");
  // Already expired when stored, so it must show up neither in the saved bytes nor in a request.
  jar.StoreCookie("http://a.example.com/", "gone=1; Max-Age=0");
  ByteArray saved = jar.SaveToBytes();

  TElCookieManager copy;
  copy.SetClock(FixedClock);
  copy.LoadFromBytes(saved);
  // Equal bytes after a round trip show that no field is lost and that the order holds.
  EXPECT_EQ(copy.SaveToBytes(), saved);
  int32_t format = 0;
  EXPECT_EQ(copy.GetCookies("https://a.example.com/p/r", false, format), "s=1; t=a=b");
  // Another host and no TLS: the host-only Secure cookie stays back and the Domain cookie is sent.
  EXPECT_EQ(copy.GetCookies("http://www.example.com/", false, format), "t=a=b");

  std::string good(saved.begin(), saved.end());
  // A record has ten fields separated by tabs. The added lines follow a valid list, so the loader
  // has to notice one bad record after good ones.
  const std::string bad[] = {
      "not a cookie list\n",
      good.substr(0, good.size() - 1),                                    // no final line break
      good + "h.test\t1\t/\t0\t0\t0\t0\t4\tname\n",                        // nine fields
      good + "h.test\t2\t/\t0\t0\t0\t0\t4\tn\tv\n",                        // flag not 0/1
      good + "h.test\t1\tnoslash\t0\t0\t0\t0\t4\tn\tv\n",                  // path
      good + "h.test\t1\t/\t0\t0\t-1\t0\t4\tn\tv\n",                       // expiry
      good + "h.test\t1\t/\t0\t0\t0\t0\t5\tn\tv\n",                        // version
      good + "H.test\t1\t/\t0\t0\t0\t0\t4\tn\tv\n",                        // domain case
      good + "h.test\t1\t/\t0\t0\t0\t0\t4\tn\tv;w\n",                      // separator in value
  };
  for (const std::string& b : bad) {
    EXPECT_THROW(copy.LoadFromBytes(ByteArray(b.begin(), b.end())), EConvertError) << b;
    // Loading is all or nothing: after a refused list the jar still holds what it held before.
    EXPECT_EQ(copy.SaveToBytes(), saved);
  }
  // Empty input is a valid empty list and clears the jar.
  copy.LoadFromBytes(ByteArray());
  EXPECT_EQ(copy.GetCount(), 0);
}

TEST(CookieManager, ClientSendsWhatTheJarHoldsAndFilesResponses) {
  using net_test::B;
  // Both answers belong to one connection, which is why both requests are later found in
  // Received()[0].
  net_test::ScriptedPeer peer({{{0, B("HTTP/1.1 200 OK\r\nSet-Cookie: sid=42; Path=/\r\n"
                                      "Set-Cookie: dir=1\r\nContent-Length: 0\r\n\r\n")},
                                {0, B("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"),
                                 true}}});
  auto jar = std::make_shared<TElCookieManager>();
  TElHTTPSClient first;
  first.SetCookieManager(jar);
  std::string base = "http://127.0.0.1:" + std::to_string(peer.Port());
  EXPECT_EQ(first.Get(base + "/app/login"), 200);
  EXPECT_EQ(jar->GetCount(), 2);
  int32_t format = 0;
  // "dir" took the path /app from the request URL and so precedes "sid", whose path is /.
  EXPECT_EQ(jar->GetCookies(base + "/app/next", false, format), "dir=1; sid=42");
  // The caller's own cookie does not replace those of the jar; it is added behind them on the same
  // line.
  first.GetRequestParameters().SetCookie("own=9");
  EXPECT_EQ(first.Get(base + "/app/next"), 200);
  std::string wire(peer.Received()[0].begin(), peer.Received()[0].end());
  size_t second_request = wire.find("GET /app/next");
  ASSERT_NE(second_request, std::string::npos);
  EXPECT_NE(wire.find("\r\nCookie: dir=1; sid=42; own=9\r\n", second_request), std::string::npos) << wire;
  // The jar was empty before the first answer, so the first request has no Cookie line.
  EXPECT_EQ(wire.substr(0, second_request).find("Cookie:"), std::string::npos);
}

}  // namespace
}  // namespace cookie_manager_test
}  // namespace ovik
