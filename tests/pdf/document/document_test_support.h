#pragma once
// Helpers of the document-layer tests: small hand-made files and the
// fixtures of tests/data/pdf/document (made by its make_fixtures.sh).
#include <unistd.h>

#include <string>
#include <vector>

#include "pdf/document/pdf_document.h"
#include "rtl/streams.h"
#include "rtl/text.h"
#include "support/run_tool.h"

namespace ovik::doctest {

inline const std::string kDir = OVIK_TEST_DATA_DIR "/pdf/document/";

inline std::string TempName(const std::string& leaf) {
  return "/tmp/ovik_pdfdoc_" + std::to_string(getpid()) + "_" + leaf;
}

// A classic file: object i + 1 has body objects[i]; the trailer holds /Root
// 1 0 R, then `trailer` (a /Size of its own replaces the counted one).
inline std::string BuildPdf(const std::vector<std::string>& objects, const std::string& trailer = "") {
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f\r\n";
  for (size_t o : offsets) out += Format("%010zu 00000 n\r\n", o);
  std::string size = trailer.find("/Size") == std::string::npos ? "/Size " + std::to_string(objects.size() + 1) : "";
  out += "trailer\n<< " + size + " /Root 1 0 R " + trailer + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// A one-page document with extra catalog entries and extra objects after it
// (numbered from 4).
inline std::string OnePage(const std::string& catalogExtra = "", const std::vector<std::string>& more = {},
                           const std::string& trailer = "") {
  std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>",
                                    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 200] >>"};
  objs.insert(objs.end(), more.begin(), more.end());
  return BuildPdf(objs, trailer);
}

inline void OpenText(TElPDFDocument& doc, const std::string& text) {
  TElMemoryStream in(BytesOf(text));
  doc.Open(in);
}

inline void OpenFixture(TElPDFDocument& doc, const std::string& name) {
  TElMemoryStream in(ReadFileBytes(kDir + name));
  doc.Open(in);
}

template <class F>
int32_t CodeOf(F&& f) {
  try {
    f();
  } catch (const ERozozuRazivuzeError& e) {
    return e.GetCode();
  }
  return 0;
}

}  // namespace ovik::doctest
