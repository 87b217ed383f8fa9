#pragma once
// Datagram (DTLS) building blocks of the engine base: kept records and
// received handshake fragments, the 64-entry anti-replay window and the
// retransmission timer.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "rtl/bytes.h"

namespace ovik {

// One kept record (for retransmission) or one received handshake fragment.
class TElDTLSFlightItem {
public:
  // A change-cipher-spec marker: every number 0, Kind 0.
  TElDTLSFlightItem() = default;
  static TElDTLSFlightItem CreateRecord(uint8_t ContentType, const void* Header, int32_t HeaderLength,
                                        const void* Body, int32_t BodyLength, int32_t Epoch);
  static TElDTLSFlightItem CreateHandshakeFragment(int32_t MessageType, int32_t TotalLength, int32_t MessageSeq,
                                                   int32_t FragmentOffset, int32_t FragmentLength,
                                                   const void* Data, int32_t Epoch);

  ByteArray Bytes;
  uint8_t Kind = 0;  // record content type; 2 handshake fragment; 0 marker
  int32_t Epoch = 0;
  int32_t TotalLength = 0;
  int32_t MessageSeq = 0;
  int32_t FragmentOffset = 0;
  int32_t FragmentLength = 0;
  int32_t MessageType = 0;
};

// The sliding window of RFC 6347 section 4.1.2.6.
class TDTLSReplayWindow {
public:
  static constexpr int32_t kSize = 64;
  void Reset() noexcept {
    FEntries.fill(false);
    FBase = 0;
  }
  bool IsReplayed(uint64_t n) const noexcept;
  void Mark(uint64_t n) noexcept;
  uint64_t GetBase() const noexcept { return FBase; }

private:
  std::array<bool, kSize> FEntries{};
  uint64_t FBase = 0;
};

// Calls OnTimeout every Interval ms on its own thread while running.
class TElSSLRetransmissionTimer {
public:
  TElSSLRetransmissionTimer() = default;
  ~TElSSLRetransmissionTimer();
  TElSSLRetransmissionTimer(const TElSSLRetransmissionTimer&) = delete;
  TElSSLRetransmissionTimer& operator=(const TElSSLRetransmissionTimer&) = delete;

  bool GetRunning();
  void Start();
  // Safe from inside OnTimeout.
  void Stop();

  std::function<void()> OnTimeout;
  int32_t Interval = 1000;

private:
  void Run();

  std::mutex FMutex;
  std::condition_variable FCond;
  std::thread FThread;
  bool FEnabled = false;
  bool FQuit = false;
  uint64_t FGeneration = 0;
};

}  // namespace ovik
