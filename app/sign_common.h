#pragma once
// What the PDF and ASiC signing share: the time-stamp server of a signer
// component and the release of a signer's handlers when a call ends.
#include <string>
#include <utility>

#include "app/main_form.h"
#include "app/net_settings.h"
#include "app/sign_flow.h"
#include "rtl/text.h"

namespace ovik {

// Runs Fn when the scope ends, however it ends.
template <class F>
class TOnScopeEnd {
public:
  explicit TOnScopeEnd(F Fn) : FFn(std::move(Fn)) {}
  ~TOnScopeEnd() { FFn(); }
  TOnScopeEnd(const TOnScopeEnd&) = delete;
  TOnScopeEnd& operator=(const TOnScopeEnd&) = delete;

private:
  F FFn;
};

// The time-stamp server of a PDF or ASiC signer, its TLS checks and, when
// switched on, the TLS client certificate.
template <class Signer>
void TSignFlow::SetTimeStampServer(Signer& S, const std::string& Server) {
  IMainView& v = FForm.View();
  CheckedTSA(S.GetTLSSettings());
  S.OnTLSCertValidate = [this](TObject* Sender, const std::string& Host, const std::string& IP, bool& Accept) {
    FForm.NetSettings().onTLSCertValidateEvent(Sender, Host, IP, Accept);
  };
  S.SetTimestampServer(Server);
  S.Config("TspHashAlgorithm=SHA256");
  const std::string policy = Trim(v.GetText("EditTimeStampServerPolOID"));
  if (!policy.empty()) S.Config("TspReqPolicy=" + policy);
  if (v.GetChecked("CheckBoxTLSPassword")) SetSigTSP(S.GetTLSSettings(), S.GetTLSClientChain());
}

}  // namespace ovik
