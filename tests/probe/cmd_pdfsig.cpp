// ovik-probe pdf signatures | signed-version | handler-sign: the document's
// signatures and empty signature fields, a signed revision, and the
// public-key handler's signing over a file.
#include <cstdio>
#include <memory>
#include <vector>

#include "pdf/document/document_errors.h"
#include "pdf/document/handler_registry.h"
#include "pdf/document/pdf_document.h"
#include "pdf/fonts/otf_file_info.h"
#include "pdf/pades/pades_handler.h"
#include "pdf/security/password_handler.h"
#include "pdf/security/public_key_handler.h"
#include "pki/pfx/pkcs12_message.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "probe.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace ovik::probe {

// Empty when the written file lists the expected number of signatures (at
// least that many with `atLeast`), every one named by its form; otherwise
// what is wrong. An encrypted file opens with the password; without one it
// is not judged.
std::string CheckWrittenSignatures(const std::string& path, const std::string& password, int32_t expected,
                                   bool atLeast);
// The signatures a file lists; -1 for an encrypted file it cannot read.
int32_t ListedSignatureCount(const std::string& path);

// Lists and checks a document's signatures, adds and removes signatures, empty fields and
// attachments, and runs the public-key handler alone over a plain file. RunPdfSignatures
// dispatches on the first argument. Commands that open a document register the security handlers
// first, as reading signatures and encryption depends on them. Changes are made on the open
// document and reach the output in CloseToFile. After signing, CheckWrittenSignatures opens the
// output afresh and compares it with what was asked.
const char* kPdfSignaturesUsage =
    "pdf signatures FILE [--password P] | pdf signed-version FILE INDEX OUT | "
    "pdf handler-sign DATA P12:PW OUT [--subfilter S] [--hash H] | "
    "pdf sign IN OUT --p12 F:PW [--password P] [--subfilter S] [--hash H] [--field NAME | --empty-field I] "
    "[--visible PAGE,X,Y,W,H] [--text LINE]... [--ttf FILE] [--certify P] [--lock all|include:F,...|exclude:F,...] [--extra N] [--count K] | "
    "pdf remove-signature IN OUT INDEX MODE | pdf remove-field IN OUT INDEX MODE | "
    "pdf attach IN OUT FILE [--mime TYPE] [--desc TEXT] | pdf detach IN OUT INDEX";

