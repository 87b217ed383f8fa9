#pragma once
// Containers of the PDF object model: arrays, dictionaries and the object
// table of a file. A container points at elements the file owns; it never
// frees them, and it rebuilds its bytes from them with the white space they
// were read with.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/model/pdf_object.h"

namespace ovik {

class TElPDFRef;

// Base of containers, streams and indirect objects.
class TElPDFCpxObj : public TElPDFObject {
public:
  explicit TElPDFCpxObj(TElPDFFile* file);
  const char* ClassName() const noexcept override { return "TElPDFCpxObj"; }
  ByteSpan GetOpening() const noexcept { return FOpening.Span(); }
  void SetOpening(ByteSpan data) { FOpening.Assign(data); }

protected:
  // White space after the opening bracket (or keyword), nearly always a
  // byte or two: held in place.
  TElPDFBytes FOpening;
};

// Deepest nesting of containers that is rebuilt, cloned or parsed; deeper
// data (or a container that holds itself) raises instead of exhausting the stack.
constexpr int PDF_MAX_NESTING = 256;

// Counts nesting on this thread for the life of the guard; raises
// EElPDFError 0xB000D "Bad object" past PDF_MAX_NESTING.
class TElPDFNestingGuard {
public:
  TElPDFNestingGuard();
  ~TElPDFNestingGuard();
  TElPDFNestingGuard(const TElPDFNestingGuard&) = delete;
  TElPDFNestingGuard& operator=(const TElPDFNestingGuard&) = delete;
};

class TElPDFArray : public TElPDFCpxObj {
public:
  explicit TElPDFArray(TElPDFFile* file);
  const char* ClassName() const noexcept override { return "TElPDFArray"; }
  static constexpr uint32_t kKind = PDF_KIND_ARRAY;
  uint32_t KindBits() const noexcept override { return TElPDFCpxObj::KindBits() | kKind; }
  void UpdateRawData() override;
  TElPDFObject* Clone() override;
  // The parser's end of a container it has filled: its bytes are made from
  // the elements just read. A container among them was made as it closed,
  // so its bytes are taken as they stand instead of being made again.
  void FinishParsed();

  virtual void SetChanged(bool changed);
  virtual TElPDFObject* GetItem(int32_t index) const;
  virtual void SetItem(int32_t index, TElPDFObject* object);
  virtual void Add(TElPDFObject* object);
  virtual void Insert(TElPDFObject* object, int32_t index);
  virtual void Remove(TElPDFObject* object);
  virtual void Clear();

  bool GetChanged() const noexcept { return FChanged; }
  int32_t GetCount() const noexcept { return int32_t(FItems.size()); }
  std::string GetKey(int32_t index) const;
  // The key as a view into the container (empty past the end, and in arrays).
  std::string_view GetKeyText(int32_t index) const noexcept {
    return index < 0 || index >= GetCount() ? std::string_view() : FItems[size_t(index)].KeyText();
  }

  // An element as a container holds it; the parser collects them and
  // hands them over at once.
  struct Item {
    Item(std::string_view key, TElPDFObject* value, ByteSpan keyBytes = {})
        : Key(ByteSpan(reinterpret_cast<const uint8_t*>(key.data()), key.size())), Value(value), KeyBytes(keyBytes) {}
    std::string_view KeyText() const noexcept {
      ByteSpan k = Key.Span();
      return std::string_view(reinterpret_cast<const char*>(k.data()), k.size());
    }
    TElPDFBytes Key;  // dictionary key text (UTF-8), empty in arrays
    TElPDFObject* Value;
    // The key as read, with the white space and comments up to its value;
    // empty for keys added by code, which are written "/Key ".
    TElPDFBytes KeyBytes;
  };
  // Takes the items in order, each element now this container's; `items`
  // is left empty with its room, for the next container.
  void AdoptItems(std::vector<Item>& items);

protected:
  // Makes the bytes from the elements; `parsed`: as FinishParsed does.
  virtual void BuildRawData(bool parsed);
  // An element's bytes into the container's: a container made in the same
  // parse as it stands, anything else brought up to date first.
  void WriteElement(TElPDFObject* element, TElMemoryStream& stream, bool parsed);
  void WriteItems(TElMemoryStream& stream, bool parsed);
  void TakeElement(TElPDFObject* object);
  // Taken from the file's arena when the parser fills the container.
  std::vector<Item, TElPDFArenaAllocator<Item>> FItems;
  // Makes the pending bytes of a tree of these.
  friend class TElPDFObject;
  bool FChanged = false;
};

class TElPDFDictionary : public TElPDFArray {
public:
  using TElPDFArray::TElPDFArray;
  const char* ClassName() const noexcept override { return "TElPDFDictionary"; }
  static constexpr uint32_t kKind = PDF_KIND_DICTIONARY;
  uint32_t KindBits() const noexcept override { return TElPDFArray::KindBits() | kKind; }
  void UpdateRawData() override;
  TElPDFObject* Clone() override;

