// Decrypting a 100 MB file that qpdf encrypted with AES-256 (R 6) and
// writing it decrypted, whole process beside qpdf --decrypt. The file holds
// 170 pages, each with a 1 MB content stream of random hexadecimal digits in a
// comment (about 100 MB once qpdf has compressed them). The program runs
// itself as the Ovik side.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "bench_process.h"
#include "crypto/random/random.h"
#include "pdf/document/handler_registry.h"
#include "pdf/document/pdf_document.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/security/password_handler.h"
#include "rtl/bytes.h"
#include "rtl/streams.h"
#include "rtl/text.h"

namespace {
using namespace ovik;

std::string gSelf;
const std::string kPlain = "/tmp/ovik_pdf_decrypt_bench_plain.pdf";
const std::string kFile = "/tmp/ovik_pdf_decrypt_bench_100mb.pdf";
const std::string kOut = "/tmp/ovik_pdf_decrypt_bench_out.pdf";

bool MakeFile() {
  if (FileExists(kFile)) return true;
  constexpr int kPages = 170;
  std::string out = "%PDF-1.7\n";
  std::vector<size_t> offsets;
  auto add = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  std::string kids;
  for (int i = 0; i < kPages; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
  add("<< /Type /Catalog /Pages 2 0 R >>");
  add("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>");
  for (int i = 0; i < kPages; ++i) {
    add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(4 + 2 * i) + " 0 R >>");
    // Hexadecimal digits in a comment: content any reader accepts.
    std::string data = "% " + BinaryToHexLower(RandomGenerate(512 * 1024)) + "\n";
    add("<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
  }
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f\r\n";
  for (size_t o : offsets) out += Format("%010zu 00000 n\r\n", o);
  out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  std::ofstream(kPlain, std::ios::binary).write(out.data(), std::streamsize(out.size()));
  return std::system(("qpdf --encrypt u o 256 -- " + kPlain + " " + kFile).c_str()) == 0;
}

void BM_OvikDecrypt(benchmark::State& s) { bench::RunProcess(s, MakeFile(), {gSelf, "--ovik-decrypt", kFile, kOut}); }
void BM_QpdfDecrypt(benchmark::State& s) {
  bench::RunProcess(s, MakeFile(), {"qpdf", "--decrypt", "--password=u", kFile, kOut});
}

BENCHMARK(BM_OvikDecrypt)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_QpdfDecrypt)->Unit(benchmark::kMillisecond)->Iterations(5);

// Open, decrypt (mode 0) and write a full rewrite.
int OvikSide(const std::string& path, const std::string& out) {
  RegisterSecurityHandler(TElPDFSecurityHandlerClassOf<TElPDFPasswordSecurityHandler>::Get());
  TElPDFDocument doc;
  TElFileStream in(path, fmOpenRead);
  doc.Open(in);
  auto* h = dynamic_cast<TElPDFPasswordSecurityHandler*>(doc.GetEncryptionHandler());
  if (!h) return 1;
  h->SetUserPassword("u");
  doc.DecryptDocument();
  TElPDFFile* f = doc.GetPDFFile();
  TElPDFDictionary* trailer = f->GetTrailer();
  f->SetSaveMode(PDF_SAVE_FULL);
  for (const char* k : {"Prev", "XRefStm", "Type", "W", "Index", "Length", "Filter", "DecodeParms"})
    trailer->RemoveKey(k);
  f->SaveToFile(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--ovik-decrypt") return OvikSide(argv[2], argv[3]);
  gSelf = bench::SelfPath(argv[0]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
