#pragma once
// Numbered indirect objects and the references that reach them.
#include <cstdint>

#include "pdf/model/pdf_containers.h"

namespace ovik {

class TElPDFIndirect : public TElPDFCpxObj {
public:
  using TElPDFCpxObj::TElPDFCpxObj;
  const char* ClassName() const noexcept override { return "TElPDFIndirect"; }
  static constexpr uint32_t kKind = PDF_KIND_INDIRECT;
  uint32_t KindBits() const noexcept override { return TElPDFCpxObj::KindBits() | kKind; }
  // The serialized form "N G obj ... endobj", built and cached when empty.
  ByteArray GetRawData() override;
  void UpdateRawData() override { FRawData.Clear(); }
  void SaveToStream(TElStream& stream) override;

  TElPDFObject* GetValue() const noexcept { return FValue; }
  void SetValue(TElPDFObject* value);
  int32_t GetNumber() const noexcept { return FNumber; }
  void SetNumber(int32_t n);
  int32_t GetGeneration() const noexcept { return FGeneration; }
  void SetGeneration(int32_t g);

  void MarkChanged();
  void MarkDeleted();
  bool IsChanged() const;
  int32_t FindUpdate() const;

  bool GetInObjectStream() const noexcept { return FInObjectStream; }
  int32_t GetObjectStreamNumber() const noexcept { return FObjectStreamNumber; }
  int32_t GetObjectStreamIndex() const noexcept { return FObjectStreamIndex; }
  void SetObjectStreamPlace(int32_t number, int32_t index) noexcept {
    FInObjectStream = true;
    FObjectStreamNumber = number;
    FObjectStreamIndex = index;
  }

private:
  void WriteHeader(TElStream& stream) const;
  void MarkUpdate(int64_t marker);
  int32_t FNumber = 0;
  int32_t FGeneration = 0;
  TElPDFObject* FValue = nullptr;
  bool FInObjectStream = false;
  int32_t FObjectStreamNumber = 0;
  int32_t FObjectStreamIndex = 0;
};

// "N G R", resolved lazily to its indirect object through the file's table.
class TElPDFRef : public TElPDFObject {
public:
  using TElPDFObject::TElPDFObject;
  const char* ClassName() const noexcept override { return "TElPDFRef"; }
  TElPDFRef* AsReference() noexcept override { return this; }
  // Writes "N G R"; bytes read from a file that say the same reference are kept.
  void UpdateRawData() override;
  TElPDFObject* Clone() override;

  void SetReference(int32_t number, int32_t generation);
  // SetReference for bytes just read as plain "N G R" that say this very
  // reference: there is nothing to write again.
  void SetReadReference(int32_t number, int32_t generation) noexcept {
    FNumber = number;
    FGeneration = generation;
  }
  int32_t GetNumber() const noexcept { return FNumber; }
  int32_t GetGeneration() const noexcept { return FGeneration; }
  // The indirect object, or nil for a free or missing one (tried again next time).
  TElPDFIndirect* GetIndirect();
  bool GetResolved() const noexcept { return FResolved; }
  // Table references made by the file point at their object from the start.
  void SetIndirect(TElPDFIndirect* indirect) noexcept { FIndirect = indirect; }

private:
  TElPDFIndirect* Resolve();
  int32_t FNumber = 0;
  int32_t FGeneration = 0;
  TElPDFIndirect* FIndirect = nullptr;
  bool FResolved = false;
};

// The value a reference resolves to; the object itself when it is no
// reference or does not resolve. One level only, so a chain of references
// cannot loop.
TElPDFObject* ResolvePDFObject(TElPDFObject* object);

}  // namespace ovik
