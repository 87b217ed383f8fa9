// ovik-probe pdf enckey | decrypt | encrypt: the document's encryption with
// the password handler, over whole files.
#include <algorithm>
#include <cstdio>

#include "pdf/document/document_errors.h"
#include "pdf/document/handler_registry.h"
#include "pdf/document/pdf_document.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/security/password_handler.h"
#include "pdf/security/public_key_handler.h"
#include "pki/pfx/pkcs12_message.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "probe.h"
#include "rtl/text.h"

namespace ovik::probe {

const char* kPdfEncryptionUsage =
    "pdf enckey FILE (--password P | --cert P12:PW) | pdf decrypt FILE OUT (--password P | --cert P12:PW) | "
    "pdf encrypt FILE OUT (--user U --owner O | --recipient CERT.pem...) "
    "(--rc4-40|--rc4-128|--aes128|--aes256|--aes256-r5) "
    "[--cleartext-metadata] [--perms P] | pdf attachments FILE | pdf extract FILE INDEX OUT";

namespace {

void RegisterHandlers() {
  static bool done = [] {
    try {
      RegisterSecurityHandler(TElPDFSecurityHandlerClassOf<TElPDFPasswordSecurityHandler>::Get());
      RegisterSecurityHandler(TElPDFSecurityHandlerClassOf<TElPDFPublicKeySecurityHandler>::Get());
    } catch (const EElPDFError& e) {
      if (e.GetCode() != PDF_ERROR_HANDLER_ALREADY_REGISTERED) throw;
    }
    return true;
  }();
  (void)done;
}

// A password, or the certificates with keys of a PKCS#12 file.
struct Credentials {
  bool Certificate = false;
  std::string Password;
  TElPKCS12Message P12;
};

bool ParseCredentials(const std::string& kind, const std::string& value, Credentials& c) {
  if (kind == "--password") {
    c.Password = value;
    return true;
  }
  if (kind != "--cert") return false;
  size_t colon = value.rfind(':');
  if (colon == std::string::npos) return false;
  c.Certificate = true;
  c.P12.SetPassword(value.substr(colon + 1));
  int32_t r = c.P12.LoadFromBuffer(ReadFileArg(value.substr(0, colon)));
  if (r != 0) throw EElPDFDocumentError(0xB0001, Format("Cannot read the PKCS#12 file (%d)", r));
  return true;
}

// A password goes in as both passwords: the one that opens is used.
void GiveCredentials(TElPDFDocument& doc, Credentials& c) {
  TElPDFSecurityHandler* h = doc.GetEncryptionHandler();
  if (auto* p = dynamic_cast<TElPDFPasswordSecurityHandler*>(h); p && !c.Certificate) {
    p->SetUserPassword(c.Password);
    p->SetOwnerPassword(c.Password);
  } else if (auto* k = dynamic_cast<TElPDFPublicKeySecurityHandler*>(h); k && c.Certificate) {
    k->SetCertStorage(c.P12.GetCertificates());
  } else {
    throw EElPDFDocumentError(PDF_ERROR_HANDLER_NOT_FOUND, "Security handler not found");
  }
}

// Opens and, unless already done while opening, decrypts.
void OpenDecrypted(TElPDFDocument& doc, const std::string& path, Credentials& c, bool decrypt) {
  RegisterHandlers();
  doc.OnDecryptionInfoNeeded = [&](TObject*) { GiveCredentials(doc, c); };
  TElFileStream in(path, fmOpenRead);
  doc.Open(in);
  if (doc.GetEncrypted() && doc.GetEncryptionHandler() && !doc.GetDecrypted()) {
    GiveCredentials(doc, c);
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
  Credentials c;
  if (a.size() != 4 || !ParseCredentials(a[2], a[3], c)) return Usage(kPdfEncryptionUsage);
  TElPDFDocument doc;
  OpenDecrypted(doc, a[1], c, false);
  TElPDFSecurityHandler* h = doc.GetEncryptionHandler();
  ByteArray key;
  h->GetEncryptionKey(key);
  if (auto* p = dynamic_cast<TElPDFPasswordSecurityHandler*>(h)) {
    PrintLine("R: " + IntToStr(p->GetRevision()));
    PrintLine("V: " + IntToStr(p->GetEncryptionVersion()));
    PrintLine("P: " + IntToStr(p->GetPermissionFlags()));
  } else if (auto* k = dynamic_cast<TElPDFPublicKeySecurityHandler*>(h)) {
    PrintLine("SubFilter: " + k->GetSubFilter());
    PrintLine("V: " + IntToStr(k->GetEncryptionVersion()));
  }
  PrintLine("key length: " + IntToStr(int32_t(key.size() * 8)));
  PrintLine("handler: " + h->ClassType()->GetHandlerName());
  PrintLine("file key: " + BinaryToHexLower(key));
  SecureZero(key.data(), key.size());
  return 0;
}

int RunDecrypt(const Args& a) {
  Credentials c;
  if (a.size() != 5 || !ParseCredentials(a[3], a[4], c)) return Usage(kPdfEncryptionUsage);
  TElPDFDocument doc;
  OpenDecrypted(doc, a[1], c, true);
  if (!doc.GetDecrypted()) throw EElPDFDocumentError(0xB010E, "Document is not encrypted");
  SaveFull(doc.GetPDFFile(), a[2]);
  return 0;
}

bool LoadCertificate(const ByteArray& data, TElX509Certificate& cert) {
  const std::string text = StringOf(data);
  const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
  const size_t pos = text.find(begin), stop = text.find(end);
  if (pos == std::string::npos || stop == std::string::npos || stop < pos) cert.LoadFromBuffer(data);
  else cert.LoadFromBuffer(Base64DecodeTolerant(text.substr(pos + begin.size(), stop - pos - begin.size())));
  return cert.GetCertificateSize() > 0;
}

int RunEncrypt(const Args& a) {
  if (a.size() < 3) return Usage(kPdfEncryptionUsage);
  std::string user, owner, method;
  bool haveUser = false, haveOwner = false, cleartext = false, havePerms = false;
  std::vector<std::string> recipients;
  int64_t perms = 0;
  for (size_t i = 3; i < a.size(); ++i) {
    if (a[i] == "--user" && i + 1 < a.size()) {
      user = a[++i];
      haveUser = true;
    } else if (a[i] == "--owner" && i + 1 < a.size()) {
      owner = a[++i];
      haveOwner = true;
    } else if (a[i] == "--recipient" && i + 1 < a.size()) {
      recipients.push_back(a[++i]);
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
  bool password = haveUser && haveOwner;
  if (password == !recipients.empty() || (!password && (haveUser || haveOwner)) || method.empty())
    return Usage(kPdfEncryptionUsage);
  TElPDFDocument doc;
  TElFileStream in(a[1], fmOpenRead);
  doc.Open(in);
  if (doc.GetEncrypted()) throw EElPDFDocumentError(0xB0001, "Internal error: the document is already encrypted");
  TElPDFFile* file = doc.GetPDFFile();
  TElPDFPasswordSecurityHandler ph;
  TElPDFPublicKeySecurityHandler kh;
  TElPDFSecurityHandler& h = password ? static_cast<TElPDFSecurityHandler&>(ph) : kh;
  h.SetDocument(&doc);
  int32_t alg = method == "--aes128" ? SB_ALGORITHM_CNT_AES128
                : (method == "--aes256" || method == "--aes256-r5") ? SB_ALGORITHM_CNT_AES256
                                                                    : SB_ALGORITHM_CNT_RC4;
  h.SetStreamAlgorithm(alg);
  h.SetStringAlgorithm(alg);
  int32_t bits = method == "--rc4-40" ? 40 : alg == SB_ALGORITHM_CNT_AES256 ? 256 : 128;
  h.SetStreamKeyBits(bits);
  h.SetStringKeyBits(bits);
  h.SetEncryptMetadata(!cleartext);
  // The identifier keys the encryption; it is made before the handler reads it.
  doc.GetDocumentID();
  if (password) {
    if (method == "--aes256") ph.SetRevision(6);
    if (havePerms) ph.GetPermissions().LoadFromValue(uint32_t(perms), 3, false);
    ph.SetUserPassword(user);
    ph.SetOwnerPassword(owner);
  } else {
    TElPDFPublicKeyRecipientGroup* g = kh.AddRecipientGroup();
    if (havePerms) g->GetPermissions().LoadFromValue(uint32_t(perms), 3, true);
    for (const std::string& path : recipients) {
      TElX509Certificate cert;
      if (!LoadCertificate(ReadFileArg(path), cert)) {
        std::fprintf(stderr, "%s: not a certificate\n", path.c_str());
        return 1;
      }
      g->AddCertificate(&cert);
    }
  }
  h.PrepareEncryption(file);
  auto* enc = new TElPDFDictionary(file);
  h.SaveCustomEncryptionProps(enc);
  if (password) h.SaveFilter(enc);
  if (h.GetVersion() == 4 || h.GetVersion() == 5) {
    auto* cf = new TElPDFDictionary(file);
    auto* filter = new TElPDFDictionary(file);
    filter->SetNameValue("AuthEvent", "DocOpen", false);
    filter->SetNameValue("CFM",
                         alg == SB_ALGORITHM_CNT_AES256   ? "AESV3"
                         : alg == SB_ALGORITHM_CNT_AES128 ? "AESV2"
                                                          : "V2",
                         false);
    std::string name = "StdCF";
    if (password) filter->SetIntegerValue("Length", h.GetKeyBits() / 8, false);
    else h.SaveCryptFilterProps(filter, name);
    filter->SetChanged(true);
    cf->SetValue(name, filter);
    cf->SetChanged(true);
    enc->SetValue("CF", cf);
    enc->SetNameValue("StmF", name, false);
    enc->SetNameValue("StrF", name, false);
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

int RunAttachments(const Args& a) {
  if (a.size() != 2) return Usage(kPdfEncryptionUsage);
  TElPDFDocument doc;
  TElFileStream in(a[1], fmOpenRead);
  doc.Open(in);
  for (int32_t i = 0; i < doc.GetAttachmentCount(); ++i) {
    TElPDFFileAttachment* f = doc.GetAttachment(i);
    auto date = [](TDateTime d) { return d == 0 ? std::string("-") : DateTimeToPDFDate(d, false); };
    PrintLine(Format("%d: %s", i, f->GetName().c_str()));
    PrintLine("  file name: " + f->GetFileName());
    PrintLine("  unicode file name: " + f->GetUnicodeFileName());
    PrintLine("  mime type: " + f->GetSubtype());
    PrintLine("  size: " + IntToStr(f->GetSize()));
    PrintLine("  creation date: " + date(f->GetCreationDate()));
    PrintLine("  modification date: " + date(f->GetModificationDate()));
    PrintLine("  checksum: " + BinaryToHexLower(f->GetCheckSum()));
  }
  return 0;
}

int RunExtract(const Args& a) {
  if (a.size() != 4) return Usage(kPdfEncryptionUsage);
  TElPDFDocument doc;
  TElFileStream in(a[1], fmOpenRead);
  doc.Open(in);
  TElMemoryStream content;
  doc.GetAttachment(StrToInt(a[2]))->SaveContent(content);
  TElFileStream out(a[3], fmCreate);
  out.WriteBytes(content.Bytes());
  return 0;
}

}  // namespace

int RunPdfEncryption(const Args& a) {
  if (a[0] == "enckey") return RunEncKey(a);
  if (a[0] == "decrypt") return RunDecrypt(a);
  if (a[0] == "encrypt") return RunEncrypt(a);
  if (a[0] == "attachments") return RunAttachments(a);
  if (a[0] == "extract") return RunExtract(a);
  return Usage(kPdfEncryptionUsage);
}

}  // namespace ovik::probe
