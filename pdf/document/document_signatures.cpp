// The signature half of the document: the lists of signatures and empty
// signature fields, read from the form and the page annotations, and the
// operations that add and queue them.
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "crypto/random/random.h"
#include "pdf/document/document_errors.h"
#include "pdf/document/handler_registry.h"
#include "pdf/document/pdf_document.h"
#include "pdf/document/signed_revision.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"
#include "rtl/datetime.h"
#include "rtl/text.h"

namespace ovik {
namespace {

TElPDFDictionary* SigAsDict(TElPDFObject* o) { return PDFCast<TElPDFDictionary>(ResolvePDFObject(o)); }

// The field and its ancestors up the /Parent chain, nearest first. Each is
// taken once and the chain is cut at the nesting cap, so a /Parent loop
// ends the walk.
std::vector<TElPDFDictionary*> FieldLineage(TElPDFDictionary* field) {
  std::vector<TElPDFDictionary*> line;
  std::unordered_set<TElPDFDictionary*> seen;
  for (TElPDFDictionary* at = field; at && int(line.size()) <= PDF_MAX_NESTING && seen.insert(at).second;
       at = SigAsDict(at->GetValue("Parent")))
    line.push_back(at);
  return line;
}

// Where a field finds an entry it takes from its ancestors when it lacks
// it (/FT, /V, /Ff, /DA): the nearest of them that holds it; the field
// itself when none does.
TElPDFDictionary* EntryOwner(TElPDFDictionary* field, const char* key) {
  for (TElPDFDictionary* at : FieldLineage(field))
    if (at->GetValue(key)) return at;
  return field;
}

TElPDFObject* InheritedEntry(TElPDFDictionary* field, const char* key) {
  return EntryOwner(field, key)->GetValue(key);
}

bool IsSignatureFieldType(TElPDFDictionary* d) {
  auto* type = PDFCast<TElPDFName>(ResolvePDFObject(InheritedEntry(d, "FT")));
  return type && LowerCase(type->GetName()) == "sig";
}

// A signature field that holds its value itself: a field of its own (a
// name or a type of its own, or no parent: not a widget of the field
// above it) that holds a /V of its own, or none of whose kids is a field
// (they are its widgets, if any).
bool ReadsAsSignatureField(TElPDFDictionary* d) {
  if (!d->GetValue("T") && !d->GetValue("FT") && SigAsDict(d->GetValue("Parent"))) return false;
  auto* kids = PDFCast<TElPDFArray>(ResolvePDFObject(d->GetValue("Kids")));
  if (kids && !PDFCast<TElPDFDictionary>(kids) && !d->GetValue("V"))
    for (int32_t i = 0; i < kids->GetCount(); ++i)
      if (TElPDFDictionary* k = SigAsDict(kids->GetItem(i)); k && k->GetValue("T")) return false;
  return IsSignatureFieldType(d);
}

std::string FieldPartialName(TElPDFDictionary* d) { return DecodePDFTextString(GetDictString(d, "T", false)); }

// The dotted name of a field: the partial names up the /Parent chain.
std::string FullFieldName(TElPDFDictionary* field) {
  std::string name;
  for (TElPDFDictionary* at : FieldLineage(field)) {
    const std::string t = FieldPartialName(at);
    if (at == field) name = t;
    else if (!t.empty()) name = t + "." + name;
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

// Whether the number is written as 1 to 18 digits alone.
bool PlainDigits(TElPDFReal* n) {
  const ByteSpan raw = n->RawData();
  return !raw.empty() && raw.size() <= 18 &&
         std::all_of(raw.begin(), raw.end(), [](uint8_t c) { return c >= '0' && c <= '9'; });
}

int32_t DigestIdOfSeedName(const std::string& name) {
  if (name == "SHA1") return 0x7101;
  if (name == "SHA256") return 0x7104;
  if (name == "SHA384") return 0x7105;
  if (name == "SHA512") return 0x7106;
  if (name == "RIPEMD160") return 0x7109;
  return 0;
}

// What the walk of a revision's fields asks of a field that has neither a
// parent nor kids and names its type itself: its own object answers all
// of it, so a later revision that holds that object where an earlier one
// read it has the same answers without reading it again.
struct TFieldFacts {
  int64_t Offset = 0;
  bool SignatureType = false, ReadsAsField = false, ValueIsReference = false;
  int32_t ValueNumber = 0, ValueGeneration = 0;
};
using TFieldFactsMemo = std::unordered_map<uint64_t, TFieldFacts>;

// A field the walk reached: its dictionary, or, for an object whose facts
// an earlier revision gave, its number and those facts.
struct TFieldNode {
  TElPDFDictionary* Dict = nullptr;
  TElPDFObject* Item = nullptr;
  bool Known = false;
  int32_t Number = 0, Generation = 0;
  TFieldFacts Facts;
};

// The facts of the object's value, when its object alone answers them.
std::optional<TFieldFacts> FieldFactsOf(TElPDFDictionary* d, TElPDFRef* ref, int64_t offset) {
  auto* holder = PDFCast<TElPDFIndirect>(d->GetParent());
  if (!holder || holder->GetValue() != d || holder->GetNumber() != ref->GetNumber() ||
      holder->GetGeneration() != ref->GetGeneration() || d->GetValue("Parent") || d->GetValue("Kids"))
    return std::nullopt;
  if (TElPDFObject* type = d->GetValue("FT"); type && type->AsReference()) return std::nullopt;
  TFieldFacts facts;
  facts.Offset = offset;
  facts.SignatureType = IsSignatureFieldType(d);
  facts.ReadsAsField = ReadsAsSignatureField(d);
  if (TElPDFObject* v = d->GetValue("V"))
    if (TElPDFRef* value = v->AsReference()) {
      facts.ValueIsReference = true;
      facts.ValueNumber = value->GetNumber();
      facts.ValueGeneration = value->GetGeneration();
    }
  return facts;
}

// The form's fields and the annotations of the pages that may be signature
// fields (the pages the catalog's page tree reaches when none are given),
// each followed by its descendants, depth first, each once; `fromForm`
// takes how many of them /Fields reaches (they come first). With `memo`,
// the fields of a revision read only: an item of /Fields or /Annots that
// names an object the memo read at the offset the revision holds it at
// is not read again.
std::vector<TFieldNode> CollectFieldNodes(TElPDFDictionary* catalog, std::vector<TElPDFDictionary*> pages,
                                          size_t* fromForm, TFieldFactsMemo* memo, size_t* walked = nullptr) {
  auto nodeOf = [&](TElPDFObject* item) {
    TFieldNode node;
    node.Item = item;
    TElPDFRef* ref = memo && item ? item->AsReference() : nullptr;
    TElPDFSectionIndex::Entry entry;
    const bool placed =
        ref && ref->GetFile()->PeekXRefEntry(ref->GetNumber(), ref->GetGeneration(), entry) && !entry.Compressed;
    const uint64_t key = ref ? PDFObjectKey(ref->GetNumber(), ref->GetGeneration()) : 0;
    if (placed)
      if (auto at = memo->find(key); at != memo->end() && at->second.Offset == entry.Offset) {
        node.Known = true;
        node.Number = ref->GetNumber();
        node.Generation = ref->GetGeneration();
        node.Facts = at->second;
        return node;
      }
    node.Dict = SigAsDict(item);
    if (placed && node.Dict)
      if (std::optional<TFieldFacts> facts = FieldFactsOf(node.Dict, ref, entry.Offset)) (*memo)[key] = *facts;
    return node;
  };
  std::vector<TFieldNode> candidates;
  if (TElPDFDictionary* form = SigAsDict(catalog->GetValue("AcroForm")))
    if (auto* fields = PDFCast<TElPDFArray>(ResolvePDFObject(form->GetValue("Fields")))) {
      candidates.reserve(size_t(std::max(fields->GetCount(), 0)));
      for (int32_t i = 0; i < fields->GetCount(); ++i)
        if (TFieldNode f = nodeOf(fields->GetItem(i)); f.Dict || f.Known) candidates.push_back(f);
    }
  const size_t formCandidates = candidates.size();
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
    if (walked) *walked += size_t(std::max(annots->GetCount(), 0));
    for (int32_t i = 0; i < annots->GetCount(); ++i) {
      TFieldNode a = nodeOf(annots->GetItem(i));
      if (a.Dict ? a.Dict->GetValue("Kids") || IsSignatureFieldType(a.Dict) : a.Facts.SignatureType)
        candidates.push_back(a);
    }
  }
  // Every field followed by its descendants, depth first, each once. In a
  // revision, an object is one field whether it was read or known.
  std::vector<TFieldNode> flat;
  flat.reserve(candidates.size());
  std::unordered_set<TElPDFDictionary*> taken;
  std::unordered_set<uint64_t> takenObjects;
  if (memo) takenObjects.reserve(candidates.size());
  auto take = [&](TElPDFDictionary* d, int32_t number, int32_t generation) {
    if (d && !taken.insert(d).second) return false;
    if (!memo) return true;
    if (d) {
      auto* holder = PDFCast<TElPDFIndirect>(d->GetParent());
      if (!holder || holder->GetValue() != d || holder->GetInObjectStream()) return true;
      number = holder->GetNumber();
      generation = holder->GetGeneration();
    }
    return takenObjects.insert(PDFObjectKey(number, generation)).second;
  };
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (i == formCandidates && fromForm) *fromForm = flat.size();
    if (candidates[i].Known) {
      if (take(nullptr, candidates[i].Number, candidates[i].Generation)) flat.push_back(candidates[i]);
      continue;
    }
    WalkKidsTree(candidates[i].Dict, [&](TElPDFDictionary* node) {
      if (!take(node, 0, 0)) return false;
      TFieldNode reached;
      reached.Dict = node;
      flat.push_back(reached);
      return true;
    });
  }
  if (formCandidates == candidates.size() && fromForm) *fromForm = flat.size();
  if (walked) *walked += formCandidates + pages.size() + flat.size();
  return flat;
}

}  // namespace

TElPDFSignature* TElPDFDocument::GetSignature(int32_t index) {
  if (index < 0 || index >= GetSignatureCount()) RaiseIndexOutOfBounds(index);
  return FSignatures[size_t(index)].get();
}

TElPDFSignatureInfo* TElPDFDocument::GetEmptySignatureField(int32_t index) {
  if (index < 0 || index >= GetEmptySignatureFieldCount()) RaiseIndexOutOfBounds(index);
  return FEmptySignatureFields[size_t(index)].get();
}

TElPDFRemovedSignatureInfo* TElPDFDocument::GetRemovedSignature(int32_t index) const {
  if (index < 0 || index >= GetRemovedSignatureCount()) RaiseIndexOutOfBounds(index);
  return FRemovedSignatures[size_t(index)].get();
}

void TElPDFDocument::ClearSignatures() {
  ReadPendingSignatures();
  FSignatures.clear();
}

void TElPDFDocument::ReadPendingSignatures() {
  if (!FSignaturesPending) return;
  // The reading asks for what it has read so far.
  FSignaturesPending = false;
  try {
    ReadSignatures();
  } catch (...) {
    FSignatures.clear();
    FEmptySignatureFields.clear();
    FSignatureFieldNames.Clear();
    FDSSRevocationInfo->Clear();
    FSignaturesPending = true;
    throw;
  }
}

void TElPDFDocument::SetVersion(int32_t version) {
  ReadPendingSignatures();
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
  ReadPendingSignatures();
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

std::vector<TElPDFDictionary*> TElPDFDocument::CollectSignatureFieldCandidates(TElPDFDictionary* catalog,
                                                                               bool documentPages, size_t* fromForm) {
  std::vector<TElPDFDictionary*> pages;
  if (documentPages)
    for (auto& p : FPages) pages.push_back(p->FPage);
  std::vector<TElPDFDictionary*> flat;
  for (const TFieldNode& node : CollectFieldNodes(catalog, std::move(pages), fromForm, nullptr)) flat.push_back(node.Dict);
  return flat;
}

int32_t TElPDFDocument::CountFormListedSignatures() {
  ReadPendingSignatures();
  TElPDFDictionary* trailer = FPDFFile->GetTrailer();
  TElPDFDictionary* catalog = trailer ? SigAsDict(trailer->GetValue("Root")) : nullptr;
  TElPDFDictionary* form = catalog ? SigAsDict(catalog->GetValue("AcroForm")) : nullptr;
  auto* fields = form ? PDFCast<TElPDFArray>(ResolvePDFObject(form->GetValue("Fields"))) : nullptr;
  std::unordered_set<TElPDFDictionary*> values;
  for (int32_t i = 0; fields && !PDFCast<TElPDFDictionary>(fields) && i < fields->GetCount(); ++i)
    if (TElPDFDictionary* f = SigAsDict(fields->GetItem(i)))
      WalkKidsTree(f, [&](TElPDFDictionary* node) {
        if (ReadsAsSignatureField(node))
          if (TElPDFDictionary* v = SigAsDict(InheritedEntry(node, "V"))) values.insert(v);
        return true;
      });
  int32_t n = 0;
  for (const auto& s : FSignatures) n += s->FSignedFormListed || values.count(s->FSignatureDictionary) ? 1 : 0;
  return n;
}

void TElPDFDocument::ReadSignatures() {
  // Each earlier revision is read once for the whole reading.
  struct KeepRevisions {
    TElPDFDocument& d;
    explicit KeepRevisions(TElPDFDocument& doc) : d(doc) { d.FKeepRevisions = true; }
    ~KeepRevisions() {
      d.FKeepRevisions = false;
      d.FReadRevisions.clear();
      d.FDecryptedRevisionDicts.clear();
      // The revisions the records keep read what they still need on
      // demand: the blocks and the tables of the reading go.
      if (d.FRevisionBlocks) d.FRevisionBlocks->Release();
      if (d.FRevisionSections) d.FRevisionSections->Clear();
      d.FRevisionBlocks.reset();
      d.FRevisionSections.reset();
      d.FLatestBySections = {};
    }
  } keep(*this);
  // A file rebuilt because its last marker's chain does not read has its
  // revisions told by the chain its writers' latest section that reads
  // gives (a spent look is said where the signatures are judged).
  if (FPDFFile->GetRebuilt() && FPDFFile->GetChainSections().empty()) {
    try {
      bool spent = false;
      int64_t section = -1;
      if (auto latest = LatestRevisionBySections(spent, section))
        FPDFFile->SetRebuiltChain(latest->GetFile().GetChainSections());
    } catch (const std::exception& e) {
      if (IsFatal(e)) throw;
    }
  }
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
  const bool rebuiltBefore = FPDFFile->GetRebuilt();
  std::vector<TElPDFDictionary*> fields = CollectSignatureFieldCandidates(catalog, true);
  std::unordered_map<const TElPDFSignature*, TElPDFDictionary*> readFrom;
  std::vector<TElPDFDictionary*> unread;
  for (TElPDFDictionary* field : fields) {
    if (!ReadsAsSignatureField(field)) continue;
    const std::string t = FieldPartialName(field);
    if (!t.empty()) FSignatureFieldNames.Add(t);
    TElPDFObject* v = InheritedEntry(field, "V");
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
        ReadSignatureDictionary(current, field, *sig, true);
        sig->FSignatureDictionary = current;
        // Ranges that do not read cover no revision to judge it by.
        if (sig->FByteRangeFault.empty()) sig = SignedRecord(std::move(sig), field);
      } else if (current && GetDictName(current, "Type", "", false) == "Sig") {
        // A signature dictionary written in the field is no object of its
        // own, which a signer's ranges could leave its /Contents out of:
        // listed as the ranges that do not read are.
        sig = std::make_unique<TElPDFSignature>(this);
        sig->FSignatureDictionary = current;
        sig->FByteRangeFault =
            "the field's value is a signature dictionary written in the field, not an object of its own";
      }
    } catch (const std::exception& e) {
      if (IsFatal(e)) throw;
      sig.reset();
    }
    // A value that does not read as a signature hides none that an earlier
    // revision signed: the revisions below list that one.
    if (!sig) {
      unread.push_back(field);
      continue;
    }
    sig->FLoaded = true;
    sig->FSignatureName = t;
    sig->FFullSignatureName = FullFieldName(field);
    // A value whose ranges do not read is listed as it stands, showing
    // nothing it says, as no signed bytes tell it; the revisions below list
    // what they signed, and, when their reading passes its bound, the field
    // as one of them may have signed it.
    if (sig->FByteRangeFault.empty()) {
      readFrom[sig.get()] = field;
    } else {
      sig->ClearDictionaryValues();
      unread.push_back(field);
    }
    FSignatures.push_back(std::move(sig));
  }
  // A value read at a false offset rebuilt the table by a scan: the
  // document as it stands is then what the rebuilt table reaches, its form
  // too.
  if (!rebuiltBefore && FPDFFile->GetRebuilt()) {
    TElPDFDictionary* now = FPDFFile->GetTrailer();
    if (TElPDFDictionary* rebuilt = now ? SigAsDict(now->GetValue("Root")) : nullptr)
      fields = CollectSignatureFieldCandidates(rebuilt, true);
  }
  int64_t firstUnread = -1;
  const size_t setAsideUnread = PlaceSignedRevisionsByTheirOwnReading(firstUnread);
  ListSignaturesOfRevisions(fields, readFrom, unread);
  // The bound ran out before every revision a signature may have signed
  // was looked at: one record, not valid, says so, unless one does already.
  if (setAsideUnread > 0 &&
      std::none_of(FSignatures.begin(), FSignatures.end(), [](const auto& s) { return s->FRevisionsUnread; }))
    ListUnreadRevisions(firstUnread, setAsideUnread);
  // A value whose ranges do not read that a signed revision's signature is
  // judged against (its dictionary changed since, say) is listed as that
  // signature alone.
  std::unordered_set<TElPDFDictionary*> judged;
  for (const auto& s : FSignatures)
    if (s->FByteRangeFault.empty()) judged.insert(s->FSignatureDictionary);
  FSignatures.erase(std::remove_if(FSignatures.begin(), FSignatures.end(),
                                   [&](const auto& s) {
                                     return !s->FByteRangeFault.empty() && judged.count(s->FSignatureDictionary) > 0;
                                   }),
                    FSignatures.end());
  if (FPDFFile->GetRebuilt()) HideWhatTheChainTookOut(readFrom);
  // Earliest revision first: by the end of the revision each signed, or
  // where its dictionary stands in the file when its ranges cover none; of
  // two with one revision, a dictionary added after it goes last.
  auto where = [](const TElPDFSignature* s) {
    TElPDFObject* o = s->FSignatureDictionary;
    for (int depth = 0; o && o->GetParent() && !PDFCast<TElPDFIndirect>(o) && depth < PDF_MAX_NESTING; ++depth)
      o = o->GetParent();
    return o ? o->GetSourceOffset() : int64_t(0);
  };
  std::unordered_map<const TElPDFSignature*, std::tuple<int64_t, bool, int64_t>> order;
  for (const auto& s : FSignatures) {
    const int64_t at = where(s.get()), end = s->GetSignedRevisionEnd();
    order[s.get()] = {end >= 0 ? end : at, s->FSignedDictionaryState == psdAdded, at};
  }
  std::stable_sort(FSignatures.begin(), FSignatures.end(),
                   [&](const auto& a, const auto& b) { return order[a.get()] < order[b.get()]; });
}

