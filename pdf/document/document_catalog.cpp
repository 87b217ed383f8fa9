// Catalog services of the document: the catalog, info and /Names
// dictionaries, new objects, the XMP metadata stream, the document security
// store, the template check and the preparation of a certification.
#include <climits>
#include <unordered_set>

#include "pdf/document/document_errors.h"
#include "pdf/document/pdf_document.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"
#include "pki/x509/certificate.h"
#include "rtl/text.h"

namespace ovik {
namespace {

// Follows a reference and gives null when the target is not a dictionary, so callers can treat a
// wrong type like a missing entry or raise their own error.
TElPDFDictionary* AsDict(TElPDFObject* o) { return dynamic_cast<TElPDFDictionary*>(ResolvePDFObject(o)); }

// A change to a nested object has to be noted on the indirect object that contains it, too. Does
// nothing when there is no such owner.
void MarkOwnerChanged(TElPDFObject* object) {
  if (TElPDFIndirect* ind = IndirectOwnerOf(object)) ind->MarkChanged();
}

// The streams an array of the DSS refers to; direct elements do not count.
// `f` takes the decoded data and returns what was wrong with it (empty when
// the entry was taken). An entry whose stream cannot be decoded or whose
// data does not load is skipped and noted in the record: one bad stream
// costs that entry only.
template <class F>
void ForEachReferencedStream(TElPDFPublicKeyRevocationInfo& info, TElPDFDictionary* dss, const char* key, F&& f) {
  TElPDFArray* list = GetDictArray(dss, key, false);
  if (!list) return;
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    auto* ref = dynamic_cast<TElPDFRef*>(list->GetItem(i));
    if (!ref) continue;
    std::string problem;
    try {
      auto* s = dynamic_cast<TElPDFStream*>(ResolvePDFObject(ref));
      problem = s ? f(s->GetDecodedData()) : std::string();
    } catch (const std::exception& e) {
      // Fatal exceptions are not treated as a bad entry; they end the whole read.
      if (IsFatal(e)) throw;
      problem = *e.what() ? e.what() : "cannot be read";
    }
    if (!problem.empty())
      info.AddUnreadableEntry(
          Format("%s entry %d (object %d %d): %s", key, i, ref->GetNumber(), ref->GetGeneration(), problem.c_str()));
  }
}

}  // namespace

TElPDFDictionary* TElPDFDocument::GetCatalog() {
  TElPDFDictionary* trailer = FPDFFile->GetTrailer();
  // A missing trailer or Root gives null, which callers must check, whereas a Root that isn't a
  // dictionary raises.
  TElPDFObject* root = trailer ? trailer->GetValue("Root") : nullptr;
  if (!root) return nullptr;
  TElPDFDictionary* d = AsDict(root);
  if (!d) RaiseInvalidDocument(PDF_ERROR_BAD_CATALOG, "Bad document catalog");
  return d;
}

TElPDFDictionary* TElPDFDocument::GetInfoDictionary() {
  TElPDFDictionary* trailer = FPDFFile->GetTrailer();
  TElPDFObject* info = trailer ? trailer->GetValue("Info") : nullptr;
  // The information dictionary is optional, so its absence is no error; only an entry of the wrong
  // type is.
  if (!info) return nullptr;
  TElPDFDictionary* d = AsDict(info);
  if (!d) RaiseInvalidDocument(PDF_ERROR_BAD_INFO, "Bad information dictionary");
  return d;
}

TElPDFDictionary* TElPDFDocument::GetNamesDictionary() {
  TElPDFDictionary* catalog = GetCatalog();
  // More lenient than the two methods above: a Names entry of the wrong type gives null. A bad
  // catalog still raises, through GetCatalog.
  return catalog ? AsDict(catalog->GetValue("Names")) : nullptr;
}

// Wraps the object in a new indirect object with the next free number and generation 0, and hands
// both back for CreateReference. With a last number of 11 the object becomes 12 0 and the
// trailer's Size 13, one more than the highest number. The range check comes first, so a refused
// call changes nothing.
TElPDFIndirect* TElPDFDocument::AddObject(TElPDFObject* object, int32_t& number, int32_t& generation) {
  // The new number and the trailer /Size after it must stay in range.
  if (FLastObjectNumber < 0 || FLastObjectNumber > INT32_MAX - 2)
    RaiseInvalidDocument(PDF_ERROR_OBJECT_NUMBER_RANGE, "Object number out of range");
  // Only fills in a line end where there is none; trailing data that the object already has is
  // kept.
  if (object->GetTrailingData().empty()) object->SetTrailingData(FPDFFile->GetLineEnd());
  auto* ind = new TElPDFIndirect(FPDFFile.get());
  ind->SetNumber(FLastObjectNumber + 1);
  ind->SetGeneration(0);
  FPDFFile->AddObject(ind);
  ind->SetValue(object);
  ind->MarkChanged();
  number = ind->GetNumber();
  generation = 0;
  SetTrailerSize(FLastObjectNumber + 2);
  // Advanced last, since the number and the size above are both computed from the old value.
  ++FLastObjectNumber;
  return ind;
}

