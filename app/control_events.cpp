/*
 * Connects the window's hooks and named controls with the key-store bar, the settings page and the
 * signing flow. UseKeyStoreAndNetSettings installs the callbacks and gives the signing flow its
 * view of the keys; RunControlEvent maps a control's name to one handler. The callbacks hold just
 * a reference to the form and fetch its parts when they run.
 */
#include "app/control_events.h"

#include "app/keystore.h"
#include "app/main_form.h"
#include "app/net_settings.h"
#include "app/sign_flow.h"
#include "components/pki/certificate_storage_facade.h"

namespace ovik {

namespace {

// The key-store bar's storage as the signers see it; the bar makes a new
// storage object when another store opens, so it is looked up per call.
class TKeyStoreSigningKeys : public ISigningKeyStore {
public:
  explicit TKeyStoreSigningKeys(TKeyStore& Keys) : FKeys(Keys) {}
  // The wrapper is a temporary around the storage open at this moment. An index checked against
  // CertificateCount therefore holds only as long as the same store stays open.
  bool Opened() override { return TStorageSigningKeys(*FKeys.CertStorage()).Opened(); }
  int32_t CertificateCount() override { return TStorageSigningKeys(*FKeys.CertStorage()).CertificateCount(); }
  TsbxCertificate* Certificate(int32_t Index) override {
    return TStorageSigningKeys(*FKeys.CertStorage()).Certificate(Index);
  }

private:
  TKeyStore& FKeys;
};

}  // namespace

void UseKeyStoreAndNetSettings(TForm2& Form) {
  // These lambdas capture the form by reference, so they must not be called after it is gone.
  Form.OnReload = [&Form] { Form.KeyStore().ActionReloadExecute(); };
  Form.OnCloseStorage = [&Form] { Form.KeyStore().CloseStorage(); };
  Form.OnSetButtonsTS = [&Form] { Form.NetSettings().SetButtonsTS(); };
  Form.OnSetButtonsProxy = [&Form] { Form.NetSettings().SetButtonsProxy(); };
  TSignFlow& f = Form.SignFlow();
  // The signing flow takes over the adapter, which refers to the form's key store and must not be
  // used after that store is destroyed.
  f.UseKeys(std::make_unique<TKeyStoreSigningKeys>(Form.KeyStore()));
  f.OnSetProxySettings = [&Form](TsbxProxySettings* Proxy, const std::string& Url) {
    Form.NetSettings().SetProxySettings(Proxy, Url);
  };
}

bool RunControlEvent(TForm2& Form, const std::string& Name) {
  TNetSettings& n = Form.NetSettings();
  TKeyStore& k = Form.KeyStore();
  if (Name == "ActionAddSignature" || Name == "ActionAddTS") {
    TSignFlow& f = Form.SignFlow();
    // Set before either action runs, so that signing works with the certificates chosen in the bar
    // now and not with those of an earlier call.
    f.CertBoxIndex = k.CertIndexes();
    if (Name == "ActionAddSignature") f.ActionAddSignatureExecute();
    else f.ActionAddTSExecute();
  } else if (Name == "ActionCreateOpen") Form.ActionCreateOpenExecute();
  else if (Name == "ActionReload" || Name == "ButtonConnectKey") k.ActionReloadExecute();
  else if (Name == "PopupBoxKeySt") k.PopupBoxKeyStChange();
  else if (Name == "ComboBoxCert") k.ComboBoxCertClick();
  else if (Name == "CheckBoxTLSPassword") n.xCheckBoxTLSPasswordChange();
  else if (Name == "CheckBoxTimeStampServer") n.CheckBoxXTimeStampServerChange();
  else if (Name == "CheckBoxIsOnline") n.xCheckBoxIsOnlineChange();
  else if (Name == "CheckBoxProxyServer") n.xCheckBoxProxyServerChange();
  else if (Name == "CheckBoxProxyServerName") n.xCheckBoxProxyServerNameChange();
  else if (Name == "CheckBoxReadSystemInternetSettings") n.CheckBoxReadSystemInternetSettingsChange();
  else if (Name == "ButtonTLSCert") n.ButtonTLSCertClick();
  else if (Name == "ButtonCopy") n.ActionCopyTSLFileExecute();
  else return false;
  // True means that the name was known and its handler returned, not that the action succeeded.
  return true;
}

}  // namespace ovik