namespace {

// Where a field stands in its file: the holding object's number and
// generation, then the keys down to it; empty when it cannot be placed.
std::string PlaceKey(TElPDFObject* object) {
  std::vector<std::string> path;
  TElPDFIndirect* holder = object ? HolderOf(object, path) : nullptr;
  if (!holder) return {};
  std::string key = std::to_string(holder->GetNumber()) + " " + std::to_string(holder->GetGeneration());
  for (auto at = path.rbegin(); at != path.rend(); ++at) key += "/" + *at;
  return key;
}

// How the field `now`, in a revision whose form reaches `reachable`,
// fails to hold a signature whose value `expected` accepts (any value,
// when it is empty); empty when it holds one.
std::string HiddenBy(TElPDFDictionary* now, const std::unordered_set<TElPDFDictionary*>& reachable,
                     const std::function<bool(TElPDFDictionary*)>& expected) {
  if (!now) return "its field was replaced by an object that is no field";
  if (!reachable.count(now)) return "its field was taken out of the form";
  if (!ReadsAsSignatureField(now)) return "its field was made no signature field";
  TElPDFObject* v = InheritedEntry(now, "V");
  if (!v) return "its field's value was taken out";
  if (expected && !expected(SigAsDict(v))) return "its field was given another value";
  return {};
}

}  // namespace

