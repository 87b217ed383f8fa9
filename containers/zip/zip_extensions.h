/*
 * Declares an owning list of extra-field items and the class for each kind of item. Callers load a
 * block into the list, reach an item through a typed getter or by id, change its public fields and
 * save the list again. The base class handles buffer checks and type checks, and derived classes
 * supply size, decoding, encoding and copying. Items point back to their list and the list to its
 * header, a path the ZIP64 item uses to decide which values it holds.
 */
#pragma once
// Extra fields of ZIP headers: a list of typed items, one class per header id
// the system understands; any other item is kept as raw bytes.
#include <cstdint>
#include <memory>
#include <vector>

#include "containers/zip/zip_base.h"

namespace ovik {

class TElZipEntity;
class TElZipEntityExtensions;

// Base of all items. The payload handled here excludes the id and length, which the list reads and
// writes. A derived class with content overrides GetSize, LoadFromBuffer, DoSave and CopyFrom as a
// set.
class TElZipEntityExtension : public TObject {
public:
  explicit TElZipEntityExtension(uint32_t headerId) : FHeaderID(headerId) {}
  virtual uint32_t GetSize() { return 0; }
  virtual uint32_t GetHeaderID() { return FHeaderID; }
  // Ignored by default because the id is bound to the class; only the custom item accepts a new
  // one.
  virtual void SetHeaderID(uint32_t value) {}
  virtual void Assign(const TElZipEntityExtension* source);
  void AssignTo(TElZipEntityExtension* target) const;
  // Decodes size bytes of item data ("Extensions parsing error" on bad data).
  virtual void LoadFromBuffer(const uint8_t* buffer, uint32_t size) {}
  // False with size set to the room needed when size is too small.
  bool SaveToBuffer(uint8_t* buffer, uint32_t& size);

