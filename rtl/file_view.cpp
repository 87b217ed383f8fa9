#include "rtl/file_view.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <new>

namespace ovik {

namespace {

// A window being read on a thread. The handler reads it while the thread is
// stopped in the read.
struct GuardRecord {
  uintptr_t Begin;
  uintptr_t End;
  volatile sig_atomic_t Failed;
  GuardRecord* Outer;
};

// Initial-exec: the handler must reach it without a call that could allocate.
thread_local GuardRecord* tGuards __attribute__((tls_model("initial-exec"))) = nullptr;

struct sigaction gPrevious;
uintptr_t gPageSize = 4096;
std::once_flag gInstalled;

void OnBusError(int sig, siginfo_t* info, void* context) {
  const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
  // Only a fault the kernel raised names an address: a signal sent by a
  // process holds the sender's numbers there.
  for (GuardRecord* g = info->si_code > 0 ? tGuards : nullptr; g; g = g->Outer) {
    if (at < g->Begin || at >= g->End) continue;
    // From the failed page to the end of the window, zeros: the access is
    // made again and succeeds, and the read learns of the failure.
    const uintptr_t page = at & ~(gPageSize - 1);
    void* z = mmap(reinterpret_cast<void*>(page), g->End - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                   -1, 0);
    if (z == MAP_FAILED) break;
    g->Failed = 1;
    return;
  }
  // Not a guarded read: the signal is handled as it would have been.
  if (gPrevious.sa_flags & SA_SIGINFO) {
    gPrevious.sa_sigaction(sig, info, context);
  } else if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN) {
    gPrevious.sa_handler(sig);
  } else {
    // The former disposition back: a faulting access is made again and ends
    // the process as it would have without the guard; a sent signal is sent
    // again.
    sigaction(SIGBUS, &gPrevious, nullptr);
    if (info->si_code <= 0) raise(sig);
  }
}

void InstallHandler() {
  std::call_once(gInstalled, [] {
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0) gPageSize = uintptr_t(page);
    struct sigaction sa = {};
    sa.sa_sigaction = OnBusError;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, &gPrevious);
  });
}

}  // namespace

TElFileView::TWindow::TWindow(int handle, int64_t offset, int64_t length, bool populate) noexcept
    : FLength(length) {
  InstallHandler();
  const auto skip = size_t(uint64_t(offset) & (gPageSize - 1));
  const size_t span = skip + size_t(length);
  // The pages come in with the mapping, in one call, unless the reader
  // brings them span by span.
  void* p = mmap(nullptr, span, PROT_READ, MAP_PRIVATE | (populate ? MAP_POPULATE : 0), handle, offset - int64_t(skip));
  if (p == MAP_FAILED) return;
  FMap = p;
  FMapLength = span;
  FData = static_cast<const uint8_t*>(p) + skip;
  const auto begin = reinterpret_cast<uintptr_t>(p);
  auto* r = new (std::nothrow) GuardRecord{begin, begin + ((span + gPageSize - 1) & ~(gPageSize - 1)), 0, tGuards};
  if (!r) {
    munmap(FMap, FMapLength);
    FMap = nullptr;
    FData = nullptr;
    return;
  }
  tGuards = r;
  FRecord = r;
}

TElFileView::TWindow::~TWindow() {
  // Taken out of the thread's list wherever it stands in it: no guarded
  // page is touched while the list changes, so the handler never meets it
  // half changed.
  if (auto* r = static_cast<GuardRecord*>(FRecord)) {
    for (GuardRecord** g = &tGuards; *g; g = &(*g)->Outer)
      if (*g == r) {
        *g = r->Outer;
        break;
      }
    delete r;
  }
  if (FMap) munmap(FMap, FMapLength);
}

void TElFileView::TWindow::Bring(int64_t offset, int64_t length) const noexcept {
#ifdef MADV_POPULATE_READ
  if (!FData || offset < 0 || length <= 0 || offset >= FLength) return;
  const auto from = reinterpret_cast<uintptr_t>(FData + offset) & ~(gPageSize - 1);
  const auto to = reinterpret_cast<uintptr_t>(FData + std::min(FLength, offset + length));
  // A kernel without the advice, or pages past the file's end, leave the
  // pages to come in as they are touched.
  madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_READ);
#else
  (void)offset;
  (void)length;
#endif
}

void TElFileView::TWindow::Release(int64_t offset, int64_t length) const noexcept {
  if (!FData || offset < 0 || length <= 0 || offset >= FLength) return;
  const auto from = (reinterpret_cast<uintptr_t>(FData + offset) + gPageSize - 1) & ~(gPageSize - 1);
  const auto to = reinterpret_cast<uintptr_t>(FData + std::min(FLength, offset + length)) & ~(gPageSize - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

bool TElFileView::TWindow::Failed() const noexcept { return static_cast<GuardRecord*>(FRecord)->Failed != 0; }

bool TElFileView::Holds(int64_t end) const noexcept {
  struct stat st;
  if (fstat(FHandle, &st) != 0) return false;
  return st.st_size >= end;
}

bool TElFileView::ReadByCalls(int64_t offset, int64_t length, const std::function<void(ByteSpan)>& consume) {
  ByteArray buffer(size_t(64) << 10);
  for (int64_t done = 0; done < length;) {
    const auto want = size_t(std::min<int64_t>(length - done, int64_t(buffer.size())));
    const ssize_t n = pread(FHandle, buffer.data(), want, offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    consume(ByteSpan(buffer.data(), size_t(n)));
    done += n;
  }
  return true;
}

}  // namespace ovik
