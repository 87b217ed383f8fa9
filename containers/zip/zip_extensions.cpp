/*
 * Turns the extra-field block of a ZIP header into typed items and back into bytes. The list reads
 * an id and a length, finds or creates the object for that id and hands it the payload; saving
 * sizes everything first, then lets each item write its bytes behind a 4-byte head. Multi-byte
 * numbers are little-endian. The ZIP64 item looks through its list to the owning header to see
 * which fields overflowed, so that header must be filled in before the item is loaded, measured or
 * saved. Copying goes through Assign, which checks the exact type before calling CopyFrom.
 */
#include "containers/zip/zip_extensions.h"

#include <algorithm>
#include <cstring>

#include "containers/zip/zip_records.h"
#include "crypto/hash/crc.h"

namespace ovik {

namespace {

// Narrowed to 32 bits because the timestamp items below store their times as four-byte values.
uint32_t UnixNow() { return uint32_t(DateTimeToUnix(NowUTC())); }

// An unchecked downcast for the CopyFrom methods. It holds because Assign has already compared the
// dynamic types, so CopyFrom must not be reached with an object of another class.
template <class T>
const T& Same(const TElZipEntityExtension& source) { return static_cast<const T&>(source); }

}  // namespace

void TElZipEntityExtension::ParseError() { throw EElZipError("Extensions parsing error"); }

// Copies the header id and the content but leaves Owner alone, so the target stays tied to its own
// list. A null source or one of another class throws before anything is changed.
void TElZipEntityExtension::Assign(const TElZipEntityExtension* source) {
  // typeid compares exact classes: a signature item cannot be assigned from a central directory
  // signature item, although one derives from the other.
  if (source == nullptr || typeid(*source) != typeid(*this)) throw EElZipError("Invalid type cast");
  FHeaderID = source->FHeaderID;
  CopyFrom(*source);
}

void TElZipEntityExtension::AssignTo(TElZipEntityExtension* target) const {
  if (target == nullptr) throw EElZipError("Invalid type cast");
  target->Assign(this);
}

// A caller can pass size 0 to learn the length first; the buffer is not touched when the call
// returns false. On success size becomes the number of bytes written.
bool TElZipEntityExtension::SaveToBuffer(uint8_t* buffer, uint32_t& size) {
  // DoSave is given no length, so GetSize has to agree byte for byte with what DoSave writes.
  // Change the two together in every class.
  uint32_t need = GetSize();
  if (size < need) {
    size = need;
    return false;
  }
  DoSave(buffer);
  size = need;
  return true;
}

void TElZipEntityCustomExtension::DoSave(uint8_t* out) {
  // The test keeps memcpy from being called with the pointer of an empty array, which may be null.
  if (!Data.empty()) std::memcpy(out, Data.data(), Data.size());
}
void TElZipEntityCustomExtension::CopyFrom(const TElZipEntityExtension& s) {
  Data = Same<TElZipEntityCustomExtension>(s).Data;
}

// --- ZIP64 information -----------------------------------------------------

namespace {
// The 32-bit value of the owning header for one of the four fields, and
// whether the owner is a central header.
struct OwnerFields {
  // Both flags stay false without a list, without an owner or with an owner of another kind, and
  // then all four Needs methods answer false.
  bool central = false, local = false;
  uint32_t uncompressed = 0, compressed = 0, offset = 0, disk = 0;
};
OwnerFields FieldsOf(TElZipEntityExtensions* list) {
  OwnerFields f;
  TElZipEntity* o = list ? list->Owner : nullptr;
  if (auto* c = dynamic_cast<TElZipCentralFileHeader*>(o)) {
    f.central = true;
    f.uncompressed = c->UncompressedSize;
    f.compressed = c->CompressedSize;
    f.offset = c->LocalHeaderOffset;
    f.disk = c->DiskNumberStart;
  } else if (auto* l = dynamic_cast<TElZipLocalFileHeader*>(o)) {
    // A local header supplies no offset or disk number here, so those two stay zero.
    f.local = true;
    f.uncompressed = l->UncompressedSize;
    f.compressed = l->CompressedSize;
  }
  return f;
}
}  // namespace

// In ZIP64 a header field with all bits set is a marker that the real value is held in this item.
// Each Needs method looks at the owner afresh, so its answer changes as soon as the header's field
// does.
bool TElZipEntityZip64InfoExtension::NeedsUncompressedSize() const {
  OwnerFields f = FieldsOf(Owner);
  return (f.central || f.local) && f.uncompressed == 0xFFFFFFFF;
}
bool TElZipEntityZip64InfoExtension::NeedsCompressedSize() const {
  OwnerFields f = FieldsOf(Owner);
  return (f.central || f.local) && f.compressed == 0xFFFFFFFF;
}
bool TElZipEntityZip64InfoExtension::NeedsLocalHeaderOffset() const {
  OwnerFields f = FieldsOf(Owner);
  return f.central && f.offset == 0xFFFFFFFF;
}
bool TElZipEntityZip64InfoExtension::NeedsDiskNumberStart() const {
  OwnerFields f = FieldsOf(Owner);
  // The marker is 0xFFFF here, not 0xFFFFFFFF, because the disk number is a 16-bit field in the
  // central header.
  return f.central && f.disk == 0xFFFF;
}

uint32_t TElZipEntityZip64InfoExtension::GetSize() {
  // The full form is three 8-byte values and a 4-byte disk number, 28 bytes. Otherwise only marked
  // fields count: a central header with both sizes marked and nothing else gives 8 * 2 + 0 = 16.
  if (WriteAllFields) return 28;
  return 8 * (uint32_t(NeedsUncompressedSize()) + NeedsCompressedSize() + NeedsLocalHeaderOffset()) +
         (NeedsDiskNumberStart() ? 4 : 0);
}

// Values come in a fixed order: uncompressed size, compressed size, offset, disk number. Nothing
// in the data says which are present, so that is worked out from the length and the owner. A value
// that is not found keeps its former content, and short data is not an error.
void TElZipEntityZip64InfoExtension::LoadFromBuffer(const uint8_t* b, uint32_t size) {
  // A length of 28 is taken as all four values, whatever the owner's markers say.
  if (size == 28) {
    UncompressedSize = LoadLE64(b);
    CompressedSize = LoadLE64(b + 8);
    LocalHeaderOffset = LoadLE64(b + 16);
    DiskNumberStart = LoadLE32(b + 24);
    return;
  }
  // An item read in the reduced form is also written in it: from here on GetSize and DoSave follow
  // the owner's markers.
  WriteAllFields = false;
  OwnerFields f = FieldsOf(Owner);
  uint32_t pos = 0;
  // A value the owner does not need is skipped only when it repeats the
  // owner's 32-bit field; otherwise it is taken to be absent.
  auto take = [&](bool needed, uint64_t ownerValue, uint64_t& out) {
    // pos never passes size, so this unsigned subtraction cannot wrap.
    if (size - pos < 8) return;
    uint64_t v = LoadLE64(b + pos);
    if (needed) {
      out = v;
      pos += 8;
    } else if (v == ownerValue) {
      pos += 8;
    }
  };
  // Example: a central header has the uncompressed size and the offset marked and a compressed
  // size of 0x100, and the item is 16 bytes long. The first call takes bytes 0 to 7. The second
  // sees a value other than 0x100 at byte 8 and leaves pos there, so the third reads the offset
  // from byte 8. Had the value been 0x100, it would have been skipped as a repeat.
  take(NeedsUncompressedSize(), f.uncompressed, UncompressedSize);
  take(NeedsCompressedSize(), f.compressed, CompressedSize);
  take(NeedsLocalHeaderOffset(), f.local ? 0 : f.offset, LocalHeaderOffset);
  if (size - pos >= 4 && NeedsDiskNumberStart()) DiskNumberStart = LoadLE32(b + pos);
}

// Applies the same conditions as GetSize, in the order the loader expects. The owner's fields must
// not change between measuring and saving, or the bytes written no longer match the size
// announced.
void TElZipEntityZip64InfoExtension::DoSave(uint8_t* out) {
  bool all = WriteAllFields;
  if (all || NeedsUncompressedSize()) { StoreLE64(out, UncompressedSize); out += 8; }
  if (all || NeedsCompressedSize()) { StoreLE64(out, CompressedSize); out += 8; }
  if (all || NeedsLocalHeaderOffset()) { StoreLE64(out, LocalHeaderOffset); out += 8; }
  if (all || NeedsDiskNumberStart()) StoreLE32(out, DiskNumberStart);
}

void TElZipEntityZip64InfoExtension::CopyFrom(const TElZipEntityExtension& src) {
  auto& s = Same<TElZipEntityZip64InfoExtension>(src);
  UncompressedSize = s.UncompressedSize;
  CompressedSize = s.CompressedSize;
  LocalHeaderOffset = s.LocalHeaderOffset;
  DiskNumberStart = s.DiskNumberStart;
  WriteAllFields = s.WriteAllFields;
}

// --- NTFS ------------------------------------------------------------------

void TElZipNTFSTag1::LoadFromBuffer(const uint8_t* b, uint32_t size) {
  // The layout is exactly three 8-byte times with no flags, so any other length is an error and a
  // successful load marks all three as present.
  if (size != 24) throw EElZipError("Extensions parsing error");
  ModificationTime = int64_t(LoadLE64(b));
  AccessTime = int64_t(LoadLE64(b + 8));
  CreationTime = int64_t(LoadLE64(b + 16));
  HasModificationTime = HasAccessTime = HasCreationTime = true;
}

void TElZipNTFSTag1::SaveToBuffer(uint8_t* out) {
  // The layout cannot mark a missing time, so a gap is filled with the first time that is set,
  // tried in the order modification, access, creation. With only AccessTime set to 500, all three
  // slots get 500; with none set, all are zero.
  int64_t first = HasModificationTime ? ModificationTime
                  : HasAccessTime     ? AccessTime
                  : HasCreationTime   ? CreationTime
                                      : 0;
  StoreLE64(out, uint64_t(HasModificationTime ? ModificationTime : first));
  StoreLE64(out + 8, uint64_t(HasAccessTime ? AccessTime : first));
  StoreLE64(out + 16, uint64_t(HasCreationTime ? CreationTime : first));
}

void TElZipNTFSCustomTag::SaveToBuffer(uint8_t* out) {
  if (!Data.empty()) std::memcpy(out, Data.data(), Data.size());
}

uint32_t TElZipEntityNTFSExtension::GetSize() {
  // Four leading bytes, then a 4-byte head for each tag. A single TElZipNTFSTag1 gives 4 + 4 + 24
  // = 32.
  uint32_t n = 4;
  for (auto& t : FTags) n += 4 + t->GetSize();
  return n;
}

int32_t TElZipEntityNTFSExtension::IndexOfOrAddTag(uint32_t tag) {
  for (size_t i = 0; i < FTags.size(); ++i)
    if (FTags[i]->GetTag() == tag) return int32_t(i);
  // Tag 1 has to be created as TElZipNTFSTag1, because GetTimes casts on the strength of the tag
  // number alone.
  if (tag == 1) {
    FTags.push_back(std::make_unique<TElZipNTFSTag1>());
  } else {
    FTags.push_back(std::make_unique<TElZipNTFSCustomTag>(tag));
  }
  return int32_t(FTags.size() - 1);
}

// n is the zero-based position among the tags with this number. It is counted down only on a
// match, since && skips the second test otherwise; a negative n finds nothing.
TElZipNTFSTag* TElZipEntityNTFSExtension::FindTag(uint32_t tag, int32_t n) const {
  for (auto& t : FTags)
    if (t->GetTag() == tag && n-- == 0) return t.get();
  return nullptr;
}

void TElZipEntityNTFSExtension::LoadFromBuffer(const uint8_t* b, uint32_t size) {
  FTags.clear();
  // Data too short for the four leading bytes leaves an empty tag list without an error. The
  // content of those bytes is not looked at, and DoSave writes them as zeros.
  if (size < 4) return;
  uint32_t pos = 4;
  while (size - pos >= 4) {
    uint32_t tag = LoadLE16(b + pos), len = LoadLE16(b + pos + 2);
    // A length that runs past the end stops the reading quietly and keeps the tags decoded so far.
    if (len > size - pos - 4) break;
    // A tag number seen before is loaded into the existing object and replaces its content. The
    // tag's own loader may still throw, as tag 1 does for a length other than 24.
    FTags[size_t(IndexOfOrAddTag(tag))]->LoadFromBuffer(b + pos + 4, len);
    pos += 4 + len;
  }
}

void TElZipEntityNTFSExtension::DoSave(uint8_t* out) {
  std::memset(out, 0, 4);
  out += 4;
  for (auto& t : FTags) {
    StoreLE16(out, uint16_t(t->GetTag()));
    StoreLE16(out + 2, uint16_t(t->GetSize()));
    t->SaveToBuffer(out + 4);
    out += 4 + t->GetSize();
  }
}

void TElZipEntityNTFSExtension::CopyFrom(const TElZipEntityExtension& src) {
  FTags.clear();
  // Clone keeps the concrete class of each tag, and the copies are owned by this item.
  for (auto& t : Same<TElZipEntityNTFSExtension>(src).FTags) FTags.push_back(t->Clone());
}

// --- certificate store and signatures --------------------------------------

void TElZipEntityCertificateStoreExtension::LoadFromBuffer(const uint8_t* b, uint32_t size) {
  // The length is tested first, so the two version bytes are read only when they exist. Everything
  // after them is kept as an opaque block, which may be empty.
  if (size < 2 || LoadLE16(b) != 1) ParseError();
  Version = 1;
  Store.assign(b + 2, b + size);
}
void TElZipEntityCertificateStoreExtension::DoSave(uint8_t* out) {
  StoreLE16(out, uint16_t(Version));
  if (!Store.empty()) std::memcpy(out + 2, Store.data(), Store.size());
}
void TElZipEntityCertificateStoreExtension::CopyFrom(const TElZipEntityExtension& src) {
  auto& s = Same<TElZipEntityCertificateStoreExtension>(src);
  Version = s.Version;
  Store = s.Store;
}

// Layout: version, hash algorithm and a block length of two bytes each, then two equal 4-byte
// words, the issuer name and the serial number each behind a 4-byte length, and last the signature
// behind a 2-byte length. Every length is checked before its bytes are read, but fields are
// assigned along the way, so a throw can leave the item partly updated.
void TElZipEntitySignatureExtension::LoadFromBuffer(const uint8_t* b, uint32_t size) {
  if (size < 8) ParseError();
  if (LoadLE16(b) != 1) ParseError();
  Version = 1;
  HashAlgID = LoadLE16(b + 2);
  uint32_t l = LoadLE16(b + 4);
  // This check also guarantees at least 18 bytes in total, which covers the two words read next.
  if (l < 12 || l > size - 6) ParseError();
  uint32_t pos = 6;
  uint32_t v1 = LoadLE32(b + pos), v2 = LoadLE32(b + pos + 4);
  pos += 8;
  // The value includes the second word itself, which has already been read, so four bytes are
  // added back to the remainder.
  if (v1 != v2 || v1 > size - pos + 4) ParseError();
  // Reads one length-prefixed array and moves pos past it; the calls below must therefore follow
  // the order of the data.
  auto block = [&](ByteArray& out) {
    if (size - pos < 4) ParseError();
    uint32_t n = LoadLE32(b + pos);
    pos += 4;
    if (n > size - pos) ParseError();
    out.assign(b + pos, b + pos + n);
    pos += n;
  };
  block(IssuerName);
  block(SerialNumber);
  // The 12 stands for the second word and the two array lengths, 4 bytes each. The sum is made in
  // 64 bits so that it cannot wrap.
  if (uint64_t(v1) != uint64_t(IssuerName.size()) + SerialNumber.size() + 12) ParseError();
  if (size - pos < 2) ParseError();
  uint32_t s = LoadLE16(b + pos);
  pos += 2;
  // The signature must end exactly where the item ends; trailing bytes are refused.
  if (size - pos != s) ParseError();
  SignatureValue.assign(b + pos, b + size);
}

void TElZipEntitySignatureExtension::DoSave(uint8_t* out) {
  // Both words carry the same value so that the reader accepts the block.
  uint32_t v = uint32_t(IssuerName.size() + SerialNumber.size() + 12);
  StoreLE16(out, uint16_t(Version));
  StoreLE16(out + 2, uint16_t(HashAlgID));
  // Covers both words, both array lengths and both arrays, hence 4 * 4 = 16 plus the data. With a
  // 10-byte issuer and a 3-byte serial number this is 29, while v is 25.
  StoreLE16(out + 4, uint16_t(16 + IssuerName.size() + SerialNumber.size()));
  StoreLE32(out + 6, v);
  StoreLE32(out + 10, v);
  size_t pos = 14;
  for (const ByteArray* a : {&IssuerName, &SerialNumber}) {
    StoreLE32(out + pos, uint32_t(a->size()));
    if (!a->empty()) std::memcpy(out + pos + 4, a->data(), a->size());
    pos += 4 + a->size();
  }
  StoreLE16(out + pos, uint16_t(SignatureValue.size()));
  if (!SignatureValue.empty()) std::memcpy(out + pos + 2, SignatureValue.data(), SignatureValue.size());
}

void TElZipEntitySignatureExtension::CopyFrom(const TElZipEntityExtension& src) {
  auto& s = Same<TElZipEntitySignatureExtension>(src);
  Version = s.Version;
  HashAlgID = s.HashAlgID;
  IssuerName = s.IssuerName;
  SerialNumber = s.SerialNumber;
  SignatureValue = s.SignatureValue;
}

// --- strong encryption -----------------------------------------------------

uint32_t TElZipEntityStrongEncryptionExtension::GetSize() {
  // Without recipients the item stops after the recipient count, and the hash algorithm and hash
  // size are left out. With two 20-byte hashes it takes 16 + 40 = 56 bytes.
  if (RecipientHashes.empty()) return 12;
  return 16 + GetHashSize() * uint32_t(RecipientHashes.size());
}

// Grows the list as needed, leaving any skipped entries empty. The hash is cut or zero-padded to
// GetHashSize, so HashAlgID has to be set before this is called.
void TElZipEntityStrongEncryptionExtension::SetRecipientHash(size_t i, ByteSpan hash) {
  if (RecipientHashes.size() <= i) RecipientHashes.resize(i + 1);
  ByteArray h(hash.begin(), hash.end());
  h.resize(GetHashSize(), 0);
  RecipientHashes[i] = std::move(h);
}

void TElZipEntityStrongEncryptionExtension::LoadFromBuffer(const uint8_t* b, uint32_t size) {
  if (size < 12 || LoadLE16(b) != 2) ParseError();
  Format = 2;
  AlgID = LoadLE16(b + 2);
  BitLen = LoadLE16(b + 4);
  Flags = LoadLE16(b + 6);
  uint32_t r = LoadLE32(b + 8);
  RecipientHashes.clear();
  // No recipients means the short form, which must be exactly 12 bytes.
  if (r == 0) {
    if (size != 12) ParseError();
    return;
  }
  if (size < 16) ParseError();
  HashAlgID = LoadLE16(b + 12);
  uint32_t h = LoadLE16(b + 14);
  // The product is taken in 64 bits: two 32-bit factors could wrap and let a false count match the
  // item's length.
  if (uint64_t(size) != 16 + uint64_t(r) * h) ParseError();
  for (uint32_t i = 0; i < r; ++i) SetRecipientHash(i, ByteSpan(b + 16 + size_t(i) * h, h));
}

void TElZipEntityStrongEncryptionExtension::DoSave(uint8_t* out) {
  StoreLE16(out, uint16_t(Format));
  StoreLE16(out + 2, uint16_t(AlgID));
  StoreLE16(out + 4, uint16_t(BitLen));
  StoreLE16(out + 6, uint16_t(Flags));
  StoreLE32(out + 8, uint32_t(RecipientHashes.size()));
  if (RecipientHashes.empty()) return;
  StoreLE16(out + 12, uint16_t(HashAlgID));
  StoreLE16(out + 14, uint16_t(GetHashSize()));
  size_t pos = 16;
  for (auto& h : RecipientHashes) {
    ByteArray v = h;
    // RecipientHashes is public and may hold gaps or arrays of another length. Resizing a copy
    // makes each entry as wide as GetSize assumed.
    v.resize(GetHashSize(), 0);
    if (!v.empty()) std::memcpy(out + pos, v.data(), v.size());
    pos += v.size();
  }
}

void TElZipEntityStrongEncryptionExtension::CopyFrom(const TElZipEntityExtension& src) {
  auto& s = Same<TElZipEntityStrongEncryptionExtension>(src);
  Format = s.Format;
  AlgID = s.AlgID;
  BitLen = s.BitLen;
  Flags = s.Flags;
  HashAlgID = s.HashAlgID;
  RecipientHashes = s.RecipientHashes;
}

// --- Unix times and ids ----------------------------------------------------

TElZipEntityExtendedTimestampExtension::TElZipEntityExtendedTimestampExtension()
    : TElZipEntityExtension(0x5455) {
  // A new item starts with the current time in all three fields, and its default Flags of 7
  // announce all of them.
  ModificationTime = AccessTime = CreationTime = UnixNow();
}

uint32_t TElZipEntityExtendedTimestampExtension::GetSize() {
  return 1 + 4 * (uint32_t(HasModificationTime()) + HasAccessTime() + HasCreationTime());
}

// The flags byte says which times the entry has, yet the central directory form carries at most
// the modification time. The form is recognised by length: with Flags 7, 13 bytes hold all three
// times and 5 bytes are the central form.
void TElZipEntityExtendedTimestampExtension::LoadFromBuffer(const uint8_t* b, uint32_t size) {
  if (size == 0) ParseError();
  Flags = b[0];
  uint32_t pos = 1;
  if (Flags & 1) {
    if (size < 5) ParseError();
    ModificationTime = LoadLE32(b + 1);
    pos = 5;
  }
  // Nothing follows, so access and creation times are treated as absent even if their bits are
  // set. Flags keeps those bits, and they are written back unchanged.
  if (pos == size) {
    CentralForm = true;
    return;
  }
  CentralForm = false;
  // The times follow in this order, each only if its bit is set. With Flags 6 there is no
  // modification time, so access time is read at byte 1 and creation time at byte 5.
  for (auto [bit, field] : {std::pair{2u, &AccessTime}, std::pair{4u, &CreationTime}}) {
    if (!(Flags & bit)) continue;
    if (size - pos < 4) ParseError();
    *field = LoadLE32(b + pos);
    pos += 4;
  }
}

void TElZipEntityExtendedTimestampExtension::DoSave(uint8_t* out) {
  out[0] = uint8_t(Flags);
  size_t pos = 1;
  // The Has methods take CentralForm into account, as GetSize does, so a central item writes its
  // full flags byte but no access or creation time.
  if (HasModificationTime()) { StoreLE32(out + pos, ModificationTime); pos += 4; }
  if (HasAccessTime()) { StoreLE32(out + pos, AccessTime); pos += 4; }
  if (HasCreationTime()) StoreLE32(out + pos, CreationTime);
}

void TElZipEntityExtendedTimestampExtension::CopyFrom(const TElZipEntityExtension& src) {
  auto& s = Same<TElZipEntityExtendedTimestampExtension>(src);
  Flags = s.Flags;
  ModificationTime = s.ModificationTime;
  AccessTime = s.AccessTime;
  CreationTime = s.CreationTime;
  CentralForm = s.CentralForm;
}

TElZipEntityUnix1Extension::TElZipEntityUnix1Extension() : TElZipEntityExtension(0x5855) {
  AccessTime = ModificationTime = UnixNow();
}

void TElZipEntityUnix1Extension::LoadFromBuffer(const uint8_t* b, uint32_t size) {
  // Two lengths are valid: 8 for the two times alone and 12 with the 2-byte ids added. The length
  // alone decides HasUIDAndGID, and without ids UID and GID keep their old values.
  if (size != 8 && size != 12) ParseError();
  AccessTime = LoadLE32(b);
  ModificationTime = LoadLE32(b + 4);
  HasUIDAndGID = size == 12;
  if (HasUIDAndGID) {
    UID = LoadLE16(b + 8);
    GID = LoadLE16(b + 10);
  }
}
void TElZipEntityUnix1Extension::DoSave(uint8_t* out) {
  StoreLE32(out, AccessTime);
  StoreLE32(out + 4, ModificationTime);
  if (HasUIDAndGID) {
    StoreLE16(out + 8, uint16_t(UID));
    StoreLE16(out + 10, uint16_t(GID));
  }
}
void TElZipEntityUnix1Extension::CopyFrom(const TElZipEntityExtension& src) {
  auto& s = Same<TElZipEntityUnix1Extension>(src);
  AccessTime = s.AccessTime;
  ModificationTime = s.ModificationTime;
  UID = s.UID;
  GID = s.GID;
  HasUIDAndGID = s.HasUIDAndGID;
}

void TElZipEntityUnix2Extension::LoadFromBuffer(const uint8_t* b, uint32_t size) {
  // An empty item is valid and means that no ids are given; it is saved again as zero bytes.
  if (size != 0 && size != 4) ParseError();
  HasIDs = size == 4;
  if (HasIDs) {
    UID = LoadLE16(b);
    GID = LoadLE16(b + 2);
  }
}
void TElZipEntityUnix2Extension::DoSave(uint8_t* out) {
  if (!HasIDs) return;
  StoreLE16(out, uint16_t(UID));
  StoreLE16(out + 2, uint16_t(GID));
}
void TElZipEntityUnix2Extension::CopyFrom(const TElZipEntityExtension& src) {
  auto& s = Same<TElZipEntityUnix2Extension>(src);
  UID = s.UID;
  GID = s.GID;
  HasIDs = s.HasIDs;
}

void TElZipEntityUIDAndGIDExtension::LoadFromBuffer(const uint8_t* b, uint32_t size) {
  if (size < 3 || b[0] != 1) ParseError();
  Version = 1;
  uint32_t pos = 1;
  // Reads one id as a length byte and that many bytes, lowest first, and moves the shared pos. The
  // bytes 02 E8 03 give 0xE8 + (0x03 << 8) = 1000.
  auto id = [&](bool limit) {
    if (pos >= size) ParseError();
    uint32_t n = b[pos++];
    if ((limit && n > 4) || n > size - pos) ParseError();
    uint32_t v = 0;
    // Bytes beyond the fourth have no place in the 32-bit value.
    for (uint32_t i = 0; i < n && i < 4; ++i) v |= uint32_t(b[pos + i]) << (8 * i);
    pos += n;
    return v;
  };
  // Both calls advance the same pos, so UID has to be read before GID.
  UID = id(true);
  GID = id(false);
}
void TElZipEntityUIDAndGIDExtension::DoSave(uint8_t* out) {
  out[0] = uint8_t(Version);
  // Both ids are written four bytes wide whatever width they were read with: 1 + (1 + 4) + (1 + 4)
  // = 11 bytes, the fixed result of GetSize.
  out[1] = 4;
  StoreLE32(out + 2, UID);
  out[6] = 4;
  StoreLE32(out + 7, GID);
}
void TElZipEntityUIDAndGIDExtension::CopyFrom(const TElZipEntityExtension& src) {
  auto& s = Same<TElZipEntityUIDAndGIDExtension>(src);
  Version = s.Version;
  UID = s.UID;
  GID = s.GID;
}

void TElZipEntityUTF8FileNameExtension::LoadFromBuffer(const uint8_t* b, uint32_t size) {
  // One version byte and a 4-byte checksum come first; what remains is the name, which may be
  // empty.
  if (size < 5) ParseError();
  Version = b[0];
  NameCRC32 = LoadLE32(b + 1);
  UTF8Name.assign(b + 5, b + size);
  uint32_t crc = CRC32Update(UTF8Name.data(), int32_t(UTF8Name.size()), 0xFFFFFFFF) ^ 0xFFFFFFFF;
  CRCValid = crc == NameCRC32;
}
void TElZipEntityUTF8FileNameExtension::DoSave(uint8_t* out) {
  out[0] = uint8_t(Version);
  // The stored checksum is written as it stands. Changing UTF8Name does not update it, so the
  // caller has to set NameCRC32 as well.
  StoreLE32(out + 1, NameCRC32);
  if (!UTF8Name.empty()) std::memcpy(out + 5, UTF8Name.data(), UTF8Name.size());
}
void TElZipEntityUTF8FileNameExtension::CopyFrom(const TElZipEntityExtension& src) {
  auto& s = Same<TElZipEntityUTF8FileNameExtension>(src);
  Version = s.Version;
  NameCRC32 = s.NameCRC32;
  UTF8Name = s.UTF8Name;
  CRCValid = s.CRCValid;
}

void TElZipEntityWinZipAESExtension::LoadFromBuffer(const uint8_t* b, uint32_t size) {
  if (size < 7) ParseError();
  uint32_t version = LoadLE16(b), vendor = LoadLE16(b + 2), strength = b[4];
  // All checks come before the first assignment, so a refused item leaves the fields as they were.
  // Bytes after the seventh are ignored.
  if ((version != 1 && version != 2) || vendor != 0x4541 || strength > 3) ParseError();
  VendorVersion = version;
  VendorID = vendor;
  Strength = strength;
  ActualCompressionMethod = LoadLE16(b + 5);
}
void TElZipEntityWinZipAESExtension::DoSave(uint8_t* out) {
  StoreLE16(out, uint16_t(VendorVersion));
  StoreLE16(out + 2, uint16_t(VendorID));
  out[4] = uint8_t(Strength);
  StoreLE16(out + 5, uint16_t(ActualCompressionMethod));
}
void TElZipEntityWinZipAESExtension::CopyFrom(const TElZipEntityExtension& src) {
  auto& s = Same<TElZipEntityWinZipAESExtension>(src);
  VendorVersion = s.VendorVersion;
  VendorID = s.VendorID;
  Strength = s.Strength;
  ActualCompressionMethod = s.ActualCompressionMethod;
}

// --- the list --------------------------------------------------------------

std::unique_ptr<TElZipEntityExtension> CreateZipExtension(uint32_t id) {
  switch (id) {
    case 0x0001: return std::make_unique<TElZipEntityZip64InfoExtension>();
    case 0x000a: return std::make_unique<TElZipEntityNTFSExtension>();
    case 0x0014: return std::make_unique<TElZipEntityCertificateStoreExtension>();
    case 0x0015: return std::make_unique<TElZipEntitySignatureExtension>();
    case 0x0016: return std::make_unique<TElZipEntityCentralDirSignatureExtension>();
    case 0x0017: return std::make_unique<TElZipEntityStrongEncryptionExtension>();
    case 0x5455: return std::make_unique<TElZipEntityExtendedTimestampExtension>();
    case 0x5855: return std::make_unique<TElZipEntityUnix1Extension>();
    case 0x7075: return std::make_unique<TElZipEntityUTF8FileNameExtension>();
    case 0x7855: return std::make_unique<TElZipEntityUnix2Extension>();
    case 0x7875: return std::make_unique<TElZipEntityUIDAndGIDExtension>();
    case 0x9901: return std::make_unique<TElZipEntityWinZipAESExtension>();
    default: return std::make_unique<TElZipEntityCustomExtension>(id);
  }
}

int32_t TElZipEntityExtensions::IndexOfOrAdd(uint32_t headerId) {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i]->GetHeaderID() == headerId) return int32_t(i);
  auto item = CreateZipExtension(headerId);
  // Owner is set before anyone can load the item, since the ZIP64 item needs it to decode its
  // data.
  item->Owner = this;
  FItems.push_back(std::move(item));
  return int32_t(FItems.size() - 1);
}

