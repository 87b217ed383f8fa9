#pragma once
// A file's bytes read in place: a span of an open file handed to a consumer
// piece by piece where the page cache holds it (mapped a window at a time,
// read ahead of the consumer), instead of copied out by read calls. For a
// consumer slower than memory (a digest), this spares the copy: about a
// sixth of hashing a large file.
//
// Reading a mapping has a hazard that reading by calls lacks: should another
// process shorten the file while it is read (or the disk fail under it),
// the pages that left raise SIGBUS when touched. The read guards against
// that: on its thread, in its window, such pages read as zeros, the read
// stops and reports that the file could not be read whole, and the process
// goes on.
#include <cstdint>
#include <functional>

#include "rtl/bytes.h"

namespace ovik {

class TElFileView {
public:
  // A view of the open file `handle`, which stays the caller's.
  explicit TElFileView(int handle) noexcept : FHandle(handle) {}

  // Hands the bytes [offset, offset + length) of the file to `consume`, in
  // order, in pieces of at most kPiece bytes. A window that can't be mapped
  // (a pipe, a special file, no address room) is read by calls instead.
  // True when every byte was read from the file; false when part of it could
  // not be (the file shrank or failed): the consumer then had its last piece.
  template <class Consume>
  bool Read(int64_t offset, int64_t length, Consume&& consume) {
    if (offset < 0 || length < 0 || length > INT64_MAX - offset) return false;
    // A mapping reads as zeros past the end of the file, to the end of its
    // page, without a fault: the file's size tells, before and after.
    bool mapped = false;
    for (int64_t done = 0; done < length;) {
      const int64_t n = length - done < kWindow ? length - done : kWindow;
      TWindow w(FHandle, offset + done, n);
      if (!w.Data()) {
        if (!ReadByCalls(offset + done, n, [&](ByteSpan piece) { consume(piece); })) return false;
      } else {
        if (!mapped && !Holds(offset + length)) return false;
        mapped = true;
        for (int64_t k = 0; k < n; k += kPiece) {
          w.Ahead(k + kPiece);
          consume(ByteSpan(w.Data() + k, size_t(n - k < kPiece ? n - k : kPiece)));
          if (w.Failed()) return false;
        }
      }
      done += n;
    }
    return !mapped || Holds(offset + length);
  }

  static constexpr int64_t kPiece = 1024;
  static constexpr int64_t kWindow = int64_t(1) << 20;

  // One window of the file mapped with its pages, the span known to the
  // SIGBUS handler while it lives: pages the file lost since read as zeros
  // and set Failed. Windows may live side by side on a thread and end in
  // any order; each ends on the thread that made it (the guard's list is
  // that thread's own). A reader that walks a span back and forth holds one
  // itself; it asks Holds, after mapping, whether the file reached the
  // window's end. A window mapped without its pages (`populate` false)
  // brings in the pages of each span it is about to read with Bring: a
  // reader that jumps about a large window pays for what it reads, not
  // for a fresh mapping at each jump.
  class TWindow {
  public:
    TWindow(int handle, int64_t offset, int64_t length, bool populate = true) noexcept;
    ~TWindow();
    TWindow(const TWindow&) = delete;
    TWindow& operator=(const TWindow&) = delete;
    // Nil when the window could not be mapped.
    const uint8_t* Data() const noexcept { return FData; }
    // The piece at `next` is fetched into the cache ahead of its turn: the
    // consumer is latency-bound and the processor's own prefetch stops at
    // each page's end.
    void Ahead(int64_t next) const noexcept {
      for (int64_t k = next; k < next + kPiece && k < FLength; k += 64) __builtin_prefetch(FData + k);
    }
    bool Failed() const noexcept;
    // The pages of [offset, offset + length) of the window mapped now, in
    // one call; pages the file no longer has are left to the guard.
    void Bring(int64_t offset, int64_t length) const noexcept;
    // The pages wholly within [offset, offset + length) of the window
    // unmapped from the process (the file keeps them): a page touched
    // again comes back as it came the first time.
    void Release(int64_t offset, int64_t length) const noexcept;

  private:
    const uint8_t* FData = nullptr;
    int64_t FLength;
    void* FMap = nullptr;
    size_t FMapLength = 0;
    void* FRecord = nullptr;
  };

  // False when the file is shorter than `end`, or can't be asked.
  bool Holds(int64_t end) const noexcept;

private:
  // The span by read calls, through one buffer.
  bool ReadByCalls(int64_t offset, int64_t length, const std::function<void(ByteSpan)>& consume);

  int FHandle;
};

}  // namespace ovik