  // A non-owning pointer set by the list when it creates the item, and null for an item made on
  // its own. Assign does not copy it.
  TElZipEntityExtensions* Owner = nullptr;

protected:
  // Writes exactly GetSize() bytes; SaveToBuffer has already checked that they fit.
  virtual void DoSave(uint8_t* out) {}
  // Called by Assign with a source of exactly the same class, so overrides may downcast without a
  // test.
  virtual void CopyFrom(const TElZipEntityExtension& source) {}
  [[noreturn]] static void ParseError();
  uint32_t FHeaderID;
};

class TElZipEntityCustomExtension : public TElZipEntityExtension {
public:
  explicit TElZipEntityCustomExtension(uint32_t id = 0) : TElZipEntityExtension(id) {}
  uint32_t GetSize() override { return uint32_t(Data.size()); }
  // The new id should not be one that CreateZipExtension maps to another class: the typed getters
  // of the list would then cast this item wrongly, and assigning the list would throw.
  void SetHeaderID(uint32_t value) override { FHeaderID = value; }
  void LoadFromBuffer(const uint8_t* buffer, uint32_t size) override { Data.assign(buffer, buffer + size); }
  ByteArray Data;

protected:
  void DoSave(uint8_t* out) override;
  void CopyFrom(const TElZipEntityExtension& s) override;
};

// Holds the 64-bit values of header fields that are too small for them. Unless WriteAllFields is
// set, its size and content depend on the owning header, and with no owner it saves as empty.
class TElZipEntityZip64InfoExtension : public TElZipEntityExtension {
public:
  TElZipEntityZip64InfoExtension() : TElZipEntityExtension(0x0001) {}
  uint32_t GetSize() override;
  void LoadFromBuffer(const uint8_t* buffer, uint32_t size) override;
  bool NeedsUncompressedSize() const;
  bool NeedsCompressedSize() const;
  bool NeedsLocalHeaderOffset() const;
  bool NeedsDiskNumberStart() const;
  uint64_t UncompressedSize = 0, CompressedSize = 0, LocalHeaderOffset = 0;
  uint32_t DiskNumberStart = 0;
  // Forces the full 28-byte form even when the owner has no field marked. Loading any other length
  // resets it.
  bool WriteAllFields = false;

protected:
  void DoSave(uint8_t* out) override;
  void CopyFrom(const TElZipEntityExtension& s) override;
};

// One attribute inside the NTFS item. As in the items, the tag number and length are handled by
// the container and GetSize must match what SaveToBuffer writes; here, though, SaveToBuffer does
// no size check of its own.
class TElZipNTFSTag : public TObject {
public:
  explicit TElZipNTFSTag(uint32_t tag) : FTag(tag) {}
  virtual uint32_t GetSize() = 0;
  uint32_t GetTag() const noexcept { return FTag; }
  virtual void LoadFromBuffer(const uint8_t* buffer, uint32_t size) = 0;
  virtual void SaveToBuffer(uint8_t* out) = 0;
  // Lets the NTFS item copy its tags without knowing their classes.
  virtual std::unique_ptr<TElZipNTFSTag> Clone() const = 0;

protected:
  uint32_t FTag;
};

class TElZipNTFSTag1 : public TElZipNTFSTag {
public:
  TElZipNTFSTag1() : TElZipNTFSTag(1) {}
  uint32_t GetSize() override { return 24; }
  void LoadFromBuffer(const uint8_t* buffer, uint32_t size) override;
  void SaveToBuffer(uint8_t* out) override;
  std::unique_ptr<TElZipNTFSTag> Clone() const override { return std::make_unique<TElZipNTFSTag1>(*this); }
  // Setting one of these by hand does not raise its Has flag. A time without its flag is replaced
  // on saving by one that has it, or by zero.
  int64_t ModificationTime = 0, AccessTime = 0, CreationTime = 0;  // FILETIMEs
  bool HasModificationTime = false, HasAccessTime = false, HasCreationTime = false;
};

// Keeps the bytes of any tag other than 1 so that they can be written back unchanged.
class TElZipNTFSCustomTag : public TElZipNTFSTag {
public:
  explicit TElZipNTFSCustomTag(uint32_t tag) : TElZipNTFSTag(tag) {}
  uint32_t GetSize() override { return uint32_t(Data.size()); }
  void LoadFromBuffer(const uint8_t* buffer, uint32_t size) override { Data.assign(buffer, buffer + size); }
  void SaveToBuffer(uint8_t* out) override;
  std::unique_ptr<TElZipNTFSTag> Clone() const override { return std::make_unique<TElZipNTFSCustomTag>(*this); }
  ByteArray Data;
};

class TElZipEntityNTFSExtension : public TElZipEntityExtension {
public:
  TElZipEntityNTFSExtension() : TElZipEntityExtension(0x000a) {}
  uint32_t GetSize() override;
  void LoadFromBuffer(const uint8_t* buffer, uint32_t size) override;
  int32_t GetTagCount() const noexcept { return int32_t(FTags.size()); }
  // Returns null for an index out of range; the tag remains owned by this item.
  TElZipNTFSTag* GetTagItem(int32_t i) const { return i >= 0 && i < GetTagCount() ? FTags[size_t(i)].get() : nullptr; }
  int32_t IndexOfOrAddTag(uint32_t tag);
  TElZipNTFSTag* FindTag(uint32_t tag, int32_t n) const;
  // The cast relies on IndexOfOrAddTag creating tag 1 as TElZipNTFSTag1. Returns null if there is
  // no such tag.
  TElZipNTFSTag1* GetTimes() const { return static_cast<TElZipNTFSTag1*>(FindTag(1, 0)); }
  void ClearTags() { FTags.clear(); }

protected:
  void DoSave(uint8_t* out) override;
  void CopyFrom(const TElZipEntityExtension& s) override;

private:
  std::vector<std::unique_ptr<TElZipNTFSTag>> FTags;
};

class TElZipEntityCertificateStoreExtension : public TElZipEntityExtension {
public:
  TElZipEntityCertificateStoreExtension() : TElZipEntityExtension(0x0014) {}
  // The two extra bytes are the version in front of the store.
  uint32_t GetSize() override { return 2 + uint32_t(Store.size()); }
  void LoadFromBuffer(const uint8_t* buffer, uint32_t size) override;
  uint32_t Version = 1;
  ByteArray Store;

protected:
  void DoSave(uint8_t* out) override;
  void CopyFrom(const TElZipEntityExtension& s) override;
};

class TElZipEntitySignatureExtension : public TElZipEntityExtension {
public:
  explicit TElZipEntitySignatureExtension(uint32_t id = 0x0015) : TElZipEntityExtension(id) {}
  // The fixed part is three 2-byte fields, two 4-byte words, two 4-byte array lengths and a 2-byte
  // signature length: 6 + 8 + 8 + 2 = 24.
  uint32_t GetSize() override { return 24 + uint32_t(IssuerName.size() + SerialNumber.size() + SignatureValue.size()); }
  void LoadFromBuffer(const uint8_t* buffer, uint32_t size) override;
  uint32_t Version = 1, HashAlgID = 0x8004;
  ByteArray IssuerName, SerialNumber, SignatureValue;

protected:
  void DoSave(uint8_t* out) override;
  void CopyFrom(const TElZipEntityExtension& s) override;
};

// Same layout as the signature item under its own id, which keeps it out of GetSignatureCount and
// GetSignature.
class TElZipEntityCentralDirSignatureExtension : public TElZipEntitySignatureExtension {
public:
  TElZipEntityCentralDirSignatureExtension() : TElZipEntitySignatureExtension(0x0016) {}
};

class TElZipEntityStrongEncryptionExtension : public TElZipEntityExtension {
public:
  TElZipEntityStrongEncryptionExtension() : TElZipEntityExtension(0x0017) {}
  uint32_t GetSize() override;
  void LoadFromBuffer(const uint8_t* buffer, uint32_t size) override;
  // The stored width of every recipient hash. GetSize, SetRecipientHash and DoSave all depend on
  // it, so changing HashAlgID also changes the size of the item.
  uint32_t GetHashSize() const { return HashAlgID == 0x8004 ? 20 : 0; }
  void SetRecipientHash(size_t i, ByteSpan hash);
  uint32_t Format = 2, AlgID = 0, BitLen = 0, Flags = 0, HashAlgID = 0x8004;
  // Prefer SetRecipientHash for filling this, as it brings each hash to the right width.
  std::vector<ByteArray> RecipientHashes;

protected:
  void DoSave(uint8_t* out) override;
  void CopyFrom(const TElZipEntityExtension& s) override;
};

// Up to three 4-byte times behind a byte of flags: bit 0 for modification, bit 1 for access and
// bit 2 for creation.
class TElZipEntityExtendedTimestampExtension : public TElZipEntityExtension {
public:
  TElZipEntityExtendedTimestampExtension();
  uint32_t GetSize() override;
  void LoadFromBuffer(const uint8_t* buffer, uint32_t size) override;
  bool HasModificationTime() const { return Flags & 1; }
  // The bit alone is not enough: in the central form it can be set although the time itself is not
  // stored.
  bool HasAccessTime() const { return (Flags & 2) && !CentralForm; }
  bool HasCreationTime() const { return (Flags & 4) && !CentralForm; }
  void SetHasModificationTime(bool v) { Flags = v ? Flags | 1 : Flags & ~1u; }
  // Changes only the bit. While CentralForm is true HasAccessTime still answers false; the same
  // goes for the creation time.
  void SetHasAccessTime(bool v) { Flags = v ? Flags | 2 : Flags & ~2u; }
  void SetHasCreationTime(bool v) { Flags = v ? Flags | 4 : Flags & ~4u; }
  uint32_t Flags = 7, ModificationTime = 0, AccessTime = 0, CreationTime = 0;
  // True when the data ended before any access or creation time. Set it before saving to write the
  // short form for a central header.
  bool CentralForm = false;

protected:
  void DoSave(uint8_t* out) override;
  void CopyFrom(const TElZipEntityExtension& s) override;
};

class TElZipEntityUnix1Extension : public TElZipEntityExtension {
public:
  TElZipEntityUnix1Extension();
  uint32_t GetSize() override { return HasUIDAndGID ? 12 : 8; }
  void LoadFromBuffer(const uint8_t* buffer, uint32_t size) override;
  uint32_t AccessTime = 0, ModificationTime = 0, UID = 0, GID = 0;
  // Decides between 8 and 12 bytes on saving; setting UID or GID alone does not write them.
  bool HasUIDAndGID = false;

protected:
  void DoSave(uint8_t* out) override;
  void CopyFrom(const TElZipEntityExtension& s) override;
};

class TElZipEntityUnix2Extension : public TElZipEntityExtension {
public:
  TElZipEntityUnix2Extension() : TElZipEntityExtension(0x7855) {}
  uint32_t GetSize() override { return HasIDs ? 4 : 0; }
  void LoadFromBuffer(const uint8_t* buffer, uint32_t size) override;
  uint32_t UID = 0, GID = 0;
  // Must be set for UID and GID to be written; otherwise the item saves as zero bytes.
  bool HasIDs = false;

protected:
  void DoSave(uint8_t* out) override;
  void CopyFrom(const TElZipEntityExtension& s) override;
};

class TElZipEntityUIDAndGIDExtension : public TElZipEntityExtension {
public:
  TElZipEntityUIDAndGIDExtension() : TElZipEntityExtension(0x7875) {}
  // Constant, because saving uses four bytes for each id even if the loaded item used fewer.
  uint32_t GetSize() override { return 11; }
  void LoadFromBuffer(const uint8_t* buffer, uint32_t size) override;
  uint32_t Version = 1, UID = 0, GID = 0;

protected:
  void DoSave(uint8_t* out) override;
  void CopyFrom(const TElZipEntityExtension& s) override;
};

class TElZipEntityUTF8FileNameExtension : public TElZipEntityExtension {
public:
  TElZipEntityUTF8FileNameExtension() : TElZipEntityExtension(0x7075) {}
  // A version byte and a 4-byte checksum stand in front of the name.
  uint32_t GetSize() override { return 5 + uint32_t(UTF8Name.size()); }
  void LoadFromBuffer(const uint8_t* buffer, uint32_t size) override;
  uint32_t Version = 1, NameCRC32 = 0;
  ByteArray UTF8Name;
  bool CRCValid = true;

protected:
  void DoSave(uint8_t* out) override;
  void CopyFrom(const TElZipEntityExtension& s) override;
};

class TElZipEntityWinZipAESExtension : public TElZipEntityExtension {
public:
  TElZipEntityWinZipAESExtension() : TElZipEntityExtension(0x9901) {}
  uint32_t GetSize() override { return 7; }
  void LoadFromBuffer(const uint8_t* buffer, uint32_t size) override;
  // The defaults already pass the checks of LoadFromBuffer, so a new item can be saved and read
  // back as it is.
  uint32_t VendorVersion = 2, VendorID = 0x4541, Strength = 1, ActualCompressionMethod = 0;

protected:
  void DoSave(uint8_t* out) override;
  void CopyFrom(const TElZipEntityExtension& s) override;
};

// Owns its items and keeps them in order of insertion, which is also the order in which they are
// saved. The items hold a pointer to this object, so it must stay at the same address while they
// exist.
class TElZipEntityExtensions : public TObject {
public:
  explicit TElZipEntityExtensions(TElZipEntity* owner = nullptr) : Owner(owner) {}
  virtual void Assign(const TElZipEntityExtensions* source);
  void AssignTo(TElZipEntityExtensions* target) const;

