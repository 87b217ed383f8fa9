#pragma once
// Helpers of the PDF object-model tests: running outside tools and parsing
// object texts.
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "pdf/model/pdf_file.h"
#include "pdf/model/pdf_stream.h"
#include "rtl/streams.h"
#include "rtl/text.h"
#include "../../support/run_tool.h"

namespace ovik::pdftest {

inline std::string TempName(const std::string& leaf) {
  return "/tmp/ovik_pdf_" + std::to_string(getpid()) + "_" + leaf;
}

inline std::string Shell(const std::string& cmd, int* status = nullptr) {
  return ovik::test::RunTool(cmd, status);
}

inline bool HaveQpdf() { return std::system("qpdf --version >/dev/null 2>&1") == 0; }

// Parses the first object of the text with a file over it.
inline TElPDFObject* Parse(TElPDFFile& file, const std::string& text) {
  TElMemoryStream in(BytesOf(text));
  return file.ParseObject(in);
}

// What the object writes: raw data and trailing data.
inline std::string Written(TElPDFObject* o) {
  TElMemoryStream out;
  o->SaveToStream(out);
  return StringOf(out.Bytes());
}

// The kind of an object's value as qpdf_objects.py names qpdf's.
inline std::string KindOf(TElPDFObject* o) {
  if (dynamic_cast<TElPDFStream*>(o)) return "stream";
  if (dynamic_cast<TElPDFDictionary*>(o)) return "dictionary";
  if (dynamic_cast<TElPDFArray*>(o)) return "array";
  if (dynamic_cast<TElPDFRef*>(o)) return "reference";
  if (auto* n = dynamic_cast<TElPDFReal*>(o)) return n->IsInteger() ? "integer" : "real";
  if (dynamic_cast<TElPDFString*>(o)) return "string";
  if (dynamic_cast<TElPDFName*>(o)) return "name";
  if (dynamic_cast<TElPDFBoolean*>(o)) return "boolean";
  if (dynamic_cast<TElPDFNull*>(o)) return "null";
  return "unknown";
}

// "N G kind" lines of the objects a loaded file lists, in number order.
inline std::string ListObjects(TElPDFFile& f) {
  std::vector<std::pair<uint64_t, std::string>> rows;
  for (int32_t i = 0; i < f.GetObjects()->GetCount(); ++i) {
    auto* r = static_cast<TElPDFRef*>(f.GetObjects()->GetItem(i));
    TElPDFIndirect* ind = r->GetIndirect();
    if (!ind) continue;
    rows.emplace_back(uint64_t(r->GetNumber()) << 32 | uint32_t(r->GetGeneration()),
                      Format("%d %d ", r->GetNumber(), r->GetGeneration()) + KindOf(ind->GetValue()) + "\n");
  }
  std::sort(rows.begin(), rows.end());
  std::string out;
  for (auto& r : rows) out += r.second;
  return out;
}

#ifdef OVIK_TEST_DATA_DIR
// The same lines as qpdf sees the file (with values: each object's value too).
inline std::string QpdfObjects(const std::string& path, bool values = false) {
  static const std::string script = OVIK_TEST_DATA_DIR "/../pdf/model/qpdf_objects.py";
  return Shell("qpdf --json=2 --json-key=qpdf '" + path + "' 2>/dev/null | /usr/bin/python3 " + script +
               (values ? " --values" : ""));
}
#endif

}  // namespace ovik::pdftest
