#pragma once
// CPU feature detection. Accelerated code paths ask here; tests switch
// features off to run the portable paths (SetCpuFeatureMask), and so does the
// environment variable OVIK_CPU_PORTABLE=1.
#include <cstdint>

namespace ovik {

enum TCpuFeature : uint8_t {
  cfSSE2, cfSSSE3, cfSSE41, cfSSE42, cfAVX, cfAVX2, cfBMI2, cfADX,
  cfAESNI, cfPCLMUL, cfSHANI, cfAVX512F, cfAVX512VL, cfVAES, cfVPCLMUL, cfAVX512BW, cfBMI1,
  cfAVX512IFMA
};

// True when the CPU has the feature and it is not masked off.
bool CpuHas(TCpuFeature f) noexcept;
// Bit mask (bit n for feature n) of what the CPU really has.
uint32_t CpuDetectedFeatures() noexcept;
// Limits the features reported by CpuHas to those in mask (all by default).
void SetCpuFeatureMask(uint32_t mask) noexcept;
uint32_t GetCpuFeatureMask() noexcept;
// Adds features to those detected: for tests under an emulator that runs
// instructions it does not report (valgrind runs ADCX and ADOX but hides ADX).
void AssumeCpuFeatures(uint32_t features) noexcept;

// Who designed the processor's cores. Where two makers' cores run the same
// instructions at different costs (AMD's wider integer units, say), a kernel
// has one schedule per maker and takes the one for the processor at hand.
enum TCpuMaker : uint8_t { cmOther, cmIntel, cmAmd };
TCpuMaker CpuMaker() noexcept;  // as detected, or as set below
TCpuMaker CpuDetectedMaker() noexcept;
// Tests and benchmarks run the other maker's schedules (each runs on any
// processor with the instructions it needs).
void SetCpuMaker(TCpuMaker m) noexcept;

}  // namespace ovik
