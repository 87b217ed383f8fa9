// Reading a file in place through a mapping: the bytes as the file holds
// them, and a file shortened under the read reported instead of ending the
// process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>

#include "rtl/exceptions.h"
#include "rtl/file_view.h"
#include "rtl/streams.h"

namespace ovik {
namespace {

class FileView : public ::testing::Test {
protected:
  void SetUp() override {
    FPath = "/tmp/ovik_file_view_" + std::to_string(getpid());
    // Past two windows, and not a whole number of pages.
    FBytes.resize(2560 * 1024 + 123);
    for (size_t i = 0; i < FBytes.size(); ++i) FBytes[i] = uint8_t(i * 7 + (i >> 12));
    WriteFileBytes(FPath, FBytes);
    FHandle = open(FPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(FHandle, 0);
  }
  void TearDown() override {
    if (FHandle >= 0) close(FHandle);
    unlink(FPath.c_str());
  }
  std::string FPath;
  ByteArray FBytes;
  int FHandle = -1;
};

TEST_F(FileView, SpansReadAsTheFileHoldsThem) {
  TElFileView view(FHandle);
  const int64_t size = int64_t(FBytes.size());
  struct Span {
    int64_t Offset, Length;
  } const spans[] = {{0, size}, {0, 0}, {1, 1023}, {4095, 2}, {1000, 300000}, {size - 5, 5}, {1048575, 1048578}};
  for (const Span& s : spans) {
    SCOPED_TRACE(std::to_string(s.Offset) + "+" + std::to_string(s.Length));
    ByteArray got;
    bool small = true;
    ASSERT_TRUE(view.Read(s.Offset, s.Length, [&](ByteSpan piece) {
      small = small && !piece.empty() && int64_t(piece.size()) <= TElFileView::kPiece;
      got.insert(got.end(), piece.begin(), piece.end());
    }));
    EXPECT_TRUE(small);
    EXPECT_EQ(got, ByteArray(FBytes.begin() + s.Offset, FBytes.begin() + s.Offset + s.Length));
  }
  // Past the end of the file, or not a span at all, the bytes can't be read.
  for (const Span& s : {Span{-1, 2}, Span{size, 1}, Span{size - 1, 2}, Span{0, -1}})
    EXPECT_FALSE(view.Read(s.Offset, s.Length, [](ByteSpan) {}));
}

// A file that can't be mapped is read by calls, to the same effect; one
// that can't be read either is reported.
TEST_F(FileView, WhatCannotBeMappedIsReadByCalls) {
  const ByteArray args = ReadFileBytes("/proc/self/cmdline");
  ASSERT_FALSE(args.empty());
  const int proc = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(proc, 0);
  ASSERT_EQ(mmap(nullptr, args.size(), PROT_READ, MAP_PRIVATE, proc, 0), MAP_FAILED);
  ByteArray got;
  EXPECT_TRUE(TElFileView(proc).Read(1, int64_t(args.size()) - 1, [&](ByteSpan piece) {
    got.insert(got.end(), piece.begin(), piece.end());
  }));
  EXPECT_EQ(got, ByteArray(args.begin() + 1, args.end()));
  EXPECT_FALSE(TElFileView(proc).Read(0, int64_t(args.size()) + 1, [](ByteSpan) {}));
  close(proc);
  int pipes[2];
  ASSERT_EQ(pipe(pipes), 0);
  EXPECT_FALSE(TElFileView(pipes[0]).Read(0, 10, [](ByteSpan) {}));
  close(pipes[0]);
  close(pipes[1]);
  EXPECT_FALSE(TElFileView(-1).Read(0, 10, [](ByteSpan) {}));
}

// Another process cuts the file while the read is under way. Cut to one
// page, the pages that left would raise SIGBUS: the read stops at the piece
// that met it and reports it. Cut inside a page, the rest of that page reads
// as zeros without a fault: the file's size, asked after, reports it.
TEST_F(FileView, AFileShortenedUnderTheReadIsReported) {
  struct Case {
    int64_t CutTo, Length, Pieces;
  } const cases[] = {{4096, int64_t(FBytes.size()), 4096 / TElFileView::kPiece + 1}, {5000, 5500, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.CutTo);
    WriteFileBytes(FPath, FBytes);
    TElFileView view(FHandle);
    ByteArray got;
    int64_t pieces = 0;
    const bool whole = view.Read(0, c.Length, [&](ByteSpan piece) {
      if (pieces++ == 0) {
        ASSERT_EQ(truncate(FPath.c_str(), c.CutTo), 0);
      }
      got.insert(got.end(), piece.begin(), piece.end());
    });
    EXPECT_FALSE(whole);
    EXPECT_EQ(pieces, c.Pieces);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + c.CutTo, FBytes.begin()));
    // The view reads what the file still holds.
    ByteArray first;
    EXPECT_TRUE(view.Read(0, 100, [&](ByteSpan piece) { first.insert(first.end(), piece.begin(), piece.end()); }));
    EXPECT_EQ(first, ByteArray(FBytes.begin(), FBytes.begin() + 100));
  }
}

// A reader may hold windows of its own side by side and let them go in any
// order: one still held stays guarded when one mapped before it is gone.
// Cut under it, its lost pages read as zeros and it says it failed; the
// process goes on.
TEST_F(FileView, AWindowHeldStaysGuardedWhenAnEarlierOneEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto first = std::make_unique<TElFileView::TWindow>(FHandle, 0, 8192);
        auto second = std::make_unique<TElFileView::TWindow>(FHandle, 1 << 20, 8192);
        if (!first->Data() || !second->Data()) _exit(2);
        first.reset();
        if (truncate(FPath.c_str(), 4096) != 0) _exit(3);
        const uint8_t lost = static_cast<const volatile uint8_t*>(second->Data())[100];
        _exit(lost == 0 && second->Failed() ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

// The guard answers only for the span a read has under way: a fault anywhere
// else ends the process as it would have without it.
TEST_F(FileView, AnUnguardedFaultStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The handler is in place once a read has been made.
  ASSERT_TRUE(TElFileView(FHandle).Read(0, 10, [](ByteSpan) {}));
  EXPECT_DEATH(
      {
        auto* p = static_cast<volatile uint8_t*>(mmap(nullptr, 8192, PROT_READ, MAP_PRIVATE, FHandle, 0));
        if (truncate(FPath.c_str(), 0) != 0) _exit(0);
        (void)p[4096];
        _exit(0);
      },
      "");
}

// A SIGBUS sent to the process, not raised by a touched page, carries no
// address: the bytes where a fault's address would lie hold the sender's
// process and user numbers. Even when they read as an address in a window
// held, the window is left as it is and the signal ends the process as it
// would have without the guard.
TEST_F(FileView, ASentBusSignalIsNotTakenForAFault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Every way on but the signal's ends the child well: a signal taken for a
  // fault and so swallowed, or a window that can't be made, fails the test.
  EXPECT_DEATH(
      {
        TElFileView::TWindow w(FHandle, 0, 8192);
        if (!w.Data()) _exit(0);
        siginfo_t info = {};
        info.si_signo = SIGBUS;
        info.si_code = SI_QUEUE;
        info.si_addr = const_cast<uint8_t*>(w.Data() + 100);
        (void)syscall(SYS_rt_tgsigqueueinfo, getpid(), gettid(), SIGBUS, &info);
        _exit(0);
      },
      "");
}

}  // namespace
}  // namespace ovik
