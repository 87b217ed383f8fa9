/*
 * Writes numbered objects, records which of them changed or were deleted, and loads them on demand
 * through references. An indirect object caches its serialized bytes; its setters clear that
 * cache, and saving prefers the cache when there is one. Changes are kept as markers in the file's
 * update list, looked up by number and generation. A reference finds its object through the file's
 * table, so that references to the same object share one loaded copy, and the file's FResolving
 * list guards that loading against cycles.
 */
#include "pdf/model/pdf_indirect.h"

#include <algorithm>
#include <charconv>

#include "pdf/model/pdf_bytes.h"
#include "pdf/model/pdf_errors.h"
#include "pdf/model/pdf_file.h"
#include "rtl/text.h"

namespace ovik {

// --- indirect objects ----------------------------------------------------------

void TElPDFIndirect::WriteHeader(TElStream& stream) const {
  std::string h = Format("%d %d obj", FNumber, FGeneration);
  stream.WriteBuffer(h.data(), int64_t(h.size()));
  stream.WriteBytes(FOpening);
}

ByteArray TElPDFIndirect::GetRawData() {
  if (FRawData.empty()) {
    if (!FValue) throw EElPDFError(PDF_ERROR_INTERNAL, "Internal error");
    TElMemoryStream scratch;
    WriteHeader(scratch);
    FValue->SaveToStream(scratch);
    scratch.WriteBuffer("endobj", 6);
    FRawData = std::move(scratch.Bytes());
  }
  return ToByteArray(FRawData.Span());
}

void TElPDFIndirect::SaveToStream(TElStream& stream) {
  // Cached bytes go out unchanged, which keeps an object that nobody touched exactly as it was.
  // FLength covers the object without its trailing data.
  if (!FRawData.empty()) {
    FWriteOffset = stream.GetPosition();
    FLength = int64_t(FRawData.size());
    stream.WriteBytes(FRawData);
    if (!FTrailingData.empty()) stream.WriteBytes(FTrailingData.Span());
    return;
  }
  if (!FValue) throw EElPDFError(PDF_ERROR_INTERNAL, "Internal error");
  int64_t start = stream.GetPosition();
  WriteHeader(stream);
  int64_t valueStart = stream.GetPosition();
  FValue->SaveToStream(stream);
  // The value's offset is kept relative to the start of the object: with "12 0 obj" and a one-byte
  // opening it is 9. It is set after the save because saving the value may record a stream
  // position of its own.
  FValue->SetWriteOffset(valueStart - start);
  stream.WriteBuffer("endobj", 6);
  FWriteOffset = start;
  FLength = stream.GetPosition() - start;
}

void TElPDFIndirect::SetValue(TElPDFObject* value) {
  FValue = value;
  if (value) value->SetParent(this);
  // The cache still holds the former value, and SaveToStream would write it again if it were not
  // cleared. A null value is accepted here, but saving then raises an error.
  UpdateRawData();
  MarkChanged();
}

void TElPDFIndirect::SetNumber(int32_t n) {
  FNumber = n;
  // The number is part of the cached header. Unlike SetValue, this records no change.
  UpdateRawData();
}

void TElPDFIndirect::SetGeneration(int32_t g) {
  FGeneration = g;
  UpdateRawData();
}

int32_t TElPDFIndirect::FindUpdate() const {
  if (!FFile) return -1;
  auto& u = FFile->GetUpdates();
  for (size_t i = 0; i < u.size(); ++i)
    if (u[i]->FNumber == FNumber && u[i]->FGeneration == FGeneration) return int32_t(i);
  return -1;
}

void TElPDFIndirect::MarkUpdate(int64_t marker) {
  // 0 0 is the pair an object starts with, so one without a number is not recorded.
  if (!FFile || (FNumber == 0 && FGeneration == 0)) return;
  int32_t i = FindUpdate();
  if (i >= 0) {
    // FOffset serves as the marker here: 1 for changed, 0 for deleted. An object already listed
    // has its marker replaced, so the latest call wins and no second entry appears.
    FFile->GetUpdates()[size_t(i)]->FOffset = marker;
    return;
  }
  auto* e = new TElPDFXrefEntry(FFile);
  e->FNumber = FNumber;
  e->FGeneration = FGeneration;
  e->FOffset = marker;
  FFile->GetUpdates().push_back(e);
}

void TElPDFIndirect::MarkChanged() { MarkUpdate(1); }

void TElPDFIndirect::MarkDeleted() { MarkUpdate(0); }

bool TElPDFIndirect::IsChanged() const {
  int32_t i = FindUpdate();
  return i >= 0 && FFile->GetUpdates()[size_t(i)]->FOffset == 1;
}

// --- references ----------------------------------------------------------------

namespace {
// Reads "N G R" with any white space between; false for anything else.
bool ParseRefText(ByteSpan d, int64_t& number, int64_t& generation) {
  size_t i = 0, n = d.size();
  auto num = [&](int64_t& v) {
    size_t s = i;
    // The limit of 12 digits keeps the value far below the 64-bit range. With a 13th digit the
    // white space expected next is missing, and the parse fails.
    v = 0;
    while (i < n && d[i] >= '0' && d[i] <= '9' && i - s < 12) v = v * 10 + (d[i++] - '0');
    return i > s;
  };
  // White space, and comments kept from the text the reference was read from.
  auto ws = [&] {
    size_t s = i;
    while (i < n && (IsPDFWhiteSpace(d[i]) || d[i] == '%')) {
      if (d[i] == '%')
        while (i < n && IsPDFNotEOL(d[i])) ++i;
      else
        ++i;
    }
    return i > s;
  };
  return num(number) && ws() && num(generation) && ws() && i + 1 == n && d[i] == 'R';
}
}  // namespace

void TElPDFRef::UpdateRawData() {
  int64_t n, g;
  // Bytes such as "12  0 R", with two spaces, already say this reference and are kept as they were
  // read.
  if (ParseRefText(FRawData, n, g) && n == FNumber && g == FGeneration) return;
  // "N G R" written straight into a small buffer: every entry of the
  // object table is made this way.
  char text[32];
  // An int32_t takes at most 11 characters with its sign, so the text needs no more than 25 of the
  // 32 bytes.
  char* end = std::to_chars(text, text + 12, FNumber).ptr;
  *end++ = ' ';
  end = std::to_chars(end, end + 12, FGeneration).ptr;
  *end++ = ' ';
  *end++ = 'R';
  FRawData.Assign(ByteSpan(reinterpret_cast<const uint8_t*>(text), size_t(end - text)));
}

TElPDFObject* TElPDFRef::Clone() {
  auto* r = new TElPDFRef(FFile);
  // The copy starts without raw bytes; they are written from the two numbers when it is saved. It
  // shares the resolved object instead of copying it.
  CopyBaseTo(r);
  r->FNumber = FNumber;
  r->FGeneration = FGeneration;
  r->FIndirect = FIndirect;
  r->FResolved = FResolved;
  return r;
}

void TElPDFRef::SetReference(int32_t number, int32_t generation) {
  FNumber = number;
  FGeneration = generation;
  UpdateRawData();
}

TElPDFIndirect* TElPDFRef::GetIndirect() {
  if (FResolved) return FIndirect;
  TElPDFRef* table = FFile->FindObject(FNumber, FGeneration);
  if (table && table->FResolved) FIndirect = table->GetIndirect();
  if (!FIndirect) {
    // Loading an object may resolve references of its own (a stream's
    // /Length); meeting this object again on the way is a cycle.
    uint64_t key = PDFObjectKey(FNumber, FGeneration);
    auto& resolving = FFile->FResolving;
    // For example, if stream 5 0 gives its length as 5 0 R, reading it comes back here with the
    // key still listed, and raises instead of recursing without end.
    if (std::find(resolving.begin(), resolving.end(), key) != resolving.end())
      throw EElPDFParseError(PDF_ERROR_INVALID_REFERENCE, "Invalid reference");
    resolving.push_back(key);
    TElPDFIndirect* loaded;
    try {
      loaded = FFile->ReadIndirectObject(FFile->GetStream(), FNumber, FGeneration);
    } catch (...) {
      // The key must go on failure too, or the next attempt to resolve this object would be taken
      // for a cycle.
      resolving.pop_back();
      throw;
    }
    resolving.pop_back();
    // A read that rebuilt the table by a scan gives the copy the rebuilt
    // table places: it belongs to that table's reference, not to one the
    // former table held.
    if (TElPDFRef* current = loaded ? FFile->FindObject(FNumber, FGeneration) : nullptr) table = current;
    if (loaded) {
      if (loaded->GetValue()) loaded->GetValue()->SetParent(loaded);
      if (!table) throw EElPDFTypeError(PDF_ERROR_INTERNAL, "Internal error");
      loaded->SetParent(table);
      table->FIndirect = loaded;
      table->FResolved = true;
      FIndirect = loaded;
    } else if (table && table != this) {
      TElPDFIndirect* other = table->GetIndirect();
      if (other && other->FindUpdate() >= 0) {
        table->FResolved = true;
        FIndirect = other;
      }
    }
  }
  if (FIndirect) FResolved = true;
  return FIndirect;
}

// This can raise, because resolving may have to read the object from the file.
TElPDFObject* ResolvePDFObject(TElPDFObject* object) {
  if (TElPDFRef* ref = object ? object->AsReference() : nullptr)
    if (TElPDFIndirect* ind = ref->GetIndirect()) return ind->GetValue();
  return object;
}

}  // namespace ovik
