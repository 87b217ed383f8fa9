#pragma once
// The PDF object model: the base object and the scalar kinds. An object's
// serialized bytes are its primary state; accessors parse them on read and
// rebuild them on write, so what was read writes back byte for byte.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "pdf/model/pdf_arena.h"
#include "rtl/bytes.h"
#include "rtl/object.h"
#include "rtl/streams.h"

namespace ovik {

class TElPDFFile;
class TElPDFRef;

// The document layer's digest record of an object. Objects only point at it,
// never free it, and clones copy the pointer.
class TElPDFObjectHash : public TObject {
public:
  void SetDigest(ByteSpan digest) { FDigest.assign(digest.begin(), digest.end()); }
  const ByteArray& GetDigest() const noexcept { return FDigest; }

private:
  ByteArray FDigest;
};

// Octets of an object: its serialized form, the white space (and comments)
// after it, the white space between array items. Nearly always a few
// octets, so up to 15 are held in place and only longer runs elsewhere:
// copied octets in one block with their count (in the arena of the scope
// open on the thread, else on the heap), a vector handed over as it is.
class TElPDFBytes {
public:
  TElPDFBytes() noexcept = default;
  TElPDFBytes(const TElPDFBytes& other) { Assign(other.Span()); }
  TElPDFBytes(TElPDFBytes&& other) noexcept {
    std::memcpy(FData, other.FData, sizeof FData);
    FLen = other.FLen;
    other.FLen = 0;
  }
  TElPDFBytes& operator=(TElPDFBytes&& other) noexcept {
    if (this != &other) {
      Release();
      std::memcpy(FData, other.FData, sizeof FData);
      FLen = other.FLen;
      other.FLen = 0;
    }
    return *this;
  }
  explicit TElPDFBytes(ByteSpan bytes) { Assign(bytes); }
  TElPDFBytes& operator=(const TElPDFBytes& other) {
    if (this != &other) Assign(other.Span());
    return *this;
  }
  ~TElPDFBytes() {
    if (FLen >= kInArena) Release();
  }

  ByteSpan Span() const noexcept {
    if (FLen < kInArena) return ByteSpan(FData, FLen);
    if (FLen != kOnHeap) return ByteSpan(Block()->Data, Block()->Size);
    return ByteSpan(*Heap());
  }
  size_t size() const noexcept { return Span().size(); }
  const uint8_t* data() const noexcept { return Span().data(); }
  uint8_t operator[](size_t i) const noexcept { return Span()[i]; }
  operator ByteSpan() const noexcept { return Span(); }
  TElPDFBytes& operator=(ByteArray&& bytes) {
    Assign(std::move(bytes));
    return *this;
  }
  bool empty() const noexcept { return FLen == 0; }
  void Assign(ByteSpan bytes);
  // Takes the vector's storage when the octets do not fit in place.
  void Assign(ByteArray&& bytes);
  void Clear() noexcept {
    Release();
    FLen = 0;
  }

private:
  static constexpr uint8_t kInArena = 0xFD, kInBlock = 0xFE, kOnHeap = 0xFF;
  struct HeapBlock {
    size_t Size;
    uint8_t Data[1];
  };
  ByteArray* Heap() const noexcept {
    ByteArray* p;
    std::memcpy(&p, FData, sizeof p);
    return p;
  }
  HeapBlock* Block() const noexcept {
    HeapBlock* p;
    std::memcpy(&p, FData, sizeof p);
    return p;
  }
  void Release() noexcept;
  uint8_t FData[15] = {};  // the octets, or a pointer to them on the heap
  uint8_t FLen = 0;
};

// Every object belongs to one file: the constructor registers it there and
// the file frees it. Create objects with new and never delete them. An
// object made while the file parses lies in the file's arena (a scope the
// file opens), any other on the heap; the file frees both alike.
class TElPDFObject : public TObject {
public:
  explicit TElPDFObject(TElPDFFile* file);
  ~TElPDFObject() override;
  static void* operator new(size_t size) { return PDFAllocate(size); }
  static void operator delete(void* p, size_t size) noexcept { PDFFree(p, size); }
  TElPDFObject(const TElPDFObject&) = delete;
  TElPDFObject& operator=(const TElPDFObject&) = delete;