void TElPDFDocument::HideWhatTheChainTookOut(
    const std::unordered_map<const TElPDFSignature*, TElPDFDictionary*>& readFrom) {
  const int64_t end = FPDFFile->GetChainMarkerEnd();
  if (readFrom.empty()) return;
  // The latest revision as the file's own chain gives it: what its bytes,
  // up to the marker that chain was read from, hold; or, where that chain
  // does not read, what the latest section whose chain reads gives.
  std::shared_ptr<TElPDFSignedRevision> latest;
  std::unordered_set<TElPDFDictionary*> reachable;
  int64_t section = -1;
  try {
    bool spent = false;
    latest = end >= 0 ? ReadRevision(end) : LatestRevisionBySections(spent, section);
    if (spent) {
      // Whether a later revision hid them is not known: not valid, and said.
      for (const auto& s : FSignatures)
        if (readFrom.count(s.get()) && s->FSignedDictionaryState != psdHidden && s->FHiddenBy.empty()) {
          s->FRevisionsUnread = true;
          s->FLatestUnread = true;
        }
      return;
    }
    if (!latest) return;
    TElPDFDictionary* trailer = latest->GetFile().GetTrailer();
    if (TElPDFDictionary* catalog = trailer ? SigAsDict(trailer->GetValue("Root")) : nullptr)
      for (const TFieldNode& node : CollectFieldNodes(catalog, {}, nullptr, nullptr)) reachable.insert(node.Dict);
  } catch (const std::exception& e) {
    if (IsFatal(e)) throw;
    return;
  }
  for (const auto& s : FSignatures) {
    auto from = readFrom.find(s.get());
    if (from == readFrom.end() || s->FSignedDictionaryState == psdHidden || !s->FHiddenBy.empty()) continue;
    // A section the signed revision wrote, or an earlier one, tells
    // nothing of what a later revision did.
    if (section >= 0 && section < s->GetSignedRevisionEnd()) continue;
    std::string hidden;
    try {
      std::vector<std::string> path;
      TElPDFIndirect* holder = HolderOf(from->second, path);
      if (!holder) continue;
      const std::string value = PlaceKey(s->FSignatureDictionary);
      hidden = HiddenBy(SigAsDict(PlaceIn(latest->GetFile(), holder, path)), reachable,
                        [&](TElPDFDictionary* v) { return v && !value.empty() && PlaceKey(v) == value; });
    } catch (const std::exception& e) {
      if (IsFatal(e)) throw;
      hidden = "its field cannot be read in the latest revision";
    }
    if (hidden.empty()) continue;
    s->FSignedDictionaryState = psdHidden;
    s->FHiddenBy = hidden;
  }
}

