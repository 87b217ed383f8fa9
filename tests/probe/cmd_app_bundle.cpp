// ovik-probe app bundle|did ...: bundles and document identifiers, from a shell.
// The work folder is $OVIK_DMS_DIR when set, else a private folder that goes
// with the probe.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/did.h"
#include "app/doc_mng.h"
#include "app/doc_mng_module.h"
#include "asn1/oid_tables.h"
#include "crypto/keyfile/pem.h"
#include "pki/x509/certificate.h"
#include "probe.h"
#include "rtl/bytes.h"
#include "rtl/exceptions.h"

namespace {

using namespace ovik;
using ovik::probe::Args;

// The work folder of a probe run; a private one is removed afterwards.
class TDmsFolder {
public:
  TDmsFolder() {
    DocMngSetDefaults();
    const char* env = std::getenv("OVIK_DMS_DIR");
    if (env && *env) {
      DocMngSysDirectory = std::string(env) + (std::string(env).back() == '/' ? "" : "/");
      return;
    }
    char tmpl[] = "/tmp/ovik-dms-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw Exception("cannot make a work folder");
    FOwn = tmpl;
    DocMngSysDirectory = FOwn + "/";
  }
  ~TDmsFolder() {
    std::error_code ec;
    if (!FOwn.empty()) std::filesystem::remove_all(FOwn, ec);
  }

private:
  std::string FOwn;
};

void PrintEntries(TDocMng& job) {
  for (auto& [name, e] : job.FileList())
    probe::PrintLine(std::string(SigTypeNames[e->FSigType]) + " file=" + e->FFileName + " sig=" + e->FSigFileName +
                     " mime=" + e->FMimeFile + " sigmime=" + e->FMimeSigFile);
  if (!job.SigDocFile().empty()) probe::PrintLine("sigdoc=" + job.SigDocFile());
  probe::PrintLine("cfgDId=" + job.cfgDId());
}

ByteArray Utf8Bytes(const std::string& s) { return BytesOf(s); }

int RunBundle(const Args& a) {
  TDmsFolder dms;
  if (a.size() == 3 && a[1] == "read") {
    auto stream = std::make_unique<TElFileStream>(a[2], fmOpenRead);
    TDocMng job;
    try {
      bool ok = job.ReadZipAQCFG(true, stream);
      if (!ok) {
        probe::PrintLine("no entries");
        return 1;
      }
    } catch (const std::exception&) {
      probe::PrintLine("error=" + job.DocMngError());
      return 1;
    }
    PrintEntries(job);
    return 0;
  }
  if (a.size() >= 4 && a[1] == "create") {
    std::vector<std::unique_ptr<TElFileStream>> streams;
    std::vector<std::pair<std::string, TElStream*>> files;
    for (size_t i = 3; i < a.size(); ++i) {
      streams.push_back(std::make_unique<TElFileStream>(a[i], fmOpenRead));
      files.push_back({a[i], streams.back().get()});
    }
    TElFileStream out(a[2], fmCreate);
    CreateQCFG(out, files);
    return 0;
  }
  if ((a.size() == 4 || (a.size() == 6 && a[4] == "--error")) && a[1] == "save") {
    std::filesystem::copy_file(a[2], a[3], std::filesystem::copy_options::overwrite_existing);
    // As the local server does: the job refers to the stream the answer goes out of.
    TElFileStream stream(a[3], fmOpenReadWrite);
    TDocMng job;
    try {
      job.ReadZipAQCFG(&stream);
    } catch (const std::exception&) {
      // A bundle that failed to read is answered with its error.
    }
    if (a.size() == 6) job.SetDocMngError(a[5]);
    try {
      job.SaveQCFG();
    } catch (const std::exception& e) {
      probe::PrintLine(std::string("error=") + e.what());
      return 1;
    }
    return 0;
  }
  return probe::Usage("app bundle read FILE | app bundle create OUT FILE... | app bundle save IN OUT [--error TEXT]");
}

int RunDId(const Args& a) {
  static const char* kUsage = "app did file|cert|sig FILE | app did parse TEXT | app did check TEXT FILE";
  if (a.size() == 3 && a[1] == "file") {
    probe::PrintLine(FileDIdBase64Url(a[2], nullptr));
    return 0;
  }
  if (a.size() == 3 && a[1] == "cert") {
    // The certificate's DER, given as such, as Base64 or in a PEM block,
    // which may follow other text (openssl's -text output, bag attributes).
    ByteArray data = ReadFileBytes(a[2]);
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    const size_t block = text.find(PEMBeginCertificate);
    if (block != std::string_view::npos) {
      SecureBytes der;
      std::string label;
      if (PEMDecodeBytes(ByteSpan(data).subspan(block), "", der, label) != 0 || label != "CERTIFICATE") {
        probe::PrintLine("error=no PEM certificate in " + a[2]);
        return 1;
      }
      data.assign(der.begin(), der.end());
    } else if (HasPEMHeader(data.data(), int32_t(data.size()))) {
      probe::PrintLine("error=no PEM certificate in " + a[2]);
      return 1;
    }
    // Only a certificate has a certificate's ID.
    TElX509Certificate cert;
    try {
      cert.LoadFromBuffer(data);
    } catch (const std::exception& e) {
      probe::PrintLine("error=not a certificate: " + a[2] + " (" + e.what() + ")");
      return 1;
    }
    probe::PrintLine(CertDIdText(cert.GetCertificateBytes()));
    return 0;
  }
  if (a.size() == 3 && a[1] == "sig") {
    TElFileStream f(a[2], fmOpenRead);
    ByteArray did = SignatureDId(a[2], f);
    if (did.empty()) {
      probe::PrintLine("none");
      return 1;
    }
    probe::PrintLine(BinaryToHex(did, true));
    return 0;
  }
  if (a.size() == 3 && a[1] == "parse") {
    int32_t alg = SB_ALGORITHM_UNKNOWN;
    ByteArray digest;
    try {
      digest = ParseDId(Utf8Bytes(a[2]), alg);
    } catch (const std::exception& e) {
      probe::PrintLine(std::string("error=") + e.what());
      return 1;
    }
    if (digest.empty()) {
      probe::PrintLine("none");
      return 1;
    }
    char id[16];
    std::snprintf(id, sizeof id, "0x%04X", unsigned(alg));
    probe::PrintLine(std::string("alg=") + id + " digest=" + BinaryToHex(digest, true));
    return 0;
  }
  if (a.size() == 4 && a[1] == "check") {
    TElFileStream f(a[3], fmOpenRead);
    bool ok = false;
    try {
      ok = CheckDId(Utf8Bytes(a[2]), &f);
    } catch (const std::exception& e) {
      probe::PrintLine(std::string("error=") + e.what());
      return 1;
    }
    probe::PrintLine(ok ? "match" : "mismatch");
    return ok ? 0 : 1;
  }
  return probe::Usage(kUsage);
}

// Each entry of the PDF's revision level into DIR under its list name,
// with one line per entry: the name, the size and the signer's description.
int RunRevisions(const Args& a) {
  if (a.size() != 3) return probe::Usage("app revisions PDF DIR");
  TDmsFolder dms;
  TElFileStream pdf(a[1], fmOpenRead);
  const std::string name = std::filesystem::path(a[1]).filename().string();
  TDocMng level;
  try {
    level.ReadPDF(name, &pdf);
  } catch (const std::exception& e) {
    probe::PrintLine(std::string("error=") + e.what());
    return 1;
  }
  for (auto& [listName, e] : level.FileList()) {
    TElFileStream out(a[2] + "/" + listName, fmCreate);
    e->FFileStream->Seek(0, soBeginning);
    out.CopyFrom(*e->FFileStream, e->FFileStream->GetSize());
    probe::PrintLine(listName + " " + std::to_string(e->FFileStream->GetSize()) +
                     (e->FSigCert.empty() ? "" : " cert=" + e->FSigCert));
  }
  return 0;
}

int RunAppJobs(const Args& a) {
  if (!a.empty() && a[0] == "revisions") return RunRevisions(a);
  if (!a.empty() && a[0] == "bundle") return RunBundle(a);
  if (!a.empty() && a[0] == "did") return RunDId(a);
  return -1;
}

}  // namespace

namespace ovik::probe {
int RunAppJobsCommand(const Args& a) { return RunAppJobs(a); }
}  // namespace ovik::probe
