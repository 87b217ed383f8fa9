// The revision level of a signed PDF, and how a level's entries look in
// the document list.
#include <memory>

#include "app/did.h"
#include "app/doc_mng.h"
#include "components/pdf/pdf_verifier_facade.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace ovik {

namespace {

constexpr int64_t kPdfCopyBlock = int64_t(1) << 20;

void CopyWhole(TElStream& From, TElStream& To) {
  ByteArray buf(static_cast<size_t>(kPdfCopyBlock));
  From.Seek(0, soBeginning);
  for (;;) {
    const int64_t got = From.Read(buf.data(), kPdfCopyBlock);
    if (got <= 0) break;
    To.WriteBuffer(buf.data(), got);
  }
  From.Seek(0, soBeginning);
  To.Seek(0, soBeginning);
}

}  // namespace

bool TDocMng::ReadPDF(const std::string& PDFFileName, TElStream* aPDFStream) {
  isRevPDF = true;
  if (aPDFStream == nullptr) return false;
  auto add = [&](const std::string& Name) {
    auto e = std::make_unique<TFileAndSigFile>();
    e->FInJob = true;
    e->FFileName = Name;
    e->FSigFileName = Name;
    e->FMimeFile = "application/pdf";
    e->FMimeSigFile = "application/pdf";
    e->FFileStream = GetTmpFStream(".pdf", false);
    TFileAndSigFile* entry = e.get();
    FFileList.emplace_back(Name, std::move(e));
    return entry;
  };
  TFileAndSigFile* whole = add(PDFFileName);
  CopyWhole(*aPDFStream, *whole->FFileStream);

  TsbxPDFVerifier v;
  v.SetOfflineMode(true);
  v.SetAutoValidateSignatures(false);
  // Signed versions go out through scratch files in the job's own folder.
  v.Config("TempPath=" + TMPZIPStreamDir());
  aPDFStream->Seek(0, soBeginning);
  v.SetInputStream(aPDFStream);
  v.Open(false);
  struct Closer {
    TsbxPDFVerifier& V;
    TElStream& S;
    ~Closer() {
      V.SetOutputStream(nullptr);
      try {
        V.Close(false);
      } catch (...) {
        // read-only: nothing to save
      }
      S.Seek(0, soBeginning);
    }
  } closer{v, *aPDFStream};
  TsbxPDFSignatureList* sigs = v.GetSignatures();
  TsbxCertificateList* certs = v.GetCertificates();
  // A revision that cannot be cut out loses its own row; the others stay,
  // and the level says which one went and why.
  std::string refused;
  for (int32_t i = sigs->GetCount() - 1; i >= 0; --i) {
    TFileAndSigFile* e = add("Rev" + IntToStr(i) + "_" + PDFFileName);
    try {
      v.SetOutputStream(e->FFileStream.get());
      v.GetSignedVersion(i);
    } catch (const std::exception& x) {
      if (IsFatalException(x)) throw;
      v.SetOutputStream(nullptr);
      refused += (refused.empty() ? "" : "\r\n") + e->FFileName + ": " + x.what();
      FFileList.pop_back();
      continue;
    }
    e->FFileStream->Seek(0, soBeginning);
    TsbxPDFSignature* s = sigs->GetItem(i);
    e->FCMSSignature = s->GetSignatureBytes();
    const int32_t c = s->GetCertificateIndex();
    if (c != -1 && c >= 0 && c < certs->GetCount()) e->FSigCert = CertificateSummary(certs->GetItem(c));
  }
  if (!refused.empty()) FError = "A signed revision cannot be read and is not listed:\r\n" + refused;
  return true;
}

int32_t DocListImageIndex(const TFileAndSigFile& Entry) {
  const std::string ext = UpperCase(ExtractFileExt(Entry.FFileName));
  if (ext == ".QCFG") return 27;
  if (ext == ".ZIP") return 0;
  if (ext == ".ASICE" || ext == ".ASICS" || ext == ".SCE" || ext == ".SCS") return 1;
  if (ext == ".PDF") return Entry.FSigType == STpdf && Entry.FSigFileName.empty() ? 2 : 6;
  if (ext == ".XDCF") return 5;
  if (ext == ".CER") return 26;
  if (ext == ".HTML" || ext == ".HTM") return 7;
  return 4;
}

std::string DocListDetail(const TDocMng& Level, const TFileAndSigFile& Entry) {
  if (Level.isRevPDF && !Entry.FSigCert.empty()) return "Cert.:" + Entry.FSigCert;
  if (Entry.FSigType != noSType) return std::string(SigTypeNames[Entry.FSigType]) + ": " + Entry.FSigFileName;
  return "";
}

}  // namespace ovik