std::shared_ptr<TElPDFSignedRevision> TElPDFDocument::LatestRevisionBySections(bool& spent, int64_t& section) {
  if (FKeepRevisions && FLatestBySections.Looked) {
    spent = FLatestBySections.Spent;
    section = FLatestBySections.Section;
    return FLatestBySections.Revision;
  }
  std::shared_ptr<TElPDFSignedRevision> latest = LookForLatestRevisionBySections(spent, section);
  if (FKeepRevisions) FLatestBySections = {true, spent, section, latest};
  return latest;
}

std::shared_ptr<TElPDFSignedRevision> TElPDFDocument::LookForLatestRevisionBySections(bool& spent, int64_t& section) {
  spent = false;
  section = -1;
  const std::vector<int64_t>& sections = FPDFFile->GetRebuiltSections();
  const int64_t size = FPDFFile->GetStream()->GetSize();
  // Each look costs the sections it reads, and one more: a file of many
  // sections whose chains fail spends the bound, not the time.
  int64_t budget = FSignedDictionaryWorkLimit;
  for (auto at = sections.rbegin(); at != sections.rend(); ++at) {
    if (--budget < 0) {
      spent = true;
      return nullptr;
    }
    std::shared_ptr<TElPDFSignedRevision> revision;
    size_t read = 0;
    try {
      revision = ReadRevision(size, *at, &read);
    } catch (const std::exception& e) {
      if (IsFatal(e)) throw;
    }
    // What the look read counts whether its chain read or not.
    budget -= int64_t(read);
    TElPDFDictionary* trailer = revision ? revision->GetFile().GetTrailer() : nullptr;
    if (trailer && SigAsDict(trailer->GetValue("Root"))) {
      section = *at;
      return revision;
    }
  }
  return nullptr;
}

