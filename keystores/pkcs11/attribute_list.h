#pragma once
// Attribute templates laid out in the module's ABI, and the reading and
// writing of single attributes of token objects.
#include <cstdint>
#include <vector>

#include "rtl/bytes.h"
#include "rtl/datetime.h"
#include "rtl/object.h"

namespace ovik {

class TElPKCS11Module;

class TElPKCS11AttributeList : public TObject {
public:
  TElPKCS11AttributeList(int32_t Alignment, int32_t PointerSize, int32_t LongIntSize,
                         bool AnsiCPaddingMode);
  // With the layout of a module.
  explicit TElPKCS11AttributeList(const TElPKCS11Module& module);

  static constexpr uint64_t kEmptyType = 0xFFFFFFFFu;

  int32_t AddEmpty();
  int32_t Add(uint64_t type, ByteSpan value);
  int32_t AddULong(uint64_t type, uint64_t value);
  int32_t AddBoolean(uint64_t type, bool value);
  int32_t AddByte(uint64_t type, uint32_t value);
  int32_t AddWord(uint64_t type, uint32_t value);
  int32_t AddUInt24(uint64_t type, uint32_t value);
  int32_t AddInteger(uint64_t type, uint32_t value);
  void InsertEmpty(int32_t position);
  void Insert(int32_t position, uint64_t type, ByteSpan value);
  void InsertULong(int32_t position, uint64_t type, uint64_t value);
  void InsertBoolean(int32_t position, uint64_t type, bool value);
  void Delete(int32_t position);
  void Clear();
  int32_t IndexOf(uint64_t type) const;
  uint64_t GetType(int32_t position) const;
  void SetType(int32_t position, uint64_t type);
  const ByteArray& GetValue(int32_t position) const;
  void SetValue(int32_t position, ByteSpan value);
  int32_t GetCount() const noexcept { return static_cast<int32_t>(FTypes.size()); }
  void Assign(const TElPKCS11AttributeList& source);

  // Size query (size 0: sets the size a block needs) and layout of the
  // template block: the CK_ATTRIBUTE records, then the values, each value
  // aligned to CK_ULONG. Raises 88080 "Buffer is too small" for a size below
  // the estimate.
  void WriteTemplate(void* block, int32_t& size) const;

  int32_t GetLongIntSize() const noexcept { return FLongIntSize; }

private:
  ByteArray ULongBytes(uint64_t v) const;
  void CheckPosition(int32_t position, bool allowEnd) const;

  std::vector<uint64_t> FTypes;
  std::vector<ByteArray> FValues;
  int32_t FAlignment, FPointerSize, FLongIntSize;
  bool FAnsiCPaddingMode;
};

// A laid-out template kept at one place in memory (8-byte aligned) for as
// long as the module call that receives it runs.
class TElPKCS11Template {
public:
  explicit TElPKCS11Template(const TElPKCS11AttributeList& list);
  void* Data() noexcept { return FBlock.empty() ? nullptr : FBlock.data(); }
  uint64_t GetCount() const noexcept { return FCount; }

private:
  std::vector<uint64_t> FBlock;
  uint64_t FCount;
};

// While one lives on a thread, attribute reads of that thread are answered
// once per object and attribute (failures included): a listing reads the
// same key values for the key, its pairing and its certificate, and every
// call of a file-backed token reads the object's file again. For read-only
// stretches only; the outermost scope owns the answers.
class TElPKCS11ReadScope {
public:
  TElPKCS11ReadScope();
  ~TElPKCS11ReadScope();
  TElPKCS11ReadScope(const TElPKCS11ReadScope&) = delete;
  TElPKCS11ReadScope& operator=(const TElPKCS11ReadScope&) = delete;

private:
  bool FOwner;
};

class TElPKCS11Utils {
public:
  static ByteArray ReadAttribute(const TElPKCS11Module& module, uint64_t hSession,
                                 uint64_t hObject, uint64_t type);
  static ByteArray GetAttributeBytes(const TElPKCS11Module& module, uint64_t hSession,
                                     uint64_t hObject, uint64_t type, ByteSpan Default = {});
  static bool GetAttributeBoolean(const TElPKCS11Module& module, uint64_t hSession,
                                  uint64_t hObject, uint64_t type, bool Default);
  // A value of the module's CK_ULONG width (4 or 8 bytes), little-endian.
  static uint64_t GetAttributeULong(const TElPKCS11Module& module, uint64_t hSession,
                                    uint64_t hObject, uint64_t type, uint64_t Default);
  static TDateTime GetAttributeDate(const TElPKCS11Module& module, uint64_t hSession,
                                    uint64_t hObject, uint64_t type, TDateTime Default);
  static void SetAttribute(const TElPKCS11Module& module, uint64_t hSession, uint64_t hObject,
                           uint64_t type, ByteSpan value);
  static uint32_t KeyTypeToAlgorithm(uint64_t keyType);

  // The CK_DATE text YYYYMMDD; false for anything else.
  static bool DecodeDate(ByteSpan value, TDateTime& out);
};

}  // namespace ovik
