/*
 * Builds, edits and writes PDF arrays and dictionaries, and keeps the table that finds objects by
 * number and generation. A dictionary uses the array's item list with a key on each item. Editing
 * methods store the element, set its parent and call UpdateRawData, which makes the container's
 * bytes anew while FChanged is set. Containers filled by a parse are only marked by FinishParsed;
 * MakePendingRawData makes their bytes later, inner ones first. Both ways meet in BuildRawData,
 * which holds a nesting guard because scratch streams are picked by depth. The table keeps two
 * parallel arrays, sorted by key, beside the item list.
 */
#include "pdf/model/pdf_containers.h"

#include <algorithm>
#include <memory>

#include "pdf/model/pdf_bytes.h"
#include "pdf/model/pdf_errors.h"
#include "pdf/model/pdf_file.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"
#include "rtl/text.h"

namespace ovik {

namespace {
// Number of nesting guards alive on this thread. It limits recursion and also picks the scratch
// slot, so a container must hold its guard before it asks for one.
thread_local int tNesting = 0;

bool IsContainer(const TElPDFObject* o) { return PDFCast<TElPDFArray>(o) != nullptr; }

// Strings, comments and containers end and begin with delimiters, so they
// need no space next to another token.
bool SelfDelimited(const TElPDFObject* o) {
  return IsContainer(o) || dynamic_cast<const TElPDFString*>(o) || PDFCast<TElPDFComment>(o);
}

// Scratch streams of the containers being made on this thread, one per
// nesting level, as making a container makes those inside it first.
thread_local std::vector<std::unique_ptr<TElMemoryStream>> tScratch;

// The scratch stream is filled by appending to its bytes, its position left
// at the start; a write through the stream first moves it to the end.
void Put(TElMemoryStream& s, ByteSpan bytes) { s.Bytes().insert(s.Bytes().end(), bytes.begin(), bytes.end()); }
void Put(TElMemoryStream& s, std::string_view text) {
  Put(s, ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// A container's bytes: its bracket and the white space after it, what
// `items` writes, the closing bracket; written once into a scratch stream of
// about the expected size, so that the items' write offsets count from the
// first byte, and copied out at their size. Called under a nesting guard.
template <class Items>
void MakeContainerBytes(TElPDFBytes& out, std::string_view open, ByteSpan opening, std::string_view close,
                        size_t expected, Items&& items) {
  // Depth 1 uses slot 0. The max keeps level - 1 from wrapping when no guard is held.
  const size_t level = size_t(std::max(tNesting, 1));
  if (tScratch.size() < level) tScratch.resize(level);
  if (!tScratch[level - 1]) tScratch[level - 1] = std::make_unique<TElMemoryStream>();
  // The reference is to the stream the unique_ptr owns, so it stays valid when a deeper container
  // resizes tScratch while items runs.
  TElMemoryStream& scratch = *tScratch[level - 1];
  // Bytes may be left here from a build that ended in an exception, so the stream is emptied
  // before use and not after.
  scratch.Clear();
  scratch.Bytes().reserve(expected);
  Put(scratch, open);
  Put(scratch, opening);
  items(scratch);
  Put(scratch, close);
  out.Assign(ByteSpan(scratch.Bytes()));
  // The room a large container took is not kept for the small ones after it.
  constexpr size_t kKeptRoom = size_t(64) << 10;
  // Clearing would keep the capacity; assigning a new array lets it go.
  if (scratch.Bytes().capacity() > kKeptRoom) scratch.Bytes() = ByteArray();
}
}  // namespace

TElPDFNestingGuard::TElPDFNestingGuard() {
  // The test comes before the increment: when a constructor throws, the destructor does not run,
  // so a count already raised would never come down again.
  if (tNesting >= PDF_MAX_NESTING) throw EElPDFError(PDF_ERROR_BAD_OBJECT, "Bad object");
  ++tNesting;
}

TElPDFNestingGuard::~TElPDFNestingGuard() { --tNesting; }

// Slots go by depth as for the scratch streams. The result stays valid while deeper levels are
// added, but the next call at the same depth empties its Items, so it must not be kept across such
// a call.
TElPDFContainerScratch& PDFContainerScratch() {
  thread_local std::vector<std::unique_ptr<TElPDFContainerScratch>> levels;
  const size_t level = size_t(std::max(tNesting, 1));
  if (levels.size() < level) levels.resize(level);
  if (!levels[level - 1]) levels[level - 1] = std::make_unique<TElPDFContainerScratch>();
  TElPDFContainerScratch& s = *levels[level - 1];
  s.Items.clear();
  return s;
}

// A new container starts with the file's line end after its opening bracket, so file must not be
// null.
TElPDFCpxObj::TElPDFCpxObj(TElPDFFile* file) : TElPDFObject(file), FOpening(file->GetLineEnd()) {}

// --- arrays ------------------------------------------------------------------

TElPDFArray::TElPDFArray(TElPDFFile* file) : TElPDFCpxObj(file) {
  FTrailingData.Clear();
  ReleaseSeparator();
}

// An index out of range and an item without a key both give an empty string.
std::string TElPDFArray::GetKey(int32_t index) const {
  if (index < 0 || index >= GetCount()) return {};
  return std::string(FItems[size_t(index)].KeyText());
}

// Sets the parent link only; the caller puts the object into FItems. Null elements are allowed and
// have no link to set.
void TElPDFArray::TakeElement(TElPDFObject* object) {
  if (object) object->SetParent(this);
}

void TElPDFArray::WriteElement(TElPDFObject* element, TElMemoryStream& stream, bool parsed) {
  // Indirect objects and streams write themselves; any other element is
  // brought up to date (unless a container of this parse) and its bytes
  // and white space go in as WriteRawData puts them.
  const uint32_t kind = element->KindBits();
  // SaveToStream writes at the stream's position, which Put leaves at the start, so the position
  // is first moved to the end.
  if (kind & (PDF_KIND_INDIRECT | PDF_KIND_STREAM)) {
    stream.SetPosition(int64_t(stream.Bytes().size()));
    element->SaveToStream(stream);
    return;
  }
  // In a parsed build the inner containers already have their bytes, as MakePendingRawData goes
  // from the inside out; updating them here would build each subtree again at every level.
  if (!parsed || !(kind & PDF_KIND_ARRAY)) element->UpdateRawData();
  const ByteSpan raw = element->RawData();
  // The offset counts from the container's opening bracket: with no white space after "[", the
  // first element is at 1. The length leaves out the trailing white space written after the
  // element.
  element->SetWriteOffset(int64_t(stream.Bytes().size()));
  element->SetLength(int64_t(raw.size()));
  Put(stream, raw);
  Put(stream, element->GetTrailingData());
}

void TElPDFArray::WriteItems(TElMemoryStream& stream, bool parsed) {
  for (size_t i = 0; i < FItems.size(); ++i) {
    TElPDFObject* cur = FItems[i].Value;
    if (!cur) continue;
    // Without a separator, a space goes in only where two tokens would run together. The elements
    // 1, 2, /A, (x) and 3, with no white space of their own, come out as "1 2/A(x)3": a name needs
    // no space before it, as its slash delimits it.
    if (i > 0 && FSeparator.empty()) {
      TElPDFObject* prev = FItems[i - 1].Value;
      if (prev && prev->GetTrailingData().empty() && !PDFCast<TElPDFName>(cur) && !SelfDelimited(prev) &&
          !SelfDelimited(cur))
        Put(stream, " ");
    }
    WriteElement(cur, stream, parsed);
    if (i + 1 < FItems.size() && !FSeparator.empty()) Put(stream, FSeparator.Span());
  }
}

// BuildRawData leaves FChanged set, so each later call builds again and picks up changes made
// inside the elements.
void TElPDFArray::UpdateRawData() {
  if (FChanged) BuildRawData(false);
}

// Makes no bytes yet. The first build, whether through MakePendingRawData or UpdateRawData, clears
// the pending mark.
void TElPDFArray::FinishParsed() {
  FChanged = true;
  FRawPending = true;
}

void TElPDFObject::MakePendingRawData() const {
  // Only containers the parser filled wait: the pending ones of this one's
  // tree, each taken once, parents before their elements; made in the
  // reverse order, every element's bytes stand when its container's are made.
  std::vector<TElPDFArray*> order;
  // An explicit stack takes the place of recursion. If A holds B and C, and B holds D, the order
  // comes out as A, C, B, D, and the builds run D, B, C, A. The cast requires that this object is
  // an array or a dictionary.
  std::vector<TElPDFArray*> work{static_cast<TElPDFArray*>(const_cast<TElPDFObject*>(this))};
  FRawPending = false;
  while (!work.empty()) {
    TElPDFArray* c = work.back();
    work.pop_back();
    order.push_back(c);
    for (auto& it : c->FItems)
      if (it.Value && it.Value->FRawPending && (it.Value->KindBits() & PDF_KIND_ARRAY)) {
        // The mark is cleared when the container is queued, not when it is built, so meeting it a
        // second time does not queue it again.
        it.Value->FRawPending = false;
        work.push_back(static_cast<TElPDFArray*>(it.Value));
      }
  }
  // Made when asked, perhaps while another file is read: the bytes go to
  // the heap, not to the arena of whatever file is being read.
  TElPDFArenaScope heap(nullptr);
  for (size_t i = order.size(); i-- > 0;) {
    order[i]->BuildRawData(true);
    // The container that was asked for has no parent in this walk whose WriteElement would set its
    // length.
    order[i]->FLength = int64_t(order[i]->FRawData.size());
  }
}

void TElPDFArray::BuildRawData(bool parsed) {
  FRawPending = false;
  TElPDFNestingGuard guard;
  // The estimate only sizes the scratch buffer; a wrong one costs a reallocation or some spare
  // room. It counts 2 for the brackets and, for each element, 1 for a possible space: two one-byte
  // elements give 6 for the 5 bytes of "[1 2]".
  size_t expected = 2 + FOpening.size();
  for (auto& it : FItems)
    if (it.Value) expected += it.Value->RawData().size() + it.Value->GetTrailingData().size() + 1 + FSeparator.size();
  MakeContainerBytes(FRawData, "[", FOpening.Span(), "]", expected,
                     [&](TElMemoryStream& s) { WriteItems(s, parsed); });
}

// Appends the items in order and empties the caller's list, whose capacity stays for its next use.
// No bytes are made here, so the container must be marked or updated afterwards.
void TElPDFArray::AdoptItems(std::vector<Item>& items) {
  FItems.reserve(FItems.size() + items.size());
  for (Item& it : items) {
    TakeElement(it.Value);
    FItems.push_back(std::move(it));
  }
  items.clear();
}

// Deep copy: elements are cloned in turn, and null ones stay null so that indexes match. The guard
// bounds the recursion through nested containers.
TElPDFObject* TElPDFArray::Clone() {
  TElPDFNestingGuard guard;
  auto* r = new TElPDFArray(FFile);
  CopyBaseTo(r);
  r->FOpening = FOpening;
  for (auto& it : FItems) {
    TElPDFObject* c = it.Value ? it.Value->Clone() : nullptr;
    // Items go straight into the list, as Add could build the bytes anew for each one; SetChanged
    // below builds them once at the end.
    r->FItems.emplace_back(std::string_view(), c);
    r->TakeElement(c);
  }
  r->SetChanged(true);
  return r;
}

// Setting the flag builds the bytes at once. Clearing it freezes them: later edits change the
// items, but UpdateRawData then does nothing.
void TElPDFArray::SetChanged(bool changed) {
  FChanged = changed;
  if (changed) UpdateRawData();
}

TElPDFObject* TElPDFArray::GetItem(int32_t index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return FItems[size_t(index)].Value;
}

void TElPDFArray::SetItem(int32_t index, TElPDFObject* object) {
  // An index out of range is ignored without an error here, while Insert throws.
  if (index < 0 || index >= GetCount()) return;
  FItems[size_t(index)].Value = object;
  TakeElement(object);
  UpdateRawData();
}

// While FChanged is set, every call writes the whole array again, so filling a long one this way
// costs quadratic time.
void TElPDFArray::Add(TElPDFObject* object) {
  FItems.emplace_back(std::string_view(), object);
  TakeElement(object);
  UpdateRawData();
}

void TElPDFArray::Insert(TElPDFObject* object, int32_t index) {
  // An index equal to the count is valid and appends.
  if (index < 0 || index > GetCount()) throw EListError(Format("List index out of bounds (%d)", index));
  FItems.insert(FItems.begin() + index, Item(std::string_view(), object));
  TakeElement(object);
  UpdateRawData();
}

// Takes out the first item that holds this very pointer, together with its key in a dictionary.
// The object is still used after its item is erased: it is detached, not deleted.
void TElPDFArray::Remove(TElPDFObject* object) {
  auto it = std::find_if(FItems.begin(), FItems.end(), [&](const Item& i) { return i.Value == object; });
  if (it == FItems.end()) throw EListError("List index out of bounds (-1)");
  FItems.erase(it);
  if (object) object->SetParent(nullptr);
  UpdateRawData();
}

void TElPDFArray::Clear() {
  for (auto& it : FItems)
    if (it.Value) it.Value->SetParent(nullptr);
  FItems.clear();
  UpdateRawData();
}

// --- dictionaries --------------------------------------------------------------

void TElPDFDictionary::WriteEntries(TElMemoryStream& stream, bool parsed) {
  for (auto& it : FItems) {
    // Stored key bytes go out as they were read, with their slash and white space. Without them
    // the default form is written, which ends in a space so that a value such as a number cannot
    // join the name: "A B" gives "/A#20B ".
    if (it.KeyBytes.empty()) {
      const std::string_view key = it.KeyText();
      if (IsPlainPDFName(key)) {
        Put(stream, "/");
        Put(stream, key);
        Put(stream, " ");
      } else {
        Put(stream, "/" + EscapePDFName(key) + " ");
      }
    } else {
      Put(stream, it.KeyBytes.Span());
    }
    if (it.Value) WriteElement(it.Value, stream, parsed);
  }
}

void TElPDFDictionary::UpdateRawData() {
  if (FChanged) BuildRawData(false);
}

void TElPDFDictionary::BuildRawData(bool parsed) {
  FRawPending = false;
  TElPDFNestingGuard guard;
  // 4 counts the two double brackets, and the 2 added to a key its slash and space. Escapes are
  // not counted, so the buffer may still grow.
  size_t expected = 4 + FOpening.size();
  for (auto& it : FItems) {
    expected += it.KeyBytes.empty() ? it.KeyText().size() + 2 : it.KeyBytes.size();
    if (it.Value) expected += it.Value->RawData().size() + it.Value->GetTrailingData().size();
  }
  MakeContainerBytes(FRawData, "<<", FOpening.Span(), ">>", expected,
                     [&](TElMemoryStream& s) { WriteEntries(s, parsed); });
}

TElPDFObject* TElPDFDictionary::Clone() {
  TElPDFNestingGuard guard;
  auto* r = new TElPDFDictionary(FFile);
  CopyBaseTo(r);
  r->FOpening = FOpening;
  for (auto& it : FItems) {
    TElPDFObject* c = it.Value ? it.Value->Clone() : nullptr;
    // The key bytes are copied as well, so the clone writes its keys in the same form. Repeated
    // keys are kept, since items are appended without a lookup.
    r->FItems.emplace_back(it.KeyText(), c, it.KeyBytes.Span());
    r->TakeElement(c);
  }
  r->SetChanged(true);
  return r;
}

// Does not look for the key. A second entry under the same key is kept beside the first and hides
// it, as IndexOfKey searches from the end.
void TElPDFDictionary::AddEntry(const std::string& key, TElPDFObject* value) {
  FItems.emplace_back(key, value);
  TakeElement(value);
  UpdateRawData();
}

// Each key byte becomes the character of the same code, so E9 is held as U+00E9 in UTF-8, and
// taking the low bytes on writing gives E9 back. GetValueRaw converts alike, so both find the same
// entry.
void TElPDFDictionary::AddEntryRaw(ByteSpan key, TElPDFObject* value) { AddEntry(Latin1ToUtf8(StringOf(key)), value); }

TElPDFArray::Item TElPDFDictionary::ParsedEntry(std::string_view key, ByteSpan keyBytes, TElPDFObject* value) {
  // Bytes that the default form writes again are not kept twice. Escaping
  // never shortens a name, so shorter bytes cannot be that form; an ASCII
  // key without a byte to escape is its own escaped form.
  bool same = false;
  // For the key "Type" the bytes "/Type " match and are dropped; with a line feed in place of the
  // space they differ and are kept.
  if (keyBytes.size() == key.size() + 2 && IsPlainPDFName(key)) {
    same = keyBytes.front() == '/' && keyBytes.back() == ' ' &&
           std::equal(key.begin(), key.end(), keyBytes.begin() + 1);
  } else if (keyBytes.size() >= key.size() + 2) {
    // Keys with bytes to escape are compared in full: "/A#20B " matches the key "A B", but "/#41 "
    // for the key "A" does not and is kept.
    std::string plain = "/" + EscapePDFName(key) + " ";
    same = keyBytes.size() == plain.size() && std::equal(keyBytes.begin(), keyBytes.end(), plain.begin());
  }
  return Item(key, value, same ? ByteSpan() : keyBytes);
}

// The entry in effect for a key: the last one, as PDF readers take it, so
// that a dictionary with a repeated key means here what it means to them.
int32_t TElPDFDictionary::IndexOfKey(const std::string& key) const {
  for (size_t i = FItems.size(); i-- > 0;)
    if (FItems[i].KeyText() == key) return int32_t(i);
  return -1;
}

// A missing key and an entry without a value both give null.
TElPDFObject* TElPDFDictionary::GetValue(const std::string& key) const {
  int32_t i = IndexOfKey(key);
  return i < 0 ? nullptr : FItems[size_t(i)].Value;
}

TElPDFObject* TElPDFDictionary::GetValueRaw(ByteSpan key) const { return GetValue(Latin1ToUtf8(StringOf(key))); }

void TElPDFDictionary::SetValue(const std::string& key, TElPDFObject* value) {
  int32_t i = IndexOfKey(key);
  if (i < 0) {
    AddEntry(key, value);
    return;
  }
  // The entry keeps its place and its key bytes. With a repeated key only the last entry changes,
  // which is the one GetValue reads.
  FItems[size_t(i)].Value = value;
  TakeElement(value);
  UpdateRawData();
}

void TElPDFDictionary::SetStringValue(const std::string& key, const std::string& text, uint8_t form, bool reuse) {
  // Only the low 8 bits of each UTF-16 unit are kept: U+20AC becomes the byte AC. Bytes that must
  // arrive unchanged go through SetStringValueRaw.
  SetStringValueRaw(key, LowBytesOfUtf16(text), form, reuse);
}

void TElPDFDictionary::SetStringValueRaw(const std::string& key, ByteSpan value, uint8_t form, bool reuse) {
  if (reuse) {
    // With reuse, the object that the value resolves to is edited in place, so whatever else
    // refers to it sees the change. A missing key or a value of another type falls through to a
    // new string. The name, integer and boolean setters follow the same pattern.
    if (auto* s = dynamic_cast<TElPDFString*>(ResolvePDFObject(GetValue(key)))) {
      s->SetStringForm(form);
      s->SetValue(value);
      s->UpdateRawData();
      UpdateRawData();
      return;
    }
  }
  SetDictString(this, key, value, form);
}

void TElPDFDictionary::SetNameValue(const std::string& key, const std::string& name, bool reuse) {
  if (reuse) {
    if (auto* n = PDFCast<TElPDFName>(ResolvePDFObject(GetValue(key)))) {
      n->SetName(name);
      n->UpdateRawData();
      UpdateRawData();
      return;
    }
  }
  SetDictName(this, key, name);
}

void TElPDFDictionary::SetIntegerValue(const std::string& key, int64_t value, bool reuse) {
  if (reuse) {
    if (auto* r = PDFCast<TElPDFReal>(ResolvePDFObject(GetValue(key)))) {
      r->SetIntValue(value);
      UpdateRawData();
      return;
    }
  }
  SetDictInteger(this, key, value);
}

void TElPDFDictionary::SetBooleanValue(const std::string& key, bool value, bool reuse) {
  if (reuse) {
    if (auto* b = dynamic_cast<TElPDFBoolean*>(ResolvePDFObject(GetValue(key)))) {
      b->SetValue(value);
      UpdateRawData();
      return;
    }
  }
  SetDictBoolean(this, key, value);
}

void TElPDFDictionary::RemoveKey(const std::string& key) {
  int32_t i = IndexOfKey(key);
  // Entries are removed by their value's pointer, so one without a value stays. If the key was
  // repeated, the entry before it now takes effect.
  if (i >= 0 && FItems[size_t(i)].Value) Remove(FItems[size_t(i)].Value);
}

// --- object table --------------------------------------------------------------

TElPDFObject* TElPDFRefSortedArray::Clone() { return TElPDFObject::Clone(); }

// Returns the index of the key or, when it is absent, -mid - 2 for the last slot probed; an empty
// index gives -1. In 10, 20, 30 a search for 25 last probes slot 2 and returns -4. A negative
// result thus tells AddToIndex where to insert.
int32_t TElPDFRefSortedArray::SearchKey(uint64_t key) const {
  int32_t low = 0, high = int32_t(FSortedKeys.size()) - 1, mid = -1;
  while (low <= high) {
    mid = low + (high - low) / 2;
    uint64_t k = FSortedKeys[size_t(mid)];
    if (k == key) return mid;
    if (k < key) low = mid + 1;
    else high = mid - 1;
  }
  return -mid - 2;
}

int32_t TElPDFRefSortedArray::Search(int32_t number, int32_t generation) const {
  return SearchKey(PDFObjectKey(number, generation));
}

namespace {
// The object must not be null, as the error text asks it for its class name; AddToIndex and
// RemoveFromIndex test for null first.
TElPDFRef* AsTableRef(TElPDFObject* object) {
  auto* ref = dynamic_cast<TElPDFRef*>(object);
  if (!ref)
    throw EElPDFTypeError(PDF_ERROR_INVALID_ROOT_TYPE,
                          Format("Invalid type %s in Root object list", object->ClassName()));
  return ref;
}
}  // namespace

void TElPDFRefSortedArray::AddToIndex(TElPDFObject* object) {
  if (!object) return;
  TElPDFRef* ref = AsTableRef(object);
  uint64_t key = PDFObjectKey(ref->GetNumber(), ref->GetGeneration());
  // Keys that arrive in rising order are appended without a search. FMaxKey is not lowered on
  // removal, so it may exceed the last key present; a key below it then takes the search, which is
  // slower but gives the same order.
  if (key > FMaxKey) {
    FSortedRefs.push_back(ref);
    FSortedKeys.push_back(key);
    FMaxKey = key;
    return;
  }
  int32_t r = SearchKey(key);
  if (r >= 0) throw EElPDFError(PDF_ERROR_INTERNAL, "Internal error");
  // The index is empty although FMaxKey is not below the key, for instance after every ref was
  // removed.
  if (r == -1) {
    FSortedRefs.push_back(ref);
    FSortedKeys.push_back(key);
    return;
  }
  // Undoes the coding of SearchKey. In 10, 20, 30 the key 25 gives m = 2, and as 30 is not smaller
  // it goes in at 2; the key 15 gives m = 0, and as 10 is smaller it goes in at 1.
  size_t m = size_t(-r - 2);
  size_t pos = FSortedKeys[m] < key ? m + 1 : m;
  FSortedRefs.insert(FSortedRefs.begin() + ptrdiff_t(pos), ref);
  FSortedKeys.insert(FSortedKeys.begin() + ptrdiff_t(pos), key);
}

void TElPDFRefSortedArray::RemoveFromIndex(TElPDFObject* object) {
  if (!object) return;
  TElPDFRef* ref = AsTableRef(object);
  // The ref is found by its present number and generation, so these must not change while it is in
  // the table.
  int32_t r = Search(ref->GetNumber(), ref->GetGeneration());
  if (r >= 0) {
    FSortedRefs.erase(FSortedRefs.begin() + r);
    FSortedKeys.erase(FSortedKeys.begin() + r);
  }
}

void TElPDFRefSortedArray::SetItem(int32_t index, TElPDFObject* object) {
  if (index < 0 || index >= GetCount()) return;
  TElPDFObject* old = GetItem(index);
  // The old ref leaves the index first, so that a replacement with the same number and generation
  // does not count as a duplicate. If the new object is refused, the old one goes back and the
  // list is unchanged.
  RemoveFromIndex(old);
  try {
    AddToIndex(object);
  } catch (...) {
    AddToIndex(old);
    throw;
  }
  TElPDFArray::SetItem(index, object);
}

void TElPDFRefSortedArray::Add(TElPDFObject* object) {
  // The index comes first because it refuses duplicates and objects of a wrong type by throwing,
  // before the list has changed.
  AddToIndex(object);
  TElPDFArray::Add(object);
}

void TElPDFRefSortedArray::Insert(TElPDFObject* object, int32_t index) {
  AddToIndex(object);
  TElPDFArray::Insert(object, index);
}

void TElPDFRefSortedArray::Remove(TElPDFObject* object) {
  RemoveFromIndex(object);
  TElPDFArray::Remove(object);
}

void TElPDFRefSortedArray::Clear() {
  TElPDFArray::Clear();
  FSortedRefs.clear();
  FSortedKeys.clear();
  // With the maximum back at 0, a new run of rising keys takes the quick path again.
  FMaxKey = 0;
}

// Adds many refs with one sort and one merge, where adding them singly could shift the index
// arrays for each. The pointers must not be null, as each is dereferenced.
void TElPDFRefSortedArray::AddAll(const std::vector<TElPDFRef*>& refs) {
  // Every key is checked before anything is added, as Add checks its one.
  std::vector<std::pair<uint64_t, TElPDFRef*>> added;
  added.reserve(refs.size());
  for (TElPDFRef* ref : refs) {
    AsTableRef(ref);
    added.emplace_back(PDFObjectKey(ref->GetNumber(), ref->GetGeneration()), ref);
  }
  std::stable_sort(added.begin(), added.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // After sorting, equal keys among the new refs are neighbours, so comparing each with the one
  // before finds them; the search finds clashes with refs already in the table.
  for (size_t i = 0; i < added.size(); ++i)
    if ((i > 0 && added[i - 1].first == added[i].first) || SearchKey(added[i].first) >= 0)
      throw EElPDFError(PDF_ERROR_INTERNAL, "Internal error");
  // The base class's Add is named outright, as this class's own would index each ref as well. The
  // list keeps the caller's order; only the index is sorted.
  for (TElPDFRef* ref : refs) TElPDFArray::Add(ref);
  std::vector<TElPDFRef*> mergedRefs;
  std::vector<uint64_t> mergedKeys;
  mergedRefs.reserve(FSortedRefs.size() + added.size());
  mergedKeys.reserve(FSortedRefs.size() + added.size());
  size_t i = 0, j = 0;
  while (i < FSortedKeys.size() || j < added.size()) {
    // The checks above rule out equal keys, so a plain "less than" decides: 10, 40 merged with 20,
    // 30 gives 10, 20, 30, 40. Refs and keys move together, as both arrays share their positions.
    if (j == added.size() || (i < FSortedKeys.size() && FSortedKeys[i] < added[j].first)) {
      mergedRefs.push_back(FSortedRefs[i]);
      mergedKeys.push_back(FSortedKeys[i++]);
    } else {
      mergedRefs.push_back(added[j].second);
      mergedKeys.push_back(added[j++].first);
    }
  }
  FSortedRefs.swap(mergedRefs);
  FSortedKeys.swap(mergedKeys);
  if (!FSortedKeys.empty()) FMaxKey = std::max(FMaxKey, FSortedKeys.back());
}

TElPDFRef* TElPDFRefSortedArray::Find(int32_t number, int32_t generation) const {
  int32_t r = Search(number, generation);
  return r >= 0 ? FSortedRefs[size_t(r)] : nullptr;
}

}  // namespace ovik
