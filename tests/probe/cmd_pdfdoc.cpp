// ovik-probe pdf pages | catalog | set-xmp | dss: the document layer over a
// whole file.
#include <charconv>
#include <cstdio>

#include "crypto/hash/sha2.h"
#include "pdf/document/pdf_document.h"
#include "pdf/model/pdf_file.h"
#include "probe.h"
#include "probe_names.h"
#include "rtl/datetime.h"
#include "rtl/text.h"

namespace ovik::probe {

const char* kPdfDocumentUsage = "pdf pages FILE | pdf catalog FILE | pdf set-xmp FILE XMP OUT | pdf dss FILE";

namespace {

// As "%.10g" prints it, without a format string to parse per number.
std::string Num(double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 10);
  return std::string(buf, r.ptr);
}

std::string Box(const std::array<double, 4>& b) {
  return Num(b[0]) + " " + Num(b[1]) + " " + Num(b[2]) + " " + Num(b[3]);
}

// The file is read through a file stream. A document only read is read in
// the file itself; one to be saved gets its working copy.
void OpenFile(TElPDFDocument& doc, TElFileStream& in, bool readOnly) {
  if (readOnly) doc.OpenReadOnly(in);
  else doc.Open(in);
}

int RunPages(const Args& a) {
  if (a.size() != 2) return Usage(kPdfDocumentUsage);
  TElPDFDocument doc;
  TElFileStream in(a[1], fmOpenRead);
  OpenFile(doc, in, true);
  std::string out;
  for (int32_t i = 0; i < doc.GetPageCount(); ++i) {
    TElPDFPageInfo* p = doc.GetPageInfo(i);
    out += Format("page %d: %d x %d rotate %d media ", i + 1, p->FWidth, p->FHeight, p->FRotate) +
           Box(p->FMediaBox) + " crop " + Box(p->FCropBox) + " unit " + Num(p->FUserUnit) + "\n";
  }
  WriteStdout(BytesOf(out));
  return 0;
}

int RunCatalog(const Args& a) {
  if (a.size() != 2) return Usage(kPdfDocumentUsage);
  TElPDFDocument doc;
  TElFileStream in(a[1], fmOpenRead);
  OpenFile(doc, in, true);
  int32_t v = doc.GetVersion();
  PrintLine(std::string("linearized: ") + (doc.GetLinearized() ? "yes" : "no"));
  PrintLine("last object: " + IntToStr(doc.GetLastObjectNumber()));
  PrintLine(Format("version: %d.%d", v / 100, (v % 100) / 10));
  PrintLine("requirements: " + IntToStr(doc.GetRequirementCount()));
  for (int32_t i = 0; i < doc.GetRequirementCount(); ++i) {
    TElPDFRequirement* r = doc.GetRequirement(i);
    std::string line = "requirement: " + r->FType;
    for (const auto& h : r->FHandlers) line += " " + h->FType + "(" + h->FScript + ")";
    PrintLine(line);
  }
  PrintLine("metadata: " + IntToStr(int32_t(doc.GetMetadata().size())));
  doc.ReadDocumentDSS();
  TElPDFPublicKeyRevocationInfo& dss = doc.GetDSSRevocationInfo();
  PrintLine(Format("dss: %d certificates, %d crls, %d ocsps", dss.GetCertificates().GetCount(), dss.GetCRLCount(),
                   dss.GetOCSPResponseCount()));
  return 0;
}

int RunSetXmp(const Args& a) {
  if (a.size() != 4) return Usage(kPdfDocumentUsage);
  ByteArray xmp = ReadFileArg(a[2]);
  TElPDFDocument doc;
  TElFileStream in(a[1], fmOpenRead);
  OpenFile(doc, in, false);
  doc.SetMetadata(xmp);
  TElPDFFile* file = doc.GetPDFFile();
  file->SetSaveMode(PDF_SAVE_INCREMENTAL);
  file->SaveToFile(a[3]);
  return 0;
}

std::string Sha256Hex(ByteSpan data) {
  auto d = HashSHA256Bytes(data);
  return BinaryToHexLower(ByteSpan(d.data(), d.size()));
}

// As `openssl crl -text` prints a time: "Dec 15 07:47:00 2026 GMT".
std::string OpenSSLTime(TDateTime t) {
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(t, y, mo, d, h, mi, s, ms);
  return Format("%s %2d %02d:%02d:%02d %d GMT", months[(mo + 11) % 12], d, h, mi, s, y);
}

int RunDss(const Args& a) {
  if (a.size() != 2) return Usage(kPdfDocumentUsage);
  TElPDFDocument doc;
  TElFileStream in(a[1], fmOpenRead);
  OpenFile(doc, in, true);
  doc.ReadDocumentDSS();
  TElPDFPublicKeyRevocationInfo& dss = doc.GetDSSRevocationInfo();
  for (int32_t i = 0; i < dss.GetCertificates().GetCount(); ++i) {
    TElCertificateRef c = dss.GetCertificates().GetCertificate(i);
    PrintLine("certificate: " + Sha256Hex(ByteSpan(c->GetCertificateBinary(), size_t(c->GetCertificateSize()))));
  }
  for (int32_t i = 0; i < dss.GetCRLCount(); ++i) {
    TElAbstractCRL* crl = dss.GetCRL(i);
    PrintLine("crl: issuer=" + OpenSSLNameLine(crl->GetIssuer()) + " lastUpdate=" + OpenSSLTime(crl->GetThisUpdate()));
  }
  for (int32_t i = 0; i < dss.GetOCSPResponseCount(); ++i) PrintLine("ocsp: " + Sha256Hex(dss.GetOCSPResponse(i)));
  return 0;
}

}  // namespace

int RunPdfDocument(const Args& a) {
  if (a[0] == "pages") return RunPages(a);
  if (a[0] == "catalog") return RunCatalog(a);
  if (a[0] == "set-xmp") return RunSetXmp(a);
  if (a[0] == "dss") return RunDss(a);
  return Usage(kPdfDocumentUsage);
}

}  // namespace ovik::probe
