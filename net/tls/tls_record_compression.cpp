/*
 * Runs each record through one of two independent zlib streams whose history carries over from one
 * record to the next. Compress and Decompress lend the stream the caller's buffers for a single
 * call and clear the pointers before returning. Records must therefore pass in connection order,
 * and one that failed inside zlib cannot simply be retried, since the stream may already have
 * taken in its bytes.
 */
#include "net/tls/tls_record_compression.h"

#include <zlib.h>

namespace ovik {

// Initialised zlib state points back at its z_stream, so both structs stay at one heap address;
// the flags tell the Close methods whether there is anything to end.
struct TElTLSRecordCompression::TStreams {
  z_stream Deflate{};
  z_stream Inflate{};
  bool DeflateActive = false;
  bool InflateActive = false;
};

TElTLSRecordCompression::TElTLSRecordCompression() : FStreams(std::make_unique<TStreams>()) {}

TElTLSRecordCompression::~TElTLSRecordCompression() { Release(); }

void TElTLSRecordCompression::OpenDeflate() {
  CloseDeflate();
  TStreams& s = *FStreams;
  // Zeroed zalloc, zfree and opaque make zlib use its default allocator.
  s.Deflate = z_stream{};
  s.DeflateActive = deflateInit(&s.Deflate, 9) == Z_OK;
}

void TElTLSRecordCompression::OpenInflate() {
  CloseInflate();
  TStreams& s = *FStreams;
  s.Inflate = z_stream{};
  s.InflateActive = inflateInit(&s.Inflate) == Z_OK;
}

bool TElTLSRecordCompression::IsDeflateActive() const noexcept { return FStreams->DeflateActive; }
bool TElTLSRecordCompression::IsInflateActive() const noexcept { return FStreams->InflateActive; }

void TElTLSRecordCompression::CloseDeflate() noexcept {
  if (FStreams->DeflateActive) deflateEnd(&FStreams->Deflate);
  FStreams->DeflateActive = false;
}

void TElTLSRecordCompression::CloseInflate() noexcept {
  if (FStreams->InflateActive) inflateEnd(&FStreams->Inflate);
  FStreams->InflateActive = false;
}

bool TElTLSRecordCompression::Compress(ByteSpan Data, ByteArray& Out) {
  TStreams& s = *FStreams;
  if (!s.DeflateActive || Data.size() > MaxInflated) return false;
  // deflateBound does not count the flush marker; a few bytes more do.
  Out.resize(deflateBound(&s.Deflate, uLong(Data.size())) + 16);
  s.Deflate.next_in = const_cast<Bytef*>(Data.data());
  s.Deflate.avail_in = uInt(Data.size());
  s.Deflate.next_out = Out.data();
  s.Deflate.avail_out = uInt(Out.size());
  const int r = deflate(&s.Deflate, Z_PARTIAL_FLUSH);
  const size_t written = Out.size() - s.Deflate.avail_out;
  s.Deflate.next_in = nullptr;
  s.Deflate.next_out = nullptr;
  // A full output buffer may mean that the flush is incomplete, so avail_out of 0 counts as
  // failure even with Z_OK.
  if (r != Z_OK || s.Deflate.avail_in != 0 || s.Deflate.avail_out == 0 || written > MaxCompressed) return false;
  Out.resize(written);
  return true;
}

bool TElTLSRecordCompression::Decompress(ByteSpan Data, ByteArray& Out) {
  TStreams& s = *FStreams;
  Out.clear();
  if (!s.InflateActive || Data.size() > MaxCompressed) return false;
  // One byte of room past the limit tells a full record from a bomb.
  Out.resize(MaxInflated + 1);
  s.Inflate.next_in = const_cast<Bytef*>(Data.data());
  s.Inflate.avail_in = uInt(Data.size());
  s.Inflate.next_out = Out.data();
  s.Inflate.avail_out = uInt(Out.size());
  // An output of 16384 bytes leaves avail_out at 1 and passes; a 16385th byte fills the buffer,
  // stops the loop and fails the produced check. Z_STREAM_END gives false too, as the stream has
  // to go on with the next record.
  int r = Z_OK;
  while (r == Z_OK && s.Inflate.avail_in > 0 && s.Inflate.avail_out > 0) r = inflate(&s.Inflate, Z_SYNC_FLUSH);
  const size_t produced = Out.size() - s.Inflate.avail_out;
  const bool inputLeft = s.Inflate.avail_in != 0;
  s.Inflate.next_in = nullptr;
  s.Inflate.next_out = nullptr;
  // An empty record makes no progress (Z_BUF_ERROR) and inflates to nothing.
  const bool ok = (r == Z_OK || (r == Z_BUF_ERROR && Data.empty())) && !inputLeft && produced <= MaxInflated;
  Out.resize(ok ? produced : 0);
  return ok;
}

}  // namespace ovik