namespace {

// Can run several times in one process, as signing and the check after it both call it: a handler
// already registered is passed over, and any other error goes on to the caller.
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

// A document only read (readOnly) is read in the file itself, without a
// working copy.
void OpenSigned(TElPDFDocument& doc, TElFileStream& in, const std::string& password, bool readOnly = false) {
  RegisterSignatureHandlers();
  // The one password is set as user and as owner password, so either kind opens the file. An
  // encryption handler of another type is left as it is.
  doc.OnDecryptionInfoNeeded = [&](TObject*) {
    if (auto* p = dynamic_cast<TElPDFPasswordSecurityHandler*>(doc.GetEncryptionHandler())) {
      p->SetUserPassword(password);
      p->SetOwnerPassword(password);
    }
  };
  if (readOnly) doc.OpenReadOnly(in);
  else doc.Open(in);
  // If opening alone did not decrypt the document, the callback is run by hand to set the
  // password, and then decryption is asked for.
  if (doc.GetEncrypted() && !doc.GetDecrypted()) {
    doc.OnDecryptionInfoNeeded(&doc);
    doc.DecryptDocument();
  }
}

std::string YesNo(bool v) { return v ? "yes" : "no"; }

// Gives (unknown) when the signature has no public-key handler or that handler has no signing
// certificate.
std::string SignerOf(TElPDFSignature* s) {
  auto* h = dynamic_cast<TElPDFPublicKeySecurityHandler*>(s->GetHandler());
  TElX509Certificate* c = h ? h->GetSigningCertificate() : nullptr;
  return c ? c->GetSubjectName().CommonName : "(unknown)";
}

// Prints a block for each signature, then one for each empty field. The exit code is 0 even if a
// verdict is invalid, so a script has to read the validate lines. The numbers shown start at 1,
// while signed-version takes its INDEX from 0: Signature #1 is INDEX 0 there.
int RunSignatures(const Args& a) {
  if (a.size() != 2 && !(a.size() == 4 && a[2] == "--password")) return Usage(kPdfSignaturesUsage);
  // The handlers the verifier checks with, PAdES's first: each signature
  // gets the verdict `pdf verify` gives it.
  RegisterPAdESSecurityHandler();
  TElPDFDocument doc;
  TElFileStream in(a[1], fmOpenRead);
  OpenSigned(doc, in, a.size() == 4 ? a[3] : "", true);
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
      // The second number is the end, one past the last byte, and not the length: offset 600 with
      // length 100 prints as [600 - 700].
      ranges += Format("%s[%lld - %lld]", k ? ", " : "", (long long)r.FOffset, (long long)(r.FOffset + r.FLength));
    }
    PrintLine("  ranges: " + ranges);
    // The signed length is what a handler checks: a signature without one
    // (its ranges missing or broken, its revisions left unread, its
    // /Filter unknown) has none, its verdict below saying why.
    const TPDFSignatureCheck check = SignatureCheckOf(*s, false);
    std::string length = "none";
    if (s->GetHandler()) {
      // A failure becomes the text of this line, so the rest of the block is still printed.
      try {
        length = Format("%lld", (long long)s->GetSignedVersionLength());
      } catch (const EElPDFError& e) {
        length = std::string("error: ") + e.what();
      }
    }
    PrintLine("  signed-length: " + length);
    PrintLine("  covers-revision: " + YesNo(s->CoversRevision()));
    PrintLine("  whole-file: " + YesNo(s->CoversWholeFile()));
    std::string verdict;
    // The signature is validated in the first two cases; the other two state why no check is made.
    switch (check) {
      case TPDFSignatureCheck::PAdES:
      case TPDFSignatureCheck::Older:
        // The signature's own check, as the verifier makes it: nothing is
        // fetched, and the chain is the verifier's to judge.
        if (auto* h = dynamic_cast<TElPDFAdvancedPublicKeySecurityHandler*>(s->GetHandler())) {
          h->SetOfflineMode(true);
          h->SetDeepValidation(false);
        }
        try {
          const bool ok = s->ValidateSignedRevision(false);
          verdict = ok ? "valid" : "invalid";
          // A plain refusal gets the handler's result code; an exception brings its own message
          // instead.
          if (auto* h = dynamic_cast<TElPDFPublicKeySecurityHandler*>(s->GetHandler()); h && !ok)
            verdict += Format(" (result 0x%X)", unsigned(h->GetValidationResult()));
        } catch (const std::exception& e) {
          // Fatal exceptions must get through. Others become this signature's verdict, so that one
          // broken signature does not hide those after it.
          if (IsFatalException(e)) throw;
          verdict = std::string("invalid (") + e.what() + ")";
        }
        break;
      case TPDFSignatureCheck::Unreadable:
        verdict = "invalid (its revisions were left unread)";
        break;
      case TPDFSignatureCheck::NotCheckable:
        verdict = "cannot be checked (" + NotCheckableReason(*s) + ")";
        break;
    }
    PrintLine("  validate: " + verdict);
    if (const std::string changes = s->DescribeChangesAfterSigning(); !changes.empty())
      PrintLine("  changed after signing: " + changes);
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
  OpenSigned(doc, in, "", true);
  // Fetched before OUT is created, so an exception up to here leaves an existing file alone.
  TElPDFSignature* s = doc.GetSignature(StrToInt(a[2]));
  TElFileStream out(a[3], fmCreate);
  s->SaveSignedVersion(out);
  return 0;
}

// Names match in any letter case, and 0 stands for an unknown one. The option loops refuse 0,
// while SetUpSigner reads it as no hash chosen.
int32_t HashByName(const std::string& name) {
  const std::string n = LowerCase(name);
  if (n == "sha1") return 0x7101;
  if (n == "md5") return 0x7102;
  if (n == "sha256") return 0x7104;
  if (n == "sha384") return 0x7105;
  if (n == "sha512") return 0x7106;
  return 0;
}

