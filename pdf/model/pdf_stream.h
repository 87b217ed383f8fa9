#pragma once
// PDF streams: a dictionary, the stored (filtered, maybe encrypted) data and
// the decoded data on demand. A stream read from a file keeps its data in the
// source until it is needed.
#include <cstdint>
#include <vector>

#include "pdf/model/pdf_containers.h"

namespace ovik {

class TElPDFIndirect;

class TElPDFStream : public TElPDFCpxObj {
public:
  using TElPDFCpxObj::TElPDFCpxObj;
  const char* ClassName() const noexcept override { return "TElPDFStream"; }
  static constexpr uint32_t kKind = PDF_KIND_STREAM;
  uint32_t KindBits() const noexcept override { return TElPDFCpxObj::KindBits() | kKind; }
  ByteArray GetRawData() override;
  void SetRawData(ByteSpan data) override;
  void SaveToStream(TElStream& stream) override;

  TElPDFDictionary* GetDictionary() const noexcept { return FDictionary; }
  void SetDictionary(TElPDFDictionary* dictionary);
  const ByteArray& GetClosing() const noexcept { return FClosing; }
  void SetClosing(ByteSpan data) { FClosing.assign(data.begin(), data.end()); }

  // The stored (filtered) data.
  ByteArray GetEncodedData();
  // FlateDecode with PNG predictors; other filters give the stored data.
  ByteArray GetDecodedData();
  // New stored data (already filtered), /Length updated. While the file's
  // decrypt hook runs for this stream it only records the hook's result.
  void SetData(ByteSpan data);
  ByteArray GetSourceBytes();
  void SetHookResult(ByteSpan data);
  // Deflates the data and adds /Filter /FlateDecode, unless a filter is set.
  void Compress(bool appendCRLF);

  // The loader's form: raw data holds "stream" and its line end, the data
  // stays in `source` at `offset`, and `tail` runs from the data's end
  // through "endstream".
  void SetSourceLocation(TElStream* source, int64_t offset, int64_t length, ByteSpan tail);
  bool GetInMemory() const noexcept { return FInMemory; }
  TElStream* GetSource() const noexcept { return FSource; }
  int64_t GetDataOffset() const noexcept { return FDataOffset; }
  int64_t GetDataLength() const noexcept { return FDataLength; }
  const ByteArray& GetTail() const noexcept { return FTail; }
  std::vector<int32_t>& GetObjectNumbers() noexcept { return FObjectNumbers; }
  // An object stream parsed once: its decoded data and the objects made
  // from it.
  bool GetObjectStreamParsed() const noexcept { return FObjectStreamParsed; }
  void SetObjectStreamData(ByteArray decoded) {
    FDecoded = std::move(decoded);
    FObjectStreamParsed = true;
  }
  std::vector<TElPDFIndirect*>& GetObjectCache() noexcept { return FObjectCache; }
  std::vector<int32_t>& GetObjectOffsets() noexcept { return FObjectOffsets; }

private:
  ByteArray ReadSource(bool strict);
  ByteArray RunHook();
  void UpdateLength(int64_t length);
  std::string FilterName() const;

  ByteArray FClosing;
  TElPDFDictionary* FDictionary = nullptr;
  TElStream* FSource = nullptr;
  ByteArray FDecoded;
  std::vector<int32_t> FObjectNumbers;
  std::vector<int32_t> FObjectOffsets;
  ByteArray FTail;
  int64_t FDataOffset = 0;
  int64_t FDataLength = 0;
  bool FInMemory = true;
  ByteArray FHookResult;
  bool FInHook = false;
  bool FObjectStreamParsed = false;
  std::vector<TElPDFIndirect*> FObjectCache;
};

// Undoes PNG row predictors. 0xB001D for bad parameters or data shorter
// than one row, 0xB001E for an unknown row tag.
ByteArray PNGPredictorDecode(ByteSpan data, size_t start, size_t length, int32_t columns, int32_t colors,
                             int32_t bitsPerComponent);

}  // namespace ovik
