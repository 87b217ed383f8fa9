#pragma once
// Ordered list of texts, each with an optional attached object: name=value
// pairs, sorting, text with line breaks, loading and saving UTF-8 files.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/object.h"
#include "rtl/text.h"

namespace ovik {

class TElStream;

enum TDuplicates : uint8_t { dupIgnore, dupAccept, dupError };

class TStringList : public TObject {
public:
  TStringList() = default;
  explicit TStringList(bool ownsObjects) : FOwnsObjects(ownsObjects) {}
  // Frees the attached objects when the list owns them.
  ~TStringList() override;
  TStringList(const TStringList&) = delete;
  TStringList& operator=(const TStringList&) = delete;

  int32_t GetCount() const noexcept { return int32_t(FItems.size()); }
  // Indexes outside the list raise EListError.
  const std::string& Get(int32_t index) const;
  void Put(int32_t index, std::string s);
  TObject* GetObject(int32_t index) const;
  // Replaces the attached object (an owned old one is freed).
  void PutObject(int32_t index, TObject* obj);
  const std::string& operator[](int32_t index) const { return Get(index); }

  // Add appends, or inserts at the sorted position when the list is sorted
  // (duplicates then follow Duplicates). Returns the index.
  int32_t Add(std::string s);
  int32_t AddObject(std::string s, TObject* obj);
  // Texts and object references; a list that owns its objects takes the
  // texts only, so that no object gets two owners.
  void AddStrings(const TStringList& other);
  void Insert(int32_t index, std::string s);  // EListError on a sorted list
  void InsertObject(int32_t index, std::string s, TObject* obj);
  void Delete(int32_t index);  // frees an owned object
  void Clear();
  void Exchange(int32_t a, int32_t b);
  void Move(int32_t from, int32_t to);
  // Clear, then AddStrings.
  void Assign(const TStringList& other);
  // Takes the attached object out of the list without freeing it.
  TObject* ExtractObject(int32_t index);

  int32_t IndexOf(std::string_view s) const;  // -1 when absent
  int32_t IndexOfName(std::string_view name) const;
  int32_t IndexOfObject(const TObject* obj) const;
  // Binary search in a sorted list: true when found; index is where it is or
  // where it would go.
  bool Find(std::string_view s, int32_t& index) const;

  void Sort();
  // Compare returns <0, 0, >0 for the items at the two indexes.
  void CustomSort(const std::function<int(const TStringList&, int32_t, int32_t)>& compare);
  bool GetSorted() const noexcept { return FSorted; }
  void SetSorted(bool v);
  TDuplicates GetDuplicates() const noexcept { return FDuplicates; }
  void SetDuplicates(TDuplicates d) noexcept { FDuplicates = d; }
  bool GetCaseSensitive() const noexcept { return FCaseSensitive; }
  void SetCaseSensitive(bool v);
  bool GetOwnsObjects() const noexcept { return FOwnsObjects; }
  void SetOwnsObjects(bool v) noexcept { FOwnsObjects = v; }

  // name=value items; the separator is NameValueSeparator ('=').
  char GetNameValueSeparator() const noexcept { return FNameValueSeparator; }
  void SetNameValueSeparator(char c) noexcept { FNameValueSeparator = c; }
  std::string GetName(int32_t index) const;  // empty when the item has no separator
  std::string GetValueFromIndex(int32_t index) const;
  void SetValueFromIndex(int32_t index, std::string_view value);
  std::string GetValue(std::string_view name) const;  // empty when absent
  // Sets the value of the first item with that name, or appends name=value;
  // an empty value deletes the item.
  void SetValue(std::string_view name, std::string_view value);

  // Every item followed by LineBreak ("\r\n" unless set otherwise).
  std::string GetText() const;
  // Splits at CR LF, LF or CR; a final line break adds no empty item.
  void SetText(std::string_view text);
  const std::string& GetLineBreak() const noexcept { return FLineBreak; }
  void SetLineBreak(std::string lb) { FLineBreak = std::move(lb); }
  StringArray ToStringArray() const;

  // Files and streams hold UTF-8. Loading drops a UTF-8 byte-order mark and
  // converts UTF-16 text that starts with its byte-order mark.
  void LoadFromFile(const std::string& path);
  void SaveToFile(const std::string& path) const;
  void LoadFromStream(TElStream& stream);  // from the current position to the end
  void SaveToStream(TElStream& stream) const;
  void LoadFromBytes(ByteSpan data);
  ByteArray SaveToBytes() const;
  bool GetWriteBOM() const noexcept { return FWriteBOM; }
  void SetWriteBOM(bool v) noexcept { FWriteBOM = v; }

private:
  struct Item {
    std::string Text;
    TObject* Object = nullptr;
  };
  void CheckIndex(int32_t index) const;
  int CompareStrings(std::string_view a, std::string_view b) const;
  void FreeObject(TObject* obj) noexcept;
  void InsertItem(int32_t index, std::string s, TObject* obj);

  std::vector<Item> FItems;
  bool FSorted = false;
  bool FCaseSensitive = false;
  bool FOwnsObjects = false;
  bool FWriteBOM = false;
  TDuplicates FDuplicates = dupIgnore;
  char FNameValueSeparator = '=';
  std::string FLineBreak = "\r\n";
};

// The list the crypto providers fill (names of key containers).
class TElStringList : public TStringList {
public:
  using TStringList::TStringList;
};

// Decodes file bytes to UTF-8 text: a UTF-8 byte-order mark is dropped,
// UTF-16 LE/BE with a byte-order mark is converted, anything else is kept.
std::string DecodeTextBytes(ByteSpan data);

}  // namespace ovik
