// libFuzzer target of the document layer: any input opens or raises a PDF
// or certificate error, never hangs in a page tree or a /Parent chain; what
// opens has its pages, requirements, DSS and metadata read.
#include <cstddef>
#include <cstdint>

#include "pdf/document/pdf_document.h"
#include "pdf/model/pdf_errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ovik;
  if (size > (1 << 20)) return 0;
  TElMemoryStream in(ByteArray(data, data + size));
  TElPDFDocument doc;
  doc.GetPDFFile()->SetMaxInflatedTotalSize(int64_t(16) << 20);
  try {
    doc.Open(in);
    for (int32_t i = 0; i < doc.GetPageCount(); ++i) doc.GetPageInfo(i);
    doc.ReadDocumentDSS();
    doc.GetMetadata();
    doc.HasNoTemplates();
  } catch (const ERozozuRazivuzeError&) {
  }
  return 0;
}
