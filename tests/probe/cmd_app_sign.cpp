// ovik-probe app sign BUNDLE ...: the signing flow on a local bundle, run
// headless; every box it shows is printed and answered with its default.
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/did.h"
#include "app/doc_mng.h"
#include "app/doc_mng_module.h"
#include "app/glob_mng_list.h"
#include "app/main_form.h"
#include "app/sign_flow.h"
#include "components/pki/certificate_storage_facade.h"
#include "probe.h"
#include "rtl/exceptions.h"
#include "rtl/ini_file.h"
#include "rtl/text.h"
#include "tests/support/app_fake_ports.h"
#include "tests/support/sign_worker.h"

namespace {

using namespace ovik;
using ovik::probe::Args;

// The storage identifier for --store: a token module, a PKCS#12 file, or
// "x" for the user's system store.
std::string StorageID(const std::string& Store, const std::string& Pin) {
  if (Store == "x") return "system://?store=MY";
  // The extension is compared in lower case, so "KEY.P12" counts as a PKCS#12 file. Whatever has
  // another extension is taken for a token module.
  const std::string ext = LowerCase(ExtractFileExt(Store));
  if (ext == ".p12" || ext == ".pfx") return "file://" + Store;
  return "pkcs11://user:" + Pin + "@" + Store + "?slot=0";
}

// Relies on the caller having checked that a[1] exists. Gives -2 for wrong arguments, 0 when the
// success box was shown and 1 for any other end.
int RunSign(const Args& a) {
  std::string bundle = a[1], store, pin, certText, ini;
  bool ts = false;
  for (size_t i = 2; i < a.size(); ++i) {
    if (a[i] == "--ts") {
      ts = true;
    } else if (i + 1 < a.size() && (a[i] == "--store" || a[i] == "--pin" || a[i] == "--cert" || a[i] == "--ini")) {
      std::string& dst = a[i] == "--store" ? store : a[i] == "--pin" ? pin : a[i] == "--cert" ? certText : ini;
      dst = a[++i];
    } else {
      return -2;
    }
  }
  if (store.empty() || certText.empty()) return -2;
  DocMngSetDefaults();
  std::string own;
  // A folder named by the environment is kept afterwards, because own stays empty. The slash is
  // added when missing, since the setting is used as a prefix.
  if (const char* env = std::getenv("OVIK_DMS_DIR"); env && *env) {
    DocMngSysDirectory = std::string(env) + (std::string(env).back() == '/' ? "" : "/");
  } else {
    char tmpl[] = "/tmp/ovik-dms-XXXXXX";
    // mkdtemp writes the final name into tmpl, so own is copied only after the call.
    if (::mkdtemp(tmpl) == nullptr) throw Exception("cannot make a work folder");
    own = tmpl;
    DocMngSysDirectory = own + "/";
  }
  // Removes the temporary folder on every way out from here, exceptions included. On a normal
  // return it runs after DocMngFinalization. The error_code form keeps the destructor from
  // throwing.
  struct TRemove {
    std::string Dir;
    ~TRemove() {
      std::error_code ec;
      if (!Dir.empty()) std::filesystem::remove_all(Dir, ec);
    }
  } remove{own};
  GlobMngList = std::make_unique<TGlobMngList>();
  GStartingUp = false;
  testing::TFakeMainView view;
  for (const char* c : {"ButtonFileListBack", "ButtonFileListBack1", "SpeedButtonCancel", "SpeedButtonCancel1",
                        "SpeedButtonExportFile", "SpeedButtonExportFile1", "TabControl1"})
    view.Controls[c];
  testing::TFakeDialogs dialogs;
  testing::TFakeDispatcher dispatcher;
  int rc = 1;
  {
    // This block makes the form, keys and storage go away before GlobMngList is reset and the
    // module is finalized below.
    TForm2 form(view, dialogs, dispatcher);
    TSignFlow& flow = form.SignFlow();
    if (!ini.empty()) {
      TMemIniFile settings(ini);
      form.LoadINI(settings);
    }
    // Set after LoadINI, so --ts wins over the settings file.
    if (ts) view.SetChecked("CheckBoxTimeStampServer", true);
    TsbxCertificateStorage storage;
    // Must be in place before Open, which may already ask for the password.
    storage.OnPasswordNeeded = [&](TObject*, const std::string&, std::string& p, bool&) { p = pin; };
    storage.Open(StorageID(store, pin));
    TStorageSigningKeys keys(storage);
    flow.FCertStorage = &keys;
    std::vector<std::string> items;
    int32_t chosen = -1;
    for (int32_t i = 0; i < keys.CertificateCount(); ++i) {
      TsbxCertificate* c = keys.Certificate(i);
      // Certificates without a private key are left out, so box positions and storage indexes
      // differ. If certificate 1 of 0, 1 and 2 has no key, CertBoxIndex is {0, 2}, and choosing
      // the last one means box position 1.
      if (!c->GetPrivateKeyExists()) continue;
      const std::string text = CertificateSummary(c);
      // The first match wins. The size before push_back is the position this text is about to
      // take.
      if (chosen < 0 && text.find(certText) != std::string::npos) chosen = int32_t(items.size());
      items.push_back(text);
      flow.CertBoxIndex.push_back(i);
    }
    view.SetItems("ComboBoxCert", items);
    // Without a match this is -1, and the flow still runs with nothing selected.
    view.SetItemIndex("ComboBoxCert", chosen);
    if (chosen >= 0) probe::PrintLine("cert=" + items[size_t(chosen)]);
    bool ended = false;
    // Has to be set before the signing action, which starts the worker through it. The worker gets
    // ended by reference, so the wait below must finish before this scope does.
    flow.OnStartWorker = [&](bool) { testing::StartSignWorker(flow, ended); };
    try {
      auto stream = std::make_unique<TElFileStream>(bundle, fmOpenReadWrite);
      form.LoadQCFG(stream);
      flow.ActionAddSignatureExecute();
      // With no window loop, events move only while this loop pumps them. It stops when the worker
      // has ended, the job is gone or the add button is enabled again.
      while (!ended && FDocMng != nullptr && !view.GetEnabled("ButtonAddSignature") && GThreadCount.load() >= 0) {
        dispatcher.ProcessEvents(50);
        // Covers a flow that stops without setting ended: no thread is counted and the top panel
        // is enabled again.
        if (!ended && GThreadCount.load() == 0 && view.GetEnabled("PanelTop")) break;
      }
    } catch (const std::exception& e) {
      probe::PrintLine(std::string("error=") + e.what());
    }
    for (const std::string& s : dialogs.Shown) probe::PrintLine("box: " + StringReplaceAll(s, "\r\n", " | "));
    // Success is recognised by the exact box text, so a change of that message must be made here
    // too.
    for (const std::string& s : dialogs.Shown)
      if (s == "DMS - signing succeeded.") rc = 0;
    // A job still open is cancelled while its form exists.
    if (FDocMng) form.CancelQCFG();
  }
  GlobMngList.reset();
  DocMngFinalization();
  return rc;
}

}  // namespace

namespace ovik::probe {
// -1 for another subcommand, -2 for wrong arguments.
int RunAppSignCommand(const Args& a) {
  if (a.empty() || a[0] != "sign") return -1;
  // Guarantees the a[1] that RunSign reads at once.
  if (a.size() < 2) return -2;
  return RunSign(a);
}
}  // namespace ovik::probe