size_t TElPDFDocument::PlaceSignedRevisionsByTheirOwnReading(int64_t& firstUnread) {
  const std::vector<TElPDFFile::TSetAsideRanges> aside = FPDFFile->FindSignedEndsSetAside();
  std::vector<int64_t> placed;
  size_t unread = 0;
  firstUnread = -1;
  int64_t budget = FSignedDictionaryWorkLimit;
  const std::vector<int64_t> ends = FPDFFile->FindRevisionEnds();
  for (size_t i = 0, looks = 0; i < aside.size(); ++looks) {
    const int64_t end = aside[i].End;
    size_t next = i;
    while (next < aside.size() && aside[next].End == end) ++next;
    // Each look costs what a revision's reading there does, one section
    // for each revision before it (those found and those looked at), and
    // the sections, pages and fields it reads.
    budget -= int64_t(std::lower_bound(ends.begin(), ends.end(), end) - ends.begin() + looks);
    if (--budget < 0) {
      if (unread == 0) firstUnread = end;
      unread += next - i;
      i = next;
      continue;
    }
    bool holds = false;
    size_t read = 0;
    try {
      // Read through the chain its own marker names: what a rebuild of
      // other bytes would find is no revision its signer wrote.
      std::shared_ptr<TElPDFSignedRevision> revision = ReadRevision(end, aside[i].Section, &read);
      TElPDFFile& file = revision->GetFile();
      TElPDFDictionary* trailer = file.GetTrailer();
      TElPDFDictionary* catalog = trailer ? SigAsDict(trailer->GetValue("Root")) : nullptr;
      size_t walked = 0;
      const std::vector<TFieldNode> fields =
          catalog ? CollectFieldNodes(catalog, {}, nullptr, nullptr, &walked) : std::vector<TFieldNode>{};
      budget -= int64_t(walked);
      for (const TFieldNode& node : fields) {
        if (holds || !ReadsAsSignatureField(node.Dict)) continue;
        TElPDFObject* v = InheritedEntry(node.Dict, "V");
        TElPDFDictionary* d = v && v->AsReference() ? SigAsDict(v) : nullptr;
        auto* array = d ? PDFCast<TElPDFArray>(d->GetValue("ByteRange")) : nullptr;
        auto* contents = d ? dynamic_cast<TElPDFString*>(d->GetValue("Contents")) : nullptr;
        if (!array || PDFCast<TElPDFDictionary>(array) || array->GetCount() != 4 || !contents) continue;
        int64_t n[4];
        bool whole = true;
        for (int32_t k = 0; k < 4 && whole; ++k) whole = WholeNumber(PDFCast<TElPDFReal>(array->GetItem(k)), n[k]);
        if (!whole || StringOffsetInFile(file, contents) != n[1]) continue;
        for (size_t j = i; j < next && !holds; ++j) holds = std::equal(n, n + 4, aside[j].Ranges);
      }
    } catch (const std::exception& e) {
      if (IsFatal(e)) throw;
    }
    // What the look read counts whether its chain read or not.
    budget -= int64_t(read);
    if (holds) placed.push_back(end);
    i = next;
  }
  if (!placed.empty()) FPDFFile->AddSignedRevisionEnds(placed);
  return unread;
}

