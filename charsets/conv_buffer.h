#pragma once
// Conversion buffers between a charset and a stream, and the in-memory
// string streams (with their pool) that run byte strings and UTF-16 text
// through the stream-based conversion machinery.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/bytes.h"
#include "rtl/streams.h"

namespace ovik {

class TPlCustomStringStream;

// What a charset reads bytes from and writes bytes to. When decoding, bytes
// are pulled from the source stream one at a time and kept, so that a charset
// can look ahead and hand bytes back; when encoding, the charset puts its
// bytes here and the caller flushes them to the destination stream.
// Bytes before the cursor have been consumed or written; bytes from the
// cursor to the count were read ahead and not consumed yet.
class TPlConvBuffer final {
public:
  // Answers the cursor; keeps the unread bytes (moved to the front) or drops all.
  int32_t Restart(bool keepUnread) {
    int32_t consumed = FCursor;
    if (keepUnread && FCount > FCursor) {
      MoveUnreadToFront();
    } else {
      FCount = 0;
    }
    FCursor = 0;
    return consumed;
  }
  // Cursor back to 0: the kept bytes are read again.
  void Rewind() { FCursor = 0; }
  // True when the next bytes equal `bytes` (each plus shift); the cursor
  // moves past them only then. The bytes read stay buffered either way.
  bool Match(TElStream* source, ByteSpan bytes, int32_t shift);
  uint8_t GetByte(TElStream* source, bool& ok) {
    if (FCursor < FCount) {
      ok = true;
      return FData[size_t(FCursor++)];
    }
    return ReadByte(source, ok);
  }
  uint16_t GetWord(TElStream* source, bool& ok);  // low byte first
  uint32_t GetLong(TElStream* source, bool& ok);  // low word first
  void UngetByte() {
    if (FCursor > 0) --FCursor;
  }
  void ReplaceByte(uint8_t value);
  void UngetBytes(int32_t n) { FCursor = n <= 0 ? FCursor : (FCursor > n ? FCursor - n : 0); }
  // Writes the bytes before the cursor to the stream in full and empties the buffer.
  void Flush(TElStream* destination);
  void Put(const uint8_t* bytes, int32_t n);
  void PutByte(uint8_t value) {
    if (FCursor >= int32_t(FData.size())) Grow(FCursor + 1);
    FData[size_t(FCursor++)] = value;
    if (FCount < FCursor) FCount = FCursor;
  }
  void PutWord(uint16_t value) {  // low byte first
    uint8_t b[2] = {uint8_t(value), uint8_t(value >> 8)};
    Put(b, 2);
  }
  // Removes and answers the last byte written.
  uint8_t RevokeByte();

  // Block access. Fill reads up to n bytes from the source in one call and
  // keeps them after the buffered ones, unread; it answers how many came.
  int32_t Fill(TElStream* source, int32_t n);
  // Moves the cursor past n unread bytes (a block decoder took them).
  void Skip(int32_t n) { FCursor = FCursor + n < FCount ? FCursor + n : FCount; }
  // Room for n bytes at the cursor for a writer that fills it directly, then
  // Advance by the number it wrote (at most n).
  uint8_t* WriteRoom(int32_t n) {
    if (FCursor + n > int32_t(FData.size())) Grow(FCursor + n);
    return FData.data() + FCursor;
  }
  void Advance(int32_t n) {
    FCursor += n;
    if (FCount < FCursor) FCount = FCursor;
  }
  // Drops the first n bytes; the cursor keeps its place among the others.
  void Discard(int32_t n);

  void SetCapacity(int32_t n);
  // A memory stream that GetByte may read without a virtual call when it is
  // the source it is given (the converter sets it for string streams).
  void SetFastSource(TPlCustomStringStream* s) noexcept { FFastSource = s; }
  int32_t GetCount() const noexcept { return FCount; }
  int32_t GetCursor() const noexcept { return FCursor; }
  const uint8_t* Data() const noexcept { return FData.data(); }

private:
  uint8_t ReadByte(TElStream* source, bool& ok);
  void MoveUnreadToFront();
  void Grow(int32_t needed);

  ByteArray FData;
  int32_t FCount = 0;
  int32_t FCursor = 0;
  TPlCustomStringStream* FFastSource = nullptr;
};

// The buffer interface through which charsets reach their buffer.
using IPlConvBuffer = TPlConvBuffer;
using IPlConvBufferPtr = std::shared_ptr<TPlConvBuffer>;

// In-memory stream over a byte array whose length may exceed the logical size.
class TPlCustomStringStream : public TElStream {
public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t size) override { SetStreamSize(size); }
  virtual void SetStreamSize(int64_t newSize);

  void Clear();
  // The whole array (not only the logical size).
  ByteArray GetBytes() const { return FData; }
  // The same, moved out; the stream is left empty.
  ByteArray TakeBytes();
  // Fast single-byte read for the conversion buffer: -1 at the end.
  int ReadOne() noexcept {
    if (FPosition >= FSize) return -1;
    return FData[size_t(FPosition++)];
  }

protected:
  ByteArray FData;
  int32_t FPosition = 0;
  int32_t FSize = 0;
};

class TPlAnsiStringStream : public TPlCustomStringStream {
public:
  void SetStreamSize(int64_t newSize) override;
  void LoadFromBytes(ByteSpan bytes);
  // Write without the virtual calls, for the converter's per-character output.
  void WriteFast(const uint8_t* bytes, int32_t n);
  // Room for n bytes without changing the size.
  void Reserve(size_t n);
  void TrimToSize();
};

// Holds UTF-16 little-endian text; sizes are rounded up to whole units.
class TPlWideStringStream : public TPlCustomStringStream {
public:
  void SetStreamSize(int64_t newSize) override;
  // The text (UTF-8) becomes its UTF-16 little-endian bytes.
  void LoadFromWideString(std::string_view text);
  void LoadFromUtf16(std::u16string_view text);
};

// Recycles string streams so that short conversions allocate little.
class TPlCustomStringStreamPool {
public:
  virtual ~TPlCustomStringStreamPool();
  TPlCustomStringStream* Acquire();
  void Release(TPlCustomStringStream* stream);

protected:
  virtual TPlCustomStringStream* CreateStream() { return new TPlCustomStringStream(); }

private:
  std::mutex FLock;
  std::vector<TPlCustomStringStream*> FFree;
  std::vector<TPlCustomStringStream*> FInUse;
};

class TPlAnsiStringStreamPool : public TPlCustomStringStreamPool {
protected:
  TPlCustomStringStream* CreateStream() override { return new TPlAnsiStringStream(); }
};

// The process-wide pool, made on first use and freed at program end.
TPlAnsiStringStreamPool& GetAnsiStringStreamPool();

}  // namespace ovik
