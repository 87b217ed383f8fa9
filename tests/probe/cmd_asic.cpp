// Probe commands of the ASiC container:
//   asic create OUT --asics|--asice (--cades CERT KEY | --xades CERT KEY | --tst --tsa-cmd CMD) [--hash H]
//               [--no-meta-inf-entry] [--p7m] [--encode-iri] [--store] FILE...
// packs the files (each under its own name) and signs them: a CAdES
// signature, a XAdES signature or a time-stamp (CMD reads the DER
// TimeStampReq on stdin and prints the reply); in ASiC-E a CAdES file or a
// time-stamp signs an ASiCManifest over the files, a XAdES file signs them
// directly beside an OpenDocument manifest. H: sha1, sha256 (default), ...
// --store keeps the files uncompressed (deflate otherwise).
//   asic list FILE
// the form; the entries; per signature file its kind, name, covered entries
// and status after validation (0 not validated, 1 invalid, 2 data missing or
// changed, 3 parsed, 4 valid); per manifest its references.
//   asic files FILE
// the component's file list, a line per entry in archive order, folders
// before their entries: path ("/" between folders), size, compressed size
// and action (1 keep), separated by tabs.
//   asic sign ...: see cmd_asic_sign.cpp.
#include <memory>
#include <string>
#include <vector>

#include "asn1/oid_tables.h"
#include "components/asic/asic_processor.h"
#include "containers/asic/asic_container.h"
#include "pki/cms/signature/cms_signature.h"
#include "pki/tsp/tsp_client.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "probe.h"
#include "rtl/bytes.h"
#include "xml/dsig/dsig_algorithms.h"