// The PKCS#12 file "F:PW" loaded into p12, its certificates given to the
// handler with the signature format of the subfilter; false with a message
// when the file or the subfilter is refused.
bool SetUpSigner(TElPDFPublicKeySecurityHandler& h, TElPKCS12Message& p12, const std::string& spec,
                 const std::string& subFilter, int32_t hash) {
  // The last colon splits the spec, so a path may hold colons but a password may not. The password
  // is set before the load, which needs it to decrypt.
  const size_t colon = spec.rfind(':');
  if (colon == std::string::npos) return false;
  p12.SetPassword(spec.substr(colon + 1));
  if (int32_t r = p12.LoadFromBuffer(ReadFileArg(spec.substr(0, colon))); r != 0) {
    std::fprintf(stderr, "ovik-probe: cannot read the PKCS#12 file (%d)\n", int(r));
    return false;
  }
  // The handler works with the certificates held by p12, so p12 has to live until the signing is
  // done.
  h.SetCertStorage(p12.GetCertificates());
  // The two pkcs7 names share one format and differ in the detached flag; the x509 name has a
  // format of its own.
  if (subFilter == "adbe.x509.rsa_sha1") {
    h.SetSignatureFormat(0);
  } else if (subFilter == "adbe.pkcs7.detached" || subFilter == "adbe.pkcs7.sha1") {
    h.SetSignatureFormat(1);
    h.SetDetached(subFilter == "adbe.pkcs7.detached");
  } else {
    std::fprintf(stderr, "ovik-probe: unknown subfilter %s\n", subFilter.c_str());
    return false;
  }
  // Without a chosen hash the handler keeps its own default.
  if (hash) h.SetHashAlgorithm(hash);
  return true;
}

int RunHandlerSign(const Args& a) {
  // The command and its three operands are followed by pairs, so the count is even and a[i + 1]
  // exists for each option.
  if (a.size() < 4 || a.size() % 2 != 0) return Usage(kPdfSignaturesUsage);
  std::string subFilter = "adbe.pkcs7.detached";
  int32_t hash = 0;
  for (size_t i = 4; i < a.size(); i += 2) {
    if (a[i] == "--subfilter") subFilter = a[i + 1];
    else if (a[i] == "--hash" && (hash = HashByName(a[i + 1])) != 0) continue;
    else return Usage(kPdfSignaturesUsage);
  }
  TElPKCS12Message p12;
  TElPDFPublicKeySecurityHandler h;
  if (!SetUpSigner(h, p12, a[2], subFilter, hash)) return 1;
  const ByteArray data = ReadFileArg(a[1]);
  // The steps build on each other: prepare, open the hash, feed it, finish it into a digest, and
  // sign that digest into contents.
  h.PrepareSigning(nullptr);
  h.InitSignatureHash();
  // Feeds at most 8192 bytes at a time: 20000 bytes go in as 8192, 8192 and 3616. Empty input
  // feeds nothing, and the digest is that of no data.
  for (size_t at = 0; at < data.size(); at += 8192)
    h.UpdateSignatureHash(ByteSpan(data.data() + at, std::min<size_t>(8192, data.size() - at)));
  ByteArray digest, contents;
  h.FinishSignatureHash(digest);
  h.SignHash(contents, digest);
  TElFileStream out(a[3], fmCreate);
  out.WriteBuffer(contents.data(), int64_t(contents.size()));
  // The two numbers side by side show whether space reserved by the estimate would hold the value.
  PrintLine("estimate: " + IntToStr(h.EstimateSignatureSize(false)) + ", value: " + IntToStr(int32_t(contents.size())));
  return 0;
}

