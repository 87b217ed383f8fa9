/*
 * Checks how the TLS settings of a server component turn their texts into the state of a TLS
 * engine. The suite, curve and extension lists share one form: entries split by commas or
 * semicolons, with an optional sign in front that switches the entry on or off, applied in the
 * order of the list. The tests read the result back from the server or extension object, so no
 * connection is opened.
 */
#include "components/server/tls_server_settings.h"

#include <gtest/gtest.h>

#include "net/tls/server/simple_ssl_server.h"
#include "net/tls/tls_constants.h"
#include "net/tls/tls_extension_cert.h"
#include "net/tls/tls_extension_sets.h"

namespace ovik {
namespace tls_server_settings_test {
namespace {

// Looks a suite's number up by its name. An unknown name marks the test as failed and yields 0,
// since a function with a result cannot use ASSERT.
int32_t Suite(const char* name) {
  for (int32_t i = 0; i < SB_SUITE_COUNT; ++i)
    if (std::string(GetCipherSuiteName(i)) == name) return i;
  ADD_FAILURE() << name;
  return 0;
}

std::vector<bool> Enabled(const TElSimpleSSLServer& s) {
  std::vector<bool> r;
  for (int32_t i = 0; i < SB_SUITE_COUNT; ++i) r.push_back(s.GetCipherSuiteEnabled(i));
  return r;
}

TEST(TLSServerSettings, StartsWithItsOwnOptions) {
  CTLSServerSettings s;
  EXPECT_EQ(s.GetSSLOptions(), 512);
  EXPECT_NE(dynamic_cast<CTLSServerSettings*>(s.CreateInstance().get()), nullptr);
}

TEST(TLSServerSettings, SuiteListTexts) {
  const int32_t gcm = Suite("ECDHE_RSA_AES128_GCM_SHA256");
  const int32_t gcm256 = Suite("ECDHE_RSA_AES256_GCM_SHA384");
  TElSimpleSSLServer fresh;
  const std::vector<bool> before = Enabled(fresh);
  // Without this the case below could pass although the suite had been off from the start.
  ASSERT_TRUE(before[size_t(gcm)]);

  {  // one suite off, the rest as configured
    TElSimpleSSLServer s;
    CTLSServerSettings::ChangeCiphersuites(&s, nullptr, "-ECDHE_RSA_AES128_GCM_SHA256");
    std::vector<bool> expected = before;
    expected[size_t(gcm)] = false;
    EXPECT_EQ(Enabled(s), expected);
  }
  {  // the keyword is case-sensitive and "ALL" names no suite
    TElSimpleSSLServer s;
    CTLSServerSettings::ChangeCiphersuites(&s, nullptr, "-ALL");
    EXPECT_EQ(Enabled(s), before);
  }
  {  // everything off, then one back with the first priority
    TElSimpleSSLServer s;
    // The empty entry between the semicolons is skipped, lower-case names match, and entries with
    // + or without a sign both enable. Priorities fall in list order: 10000 for the first suite,
    // 9999 for the second.
    CTLSServerSettings::ChangeCiphersuites(&s, nullptr,
                                           "-all;;ecdhe_rsa_aes256_gcm_sha384,+ECDHE_RSA_AES128_GCM_SHA256");
    int32_t on = 0;
    for (bool b : Enabled(s)) on += b;
    EXPECT_EQ(on, 2);
    EXPECT_EQ(s.GetCipherSuitePriority(gcm256), 10000);
    EXPECT_EQ(s.GetCipherSuitePriority(gcm), 9999);
  }
  {  // commas and semicolons split alike; an unsigned entry enables
    TElSimpleSSLServer a, b;
    CTLSServerSettings::ChangeCiphersuites(&a, nullptr, "-all,ECDHE_RSA_AES128_GCM_SHA256");
    CTLSServerSettings::ChangeCiphersuites(&b, nullptr, "-all;ECDHE_RSA_AES128_GCM_SHA256;");
    EXPECT_EQ(Enabled(a), Enabled(b));
    EXPECT_TRUE(a.GetCipherSuiteEnabled(gcm));
  }
}

TEST(TLSServerSettings, CurveListAndApply) {
  TElSimpleSSLServer s;
  CTLSServerSettings t;
  // The leading -all empties the list, so just the two named curves remain.
  t.ECCurves = "-all;secp384r1,X25519";
  t.SetTLSMode(3);
  t.SetVersions(0x30);
  t.ApplyForServer(s);
  EXPECT_EQ(s.Curves, (std::vector<int32_t>{SB_GROUP_SECP384R1, SB_GROUP_X25519}));
  EXPECT_TRUE(s.UseTLS);
  EXPECT_EQ(s.Versions, 0x30);
  EXPECT_EQ(s.Options, 512);
  // Applied to the same server again, the settings must also switch TLS back off.
  t.SetTLSMode(1);
  t.ApplyForServer(s);
  EXPECT_FALSE(s.UseTLS);
}

TEST(TLSServerSettings, ExtensionSwitches) {
  const bool peerSent = true, peerSilent = false;
  {
    TElServerSSLExtensions x;
    // Both start opposite to what the list asks, so each switch has to act. The * and x entries do
    // not end the list: +StrictCert behind them still counts.
    x.GetExtendedMasterSecret()->SetEnabled(true);
    x.GetHeartbeat()->SetEnabled(false);
    CTLSServerSettings::ApplyExtensionSwitches(x, "-EMS;+heartbeat;*reninfo;xstrictcert;+StrictCert", &peerSent);
    EXPECT_FALSE(x.GetExtendedMasterSecret()->GetEnabled());
    EXPECT_TRUE(x.GetHeartbeat()->GetEnabled());
    EXPECT_TRUE(x.GetStrictCertificate());
  }
  {  // "+certstatus" without responses ends the list
    TElServerSSLExtensions x;
    x.GetExtendedMasterSecret()->SetEnabled(true);
    CTLSServerSettings::ApplyExtensionSwitches(x, "+certstatus,-ems", &peerSent);
    EXPECT_TRUE(x.GetExtendedMasterSecret()->GetEnabled());
  }
  {  // responses replace the configured ones, empty parts kept
    TElServerSSLExtensions x;
    // Colons part the hex responses: 0A0B, nothing, 0C, which makes three.
    CTLSServerSettings::ApplyExtensionSwitches(x, "+certstatus(0A0B::0C)", &peerSent);
    auto* st = x.GetCertificateStatus();
    EXPECT_TRUE(st->GetEnabled());
    ASSERT_EQ(st->GetOCSPResponseCount(), 3);
    EXPECT_EQ(st->GetOCSPResponses(0), (ByteArray{0x0A, 0x0B}));
    EXPECT_TRUE(st->GetOCSPResponses(1).empty());
    CTLSServerSettings::ApplyExtensionSwitches(x, "*certstatus", &peerSent);
    EXPECT_FALSE(st->GetEnabled());
  }
  {  // maximum fragment length only answers a client that asked
    TElServerSSLExtensions x;
    x.GetMaxFragmentLength()->SetEnabled(true);
    // The last argument tells whether the client sent the extension: null leaves the switch as it
    // was, false turns it off, true turns it on.
    CTLSServerSettings::ApplyExtensionSwitches(x, "+mfl", nullptr);
    EXPECT_TRUE(x.GetMaxFragmentLength()->GetEnabled());
    CTLSServerSettings::ApplyExtensionSwitches(x, "+mfl", &peerSilent);
    EXPECT_FALSE(x.GetMaxFragmentLength()->GetEnabled());
    CTLSServerSettings::ApplyExtensionSwitches(x, "+mfl", &peerSent);
    EXPECT_TRUE(x.GetMaxFragmentLength()->GetEnabled());
  }
}

}  // namespace
}  // namespace tls_server_settings_test
}  // namespace ovik
