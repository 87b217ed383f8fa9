#include "pdf/model/pdf_stream.h"

#include <cstring>

#include "pdf/model/pdf_errors.h"
#include "pdf/model/pdf_file.h"
#include "pdf/model/pdf_flate.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_parser.h"
#include "pdf/model/pdf_indirect.h"
#include "rtl/text.h"

namespace ovik {
namespace {

constexpr char kStream[] = "stream";
constexpr char kEndStream[] = "endstream";
constexpr int64_t kCopyChunk = 65536;

[[noreturn]] void InvalidStreamData() {
  throw EElPDFParseError(PDF_ERROR_INVALID_STREAM_DATA, "Invalid stream data");
}

void Append(ByteArray& out, ByteSpan b) { out.insert(out.end(), b.begin(), b.end()); }


}  // namespace

void TElPDFStream::SetDictionary(TElPDFDictionary* dictionary) {
  FDictionary = dictionary;
  if (dictionary) dictionary->SetParent(this);
}

void TElPDFStream::SetSourceLocation(TElStream* source, int64_t offset, int64_t length, ByteSpan tail) {
  FSource = source;
  FDataOffset = offset;
  FDataLength = length;
  FTail.assign(tail.begin(), tail.end());
  FInMemory = false;
}

// The stored bytes from the source. Only what the source holds is read, so a
// damaged length never allocates more than the file's size; `strict` raises
// when the source ends early.
ByteArray TElPDFStream::ReadSource(bool strict) {
  if (!FSource) {
    if (strict) InvalidStreamData();
    return {};
  }
  TElPDFPositionKeeper keep(*FSource);
  int64_t size = FSource->GetSize();
  int64_t avail = (FDataOffset < 0 || FDataOffset > size) ? 0 : size - FDataOffset;
  int64_t want = std::max<int64_t>(0, FDataLength);
  bool complete = want <= avail;
  if (!complete && strict) InvalidStreamData();
  ByteArray out(size_t(std::min(want, avail)));
  if (!out.empty()) {
    FSource->SetPosition(FDataOffset);
    int64_t got = FSource->Read(out.data(), int64_t(out.size()));
    if (got != int64_t(out.size())) {
      if (strict) InvalidStreamData();
      out.resize(size_t(std::max<int64_t>(0, got)));
      complete = false;
    }
  }
  if (complete) FInvalid = false;
  return out;
}

ByteArray TElPDFStream::RunHook() {
  FInHook = true;
  FHookResult.clear();
  // What the hook makes is no object read from the file.
  TElPDFArenaScope outside(nullptr);
  ByteArray result;
  try {
    FFile->GetDecryptHook()(*this);
    result = std::move(FHookResult);
  } catch (...) {
    FInHook = false;
    FHookResult.clear();
    throw;
  }
  FInHook = false;
  FHookResult.clear();
  return result;
}

ByteArray TElPDFStream::GetEncodedData() {
  FInvalid = true;
  if (!FInMemory) {
    if (!FSource) return {};
    if (!FFile->HasDecryptHook() || FInHook) return ReadSource(false);
    ByteArray r = RunHook();
    FInvalid = false;
    return r;
  }
  const ByteSpan d = FRawData.Span();
  if (d.size() <= 14 || std::memcmp(d.data(), kStream, 6) != 0) return {};
  size_t i = 6;
  while (i < d.size() && d[i] == ' ') ++i;
  if (i < d.size() && d[i] == '\r') {
    ++i;
    if (i < d.size() && d[i] == '\n') ++i;
  } else if (i < d.size() && d[i] == '\n') {
    ++i;
  }
  if (d.size() - i < 9 || std::memcmp(d.data() + d.size() - 9, kEndStream, 9) != 0) return {};
  size_t start = i, end = d.size() - 9;
  if (end > start && d[end - 1] == '\n') {
    --end;
    if (end > start && d[end - 1] == '\r') --end;
  } else if (end > start && d[end - 1] == '\r') {
    --end;
  }
  int64_t length = int64_t(end - start);
  if (FDictionary) {
    int64_t declared = GetDictInteger(FDictionary, "Length", 0, false);
    if (declared > length && declared < int64_t(d.size() - start)) length = declared;
  }
  FInvalid = false;
  if (length <= 0) return {};
  return ByteArray(d.begin() + ptrdiff_t(start), d.begin() + ptrdiff_t(start) + length);
}

std::string TElPDFStream::FilterName() const {
  TElPDFObject* f = ResolvePDFObject(FDictionary->GetValue("Filter"));
  if (auto* n = dynamic_cast<TElPDFName*>(f)) return n->GetName();
  if (auto* a = dynamic_cast<TElPDFArray*>(f); a && !dynamic_cast<TElPDFDictionary*>(a) && a->GetCount() > 0)
    if (auto* n = dynamic_cast<TElPDFName*>(a->GetItem(0))) return n->GetName();
  return {};
}

ByteArray TElPDFStream::GetDecodedData() {
  if (!FDecoded.empty()) return FDecoded;
  if (!FDictionary) return GetEncodedData();
  std::string filter = FilterName();
  ByteArray stored = GetEncodedData();
  if (filter != "FlateDecode") return stored;
  ByteArray decoded = FFile->InflateData(stored);
  TElPDFDictionary* parms = GetDictDictionary(FDictionary, "DecodeParms", false);
  int32_t predictor = parms ? GetDictInteger(parms, "Predictor", 1, false) : 1;
  if (predictor < 1 || (predictor >= 2 && predictor <= 9))
    throw EElPDFError(PDF_ERROR_UNSUPPORTED_PREDICTOR, Format("Unsupported predictor algorithm: %d", predictor));
  if (predictor >= 10)
    decoded = PNGPredictorDecode(decoded, 0, decoded.size(), GetDictInteger(parms, "Columns", 1, false),
                                 GetDictInteger(parms, "Colors", 1, false),
                                 GetDictInteger(parms, "BitsPerComponent", 8, false));
  // Cached only once fully decoded, so a failed predictor leaves no half result.
  FDecoded = std::move(decoded);
  return FDecoded;
}

void TElPDFStream::UpdateLength(int64_t length) {
  if (!FDictionary) throw EElPDFError(PDF_ERROR_INVALID_STREAM_DICTIONARY, "Invalid stream dictionary");
  TElPDFObject* v = FDictionary->GetValue("Length");
  if (!v) {
    v = new TElPDFReal(FFile);
    FDictionary->SetValue("Length", v);
  } else if (auto* ref = dynamic_cast<TElPDFRef*>(v)) {
    if (TElPDFIndirect* ind = ref->GetIndirect()) {
      ind->MarkChanged();
      v = ind->GetValue();
    }
  }
  auto* number = dynamic_cast<TElPDFReal*>(v);
  if (!number) throw EElPDFError(PDF_ERROR_INVALID_STREAM_DICTIONARY, "Invalid stream dictionary");
  number->SetIntValue(length);
  FDictionary->SetChanged(true);
}

void TElPDFStream::SetData(ByteSpan data) {
  if (FInHook) {
    FHookResult.assign(data.begin(), data.end());
    return;
  }
  FInMemory = true;
  ByteArray r;
  r.reserve(6 + FOpening.size() + data.size() + FClosing.size() + 9);
  Append(r, BytesOf(kStream));
  Append(r, FOpening);
  Append(r, data);
  Append(r, FClosing);
  Append(r, BytesOf(kEndStream));
  FRawData = std::move(r);
  FInvalid = false;
  UpdateLength(int64_t(data.size()));
}

ByteArray TElPDFStream::GetSourceBytes() {
  if (FFile->HasDecryptHook() && !FInMemory) return ReadSource(false);
  return FHookResult;
}

void TElPDFStream::SetHookResult(ByteSpan data) {
  if (!FInHook) FHookResult.assign(data.begin(), data.end());
}

ByteArray TElPDFStream::GetRawData() {
  if (FInMemory) return ToByteArray(FRawData.Span());
  if (!FSource) InvalidStreamData();
  ByteArray r = ToByteArray(FRawData.Span());
  Append(r, FFile->HasDecryptHook() ? RunHook() : ReadSource(true));
  Append(r, FTail);
  return r;
}

void TElPDFStream::SetRawData(ByteSpan data) {
  TElPDFObject::SetRawData(data);
  FInMemory = true;
  GetEncodedData();
}

void TElPDFStream::SaveToStream(TElStream& stream) {
  bool hooked = !FInMemory && FFile->HasDecryptHook();
  ByteArray hookBytes;
  if (hooked) {
    hookBytes = RunHook();
    UpdateLength(int64_t(hookBytes.size()));
  }
  if (FDictionary) FDictionary->SaveToStream(stream);
  if (FInMemory) {
    TElPDFObject::SaveToStream(stream);
    return;
  }
  FWriteOffset = stream.GetPosition();
  stream.WriteBytes(FRawData);
  if (!FSource) InvalidStreamData();
  int64_t copied = 0;
  if (hooked) {
    stream.WriteBytes(hookBytes);
    copied = int64_t(hookBytes.size());
  } else {
    TElPDFPositionKeeper keep(*FSource);
    FSource->SetPosition(FDataOffset);
    ByteArray chunk(size_t(std::min<int64_t>(std::max<int64_t>(FDataLength, 0), kCopyChunk)));
    while (copied < FDataLength) {
      int64_t want = std::min<int64_t>(FDataLength - copied, kCopyChunk);
      int64_t got = FSource->Read(chunk.data(), want);
      if (got <= 0) break;
      stream.WriteBuffer(chunk.data(), got);
      copied += got;
      if (got < want) break;
    }
    if (copied < FDataLength) InvalidStreamData();
  }
  stream.WriteBytes(FTail);
  if (!FTrailingData.empty()) stream.WriteBytes(FTrailingData.Span());
  FLength = int64_t(FRawData.size()) + copied + int64_t(FTail.size());
}

void TElPDFStream::Compress(bool appendCRLF) {
  if (!FDictionary || FDictionary->GetValue("Filter")) return;
  ByteArray data = GetEncodedData();
  if (appendCRLF) Append(data, BytesOf("\r\n"));
  SetData(PDFDeflate(data, 6));
  SetDictName(FDictionary, "Filter", "FlateDecode");
}

// --- PNG predictors --------------------------------------------------------------

namespace {
uint8_t Paeth(int a, int u, int c) {
  int p = a + u - c;
  int pa = std::abs(p - a), pb = std::abs(p - u), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return uint8_t(a);
  if (pb <= pc) return uint8_t(u);
  return uint8_t(c);
}
}  // namespace

ByteArray PNGPredictorDecode(ByteSpan data, size_t start, size_t length, int32_t columns, int32_t colors,
                             int32_t bitsPerComponent) {
  if (colors < 1 || colors > 4 || columns <= 0 ||
      (bitsPerComponent != 1 && bitsPerComponent != 2 && bitsPerComponent != 4 && bitsPerComponent != 8))
    throw EElPDFError(PDF_ERROR_INVALID_PNG_DATA, "Invalid PNG data");
  uint64_t row = (uint64_t(columns) * uint64_t(colors) * uint64_t(bitsPerComponent) + 7) / 8;
  size_t bpp = size_t(colors * bitsPerComponent + 7) / 8;
  if (start > data.size()) start = data.size();
  length = std::min(length, data.size() - start);
  // A row is its tag byte and its bytes; less than one row is no PNG data.
  if (uint64_t(length) < row + 1) throw EElPDFError(PDF_ERROR_INVALID_PNG_DATA, "Invalid PNG data");
  size_t r = size_t(row);
  size_t rows = length / (r + 1);
  ByteArray out(rows * r);
  ByteArray prev(r, 0);
  const uint8_t* in = data.data() + start;
  for (size_t y = 0; y < rows; ++y) {
    uint8_t tag = in[y * (r + 1)];
    const uint8_t* x = in + y * (r + 1) + 1;
    uint8_t* o = out.data() + y * r;
    for (size_t i = 0; i < r; ++i) {
      int a = i >= bpp ? o[i - bpp] : 0;
      int u = prev[i];
      int c = i >= bpp ? prev[i - bpp] : 0;
      switch (tag) {
        case 0: o[i] = x[i]; break;
        case 1: o[i] = uint8_t(x[i] + a); break;
        case 2: o[i] = uint8_t(x[i] + u); break;
        case 3: o[i] = uint8_t(x[i] + (a + u) / 2); break;
        case 4: o[i] = uint8_t(x[i] + Paeth(a, u, c)); break;
        default:
          throw EElPDFError(PDF_ERROR_UNSUPPORTED_PNG_PREDICTOR, Format("Unsupported PNG predictor: %d", tag));
      }
    }
    std::copy(o, o + r, prev.begin());
  }
  return out;
}

}  // namespace ovik
