#pragma once
// Streams: the abstract seekable byte stream and its memory and file forms.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "rtl/bytes.h"
#include "rtl/object.h"

namespace ovik {

enum TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

class TElStream : public TObject {
public:
  ~TElStream() override = default;
  // Reads up to count bytes; returns how many were read (0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes count bytes; returns how many were written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t GetSize();
  virtual void SetSize(int64_t size) = 0;

  int64_t GetPosition() { return Seek(0, soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, soBeginning); }
  // Exactly count bytes, else EReadError / EWriteError.
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  void WriteBytes(ByteSpan b) { WriteBuffer(b.data(), int64_t(b.size())); }
  // Up to count bytes from the current position (all that is left when count < 0).
  ByteArray ReadBytes(int64_t count = -1);
  // Copies count bytes from source (from its start and all of it when count is 0);
  // returns the number copied. Fails with EReadError on an early end.
  int64_t CopyFrom(TElStream& source, int64_t count);
};

class TElMemoryStream : public TElStream {
public:
  TElMemoryStream() = default;
  explicit TElMemoryStream(ByteArray data) : FData(std::move(data)) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return int64_t(FData.size()); }
  void SetSize(int64_t size) override;
  void Clear() { FData.clear(); FPos = 0; }
  const ByteArray& Bytes() const noexcept { return FData; }
  ByteArray& Bytes() noexcept { return FData; }
  const uint8_t* Memory() const noexcept { return FData.data(); }
  void LoadFromFile(const std::string& path);
  void SaveToFile(const std::string& path) const;

private:
  ByteArray FData;
  int64_t FPos = 0;
};

enum TFileMode : uint8_t {
  fmOpenRead,       // existing file, read only
  fmOpenWrite,      // existing file, write only
  fmOpenReadWrite,  // existing file
  fmCreate          // new or truncated file, read and write
};

class TElFileStream : public TElStream {
public:
  TElFileStream(const std::string& path, TFileMode mode);  // EFOpenError
  // Takes over a handle opened elsewhere (closed with the stream); path is its name.
  TElFileStream(int handle, std::string path) noexcept : FHandle(handle), FFileName(std::move(path)) {}
  ~TElFileStream() override;
  TElFileStream(const TElFileStream&) = delete;
  TElFileStream& operator=(const TElFileStream&) = delete;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t size) override;
  void Flush();
  // fsync that reports failure (EWriteError).
  void Sync();
  // Opens the file of this name anew, read-write, in place of the open one
  // (the handle's number stays), at position 0: after the file was replaced
  // by a rename, holders of this stream read the new file.
  void Reopen();
  const std::string& FileName() const noexcept { return FFileName; }
  // The open file's descriptor (the stream's own: not to be closed).
  int Handle() const noexcept { return FHandle; }

private:
  int FHandle = -1;
  std::string FFileName;
};

// Whole-file helpers (EFOpenError / EReadError on failure).
ByteArray ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, ByteSpan data);
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);

}  // namespace ovik