// K new signatures in one save: each its own revision.
int RunSign(const Args& a) {
  // Command, IN and OUT plus at least one pair give an odd count of 5 or more, so a[i + 1] exists
  // for each option.
  if (a.size() < 5 || a.size() % 2 == 0) return Usage(kPdfSignaturesUsage);
  std::string p12Spec, subFilter = "adbe.pkcs7.detached", field, lock, visible, ttf, password;
  // Kept apart from the password's text, so that an empty --password still takes the path for
  // encrypted input.
  bool encrypted = false;
  std::vector<std::string> lines;
  int32_t hash = 0, emptyField = -1, certify = 0, extra = 0, count = 1;
  for (size_t i = 3; i < a.size(); i += 2) {
    const std::string& k = a[i];
    const std::string& v = a[i + 1];
    if (k == "--p12") p12Spec = v;
    else if (k == "--password") password = v, encrypted = true;
    else if (k == "--subfilter") subFilter = v;
    else if (k == "--hash" && (hash = HashByName(v)) != 0) continue;
    else if (k == "--field") field = v;
    else if (k == "--empty-field") emptyField = StrToInt(v);
    else if (k == "--certify") certify = StrToInt(v);
    else if (k == "--lock") lock = v;
    else if (k == "--visible") visible = v;
    else if (k == "--text") lines.push_back(v);
    else if (k == "--ttf") ttf = v;
    else if (k == "--extra") extra = StrToInt(v);
    else if (k == "--count" && (count = StrToInt(v)) >= 1) continue;
    else return Usage(kPdfSignaturesUsage);
  }
  // An existing empty field has its name and takes one signature, so --empty-field excludes
  // --field and a --count other than 1.
  if (p12Spec.empty() || (certify < 0 || certify > 3) || (emptyField >= 0 && (!field.empty() || count != 1)))
    return Usage(kPdfSignaturesUsage);
  RegisterSignatureHandlers();
  // A visible signature's widget keeps this object's address, so it is declared before the
  // document and outlives it.
  TElOTFFileInfo font;
  if (!ttf.empty()) font.LoadFromFile(ttf, false);
  // Each signature gets a raw pointer to its handler. Unique pointers keep the handlers at their
  // addresses while the vector grows, and declaring the vector before doc makes them outlive the
  // document.
  std::vector<std::unique_ptr<TElPDFPublicKeySecurityHandler>> handlers;
  TElPKCS12Message p12;
  TElPDFDocument doc;
  // The working copy lives in a scratch file beside the output, not in memory.
  const std::string scratch = a[2] + ".work";
  doc.OnCreateTemporaryStream = [&](TObject*, TElStream*& stream, bool& freeOnClose) {
    stream = new TElFileStream(scratch, fmCreate);
    // Leaves it to the document to free the stream, as no pointer to it is kept here.
    freeOnClose = true;
  };
  // The destructor deletes the scratch file however the function is left, by an early return or an
  // exception too.
  struct Remove {
    const std::string& path;
    ~Remove() { std::remove(path.c_str()); }
  } removeScratch{scratch};
  TElFileStream in(a[1], fmOpenRead);
  // An encrypted input is opened with the password and stays encrypted.
  if (encrypted) {
    doc.SetDecryptionMode(2);
    OpenSigned(doc, in, password);
  } else {
    doc.Open(in);
  }
  // Counted before anything is added, since the check after saving expects this plus count: 1 old
  // and 2 new signatures make 3.
  const int32_t before = doc.GetSignatureCount();
  for (int32_t n = 0; n < count; ++n) {
    handlers.push_back(std::make_unique<TElPDFPublicKeySecurityHandler>());
    if (!SetUpSigner(*handlers.back(), p12, p12Spec, subFilter, hash)) return 1;
    const int32_t index = emptyField >= 0 ? doc.AddSignatureInEmptyField(emptyField) : doc.AddSignature();
    // A negative index means the signature could not be placed. OUT has not been written at this
    // point.
    if (index < 0) {
      std::fprintf(stderr, "ovik-probe: no empty signature field %d\n", int(emptyField));
      return 1;
    }
    TElPDFSignature* s = doc.GetSignature(index);
    s->SetHandler(handlers.back().get());
    s->FExtraSpace = extra;
    s->FInvisible = visible.empty();
    // A single signature takes the name as given. With --count 3, Sig becomes Sig1, Sig2 and Sig3,
    // as field names have to differ.
    if (!field.empty()) s->FSignatureName = count == 1 ? field : field + IntToStr(n + 1);
    // Just the first new signature certifies, as a PDF holds one certification signature. Levels
    // 1, 2 and 3 become the flags 0, 1 and 3, so a higher level keeps the permissions of the one
    // below.
    if (certify > 0 && n == 0) {
      s->FSignatureType = 1;
      s->FAllowedChanges = certify == 3 ? 3u : certify == 2 ? 1u : 0u;
    }
    if (!lock.empty()) {
      const size_t colon = lock.find(':');
      const std::string kind = lock.substr(0, colon);
      // Without a colon the whole text is the kind, and 3 marks an unknown one. The next test also
      // refuses a colon after all and a missing one after include or exclude. For example,
      // include:A,B gives action 1 and the fields A and B.
      s->FLockAction = kind == "all" ? 0 : kind == "include" ? 1 : kind == "exclude" ? 2 : 3;
      if (s->FLockAction == 3 || (s->FLockAction != 0) != (colon != std::string::npos)) return Usage(kPdfSignaturesUsage);
      // The list takes one field per line, so commas become line breaks; a field name that holds a
      // comma would be split.
      if (colon != std::string::npos) s->FLockFields.SetText(StringReplaceAll(lock.substr(colon + 1), ",", "\n"));
    }
    if (!visible.empty()) {
      std::vector<std::string> v = SplitString(visible, ',');
      if (v.size() != 5) return Usage(kPdfSignaturesUsage);
      TElPDFSignatureWidgetProps& w = s->GetWidgetProps();
      // Pages are counted from 1, as readers show them.
      const int32_t page = StrToInt(v[0]);
      if (page < 1 || page > doc.GetPageCount()) {
        std::fprintf(stderr, "ovik-probe: no page %d (the document has %d)\n", int(page), int(doc.GetPageCount()));
        return 1;
      }
      // The document counts pages from 0, so page 2 is set as 1.
      s->SetPage(page - 1);
      // Automatic placement and sizing go off so that the given numbers take effect, measured from
      // the bottom left corner.
      w.FAutoPos = w.FAutoSize = false;
      w.FPositionAnchor = ppaBottomLeft;
      w.FOffsetX = StrToInt(v[1]);
      w.FOffsetY = StrToInt(v[2]);
      w.FWidth = StrToInt(v[3]);
      w.FHeight = StrToInt(v[4]);
      if (!ttf.empty()) w.FFontFile = &font;
      // The extra lines along the bottom edge, the last one lowest.
      for (size_t k = 0; k < lines.size(); ++k)
        w.GetCustomTexts().AddText(lines[k], 2, 2 + 8.0 * double(lines.size() - 1 - k), 7);
    }
  }
  // OUT is first written here, so the refusals above leave it untouched.
  doc.CloseToFile(a[2]);
  // What the file says, not what was asked: a signature the form does not
  // name is no signature to a reader.
  if (const std::string wrong = CheckWrittenSignatures(a[2], password, before + count, false); !wrong.empty()) {
    // The written file stays on disk, and 3 sets this result apart from the 1 of a request refused
    // earlier.
    PrintLine("not signed as asked: " + wrong);
    return 3;
  }
  PrintLine("signed: " + IntToStr(count) + ", last value: " + IntToStr(GetLastInsertedSignatureSize()));
  return 0;
}

