// ovik-probe pdf enckey | decrypt | encrypt: the document's encryption with
// the password handler, over whole files.
#include <algorithm>

#include "pdf/document/document_errors.h"
#include "pdf/document/handler_registry.h"
#include "pdf/document/pdf_document.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/security/password_handler.h"
#include "probe.h"
#include "rtl/text.h"

namespace ovik::probe {

const char* kPdfEncryptionUsage =
    "pdf enckey FILE --password P | pdf decrypt FILE OUT --password P | "
    "pdf encrypt FILE OUT --user U --owner O (--rc4-40|--rc4-128|--aes128|--aes256|--aes256-r5) "
    "[--cleartext-metadata] [--perms P]";

namespace {

void RegisterHandlers() {
  static bool done = [] {
    try {
      RegisterSecurityHandler(TElPDFSecurityHandlerClassOf<TElPDFPasswordSecurityHandler>::Get());
    } catch (const EElPDFError& e) {
      if (e.GetCode() != PDF_ERROR_HANDLER_ALREADY_REGISTERED) throw;
    }
    return true;
  }();
  (void)done;
}

// The handler gets the password as both passwords: the one that opens is used.
void GivePassword(TElPDFDocument& doc, const std::string& password) {
  auto* h = dynamic_cast<TElPDFPasswordSecurityHandler*>(doc.GetEncryptionHandler());
  if (!h) throw EElPDFDocumentError(PDF_ERROR_HANDLER_NOT_FOUND, "Security handler not found");
  h->SetUserPassword(password);
  h->SetOwnerPassword(password);
}

// Opens and, unless already done while opening, decrypts.
void OpenDecrypted(TElPDFDocument& doc, const std::string& path, const std::string& password, bool decrypt) {
  RegisterHandlers();
  doc.OnDecryptionInfoNeeded = [&](TObject*) { GivePassword(doc, password); };
  TElFileStream in(path, fmOpenRead);
  doc.Open(in);
  if (doc.GetEncrypted() && doc.GetEncryptionHandler() && !doc.GetDecrypted()) {
    GivePassword(doc, password);
    if (decrypt) doc.DecryptDocument();
  }
}

// A new file's trailer: no earlier section, no stream entries.
void SaveFull(TElPDFFile* f, const std::string& out) {
  TElPDFDictionary* trailer = f->GetTrailer();
  f->SetSaveMode(PDF_SAVE_FULL);
  for (const char* k : {"Prev", "XRefStm", "Type", "W", "Index", "Length", "Filter", "DecodeParms"})
    trailer->RemoveKey(k);
  // Objects marked deleted (the old /Encrypt) are not written.
  int64_t highest = 0;
  for (int32_t i = 0; i < f->GetObjects()->GetCount(); ++i) {
    auto* ref = static_cast<TElPDFRef*>(f->GetObjects()->GetItem(i));
    bool deleted = false;
    for (TElPDFXrefEntry* u : f->GetUpdates())
      deleted = deleted || (u->FNumber == ref->GetNumber() && u->FGeneration == ref->GetGeneration() && u->FOffset == 0);
    if (!deleted) highest = std::max<int64_t>(highest, ref->GetNumber());
  }
  PutDictInteger(trailer, "Size", highest + 1, true);
  trailer->SetChanged(true);
  f->SaveToFile(out);
}

int RunEncKey(const Args& a) {
  if (a.size() != 4 || a[2] != "--password") return Usage(kPdfEncryptionUsage);
  TElPDFDocument doc;
  OpenDecrypted(doc, a[1], a[3], false);
  auto* h = dynamic_cast<TElPDFPasswordSecurityHandler*>(doc.GetEncryptionHandler());
  if (!h) throw EElPDFDocumentError(PDF_ERROR_HANDLER_NOT_FOUND, "Security handler not found");
  ByteArray key;
  h->GetEncryptionKey(key);
  PrintLine("R: " + IntToStr(h->GetRevision()));
  PrintLine("V: " + IntToStr(h->GetEncryptionVersion()));
  PrintLine("P: " + IntToStr(h->GetPermissionFlags()));
  PrintLine("key length: " + IntToStr(int32_t(key.size() * 8)));
  PrintLine("handler: " + h->ClassType()->GetHandlerName());
  PrintLine("file key: " + BinaryToHexLower(key));
  SecureZero(key.data(), key.size());
  return 0;
}

int RunDecrypt(const Args& a) {
  if (a.size() != 5 || a[3] != "--password") return Usage(kPdfEncryptionUsage);
  TElPDFDocument doc;
  OpenDecrypted(doc, a[1], a[4], true);
  if (!doc.GetDecrypted()) throw EElPDFDocumentError(0xB010E, "Document is not encrypted");
  SaveFull(doc.GetPDFFile(), a[2]);
  return 0;
}

int RunEncrypt(const Args& a) {
  if (a.size() < 3) return Usage(kPdfEncryptionUsage);
  std::string user, owner, method;
  bool haveUser = false, haveOwner = false, cleartext = false, havePerms = false;
  int64_t perms = 0;
  for (size_t i = 3; i < a.size(); ++i) {
    if (a[i] == "--user" && i + 1 < a.size()) {
      user = a[++i];
      haveUser = true;
    } else if (a[i] == "--owner" && i + 1 < a.size()) {
      owner = a[++i];
      haveOwner = true;
    } else if (a[i] == "--perms" && i + 1 < a.size()) {
      perms = StrToInt64(a[++i]);
      havePerms = true;
    } else if (a[i] == "--cleartext-metadata") {
      cleartext = true;
    } else if ((a[i] == "--rc4-40" || a[i] == "--rc4-128" || a[i] == "--aes128" || a[i] == "--aes256" ||
                a[i] == "--aes256-r5") && method.empty()) {
      method = a[i];
    } else {
      return Usage(kPdfEncryptionUsage);
    }
  }
  if (!haveUser || !haveOwner || method.empty()) return Usage(kPdfEncryptionUsage);
  TElPDFDocument doc;
  TElFileStream in(a[1], fmOpenRead);
  doc.Open(in);
  if (doc.GetEncrypted()) throw EElPDFDocumentError(0xB0001, "Internal error: the document is already encrypted");
  TElPDFFile* file = doc.GetPDFFile();
  TElPDFPasswordSecurityHandler h;
  h.SetDocument(&doc);
  int32_t alg = method == "--aes128" ? SB_ALGORITHM_CNT_AES128
                : (method == "--aes256" || method == "--aes256-r5") ? SB_ALGORITHM_CNT_AES256
                                                                    : SB_ALGORITHM_CNT_RC4;
  h.SetStreamAlgorithm(alg);
  h.SetStringAlgorithm(alg);
  int32_t bits = method == "--rc4-40" ? 40 : alg == SB_ALGORITHM_CNT_AES256 ? 256 : 128;
  h.SetStreamKeyBits(bits);
  h.SetStringKeyBits(bits);
  if (method == "--aes256") h.SetRevision(6);
  h.SetEncryptMetadata(!cleartext);
  if (havePerms) h.GetPermissions().LoadFromValue(uint32_t(perms), 3, false);
  // The identifier keys the encryption; it is made before the handler reads it.
  doc.GetDocumentID();
  h.SetUserPassword(user);
  h.SetOwnerPassword(owner);
  h.PrepareEncryption(file);
  auto* enc = new TElPDFDictionary(file);
  h.SaveCustomEncryptionProps(enc);
  h.SaveFilter(enc);
  if (h.GetVersion() == 4 || h.GetVersion() == 5) {
    auto* cf = new TElPDFDictionary(file);
    auto* std = new TElPDFDictionary(file);
    std->SetNameValue("AuthEvent", "DocOpen", false);
    std->SetNameValue("CFM", alg == SB_ALGORITHM_CNT_AES256 ? "AESV3" : alg == SB_ALGORITHM_CNT_AES128 ? "AESV2" : "V2",
                      false);
    std->SetIntegerValue("Length", h.GetKeyBits() / 8, false);
    std->SetChanged(true);
    cf->SetValue("StdCF", std);
    cf->SetChanged(true);
    enc->SetValue("CF", cf);
    enc->SetNameValue("StmF", "StdCF", false);
    enc->SetNameValue("StrF", "StdCF", false);
  }
  // Members of object streams are written as objects of their own, so they
  // are encrypted too.
  doc.EnumerateStringsAndStreams(
      [&h](TElPDFDocument*, TElPDFObject* o) {
        h.EncryptObject(o);
        return true;
      },
      true, true, 0, false, nullptr, false);
  enc->SetChanged(true);
  int32_t number = 0, generation = 0;
  doc.AddObject(enc, number, generation);
  SetDictRef(file->GetTrailer(), "Encrypt", doc.CreateReference(number, generation));
  SaveFull(file, a[2]);
  return 0;
}

}  // namespace

int RunPdfEncryption(const Args& a) {
  if (a[0] == "enckey") return RunEncKey(a);
  if (a[0] == "decrypt") return RunDecrypt(a);
  if (a[0] == "encrypt") return RunEncrypt(a);
  return Usage(kPdfEncryptionUsage);
}

}  // namespace ovik::probe
