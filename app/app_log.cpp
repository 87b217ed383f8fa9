// The diagnostic log of the window and of the local server: one file per
// thread and kind in the web folder, capped in size.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/doc_mng_module.h"
#include "app/main_form.h"
#include "rtl/exceptions.h"

namespace ovik {

namespace {

// A log file that reached this size is moved to ".1" (one older file kept),
// so a busy server cannot fill the disk.
constexpr off_t kLogFileCap = off_t(10) << 20;

int OpenLog(const std::string& Name) {
  return ::open(Name.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
}

}  // namespace

void TForm2::OnLog(const std::string& typ, const std::string& Line) {
  if (!FLogLockCS) return;
  std::lock_guard<std::recursive_mutex> g(*FLogLockCS);
  if (!FIsLog || Line.empty()) return;
  const std::string name = GWEBDirectory + "L" + std::to_string(long(::syscall(SYS_gettid))) + typ + ".txt";
  // One line per call: breaks inside the text (a header block) become blanks.
  std::string text = ":" + Line;
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  text += "\r\n";
  int fd = OpenLog(name);
  if (fd < 0) throw EFOpenError("Cannot open file \"" + name + "\". " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && st.st_size + off_t(text.size()) > kLogFileCap) {
    ::close(fd);
    if (::rename(name.c_str(), (name + ".1").c_str()) != 0)
      throw EWriteError("Cannot rotate file \"" + name + "\". " + std::strerror(errno));
    fd = OpenLog(name);
    if (fd < 0) throw EFOpenError("Cannot open file \"" + name + "\". " + std::strerror(errno));
  }
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno;
      ::close(fd);
      throw EWriteError("Error write to: " + name + ". " + std::strerror(err));
    }
    done += size_t(n);
  }
  ::close(fd);
}

}  // namespace ovik
