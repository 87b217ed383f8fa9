/*
 * Removes or adds chunk framing, and inflates or deflates gzip and deflate bodies through zlib.
 * The chunked decoder stores its position between calls but no unfinished line: bytes left out of
 * processed must be passed in again with more data behind them. The compressed coder instead holds
 * split headers and trailers in its own buffers. It opens its zlib stream on Reset or on first
 * use, and FPhase and FGzipState then steer decoding from header to body to trailer and on to a
 * further gzip member. When encoding, a call with count 0 ends the body, which is what
 * EncodeWholeBody relies on.
 */
#include "net/http/codings.h"

#include <algorithm>
#include <cstring>

#include "net/http/http_common.h"
#include "rtl/text.h"

namespace ovik {

namespace {

// InflateSome grows its output by this much (128 KiB) for each inflate call, then trims it to what
// was produced.
constexpr size_t kInflateBlock = 131072;

[[noreturn]] void BadChunk(const char* what) { throw EElHTTPSError(SB_HTTP_ERROR_BAD_CHUNK, what); }

// Where the line starting at from ends (the position of its CR LF);
// SIZE_MAX while the end has not arrived. A line ended by LF alone is
// refused at once rather than waited on.
size_t FindCRLF(ByteSpan b, size_t from, size_t end) {
  for (size_t i = from; i < end; ++i)
    if (b[i] == '\n') {
      // The i == from test comes first, so b[i - 1] cannot reach back before the line, or before
      // the buffer when from is 0.
      if (i == from || b[i - 1] != '\r') BadChunk("Line ends without CR");
      return i - 1;
    }
  return SIZE_MAX;
}

// A chunk-size line: hexadecimal digits, optional blanks, then optional
// ";extension". Returns -1 when it is anything else or too large.
int64_t ParseChunkSize(ByteSpan line) {
  size_t end = line.size();
  for (size_t i = 0; i < line.size(); ++i)
    if (line[i] == ';') {
      end = i;
      break;
    }
  size_t b = 0, e = end;
  while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
  while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
  if (b == e) return -1;
  int64_t v = 0;
  for (size_t i = b; i < e; ++i) {
    int d = HexDigitValue(char(line[i]));
    if (d < 0) return -1;
    v = v * 16 + d;
    // Checked after each digit, so v is at most 2^40 before the next multiplication and cannot
    // overflow 64 bits. "1A ;x" stops at the semicolon, loses its blank and gives 1 * 16 + 10 =
    // 26.
    if (v > kMaxChunkSize) return -1;
  }
  return v;
}

// Tests the two-byte zlib header: method 8 in the low four bits, a window code of at most 7, a
// 16-bit value divisible by 31, and no preset dictionary (bit 0x20). The bytes 78 9C pass, since
// 0x789C is 30876 = 31 * 996.
bool ValidZlibHeader(const ByteArray& d) {
  return d.size() >= 2 && (d[0] & 0x0F) == 8 && (d[0] >> 4) <= 7 && (uint32_t(d[0]) * 256 + d[1]) % 31 == 0 &&
         !(d[1] & 0x20);
}

}  // namespace

// --- chunked ---------------------------------------------------------------------------

void TElHTTPChunkedProcessor::Reset(bool encode) {
  FEncode = encode;
  // State 0 expects a size line, 2 chunk data, and 3 the CR LF after data or the trailer.
  // FTotalBytes is not cleared here, so it runs on across bodies.
  FState = 0;
  FChunkSize = -1;
  FDelivered = 0;
  FLastChunk = false;
}

ByteArray TElHTTPChunkedProcessor::DecodeData(ByteSpan buffer, int32_t start, int32_t count, int32_t& processed,
                                              bool& endReached) {
  processed = 0;
  endReached = false;
  ByteArray out;
  // start is compared with the size first, so the subtraction in the last test cannot wrap below
  // zero.
  if (start < 0 || count < 0 || size_t(start) > buffer.size() || size_t(count) > buffer.size() - size_t(start))
    throw EElHTTPSError(0, "Invalid buffer range");
  size_t p = size_t(start), end = size_t(start) + size_t(count);
  // For "3 CR LF abc CR LF 0 CR LF CR LF" in one piece, processed goes 3, 6, 8, 11, 13, out holds
  // abc, and endReached is set at the last step.
  while (p < end) {
    size_t left = end - p;
    if (FState == 0) {
      size_t crlf = FindCRLF(buffer, p, end);
      if (crlf == SIZE_MAX) {
        if (left > kMaxChunkLine) BadChunk("Chunk size line too long");
        // Leaves the partial line out of processed. The scan starts again at its first byte on the
        // next call.
        break;
      }
      if (crlf - p > kMaxChunkLine) BadChunk("Chunk size line too long");
      int64_t size = ParseChunkSize(buffer.subspan(p, crlf - p));
      if (size < 0) BadChunk("Invalid chunk size");
      processed += int32_t(crlf + 2 - p);
      p = crlf + 2;
      FChunkSize = size;
      FDelivered = 0;
      if (size == 0) {
        // The body ends with the trailer section, not here.
        FLastChunk = true;
        FState = 3;
      } else {
        FState = 2;
      }
    } else if (FState == 2) {
      // Takes no more than the chunk still owes: with 5 announced, 3 delivered and 10 bytes left,
      // n is 2 and the rest is read as framing.
      size_t n = size_t(std::min<int64_t>(FChunkSize - FDelivered, int64_t(left)));
      out.insert(out.end(), buffer.begin() + p, buffer.begin() + p + n);
      p += n;
      processed += int32_t(n);
      FDelivered += int64_t(n);
      FTotalBytes += int64_t(n);
      if (FDelivered == FChunkSize) {
        FState = 3;
        FDelivered = 0;
        FChunkSize = -1;
      }
    } else {  // 3: CR LF after data, or the trailer after the last chunk
      // Comes before the length test so that a lone LF is refused at once instead of waiting for a
      // second byte.
      if (buffer[p] == '\n') BadChunk("Line ends without CR");
      if (left < 2) break;
      if (buffer[p] == '\r' && buffer[p + 1] == '\n') {
        p += 2;
        processed += 2;
      } else if (!FLastChunk) {
        BadChunk("Missing CR LF after chunk data");
      } else if (buffer[p] == '\r') {
        BadChunk("Bare CR in the trailer");
      } else {
        // Trailer lines up to the empty line that ends them, each a field
        // line.
        size_t q = p, e = 0;
        bool complete = false;
        while (!complete && (e = FindCRLF(buffer, q, end)) != SIZE_MAX) {
          // An empty line has its CR right at q. With "A: b CR LF CR LF" from offset 0, the first
          // pass finds e = 4 and moves q to 6; the second finds e = 6, so the trailer is complete
          // and 8 bytes are consumed.
          complete = e == q;
          if (!complete && !IsHTTPFieldLine(std::string_view(reinterpret_cast<const char*>(&buffer[q]), e - q)))
            BadChunk("Malformed trailer line");
          q = e + 2;
        }
        if (!complete) {
          // An unfinished trailer is not consumed at all, so left covers the whole of it so far
          // and the limit applies to the section, not to one line.
          if (left > kMaxTrailer) BadChunk("Trailer too long");
          break;
        }
        processed += int32_t(q - p);
        p = q;
      }
      // Saved before the flag is cleared, because the state must be back at "size line, not last"
      // for whichever chunk or body comes next.
      bool bodyDone = FLastChunk;
      FLastChunk = false;
      FState = 0;
      // What follows the body (a pipelined message) is not this body's data.
      if (bodyDone) {
        endReached = true;
        break;
      }
    }
  }
  return out;
}

ByteArray TElHTTPChunkedProcessor::EncodeData(ByteSpan buffer, int32_t start, int32_t count) {
  // Count 0 writes the last chunk with an empty trailer, so passing an empty piece in mid-body
  // would end the body. With count 16, the size line below is "10" in hexadecimal.
  if (count == 0) return BytesOf("0\r\n\r\n");
  if (start < 0 || count < 0 || size_t(start) > buffer.size() || size_t(count) > buffer.size() - size_t(start))
    throw EElHTTPSError(0, "Invalid buffer range");
  ByteArray out = BytesOf(IntToHex(uint64_t(count), 1) + "\r\n");
  out.insert(out.end(), buffer.begin() + start, buffer.begin() + start + count);
  out.push_back('\r');
  out.push_back('\n');
  FTotalBytes += count;
  return out;
}

// --- compressed ----------------------------------------------------------------------------

TElHTTPCompressedProcessor::TElHTTPCompressedProcessor() = default;

TElHTTPCompressedProcessor::~TElHTTPCompressedProcessor() {
  // An exception leaving a destructor would terminate the program, so it is swallowed here.
  try {
    Clear();
  } catch (...) {
  }
}

void TElHTTPCompressedProcessor::InflateError() {
  throw EElHTTPSCompressionError(SB_HTTP_ERROR_COMPRESSION, "Cannot inflate compressed data.");
}

void TElHTTPCompressedProcessor::EndStream() {
  if (!FInitialized) return;
  // FEncode tells which of the two zlib streams is open, so it must not change while FInitialized
  // is true. Reset therefore calls Clear before it stores the new direction.
  if (FEncode) deflateEnd(&FDeflate);
  else inflateEnd(&FInflate);
  FInitialized = false;
  FFinished = true;
}

void TElHTTPCompressedProcessor::Clear() {
  EndStream();
  FHeader.clear();
  FEarly.clear();
  FTrailer.clear();
  // The format choice is dropped along with the state, so a caller has to set Gzip after Reset or
  // Clear, not before. CompressionLevel and MaxInflatedSize are kept.
  Gzip = Deflate = false;
  FGzipState = 0;
  FSkip = 0;
  FFirstBlock = true;
  FCRC = 0xFFFFFFFF;
  FTotalSize = 0;
  FInflated = 0;
  FMemberSize = 0;
  FMembers = 0;
  FPhase = kPhaseStart;
}

void TElHTTPCompressedProcessor::OpenStream() {
  if (FEncode) {
    FDeflate = z_stream{};
    int level = CompressionLevel < 0 ? Z_DEFAULT_COMPRESSION : std::min(CompressionLevel, 9);
    // Negative window bits make zlib produce raw deflate data, so the gzip header and trailer are
    // written by EncodeData. The decoder opens raw as well and parses gzip framing itself.
    if (deflateInit2(&FDeflate, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw EElHTTPSCompressionError(SB_HTTP_ERROR_COMPRESSION, "Compression failed, deflate returned [-2]");
  } else {
    FInflate = z_stream{};
    if (inflateInit2(&FInflate, -15) != Z_OK) InflateError();
  }
  // Set only after zlib has accepted the stream, so EndStream does not close one that failed to
  // open.
  FInitialized = true;
  FFinished = false;
}

void TElHTTPCompressedProcessor::Reset(bool encode) {
  bool gzip = Gzip, deflate = Deflate;
  Clear();
  (void)gzip;
  (void)deflate;
  FEncode = encode;
  OpenStream();
}

// Consumes header bytes from the front of data; true once complete.
bool TElHTTPCompressedProcessor::ReadGzipHeader(ByteArray& data) {
  // Joins the new bytes to the unparsed tail of the last piece. FGzipState, FFlags and FSkip
  // remember how far parsing got, so bytes already parsed can be erased at the end.
  FHeader.insert(FHeader.end(), data.begin(), data.end());
  data.clear();
  size_t p = 0;
  auto bad = []() { throw EElHTTPSCompressionError(SB_HTTP_ERROR_COMPRESSION, "Invalid GZIP header."); };
  for (;;) {
    size_t avail = FHeader.size() - p;
    if (FGzipState == 0) {
      if (avail < 2) break;
      if (FHeader[p] != 0x1F || FHeader[p + 1] != 0x8B) bad();
      p += 2;
      FGzipState = 1;
    } else if (FGzipState == 1) {
      if (avail < 1) break;
      if (FHeader[p++] != 8) bad();
      FGzipState = 2;
    } else if (FGzipState == 2) {
      if (avail < 1) break;
      FFlags = FHeader[p++];
      // The three top flag bits are reserved in gzip; a header that sets one is refused.
      if (FFlags >= 32) bad();
      FGzipState = 3;
    } else if (FGzipState == 3) {
      // Modification time, extra flags and operating system, six bytes in all, are passed over
      // unread.
      if (avail < 6) break;
      p += 6;
      FGzipState = 4;
    } else if (FGzipState == 4) {
      // The extra field may be longer than what has arrived: with 300 bytes to skip and 100
      // available, FSkip drops to 200 and the next call goes on from there.
      if (FSkip > 0) {
        size_t n = std::min<size_t>(FSkip, avail);
        p += n;
        FSkip -= uint32_t(n);
        if (FSkip > 0) break;
        continue;
      }
      // Optional fields follow in a fixed order: extra, name, comment, header checksum. Each flag
      // is cleared once its field is passed, so flags of 24 lead to the name (8), then the comment
      // (16), then the body. The header checksum is skipped, not compared.
      if (FFlags & 4) {
        if (avail < 2) break;
        FSkip = LoadLE16(&FHeader[p]);
        p += 2;
        FFlags &= ~4;
      } else if (FFlags & 8 || FFlags & 16) {
        uint8_t flag = (FFlags & 8) ? 8 : 16;
        size_t z = p;
        while (z < FHeader.size() && FHeader[z] != 0) ++z;
        if (z == FHeader.size()) {
          // No terminating zero yet: the text seen is discarded but the flag stays set, so the
          // search resumes in the next piece and a long name does not pile up in FHeader.
          p = z;
          break;
        }
        p = z + 1;
        FFlags &= ~flag;
      } else if (FFlags & 2) {
        if (avail < 2) break;
        p += 2;
        FFlags &= ~2;
      } else {
        FGzipState = 9;
        data.assign(FHeader.begin() + p, FHeader.end());
        FHeader.clear();
        return true;
      }
    } else {
      return true;
    }
  }
  FHeader.erase(FHeader.begin(), FHeader.begin() + p);
  return false;
}

void TElHTTPCompressedProcessor::StartNextMember() {
  FGzipState = 0;
  FHeader.clear();
  FFlags = 0;
  FSkip = 0;
  FCRC = 0xFFFFFFFF;
  FMemberSize = 0;
  // Reuses the open zlib stream in its raw mode. FInflated is left alone, so MaxInflatedSize
  // limits all members of a body together.
  if (inflateReset(&FInflate) != Z_OK) InflateError();
  FPhase = kPhaseStart;
}

// Inflates data from p until it is used up or the stream ends; true at the end.
bool TElHTTPCompressedProcessor::InflateSome(ByteArray& data, size_t& p, ByteArray& out) {
  // zlib reads straight from data, which must therefore stay unchanged until the loop ends.
  FInflate.next_in = data.data() + p;
  FInflate.avail_in = uInt(data.size() - p);
  int rc;
  for (;;) {
    size_t base = out.size();
    out.resize(base + kInflateBlock);
    FInflate.next_out = out.data() + base;
    FInflate.avail_out = uInt(kInflateBlock);
    rc = inflate(&FInflate, Z_SYNC_FLUSH);
    size_t produced = kInflateBlock - FInflate.avail_out;
    out.resize(base + produced);
    if (produced) {
      FInflated += produced;
      // Checked after each block, so output can pass the limit by at most one block before the
      // exception.
      if (FInflated > MaxInflatedSize) InflateError();
      if (Gzip) {
        // FCRC holds the inverted checksum while zlib's crc32 works on the plain one, hence the
        // inversion on both sides. The initial 0xFFFFFFFF corresponds to zlib's starting value 0.
        FCRC = uint32_t(crc32(FCRC ^ 0xFFFFFFFF, out.data() + base, uInt(produced))) ^ 0xFFFFFFFF;
        FMemberSize += uint32_t(produced);
      }
    }
    // Z_BUF_ERROR is normal here: if a call uses the last input and exactly fills its block, the
    // loop runs once more and zlib has nothing to do.
    if (rc == Z_STREAM_END || rc == Z_BUF_ERROR) break;  // the end, or all input taken
    if (rc != Z_OK) InflateError();
    // Output space left over means inflate holds nothing back.
    if (FInflate.avail_in == 0 && FInflate.avail_out != 0) break;
  }
  // Input after the end of the stream stays unread; for gzip, p now points at the member's
  // trailer.
  p = data.size() - FInflate.avail_in;
  return rc == Z_STREAM_END;
}

ByteArray TElHTTPCompressedProcessor::DecodeData(ByteSpan buffer, int32_t start, int32_t count,
                                                 int32_t& processed, bool& endReached) {
  processed = 0;
  ByteArray out;
  if (start < 0 || count < 0 || size_t(start) > buffer.size() || size_t(count) > buffer.size() - size_t(start))
    throw EElHTTPSError(0, "Invalid buffer range");
  if (!FInitialized) {
    FEncode = false;
    OpenStream();
  }
  ByteArray data(buffer.begin() + start, buffer.begin() + start + count);
  // The first bytes of a gzip body are gathered until there are ten, the length of the fixed
  // header. Pieces of 4 and 7 bytes go on as one of 11. Setting FMembers to 1 makes this happen
  // once per body.
  if (Gzip && FMembers == 0 && FGzipState == 0 && FHeader.empty()) {
    FEarly.insert(FEarly.end(), data.begin(), data.end());
    if (FEarly.size() < 10) return out;
    data = std::move(FEarly);
    FEarly.clear();
    FMembers = 1;
  }
  size_t p = 0;
  while (p < data.size()) {
    if (FPhase == kPhaseStart && Gzip) {
      ByteArray rest(data.begin() + long(p), data.end());
      if (!ReadGzipHeader(rest)) break;  // everything kept for the next piece
      data = std::move(rest);
      p = 0;
      FPhase = kPhaseBody;
    } else if (FPhase == kPhaseStart) {
      // A deflate body may carry the zlib wrapper; its two header bytes tell.
      while (FHeader.size() < 2 && p < data.size()) FHeader.push_back(data[p++]);
      if (FHeader.size() < 2) break;
      // Switches the still unused raw stream to zlib format, so zlib reads the wrapper itself.
      // Both tested bytes are put back in front of the data below, as either format needs them.
      if (ValidZlibHeader(FHeader) && inflateReset2(&FInflate, 15) != Z_OK) InflateError();
      ByteArray rest = std::move(FHeader);
      rest.insert(rest.end(), data.begin() + long(p), data.end());
      data = std::move(rest);
      FHeader.clear();
      p = 0;
      FPhase = kPhaseBody;
    } else if (FPhase == kPhaseBody) {
      if (!InflateSome(data, p, out)) break;
      FPhase = Gzip ? kPhaseTrailer : kPhaseDone;
      if (!Gzip) endReached = true;
    } else if (FPhase == kPhaseTrailer) {
      // The eight trailer bytes can be split between pieces: 3 now and 5 in the next call.
      size_t n = std::min(8 - FTrailer.size(), data.size() - p);
      FTrailer.insert(FTrailer.end(), data.begin() + long(p), data.begin() + long(p + n));
      p += n;
      if (FTrailer.size() < 8) break;
      // The trailer holds the checksum and then the length modulo 2^32, both little-endian, and
      // covers this member only.
      if (LoadLE32(&FTrailer[0]) != (FCRC ^ 0xFFFFFFFF) || LoadLE32(&FTrailer[4]) != FMemberSize)
        throw EElHTTPSCompressionError(SB_HTTP_ERROR_COMPRESSION, "Invalid GZIP trailer.");
      FTrailer.clear();
      endReached = true;
      FPhase = kPhaseBetween;
    } else if (FPhase == kPhaseBetween) {
      // Zero padding after a member is skipped (as gzip and Python's gzip do);
      // anything else must be the header of the next member.
      while (p < data.size() && data[p] == 0) ++p;
      if (p == data.size()) break;
      if (data[p] != 0x1F) throw EElHTTPSCompressionError(SB_HTTP_ERROR_COMPRESSION, "Invalid GZIP header.");
      StartNextMember();
      ++FMembers;
      // Withdraws the end reported for the previous member, since the body goes on.
      endReached = false;
    } else {
      // What follows the end of a deflate stream is not part of it.
      p = data.size();
    }
  }
  // The whole piece counts as taken, because an incomplete header or trailer waits in FHeader or
  // FTrailer.
  processed = count;
  return out;
}

ByteArray TElHTTPCompressedProcessor::EncodeData(ByteSpan buffer, int32_t start, int32_t count) {
  ByteArray out;
  if (start < 0 || count < 0 || size_t(start) > buffer.size() || size_t(count) > buffer.size() - size_t(start))
    throw EElHTTPSError(0, "Invalid buffer range");
  static const uint8_t kGzipHeader[10] = {0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0x00, 0xFF};
  if (!FInitialized) {
    // After the finishing call FFirstBlock is false and FFinished true, so further calls return
    // nothing until Clear or Reset.
    if (!FFinished || FFirstBlock) {
      FEncode = true;
      OpenStream();
    } else {
      return out;
    }
  }
  if (count > 0) {
    const uint8_t* p = buffer.data() + start;
    if (Gzip) {
      FCRC = uint32_t(crc32(FCRC ^ 0xFFFFFFFF, p, uInt(count))) ^ 0xFFFFFFFF;
      FTotalSize += uint32_t(count);
    }
    if (Gzip && FFirstBlock) out.assign(kGzipHeader, kGzipHeader + 10);
    FDeflate.next_in = const_cast<uint8_t*>(p);
    FDeflate.avail_in = uInt(count);
    do {
      size_t base = out.size();
      // Room for data that does not shrink: 16384 bytes get 16384 + 4 + 1 + 11 + 64 = 16464.
      // Should that fall short, the loop adds another block.
      size_t cap = size_t(count) + size_t(count) / 4096 + size_t(count) / 16384 + 11 + 64;
      out.resize(base + cap);
      FDeflate.next_out = out.data() + base;
      FDeflate.avail_out = uInt(cap);
      // The partial flush pushes out what this piece produced, so the receiver need not wait for
      // the next one.
      int rc = deflate(&FDeflate, Z_PARTIAL_FLUSH);
      out.resize(base + cap - FDeflate.avail_out);
      if (rc != Z_OK && rc != Z_BUF_ERROR)
        throw EElHTTPSCompressionError(SB_HTTP_ERROR_COMPRESSION, Format("Compression failed, deflate returned [%d]", rc));
    } while (FDeflate.avail_in > 0 || FDeflate.avail_out == 0);
    FFirstBlock = false;
    return out;
  }
  // If the very first call is empty, it yields just the gzip header, or nothing for deflate, and
  // leaves the stream open. A second empty call is needed to finish.
  if (FFirstBlock) {
    if (Gzip) out.assign(kGzipHeader, kGzipHeader + 10);
    FFirstBlock = false;
    if (!Gzip) return out;
    return out;
  }
  int rc;
  // Repeats with fresh room until zlib reports the end of the stream; Z_OK or Z_BUF_ERROR means
  // output is still pending.
  do {
    size_t base = out.size();
    out.resize(base + 65535);
    FDeflate.next_out = out.data() + base;
    FDeflate.avail_out = 65535;
    rc = deflate(&FDeflate, Z_FINISH);
    out.resize(base + 65535 - FDeflate.avail_out);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
      throw EElHTTPSCompressionError(SB_HTTP_ERROR_COMPRESSION, Format("Compression failed, deflate returned [%d]", rc));
  } while (rc != Z_STREAM_END);
  deflateEnd(&FDeflate);
  FInitialized = false;
  FFinished = true;
  if (Gzip) {
    uint8_t t[8];
    StoreLE32(t, FCRC ^ 0xFFFFFFFF);
    StoreLE32(t + 4, FTotalSize);
    out.insert(out.end(), t, t + 8);
  }
  return out;
}

ByteArray EncodeWholeBody(TElHTTPEncodingProcessor& coder, ByteSpan buffer, int32_t start, int32_t count) {
  ByteArray out = coder.EncodeData(buffer, start, count);
  // Ends the body. For an empty gzip body the call above gives the ten header bytes and this one
  // the final block and trailer.
  ByteArray fin = coder.EncodeData(buffer, 0, 0);
  out.insert(out.end(), fin.begin(), fin.end());
  return out;
}

}  // namespace ovik
