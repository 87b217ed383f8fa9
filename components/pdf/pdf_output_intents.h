#pragma once
// sRGB output intents of PDF/A and PDF/X documents.
#include <string>

#include "rtl/bytes.h"

namespace ovik {

class TElPDFDocument;

// The sRGB IEC61966-2.1 ICC profile carried for output intents.
ByteSpan SRGBProfileData() noexcept;

// Adds an sRGB output intent whose S is Kind ("GTS_PDFA1" or "GTS_PDFX") to
// the catalog unless one of that kind is there; a profile stream an earlier
// intent refers to is shared.
void AddPDFOutputIntent(TElPDFDocument& Document, const std::string& Kind);

}  // namespace ovik
