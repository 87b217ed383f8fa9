#pragma once
// Helpers of the PDF object-model tests: running outside tools and parsing
// object texts.
#include <unistd.h>

#include <cstdio>
#include <string>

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

}  // namespace ovik::pdftest