// n is zero-based among the items with this id, so 0 gives the first; a negative n or too few
// matches gives null. The list keeps ownership of the result.
TElZipEntityExtension* TElZipEntityExtensions::FindExtension(uint32_t headerId, int32_t n) const {
  for (auto& item : FItems)
    if (item->GetHeaderID() == headerId && n-- == 0) return item.get();
  return nullptr;
}

int32_t TElZipEntityExtensions::GetSignatureCount() const {
  return int32_t(std::count_if(FItems.begin(), FItems.end(),
                               [](auto& i) { return i->GetHeaderID() == 0x0015; }));
}

void TElZipEntityExtensions::Delete(int32_t index) {
  if (index >= 0 && index < GetCount()) FItems.erase(FItems.begin() + index);
}

// A negative n removes every item with this id. Otherwise only the n-th match, counted from zero,
// goes, and nothing happens if there are not that many.
void TElZipEntityExtensions::RemoveExtension(uint32_t headerId, int32_t n) {
  if (n < 0) {
    std::erase_if(FItems, [&](auto& i) { return i->GetHeaderID() == headerId; });
    return;
  }
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (FItems[i]->GetHeaderID() != headerId) continue;
    if (n-- == 0) {
      FItems.erase(FItems.begin() + ptrdiff_t(i));
      return;
    }
  }
}