  void LoadFromBuffer(const uint8_t* buffer, uint32_t size);
  bool SaveToBuffer(uint8_t* buffer, uint32_t& size);
  ByteArray GetBytes();
  uint32_t GetSize();
  int32_t GetCount() const noexcept { return int32_t(FItems.size()); }
  TElZipEntityExtension* GetItem(int32_t i) const { return i >= 0 && i < GetCount() ? FItems[size_t(i)].get() : nullptr; }
  // The index stays right only until an earlier item is removed.
  int32_t IndexOfOrAdd(uint32_t headerId);
  TElZipEntityExtension* FindExtension(uint32_t headerId, int32_t n) const;
  void Delete(int32_t index);
  void RemoveExtension(uint32_t headerId, int32_t n);
  // Destroys the items, so pointers obtained from the getters become invalid. LoadFromBuffer and
  // Assign call it too.
  void Clear() { FItems.clear(); }

  // This and the other typed getters return the first item with the id, or null when there is
  // none; they never create one. Use IndexOfOrAdd for that.
  TElZipEntityZip64InfoExtension* GetZip64Info() const { return Typed<TElZipEntityZip64InfoExtension>(0x0001); }
  TElZipEntityStrongEncryptionExtension* GetStrongEncryption() const { return Typed<TElZipEntityStrongEncryptionExtension>(0x0017); }
  TElZipEntityWinZipAESExtension* GetWinZipAES() const { return Typed<TElZipEntityWinZipAESExtension>(0x9901); }
  TElZipEntityCertificateStoreExtension* GetCertificateStore() const { return Typed<TElZipEntityCertificateStoreExtension>(0x0014); }
  TElZipEntityCentralDirSignatureExtension* GetCentralDirSignature() const { return Typed<TElZipEntityCentralDirSignatureExtension>(0x0016); }
  TElZipEntityExtendedTimestampExtension* GetExtendedTimestamp() const { return Typed<TElZipEntityExtendedTimestampExtension>(0x5455); }
  TElZipEntityUIDAndGIDExtension* GetUIDAndGID() const { return Typed<TElZipEntityUIDAndGIDExtension>(0x7875); }
  TElZipEntityUnix1Extension* GetUnix1() const { return Typed<TElZipEntityUnix1Extension>(0x5855); }
  TElZipEntityUnix2Extension* GetUnix2() const { return Typed<TElZipEntityUnix2Extension>(0x7855); }
  TElZipEntityNTFSExtension* GetNTFS() const { return Typed<TElZipEntityNTFSExtension>(0x000a); }
  int32_t GetSignatureCount() const;
  TElZipEntitySignatureExtension* GetSignature(int32_t n) const { return static_cast<TElZipEntitySignatureExtension*>(FindExtension(0x0015, n)); }

  // The header this block belongs to; not owned, and may be null. The ZIP64 item recognises
  // central and local headers here.
  TElZipEntity* Owner;
  // Selects 4-byte item lengths for LoadFromBuffer, so it has to be set before loading.
  bool WideItemLengths = false;

private:
  // The cast is not checked. It is right as long as T is the class that CreateZipExtension makes
  // for this id.
  template <class T>
  T* Typed(uint32_t id) const { return static_cast<T*>(FindExtension(id, 0)); }
  std::vector<std::unique_ptr<TElZipEntityExtension>> FItems;
};

// A new item of the class the header id maps to.
std::unique_ptr<TElZipEntityExtension> CreateZipExtension(uint32_t headerId);

}  // namespace ovik
