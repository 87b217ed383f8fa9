/*
 * Decodes and encodes ZIP records without doing any input or output itself: bytes arrive through
 * OnRead and leave through OnWrite. A caller runs Reset and then ReadStep until the record is
 * complete. The steps gather bytes in FBuffer, learn the length of the variable part from the
 * fixed part, and hand the whole record to Parse. Reading starts behind the four signature bytes,
 * which are expected to be consumed already, while Write puts them first, so a field's write
 * offset is four higher than its read offset. Reading and writing share FBuffer, so a Write in the
 * middle of a read destroys what was gathered.
 */
#include "containers/zip/zip_records.h"

#include <algorithm>
#include <cstring>

namespace ovik {

namespace {

// A record asks its input for at most this much at a time, so a length field
// that promises more than the input holds never allocates beyond what came in.
constexpr uint32_t kReadPiece = 1u << 20;

// The target must already be at least pos + src.size() bytes long. The empty check is needed
// because an empty vector may return a null data pointer, which memcpy must not be given even for
// zero bytes.
void PutBytes(ByteArray& b, size_t pos, const ByteArray& src) {
  if (!src.empty()) std::memcpy(b.data() + pos, src.data(), src.size());
}

// Returns an independent copy, so the result survives later changes to FBuffer. There is no bounds
// check: pos + n must lie within b, which the Parse methods ensure by running only when all
// promised bytes are there.
ByteArray Slice(const ByteArray& b, size_t pos, size_t n) {
  return ByteArray(b.begin() + ptrdiff_t(pos), b.begin() + ptrdiff_t(pos + n));
}

}  // namespace

void TElZipEntity::InvalidCast() { throw EElZipError("Invalid type cast"); }

// Takes over the events and Context together with the reading progress, so after an Assign the
// target uses the same handlers as its source.
void TElZipEntity::AssignBase(const TElZipEntity& s) {
  OnRead = s.OnRead;
  OnWrite = s.OnWrite;
  FComplete = s.FComplete;
  FBuffer = s.FBuffer;
  FBytesRead = s.FBytesRead;
  FBytesNeeded = s.FBytesNeeded;
  Zip64 = s.Zip64;
  Context = s.Context;
  Offset = s.Offset;
}

// Demands exactly the same class, not just a related one. Overrides call this first, and their
// static_cast is valid only because a null or different source has thrown by then.
void TElZipEntity::Assign(const TElZipEntity* source) {
  if (source == nullptr || typeid(*source) != typeid(*this)) InvalidCast();
  AssignBase(*source);
}

// Dispatches to the target's virtual Assign, so the target's class decides what is copied and the
// type check happens there.
void TElZipEntity::AssignTo(TElZipEntity* target) const {
  if (target == nullptr) InvalidCast();
  target->Assign(this);
}

// Clears only the reading state. Events, Zip64, Offset and the decoded fields stay, so a reused
// record shows its old values until Parse runs. Overrides must call this before storing their own
// fixed size, because it sets FBytesNeeded to 0.
void TElZipEntity::Reset(void* context) {
  FBuffer.clear();
  FBytesRead = 0;
  FComplete = false;
  FBytesNeeded = 0;
  Context = context;
}

// Without an OnWrite handler the bytes are dropped and no error is raised.
void TElZipEntity::DoWrite(const ByteArray& buffer, int32_t offset, int32_t count) {
  if (OnWrite) OnWrite(*this, Context, buffer, offset, count);
}

// Swaps in a temporary OnWrite for the length of one Write, so the record's encoder needs no
// knowledge of streams and the caller's own handler sees none of this output.
void TElZipEntity::SaveToStream(TElStream* stream) {
  TElZipEntityWriteEvent saved = std::move(OnWrite);
  OnWrite = [stream](TElZipEntity&, void*, const ByteArray& b, int32_t off, int32_t n) {
    stream->WriteBuffer(b.data() + off, n);
  };
  try {
    Write();
  } catch (...) {
    // The old handler must come back on failure too; otherwise the record would keep a lambda with
    // a stream pointer that may no longer be valid.
    OnWrite = std::move(saved);
    throw;
  }
  OnWrite = std::move(saved);
}

// Uses the same swap as SaveToStream. Here the lambda refers to the local out, so leaving it
// installed would give the record a dangling reference as soon as this returns or throws.
ByteArray TElZipEntity::SaveToBytes() {
  ByteArray out;
  TElZipEntityWriteEvent saved = std::move(OnWrite);
  OnWrite = [&out](TElZipEntity&, void*, const ByteArray& b, int32_t off, int32_t n) {
    out.insert(out.end(), b.begin() + off, b.begin() + off + n);
  };
  try {
    Write();
  } catch (...) {
    OnWrite = std::move(saved);
    throw;
  }
  OnWrite = std::move(saved);
  return out;
}

// Makes at most one OnRead call, so a source that delivers little at a time simply needs more
// steps. When no bytes are outstanding it does nothing, which lets overrides call it
// unconditionally and then compare the two counters.
void TElZipEntity::ReadStep() {
  bool endOfData = false;
  if (FBytesRead < FBytesNeeded) {
    // With 4 of 3,000,004 bytes read and each request met in full, the steps ask for 1,048,576,
    // again 1,048,576 and finally 902,848 bytes.
    uint32_t ask = uint32_t(std::min<uint64_t>(FBytesNeeded - FBytesRead, kReadPiece));
    // The buffer grows just for the piece about to be read and is not cut back after a short read,
    // so meanwhile it can be longer than FBytesRead. As ask never exceeds what is missing, the
    // finished buffer is exactly FBytesNeeded long, and some Parse methods take lengths from its
    // size.
    if (FBuffer.size() < size_t(FBytesRead) + ask) FBuffer.resize(size_t(FBytesRead) + ask);
    int32_t read = 0;
    if (OnRead) {
      OnRead(*this, Context, FBuffer, int32_t(FBytesRead), int32_t(ask), read, endOfData);
    } else {
      // A missing handler counts as the end of the input, so a record that still needs bytes fails
      // instead of being stepped forever.
      endOfData = true;
    }
    // The handler's count is limited to what was asked for, so FBytesRead cannot pass the end of
    // the buffer. Zero or negative counts add nothing.
    if (read > 0) FBytesRead += uint64_t(std::min<int64_t>(read, ask));
  }
  // An end reported together with the last needed bytes is no error. Zero bytes without the flag
  // only leave the record unfinished for a later step.
  if (endOfData && FBytesRead < FBytesNeeded) throw EElZipError("Unexpected end of data");
}

// For a local header with an 8-byte name and no extra field, the step that completes the 26 fixed
// bytes raises FBytesNeeded to 34, and the step that brings the other 8 calls Parse. Callers
// should stop once the record is complete, since a further step reads nothing but parses again.
void TElZipEntity::StepWithVariablePart(uint32_t fixedSize, const std::function<uint32_t()>& variableLength) {
  TElZipEntity::ReadStep();
  if (FBytesRead != FBytesNeeded) return;
  // FBytesNeeded still equal to the fixed size means the variable length has not been added yet.
  // If that length is 0 the counters stay equal, and the record is parsed in this same step.
  if (FBytesNeeded == fixedSize) FBytesNeeded += variableLength();
  if (FBytesRead == FBytesNeeded) Parse();
}

// --- data descriptor -------------------------------------------------------

void TElZipDataDescriptor::Reset(void* context) {
  TElZipEntity::Reset(context);
  // Zip64 has to be set before Reset because it decides the size here: a 4-byte CRC plus two sizes
  // of 8 or 4 bytes each. The optional signature is not counted.
  FBytesNeeded = Zip64 ? 20 : 12;
}

void TElZipDataDescriptor::ReadStep() {
  TElZipEntity::ReadStep();
  if (FBytesRead != FBytesNeeded) return;
  HasSignature = ReadUInt32LE(FBuffer, 0) == ZIP_SIG_DATA_DESCRIPTOR;
  if (HasSignature) {
    // A descriptor may come without a signature, so the first request covers only the short form
    // and never reads past its end. A signature that is found is cut off and its four bytes are
    // owed again: of 12 bytes read 8 remain, and the next step asks for 4 more.
    FBuffer.erase(FBuffer.begin(), FBuffer.begin() + 4);
    FBytesRead -= 4;
    return;
  }
  Parse();
}

void TElZipDataDescriptor::Parse() {
  CRC32 = ReadUInt32LE(FBuffer, 0);
  if (Zip64) {
    CompressedSize = ReadUInt64LE(FBuffer, 4);
    UncompressedSize = ReadUInt64LE(FBuffer, 12);
  } else {
    CompressedSize = ReadUInt32LE(FBuffer, 4);
    UncompressedSize = ReadUInt32LE(FBuffer, 8);
  }
  TElZipEntity::Parse();
}

void TElZipDataDescriptor::Assign(const TElZipEntity* source) {
  TElZipEntity::Assign(source);
  auto& s = static_cast<const TElZipDataDescriptor&>(*source);
  CRC32 = s.CRC32;
  CompressedSize = s.CompressedSize;
  UncompressedSize = s.UncompressedSize;
  HasSignature = s.HasSignature;
}

void TElZipDataDescriptor::Write() {
  // A signature shifts every field by four, so the CRC sits at 0 or 4 and the first size at 4 or
  // 8.
  size_t sig = HasSignature ? 4 : 0;
  FBuffer.assign(GetSize(), 0);
  if (HasSignature) WriteUInt32LE(FBuffer, 0, ZIP_SIG_DATA_DESCRIPTOR);
  WriteUInt32LE(FBuffer, sig, CRC32);
  if (Zip64) {
    WriteUInt64LE(FBuffer, sig + 4, CompressedSize);
    WriteUInt64LE(FBuffer, sig + 12, UncompressedSize);
  } else {
    // The narrow form keeps just the low 32 bits, so sizes above 4294967295 need Zip64 set
    // beforehand.
    WriteUInt32LE(FBuffer, sig + 4, uint32_t(CompressedSize));
    WriteUInt32LE(FBuffer, sig + 8, uint32_t(UncompressedSize));
  }
  DoWrite(FBuffer, 0, int32_t(FBuffer.size()));
  FBuffer.clear();
}

// --- local file header -----------------------------------------------------

void TElZipLocalFileHeader::Reset(void* context) {
  TElZipEntity::Reset(context);
  FBytesNeeded = 26;
}

void TElZipLocalFileHeader::ReadStep() {
  // Both lengths are 16-bit values, so the record can grow to at most 26 + 131070 bytes.
  StepWithVariablePart(26, [this] { return ReadUInt16LE(FBuffer, 22) + ReadUInt16LE(FBuffer, 24); });
}

void TElZipLocalFileHeader::Parse() {
  VersionNeededToExtract = ReadUInt16LE(FBuffer, 0);
  GeneralPurposeFlags = ReadUInt16LE(FBuffer, 2);
  CompressionMethod = ReadUInt16LE(FBuffer, 4);
  LastModTime = ReadUInt16LE(FBuffer, 6);
  LastModDate = ReadUInt16LE(FBuffer, 8);
  CRC32 = ReadUInt32LE(FBuffer, 10);
  CompressedSize = ReadUInt32LE(FBuffer, 14);
  UncompressedSize = ReadUInt32LE(FBuffer, 18);
  uint32_t n = ReadUInt16LE(FBuffer, 22), e = ReadUInt16LE(FBuffer, 24);
  // These slices stay inside FBuffer because ReadStep added the same two lengths to the bytes it
  // waited for.
  FileName = Slice(FBuffer, 26, n);
  ExtraField = Slice(FBuffer, 26 + n, e);
  // ExtraField keeps the raw bytes for now, but Extensions is what counts from here on: GetSize
  // and Write rebuild ExtraField from it.
  Extensions.LoadFromBuffer(ExtraField.data(), e);
  TElZipEntity::Parse();
}

// Has a side effect: ExtraField is replaced by the serialized Extensions, so changes made directly
// to ExtraField are lost. The 30 is the 26 fixed bytes plus the signature.
uint32_t TElZipLocalFileHeader::GetSize() {
  ExtraField = Extensions.GetBytes();
  return 30 + uint32_t(FileName.size() + ExtraField.size());
}

void TElZipLocalFileHeader::Write() {
  ExtraField = Extensions.GetBytes();
  FBuffer.assign(30 + FileName.size() + ExtraField.size(), 0);
  WriteUInt32LE(FBuffer, 0, ZIP_SIG_LOCAL_HEADER);
  WriteUInt16LE(FBuffer, 4, VersionNeededToExtract);
  WriteUInt16LE(FBuffer, 6, GeneralPurposeFlags);
  WriteUInt16LE(FBuffer, 8, CompressionMethod);
  WriteUInt16LE(FBuffer, 10, LastModTime);
  WriteUInt16LE(FBuffer, 12, LastModDate);
  WriteUInt32LE(FBuffer, 14, CRC32);
  WriteUInt32LE(FBuffer, 18, CompressedSize);
  WriteUInt32LE(FBuffer, 22, UncompressedSize);
  // The two lengths are stored in 16 bits, so the name and the extra field may each hold at most
  // 65535 bytes.
  WriteUInt16LE(FBuffer, 26, uint32_t(FileName.size()));
  WriteUInt16LE(FBuffer, 28, uint32_t(ExtraField.size()));
  PutBytes(FBuffer, 30, FileName);
  PutBytes(FBuffer, 30 + FileName.size(), ExtraField);
  DoWrite(FBuffer, 0, int32_t(FBuffer.size()));
  // GetData returns an empty array after a successful Write; the decoded fields are untouched.
  FBuffer.clear();
}

void TElZipLocalFileHeader::Assign(const TElZipEntity* source) {
  TElZipEntity::Assign(source);
  auto& s = static_cast<const TElZipLocalFileHeader&>(*source);
  VersionNeededToExtract = s.VersionNeededToExtract;
  GeneralPurposeFlags = s.GeneralPurposeFlags;
  CompressionMethod = s.CompressionMethod;
  LastModTime = s.LastModTime;
  LastModDate = s.LastModDate;
  CRC32 = s.CRC32;
  CompressedSize = s.CompressedSize;
  UncompressedSize = s.UncompressedSize;
  FileName = s.FileName;
  ExtraField = s.ExtraField;
  DataOffset = s.DataOffset;
  Extensions.Assign(&s.Extensions);
  if (s.DataDescriptor) {
    // Each header owns its descriptor, so the contents are copied into the target's own object and
    // the pointer is never shared.
    if (!DataDescriptor) DataDescriptor = std::make_unique<TElZipDataDescriptor>();
    DataDescriptor->Assign(s.DataDescriptor.get());
  }
}

// --- central file header ---------------------------------------------------

void TElZipCentralFileHeader::Reset(void* context) {
  TElZipEntity::Reset(context);
  FBytesNeeded = 42;
}

void TElZipCentralFileHeader::ReadStep() {
  // Three 16-bit lengths follow one another here: name, extra field and comment. All three must be
  // counted, or Parse would slice past the end of the buffer.
  StepWithVariablePart(42, [this] {
    return ReadUInt16LE(FBuffer, 24) + ReadUInt16LE(FBuffer, 26) + ReadUInt16LE(FBuffer, 28);
  });
}

void TElZipCentralFileHeader::Parse() {
  VersionMadeBy = ReadUInt16LE(FBuffer, 0);
  VersionNeededToExtract = ReadUInt16LE(FBuffer, 2);
  GeneralPurposeFlags = ReadUInt16LE(FBuffer, 4);
  CompressionMethod = ReadUInt16LE(FBuffer, 6);
  LastModTime = ReadUInt16LE(FBuffer, 8);
  LastModDate = ReadUInt16LE(FBuffer, 10);
  CRC32 = ReadUInt32LE(FBuffer, 12);
  CompressedSize = ReadUInt32LE(FBuffer, 16);
  UncompressedSize = ReadUInt32LE(FBuffer, 20);
  uint32_t n = ReadUInt16LE(FBuffer, 24), e = ReadUInt16LE(FBuffer, 26), c = ReadUInt16LE(FBuffer, 28);
  DiskNumberStart = ReadUInt16LE(FBuffer, 30);
  InternalAttributes = ReadUInt16LE(FBuffer, 32);
  ExternalAttributes = ReadUInt32LE(FBuffer, 34);
  LocalHeaderOffset = ReadUInt32LE(FBuffer, 38);
  // The three variable parts lie back to back, so each start depends on the lengths before it.
  // With n = 5, e = 4 and c = 3 they begin at 42, 47 and 51, and the record ends at 54.
  FileName = Slice(FBuffer, 42, n);
  ExtraField = Slice(FBuffer, 42 + n, e);
  FileComment = Slice(FBuffer, 42 + n + e, c);
  Extensions.LoadFromBuffer(ExtraField.data(), e);
  TElZipEntity::Parse();
}

// Refreshes ExtraField from Extensions just as the local header does, so the result matches what
// Write would emit. The 46 is 42 fixed bytes plus the signature.
uint32_t TElZipCentralFileHeader::GetSize() {
  ExtraField = Extensions.GetBytes();
  return 46 + uint32_t(FileName.size() + ExtraField.size() + FileComment.size());
}

void TElZipCentralFileHeader::Write() {
  ExtraField = Extensions.GetBytes();
  // The lengths must be taken after ExtraField is rebuilt. Taken earlier, they would size the
  // buffer for the old extra field and the copies below could run past its end.
  size_t n = FileName.size(), e = ExtraField.size(), c = FileComment.size();
  FBuffer.assign(46 + n + e + c, 0);
  WriteUInt32LE(FBuffer, 0, ZIP_SIG_CENTRAL_HEADER);
  WriteUInt16LE(FBuffer, 4, VersionMadeBy);
  WriteUInt16LE(FBuffer, 6, VersionNeededToExtract);
  WriteUInt16LE(FBuffer, 8, GeneralPurposeFlags);
  WriteUInt16LE(FBuffer, 10, CompressionMethod);
  WriteUInt16LE(FBuffer, 12, LastModTime);
  WriteUInt16LE(FBuffer, 14, LastModDate);
  WriteUInt32LE(FBuffer, 16, CRC32);
  WriteUInt32LE(FBuffer, 20, CompressedSize);
  WriteUInt32LE(FBuffer, 24, UncompressedSize);
  WriteUInt16LE(FBuffer, 28, uint32_t(n));
  WriteUInt16LE(FBuffer, 30, uint32_t(e));
  WriteUInt16LE(FBuffer, 32, uint32_t(c));
  WriteUInt16LE(FBuffer, 34, DiskNumberStart);
  WriteUInt16LE(FBuffer, 36, InternalAttributes);
  WriteUInt32LE(FBuffer, 38, ExternalAttributes);
  WriteUInt32LE(FBuffer, 42, LocalHeaderOffset);
  PutBytes(FBuffer, 46, FileName);
  PutBytes(FBuffer, 46 + n, ExtraField);
  PutBytes(FBuffer, 46 + n + e, FileComment);
  DoWrite(FBuffer, 0, int32_t(FBuffer.size()));
  FBuffer.clear();
}

void TElZipCentralFileHeader::Assign(const TElZipEntity* source) {
  TElZipEntity::Assign(source);
  auto& s = static_cast<const TElZipCentralFileHeader&>(*source);
  VersionMadeBy = s.VersionMadeBy;
  VersionNeededToExtract = s.VersionNeededToExtract;
  GeneralPurposeFlags = s.GeneralPurposeFlags;
  CompressionMethod = s.CompressionMethod;
  LastModTime = s.LastModTime;
  LastModDate = s.LastModDate;
  CRC32 = s.CRC32;
  CompressedSize = s.CompressedSize;
  UncompressedSize = s.UncompressedSize;
  DiskNumberStart = s.DiskNumberStart;
  InternalAttributes = s.InternalAttributes;
  ExternalAttributes = s.ExternalAttributes;
  LocalHeaderOffset = s.LocalHeaderOffset;
  FileName = s.FileName;
  ExtraField = s.ExtraField;
  FileComment = s.FileComment;
  Extensions.Assign(&s.Extensions);
}

// --- central directory digital signature -----------------------------------

void TElZipCentralDirectorySignature::Reset(void* context) {
  TElZipEntity::Reset(context);
  // The fixed part is only a 16-bit length, which gives the size of everything behind it.
  FBytesNeeded = 2;
}

void TElZipCentralDirectorySignature::ReadStep() {
  StepWithVariablePart(2, [this] { return ReadUInt16LE(FBuffer, 0); });
}

// The bytes behind the length are laid out like a signature extension, so a temporary one decodes
// them and its fields are copied over. The body length comes from the buffer size, which equals
// FBytesNeeded by now.
void TElZipCentralDirectorySignature::Parse() {
  TElZipEntitySignatureExtension body;
  body.LoadFromBuffer(FBuffer.data() + 2, uint32_t(FBuffer.size() - 2));
  Version = body.Version;
  HashAlgID = body.HashAlgID;
  IssuerName = body.IssuerName;
  SerialNumber = body.SerialNumber;
  SignatureValue = body.SignatureValue;
  TElZipEntity::Parse();
}

void TElZipCentralDirectorySignature::Assign(const TElZipEntity* source) {
  TElZipEntity::Assign(source);
  auto& s = static_cast<const TElZipCentralDirectorySignature&>(*source);
  Version = s.Version;
  HashAlgID = s.HashAlgID;
  IssuerName = s.IssuerName;
  SerialNumber = s.SerialNumber;
  SignatureValue = s.SignatureValue;
}

void TElZipCentralDirectorySignature::Write() { throw EElZipError("Not implemented"); }

// --- ZIP64 end of central directory ----------------------------------------

void TElZip64EndOfCentralDirectory::Reset(void* context) {
  TElZipEntity::Reset(context);
  FBytesNeeded = 8;
}

void TElZip64EndOfCentralDirectory::ReadStep() {
  StepWithVariablePart(8, [this] {
    uint64_t s = ReadUInt64LE(FBuffer, 0);
    // The record states how many bytes follow this field. Parse reads 44 of them unconditionally,
    // hence the lower bound; the upper one stops a damaged field from demanding a huge record and
    // makes the cast to 32 bits lossless.
    if (s < 44 || s > 65536) throw EElZipError("Invalid ZIP packet");
    return uint32_t(s);
  });
}

void TElZip64EndOfCentralDirectory::Parse() {
  uint64_t s = ReadUInt64LE(FBuffer, 0);
  VersionMadeBy = ReadUInt16LE(FBuffer, 8);
  VersionNeededToExtract = ReadUInt16LE(FBuffer, 10);
  DiskNumber = ReadUInt32LE(FBuffer, 12);
  CDStartDisk = ReadUInt32LE(FBuffer, 16);
  DiskEntries = ReadUInt64LE(FBuffer, 20);
  TotalEntries = ReadUInt64LE(FBuffer, 28);
  CDSize = ReadUInt64LE(FBuffer, 36);
  CDOffset = ReadUInt64LE(FBuffer, 44);
  // The layout follows from the version needed: from 62 on, 28 more fixed bytes are present, which
  // raises the smallest valid size from 44 to 72.
  if (VersionNeededToExtract >= 62) {
    RecordVersion = 2;
    if (s < 72) throw EElZipError("Invalid ZIP packet");
    CDCompressionMethod = ReadUInt16LE(FBuffer, 52);
    CDCompressedSize = ReadUInt64LE(FBuffer, 54);
    CDUncompressedSize = ReadUInt64LE(FBuffer, 62);
    CDAlgID = ReadUInt16LE(FBuffer, 70);
    CDBitLen = ReadUInt16LE(FBuffer, 72);
    CDFlags = ReadUInt16LE(FBuffer, 74);
    CDHashID = ReadUInt16LE(FBuffer, 76);
    uint32_t h = ReadUInt16LE(FBuffer, 78);
    // The hash length comes from the data and must be checked before slicing, or the subtraction
    // below would wrap. With s = 100 and h = 20 the hash takes bytes 80 to 99 and 8 bytes remain
    // for ExtensibleData, ending at 108, which is 8 + s.
    if (s < 72 + uint64_t(h)) throw EElZipError("Invalid ZIP packet");
    CDHashData = Slice(FBuffer, 80, h);
    ExtensibleData = Slice(FBuffer, 80 + h, size_t(s) - 72 - h);
  } else {
    RecordVersion = 1;
    CDHashData.clear();
    ExtensibleData = Slice(FBuffer, 52, size_t(s) - 44);
  }
  TElZipEntity::Parse();
}

// Both constants are the 12 bytes of signature and size field plus the fixed parts of 72 or 44
// bytes that Parse checks for.
uint32_t TElZip64EndOfCentralDirectory::GetSize() {
  if (RecordVersion == 2) return 84 + uint32_t(CDHashData.size() + ExtensibleData.size());
  return 56 + uint32_t(ExtensibleData.size());
}

void TElZip64EndOfCentralDirectory::Write() {
  FBuffer.assign(GetSize(), 0);
  WriteUInt32LE(FBuffer, 0, ZIP_SIG_ZIP64_END_OF_CD);
  // The stored size counts neither the signature nor itself, hence the 12 less. A plain 56-byte
  // record stores 44, the smallest value ReadStep accepts.
  WriteUInt64LE(FBuffer, 4, FBuffer.size() - 12);
  WriteUInt16LE(FBuffer, 12, VersionMadeBy);
  WriteUInt16LE(FBuffer, 14, VersionNeededToExtract);
  WriteUInt32LE(FBuffer, 16, DiskNumber);
  WriteUInt32LE(FBuffer, 20, CDStartDisk);
  WriteUInt64LE(FBuffer, 24, DiskEntries);
  WriteUInt64LE(FBuffer, 32, TotalEntries);
  WriteUInt64LE(FBuffer, 40, CDSize);
  WriteUInt64LE(FBuffer, 48, CDOffset);
  size_t pos = 56;
  // Writing chooses the layout by RecordVersion, but Parse chooses it by VersionNeededToExtract.
  // Both must agree (2 with 62 or more, 1 with less) for a record to read back as written.
  if (RecordVersion == 2) {
    WriteUInt16LE(FBuffer, 56, CDCompressionMethod);
    WriteUInt64LE(FBuffer, 58, CDCompressedSize);
    WriteUInt64LE(FBuffer, 66, CDUncompressedSize);
    WriteUInt16LE(FBuffer, 74, CDAlgID);
    WriteUInt16LE(FBuffer, 76, CDBitLen);
    WriteUInt16LE(FBuffer, 78, CDFlags);
    WriteUInt16LE(FBuffer, 80, CDHashID);
    WriteUInt16LE(FBuffer, 82, uint32_t(CDHashData.size()));
    PutBytes(FBuffer, 84, CDHashData);
    pos = 84 + CDHashData.size();
  }
  PutBytes(FBuffer, pos, ExtensibleData);
  DoWrite(FBuffer, 0, int32_t(FBuffer.size()));
  FBuffer.clear();
}

void TElZip64EndOfCentralDirectory::Assign(const TElZipEntity* source) {
  TElZipEntity::Assign(source);
  auto& s = static_cast<const TElZip64EndOfCentralDirectory&>(*source);
  RecordVersion = s.RecordVersion;
  VersionMadeBy = s.VersionMadeBy;
  VersionNeededToExtract = s.VersionNeededToExtract;
  DiskNumber = s.DiskNumber;
  CDStartDisk = s.CDStartDisk;
  DiskEntries = s.DiskEntries;
  TotalEntries = s.TotalEntries;
  CDSize = s.CDSize;
  CDOffset = s.CDOffset;
  CDCompressionMethod = s.CDCompressionMethod;
  CDCompressedSize = s.CDCompressedSize;
  CDUncompressedSize = s.CDUncompressedSize;
  CDAlgID = s.CDAlgID;
  CDBitLen = s.CDBitLen;
  CDFlags = s.CDFlags;
  CDHashID = s.CDHashID;
  CDHashData = s.CDHashData;
  ExtensibleData = s.ExtensibleData;
}

// --- ZIP64 locator ---------------------------------------------------------

void TElZip64EndOfCentralDirectoryLocator::Reset(void* context) {
  TElZipEntity::Reset(context);
  FBytesNeeded = 16;
}

// This record has no variable part, so it is parsed as soon as its 16 bytes are in.
void TElZip64EndOfCentralDirectoryLocator::ReadStep() {
  TElZipEntity::ReadStep();
  if (FBytesRead == FBytesNeeded) Parse();
}

void TElZip64EndOfCentralDirectoryLocator::Parse() {
  Zip64EOCDDisk = ReadUInt32LE(FBuffer, 0);
  Zip64EOCDOffset = ReadUInt64LE(FBuffer, 4);
  TotalDisks = ReadUInt32LE(FBuffer, 12);
  TElZipEntity::Parse();
}

void TElZip64EndOfCentralDirectoryLocator::Write() {
  FBuffer.assign(20, 0);
  WriteUInt32LE(FBuffer, 0, ZIP_SIG_ZIP64_LOCATOR);
  WriteUInt32LE(FBuffer, 4, Zip64EOCDDisk);
  WriteUInt64LE(FBuffer, 8, Zip64EOCDOffset);
  WriteUInt32LE(FBuffer, 16, TotalDisks);
  DoWrite(FBuffer, 0, 20);
  FBuffer.clear();
}

void TElZip64EndOfCentralDirectoryLocator::Assign(const TElZipEntity* source) {
  TElZipEntity::Assign(source);
  auto& s = static_cast<const TElZip64EndOfCentralDirectoryLocator&>(*source);
  Zip64EOCDDisk = s.Zip64EOCDDisk;
  Zip64EOCDOffset = s.Zip64EOCDOffset;
  TotalDisks = s.TotalDisks;
}

// --- end of central directory ----------------------------------------------

void TElZipEndOfCentralDirectory::Reset(void* context) {
  TElZipEntity::Reset(context);
  FBytesNeeded = 18;
}

void TElZipEndOfCentralDirectory::ReadStep() {
  // The comment length is the last fixed field, so all 18 bytes must be there before the final
  // size is known.
  StepWithVariablePart(18, [this] { return ReadUInt16LE(FBuffer, 16); });
}

void TElZipEndOfCentralDirectory::Parse() {
  DiskNumber = ReadUInt16LE(FBuffer, 0);
  CDStartDisk = ReadUInt16LE(FBuffer, 2);
  DiskEntries = ReadUInt16LE(FBuffer, 4);
  TotalEntries = ReadUInt16LE(FBuffer, 6);
  CDSize = ReadUInt32LE(FBuffer, 8);
  CDOffset = ReadUInt32LE(FBuffer, 12);
  Comment = Slice(FBuffer, 18, ReadUInt16LE(FBuffer, 16));
  TElZipEntity::Parse();
}

void TElZipEndOfCentralDirectory::Write() {
  FBuffer.assign(22 + Comment.size(), 0);
  WriteUInt32LE(FBuffer, 0, ZIP_SIG_END_OF_CD);
  WriteUInt16LE(FBuffer, 4, DiskNumber);
  WriteUInt16LE(FBuffer, 6, CDStartDisk);
  WriteUInt16LE(FBuffer, 8, DiskEntries);
  WriteUInt16LE(FBuffer, 10, TotalEntries);
  WriteUInt32LE(FBuffer, 12, CDSize);
  WriteUInt32LE(FBuffer, 16, CDOffset);
  WriteUInt16LE(FBuffer, 20, uint32_t(Comment.size()));
  PutBytes(FBuffer, 22, Comment);
  DoWrite(FBuffer, 0, int32_t(FBuffer.size()));
  FBuffer.clear();
}

void TElZipEndOfCentralDirectory::Assign(const TElZipEntity* source) {
  TElZipEntity::Assign(source);
  auto& s = static_cast<const TElZipEndOfCentralDirectory&>(*source);
  DiskNumber = s.DiskNumber;
  CDStartDisk = s.CDStartDisk;
  DiskEntries = s.DiskEntries;
  TotalEntries = s.TotalEntries;
  CDSize = s.CDSize;
  CDOffset = s.CDOffset;
  Comment = s.Comment;
}

// --- archive extra data ----------------------------------------------------

void TElZipArchiveExtraData::Reset(void* context) {
  TElZipEntity::Reset(context);
  // The length is a 32-bit value here, so FBytesNeeded can reach 4294967299, which no longer fits
  // in 32 bits.
  FBytesNeeded = 4;
}

void TElZipArchiveExtraData::ReadStep() {
  // The piecewise read fails with "Unexpected end of data" when the input
  // holds less than the length promises.
  StepWithVariablePart(4, [this] { return ReadUInt32LE(FBuffer, 0); });
}

void TElZipArchiveExtraData::Parse() {
  // Set before the load so that it is already in force while the items are decoded.
  Extensions.WideItemLengths = true;
  Extensions.LoadFromBuffer(FBuffer.data() + 4, uint32_t(FBuffer.size() - 4));
  TElZipEntity::Parse();
}

void TElZipArchiveExtraData::Assign(const TElZipEntity* source) {
  TElZipEntity::Assign(source);
  Extensions.Assign(&static_cast<const TElZipArchiveExtraData&>(*source).Extensions);
}

}  // namespace ovik
