#pragma once
// Tables of the single-byte character sets the codecs read without the
// character-set registry.
#include <cstddef>
#include <cstdint>

namespace ovik::xmlcodec {

struct SingleByteTable {
  const char* name;
  const char* aliases[8];
  const uint16_t* upper;  // 0x80-0xFF; nullptr: the byte is its code point
  int limit;              // bytes at or above it do not decode (ASCII: 128)
};
extern const SingleByteTable kSingleByteTables[];
extern const size_t kSingleByteTableCount;

}  // namespace ovik::xmlcodec
