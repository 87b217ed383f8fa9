#pragma once
// Files a processor keeps in its temporary folder: made only where nothing
// of that name exists (no link is ever followed), readable by the owner
// alone, and held open through the very descriptor that created them.
#include <cstdint>
#include <memory>
#include <string>

#include "rtl/streams.h"

namespace ovik {

class TPDFTempFileStream : public TElStream {
public:
  ~TPDFTempFileStream() override;
  TPDFTempFileStream(const TPDFTempFileStream&) = delete;
  TPDFTempFileStream& operator=(const TPDFTempFileStream&) = delete;

  // A new file at path, or nullptr when a file, directory or link of that
  // name is already there; any other failure raises EFOpenError.
  static std::unique_ptr<TPDFTempFileStream> CreateExclusive(const std::string& Path);

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t Size) override;
  const std::string& FileName() const noexcept { return FFileName; }

private:
  TPDFTempFileStream(int Handle, std::string Path) : FHandle(Handle), FFileName(std::move(Path)) {}
  int FHandle;
  std::string FFileName;
};

// Folder and name joined with one "/" between them.
std::string JoinTempPath(const std::string& Folder, const std::string& Name);

}  // namespace ovik
