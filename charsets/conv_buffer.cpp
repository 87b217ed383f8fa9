/*
 * Moves bytes between charsets and streams through a buffer with a cursor, and provides the memory
 * streams and the pool that feed it. The buffer keeps cursor <= count <= array size, and each
 * operation restores that order before it returns. Reads that run short leave their bytes
 * buffered, so a character cut off by the end of the input can be tried again. The streams
 * likewise keep a logical size apart from the array length, and the subclasses hold the two equal
 * when they resize.
 */
#include "charsets/conv_buffer.h"

#include <algorithm>
#include <cstring>

#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace ovik {

// --- TPlConvBuffer -----------------------------------------------------------

void TPlConvBuffer::Grow(int32_t needed) {
  // The array size is room, not content; FCount tells how much is in use. Growing may move the
  // array, so a pointer from WriteRoom or Data does not outlive the next call that adds bytes.
  if (needed <= int32_t(FData.size())) return;
  // Grows to the needed size raised to the next multiple of 8.
  FData.resize(size_t((needed + 7) & ~7));
}

void TPlConvBuffer::SetCapacity(int32_t n) {
  if (n < 0) n = 0;
  FData.resize(size_t(n));
  if (FCount > n) FCount = n;
  if (FCursor > FCount) FCursor = FCount;
}

void TPlConvBuffer::MoveUnreadToFront() {
  // The ranges may overlap, hence memmove. The cursor is left for Restart to zero: with count 5
  // and cursor 3, two bytes move to the front and the count becomes 2.
  std::memmove(FData.data(), FData.data() + FCursor, size_t(FCount - FCursor));
  FCount -= FCursor;
}

uint8_t TPlConvBuffer::ReadByte(TElStream* source, bool& ok) {
  uint8_t b = 0;
  // The null test matters: with no source and no fast source set, the two pointers would compare
  // equal.
  if (source != nullptr && source == static_cast<TElStream*>(FFastSource)) {
    int v = FFastSource->ReadOne();
    if (v < 0) {
      ok = false;
      return 0;
    }
    b = uint8_t(v);
  } else if (source == nullptr || source->Read(&b, 1) != 1) {
    ok = false;
    return 0;
  }
  Grow(FCount + 1);
  FData[size_t(FCount++)] = b;
  FCursor = FCount;
  ok = true;
  return b;
}

uint16_t TPlConvBuffer::GetWord(TElStream* source, bool& ok) {
  uint8_t lo = GetByte(source, ok);
  if (!ok) return 0;
  uint8_t hi = GetByte(source, ok);
  if (!ok) {
    // Gives the low byte back, so a failed read leaves the cursor where it was.
    UngetByte();
    return 0;
  }
  return uint16_t(lo | (hi << 8));
}

uint32_t TPlConvBuffer::GetLong(TElStream* source, bool& ok) {
  int32_t start = FCursor;
  uint16_t lo = GetWord(source, ok);
  if (ok) {
    uint16_t hi = GetWord(source, ok);
    if (ok) return uint32_t(lo) | (uint32_t(hi) << 16);
  }
  // A failed GetWord undoes only its own half, so the saved cursor also gives back a low word that
  // was read in full.
  FCursor = start;
  return 0;
}

bool TPlConvBuffer::Match(TElStream* source, ByteSpan bytes, int32_t shift) {
  if (bytes.empty()) return false;
  int32_t n = int32_t(bytes.size());
  // Fill the buffer without moving the cursor.
  while (FCount - FCursor < n) {
    uint8_t b = 0;
    if (source == nullptr || source->Read(&b, 1) != 1) return false;
    Grow(FCount + 1);
    FData[size_t(FCount++)] = b;
  }
  // Compared as int so that the shift cannot wrap: 0x30 with shift 128 matches 0xB0, and a sum
  // outside 0-255 matches no byte.
  for (int32_t i = 0; i < n; ++i)
    if (int32_t(FData[size_t(FCursor + i)]) != int32_t(bytes[size_t(i)]) + shift) return false;
  FCursor += n;
  return true;
}

void TPlConvBuffer::ReplaceByte(uint8_t value) {
  // Steps back over the byte last read, so the next GetByte answers the new value in its place.
  if (FCursor > 0) --FCursor;
  if (FCursor < FCount) FData[size_t(FCursor)] = value;
}

