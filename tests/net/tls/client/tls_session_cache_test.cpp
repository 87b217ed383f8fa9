#include <gtest/gtest.h>

#include "net/tls/client/tls_session_cache.h"

namespace ovik {
namespace {

// A client holding a resumable TLS 1.2 session with this id.
void GiveSession(TElSSLClient& c, uint8_t id) {
  TElSSLSessionCacheEntry seed(300);
  seed.SessionID = ByteArray(32, id);
  seed.MasterSecret = SecureBytes(48, 0x5A);
  seed.Version = sbTLS12;
  seed.Versions = TSBVersions(1 << sbTLS12);
  seed.RecordVersion[0] = 3;
  seed.RecordVersion[1] = 3;
  c.LoadSession(seed);
}

TEST(TlsSessionCache, StoresByDestinationAndHandsBackLiveSessions) {
  TElSSLSessionCache cache;
  TElSSLClient a;
  GiveSession(a, 1);
  cache.Store("Group", "Example.org", 443, a, 300);
  TElSSLClient other;
  GiveSession(other, 2);
  cache.Store("group", "example.org", 8443, other, 300);
  EXPECT_EQ(cache.GetCount(), 2);

  // Group and address compare without case; the port must match.
  TElSSLClient b;
  ASSERT_TRUE(cache.Lookup("GROUP", "example.ORG", 443, b));
  EXPECT_EQ(b.GetSessionID(), ByteArray(32, 1));
  EXPECT_EQ(b.GetMasterSecret(), SecureBytes(48, 0x5A));
  EXPECT_TRUE(b.GetSessionResumable());
  TElSSLClient c;
  EXPECT_FALSE(cache.Lookup("group", "example.org", 444, c));
  EXPECT_FALSE(cache.Lookup("", "example.org", 443, c));

  // An entry past its life is neither handed out nor kept by a purge.
  TElSSLClient d;
  GiveSession(d, 3);
  cache.Store("g", "old.example", 443, d, -10);
  EXPECT_FALSE(cache.Lookup("g", "old.example", 443, c));
  cache.Purge();
  EXPECT_EQ(cache.GetCount(), 2);
}

TEST(TlsSessionCache, NoSRPPasswordInEntries) {
  TElSSLSessionCache cache;
  TElSSLClient a;
  GiveSession(a, 7);
  a.SetSRPUsername("alice");
  a.SetSRPPassword("correct horse");
  cache.Store("", "srp.example", 443, a, 300);
  const TElSSLSessionCacheEntry* e = cache.FindEntry(TElSSLSessionCache::MakeKey("", "srp.example", 443, ByteArray(32, 7)));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->GetValue("SRPUserName"), "alice");
  for (const auto& [name, value] : e->GetValues()) {
    EXPECT_NE(name, "SRPPassword");
    EXPECT_EQ(value.find("correct horse"), std::string::npos);
  }
  TElSSLSessionCacheEntry direct(300);
  direct.SetValue("SRPPassword", "correct horse");
  EXPECT_EQ(direct.GetValue("SRPPassword"), "");
  // The client that owns the password still has it.
  EXPECT_EQ(a.GetSRPPassword(), "correct horse");
}

}  // namespace
}  // namespace ovik