  virtual ByteArray GetRawData();
  virtual void SetRawData(ByteSpan data);
  virtual void UpdateRawData() {}
  // Deep copy bound to the same file; kinds without a copy raise 0xB0001.
  virtual TElPDFObject* Clone();
  virtual void SaveToStream(TElStream& stream);
  virtual const char* ClassName() const noexcept { return "TElPDFObject"; }
  // The object as a reference, nil for any other kind: what
  // dynamic_cast<TElPDFRef*> gives, for the lookups that ask it of every
  // value they meet.
  virtual TElPDFRef* AsReference() noexcept { return nullptr; }
  // The PDF_KIND_* bits of the object's class and of the classes it
  // derives from: what PDFCast tests in place of a run-time type check on
  // the paths that ask it of every object they meet.
  virtual uint32_t KindBits() const noexcept { return 0; }

  // Read-only view of the serialized form without copying it.
  ByteSpan RawData() const {
    if (FRawPending) MakePendingRawData();
    return FRawData.Span();
  }
  ByteSpan GetTrailingData() const noexcept { return FTrailingData.Span(); }
  void SetTrailingData(ByteSpan data) { FTrailingData.Assign(data); }
  void MoveTrailingData(ByteArray&& data) { FTrailingData.Assign(std::move(data)); }
  ByteSpan GetSeparator() const noexcept { return FSeparator.Span(); }
  void SetSeparator(ByteSpan data) { FSeparator.Assign(data); }
  // Objects read from a file keep the white space after a key with the key;
  // their own separator (read by arrays only) then holds nothing.
  void ReleaseSeparator() noexcept { FSeparator.Clear(); }
  void CopyBaseTo(TElPDFObject* target) const;

  TElPDFFile* GetFile() const noexcept { return FFile; }
  TElPDFObject* GetParent() const noexcept { return FParent; }
  void SetParent(TElPDFObject* parent) noexcept { FParent = parent; }
  bool GetInvalid() const noexcept { return FInvalid; }
  // Where the bytes went in the container's (or the output's) and how many:
  // a container read by the parser places its elements, and takes its own
  // length, as it makes its bytes.
  int64_t GetWriteOffset() const {
    SettlePlace();
    return FWriteOffset;
  }
  void SetWriteOffset(int64_t v) noexcept { FWriteOffset = v; }
  int64_t GetLength() const {
    SettlePlace();
    return FLength;
  }
  void SetLength(int64_t v) noexcept { FLength = v; }
  int64_t GetSourceOffset() const noexcept { return FSourceOffset; }
  void SetSourceOffset(int64_t v) noexcept { FSourceOffset = v; }
  TElPDFObjectHash* GetObjectHash() const noexcept { return FObjectHash; }
  void SetObjectHash(TElPDFObjectHash* h) noexcept { FObjectHash = h; }

protected:
  // Writes the bytes as they stand and the white space after them, noting
  // where they went; SaveToStream does this after UpdateRawData.
  void WriteRawData(TElStream& stream);
  // A container read by the parser makes its bytes when they are first
  // asked for, not as it closes: most are never written or looked at. The
  // pending ones below it are made first, deepest first.
  void MakePendingRawData() const;
  void SettlePlace() const {
    if (FRawPending) MakePendingRawData();
    if (FParent && FParent->FRawPending) FParent->MakePendingRawData();
  }

