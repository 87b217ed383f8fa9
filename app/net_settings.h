#pragma once
// The network and trust settings of the settings page: what every outgoing
// connection of the signers, verifiers and the certificate validator takes
// from the window (proxy, TLS versions, on-line work, server checks), the
// time-stamp TLS client file and the show/hide rules of those controls.
#include <string>

#include "net/tls/client/simple_ssl_client.h"
#include "pki/x509/cert_storage.h"

namespace ovik {

class TForm2;
class TObject;
class TsbxCertificateValidator;
class TsbxProxySettings;

// TLS versions offered to servers: 1.2 and 1.3, or 1.2 alone without 1.3;
// 1.0 and 1.1 join only when old versions are allowed.
int32_t OfferedTLSVersions(bool NoTLS13, bool AllowOld);

class TNetSettings {
public:
  explicit TNetSettings(TForm2& Form) : FForm(Form) {}

  // Fills a component's proxy for a connection to aUrl (may be empty).
  void SetProxySettings(TsbxProxySettings* Proxy, const std::string& aUrl);
  // Sets a validator up for one validation of the certificate described by
  // certInfo; aUrl is its first revocation address.
  void SetValProxy(TsbxCertificateValidator* valCer, const std::string& certInfo, const std::string& aUrl);
  // Adds one base64 DER certificate as trusted or as known; a certificate
  // that does not decode is skipped.
  static void AddCertCATrust(const std::string& cers, TsbxCertificateValidator* valCer, bool isTrust);

  // Server checks of the components' and the raw HTTPS clients' TLS
  // connections: the verdict of the chain validation (system trust and
  // host name) stands unless AcceptAnyTLSServer is set. A server accepted
  // only by that setting gets no client certificate.
  void onTLSCertValidateEvent(TObject* Sender, const std::string& ServerHost, const std::string& ServerIP,
                              bool& Accept);
  void HttpsClientCertificateValidate(TElSimpleSSLClient& Sender, TElX509Certificate* Certificate,
                                      TSBCertificateValidity& Validity, TSBCertificateValidityReason& Reason);

  // The time-stamp TLS client file.
  void ButtonTLSCertClick();
  void ActionCopyTSLFileExecute();
  bool IsInCFGCopyOfTSLFile();

  // Show/hide rules and the switch handlers that apply them.
  void SetButtonsTS();
  void SetButtonsProxy();
  void xCheckBoxTLSPasswordChange() { SetButtonsTS(); }
  void CheckBoxXTimeStampServerChange() { SetButtonsTS(); }
  void xCheckBoxIsOnlineChange() { SetButtonsProxy(); }
  void xCheckBoxProxyServerChange() { SetButtonsProxy(); }
  void xCheckBoxProxyServerNameChange() { SetButtonsProxy(); }
  void CheckBoxReadSystemInternetSettingsChange();

private:
  TForm2& FForm;
};

}  // namespace ovik