void TElPDFDocument::ListSignaturesOfRevisions(const std::vector<TElPDFDictionary*>& fields,
                                               std::unordered_map<const TElPDFSignature*, TElPDFDictionary*>& readFrom,
                                               const std::vector<TElPDFDictionary*>& unread) {
  const std::vector<int64_t> ends = FPDFFile->FindRevisionEnds();
  // The revision a signature signed, counted from 1: the one its ranges end in.
  auto revisionOf = [&](int64_t signedEnd) {
    return signedEnd < 0 ? -1 : int32_t(std::upper_bound(ends.begin(), ends.end(), signedEnd) - ends.begin());
  };
  // Where each listed signature's signed revision ends, and the revision
  // that is, found once. While the revisions are listed, records are only
  // added to the list, so a record keeps its place in it.
  std::vector<std::pair<int64_t, int32_t>> signedEnds;
  auto endAt = [&](size_t j) {
    while (signedEnds.size() <= j) {
      const int64_t end = FSignatures[signedEnds.size()]->GetSignedRevisionEnd();
      signedEnds.emplace_back(end, revisionOf(end));
    }
    return signedEnds[j];
  };
  const std::unordered_set<TElPDFDictionary*> reachable(fields.begin(), fields.end());
  // How a field of the document as it stands fails to hold a signature
  // (the dictionary it should reach, when one is expected); empty when it
  // holds one.
  auto hiddenBy = [&](TElPDFDictionary* now, TElPDFDictionary* expected) -> std::string {
    if (!expected) return HiddenBy(now, reachable, nullptr);
    return HiddenBy(now, reachable, [expected](TElPDFDictionary* v) { return v == expected; });
  };
  std::unordered_set<TElPDFDictionary*> answered;
  // The latest revision is the document as it stands, unless the file was
  // rebuilt from a scan.
  const size_t count = ends.size() - (ends.empty() || FPDFFile->GetRebuilt() ? 0 : 1);
  int64_t budget = FSignedDictionaryWorkLimit;
  bool spent = false;
  int64_t unreadFrom = -1;
  TFieldFactsMemo memo;
  // Where the signatures' ranges say signed revisions end: such a
  // revision's signature has its dictionary written since the signed
  // revision before it, whatever ends the scan finds between.
  const std::vector<int64_t> signedRevisionEnds = FPDFFile->FindSignedRevisionEnds();
  // A signature field of the last revision read whose value names an
  // object that revision does not have: a later revision may write that
  // value with no mark of a signature in its bytes, so the revisions
  // after it are read until it is written (each reading charged to the
  // bound).
  bool awaited = false;
  for (size_t i = 0; i < count; ++i) {
    if (!FPDFFile->RevisionMayHoldSignature(i) && !awaited) continue;
    // A revision is read through its sections, one at most per revision up to its end.
    budget -= int64_t(i) + 1;
    if (budget < 0) {
      spent = true;
      unreadFrom = ends[i];
      break;
    }
    std::shared_ptr<TElPDFSignedRevision> revision;
    TElPDFDictionary* catalog = nullptr;
    std::vector<TFieldNode> revisionFields;
    size_t fromForm = 0;
    try {
      revision = ReadRevision(ends[i]);
      TElPDFDictionary* trailer = revision->GetFile().GetTrailer();
      catalog = trailer ? SigAsDict(trailer->GetValue("Root")) : nullptr;
      if (catalog) revisionFields = CollectFieldNodes(catalog, {}, &fromForm, &memo);
    } catch (const std::exception& e) {
      if (IsFatal(e)) throw;
      continue;
    }
    // A revision's signature has its dictionary written in that revision:
    // a value written before it is not read again. The entry of an object
    // the revision wrote, or nil: a dictionary in an object stream was
    // written where that stream was.
    int64_t start = i > 0 ? ends[i - 1] : 0;
    if (auto at = std::lower_bound(signedRevisionEnds.begin(), signedRevisionEnds.end(), ends[i]);
        at != signedRevisionEnds.end() && *at == ends[i])
      start = at == signedRevisionEnds.begin() ? 0 : *(at - 1);
    auto writtenHere = [&](int32_t number, int32_t generation, bool& compressed) -> std::optional<int64_t> {
      TElPDFSectionIndex::Entry entry;
      bool found = revision->GetFile().PeekXRefEntry(number, generation, entry);
      compressed = found && entry.Compressed;
      if (compressed) found = revision->GetFile().PeekXRefEntry(entry.ObjStmNumber, 0, entry);
      if (!found || entry.Compressed || entry.Offset < start || entry.Offset >= ends[i]) return std::nullopt;
      return entry.Offset;
    };
    auto noObject = [&](int32_t number, int32_t generation) {
      TElPDFSectionIndex::Entry entry;
      return !revision->GetFile().PeekXRefEntry(number, generation, entry) || (!entry.Compressed && entry.Offset <= 0);
    };
    awaited = false;
    std::unordered_set<std::string> revisionDicts;
    for (size_t k = 0; k < revisionFields.size(); ++k) {
      TElPDFDictionary* field = revisionFields[k].Dict;
      std::unique_ptr<TElPDFSignature> sig;
      std::string place;
      TElPDFDictionary* signedDict = nullptr;
      try {
        bool compressed = false;
        if (const TFieldFacts& facts = revisionFields[k].Facts; revisionFields[k].Known) {
          // A field an earlier revision read, unchanged since: it is read
          // again only when its value may be this revision's signature.
          if (!facts.ReadsAsField || !facts.ValueIsReference) continue;
          if (!writtenHere(facts.ValueNumber, facts.ValueGeneration, compressed)) {
            awaited = awaited || noObject(facts.ValueNumber, facts.ValueGeneration);
            continue;
          }
          field = SigAsDict(revisionFields[k].Item);
          if (!field) continue;
        }
        if (!ReadsAsSignatureField(field)) continue;
        TElPDFObject* v = InheritedEntry(field, "V");
        TElPDFRef* ref = v ? v->AsReference() : nullptr;
        if (!ref) continue;
        const std::optional<int64_t> entry = writtenHere(ref->GetNumber(), ref->GetGeneration(), compressed);
        if (!entry) {
          awaited = awaited || noObject(ref->GetNumber(), ref->GetGeneration());
          continue;
        }
        signedDict = SigAsDict(v);
        place = PlaceKey(field);
        if (!signedDict || place.empty()) continue;
        // A revision's signature has its dictionary written in that revision.
        std::vector<std::string> dictPath;
        TElPDFIndirect* dictHolder = HolderOf(signedDict, dictPath);
        const int64_t written = compressed ? *entry : dictHolder ? dictHolder->GetSourceOffset() : -1;
        if (written < start || written >= ends[i]) continue;
        // A dictionary behind two fields is one signature, listed once.
        if (!revisionDicts.insert(PlaceKey(signedDict)).second) continue;
        DecryptRevisionStrings(signedDict);
        // Only the signature of this revision: an earlier one is found in its own.
        sig = std::make_unique<TElPDFSignature>(this);
        const bool activate = FActivateSecurityHandlers;
        FActivateSecurityHandlers = false;
        try {
          ReadSignatureDictionary(signedDict, field, *sig, true);
        } catch (...) {
          FActivateSecurityHandlers = activate;
          throw;
        }
        FActivateSecurityHandlers = activate;
        // Its ranges end in this revision; or they end where this revision
        // does, on its marker's line, when the marker is one the ranges' own
        // check does not read. A value whose ranges do not read has none
        // to tell: that it was written here is all there is.
        const int32_t n = sig->GetByteRangeCount();
        const TElPDFByteRange* last = n > 0 ? &sig->GetByteRange(n - 1) : nullptr;
        if (sig->FByteRangeFault.empty() && revisionOf(sig->GetSignedRevisionEnd()) != int32_t(i) + 1 &&
            !(last && FPDFFile->RevisionEndOnLine(last->FOffset + last->FLength) == ends[i]))
          continue;
      } catch (const std::exception& e) {
        if (IsFatal(e)) throw;
        continue;
      }
      std::vector<std::string> path;
      TElPDFIndirect* holder = HolderOf(field, path);
      TElPDFDictionary* now = SigAsDict(PlaceIn(*FPDFFile, holder, path));
      if (!sig->FByteRangeFault.empty()) {
        // A value whose ranges do not read, which the document as it
        // stands still holds, is listed by the reading of the document;
        // one a later revision hid is listed here, cannot be checked, its
        // hiding said beside the fault. Its dictionary tells nothing that
        // signed bytes would.
        const std::string dictPlace = PlaceKey(signedDict);
        const std::string hidden = HiddenBy(
            now, reachable, [&](TElPDFDictionary* v) { return v && !dictPlace.empty() && PlaceKey(v) == dictPlace; });
        if (hidden.empty()) continue;
        sig->ClearDictionaryValues();
        sig->HoldSignedRevision(revision);
        sig->FSignatureDictionary = signedDict;
        sig->FSignedDictionaryState = psdHidden;
        sig->FHiddenBy = hidden;
        sig->FByteRangeFault += Format("; and it was hidden after it was written: %s by a later revision, while "
                                       "revision %d holds it",
                                       hidden.c_str(), int32_t(i) + 1);
        sig->FLoaded = true;
        sig->FSignatureName = FieldPartialName(field);
        sig->FFullSignatureName = FullFieldName(field);
        sig->FSignedField = place;
        sig->FSignedFormListed = k < fromForm;
        FSignatures.push_back(std::move(sig));
        continue;
      }
      // A record of the reading stands for this signature when it read the
      // same dictionary, or read this field, as signing this revision (or
      // with ranges that cover none, its bytes changed since).
      const int32_t signedRevision = int32_t(i) + 1;
      const std::string dictPlace = PlaceKey(signedDict);
      bool known = false;
      TElPDFSignature* same = nullptr;
      for (size_t j = 0; j < FSignatures.size(); ++j) {
        const int32_t revision = endAt(j).second;
        if (revision != signedRevision && revision >= 0) continue;
        const auto& s = FSignatures[j];
        if (s->FSignedField == place && revision == signedRevision) known = true;
        if (!s->FSignedField.empty()) continue;
        auto from = readFrom.find(s.get());
        if (from == readFrom.end()) continue;
        if (from->second == now) {
          // A reading again takes it as found.
          s->FSignedField = place;
          known = true;
        } else if (!dictPlace.empty() && PlaceKey(s->FSignatureDictionary) == dictPlace) {
          same = s.get();
        }
      }
      if (known) continue;
      if (same) {
        // Listed under another field, whose value a later revision made
        // this signature's dictionary: it goes to the field it signed.
        const std::string hidden = hiddenBy(now, same->FSignatureDictionary);
        TElPDFDictionary* named = hidden.empty() ? now : field;
        same->FSignatureName = FieldPartialName(named);
        same->FFullSignatureName = FullFieldName(named);
        same->FSignedField = place;
        same->FSignedFormListed = k < fromForm;
        readFrom.erase(same);
        if (!hidden.empty()) {
          same->FSignedDictionaryState = psdHidden;
          same->FHiddenBy = hidden;
        }
        continue;
      }
      try {
        sig = std::make_unique<TElPDFSignature>(this);
        ReadSignatureDictionary(signedDict, field, *sig);
        sig->HoldSignedRevision(revision);
        const std::string hidden = hiddenBy(now, nullptr);
        // The field's value is a later signature's when that signature's
        // own revision gives this field that value.
        TElPDFDictionary* value = hidden.empty() ? SigAsDict(InheritedEntry(now, "V")) : nullptr;
        const std::string valuePlace = value ? PlaceKey(value) : std::string();
        auto signedHere = [&](size_t j) {
          if (FSignatures[j]->FSignatureDictionary != value) return false;
          const auto [end, endRevision] = endAt(j);
          if (endRevision <= signedRevision) return false;
          TElPDFDictionary* there = now;
          std::shared_ptr<TElPDFSignedRevision> later;
          if (end != FPDFFile->GetStream()->GetSize() || FPDFFile->GetRebuilt()) {
            later = ReadRevision(end);
            there = SigAsDict(PlaceIn(later->GetFile(), holder, path));
          }
          TElPDFDictionary* v = there ? SigAsDict(InheritedEntry(there, "V")) : nullptr;
          return v && !valuePlace.empty() && PlaceKey(v) == valuePlace;
        };
        bool signedAgain = false;
        for (size_t j = 0; value && !signedAgain && j < FSignatures.size(); ++j) signedAgain = signedHere(j);
        if (signedAgain) {
          // A later revision gave the field a value that a later signature
          // signed: this one is judged by the dictionary its own revision
          // holds, the one it was read from.
          sig->FSignatureDictionary = signedDict;
          const bool inGap = sig->FContents && sig->GetByteRangeCount() > 0 &&
                             StringOffsetInFile(revision->GetFile(), sig->FContents) == sig->GetByteRange(0).FLength;
          sig->FSignedDictionaryState = inGap ? psdUnchanged : psdAdded;
          sig->FHiddenBy = "its field was given another value";
          sig->FSignatureName = FieldPartialName(field);
          sig->FFullSignatureName = FullFieldName(field);
        } else if (hidden.empty()) {
          // The field still holds a value: the signature is judged against it.
          sig->FSignatureDictionary = SigAsDict(InheritedEntry(now, "V"));
          sig = SignedRecord(std::move(sig), now);
          sig->FSignatureName = FieldPartialName(now);
          sig->FFullSignatureName = FullFieldName(now);
          answered.insert(now);
        } else {
          sig->FSignedDictionaryState = psdHidden;
          sig->FHiddenBy = hidden;
          sig->FSignatureName = FieldPartialName(field);
          sig->FFullSignatureName = FullFieldName(field);
        }
      } catch (const std::exception& e) {
        if (IsFatal(e)) throw;
        continue;
      }
      sig->FLoaded = true;
      sig->FSignedField = place;
      sig->FSignedFormListed = k < fromForm;
      FSignatures.push_back(std::move(sig));
    }
  }
  if (!spent) return;
  // The revisions left unread may have signed these fields: what they
  // hold cannot be compared with what was signed.
  for (TElPDFDictionary* field : unread) {
    TElPDFDictionary* current = SigAsDict(InheritedEntry(field, "V"));
    const std::string name = FullFieldName(field);
    const bool again = std::any_of(FSignatures.begin(), FSignatures.end(), [&](const auto& s) {
      return s->FRevisionsUnread && s->FSignatureDictionary == current && s->FFullSignatureName == name;
    });
    if (answered.count(field) || again) continue;
    auto sig = std::make_unique<TElPDFSignature>(this);
    try {
      if (current) ReadSignatureDictionary(current, field, *sig);
    } catch (const std::exception& e) {
      if (IsFatal(e)) throw;
    }
    // A value too broken to read still names its handler, which checks it.
    if (current && !sig->GetHandler())
      AttachSignatureHandler(current, GetDictName(current, "Filter", "", false),
                             GetDictName(current, "SubFilter", "", false), *sig);
    sig->ClearDictionaryValues();
    sig->FSignatureDictionary = current;
    sig->FSignedDictionaryState = psdUnreadable;
    sig->FRevisionsUnread = true;
    sig->FLoaded = true;
    sig->FSignatureName = FieldPartialName(field);
    sig->FFullSignatureName = name;
    FSignatures.push_back(std::move(sig));
  }
  // The revisions a signature's ranges end with that were left unread and
  // whose signatures no record stands for: one record, not valid, stands
  // for them all and says how many they are, so that a file planting many
  // such ends lists one record, not one for each. Each record whose ranges
  // end in no revision (a field whose value cannot be read, or tells no
  // ranges) may stand for one of them.
  size_t standing = 0;
  std::unordered_set<int64_t> known;
  // A hidden value whose ranges do not read was found in its own revision:
  // it stands for none left unread.
  for (const auto& s : FSignatures)
    if (const int64_t signedEnd = s->GetSignedRevisionEnd(); signedEnd >= 0)
      known.insert(FPDFFile->RevisionEndOnLine(signedEnd));
    else if (s->FSignedDictionaryState != psdHidden || s->FByteRangeFault.empty())
      ++standing;
  int64_t first = -1;
  size_t left = 0;
  for (int64_t end : signedRevisionEnds) {
    if (end < unreadFrom || known.count(end)) continue;
    if (standing > 0) {
      --standing;
      continue;
    }
    if (first < 0) first = end;
    ++left;
  }
  // No record says the bound was reached, while the revisions left unread
  // may hold signatures whose ranges tell nothing (a later revision may
  // have hidden them): one record, not valid, says so.
  if (left == 0 &&
      std::none_of(FSignatures.begin(), FSignatures.end(), [](const auto& s) { return s->FRevisionsUnread; }))
    first = unreadFrom;
  else if (left == 0)
    return;
  ListUnreadRevisions(first, left);
}

