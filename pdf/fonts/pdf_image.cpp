/*
 * Keeps an image's settings and writes them as an image XObject. WriteImage checks the settings,
 * writes the mask first by calling itself, then fills a stream's dictionary and data and hands the
 * stream to the sink. A mask is itself a TElPDFImage, made on the first call of GetMask. The sink
 * must be open before anything is written.
 */
#include "pdf/fonts/pdf_image.h"

#include "pdf/model/pdf_containers.h"
#include "pdf/model/pdf_errors.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"
#include "pdf/model/pdf_stream.h"

namespace ovik {

// Empties the mask and the colour key list but keeps both objects, so HasMask stays true
// afterwards. WriteImage therefore looks for mask data, not for a mask object.
void TElPDFImage::Reset() {
  FImageType = PDF_IMAGE_JPEG2000;
  FData.clear();
  FWidth = FHeight = 0;
  if (FMask) FMask->Reset();
  FResourceName.clear();
  if (FColorKeyMask) FColorKeyMask->clear();
  FBitsPerComponent = 0;
  FColorSpace = pcstNone;
  FInterpolate = false;
  FObjectNumber = FGeneration = 0;
}

// Makes a deep copy, mask included. The object number and generation are not copied: they stay 0
// from Reset. Without the self check, Reset would wipe the source before it is read.
void TElPDFImage::Assign(const TElPDFImage& source) {
  if (&source == this) return;
  Reset();
  FImageType = source.FImageType;
  FColorSpace = source.FColorSpace;
  FBitsPerComponent = source.FBitsPerComponent;
  FResourceName = source.FResourceName;
  FInterpolate = source.FInterpolate;
  if (source.FColorKeyMask && !source.FColorKeyMask->empty()) {
    if (!FColorKeyMask) FColorKeyMask = std::make_unique<std::vector<int32_t>>();
    FColorKeyMask->insert(FColorKeyMask->end(), source.FColorKeyMask->begin(), source.FColorKeyMask->end());
  }
  if (source.FMask) GetMask()->Assign(*source.FMask);
  FData = source.FData;
  FWidth = source.FWidth;
  FHeight = source.FHeight;
}

TElPDFImage* TElPDFImage::GetMask() {
  if (!FMask) FMask = std::make_unique<TElPDFImage>();
  return FMask.get();
}

// Overwrites the colour space and bit depth with the type's defaults, for example RGB and 8 for
// JPEG, none and 1 for a stencil. Set other values after this call.
void TElPDFImage::SetImageType(uint8_t type) {
  FImageType = type;
  FColorSpace = (type == PDF_IMAGE_JPEG || type == PDF_IMAGE_CUSTOM) ? pcstRGB : pcstNone;
  FBitsPerComponent = type == PDF_IMAGE_JPEG2000 ? 0 : (type == PDF_IMAGE_STENCIL || type == PDF_IMAGE_STENCIL_INVERTED) ? 1 : 8;
}

TElPDFIndirect* TElPDFImage::WriteImage(TElPDFImage& image, TElPDFObjectSink& document) {
  if (!document.GetOpened()) throw EElPDFError(PDF_ERROR_DOCUMENT_NOT_OPENED, "Document is not opened");
  uint8_t type = image.FImageType;
  if (type > PDF_IMAGE_CUSTOM) throw EElPDFError(PDF_ERROR_UNSUPPORTED_IMAGE_TYPE, "Unsupported image type");
  bool maskData = image.FMask && !image.FMask->FData.empty();
  bool colorKeys = image.FColorKeyMask && !image.FColorKeyMask->empty();
  if (maskData || colorKeys) {
    bool baseOk = type == PDF_IMAGE_JPEG2000 || type == PDF_IMAGE_JPEG || type == PDF_IMAGE_CUSTOM;
    // A mask object must be of a stencil type even if it has no data and only colour keys apply. A
    // new mask starts as JPEG 2000, so its type has to be set.
    bool maskOk = !image.FMask || image.FMask->FImageType == PDF_IMAGE_STENCIL ||
                  image.FMask->FImageType == PDF_IMAGE_STENCIL_INVERTED;
    if (!baseOk || !maskOk) throw EElPDFError(PDF_ERROR_UNSUPPORTED_MASK_TYPE, "Unsupported mask image type");
  }
  static const char* const kSpaces[] = {"", "DeviceGray", "DeviceRGB", "DeviceCMYK"};
  if (image.FColorSpace > pcstCMYK)
    throw EElPDFError(PDF_ERROR_UNSUPPORTED_COLOR_SPACE, "Unsupported color space type");
  // This nests one level only: the mask is a stencil here, and a stencil with a mask or colour
  // keys of its own is refused above.
  TElPDFIndirect* mask = maskData ? WriteImage(*image.FMask, document) : nullptr;

  TElPDFStream* s = CreatePDFStream(document.GetSinkFile());
  TElPDFDictionary* d = s->GetDictionary();
  SetDictName(d, "Type", "XObject");
  SetDictName(d, "Subtype", "Image");
  SetDictInteger(d, "Width", image.FWidth);
  SetDictInteger(d, "Height", image.FHeight);
  if (type == PDF_IMAGE_JPEG2000) SetDictName(d, "Filter", "JPXDecode");
  if (type == PDF_IMAGE_JPEG) {
    SetDictName(d, "Filter", "DCTDecode");
    // Covers only a depth of 0 or less; a positive one is written below, so the key is added once.
    if (image.FBitsPerComponent <= 0) SetDictInteger(d, "BitsPerComponent", 8);
  }
  if (image.FColorSpace != pcstNone) SetDictName(d, "ColorSpace", kSpaces[image.FColorSpace]);
  if (image.FBitsPerComponent > 0) SetDictInteger(d, "BitsPerComponent", image.FBitsPerComponent);
  if (image.FInterpolate) SetDictBoolean(d, "Interpolate", true);
  if (type == PDF_IMAGE_STENCIL || type == PDF_IMAGE_STENCIL_INVERTED) {
    SetDictBoolean(d, "ImageMask", true);
    // Gives [0 1] for a stencil, where 0 samples paint, and [1 0] for an inverted one.
    auto* decode = new TElPDFArray(document.GetSinkFile());
    AddArrayInteger(decode, type == PDF_IMAGE_STENCIL ? 0 : 1);
    AddArrayInteger(decode, type == PDF_IMAGE_STENCIL ? 1 : 0);
    d->AddEntry("Decode", decode);
  }
  // Both kinds use the same Mask key, so a written stencil mask wins over colour keys.
  if (mask) {
    SetDictRef(d, "Mask", document.CreateReference(mask->GetNumber(), mask->GetGeneration()));
  } else if (colorKeys) {
    auto* keys = new TElPDFArray(document.GetSinkFile());
    for (int32_t v : *image.FColorKeyMask) AddArrayInteger(keys, v);
    d->AddEntry("Mask", keys);
  }
  d->SetChanged(true);
  s->SetData(image.FData);
  // JPEG and JPEG 2000 data is already encoded under the filter named above and is left as it is.
  if (type >= PDF_IMAGE_STENCIL) s->Compress(false);
  // Both numbers go by reference, so the sink can change them in the image.
  TElPDFIndirect* ind = document.AddObject(s, image.FObjectNumber, image.FGeneration);
  return ind;
}

}  // namespace ovik
