// libFuzzer target of the signature reader: any input opens or raises a PDF
// error; every signature read has its revision measured and is validated
// (object digests included) without a crash or an endless walk.
#include <cstddef>
#include <cstdint>

#include "pdf/document/handler_registry.h"
#include "pdf/document/pdf_document.h"
#include "pdf/model/pdf_errors.h"
#include "pdf/security/public_key_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ovik;
  static const bool registered = [] {
    RegisterSecurityHandler(TElPDFSecurityHandlerClassOf<TElPDFPublicKeySecurityHandler>::Get());
    return true;
  }();
  (void)registered;
  if (size > (1 << 20)) return 0;
  TElMemoryStream in(ByteArray(data, data + size));
  TElPDFDocument doc;
  doc.GetPDFFile()->SetMaxInflatedTotalSize(int64_t(16) << 20);
  try {
    doc.Open(in);
  } catch (const ERozozuRazivuzeError&) {
    return 0;
  }
  for (int32_t i = 0; i < doc.GetSignatureCount(); ++i) {
    TElPDFSignature* s = doc.GetSignature(i);
    try {
      s->CoversRevision();
      s->CoversWholeFile();
      s->GetSignedVersionLength();
    } catch (const ERozozuRazivuzeError&) {
    }
    try {
      if (s->GetHandler()) s->Validate(false);
    } catch (const ERozozuRazivuzeError&) {
    }
  }
  return 0;
}
