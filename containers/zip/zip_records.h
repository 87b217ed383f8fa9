/*
 * Declares a common base that gathers and emits bytes, and one class per ZIP record that knows its
 * own layout. To read, set OnRead, call Reset and repeat ReadStep until GetComplete is true; to
 * write, fill the fields and call Write, SaveToStream or SaveToBytes. The base owns the buffer and
 * the counters, while derived classes set the first byte count in Reset and decode in Parse.
 */
#pragma once
// The on-disk records of a ZIP archive. A record decodes itself step by step
// from bytes its OnRead event delivers and encodes itself to OnWrite.
#include <cstdint>
#include <functional>
#include <memory>

#include "containers/zip/zip_base.h"
#include "containers/zip/zip_extensions.h"

namespace ovik {

// Signatures are stored in little-endian order, so 0x04034b50 appears in the archive as the bytes
// 50 4B 03 04.
constexpr uint32_t ZIP_SIG_LOCAL_HEADER = 0x04034b50;
constexpr uint32_t ZIP_SIG_DATA_DESCRIPTOR = 0x08074b50;
constexpr uint32_t ZIP_SIG_ARCHIVE_EXTRA_DATA = 0x08064b50;
constexpr uint32_t ZIP_SIG_CENTRAL_HEADER = 0x02014b50;
constexpr uint32_t ZIP_SIG_DIGITAL_SIGNATURE = 0x05054b50;
constexpr uint32_t ZIP_SIG_END_OF_CD = 0x06054b50;
constexpr uint32_t ZIP_SIG_ZIP64_END_OF_CD = 0x06064b50;
constexpr uint32_t ZIP_SIG_ZIP64_LOCATOR = 0x07064b50;

// These are masks for GeneralPurposeFlags, not bit numbers, and can be combined with a bitwise or.
constexpr uint32_t ZIP_FLAG_ENCRYPTED = 0x0001;
constexpr uint32_t ZIP_FLAG_DATA_DESCRIPTOR = 0x0008;
constexpr uint32_t ZIP_FLAG_STRONG_ENCRYPTION = 0x0040;
constexpr uint32_t ZIP_FLAG_UTF8 = 0x0800;
constexpr uint32_t ZIP_FLAG_MASKED_HEADERS = 0x2000;

class TElZipEntity;
using TElZipEntityReadEvent = std::function<void(TElZipEntity& sender, void* context, ByteArray& buffer,
                                                 int32_t offset, int32_t count, int32_t& read,
                                                 bool& endOfData)>;
using TElZipEntityWriteEvent = std::function<void(TElZipEntity& sender, void* context,
                                                  const ByteArray& buffer, int32_t offset, int32_t count)>;

// Holds the state of one read and the handlers for both directions. It is not tied to a stream, so
// the same record can be fed from any source that can fill a buffer.
class TElZipEntity : public TObject {
public:
  TElZipEntity() = default;
  // Copying goes through Assign, which checks the class at run time; a plain copy through a base
  // reference would lose the derived fields.
  TElZipEntity(const TElZipEntity&) = delete;
  TElZipEntity& operator=(const TElZipEntity&) = delete;

  // Not const, because the two file headers rebuild their ExtraField while computing the size.
  virtual uint32_t GetSize() { return 0; }
  // During a read the tail beyond GetBytesRead() may be space that is not filled yet.
  const ByteArray& GetData() const noexcept { return FBuffer; }
  // Overrides decode first and call this last, so a record whose decoding throws is not marked
  // complete.
  virtual void Parse() { FComplete = true; }
  virtual void Assign(const TElZipEntity* source);
  void AssignTo(TElZipEntity* target) const;
  virtual void Reset(void* context);
  virtual void Write() {}
  void SaveToStream(TElStream* stream);
  ByteArray SaveToBytes();
  virtual void ReadStep();

  TElZipEntityReadEvent OnRead;
  TElZipEntityWriteEvent OnWrite;
  bool GetComplete() const noexcept { return FComplete; }
  uint64_t GetBytesRead() const noexcept { return FBytesRead; }
  // Can grow during a read: a local header starts at 26 and then adds the lengths of its name and
  // extra field.
  uint64_t GetBytesNeeded() const noexcept { return FBytesNeeded; }
  bool Zip64 = false;
  // Handed back to the event handlers as is; the record neither owns nor dereferences it. Reset
  // replaces it.
  void* Context = nullptr;
  int64_t Offset = 0;

protected:
  void DoWrite(const ByteArray& buffer, int32_t offset, int32_t count);
  // The base step, then growth of BytesNeeded once the fixed part is there and
  // Parse when the record is whole.
  void StepWithVariablePart(uint32_t fixedSize, const std::function<uint32_t()>& variableLength);
  // Copies the base fields; the caller has checked the class.
  void AssignBase(const TElZipEntity& source);
  [[noreturn]] static void InvalidCast();