TElPDFRef* TElPDFDocument::CreateReference(int32_t number, int32_t generation) {
  auto* ref = new TElPDFRef(FPDFFile.get());
  ref->SetReference(number, generation);
  // The space keeps whatever is written next apart from the reference.
  ref->SetTrailingData(ByteArray{' '});
  return ref;
}

void TElPDFDocument::SetTrailerSize(int32_t size) {
  TElPDFDictionary* trailer = FPDFFile->GetTrailer();
  if (!trailer) return;
  trailer->SetIntegerValue("Size", size, true);
  trailer->SetChanged(true);
}

ByteArray TElPDFDocument::GetMetadata() {
  TElPDFDictionary* catalog = FPDFFile->GetTrailer() ? GetCatalog() : nullptr;
  // The metadata has to be given as a reference to a stream; a missing, direct or otherwise typed
  // entry gives an empty result.
  auto* ref = catalog ? dynamic_cast<TElPDFRef*>(catalog->GetValue("Metadata")) : nullptr;
  auto* s = ref ? dynamic_cast<TElPDFStream*>(ResolvePDFObject(ref)) : nullptr;
  return s ? s->GetEncodedData() : ByteArray();
}

// Reuses the existing stream, which keeps its object number and leaves the catalog untouched, or
// else adds a new stream and points the catalog at it. Raises when there is no catalog to hold the
// entry.
void TElPDFDocument::SetMetadata(ByteSpan xmp) {
  TElPDFDictionary* catalog = FPDFFile->GetTrailer() ? GetCatalog() : nullptr;
  if (!catalog) RaiseInvalidDocument(PDF_ERROR_BAD_CATALOG, "Bad document catalog");
  TElPDFObject* entry = catalog->GetValue("Metadata");
  auto* ref = dynamic_cast<TElPDFRef*>(entry);
  auto* stream = ref ? dynamic_cast<TElPDFStream*>(ResolvePDFObject(ref)) : nullptr;
  // An entry that leads to no stream can't be reused. It is removed here, and the code below puts
  // a reference to a new stream in its place.
  if (entry && !stream) {
    catalog->RemoveKey("Metadata");
    catalog->SetChanged(true);
    MarkOwnerChanged(catalog);
  }
  if (stream) {
    // The bytes given are plain XML: a filter left on the stream would make
    // readers decode them.
    TElPDFDictionary* d = stream->GetDictionary();
    if (d && (d->GetValue("Filter") || d->GetValue("DecodeParms"))) {
      d->RemoveKey("Filter");
      d->RemoveKey("DecodeParms");
      d->SetChanged(true);
    }
    stream->SetData(xmp);
    MarkOwnerChanged(stream);
    return;
  }
  TElPDFStream* s = CreatePDFStream(FPDFFile.get());
  s->SetData(xmp);
  // Type and Subtype are set only on a new stream; a reused one keeps the entries it has.
  s->GetDictionary()->SetNameValue("Type", "Metadata", false);
  s->GetDictionary()->SetNameValue("Subtype", "XML", false);
  int32_t number = 0, generation = 0;
  // Has to come before CreateReference, because it assigns the number that the reference uses.
  AddObject(s, number, generation);
  catalog->SetValue("Metadata", CreateReference(number, generation));
  catalog->SetChanged(true);
  MarkOwnerChanged(catalog);
}

void TElPDFDocument::ReadDSS(TElPDFPublicKeyRevocationInfo& info) {
  // Cleared before anything is looked up, so a document without a DSS leaves the record empty
  // instead of holding data from an earlier read.
  info.Clear();
  TElPDFDictionary* catalog = FPDFFile->GetTrailer() ? GetCatalog() : nullptr;
  TElPDFDictionary* dss = catalog ? GetDictDictionary(catalog, "DSS", false) : nullptr;
  if (!dss) return;
  ForEachReferencedStream(info, dss, "Certs", [&](const ByteArray& der) {
    TElX509Certificate cert;
    cert.LoadFromBuffer(der);
    info.GetCertificates().Add(&cert, true);
    return std::string();
  });
  ForEachReferencedStream(info, dss, "OCSPs", [&](const ByteArray& data) {
    info.SetOCSPResponse(info.AddOCSPResponse(), data);
    return std::string();
  });
  ForEachReferencedStream(info, dss, "CRLs", [&](const ByteArray& data) {
    // The CRL is loaded in place, in a slot added beforehand. Both ways of failing, an exception
    // and a nonzero code, remove that slot again, so the record doesn't keep a half-loaded CRL.
    // The exception is passed on to ForEachReferencedStream, which notes it against the entry.
    const int32_t i = info.AddCRL();
    int32_t code = 0;
    try {
      code = info.GetCRL(i)->LoadFromBuffer(data);
    } catch (...) {
      info.RemoveCRL(i);
      throw;
    }
    if (code == 0) return std::string();
    info.RemoveCRL(i);
    return Format("CRL not loaded (error 0x%X)", unsigned(code));
  });
}

