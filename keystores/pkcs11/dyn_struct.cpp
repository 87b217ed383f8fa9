#include "keystores/pkcs11/dyn_struct.h"

#include <algorithm>
#include <cstring>

#include "rtl/exceptions.h"

namespace ovik {

namespace {
bool Slotted(bool ansi, int32_t alignment) { return !ansi && alignment > 1; }
}  // namespace

TElDynStruct::TElDynStruct(int32_t Alignment, int32_t PointerSize, int32_t LongIntSize,
                           bool AnsiCPaddingMode)
    : FAlignment(Alignment),
      FPointerSize(PointerSize),
      FLongIntSize(LongIntSize),
      FAnsiCPaddingMode(AnsiCPaddingMode) {}

TElDynStruct::~TElDynStruct() = default;

void TElDynStruct::SetLayout(int32_t Alignment, int32_t PointerSize, int32_t LongIntSize,
                             bool AnsiCPaddingMode) {
  FAlignment = Alignment;
  FPointerSize = PointerSize;
  FLongIntSize = LongIntSize;
  FAnsiCPaddingMode = AnsiCPaddingMode;
  FCachedSize = -1;
  LayoutChanged();
}

void TElDynStruct::SetAlignment(int32_t Alignment, bool AnsiCPaddingMode) {
  SetLayout(Alignment, FPointerSize, FLongIntSize, AnsiCPaddingMode);
}

void TElDynStruct::Build() {
  FBuf.clear();
  FMaxMemberAlign = 1;
  WriteFields();
  // C compilers round a structure up to its alignment; a module writes that
  // many bytes, so the image has them too.
  if (FAnsiCPaddingMode) AlignWrite(FMaxMemberAlign);
  FCachedSize = static_cast<int32_t>(FBuf.size());
}

int32_t TElDynStruct::GetSize() {
  if (FCachedSize < 0) Build();
  return FCachedSize;
}

void* TElDynStruct::GetData() {
  Build();
  // A little spare room past the image: a module built with a wider idea of
  // the structure never writes outside our memory.
  FImage.assign(FBuf.size() + 16, 0);
  std::copy(FBuf.begin(), FBuf.end(), FImage.begin());
  FHasImage = true;
  return FImage.data();
}

void TElDynStruct::ReadBack() {
  if (!FHasImage) throw ERozozuRazivuzeError(0, "No internal data to deserialize");
  Parse(FImage.data(), static_cast<size_t>(GetSize()));
}

void TElDynStruct::LoadFrom(const void* address) {
  size_t n = static_cast<size_t>(GetSize());
  FImage.assign(n + 16, 0);
  std::memcpy(FImage.data(), address, n);
  FHasImage = true;
  Parse(FImage.data(), n);
}

ByteArray TElDynStruct::Serialize() {
  Build();
  return FBuf;
}

void TElDynStruct::Deserialize(ByteSpan image) {
  if (image.size() != static_cast<size_t>(GetSize()))
    throw ERozozuRazivuzeError(0, "Structure image has a wrong size");
  Parse(image.data(), image.size());
}

void TElDynStruct::Parse(const uint8_t* image, size_t size) {
  FIn = image;
  FInSize = size;
  FPos = 0;
  FMaxMemberAlign = 1;
  try {
    ReadFields();
  } catch (...) {
    FIn = nullptr;
    throw;
  }
  FIn = nullptr;
}

int32_t TElDynStruct::MemberSlotSize(int32_t w) const noexcept {
  if (Slotted(FAnsiCPaddingMode, FAlignment)) return std::max(FStructAlignment, w);
  return w;
}

int32_t TElDynStruct::ArraySlot(size_t n) const noexcept {
  if (!Slotted(FAnsiCPaddingMode, FAlignment)) return static_cast<int32_t>(n);
  size_t a = static_cast<size_t>(FAlignment);
  size_t rounded = (n + a - 1) / a * a;
  return static_cast<int32_t>(std::max<size_t>(static_cast<size_t>(FStructAlignment), rounded));
}

void TElDynStruct::PutPadding(size_t n) { FBuf.insert(FBuf.end(), n, 0); }

void TElDynStruct::Skip(size_t n) {
  if (n > FInSize - std::min(FPos, FInSize)) throw ERozozuRazivuzeError(0, "Structure image too short");
  FPos += n;
}

void TElDynStruct::AlignWrite(int32_t w) {
  if (w < 2) return;
  FMaxMemberAlign = std::max(FMaxMemberAlign, w);
  size_t pad = (static_cast<size_t>(w) - FBuf.size() % static_cast<size_t>(w)) % static_cast<size_t>(w);
  PutPadding(pad);
}

void TElDynStruct::AlignRead(int32_t w) {
  if (w < 2) return;
  FMaxMemberAlign = std::max(FMaxMemberAlign, w);
  Skip((static_cast<size_t>(w) - FPos % static_cast<size_t>(w)) % static_cast<size_t>(w));
}

void TElDynStruct::WriteScalar(uint64_t v, int32_t w) {
  if (FAnsiCPaddingMode) AlignWrite(w);
  size_t start = FBuf.size();
  PutPadding(static_cast<size_t>(MemberSlotSize(w)));
  for (int32_t i = 0; i < w; ++i) FBuf[start + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t TElDynStruct::ReadScalar(int32_t w) {
  if (FAnsiCPaddingMode) AlignRead(w);
  size_t start = FPos;
  Skip(static_cast<size_t>(MemberSlotSize(w)));
  uint64_t v = 0;
  for (int32_t i = 0; i < w; ++i) v |= static_cast<uint64_t>(FIn[start + i]) << (8 * i);
  return v;
}

void TElDynStruct::WriteByte(uint8_t v) { WriteScalar(v, 1); }
uint8_t TElDynStruct::ReadByte() { return static_cast<uint8_t>(ReadScalar(1)); }

void TElDynStruct::WriteULong(uint64_t v) {
  if (FLongIntSize == 4 || FLongIntSize == 8) WriteScalar(v, FLongIntSize);
}
uint64_t TElDynStruct::ReadULong() {
  if (FLongIntSize != 4 && FLongIntSize != 8) return 0;
  return ReadScalar(FLongIntSize);
}

void TElDynStruct::WritePointer(uint64_t v) {
  if (FPointerSize == 4 || FPointerSize == 8) WriteScalar(v, FPointerSize);
}
uint64_t TElDynStruct::ReadPointer() {
  if (FPointerSize != 4 && FPointerSize != 8) throw ERozozuRazivuzeError(0, "Unknown bitness");
  return ReadScalar(FPointerSize);
}

void TElDynStruct::WriteUInt32(uint32_t v) { WriteScalar(v, 4); }
uint32_t TElDynStruct::ReadUInt32() { return static_cast<uint32_t>(ReadScalar(4)); }
void TElDynStruct::WriteUInt64(uint64_t v) { WriteScalar(v, 8); }
uint64_t TElDynStruct::ReadUInt64() { return ReadScalar(8); }

void TElDynStruct::WriteBytes(const uint8_t* data, size_t n) {
  size_t start = FBuf.size();
  PutPadding(static_cast<size_t>(ArraySlot(n)));
  if (n) std::memcpy(FBuf.data() + start, data, n);
}

void TElDynStruct::ReadBytes(uint8_t* data, size_t n) {
  size_t start = FPos;
  Skip(static_cast<size_t>(ArraySlot(n)));
  if (n) std::memcpy(data, FIn + start, n);
}

void TElDynStruct::WriteStruct(TElDynStruct& s) {
  s.SetLayout(FAlignment, FPointerSize, FLongIntSize, s.FAnsiCPaddingMode);
  ByteArray image = s.Serialize();
  if (FAnsiCPaddingMode) AlignWrite(s.FMaxMemberAlign);
  WriteBytes(image.data(), image.size());
}

void TElDynStruct::ReadStruct(TElDynStruct& s) {
  s.SetLayout(FAlignment, FPointerSize, FLongIntSize, s.FAnsiCPaddingMode);
  size_t n = static_cast<size_t>(s.GetSize());
  if (FAnsiCPaddingMode) AlignRead(s.FMaxMemberAlign);
  ByteArray image(n);
  ReadBytes(image.data(), n);
  s.Deserialize(image);
}

// --- the structures ----------------------------------------------------------

TPKCS11Version::TPKCS11Version(int32_t Alignment, int32_t PointerSize, int32_t LongIntSize,
                               bool Ansi)
    : TElDynStruct(Alignment, PointerSize, LongIntSize, Ansi) {
  FStructAlignment = 1;
}
void TPKCS11Version::WriteFields() {
  WriteByte(major);
  WriteByte(minor);
}
void TPKCS11Version::ReadFields() {
  major = ReadByte();
  minor = ReadByte();
}

TPKCS11InitializeArgs::TPKCS11InitializeArgs(int32_t Alignment, int32_t PointerSize,
                                             int32_t LongIntSize, bool Ansi)
    : TElDynStruct(Alignment, PointerSize, LongIntSize, Ansi) {
  FStructAlignment = PointerSize;
}
void TPKCS11InitializeArgs::WriteFields() {
  WritePointer(CreateMutex);
  WritePointer(DestroyMutex);
  WritePointer(LockMutex);
  WritePointer(UnlockMutex);
  WriteULong(flags);
  WritePointer(pReserved);
}
void TPKCS11InitializeArgs::ReadFields() {
  CreateMutex = ReadPointer();
  DestroyMutex = ReadPointer();
  LockMutex = ReadPointer();
  UnlockMutex = ReadPointer();
  flags = ReadULong();
  pReserved = ReadPointer();
}

void TPKCS11InitializeArgsNSS::WriteFields() {
  WritePointer(CreateMutex);
  WritePointer(DestroyMutex);
  WritePointer(LockMutex);
  WritePointer(UnlockMutex);
  WriteULong(flags);
  WritePointer(LibraryParameters);
  WritePointer(pReserved);
}
void TPKCS11InitializeArgsNSS::ReadFields() {
  CreateMutex = ReadPointer();
  DestroyMutex = ReadPointer();
  LockMutex = ReadPointer();
  UnlockMutex = ReadPointer();
  flags = ReadULong();
  LibraryParameters = ReadPointer();
  pReserved = ReadPointer();
}

TPKCS11Info::TPKCS11Info(int32_t Alignment, int32_t PointerSize, int32_t LongIntSize, bool Ansi)
    : TElDynStruct(Alignment, PointerSize, LongIntSize, Ansi),
      cryptokiVersion(Alignment, PointerSize, LongIntSize, Ansi),
      libraryVersion(Alignment, PointerSize, LongIntSize, Ansi) {
  FStructAlignment = LongIntSize;
}
void TPKCS11Info::WriteFields() {
  WriteStruct(cryptokiVersion);
  WriteBytes(manufacturerID.data(), manufacturerID.size());
  WriteULong(flags);
  WriteBytes(libraryDescription.data(), libraryDescription.size());
  WriteStruct(libraryVersion);
}
void TPKCS11Info::ReadFields() {
  ReadStruct(cryptokiVersion);
  ReadBytes(manufacturerID.data(), manufacturerID.size());
  flags = ReadULong();
  ReadBytes(libraryDescription.data(), libraryDescription.size());
  ReadStruct(libraryVersion);
}

TPKCS11SlotInfo::TPKCS11SlotInfo(int32_t Alignment, int32_t PointerSize, int32_t LongIntSize,
                                 bool Ansi)
    : TElDynStruct(Alignment, PointerSize, LongIntSize, Ansi),
      hardwareVersion(Alignment, PointerSize, LongIntSize, Ansi),
      firmwareVersion(Alignment, PointerSize, LongIntSize, Ansi) {
  FStructAlignment = LongIntSize;
}
void TPKCS11SlotInfo::WriteFields() {
  WriteBytes(slotDescription.data(), slotDescription.size());
  WriteBytes(manufacturerID.data(), manufacturerID.size());
  WriteULong(flags);
  WriteStruct(hardwareVersion);
  WriteStruct(firmwareVersion);
}
void TPKCS11SlotInfo::ReadFields() {
  ReadBytes(slotDescription.data(), slotDescription.size());
  ReadBytes(manufacturerID.data(), manufacturerID.size());
  flags = ReadULong();
  ReadStruct(hardwareVersion);
  ReadStruct(firmwareVersion);
}

TPKCS11TokenInfo::TPKCS11TokenInfo(int32_t Alignment, int32_t PointerSize, int32_t LongIntSize,
                                   bool Ansi)
    : TElDynStruct(Alignment, PointerSize, LongIntSize, Ansi),
      hardwareVersion(Alignment, PointerSize, LongIntSize, Ansi),
      firmwareVersion(Alignment, PointerSize, LongIntSize, Ansi) {
  FStructAlignment = LongIntSize;
}
void TPKCS11TokenInfo::WriteFields() {
  WriteBytes(label.data(), label.size());
  WriteBytes(manufacturerID.data(), manufacturerID.size());
  WriteBytes(model.data(), model.size());
  WriteBytes(serialNumber.data(), serialNumber.size());
  for (uint64_t v : {flags, ulMaxSessionCount, ulSessionCount, ulMaxRwSessionCount,
                     ulRwSessionCount, ulMaxPinLen, ulMinPinLen, ulTotalPublicMemory,
                     ulFreePublicMemory, ulTotalPrivateMemory, ulFreePrivateMemory})
    WriteULong(v);
  WriteStruct(hardwareVersion);
  WriteStruct(firmwareVersion);
  WriteBytes(utcTime.data(), utcTime.size());
}
void TPKCS11TokenInfo::ReadFields() {
  ReadBytes(label.data(), label.size());
  ReadBytes(manufacturerID.data(), manufacturerID.size());
  ReadBytes(model.data(), model.size());
  ReadBytes(serialNumber.data(), serialNumber.size());
  for (uint64_t* v : {&flags, &ulMaxSessionCount, &ulSessionCount, &ulMaxRwSessionCount,
                      &ulRwSessionCount, &ulMaxPinLen, &ulMinPinLen, &ulTotalPublicMemory,
                      &ulFreePublicMemory, &ulTotalPrivateMemory, &ulFreePrivateMemory})
    *v = ReadULong();
  ReadStruct(hardwareVersion);
  ReadStruct(firmwareVersion);
  ReadBytes(utcTime.data(), utcTime.size());
}

TPKCS11SessionInfo::TPKCS11SessionInfo(int32_t Alignment, int32_t PointerSize,
                                       int32_t LongIntSize, bool Ansi)
    : TElDynStruct(Alignment, PointerSize, LongIntSize, Ansi) {
  FStructAlignment = LongIntSize;
}
void TPKCS11SessionInfo::WriteFields() {
  for (uint64_t v : {slotID, state, flags, ulDeviceError}) WriteULong(v);
}
void TPKCS11SessionInfo::ReadFields() {
  for (uint64_t* v : {&slotID, &state, &flags, &ulDeviceError}) *v = ReadULong();
}

TPKCS11Attribute::TPKCS11Attribute(int32_t Alignment, int32_t PointerSize, int32_t LongIntSize,
                                   bool Ansi)
    : TElDynStruct(Alignment, PointerSize, LongIntSize, Ansi) {
  FStructAlignment = std::max(LongIntSize, PointerSize);
}
void TPKCS11Attribute::WriteFields() {
  WriteULong(type);
  WritePointer(pValue);
  WriteULong(ulValueLen);
}
void TPKCS11Attribute::ReadFields() {
  type = ReadULong();
  pValue = ReadPointer();
  ulValueLen = ReadULong();
}

SB_CK_MECHANISM::SB_CK_MECHANISM(int32_t Alignment, int32_t PointerSize, int32_t LongIntSize,
                                 bool Ansi)
    : TElDynStruct(Alignment, PointerSize, LongIntSize, Ansi) {
  FStructAlignment = std::max(LongIntSize, PointerSize);
}
void SB_CK_MECHANISM::WriteFields() {
  WriteULong(mechanism);
  WritePointer(pParameter);
  WriteULong(ulParameterLen);
}
void SB_CK_MECHANISM::ReadFields() {
  mechanism = ReadULong();
  pParameter = ReadPointer();
  ulParameterLen = ReadULong();
}

TPKCS11RSAOAEPParams::TPKCS11RSAOAEPParams(int32_t Alignment, int32_t PointerSize, int32_t LongIntSize,
                                           bool Ansi)
    : TElDynStruct(Alignment, PointerSize, LongIntSize, Ansi) {
  FStructAlignment = std::max(LongIntSize, PointerSize);
}
void TPKCS11RSAOAEPParams::WriteFields() {
  WriteULong(hashAlg);
  WriteULong(mgf);
  WriteULong(source);
  WritePointer(pSourceData);
  WriteULong(ulSourceDataLen);
}
void TPKCS11RSAOAEPParams::ReadFields() {
  hashAlg = ReadULong();
  mgf = ReadULong();
  source = ReadULong();
  pSourceData = ReadPointer();
  ulSourceDataLen = ReadULong();
}

TPKCS11MechanismInfo::TPKCS11MechanismInfo(int32_t Alignment, int32_t PointerSize,
                                           int32_t LongIntSize, bool Ansi)
    : TElDynStruct(Alignment, PointerSize, LongIntSize, Ansi) {
  FStructAlignment = std::max(LongIntSize, PointerSize);
}
void TPKCS11MechanismInfo::WriteFields() {
  for (uint64_t v : {ulMinKeySize, ulMaxKeySize, flags}) WriteULong(v);
}
void TPKCS11MechanismInfo::ReadFields() {
  for (uint64_t* v : {&ulMinKeySize, &ulMaxKeySize, &flags}) *v = ReadULong();
}

TPKCS11FunctionList::TPKCS11FunctionList(int32_t Alignment, int32_t PointerSize,
                                         int32_t LongIntSize, bool Ansi)
    : TElDynStruct(Alignment, PointerSize, LongIntSize, Ansi),
      version(Alignment, PointerSize, LongIntSize, Ansi) {
  FStructAlignment = PointerSize;
}
void TPKCS11FunctionList::WriteFields() {
  WriteStruct(version);
  for (uint64_t f : functions) WritePointer(f);
}
void TPKCS11FunctionList::ReadFields() {
  ReadStruct(version);
  for (uint64_t& f : functions) f = ReadPointer();
}

// --- bare CK_ULONG arrays ----------------------------------------------------

TPKCS11ULongArray::TPKCS11ULongArray(int32_t LongIntSize, size_t count)
    : FWidth(LongIntSize == 4 ? 4 : 8), FCount(count), FBuf(count * static_cast<size_t>(FWidth), 0) {}

uint64_t TPKCS11ULongArray::Get(size_t i) const {
  if (i >= FCount) throw EListError("List index out of bounds");
  uint64_t v = 0;
  for (int32_t b = 0; b < FWidth; ++b) v |= static_cast<uint64_t>(FBuf[i * FWidth + b]) << (8 * b);
  return v;
}

void TPKCS11ULongArray::Set(size_t i, uint64_t v) {
  if (i >= FCount) throw EListError("List index out of bounds");
  for (int32_t b = 0; b < FWidth; ++b) FBuf[i * FWidth + b] = static_cast<uint8_t>(v >> (8 * b));
}

TPKCS11ULongVar::TPKCS11ULongVar(int32_t LongIntSize, uint64_t v)
    : FWidth(LongIntSize == 4 ? 4 : 8) {
  Set(v);
}
uint64_t TPKCS11ULongVar::Get() const noexcept {
  uint64_t v = 0;
  for (int32_t b = 0; b < FWidth; ++b) v |= static_cast<uint64_t>(FBytes[b]) << (8 * b);
  return v;
}
void TPKCS11ULongVar::Set(uint64_t v) noexcept {
  for (int32_t b = 0; b < 8; ++b) FBytes[b] = b < FWidth ? static_cast<uint8_t>(v >> (8 * b)) : 0;
}

}  // namespace ovik
