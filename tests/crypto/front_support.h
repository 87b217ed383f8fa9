#pragma once
// Helpers of the front and manager tests.
#include <cstdint>

#include "rtl/streams.h"

namespace ovik::test {

// A stream that claims more bytes than it delivers: its size says Claimed,
// its reads stop after the bytes it holds.
class ShortStream : public TElMemoryStream {
public:
  ShortStream(ByteArray data, int64_t claimed) : TElMemoryStream(std::move(data)), FClaimed(claimed) {}
  int64_t GetSize() override { return FClaimed; }

private:
  int64_t FClaimed;
};

}  // namespace ovik::test
