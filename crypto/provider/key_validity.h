#pragma once
// Whether a key is valid, found by its first use and then only read: many
// threads may use one key at once (a server signs every handshake with
// its one key), so the answer is published whole or not at all.
#include <atomic>
#include <cstdint>

namespace ovik {

class TElKeyValidity {
public:
  TElKeyValidity() = default;
  TElKeyValidity(const TElKeyValidity& Other) noexcept : FState(Other.FState.load(std::memory_order_acquire)) {}
  TElKeyValidity& operator=(const TElKeyValidity& Other) noexcept {
    FState.store(Other.FState.load(std::memory_order_acquire), std::memory_order_release);
    return *this;
  }
  // The known answer, or Check's, kept.
  template <class TCheck>
  bool Get(TCheck&& Check) {
    uint8_t state = FState.load(std::memory_order_acquire);
    if (state == kUnknown) {
      state = Check() ? kValid : kInvalid;
      FState.store(state, std::memory_order_release);
    }
    return state == kValid;
  }
  // The key changed: the next use looks again.
  void Forget() noexcept { FState.store(kUnknown, std::memory_order_release); }

private:
  static constexpr uint8_t kUnknown = 0, kValid = 1, kInvalid = 2;
  std::atomic<uint8_t> FState{kUnknown};
};

}  // namespace ovik
