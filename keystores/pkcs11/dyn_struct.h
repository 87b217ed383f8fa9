#pragma once
// PKCS#11 structures laid out at run time for the module's C ABI: the width
// of pointers and of CK_ULONG and the packing are parameters, not compile-time
// facts. A structure class lists its members in order; the base class builds
// the byte image handed to the module and reads the members back from it.
#include <array>
#include <cstdint>
#include <memory>

#include "rtl/bytes.h"
#include "rtl/object.h"

namespace ovik {

class TElDynStruct : public TObject {
public:
  // Alignment 1 is packed; with AnsiCPaddingMode the layout is the platform C
  // one (natural alignment, trailing padding) and Alignment plays no part.
  TElDynStruct(int32_t Alignment, int32_t PointerSize, int32_t LongIntSize, bool AnsiCPaddingMode);
  ~TElDynStruct() override;
  TElDynStruct(const TElDynStruct&) = delete;
  TElDynStruct& operator=(const TElDynStruct&) = delete;

  int32_t GetAlignment() const noexcept { return FAlignment; }
  int32_t GetPointerSize() const noexcept { return FPointerSize; }
  int32_t GetLongIntSize() const noexcept { return FLongIntSize; }
  bool GetAnsiCPaddingMode() const noexcept { return FAnsiCPaddingMode; }
  int32_t GetStructAlignment() const noexcept { return FStructAlignment; }
  void SetLayout(int32_t Alignment, int32_t PointerSize, int32_t LongIntSize, bool AnsiCPaddingMode);
  void SetAlignment(int32_t Alignment, bool AnsiCPaddingMode);

  // Length of the image for the current layout.
  int32_t GetSize();
  // Writes the members into the image and returns its address (valid until
  // the next GetData/LoadFrom or destruction).
  void* GetData();
  // Reads the members from the image after the module wrote into it.
  void ReadBack();
  // Copies GetSize() bytes from a module-owned address and reads them.
  void LoadFrom(const void* address);
  ByteArray Serialize();
  // Strict: the image must be exactly GetSize() bytes long.
  void Deserialize(ByteSpan image);

protected:
  virtual void WriteFields() {}
  virtual void ReadFields() {}
  // Applied to nested structures built by this one.
  virtual void LayoutChanged() {}

  void WriteByte(uint8_t v);
  uint8_t ReadByte();
  void WriteULong(uint64_t v);
  uint64_t ReadULong();
  void WritePointer(uint64_t v);
  uint64_t ReadPointer();
  void WriteUInt32(uint32_t v);
  uint32_t ReadUInt32();
  void WriteUInt64(uint64_t v);
  uint64_t ReadUInt64();
  void WriteBytes(const uint8_t* data, size_t n);
  void ReadBytes(uint8_t* data, size_t n);
  void WriteStruct(TElDynStruct& s);
  void ReadStruct(TElDynStruct& s);
  void AlignWrite(int32_t w);
  void AlignRead(int32_t w);
  int32_t MemberSlotSize(int32_t w) const noexcept;

  int32_t FStructAlignment = 1;

private:
  void Build();  // WriteFields into FBuf, with trailing padding
  void Parse(const uint8_t* image, size_t size);
  void WriteScalar(uint64_t v, int32_t w);
  uint64_t ReadScalar(int32_t w);
  void PutPadding(size_t n);
  void Skip(size_t n);
  int32_t ArraySlot(size_t n) const noexcept;

