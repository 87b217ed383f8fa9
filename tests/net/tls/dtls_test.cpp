#include "net/tls/dtls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "net/tls/tls_engine_base.h"

namespace ovik {
namespace {

// An engine that records what it sends.
class DatagramEngine : public TElSSLClass {
public:
  DatagramEngine() { CreateRetransmissionTimer(); }
  bool IsDTLS() override { return true; }
  void SendDataOnRecordLayer(uint8_t ContentType, const void* Buffer, int32_t Size, int32_t Epoch,
                             bool Protected) override {
    std::lock_guard<std::mutex> g(M);
    Sent.push_back({ContentType, Size, Epoch, Protected});
    (void)Buffer;
  }
  struct SentRecord {
    uint8_t type;
    int32_t size, epoch;
    bool prot;
  };
  std::mutex M;
  std::vector<SentRecord> Sent;
  size_t SentCount() {
    std::lock_guard<std::mutex> g(M);
    return Sent.size();
  }
};

void AddFragment(TElSSLClass& e, int type, int total, int seq, int offset, int length) {
  ByteArray data(size_t(length), static_cast<uint8_t>(offset));
  e.GetReceivedFragments().push_back(std::make_unique<TElDTLSFlightItem>(
      TElDTLSFlightItem::CreateHandshakeFragment(type, total, seq, offset, length, data.data(), 0)));
}

TEST(Dtls, MessageCompleteness) {
  struct Case {
    std::vector<std::pair<int, int>> frags;
    bool complete;
  } cases[] = {{{{0, 100}, {100, 50}}, true},
               {{{100, 50}, {0, 100}}, true},
               {{{0, 100}, {101, 49}}, false},
               {{{0, 100}, {50, 100}}, true},
               {{{0, 100}}, false},
               {{}, false}};
  for (const auto& c : cases) {
    TElSSLClass e;
    for (auto [off, len] : c.frags) AddFragment(e, 11, 150, 1, off, len);
    EXPECT_EQ(e.IsHandshakeMessageComplete(11), c.complete) << c.frags.size();
  }
}

TEST(Dtls, Reassembly) {
  TElSSLClass e;
  EXPECT_TRUE(e.AssembleHandshakeMessage(11).empty());
  AddFragment(e, 11, 5, 0x0102, 3, 2);
  AddFragment(e, 11, 5, 0x0102, 0, 3);
  // A fragment claiming more than the message holds is cut at its end.
  AddFragment(e, 11, 5, 0x0102, 4, 40);
  EXPECT_EQ(BinaryToHex(e.AssembleHandshakeMessage(11)), "0B00000501020000000000050000000304");
  EXPECT_TRUE(e.HasHandshakeFragment(11));
  EXPECT_EQ(e.GetMessageSeqByType(11), 0x0102);
  EXPECT_EQ(e.GetMessageTypeBySeq(0x0102), 11);
  EXPECT_EQ(e.GetMessageTypeBySeq(7), -1);
  e.ResetHandshakeReassembly(true, 2, 4);
  EXPECT_FALSE(e.HasHandshakeFragment(11));
  EXPECT_EQ(e.GetNextReceiveSeq(), 4);
  EXPECT_TRUE(e.IsMessageSeqExpected(3));
  EXPECT_FALSE(e.IsMessageSeqExpected(5));
  e.ResetHandshakeReassembly(false, 2, -1);
  EXPECT_FALSE(e.IsMessageSeqExpected(3));
  EXPECT_EQ(e.GetNextReceiveSeq(), 4);
}

TEST(Dtls, FlightCompleteness) {
  for (bool workaround : {false, true}) {
    TElSSLClass e;
    if (workaround) e.SetOptions(1u << ssloOpenSSLDTLSWorkaround);
    AddFragment(e, 2, 10, 1, 0, 10);
    AddFragment(e, 14, 4, 3, 0, 4);
    e.GetReceivedFragments().push_back(std::make_unique<TElDTLSFlightItem>());
    EXPECT_EQ(e.IsFlightComplete(1, 3, false), workaround);
    EXPECT_TRUE(e.IsFlightComplete(1, 1, true));
    EXPECT_FALSE(e.IsFlightComplete(1, 4, false));
  }
  TElSSLClass e;
  AddFragment(e, 2, 10, 1, 0, 10);
  EXPECT_TRUE(e.IsFlightComplete(1, 1, false));
  EXPECT_FALSE(e.IsFlightComplete(1, 1, true));
}

TEST(Dtls, ReplayWindowSlides) {
  TElSSLClass e;
  e.MarkRecordReceived(10, false);
  e.MarkRecordReceived(60, false);
  e.MarkRecordReceived(70, false);
  EXPECT_TRUE(e.IsRecordReplayed(6, false));
  for (uint64_t n : {10, 60, 70}) EXPECT_TRUE(e.IsRecordReplayed(n, false)) << n;
  for (uint64_t n : {7, 65, 71, 1000}) EXPECT_FALSE(e.IsRecordReplayed(n, false)) << n;
  // A jump past the whole window forgets everything in it.
  e.MarkRecordReceived(1000, false);
  EXPECT_TRUE(e.IsRecordReplayed(936, false));
  EXPECT_FALSE(e.IsRecordReplayed(937, false));
  e.CopyReplayWindow();
  EXPECT_TRUE(e.IsRecordReplayed(1000, true));
  e.ResetReplayWindow();
  EXPECT_FALSE(e.IsRecordReplayed(1000, false));
  EXPECT_FALSE(e.IsRecordReplayed(0, false));
  EXPECT_TRUE(e.IsRecordReplayed(1000, true));
  e.ResetNextReplayWindow();
  EXPECT_FALSE(e.IsRecordReplayed(1000, true));
}

TEST(Dtls, RetransmissionAndLock) {
  DatagramEngine e;
  EXPECT_EQ(e.GetMaxRecordPayload(), 0);
  ASSERT_NE(e.GetRetransmissionTimer(), nullptr);
  EXPECT_EQ(e.GetRetransmissionTimeout(), 1000);
  e.SetRetransmissionTimeout(0);
  EXPECT_EQ(e.GetRetransmissionTimeout(), 1000);
  e.SetRetransmissionTimeout(20);
  EXPECT_EQ(e.GetRetransmissionTimeout(), 20);
  e.SetDTLSMode(true);

  uint8_t header[13] = {22}, body[3] = {1, 2, 3};
  e.GetFlight().push_back(std::make_unique<TElDTLSFlightItem>(
      TElDTLSFlightItem::CreateRecord(22, header, 13, body, 3, 0)));
  e.GetFlight().push_back(std::make_unique<TElDTLSFlightItem>(
      TElDTLSFlightItem::CreateRecord(20, header, 13, body, 1, 1)));
  EXPECT_EQ(e.GetFlight()[0]->Bytes.size(), 16u);

  // Without UseRetransmissionTimer the timer is never started.
  e.StartRetransmissionTimer();
  EXPECT_FALSE(e.GetRetransmissionTimer()->GetRunning());
  e.SetUseRetransmissionTimer(true);
  e.StartRetransmissionTimer();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (e.SentCount() < 4 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  e.Lock();
  e.StopRetransmissionTimer();
  e.Unlock();
  ASSERT_GE(e.SentCount(), 4u);
  EXPECT_EQ(e.Sent[0].type, 22);
  EXPECT_EQ(e.Sent[0].size, 16);
  EXPECT_FALSE(e.Sent[0].prot);
  EXPECT_EQ(e.Sent[1].type, 20);
  EXPECT_TRUE(e.Sent[1].prot);
  EXPECT_FALSE(e.GetRetransmissionTimer()->GetRunning());

  e.RetransmitFlight(true);
  EXPECT_FALSE(e.GetRetransmissionTimer()->GetRunning());
  e.ClearFlight();
  EXPECT_TRUE(e.GetFlight().empty());
}

}  // namespace
}  // namespace ovik
