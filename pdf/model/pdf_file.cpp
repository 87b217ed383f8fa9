#include "pdf/model/pdf_file.h"

#include <algorithm>
#include <cassert>

#include "pdf/model/pdf_errors.h"
#include "pdf/model/pdf_flate.h"
#include "rtl/text.h"

namespace ovik {

// --- cross-reference entries ---------------------------------------------------

TElPDFXrefEntry::TElPDFXrefEntry(TElPDFFile* file) : FFile(file) {
  assert(file != nullptr);
  if (!file) throw EAssertionFailed("cross-reference entry without a file");
  if (TElPDFArena* arena = PDFArenaOf(this); arena && arena->Owner() != file)
    throw EAssertionFailed("cross-reference entry made in the arena of another file");
  file->AddOwnedObject(this);
}

TElPDFXRefs::TElPDFXRefs(TElPDFFile* file) : FFile(file) {
  assert(file != nullptr);
  if (!file) throw EAssertionFailed("cross-reference list without a file");
  file->AddOwnedObject(this);
}

size_t TElPDFXRefs::Locate(uint64_t key, bool& found) const {
  auto it = std::lower_bound(FEntries.begin(), FEntries.end(), key, [](const TElPDFXrefEntry* e, uint64_t k) {
    return PDFObjectKey(e->FNumber, e->FGeneration) < k;
  });
  found = it != FEntries.end() && PDFObjectKey((*it)->FNumber, (*it)->FGeneration) == key;
  return size_t(it - FEntries.begin());
}

int32_t TElPDFXRefs::Add(int32_t number, int32_t generation, int64_t offset, bool raiseIfExists, bool replace) {
  bool found;
  size_t pos = Locate(PDFObjectKey(number, generation), found);
  if (found) {
    if (raiseIfExists)
      throw EElPDFError(PDF_ERROR_OBJECT_EXISTS, Format("Object [%d, %d] already exists", number, generation));
    if (!replace) return -1;
    FEntries[pos]->FOffset = offset;
    FEntries[pos]->FCompressed = false;
    return int32_t(pos);
  }
  TElPDFArenaScope scope(FFile->GetArena());
  auto* e = new TElPDFXrefEntry(FFile);
  e->FNumber = number;
  e->FGeneration = generation;
  e->FOffset = offset;
  FEntries.insert(FEntries.begin() + ptrdiff_t(pos), e);
  return int32_t(pos);
}

int32_t TElPDFXRefs::AddCompressed(int32_t number, int32_t generation, int32_t objStmNumber, int32_t objStmIndex,
                                   bool raiseIfExists, bool replace) {
  int32_t i = Add(number, generation, 0, raiseIfExists, replace);
  if (i >= 0) {
    FEntries[size_t(i)]->FCompressed = true;
    FEntries[size_t(i)]->FObjStmNumber = objStmNumber;
    FEntries[size_t(i)]->FObjStmIndex = objStmIndex;
  }
  return i;
}

int32_t TElPDFXRefs::IndexOf(int32_t number, int32_t generation) const {
  bool found;
  size_t pos = Locate(PDFObjectKey(number, generation), found);
  return found ? int32_t(pos) : -1;
}

TElPDFXrefEntry* TElPDFXRefs::GetEntry(int32_t index) const {
  if (index < 0 || index >= GetCount()) throw EListError(Format("List index out of bounds (%d)", index));
  return FEntries[size_t(index)];
}

void TElPDFXRefs::Delete(int32_t index) {
  if (index < 0 || index >= GetCount()) throw EListError(Format("List index out of bounds (%d)", index));
  FEntries.erase(FEntries.begin() + index);
}

void TElPDFXRef::SetTrailer(TElPDFDictionary* trailer) {
  FTrailer = trailer;
  if (trailer) trailer->SetParent(this);
}

// --- object number sets ----------------------------------------------------------

bool TElPDFNumberSet::Contains(int32_t number) const {
  if (number < 0 || number >= kBitNumbers) return FOthers.count(number) != 0;
  const size_t word = size_t(number) >> 6;
  return word < FBits.size() && (FBits[word] >> (number & 63) & 1);
}

bool TElPDFNumberSet::Insert(int32_t number) {
  if (number < 0 || number >= kBitNumbers) return FOthers.insert(number).second;
  const size_t word = size_t(number) >> 6;
  if (word >= FBits.size()) FBits.resize(std::max(word + 1, FBits.size() * 2), 0);
  const uint64_t bit = uint64_t(1) << (number & 63);
  if (FBits[word] & bit) return false;
  FBits[word] |= bit;
  return true;
}

void TElPDFNumberSet::InsertAll(const TElPDFNumberSet& other) {
  if (FBits.size() < other.FBits.size()) FBits.resize(other.FBits.size(), 0);
  for (size_t i = 0; i < other.FBits.size(); ++i) FBits[i] |= other.FBits[i];
  FOthers.insert(other.FOthers.begin(), other.FOthers.end());
}

void TElPDFNumberSet::Clear() noexcept {
  FBits.clear();
  FOthers.clear();
}

TElPDFFile::TElPDFFile(TElStream* stream) : FStream(stream) { CreateTables(); }

TElPDFFile::~TElPDFFile() {
  Clear(false);
  FUpdates.clear();
  FreeOwnedObjects();
}

void TElPDFFile::CreateTables() {
  FXRefs = new TElPDFXRefs(this);
  FObjects = new TElPDFRefSortedArray(this);
}

void TElPDFFile::AddOwnedObject(TObject* object) { FOwnedObjects.emplace_back(object); }

void TElPDFFile::DiscardOwnedObject(TObject* object) {
  size_t n = FOwnedObjects.size();
  for (size_t i = n; i > 0 && i + 4 > n; --i)
    if (FOwnedObjects[i - 1].get() == object) {
      FOwnedObjects.erase(FOwnedObjects.begin() + ptrdiff_t(i - 1));
      return;
    }
}

void TElPDFFile::FreeOwnedObjects() {
  // Objects only point at one another; none touches another when freed.
  std::vector<std::unique_ptr<TObject>> owned;
  owned.swap(FOwnedObjects);
  owned.clear();
  // Every object the arena held was among them.
  FArena.Release();
}

void TElPDFFile::AddObject(TElPDFObject* object) {
  auto* indirect = dynamic_cast<TElPDFIndirect*>(object);
  if (!indirect) throw EElPDFTypeError(PDF_ERROR_ONLY_INDIRECT, "Only indirect objects allowed");
  // A number the table holds is refused, whether or not it was asked for yet.
  Materialize();
  auto* ref = new TElPDFRef(this);
  ref->SetReference(indirect->GetNumber(), indirect->GetGeneration());
  ref->SetIndirect(indirect);
  FObjects->Add(ref);
  indirect->SetParent(ref);
}

void TElPDFFile::Clear(bool recreate) {
  FLayer.reset();
  FObjects->Clear();
  FTrailer = nullptr;
  FUpdates.clear();
  FXRefs->Clear();
  FRequiresRewrite = false;
  FRebuilt = false;
  FUsesXRefStreams = false;
  FHybridXRefStream = nullptr;
  FBuffer.clear();
  FHasCompressedObjects = false;
  FSkipObjectStreams = false;
  FSplitHybridSection = false;
  FStartXRef = 0;
  FVersion = 0;
  SetLineEnd("\n");
  FDecryptHook = nullptr;
  FInflatedTotal = 0;
  FResolving.clear();
  FReading.clear();
  FLoaded = false;
  FScanning = false;
  FRescans = 0;
  if (recreate) {
    FreeOwnedObjects();
    CreateTables();
  }
}

// --- section index -----------------------------------------------------------------

const TElPDFSectionIndex::Entry* TElPDFSectionIndex::Table::Find(int32_t number, int32_t generation) const {
  const uint64_t key = PDFObjectKey(number, generation);
  auto at = std::lower_bound(Entries.begin(), Entries.end(), key,
                             [](const Entry& e, uint64_t k) { return PDFObjectKey(e.Number, e.Generation) < k; });
  return at != Entries.end() && at->Number == number && at->Generation == generation ? &*at : nullptr;
}

// --- file ----------------------------------------------------------------------

TElPDFRef* TElPDFFile::FindObject(int32_t number, int32_t generation) const {
  if (TElPDFRef* ref = FObjects->Find(number, generation); ref || !FLayer) return ref;
  // What the object table holds for every entry in use.
  const TElPDFSectionIndex::Entry* e = FLayer->Find(number, generation);
  if (!e || (!e->Compressed && e->Offset <= 0)) return nullptr;
  FindXRefEntry(number, generation);
  TElPDFArenaScope scope(const_cast<TElPDFArena*>(&FArena));
  auto* ref = new TElPDFRef(const_cast<TElPDFFile*>(this));
  ref->SetReference(number, generation);
  FObjects->Add(ref);
  return ref;
}

TElPDFXrefEntry* TElPDFFile::FindXRefEntry(int32_t number, int32_t generation) const {
  int32_t i = FXRefs->IndexOf(number, generation);
  if (i < 0 && FLayer)
    if (const TElPDFSectionIndex::Entry* e = FLayer->Find(number, generation))
      i = e->Compressed ? FXRefs->AddCompressed(number, generation, e->ObjStmNumber, e->ObjStmIndex, false, false)
                        : FXRefs->Add(number, generation, e->Offset, false, false);
  return i < 0 ? nullptr : FXRefs->GetEntry(i);
}

void TElPDFFile::Materialize() const {
  if (!FLayer) return;
  // The references in the order the object table of the chain read alone
  // gives them (those at an offset, then those in object streams), the
  // ones already asked for kept.
  std::vector<TElPDFRef*> placed, compressed;
  for (const TElPDFSectionIndex::Entry& e : FLayer->Entries) {
    FindXRefEntry(e.Number, e.Generation);
    if (TElPDFRef* ref = FindObject(e.Number, e.Generation)) (e.Compressed ? compressed : placed).push_back(ref);
  }
  FLayer.reset();
  FObjects->Clear();
  for (TElPDFRef* ref : placed) FObjects->Add(ref);
  FObjects->AddAll(compressed);
}

void TElPDFFile::ClearXRefs() {
  Materialize();
  FXRefs->Clear();
}

bool TElPDFFile::IsEncrypted() const {
  if (!FTrailer) return false;
  TElPDFObject* e = FTrailer->GetValue("Encrypt");
  if (auto* ref = dynamic_cast<TElPDFRef*>(e)) return ref->GetIndirect() != nullptr;
  return dynamic_cast<TElPDFDictionary*>(e) != nullptr;
}

int32_t TElPDFFile::IndexOfObject(TElPDFObject* object) const {
  Materialize();
  if (auto* ref = dynamic_cast<TElPDFRef*>(object)) {
    TElPDFIndirect* ind = ref->GetIndirect();
    object = ind ? ind->GetValue() : nullptr;
  } else if (auto* ind = dynamic_cast<TElPDFIndirect*>(object)) {
    object = ind->GetValue();
  }
  if (!object) return -1;
  for (int32_t i = 0; i < FObjects->GetCount(); ++i) {
    auto* ref = static_cast<TElPDFRef*>(FObjects->GetItem(i));
    TElPDFIndirect* ind = ref ? ref->GetIndirect() : nullptr;
    if (ind && ind->GetValue() == object) return i;
  }
  return -1;
}

int32_t TElPDFFile::GetMaxObjectNumber() const {
  Materialize();
  int32_t m = 0;
  for (int32_t i = 0; i < FXRefs->GetCount(); ++i) m = std::max(m, FXRefs->GetEntry(i)->FNumber);
  return m;
}

bool TElPDFFile::DoProgress(int32_t percent) {
  // What the handler makes is no object read from this file.
  TElPDFArenaScope outside(nullptr);
  bool cancel = false;
  if (OnProgress) OnProgress(this, percent, cancel);
  return !cancel;
}

void TElPDFFile::SetVersion(int32_t version) {
  if (version == FVersion) return;
  FVersion = version;
  FRequiresRewrite = true;
}

void TElPDFFile::SetLineEnd(const std::string& lineEnd) {
  FLineEnd = lineEnd;
  FLineEndBytes = LowBytesOfUtf16(lineEnd);
}

ByteArray TElPDFFile::InflateData(ByteSpan data) {
  int64_t left = std::max<int64_t>(0, FMaxInflatedTotalSize - FInflatedTotal);
  int64_t inflated = 0;
  try {
    ByteArray out = PDFInflate(data, std::min(FMaxInflatedStreamSize, left), &inflated);
    FInflatedTotal += int64_t(out.size());
    return out;
  } catch (...) {
    if (FChargeFailedInflation) FInflatedTotal += inflated;
    throw;
  }
}

}  // namespace ovik
