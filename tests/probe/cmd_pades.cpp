// ovik-probe pades sign | verify | dss: PAdES signatures and document
// time-stamps through the PAdES handler, their validation, and the
// document security store they leave.
//   pades sign IN OUT --p12 F:PW [--basic | --pbad | --dts] [--hash H] [--tsa-cmd CMD] [--crl F.der]...
//              [--ocsp F.der]... [--trust CA.pem] [--vri] [--strategy basic|smart|trial|fixed:N]
// CMD reads a TimeStampReq on stdin and prints the reply. With --trust the
// handler validates the signing chain offline (the --crl and --ocsp files
// being what it may use) and carries what it used; the files are carried
// as given besides. Whenever revocation data or --vri is given, a second
// revision adds the document security store (and the signature's VRI entry).
//   pades verify FILE [--trust CA.pem] [--crl F.der]... [--ocsp F.der]... [--deep]
// an encrypted FILE opens with the empty user password;
// per signature: SubFilter, ValidationStatus with the verdict every front
// end gives, whether the document was changed after signing, the signing-certificate check, the time-stamps,
// the revocation entries; before them, each entry of the document security
// store that was skipped because it could not be read.
//   pades dss FILE
// the DSS arrays (object numbers) and each VRI key with its references.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "pdf/document/document_errors.h"
#include "pdf/document/handler_registry.h"
#include "pdf/document/pdf_document.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"
#include "pdf/pades/pades_handler.h"
#include "pdf/security/password_handler.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/ocsp/ocsp_response.h"
#include "pki/pfx/pkcs12_message.h"
#include "pki/tsp/tsp_client.h"
#include "pki/tsp/tsp_info.h"
#include "pki/validation/certificate_validator.h"
#include "pki/x509/certificate.h"
#include "pki/x509/crl.h"
#include "probe.h"
#include "rtl/datetime.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace ovik::probe {

bool ParseHashName(const std::string& Name, int32_t& Id);                            // cmd_cms_sign.cpp
void LoadCertificates(const ByteArray& Data, TElMemoryCertStorage& Storage);         // cmd_cms_verify.cpp
std::unique_ptr<TElFileTSPClient> MakeCommandTSPClient(const std::string& Command);  // cmd_cades_timestamp.cpp

namespace {

const char kPadesUsage[] =
    "pades sign IN OUT --p12 F:PW [--basic | --pbad | --dts] [--hash H] [--tsa-cmd CMD] [--extra-certs F.pem] "
    "[--crl F.der]... "
    "[--ocsp F.der]... [--trust CA.pem] [--vri] [--strategy basic|smart|trial|fixed:N] | "
    "pades verify FILE [--trust CA.pem] [--crl F.der]... [--ocsp F.der]... [--deep] | pades dss FILE";

// Trust anchors and the revocation data a validation may use.
struct Material {
  TElMemoryCertStorage Trusted;
  TElMemoryCRLStorage CRLs;
  std::vector<ByteArray> OCSPs;
  bool HasTrust = false;

  bool Add(const std::string& key, const std::string& path) {
    if (key == "--trust") {
      LoadCertificates(ReadFileArg(path), Trusted);
      HasTrust = true;
    } else if (key == "--crl") {
      TElCertificateRevocationList crl;
      if (crl.LoadFromBuffer(ReadFileArg(path)) != 0) return false;
      CRLs.Add(&crl);
    } else if (key == "--ocsp") {
      OCSPs.push_back(ReadFileArg(path));
    } else {
      return false;
    }
    return true;
  }
  bool Empty() { return !HasTrust && CRLs.GetCount() == 0 && OCSPs.empty(); }

