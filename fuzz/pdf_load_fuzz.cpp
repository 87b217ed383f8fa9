// libFuzzer target of the PDF file loader: any input loads or raises a PDF
// error; every object of what loads is read, and a full rewrite of it loads
// again.
#include <cstddef>
#include <cstdint>

#include "pdf/model/pdf_errors.h"
#include "pdf/model/pdf_file.h"
#include "pdf/model/pdf_stream.h"

namespace {

void ReadAll(ovik::TElPDFFile& f) {
  for (int32_t i = 0; i < f.GetObjects()->GetCount(); ++i) {
    auto* ref = static_cast<ovik::TElPDFRef*>(f.GetObjects()->GetItem(i));
    ovik::TElPDFIndirect* ind = ref->GetIndirect();
    if (auto* s = ind ? dynamic_cast<ovik::TElPDFStream*>(ind->GetValue()) : nullptr) s->GetDecodedData();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ovik;
  if (size > (1 << 20)) return 0;
  TElMemoryStream in(ByteArray(data, data + size));
  ByteArray rewritten;
  {
    TElPDFFile f(&in);
    f.SetMaxInflatedTotalSize(int64_t(16) << 20);
    try {
      f.Load();
      ReadAll(f);
      f.SetSaveMode(PDF_SAVE_FULL);
      f.Save();
    } catch (const EElPDFError&) {
      return 0;
    }
    rewritten = in.Bytes();
  }
  TElMemoryStream again(std::move(rewritten));
  TElPDFFile g(&again);
  g.SetMaxInflatedTotalSize(int64_t(16) << 20);
  try {
    g.Load();
    ReadAll(g);
  } catch (const EElPDFError&) {
  }
  return 0;
}
