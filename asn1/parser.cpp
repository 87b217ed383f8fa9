#include "asn1/parser.h"

#include <algorithm>

namespace ovik {

namespace {
[[noreturn]] void ReadFailure() {
  throw EElASN1ReadError(SB_ASN1_ERROR_INVALID_SEQUENCE, "Invalid ASN1 sequence");
}
}  // namespace

int32_t TElASN1Parser::ReadRaw(void* Buffer, int32_t Size) {
  int32_t got = Size;
  if (OnRead)
    OnRead(this, Buffer, got);
  else
    got = 0;
  return got;
}

void TElASN1Parser::ReadExact(void* Buffer, int32_t Size, int64_t& Counter) {
  if (Size <= 0) return;
  if (ReadRaw(Buffer, Size) != Size) ReadFailure();
  Counter += Size;
}

void TElASN1Parser::SkipExact(int64_t Count, int64_t& Counter) {
  if (Count <= 0) return;
  int64_t n = Count;
  if (OnSkip)
    OnSkip(this, n);
  else
    n = 0;
  if (n != Count) ReadFailure();
  Counter += Count;
}

void TElASN1Parser::Reset() {
  OnRead = nullptr;
  OnTag = nullptr;
  OnTagHeader = nullptr;
  OnSkip = nullptr;
  OnContentStart = nullptr;
  OnContentChunk = nullptr;
  OnContentEnd = nullptr;
  FReportEndOfContents = false;
  FMaxSimpleContentSize = 0;
  FMaxDataLength = INT64_MAX;
  FNoContent = false;
  FSingleElement = false;
  FDepth = 0;
  FHighForm = false;
  // Do not keep a large content buffer alive in the pool.
  if (FContent.capacity() > 65536) ByteArray().swap(FContent);
}

void TElASN1Parser::Parse() {
  FDepth = 0;
  for (;;) {
    int64_t r = ParseElement(true);
    if (r < 0) break;
    if (FSingleElement && FDepth == 0) break;
  }
}

int64_t TElASN1Parser::ParseElement(bool Events) {
  if (FDepth > ASN1_MAX_PARSER_DEPTH)
    throw EElASN1Error(SB_ASN1_ERROR_DEPTH_EXCEEDED, "Maximal ASN.1 tag depth exceeded");
  int64_t counter = 1;
  uint8_t id = 0;
  if (ReadRaw(&id, 1) < 1) return -1;

  if (id == 0) {
    uint8_t second = 0;
    ReadExact(&second, 1, counter);
    if (second != 0) throw EElASN1Error(SB_ASN1_ERROR_INVALID_SEQUENCE, "Invalid ASN1 Sequence");
    if (FReportEndOfContents && Events && OnTag) {
      bool cont = true;
      OnTag(this, 4, false, 0, 0, nullptr, 0, cont);
    }
    // A stray end-of-contents at the top does not make the nesting negative.
    if (FDepth > 0) --FDepth;
    return 2;
  }

  const uint8_t tagClass = id >> 6;
  const bool constructed = (id & 0x20) != 0;
  int32_t number = id & 0x1F;
  int32_t header = 1;
  FHighForm = false;
  if (number == 0x1F) {
    FHighForm = true;
    number = 0;
    for (int i = 0;; ++i) {
      if (i == 4) throw EElASN1Error(SB_ASN1_ERROR_SIZE_TOO_LARGE, "Tag size too large");
      uint8_t b = 0;
      ReadExact(&b, 1, counter);
      number = (number << 7) | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
  }

  uint8_t c = 0;
  ReadExact(&c, 1, counter);
  ++header;
  bool indefinite = false;
  uint64_t size = 0;
  if (c < 0x80) {
    size = c;
  } else if (c == 0x80) {
    if (!constructed) throw EElASN1Error(SB_ASN1_ERROR_INVALID_SEQUENCE, "Invalid ASN1 sequence");
    indefinite = true;
  } else {
    int32_t n = c - 0x80;
    if (n > 8) throw EElASN1Error(SB_ASN1_ERROR_SIZE_TOO_LARGE, "Block size too large");
    uint8_t lb[8];
    ReadExact(lb, n, counter);
    for (int32_t i = 0; i < n; ++i) size = (size << 8) | lb[i];
    header += n;
  }
  // A length that does not fit a signed 64-bit number is refused before any use.
  if (size > uint64_t(INT64_MAX)) throw EElASN1ReadError(SB_ASN1_ERROR_SIZE_TOO_LARGE, "Invalid size");
  int64_t len = int64_t(size);

  uint8_t bitRest = 0;
  if (tagClass == 0 && !constructed && number == 3) {
    // An empty BIT STRING has no unused-bits octet to take.
    if (len < 1) throw EElASN1Error(SB_ASN1_ERROR_INVALID_SEQUENCE, "Invalid ASN1 sequence");
    --len;
    ReadExact(&bitRest, 1, counter);
  }
  if (len > FMaxDataLength) throw EElASN1ReadError(SB_ASN1_ERROR_SIZE_TOO_LARGE, "Invalid size");

  if (OnTagHeader) OnTagHeader(this, id, len, header, indefinite);

  const uint8_t* data = nullptr;
  if (!constructed && len > 0 && !FNoContent) {
    if (FMaxSimpleContentSize > 0 && len > FMaxSimpleContentSize && number != 2) {
      SkipExact(len, counter);
    } else {
      FContent.resize(size_t(len));
      if (len > INT32_MAX) ReadFailure();
      if (tagClass == 0 && number == 2) {
        ReadExact(FContent.data(), int32_t(len), counter);
        std::reverse(FContent.begin(), FContent.end());
      } else {
        ReadExact(FContent.data(), int32_t(len), counter);
      }
      data = FContent.data();
    }
  }

  bool cont = true;
  if (Events && OnTag) OnTag(this, tagClass, constructed, number, len, data, bitRest, cont);

  if (FNoContent && !constructed && len > 0) {
    bool stream = false;
    void* ctx = nullptr;
    if (OnContentStart) OnContentStart(this, id, len, stream, ctx);
    if (stream) {
      FChunkBuffer.resize(size_t(std::max(1, FChunkBufferSize)));
      int64_t remaining = len;
      bool stop = false;
      while (remaining > 0 && !stop) {
        int32_t n = int32_t(std::min<int64_t>(remaining, int64_t(FChunkBuffer.size())));
        ReadExact(FChunkBuffer.data(), n, counter);
        remaining -= n;
        if (OnContentChunk) OnContentChunk(this, ctx, FChunkBuffer.data(), n, stop);
      }
      SkipExact(remaining, counter);
      if (OnContentEnd) OnContentEnd(this, ctx);
    } else {
      SkipExact(len, counter);
    }
  }

  int64_t result = counter;
  if (constructed && !indefinite && len > 0) {
    if (cont) {
      int64_t done = 0;
      for (;;) {
        if (done == len) break;
        if (done > len) throw EElASN1Error(SB_ASN1_ERROR_INVALID_STREAM_DATA, "Invalid stream data");
        ++FDepth;
        int64_t r;
        try {
          r = ParseElement(Events);
        } catch (...) {
          --FDepth;
          throw;
        }
        --FDepth;
        if (r < 0) throw EElASN1Error(SB_ASN1_ERROR_UNEXPECTED_END, "Unexpected stream end");
        done += r;
      }
      result += done;
      if (Events && OnTag) {
        bool c2 = true;
        OnTag(this, 0, false, 0, 0, nullptr, 0, c2);
      }
    } else {
      SkipExact(len, result);
    }
  } else if (constructed && indefinite) {
    ++FDepth;
  }
  return result;
}

// --- pool -----------------------------------------------------------------------

TElASN1ParserFactory::~TElASN1ParserFactory() { Clear(false); }

TElASN1Parser* TElASN1ParserFactory::Acquire() {
  std::lock_guard<std::mutex> g(FLock);
  for (auto& p : FList)
    if (!p->FInUse) {
      p->FInUse = true;
      return p.get();
    }
  FList.push_back(std::make_unique<TElASN1Parser>());
  FList.back()->FInUse = true;
  return FList.back().get();
}

void TElASN1ParserFactory::Release(TElASN1Parser*& Parser) {
  if (!Parser || !Parser->FInUse) {
    Parser = nullptr;
    return;
  }
  std::lock_guard<std::mutex> g(FLock);
  auto it = std::find_if(FList.begin(), FList.end(), [&](auto& p) { return p.get() == Parser; });
  if (it == FList.end()) {
    Parser = nullptr;
    throw EElASN1Error(SB_ASN1_ERROR_NOT_IN_POOL, "Object not found in the pool");
  }
  Parser->Reset();
  Parser->FInUse = false;
  Parser = nullptr;
}

void TElASN1ParserFactory::Clear(bool All) {
  std::lock_guard<std::mutex> g(FLock);
  if (All) {
    FList.clear();
    return;
  }
  // Parsers still in use are left alive (their users hold them) but leave the pool.
  for (auto& p : FList)
    if (p->FInUse) p.release();
  FList.clear();
}

TElASN1ParserFactory& GetASN1ParserFactory() {
  // Built once, on first use; never destroyed so that loads running in other
  // threads' exit handlers still find it.
  static TElASN1ParserFactory* factory = new TElASN1ParserFactory();
  return *factory;
}

}  // namespace ovik
