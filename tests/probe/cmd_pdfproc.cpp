// ovik-probe pdfproc info | config | attachment: a PDF as the processors
// show it, through their records and configuration names.
#include <cstdio>

#include "../components/pdf/test_processor.h"
#include "components/pki/records/certificate_record.h"
#include "probe.h"
#include "rtl/text.h"

namespace ovik::probe {

namespace {

// Opens a PDF through a test processor to print its records, read configuration names, extract an
// attachment or save it unchanged. RunPdfProc sets the input file, applies the options of the
// commands that take them, and does the work between Open and Close. The object at the end of the
// code hands the command's name, usage text and handler to the probe.
const char* kPdfProcUsage =
    "pdfproc info FILE [--password P] [--cert P12:PW] [--temp-path DIR] | pdfproc config FILE NAME... | "
    "pdfproc attachment FILE INDEX [OUT] | pdfproc update FILE OUT [--temp-path DIR]";

// Reads the options after FILE; false on anything unknown.
bool ApplyOptions(test::TTestPDFProcessor& p, const Args& a, size_t from, std::unique_ptr<CCertificate>& cert) {
  // Options come in pairs, and a name without a value is refused. Pairs before the bad one are
  // already applied by then, so the caller has to stop on false.
  for (size_t i = from; i < a.size(); i += 2) {
    if (i + 1 >= a.size()) return false;
    const std::string& v = a[i + 1];
    if (a[i] == "--password") {
      p.SetPassword(v);
    } else if (a[i] == "--temp-path") {
      p.SetConfigProp("TempPath", v);
    } else if (a[i] == "--cert") {
      // Splits at the last colon: a:b.p12:pw gives the file a:b.p12 and the password pw. A path
      // may hold colons, a password may not.
      size_t colon = v.rfind(':');
      if (colon == std::string::npos) return false;
      // The processor gets a bare pointer, so ownership goes to the caller's cert, which has to
      // last until the document is closed.
      cert = std::make_unique<CCertificate>(v.substr(0, colon), v.substr(colon + 1));
      p.SetDecryptionCertificate(cert.get());
    } else {
      return false;
    }
  }
  return true;
}

void PrintInfo(test::TTestPDFProcessor& p) {
  const CPDFDocumentInfo& d = *p.GetDocumentInfo();
  PrintLine("EncryptionType: " + IntToStr(d.GetEncryptionType()));
  PrintLine("EncryptionAlgorithm: " + d.GetEncryptionAlgorithm());
  PrintLine("RC4KeyBits: " + IntToStr(d.GetRC4KeyBits()));
  PrintLine(std::string("MetadataEncrypted: ") + (d.GetMetadataEncrypted() ? "True" : "False"));
  PrintLine("HardenedKeyGeneration: " + p.GetConfigProp("HardenedKeyGeneration"));
  PrintLine("Permissions: 0x" + IntToHex(uint64_t(d.GetPermissions()), 2));
  CPDFPageCollection& pages = *p.GetPages();
  PrintLine("Pages: " + IntToStr(pages.GetCount()));
  for (int32_t i = 0; i < pages.GetCount(); ++i) {
    CPDFPage* g = pages.GetPage(i);
    PrintLine(Format("Page %d: %dx%d rotate %d media %d %d %d %d crop %d %d %d %d", i, g->GetWidth(), g->GetHeight(),
                     g->GetRotate(), g->GetMediaLLX(), g->GetMediaLLY(), g->GetMediaURX(), g->GetMediaURY(),
                     g->GetCropLLX(), g->GetCropLLY(), g->GetCropURX(), g->GetCropURY()));
  }
  // The count arrives as text, and std::stoi throws when it does not start with a number.
  const int32_t fields = std::stoi(p.GetConfigProp("EmptySignatureFieldCount"));
  PrintLine("EmptyFields: " + IntToStr(fields));
  for (int32_t i = 0; i < fields; ++i) {
    // Builds an indexed configuration name: Width for field 0 becomes EmptySignatureFieldWidth[0].
    auto f = [&](const char* name) { return p.GetConfigProp(std::string("EmptySignatureField") + name + "[" + IntToStr(i) + "]"); };
    PrintLine("EmptyField " + IntToStr(i) + ": " + f("Name") + " page " + f("Page") + " offset " + f("OffsetX") +
              " " + f("OffsetY") + " size " + f("Width") + "x" + f("Height") + " view " + f("ViewWidth") + "x" +
              f("ViewHeight") + " flags " + f("FieldFlags"));
  }
  CPDFSignatureCollection& sigs = *p.GetSignatures();
  PrintLine("Signatures: " + IntToStr(sigs.GetCount()));
  for (int32_t i = 0; i < sigs.GetCount(); ++i) {
    CPDFSignature* s = sigs.GetSignature(i);
    PrintLine("Signature " + IntToStr(i) + ": " + s->GetSignatureName() + " level " + IntToStr(s->GetLevel()) +
              " coverage " + IntToStr(s->GetCoverageEndsAt()) + " whole " + (s->GetCoversWholeFile() ? "True" : "False") +
              " page " + IntToStr(s->GetPage()) + " subject " + s->GetSubjectRDN());
  }
  CMailAttachmentCollection& files = *p.GetAttachedFiles();
  PrintLine("Attachments: " + IntToStr(files.GetCount()));
  for (int32_t i = 0; i < files.GetCount(); ++i) {
    CMailAttachment* a = files.GetMailAttachment(i);
    // The relationship shown is the record's content subtype.
    PrintLine("Attachment " + IntToStr(i) + ": " + a->GetFilename() + " size " + IntToStr(a->GetSize()) + " type " +
              a->GetContentType() + " relationship " + a->GetContentSubtype() + " description " + a->GetDescription());
  }
}

int RunPdfProc(const Args& a) {
  if (a.size() < 2) return Usage(kPdfProcUsage);
  test::TTestPDFProcessor p;
  std::unique_ptr<CCertificate> cert;
  p.SetInputFile(a[1]);
  if (a[0] == "info") {
    // Options start at 2, right after FILE; for update they start at 3, after OUT. Both apply them
    // before Open.
    if (!ApplyOptions(p, a, 2, cert)) return Usage(kPdfProcUsage);
    p.Open(false);
    PrintInfo(p);
    p.Close(false);
    return 0;
  }
  if (a[0] == "config") {
    if (a.size() < 3) return Usage(kPdfProcUsage);
    p.Open(false);
    int rc = 0;
    for (size_t i = 2; i < a.size(); ++i) {
      // Each name has its own try, so a bad one is reported in its place and the rest are still
      // read. One failure is enough to make the exit code 3.
      try {
        PrintLine(a[i] + "=" + p.GetConfigProp(a[i]));
      } catch (const std::exception& e) {
        PrintLine(a[i] + " error: " + e.what());
        rc = 3;
      }
    }
    p.Close(false);
    return rc;
  }
  if (a[0] == "attachment") {
    if (a.size() != 3 && a.size() != 4) return Usage(kPdfProcUsage);
    p.Open(false);
    const int32_t index = std::stoi(a[2]);
    if (a.size() == 4) {
      p.Do_GetAttachedFile(index, a[3]);
    } else {
      TStdoutStream out;
      p.Do_GetAttachedStream(index, &out);
      // Pushes buffered bytes out before Close, which could still throw. No line of text is
      // printed on this path, as it would mix with the attachment's data.
      std::fflush(stdout);
    }
    p.Close(false);
    return 0;
  }
  if (a[0] == "update") {
    // Open for update and save unchanged: the working copy goes out whole.
    if (a.size() < 3 || !ApplyOptions(p, a, 3, cert)) return Usage(kPdfProcUsage);
    p.SetOutputFile(a[2]);
    // Passes true to Open and Close, where the other commands pass false and save no document.
    p.Open(true);
    p.Close(true);
    return 0;
  }
  return Usage(kPdfProcUsage);
}

// Constructed during static initialization, so the command needs no call that names it.
ProbeCommand cmd("pdfproc", kPdfProcUsage, RunPdfProc);

}  // namespace

}  // namespace ovik::probe
