/*
 * Tests the objects that hold TLS state between and during handshakes: connection info, session
 * tickets, the pool of key shares and the global environment. Connection info is filled by
 * Initialize, copied by Assign and emptied by Clear, while tickets and key shares are handed out
 * by a manager or provider that decides how long they live. Most checks use local objects, but the
 * random source and the TZ variable are shared by the whole process, so the tests that change them
 * put them back.
 */
#include "net/tls/tls_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>

#include "crypto/pubkey/ec_random.h"
#include "net/tls/tls_engine_base.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"

namespace ovik {
namespace {

TEST(TlsConnectionInfo, ResetInitializeAndNames) {
  TElSSLClass engine;
  TElSSLConnectionInfo& info = *engine.GetConnectionInfo();
  EXPECT_EQ(info.GetOwner(), &engine);
  EXPECT_EQ(info.Ciphersuite(), -1);
  EXPECT_EQ(info.GetCipherSuiteName(), "Unknown");
  // The name is looked up from the field on each call, so setting the number is enough; a number
  // without a name gives UNKNOWN.
  info.NamedGroup = 29;
  EXPECT_EQ(info.GetNamedECCurveName(), "X25519");
  info.NamedGroup = 99;
  EXPECT_EQ(info.GetNamedECCurveName(), "UNKNOWN");
  EXPECT_EQ(info.GetPublicKeyBits(), 0);

  // Without a server chain nobody counts as authenticated.
  info.Initialize(sbTLS13, 241, nullptr, nullptr, ByteArray{1, 2}, true);
  EXPECT_EQ(info.GetCipherSuiteName(), "AES128_CCM8_SHA256");
  EXPECT_TRUE(info.SecureConnection());
  EXPECT_TRUE(info.ConnectionEstablished());
  EXPECT_TRUE(info.ResumedSession());
  EXPECT_FALSE(info.ServerAuthenticated());
  EXPECT_FALSE(info.ClientAuthenticated());
  EXPECT_EQ(info.ConnectionID(), (ByteArray{1, 2}));
  // Initialize starts from a reset, so the 99 set above is gone.
  EXPECT_EQ(info.NamedGroup, 0);

  TElSSLConnectionInfo copy(nullptr);
  copy.Assign(info);
  EXPECT_EQ(copy.Ciphersuite(), 241);
  EXPECT_EQ(copy.Version(), sbTLS13);
  // Clearing brings back the state of a new object, with suite -1 as at the start.
  info.Clear();
  EXPECT_FALSE(info.SecureConnection());
  EXPECT_EQ(info.Ciphersuite(), -1);
}

// The server counts as authenticated when it showed a chain and, before
// TLS 1.3, the suite is not anonymous.
TEST(TlsConnectionInfo, ChainsAndAuthentication) {
  std::ifstream in(std::string(OVIK_TEST_DATA_DIR) + "/pki/x509/allext.der", std::ios::binary);
  ByteArray der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TElX509Certificate cert;
  cert.LoadFromBuffer(der);
  TElMemoryCertStorage chain;
  chain.Add(&cert);
  struct {
    TSBVersion version;
    TSBSignatureAlgorithm preset;
    bool server;
  } cases[] = {{sbTLS13, saNull, true}, {sbTLS12, saNull, false}, {sbTLS12, saRSA, false}};
  for (const auto& c : cases) {
    TElSSLConnectionInfo info(nullptr);
    info.SignatureAlgorithm = c.preset;
    // Initialize resets the suite fields first, so only TLS 1.3 counts here.
    info.Initialize(c.version, 145, &chain, &chain, {}, false);
    EXPECT_EQ(info.ServerAuthenticated(), c.server) << int(c.version);
    // Unlike the server, the client counts as authenticated in every row, whatever the version,
    // once a chain is given.
    EXPECT_TRUE(info.ClientAuthenticated());
    EXPECT_EQ(info.GetPublicKeyBits(), 256);
    TElSSLConnectionInfo copy(nullptr);
    copy.Assign(info);
    ASSERT_EQ(copy.GetServerChain()->GetCount(), 1);
    // Assign copies the certificates themselves, so the pointers differ and changes to the
    // source's chain do not reach the copy.
    EXPECT_NE(copy.GetServerChain()->GetCertificate(0).get(), info.GetServerChain()->GetCertificate(0).get());
    EXPECT_EQ(copy.GetPublicKeyBits(), 256);
  }
}

TEST(TlsConnectionInfo, CipherBitsAndBlockSizes) {
  // The exportable flag cuts RC4 from 128 to 40 bits and DES from 64 to 40, but leaves 3DES at
  // 192. DES and 3DES count their parity bits. RC4 has block size 0, while ChaCha20-Poly1305
  // reports 16. The last row is a value outside the known ciphers and must give zeros.
  struct Case {
    TSBEncryptAlgorithm a;
    bool exportable;
    int bits, block;
  } cases[] = {{eaNULL, false, 0, 0},         {eaRC4, true, 40, 0},       {eaRC4, false, 128, 0},
               {eaRC2, true, 40, 8},          {eaDES, true, 40, 8},       {eaDES, false, 64, 8},
               {ea3DES, true, 192, 8},        {eaIDEA, false, 128, 8},    {eaAES128, false, 128, 16},
               {eaAES256, false, 256, 16},    {eaSeed, false, 128, 16},   {eaCamellia256GCM, false, 256, 16},
               {eaChaCha20Poly1305, false, 256, 16}, {eaAES128CCM8, false, 128, 16},
               {TSBEncryptAlgorithm(40), false, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(TElSSLConnectionInfo::GetCipherKeyBits(c.a, c.exportable), c.bits) << int(c.a);
    EXPECT_EQ(TElSSLConnectionInfo::GetCipherBlockSize(c.a), c.block) << int(c.a);
  }
  EXPECT_TRUE(TElSSLConnectionInfo::IsAEADCipher(eaAES128CCM));
  EXPECT_FALSE(TElSSLConnectionInfo::IsAEADCipher(eaAES128));
}

TEST(TlsTickets, AgesWrapAndExpire) {
  TElSSLSessionTicketInfo t;
  // A ticket that was never filled in is expired at any clock value tested, even 0, and reports
  // the largest age instead of a small one that could pass as fresh.
  EXPECT_TRUE(t.IsExpiredAt(0));
  EXPECT_EQ(t.GetAgeAt(12345), 0x7FFFFFFFu);
  // The lifetime is in seconds, while the clock values and ages are in milliseconds.
  t.Lifetime = 10;
  t.StoredAt = 0xFFFFFF00u;
  t.AgeAdd = 0xFFFFFFFFu;
  // The 32-bit clock has wrapped since the ticket was stored. Unsigned subtraction still gives the
  // true age: 0x100 - 0xFFFFFF00 = 0x200 = 512.
  EXPECT_EQ(t.GetAgeAt(0x00000100u), 512u);
  // Adding 0xFFFFFFFF modulo 2^32 is the same as subtracting one, hence 511.
  EXPECT_EQ(t.GetObfuscatedAgeAt(0x00000100u), 511u);
  // The limit is inclusive: at exactly 10 * 1000 ms the ticket is still good, and one millisecond
  // later it is not. Both moments lie past the wrap.
  EXPECT_FALSE(t.IsExpiredAt(0xFFFFFF00u + 10000));
  EXPECT_TRUE(t.IsExpiredAt(0xFFFFFF00u + 10001));

  TElSSLSessionTicketManager m;
  // Add and AddEx return the index of the new ticket.
  EXPECT_EQ(m.Add(60, 7, ByteArray{1}, ByteArray{2, 3}, ByteArray(32, 9), 0x7104, 237, "example.org"), 0);
  EXPECT_EQ(m.AddEx(60, 7, {}, ByteArray{4}, {}, 0x7105, 238, "b", 5, 6), 1);
  EXPECT_EQ(m.GetTickets(1)->ExtraValue, 5);
  EXPECT_FALSE(m.GetTickets(0)->IsExpired());
  EXPECT_LT(m.GetTickets(0)->GetAge(), 60000u);
  TElSSLSessionTicketManager copy;
  copy.Assign(m);
  ASSERT_EQ(copy.GetCount(), 2);
  EXPECT_EQ(copy.GetTickets(0)->ServerName, "example.org");
  EXPECT_EQ(copy.GetTickets(0)->PSK, SecureBytes(32, 9));
  // The copy has ticket objects of its own, so deleting from it leaves the source manager alone.
  EXPECT_NE(copy.GetTickets(0), m.GetTickets(0));
  copy.Delete(0);
  // Deleting index 0 moves the second ticket down, so index 1 no longer exists and deleting it
  // throws.
  EXPECT_EQ(copy.GetTickets(0)->CipherSuite, 238);
  EXPECT_THROW(copy.Delete(1), EListError);
}

// A share whose public value went out in a hello must never serve another
// handshake; one that never left the engine may.
TEST(TlsKeyShareProvider, OnlyUnsentSharesArePooled) {
  TElSSLKeyShareProvider p;
  auto a = p.TakeKeyShare(29), b = p.TakeKeyShare(29);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a->PublicKey, b->PublicKey);
  EXPECT_EQ(a->PrivateKey.size(), 32u);
  // X25519 private values are clamped: the low three bits of the first byte are clear, and in the
  // last byte bit 7 is clear and bit 6 set.
  EXPECT_EQ(a->PrivateKey[0] & 7, 0);
  EXPECT_EQ(a->PrivateKey[31] & 0xC0, 0x40);

  // Copied now, because a and b are null once they have been moved into the pool.
  const ByteArray unsentPublic = a->PublicKey, sentPublic = b->PublicKey;
  // The raw address lets the test recognise the same object when the pool hands it out again.
  TElSSLKeyShareInfo* unsent = a.get();
  b->MarkSent();
  p.ReturnKeyShare(std::move(a));
  p.ReturnKeyShare(std::move(b));
  // Both shares were returned, but the one marked as sent was dropped.
  EXPECT_EQ(p.GetPoolCount(), 1);
  auto again = p.TakeKeyShare(29);
  EXPECT_EQ(again.get(), unsent);
  EXPECT_EQ(again->PublicKey, unsentPublic);
  // The pool is empty by now, so this share must be newly generated.
  auto fresh = p.TakeKeyShare(29);
  EXPECT_NE(fresh->PublicKey, sentPublic);
  EXPECT_EQ(p.GetPoolCount(), 0);

  // Clearing wipes the private value.
  fresh->Clear();
  EXPECT_TRUE(fresh->IsEmpty());
  EXPECT_TRUE(fresh->PrivateKey.empty());
  EXPECT_TRUE(fresh->PublicKey.empty());
}

TEST(TlsKeyShareProvider, GroupsAndGeneration) {
  TElSSLKeyShareProvider p;
  try {
    p.TakeKeyShare(19);
    ADD_FAILURE();
  } catch (const EElSSLError& e) {
    EXPECT_EQ(e.ErrorCode(), 0x12010);
    EXPECT_STREQ(e.what(), "The specified group is disabled");
  }
  EXPECT_TRUE(TElSSLKeyShareProvider::IsKnownGroup(260));
  EXPECT_FALSE(TElSSLKeyShareProvider::IsKnownGroup(19));
  struct {
    int group;
    size_t priv, pub;
  } sizes[] = {{30, 56, 56}, {23, 32, 65}, {24, 48, 97}, {256, 0, 256}};
  // A private size of 0 means that it is not checked. For groups 23 and 24 the public value is an
  // uncompressed point, one format byte and two coordinates: 1 + 2 * 32 = 65 and 1 + 2 * 48 = 97.
  for (const auto& s : sizes) {
    auto k = p.TakeKeyShare(s.group);
    ASSERT_NE(k, nullptr) << s.group;
    EXPECT_EQ(k->Group, s.group);
    if (s.priv) {
      EXPECT_EQ(k->PrivateKey.size(), s.priv) << s.group;
    }
    EXPECT_EQ(k->PublicKey.size(), s.pub) << s.group;
  }
  // A private value whose top byte is zero (the source makes the scalar
  // small) still has the curve order's width.
  ECSetRandomSourceForTesting([](void* buf, size_t n) {
    auto* b = static_cast<uint8_t*>(buf);
    // Nine leading zero bytes make the top of the scalar zero; the rest stays nonzero, so the
    // scalar is not zero as a whole.
    for (size_t i = 0; i < n; ++i) b[i] = i < 9 ? 0 : uint8_t(0xA5 ^ i);
  });
  for (const auto& s : {std::pair{23, 32u}, {24, 48u}, {25, 66u}}) {
    auto k = p.TakeKeyShare(s.first);
    // A null share is reported as size 0 and not dereferenced, and the check is not fatal, so the
    // loop still reaches the line that restores the random source.
    EXPECT_EQ(k ? k->PrivateKey.size() : 0, s.second) << s.first;
    EXPECT_TRUE(k && k->PrivateKey[0] == 0) << s.first;
  }
  ECSetRandomSourceForTesting(nullptr);
  // SetGroups replaces the enabled set, so group 23 goes off until the reset brings the defaults
  // back.
  p.SetGroups({29});
  EXPECT_FALSE(p.IsGroupEnabled(23));
  p.ResetGroups();
  EXPECT_TRUE(p.IsGroupEnabled(23));
}

TEST(TlsEnvironment, SingletonAndByteArrays) {
  TElSSLEnvironment& env = GetSSLEnvironment();
  EXPECT_EQ(&env, &GetSSLEnvironment());
  EXPECT_FALSE(env.GetUseFFDHEGroups());
  ByteArray secret(48, 0xAB);
  ReleaseSSLByteArray(secret);
  EXPECT_TRUE(secret.empty());
}

// The Unix time must not move with the local time zone.
TEST(TlsEnvironment, UnixTimeIsUTC) {
  const char* old = std::getenv("TZ");
  // The text is copied because setenv may invalidate the pointer from getenv. Afterwards the
  // pointer serves only to tell whether TZ was set.
  std::string saved = old ? old : "";
  // Tokyo is nine hours ahead of UTC, so a local time taken for UTC would be off by 32400 seconds,
  // far beyond the tolerance of 2.
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  int64_t ours = CurrentUnixTime();
  int64_t now = int64_t(std::time(nullptr));
  // An unset TZ is not the same as an empty one, so the variable is removed if it was not there
  // before.
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  EXPECT_LE(std::llabs(ours - now), 2);
}

}  // namespace
}  // namespace ovik
