/*
 * Keeps texts and their attached objects together as items in one vector, so that every insertion,
 * move or sort carries both. The sorted flag steers the class: while it is set, additions are
 * placed by binary search, and calls that would put an item at a chosen place are refused. Names
 * and values are not stored apart but cut out of the item text on demand. Loading runs from bytes
 * through decoding to line splitting, and saving joins the lines and hands over the bytes.
 */
#include "rtl/string_list.h"

#include <algorithm>

#include "rtl/exceptions.h"
#include "rtl/streams.h"

namespace ovik {

TStringList::~TStringList() {
  if (FOwnsObjects)
    for (auto& it : FItems) FreeObject(it.Object);
}

void TStringList::CheckIndex(int32_t index) const {
  if (index < 0 || index >= GetCount())
    throw EListError(Format("List index out of bounds (%d)", index));
}

// Does nothing unless the list owns its objects; items without an object are fine, since deleting
// null has no effect.
void TStringList::FreeObject(TObject* obj) noexcept {
  if (FOwnsObjects) delete obj;
}

int TStringList::CompareStrings(std::string_view a, std::string_view b) const {
  if (FCaseSensitive) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  return CompareText(a, b);
}

const std::string& TStringList::Get(int32_t index) const {
  CheckIndex(index);
  return FItems[size_t(index)].Text;
}

// A new text could break the order that the binary search in Find relies on, so a sorted list
// refuses it.
void TStringList::Put(int32_t index, std::string s) {
  CheckIndex(index);
  if (FSorted) throw EListError("Operation not allowed on sorted list");
  FItems[size_t(index)].Text = std::move(s);
}

TObject* TStringList::GetObject(int32_t index) const {
  CheckIndex(index);
  return FItems[size_t(index)].Object;
}

void TStringList::PutObject(int32_t index, TObject* obj) {
  CheckIndex(index);
  TObject*& slot = FItems[size_t(index)].Object;
  // Storing the object that is already there must not free it, or the slot would keep a dangling
  // pointer.
  if (slot != obj) FreeObject(slot);
  slot = obj;
}

TObject* TStringList::ExtractObject(int32_t index) {
  CheckIndex(index);
  TObject* o = FItems[size_t(index)].Object;
  FItems[size_t(index)].Object = nullptr;
  return o;
}

// Checks neither index nor order, so callers must do both; an index equal to the count appends.
void TStringList::InsertItem(int32_t index, std::string s, TObject* obj) {
  FItems.insert(FItems.begin() + index, Item{std::move(s), obj});
}

int32_t TStringList::Add(std::string s) { return AddObject(std::move(s), nullptr); }

int32_t TStringList::AddObject(std::string s, TObject* obj) {
  // This is the append position for an unsorted list; on a sorted one Find overwrites it with the
  // insertion point.
  int32_t index = GetCount();
  if (FSorted) {
    if (Find(s, index)) {
      // With dupIgnore the index of the item already present is returned and nothing is stored;
      // dupAccept falls through and inserts before the first equal item.
      if (FDuplicates == dupIgnore) return index;
      if (FDuplicates == dupError) throw EListError("String list does not allow duplicates");
    }
  }
  InsertItem(index, std::move(s), obj);
  return index;
}

void TStringList::AddStrings(const TStringList& other) {
  std::vector<Item> copy = other.FItems;  // other may be this list
  // Going through AddObject applies this list's own sorting and duplicate rule, so the items need
  // not keep the order they had in the source.
  for (auto& it : copy) AddObject(std::move(it.Text), FOwnsObjects ? nullptr : it.Object);
}

void TStringList::Assign(const TStringList& other) {
  // Without this test, Clear would empty the source before it is copied.
  if (&other == this) return;
  Clear();
  AddStrings(other);
}

void TStringList::Insert(int32_t index, std::string s) { InsertObject(index, std::move(s), nullptr); }

void TStringList::InsertObject(int32_t index, std::string s, TObject* obj) {
  if (FSorted) throw EListError("Operation not allowed on sorted list");
  if (index < 0 || index > GetCount()) throw EListError(Format("List index out of bounds (%d)", index));
  InsertItem(index, std::move(s), obj);
}

void TStringList::Delete(int32_t index) {
  CheckIndex(index);
  TObject* o = FItems[size_t(index)].Object;
  // The item leaves the list before its object is freed, so the list never holds a pointer to a
  // deleted object.
  FItems.erase(FItems.begin() + index);
  FreeObject(o);
}

void TStringList::Clear() {
  std::vector<Item> old;
  // After the swap the list is already empty when the first object is freed.
  old.swap(FItems);
  if (FOwnsObjects)
    for (auto& it : old) FreeObject(it.Object);
}

void TStringList::Exchange(int32_t a, int32_t b) {
  CheckIndex(a);
  CheckIndex(b);
  if (FSorted) throw EListError("Operation not allowed on sorted list");
  std::swap(FItems[size_t(a)], FItems[size_t(b)]);
}

void TStringList::Move(int32_t from, int32_t to) {
  if (from == to) return;
  CheckIndex(from);
  CheckIndex(to);
  if (FSorted) throw EListError("Operation not allowed on sorted list");
  Item it = std::move(FItems[size_t(from)]);
  // The target is the index the item has afterwards: moving 0 to 2 in A B C D leaves B C D after
  // the erase, and the insert at 2 gives B C A D.
  FItems.erase(FItems.begin() + from);
  FItems.insert(FItems.begin() + to, std::move(it));
}

int32_t TStringList::IndexOf(std::string_view s) const {
  // IndexOf and Find call each other, but on opposite values of FSorted, so the calls cannot go
  // round in a circle.
  if (FSorted) {
    int32_t i;
    return Find(s, i) ? i : -1;
  }
  for (size_t i = 0; i < FItems.size(); ++i)
    if (CompareStrings(FItems[i].Text, s) == 0) return int32_t(i);
  return -1;
}

int32_t TStringList::IndexOfName(std::string_view name) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    const std::string& t = FItems[i].Text;
    size_t p = t.find(FNameValueSeparator);
    // The name ends at the first separator, and items without one are passed over. The scan is
    // linear even on a sorted list.
    if (p != std::string::npos && CompareStrings(std::string_view(t).substr(0, p), name) == 0)
      return int32_t(i);
  }
  return -1;
}

