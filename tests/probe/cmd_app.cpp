// ovik-probe app ...: the application's wiping, encoded words, proxy
// bypass and settings file, from a shell.
#include <cstdio>

#include "app/doc_mng_module.h"
#include "app/main_form.h"
#include "app/text_utils.h"
#include "app/wipe.h"
#include "probe.h"
#include "rtl/ini_file.h"
#include "tests/support/app_fake_ports.h"

namespace ovik::probe {
// Bundles and document identifiers (cmd_app_bundle.cpp); -1 for another subcommand.
int RunAppJobsCommand(const Args& a);
// XML data containers and dataset manifests (cmd_app_xdc.cpp); -1 for another subcommand.
int RunAppXdcCommand(const Args& a);
// Retriever and port finder (cmd_app_web.cpp); -1 for another subcommand, -2 for wrong arguments.
int RunAppWebCommand(const Args& a);
// Validation report and Info page (cmd_app_report.cpp); -1 for another subcommand.
int RunAppReportCommand(const Args& a);
// Key store, fetch and validator settings (cmd_app_keys.cpp); -1 for another subcommand, -2 for wrong arguments.
int RunAppKeysCommand(const Args& a);
// The signing flow (cmd_app_sign.cpp); -1 for another subcommand, -2 for wrong arguments.
int RunAppSignCommand(const Args& a);
}  // namespace ovik::probe

namespace {

using namespace ovik;
using ovik::probe::Args;

int RunApp(const Args& a) {
  static const char* kUsage =
      "app wipe FILE [--no-content] | app wipe-dir DIR | app mimeword encode|decode TEXT [CHARSET] | "
      "app proxy URL LIST on|off | app ini FILE [--save OUT] | app bundle ... | app did ... | app revisions PDF DIR | "
      "app xdc extract|view FILE DIR|OUT [--online] [--ini FILE] | app manifest FILE | "
      "app retriever options|head|get|put URL [FILE] [--did TEXT] [--type T] | app findport HOST START | "
      "app report (--cert FILE | --doc FILE [--revisions]) [--online] [--ini FILE] | app info [--lang sk|en] | "
      "app keystore x|MODULE [--slot N] [--pin P] | app fetch URL [--ini FILE] | app valproxy CERT [--ini FILE] | "
      "app sign BUNDLE --store MODULE|x [--pin P] --cert TEXT [--ts] [--ini FILE]";
  if (a.empty()) return probe::Usage(kUsage);
  if (int rc = probe::RunAppJobsCommand(a); rc != -1) return rc;
  if (int rc = probe::RunAppXdcCommand(a); rc != -1) return rc;
  if (int rc = probe::RunAppWebCommand(a); rc != -1) return rc == -2 ? probe::Usage(kUsage) : rc;
  if (int rc = probe::RunAppReportCommand(a); rc != -1) return rc;
  if (int rc = probe::RunAppKeysCommand(a); rc != -1) return rc == -2 ? probe::Usage(kUsage) : rc;
  if (int rc = probe::RunAppSignCommand(a); rc != -1) return rc == -2 ? probe::Usage(kUsage) : rc;
  const std::string& sub = a[0];
  if (sub == "wipe" && (a.size() == 2 || (a.size() == 3 && a[2] == "--no-content"))) {
    DocMngSetDefaults();
    GDelFileContent = a.size() == 2;
    WipeAndDeleteFile(a[1]);
    return 0;
  }
  if (sub == "wipe-dir" && a.size() == 2) {
    DocMngSetDefaults();
    WipeDirectory(a[1]);
    return 0;
  }
  if (sub == "mimeword" && (a.size() == 3 || a.size() == 4) && (a[1] == "encode" || a[1] == "decode")) {
    std::string out = a[1] == "encode" ? EncodeMimeWord(a[2], a.size() == 4 ? a[3] : std::string())
                                       : DecodeMimeWord(a[2]);
    probe::PrintLine(out);
    return 0;
  }
  if (sub == "proxy" && a.size() == 4 && (a[3] == "on" || a[3] == "off")) {
    probe::PrintLine(IsProxyUsedForURL(a[1], a[2], a[3] == "on") ? "proxy" : "direct");
    return 0;
  }
  if (sub == "ini" && (a.size() == 2 || (a.size() == 4 && a[2] == "--save"))) {
    DocMngSetDefaults();
    // The base folder defaults to the settings file's folder.
    size_t slash = a[1].rfind('/');
    OffLineTSLDirectory = slash == std::string::npos ? std::string("./") : a[1].substr(0, slash + 1);
    testing::TFakeMainView view;
    testing::TFakeDialogs dialogs;
    testing::TFakeDispatcher dispatcher;
    TForm2 form(view, dialogs, dispatcher);
    TMemIniFile in(a[1]);
    form.LoadINI(in);
    TMemIniFile out;
    form.WriteSettings(out);
    TStringList lines;
    out.ReadSectionValues("Ovik", lines);
    for (int32_t i = 0; i < lines.GetCount(); ++i) probe::PrintLine(lines[i]);
    if (a.size() == 4) SaveSettingsFile(out, a[3]);
    return 0;
  }
  return probe::Usage(kUsage);
}

probe::ProbeCommand cmdApp("app", "app wipe|wipe-dir|mimeword|proxy|ini ...", RunApp);

}  // namespace
