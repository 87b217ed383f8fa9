// ovik-probe app keystore|fetch|valproxy: the key-store bar, and the
// network and trust settings as the application's clients and validator
// get them, behind scripted stand-ins of the window.
#include <cstdio>
#include <memory>

#include "app/did.h"
#include "app/doc_mng_module.h"
#include "app/keystore.h"
#include "app/main_form.h"
#include "app/net_settings.h"
#include "app/win_stores.h"
#include "components/pki/cert_validator_facade.h"
#include "components/pki/certificate_storage_facade.h"
#include "net/http/client/https_client.h"
#include "probe.h"
#include "rtl/ini_file.h"
#include "rtl/text.h"
#include "tests/support/app_fake_ports.h"

namespace ovik::probe {

namespace {

// The window's stand-ins and a form with the settings file loaded.
struct TProbeWindow {
  // Form is declared last, so it is destroyed first, while the view, dialogs, dispatcher and key
  // view it was handed still exist. Keep it below them.
  testing::TFakeMainView View;
  testing::TFakeDialogs Dialogs;
  testing::TFakeDispatcher Dispatcher;
  testing::TFakeKeyStoreView KeyView;
  std::unique_ptr<TForm2> Form;

  // The defaults are set before the form exists and before LoadINI, so they cannot undo anything
  // the settings file gives. An empty Ini leaves the defaults alone.
  explicit TProbeWindow(const std::string& Ini) {
    DocMngSetDefaults();
    Form = std::make_unique<TForm2>(View, Dialogs, Dispatcher);
    Form->KeyStore().SetView(&KeyView);
    if (!Ini.empty()) {
      TMemIniFile in(Ini);
      Form->LoadINI(in);
    }
  }
  // Pumps the dispatcher until the key store is no longer busy. There is no time limit, and
  // callers read KeyView only after it returns.
  void WaitForBar() {
    while (Form->KeyStore().Busy()) Dispatcher.ProcessEvents(20);
  }
};

// Takes "--name VALUE" out of a's tail; false when the value is missing.
bool TakeOption(Args& a, const std::string& Name, std::string& Value) {
  // The search starts at 1 because a[0] is the subcommand. An absent option also gives true and
  // leaves Value untouched. Only the first occurrence is taken, so a repeated one stays in a and
  // fails the callers' size check.
  for (size_t i = 1; i < a.size(); ++i) {
    if (a[i] != Name) continue;
    if (i + 1 >= a.size()) return false;
    Value = a[i + 1];
    // Name and value go together: {"fetch", "--ini", "s.ini", "URL"} becomes {"fetch", "URL"},
    // which is why callers can then test for a size of 2.
    a.erase(a.begin() + ptrdiff_t(i), a.begin() + ptrdiff_t(i) + 2);
    return true;
  }
  return true;
}

int KeyStore(Args a) {
  std::string slot, pin;
  bool hasPin = false;
  // Noted before TakeOption removes the option, so an explicitly empty PIN is still queued while a
  // missing --pin queues none.
  for (size_t i = 1; i < a.size(); ++i) hasPin = hasPin || a[i] == "--pin";
  if (!TakeOption(a, "--slot", slot) || !TakeOption(a, "--pin", pin) || a.size() != 2) return -2;
  UseWinStores();
  TProbeWindow w("");
  // The PIN must be queued before loading starts, as the prompt may come while the bar is busy.
  if (hasPin) w.KeyView.Pins.push_back(pin);
  TKeyStore& k = w.Form->KeyStore();
  k.LoadCertificates(a[1]);
  w.WaitForBar();
  for (const TSlotMenuItem& m : w.KeyView.Menu) PrintLine("Slot " + std::to_string(m.Tag) + ": " + m.Text);
  // A filled menu means a slot has to be picked. Without --slot the click passes -1. A --slot that
  // is not a number gives -2 only here, after the menu has been printed.
  if (!w.KeyView.Menu.empty() && w.KeyView.Click) {
    int32_t tag = -1;
    if (!slot.empty() && !TryStrToInt(slot, tag)) return -2;
    w.KeyView.Click(tag);
    w.WaitForBar();
  }
  if (k.CertStorage()->GetOpened() && a[1] != "x")
    PrintLine("Active slot: " + k.CertStorage()->Config("PKCS11ActiveSlot"));
  for (const std::string& p : w.KeyView.Prompts) PrintLine("Asked: " + p);
  // Line breaks inside a box become " | ", so each box stays on one output line.
  for (const std::string& b : w.Dialogs.Shown) PrintLine("Box: " + StringReplaceAll(b, "\r\n", " | "));
  for (const std::string& t : w.View.GetItems("ComboBoxCert")) PrintLine(t);
  k.CloseStorage();
  return 0;
}

int Fetch(Args a) {
  std::string ini;
  if (!TakeOption(a, "--ini", ini) || a.size() != 2) return -2;
  TProbeWindow w(ini);
  TElHTTPSClient client;
  // The form's settings are put on the client before Get, with the target URL at hand for the
  // choice of proxy.
  w.Form->SetUpNetProxy(&client, a[1]);
  TElMemoryStream body;
  client.SetOutputStream(&body);
  // The chain check's reasons, shown with a refusal.
  uint32_t reasons = 0;
  // Tells a refusal after the chain check from one before it: a failed connection leaves this
  // false, and no Reasons line is printed.
  bool checked = false;
  // The handler only records. Validity and reasons come by reference, and leaving them unchanged
  // keeps the client's own verdict. If it runs more than once, the last reasons are kept.
  client.GetClient().OnCertValidatorFinished = [&](TElSSLClient&, TElX509CertificateValidator*, TElX509Certificate*,
                                                   TSBCertificateValidity&, TSBCertificateValidityReason& R) {
    checked = true;
    reasons = uint32_t(R);
  };
  // A refusal is a normal result here, so both outcomes return 0 and the printed text tells them
  // apart.
  try {
    int32_t status = client.Get(a[1]);
    PrintLine("Status: " + std::to_string(status));
  } catch (const std::exception& e) {
    PrintLine(std::string("Refused: ") + e.what());
    if (checked) PrintLine("Reasons=0x" + IntToHex(reasons, 1));
  }
  return 0;
}

int ValProxy(Args a) {
  std::string ini;
  if (!TakeOption(a, "--ini", ini) || a.size() != 2) return -2;
  TProbeWindow w(ini);
  TsbxCertificate cert(a[1]);
  // The OCSP location is preferred and the CRL one is the fallback. Of several joined with "|" the
  // first is used: "a|b" gives "a", and a text without "|" stays whole.
  std::string url = cert.GetOCSPLocations();
  if (url.empty()) url = cert.GetCRLDistributionPoints();
  url = url.substr(0, url.find('|'));
  TsbxCertificateValidator v;
  w.Form->NetSettings().SetValProxy(&v, CertificateSummary(&cert), url);
  v.SetCertificate(&cert);
  int32_t result = v.Validate();
  PrintLine("Result=" + std::to_string(result));
  PrintLine("Details=0x" + IntToHex(uint32_t(v.GetChainValidationDetails()), 1));
  std::string log = v.GetValidationLog();
  PrintLine("Log:");
  // Written by length and without an added line end, so the log appears exactly as the validator
  // built it.
  std::fwrite(log.data(), 1, log.size(), stdout);
  return 0;
}

}  // namespace

// -1: not a subcommand of this file; -2: wrong arguments.
int RunAppKeysCommand(const Args& a) {
  if (a.empty()) return -1;
  if (a[0] == "keystore") return KeyStore(a);
  if (a[0] == "fetch") return Fetch(a);
  if (a[0] == "valproxy") return ValProxy(a);
  return -1;
}

}  // namespace ovik::probe
