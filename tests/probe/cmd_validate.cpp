// Probe command of the certificate chain validator:
//   validate LEAF [--trusted FILE]... [--known FILE]... [--crl FILE]...
//            [--ocsp FILE]... [--moment YYYYMMDDhhmmssZ] [--ssl HOST|IP]
//            [--strategy smart|optimistic|pessimistic|none] [--offline]
//            [--fetch-dir DIR] [--online] [--log] [--ctl URL]...
//            [--ctl-anchor FILE]... [--stores DIR]
// prints the validity ("VALID", "INVALID", ...), then the reason flags
// ("NIL" for none), then, with --log, the validation log. LEAF's first
// certificate is validated; further certificates in it come as its chain.
// Files are PEM (one or more blocks) or DER. --fetch-dir serves every CA
// certificate, CRL and OCSP download from DIR: the last segment of the
// URL's path names the file there. --online registers the HTTP(S)
// certificate, CRL and OCSP retrievers and the LDAP certificate and CRL
// retrievers, so downloads go to the network. --ctl adds a trust-list
// location (with --online its list and certificate files come over
// HTTP(S)), --ctl-anchor a certificate the lists may be signed under.
// --stores reads the system stores from DIR (one folder per store name)
// without the system CA bundle.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "names/punycode.h"
#include "pki/ocsp/ocsp_client.h"
#include "online/retrieval/http_ocsp_client.h"
#include "online/retrieval/ldap_retrievers.h"
#include "pki/validation/certificate_validator.h"
#include "pki/x509/crl.h"
#include "platform/cert_store_folders.h"
#include "probe.h"
#include "rtl/text.h"

namespace ovik::probe {

// YYYYMMDDhhmmssZ; false for anything else.
bool ParseMoment(const std::string& Text, TDateTime& Out) {
  if (Text.size() != 15 || Text.back() != 'Z') return false;
  for (size_t i = 0; i < 14; ++i)
    if (Text[i] < '0' || Text[i] > '9') return false;
  auto n = [&](size_t p, size_t l) { return std::stoi(Text.substr(p, l)); };
  TDateTime d, t;
  if (!TryEncodeDate(n(0, 4), n(4, 2), n(6, 2), d) || !TryEncodeTime(n(8, 2), n(10, 2), n(12, 2), 0, t)) return false;
  Out = d + t;
  return true;
}


// The DER of each PEM block of the given type, or the data itself as DER.
std::vector<ByteArray> Blocks(const ByteArray& Data, const std::string& Type) {
  const std::string_view text(reinterpret_cast<const char*>(Data.data()), Data.size());
  std::vector<ByteArray> out;
  const std::string begin = "-----BEGIN " + Type + "-----", end = "-----END " + Type + "-----";
  for (size_t p = text.find(begin); p != std::string::npos; p = text.find(begin, p)) {
    const size_t s = p + begin.size(), e = text.find(end, s);
    if (e == std::string::npos) break;
    out.push_back(Base64DecodeTolerant(text.substr(s, e - s)));
    p = e;
  }
  if (out.empty() && text.find("-----BEGIN") == std::string::npos) out.push_back(Data);
  return out;
}

}  // namespace ovik::probe