// Serves both removal commands, with a[0] choosing between signatures and empty fields. INDEX goes
// to the document as given, without taking off the 1 that the listing adds.
int RunRemove(const Args& a) {
  if (a.size() != 5) return Usage(kPdfSignaturesUsage);
  const int32_t mode = StrToInt(a[4]);
  // Checked before the cast to uint8_t, which would turn 256 into an acceptable 0.
  if (mode < 0 || mode > 2) return Usage(kPdfSignaturesUsage);
  RegisterSignatureHandlers();
  TElPDFDocument doc;
  TElFileStream in(a[1], fmOpenRead);
  doc.Open(in);
  if (a[0] == "remove-signature") doc.RemoveSignature(StrToInt(a[3]), uint8_t(mode));
  else doc.RemoveEmptySignatureField(StrToInt(a[3]), uint8_t(mode));
  doc.CloseToFile(a[2]);
  return 0;
}

// The document picks the name-tree key; the file name is the path's last part.
int RunAttach(const Args& a) {
  if (a.size() < 4 || a.size() % 2 != 0) return Usage(kPdfSignaturesUsage);
  std::string mime, desc;
  for (size_t i = 4; i < a.size(); i += 2) {
    if (a[i] == "--mime") mime = a[i + 1];
    else if (a[i] == "--desc") desc = a[i + 1];
    else return Usage(kPdfSignaturesUsage);
  }
  RegisterSignatureHandlers();
  TElPDFDocument doc;
  TElFileStream in(a[1], fmOpenRead);
  doc.Open(in);
  // AddAttachment returns the index by which the new entry is fetched; its name, dates and content
  // must be filled in before the save.
  TElPDFFileAttachment* f = doc.GetAttachment(doc.AddAttachment());
  const size_t slash = a[3].rfind('/');
  // /tmp/a.txt becomes a.txt, and a path without a slash is used whole.
  f->SetFileName(slash == std::string::npos ? a[3] : a[3].substr(slash + 1));
  f->SetSubtype(mime);
  f->SetDescription(desc);
  f->SetCreationDate(NowUTC());
  f->SetModificationDate(NowUTC());
  const ByteArray data = ReadFileArg(a[3]);
  f->LoadContentFromBytes(data, 0, data.size());
  doc.CloseToFile(a[2]);
  return 0;
}

