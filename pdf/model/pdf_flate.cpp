/*
 * Runs whole buffers through zlib in one call each way. Both directions share Feed, which hands
 * over the next piece of input once zlib has used up the last, and both hold a guard that frees
 * the zlib state on return and on a throw. Inflation collects its output block by block, so the
 * limit is checked before the result grows; deflation writes straight into the result and trims it
 * at the end.
 */
#include "pdf/model/pdf_flate.h"

#include <zlib.h>

#include <memory>

#include "pdf/model/pdf_errors.h"
#include "rtl/text.h"

namespace ovik {
namespace {

[[noreturn]] void Fail(const std::string& inner) {
  throw EElPDFError(PDF_ERROR_DECOMPRESSION, "Decompression error: " + inner);
}

constexpr size_t kBlock = 65536;

// avail_in is 32 bits wide; larger inputs go in in pieces.
void Feed(z_stream& z, ByteSpan data, size_t& offset) {
  if (z.avail_in != 0 || offset >= data.size()) return;
  size_t piece = std::min<size_t>(data.size() - offset, size_t(1) << 30);
  z.next_in = const_cast<Bytef*>(data.data() + offset);
  z.avail_in = uInt(piece);
  offset += piece;
}

}  // namespace

ByteArray PDFInflate(ByteSpan data, int64_t limit, int64_t* inflated) {
  int64_t unused = 0;
  int64_t& count = inflated ? *inflated : unused;
  count = 0;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) Fail(z.msg ? z.msg : "inflateInit failed");
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
  ByteArray out;
  uint8_t block[kBlock];
  size_t offset = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    Feed(z, data, offset);
    z.next_out = block;
    z.avail_out = kBlock;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_NEED_DICT) Fail("preset dictionary required");
    // Z_BUF_ERROR means that no progress was possible. It is let through only when the current
    // piece is used up and Feed still has data to give; otherwise the input ended too early, which
    // is also how empty data ends.
    if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && z.avail_in == 0 && offset < data.size()))
      Fail(rc == Z_BUF_ERROR ? "unexpected end of data" : (z.msg ? z.msg : "inflate failed"));
    size_t produced = kBlock - z.avail_out;
    if (int64_t(out.size() + produced) > limit) {
      count = int64_t(out.size() + produced);
      Fail(Format("inflated data exceeds the limit of %lld bytes", static_cast<long long>(limit)));
    }
    out.insert(out.end(), block, block + produced);
    count = int64_t(out.size());
    if (rc == Z_OK && produced == 0 && z.avail_in == 0 && offset >= data.size()) Fail("unexpected end of data");
  }
  return out;
}

ByteArray PDFDeflate(ByteSpan data, int level) {
  z_stream z{};
  if (deflateInit(&z, level) != Z_OK) throw EElPDFError(PDF_ERROR_DECOMPRESSION, "Compression error");
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, deflateEnd);
  // A first estimate slightly above the input size: 1000 bytes get 1015. The loop adds kBlock
  // whenever it is full.
  ByteArray out(size_t(double(data.size()) * 1.003 + 0.5) + 12);
  size_t offset = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    Feed(z, data, offset);
    size_t done = size_t(z.total_out);
    if (done == out.size()) out.resize(out.size() + kBlock);
    // Set anew each round, because resize may have moved the buffer.
    z.next_out = out.data() + done;
    z.avail_out = uInt(std::min<size_t>(out.size() - done, size_t(1) << 30));
    // Z_FINISH allows no further input, so it waits until the last piece is used up and is then
    // repeated until Z_STREAM_END.
    rc = deflate(&z, offset >= data.size() && z.avail_in == 0 ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) throw EElPDFError(PDF_ERROR_DECOMPRESSION, "Compression error");
  }
  out.resize(size_t(z.total_out));
  return out;
}

}  // namespace ovik
