// ovik-probe pdf info | objects | rewrite: loading and saving whole PDF files.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "pdf/model/pdf_errors.h"
#include "pdf/model/pdf_file.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_stream.h"
#include "probe.h"
#include "../pdf/model/pdf_test_support.h"
#include "rtl/text.h"

namespace ovik::probe {

// Loads whole PDF files to print their structure, list their objects or write them anew.
// RunPdfFile picks the handler by the first argument, and each handler builds a TElPDFFile over
// its own stream, which must outlive it, and calls Load before using it. The listing commands just
// read; rewriting fits the trailer and catalog to the chosen save mode and ends in SaveToFile.
const char* kPdfFileUsage =
    "pdf info FILE [--pass P] | pdf objects FILE | pdf rewrite FILE OUT [--incremental] [--xref table|stream]";

namespace {

using pdftest::KindOf;

std::vector<TElPDFRef*> SortedObjects(TElPDFFile& f) {
  std::vector<TElPDFRef*> refs;
  for (int32_t i = 0; i < f.GetObjects()->GetCount(); ++i)
    refs.push_back(static_cast<TElPDFRef*>(f.GetObjects()->GetItem(i)));
  // Number first, then generation, so the listing does not depend on the order of the loaded
  // table.
  std::sort(refs.begin(), refs.end(), [](TElPDFRef* a, TElPDFRef* b) {
    return a->GetNumber() != b->GetNumber() ? a->GetNumber() < b->GetNumber() : a->GetGeneration() < b->GetGeneration();
  });
  return refs;
}

int RunInfo(const Args& a) {
  // The password opens encrypted documents at the document layer; the file
  // layer reads the structure without it.
  if (a.size() != 2 && !(a.size() == 4 && a[2] == "--pass")) return Usage(kPdfFileUsage);
  TElMemoryStream in(ReadFileArg(a[1]));
  TElPDFFile f(&in);
  f.Load();
  int32_t v = f.GetVersion();
  // Two scales are accepted: 170 ends in 0 and gives 1.7 from its tens digit, while 104 gives 1.4
  // from its last two digits. 0 prints as unknown.
  PrintLine(v ? Format("version: %d.%d", v / 100, v % 10 == 0 ? (v % 100) / 10 : v % 100) : "version: unknown");
  const auto& forms = f.GetSectionForms();
  PrintLine("revisions: " + IntToStr(int32_t(forms.size())));
  static const char* const kForms[] = {"table", "stream", "hybrid"};
  // Walks backwards, so the last entry prints as revision 1: of three entries, index 0 is revision
  // 3. The form itself indexes kForms and must be 0 to 2.
  for (size_t i = forms.size(); i-- > 0;)
    PrintLine(Format("revision %d: %s", int32_t(forms.size() - i), kForms[forms[i]]));
  PrintLine("objects: " + IntToStr(f.GetObjects()->GetCount()));
  PrintLine(std::string("recovered: ") + (f.GetRebuilt() ? "yes" : "no"));
  return 0;
}

int RunObjects(const Args& a) {
  if (a.size() != 2) return Usage(kPdfFileUsage);
  TElMemoryStream in(ReadFileArg(a[1]));
  TElPDFFile f(&in);
  f.Load();
  std::string out;
  for (TElPDFRef* r : SortedObjects(f)) {
    TElPDFIndirect* ind = r->GetIndirect();
    // Entries without a value are left out, so this can list fewer objects than info counts.
    if (!ind || !ind->GetValue()) continue;
    out += Format("%d %d ", r->GetNumber(), r->GetGeneration()) + KindOf(ind->GetValue()) + "\n";
  }
  WriteStdout(BytesOf(out));
  return 0;
}

int RunRewrite(const Args& a) {
  if (a.size() < 3) return Usage(kPdfFileUsage);
  bool incremental = false;
  std::string xref;
  for (size_t i = 3; i < a.size(); ++i) {
    if (a[i] == "--incremental") incremental = true;
    else if (a[i] == "--xref" && i + 1 < a.size() && (a[i + 1] == "table" || a[i + 1] == "stream")) xref = a[++i];
    else return Usage(kPdfFileUsage);
  }
  // A full save always writes a table.
  if (!incremental && xref == "stream") {
    std::fprintf(stderr, "ovik-probe: --xref stream needs --incremental: a full rewrite writes a table\n");
    return 1;
  }
  // An incremental update is appended to a copy in memory; a full rewrite
  // reads the file where it lies and writes the new one straight to disk.
  std::unique_ptr<TElStream> in;
  if (incremental) in = std::make_unique<TElMemoryStream>(ReadFileArg(a[1]));
  else in = std::make_unique<TElFileStream>(a[1], fmOpenRead);
  TElPDFFile f(in.get());
  f.Load();
  // A break anywhere between /Root, the object table and the catalog leaves catalog null and ends
  // in the parse error, before OUT is written.
  TElPDFRef* root = dynamic_cast<TElPDFRef*>(f.GetTrailer()->GetValue("Root"));
  TElPDFRef* table = root ? f.FindObject(root->GetNumber(), root->GetGeneration()) : nullptr;
  TElPDFIndirect* catalog = table ? table->GetIndirect() : nullptr;
  if (!catalog) throw EElPDFParseError(PDF_ERROR_BAD_TRAILER, "Bad document trailer");
  // An incremental save appends changed objects, and a document just loaded has none of its own;
  // this mark provides one.
  catalog->MarkChanged();
  TElPDFDictionary* trailer = f.GetTrailer();
  if (incremental) {
    f.SetSaveMode(PDF_SAVE_INCREMENTAL);
    if (xref == "table") {
      f.SetUsesXRefStreams(false);
      f.SetHybridXRefStream(nullptr);
      // A hybrid file names its extra stream section under this key, so a pure table has to drop
      // it.
      trailer->RemoveKey("XRefStm");
    } else if (xref == "stream") {
      f.SetUsesXRefStreams(true);
    }
  } else {
    // A new file's trailer: no earlier section, no stream entries.
    f.SetSaveMode(PDF_SAVE_FULL);
    // /Prev and /XRefStm hold offsets into the old file, and the other keys describe a
    // cross-reference stream, which a table's trailer is not.
    for (const char* k : {"Prev", "XRefStm", "Type", "W", "Index", "Length", "Filter", "DecodeParms"})
      trailer->RemoveKey(k);
    // /Size is one above the highest object number: 12 gives 13.
    PutDictInteger(trailer, "Size", int64_t(f.GetMaxObjectNumber()) + 1, true);
    trailer->SetChanged(true);
  }
  f.SaveToFile(a[2]);
  return 0;
}

}  // namespace

int RunPdfFile(const Args& a) {
  if (a[0] == "info") return RunInfo(a);
  if (a[0] == "objects") return RunObjects(a);
  if (a[0] == "rewrite") return RunRewrite(a);
  return Usage(kPdfFileUsage);
}

}  // namespace ovik::probe