namespace {

using namespace ovik;
using ovik::probe::Args;

const char* const kValidateUsage =
    "validate LEAF [--trusted FILE]... [--known FILE]... [--crl FILE]... [--ocsp FILE]... "
    "[--moment YYYYMMDDhhmmssZ] [--ssl HOST|IP] [--strategy smart|optimistic|pessimistic|none] [--offline] "
    "[--fetch-dir DIR] [--online] [--log] [--ctl URL]... [--ctl-anchor FILE]... [--stores DIR]";


std::vector<std::shared_ptr<TElX509Certificate>> Certificates(const std::string& Path) {
  std::vector<std::shared_ptr<TElX509Certificate>> out;
  for (const ByteArray& der : probe::Blocks(probe::ReadFileArg(Path), "CERTIFICATE")) {
    auto c = std::make_shared<TElX509Certificate>();
    c->LoadFromBuffer(der);
    out.push_back(c);
  }
  return out;
}

std::string FetchDir;

ByteArray FetchFile(const std::string& URL) {
  std::string name = URL.substr(URL.find_last_of('/') + 1);
  std::ifstream f(FetchDir + "/" + name, std::ios::binary);
  if (!f) throw EFOpenError("Cannot open file \"" + FetchDir + "/" + name + "\"");
  return ByteArray(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool IsURL(TSBGeneralName Type, const std::string& Location) {
  return !FetchDir.empty() && Type == gnUniformResourceIdentifier && Location.find("://") != std::string::npos;
}

class DirCertificateRetriever : public TElCustomCertificateRetriever {
public:
  bool Supports(TSBGeneralName Type, const std::string& Location) override { return IsURL(Type, Location); }
  std::unique_ptr<TElX509Certificate> GetCertificate(const TElX509Certificate*, TSBGeneralName,
                                                     const std::string& Location) override {
    std::vector<ByteArray> der = probe::Blocks(FetchFile(Location), "CERTIFICATE");
    auto c = std::make_unique<TElX509Certificate>();
    c->LoadFromBuffer(der.front());
    return c;
  }
};

class DirCertificateRetrieverFactory : public TElCustomCertificateRetrieverFactory {
public:
  bool SupportsLocation(TSBGeneralName Type, const std::string& Location) override { return IsURL(Type, Location); }
  std::unique_ptr<TElCustomCertificateRetriever> GetRetrieverInstance(TElX509CertificateValidator*) override {
    return std::make_unique<DirCertificateRetriever>();
  }
};

class DirCRLRetriever : public TElCustomCRLRetriever {
public:
  bool Supports(TSBGeneralName Type, const std::string& Location) override { return IsURL(Type, Location); }
  std::unique_ptr<TElAbstractCRL> GetCRL(const TElX509Certificate*, const TElX509Certificate*, TSBGeneralName,
                                         const std::string& Location) override {
    auto crl = std::make_unique<TElCertificateRevocationList>();
    if (crl->LoadFromBuffer(probe::Blocks(FetchFile(Location), "X509 CRL").front()) != 0) return nullptr;
    return crl;
  }
};

class DirCRLRetrieverFactory : public TElCustomCRLRetrieverFactory {
public:
  bool Supports(TSBGeneralName Type, const std::string& Location) override { return IsURL(Type, Location); }
  std::unique_ptr<TElCustomCRLRetriever> GetRetrieverInstance(TElX509CertificateValidator*) override {
    return std::make_unique<DirCRLRetriever>();
  }
};

class DirOCSPClient : public TElOCSPClient {
public:
  bool SupportsLocation(const std::string& Location) override { return IsURL(gnUniformResourceIdentifier, Location); }
  int32_t PerformRequest(uint8_t& ServerResult, ByteArray& Reply) override {
    std::string url = GetURL();
    if (!url.empty() && url.back() == '/') url += "ocsp.der";
    Reply = FetchFile(url);
    return ProcessReply(Reply, ServerResult);
  }
};

class DirOCSPClientFactory : public TElCustomOCSPClientFactory {
public:
  bool SupportsLocation(const std::string& Location) override { return IsURL(gnUniformResourceIdentifier, Location); }
  std::unique_ptr<TElOCSPClient> CreateClient(TElX509CertificateValidator*) override {
    return std::make_unique<DirOCSPClient>();
  }
};


int ValidateCommand(const Args& a) {
  if (a.empty() || a[0].rfind("--", 0) == 0) return probe::Usage(kValidateUsage);
  TElX509CertificateValidator v;
  std::vector<std::unique_ptr<TElMemoryCertStorage>> storages;
  TElMemoryCRLStorage crls;
  TDateTime moment = 0;
  std::string ssl;
  bool log = false;
  auto storage = [&](const std::string& Path) {
    storages.push_back(std::make_unique<TElMemoryCertStorage>());
    for (const auto& c : Certificates(Path)) storages.back()->Add(c.get(), false);
    return storages.back().get();
  };
  for (size_t i = 1; i < a.size(); ++i) {
    const std::string& o = a[i];
    bool hasValue = i + 1 < a.size();
    if (o == "--offline") {
      v.SetOfflineMode(true);
    } else if (o == "--online") {
      RegisterHTTPRetrieverFactories();
      RegisterLDAPCertificateRetrieverFactory();
      RegisterLDAPCRLRetrieverFactory();
    } else if (o == "--log") {
      log = true;
    } else if (!hasValue) {
      return probe::Usage(kValidateUsage);
    } else if (o == "--trusted") {
      v.AddTrustedCertificates(storage(a[++i]));
    } else if (o == "--known") {
      v.AddKnownCertificates(storage(a[++i]));
    } else if (o == "--crl") {
      // Each list is handed to the storage as loaded, not copied into it.
      for (const ByteArray& der : probe::Blocks(probe::ReadFileArg(a[++i]), "X509 CRL")) {
        auto crl = std::make_unique<TElCertificateRevocationList>();
        if (crl->LoadFromBuffer(der) != 0) {
          std::fprintf(stderr, "%s: bad CRL\n", a[i].c_str());
          return 2;
        }
        crls.Adopt(std::move(crl));
      }
    } else if (o == "--ocsp") {
      TElOCSPResponse r;
      r.Load(probe::ReadFileArg(a[++i]));
      v.AddKnownOCSPResponse(&r);
    } else if (o == "--moment") {
      if (!probe::ParseMoment(a[++i], moment)) return probe::Usage(kValidateUsage);
    } else if (o == "--ssl") {
      ssl = a[++i];
    } else if (o == "--strategy") {
      const std::string& s = a[++i];
      if (s == "smart") v.SetCrossCertificationValidationStrategy(csvsSmart);
      else if (s == "optimistic") v.SetCrossCertificationValidationStrategy(csvsOptimistic);
      else if (s == "pessimistic") v.SetCrossCertificationValidationStrategy(csvsPessimistic);
      else if (s == "none") v.SetCrossCertificationValidationStrategy(csvsNoCrossCertification);
      else return probe::Usage(kValidateUsage);
    } else if (o == "--fetch-dir") {
      FetchDir = a[++i];
    } else if (o == "--ctl") {
      v.GetCTLLocations().push_back(a[++i]);
    } else if (o == "--ctl-anchor") {
      for (const auto& c : Certificates(a[++i])) v.GetCTLTrustedCertificates().Add(c.get(), false);
    } else if (o == "--stores") {
      SetSystemStoreRoot(a[++i]);
      SetSystemRootBundle("");
    } else {
      return probe::Usage(kValidateUsage);
    }
  }
  if (!FetchDir.empty()) {
    static DirCertificateRetrieverFactory certs;
    static DirCRLRetrieverFactory crlFactory;
    static DirOCSPClientFactory ocsp;
    GetCertificateRetrieverManager()->RegisterRetrieverFactory(&certs);
    GetCRLManager()->RegisterCRLRetrieverFactory(&crlFactory);
    GetOCSPClientManager()->RegisterFactory(&ocsp);
  }
  if (crls.GetCount() > 0) v.AddKnownCRLs(&crls);
  std::vector<std::shared_ptr<TElX509Certificate>> leaf = Certificates(a[0]);
  if (leaf.empty()) {
    std::fprintf(stderr, "%s: no certificate\n", a[0].c_str());
    return 2;
  }
  TElMemoryCertStorage chain;
  for (size_t i = 1; i < leaf.size(); ++i) chain.Add(leaf[i].get(), false);
  TSBCertificateValidity validity;
  TSBCertificateValidityReason reason;
  if (ssl.empty()) {
    v.Validate(leaf[0].get(), &chain, false, moment, validity, reason);
  } else {
    bool ip = IsIPAddress(ssl);
    v.ValidateForSSL(leaf[0].get(), ip ? "" : ssl, ip ? ssl : "", 1, &chain, true, moment, validity, reason);
  }
  probe::PrintLine(CertificateValidityToString(validity));
  probe::PrintLine(CertificateReasonsToString(reason));
  for (const std::string& bound : v.GetBoundsReached()) probe::PrintLine("bound reached: " + bound);
  if (log)
    for (const std::string& line : v.GetLogger()->GetLines()) probe::PrintLine(line);
  return 0;
}

ovik::probe::ProbeCommand validateCommand("validate", kValidateUsage, ValidateCommand);

}  // namespace
