#include "components/pdf/pdf_temp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "rtl/exceptions.h"

namespace ovik {

TPDFTempFileStream::~TPDFTempFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

std::unique_ptr<TPDFTempFileStream> TPDFTempFileStream::CreateExclusive(const std::string& Path) {
  int fd;
  do {
    fd = ::open(Path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EEXIST) return nullptr;
    throw EFOpenError("Cannot create file \"" + Path + "\". " + std::strerror(errno));
  }
  return std::unique_ptr<TPDFTempFileStream>(new TPDFTempFileStream(fd, Path));
}

int64_t TPDFTempFileStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  for (;;) {
    ssize_t n = ::read(FHandle, Buffer, size_t(Count));
    if (n >= 0) return n;
    if (errno != EINTR) throw EReadError("Stream read error");
  }
}

int64_t TPDFTempFileStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  for (;;) {
    ssize_t n = ::write(FHandle, Buffer, size_t(Count));
    if (n >= 0) return n;
    if (errno != EINTR) throw EWriteError("Stream write error");
  }
}

int64_t TPDFTempFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int whence = Origin == soBeginning ? SEEK_SET : Origin == soCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(FHandle, off_t(Offset), whence);
  if (r < 0) throw EStreamError("Invalid stream position");
  return r;
}

int64_t TPDFTempFileStream::GetSize() {
  struct stat st;
  if (::fstat(FHandle, &st) != 0) throw EStreamError("Cannot read the file size");
  return int64_t(st.st_size);
}

void TPDFTempFileStream::SetSize(int64_t Size) {
  if (::ftruncate(FHandle, off_t(Size)) != 0) throw EStreamError("Cannot set the file size");
  if (GetPosition() > Size) Seek(Size, soBeginning);
}

std::string JoinTempPath(const std::string& Folder, const std::string& Name) {
  if (Folder.empty()) return Name;
  if (Folder.back() == '/' || (!Name.empty() && Name.front() == '/')) return Folder + Name;
  return Folder + "/" + Name;
}

}  // namespace ovik