bool TElPDFDocument::HasNoTemplates() {
  TElPDFDictionary* names = FPDFFile->GetTrailer() ? GetNamesDictionary() : nullptr;
  TElPDFDictionary* templates = names ? GetDictDictionary(names, "Templates", false) : nullptr;
  TElPDFArray* list = templates ? GetDictArray(templates, "Names", false) : nullptr;
  return !list || list->GetCount() == 0;
}

// Does two independent things: gives the form its own copy of default resources that it shares
// with a page, then fills in the legal attestation. The first happens even when the attestation is
// disabled.
void TElPDFDocument::PrepareCertification() {
  // Page resources given as references, own or inherited.
  std::unordered_set<uint64_t> pageResources;
  // Guards against a loop in the Parent chain. It is cleared for each page because pages normally
  // share their ancestors, and a set kept from the previous page would end the walk too early.
  std::unordered_set<TElPDFDictionary*> walked;
  for (const auto& page : FPages) {
    walked.clear();
    TElPDFObject* at = page->FPage;
    for (int depth = 0; depth < PDF_MAX_NESTING; ++depth) {
      TElPDFDictionary* d = AsDict(at);
      if (!d || !walked.insert(d).second) break;
      if (TElPDFObject* res = d->GetValue("Resources")) {
        if (auto* ref = dynamic_cast<TElPDFRef*>(res))
          pageResources.insert(PDFObjectKey(ref->GetNumber(), ref->GetGeneration()));
        // The nearest Resources entry hides those further up, so the walk ends here even when the
        // entry is a direct dictionary and nothing was recorded.
        break;
      }
      at = d->GetValue("Parent");
    }
  }
  TElPDFDictionary* catalog = GetCatalog();
  TElPDFDictionary* form = catalog ? AsDict(catalog->GetValue("AcroForm")) : nullptr;
  auto* dr = form ? dynamic_cast<TElPDFRef*>(form->GetValue("DR")) : nullptr;
  // While DR and a page refer to the same object, a change to the form's resources would change
  // the page's too. If DR is 20 0 R and a page also uses 20 0 R, the form is moved to a copy under
  // a new number and the page keeps 20 0.
  if (dr && pageResources.count(PDFObjectKey(dr->GetNumber(), dr->GetGeneration()))) {
    if (TElPDFDictionary* shared = AsDict(dr)) {
      auto* copy = static_cast<TElPDFDictionary*>(shared->Clone());
      // Drops the trailing data taken over from the original, so that AddObject supplies the
      // file's line end.
      copy->SetTrailingData({});
      int32_t number = 0, generation = 0;
      AddObject(copy, number, generation);
      form->SetValue("DR", CreateReference(number, generation));
      form->SetChanged(true);
      MarkOwnerChanged(form);
    }
  }
  TElPDFLegalContentAttestation& legal = *FLegalContentAttestation;
  if (!legal.GetEnabled() || !catalog) return;
  TElPDFDictionary* dict = AsDict(catalog->GetValue("Legal"));
  // Also reached when Legal exists but isn't a dictionary; the entry is then replaced by a
  // reference to the new object.
  if (!dict) {
    dict = new TElPDFDictionary(FPDFFile.get());
    int32_t number = 0, generation = 0;
    AddObject(dict, number, generation);
    catalog->SetValue("Legal", CreateReference(number, generation));
    catalog->SetChanged(true);
    MarkOwnerChanged(catalog);
  }
  for (int i = 0; i < TElPDFLegalContentAttestation::kCountCount; ++i)
    if (legal.GetCount(i) >= 0)
      dict->SetIntegerValue(TElPDFLegalContentAttestation::kCountKeys[i], legal.GetCount(i), true);
  if (legal.GetOptionalContent()) dict->SetBooleanValue("OptionalContent", true, true);
  if (!legal.GetAttestation().empty())
    dict->SetStringValueRaw("Attestation", EncodePDFTextString(legal.GetAttestation()), PDF_STRING_LITERAL, true);
  dict->SetChanged(true);
  // An existing dictionary may sit directly inside another object, so its owner has to be marked
  // along with the dictionary itself.
  MarkOwnerChanged(dict);
}

// Returns false when the handler asks to cancel, and the caller is expected to stop then. Without
// a handler it returns true.
bool TElPDFDocument::ReportProgress(int32_t percent) {
  bool cancel = false;
  if (OnProgress) OnProgress(this, percent, cancel);
  return !cancel;
}

}  // namespace ovik
