// libFuzzer target of the PAdES handler's reading: any input opens or
// raises a PDF error; every signature, document time-stamp and VRI entry
// read is validated (offline, without chain validation) without a crash or
// an endless walk, and the signature's security-store entry is read back.
#include <cstddef>
#include <cstdint>

#include "pdf/document/pdf_document.h"
#include "pdf/model/pdf_errors.h"
#include "pdf/pades/pades_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ovik;
  static const bool registered = [] {
    RegisterPAdESSecurityHandler();
    return true;
  }();
  (void)registered;
  if (size > (1 << 20)) return 0;
  TElMemoryStream in(ByteArray(data, data + size));
  TElPDFDocument doc;
  doc.GetPDFFile()->SetMaxInflatedTotalSize(int64_t(16) << 20);
  try {
    doc.Open(in);
    doc.ReadDocumentDSS();
  } catch (const ERozozuRazivuzeError&) {
    return 0;
  }
  for (int32_t i = 0; i < doc.GetSignatureCount(); ++i) {
    TElPDFSignature* s = doc.GetSignature(i);
    auto* h = dynamic_cast<TElPDFAdvancedPublicKeySecurityHandler*>(s->GetHandler());
    if (!h) continue;
    h->SetDeepValidation(false);
    h->SetOfflineMode(true);
    try {
      s->Validate(false);
      h->GetValidatedVRITime();
      h->ReadVRI();
    } catch (const ERozozuRazivuzeError&) {
    }
  }
  return 0;
}