void TPlConvBuffer::Flush(TElStream* destination) {
  if (FCount == 0) return;
  // Bytes beyond the cursor are not written, yet the reset below drops them too. A null
  // destination just empties the buffer.
  if (destination != nullptr && FCursor > 0) destination->WriteBuffer(FData.data(), FCursor);
  FCount = 0;
  FCursor = 0;
}

void TPlConvBuffer::Put(const uint8_t* bytes, int32_t n) {
  if (n <= 0) return;
  // Appends at the cursor: whatever lay beyond it is overwritten.
  Grow(FCursor + n);
  uint8_t* d = FData.data() + FCursor;
  if (n <= 8) {
    for (int32_t i = 0; i < n; ++i) d[i] = bytes[i];
  } else {
    std::memcpy(d, bytes, size_t(n));
  }
  FCursor += n;
  // Overwriting in the middle does not shorten the content: with count 6 and cursor 2, three bytes
  // move the cursor to 5 and the count stays 6.
  FCount = std::max(FCount, FCursor);
}

uint8_t TPlConvBuffer::RevokeByte() {
  // An empty buffer answers 0, the same as a removed zero byte; GetCount tells them apart.
  if (FCount == 0) return 0;
  uint8_t b = FData[size_t(FCount - 1)];
  --FCount;
  if (FCursor > FCount) FCursor = FCount;
  return b;
}

int32_t TPlConvBuffer::Fill(TElStream* source, int32_t n) {
  if (source == nullptr || n <= 0) return 0;
  Grow(FCount + n);
  int64_t got = source->Read(FData.data() + FCount, n);
  if (got <= 0) return 0;
  if (got > n) got = n;
  FCount += int32_t(got);
  return int32_t(got);
}

void TPlConvBuffer::Discard(int32_t n) {
  if (n <= 0) return;
  if (n > FCount) n = FCount;
  std::memmove(FData.data(), FData.data() + n, size_t(FCount - n));
  FCount -= n;
  // With count 10 and cursor 6, dropping 4 leaves count 6 and cursor 2. A cursor inside the
  // dropped part goes to 0.
  FCursor = FCursor > n ? FCursor - n : 0;
}

// --- string streams ----------------------------------------------------------

int64_t TPlCustomStringStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  int64_t n = std::min<int64_t>(count, int64_t(FSize) - FPosition);
  if (n <= 0) return 0;
  if (n == 1) {
    *static_cast<uint8_t*>(buffer) = FData[size_t(FPosition)];
  } else {
    std::memcpy(buffer, FData.data() + FPosition, size_t(n));
  }
  FPosition += int32_t(n);
  return n;
}

int64_t TPlCustomStringStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  int64_t end = int64_t(FPosition) + count;
  if (end > INT32_MAX) throw EWriteError("Stream write error");
  // A virtual call that may round up: in a wide stream, one byte written at position 0 gives size
  // 2 and leaves the position at 1.
  if (end > FSize) SetStreamSize(end);
  // A base stream keeps its array; make room when the logical size outgrew it.
  if (size_t(end) > FData.size()) FData.resize(size_t(end));
  if (count == 1) {
    FData[size_t(FPosition)] = *static_cast<const uint8_t*>(buffer);
  } else {
    std::memcpy(FData.data() + FPosition, buffer, size_t(count));
  }
  FPosition = int32_t(end);
  return count;
}

int64_t TPlCustomStringStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t pos = offset;
  if (origin == soCurrent) pos = int64_t(FPosition) + offset;
  else if (origin == soEnd) pos = int64_t(FSize) + offset;
  if (pos < 0 || pos > INT32_MAX) throw EStreamError("Invalid stream position");
  // Seeking past the end enlarges the stream at once, without waiting for a write.
  if (pos > FSize) SetStreamSize(pos);
  FPosition = int32_t(pos);
  return FPosition;
}

void TPlCustomStringStream::SetStreamSize(int64_t newSize) {
  if (newSize < 0) newSize = 0;
  if (newSize > INT32_MAX) throw EStreamError("Invalid stream size");
  FSize = int32_t(newSize);
  // The array is only ever enlarged here; after a shrink, bytes beyond FSize stay in it, and
  // GetBytes still returns them.
  if (size_t(FSize) > FData.size()) FData.resize(size_t(FSize));
  if (FPosition > FSize) FPosition = FSize;
}

ByteArray TPlCustomStringStream::TakeBytes() {
  ByteArray out = std::move(FData);
  Clear();
  return out;
}

