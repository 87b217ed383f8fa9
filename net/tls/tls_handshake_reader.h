#pragma once
// Reading and writing handshake message bodies: every length is checked
// against what is left before anything is read.
#include <cstddef>
#include <cstdint>

#include "rtl/bytes.h"

namespace ovik {

// A bounds-checked reader over one message body.
class THSReader {
public:
  explicit THSReader(ByteSpan Data) : FData(Data) {}
  bool Need(size_t n) const noexcept { return FPos + n <= FData.size(); }
  size_t Left() const noexcept { return FData.size() - FPos; }
  size_t Pos() const noexcept { return FPos; }
  bool U8(uint32_t& v) { return Int(1, v); }
  bool U16(uint32_t& v) { return Int(2, v); }
  bool U24(uint32_t& v) { return Int(3, v); }
  bool Bytes(size_t n, ByteSpan& v) {
    if (!Need(n)) return false;
    v = FData.subspan(FPos, n);
    FPos += n;
    return true;
  }
  bool Vec8(ByteSpan& v) {
    uint32_t n;
    return U8(n) && Bytes(n, v);
  }
  bool Vec16(ByteSpan& v) {
    uint32_t n;
    return U16(n) && Bytes(n, v);
  }
  bool Vec24(ByteSpan& v) {
    uint32_t n;
    return U24(n) && Bytes(n, v);
  }

private:
  bool Int(size_t n, uint32_t& v) {
    if (!Need(n)) return false;
    v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | FData[FPos + i];
    FPos += n;
    return true;
  }
  ByteSpan FData;
  size_t FPos = 0;
};

// Big-endian lengths and values of a body being written.
inline void HSPut16(ByteArray& b, size_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
inline void HSPut24(ByteArray& b, size_t v) {
  b.push_back(uint8_t(v >> 16));
  HSPut16(b, v);
}
inline void HSPutBytes(ByteArray& b, ByteSpan v) { b.insert(b.end(), v.begin(), v.end()); }

}  // namespace ovik
