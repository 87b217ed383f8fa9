// Removing queued signatures and empty signature fields from the form, and
// sweeping every reference to the field objects deleted with them.
#include <unordered_set>

#include "pdf/document/document_errors.h"
#include "pdf/document/pdf_document.h"
#include "pdf/document/removal_walk.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"
#include "pdf/model/pdf_stream.h"

namespace ovik {
namespace {

// RemoveSignatureFields walks the form's field tree through RemoveFieldEntry, which matches each
// field against the queue in FRemovedSignatures, unlinks it and, in mode 0, deletes its object.
// The keys of deleted field objects gather in the shared TRemovalWalk. RemoveObjectReferences then
// sweeps everything reachable from the trailer for references to those keys, so it has to run
// after the field walk.
TElPDFDictionary* RemovalDict(TElPDFObject* o) { return dynamic_cast<TElPDFDictionary*>(ResolvePDFObject(o)); }

// Marks the target of a reference only; null or a direct value is left alone.
void DeleteReferenced(TElPDFObject* object) {
  auto* ref = dynamic_cast<TElPDFRef*>(object);
  if (TElPDFIndirect* ind = ref ? ref->GetIndirect() : nullptr) ind->MarkDeleted();
}

// A missing dictionary or /Contents on either side counts as no match. Sizes are compared first
// because std::equal takes its length from ra alone and could read past the end of rb.
bool SameContents(TElPDFDictionary* a, TElPDFDictionary* b) {
  TElPDFObject* ca = a ? a->GetValue("Contents") : nullptr;
  TElPDFObject* cb = b ? b->GetValue("Contents") : nullptr;
  if (!ca || !cb) return false;
  const ByteSpan ra = ca->RawData(), rb = cb->RawData();
  return ra.size() == rb.size() && std::equal(ra.begin(), ra.end(), rb.begin());
}

}  // namespace

// Every element of every /Kids array is examined, so sibling fields go
// together and no reference to a deleted object is left behind.
bool TElPDFDocument::RemoveFieldEntry(TRemovalWalk& walk, TElPDFObject* item, TElPDFArray* parent) {
  TElPDFDictionary* d = RemovalDict(item);
  // The visited set stops a /Kids chain that loops back to itself.
  if (!d || !walk.Visited.insert(d).second) return false;
  if (TElPDFArray* kids = GetDictArray(d, "Kids", false)) {
    bool below = false;
    // Backwards, because the call may remove the item from kids. The call stands left of || so
    // that it runs for every kid even once below is true.
    for (int32_t i = kids->GetCount() - 1; i >= 0; --i) below = RemoveFieldEntry(walk, kids->GetItem(i), kids) || below;
    if (below) MarkObjectChanged(kids);
  }
  TElPDFDictionary* value = RemovalDict(d->GetValue("V"));
  for (size_t r = 0; r < FRemovedSignatures.size(); ++r) {
    TElPDFRemovedSignatureInfo& info = *FRemovedSignatures[r];
    TElPDFSignature* sig = info.GetSignature();
    // A signature record needs a /V that resolves to a dictionary. It matches by object identity
    // or, failing that, by equal raw /Contents bytes; an empty field matches by its own dictionary
    // alone.
    const bool match =
        sig ? value && (value == sig->FSignatureDictionary || d == sig->FSignatureDictionary ||
                        SameContents(value, sig->FSignatureDictionary ? RemovalDict(sig->FSignatureDictionary->GetValue("V")) : nullptr) ||
                        SameContents(value, sig->FSignatureDictionary))
            : info.GetEmptyField() && info.GetEmptyField()->FFieldDictionary == d;
    if (!match) continue;
    if (sig) DeleteReferenced(d->GetValue("V"));
    // Mode 0 deletes the appearance and the field object, mode 1 the appearance only, and a higher
    // mode neither; the field leaves its parent in every mode.
    if (info.GetMode() <= 1 && d->GetValue("AP")) {
      TElPDFObject* ap = d->GetValue("AP");
      DeleteReferenced(ap);
      if (TElPDFDictionary* apd = RemovalDict(ap)) DeleteReferenced(apd->GetValue("N"));
      while (d->GetValue("AP")) d->RemoveKey("AP");
      MarkObjectChanged(d);
    }
    if (auto* ref = dynamic_cast<TElPDFRef*>(item); ref && info.GetMode() == 0 && ref->GetIndirect()) {
      ref->GetIndirect()->MarkDeleted();
      walk.RemovedRefs.insert(PDFObjectKey(ref->GetNumber(), ref->GetGeneration()));
    }
    parent->Remove(item);
    MarkObjectChanged(parent);
    // One record removes one field. The erase ends the life of info, so it must follow the last
    // use of it.
    FRemovedSignatures.erase(FRemovedSignatures.begin() + ptrdiff_t(r));
    walk.RemovedAny = true;
    return true;
  }
  return false;
}

// One sweep over everything reachable from the trailer; answers whether it
// found a further object to delete (an emptied structure reference that is
// an object of its own).
bool TElPDFDocument::RemoveObjectReferences(TRemovalWalk& walk) {
  const size_t before = walk.RemovedRefs.size();
  // The field walk and earlier sweeps filled this set; left as it was, containers they reached
  // would be skipped.
  walk.Visited.clear();
  std::vector<TElPDFObject*> pending{FPDFFile->GetTrailer()};
  while (!pending.empty()) {
    TElPDFObject* o = pending.back();
    pending.pop_back();
    if (auto* s = dynamic_cast<TElPDFStream*>(o)) o = s->GetDictionary();
    auto* container = dynamic_cast<TElPDFArray*>(o);
    if (!container || !walk.Visited.insert(container).second) continue;
    auto* dict = dynamic_cast<TElPDFDictionary*>(container);
    bool changed = false;
    for (int32_t i = container->GetCount() - 1; i >= 0; --i) {
      TElPDFObject* e = container->GetItem(i);
      auto* ref = dynamic_cast<TElPDFRef*>(e);
      if (ref && walk.RemovedRefs.count(PDFObjectKey(ref->GetNumber(), ref->GetGeneration()))) {
        // An object reference of the structure tree has no use without its target, so the whole
        // dictionary goes, not just the entry.
        if (dict && GetDictName(dict, "Type", "", false) == "OBJR") {
          dict->Clear();
          if (auto* up = dynamic_cast<TElPDFArray*>(dict->GetParent())) {
            up->Remove(dict);
            MarkObjectChanged(up);
          } else if (auto* owner = dynamic_cast<TElPDFIndirect*>(dict->GetParent())) {
            owner->MarkDeleted();
            // The new key makes the caller sweep again: if object 30 held the reference to deleted
            // field 12, the first sweep deletes 30 and the second removes references to 30.
            walk.RemovedRefs.insert(PDFObjectKey(owner->GetNumber(), owner->GetGeneration()));
          }
          changed = true;
          break;
        }
        container->Remove(e);
        changed = true;
        continue;
      }
      TElPDFObject* target = e;
      // A reference that can't be resolved is skipped so that the rest is still swept; fatal
      // errors go on to the caller.
      try {
        target = ref ? ResolvePDFObject(ref) : e;
      } catch (const std::exception& ex) {
        if (IsFatal(ex)) throw;
        continue;
      }
      if (target) pending.push_back(target);
    }
    if (changed && container->GetParent()) MarkObjectChanged(container);
  }
  return walk.RemovedRefs.size() > before;
}

bool TElPDFDocument::RemoveSignatureFields() {
  if (FRemovedSignatures.empty()) return false;
  TElPDFDictionary* trailer = FPDFFile->GetTrailer();
  auto* rootRef = trailer ? dynamic_cast<TElPDFRef*>(trailer->GetValue("Root")) : nullptr;
  TElPDFIndirect* rootObject = rootRef ? rootRef->GetIndirect() : nullptr;
  auto* catalog = rootObject ? dynamic_cast<TElPDFDictionary*>(rootObject->GetValue()) : nullptr;
  if (!catalog) return false;
  rootObject->MarkChanged();
  TElPDFDictionary* form = RemovalDict(catalog->GetValue("AcroForm"));
  TElPDFArray* fields = form ? dynamic_cast<TElPDFArray*>(ResolvePDFObject(form->GetValue("Fields"))) : nullptr;
  // A dictionary also passes the array cast, as its class derives from the array's, so it is ruled
  // out explicitly.
  if (!form || !fields || dynamic_cast<TElPDFDictionary*>(fields))
    throw EElPDFDocumentError(0xB0049, "Invalid AcroForm entry");
  TRemovalWalk walk;
  for (int32_t i = fields->GetCount() - 1; i >= 0; --i) RemoveFieldEntry(walk, fields->GetItem(i), fields);
  // Keys exist only after a mode 0 removal of an indirect field. The loop ends because each repeat
  // needs a newly added key.
  if (!walk.RemovedRefs.empty())
    while (RemoveObjectReferences(walk)) {
    }
  // With no match nothing is saved, and the unmatched records stay queued.
  if (walk.RemovedAny) SaveWorkingFile();
  return walk.RemovedAny;
}

}  // namespace ovik
