// ovik-probe tsl: trusted lists.
//   tsl dump FILE        version, territory, sequence number, next update,
//                        then one line per service:
//                        "service PROVIDER | TYPE | STATUS | START"
//   tsl roundtrip FILE   the list read, copied node by node into a new list
//                        and written again (stdout)
//   tsl verify FILE      "signature: STATUS", "xades: yes|no", for XAdES
//                        "signing-certificate: ok" or the reasons it fails,
//                        and the signer; exit 0 when valid
//   tsl sign FILE CERT KEY OUT   signs the unsigned list FILE enveloped,
//                        XAdES-BES (1.3.2) naming CERT as signing certificate
//   tsl lookup CERT --lotl URL --lotl-signers FILE [--moment T] [--offline DIR] [--lookups N]
//                        status URI, list, provider and service, the items
//                        with their states, then the logs
#include <fstream>

#include "online/tsl/tsl_document.h"
#include "online/tsl/tsl_manager.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "rtl/streams.h"
#include "rtl/text.h"
#include "tests/probe/probe.h"
#include "xml/core/xml_texts.h"
#include "xml/xades/xades_verifier.h"

namespace ovik {
namespace probe {
bool LoadSigningCertificate(const std::string& CertPath, const std::string& KeyPath,
                            TElMemoryCertStorage& Storage);  // cmd_cms_sign.cpp
void LoadCertificates(const ByteArray& Data, TElMemoryCertStorage& Storage);  // cmd_cms_verify.cpp
}  // namespace probe

namespace {

const char* const kTslUsage =
    "tsl dump FILE | tsl roundtrip FILE | tsl verify FILE | tsl sign FILE CERT KEY OUT | "
    "tsl lookup CERT --lotl URL --lotl-signers FILE [--moment T] [--offline DIR] [--lookups N]";

const char* const kStatusNames[] = {"unknown", "valid", "invalid signature", "no certificate",
                                    "invalid reference digest"};

// A list read from a file; the list borrows the document.
struct FileList {
  explicit FileList(const std::string& path) {
    if (path == "-") {
      doc.LoadFromBytes(probe::ReadFileArg(path));
    } else {
      // Read through the parser's window: a large list is never held whole.
      TElFileStream f(path, fmOpenRead);
      doc.LoadFromStream(f);
    }
    list.LoadFromXML(&doc);
  }
  TElXMLDOMDocument doc;
  TElTrustServiceStatusList list;
};

std::string FirstName(TElTSLInternationalNames& names) {
  return names.GetCount() > 0 ? names.GetItem(0)->GetValue() : std::string();
}

int RunDump(const probe::Args& a) {
  FileList file(a[1]);
  TElTrustServiceStatusList& list = file.list;
  TElTSLSchemeInformation& si = list.GetSchemeInformation();
  probe::PrintLine("version: " + std::to_string(int(list.GetVersion()) + 1));
  probe::PrintLine("territory: " + si.SchemeTerritory);
  probe::PrintLine("sequence: " + std::to_string(si.TSLSequenceNumber));
  probe::PrintLine("next update: " + (si.NextUpdate.IsEmpty() ? std::string("none") : TSLFormatDateTime(si.NextUpdate.DateTime)));
  TElTSLTrustServiceProviderList& providers = list.GetTrustServiceProviderList();
  for (int32_t p = 0; p < providers.GetCount(); p++) {
    TElTSLTSPType* tsp = providers.GetItem(p);
    for (int32_t s = 0; s < tsp->TSPServices.GetCount(); s++) {
      TElTSLTSPServiceInformation& info = tsp->TSPServices.GetItem(s)->ServiceInformation;
      probe::PrintLine("service " + FirstName(tsp->TSPInformation.TSPName) + " | " + info.ServiceTypeIdentifier +
                       " | " + info.ServiceStatus + " | " + TSLFormatDateTime(info.StatusStartingTime));
    }
  }
  return 0;
}

int RunRoundtrip(const probe::Args& a) {
  FileList file(a[1]);
  TElTrustServiceStatusList& source = file.list;
  TElTrustServiceStatusList copy;
  copy.GetSchemeInformation().Assign(&source.GetSchemeInformation());
  copy.GetTrustServiceProviderList().Assign(&source.GetTrustServiceProviderList());
  copy.SetId(source.GetId());
  copy.SetTSLTag(source.GetTSLTag());
  copy.SetVersion(source.GetVersion());
  copy.SetNamespacePrefixes(source.GetNamespacePrefixes());
  copy.GetNamespaceMap().AddNamespaces(source.GetNamespaceMap(), true);
  copy.UpdateDocument();
  probe::WriteStdout(copy.GetXMLDocument()->SaveToBytes());
  return 0;
}

int RunVerify(const probe::Args& a) {
  FileList file(a[1]);
  TElTrustServiceStatusList& list = file.list;
  TElTSLXMLSignature* sig = list.GetSignature();
  if (!sig) {
    probe::PrintLine("signature: none");
    return 1;
  }
  TSBTSLXMLSignatureValidationStatus s = sig->Validate();
  probe::PrintLine(std::string("signature: ") + kStatusNames[s]);
  probe::PrintLine(std::string("xades: ") + (sig->HasQualifyingProperties() ? "yes" : "no"));
  bool signerOk = true;
  if (s == txvsValid && sig->HasQualifyingProperties()) {
    auto* xv = static_cast<xades::TElXAdESVerifier*>(sig->GetXAdESProcessor());
    uint32_t reasons = 0;
    signerOk = xv->Validate(nullptr, false, false, reasons) == 2;
    probe::PrintLine("signing-certificate: " +
                     (signerOk ? std::string("ok") : XAdESValidationReasonsToString(reasons)));
  }
  if (TElX509Certificate* c = sig->GetSignerCertificate())
    probe::PrintLine("signer: " + BinaryToHex(c->GetHashSHA1()));
  return s == txvsValid && signerOk ? 0 : 1;
}

int RunSign(const probe::Args& a) {
  if (a.size() != 5) return probe::Usage(kTslUsage);
  TElMemoryCertStorage storage;
  if (!probe::LoadSigningCertificate(a[2], a[3], storage)) return probe::Usage(kTslUsage);
  FileList file(a[1]);
  TElTrustServiceStatusList& list = file.list;
  if (list.GetSignature()) {
    probe::PrintLine("list is already signed");
    return 1;
  }
  TElTSLXMLSignature* sig = list.NewSignature();
  sig->GenerateXAdES(XAdES_BES, storage.GetCertificate(0).get());
  sig->Sign(storage.GetCertificate(0).get());
  ByteArray out = file.doc.SaveToBytes();
  std::ofstream f(a[4], std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
  return f ? 0 : 1;
}

int RunLookup(const probe::Args& a) {
  std::string lotl, signers, moment, offline;
  int lookups = 1;
  for (size_t i = 2; i < a.size(); i += 2) {
    if (i + 1 >= a.size()) return probe::Usage(kTslUsage);
    if (a[i] == "--lotl") lotl = a[i + 1];
    else if (a[i] == "--lotl-signers") signers = a[i + 1];
    else if (a[i] == "--moment") moment = a[i + 1];
    else if (a[i] == "--offline") offline = a[i + 1];
    else if (a[i] == "--lookups" && a[i + 1].size() == 1 && a[i + 1][0] >= '1' && a[i + 1][0] <= '9')
      lookups = a[i + 1][0] - '0';
    else return probe::Usage(kTslUsage);
  }
  if (lotl.empty() || signers.empty()) return probe::Usage(kTslUsage);
  TElMemoryCertStorage certs;
  probe::LoadCertificates(probe::ReadFileArg(a[1]), certs);
  if (certs.GetCount() == 0) {
    probe::PrintLine("no certificate in " + a[1]);
    return 1;
  }
  TElTrustedListManager manager;
  manager.SetLOTLLocation(lotl);
  probe::LoadCertificates(probe::ReadFileArg(signers), manager.GetConfiguredLOTLSigners());
  if (!offline.empty()) {
    manager.SetOfflineMode(true);
    manager.OnDownloadTSL = [&offline](const std::string& url, TElStream& stream) {
      std::ifstream f(offline + "/" + url.substr(url.rfind('/') + 1), std::ios::binary);
      std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      stream.Write(data.data(), int64_t(data.size()));
    };
  }
  manager.OnError = [](int32_t code, const std::string& message) {
    probe::PrintLine("error: " + std::to_string(code) + " " + message);
  };
  TElTrustServiceStatusList* tsl = nullptr;
  TElTSLTSPType* tsp = nullptr;
  TElTSLTSPService* service = nullptr;
  TElTSLServiceHistoryInstance* history = nullptr;
  // Later lookups see what the earlier ones loaded (expired lists among them).
  std::string status;
  for (int n = 0; n < lookups; ++n) {
    if (n > 0) probe::PrintLine("lookup " + std::to_string(n) + ": " + (status.empty() ? std::string("none") : status));
    status = manager.LookupQualifiedStatus(certs.GetCertificate(0).get(), true, nullptr, nullptr, nullptr,
                                           moment.empty() ? TDateTime(0) : XMLDateTimeToDateTime(moment), tsl, tsp,
                                           service, history);
  }
  probe::PrintLine("status: " + (status.empty() ? std::string("none") : status));
  if (tsl) {
    probe::PrintLine("list: " + tsl->GetSchemeInformation().SchemeTerritory + " " +
                     std::to_string(tsl->GetSchemeInformation().TSLSequenceNumber));
    probe::PrintLine("provider: " + FirstName(tsp->TSPInformation.TSPName));
    probe::PrintLine("service: " + service->ServiceInformation.ServiceTypeIdentifier + " " +
                     FirstName(service->ServiceInformation.ServiceName));
    probe::PrintLine(std::string("history: ") + (history ? TSLFormatDateTime(history->StatusStartingTime) : "none"));
  }
  static const char* const kStates[] = {"tmsToDownload", "tmsDownloadFailed", "tmsInvalidData", "tmsInvalidTSLFormat",
                                        "tmsInvalidSignature", "tmsToValidateSigningCertificate",
                                        "tmsInvalidSigningCertificate", "tmsValid"};
  for (const auto* list : {&manager.GetItems(), &manager.GetPivotItems(), &manager.GetExpiredItems()})
    for (const auto& item : *list)
      probe::PrintLine(std::string(list == &manager.GetItems() ? "item " : list == &manager.GetPivotItems() ? "pivot " : "expired ") +
                       item->GetURL() + " " + kStates[item->GetState()]);
  probe::PrintLine("retrieve log:");
  for (const auto& line : manager.GetRetrieveLog()) probe::PrintLine("  " + line);
  probe::PrintLine("validation log:");
  for (const auto& line : manager.GetValidationLog()) probe::PrintLine("  " + line);
  return status.empty() ? 1 : 0;
}

int RunTsl(const probe::Args& a) {
  if (a.size() < 2) return probe::Usage(kTslUsage);
  if (a[0] == "dump" && a.size() == 2) return RunDump(a);
  if (a[0] == "roundtrip" && a.size() == 2) return RunRoundtrip(a);
  if (a[0] == "verify" && a.size() == 2) return RunVerify(a);
  if (a[0] == "sign") return RunSign(a);
  if (a[0] == "lookup") return RunLookup(a);
  return probe::Usage(kTslUsage);
}

}  // namespace

probe::ProbeCommand cmd("tsl", kTslUsage, RunTsl);

}  // namespace ovik
