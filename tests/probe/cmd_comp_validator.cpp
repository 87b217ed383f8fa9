// Probe commands of the certificate validator component (reached through
// "comp", see cmd_comp.cpp):
//   comp validate CERT [--trusted F]... [--known F]... [--crl F]... [--ocsp F]...
//            [--revocation N] [--offline] [--moment T] [--ssl HOST [IP]]
//            [--smime ADDR] [--tsl URL]... [--default-tsls] [--tsl-dir DIR]
//            [--lotl URL SIGNER] [--config K=V]... [--events] [--terminate-at N]
//                                   result, details, the SHA-1s of what was
//                                   fed and used, the log and the
//                                   qualified-status properties; --events
//                                   prints each event with its names and
//                                   interim values; --tsl-dir answers
//                                   "DownloadTSL" from DIR/<last URL part>;
//                                   --lotl names the list of lists and its
//                                   signer certificate file
//   comp tslprop CERT NAME [LANG] [--tsl-dir DIR] [--tsl URL]... [--default-tsls]
//            [--lotl URL SIGNER] [--moment T] [--offline]
//                                   GetTSLProperty after a qualified-status step
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "components/core/core_exception.h"
#include "components/pki/cert_validator_facade.h"
#include "components/pki/records/pki_utils.h"
#include "crypto/front/hash_function.h"
#include "online/tsl/tsl_manager.h"
#include "probe.h"
#include "rtl/bytes.h"

