// ovik-probe pdf signatures | signed-version | handler-sign: the document's
// signatures and empty signature fields, a signed revision, and the
// public-key handler's signing over a file.
#include <cstdio>

#include "pdf/document/document_errors.h"
#include "pdf/document/handler_registry.h"
#include "pdf/document/pdf_document.h"
#include "pdf/security/password_handler.h"
#include "pdf/security/public_key_handler.h"
#include "pki/pfx/pkcs12_message.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "probe.h"
#include "rtl/text.h"

namespace ovik::probe {

const char* kPdfSignaturesUsage =
    "pdf signatures FILE [--password P] | pdf signed-version FILE INDEX OUT | "
    "pdf handler-sign DATA P12:PW OUT [--subfilter S] [--hash H]";

namespace {

void RegisterSignatureHandlers() {
  for (const TElPDFSecurityHandlerClass* c : {TElPDFSecurityHandlerClassOf<TElPDFPasswordSecurityHandler>::Get(),
                                              TElPDFSecurityHandlerClassOf<TElPDFPublicKeySecurityHandler>::Get()}) {
    try {
      RegisterSecurityHandler(c);
    } catch (const EElPDFError& e) {
      if (e.GetCode() != PDF_ERROR_HANDLER_ALREADY_REGISTERED) throw;
    }
  }
}

void OpenSigned(TElPDFDocument& doc, TElFileStream& in, const std::string& password) {
  RegisterSignatureHandlers();
  doc.OnDecryptionInfoNeeded = [&](TObject*) {
    if (auto* p = dynamic_cast<TElPDFPasswordSecurityHandler*>(doc.GetEncryptionHandler())) {
      p->SetUserPassword(password);
      p->SetOwnerPassword(password);
    }
  };
  doc.Open(in);
  if (doc.GetEncrypted() && !doc.GetDecrypted()) {
    doc.OnDecryptionInfoNeeded(&doc);
    doc.DecryptDocument();
  }
}

std::string YesNo(bool v) { return v ? "yes" : "no"; }

std::string SignerOf(TElPDFSignature* s) {
  auto* h = dynamic_cast<TElPDFPublicKeySecurityHandler*>(s->GetHandler());
  TElX509Certificate* c = h ? h->GetSigningCertificate() : nullptr;
  return c ? c->GetSubjectName().CommonName : "(unknown)";
}

int RunSignatures(const Args& a) {
  if (a.size() != 2 && !(a.size() == 4 && a[2] == "--password")) return Usage(kPdfSignaturesUsage);
  TElPDFDocument doc;
  TElFileStream in(a[1], fmOpenRead);
  OpenSigned(doc, in, a.size() == 4 ? a[3] : "");
  for (int32_t i = 0; i < doc.GetSignatureCount(); ++i) {
    TElPDFSignature* s = doc.GetSignature(i);
    PrintLine("Signature #" + IntToStr(i + 1) + ":");
    PrintLine("  name: " + s->FFullSignatureName);
    std::string subFilter;
    if (auto* h = dynamic_cast<TElPDFPublicKeySecurityHandler*>(s->GetHandler())) subFilter = h->GetSubFilter();
    PrintLine("  subfilter: " + (subFilter.empty() ? std::string("(no handler)") : subFilter));
    PrintLine("  type: " + IntToStr(s->FSignatureType));
    std::string ranges;
    for (int32_t k = 0; k < s->GetByteRangeCount(); ++k) {
      const TElPDFByteRange& r = s->GetByteRange(k);
      ranges += Format("%s[%lld - %lld]", k ? ", " : "", (long long)r.FOffset, (long long)(r.FOffset + r.FLength));
    }
    PrintLine("  ranges: " + ranges);
    std::string length;
    try {
      length = Format("%lld", (long long)s->GetSignedVersionLength());
    } catch (const EElPDFError& e) {
      length = std::string("error: ") + e.what();
    }
    PrintLine("  signed-length: " + length);
    PrintLine("  covers-revision: " + YesNo(s->CoversRevision()));
    PrintLine("  whole-file: " + YesNo(s->CoversWholeFile()));
    std::string verdict;
    try {
      const bool ok = s->Validate(false);
      verdict = ok ? "valid" : "invalid";
      if (auto* h = dynamic_cast<TElPDFPublicKeySecurityHandler*>(s->GetHandler()); h && !ok)
        verdict += Format(" (result 0x%X)", unsigned(h->GetValidationResult()));
    } catch (const EElPDFError& e) {
      verdict = std::string("error: ") + e.what();
    }
    PrintLine("  validate: " + verdict);
    PrintLine("  signer: " + SignerOf(s));
  }
  for (int32_t i = 0; i < doc.GetEmptySignatureFieldCount(); ++i) {
    TElPDFSignatureInfo* f = doc.GetEmptySignatureField(i);
    PrintLine("Empty field #" + IntToStr(i + 1) + ":");
    PrintLine("  name: " + f->FFullFieldName);
    PrintLine("  page: " + IntToStr(f->FPage));
    PrintLine(Format("  rect: %d %d %d %d", f->FOffsetX, f->FOffsetY, f->FViewWidth, f->FViewHeight));
    PrintLine("  invisible: " + YesNo(f->FInvisible));
    std::string fields;
    for (int32_t k = 0; k < f->FRequiredLockFields.GetCount(); ++k) fields += (k ? "," : "") + f->FRequiredLockFields[k];
    PrintLine("  lock: action " + IntToStr(f->FRequiredLockAction) + ", fields [" + fields + "], allowed " +
              IntToStr(int32_t(f->FRequiredAllowedChanges)));
    std::string digests;
    for (int32_t d : f->FRequiredDigestAlgorithms) digests += Format("%s0x%X", digests.empty() ? "" : " ", unsigned(d));
    PrintLine("  seed: flags " + IntToStr(int32_t(f->FRequiredConstraints)) + ", filter " + f->FRequiredFilter +
              ", digests " + digests + ", tsa " + f->FTSPURL + (f->FTimestampRequired ? " (required)" : ""));
  }
  return 0;
}

int RunSignedVersion(const Args& a) {
  if (a.size() != 4) return Usage(kPdfSignaturesUsage);
  TElPDFDocument doc;
  TElFileStream in(a[1], fmOpenRead);
  OpenSigned(doc, in, "");
  TElPDFSignature* s = doc.GetSignature(StrToInt(a[2]));
  TElFileStream out(a[3], fmCreate);
  s->SaveSignedVersion(out);
  return 0;
}

int32_t HashByName(const std::string& name) {
  const std::string n = LowerCase(name);
  if (n == "sha1") return 0x7101;
  if (n == "md5") return 0x7102;
  if (n == "sha256") return 0x7104;
  if (n == "sha384") return 0x7105;
  if (n == "sha512") return 0x7106;
  return 0;
}

int RunHandlerSign(const Args& a) {
  if (a.size() < 4 || a.size() % 2 != 0) return Usage(kPdfSignaturesUsage);
  std::string subFilter = "adbe.pkcs7.detached";
  int32_t hash = 0;
  for (size_t i = 4; i < a.size(); i += 2) {
    if (a[i] == "--subfilter") subFilter = a[i + 1];
    else if (a[i] == "--hash" && (hash = HashByName(a[i + 1])) != 0) continue;
    else return Usage(kPdfSignaturesUsage);
  }
  const size_t colon = a[2].rfind(':');
  if (colon == std::string::npos) return Usage(kPdfSignaturesUsage);
  TElPKCS12Message p12;
  p12.SetPassword(a[2].substr(colon + 1));
  if (int32_t r = p12.LoadFromBuffer(ReadFileArg(a[2].substr(0, colon))); r != 0) {
    std::fprintf(stderr, "ovik-probe: cannot read the PKCS#12 file (%d)\n", int(r));
    return 1;
  }
  TElPDFPublicKeySecurityHandler h;
  h.SetCertStorage(p12.GetCertificates());
  if (subFilter == "adbe.x509.rsa_sha1") {
    h.SetSignatureFormat(0);
  } else if (subFilter == "adbe.pkcs7.detached" || subFilter == "adbe.pkcs7.sha1") {
    h.SetSignatureFormat(1);
    h.SetDetached(subFilter == "adbe.pkcs7.detached");
  } else {
    return Usage(kPdfSignaturesUsage);
  }
  if (hash) h.SetHashAlgorithm(hash);
  const ByteArray data = ReadFileArg(a[1]);
  h.PrepareSigning(nullptr);
  h.InitSignatureHash();
  for (size_t at = 0; at < data.size(); at += 8192)
    h.UpdateSignatureHash(ByteSpan(data.data() + at, std::min<size_t>(8192, data.size() - at)));
  ByteArray digest, contents;
  h.FinishSignatureHash(digest);
  h.SignHash(contents, digest);
  TElFileStream out(a[3], fmCreate);
  out.WriteBuffer(contents.data(), int64_t(contents.size()));
  PrintLine("estimate: " + IntToStr(h.EstimateSignatureSize(false)) + ", value: " + IntToStr(int32_t(contents.size())));
  return 0;
}

}  // namespace

int RunPdfSignatures(const Args& a) {
  if (a[0] == "signatures") return RunSignatures(a);
  if (a[0] == "signed-version") return RunSignedVersion(a);
  return RunHandlerSign(a);
}

}  // namespace ovik::probe
