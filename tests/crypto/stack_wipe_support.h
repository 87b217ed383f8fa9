// Runs a routine on a thread whose stack is memory the test owns, so that
// the test can search what the routine left there.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

#include "rtl/bytes.h"

namespace ovik::test {

constexpr size_t kOwnStackBytes = size_t(1) << 20;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using OwnStack = std::unique_ptr<uint8_t, FreeDeleter>;

// Runs body well below the top of the stack, where the thread's own exit
// code does not reach and overwrite what the body left.
__attribute__((noinline)) inline void DescendAndRun(const std::function<void()>& body) {
  [[maybe_unused]] volatile uint8_t pad[65536];
  pad[0] = 0;
  body();
  pad[1] = 0;
}

// Runs body on a fresh thread whose stack is the returned (zeroed) memory.
inline OwnStack RunOnOwnStack(const std::function<void()>& body) {
  OwnStack stack(static_cast<uint8_t*>(std::aligned_alloc(4096, kOwnStackBytes)));
  if (!stack) {
    ADD_FAILURE() << "no memory for the stack";
    return stack;
  }
  std::fill(stack.get(), stack.get() + kOwnStackBytes, 0);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, stack.get(), kOwnStackBytes);
  pthread_t t;
  auto run = [](void* f) -> void* {
    DescendAndRun(*static_cast<const std::function<void()>*>(f));
    return nullptr;
  };
  const int started = pthread_create(&t, &attr, run, const_cast<std::function<void()>*>(&body));
  EXPECT_EQ(started, 0);
  if (started == 0) pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  return stack;
}

inline bool StackHolds(const OwnStack& stack, ByteSpan needle) {
  const uint8_t* mem = stack.get();
  if (!mem) return false;
  return std::search(mem, mem + kOwnStackBytes, needle.begin(), needle.end()) != mem + kOwnStackBytes;
}

}  // namespace ovik::test
