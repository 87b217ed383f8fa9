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

}  // namespace ovik