void TPlCustomStringStream::Clear() {
  // Pooled streams keep small arrays for reuse; a large one is released so
  // that one big conversion does not pin its memory in the pool.
  if (FData.capacity() > (64u << 10)) {
    ByteArray().swap(FData);
  } else {
    FData.clear();
  }
  FSize = 0;
  FPosition = 0;
}

void TPlAnsiStringStream::SetStreamSize(int64_t newSize) {
  TPlCustomStringStream::SetStreamSize(newSize);
  // Also cuts the array on a shrink. WriteFast appends only while array length, size and position
  // are equal.
  FData.resize(size_t(FSize));
}

void TPlAnsiStringStream::WriteFast(const uint8_t* bytes, int32_t n) {
  if (n <= 0) return;
  // Anything but a plain append, such as a write after seeking back, takes the general path.
  if (size_t(FPosition) != FData.size() || FSize != FPosition) {
    Write(bytes, n);
    return;
  }
  if (int64_t(FPosition) + n > INT32_MAX) throw EWriteError("Stream write error");
  // Appending: the array grows geometrically, without zero-filling ahead.
  if (n <= 8) {
    for (int32_t i = 0; i < n; ++i) FData.push_back(bytes[i]);
  } else {
    FData.insert(FData.end(), bytes, bytes + n);
  }
  FPosition += n;
  FSize = FPosition;
}

void TPlAnsiStringStream::Reserve(size_t n) { FData.reserve(n); }

void TPlAnsiStringStream::TrimToSize() { FData.resize(size_t(FSize)); }

void TPlAnsiStringStream::LoadFromBytes(ByteSpan bytes) {
  if (bytes.size() > size_t(INT32_MAX)) throw EStreamError("Invalid stream size");
  FData.assign(bytes.begin(), bytes.end());
  FPosition = 0;
  FSize = int32_t(FData.size());
}

void TPlWideStringStream::SetStreamSize(int64_t newSize) {
  if (newSize < 0) newSize = 0;
  // An odd size would split a UTF-16 unit, so 5 becomes 6.
  if (newSize & 1) ++newSize;
  TPlCustomStringStream::SetStreamSize(newSize);
  FData.resize(size_t(FSize));
}

void TPlWideStringStream::LoadFromWideString(std::string_view text) {
  FData = Utf8ToUtf16LE(text);
  FPosition = 0;
  FSize = int32_t(FData.size());
}

void TPlWideStringStream::LoadFromUtf16(std::u16string_view text) {
  FData.resize(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    // Low byte first whatever the machine's own order: 0x3042 is stored as 0x42 0x30.
    FData[2 * i] = uint8_t(text[i]);
    FData[2 * i + 1] = uint8_t(text[i] >> 8);
  }
  FPosition = 0;
  FSize = int32_t(FData.size());
}

// --- pools -------------------------------------------------------------------

TPlCustomStringStreamPool::~TPlCustomStringStreamPool() {
  std::lock_guard<std::mutex> lock(FLock);
  for (auto* s : FFree) delete s;
  // Streams still lent out are deleted as well, so a borrower must not outlive the pool.
  for (auto* s : FInUse) delete s;
  FFree.clear();
  FInUse.clear();
}

TPlCustomStringStream* TPlCustomStringStreamPool::Acquire() {
  std::lock_guard<std::mutex> lock(FLock);
  TPlCustomStringStream* s;
  if (!FFree.empty()) {
    // The stream released last is lent first, with the content and position its last borrower
    // left; neither Acquire nor Release clears it.
    s = FFree.back();
    FFree.pop_back();
  } else {
    s = CreateStream();
  }
  FInUse.push_back(s);
  return s;
}

void TPlCustomStringStreamPool::Release(TPlCustomStringStream* stream) {
  std::lock_guard<std::mutex> lock(FLock);
  auto it = std::find(FInUse.begin(), FInUse.end(), stream);
  // A stream that is not lent out is ignored, so releasing one twice cannot list it twice and lend
  // it to two borrowers.
  if (it == FInUse.end()) return;
  FInUse.erase(it);
  FFree.push_back(stream);
}

TPlAnsiStringStreamPool& GetAnsiStringStreamPool() {
  // A function-local static is made once, thread-safely, and freed at exit.
  static TPlAnsiStringStreamPool pool;
  return pool;
}

}  // namespace ovik