  // Appends; an existing entry of the same key stays (and is shadowed).
  virtual void AddEntryRaw(ByteSpan key, TElPDFObject* value);
  virtual void AddEntry(const std::string& key, TElPDFObject* value);
  // The parser's form of an entry: the key bytes as read are kept for
  // writing back, unless the default form writes them again.
  static Item ParsedEntry(std::string_view key, ByteSpan keyBytes, TElPDFObject* value);

  // The entry in effect for the key, the last one with it; a reference is
  // returned unresolved.
  TElPDFObject* GetValue(const std::string& key) const;
  TElPDFObject* GetValueRaw(ByteSpan key) const;
  // Replaces the value of the entry in effect, else appends.
  void SetValue(const std::string& key, TElPDFObject* value);
  void SetStringValue(const std::string& key, const std::string& text, uint8_t form, bool reuse);
  void SetStringValueRaw(const std::string& key, ByteSpan value, uint8_t form, bool reuse);
  void SetNameValue(const std::string& key, const std::string& name, bool reuse);
  void SetIntegerValue(const std::string& key, int64_t value, bool reuse);
  void SetBooleanValue(const std::string& key, bool value, bool reuse);
  void RemoveKey(const std::string& key);

protected:
  void BuildRawData(bool parsed) override;

private:
  void WriteEntries(TElMemoryStream& stream, bool parsed);
  int32_t IndexOfKey(const std::string& key) const;
};

// The object table of a file: one TElPDFRef per indirect object in the order
// they were added, with a sorted index by (generation, number).
class TElPDFRefSortedArray : public TElPDFArray {
public:
  using TElPDFArray::TElPDFArray;
  const char* ClassName() const noexcept override { return "TElPDFRefSortedArray"; }
  TElPDFObject* Clone() override;
  void SetItem(int32_t index, TElPDFObject* object) override;
  void Add(TElPDFObject* object) override;
  void Insert(TElPDFObject* object, int32_t index) override;
  void Remove(TElPDFObject* object) override;
  void Clear() override;

  // Adds the references in their order, as Add does one by one, with the
  // index merged once: a table read from a file is built this way.
  void AddAll(const std::vector<TElPDFRef*>& refs);
  TElPDFRef* Find(int32_t number, int32_t generation) const;
  // Index in the sorted list when found, else -(insertion neighbour) - 2.
  int32_t Search(int32_t number, int32_t generation) const;

private:
  void AddToIndex(TElPDFObject* object);
  void RemoveFromIndex(TElPDFObject* object);
  int32_t SearchKey(uint64_t key) const;
  // The references in key order, and their keys beside them, so that a
  // search reads no reference.
  std::vector<TElPDFRef*> FSortedRefs;
  std::vector<uint64_t> FSortedKeys;
  uint64_t FMaxKey = 0;
};

// What the parser holds while it reads a container: the items it collects
// and the key being read. One set per nesting level on this thread, kept
// for the next container read at that level; taken under a nesting guard.
struct TElPDFContainerScratch {
  std::vector<TElPDFArray::Item> Items;
  std::string KeyName;
  ByteArray KeyBytes;
};
TElPDFContainerScratch& PDFContainerScratch();

// (generation << 32) + number, the ordering key of objects and entries.
inline uint64_t PDFObjectKey(int32_t number, int32_t generation) noexcept {
  return uint64_t(uint32_t(generation)) << 32 | uint32_t(number);
}

}  // namespace ovik
