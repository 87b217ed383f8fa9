#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "net/socket/dns_settings.h"
#include "net/socket/proxy_header.h"
#include "net/socket/socket_errors.h"

namespace ovik {
namespace {

TEST(ProxyHeader, VersionOne) {
  std::string h = "PROXY TCP4 192.0.2.1 192.0.2.2 56324 443\r\nGET /";
  TElHAPROXYHeaderInfo info;
  EXPECT_EQ(info.Parse(BytesOf(h)), 42);
  EXPECT_EQ(info.GetVersion(), 1);
  EXPECT_EQ(info.GetFamily(), 1);
  EXPECT_EQ(info.GetSourcePort(), 56324);
  EXPECT_EQ(info.GetDestPort(), 443);
  EXPECT_EQ(StringOf(info.GetSourceAddress()), "192.0.2.1");
  struct Case { const char* text; int32_t result; };
  const Case cases[] = {
      {"PROXY TCP4 1.2.3.4 5.6.7.8 1 70000\r\n", -1},
      {"PROXY TCP4 1.2.3.4 5.6.7.8 1x 2\r\n", -1},
      {"PROXY TCP4 1.2.3.4 5.6.7.8 1\r\n", -1},
      {"PROXY TCP4 1.2.3.4 5.6.7.8 1 2", 0},
      {"PROXY UNKNOWN whatever\r\n", 24},
      {"PROXY UDP4 1.2.3.4 5.6.7.8 1 2\r\n", -1},
      {"GET / HTTP/1.1\r\n\r\n", -1},
      {"PROXY TCP4 1.2", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(info.Parse(BytesOf(c.text)), c.result) << c.text;
}

TEST(ProxyHeader, VersionTwo) {
  ByteArray h = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A, 0x21, 0x11, 0x00, 0x0C,
                 127, 0, 0, 1, 10, 0, 0, 2, 0x30, 0x39, 0x01, 0xBB};
  TElHAPROXYHeaderInfo info;
  EXPECT_EQ(info.Parse(h), 28);
  EXPECT_EQ(info.GetFamily(), 1);
  EXPECT_EQ(info.GetSourcePort(), 12345);
  EXPECT_EQ(info.GetDestPort(), 443);
  EXPECT_TRUE(info.GetTLVData().empty());
  // Length field beyond what arrived: more data needed, never a read past the end.
  ByteArray longer = h;
  longer[15] = 0xFF;
  EXPECT_EQ(info.Parse(longer), 0);
  ByteArray badVersion = h;
  badVersion[12] = 0x31;
  EXPECT_EQ(info.Parse(badVersion), -1);
  EXPECT_EQ(info.Parse(ByteArray(h.begin(), h.begin() + 14)), 0);
}

TEST(StaticDNS, RulesAndJson) {
  TElStaticDNSManager m;
  m.AddRule("svc", "10.0.0.5|::5");
  EXPECT_EQ(m.GetRule("SVC"), "10.0.0.5|::5");
  EXPECT_EQ(m.GetIPv6("SVC"), "::5");
  m.AddRule("other", "::7|10.0.0.7");
  EXPECT_EQ(m.GetRule("other"), "10.0.0.7|::7");
  try {
    m.AddRule("x", "10.0.0.5|10.0.0.6");
    FAIL();
  } catch (const EElSocketError& e) {
    EXPECT_EQ(e.GetCode(), 96260);
    EXPECT_STREQ(e.what(), "Invalid IP address: 10.0.0.6");
  }
  TElStaticDNSManager copy;
  copy.ImportRules(m.ExportRules());
  EXPECT_EQ(copy.GetRule("svc"), "10.0.0.5|::5");
  EXPECT_EQ(copy.GetCount(), 2);
  for (const char* bad : {"{\"domain\":\"a\"}", "[", "[{\"domain\":\"a\",\"ipv4\":\"1.2.3.4\"}] x", ""}) {
    try {
      copy.ImportRules(bad);
      FAIL() << bad;
    } catch (const EElSocketError& e) {
      EXPECT_EQ(e.GetCode(), 96275);
    }
  }
}

TEST(DNSSettings, ResolutionOrder) {
  std::string path = testing::TempDir() + "/ovik_hosts";
  std::ofstream(path) << "# comment\n10.1.2.3 alpha beta\n::9 six\n";
  TElDNSHostsFileManager hosts(path);
  TElStaticDNSManager rules(true);
  rules.AddRule("svc", "10.0.0.5|::5");
  TElDNSSettings dns;
  dns.SetHostsFileManager(&hosts);
  dns.SetStaticDNSManager(&rules);
  dns.GetServers().Add("127.0.0.1");
  dns.SetPort(1);  // nothing answers there; the fallback must not be needed
  dns.SetQueryTimeout(200);
  dns.SetTotalTimeout(200);
  TSockAddr a;
  std::string t;
  ASSERT_TRUE(dns.ResolveHostName("localhost", false, a));
  AddressToString(a, t);
  EXPECT_EQ(t, "127.0.0.1");
  ASSERT_TRUE(dns.ResolveHostName("beta", false, a));
  AddressToString(a, t);
  EXPECT_EQ(t, "10.1.2.3");
  ASSERT_TRUE(dns.ResolveHostName("svc", true, a));
  AddressToString(a, t);
  EXPECT_EQ(t, "::5");
  EXPECT_FALSE(dns.ResolveHostName("::1", false, a));
  TStringList l;
  hosts.Lookup("alp", &l);
  EXPECT_EQ(l.GetCount(), 0);
}

}  // namespace
}  // namespace ovik
