#pragma once
// Deflate compression of TLS 1.0-1.2 records (RFC 3749): one zlib stream
// per direction that lasts for the whole connection, each record ending
// with a flush so that the peer can inflate it on its own.
#include <cstddef>
#include <memory>

#include "rtl/bytes.h"

namespace ovik {

class TElTLSRecordCompression {
public:
  // RFC 5246 6.2.2: no record inflates past 2^14 bytes, and no compressed
  // fragment exceeds 2^14 + 1024.
  static constexpr size_t MaxInflated = 16384;
  static constexpr size_t MaxCompressed = 16384 + 1024;

  TElTLSRecordCompression();
  ~TElTLSRecordCompression();
  TElTLSRecordCompression(const TElTLSRecordCompression&) = delete;
  TElTLSRecordCompression& operator=(const TElTLSRecordCompression&) = delete;

  // Opens the sending (deflate, level 9) or the receiving stream; an open
  // one is started over.
  void OpenDeflate();
  void OpenInflate();
  bool IsDeflateActive() const noexcept;
  bool IsInflateActive() const noexcept;
  void CloseDeflate() noexcept;
  void CloseInflate() noexcept;
  void Release() noexcept {
    CloseDeflate();
    CloseInflate();
  }

  // Deflates one record's data into Out (replaced). False on a zlib error
  // or an output past MaxCompressed.
  bool Compress(ByteSpan Data, ByteArray& Out);
  // Inflates one record's data into Out (replaced). False on a zlib error,
  // on input left over, and as soon as the output would pass MaxInflated.
  bool Decompress(ByteSpan Data, ByteArray& Out);

private:
  struct TStreams;
  std::unique_ptr<TStreams> FStreams;
};

}  // namespace ovik
