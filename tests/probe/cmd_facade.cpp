// Probe commands of the record façades:
//   facade cert FILE [--password P] [--key FILE] [--set PROP=VALUE]... PROP...
//       loads FILE through the façade's path constructor (with the password,
//       with the key file), writes the properties in order, then prints each
//       PROP as PROP=value (bytes in upper-case hex, enumerations as ordinals,
//       Booleans as true/false). A failure prints
//       Exception=CLASS: MESSAGE (and Reason=CLASS: MESSAGE when it carries
//       one); a failed load ends there, a failed write goes on; exit 3.
//   facade crl FILE [--stream]
//   facade ocsp FILE [--stream]
//       the same, every property printed, through the location constructor,
//       or the stream constructor over the opened file.
//   facade new asicsig|archived [--set PROP=VALUE]... PROP...
//       the same on a new owned record (an ASiC signature, a container
//       entry); a write goes to the property's setter as text (ordinals in
//       decimal).
#include <functional>
#include <stdexcept>
#include <map>
#include <memory>
#include <string>

#include "components/asic/asic_record_facades.h"
#include "components/pki/records/certificate_facade.h"
#include "components/pki/records/revocation_facade.h"
#include "cert_setters.h"
#include "probe.h"
#include "rtl/bytes.h"
#include "rtl/text.h"

