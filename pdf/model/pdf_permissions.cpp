#include "pdf/model/pdf_permissions.h"

namespace ovik {
namespace {

// Flag order of the tables below.
enum { kModify, kExtract, kAnnotations, kFillInForms, kAccessibility, kAssemble, kPrint, kHighQualityPrint };

// Standard layout, revision 3 and later: one bit per permission.
constexpr uint32_t kStandardBits[8] = {8, 16, 32, 256, 512, 1024, 4, 2048};
// Public-key layout: a permission reads true when all bits of its mask are set.
constexpr uint32_t kPublicKeyMasks[8] = {0x20010000, 0x10000000, 0x20010000, 0x00010000,
                                         0x00020000, 0x00040000, 0x04000000, 0x04080000};
// Revision 2: four bits, each shared by a pair.
constexpr uint32_t kRevision2Bits[8] = {8, 16, 32, 32, 16, 8, 4, 4};

}  // namespace

void TElPDFPermissions::SetAll(bool value) {
  FModify = FExtract = FAnnotations = FFillInForms = value;
  FExtractAccessibility = FAssemble = FPrint = FHighQualityPrint = value;
}

void TElPDFPermissions::LoadFromValue(uint32_t value, int32_t revision, bool publicKeyLayout) {
  if (revision < 2) return;
  const uint32_t* masks =
      revision == 2 ? kRevision2Bits : publicKeyLayout ? kPublicKeyMasks : kStandardBits;
  bool* flags[8] = {&FModify, &FExtract, &FAnnotations, &FFillInForms,
                    &FExtractAccessibility, &FAssemble, &FPrint, &FHighQualityPrint};
  for (int i = 0; i < 8; ++i) *flags[i] = (value & masks[i]) == masks[i];
}

uint32_t TElPDFPermissions::SaveToValue(int32_t revision, bool publicKeyLayout) const {
  if (revision < 2) return 0xC0;
  const uint32_t* masks = kStandardBits;
  uint32_t value = 0xFFFFF0C0u;
  if (revision == 2) {
    // Bits 13 to 32 are reserved and written as 1 in every revision.
    masks = kRevision2Bits;
    value = 0xFFFFF0C0u;
  } else if (publicKeyLayout) {
    masks = kPublicKeyMasks;
    value = 0x010000C0;
  }
  const bool flags[8] = {FModify, FExtract, FAnnotations, FFillInForms,
                         FExtractAccessibility, FAssemble, FPrint, FHighQualityPrint};
  for (int i = 0; i < 8; ++i)
    if (flags[i]) value |= masks[i];
  return value;
}

std::array<uint8_t, 4> IntToBytes32(uint32_t value, bool lowByteFirst) {
  std::array<uint8_t, 4> r{uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
  if (lowByteFirst) std::swap(r[0], r[3]), std::swap(r[1], r[2]);
  return r;
}

}  // namespace ovik
