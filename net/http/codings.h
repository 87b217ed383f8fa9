#pragma once
// The chunked transfer coding and the gzip and deflate content codings,
// both incremental: each call takes the next piece of a body.
#include <cstdint>

#include <zlib.h>

#include "net/http/http_errors.h"
#include "rtl/bytes.h"

namespace ovik {

class TElHTTPEncodingProcessor {
public:
  virtual ~TElHTTPEncodingProcessor() = default;
  virtual void Reset(bool encode) = 0;
  virtual ByteArray DecodeData(ByteSpan buffer, int32_t start, int32_t count, int32_t& processed,
                               bool& endReached) = 0;
  virtual ByteArray EncodeData(ByteSpan buffer, int32_t start, int32_t count) = 0;
  int64_t GetTotalBytes() const noexcept { return FTotalBytes; }

protected:
  int64_t FTotalBytes = 0;
  bool FEncode = false;
};

// Largest chunk a peer may announce; larger sizes are refused.
constexpr int64_t kMaxChunkSize = int64_t(1) << 40;
// Longest chunk-size line (size and extensions) and trailer section.
constexpr size_t kMaxChunkLine = 4096;
constexpr size_t kMaxTrailer = 65536;

class TElHTTPChunkedProcessor : public TElHTTPEncodingProcessor {
public:
  void Reset(bool encode) override;
  // Raises EElHTTPSError SB_HTTP_ERROR_BAD_CHUNK for a malformed size line,
  // missing chunk terminator or oversized trailer.
  ByteArray DecodeData(ByteSpan buffer, int32_t start, int32_t count, int32_t& processed,
                       bool& endReached) override;
  ByteArray EncodeData(ByteSpan buffer, int32_t start, int32_t count) override;
  int32_t GetState() const noexcept { return FState; }

private:
  int64_t FChunkSize = -1;
  int64_t FDelivered = 0;
  int32_t FState = 0;
  bool FLastChunk = false;
};

// Inflated output of one body is capped (a small body must not expand
// without bound).
constexpr uint64_t kDefaultMaxInflatedSize = uint64_t(1) << 30;

class TElHTTPCompressedProcessor : public TElHTTPEncodingProcessor {
public:
  TElHTTPCompressedProcessor();
  ~TElHTTPCompressedProcessor() override;
  void Reset(bool encode) override;
  ByteArray DecodeData(ByteSpan buffer, int32_t start, int32_t count, int32_t& processed,
                       bool& endReached) override;
  ByteArray EncodeData(ByteSpan buffer, int32_t start, int32_t count) override;
  void Clear();
  // Inflated bytes of the body so far (past MaxInflatedSize when that ended it).
  uint64_t GetInflatedSize() const noexcept { return FInflated; }

  bool Gzip = false;
  bool Deflate = false;
  int32_t CompressionLevel = -1;
  uint64_t MaxInflatedSize = kDefaultMaxInflatedSize;

private:
  [[noreturn]] static void InflateError();
  bool ReadGzipHeader(ByteArray& data);
  void OpenStream();
  void EndStream();
  void StartNextMember();
  bool InflateSome(ByteArray& data, size_t& p, ByteArray& out);

  // Where the decoder stands in the body.
  enum : uint8_t { kPhaseStart, kPhaseBody, kPhaseTrailer, kPhaseBetween, kPhaseDone };

  z_stream FInflate{};
  z_stream FDeflate{};
  int32_t FGzipState = 0;
  uint32_t FSkip = 0;
  uint8_t FFlags = 0;
  ByteArray FHeader;
  bool FInitialized = false;
  bool FFinished = true;
  bool FFirstBlock = true;
  uint8_t FPhase = kPhaseStart;
  uint32_t FMembers = 0;     // gzip members begun
  uint32_t FCRC = 0xFFFFFFFF;
  uint32_t FTotalSize = 0;
  uint32_t FMemberSize = 0;  // inflated bytes of this member, modulo 2^32
  uint64_t FInflated = 0;    // of the whole body
  ByteArray FTrailer;
  ByteArray FEarly;
};

// The coder's output for the piece followed by its finishing output.
ByteArray EncodeWholeBody(TElHTTPEncodingProcessor& coder, ByteSpan buffer, int32_t start, int32_t count);

}  // namespace ovik
