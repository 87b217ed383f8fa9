// The document side of encryption: decryption in the three modes, the walk
// over every string and stream, the document identifier and the strings
// never encrypted.
#include <algorithm>
#include <deque>
#include <unordered_set>

#include "crypto/hash/md.h"
#include "crypto/random/random.h"
#include "pdf/document/document_errors.h"
#include "pdf/document/pdf_document.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"
#include "rtl/datetime.h"
#include "rtl/text.h"

namespace ovik {
namespace {

TElPDFIndirect* Container(TElPDFObject* o) {
  for (int i = 0; o && i < PDF_MAX_NESTING; ++i, o = o->GetParent())
    if (auto* ind = dynamic_cast<TElPDFIndirect*>(o)) return ind;
  return nullptr;
}

bool IsPlainArray(TElPDFObject* o) {
  return dynamic_cast<TElPDFArray*>(o) && !dynamic_cast<TElPDFDictionary*>(o);
}

[[noreturn]] void Interrupted() {
  throw EElPDFDocumentError(0xB0005, "Operation was interrupted by user");
}

}  // namespace

void TElPDFDocument::DecryptDocument() {
  Decrypt();
  FAttachments.clear();
  ReadEmbeddedFiles();
  // They are read, from the decrypted document, when first asked for; while
  // opening, the load leaves them so once the structure is known.
  if (FOpened) FSignaturesPending = true;
}

void TElPDFDocument::Decrypt() {
  if (!FEncrypted) throw EElPDFDocumentError(0xB010E, "Document is not encrypted");
  if (FSignatureUpdated)
    throw EElPDFSignatureError(0xB0117, "Cannot modify document after signature update");
  if (!FEncryptionHandler || !FEncryptionHandler->ClassType()->SupportsEncryption())
    throw EElPDFDocumentError(PDF_ERROR_HANDLER_NOT_FOUND, "Security handler not found");
  auto hook = [this](TElPDFObject& o) { DecryptObjectCallback(this, &o); };
  FPDFFile->SetDecryptHook(hook);
  try {
    EnumerateStringsAndStreams(DecryptObjectCallback, true, FDecryptionMode == 0, 0, false, nullptr, true);
  } catch (...) {
    FPDFFile->SetDecryptHook(nullptr);
    throw;
  }
  if (FDecryptionMode != 0) FPDFFile->SetDecryptHook(hook);
  if (FDecryptionMode != 2) {
    TElPDFDictionary* trailer = FPDFFile->GetTrailer();
    TElPDFObject* enc = trailer->GetValue("Encrypt");
    if (auto* ref = dynamic_cast<TElPDFRef*>(enc))
      if (TElPDFIndirect* ind = ref->GetIndirect()) ind->MarkDeleted();
    trailer->RemoveKey("Encrypt");
    trailer->SetChanged(true);
  }
  FEncrypted = false;
  FDecrypted = true;
  FLoadedObjectCount = FPDFFile->GetObjects()->GetCount();
}

bool TElPDFDocument::DecryptObjectCallback(TElPDFDocument* doc, TElPDFObject* o) {
  if (!dynamic_cast<TElPDFString*>(o) && !dynamic_cast<TElPDFStream*>(o)) return false;
  if (!doc->FEncryptionHandler) return false;
  doc->FEncryptionHandler->DecryptObject(o);
  if (doc->FDecryptionMode != 2)
    if (TElPDFIndirect* ind = Container(o)) ind->MarkChanged();
  return true;
}

bool TElPDFDocument::EncryptObjectCallback(TElPDFDocument* doc, TElPDFObject* o) {
  if (!dynamic_cast<TElPDFString*>(o) && !dynamic_cast<TElPDFStream*>(o)) return false;
  if (!doc->FEncryptionHandler) return false;
  doc->FEncryptionHandler->EncryptObject(o);
  if (TElPDFIndirect* ind = Container(o)) ind->MarkChanged();
  return true;
}

void TElPDFDocument::EnumerateStringsAndStreams(const TSBPDFObjectCallback& callback, bool includeStrings,
                                                bool includeStreams, int32_t firstIndex, bool includeChanged,
                                                const std::vector<TElPDFObject*>* extra,
                                                bool skipObjectStreamMembers) {
  TElPDFRefSortedArray* table = FPDFFile->GetObjects();
  int32_t count = table->GetCount();
  std::vector<TElPDFObject*> work;
  std::unordered_set<TElPDFObject*> queued;
  auto enqueue = [&](TElPDFObject* o) {
    if (o && queued.insert(o).second) work.push_back(o);
  };
  auto progress = [&](int32_t p) {
    if (!ReportProgress(p)) Interrupted();
  };
  for (int32_t i = std::max(firstIndex, 0); i < count; ++i) {
    auto* ref = static_cast<TElPDFRef*>(table->GetItem(i));
    if (TElPDFIndirect* ind = ref->GetIndirect()) enqueue(ind->GetValue());
    progress(int32_t(int64_t(i) * 45 / std::max(count - firstIndex, 1)));
  }
  if (extra)
    for (TElPDFObject* o : *extra) enqueue(ResolvePDFObject(o));
  if (includeChanged)
    for (int32_t i = 0; i < count; ++i) {
      auto* ref = static_cast<TElPDFRef*>(table->GetItem(i));
      TElPDFIndirect* ind = ref->GetIndirect();
      if (ind && ind->IsChanged()) enqueue(ind->GetValue());
    }
  std::vector<TElPDFObject*> collected;
  std::unordered_set<TElPDFObject*> taken;
  int32_t last = 45;
  for (size_t at = 0; at < work.size(); ++at) {
    TElPDFObject* o = work[at];
    if (dynamic_cast<TElPDFString*>(o)) {
      if (includeStrings && taken.insert(o).second) collected.push_back(o);
    } else if (auto* s = dynamic_cast<TElPDFStream*>(o)) {
      if (includeStreams && taken.insert(o).second) collected.push_back(o);
      enqueue(s->GetDictionary());
    } else if (auto* a = dynamic_cast<TElPDFArray*>(o)) {
      for (int32_t k = 0; k < a->GetCount(); ++k) {
        TElPDFObject* item = a->GetItem(k);
        if (!dynamic_cast<TElPDFRef*>(item)) enqueue(item);
      }
    }
    int32_t p = 45 + int32_t((at + 1) * 100 / work.size()) * 39 / 100;
    if (p > last) last = p;
    progress(last);
  }
  if (skipObjectStreamMembers) {
    // Members of object streams are encrypted with the stream that holds them.
    std::unordered_set<TElPDFObject*> drop;
    for (int32_t i = 0; i < count; ++i) {
      auto* ref = static_cast<TElPDFRef*>(table->GetItem(i));
      TElPDFXrefEntry* e = FPDFFile->FindXRefEntry(ref->GetNumber(), ref->GetGeneration());
      if (!e || !e->FCompressed) continue;
      TElPDFIndirect* ind = ref->GetIndirect();
      if (!ind) continue;
      std::deque<TElPDFObject*> inner{ind->GetValue()};
      while (!inner.empty()) {
        TElPDFObject* o = inner.front();
        inner.pop_front();
        if (!o || !drop.insert(o).second) continue;
        if (auto* s = dynamic_cast<TElPDFStream*>(o)) inner.push_back(s->GetDictionary());
        else if (auto* a = dynamic_cast<TElPDFArray*>(o))
          for (int32_t k = 0; k < a->GetCount(); ++k)
            if (!dynamic_cast<TElPDFRef*>(a->GetItem(k))) inner.push_back(a->GetItem(k));
      }
    }
    if (!drop.empty())
      collected.erase(std::remove_if(collected.begin(), collected.end(), [&](TElPDFObject* o) { return drop.count(o) > 0; }),
                      collected.end());
    FPDFFile->SetDecryptHook(nullptr);
  }
  size_t n = collected.size();
  for (size_t i = 0; i < n; ++i) {
    if (callback && !callback(this, collected[i]))
      throw EElPDFDocumentError(0xB0001, "Internal error ElPDFDocument.EnumerateStringsAndStreams.1");
    progress(84 + int32_t(i * 16 / n));
  }
}

TElPDFArray* TElPDFDocument::GetDocumentID() {
  TElPDFDictionary* trailer = FPDFFile->GetTrailer();
  if (!trailer) return nullptr;
  TElPDFObject* v = trailer->GetValue("ID");
  if (v) {
    TElPDFObject* r = ResolvePDFObject(v);
    if (IsPlainArray(r)) return static_cast<TElPDFArray*>(r);
    throw EElPDFDocumentError(0xB004C, "Invalid document ID");
  }
  if (FEncrypted) return nullptr;
  std::string text = DateTimeToText(NowLocal()) + IntToStr(int64_t(FDocumentStream ? FDocumentStream->GetSize() : 0)) +
                     Format("%.8X", GetTickCount32());
  TMessageDigest128 d = HashMD5Bytes(BytesOf(text));
  auto* id = new TElPDFArray(FPDFFile.get());
  AddArrayString(id, d, PDF_STRING_HEX);
  AddArrayString(id, d, PDF_STRING_HEX);
  id->SetChanged(true);
  trailer->SetValue("ID", id);
  trailer->SetChanged(true);
  return id;
}

void TElPDFDocument::CollectUnencryptedStrings(std::vector<TElPDFObject*>& list) {
  list.clear();
  if (!FEncrypted && !FDecrypted) return;
  TElPDFRefSortedArray* table = FPDFFile->GetObjects();
  for (int32_t i = 0; i < table->GetCount(); ++i) {
    try {
      auto* ref = static_cast<TElPDFRef*>(table->GetItem(i));
      TElPDFIndirect* ind = ref->GetIndirect();
      auto* d = dynamic_cast<TElPDFDictionary*>(ind ? ind->GetValue() : nullptr);
      if (!d) continue;
      std::string type = GetDictName(d, "Type", "", false);
      if (type.empty()) type = GetDictName(d, "FT", "", false);
      if (type == "Catalog") {
        d = dynamic_cast<TElPDFDictionary*>(d->GetValue("Perms"));
        if (!d) continue;
        type.clear();
      }
      if (type.empty() && d->GetValue("UR3")) {
        d = dynamic_cast<TElPDFDictionary*>(d->GetValue("UR3"));
        if (!d) continue;
        type = GetDictName(d, "Type", "", false);
      }
      AddUnencryptedSignatureStrings(d, type, list);
    } catch (const std::exception& e) {
      if (IsFatal(e)) throw;
    }
  }
}

void TElPDFDocument::AddUnencryptedSignatureStrings(TElPDFDictionary* d, const std::string& type,
                                                    std::vector<TElPDFObject*>& list) {
  if (type != "Sig" && type != "DocTimeStamp" && !(d->GetValue("SubFilter") && d->GetValue("ByteRange"))) return;
  auto* contents = dynamic_cast<TElPDFString*>(d->GetValue("Contents"));
  if (!contents) return;
  list.push_back(contents);
  auto* refs = dynamic_cast<TElPDFArray*>(ResolvePDFObject(d->GetValue("Reference")));
  if (!refs) return;
  for (int32_t k = 0; k < refs->GetCount(); ++k)
    if (auto* rd = dynamic_cast<TElPDFDictionary*>(ResolvePDFObject(refs->GetItem(k))))
      if (auto* dv = dynamic_cast<TElPDFString*>(rd->GetValue("DigestValue"))) list.push_back(dv);
}

}  // namespace ovik