void TElPDFDocument::ListUnreadRevisions(int64_t first, size_t left) {
  const std::vector<int64_t> ends = FPDFFile->FindRevisionEnds();
  // The revision that ends at `first`, or that holds it.
  const int32_t revision = int32_t(std::lower_bound(ends.begin(), ends.end(), first) - ends.begin()) + 1;
  auto sig = std::make_unique<TElPDFSignature>(this);
  sig->FSignedDictionaryState = psdUnreadable;
  sig->FRevisionsUnread = true;
  sig->FUnreadSignedEnds = left;
  if (left == 0) sig->FUnreadFromRevision = revision;
  sig->FLoaded = true;
  sig->FSignatureName = Format("Revision%d", revision);
  sig->FFullSignatureName = sig->FSignatureName;
  FSignatures.push_back(std::move(sig));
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
      if (SigAsDict(InheritedEntry(s.Node, "V")) == sigDict) return s.Node;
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

void TElPDFDocument::ReadSignatureDictionary(TElPDFDictionary* d, TElPDFDictionary* field, TElPDFSignature& sig,
                                             bool rangesMayFail) {
  GetDictName(d, "Type", "Sig", false);
  const std::string filter = GetDictName(d, "Filter", "", true);
  const std::string subFilter = GetDictName(d, "SubFilter", "", false);
  GetDictString(d, "Contents", true);
  auto* contents = dynamic_cast<TElPDFString*>(ResolvePDFObject(d->GetValue("Contents")));
  if (!contents) throw EElPDFDocumentError(PDF_ERROR_INVALID_SIGNATURE_INFO, "Invalid signature information");
  sig.FContents = contents;
  if (subFilter == "adbe.x509.rsa_sha1" && !d->GetValue("Cert")) throw EElPDFSilentError(0xB0006, "");
  TElPDFArray* byteRange = nullptr;
  try {
    byteRange = GetDictArray(d, "ByteRange", !rangesMayFail);
  } catch (const std::exception& e) {
    if (IsFatal(e) || !rangesMayFail) throw;
  }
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
  sig.ClearByteRanges();
  sig.FByteRangeFault.clear();
  // Ranges that do not read sign nothing: where they may fail, the
  // signature is kept with the fault and no handler to check it.
  auto fault = [&](const char* what) {
    if (!rangesMayFail) throw EElPDFDocumentError(PDF_ERROR_INVALID_SIGNATURE_INFO, "Invalid signature information");
    sig.ClearByteRanges();
    sig.FByteRangeFault = what;
  };
  if (!byteRange) {
    fault("the signature dictionary has no /ByteRange array, so it tells no bytes that were signed");
    return;
  }
  // The ranges are the numbers the dictionary's own bytes write: those a
  // reference gives are no bytes of the dictionary (a later revision may
  // give them anew), and the revision they sign could not be told by them.
  const char* referenced =
      "the signature dictionary's /ByteRange is given through a reference, not written in the dictionary itself, so "
      "it tells no bytes that were signed";
  if (PDFCast<TElPDFArray>(d->GetValue("ByteRange")) != byteRange) {
    fault(referenced);
    return;
  }
  for (int32_t i = 0; i < byteRange->GetCount(); ++i)
    if (PDFCast<TElPDFRef>(byteRange->GetItem(i))) {
      fault(referenced);
      return;
    }
  if (byteRange->GetCount() % 2 != 0) {
    fault("the signature dictionary's /ByteRange is not pairs of whole numbers");
    return;
  }
  for (int32_t i = 0; i < byteRange->GetCount(); i += 2) {
    auto* a = PDFCast<TElPDFReal>(byteRange->GetItem(i));
    auto* b = PDFCast<TElPDFReal>(byteRange->GetItem(i + 1));
    int64_t offset = 0, length = 0;
    if (!WholeNumber(a, offset) || !WholeNumber(b, length)) {
      fault("the signature dictionary's /ByteRange is not pairs of whole numbers");
      return;
    }
    // Written as a signer writes them, in plain digits, the ranges are read
    // alike by what finds the revisions signatures signed in the file's
    // bytes; a sign, a fraction or a long run of digits is not.
    if (!PlainDigits(a) || !PlainDigits(b)) {
      fault("the signature dictionary's /ByteRange writes a number with a sign, a fraction or more than 18 digits, "
            "not as a signer writes it");
      return;
    }
    sig.AddByteRange(offset, length);
  }
  AttachSignatureHandler(d, filter, subFilter, sig);
}

void TElPDFDocument::AttachSignatureHandler(TElPDFDictionary* d, const std::string& filter,
                                            const std::string& subFilter, TElPDFSignature& sig) {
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
  info->FFieldFlags = uint32_t(GetDictInteger(EntryOwner(field, "Ff"), "Ff", 0, false)) & 7u;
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
