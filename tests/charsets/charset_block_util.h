#pragma once
// Helpers of the block conversion tests: a charset and a charset class seen
// only through their per-character operations, and a conversion run whose
// outcome two converters can be compared by.
#include <algorithm>
#include <cstring>
#include <string>

#include "rtl/bytes.h"
#include "charsets/charset.h"
#include "charsets/conv_buffer.h"

namespace ovik::charset_test {

// A charset seen only through its per-character operations.
class TPerCharacter final : public IPlCharset {
public:
  explicit TPerCharacter(IPlCharsetPtr inner) : FInner(std::move(inner)) {}
  void SetBuffer(IPlConvBufferPtr buffer) override { FInner->SetBuffer(std::move(buffer)); }
  std::string GetAliases() override { return FInner->GetAliases(); }
  uint32_t GetDefaultChar() override { return FInner->GetDefaultChar(); }
  void Reset() override { FInner->Reset(); }
  int32_t WriteDefaultChar() override { return FInner->WriteDefaultChar(); }
  int32_t WriteFileHeader() override { return FInner->WriteFileHeader(); }
  int32_t WriteLineBegin() override { return FInner->WriteLineBegin(); }
  int32_t WriteLineEnd() override { return FInner->WriteLineEnd(); }
  int32_t WriteRawBytes(ByteSpan bytes) override { return FInner->WriteRawBytes(bytes); }
  bool CanConvert(uint32_t c) override { return FInner->CanConvert(c); }
  int32_t ConvertFromUCS(uint32_t c) override { return FInner->ConvertFromUCS(c); }
  int32_t ConvertToUCS(TElStream* stream, uint32_t& c) override { return FInner->ConvertToUCS(stream, c); }
  int32_t ConvertBufferToUCS(const uint8_t* bytes, int32_t length, bool isLastChunk, uint32_t options,
                             uint32_t& c) override {
    return FInner->ConvertBufferToUCS(bytes, length, isLastChunk, options, c);
  }
  int32_t ConvertBufferToUTF16(const uint8_t* bytes, int32_t length, bool isLastChunk, uint32_t options,
                               char16_t* dest, int32_t& room) override {
    return FInner->ConvertBufferToUTF16(bytes, length, isLastChunk, options, dest, room);
  }
  std::string GetCategory() override { return FInner->GetCategory(); }
  std::string GetDescription() override { return FInner->GetDescription(); }
  std::string GetName() override { return FInner->GetName(); }
  int32_t DecodeBlock(const uint8_t*, int32_t, uint32_t*, int32_t, int32_t& consumed) override {
    consumed = 0;
    return 0;
  }
  int32_t EncodeBlock(const uint32_t*, int32_t) override { return 0; }
  bool HasCharSequences() override { return FInner->HasCharSequences(); }

private:
  IPlCharsetPtr FInner;
};

// A plain stream over bytes (no memory-stream shortcuts) that counts its calls.
class TCountingStream final : public TElStream {
public:
  explicit TCountingStream(ByteArray data = {}) : FData(std::move(data)) {}
  int64_t Read(void* buffer, int64_t count) override {
    ++Reads;
    int64_t n = std::min<int64_t>(count, int64_t(FData.size()) - FPos);
    if (n <= 0) return 0;
    std::memcpy(buffer, FData.data() + FPos, size_t(n));
    FPos += n;
    return n;
  }
  int64_t Write(const void* buffer, int64_t count) override {
    ++Writes;
    const auto* p = static_cast<const uint8_t*>(buffer);
    FData.insert(FData.end(), p, p + count);
    FPos = int64_t(FData.size());
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    if (origin == soCurrent) offset += FPos;
    else if (origin == soEnd) offset += int64_t(FData.size());
    FPos = offset;
    return FPos;
  }
  int64_t GetSize() override { return int64_t(FData.size()); }
  void SetSize(int64_t) override {}
  const ByteArray& Data() const { return FData; }
  int64_t Reads = 0, Writes = 0;

private:
  ByteArray FData;
  int64_t FPos = 0;
};

struct Outcome {
  ByteArray Output;
  std::string Error;
  int64_t SourceLeft = 0;
};

// Where an error leaves the source is not compared: bytes read ahead may
// have gone back to it.
inline bool operator==(const Outcome& a, const Outcome& b) {
  return a.Output == b.Output && a.Error == b.Error && (!a.Error.empty() || a.SourceLeft == b.SourceLeft);
}

// Converts in steps of `step` characters (0: in one go), each step
// continuing where the one before stopped.
inline Outcome RunConversion(TPlConverter& conv, const ByteArray& input, uint8_t options, int32_t step, bool memoryStreams) {
  Outcome r;
  TPlAnsiStringStream memIn, memOut;
  TCountingStream plainIn(input), plainOut;
  memIn.LoadFromBytes(input);
  TElStream* in = memoryStreams ? static_cast<TElStream*>(&memIn) : &plainIn;
  TElStream* out = memoryStreams ? static_cast<TElStream*>(&memOut) : &plainOut;
  try {
    if (step == 0) {
      conv.ConvertStream(in, out, options, 0);
    } else {
      for (int i = 0; i < 100000 && in->GetPosition() < in->GetSize(); ++i)
        conv.ConvertStream(in, out, uint8_t(options | (i ? pcoContinue : 0)), step);
    }
  } catch (const EPlConvError& e) {
    r.Error = e.what();
  }
  r.Output = memoryStreams ? memOut.GetBytes() : plainOut.Data();
  r.SourceLeft = in->GetSize() - in->GetPosition();
  return r;
}

// A charset class with its block decoding turned off.
template <class T>
class TNoBlocks final : public T {
public:
  int32_t DecodeBlock(const uint8_t*, int32_t, uint32_t*, int32_t, int32_t& consumed) override {
    consumed = 0;
    return 0;
  }
};

}  // namespace ovik::charset_test