int32_t TStringList::IndexOfObject(const TObject* obj) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].Object == obj) return int32_t(i);
  return -1;
}

bool TStringList::Find(std::string_view s, int32_t& index) const {
  if (!FSorted) {
    index = IndexOf(s);
    if (index >= 0) return true;
    // A miss in an unsorted list reports the append position.
    index = GetCount();
    return false;
  }
  // Lower bound; with duplicates the first equal item is found.
  int32_t lo = 0, hi = GetCount();
  // Searching "c" in a, c, c, e: mid 2 sets hi to 2, mid 1 sets hi to 1, mid 0 sets lo to 1, so
  // index 1 is the first "c". Searching "d" ends at 3 without a match, which is where it would go.
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (CompareStrings(FItems[size_t(mid)].Text, s) < 0) lo = mid + 1; else hi = mid;
  }
  index = lo;
  return lo < GetCount() && CompareStrings(FItems[size_t(lo)].Text, s) == 0;
}

void TStringList::Sort() {
  // A stable sort keeps items with equal texts, such as "A" and "a" when case is ignored, in their
  // former order.
  std::stable_sort(FItems.begin(), FItems.end(),
                   [this](const Item& a, const Item& b) { return CompareStrings(a.Text, b.Text) < 0; });
}

void TStringList::CustomSort(const std::function<int(const TStringList&, int32_t, int32_t)>& compare) {
  // Sort a permutation so that the comparer sees the list as it is.
  std::vector<int32_t> order(FItems.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = int32_t(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t a, int32_t b) { return compare(*this, a, b) < 0; });
  std::vector<Item> sorted;
  sorted.reserve(FItems.size());
  // Items are moved only after the last comparison, so an exception from the comparer leaves the
  // list as it was.
  for (int32_t i : order) sorted.push_back(std::move(FItems[size_t(i)]));
  FItems.swap(sorted);
}

void TStringList::SetSorted(bool v) {
  // Sorting is needed only when the flag goes from off to on; switching it off keeps the present
  // order and just lifts the restrictions.
  if (v && !FSorted) {
    FSorted = false;
    Sort();
  }
  FSorted = v;
}