  bool FComplete = false;
  // Serves as the gathering buffer for ReadStep and as the work area for Write.
  ByteArray FBuffer;
  // 64-bit: a 32-bit length plus the fixed part must not wrap.
  uint64_t FBytesRead = 0;
  uint64_t FBytesNeeded = 0;
};

// The sizes are held in 64 bits in either form; Zip64 decides whether 8 or 4 bytes of each are
// read and written.
class TElZipDataDescriptor : public TElZipEntity {
public:
  // Gives 12 or 20 bytes without the signature and 16 or 24 with it.
  uint32_t GetSize() override { return (Zip64 ? 20 : 12) + (HasSignature ? 4 : 0); }
  void Parse() override;
  void Assign(const TElZipEntity* source) override;
  void Reset(void* context) override;
  void Write() override;
  void ReadStep() override;
  uint32_t CRC32 = 0;
  uint64_t CompressedSize = 0, UncompressedSize = 0;
  bool HasSignature = false;
};

// Precedes an entry's data. FileName is raw bytes without any decoding, and the extra field exists
// both as bytes and as parsed Extensions, of which Extensions wins on writing.
class TElZipLocalFileHeader : public TElZipEntity {
public:
  TElZipLocalFileHeader() : Extensions(this) {}
  uint32_t GetSize() override;
  void Parse() override;
  void Assign(const TElZipEntity* source) override;
  void Reset(void* context) override;
  void Write() override;
  void ReadStep() override;
  // When the flag is set, the CRC and sizes follow the entry's data in a separate descriptor, so
  // the values in this header need not be final.
  bool HasDataDescriptor() const noexcept { return GeneralPurposeFlags & ZIP_FLAG_DATA_DESCRIPTOR; }

  uint32_t VersionNeededToExtract = 20, GeneralPurposeFlags = 0, CompressionMethod = 0;
  uint32_t LastModTime = 0, LastModDate = 0, CRC32 = 0, CompressedSize = 0, UncompressedSize = 0;
  ByteArray FileName, ExtraField;
  // Not part of the stored record: Parse and Write leave it alone and Assign copies it.
  int64_t DataOffset = 0;
  TElZipEntityExtensions Extensions;
  // Null until it is set from outside or by Assign; parsing the header does not create it.
  std::unique_ptr<TElZipDataDescriptor> DataDescriptor;
};

// The directory's entry for one file. It follows the same pattern as the local header but adds a
// comment, attributes and the position of the local header.
class TElZipCentralFileHeader : public TElZipEntity {
public:
  TElZipCentralFileHeader() : Extensions(this) {}
  uint32_t GetSize() override;
  void Parse() override;
  void Assign(const TElZipEntity* source) override;
  void Reset(void* context) override;
  void Write() override;
  void ReadStep() override;

  uint32_t VersionMadeBy = 10, VersionNeededToExtract = 10, GeneralPurposeFlags = 0, CompressionMethod = 0;
  uint32_t LastModTime = 0, LastModDate = 0, CRC32 = 0, CompressedSize = 0, UncompressedSize = 0;
  uint32_t DiskNumberStart = 0, InternalAttributes = 0, ExternalAttributes = 0, LocalHeaderOffset = 0;
  ByteArray FileName, ExtraField, FileComment;
  TElZipEntityExtensions Extensions;
};

// Its body is decoded with the help of a signature extension, and the results are copied into the
// fields below.
class TElZipCentralDirectorySignature : public TElZipEntity {
public:
  void Parse() override;
  void Assign(const TElZipEntity* source) override;
  void Reset(void* context) override;
  void Write() override;
  void ReadStep() override;
  uint32_t Version = 1, HashAlgID = 0x8004;
  ByteArray IssuerName, SerialNumber, SignatureValue;
};

// Comes in two layouts, the second with extra fixed fields and a hash.
class TElZip64EndOfCentralDirectory : public TElZipEntity {
public:
  uint32_t GetSize() override;
  void Parse() override;
  void Assign(const TElZipEntity* source) override;
  void Reset(void* context) override;
  void Write() override;
  void ReadStep() override;

  // RecordVersion is not stored on disk. Parse derives it from VersionNeededToExtract, and GetSize
  // and Write choose the layout by it.
  uint32_t RecordVersion = 1, VersionMadeBy = 45, VersionNeededToExtract = 45;
  uint32_t DiskNumber = 0, CDStartDisk = 0;
  uint64_t DiskEntries = 0, TotalEntries = 0, CDSize = 0, CDOffset = 0;
  uint32_t CDCompressionMethod = 0;
  uint64_t CDCompressedSize = 0, CDUncompressedSize = 0;
  // Together with the compression fields above and CDHashData, these are written only when
  // RecordVersion is 2.
  uint32_t CDAlgID = 0, CDBitLen = 0, CDFlags = 0, CDHashID = 0;
  ByteArray CDHashData, ExtensibleData;
};

class TElZip64EndOfCentralDirectoryLocator : public TElZipEntity {
public:
  uint32_t GetSize() override { return 20; }
  void Parse() override;
  void Assign(const TElZipEntity* source) override;
  void Reset(void* context) override;
  void Write() override;
  void ReadStep() override;
  uint32_t Zip64EOCDDisk = 0, TotalDisks = 0;
  uint64_t Zip64EOCDOffset = 0;
};

// Closes the archive. The comment's length is stored in 16 bits, so Comment may hold at most 65535
// bytes.
class TElZipEndOfCentralDirectory : public TElZipEntity {
public:
  uint32_t GetSize() override { return 22 + uint32_t(Comment.size()); }
  void Parse() override;
  void Assign(const TElZipEntity* source) override;
  void Reset(void* context) override;
  void Write() override;
  void ReadStep() override;
  uint32_t DiskNumber = 0, CDStartDisk = 0, DiskEntries = 0, TotalEntries = 0, CDSize = 0, CDOffset = 0;
  ByteArray Comment;
};

// Consists of a 32-bit length and a list of extensions; there is no other fixed field.
class TElZipArchiveExtraData : public TElZipEntity {
public:
  TElZipArchiveExtraData() : Extensions(nullptr) {}
  uint32_t GetSize() override { return 4 + Extensions.GetSize(); }
  void Parse() override;
  void Assign(const TElZipEntity* source) override;
  void Reset(void* context) override;
  void ReadStep() override;
  TElZipEntityExtensions Extensions;
};

}  // namespace ovik
