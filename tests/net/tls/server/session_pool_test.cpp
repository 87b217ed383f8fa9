#include "net/tls/server/session_pool.h"

#include <gtest/gtest.h>

#include <thread>

namespace ovik {
namespace {

struct Counted : TObject {
  explicit Counted(int* alive) : Alive(alive) { ++*Alive; }
  ~Counted() override { --*Alive; }
  int* Alive;
};

class SessionPoolTest : public ::testing::Test {
protected:
  void SetUp() override {
    pool.TickSource = [this] { return tick; };
    pool.OnSessionReleased = [this](TElSessionPool*, ByteSpan id, TObject*) { released.emplace_back(id.begin(), id.end()); };
  }
  void Add(uint8_t id, size_t len = 32) {
    ByteArray sid(len, id);
    ByteArray ms(48, 0x5A);
    pool.AddSession(nullptr, 1, ms, sid, false, nullptr, false);
  }
  bool Has(uint8_t id, size_t len = 32) { return pool.FindSession(ByteArray(len, id)) != nullptr; }
  uint32_t tick = 5000;
  std::vector<ByteArray> released;  // outlives the pool, whose destructor reports
  TElSessionPool pool;
};

// Ages are tick differences, so the same answers hold across a counter wrap.
TEST_F(SessionPoolTest, LifetimeBoundaryAcrossTickWrap) {
  for (uint32_t start : {5000u, 0xFFFFFF00u}) {
    TElSessionPool p;
    uint32_t t = start;
    p.TickSource = [&t] { return t; };
    p.AddSession(nullptr, 1, ByteArray(48, 1), ByteArray(32, 7), false, nullptr, false);
    t = start + 599999;
    auto e = p.FindSession(ByteArray(32, 7));
    ASSERT_NE(e, nullptr) << start;
    EXPECT_EQ(e->MasterSecret, SecureBytes(48, 1));
    EXPECT_FALSE(e->FreeOnRelease);
    t = start + 600000;
    EXPECT_EQ(p.FindSession(ByteArray(32, 7)), nullptr) << start;
  }
}

TEST_F(SessionPoolTest, IdsMatchOnLengthAndBytes) {
  ByteArray sid(32);
  for (size_t i = 0; i < sid.size(); ++i) sid[i] = uint8_t(i);
  pool.AddSession(nullptr, 1, ByteArray(48), sid, false, nullptr, false);
  EXPECT_NE(pool.FindSession(sid), nullptr);
  EXPECT_EQ(pool.FindSession(ByteSpan(sid).first(16)), nullptr);
  sid[31] ^= 1;
  EXPECT_EQ(pool.FindSession(sid), nullptr);
}

TEST_F(SessionPoolTest, PurgeRunsBeforeAppendAndAtMostOncePerInterval) {
  for (int i = 0; i < 101; ++i) Add(uint8_t(i));  // one tick: only the first add purged
  EXPECT_EQ(pool.GetSessionCount(), 101);
  EXPECT_TRUE(released.empty());
  tick += 999;
  Add(200);  // within the interval: no purge
  EXPECT_EQ(pool.GetSessionCount(), 102);
  tick += 1;
  Add(201);  // purge drops the two oldest down to 100, then appends
  EXPECT_EQ(pool.GetSessionCount(), 101);
  ASSERT_EQ(released.size(), 2u);
  EXPECT_EQ(released[0], ByteArray(32, 0));
  EXPECT_EQ(released[1], ByteArray(32, 1));
  EXPECT_FALSE(Has(0));
  EXPECT_TRUE(Has(2));
  tick += 600001;
  Add(202);  // everything aged
  EXPECT_EQ(pool.GetSessionCount(), 1);
}

TEST_F(SessionPoolTest, DuplicateLiveIdIsNotStoredAndFiresNothing) {
  int created = 0;
  pool.OnSessionCreated = [&](TElSessionPool*, TElSSLServer*, ByteSpan, TObject*&, bool&) { ++created; };
  pool.AddSession(nullptr, 1, ByteArray(48, 1), ByteArray(32, 9), false, nullptr, false);
  pool.AddSession(nullptr, 1, ByteArray(48, 2), ByteArray(32, 9), true, nullptr, false);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(pool.GetSessionCount(), 1);
  auto e = pool.FindSession(ByteArray(32, 9));
  EXPECT_EQ(e->MasterSecret, SecureBytes(48, 1));
  EXPECT_FALSE(e->ClientAuthenticated);
}

TEST_F(SessionPoolTest, FreeOnReleaseFromHandlerFreesInfo) {
  int alive = 0;
  {
    TElSessionPool p;
    p.OnSessionCreated = [&](TElSessionPool*, TElSSLServer*, ByteSpan, TObject*& info, bool& free) {
      info = new Counted(&alive);
      free = true;
    };
    p.AddSession(nullptr, 1, ByteArray(48), ByteArray(16, 1), false, nullptr, false);
    p.AddTicket(nullptr, 60, 0, ByteArray(1), ByteArray(8, 2), ByteArray(32, 3), 1, 1, "", true, nullptr, false);
    auto e = p.FindSession(ByteArray(16, 1));
    EXPECT_EQ(alive, 2);
    e.reset();  // a copy never frees the info
    EXPECT_EQ(alive, 2);
  }
  EXPECT_EQ(alive, 0);
}

TEST_F(SessionPoolTest, TicketsExpireOnOwnLifetimeNewestNeverPurged) {
  pool.AddTicket(nullptr, 10, 0, ByteArray(1), ByteArray(8, 1), ByteArray(32, 0xAB), 7, 1, "h", true, nullptr,
                 false);
  int32_t hash = 0;
  bool early = false;
  TObject* info = nullptr;
  tick += 9999;
  EXPECT_EQ(pool.FindTicket(ByteArray(8, 1), 0, hash, early, info), SecureBytes(32, 0xAB));
  EXPECT_EQ(hash, 7);
  EXPECT_TRUE(early);
  EXPECT_TRUE(pool.FindTicket(ByteArray(7, 1), 0, hash, early, info).empty());
  tick += 1;
  EXPECT_TRUE(pool.FindTicket(ByteArray(8, 1), 0, hash, early, info).empty());
  pool.Purge();
  EXPECT_EQ(pool.GetTicketCount(), 1);  // the only ticket is kept
  tick += 2000;
  pool.AddTicket(nullptr, 10, 0, ByteArray(1), ByteArray(8, 2), ByteArray(32), 7, 1, "", false, nullptr, false);
  EXPECT_EQ(pool.GetTicketCount(), 2);  // purge ran before the append, with one ticket
  tick += 2000;
  pool.Purge();
  EXPECT_EQ(pool.GetTicketCount(), 1);
  ASSERT_FALSE(released.empty());
  EXPECT_EQ(released.back(), ByteArray(8, 1));
}

TEST(SessionPoolKeys, TicketKeysAreRandomPerPool) {
  TElSessionPool a, b;
  EXPECT_EQ(a.GetTicketKey().size(), 16u);
  EXPECT_EQ(a.GetTicketMACKey().size(), 16u);
  EXPECT_NE(a.GetTicketKey(), b.GetTicketKey());
  EXPECT_NE(a.GetTicketKey(), a.GetTicketMACKey());
}

// Many threads adding and looking up at once (run under ThreadSanitizer too).
TEST(SessionPoolThreads, ConcurrentAddAndFind) {
  TElSessionPool pool;
  pool.SetPurgeInterval(0);
  pool.SetMaxSessions(50);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&pool, t] {
      for (int i = 0; i < 200; ++i) {
        ByteArray id{uint8_t(t), uint8_t(i)};
        pool.AddSession(nullptr, 1, ByteArray(48), id, false, nullptr, false);
        pool.AddTicket(nullptr, 60, 0, ByteArray(1), id, ByteArray(32), 1, 1, "", false, nullptr, false);
        (void)pool.FindSession(id);
        int32_t h;
        bool e;
        TObject* o;
        (void)pool.FindTicket(id, 0, h, e, o);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_LE(pool.GetSessionCount(), 51);
  EXPECT_LE(pool.GetTicketCount(), 51);
}

}  // namespace
}  // namespace ovik
