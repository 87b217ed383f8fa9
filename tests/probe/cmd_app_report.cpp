// app report (--cert FILE | --doc FILE [--revisions]) [--online] [--ini FILE]:
// the validation report's HTML for a selected signer certificate or for a
// job's selected document; --revisions shows the document as the job's
// revision list. The work folder is the --ini file's folder (its
// CFG/ReportCA/ holds the report's CA certificates), else a fresh one.
// app info [--lang sk|en]: the Info page without a job.
// An error prints "error: MESSAGE" and exits 1.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/did.h"
#include "app/doc_mng.h"
#include "app/doc_mng_module.h"
#include "app/info_page.h"
#include "app/val_report.h"
#include "app/wipe.h"
#include "components/pki/records/certificate_facade.h"
#include "probe.h"

namespace ovik::probe {

namespace {

int RunReport(const Args& a) {
  const char* usage = "app report (--cert FILE | --doc FILE [--revisions]) [--online] [--ini FILE]";
  std::string cert, doc, ini;
  bool online = false, revisions = false;
  for (size_t i = 1; i < a.size(); ++i) {
    if (a[i] == "--cert" && i + 1 < a.size() && cert.empty() && doc.empty()) cert = a[++i];
    else if (a[i] == "--doc" && i + 1 < a.size() && cert.empty() && doc.empty()) doc = a[++i];
    else if (a[i] == "--revisions") revisions = true;
    else if (a[i] == "--online") online = true;
    else if (a[i] == "--ini" && i + 1 < a.size()) ini = a[++i];
    else return Usage(usage);
  }
  if (cert.empty() == doc.empty() || (revisions && doc.empty())) return Usage(usage);
  std::string base, ownBase;
  if (!ini.empty()) {
    const size_t slash = ini.rfind('/');
    base = slash == std::string::npos ? std::string("./") : ini.substr(0, slash + 1);
  } else {
    std::string t = std::filesystem::temp_directory_path().string() + "/ovik-reportXXXXXX";
    if (::mkdtemp(t.data()) == nullptr) {
      std::printf("error: cannot make a work folder\n");
      return 1;
    }
    base = ownBase = t + "/";
  }
  int rc = 0;
  try {
    DocMngSetDefaults();
    OffLineTSLDirectory = base;
    CreateWorkDirs(false);
    TValReport report;
    report.Online = online;
    report.CADirectory = GCFGDirectory + "ReportCA/";
    std::string page;
    if (!cert.empty()) {
      TsbxCertificate c(cert);
      page = report.GetValPage(&c, nullptr, nullptr);
    } else {
      TDocMng job;
      auto entry = std::make_unique<TFileAndSigFile>();
      entry->FFileName = std::filesystem::path(doc).filename().string();
      entry->FFileStream = std::make_shared<TElFileStream>(doc, fmOpenRead);
      // The caller's file: an entry on its own would wipe it.
      entry->FInJob = true;
      job.isRevPDF = revisions;
      page = report.GetValPage(nullptr, &job, entry.get());
    }
    std::fwrite(page.data(), 1, page.size(), stdout);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::printf("error: %s\n", e.what());
    rc = 1;
  }
  for (const auto& f : GDelFileList) WipeAndDeleteFile(f.FileName);
  GDelFileList.clear();
  if (!ownBase.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(ownBase, ec);
  }
  return rc;
}

int RunInfo(const Args& a) {
  const char* usage = "app info [--lang sk|en]";
  std::string lang = "en";
  if (a.size() == 3 && a[1] == "--lang" && (a[2] == "sk" || a[2] == "en")) lang = a[2];
  else if (a.size() != 1) return Usage(usage);
  DocMngSetDefaults();
  const std::string page = BuildInfoPage(lang, std::string(), GVersionString, GExeFileName);
  std::fwrite(page.data(), 1, page.size(), stdout);
  return 0;
}

}  // namespace

int RunAppReportCommand(const Args& a) {
  if (a.empty()) return -1;
  if (a[0] == "report") return RunReport(a);
  if (a[0] == "info") return RunInfo(a);
  return -1;
}

}  // namespace ovik::probe
