#pragma once
// Permission flags of an encrypted PDF and their 32-bit value (/P of the
// password handler, or the permission bytes of a recipient entry).
#include <array>
#include <cstdint>

#include "rtl/object.h"

namespace ovik {

class TElPDFPermissions : public TObject {
public:
  TElPDFPermissions() = default;
  void SetAll(bool value);
  // Revision below 2 leaves the flags as they are.
  virtual void LoadFromValue(uint32_t value, int32_t revision, bool publicKeyLayout);
  virtual uint32_t SaveToValue(int32_t revision, bool publicKeyLayout) const;

  bool GetModify() const noexcept { return FModify; }
  void SetModify(bool v) noexcept { FModify = v; }
  bool GetExtract() const noexcept { return FExtract; }
  void SetExtract(bool v) noexcept { FExtract = v; }
  bool GetAnnotations() const noexcept { return FAnnotations; }
  void SetAnnotations(bool v) noexcept { FAnnotations = v; }
  bool GetFillInForms() const noexcept { return FFillInForms; }
  void SetFillInForms(bool v) noexcept { FFillInForms = v; }
  bool GetExtractAccessibility() const noexcept { return FExtractAccessibility; }
  void SetExtractAccessibility(bool v) noexcept { FExtractAccessibility = v; }
  bool GetAssemble() const noexcept { return FAssemble; }
  void SetAssemble(bool v) noexcept { FAssemble = v; }
  bool GetPrint() const noexcept { return FPrint; }
  void SetPrint(bool v) noexcept { FPrint = v; }
  bool GetHighQualityPrint() const noexcept { return FHighQualityPrint; }
  void SetHighQualityPrint(bool v) noexcept { FHighQualityPrint = v; }

private:
  bool FModify = false;
  bool FExtract = false;
  bool FAnnotations = false;
  bool FFillInForms = false;
  bool FExtractAccessibility = false;
  bool FAssemble = false;
  bool FPrint = false;
  bool FHighQualityPrint = false;
};

// The value's four bytes, lowest first when lowByteFirst is set.
std::array<uint8_t, 4> IntToBytes32(uint32_t value, bool lowByteFirst);

}  // namespace ovik