void TStringList::SetCaseSensitive(bool v) {
  if (v == FCaseSensitive) return;
  FCaseSensitive = v;
  // The order depends on the case rule: "B" comes before "a" when case counts and after it
  // otherwise. Find would miss items if the old order stayed.
  if (FSorted) Sort();
}

std::string TStringList::GetName(int32_t index) const {
  const std::string& t = Get(index);
  size_t p = t.find(FNameValueSeparator);
  return p == std::string::npos ? std::string() : t.substr(0, p);
}

std::string TStringList::GetValueFromIndex(int32_t index) const {
  const std::string& t = Get(index);
  size_t p = t.find(FNameValueSeparator);
  // Only the first separator splits, so "a=b=c" has the value "b=c".
  return p == std::string::npos ? std::string() : t.substr(p + 1);
}

void TStringList::SetValueFromIndex(int32_t index, std::string_view value) {
  std::string name = GetName(index);
  if (value.empty()) {
    Delete(index);
    return;
  }
  std::string t = name + FNameValueSeparator + std::string(value);
  // The new text may belong elsewhere in the order, so the item is removed without freeing its
  // object and added again; its index can change.
  if (FSorted) {
    TObject* o = ExtractObject(index);
    FItems.erase(FItems.begin() + index);
    AddObject(std::move(t), o);
  } else {
    FItems[size_t(index)].Text = std::move(t);
  }
}

std::string TStringList::GetValue(std::string_view name) const {
  int32_t i = IndexOfName(name);
  return i < 0 ? std::string() : GetValueFromIndex(i);
}

void TStringList::SetValue(std::string_view name, std::string_view value) {
  int32_t i = IndexOfName(name);
  if (i >= 0) {
    SetValueFromIndex(i, value);
  } else if (!value.empty()) {
    Add(std::string(name) + FNameValueSeparator + std::string(value));
  }
}

std::string TStringList::GetText() const {
  std::string r;
  for (auto& it : FItems) {
    r += it.Text;
    r += FLineBreak;
  }
  return r;
}

// The text must not view an item of this same list, because Clear releases the items before the
// text is read.
void TStringList::SetText(std::string_view text) {
  Clear();
  size_t i = 0, n = text.size();
  while (i < n) {
    size_t j = i;
    while (j < n && text[j] != '\r' && text[j] != '\n') ++j;
    Add(std::string(text.substr(i, j - i)));
    // CR LF is skipped as one break, while a lone CR or LF counts by itself, so "a\n\nb" gives
    // "a", an empty item and "b".
    if (j < n) j += (text[j] == '\r' && j + 1 < n && text[j + 1] == '\n') ? 2 : 1;
    i = j;
  }
}

StringArray TStringList::ToStringArray() const {
  StringArray r;
  r.reserve(FItems.size());
  for (auto& it : FItems) r.push_back(it.Text);
  return r;
}

std::string DecodeTextBytes(ByteSpan data) {
  // Each test checks the size first, so short or empty input falls through to the plain copy. The
  // bytes FF FE 41 00 lose their mark and decode to "A".
  if (data.size() >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF)
    return std::string(data.begin() + 3, data.end());
  if (data.size() >= 2 && data[0] == 0xFF && data[1] == 0xFE) return Utf16LEToUtf8(data.subspan(2));
  if (data.size() >= 2 && data[0] == 0xFE && data[1] == 0xFF) return Utf16BEToUtf8(data.subspan(2));
  return std::string(data.begin(), data.end());
}

void TStringList::LoadFromBytes(ByteSpan data) { SetText(DecodeTextBytes(data)); }

ByteArray TStringList::SaveToBytes() const {
  ByteArray r;
  if (FWriteBOM) r = {0xEF, 0xBB, 0xBF};
  std::string t = GetText();
  r.insert(r.end(), t.begin(), t.end());
  return r;
}

// The file is read completely before the list is cleared, so a read that throws leaves the old
// items in place.
void TStringList::LoadFromFile(const std::string& path) { LoadFromBytes(ReadFileBytes(path)); }

void TStringList::SaveToFile(const std::string& path) const { WriteFileBytes(path, SaveToBytes()); }

void TStringList::LoadFromStream(TElStream& stream) { LoadFromBytes(stream.ReadBytes(-1)); }

void TStringList::SaveToStream(TElStream& stream) const { stream.WriteBytes(SaveToBytes()); }

}  // namespace ovik
