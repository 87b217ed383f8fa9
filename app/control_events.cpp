#include "app/control_events.h"

#include "app/keystore.h"
#include "app/main_form.h"
#include "app/net_settings.h"

namespace ovik {

void UseKeyStoreAndNetSettings(TForm2& Form) {
  Form.OnReload = [&Form] { Form.KeyStore().ActionReloadExecute(); };
  Form.OnCloseStorage = [&Form] { Form.KeyStore().CloseStorage(); };
  Form.OnSetButtonsTS = [&Form] { Form.NetSettings().SetButtonsTS(); };
  Form.OnSetButtonsProxy = [&Form] { Form.NetSettings().SetButtonsProxy(); };
}

bool RunControlEvent(TForm2& Form, const std::string& Name) {
  TNetSettings& n = Form.NetSettings();
  TKeyStore& k = Form.KeyStore();
  if (Name == "ActionReload" || Name == "ButtonConnectKey") k.ActionReloadExecute();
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
  return true;
}

}  // namespace ovik