// Replaces the whole list. A tail shorter than an item head, or a length that runs past the end,
// ends the reading quietly with the earlier items kept; an error inside an item is thrown to the
// caller.
void TElZipEntityExtensions::LoadFromBuffer(const uint8_t* b, uint32_t size) {
  Clear();
  // An id takes two bytes and the length two or, with WideItemLengths, four.
  uint32_t head = WideItemLengths ? 6 : 4;
  uint32_t pos = 0;
  while (size - pos >= head) {
    uint32_t id = LoadLE16(b + pos);
    uint32_t len = WideItemLengths ? LoadLE32(b + pos + 2) : LoadLE16(b + pos + 2);
    if (len > size - pos - head) break;
    FItems[size_t(IndexOfOrAdd(id))]->LoadFromBuffer(b + pos + head, len);
    pos += head + len;
  }
}

uint32_t TElZipEntityExtensions::GetSize() {
  uint32_t n = 0;
  for (auto& i : FItems) n += 4 + i->GetSize();
  return n;
}

bool TElZipEntityExtensions::SaveToBuffer(uint8_t* buffer, uint32_t& size) {
  uint32_t need = GetSize();
  if (size < need) {
    size = need;
    return false;
  }
  uint32_t pos = 0;
  for (auto& i : FItems) {
    // The room left behind this item's head. SaveToBuffer lowers it to the bytes really used, so
    // the length is stored only afterwards. For items of 8 and 5 bytes need is 21: the first gets
    // room 17 and returns 8, the second starts at 12 and gets exactly 5.
    uint32_t room = need - pos - 4;
    StoreLE16(buffer + pos, uint16_t(i->GetHeaderID()));
    if (!i->SaveToBuffer(buffer + pos + 4, room)) throw EElZipError("Internal error");
    StoreLE16(buffer + pos + 2, uint16_t(room));
    pos += 4 + room;
  }
  size = pos;
  return true;
}

ByteArray TElZipEntityExtensions::GetBytes() {
  ByteArray out(GetSize());
  uint32_t size = uint32_t(out.size());
  try {
    if (!SaveToBuffer(out.data(), size)) throw EElZipFatalError("Internal error");
  } catch (const EElZipFatalError&) {
    throw;
  } catch (const EElZipError&) {
    throw EElZipFatalError("Internal error");
  }
  out.resize(size);
  return out;
}

void TElZipEntityExtensions::Assign(const TElZipEntityExtensions* source) {
  if (source == nullptr) throw EElZipError("Invalid type cast");
  // Without this test Clear would destroy the very items that are about to be copied.
  if (source == this) return;
  Clear();
  for (auto& item : source->FItems) {
    // Copies are made as new items whose Owner is this list, so a copied ZIP64 item follows the
    // header of the target and not that of the source.
    int32_t i = IndexOfOrAdd(item->GetHeaderID());
    FItems[size_t(i)]->Assign(item.get());
  }
  WideItemLengths = source->WideItemLengths;
}

void TElZipEntityExtensions::AssignTo(TElZipEntityExtensions* target) const {
  if (target == nullptr) throw EElZipError("Invalid type cast");
  target->Assign(this);
}

}  // namespace ovik