int RunDetach(const Args& a) {
  if (a.size() != 4) return Usage(kPdfSignaturesUsage);
  RegisterSignatureHandlers();
  TElPDFDocument doc;
  TElFileStream in(a[1], fmOpenRead);
  doc.Open(in);
  doc.RemoveAttachment(StrToInt(a[3]));
  doc.CloseToFile(a[2]);
  return 0;
}

}  // namespace

int32_t ListedSignatureCount(const std::string& path) {
  RegisterSignatureHandlers();
  TElPDFDocument doc;
  TElFileStream in(path, fmOpenRead);
  doc.OpenReadOnly(in);
  // Returning -1 and not 0 keeps a file that stayed encrypted from passing as one without
  // signatures.
  return doc.GetEncrypted() && !doc.GetDecrypted() ? -1 : doc.GetSignatureCount();
}

std::string CheckWrittenSignatures(const std::string& path, const std::string& password, int32_t expected,
                                   bool atLeast) {
  TElPDFDocument doc;
  TElFileStream in(path, fmOpenRead);
  if (password.empty()) {
    RegisterSignatureHandlers();
    doc.OpenReadOnly(in);
    if (doc.GetEncrypted() && !doc.GetDecrypted()) return {};  // not readable here: not judged
  } else {
    OpenSigned(doc, in, password, true);
  }
  const int32_t listed = doc.GetSignatureCount(), named = doc.CountFormListedSignatures();
  // A usage-rights signature lives in the catalog's /Perms, where no field
  // of the form holds it.
  int32_t holdable = listed;
  TElPDFDictionary* catalog = doc.GetCatalog();
  auto* perms = catalog ? PDFCast<TElPDFDictionary>(ResolvePDFObject(catalog->GetValue("Perms"))) : nullptr;
  TElPDFObject* rights = perms ? ResolvePDFObject(perms->GetValue("UR3")) : nullptr;
  // Both sides are objects of the same loaded document, so comparing their addresses finds the
  // usage-rights signature.
  for (int32_t i = 0; rights && i < listed; ++i)
    if (doc.GetSignature(i)->FSignatureDictionary == rights) --holdable;
  // A usage-rights signature is left out of the comparison with the form but still counts towards
  // expected: with 3 listed, one of them under UR3, the form has to name 2, while expected is held
  // against 3.
  if (named == holdable && (atLeast ? listed >= expected : listed == expected)) return {};
  return Format("the output's form names %d of %d signatures (%d expected)", int(named), int(holdable),
                int(expected));
}

// A name not tested here ends in handler-sign, so the caller has to pass on just the commands of
// the usage text.
int RunPdfSignatures(const Args& a) {
  if (a[0] == "attach") return RunAttach(a);
  if (a[0] == "detach") return RunDetach(a);
  if (a[0] == "remove-signature" || a[0] == "remove-field") return RunRemove(a);
  if (a[0] == "sign") return RunSign(a);
  if (a[0] == "signatures") return RunSignatures(a);
  if (a[0] == "signed-version") return RunSignedVersion(a);
  return RunHandlerSign(a);
}

}  // namespace ovik::probe
