#pragma once
// Byte buffers and the helpers every layer uses on them: hex, Base64,
// constant-time compares and selects, big- and little-endian access.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ovik {

using ByteArray = std::vector<uint8_t>;
using ByteSpan = std::span<const uint8_t>;

// Overwrites memory in a way the compiler may not drop.
void SecureZero(void* p, size_t n) noexcept;

// Allocator that wipes memory before it is freed: secrets (key values, seeds,
// passphrases, PINs) live in SecureBytes.
template <class T>
struct ZeroingAllocator {
  using value_type = T;
  ZeroingAllocator() noexcept = default;
  template <class U>
  ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) noexcept {
    SecureZero(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const ZeroingAllocator<U>&) const noexcept { return true; }
};
using SecureBytes = std::vector<uint8_t, ZeroingAllocator<uint8_t>>;

inline ByteArray ToByteArray(ByteSpan s) { return ByteArray(s.begin(), s.end()); }
inline SecureBytes ToSecureBytes(ByteSpan s) { return SecureBytes(s.begin(), s.end()); }
inline ByteArray BytesOf(std::string_view s) { return ByteArray(s.begin(), s.end()); }
inline std::string StringOf(ByteSpan b) { return std::string(b.begin(), b.end()); }

// --- hexadecimal -----------------------------------------------------------
std::string BinaryToHex(ByteSpan data, bool upperCase = true);
std::string BinaryToHexLower(ByteSpan data);
// Strict: even length, hex digits only (either case). Throws EConvertError.
ByteArray HexToBinary(std::string_view hex);
// Same, without throwing: false on bad input.
bool TryHexToBinary(std::string_view hex, ByteArray& out);
int HexDigitValue(char c) noexcept;  // -1 when not a hex digit

// --- Base64 ----------------------------------------------------------------
std::string Base64Encode(ByteSpan data, bool pad = true);
std::string Base64UrlEncode(ByteSpan data, bool pad = false);
// Strict: the standard alphabet, correct padding, no other characters.
bool Base64DecodeStrict(std::string_view text, ByteArray& out);
// Tolerant: skips whitespace and other characters outside the alphabet,
// accepts missing padding and both alphabets.
ByteArray Base64DecodeTolerant(std::string_view text);
bool Base64UrlDecode(std::string_view text, ByteArray& out);

// --- constant time ---------------------------------------------------------
// Equality of two equal-length buffers without an early exit.
bool ConstantTimeEqual(const uint8_t* a, const uint8_t* b, size_t n) noexcept;
bool ConstantTimeEqual(ByteSpan a, ByteSpan b) noexcept;  // lengths are public
// All-ones mask when x == 0 / x != 0 / a < b, else 0.
inline uint64_t CTMaskIsZero(uint64_t x) noexcept {
  return ~(0 - ((x | (0 - x)) >> 63));
}
inline uint64_t CTMaskNonZero(uint64_t x) noexcept { return ~CTMaskIsZero(x); }
inline uint64_t CTMaskEqual(uint64_t a, uint64_t b) noexcept { return CTMaskIsZero(a ^ b); }
inline uint64_t CTMaskLess(uint64_t a, uint64_t b) noexcept {
  return 0 - ((a ^ ((a ^ b) | ((a - b) ^ b))) >> 63);
}
inline uint64_t CTSelect(uint64_t mask, uint64_t a, uint64_t b) noexcept {
  return (a & mask) | (b & ~mask);
}
// dst := src where mask is all ones; unchanged where it is 0.
void CTConditionalCopy(uint64_t mask, uint8_t* dst, const uint8_t* src, size_t n) noexcept;
// Declares n bytes computed from secrets public from here on: the width of a
// secret prime, the verdict of a fault check. Only the checks of the tests
// see it: valgrind's memcheck, which treats secrets as undefined, stops
// tracking these bytes; otherwise it does nothing.
void CTDeclassify(const void* p, size_t n) noexcept;

// --- endianness ------------------------------------------------------------
inline uint16_t LoadBE16(const uint8_t* p) noexcept { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t LoadBE32(const uint8_t* p) noexcept {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint64_t LoadBE64(const uint8_t* p) noexcept {
  return uint64_t(LoadBE32(p)) << 32 | LoadBE32(p + 4);
}
inline uint16_t LoadLE16(const uint8_t* p) noexcept { return uint16_t(p[1] << 8 | p[0]); }
inline uint32_t LoadLE32(const uint8_t* p) noexcept {
  return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
inline uint64_t LoadLE64(const uint8_t* p) noexcept {
  return uint64_t(LoadLE32(p + 4)) << 32 | LoadLE32(p);
}
inline void StoreBE16(uint8_t* p, uint16_t v) noexcept { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void StoreBE32(uint8_t* p, uint32_t v) noexcept {
  p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline void StoreBE64(uint8_t* p, uint64_t v) noexcept {
  StoreBE32(p, uint32_t(v >> 32)); StoreBE32(p + 4, uint32_t(v));
}
inline void StoreLE16(uint8_t* p, uint16_t v) noexcept { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void StoreLE32(uint8_t* p, uint32_t v) noexcept {
  p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline void StoreLE64(uint8_t* p, uint64_t v) noexcept {
  StoreLE32(p, uint32_t(v)); StoreLE32(p + 4, uint32_t(v >> 32));
}

// Bounds-checked sequential reader over outside data. Every read checks what
// is left and throws EReadError instead of reading past the end.
class ByteReader {
public:
  explicit ByteReader(ByteSpan data) : FData(data) {}
  size_t Position() const noexcept { return FPos; }
  size_t Remaining() const noexcept { return FData.size() - FPos; }
  bool AtEnd() const noexcept { return FPos >= FData.size(); }
  void Seek(size_t pos);
  void Skip(size_t n);
  uint8_t U8();
  uint16_t BE16();
  uint32_t BE24();
  uint32_t BE32();
  uint64_t BE64();
  uint16_t LE16();
  uint32_t LE32();
  uint64_t LE64();
  ByteSpan Bytes(size_t n);
  ByteArray Copy(size_t n) { return ToByteArray(Bytes(n)); }

private:
  void Need(size_t n) const;
  ByteSpan FData;
  size_t FPos = 0;
};

// Appending writer for wire formats.
class ByteWriter {
public:
  ByteArray& Data() noexcept { return FData; }
  void U8(uint8_t v) { FData.push_back(v); }
  void BE16(uint16_t v);
  void BE24(uint32_t v);
  void BE32(uint32_t v);
  void BE64(uint64_t v);
  void LE16(uint16_t v);
  void LE32(uint32_t v);
  void LE64(uint64_t v);
  void Bytes(ByteSpan b) { FData.insert(FData.end(), b.begin(), b.end()); }

private:
  ByteArray FData;
};

}  // namespace ovik