  int32_t FAlignment;
  int32_t FPointerSize;
  int32_t FLongIntSize;
  bool FAnsiCPaddingMode;
  ByteArray FBuf;            // scratch image
  const uint8_t* FIn = nullptr;
  size_t FInSize = 0;
  size_t FPos = 0;
  int32_t FMaxMemberAlign = 1;  // C alignment of the structure, found while building
  int32_t FCachedSize = -1;
  ByteArray FImage;
  bool FHasImage = false;
};

class TPKCS11Version : public TElDynStruct {
public:
  TPKCS11Version(int32_t Alignment, int32_t PointerSize, int32_t LongIntSize, bool AnsiCPaddingMode);
  uint8_t major = 0;
  uint8_t minor = 0;

protected:
  void WriteFields() override;
  void ReadFields() override;
};

class TPKCS11InitializeArgs : public TElDynStruct {
public:
  TPKCS11InitializeArgs(int32_t Alignment, int32_t PointerSize, int32_t LongIntSize,
                        bool AnsiCPaddingMode);
  uint64_t CreateMutex = 0, DestroyMutex = 0, LockMutex = 0, UnlockMutex = 0;
  uint64_t flags = 0;
  uint64_t pReserved = 0;

protected:
  void WriteFields() override;
  void ReadFields() override;
};

// The NSS form: LibraryParameters before pReserved.
class TPKCS11InitializeArgsNSS : public TPKCS11InitializeArgs {
public:
  using TPKCS11InitializeArgs::TPKCS11InitializeArgs;
  uint64_t LibraryParameters = 0;

protected:
  void WriteFields() override;
  void ReadFields() override;
};

class TPKCS11Info : public TElDynStruct {
public:
  TPKCS11Info(int32_t Alignment, int32_t PointerSize, int32_t LongIntSize, bool AnsiCPaddingMode);
  TPKCS11Version cryptokiVersion;
  std::array<uint8_t, 32> manufacturerID{};
  uint64_t flags = 0;
  std::array<uint8_t, 32> libraryDescription{};
  TPKCS11Version libraryVersion;

protected:
  void WriteFields() override;
  void ReadFields() override;
};

class TPKCS11SlotInfo : public TElDynStruct {
public:
  TPKCS11SlotInfo(int32_t Alignment, int32_t PointerSize, int32_t LongIntSize, bool AnsiCPaddingMode);
  std::array<uint8_t, 64> slotDescription{};
  std::array<uint8_t, 32> manufacturerID{};
  uint64_t flags = 0;
  TPKCS11Version hardwareVersion;
  TPKCS11Version firmwareVersion;

protected:
  void WriteFields() override;
  void ReadFields() override;
};

class TPKCS11TokenInfo : public TElDynStruct {
public:
  TPKCS11TokenInfo(int32_t Alignment, int32_t PointerSize, int32_t LongIntSize,
                   bool AnsiCPaddingMode);
  std::array<uint8_t, 32> label{};
  std::array<uint8_t, 32> manufacturerID{};
  std::array<uint8_t, 16> model{};
  std::array<uint8_t, 16> serialNumber{};
  uint64_t flags = 0;
  uint64_t ulMaxSessionCount = 0, ulSessionCount = 0, ulMaxRwSessionCount = 0,
           ulRwSessionCount = 0, ulMaxPinLen = 0, ulMinPinLen = 0, ulTotalPublicMemory = 0,
           ulFreePublicMemory = 0, ulTotalPrivateMemory = 0, ulFreePrivateMemory = 0;
  TPKCS11Version hardwareVersion;
  TPKCS11Version firmwareVersion;
  std::array<uint8_t, 16> utcTime{};

protected:
  void WriteFields() override;
  void ReadFields() override;
};

class TPKCS11SessionInfo : public TElDynStruct {
public:
  TPKCS11SessionInfo(int32_t Alignment, int32_t PointerSize, int32_t LongIntSize,
                     bool AnsiCPaddingMode);
  uint64_t slotID = 0, state = 0, flags = 0, ulDeviceError = 0;

protected:
  void WriteFields() override;
  void ReadFields() override;
};

class TPKCS11Attribute : public TElDynStruct {
public:
  TPKCS11Attribute(int32_t Alignment, int32_t PointerSize, int32_t LongIntSize,
                   bool AnsiCPaddingMode);
  uint64_t type = 0;
  uint64_t pValue = 0;
  uint64_t ulValueLen = 0;

protected:
  void WriteFields() override;
  void ReadFields() override;
};

class SB_CK_MECHANISM : public TElDynStruct {
public:
  SB_CK_MECHANISM(int32_t Alignment, int32_t PointerSize, int32_t LongIntSize,
                  bool AnsiCPaddingMode);
  uint64_t mechanism = 0;
  uint64_t pParameter = 0;
  uint64_t ulParameterLen = 0;

protected:
  void WriteFields() override;
  void ReadFields() override;
};

// CK_RSA_PKCS_OAEP_PARAMS.
class TPKCS11RSAOAEPParams : public TElDynStruct {
public:
  TPKCS11RSAOAEPParams(int32_t Alignment, int32_t PointerSize, int32_t LongIntSize, bool AnsiCPaddingMode);
  uint64_t hashAlg = 0, mgf = 0, source = 0, pSourceData = 0, ulSourceDataLen = 0;

protected:
  void WriteFields() override;
  void ReadFields() override;
};

class TPKCS11MechanismInfo : public TElDynStruct {
public:
  TPKCS11MechanismInfo(int32_t Alignment, int32_t PointerSize, int32_t LongIntSize,
                       bool AnsiCPaddingMode);
  uint64_t ulMinKeySize = 0, ulMaxKeySize = 0, flags = 0;

protected:
  void WriteFields() override;
  void ReadFields() override;
};

class TPKCS11FunctionList : public TElDynStruct {
public:
  TPKCS11FunctionList(int32_t Alignment, int32_t PointerSize, int32_t LongIntSize,
                      bool AnsiCPaddingMode);
  TPKCS11Version version;
  std::array<uint64_t, 68> functions{};

protected:
  void WriteFields() override;
  void ReadFields() override;
};

// A bare array of CK_ULONG values (slot lists, handles, mechanism types) at
// the module's CK_ULONG width.
class TPKCS11ULongArray {
public:
  TPKCS11ULongArray(int32_t LongIntSize, size_t count);
  void* Data() noexcept { return FBuf.empty() ? nullptr : FBuf.data(); }
  size_t GetCount() const noexcept { return FCount; }
  uint64_t Get(size_t i) const;
  void Set(size_t i, uint64_t v);

private:
  int32_t FWidth;
  size_t FCount;
  ByteArray FBuf;
};

// One CK_ULONG out-parameter at the module's width.
class TPKCS11ULongVar {
public:
  explicit TPKCS11ULongVar(int32_t LongIntSize, uint64_t v = 0);
  void* Ptr() noexcept { return FBytes; }
  uint64_t Get() const noexcept;
  void Set(uint64_t v) noexcept;

private:
  int32_t FWidth;
  alignas(8) uint8_t FBytes[8] = {};
};

// The low LongIntSize bytes of a value returned in a 64-bit register.
inline uint64_t MaskULong(uint64_t v, int32_t LongIntSize) noexcept {
  return LongIntSize >= 8 ? v : (v & 0xFFFFFFFFu);
}

}  // namespace ovik