namespace ovik::probe {

namespace {

std::string SHA1Hex(const ByteArray& Bytes) {
  return BinaryToHex(TElHashFunction::Hash(CPKIUtils::GetHashAlgorithm("SHA1"), Bytes.data(), int32_t(Bytes.size())));
}

struct ValidatorOptions {
  std::string cert, sslHost, sslIP, smime, tslDir, lotl, lotlSigner, moment, name, lang;
  std::vector<std::string> trusted, known, crls, ocsps, tsls, configs;
  int32_t revocation = -1;
  int32_t terminateAt = 0;
  bool offline = false, ssl = false, defaultTSLs = false, events = false;
};

// The options both commands share; false on an unknown or incomplete one.
bool ParseValidatorOptions(const Args& a, size_t From, ValidatorOptions& O, std::vector<std::string>& Free) {
  for (size_t i = From; i < a.size(); ++i) {
    const std::string& k = a[i];
    auto next = [&](std::string& v) {
      if (i + 1 >= a.size()) return false;
      v = a[++i];
      return true;
    };
    auto more = [&](std::vector<std::string>& l) {
      std::string v;
      if (!next(v)) return false;
      l.push_back(v);
      return true;
    };
    std::string v;
    if (k == "--trusted") { if (!more(O.trusted)) return false; }
    else if (k == "--known") { if (!more(O.known)) return false; }
    else if (k == "--crl") { if (!more(O.crls)) return false; }
    else if (k == "--ocsp") { if (!more(O.ocsps)) return false; }
    else if (k == "--tsl") { if (!more(O.tsls)) return false; }
    else if (k == "--config") { if (!more(O.configs)) return false; }
    else if (k == "--revocation") { if (!next(v)) return false; O.revocation = std::atoi(v.c_str()); }
    else if (k == "--terminate-at") { if (!next(v)) return false; O.terminateAt = std::atoi(v.c_str()); }
    else if (k == "--moment") { if (!next(O.moment)) return false; }
    else if (k == "--smime") { if (!next(O.smime)) return false; }
    else if (k == "--tsl-dir") { if (!next(O.tslDir)) return false; }
    else if (k == "--lotl") { if (!next(O.lotl) || !next(O.lotlSigner)) return false; }
    else if (k == "--offline") O.offline = true;
    else if (k == "--default-tsls") O.defaultTSLs = true;
    else if (k == "--events") O.events = true;
    else if (k == "--ssl") {
      if (!next(O.sslHost)) return false;
      O.ssl = true;
      if (i + 1 < a.size() && a[i + 1].rfind("--", 0) != 0) O.sslIP = a[++i];
    } else if (k.rfind("--", 0) == 0) return false;
    else Free.push_back(k);
  }
  return true;
}

std::unique_ptr<TsbxCertificate> LoadCert(const std::string& Path) {
  return std::make_unique<TsbxCertificate>(Path);
}

void SetUp(TsbxCertificateValidator& V, const ValidatorOptions& O) {
  if (!O.lotl.empty()) {
    TElTrustedListManager& m = GetTrustedListManager();
    m.SetLOTLLocation(O.lotl);
    auto signer = LoadCert(O.lotlSigner);
    m.GetConfiguredLOTLSigners().Add(signer->Unwrap()->GetNativeCertificate(), false);
  }
  for (const auto& c : O.configs) V.Config(c);
  V.SetOfflineMode(O.offline);
  if (O.revocation >= 0) V.SetRevocationCheck(TsbxRevocationCheckKinds(O.revocation));
  if (!O.moment.empty()) V.SetValidationMoment(O.moment);
  V.SetUseDefaultTSLs(O.defaultTSLs);
  std::string custom;
  for (const auto& t : O.tsls) custom += (custom.empty() ? "" : ",") + t;
  if (!custom.empty()) V.Config("CustomTSLs=" + custom);
  for (const auto& f : O.trusted) V.GetTrustedCertificates()->Add(LoadCert(f).get());
  for (const auto& f : O.known) V.GetKnownCertificates()->Add(LoadCert(f).get());
  for (const auto& f : O.crls) {
    TsbxCRL crl(f);
    V.GetKnownCRLs()->Add(&crl);
  }
  for (const auto& f : O.ocsps) {
    TsbxOCSPResponse r(f);
    V.GetKnownOCSPs()->Add(&r);
  }
  if (!O.tslDir.empty()) {
    V.OnNotification = [&V, dir = O.tslDir](TObject*, const std::string& Id, const std::string& URL) {
      if (Id != "DownloadTSL") return;
      const std::string file = dir + "/" + URL.substr(URL.find_last_of('/') + 1);
      if (std::FILE* f = std::fopen(file.c_str(), "rb")) {
        std::fclose(f);
        V.Config("TSLContentHex=" + BinaryToHex(ReadFileArg(file)));
      }
    };
  }
}

void PrintQualified(TsbxCertificateValidator& V) {
  TsbxQualifiedInfo* q = V.GetQualifiedInfo();
  PrintLine("QualifiedStatusCode=" + std::to_string(int(q->GetStatus())));
  PrintLine(std::string("Qualified=") + (q->GetQualified() ? "True" : "False"));
  for (const char* name : {"QualifiedStatus", "TSLTSPServiceStatus", "TSLTSPServiceTypeIdentifier", "TSLTSPName[en]",
                           "TSLTSPServiceName[en]", "TSLTSPHistoryInstance", "TSLTSPServiceQualifiers",
                           "TSLSchemeTerritory", "TSLNextUpdate"})
    PrintLine(std::string(name) + "=" + V.Config(name));
}

int CompValidate(const Args& a) {
  ValidatorOptions o;
  std::vector<std::string> free;
  if (!ParseValidatorOptions(a, 1, o, free) || free.size() != 1) return Usage("comp validate CERT [options]");
  TsbxCertificateValidator v;
  SetUp(v, o);
  auto cert = LoadCert(free[0]);
  v.SetCertificate(cert.get());
  int32_t afterEvents = 0;
  auto after = [&] {
    if (o.terminateAt > 0 && ++afterEvents == o.terminateAt) v.Terminate();
  };
  auto interim = [&] {
    return " interim=" + std::to_string(int(v.GetInterimValidationResult())) + "/0x" +
           IntToHex(uint32_t(v.GetInterimValidationDetails()), 1);
  };
  auto show = [&](const std::string& Text) {
    if (o.events) PrintLine("Event " + Text);
  };
  v.OnCRLNeeded = [&](TObject*, const std::string& C, const std::string& CA) { show("CRLNeeded " + C + " | " + CA); };
  v.OnCACertificateNeeded = [&](TObject*, const std::string& C) { show("CACertificateNeeded " + C); };
  v.OnBeforeCRLDownload = [&](TObject*, const std::string& C, const std::string& CA, const std::string& L) {
    show("BeforeCRLDownload " + C + " | " + CA + " | " + L);
  };
  v.OnCRLDownloaded = [&](TObject*, const std::string& C, const std::string& CA, const std::string& L) {
    show("CRLDownloaded " + C + " | " + CA + " | " + L);
  };
  v.OnBeforeCACertificateDownload = [&](TObject*, const std::string& C, const std::string& L) {
    show("BeforeCACertificateDownload " + C + " | " + L);
  };
  v.OnCACertificateDownloaded = [&](TObject*, const std::string& C, const std::string& L) {
    show("CACertificateDownloaded " + C + " | " + L);
  };
  v.OnBeforeOCSPDownload = [&](TObject*, const std::string& C, const std::string& CA, const std::string& L) {
    show("BeforeOCSPDownload " + C + " | " + CA + " | " + L);
  };
  v.OnBeforeCertificateProcessing = [&](TObject*, const std::string& C, int32_t Val, int32_t D) {
    show("BeforeCertificateProcessing " + C + " " + std::to_string(Val) + "/0x" + IntToHex(uint32_t(D), 1));
  };
  v.OnAfterCertificateProcessing = [&](TObject*, const std::string& C, int32_t, int32_t) {
    show("AfterCertificateProcessing " + C + interim());
    after();
  };
  v.OnBeforeCertificateValidation = [&](TObject*, const std::string& C, const std::string& CA) {
    show("BeforeCertificateValidation " + C + " | " + CA);
  };
  v.OnAfterCertificateValidation = [&](TObject*, const std::string& C, const std::string& CA, int32_t, int32_t) {
    show("AfterCertificateValidation " + C + " | " + CA + interim());
    after();
  };
  v.OnError = [&](TObject*, int32_t Code, const std::string& Text) {
    show("Error 0x" + IntToHex(uint32_t(Code), 1) + " " + Text);
  };
  auto notify = v.OnNotification;
  v.OnNotification = [&, notify](TObject* S, const std::string& Id, const std::string& P) {
    show("Notification " + Id + " " + P);
    if (notify) notify(S, Id, P);
  };
  int32_t result;
  if (o.ssl) result = v.ValidateForSSL(o.sslHost, o.sslIP);
  else if (!o.smime.empty()) result = v.ValidateForSMIME(o.smime);
  else result = v.Validate();
  PrintLine("Result=" + std::to_string(result));
  PrintLine("Details=0x" + IntToHex(uint32_t(v.GetChainValidationDetails()), 1));
  for (const auto& f : o.crls) PrintLine("FedCRL=" + SHA1Hex(TsbxCRL(f).Unwrap()->GetBytes()));
  for (const auto& f : o.ocsps) PrintLine("FedOCSP=" + SHA1Hex(TsbxOCSPResponse(f).Unwrap()->GetBytes()));
  TsbxCertificateList* used = v.GetUsedCertificates();
  for (int32_t i = 0; i < used->GetCount(); ++i)
    PrintLine("UsedCertificate=" + BinaryToHex(used->GetItem(i)->Unwrap()->GetFingerprint()));
  TsbxCRLList* crls = v.GetUsedCRLs();
  for (int32_t i = 0; i < crls->GetCount(); ++i) PrintLine("UsedCRL=" + SHA1Hex(crls->GetItem(i)->Unwrap()->GetBytes()));
  TsbxOCSPResponseList* ocsps = v.GetUsedOCSPs();
  for (int32_t i = 0; i < ocsps->GetCount(); ++i)
    PrintLine("UsedOCSP=" + SHA1Hex(ocsps->GetItem(i)->Unwrap()->GetBytes()));
  PrintQualified(v);
  std::string log = v.GetValidationLog();
  PrintLine("Log:");
  std::fwrite(log.data(), 1, log.size(), stdout);
  return 0;
}

int CompTSLProp(const Args& a) {
  ValidatorOptions o;
  std::vector<std::string> free;
  if (!ParseValidatorOptions(a, 1, o, free) || free.size() < 2 || free.size() > 3)
    return Usage("comp tslprop CERT NAME [LANG] [--tsl-dir DIR] [--tsl URL]... [--default-tsls] [--lotl URL SIGNER]");
  TsbxCertificateValidator v;
  SetUp(v, o);
  auto cert = LoadCert(free[0]);
  v.SetCertificate(cert.get());
  v.GetQualifiedStatus();
  std::string value = v.GetTSLProperty(free[1], free.size() > 2 ? free[2] : std::string());
  std::fwrite(value.data(), 1, value.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

}  // namespace

int CompValidatorCommand(const Args& a) {
  if (a[0] == "validate") return CompValidate(a);
  return CompTSLProp(a);
}

}  // namespace ovik::probe
