#include "rtl/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "rtl/exceptions.h"

namespace ovik {

int64_t TElStream::GetSize() {
  int64_t pos = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TElStream::ReadBuffer(void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    int64_t n = Read(p, count);
    if (n <= 0) throw EReadError("Stream read error");
    p += n;
    count -= n;
  }
}

void TElStream::WriteBuffer(const void* buffer, int64_t count) {
  auto* p = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    int64_t n = Write(p, count);
    if (n <= 0) throw EWriteError("Stream write error");
    p += n;
    count -= n;
  }
}

ByteArray TElStream::ReadBytes(int64_t count) {
  if (count < 0) count = std::max<int64_t>(0, GetSize() - GetPosition());
  ByteArray r(static_cast<size_t>(count));
  int64_t got = 0;
  while (got < count) {
    int64_t n = Read(r.data() + got, count - got);
    if (n <= 0) break;
    got += n;
  }
  r.resize(size_t(got));
  return r;
}

int64_t TElStream::CopyFrom(TElStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  ByteArray buf(size_t(std::min<int64_t>(count, 1 << 16)));
  int64_t done = 0;
  while (done < count) {
    int64_t want = std::min<int64_t>(count - done, int64_t(buf.size()));
    source.ReadBuffer(buf.data(), want);
    WriteBuffer(buf.data(), want);
    done += want;
  }
  return done;
}

// --- memory ----------------------------------------------------------------
int64_t TElMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || FPos >= int64_t(FData.size())) return 0;
  int64_t n = std::min<int64_t>(count, int64_t(FData.size()) - FPos);
  std::memcpy(buffer, FData.data() + FPos, size_t(n));
  FPos += n;
  return n;
}

int64_t TElMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  if (FPos == int64_t(FData.size())) {
    // Appending copies straight in: growing first would zero the bytes
    // only to overwrite them.
    FData.insert(FData.end(), bytes, bytes + count);
  } else {
    if (FPos + count > int64_t(FData.size())) FData.resize(size_t(FPos + count));
    std::memcpy(FData.data() + FPos, bytes, size_t(count));
  }
  FPos += count;
  return count;
}

int64_t TElMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPos : int64_t(FData.size());
  int64_t p = base + offset;
  if (p < 0) throw EStreamError("Invalid stream position");
  FPos = p;
  return FPos;
}

void TElMemoryStream::SetSize(int64_t size) {
  if (size < 0) throw EStreamError("Invalid stream size");
  FData.resize(size_t(size));
  if (FPos > size) FPos = size;
}

void TElMemoryStream::LoadFromFile(const std::string& path) {
  FData = ReadFileBytes(path);
  FPos = 0;
}

void TElMemoryStream::SaveToFile(const std::string& path) const { WriteFileBytes(path, FData); }

// --- file ------------------------------------------------------------------
TElFileStream::TElFileStream(const std::string& path, TFileMode mode) : FFileName(path) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case fmOpenRead: flags |= O_RDONLY; break;
    case fmOpenWrite: flags |= O_WRONLY; break;
    case fmOpenReadWrite: flags |= O_RDWR; break;
    case fmCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
  }
  FHandle = ::open(path.c_str(), flags, 0644);
  if (FHandle < 0)
    throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(errno));
}

TElFileStream::~TElFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

int64_t TElFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  for (;;) {
    ssize_t n = ::read(FHandle, buffer, size_t(count));
    if (n >= 0) return n;
    if (errno != EINTR) throw EReadError("Stream read error");
  }
}

int64_t TElFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  for (;;) {
    ssize_t n = ::write(FHandle, buffer, size_t(count));
    if (n >= 0) return n;
    if (errno != EINTR) throw EWriteError("Stream write error");
  }
}

int64_t TElFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(FHandle, off_t(offset), whence);
  // A pipe, a FIFO or a socket is read once, front to back: what needs its
  // size or moves in it is told so, not that a position was wrong.
  if (r < 0 && errno == ESPIPE)
    throw EStreamError("The file \"" + FFileName + "\" cannot be read: it is a pipe, a FIFO or a socket, not a "
                       "regular file, and cannot be read at any position");
  if (r < 0) throw EStreamError("Invalid stream position");
  return r;
}

int64_t TElFileStream::GetSize() {
  // A regular file's size is known without moving the position there and back.
  struct stat st;
  if (::fstat(FHandle, &st) != 0) return TElStream::GetSize();
  if (S_ISREG(st.st_mode)) return int64_t(st.st_size);
  // A character device read from (/dev/zero never ends) or a directory has
  // no size: what reads it whole would never stop, or read nothing.
  if ((S_ISCHR(st.st_mode) || S_ISDIR(st.st_mode)) && (::fcntl(FHandle, F_GETFL) & O_ACCMODE) == O_RDONLY)
    throw EStreamError("The file \"" + FFileName + "\" cannot be read: it is a device or a directory, not a regular "
                       "file, and has no size");
  return TElStream::GetSize();
}

void TElFileStream::SetSize(int64_t size) {
  if (::ftruncate(FHandle, off_t(size)) != 0) throw EStreamError("Cannot set the file size");
  if (GetPosition() > size) Seek(size, soBeginning);
}

void TElFileStream::Flush() { ::fsync(FHandle); }

void TElFileStream::Sync() {
  if (::fsync(FHandle) != 0) throw EWriteError("Cannot write file \"" + FFileName + "\". " + std::strerror(errno));
}

void TElFileStream::Reopen() {
  int fd = ::open(FFileName.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) throw EFOpenError("Cannot open file \"" + FFileName + "\". " + std::strerror(errno));
  if (::dup3(fd, FHandle, O_CLOEXEC) < 0) {
    int err = errno;
    ::close(fd);
    throw EFOpenError("Cannot open file \"" + FFileName + "\". " + std::strerror(err));
  }
  ::close(fd);
  ::lseek(FHandle, 0, SEEK_SET);
}

ByteArray ReadFileBytes(const std::string& path) {
  TElFileStream f(path, fmOpenRead);
  ByteArray r;
  // One allocation for a regular file: growing a large buffer step by step
  // copies it over and over. A pipe has no size and is read as it comes.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) r.reserve(size_t(st.st_size));
  uint8_t buf[65536];
  for (;;) {
    int64_t n = f.Read(buf, sizeof buf);
    if (n <= 0) break;
    r.insert(r.end(), buf, buf + n);
  }
  return r;
}

void WriteFileBytes(const std::string& path, ByteSpan data) {
  TElFileStream f(path, fmCreate);
  f.WriteBuffer(data.data(), int64_t(data.size()));
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace ovik
