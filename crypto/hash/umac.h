#pragma once
// UMAC (RFC 4418) with AES-128: UMAC-32, -64, -96 and -128 (tags of 4, 8,
// 12 and 16 bytes). Streams the message; the nonce is given at Finish.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rtl/bytes.h"

namespace ovik {

class TElUMAC {
public:
  // Key: 16 bytes; tag length 4, 8, 12 or 16. EArgumentError otherwise.
  TElUMAC(ByteSpan key, int32_t tagLength);
  ~TElUMAC();
  TElUMAC(const TElUMAC&) = default;  // a clone carries the running state
  TElUMAC& operator=(const TElUMAC&) = default;

  int32_t GetTagLength() const noexcept { return FTagLength; }
  void Reset() noexcept;
  void Update(const void* data, size_t length) noexcept;
  // Nonce of 1 to 16 bytes (EArgumentError otherwise). Ends the message.
  ByteArray Finish(ByteSpan nonce);

private:
  struct Lane {  // one UHASH iteration
    uint64_t Y64 = 1;
    uint64_t Y128Hi = 0, Y128Lo = 0;
    uint64_t Half = 0;     // first 8 bytes of a pending 16-byte word
    bool HasHalf = false;
    uint64_t FirstNH = 0;  // L1 output of the first chunk
  };
  void Chunk(const uint8_t* data, size_t length);
  void FeedL2(Lane& lane, int iter, uint64_t nh);

  int32_t FTagLength;
  int FIters;
  ByteArray FKey;         // the AES key, kept for the pad derivation
  std::vector<uint32_t> FL1Key;  // 256 + 4 * (iters - 1) words
  uint64_t FK64[4];
  uint64_t FK128Hi[4], FK128Lo[4];
  uint64_t FL3Key1[4][8];
  uint32_t FL3Key2[4];
  Lane FLanes[4];
  uint8_t FBuffer[1024];
  size_t FBuffered = 0;
  uint64_t FTotal = 0;
  uint64_t FChunks = 0;    // L1 outputs produced
};

}  // namespace ovik