namespace ovik::probe {

// These declarations are repeated by hand, so a changed signature in the named file has to be
// changed here as well. They stand outside the unnamed namespace, as inside it they would name
// different, local functions.
bool ParseHashName(const std::string& Name, int32_t& Id);  // cmd_cms_sign.cpp
bool LoadSigningCertificate(const std::string& CertPath, const std::string& KeyPath,
                            TElMemoryCertStorage& Storage);  // cmd_cms_sign.cpp
std::unique_ptr<TElFileTSPClient> MakeCommandTSPClient(const std::string& Command);  // cmd_cades_timestamp.cpp
int RunASiCSign(const Args& A);  // cmd_asic_sign.cpp
// A const at namespace level is local to its file by default, so the defining file needs extern on
// it too.
extern const char* const kASiCVerifyUsage;                                           // cmd_asic_verify.cpp
int RunASiCVerify(const Args& A);
int RunASiCUnsign(const Args& A);
extern const char* const kASiCChangeUsage;  // cmd_asic_change.cpp
int RunASiCChange(const Args& A);
int RunASiCSignExternal(const Args& A);  // cmd_asic_external.cpp
int RunASiCSignAsyncBegin(const Args& A);

namespace {

const char* const kASiCUsage =
    "asic create OUT --asics|--asice (--cades CERT KEY | --xades CERT KEY | --tst --tsa-cmd CMD) [--hash H] "
    "[--no-meta-inf-entry] [--p7m] [--encode-iri] [--store] FILE...\n"
    "asic list FILE\n"
    "asic files FILE\n"
    "asic sign OUT [--in CONTAINER] [--extended] [--type cades|xades|tst] [--level N] [--hash H] [--cert P12:PW] "
    "[--tsa URL | --tsa-cmd CMD] [--config K=V]... [--mime NAME=TYPE]... [--trust CA]... FILE...";

// "docs/a.txt" gives "a.txt", and a name without a slash is returned whole.
std::string BaseName(const std::string& path) {
  size_t p = path.find_last_of('/');
  return p == std::string::npos ? path : path.substr(p + 1);
}

// Arguments and the certificate are checked before the container is built, and OUT is not used
// until SaveToFile at the end. A failed check therefore leaves an existing OUT as it was.
int RunASiCCreate(const Args& A) {
  if (A.size() < 2) return Usage(kASiCUsage);
  const std::string out = A[1];
  uint8_t form = asfUnknown;
  std::string kind, certPath, keyPath, tsaCommand;
  int32_t hash = SB_ALGORITHM_DGST_SHA256;
  bool metaInf = true, store = false;
  TSBASiCOptions options = 0;
  std::vector<std::string> files;
  for (size_t i = 2; i < A.size(); ++i) {
    // Tell whether one or two values follow. An option that lacks its values matches no branch of
    // its own and ends in the "--" branch, which shows the usage.
    const bool one = i + 1 < A.size(), two = i + 2 < A.size();
    if (A[i] == "--asics") {
      form = asfASiCS;
    } else if (A[i] == "--asice") {
      form = asfASiCE;
    } else if ((A[i] == "--cades" || A[i] == "--xades") && two) {
      // "--cades" becomes "cades", the text compared further down. When several kinds are given,
      // the last one counts.
      kind = A[i].substr(2);
      certPath = A[i + 1];
      keyPath = A[i + 2];
      i += 2;
    } else if (A[i] == "--tst") {
      kind = "tst";
    } else if (A[i] == "--tsa-cmd" && one) {
      // Accepted with any kind, but used only for a time-stamp.
      tsaCommand = A[++i];
    } else if (A[i] == "--hash" && one && ParseHashName(A[i + 1], hash)) {
      // ParseHashName has already stored the id in the condition; only the value is left to skip.
      // An unknown name makes the condition false and leads to the usage.
      ++i;
    } else if (A[i] == "--no-meta-inf-entry") {
      metaInf = false;
    } else if (A[i] == "--p7m") {
      // The option constant is a bit number, not a mask, hence the shift.
      options |= 1u << aoUseP7MExtensionForExtendedCAdES;
    } else if (A[i] == "--store") {
      store = true;
    } else if (A[i] == "--encode-iri") {
      options |= 1u << aoEncodeIRI;
    } else if (A[i].rfind("--", 0) == 0) {
      // Catches unknown options before they are taken for files. An input whose name really begins
      // with "--" has to be given with a path, such as "./--x"; BaseName then restores its name.
      return Usage(kASiCUsage);
    } else {
      files.push_back(A[i]);
    }
  }
  // A certificate kind always has both its paths by now, because the parser takes them together.
  // Only the time-stamp's command can still be missing.
  if (form == asfUnknown || kind.empty() || files.empty() || (kind == "tst" && tsaCommand.empty()))
    return Usage(kASiCUsage);
  TElMemoryCertStorage storage;
  if (kind != "tst" && !LoadSigningCertificate(certPath, keyPath, storage)) return 1;
  // Held until the function returns, since the signatures get only the bare pointer. For a
  // time-stamp it stays empty and is not used.
  TElCertificateRef cert = kind != "tst" ? storage.GetCertificate(0) : TElCertificateRef();
  std::unique_ptr<TElFileTSPClient> tsa;
  if (kind == "tst") {
    tsa = MakeCommandTSPClient(tsaCommand);
    // The time-stamp request uses the same hash as the manifest.
    tsa->SetHashAlgorithm(hash);
  }

  TElASiCContainer c;
  c.SetGenerateMetaInfEntry(metaInf);
  c.SetASiCOptions(options);
  // Method 0 is "stored" in the ZIP format. Like the other settings, it is made before any entry
  // is added.
  if (store) c.SetCompressionAlgorithm(0);
  c.CreateArchive();
  c.SetSignatureForm(form);
  std::vector<TElZipArchiveDirectoryEntry*> data;
  // The container gets bare stream pointers, so the files stay open until after SaveToFile.
  // Holding them by unique_ptr keeps their addresses fixed while the vector grows.
  std::vector<std::unique_ptr<TElFileStream>> inputs;
  for (const std::string& f : files) {
    inputs.push_back(std::make_unique<TElFileStream>(f, fmOpenRead));
    // The entries are remembered in input order, because both the XAdES references and the
    // manifest are built from them.
    data.push_back(c.AddFromStream(inputs.back().get(), BaseName(f)));
  }
  TElASiCManifest* manifest = nullptr;
  TElASiCSignature* signature = nullptr;
  if (kind == "cades") {
    auto* s = c.AddCAdESSignature();
    // AddSigner returns an index, which GetSigners turns into the signer whose digest is set.
    s->GetSigners(s->AddSigner(cert.get(), nullptr))->GetSignature()->SetDigestAlgorithm(hash);
    signature = s;
  } else if (kind == "tst") {
    signature = c.AddTimestamp(tsa.get());
  } else {
    // An XML signature method names the key algorithm and the digest together, so it is worked out
    // from the certificate's key and the chosen hash.
    const auto method = SignatureMethodFromKeyAlgorithm(cert->GetPublicKeyAlgorithm(),
                                                        HashAlgorithmToDigestMethod(hash), false);
    auto* x = c.AddXAdESSignature(cert.get(), nullptr, uint8_t(method), hash);
    // In ASiC-E the signature gets one reference per file. In ASiC-S none is added here.
    if (form == asfASiCE)
      for (auto* e : data) x->GetEntries(0)->AddReference(e);
    signature = x;
  }
  if (form == asfASiCE) {
    // The manifest comes after the signature because it is linked to it, and it lists the same
    // entries. The XAdES kind takes the other manifest type, as its signature refers to the files
    // itself.
    manifest = c.AddManifest(kind == "xades" ? 2 : 1);
    manifest->SetHashAlgorithm(hash);
    manifest->SetSignature(signature);
    for (auto* e : data) manifest->AddReference(e);
  }
  // Comes last, while the input streams, the certificate and the time-stamp client are all still
  // alive.
  c.SaveToFile(out);
  return 0;
}

const char* KindName(uint8_t kind) {
  // A kind that is neither of the two tested prints as "xades".
  return kind == asicKindTimestamp ? "timestamp" : kind == asicKindCAdES ? "cades" : "xades";
}

int RunASiCList(const Args& A) {
  if (A.size() != 2) return Usage(kASiCUsage);
  TElASiCContainer c;
  c.OpenFile(A[1], true);
  const uint8_t form = c.GetSignatureForm();
  PrintLine(std::string("form ") + (form == asfASiCS ? "asics" : form == asfASiCE ? "asice" : "unknown"));
  // The container's own directory object is among the entries and is left out, so only real
  // entries are listed.
  for (auto* e : c.GetAllEntries())
    if (e != c.GetDirectory()) PrintLine("entry " + e->GetFullPath());
  for (int32_t i = 0; i < c.GetSignatureCount(); ++i) {
    TElASiCSignature* s = c.GetSignatures(i);
    // Every signature is validated before the manifests are printed, so the reference marks below
    // are read after validation.
    const uint8_t status = c.ValidateSignature(s);
    std::string covered;
    // What is covered depends on the kind and form. XAdES lists its own references, ASiC-S has a
    // single data object, and otherwise the manifest file is named, with its files following in
    // the manifest lines. The kind test is what permits the static_cast.
    if (s->GetKind() == asicKindXAdES) {
      auto* x = static_cast<TElASiCXAdESSignature*>(s);
      for (int32_t j = 0; j < x->GetEntryCount(); ++j)
        for (int32_t k = 0; k < x->GetEntries(j)->GetReferenceCount(); ++k) {
          auto* r = x->GetEntries(j)->GetReferences(k);
          // A reference that matches no entry is shown by its URI, so missing data is still
          // visible. The leading space makes the line read "covers a.txt b.txt".
          covered += " " + (r->GetEntry() ? r->GetEntry()->GetFullPath() : r->GetURI());
        }
    } else if (form == asfASiCS) {
      if (auto* d = c.GetDataObject()) covered = " " + d->GetFullPath();
    } else if (s->GetManifest() && s->GetManifest()->GetEntry()) {
      covered = " " + s->GetManifest()->GetEntry()->GetFullPath();
    }
    PrintLine(std::string("signature ") + KindName(s->GetKind()) + " " + s->GetFileName() + " status " +
              std::to_string(status) + " covers" + covered);
  }
  for (int32_t i = 0; i < c.GetManifestCount(); ++i) {
    TElASiCManifest* m = c.GetManifests(i);
    PrintLine("manifest " + m->GetFileName() + (m->GetOpenDocument() ? " opendocument" : " asic"));
    for (int32_t j = 0; j < m->GetReferenceCount(); ++j) {
      auto* r = m->GetReferences(j);
      // A reference to the directory prints as "/", and one without an entry prints an empty path.
      std::string path = r->GetEntry() == c.GetDirectory() ? "/" : r->GetEntry() ? r->GetEntry()->GetFullPath() : "";
      // An OpenDocument manifest gets no valid or invalid mark.
      PrintLine("  reference " + path + (m->GetOpenDocument() ? "" : r->GetValid() ? " valid" : " invalid"));
    }
  }
  return 0;
}

int RunASiCFiles(const Args& A) {
  if (A.size() != 2) return Usage(kASiCUsage);
  CASiCProcessor p(nullptr, nullptr);
  p.SetInputFile(A[1]);
  p.Do_Open();
  for (int32_t i = 0; i < p.GetFiles()->GetCount(); ++i) {
    CArchivedFile* f = p.GetFiles()->GetFile(i);
    std::string path = f->GetPath();
    // Changes the local copy of the path only; the component's list keeps its backslashes.
    for (char& c : path)
      if (c == '\\') c = '/';
    PrintLine(path + "\t" + std::to_string(f->GetSize()) + "\t" + std::to_string(f->GetCompressedSize()) + "\t" +
              std::to_string(f->GetAction()));
  }
  // Closed only after the last read from the file list.
  p.Do_Close(false);
  return 0;
}

int RunASiC(const Args& A) {
  if (!A.empty() && A[0] == "create") return RunASiCCreate(A);
  if (!A.empty() && A[0] == "list") return RunASiCList(A);
  if (!A.empty() && A[0] == "files") return RunASiCFiles(A);
  if (!A.empty() && A[0] == "sign") return RunASiCSign(A);
  if (!A.empty() && A[0] == "verify") return RunASiCVerify(A);
  if (!A.empty() && A[0] == "unsign") return RunASiCUnsign(A);
  // Three subcommands share one function. A is passed whole, so A[0] still tells them apart.
  if (!A.empty() && (A[0] == "upgrade" || A[0] == "timestamp" || A[0] == "sign-async-end")) return RunASiCChange(A);
  if (!A.empty() && A[0] == "sign-external") return RunASiCSignExternal(A);
  if (!A.empty() && A[0] == "sign-async-begin") return RunASiCSignAsyncBegin(A);
  // Put together on first use rather than at start-up, so it does not depend on when other files'
  // strings are set. Being static, it keeps the pointer given to Usage valid.
  static const std::string all = std::string(kASiCUsage) + "\n" + kASiCVerifyUsage + "\n" + kASiCChangeUsage;
  return Usage(all.c_str());
}

// Nothing else here refers to this object. Its constructor runs at start-up with the name, usage
// and function, so it must stay although it looks unused.
ProbeCommand asicCommand("asic", kASiCUsage, RunASiC);

}  // namespace
}  // namespace ovik::probe