  TElPDFFile* FFile;
  TElPDFObject* FParent = nullptr;
  TElPDFBytes FRawData;
  TElPDFBytes FTrailingData;
  TElPDFBytes FSeparator;
  bool FInvalid = false;
  // The bytes are still to be made from the elements (a parsed container).
  mutable bool FRawPending = false;
  int64_t FWriteOffset = 0;
  int64_t FLength = 0;
  int64_t FSourceOffset = 0;
  TElPDFObjectHash* FObjectHash = nullptr;
};

enum : uint32_t {
  PDF_KIND_REAL = 1u << 0,
  PDF_KIND_NAME = 1u << 1,
  PDF_KIND_COMMENT = 1u << 2,
  PDF_KIND_ARRAY = 1u << 3,
  PDF_KIND_DICTIONARY = 1u << 4,
  PDF_KIND_STREAM = 1u << 5,
  PDF_KIND_INDIRECT = 1u << 6,
  PDF_KIND_XREF = 1u << 7,
  PDF_KIND_END_ARRAY = 1u << 8,
  PDF_KIND_END_DICTIONARY = 1u << 9,
  PDF_KIND_END_OBJECT = 1u << 10,
};

// What dynamic_cast<T*>(object) gives. A class that declares its own
// KindBits is told by its bit; any other (one without a bit, or one that
// only inherits its base's) by the run-time check.
template <class T>
T* PDFCast(TElPDFObject* object) noexcept {
  if constexpr (requires { T::kKind; }) {
    if constexpr (std::is_same_v<decltype(&T::KindBits), uint32_t (T::*)() const noexcept>)
      return object && (object->KindBits() & T::kKind) ? static_cast<T*>(object) : nullptr;
  }
  return dynamic_cast<T*>(object);
}
template <class T>
const T* PDFCast(const TElPDFObject* object) noexcept {
  return PDFCast<T>(const_cast<TElPDFObject*>(object));
}

class TElPDFNull : public TElPDFObject {
public:
  using TElPDFObject::TElPDFObject;
  TElPDFObject* Clone() override;
  const char* ClassName() const noexcept override { return "TElPDFNull"; }
};

class TElPDFBoolean : public TElPDFObject {
public:
  using TElPDFObject::TElPDFObject;
  bool GetValue() const;
  void SetValue(bool value);
  TElPDFObject* Clone() override;
  const char* ClassName() const noexcept override { return "TElPDFBoolean"; }
};

// Any PDF number, integer or real.
class TElPDFReal : public TElPDFObject {
public:
  using TElPDFObject::TElPDFObject;
  void SetRawData(ByteSpan data) override;
  TElPDFObject* Clone() override;
  const char* ClassName() const noexcept override { return "TElPDFReal"; }
  static constexpr uint32_t kKind = PDF_KIND_REAL;
  uint32_t KindBits() const noexcept override { return TElPDFObject::KindBits() | kKind; }
  // 0 when the raw data is not a number.
  long double GetValue() const;
  void SetValue(long double value);
  int64_t GetIntValue() const;
  void SetIntValue(int64_t value);
  bool IsInteger() const;

private:
  void SetText(const std::string& text);
};

// Half away from zero only for exact halves' upper side (2.5 -> 3, -2.5 -> -2);
// 0 outside the 64-bit range.
int64_t RoundHalfUp(long double x) noexcept;

// String forms: literal, hexadecimal, literal with octal escapes outside 0x20..0x7E.
enum : uint8_t { PDF_STRING_LITERAL = 0, PDF_STRING_HEX = 1, PDF_STRING_LITERAL_OCTAL = 2 };

class TElPDFString : public TElPDFObject {
public:
  using TElPDFObject::TElPDFObject;
  void SetRawData(ByteSpan data) override;
  TElPDFObject* Clone() override;
  const char* ClassName() const noexcept override { return "TElPDFString"; }
  // The decoded bytes; empty (and FInvalid set) when the raw data is malformed.
  ByteArray GetValue();
  void SetValue(ByteSpan value);
  // One character per byte of the value.
  std::string GetText();
  void SetText(const std::string& text);
  uint8_t GetStringForm() const noexcept { return FStringForm; }
  void SetStringForm(uint8_t form) noexcept { FStringForm = form; }
  const ByteArray& GetPlainValue() const noexcept { return FPlainValue; }
  void SetPlainValue(ByteSpan v) { FPlainValue.assign(v.begin(), v.end()); }

private:
  uint8_t FStringForm = PDF_STRING_LITERAL;
  ByteArray FPlainValue;
};

class TElPDFComment : public TElPDFObject {
public:
  explicit TElPDFComment(TElPDFFile* file);
  void SetRawData(ByteSpan data) override;
  TElPDFObject* Clone() override;
  const char* ClassName() const noexcept override { return "TElPDFComment"; }
  static constexpr uint32_t kKind = PDF_KIND_COMMENT;
  uint32_t KindBits() const noexcept override { return TElPDFObject::KindBits() | kKind; }
  ByteArray GetText();
  void SetText(ByteSpan text);
};

// The value of a hexadecimal string's bytes ("<", digits, ">"); false when
// they are anything else.
bool DecodePDFHexString(ByteSpan raw, ByteArray& out);

// The text of a name's bytes ("/" and the name, #XX escapes decoded, as
// UTF-8 from Latin-1); empty with `valid` false when they are malformed.
std::string DecodePDFName(ByteSpan raw, bool& valid);

class TElPDFName : public TElPDFObject {
public:
  using TElPDFObject::TElPDFObject;
  void SetRawData(ByteSpan data) override;
  TElPDFObject* Clone() override;
  const char* ClassName() const noexcept override { return "TElPDFName"; }
  static constexpr uint32_t kKind = PDF_KIND_NAME;
  uint32_t KindBits() const noexcept override { return TElPDFObject::KindBits() | kKind; }
  // Without the "/", one character per byte; empty when malformed.
  std::string GetName();
  // GetName() == text, without decoding a name written plainly (ASCII,
  // no "#" escape), as most are.
  bool IsName(std::string_view text);
  void SetName(const std::string& name);
};

}  // namespace ovik
