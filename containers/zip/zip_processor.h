/*
 * Declares a reader that the caller drives: set the handlers, call BeginRead, then Step until
 * GetDone, while headers arrive through the events. File headers are freed after their events,
 * whereas the end records, the archive extra data and the directory signature stay owned here and
 * can be fetched through the getters until the next BeginRead. ReadLocalHeader and
 * ReadDataDescriptor read one record at the stream's position and share FStream with the walk.
 */
#pragma once
// The structure reader of a ZIP archive: finds the end records, walks the
// central directory, and falls back to a scan for central headers and then to
// reading local headers front to back. Advances one record per Step.
#include <cstdint>
#include <functional>
#include <memory>

#include "containers/zip/zip_records.h"

namespace ovik {

class TElZipProcessor : public TObject {
public:
  enum TState : uint8_t {
    zpsIdle, zpsLocateEnd, zpsReadCentral, zpsReadLocal, zpsEntryData, zpsDataDescriptor,
    zpsReadZip64End, zpsDecodeStart, zpsDigitalSignature, zpsScan
  };
  using TNotifyEvent = std::function<void(TElZipProcessor& sender)>;
  using TLocalHeaderEvent = std::function<void(TElZipProcessor& sender, TElZipLocalFileHeader& header)>;
  using TCentralHeaderEvent = std::function<void(TElZipProcessor& sender, TElZipCentralFileHeader& header)>;
  using TDecodeEvent = std::function<void(TElZipProcessor& sender, const uint8_t* input, int32_t inputCount,
                                          ByteArray& output, int32_t& outputCount)>;
  using TErrorEvent = std::function<void(TElZipProcessor& sender, int32_t code, const std::string& message,
                                         bool& doContinue)>;

  TElZipProcessor();
  ~TElZipProcessor() override;

  TLocalHeaderEvent OnLocalFileHeader;
  TCentralHeaderEvent OnCentralFileHeader;
  TLocalHeaderEvent OnDataDescriptor;
  // If set, it replaces the skipping of data: the handler must move the stream to the end of the
  // entry's data itself.
  TLocalHeaderEvent OnFileData;
  TNotifyEvent OnEntriesEnd;
  TNotifyEvent OnEndOfCentralDirectory;
  TNotifyEvent OnFinish;
  // outputCount comes in as the room in output and goes back as the bytes written. A null input
  // with count 0 means that the raw data is used up; the handler is then called until it returns
  // 0.
  TDecodeEvent OnDecodeCentralDirectory;
  // doContinue starts as true, and a missing handler counts as consent to the fallback.
  TErrorEvent OnError;
  // False goes straight to local headers, read from the stream's current position.
  bool UseCentralDirectory = true;

  void BeginRead(TElStream* stream);
  void Step();
  bool ReadLocalHeader(TElStream* stream, TElZipLocalFileHeader& header);
  bool ReadDataDescriptor(TElStream* stream, std::unique_ptr<TElZipDataDescriptor>& descriptor);

  bool GetDone() const noexcept { return FDone; }
  TState GetState() const noexcept { return FState; }
  int64_t GetTotalEntries() const;
  int64_t GetCDOffset() const;
  int64_t GetCDSize() const;
  bool IsCDEncrypted() const;
  bool IsCDCompressed() const;
  bool GetZip64() const noexcept { return FZip64; }
  bool GetSyntheticEOCD() const noexcept { return FSyntheticEOCD; }
  bool GetEOCDFound() const noexcept { return FEOCDFound; }
  TElZipEndOfCentralDirectory* GetEndOfCentralDirectory() const { return FEndOfCentralDirectory.get(); }
  TElZip64EndOfCentralDirectory* GetZip64EndOfCentralDirectory() const { return FZip64EndOfCentralDirectory.get(); }
  TElZipArchiveExtraData* GetArchiveExtraData() const { return FArchiveExtraData.get(); }
  TElZipCentralDirectorySignature* GetCentralDirectorySignature() const { return FCentralDirectorySignature.get(); }
  TElStream* GetStream() const noexcept { return FStream; }

  // Moves the stream from the data start of a header with flag bit 3 to its
  // data descriptor by searching for it; false when none is found.
  // zip64 tells which descriptor form matched.
  static bool SeekDataDescriptor(TElStream* stream, const TElZipLocalFileHeader& header, bool& zip64);

private:
  void StreamRead(ByteArray& buffer, int32_t offset, int32_t count, int32_t& read, bool& endOfData);
  void DoRead(ByteArray& buffer, int32_t offset, int32_t count, int32_t& read, bool& endOfData);
  TElZipEntityReadEvent Reader();
  void ReadAhead(int32_t count, bool prepend);
  bool ReadSignature();
  bool RaiseError(int32_t code, const std::string& message);
  template <class T>
  void ReadWhole(T& record);
  void StepLocateEnd();
  void StepReadZip64End();
  void StepScan();
  void StartScan();
  void StepReadCentral();
  void StepDigitalSignature();
  void StepDecodeStart();
  void StepReadLocal();
  void StepEntryData();
  void StepDataDescriptor();
  void DecoderRead(ByteArray& buffer, int32_t offset, int32_t count, int32_t& read, bool& endOfData);
  void Finish();

  TElStream* FStream = nullptr;
  // Bytes read but not yet used: a partial signature, or the window of a backward search.
  ByteArray FLookAhead;
  int32_t FLookAheadPos = 0;
  // Distance from the file's end to the lowest central header found; -1 while there is none.
  int64_t FScanOffsetFromEnd = -1;
  // Bytes at the window's end that StepLocateEnd need not test again.
  int64_t FScanned = 0;
  // Bytes at the file's end that StepScan has already dropped from its window.
  int64_t FScanBase = 0;
  ByteArray FDecodedCD;
  // Raw bytes consumed, despite the name; the decoded ones wait in FDecodedCD.
  int64_t FDecodedTotal = 0;
  bool FDecodeEnded = false;
  bool FDecoding = false;
  bool FDone = false;
  bool FEndOfInput = false;
  bool FEOCDFound = false;
  TState FState = zpsIdle;
  std::unique_ptr<TElZipEndOfCentralDirectory> FEndOfCentralDirectory;
  std::unique_ptr<TElZip64EndOfCentralDirectory> FZip64EndOfCentralDirectory;
  std::unique_ptr<TElZipArchiveExtraData> FArchiveExtraData;
  std::unique_ptr<TElZipCentralDirectorySignature> FCentralDirectorySignature;
  std::unique_ptr<TElZipLocalFileHeader> FCurrentLocalHeader;
  std::unique_ptr<TElZipCentralFileHeader> FCurrentCentralHeader;
  uint32_t FLastSignature = 0;
  // The signature is consumed and the body still has to be read.
  bool FRecordInProgress = false;
  int64_t FEntriesRead = 0;
  int64_t FScanCount = 0;
  // Set when StepScan built the end record; its CDSize then says nothing about the directory's
  // length.
  bool FSyntheticEOCD = false;
  bool FZip64 = false;
};

}  // namespace ovik