namespace {
namespace facade_cmd {

using namespace ovik;
using ovik::probe::Args;

const char* const kUsage =
    "facade cert FILE [--password P] [--key FILE] [--set PROP=VALUE]... PROP... | facade crl FILE [--stream] | "
    "facade ocsp FILE [--stream] | facade new asicsig|archived [--set PROP=VALUE]... PROP...";

std::string Text(bool v) { return v ? "true" : "false"; }
std::string Text(int32_t v) { return std::to_string(v); }
std::string Text(const ByteArray& v) { return BinaryToHex(v); }
std::string Text(const std::string& v) { return v; }
std::string Text(int64_t v) { return std::to_string(v); }

// Prints what was raised; the reason of a RozozuRazivuzeException too.
void PrintRaised(const std::exception& e) {
  probe::PrintLine("Exception=" + ExceptionClassName(e) + ": " + e.what());
  auto* wrapped = dynamic_cast<const RozozuRazivuzeException*>(&e);
  if (!wrapped || !wrapped->GetReason()) return;
  try {
    std::rethrow_exception(wrapped->GetReason());
  } catch (const std::exception& inner) {
    probe::PrintLine("Reason=" + ExceptionClassName(inner) + ": " + inner.what());
  }
}

template <class F>
using Getters = std::map<std::string, std::function<std::string(const F&)>>;
#define OVIK_GET(Name) {#Name, [](const auto& f) { return Text(f.Get##Name()); }}

const Getters<TsbxCertificate>& CertGetters() {
  static const Getters<TsbxCertificate> g = {
      OVIK_GET(Bytes), OVIK_GET(CA), OVIK_GET(CAKeyID), OVIK_GET(CRLDistributionPoints), OVIK_GET(Curve),
      OVIK_GET(Fingerprint), OVIK_GET(FriendlyName), OVIK_GET(HashAlgorithm), OVIK_GET(Issuer),
      OVIK_GET(IssuerRDN), OVIK_GET(KeyAlgorithm), OVIK_GET(KeyBits), OVIK_GET(KeyFingerprint),
      OVIK_GET(KeyUsage), OVIK_GET(KeyValid), OVIK_GET(OCSPLocations), OVIK_GET(OCSPNoCheck), OVIK_GET(Origin),
      OVIK_GET(PolicyIDs), OVIK_GET(PrivateKeyBytes), OVIK_GET(PrivateKeyExists),
      OVIK_GET(PrivateKeyExtractable), OVIK_GET(PublicKeyBytes), OVIK_GET(SelfSigned), OVIK_GET(SerialNumber),
      OVIK_GET(SigAlgorithm), OVIK_GET(Subject), OVIK_GET(SubjectAlternativeName), OVIK_GET(SubjectKeyID),
      OVIK_GET(SubjectRDN), OVIK_GET(ValidFrom), OVIK_GET(ValidTo),
      {"QualifiedStatements", [](const TsbxCertificate& f) { return Text(int32_t(f.GetQualifiedStatements())); }},
  };
  return g;
}

const Getters<TsbxCRL>& CRLGetters() {
  static const Getters<TsbxCRL> g = {OVIK_GET(Bytes),    OVIK_GET(CAKeyID),    OVIK_GET(EntryCount),
                                     OVIK_GET(Issuer),   OVIK_GET(IssuerRDN),  OVIK_GET(Location),
                                     OVIK_GET(NextUpdate), OVIK_GET(SigAlgorithm), OVIK_GET(TBS),
                                     OVIK_GET(ThisUpdate)};
  return g;
}

const Getters<TsbxOCSPResponse>& OCSPGetters() {
  static const Getters<TsbxOCSPResponse> g = {OVIK_GET(Bytes),    OVIK_GET(EntryCount), OVIK_GET(Issuer),
                                              OVIK_GET(IssuerRDN), OVIK_GET(Location),  OVIK_GET(ProducedAt)};
  return g;
}
const Getters<TsbxASiCSignature>& ASiCSignatureGetters() {
  static const Getters<TsbxASiCSignature> g = {
      OVIK_GET(CertificateIndex), OVIK_GET(ChainValidationDetails), OVIK_GET(ClaimedSigningTime),
      OVIK_GET(ContentType), OVIK_GET(FileName), OVIK_GET(HashAlgorithm), OVIK_GET(IssuerRDN),
      OVIK_GET(PolicyHash), OVIK_GET(PolicyHashAlgorithm), OVIK_GET(PolicyID), OVIK_GET(PolicyURI),
      OVIK_GET(SerialNumber), OVIK_GET(SignatureBytes), OVIK_GET(SignedFiles), OVIK_GET(SubjectKeyID),
      OVIK_GET(SubjectRDN), OVIK_GET(Timestamped), OVIK_GET(ValidatedSigningTime), OVIK_GET(ValidationLog),
      {"ChainValidationResult", [](const auto& f) { return Text(int32_t(f.GetChainValidationResult())); }},
      {"Level", [](const auto& f) { return Text(int32_t(f.GetLevel())); }},
      {"SignatureType", [](const auto& f) { return Text(int32_t(f.GetSignatureType())); }},
      {"SignatureValidationResult", [](const auto& f) { return Text(int32_t(f.GetSignatureValidationResult())); }},
  };
  return g;
}

const Getters<TsbxArchivedFile>& ArchivedFileGetters() {
  static const Getters<TsbxArchivedFile> g = {
      OVIK_GET(CompressedSize), OVIK_GET(Directory), OVIK_GET(EncryptionAlgorithm), OVIK_GET(EncryptionKeyLength),
      OVIK_GET(FileName), OVIK_GET(Folder), OVIK_GET(LocalPath), OVIK_GET(MTime), OVIK_GET(NewFile), OVIK_GET(Path),
      OVIK_GET(SignatureCount), OVIK_GET(Signed), OVIK_GET(Size),
      {"Action", [](const auto& f) { return Text(int32_t(f.GetAction())); }},
      {"DataSource", [](const auto& f) { return Text(int32_t(f.GetDataSource())); }},
      {"EncryptionType", [](const auto& f) { return Text(int32_t(f.GetEncryptionType())); }},
  };
  return g;
}
#undef OVIK_GET

template <class F>
using Setters = std::map<std::string, std::function<void(F&, const std::string&)>>;
#define OVIK_SET_TEXT(Name) {#Name, [](auto& f, const std::string& v) { f.Set##Name(v); }}
#define OVIK_SET_ORDINAL(Name) {#Name, [](auto& f, const std::string& v) { f.Set##Name(Ordinal(v)); }}

// Decimal ordinals only; anything else is refused before the setter runs.
int32_t Ordinal(const std::string& v) {
  if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos)
    throw std::invalid_argument("not an ordinal: " + v);
  return std::stoi(v);
}

const Setters<TsbxASiCSignature>& ASiCSignatureSetters() {
  static const Setters<TsbxASiCSignature> s = {
      OVIK_SET_TEXT(ClaimedSigningTime), OVIK_SET_TEXT(ContentType), OVIK_SET_TEXT(FileName),
      OVIK_SET_TEXT(HashAlgorithm),      OVIK_SET_TEXT(PolicyHash),  OVIK_SET_TEXT(PolicyHashAlgorithm),
      OVIK_SET_TEXT(PolicyID),           OVIK_SET_TEXT(PolicyURI),   OVIK_SET_ORDINAL(Level),
      OVIK_SET_ORDINAL(SignatureType)};
  return s;
}

const Setters<TsbxArchivedFile>& ArchivedFileSetters() {
  static const Setters<TsbxArchivedFile> s = {OVIK_SET_TEXT(FileName), OVIK_SET_TEXT(LocalPath), OVIK_SET_TEXT(MTime),
                                              OVIK_SET_ORDINAL(Action), OVIK_SET_ORDINAL(DataSource)};
  return s;
}
#undef OVIK_SET_TEXT
#undef OVIK_SET_ORDINAL

template <class F>
int PrintProperties(const F& f, const Getters<F>& getters, const Args& names, int status) {
  for (const std::string& n : names) {
    auto it = getters.find(n);
    if (it == getters.end()) {
      std::fprintf(stderr, "not a property: %s\n", n.c_str());
      return 1;
    }
    try {
      probe::PrintLine(n + "=" + it->second(f));
    } catch (const std::exception& e) {
      PrintRaised(e);
      status = 3;
    }
  }
  return status;
}

int Cert(const Args& a) {
  std::string password, key;
  bool hasPassword = false;
  std::vector<std::pair<std::string, std::string>> sets;
  Args props;
  for (size_t i = 2; i < a.size(); ++i) {
    bool last = i + 1 >= a.size();
    if (a[i] == "--password" && !last) {
      password = a[++i];
      hasPassword = true;
    } else if (a[i] == "--key" && !last) {
      key = a[++i];
    } else if (a[i] == "--set" && !last) {
      const std::string& item = a[++i];
      size_t eq = item.find('=');
      if (eq == std::string::npos) return probe::Usage(kUsage);
      sets.emplace_back(item.substr(0, eq), item.substr(eq + 1));
    } else if (a[i].rfind("--", 0) == 0) {
      return probe::Usage(kUsage);
    } else {
      props.push_back(a[i]);
    }
  }
  std::unique_ptr<TsbxCertificate> f;
  try {
    if (!key.empty()) f = std::make_unique<TsbxCertificate>(a[1], key, password);
    else if (hasPassword) f = std::make_unique<TsbxCertificate>(a[1], password);
    else f = std::make_unique<TsbxCertificate>(a[1]);
  } catch (const std::exception& e) {
    PrintRaised(e);
    return 3;
  }
  int status = 0;
  for (const auto& [name, value] : sets) {
    try {
      probe::SetCertificateProperty(*f, name, value);
    } catch (const std::exception& e) {
      PrintRaised(e);
      status = 3;
    }
  }
  return PrintProperties(*f, CertGetters(), props, status);
}

template <class F>
Args AllNames(const Getters<F>& g) {
  Args names;
  for (const auto& [name, get] : g) names.push_back(name);
  return names;
}

template <class F>
int Revocation(const Args& a, const Getters<F>& getters) {
  bool stream = a.size() == 3 && a[2] == "--stream";
  if (a.size() != 2 && !stream) return probe::Usage(kUsage);
  std::unique_ptr<F> f;
  try {
    if (stream) {
      TElFileStream s(a[1], fmOpenRead);
      f = std::make_unique<F>(static_cast<TElStream&>(s));
    } else {
      f = std::make_unique<F>(a[1]);
    }
  } catch (const std::exception& e) {
    PrintRaised(e);
    return 3;
  }
  return PrintProperties(*f, getters, AllNames(getters), 0);
}

template <class F>
int NewRecord(const Args& a, const Getters<F>& getters, const Setters<F>& setters) {
  F f;
  int status = 0;
  Args props;
  for (size_t i = 2; i < a.size(); ++i) {
    if (a[i] == "--set" && i + 1 < a.size()) {
      const std::string& item = a[++i];
      const size_t eq = item.find('=');
      auto it = eq == std::string::npos ? setters.end() : setters.find(item.substr(0, eq));
      if (it == setters.end()) return probe::Usage(kUsage);
      try {
        it->second(f, item.substr(eq + 1));
      } catch (const std::exception& e) {
        PrintRaised(e);
        status = 3;
      }
    } else if (a[i].rfind("--", 0) == 0) {
      return probe::Usage(kUsage);
    } else {
      props.push_back(a[i]);
    }
  }
  return PrintProperties(f, getters, props, status);
}

int Command(const Args& a) {
  if (a.size() < 2) return probe::Usage(kUsage);
  if (a[0] == "new" && a[1] == "asicsig") return NewRecord(a, ASiCSignatureGetters(), ASiCSignatureSetters());
  if (a[0] == "new" && a[1] == "archived") return NewRecord(a, ArchivedFileGetters(), ArchivedFileSetters());
  if (a[0] == "cert") return Cert(a);
  if (a[0] == "crl") return Revocation(a, CRLGetters());
  if (a[0] == "ocsp") return Revocation(a, OCSPGetters());
  return probe::Usage(kUsage);
}

ovik::probe::ProbeCommand facadeCommand("facade", kUsage, Command);

}  // namespace facade_cmd
}  // namespace
