#pragma once
// Event parser of BER/DER: reads elements through caller-supplied read and
// skip callbacks and reports each one, building nothing itself. Parsers are
// reused through the process-wide pool of GetASN1ParserFactory().
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "asn1/asn1_errors.h"
#include "rtl/bytes.h"

namespace ovik {

class TElASN1Parser;

using TElASN1ReadEvent = std::function<void(TElASN1Parser* Sender, void* Buffer, int32_t& Size)>;
using TElASN1TagEvent =
    std::function<void(TElASN1Parser* Sender, uint8_t TagClass, bool Constructed, int32_t TagNumber,
                       int64_t Size, const uint8_t* Data, uint8_t BitRest, bool& Continue)>;
using TElASN1TagHeaderEvent = std::function<void(TElASN1Parser* Sender, uint8_t TagId, int64_t Size,
                                                 int32_t HeaderSize, bool Indefinite)>;
using TElASN1SkipEvent = std::function<void(TElASN1Parser* Sender, int64_t& Count)>;
using TElASN1ContentStartEvent = std::function<void(TElASN1Parser* Sender, uint8_t TagId, int64_t Size,
                                                    bool& StreamContent, void*& Context)>;
using TElASN1ContentChunkEvent =
    std::function<void(TElASN1Parser* Sender, void* Context, const uint8_t* Buffer, int32_t Size, bool& Stop)>;
using TElASN1ContentEndEvent = std::function<void(TElASN1Parser* Sender, void* Context)>;

// Nesting limit of one parser run.
constexpr int32_t ASN1_MAX_PARSER_DEPTH = 1000;

class TElASN1Parser {
public:
  TElASN1Parser() = default;
  TElASN1Parser(const TElASN1Parser&) = delete;
  TElASN1Parser& operator=(const TElASN1Parser&) = delete;

  TElASN1ReadEvent OnRead;
  TElASN1TagEvent OnTag;
  TElASN1TagHeaderEvent OnTagHeader;
  TElASN1SkipEvent OnSkip;
  TElASN1ContentStartEvent OnContentStart;
  TElASN1ContentChunkEvent OnContentChunk;
  TElASN1ContentEndEvent OnContentEnd;

  bool GetReportEndOfContents() const noexcept { return FReportEndOfContents; }
  void SetReportEndOfContents(bool v) noexcept { FReportEndOfContents = v; }
  int64_t GetMaxDataLength() const noexcept { return FMaxDataLength; }
  void SetMaxDataLength(int64_t v) noexcept { FMaxDataLength = v; }
  int32_t GetMaxSimpleContentSize() const noexcept { return FMaxSimpleContentSize; }
  void SetMaxSimpleContentSize(int32_t v) noexcept { FMaxSimpleContentSize = v; }
  bool GetNoContent() const noexcept { return FNoContent; }
  void SetNoContent(bool v) noexcept { FNoContent = v; }
  bool GetSingleElement() const noexcept { return FSingleElement; }
  void SetSingleElement(bool v) noexcept { FSingleElement = v; }
  int32_t GetChunkBufferSize() const noexcept { return FChunkBufferSize; }
  void SetChunkBufferSize(int32_t v) noexcept { FChunkBufferSize = v; }
  int32_t GetDepth() const noexcept { return FDepth; }
  bool GetInUse() const noexcept { return FInUse; }
  // True when the element just announced used the high-tag-number form.
  bool GetLastTagWasHighForm() const noexcept { return FHighForm; }

  // Parses elements until the source reports the end of data (or, with
  // SingleElement, after the first top-level element).
  void Parse();
  void Reset();

private:
  friend class TElASN1ParserFactory;
  int64_t ParseElement(bool Events);
  int32_t ReadRaw(void* Buffer, int32_t Size);
  void ReadExact(void* Buffer, int32_t Size, int64_t& Counter);
  void SkipExact(int64_t Count, int64_t& Counter);

  bool FReportEndOfContents = false;
  int64_t FMaxDataLength = INT64_MAX;
  int32_t FMaxSimpleContentSize = 0;
  int32_t FDepth = 0;
  bool FNoContent = false;
  bool FInUse = false;
  bool FSingleElement = false;
  bool FHighForm = false;
  int32_t FChunkBufferSize = 65536;
  ByteArray FChunkBuffer;
  ByteArray FContent;
};

class TElASN1ParserFactory {
public:
  TElASN1ParserFactory() = default;
  ~TElASN1ParserFactory();
  TElASN1Parser* Acquire();
  // Nothing for nullptr or a parser not in use; 520 for one not in the pool.
  void Release(TElASN1Parser*& Parser);
  void Clear(bool All);

private:
  std::mutex FLock;
  std::vector<std::unique_ptr<TElASN1Parser>> FList;
};

TElASN1ParserFactory& GetASN1ParserFactory();

// Takes a parser from the pool and gives it back when it goes out of scope.
class ASN1PooledParser {
public:
  ASN1PooledParser() : FParser(GetASN1ParserFactory().Acquire()) {}
  ~ASN1PooledParser() { GetASN1ParserFactory().Release(FParser); }
  ASN1PooledParser(const ASN1PooledParser&) = delete;
  ASN1PooledParser& operator=(const ASN1PooledParser&) = delete;
  TElASN1Parser* operator->() const noexcept { return FParser; }
  TElASN1Parser* Get() const noexcept { return FParser; }

private:
  TElASN1Parser* FParser;
};

}  // namespace ovik
