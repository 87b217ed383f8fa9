/*
 * Asks the processor through CPUID what it supports and keeps the answer as a word with one bit
 * per feature, filled once at start-up. CpuHas combines that fixed word with two atomics, one that
 * adds bits and one that hides them, so an override takes effect at the next query. The maker
 * works in a similar way: one atomic holds either a chosen maker or a marker that sends the query
 * to the detected one.
 */
#include "rtl/cpu.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace ovik {

static uint32_t Detect() noexcept {
  uint32_t f = 0;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
  if (d & (1u << 26)) f |= 1u << cfSSE2;
  if (c & (1u << 9)) f |= 1u << cfSSSE3;
  if (c & (1u << 19)) f |= 1u << cfSSE41;
  if (c & (1u << 20)) f |= 1u << cfSSE42;
  if (c & (1u << 25)) f |= 1u << cfAESNI;
  if (c & (1u << 1)) f |= 1u << cfPCLMUL;
  bool osxsave = c & (1u << 27);
  bool avx = (c & (1u << 28)) != 0;
  bool ymm = false, zmm = false;
  // XGETBV is an invalid instruction unless the system has enabled XSAVE, so this bit is tested
  // first. The result tells which registers the system preserves across a thread switch: 6 is the
  // XMM and YMM state, 0xE6 adds the AVX-512 state. Wide features are reported only when both
  // processor and system support them.
  if (osxsave) {
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    ymm = (lo & 6) == 6;
    zmm = (lo & 0xE6) == 0xE6;
  }
  if (avx && ymm) f |= 1u << cfAVX;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
    if ((b & (1u << 5)) && ymm) f |= 1u << cfAVX2;
    if (b & (1u << 3)) f |= 1u << cfBMI1;
    if (b & (1u << 8)) f |= 1u << cfBMI2;
    if (b & (1u << 19)) f |= 1u << cfADX;
    if (b & (1u << 29)) f |= 1u << cfSHANI;
    if ((b & (1u << 16)) && zmm) f |= 1u << cfAVX512F;
    if ((b & (1u << 31)) && zmm) f |= 1u << cfAVX512VL;
    if ((b & (1u << 30)) && zmm) f |= 1u << cfAVX512BW;
    if ((b & (1u << 21)) && zmm) f |= 1u << cfAVX512IFMA;
    if ((c & (1u << 9)) && ymm) f |= 1u << cfVAES;
    if ((c & (1u << 10)) && ymm) f |= 1u << cfVPCLMUL;
  }
#endif
  return f;
}

static TCpuMaker DetectMaker() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  if (!__get_cpuid(0, &a, &b, &c, &d)) return cmOther;
  char id[13];
  // The twelve characters of the vendor string come in EBX, EDX, ECX, in that order and without a
  // terminator.
  std::memcpy(id, &b, 4);
  std::memcpy(id + 4, &d, 4);
  std::memcpy(id + 8, &c, 4);
  id[12] = 0;
  if (std::strcmp(id, "GenuineIntel") == 0) return cmIntel;
  // Hygon's processors are built on AMD's cores.
  if (std::strcmp(id, "AuthenticAMD") == 0 || std::strcmp(id, "HygonGenuine") == 0) return cmAmd;
#endif
  return cmOther;
}

static const uint32_t gDetected = Detect();
// No maker set: the detected one. Constant, so that a caller running while
// the program starts (a table of paths, say) finds it whatever the order
// the units start in.
constexpr uint8_t kMakerAsDetected = 0xFF;
static std::atomic<uint8_t> gMaker{kMakerAsDetected};
static std::atomic<uint32_t> gAssumed{0};
static std::atomic<uint32_t> gMask{[] {
  const char* e = std::getenv("OVIK_CPU_PORTABLE");
  return (e && std::strcmp(e, "1") == 0) ? 0u : 0xFFFFFFFFu;
}()};

bool CpuHas(TCpuFeature f) noexcept {
  const uint32_t has = gDetected | gAssumed.load(std::memory_order_relaxed);
  return (has & gMask.load(std::memory_order_relaxed) & (1u << f)) != 0;
}
uint32_t CpuDetectedFeatures() noexcept { return gDetected | gAssumed.load(); }
void AssumeCpuFeatures(uint32_t features) noexcept { gAssumed.fetch_or(features); }
void SetCpuFeatureMask(uint32_t mask) noexcept { gMask.store(mask); }
uint32_t GetCpuFeatureMask() noexcept { return gMask.load(); }
TCpuMaker CpuDetectedMaker() noexcept {
  // Initialized at the first call, so it also serves a caller that runs before this unit's own
  // initializers.
  static const TCpuMaker detected = DetectMaker();
  return detected;
}
TCpuMaker CpuMaker() noexcept {
  const uint8_t m = gMaker.load(std::memory_order_relaxed);
  return m == kMakerAsDetected ? CpuDetectedMaker() : TCpuMaker(m);
}
void SetCpuMaker(TCpuMaker m) noexcept { gMaker.store(uint8_t(m)); }

}  // namespace ovik
