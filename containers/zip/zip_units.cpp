/*
 * Runs entry data through the stored, deflate and BZip2 methods in blocks. A unit is driven by
 * Begin, then ProcessBlock for each block, then Finish. Decoders pass their results through
 * EmitDecoded, which checks the size limit, updates the CRC and calls Output; compressors take the
 * CRC from their input, so in both directions it covers the uncompressed bytes. Library state
 * lives in Impl objects whose destructors release it, also when an exception ends the work early.
 */
#include "containers/zip/zip_units.h"

#include <bzlib.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>


namespace ovik {

namespace {

constexpr int32_t kInflatePiece = 70000;

[[noreturn]] void DecompressionFailed(const char* engine, int result) {
  char msg[96];
  std::snprintf(msg, sizeof msg, "Decompression failed, %s returned [%d]", engine, result);
  throw Exception(msg);
}

[[noreturn]] void CompressionFailed(const char* engine, int result) {
  char msg[96];
  std::snprintf(msg, sizeof msg, "Compression failed, %s returned [%d]", engine, result);
  throw Exception(msg);
}

}  // namespace

// FCRC holds the value before the final inversion, hence the inversion on the way in and out: an
// FCRC of 0xFFFFFFFF corresponds to zlib's starting value 0.
void TElZipProcessingUnit::UpdateCRC(const uint8_t* buffer, int32_t offset, int32_t count) {
  // zlib's CRC-32 is the same function, computed several bytes at a time; it
  // takes and gives the finished (inverted) value.
  if (count > 0) FCRC = ~uint32_t(crc32(~FCRC, buffer + offset, uInt(count)));
}

void TElZipProcessingUnit::EmitDecoded(const uint8_t* buffer, int32_t count) {
  if (count <= 0) return;
  // Checked before anything is passed on, so output never exceeds the limit. With a limit of 100
  // and 90 bytes already out, a piece of 20 is refused whole, while one of 10 still passes. A
  // negative limit turns the check off.
  if (OutputLimit >= 0 && FDecoded + count > OutputLimit)
    throw EElZipError(SB_ZIP_ERROR_INVALID_HEADER, "Decompressed data exceeds the declared size");
  FDecoded += count;
  UpdateCRC(buffer, 0, count);
  Output(buffer, 0, count);
}

void TElZipStoredProcessingUnit::ProcessBlock(const uint8_t* buffer, int32_t offset, int32_t& count) {
  if (count <= 0) return;
  EmitDecoded(buffer + offset, count);
}

// --- inflate ---------------------------------------------------------------

struct TElZipDeflateDecompressingUnit::Impl {
  z_stream z{};
  // Set only after a successful init, so the destructor does not end a stream that was never
  // started.
  bool open = false;
  bool ended = false;
  ByteArray out = ByteArray(kInflatePiece);
  ~Impl() {
    if (open) inflateEnd(&z);
  }
};

// Constructor and destructor are defined here because deleting Impl needs its complete type.
TElZipDeflateDecompressingUnit::TElZipDeflateDecompressingUnit() = default;
TElZipDeflateDecompressingUnit::~TElZipDeflateDecompressingUnit() = default;

void TElZipDeflateDecompressingUnit::Begin() {
  TElZipProcessingUnit::Begin();
  FDecoded = 0;
  // zlib has no Deflate64; such entries are refused before a unit is made.
  if (Deflate64) throw EElZipFatalError(SB_ZIP_ERROR_UNSUPPORTED_METHOD, "Compression algorithm is not supported");
  FImpl = std::make_unique<Impl>();
  // Negative window bits select raw deflate data, without the zlib header and checksum, which is
  // how ZIP stores it.
  int r = inflateInit2(&FImpl->z, -MAX_WBITS);
  if (r != Z_OK) DecompressionFailed("inflate", r);
  FImpl->open = true;
}

void TElZipDeflateDecompressingUnit::ProcessBlock(const uint8_t* buffer, int32_t offset, int32_t& count) {
  // Input arriving after the end of the stream is ignored.
  if (count <= 0 || !FImpl || FImpl->ended) return;
  z_stream& z = FImpl->z;
  z.next_in = const_cast<Bytef*>(buffer + offset);
  z.avail_in = uInt(count);
  while (!FImpl->ended) {
    z.next_out = FImpl->out.data();
    z.avail_out = uInt(FImpl->out.size());
    int r = inflate(&z, Z_NO_FLUSH);
    int32_t produced = int32_t(FImpl->out.size() - z.avail_out);
    if (r == Z_STREAM_END) FImpl->ended = true;
    else if (r == Z_BUF_ERROR) {
      // No progress: the input is used up; the next block continues the stream.
      if (produced == 0) break;
    } else if (r != Z_OK) {
      DecompressionFailed("inflate", r);
    }
    // Runs after the end flag is set, so the last piece of a stream is still delivered.
    EmitDecoded(FImpl->out.data(), produced);
    // Spare room in the output shows that zlib has nothing left to give. A full buffer may hide
    // more, so the loop goes round again even without input: 140000 bytes fill two pieces of
    // 70000, and a third call finds nothing and stops at Z_BUF_ERROR.
    if (z.avail_in == 0 && z.avail_out != 0) break;
  }
}

void TElZipDeflateDecompressingUnit::Finish() {
  // Must be read before the reset destroys it. A unit without an Impl counts as not ended and
  // fails as well.
  bool ended = FImpl && FImpl->ended;
  FImpl.reset();
  // A stream that stopped before its end block is truncated data, not an entry.
  if (!ended) DecompressionFailed("inflate", Z_BUF_ERROR);
  TElZipProcessingUnit::Finish();
}

// --- deflate ---------------------------------------------------------------

struct TElZipDeflateCompressingUnit::Impl {
  z_stream z{};
  bool open = false;
  int32_t level = 0;
  int32_t windowBits = 0;
  ByteArray out;
  ~Impl() {
    if (open) deflateEnd(&z);
  }
};

TElZipDeflateCompressingUnit::TElZipDeflateCompressingUnit() = default;
TElZipDeflateCompressingUnit::~TElZipDeflateCompressingUnit() = default;

void TElZipDeflateCompressingUnit::Begin() {
  TElZipProcessingUnit::Begin();
  const int32_t windowBits = -(Deflate64 ? 16 : 15);
  // A unit used for entry after entry keeps its stream and buffer: their
  // ~350 KB, freed and taken again per entry, went back to the kernel each time.
  if (FImpl && FImpl->open && FImpl->level == Level && FImpl->windowBits == windowBits &&
      deflateReset(&FImpl->z) == Z_OK)
    return;
  FImpl = std::make_unique<Impl>();
  int r = deflateInit2(&FImpl->z, Level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  if (r != Z_OK) CompressionFailed("deflate", r);
  // These are recorded only after success, so a failed init leaves open false and the next Begin
  // starts afresh instead of reusing the stream.
  FImpl->open = true;
  FImpl->level = Level;
  FImpl->windowBits = windowBits;
}

void TElZipDeflateCompressingUnit::ProcessBlock(const uint8_t* buffer, int32_t offset, int32_t& count) {
  if (count <= 0) return;
  // The CRC is taken before compression, from the plain bytes. Begin must have run, as FImpl is
  // used without a check.
  UpdateCRC(buffer, offset, count);
  z_stream& z = FImpl->z;
  z.next_in = const_cast<Bytef*>(buffer + offset);
  z.avail_in = uInt(count);
  if (FImpl->out.size() < size_t(count) + 33280) FImpl->out.resize(size_t(count) + 33280);
  for (;;) {
    z.next_out = FImpl->out.data();
    z.avail_out = uInt(FImpl->out.size());
    int r = deflate(&z, Z_PARTIAL_FLUSH);
    // Z_BUF_ERROR is harmless here: it means the previous round filled the buffer exactly and
    // nothing was left to flush.
    if (r != Z_OK && r != Z_BUF_ERROR) CompressionFailed("deflate", r);
    int32_t produced = int32_t(FImpl->out.size() - z.avail_out);
    if (produced > 0) Output(FImpl->out.data(), 0, produced);
    // Output space left over means that this block has been taken in and flushed completely.
    if (z.avail_out != 0) break;
  }
}

void TElZipDeflateCompressingUnit::Finish() {
  z_stream& z = FImpl->z;
  // For an empty entry ProcessBlock never sized the buffer, and deflate could not write its end
  // block into zero bytes.
  if (FImpl->out.size() < 65536) FImpl->out.resize(65536);
  int r;
  do {
    z.next_in = nullptr;
    z.avail_in = 0;
    z.next_out = FImpl->out.data();
    z.avail_out = uInt(FImpl->out.size());
    // Z_OK means the output was full and more is to come, so the loop repeats until Z_STREAM_END.
    // FImpl stays alive afterwards for Begin to reuse.
    r = deflate(&z, Z_FINISH);
    if (r != Z_OK && r != Z_STREAM_END) CompressionFailed("deflate", r);
    int32_t produced = int32_t(FImpl->out.size() - z.avail_out);
    if (produced > 0) Output(FImpl->out.data(), 0, produced);
  } while (r != Z_STREAM_END);
  TElZipProcessingUnit::Finish();
}

// --- BZip2 -----------------------------------------------------------------

struct TElZipBZip2DecompressingUnit::Impl {
  // The library's state points back to this struct, so it must not move; a heap-allocated Impl
  // keeps its address fixed.
  bz_stream b{};
  bool open = false;
  bool ended = false;
  ByteArray out = ByteArray(kInflatePiece);
  ~Impl() {
    if (open) BZ2_bzDecompressEnd(&b);
  }
};

TElZipBZip2DecompressingUnit::TElZipBZip2DecompressingUnit() = default;
TElZipBZip2DecompressingUnit::~TElZipBZip2DecompressingUnit() = default;

void TElZipBZip2DecompressingUnit::Begin() {
  TElZipProcessingUnit::Begin();
  FDecoded = 0;
  FImpl = std::make_unique<Impl>();
  int r = BZ2_bzDecompressInit(&FImpl->b, 0, 0);
  if (r != BZ_OK) DecompressionFailed("BZip2", r);
  FImpl->open = true;
}

void TElZipBZip2DecompressingUnit::ProcessBlock(const uint8_t* buffer, int32_t offset, int32_t& count) {
  if (count <= 0 || !FImpl || FImpl->ended) return;
  bz_stream& b = FImpl->b;
  b.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(buffer + offset));
  b.avail_in = unsigned(count);
  while (!FImpl->ended) {
    b.next_out = reinterpret_cast<char*>(FImpl->out.data());
    b.avail_out = unsigned(FImpl->out.size());
    int r = BZ2_bzDecompress(&b);
    if (r == BZ_STREAM_END) FImpl->ended = true;
    else if (r != BZ_OK) DecompressionFailed("BZip2", r);
    int32_t produced = int32_t(FImpl->out.size() - b.avail_out);
    EmitDecoded(FImpl->out.data(), produced);
    // Unlike zlib, BZip2 reports BZ_OK when it can make no progress, so this test alone ends the
    // loop when the input runs out.
    if (b.avail_in == 0 && b.avail_out != 0) break;
  }
}

void TElZipBZip2DecompressingUnit::Finish() {
  bool ended = FImpl && FImpl->ended;
  FImpl.reset();
  // Without the end of the stream the data is incomplete, even if every block so far decoded well.
  if (!ended) DecompressionFailed("BZip2", BZ_UNEXPECTED_EOF);
  TElZipProcessingUnit::Finish();
}

struct TElZipBZip2CompressingUnit::Impl {
  bz_stream b{};
  bool open = false;
  ByteArray out = ByteArray(65536);
  ~Impl() {
    if (open) BZ2_bzCompressEnd(&b);
  }
};

TElZipBZip2CompressingUnit::TElZipBZip2CompressingUnit() = default;
TElZipBZip2CompressingUnit::~TElZipBZip2CompressingUnit() = default;

void TElZipBZip2CompressingUnit::Begin() {
  TElZipProcessingUnit::Begin();
  FImpl = std::make_unique<Impl>();
  // Level is the block size in units of 100,000 bytes; the library accepts 1 to 9 and anything
  // else ends in an exception here.
  int r = BZ2_bzCompressInit(&FImpl->b, Level, 0, 0);
  if (r != BZ_OK) CompressionFailed("BZip2", r);
  FImpl->open = true;
}

void TElZipBZip2CompressingUnit::ProcessBlock(const uint8_t* buffer, int32_t offset, int32_t& count) {
  if (count <= 0) return;
  UpdateCRC(buffer, offset, count);
  bz_stream& b = FImpl->b;
  b.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(buffer + offset));
  b.avail_in = unsigned(count);
  // Stopping once the input is taken loses nothing: what the library still holds comes out with
  // later blocks or in Finish.
  while (b.avail_in > 0) {
    b.next_out = reinterpret_cast<char*>(FImpl->out.data());
    b.avail_out = unsigned(FImpl->out.size());
    int r = BZ2_bzCompress(&b, BZ_RUN);
    if (r != BZ_RUN_OK) CompressionFailed("BZip2", r);
    int32_t produced = int32_t(FImpl->out.size() - b.avail_out);
    if (produced > 0) Output(FImpl->out.data(), 0, produced);
  }
}

void TElZipBZip2CompressingUnit::Finish() {
  bz_stream& b = FImpl->b;
  int r;
  do {
    b.next_out = reinterpret_cast<char*>(FImpl->out.data());
    b.avail_out = unsigned(FImpl->out.size());
    // avail_in must be 0 here, and it is: ProcessBlock uses up its input, and a fresh stream
    // starts at 0. BZ_FINISH_OK means that more output is waiting.
    r = BZ2_bzCompress(&b, BZ_FINISH);
    if (r != BZ_FINISH_OK && r != BZ_STREAM_END) CompressionFailed("BZip2", r);
    int32_t produced = int32_t(FImpl->out.size() - b.avail_out);
    if (produced > 0) Output(FImpl->out.data(), 0, produced);
  } while (r != BZ_STREAM_END);
  // The stream cannot be continued after its end, so it is released, and Begin must run again
  // before the next entry.
  FImpl.reset();
  TElZipProcessingUnit::Finish();
}

}  // namespace ovik
