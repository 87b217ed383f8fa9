/*
 * Checks the TLS, socket and proxy settings objects alone, then what CTLSUtils and CHTTPUtils do
 * when they put them onto TElSSLClient and TElHTTPSClient, reading the result back from the
 * client. Bad values are masked, refused or replaced by a default, depending on the setting.
 * Several tests apply settings repeatedly to one client, so that leftovers of an earlier call
 * would show; their steps depend on order, and moving one changes what the later expectations
 * mean.
 */
#include "components/product/net_settings.h"

#include <gtest/gtest.h>

#include "components/product/net_apply.h"
#include "net/http/client/https_client.h"
#include "net/socket/dns_settings.h"
#include "net/tls/tls_constants.h"
#include "net/tls/tls_extension_cert.h"
#include "net/tls/tls_extension_hello.h"
#include "net/tls/tls_extension_legacy.h"
#include "net/tls/tls_extension_tls13.h"

namespace ovik {
namespace net_settings_test {
namespace {

// Folds the outcome into one string, "code:message" for a CoreException and empty when nothing is
// thrown, so one comparison covers both. Exceptions of other types pass through and fail the test.
template <class F>
std::string Failure(F&& f) {
  try {
    f();
  } catch (const CoreException& e) {
    return std::to_string(e.GetCode()) + ":" + e.what();
  }
  return "";
}

TEST(NetSettings, TLSDefaultsSettersAndPreSharedKey) {
  CTLSSettings t;
  EXPECT_EQ(t.GetVersions(), 16);
  EXPECT_EQ(t.GetSSLOptions(), 16);
  EXPECT_EQ(t.GetBaseConfiguration(), 0);
  EXPECT_EQ(t.GetRenegotiationAttackPreventionMode(), 2);
  EXPECT_EQ(t.GetTLSMode(), 0);
  EXPECT_TRUE(t.AutoValidateCertificates);
  EXPECT_EQ(t.RevocationCheck, 1);
  EXPECT_EQ(t.GetSessionLifetime(), 300);
  t.SetVersions(255);
  // Bits outside the known set are dropped without an error: 255 becomes 63 here, and 0xFFFF
  // becomes 0x7FF below.
  EXPECT_EQ(t.GetVersions(), 63);
  t.SetSSLOptions(0xFFFF);
  EXPECT_EQ(t.GetSSLOptions(), 0x7FF);

  // Mode 4 depends on IsDTLS: it is refused here and accepted once the flag is set, so the flag
  // has to be set before the mode.
  EXPECT_NE(Failure([&] { t.SetTLSMode(4); }), "");
  EXPECT_EQ(Failure([&] { t.SetTLSMode(3); }), "");
  EXPECT_EQ(Failure([&] { t.SetTLSMode(-1); }), "1048580:Unsupported TLS mode (1048580/0x00100004)");
  EXPECT_NE(Failure([&] { t.SetTLSMode(5); }), "");
  t.IsDTLS = true;
  EXPECT_EQ(Failure([&] { t.SetTLSMode(4); }), "");
  EXPECT_TRUE(t.UseTLS());
  EXPECT_EQ(Failure([&] { t.SetSessionLifetime(0); }), "1048580:Invalid value");
  // The refused 0 leaves the earlier lifetime in force.
  EXPECT_EQ(t.GetSessionLifetime(), 300);
  EXPECT_NE(Failure([&] { t.SetBaseConfiguration(4); }), "");
  EXPECT_NE(Failure([&] { t.SetRenegotiationAttackPreventionMode(3); }), "");

  t.SetPreSharedKey("aB0c");
  EXPECT_EQ(t.GetPreSharedKey(), "AB0C");
  // Four hex digits make two bytes, and the text comes back in upper case however it was typed.
  EXPECT_EQ(t.GetPreSharedKeyBytes().size(), 2u);
  // Malformed text is refused and the key stays.
  for (const char* bad : {"ABC", "0G", "zz"}) {
    EXPECT_EQ(Failure([&] { t.SetPreSharedKey(bad); }), "1048580:Invalid value") << bad;
    EXPECT_EQ(t.GetPreSharedKey(), "AB0C");
  }

  // A copy takes every setting, the extension directives included, but keeps
  // its own datagram flag.
  t.Extensions = "+ems";
  t.Ciphersuites = "-all;+x";
  CTLSSettings copy;
  copy.Assign(&t);
  EXPECT_EQ(copy.Extensions, "+ems");
  EXPECT_EQ(copy.Ciphersuites, "-all;+x");
  EXPECT_EQ(copy.GetPreSharedKey(), "AB0C");
  // Mode 4 arrives although the copy's IsDTLS is false, a state in which SetTLSMode would refuse
  // it.
  EXPECT_EQ(copy.GetTLSMode(), 4);
  EXPECT_FALSE(copy.IsDTLS);
  auto clone = t.Clone();
  EXPECT_EQ(static_cast<CTLSSettings*>(clone.get())->Extensions, "+ems");
  CProxySettings other;
  EXPECT_EQ(Failure([&] { copy.Assign(&other); }), "0:Invalid object type");
}

TEST(NetSettings, SocketAndProxyValues) {
  CSocketSettings s;
  EXPECT_EQ(s.Timeout, 60000);
  EXPECT_EQ(s.DNSMode, 0);
  EXPECT_EQ(s.GetDNSLocalStaticRules(), nullptr);
  // Comma and semicolon both separate, blanks are trimmed and empty pieces dropped; writing the
  // list back joins it with ';' alone.
  s.DNSServers = "10.0.0.1, 10.0.0.2;;";
  TStringList servers;
  // The direction is the reverse of what the name suggests: this fills the list from DNSServers,
  // and GetDNSServerList below writes the list into DNSServers.
  s.SetDNSServerList(servers);
  ASSERT_EQ(servers.GetCount(), 2);
  EXPECT_EQ(servers[0], "10.0.0.1");
  EXPECT_EQ(servers[1], "10.0.0.2");
  s.GetDNSServerList(servers);
  EXPECT_EQ(s.DNSServers, "10.0.0.1;10.0.0.2");
  s.SetDNSStaticRules(1);
  TElStaticDNSManager* table = s.GetDNSLocalStaticRules();
  ASSERT_NE(table, nullptr);
  // Setting the same mode again keeps the existing table and with it any rules already added; mode
  // 2 further down drops it, so the pointer should be fetched anew after a change of mode.
  s.SetDNSStaticRules(1);
  EXPECT_EQ(s.GetDNSLocalStaticRules(), table);
  table->AddRule("a.test", "127.0.0.7");
  CSocketSettings copy;
  copy.Assign(&s);
  ASSERT_NE(copy.GetDNSLocalStaticRules(), nullptr);
  EXPECT_EQ(copy.GetDNSLocalStaticRules()->GetIPv4("a.test"), "127.0.0.7");
  s.SetDNSStaticRules(2);
  EXPECT_EQ(s.GetDNSLocalStaticRules(), nullptr);

  CProxySettings p;
  p.SetResponseBody("body");
  // Type 3 only hides the body. The text is kept, and switching to type 2 shows it again.
  p.ProxyType = 3;
  EXPECT_EQ(p.GetResponseBody(), "");
  p.ProxyType = 2;
  EXPECT_EQ(p.GetResponseBody(), "body");
  EXPECT_EQ(Failure([&] { p.SetAuthentication(4); }),
            "1048580:Unsupported authentication type (1048580/0x00100004)");
  TsbxProxySettings facade;
  facade.SetAuthentication(patDigest);
  EXPECT_EQ(facade.Unwrap()->GetAuthentication(), 2);
}

// Lists the enabled suites in ascending index order, whatever their priority.
std::vector<int32_t> EnabledSuites(TElSSLClient& e) {
  std::vector<int32_t> r;
  for (int32_t i = 0; i < SB_SUITE_COUNT; ++i)
    if (e.GetCipherSuiteEnabled(i)) r.push_back(i);
  return r;
}

TEST(NetSettings, SuiteAndCurveLists) {
  TElSSLClient e;
  CTLSSettings t;
  // "-all" first switches every suite off, then a name without a sign enables just as "+" does.
  // Position sets the priority: the first name gets 10000 and the second 9999.
  t.Ciphersuites = "-all;ECDHE_RSA_AES128_GCM_SHA256,+ECDHE_RSA_AES256_GCM_SHA384";
  t.ECCurves = "-all;x25519";
  CTLSUtils::ApplySettings(e, &t);
  int32_t a = CTLSUtils::GetCiphersuiteByName("ecdhe_rsa_aes128_gcm_sha256");
  int32_t b = CTLSUtils::GetCiphersuiteByName("ECDHE_RSA_AES256_GCM_SHA384");
  ASSERT_GT(a, 0);
  // The result is ordered by index, so this comparison also relies on a being lower than b.
  EXPECT_EQ(EnabledSuites(e), (std::vector<int32_t>{a, b}));
  EXPECT_EQ(e.GetCipherSuitePriority(a), 10000);
  EXPECT_EQ(e.GetCipherSuitePriority(b), 9999);
  for (int32_t g = 1; g <= 30; ++g) EXPECT_EQ(e.GetECCurve(g), g == 29) << g;

  // "ALL" is neither the keyword nor a suite name.
  std::vector<int32_t> before = EnabledSuites(e);
  // The named suite is already enabled, so a change in the set could only come from "-ALL" being
  // obeyed.
  CTLSUtils::ApplyCiphersuiteList(e, "-ALL; ECDHE_RSA_AES128_GCM_SHA256");
  EXPECT_EQ(EnabledSuites(e), before);

  EXPECT_EQ(CTLSUtils::GetCiphersuiteByName("nonsense"), 0);
  // 0 is also the answer for an unknown name, so a caller cannot tell the null suite from a
  // misspelling.
  EXPECT_EQ(CTLSUtils::GetCiphersuiteByName("NULL_NULL_NULL"), 0);
  EXPECT_EQ(CTLSUtils::GetCiphersuiteByID(242), "");
  EXPECT_EQ(CTLSUtils::GetCiphersuiteByID(241), "AES128_CCM8_SHA256");
}

TEST(NetSettings, ExtensionDirectives) {
  {
    TElSSLClient e;
    CTLSUtils::ApplyTLSExtensions(e, "+mfl(2048);-certstatus;+appproto(h2:http/1.1);+srvname(a.test),+srvname(A.TEST)");
    auto& x = *e.GetExtensions();
    EXPECT_TRUE(x.GetMaxFragmentLength()->GetEnabled());
    // The length is stored as a zero-based step that doubles from 512: 512 is 0, 1024 is 1 and
    // 2048 is 2.
    EXPECT_EQ(x.GetMaxFragmentLength()->GetFragmentLength(), 2);
    EXPECT_FALSE(x.GetCertificateStatus()->GetEnabled());
    ASSERT_TRUE(x.GetALPN()->GetEnabled());
    ASSERT_EQ(x.GetALPN()->ProtocolNames().size(), 2u);
    EXPECT_EQ(std::string(x.GetALPN()->ProtocolNames()[1].begin(), x.GetALPN()->ProtocolNames()[1].end()), "http/1.1");
    // The two names differ only in case, so the second is not added again.
    ASSERT_EQ(x.GetServerName()->GetCount(), 1);
    EXPECT_EQ(x.GetServerName()->GetServerNames(0)->Name, "a.test");
    // Naming a host clears bit 0x10; "+srvname" without a host, at the end of this block, sets it.
    EXPECT_EQ(e.GetOptions() & 0x10, 0);
    // "*" configures without switching; "-srvname" with no host clears the
    // names and turns the automatic name off; "*appproto" disables ALPN.
    CTLSUtils::ApplyTLSExtensions(e, "-mfl;*mfl(512);-srvname;*appproto(x)");
    EXPECT_FALSE(x.GetMaxFragmentLength()->GetEnabled());
    EXPECT_EQ(x.GetMaxFragmentLength()->GetFragmentLength(), 0);
    EXPECT_EQ(x.GetServerName()->GetCount(), 0);
    EXPECT_EQ(e.GetOptions() & 0x10, 0);
    EXPECT_FALSE(x.GetALPN()->GetEnabled());
    CTLSUtils::ApplyTLSExtensions(e, "+srvname");
    EXPECT_EQ(e.GetOptions() & 0x10, 0x10);
  }
  {
    TElSSLClient e;
    // Starts from off, so that a directive that did take effect would be visible.
    e.SetUseExtendedMasterSecret(false);
    // Unsigned pieces do nothing; a one-part srtp ends the list.
    CTLSUtils::ApplyTLSExtensions(e, "ems;+srtp(SRTP_AES128_CM_HMAC_SHA1_80);+ems");
    EXPECT_FALSE(e.GetUseExtendedMasterSecret());
    EXPECT_FALSE(e.GetExtensions()->GetSRTP()->GetEnabled());
    // Profiles come by name in any case or by number, giving 6 and 7, and "bogus" is skipped. The
    // last part is not a profile but the MKI in hex, so 0A0B becomes two bytes.
    CTLSUtils::ApplyTLSExtensions(e, "+srtp(srtp_null_hmac_sha1_32:7:bogus:0A0B);+pskmodes(pskonly);+stateless");
    auto* srtp = e.GetExtensions()->GetSRTP();
    EXPECT_TRUE(srtp->GetEnabled());
    EXPECT_EQ(srtp->GetProfiles(), (std::vector<int32_t>{6, 7}));
    EXPECT_EQ(srtp->GetMKI(), (ByteArray{0x0A, 0x0B}));
    EXPECT_TRUE(e.GetExtensions()->GetPSKExchangeModes()->GetPSKOnly());
    EXPECT_FALSE(e.GetExtensions()->GetPSKExchangeModes()->GetPSKWithDHE());
    EXPECT_TRUE(e.GetExtensions()->GetUseSessionTicket());
  }
}

TEST(NetSettings, ProxyAndSocketOntoClients) {
  TElHTTPSClient c;
  // Old proxy values are planted first so that the call below has something to clear.
  c.SetUseSocks(true);
  c.SocksServer = "old";
  c.SetUseWebTunneling(true);
  c.WebTunnelAddress = "old";
  CSocketSettings s;
  s.Timeout = 1234;
  s.LocalPort = 0;
  s.DNSMode = 2;
  s.DNSServers = "127.0.0.1";
  s.DNSPort = 5353;
  s.SetDNSStaticRules(1);
  CProxySettings p;  // UseProxy false: earlier proxies still go
  CHTTPUtils::ApplySettings(c, &s, &p, nullptr);
  EXPECT_FALSE(c.GetUseSocks());
  EXPECT_EQ(c.SocksServer, "");
  EXPECT_FALSE(c.GetUseWebTunneling());
  EXPECT_EQ(c.WebTunnelAddress, "");
  EXPECT_EQ(c.GetSocketTimeout(), 1234);
  EXPECT_TRUE(c.GetDNS().GetEnabled());
  EXPECT_EQ(c.GetDNS().GetPort(), 5353);
  // The client receives the very table the settings object holds, not a copy, so rules added later
  // reach it too and the table must live as long as the client uses it.
  EXPECT_EQ(c.GetDNS().GetStaticDNSManager(), s.GetDNSLocalStaticRules());
  EXPECT_FALSE(c.UseHTTPProxy);
  // No DNS port given, or none a port can be: the standard one, never the
  // value cut to 16 bits (65536 would be port 0).
  for (int32_t port : {0, 65536, -1}) {
    CSocketSettings other;
    other.DNSPort = port;
    CHTTPUtils::ApplySettings(c, &other, nullptr, nullptr);
    EXPECT_EQ(c.GetDNS().GetPort(), 53) << port;
  }

  p.UseProxy = true;
  p.ProxyType = 4;
  p.Address = "proxy.test";
  p.Port = 3129;
  p.Username = "u";
  p.SetAuthentication(1);
  p.RequestHeaders = "X-A: 1\r\nX-B: 2";
  // A null pointer stands for a group that is not given; here only the proxy settings are applied.
  CHTTPUtils::ApplySettings(c, nullptr, &p, nullptr);
  EXPECT_TRUE(c.UseHTTPProxy);
  EXPECT_EQ(c.HTTPProxyHost, "proxy.test");
  EXPECT_EQ(c.GetHTTPProxyPort(), 3129);
  // The header text is split at the line break, giving two entries.
  EXPECT_EQ(c.GetHTTPProxyRequestHeaders().GetCount(), 2);
  EXPECT_EQ(c.HTTPProxyAuthentication, wtaBasic);
  EXPECT_FALSE(c.GetUseSocks());
  EXPECT_FALSE(c.GetUseWebTunneling());

  // The type picks the client fields: 4 fills the HTTP proxy, 3 the web tunnel and 2 SOCKS. The
  // proxy set by the previous call must be switched off as the new one goes in.
  p.ProxyType = 3;
  CHTTPUtils::ApplySettings(c, nullptr, &p, nullptr);
  EXPECT_FALSE(c.UseHTTPProxy);
  EXPECT_TRUE(c.GetUseWebTunneling());
  EXPECT_EQ(c.WebTunnelAddress, "proxy.test");
  EXPECT_EQ(c.GetWebTunnelRequestHeaders().GetCount(), 2);

  // SOCKS cannot do Digest or NTLM: refused before any SOCKS field is set,
  // the earlier proxy already cleared, TLS settings not applied.
  p.ProxyType = 2;
  p.SetAuthentication(2);
  CTLSSettings t;
  // The value 0x20 serves as a marker: as long as the client's versions differ from it, the TLS
  // settings have not been applied.
  t.SetVersions(0x20);
  try {
    CHTTPUtils::ApplySettings(c, nullptr, &p, &t);
    FAIL();
  } catch (const CoreException& e) {
    EXPECT_EQ(e.GetCode(), 0);
    EXPECT_STREQ(e.what(), "The specified authentication type is not supported by SOCKS");
  }
  EXPECT_FALSE(c.GetUseSocks());
  EXPECT_EQ(c.SocksServer, "");
  EXPECT_FALSE(c.GetUseWebTunneling());
  EXPECT_NE(c.GetClient().GetVersions(), 0x20);

  // With authentication 1 the same call goes through, and the 0x20 held back before now reaches
  // the client.
  p.SetAuthentication(1);
  t.SessionGroup = "g";
  t.SetSessionLifetime(77);
  t.UseSessionResumption = true;
  CHTTPUtils::ApplySettings(c, nullptr, &p, &t);
  EXPECT_TRUE(c.GetUseSocks());
  EXPECT_EQ(c.SocksVersion, elSocks5);
  EXPECT_EQ(c.SocksAuthentication, saUsercode);
  EXPECT_EQ(c.GetClient().GetVersions(), 0x20);
  EXPECT_EQ(c.GetTLSSessionGroup(), "g");
  EXPECT_EQ(c.GetTLSSessionLifetime(), 77);
  EXPECT_TRUE(c.GetUseSSLSessionResumption());
}

}  // namespace
}  // namespace net_settings_test
}  // namespace ovik
