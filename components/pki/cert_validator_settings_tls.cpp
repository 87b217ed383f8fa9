#include "components/pki/cert_validator_settings.h"

#include "components/core/core_exception.h"
#include "components/pki/cert_validator_tuner.h"
#include "components/pki/records/pki_certificate_utils.h"
#include "components/pki/records/pki_utils.h"
#include "components/product/net_settings.h"
#include "net/http/client/https_client.h"
#include "net/tls/tls_constants.h"
#include "pki/validation/certificate_validator.h"
#include "rtl/text.h"

namespace ovik {

namespace {

using Cfg = CDavPrimaryComponentBase;

bool IsTLSKey(const std::string& Name) {
  static const char* const kKeys[] = {"UseValidatorSettingsForTLSValidation", "TLSClientAuthRequested",
                                      "TLSValidationLog", "TLSChainValidationResult", "TLSChainValidationDetails"};
  for (const char* k : kKeys)
    if (SameText(Name, k)) return true;
  return false;
}

}  // namespace

CCertValidatorSettingsWithTLS::CCertValidatorSettingsWithTLS()
    : FTLSClientChain(std::make_unique<CCertificateCollection>()),
      FTLSClientChainRef(FTLSClientChain.get()),
      FTLSServerChain(std::make_unique<CCertificateCollection>()),
      FNativeTLSClientChain(std::make_unique<TElMemoryCertStorage>()),
      FConnectionInfo(std::make_unique<CConnectionInfo>()) {}

CCertValidatorSettingsWithTLS::~CCertValidatorSettingsWithTLS() = default;

bool CCertValidatorSettingsWithTLS::IsSupportedConfigProp(const std::string& Name) {
  return IsTLSKey(Name) || CCertValidatorSettings::IsSupportedConfigProp(Name);
}

std::string CCertValidatorSettingsWithTLS::GetConfigProp(const std::string& Name) {
  if (SameText(Name, "UseValidatorSettingsForTLSValidation"))
    return Cfg::EncodeConfigProp(UseValidatorSettingsForTLSValidation);
  if (SameText(Name, "TLSClientAuthRequested")) return Cfg::EncodeConfigProp(FConnectionInfo->GetClientAuthRequested());
  if (SameText(Name, "TLSValidationLog")) return FConnectionInfo->GetValidationLog();
  if (SameText(Name, "TLSChainValidationResult"))
    return Cfg::EncodeConfigProp(FConnectionInfo->GetChainValidationResult());
  if (SameText(Name, "TLSChainValidationDetails"))
    return Cfg::EncodeConfigProp(FConnectionInfo->GetChainValidationDetails());
  return CCertValidatorSettings::GetConfigProp(Name);
}

void CCertValidatorSettingsWithTLS::SetConfigProp(const std::string& Name, const std::string& Value) {
  if (SameText(Name, "UseValidatorSettingsForTLSValidation")) {
    UseValidatorSettingsForTLSValidation = Cfg::DecodeBoolConfigProp(Value);
    return;
  }
  if (IsTLSKey(Name)) throw CoreException("Unknown config property name: " + Name);
  CCertValidatorSettings::SetConfigProp(Name, Value);
}

void CCertValidatorSettingsWithTLS::ClearNativeStorages() {
  CCertValidatorSettings::ClearNativeStorages();
  FNativeTLSClientChain->Clear();
}

void CCertValidatorSettingsWithTLS::SetTLSClientChain(CCertificateCollection* Value) {
  AssignList(FTLSClientChain, FTLSClientChainRef, Value);
}

void CCertValidatorSettingsWithTLS::RecordServerChain(TElSimpleSSLClient& Client,
                                                      const TElX509Certificate* Certificate) {
  FConnectionInfo->FClientAuthRequested = Client.GetClient().GetClientCertificateRequested();
  FTLSServerChain->Clear();
  const auto& chain = Client.GetClient().GetServerChain();
  if (chain.empty()) {
    if (Certificate) CPKICertificateUtils::CopyCertificate(Certificate, FTLSServerChain.get(), false, false, false);
    return;
  }
  for (const auto& c : chain) CPKICertificateUtils::CopyCertificate(c.get(), FTLSServerChain.get(), false, false, false);
}

void CCertValidatorSettingsWithTLS::Decide(TElSimpleSSLClient& Client, TSBCertificateValidity& Validity) {
  bool accept = TLSCertificateValidByDefault || Validity == cvOk;
  if (OnTLSCertValidate) OnTLSCertValidate(Client.GetAddress(), Client.GetLastDestAddress(), accept);
  if (!accept) {
    Validity = cvInvalid;
    return;
  }
  Validity = cvOk;
  FServerAccepted = true;
  // The client chain exists for this connection only from here on, so it
  // never goes to a server that was not accepted.
  CPKICertificateUtils::CopyCertificates(FTLSClientChainRef, FNativeTLSClientChain.get(), true, true, false);
}

void CCertValidatorSettingsWithTLS::SetupHTTPClientEvents(TElHTTPSClient* HTTPClient) {
  if (!HTTPClient) return;
  FChainCertIndex = -1;
  TElHTTPSClient* client = HTTPClient;
  TElSSLClient& engine = client->GetClient();
  client->OnCertificateValidate = [this](TElSimpleSSLClient& Client, TElX509Certificate* Certificate,
                                         TSBCertificateValidity& Validity, TSBCertificateValidityReason&) {
    FConnectionInfo->FClientAuthRequested = Client.GetClient().GetClientCertificateRequested();
    const auto& chain = Client.GetClient().GetServerChain();
    if (!chain.empty() && !chain.front()->IsIdentical(Certificate)) {
      Validity = cvOk;
      return;
    }
    RecordServerChain(Client, Certificate);
    Decide(Client, Validity);
  };
  engine.OnCertValidatorPrepared = [this](TElSSLClient&, TElX509CertificateValidator*& Validator,
                                          TElX509Certificate*) {
    if (!Validator) return;
    if (UseValidatorSettingsForTLSValidation) ApplyCertValidatorSettings(Validator);
    GetCertValidatorTuner()->Attach(Validator);
  };
  engine.OnCertValidatorFinished = [this, client](TElSSLClient&, TElX509CertificateValidator* Validator,
                                                  TElX509Certificate* Certificate, TSBCertificateValidity& Validity,
                                                  TSBCertificateValidityReason& Reason) {
    if (Validator)
      FConnectionInfo->SetValidationLog(FConnectionInfo->GetValidationLog() + Validator->GetLogger()->GetText());
    FConnectionInfo->SetChainValidationResult(CPKIUtils::ConvertCertificateValidity(Validity));
    FConnectionInfo->SetChainValidationDetails(CPKIUtils::ConvertCertificateValidityReason(Reason));
    RecordServerChain(*client, Certificate);
    if (GetTLSSettings().AutoValidateCertificates) Decide(*client, Validity);
    GetCertValidatorTuner()->Detach(Validator);
  };
  engine.OnInitSession = [this, client](TElSSLClient&, bool Enabled) {
    if (!Enabled) return;
    // A new handshake: its server has not been accepted yet.
    FServerAccepted = false;
    FNativeTLSClientChain->Clear();
    FChainCertIndex = -1;
    ReportTLSHandshake(*client, OnTLSHandshake);
  };
  engine.OnOpenSession = [this, client](TElSSLClient&, bool Enabled) {
    if (Enabled) ReportTLSEstablished(*client, OnTLSEstablished);
  };
  engine.OnCloseSession = [this, client](TElSSLClient&, bool) {
    if (OnTLSShutdown) OnTLSShutdown(TLSRemoteAddressText(*client));
  };
  engine.OnCertificateNeededEx = [this, client](TElSSLClient&, TElX509Certificate*& Certificate) {
    Certificate = nullptr;
    if (FChainCertIndex < 0) {
      if (OnTLSCertNeeded) {
        OnTLSCertNeeded(TLSRemoteAddressText(*client), RequestedCANamesText(*client));
        // The handler may have changed the chain; it still goes only to an accepted server.
        if (FServerAccepted)
          CPKICertificateUtils::CopyCertificates(FTLSClientChainRef, FNativeTLSClientChain.get(), true, true, false);
      }
      FChainCertIndex = 0;
    }
    if (FChainCertIndex < FNativeTLSClientChain->GetCount())
      Certificate = FNativeTLSClientChain->GetCertificate(FChainCertIndex++).get();
  };
}

}  // namespace ovik
