#include "rtl/url.h"

#include <gtest/gtest.h>

#include "rtl/exceptions.h"

namespace ovik {
namespace {

TEST(URL, SplitsAbsoluteAndRelativeForms) {
  struct Case {
    const char* url;
    bool relative;
    const char *protocol, *user, *password, *host;
    int32_t port;
    const char *path, *anchor, *params;
  } cases[] = {
      {"https://u%40x:p%3A@h.example:8443/a/b?q=1#frag", false, "https", "u%40x", "p%3A", "h.example", 8443, "/a/b", "frag", "?q=1"},
      {"h/doc", false, "http", "", "", "h", 0, "/doc", "", ""},
      {"http://[::1]:81", false, "http", "", "", "::1", 81, "/", "", ""},
      {"http://[fe80::1]/x", false, "http", "", "", "fe80::1", 0, "/x", "", ""},
      {"http://h?x=/y", false, "http", "", "", "h", 0, "/", "", "?x=/y"},
      {"/new?a", true, "http", "", "", "", 0, "/new", "", "?a"},
      {"page.html", true, "http", "", "", "", 0, "page.html", "", ""},
      {"./page.html#top", true, "http", "", "", "", 0, "page.html", "top", ""},
      {"", true, "http", "", "", "", 0, "/", "", ""},
      {"other:8080/p", true, "http", "", "", "other", 8080, "/p", "", ""},
  };
  for (const auto& c : cases) {
    TElURLParts u = ParseURL(c.url, "http", c.relative);
    EXPECT_EQ(u.Protocol, c.protocol) << c.url;
    EXPECT_EQ(u.Username, c.user) << c.url;
    EXPECT_EQ(u.Password, c.password) << c.url;
    EXPECT_EQ(u.Host, c.host) << c.url;
    EXPECT_EQ(u.Port, c.port) << c.url;
    EXPECT_EQ(u.Path, c.path) << c.url;
    EXPECT_EQ(u.Anchor, c.anchor) << c.url;
    EXPECT_EQ(u.Params, c.params) << c.url;
  }
}

TEST(URL, BadPortsAndBracketsRaise) {
  for (const char* url : {"http://h:99999/", "http://h:8x/", "http://[::1/", "http://h:-1/", "http://[::1]x/"})
    EXPECT_THROW(ParseURL(url), EConvertError) << url;
}

TEST(URL, PercentDecodingReadsUTF8) {
  EXPECT_EQ(URLDecode("%C5%A0imon"), "\xC5\xA0imon");
  EXPECT_EQ(URLDecode("a%20b%zz%4"), "a b%zz%4");
  EXPECT_EQ(URLDecode("%E9t%E9"), "\xC3\xA9t\xC3\xA9");  // not UTF-8: Latin-1
}

}  // namespace
}  // namespace ovik