  // The validator the handler makes gets the anchors and the data.
  void Attach(TElPDFAdvancedPublicKeySecurityHandler& h) {
    h.SetOfflineMode(true);
    h.OnCertValidatorPrepared = [this](TObject*, TElX509CertificateValidator*& v, TElX509Certificate*) {
      v->AddTrustedCertificates(&Trusted);
      v->AddKnownCRLs(&CRLs);
      for (const ByteArray& data : OCSPs) {
        TElOCSPResponse r;
        r.Load(data);
        v->AddKnownOCSPResponse(&r);
      }
    };
  }
  // The data as the caller's own, carried whether or not a validation used it.
  void AddAsKnown(TElPDFAdvancedPublicKeySecurityHandler& h) {
    TElPDFPublicKeyRevocationInfo& known = h.GetKnownRevocationInfo();
    for (int32_t i = 0; i < CRLs.GetCount(); ++i)
      if (known.GetCRL(known.AddCRL())->LoadFromBuffer(CRLs.GetCRL(i)->GetCRLBinary()) != 0)
        known.RemoveCRL(known.GetCRLCount() - 1);
    for (const ByteArray& data : OCSPs) known.SetOCSPResponse(known.AddOCSPResponse(), data);
  }
};

void UseScratchFile(TElPDFDocument& doc, const std::string& path) {
  doc.OnCreateTemporaryStream = [path](TObject*, TElStream*& stream, bool& freeOnClose) {
    stream = new TElFileStream(path, fmCreate);
    freeOnClose = true;
  };
}

struct RemoveFile {
  std::string path;
  ~RemoveFile() { std::remove(path.c_str()); }
};

std::string TimeText(TDateTime t) { return t == 0 ? std::string("(none)") : DateTimeToText(t); }

int RunSign(const Args& a) {
  if (a.size() < 3) return Usage(kPadesUsage);
  std::string p12Spec, tsaCmd, extraCerts, strategy = "smart";
  int32_t hash = 0;
  TZORArIVSignatureType type = pastEnhanced;
  bool pbad = false, vri = false;
  Material m;
  for (size_t i = 3; i < a.size(); ++i) {
    const std::string& k = a[i];
    const bool value = i + 1 < a.size();
    if (k == "--basic") type = pastBasic;
    else if (k == "--pbad") pbad = true;
    else if (k == "--dts") type = pastDocumentTimestamp;
    else if (k == "--vri") vri = true;
    else if (k == "--p12" && value) p12Spec = a[++i];
    else if (k == "--tsa-cmd" && value) tsaCmd = a[++i];
    else if (k == "--extra-certs" && value) extraCerts = a[++i];
    else if (k == "--strategy" && value) strategy = a[++i];
    else if (k == "--hash" && value && ParseHashName(a[i + 1], hash)) ++i;
    else if (value && m.Add(k, a[i + 1])) ++i;
    else return Usage(kPadesUsage);
  }
  if ((p12Spec.empty() && type != pastDocumentTimestamp) || (type == pastDocumentTimestamp && tsaCmd.empty()))
    return Usage(kPadesUsage);
  RegisterPAdESSecurityHandler();
  TElPKCS12Message p12;
  auto handler = std::make_unique<TElPDFAdvancedPublicKeySecurityHandler>();
  TElPDFAdvancedPublicKeySecurityHandler& h = *handler;
  if (!p12Spec.empty()) {
    const size_t colon = p12Spec.rfind(':');
    if (colon == std::string::npos) return Usage(kPadesUsage);
    p12.SetPassword(p12Spec.substr(colon + 1));
    if (int32_t r = p12.LoadFromBuffer(ReadFileArg(p12Spec.substr(0, colon))); r != 0) {
      std::fprintf(stderr, "ovik-probe: cannot read the PKCS#12 file (%d)\n", int(r));
      return 1;
    }
    h.SetCertStorage(p12.GetCertificates());
  }
  // Certificates the signature's certificate set carries before the
  // signer's, in the order of the file (and in the storage, for the size
  // estimate to count them).
  TElMemoryCertStorage extra, signing;
  if (!extraCerts.empty()) {
    LoadCertificates(ReadFileArg(extraCerts), extra);
    for (int32_t i = 0; i < p12.GetCertificates()->GetCount(); ++i)
      signing.Add(p12.GetCertificates()->GetCertificate(i).get(), true);
    for (int32_t i = 0; i < extra.GetCount(); ++i) signing.Add(extra.GetCertificate(i).get(), false);
    h.SetCertStorage(&signing);
    h.OnBeforeSign = [&extra](TObject*, TElSignedCMSMessage* cms) {
      for (int32_t i = 0; i < extra.GetCount(); ++i) cms->GetCertificates()->Add(extra.GetCertificate(i).get(), false);
    };
  }
  h.SetCustomName("Adobe.PPKLite");
  h.SetPAdESSignatureType(type);
  if (pbad) h.SetPAdESOptions(h.GetPAdESOptions() | (1u << poCreatePBADCompatibleSignature));
  if (hash) h.SetHashAlgorithm(hash);
  if (strategy == "basic") h.SetSignatureSizeEstimationStrategy(psesBasic);
  else if (strategy == "smart") h.SetSignatureSizeEstimationStrategy(psesSmart);
  else if (strategy == "trial") h.SetSignatureSizeEstimationStrategy(psesSmartAndTrialTimestamp);
  else if (strategy.rfind("fixed:", 0) == 0) {
    h.SetSignatureSizeEstimationStrategy(psesPredefinedSize);
    h.SetPredefinedSignatureSize(StrToInt(strategy.substr(6)));
  } else {
    return Usage(kPadesUsage);
  }
  std::unique_ptr<TElFileTSPClient> tsa;
  if (!tsaCmd.empty()) {
    tsa = MakeCommandTSPClient(tsaCmd);
    h.SetTSPClient(tsa.get());
  }
  m.Attach(h);
  h.SetAutoCollectRevocationInfo(m.HasTrust);
  // What the size estimate collected is what the signature carries.
  h.SetReuseCollectedRevocationInfo(true);
  m.AddAsKnown(h);
  {
    TElPDFDocument doc;
    UseScratchFile(doc, a[2] + ".work");
    RemoveFile scratch{a[2] + ".work"};
    TElFileStream in(a[1], fmOpenRead);
    doc.Open(in);
    TElPDFSignature* s = doc.GetSignature(doc.AddSignature());
    s->SetHandler(handler.get());
    s->FInvisible = true;
    s->FSigningTime = NowUTC();
    doc.CloseToFile(a[2]);
  }
  std::string line = "signed: " + std::string(type == pastBasic              ? "adbe.pkcs7.detached"
                                               : type == pastDocumentTimestamp ? "ETSI.RFC3161"
                                               : pbad                          ? "PBAD.PAdES"
                                                                               : "ETSI.CAdES.detached");
  line += ", value " + IntToStr(GetLastInsertedSignatureSize());
  if (tsa && type != pastDocumentTimestamp)
    line += h.GetTimestamped() ? ", time-stamped" : ", not time-stamped: " + h.GetTimestampError();
  PrintLine(line);
  if (type == pastDocumentTimestamp || (m.Empty() && !vri)) return 0;
  // The security store: a revision of its own after the signature.
  TElPDFDocument doc;
  const std::string updated = a[2] + ".dss";
  UseScratchFile(doc, a[2] + ".work");
  RemoveFile scratch{a[2] + ".work"};
  {
    TElFileStream in(a[2], fmOpenRead);
    doc.Open(in);
    TElPDFSignature* s = doc.GetSignature(doc.GetSignatureCount() - 1);
    auto* loaded = dynamic_cast<TElPDFAdvancedPublicKeySecurityHandler*>(s->GetHandler());
    if (!loaded) {
      std::fprintf(stderr, "ovik-probe: the new signature has no PAdES handler\n");
      return 1;
    }
    if (vri) loaded->SetPAdESOptions(loaded->GetPAdESOptions() | (1u << poCreateVRIDictionaries));
    m.Attach(*loaded);
    loaded->SetAutoCollectRevocationInfo(m.HasTrust);
    m.AddAsKnown(*loaded);
    s->Update();
    PrintLine(std::string("dss: ") + (doc.GetUpdatePending() ? "written" : "nothing to add"));
    if (!doc.GetUpdatePending()) return 0;
    doc.CloseToFile(updated);
  }
  if (std::rename(updated.c_str(), a[2].c_str()) != 0) return 1;
  return 0;
}

std::string CheckText(TElPDFAdvancedPublicKeySecurityHandler& h) {
  if (h.GetPAdESSignatureType() == pastDocumentTimestamp) return "n/a";
  return h.CheckSigningCertificateAttribute() ? "ok" : "failed";
}

int RunVerify(const Args& a) {
  if (a.size() < 2) return Usage(kPadesUsage);
  Material m;
  bool deep = false;
  for (size_t i = 2; i < a.size(); ++i) {
    if (a[i] == "--deep") deep = true;
    else if (i + 1 < a.size() && m.Add(a[i], a[i + 1])) ++i;
    else return Usage(kPadesUsage);
  }
  RegisterPAdESSecurityHandler();
  TElPDFDocument doc;
  // The working copy of a large file goes to disk, not to memory.
  const std::string scratch = "/tmp/ovik_pades_verify_" + IntToStr(int32_t(::getpid())) + ".work";
  UseScratchFile(doc, scratch);
  RemoveFile removeScratch{scratch};
  TElFileStream in(a[1], fmOpenRead);
  // An encrypted file opens with the empty user password, as readers open
  // it; one that needs another password stops the command with its error.
  doc.OnDecryptionInfoNeeded = [&doc](TObject*) {
    if (auto* p = dynamic_cast<TElPDFPasswordSecurityHandler*>(doc.GetEncryptionHandler())) p->SetUserPassword("");
  };
  doc.Open(in);
  if (doc.GetEncrypted() && !doc.GetDecrypted()) {
    doc.OnDecryptionInfoNeeded(&doc);
    doc.DecryptDocument();
  }
  doc.ReadDocumentDSS();
  for (const std::string& entry : doc.GetDSSRevocationInfo().GetUnreadableEntries())
    PrintLine("DSS entry skipped: " + entry);
  int failures = 0;
  for (int32_t i = 0; i < doc.GetSignatureCount(); ++i) {
    TElPDFSignature* s = doc.GetSignature(i);
    PrintLine("Signature #" + IntToStr(i + 1) + ":");
    auto* h = dynamic_cast<TElPDFAdvancedPublicKeySecurityHandler*>(s->GetHandler());
    if (SignatureCheckOf(*s, false) == TPDFSignatureCheck::Unreadable) {
      PrintLine("  status: (invalid): its revisions were left unread");
      ++failures;
      continue;
    }
    if (!h) {
      PrintLine("  handler: (not PAdES)");
      PrintLine("  status: (cannot be checked): " + NotCheckableReason(*s));
      ++failures;
      continue;
    }
    PrintLine("  subfilter: " + h->GetSubFilter());
    m.Attach(*h);
    h->SetDeepValidation(deep);
    bool ok = false;
    // A signature that cannot be checked (an unsupported algorithm, say)
    // fails alone; the others are still checked.
    try {
      ok = s->ValidateSignedRevision(false);
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
      const auto* known = dynamic_cast<const Exception*>(&e);
      PrintLine(Format("  error: 0x%X %s", unsigned(known ? known->GetCode() : 0), e.what()));
      ++failures;
      continue;
    }
    PrintLine("  status: " + IntToStr(h->GetValidationStatus()) + (ok ? " (valid)" : " (invalid)"));
    if (const std::string changes = s->DescribeChangesAfterSigning(); !changes.empty())
      PrintLine("  changed after signing: " + changes);
    if (!h->GetValidationErrorText().empty())
      PrintLine((h->GetValidationStatus() == PADES_STATUS_SIGNER_NOT_FOUND ? "  signer: " : "  chain: ") +
                h->GetValidationErrorText());
    PrintLine("  signing-certificate: " + CheckText(*h));
    if (h->GetPAdESSignatureType() == pastDocumentTimestamp)
      PrintLine("  document-timestamp: " +
                TimeText(h->GetDocumentTimestampVerified() ? h->GetDocumentTimestampInfo()->GetTime() : 0));
    for (int32_t k = 0; k < h->GetTimestampCount(); ++k)
      PrintLine("  timestamp: " + TimeText(h->GetTimestamp(k)->GetTime()) +
                (h->GetTimestampVerified(k) ? " verified" : " not verified"));
    if (h->GetVRITimestampInfo()) PrintLine("  vri-timestamp: " + TimeText(h->GetValidatedVRITime()));
    else if (h->GetVRITime() != 0) PrintLine("  vri-time: " + TimeText(h->GetVRITime()));
    TElPDFPublicKeyRevocationInfo& r = h->GetRevocationInfo();
    PrintLine("  revocation: certificates " + IntToStr(r.GetCertificates().GetCount()) + ", crls " +
              IntToStr(r.GetCRLCount()) + ", ocsps " + IntToStr(r.GetOCSPResponseCount()));
    if (!ok) ++failures;
  }
  return failures == 0 ? 0 : 3;
}

std::string References(TElPDFArray* list) {
  std::string out;
  for (int32_t i = 0; list && i < list->GetCount(); ++i) {
    auto* ref = dynamic_cast<TElPDFRef*>(list->GetItem(i));
    out += (out.empty() ? "" : " ") + (ref ? IntToStr(ref->GetNumber()) : std::string("direct"));
  }
  return out;
}

int RunDss(const Args& a) {
  if (a.size() != 2) return Usage(kPadesUsage);
  RegisterPAdESSecurityHandler();
  TElPDFDocument doc;
  TElFileStream in(a[1], fmOpenRead);
  doc.Open(in);
  TElPDFDictionary* catalog = doc.GetCatalog();
  TElPDFDictionary* dss = catalog ? GetDictDictionary(catalog, "DSS", false) : nullptr;
  if (!dss) {
    PrintLine("no DSS");
    return 0;
  }
  for (const char* key : {"Certs", "OCSPs", "CRLs"}) PrintLine(std::string(key) + ": " + References(GetDictArray(dss, key, false)));
  TElPDFDictionary* vri = GetDictDictionary(dss, "VRI", false);
  for (int32_t i = 0; vri && i < vri->GetCount(); ++i) {
    auto* entry = dynamic_cast<TElPDFDictionary*>(ResolvePDFObject(vri->GetItem(i)));
    if (!entry) continue;
    PrintLine("VRI " + vri->GetKey(i) + ": Cert [" + References(GetDictArray(entry, "Cert", false)) + "] CRL [" +
              References(GetDictArray(entry, "CRL", false)) + "] OCSP [" +
              References(GetDictArray(entry, "OCSP", false)) + "]");
  }
  return 0;
}

int RunPades(const Args& a) {
  if (a.empty()) return Usage(kPadesUsage);
  if (a[0] == "sign") return RunSign(a);
  if (a[0] == "verify") return RunVerify(a);
  if (a[0] == "dss") return RunDss(a);
  return Usage(kPadesUsage);
}

}  // namespace

static ProbeCommand padesCmd("pades", kPadesUsage, RunPades);

}  // namespace ovik::probe
