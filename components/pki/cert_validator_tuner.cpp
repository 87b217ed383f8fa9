#include "components/pki/cert_validator_tuner.h"

#include "components/pki/cert_validator_settings.h"
#include "components/pki/records/pki_utils.h"
#include "components/product/net_apply.h"
#include "net/http/client/https_client.h"
#include "net/tls/client/simple_ssl_client.h"
#include "names/rdn.h"
#include "net/tls/tls_constants.h"
#include "net/tls/tls_extension_sets.h"
#include "online/retrieval/http_cert_retriever.h"
#include "online/retrieval/http_crl_retriever.h"
#include "online/retrieval/http_ocsp_client.h"
#include "online/retrieval/ldap_retrievers.h"
#include "pki/validation/certificate_validator.h"
#include "rtl/text.h"

namespace ovik {

namespace {

// The connection failure the HTTP client reports for an aborted handshake.
constexpr int32_t kTLSAbortedCode = 73729;

std::string Subject(const TElX509Certificate* Cert) { return CPKIUtils::GetCertSubjectDNString(Cert); }

// The client of an HTTP or LDAP retriever gets the settings and the hooks.
template <class HTTP, class LDAP, class Retriever>
void PrepareRetriever(CCertValidatorTuner& Tuner, Retriever* R) {
  if (auto* http = dynamic_cast<HTTP*>(R); http && http->GetHTTPClient()) Tuner.PrepareClient(*http->GetHTTPClient(), true);
  else if (auto* ldap = dynamic_cast<LDAP*>(R)) Tuner.PrepareClient(ldap->GetLDAPSClient(), false);
}

}  // namespace

std::string TLSRemoteAddressText(TElSimpleSSLClient& Client) {
  const std::string& host = Client.GetClient().GetHostName();
  if (!host.empty()) return host;
  if (!Client.GetAddress().empty()) return Client.GetAddress();
  return Client.GetLastDestAddress();
}

std::string TLSVersionText(int32_t Version) {
  static const char* const kTexts[] = {"SSL 2", "SSL 3", "TLS 1", "TLS 1.1", "TLS 1.2", "TLS 1.3"};
  return Version >= 0 && Version <= 5 ? kTexts[Version] : "TLS 1.2";
}

std::string RequestedCANamesText(TElSimpleSSLClient& Client) {
  std::string text;
  const TElClientSSLExtensions& ext = *Client.GetClient().GetExtensions();
  for (int32_t i = 0; i < ext.GetRequestedCACount(); ++i) text += RDNToString(*ext.GetRequestedCAs(i)) + "\r\n";
  return text;
}

void ReportTLSHandshake(TElSimpleSSLClient& Client, const std::function<void(const std::string&, bool&)>& Handler) {
  const std::string host = TLSRemoteAddressText(Client);
  bool abort = false;
  if (Handler) Handler(host, abort);
  if (abort) throw EElSimpleSSLClientError(kTLSAbortedCode, "TLS connection to " + host + " aborted by the event handler");
}

void ReportTLSEstablished(TElSimpleSSLClient& Client, const TTLSEstablishedHandler& Handler) {
  if (!Handler) return;
  TElSSLClient& engine = Client.GetClient();
  const uint16_t code = engine.GetNegotiatedCipherSuite();
  const TSSLCipherSuiteRow* row = FindCipherSuiteByCode(uint8_t(code >> 8), uint8_t(code));
  bool abort = false;
  Handler(TLSRemoteAddressText(Client), TLSVersionText(engine.GetCurrentVersion()),
          row ? GetCipherSuiteName(row->Index) : std::string(), engine.GetSessionID(), abort);
  if (abort) {
    engine.DoError(kTLSAbortedCode, true, false);
    engine.DoCloseConnection(crError);
  }
}

// Sets the current objects for the duration of one handler and clears them
// again, also when the handler raises.
struct CCertValidatorTuner::CurrentScope {
  CCertValidatorTuner& T;
  CurrentScope(CCertValidatorTuner& Tuner, const TElX509Certificate* Cert, const TElX509Certificate* CACert)
      : T(Tuner) {
    T.FChainCurrentCert = Cert;
    T.FChainCurrentCACert = CACert;
  }
  ~CurrentScope() { T.ClearCurrent(); }
};

CCertValidatorTuner::CCertValidatorTuner(CSocketSettings* SocketSettings, CProxySettings* ProxySettings,
                                         CTLSSettings* TLSSettings, CCertValidatorSettings* ValidatorSettings)
    : FSocketSettings(SocketSettings),
      FProxySettings(ProxySettings),
      FTLSSettings(TLSSettings),
      FValidatorSettings(ValidatorSettings),
      FClientChain(std::make_unique<TElMemoryCertStorage>()) {}

CCertValidatorTuner::~CCertValidatorTuner() = default;

void CCertValidatorTuner::ClearCurrent() noexcept {
  FChainCurrentCert = FChainCurrentCACert = FChainCurrentOCSPSigner = nullptr;
  FChainCurrentCRL = nullptr;
  FChainCurrentOCSP = nullptr;
}

void CCertValidatorTuner::SetInterim(TSBCertificateValidity Validity, TSBCertificateValidityReason Reason) {
  FInterimValidationResult = CPKIUtils::ConvertCertificateValidity(Validity);
  FInterimValidationDetails = CPKIUtils::ConvertCertificateValidityReason(Reason);
}

void CCertValidatorTuner::ReadInterim(TSBCertificateValidity& Validity, TSBCertificateValidityReason& Reason) const {
  Validity = CPKIUtils::ConvertCertificateValidity(FInterimValidationResult);
  Reason = CPKIUtils::ConvertCertificateValidityReasonBack(FInterimValidationDetails);
}

void CCertValidatorTuner::Progress(const char* Type, const TElX509Certificate* Cert, const TElX509Certificate* CACert,
                                   int32_t& Action) {
  Action = 0;
  // The caller has set the other current objects of the step.
  FChainCurrentCert = Cert;
  FChainCurrentCACert = CACert;
  struct Reset {
    CCertValidatorTuner& T;
    ~Reset() { T.ClearCurrent(); }
  } reset{*this};
  OnValidationProgress(Type, Subject(Cert), CACert ? Subject(CACert) : std::string(), Action);
}

int32_t CCertValidatorTuner::KnownCount(int32_t Kind) const {
  if (!FValidatorSettings) return 0;
  CDavCollectionComponentBase* list = nullptr;
  switch (Kind) {
    case kChainElementCACertificate: list = FValidatorSettings->GetKnownCertificates(); break;
    case kChainElementCRL: list = FValidatorSettings->GetKnownCRLs(); break;
    case kChainElementOCSP: list = FValidatorSettings->GetKnownOCSPs(); break;
  }
  return list ? list->GetCount() : 0;
}

bool CCertValidatorTuner::DownloadStep(int32_t Kind, const TElX509Certificate* Cert, const TElX509Certificate* CACert,
                                       const std::string& Location, TElX509CertificateValidator* Validator) {
  if (!OnChainElementDownload) return true;
  CurrentScope scope(*this, Cert, CACert);
  const int32_t before = KnownCount(Kind);
  int32_t action = 0;
  OnChainElementDownload(Kind, Subject(Cert), CACert ? Subject(CACert) : std::string(), Location, action);
  const int32_t after = KnownCount(Kind);
  // The handler may have added the element to the known list itself.
  if (FValidatorSettings && after != before && after != 0) {
    if (Kind == kChainElementCACertificate) {
      FValidatorSettings->UpdateNativeKnownCertificates();
    } else if (Kind == kChainElementCRL) {
      FValidatorSettings->UpdateNativeKnownCRLs();
    } else if (Validator) {
      COCSPResponseCollection* list = FValidatorSettings->GetKnownOCSPs();
      for (int32_t i = 0; list && i < list->GetCount(); ++i)
        if (COCSPResponse* r = list->GetOCSPResponse(i)) Validator->AddKnownOCSPResponse(r->GetNativeResponse());
    }
  }
  return action != kChainDownloadSkip;
}

void CCertValidatorTuner::PrepareClient(TElSimpleSSLClient& Client, bool HTTP) {
  // A retrieval client's server is judged by the validator that asked for
  // the download; the TLS settings must not hand that to the TLS layer.
  const bool autoValidate = Client.GetClient().GetAutoValidateCertificates();
  if (HTTP) CHTTPUtils::ApplySettings(static_cast<TElHTTPSClient&>(Client), FSocketSettings, FProxySettings,
                                      FTLSSettings);
  else CTLSUtils::ApplySettings(Client, FSocketSettings, FProxySettings, FTLSSettings);
  TElSSLClient& engine = Client.GetClient();
  engine.SetAutoValidateCertificates(autoValidate);
  FClientChain->Clear();
  FChainCertIndex = -1;
  TElSimpleSSLClient* client = &Client;
  engine.OnInitSession = [this, client](TElSSLClient&, bool Enabled) {
    if (Enabled) ReportTLSHandshake(*client, OnTLSHandshake);
  };
  engine.OnOpenSession = [this, client](TElSSLClient&, bool Enabled) {
    if (Enabled) ReportTLSEstablished(*client, OnTLSEstablished);
  };
  engine.OnCloseSession = [this, client](TElSSLClient&, bool) {
    if (OnTLSShutdown) OnTLSShutdown(TLSRemoteAddressText(*client));
  };
  engine.OnCertificateNeededEx = [this, client](TElSSLClient&, TElX509Certificate*& Certificate) {
    Certificate = nullptr;
    if (FChainCertIndex < 0 && OnTLSCertNeeded) {
      OnTLSCertNeeded(TLSRemoteAddressText(*client), RequestedCANamesText(*client));
      FChainCertIndex = 0;
    }
    if (FChainCertIndex >= 0 && FChainCertIndex < FClientChain->GetCount())
      Certificate = FClientChain->GetCertificate(FChainCertIndex++).get();
  };
}

void CCertValidatorTuner::Attach(TElX509CertificateValidator* Validator) {
  if (!Validator) return;
  Detach(Validator);
  TElX509CertificateValidator& v = *Validator;

  v.OnCRLNeeded = [this](TObject*, const TElX509Certificate* Cert, const TElX509Certificate* CACert,
                         TElMemoryCRLStorage& CRLs) {
    // The validator owns the storage it offers; nothing is made here.
    if (!OnChainElementNeeded) return;
    {
      CurrentScope scope(*this, Cert, CACert);
      OnChainElementNeeded(kChainElementCRL, Subject(Cert), Subject(CACert));
    }
    CCRLCollection* known = FValidatorSettings ? FValidatorSettings->GetKnownCRLs() : nullptr;
    for (int32_t i = 0; known && i < known->GetCount(); ++i)
      if (CCRL* c = known->GetCRL(i); c && c->GetNativeCRL()) CRLs.Add(c->GetNativeCRL());
  };
  v.OnCACertificateNeeded = [this](TObject*, const TElX509Certificate* Cert, TElCertificateRef& CACert) {
    CACert.reset();
    if (!OnChainElementNeeded) return;
    {
      CurrentScope scope(*this, Cert, nullptr);
      OnChainElementNeeded(kChainElementCACertificate, Subject(Cert), std::string());
    }
    CCertificateCollection* known = FValidatorSettings ? FValidatorSettings->GetKnownCertificates() : nullptr;
    for (int32_t i = 0; known && i < known->GetCount(); ++i) {
      CCertificate* c = known->GetCertificate(i);
      if (!c || !TElCustomCertStorage::IssuerMatchesSubject(Cert, c->GetNativeCertificate(), true)) continue;
      // A copy of its own without the key: the validator may keep it.
      auto copy = std::make_shared<TElX509Certificate>();
      c->GetNativeCertificate()->Clone(copy.get(), false);
      CACert = std::move(copy);
      return;
    }
  };
  v.OnBeforeCRLRetrieverUse = [this, Validator](TObject*, const TElX509Certificate* Cert,
                                                const TElX509Certificate* CACert, TSBGeneralName,
                                                const std::string& Location,
                                                std::unique_ptr<TElCustomCRLRetriever>& Retriever) {
    PrepareRetriever<TElHTTPCRLRetriever, TElLDAPCRLRetriever>(*this, Retriever.get());
    if (Retriever && !DownloadStep(kChainElementCRL, Cert, CACert, Location, Validator)) Retriever.reset();
  };
  v.OnBeforeCertificateRetrieverUse = [this, Validator](TObject*, const TElX509Certificate* Cert, TSBGeneralName,
                                                        const std::string& Location,
                                                        std::unique_ptr<TElCustomCertificateRetriever>& Retriever) {
    PrepareRetriever<TElHTTPCertificateRetriever, TElLDAPCertificateRetriever>(*this, Retriever.get());
    if (Retriever && !DownloadStep(kChainElementCACertificate, Cert, nullptr, Location, Validator)) Retriever.reset();
  };
  v.OnBeforeOCSPClientUse = [this, Validator](TObject*, const TElX509Certificate* Cert,
                                              const TElX509Certificate* CACert, const std::string& Location,
                                              std::unique_ptr<TElOCSPClient>& Client) {
    if (auto* http = dynamic_cast<TElHTTPOCSPClient*>(Client.get()); http && http->GetHTTPClient())
      PrepareClient(*http->GetHTTPClient(), true);
    if (Client && !DownloadStep(kChainElementOCSP, Cert, CACert, Location, Validator)) Client.reset();
  };
  v.OnBeforeCertificateProcessing = [this](TObject*, const TElX509Certificate* Cert, TSBCertificateValidity Validity,
                                           TSBCertificateValidityReason Reason) {
    if (!OnValidationProgress) return;
    SetInterim(Validity, Reason);
    int32_t action;
    Progress("CertProcessingStarted", Cert, nullptr, action);
  };
  auto completed = [this](const char* Type, const TElX509Certificate* Cert, const TElX509Certificate* CACert,
                          TSBCertificateValidity& Validity, TSBCertificateValidityReason& Reason, bool& DoContinue) {
    if (!OnValidationProgress) return;
    SetInterim(Validity, Reason);
    int32_t action;
    Progress(Type, Cert, CACert, action);
    // A handler may change the outcome through the ChainInterim keys.
    ReadInterim(Validity, Reason);
    if (action == 1) DoContinue = true;
    else if (action == 2) DoContinue = false;
  };
  v.OnAfterCertificateProcessing = [completed](TObject*, const TElX509Certificate* Cert,
                                               TSBCertificateValidity& Validity, TSBCertificateValidityReason& Reason,
                                               bool& DoContinue) {
    completed("CertProcessingCompleted", Cert, nullptr, Validity, Reason, DoContinue);
  };
  v.OnBeforeCertificateValidation = [this](TObject*, const TElX509Certificate* Cert,
                                           const TElX509Certificate* CACert) {
    if (!OnValidationProgress) return;
    int32_t action;
    Progress("CertValidationStarted", Cert, CACert, action);
  };
  v.OnAfterCertificateValidation = [completed](TObject*, const TElX509Certificate* Cert,
                                               const TElX509Certificate* CACert, TSBCertificateValidity& Validity,
                                               TSBCertificateValidityReason& Reason, bool& DoContinue) {
    completed("CertValidationCompleted", Cert, CACert, Validity, Reason, DoContinue);
  };
  v.OnCACertificateRetrieved = [this](TObject*, const TElX509Certificate* Cert, TSBGeneralName, const std::string&,
                                      const TElX509Certificate* CACert) {
    if (!OnValidationProgress) return;
    int32_t action;
    Progress("CertRetrieved", Cert, CACert, action);
  };
  v.OnCRLRetrieved = [this](TObject*, const TElX509Certificate* Cert, const TElX509Certificate* CACert,
                            TSBGeneralName, const std::string&, const TElAbstractCRL* CRL) {
    if (!OnValidationProgress) return;
    FChainCurrentCRL = CRL;
    int32_t action;
    Progress("CRLRetrieved", Cert, CACert, action);
  };
  v.OnCACertificateFound = [this](TObject*, const TElX509Certificate* Cert, const TElX509Certificate* CACert, bool,
                                  bool& Proceed) {
    if (!OnValidationProgress) {
      Proceed = true;
      return;
    }
    int32_t action;
    Progress("CACertLocated", Cert, CACert, action);
    if (action == 1) Proceed = true;
    else if (action == 2) Proceed = false;
  };
  v.OnAfterCRLUse = [this](TObject*, const TElX509Certificate* Cert, const TElX509Certificate* CACert,
                           const TElAbstractCRL* CRL) {
    if (!OnValidationProgress) return;
    FChainCurrentCRL = CRL;
    int32_t action;
    Progress("CRLCheckCompleted", Cert, CACert, action);
  };
  v.OnAfterOCSPResponseUse = [this](TObject*, const TElX509Certificate* Cert, const TElX509Certificate* CACert,
                                    const TElOCSPResponse* Response) {
    if (!OnValidationProgress) return;
    FChainCurrentOCSP = Response;
    int32_t action;
    Progress("OCSPCheckCompleted", Cert, CACert, action);
  };
  v.OnOCSPResponseSignerValid = [this, Validator](TObject*, const TElX509Certificate* Cert,
                                                  const TElX509Certificate* CACert, const TElOCSPResponse* Response,
                                                  const TElX509Certificate* Signer, bool& SignerValid) {
    const bool ignoreBad = Validator->GetIgnoreBadOCSPChains();
    if (!OnValidationProgress) {
      SignerValid = ignoreBad;
      return;
    }
    FChainCurrentOCSP = Response;
    FChainCurrentOCSPSigner = Signer;
    FChainCurrentCert = Cert;
    FChainCurrentCACert = CACert;
    struct Reset {
      CCertValidatorTuner& T;
      ~Reset() { T.ClearCurrent(); }
    } reset{*this};
    int32_t action = ignoreBad ? 1 : 0;
    OnValidationProgress("NonCompliantOCSPIssuer", Subject(Cert), CACert ? Subject(CACert) : std::string(), action);
    if (action == 1) SignerValid = true;
    else if (action == 2) SignerValid = false;
  };
  v.OnCRLError = [this](TObject*, const TElX509Certificate* Cert, const std::string& Location,
                        TElCustomCRLRetriever*, int32_t ErrorCode) {
    if (!OnError) return;
    CurrentScope scope(*this, Cert, nullptr);
    OnError(kChainCRLErrorCode, "CRL error " + IntToStr(ErrorCode) + " (location: " + Location + ")");
  };
  v.OnOCSPError = [this](TObject*, const TElX509Certificate*, const std::string& Location, TElOCSPClient*,
                         int32_t ErrorCode) {
    if (!OnError) return;
    OnError(kChainOCSPErrorCode, "OCSP error " + IntToStr(ErrorCode) + " (location: " + Location + ")");
  };
}

void CCertValidatorTuner::Detach(TElX509CertificateValidator* Validator) {
  FInterimValidationResult = 3;
  FInterimValidationDetails = 0;
  if (!Validator) return;
  TElX509CertificateValidator& v = *Validator;
  v.OnCRLNeeded = nullptr;
  v.OnCACertificateNeeded = nullptr;
  v.OnBeforeCRLRetrieverUse = nullptr;
  v.OnBeforeCertificateRetrieverUse = nullptr;
  v.OnBeforeOCSPClientUse = nullptr;
  v.OnBeforeCertificateProcessing = nullptr;
  v.OnAfterCertificateProcessing = nullptr;
  v.OnBeforeCertificateValidation = nullptr;
  v.OnAfterCertificateValidation = nullptr;
  v.OnCACertificateRetrieved = nullptr;
  v.OnCRLRetrieved = nullptr;
  v.OnCACertificateFound = nullptr;
  v.OnAfterCRLUse = nullptr;
  v.OnAfterOCSPResponseUse = nullptr;
  v.OnOCSPResponseSignerValid = nullptr;
  v.OnCRLError = nullptr;
  v.OnOCSPError = nullptr;
}

}  // namespace ovik
