#pragma once
// An image a signature box shows, with its optional stencil mask, and its
// writer as an image XObject.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdf/fonts/pdf_object_sink.h"
#include "rtl/bytes.h"

namespace ovik {

enum TSBPDFColorSpaceType : uint8_t { pcstNone, pcstGray, pcstRGB, pcstCMYK };

// Image types: JPEG 2000, JPEG, stencil mask, inverted stencil mask, raw samples.
enum : uint8_t { PDF_IMAGE_JPEG2000 = 0, PDF_IMAGE_JPEG = 1, PDF_IMAGE_STENCIL = 2, PDF_IMAGE_STENCIL_INVERTED = 3,
                 PDF_IMAGE_CUSTOM = 4 };

constexpr int32_t PDF_ERROR_DOCUMENT_NOT_OPENED = 0xB0047;
constexpr int32_t PDF_ERROR_UNSUPPORTED_IMAGE_TYPE = 0xB0055;
constexpr int32_t PDF_ERROR_UNSUPPORTED_MASK_TYPE = 0xB0056;
constexpr int32_t PDF_ERROR_UNSUPPORTED_COLOR_SPACE = 0xB0057;

class TElPDFIndirect;

class TElPDFImage {
public:
  void Reset();
  void Assign(const TElPDFImage& source);
  TElPDFImage* GetMask();
  bool HasMask() const noexcept { return FMask != nullptr; }
  void SetImageType(uint8_t type);
  // Writes the image, and first its mask, as new objects of the document.
  static TElPDFIndirect* WriteImage(TElPDFImage& image, TElPDFObjectSink& document);

  uint8_t FImageType = PDF_IMAGE_JPEG2000;
  ByteArray FData;
  int32_t FWidth = 0, FHeight = 0;
  std::string FResourceName;
  std::unique_ptr<std::vector<int32_t>> FColorKeyMask;
  int32_t FBitsPerComponent = 0;
  uint8_t FColorSpace = pcstNone;
  bool FInterpolate = false;
  int32_t FObjectNumber = 0, FGeneration = 0;

private:
  std::unique_ptr<TElPDFImage> FMask;
};

}  // namespace ovik
