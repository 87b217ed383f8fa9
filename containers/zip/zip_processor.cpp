/*
 * Walks the structure of a ZIP stream as a state machine: BeginRead resets the state, and Step
 * runs the handler chosen by FState, which reads a record, raises its event and sets the next
 * state. The usual path leads from the end record, with a stop at the Zip64 record if needed, to
 * the central headers. If an end record is damaged and OnError permits, a backward scan builds a
 * substitute; failing that, local headers are read from offset 0. Records other than the end
 * record pull their bytes through Reader, from the stream or from a decoded directory, as
 * FDecoding says.
 */
#include "containers/zip/zip_processor.h"

#include <algorithm>
#include <cstring>

namespace ovik {

TElZipProcessor::TElZipProcessor() = default;
TElZipProcessor::~TElZipProcessor() = default;

// Returns -1 until the record it reads from exists. In Zip64 mode that is the 64-bit record, so
// the answer is -1 between the locator and StepReadZip64End, although the end record is already
// there.
int64_t TElZipProcessor::GetTotalEntries() const {
  if (FZip64) return FZip64EndOfCentralDirectory ? int64_t(FZip64EndOfCentralDirectory->TotalEntries) : -1;
  return FEndOfCentralDirectory ? int64_t(FEndOfCentralDirectory->TotalEntries) : -1;
}
int64_t TElZipProcessor::GetCDOffset() const {
  if (FZip64) return FZip64EndOfCentralDirectory ? int64_t(FZip64EndOfCentralDirectory->CDOffset) : -1;
  return FEndOfCentralDirectory ? int64_t(FEndOfCentralDirectory->CDOffset) : -1;
}
int64_t TElZipProcessor::GetCDSize() const {
  if (FZip64) return FZip64EndOfCentralDirectory ? int64_t(FZip64EndOfCentralDirectory->CDSize) : -1;
  return FEndOfCentralDirectory ? int64_t(FEndOfCentralDirectory->CDSize) : -1;
}
bool TElZipProcessor::IsCDEncrypted() const {
  auto* r = FZip64EndOfCentralDirectory.get();
  return r && r->GetComplete() && r->RecordVersion == 2 && r->CDAlgID != 0;
}
bool TElZipProcessor::IsCDCompressed() const {
  auto* r = FZip64EndOfCentralDirectory.get();
  return r && r->GetComplete() && r->RecordVersion == 2 && r->CDCompressionMethod != 0;
}

// With count 100 and 30 bytes left it asks for 30 and does not set endOfData; the next call finds
// nothing left and sets it. The flag therefore comes with read = 0. The buffer grows to fit but is
// not cut, so read tells how much arrived, not the buffer's size.
void TElZipProcessor::StreamRead(ByteArray& buffer, int32_t offset, int32_t count, int32_t& read,
                                 bool& endOfData) {
  read = 0;
  endOfData = false;
  if (FStream == nullptr) {
    endOfData = true;
    return;
  }
  int64_t left = FStream->GetSize() - FStream->GetPosition();
  int64_t n = std::min<int64_t>(count, std::max<int64_t>(left, 0));
  if (n <= 0) {
    endOfData = true;
    return;
  }
  if (buffer.size() < size_t(offset) + size_t(n)) buffer.resize(size_t(offset) + size_t(n));
  int64_t got = FStream->Read(buffer.data() + offset, n);
  if (got <= 0) {
    endOfData = true;
    return;
  }
  read = int32_t(got);
}

void TElZipProcessor::DoRead(ByteArray& buffer, int32_t offset, int32_t count, int32_t& read, bool& endOfData) {
  if (FDecoding) {
    DecoderRead(buffer, offset, count, read, endOfData);
  } else {
    StreamRead(buffer, offset, count, read, endOfData);
  }
}

// The lambda holds a bare this, so a record must not call it once the processor is gone. The steps
// reset OnRead to nullptr when a record is complete.
TElZipEntityReadEvent TElZipProcessor::Reader() {
  return [this](TElZipEntity&, void*, ByteArray& b, int32_t off, int32_t n, int32_t& read, bool& eod) {
    DoRead(b, off, n, read, eod);
  };
}

// Adds up to count bytes from the stream's present position to FLookAhead. With prepend they go in
// front, as the backward searches need: they seek to just before the bytes they hold and read up
// to them. Asking for bytes and getting none sets FEndOfInput.
void TElZipProcessor::ReadAhead(int32_t count, bool prepend) {
  ByteArray tmp;
  int32_t read = 0;
  bool eod = false;
  if (count > 0) DoRead(tmp, 0, count, read, eod);
  tmp.resize(size_t(std::max(read, 0)));
  if (count > 0 && read <= 0) FEndOfInput = true;
  if (prepend) {
    FLookAhead.insert(FLookAhead.begin(), tmp.begin(), tmp.end());
  } else {
    FLookAhead.insert(FLookAhead.end(), tmp.begin(), tmp.end());
  }
}

// Starting with an empty FLookAhead it consumes exactly four bytes, so callers take the record's
// offset as position - 4. A short read is kept: after 3 bytes it returns false, and the next call
// asks for the missing one. When nothing more arrives it throws. Success empties FLookAhead, so
// callers that hold a search window must clear it beforehand.
bool TElZipProcessor::ReadSignature() {
  if (FLookAhead.size() < 4) ReadAhead(int32_t(4 - FLookAhead.size()), false);
  if (FLookAhead.size() >= 4) {
    FLastSignature = ReadUInt32LE(FLookAhead, 0);
    FLookAhead.clear();
    FLookAheadPos = 0;
    return true;
  }
  if (FEndOfInput) throw EElZipError("Unexpected end of data");
  return false;
}

// True means go on with the fallback. That is also the answer when OnError is not set or its
// handler leaves the flag alone.
bool TElZipProcessor::RaiseError(int32_t code, const std::string& message) {
  bool cont = true;
  if (OnError) OnError(*this, code, message, cont);
  return cont;
}

// Callers get either a complete record or an exception. A step counts as progress if the bytes
// read or the bytes needed have changed.
template <class T>
void TElZipProcessor::ReadWhole(T& record) {
  while (!record.GetComplete()) {
    uint64_t before = record.GetBytesRead(), needed = record.GetBytesNeeded();
    record.ReadStep();
    // A reader that delivers nothing and no end would spin here.
    if (!record.GetComplete() && record.GetBytesRead() == before && record.GetBytesNeeded() == needed)
      throw EElZipError("Unexpected end of data");
  }
}

// Runs the first Step itself, so handlers must be set before this call. The stream is not owned
// and must outlive the run. The scan base and the decoder's counters are reset later, by StartScan
// and StepReadZip64End.
void TElZipProcessor::BeginRead(TElStream* stream) {
  FStream = stream;
  FDecoding = false;
  FDone = FEndOfInput = FEOCDFound = FZip64 = FRecordInProgress = false;
  FSyntheticEOCD = false;
  FEntriesRead = 0;
  FLastSignature = 0;
  FLookAhead.clear();
  FLookAheadPos = 0;
  FCurrentLocalHeader.reset();
  FCurrentCentralHeader.reset();
  FEndOfCentralDirectory.reset();
  FZip64EndOfCentralDirectory.reset();
  FArchiveExtraData.reset();
  FCentralDirectorySignature.reset();
  FScanned = 0;
  FState = UseCentralDirectory ? zpsLocateEnd : zpsReadLocal;
  Step();
}

void TElZipProcessor::Step() {
  if (FDone) return;
  switch (FState) {
    case zpsLocateEnd: StepLocateEnd(); break;
    case zpsReadZip64End: StepReadZip64End(); break;
    case zpsScan: StepScan(); break;
    case zpsReadCentral: StepReadCentral(); break;
    case zpsDigitalSignature: StepDigitalSignature(); break;
    case zpsDecodeStart: StepDecodeStart(); break;
    case zpsReadLocal: StepReadLocal(); break;
    case zpsEntryData: StepEntryData(); break;
    case zpsDataDescriptor: StepDataDescriptor(); break;
    case zpsIdle: break;
  }
}

// FDone is set before the event, so the handler already sees the end. StepReadLocal does not come
// through here: it sets FDone itself and raises OnEntriesEnd without OnFinish.
void TElZipProcessor::Finish() {
  FDone = true;
  if (OnFinish) OnFinish(*this);
}

// --- end record ------------------------------------------------------------

void TElZipProcessor::StepLocateEnd() {
  int64_t size = FStream->GetSize();
  // An end record with an empty comment takes 22 bytes, so a shorter stream cannot hold one.
  if (size < 22) throw EElZipFatalError("Invalid input block size");
  // Each call widens the window at the file's tail by 1024 bytes, up to the whole file, and reads
  // just the part that is missing. For size 10000 the first call reads from 8976, the second from
  // 7952.
  int64_t w = std::min<int64_t>(int64_t(FLookAhead.size()) + 1024, size);
  if (int64_t(FLookAhead.size()) < w) {
    int64_t missing = w - int64_t(FLookAhead.size());
    FStream->Seek(size - w, soBeginning);
    ReadAhead(int32_t(missing), true);
    w = int64_t(FLookAhead.size());
  }
  int64_t found = -1;
  // i is the index of the signature's last byte. Going downwards finds the match nearest the
  // file's end first, and FScanned leaves out the places an earlier call has tested.
  for (int64_t i = w - 1 - FScanned; i >= 3; --i) {
    if (ReadUInt32LE(FLookAhead, size_t(i - 3)) == ZIP_SIG_END_OF_CD) {
      found = i;
      break;
    }
  }
  if (found < 0) {
    // Three less than the window, because a signature may straddle its lower edge. After a window
    // of 1024 this is 1021, and in the next one of 2048 the search begins at i = 1026, testing
    // bytes 1023 to 1026, the first of which is new.
    FScanned = w - 3;
    if (w <= 4096 && w < size) return;
    if (!RaiseError(1, "Central directory locator corrupted or not found"))
      throw EElZipFatalError("Central directory locator corrupted or not found");
    StartScan();
    return;
  }
  // The body begins right after the signature. For size 10000, w = 1024 and found = 1005 it starts
  // at 1006, and the record's offset comes out as 8976 + 1002 = 9978.
  FLookAheadPos = int32_t(found + 1);
  auto eocd = std::make_unique<TElZipEndOfCentralDirectory>();
  // The record lies in FLookAhead, while the stream stands where the last window read ended, so
  // the bytes are served from memory.
  eocd->OnRead = [this](TElZipEntity&, void*, ByteArray& b, int32_t off, int32_t n, int32_t& read, bool& eod) {
    int32_t left = int32_t(FLookAhead.size()) - FLookAheadPos;
    read = std::min(n, std::max(left, 0));
    if (read > 0) {
      if (b.size() < size_t(off + read)) b.resize(size_t(off + read));
      std::memcpy(b.data() + off, FLookAhead.data() + FLookAheadPos, size_t(read));
      FLookAheadPos += read;
    }
    eod = FLookAheadPos >= int32_t(FLookAhead.size());
  };
  try {
    eocd->Reset(nullptr);
    ReadWhole(*eocd);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    if (!RaiseError(1, "Central directory locator corrupted or not found")) throw;
    StartScan();
    return;
  }
  eocd->OnRead = nullptr;
  // Where the record really is: bytes after it (a damaged tail) do not move it.
  eocd->Offset = size - w + (found - 3);
  FEndOfCentralDirectory = std::move(eocd);
  FEOCDFound = true;
  FSyntheticEOCD = false;
  auto& r = *FEndOfCentralDirectory;
  // These maximum values say that the real number did not fit and stands in the Zip64 record. One
  // of the three is enough to go looking for it.
  if (r.CDOffset == 0xFFFFFFFF || r.CDSize == 0xFFFFFFFF || r.TotalEntries == 0xFFFF) {
    if (r.Offset < 20) throw EElZipError("Invalid ZIP packet");
    // The Zip64 locator takes 20 bytes directly before the end record. FLookAhead still holds the
    // search window; unless it is emptied, ReadSignature would take its four bytes from there.
    FLookAhead.clear();
    FStream->Seek(r.Offset - 20, soBeginning);
    bool ok = false;
    try {
      if (ReadSignature() && FLastSignature == ZIP_SIG_ZIP64_LOCATOR) {
        TElZip64EndOfCentralDirectoryLocator loc;
        loc.OnRead = Reader();
        loc.Reset(nullptr);
        ReadWhole(loc);
        if (loc.Zip64EOCDOffset <= uint64_t(size)) {
          FStream->Seek(int64_t(loc.Zip64EOCDOffset), soBeginning);
          ok = true;
        }
      }
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
    }
    if (!ok) {
      if (!RaiseError(2, "Zip64 end of central directory locator record corrupted or not found"))
        throw EElZipFatalError("Unexpected packet signature");
      StartScan();
      return;
    }
    // OnEndOfCentralDirectory is not raised yet: StepReadZip64End does that once both records can
    // be seen through the getters.
    FZip64 = true;
    FState = zpsReadZip64End;
    return;
  }
  if (OnEndOfCentralDirectory) OnEndOfCentralDirectory(*this);
  FZip64 = false;
  FStream->Seek(r.CDOffset, soBeginning);
  FLookAhead.clear();
  FState = zpsReadCentral;
}

void TElZipProcessor::StepReadZip64End() {
  if (!ReadSignature()) return;
  if (FLastSignature != ZIP_SIG_ZIP64_END_OF_CD) {
    if (!RaiseError(3, "Zip64 end of central directory record corrupted or not found"))
      throw EElZipError("Unexpected packet signature");
    FZip64 = false;
    StartScan();
    return;
  }
  auto rec = std::make_unique<TElZip64EndOfCentralDirectory>();
  rec->Offset = FStream->GetPosition() - 4;
  rec->OnRead = Reader();
  try {
    rec->Reset(nullptr);
    ReadWhole(*rec);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    if (!RaiseError(3, "Zip64 end of central directory record corrupted or not found")) throw;
    FZip64 = false;
    StartScan();
    return;
  }
  rec->OnRead = nullptr;
  FZip64EndOfCentralDirectory = std::move(rec);
  if (OnEndOfCentralDirectory) OnEndOfCentralDirectory(*this);
  FStream->Seek(int64_t(FZip64EndOfCentralDirectory->CDOffset), soBeginning);
  FLookAhead.clear();
  // From here on DoRead serves decoded bytes, so the same signature and header code works for an
  // encoded directory. The decoder's counters must be reset before the first such read.
  if (IsCDCompressed() || IsCDEncrypted()) {
    FDecoding = true;
    FDecodedCD.clear();
    FDecodedTotal = 0;
    FDecodeEnded = false;
    FState = zpsDecodeStart;
  } else {
    FState = zpsReadCentral;
  }
}

// --- scan for central headers ----------------------------------------------

void TElZipProcessor::StartScan() {
  // FLookAhead is not cleared: StepScan expects it to be empty or to hold the file's tail. A
  // window left by StepLocateEnd is searched again, now for central headers.
  FScanOffsetFromEnd = -1;
  FScanned = FScanBase = FScanCount = 0;
  FState = zpsScan;
}

// Searches backwards for central header signatures, one window per call. FScanBase counts the
// bytes at the file's end that have left the window, so the window ends at size - FScanBase.
void TElZipProcessor::StepScan() {
  int64_t size = FStream->GetSize();
  int64_t w = std::min<int64_t>(int64_t(FLookAhead.size()) + 4096, size - FScanBase);
  if (int64_t(FLookAhead.size()) < w) {
    int64_t missing = w - int64_t(FLookAhead.size());
    FStream->Seek(size - (w + FScanBase), soBeginning);
    ReadAhead(int32_t(missing), true);
    w = int64_t(FLookAhead.size());
  }
  for (int64_t i = w - 1; i >= 3; --i) {
    if (ReadUInt32LE(FLookAhead, size_t(i - 3)) == ZIP_SIG_CENTRAL_HEADER) {
      // Distance from the file's end to the signature's first byte: with FScanBase 0, w = 4096 and
      // i = 4053 it is 46. As i runs downwards, the last value stored belongs to the lowest header
      // so far, which becomes the start of the directory.
      FScanOffsetFromEnd = FScanBase + w - i + 3;
      ++FScanCount;
    }
  }
  // Goes on while the searched stretch reaches no more than about 65541 bytes beyond the last
  // header found, or beyond the file's end if there is none. The test w > 3 ensures progress,
  // since FScanBase grows by w - 3.
  if (FScanOffsetFromEnd + 65541 >= FScanBase + w - 3 && FScanBase + w < size && w > 3) {
    FScanBase += w - 3;
    // The lowest three bytes stay, so that a signature cut by the edge is found next time. For
    // size 10000 FScanBase is now 4093, and the next window of 4099 bytes reads 4096 new ones from
    // offset 1808.
    FLookAhead.resize(std::min<size_t>(3, FLookAhead.size()));
    return;
  }
  if (FScanCount == 0) {
    if (!RaiseError(5, "Central directory not found")) throw EElZipFatalError("Central directory not found");
    FEOCDFound = false;
    FLookAhead.clear();
    FStream->Seek(0, soBeginning);
    FState = zpsReadLocal;
    return;
  }
  int64_t offset = size - FScanOffsetFromEnd;
  // The limits are the marker values StepLocateEnd looks for. A count or offset that reaches them
  // cannot be stated in the 32-bit record, so a 64-bit one is made to carry it.
  FZip64 = FScanCount >= 65535 || offset >= 0xFFFFFFFF;
  FEndOfCentralDirectory = std::make_unique<TElZipEndOfCentralDirectory>();
  FSyntheticEOCD = true;
  if (!FZip64) {
    FEndOfCentralDirectory->TotalEntries = uint32_t(FScanCount);
    FEndOfCentralDirectory->CDOffset = uint32_t(offset);
  } else {
    FEndOfCentralDirectory->TotalEntries = 0xFFFF;
    FEndOfCentralDirectory->CDOffset = 0xFFFFFFFF;
    FEndOfCentralDirectory->CDSize = 0xFFFFFFFF;
    FZip64EndOfCentralDirectory = std::make_unique<TElZip64EndOfCentralDirectory>();
    FZip64EndOfCentralDirectory->TotalEntries = uint64_t(FScanCount);
    FZip64EndOfCentralDirectory->CDOffset = uint64_t(offset);
  }
  if (OnEndOfCentralDirectory) OnEndOfCentralDirectory(*this);
  FStream->Seek(offset, soBeginning);
  FLookAhead.clear();
  FState = zpsReadCentral;
}

// --- central directory -----------------------------------------------------

void TElZipProcessor::StepReadCentral() {
  int64_t total = GetTotalEntries();
  // The stated count ends the directory, not the signature that follows; a total of 0 finishes
  // without reading a header.
  if (!FRecordInProgress && total >= 0 && total == FEntriesRead) {
    FDecoding = false;
    if (OnEntriesEnd) OnEntriesEnd(*this);
    // Bytes between the last header and the stated end of the directory are taken for a digital
    // signature. With offset 9000 and size 900, position 9900 finishes and position 9800 goes on
    // to read one. A scanned directory has no stated size, and in an encoded one the stream
    // position does not follow the headers, so both skip the test.
    if (!FSyntheticEOCD && !IsCDCompressed() && !IsCDEncrypted() &&
        uint64_t(FStream->GetPosition()) != uint64_t(GetCDOffset()) + uint64_t(GetCDSize())) {
      FState = zpsDigitalSignature;
      return;
    }
    Finish();
    return;
  }
  // StepDecodeStart may have consumed the signature and set up the header already;
  // FRecordInProgress then skips this part.
  if (!FRecordInProgress) {
    if (!ReadSignature()) return;
    if (FLastSignature != ZIP_SIG_CENTRAL_HEADER) throw EElZipError("Unexpected packet signature");
    FCurrentCentralHeader = std::make_unique<TElZipCentralFileHeader>();
    FCurrentCentralHeader->Offset = FDecoding ? 0 : FStream->GetPosition() - 4;
    FCurrentCentralHeader->OnRead = Reader();
    FCurrentCentralHeader->Reset(nullptr);
    FRecordInProgress = true;
  }
  ReadWhole(*FCurrentCentralHeader);
  FRecordInProgress = false;
  FCurrentCentralHeader->OnRead = nullptr;
  if (OnCentralFileHeader) OnCentralFileHeader(*this, *FCurrentCentralHeader);
  // The header is freed right after the event, so a handler must take over what it needs while it
  // runs.
  FCurrentCentralHeader.reset();
  ++FEntriesRead;
}

void TElZipProcessor::StepDigitalSignature() {
  if (!ReadSignature()) return;
  if (FLastSignature != ZIP_SIG_DIGITAL_SIGNATURE) throw EElZipError("Unexpected packet signature");
  auto rec = std::make_unique<TElZipCentralDirectorySignature>();
  rec->Offset = FStream->GetPosition() - 4;
  rec->OnRead = Reader();
  rec->Reset(nullptr);
  ReadWhole(*rec);
  rec->OnRead = nullptr;
  FCentralDirectorySignature = std::move(rec);
  Finish();
}

// --- encoded central directory ---------------------------------------------

void TElZipProcessor::DecoderRead(ByteArray& buffer, int32_t offset, int32_t count, int32_t& read,
                                  bool& endOfData) {
  if (!OnDecodeCentralDirectory) throw EElZipError("Central directory processing failed");
  // FDecodedTotal counts raw bytes taken from the stream, not decoded ones, and is held against
  // this size. With 100000 raw bytes the loop reads blocks of 65536 and 34464 and then calls the
  // handler without input.
  uint64_t raw = FZip64EndOfCentralDirectory->CDCompressedSize;
  ByteArray block, out;
  while (int64_t(FDecodedCD.size()) < count && !FDecodeEnded) {
    int32_t got = 0;
    if (uint64_t(FDecodedTotal) < raw) {
      bool eod = false;
      int32_t want = int32_t(std::min<uint64_t>(65536, raw - uint64_t(FDecodedTotal)));
      block.clear();
      StreamRead(block, 0, want, got, eod);
      if (got <= 0) FDecodedTotal = int64_t(raw);  // the raw input ended early
    }
    if (got > 0) {
      FDecodedTotal += got;
      out.assign(size_t(got) + 65536, 0);
      int32_t produced = int32_t(out.size());
      OnDecodeCentralDirectory(*this, block.data(), got, out, produced);
      FDecodedCD.insert(FDecodedCD.end(), out.begin(), out.begin() + std::clamp(produced, 0, int32_t(out.size())));
    } else {
      out.assign(65536, 0);
      int32_t produced = int32_t(out.size());
      // No input means that the raw data is used up. The handler is called this way until it
      // returns 0, which ends the decoding; a 0 after a block with input ends nothing, as a
      // decoder may need more data first.
      OnDecodeCentralDirectory(*this, nullptr, 0, out, produced);
      produced = std::clamp(produced, 0, int32_t(out.size()));
      if (produced == 0) {
        FDecodeEnded = true;
      } else {
        FDecodedCD.insert(FDecodedCD.end(), out.begin(), out.begin() + produced);
      }
    }
  }
  read = std::min<int32_t>(count, int32_t(FDecodedCD.size()));
  if (read > 0) {
    if (buffer.size() < size_t(offset + read)) buffer.resize(size_t(offset + read));
    std::memcpy(buffer.data() + offset, FDecodedCD.data(), size_t(read));
    FDecodedCD.erase(FDecodedCD.begin(), FDecodedCD.begin() + read);
  }
  endOfData = FDecodeEnded && FDecodedCD.empty();
}

// The first decoded record is a central header or an archive extra data record. In the first case
// its signature is already consumed, so the header is set up here for StepReadCentral to finish.
void TElZipProcessor::StepDecodeStart() {
  if (!ReadSignature()) return;
  if (FLastSignature == ZIP_SIG_CENTRAL_HEADER) {
    FCurrentCentralHeader = std::make_unique<TElZipCentralFileHeader>();
    FCurrentCentralHeader->OnRead = Reader();
    FCurrentCentralHeader->Reset(nullptr);
    FRecordInProgress = true;
    FState = zpsReadCentral;
  } else if (FLastSignature == ZIP_SIG_ARCHIVE_EXTRA_DATA) {
    auto rec = std::make_unique<TElZipArchiveExtraData>();
    rec->OnRead = Reader();
    rec->Reset(nullptr);
    ReadWhole(*rec);
    rec->OnRead = nullptr;
    FArchiveExtraData = std::move(rec);
    FState = zpsReadCentral;
  } else {
    throw EElZipError("Unexpected packet signature");
  }
}

// --- sequential reading ----------------------------------------------------

void TElZipProcessor::StepReadLocal() {
  // The stream ending on a record boundary ends the entries.
  bool atEnd = FStream->GetPosition() >= FStream->GetSize();
  // The order matters: at the end of the stream ReadSignature would throw, so atEnd is tested
  // first. Another signature, such as that of the first central header, also ends the entries
  // without an error.
  if (atEnd || !ReadSignature() || FLastSignature != ZIP_SIG_LOCAL_HEADER) {
    if (OnEntriesEnd) OnEntriesEnd(*this);
    FDone = true;
    return;
  }
  FCurrentLocalHeader = std::make_unique<TElZipLocalFileHeader>();
  FCurrentLocalHeader->Offset = FStream->GetPosition() - 4;
  FCurrentLocalHeader->OnRead = Reader();
  FCurrentLocalHeader->Reset(nullptr);
  ReadWhole(*FCurrentLocalHeader);
  FCurrentLocalHeader->OnRead = nullptr;
  FCurrentLocalHeader->DataOffset = FStream->GetPosition();
  if (OnLocalFileHeader) OnLocalFileHeader(*this, *FCurrentLocalHeader);
  FState = zpsEntryData;
}

// A signature alone proves nothing, since the data may contain the same four bytes; the descriptor
// must also state a compressed size equal to its distance from the data start. On success the
// stream stands on the signature, not behind it.
bool TElZipProcessor::SeekDataDescriptor(TElStream* stream, const TElZipLocalFileHeader& header, bool& zip64) {
  const int64_t start = header.DataOffset;
  const int64_t size = stream->GetSize();
  const size_t kChunk = 65536, kKeep = 23;  // signature + the largest body
  ByteArray window;
  int64_t windowStart = start;
  stream->Seek(start, soBeginning);
  bool preferZip64 = header.Extensions.GetZip64Info() != nullptr;
  for (;;) {
    size_t old = window.size();
    window.resize(old + kChunk);
    int64_t got = stream->Read(window.data() + old, int64_t(kChunk));
    window.resize(old + size_t(std::max<int64_t>(got, 0)));
    bool last = got <= 0 || windowStart + int64_t(window.size()) >= size;
    for (size_t i = 0; i + 16 <= window.size(); ++i) {
      if (i + kKeep > window.size() && !last) break;
      if (LoadLE32(window.data() + i) != ZIP_SIG_DATA_DESCRIPTOR) continue;
      // For a signature 5000 bytes after the data start, the field 8 bytes further on, behind
      // signature and CRC, must read 5000 in 32 or 64 bits.
      uint64_t dataLen = uint64_t(windowStart + int64_t(i) - start);
      bool m64 = i + 24 <= window.size() && LoadLE64(window.data() + i + 8) == dataLen;
      bool m32 = LoadLE32(window.data() + i + 8) == uint32_t(dataLen) && dataLen <= 0xFFFFFFFFu;
      if (m32 || m64) {
        // Both forms can match, since a 64-bit 5000 begins with the same four bytes as a 32-bit
        // one. The header's Zip64 extra field then decides; with a single match, that form is
        // taken.
        zip64 = m64 && (preferZip64 || !m32);
        stream->Seek(windowStart + int64_t(i), soBeginning);
        return true;
      }
    }
    if (last) return false;
    // The end of the window is carried over so that a descriptor split between two reads can match
    // in the next pass; windowStart moves along to keep distances right.
    size_t drop = window.size() > kKeep ? window.size() - kKeep : 0;
    window.erase(window.begin(), window.begin() + ptrdiff_t(drop));
    windowStart += int64_t(drop);
  }
}

// Gets the stream past the data by the handler, by a search for the descriptor or by the size in
// the header. A handler must leave the stream at the end of the data, because the descriptor or
// the next local header is read from there.
void TElZipProcessor::StepEntryData() {
  if (!FCurrentLocalHeader) throw EElZipError("Invalid data sequence");
  auto& h = *FCurrentLocalHeader;
  bool zip64 = h.Extensions.GetZip64Info() != nullptr;
  if (OnFileData) {
    OnFileData(*this, h);
  } else if (h.HasDataDescriptor()) {
    // The sizes in such a header are placeholders; the data runs to its descriptor.
    if (!SeekDataDescriptor(FStream, h, zip64)) throw EElZipError("Invalid data descriptor");
  } else {
    FStream->Seek(h.DataOffset + int64_t(h.CompressedSize), soBeginning);
  }
  if (h.HasDataDescriptor()) {
    // The descriptor hangs on the header, so FCurrentLocalHeader must live until
    // StepDataDescriptor has raised its event.
    h.DataDescriptor = std::make_unique<TElZipDataDescriptor>();
    h.DataDescriptor->Zip64 = zip64;
    h.DataDescriptor->OnRead = Reader();
    h.DataDescriptor->Reset(nullptr);
    FState = zpsDataDescriptor;
  } else {
    FCurrentLocalHeader.reset();
    FState = zpsReadLocal;
  }
}

void TElZipProcessor::StepDataDescriptor() {
  auto& h = *FCurrentLocalHeader;
  ReadWhole(*h.DataDescriptor);
  h.DataDescriptor->OnRead = nullptr;
  if (OnDataDescriptor) OnDataDescriptor(*this, h);
  FCurrentLocalHeader.reset();
  FState = zpsReadLocal;
}

// --- single records at a caller's position ---------------------------------

bool TElZipProcessor::ReadLocalHeader(TElStream* stream, TElZipLocalFileHeader& header) {
  // Works apart from the state machine: FState stays as it is and no event is raised. FStream and
  // FDecoding are replaced, however, so it must not be mixed into a run over another stream.
  FStream = stream;
  FDecoding = false;
  try {
    uint8_t sig[4];
    // A stream that is too short, another signature or a header that breaks off gives false, while
    // fatal exceptions pass through. The position is not put back on failure.
    if (stream->GetSize() - stream->GetPosition() < 4) return false;
    stream->ReadBuffer(sig, 4);
    if (LoadLE32(sig) != ZIP_SIG_LOCAL_HEADER) return false;
    header.Offset = stream->GetPosition() - 4;
    header.OnRead = Reader();
    header.Reset(nullptr);
    ReadWhole(header);
    header.OnRead = nullptr;
    header.DataOffset = stream->GetPosition();
    return true;
  } catch (const std::exception& e) {
    header.OnRead = nullptr;
    if (IsFatalException(e)) throw;
    return false;
  }
}

bool TElZipProcessor::ReadDataDescriptor(TElStream* stream, std::unique_ptr<TElZipDataDescriptor>& descriptor) {
  FStream = stream;
  FDecoding = false;
  // A descriptor passed in is reused, so a caller can set its Zip64 beforehand, as StepEntryData
  // does.
  if (!descriptor) descriptor = std::make_unique<TElZipDataDescriptor>();
  try {
    descriptor->OnRead = Reader();
    descriptor->Reset(nullptr);
    ReadWhole(*descriptor);
    descriptor->OnRead = nullptr;
    return true;
  } catch (const std::exception& e) {
    descriptor->OnRead = nullptr;
    if (IsFatalException(e)) throw;
    return false;
  }
}

}  // namespace ovik
