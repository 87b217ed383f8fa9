// The signature half of the document: the lists of signatures and empty
// signature fields, read from the form and the page annotations, and the
// operations that add and queue them.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "crypto/random/random.h"
#include "pdf/document/document_errors.h"
#include "pdf/document/handler_registry.h"
#include "pdf/document/pdf_document.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"
#include "rtl/datetime.h"
#include "rtl/text.h"

namespace ovik {
namespace {

TElPDFDictionary* SigAsDict(TElPDFObject* o) { return PDFCast<TElPDFDictionary>(ResolvePDFObject(o)); }

bool IsSignatureFieldType(TElPDFDictionary* d) { return LowerCase(GetDictName(d, "FT", "", false)) == "sig"; }

std::string FieldPartialName(TElPDFDictionary* d) { return DecodePDFTextString(GetDictString(d, "T", false)); }

// The dotted name of a field: the partial names up the /Parent chain. Each
// ancestor is taken once and the chain is cut at the nesting cap, so a
// /Parent loop ends the walk.
std::string FullFieldName(TElPDFDictionary* field) {
  std::string name = FieldPartialName(field);
  std::unordered_set<TElPDFDictionary*> seen{field};
  TElPDFDictionary* at = field;
  for (int depth = 0; depth < PDF_MAX_NESTING; ++depth) {
    TElPDFDictionary* parent = SigAsDict(at->GetValue("Parent"));
    if (!parent || !seen.insert(parent).second) break;
    const std::string t = FieldPartialName(parent);
    if (!t.empty()) name = t + "." + name;
    at = parent;
  }
  return name;
}

void AddStringsOf(TElPDFArray* array, TElStringList& out, bool names) {
  if (!array) return;
  for (int32_t i = 0; i < array->GetCount(); ++i) {
    TElPDFObject* item = ResolvePDFObject(array->GetItem(i));
    if (names) {
      if (auto* n = PDFCast<TElPDFName>(item)) out.Add(n->GetName());
    } else if (auto* s = dynamic_cast<TElPDFString*>(item)) {
      out.Add(DecodePDFTextString(s->GetValue()));
    }
  }
}

// Four numbers of a rectangle; false for another shape.
bool ReadRect(TElPDFDictionary* d, double (&r)[4]) {
  TElPDFArray* rect = GetDictArray(d, "Rect", false);
  if (!rect || rect->GetCount() != 4) return false;
  for (int32_t i = 0; i < 4; ++i) {
    auto* n = PDFCast<TElPDFReal>(ResolvePDFObject(rect->GetItem(i)));
    if (!n) return false;
    r[i] = double(n->GetValue());
  }
  return true;
}

// A byte-range number: whole, and well inside 64 bits (files past 4 GiB
// keep their true offsets).
bool WholeNumber(TElPDFReal* n, int64_t& value) {
  if (!n) return false;
  const long double v = n->GetValue();
  if (!(v > -4.0e18L && v < 4.0e18L) || v != std::floor(v)) return false;
  value = int64_t(v);
  return true;
}

int32_t DigestIdOfSeedName(const std::string& name) {
  if (name == "SHA1") return 0x7101;
  if (name == "SHA256") return 0x7104;
  if (name == "SHA384") return 0x7105;
  if (name == "SHA512") return 0x7106;
  if (name == "RIPEMD160") return 0x7109;
  return 0;
}

}  // namespace

TElPDFSignature* TElPDFDocument::GetSignature(int32_t index) const {
  if (index < 0 || index >= GetSignatureCount()) RaiseIndexOutOfBounds(index);
  return FSignatures[size_t(index)].get();
}

TElPDFSignatureInfo* TElPDFDocument::GetEmptySignatureField(int32_t index) const {
  if (index < 0 || index >= GetEmptySignatureFieldCount()) RaiseIndexOutOfBounds(index);
  return FEmptySignatureFields[size_t(index)].get();
}

TElPDFRemovedSignatureInfo* TElPDFDocument::GetRemovedSignature(int32_t index) const {
  if (index < 0 || index >= GetRemovedSignatureCount()) RaiseIndexOutOfBounds(index);
  return FRemovedSignatures[size_t(index)].get();
}

void TElPDFDocument::ClearSignatures() { FSignatures.clear(); }

void TElPDFDocument::SetVersion(int32_t version) {
  for (const auto& s : FSignatures)
    if (s->FLoaded) throw EElPDFDocumentError(PDF_ERROR_VERSION_OF_SIGNED, "Cannot modify version in signed document");
  FPDFFile->SetVersion(version);
}

int32_t TElPDFDocument::IndexOfPage(TElPDFObject* page) const {
  TElPDFObject* target = ResolvePDFObject(page);
  if (!target) return -1;
  for (size_t i = 0; i < FPages.size(); ++i)
    if (FPages[i]->FPage == target) return int32_t(i);
  return -1;
}

void TElPDFDocument::CheckCanAddSignature() {
  if (FEncrypted) throw EElPDFDocumentError(0xB0111, "Cannot sign encrypted document");
  if (FDecrypted && FDecryptionMode != 2)
    throw EElPDFDocumentError(0xB0116, "Cannot sign encrypted document. Invalid decryption mode.");
  if (FSignatureUpdated)
    throw EElPDFSignatureError(PDF_ERROR_MODIFIED_AFTER_UPDATE, "Cannot modify document after signature update");
}

int32_t TElPDFDocument::AddSignature() {
  CheckCanAddSignature();
  auto sig = std::make_unique<TElPDFSignature>(this);
  sig->FSigningTime = NowUTC();
  FSignatures.push_back(std::move(sig));
  return GetSignatureCount() - 1;
}

int32_t TElPDFDocument::AddSignatureInEmptyField(int32_t index) {
  CheckCanAddSignature();
  for (auto& s : FSignatures)
    if (!s->FLoaded) throw EElPDFDocumentError(0xB0121, "Cannot add more than one signature");
  if (index < 0 || index >= GetEmptySignatureFieldCount()) return -1;
  TElPDFSignatureInfo* field = FEmptySignatureFields[size_t(index)].get();
  auto sig = std::make_unique<TElPDFSignature>(this);
  sig->FSigningTime = NowUTC();
  sig->FSignatureDictionary = field->FFieldDictionary;
  sig->FInExistingField = true;
  sig->FInvisible = false;
  sig->FSignatureName = field->FFieldName;
  if (field->FPage >= 0 && field->FPage < sig->GetWidgetProps().GetPageCount()) sig->SetPage(field->FPage);
  sig->FLockAction = field->FRequiredLockAction;
  sig->FLockFields.SetText(field->FRequiredLockFields.GetText());
  sig->FLockPermissions = field->FRequiredAllowedChanges;
  FSignatures.push_back(std::move(sig));
  return GetSignatureCount() - 1;
}

void TElPDFDocument::RemoveSignature(int32_t index, uint8_t mode) {
  if (FSignatureUpdated)
    throw EElPDFSignatureError(PDF_ERROR_MODIFIED_AFTER_UPDATE, "Cannot modify document after signature update");
  if (index < 0 || index >= GetSignatureCount()) RaiseIndexOutOfBounds(index);
  auto sig = std::move(FSignatures[size_t(index)]);
  FSignatures.erase(FSignatures.begin() + index);
  FRemovedSignatures.push_back(std::make_unique<TElPDFRemovedSignatureInfo>(std::move(sig), mode));
}

void TElPDFDocument::RemoveEmptySignatureField(int32_t index, uint8_t mode) {
  if (FSignatureUpdated)
    throw EElPDFSignatureError(PDF_ERROR_MODIFIED_AFTER_UPDATE, "Cannot modify document after signature update");
  if (index < 0 || index >= GetEmptySignatureFieldCount()) RaiseIndexOutOfBounds(index);
  auto field = std::move(FEmptySignatureFields[size_t(index)]);
  FEmptySignatureFields.erase(FEmptySignatureFields.begin() + index);
  FRemovedSignatures.push_back(std::make_unique<TElPDFRemovedSignatureInfo>(std::move(field), mode));
}

std::vector<TElPDFDictionary*> TElPDFDocument::CollectSignatureFieldCandidates(TElPDFDictionary* catalog) {
  std::vector<TElPDFDictionary*> candidates;
  if (TElPDFDictionary* form = SigAsDict(catalog->GetValue("AcroForm")))
    if (auto* fields = PDFCast<TElPDFArray>(ResolvePDFObject(form->GetValue("Fields"))))
      for (int32_t i = 0; i < fields->GetCount(); ++i)
        if (TElPDFDictionary* f = SigAsDict(fields->GetItem(i))) candidates.push_back(f);
  std::vector<TElPDFDictionary*> pages;
  for (auto& p : FPages) pages.push_back(p->FPage);
  if (pages.empty()) {
    // The page list is made by the same walk; it is empty only for a tree
    // without pages, where the walk finds none either.
    if (TElPDFDictionary* root = SigAsDict(catalog->GetValue("Pages")))
      WalkKidsTree(root, [&](TElPDFDictionary* node) {
        if (GetDictName(node, "Type", "Pages", false) == "Pages") return true;
        pages.push_back(node);
        return false;
      });
  }
  for (TElPDFDictionary* page : pages) {
    auto* annots = PDFCast<TElPDFArray>(ResolvePDFObject(page->GetValue("Annots")));
    if (!annots || PDFCast<TElPDFDictionary>(annots)) continue;
    for (int32_t i = 0; i < annots->GetCount(); ++i) {
      TElPDFDictionary* a = SigAsDict(annots->GetItem(i));
      if (a && (a->GetValue("Kids") || IsSignatureFieldType(a))) candidates.push_back(a);
    }
  }
  // Every field followed by its descendants, depth first, each once.
  std::vector<TElPDFDictionary*> flat;
  std::unordered_set<TElPDFDictionary*> taken;
  for (TElPDFDictionary* c : candidates)
    WalkKidsTree(c, [&](TElPDFDictionary* node) {
      if (!taken.insert(node).second) return false;
      flat.push_back(node);
      return true;
    });
  return flat;
}

int32_t TElPDFDocument::CountFormListedSignatures() {
  TElPDFDictionary* trailer = FPDFFile->GetTrailer();
  TElPDFDictionary* catalog = trailer ? SigAsDict(trailer->GetValue("Root")) : nullptr;
  TElPDFDictionary* form = catalog ? SigAsDict(catalog->GetValue("AcroForm")) : nullptr;
  auto* fields = form ? PDFCast<TElPDFArray>(ResolvePDFObject(form->GetValue("Fields"))) : nullptr;
  if (!fields || PDFCast<TElPDFDictionary>(fields)) return 0;
  std::unordered_set<TElPDFDictionary*> values;
  for (int32_t i = 0; i < fields->GetCount(); ++i)
    if (TElPDFDictionary* f = SigAsDict(fields->GetItem(i)))
      WalkKidsTree(f, [&](TElPDFDictionary* node) {
        if (IsSignatureFieldType(node))
          if (TElPDFDictionary* v = SigAsDict(node->GetValue("V"))) values.insert(v);
        return true;
      });
  int32_t n = 0;
  for (const auto& s : FSignatures) n += values.count(s->FSignatureDictionary) ? 1 : 0;
  return n;
}

void TElPDFDocument::ReadSignatures() {
  ReadDocumentDSS();
  TElPDFDictionary* trailer = FPDFFile->GetTrailer();
  if (!trailer || !dynamic_cast<TElPDFRef*>(trailer->GetValue("Root"))) return;
  TElPDFDictionary* catalog = SigAsDict(trailer->GetValue("Root"));
  if (!catalog) return;
  auto listed = [&](TElPDFDictionary* d) {
    for (auto& s : FSignatures)
      if (s->FSignatureDictionary == d) return true;
    return false;
  };
  if (TElPDFDictionary* perms = SigAsDict(catalog->GetValue("Perms")))
    if (TElPDFDictionary* ur3 = SigAsDict(perms->GetValue("UR3")); ur3 && !listed(ur3)) {
      auto sig = std::make_unique<TElPDFSignature>(this);
      try {
        ReadSignatureDictionary(ur3, nullptr, *sig);
        sig->FSignatureDictionary = ur3;
        sig = SignedRecord(std::move(sig), nullptr);
        sig->FLoaded = true;
        sig->FSignatureName = "UsageRightsSignature-" + std::to_string(RandomInt(1000000000u));
        FSignatures.push_back(std::move(sig));
      } catch (const std::exception& e) {
        if (IsFatal(e)) throw;
      }
    }
  TRevisionSearch search;
  search.Budget = FSignedDictionaryWorkLimit;
  for (TElPDFDictionary* field : CollectSignatureFieldCandidates(catalog)) {
    if (!IsSignatureFieldType(field)) continue;
    const std::string t = FieldPartialName(field);
    if (!t.empty()) FSignatureFieldNames.Add(t);
    TElPDFObject* v = field->GetValue("V");
    if (!v) {
      try {
        FEmptySignatureFields.push_back(ReadEmptyField(field));
      } catch (const std::exception& e) {
        if (IsFatal(e)) throw;
      }
      continue;
    }
    TElPDFDictionary* current = SigAsDict(v);
    if (current && listed(current)) continue;
    std::unique_ptr<TElPDFSignature> sig;
    try {
      if (current && dynamic_cast<TElPDFRef*>(v)) {
        sig = std::make_unique<TElPDFSignature>(this);
        ReadSignatureDictionary(current, field, *sig);
        sig->FSignatureDictionary = current;
        sig = SignedRecord(std::move(sig), field);
      }
    } catch (const std::exception& e) {
      if (IsFatal(e)) throw;
      sig.reset();
    }
    // A value that does not read as a signature hides none that an earlier
    // revision signed: that one is listed, judged against the value.
    try {
      if (!sig) sig = EarlierSignature(field, current, search);
    } catch (const std::exception& e) {
      if (IsFatal(e)) throw;
    }
    if (!sig) continue;
    sig->FLoaded = true;
    sig->FSignatureName = t;
    sig->FFullSignatureName = FullFieldName(field);
    FSignatures.push_back(std::move(sig));
  }
  // Earliest revision first: by where each dictionary stands in the file.
  auto where = [](const TElPDFSignature* s) {
    TElPDFObject* o = s->FSignatureDictionary;
    for (int depth = 0; o && o->GetParent() && depth < PDF_MAX_NESTING; ++depth) o = o->GetParent();
    return o ? o->GetSourceOffset() : int64_t(0);
  };
  std::stable_sort(FSignatures.begin(), FSignatures.end(),
                   [&](const auto& a, const auto& b) { return where(a.get()) < where(b.get()); });
}

TElPDFDictionary* TElPDFDocument::FindFieldOfSignature(TElPDFDictionary* sigDict) {
  TElPDFDictionary* catalog = GetCatalog();
  TElPDFDictionary* form = catalog ? SigAsDict(catalog->GetValue("AcroForm")) : nullptr;
  auto* fields = form ? PDFCast<TElPDFArray>(ResolvePDFObject(form->GetValue("Fields"))) : nullptr;
  if (!fields) return nullptr;
  // Last to first, a field's kids before the field, each dictionary once.
  std::unordered_set<TElPDFDictionary*> seen;
  struct Step {
    TElPDFDictionary* Node;
    int Depth;
    bool Expanded;
  };
  std::vector<Step> work;
  for (int32_t i = 0; i < fields->GetCount(); ++i)
    if (TElPDFDictionary* f = SigAsDict(fields->GetItem(i))) work.push_back({f, 0, false});
  while (!work.empty()) {
    Step s = work.back();
    work.pop_back();
    if (s.Expanded) {
      if (SigAsDict(s.Node->GetValue("V")) == sigDict) return s.Node;
      continue;
    }
    if (!seen.insert(s.Node).second) continue;
    work.push_back({s.Node, s.Depth, true});
    auto* kids = PDFCast<TElPDFArray>(ResolvePDFObject(s.Node->GetValue("Kids")));
    if (!kids || PDFCast<TElPDFDictionary>(kids) || s.Depth + 1 >= PDF_MAX_NESTING) continue;
    for (int32_t i = 0; i < kids->GetCount(); ++i)
      if (TElPDFDictionary* k = SigAsDict(kids->GetItem(i))) work.push_back({k, s.Depth + 1, false});
  }
  return nullptr;
}

void TElPDFDocument::ReadSignatureDictionary(TElPDFDictionary* d, TElPDFDictionary* field, TElPDFSignature& sig) {
  GetDictName(d, "Type", "Sig", false);
  const std::string filter = GetDictName(d, "Filter", "", true);
  const std::string subFilter = GetDictName(d, "SubFilter", "", false);
  GetDictString(d, "Contents", true);
  auto* contents = dynamic_cast<TElPDFString*>(ResolvePDFObject(d->GetValue("Contents")));
  if (!contents) throw EElPDFDocumentError(PDF_ERROR_INVALID_SIGNATURE_INFO, "Invalid signature information");
  sig.FContents = contents;
  if (subFilter == "adbe.x509.rsa_sha1" && !d->GetValue("Cert")) throw EElPDFSilentError(0xB0006, "");
  TElPDFArray* byteRange = GetDictArray(d, "ByteRange", true);
  if (auto* refs = PDFCast<TElPDFArray>(ResolvePDFObject(d->GetValue("Reference")));
      refs && !PDFCast<TElPDFDictionary>(refs)) {
    for (int32_t i = 0; i < refs->GetCount(); ++i) {
      TElPDFDictionary* rd = SigAsDict(refs->GetItem(i));
      if (!rd) throw EElPDFDocumentError(PDF_ERROR_INVALID_SIGNATURE_INFO, "Invalid signature information");
      TElPDFSigRefEntry* ref = sig.AddReference();
      ref->LoadFromDictionary(rd);
      sig.FRefDigestMethod = ref->FDigestMethod;
      if (ref->FTransformMethod == prtDocMDP) sig.FAllowedChanges = PermissionsToAllowedChanges(ref->FP);
    }
  }
  if (!field) field = FindFieldOfSignature(d);
  sig.FSignatureType = 0;
  if (sig.GetReferenceCount() > 0) {
    const uint8_t t = sig.GetReference(0)->FTransformMethod;
    sig.FSignatureType = (t == prtDocMDP || t == prtFieldMDP) ? 1 : (t == prtUR || t == prtUR3) ? 2 : t == prtIdentity ? 3 : 4;
  }
  if (sig.FSignatureType == 1) {
    TElPDFSigRefEntry* fieldMDP = nullptr;
    TElPDFSigRefEntry* docMDP = nullptr;
    for (int32_t i = 0; i < sig.GetReferenceCount(); ++i) {
      TElPDFSigRefEntry* r = sig.GetReference(i);
      if (r->FTransformMethod == prtFieldMDP) fieldMDP = r;
      if (r->FTransformMethod == prtDocMDP) docMDP = r;
    }
    if (fieldMDP && !docMDP) {
      sig.FFieldLockOnly = true;
      sig.FLockData = fieldMDP->FData;
      sig.FLockAction = fieldMDP->FAction;
      sig.FLockFields.SetText(fieldMDP->FFields.GetText());
      sig.FSignatureType = 0;
      if (TElPDFDictionary* lock = field ? SigAsDict(field->GetValue("Lock")) : nullptr)
        sig.FLockPermissions = PermissionsToAllowedChanges(GetDictInteger(lock, "P", 3, false));
    }
  }
  sig.FAuthorName = DecodePDFTextString(GetDictString(d, "Name", false));
  const ByteArray m = GetDictString(d, "M", false);
  sig.FSigningTime = PDFDateToDateTime(std::string(m.begin(), m.end()));
  sig.FLocation = DecodePDFTextString(GetDictString(d, "Location", false));
  sig.FReason = DecodePDFTextString(GetDictString(d, "Reason", false));
  sig.FContactInfo = DecodePDFTextString(GetDictString(d, "ContactInfo", false));
  sig.FCustomData = GetDictString(d, FCustomDataKey, false);
  sig.GetBuildProperties().Load(GetDictDictionary(d, "Prop_Build", false));
  TElPDFSignatureWidgetProps& w = sig.GetWidgetProps();
  sig.FInvisible = true;
  if (field) {
    sig.FInvisible = !GetDictDictionary(field, "AP", false);
    const int32_t page = IndexOfPage(field->GetValue("P"));
    if (page != sig.GetPage()) sig.SetPage(page);
    if (double r[4]; ReadRect(field, r)) {
      // Corners may come in any order: the box is their span.
      w.FAutoSize = w.FAutoPos = false;
      w.FOffsetX = std::min(r[0], r[2]);
      w.FOffsetY = std::min(r[1], r[3]);
      w.FWidth = std::max(r[0], r[2]) - w.FOffsetX;
      w.FHeight = std::max(r[1], r[3]) - w.FOffsetY;
      if (w.FWidth == 0 || w.FHeight == 0) sig.FInvisible = true;
    }
  } else if (sig.GetPage() >= 0) {
    sig.SetPage(-1);
  }
  if (byteRange->GetCount() % 2 != 0)
    throw EElPDFDocumentError(PDF_ERROR_INVALID_SIGNATURE_INFO, "Invalid signature information");
  sig.ClearByteRanges();
  for (int32_t i = 0; i < byteRange->GetCount(); i += 2) {
    auto* a = PDFCast<TElPDFReal>(ResolvePDFObject(byteRange->GetItem(i)));
    auto* b = PDFCast<TElPDFReal>(ResolvePDFObject(byteRange->GetItem(i + 1)));
    int64_t offset = 0, length = 0;
    if (!WholeNumber(a, offset) || !WholeNumber(b, length))
      throw EElPDFDocumentError(PDF_ERROR_INVALID_SIGNATURE_INFO, "Invalid signature information");
    sig.AddByteRange(offset, length);
  }
  if (!FActivateSecurityHandlers) return;
  std::unique_ptr<TElPDFSecurityHandler> handler;
  try {
    handler = CreateSignatureHandler(filter, subFilter);
  } catch (const std::exception& e) {
    if (IsFatal(e)) throw;
    return;
  }
  TElPDFSecurityHandler* h = handler.release();
  FActivatedSecurityHandlers.push_back(h);
  sig.SetHandler(h);
  try {
    h->CheckSignatureDictionary(d, sig.FSignatureType);
    h->LoadCustomSignatureProps(d, sig.FSignatureType);
  } catch (const std::exception& e) {
    if (IsFatal(e)) throw;
  }
}

std::unique_ptr<TElPDFSignatureInfo> TElPDFDocument::ReadEmptyField(TElPDFDictionary* field) {
  auto info = std::make_unique<TElPDFSignatureInfo>();
  info->FFieldName = FieldPartialName(field);
  info->FFullFieldName = FullFieldName(field);
  info->FMappingName = DecodePDFTextString(GetDictString(field, "TM", false));
  info->FAlternateName = DecodePDFTextString(GetDictString(field, "TU", false));
  info->FFieldDictionary = field;
  info->FFieldFlags = uint32_t(GetDictInteger(field, "Ff", 0, false)) & 7u;
  if (TElPDFDictionary* sv = GetDictDictionary(field, "SV", false)) {
    info->FRequiredConstraints = uint32_t(GetDictInteger(sv, "Ff", 0, false)) & 0x1FFu;
    info->FRequiredFilter = GetDictName(sv, "Filter", "", false);
    AddStringsOf(GetDictArray(sv, "SubFilter", false), info->FRequiredSubfilters, true);
    TElStringList digests;
    AddStringsOf(GetDictArray(sv, "DigestMethod", false), digests, true);
    for (int32_t i = 0; i < digests.GetCount(); ++i)
      if (int32_t id = DigestIdOfSeedName(digests[i])) info->FRequiredDigestAlgorithms.push_back(id);
    AddStringsOf(GetDictArray(sv, "Reasons", false), info->FRequiredReasons, false);
    if (TElPDFDictionary* ts = GetDictDictionary(sv, "TimeStamp", false)) {
      const ByteArray url = GetDictString(ts, "URL", false);
      info->FTSPURL.assign(url.begin(), url.end());
      info->FTimestampRequired = GetDictInteger(ts, "Ff", 0, false) == 1;
    }
    AddStringsOf(GetDictArray(sv, "LegalAttestation", false), info->FLegalAttestations, true);
    info->FAddRevInfo = GetDictBoolean(sv, "AddRevInfo", false, false);
  }
  info->FRequiredLockAction = 3;
  if (TElPDFDictionary* lock = GetDictDictionary(field, "Lock", false)) {
    info->FRequiredAllowedChanges = PermissionsToAllowedChanges(GetDictInteger(lock, "P", -1, false));
    const std::string action = GetDictName(lock, "Action", "", false);
    if (!action.empty()) {
      if (action == "All") info->FRequiredLockAction = 0;
      if (action == "Include") info->FRequiredLockAction = 1;
      if (action == "Exclude") info->FRequiredLockAction = 2;
      AddStringsOf(GetDictArray(lock, "Fields", false), info->FRequiredLockFields, false);
    }
  }
  TElPDFDictionary* widget = nullptr;
  if (GetDictName(field, "Type", "", false) == "Annot") {
    widget = field;
  } else if (TElPDFArray* kids = GetDictArray(field, "Kids", false)) {
    for (int32_t i = 0; i < kids->GetCount() && !widget; ++i) {
      TElPDFDictionary* k = SigAsDict(kids->GetItem(i));
      if (k && GetDictName(k, "Type", "", false) == "Annot") widget = k;
    }
  }
  if (widget) {
    info->FInvisible = !GetDictDictionary(widget, "AP", false);
    info->FPage = std::max(IndexOfPage(widget->GetValue("P")), 0);
    if (double r[4]; ReadRect(widget, r)) {
      const auto clamp = [](double v) { return int32_t(std::clamp<double>(std::trunc(v), INT32_MIN / 2, INT32_MAX / 2)); };
      const int32_t x1 = clamp(r[0]), y1 = clamp(r[1]), x2 = clamp(r[2]), y2 = clamp(r[3]);
      info->FOffsetX = std::min(x1, x2);
      info->FOffsetY = std::min(y1, y2);
      info->FViewWidth = std::max(x1, x2) - info->FOffsetX;
      info->FViewHeight = std::max(y1, y2) - info->FOffsetY;
      if (info->FViewWidth == 0 || info->FViewHeight == 0) info->FInvisible = true;
    }
  }
  return info;
}

}  // namespace ovik
