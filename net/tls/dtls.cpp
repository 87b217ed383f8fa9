#include "net/tls/dtls.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "net/tls/tls_engine_base.h"

namespace ovik {

// --- flight items ----------------------------------------------------------------------

TElDTLSFlightItem TElDTLSFlightItem::CreateRecord(uint8_t ContentType, const void* Header, int32_t HeaderLength,
                                                  const void* Body, int32_t BodyLength, int32_t Epoch) {
  TElDTLSFlightItem item;
  item.Kind = ContentType;
  item.Epoch = Epoch;
  const auto* h = static_cast<const uint8_t*>(Header);
  const auto* b = static_cast<const uint8_t*>(Body);
  if (HeaderLength > 0) item.Bytes.assign(h, h + HeaderLength);
  if (BodyLength > 0) item.Bytes.insert(item.Bytes.end(), b, b + BodyLength);
  return item;
}

TElDTLSFlightItem TElDTLSFlightItem::CreateHandshakeFragment(int32_t MessageType, int32_t TotalLength,
                                                             int32_t MessageSeq, int32_t FragmentOffset,
                                                             int32_t FragmentLength, const void* Data,
                                                             int32_t Epoch) {
  TElDTLSFlightItem item;
  item.Kind = 2;
  item.MessageType = MessageType;
  item.TotalLength = TotalLength;
  item.MessageSeq = MessageSeq;
  item.FragmentOffset = FragmentOffset;
  item.FragmentLength = FragmentLength;
  item.Epoch = Epoch;
  const auto* d = static_cast<const uint8_t*>(Data);
  if (FragmentLength > 0) item.Bytes.assign(d, d + FragmentLength);
  return item;
}

// --- replay window ------------------------------------------------------------------------

bool TDTLSReplayWindow::IsReplayed(uint64_t n) const noexcept {
  if (n < FBase) return true;
  if (n - FBase < uint64_t(kSize)) return FEntries[size_t(n - FBase)];
  return false;
}

void TDTLSReplayWindow::Mark(uint64_t n) noexcept {
  if (n < FBase) return;
  if (n - FBase >= uint64_t(kSize)) {
    const uint64_t newBase = n - (kSize - 1);
    const uint64_t shift = newBase - FBase;
    std::array<bool, kSize> moved{};
    if (shift < uint64_t(kSize))
      for (size_t i = size_t(shift); i < size_t(kSize); ++i) moved[i - size_t(shift)] = FEntries[i];
    FEntries = moved;
    FBase = newBase;
  }
  FEntries[size_t(n - FBase)] = true;
}

// --- retransmission timer ---------------------------------------------------------------------

TElSSLRetransmissionTimer::~TElSSLRetransmissionTimer() {
  {
    std::lock_guard<std::mutex> g(FMutex);
    FQuit = true;
    FEnabled = false;
  }
  FCond.notify_all();
  if (FThread.joinable()) FThread.join();
}

bool TElSSLRetransmissionTimer::GetRunning() {
  std::lock_guard<std::mutex> g(FMutex);
  return FEnabled;
}

void TElSSLRetransmissionTimer::Start() {
  {
    std::lock_guard<std::mutex> g(FMutex);
    FEnabled = true;
    ++FGeneration;
    if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
  }
  FCond.notify_all();
}

void TElSSLRetransmissionTimer::Stop() {
  {
    std::lock_guard<std::mutex> g(FMutex);
    FEnabled = false;
    ++FGeneration;
  }
  FCond.notify_all();
}

void TElSSLRetransmissionTimer::Run() {
  std::unique_lock<std::mutex> lock(FMutex);
  while (!FQuit) {
    if (!FEnabled) {
      FCond.wait(lock, [this] { return FQuit || FEnabled; });
      continue;
    }
    const uint64_t generation = FGeneration;
    const auto interval = std::chrono::milliseconds(std::max<int32_t>(Interval, 1));
    // A Start or Stop meanwhile begins a new period.
    if (FCond.wait_for(lock, interval, [&] { return FQuit || FGeneration != generation; })) continue;
    auto handler = OnTimeout;
    lock.unlock();
    if (handler) handler();
    lock.lock();
  }
}

// --- engine operations of datagram mode ------------------------------------------------------

namespace {
using Items = std::vector<std::unique_ptr<TElDTLSFlightItem>>;

std::vector<const TElDTLSFlightItem*> FragmentsOf(const Items& items, int32_t MessageType) {
  std::vector<const TElDTLSFlightItem*> r;
  for (const auto& i : items)
    if (i->Kind == 2 && i->MessageType == MessageType) r.push_back(i.get());
  std::stable_sort(r.begin(), r.end(),
                   [](const TElDTLSFlightItem* a, const TElDTLSFlightItem* b) {
                     return a->FragmentOffset < b->FragmentOffset;
                   });
  return r;
}

bool HasChangeCipherSpecMarker(const Items& items) {
  for (const auto& i : items)
    if (i->Kind == 0) return true;
  return false;
}
}  // namespace

void TElSSLClass::ClearFlight() { FFlight.clear(); }

void TElSSLClass::RetransmitFlight(bool StopAfter) {
  for (const auto& item : FFlight)
    SendDataOnRecordLayer(item->Kind, item->Bytes.data(), int32_t(item->Bytes.size()), item->Epoch,
                          item->Epoch != 0);
  if (StopAfter) StopRetransmissionTimer();
  else StartRetransmissionTimer();
}

void TElSSLClass::ClearReceivedFragments() { FReceivedFragments.clear(); }

bool TElSSLClass::HasHandshakeFragment(int32_t MessageType) const {
  return !FragmentsOf(FReceivedFragments, MessageType).empty();
}

int32_t TElSSLClass::GetMessageSeqByType(int32_t MessageType) const {
  for (const auto& i : FReceivedFragments)
    if (i->Kind == 2 && i->MessageType == MessageType) return i->MessageSeq;
  return -1;
}

int32_t TElSSLClass::GetMessageTypeBySeq(int32_t MessageSeq) const {
  for (const auto& i : FReceivedFragments)
    if (i->Kind == 2 && i->MessageSeq == MessageSeq) return i->MessageType;
  return -1;
}

bool TElSSLClass::IsHandshakeMessageComplete(int32_t MessageType) const {
  auto frags = FragmentsOf(FReceivedFragments, MessageType);
  if (frags.empty()) return false;
  int64_t covered = 0;
  for (const auto* f : frags) {
    if (f->FragmentOffset > covered) return false;
    covered = std::max<int64_t>(covered, int64_t(f->FragmentOffset) + f->FragmentLength);
  }
  return covered == frags.front()->TotalLength;
}

bool TElSSLClass::IsFlightComplete(int32_t First, int32_t Last, bool NeedsChangeCipherSpec) const {
  bool complete = true;
  if (!(FOptions & (1u << ssloOpenSSLDTLSWorkaround))) {
    for (int32_t seq = First; seq <= Last && complete; ++seq) {
      int32_t type = GetMessageTypeBySeq(seq);
      complete = type >= 0 && IsHandshakeMessageComplete(type);
    }
  } else {
    int32_t missing = 0;
    for (int32_t seq = First; seq <= Last && complete; ++seq) {
      int32_t type = GetMessageTypeBySeq(seq);
      if (type < 0) ++missing;
      else complete = IsHandshakeMessageComplete(type);
    }
    if (complete) complete = missing == 0 || (missing == 1 && HasChangeCipherSpecMarker(FReceivedFragments));
  }
  if (complete && NeedsChangeCipherSpec) complete = HasChangeCipherSpecMarker(FReceivedFragments);
  return complete;
}

ByteArray TElSSLClass::AssembleHandshakeMessage(int32_t MessageType) const {
  auto frags = FragmentsOf(FReceivedFragments, MessageType);
  if (frags.empty()) return {};
  const uint32_t total = uint32_t(std::max(frags.front()->TotalLength, 0));
  const uint32_t seq = uint32_t(frags.front()->MessageSeq);
  ByteArray m(12 + size_t(total), 0);
  m[0] = uint8_t(MessageType);
  m[1] = uint8_t(total >> 16), m[2] = uint8_t(total >> 8), m[3] = uint8_t(total);
  m[4] = uint8_t(seq >> 8), m[5] = uint8_t(seq);
  m[9] = m[1], m[10] = m[2], m[11] = m[3];
  for (const auto* f : frags) {
    // A fragment is copied only as far as it lies inside the message.
    if (f->FragmentOffset < 0 || uint32_t(f->FragmentOffset) >= total) continue;
    size_t n = std::min<size_t>(f->Bytes.size(), total - uint32_t(f->FragmentOffset));
    std::memcpy(m.data() + 12 + f->FragmentOffset, f->Bytes.data(), n);
  }
  return m;
}

void TElSSLClass::ResetHandshakeReassembly(bool Expect, int32_t First, int32_t Last) {
  if (Last != -1) FNextReceiveSeq = Last;
  FExpectedSeqFirst = Expect ? First : -1;
  FExpectedSeqLast = Expect ? Last : -1;
  ClearReceivedFragments();
}

bool TElSSLClass::IsMessageSeqExpected(int32_t MessageSeq) const {
  return FExpectedSeqFirst >= 0 && FExpectedSeqLast >= 0 && FExpectedSeqFirst <= MessageSeq &&
         MessageSeq <= FExpectedSeqLast;
}

bool TElSSLClass::IsRecordReplayed(uint64_t RecordNumber, bool UseNextWindow) const {
  return (UseNextWindow ? FNextReplayWindow : FReplayWindow).IsReplayed(RecordNumber);
}

void TElSSLClass::MarkRecordReceived(uint64_t RecordNumber, bool UseNextWindow) {
  (UseNextWindow ? FNextReplayWindow : FReplayWindow).Mark(RecordNumber);
}

void TElSSLClass::StartRetransmissionTimer() {
  if (!FUseRetransmissionTimer || !FRetransmissionTimer) return;
  if (FRetransmissionTimer->GetRunning()) FRetransmissionTimer->Stop();
  FRetransmissionTimer->Start();
}

void TElSSLClass::StopRetransmissionTimer() {
  if (FUseRetransmissionTimer && FRetransmissionTimer && FRetransmissionTimer->GetRunning())
    FRetransmissionTimer->Stop();
}

void TElSSLClass::OnRetransmissionTimer() {
  Lock();
  try {
    if (FRetransmissionTimer && FRetransmissionTimer->GetRunning() && !FFlight.empty()) {
      FRetransmissionTimer->Stop();
      RetransmitFlight(false);
    }
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
}

}  // namespace ovik
